/*
 * Walks a request through its redirects, one exchange per hop, until a reply has no Location.
 * followRedirects keeps a single mutable hop, so what one redirect strips or rewrites stays
 * changed for later hops, while the request itself is left as it was. decideRedirect judges each
 * target before anything is sent to it. resolveLocation is for the exchange to call beforehand,
 * since the loop uses Location as it stands.
 */
#include "platform/http_redirect.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace orvik::platform {
namespace {

constexpr int kMaxRedirects = 10;

// HTTP header names ignore case, so "authorization" must match a listed "Authorization".
bool isSecret(const httpRequest& r, const std::string& name) {
  return std::any_of(r.SecretHeaders.begin(), r.SecretHeaders.end(),
                     [&](const std::string& s) { return equalFoldAscii(s, name); });
}

}  // namespace

std::string urlScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  // A colon further on is not enough: "/a:b" fails at its slash and counts as relative.
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return asciiLower(url.substr(0, colon));
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string resolveLocation(const std::string& base, const std::string& location) {
  if (!urlScheme(location).empty()) return location;
  std::string scheme = urlScheme(base);
  // Must come before the single-slash test, which "//host/x" would also pass and be appended to
  // the old host.
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  size_t authorityStart = scheme.size() + 3;  // after "scheme://"
  size_t pathStart = base.find_first_of("/?#", authorityStart);
  std::string root = base.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return root + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.empty()) return root + path;
  if (location[0] == '?') return root + path + location;
  // The base's last segment is replaced: path "/a/b" with "c" keeps "/a/" and gives "/a/c".
  return root + path.substr(0, path.rfind('/') + 1) + location;
}

redirectDecision decideRedirect(const std::string& firstUrl, const std::string& fromUrl, const std::string& toUrl) {
  redirectDecision d;
  httpOrigin first, from, to;
  if (!httpUrlOrigin(firstUrl, first) || !httpUrlOrigin(fromUrl, from)) {
    d.Refused = true;
    d.Reason = "invalid redirect location";
    return d;
  }
  if (!httpUrlOrigin(toUrl, to)) {
    // A target the HTTP stack cannot read at all, such as another scheme.
    std::string toScheme = urlScheme(toUrl);
    d.Refused = true;
    d.Reason = from.Scheme == "https" && !toScheme.empty() && toScheme != "https"
                   ? "refused redirect from https to " + toScheme
                   : "invalid redirect location";
    return d;
  }
  if (from.Scheme == "https" && to.Scheme != "https") {
    d.Refused = true;
    d.Reason = "refused redirect from https to " + to.Scheme;
    return d;
  }
  // Compared with the first URL, not the previous hop: going from A to B and on within B is still
  // foreign.
  d.SameOrigin = to == first;
  return d;
}

result<long> followRedirects(const httpRequest& request, const httpExchange& exchange) {
  httpHop hop{request.Method, request.Url, request.Body, request.Headers};
  for (int hops = 0;; ++hops) {
    auto reply = exchange(hop);
    if (!reply) return fail(reply.error());
    if (reply->Location.empty()) return reply->Status;

    // With hops at 9 the tenth redirect is followed; at 10 the next one fails, so at most 11
    // requests go out.
    if (hops + 1 > kMaxRedirects) return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    redirectDecision decision = decideRedirect(request.Url, hop.Url, reply->Location);
    if (decision.Refused) return fail(decision.Reason);
    // Once the transfer has left the first origin its credentials stay
    // behind, also when a later redirect leads back.
    if (!decision.SameOrigin) {
      std::erase_if(hop.Headers, [&](const auto& header) { return isSecret(request, header.first); });
    }
    // As browsers do: 301, 302 and 303 turn a POST into a GET without body.
    if (reply->Status == 303 || ((reply->Status == 301 || reply->Status == 302) && hop.Method == "POST")) {
      // A 307 or 308 skips this and repeats the method and body.
      hop.Method = "GET";
      hop.Body.clear();
    }
    hop.Url = reply->Location;
  }
}

}  // namespace orvik::platform
