// The Windows build under Wine against orvik-relay, with a technician
// working through the technicians' API as the console does: the session as
// the relay and the technician see it. The tasks only read this machine
// (Wine's ipconfig, PowerShell for Windows in the prefix), and the repair
// names a printer that does not exist, so that it changes nothing. The update from the relay is in
// wine_update_e2e_test.cc, beside the same update from the development relay.
#include <signal.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Waits until count tasks of the session are done; returns the session.
json waitForDone(const technician& tech, const std::string& sid, size_t count, std::chrono::seconds timeout) {
  json session;
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    session = tech.get("sessions/" + sid).second;
    size_t done = 0;
    for (const auto& t : session["tasks"]) done += t["state"] == "done";
    if (done >= count) return session;
    std::this_thread::sleep_for(200ms);
  }
  return session;
}

TEST(WineRelayE2E, TechnicianClaimsQueuesConfirmsAndReadsTheExesReports) {
  ORVIK_REQUIRE_WINE();
  // Under half an hour, so that the first finished task asks for an
  // extension.
  relayServer relay(json{{"session_minutes", 20}, {"max_session_minutes", 40}});
  ASSERT_EQ(relay.command({"user", "add", "tin", "--role", "technician"}, "tin-password-1\n").ExitCode, 0);
  technician tin(relay.url(), "tin", "tin-password-1");
  ASSERT_TRUE(tin.signedIn());

  // Consent and a symptom with Croatian letters typed in the console, under
  // a Croatian locale (Wine's code page 852).
  const std::string symptom = "Pisač ne radi: čćđšž ČĆĐŠŽ";
  agentOptions options = wineAgent({"-server", relay.url(), "-no-update"}, "\n  " + symptom + " \r\n");
  options.Env = {{"LC_ALL", "hr_HR.UTF-8"}};
  agentProcess agent(options);
  ASSERT_TRUE(agent.waitForStdout("Vrijedi do: ", 90s)) << agent.stdoutSoFar();
  std::smatch m;
  std::string shown = agent.stdoutSoFar();
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("Session ID: ([0-9]{3}-[0-9]{3}-[0-9]{3})\n"))) << shown;
  const std::string sid = m[1];

  // The technician sees the waiting session as the user described it.
  auto [listed, waiting] = tin.get("sessions?state=waiting");
  ASSERT_EQ(listed, 200);
  ASSERT_EQ(waiting["sessions"].size(), 1u) << waiting.dump();
  const json& listedSession = waiting["sessions"][0];
  EXPECT_EQ(listedSession["session_id"], sid);
  EXPECT_EQ(listedSession["symptom"], symptom);
  EXPECT_EQ(listedSession["client_version"], "0.9.0");
  EXPECT_EQ(listedSession["source_ip"], "127.0.0.1");
  EXPECT_NE(listedSession["hostname"], "");

  ASSERT_EQ(tin.post("sessions/" + sid + "/claim", json::object()).first, 200);
  // A diagnostic of Wine's own tools, and a repair with a parameter, which
  // waits for its confirmation.
  auto queue = [&](const json& task) {
    auto [status, queued] = tin.post("sessions/" + sid + "/tasks", task);
    EXPECT_EQ(status, 200) << queued.dump();
    return queued;
  };
  json network = queue({{"type", "diagnostic.network_info"}, {"timeout_seconds", 60}});
  // PowerShell under Wine now and then does not end after its script
  // (docs/windows.md): the repair's limit is short, and its report shows its
  // answer either way.
  json repair = queue(
      {{"type", "repair.set_default_printer"}, {"timeout_seconds", 20}, {"parameters", {{"printer_name", "Nema ga"}}}});
  ASSERT_EQ(repair["state"], "awaiting_confirmation") << repair.dump();

  // Until it is confirmed the repair stays on the relay.
  json session = waitForDone(tin, sid, 1, 120s);
  ASSERT_EQ(session["tasks"][0]["state"], "done") << session.dump() << agent.stdoutSoFar();
  std::this_thread::sleep_for(3s);  // a few polls of one second
  session = tin.get("sessions/" + sid).second;
  EXPECT_EQ(session["tasks"][1]["state"], "awaiting_confirmation");
  EXPECT_EQ(session["tasks"][1]["delivery_count"], 0);
  EXPECT_THAT(agent.stdoutSoFar(), Not(HasSubstr("Postavljam zadani printer")));

  const std::string repairId = repair["task_id"];
  ASSERT_EQ(tin.post("sessions/" + sid + "/tasks/" + repairId + "/confirm", json::object()).first, 200);
  session = waitForDone(tin, sid, 2, 120s);
  ASSERT_EQ(session["tasks"][1]["state"], "done") << session.dump() << agent.stdoutSoFar();
  EXPECT_EQ(session["tasks"][1]["confirmed_by"], "tin");
  ASSERT_TRUE(agent.waitForStdout("Postavljam zadani printer"));
  ASSERT_TRUE(agent.waitForStdout("Sesija produljena, vrijedi do: "));

  // The reports, read back through the technicians' API: what Wine's
  // ipconfig gave, and PowerShell's answer for the printer as queued.
  auto resultOf = [&](const json& task) {
    auto [read, report] = tin.get("sessions/" + sid + "/tasks/" + task["task_id"].get<std::string>() + "/result");
    EXPECT_EQ(read, 200) << task.dump();
    EXPECT_EQ(report["status"], "ok") << report.dump();
    return report.value("output", "");
  };
  const std::string networkReport = resultOf(network);
  EXPECT_THAT(networkReport, HasSubstr("\n## ipconfig-all\nCommand: cmd ipconfig-all\n"));
  EXPECT_THAT(networkReport, HasSubstr(" : 127.0.0.1\r\n"));
  EXPECT_THAT(networkReport, Not(HasSubstr("Status: timeout")));
  EXPECT_THAT(resultOf(repair),
              HasSubstr("\n--- STDOUT ---\n{\"error\":\"printer not found\",\"requested\":\"Nema ga\"}"));

  // Ctrl+C closes the session: no close error for the user, and the relay
  // has it as closed.
  agent.signal(SIGINT);
  auto out = agent.wait(60s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Close greška")));
  EXPECT_THAT(out.Stdout, HasSubstr("Izvršenih akcija: 2\n  uspješno:       2\n"));
  session = tin.get("sessions/" + sid).second;
  EXPECT_EQ(session["state"], "ended");
  EXPECT_EQ(session["end_reason"], "closed");
}

// A session that runs out on the relay ends the .exe after its retries,
// without a close error.
TEST(WineRelayE2E, AnExpiredSessionEndsTheExeWithoutACloseError) {
  ORVIK_REQUIRE_WINE();
  relayServer relay(json{{"session_minutes", 0.05}, {"max_session_minutes", 0.1}});
  auto out = runAgent(wineAgent({"-server", relay.url(), "-yes", "-symptom", "printer jams", "-no-update"}), 150s);
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_THAT(out.Stdout, HasSubstr("Session ID: "));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Close greška")));
  EXPECT_THAT(out.Stdout + out.Stderr, HasSubstr("410"));
}

}  // namespace
}  // namespace orvik::testing
