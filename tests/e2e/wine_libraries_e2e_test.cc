// A DLL planted beside the .exe under the name of a system library that is
// not a known DLL (winhttp.dll) never runs: the agent loads it only from the
// system folder. WINEDLLOVERRIDES=winhttp=n,b makes Wine prefer a DLL beside
// the program, as Windows does.

#include <signal.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOverrides = "mscoree,mshtml=;winhttp=n,b";

TEST(WineLibrariesE2E, WinhttpBesideTheExeIsNeverLoaded) {
  ORVIK_REQUIRE_WINE();
  tempDir dir;
  const fs::path planted = wineBuildDir() / "orvik_wine_planted_dll.dll";
  fs::copy_file(planted, dir.path() / "winhttp.dll");
  const fs::path marker = dir.path() / "planted-dll-loaded.txt";

  // The plant works: a program that loads winhttp.dll by the default search
  // order gets the planted copy.
  fs::copy_file(wineToolPath(), dir.path() / "load-winhttp.exe");
  agentOptions control = wineAgent({});
  control.Executable = (dir.path() / "load-winhttp.exe").string();
  control.Env = {{"WINEDLLOVERRIDES", kOverrides}};
  ASSERT_TRUE(runAgent(control).Finished);
  ASSERT_TRUE(fs::exists(marker)) << "Wine did not prefer the planted DLL; the test proves nothing";
  fs::remove(marker);

  // The agent beside it opens its session over WinHTTP from the system
  // folder, and the planted copy never runs.
  fs::copy_file(wineAgentPath(), dir.path() / "orvik-assistant.exe");
  devRelay relay;
  agentOptions options = wineAgent({"-server", relay.url(), "-yes", "-no-update", "-symptom", "Pisač ne radi"});
  options.Executable = (dir.path() / "orvik-assistant.exe").string();
  options.Env = {{"WINEDLLOVERRIDES", kOverrides}};
  agentProcess agent(options);
  ASSERT_TRUE(agent.waitForStdout("Session ID:", 60s)) << agent.stdoutSoFar();
  agent.signal(SIGINT);
  EXPECT_EQ(agent.wait().ExitCode, 0);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace orvik::testing
