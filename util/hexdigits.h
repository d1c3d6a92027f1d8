// Fixed-width lowercase hexadecimal for the displays that print an address
// or a value on every row: eight digits are made at once in one 64-bit
// word (each nibble spread into its own octet and turned into its digit in
// all eight octets together) instead of one table look-up per digit.
#ifndef UTIL_HEXDIGITS_H
#define UTIL_HEXDIGITS_H

#include <cstdint>
#include <cstring>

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

// Writes the DIGITS low hex digits of VALUE, zero-filled, to OUT (no NUL);
// returns the end. Any width from 1 to 16 is accepted; 8 and 16 take the
// word path whole.
inline char *util_put_hex(char *out, uint64_t value, int digits) {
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
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  return out + digits;
}

#endif
