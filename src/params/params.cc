#include "params/params.h"

#include <algorithm>
#include <cstdio>

#include <re2/re2.h>

#include "base/text.h"

namespace orvik {
namespace {

using nlohmann::json;

// Has static storage so that parameterValue can return a reference to it; absent and explicit null
// thus look the same to the readers.
const json kMissing = nullptr;

// The characters that a quoted character shows as themselves besides the
// ASCII space: letters, marks, numbers, punctuation and symbols. Built at
// start, read only afterwards.
const RE2 kPrintable(R"([\p{L}\p{M}\p{N}\p{P}\p{S}])");

// 2^63: the doubles that convert to a signed 64-bit integer lie in
// [-2^63, 2^63).
constexpr double kInt64Bound = 9223372036854775808.0;

// ASCII is settled without the expression. Surrogates and values beyond U+10FFFF are refused
// before encodeUtf8, which does not check for them.
bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return RE2::FullMatch(encodeUtf8(c), kPrintable);
}

// One of the four name validators.
struct nameRule {
  // Both limits count bytes of the trimmed text, not characters.
  size_t MinBytes;
  size_t MaxBytes;
  std::string_view Extra;  // allowed besides ASCII letters and digits
  std::string_view MissingMessage;
  std::string_view LengthMessage;
  std::string_view CharacterMessage;
  bool NamesCharacter;  // the character message ends with the quoted character
};

constexpr nameRule kTarget = {1,
                              253,
                              "-._:",
                              "target parameter is required",
                              "target parameter is invalid",
                              "target contains unsupported character",
                              false};
constexpr nameRule kServiceName = {1,
                                   128,
                                   "-._",
                                   "service_name parameter is required",
                                   "service_name parameter is invalid",
                                   "service_name contains unsupported character",
                                   false};
// The character message ends in a blank because the quoted character is appended to it.
constexpr nameRule kAdapterName = {1,
                                   64,
                                   " -_.*#()",
                                   "adapter_name is required",
                                   "adapter_name must be 1-64 characters",
                                   "adapter_name contains unsupported character ",
                                   true};
constexpr nameRule kAppProbeName = {2,
                                    80,
                                    " -_.()+",
                                    "diagnostic.app_probe requires app_name",
                                    "app_name must be 2-80 characters",
                                    "app_name contains unsupported character ",
                                    true};

bool isAsciiAlnum(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

result<std::string> validatedName(const json& value, const nameRule& rule) {
  if (!value.is_string()) return fail(std::string(rule.MissingMessage));
  std::string_view text = trimUnicodeSpace(value.get_ref<const std::string&>());
  if (text.size() < rule.MinBytes || text.size() > rule.MaxBytes) return fail(std::string(rule.LengthMessage));
  for (size_t i = 0; i < text.size();) {
    utf8Char d = decodeUtf8At(text.substr(i));
    bool allowed =
        isAsciiAlnum(d.Char) || (d.Char < 0x80 && rule.Extra.find(static_cast<char>(d.Char)) != std::string_view::npos);
    if (!allowed) {
      std::string message(rule.CharacterMessage);
      if (rule.NamesCharacter) message += quotedCharacter(d.Char);
      return fail(std::move(message));
    }
    i += d.Length;
  }
  return std::string(text);
}

}  // namespace

// The reference points into parameters or at kMissing, so it must not outlive the object passed
// in.
const json& parameterValue(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return kMissing;
  auto it = parameters.find(key);
  return it == parameters.end() ? kMissing : *it;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops at U+200A, so the zero-width space U+200B does not count as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    utf8Char d = decodeUtf8At(s.substr(i));
    if (!isUnicodeSpace(d.Char)) {
      if (begin == s.size()) begin = i;
      end = i + d.Length;
    }
    i += d.Length;
  }
  if (begin == s.size()) return {};
  return s.substr(begin, end - begin);
}

// Accepts a number by value rather than by notation: 3.0 gives 3, while 3.5 fails the round trip
// through the integer. out is written on success only.
bool wholeNumber(const json& value, int64_t& out) {
  if (!value.is_number()) return false;
  double d = value.get<double>();
  // The range test guards the cast, because converting a double outside the integer's range is
  // undefined.
  if (!(d >= -kInt64Bound && d < kInt64Bound)) return false;  // also NaN
  auto i = static_cast<int64_t>(d);
  if (static_cast<double>(i) != d) return false;
  out = i;
  return true;
}

result<int64_t> readWholeNumber(const json& value, const numberRule& rule) {
  // The default is returned as it is, without being held against Min and Max.
  if (value.is_null()) return rule.Default;
  int64_t n = 0;
  if (!wholeNumber(value, n)) return fail(std::string(rule.TypeMessage));
  if (n < rule.Min || n > rule.Max) return fail(std::string(rule.RangeMessage));
  return n;
}

