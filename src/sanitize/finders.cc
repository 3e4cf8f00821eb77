/*
 * Scans text for single bytes and short byte patterns, sixteen positions at a time where SSE2 is
 * available and byte by byte near the end. The find functions return the first matching position
 * or npos and add the bytes they covered to a per-thread counter. The functions ending in Hits
 * instead judge the 64 positions from at and return a mask in which bit k stands for at + k; they
 * leave the counter alone. A vector block runs only when its loads stay inside the text, and the
 * plain loop after it handles what remains.
 */
#include "sanitize/finders.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orvik::finders {

// One counter for each thread, so parallel scans add to it without a lock. It only grows here; a
// caller measuring one scan compares the values before and after.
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
      // Bit k of the mask belongs to lane k, so the lowest set bit is the earliest hit: a mask of
      // 0x0108 gives lane 3, not lane 8.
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
  // The min makes this zero, rather than a wrapped huge number, when from lies past the end.
  bytesExamined += text.size() - std::min(from, text.size());
  return npos;
}

// The first position at or after from that holds byte a or byte b, for rare
// bytes: one memchr per byte.
size_t findRareBytes(std::string_view text, size_t from, char a, char b) {
  if (from >= text.size()) return npos;
  size_t best = npos;
  for (char c : {a, b}) {
    // Once the first byte is found at best, the second is sought only in front of it, so a second
    // hit is the earlier one and may replace best. With from 10 and a first hit at 40, the second
    // memchr covers positions 10 to 39.
    const size_t length = std::min(best, text.size()) - from;
    if (const void* hit = std::memchr(text.data() + from, c, length)) {
      best = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      bytesExamined += best + 1 - from;
    } else {
      bytesExamined += length;
    }
    // Equal bytes need one pass; a second would only count the same stretch again.
    if (a == b) break;
  }
  return best;
}

// The first position at or after from where a or b is directly followed by c or d, in any
// combination: a then d counts as much as a then c. The vector loop compares the text with itself
// shifted by one byte and keeps the lanes where both halves match.
size_t findBytePairs(std::string_view text, size_t from, char a, char b, char c, char d) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  const __m128i wantC = _mm_set1_epi8(c);
  const __m128i wantD = _mm_set1_epi8(d);
  // Seventeen bytes, because the shifted load also reads text[i + 16].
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

#if defined(__x86_64__) || defined(__i386__)
// With SSSE3, each byte's nibbles look up the pairs it may belong to
// (a "shufti" classification), sixteen bytes in a few instructions whatever
// the number of pairs; the places found are then checked byte by byte.
__attribute__((target("ssse3"))) uint64_t nibblePairHits(const char* p, const prefixPairs& pairs) {
  const __m128i firstLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.FirstLo.data()));
  const __m128i firstHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.FirstHi.data()));
  const __m128i secondLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.SecondLo.data()));
  const __m128i secondHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.SecondHi.data()));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  uint64_t out = 0;
  // The shifted load of the last chunk reads p[64], so 65 bytes must be readable from p.
  for (int chunk = 0; chunk < 4; ++chunk) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk + 1));
    // Each nibble selects a table entry, and a bit that survives the AND of all four entries marks
    // a pair that may start here. For 'K' (0x4B) these are entry 11 of FirstLo and entry 4 of
    // FirstHi. The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which
    // the nibble mask removes.
    const __m128i first = _mm_and_si128(_mm_shuffle_epi8(firstLo, _mm_and_si128(here, nibble)),
                                        _mm_shuffle_epi8(firstHi, _mm_and_si128(_mm_srli_epi16(here, 4), nibble)));
    const __m128i second = _mm_and_si128(_mm_shuffle_epi8(secondLo, _mm_and_si128(next, nibble)),
                                         _mm_shuffle_epi8(secondHi, _mm_and_si128(_mm_srli_epi16(next, 4), nibble)));
    // Zero lanes are the ones without a candidate, so the mask is inverted and cut back to its
    // sixteen bits.
    const int none = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(first, second), zero));
    out |= static_cast<uint64_t>(static_cast<unsigned>(~none & 0xFFFF)) << (16 * chunk);
  }
  return out;
}

// nibblePairHits uses SSSE3 instructions whatever the rest of the build assumes, so it may run
// only when this is true. The processor is asked once and the static keeps the answer.
bool hasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}
#endif

