#include "sanitize/finders.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvik::finders {

thread_local uint64_t bytesExamined = 0;

// The first position at or after from that holds byte a or byte b, for
// bytes that occur every few dozen bytes, such as separators in event
// records: sixteen bytes at a time and no call per hit, where memchr would
// cost more in calls than in scanning.
size_t findFrequentBytes(std::string_view text, size_t from, char a, char b) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, wantA), _mm_cmpeq_epi8(chunk, wantB)));
    if (hits != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
      bytesExamined += at + 1 - from;
      return at;
    }
  }
#endif
  for (; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) {
      bytesExamined += i + 1 - from;
      return i;
    }
  }
  bytesExamined += text.size() - std::min(from, text.size());
  return npos;
}

// The first position at or after from that holds byte a or byte b, for rare
// bytes: one memchr per byte.
size_t findRareBytes(std::string_view text, size_t from, char a, char b) {
  if (from >= text.size()) return npos;
  size_t best = npos;
  for (char c : {a, b}) {
    const size_t length = std::min(best, text.size()) - from;
    if (const void* hit = std::memchr(text.data() + from, c, length)) {
      best = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      bytesExamined += best + 1 - from;
    } else {
      bytesExamined += length;
    }
    if (a == b) break;
  }
  return best;
}

size_t findBytePairs(std::string_view text, size_t from, char a, char b, char c, char d) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  const __m128i wantC = _mm_set1_epi8(c);
  const __m128i wantD = _mm_set1_epi8(d);
  for (; i + 17 <= text.size(); i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
    const __m128i hitsFirst = _mm_or_si128(_mm_cmpeq_epi8(first, wantA), _mm_cmpeq_epi8(first, wantB));
    const __m128i hitsSecond = _mm_or_si128(_mm_cmpeq_epi8(second, wantC), _mm_cmpeq_epi8(second, wantD));
    const int hits = _mm_movemask_epi8(_mm_and_si128(hitsFirst, hitsSecond));
    if (hits != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
      bytesExamined += at + 2 - from;
      return at;
    }
  }
#endif
  for (; i + 1 < text.size(); ++i) {
    if ((text[i] == a || text[i] == b) && (text[i + 1] == c || text[i + 1] == d)) {
      bytesExamined += i + 2 - from;
      return i;
    }
  }
  bytesExamined += text.size() - std::min(from, text.size());
  return npos;
}

uint64_t prefixPairHits(std::string_view text, size_t at, const prefixPairs& pairs) {
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  uint64_t out = 0;
  size_t i = at;
  const size_t end = std::min(text.size(), at + 64);
#if defined(__SSE2__)
  if (i + 65 <= text.size()) {
    // Branch-free per pair: a letter of folded pairs is compared with the
    // case bit set, and a pair of one byte takes any second byte.
    __m128i first[16], second[16], foldFirst[16], foldSecond[16], anySecond[16];
    for (int k = 0; k < pairs.Count; ++k) {
      first[k] = _mm_set1_epi8(pairs.First[k]);
      second[k] = _mm_set1_epi8(pairs.Second[k]);
      foldFirst[k] = _mm_set1_epi8(pairs.Fold && letter(pairs.First[k]) ? 0x20 : 0);
      foldSecond[k] = _mm_set1_epi8(pairs.Fold && letter(pairs.Second[k]) ? 0x20 : 0);
      anySecond[k] = _mm_set1_epi8(pairs.AnySecond[k] ? -1 : 0);
    }
    for (int chunk = 0; chunk < 4; ++chunk, i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
      __m128i hits = _mm_setzero_si128();
      for (int k = 0; k < pairs.Count; ++k) {
        const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(here, foldFirst[k]), first[k]);
        const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(next, foldSecond[k]), second[k]), anySecond[k]);
        hits = _mm_or_si128(hits, _mm_and_si128(a, b));
      }
      out |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * chunk);
    }
    return out;
  }
#endif
  for (; i < end; ++i) {
    const char c = pairs.Fold ? lowerByte(text[i]) : text[i];
    for (int k = 0; k < pairs.Count; ++k) {
      if (c != pairs.First[k]) continue;
      if (!pairs.AnySecond[k]) {
        if (i + 1 >= text.size()) continue;
        const char n = pairs.Fold ? lowerByte(text[i + 1]) : text[i + 1];
        if (n != pairs.Second[k]) continue;
      }
      out |= uint64_t{1} << (i - at);
      break;
    }
  }
  return out;
}

}  // namespace orvik::finders
