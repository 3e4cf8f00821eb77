#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik {

// A signature file as read: at most its first 64 bytes, and its whole size,
// so that an oversized file from the relay costs no memory.
struct signatureFile {
  std::string Bytes;
  uint64_t Size = 0;
};

/// Reads a signature file (see signatureFile).
result<signatureFile> readSignatureFile(const std::string& path);

/// The SHA-256 digest of bytes as 64 lower-case hexadecimal characters.
std::string sha256HexOf(std::string_view bytes);

// A SHA-256 digest computed over bytes as they arrive.
class sha256Stream {
 public:
  sha256Stream();
  ~sha256Stream();
  sha256Stream(const sha256Stream&) = delete;
  sha256Stream& operator=(const sha256Stream&) = delete;
  void add(std::string_view bytes);
  /// The digest of everything added, as 64 lower-case hexadecimal characters.
  std::string finishHex();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

/// Checks a build's digest (64 lower-case hexadecimal characters) against
/// the announced one, letter case aside and nothing trimmed:
/// "sha256 mismatch (got %s, expected %s)".
status checkDigest(const std::string& digest, const std::string& announced);

/// Checks that the signature is 64 bytes ("sig size %d != 64") and a valid
/// Ed25519 signature of the build under publicKey.
status checkSignature(std::string_view build, const signatureFile& signature, std::string_view publicKey);

/// Whether signature is a valid Ed25519 signature of message under the
/// 32-byte publicKey (false for a key or signature of another size).
bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey);

}  // namespace orvik
