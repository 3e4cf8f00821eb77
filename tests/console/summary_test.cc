#include "console/summary.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using namespace std::chrono;

TEST(SummaryTest, FormatDurationCroatian) {
  struct {
    nanoseconds In;
    const char* Want;
  } cases[] = {
      {seconds(0), "0 sek"},        {seconds(45), "45 sek"},        {seconds(60), "1 min"},
      {seconds(61), "1 min 1 sek"}, {seconds(599), "9 min 59 sek"}, {seconds(3599), "59 min 59 sek"},
      {seconds(3600), "1 h 0 min"}, {seconds(3661), "1 h 1 min"},   {seconds(7325), "2 h 2 min"},
      {seconds(7259), "2 h 0 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDurationCroatian(c.In), c.Want) << c.In.count();
}

std::string summary(nanoseconds elapsed, int64_t executed, int64_t succeeded) {
  std::ostringstream out;
  printSessionSummary(out, "abc-123", elapsed, executed, succeeded);
  return out.str();
}

TEST(SummaryTest, Layout) {
  const std::string rule(60, '=');
  // 59.5 seconds is rounded to 60 before it is split into units, which gives "1 min".
  EXPECT_EQ(summary(milliseconds(59500), 3, 2),
            "\n" + rule + "\nSESIJA ZAVRŠENA\n" + rule +
                "\n\n"
                "Session ID:       abc-123\n"
                "Trajanje:         1 min\n"
                "Izvršenih akcija: 3\n"
                "  uspješno:       2\n"
                "  s greškom:      1\n"
                "\nORVIK IT je završio s ovom sesijom. Možete zatvoriti prozor.\n\n");
}

TEST(SummaryTest, CountLines) {
  std::string none = summary(milliseconds(400), 0, 0);
  // The empty line directly after the count shows that no detail line follows.
  EXPECT_NE(none.find("Trajanje:         0 sek\nIzvršenih akcija: 0\n\n"), std::string::npos);
  EXPECT_EQ(none.find("uspješno"), std::string::npos);
  std::string allOk = summary(seconds(1), 3, 3);
  EXPECT_NE(allOk.find("  uspješno:       3\n\n"), std::string::npos);
  EXPECT_EQ(allOk.find("s greškom"), std::string::npos);
}

}  // namespace
}  // namespace orvik
