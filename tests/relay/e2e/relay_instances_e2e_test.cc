// Two relays on one PostgreSQL, as behind a load balancer without sticky
// sessions: every call may reach either one, and one may crash.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <barrier>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "relay/e2e/relay_harness.h"
#include "relay/testing/local_postgres.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test two running relays on one new database. Members are destroyed in reverse order,
// so b_ stops before a_, whose config it was built from.
class RelayInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVIK_NEED_POSTGRES(pg);
    // The store is set here and not left to the environment, so that it is PostgreSQL whatever
    // store the run uses. a_ has to exist first: b_ copies its config, store and session time
    // included.
    a_ = std::make_unique<relayServer>(json{{"store", pg->freshDatabase()}, {"session_minutes", 5}});
    b_ = std::make_unique<relayServer>(*a_, json::object());
  }

  // Starts a session through relay; its id and secret.
  static std::pair<std::string, std::string> start(const relayServer& relay, const std::string& host = "PC-7") {
    auto [status, body] = relayCall(relay.url(), "POST", "/api/v1/sessions/start", json{{"hostname", host}}.dump());
    // A refused start gives two empty strings, which a test can see by the empty ID.
    if (status != 200) return {};
    json j = json::parse(body);
    return {j["session_id"], j["agent_secret"]};
  }

  // A poll changes state: the tasks it returns count as handed out. A refusal comes back as one
  // pseudo ID such as "status 410", so a comparison with real IDs fails and shows the status.
  static std::vector<std::string> polled(const relayServer& relay, const std::string& sid, const std::string& secret) {
    auto [status, body] = relayCall(relay.url(), "GET", "/api/v1/sessions/" + sid + "/tasks", "", secret);
    std::vector<std::string> ids;
    if (status != 200) return {"status " + std::to_string(status)};
    // The reply needs a name: looping over a member of a temporary would leave the loop with a
    // destroyed object.
    json reply = json::parse(body);
    for (const auto& t : reply["tasks"]) ids.push_back(t["task_id"]);
    return ids;
  }

  std::unique_ptr<relayServer> a_;
  std::unique_ptr<relayServer> b_;
};

