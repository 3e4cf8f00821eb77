// The agent's calls as plain functions: request records in, response records
// out, over an in-memory store and a clock moved by hand.
#include "relay/agent_api/agent_api.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "relay/store/sqlite_store.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kStart = 1767225600000;  // 2026-01-01T00:00:00Z

class AgentApiTest : public ::testing::Test {
 protected:
  AgentApiTest()
      : db_(std::move(*openSqliteStore(":memory:"))),
        audit_(
            *db_, [this] { return now_; }, [this](const std::string& line) { log_ += line + "\n"; }),
        api_{*db_, audit_, metrics_, polls_, starts_, [this] { return now_; }, {}} {}

  httpResponse call(std::string method, std::string path, std::string body = {}, std::string secret = {},
                    std::string ip = "127.0.0.1") {
    httpRequest r;
    r.Method = std::move(method);
    r.Path = std::move(path);
    r.Body = std::move(body);
    r.RemoteIp = std::move(ip);
    if (!secret.empty()) r.Headers.emplace_back("x-agent-secret", secret);
    return handleAgentRequest(api_, r);
  }

  // Starts a session; returns its id and secret.
  std::pair<std::string, std::string> start(std::string ip = "127.0.0.1") {
    auto r =
        call("POST", "/api/v1/sessions/start",
             R"({"hostname":"PC-1","username":"ana","client_version":"0.9.0","reported_symptom":"printer"})", {}, ip);
    EXPECT_EQ(r.Status, 200) << r.Body;
    json j = json::parse(r.Body);
    return {j["session_id"], j["agent_secret"]};
  }

  void queue(const std::string& sid, const std::string& tid, std::string_view state = kTaskQueued) {
    taskRecord t;
    t.SessionId = sid;
    t.TaskId = tid;
    t.Type = "diagnostic.network_path";
    t.Description = "path";
    t.TimeoutSeconds = 30;
    t.ParametersJson = R"({"target":"srv01"})";
    t.State = state;
    t.CreatedBy = 1;
    t.CreatedAt = now_;
    ASSERT_TRUE(db_->addTask(t));
  }

  std::vector<std::string> polledIds(const std::string& sid, const std::string& secret) {
    auto r = call("GET", "/api/v1/sessions/" + sid + "/tasks", {}, secret);
    EXPECT_EQ(r.Status, 200) << r.Body;
    std::vector<std::string> ids;
    json reply = json::parse(r.Body);
    for (const auto& t : reply["tasks"]) ids.push_back(t["task_id"]);
    return ids;
  }

  int64_t now_ = kStart;
  std::unique_ptr<store> db_;
  std::string log_;
  auditLog audit_;
  relayMetrics metrics_;
  pollTimes polls_;
  rateLimiter starts_{5, 60 * kMinute};
  agentApi api_;
};

TEST_F(AgentApiTest, StartGivesAPhoneIdAStrongSecretAndTheConfiguredTimes) {
  auto r = call("POST", "/api/v1/sessions/start", R"({"hostname":""})");
  ASSERT_EQ(r.Status, 200) << r.Body;
  json j = json::parse(r.Body);
  std::string id = j["session_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{3}-[0-9]{3}-[0-9]{3}"))) << id;
  std::string secret = j["agent_secret"];
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(j["expires_at"], "2026-01-01T02:00:00Z");
  EXPECT_EQ(j["poll_interval_seconds"], 5);
  auto stored = *db_->findSession(id);
  EXPECT_NE(stored->SecretHash, secret) << "only a hash is kept";
  EXPECT_EQ(stored->SecretHash, sha256Hex(secret));
  EXPECT_EQ(log_.find(secret), std::string::npos) << "the secret never reaches the log";
  ASSERT_EQ(sealPendingAudit(*db_).value_or(0), 1) << "the start's row, written with the session";
  auto rows = db_->auditRows(0, 100, id);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Action, "start");
  EXPECT_EQ(rows->front().Ip, "127.0.0.1");
  for (const auto& row : *rows) EXPECT_EQ(row.DetailsJson.find(secret), std::string::npos);
  EXPECT_NE(log_.find(R"("audit":"pending")"), std::string::npos) << log_;
}

