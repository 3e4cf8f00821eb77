#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

// An HTTP client: every request through it has one overall time limit that
// covers connecting, redirects, sending and reading the whole reply.
// Certificates are verified against the system's trusted roots, the proxy is
// the one the environment names, and at most 10 redirects are followed.
struct httpClient {
  std::chrono::milliseconds Timeout{20000};
};

struct httpRequest {
  std::string Method;  // "GET", "POST"
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Names of headers that are credentials: they are sent only to the origin
  // (scheme, host and port) of Url, never after a redirect to another one.
  std::vector<std::string> SecretHeaders;
};

// Receives the final reply's body in chunks, with its status code. Returning
// false stops the transfer; the request then fails.
using httpBodySink = std::function<bool(long status, std::string_view chunk)>;

/// Sends the request and streams the final reply's body into sink. Returns
/// the final status code, or an error naming the method and the URL
/// (transport, TLS, time limit, refused redirect, sink refusal).
result<long> httpSend(const httpClient& client, const httpRequest& request, const httpBodySink& sink);

// What a redirect from one URL to another may carry.
struct redirectDecision {
  bool Refused = false;      // never follow it (https to plain http, a bad URL)
  bool SameOrigin = false;   // scheme, host and port equal those of the request
  std::string Reason;        // why it was refused
};

/// Decides on a redirect of a request first sent to firstUrl, now at fromUrl,
/// to toUrl. Credentials go only where SameOrigin holds.
redirectDecision decideRedirect(const std::string& firstUrl, const std::string& fromUrl, const std::string& toUrl);

}  // namespace orvik::platform
