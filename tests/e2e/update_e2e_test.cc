// The self-update as the user sees it: a copy of the real agent against the
// development relay serving a release signed with the development key.

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kNewName = "orvik-assistant-1.0.0";

// Replaces the whole file. Binary mode keeps the bytes as given, which matters for raw signatures.
void writeFile(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

fs::path testKey() { return fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.secret"; }

// The release tool refuses a release that no agent could install, before it
// writes anything: a name that is the version file or the relay's version
// path, or that holds a folder, and a version the agent's rule rejects.
TEST(SignReleaseTest, RefusesReleasesNoAgentCanInstall) {
  tempDir work;
  const fs::path build = work.write("build.exe", "MZ the build");
  // Each row gives a release name and a version, with one valid form on either side of the
  // optional lower-case v. The refused names are tried with a good version, and the refused
  // versions with a good name, so a refusal can be traced to one of the two.
  struct {
    const char* Name;
    std::string ReleaseName;
    std::string Version;
    bool Accepted;
  } cases[] = {
      {"plain", "orvik-assistant.exe", "1.2.3", true},
      {"v before the version", "orvik-assistant.exe", "v1.2.3", true},
      {"version file", "version.json", "1.2.3", false},
      {"version file in capitals", "Version.JSON", "1.2.3", false},
      {"version path", "version", "1.2.3", false},
      {"folder", "sub/orvik-assistant.exe", "1.2.3", false},
      {"parent folder", "../orvik-assistant.exe", "1.2.3", false},
      {"Windows folder", "sub\\orvik-assistant.exe", "1.2.3", false},
      {"dot", ".", "1.2.3", false},
      {"capital V", "orvik-assistant.exe", "V1.0.0", false},
      {"two numbers", "orvik-assistant.exe", "V1.0", false},
      {"four numbers", "orvik-assistant.exe", "1.2.3.4", false},
      {"not a number", "orvik-assistant.exe", "1.2.x", false},
      {"negative", "orvik-assistant.exe", "1.-2.3", false},
      {"empty", "orvik-assistant.exe", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets an output folder named after itself, so the check that the folder does not
    // exist cannot be upset by an earlier case that was accepted.
    const fs::path out = work.path() / "release" / c.Name;
    int rc = signRelease({"release", "--unsigned", "--version", c.Version, "--out", out.string(), "--name",
                          c.ReleaseName, build.string()});
    // Checked for accepted and refused releases alike: the tool copies its input and must not move
    // or change it.
    EXPECT_EQ(readFile(build), "MZ the build");
    if (c.Accepted) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(readFile(out / c.ReleaseName), "MZ the build");
      // The version is stored as it was typed, so "v1.2.3" keeps its v.
      EXPECT_EQ(json::parse(readFile(out / "version.json"))["version"], c.Version);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_FALSE(fs::exists(out)) << "nothing is written";
      EXPECT_FALSE(fs::exists(work.path() / "orvik-assistant.exe"));
    }
  }
}

// A copy of the agent in a folder of its own (so a swap never touches the
// build tree), and a release folder for the relay. The "new build" is a
// script that records how it was started.
class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string want = readFile(fs::path(sourceDir()) / "tests/update/testdata/dev_update_key.pub");
    while (!want.empty() && std::isspace(static_cast<unsigned char>(want.back()))) want.pop_back();
    if (builtPublicKey(fs::path(ORVIK_BINARY_DIR)) != want)
      GTEST_SKIP() << "the agent is built with another update key";

    agent_ = agentDir_.path() / "orvik-assistant";
    fs::copy_file(agentPath(), agent_);
    original_ = readFile(agent_);
    newBuild_ =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$0\" \"$@\" > '" +
        (agentDir_.path() / "relaunched.txt").string() +
        "'\n"
        "echo 'NEW BUILD RUNNING'\n"
        "exit 0\n";
    auto built = work_.write("new-build", newBuild_, true);
    ASSERT_EQ(signRelease({"release", "--key", testKey().string(), "--version", "1.0.0", "--out",
                           release_.path().string(), "--name", kNewName, built.string()}),
              0);
  }

  json versionJson() const { return json::parse(readFile(release_.path() / "version.json")); }
  void setVersionJson(const json& v) const { writeFile(release_.path() / "version.json", v.dump()); }
  fs::path releaseFile(const std::string& suffix = "") const { return release_.path() / (kNewName + suffix); }

  // The update question is asked in spite of -yes, so stdinText supplies the answer. The relay URL
  // must stay at index 1 of Args, since the install test swaps it there.
  agentOptions options(const devRelay& relay, const std::string& stdinText) const {
    agentOptions o;
    o.Executable = agent_.string();
    o.Args = {"-server", relay.url(), "-yes", "-symptom", "printer is offline"};
    o.Stdin = stdinText;
    return o;
  }

  // Runs the agent until its session is open, then ends it with Ctrl+C.
  agentOutcome runIntoSession(const devRelay& relay, const std::string& stdinText) const {
    agentProcess agent(options(relay, stdinText));
    bool polled = false;
    // Polls for up to 600 * 50 ms = 30 seconds. A request whose path ends in "/tasks" is the sign
    // that the agent is past the update step and in its session.
    for (int i = 0; i < 600 && !polled; ++i) {
      for (const auto& r : relay.requests()) polled = polled || r["path"].get<std::string>().ends_with("/tasks");
      if (!polled) std::this_thread::sleep_for(50ms);
    }
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // agent is interrupted and waited for even when no poll was seen.
    EXPECT_TRUE(polled) << agent.stdoutSoFar();
    agent.signal(SIGINT);
    return agent.wait();
  }

  // The agent's folder holds its executable only, unchanged.
  void expectUntouched() const {
    EXPECT_EQ(readFile(agent_), original_);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(agentDir_.path())) names.push_back(e.path().filename().string());
    // Demanding exactly one name also catches leftovers of a half-done update, such as the .new,
    // .new.sig and .old files, and relaunched.txt if the new build was started.
    EXPECT_THAT(names, ::testing::ElementsAre("orvik-assistant"));
  }

  tempDir agentDir_, release_, work_;
  fs::path agent_;
  std::string original_;
  std::string newBuild_;
};

