#pragma once

#include <functional>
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

// The proxy that the environment names for a URL, read as curl reads the
// same variables: HTTPS_PROXY (or https_proxy) for https, http_proxy (or
// HTTP_PROXY) for http, none for a host that NO_PROXY (or no_proxy) lists.
struct environmentProxy {
  bool Decides = false;        // a variable names a proxy for the scheme: the environment decides
  bool Direct = false;         // it does, but NO_PROXY lists the host: no proxy
  std::string Server;          // "host:port", port 1080 when the variable names none
  std::string User, Password;  // from "user:password@" in the variable
};

using environmentLookup = std::function<std::string(const char* name)>;

/// What the environment (read through lookup, empty for an unset variable)
/// says about the proxy of a request to host over https (secure) or http.
environmentProxy environmentProxyFor(bool secure, std::string_view host, const environmentLookup& lookup);

/// Whether a NO_PROXY list exempts host: entries separated by ",", "*" for
/// every host, an entry matching the host itself or any host under it (a
/// leading "." is ignored), compared without regard to case.
bool bypassedByNoProxy(std::string_view noProxyList, std::string_view host);

}  // namespace orvik::platform
