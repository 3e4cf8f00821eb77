/*
 * Builds replies and takes requests apart; the views that headerValue and pathParts return point
 * into the caller's strings, which must outlive them.
 */
#include "relay/http/http_types.h"

namespace orvik::relay {

std::string_view headerValue(const httpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.Headers) {
    // The comparison is exact, and the first of several headers with the same name wins.
    if (key == name) return value;
  }
  return {};
}

httpResponse textResponse(int status, std::string body) {
  httpResponse r;
  r.Status = status;
  r.Body = std::move(body);
  if (r.Body.empty() || r.Body.back() != '\n') r.Body += '\n';
  return r;
}

httpResponse jsonResponse(int status, std::string body) {
  httpResponse r;
  r.Status = status;
  r.ContentType = "application/json";
  r.Body = std::move(body);
  return r;
}

std::vector<std::string_view> pathParts(std::string_view path) {
  // The result has at least one part: "" gives one empty part, "/" gives two.
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return parts;
    at = slash + 1;
  }
}

}  // namespace orvik::relay
