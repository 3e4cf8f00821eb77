#include "relay/http/server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>;
// under GCC 12 in C++20 it must come first.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace orvik::relay {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What stop() may do to a connection: close it when it waits for a request,
// or at once.
struct closable {
  virtual ~closable() = default;
  virtual void closeIfIdle() = 0;
  virtual void closeNow() = 0;
};

// What every connection shares: the options, the handler, and the set of
// open connections that stop() closes.
struct serverState {
  serverOptions Options;
  httpHandler Handler;
  bool Tls = false;
  std::mutex Mutex;
  std::set<std::shared_ptr<closable>> Open;
  std::atomic<bool> Stopping{false};
};

// The client's address: the peer, or, when the peer is a trusted proxy, the
// last address of X-Forwarded-For (the one the proxy added).
std::string clientAddress(const serverState& state, const std::string& peer, std::string_view forwarded) {
  if (forwarded.empty()) return peer;
  const auto& proxies = state.Options.TrustedProxies;
  if (std::find(proxies.begin(), proxies.end(), peer) == proxies.end()) return peer;
  size_t comma = forwarded.rfind(',');
  std::string_view last = trimSpaces(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1));
  return last.empty() ? peer : std::string(last);
}

// One connection: read a header, choose the body limit, read the body, hand
// the request to the handler, write the reply, and again while the client
// keeps the connection. Derived supplies the stream (plain or TLS) and how
// it ends (the shape of Beast's advanced server examples).
template <class Derived>
class connection {
 public:
  connection(std::shared_ptr<serverState> state, std::string peer) : state_(std::move(state)), peer_(std::move(peer)) {}

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void readRequest() {
    if (state_->Stopping) return derived().finish();
    idle_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->Options.HeaderLimit));
    // The real limit depends on the path and is set once the header is read;
    // Beast checks a declared length against the limit as the header ends,
    // so until then it is the largest number (Beast 1.74 takes "none" as
    // smaller than every length).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(derived().stream()).expires_after(state_->Options.IdleTimeout);
    http::async_read_header(
        derived().stream(), buffer_, *parser_,
        [self = derived().shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    idle_ = false;
    if (ec == http::error::end_of_stream) return derived().finish();
    if (ec == http::error::header_limit) return refuse(431, "request header too large");
    if (ec == beast::error::timeout || ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset || ec.category() == net::error::get_ssl_category() ||
        ec == net::ssl::error::stream_truncated)
      return derived().finish();
    if (ec) return refuse(400, "bad request: " + ec.message());
    auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view method(req.method_string().data(), req.method_string().size());
    uint64_t limit = state_->Options.BodyLimit ? state_->Options.BodyLimit(method, path) : 0;
    auto length = parser_->content_length();
    if (length && *length > limit) return refuse(413, "request body too large");
    parser_->body_limit(limit);
    beast::get_lowest_layer(derived().stream()).expires_after(state_->Options.RequestTimeout);
    http::async_read(derived().stream(), buffer_, *parser_,
                     [self = derived().shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "request body too large");
    if (ec == beast::error::timeout || ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == http::error::end_of_stream ||
        ec.category() == net::error::get_ssl_category() || ec == net::ssl::error::stream_truncated)
      return derived().finish();
    if (ec) return refuse(400, "bad request: " + ec.message());

    auto req = parser_->release();
    httpRequest in;
    in.Method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    size_t question = target.find('?');
    in.Path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) in.Query = std::string(target.substr(question + 1));
    std::string_view forwarded;
    for (const auto& field : req) {
      in.Headers.emplace_back(lowerAscii(std::string_view(field.name_string().data(), field.name_string().size())),
                              std::string(field.value()));
    }
    for (const auto& [name, value] : in.Headers) {
      if (name == "x-forwarded-for") forwarded = value;
    }
    in.RemoteIp = clientAddress(*state_, peer_, forwarded);
    in.Tls = state_->Tls;
    in.Body = std::move(req.body());

    httpResponse out;
    try {
      out = state_->Handler(in);
    } catch (const std::exception&) {
      // A handler that throws is a fault of ours; the client gets a plain
      // refusal and the connection goes on.
      out = textResponse(500, "internal error");
    }
    bool keepAlive = req.keep_alive() && !state_->Stopping;
    write(std::move(out), keepAlive, req.version());
  }

  // Answers status and ends the connection: after a broken or oversized
  // request the rest of the stream cannot be trusted.
  void refuse(int status, std::string text) { write(textResponse(status, std::move(text)), false, 11); }

  void write(httpResponse out, bool keepAlive, unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(out.Status), version);
    res->set(http::field::content_type, out.ContentType);
    for (auto& [name, value] : out.Headers) res->insert(name, value);
    res->body() = std::move(out.Body);
    res->keep_alive(keepAlive);
    res->prepare_payload();
    beast::get_lowest_layer(derived().stream()).expires_after(state_->Options.RequestTimeout);
    http::async_write(derived().stream(), *res,
                      [self = derived().shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
                        if (ec) return self->derived().finish();
                        if (!keepAlive) return self->derived().shutdown();
                        self->readRequest();
                      });
  }

  std::shared_ptr<serverState> state_;
  std::string peer_;
  bool idle_ = false;  // waiting for the next request (touched on the connection's strand only)
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

