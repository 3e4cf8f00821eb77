#include "sanitize/sanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include <re2/re2.h>

#include "base/text.h"
#include "sanitize/finders.h"

namespace orvik {
namespace {

using namespace finders;

// Reports are byte strings that usually hold UTF-8 but may carry a tool's
// code-page output. In Latin-1 mode RE2 sees every byte as one character, so
// an invalid sequence neither ends a match early nor is altered; every
// delimiter in the patterns is ASCII, so no match starts or ends inside a
// valid multi-byte sequence either. \b and \s are ASCII in every mode.
RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// The fifteen redaction patterns, compiled once at start in the order in
// which they are used.
const RE2 awsKeyPattern(redactionPatterns[0], byteOptions());
const RE2 githubTokenPattern(redactionPatterns[1], byteOptions());
const RE2 openAIKeyPattern(redactionPatterns[2], byteOptions());
const RE2 slackTokenPattern(redactionPatterns[3], byteOptions());
const RE2 bearerTokenPattern(redactionPatterns[4], byteOptions());
const RE2 jwtPattern(redactionPatterns[5], byteOptions());
const RE2 secretAssignmentPattern(redactionPatterns[6], byteOptions());
const RE2 emailPattern(redactionPatterns[7], byteOptions());
const RE2 userHomePathPattern(redactionPatterns[8], byteOptions());
const RE2 usernameLinePattern(redactionPatterns[9], byteOptions());
const RE2 usernameJSONPattern(redactionPatterns[10], byteOptions());
const RE2 servicePathLinePattern(redactionPatterns[11], byteOptions());
const RE2 servicePathJSONPattern(redactionPatterns[12], byteOptions());
const RE2 credentialLinePattern(redactionPatterns[13], byteOptions());
const RE2 credentialJSONPattern(redactionPatterns[14], byteOptions());

// The steps that follow them.
const RE2 secretKeyPattern(withSecretWords(addedRedactionPatterns[0]), byteOptions());
const RE2 secretMemberPattern(withSecretWords(addedRedactionPatterns[1]), byteOptions());
const RE2 passwordSwitchPattern(addedRedactionPatterns[2], byteOptions());
const RE2 githubFineGrainedTokenPattern(addedRedactionPatterns[3], byteOptions());
const RE2 urlPasswordPattern(addedRedactionPatterns[4], byteOptions());
const RE2 basicAuthorizationPattern(addedRedactionPatterns[5], byteOptions());
const RE2 wifiKeyPattern(addedRedactionPatterns[6], byteOptions());
const RE2 privateKeyPattern(addedRedactionPatterns[7], byteOptions());
const RE2 deviceProfilePathPattern(addedRedactionPatterns[8], byteOptions());
const RE2 slashProfilePathPattern(addedRedactionPatterns[9], byteOptions());
const RE2 spacedProfileFolderPattern(addedRedactionPatterns[10], byteOptions());

template <size_t N>
std::vector<std::unique_ptr<RE2>> compiledAll(const std::array<std::string_view, N>& patterns) {
  std::vector<std::unique_ptr<RE2>> out;
  for (std::string_view p : patterns) out.push_back(std::make_unique<RE2>(withSecretWords(p), byteOptions()));
  return out;
}
const std::vector<std::unique_ptr<RE2>> vendorTokenPatterns = [] {
  std::vector<std::unique_ptr<RE2>> out;
  for (const vendorTokenRow& row : vendorTokenRows) out.push_back(std::make_unique<RE2>(row.Pattern, byteOptions()));
  return out;
}();
const std::vector<std::unique_ptr<RE2>> structuredSecretRes = compiledAll(structuredSecretPatterns);
const std::vector<std::unique_ptr<RE2>> accountRes = compiledAll(accountPatterns);
const std::vector<std::unique_ptr<RE2>> sharedProfilePathRes = compiledAll(sharedProfilePathPatterns);
const RE2 ibanPattern(R"(\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b)", byteOptions());
const RE2 oibPattern(R"(\b[0-9]{11}\b)", byteOptions());

// The patterns are constants: one that does not compile is a build fault, and
// the program stops at start rather than send reports unredacted.
bool checkPatterns() {
  for (const RE2* re : {&awsKeyPattern,
                        &githubTokenPattern,
                        &openAIKeyPattern,
                        &slackTokenPattern,
                        &bearerTokenPattern,
                        &jwtPattern,
                        &secretAssignmentPattern,
                        &emailPattern,
                        &userHomePathPattern,
                        &usernameLinePattern,
                        &usernameJSONPattern,
                        &servicePathLinePattern,
                        &servicePathJSONPattern,
                        &credentialLinePattern,
                        &credentialJSONPattern,
                        &secretKeyPattern,
                        &secretMemberPattern,
                        &passwordSwitchPattern,
                        &githubFineGrainedTokenPattern,
                        &urlPasswordPattern,
                        &basicAuthorizationPattern,
                        &wifiKeyPattern,
                        &privateKeyPattern,
                        &deviceProfilePathPattern,
                        &slashProfilePathPattern,
                        &spacedProfileFolderPattern}) {
    if (!re->ok()) {
      std::fprintf(stderr, "redaction pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
      std::abort();
    }
  }
  for (const auto* list : {&vendorTokenPatterns, &structuredSecretRes, &accountRes, &sharedProfilePathRes}) {
    for (const auto& re : *list) {
      if (!re->ok()) {
        std::fprintf(stderr, "redaction pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
        std::abort();
      }
    }
  }
  if (!ibanPattern.ok() || !oibPattern.ok()) std::abort();
  return true;
}
[[maybe_unused]] const bool kPatternsChecked = checkPatterns();

// ---------------------------------------------------------------------------
// Replacing.

// One match: where it starts and ends in the text, and its first two groups
// (empty when a group did not take part or was not asked for).
struct matchView {
  size_t Start = 0;
  size_t End = 0;
  std::string_view Group1, Group2, Group3;
};

// Where a match's groups lie. RE2 finds a match's extent quickly, but its
// groups cost it a second, several times slower search of the match, and the
// shape of each pattern says where they lie: a key never holds a separator and ends where the white space before
// the first one begins; a greedy run of white space after a separator ends
// where the value begins, unless the value had to take back some of it,
// which is left to RE2; a JSON string body runs from the quote after the
// colon to the match's last byte. What the shape cannot settle, RE2 does.
enum class groupShape {
  none,                   // no groups needed
  secretKey,              // (key) white space, "=" or ":", value
  profilePath,            // (drive, ":", backslashes, "Users", backslashes)(folder)
  lineKey,                // (key) white space, separator, white space (value)
  lineKeyAndSeparator,    // (key, white space, separator, white space)(value)
  memberKey,              // "(key)" white space, ":", white space, "(body)"
  memberKeyAndSeparator,  // ("key" white space, ":", white space) "(body)"
  captured,               // the groups as RE2 captures them
};

int groupCount(groupShape shape) {
  switch (shape) {
    case groupShape::none:
      return 1;
    case groupShape::secretKey:
    case groupShape::profilePath:
      return 2;
    case groupShape::captured:
      return 4;
    default:
      return 3;
  }
}

// Sets m's groups from its pattern's shape; false when the shape does not
// settle them.
bool groupsByShape(groupShape shape, std::string_view text, matchView& m) {
  const size_t s = m.Start, e = m.End;
  auto skipSpace = [&](size_t i) {
    while (i < e && isPatternSpace(text[i])) ++i;
    return i;
  };
  auto slice = [&](size_t from, size_t to) { return text.substr(from, to - from); };
  // The first ":" or "=" of the match (find_first_of calls memchr for every
  // byte).
  auto separator = [&]() {
    size_t c = s;
    while (c < e && text[c] != ':' && text[c] != '=') ++c;
    return c;
  };
  switch (shape) {
    case groupShape::none:
      return true;
    case groupShape::secretKey: {
      const size_t c = separator();
      if (c >= e) return false;
      m.Group1 = slice(s, spaceRunStart(text, c));
      return true;
    }
    case groupShape::profilePath: {
      size_t g = s + 2;
      while (g < e && text[g] == '\\') ++g;
      g += 5;
      while (g < e && text[g] == '\\') ++g;
      if (g >= e) return false;
      m.Group1 = slice(s, g);
      m.Group2 = slice(g, e);
      return true;
    }
    case groupShape::lineKey:
    case groupShape::lineKeyAndSeparator: {
      const size_t c = separator();
      if (c >= e) return false;
      const size_t value = skipSpace(c + 1);
      if (value >= e) return false;
      m.Group1 = shape == groupShape::lineKey ? slice(s, spaceRunStart(text, c)) : slice(s, value);
      m.Group2 = slice(value, e);
      return true;
    }
    case groupShape::memberKey:
    case groupShape::memberKeyAndSeparator: {
      const size_t keyClose = text.find('"', s + 1);
      if (keyClose >= e) return false;
      const size_t colon = skipSpace(keyClose + 1);
      if (colon >= e || text[colon] != ':') return false;
      const size_t open = skipSpace(colon + 1);
      if (open + 1 >= e || text[open] != '"') return false;
      m.Group1 = shape == groupShape::memberKey ? slice(s + 1, keyClose) : slice(s, open);
      m.Group2 = slice(open + 1, e - 1);
      return true;
    }
    case groupShape::captured:
      return false;
  }
  return false;
}

// Searches the whole text.
struct wholeText {
  size_t operator()(size_t) const { return npos; }
};

// Replaces every non-overlapping match of re in text, left to right, by what
// rule makes of it: rule(text, match, replacement) fills replacement and
// returns true, or returns false to keep the match. Text that a rule inserts
// is not searched again. A rule may shorten its match; the search goes on
// after the shortened match. An exact finder (see finders.h) gives every
// place where a match can start, and RE2 matches anchored there; any other
// finder gives a place from which RE2 searches. window(pos) bounds a match
// that starts at pos, or a search from there: no match may run past it
// (npos: the end of the text). When something is replaced, the new text goes
// to out and the result is true; otherwise out is left alone.
template <class Finder, class Rule, class Window = wholeText>
bool replaceMatches(std::string_view text, const RE2& re, groupShape shape, Finder finder, Rule rule, std::string& out,
                    std::string& replacement, Window window = {}) {
  std::array<re2::StringPiece, 4> found;
  size_t pos = 0;
  size_t copied = 0;
  bool replaced = false;
  const int groups = std::min(groupCount(shape), 1 + re.NumberOfCapturingGroups());
  auto view = [](const re2::StringPiece& p) {
    return p.data() ? std::string_view(p.data(), p.size()) : std::string_view();
  };
  while (pos <= text.size()) {
    matchView m;
    if constexpr (requires { Finder::Exact; }) {
      const size_t start = finder(pos);
      if (start == npos) break;
      const size_t end = std::min(window(start), text.size());
      // A finder that knows its pattern's grammar matches it by hand;
      // otherwise RE2 matches anchored.
      size_t matchEnd = npos;
      if constexpr (requires { finder.matchEnd(start, end); }) {
        matchEnd = finder.matchEnd(start, end);
      } else if (re.Match(text, start, end, RE2::ANCHOR_START, found.data(), 1)) {
        matchEnd = start + found[0].size();
      }
      if (matchEnd == npos) {
        ++bytesExamined;
        pos = start + 1;
        continue;
      }
      m.Start = start;
      m.End = matchEnd;
      bytesExamined += m.End - m.Start + 1;
      if (!groupsByShape(shape, text, m)) {
        // The groups from the match alone: RE2 captures quickly only in a
        // short text.
        re.Match(text, m.Start, m.End, RE2::ANCHOR_BOTH, found.data(), groups);
        m.Group1 = view(found[1]);
        if (groups > 2) m.Group2 = view(found[2]);
        if (groups > 3) m.Group3 = view(found[3]);
      }
    } else {
      // No match starts before the finder's position, so RE2 searches from
      // there and finds the same match as from pos.
      const size_t start = finder(pos);
      if (start == npos) break;
      const size_t end = std::min(window(start), text.size());
      if (!re.Match(text, start, end, RE2::UNANCHORED, found.data(), 1)) {
        bytesExamined += end - start;
        if (end == text.size()) break;
        pos = end + 1;
        continue;
      }
      m.Start = static_cast<size_t>(found[0].data() - text.data());
      m.End = m.Start + found[0].size();
      bytesExamined += m.End - start + 1;
      if (!groupsByShape(shape, text, m)) {
        // The same match, anchored at both its ends, with its groups.
        re.Match(text, m.Start, m.End, RE2::ANCHOR_BOTH, found.data(), groups);
        m.Group1 = view(found[1]);
        if (groups > 2) m.Group2 = view(found[2]);
        if (groups > 3) m.Group3 = view(found[3]);
      }
    }
    replacement.clear();
    // A match replaced by itself (a key that an earlier step redacted in
    // the same form) changes nothing and costs no copy.
    if (rule(text, m, replacement) && replacement != text.substr(m.Start, m.End - m.Start)) {
      if (!replaced) {
        out.clear();
        out.reserve(text.size() + text.size() / 16 + 64);
      }
      out.append(text, copied, m.Start - copied);
      out.append(replacement);
      copied = m.End;
      replaced = true;
    }
    // None of the patterns matches an empty text; step on regardless.
    pos = m.Start + std::max<size_t>(m.End - m.Start, 1);
  }
  if (replaced) out.append(text, copied, npos);
  return replaced;
}

// For tuning: built with -DORVIK_STEP_PROFILE, every step's time is summed
// by the source line that runs it and printed at exit.
#ifdef ORVIK_STEP_PROFILE
}  // namespace
}  // namespace orvik
#include <chrono>
#include <map>
namespace orvik {
namespace {
struct stepProfile {
  std::map<int, double> Seconds;
  ~stepProfile() {
    double total = 0;
    for (auto& [l, s] : Seconds) total += s;
    for (auto& [l, s] : Seconds) std::fprintf(stderr, "line %4d %8.3f s %5.1f%%\n", l, s, 100 * s / total);
  }
};
stepProfile profile;
struct stepTimer {
  int Line;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  explicit stepTimer(int line) : Line(line) {}
  ~stepTimer() {
    profile.Seconds[Line] += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
};
#else
struct stepTimer {
  explicit stepTimer(int) {}
};
#endif

// Carries a text through replacement steps. Each step reads the current text
// and, when it replaces something, writes the new text into the spare one of
// two buffers, which then becomes current; a step that replaces nothing
// copies nothing.
struct redaction {
  std::string_view Current;
  std::array<std::string, 2> Buffers;
  int Active = -1;
  std::string Replacement;
  // Counts the texts that have been current, so that what a pass found in
  // one is used only while it is current.
  uint64_t Generation = 0;
  uint64_t SeparatorsGeneration = ~uint64_t{0};
  std::vector<size_t> Separators;