// Unlike readWholeNumber, takes fractions, and a number too large for 64 bits gets the range
// message instead of the type message.
result<int64_t> readTruncatedNumber(const json& value, const numberRule& rule) {
  if (value.is_null()) return rule.Default;
  if (!value.is_number()) return fail(std::string(rule.TypeMessage));
  double d = value.get<double>();
  if (!(d >= -kInt64Bound && d < kInt64Bound)) return fail(std::string(rule.RangeMessage));
  auto n = static_cast<int64_t>(d);  // drops the fraction toward zero
  // The range applies to the truncated value: with Max 10, 10.9 is accepted as 10, and with Min 0,
  // -0.5 is accepted as 0.
  if (n < rule.Min || n > rule.Max) return fail(std::string(rule.RangeMessage));
  return n;
}

result<bool> readFlag(const json& value, bool fallback, std::string_view message) {
  if (value.is_null()) return fallback;
  // Numbers and strings are not converted, so 1 or "true" is an error.
  if (!value.is_boolean()) return fail(std::string(message));
  return value.get<bool>();
}

// The view refers to the string inside value, which must stay alive and unchanged while the view
// is used. Other kinds read as empty text, not as an error.
std::string_view readFreeText(const json& value) {
  if (!value.is_string()) return {};
  return value.get_ref<const std::string&>();
}

result<std::string> readWord(const json& value, std::span<const std::string_view> words,
                             std::string_view missingMessage, std::string_view badMessage) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return fail(std::string(missingMessage));
  // Only the input is lowered, so entries of words must be lower case to match at all. The lowered
  // form is also what the caller receives.
  std::string word = asciiLower(trimUnicodeSpace(value.get_ref<const std::string&>()));
  if (std::find(words.begin(), words.end(), word) == words.end()) return fail(std::string(badMessage));
  return word;
}

result<std::string> validatedTarget(const json& value) { return validatedName(value, kTarget); }
result<std::string> validatedServiceName(const json& value) { return validatedName(value, kServiceName); }
result<std::string> validatedAdapterName(const json& value) { return validatedName(value, kAdapterName); }
result<std::string> validatedAppProbeName(const json& value) { return validatedName(value, kAppProbeName); }

result<std::vector<int>> validatedPorts(const json& value) {
  if (value.is_null()) return std::vector<int>{445};
  if (!value.is_array()) return fail("ports parameter must be a list");
  // The limit counts the entries before duplicates go, so eleven copies of one port are refused.
  if (value.empty() || value.size() > 10) return fail("ports parameter must contain 1-10 ports");
  std::vector<int> ports;
  for (const json& element : value) {
    int64_t n = 0;
    if (!wholeNumber(element, n)) return fail("ports must be integers");
    if (n < 1 || n > 65535) return fail("port out of range");
    // Duplicates are skipped and the first order is kept: [443, 80, 443] gives 443, 80. The range
    // check above makes the narrowing to int lossless.
    if (std::find(ports.begin(), ports.end(), n) == ports.end()) ports.push_back(static_cast<int>(n));
  }
  return ports;
}

std::string quotedCharacter(char32_t c) {
  std::string body;
  switch (c) {
    case '\'':
      body = "\\'";
      break;
    case '\\':
      body = "\\\\";
      break;
    case '\a':
      body = "\\a";
      break;
    case '\b':
      body = "\\b";
      break;
    case '\f':
      body = "\\f";
      break;
    case '\n':
      body = "\\n";
      break;
    case '\r':
      body = "\\r";
      break;
    case '\t':
      body = "\\t";
      break;
    case '\v':
      body = "\\v";
      break;
    default: {
      if (isPrintable(c)) {
        body = encodeUtf8(c);
        break;
      }
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      char buf[16];
      if (c < 0x80) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      } else if (c <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      }
      body = buf;
    }
  }
  return "'" + body + "'";
}

// Builds a single-quoted literal, in which PowerShell expands neither variables nor escapes, so
// only quotes need care. PowerShell also reads the typographic single quotes as delimiters, which
// is why they are doubled like the ASCII one: it's becomes 'it''s'.
std::string powershellStringLiteral(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018, U+2019, U+201A and U+201B: E2 80 98 to E2 80 9B.
    if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size()) {
      auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        std::string_view quote = text.substr(i, 3);
        out.append(quote);
        out.append(quote);
        // Together with the loop's own step this passes the three bytes of the quote.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  out += "'";
  return out;
}

// 80 and 443 give "@(80,443)"; no values give "@()", an empty array.
std::string powershellIntArray(std::span<const int> values) {
  std::string out = "@(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(values[i]);
  }
  out += ")";
  return out;
}

}  // namespace orvik
