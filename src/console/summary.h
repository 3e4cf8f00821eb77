#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace orvik {

/// A duration in short Croatian units: "45 sek", "9 min 59 sek", "2 h 2 min".
std::string formatDurationCroatian(std::chrono::nanoseconds d);

/// Prints the end-of-session summary; elapsed is rounded to whole seconds
/// (a half second rounds up).
void printSessionSummary(std::ostream& out, const std::string& sessionId, std::chrono::nanoseconds elapsed,
                         int64_t executed, int64_t succeeded);

}  // namespace orvik
