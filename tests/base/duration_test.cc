/*
 * Checks the short notation of a duration: rounded to whole milliseconds with halves going up,
 * trailing zeros of the fraction dropped, and smaller units kept once a larger one appears.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono_literals;

// 12034600us is 12034.6 ms, which rounds to 12035 and prints as 12.035s; a negative duration
// prints as 0s.
TEST(DurationTest, Notation) {
  struct {
    std::chrono::nanoseconds In;
    const char* Want;
  } cases[] = {
      {0ns, "0s"},
      {-5ms, "0s"},
      {499999ns, "0s"},
      {500000ns, "1ms"},
      {850ms, "850ms"},
      {999499999ns, "999ms"},
      {999500000ns, "1s"},
      {1500ms, "1.5s"},
      {12034ms, "12.034s"},
      {12034600us, "12.035s"},
      {60250ms, "1m0.25s"},
      {120s, "2m0s"},
      {90s, "1m30s"},
      {30s, "30s"},
      {600s, "10m0s"},
      {3600s, "1h0m0s"},
      {3723004ms, "1h2m3.004s"},
      {100LL * 365 * 24 * 3600s, "876000h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.In), c.Want) << c.In.count() << "ns";
}

}  // namespace
}  // namespace orvik
