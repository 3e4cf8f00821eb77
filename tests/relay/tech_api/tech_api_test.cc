// The technicians' API as plain functions over an in-memory store.
#include "relay/tech_api/tech_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "relay/store/sqlite_store.h"
#include "relay/tech_api/accounts.h"
#include "relay/tech_api/totp.h"

namespace orvik::relay {
namespace {

using nlohmann::json;

// Times in these tests are milliseconds, so one minute is 60000.
constexpr int64_t kMinute = 60 * 1000;
constexpr std::string_view kPassword = "correct horse battery";

// A signed-in browser: its cookie and CSRF token.
struct browser {
  // Only the leading name=value part of Set-Cookie, without its attributes, as a browser would
  // send it back.
  std::string Cookie;
  std::string Csrf;
};

// Each test gets a fresh in-memory store with five accounts, one or two per role, and one
// unclaimed session. Requests go straight into handleTechRequest, and time moves only when a test
// changes now_. Tests that queue tasks must claim the session first.
class TechApiTest : public ::testing::Test {
 protected:
  // Both lambdas read now_ when called, so adding to now_ moves the clock for the audit log and
  // the API alike. Members are built in declaration order, whatever the order here, so db_ and
  // audit_ must stay declared above api_.
  TechApiTest()
      : db_(std::move(*openSqliteStore(":memory:"))),
        audit_(
            *db_, [this] { return now_; }, nullptr),
        api_{*db_, audit_, metrics_, perAccount_, perAddress_, [this] { return now_; }, {}} {
    // Argon2 is slow by design. The static keeps one hash for the whole test run, shared by all
    // five accounts, instead of computing five for each test.
    static const std::string hash = *hashPassword(kPassword);
    for (auto [login, r] : std::vector<std::pair<std::string, std::string>>{
             {"vera", "viewer"}, {"tin", "technician"}, {"tea", "technician"}, {"apo", "approver"}, {"ada", "admin"}}) {
      auto t = db_->addTechnician({0, login, hash, r, false, now_, 0});
      EXPECT_TRUE(t);
      ids_[login] = t->Id;
    }
    // The session lives for 120 minutes. The longest test moves the clock by 29 + 29 + 31 = 89
    // minutes, so a 401 there comes from the sign-in and not from this session's end.
    sessionRecord s;
    s.Id = "482-917-305";
    s.SecretHash = "h";
    s.Hostname = "PC-1";
    s.Username = "ana";
    s.Symptom = "printer <b>jams</b>";
    s.SourceIp = "192.0.2.7";
    s.StartedAt = now_;
    s.ExpiresAt = now_ + 120 * kMinute;
    s.PollIntervalSeconds = 5;
    EXPECT_TRUE(db_->addSession(s));
  }

  // Builds a request as the console would send it. A null body sends no body and no content type,
  // while json::object() sends "{}" with the JSON type. withCsrf matters only when a browser is
  // given.
  httpResponse call(const std::string& method, const std::string& path, const json& body = nullptr,
                    const browser* b = nullptr, bool withCsrf = true, std::string ip = "127.0.0.1") {
    httpRequest r;
    r.Method = method;
    // The part after '?' goes into Query: "sessions?state=waiting" becomes the path "sessions" and
    // the query "state=waiting". Without a '?', q is npos and substr keeps the whole path.
    size_t q = path.find('?');
    r.Path = std::string(kTechPrefix) + path.substr(0, q);
    if (q != std::string::npos) r.Query = path.substr(q + 1);
    r.RemoteIp = std::move(ip);
    if (!body.is_null()) {
      r.Body = body.dump();
      r.Headers.emplace_back("content-type", "application/json");
    }
    if (b != nullptr) {
      // An unrelated cookie comes first, so each signed-in call also checks that the session
      // cookie is found among others.
      r.Headers.emplace_back("cookie", "theme=dark; " + b->Cookie);
      if (withCsrf) r.Headers.emplace_back("x-csrf-token", b->Csrf);
    }
    return handleTechRequest(api_, r);
  }

  // Gives the first header with exactly this spelling, or an empty string if there is none. The
  // one-time code test uses the empty string to show that no cookie was set.
  static std::string header(const httpResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.Headers) {
      if (k == name) return v;
    }
    return {};
  }

  // Runs the real sign-in and not a shortcut into the store, so each use also writes a sign_in row
  // to the audit log. Tests that compare the whole log must count these rows.
  browser signIn(const std::string& login) {
    auto r = call("POST", "sign-in", {{"login", login}, {"password", kPassword}});
    EXPECT_EQ(r.Status, 200) << r.Body;
    std::string cookie = header(r, "Set-Cookie");
    return {cookie.substr(0, cookie.find(';')), json::parse(r.Body)["csrf_token"]};
  }

