#include "platform/proxy_settings.h"

#include <initializer_list>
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

namespace {

std::string firstSet(const environmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (std::string v = lookup(n); !v.empty()) return v;
  }
  return {};
}

}  // namespace

bool bypassedByNoProxy(std::string_view noProxyList, std::string_view host) {
  std::string lowered = asciiLower(host);
  std::string_view h = lowered;
  size_t pos = 0;
  while (pos <= noProxyList.size()) {
    size_t end = noProxyList.find(',', pos);
    if (end == std::string_view::npos) end = noProxyList.size();
    std::string entry = asciiLower(trimSpace(noProxyList.substr(pos, end - pos)));
    pos = end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

environmentProxy environmentProxyFor(bool secure, std::string_view host, const environmentLookup& lookup) {
  environmentProxy out;
  std::string value =
      secure ? firstSet(lookup, {"HTTPS_PROXY", "https_proxy"}) : firstSet(lookup, {"http_proxy", "HTTP_PROXY"});
  if (value.empty()) return out;
  out.Decides = true;
  if (bypassedByNoProxy(firstSet(lookup, {"NO_PROXY", "no_proxy"}), host)) {
    out.Direct = true;
    return out;
  }
  if (size_t scheme = value.find("://"); scheme != std::string::npos) value.erase(0, scheme + 3);
  value = value.substr(0, value.find('/'));
  if (size_t at = value.rfind('@'); at != std::string::npos) {
    std::string userInfo = value.substr(0, at);
    value.erase(0, at + 1);
    size_t colon = userInfo.find(':');
    out.User = userInfo.substr(0, colon);
    if (colon != std::string::npos) out.Password = userInfo.substr(colon + 1);
  }
  if (value.find(':') == std::string::npos || (!value.empty() && value.back() == ']')) value += ":1080";
  out.Server = value;
  return out;
}

}  // namespace orvik::platform
