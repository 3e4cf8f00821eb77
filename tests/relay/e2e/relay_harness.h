#pragma once

// The real relay for end-to-end tests: orvik-relay init and serve on a free
// loopback port in a temporary folder, and a technician that speaks the
// technicians' API as the console does.
//
// The store comes from one place: ORVIK_RELAY_TEST_STORE, a PostgreSQL URL
// or "sqlite" (the default: a file in the temporary folder), so the same
// tests run on either store.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/e2e.h"

namespace orvik::testing {

std::string relayPath();  // build/orvik-relay

inline constexpr const char* kAdminPassword = "admin-password-1";

class relayServer {
 public:
  /// Runs init (admin "ada") with settings merged into relay.json, then serve.
  explicit relayServer(const nlohmann::json& settings = nlohmann::json::object());
  ~relayServer();  // SIGTERM, then waits
  relayServer(const relayServer&) = delete;
  relayServer& operator=(const relayServer&) = delete;

  const std::string& url() const { return url_; }
  std::string configPath() const;
  /// Runs an orvik-relay command with --config; returns its outcome.
  agentOutcome command(std::vector<std::string> args, const std::string& stdinText = "") const;
  /// Stops serve and returns its output (the log on standard error).
  agentOutcome stop();

 private:
  std::unique_ptr<tempDir> dir_;
  std::unique_ptr<agentProcess> serve_;
  std::string url_;
  bool stopped_ = false;
};

// A signed-in technician.
class technician {
 public:
  technician(const std::string& url, const std::string& login, const std::string& password);
  bool signedIn() const { return !cookie_.empty(); }
  /// GET under /api/tech/v1/; returns the status and the JSON body.
  std::pair<int, nlohmann::json> get(const std::string& path) const;
  /// POST under /api/tech/v1/ with the cookie and the CSRF header.
  std::pair<int, nlohmann::json> post(const std::string& path, const nlohmann::json& body) const;

 private:
  std::string host_;
  int port_ = 0;
  std::string cookie_;
  std::string csrf_;
};

/// A raw HTTP call to the relay (the agent's calls with chosen faults).
std::pair<int, std::string> relayCall(const std::string& url, const std::string& method, const std::string& path,
                                      const std::string& body = "", const std::string& secret = "");

}  // namespace orvik::testing
