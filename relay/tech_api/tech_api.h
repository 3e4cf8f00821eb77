#pragma once

// The technicians' JSON API under /api/tech/v1 (docs/relay.md lists every
// call): sign-in with a session cookie (HttpOnly, Secure, SameSite=Strict),
// a CSRF header on every change, the session list, claiming, queueing with
// the agent's own validators, confirming under the per-type policy,
// cancelling, task states and results, policies and the audit log.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "relay/core/core.h"
#include "relay/http/http_types.h"
#include "relay/store/store.h"

namespace orvik::relay {

struct techSettings {
  int64_t IdleTimeoutMs = 30 * 60 * 1000;        // a signed-in session ends after this without a call
  int64_t AbsoluteTimeoutMs = 12 * 3600 * 1000;  // and after this in any case
  std::string CookieName = "orvik_session";
  std::string TotpKey;                         // seals the one-time code seeds (config totp_key)
  std::vector<std::string> TotpRequiredRoles;  // roles that sign in with a one-time code only
  // Imports the release folder dir for publisher (relay/app: the checks of
  // `orvik-relay release import`); unset, an upload is refused.
  std::function<result<releaseRecord>(const std::string& dir, const std::string& publisher)> ImportRelease;
};

struct techApi {
  store& Store;
  auditLog& Audit;
  relayMetrics& Metrics;
  rateLimiter& SignInPerAccount;  // failures per login
  rateLimiter& SignInPerAddress;  // failures per source address
  clockFn Now;
  techSettings Settings;
};

inline constexpr std::string_view kTechPrefix = "/api/tech/v1/";
inline constexpr uint64_t kTechBodyLimit = 64 * 1024;
// A release uploaded from the console: its files, base64 in JSON.
inline constexpr std::string_view kReleaseUploadPath = "/api/tech/v1/releases";
inline constexpr uint64_t kReleaseUploadLimit = 96ull * 1024 * 1024;

/// Whether path belongs to the technicians' API.
bool isTechPath(std::string_view path);

/// Answers one call of the technicians' API.
httpResponse handleTechRequest(techApi& api, const httpRequest& request);

/// The confirmation a task of type with parameters needs under mode
/// ("confirm", "four_eyes", "forbidden"): "" for none (diagnostics, and
/// repair.clean_temp_files when it only counts), else mode itself.
std::string confirmationFor(std::string_view type, const std::string& parametersJson, std::string_view mode);

/// The policy mode of type: the stored one, else "confirm" for repairs and
/// actions, "" for diagnostics.
std::string policyMode(const std::vector<std::pair<std::string, std::string>>& policies, std::string_view type);

}  // namespace orvik::relay
