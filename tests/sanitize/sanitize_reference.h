// The straightforward redaction: every pattern searched over the whole text,
// pass by pass, each replacement step building a new text. It is the
// reference against which the agent's sanitizeOutput, which skips text that
// no pattern can match, is compared byte for byte (and the benchmark's
// "before"). Header-only so that the benchmarks can use it too.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <re2/re2.h>

#include "base/text.h"
#include "sanitize/sanitize.h"

namespace orvik::reference {

inline const std::vector<std::unique_ptr<RE2>>& patterns() {
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view p : redactionPatterns) out.push_back(std::make_unique<RE2>(p, options));
    return out;
  }();
  return compiled;
}
inline const RE2& pattern(size_t i) { return *patterns()[i]; }

inline const std::vector<std::unique_ptr<RE2>>& addedPatterns() {
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view p : addedRedactionPatterns) out.push_back(std::make_unique<RE2>(withSecretWords(p), options));
    return out;
  }();
  return compiled;
}
inline const RE2& added(size_t i) { return *addedPatterns()[i]; }

template <class Patterns>
std::vector<std::unique_ptr<RE2>> compiledAll(const Patterns& patterns) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  std::vector<std::unique_ptr<RE2>> out;
  for (std::string_view p : patterns) out.push_back(std::make_unique<RE2>(withSecretWords(p), options));
  return out;
}
inline const RE2& structured(size_t i) {
  static const auto compiled = compiledAll(structuredSecretPatterns);
  return *compiled[i];
}
inline const RE2& account(size_t i) {
  static const auto compiled = compiledAll(accountPatterns);
  return *compiled[i];
}
inline const RE2& sharedProfile(size_t i) {
  static const auto compiled = compiledAll(sharedProfilePathPatterns);
  return *compiled[i];
}
inline const RE2& vendor(size_t i) {
  static const auto compiled = [] {
    std::vector<std::string_view> patterns;
    for (const vendorTokenRow& row : vendorTokenRows) patterns.push_back(row.Pattern);
    return compiledAll(patterns);
  }();
  return *compiled[i];
}
inline const RE2& iban() {
  static const auto compiled =
      compiledAll(std::array<std::string_view, 1>{R"(\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b)"});
  return *compiled[0];
}
inline const RE2& oib() {
  static const auto compiled = compiledAll(std::array<std::string_view, 1>{R"(\b[0-9]{11}\b)"});
  return *compiled[0];
}

// The whole match and up to two groups. A rule may shorten the match (the
// user-name line rule does); the search goes on after the shortened match.
using groupViews = std::array<std::string_view, 4>;

struct wholeText {
  size_t operator()(size_t) const { return std::string_view::npos; }
};

// Replaces every non-overlapping match of re in text, left to right, by what
// rule makes of it (nullopt keeps the match). window(pos) bounds a search that
// starts at pos (npos: the end of the text).
template <class Rule, class Window = wholeText>
std::string replaceEach(std::string_view text, const RE2& re, Rule rule, Window window = {}) {
  const int count = std::min(1 + re.NumberOfCapturingGroups(), 4);
  std::array<re2::StringPiece, 4> found;
  std::string out;
  size_t pos = 0;
  size_t copied = 0;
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
    std::optional<std::string> replacement;
    if constexpr (std::is_invocable_v<Rule, std::string_view, size_t, groupViews&>) {
      replacement = rule(text, start, groups);
    } else {
      replacement = rule(groups);
    }
    if (replacement) {
      out.append(text.substr(copied, start - copied));
      out.append(*replacement);
      copied = start + groups[0].size();
    }
    pos = start + std::max<size_t>(groups[0].size(), 1);
  }
  out.append(text.substr(copied));
  return out;
}

inline auto fixed(std::string_view replacement) {
  return [replacement](groupViews&) { return std::optional<std::string>(replacement); };
}

inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The first group followed by a literal text.
inline auto group1Then(std::string_view text) {
  return [text](groupViews& g) { return std::optional<std::string>(joined({g[1], text})); };
}

inline bool startsEscape(std::string_view s, size_t i) {
  size_t run = 0;
  while (run <= i && s[i - run] == '\\') ++run;
  return run % 2 == 1;
}

inline bool escaped(std::string_view s, size_t i) { return i > 0 && startsEscape(s, i - 1); }

inline size_t findEscapedLineBreak(std::string_view s, size_t from) {
  constexpr std::string_view kBreak = R"(\r\n)";
  for (size_t i = s.find(kBreak, from); i != std::string_view::npos; i = s.find(kBreak, i + 1)) {
    if (startsEscape(s, i)) return i;
  }
  return std::string_view::npos;
}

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