TEST_F(RelayInstances, EveryCallOfASessionMayReachEitherRelay) {
  technician onA(a_->url(), "ada", kAdminPassword);
  ASSERT_TRUE(onA.signedIn());
  technician onB = onA.on(b_->url());  // the cookie of one relay works on the other

  auto [sid, secret] = start(*a_);
  ASSERT_FALSE(sid.empty());
  auto [listed, waiting] = onB.get("sessions?state=waiting");
  ASSERT_EQ(listed, 200);
  ASSERT_EQ(waiting["sessions"].size(), 1u);
  ASSERT_EQ(onB.post("sessions/" + sid + "/claim", json::object()).first, 200);
  // From here the calls switch relays on purpose: started on A, claimed on B, one task queued
  // through each. A relay that kept session state to itself would fail at the next step.
  auto [q1, diagnostic] = onA.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.basic_info"}});
  ASSERT_EQ(q1, 200) << diagnostic;
  auto [q2, repair] = onB.post("sessions/" + sid + "/tasks", {{"type", "repair.flush_dns"}});
  ASSERT_EQ(q2, 200) << repair;
  EXPECT_EQ(repair["state"], "awaiting_confirmation");
  std::string d = diagnostic["task_id"], r = repair["task_id"];

  std::string base = "/api/v1/sessions/" + sid;
  // The repair is queued too but still awaits confirmation, so the poll must return the diagnostic
  // alone.
  EXPECT_EQ(polled(*b_, sid, secret), std::vector<std::string>{d}) << "queued on A, polled on B";
  std::string body = R"({"status":"ok","output":"report of the diagnostic"})";
  EXPECT_EQ(relayCall(a_->url(), "POST", base + "/tasks/" + d + "/result", body, secret).first, 200);
  // The body is compared as well as the status, since a first result and a repeat both get 200 and
  // the text tells them apart.
  EXPECT_EQ(relayCall(b_->url(), "POST", base + "/tasks/" + d + "/result", body, secret),
            (std::pair<int, std::string>(200, "ok (repeat)\n")))
      << "the repeat on the other relay is known as one";

  ASSERT_EQ(onB.post("sessions/" + sid + "/tasks/" + r + "/confirm", json::object()).first, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the agent's next poll is a second later at least
  EXPECT_EQ(polled(*a_, sid, secret), std::vector<std::string>{r}) << "confirmed on B, polled on A";
  EXPECT_EQ(
      relayCall(b_->url(), "POST", base + "/tasks/" + r + "/result", R"({"status":"ok","output":"flushed"})", secret)
          .first,
      200);
  auto [read, report] = onA.get("sessions/" + sid + "/tasks/" + d + "/result");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(report["output"], "report of the diagnostic");
  // Two uploads, one through each relay: the first is stored and the second is counted, so the
  // count is 1.
  EXPECT_EQ(report["repeats"], 1);
  EXPECT_EQ(relayCall(a_->url(), "POST", base + "/extend", "", secret).first, 200) << "in use: read on A";

  EXPECT_EQ(relayCall(b_->url(), "POST", base + "/close", "", secret).first, 200);
  EXPECT_EQ(relayCall(a_->url(), "GET", base + "/tasks", "", secret).first, 410) << "closed on B, refused on A";
  // The session is already closed through B, yet closing it again on A is answered with 200,
  // unlike the poll above.
  EXPECT_EQ(relayCall(a_->url(), "POST", base + "/close", "", secret).first, 200);
  json session = onA.get("sessions/" + sid).second;
  EXPECT_EQ(session["state"], "ended");
  EXPECT_EQ(session["tasks"][0]["state"], "done");
  EXPECT_EQ(session["tasks"][1]["state"], "done");

  // The command runs with B's config, but the store is shared, so it checks the rows that either
  // relay wrote.
  auto verify = b_->command({"audit", "verify"});
  EXPECT_EQ(verify.ExitCode, 0) << "one chain written by both: " << verify.Stdout << verify.Stderr;
}

TEST_F(RelayInstances, TheRealAgentOnOneRelayIsServedByATechnicianOnTheOther) {
  // B has had no init of its own; the admin is known to it through the shared database.
  technician onB(b_->url(), "ada", kAdminPassword);
  ASSERT_TRUE(onB.signedIn());
  agentProcess agent({{"-server", a_->url(), "-yes", "-symptom", "no network", "-no-update"}});
  ASSERT_TRUE(agent.waitForStdout("Vrijedi do: ", scaled(30s))) << agent.stdoutSoFar();
  std::smatch m;
  std::string out = agent.stdoutSoFar();
  // The closing newline in the pattern makes sure that the full ID has been printed.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Session ID: ([0-9]{3}-[0-9]{3}-[0-9]{3})\n")));
  std::string sid = m[1];

  ASSERT_EQ(onB.post("sessions/" + sid + "/claim", json::object()).first, 200);
  auto [queued, task] = onB.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.basic_info"}});
  ASSERT_EQ(queued, 200) << task;
  json session;
  // Up to 300 reads 100 ms apart, about 30 seconds. If the task is still not done the loop just
  // ends, and the assert below prints the last session.
  for (int i = 0; i < 300; ++i) {
    session = onB.get("sessions/" + sid).second;
    if (session["tasks"][0]["state"] == "done") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(session["tasks"][0]["state"], "done") << session.dump();
  auto [read, report] = onB.get("sessions/" + sid + "/tasks/" + task["task_id"].get<std::string>() + "/result");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(report["status"], "ok");
  EXPECT_FALSE(report["output"].get<std::string>().empty());

  // The agent sends its close to A, and the end reason is then read through B.
  agent.signal(SIGINT);
  auto end = agent.wait();
  EXPECT_EQ(end.ExitCode, 0);
  EXPECT_THAT(end.Stdout, Not(HasSubstr("Close greška")));
  EXPECT_EQ(onB.get("sessions/" + sid).second["end_reason"], "closed");
}

// Runs two waves of sixteen threads, first polls and then results, and checks the counts once each
// wave has been joined. The second wave needs the first, as it sends results for tasks that have
// been handed out.
TEST_F(RelayInstances, RacingPollsAndResultsThroughBothRelaysNeverDoubleUp) {
  technician onA(a_->url(), "ada", kAdminPassword);
  ASSERT_TRUE(onA.signedIn());
  auto [sid, secret] = start(*b_);
  ASSERT_EQ(onA.post("sessions/" + sid + "/claim", json::object()).first, 200);
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto [status, task] = onA.post("sessions/" + sid + "/tasks", {{"type", "diagnostic.basic_info"}});
    ASSERT_EQ(status, 200);
    ids.push_back(task["task_id"]);
  }

  // Sixteen polls at once, half through each relay: every task reaches
  // exactly one of them.
  constexpr int kPolls = 16;
  // Guards received and failures, which the polling threads fill together.
  std::mutex m;
  std::map<std::string, int> received;
  std::vector<std::string> failures;
  {
    // Holds the threads until all sixteen have arrived, so that the requests overlap instead of
    // running one after another. The join at the end of this block comes before the barrier is
    // destroyed.
    std::barrier go(kPolls);
    std::vector<std::thread> polls;
    for (int i = 0; i < kPolls; ++i) {
      polls.emplace_back([&, i] {
        // Even numbers go to A and odd ones to B, eight threads each.
        const relayServer& relay = i % 2 == 0 ? *a_ : *b_;
        go.arrive_and_wait();
        // The poll runs before the lock is taken; under the lock the requests would queue up and
        // no longer race.
        auto got = polled(relay, sid, secret);
        std::lock_guard lock(m);
        for (const auto& id : got) {
          // Pseudo IDs from a refused poll are kept apart, or they would be counted as received
          // tasks.
          if (id.rfind("status ", 0) == 0) {
            failures.push_back(id);
          } else {
            received[id] += 1;
          }
        }
      });
    }
    for (auto& t : polls) t.join();
  }
  EXPECT_THAT(failures, ::testing::IsEmpty());
  // The size shows that no task was lost, and the counts below that none was handed out twice.
  // Both are needed: ten deliveries in all could also be nine tasks with one sent twice.
  ASSERT_EQ(received.size(), ids.size());
  for (const auto& [id, n] : received) EXPECT_EQ(n, 1) << id << " went to " << n << " polls";

  // The same result sixteen times at once through both: each kept once.
  std::atomic<int> ok{0};
  {
    std::barrier go(kPolls);
    std::vector<std::thread> submits;
    for (int i = 0; i < kPolls; ++i) {
      submits.emplace_back([&, i] {
        const relayServer& relay = i % 2 == 0 ? *a_ : *b_;
        go.arrive_and_wait();
        // Each thread sends a result for all ten tasks, so 16 times 10 makes 160 uploads.
        for (const auto& id : ids) {
          auto r = relayCall(relay.url(), "POST", "/api/v1/sessions/" + sid + "/tasks/" + id + "/result",
                             R"({"status":"ok","output":"once"})", secret);
          if (r.first == 200) ++ok;
        }
      });
    }
    for (auto& t : submits) t.join();
  }
  // Repeats get 200 as well, so the full 160 is expected; a smaller number means that a relay
  // refused a duplicate or failed under the race.
  EXPECT_EQ(ok, kPolls * static_cast<int>(ids.size())) << "every submit answered 200";
  json session = onA.get("sessions/" + sid).second;
  for (const auto& t : session["tasks"]) {
    EXPECT_EQ(t["state"], "done");
    EXPECT_EQ(t["delivery_count"], 1);
    // Sixteen uploads of a task, less the one that was stored, leave 15 repeats. A lost update
    // between the relays would show as a smaller number.
    EXPECT_EQ(t["result"]["repeats"], kPolls - 1);
  }
  auto metrics = [](const relayServer& relay) {
    std::string text = relayCall(relay.url(), "GET", "/metrics").second;
    std::smatch m;
    // The leading newline ties the match to a line that begins with the name, so comment lines
    // that mention the metric do not match. If it is missing, the result is -1.
    std::regex_search(text, m, std::regex("\norvik_relay_results_total ([0-9]+)"));
    return m.empty() ? -1 : std::stoi(m[1]);
  };
  // Each relay counts the results it stored itself, so the split between them depends on the race
  // but the sum must be 10. Counted repeats would push it towards 160.
  EXPECT_EQ(metrics(*a_) + metrics(*b_), static_cast<int>(ids.size())) << "stored once in all";
}

// Simulated agents polling over keep-alive through a balancer that moves an
// agent to the other relay when its connection fails; one relay is killed
// with SIGKILL in the middle.
TEST_F(RelayInstances, AKilledRelayLosesNothingItAnsweredAndTheOtherServesEverySession) {
  // Signed in on B, since A is killed halfway and the technician's calls have to go on.
  technician onB(b_->url(), "ada", kAdminPassword);
  ASSERT_TRUE(onB.signedIn());
  constexpr int kAgents = 24;
  const std::vector<std::string> urls = {a_->url(), b_->url()};

  struct agentState {
    std::string Sid, Secret;
    std::set<std::string> Answered;  // results the relay took with 200
    std::map<std::string, int> Received;
    std::vector<std::string> AfterAnswer;  // a task handed out again after its result was taken
  };
  // Created at full size before the threads start, so the reference each thread holds to its own
  // element stays valid. The threads share no element and need no lock.
  std::vector<agentState> agents(kAgents);
  std::atomic<bool> stop{false};
  std::atomic<int> results{0};

  // One agent's calls: keep-alive connections, the current relay first.
  auto call = [&](int& current, std::unique_ptr<httplib::Client>(&clients)[2], const std::string& method,
                  const std::string& path, const std::string& body, const std::string& secret) {
    // Up to 20 tries, given up early once the test stops; an empty result means the call got no
    // 200.
    for (int attempt = 0; attempt < 20 && !stop; ++attempt) {
      // current belongs to the agent and is passed by reference, so after a move its later calls
      // stay on the other relay as well.
      auto& client = clients[current];
      httplib::Headers headers;
      if (!secret.empty()) headers.emplace("X-Agent-Secret", secret);
      auto r = method == "GET" ? client->Get(path.c_str(), headers)
                               : client->Post(path.c_str(), headers, body, "application/json");
      // Anything but 200 is tried again: an answer with another status on the same relay after 200
      // ms, a broken connection on the other relay after a second.
      if (r && r->status == 200) return std::optional<std::string>(r->body);
      if (!r) current = 1 - current;  // the balancer's move to the other relay
      std::this_thread::sleep_for(std::chrono::milliseconds(r ? 200 : 1000));
    }
    return std::optional<std::string>();
  };

  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int i = 0; i < kAgents; ++i) {
    threads.emplace_back([&, i] {
      agentState& me = agents[i];
      int current = i % 2;
      // Each agent has its own pair of connections, one to each relay. The read timeout of 5
      // seconds keeps a silent relay from holding the agent for long.
      std::unique_ptr<httplib::Client> clients[2];
      for (int k = 0; k < 2; ++k) {
        clients[k] = std::make_unique<httplib::Client>(urls[k]);
        clients[k]->set_keep_alive(true);
        clients[k]->set_read_timeout(5, 0);
      }
      auto begun = call(current, clients, "POST", "/api/v1/sessions/start", R"({"hostname":"PC"})", "");
      // An agent that could not start ends here without being counted, so the assert on started
      // fails.
      if (!begun) return;
      json j = json::parse(*begun);
      me.Sid = j["session_id"];
      me.Secret = j["agent_secret"];
      // Raised after Sid and Secret are written. The main thread reads Sid once it has seen the
      // full count, so this atomic step is what makes that read valid.
      ++started;
      std::string base = "/api/v1/sessions/" + me.Sid;
      while (!stop) {
        auto reply = call(current, clients, "GET", base + "/tasks", "", me.Secret);
        if (reply) {
          json tasks = json::parse(*reply)["tasks"];
          for (const auto& t : tasks) {
            std::string id = t["task_id"];
            me.Received[id] += 1;
            // Checked before the upload below, so it catches a task that comes back after its
            // result got 200. A second delivery before that is allowed: the kill may cut off the
            // relay's answer.
            if (me.Answered.count(id) > 0) me.AfterAnswer.push_back(id);
            // The output names the task, so the later read shows that each result was kept under
            // its own ID. If the killed relay stored a result but could not answer, the same body
            // goes to the other relay.
            if (call(current, clients, "POST", base + "/tasks/" + id + "/result",
                     R"({"status":"ok","output":"report )" + id + "\"}", me.Secret)) {
              me.Answered.insert(id);
              ++results;
            }
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
  }
  // Waits up to 30 seconds, 300 times 100 ms, for all agents to have a session, as the claims
  // below need every ID.
  for (int i = 0; i < 300 && started < kAgents; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(started, kAgents);

  // Two tasks a session; the relay is killed once a part of the results are in.
  std::map<std::string, std::vector<std::string>> queued;
  // The agents are already polling while this runs, so the first results may arrive before the
  // last task is queued.
  for (const auto& a : agents) {
    ASSERT_EQ(onB.post("sessions/" + a.Sid + "/claim", json::object()).first, 200);
    for (int k = 0; k < 2; ++k) {
      auto [status, task] = onB.post("sessions/" + a.Sid + "/tasks", {{"type", "diagnostic.basic_info"}});
      ASSERT_EQ(status, 200);
      queued[a.Sid].push_back(task["task_id"]);
    }
  }
  // Waits for 12 of the 48 results, for at most about 6 seconds; the kill follows in either case.
  for (int i = 0; i < 300 && results < kAgents / 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Read before the kill, since kill() waits for the process to end and results can keep arriving
  // through B meanwhile.
  int atKill = results;
  a_->kill();
  EXPECT_LT(atKill, 2 * kAgents) << "killed in the middle of the load";

  // Every task of every session is done, on the relay that is left.
  bool allDone = false;
  // Up to 600 rounds of 50 ms, some 30 seconds, for all 48 results. This has to cover agents that
  // first run into the dead relay and wait a second before they move.
  for (int i = 0; i < 600 && !allDone; ++i) {
    allDone = results >= 2 * kAgents;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ends the polling loops and the retries. The joins must come before the checks below, which
  // read what the threads wrote without a lock.
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allDone) << results << " of " << 2 * kAgents << " results";

  for (const auto& a : agents) {
    EXPECT_THAT(a.AfterAnswer, ::testing::IsEmpty()) << a.Sid << ": handed out again after its result";
    json session = onB.get("sessions/" + a.Sid).second;
    ASSERT_EQ(session["tasks"].size(), 2u) << a.Sid;
    for (const auto& t : session["tasks"]) {
      std::string id = t["task_id"];
      EXPECT_EQ(t["state"], "done") << a.Sid << " " << id;
      // The text is compared where the agent got its 200, as that is the relay's promise to have
      // kept the result. The state is checked for every task.
      if (a.Answered.count(id) > 0) {
        auto [read, report] = onB.get("sessions/" + a.Sid + "/tasks/" + id + "/result");
        EXPECT_EQ(read, 200);
        EXPECT_EQ(report["output"], "report " + id) << "answered 200, so kept";
      }
    }
  }
  // Every start and every result answered 200 (a repeat too: the first one
  // was stored with its row) has its audit row, whichever relay wrote it,
  // and the chain both relays appended to holds.
  for (const auto& a : agents) {
    json rows = onB.get("audit?session=" + a.Sid + "&limit=1000").second["rows"];
    // A multiset, so that a start recorded twice would be seen. The result rows go into a plain
    // set: several rows for one task count once, and the check asks for at least one.
    std::multiset<std::string> actions;
    std::set<std::string> resultRows;
    for (const auto& r : rows) {
      actions.insert(r["action"].get<std::string>());
      if (r["action"] == "result") resultRows.insert(r["task_id"].get<std::string>());
    }
    EXPECT_EQ(actions.count("start"), 1u) << a.Sid;
    for (const auto& id : a.Answered) EXPECT_EQ(resultRows.count(id), 1u) << a.Sid << " " << id << ": no audit row";
  }
  // A is dead by now, so the check uses B's config; the chain must hold even where the killed
  // relay wrote last.
  auto verify = b_->command({"audit", "verify"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Stdout << verify.Stderr;
}

}  // namespace
}  // namespace orvik::testing