  explicit redaction(std::string_view text) : Current(text) {}

  void makeCurrent(int target) {
    Active = target;
    Current = Buffers[target];
    ++Generation;
  }

  // The separators of the secret keys in the current text, found once for
  // the steps that use them (see secretKeySeparators).
  const std::vector<size_t>* secretSeparators();

  template <class Finder, class Rule, class Window = wholeText>
  void step(const RE2& re, groupShape shape, Finder finder, Rule rule, Window window = {},
            int line = __builtin_LINE()) {
    stepTimer t(line);
    const int target = Active == 0 ? 1 : 0;
    if (replaceMatches(Current, re, shape, std::move(finder), rule, Buffers[target], Replacement, window)) {
      makeCurrent(target);
    }
  }

  std::string result() && {
    if (Active < 0) return std::string(Current);
    return std::move(Buffers[Active]);
  }
};

// A rule that replaces every match by a fixed text.
auto fixed(std::string_view text) {
  return [text](std::string_view, matchView&, std::string& out) {
    out.append(text);
    return true;
  };
}

void appendAll(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) out.append(p);
}

bool isAllowListed(std::string_view value) {
  return std::any_of(serviceAccountAllowList.begin(), serviceAccountAllowList.end(),
                     [value](std::string_view account) { return equalFoldAscii(value, account); });
}

// True when the backslash at s[i] starts an escape, i.e. it is not itself the
// escaped half of a doubled backslash.
bool startsEscape(std::string_view s, size_t i) {
  size_t run = 0;
  while (run <= i && s[i - run] == '\\') ++run;
  return run % 2 == 1;
}

// True when the byte at s[i] is escaped by the backslashes before it.
bool isEscaped(std::string_view s, size_t i) { return i > 0 && startsEscape(s, i - 1); }

// Compressed JSON (ConvertTo-Json -Compress) writes an event message's CRLF
// as the four characters \r\n. A lone \r or \n does not count: in plain text
// CORP\nikola is a domain and a user. Returns the position of the first such
// line break at or after from, or npos.
size_t findEscapedLineBreak(std::string_view s, size_t from) {
  // Found by its "\r", far rarer than its backslash.
  for (size_t i = findBytePairs(s, from, '\\', '\\', 'r', 'r'); i != npos;
       i = findBytePairs(s, i + 1, '\\', '\\', 'r', 'r')) {
    if (s.substr(i, 4) == R"(\r\n)" && startsEscape(s, i)) return i;
  }
  return npos;
}

// The search window of the user-name line pass: up to the next escaped line
// break. Positions only grow, so each break is found once.
struct toEscapedLineBreak {
  std::string_view Text;
  size_t Next = 0;
  bool Found = false;
  size_t operator()(size_t pos) {
    if (!Found || (Next != npos && Next < pos)) {
      Next = findEscapedLineBreak(Text, pos);
      Found = true;
    }
    return Next;
  }
};

// Trims white space and escaped tabs (\t) at both ends of a JSON string body.
std::string_view trimEscapedSpace(std::string_view s) {
  for (;;) {
    const size_t before = s.size();
    s = trimSpace(s);
    if (s.starts_with(R"(\t)")) s.remove_prefix(2);
    if (s.ends_with(R"(\t)") && startsEscape(s, s.size() - 2)) s.remove_suffix(2);
    if (s.size() == before) return s;
  }
}

// "Key: value" account lines; the value runs to the line end, a comma or a
// semicolon. Inside a compressed-JSON event message the line ends are
// escaped, and the value would run on across all the following lines, so the
// search never passes an escaped line break (see redactStructuredUsernames);
// and a message's last line, cut short, may end at the string's closing
// quote, so an unescaped double quote followed by ",", "}" or "]" ends the
// value and the match. A value that stops at either is a JSON string body:
// escaped tabs around it are white space, and it is unescaped and escaped
// around the decision, which keeps the JSON valid.
bool usernameLineRule(std::string_view text, matchView& m, std::string& out) {
  std::string_view value = m.Group2;
  const size_t valueStart = static_cast<size_t>(value.data() - text.data());
  bool inJSON = false;
  for (size_t i = value.find('"'); i != npos; i = value.find('"', i + 1)) {
    const size_t q = valueStart + i;
    if (q + 1 < text.size() && (text[q + 1] == ',' || text[q + 1] == '}' || text[q + 1] == ']') &&
        !isEscaped(text, q)) {
      value = value.substr(0, i);
      m.End = q;
      inJSON = true;
      break;
    }
  }
  const size_t valueEnd = valueStart + value.size();
  if (!inJSON) inJSON = text.substr(valueEnd).starts_with(R"(\r\n)") && startsEscape(text, valueEnd);
  if (!inJSON) {
    std::optional<std::string> replacement = redactUserValue(trimSpace(value));
    if (!replacement) return false;
    appendAll(out, {m.Group1, ": ", *replacement});
    return true;
  }
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimEscapedSpace(value)));
  if (!replacement) return false;
  appendAll(out, {m.Group1, ": ", escapeJSONString(*replacement)});
  return true;
}

bool usernameJSONRule(std::string_view, matchView& m, std::string& out) {
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimSpace(m.Group2)));
  if (!replacement) return false;
  appendAll(out, {"\"", m.Group1, "\":\"", escapeJSONString(*replacement), "\""});
  return true;
}

