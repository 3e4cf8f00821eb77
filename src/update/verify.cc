#include "update/verify.h"

#include <sodium.h>

#include "base/text.h"

namespace orvik {
namespace {

constexpr size_t kSignatureSize = crypto_sign_BYTES;  // 64

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static keeps
// the first answer, so a failure is not retried.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hexOf(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  // Two digits for each of the 32 bytes, plus the terminating NUL that sodium_bin2hex writes.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace

std::string sha256HexOf(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hexOf(digest);
}

status checkDigest(std::string_view build, const std::string& announced) {
  const std::string digest = sha256HexOf(build);
  if (!equalFoldAscii(digest, announced)) {
    return fail("sha256 mismatch (got " + digest + ", expected " + announced + ")");
  }
  return {};
}

status checkSignature(std::string_view build, const signatureFile& signature, std::string_view publicKey) {
  // Compares the size of the whole file, not of Bytes: a 65-byte file also leaves 64 bytes there
  // and would otherwise pass as a signature with its tail ignored.
  if (signature.Size != kSignatureSize) {
    return fail("sig size " + std::to_string(signature.Size) + " != " + std::to_string(kSignatureSize));
  }
  if (!verifyEd25519(build, signature.Bytes, publicKey)) {
    return fail("signature does NOT verify against embedded ORVIK IT public key — odbijam update");
  }
  return {};
}

bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey) {
  // Without a working library the answer is false, so the build is refused.
  if (!sodiumReady()) return false;
  // The call below takes bare pointers for signature and key and assumes their sizes; a shorter
  // buffer would be read past its end.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace orvik
