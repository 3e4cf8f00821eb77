#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono;

// A failed parse marks the test as failed and names the text, but the test goes on with the value
// in t.
system_clock::time_point at(const char* text) {
  system_clock::time_point t;
  EXPECT_TRUE(parseRfc3339(text, t)) << text;
  return t;
}

TEST(Rfc3339Test, Parse) {
  EXPECT_EQ(at("1970-01-01T00:00:00Z").time_since_epoch(), system_clock::duration::zero());
  EXPECT_EQ(at("2025-03-04T09:15:02+01:00"), at("2025-03-04T08:15:02Z"));
  EXPECT_EQ(at("2025-03-04T08:15:02.5-00:30"), at("2025-03-04T08:45:02.500Z"));
  EXPECT_EQ(at("2024-02-29T23:59:59.123456789Z") - at("2024-02-29T23:59:59Z"), nanoseconds(123456789));
  // Beyond about 126 years from 1970 an instant is held there: still far
  // ahead or long past, never a wrapped-around clock.
  EXPECT_GT(at("9999-12-31T23:59:59Z"), at("2090-01-01T00:00:00Z"));
  EXPECT_LT(at("0001-01-01T00:00:00Z"), at("1900-01-01T00:00:00Z"));
  for (const char* bad :
       {"", "soon", "2025-03-04 09:15:02Z", "2025-03-04T09:15Z", "2025-03-04T09:15:02", "2025-02-30T00:00:00Z",
        "2025-03-04T24:00:00Z", "2025-03-04T09:15:02.Z", "2025-03-04T09:15:02+0100", "2025-03-04T09:15:02Zx"}) {
    system_clock::time_point t;
    EXPECT_FALSE(parseRfc3339(bad, t)) << bad;
  }
}

}  // namespace
}  // namespace orvik