bool servicePathLineRule(std::string_view, matchView& m, std::string& out) {
  const std::string exe = extractExePath(trimSpace(m.Group2));
  if (exe.empty()) return false;
  appendAll(out, {m.Group1, exe});
  return true;
}

bool servicePathJSONRule(std::string_view, matchView& m, std::string& out) {
  const std::string exe = extractExePath(unescapeJSONString(m.Group2));
  if (exe.empty()) return false;
  appendAll(out, {m.Group1, "\"", escapeJSONString(exe), "\""});
  return true;
}

// The keys of the key patterns, lower case, every spelling that the
// pattern's optional "_" or "-" allows.
constexpr std::string_view kSecretKeys[] = {
    "password",   "passwd",       "pwd",           "secret",        "apikey",    "api_key",
    "api-key",    "accesskey",    "access_key",    "access-key",    "authtoken", "auth_token",
    "auth-token", "clientsecret", "client_secret", "client-secret",
};
constexpr std::string_view kUsernameLineKeys[] = {"account name", "user name",     "username",
                                                  "security id",  "logon account", "account domain"};
constexpr std::string_view kUsernameJSONKeys[] = {"accountname",  "clientusername", "username",     "user name",
                                                  "account name", "startname",      "logonaccount", "accountdomain"};
// A rule that replaces a match by its first group, a text and its second
// group (empty when the pattern has none).
auto aroundGroup1(std::string_view text) {
  return [text](std::string_view, matchView& m, std::string& out) {
    appendAll(out, {m.Group1, text, m.Group2});
    return true;
  };
}

// A rule for the key patterns: the key, then text; a value that is a flag, a
// date or already redacted is left as it is.
auto keyUnlessFlag(std::string_view with) {
  return [with](std::string_view text, matchView& m, std::string& out) {
    if (keepsSecretValue(secretValueAfterKey(text.substr(m.Start, m.End - m.Start), m.Group1.size()))) return false;
    appendAll(out, {m.Group1, with});
    return true;
  };
}

// Rules of the structured values: (key)(separator)(value) becomes the key
// and "=[REDACTED]"; (what stays)()(value) becomes what stays and
// "[REDACTED]"; flags and dates stay.
auto structuredKeyRule(std::string_view after) {
  return [after](std::string_view, matchView& m, std::string& out) {
    if (isFlagValue(m.Group3)) return false;
    appendAll(out, {m.Group1, "=[REDACTED]", after});
    return true;
  };
}
bool structuredValueRule(std::string_view, matchView& m, std::string& out) {
  if (isFlagValue(m.Group3)) return false;
  appendAll(out, {m.Group1, "[REDACTED]"});
  return true;
}

bool accountRule(std::string_view, matchView& m, std::string& out) {
  std::optional<std::string> replacement = redactAccount(m.Group2);
  if (!replacement) return false;
  appendAll(out, {m.Group1, *replacement});
  return true;
}

bool accountMemberRule(std::string_view, matchView& m, std::string& out) {
  std::optional<std::string> replacement = redactAccount(unescapeJSONString(m.Group2));
  if (!replacement) return false;
  appendAll(out, {m.Group1, escapeJSONString(*replacement), "\""});
  return true;
}

// Matching by hand. The account-line, service-path and credential patterns
// are a key, white space, a separator, then either a value to the line's end
// or a JSON string; RE2 spent more on its calls for each of their tens of
// thousands of matches in a report than on finding them. These functions
// follow RE2's leftmost-first semantics for those patterns exactly (the
// comparison tests check them against RE2), within [.., end).

// Past RE2's \s from i, up to end.
size_t pastSpaceTo(std::string_view text, size_t i, size_t end) {
  while (i < end && isPatternSpace(text[i])) ++i;
  return i;
}

bool isLineValueByte(char c) { return c != '\r' && c != '\n' && c != ',' && c != ';'; }

// \s*([^\r\n,;]+) from i: where the match ends, or npos. The greedy white
// space gives back its last blank when no value byte follows it.
size_t lineValueEnd(std::string_view text, size_t i, size_t end) {
  const size_t value = pastSpaceTo(text, i, end);
  size_t e = value;
  while (e < end && isLineValueByte(text[e])) ++e;
  if (e > value) return e;
  for (size_t p = value; p > i; --p) {
    if (isLineValueByte(text[p - 1])) return p;
  }
  return npos;
}

