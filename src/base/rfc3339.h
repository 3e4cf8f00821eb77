#pragma once

#include <chrono>
#include <string_view>

namespace orvik {

/// Parses an RFC 3339 date-time: date, "T", time with seconds, an optional
/// fraction of a second, then "Z" or a numeric offset
/// ("2025-03-04T09:15:02.5+01:00"). False when text is not one. Instants
/// more than about 126 years from 1970 are held at that distance.
bool parseRfc3339(std::string_view text, std::chrono::system_clock::time_point& out);

}  // namespace orvik