TEST_F(AgentApiTest, StartRefusesBadBodiesFloodsAndAFullWaitingList) {
  struct row {
    const char* Name;
    std::string Body;
  };
  for (const row& r : std::vector<row>{
           {"not json", "{"},
           {"not an object", "[]"},
           {"hostname a number", R"({"hostname":5})"},
           {"symptom too long", R"({"hostname":"a","reported_symptom":")" + std::string(3000, 'x') + "\"}"},
       }) {
    auto out = call("POST", "/api/v1/sessions/start", r.Body, {}, "10.0.0.9");
    EXPECT_EQ(out.Status, 400) << r.Name;
    EXPECT_LT(out.Body.size(), 200u) << r.Name;
  }
  // The four refused starts above counted against 10.0.0.9's limit of five.
  EXPECT_EQ(call("POST", "/api/v1/sessions/start", R"({"hostname":"a"})", {}, "10.0.0.9").Status, 200);
  EXPECT_EQ(call("POST", "/api/v1/sessions/start", R"({"hostname":"a"})", {}, "10.0.0.9").Status, 429);
  EXPECT_EQ(call("POST", "/api/v1/sessions/start", R"({"hostname":"a"})", {}, "10.0.0.8").Status, 200);
  now_ += 61 * kMinute;
  EXPECT_EQ(call("POST", "/api/v1/sessions/start", R"({"hostname":"a"})", {}, "10.0.0.9").Status, 200);

  api_.Settings.MaxWaitingSessions = 3;
  EXPECT_EQ(call("POST", "/api/v1/sessions/start", R"({"hostname":"a"})", {}, "10.0.0.7").Status, 503);
}

TEST_F(AgentApiTest, CallsAfterTheStartCheckSessionAndSecret) {
  auto [sid, secret] = start();
  struct row {
    const char* Method;
    std::string Path;
  };
  for (const row& r : std::vector<row>{{"GET", "/api/v1/sessions/" + sid + "/tasks"},
                                       {"POST", "/api/v1/sessions/" + sid + "/extend"},
                                       {"POST", "/api/v1/sessions/" + sid + "/close"},
                                       {"POST", "/api/v1/sessions/" + sid + "/tasks/t1/result"}}) {
    EXPECT_EQ(call(r.Method, r.Path, R"({"status":"ok","output":""})", "").Status, 401) << r.Path << " no secret";
    EXPECT_EQ(call(r.Method, r.Path, R"({"status":"ok","output":""})", secret + "0").Status, 401) << r.Path;
    std::string other = r.Path;
    other.replace(other.find(sid), sid.size(), "000-000-000");
    EXPECT_EQ(call(r.Method, other, R"({"status":"ok","output":""})", secret).Status, 404) << other;
  }
  EXPECT_EQ((*db_->findSession(sid))->ClosedAt, 0) << "no refused call changed the session";
  EXPECT_EQ(call("DELETE", "/api/v1/sessions/" + sid + "/tasks", {}, secret).Status, 405);
  EXPECT_EQ(call("GET", "/api/v1/sessions/" + sid + "/nothing", {}, secret).Status, 404);
}

TEST_F(AgentApiTest, DeliveryRepeatsAnUnansweredTaskAndNeverAnAnsweredOrCancelledOne) {
  auto [sid, secret] = start();
  EXPECT_EQ(call("GET", "/api/v1/sessions/" + sid + "/tasks", {}, secret).Body, R"({"tasks":[]})");
  queue(sid, "a");
  queue(sid, "b");
  queue(sid, "c");
  queue(sid, "unconfirmed", kTaskAwaitingConfirmation);
  ASSERT_EQ(*db_->cancelTask(sid, "c", 1, now_), changeOutcome::done);

  auto first = call("GET", "/api/v1/sessions/" + sid + "/tasks", {}, secret);
  json tasks = json::parse(first.Body)["tasks"];
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["task_id"], "a");
  EXPECT_EQ(tasks[0]["type"], "diagnostic.network_path");
  EXPECT_EQ(tasks[0]["timeout_seconds"], 30);
  EXPECT_EQ(tasks[0]["parameters"]["target"], "srv01");

  std::string path = "/api/v1/sessions/" + sid + "/tasks/a/result";
  EXPECT_EQ(call("POST", path, R"({"status":"ok","output":"report a"})", secret).Status, 200);
  now_ += kRedeliveryPauseMs;  // the agent's next poll comes at least a second later
  EXPECT_EQ(polledIds(sid, secret), std::vector<std::string>{"b"}) << "b's reply was lost: again, a never";
  EXPECT_EQ(call("POST", "/api/v1/sessions/" + sid + "/tasks/b/result", R"({"status":"error","output":"","error":"x"})",
                 secret)
                .Status,
            200);
  EXPECT_TRUE(polledIds(sid, secret).empty());
}

