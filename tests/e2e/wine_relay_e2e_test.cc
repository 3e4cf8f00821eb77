// The Windows build under Wine against orvik-relay, with a technician
// working through the technicians' API: the session as the relay and the
// technician see it.
#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_e2e.h"
#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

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

}  // namespace
}  // namespace orvik::testing
