#pragma once

// The finders of the redaction steps (used by sanitize.cc only).

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace orvik::finders {

constexpr size_t npos = std::string_view::npos;

// Finding where a match of a redaction pattern can start.
//
// Searching a 4 MB report fifteen times over with RE2 costs far more than the
// matches: most of the text is event records, addresses and listings that no
// pattern matches. So each pattern has a finder that goes straight to the
// next place where a match of it can start, judged by bytes that every match
// of the pattern must have there (its literal prefix, or the key, the white
// space and the separator that every key pattern has), and RE2 searches from
// that place on. A finder only ever skips text where no match can start, so
// RE2 finds exactly the matches that a search of the whole text would find.

inline bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// RE2's \s: tab, line feed, form feed, carriage return and space.
inline bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// \b at position i of text: a word byte on exactly one side.
inline bool atWordBoundary(std::string_view text, size_t i) {
  const bool before = i > 0 && isWordByte(text[i - 1]);
  const bool after = i < text.size() && isWordByte(text[i]);
  return before != after;
}

// True when text holds lowerWord at position at, ignoring the case of ASCII
// letters.
inline bool holdsFoldedAt(std::string_view text, size_t at, std::string_view lowerWord) {
  if (at > text.size() || text.size() - at < lowerWord.size()) return false;
  for (size_t i = 0; i < lowerWord.size(); ++i) {
    if (lowerByte(text[at + i]) != lowerWord[i]) return false;
  }
  return true;
}

// Where the white space that ends at position end begins.
inline size_t spaceRunStart(std::string_view text, size_t end) {
  while (end > 0 && isPatternSpace(text[end - 1])) --end;
  return end;
}

// The first position at or after from that holds byte a or byte b, for
// bytes that occur every few dozen bytes, such as separators in event
// records: sixteen bytes at a time and no call per hit.
size_t findFrequentBytes(std::string_view text, size_t from, char a, char b);

// The first position at or after from that holds byte a or byte b, for rare
// bytes: one memchr per byte.
size_t findRareBytes(std::string_view text, size_t from, char a, char b);

// The next occurrence of one or two bytes at or after a position. Positions
// asked for normally only grow, and the last answer is kept until the search
// passes it.
struct byteFinder {
  std::string_view Text;
  char A, B;
  bool Frequent;
  size_t Next = 0;
  size_t Asked = 0;
  bool Known = false;

  static byteFinder rare(std::string_view text, char a, char b) { return byteFinder{text, a, b, false}; }
  static byteFinder frequent(std::string_view text, char a, char b) { return byteFinder{text, a, b, true}; }

  size_t find(size_t from) {
    if (from < Asked) Known = false;
    Asked = from;
    if (!Known || (Next != npos && Next < from)) {
      Next = Frequent ? findFrequentBytes(Text, from, A, B) : findRareBytes(Text, from, A, B);
      Known = true;
    }
    return Next;
  }
};

// A literal prefix, found by its byte at Rare (the rarest in reports). In the
// literal, '?' stands for any byte; with Fold the literal is written in lower
// case and matched in any case. With Boundary the match starts with \b.
struct literalShape {
  size_t Rare = 0;
  bool Fold = false;
  bool Boundary = false;
};

struct literalFinder {
  std::string_view Text;
  std::string_view Literal;
  size_t Rare;
  bool Fold;
  bool Boundary;
  byteFinder Bytes;

  literalFinder(std::string_view text, std::string_view literal, literalShape shape)
      : Text(text),
        Literal(literal),
        Rare(shape.Rare),
        Fold(shape.Fold),
        Boundary(shape.Boundary),
        Bytes(byteFinder::rare(text, shape.Fold ? lowerByte(literal[shape.Rare]) : literal[shape.Rare],
                               shape.Fold ? upperByte(literal[shape.Rare]) : literal[shape.Rare])) {}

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

// The key patterns: a key (one of the keys, lower case, in any case; in
// double quotes when Quoted), optional white space, and one of Separators. A
// match therefore ends its key where the white space before a separator
// begins, which is what the finder looks for from each separator. With
// Boundary the key starts with \b. With Subject the key may also be
// "Subject", white space, "Account", white space, "Name".
struct keyShape {
  std::string_view Separators = ":";
  bool Quoted = false;
  bool Boundary = false;
  bool Subject = false;
};

struct keyFinder {
  std::string_view Text;
  std::span<const std::string_view> Keys;
  keyShape Shape;
  byteFinder Separators;
  // The last bytes of the keys in both cases, to pass over most separators
  // at a glance.
  std::array<bool, 256> LastBytes{};

  keyFinder(std::string_view text, std::span<const std::string_view> keys, keyShape shape)
      : Text(text),
        Keys(keys),
        Shape(shape),
        Separators(byteFinder::frequent(text, shape.Separators.front(), shape.Separators.back())) {
    for (std::string_view key : keys) {
      LastBytes[static_cast<unsigned char>(key.back())] = true;
      LastBytes[static_cast<unsigned char>(upperByte(key.back()))] = true;
    }
    if (shape.Subject) LastBytes['e'] = LastBytes['E'] = true;
  }

  // Where a key that ends at keyEnd starts, when one of the keys does; the
  // smallest such start at or after from.
  size_t keyStart(size_t keyEnd, size_t from) const {
    size_t best = npos;
    auto consider = [&](size_t s) {
      if (Shape.Quoted) {
        if (s == 0 || Text[s - 1] != '"') return;
        --s;
      }
      if (s < from || (Shape.Boundary && !atWordBoundary(Text, s))) return;
      best = std::min(best, s);
    };
    const char last = lowerByte(Text[keyEnd - 1]);
    for (std::string_view key : Keys) {
      if (key.back() == last && keyEnd >= key.size() && holdsFoldedAt(Text, keyEnd - key.size(), key)) {
        consider(keyEnd - key.size());
      }
    }
    if (Shape.Subject && keyEnd >= 4 && holdsFoldedAt(Text, keyEnd - 4, "name")) {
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
      if (Shape.Quoted) {
        if (keyEnd == 0 || Text[keyEnd - 1] != '"') continue;
        --keyEnd;
      }
      if (keyEnd == 0 || !LastBytes[static_cast<unsigned char>(Text[keyEnd - 1])]) continue;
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

}  // namespace orvik::finders
