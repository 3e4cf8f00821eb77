#include "console/relay_text.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/rfc3339.h"
#include "base/text.h"

namespace orvik {
namespace {

constexpr std::string_view kEllipsis = "…";

bool isLineBreakOrTab(char c) { return c == '\n' || c == '\r' || c == '\t'; }

// Cuts safe (valid UTF-8) text to at most limit code points; a cut text, or
// one that must show that more followed, ends with the ellipsis, which counts
// as one of them.
std::string cutAt(std::string_view s, size_t limit, bool forceEllipsis = false) {
  std::vector<size_t> ends;  // the byte offset after each code point
  for (size_t pos = 0; pos < s.size() && ends.size() <= limit;) {
    size_t n = validUtf8SequenceLength(s.substr(pos));
    pos += n == 0 ? 1 : n;
    ends.push_back(pos);
  }
  const bool tooLong = ends.size() > limit;
  if (!tooLong && !forceEllipsis) return std::string(s);
  if (limit == 0) return std::string();
  if (!tooLong && ends.size() < limit) return std::string(s) + std::string(kEllipsis);
  const size_t keep = limit - 1;
  std::string_view kept = s.substr(0, keep == 0 ? 0 : ends[keep - 1]);
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  return std::string(kept) + std::string(kEllipsis);
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string relayLine(std::string_view text, size_t limit) {
  std::string joined;
  joined.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isLineBreakOrTab(text[i])) {
      joined += text[i];
      continue;
    }
    while (i + 1 < text.size() && isLineBreakOrTab(text[i + 1])) ++i;
    joined += ' ';
  }
  return cutAt(trimSpace(consoleSafeText(joined)), limit);
}

std::string relayDate(std::string_view text) {
  if (text.empty()) return std::string();
  std::chrono::system_clock::time_point when;
  if (!parseRfc3339(text, when)) return std::string(kUnknownDate);
  return relayLine(text);
}

std::string relayErrorText(std::string_view text, size_t maxLines) {
  // Lines without blank ones, tabs as blanks; each made console-safe.
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    line = std::string(trimSpace(consoleSafeText(line)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  // The lines that fit maxLines and the budget of characters, the last one
  // cut where the budget ends or marked when lines were left out.
  std::string out;
  size_t budget = kRelayErrorChars;
  for (size_t i = 0; i < lines.size() && i < maxLines && budget > 0; ++i) {
    const bool last = i + 1 == maxLines || i + 1 == lines.size();
    std::string shown = cutAt(lines[i], budget, last && i + 1 < lines.size());
    budget = shown == lines[i] ? budget - std::min(budget, codePoints(shown)) : 0;
    if (i > 0) out += '\n';
    out += shown;
  }
  return out;
}

}  // namespace orvik
