/*
 * Checks the session helpers by value: time parsing, the decision to extend, retry with backoff,
 * the poll interval's bounds and two text functions. Nothing here connects or sleeps, because the
 * current time, the pause and the output stream are passed in. Time points are built from text
 * with the parser under test, so a parser failure shows up in the extension test too.
 */
#include "session/driver.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono;

system_clock::time_point at(const char* text) {
  system_clock::time_point t;
  EXPECT_TRUE(parseRfc3339(text, t)) << text;
  return t;
}

TEST(DriverTest, ParseRfc3339) {
  EXPECT_EQ(at("1970-01-01T00:00:00Z").time_since_epoch(), system_clock::duration::zero());
  // The offset is subtracted to reach UTC: 09:15:02 at +01:00 is 08:15:02Z, and 08:15:02.5 at
  // -00:30 is 08:45:02.5Z.
  EXPECT_EQ(at("2025-03-04T09:15:02+01:00"), at("2025-03-04T08:15:02Z"));
  EXPECT_EQ(at("2025-03-04T08:15:02.5-00:30"), at("2025-03-04T08:45:02.500Z"));
  // Exact equality needs a system_clock that ticks in nanoseconds, as libstdc++'s does.
  EXPECT_EQ(at("2024-02-29T23:59:59.123456789Z") - at("2024-02-29T23:59:59Z"), nanoseconds(123456789));
  for (const char* bad : {"", "soon", "2025-03-04 09:15:02Z", "2025-03-04T09:15Z", "2025-03-04T09:15:02",
                          "2025-02-30T00:00:00Z", "2025-03-04T24:00:00Z", "2025-03-04T09:15:02.Z",
                          "2025-03-04T09:15:02+0100", "2025-03-04T09:15:02Zx"}) {
    system_clock::time_point t;
    EXPECT_FALSE(parseRfc3339(bad, t)) << bad;
  }
}

TEST(DriverTest, ShouldExtendSession) {
  const auto now = at("2026-01-10T12:00:00Z");
  // The limit is 30 minutes and exclusive: 12:29:59.9 extends, 12:30:00 does not. 07:01:00-05:30
  // is 12:31Z, hence false.
  struct {
    const char* Expiry;
    bool Want;
  } cases[] = {
      {"2026-01-10T12:15:00Z", true},        {"2026-01-10T12:31:00Z", false},
      {"2026-01-10T12:29:59.9Z", true},      {"2026-01-10T12:30:00Z", false},
      {"2026-01-10T13:15:00+01:00", true},   {"2026-01-10T07:01:00-05:30", false},
      {"2026-01-10T11:00:00Z", true},        {"not a time", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldExtendSession(c.Expiry, now), c.Want) << c.Expiry;
}

TEST(DriverTest, RetryTransient) {
  std::ostringstream out;
  std::vector<seconds> pauses;
  int calls = 0;
  status s = retryTransient(
      "poll", 5, [&]() -> status { ++calls; return fail("poll tasks failed: HTTP 500 boom"); }, out,
      [&](seconds d) { pauses.push_back(d); });
  ASSERT_FALSE(s);
  EXPECT_EQ(calls, 5);
  // Five attempts have four gaps, so no pause follows the last failure.
  EXPECT_EQ(pauses, (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8)}));
  EXPECT_EQ(s.error().Message, "poll odustaje nakon 5 pokušaja: poll tasks failed: HTTP 500 boom");
  ASSERT_NE(s.error().Cause, nullptr);
  EXPECT_EQ(s.error().Cause->Message, "poll tasks failed: HTTP 500 boom");
  std::string text = out.str();
  EXPECT_NE(text.find("] poll greška (1/5), pauza 1s: poll tasks failed: HTTP 500 boom\n"), std::string::npos);
  EXPECT_NE(text.find("] poll greška (4/5), pauza 8s: "), std::string::npos);
  EXPECT_EQ(text.find("(5/5)"), std::string::npos);

  calls = 0;
  out.str("");
  // Calls 1 and 2 fail and call 3 succeeds, which ends the retries early.
  s = retryTransient(
      "submit-result", 5, [&]() -> status { return ++calls < 3 ? status(fail("x")) : status(); }, out,
      [](seconds) {});
  EXPECT_TRUE(s);
  EXPECT_EQ(calls, 3);
}

TEST(DriverTest, BackoffDelayCapsAt16) {
  EXPECT_EQ(backoffDelay(1), seconds(1));
  EXPECT_EQ(backoffDelay(5), seconds(16));
  EXPECT_EQ(backoffDelay(40), seconds(16));
}

TEST(DriverTest, PollInterval) {
  // Zero and negative intervals become 2 seconds. A huge one is cut to a day; INT64_MAX seconds
  // would overflow if converted to nanoseconds.
  EXPECT_EQ(pollInterval(0), seconds(2));
  EXPECT_EQ(pollInterval(-7), seconds(2));
  EXPECT_EQ(pollInterval(1), seconds(1));
  EXPECT_EQ(pollInterval(30), seconds(30));
  EXPECT_EQ(pollInterval(INT64_MAX), hours(24));
}

TEST(DriverTest, StatusGlossAndSlashes) {
  EXPECT_EQ(statusGloss("ok"), "[OK] Gotovo.");
  EXPECT_EQ(statusGloss("error"), "[X] Greška.");
  EXPECT_EQ(statusGloss("unsupported"), "[i] Nije podržano na ovom računalu.");
  EXPECT_EQ(stripTrailingSlashes("https://r.example//"), "https://r.example");
  EXPECT_EQ(stripTrailingSlashes("///"), "");
}

}  // namespace
}  // namespace orvik
