/*
 * Pins the exact results and error texts of the code that turns loosely typed JSON parameters into
 * checked names, numbers, flags, words and port lists, and of the code that writes values into
 * PowerShell source. Most tests run a table of input and expected text through one loop, with
 * success and failure flattened into a single string so that one comparison covers both. The
 * wording of a message is therefore part of the contract: changing it in the validators fails rows
 * here. The tests share just the small helpers and a constant white space table, so they can run
 * in any order.
 */
#include "params/params.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using nlohmann::json;

// The outcome of a validator as one text: "ok:<value>" or "error:<message>".
template <class T>
std::string outcome(const result<T>& r) {
  // The prefix keeps a refusal apart from an accepted value that happens to have the same text as
  // an error message.
  if (!r) return "error:" + r.error().Message;
  // The choice has to be made at compile time: a list cannot be appended to a string, so an
  // ordinary if would not compile for the port lists.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + *r;
  } else {
    std::string out = "ok:";
    // The comma goes before each element except the first: 80 and 443 give "ok:80,443", and an
    // empty list would give a bare "ok:".
    for (size_t i = 0; i < r->size(); ++i) out += (i ? "," : "") + std::to_string((*r)[i]);
    return out;
  }
}

// Repeats a unit of several bytes, which the count-and-char constructor of std::string cannot do.
// Two-byte characters let the length rows tell bytes from characters: 127 copies of U+0161 are 254
// bytes.
std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Every Unicode white space character, as UTF-8.
const std::vector<std::string> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(ParamsTest, ParameterValueTreatsAbsentAndNullAlike) {
  // Key "n" is present with a null value and "b" is absent; both must read as null, so a caller
  // needs one check for "not given".
  json parameters = {{"a", 1}, {"n", nullptr}};
  EXPECT_EQ(parameterValue(parameters, "a"), json(1));
  EXPECT_TRUE(parameterValue(parameters, "n").is_null());
  EXPECT_TRUE(parameterValue(parameters, "b").is_null());
  // Looking up a text key in a JSON value that is not an object can throw in nlohmann::json, so
  // these inputs must yield null instead of an exception.
  for (const json& notAMap : {json(), json::array({1}), json("a"), json(3)}) {
    EXPECT_TRUE(parameterValue(notAMap, "a").is_null()) << notAMap.dump();
  }
}

TEST(ParamsTest, TrimRemovesEveryUnicodeWhiteSpaceAndNothingElse) {
  for (const auto& space : kWhiteSpace) {
    // One space in front and two behind show that trimming repeats until it meets other text,
    // while the space between "a" and "b" stays.
    EXPECT_EQ(trimUnicodeSpace(space + "a b" + space + space), "a b") << json(space).dump();
    EXPECT_EQ(trimUnicodeSpace(space), "") << json(space).dump();
  }
  // Joins one-, two- and three-byte spaces into one run, so the trimming has to step by whole
  // characters of changing length from both ends.
  std::string all;
  for (const auto& space : kWhiteSpace) all += space;
  EXPECT_EQ(trimUnicodeSpace(all + "x" + all), "x");
  // Zero-width space, byte-order mark, U+180E (no longer a separator), the
  // information separators and bytes that are not UTF-8 stay.
  for (const char* kept : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\x1C", "\x1F", "\xFF", "\xC2"}) {
    // Input and expected output are the same text. The plain space before the last kept piece must
    // survive too, since it is no longer at the end. A lone \xC2 is the first byte of two real
    // white space characters, so trimming byte by byte would wrongly remove it.
    EXPECT_EQ(trimUnicodeSpace(std::string(kept) + "a " + kept), std::string(kept) + "a " + kept)
        << static_cast<int>(static_cast<unsigned char>(kept[0]));
  }
}

