// The session as a user and the relay see it: the real agent binary against
// the development relay.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kReadOnlyLine = "Dijagnostika je read-only.";

std::vector<std::string> sessionArgs(const devRelay& relay, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"-server", relay.url(), "-no-update"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

json requestsTo(const devRelay& relay, const std::string& pathPart) {
  json out = json::array();
  for (const auto& r : relay.requests()) {
    if (r["path"].get<std::string>().find(pathPart) != std::string::npos) out.push_back(r);
  }
  return out;
}

// The agent listens for signals from just before its first poll.
void waitForFirstPoll(const devRelay& relay) {
  for (int i = 0; i < 600 && requestsTo(relay, "/tasks").empty(); ++i) std::this_thread::sleep_for(50ms);
}

TEST(SessionE2E, NormalSessionWithSummary) {
  devRelay relay({json::parse(R"([
      {"task_id":"a","type":"diagnostic.basic_info"},
      {"task_id":"b","type":"diagnostic.no_such_task"}])")});
  agentProcess agent({sessionArgs(relay, {"-yes"})});
  auto results = relay.waitForResults(2);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(agent.waitForStdout("Nije podržano"));
  agent.signal(SIGINT);
  auto out = agent.wait();
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Stderr, "");
  EXPECT_EQ(out.Stdout.rfind("ORVIK Assistant v0.9.0\nPokrećem ORVIK IT remote podršku...\n", 0), 0u);
  EXPECT_THAT(out.Stdout, Not(HasSubstr("ORVIK IT REMOTE SUPPORT")));  // -yes skips consent
  EXPECT_THAT(out.Stdout, HasSubstr("\nPrivremena ORVIK podrška je pokrenuta.\nSession ID: dev-"));
  EXPECT_THAT(out.Stdout, HasSubstr("] Prikupljam osnovne podatke o računalu...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("]   [OK] Gotovo.\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("] Izvršavam dijagnostiku...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("]   [i] Nije podržano na ovom računalu.\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal interrupt, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("SESIJA ZAVRŠENA"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 2\n  uspješno:       1\n  s greškom:      1\n"));
  EXPECT_TRUE(out.Stdout.ends_with("Možete zatvoriti prozor.\n\n\nPritisnite Enter za izlaz..."));

  EXPECT_EQ(results[0]["status"], "ok");
  EXPECT_THAT(results[0]["output"].get<std::string>(), HasSubstr("app=ORVIK Assistant\nversion=0.9.0\n"));
  EXPECT_EQ(results[1]["status"], "unsupported");
  EXPECT_EQ(results[1]["error"], "Task type is not supported by this agent");

  // The agent secret is never shown; -no-update makes no version request;
  // -yes without -symptom sends no symptom; the session was closed.
  auto start = requestsTo(relay, "/sessions/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_FALSE(start[0]["body"].contains("reported_symptom"));
  EXPECT_EQ(start[0]["body"]["client_version"], "0.9.0");
  EXPECT_TRUE(requestsTo(relay, "/download").empty());
  ASSERT_EQ(requestsTo(relay, "/close").size(), 1u);
  for (const auto& r : requestsTo(relay, "/api/v1/sessions/dev-")) EXPECT_TRUE(r["has_secret"].get<bool>());
}

TEST(SessionE2E, ConsentAndSymptomDialogue) {
  devRelay relay;
  agentProcess agent({sessionArgs(relay), "\n  ne radi printer\t \r\n"});
  ASSERT_TRUE(agent.waitForStdout(kReadOnlyLine));
  waitForFirstPoll(relay);
  agent.signal(SIGTERM);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("ORVIK IT REMOTE SUPPORT"));
  EXPECT_THAT(out.Stdout, HasSubstr("(Enter = preskoči): \nPrivremena ORVIK podrška je pokrenuta."));
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal terminated, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 0\n\n"));
  auto start = requestsTo(relay, "/sessions/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["body"]["reported_symptom"], "ne radi printer");
}

TEST(SessionE2E, ClosedTerminalEndsTheSessionLikeTermination) {
  devRelay relay;
  agentProcess agent({sessionArgs(relay, {"-yes"})});
  ASSERT_TRUE(agent.waitForStdout(kReadOnlyLine));
  waitForFirstPoll(relay);
  agent.signal(SIGHUP);
  auto out = agent.wait();
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal terminated, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 0\n\n"));
  EXPECT_EQ(requestsTo(relay, "/close").size(), 1u);
}

TEST(SessionE2E, ExitStatusSurvivesAnIgnoredChildSignal) {
  // An ignored SIGCHLD survives exec: bash hands it on here, as any parent may.
  tempDir tools;
  tools.write("cmd", "#!/bin/sh\nexit 3\n", true);
  auto wrapper = tools.write("ignoring-sigchld", "#!/bin/bash\ntrap '' CHLD\nexec \"$@\"\n", true);
  devRelay relay({json::parse(R"([{"task_id":"a","type":"repair.flush_dns"}])")});
  agentOptions options{sessionArgs(relay, {"-yes"}), "", true, {{"PATH", tools.path().string() + ":/usr/bin:/bin"}}};
  options.Executable = wrapper.string();
  options.Args.insert(options.Args.begin(), agentPath());
  agentProcess agent(options);
  auto results = relay.waitForResults(1);
  agent.signal(SIGINT);
  agent.wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0]["output"].get<std::string>(), HasSubstr("\nStatus: error: exit status 3\n"));
}

TEST(SessionE2E, DeclinedConsent) {
  devRelay relay;
  auto out = runAgent({sessionArgs(relay), ""});
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_TRUE(out.Stdout.ends_with(
      "(ili zatvorite prozor za prekid)...\nSesija prekinuta od strane korisnika.\n\nPritisnite Enter za izlaz..."));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("SESIJA ZAVRŠENA")));
  EXPECT_TRUE(requestsTo(relay, "/api/").empty());
}

