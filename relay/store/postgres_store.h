#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "relay/store/store.h"

namespace orvik::relay {

/// Connects to the PostgreSQL server of url ("postgresql://user@host:port/db",
/// any form libpq takes) with a pool of connections, and applies the
/// migrations it lacks; several relays may do so at the same time. Fails with
/// libpq's message (the URL's password left out) when the server cannot be
/// reached or a migration fails (nothing of a failed migration is kept).
result<std::unique_ptr<store>> openPostgresStore(const std::string& url, int connections = 8);

}  // namespace orvik::relay
