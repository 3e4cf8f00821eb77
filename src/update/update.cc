#include "update/update.h"

// Stand-in until self-update lands: the version check is skipped.
namespace orvik {

void cleanupOldExe() {}

result<versionInfo> fetchVersionInfo(const platform::httpClient&, const std::string&) {
  return fail("version check not available");
}

bool isNewerVersion(std::string_view, std::string_view) { return false; }

void maybeApplyUpdate(const platform::httpClient&, const std::string&, const versionInfo&) {}

}  // namespace orvik
