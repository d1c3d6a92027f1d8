// Fixed-width lowercase hexadecimal for the displays that print an address
// or a value on every row: the digits are made all at once, sixteen in one
// SSE2 register or eight in one 64-bit word (each nibble spread into its
// own octet and turned into its digit in all octets together), instead of
// one table look-up per digit.
#ifndef UTIL_HEXDIGITS_H
#define UTIL_HEXDIGITS_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The eight hex digits of X as eight characters, the most significant
// first in memory.
inline uint64_t util_hex8_word(uint32_t x) {
  uint64_t v = x;
  v = ((v & 0xffff0000u) << 16) | (v & 0xffffu);
  v = ((v & 0x0000ff000000ff00ull) << 8) | (v & 0x000000ff000000ffull);
  v = ((v & 0x00f000f000f000f0ull) << 4) | (v & 0x000f000f000f000full);
  // Octets above 9 get a carry into bit 4 from adding 6; those become
  // letters.
  const uint64_t letters = ((v + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  v += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) v = __builtin_bswap64(v);
  return v;
}

#if defined(__SSE2__)
// The hex digits of the N (4 or 8) bytes of BYTES, most significant first:
// the high and low nibbles of each byte interleaved into one octet each,
// and digits above 9 moved on to the letters, sixteen octets at once.
inline __m128i util_hex_octets(__m128i bytes) {
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
  const __m128i low = _mm_and_si128(bytes, low_nibble);
  const __m128i nibbles = _mm_unpacklo_epi8(high, low);
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}
#endif

// The two hex digits of every octet, "00" to "ff".
struct util_hex_pair_table {
  char pairs[512];
  constexpr util_hex_pair_table() : pairs() {
    for (int i = 0; i < 256; i++) {
      pairs[2 * i] = "0123456789abcdef"[i >> 4];
      pairs[2 * i + 1] = "0123456789abcdef"[i & 15];
    }
  }
};
inline constexpr util_hex_pair_table util_hex_pairs;

// Writes the DIGITS low hex digits of VALUE, zero-filled, to OUT (no NUL);
// returns the end. Any width from 1 to 16 is accepted; 8 and 16 take the
// word path whole, other widths are written two digits a step from the
// end (the short values of instruction operands mostly).
inline char *util_put_hex(char *out, uint64_t value, int digits) {
#if defined(__SSE2__)
  // x86 is little-endian: the byte swap puts the most significant byte
  // first.
  if (digits == 16) {
    const __m128i text = util_hex_octets(_mm_cvtsi64_si128((long long)__builtin_bswap64(value)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), text);
    return out + 16;
  }
  if (digits == 8) {
    const __m128i text = util_hex_octets(_mm_cvtsi32_si128((int)__builtin_bswap32((uint32_t)value)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), text);
    return out + 8;
  }
#else
  if (digits == 16) {
    const uint64_t high = util_hex8_word((uint32_t)(value >> 32));
    const uint64_t low = util_hex8_word((uint32_t)value);
    std::memcpy(out, &high, 8);
    std::memcpy(out + 8, &low, 8);
    return out + 16;
  }
  if (digits == 8) {
    const uint64_t low = util_hex8_word((uint32_t)value);
    std::memcpy(out, &low, 8);
    return out + 8;
  }
#endif
  int k = digits;
  for (; k >= 2; k -= 2, value >>= 8) std::memcpy(out + k - 2, &util_hex_pairs.pairs[2 * (value & 0xff)], 2);
  if (k == 1) out[0] = "0123456789abcdef"[value & 15];
  return out + digits;
}

#endif