// \s*"((?:[^"\\]|\\.)*)" from i: where the match ends, or npos.
size_t jsonStringEnd(std::string_view text, size_t i, size_t end) {
  i = pastSpaceTo(text, i, end);
  if (i >= end || text[i] != '"') return npos;
  for (++i; i < end; ++i) {
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\') {
      // "." takes any byte but a line feed.
      if (i + 1 >= end || text[i + 1] == '\n') return npos;
      ++i;
    }
  }
  return npos;
}

// \s* then one of separators, from i: past the separator, or npos.
size_t pastSeparator(std::string_view text, size_t i, size_t end, std::string_view separators) {
  i = pastSpaceTo(text, i, end);
  if (i >= end || separators.find(text[i]) == std::string_view::npos) return npos;
  return i + 1;
}

// Key patterns that start with their key: the key finder gives every place
// where a match can start (the smallest key start before each separator,
// then the next ones when asked again after it), so RE2 matches anchored.
struct exactKeyFinder : keyFinder {
  static constexpr bool Exact = true;
  using keyFinder::keyFinder;
};

// The account lines (redactionPatterns[9]): a key of the alternation, then
// \s*[:=] and a line value. The alternatives that can stand at one place
// differ, so at most one matches there.
struct usernameLineFinder : exactKeyFinder {
  usernameLineFinder(std::string_view text)
      : exactKeyFinder(text, kUsernameLineKeys, {.Separators = ":=", .Subject = true}) {}
  size_t matchEnd(size_t start, size_t end) const {
    const std::string_view text = Text.substr(0, end);
    size_t keyEnd = npos;
    for (std::string_view key : Keys) {
      if (holdsFoldedAt(text, start, key)) {
        keyEnd = start + key.size();
        break;
      }
    }
    if (keyEnd == npos && holdsFoldedAt(text, start, "subject")) {
      const size_t account = pastSpaceTo(text, start + 7, end);
      if (holdsFoldedAt(text, account, "account")) {
        const size_t name = pastSpaceTo(text, account + 7, end);
        if (holdsFoldedAt(text, name, "name")) keyEnd = name + 4;
      }
    }
    if (keyEnd == npos) return npos;
    const size_t value = pastSeparator(text, keyEnd, end, ":=");
    return value == npos ? npos : lineValueEnd(text, value, end);
  }
};

// The account members (redactionPatterns[10]): a quoted key of the
// alternation, \s*:, and a JSON string.
struct usernameMemberFinder : exactKeyFinder {
  usernameMemberFinder(std::string_view text) : exactKeyFinder(text, kUsernameJSONKeys, {.Quoted = true}) {}
  size_t matchEnd(size_t start, size_t end) const {
    if (Text[start] != '"') return npos;
    for (std::string_view key : Keys) {
      const size_t close = start + 1 + key.size();
      if (close < end && holdsFoldedAt(Text, start + 1, key) && Text[close] == '"') {
        const size_t value = pastSeparator(Text, close + 1, end, ":");
        return value == npos ? npos : jsonStringEnd(Text, value, end);
      }
    }
    return npos;
  }
};

// "Key: value" lines and "Key": "value" members of one key (the service
// paths and credentials), found by their literal.
struct keyLineFinder : exactLiteralFinder {
  std::string_view Separators;
  keyLineFinder(std::string_view text, std::string_view key, literalShape shape, std::string_view separators)
      : exactLiteralFinder(text, key, shape), Separators(separators) {}
  size_t matchEnd(size_t start, size_t end) const {
    const size_t value = pastSeparator(Text, start + Literal.size(), end, Separators);
    return value == npos ? npos : lineValueEnd(Text, value, end);
  }
};
struct keyMemberFinder : exactLiteralFinder {
  using exactLiteralFinder::exactLiteralFinder;
  size_t matchEnd(size_t start, size_t end) const {
    const size_t value = pastSeparator(Text, start + Literal.size(), end, ":");
    return value == npos ? npos : jsonStringEnd(Text, value, end);
  }
};

// Profile paths start at their drive letter.
struct exactProfilePathFinder : profilePathFinder {
  static constexpr bool Exact = true;
  static bool isFolderByte(char c) {
    return c != '\\' && !isPatternSpace(c) && c != '"' && c != '\'' && c != ',' && c != ';' && c != ':';
  }
  // ([A-Z]:\\+Users\\+)([^\\\s"',;:]+), in any case, by hand.
  size_t matchEnd(size_t start, size_t end) const {
    const std::string_view t = Text.substr(0, end);
    const char drive = lowerByte(t[start]);
    if (drive < 'a' || drive > 'z' || start + 1 >= end || t[start + 1] != ':') return npos;
    size_t i = start + 2;
    auto backslashes = [&] {
      const size_t from = i;
      while (i < end && t[i] == '\\') ++i;
      return i > from;
    };
    if (!backslashes() || !holdsFoldedAt(t, i, "users")) return npos;
    i += 5;
    if (!backslashes()) return npos;
    const size_t folder = i;
    while (i < end && isFolderByte(t[i])) ++i;
    return i > folder ? i : npos;
  }
};

// IBANs: two capitals and two digits at a word boundary, found sixteen
// places at a time.
struct ibanFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  size_t operator()(size_t from) const {
    size_t block = from;
    for (; block < Text.size(); block += 64) {
      for (uint64_t hits = ibanStartHits(Text, block); hits != 0; hits &= hits - 1) {
        const size_t i = block + static_cast<size_t>(__builtin_ctzll(hits));
        if (atWordBoundary(Text, i)) {
          bytesExamined += i + 1 - from;
          return i;
        }
      }
    }
    bytesExamined += Text.size() - std::min(from, Text.size());
    return npos;
  }
};

// OIBs: a run of exactly eleven digits at word boundaries, found by the
// places with digits at them and 5 and 10 bytes on.
struct oibFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  bool startsAt(size_t i) const {
    if (i + 11 > Text.size() || !atWordBoundary(Text, i) || !atWordBoundary(Text, i + 11)) return false;
    for (size_t k = i; k < i + 11; ++k) {
      if (!isDigit(Text[k])) return false;
    }
    return true;
  }
  size_t operator()(size_t from) const {
    size_t block = from;
    for (; block < Text.size(); block += 64) {
      for (uint64_t hits = elevenDigitHits(Text, block); hits != 0; hits &= hits - 1) {
        const size_t i = block + static_cast<size_t>(__builtin_ctzll(hits));
        if (startsAt(i)) {
          bytesExamined += i + 1 - from;
          return i;
        }
      }
    }
    bytesExamined += Text.size() - std::min(from, Text.size());
    return npos;
  }
};

// UNC paths: the start of a run of two or more backslashes. A match that
// starts inside the run takes the rest of it just as well, so only the run's
// start is tried (trying every backslash of a long run was quadratic).
// Most runs (JSON's escaped paths) fail at once on what must follow: a host
// name, backslashes, then a drive share ("C$\\") or a share whose name holds
// home, user, profile or redirect; the others go to RE2.
struct uncPathFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  static bool isNameByte(char c) { return isWordByte(c) || c == '.' || c == '-'; }
  bool mayStartAt(size_t i) const {
    const size_t n = Text.size();
    size_t j = i;
    while (j < n && Text[j] == '\\') ++j;
    const size_t host = j;
    while (j < n && isNameByte(Text[j])) ++j;
    if (j == host || j >= n || Text[j] != '\\') return false;
    while (j < n && Text[j] == '\\') ++j;
    const char drive = lowerByte(j < n ? Text[j] : 0);
    if (drive >= 'a' && drive <= 'z' && j + 2 < n && Text[j + 1] == '$' && Text[j + 2] == '\\') return true;
    for (size_t k = j; k < n && isNameByte(Text[k]); ++k) {
      for (std::string_view word : {"home", "user", "profile", "redirect"}) {
        if (holdsFoldedAt(Text, k, word)) return true;
      }
    }
    return false;
  }
  size_t operator()(size_t from) const {
    for (size_t i = findBytePairs(Text, from, '\\', '\\', '\\', '\\'); i != npos;
         i = findBytePairs(Text, i + 1, '\\', '\\', '\\', '\\')) {
      if ((i == 0 || Text[i - 1] != '\\') && mayStartAt(i)) return i;
    }
    return npos;
  }
};

