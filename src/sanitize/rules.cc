// The rules of the added redaction steps that are not patterns: flags and
// dates, accounts, IBAN and OIB checks, and the password switches of command
// lines.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "base/text.h"
#include "sanitize/finders.h"
#include "sanitize/sanitize.h"

namespace orvik {
namespace {

using finders::isWordByte;
using finders::lowerByte;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A date, with an optional time: digits in groups joined by ".", "-" or
// "/", with at least two such joins, then optionally a blank or "T" and a
// time of digits and colons (an offset or fraction after it allowed).
bool isDate(std::string_view s) {
  size_t i = 0, groups = 0, joins = 0;
  while (i < s.size()) {
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (digits == 0 || digits > 4) break;
    ++groups;
    if (i < s.size() && (s[i] == '.' || s[i] == '-' || s[i] == '/')) {
      ++i;
      ++joins;
      continue;
    }
    break;
  }
  if (groups < 3 || joins < 2) return false;
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  ++i;
  const std::string_view time = s.substr(i);
  return !time.empty() && isDigit(time[0]) && std::all_of(time.begin(), time.end(), [](char c) {
    return isDigit(c) || c == ':' || c == '.' || c == '+' || c == '-' || c == 'Z' || c == ' ';
  });
}

std::string_view withoutQuotes(std::string_view s) {
  s = trimSpace(s);
  for (std::string_view q : {std::string_view("\\\""), std::string_view("\""), std::string_view("'")}) {
    if (s.size() >= 2 * q.size() && s.starts_with(q) && s.ends_with(q)) {
      return trimSpace(s.substr(q.size(), s.size() - 2 * q.size()));
    }
  }
  return s;
}

constexpr std::string_view kFlags[] = {"true", "false",   "yes",      "no", "never", "none",  "null",  "on",
                                       "off",  "enabled", "disabled", "da", "ne",    "$true", "$false"};

// Words that stand where an account could in Windows' own texts ("Log on
// as a service", "for user accounts").
constexpr std::string_view kNotAccounts[] = {
    "a",     "an",    "the",  "this",     "that",           "any",      "all",           "some",    "and",      "or",
    "not",   "to",    "in",   "on",       "with",           "service",  "services",      "account", "accounts", "user",
    "users", "batch", "name", "password", "administrators", "everyone", "authenticated", "unknown", "-",
};

}  // namespace

std::string withSecretWords(std::string_view pattern) {
  std::string group = "(?:";
  for (size_t i = 0; i < secretWords.size(); ++i) {
    if (i > 0) group += '|';
    for (char c : secretWords[i]) {
      if (c == '-' || c == '_') group += '\\';
      group += c;
    }
  }
  group += ')';
  std::string out;
  constexpr std::string_view kMark = "{SECRET}";
  size_t copied = 0;
  for (size_t at = pattern.find(kMark); at != std::string_view::npos; at = pattern.find(kMark, copied)) {
    out.append(pattern, copied, at - copied);
    out += group;
    copied = at + kMark.size();
  }
  out.append(pattern, copied);
  return out;
}

bool isFlagValue(std::string_view value) {
  const std::string_view v = withoutQuotes(value);
  if (v.empty()) return true;
  if (std::any_of(std::begin(kFlags), std::end(kFlags), [v](std::string_view f) { return equalFoldAscii(v, f); })) {
    return true;
  }
  return isDate(v);
}

std::optional<std::string> redactAccount(std::string_view value) {
  if (std::any_of(std::begin(kNotAccounts), std::end(kNotAccounts),
                  [value](std::string_view w) { return equalFoldAscii(value, w); })) {
    return std::nullopt;
  }
  const std::string lower = asciiLower(value);
  for (std::string_view builtIn : {"nt authority\\", "builtin\\", "nt service\\", "nt virtual machine\\",
                                   "window manager\\", "font driver host\\", "iis apppool\\"}) {
    if (lower.starts_with(builtIn)) return std::nullopt;
  }
  if (const size_t at = value.find('@'); at != std::string_view::npos && value.find('\\') == std::string_view::npos) {
    if (at == 0) return std::nullopt;
    return "<user>" + std::string(value.substr(at));
  }
  return redactUserValue(value);
}

std::string emailReplacement(std::string_view text, size_t start, std::string_view match) {
  // \u003cana@firma.hr: the match starts at the escape's "u003c".
  if (start > 0 && text[start - 1] == '\\' && match.size() > 5 && (match[0] == 'u' || match[0] == 'U') &&
      std::all_of(match.begin() + 1, match.begin() + 5,
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::string(match.substr(0, 5)) + "<email>";
  }
  return "<email>";
}

bool isValidIban(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != ' ') s.push_back(c);
  }
  if (s.size() < 15 || s.size() > 34) return false;
  // The first four characters go to the end; letters count as 10 to 35.
  const std::string moved = s.substr(4) + s.substr(0, 4);
  unsigned remainder = 0;
  for (char c : moved) {
    if (isDigit(c)) {
      remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

bool isValidOib(std::string_view digits) {
  if (digits.size() != 11 || !std::all_of(digits.begin(), digits.end(), isDigit)) return false;
  // ISO 7064, MOD 11,10.
  int product = 10;
  for (size_t i = 0; i < 10; ++i) {
    int sum = (digits[i] - '0' + product) % 10;
    if (sum == 0) sum = 10;
    product = (sum * 2) % 11;
  }
  int check = 11 - product;
  if (check == 10) check = 0;
  return check == digits[10] - '0';
}

std::string_view secretValueAfterKey(std::string_view match, size_t keyLength) {
  size_t i = std::min(keyLength, match.size());
  while (i < match.size() && finders::isPatternSpace(match[i])) ++i;
  if (i < match.size() && (match[i] == ':' || match[i] == '=')) ++i;
  while (i < match.size() && finders::isPatternSpace(match[i])) ++i;
  return match.substr(i);
}

bool keepsSecretValue(std::string_view value) { return value.starts_with("[REDACTED]") || isFlagValue(value); }

bool isOibAt(std::string_view text, size_t start) {
  if (!isValidOib(text.substr(start, 11))) return false;
  size_t from = start > 40 ? start - 40 : 0;
  const size_t lineEnd = text.substr(from, start - from).find_last_of("\r\n");
  if (lineEnd != std::string_view::npos) from += lineEnd + 1;
  const std::string before = asciiLower(text.substr(from, start - from));
  for (std::string_view key : {"size", "length", "bytes", "free", "capacity", "used", "total"}) {
    if (before.find(key) != std::string::npos) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Command lines.

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when the backslash at s[i] starts an escape: it is not the second of
// a doubled backslash.
bool startsEscapeAt(std::string_view s, size_t i) {
  size_t run = 0;
  while (run <= i && s[i - run] == '\\') ++run;
  return run % 2 == 1;
}

// A JSON escape of a line break at i: "\r\n", or "\n" not followed by a
// letter or digit (a plain-text path such as \\nas01\racuni or C:\new\x
// holds a backslash before r or n too).
bool escapedBreakAt(std::string_view text, size_t i) {
  // The byte after first: a run of backslashes is walked back only once.
  if (text[i] != '\\' || i + 1 >= text.size() || (text[i + 1] != 'r' && text[i + 1] != 'n')) return false;
  if (!startsEscapeAt(text, i)) return false;
  if (text.substr(i, 4) == "\\r\\n") return true;
  return text[i + 1] == 'n' && (i + 2 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i + 2])));
}

// One word of a command line: where it starts and ends in the text.
struct word {
  size_t Start = 0, End = 0;
};

// The end of a quoted span that opens at i with quote q ("\"" for a
// JSON-escaped quote), or the end of the line or of the JSON string when it
// never closes.
size_t quotedEnd(std::string_view text, size_t i, std::string_view q) {
  size_t j = i + q.size();
  while (j < text.size() && text[j] != '\n' && text[j] != '\r') {
    if (q.size() == 2 && text[j] == '"') return text.substr(j - 1, 2) == q && j - 1 > i ? j + 1 : j;
    if (q.size() == 1 && text[j] == q[0]) return j + 1;
    ++j;
  }
  return j;
}

// The end of the word that starts at i: blanks, line ends, a double quote
// that ends a JSON string and an escaped line break end it; a quote inside
// it runs to its close.
size_t wordEnd(std::string_view text, size_t i) {
  while (i < text.size()) {
    const char c = text[i];
    if (isBlank(c) || c == '\n' || c == '\r' || c == '"') return i;
    if (c == '\\' && i + 1 < text.size()) {
      const char n = text[i + 1];
      if (n == '"') {
        i = quotedEnd(text, i, "\\\"");
        continue;
      }
      if (escapedBreakAt(text, i)) return i;
    }
    if (c == '\'') {
      i = quotedEnd(text, i, "'");
      continue;
    }
    ++i;
  }
  return i;
}

// A word's program name: after the last backslash or slash, without quotes
// and ".exe" (any case).
std::string_view programName(std::string_view w) {
  while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == '\\')) w.remove_suffix(1);
  const size_t slash = w.find_last_of("\\/");
  if (slash != std::string_view::npos) w.remove_prefix(slash + 1);
  while (!w.empty() && (w.front() == '"' || w.front() == '\'')) w.remove_prefix(1);
  if (w.size() >= 4 && equalFoldAscii(w.substr(w.size() - 4), ".exe")) w.remove_suffix(4);
  return w;
}

}  // namespace