// Names are trimmed first, then measured, then checked character by character, and the rows fix
// that order. An "a" between spaces is one byte after trimming and too short for an app name.
// Forty-one copies of U+0161 are 82 bytes, over the limit of 80, and fail on length; ten copies
// are 20 bytes, pass the length check and fail on the character.
TEST(ParamsTest, NameValidators) {
  struct {
    // A function pointer in each row lets validators with different limits and messages share one
    // table. The value is kept as JSON so that wrong types can be rows as well.
    result<std::string> (*Validate)(const json&);
    json Value;
    std::string Want;
  } cases[] = {
      {validatedTarget, " 192.168.1.20 ", "ok:192.168.1.20"},
      {validatedTarget, "\xC2\xA0\xE3\x80\x80srv-01.corp_x:445\xE2\x80\xA8", "ok:srv-01.corp_x:445"},
      {validatedTarget, "fe80::1", "ok:fe80::1"},
      {validatedTarget, "192.168.1.20/24", "error:target contains unsupported character"},
      {validatedTarget, std::string(253, 'a'), "ok:" + std::string(253, 'a')},
      {validatedTarget, std::string(254, 'a'), "error:target parameter is invalid"},
      {validatedTarget, "", "error:target parameter is invalid"},
      {validatedTarget, " \t\r\n", "error:target parameter is invalid"},
      {validatedTarget, nullptr, "error:target parameter is required"},
      {validatedTarget, 5, "error:target parameter is required"},
      {validatedTarget, true, "error:target parameter is required"},
      {validatedTarget, json::array({"a"}), "error:target parameter is required"},
      {validatedTarget, json::object(), "error:target parameter is required"},
      {validatedTarget, "a'b", "error:target contains unsupported character"},
      {validatedTarget, "a\xFF", "error:target contains unsupported character"},
      // The length is counted in bytes and checked before the characters.
      {validatedTarget, repeat("\xC5\xA1", 127), "error:target parameter is invalid"},
      {validatedServiceName, std::string(128, 'S'), "ok:" + std::string(128, 'S')},
      {validatedServiceName, std::string(129, 'S'), "error:service_name parameter is invalid"},
      {validatedServiceName, "Print Spooler", "error:service_name contains unsupported character"},
      {validatedServiceName, "a:b", "error:service_name contains unsupported character"},
      {validatedServiceName, " wuauserv ", "ok:wuauserv"},
      {validatedServiceName, json::array(), "error:service_name parameter is required"},
      {validatedAdapterName, "Ethernet (2) #1*", "ok:Ethernet (2) #1*"},
      {validatedAdapterName, std::string(64, 'e'), "ok:" + std::string(64, 'e')},
      {validatedAdapterName, std::string(65, 'e'), "error:adapter_name must be 1-64 characters"},
      {validatedAdapterName, "Wi-Fi|x", "error:adapter_name contains unsupported character '|'"},
      {validatedAdapterName, "Wi-Fi:x", "error:adapter_name contains unsupported character ':'"},
      {validatedAdapterName, nullptr, "error:adapter_name is required"},
      {validatedAdapterName, "", "error:adapter_name must be 1-64 characters"},
      {validatedAppProbeName, "ab", "ok:ab"},
      {validatedAppProbeName, "a", "error:app_name must be 2-80 characters"},
      {validatedAppProbeName, "  a\xE2\x80\x83", "error:app_name must be 2-80 characters"},
      {validatedAppProbeName, "Allplan 2024 (x64) +", "ok:Allplan 2024 (x64) +"},
      {validatedAppProbeName, "Editor++", "ok:Editor++"},
      {validatedAppProbeName, "a/b", "error:app_name contains unsupported character '/'"},
      {validatedAppProbeName, std::string(80, 'x'), "ok:" + std::string(80, 'x')},
      {validatedAppProbeName, std::string(81, 'x'), "error:app_name must be 2-80 characters"},
      {validatedAppProbeName, repeat("\xC5\xA1", 41), "error:app_name must be 2-80 characters"},
      {validatedAppProbeName, repeat("\xC5\xA1", 10), "error:app_name contains unsupported character '\xC5\xA1'"},
      {validatedAppProbeName, nullptr, "error:diagnostic.app_probe requires app_name"},
      {validatedAppProbeName, 12, "error:diagnostic.app_probe requires app_name"},
      // Invalid UTF-8 is read as U+FFFD, which prints as itself.
      {validatedAppProbeName, "ab\xFF", "error:app_name contains unsupported character '\xEF\xBF\xBD'"},
      {validatedAppProbeName, "ab\xE2\x80", "error:app_name contains unsupported character '\xEF\xBF\xBD'"},
      {validatedAppProbeName, "ab\xC0\xA7", "error:app_name contains unsupported character '\xEF\xBF\xBD'"},
      {validatedAppProbeName, "a'b", "error:app_name contains unsupported character '\\''"},
      {validatedAppProbeName, "a\\b", "error:app_name contains unsupported character '\\\\'"},
      {validatedAppProbeName, "a\"b", "error:app_name contains unsupported character '\"'"},
      {validatedAppProbeName, "a\nb", "error:app_name contains unsupported character '\\n'"},
      {validatedAppProbeName,
       "a\xC2\xA0"
       "b",
       "error:app_name contains unsupported character '\\u00a0'"},
      {validatedAppProbeName, "a\xE2\x80\x99s", "error:app_name contains unsupported character '\xE2\x80\x99'"},
  };
  for (const auto& c : cases) {
    // Some rows hold bytes that are not UTF-8, and a plain dump() throws on those; the replace
    // handler lets a failing row still be printed.
    EXPECT_EQ(outcome(c.Validate(c.Value)), c.Want) << c.Value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

TEST(ParamsTest, QuotedCharacter) {
  struct {
    char32_t Char;
    const char* Want;
  } cases[] = {
      {'/', "'/'"},
      {'a', "'a'"},
      {' ', "' '"},
      {'"', "'\"'"},
      {'\'', "'\\''"},
      {'\\', "'\\\\'"},
      {'\a', "'\\a'"},
      {'\b', "'\\b'"},
      {'\f', "'\\f'"},
      {'\n', "'\\n'"},
      {'\r', "'\\r'"},
      {'\t', "'\\t'"},
      {'\v', "'\\v'"},
      {0x00, "'\\x00'"},
      {0x1B, "'\\x1b'"},
      {0x7F, "'\\x7f'"},
      {0x85, "'\\u0085'"},
      {0xA0, "'\\u00a0'"},
      {0xAD, "'\\u00ad'"},
      {0x0161, "'\xC5\xA1'"},
      {0x2028, "'\\u2028'"},
      {0x200B, "'\\u200b'"},
      {0xFEFF, "'\\ufeff'"},
      {0xFFFD, "'\xEF\xBF\xBD'"},
      {0x1F600, "'\xF0\x9F\x98\x80'"},
      {0xE0001, "'\\U000e0001'"},
      {0x10FFFF, "'\\U0010ffff'"},
  };
  // The cast prints the code point as a number; C++20 deletes the output of char32_t to a narrow
  // stream.
  for (const auto& c : cases) EXPECT_EQ(quotedCharacter(c.Char), c.Want) << static_cast<uint32_t>(c.Char);
}

TEST(ParamsTest, WholeNumbers) {
  // In order: the value used for null, the lowest and highest accepted number, and the messages
  // for a wrong type and for a number out of range. The short messages show which of the two
  // checks refused a row.
  const numberRule rule = {60, 10, 600, "type", "range"};
  struct {
    json Value;
    std::string Want;
  } cases[] = {
      {nullptr, "ok:60"},
      {10, "ok:10"},
      {600, "ok:600"},
      {30.0, "ok:30"},
      {9, "error:range"},
      {601, "error:range"},
      {-0.0, "error:range"},
      {30.5, "error:type"},
      {true, "error:type"},
      {false, "error:type"},
      {"30", "error:type"},
      {json::array({30}), "error:type"},
      {json::object({{"v", 30}}), "error:type"},
      {1e308, "error:type"},
      {-1e308, "error:type"},
      {9223372036854775807LL, "error:type"},  // 2^63 as a double: outside the range
      {18446744073709551615ULL, "error:type"},
      {-9223372036854775807LL - 1, "error:range"},  // -2^63 is whole
      {9007199254740993LL, "error:range"},
  };
  for (const auto& c : cases) {
    auto r = readWholeNumber(c.Value, rule);
    EXPECT_EQ(r ? "ok:" + std::to_string(*r) : "error:" + r.error().Message, c.Want) << c.Value.dump();
  }
  int64_t n = 0;
  // Called directly because the rule above would refuse so large a number before its rounding
  // could be seen. 2^53 + 1 has no exact double and becomes 2^53.
  EXPECT_TRUE(wholeNumber(json(9007199254740993LL), n));
  EXPECT_EQ(n, 9007199254740992LL);  // numbers count as doubles
}

TEST(ParamsTest, TruncatedNumbers) {
  // The fraction is dropped before the limits apply: 300.9 becomes 300 and passes, 4.9 becomes 4
  // and fails. Unlike in the whole-number reader, 1e308 is a range error here, not a type error.
  const numberRule rule = {60, 5, 300, "type", "range"};
  struct {
    json Value;
    std::string Want;
  } cases[] = {
      {nullptr, "ok:60"},
      {5, "ok:5"},
      {5.9, "ok:5"},
      {300.9, "ok:300"},
      {4.9, "error:range"},
      {301, "error:range"},
      {-5.5, "error:range"},
      {1e308, "error:range"},
      {-1e308, "error:range"},
      {true, "error:type"},
      {"60", "error:type"},
      {json::array(), "error:type"},
      {json::object(), "error:type"},
  };
  for (const auto& c : cases) {
    auto r = readTruncatedNumber(c.Value, rule);
    EXPECT_EQ(r ? "ok:" + std::to_string(*r) : "error:" + r.error().Message, c.Want) << c.Value.dump();
  }
}

TEST(ParamsTest, FlagsTextAndWords) {
  EXPECT_EQ(readFlag(nullptr, true, "m"), true);
  // An explicit false must win over the default of true, so it may not be mistaken for an absent
  // value.
  EXPECT_EQ(readFlag(false, true, "m"), false);
  // Nothing is coerced: the text "false" and the numbers 0 and 1 are refused even though a default
  // is at hand.
  for (const json& bad : {json("false"), json(0), json(1), json::array()}) {
    auto r = readFlag(bad, true, "dry_run must be a boolean");
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().Message, "dry_run must be a boolean");
  }

  // Free text keeps its outer white space, unlike names, and a value of another type becomes empty
  // text rather than an error.
  EXPECT_EQ(readFreeText(" a\n"), " a\n");
  for (const json& other : {json(), json(5), json::array({"a"}), json::object({{"a", "b"}})}) {
    EXPECT_EQ(readFreeText(other), "") << other.dump();
  }

  const std::string_view words[] = {"allplan", "autocad"};
  auto word = [&](const json& v) { return outcome(readWord(v, words, "missing", "bad")); };
  EXPECT_EQ(word(" AutoCAD\xE2\x80\x83"), "ok:autocad");
  EXPECT_EQ(word("allplan"), "ok:allplan");
  EXPECT_EQ(word(""), "error:missing");
  EXPECT_EQ(word(nullptr), "error:missing");
  EXPECT_EQ(word(5), "error:missing");
  // Missing is decided before trimming: an empty string is missing, but three spaces were given
  // and are a bad word.
  EXPECT_EQ(word("   "), "error:bad");
  EXPECT_EQ(word("auto cad"), "error:bad");
}

// The count is checked before repeats are dropped, so eleven copies of 80 are refused although
// they name one port. Elements are then checked in order and the first fault decides the message:
// 0 before "x" is a range error, "x" before 0 a type error. Repeats keep their first place.
TEST(ParamsTest, Ports) {
  struct {
    json Value;
    std::string Want;
  } cases[] = {
      {nullptr, "ok:445"},
      {json::array({80, 80, 443}), "ok:80,443"},
      {json::array({443, 443, 3389}), "ok:443,3389"},
      {json::array({80.0}), "ok:80"},
      {json::array({1, 65535}), "ok:1,65535"},
      {json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "ok:1,2,3,4,5,6,7,8,9,10"},
      {json::array(), "error:ports parameter must contain 1-10 ports"},
      {json(std::vector<int>(11, 80)), "error:ports parameter must contain 1-10 ports"},
      {json::array({80.5}), "error:ports must be integers"},
      {json::array({"80"}), "error:ports must be integers"},
      {json::array({nullptr}), "error:ports must be integers"},
      {json::array({true}), "error:ports must be integers"},
      {json::array({json::array({80})}), "error:ports must be integers"},
      {json::array({1e300}), "error:ports must be integers"},
      {json::array({0}), "error:port out of range"},
      {json::array({65536}), "error:port out of range"},
      {json::array({-80}), "error:port out of range"},
      {json::array({0, "x"}), "error:port out of range"},
      {json::array({"x", 0}), "error:ports must be integers"},
      {"80", "error:ports parameter must be a list"},
      {80, "error:ports parameter must be a list"},
      {json::object({{"0", 80}}), "error:ports parameter must be a list"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validatedPorts(c.Value)), c.Want) << c.Value.dump();
}

// PowerShell also accepts U+2018 to U+201B as single quotes, so each of them would end the literal
// unless doubled like the ASCII one. Two ASCII quotes become four, six with the enclosing pair.
// Dollar signs, backticks and line breaks mean nothing inside single quotes and are copied as they
// are, as is a cut-off UTF-8 sequence.
TEST(ParamsTest, PowershellWriters) {
  struct {
    std::string In;
    std::string Want;
  } cases[] = {
      {"", "''"},
      {"plain text", "'plain text'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"It\xE2\x80\x99s", "'It\xE2\x80\x99\xE2\x80\x99s'"},
      {"\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B",
       "'\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
      // Neighbours of the typographic single quotes are not quotes.
      {"\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D", "'\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D'"},
      {"\"$(x) ${y} `n @(1)\"\r\n;|&>", "'\"$(x) ${y} `n @(1)\"\r\n;|&>'"},
      {"a\\", "'a\\'"},
      {"\xE2\x80", "'\xE2\x80'"},
  };
  for (const auto& c : cases) EXPECT_EQ(powershellStringLiteral(c.In), c.Want) << c.In;

  EXPECT_EQ(powershellIntArray(std::vector<int>{80, 443}), "@(80,443)");
  // The @( ) form keeps a single port, or none, an array in PowerShell.
  EXPECT_EQ(powershellIntArray(std::vector<int>{445}), "@(445)");
  EXPECT_EQ(powershellIntArray(std::vector<int>{}), "@()");
  EXPECT_EQ(powershellIntArray(std::vector<int>{-7, 0, 65535}), "@(-7,0,65535)");
}

}  // namespace
}  // namespace orvik