TEST(SessionE2E, StartRefused) {
  devRelay relay({json::array(), {"--start-status", "403"}});
  auto out = runAgent({sessionArgs(relay, {"-yes"})});
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 1);
  EXPECT_EQ(out.Stderr, "\nGreška: start session failed: HTTP 403 start refused by the development relay\n");
  EXPECT_THAT(out.Stdout, Not(HasSubstr("SESIJA ZAVRŠENA")));
  EXPECT_TRUE(out.Stdout.ends_with("Pokrećem ORVIK IT remote podršku...\n\nPritisnite Enter za izlaz..."));
}

// A relay reached over plain http on another host gets one warning line
// before anything is sent. The development relay stands in as the proxy, so
// the request never leaves this machine (and is refused there).
TEST(SessionE2E, PlainHttpRelayElsewhereIsNamedAsSuch) {
  devRelay proxy;
  auto out = runAgent({{"-server", "http://relay.example.test", "-no-update", "-yes"},
                       "",
                       true,
                       {{"http_proxy", proxy.url()}, {"HTTP_PROXY", proxy.url()}, {"no_proxy", ""}, {"NO_PROXY", ""}}});
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 1);
  EXPECT_EQ(out.Stderr.rfind("Upozorenje: veza s relayem nije šifrirana (http).\n\nGreška: start session failed: ", 0),
            0u)
      << out.Stderr;
  ASSERT_FALSE(proxy.requests().empty());  // it went through the stand-in proxy
}

