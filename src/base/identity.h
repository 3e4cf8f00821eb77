#pragma once

#include <string_view>

namespace orvik {

inline constexpr std::string_view kDisplayName = "ORVIK Assistant";
inline constexpr std::string_view kVersion = "0.9.0";

}  // namespace orvik
