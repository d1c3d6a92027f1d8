/*
 * Checks the basic helpers: allocation that ends the process on failure, length estimates for
 * formatted text, error texts, and the character class and case tables. Fatal paths run in a child
 * process, so program names and hooks set there do not reach the tests that follow.
 */
#include "util/basic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns a plain argument list into the va_list that mem_format_length takes, so cases read like
// printf calls.
int format_length(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = mem_format_length(fmt, ap);
  va_end(ap);
  return n;
}

// Zero-byte requests must still give a non-null block that can be freed; the zeroed one is also
// read at its first byte.
TEST(Alloc, ZeroSizesGiveOneByte) {
  void *p = mem_alloc_or_die(0);
  ASSERT_NE(p, nullptr);
  std::free(p);
  auto *z = static_cast<unsigned char *>(mem_calloc_or_die(0, 8));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z[0], 0);
  std::free(z);
  p = mem_realloc_or_die(nullptr, 0);
  ASSERT_NE(p, nullptr);
  std::free(p);
}

TEST(Alloc, StrndupCopiesAtMostN) {
  char *a = mem_strndup_or_die("abcdef", 3);
  EXPECT_STREQ(a, "abc");
  // A limit beyond the end copies just the string; it does not read on to 100 bytes.
  char *b = mem_strndup_or_die("abcdef", 100);
  EXPECT_STREQ(b, "abcdef");
  std::free(a);
  std::free(b);
}

// Without a program name the message has no prefix. The second number is SIZE_MAX / 2 with a
// 64-bit size_t.
TEST(Alloc, ExhaustionReportWithAndWithoutName) {
  EXPECT_EXIT(mem_alloc_or_die(SIZE_MAX / 2), testing::ExitedWithCode(1),
              "(^|\n)\nout of memory allocating [0-9]+ bytes\n$");
  EXPECT_EXIT(
      {
        mem_set_program_name("prog");
        mem_realloc_or_die(nullptr, SIZE_MAX / 2);
      },
      testing::ExitedWithCode(1), "\nprog: out of memory allocating 9223372036854775807 bytes\n$");
}

// The request is for 2^48 elements of 4 bytes, 2^50 in all. The hook runs after the message and is
// given the exit status 1.
TEST(Alloc, ExitRunsHook) {
  EXPECT_EXIT(
      {
        util_exit_hook = [](int status) { std::fprintf(stderr, "hook %d", status); };
        mem_calloc_or_die(size_t{1} << 48, 4);
      },
      testing::ExitedWithCode(1), "out of memory.*hook 1");
}

TEST(Format, EstimateOfTheClassicRule) {
  // "%s%s": 4 + 1 + 2 x 30 + the two lengths.
  EXPECT_EQ(format_length("%s%s", "ab", "cde"), 4 + 1 + 60 + 5);
  // The precision argument's absolute value is added too.
  EXPECT_EQ(format_length("%.*s/%s", -7, "ab", "c"), 7 + 1 + 60 + 7 + 3);
  // Adds up to 380: 6 for the format, 1, then 30 + 5 for %5d with its width and 30 + 308 for %f.
  EXPECT_EQ(format_length("%5d|%f", 1, 1.0), 6 + 1 + 30 + 5 + 30 + 308);
}

TEST(Format, LargeValuesAreNeverUnderestimated) {
  // Values the classic estimate misses: the bound still covers them and the
  // formatted block holds the whole text.
  EXPECT_GE(format_length("%Lf", 1e4000L), 4000);
  // A 64-bit INTMAX_MIN prints as 20 characters, so three of them and a terminator need 61 bytes.
  EXPECT_GE(format_length("%jd%jd%jd", INTMAX_MIN, INTMAX_MIN, INTMAX_MIN), 61);
  char *s = mem_format_or_die("%f", 1e300);
  // 1e300 has 301 digits before the point; the point and six decimals add 7.
  EXPECT_EQ(std::strlen(s), 301u + 7u);
  std::free(s);
  s = mem_format_or_die("%2000d", 5);
  EXPECT_EQ(std::strlen(s), 2000u);
  std::free(s);
  s = mem_format_or_die("%s-%d", "x", 42);
  EXPECT_STREQ(s, "x-42");
  std::free(s);
}

TEST(Errno, TextOfKnownError) {
  EXPECT_STREQ(util_errno_text(ENOENT), std::strerror(ENOENT));
}

TEST(CharTables, ClassesAndMaps) {
  struct Case {
    // An int keeps codes such as 0xe9 positive when they index the table.
    int c;
    uint16_t bits;
  } cases[] = {
      {'\t', UTIL_CC_BLANK | UTIL_CC_CONTROL | UTIL_CC_SPACE | UTIL_CC_NUL_OR_INLINE_SPACE},
      {'\n', UTIL_CC_CONTROL | UTIL_CC_SPACE | UTIL_CC_LINE_END},
      {'\r', UTIL_CC_CONTROL | UTIL_CC_SPACE | UTIL_CC_LINE_END},
      {0, UTIL_CC_CONTROL | UTIL_CC_NUL_OR_INLINE_SPACE},
      {' ', UTIL_CC_BLANK | UTIL_CC_PRINT | UTIL_CC_SPACE | UTIL_CC_NUL_OR_INLINE_SPACE},
      {'_', UTIL_CC_PRINT | UTIL_CC_PUNCT | UTIL_CC_IDSTART},
      {'7', UTIL_CC_DIGIT | UTIL_CC_PRINT | UTIL_CC_XDIGIT},
      {'f', UTIL_CC_LOWER | UTIL_CC_PRINT | UTIL_CC_XDIGIT | UTIL_CC_IDSTART},
      {'g', UTIL_CC_LOWER | UTIL_CC_PRINT | UTIL_CC_IDSTART},
      {'~', UTIL_CC_PRINT | UTIL_CC_PUNCT},
      {127, UTIL_CC_CONTROL},
      {0xe9, 0},
      {0xff, 0},
  };
  // Compares the whole mask, so an extra class bit fails as surely as a missing one.
  for (const Case &c : cases) EXPECT_EQ(util_char_class[c.c], c.bits) << "char " << c.c;
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(util_char_class[c] & 0xf000, 0);
    // Only ASCII letters change case: 'a' (97) maps to 'A' (65), while 0xe9 maps to itself.
    int up = (c >= 'a' && c <= 'z') ? c - 32 : c;
    int lo = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    EXPECT_EQ(util_upper_map[c], up);
    EXPECT_EQ(util_lower_map[c], lo);
  }
  // 99 marks a character that is not a hex digit, well clear of the real values 0 to 15.
  EXPECT_EQ(util_hex_value[(unsigned char)'g'], 99);
  EXPECT_EQ(util_hex_value[(unsigned char)'F'], 15);
  EXPECT_EQ(util_hex_value[(unsigned char)'a'], 10);
  EXPECT_EQ(util_hex_value[(unsigned char)'9'], 9);
}

}  // namespace
