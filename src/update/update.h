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

/// Removes the executable that an earlier update left behind as ".old".
void cleanupOldExe();

/// Asks the relay which build it offers.
result<versionInfo> fetchVersionInfo(const platform::httpClient& client, const std::string& baseUrl);

/// True only when both versions are valid and offered is greater.
bool isNewerVersion(std::string_view offered, std::string_view current);

/// Offers a signed newer build to the user and installs it; returns when
/// nothing was installed, ends the process with 0 after an installation.
void maybeApplyUpdate(const platform::httpClient& client, const std::string& baseUrl, const versionInfo& info);

}  // namespace orvik
