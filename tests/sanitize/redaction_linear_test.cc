// Redaction does work in proportion to its input on every hostile text: no
// finder may look ahead to the end of the text for each candidate. Measured
// in bytes examined (the counter that redaction keeps for this), not in time,
// so the check holds on a loaded machine and under the sanitizers.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "sanitize/redaction_corpus.h"
#include "sanitize/sanitize.h"

namespace orvik {
namespace {

uint64_t examinedFor(const std::string& text) {
  const uint64_t before = redactionBytesExamined();
  const std::string out = sanitizeOutput(text);
  return redactionBytesExamined() - before;
}

// Printable form of a unit, for failure messages.
std::string shownUnit(const std::string& unit) {
  std::string out;
  for (unsigned char c : unit) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(RedactionLinearTest, WorkPerByteStaysBoundedOnHostileUnits) {
  constexpr size_t kSmall = 64u << 10, kLarge = 256u << 10;
  // Every step scans the text about once; a finder gone quadratic examines
  // thousands of bytes per input byte at these sizes.
  constexpr double kMaxPerByte = 256;
  for (const std::string& unit : corpus::hostileUnits()) {
    const double small = static_cast<double>(examinedFor(corpus::repeatedTo(unit, kSmall)));
    const double large = static_cast<double>(examinedFor(corpus::repeatedTo(unit, kLarge)));
    EXPECT_LE(large / kLarge, kMaxPerByte) << "unit \"" << shownUnit(unit) << "\"";
    // Four times the text, at most a little over four times the work.
    EXPECT_LE(large, 4.5 * small + 4096) << "unit \"" << shownUnit(unit) << "\": " << small << " bytes examined for "
                                         << kSmall << ", " << large << " for " << kLarge;
  }
}

}  // namespace
}  // namespace orvik