  // Posts to the fixture's one session. The body is parsed for refusals too, so callers can read
  // the error and field of a 400.
  json queue(const browser& b, const json& task, int want = 200) {
    auto r = call("POST", "sessions/482-917-305/tasks", task, &b);
    EXPECT_EQ(r.Status, want) << r.Body;
    return json::parse(r.Body);
  }

  // The fake clock. It is declared first so that it already has its value when audit_ and api_
  // receive the lambdas that read it.
  int64_t now_ = 1767225600000;
  std::unique_ptr<store> db_;
  auditLog audit_;
  relayMetrics metrics_;
  // Five failures within 15 minutes hold an account, and twenty hold an address. The sign-in limit
  // test counts on exactly these numbers.
  rateLimiter perAccount_{5, 15 * kMinute};
  rateLimiter perAddress_{20, 15 * kMinute};
  techApi api_;
  std::map<std::string, int64_t> ids_;
};

TEST_F(TechApiTest, SignInSetsAStrictCookieAndSignOutEndsIt) {
  auto r = call("POST", "sign-in", {{"login", "tin"}, {"password", kPassword}});
  ASSERT_EQ(r.Status, 200);
  std::string cookie = header(r, "Set-Cookie");
  // HttpOnly hides the cookie from scripts, Secure keeps it to HTTPS, and SameSite=Strict keeps it
  // off requests that come from other sites.
  for (const char* flag : {"; HttpOnly", "; Secure", "; SameSite=Strict", "; Path=/"}) {
    EXPECT_NE(cookie.find(flag), std::string::npos) << flag << " in " << cookie;
  }
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  browser b{cookie.substr(0, cookie.find(';')), json::parse(r.Body)["csrf_token"]};
  auto me = call("GET", "me", nullptr, &b);
  ASSERT_EQ(me.Status, 200);
  EXPECT_EQ(json::parse(me.Body)["role"], "technician");
  EXPECT_EQ(json::parse(me.Body)["csrf_token"], b.Csrf) << "the console gets it again after a reload";

  // The refused sign-out must leave the session alive; otherwise the next call, with the token,
  // could not answer 200.
  EXPECT_EQ(call("POST", "sign-out", json::object(), &b, false).Status, 403) << "a change needs the CSRF header";
  EXPECT_EQ(call("POST", "sign-out", json::object(), &b).Status, 200);
  // The browser still sends its old cookie, so the 401 shows that the session ended on the relay
  // and not merely in the browser.
  EXPECT_EQ(call("GET", "me", nullptr, &b).Status, 401);
  EXPECT_EQ(call("GET", "sessions").Status, 401);
}

TEST_F(TechApiTest, SignInFailuresAreLimitedPerAccountAndPerAddress) {
  // These five use up tin's account limit and also count as the first five of the twenty allowed
  // to 10.0.0.1.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(call("POST", "sign-in", {{"login", "tin"}, {"password", "wrong"}}, nullptr, true, "10.0.0.1").Status,
              401);
  }
  EXPECT_EQ(call("POST", "sign-in", {{"login", "tin"}, {"password", kPassword}}).Status, 429)
      << "the account is held, also for the right password from elsewhere";
  // Sent from the default address, which has no run of failures, so another account is not
  // affected by tin's hold.
  EXPECT_EQ(call("POST", "sign-in", {{"login", "tea"}, {"password", kPassword}}).Status, 200);
  // Each login is new, so no account limit is reached and only the address count grows: 5 + 15 =
  // 20.
  for (int i = 0; i < 15; ++i) {
    (void)call("POST", "sign-in", {{"login", "x" + std::to_string(i)}, {"password", "w"}}, nullptr, true, "10.0.0.1");
  }
  EXPECT_EQ(call("POST", "sign-in", {{"login", "apo"}, {"password", kPassword}}, nullptr, true, "10.0.0.1").Status, 429)
      << "twenty failures from one address hold it";
  // Sixteen minutes is just past the 15-minute window, so tin's hold is over.
  now_ += 16 * kMinute;
  EXPECT_EQ(call("POST", "sign-in", {{"login", "tin"}, {"password", kPassword}}).Status, 200);

  // A disabled account gets the same 401 as a wrong password, even with the right one.
  ASSERT_EQ(*db_->setDisabled("apo", true), changeOutcome::done);
  EXPECT_EQ(call("POST", "sign-in", {{"login", "apo"}, {"password", kPassword}}).Status, 401);
  auto rows = *db_->auditRows(0, 1000, "");
  int failures = 0;
  for (const auto& row : rows) {
    failures += row.Action == "sign_in_failure";
    EXPECT_EQ(row.DetailsJson.find("wrong"), std::string::npos) << "no password in the audit";
  }
  // Five wrong passwords, fifteen unknown logins and one disabled account make 21. The two
  // attempts answered with 429 add no failure row.
  EXPECT_EQ(failures, 21);
}

