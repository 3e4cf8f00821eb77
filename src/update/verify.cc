#include "update/verify.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "platform/files.h"

namespace orvik {
namespace {

constexpr size_t kSignatureSize = crypto_sign_BYTES;  // 64
constexpr size_t kChunkSize = 64 * 1024;

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads the file into memory. With a limit, keeps at most limit bytes but
// still counts them all in total.
result<std::string> readFile(const std::string& path, size_t limit, uint64_t& total) {
  auto f = platform::openFile(path, "rb");
  if (!f) return fail(f.error());
  std::string data;
  std::vector<char> chunk(kChunkSize);
  total = 0;
  try {
    for (;;) {
      size_t n = std::fread(chunk.data(), 1, chunk.size(), f->get());
      total += n;
      size_t keep = std::min(n, limit - std::min(limit, data.size()));
      data.append(chunk.data(), keep);
      if (n < chunk.size()) break;
    }
  } catch (const std::bad_alloc&) {
    return fail("read " + path + ": out of memory");
  } catch (const std::length_error&) {
    return fail("read " + path + ": out of memory");
  }
  if (std::ferror(f->get())) return fail("read " + path + ": " + std::strerror(errno));
  return data;
}

std::string hexOf(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace

result<signatureFile> readSignatureFile(const std::string& path) {
  signatureFile sig;
  auto bytes = readFile(path, kSignatureSize, sig.Size);
  if (!bytes) return fail(bytes.error());
  sig.Bytes = std::move(*bytes);
  return sig;
}

std::string sha256HexOf(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hexOf(digest);
}

struct sha256Stream::state {
  crypto_hash_sha256_state Hash;
};

sha256Stream::sha256Stream() : state_(std::make_unique<state>()) { crypto_hash_sha256_init(&state_->Hash); }

sha256Stream::~sha256Stream() = default;

void sha256Stream::add(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->Hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string sha256Stream::finishHex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->Hash, digest);
  return hexOf(digest);
}

status checkDigest(const std::string& digest, const std::string& announced) {
  if (!equalFoldAscii(digest, announced)) {
    return fail("sha256 mismatch (got " + digest + ", expected " + announced + ")");
  }
  return {};
}

status checkSignature(std::string_view build, const signatureFile& signature, std::string_view publicKey) {
  if (signature.Size != kSignatureSize) {
    return fail("sig size " + std::to_string(signature.Size) + " != " + std::to_string(kSignatureSize));
  }
  if (!verifyEd25519(build, signature.Bytes, publicKey)) {
    return fail("signature does NOT verify against embedded ORVIK IT public key — odbijam update");
  }
  return {};
}

bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (!sodiumReady()) return false;
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace orvik
