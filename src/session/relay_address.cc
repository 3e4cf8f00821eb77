#include "session/relay_address.h"

#include <charconv>

#include "base/text.h"

namespace orvik {
namespace {

// Whether text is a dotted IPv4 address whose first number is 127.
bool isIpv4Loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must fill the whole part, so "127.0.0.1.example.com" fails at "example".
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    if (first < 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // The short form "127.1" has two parts and so counts as remote.
  return parts == 4 && first == 127;
}

}  // namespace

namespace {

// The text after "scheme://" when baseUrl has that scheme (any letter case).
bool afterScheme(std::string_view baseUrl, std::string_view scheme, std::string_view& rest) {
  if (baseUrl.size() < scheme.size() || !equalFoldAscii(baseUrl.substr(0, scheme.size()), scheme)) return false;
  rest = baseUrl.substr(scheme.size());
  return true;
}

}  // namespace

bool isLoopbackRelay(std::string_view baseUrl) {
  std::string_view authority;
  if (!afterScheme(baseUrl, "http://", authority) && !afterScheme(baseUrl, "https://", authority)) return false;
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close != std::string_view::npos && authority.substr(1, close - 1) == "::1";
  }
  std::string_view host = authority.substr(0, authority.find(':'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified "localhost."
  return equalFoldAscii(host, "localhost") || isIpv4Loopback(host);
}

bool isUnencryptedRemoteRelay(std::string_view baseUrl) {
  std::string_view rest;
  return afterScheme(baseUrl, "http://", rest) && !isLoopbackRelay(baseUrl);
}

}  // namespace orvik