TEST_F(TechApiTest, IdleSessionsExpireAndDisabledAccountsAreSignedOut) {
  browser b = signIn("tin");
  // Two gaps of 29 minutes pass although they add up to 58, because the limit runs from the last
  // call. The gap of 31 minutes then ends the session, so the limit lies between 29 and 31.
  now_ += 29 * kMinute;
  EXPECT_EQ(call("GET", "sessions", nullptr, &b).Status, 200);
  now_ += 29 * kMinute;
  EXPECT_EQ(call("GET", "sessions", nullptr, &b).Status, 200) << "each call moves the idle limit";
  now_ += 31 * kMinute;
  EXPECT_EQ(call("GET", "sessions", nullptr, &b).Status, 401);

  browser c = signIn("tea");
  // Disabling comes after the sign-in, with the clock standing still, so the 401 shows that an
  // open session is refused on its next request without waiting for the idle limit.
  ASSERT_EQ(*db_->setDisabled("tea", true), changeOutcome::done);
  EXPECT_EQ(call("GET", "sessions", nullptr, &c).Status, 401);
}

TEST_F(TechApiTest, ChangesNeedJsonAndTheRightCsrfToken) {
  browser b = signIn("tin");
  browser other = signIn("tea");
  // Both halves are genuine, but the token belongs to tea's session. A valid token must therefore
  // match the session of the cookie it comes with.
  browser forged{b.Cookie, other.Csrf};
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &forged).Status, 403);
  // Built by hand because call() labels every body as JSON. Cookie and token are right here, so
  // the 415 can only come from the content type, one that a plain HTML form can send.
  httpRequest form;
  form.Method = "POST";
  form.Path = std::string(kTechPrefix) + "sessions/482-917-305/claim";
  form.Headers = {
      {"cookie", b.Cookie}, {"x-csrf-token", b.Csrf}, {"content-type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(handleTechRequest(api_, form).Status, 415);
  // Zero means unclaimed: neither refused request changed the session.
  EXPECT_EQ((*db_->findSession("482-917-305"))->ClaimedBy, 0);
}

TEST_F(TechApiTest, ClaimingByRoleAndTakeover) {
  browser vera = signIn("vera"), tin = signIn("tin"), tea = signIn("tea"), apo = signIn("apo");
  auto list = call("GET", "sessions?state=waiting", nullptr, &vera);
  ASSERT_EQ(list.Status, 200);
  json sessions = json::parse(list.Body)["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["symptom"], "printer <b>jams</b>") << "JSON as it came; the console escapes";
  EXPECT_EQ(sessions[0]["source_ip"], "192.0.2.7");

  // The order matters from here on: the viewer and the unknown id are refused while the session is
  // still free, then tin's claim sets up the conflict for tea.
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &vera).Status, 403);
  EXPECT_EQ(call("POST", "sessions/000-000-000/claim", json::object(), &tin).Status, 404);
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tin).Status, 200);
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tea).Status, 409);
  // Asking for a takeover turns tea's 409 into a 403, since a technician may not take a claimed
  // session. The approver may, and claimed_by then shows the new holder's login.
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", {{"takeover", true}}, &tea).Status, 403);
  EXPECT_EQ(call("POST", "sessions/482-917-305/claim", {{"takeover", true}}, &apo).Status, 200);
  EXPECT_EQ(json::parse(call("GET", "sessions/482-917-305", nullptr, &vera).Body)["claimed_by"], "apo");
  auto rows = *db_->auditRows(0, 100, "482-917-305");
  // Rows come oldest first, so the last one for this session is the takeover, recorded under its
  // own action and not as a second claim.
  EXPECT_EQ(rows.back().Action, "takeover");
  EXPECT_EQ(json::parse(call("GET", "sessions?state=claimed", nullptr, &vera).Body)["sessions"].size(), 1u);
}

