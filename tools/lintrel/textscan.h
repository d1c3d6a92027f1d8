// The fast scan every display makes over a name or string from a file
// before printing it: most texts hold nothing that needs changing and are
// written as they are, so the scan looks at eight bytes at a time and only a
// text it flags goes through the byte-by-byte rewriting.
#ifndef TOOLS_LINTREL_TEXTSCAN_H
#define TOOLS_LINTREL_TEXTSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

#endif
