#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

// The user's own proxy settings on Windows (Internet Options), read by the
// WinHTTP build; the decisions on them are plain text work, kept here.
struct userProxySettings {
  bool AutoDetect = false;    // "Automatically detect settings" (WPAD)
  std::string AutoConfigUrl;  // "Use automatic configuration script"
  std::string Proxy;          // "Use a proxy server": "host:port" or "http=host:port;https=..."
  std::string Bypass;         // its exceptions, "<local>" among them
};

/// Whether the settings ask for automatic proxy configuration: detection or
/// a script. Only then is the network asked for one.
bool wantsAutomaticProxy(const userProxySettings& settings);

/// The proxy of a proxy list for a URL of the given scheme: a list of
/// "scheme=server" entries gives the one for that scheme (or one without a
/// scheme), a plain list is the proxy for every scheme. Empty when the list
/// names none for it: the request goes direct.
std::string proxyForScheme(std::string_view proxyList, std::string_view scheme);

/// Whether a proxy bypass list exempts host (port port) from the proxy:
/// entries separated by ";", "," or white space, "<local>" for host names
/// without a dot, "*" standing for any run of characters, an entry with a
/// port matching only that port; compared without regard to case.
bool bypassesProxy(std::string_view bypassList, std::string_view host, unsigned port);

}  // namespace orvik::platform