TEST_F(TechApiTest, QueueingChecksTheClaimTheTypeAndTheAgentsValidators) {
  browser tin = signIn("tin"), tea = signIn("tea"), ada = signIn("ada");
  json diag = {{"type", "diagnostic.network_path"}, {"parameters", {{"target", "srv01"}, {"ports", {80}}}}};
  queue(tin, diag, 403);  // not claimed yet
  ASSERT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tin).Status, 200);
  // tea has the same role as tin, so this refusal rests on the claim alone. The admin further down
  // queues without holding it.
  queue(tea, diag, 403);
  json queued = queue(tin, diag);
  EXPECT_EQ(queued["state"], "queued");
  EXPECT_EQ(queued["confirmation"], "");
  EXPECT_EQ(queued["label"], "Testiram mrežnu putanju do servera");
  EXPECT_EQ(queue(ada, {{"type", "diagnostic.basic_info"}})["state"], "queued") << "an admin may";

  // Message is only a part of the expected error text, so a row can name just the field that must
  // be mentioned.
  struct row {
    const char* Name;
    json Task;
    std::string Message;
  };
  // Each value breaks one rule: port 0 is out of range, a delay of 5 is below 10, and {1} becomes
  // a JSON array where an object is required.
  for (const row& r : std::vector<row>{
           {"unknown type", {{"type", "diagnostic.nope"}}, "unknown task type \"diagnostic.nope\""},
           {"bad target", {{"type", "diagnostic.network_path"}, {"parameters", {{"target", "a;b"}}}}, "target"},
           {"port range",
            {{"type", "diagnostic.network_path"}, {"parameters", {{"target", "a"}, {"ports", {0}}}}},
            "port"},
           {"delay range",
            {{"type", "repair.reboot"}, {"parameters", {{"delay_seconds", 5}}}},
            "delay_seconds must be between 10 and 600"},
           {"parameters not object", {{"type", "repair.reboot"}, {"parameters", {1}}}, "parameters must be an object"},
           {"timeout", {{"type", "diagnostic.basic_info"}, {"timeout_seconds", -1}}, "timeout_seconds"},
       }) {
    json refused = queue(tin, r.Task, 400);
    EXPECT_NE(refused["error"].get<std::string>().find(r.Message), std::string::npos)
        << r.Name << ": " << refused["error"];
  }
  // Only the two accepted diagnostics are there, so none of the refused tasks was stored.
  EXPECT_EQ(json::parse(call("GET", "sessions/482-917-305", nullptr, &tin).Body)["tasks"].size(), 2u);
}

