#include "sanitize/sanitize.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "base/text.h"

namespace orvik {
namespace {

// Reports are byte strings that usually hold UTF-8 but may carry a tool's
// code-page output. In Latin-1 mode RE2 sees every byte as one character, so
// an invalid sequence neither ends a match early nor is altered; every
// delimiter in the patterns below is ASCII, so no match starts or ends inside
// a valid multi-byte sequence either. \b and \s are ASCII in every mode.
RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// The fifteen redaction patterns, compiled once at start in the order in
// which they are used.
const RE2 awsKeyPattern(R"(\bAKIA[0-9A-Z]{16}\b)", byteOptions());
const RE2 githubTokenPattern(R"(\bgh[opsuk]_[A-Za-z0-9_]{30,}\b)", byteOptions());
const RE2 openAIKeyPattern(R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{20,}\b)", byteOptions());
const RE2 slackTokenPattern(R"(\bxox[bpsoaru]-[A-Za-z0-9-]{10,}\b)", byteOptions());
const RE2 bearerTokenPattern(R"((?i)\bbearer\s+[A-Za-z0-9._\-]{16,}\b)", byteOptions());
const RE2 jwtPattern(R"(\beyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\b)", byteOptions());
const RE2 secretAssignmentPattern(
    R"re((?i)\b(password|passwd|pwd|secret|api[_-]?key|access[_-]?key|auth[_-]?token|client[_-]?secret)\s*[=:]\s*("[^"]+"|'[^']+'|[^\s",;}]+))re",
    byteOptions());
const RE2 emailPattern(R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)", byteOptions());
const RE2 userHomePathPattern(R"re((?i)([A-Z]:\\+Users\\+)([^\\\s"',;:]+))re", byteOptions());
const RE2 usernameLinePattern(
    R"((?i)(Account Name|User Name|UserName|Security ID|Logon Account|Account Domain|Subject\s*Account\s*Name)\s*[:=]\s*([^\r\n,;]+))",
    byteOptions());
const RE2 usernameJSONPattern(
    R"re((?i)"(AccountName|ClientUserName|UserName|User Name|Account Name|StartName|LogonAccount|AccountDomain)"\s*:\s*"((?:[^"\\]|\\.)*)")re",
    byteOptions());
const RE2 servicePathLinePattern(R"((?i)(PathName\s*[:=]\s*)([^\r\n,;]+))", byteOptions());
const RE2 servicePathJSONPattern(R"re(("PathName"\s*:\s*)"((?:[^"\\]|\\.)*)")re", byteOptions());
const RE2 credentialLinePattern(R"((?i)(Credential\s*:\s*)([^\r\n,;]+))", byteOptions());
const RE2 credentialJSONPattern(R"re(("Credential"\s*:\s*)"((?:[^"\\]|\\.)*)")re", byteOptions());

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

// The whole match and up to two groups; a group that did not take part is
// empty.
using groupViews = std::array<std::string_view, 3>;

// Searches the whole text.
struct wholeText {
  size_t operator()(size_t) const { return std::string_view::npos; }
};

// Replaces every non-overlapping match of re in text, left to right, by what
// rule makes of it (nullopt keeps the match). Text that a rule inserts is not
// searched again. window(pos) bounds a search that starts at pos: no match
// may run past it (npos: the end of the text).
template <class Rule, class Window = wholeText>
std::string replaceEach(std::string_view text, const RE2& re, Rule rule, Window window = {}) {
  const int count = std::min(1 + re.NumberOfCapturingGroups(), 3);
  std::array<re2::StringPiece, 3> found;
  std::string out;
  size_t pos = 0;
  size_t copied = 0;
  bool replaced = false;
  while (pos <= text.size()) {
    const size_t end = std::min(window(pos), text.size());
    if (!re.Match(text, pos, end, RE2::UNANCHORED, found.data(), count)) {
      if (end == text.size()) break;
      pos = end + 1;
      continue;
    }
    groupViews groups;
    for (int i = 0; i < count; ++i) {
      if (found[i].data() != nullptr) groups[i] = std::string_view(found[i].data(), found[i].size());
    }
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    if (std::optional<std::string> replacement = rule(groups)) {
      if (!replaced) out.reserve(text.size());
      out.append(text.substr(copied, start - copied));
      out.append(*replacement);
      copied = start + groups[0].size();
      replaced = true;
    }
    // None of the patterns matches an empty text; step on regardless.
    pos = start + std::max<size_t>(groups[0].size(), 1);
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// A rule that replaces every match by a fixed text.
auto fixed(std::string_view replacement) {
  return [replacement](const groupViews&) { return std::optional<std::string>(replacement); };
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

bool isAllowListed(std::string_view value) {
  const std::string lower = asciiLower(value);
  return std::find(serviceAccountAllowList.begin(), serviceAccountAllowList.end(), lower) !=
         serviceAccountAllowList.end();
}

// True when the backslash at s[i] starts an escape, i.e. it is not itself the
// escaped half of a doubled backslash.
bool startsEscape(std::string_view s, size_t i) {
  size_t run = 0;
  while (run <= i && s[i - run] == '\\') ++run;
  return run % 2 == 1;
}

// Compressed JSON (ConvertTo-Json -Compress) writes an event message's CRLF
// as the four characters \r\n. A lone \r or \n does not count: in plain text
// CORP\nikola is a domain and a user. Returns the position of the first such
// line break at or after from, or npos.
size_t findEscapedLineBreak(std::string_view s, size_t from) {
  constexpr std::string_view kBreak = R"(\r\n)";
  for (size_t i = s.find(kBreak, from); i != std::string_view::npos; i = s.find(kBreak, i + 1)) {
    if (startsEscape(s, i)) return i;
  }
  return std::string_view::npos;
}

// The search window of the user-name line pass: up to the next escaped line
// break. Positions only grow, so each break is found once.
struct toEscapedLineBreak {
  std::string_view Text;
  size_t Next = 0;
  bool Found = false;
  size_t operator()(size_t pos) {
    if (!Found || (Next != std::string_view::npos && Next < pos)) {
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
// search never passes an escaped line break (see redactStructuredUsernames).
// A value that stops there is a JSON string body: escaped tabs around it are
// white space, and it is unescaped and escaped around the decision, which
// keeps the JSON valid.
std::optional<std::string> usernameLineRule(std::string_view text, const groupViews& g) {
  const std::string_view key = g[1], value = g[2];
  const size_t valueEnd = static_cast<size_t>(value.data() + value.size() - text.data());
  if (!(text.substr(valueEnd).starts_with(R"(\r\n)") && startsEscape(text, valueEnd))) {
    std::optional<std::string> replacement = redactUserValue(trimSpace(value));
    if (!replacement) return std::nullopt;
    return joined({key, ": ", *replacement});
  }
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimEscapedSpace(value)));
  if (!replacement) return std::nullopt;
  return joined({key, ": ", escapeJSONString(*replacement)});
}

std::optional<std::string> usernameJSONRule(const groupViews& g) {
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimSpace(g[2])));
  if (!replacement) return std::nullopt;
  return joined({"\"", g[1], "\":\"", escapeJSONString(*replacement), "\""});
}

std::optional<std::string> servicePathLineRule(const groupViews& g) {
  std::string exe = extractExePath(trimSpace(g[2]));
  if (exe.empty()) return std::nullopt;
  return joined({g[1], exe});
}

std::optional<std::string> servicePathJSONRule(const groupViews& g) {
  std::string exe = extractExePath(unescapeJSONString(g[2]));
  if (exe.empty()) return std::nullopt;
  return joined({g[1], "\"", escapeJSONString(exe), "\""});
}

}  // namespace

taskResult sanitizeResult(taskResult result) {
  if (!result.Output.empty()) result.Output = sanitizeOutput(result.Output);
  if (!result.Error.empty()) result.Error = sanitizeOutput(result.Error);
  return result;
}

std::string sanitizeOutput(std::string_view text) {
  std::string s = redactSecrets(text);
  s = redactEmails(s);
  s = redactUserHomePaths(s);
  s = redactStructuredUsernames(s);
  s = redactServicePathArgs(s);
  return redactCredentialLines(s);
}

std::string redactSecrets(std::string_view text) {
  std::string s = replaceEach(text, awsKeyPattern, fixed("[AWS-KEY-REDACTED]"));
  s = replaceEach(s, githubTokenPattern, fixed("[GITHUB-TOKEN-REDACTED]"));
  s = replaceEach(s, openAIKeyPattern, fixed("[OPENAI-KEY-REDACTED]"));
  s = replaceEach(s, slackTokenPattern, fixed("[SLACK-TOKEN-REDACTED]"));
  s = replaceEach(s, bearerTokenPattern, fixed("Bearer [REDACTED]"));
  s = replaceEach(s, jwtPattern, fixed("[JWT-REDACTED]"));
  // The key keeps its case; separator, white space and value (with its
  // quotes) all go.
  return replaceEach(s, secretAssignmentPattern, [](const groupViews& g) {
    return std::optional<std::string>(joined({g[1], "=[REDACTED]"}));
  });
}

std::string redactEmails(std::string_view text) { return replaceEach(text, emailPattern, fixed("<email>")); }

std::string redactUserHomePaths(std::string_view text) {
  // No allow-list here: Public and the built-in accounts' folders go too.
  return replaceEach(text, userHomePathPattern, [](const groupViews& g) {
    return std::optional<std::string>(joined({g[1], "<user>"}));
  });
}

std::string redactStructuredUsernames(std::string_view text) {
  // A value ends at an escaped line break as it would at a real one, and the
  // search goes on after it, so every account line of an event message is
  // seen. Bounding each search there also keeps the pass linear: an unbounded
  // value would run on to the next comma, again for every line.
  std::string s = replaceEach(
      text, usernameLinePattern, [text](const groupViews& g) { return usernameLineRule(text, g); },
      toEscapedLineBreak{text});
  return replaceEach(s, usernameJSONPattern, usernameJSONRule);
}

std::string redactServicePathArgs(std::string_view text) {
  std::string s = replaceEach(text, servicePathLinePattern, servicePathLineRule);
  return replaceEach(s, servicePathJSONPattern, servicePathJSONRule);
}

std::string redactCredentialLines(std::string_view text) {
  std::string s = replaceEach(text, credentialLinePattern, [](const groupViews& g) {
    return std::optional<std::string>(joined({g[1], "[REDACTED]"}));
  });
  return replaceEach(s, credentialJSONPattern, [](const groupViews& g) {
    return std::optional<std::string>(joined({g[1], "\"[REDACTED]\""}));
  });
}

std::optional<std::string> redactUserValue(std::string_view value) {
  if (value.empty() || value == "-") return std::nullopt;
  if (isAllowListed(value)) return std::nullopt;
  if (value.back() == '$') return std::nullopt;        // a computer account
  if (value.starts_with("S-1-")) return std::nullopt;  // a security identifier
  const size_t slash = value.rfind('\\');
  if (slash == std::string_view::npos || slash == 0) return std::string("<user>");
  if (isAllowListed(value.substr(slash + 1))) return std::nullopt;
  // DOMAIN\name: the domain or computer part stays.
  return joined({value.substr(0, slash), "\\<user>"});
}

std::string unescapeJSONString(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::string escapeJSONString(std::string_view text) {
  if (text.find_first_of("\\\"") == std::string_view::npos) return std::string(text);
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
    return std::string(close == std::string_view::npos ? s : s.substr(0, close + 1));
  }
  const size_t exe = asciiLower(s).find(".exe");
  if (exe != std::string::npos) return std::string(s.substr(0, exe + 4));
  return std::string(s.substr(0, s.find_first_of(" \t")));
}

}  // namespace orvik
