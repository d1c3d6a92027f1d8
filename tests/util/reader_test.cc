// The bounded reader: widths in both byte orders, LEB128 at the end of the
// data, strings without a terminator, sub-readers and the sticky failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/reader.h"

namespace {

TEST(Reader, FixedWidthsInBothOrders) {
  const unsigned char d[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xff};
  vek_reader le = vek_reader_make(d, sizeof d, false);
  EXPECT_EQ(vek_reader_u16(&le), 0x0201u);
  EXPECT_EQ(vek_reader_u32(&le), 0x06050403u);
  vek_reader be = vek_reader_make(d, sizeof d, true);
  EXPECT_EQ(vek_reader_u64(&be), 0x0102030405060708u);
  EXPECT_EQ(vek_reader_sfixed(&be, 1), -1);
  EXPECT_FALSE(be.failed);
  vek_reader r = vek_reader_make(d, 3, false);
  EXPECT_EQ(vek_reader_fixed(&r, 3), 0x030201u);
  EXPECT_EQ(vek_reader_fixed_order(&r, 0, true), 0u);
}

TEST(Reader, FailureIsStickyAndStopsTheCursor) {
  const unsigned char d[] = {0x10, 0x20, 0x30};
  vek_reader r = vek_reader_make(d, sizeof d, false);
  EXPECT_EQ(vek_reader_u32(&r), 0u);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.off, 3u);
  EXPECT_EQ(vek_reader_u8(&r), 0u);
  EXPECT_TRUE(vek_reader_at_end(&r));
  vek_reader none = vek_reader_make(nullptr, 100, false);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(vek_reader_u8(&none), 0u);
  EXPECT_TRUE(none.failed);
}

TEST(Reader, Leb128) {
  const unsigned char d[] = {0xe5, 0x8e, 0x26, 0x7f, 0x80, 0x7f, 0x80};
  vek_reader r = vek_reader_make(d, sizeof d, false);
  EXPECT_EQ(vek_reader_uleb(&r), 624485u);
  EXPECT_EQ(vek_reader_sleb(&r), -1);
  EXPECT_EQ(vek_reader_sleb(&r), -128);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(vek_reader_uleb(&r), 0u);  // 0x80 runs into the end
  EXPECT_TRUE(r.failed);
  // Bits past 64 are dropped, the number is still read whole.
  const unsigned char big[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x05};
  vek_reader b = vek_reader_make(big, sizeof big, false);
  EXPECT_EQ(vek_reader_uleb(&b), ~uint64_t{0});
  EXPECT_EQ(vek_reader_u8(&b), 5u);
}

// A number cut by the end keeps the bits before the end, the sign taken from
// the last byte read, and fails the reader with its cursor at the end.
TEST(Reader, Leb128CutAtTheEnd) {
  struct {
    std::vector<unsigned char> data;
    bool is_signed;
    uint64_t want;
    bool fails;
  } cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, false},
      {{0xe5, 0x8e}, false, 0x765, true},
      {{0xc0, 0xbb}, true, 0x1dc0, true},
      {{0xff, 0xc0}, true, (~uint64_t{0} << 14) | 0x207f, true},
      {{}, true, 0, true},
  };
  for (const auto &c : cases) {
    vek_reader r = vek_reader_make(c.data.data(), c.data.size(), false);
    EXPECT_EQ(vek_reader_leb_partial(&r, c.is_signed), c.want);
    EXPECT_EQ(r.failed, c.fails);
    EXPECT_EQ(r.off, c.data.size());
  }
}

