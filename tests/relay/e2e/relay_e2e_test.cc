// The real Linux agent against the real relay, with a technician working
// through the technicians' API as the console will.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "relay/e2e/relay_harness.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The first test reads the symptom back from the session list, so the text here and the one
// expected there must stay equal.
agentOptions agentAgainst(const relayServer& relay) {
  return {{"-server", relay.url(), "-yes", "-symptom", "printer jams", "-no-update"}};
}

// Returns "" until the whole line is out: the newline in the pattern keeps a half-printed ID from
// matching. A match looks like 123-456-789.
std::string sessionIdOf(const agentProcess& agent) {
  std::smatch m;
  // The match results point into this string, so it needs a name and must live as long as m.
  std::string out = agent.stdoutSoFar();
  if (!std::regex_search(out, m, std::regex("Session ID: ([0-9]{3}-[0-9]{3}-[0-9]{3})\n"))) return "";
  return m[1];
}

// Waits until every task of the session has a result; returns the session.
json waitForResults(const technician& tech, const std::string& sid, size_t count) {
  json session;
  // 600 rounds with 100 ms between them give about a minute plus the time of the requests. On
  // timeout the last session read is returned just the same, so callers must check the task states
  // themselves.
  for (int i = 0; i < 600; ++i) {
    session = tech.get("sessions/" + sid).second;
    size_t done = 0;
    // The comparison adds 1 for a finished task and 0 for another.
    for (const auto& t : session["tasks"]) done += t["state"] == "done";
    if (done >= count) return session;
    std::this_thread::sleep_for(100ms);
  }
  return session;
}