// The Back tables of the finders.
const std::array<bool, 256> kKeyBytes = byteTable("", true);
const std::array<bool, 256> kKeyBytesAndBlanks = byteTable(" \t\r\n", true);
const std::array<bool, 256> kDrive = byteTable(":\\", true);

constexpr std::string_view kRegistryWords[] = {"reg_"};
constexpr std::string_view kCookieWords[] = {"cookie"};
constexpr std::string_view kUrlParameterMarks[] = {"?", "&", "#", ";", "\\u0026"};
constexpr std::string_view kAccountProseWords[] = {"log", "for", "owned", "run", "installed"};
constexpr std::string_view kUserWords[] = {"user"};
constexpr std::string_view kAccountFieldWords[] = {"installed", "owner", "run", "author", "created", "last"};
constexpr std::string_view kAccountMemberWords[] = {"installedby", "owner",     "runas",      "userid",      "user",
                                                    "author",      "createdby", "modifiedby", "lastloggedon"};
constexpr std::string_view kOldProfileWords[] = {"documents and settings"};

// Elements: every match starts at a "<" or at the backslash of \u003c (in
// any case). RE2 matches anchored at each; a failed search from the first
// place, as the other finders give it, would run on through the rest of the
// text. The "<" is found with memchr, the escape by its "u0", rare in
// reports (backslashes are not).
struct elementFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  byteFinder Opens, Escapes;
  explicit elementFinder(std::string_view text)
      : Text(text), Opens(byteFinder::rare(text, '<', '<')), Escapes(byteFinder::pair(text, 'u', 'U', '0', '0')) {}
  // The next escape, kept until the search passes it, as byteFinder keeps
  // its bytes.
  size_t NextEscape = npos;
  size_t EscapeFrom = npos;
  size_t escapeAt(size_t from) {
    if (EscapeFrom != npos && from >= EscapeFrom && (NextEscape == npos || NextEscape >= from)) return NextEscape;
    EscapeFrom = from;
    NextEscape = npos;
    for (size_t u = Escapes.find(from + 1); u != npos; u = Escapes.find(u + 1)) {
      if (holdsFoldedAt(Text, u - 1, "\\u003c")) {
        NextEscape = u - 1;
        break;
      }
    }
    return NextEscape;
  }
  size_t operator()(size_t from) { return std::min(Opens.find(from), escapeAt(from)); }
};

// JSON members whose name is one of Words: every match starts at a quote
// that one of them follows.
struct memberNameFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  wordsFinder Names;
  byteFinder Quotes;
  memberNameFinder(std::string_view text, std::span<const std::string_view> words)
      : Text(text), Names(text, words, true), Quotes(byteFinder::frequent(text, '"', '"')) {}
  size_t operator()(size_t from) {
    for (size_t i = Quotes.find(from); i != npos; i = Quotes.find(i + 1)) {
      if (i + 1 < Text.size() && Names.holdsAt(i + 1)) return i;
    }
    return npos;
  }
};

// Past the white space (RE2's \s) at i.
size_t pastPatternSpace(std::string_view text, size_t i) {
  while (i < text.size() && isPatternSpace(text[i])) ++i;
  return i;
}

// Where words (lower case, in any case in text) end when they follow at i,
// each after optional white space; npos when they do not.
size_t afterWords(std::string_view text, size_t i, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    i = pastPatternSpace(text, i);
    if (!holdsFoldedAt(text, i, w)) return npos;
    i += w.size();
  }
  return i;
}

// Whether an account phrase of prose (accountPatterns[0]) may start at i,
// where one of kAccountProseWords stands: the words that must follow it.
// Most of the words' places ("Logon ID", "Information", "Running") fail
// here, without a call to RE2.
bool accountProseAt(std::string_view text, size_t i) {
  if (!atWordBoundary(text, i)) return false;
  if (holdsFoldedAt(text, i, "log")) {
    return afterWords(text, i + 3, {"as"}) != npos || afterWords(text, i + 3, {"on", "as"}) != npos ||
           afterWords(text, i + 3, {"in", "as"}) != npos;
  }
  if (holdsFoldedAt(text, i, "for")) return afterWords(text, i + 3, {"user"}) != npos;
  if (holdsFoldedAt(text, i, "owned")) return afterWords(text, i + 5, {"by"}) != npos;
  if (holdsFoldedAt(text, i, "run")) return afterWords(text, i + 3, {"as"}) != npos;
  return holdsFoldedAt(text, i, "installed") && afterWords(text, i + 9, {"by"}) != npos;
}

// The same for the fields that hold an account (accountPatterns[2]): the
// rest of the field's name, then blanks and ":" or "=".
bool accountFieldAt(std::string_view text, size_t i) {
  if (!atWordBoundary(text, i)) return false;
  size_t end = npos;
  if (holdsFoldedAt(text, i, "installed")) {
    end = afterWords(text, i + 9, {"by"});
  } else if (holdsFoldedAt(text, i, "owner")) {
    end = i + 5;
  } else if (holdsFoldedAt(text, i, "run")) {
    end = afterWords(text, i + 3, {"as", "user"});
  } else if (holdsFoldedAt(text, i, "author")) {
    end = i + 6;
  } else if (holdsFoldedAt(text, i, "created")) {
    end = afterWords(text, i + 7, {"by"});
  } else if (holdsFoldedAt(text, i, "last")) {
    end = afterWords(text, i + 4, {"logged", "on", "user"});
  }
  if (end == npos) return false;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return end < text.size() && (text[end] == ':' || text[end] == '=');
}

// Whether "user=" or "User Id =" (accountPatterns[1]) may start at i, where
// "user" stands: the optional id, blanks and "=".
bool userAssignmentAt(std::string_view text, size_t i) {
  if (!holdsFoldedAt(text, i, "user") || !atWordBoundary(text, i)) return false;
  auto equalsAfter = [&](size_t j) {
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    return j < text.size() && text[j] == '=';
  };
  const size_t j = i + 4;
  if (equalsAfter(j)) return true;
  if (holdsFoldedAt(text, j, "id")) return equalsAfter(j + 2);
  return j < text.size() && (text[j] == ' ' || text[j] == '_') && holdsFoldedAt(text, j + 1, "id") &&
         equalsAfter(j + 3);
}

// The places of Words that Accept takes.
template <bool (*Accept)(std::string_view, size_t)>
struct acceptedWordsFinder : exactWordsFinder {
  using exactWordsFinder::exactWordsFinder;
  size_t operator()(size_t from) {
    for (size_t i = exactWordsFinder::operator()(from); i != npos; i = exactWordsFinder::operator()(i + 1)) {
      if (Accept(Text, i)) return i;
    }
    return npos;
  }
};

// The places of ":", "=" and the first byte of a full-width colon that may
// follow a key ending in a secret word: going back from the separator over
// white space, dots, quotes and no-break spaces ends at the last byte of one
// of secretWords. Every separator that the secret-key steps' finders take
// is among them (each of those goes back over some of these bytes only, and
// then needs a secret word's last byte), so those steps walk this list in
// place of the text's separators, of which a report has one every few dozen
// bytes.
std::vector<size_t> secretKeySeparators(std::string_view text) {
  static const std::array<bool, 256> lastBytes = [] {
    std::array<bool, 256> t{};
    for (std::string_view w : secretWords) {
      t[static_cast<unsigned char>(w.back())] = true;
      t[static_cast<unsigned char>(upperByte(w.back()))] = true;
    }
    return t;
  }();
  static const std::array<bool, 256> passed = byteTable(" \t\n\f\r.\"\xA0\xC2");
  static const prefixPairs separators = [] {
    prefixPairs p;
    for (std::string_view b : {":", "=", "\xEF"}) p.add(b);
    return p;
  }();
  std::vector<size_t> out;
  for (size_t block = 0; block < text.size(); block += 64) {
    for (uint64_t hits = prefixPairHits(text, block, separators); hits != 0; hits &= hits - 1) {
      const size_t c = block + static_cast<size_t>(__builtin_ctzll(hits));
      size_t k = c;
      while (k > 0 && passed[static_cast<unsigned char>(text[k - 1])]) --k;
      bytesExamined += c - k;
      if (k > 0 && lastBytes[static_cast<unsigned char>(text[k - 1])]) out.push_back(c);
    }
  }
  bytesExamined += text.size();
  return out;
}

