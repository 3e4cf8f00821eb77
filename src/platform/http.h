#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

// An HTTP client: every request through it has one overall time limit that
// covers connecting, redirects, sending and reading the whole reply.
// Certificates are verified against the system's trusted roots, the proxy is
// the one the environment names, and at most 10 redirects are followed.
struct httpClient {
  std::chrono::milliseconds Timeout{20000};
};

struct httpRequest {
  std::string Method;  // "GET", "POST"
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Names of headers that are credentials: they are sent only to the origin
  // (scheme, host and port) of Url, never after a redirect to another one.
  std::vector<std::string> SecretHeaders;
};

// The reader of the final reply (the one after any redirects). It is called
// first with the status code and an empty chunk as soon as the status line
// and headers have arrived, before any of the body, and then once for each
// piece of the body in order. It returns true to read on, or false when it
// has read all it wants: the transfer then stops at once, the rest of the
// body is never waited for, and httpSend returns the status as a success.
// A reader that stops for a reason of its own (a body too large, a file it
// cannot write) keeps that reason itself.
using httpBodySink = std::function<bool(long status, std::string_view chunk)>;

/// Sends the request and streams the final reply into sink. Returns the
/// final status code once the body has been read to its end or the reader
/// has stopped, or an error naming the method and the URL (building the
/// request, transport, TLS, time limit, refused redirect). Such an error can
/// also come after the sink has seen the status and part of the body (a
/// body cut, reset or stalled past the time limit); a reader that can make
/// do with part of a body, such as the text of a failure reply, then uses
/// what it received.
result<long> httpSend(const httpClient& client, const httpRequest& request, const httpBodySink& sink);

}  // namespace orvik::platform