TEST(RelayE2E, TechnicianClaimsQueuesConfirmsAndReadsTheAgentsReports) {
  // The times are short so that the agent has to extend its session while the test runs; the
  // extension's message and its audit row are both checked below.
  relayServer relay(json{{"session_minutes", 1}, {"max_session_minutes", 2}});
  ASSERT_EQ(relay.command({"user", "add", "tin", "--role", "technician"}, "tin-password-1\n").ExitCode, 0);
  technician tin(relay.url(), "tin", "tin-password-1");
  ASSERT_TRUE(tin.signedIn());

  agentProcess agent(agentAgainst(relay));
  ASSERT_TRUE(agent.waitForStdout("Session ID: ", scaled(30s)));
  ASSERT_TRUE(agent.waitForStdout("Vrijedi do: "));
  std::string sid = sessionIdOf(agent);
  ASSERT_FALSE(sid.empty()) << agent.stdoutSoFar();

  auto [listed, waiting] = tin.get("sessions?state=waiting");
  ASSERT_EQ(listed, 200);
  ASSERT_EQ(waiting["sessions"].size(), 1u);
  EXPECT_EQ(waiting["sessions"][0]["symptom"], "printer jams");
  EXPECT_EQ(waiting["sessions"][0]["client_version"], "0.9.0");
  EXPECT_EQ(waiting["sessions"][0]["source_ip"], "127.0.0.1");

  ASSERT_EQ(tin.post("sessions/" + sid + "/claim", json::object()).first, 200);
  // In these nested braces a list of pairs led by strings becomes a JSON object, while {1} becomes
  // the array [1], so ports is sent as a list with one port.
  auto [queued, path] =
      tin.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.network_path"},
                                              {"description", "reach the file server"},
                                              {"timeout_seconds", 20},
                                              {"parameters", {{"target", "127.0.0.1"}, {"ports", {1}}}}});
  ASSERT_EQ(queued, 200) << path;
  // A target with shell characters is refused before it becomes a task. The checks below rely on
  // that: index 1 of the session's tasks is the repair, not this one.
  auto [refused, bad] = tin.post("sessions/" + sid + "/tasks",
                                 {{"type", "diagnostic.network_path"}, {"parameters", {{"target", "a;rm -rf"}}}});
  EXPECT_EQ(refused, 400);
  EXPECT_THAT(bad["error"].get<std::string>(), HasSubstr("target"));
  auto [repairQueued, repair] = tin.post("sessions/" + sid + "/tasks", {{"type", "repair.flush_dns"}});
  ASSERT_EQ(repairQueued, 200);
  EXPECT_EQ(repair["state"], "awaiting_confirmation");

  // The repair waits: only the diagnostic reaches the agent.
  json session = waitForResults(tin, sid, 1);
  // Tasks are listed in the order they were queued: 0 is the diagnostic, 1 the repair.
  ASSERT_EQ(session["tasks"][0]["state"], "done") << session.dump();
  EXPECT_EQ(session["tasks"][1]["state"], "awaiting_confirmation");
  // The agent prints this text when it runs the repair, as the wait after the confirmation shows,
  // so its absence here means the repair has not run.
  EXPECT_THAT(agent.stdoutSoFar(), Not(HasSubstr("Brišem DNS cache")));

  ASSERT_EQ(
      tin.post("sessions/" + sid + "/tasks/" + repair["task_id"].get<std::string>() + "/confirm", json::object()).first,
      200);
  // The count is now 2, as the diagnostic stays done and the confirmed repair has to join it.
  session = waitForResults(tin, sid, 2);
  ASSERT_EQ(session["tasks"][1]["state"], "done") << session.dump();
  ASSERT_TRUE(agent.waitForStdout("Brišem DNS cache"));
  ASSERT_TRUE(agent.waitForStdout("Sesija produljena, vrijedi do: "));

  auto [read, report] = tin.get("sessions/" + sid + "/tasks/" + path["task_id"].get<std::string>() + "/result");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(report["status"], "ok");
  EXPECT_THAT(report["output"].get<std::string>(), HasSubstr("network-path-127.0.0.1"));

  // On SIGINT the agent closes its session before it exits, which is why the relay reports
  // "closed" as the end reason below.
  agent.signal(SIGINT);
  auto out = agent.wait();
  ASSERT_TRUE(out.Finished);
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Close greška")));
  session = tin.get("sessions/" + sid).second;
  EXPECT_EQ(session["state"], "ended");
  EXPECT_EQ(session["end_reason"], "closed");

  auto verify = relay.command({"audit", "verify"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Stdout << verify.Stderr;
  // The log is read from the outcome of the ended process, so the relay is stopped last, after the
  // calls that need it running.
  auto log = relay.stop();
  EXPECT_THAT(log.Stderr, HasSubstr("\"action\":\"extension\""));
  EXPECT_THAT(log.Stderr, Not(HasSubstr("agent_secret"))) << "no secret in the log";
}

TEST(RelayE2E, AnExpiredSessionEndsTheAgentWithoutACloseError) {
  // 0.05 minutes are 3 seconds and the maximum of 0.1 is 6, so even an extended session runs out
  // long before the 90 seconds allowed. No signal is sent here: the agent has to end by itself.
  relayServer relay(json{{"session_minutes", 0.05}, {"max_session_minutes", 0.1}});
  auto out = runAgent(agentAgainst(relay), scaled(90s));
  ASSERT_TRUE(out.Finished) << out.Stdout;
  EXPECT_THAT(out.Stdout, HasSubstr("Session ID: "));
  EXPECT_THAT(out.Stdout, Not(HasSubstr("Close greška")));
  // The status may be printed on either stream, so both are searched.
  EXPECT_THAT(out.Stdout + out.Stderr, HasSubstr("410"));
}

// The faults the agent cannot be made to send, sent as it would: a wrong
// secret, a repeated or oversized result, an unknown task.
TEST(RelayE2E, FaultsAreRefusedAndNothingIsLost) {
  relayServer relay(json{{"session_minutes", 5}});
  // "ada" is the admin that relayServer creates, so no user has to be added first.
  technician ada(relay.url(), "ada", kAdminPassword);
  ASSERT_TRUE(ada.signedIn());
  auto [started, body] = relayCall(relay.url(), "POST", "/api/v1/sessions/start", R"({"hostname":"PC-7"})");
  ASSERT_EQ(started, 200) << body;
  json start = json::parse(body);
  std::string sid = start["session_id"], secret = start["agent_secret"];
  std::string base = "/api/v1/sessions/" + sid;

  // Each call has one thing wrong: first a bad secret for a real session, then a real secret for
  // an unknown session. That keeps 401 and 404 apart.
  EXPECT_EQ(relayCall(relay.url(), "GET", base + "/tasks", "", secret + "x").first, 401);
  EXPECT_EQ(relayCall(relay.url(), "GET", "/api/v1/sessions/000-000-000/tasks", "", secret).first, 404);

  ASSERT_EQ(ada.post("sessions/" + sid + "/claim", json::object()).first, 200);
  auto [q, task] = ada.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.basic_info"}});
  ASSERT_EQ(q, 200);
  std::string tid = task["task_id"];
  auto [polled, tasks] = relayCall(relay.url(), "GET", base + "/tasks", "", secret);
  ASSERT_EQ(polled, 200);
  EXPECT_THAT(tasks, HasSubstr(tid));

  // In the raw string \n is still two characters, a JSON escape. The relay's reply is parsed
  // again, so the check below compares with a real newline.
  std::string result = R"({"status":"ok","output":"app=ORVIK\n"})";
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/tasks/" + tid + "/result", result, secret).first, 200);
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/tasks/" + tid + "/result", result, secret).first, 200);
  // 3 MiB of output, 3,145,728 characters, has to stay above the size the relay accepts, or the
  // answer would not be 413.
  std::string huge = R"({"status":"ok","output":")" + std::string(3 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/tasks/" + tid + "/result", huge, secret).first, 413);
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/tasks/t-unknown/result", result, secret).first, 404);
  // The task has been handed out and has its result, so a further poll finds nothing, and the
  // refused uploads have not put it back.
  EXPECT_EQ(relayCall(relay.url(), "GET", base + "/tasks", "", secret).second, R"({"tasks":[]})");

  auto [read, report] = ada.get("sessions/" + sid + "/tasks/" + tid + "/result");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(report["output"], "app=ORVIK\n");
  // Two equal uploads make one stored result and one repeat. The oversized one counts neither as a
  // repeat nor as a conflict, and the stored output is unchanged.
  EXPECT_EQ(report["repeats"], 1);
  EXPECT_EQ(report["conflicts"], 0);

  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/close", "", secret).first, 200);
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/close", "", secret).first, 200) << "closing twice is fine";
  // After the close, polling and extending are answered with 410, while a second close still gets
  // 200.
  EXPECT_EQ(relayCall(relay.url(), "GET", base + "/tasks", "", secret).first, 410);
  EXPECT_EQ(relayCall(relay.url(), "POST", base + "/extend", "", secret).first, 410);

  auto log = relay.stop();
  EXPECT_THAT(log.Stderr, Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace orvik::testing
