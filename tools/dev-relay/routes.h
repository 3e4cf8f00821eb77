// The development relay's routes: the agent's session and update calls, and
// the technician's side under /admin.

#pragma once

#include <httplib.h>

#include "options.h"
#include "state.h"

namespace devrelay {

// Registers every route on server, and a logger that records each request
// in st. st and o must outlive the server.
void addRoutes(httplib::Server& server, relayState& st, const options& o);

}  // namespace devrelay
