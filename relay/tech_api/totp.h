#pragma once

// One-time codes for sign-in (RFC 6238 TOTP: HMAC-SHA1, 30 s steps, six
// digits, one step either side), the seed kept sealed under a key from the
// config (libsodium's crypto_secretbox), and recovery codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::relay {

inline constexpr int64_t kTotpStepMs = 30 * 1000;

/// The six-digit code of seed (raw bytes) for step (RFC 6238: the count of
/// 30 s steps since 1970), with its leading zeros.
std::string totpCode(std::string_view seed, int64_t step);

/// The step whose code is code, of the steps at nowMs and one either side,
/// that is later than lastUsedStep (a used step is refused again); nullopt
/// when none.
std::optional<int64_t> matchTotp(std::string_view seed, std::string_view code, int64_t nowMs, int64_t lastUsedStep);

/// RFC 4648 base32 without padding, as authenticator apps take a seed.
std::string base32Encode(std::string_view bytes);
/// Reads base32 (letter case, blanks and padding aside); fails on any other character.
result<std::string> base32Decode(std::string_view text);

/// 20 random bytes: a new seed.
std::string newTotpSeed();

/// The otpauth:// address an authenticator app reads (as a QR code or typed).
std::string totpUri(std::string_view issuer, std::string_view login, std::string_view seed);

/// seed sealed under keyHex (64 hex characters, 32 bytes) as hex of nonce
/// and box; fails on a bad key.
result<std::string> sealTotpSeed(std::string_view seed, std::string_view keyHex);
/// The seed of sealed; fails on a bad key or a box that does not open.
result<std::string> openTotpSeed(std::string_view sealed, std::string_view keyHex);

/// count new recovery codes: ten characters from an alphabet without look-alikes, "XXXXX-XXXXX".
std::vector<std::string> newRecoveryCodes(int count);

}  // namespace orvik::relay
