#include "session/relay_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/local_server.h"

namespace orvik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Missing and null values decode to defaults, while a value of the wrong type fails the whole
// reply: a timeout of null passes, "30" or 1.5 does not. Text after the first JSON value is
// ignored, but an empty body holds no value and is an error.
TEST(RelayDecodeTest, PollReplies) {
  struct {
    const char* Name;
    std::string Body;
    // Compared only when decoding succeeds; the error rows hold 0 as filler.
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
  // A negative timeout comes through as sent, so the decoder does no range check that later code
  // could rely on.
  EXPECT_EQ(t.TimeoutSeconds, -5);
  // Parameters stay JSON values, so the integer 443 can be read as a double.
  EXPECT_EQ(t.Parameters["port"].get<double>(), 443.0);
}

TEST(RelayDecodeTest, StartAndExtend) {
  auto s = decodeStartSessionResponse(
      R"({"session_id":"s1","agent_secret":"k","expires_at":"2026-01-01T00:00:00Z","poll_interval_seconds":3})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SessionID, "s1");
  EXPECT_EQ(s->PollIntervalSeconds, 3);
  // The text "3" is not converted to a number; it fails the decode.
  EXPECT_FALSE(decodeStartSessionResponse(R"({"poll_interval_seconds":"3"})"));
  // A missing expires_at is a success with an empty string, so a caller must be ready for an empty
  // expiry.
  auto e = decodeExtendResponse("{}");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "");
}

TEST(RelayEncodeTest, Bodies) {
  // Keys go out in the order of the relay's records, not sorted.
  EXPECT_EQ(encodeStartSessionRequest("", "", "0.9.0", ""), R"({"hostname":"","client_version":"0.9.0"})");
  EXPECT_EQ(encodeStartSessionRequest("pc", "ana", "0.9.0", "ne radi"),
            R"({"hostname":"pc","username":"ana","client_version":"0.9.0","reported_symptom":"ne radi"})");
  EXPECT_EQ(encodeStartSessionRequest("pc", "ana", "", "x"),
            R"({"hostname":"pc","username":"ana","reported_symptom":"x"})");
  EXPECT_EQ(encodeTaskResult({"error", "", ""}), R"({"status":"error","output":""})");
  EXPECT_EQ(encodeTaskResult({"error", "report", "bad port"}),
            R"({"status":"error","output":"report","error":"bad port"})");
  // Output in a legacy code page: each invalid byte becomes U+FFFD.
  json r = json::parse(encodeTaskResult({"ok",
                                         "ra\x9A"
                                         "unalo \xE8\x9E\n",
                                         "e"}));
  EXPECT_EQ(r["output"], "ra\xEF\xBF\xBDunalo \xEF\xBF\xBD\xEF\xBF\xBD\n");
  EXPECT_EQ(r["error"], "e");
}

// Spaces, control bytes, DEL and bytes from 0x80 up are escaped, while a percent sign is kept. The
// result can therefore not be decoded back to the identifier: "a b" and "a%20b" both give "a%20b".
TEST(RelayEscapeTest, Identifiers) {
  struct {
    const char* Name;
    // A std::string, because one row contains a NUL byte. That row passes its length, 7, as the
    // literal would otherwise end at the NUL.
    std::string Id;
    std::string Want;
  } cases[] = {
      {"plain", "dev-1a2b", "dev-1a2b"},
      {"slash kept", "a/b", "a/b"},
      {"printable ASCII kept", R"(~!$&'()*+,;=:@"<>\^`{|}[]%41)", R"(~!$&'()*+,;=:@"<>\^`{|}[]%41)"},
      {"space", "a b", "a%20b"},
      {"control bytes", std::string("a\x01\t\r\n\x00z", 7), "a%01%09%0D%0A%00z"},
      {"DEL", "a\x7F", "a%7F"},
      {"UTF-8", "ra\xC4\x8Dun", "ra%C4%8Dun"},
      {"invalid UTF-8", "\xFF\x80", "%FF%80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeIdentifier(c.Id), c.Want) << c.Name;
}

TEST(RelayTruncateTest, CapsOutputAtTheRelayLimit) {
  const std::string notice = "\n\n--- TRUNCATED: output was 100001 bytes, kept first 100000 (relay limit) ---\n";
  struct {
    const char* Name;
    taskResult In;
    taskResult Want;
  } cases[] = {
      {"short", {"ok", "abc", ""}, {"ok", "abc", ""}},
      {"exactly at the limit", {"ok", std::string(100000, 'a'), ""}, {"ok", std::string(100000, 'a'), ""}},
      {"one byte over", {"ok", std::string(100001, 'b'), ""}, {"ok", std::string(100000, 'b') + notice, ""}},
      {"much longer",
       {"ok", std::string(250000, 'c'), "kept"},
       {"ok",
        std::string(100000, 'c') + "\n\n--- TRUNCATED: output was 250000 bytes, kept first 100000 (relay limit) ---\n",
        "kept"}},
      {"long error untouched", {"error", "", std::string(200000, 'e')}, {"error", "", std::string(200000, 'e')}},
      {"unsupported",
       {"unsupported", "", "Task type is not supported by this agent"},
       {"unsupported", "", "Task type is not supported by this agent"}},
      // The cut falls inside the two bytes of "č", which is split.
      {"cut inside a character",
       {"ok", std::string(99999, 'd') + "\xC4\x8D", ""},
       {"ok", std::string(99999, 'd') + "\xC4" + notice, ""}},
  };
  for (const auto& c : cases) {
    taskResult got = truncateResult(c.In);
    EXPECT_EQ(got.Status, c.Want.Status) << c.Name;
    EXPECT_EQ(got.Output, c.Want.Output) << c.Name;
    EXPECT_EQ(got.Error, c.Want.Error) << c.Name;
  }
}

// A relay on loopback whose handlers each test sets.
class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_.start();
    base_ = local_.url();
  }
  testing::localServer local_;
  httplib::Server& server_ = local_.Server;
  platform::httpClient client_{std::chrono::milliseconds(5000)};
  std::string base_;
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
  // A session that is only being started has no secret yet. Counting the header tells a missing
  // one from an empty one.
  EXPECT_EQ(seen.count("X-Agent-Secret"), 0u);
  // httplib compares header names without regard to case, so the spelling used by the client does
  // not matter here.
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(body, R"({"hostname":"pc","client_version":"0.9.0"})");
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
  server_.Post(R"(/api/v1/sessions/empty/close)",
               [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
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
  server_.Get(R"(/api/v1/sessions/s/tasks)",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("not json", "text/plain"); });
  auto start = startSession(client_, base_, "pc", "", "0.9.0", "");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Message.rfind("start session decode: ", 0), 0u) << start.error().Message;
  // The decoder's own text follows the prefix.
  EXPECT_EQ(start.error().Message,
            "start session decode: " + decodeStartSessionResponse(R"({"poll_interval_seconds":"2"})").error().Message);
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
  ASSERT_TRUE(submitTaskResult(client_, base_, "a/b", "sek", "t1", {"ok", "", ""}));
  auto ext = extendSession(client_, base_, "a/b", "sek");
  ASSERT_TRUE(ext);
  EXPECT_EQ(*ext, "2030-01-01T00:00:00Z");
  ASSERT_TRUE(closeSession(client_, base_, "a/b", "sek"));
  EXPECT_EQ(paths,
            (std::vector<std::string>{"GET /api/v1/sessions/a/b/tasks", "POST /api/v1/sessions/a/b/tasks/t1/result",
                                      "POST /api/v1/sessions/a/b/extend", "POST /api/v1/sessions/a/b/close"}));
  EXPECT_EQ(secrets, std::vector<std::string>(4, "sek"));
  EXPECT_EQ(resultBody, R"({"status":"ok","output":""})");
}

TEST_F(RelayClientTest, SecretNotSentToAnotherOrigin) {
  // A second server on another port is another origin.
  httplib::Server other;
  // Starts as "unset" because get_header_value returns "" for a missing header: the final check
  // for "" then also proves that the second server was reached.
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
    // Status 307 keeps the method, so the followed request arrives at the other server's GET
    // handler.
    res.set_redirect("http://127.0.0.1:" + std::to_string(otherPort) + "/elsewhere", 307);
  });
  auto r = pollTasks(client_, base_, "s", "sek");
  // The server is stopped and joined before the first ASSERT. An ASSERT that fails returns from
  // the test, and leaving with t still joinable would terminate the process.
  other.stop();
  t.join();
  ASSERT_TRUE(r) << r.error().Message;
  // Shows that the secret was sent to the first origin, so its absence at the second comes from
  // the redirect.
  EXPECT_EQ(sameSecret, "sek");
  EXPECT_EQ(otherSecret, "");
}