inline std::string_view trimEscapedSpace(std::string_view s) {
  for (;;) {
    const size_t before = s.size();
    s = trimSpace(s);
    if (s.starts_with(R"(\t)")) s.remove_prefix(2);
    if (s.ends_with(R"(\t)") && startsEscape(s, s.size() - 2)) s.remove_suffix(2);
    if (s.size() == before) return s;
  }
}

inline std::optional<std::string> usernameLineRule(std::string_view text, groupViews& g) {
  const std::string_view key = g[1];
  std::string_view value = g[2];
  const size_t valueStart = static_cast<size_t>(value.data() - text.data());
  bool inJSON = false;
  for (size_t i = valueStart; i < valueStart + value.size(); ++i) {
    if (text[i] == '"' && !escaped(text, i) && i + 1 < text.size() &&
        (text[i + 1] == ',' || text[i + 1] == '}' || text[i + 1] == ']')) {
      // A compressed-JSON string ends here: so do the value and the match.
      value = text.substr(valueStart, i - valueStart);
      g[0] = g[0].substr(0, static_cast<size_t>(text.data() + i - g[0].data()));
      inJSON = true;
      break;
    }
  }
  const size_t valueEnd = valueStart + value.size();
  if (!inJSON) inJSON = text.substr(valueEnd).starts_with(R"(\r\n)") && startsEscape(text, valueEnd);
  if (!inJSON) {
    std::optional<std::string> replacement = redactUserValue(trimSpace(value));
    if (!replacement) return std::nullopt;
    return joined({key, ": ", *replacement});
  }
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimEscapedSpace(value)));
  if (!replacement) return std::nullopt;
  return joined({key, ": ", escapeJSONString(*replacement)});
}

inline std::optional<std::string> usernameJSONRule(groupViews& g) {
  std::optional<std::string> replacement = redactUserValue(unescapeJSONString(trimSpace(g[2])));
  if (!replacement) return std::nullopt;
  return joined({"\"", g[1], "\":\"", escapeJSONString(*replacement), "\""});
}

inline std::optional<std::string> servicePathLineRule(groupViews& g) {
  std::string exe = extractExePath(trimSpace(g[2]));
  if (exe.empty()) return std::nullopt;
  return joined({g[1], exe});
}

inline std::optional<std::string> servicePathJSONRule(groupViews& g) {
  std::string exe = extractExePath(unescapeJSONString(g[2]));
  if (exe.empty()) return std::nullopt;
  return joined({g[1], "\"", escapeJSONString(exe), "\""});
}

// A key pattern's rule: the key and text, unless the value is a flag.
inline auto keyUnlessFlag(std::string_view with) {
  return [with](groupViews& g) -> std::optional<std::string> {
    if (keepsSecretValue(secretValueAfterKey(g[0], g[1].size()))) return std::nullopt;
    return joined({g[1], with});
  };
}

inline auto structuredKeyRule(std::string_view after) {
  return [after](groupViews& g) -> std::optional<std::string> {
    if (isFlagValue(g[3])) return std::nullopt;
    return joined({g[1], "=[REDACTED]", after});
  };
}

inline std::optional<std::string> structuredValueRule(groupViews& g) {
  if (isFlagValue(g[3])) return std::nullopt;
  return joined({g[1], "[REDACTED]"});
}

