#pragma once

#include <string_view>

#include "base/build_version.h"

namespace orvik {

inline constexpr std::string_view kDisplayName = "ORVIK Assistant";
// The version is a build setting: the VERSION file, or ORVIK_VERSION.
inline constexpr std::string_view kVersion = ORVIK_BUILD_VERSION;

}  // namespace orvik
