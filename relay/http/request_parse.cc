/*
 * Feeds the bytes to Beast's parser piece by piece until one request is whole, a limit is broken
 * or the bytes run out, then copies the result into an httpRequest. Bytes after the first request
 * are ignored. RemoteIp and Tls keep their defaults, as there is no connection to take them from.
 */
#include "relay/http/request_parse.h"

// Boost 1.74's awaitable.hpp needs <utility> first under GCC 12 in C++20.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <limits>

namespace orvik::relay {

parseOutcome parseRequest(std::string_view bytes, const serverOptions& options) {
  namespace http = boost::beast::http;
  parseOutcome out;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.HeaderLimit));
  // The real limit depends on method and path, so until the header is read no declared length may
  // be turned down here.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  size_t used = 0;
  bool limited = false;
  while (used < bytes.size() && !parser.is_done()) {
    size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) {
      ec = {};
      // Nothing consumed and more needed: the bytes end inside the header, and another round would
      // loop forever.
      if (n == 0) break;
    }
    if (ec == http::error::header_limit) return {false, 431, {}};
    if (ec == http::error::body_limit) return {false, 413, {}};
    if (ec) return {false, 400, {}};
    used += n;
    if (parser.is_header_done() && !limited) {
      limited = true;
      auto& req = parser.get();
      std::string_view target(req.target().data(), req.target().size());
      std::string_view path = target.substr(0, target.find('?'));
      std::string_view method(req.method_string().data(), req.method_string().size());
      uint64_t limit = options.BodyLimit ? options.BodyLimit(method, path) : 0;
      auto length = parser.content_length();
      // With a limit of 100, a declared length of 101 is refused before its body is parsed. A
      // chunked body declares none and meets the parser's own limit instead.
      if (length && *length > limit) return {false, 413, {}};
      parser.body_limit(limit);
    }
    if (n == 0) break;
  }
  if (!parser.is_done()) {
    // A header that outgrew its limit without ending is refused as the
    // server does once it has read that much.
    if (!parser.is_header_done() && bytes.size() >= options.HeaderLimit) return {false, 431, {}};
    // Complete stays false and Refusal 0, which tells the caller that the bytes ended early.
    return out;
  }
  auto req = parser.release();
  out.Complete = true;
  out.Request.Method = std::string(req.method_string());
  std::string_view target(req.target().data(), req.target().size());
  size_t question = target.find('?');
  out.Request.Path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) out.Request.Query = std::string(target.substr(question + 1));
  for (const auto& field : req) {
    // Names are lowered because headerValue compares them exactly; repeated headers stay separate
    // entries in their order.
    std::string name(field.name_string());
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.Request.Headers.emplace_back(std::move(name), std::string(field.value()));
  }
  out.Request.Body = std::move(req.body());
  return out;
}

}  // namespace orvik::relay
