/*
 * Checks two helpers of the session set-up: one bounds the polling interval, the other removes
 * slashes from the end of an address.
 */
#include "app/session_wiring.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono;

TEST(SessionWiringTest, PollInterval) {
  EXPECT_EQ(pollInterval(0), seconds(2));
  EXPECT_EQ(pollInterval(-7), seconds(2));
  EXPECT_EQ(pollInterval(1), seconds(1));
  EXPECT_EQ(pollInterval(30), seconds(30));
  // INT64_MAX seconds would overflow a 64-bit nanosecond count, so the ceiling matters.
  EXPECT_EQ(pollInterval(INT64_MAX), hours(24));
}

TEST(SessionWiringTest, StripTrailingSlashes) {
  EXPECT_EQ(stripTrailingSlashes("https://r.example//"), "https://r.example");
  EXPECT_EQ(stripTrailingSlashes("///"), "");
}

}  // namespace
}  // namespace orvik