TEST_F(TechApiTest, RepairsWaitForTheConfirmationTheirPolicyAsks) {
  browser tin = signIn("tin"), tea = signIn("tea"), apo = signIn("apo"), ada = signIn("ada");
  ASSERT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tin).Status, 200);
  // Gives the status only. The task must come from an accepted queue() call, because a refusal has
  // no task_id to read.
  auto confirm = [&](const json& task, const browser& b) {
    return call("POST", "sessions/482-917-305/tasks/" + task["task_id"].get<std::string>() + "/confirm", json::object(),
                &b)
        .Status;
  };

  // No policy is set yet, so this shows the default for a repair: it waits for a confirmation by
  // the one who queued it.
  json flush = queue(tin, {{"type", "repair.flush_dns"}});
  EXPECT_EQ(flush["state"], "awaiting_confirmation");
  EXPECT_EQ(flush["confirmation"], "confirm");
  EXPECT_EQ(confirm(flush, tea), 403) << "confirm: only the one who queued it";
  EXPECT_EQ(confirm(flush, tin), 200);
  EXPECT_EQ(confirm(flush, tin), 409) << "once";

  // With dry_run left out the cleaner counts as a dry run and needs no confirmation. Only an
  // explicit false makes it wait.
  EXPECT_EQ(queue(tin, {{"type", "repair.clean_temp_files"}})["state"], "queued") << "a dry run only counts";
  EXPECT_EQ(queue(tin, {{"type", "repair.clean_temp_files"}, {"parameters", {{"dry_run", false}}}})["state"],
            "awaiting_confirmation");

  EXPECT_EQ(call("POST", "policies", {{"type", "repair.reboot"}, {"mode", "four_eyes"}}, &tin).Status, 403);
  // Applies to the reboots queued after this. Under four_eyes the roles turn round: tin, who
  // queued the task, may not confirm it, and an approver may.
  ASSERT_EQ(call("POST", "policies", {{"type", "repair.reboot"}, {"mode", "four_eyes"}}, &ada).Status, 200);
  json reboot = queue(tin, {{"type", "repair.reboot"}});
  EXPECT_EQ(reboot["confirmation"], "four_eyes");
  EXPECT_EQ(confirm(reboot, tin), 403) << "no self-approval";
  EXPECT_EQ(confirm(reboot, tea), 403) << "a technician is no approver";
  EXPECT_EQ(confirm(reboot, apo), 200);

  // A forbidden type is refused when it is queued, so no task is stored and it does not appear in
  // the list of states at the end.
  ASSERT_EQ(call("POST", "policies", {{"type", "action.show_message"}, {"mode", "forbidden"}}, &ada).Status, 200);
  queue(tin, {{"type", "action.show_message"}, {"parameters", {{"text", "hi"}}}}, 403);
  // The type is a diagnostic, and asking for a confirmation on it is refused as a bad request even
  // from an admin.
  EXPECT_EQ(call("POST", "policies", {{"type", "diagnostic.dns_test"}, {"mode", "confirm"}}, &ada).Status, 400);

  // A policy tightened after queueing holds the waiting task too.
  json adapter = queue(tin, {{"type", "repair.restart_adapter"}, {"parameters", {{"adapter_name", "Ethernet"}}}});
  // The adapter task was queued under the default policy. tin could have confirmed it a moment
  // ago, so the 403 shows that the policy is read again at confirmation.
  ASSERT_EQ(call("POST", "policies", {{"type", "repair.restart_adapter"}, {"mode", "forbidden"}}, &ada).Status, 200);
  EXPECT_EQ(confirm(adapter, tin), 403);

  // What waits for whom: tin's own under confirm (not the adapter restart,
  // now forbidden); apo sees no confirm task of tin's, but the four_eyes ones.
  json mine = json::parse(call("GET", "confirmations", nullptr, &tin).Body)["confirmations"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["type"], "repair.clean_temp_files");
  EXPECT_EQ(mine[0]["session_id"], "482-917-305");
  EXPECT_TRUE(json::parse(call("GET", "confirmations", nullptr, &apo).Body)["confirmations"].empty());
  // The first reboot is already confirmed, so apo's list was empty. A second one brings exactly
  // one entry, which is matched by its id.
  json held = queue(tin, {{"type", "repair.reboot"}});
  json forApo = json::parse(call("GET", "confirmations", nullptr, &apo).Body)["confirmations"];
  ASSERT_EQ(forApo.size(), 1u);
  EXPECT_EQ(forApo[0]["task_id"], held["task_id"]);
  EXPECT_EQ(confirm(held, apo), 200);

  std::vector<std::string> states;
  json tasks = json::parse(call("GET", "sessions/482-917-305", nullptr, &tin).Body)["tasks"];
  for (const auto& t : tasks) states.push_back(t["state"]);
  // In queueing order: flush_dns confirmed, the dry run, the real clean-up still waiting, the
  // first reboot confirmed, the adapter restart stuck under its forbidden policy, and the second
  // reboot confirmed.
  EXPECT_EQ(states, (std::vector<std::string>{"queued", "queued", "awaiting_confirmation", "queued",
                                              "awaiting_confirmation", "queued"}));
}

