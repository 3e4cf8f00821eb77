// The Windows build as a user and the relay see it: orvik-assistant.exe
// under Wine against the development relay, with Wine's own cmd and
// ipconfig and stand-in tools (tests/wine) on the Windows PATH.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// What differs from run to run: time stamps, the session and its expiry.
std::string normalised(std::string out) {
  out = std::regex_replace(out, std::regex(R"(\[\d\d:\d\d:\d\d\])"), "[TIME]");
  out = std::regex_replace(out, std::regex(R"(Session ID: +\S+)"), "Session ID: ID");
  out = std::regex_replace(out, std::regex(R"(Vrijedi do: \S+)"), "Vrijedi do: EXPIRY");
  out = std::regex_replace(out, std::regex(R"(Trajanje: +[^\n]+)"), "Trajanje: DURATION");
  return out;
}

json requestsTo(const devRelay& relay, const std::string& pathPart) {
  json out = json::array();
  for (const auto& r : relay.requests()) {
    if (r["path"].get<std::string>().find(pathPart) != std::string::npos) out.push_back(r);
  }
  return out;
}

// The same arguments give the same output, streams and exit code as the
// Linux build: help, bad flags, an unknown subcommand, declined consent and
// a start that the relay refuses.
TEST(WineE2E, CommandLineAndEarlyEndsAsOnLinux) {
  ORVIK_REQUIRE_WINE();
  devRelay refusing({json::array(), {"--start-status", "403"}});
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},         {"connect", "-no-such-flag"},
      {"-yes=maybe"}, {"Connect"},
      {"-no-update"}, {"-server", refusing.url() + "//", "-no-update", "-yes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    auto windows = runAgent(wineAgent(args));
    auto onLinux = runAgent({args});
    ASSERT_TRUE(windows.Finished);
    EXPECT_EQ(windows.ExitCode, onLinux.ExitCode);
    EXPECT_EQ(windows.Stdout, onLinux.Stdout);
    EXPECT_EQ(windows.Stderr, onLinux.Stderr);
  }
  auto help = runAgent(wineAgent({"-h"}));
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stdout, "");
  EXPECT_THAT(help.Stderr, StartsWith("Usage of connect:\n  -debug-commands\n"));
  auto bad = runAgent(wineAgent({"-no-such-flag"}));
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_THAT(bad.Stderr, StartsWith("flag provided but not defined: -no-such-flag\nUsage of connect:\n"));
}

