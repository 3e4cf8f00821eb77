#pragma once

#include <chrono>
#include <string>

namespace orvik {

/// Returns d rounded to the nearest millisecond (a half rounds up) in the
/// short notation of reports and retry lines: "0s", "850ms", "1.5s",
/// "1m0.25s", "1h0m0s". A negative duration reads "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace orvik