TEST_F(TechApiTest, CancellingAndReadingResults) {
  browser tin = signIn("tin"), vera = signIn("vera"), ada = signIn("ada");
  ASSERT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tin).Status, 200);
  json a = queue(tin, {{"type", "diagnostic.basic_info"}});
  json b = queue(tin, {{"type", "diagnostic.dns_test"}});
  std::string base = "sessions/482-917-305/tasks/";
  std::string aId = a["task_id"], bId = b["task_id"];
  EXPECT_EQ(call("POST", base + bId + "/cancel", json::object(), &vera).Status, 403);
  EXPECT_EQ(call("POST", base + bId + "/cancel", json::object(), &tin).Status, 200);
  // Plays the agent's fetch. The cancelled task b is not delivered, and taking a marks it as
  // handed out, which is why cancelling it afterwards gives 409. Cancelling b has to come before
  // this line.
  ASSERT_EQ(db_->takeDeliverableTasks("482-917-305", now_)->size(), 1u) << "only a";
  EXPECT_EQ(call("POST", base + aId + "/cancel", json::object(), &tin).Status, 409) << "handed out";
  // The task exists but has no result yet, and that is a 404, the same answer as for an unknown
  // task id later on.
  EXPECT_EQ(call("GET", base + aId + "/result", nullptr, &vera).Status, 404);

  const std::string secretReport = "hostname=PC-1 the report text";
  resultRecord r{"482-917-305", aId, "ok", secretReport, "", now_, 120, "d"};
  // Written straight into the store in place of an agent's report, so it leaves no audit row of
  // its own.
  ASSERT_EQ(*db_->recordResult(r), resultOutcome::stored);
  auto read = call("GET", base + aId + "/result", nullptr, &vera);
  ASSERT_EQ(read.Status, 200);
  EXPECT_EQ(json::parse(read.Body)["output"], secretReport);
  EXPECT_EQ(header(read, "Cache-Control"), "no-store");
  EXPECT_EQ(call("GET", base + "nope/result", nullptr, &vera).Status, 404);

  EXPECT_EQ(call("GET", "audit", nullptr, &vera).Status, 403) << "the whole log is the admin's";
  // Naming a session opens that part of the log to a viewer. It must record that the report was
  // read without holding the report's text.
  auto audit = call("GET", "audit?session=482-917-305", nullptr, &vera);
  ASSERT_EQ(audit.Status, 200);
  EXPECT_EQ(audit.Body.find(secretReport), std::string::npos);
  auto all = call("GET", "audit?after=0&limit=1000", nullptr, &ada);
  ASSERT_EQ(all.Status, 200);
  std::vector<std::string> actions;
  json rows = json::parse(all.Body)["rows"];
  for (const auto& row : rows) actions.push_back(row["action"]);
  // Three sign-ins, one claim, two queued tasks, one cancel and one successful read. The calls
  // refused with 403, 404 or 409 left no row, nor did the viewer's look at the audit.
  EXPECT_EQ(actions, (std::vector<std::string>{"sign_in", "sign_in", "sign_in", "claim", "queue", "queue", "cancel",
                                               "report_read"}));
  EXPECT_EQ(all.Body.find(secretReport), std::string::npos);
}

TEST_F(TechApiTest, OnlyAdminsListTheAccounts) {
  browser tin = signIn("tin"), ada = signIn("ada");
  EXPECT_EQ(call("GET", "users", nullptr, &tin).Status, 403);
  auto r = call("GET", "users", nullptr, &ada);
  ASSERT_EQ(r.Status, 200);
  json users = json::parse(r.Body)["users"];
  ASSERT_EQ(users.size(), 5u);
  // ada was added last but comes first, so the list does not follow the order in which the
  // accounts were created.
  EXPECT_EQ(users[0]["login"], "ada");
  EXPECT_EQ(r.Body.find("argon2"), std::string::npos) << "no password hash leaves the relay";
}

TEST_F(TechApiTest, TaskTypesDescribeTheFormTheConsoleBuilds) {
  browser vera = signIn("vera");
  auto r = call("GET", "task-types", nullptr, &vera);
  ASSERT_EQ(r.Status, 200);
  json types = json::parse(r.Body)["task_types"];
  ASSERT_EQ(types.size(), 36u);
  for (const auto& t : types) {
    // One type stands as the sample. Its limits of 10 and 600 are those named when a delay of 5 is
    // refused, so the form and the validator agree, and its policy is the default with none set.
    if (t["type"] != "repair.reboot") continue;
    EXPECT_EQ(t["kind"], "repair");
    EXPECT_EQ(t["policy"], "confirm");
    EXPECT_EQ(t["parameters"][0]["name"], "delay_seconds");
    EXPECT_EQ(t["parameters"][0]["min"], 10);
    EXPECT_EQ(t["parameters"][0]["max"], 600);
  }
}

// Calls the two policy functions directly, without store or sign-in. An empty string means that no
// confirmation is needed.
TEST(ConfirmationFor, DryRunsOfTheTempCleanerCountAsDiagnostics) {
  struct row {
    std::string Type;
    std::string Parameters;
    std::string Mode;
    std::string Want;
  };
  // A dry run outranks even four_eyes, and "{}" counts as one. With dry_run false the mode is
  // handed back unchanged.
  for (const row& r : std::vector<row>{
           {"repair.clean_temp_files", "{}", "confirm", ""},
           {"repair.clean_temp_files", R"({"dry_run":true})", "four_eyes", ""},
           {"repair.clean_temp_files", R"({"dry_run":false})", "four_eyes", "four_eyes"},
           {"repair.reboot", "{}", "confirm", "confirm"},
           {"diagnostic.dns_test", "{}", "", ""},
       }) {
    EXPECT_EQ(confirmationFor(r.Type, r.Parameters, r.Mode), r.Want) << r.Type << " " << r.Parameters;
  }
  // With no stored policy a repair falls back to confirm, and a stored one replaces that. A
  // diagnostic gets no mode even if one is stored for it.
  EXPECT_EQ(policyMode({}, "repair.reboot"), "confirm");
  EXPECT_EQ(policyMode({{"repair.reboot", "forbidden"}}, "repair.reboot"), "forbidden");
  EXPECT_EQ(policyMode({{"diagnostic.dns_test", "forbidden"}}, "diagnostic.dns_test"), "");
}