uint64_t prefixPairHits(std::string_view text, size_t at, const prefixPairs& pairs) {
  uint64_t out = 0;
  size_t i = at;
  const size_t end = std::min(text.size(), at + 64);
#if defined(__x86_64__) || defined(__i386__)
  if (i + 65 <= text.size() && hasSsse3()) {
    // The classification may take a byte for another pair's: each place is
    // checked.
    for (uint64_t maybe = nibblePairHits(text.data() + i, pairs); maybe != 0; maybe &= maybe - 1) {
      // maybe & (maybe - 1) clears the lowest set bit, so candidates are visited in ascending
      // order: 0b1010 gives offsets 1 and 3.
      const size_t place = i + static_cast<size_t>(__builtin_ctzll(maybe));
      if (pairs.anyAt(text, place)) out |= uint64_t{1} << (place - at);
    }
    return out;
  }
#endif
#if defined(__SSE2__)
  if (i + 65 <= text.size()) {
    // These arrays bound the tables: pairs.Probes must not exceed 32. Each probe is compared once
    // per chunk, and the pairs then combine the results by index, so pairs that share a byte share
    // its comparison.
    __m128i probe[32], caseBit[32];
    for (int p = 0; p < pairs.Probes; ++p) {
      probe[p] = _mm_set1_epi8(pairs.ProbeByte[p]);
      // OR with 0x20 turns an ASCII capital into its small letter ('K' 0x4B into 'k' 0x6B). A
      // folded probe must therefore be stored with that bit set, or it could not match.
      caseBit[p] = _mm_set1_epi8(pairs.ProbeFold[p] ? 0x20 : 0);
    }
    for (int chunk = 0; chunk < 4; ++chunk, i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
      __m128i hereIs[32], nextIs[32];
      for (int p = 0; p < pairs.Probes; ++p) {
        hereIs[p] = _mm_cmpeq_epi8(_mm_or_si128(here, caseBit[p]), probe[p]);
        nextIs[p] = _mm_cmpeq_epi8(_mm_or_si128(next, caseBit[p]), probe[p]);
      }
      __m128i hits = _mm_setzero_si128();
      for (int k = 0; k < pairs.Count; ++k) {
        const int second = pairs.SecondProbe[k];
        const __m128i first = hereIs[pairs.FirstProbe[k]];
        // A negative second probe puts no condition on the following byte: the first one alone
        // makes the hit.
        hits = _mm_or_si128(hits, second < 0 ? first : _mm_and_si128(first, nextIs[second]));
      }
      out |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * chunk);
    }
    return out;
  }
#endif
  for (; i < end; ++i) {
    if (pairs.anyAt(text, i)) out |= uint64_t{1} << (i - at);
  }
  return out;
}

namespace {

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }
bool isUpperByte(char c) { return c >= 'A' && c <= 'Z'; }

#if defined(__SSE2__)
// Lanes of v whose byte lies in [low, low + span].
__m128i inRange(__m128i v, char low, char span) {
  // Bytes below low wrap round to large unsigned values, so one comparison checks both ends. SSE2
  // has no unsigned "at most" for bytes; min(d, span) == d stands in for it. For '0' and span 9,
  // '5' gives 5 and passes, while '/' gives 255 and fails.
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(span)), d);
}
__m128i loadAt(std::string_view text, size_t i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
}
#endif

}  // namespace

// Marks places where eleven digits may start by testing only offsets 0, 5 and 10. No run of eleven
// digits is missed, but "1abcd2efgh3" is marked too, so a hit still needs a full check.
uint64_t elevenDigitHits(std::string_view text, size_t at) {
  uint64_t out = 0;
#if defined(__SSE2__)
  if (at + 64 + 10 + 16 <= text.size()) {
    for (int chunk = 0; chunk < 4; ++chunk) {
      const size_t i = at + 16 * static_cast<size_t>(chunk);
      const __m128i all =
          _mm_and_si128(_mm_and_si128(inRange(loadAt(text, i), '0', 9), inRange(loadAt(text, i + 5), '0', 9)),
                        inRange(loadAt(text, i + 10), '0', 9));
      out |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(all))) << (16 * chunk);
    }
    return out;
  }
#endif
  for (size_t i = at; i < std::min(text.size(), at + 64); ++i) {
    if (i + 11 <= text.size() && isDigitByte(text[i]) && isDigitByte(text[i + 5]) && isDigitByte(text[i + 10])) {
      out |= uint64_t{1} << (i - at);
    }
  }
  return out;
}

// Marks places where two capitals and two digits follow each other, as the country code and check
// digits at the start of an IBAN do. All four bytes are tested, but nothing after them: "HR12" is
// marked at its H whatever comes next.
uint64_t ibanStartHits(std::string_view text, size_t at) {
  uint64_t out = 0;
#if defined(__SSE2__)
  if (at + 64 + 3 + 16 <= text.size()) {
    for (int chunk = 0; chunk < 4; ++chunk) {
      const size_t i = at + 16 * static_cast<size_t>(chunk);
      const __m128i capitals = _mm_and_si128(inRange(loadAt(text, i), 'A', 25), inRange(loadAt(text, i + 1), 'A', 25));
      const __m128i digits = _mm_and_si128(inRange(loadAt(text, i + 2), '0', 9), inRange(loadAt(text, i + 3), '0', 9));
      out |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(capitals, digits))))
             << (16 * chunk);
    }
    return out;
  }
#endif
  // A start needs four bytes left in the text; bits for positions beyond that stay zero.
  for (size_t i = at; i < std::min(text.size(), at + 64); ++i) {
    if (i + 4 <= text.size() && isUpperByte(text[i]) && isUpperByte(text[i + 1]) && isDigitByte(text[i + 2]) &&
        isDigitByte(text[i + 3])) {
      out |= uint64_t{1} << (i - at);
    }
  }
  return out;
}

}  // namespace orvik::finders
