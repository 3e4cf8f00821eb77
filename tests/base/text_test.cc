#include "base/text.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// The replacement U+FFFD (EF BF BD) is written once for each bad byte and not once for a broken
// sequence: the encoded surrogate ED A0 80 gives three.
TEST(TextTest, ToValidUtf8ReplacesEachInvalidByte) {
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"ascii", "abc", "abc"},
      {"croatian", "čćđšž", "čćđšž"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"cp1250 pair", "\x9A\x9E", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence", "\xC4", "\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(toValidUtf8(c.In), c.Want) << c.Name;
}

TEST(TextTest, ConsoleSafeTextDropsWhatCouldDrawOnTheConsole) {
  struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"plain and croatian", "Sesija dev-1 ističe 12:00", "Sesija dev-1 ističe 12:00"},
      {"line feed and tab kept", "a\nb\tc", "a\nb\tc"},
      {"escape sequences lose their escape", "\x1b[2J\x1b[Hgotovo", "[2J[Hgotovo"},
      {"carriage return cannot overwrite a line", "ok\r[GREŠKA] lažno", "ok[GREŠKA] lažno"},
      {"other C0, DEL", std::string("a\0b\x07\x08\x0b\x0c\x7f", 8) + "c", "abc"},
      {"C1 controls (CSI, NEL)",
       "a\xC2\x9B"
       "2Jb\xC2\x85"
       "c\xC2\x80\xC2\x9F",
       "a2Jbc"},
      {"next to C1: no-break space kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"direction overrides and isolates",
       "v\xE2\x80\xAE"
       "1.0\xE2\x80\xAC\xE2\x81\xA6x\xE2\x81\xA9",
       "v1.0x"},
      {"direction marks",
       "\xE2\x80\x8E"
       "a\xE2\x80\x8F"
       "b\xD8\x9C",
       "ab"},
      {"raw 8-bit CSI is not UTF-8",
       "a\x9B"
       "2J",
       "a\xEF\xBF\xBD"
       "2J"},
      {"emoji kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleSafeText(c.In), c.Want) << c.Name;
}

TEST(TextTest, DecodeUtf8At) {
  struct {
    const char* Name;
    std::string Text;
    char32_t Char;
    size_t Length;
  } cases[] = {
      {"ASCII", "ab", U'a', 1},
      {"two bytes", "\xC4\x8D!", U'\u010D', 2},
      {"three bytes", "\xE2\x80\xAE", U'\u202E', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"lone continuation",
       "\x80"
       "a",
       0xFFFD, 1},
      {"overlong", "\xC0\xAF", 0xFFFD, 1},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1},
      {"cut short", "\xE2\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    utf8Char got = decodeUtf8At(c.Text);
    EXPECT_EQ(static_cast<uint32_t>(got.Char), static_cast<uint32_t>(c.Char)) << c.Name;
    EXPECT_EQ(got.Length, c.Length) << c.Name;
  }
}

TEST(TextTest, TrimSpace) {
  EXPECT_EQ(trimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(trimSpace(" \n "), "");
}

}  // namespace
}  // namespace orvik