class plainConnection : public connection<plainConnection>,
                        public closable,
                        public std::enable_shared_from_this<plainConnection> {
 public:
  plainConnection(tcp::socket socket, std::shared_ptr<serverState> state, std::string peer)
      : connection(std::move(state), std::move(peer)), stream_(std::move(socket)) {}

  beast::tcp_stream& stream() { return stream_; }
  // On the connection's own strand, like everything after it, so that stop()
  // sees its idle flag in order.
  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
  }
  // Ends the connection after the last reply: the send side first, then the
  // rest of what the client still sends is read and dropped for a moment, so
  // that a client in the middle of an oversized body reads the refusal
  // instead of a reset.
  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Only a closing connection needs it: ten thousand idle ones do not.
    drain_ = std::make_unique<std::array<char, 16 * 1024>>();
    linger(0);
  }
  void linger(size_t drained) {
    if (drained > kMaxDrain) return finish();
    stream_.expires_after(std::chrono::seconds(2));
    stream_.async_read_some(net::buffer(*drain_),
                            [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                              if (ec) return self->finish();
                              self->linger(drained + n);
                            });
  }
  void finish() {
    beast::error_code ec;
    stream_.socket().close(ec);
    std::lock_guard lock(state_->Mutex);
    state_->Open.erase(shared_from_this());
  }
  void closeIfIdle() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      if (self->idle_) self->stream_.socket().close(ec);
    });
  }
  void closeNow() override {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  friend class connection<plainConnection>;
  static constexpr size_t kMaxDrain = 8 * 1024 * 1024;
  beast::tcp_stream stream_;
  std::unique_ptr<std::array<char, 16 * 1024>> drain_;
};

class tlsConnection : public connection<tlsConnection>,
                      public closable,
                      public std::enable_shared_from_this<tlsConnection> {
 public:
  tlsConnection(tcp::socket socket, std::shared_ptr<ssl::context> context, std::shared_ptr<serverState> state,
                std::string peer)
      : connection(std::move(state), std::move(peer)),
        context_(std::move(context)),
        stream_(std::move(socket), *context_) {}

  beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->state_->Stopping) return self->finish();
      beast::get_lowest_layer(self->stream_).expires_after(self->state_->Options.RequestTimeout);
      self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) return self->finish();
        self->readRequest();
      });
    });
  }
  void shutdown() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->finish(); });
  }
  void finish() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
    std::lock_guard lock(state_->Mutex);
    state_->Open.erase(shared_from_this());
  }
  void closeIfIdle() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      if (self->idle_) beast::get_lowest_layer(self->stream_).socket().close(ec);
    });
  }
  void closeNow() override {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  friend class connection<tlsConnection>;
  std::shared_ptr<ssl::context> context_;  // the one it was accepted with, also after a reload
  beast::ssl_stream<beast::tcp_stream> stream_;
};

// A TLS context of the certificate chain and key files: TLS 1.2 and 1.3.
result<std::shared_ptr<ssl::context>> loadContext(const std::string& certFile, const std::string& keyFile) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    context->use_certificate_chain_file(certFile);
    context->use_private_key_file(keyFile, ssl::context::pem);
    return context;
  } catch (const std::exception& e) {
    return fail("TLS certificate or key: " + std::string(e.what()));
  }
}

class beastServer final : public httpServer {
 public:
  beastServer(std::shared_ptr<serverState> state) : state_(std::move(state)), acceptor_(net::make_strand(io_)) {}

  ~beastServer() override { stop(); }

