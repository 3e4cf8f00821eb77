/*
 * Formats a duration by rounding to whole milliseconds first and splitting afterwards, so that a
 * carry reaches the larger units: 59.9996 s becomes 60000 ms and reads "1m0s".
 */
#include "base/duration.h"

#include <cstdint>
#include <cstdio>

namespace orvik {

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns <= 0) return "0s";
  int64_t ms = ns / 1000000;
  // Testing the remainder avoids adding to ns, which could overflow near the int64 limit.
  if (ns % 1000000 >= 500000) ++ms;
  if (ms == 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";

  int64_t hours = ms / 3600000;
  int64_t minutes = ms / 60000 % 60;
  int64_t seconds = ms / 1000 % 60;
  int64_t fraction = ms % 1000;
  std::string out;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds);
  if (fraction > 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "s";
}

}  // namespace orvik
