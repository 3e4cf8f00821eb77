#include "platform/http.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <gtest/gtest.h>

#include "testing/local_server.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

struct getResult {
  result<long> Status;
  std::string Body;
  std::chrono::steady_clock::duration Took;
};

getResult get(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  getResult r{0L, {}, {}};
  auto began = std::chrono::steady_clock::now();
  r.Status = httpSend(httpClient{timeout}, httpRequest{"GET", url, {}, {}, {}}, [&](long, std::string_view chunk) {
    r.Body += chunk;
    return true;
  });
  r.Took = std::chrono::steady_clock::now() - began;
  return r;
}

class scopedEnv {
 public:
  scopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  ~scopedEnv() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// The overall limit holds for a server that never answers and for one that
// trickles its reply, whatever WinHTTP's own time-outs do.
TEST(HttpWinTest, OverallTimeLimitByOurOwnClock) {
  testing::localServer server;
  server.Server.Get("/silent", [&](const httplib::Request&, httplib::Response&) {
    while (!server.Stopping) std::this_thread::sleep_for(10ms);
  });
  server.Server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      if (server.Stopping) return false;
      std::this_thread::sleep_for(100ms);
      sink.write("x", 1);
      return true;
    });
  });
  server.start();
  for (const char* path : {"/silent", "/trickle"}) {
    auto r = get(server.url() + path, 1500ms);
    ASSERT_FALSE(r.Status) << path;
    EXPECT_NE(r.Status.error().Message.find("time limit exceeded"), std::string::npos) << r.Status.error().Message;
    EXPECT_EQ(r.Status.error().Message.rfind("GET \"" + server.url() + path + "\": ", 0), 0u);
    EXPECT_LT(r.Took, 5s) << path;
  }
}

// The reader sees the status first, with an empty chunk that is not null,
// and may stop there: the rest of an endless body is never waited for.
TEST(HttpWinTest, ReaderGetsTheStatusFirstAndMayStop) {
  testing::localServer server;
  server.Server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      if (server.Stopping) return false;
      std::this_thread::sleep_for(10ms);
      sink.write("busy ", 5);
      return true;
    });
  });
  server.start();
  std::vector<std::pair<long, std::string>> calls;
  auto began = std::chrono::steady_clock::now();
  auto status = httpSend(httpClient{10s}, httpRequest{"GET", server.url() + "/endless", {}, {}, {}},
                         [&](long code, std::string_view chunk) {
                           EXPECT_NE(chunk.data(), nullptr);
                           calls.emplace_back(code, std::string(chunk));
                           return calls.size() < 2;
                         });
  ASSERT_TRUE(status) << status.error().Message;
  EXPECT_EQ(*status, 503);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<long, std::string>{503, ""}));
  EXPECT_EQ(calls[1].first, 503);
  EXPECT_FALSE(calls[1].second.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// A body that ends before the length its reply announced is an error, with
// what arrived kept for the reader; WinHTTP itself ends it as if whole.
TEST(HttpWinTest, BodyCutOffBeforeItsLengthIsAnError) {
  testing::localServer server;
  server.Server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"tasks\":", 9);
      return false;  // the connection closes here
    });
  });
  server.Server.Get("/whole", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'x'), "text/plain");
  });
  server.start();
  auto cut = get(server.url() + "/cut");
  ASSERT_FALSE(cut.Status);
  EXPECT_EQ(cut.Status.error().Message,
            "GET \"" + server.url() + "/cut\": the reply body was cut off after 9 of 100 bytes");
  EXPECT_EQ(cut.Body, "{\"tasks\":");
  auto whole = get(server.url() + "/whole");
  ASSERT_TRUE(whole.Status) << whole.Status.error().Message;
  EXPECT_EQ(whole.Body.size(), 200000u);
}

// A reader that stops at the status is answered at once, even when the body
// it leaves unread never comes: closing such a request may wait for the
// server, and that wait is no part of the answer.
TEST(HttpWinTest, ReaderThatStopsIsAnsweredAtOnceWhateverTheBodyDoes) {
  testing::localServer server;
  server.Server.Post("/close", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json", [&](size_t, size_t, httplib::DataSink&) {
      while (!server.Stopping) std::this_thread::sleep_for(10ms);
      return false;
    });
  });
  server.start();
  for (int i = 0; i < 3; ++i) {
    auto began = std::chrono::steady_clock::now();
    auto status = httpSend(httpClient{20s}, httpRequest{"POST", server.url() + "/close", {}, "{}", {}},
                           [](long, std::string_view) { return false; });
    ASSERT_TRUE(status) << status.error().Message;
    EXPECT_EQ(*status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  }
}

