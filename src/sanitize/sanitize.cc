#include "sanitize/sanitize.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

#include <re2/re2.h>

#include "base/text.h"

namespace orvik {
namespace {

constexpr size_t npos = std::string_view::npos;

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

// The patterns are constants: one that does not compile is a build fault, and
// the program stops at start rather than send reports unredacted.
bool checkPatterns() {
  for (const RE2* re :
       {&awsKeyPattern, &githubTokenPattern, &openAIKeyPattern, &slackTokenPattern, &bearerTokenPattern,
        &jwtPattern, &secretAssignmentPattern, &emailPattern, &userHomePathPattern, &usernameLinePattern,
        &usernameJSONPattern, &servicePathLinePattern, &servicePathJSONPattern, &credentialLinePattern,
        &credentialJSONPattern}) {
    if (!re->ok()) {
      std::fprintf(stderr, "redaction pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
      std::abort();
    }
  }
  return true;
}
[[maybe_unused]] const bool kPatternsChecked = checkPatterns();

// ---------------------------------------------------------------------------
// Finding where a match can start.
//
// Searching a 4 MB report fifteen times over with RE2 costs far more than the
// matches: most of the text is event records, addresses and listings that no
// pattern matches. So each pattern has a finder that goes straight to the
// next place where a match of it can start, judged by bytes that every match
// of the pattern must have there (its literal prefix, or the key, the white
// space and the separator that every key pattern has), and RE2 searches from
// that place on. A finder only ever skips text where no match can start, so
// RE2 finds exactly the matches that a search of the whole text would find.

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// RE2's \s: tab, line feed, form feed, carriage return and space.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// \b at position i of text: a word byte on exactly one side.
bool atWordBoundary(std::string_view text, size_t i) {
  const bool before = i > 0 && isWordByte(text[i - 1]);
  const bool after = i < text.size() && isWordByte(text[i]);
  return before != after;
}

// True when text holds lowerWord at position at, ignoring the case of ASCII
// letters.
bool holdsFoldedAt(std::string_view text, size_t at, std::string_view lowerWord) {
  if (at > text.size() || text.size() - at < lowerWord.size()) return false;
  for (size_t i = 0; i < lowerWord.size(); ++i) {
    if (lowerByte(text[at + i]) != lowerWord[i]) return false;
  }
  return true;
}

// Where the white space that ends at position end begins.
size_t spaceRunStart(std::string_view text, size_t end) {
  while (end > 0 && isPatternSpace(text[end - 1])) --end;
  return end;
}

// The next occurrence of one or two bytes at or after a position, one memchr
// per byte. Positions asked for normally only grow, and each byte's last
// answer is kept until the search passes it.
struct byteFinder {
  std::string_view Text;
  std::array<char, 2> Bytes{};
  size_t Count = 1;
  std::array<size_t, 2> Next{};
  std::array<bool, 2> Known{};
  size_t Asked = 0;

  byteFinder(std::string_view text, char a) : Text(text), Bytes{a, a}, Count(1) {}
  byteFinder(std::string_view text, char a, char b) : Text(text), Bytes{a, b}, Count(a == b ? 1 : 2) {}

  size_t find(size_t from) {
    if (from < Asked) Known = {};
    Asked = from;
    size_t best = npos;
    for (size_t i = 0; i < Count; ++i) {
      if (!Known[i] || (Next[i] != npos && Next[i] < from)) {
        const void* hit = from < Text.size() ? std::memchr(Text.data() + from, Bytes[i], Text.size() - from) : nullptr;
        Next[i] = hit ? static_cast<size_t>(static_cast<const char*>(hit) - Text.data()) : npos;
        Known[i] = true;
      }
      best = std::min(best, Next[i]);
    }
    return best;
  }
};

// A literal prefix, found by its rarest byte. In Literal, '?' stands for any
// byte; with Fold the literal is written in lower case and matched in any
// case. With Boundary the match starts with \b.
struct literalFinder {
  std::string_view Text;
  std::string_view Literal;
  size_t Rare;
  bool Fold;
  bool Boundary;
  byteFinder Bytes;

  literalFinder(std::string_view text, std::string_view literal, size_t rare, bool fold, bool boundary)
      : Text(text),
        Literal(literal),
        Rare(rare),
        Fold(fold),
        Boundary(boundary),
        Bytes(text, fold ? lowerByte(literal[rare]) : literal[rare], fold ? upperByte(literal[rare]) : literal[rare]) {}

  bool holdsAt(size_t s) const {
    if (Text.size() - s < Literal.size()) return false;
    for (size_t i = 0; i < Literal.size(); ++i) {
      const char c = Fold ? lowerByte(Text[s + i]) : Text[s + i];
      if (Literal[i] != '?' && Literal[i] != c) return false;
    }
    return !Boundary || atWordBoundary(Text, s);
  }

  size_t operator()(size_t from) {
    for (size_t r = Bytes.find(from + Rare); r != npos; r = Bytes.find(r + 1)) {
      if (holdsAt(r - Rare)) return r - Rare;
    }
    return npos;
  }
};

// The key patterns: a key (one of Keys, lower case, in any case; in double
// quotes when Quoted), optional white space, and a separator out of
// Separators. A match therefore ends its key where the white space before a
// separator begins, which is what the finder looks for from each separator.
// With Boundary the key starts with \b. With Subject the key may also be
// "Subject", white space, "Account", white space, "Name".
struct keyFinder {
  std::string_view Text;
  std::span<const std::string_view> Keys;
  bool Quoted = false;
  bool Boundary = false;
  bool Subject = false;
  byteFinder Separators;

  // Where a key that ends at keyEnd starts, when one of the keys does; the
  // smallest such start at or after from.
  size_t keyStart(size_t keyEnd, size_t from) const {
    size_t best = npos;
    auto consider = [&](size_t s) {
      if (Quoted) {
        if (s == 0 || Text[s - 1] != '"') return;
        --s;
      }
      if (s < from || (Boundary && !atWordBoundary(Text, s))) return;
      best = std::min(best, s);
    };
    const char last = lowerByte(Text[keyEnd - 1]);
    for (std::string_view key : Keys) {
      if (key.back() == last && keyEnd >= key.size() && holdsFoldedAt(Text, keyEnd - key.size(), key)) {
        consider(keyEnd - key.size());
      }
    }
    if (Subject && keyEnd >= 4 && holdsFoldedAt(Text, keyEnd - 4, "name")) {
      const size_t accountEnd = spaceRunStart(Text, keyEnd - 4);
      if (accountEnd >= 7 && holdsFoldedAt(Text, accountEnd - 7, "account")) {
        const size_t subjectEnd = spaceRunStart(Text, accountEnd - 7);
        if (subjectEnd >= 7 && holdsFoldedAt(Text, subjectEnd - 7, "subject")) consider(subjectEnd - 7);
      }
    }
    return best;
  }

  size_t operator()(size_t from) {
    // A key and the white space after it hold no separator, so the keys
    // before later separators start later.
    for (size_t c = Separators.find(from); c != npos; c = Separators.find(c + 1)) {
      size_t keyEnd = spaceRunStart(Text, c);
      if (Quoted) {
        if (keyEnd == 0 || Text[keyEnd - 1] != '"') continue;
        --keyEnd;
      }
      if (keyEnd == 0) continue;
      const size_t s = keyStart(keyEnd, from);
      if (s != npos) return s;
    }
    return npos;
  }
};

// E-mail addresses: the match starts at a word boundary inside the run of
// address bytes that ends at an "@".
struct emailFinder {
  std::string_view Text;
  byteFinder At;

  static bool isLocalByte(char c) {
    return isWordByte(c) || c == '.' || c == '%' || c == '+' || c == '-';
  }

  size_t operator()(size_t from) {
    for (size_t a = At.find(from); a != npos; a = At.find(a + 1)) {
      size_t run = a;
      while (run > from && isLocalByte(Text[run - 1])) --run;
      for (size_t i = run; i < a; ++i) {
        if (atWordBoundary(Text, i)) return i;
      }
    }
    return npos;
  }
};

// Profile paths: a drive letter, ":", backslashes, "Users" in any case and a
// backslash.
struct profilePathFinder {
  std::string_view Text;
  byteFinder Colon;

  size_t operator()(size_t from) {
    for (size_t c = Colon.find(from + 1); c != npos; c = Colon.find(c + 1)) {
      const char drive = lowerByte(Text[c - 1]);
      if (drive < 'a' || drive > 'z' || c + 1 >= Text.size() || Text[c + 1] != '\\') continue;
      size_t users = c + 1;
      while (users < Text.size() && Text[users] == '\\') ++users;
      if (holdsFoldedAt(Text, users, "users") && users + 5 < Text.size() && Text[users + 5] == '\\') return c - 1;
    }
    return npos;
  }
};

// ---------------------------------------------------------------------------
// Replacing.

// One match: where it starts and ends in the text, and its first two groups
// (empty when a group did not take part or was not asked for).
struct matchView {
  size_t Start = 0;
  size_t End = 0;
  std::string_view Group1, Group2;
};

// Searches the whole text.
struct wholeText {
  size_t operator()(size_t) const { return npos; }
};

// Replaces every non-overlapping match of re in text, left to right, by what
// rule makes of it: rule(text, match, replacement) fills replacement and
// returns true, or returns false to keep the match. Text that a rule inserts
// is not searched again. A rule may shorten its match; the search goes on
// after the shortened match. window(pos) bounds a search that starts at pos:
// no match may run past it (npos: the end of the text). When something is
// replaced, the new text goes to out and the result is true; otherwise out is
// left alone.
template <class Finder, class Rule, class Window = wholeText>
bool replaceMatches(std::string_view text, const RE2& re, int groups, Finder finder, Rule rule, std::string& out,
                    std::string& replacement, Window window = {}) {
  std::array<re2::StringPiece, 3> found;
  size_t pos = 0;
  size_t copied = 0;
  bool replaced = false;
  while (pos <= text.size()) {
    // No match starts before the finder's position, so RE2 searches from
    // there and finds the same match as from pos.
    const size_t start = finder(pos);
    if (start == npos) break;
    const size_t end = std::min(window(start), text.size());
    if (!re.Match(text, start, end, RE2::UNANCHORED, found.data(), groups)) {
      if (end == text.size()) break;
      pos = end + 1;
      continue;
    }
    auto view = [&](const re2::StringPiece& p) {
      return p.data() ? std::string_view(p.data(), p.size()) : std::string_view();
    };
    matchView m;
    m.Start = static_cast<size_t>(found[0].data() - text.data());
    m.End = m.Start + found[0].size();
    if (groups > 1) m.Group1 = view(found[1]);
    if (groups > 2) m.Group2 = view(found[2]);
    replacement.clear();
    if (rule(text, m, replacement)) {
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

// Carries a text through replacement steps. Each step reads the current text
// and, when it replaces something, writes the new text into the spare one of
// two buffers, which then becomes current; a step that replaces nothing
// copies nothing.
struct redaction {
  std::string_view Current;
  std::array<std::string, 2> Buffers;
  int Active = -1;
  std::string Replacement;

  explicit redaction(std::string_view text) : Current(text) {}

  template <class Finder, class Rule, class Window = wholeText>
  void step(const RE2& re, int groups, Finder finder, Rule rule, Window window = {}) {
    const int target = Active == 0 ? 1 : 0;
    if (replaceMatches(Current, re, groups, std::move(finder), rule, Buffers[target], Replacement, window)) {
      Active = target;
      Current = Buffers[target];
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
  constexpr std::string_view kBreak = R"(\r\n)";
  for (size_t i = s.find(kBreak, from); i != npos; i = s.find(kBreak, i + 1)) {
    if (startsEscape(s, i)) return i;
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
  for (size_t q = text.find('"', valueStart); q < valueStart + value.size(); q = text.find('"', q + 1)) {
    if (q + 1 < text.size() && (text[q + 1] == ',' || text[q + 1] == '}' || text[q + 1] == ']') &&
        !isEscaped(text, q)) {
      value = text.substr(valueStart, q - valueStart);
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
    "password",  "passwd",     "pwd",        "secret",     "apikey",       "api_key",       "api-key",      "accesskey",
    "access_key", "access-key", "authtoken", "auth_token", "auth-token", "clientsecret", "client_secret", "client-secret",
};
constexpr std::string_view kUsernameLineKeys[] = {"account name", "user name",     "username",
                                                  "security id",  "logon account", "account domain"};
constexpr std::string_view kUsernameJSONKeys[] = {"accountname", "clientusername", "username",     "user name",
                                                  "account name", "startname",     "logonaccount", "accountdomain"};
constexpr std::string_view kPathNameKey[] = {"pathname"};
constexpr std::string_view kCredentialKey[] = {"credential"};

keyFinder keysBefore(std::string_view text, std::span<const std::string_view> keys, bool allowEquals) {
  return keyFinder{text, keys, false, false, false, allowEquals ? byteFinder(text, ':', '=') : byteFinder(text, ':')};
}

void secretSteps(redaction& r) {
  r.step(awsKeyPattern, 1, literalFinder(r.Current, "AKIA", 1, false, true), fixed("[AWS-KEY-REDACTED]"));
  r.step(githubTokenPattern, 1, literalFinder(r.Current, "gh?_", 3, false, true), fixed("[GITHUB-TOKEN-REDACTED]"));
  r.step(openAIKeyPattern, 1, literalFinder(r.Current, "sk-", 1, false, true), fixed("[OPENAI-KEY-REDACTED]"));
  r.step(slackTokenPattern, 1, literalFinder(r.Current, "xox", 0, false, true), fixed("[SLACK-TOKEN-REDACTED]"));
  r.step(bearerTokenPattern, 1, literalFinder(r.Current, "bearer", 0, true, true), fixed("Bearer [REDACTED]"));
  r.step(jwtPattern, 1, literalFinder(r.Current, "eyJ", 2, false, true), fixed("[JWT-REDACTED]"));
  // The key keeps its case; separator, white space and value (with its
  // quotes) all go.
  keyFinder secrets = keysBefore(r.Current, kSecretKeys, true);
  secrets.Boundary = true;
  r.step(secretAssignmentPattern, 2, secrets, [](std::string_view, matchView& m, std::string& out) {
    appendAll(out, {m.Group1, "=[REDACTED]"});
    return true;
  });
}

void emailSteps(redaction& r) {
  r.step(emailPattern, 1, emailFinder{r.Current, byteFinder(r.Current, '@')}, fixed("<email>"));
}

void userHomePathSteps(redaction& r) {
  // No allow-list here: Public and the built-in accounts' folders go too.
  r.step(userHomePathPattern, 2, profilePathFinder{r.Current, byteFinder(r.Current, ':')},
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "<user>"});
           return true;
         });
}

void structuredUsernameSteps(redaction& r) {
  // A value ends at an escaped line break as it would at a real one, and the
  // search goes on after it, so every account line of an event message is
  // seen. Bounding each search there also keeps the pass linear: an unbounded
  // value would run on to the next comma, again for every line.
  keyFinder lines = keysBefore(r.Current, kUsernameLineKeys, true);
  lines.Subject = true;
  r.step(usernameLinePattern, 3, lines, usernameLineRule, toEscapedLineBreak{r.Current});
  keyFinder members = keysBefore(r.Current, kUsernameJSONKeys, false);
  members.Quoted = true;
  r.step(usernameJSONPattern, 3, members, usernameJSONRule);
}

void servicePathSteps(redaction& r) {
  r.step(servicePathLinePattern, 3, keysBefore(r.Current, kPathNameKey, true), servicePathLineRule);
  r.step(servicePathJSONPattern, 3, literalFinder(r.Current, "\"PathName\"", 3, false, false), servicePathJSONRule);
}

void credentialSteps(redaction& r) {
  r.step(credentialLinePattern, 2, keysBefore(r.Current, kCredentialKey, false),
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "[REDACTED]"});
           return true;
         });
  r.step(credentialJSONPattern, 2, literalFinder(r.Current, "\"Credential\"", 1, false, false),
         [](std::string_view, matchView& m, std::string& out) {
           appendAll(out, {m.Group1, "\"[REDACTED]\""});
           return true;
         });
}

template <class Steps>
std::string redactWith(std::string_view text, Steps steps) {
  redaction r(text);
  steps(r);
  return std::move(r).result();
}

}  // namespace

taskResult sanitizeResult(taskResult result) {
  if (!result.Output.empty()) result.Output = sanitizeOutput(result.Output);
  if (!result.Error.empty()) result.Error = sanitizeOutput(result.Error);
  return result;
}

std::string sanitizeOutput(std::string_view text) {
  redaction r(text);
  secretSteps(r);
  emailSteps(r);
  userHomePathSteps(r);
  structuredUsernameSteps(r);
  servicePathSteps(r);
  credentialSteps(r);
  return std::move(r).result();
}

std::string redactSecrets(std::string_view text) { return redactWith(text, secretSteps); }
std::string redactEmails(std::string_view text) { return redactWith(text, emailSteps); }
std::string redactUserHomePaths(std::string_view text) { return redactWith(text, userHomePathSteps); }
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
