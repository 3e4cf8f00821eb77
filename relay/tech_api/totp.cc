/*
 * Computes and checks six-digit sign-in codes, and creates, encodes, seals and reopens the seeds
 * behind them. A seed starts as raw random bytes; totpUri passes it to an authenticator app in
 * base32, while sealTotpSeed turns it into hex text for keeping. openTotpSeed has to recover the
 * raw bytes, under the same key, before matchTotp can use them. No seed, key or used step is held
 * here between calls, so the caller carries them.
 */
#include "relay/tech_api/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>

namespace orvik::relay {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// sodium_init runs once and its outcome is kept; it returns 1 when the library was already
// started, hence the test for >= 0.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string toHex(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

result<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail("odd hex length");
  std::string out(hex.size() / 2, '\0');
  size_t written = 0;
  // Without an ignore list or end pointer, a stray character makes the decoding fail instead of
  // ending it early.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                     &written, nullptr) != 0 ||
      written != out.size()) {
    return fail("not hex");
  }
  return out;
}

result<std::string> keyOf(std::string_view keyHex) {
  auto key = fromHex(keyHex);
  if (!key || key->size() != crypto_secretbox_KEYBYTES) return fail("the TOTP key must be 64 hex characters");
  return key;
}

}  // namespace

std::string totpCode(std::string_view seed, int64_t step) {
  // RFC 4226 section 5.3: HMAC-SHA1 over the big-endian counter, dynamic
  // truncation, modulo 10^6. Authenticator apps expect SHA-1, which
  // libsodium lacks: OpenSSL's HMAC.
  std::array<unsigned char, 8> counter{};
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), seed.data(), static_cast<int>(seed.size()), counter.data(), counter.size(), mac.data(), &length);
  // The offset is 0 to 15, so the four bytes read from it end at index 18 at most, inside SHA-1's
  // 20-byte result.
  const int offset = mac[length - 1] & 0x0f;
  const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  std::string code = std::to_string(binary % 1000000);
  // A remainder of 4321 becomes "004321".
  return std::string(6 - code.size(), '0') + code;
}

// A code is refused a second time only if the caller stores the returned step and passes it back
// as lastUsedStep. At nowMs 90000 the steps tried are 2, 3 and 4; with lastUsedStep 3 only 4
// remains.
std::optional<int64_t> matchTotp(std::string_view seed, std::string_view code, int64_t nowMs, int64_t lastUsedStep) {
  if (code.size() != 6) return std::nullopt;
  const int64_t now = nowMs / kTotpStepMs;
  for (int64_t step : {now - 1, now, now + 1}) {
    if (step <= lastUsedStep) continue;
    const std::string want = totpCode(seed, step);
    // The comparison takes constant time and reads six bytes, which the length check above
    // guarantees.
    if (sodium_memcmp(want.data(), code.data(), 6) == 0) return step;
  }
  return std::nullopt;
}

std::string base32Encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Leftover bits are filled with zeros on the right: byte 0x66 splits into 01100 and 110, the
  // latter becomes 11000, giving "MY".
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

result<std::string> base32Decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '=' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t value = kBase32.find(c);
    if (value == std::string_view::npos) return fail("not base32: \"" + std::string(1, c) + "\"");
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // Fewer than eight leftover bits are dropped: "MY" carries ten bits and yields the single byte
  // 0x66.
  return out;
}

std::string newTotpSeed() {
  (void)sodiumReady();
  std::string seed(20, '\0');
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

std::string totpUri(std::string_view issuer, std::string_view login, std::string_view seed) {
  // The digits, period and algorithm restate what totpCode and kTotpStepMs use; if they drift
  // apart, the app shows codes that matchTotp rejects.
  return "otpauth://totp/" + std::string(issuer) + ":" + std::string(login) + "?secret=" + base32Encode(seed) +
         "&issuer=" + std::string(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

result<std::string> sealTotpSeed(std::string_view seed, std::string_view keyHex) {
  if (!sodiumReady()) return fail("libsodium could not start");
  auto key = keyOf(keyHex);
  if (!key) return fail(key.error());
  // The nonce must be new for each box under the same key; it is not secret and travels in front
  // of the box, where openTotpSeed looks for it.
  std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  std::string box(seed.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), nonce.data(),
                        reinterpret_cast<const unsigned char*>(key->data()));
  return toHex(nonce.data(), nonce.size()) + toHex(reinterpret_cast<const unsigned char*>(box.data()), box.size());
}

result<std::string> openTotpSeed(std::string_view sealed, std::string_view keyHex) {
  if (!sodiumReady()) return fail("libsodium could not start");
  auto key = keyOf(keyHex);
  if (!key) return fail(key.error());
  auto bytes = fromHex(sealed);
  // This minimum also keeps the size subtractions below from wrapping around.
  if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("the sealed TOTP seed is damaged");
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(bytes->data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  const size_t boxSize = bytes->size() - crypto_secretbox_NONCEBYTES;
  std::string seed(boxSize - crypto_secretbox_MACBYTES, '\0');
  // The box is authenticated, so a wrong key and altered bytes both end here.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(seed.data()), box, boxSize, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return fail("the sealed TOTP seed does not open with this key");
  }
  return seed;
}

std::vector<std::string> newRecoveryCodes(int count) {
  (void)sodiumReady();
  // No 0/O, 1/I/L: codes are read off paper.
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  std::vector<std::string> codes;
  for (int i = 0; i < count; ++i) {
    std::string code;
    for (int j = 0; j < 10; ++j) {
      if (j == 5) code += '-';
      // randombytes_uniform avoids the bias a plain modulo by 31 would give.
      code += kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))];
    }
    codes.push_back(std::move(code));
  }
  return codes;
}

}  // namespace orvik::relay
