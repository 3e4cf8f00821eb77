#pragma once

// Technician accounts: roles, login names, and passwords hashed with
// Argon2id (libsodium's crypto_pwhash_str).

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::relay {

// Roles from the least to the most: each may do what the ones before it may.
//   viewer      sees sessions, tasks and reports
//   technician  claims sessions, queues, confirms its own repairs (policy confirm), cancels
//   approver    also confirms other technicians' repairs (policy four_eyes) and takes over sessions
//   admin       also manages policies and reads the whole audit log
enum class role { viewer = 0, technician = 1, approver = 2, admin = 3 };

/// The role of name ("viewer", "technician", "approver", "admin"), or an error.
result<role> parseRole(std::string_view name);
std::string_view roleName(role r);

/// Checks a login name: 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-".
status checkLogin(std::string_view login);

/// Checks a new password: 10 to 1024 bytes.
status checkNewPassword(std::string_view password);

/// The Argon2id hash of password in crypto_pwhash_str form; fails when
/// libsodium cannot (out of memory).
result<std::string> hashPassword(std::string_view password);

/// Whether password matches hash. A malformed hash matches nothing.
bool verifyPassword(std::string_view password, const std::string& hash);

/// Whether hash was made with other limits than hashPassword uses now (the
/// sign-in then stores a new one).
bool passwordNeedsRehash(const std::string& hash);

/// A hash that no password matches, of the same cost as a real one: an
/// unknown login is checked against it, so the time taken does not tell
/// which logins exist.
const std::string& decoyPasswordHash();

}  // namespace orvik::relay
