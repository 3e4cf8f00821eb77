// The Beast server over real loopback sockets: keep-alive, the limits, the
// timeouts, TLS, and a handler that throws.
#include "relay/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace orvik::relay {
namespace {

using namespace std::chrono_literals;

// A raw client socket, to send exactly the bytes a case needs.
class rawClient {
 public:
  explicit rawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~rawClient() { ::close(fd_); }
  // The server may close while bytes are still on their way, as with the oversized header.
  // MSG_NOSIGNAL turns the SIGPIPE that would end the test program into an error, and that is
  // dropped because the cases judge by what receive() returns.
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything received until the peer closes or nothing comes for quiet.
  std::string receive(std::chrono::milliseconds quiet = 1500ms, bool* closed = nullptr) {
    std::string out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The wait starts afresh after each piece, so quiet bounds the gap between pieces and not
      // the whole call. A timeout (0) or a poll error (-1) leaves *closed as the caller set it.
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buffer[65536];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Stepping by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ServerTest : public ::testing::Test {
 protected:
  void start(serverOptions options = {}) {
    // Port 0 lets the kernel pick a free port, so the cases ask server_->port() for the real one,
    // and ask again after a second start().
    options.Port = 0;
    if (!options.BodyLimit) {
      options.BodyLimit = [](std::string_view, std::string_view path) -> uint64_t { return path == "/big" ? 1000 : 5; };
    }
    auto s = startHttpServer(options, [this](const httpRequest& r) {
      // Counted before the throw, so calls_ tells how many requests got as far as the handler,
      // whatever came of them.
      calls_ += 1;
      if (r.Path == "/throw") throw std::runtime_error("handler fault");
      if (r.Path == "/ip") return textResponse(200, r.RemoteIp);
      return textResponse(200, r.Method + " " + r.Path + " " + std::to_string(r.Body.size()));
    });
    // A fatal assertion leaves start() but not the test that called it.
    ASSERT_TRUE(s) << s.error().Message;
    server_ = std::move(*s);
  }
  void TearDown() override {
    // Cases that stop the server themselves come through here as well, so stop() has to bear a
    // second call. The handler captures this, hence the stop before the fixture is destroyed.
    if (server_) server_->stop();
  }

  std::unique_ptr<httpServer> server_;
  std::atomic<int> calls_{0};
};

TEST_F(ServerTest, KeepsTheConnectionForPipelinedRequestsAndSurvivesAThrowingHandler) {
  start();
  rawClient c(server_->port());
  // All three requests go out in one write, before any reply is read. The third is answered on
  // this socket only if the connection outlives the fault in the second.
  c.send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /throw HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  // The connection stays open after the replies, so receive() ends by the quiet time here and not
  // by a close.
  std::string replies = c.receive(500ms);
  EXPECT_EQ(count(replies, "HTTP/1.1 200"), 2u) << replies;
  EXPECT_EQ(count(replies, "HTTP/1.1 500"), 1u) << replies;
  EXPECT_NE(replies.find("GET /a 0"), std::string::npos);
  EXPECT_NE(replies.find("POST /b 3"), std::string::npos);
}

TEST_F(ServerTest, RefusesOversizedBodiesAndHeadersAndGarbage) {
  start();
  struct row {
    const char* Name;
    std::string Request;
    std::string Want;
  };
  // The chunked row declares no length and sends 4 + 4 = 8 bytes: the first chunk fits the limit
  // of 5, so the running total has to be checked. The header row pads with 20000 bytes against
  // 16384. The last row asks for the close itself, so the check on closed holds for it too.
  for (const row& r : std::vector<row>{
           {"declared body over the path's limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabcdef",
            "HTTP/1.1 413"},
           {"chunked body over the limit",
            "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n",
            "HTTP/1.1 413"},
           {"header over 16 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n",
            "HTTP/1.1 431"},
           {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400"},
           {"a body within the big path's limit",
            "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nConnection: close\r\n\r\nabcdef", "POST /big 6"},
       }) {
    rawClient c(server_->port());
    c.send(r.Request);
    bool closed = false;
    std::string reply = c.receive(1500ms, &closed);
    EXPECT_NE(reply.find(r.Want), std::string::npos) << r.Name << ": " << reply.substr(0, 200);
    EXPECT_TRUE(closed) << r.Name << ": the connection ends after it";
  }
  EXPECT_EQ(calls_, 1) << "only the last request reached the handler";
}

TEST_F(ServerTest, ClosesIdleAndStalledConnections) {
  serverOptions o;
  o.IdleTimeout = 300ms;
  o.RequestTimeout = 300ms;
  start(o);
  // This client sends nothing at all. Waiting 3 s for a 300 ms timeout leaves room for a slow
  // machine.
  rawClient idle(server_->port());
  bool closed = false;
  EXPECT_EQ(idle.receive(3s, &closed), "");
  EXPECT_TRUE(closed) << "an idle connection is closed";

  rawClient stalled(server_->port());
  // Ten bytes are promised and two sent. Ten is well within the 1000 allowed for /big, so the size
  // limit cannot be what ends the connection.
  stalled.send("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
  closed = false;
  EXPECT_EQ(stalled.receive(3s, &closed), "");
  EXPECT_TRUE(closed) << "a body that stops coming is dropped";
  EXPECT_EQ(calls_, 0);
}

TEST_F(ServerTest, BelievesForwardedAddressesOnlyFromTrustedProxies) {
  serverOptions o;
  start(o);
  httplib::Client client("127.0.0.1", server_->port());
  // With no trusted proxy the header is ignored and the peer's own address is reported. The
  // handler returns the bare address; the newline comes from textResponse.
  EXPECT_EQ(client.Get("/ip", {{"X-Forwarded-For", "203.0.113.9"}})->body, "127.0.0.1\n");
  // The first server is stopped before start() puts another in server_. The new one has its own
  // port, hence the second client.
  server_->stop();
  o.TrustedProxies = {"127.0.0.1"};
  start(o);
  httplib::Client proxied("127.0.0.1", server_->port());
  EXPECT_EQ(proxied.Get("/ip", {{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}})->body, "203.0.113.9\n")
      << "the last hop, the one the proxy added";
}

TEST_F(ServerTest, StopEndsPromptlyWithIdleConnectionsOpen) {
  start();
  std::vector<std::unique_ptr<rawClient>> clients;
  // These clients connect and send nothing, so stop() cannot count on a request finishing to get
  // rid of them.
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<rawClient>(server_->port()));
  auto begin = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  bool closed = false;
  (void)clients[0]->receive(2s, &closed);
  EXPECT_TRUE(closed);
}

TEST_F(ServerTest, ServesTlsAndRefusesPlainHttpOnTheTlsPort) {
  // The process id keeps test programs running side by side out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("orvik-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost"
      " -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // The exit status is the one sign of failure, as the command's output is discarded; it needs
  // openssl on the PATH.
  ASSERT_EQ(std::system(make.c_str()), 0);
  serverOptions o;
  o.TlsCertFile = cert;
  o.TlsKeyFile = key;
  start(o);
  EXPECT_TRUE(server_->tls());
  httplib::SSLClient tls("127.0.0.1", server_->port());
  // The certificate is self-signed, so a verifying client would refuse it before the request.
  tls.enable_server_certificate_verification(false);
  auto r = tls.Get("/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /hello 0\n");

  rawClient plain(server_->port());
  plain.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  bool closed = false;
  // Whatever bytes the TLS side sends back are accepted, as long as they hold no 200 and the
  // connection ends.
  EXPECT_EQ(plain.receive(3s, &closed).find("200"), std::string::npos);
  EXPECT_TRUE(closed);

  // A renewed certificate is read again; connections made after it get it.
  std::string renew =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
      "/CN=renewed -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(renew.c_str()), 0);
  // The new pair was written over the same two paths, so the running server rereads them without a
  // new port or a restart.
  ASSERT_TRUE(server_->reloadTls());
  std::string subject = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(server_->port()) +
                        " 2>/dev/null | openssl x509 -noout -subject > " + (dir / "subject").string();
  // A pipeline's status is that of its last command, so this fails when s_client passed on no
  // certificate to parse.
  ASSERT_EQ(std::system(subject.c_str()), 0);
  std::ifstream subjectFile(dir / "subject");
  std::string line;
  std::getline(subjectFile, line);
  EXPECT_NE(line.find("CN = renewed"), std::string::npos) << line;
  // The certificate file stays, so the reload fails for the key alone. The client below then shows
  // that new connections are still served.
  std::filesystem::remove(key);
  EXPECT_FALSE(server_->reloadTls()) << "a missing key keeps the old one";
  httplib::SSLClient after("127.0.0.1", server_->port());
  after.enable_server_certificate_verification(false);
  EXPECT_TRUE(after.Get("/hello"));

  serverOptions missing;
  missing.TlsCertFile = (dir / "none.pem").string();
  missing.TlsKeyFile = key;
  // At startup there is no earlier pair to fall back on, so unreadable files refuse the whole
  // start. The key was removed above, so both paths are missing here.
  auto refused = startHttpServer(missing, [](const httpRequest&) { return textResponse(200, ""); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message.find("TLS certificate or key"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(LoopbackAddress, Table) {
  struct row {
    const char* Address;
    bool Want;
  };
  for (const row& r : std::vector<row>{{"127.0.0.1", true},
                                       {"127.8.9.10", true},
                                       {"::1", true},
                                       {"localhost", true},
                                       {"0.0.0.0", false},
                                       {"10.0.0.1", false},
                                       {"::", false},
                                       {"relay.example.com", false}}) {
    EXPECT_EQ(isLoopbackAddress(r.Address), r.Want) << r.Address;
  }
}

}  // namespace
}  // namespace orvik::relay
