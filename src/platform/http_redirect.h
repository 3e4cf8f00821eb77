#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http.h"

namespace orvik::platform {

// The redirect policy of both HTTP builds. Each build supplies how it reads a
// URL's origin and one exchange (one request, one reply); the hop loop here
// decides whether and how a redirect is followed.

// Scheme, host and port of a URL, as the build's HTTP stack connects to them.
struct httpOrigin {
  std::string Scheme, Host, Port;  // scheme and host lowered, port in digits
  bool operator==(const httpOrigin&) const = default;
};

/// Reads the origin of an http or https URL with the build's own URL reader.
/// Implemented by each HTTP build.
bool httpUrlOrigin(const std::string& url, httpOrigin& out);

/// The scheme of an absolute URL, lowered; empty for a relative reference.
std::string urlScheme(std::string_view url);

/// Whether a reply with this status sends the client on to its Location:
/// 301, 302, 303, 307 and 308.
bool isRedirectStatus(long status);

/// A Location header made absolute against the URL of the request that got
/// it: an absolute URL as it is, a scheme-relative one with the base's
/// scheme, an absolute path, a query or a relative path against the base.
std::string resolveLocation(const std::string& base, const std::string& location);

// One request of a transfer: the URL it goes to now and what it carries.
struct httpHop {
  std::string Method;
  std::string Url;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // credentials left out once the origin changed
};

// The reply to one hop. Location is the absolute URL a redirect points to;
// it is empty for the final reply, which the exchange has handed to the
// reader (or which the reader stopped).
struct httpHopReply {
  long Status = 0;
  std::string Location;
};

using httpExchange = std::function<result<httpHopReply>(const httpHop&)>;

// What a redirect from one URL to another may carry.
struct redirectDecision {
  bool Refused = false;     // never follow it (https to plain http, a bad URL)
  bool SameOrigin = false;  // scheme, host and port equal those of the request
  std::string Reason;       // why it was refused
};

/// Decides on a redirect of a request first sent to firstUrl, now at fromUrl,
/// to toUrl. Credentials go only where SameOrigin holds.
redirectDecision decideRedirect(const std::string& firstUrl, const std::string& fromUrl, const std::string& toUrl);

/// Sends request through exchange and follows its redirects: at most 10, a
/// 301 or 302 turns a POST into a GET without body (a 303 any method), the
/// secret headers are dropped for good once a redirect leaves the first
/// URL's origin, and a redirect from https to anything else is refused.
/// Returns the final status or the error of the hop that failed.
result<long> followRedirects(const httpRequest& request, const httpExchange& exchange);

}  // namespace orvik::platform