namespace {

// The spans to replace, in order, and what replaces each.
struct cut {
  size_t Start, End;
  std::string With;
};

// The lookups of the switch table, built once: the tools of the rows that
// name one, each row's tool bit, and the rows by the byte after the "-" or
// "/" of their switch.
struct switchTable {
  std::vector<std::string_view> Tools;
  std::array<bool, 256> ToolFirst{};
  std::array<uint64_t, 256> ToolsByFirst{};  // the tools by their first byte, in both cases
  size_t LongestTool = 0;
  std::vector<uint64_t> RowTool;
  std::array<uint64_t, 256> RowsByFirst{};

  int toolIndex(std::string_view name) const {
    if (name.empty() || name.size() > LongestTool || !ToolFirst[static_cast<unsigned char>(name[0])]) return -1;
    for (size_t i = 0; i < Tools.size(); ++i) {
      if (equalFoldAscii(Tools[i], name)) return static_cast<int>(i);
    }
    return -1;
  }

  // True when a row's switch stands at text[i], in the row's case rule.
  // The rows whose switch stands at text[i], in each row's case rule.
  uint64_t rowsAt(std::string_view text, size_t i) const {
    if (i + 1 >= text.size()) return 0;
    uint64_t out = 0;
    for (uint64_t rows = RowsByFirst[static_cast<unsigned char>(text[i + 1])]; rows != 0; rows &= rows - 1) {
      const int r = __builtin_ctzll(rows);
      const commandLinePasswordRow& row = commandLinePasswordRows[r];
      const std::string_view at = text.substr(i, row.Switch.size());
      if (row.CaseSensitive ? at == row.Switch : at.size() == row.Switch.size() && equalFoldAscii(at, row.Switch)) {
        out |= uint64_t{1} << r;
      }
    }
    return out;
  }
};

const switchTable& switches() {
  static const switchTable table = [] {
    static_assert(std::size(commandLinePasswordRows) <= 64);
    switchTable t;
    const auto& rows = commandLinePasswordRows;
    for (const commandLinePasswordRow& row : rows) {
      if (!row.Tool.empty() && std::find(t.Tools.begin(), t.Tools.end(), row.Tool) == t.Tools.end()) {
        t.Tools.push_back(row.Tool);
      }
    }
    for (size_t k = 0; k < t.Tools.size(); ++k) {
      const std::string_view tool = t.Tools[k];
      t.ToolsByFirst[static_cast<unsigned char>(tool[0])] |= uint64_t{1} << k;
      t.ToolsByFirst[static_cast<unsigned char>(finders::upperByte(tool[0]))] |= uint64_t{1} << k;
      t.ToolFirst[static_cast<unsigned char>(tool[0])] = true;
      t.ToolFirst[static_cast<unsigned char>(finders::upperByte(tool[0]))] = true;
      t.LongestTool = std::max(t.LongestTool, tool.size());
    }
    for (size_t r = 0; r < std::size(rows); ++r) {
      t.RowTool.push_back(rows[r].Tool.empty() ? 0 : uint64_t{1} << t.toolIndex(rows[r].Tool));
      const char c = rows[r].Switch[1];
      t.RowsByFirst[static_cast<unsigned char>(c)] |= uint64_t{1} << r;
      if (!rows[r].CaseSensitive) {
        t.RowsByFirst[static_cast<unsigned char>(finders::lowerByte(c))] |= uint64_t{1} << r;
        t.RowsByFirst[static_cast<unsigned char>(finders::upperByte(c))] |= uint64_t{1} << r;
      }
    }
    return t;
  }();
  return table;
}

// The cuts of one line of a text (its bytes up to and with its line feed),
// which starts at offset in the whole text; cuts are in the whole text's
// positions. Every word, quoted span and look-ahead ends at a line feed, and
// the state is reset after one, so each line is read on its own.
void lineCuts(std::string_view text, size_t offset, std::vector<cut>& cuts) {
  const auto& rows = commandLinePasswordRows;
  const switchTable& table = switches();
  const auto& rowTool = table.RowTool;
  const auto& rowsByFirst = table.RowsByFirst;
  auto toolIndex = [&](std::string_view name) { return table.toolIndex(name); };
  // Tools of the rows that name one, seen so far on this line (or in this
  // JSON string).
  uint64_t seen = 0;
  std::vector<word> words;  // this line's words so far
  auto wordText = [&](const word& w) { return text.substr(w.Start, w.End - w.Start); };
  auto redactValue = [&](size_t start, size_t end) {
    if (end <= start) return;
    if (isFlagValue(text.substr(start, end - start))) return;
    if (!cuts.empty() && offset + start < cuts.back().End) return;
    cuts.push_back({offset + start, offset + end, "[REDACTED]"});
  };
  auto redactAccountAt = [&](size_t start, size_t end) {
    if (end <= start || (!cuts.empty() && offset + start < cuts.back().End)) return;
    std::string_view v = text.substr(start, end - start);
    std::string_view quote;
    for (std::string_view q : {std::string_view("\\\""), std::string_view("\""), std::string_view("'")}) {
      if (v.size() >= 2 * q.size() && v.starts_with(q) && v.ends_with(q)) {
        quote = q;
        break;
      }
    }
    const std::string_view inner = v.substr(quote.size(), v.size() - 2 * quote.size());
    if (std::optional<std::string> r = redactAccount(inner)) {
      cuts.push_back({offset + start, offset + end, std::string(quote) + *r + std::string(quote)});
    }
  };
  // After "net use": the device, the share, then the password.
  int netUse = -1;
  // The closing quote of the quoted word being read inside.
  size_t quoteClose = std::string_view::npos;

  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && i == quoteClose) {
      // The end of a quoted word whose inside was read as words too.
      ++i;
      continue;
    }
    if (c == '\n' || c == '"' || escapedBreakAt(text, i)) {
      // A new line, or a JSON string's end: a new command line.
      const bool quoted = c == '"' && (i == 0 || isBlank(text[i - 1]) || text[i - 1] == '\n');
      if (!quoted) {
        seen = 0;
        words.clear();
        netUse = -1;
        i += c == '\\' ? 2 : 1;
        continue;
      }
    }
    if (isBlank(c) || c == '\r') {
      ++i;
      continue;
    }
    word w{i, 0};
    if (c == '"') {
      w.End = quotedEnd(text, i, "\"");
    } else {
      w.End = wordEnd(text, i);
    }
    if (w.End == w.Start) w.End = w.Start + 1;
    const std::string_view wt = wordText(w);
    if (const int t = toolIndex(programName(wt)); t >= 0) seen |= uint64_t{1} << t;

