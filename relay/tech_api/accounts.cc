/*
 * Holds the rules for technician accounts: role names map to enum values by position, and login
 * names and new passwords are checked for form only. Passwords go through libsodium; hashPassword
 * makes the string that verifyPassword and passwordNeedsRehash later read, and each of them starts
 * the library first through sodiumReady. Nothing here touches a store.
 */
#include "relay/tech_api/accounts.h"

#include <sodium.h>

#include <array>

namespace orvik::relay {
namespace {

// The position is the enum value: "approver" at index 2 becomes role 2. Keep the order in step
// with enum role, since parseRole and roleName both cast between the two.
constexpr std::array<std::string_view, 4> kRoleNames = {"viewer", "technician", "approver", "admin"};

bool sodiumReady() {
  // The static runs sodium_init once, even with several threads; a failed start stays failed until
  // the process ends.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

result<role> parseRole(std::string_view name) {
  for (size_t i = 0; i < kRoleNames.size(); ++i) {
    if (kRoleNames[i] == name) return static_cast<role>(i);
  }
  return fail("unknown role \"" + std::string(name) + "\" (viewer, technician, approver, admin)");
}

std::string_view roleName(role r) { return kRoleNames[static_cast<size_t>(r)]; }

status checkLogin(std::string_view login) {
  if (login.empty() || login.size() > 64) return fail("a login name has 1 to 64 characters");
  for (char c : login) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return fail("a login name holds only letters, digits, \".\", \"_\" and \"-\"");
  }
  return {};
}

status checkNewPassword(std::string_view password) {
  if (password.size() < 10) return fail("a password has at least 10 characters");
  if (password.size() > 1024) return fail("a password has at most 1024 characters");
  return {};
}

result<std::string> hashPassword(std::string_view password) {
  if (!sodiumReady()) return fail("libsodium did not start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return fail("password hashing ran out of memory");
  }
  return std::string(out);
}

bool verifyPassword(std::string_view password, const std::string& hash) {
  if (!sodiumReady() || hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool passwordNeedsRehash(const std::string& hash) {
  if (!sodiumReady()) return false;
  return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

const std::string& decoyPasswordHash() {
  // Built on the first call and kept, so later sign-ins pay only for the verification.
  static const std::string decoy = [] {
    char random[33];
    (void)sodiumReady();
    randombytes_buf(random, 32);
    random[32] = '\0';
    auto h = hashPassword(std::string_view(random, 32));
    return h ? *h : std::string();
  }();
  return decoy;
}

}  // namespace orvik::relay
