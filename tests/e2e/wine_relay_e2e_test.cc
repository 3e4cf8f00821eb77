// The Windows build under Wine against orvik-relay, with a technician
// working through the technicians' API: the session as the relay and the
// technician see it.
#include <signal.h>
#include <sodium.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

std::string sha256Of(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

TEST(WineRelayE2E, TechnicianRunsADiagnosticAndAConfirmedRepairOnTheExe) {
  ORVIK_REQUIRE_WINE();
  relayServer relay;
  technician ada(relay.url(), "ada", kAdminPassword);
  ASSERT_TRUE(ada.signedIn());
  const std::string symptom = "Pisač ne radi: čćđšž";
  agentProcess agent(wineAgent({"-server", relay.url(), "-no-update"}, "\n" + symptom + "\n"));

  std::string sid;
  for (int i = 0; i < 1200 && sid.empty(); ++i) {
    json waiting = ada.get("sessions?state=waiting").second;
    if (waiting.is_object() && !waiting["sessions"].empty()) {
      sid = waiting["sessions"][0]["session_id"];
      EXPECT_EQ(waiting["sessions"][0]["symptom"], symptom) << "Croatian letters arrive as typed";
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(sid.empty()) << agent.stdoutSoFar();
  ASSERT_TRUE(agent.waitForStdout("Session ID: " + sid, scaled(30s)));
  ASSERT_EQ(ada.post("sessions/" + sid + "/claim", json::object()).first, 200);
  auto [q1, network] = ada.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.network_info"}, {"timeout_seconds", 30}});
  auto [q2, flush] = ada.post("sessions/" + sid + "/tasks", {{"type", "repair.flush_dns"}});
  ASSERT_EQ(q1, 200);
  ASSERT_EQ(q2, 200);
  ASSERT_EQ(ada.post("sessions/" + sid + "/tasks/" + flush["task_id"].get<std::string>() + "/confirm", json::object())
                .first,
            200);

  json session;
  for (int i = 0; i < 1800; ++i) {
    session = ada.get("sessions/" + sid).second;
    size_t done = 0;
    for (const auto& t : session["tasks"]) done += t["state"] == "done";
    if (done == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& t : session["tasks"]) ASSERT_EQ(t["state"], "done") << session.dump();
  auto [read, report] = ada.get("sessions/" + sid + "/tasks/" + network["task_id"].get<std::string>() + "/result");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(report["status"], "ok");
  EXPECT_THAT(report["output"].get<std::string>(), HasSubstr("ipconfig"));

  agent.signal(SIGINT);
  auto out = agent.wait(60s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 2\n  uspješno:       2\n"));
  EXPECT_EQ(ada.get("sessions/" + sid).second["end_reason"], "closed");
}

// A release imported into the relay as an operator does (make release's
// folder, checked and stored), offered at its versioned paths, and installed
// by the .exe under Wine: the stand-in tool, signed with the development key,
// replaces it and runs.
TEST(WineRelayE2E, TheExeUpdatesToAReleaseImportedIntoTheRelay) {
  ORVIK_REQUIRE_WINE();
  fs::path testdata = fs::path(sourceDir()) / "tests/update/testdata";
  std::string publicKey = readFile(testdata / "dev_update_key.pub");
  while (!publicKey.empty() && std::isspace(static_cast<unsigned char>(publicKey.back()))) publicKey.pop_back();
  if (builtPublicKey(wineBuildDir()) != publicKey) GTEST_SKIP() << "the .exe is built with another update key";

  tempDir release, agentDir;
  ASSERT_EQ(signRelease({"release", "--key", (testdata / "dev_update_key.secret").string(), "--version", "1.0.0",
                         "--out", release.path().string(), "--name", "orvik-assistant.exe", wineToolPath()}),
            0);
  {
    std::ofstream sums(release.path() / "SHA256SUMS");
    for (const char* name : {"orvik-assistant.exe", "orvik-assistant.exe.sig", "version.json"}) {
      sums << sha256Of(readFile(release.path() / name)) << "  " << name << "\n";
    }
  }
  relayServer relay(json{{"update_public_key", publicKey}});
  auto imported = relay.command({"release", "import", release.path().string()});
  ASSERT_EQ(imported.ExitCode, 0) << imported.Stderr;
  auto [status, version] = relayCall(relay.url(), "GET", "/download/version");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(json::parse(version)["download_url"], "/download/1.0.0/orvik-assistant.exe");

  fs::path exe = agentDir.path() / "orvik-assistant.exe";
  fs::copy_file(wineAgentPath(), exe);
  agentOptions options = wineAgent({"-server", relay.url(), "-yes", "-symptom", "Pisač ne radi"}, "\n");
  options.Executable = exe.string();
  auto out = runAgent(options, 90s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Dostupna nova verzija: v1.0.0\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Potpis valjan, zamjenjujem EXE...\n"));
  EXPECT_TRUE(out.Stdout.ends_with("NEW BUILD RUNNING\n")) << out.Stdout;
  EXPECT_EQ(readFile(exe), readFile(wineToolPath()));

  // Withdrawn, the release is no longer offered.
  ASSERT_EQ(relay.command({"release", "withdraw", "1.0.0"}).ExitCode, 0);
  EXPECT_EQ(relayCall(relay.url(), "GET", "/download/version").second, R"({"available":false})");
}

}  // namespace
}  // namespace orvik::testing
