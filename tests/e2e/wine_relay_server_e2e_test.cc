// The Windows build against the real relay: orvik-assistant.exe under Wine
// and orvik-relay on loopback, with a technician working through the
// technicians' API as the console does. The tasks only read this machine
// (PowerShell for Windows in the prefix), and the repair names a printer
// that does not exist, so that it changes nothing.

#include <signal.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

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
  auto [queued, app] = tin.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.app_status"},
                                                               {"description", "is Notepad there"},
                                                               {"timeout_seconds", 120},
                                                               {"parameters", {{"app_name", "Notepad"}}}});
  ASSERT_EQ(queued, 200) << app.dump();
  auto [repairQueued, repair] = tin.post(
      "sessions/" + sid + "/tasks",
      {{"type", "repair.set_default_printer"}, {"timeout_seconds", 120}, {"parameters", {{"printer_name", "Nema ga"}}}});
  ASSERT_EQ(repairQueued, 200) << repair.dump();
  EXPECT_EQ(repair["state"], "awaiting_confirmation");

  // Until it is confirmed the repair stays on the relay.
  json session = waitForDone(tin, sid, 1, 180s);
  ASSERT_EQ(session["tasks"][0]["state"], "done") << session.dump() << agent.stdoutSoFar();
  EXPECT_EQ(session["tasks"][1]["state"], "awaiting_confirmation");
  EXPECT_THAT(agent.stdoutSoFar(), Not(HasSubstr("Postavljam zadani printer")));

  const std::string repairId = repair["task_id"];
  ASSERT_EQ(tin.post("sessions/" + sid + "/tasks/" + repairId + "/confirm", json::object()).first, 200);
  session = waitForDone(tin, sid, 2, 180s);
  ASSERT_EQ(session["tasks"][1]["state"], "done") << session.dump() << agent.stdoutSoFar();
  ASSERT_TRUE(agent.waitForStdout("Postavljam zadani printer"));
  ASSERT_TRUE(agent.waitForStdout("Sesija produljena, vrijedi do: "));

  // The reports, read back through the technicians' API, are the ones the
  // parameters asked for, from PowerShell under Wine.
  auto [readApp, appReport] = tin.get("sessions/" + sid + "/tasks/" + app["task_id"].get<std::string>() + "/result");
  ASSERT_EQ(readApp, 200);
  SCOPED_TRACE(appReport["output"].get<std::string>());
  EXPECT_EQ(appReport["status"], "ok");
  EXPECT_THAT(appReport["output"].get<std::string>(), HasSubstr("\"AppName\":\"Notepad\""));
  auto [readRepair, repairReport] = tin.get("sessions/" + sid + "/tasks/" + repairId + "/result");
  ASSERT_EQ(readRepair, 200);
  EXPECT_EQ(repairReport["status"], "ok");
  EXPECT_THAT(repairReport["output"].get<std::string>(), HasSubstr("\"error\":\"printer not found\""));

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