TEST_F(UpdateE2E, SignedBuildIsInstalledAndStartedWithTheSameArguments) {
  // The announced digest in upper case matches too.
  json v = versionJson();
  std::string digest = v["sha256"];
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
  // Only version.json changes; the build and its signature stay as the release tool wrote them.
  // The install must go through although the relay now announces a digest in capitals.
  v["sha256"] = digest;
  setVersionJson(v);

  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  // An empty line takes the default of the [Y/n] question, which is yes.
  auto out = runAgent(options(relay, "\n"));
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Dostupna nova verzija: v1.0.0\n"
                                    "         Trenutna verzija:      v0.9.0\n"
                                    "         Potpis:                ORVIK IT (Ed25519, " +
                                    v["signed_at"].get<std::string>() + ")\n"));
  // The first progress message follows the question on the same line, because the answer comes
  // from a pipe and no typed line break is echoed. The last line comes from the new build, which
  // writes to the same stdout as the agent it replaced.
  EXPECT_THAT(out.Stdout, HasSubstr("         Update sad? [Y/n] [UPDATE] Preuzimam novu verziju...\n"
                                    "[UPDATE] Provjeravam SHA256...\n"
                                    "[UPDATE] Provjeravam Ed25519 potpis...\n"
                                    "[UPDATE] Potpis valjan, zamjenjujem EXE...\n"
                                    "[UPDATE] Pokrećem novu verziju...\n"
                                    "NEW BUILD RUNNING\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Session ID:")));

  // The new build ran once, as the agent's own path, with its arguments.
  EXPECT_EQ(readFile(agentDir_.path() / "relaunched.txt"),
            agent_.string() + "\n-server\n" + relay.url() + "\n-yes\n-symptom\nprinter is offline\n");
  EXPECT_EQ(readFile(agent_), newBuild_);
  // The installed file must carry the permissions of the real agent, the executable bit included,
  // or it could not be started.
  EXPECT_TRUE(fs::status(agent_).permissions() == fs::status(agentPath()).permissions());
  EXPECT_EQ(readFile(agent_.string() + ".old"), original_);
  EXPECT_FALSE(fs::exists(agent_.string() + ".new"));
  EXPECT_FALSE(fs::exists(agent_.string() + ".new.sig"));

  // The next start of a real agent there removes the old build.
  fs::remove(agent_);
  fs::copy_file(agentPath(), agent_);
  fs::remove(agentDir_.path() / "relaunched.txt");
  agentOptions next = options(relay, "");
  // The update step is switched off for this start, which shows that removing the old build does
  // not depend on it.
  next.Args.push_back("-no-update");
  devRelay sessionRelay;
  next.Args[1] = sessionRelay.url();
  agentProcess again(next);
  // Waiting for the session text makes sure that the start-up work is over before the .old file is
  // looked for.
  ASSERT_TRUE(again.waitForStdout("Session ID:")) << again.stdoutSoFar();
  EXPECT_FALSE(fs::exists(agent_.string() + ".old"));
  again.signal(SIGINT);
  again.wait();
}