TEST(SessionE2E, StartBodyNamesTheUserAndTheHost) {
  // The user name comes from USERNAME, or from USER when that is empty or
  // unset; with neither the key is left out. The host name is always sent.
  struct {
    const char* Name;
    std::string Username, User;
    const char* Want;  // null: no "username" key
  } cases[] = {
      {"USERNAME first", "ana", "root", "ana"},
      {"empty USERNAME", "", "bob", "bob"},
      {"no USERNAME", kUnset, "bob", "bob"},
      {"neither", kUnset, kUnset, nullptr},
  };
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (const auto& c : cases) {
    devRelay relay({json::array(), {"--start-status", "403"}});
    auto out = runAgent({sessionArgs(relay, {"-yes"}), "", true, {{"USERNAME", c.Username}, {"USER", c.User}}});
    ASSERT_TRUE(out.Finished) << c.Name;
    auto start = requestsTo(relay, "/sessions/start");
    ASSERT_EQ(start.size(), 1u) << c.Name;
    const json& body = start[0]["body"];
    EXPECT_EQ(body["hostname"], host) << c.Name;
    if (c.Want) {
      EXPECT_EQ(body["username"], c.Want) << c.Name;
    } else {
      EXPECT_FALSE(body.contains("username")) << c.Name;
    }
  }
}

TEST(SessionE2E, PollFailuresGiveUp) {
  devRelay relay({json::array(), {"--poll-status", "500"}});
  auto out = runAgent({sessionArgs(relay, {"-yes"})});
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 1);
  const char* pauses[] = {"1s", "2s", "4s", "8s"};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_THAT(out.Stdout, HasSubstr("] poll greška (" + std::to_string(i) + "/5), pauza " + pauses[i - 1] +
                                      ": poll tasks failed: HTTP 500 poll refused by the development relay\n"));
  }
  EXPECT_THAT(out.Stdout, Not(HasSubstr("(5/5)")));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 0\n"));
  EXPECT_EQ(out.Stderr,
            "\nGreška: poll odustaje nakon 5 pokušaja: poll tasks failed: HTTP 500 poll refused by the development "
            "relay\n");
  // The summary comes before the error line's pause.
  EXPECT_LT(out.Stdout.find("SESIJA ZAVRŠENA"), out.Stdout.find("Pritisnite Enter za izlaz"));
}

TEST(SessionE2E, SubmitFailuresGiveUp) {
  devRelay relay({json::parse(R"([{"task_id":"a","type":"diagnostic.basic_info"}])"), {"--submit-status", "500"}});
  auto out = runAgent({sessionArgs(relay, {"-yes"})});
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 1);
  EXPECT_THAT(out.Stdout, HasSubstr("] submit-result greška (4/5), pauza 8s: "));
  // The task is not counted, and no outcome line says it was done.
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Gotovo.")));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 0\n\n"));
  EXPECT_EQ(out.Stderr.rfind("\nGreška: submit-result odustaje nakon 5 pokušaja: ", 0), 0u) << out.Stderr;
  EXPECT_LT(out.Stdout.find("SESIJA ZAVRŠENA"), out.Stdout.find("Pritisnite Enter za izlaz"));
  EXPECT_EQ(requestsTo(relay, "/result").size(), 5u);
  EXPECT_EQ(requestsTo(relay, "/close").size(), 1u);
}

TEST(SessionE2E, FailedExtensionIsSilentAndTriedAfterTheNextTask) {
  devRelay relay({json::parse(R"([{"type":"diagnostic.basic_info"},{"type":"diagnostic.basic_info"}])"),
                  {"--expires-in", "900", "--extend-status", "500"}});
  agentProcess agent({sessionArgs(relay, {"-yes"})});
  ASSERT_EQ(relay.waitForResults(2).size(), 2u);
  for (int i = 0; i < 100 && requestsTo(relay, "/extend").size() < 2; ++i) std::this_thread::sleep_for(50ms);
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(requestsTo(relay, "/extend").size(), 2u);
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Sesija produljena")));
  EXPECT_EQ(out.Stderr, "");
}

