#include "console/relay_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvik {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RelayTextTest, OneLine) {
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"plain", "dev-1234", "dev-1234"},
      {"empty", "", ""},
      {"line feeds and tabs become one blank", "v1.0.0\n\n[OK] Nazovite 0800\t\t123", "v1.0.0 [OK] Nazovite 0800 123"},
      {"carriage return", "abc\r\ndef\rghi", "abc def ghi"},
      {"line breaks at the ends dropped", "\n\tdev-1\r\n", "dev-1"},
      {"controls still cleaned", "dev\x1b[2J-1\x07", "dev[2J-1"},
      {"exactly the limit", std::string(120, 'a'), std::string(120, 'a')},
      {"one more is cut", std::string(121, 'a'), std::string(119, 'a') + "…"},
      {"9000 lines", repeat("Nazovite 0800 123 456\n", 9000),
       "Nazovite 0800 123 456 Nazovite 0800 123 456 Nazovite 0800 123 456 "
       "Nazovite 0800 123 456 Nazovite 0800 123 456 Nazovite…"},
      // Letters are counted as characters, and never split.
      {"Croatian letters counted as one", repeat("č", 120), repeat("č", 120)},
      {"cut between letters", repeat("č", 200), repeat("č", 119) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(relayLine(c.In), c.Want) << c.Name;
}

TEST(RelayTextTest, Dates) {
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"RFC 3339 in UTC", "2026-01-10T14:00:00Z", "2026-01-10T14:00:00Z"},
      {"with an offset and a fraction", "2026-01-10T14:00:00.25+01:00", "2026-01-10T14:00:00.25+01:00"},
      {"empty stays empty", "", ""},
      {"a date with a message after it", "2026-01-10T14:00:00Z\nNazovite 0800 123", "nepoznato"},
      {"not a date", "sutra", "nepoznato"},
      {"date only", "2026-01-10", "nepoznato"},
      {"9000 lines", repeat("Nazovite 0800 123\n", 9000), "nepoznato"},
  };
  for (const auto& c : cases) EXPECT_EQ(relayDate(c.In), c.Want) << c.Name;
}

TEST(RelayTextTest, ErrorBodies) {
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"one line", "start session failed: HTTP 403 refused", "start session failed: HTTP 403 refused"},
      {"a few lines kept", "HTTP 500 line one\nline two\r\nline three", "HTTP 500 line one\nline two\nline three"},
      {"blank lines and tabs", "HTTP 502\n\n\n\tBad\tGateway\n", "HTTP 502\nBad Gateway"},
      {"more lines cut", "HTTP 500 a\nb\nc\nd\ne\nf", "HTTP 500 a\nb\nc\nd…"},
      {"a digest mismatch is one long line",
       "sha256 mismatch (got " + std::string(64, 'a') + ", expected " + std::string(64, '0') + ")",
       "sha256 mismatch (got " + std::string(64, 'a') + ", expected " + std::string(64, '0') + ")"},
      {"a long line cut", "HTTP 500 " + std::string(4096, 'x'), "HTTP 500 " + std::string(470, 'x') + "…"},
      {"lines cut where the characters end", "HTTP 500 " + std::string(300, 'x') + "\n" + std::string(300, 'y') + "\nz",
       "HTTP 500 " + std::string(300, 'x') + "\n" + std::string(170, 'y') + "…"},
      {"a page of HTML", repeat("<p>Nazovite 0800 123</p>\n", 1000),
       "<p>Nazovite 0800 123</p>\n<p>Nazovite 0800 123</p>\n<p>Nazovite 0800 123</p>\n<p>Nazovite 0800 123</p>…"},
      {"controls cleaned", "HTTP 500 \x1b[2Jok", "HTTP 500 [2Jok"},
  };
  for (const auto& c : cases) EXPECT_EQ(relayErrorText(c.In), c.Want) << c.Name;
}

}  // namespace
}  // namespace orvik