TEST_F(RelayClientTest, RedirectLoopStops) {
  server_.Get(R"(/api/v1/sessions/s/tasks)", [](const httplib::Request&, httplib::Response& res) {
    // The target is the same path, so each followed redirect leads to another.
    res.set_redirect("/api/v1/sessions/s/tasks", 302);
  });
  auto r = pollTasks(client_, base_, "s", "k");
  ASSERT_FALSE(r);
  // A timeout would be an error too; looking for "redirects" tells a stop at the redirect limit
  // from one at the time limit.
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
    res.set_content_provider(100u << 20, "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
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
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket listens before the thread starts, so the client can connect even when accept has
  // not been reached: the connection waits in the queue.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread t([listener] {
    int c = accept(listener, nullptr, nullptr);
    char buf[512];
    // Waits for request bytes, so the reset comes after the client has begun to send and not
    // during its connect.
    [[maybe_unused]] ssize_t n = recv(c, buf, sizeof buf, 0);
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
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
  // Relies on nothing listening on loopback port 1, so that the kernel refuses the connection.
  auto r = pollTasks(client, "http://127.0.0.1:1", "s", "k");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("GET \"http://127.0.0.1:1/api/v1/sessions/s/tasks\""), std::string::npos)
      << r.error().Message;
}

// A relay that writes a fixed reply head and then breaks the connection off:
// it closes it (cut), resets it (reset) or holds it open sending nothing
// until the client hangs up (stall). Every request line is kept.
class brokenRelay {
 public:
  // The socket is listening before the constructor returns, so url() can be used at once. The
  // thread starts last because serve uses the listener; the other members it needs are initialized
  // before the constructor body runs.
  brokenRelay(std::string head, std::string fault) : head_(std::move(head)), fault_(std::move(fault)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 8);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag releases a stalled connection, and the shutdown wakes a blocked
  // accept, whose failure ends serve. The descriptor is closed only after the join, as its number
  // could otherwise be reused while the thread still holds it.
  ~brokenRelay() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  const std::string& url() const { return url_; }
  // Returns a copy made under the lock, as the serving thread may still be adding lines.
  std::vector<std::string> requestLines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Takes one connection at a time and answers one request on it before closing, so every further
  // call needs a new connection.
  void serve() {
    for (;;) {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      readRequest(c);
      // MSG_NOSIGNAL turns a write to a client that has gone into an error return; SIGPIPE would
      // end the test process.
      [[maybe_unused]] ssize_t n = send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
      if (fault_ == "reset") {
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else if (fault_ == "stall") {
        // Until the client hangs up; a client that waits for the body ends
        // at its own time limit.
        char b;
        pollfd p{c, POLLIN, 0};
        // Goes round while 50 ms pass without news or unread bytes are waiting. A peek that
        // returns 0 is the client's close and a negative one an error; both end the loop. The 50
        // ms also bound how long the destructor waits for its flag to be seen.
        while (!stopping_ && (poll(&p, 1, 50) == 0 || recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0)) {
        }
      }
      close(c);
    }
  }
  // Reads the head and the Content-Length body of one request.
  void readRequest(int c) {
    std::string data;
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      // A connection that ends before its head is complete leaves no request line.
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    auto at = data.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". The match must lie before the blank line, so that
    // the same text inside a body is not taken for the header.
    if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
    // The body is read to its end because closing a socket with unread bytes sends a reset on
    // Linux, which would turn the "cut" fault into "reset".
    while (data.size() < end + 4 + length) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    // Locked only after the last receive, so requestLines never waits for the network.
    std::lock_guard lock(mu_);
    lines_.push_back(data.substr(0, data.find("\r\n")));
  }

  std::string head_, fault_, url_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string replyHead(int status, size_t contentLength, const std::string& bodyStart) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n" + bodyStart;
}

// Seconds since start, for bounds far below the 20 s time limit: a call that
// waited for the missing bytes would take the whole limit.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RelayBrokenReplyTest, SubmitAndCloseSucceedOnStatusAlone) {
  const platform::httpClient client{std::chrono::milliseconds(20000)};
  for (const char* fault : {"cut", "reset", "stall"}) {
    // Part of the body, or (stall) none of it.
    std::string start = std::string(fault) == "stall" ? "" : R"({"ok":)";
    brokenRelay relay(replyHead(200, 100, start), fault);
    auto began = std::chrono::steady_clock::now();
    auto submitted = submitTaskResult(client, relay.url(), "s", "k", "t1", {"ok", "report", ""});
    EXPECT_TRUE(submitted) << fault << ": " << submitted.error().Message;
    auto closed = closeSession(client, relay.url(), "s", "k");
    EXPECT_TRUE(closed) << fault << ": " << closed.error().Message;
    EXPECT_LT(secondsSince(began), 10.0) << fault;
    EXPECT_EQ(relay.requestLines().size(), 2u) << fault;
  }
}

