#pragma once

#include <cstdint>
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

}  // namespace orvik
