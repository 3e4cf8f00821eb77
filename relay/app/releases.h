#pragma once

// Publishing update builds: importing a folder made by `make release`.

#include <string>

#include "base/error.h"
#include "relay/core/core.h"
#include "relay/store/store.h"

namespace orvik::relay {

/// Imports the release in dir: SHA256SUMS must list every file it names with
/// the right digest and include the executable; the executable's digest and
/// size must match version.json; its Ed25519 signature must verify against
/// publicKeyHex (the agent's own check); and its version must be greater than
/// every version imported before. The files are stored and served at
/// /download/VERSION/NAME. Fails with the first check that does not hold.
result<releaseRecord> importRelease(store& db, auditLog& audit, const std::string& dir, const std::string& publicKeyHex,
                                    const std::string& publisher, int64_t now);

}  // namespace orvik::relay
