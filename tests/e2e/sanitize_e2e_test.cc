// Redaction end to end: a fake `cmd` prints secrets, e-mail addresses,
// profile paths, account lines and service lines as ipconfig's output, and
// the relay must receive them redacted.

#include <signal.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sanitize/redaction_leak_corpus.h"
#include "testing/e2e.h"

namespace orvik::testing {
namespace {

// What the fake ipconfig prints, and what the relay must see of it.
const std::string kFixture =
    "Windows IP Configuration\r\n"
    "   Host Name . . . . . . . . . . . . : PC01\r\n"
    "   Contact . . . . . . . . . . . . . : ivan.horvat@corp.example.hr\r\n"
    "   Profile . . . . . . . . . . . . . : "
    R"(C:\Users\ivan.horvat\AppData\Local)"
    "\r\n"
    "   Proxy authorization . . . . . . . : Bearer abcdefghijklmnopqrstuvwx\r\n"
    "   Key . . . . . . . . . . . . . . . : AKIAIOSFODNN7EXAMPLE\r\n"
    "   Settings  . . . . . . . . . . . . : password=Lozinka123; mode=auto\r\n"
    "Account Name:\t\tmarko.kovac\r\n"
    "Account Name:\t\tSYSTEM\r\n"
    R"(User Name = CORP\ana.babic)"
    "\r\n"
    R"(PathName : C:\Program Files\Agent\agent.exe --token secret-arg)"
    "\r\n"
    R"([{"Message":"Logon.\r\n\tAccount Name:\t\tpetra.novak\r\n\tAccount Domain:\t\tCORP\r\n"}])"
    "\r\n"
    "DB_PASSWORD=Hunter2x src=ftp://ana:Oblak55@10.0.0.5/ -pw Servis88\r\n"
    R"({"Arguments":"-password=\"correct horse\"","Path":"C:\\Users\\John Smith\\x"})"
    "\r\n"
    "Čvor: Šibenik\r\n";

const std::string kRedacted =
    "Windows IP Configuration\r\n"
    "   Host Name . . . . . . . . . . . . : PC01\r\n"
    "   Contact . . . . . . . . . . . . . : <email>\r\n"
    "   Profile . . . . . . . . . . . . . : "
    R"(C:\Users\<user>\AppData\Local)"
    "\r\n"
    "   Proxy authorization . . . . . . . : Bearer [REDACTED]\r\n"
    "   Key . . . . . . . . . . . . . . . : [AWS-KEY-REDACTED]\r\n"
    "   Settings  . . . . . . . . . . . . : password=[REDACTED]; mode=auto\r\n"
    "Account Name: <user>\r\n"
    "Account Name:\t\tSYSTEM\r\n"
    R"(User Name: CORP\<user>)"
    "\r\n"
    R"(PathName : C:\Program Files\Agent\agent.exe)"
    "\r\n"
    R"([{"Message":"Logon.\r\n\tAccount Name: <user>\r\n\tAccount Domain: <user>\r\n"}])"
    "\r\n"
    "DB_PASSWORD=[REDACTED] src=ftp://ana:[REDACTED]@10.0.0.5/ -pw [REDACTED]\r\n"
    R"({"Arguments":"-password=[REDACTED]","Path":"C:\\Users\\<user>\\x"})"
    "\r\n"
    "Čvor: Šibenik\r\n";

// Runs one session with the tools folder first on PATH until the relay holds
// one result per task, then interrupts it. Returns what the relay received
// and the agent's output so far.
struct sessionRun {
  nlohmann::json Results;
  nlohmann::json Requests;
  std::string AgentStdout;
};

sessionRun runWithTools(const tempDir& tools, nlohmann::json tasks, const std::string& user = "") {
  devRelayOptions relayOptions;
  relayOptions.Tasks = std::move(tasks);
  devRelay relay(relayOptions);
  agentOptions options;
  options.Args = {"-server", relay.url(), "-yes", "-no-update"};
  options.Env = {{"PATH", tools.path().string() + ":/usr/bin:/bin"}};
  if (!user.empty()) options.Env.emplace_back("USER", user);
  agentProcess agent(options);
  sessionRun run;
  run.Results = relay.waitForResults(relayOptions.Tasks.size());
  agent.signal(SIGINT);
  agent.wait();
  run.Requests = relay.requests();
  run.AgentStdout = agent.stdoutSoFar();
  return run;
}