TEST(HttpWinTest, ProxyFromTheEnvironmentAndNoProxy) {
  testing::localServer proxy, direct;
  std::string proxiedTarget;  // the Host of a request the proxy received
  proxy.Server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    proxiedTarget = req.get_header_value("Host");
    res.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  direct.Server.Get("/x",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  proxy.Port = proxy.Server.bind_to_any_port("127.0.0.1");
  proxy.Thread = std::thread([&] { proxy.Server.listen_after_bind(); });
  while (!proxy.Server.is_running()) std::this_thread::sleep_for(1ms);
  direct.start();

  std::wstring proxyUrl = L"http://127.0.0.1:" + std::to_wstring(proxy.Port);
  scopedEnv httpProxy(L"HTTP_PROXY", proxyUrl.c_str());
  auto viaProxy = get(direct.url() + "/x");
  ASSERT_TRUE(viaProxy.Status) << viaProxy.Status.error().Message;
  EXPECT_EQ(viaProxy.Body, "via proxy");
  EXPECT_EQ(proxiedTarget, "127.0.0.1:" + std::to_string(direct.Port));

  scopedEnv noProxy(L"NO_PROXY", L"localhost, 127.0.0.1");
  auto bypassed = get(direct.url() + "/x");
  ASSERT_TRUE(bypassed.Status) << bypassed.Status.error().Message;
  EXPECT_EQ(bypassed.Body, "direct");
}

// The signed-in user's Windows credentials are offered only to a proxy: a
// 407 from a server reached directly and any 401 are answered with nothing,
// the status stands. (Wine does not sign in to the proxy with the default
// credentials, so the answer to the proxy's 407 shows only on Windows; here
// its status comes through.)
TEST(HttpWinTest, SignInOnlyForAProxy) {
  struct seen {
    int Requests = 0;
    std::vector<std::string> Credentials;  // Authorization and Proxy-Authorization values
  };
  auto record = [](seen& s, const httplib::Request& req) {
    ++s.Requests;
    for (const char* name : {"Authorization", "Proxy-Authorization"}) {
      if (req.has_header(name)) s.Credentials.push_back(req.get_header_value(name));
    }
  };
  testing::localServer server;
  seen direct;
  server.Server.Get("/proxy-sign-in", [&](const httplib::Request& req, httplib::Response& res) {
    record(direct, req);
    res.status = 407;
    res.set_header("Proxy-Authenticate", "Negotiate");
    res.set_header("Proxy-Authenticate", "NTLM");
  });
  server.Server.Get("/sign-in", [&](const httplib::Request& req, httplib::Response& res) {
    record(direct, req);
    res.status = 401;
    res.set_header("WWW-Authenticate", "Negotiate");
    res.set_header("WWW-Authenticate", "NTLM");
  });
  server.start();
  for (const char* path : {"/proxy-sign-in", "/sign-in"}) {
    SCOPED_TRACE(path);
    direct = {};
    auto r = get(server.url() + path);
    ASSERT_TRUE(r.Status) << r.Status.error().Message;
    EXPECT_EQ(*r.Status, std::string(path) == "/sign-in" ? 401 : 407);
    EXPECT_EQ(direct.Requests, 1);
    EXPECT_TRUE(direct.Credentials.empty());
  }

  testing::localServer proxy;
  seen proxied;
  proxy.Server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    record(proxied, req);
    res.status = 407;
    res.set_header("Proxy-Authenticate", "NTLM");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.Port = proxy.Server.bind_to_any_port("127.0.0.1");
  proxy.Thread = std::thread([&] { proxy.Server.listen_after_bind(); });
  while (!proxy.Server.is_running()) std::this_thread::sleep_for(1ms);
  std::wstring proxyUrl = L"http://127.0.0.1:" + std::to_wstring(proxy.Port);
  scopedEnv httpProxy(L"HTTP_PROXY", proxyUrl.c_str());
  direct = {};
  auto r = get(server.url() + "/x");
  ASSERT_TRUE(r.Status) << r.Status.error().Message;
  EXPECT_EQ(*r.Status, 407);
  EXPECT_GE(proxied.Requests, 1);
  EXPECT_EQ(direct.Requests, 0);
}

TEST(HttpWinTest, RelativeRedirectsAreFollowed) {
  testing::localServer server;
  server.Server.Get("/a/b", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("c?q=1"); });
  server.Server.Get("/a/c", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("c " + req.get_param_value("q"), "text/plain");
  });
  server.start();
  auto r = get(server.url() + "/a/b");
  ASSERT_TRUE(r.Status) << r.Status.error().Message;
  EXPECT_EQ(*r.Status, 200);
  EXPECT_EQ(r.Body, "c 1");
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