// The calls the console adds: the field of a refused parameter, the audit
// chain's check, withdrawing and uploading a release, one-time codes.

TEST_F(TechApiTest, ARefusedParameterNamesItsField) {
  browser tin = signIn("tin");
  ASSERT_EQ(call("POST", "sessions/482-917-305/claim", json::object(), &tin).Status, 200);
  // Field is the path the console uses to mark the input. A bad port is reported for the whole
  // list, parameters.ports, and not by its index; a missing target is named like an invalid one.
  const struct {
    json Task;
    const char* Field;
  } cases[] = {
      {{{"type", "repair.reboot"}, {"parameters", {{"delay_seconds", 5}}}}, "parameters.delay_seconds"},
      {{{"type", "diagnostic.network_path"}, {"parameters", {{"target", "10.0.0.1"}, {"ports", {0}}}}},
       "parameters.ports"},
      {{{"type", "diagnostic.network_path"}, {"parameters", json::object()}}, "parameters.target"},
  };
  for (const auto& c : cases) {
    json refused = queue(tin, c.Task, 400);
    EXPECT_EQ(refused["field"], c.Field) << c.Task.dump();
    EXPECT_TRUE(refused["error"].is_string());
  }
}

TEST_F(TechApiTest, AdminsCheckTheChainAndWithdrawReleases) {
  browser ada = signIn("ada");
  browser tin = signIn("tin");
  // The two sign-ins above have already written rows, so the check has a chain to walk and not an
  // empty log.
  auto verdict = call("GET", "audit/verify", nullptr, &ada);
  ASSERT_EQ(verdict.Status, 200);
  EXPECT_EQ(json::parse(verdict.Body)["intact"], true);
  EXPECT_EQ(call("GET", "audit/verify", nullptr, &tin).Status, 403);

  // Put straight into the store as published, so withdrawing can be tested without an upload or an
  // import.
  releaseRecord r{"1.0.1", std::string(64, 'a'),  10,   "",   true,
                  "",      "orvik-assistant.exe", "op", now_, std::string(kReleasePublished)};
  ASSERT_TRUE(db_->addRelease(r, {{"orvik-assistant.exe", "x"}}));
  // The refusals for role and for the missing token come first, while the release is still
  // published; the admin's complete request then succeeds.
  EXPECT_EQ(call("POST", "releases/1.0.1/withdraw", json::object(), &tin).Status, 403);
  EXPECT_EQ(call("POST", "releases/1.0.1/withdraw", json::object(), &ada, false).Status, 403);
  EXPECT_EQ(call("POST", "releases/9.9.9/withdraw", json::object(), &ada).Status, 404);
  ASSERT_EQ(call("POST", "releases/1.0.1/withdraw", json::object(), &ada).Status, 200);
  // A withdrawn release stays in the list with a new state and is not deleted.
  EXPECT_EQ(json::parse(call("GET", "releases", nullptr, &ada).Body)["releases"][0]["state"], "withdrawn");
}