const std::vector<size_t>* redaction::secretSeparators() {
  if (SeparatorsGeneration != Generation) {
    Separators = secretKeySeparators(Current);
    SeparatorsGeneration = Generation;
  }
  return &Separators;
}

// "Password:" labels (structuredSecretPatterns[2]): a key of key bytes that
// ends in a secret word, at a word boundary, then blanks or no-break spaces,
// leader dots, and ":" or a full-width colon. From each such separator the
// finder goes back to the key; a match starts at the first word boundary of
// the key bytes before the word, and when RE2 fails there, it fails at every
// later start before the same separator, so the finder goes on to the next.
struct labelKeyFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  byteFinder Separators;
  size_t LastSeparator = npos;
  size_t LastStart = 0;

  labelKeyFinder(std::string_view text, const std::vector<size_t>* places)
      : Text(text), Separators(byteFinder::listed(text, ':', '\xEF', places)) {}

  static bool isKeyByte(char c) { return isWordByte(c) || c == '-' || c == '.'; }

  size_t operator()(size_t from) {
    size_t c = Separators.find(from);
    if (c != npos && c == LastSeparator && from > LastStart) c = Separators.find(c + 1);
    for (; c != npos; c = Separators.find(c + 1)) {
      if (Text[c] == '\xEF' && Text.substr(c, 3) != "\xEF\xBC\x9A") continue;
      size_t keyEnd = c;
      while (keyEnd > 0) {
        const char b = Text[keyEnd - 1];
        if (b == ' ' || b == '\t' || b == '.') {
          --keyEnd;
        } else if (b == '\xA0' && keyEnd >= 2 && Text[keyEnd - 2] == '\xC2') {
          keyEnd -= 2;
        } else {
          break;
        }
      }
      // The latest start of a word that ends there.
      size_t word = npos;
      for (std::string_view w : secretWords) {
        if (keyEnd >= w.size() && holdsFoldedAt(Text, keyEnd - w.size(), w)) {
          word = word == npos ? keyEnd - w.size() : std::max(word, keyEnd - w.size());
        }
      }
      if (word == npos || word < from) continue;
      size_t run = word;
      while (run > from && isKeyByte(Text[run - 1])) --run;
      bytesExamined += word - run;
      size_t start = run;
      while (start <= word && !atWordBoundary(Text, start)) ++start;
      if (start > word) continue;
      LastSeparator = c;
      LastStart = start;
      return start;
    }
    return npos;
  }
};

// Which rows of the vendor-token table have their keyword in text: one pass
// over the text for each row's anchor, the first byte of its keyword among
// "_", "-", ".", "/" (the rarer bytes of the keywords), or a byte picked for
// the keywords without one; a row is looked at only where its anchor stands
// after the byte before it in the keyword.
struct vendorAnchors {
  static constexpr size_t kRows = std::size(vendorTokenRows);
  std::array<size_t, kRows> Offset{};
  std::array<uint64_t, 256> ByAnchor{};
  // Rows whose anchor is at offset 0, or whose byte before the anchor is
  // this byte.
  std::array<uint64_t, 256> ByBefore{};
  uint64_t AtStart = 0;  // the rows whose anchor is at offset 0
  std::array<char, 16> Bytes{};
  int Count = 0;

  vendorAnchors() {
    static_assert(kRows <= 64);
    for (size_t r = 0; r < kRows; ++r) {
      const vendorTokenRow& row = vendorTokenRows[r];
      size_t at = row.Keyword.find_first_of("_-./");
      if (at == npos) at = row.Keyword.find_first_of("z3");
      if (at == npos) at = 0;
      Offset[r] = at;
      const uint64_t bit = uint64_t{1} << r;
      for (char c : {row.Keyword[at], row.Fold ? upperByte(row.Keyword[at]) : row.Keyword[at]}) {
        ByAnchor[static_cast<unsigned char>(c)] |= bit;
      }
      if (at == 0) {
        AtStart |= bit;
        for (auto& before : ByBefore) before |= bit;
      } else {
        const char before = row.Keyword[at - 1];
        ByBefore[static_cast<unsigned char>(before)] |= bit;
        if (row.Fold) ByBefore[static_cast<unsigned char>(upperByte(before))] |= bit;
      }
    }
    for (int c = 0; c < 256; ++c) {
      if (ByAnchor[static_cast<size_t>(c)] != 0) Bytes[static_cast<size_t>(Count++)] = static_cast<char>(c);
    }
  }
};

uint64_t vendorKeywordsPresent(std::string_view text) {
  stepTimer t(__LINE__);
  static const vendorAnchors anchors;
  static const prefixPairs bytes = [] {
    prefixPairs p;
    for (int i = 0; i < anchors.Count; ++i) p.add(std::string_view(&anchors.Bytes[static_cast<size_t>(i)], 1));
    return p;
  }();
  constexpr size_t kRows = vendorAnchors::kRows;
  const uint64_t all = kRows == 64 ? ~uint64_t{0} : (uint64_t{1} << kRows) - 1;
  uint64_t present = 0;
  size_t block = 0;
  for (; block < text.size() && present != all; block += 64) {
    for (uint64_t hits = prefixPairHits(text, block, bytes); hits != 0; hits &= hits - 1) {
      const size_t i = block + static_cast<size_t>(__builtin_ctzll(hits));
      const uint64_t before = i == 0 ? anchors.AtStart : anchors.ByBefore[static_cast<unsigned char>(text[i - 1])];
      for (uint64_t rows = anchors.ByAnchor[static_cast<unsigned char>(text[i])] & before & ~present; rows != 0;
           rows &= rows - 1) {
        const int row = __builtin_ctzll(rows);
        const size_t offset = anchors.Offset[static_cast<size_t>(row)];
        if (i < offset) continue;
        const vendorTokenRow& r = vendorTokenRows[row];
        if (r.Fold ? holdsFoldedAt(text, i - offset, r.Keyword) : finders::holdsAt(text, i - offset, r.Keyword)) {
          present |= uint64_t{1} << row;
        }
      }
    }
  }
  bytesExamined += std::min(block, text.size());
  return present;
}

void vendorTokenSteps(redaction& r) {
  const uint64_t present = vendorKeywordsPresent(r.Current);
  for (size_t i = 0; i < std::size(vendorTokenRows); ++i) {
    if (!(present >> i & 1)) continue;
    const vendorTokenRow& row = vendorTokenRows[i];
    const std::string_view keyword[] = {row.Keyword};
    r.step(*vendorTokenPatterns[i], groupShape::none, exactWordsFinder(r.Current, keyword, row.Fold),
           fixed(row.Replacement));
  }
}

// A pass written as a function of the whole text: pass(text, out) writes the
// redacted text into out and returns true, or returns false when it replaces
// nothing.
template <class Pass>
void wholeTextStep(redaction& r, Pass pass, int line = __builtin_LINE()) {
  stepTimer t(line);
  const int target = r.Active == 0 ? 1 : 0;
  if (pass(r.Current, r.Buffers[target])) r.makeCurrent(target);
}

