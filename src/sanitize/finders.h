#pragma once

// The finders of the redaction steps (used by sanitize.cc only).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// True when text holds word at position at, byte for byte (without a call to
// memcmp for a word of a few bytes).
inline bool holdsAt(std::string_view text, size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (text[at + i] != word[i]) return false;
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

// The first position at or after from that holds byte a or byte b followed
// by byte c or byte d: sixteen pairs at a time, for pairs far rarer than
// their bytes (":\\" against ":").
size_t findBytePairs(std::string_view text, size_t from, char a, char b, char c, char d);

// The first two bytes of up to 16 words (any second byte for a word of one
// byte); with Fold (for each word, or for all by default), a letter in any
// case. The distinct bytes that the pairs compare are kept apart, so that
// each is compared once.
struct prefixPairs {
  int Count = 0;
  bool Fold = false;
  std::array<char, 16> First{}, Second{};
  std::array<bool, 16> FoldFirst{}, FoldSecond{}, AnySecond{};
  // The bytes to compare (lower case when folded), and each pair's two.
  int Probes = 0;
  std::array<char, 32> ProbeByte{};
  std::array<bool, 32> ProbeFold{};
  std::array<int, 16> FirstProbe{}, SecondProbe{};

  bool add(std::string_view word) { return add(word, Fold); }

  // False when the pairs are full; a pair already there is not added again.
  bool add(std::string_view word, bool fold) {
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    const char first = fold ? lowerByte(word[0]) : word[0];
    const bool any = word.size() < 2;
    const char second = any ? 0 : fold ? lowerByte(word[1]) : word[1];
    const bool foldFirst = fold && isLetter(first), foldSecond = !any && fold && isLetter(second);
    for (int i = 0; i < Count; ++i) {
      if (First[i] == first && FoldFirst[i] == foldFirst && AnySecond[i] == any &&
          (any || (Second[i] == second && FoldSecond[i] == foldSecond))) {
        return true;
      }
    }
    if (Count == 16) return false;
    First[Count] = first;
    Second[Count] = second;
    FoldFirst[Count] = foldFirst;
    FoldSecond[Count] = foldSecond;
    AnySecond[Count] = any;
    FirstProbe[Count] = probe(first, foldFirst);
    SecondProbe[Count] = any ? -1 : probe(second, foldSecond);
    const unsigned char bit = static_cast<unsigned char>(1u << (Count % 8));
    addNibbles(FirstLo, FirstHi, first, foldFirst, bit);
    if (any) {
      for (int n = 0; n < 16; ++n) SecondLo[n] |= bit, SecondHi[n] |= bit;
    } else {
      addNibbles(SecondLo, SecondHi, second, foldSecond, bit);
    }
    addToTable(Count);
    ++Count;
    return true;
  }

  // Nibble tables of the pairs' bytes (bit k % 8 for pair k; a letter in
  // any case is its two bytes, and any second byte every byte): a byte x is
  // possibly pair k's when Lo[x % 16] and Hi[x / 16] both hold its bit.
  std::array<unsigned char, 16> FirstLo{}, FirstHi{}, SecondLo{}, SecondHi{};

  void addNibbles(std::array<unsigned char, 16>& lo, std::array<unsigned char, 16>& hi, char c, bool fold,
                  unsigned char bit) {
    for (char b : {c, fold ? upperByte(c) : c}) {
      lo[static_cast<unsigned char>(b) & 15] |= bit;
      hi[static_cast<unsigned char>(b) >> 4] |= bit;
    }
  }

  int probe(char c, bool fold) {
    for (int i = 0; i < Probes; ++i) {
      if (ProbeByte[i] == c && ProbeFold[i] == fold) return i;
    }
    ProbeByte[Probes] = c;
    ProbeFold[Probes] = fold;
    return Probes++;
  }

  // Every pair of bytes that starts a pair, one bit each, and the bytes that
  // start a pair of one byte (a place at the end of the text).
  std::array<uint64_t, 1024> Table{};
  std::array<bool, 256> Alone{};

  void addToTable(int k) {
    for (char a : {First[k], FoldFirst[k] ? upperByte(First[k]) : First[k]}) {
      const unsigned ua = static_cast<unsigned char>(a);
      if (AnySecond[k]) {
        Alone[ua] = true;
        for (unsigned b = 0; b < 256; ++b) Table[(ua << 8 | b) >> 6] |= uint64_t{1} << (b & 63);
        continue;
      }
      for (char b : {Second[k], FoldSecond[k] ? upperByte(Second[k]) : Second[k]}) {
        const unsigned index = ua << 8 | static_cast<unsigned char>(b);
        Table[index >> 6] |= uint64_t{1} << (index & 63);
      }
    }
  }

  // True when one of the pairs starts at text[i].
  bool anyAt(std::string_view text, size_t i) const {
    const unsigned a = static_cast<unsigned char>(text[i]);
    if (i + 1 >= text.size()) return Alone[a];
    const unsigned index = a << 8 | static_cast<unsigned char>(text[i + 1]);
    return (Table[index >> 6] >> (index & 63) & 1) != 0;
  }

  // True when pair k starts at text[i].
  bool at(std::string_view text, size_t i, int k) const {
    if ((FoldFirst[k] ? lowerByte(text[i]) : text[i]) != First[k]) return false;
    if (AnySecond[k]) return true;
    return i + 1 < text.size() && (FoldSecond[k] ? lowerByte(text[i + 1]) : text[i + 1]) == Second[k];
  }
};

// The places among the 64 that start at at (fewer at the end of the text)
// where one of the pairs starts, as bits from the lowest: sixteen places at
// a time, for words whose first bytes are too many for findFrequentBytes.
uint64_t prefixPairHits(std::string_view text, size_t at, const prefixPairs& pairs);

// The places among the 64 that start at at where an OIB may start (digits
// at it and 5 and 10 bytes after it), and where an IBAN may (two capitals,
// then two digits). Places near the end of the text are checked one by one.
uint64_t elevenDigitHits(std::string_view text, size_t at);
uint64_t ibanStartHits(std::string_view text, size_t at);

// Bytes examined by the finders' scans and by RE2 from the places they give,
// on this thread: a measure of the work that does not depend on time, read by
// the tests' linearity guard (redactionBytesExamined).
extern thread_local uint64_t bytesExamined;

// The next occurrence of one or two bytes at or after a position. Positions
// asked for normally only grow, and the next position of each byte is kept
// until the search passes it: a byte that never comes again is looked for
// once, not once per occurrence of the other (which made "B" without any "b"
// quadratic).
struct byteFinder {
  std::string_view Text;
  char A, B;
  bool Frequent;
  bool Pair = false;
  char C = 0, D = 0;
  size_t Next = 0;
  size_t Asked = 0;
  bool Known = false;
  // Rare bytes: the next position of each, from where it was looked for.
  std::array<size_t, 2> NextOf{npos, npos};
  std::array<size_t, 2> From{npos, npos};

  // Byte a or b among the places of a shared list (sorted), which holds
  // every place of them that matters to the finder using it.
  const std::vector<size_t>* Places = nullptr;
  size_t Index = 0;

  static byteFinder rare(std::string_view text, char a, char b) { return byteFinder{text, a, b, false}; }
  static byteFinder listed(std::string_view text, char a, char b, const std::vector<size_t>* places) {
    byteFinder f{text, a, b, true};
    f.Places = places;
    return f;
  }

  size_t fromList(size_t from) {
    const std::vector<size_t>& places = *Places;
    if (Index > 0 && places[Index - 1] >= from) {
      Index = static_cast<size_t>(std::lower_bound(places.begin(), places.end(), from) - places.begin());
    }
    for (; Index < places.size(); ++Index) {
      ++bytesExamined;
      const size_t at = places[Index];
      if (at >= from && (Text[at] == A || Text[at] == B)) return at;
    }
    return npos;
  }
  static byteFinder frequent(std::string_view text, char a, char b) { return byteFinder{text, a, b, true}; }
  // Byte a or b followed by byte c or d; the position of the first byte.
  static byteFinder pair(std::string_view text, char a, char b, char c, char d) {
    return byteFinder{text, a, b, true, true, c, d};
  }

  // The next position of byte c (slot i) at or after from.
  size_t nextOf(int i, char c, size_t from) {
    if (From[i] == npos || from < From[i] || (NextOf[i] != npos && NextOf[i] < from)) {
      NextOf[i] = findRareBytes(Text, from, c, c);
      From[i] = from;
    }
    return NextOf[i];
  }

  size_t find(size_t from) {
    if (Places != nullptr) return fromList(from);
    if (!Pair && !Frequent) return A == B ? nextOf(0, A, from) : std::min(nextOf(0, A, from), nextOf(1, B, from));
    if (from < Asked) Known = false;
    Asked = from;
    if (!Known || (Next != npos && Next < from)) {
      Next = Pair ? findBytePairs(Text, from, A, B, C, D) : findFrequentBytes(Text, from, A, B);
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
  // The byte at Rare is frequent enough (or, with Fold, the byte in both
  // cases) that one scan for it beats a memchr call per hit; so it is found
  // together with the byte after it, each in both cases.
  bool Frequent = false;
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
        Bytes(shape.Frequent ? byteFinder::pair(text, lowerByte(literal[shape.Rare]), upperByte(literal[shape.Rare]),
                                                lowerByte(literal[shape.Rare + 1]), upperByte(literal[shape.Rare + 1]))
                             : byteFinder::rare(text, shape.Fold ? lowerByte(literal[shape.Rare]) : literal[shape.Rare],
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

  keyFinder(std::string_view text, std::span<const std::string_view> keys, keyShape shape,
            const std::vector<size_t>* places = nullptr)
      : Text(text),
        Keys(keys),
        Shape(shape),
        Separators(places ? byteFinder::listed(text, shape.Separators.front(), shape.Separators.back(), places)
                          : byteFinder::frequent(text, shape.Separators.front(), shape.Separators.back())) {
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

  static bool isLocalByte(char c) { return isWordByte(c) || c == '.' || c == '%' || c == '+' || c == '-'; }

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

// Exact finders. The finders above give a place from which RE2 searches on;
// an exact finder gives, in increasing order, every place at or after from
// where a match can start, and RE2 tries a match anchored there. That keeps
// a candidate that fails (a "://" without a password) from sending RE2 on
// through the rest of the text.

// Makes a literal finder exact: its pattern's matches start with the literal.
struct exactLiteralFinder : literalFinder {
  static constexpr bool Exact = true;
  using literalFinder::literalFinder;
};

// Keys that end in one of Words (lower case, every spelling) after any run of
// letters, digits, "_", "-" and "."; then white space and a separator. With
// Quoted the key stands in double quotes and the separator is ":"; otherwise
// it is ":" or "=". The run before the word may be empty, so a match of an
// unquoted key can start anywhere from the run's start to the word's: the
// first such place at or after from is the one to try, and when it fails,
// every later one fails too, so the finder moves on to the next separator.
struct suffixKeyFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  std::span<const std::string_view> Words;
  bool Quoted;
  byteFinder Separators;
  std::array<bool, 256> LastBytes{};
  size_t LastSeparator = npos;
  size_t LastStart = 0;

  static bool isKeyByte(char c) { return isWordByte(c) || c == '-' || c == '.'; }

  suffixKeyFinder(std::string_view text, std::span<const std::string_view> words, bool quoted,
                  const std::vector<size_t>* places = nullptr)
      : Text(text),
        Words(words),
        Quoted(quoted),
        Separators(places ? byteFinder::listed(text, ':', quoted ? ':' : '=', places)
                          : byteFinder::frequent(text, ':', quoted ? ':' : '=')) {
    for (std::string_view word : words) {
      LastBytes[static_cast<unsigned char>(word.back())] = true;
      LastBytes[static_cast<unsigned char>(upperByte(word.back()))] = true;
    }
  }

  size_t operator()(size_t from) {
    size_t c = Separators.find(from);
    if (c != npos && c == LastSeparator && from > LastStart) c = Separators.find(c + 1);
    for (; c != npos; c = Separators.find(c + 1)) {
      size_t keyEnd = spaceRunStart(Text, c);
      if (Quoted) {
        if (keyEnd == 0 || Text[keyEnd - 1] != '"') continue;
        --keyEnd;
      }
      if (keyEnd == 0 || !LastBytes[static_cast<unsigned char>(Text[keyEnd - 1])]) continue;
      // The latest start of a word that ends at keyEnd.
      size_t word = npos;
      const char last = lowerByte(Text[keyEnd - 1]);
      for (std::string_view w : Words) {
        if (w.back() == last && keyEnd >= w.size() && holdsFoldedAt(Text, keyEnd - w.size(), w)) {
          word = word == npos ? keyEnd - w.size() : std::max(word, keyEnd - w.size());
        }
      }
      if (word == npos) continue;
      size_t run = word;
      while (run > 0 && isKeyByte(Text[run - 1])) --run;
      size_t start;
      if (Quoted) {
        if (run == 0 || Text[run - 1] != '"' || run - 1 < from) continue;
        start = run - 1;
      } else {
        start = std::max(from, run);
        if (start > word) continue;
      }
      LastSeparator = c;
      LastStart = start;
      return start;
    }
    return npos;
  }
};

// Command-line password switches: "-", "--" or "/" after a byte that is not
// a word byte, then "pw" or "password" in any case.
struct passwordSwitchFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  byteFinder Marks;

  explicit passwordSwitchFinder(std::string_view text)
      : Text(text), Marks(byteFinder::pair(text, '-', '/', 'p', 'P')) {}

  bool startsSwitch(size_t c) const {
    if (c > 0 && isWordByte(Text[c - 1])) return false;
    size_t name = c + 1;
    if (Text[c] == '-' && name < Text.size() && Text[name] == '-') ++name;
    return holdsFoldedAt(Text, name, "pw") || holdsFoldedAt(Text, name, "password");
  }

  size_t operator()(size_t from) {
    // Found by "-p" or "/p"; a "--" switch starts one byte earlier.
    for (size_t c = Marks.find(from); c != npos; c = Marks.find(c + 1)) {
      if (c > from && Text[c] == '-' && Text[c - 1] == '-' && startsSwitch(c - 1)) return c - 1;
      if (startsSwitch(c)) return c;
    }
    return npos;
  }
};

// URLs with a password: a scheme ("\b", a letter, then letters, digits, "+",
// "." and "-"), "://", a user part without ":", then ":", the password and
// "@", neither holding "/", white space or a double quote.
struct urlPasswordFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  literalFinder Separator;

  explicit urlPasswordFinder(std::string_view text) : Text(text), Separator(text, "://", {.Rare = 1}) {}

  static bool isLetter(char c) { return lowerByte(c) >= 'a' && lowerByte(c) <= 'z'; }
  static bool isSchemeByte(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'; }
  static bool endsUserInfo(char c) { return c == '@' || c == '/' || c == '"' || isPatternSpace(c); }

  bool passwordAfter(size_t separator) const {
    size_t i = separator + 3;
    while (i < Text.size() && Text[i] != ':' && !endsUserInfo(Text[i])) ++i;
    if (i >= Text.size() || Text[i] != ':') return false;
    const size_t password = ++i;
    while (i < Text.size() && !endsUserInfo(Text[i])) ++i;
    return i < Text.size() && Text[i] == '@' && i > password;
  }

  size_t operator()(size_t from) {
    for (size_t c = Separator(from); c != npos; c = Separator(c + 1)) {
      if (!passwordAfter(c)) continue;
      size_t s = c;
      while (s > from && isSchemeByte(Text[s - 1])) --s;
      for (; s < c; ++s) {
        if (isLetter(Text[s]) && atWordBoundary(Text, s)) return s;
      }
    }
    return npos;
  }
};

// Profile paths with forward slashes: a drive letter, ":", slashes, "Users"
// in any case and a slash.
struct slashProfilePathFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  byteFinder Colon;

  explicit slashProfilePathFinder(std::string_view text)
      : Text(text), Colon(byteFinder::pair(text, ':', ':', '/', '/')) {}

  size_t operator()(size_t from) {
    for (size_t c = Colon.find(from + 1); c != npos; c = Colon.find(c + 1)) {
      const char drive = lowerByte(Text[c - 1]);
      if (drive < 'a' || drive > 'z') continue;
      size_t users = c + 1;
      while (users < Text.size() && Text[users] == '/') ++users;
      if (holdsFoldedAt(Text, users, "users") && users + 5 < Text.size() && Text[users + 5] == '/') return c - 1;
    }
    return npos;
  }
};

// Profile folders whose name holds a space: a drive letter, ":", backslashes
// or slashes, "Users" in any case, backslashes or slashes, then a name that
// holds a space and ends at a backslash, slash, quote, tab, line end or the
// end of the text (no comma, semicolon or colon in it).
struct spacedProfileFolderFinder {
  static constexpr bool Exact = true;
  std::string_view Text;
  byteFinder Colon;

  explicit spacedProfileFolderFinder(std::string_view text)
      : Text(text), Colon(byteFinder::pair(text, ':', ':', '\\', '/')) {}

  static bool isSlash(char c) { return c == '\\' || c == '/'; }
  static bool endsName(char c) {
    return isSlash(c) || c == '\r' || c == '\n' || c == '\t' || c == '"' || c == '\'' || c == ',' || c == ';' ||
           c == ':';
  }

  // Past the run of one kind of slash at i, or npos when none is there.
  size_t pastSlashes(size_t i) const {
    if (i >= Text.size() || !isSlash(Text[i])) return npos;
    const char slash = Text[i];
    while (i < Text.size() && Text[i] == slash) ++i;
    return i;
  }

  size_t operator()(size_t from) {
    for (size_t c = Colon.find(from + 1); c != npos; c = Colon.find(c + 1)) {
      const char drive = lowerByte(Text[c - 1]);
      if (drive < 'a' || drive > 'z') continue;
      const size_t users = pastSlashes(c + 1);
      if (users == npos || !holdsFoldedAt(Text, users, "users")) continue;
      size_t i = pastSlashes(users + 5);
      if (i == npos) continue;
      bool space = false;
      for (; i < Text.size() && !endsName(Text[i]); ++i) space = space || Text[i] == ' ';
      if (space && (i == Text.size() || (Text[i] != ',' && Text[i] != ';' && Text[i] != ':'))) return c - 1;
    }
    return npos;
  }
};

// Any of a few words (lower case, found in any case with Fold) that every
// match of a pattern holds. A match may start before the word, over bytes
// that Back allows, but never before from: the finder gives the place from
// which RE2 searches (not exact). The words' first bytes pick the places to
// look at in one pass.
struct wordsFinder {
  std::string_view Text;
  std::span<const std::string_view> Words;
  bool Fold;
  const std::array<bool, 256>* Back;
  // The words (by their index, at most 64) that start with each byte.
  std::array<uint64_t, 256> First{};
  size_t Next = npos;
  size_t From = npos;

  wordsFinder(std::string_view text, std::span<const std::string_view> words, bool fold,
              const std::array<bool, 256>* back = nullptr)
      : Text(text), Words(words.subspan(0, std::min<size_t>(words.size(), 64))), Fold(fold), Back(back) {
    for (size_t i = 0; i < Words.size(); ++i) {
      First[static_cast<unsigned char>(Words[i][0])] |= uint64_t{1} << i;
      if (fold) First[static_cast<unsigned char>(upperByte(Words[i][0]))] |= uint64_t{1} << i;
    }
    for (int c = 0; c < 256; ++c) {
      if (First[static_cast<size_t>(c)] == 0) continue;
      if (FirstBytes < 2) Pair[FirstBytes] = static_cast<char>(c);
      ++FirstBytes;
    }
    Prefixes.Fold = fold;
    for (std::string_view w : Words) HasPrefixes = HasPrefixes && Prefixes.add(w);
  }

  // At most two bytes start a word: they are found sixteen bytes at a time.
  int FirstBytes = 0;
  std::array<char, 2> Pair{};
  // More: the words' first two bytes are, when there are at most 16 pairs.
  prefixPairs Prefixes;
  bool HasPrefixes = true;

  bool holdsAt(size_t i) const {
    for (uint64_t candidates = First[static_cast<unsigned char>(Text[i])]; candidates != 0;
         candidates &= candidates - 1) {
      const std::string_view w = Words[static_cast<size_t>(__builtin_ctzll(candidates))];
      if (Fold ? holdsFoldedAt(Text, i, w) : finders::holdsAt(Text, i, w)) return true;
    }
    return false;
  }

  size_t occurrence(size_t from) {
    if (From != npos && from >= From && (Next == npos || Next >= from)) return Next;
    From = from;
    Next = npos;
    // Letters in both cases are frequent bytes; two of them are far rarer.
    if (FirstBytes <= 2 && !(Fold && HasPrefixes)) {
      const char b = FirstBytes == 2 ? Pair[1] : Pair[0];
      for (size_t i = findFrequentBytes(Text, from, Pair[0], b); i != npos;
           i = findFrequentBytes(Text, i + 1, Pair[0], b)) {
        if (holdsAt(i)) {
          Next = i;
          break;
        }
      }
      return Next;
    }
    if (HasPrefixes) {
      size_t block = from;
      for (; block < Text.size() && Next == npos; block += 64) {
        for (uint64_t hits = prefixPairHits(Text, block, Prefixes); hits != 0; hits &= hits - 1) {
          const size_t i = block + static_cast<size_t>(__builtin_ctzll(hits));
          if (holdsAt(i)) {
            Next = i;
            break;
          }
        }
      }
      bytesExamined += std::min(block, Text.size()) - std::min(from, Text.size());
      return Next;
    }
    for (size_t i = from; i < Text.size(); ++i) {
      if (First[static_cast<unsigned char>(Text[i])] != 0 && holdsAt(i)) {
        Next = i;
        break;
      }
    }
    bytesExamined += (Next == npos ? Text.size() : Next + 1) - std::min(from, Text.size());
    return Next;
  }

  size_t operator()(size_t from) {
    size_t at = occurrence(from);
    if (at == npos || Back == nullptr) return at;
    while (at > from && (*Back)[static_cast<unsigned char>(Text[at - 1])]) --at;
    return at;
  }
};

// The same, exact: every match starts with one of the words.
struct exactWordsFinder : wordsFinder {
  static constexpr bool Exact = true;
  using wordsFinder::wordsFinder;
};

// A table of bytes, for wordsFinder's Back.
inline std::array<bool, 256> byteTable(std::string_view bytes, bool keyBytes = false) {
  std::array<bool, 256> t{};
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  if (keyBytes) {
    for (int c = 0; c < 256; ++c) {
      if (isWordByte(static_cast<char>(c)) || c == '-' || c == '.') t[static_cast<size_t>(c)] = true;
    }
  }
  return t;
}

}  // namespace orvik::finders
