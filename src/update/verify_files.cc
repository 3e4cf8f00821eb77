#include "update/verify.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/files.h"

namespace orvik {
namespace {

// Apart from the checks in verify.cc: the parts that read files through the
// platform, so the checks link without it.
constexpr size_t kSignatureSize = crypto_sign_BYTES;  // 64
constexpr size_t kChunkSize = 64 * 1024;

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

result<std::string> sha256Hex(const std::string& path) {
  auto f = platform::openFile(path, "rb");
  if (!f) return fail(f.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(kChunkSize);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), f->get());
    crypto_hash_sha256_update(&state, chunk.data(), n);
    if (n < chunk.size()) break;
  }
  if (std::ferror(f->get())) return fail("read " + path + ": " + std::strerror(errno));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hexOf(digest);
}

}  // namespace orvik