    // The value of a switch whose value is the next word.
    auto nextWord = [&](size_t from) -> word {
      size_t j = from;
      while (j < text.size() && isBlank(text[j])) ++j;
      if (j >= text.size() || text[j] == '\n' || text[j] == '\r') return {j, j};
      if (text[j] == '"' && isBlank(text[j - 1])) return {j, quotedEnd(text, j, "\"")};
      return {j, wordEnd(text, j)};
    };

    if (netUse >= 0) {
      // net use [device] \\server\share [password] [/switches]
      if (wt.starts_with("\\\\") || wt.starts_with("\"\\\\")) {
        netUse = 2;
      } else if (netUse == 2 && !wt.starts_with("/") && wt != "*") {
        redactValue(w.Start, w.End);
        netUse = 3;
      } else if (netUse == 2) {
        netUse = 3;
      }
    }
    if (wt.size() == 3 && equalFoldAscii(wt, "use") && !words.empty() &&
        equalFoldAscii(programName(wordText(words.back())), "net")) {
      netUse = 1;
    }

    // Every switch of the table starts with "-" or "/"; the rows are picked
    // by the byte after it.
    const bool mayBeSwitch = wt.size() >= 2 && (wt[0] == '-' || wt[0] == '/');
    uint64_t candidates = mayBeSwitch ? rowsByFirst[static_cast<unsigned char>(wt[1])] : 0;
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t r = static_cast<size_t>(__builtin_ctzll(candidates));
      const commandLinePasswordRow& row = rows[r];
      if (rowTool[r] != 0 && !(seen & rowTool[r])) continue;
      const bool starts = row.CaseSensitive ? wt.starts_with(row.Switch)
                                            : wt.size() >= row.Switch.size() &&
                                                  equalFoldAscii(wt.substr(0, row.Switch.size()), row.Switch);
      const bool equals = starts && wt.size() == row.Switch.size();
      switch (row.Form) {
        case switchForm::glued:
          if (equals && w.End < text.size() && text[w.End] == '"') {
            // -p"two words": the word ended at the quote. Taken only when
            // the quote closes before a blank or the line's end, not at a
            // JSON string's end (-p","Next").
            const size_t close = quotedEnd(text, w.End, "\"");
            if (close > w.End + 1 && text[close - 1] == '"' &&
                (close == text.size() || isBlank(text[close]) || text[close] == '\r' || text[close] == '\n')) {
              redactValue(w.End, close);
              w.End = close;
            }
          } else if (starts && !equals) {
            const std::string_view value = wt.substr(row.Switch.size());
            // /p:Name=Value sets a property (MSBuild), not a password.
            if (row.Switch == "/p:" && value.find('=') != std::string_view::npos) break;
            redactValue(w.Start + row.Switch.size(), w.End);
          }
          break;
        case switchForm::next:
          if (equals) {
            const word v = nextWord(w.End);
            redactValue(v.Start, v.End);
          } else if (starts && wt[row.Switch.size()] == '=' && row.Switch.starts_with("--")) {
            redactValue(w.Start + row.Switch.size() + 1, w.End);
          }
          break;
        case switchForm::userColonPassword:
          if (equals) {
            const word v = nextWord(w.End);
            const std::string_view vt = wordText(v);
            const size_t colon = vt.find(':');
            if (colon != std::string_view::npos) redactValue(v.Start + colon + 1, v.End);
          }
          break;
        case switchForm::before:
          if (equals && words.size() >= 2) {
            const word& v = words.back();
            const std::string_view vt = wordText(v);
            if (!vt.starts_with("-")) redactValue(v.Start, v.End);
          }
          break;
        case switchForm::accountGlued:
          if (starts && !equals) redactAccountAt(w.Start + row.Switch.size(), w.End);
          break;
        case switchForm::accountNext:
          if (equals) {
            const word v = nextWord(w.End);
            redactAccountAt(v.Start, v.End);
          }
          break;
      }
    }
    words.push_back(w);
    if (c == '"' && w.End > w.Start + 1 && text[w.End - 1] == '"') {
      // A quoted word is a value as a whole, and its inside a command line
      // of its own words (powershell -Command "... -AsPlainText").
      quoteClose = w.End - 1;
      i = w.Start + 1;
      continue;
    }
    i = w.End;
  }
}

