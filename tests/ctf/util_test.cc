// Lists, ELF symbols as the CTF library sees them, growing strings and the
// hexadecimal SHA-1 digest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

struct node {
  // The links must stay the first member: elements are passed and returned as untyped pointers,
  // and the cast back to node relies on both having the same address.
  ctf_list links;
  int value;
};

// Collects the values by walking forward from the head, so a broken next link shows up as a short
// or wrong sequence.
std::vector<int> values(const ctf_list *head) {
  std::vector<int> out;
  for (void *p = ctf_list_first(head); p; p = ctf_list_next(p)) out.push_back(static_cast<node *>(p)->value);
  return out;
}

TEST(CtfList, TakeAllAppendsInOrder) {
  node n[5] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}, {{}, 5}};
  ctf_list dest{}, src{};
  // Moving an empty list into an empty one must leave both empty.
  ctf_list_take_all(&dest, &src);
  EXPECT_TRUE(ctf_list_is_empty(&dest));
  ctf_list_push_back(&dest, &n[1]);
  ctf_list_push_front(&dest, &n[0]);
  for (int i = 2; i < 5; ++i) ctf_list_push_back(&src, &n[i]);
  ctf_list_take_all(&dest, &src);
  EXPECT_EQ(values(&dest), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ctf_list_is_empty(&src));
  // The head's prev link is the tail. The move has to update it, or the next push at the back
  // would attach to an old element.
  EXPECT_EQ(dest.prev, &n[4].links);
  // The three removals cover the middle, the head and the tail, each of which changes different
  // links.
  ctf_list_unlink(&dest, &n[2]);
  ctf_list_unlink(&dest, &n[0]);
  ctf_list_unlink(&dest, &n[4]);
  EXPECT_EQ(values(&dest), (std::vector<int>{2, 4}));
  ctf_list_take_all(&src, &dest);
  EXPECT_EQ(values(&src), (std::vector<int>{2, 4}));
}

struct value_case {
  const char *name;
  uint64_t value;
  // The value expected in the 32-bit field of the symbol description.
  uint32_t seen;
};

void PrintTo(const value_case &c, std::ostream *os) { *os << c.name; }

class CtfSymbolValue : public testing::TestWithParam<value_case> {};

// A 64-bit value is narrowed to 32 bits, but a nonzero one must not look like zero. For
// 0x100000000 the low half is 0, so 1 is reported; for 0x100000005 the low half, 5, is enough.
TEST_P(CtfSymbolValue, OnlyWhetherThereIsOneMatters) {
  ctf_test::opened o(ctf_test::fixture("int"), ctf_test::bytes(24, 0), 24, {0, 'n', 0});
  ASSERT_NE(o.dict, nullptr) << o.err;
  unsigned char sym[24] = {};
  // Offset 1 in the string table "\0n\0" is the name "n".
  ctf_put_u32(sym, 1);
  // The low four bits are the type, 2, and the high ones the binding, 1. The description carries
  // the type.
  sym[4] = 0x12;  // global function
  ctf_put_u16(sym + 6, 3);
  uint64_t v = GetParam().value;
  // Copied bytewise because the byte array need not be aligned for a 64-bit store.
  std::memcpy(sym + 8, &v, 8);
  ctf_symbol_desc s;
  ASSERT_EQ(ctf_symbol_from_elf64(o.dict, &s, sym, 7), &s);
  EXPECT_EQ(s.st_value, GetParam().seen);
  EXPECT_STREQ(s.st_name, "n");
  EXPECT_EQ(s.st_type, 2u);
  EXPECT_EQ(s.st_shndx, 3u);
  EXPECT_EQ(s.st_symidx, 7u);
  EXPECT_EQ(s.st_nameidx_set, 0);
}

INSTANTIATE_TEST_SUITE_P(Ctf, CtfSymbolValue,
                         testing::Values(value_case{"high_only", 0x100000000, 1}, value_case{"high_and_low", 0x100000005, 5},
                                         value_case{"zero", 0, 0}, value_case{"low", 0x1234, 0x1234}),
                         [](const testing::TestParamInfo<value_case> &i) { return std::string(i.param.name); });

TEST(CtfSymbols, Elf32AndTheOtherByteOrder) {
  ctf_test::opened o(ctf_test::fixture("int"), ctf_test::bytes(16, 0), 16, {0, 'n', 0});
  ASSERT_NE(o.dict, nullptr) << o.err;
  unsigned char sym[16] = {};
  ctf_put_u32(sym, 3);  // the table's length: no name
  ctf_put_u32(sym + 4, 0x100);
  sym[12] = 0x11;
  ctf_put_u16(sym + 14, 2);
  ctf_symbol_desc s;
  ctf_symbol_from_elf32(o.dict, &s, sym, 1);
  // Offset 3 is the first one outside the table. The name becomes an empty string, not null, so
  // callers can compare it without a check.
  EXPECT_STREQ(s.st_name, "");
  EXPECT_EQ(s.st_value, 0x100u);
  EXPECT_EQ(s.st_type, 1u);
  EXPECT_EQ(s.st_shndx, 2u);

  ctf_put_u32(sym, __builtin_bswap32(1));
  ctf_put_u32(sym + 4, __builtin_bswap32(0x100));
  ctf_put_u16(sym + 14, __builtin_bswap16(2));
  // The flag is set to the opposite of the host's order: on a little-endian host it becomes 0, so
  // the reader swaps the fields stored swapped above.
  o.dict->ctf_symsect_is_little = CTF_HOST_BIG;
  ctf_symbol_from_elf32(o.dict, &s, sym, 1);
  EXPECT_STREQ(s.st_name, "n");
  EXPECT_EQ(s.st_value, 0x100u);
  EXPECT_EQ(s.st_type, 1u);  // the info byte is taken as it is
  EXPECT_EQ(s.st_shndx, 2u);
}

TEST(CtfUtil, StringConcatenation) {
  char *s = ctf_str_concat(nullptr, "");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  // Adding null returns the same pointer with nothing changed.
  EXPECT_EQ(ctf_str_concat(s, nullptr), s);
  // The result replaces s, since growing the string may move it.
  s = ctf_str_concat(s, "ab");
  s = ctf_str_concat_or_keep(s, "cd");
  EXPECT_STREQ(s, "abcd");
  std::free(s);
}

TEST(CtfUtil, Sha1Hex) {
  sha160_context ctx;
  sha160_init(&ctx);
  sha160_update("abc", 3, &ctx);
  // Twenty digest bytes make 40 hexadecimal digits, plus the NUL.
  char hex[41];
  EXPECT_EQ(ctf_sha1_finish_hex(&ctx, hex), hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  sha160_init(&ctx);
  EXPECT_EQ(ctf_sha1_finish_hex(&ctx, nullptr), nullptr);
}

TEST(CtfUtil, OpenErrorOutParameter) {
  int err = 0;
  // The helper returns null, so an opener can store the code and fail in a single return
  // statement. A null out parameter is accepted and the code is dropped.
  EXPECT_EQ(ctf_set_open_error(&err, ECTF_FMT), nullptr);
  EXPECT_EQ(err, ECTF_FMT);
  EXPECT_EQ(ctf_set_open_error(nullptr, ECTF_FMT), nullptr);
}

}  // namespace