void secretSteps(redaction& r) {
  // Vendor tokens first: the bearer step would end a token at its first "+"
  // or "/" and leave the rest.
  vendorTokenSteps(r);
  r.step(awsKeyPattern, groupShape::none,
         exactLiteralFinder(r.Current, "AKIA", {.Rare = 0, .Boundary = true, .Frequent = true}),
         fixed("[AWS-KEY-REDACTED]"));
  r.step(githubTokenPattern, groupShape::none, exactLiteralFinder(r.Current, "gh?_", {.Rare = 3, .Boundary = true}),
         fixed("[GITHUB-TOKEN-REDACTED]"));
  r.step(openAIKeyPattern, groupShape::none,
         exactLiteralFinder(r.Current, "sk-", {.Rare = 1, .Boundary = true, .Frequent = true}),
         fixed("[OPENAI-KEY-REDACTED]"));
  r.step(slackTokenPattern, groupShape::none,
         exactLiteralFinder(r.Current, "xox", {.Rare = 0, .Boundary = true, .Frequent = true}),
         fixed("[SLACK-TOKEN-REDACTED]"));
  r.step(bearerTokenPattern, groupShape::none,
         exactLiteralFinder(r.Current, "bearer", {.Rare = 0, .Fold = true, .Boundary = true, .Frequent = true}),
         fixed("Bearer [REDACTED]"));
  r.step(jwtPattern, groupShape::none,
         exactLiteralFinder(r.Current, "eyJ", {.Rare = 1, .Boundary = true, .Frequent = true}),
         fixed("[JWT-REDACTED]"));
  // Values that hold blanks or ";", before the key steps, which end a value
  // at its first blank or ";" and leave the rest: connection-string values
  // in braces or up to their ";", and labels that take the rest of the line.
  r.step(*structuredSecretRes[0], groupShape::captured,
         suffixKeyFinder(r.Current, secretWords, false, r.secretSeparators()), structuredKeyRule(""));
  r.step(*structuredSecretRes[1], groupShape::captured,
         suffixKeyFinder(r.Current, secretWords, false, r.secretSeparators()), structuredKeyRule(";"));
  r.step(*structuredSecretRes[2], groupShape::captured, labelKeyFinder(r.Current, r.secretSeparators()),
         structuredKeyRule(""));
  // Keys that end in a secret word, before the bare keys: a value in
  // JSON-escaped quotes (-password=\"a b\" in a shortcut's arguments) must
  // be seen whole, and the bare-key step would stop its value at the escape's
  // backslash, leaving the rest of the secret and a stray quote that breaks
  // the JSON. It redacts what the bare-key step does too, in the same form.
  r.step(secretKeyPattern, groupShape::secretKey, suffixKeyFinder(r.Current, secretWords, false, r.secretSeparators()),
         keyUnlessFlag("=[REDACTED]"));
  // The key keeps its case; separator, white space and value (with its
  // quotes) all go.
  r.step(secretAssignmentPattern, groupShape::secretKey,
         keyFinder(r.Current, kSecretKeys, {.Separators = ":=", .Boundary = true}, r.secretSeparators()),
         keyUnlessFlag("=[REDACTED]"));
  r.step(secretMemberPattern, groupShape::captured, suffixKeyFinder(r.Current, secretWords, true, r.secretSeparators()),
         aroundGroup1("\"[REDACTED]\""));
  r.step(passwordSwitchPattern, groupShape::captured, passwordSwitchFinder(r.Current), aroundGroup1("[REDACTED]"));
  r.step(githubFineGrainedTokenPattern, groupShape::none,
         exactLiteralFinder(r.Current, "github_pat_", {.Rare = 6, .Boundary = true}), fixed("[GITHUB-TOKEN-REDACTED]"));
  // Before the e-mail step, which would take "password@host.example" for an
  // address and leave the password's position in the URL to guess.
  r.step(urlPasswordPattern, groupShape::captured, urlPasswordFinder(r.Current), aroundGroup1(":[REDACTED]@"));
  r.step(basicAuthorizationPattern, groupShape::captured,
         exactLiteralFinder(r.Current, "authorization", {.Rare = 7, .Fold = true, .Boundary = true}),
         aroundGroup1("[REDACTED]"));
  r.step(wifiKeyPattern, groupShape::captured,
         exactLiteralFinder(r.Current, "key content", {.Rare = 0, .Fold = true, .Frequent = true}),
         aroundGroup1("[REDACTED]"));
  r.step(privateKeyPattern, groupShape::none,
         exactLiteralFinder(r.Current, "-----BEGIN", {.Rare = 4, .Frequent = true}), fixed("[PRIVATE-KEY-REDACTED]"));
  // Registry values, XML, cookies and URL parameters named like secrets.
  r.step(*structuredSecretRes[3], groupShape::captured,
         wordsFinder(r.Current, kRegistryWords, true, &kKeyBytesAndBlanks), structuredValueRule);
  // Elements start with "<" or its escape: RE2 matches anchored there.
  r.step(*structuredSecretRes[4], groupShape::captured, elementFinder(r.Current), structuredValueRule);
  r.step(*structuredSecretRes[5], groupShape::captured, elementFinder(r.Current), structuredValueRule);
  r.step(*structuredSecretRes[6], groupShape::captured, elementFinder(r.Current), structuredValueRule);
  r.step(*structuredSecretRes[7], groupShape::captured, wordsFinder(r.Current, kCookieWords, true, &kKeyBytes),
         structuredValueRule);
  r.step(*structuredSecretRes[8], groupShape::captured, exactWordsFinder(r.Current, kUrlParameterMarks, false),
         structuredValueRule);
  wholeTextStep(r, redactCommandLinePasswordsInto);
  r.step(ibanPattern, groupShape::none, ibanFinder{r.Current},
         [](std::string_view text, matchView& m, std::string& out) {
           if (!isValidIban(text.substr(m.Start, m.End - m.Start))) return false;
           out.append("[IBAN-REDACTED]");
           return true;
         });
  r.step(oibPattern, groupShape::none, oibFinder{r.Current}, [](std::string_view text, matchView& m, std::string& out) {
    if (!isOibAt(text, m.Start)) return false;
    out.append("[OIB-REDACTED]");
    return true;
  });
}

void emailSteps(redaction& r) {
  r.step(emailPattern, groupShape::none, emailFinder{r.Current, byteFinder::rare(r.Current, '@', '@')},
         [](std::string_view text, matchView& m, std::string& out) {
           out.append(emailReplacement(text, m.Start, text.substr(m.Start, m.End - m.Start)));
           return true;
         });
}

void userHomePathSteps(redaction& r) {
  // No allow-list here: Public and the built-in accounts' folders go too.
  r.step(userHomePathPattern, groupShape::profilePath,
         exactProfilePathFinder{{r.Current, byteFinder::pair(r.Current, ':', ':', '\\', '\\')}},
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "<user>"});
           return true;
         });
}

// The other forms of a profile path. They run after the drive-letter step,
// which leaves a folder name with a space cut at the space
// (C:\Users\<user> Smith\Documents); the spaced-name step takes the rest of
// such a name when a backslash, slash, quote, tab or line end follows it.
void profilePathFormSteps(redaction& r) {
  r.step(deviceProfilePathPattern, groupShape::captured,
         exactLiteralFinder(r.Current, "\\device\\", {.Rare = 0, .Fold = true, .Frequent = true}),
         aroundGroup1("<user>"));
  r.step(slashProfilePathPattern, groupShape::captured, slashProfilePathFinder(r.Current), aroundGroup1("<user>"));
  r.step(spacedProfileFolderPattern, groupShape::captured, spacedProfileFolderFinder(r.Current),
         aroundGroup1("<user>"));
  r.step(*sharedProfilePathRes[0], groupShape::captured, uncPathFinder{r.Current}, aroundGroup1("<user>"));
  r.step(*sharedProfilePathRes[1], groupShape::captured, wordsFinder(r.Current, kOldProfileWords, true, &kDrive),
         aroundGroup1("<user>"));
}

void structuredUsernameSteps(redaction& r) {
  // A value ends at an escaped line break as it would at a real one, and the
  // search goes on after it, so every account line of an event message is
  // seen. Bounding each search there also keeps the pass linear: an unbounded
  // value would run on to the next comma, again for every line.
  r.step(usernameLinePattern, groupShape::lineKey, usernameLineFinder(r.Current), usernameLineRule,
         toEscapedLineBreak{r.Current});
  r.step(usernameJSONPattern, groupShape::memberKey, usernameMemberFinder(r.Current), usernameJSONRule);
  // Accounts in prose and in the fields and members that hold one.
  r.step(*accountRes[0], groupShape::captured, acceptedWordsFinder<accountProseAt>(r.Current, kAccountProseWords, true),
         accountRule);
  r.step(*accountRes[1], groupShape::captured, acceptedWordsFinder<userAssignmentAt>(r.Current, kUserWords, true),
         accountRule);
  r.step(*accountRes[2], groupShape::captured, acceptedWordsFinder<accountFieldAt>(r.Current, kAccountFieldWords, true),
         accountRule);
  r.step(*accountRes[3], groupShape::captured, memberNameFinder(r.Current, kAccountMemberWords), accountMemberRule);
}

