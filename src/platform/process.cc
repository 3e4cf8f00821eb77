/*
 * Adds a delay to a time point, checking the remaining room first so the sum cannot overflow.
 */
#include "platform/process.h"

namespace orvik::platform {

std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds d) {
  using clock = std::chrono::steady_clock;
  if (d <= std::chrono::nanoseconds::zero()) return t;
  auto room = clock::time_point::max() - t;
  // With 5 ns of room, a d of 5 or more gives max; 4 is added.
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= d) return clock::time_point::max();
  return t + std::chrono::duration_cast<clock::duration>(d);
}

}  // namespace orvik::platform