TEST(RelayBrokenReplyTest, ReadCallsFailOnABrokenOkBody) {
  // A complete JSON value whose body then breaks off is still a failed call:
  // start, poll and extend read their 200 replies to the end.
  const platform::httpClient client{std::chrono::milliseconds(5000)};
  for (const char* fault : {"cut", "reset"}) {
    // The text has the fields that all three calls read and is complete JSON, so only the missing
    // rest of the 500 bytes can make them fail.
    brokenRelay relay(replyHead(200, 500, R"({"tasks":[],"expires_at":"x","session_id":"s"})"), fault);
    auto poll = pollTasks(client, relay.url(), "s", "k");
    ASSERT_FALSE(poll) << fault;
    // The failure is the transport's, with method and URL, and not a decode error starting with
    // "json: ".
    EXPECT_EQ(poll.error().Message.rfind("GET \"" + relay.url() + "/api/v1/sessions/s/tasks\": ", 0), 0u)
        << poll.error().Message;
    EXPECT_FALSE(extendSession(client, relay.url(), "s", "k")) << fault;
    EXPECT_FALSE(startSession(client, relay.url(), "pc", "", "0.9.0", "")) << fault;
  }
}

TEST(RelayBrokenReplyTest, FailureBodyThatBreaksOffGivesWhatArrived) {
  const std::string digits = [] {
    std::string d;
    while (d.size() < 4096) d += "0123456789";
    d.resize(4096);
    return d;
  }();
  struct {
    const char* Name;
    std::string Head;
    const char* Fault;
    long LimitMs;
    std::string Want;
  } cases[] = {
      // The first 4096 bytes are all that is read: no wait for the rest.
      {"4096 bytes then stall", replyHead(500, 10000, digits), "stall", 20000, "poll tasks failed: HTTP 500 " + digits},
      {"cut", replyHead(503, 1000, "  try later "), "cut", 20000, "poll tasks failed: HTTP 503 try later"},
      {"reset", replyHead(500, 1000, "busy"), "reset", 20000, "poll tasks failed: HTTP 500 busy"},
      // The time limit while the text is read is not the error either.
      {"short text then stall", replyHead(502, 1000, "bad gateway\n"), "stall", 700,
       "poll tasks failed: HTTP 502 bad gateway"},
      {"no body then stall", replyHead(500, 1000, ""), "stall", 700, "poll tasks failed: HTTP 500 "},
  };
  for (const auto& c : cases) {
    brokenRelay relay(c.Head, c.Fault);
    auto began = std::chrono::steady_clock::now();
    auto poll = pollTasks(platform::httpClient{std::chrono::milliseconds(c.LimitMs)}, relay.url(), "s", "k");
    ASSERT_FALSE(poll) << c.Name;
    EXPECT_EQ(poll.error().Message, c.Want) << c.Name;
    EXPECT_LT(secondsSince(began), 10.0) << c.Name;
  }
}

TEST(RelayBrokenReplyTest, IdentifiersAreEscapedOnlyWhereAUrlNeedsIt) {
  // The relay's identifiers as sent, but for the bytes a URL cannot carry.
  brokenRelay relay(replyHead(200, 2, "{}"), "cut");
  const platform::httpClient client{std::chrono::milliseconds(5000)};
  const std::string session = "dev 1/\xC5\xBE\x01%41";
  auto poll = pollTasks(client, relay.url(), session, "k");
  ASSERT_TRUE(poll) << poll.error().Message;
  auto submitted = submitTaskResult(client, relay.url(), session, "k", "task 7", {"ok", "", ""});
  ASSERT_TRUE(submitted) << submitted.error().Message;
  EXPECT_EQ(relay.requestLines(),
            (std::vector<std::string>{"GET /api/v1/sessions/dev%201/%C5%BE%01%41/tasks HTTP/1.1",
                                      "POST /api/v1/sessions/dev%201/%C5%BE%01%41/tasks/task%207/result HTTP/1.1"}));
}

}  // namespace
}  // namespace orvik
