// A release made by `make release` (scripts/release) with the development
// certificate and the development update key: its Authenticode signature,
// its files, and the update to it under Wine. scripts/check-release makes the
// release as version 0.9.1 from a clean checkout of a commit, and names its
// folder in ORVIK_RELEASE_DIR and the commit in ORVIK_RELEASE_COMMIT; without
// them these tests skip.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

fs::path releaseDir() {
  const char* dir = std::getenv("ORVIK_RELEASE_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// The update key scripts/check-release signs the release with.
std::string developmentPublicKey() {
  std::string key = readFile(fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub");
  return key.substr(0, key.find_first_of(" \r\n"));
}

#define ORVIK_REQUIRE_RELEASE()                                                       \
  if (releaseDir().empty()) {                                                         \
    GTEST_SKIP() << "ORVIK_RELEASE_DIR is not set: scripts/check-release runs these"; \
  }

// osslsigncode's exit code for `verify` of file against the development
// certificate that made the release.
int authenticodeVerify(const fs::path& file) {
  fs::path cert = releaseDir().parent_path() / "development-certificate/orvik-development-code-signing.crt";
  std::string cmd = "osslsigncode verify -CAfile '" + cert.string() + "' -in '" + file.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(ReleaseFolderE2E, AuthenticodeSignatureVerifiesAndBreaksOnAnyChangedByte) {
  ORVIK_REQUIRE_RELEASE();
  const fs::path exe = releaseDir() / "orvik-assistant.exe";
  EXPECT_EQ(authenticodeVerify(exe), 0);

  const std::string original = readFile(exe);
  tempDir dir;
  // A byte of the code, of the PE header's stamp and of the signature itself.
  for (size_t at : {original.size() / 3, size_t{0x88}, original.size() - 200}) {
    std::string changed = original;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    fs::path copy = dir.path() / "changed.exe";
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << changed;
    EXPECT_NE(authenticodeVerify(copy), 0) << "byte " << at;
  }
}

TEST(ReleaseFolderE2E, FilesAgreeWithEachOther) {
  ORVIK_REQUIRE_RELEASE();
  const fs::path dir = releaseDir();
  json info = json::parse(readFile(dir / "version.json"));
  EXPECT_EQ(info["version"], "0.9.1");
  EXPECT_EQ(info["signed"], true);
  EXPECT_EQ(info["download_url"], "/download/orvik-assistant.exe");
  EXPECT_EQ(info["signature_url"], "/download/orvik-assistant.exe.sig");
  // The update signature is over the Authenticode-signed bytes.
  EXPECT_EQ(signRelease({"verify", "--public-key",
                         (fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub").string(),
                         (dir / "orvik-assistant.exe").string(), (dir / "orvik-assistant.exe.sig").string()}),
            0);
  std::string cmd = "cd '" + dir.string() + "' && sha256sum --quiet -c SHA256SUMS";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string sums = readFile(dir / "SHA256SUMS");
  EXPECT_THAT(sums, HasSubstr("  orvik-assistant.exe\n"));
  EXPECT_THAT(sums, HasSubstr("  orvik-assistant.exe.sig\n"));
  EXPECT_THAT(sums, HasSubstr("  version.json\n"));
  EXPECT_THAT(sums, HasSubstr(info["sha256"].get<std::string>() + "  orvik-assistant.exe\n"));
  EXPECT_THAT(sums, HasSubstr("  RELEASE-NOTES.txt\n"));

  // The release names the commit it was built from.
  const char* commit = std::getenv("ORVIK_RELEASE_COMMIT");
  ASSERT_NE(commit, nullptr) << "scripts/check-release names the commit in ORVIK_RELEASE_COMMIT";
  EXPECT_EQ(info["commit"], commit);
  const std::string notes = readFile(dir / "RELEASE-NOTES.txt");
  EXPECT_THAT(notes, HasSubstr("ORVIK Assistant 0.9.1\n"));
  EXPECT_THAT(notes, HasSubstr(std::string("commit:       ") + commit + "\n"));
  EXPECT_THAT(notes, HasSubstr("code signing: development certificate (self-signed: Windows warns"));
}

// The .exe under test (version 0.9.0) takes the release as its update: the
// new build starts, reports 0.9.1 and opens its session as 0.9.1.
TEST(WineReleaseE2E, AgentUpdatesToTheReleaseAndRunsAsItsVersion) {
  ORVIK_REQUIRE_WINE();
  ORVIK_REQUIRE_RELEASE();
  tempDir agentDir;
  const fs::path agent = agentDir.path() / "orvik-assistant.exe";
  fs::copy_file(wineAgentPath(), agent);
  // The new build's polls fail, so that it closes its session and ends
  // after its retries.
  devRelay relay({json::array(), {"--release-dir", releaseDir().string(), "--poll-status", "404"}});
  agentOptions o = wineAgent({"-server", relay.url(), "-yes", "-symptom", "Pisač ne radi"}, "\n");
  o.Executable = agent.string();
  auto out = runAgent(o, 180s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_THAT(out.Stdout, HasSubstr("ORVIK Assistant v0.9.0\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Dostupna nova verzija: v0.9.1\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Pokrećem novu verziju...\nORVIK Assistant v0.9.1\n"));
  EXPECT_EQ(readFile(agent), readFile(releaseDir() / "orvik-assistant.exe"));

  json starts = json::array();
  for (const auto& r : relay.requests()) {
    if (r["path"] == "/api/v1/sessions/start") starts.push_back(r["body"]);
  }
  ASSERT_EQ(starts.size(), 1u) << relay.requests().dump();
  EXPECT_EQ(starts[0]["client_version"], "0.9.1");
}

// The same release published by orvik-relay: `release import` takes the
// folder as `make release` left it, and the .exe updates from the relay's
// versioned paths; the new build's session, as the technician sees it, is
// 0.9.1. The session runs out at once, so that the new build ends.
TEST(WineReleaseE2E, AgentUpdatesFromTheRelayToTheImportedRelease) {
  ORVIK_REQUIRE_WINE();
  ORVIK_REQUIRE_RELEASE();
  relayServer relay(
      json{{"session_minutes", 0.05}, {"max_session_minutes", 0.1}, {"update_public_key", developmentPublicKey()}});
  auto imported = relay.command({"release", "import", releaseDir().string()});
  ASSERT_EQ(imported.ExitCode, 0) << imported.Stderr;
  EXPECT_THAT(imported.Stdout, HasSubstr("published 0.9.1 at /download/0.9.1/orvik-assistant.exe"));

  tempDir agentDir;
  const fs::path agent = agentDir.path() / "orvik-assistant.exe";
  fs::copy_file(wineAgentPath(), agent);
  agentOptions o = wineAgent({"-server", relay.url(), "-yes", "-symptom", "Pisač ne radi"}, "\n");
  o.Executable = agent.string();
  auto out = runAgent(o, 180s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Dostupna nova verzija: v0.9.1\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Pokrećem novu verziju...\nORVIK Assistant v0.9.1\n"));
  EXPECT_EQ(readFile(agent), readFile(releaseDir() / "orvik-assistant.exe"));

  technician ada(relay.url(), "ada", kAdminPassword);
  ASSERT_TRUE(ada.signedIn());
  json sessions = ada.get("sessions?state=all").second["sessions"];
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  EXPECT_EQ(sessions[0]["client_version"], "0.9.1");
  EXPECT_EQ(sessions[0]["symptom"], "Pisač ne radi");
}

}  // namespace
}  // namespace orvik::testing
