/*
 * Checks that saturatingAdd treats a negative duration as zero and stops at the last time point
 * where a plain sum would overflow.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(ProcessDeadlineTest, SaturatingAdd) {
  const auto now = clock::now();
  // This is the ceiling: from 10ns below it, adding 10ns lands exactly on it, and adding 9ns stays
  // 1ns short.
  const auto last = clock::time_point::max();
  struct {
    const char* Name;
    clock::time_point From;
    std::chrono::nanoseconds Add;
    clock::time_point Want;
  } cases[] = {
      {"ordinary limit", now, 30s, now + 30s},
      {"zero", now, 0ns, now},
      {"negative is no time", now, -5s, now},
      {"limit of centuries", now, std::chrono::nanoseconds::max(), last},
      {"from the last point", last, 1ns, last},
      {"just past the end", last - 10ns, 10ns, last},
      {"just before the end", last - 10ns, 9ns, last - 1ns},
  };
  for (const auto& c : cases) EXPECT_EQ(saturatingAdd(c.From, c.Add), c.Want) << c.Name;
}

}  // namespace
}  // namespace orvik::platform