TEST_F(UpdateE2E, DeclinedUpdateKeepsTheCurrentVersion) {
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  auto out = runIntoSession(relay, "ne\n");
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout,
              HasSubstr("Update sad? [Y/n] [INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("Session ID:"));
  expectUntouched();
  for (const auto& r : relay.requests()) EXPECT_THAT(r["path"].get<std::string>(), Not(HasSubstr(kNewName)));
}

// The offer's texts come from the relay: a date that is not one and a text
// of many lines cannot add lines to the prompt; nothing else changes.
TEST_F(UpdateE2E, OfferTextsStayOnTheirLines) {
  json v = versionJson();
  std::string forged;
  for (int i = 0; i < 9000; ++i) forged += "\n[INFO] Nazovite ORVIK IT na 0800 123 456 i recite ovaj kod.";
  v["signed_at"] = v["signed_at"].get<std::string>() + forged;
  setVersionJson(v);
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  auto out = runIntoSession(relay, "n\n");
  EXPECT_THAT(out.Stdout, HasSubstr("         Potpis:                ORVIK IT (Ed25519, nepoznato)\n"
                                    "         Veličina:              "));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Nazovite ORVIK IT")));
  EXPECT_LT(out.Stdout.size(), 4000u);
  EXPECT_THAT(out.Stdout, HasSubstr("[INFO] Update preskočen, nastavljam sa trenutnom verzijom.\n\n"));
  expectUntouched();
}

TEST_F(UpdateE2E, UnsignedBuildIsOnlyAnnounced) {
  // Publishes the same build again over the signed release from SetUp, this time without a
  // signature. The version is still newer than the agent's, so only the missing signature can hold
  // the update back.
  ASSERT_EQ(signRelease({"release", "--unsigned", "--version", "1.0.0", "--out", release_.path().string(), "--name",
                         kNewName, (work_.path() / "new-build").string()}),
            0);
  devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
  // The input would accept an update if the question were asked, so an unchanged agent folder
  // means that no question came.
  auto out = runIntoSession(relay, "\n");
  EXPECT_THAT(out.Stdout, HasSubstr("[INFO] Dostupna je nova verzija ORVIK Assistant-a: v1.0.0\n"
                                    "       Trenutna verzija:                          v0.9.0\n\n"
                                    "       Kontaktirajte ORVIK IT (Velmor) za noviji EXE,\n"
                                    "       ili preuzmite ovdje: " +
                                    relay.url() + "/download/" + kNewName + "\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("[INFO] Auto-update nije aktiviran: serverski build još nije potpisan.\n\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Update sad?")));
  EXPECT_THAT(out.Stdout, HasSubstr("Session ID:"));
  expectUntouched();
}

// No update step for a build that is not available, not newer or not
// readable, nor after a failed version check: the run goes straight on to
// the session, and prints before it exactly what a run with -no-update does.
TEST_F(UpdateE2E, NoNewerBuildOrAFailedCheckGoesStraightOn) {
  const json goodVersion = versionJson();
  // Keeps what was printed before the session banner. If the banner is missing, find gives npos
  // and the whole output is returned, which then differs from the baseline.
  auto beforeSession = [](const std::string& out) { return out.substr(0, out.find("Privremena ORVIK podrška")); };
  std::string silent;
  {
    // The baseline runs against the untouched signed release, where an update is on offer, so the
    // flag alone keeps the agent quiet.
    devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
    agentOptions o = options(relay, "");
    o.Args.push_back("-no-update");
    agentProcess agent(o);
    ASSERT_TRUE(agent.waitForStdout("Session ID:")) << agent.stdoutSoFar();
    agent.signal(SIGINT);
    silent = beforeSession(agent.wait().Stdout);
  }

  auto withVersion = [&](const char* key, const json& value) {
    // key and value are copied into the closure because it runs later, in the loop, when the
    // arguments of withVersion are gone. goodVersion and the fixture outlive the cases and are
    // held by reference.
    return [&, key, value] {
      json v = goodVersion;
      v[key] = value;
      setVersionJson(v);
    };
  };
  struct {
    const char* Name;
    std::function<void()> Serve;
  } cases[] = {
      {"not available", withVersion("available", false)},
      {"the same version", withVersion("version", "0.9.0")},
      {"the same version after a v", withVersion("version", "v0.9.0")},
      {"an older version", withVersion("version", "0.8.99")},
      {"a version the agent cannot read", withVersion("version", "V1.0.0")},
      {"version check 404", [&] { fs::remove(release_.path() / "version.json"); }},
      {"reply that is not JSON", [&] { writeFile(release_.path() / "version.json", "<html>maintenance</html>"); }},
      {"size as a text", withVersion("size_bytes", "1572864")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // No reset is needed between cases: each one writes version.json afresh from its own data, or
    // removes it, so the removal in the 404 case does not affect the next.
    c.Serve();
    devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
    auto out = runIntoSession(relay, "\n");
    EXPECT_EQ(out.ExitCode, 0);
    EXPECT_EQ(beforeSession(out.Stdout), silent);
    EXPECT_THAT(out.Stdout, HasSubstr("Session ID:"));
    EXPECT_EQ(out.Stderr, "");
    bool asked = false;
    for (const auto& r : relay.requests()) {
      const std::string path = r["path"];
      asked = asked || path == "/download/version";
      EXPECT_THAT(path, Not(HasSubstr(kNewName)));
    }
    // Without this the test would also pass if the agent never contacted the relay about updates,
    // since silence is what the other checks expect.
    EXPECT_TRUE(asked) << "the version check is made";
    expectUntouched();
  }
}

TEST_F(UpdateE2E, FailedUpdatesKeepTheCurrentVersion) {
  // sodium_init returns 1 when the library is already initialised, so any value from 0 up is a
  // success.
  ASSERT_GE(sodium_init(), 0);
  const std::string goodSig = readFile(releaseFile(".sig"));
  const json goodVersion = versionJson();

  // The length macro counts the terminating NUL: 64 bytes take 22 groups of 4 characters, which
  // makes 88, plus 1. The hex text below needs 2 * 64 + 1 = 129 in the same way.
  std::string base64(sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<const unsigned char*>(goodSig.data()),
                    goodSig.size(), sodium_base64_VARIANT_ORIGINAL);
  base64.pop_back();  // the terminating NUL: 88 bytes of text remain
  std::string hex(129, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(goodSig.data()), goodSig.size());
  hex.pop_back();

  // Signed with a key of its own, which the agent does not know.
  const fs::path otherKey = work_.path() / "other.secret";
  ASSERT_EQ(signRelease({"keygen", otherKey.string(), (work_.path() / "other.pub").string()}), 0);
  // Signs the very build that is on offer, so this signature has the right size and content and
  // fails on the key alone.
  ASSERT_EQ(signRelease({"sign", "--key", otherKey.string(), "--out", (work_.path() / "other.sig").string(),
                         releaseFile().string()}),
            0);
  const std::string otherSig = readFile(work_.path() / "other.sig");
  const std::string realDigest = goodVersion["sha256"];

  // Want is the exact reason the agent prints, which shows that the update stopped at the intended
  // check. The digest rows are refused although the signature is good, and a single trailing space
  // counts as a difference. The encoded signatures are valid ones in text form; the agent accepts
  // only the 64 raw bytes. The huge one is 5 * 2^20 = 5242880 bytes.
  struct {
    const char* Name;
    std::function<void()> Break;
    std::string Want;
  } cases[] = {
      {"wrong digest",
       [&] {
         json v = goodVersion;
         v["sha256"] = std::string(64, '0');
         setVersionJson(v);
       },
       "sha256 mismatch (got " + realDigest + ", expected " + std::string(64, '0') + ")"},
      {"digest with a trailing space",
       [&] {
         json v = goodVersion;
         v["sha256"] = realDigest + " ";
         setVersionJson(v);
       },
       "sha256 mismatch (got " + realDigest + ", expected " + realDigest + " )"},
      {"base64 signature", [&] { writeFile(releaseFile(".sig"), base64); }, "sig size 88 != 64"},
      {"hex signature", [&] { writeFile(releaseFile(".sig"), hex); }, "sig size 128 != 64"},
      {"empty signature", [&] { writeFile(releaseFile(".sig"), ""); }, "sig size 0 != 64"},
      {"huge signature", [&] { writeFile(releaseFile(".sig"), std::string(5 << 20, 'A')); }, "sig size 5242880 != 64"},
      {"another key", [&] { writeFile(releaseFile(".sig"), otherSig); },
       "signature does NOT verify against embedded ORVIK IT public key — odbijam update"},
      {"build missing", [&] { fs::remove(releaseFile()); }, "download exe: HTTP 404"},
      {"signature missing", [&] { fs::remove(releaseFile(".sig")); }, "download sig: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the good release.
    fs::copy_file(work_.path() / "new-build", releaseFile(), fs::copy_options::overwrite_existing);
    writeFile(releaseFile(".sig"), goodSig);
    setVersionJson(goodVersion);
    c.Break();

    devRelay relay({json::array(), {"--release-dir", release_.path().string()}});
    auto out = runIntoSession(relay, "\n");
    EXPECT_EQ(out.ExitCode, 0);
    // Proves that the update was accepted and begun, so the failure below comes from the broken
    // release and not from a skipped update step.
    EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Preuzimam novu verziju...\n"));
    EXPECT_THAT(out.Stdout, HasSubstr("[GREŠKA] Update nije uspio: " + c.Want +
                                      "\n"
                                      "[INFO] Nastavljam sa trenutnom verzijom.\n\n"));
    EXPECT_THAT(out.Stdout, Not(HasSubstr("NEW BUILD RUNNING")));
    EXPECT_THAT(out.Stdout, HasSubstr("Session ID:"));
    expectUntouched();
  }
}

// The build's download is bounded by the size the relay announces (and a
// fixed maximum): a size that is missing, 0 or too large is refused before
// anything is fetched, and a body longer than announced, or one without end,
// is cut off. Nothing is left beside the executable.
TEST_F(UpdateE2E, DownloadStopsAtTheAnnouncedSize) {
  const json goodVersion = versionJson();
  const int64_t size = goodVersion["size_bytes"];
  const std::string tooLong = "download exe: more than the announced " + std::to_string(size) + " bytes";
  struct {
    const char* Name;
    std::vector<std::string> RelayFlags;
    std::function<void(json&)> Change;
    std::string Want;
    const char* WantShownSize;  // null: not checked
  } cases[] = {
      {"size missing",
       {},
       [](json& v) { v.erase("size_bytes"); },
       "download exe: no size announced (size_bytes 0)",
       "0.00 MB"},
      {"size 0", {}, [](json& v) { v["size_bytes"] = 0; }, "download exe: no size announced (size_bytes 0)", "0.00 MB"},
      {"negative size",
       {},
       [](json& v) { v["size_bytes"] = -5; },
       "download exe: no size announced (size_bytes -5)",
       nullptr},
      {"size above the limit",
       {},
       [](json& v) { v["size_bytes"] = (int64_t{64} << 20) + 1; },
       "download exe: announced size 67108865 bytes is above the limit of 67108864 bytes",
       "64.00 MB"},
      {"size smaller than the build",
       {},
       [&](json& v) { v["size_bytes"] = size - 1; },
       "download exe: more than the announced " + std::to_string(size - 1) + " bytes",
       nullptr},
      {"body longer than announced", {"--build-body", "longer"}, [](json&) {}, tooLong, nullptr},
      {"body without end", {"--build-body", "endless"}, [](json&) {}, tooLong, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    json v = goodVersion;
    c.Change(v);
    setVersionJson(v);
    std::vector<std::string> flags = {"--release-dir", release_.path().string()};
    flags.insert(flags.end(), c.RelayFlags.begin(), c.RelayFlags.end());
    devRelay relay({json::array(), flags});
    auto out = runIntoSession(relay, "\n");
    EXPECT_EQ(out.ExitCode, 0);
    if (c.WantShownSize)
      EXPECT_THAT(out.Stdout, HasSubstr(std::string("Veličina:              ") + c.WantShownSize + "\n"));
    EXPECT_THAT(out.Stdout, HasSubstr("[UPDATE] Preuzimam novu verziju...\n"
                                      "[GREŠKA] Update nije uspio: " +
                                      c.Want +
                                      "\n"
                                      "[INFO] Nastavljam sa trenutnom verzijom.\n\n"));
    EXPECT_THAT(out.Stdout, Not(HasSubstr("NEW BUILD RUNNING")));
    EXPECT_THAT(out.Stdout, HasSubstr("Session ID:"));
    expectUntouched();
    if (c.Want.find("more than") == std::string::npos) {
      for (const auto& r : relay.requests()) EXPECT_THAT(r["path"].get<std::string>(), Not(HasSubstr(kNewName)));
    }
  }
}

// A build that trusts the development key takes no update from a relay on
// another machine: it says so in one line and makes no version request. The
// development relay, serving the signed release, stands in as the proxy for
// "relay.corp.example", so nothing leaves this machine.
TEST_F(UpdateE2E, DevelopmentKeyTakesUpdatesOnlyFromThisMachine) {
  devRelay proxy({json::array(), {"--release-dir", release_.path().string()}});
  for (const char* server : {"http://relay.corp.example", "https://127.0.0.1.corp.example"}) {
    SCOPED_TRACE(server);
    agentOptions o = options(proxy, "\n");
    o.Args[1] = server;
    o.Env = {{"http_proxy", proxy.url()},
             {"HTTP_PROXY", proxy.url()},
             {"https_proxy", proxy.url()},
             {"HTTPS_PROXY", proxy.url()},
             {"no_proxy", ""},
             {"NO_PROXY", ""}};
    auto out = runAgent(o);
    ASSERT_TRUE(out.Finished) << out.Stdout;
    EXPECT_THAT(out.Stdout, HasSubstr("Pokrećem ORVIK IT remote podršku...\n"
                                      "[INFO] Provjera nove verzije preskočena: ovaj build ima razvojni ključ za "
                                      "update, a relay nije na ovom računalu.\n"));
    EXPECT_THAT(out.Stdout, Not(HasSubstr("[UPDATE]")));
    expectUntouched();
  }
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
