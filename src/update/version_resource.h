#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace orvik {

// The file version of a Windows program (FILEVERSION a,b,c,d of its
// version resource): major, minor, patch and a fourth number.
struct fileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Patch = 0;
  uint16_t Build = 0;
};

/// Reads the file version from the version resource of a Windows program,
/// given the bytes of its file (PE32 or PE32+). Fails with the reason when
/// the bytes are not such a program, it has no version resource, or the
/// resource is damaged; never reads outside exe.
result<fileVersion> windowsFileVersion(std::string_view exe);

}  // namespace orvik