// The checked reader says why a number is bad: cut by the end, or too
// large for 64 bits (a signed one may lose only copies of its sign).
TEST(Reader, Leb128Checked) {
  struct {
    std::vector<unsigned char> data;
    bool is_signed;
    uint64_t want;
    int status;
  } cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, 0},
      {{0xe5, 0x8e}, false, 0x765, VEK_LEB_TRUNCATED},
      {{0x7f}, true, ~uint64_t{0}, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~uint64_t{0}, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x03}, false, ~uint64_t{0}, VEK_LEB_TOO_LARGE},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, ~uint64_t{0}, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, false, 0, VEK_LEB_TOO_LARGE},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x82, 0x80},
       false,
       0,
       VEK_LEB_TOO_LARGE | VEK_LEB_TRUNCATED},
      // Nine bytes fill bits 0 to 62: nothing is lost, and a signed number
      // is extended from the ninth byte's sign bit.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, ~uint64_t{0} >> 1, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, true, uint64_t{3} << 62, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, 0, VEK_LEB_TRUNCATED},
      // Bytes past bit 70 add nothing; they only must repeat the sign.
      {std::vector<unsigned char>(20, 0x80), false, 0, VEK_LEB_TRUNCATED},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, ~uint64_t{0}, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7e}, true, ~uint64_t{0},
       VEK_LEB_TOO_LARGE},
      {{0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 5, 0},
  };
  for (const auto &c : cases) {
    vek_reader r = vek_reader_make(c.data.data(), c.data.size(), false);
    int status = -1;
    EXPECT_EQ(vek_reader_leb_checked(&r, c.is_signed, &status), c.want);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.failed, (c.status & VEK_LEB_TRUNCATED) != 0);
    EXPECT_EQ(r.off, c.data.size());
  }
  // The inline path takes complete numbers of one or two bytes only.
  const unsigned char two[] = {0x81, 0x01, 0x81, 0x81};
  vek_reader s = vek_reader_make(two, sizeof two, false);
  uint64_t v = 0;
  EXPECT_TRUE(vek_reader_uleb_short(&s, &v));
  EXPECT_EQ(v, 0x81u);
  EXPECT_FALSE(vek_reader_uleb_short(&s, &v));
  EXPECT_EQ(s.off, 2u);
}

TEST(Reader, Strings) {
  const unsigned char d[] = {'a', 'b', 0, 0, 'c'};
  vek_reader r = vek_reader_make(d, sizeof d, false);
  EXPECT_STREQ(vek_reader_string(&r), "ab");
  EXPECT_EQ(vek_reader_string(&r), nullptr);  // empty
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(vek_reader_cstring(&r), nullptr);  // no NUL before the end
  EXPECT_TRUE(r.failed);
  vek_reader e = vek_reader_make(d + 2, 1, false);
  EXPECT_STREQ(vek_reader_cstring(&e), "");
  EXPECT_STREQ(vek_table_string(d, sizeof d, 1), "b");
  EXPECT_EQ(vek_table_string(d, sizeof d, 4), nullptr);
  EXPECT_EQ(vek_table_string(d, sizeof d, 5), nullptr);
}

TEST(Reader, SubReadersAndRanges) {
  const unsigned char d[] = {1, 2, 3, 4, 5, 6, 7, 8};
  vek_reader r = vek_reader_make(d, sizeof d, false);
  vek_reader s = vek_reader_sub(&r, 2, 100);
  EXPECT_EQ(s.off, 2u);
  EXPECT_EQ(s.size, 8u);
  EXPECT_EQ(vek_reader_u8(&s), 3u);
  vek_reader_skip(&r, 1);
  vek_reader t = vek_reader_take(&r, 3);
  EXPECT_EQ(t.size, 3u);
  EXPECT_EQ(vek_reader_u8(&t), 2u);
  EXPECT_EQ(r.off, 4u);
  vek_reader u = vek_reader_take(&r, 5);
  EXPECT_TRUE(u.failed);
  EXPECT_TRUE(r.failed);
  vek_reader a = vek_reader_make(d, sizeof d, false);
  vek_reader_skip(&a, 1);
  EXPECT_TRUE(vek_reader_align(&a, 4));
  EXPECT_EQ(a.off, 4u);
  EXPECT_FALSE(vek_reader_align(&a, 16));
  EXPECT_EQ(vek_reader_bytes(&a, 1), nullptr);

  EXPECT_TRUE(vek_fits(8, 0, 8));
  EXPECT_FALSE(vek_fits(9, 0, 8));
  EXPECT_FALSE(vek_fits(4, ~uint64_t{0}, 8));
  EXPECT_TRUE(vek_fits_array(0, 2, 4, 8));
  EXPECT_FALSE(vek_fits_array(0, uint64_t{1} << 62, 8, 8));
  EXPECT_FALSE(vek_fits_array(9, 0, 4, 8));
}

}  // namespace