  status start() {
    const serverOptions& o = state_->Options;
    if (state_->Tls) {
      auto context = loadContext(o.TlsCertFile, o.TlsKeyFile);
      if (!context) return fail(context.error());
      ssl_ = std::move(*context);
    }
    beast::error_code ec;
    std::string host = o.Address == "localhost" ? "127.0.0.1" : o.Address;
    auto address = net::ip::make_address(host, ec);
    if (ec) return fail("listen address " + o.Address + ": " + ec.message());
    tcp::endpoint endpoint(address, o.Port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + o.Address + ":" + std::to_string(o.Port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    accept();
    int threads = std::max(1, o.Threads);
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            io_.run();
            return;
          } catch (const std::exception&) {
            // A handler's exception is caught in the connection; anything
            // else must not end the thread that serves the others.
          }
        }
      });
    }
    return {};
  }

  uint16_t port() const override { return port_; }

  status reloadTls() override {
    if (!state_->Tls) return fail("the server speaks plain HTTP");
    auto context = loadContext(state_->Options.TlsCertFile, state_->Options.TlsKeyFile);
    if (!context) return fail(context.error());
    std::lock_guard lock(sslMutex_);
    ssl_ = std::move(*context);
    return {};
  }
  bool tls() const override { return state_->Tls; }

  void stop() override {
    if (state_->Stopping.exchange(true)) return;
    // The acceptor closes on its strand; a second pass through that strand
    // lets an accept that completed before the close run its handler, which
    // then closes the new socket instead of serving it.
    for (int pass = 0; pass < 2; ++pass) {
      auto done = std::make_shared<std::promise<void>>();
      auto passed = done->get_future();
      net::post(acceptor_.get_executor(), [this, pass, done] {
        beast::error_code ec;
        if (pass == 0) acceptor_.close(ec);
        done->set_value();
      });
      passed.wait_for(std::chrono::seconds(2));
    }
    // Idle connections first; a request in progress gets its reply (with
    // Connection: close) for a few seconds before everything is dropped.
    std::vector<std::shared_ptr<closable>> open;
    {
      std::lock_guard lock(state_->Mutex);
      open.assign(state_->Open.begin(), state_->Open.end());
    }
    for (auto& c : open) c->closeIfIdle();
    open.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(state_->Mutex);
        if (state_->Open.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    // The threads have ended: nothing else touches the connections now.
    std::lock_guard lock(state_->Mutex);
    for (auto& c : state_->Open) c->closeNow();
    state_->Open.clear();
  }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec && state_->Stopping) {
        socket.close(ec);
        return;
      }
      if (ec) {
        if (ec == net::error::operation_aborted || state_->Stopping) return;
        accept();  // too many open files and the like: keep accepting
        return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      beast::error_code peerError;
      auto remote = socket.remote_endpoint(peerError);
      std::string peer = peerError ? std::string() : remote.address().to_string();
      if (state_->Tls) {
        std::shared_ptr<ssl::context> context;
        {
          std::lock_guard lock(sslMutex_);
          context = ssl_;
        }
        auto c = std::make_shared<tlsConnection>(std::move(socket), std::move(context), state_, peer);
        {
          std::lock_guard lock(state_->Mutex);
          state_->Open.insert(c);
        }
        c->start();
      } else {
        auto c = std::make_shared<plainConnection>(std::move(socket), state_, peer);
        {
          std::lock_guard lock(state_->Mutex);
          state_->Open.insert(c);
        }
        c->start();
      }
      accept();
    });
  }

  std::shared_ptr<serverState> state_;
  net::io_context io_;
  std::mutex sslMutex_;
  std::shared_ptr<ssl::context> ssl_;  // for new connections; a reload puts another in
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

bool isLoopbackAddress(std::string_view address) {
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  beast::error_code ec;
  auto parsed = net::ip::make_address(std::string(address), ec);
  return !ec && parsed.is_loopback();
}

result<std::unique_ptr<httpServer>> startHttpServer(const serverOptions& options, httpHandler handler) {
  auto state = std::make_shared<serverState>();
  state->Options = options;
  state->Handler = std::move(handler);
  if (options.TlsCertFile.empty() != options.TlsKeyFile.empty()) return fail("TLS needs both a certificate and a key");
  state->Tls = !options.TlsCertFile.empty();
  auto server = std::make_unique<beastServer>(state);
  if (auto s = server->start(); !s) return fail(s.error());
  return std::unique_ptr<httpServer>(std::move(server));
}

}  // namespace orvik::relay
