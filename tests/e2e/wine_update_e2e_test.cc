// The signed self-update of the Windows build under Wine: the running .exe
// is renamed to ".old", the new build starts with the same arguments and
// standard streams, and the next start removes ".old".

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

const char* kNewName = "orvik-assistant-1.0.0.exe";


std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}



std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A copy of the .exe in a folder of its own, and a release of the stand-in
// tool (which records how it was started) signed with the development key.
class WineUpdateE2E : public ::testing::Test {
 protected:
  // The folder of the .exe inside the test's own.
  virtual fs::path folder() const { return {}; }

  void SetUp() override {
    ORVIK_REQUIRE_WINE();
    if (builtPublicKey(wineBuildDir()) != trimmed(readFile(fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub"))) {
      GTEST_SKIP() << "the .exe is built with another update key";
    }
    exeDir_ = agentDir_.path() / folder();
    fs::create_directories(exeDir_);
    agent_ = exeDir_ / "orvik-assistant.exe";
    fs::copy_file(wineAgentPath(), agent_);
    ASSERT_EQ(signRelease({"release", "--key", (fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.secret")
                                                   .string(),
                           "--version", "1.0.0", "--out", release_.path().string(), "--name", kNewName,
                           wineToolPath()}),
              0);
  }

  agentOptions options(const std::string& url) const {
    agentOptions o = wineAgent({"-server", url, "-yes", "-symptom", "Pisač ne radi"}, "\n");
    o.Executable = agent_.string();
    return o;
  }
  agentOptions options(const devRelay& relay) const { return options(relay.url()); }

  // orvik-relay with the development update key, the release imported as
  // `make release` leaves it (with its SHA256SUMS).
  std::unique_ptr<relayServer> relayWithRelease() const {
    std::string cmd = "cd '" + release_.path().string() + "' && sha256sum * >SHA256SUMS";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto relay = std::make_unique<relayServer>(json{
        {"update_public_key", trimmed(readFile(fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub"))}});
    auto imported = relay->command({"release", "import", release_.path().string()});
    EXPECT_EQ(imported.ExitCode, 0) << imported.Stderr;
    EXPECT_EQ(imported.Stdout.substr(0, imported.Stdout.find('\n')),
              "published 1.0.0 at /download/1.0.0/" + std::string(kNewName));
    auto [status, version] = relayCall(relay->url(), "GET", "/download/version");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(version, nullptr, false)["download_url"], "/download/1.0.0/" + std::string(kNewName));
    return relay;
  }

  void signedBuildReplacesTheRunningExe(const std::string& url);

  tempDir agentDir_, release_;
  fs::path exeDir_, agent_;
};

// The same in a folder whose name Windows' ANSI code page cannot spell as
// UTF-8 bytes: the update's files beside the .exe keep their letters.
class WineUpdateCroatianFolderE2E : public WineUpdateE2E {
 protected:
  fs::path folder() const override { return fs::path(u8"Željko Čović") / "Downloads"; }
};

void WineUpdateE2E::signedBuildReplacesTheRunningExe(const std::string& url) {
  const std::string original = readFile(agent_);
  auto out = runAgent(options(url), 90s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Dostupna nova verzija: v1.0.0\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("         Update sad? [Y/n] [UPDATE] Preuzimam novu verziju...\n"
                                    "[UPDATE] Provjeravam SHA256...\n"
                                    "[UPDATE] Provjeravam Ed25519 potpis...\n"
                                    "[UPDATE] Potpis valjan, zamjenjujem EXE...\n"
                                    "[UPDATE] Pokrećem novu verziju...\n"));
  // The new build wrote on the streams it inherited; no session started.
  EXPECT_TRUE(out.Stdout.ends_with("NEW BUILD RUNNING\n")) << out.Stdout;
  EXPECT_EQ(out.Stderr, "new build on standard error\n");
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Session ID:")));

  // Started once, at the .exe's own path, with the same arguments (the
  // Croatian letters included) and the same three pipes.
  EXPECT_EQ(readFile(exeDir_ / "relaunched.txt"),
            "path=" + windowsPath(agent_) + "\narg=-server\narg=" + url +
                "\narg=-yes\narg=-symptom\narg=Pisač ne radi\nstdin=pipe\nstdout=pipe\nstderr=pipe\n");
  EXPECT_EQ(readFile(agent_), readFile(wineToolPath()));
  EXPECT_EQ(readFile(agent_.string() + ".old"), original);
  EXPECT_THAT(folderNames(exeDir_),
              ElementsAre("orvik-assistant.exe", "orvik-assistant.exe.old", "relaunched.txt"));

  // The next start of a real agent there removes the old build.
  fs::remove(agent_);
  fs::copy_file(wineAgentPath(), agent_);
  fs::remove(exeDir_ / "relaunched.txt");
  devRelay sessionRelay;
  agentOptions next = options(sessionRelay);
  next.Args.push_back("-no-update");
  agentProcess again(next);
  ASSERT_TRUE(again.waitForStdout("Session ID:")) << again.stdoutSoFar();
  again.signal(SIGINT);
  EXPECT_EQ(again.wait().ExitCode, 0);
  EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe"));
}

TEST_F(WineUpdateE2E, SignedBuildReplacesTheRunningExe) {
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  signedBuildReplacesTheRunningExe(relay.url());
}

TEST_F(WineUpdateCroatianFolderE2E, SignedBuildReplacesTheRunningExe) {
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  signedBuildReplacesTheRunningExe(relay.url());
}

// The same from orvik-relay, which serves the build and its signature only
// at the release's versioned paths (/download/1.0.0/NAME and NAME.sig).
TEST_F(WineUpdateE2E, SignedBuildFromTheRelayReplacesTheRunningExe) {
  auto relay = relayWithRelease();
  signedBuildReplacesTheRunningExe(relay->url());
}

// A withdrawn release is offered no more: the .exe starts its session as
// it is.
TEST_F(WineUpdateE2E, WithdrawnReleaseIsNotOffered) {
  const std::string original = readFile(agent_);
  auto relay = relayWithRelease();
  ASSERT_EQ(relay->command({"release", "withdraw", "1.0.0"}).ExitCode, 0);
  EXPECT_EQ(relayCall(relay->url(), "GET", "/download/version").second, R"({"available":false})");
  agentProcess agent(options(relay->url()));
  ASSERT_TRUE(agent.waitForStdout("Session ID:", 60s)) << agent.stdoutSoFar();
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, Not(HasSubstr("[UPDATE]")));
  EXPECT_EQ(readFile(agent_), original);
  EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe"));
}

TEST_F(WineUpdateE2E, BadSignatureIsRefusedAndNothingDownloadedRuns) {
  const std::string original = readFile(agent_);
  std::string sig = readFile(release_.path() / (std::string(kNewName) + ".sig"));
  sig[10] = static_cast<char>(sig[10] ^ 0x01);
  std::ofstream(release_.path() / (std::string(kNewName) + ".sig"), std::ios::binary | std::ios::trunc) << sig;

  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  agentProcess agent(options(relay));
  ASSERT_TRUE(agent.waitForStdout("Session ID:", 60s)) << agent.stdoutSoFar();
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Provjeravam Ed25519 potpis...\n"
                                    "[GREŠKA] Update nije uspio: signature does NOT verify against embedded ORVIK "
                                    "IT public key — odbijam update\n"
                                    "[INFO] Nastavljam sa trenutnom verzijom.\n\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("NEW BUILD RUNNING")));
  EXPECT_EQ(readFile(agent_), original);
  EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe"));
}

}  // namespace
}  // namespace orvik::testing
