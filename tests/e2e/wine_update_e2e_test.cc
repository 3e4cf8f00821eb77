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
#include <iostream>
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
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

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
    if (builtPublicKey(wineBuildDir()) !=
        trimmed(readFile(fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub"))) {
      GTEST_SKIP() << "the .exe is built with another update key";
    }
    exeDir_ = agentDir_.path() / folder();
    fs::create_directories(exeDir_);
    agent_ = exeDir_ / "orvik-assistant.exe";
    fs::copy_file(wineAgentPath(), agent_);
    ASSERT_EQ(signRelease(
                  {"release", "--key", (fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.secret").string(),
                   "--version", "1.0.0", "--out", release_.path().string(), "--name", kNewName, wineToolPath()}),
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
  EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe", "orvik-assistant.exe.old", "relaunched.txt"));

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

// The version that runs is the version that was signed: the relay's
// version.json is not signed, the version resource inside the build is. An
// older signed build (the agent itself, 0.9.0) offered as 1.0.0, and the
// 1.0.0 stand-in offered as 1.1.0, are refused after the signature check.
TEST_F(WineUpdateE2E, SignedBuildOfAnotherVersionThanOfferedIsRefused) {
  const std::string original = readFile(agent_);
  const fs::path key = fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.secret";
  struct {
    const char* Name;
    std::string Build;
    const char* Offered;
    std::string Want;
  } cases[] = {
      {"old build offered as newer", wineAgentPath(), "1.0.0",
       "the signed build is version 0.9.0, not newer than v0.9.0 — odbijam update"},
      {"newer build offered as another version", wineToolPath(), "1.1.0",
       "the signed build is version 1.0.0, not the offered v1.1.0 — odbijam update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tempDir release;
    ASSERT_EQ(signRelease({"release", "--key", key.string(), "--version", c.Offered, "--out", release.path().string(),
                           "--name", kNewName, c.Build}),
              0);
    devRelay relay({json::array(), {"--release-dir", release.path().string()}});
    agentProcess agent(options(relay));
    ASSERT_TRUE(agent.waitForStdout("Session ID:", 60s)) << agent.stdoutSoFar();
    agent.signal(SIGINT);
    auto out = agent.wait();
    EXPECT_EQ(out.ExitCode, 0);
    EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Provjeravam Ed25519 potpis...\n"
                                      "[GREŠKA] Update nije uspio: " +
                                      c.Want +
                                      "\n"
                                      "[INFO] Nastavljam sa trenutnom verzijom.\n\n"));
    EXPECT_THAT(out.Stdout, Not(HasSubstr("NEW BUILD RUNNING")));
    EXPECT_EQ(readFile(agent_), original);
    EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe"));
  }
}

// After an update the first process waits for the new build, as exec does
// on Linux: a Ctrl+C meanwhile is the new build's, the first process ends
// after it and with its exit code.
TEST_F(WineUpdateE2E, FirstProcessWaitsAndEndsWithTheNewBuildsExitCode) {
  std::ofstream(exeDir_ / "behaviour.txt") << "4000 7";
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  agentProcess agent(options(relay));
  ASSERT_TRUE(agent.waitForStdout("NEW BUILD RUNNING", 60s)) << agent.stdoutSoFar();
  agent.signal(SIGINT);  // the first process's console event, while the new build sleeps
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 7) << out.Stdout;
  EXPECT_EQ(readFile(exeDir_ / "successor-ended.txt"), "parent=waiting\n");
  EXPECT_TRUE(out.Stdout.ends_with("[UPDATE] Pokrećem novu verziju...\nNEW BUILD RUNNING\n")) << out.Stdout;
}

// Only the verified bytes run: a process with the user's rights that copies
// an unsigned build over the .exe and over ".new" as often as it can, from
// the moment ".new" appears (the download, the signature's removal, the
// renames, the start), never gets it run. The update then either starts the
// verified build or is refused with a message, and the agent goes on.
TEST_F(WineUpdateE2E, SwappedBuildNeverRuns) {
  tempDir tools;
  const fs::path rogue = tools.path() / "rogue.exe";
  const fs::path watcher = tools.path() / "swap-watcher.exe";
  fs::copy_file(wineToolPath(), rogue);
  std::ofstream(rogue, std::ios::binary | std::ios::app) << "ORVIK-ROGUE-BUILD";
  fs::copy_file(wineToolPath(), watcher);
  // The first round swaps both names, which the agent meets with a refusal
  // while it is still downloading or checking; the others swap the .exe
  // alone, which lets the update reach the swap and the start.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& e : fs::directory_iterator(exeDir_)) {
      if (e.path() != agent_) fs::remove(e.path());
    }
    fs::copy_file(wineAgentPath(), agent_, fs::copy_options::overwrite_existing);
    agentOptions w = wineAgent({windowsPath(agent_), windowsPath(rogue), "4000", round == 0 ? "both" : "exe-only"});
    w.Executable = watcher.string();
    agentProcess attack(w);
    devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
    agentProcess agent(options(relay));
    std::string seen;
    for (int i = 0; i < 1200; ++i) {
      seen = agent.stdoutSoFar();
      if (seen.find("NEW BUILD RUNNING") != std::string::npos || seen.find("Session ID:") != std::string::npos ||
          seen.find("ROGUE") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (seen.find("Session ID:") != std::string::npos) {
      EXPECT_THAT(seen, HasSubstr("[GREŠKA] Update nije uspio: "));
      agent.signal(SIGINT);
    }
    auto out = agent.wait();
    auto attacked = attack.wait();
    EXPECT_THAT(attacked.Stdout, HasSubstr("swapped ")) << "the watcher ran";
    const size_t refusal = out.Stdout.find("[GREŠKA]");
    std::cout << "round " << round << ": watcher " << trimmed(attacked.Stdout) << "; agent "
              << (out.Stdout.find("NEW BUILD RUNNING") != std::string::npos ? "started the verified build"
                  : refusal == std::string::npos ? "ran neither the verified build nor refused"
                                                 : out.Stdout.substr(refusal, out.Stdout.find('\n', refusal) - refusal))
              << "\n";
    EXPECT_THAT(out.Stdout, Not(HasSubstr("ROGUE BUILD RUNNING")));
    EXPECT_FALSE(fs::exists(exeDir_ / "rogue-ran.txt"));
    EXPECT_EQ(out.ExitCode, 0) << out.Stdout;
  }
}

// The .exe trusts the development key too, and so takes no update from a
// relay on another machine. The development relay, serving the signed
// release, stands in as the proxy for "relay.corp.example", so nothing leaves
// this machine.
TEST_F(WineUpdateE2E, DevelopmentKeyTakesUpdatesOnlyFromThisMachine) {
  devRelay proxy({json::array(), {"--release-dir", release_.path().string()}});
  agentOptions o = options(proxy);
  o.Args[1] = "http://relay.corp.example";
  o.Env = {{"HTTP_PROXY", proxy.url()}, {"http_proxy", proxy.url()}, {"NO_PROXY", ""}, {"no_proxy", ""}};
  auto out = runAgent(o, 90s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_THAT(out.Stdout, HasSubstr("Pokrećem ORVIK IT remote podršku...\n"
                                    "[INFO] Provjera nove verzije preskočena: ovaj build ima razvojni ključ za "
                                    "update, a relay nije na ovom računalu.\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("[UPDATE]")));
  EXPECT_THAT(folderNames(exeDir_), ElementsAre("orvik-assistant.exe"));
  bool sawStart = false;
  for (const auto& r : proxy.requests()) {
    const std::string path = r["path"];
    EXPECT_THAT(path, Not(HasSubstr("/download/")));
    sawStart = sawStart || path.find("/api/v1/sessions/start") != std::string::npos;
  }
  EXPECT_TRUE(sawStart) << "the session start went through the stand-in";
}

}  // namespace
}  // namespace orvik::testing
