#include "session/relay_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace orvik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(RelayDecodeTest, PollReplies) {
  struct {
    const char* Name;
    std::string Body;
    size_t WantTasks;
    bool WantError;
  } cases[] = {
      {"null tasks", R"({"tasks":null})", 0, false},
      {"empty tasks", R"({"tasks":[]})", 0, false},
      {"no key", "{}", 0, false},
      {"null body", "null", 0, false},
      {"unknown keys", R"({"x":1,"tasks":[{"task_id":"a","type":"t","extra":[1,2]}]})", 1, false},
      {"first value only", R"({"tasks":[{"task_id":"a"}]} trailing garbage {)", 1, false},
      {"null fields", R"({"tasks":[{"task_id":null,"timeout_seconds":null,"parameters":null}]})", 1, false},
      {"not json", "<html>", 0, true},
      {"empty body", "", 0, true},
      {"array body", "[]", 0, true},
      {"tasks not array", R"({"tasks":{}})", 0, true},
      {"timeout as string", R"({"tasks":[{"timeout_seconds":"30"}]})", 0, true},
      {"timeout fractional", R"({"tasks":[{"timeout_seconds":1.5}]})", 0, true},
      {"parameters as array", R"({"tasks":[{"parameters":[1]}]})", 0, true},
      {"type as number", R"({"tasks":[{"type":5}]})", 0, true},
  };
  for (const auto& c : cases) {
    auto got = decodePollTasksResponse(c.Body);
    EXPECT_EQ(!got, c.WantError) << c.Name;
    if (got) {
      EXPECT_EQ(got->size(), c.WantTasks) << c.Name;
    }
  }
}

TEST(RelayDecodeTest, TaskFields) {
  auto got = decodePollTasksResponse(
      R"({"tasks":[{"task_id":"t/1","type":"diagnostic.dns_test","description":"d","timeout_seconds":-5,
          "parameters":{"port":443,"name":"x","flag":true}}]})");
  ASSERT_TRUE(got);
  const agentTask& t = got->at(0);
  EXPECT_EQ(t.TaskID, "t/1");
  EXPECT_EQ(t.Type, "diagnostic.dns_test");
  EXPECT_EQ(t.TimeoutSeconds, -5);
  EXPECT_EQ(t.Parameters["port"].get<double>(), 443.0);
}

TEST(RelayDecodeTest, StartAndExtend) {
  auto s = decodeStartSessionResponse(
      R"({"session_id":"s1","agent_secret":"k","expires_at":"2026-01-01T00:00:00Z","poll_interval_seconds":3})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SessionID, "s1");
  EXPECT_EQ(s->PollIntervalSeconds, 3);
  EXPECT_FALSE(decodeStartSessionResponse(R"({"poll_interval_seconds":"3"})"));
  auto e = decodeExtendResponse("{}");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "");
}

TEST(RelayEncodeTest, Bodies) {
  EXPECT_EQ(encodeStartSessionRequest("", "", "0.9.0", ""), R"({"client_version":"0.9.0","hostname":""})");
  json start = json::parse(encodeStartSessionRequest("pc", "ana", "0.9.0", "ne radi"));
  EXPECT_EQ(start["username"], "ana");
  EXPECT_EQ(start["reported_symptom"], "ne radi");
  EXPECT_EQ(encodeTaskResult("error", "", ""), R"({"output":"","status":"error"})");
  // Output in a legacy code page: each invalid byte becomes U+FFFD.
  json r = json::parse(encodeTaskResult("ok", "ra\x9A" "unalo \xE8\x9E\n", "e"));
  EXPECT_EQ(r["output"], "ra\xEF\xBF\xBDunalo \xEF\xBF\xBD\xEF\xBF\xBD\n");
  EXPECT_EQ(r["error"], "e");
}

// A relay on loopback whose handlers each test sets.
class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is lost on a server that does not run yet.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  platform::httpClient client_{std::chrono::milliseconds(5000)};
};

TEST_F(RelayClientTest, StartSuccessAndHeaders) {
  httplib::Headers seen;
  std::string body;
  server_.Post("/api/v1/sessions/start", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    body = req.body;
    res.set_content(R"({"session_id":"s1","agent_secret":"sec","expires_at":"x","poll_interval_seconds":0})",
                    "application/json");
  });
  auto r = startSession(client_, base_, "pc", "", "0.9.0", "");
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(r->AgentSecret, "sec");
  EXPECT_EQ(seen.count("X-Agent-Secret"), 0u);
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(json::parse(body), json::parse(R"({"hostname":"pc","client_version":"0.9.0"})"));
}

TEST_F(RelayClientTest, FailureStatusesAndBodies) {
  server_.Post("/api/v1/sessions/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content("  created \n", "text/plain");
  });
  server_.Get(R"(/api/v1/sessions/big/tasks)", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(10000, 'x'), "text/plain");
  });
  server_.Post(R"(/api/v1/sessions/empty/close)", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  auto start = startSession(client_, base_, "pc", "", "0.9.0", "");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Message, "start session failed: HTTP 201 created");
  auto poll = pollTasks(client_, base_, "big", "k");
  ASSERT_FALSE(poll);
  EXPECT_EQ(poll.error().Message, "poll tasks failed: HTTP 500 " + std::string(4096, 'x'));
  auto closed = closeSession(client_, base_, "empty", "k");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message, "close session failed: HTTP 404 ");
}

