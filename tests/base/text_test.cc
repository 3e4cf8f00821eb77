#include "base/text.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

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

TEST(TextTest, TrimSpace) {
  EXPECT_EQ(trimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(trimSpace(" \n "), "");
}

}  // namespace
}  // namespace orvik
