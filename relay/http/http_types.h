#pragma once

// The request and response records the relay's handlers take and give: plain
// data, so every handler is tested without a socket.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::relay {

struct httpRequest {
  std::string Method;                                        // "GET", "POST", ...
  std::string Path;                                          // the target up to "?", not decoded
  std::string Query;                                         // after "?", not decoded
  std::vector<std::pair<std::string, std::string>> Headers;  // names in lower case
  std::string Body;
  std::string RemoteIp;  // the peer, or the forwarded client behind a trusted proxy
  bool Tls = false;
};

struct httpResponse {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // besides Content-Type and Content-Length
};

using httpHandler = std::function<httpResponse(const httpRequest&)>;

/// The value of the request header name (lower case), or "" when absent.
std::string_view headerValue(const httpRequest& request, std::string_view name);

/// A short plain-text response: the agent shows the first bytes of a refusal
/// to its user, so bodies stay one line without secrets.
httpResponse textResponse(int status, std::string body);

/// A JSON response of the serialized body.
httpResponse jsonResponse(int status, std::string body);

/// The path split at "/", empty parts kept ("/a/b" -> "", "a", "b").
std::vector<std::string_view> pathParts(std::string_view path);

}  // namespace orvik::relay
