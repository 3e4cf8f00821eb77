// The parameter readers, the name and port validators and the two
// PowerShell writers. The input is a JSON text (or, when it is none, a JSON
// string holding its raw bytes); the value and each of its first members go
// through every reader and validator, each compared with a small model of
// its rules. A PowerShell string literal, read back by PowerShell's rules
// for single-quoted strings, must give the text it was made from, and an
// integer array must give its integers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "params/params.h"

namespace orvik {
namespace {

using nlohmann::json;

// As a double this bound is exact, while 2^63 - 1 would round up to it. So the range test in
// modelWhole is strict at the top and inclusive at the bottom, where -2^63 still fits an int64_t.
constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63

// Works on decoded characters, not bytes: U+0085 counts when it arrives as C2 85, but a stray byte
// 85 has already become U+FFFD and stays in the text.
bool modelSpace(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Gives a view into s, so s must outlive the result. For the bytes 20 61 C2 A0 the characters
// start at 0, 1 and 2; first ends at 1 and last at 2, and the cut is one byte from position 1,
// "a".
std::string_view modelTrim(std::string_view s) {
  auto chars = fuzz::decodeUtf8Chars(s);
  size_t first = 0, last = chars.size();
  while (first < last && modelSpace(chars[first].Char)) ++first;
  while (last > first && modelSpace(chars[last - 1].Char)) --last;
  // For blank text both indexes may equal chars.size(), and the line below would read past the
  // end.
  if (first == last) return {};
  return s.substr(chars[first].Pos, chars[last - 1].Pos + chars[last - 1].Length - chars[first].Pos);
}

// Min and Max count bytes of the trimmed text. Missing answers a value that is not a string; an
// empty or blank string gets Length, as Min is at least 1.
struct nameModel {
  size_t Min, Max;
  std::string_view Extra, Missing, Length, Character;
  bool NamesCharacter;
};

const nameModel kTarget{1,
                        253,
                        "-._:",
                        "target parameter is required",
                        "target parameter is invalid",
                        "target contains unsupported character",
                        false};
const nameModel kService{1,
                         128,
                         "-._",
                         "service_name parameter is required",
                         "service_name parameter is invalid",
                         "service_name contains unsupported character",
                         false};
// The space in Extra matters only inside a name, since the ends are trimmed first. The last
// message ends in a space because the quoted character follows it.
const nameModel kAdapter{1,
                         64,
                         " -_.*#()",
                         "adapter_name is required",
                         "adapter_name must be 1-64 characters",
                         "adapter_name contains unsupported character ",
                         true};
const nameModel kApp{2,
                     80,
                     " -_.()+",
                     "diagnostic.app_probe requires app_name",
                     "app_name must be 2-80 characters",
                     "app_name contains unsupported character ",
                     true};

// What a validator must answer: the trimmed text, or the message.
std::pair<bool, std::string> modelName(const json& v, const nameModel& m) {
  if (!v.is_string()) return {false, std::string(m.Missing)};
  std::string_view t = modelTrim(v.get_ref<const std::string&>());
  // Length is judged before characters, so a text that breaks both rules must answer with the
  // length message. A lone two-byte letter passes kApp's minimum of 2 and then fails as a
  // character.
  if (t.size() < m.Min || t.size() > m.Max) return {false, std::string(m.Length)};
  for (const auto& c : fuzz::decodeUtf8Chars(t)) {
    char32_t ch = c.Char;
    // The 0x80 guard must come before the cast: U+012D cut down to a char would be 0x2D, a hyphen,
    // and would pass.
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              (ch < 0x80 && m.Extra.find(static_cast<char>(ch)) != std::string_view::npos);
    if (!ok) return {false, std::string(m.Character) + (m.NamesCharacter ? quotedCharacter(ch) : "")};
  }
  return {true, std::string(t)};
}

void checkName(const result<std::string>& got, const json& v, const nameModel& m) {
  auto [ok, want] = modelName(v, m);
  // This must hold before the next line, which reads either the value or the error depending on
  // the model's answer.
  FUZZ_CHECK(got.has_value() == ok);
  FUZZ_CHECK((ok ? *got : got.error().Message) == want);
}

std::optional<int64_t> modelWhole(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // The negated form also turns away NaN, and the range is tested before the cast, which is
  // undefined for a double that does not fit. 3.0 gives 3, 2.5 gives nothing, and so does
  // 9223372036854775807, which rounds to 2^63.
  if (!(d >= -kInt64Bound && d < kInt64Bound) || std::trunc(d) != d) return std::nullopt;
  return static_cast<int64_t>(d);
}

void checkPorts(const json& v) {
  auto got = validatedPorts(v);
  std::vector<int> want;
  std::string message;
  if (v.is_null()) {
    want = {445};
  } else if (!v.is_array()) {
    // The size limit counts entries before duplicates are dropped, so eleven copies of 80 are
    // refused.
    message = "ports parameter must be a list";
  } else if (v.empty() || v.size() > 10) {
    message = "ports parameter must contain 1-10 ports";
  } else {
    // The first bad entry decides the message: [0,"x"] is out of range, ["x",0] is not integers.
    for (const json& e : v) {
      auto n = modelWhole(e);
      if (!n) {
        message = "ports must be integers";
        break;
      }
      if (*n < 1 || *n > 65535) {
        message = "port out of range";
        break;
      }
      // Keeps the first of equal ports in input order: [443,80,443] becomes [443,80].
      if (std::find(want.begin(), want.end(), *n) == want.end()) want.push_back(static_cast<int>(*n));
    }
  }
  FUZZ_CHECK(got.has_value() == message.empty());
  if (!got) {
    FUZZ_CHECK(got.error().Message == message);
    return;
  }
  FUZZ_CHECK(*got == want);
}

// PowerShell's reading of a single-quoted string: it opens and closes with
// any of the five single-quote characters, and inside it two of them in a row
// stand for the second one. Nothing else is special. Empty when the literal
// is not exactly one such string.
bool isSingleQuote(char32_t c) { return c == '\'' || (c >= 0x2018 && c <= 0x201B); }

std::optional<std::u32string> evaluateSingleQuoted(const std::u32string& s) {
  if (s.empty() || !isSingleQuote(s[0])) return std::nullopt;
  std::u32string value;
  for (size_t i = 1; i < s.size(); ++i) {
    if (isSingleQuote(s[i])) {
      if (i + 1 < s.size() && isSingleQuote(s[i + 1])) {
        // The second quote of the pair is the one kept, so a writer that doubles with a different
        // quote character is caught whenever the kept one differs from the text.
        value += s[++i];
        continue;
      }
      if (i + 1 != s.size()) return std::nullopt;  // the literal ended early
      return value;
    }
    value += s[i];
  }
  return std::nullopt;  // never closed
}

void checkLiteral(std::string_view text) {
  const std::string literal = powershellStringLiteral(text);
  auto value = evaluateSingleQuoted(fuzz::decodeUtf8(literal));
  FUZZ_CHECK(value.has_value());
  // Both sides are decoded, so an ill-formed byte sequence compares as U+FFFD whether the literal
  // holds it raw or already replaced.
  FUZZ_CHECK(*value == fuzz::decodeUtf8(text));
}

// @(1,-2,3) back to its integers.
void checkIntArray(const std::vector<int>& values) {
  const std::string text = powershellIntArray(values);
  FUZZ_CHECK(text.size() >= 3 && text.starts_with("@(") && text.ends_with(")"));
  std::vector<int> back;
  const char* p = text.data() + 2;
  const char* end = text.data() + text.size() - 1;
  while (p < end) {
    int n = 0;
    auto [next, ec] = std::from_chars(p, end, n);
    FUZZ_CHECK(ec == std::errc() && next != p);
    // Accepts only the plain spelling of a number: "0" passes, "007" and "-0" do not.
    FUZZ_CHECK(*p != '+' && !(p[0] == '0' && next - p > 1) && !(p[0] == '-' && p[1] == '0'));
    back.push_back(n);
    p = next;
    if (p < end) {
      FUZZ_CHECK(*p == ',');
      ++p;
      // A comma must be followed by another number, so "@(1,)" fails, while "@()" skips the loop
      // and gives an empty list.
      FUZZ_CHECK(p < end);
    }
  }
  FUZZ_CHECK(back == values);
}

void checkValue(const json& v) {
  checkName(validatedTarget(v), v, kTarget);
  checkName(validatedServiceName(v), v, kService);
  checkName(validatedAdapterName(v), v, kAdapter);
  checkName(validatedAppProbeName(v), v, kApp);
  checkPorts(v);
  if (auto ports = validatedPorts(v)) checkIntArray(*ports);

  // As the checks below read it, null gives 24 and the accepted range is 1 to 720. A fraction, or
  // a number outside int64_t, is a "type" error rather than "range".
  const numberRule whole{24, 1, 720, "type", "range"};
  auto w = readWholeNumber(v, whole);
  if (v.is_null()) {
    FUZZ_CHECK(w && *w == 24);
  } else if (auto n = modelWhole(v); !n) {
    FUZZ_CHECK(!w && w.error().Message == "type");
  } else {
    FUZZ_CHECK(w.has_value() == (*n >= 1 && *n <= 720));
    if (w) FUZZ_CHECK(*w == *n);
  }

  // Here the fraction is cut off before the range test: 86400.9 is accepted as 86400 and -0.5 as
  // 0, while 86401 is a "range" error.
  const numberRule cut{60, 0, 86400, "type", "range"};
  auto t = readTruncatedNumber(v, cut);
  if (v.is_null()) {
    FUZZ_CHECK(t && *t == 60);
  } else if (!v.is_number()) {
    FUZZ_CHECK(!t && t.error().Message == "type");
  } else {
    double d = std::trunc(v.get<double>());
    bool inRange = d >= 0 && d <= 86400;
    FUZZ_CHECK(t.has_value() == inRange);
    if (t)
      FUZZ_CHECK(static_cast<double>(*t) == d);
    else
      FUZZ_CHECK(t.error().Message == "range");
  }

  auto f = readFlag(v, true, "flag");
  // Only null falls back to the default; 0 or "false" must be an error.
  FUZZ_CHECK(f.has_value() == (v.is_null() || v.is_boolean()));
  if (f) FUZZ_CHECK(*f == (v.is_boolean() ? v.get<bool>() : true));

  std::string_view free = readFreeText(v);
  FUZZ_CHECK(free == (v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view()));

  // A looser check than the others: an accepted word must be in the list and a refusal must carry
  // one of the two messages, but which inputs are refused is not compared.
  static constexpr std::string_view kWords[] = {"flexlm", "rlm", "codemeter"};
  auto word = readWord(v, kWords, "missing", "bad");
  if (word)
    FUZZ_CHECK(std::find(std::begin(kWords), std::end(kWords), *word) != std::end(kWords));
  else
    FUZZ_CHECK(word.error().Message == "missing" || word.error().Message == "bad");

  if (v.is_string()) checkLiteral(v.get_ref<const std::string&>());
}

}  // namespace
}  // namespace orvik

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  const std::string_view text = fuzz::bytes(data, size);
  // Runs on the raw bytes before parsing, so ill-formed UTF-8 and broken JSON reach the writer
  // too.
  checkLiteral(text);

  std::vector<int> ints;
  // Takes four bytes per integer, at most twelve, and drops the remainder: 10 bytes give two.
  // Under four bytes the empty array is checked.
  for (size_t i = 0; i + 4 <= size && ints.size() < 12; i += 4) {
    int n;
    // Copied rather than read through an int pointer, as data + i need not be aligned.
    std::memcpy(&n, data + i, 4);
    ints.push_back(n);
  }
  checkIntArray(ints);

  // The final false makes a syntax error return a discarded value instead of throwing.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) value = std::string(text);
  checkValue(value);
  if (value.is_structured()) {
    size_t n = 0;
    for (const json& member : value) {
      // Goes one level deep and stops at the 17th member, which bounds the work on a large input;
      // for an object the loop visits its values.
      if (++n > 16) break;
      checkValue(member);
    }
  }
  return 0;
}
