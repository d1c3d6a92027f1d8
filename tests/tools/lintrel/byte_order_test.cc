// The byte-order readers and writers of the debug displays and the labelled
// messages through which they report a bad field size.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/common/sharix.h"
#include "tools/lintrel/byte-order.h"
#include "tools/lintrel/dbgmsg.h"

namespace {

TEST(ByteReaders, BothOrders) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Lengths need not be a power of two: three bytes make a 24-bit value.
  EXPECT_EQ(byte_read_le(bytes, 3), 0x030201u);
  EXPECT_EQ(byte_read_be(bytes, 3), 0x010203u);
  EXPECT_EQ(byte_read_le(bytes, 8), 0x0807060504030201u);
  EXPECT_EQ(byte_read_be(bytes, 8), 0x0102030405060708u);
}

TEST(ByteReaders, Signed) {
  // The signed reader goes through this global, so the byte order must be chosen first; it is put
  // back to null for the tests that follow.
  current_byte_reader = byte_read_le;
  const unsigned char ff[] = {0xff, 0xff, 0xff, 0xff, 0xff};
  const unsigned char ff7f[] = {0xff, 0x7f};
  EXPECT_EQ(byte_read_signed(ff, 1), -1);
  // The bytes ff 7f read as 0x7fff in little-endian order, whose top bit is clear, so the value
  // stays positive.
  EXPECT_EQ(byte_read_signed(ff7f, 2), 0x7fff);
  EXPECT_EQ(byte_read_signed(ff, 4), -1);
  // Five bytes are not sign-extended: all ones give 2^40 - 1 and not -1.
  EXPECT_EQ(byte_read_signed(ff, 5), 0xffffffffffLL);
  current_byte_reader = nullptr;
}

TEST(ByteReaders, BadLengthStops) {
  tool_set_program_name("lintrel");
  const unsigned char b[16] = {};
  // Lengths outside 1 to 8 end the program with status 1.
  EXPECT_EXIT(byte_read_le(b, 9), testing::ExitedWithCode(1), "^lintrel: Error: Unhandled data length: 9\n$");
  EXPECT_EXIT(byte_read_be(b, 0), testing::ExitedWithCode(1), "Unhandled data length: 0");
}

TEST(ByteWriters, BothOrders) {
  unsigned char b[8] = {};
  byte_put_le(b, 0x0a0b0c, 3);
  EXPECT_EQ(0, std::memcmp(b, "\x0c\x0b\x0a", 3));
  byte_put_be(b, 0x0a0b0c, 3);
  EXPECT_EQ(0, std::memcmp(b, "\x0a\x0b\x0c", 3));
}

TEST(Messages, Labels) {
  tool_set_program_name("lintrel");
  testing::internal::CaptureStderr();
  // The caller supplies the newline; only the program name and label are added.
  warn("x\n");
  report_error("%d\n", 5);
  report_info("i\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lintrel: Warning: x\nlintrel: Error: 5\nlintrel: Info: i\n");
}

}  // namespace
