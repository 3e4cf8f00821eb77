#pragma once

// One request parsed from bytes with the server's limits, as a connection
// reads it: the header limit, then the body limit that the method and path
// choose. The fuzz target drives the limits through it.

#include <string_view>

#include "relay/http/http_types.h"
#include "relay/http/server.h"

namespace orvik::relay {

struct parseOutcome {
  bool Complete = false;  // a whole request was read
  int Refusal = 0;        // else the status the server answers: 400, 413 or 431; 0 when the bytes ended early
  httpRequest Request;    // when Complete
};

/// Parses the first request in bytes.
parseOutcome parseRequest(std::string_view bytes, const serverOptions& options);

}  // namespace orvik::relay