TEST_F(AgentApiTest, ResultsAreIdempotentAndBadOnesRefused) {
  auto [sid, secret] = start();
  queue(sid, "a");
  queue(sid, "queued-only");
  ASSERT_EQ(polledIds(sid, secret).size(), 2u);
  ASSERT_EQ(*db_->cancelTask(sid, "queued-only", 1, now_), changeOutcome::wrongState) << "delivered";
  queue(sid, "never");

  std::string path = "/api/v1/sessions/" + sid + "/tasks/a/result";
  std::string body = R"({"status":"ok","output":"first"})";
  struct row {
    const char* Name;
    std::string Path;
    std::string Body;
    int Want;
  };
  for (const row& r : std::vector<row>{
           {"first", path, body, 200},
           {"repeat", path, body, 200},
           {"different body", path, R"({"status":"ok","output":"second"})", 200},
           {"unknown task", "/api/v1/sessions/" + sid + "/tasks/zzz/result", body, 404},
           {"never handed out", "/api/v1/sessions/" + sid + "/tasks/never/result", body, 409},
           {"not json", path, "{", 400},
           {"bad status", path, R"({"status":"fine","output":""})", 400},
           {"no output", path, R"({"status":"ok"})", 400},
           {"error not text", path, R"({"status":"ok","output":"","error":1})", 400},
       }) {
    EXPECT_EQ(call("POST", r.Path, r.Body, secret).Status, r.Want) << r.Name;
  }
  auto stored = *db_->findResult(sid, "a");
  EXPECT_EQ(stored->Output, "first");
  EXPECT_EQ(stored->Repeats, 1);
  EXPECT_EQ(stored->Conflicts, 1);
  EXPECT_EQ(metrics_.Results, 1);
  ASSERT_TRUE(sealPendingAudit(*db_));
  auto rows = db_->auditRows(0, 100, sid);
  ASSERT_TRUE(rows);
  std::multiset<std::string> actions;
  for (const auto& row : *rows) {
    actions.insert(row.Action);
    EXPECT_EQ(row.DetailsJson.find("first"), std::string::npos) << "no report text in the audit: " << row.Action;
  }
  EXPECT_EQ(actions.count("result"), 1u) << "the first result, not its repeat";
  EXPECT_EQ(actions.count("result_conflict"), 1u);
}

TEST_F(AgentApiTest, ExtensionOnlyWhileInUseAndNeverPastFourHours) {
  auto [sid, secret] = start();
  std::string extend = "/api/v1/sessions/" + sid + "/extend";
  now_ += 100 * kMinute;
  EXPECT_EQ(call("POST", extend, {}, secret).Status, 409) << "nobody used it";
  ASSERT_TRUE(db_->touchSessionActivity(sid, now_ - 10 * kMinute));
  auto granted = call("POST", extend, {}, secret);
  ASSERT_EQ(granted.Status, 200) << granted.Body;
  EXPECT_EQ(json::parse(granted.Body)["expires_at"], "2026-01-01T03:40:00Z") << "now + 2 h";

  now_ += 100 * kMinute;  // 3:20 after the start
  ASSERT_TRUE(db_->touchSessionActivity(sid, now_));
  granted = call("POST", extend, {}, secret);
  ASSERT_EQ(granted.Status, 200);
  EXPECT_EQ(json::parse(granted.Body)["expires_at"], "2026-01-01T04:00:00Z") << "capped at 4 h";
  EXPECT_EQ(call("POST", extend, {}, secret).Status, 409) << "at the cap: never a 200 with the old end";

  now_ = kStart + 4 * 60 * kMinute;
  EXPECT_EQ(call("POST", extend, {}, secret).Status, 410);
}

TEST_F(AgentApiTest, ExpiredSessionsRefusePollsButCloseQuietlyAndKeepLateResults) {
  auto [sid, secret] = start();
  queue(sid, "long");
  ASSERT_EQ(polledIds(sid, secret).size(), 1u);
  now_ += 121 * kMinute;
  EXPECT_EQ(call("GET", "/api/v1/sessions/" + sid + "/tasks", {}, secret).Status, 410) << "before the sweep";
  ASSERT_TRUE(sweepSessions(api_));
  EXPECT_EQ((*db_->findSession(sid))->EndReason, "expired");
  EXPECT_EQ(call("GET", "/api/v1/sessions/" + sid + "/tasks", {}, secret).Status, 410);
  EXPECT_EQ(call("POST", "/api/v1/sessions/" + sid + "/tasks/long/result", R"({"status":"ok","output":"late"})", secret)
                .Status,
            200);
  EXPECT_EQ(call("POST", "/api/v1/sessions/" + sid + "/close", {}, secret).Status, 200);
  EXPECT_EQ((*db_->findSession(sid))->EndReason, "expired") << "close does not rewrite the end";
  EXPECT_EQ(call("POST", "/api/v1/sessions/" + sid + "/close", {}, secret).Status, 200);
  EXPECT_EQ(call("POST", "/api/v1/sessions/" + sid + "/close", {}, "wrong").Status, 401);
}

