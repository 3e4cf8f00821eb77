#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace orvik {

// The relay's description of the build that it offers.
struct versionInfo {
  bool Available = false;
  std::string Version;
  std::string SHA256;
  std::string BuiltAt;
  int64_t SizeBytes = 0;
  std::string DownloadURL;
  bool Signed = false;
  std::string SignedAt;
  std::string SignatureURL;
};

// A version text read as major.minor.patch; all 0 when not Valid.
struct versionTriple {
  bool Valid = false;
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;
};

/// Removes the executable that an earlier update left behind as ".old".
/// Prints and reports nothing.
void cleanupOldExe();

/// Asks the relay which build it offers (GET baseUrl + "/download/version").
/// Fails on a transport error, a status other than 200 ("version check HTTP
/// %d") or a reply that does not decode.
result<versionInfo> fetchVersionInfo(const platform::httpClient& client, const std::string& baseUrl);

/// Decodes the relay's version reply: unknown keys are ignored, missing keys
/// and null leave a field empty, a value of another kind is an error. Only
/// the first JSON value of body is read.
result<versionInfo> decodeVersionInfo(const std::string& body);

/// Reads "1.2.3" or "v1.2.3" (white space around it allowed); not Valid for
/// anything else.
versionTriple parseVersionTriple(std::string_view text);

/// True only when both versions are valid and offered is greater.
bool isNewerVersion(std::string_view offered, std::string_view current);

/// Prints the notice for a build that is not installed automatically.
void printUpdateNotice(const std::string& baseUrl, const versionInfo& info, std::ostream& out = std::cout);

/// Offers a signed newer build to the user and installs it; returns when
/// nothing was installed, ends the process with 0 after an installation.
/// Announces an unsigned build only.
void maybeApplyUpdate(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                      std::istream& in = std::cin, std::ostream& out = std::cout);

/// Downloads the offered build beside the running executable, checks its
/// digest and signature, swaps it in and starts it. Returns only on failure,
/// with every downloaded file removed and the running executable in place.
status downloadVerifyReplace(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info,
                             std::ostream& out = std::cout);

/// Stores the body of a successful GET of url in the file at path (created
/// or emptied). Fails with the transport error, "HTTP %d" for a status other
/// than 200 (no file is then made), or the file's open or write error.
status downloadTo(const platform::httpClient& client, const std::string& url, const std::string& path);

/// The SHA-256 digest of the file's content as 64 lower-case hexadecimal
/// characters; fails when the file cannot be opened or read.
result<std::string> sha256Hex(const std::string& path);

/// Whether signature is a valid Ed25519 signature of message under the
/// 32-byte publicKey (false for a key or signature of another size).
bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey);

}  // namespace orvik