TEST(SessionE2E, ExtensionWithAnEmptyExpiryIsAnnouncedOnceAndNeverAskedAgain) {
  // The empty expiry does not parse, so no later task asks again.
  devRelay relay(
      {json::parse(
           R"([{"type":"diagnostic.basic_info"},{"type":"diagnostic.basic_info"},{"type":"diagnostic.basic_info"}])"),
       {"--expires-in", "900", "--extend-expiry", ""}});
  agentProcess agent({sessionArgs(relay, {"-yes"})});
  ASSERT_EQ(relay.waitForResults(3).size(), 3u);
  ASSERT_TRUE(agent.waitForStdout("Sesija produljena"));
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, ::testing::ContainsRegex("\\] Sesija produljena, vrijedi do: \n"));
  EXPECT_EQ(requestsTo(relay, "/extend").size(), 1u);
}

TEST(SessionE2E, ExtensionAfterTaskAndTrailingSlashes) {
  // A session that expires in 15 minutes is extended after the next task,
  // once: the new expiry lies two hours ahead.
  devRelay relay(
      {json::parse(R"([{"type":"diagnostic.basic_info"},{"type":"diagnostic.basic_info"}])"), {"--expires-in", "900"}});
  agentProcess agent({{"-server", relay.url() + "//", "-no-update", "-yes"}});
  ASSERT_EQ(relay.waitForResults(2).size(), 2u);
  ASSERT_TRUE(agent.waitForStdout("Sesija produljena"));
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, ::testing::ContainsRegex("\\] Sesija produljena, vrijedi do: [0-9T:-]+Z\n"));
  EXPECT_EQ(requestsTo(relay, "/extend").size(), 1u);
  EXPECT_EQ(requestsTo(relay, "//").size(), 0u);
}

TEST(SessionE2E, InterruptDuringTaskFinishesOnlyThatTask) {
  tempDir tools;
  tools.write("cmd", "#!/bin/sh\nsleep 1\necho done\n", true);
  devRelay relay({json::parse(R"([{"task_id":"1","type":"diagnostic.network_info"},
                                  {"task_id":"2","type":"diagnostic.basic_info"},
                                  {"task_id":"3","type":"diagnostic.basic_info"}])")});
  agentProcess agent({sessionArgs(relay, {"-yes"}), "", true, {{"PATH", tools.path().string() + ":/usr/bin:/bin"}}});
  ASSERT_TRUE(agent.waitForStdout("Provjeravam mrežne postavke..."));
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  auto results = relay.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["task_id"], "1");
  // The signal line comes at once, before the running task's outcome.
  EXPECT_LT(out.Stdout.find("Primljen signal interrupt"), out.Stdout.find("[OK] Gotovo."));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 1\n  uspješno:       1\n\n"));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Prikupljam osnovne podatke")));
}

// Whether pid names a process that has not ended, waiting a little for a
// killed one to leave the table (a zombie has ended).
bool stillRunning(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    if (text[close + 2] == 'Z' || text[close + 2] == 'X') return false;
    usleep(10000);
  }
  return true;
}

// SIGTERM is how the Linux build hears "terminated", as the Windows build
// hears a closed window, a log-off or a shutdown: the running task is not let
// finish but stopped at once, and what it had goes out marked as stopped.
TEST(SessionE2E, TerminationDuringTaskStopsItAndSubmitsWhatItHad) {
  tempDir tools;
  const std::string pidFile = (tools.path() / "grandchild.pid").string();
  tools.write("cmd", "#!/bin/sh\nsleep 120 &\necho $! > '" + pidFile + "'\necho partial\nwait\n", true);
  devRelay relay({json::parse(R"([{"task_id":"1","type":"diagnostic.network_info","timeout_seconds":100},
                                  {"task_id":"2","type":"diagnostic.basic_info"}])")});
  agentProcess agent({sessionArgs(relay, {"-yes"}), "", true, {{"PATH", tools.path().string() + ":/usr/bin:/bin"}}});
  ASSERT_TRUE(agent.waitForStdout("Provjeravam mrežne postavke..."));
  int pid = 0;
  for (int i = 0; i < 600 && pid <= 0; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream(pidFile) >> pid;
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);  // "partial" is in the pipe
  const auto signalled = std::chrono::steady_clock::now();
  agent.signal(SIGTERM);
  auto out = agent.wait();
  const auto took = std::chrono::steady_clock::now() - signalled;
  const bool left = stillRunning(pid);
  if (left) kill(pid, SIGKILL);

  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_FALSE(left) << "the tool's grandchild outlived the agent";
  // Not the task's 100 s limit: the task was not let finish.
  EXPECT_LT(took, 30s);
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal terminated, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 1\n  uspješno:       1\n\n"));
  auto results = relay.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["task_id"], "1");
  const std::string report = results[0]["output"];
  EXPECT_THAT(report, ::testing::ContainsRegex("## ipconfig-all\nCommand: cmd ipconfig-all\nDuration: [0-9.ms]+\n"
                                               "Status: stopped: the agent was closed on the user's computer\n\n"
                                               "--- STDOUT ---\npartial\n\n--- STDERR ---\n\n\n"));
  EXPECT_THAT(report, HasSubstr("## route\nStatus: not run: the agent was closed on the user's computer\n\n\n"));
  EXPECT_EQ(requestsTo(relay, "/close").size(), 1u);
}

