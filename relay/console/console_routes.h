#pragma once

// The console's addresses under /console: each page asks the technician API
// for what it shows, on the caller's behalf (the same cookie, so the API
// decides who may see what), and renders the reply. The console has no other
// way into the relay.

#include <string_view>

#include "relay/http/http_types.h"

namespace orvik::relay {

inline constexpr std::string_view kConsolePrefix = "/console";

/// Whether path is "/console" or lies under "/console/".
bool isConsolePath(std::string_view path);

/// Answers one request for a console page or static file; techApi answers
/// the technician API calls made for it.
httpResponse handleConsoleRequest(const httpHandler& techApi, const httpRequest& request);

/// Decodes a form's query value: "+" as a blank and %XX as its byte.
std::string decodeQueryValue(std::string_view value);

}  // namespace orvik::relay
