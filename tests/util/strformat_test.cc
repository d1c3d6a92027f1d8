// printf-style formatting into a std::string: texts on both sides of the
// stack buffer come out whole, with their exact length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/params.h"
#include "util/strformat.h"

namespace {

struct length_case {
  const char *name;
  size_t length;
};

void PrintTo(const length_case &c, std::ostream *os) { *os << c.name; }

class StringFormatLength : public ::testing::TestWithParam<length_case> {};

TEST_P(StringFormatLength, WholeTextAtExactLength) {
  const size_t n = GetParam().length;
  std::string body(n, 'x');
  // A running alphabet instead of one repeated letter, so lost or shifted characters show in the
  // comparison.
  for (size_t i = 0; i < n; ++i) body[i] = (char)('a' + i % 26);
  std::string text = util_string_format("[%s]%d", body.c_str(), 7);
  EXPECT_EQ(text, "[" + body + "]7");
  // The brackets and the 7 add three characters: a body of 252 gives 255, or 256 bytes with the
  // NUL, and 253 gives one more.
  EXPECT_EQ(text.size(), n + 3);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StringFormatLength,
                         ::testing::Values(length_case{"Empty", 0}, length_case{"Short", 10},
                                           length_case{"LongestInStackBuffer", 252},
                                           length_case{"OnePastStackBuffer", 253}, length_case{"Long", 5000}),
                         vek_test::name_column());

TEST(StringFormat, KeepsEmbeddedNul) {
  std::string text = util_string_format("a%cb", 0);
  // The explicit length is needed, as the literal would otherwise end at its NUL.
  EXPECT_EQ(text, std::string("a\0b", 3));
  // The empty string is padded to 300 spaces and the NUL character makes 301, so the length cannot
  // come from searching for a terminator.
  std::string long_text = util_string_format("%300s%c", "", 0);
  EXPECT_EQ(long_text.size(), 301u);
  EXPECT_EQ(long_text.back(), '\0');
}

TEST(StringFormat, SignedAndUnsignedConversions) {
  EXPECT_EQ(util_string_format("%ld;%ld;", INT64_MIN, INT64_MAX), "-9223372036854775808;9223372036854775807;");
  EXPECT_EQ(util_string_format("%%anon%u", 42u), "%anon42");
}

}  // namespace