TEST_F(AgentApiTest, PollTimesReachTheStoreOnlyWithTheSweep) {
  auto [sid, secret] = start();
  int64_t calls = metrics_.StoreCalls;
  ASSERT_TRUE(polledIds(sid, secret).empty());
  EXPECT_EQ(metrics_.StoreCalls - calls, 1) << "an idle poll is one call to the store";
  EXPECT_EQ((*db_->findSession(sid))->LastPollAt, 0) << "a poll writes nothing";
  ASSERT_TRUE(sweepSessions(api_));
  EXPECT_EQ((*db_->findSession(sid))->LastPollAt, kStart);
}

TEST_F(AgentApiTest, VersionAndDownloadsServeTheGreatestRelease) {
  EXPECT_EQ(call("GET", "/download/version").Body, R"({"available":false})");
  for (const char* v : {"1.0.10", "1.0.9"}) {
    releaseRecord r{v, "ab", 3, "b", true, "s", "orvik-assistant.exe", "admin", now_, std::string(kReleasePublished)};
    ASSERT_TRUE(db_->addRelease(
        r, {{"orvik-assistant.exe", std::string("MZ") + v}, {"orvik-assistant.exe.sig", std::string(64, 's')}}));
  }
  auto version = call("GET", "/download/version");
  json j = json::parse(version.Body);
  EXPECT_EQ(j["version"], "1.0.10") << "compared as versions, not as text";
  EXPECT_EQ(j["download_url"], "/download/1.0.10/orvik-assistant.exe");
  EXPECT_EQ(j["signature_url"], "/download/1.0.10/orvik-assistant.exe.sig");
  EXPECT_EQ(call("GET", "/download/1.0.10/orvik-assistant.exe").Body, "MZ1.0.10");
  EXPECT_EQ(call("GET", "/download/1.0.9/orvik-assistant.exe.sig").Body.size(), 64u);
  EXPECT_EQ(call("GET", "/download/1.0.9/other").Status, 404);
  EXPECT_EQ(call("GET", "/download/../etc/passwd").Status, 404);

  // Withdrawn, the current release is no longer offered, and no older one
  // takes its place; the older one's files stay for agents that read its
  // version.json before.
  ASSERT_EQ(*db_->setReleaseState("1.0.10", std::string(kReleaseWithdrawn)), changeOutcome::done);
  EXPECT_EQ(call("GET", "/download/version").Body, R"({"available":false})");
  EXPECT_EQ(call("GET", "/download/1.0.10/orvik-assistant.exe").Status, 404);
  EXPECT_EQ(call("GET", "/download/1.0.9/orvik-assistant.exe").Status, 200);
}

// The cap on waiting sessions asks the store at most once a second; while
// one start waits for that answer, the others go on with the last one.
TEST(WaitingCountTest, OneStartAsksTheStoreWhileTheOthersGoOn) {
  waitingCount waiting;
  auto never = [&]() -> result<int64_t> {
    ADD_FAILURE() << "asked the store";
    return 0;
  };
  ASSERT_EQ(waiting.get(0, [] { return result<int64_t>(5); }).value(), 5);
  waiting.added();
  EXPECT_EQ(waiting.get(999, never).value(), 6);

  std::promise<void> asked, answer;
  auto slow = std::async(std::launch::async, [&] {
    return waiting.get(1000, [&]() -> result<int64_t> {
      asked.set_value();
      answer.get_future().wait();
      return 40;
    });
  });
  asked.get_future().wait();
  auto other = std::async(std::launch::async, [&] { return waiting.get(1001, never); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waited for the other's count";
  EXPECT_EQ(other.get().value(), 6);
  answer.set_value();
  EXPECT_EQ(slow.get().value(), 40);
  EXPECT_EQ(waiting.get(1500, never).value(), 40);

  // A failed count is the caller's error; the next call asks again.
  EXPECT_FALSE(waiting.get(2000, []() -> result<int64_t> { return fail("store down"); }));
  EXPECT_EQ(waiting.get(2001, [] { return result<int64_t>(7); }).value(), 7);
}

TEST(AgentBodyLimit, ByCall) {
  EXPECT_EQ(agentBodyLimit("POST", "/api/v1/sessions/start"), kStartBodyLimit);
  EXPECT_EQ(agentBodyLimit("POST", "/api/v1/sessions/1/tasks/2/result"), kResultBodyLimit);
  EXPECT_EQ(agentBodyLimit("POST", "/api/v1/sessions/1/close"), 0u);
  EXPECT_EQ(agentBodyLimit("GET", "/api/v1/sessions/1/tasks"), 0u);
}

}  // namespace
}  // namespace orvik::relay
