/*
 * Maps the two public static names to their content type and embedded bytes, and builds the
 * security headers that console replies share.
 */
#include "relay/console/assets.h"

namespace orvik::relay {

staticFile consoleStaticFile(std::string_view name) {
  if (name == "console.js") return {"text/javascript; charset=utf-8", embeddedConsoleFile("console.js")};
  if (name == "console.css") return {"text/css; charset=utf-8", embeddedConsoleFile("console.css")};
  // Both views stay empty, and the caller in console_routes.cc turns an empty Body into a 404.
  return {};
}

std::vector<std::pair<std::string, std::string>> consoleHeaders(bool noStore) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
  if (noStore) headers.emplace_back("Cache-Control", "no-store");
  return headers;
}

}  // namespace orvik::relay