// One session through the dialogue on standard input, with the tasks that
// show Windows behaviour: Wine's ipconfig, its missing route, a tool that
// writes code page 852 (under a Croatian locale, where Wine's OEM code page
// is 852), a command killed at its time limit, then Ctrl+C.
TEST(WineE2E, SessionWithWindowsTools) {
  ORVIK_REQUIRE_WINE();
  tempDir tools;
  fs::copy_file(wineToolPath(), tools.path() / "sfc.exe");
  fs::copy_file(wineToolPath(), tools.path() / "powershell.exe");

  const json tasks = json::parse(R"([
      {"task_id":"basic","type":"diagnostic.basic_info"},
      {"task_id":"network","type":"diagnostic.network_info","timeout_seconds":30},
      {"task_id":"flush","type":"repair.flush_dns"},
      {"task_id":"unknown","type":"diagnostic.no_such_task"},
      {"task_id":"oem","type":"repair.sfc_scan"},
      {"task_id":"slow","type":"diagnostic.disk_status","timeout_seconds":2}])");
  const std::string symptom = "Pisač ne radi: čćđšž ČĆĐŠŽ";
  const std::string typed = "\n  " + symptom + " \t\r\n";
  // Consent and symptom on standard input, the six tasks, then Ctrl+C.
  auto runSession = [&](const devRelay& relay, agentOptions options) {
    agentProcess agent(options);
    EXPECT_EQ(relay.waitForResults(tasks.size(), 90s).size(), tasks.size()) << agent.stdoutSoFar();
    for (int i = 0; i < 200 && count(agent.stdoutSoFar(), "]   [") < tasks.size(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    agent.signal(SIGINT);
    return agent.wait(60s);
  };

  devRelay relay({tasks, {"--poll-interval", "1"}});
  agentOptions options = wineAgent({"-server", relay.url(), "-no-update"}, typed);
  options.Env = {{"WINEPATH", windowsPath(tools.path())}, {"LC_ALL", "hr_HR.UTF-8"}};
  auto out = runSession(relay, options);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Stderr, "");
  auto results = relay.results();
  ASSERT_EQ(results.size(), 6u);

  // What the user sees is the Linux build's, byte for byte, but for the
  // times and the session.
  {
    devRelay onLinuxRelay({tasks, {"--poll-interval", "1"}});
    auto onLinux = runSession(onLinuxRelay, {{"-server", onLinuxRelay.url(), "-no-update"}, typed});
    EXPECT_EQ(normalised(out.Stdout), normalised(onLinux.Stdout));
  }
  EXPECT_EQ(count(out.Stdout, "]   [OK] Gotovo.\n"), 5u);
  EXPECT_EQ(count(out.Stdout, "]   [i] Nije podržano na ovom računalu.\n"), 1u);
  EXPECT_THAT(out.Stdout, HasSubstr("] Primljen signal interrupt, gasim sesiju...\n"));
  EXPECT_THAT(out.Stdout, HasSubstr("SESIJA ZAVRŠENA"));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 6\n  uspješno:       5\n  s greškom:      1\n"));
  EXPECT_TRUE(out.Stdout.ends_with("Možete zatvoriti prozor.\n\n\nPritisnite Enter za izlaz...")) << out.Stdout;

  // The symptom typed with Croatian letters reaches the relay as typed, and
  // the host name is the one the basic information names.
  auto start = requestsTo(relay, "/sessions/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["body"]["reported_symptom"], symptom);
  ASSERT_EQ(requestsTo(relay, "/close").size(), 1u);

  std::map<std::string, json> byId;
  for (const auto& r : results) byId[r["task_id"]] = r;
  const std::string duration = "Duration: ([0-9]+ms|([0-9]+m)?[0-9]+(\\.[0-9]{1,3})?s)\n";

  EXPECT_EQ(byId["basic"]["status"], "ok");
  const std::string basic = byId["basic"]["output"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(basic, m,
                               std::regex("app=ORVIK Assistant\nversion=0\\.9\\.0\nhostname=([^\n]+)\n"
                                          "runtime=windows/amd64\nuser_home=[^\n]*\n"
                                          "time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n")))
      << basic;
  EXPECT_EQ(start[0]["body"]["hostname"], m[1].str());

  EXPECT_EQ(byId["network"]["status"], "ok");
  const std::string network = byId["network"]["output"];
  EXPECT_THAT(network, ContainsRegex("^# network\n\n## ipconfig-all\nCommand: cmd ipconfig-all\n" + duration +
                                     "Status: ok\n\n--- STDOUT ---\n"));
  // Wine's ipconfig speaks Croatian under this locale and writes it in code
  // page 852, as on a Croatian Windows; the letters arrive as UTF-8.
  EXPECT_THAT(network, HasSubstr("\n    Naziv domaćina. . . . . . . . . . : " + m[1].str() + "\r\n"));
  EXPECT_THAT(network, HasSubstr(" : 127.0.0.1\r\n"));
  // Wine has no route: its cmd says so (with the code of a command not
  // found), and the report says how it ended.
  EXPECT_THAT(network, ContainsRegex("\n\n## route\nCommand: cmd route\n" + duration +
                                     "Status: error: exit status 9009\n\n--- STDOUT ---\n\n--- STDERR ---\n"
                                     "[^\n]*'route print'[^\n]*\r\n\n\n$"));

  // Wine's ipconfig knows only /all: it refuses /flushdns with its usage.
  EXPECT_EQ(byId["flush"]["status"], "ok");
  EXPECT_THAT(byId["flush"]["output"].get<std::string>(),
              ContainsRegex("^# flush-dns\n\n## flush-dns\nCommand: cmd flush-dns\n" + duration +
                            "Status: error: exit status 1\n\n--- STDOUT ---\n[^\n]*\nUporaba: ipconfig "));

  EXPECT_EQ(byId["unknown"]["status"], "unsupported");
  EXPECT_EQ(byId["unknown"]["error"], "Task type is not supported by this agent");

  // Code page 852 from the tool arrives as UTF-8 letters; the line ends are
  // the tool's own.
  EXPECT_EQ(byId["oem"]["status"], "ok");
  EXPECT_THAT(byId["oem"]["output"].get<std::string>(),
              ContainsRegex("^# sfc-scan\n\n## sfc-scan\nCommand: cmd sfc-scan\n" + duration + "Status: ok\n"));
  EXPECT_THAT(byId["oem"]["output"].get<std::string>(),
              HasSubstr("\n--- STDOUT ---\nPisač ne radi: čćšžđ ČĆŠŽĐ\r\n\n--- STDERR ---\nGreška\r\n\n\n"));

  // Killed at its time limit, with what it wrote before.
  EXPECT_EQ(byId["slow"]["status"], "ok");
  EXPECT_THAT(byId["slow"]["output"].get<std::string>(),
              MatchesRegex("# disk\n\n## disk\nCommand: powershell disk\nDuration: [2-4](\\.[0-9]{1,3})?s\n"
                           "Status: timeout after 2s\n\n--- STDOUT ---\nbefore\r\n\n--- STDERR ---\n\n\n"));
}

}  // namespace
}  // namespace orvik::testing