TEST(SanitizeE2ETest, RelayReceivesRedactedReport) {
  tempDir tools;
  tools.write("fixture.txt", kFixture);
  // `cmd /c "ipconfig /all"` prints the fixture; the task's other command
  // ("route print") prints a line of its own.
  tools.write("cmd",
              "#!/bin/sh\n"
              "case \"$*\" in\n"
              "  *ipconfig*) cat '" +
                  (tools.path() / "fixture.txt").string() +
                  "' ;;\n"
                  "  *) echo 'route table' ;;\n"
                  "esac\n",
              true);

  const sessionRun run = runWithTools(
      tools,
      nlohmann::json::array({{{"task_id", "net-1"}, {"type", "diagnostic.network_info"}, {"description", "mreža"}}}));

  ASSERT_EQ(run.Results.size(), 1u) << "agent output:\n" << run.AgentStdout;
  const nlohmann::json& result = run.Results[0];
  EXPECT_EQ(result.value("task_id", ""), "net-1");
  EXPECT_EQ(result.value("status", ""), "ok");
  const std::string output = result.value("output", "");
  EXPECT_NE(output.find("--- STDOUT ---\n" + kRedacted + "\n--- STDERR ---"), std::string::npos) << output;

  // Nothing of what was to go reaches the relay, in any request.
  const std::string sent = run.Requests.dump();
  for (const char* secret : {"ivan.horvat", "corp.example.hr", "abcdefghijklmnopqrstuvwx", "AKIAIOSFODNN7EXAMPLE",
                             "Lozinka123", "marko.kovac", "ana.babic", "secret-arg", "petra.novak", "Hunter2x",
                             "Oblak55", "Servis88", "correct horse", "Smith"}) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

// The leak and clean corpora as a tool prints them, through the agent: the
// agent knows its user from USER; no planted value reaches the relay in the
// result (the start request names the user, as the session start must), and
// every clean line arrives as it was printed.
TEST(SanitizeE2ETest, CorporaThroughTheAgent) {
  std::string printed;
  for (const corpus::leakLine& line : corpus::leakCorpus()) printed += std::string(line.Line) + "\r\n";
  for (const char* line : corpus::cleanCorpus()) printed += std::string(line) + "\r\n";
  tempDir tools;
  tools.write("fixture.txt", printed);
  tools.write("cmd",
              "#!/bin/sh\n"
              "case \"$*\" in\n"
              "  *ipconfig*) cat '" +
                  (tools.path() / "fixture.txt").string() +
                  "' ;;\n"
                  "  *) echo 'route table' ;;\n"
                  "esac\n",
              true);

  const sessionRun run =
      runWithTools(tools, nlohmann::json::array({{{"task_id", "net-1"}, {"type", "diagnostic.network_info"}}}),
                   corpus::kCorpusIdentities.front());

  ASSERT_EQ(run.Results.size(), 1u) << "agent output:\n" << run.AgentStdout;
  const std::string output = run.Results[0].value("output", "");
  const std::string sent = run.Results.dump();
  for (const corpus::leakLine& line : corpus::leakCorpus()) {
    for (const std::string& planted : line.Planted) {
      EXPECT_EQ(sent.find(nlohmann::json(planted).dump().substr(1, nlohmann::json(planted).dump().size() - 2)),
                std::string::npos)
          << planted << " reached the relay, from: " << line.Line;
    }
  }
  for (const char* line : corpus::cleanCorpus()) {
    EXPECT_NE(output.find(std::string(line) + "\r\n"), std::string::npos) << "changed on its way: " << line;
  }
}

// The relay's cap applies to the redacted report, so a report over the cap
// is cut after redaction and its notice gives the redacted length, not what
// the tool printed.
TEST(SanitizeE2ETest, TruncationNoticeGivesTheRedactedLength) {
  std::string printed, redacted;
  for (int i = 0; i < 8000; ++i) {
    printed += "Contact: ivan.horvat@corp.example.hr\r\n";
    redacted += "Contact: <email>\r\n";
  }
  tempDir tools;
  tools.write("fixture.txt", printed);
  tools.write("cmd", "#!/bin/sh\ncat '" + (tools.path() / "fixture.txt").string() + "'\n", true);

  const sessionRun run =
      runWithTools(tools, nlohmann::json::array({{{"task_id", "big"}, {"type", "repair.sfc_scan"}}}));

  ASSERT_EQ(run.Results.size(), 1u) << "agent output:\n" << run.AgentStdout;
  const std::string output = run.Results[0].value("output", "");
  std::smatch duration;
  ASSERT_TRUE(std::regex_search(output, duration, std::regex("Duration: ([0-9hms.]+)\n"))) << output.substr(0, 300);
  const std::string report = "# sfc-scan\n\n## sfc-scan\nCommand: cmd sfc-scan\nDuration: " + duration[1].str() +
                             "\nStatus: ok\n\n--- STDOUT ---\n" + redacted + "\n--- STDERR ---\n\n\n";
  const std::string want = report.substr(0, 100000) + "\n\n--- TRUNCATED: output was " + std::to_string(report.size()) +
                           " bytes, kept first 100000 (relay limit) ---\n";
  EXPECT_EQ(output.size(), want.size());
  EXPECT_TRUE(output == want) << output.substr(0, 300) << "..." << output.substr(output.size() - 200);
}

}  // namespace
}  // namespace orvik::testing