// True when a word "use" (any case) may stand at text[i]: a word ends at a
// blank, a line end, a double quote or a backslash (an escaped line break).
bool useWordAt(std::string_view text, size_t i) {
  if (i + 3 > text.size() || finders::lowerByte(text[i + 2]) != 'e') return false;
  if (i + 3 == text.size()) return true;
  const char c = text[i + 3];
  return isBlank(c) || c == '\n' || c == '\r' || c == '"' || c == '\\';
}

bool wordMayFollow(char c) { return isBlank(c) || c == '\n' || c == '\r' || c == '"' || c == 'n'; }

}  // namespace

bool redactCommandLinePasswordsInto(std::string_view text, std::string& out) {
  // Only a line that holds a switch of the table, or the word "use" of net
  // use, can lose a password; such lines are found by the first two bytes of
  // the switches and by "us" (in any case), and read word by word, each
  // once.
  const switchTable& table = switches();
  static const finders::prefixPairs marks = [] {
    finders::prefixPairs p;
    for (const commandLinePasswordRow& row : commandLinePasswordRows) p.add(row.Switch.substr(0, 2), true);
    p.add("us", true);
    return p;
  }();
  std::vector<cut> cuts;
  // The line of the last place looked at, and which tools of the table its
  // text holds.
  size_t lineStart = 0, lineEnd = 0;
  uint64_t toolsChecked = 0, toolsPresent = 0;
  const int net = table.toolIndex("net");
  // Which tools' names the line holds, found in one pass when a row first
  // needs one.
  auto toolInLine = [&](int t) {
    if (!toolsChecked) {
      toolsChecked = 1;
      const std::string_view line = text.substr(0, lineEnd);
      for (size_t i = lineStart; i < lineEnd; ++i) {
        for (uint64_t tools = table.ToolsByFirst[static_cast<unsigned char>(text[i])] & ~toolsPresent; tools != 0;
             tools &= tools - 1) {
          const int k = __builtin_ctzll(tools);
          if (finders::holdsFoldedAt(line, i, table.Tools[static_cast<size_t>(k)])) toolsPresent |= uint64_t{1} << k;
        }
      }
      finders::bytesExamined += lineEnd - lineStart;
    }
    return (toolsPresent >> t & 1) != 0;
  };
  size_t from = 0;
  for (size_t block = 0; block < text.size(); block += 64) {
    for (uint64_t hits = finders::prefixPairHits(text, block, marks); hits != 0; hits &= hits - 1) {
      const size_t at = block + static_cast<size_t>(__builtin_ctzll(hits));
      if (at < from) continue;
      // A word starts at the line's start or after a blank, a carriage
      // return, a double quote or an escaped line break's "n".
      if (at > 0 && !wordMayFollow(text[at - 1])) continue;
      uint64_t rows = 0;
      if (text[at] == '-' || text[at] == '/') {
        rows = table.rowsAt(text, at);
        if (rows == 0) continue;
      } else if (!useWordAt(text, at)) {
        continue;
      }
      if (at >= lineEnd) {
        const size_t lineFeedBefore = text.substr(from, at - from).rfind('\n');
        lineStart = lineFeedBefore == std::string_view::npos ? from : from + lineFeedBefore + 1;
        const size_t lineFeed = text.find('\n', at);
        lineEnd = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        finders::bytesExamined += lineEnd - lineStart;
        toolsChecked = toolsPresent = 0;
      }
      // A row that names a tool takes effect only on a line that holds the
      // tool's name (the switch's word may hold it too); net use needs net.
      bool matters = rows == 0 && toolInLine(net);
      for (; rows != 0 && !matters; rows &= rows - 1) {
        const uint64_t tool = table.RowTool[static_cast<size_t>(__builtin_ctzll(rows))];
        matters = tool == 0 || toolInLine(__builtin_ctzll(tool));
      }
      if (!matters) continue;
      lineCuts(text.substr(lineStart, lineEnd - lineStart), lineStart, cuts);
      from = lineEnd;
    }
    if (from > block + 64) block = from - 64;  // on after the line read
  }
  finders::bytesExamined += text.size();
  if (cuts.empty()) return false;
  out.clear();
  out.reserve(text.size() + 16);
  size_t copied = 0;
  for (const cut& c : cuts) {
    out.append(text, copied, c.Start - copied);
    out += c.With;
    copied = c.End;
  }
  out.append(text, copied);
  return true;
}

std::string redactCommandLinePasswords(std::string_view text) {
  std::string out;
  if (!redactCommandLinePasswordsInto(text, out)) return std::string(text);
  return out;
}

}  // namespace orvik
