// Fixed-width hexadecimal: every width against the C library's "%0*lx"
// (low digits only), over values that put each digit value in each place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/hexdigits.h"

namespace {

std::string expected(uint64_t value, int digits) {
  // The mask keeps only the low digits: two digits give 0xff, so 0xa0b0c0d0 becomes d0. Sixteen
  // digits skip it, because shifting a 64-bit value by 64 is undefined.
  if (digits < 16) value &= (uint64_t{1} << (4 * digits)) - 1;
  char text[32];
  std::snprintf(text, sizeof text, "%0*lx", digits, (unsigned long)value);
  return text;
}

TEST(PutHex, EveryWidthMatchesPrintf) {
  const uint64_t values[] = {0,
                             1,
                             9,
                             10,
                             15,
                             0x0123456789abcdefull,
                             0xfedcba9876543210ull,
                             0xffffffffffffffffull,
                             0x8000000000000000ull,
                             0x00000000a0b0c0d0ull,
                             0x9a9a9a9a9a9a9a9aull};
  for (uint64_t value : values) {
    for (int digits = 1; digits <= 16; ++digits) {
      char out[20];
      // The fill makes a stray write visible: even at sixteen digits, out[16] still lies inside
      // the 20 bytes and must stay '#'.
      std::memset(out, '#', sizeof out);
      char *end = util_put_hex(out, value, digits);
      ASSERT_EQ(end, out + digits);
      EXPECT_EQ(std::string(out, (size_t)digits), expected(value, digits)) << std::hex << value << " " << digits;
      EXPECT_EQ(out[digits], '#') << "wrote past the digits";
    }
  }
}

TEST(PutHex, WordOfEightDigits) {
  // The eight characters lie in the word in memory order, so reading its bytes as text gives the
  // most significant digit first.
  uint64_t word = util_hex8_word(0x9abcdef0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&word), 8), "9abcdef0");
}

}  // namespace
