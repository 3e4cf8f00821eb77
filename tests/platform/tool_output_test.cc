#include "platform/tool_output.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// UTF-16LE bytes of the code units, as a tool writes them.
std::string le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

const std::string kMark = "\xFF\xFE";

TEST(ToolOutputTest, TellsUtf16LeFromTextInACodePage) {
  struct {
    const char* Name;
    std::string Bytes;
    bool Want;
  } cases[] = {
      {"cmd /u echo, no mark", le(u"C:\\Users\\ana\r\n"), true},
      {"sfc with a letter", le(u"Provjera završena.\r\n"), true},
      {"one character", le(u"a"), true},
      {"mark alone", kMark, true},
      {"mark before other scripts", kMark + le(u"Проверка"), true},
      {"a quarter not ASCII", le(u"ab\u010Dd"), true},
      {"more than a quarter not ASCII", le(u"a\u010D\u0107"), false},
      {"other script without mark", le(u"Проверка"), false},
      {"empty", "", false},
      {"ASCII", "Windows IP Configuration\r\n", false},
      {"UTF-8", "Pisač ne radi\r\n", false},
      {"code page 852", "Pisa\x9F ne radi\r\n", false},
      {"odd length", le(u"abc") + "d", false},
      {"NUL code units", std::string(8, '\0'), false},
      {"NUL in every first byte (big-endian)", std::string("\0a\0b", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isUtf16LeText(c.Bytes), c.Want) << c.Name;
}

TEST(ToolOutputTest, ConvertsUtf16LeToUtf8) {
  struct {
    const char* Name;
    std::string Bytes;
    std::string Want;
  } cases[] = {
      {"ASCII", le(u"ipconfig\r\n"), "ipconfig\r\n"},
      {"mark dropped", kMark + le(u"ok"), "ok"},
      {"only the first mark is dropped", kMark + le(u"\uFEFFa"), "\uFEFFa"},
      {"Croatian letters", le(u"čćžšđ ČĆŽŠĐ"), "čćžšđ ČĆŽŠĐ"},
      {"three-byte letter", le(u"€"), "€"},
      {"surrogate pair", le(u"\U0001F600"), "\U0001F600"},
      {"lone high surrogate", le(std::u16string{0xD83D, u'a'}), "\uFFFDa"},
      {"lone low surrogate", le(std::u16string{u'a', 0xDE00}), "a\uFFFD"},
      {"high surrogate last", le(std::u16string{u'a', 0xD83D}), "a\uFFFD"},
      {"last byte without its pair", le(u"ab") + "c", "ab\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8FromUtf16Le(c.Bytes), c.Want) << c.Name;
}

}  // namespace
}  // namespace orvik::platform
