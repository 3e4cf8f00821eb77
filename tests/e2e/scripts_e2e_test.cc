// Built-in diagnostic scripts the whole way: the relay queues the task, the
// agent sends the real script text to `powershell`, here a wrapper that runs
// it under PowerShell 7 with the Windows cmdlets replaced by the fixture of
// tests/scripts, redacts the report and posts it back to the relay.

#include <signal.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/e2e.h"

namespace orvik::testing {
namespace {

using nlohmann::json;

std::string withoutDurations(const std::string& report) {
  return std::regex_replace(report, std::regex("Duration: [0-9hms.]+\n"), "Duration: D\n");
}

// A fake `powershell` that accepts only the agent's PowerShell form and runs
// the script text under pwsh with one of the fixture's computers.
std::string powershellWrapper(const std::string& pwsh, const std::string& scenario = "office") {
  const std::string runner = sourceDir() + "/tests/scripts/run_with_fixture.ps1";
  return "#!/bin/sh\n"
         "if [ \"$#\" -ne 5 ] || [ \"$1 $2 $3 $4\" != \"-NoProfile -ExecutionPolicy Bypass -Command\" ]; then\n"
         "  echo \"unexpected arguments: $*\" >&2\n"
         "  exit 64\n"
         "fi\n"
         "POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_NOLOGO=1 NO_COLOR=1 exec '" +
         pwsh + "' -NoProfile -NonInteractive -File '" + runner + "' -Scenario " + scenario + " -Text \"$5\"\n";
}

TEST(ScriptsE2ETest, ScriptReportsTravelFromRelayToRelayRedacted) {
  const std::string pwsh = pwshPath();
  if (pwsh.empty()) GTEST_SKIP() << "pwsh not found: scripts/install-deps installs it into build/tools/pwsh";

  tempDir tools;
  tools.write("powershell", powershellWrapper(pwsh), true);
  devRelayOptions relayOptions;
  relayOptions.Tasks = json::parse(R"([
      {"task_id":"smb","type":"diagnostic.smb_shares","timeout_seconds":180},
      {"task_id":"pg","type":"diagnostic.postgres_discovery","timeout_seconds":180}])");
  devRelay relay(relayOptions);
  agentOptions options;
  options.Args = {"-server", relay.url(), "-yes", "-no-update"};
  options.Env = {{"PATH", tools.path().string() + ":/usr/bin:/bin"}};
  agentProcess agent(options);
  const json results = relay.waitForResults(2, 420s);
  agent.signal(SIGINT);
  const agentOutcome outcome = agent.wait();
  ASSERT_EQ(results.size(), 2u) << outcome.Stdout << outcome.Stderr;

  // The SMB script: its inner sections in order inside the report's one
  // section, with the user name, the profile folder and the e-mail address
  // redacted on the way.
  EXPECT_EQ(results[0]["task_id"], "smb");
  EXPECT_EQ(results[0]["status"], "ok");
  const std::string smb = withoutDurations(results[0].value("output", ""));
  const std::string head =
      "# smb-shares\n\n## smb-shares\nCommand: powershell smb-shares\nDuration: D\nStatus: ok\n\n--- STDOUT ---\n";
  ASSERT_EQ(smb.substr(0, head.size()), head) << smb;
  size_t at = head.size();
  for (const char* section :
       {"client-config", "active-connections", "mapped-drives", "open-files", "local-shares", "events"}) {
    const size_t found = smb.find(std::string("## ") + section + "\n", at);
    ASSERT_NE(found, std::string::npos) << section << " after byte " << at << " of:\n" << smb;
    at = found;
  }
  EXPECT_NE(smb.find(R"("ServerName":"nas","ShareName":"projekti","UserName":"FIRMA\\<user>")"), std::string::npos)
      << smb;
  EXPECT_NE(smb.find(R"("Path":"C:\\Users\\<user>\\Skener")"), std::string::npos) << smb;
  EXPECT_NE(smb.find("Reported by <email>"), std::string::npos) << smb;
  EXPECT_EQ(smb.find("ana.horvat"), std::string::npos) << smb;
  EXPECT_EQ(smb.find("ADMIN$"), std::string::npos) << smb;
  const std::string tail = "\n\n--- STDERR ---\n\n\n";
  EXPECT_EQ(smb.substr(smb.size() - tail.size()), tail) << smb;

  // A computer without PostgreSQL: the six heads and nothing else, which
  // the report does not pass off as a result.
  EXPECT_EQ(results[1]["task_id"], "pg");
  EXPECT_EQ(withoutDurations(results[1].value("output", "")),
            "# postgres-discovery\n\n## postgres-discovery\nCommand: powershell postgres-discovery\nDuration: D\n"
            "Status: error: powershell printed only the section heads: the script produced no data\n\n"
            "--- STDOUT ---\n## programs\n## services\n## listening-ports\n## processes\n"
            "## firewall-rules\n## events\n\n--- STDERR ---\n\n\n");
}

// A TCP probe of a filtered port waits far longer than the task may run: the
// task is stopped at its limit, and the report keeps the probe that finished
// before it.
TEST(ScriptsE2ETest, ProbesThatFinishedSurviveTheTimeLimit) {
  const std::string pwsh = pwshPath();
  if (pwsh.empty()) GTEST_SKIP() << "pwsh not found: scripts/install-deps installs it into build/tools/pwsh";

  tempDir tools;
  tools.write("powershell", powershellWrapper(pwsh, "filtered-port"), true);
  devRelayOptions relayOptions;
  relayOptions.Tasks = json::parse(R"([{"task_id":"path","type":"diagnostic.network_path","timeout_seconds":15,
      "parameters":{"target":"127.0.0.1","ports":[80,23,443]}}])");
  devRelay relay(relayOptions);
  agentOptions options;
  options.Args = {"-server", relay.url(), "-yes", "-no-update"};
  options.Env = {{"PATH", tools.path().string() + ":/usr/bin:/bin"}};
  agentProcess agent(options);
  const json results = relay.waitForResults(1, 120s);
  agent.signal(SIGINT);
  const agentOutcome outcome = agent.wait();
  ASSERT_EQ(results.size(), 1u) << outcome.Stdout << outcome.Stderr;
  const std::string report = results[0].value("output", "");
  EXPECT_NE(report.find("Status: timeout after 15s\n"), std::string::npos) << report;
  const size_t probes = report.find("## tcp-probes\n");
  ASSERT_NE(probes, std::string::npos) << report;
  EXPECT_NE(report.find(R"("RemotePort":80,)", probes), std::string::npos) << report;
  EXPECT_EQ(report.find(R"("RemotePort":443,)"), std::string::npos) << report;
  EXPECT_EQ(report.find("## network-context"), std::string::npos) << report;
}

}  // namespace
}  // namespace orvik::testing
