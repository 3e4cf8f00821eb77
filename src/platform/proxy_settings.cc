/*
 * Turns the text of a user's proxy settings into decisions: which server handles a scheme, and
 * whether a host skips the proxy. Both lookups cut their list into non-empty entries with the same
 * splitter, and the bypass check then runs entries through a small wildcard matcher. Nothing is
 * kept between calls, so the order of calls does not matter.
 */
#include "platform/proxy_settings.h"

#include <vector>

#include "base/text.h"

namespace orvik::platform {
namespace {

std::vector<std::string> entries(std::string_view list, std::string_view separators) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos) out.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// text matched against pattern, in which "*" stands for any run of
// characters; both already lowered.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // On a mismatch the latest star takes one more character and matching restarts behind it. With
  // "*.b" against "a.a.b" the star grows from "a" to "a.a" before the rest fits.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool wantsAutomaticProxy(const userProxySettings& settings) {
  return settings.AutoDetect || !settings.AutoConfigUrl.empty();
}

std::string proxyForScheme(std::string_view proxyList, std::string_view scheme) {
  std::vector<std::string> servers;
  for (const auto& entry : entries(proxyList, "; \t")) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      servers.push_back(entry);
      continue;
    }
    // An entry for the scheme wins at once, even over plain entries before it; with nothing after
    // "=" it is skipped.
    if (equalFoldAscii(std::string_view(entry).substr(0, eq), scheme) && eq + 1 < entry.size()) {
      return entry.substr(eq + 1);
    }
  }
  std::string out;
  for (const auto& s : servers) out += (out.empty() ? "" : ";") + s;
  return out;
}

bool bypassesProxy(std::string_view bypassList, std::string_view host, unsigned port) {
  const std::string lowHost = asciiLower(host);
  const std::string withPort = lowHost + ":" + std::to_string(port);
  for (auto entry : entries(bypassList, ";, \t\r\n")) {
    entry = asciiLower(entry);
    if (entry == "<local>") {
      // The colon test keeps IPv6 addresses, which may have no dot either, from counting as local
      // names.
      if (lowHost.find('.') == std::string::npos && lowHost.find(':') == std::string::npos) return true;
      continue;
    }
    if (size_t scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    // An entry that ends in ":digits" names a port as well.
    size_t colon = entry.rfind(':');
    bool hasPort = colon != std::string::npos && colon + 1 < entry.size() && entry.find(']') == std::string::npos &&
                   entry.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    // "*.lan:8080" is compared with "a.lan:8080", but "*.lan" with "a.lan" alone, so it holds for
    // every port.
    if (wildcardMatch(entry, hasPort ? withPort : lowHost)) return true;
  }
  return false;
}

}  // namespace orvik::platform
