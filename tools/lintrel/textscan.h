// The fast scan every display makes over a name or string from a file
// before printing it: most texts hold nothing that needs changing and are
// written as they are, so the scan looks at sixteen (SSE2) or eight bytes at
// a time and only a text it flags goes through the byte-by-byte rewriting.
#ifndef TOOLS_LINTREL_TEXTSCAN_H
#define TOOLS_LINTREL_TEXTSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether any of the N bytes at S is a control character (below 0x20, or
// 0x7f) or, when LEADS is set, a byte of 0xc0 or above (one that may lead a
// UTF-8 sequence).
inline bool textscan_special(const unsigned char *s, size_t n, bool leads) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  // The classic "has a byte below N" test is exact for N up to 0x80: the
  // lowest flagged octet is always a true one.
  const uint64_t lead_mask = leads ? highs : 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: at most 0x1f (the unsigned minimum with 0x1f is
  // the byte itself), 0x7f, or at least 0xc0.
  const __m128i last_control = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i first_lead = _mm_set1_epi8((char)0xc0);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x), _mm_cmpeq_epi8(x, del));
    if (leads) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(x, first_lead), x));
    if (_mm_movemask_epi8(hit)) return true;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, s + i, 8);
    const uint64_t below_space = (x - 0x20 * ones) & ~x & highs;
    const uint64_t del = x ^ (0x7f * ones);
    const uint64_t is_del = (del - ones) & ~del & highs;
    // Bits 7 and 6 both set: 0xc0 and above.
    const uint64_t lead = x & (x << 1) & lead_mask;
    if (below_space | is_del | lead) return true;
  }
  for (; i < n; ++i)
    if (s[i] < 0x20 || s[i] == 0x7f || (leads && s[i] >= 0xc0)) return true;
  return false;
}

// The length of the NUL-terminated TEXT and, in the same pass, whether
// textscan_special would flag it. The SSE2 form reads aligned sixteen-byte
// blocks, which never cross a page: the block holding the NUL may extend
// past the text's end (never past its page), so the bytes after the NUL,
// which are ignored, may lie outside the text's own object. The address
// sanitizer is told so.
#if defined(__SSE2__)
__attribute__((no_sanitize("address"))) inline bool textscan_measure(const char *text, bool leads, size_t *length) {
  const __m128i last_control = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i first_lead = _mm_set1_epi8((char)0xc0);
  const __m128i zero = _mm_setzero_si128();
  const uintptr_t skip = (uintptr_t)text & 15;
  const char *block = text - skip;
  // The bytes of the first block before the text are not its own.
  unsigned own = 0xffffu << skip;
  bool special = false;
  for (;; block += 16, own = 0xffffu) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x), _mm_cmpeq_epi8(x, del));
    if (leads) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(x, first_lead), x));
    const unsigned zeros = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)) & own;
    const unsigned hits = (unsigned)_mm_movemask_epi8(hit) & own;
    if (zeros) {
      const unsigned end = (unsigned)__builtin_ctz(zeros);
      *length = (size_t)(block + end - text);
      // The NUL is a hit itself: only bytes before it count.
      return special || (hits & ((1u << end) - 1)) != 0;
    }
    special |= hits != 0;
  }
}
#else
inline bool textscan_measure(const char *text, bool leads, size_t *length) {
  *length = std::strlen(text);
  return textscan_special(reinterpret_cast<const unsigned char *>(text), *length, leads);
}
#endif

#endif
