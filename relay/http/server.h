#pragma once

// The relay's HTTP/1.1 server (Boost.Beast over Asio, TLS through OpenSSL):
// keep-alive connections with an idle timeout, limits on the header and on
// each request's body, and a time limit per request. It hands each request
// to one handler as a record and writes the record it returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "relay/http/http_types.h"

namespace orvik::relay {

struct serverOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = 0;        // 0: the system picks a free port
  std::string TlsCertFile;  // both empty: plain HTTP
  std::string TlsKeyFile;
  int Threads = 2;
  std::chrono::milliseconds IdleTimeout{60000};     // between requests on a kept-alive connection
  std::chrono::milliseconds RequestTimeout{30000};  // reading the rest of a request, and writing the reply
  size_t HeaderLimit = 16 * 1024;
  // The largest body a request may carry, chosen by method and path once the
  // header is read; a larger one is answered 413 and the connection closed.
  std::function<uint64_t(std::string_view method, std::string_view path)> BodyLimit;
  // Peers whose X-Forwarded-For is believed (a proxy in front of the relay).
  std::vector<std::string> TrustedProxies;
};

class httpServer {
 public:
  virtual ~httpServer() = default;
  /// The port it listens on (the chosen one when Port was 0).
  virtual uint16_t port() const = 0;
  /// Whether it speaks TLS.
  virtual bool tls() const = 0;
  /// Reads the certificate and key files again; new connections use them,
  /// open ones keep theirs. Fails (keeping the old ones) when they cannot be
  /// loaded, or on a server without TLS.
  virtual status reloadTls() = 0;
  /// Stops accepting, closes idle connections, gives requests in progress a
  /// few seconds, then closes the rest and joins the threads.
  virtual void stop() = 0;
};

/// Starts listening and serving on options.Threads threads. Fails when the
/// address cannot be bound or the certificate or key cannot be loaded.
result<std::unique_ptr<httpServer>> startHttpServer(const serverOptions& options, httpHandler handler);

/// Whether address is a loopback address (127.0.0.0/8, ::1, "localhost").
bool isLoopbackAddress(std::string_view address);

}  // namespace orvik::relay