// With withAdded false, only the fifteen steps.
inline std::string secretSteps(std::string_view text, bool withAdded) {
  std::string s(text);
  if (withAdded) {
    for (size_t i = 0; i < std::size(vendorTokenRows); ++i)
      s = replaceEach(s, vendor(i), fixed(vendorTokenRows[i].Replacement));
  }
  s = replaceEach(s, pattern(0), fixed("[AWS-KEY-REDACTED]"));
  s = replaceEach(s, pattern(1), fixed("[GITHUB-TOKEN-REDACTED]"));
  s = replaceEach(s, pattern(2), fixed("[OPENAI-KEY-REDACTED]"));
  s = replaceEach(s, pattern(3), fixed("[SLACK-TOKEN-REDACTED]"));
  s = replaceEach(s, pattern(4), fixed("Bearer [REDACTED]"));
  s = replaceEach(s, pattern(5), fixed("[JWT-REDACTED]"));
  if (withAdded) {
    s = replaceEach(s, structured(0), structuredKeyRule(""));
    s = replaceEach(s, structured(1), structuredKeyRule(";"));
    s = replaceEach(s, structured(2), structuredKeyRule(""));
    s = replaceEach(s, added(0), keyUnlessFlag("=[REDACTED]"));
    s = replaceEach(s, pattern(6), keyUnlessFlag("=[REDACTED]"));
  } else {
    s = replaceEach(s, pattern(6), [](groupViews& g) {
      return std::optional<std::string>(joined({g[1], "=[REDACTED]"}));
    });
    return s;
  }
  s = replaceEach(s, added(1), group1Then("\"[REDACTED]\""));
  s = replaceEach(s, added(2), group1Then("[REDACTED]"));
  s = replaceEach(s, added(3), fixed("[GITHUB-TOKEN-REDACTED]"));
  s = replaceEach(s, added(4), group1Then(":[REDACTED]@"));
  s = replaceEach(s, added(5), group1Then("[REDACTED]"));
  s = replaceEach(s, added(6), group1Then("[REDACTED]"));
  s = replaceEach(s, added(7), fixed("[PRIVATE-KEY-REDACTED]"));
  for (size_t i = 3; i <= 8; ++i) s = replaceEach(s, structured(i), structuredValueRule);
  s = redactCommandLinePasswords(s);
  s = replaceEach(s, iban(), [](groupViews& g) -> std::optional<std::string> {
    if (!isValidIban(g[0])) return std::nullopt;
    return std::string("[IBAN-REDACTED]");
  });
  return replaceEach(s, oib(), [](std::string_view t, size_t start, groupViews&) -> std::optional<std::string> {
    if (!isOibAt(t, start)) return std::nullopt;
    return std::string("[OIB-REDACTED]");
  });
}

inline std::string redactSecrets(std::string_view text) { return secretSteps(text, true); }

inline std::string redactEmails(std::string_view text) {
  return replaceEach(text, pattern(7), [](std::string_view t, size_t start, groupViews& g) {
    return std::optional<std::string>(emailReplacement(t, start, g[0]));
  });
}

inline std::string redactUserHomePaths(std::string_view text) {
  return replaceEach(text, pattern(8), [](groupViews& g) {
    return std::optional<std::string>(joined({g[1], "<user>"}));
  });
}

inline std::string redactProfilePathForms(std::string_view text) {
  std::string s = replaceEach(text, added(8), group1Then("<user>"));
  s = replaceEach(s, added(9), group1Then("<user>"));
  s = replaceEach(s, added(10), [](groupViews& g) {
    return std::optional<std::string>(joined({g[1], "<user>", g[2]}));
  });
  s = replaceEach(s, sharedProfile(0), group1Then("<user>"));
  return replaceEach(s, sharedProfile(1), group1Then("<user>"));
}

inline std::string redactStructuredUsernames(std::string_view text, bool withAdded = true) {
  std::string s = replaceEach(
      text, pattern(9), [text](groupViews& g) { return usernameLineRule(text, g); }, toEscapedLineBreak{text});
  s = replaceEach(s, pattern(10), usernameJSONRule);
  if (!withAdded) return s;
  auto accountRule = [](groupViews& g) -> std::optional<std::string> {
    std::optional<std::string> r = redactAccount(g[2]);
    if (!r) return std::nullopt;
    return joined({g[1], *r});
  };
  for (size_t i = 0; i < 3; ++i) s = replaceEach(s, account(i), accountRule);
  return replaceEach(s, account(3), [](groupViews& g) -> std::optional<std::string> {
    std::optional<std::string> r = redactAccount(unescapeJSONString(g[2]));
    if (!r) return std::nullopt;
    return joined({g[1], escapeJSONString(*r), "\""});
  });
}

inline std::string redactServicePathArgs(std::string_view text) {
  std::string s = replaceEach(text, pattern(11), servicePathLineRule);
  return replaceEach(s, pattern(12), servicePathJSONRule);
}

inline std::string redactCredentialLines(std::string_view text) {
  std::string s = replaceEach(text, pattern(13), [](groupViews& g) {
    return std::optional<std::string>(joined({g[1], "[REDACTED]"}));
  });
  return replaceEach(s, pattern(14), [](groupViews& g) {
    return std::optional<std::string>(joined({g[1], "\"[REDACTED]\""}));
  });
}

// With withAdded false, the fifteen steps alone. The known names are one
// plain pass with no faster form, shared with the agent.
inline std::string sanitizeOutput(std::string_view text, bool withAdded = true, const knownNames& names = {}) {
  std::string s = secretSteps(text, withAdded);
  s = redactEmails(s);
  if (withAdded) s = orvik::redactKnownNames(s, names);
  s = redactUserHomePaths(s);
  if (withAdded) s = redactProfilePathForms(s);
  s = redactStructuredUsernames(s, withAdded);
  s = redactServicePathArgs(s);
  return redactCredentialLines(s);
}

}  // namespace orvik::reference