void servicePathSteps(redaction& r) {
  r.step(servicePathLinePattern, groupShape::lineKeyAndSeparator,
         keyLineFinder(r.Current, "pathname", {.Rare = 3, .Fold = true, .Frequent = true}, ":="), servicePathLineRule);
  r.step(servicePathJSONPattern, groupShape::memberKeyAndSeparator,
         keyMemberFinder(r.Current, "\"PathName\"", {.Rare = 0, .Frequent = true}), servicePathJSONRule);
}

void credentialSteps(redaction& r) {
  r.step(credentialLinePattern, groupShape::lineKeyAndSeparator,
         keyLineFinder(r.Current, "credential", {.Rare = 0, .Fold = true, .Frequent = true}, ":"),
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "[REDACTED]"});
           return true;
         });
  r.step(credentialJSONPattern, groupShape::memberKeyAndSeparator,
         keyMemberFinder(r.Current, "\"Credential\"", {.Rare = 1, .Frequent = true}),
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "\"[REDACTED]\""});
           return true;
         });
}

// Known names. Words that would take half of every report with them, and
// names so short that they stand inside other words' places.
constexpr std::string_view kCommonWords[] = {
    "admin",  "administrator", "user",     "users",    "guest",   "test",     "public",    "default",
    "owner",  "office",        "support",  "system",   "service", "services", "windows",   "microsoft",
    "home",   "info",          "korisnik", "racunalo", "pc",      "local",    "network",   "domain",
    "server", "backup",        "setup",    "temp",     "update",  "desktop",  "documents", "none",
};
constexpr size_t kMinNameLength = 3;
constexpr size_t kMaxNameLength = 128;

bool endsWordBefore(std::string_view text, size_t i) {
  if (i == 0) return true;
  const unsigned char before = static_cast<unsigned char>(text[i - 1]);
  if (!isWordByte(static_cast<char>(before)) && before < 0x80) return true;
  // A JSON escape just before: \n, \r, \t, or \u and four hex digits.
  if (i >= 2 && (before == 'n' || before == 'r' || before == 't') && startsEscape(text, i - 2)) return true;
  if (i >= 6 && text[i - 6] == '\\' && text[i - 5] == 'u' && startsEscape(text, i - 6)) {
    return std::all_of(text.begin() + static_cast<long>(i) - 4, text.begin() + static_cast<long>(i),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return false;
}

bool endsWordAt(std::string_view text, size_t i) {
  if (i >= text.size()) return true;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  return c < 0x80 && !isWordByte(static_cast<char>(c));
}

// One pass over the text: a table of the names' first bytes in both cases
// picks the places where one may start.
bool replaceKnownNames(std::string_view text, const knownNames& names, std::string& out) {
  if (names.Names.empty()) return false;
  std::array<bool, 256> first{};
  for (const std::string& name : names.Names) {
    first[static_cast<unsigned char>(name[0])] = true;
    first[static_cast<unsigned char>(upperByte(name[0]))] = true;
  }
  bytesExamined += text.size();
  bool replaced = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!first[static_cast<unsigned char>(text[i])] || !endsWordBefore(text, i)) continue;
    size_t longest = 0;
    for (const std::string& name : names.Names) {
      if (name.size() > longest && holdsFoldedAt(text, i, name) && endsWordAt(text, i + name.size())) {
        longest = name.size();
      }
    }
    if (longest == 0) continue;
    if (!replaced) {
      out.clear();
      out.reserve(text.size() + 64);
      replaced = true;
    }
    out.append(text, copied, i - copied);
    out.append("<user>");
    copied = i + longest;
    i = copied - 1;
  }
  if (replaced) out.append(text, copied, npos);
  return replaced;
}

void knownNameSteps(redaction& r, const knownNames& names) {
  stepTimer t(__LINE__);
  const int target = r.Active == 0 ? 1 : 0;
  if (replaceKnownNames(r.Current, names, r.Buffers[target])) r.makeCurrent(target);
}

template <class Steps>
std::string redactWith(std::string_view text, Steps steps) {
  redaction r(text);
  steps(r);
  return std::move(r).result();
}

}  // namespace

taskResult sanitizeResult(taskResult result, const knownNames& names) {
  if (!result.Output.empty()) result.Output = sanitizeOutput(result.Output, names);
  if (!result.Error.empty()) result.Error = sanitizeOutput(result.Error, names);
  return result;
}

std::string sanitizeOutput(std::string_view text, const knownNames& names) {
  redaction r(text);
  secretSteps(r);
  emailSteps(r);
  // Before the profile paths, which would cut a known name with a blank
  // (C:\Users\Ana Horvat) at its blank and leave the rest.
  knownNameSteps(r, names);
  userHomePathSteps(r);
  profilePathFormSteps(r);
  structuredUsernameSteps(r);
  servicePathSteps(r);
  credentialSteps(r);
  return std::move(r).result();
}

std::string redactSecrets(std::string_view text) { return redactWith(text, secretSteps); }
std::string redactEmails(std::string_view text) { return redactWith(text, emailSteps); }
std::string redactKnownNames(std::string_view text, const knownNames& names) {
  redaction r(text);
  knownNameSteps(r, names);
  return std::move(r).result();
}

knownNames makeKnownNames(const std::vector<std::string>& identities) {
  knownNames out;
  for (const std::string& identity : identities) {
    std::string name = asciiLower(trimSpace(identity));
    if (name.size() < kMinNameLength || name.size() > kMaxNameLength) continue;
    if (std::find(std::begin(kCommonWords), std::end(kCommonWords), name) != std::end(kCommonWords)) continue;
    // A name must start and end inside a word, or the whole-word test
    // around it means nothing.
    if (!isWordByte(name.front()) && static_cast<unsigned char>(name.front()) < 0x80) continue;
    if (!isWordByte(name.back()) && static_cast<unsigned char>(name.back()) < 0x80) continue;
    if (std::find(out.Names.begin(), out.Names.end(), name) == out.Names.end()) out.Names.push_back(std::move(name));
  }
  return out;
}
std::string redactUserHomePaths(std::string_view text) { return redactWith(text, userHomePathSteps); }
std::string redactProfilePathForms(std::string_view text) { return redactWith(text, profilePathFormSteps); }
std::string redactStructuredUsernames(std::string_view text) { return redactWith(text, structuredUsernameSteps); }
std::string redactServicePathArgs(std::string_view text) { return redactWith(text, servicePathSteps); }
std::string redactCredentialLines(std::string_view text) { return redactWith(text, credentialSteps); }

std::optional<std::string> redactUserValue(std::string_view value) {
  if (value.empty() || value == "-") return std::nullopt;
  if (isAllowListed(value)) return std::nullopt;
  if (value.back() == '$') return std::nullopt;        // a computer account
  if (value.starts_with("S-1-")) return std::nullopt;  // a security identifier
  const size_t slash = value.rfind('\\');
  if (slash == npos || slash == 0) return std::string("<user>");
  if (isAllowListed(value.substr(slash + 1))) return std::nullopt;
  // DOMAIN\name: the domain or computer part stays.
  std::string out(value.substr(0, slash));
  out.append("\\<user>");
  return out;
}

uint64_t redactionBytesExamined() { return bytesExamined; }

std::string unescapeJSONString(std::string_view text) {
  if (text.find('\\') == npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::string escapeJSONString(std::string_view text) {
  if (text.find_first_of("\\\"") == npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string extractExePath(std::string_view commandLine) {
  const std::string_view s = trimSpace(commandLine);
  if (s.empty()) return {};
  if (s.front() == '"') {
    const size_t close = s.find('"', 1);
    return std::string(close == npos ? s : s.substr(0, close + 1));
  }
  const size_t exe = asciiLower(s).find(".exe");
  if (exe != std::string::npos) return std::string(s.substr(0, exe + 4));
  return std::string(s.substr(0, s.find_first_of(" \t")));
}

}  // namespace orvik