TEST_F(TechApiTest, OneTimeCodesAtSignIn) {
  api_.Settings.TotpKey = std::string(64, '7');
  const std::string seed = "12345678901234567890";
  const std::string recovery = "ABCDE-FGHJK";
  // Enrols tin directly in the store: the seed is sealed with the key set above, and the recovery
  // code is kept only as a password hash.
  ASSERT_TRUE(db_->setTotp({ids_["tin"], *sealTotpSeed(seed, api_.Settings.TotpKey), 0, {*hashPassword(recovery)}}));
  // An empty code leaves the totp field out altogether, as a console would that does not yet know
  // a code is needed.
  auto signInWith = [&](const std::string& login, const std::string& code) {
    json body = {{"login", login}, {"password", kPassword}};
    if (!code.empty()) body["totp"] = code;
    return call("POST", "sign-in", body);
  };
  // The password was right, so the answer says that a code is missing, but no cookie is given
  // before the code is checked.
  auto missing = signInWith("tin", "");
  EXPECT_EQ(missing.Status, 401);
  EXPECT_EQ(json::parse(missing.Body)["totp_required"], true);
  EXPECT_EQ(header(missing, "Set-Cookie"), "");
  // The code depends on the number of whole time steps in now_. The clock stands still in this
  // test, so the code stays current and its second use can fail only for being used.
  const std::string code = totpCode(seed, now_ / kTotpStepMs);
  // Should the real code happen to be 000000, the other value is sent, so this one is wrong in any
  // case.
  EXPECT_EQ(signInWith("tin", code == "000000" ? "111111" : "000000").Status, 401) << "a wrong code";
  EXPECT_EQ(signInWith("tin", code).Status, 200);
  EXPECT_EQ(signInWith("tin", code).Status, 401) << "a used code is refused again";
  // A recovery code signs in once, in any letter case and without its dash.
  EXPECT_EQ(signInWith("tin", "abcdefghjk").Status, 200);
  // The same recovery code in its original spelling, so the used mark does not depend on how it is
  // typed. This is tin's fourth refusal, still under the limit of five; one more added before it
  // could turn the 401 into a 429.
  EXPECT_EQ(signInWith("tin", recovery).Status, 401);
  // Accounts without a code sign in as before, unless their role needs one.
  EXPECT_EQ(signInWith("tea", "").Status, 200);
  // Takes effect on the next call. tea has no code enrolled and is now stopped with the command
  // that sets one up, while apo's role is not listed and signs in as before.
  api_.Settings.TotpRequiredRoles = {"technician"};
  auto unenrolled = signInWith("tea", "");
  EXPECT_EQ(unenrolled.Status, 403);
  EXPECT_NE(unenrolled.Body.find("orvik-relay user totp tea"), std::string::npos);
  EXPECT_EQ(signInWith("apo", "").Status, 200);
}

TEST_F(TechApiTest, AReleaseUploadGoesToTheImportAsAFolder) {
  std::map<std::string, std::string> seen;
  std::string publisher;
  // Stands in for the real import. It copies names and contents during the call, because the
  // folder is gone once the request has been answered.
  api_.Settings.ImportRelease = [&](const std::string& dir, const std::string& by) -> result<releaseRecord> {
    seen.clear();
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(f.path(), std::ios::binary);
      seen[f.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    publisher = by;
    // Lets one case below reach the import and fail there, to show that its error also comes back
    // as a 400.
    if (!seen.count("version.json")) return fail("version.json: missing");
    return releaseRecord{"1.0.2", "ab", 2, "", true, "", "orvik-assistant.exe", by, now_, "published"};
  };
  browser ada = signIn("ada");
  auto imported =
      call("POST", "releases", {{"files", {{"orvik-assistant.exe", "TVo="}, {"version.json", "e30="}}}}, &ada);
  ASSERT_EQ(imported.Status, 200) << imported.Body;
  EXPECT_EQ(json::parse(imported.Body)["version"], "1.0.2");
  // The import finds the decoded bytes under the uploaded names, with nothing else in the folder.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"orvik-assistant.exe", "MZ"}, {"version.json", "{}"}}));
  // The prefix marks a release that came in through the console, followed by the login of the
  // admin who sent it.
  EXPECT_EQ(publisher, "console:ada");

  // The first four each break one rule for files: a path in the name, a leading dot, text that is
  // not base64, and a value that is not a string. An upload without files is refused as well.
  const struct {
    json Files;
    int Status;
  } refused[] = {
      {{{"../relay.json", "e30="}}, 400},
      {{{".hidden", "e30="}}, 400},
      {{{"version.json", "not base64!"}}, 400},
      {{{"version.json", 1}}, 400},
      {json::object(), 400},
      {{{"orvik-assistant.exe", "TVo="}}, 400},  // the import's own refusal
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call("POST", "releases", {{"files", r.Files}}, &ada).Status, r.Status) << r.Files.dump();
  }
  // Runs after one accepted and several refused uploads, so the temporary folder must be removed
  // on both paths. rfind from 0 gives 0 only for names that start with the prefix.
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    EXPECT_NE(f.path().filename().string().rfind("orvik-release-upload-", 0), 0u) << "left behind: " << f.path();
  }
  browser tin = signIn("tin");
  EXPECT_EQ(call("POST", "releases", {{"files", {{"version.json", "e30="}}}}, &tin).Status, 403);
  EXPECT_EQ(call("POST", "releases", {{"files", {{"version.json", "e30="}}}}, &ada, false).Status, 403);
}

}  // namespace
}  // namespace orvik::relay