TEST_F(RelayClientTest, DecodeErrors) {
  server_.Post("/api/v1/sessions/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"poll_interval_seconds":"2"})", "application/json");
  });
  server_.Get(R"(/api/v1/sessions/s/tasks)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not json", "text/plain");
  });
  auto start = startSession(client_, base_, "pc", "", "0.9.0", "");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Message.rfind("start session decode: ", 0), 0u) << start.error().Message;
  ASSERT_NE(start.error().Cause, nullptr);
  EXPECT_EQ("start session decode: " + start.error().Cause->Message, start.error().Message);
  auto poll = pollTasks(client_, base_, "s", "k");
  ASSERT_FALSE(poll);
  EXPECT_EQ(poll.error().Message.rfind("json: ", 0), 0u) << poll.error().Message;
}

TEST_F(RelayClientTest, PathsAndSecret) {
  std::vector<std::string> paths;
  std::vector<std::string> secrets;
  std::string resultBody;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    paths.push_back(req.method + " " + req.path);
    secrets.push_back(req.get_header_value("X-Agent-Secret"));
    if (req.path.find("/result") != std::string::npos) resultBody = req.body;
    res.set_content(R"({"expires_at":"2030-01-01T00:00:00Z"})", "application/json");
  };
  server_.Post(R"(/api/v1/sessions/.*)", record);
  server_.Get(R"(/api/v1/sessions/.*)", record);
  ASSERT_TRUE(pollTasks(client_, base_, "a/b", "sek"));
  ASSERT_TRUE(submitTaskResult(client_, base_, "a/b", "sek", "t1", "ok", "", ""));
  auto ext = extendSession(client_, base_, "a/b", "sek");
  ASSERT_TRUE(ext);
  EXPECT_EQ(*ext, "2030-01-01T00:00:00Z");
  ASSERT_TRUE(closeSession(client_, base_, "a/b", "sek"));
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/v1/sessions/a/b/tasks", "POST /api/v1/sessions/a/b/tasks/t1/result",
                                             "POST /api/v1/sessions/a/b/extend", "POST /api/v1/sessions/a/b/close"}));
  EXPECT_EQ(secrets, std::vector<std::string>(4, "sek"));
  EXPECT_EQ(resultBody, R"({"output":"","status":"ok"})");
}

TEST_F(RelayClientTest, SecretNotSentToAnotherOrigin) {
  // A second server on another port is another origin.
  httplib::Server other;
  std::string otherSecret = "unset";
  other.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    otherSecret = req.get_header_value("X-Agent-Secret");
    res.set_content("{}", "application/json");
  });
  int otherPort = other.bind_to_any_port("127.0.0.1");
  std::thread t([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(1ms);
  std::string sameSecret;
  server_.Get(R"(/api/v1/sessions/s/tasks)", [&](const httplib::Request& req, httplib::Response& res) {
    sameSecret = req.get_header_value("X-Agent-Secret");
    res.set_redirect("http://127.0.0.1:" + std::to_string(otherPort) + "/elsewhere", 307);
  });
  auto r = pollTasks(client_, base_, "s", "sek");
  other.stop();
  t.join();
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(sameSecret, "sek");
  EXPECT_EQ(otherSecret, "");
}

TEST_F(RelayClientTest, RedirectLoopStops) {
  server_.Get(R"(/api/v1/sessions/s/tasks)", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/v1/sessions/s/tasks", 302);
  });
  auto r = pollTasks(client_, base_, "s", "k");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("redirects"), std::string::npos) << r.error().Message;
}

TEST_F(RelayClientTest, HostileReplies) {
  // A reply slower than the time limit, and one far larger than any relay
  // reply: both end in an error, never a hang or a crash.
  server_.Get(R"(/api/v1/sessions/slow/tasks)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  server_.Get(R"(/api/v1/sessions/huge/tasks)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100u << 20, "application/json",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string chunk(std::min<size_t>(length, 1 << 16), ' ');
                               if (offset == 0) chunk[0] = '{';
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  platform::httpClient quick{std::chrono::milliseconds(500)};
  auto slow = pollTasks(quick, base_, "slow", "k");
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().Message.find("GET"), std::string::npos);
  auto huge = pollTasks(client_, base_, "huge", "k");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().Message.find("larger than"), std::string::npos) << huge.error().Message;
}

TEST(RelayTransportTest, ResetConnection) {
  // A relay that accepts the connection and resets it without a reply.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread t([listener] {
    int c = accept(listener, nullptr, nullptr);
    char buf[512];
    [[maybe_unused]] ssize_t n = recv(c, buf, sizeof buf, 0);
    linger l{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c);
  });
  platform::httpClient client{std::chrono::milliseconds(5000)};
  auto r = pollTasks(client, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "s", "k");
  t.join();
  close(listener);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("GET \"http://127.0.0.1:"), std::string::npos) << r.error().Message;
}

TEST(RelayTransportTest, RefusedConnectionNamesMethodAndUrl) {
  platform::httpClient client{std::chrono::milliseconds(2000)};
  auto r = pollTasks(client, "http://127.0.0.1:1", "s", "k");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("GET \"http://127.0.0.1:1/api/v1/sessions/s/tasks\""), std::string::npos)
      << r.error().Message;
}

}  // namespace
}  // namespace orvik