TEST(SessionE2E, ReportInALegacyCodePageArrivesAsValidJson) {
  // A Windows tool writing code page 1250: "računalo" with 0xE8 for "č" and
  // 0x9A for "š". Each invalid byte arrives as U+FFFD; nothing else changes.
  tempDir tools;
  tools.write("cmd", "#!/bin/sh\nprintf 'ra\\350unalo \\232 ok \\304\\215\\n'\n", true);
  devRelay relay({json::parse(R"([{"type":"repair.flush_dns"}])")});
  agentProcess agent({sessionArgs(relay, {"-yes"}), "", true, {{"PATH", tools.path().string() + ":/usr/bin:/bin"}}});
  auto results = relay.waitForResults(1);
  agent.signal(SIGINT);
  agent.wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(results[0]["output"].get<std::string>(),
              HasSubstr("--- STDOUT ---\nra\xEF\xBF\xBDunalo \xEF\xBF\xBD ok \xC4\x8D\n\n--- STDERR ---"));
}

TEST(SessionE2E, CloseFailureStillPrintsSummary) {
  devRelay relay({json::array(), {"--close-status", "500"}});
  agentProcess agent({sessionArgs(relay, {"-yes"})});
  ASSERT_TRUE(agent.waitForStdout(kReadOnlyLine));
  waitForFirstPoll(relay);
  agent.signal(SIGINT);
  auto out = agent.wait();
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Stderr,
            "Close greška (sesija će ipak isteći za 2h): close session failed: HTTP 500 close refused by the "
            "development relay\n");
  EXPECT_THAT(out.Stdout, HasSubstr("SESIJA ZAVRŠENA"));
}

TEST(SessionE2E, CommandLineWithoutSession) {
  struct {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    std::string Stdout;
    std::string StderrStart;
  } cases[] = {
      {"unknown subcommand",
       {"status"},
       1,
       "\nPritisnite Enter za izlaz...",
       "Nepoznata komanda: status\nPokrenite bez argumenata za standardnu support sesiju.\n"},
      {"bad flag", {"connect", "-symptom"}, 2, "", "flag needs an argument: -symptom\nUsage of connect:\n  -debug"},
      {"undefined flag", {"-x"}, 2, "", "flag provided but not defined: -x\nUsage of connect:\n"},
      {"help", {"-h"}, 0, "", "Usage of connect:\n"},
  };
  for (const auto& c : cases) {
    auto out = runAgent({c.Args, ""});
    ASSERT_TRUE(out.Finished) << c.Name;
    EXPECT_EQ(out.ExitCode, c.Code) << c.Name;
    EXPECT_EQ(out.Stdout, c.Stdout) << c.Name;
    EXPECT_EQ(out.Stderr.rfind(c.StderrStart, 0), 0u) << c.Name << ": " << out.Stderr;
  }
}

}  // namespace
}  // namespace orvik::testing
