// What the fuzz targets share: a failed check is a finding, so it aborts
// with a line that names it and libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace orvik::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at NUL bytes into at most limit pieces (the last takes the
// rest, NULs included): a list of arguments, or of texts.
inline std::vector<std::string> splitAtNul(std::string_view s, size_t limit = 64) {
  std::vector<std::string> parts;
  for (;;) {
    size_t nul = s.find('\0');
    if (nul == std::string_view::npos || parts.size() + 1 == limit) {
      parts.emplace_back(s);
      return parts;
    }
    parts.emplace_back(s.substr(0, nul));
    s.remove_prefix(nul + 1);
  }
}

// One character of a UTF-8 text and the bytes it came from.
struct utf8Char {
  char32_t Char;
  size_t Pos;
  size_t Length;
};

// Decodes UTF-8 the way Windows and PowerShell read it: each maximal
// ill-formed subpart becomes one U+FFFD.
inline std::vector<utf8Char> decodeUtf8Chars(std::string_view s) {
  std::vector<utf8Char> out;
  size_t i = 0;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = b(i);
    size_t need = 0;
    char32_t cp = c;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back({c, i, 1});
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back({U'\uFFFD', i, 1});
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= s.size() || b(j) < lo || b(j) > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b(j) & 0x3F);
      lo = 0x80, hi = 0xBF;
    }
    out.push_back({ok ? cp : U'\uFFFD', i, j - i});
    i = j;
  }
  return out;
}

inline std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  for (const utf8Char& c : decodeUtf8Chars(s)) out += c.Char;
  return out;
}

}  // namespace orvik::fuzz
