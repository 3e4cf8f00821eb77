/*
 * Decides from the URL text alone, with no name lookup, whether a session would use plain http to
 * another machine. The scheme is tested first, then the host is cut out of the authority and
 * compared with the loopback forms; a host that matches none of them counts as remote.
 */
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

bool isUnencryptedRemoteRelay(std::string_view baseUrl) {
  constexpr std::string_view kScheme = "http://";
  if (baseUrl.size() < kScheme.size() || !equalFoldAscii(baseUrl.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view authority = baseUrl.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority[0] == '[') {
    // Without a closing "]" the host is empty, which counts as remote.
    host = authority.substr(1, authority.find(']') == std::string_view::npos ? 0 : authority.find(']') - 1);
    return host != "::1";
  }
  host = authority.substr(0, authority.find(':'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified "localhost."
  return !(equalFoldAscii(host, "localhost") || isIpv4Loopback(host));
}

}  // namespace orvik
