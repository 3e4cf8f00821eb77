#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "relay/store/store.h"

namespace orvik::relay {

/// Opens (creating when missing) the SQLite store in the file at path, in
/// WAL mode, and applies the migrations it lacks. Fails with SQLite's message
/// when the file cannot be opened or a migration fails (nothing of a failed
/// migration is kept). ":memory:" gives a private in-memory store.
result<std::unique_ptr<store>> openSqliteStore(const std::string& path);

}  // namespace orvik::relay
