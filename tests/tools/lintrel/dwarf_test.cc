// The DWARF display's building blocks: option choices, LEB128 decoding,
// values read by their forms, register names, expressions and the
// string-section dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/params.h"
#include "tests/support/stderr_capture.h"
#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "vek/dwarf2.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ---------------------------------------------------------------------------
// Option choices.

struct choice_case {
  const char *name;
  bool letters;
  const char *text;
  // Not a count of accepted options: info and line together give 1, while decodedline with
  // rawline, or l with L, give 3. Options that just change link following leave it 0.
  int result;
  int show_info, show_line, show_aranges, show_ranges, show_frames, follow_links;
  const char *warning;  // "" for none
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a dump of the struct's bytes, so it has to stay in the same namespace as the
// type.
void PrintTo(const choice_case &c, std::ostream *os) { *os << c.name; }

// The option parsers write into the global g_dwarf, so each case starts from a known state and
// puts the old one back. The member initializer copies g_dwarf while the fixture is constructed,
// which is before SetUp overwrites it.
struct DwarfChoiceTest : testing::TestWithParam<choice_case> {
  dwarf_run_state saved = g_dwarf;
  // follow_links starts at 1 so that no-follow-links and N show up as a change to 0. The show_
  // flags are not named here and start from their defaults, so a flag set by an earlier case
  // cannot leak into this one.
  void SetUp() override { g_dwarf = dwarf_run_state{.follow_links = 1, .die_depth_limit = -1}; }
  void TearDown() override { g_dwarf = saved; }
};

// Runs one of the two parsers on the text and compares the return value, the flags and the
// warning. The captured text is fetched before the checks, which also ends the capture; GoogleTest
// allows one stderr capture at a time.
TEST_P(DwarfChoiceTest, SetsFlagsAndWarns) {
  const choice_case &c = GetParam();
  CaptureStderr();
  int r = c.letters ? dwarf_choose_by_letters(c.text) : dwarf_choose_by_keywords(c.text);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(g_dwarf.show_info, c.show_info);
  EXPECT_EQ(g_dwarf.show_line, c.show_line);
  EXPECT_EQ(g_dwarf.show_aranges, c.show_aranges);
  EXPECT_EQ(g_dwarf.show_ranges, c.show_ranges);
  EXPECT_EQ(g_dwarf.show_frames, c.show_frames);
  EXPECT_EQ(g_dwarf.follow_links, c.follow_links);
  // A case with no warning demands completely empty stderr, so an unexpected message fails it. A
  // case with a warning needs just a matching part.
  if (*c.warning)
    EXPECT_THAT(err, HasSubstr(c.warning));
  else
    EXPECT_EQ(err, "");
}

// The keyword and letter parsers differ when both line styles are asked for: after
// decodedline,rawline show_line is 1 although the result is 3, while lL leaves 3 in both. A bad
// keyword is quoted together with the rest of the text ('bogus,line'), yet the line after it still
// takes effect. A longer word such as linex does not match line, and ranges differs from Ranges by
// case alone.
INSTANTIATE_TEST_SUITE_P(
    Choices, DwarfChoiceTest,
    testing::Values(
        choice_case{"bogus_in_middle", false, "info,bogus,line", 1, 1, 1, 0, 0, 0, 1,
                    "Warning: Unrecognized debug option 'bogus,line'\n"},
        choice_case{"decoded_then_raw", false, "decodedline,rawline", 3, 0, 1, 0, 0, 0, 1, ""},
        choice_case{"letters_l_and_L", true, "lL", 3, 0, 3, 0, 0, 0, 1, ""},
        choice_case{"no_follow_links_alone", false, "no-follow-links", 0, 0, 0, 0, 0, 0, 0, ""},
        choice_case{"letter_N", true, "N", 0, 0, 0, 0, 0, 0, 0, ""},
        choice_case{"ranges_is_aranges", false, "ranges", 1, 0, 0, 1, 0, 0, 1, ""},
        choice_case{"Ranges_is_lists", false, "Ranges", 1, 0, 0, 0, 1, 0, 1, ""},
        choice_case{"prefix_is_no_match", false, "linex", 0, 0, 0, 0, 0, 0, 1,
                    "Unrecognized debug option 'linex'\n"},
        choice_case{"interpreted_frames_show_frames", true, "F", 1, 0, 0, 0, 0, 1, 1, ""},
        choice_case{"unknown_letter", true, "iZ", 1, 1, 0, 0, 0, 0, 1, "Unrecognized debug letter option 'Z'\n"}),
    vek_test::name_column());

// follow_links starts at 0 here, unlike in the fixture above, so the 1 checked below must come
// from the call. The checks are non-fatal EXPECTs, so the restore at the end is reached even when
// one fails.
TEST(DwarfChoiceAll, EverythingButInterpretedFrames) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf = dwarf_run_state{.follow_links = 0, .die_depth_limit = -1};
  dwarf_choose_all_displays();
  EXPECT_EQ(g_dwarf.show_info, 1);
  EXPECT_EQ(g_dwarf.show_line, 1);
  EXPECT_EQ(g_dwarf.show_str_offsets, 1);
  EXPECT_EQ(g_dwarf.follow_links, 1);
  EXPECT_EQ(g_dwarf.show_frames_interp, 0);
  g_dwarf = saved;
}

// ---------------------------------------------------------------------------
// LEB128.

struct leb_case {
  const char *name;
  std::vector<unsigned char> bytes;
  bool is_signed;
  uint64_t value;
  // Bytes consumed, also when decoding fails: the two continuation bytes of runs_out count as 2.
  uint32_t length;
  // 0 for a complete value, 1 when the data ends before a final byte, 2 when the value does not
  // fit in 64 bits.
  int status;
};

void PrintTo(const leb_case &c, std::ostream *os) { *os << c.name; }

struct LebTest : testing::TestWithParam<leb_case> {};

TEST_P(LebTest, DecodesWithStatus) {
  const leb_case &c = GetParam();
  // The 99s are values that no case expects, so a decoder that returned without writing length or
  // status, for example on empty input, would be noticed.
  uint32_t length = 99;
  int status = 99;
  uint64_t v = leb128_decode(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.is_signed, &length, &status);
  EXPECT_EQ(v, c.value);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(status, c.status);
}

// Nine 0x80 bytes supply 9 * 7 = 63 zero bits and keep the number going, so bit 0 of the last byte
// lands on bit 63. A last byte of 0x01 therefore gives 1 << 63, while 0x02 would need bit 64: its
// value is lost and the status is 2.
std::vector<unsigned char> ten_bytes(unsigned char last) {
  std::vector<unsigned char> b(9, 0x80);
  b.push_back(last);
  return b;
}

// Eleven 0xff bytes carry 77 one bits, more than the result holds, so the last byte can only
// confirm or contradict the sign. 0x7f continues the ones and is a valid -1; 0x00 claims a
// positive number and gives status 2, with the value still all ones and all 12 bytes consumed.
std::vector<unsigned char> signed_long(unsigned char last) {
  std::vector<unsigned char> b(11, 0xff);
  b.push_back(last);
  return b;
}

// two_bytes in fact has three bytes: 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 =
// 624485. In minus_one, bit 6 of the single byte 0x7f is the sign and is extended through bit 63.
INSTANTIATE_TEST_SUITE_P(
    Cases, LebTest,
    testing::Values(leb_case{"runs_out", {0x80, 0x80}, false, 0, 2, 1},
                    leb_case{"empty", {}, false, 0, 0, 1},
                    leb_case{"bit63", ten_bytes(0x01), false, (uint64_t)1 << 63, 10, 0},
                    leb_case{"too_large", ten_bytes(0x02), false, 0, 10, 2},
                    leb_case{"minus_one", {0x7f}, true, ~(uint64_t)0, 1, 0},
                    leb_case{"long_sign_extension", signed_long(0x7f), true, ~(uint64_t)0, 12, 0},
                    leb_case{"long_bad_extension", signed_long(0x00), true, ~(uint64_t)0, 12, 2},
                    leb_case{"two_bytes", {0xe5, 0x8e, 0x26}, false, 624485, 3, 0}),
    vek_test::name_column());

// ---------------------------------------------------------------------------
// Values read by their forms: what the attribute values, the top-DIE scan
// and the type walk share. Reads stop at the end: a number is cut, a string
// or block ends there, and a position already past it does not move.

struct form_case {
  const char *name;
  uint64_t form;
  std::vector<unsigned char> bytes;
  uint32_t version = 5;
  uint32_t address_size = 8;
  uint32_t offset_size = 4;
  int64_t implicit_const = 0;
  bool big_endian = false;
  // May lie beyond end, as in the past_end cases; the vector then holds more bytes than the reader
  // is told about, so the pointers stay inside real storage.
  size_t start = 0;            // index of the position
  size_t end = (size_t)-1;     // index of the end; -1: after the bytes
  dw_form_kind kind = DW_FORM_KIND_FIXED;
  uint64_t number = 0;
  uint64_t low = 0;
  uint64_t high = 0;
  ptrdiff_t bytes_at = -1;     // index of the block's or string's first byte; -1: none
  // Bytes that can really be read. For block1_cut_by_end the data declares 5 but two bytes follow,
  // so length is 2 and declared_length stays 5.
  uint64_t length = 0;
  uint64_t declared_length = 0;
  // True when the block's contents would begin at or past the end, whether the declared length is
  // 0 or not.
  bool block_at_end = false;
  size_t after = 0;            // index of the position after the value
  const char *message = "";    // a part of the one message; "" for none
};

void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

// The byte order is a global function pointer that each case sets, so the fixture restores it for
// tests that run later.
struct FormValueTest : testing::TestWithParam<form_case> {
  byte_reader_fn saved = current_byte_reader;
  void TearDown() override { current_byte_reader = saved; }
};

TEST_P(FormValueTest, ReadsByShape) {
  const form_case &c = GetParam();
  current_byte_reader = c.big_endian ? byte_read_be : byte_read_le;
  const unsigned char *data = c.bytes.data();
  const unsigned char *end = data + (c.end == (size_t)-1 ? c.bytes.size() : c.end);
  const unsigned char *p = data + c.start;
  vek_test::stderr_capture err;
  const form_value v = read_form_value(&p, end, c.form, c.implicit_const, c.version, c.address_size, c.offset_size);
  EXPECT_EQ(v.kind, c.kind);
  EXPECT_EQ(v.number, c.number);
  EXPECT_EQ(v.low, c.low);
  EXPECT_EQ(v.high, c.high);
  // Compares addresses, not contents: the result must point into the input itself, and so is valid
  // only as long as that input lives.
  EXPECT_EQ(v.bytes, c.bytes_at < 0 ? nullptr : data + c.bytes_at);
  EXPECT_EQ(v.length, c.length);
  EXPECT_EQ(v.declared_length, c.declared_length);
  EXPECT_EQ(v.block_at_end, c.block_at_end);
  // The reader moves p through the pointer it was given. This check proves both that a value was
  // fully consumed and that unsupported, unknown and indirect forms left p where it was.
  EXPECT_EQ(p - data, (ptrdiff_t)c.after);
  if (*c.message)
    EXPECT_THAT(err.text(), HasSubstr(c.message));
  else
    EXPECT_EQ(err.text(), "");
}

// Each byte equals its index, so the expected halves show directly which bytes went where and in
// what order.
const std::vector<unsigned char> k_sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// DW_FORM_ref_addr takes 8 bytes in version 2, the address size, and 4 in version 3, the offset
// size. For data16 the first eight bytes are the low half in little endian and the high half in
// big endian. sdata_cut_by_end gathers 14 one bits, 0x3fff, and is not sign-extended because no
// final byte was seen. In block2_length_cut the length field itself is cut to one byte, giving 3.
// A string's NUL counts in after but not in length.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormValueTest,
    testing::Values(
        form_case{.name = "data1", .form = DW_FORM_data1, .bytes = {0x85, 0x11}, .number = 0x85, .after = 1},
        form_case{.name = "data4_cut_by_end", .form = DW_FORM_data4, .bytes = {1, 2}, .number = 0x201, .after = 2},
        form_case{.name = "addr_of_4_bytes", .form = DW_FORM_addr, .bytes = {1, 2, 3, 4, 5}, .address_size = 4,
                  .number = 0x04030201, .after = 4},
        form_case{.name = "ref_addr_dwarf2_address_sized", .form = DW_FORM_ref_addr,
                  .bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9}, .version = 2, .number = 0x0807060504030201, .after = 8},
        form_case{.name = "ref_addr_dwarf3_offset_sized", .form = DW_FORM_ref_addr,
                  .bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9}, .version = 3, .number = 0x04030201, .after = 4},
        form_case{.name = "ref_addr_dwarf1_reads_nothing", .form = DW_FORM_ref_addr, .bytes = {1, 2, 3, 4},
                  .version = 1, .kind = DW_FORM_KIND_UNSUPPORTED, .after = 0,
                  .message = "Internal error: DW_FORM_ref_addr is not supported in DWARF version 1.\n"},
        form_case{.name = "strp_64_bit", .form = DW_FORM_strp, .bytes = {1, 0, 0, 0, 0, 0, 0, 2}, .offset_size = 8,
                  .number = 0x0200000000000001, .after = 8},
        form_case{.name = "gnu_strp_alt", .form = DW_FORM_GNU_strp_alt, .bytes = {9, 0, 0, 0}, .number = 9, .after = 4},
        form_case{.name = "data16_halves", .form = DW_FORM_data16, .bytes = k_sixteen, .low = 0x0706050403020100,
                  .high = 0x0f0e0d0c0b0a0908, .after = 16},
        form_case{.name = "data16_big_endian", .form = DW_FORM_data16, .bytes = k_sixteen, .big_endian = true,
                  .low = 0x08090a0b0c0d0e0f, .high = 0x0001020304050607, .after = 16},
        form_case{.name = "data16_second_half_cut", .form = DW_FORM_data16, .bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                  .low = 0x0807060504030201, .high = 0x0a09, .after = 10},
        form_case{.name = "data16_one_half", .form = DW_FORM_data16, .bytes = {1, 2, 3, 4, 5, 6, 7, 8},
                  .low = 0x0807060504030201, .after = 8},
        form_case{.name = "udata", .form = DW_FORM_udata, .bytes = {0xe5, 0x8e, 0x26}, .kind = DW_FORM_KIND_ULEB,
                  .number = 624485, .after = 3},
        form_case{.name = "gnu_str_index", .form = DW_FORM_GNU_str_index, .bytes = {5}, .kind = DW_FORM_KIND_ULEB,
                  .number = 5, .after = 1},
        form_case{.name = "sdata", .form = DW_FORM_sdata, .bytes = {0x7f}, .kind = DW_FORM_KIND_SLEB,
                  .number = ~(uint64_t)0, .after = 1},
        form_case{.name = "sdata_cut_by_end", .form = DW_FORM_sdata, .bytes = {0xff, 0xff}, .kind = DW_FORM_KIND_SLEB,
                  .number = 0x3fff, .after = 2, .message = "end of data encountered whilst reading LEB"},
        form_case{.name = "flag_present", .form = DW_FORM_flag_present, .bytes = {}, .kind = DW_FORM_KIND_NONE,
                  .number = 1, .after = 0},
        form_case{.name = "implicit_const", .form = DW_FORM_implicit_const, .bytes = {7}, .implicit_const = -9,
                  .kind = DW_FORM_KIND_NONE, .number = (uint64_t)-9, .after = 0},
        form_case{.name = "string", .form = DW_FORM_string, .bytes = {'a', 'b', 0, 'c'}, .kind = DW_FORM_KIND_STRING,
                  .bytes_at = 0, .length = 2, .after = 3},
        form_case{.name = "string_without_nul", .form = DW_FORM_string, .bytes = {'a', 'b', 'c'},
                  .kind = DW_FORM_KIND_STRING, .bytes_at = 0, .length = 3, .after = 3},
        form_case{.name = "block1", .form = DW_FORM_block1, .bytes = {2, 0xaa, 0xbb, 0xcc}, .kind = DW_FORM_KIND_BLOCK,
                  .bytes_at = 1, .length = 2, .declared_length = 2, .after = 3},
        form_case{.name = "block1_cut_by_end", .form = DW_FORM_block1, .bytes = {5, 0xaa, 0xbb},
                  .kind = DW_FORM_KIND_BLOCK, .bytes_at = 1, .length = 2, .declared_length = 5, .after = 3},
        form_case{.name = "empty_block_at_end", .form = DW_FORM_block, .bytes = {0}, .kind = DW_FORM_KIND_BLOCK,
                  .bytes_at = 1, .block_at_end = true, .after = 1},
        form_case{.name = "block2_length_cut", .form = DW_FORM_block2, .bytes = {3}, .kind = DW_FORM_KIND_BLOCK,
                  .bytes_at = 1, .declared_length = 3, .block_at_end = true, .after = 1},
        form_case{.name = "exprloc", .form = DW_FORM_exprloc, .bytes = {2, 0x91, 0x7c}, .kind = DW_FORM_KIND_BLOCK,
                  .bytes_at = 1, .length = 2, .declared_length = 2, .after = 3},
        form_case{.name = "indirect_reads_nothing", .form = DW_FORM_indirect, .bytes = {DW_FORM_data1, 1},
                  .kind = DW_FORM_KIND_INDIRECT, .after = 0},
        form_case{.name = "unknown_reads_nothing", .form = 0x2e, .bytes = {1}, .kind = DW_FORM_KIND_UNKNOWN,
                  .after = 0},
        form_case{.name = "form_0_unknown", .form = 0, .bytes = {1}, .kind = DW_FORM_KIND_UNKNOWN, .after = 0},
        form_case{.name = "string_past_end_stays", .form = DW_FORM_string, .bytes = {'a', 'b', 'c', 0}, .start = 2,
                  .end = 1, .kind = DW_FORM_KIND_STRING, .bytes_at = 2, .after = 2},
        form_case{.name = "block_past_end_stays", .form = DW_FORM_block1, .bytes = {1, 1, 1, 1}, .start = 2,
                  .end = 1, .kind = DW_FORM_KIND_BLOCK, .bytes_at = 2, .block_at_end = true, .after = 2},
        form_case{.name = "data4_past_end_stays", .form = DW_FORM_data4, .bytes = {1, 1, 1, 1, 1, 1}, .start = 2,
                  .end = 1, .after = 2}),
    vek_test::name_column());

// ---------------------------------------------------------------------------
// Register names.

struct register_case {
  const char *name;
  // The e_machine value of an ELF header, for instance 62 for x86-64 and 243 for RISC-V.
  uint32_t machine;
  uint32_t number;
  const char *text;  // dwarf_register_name
};

void PrintTo(const register_case &c, std::ostream *os) { *os << c.name; }

struct RegisterNameTest : testing::TestWithParam<register_case> {};

// The chosen machine stays in g_dwarf after the test, so any test that prints register names has
// to choose its machine first, as ExpressionTest does.
TEST_P(RegisterNameTest, NamesByElfMachine) {
  const register_case &c = GetParam();
  dwarf_choose_register_names_by_elf_machine(c.machine);
  EXPECT_STREQ(dwarf_register_name(c.number), c.text);
}

// A register without a name prints as the bare rN. RISC-V control registers start at 4096: 4096 +
// 0x300 = 4864 is mstatus, and 4096 + 0x7ff = 6143 has no name of its own and shows its index,
// csr2047. Number 200 lies in the gap below 4096 and gets nothing. On x86-64, 129 is the last
// named entry and 130 is just past the table.
INSTANTIATE_TEST_SUITE_P(
    Machines, RegisterNameTest,
    testing::Values(register_case{"x86_64_rsp", 62, 7, "r7 (rsp)"}, register_case{"x86_64_unnamed", 62, 83, "r83"},
                    register_case{"x86_64_bnd3", 62, 129, "r129 (bnd3)"},
                    register_case{"x86_64_past_table", 62, 130, "r130"}, register_case{"i386_esp", 3, 4, "r4 (esp)"},
                    register_case{"i386_k7", 3, 100, "r100 (k7)"}, register_case{"iamcu_no_st0", 6, 11, "r11"},
                    register_case{"s390_general", 22, 5, "r5"}, register_case{"s390_v31", 22, 83, "r83 (v31)"},
                    register_case{"aarch64_sp", 183, 31, "r31 (sp)"}, register_case{"aarch64_z31", 183, 127, "r127 (z31)"},
                    register_case{"loongarch_r21", 258, 21, "r21 ($r21)"},
                    register_case{"loongarch_fs7", 258, 63, "r63 ($fs7)"},
                    register_case{"riscv_mstatus", 243, 4096 + 0x300, "r4864 (mstatus)"},
                    register_case{"riscv_unnamed_csr", 243, 4096 + 0x7ff, "r6143 (csr2047)"},
                    register_case{"riscv_mtopi", 243, 4096 + 0xfb0, "r8112 (mtopi)"},
                    register_case{"riscv_none", 243, 200, "r200"}, register_case{"riscv_v31", 243, 127, "r127 (v31)"},
                    register_case{"unknown_machine", 2, 7, "r7"}),
    vek_test::name_column());

// The count is one more than the highest number with a possible name: 8192 for RISC-V is 4096 plus
// 4096 control registers, so looking up 8192 itself gives null. For AArch64, z31 at 127 makes 128.
TEST(RegisterNames, RiscvCountBoundsFrameColumnsAndAarch64IsMarked) {
  dwarf_choose_register_names_by_elf_machine(243);
  EXPECT_EQ(g_dwarf.register_name_count, 8192u);
  EXPECT_EQ(riscv_register_name(8192), nullptr);
  dwarf_choose_register_names_by_elf_machine(183);
  EXPECT_EQ(g_dwarf.aarch64_names_chosen, 1);
  EXPECT_EQ(g_dwarf.register_name_count, 128u);
  // An unknown machine leaves no lookup but keeps the count.
  dwarf_choose_register_names_by_elf_machine(2);
  EXPECT_EQ(g_dwarf.aarch64_names_chosen, 0);
  EXPECT_EQ(g_dwarf.register_name_lookup, nullptr);
  EXPECT_EQ(g_dwarf.register_name_count, 128u);
  // The second argument picks the table: 8 gives the 130 entries that x86-64 has above, 4 gives
  // the i386 names, where r4 is esp.
  dwarf_choose_register_names(8, 8);
  EXPECT_EQ(g_dwarf.register_name_count, 130u);
  dwarf_choose_register_names(8, 4);
  EXPECT_STREQ(dwarf_register_name(4), "r4 (esp)");
}

// ---------------------------------------------------------------------------
// Expressions.

struct expression_case {
  const char *name;
  std::vector<unsigned char> bytes;
  // -1 stands for an expression in frame information, where DW_OP_call_ref is reported instead of
  // decoded.
  int version;
  const char *text;
  // The expected return value: 1 when a DW_OP_fbreg was decoded, also inside a DW_OP_entry_value,
  // else 0.
  int frame_base;
};

void PrintTo(const expression_case &c, std::ostream *os) { *os << c.name; }

struct ExpressionTest : testing::TestWithParam<expression_case> {};

// Machine 62 has to be chosen first because the expected text holds x86-64 names such as rax and
// rsp. The 0x10 is the unit's offset, which call2_unit_relative shows: its operand 0x20 prints as
// 0x20 + 0x10 = 0x30.
TEST_P(ExpressionTest, PrintsOperations) {
  const expression_case &c = GetParam();
  dwarf_choose_register_names_by_elf_machine(62);
  CaptureStdout();
  int r = print_location_expression(c.bytes.data(), 8, 4, c.version, c.bytes.size(), 0x10, nullptr);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out, c.text);
  EXPECT_EQ(r, c.frame_base);
}

// Builds from the inside out, since each level's length must be known before its prefix is
// written. A level adds two bytes while the length fits in seven bits, so 63 levels make 2 + 63 *
// 2 = 128 bytes. The 64th must then write 128 as the two bytes 0x80 0x01, which is why the length
// is a real ULEB128 loop and not a single byte.
std::vector<unsigned char> nested_entry_values(int depth) {
  // Each level: DW_OP_entry_value, a length of the rest; innermost fbreg.
  std::vector<unsigned char> inner = {0x91, 0x7c};
  for (int i = 0; i < depth; ++i) {
    std::vector<unsigned char> outer = {0xa3};
    size_t n = inner.size();
    do {
      unsigned char b = n & 0x7f;
      n >>= 7;
      outer.push_back(n ? (unsigned char)(b | 0x80) : b);
    } while (n);
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = outer;
  }
  return inner;
}

// The parentheses are printed for all levels even past the limit; what disappears is the innermost
// operation. With shown 64 and depth 65 the text is 65 openings followed directly by 65 closings.
std::string nested_text(int shown, int depth) {
  std::string t;
  for (int i = 0; i < depth; ++i) t += "DW_OP_entry_value: (";
  if (depth <= shown) t += "DW_OP_fbreg: -4";
  for (int i = 0; i < depth; ++i) t += ")";
  return t;
}

// The case table keeps c_str() pointers into these two strings, so they need static storage and
// must not be changed.
const std::string k_deep_text = nested_text(64, 65);
const std::string k_ok_text = nested_text(64, 64);

// Decoding stops at an operation it cannot handle: the 0x96 after 0xa2, and after the call_ref,
// leaves no text. Missing operands read as 0, and an entry value declaring 9 bytes is cut to the 2
// that are there. The operand 0x7c is a signed LEB128, 124 - 128 = -4. Past 64 levels the fbreg is
// not reached, so the return value falls to 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpressionTest,
    testing::Values(expression_case{"fbreg", {0x91, 0x7c}, 4, "DW_OP_fbreg: -4", 1},
                    expression_case{"reg_then_stack_value", {0x50, 0x9f}, 4, "DW_OP_reg0 (rax); DW_OP_stack_value", 0},
                    expression_case{"breg7", {0x77, 0x08}, 4, "DW_OP_breg7 (rsp): 8", 0},
                    expression_case{"regx_unnamed", {0x90, 0xc8, 0x01}, 4, "DW_OP_regx: 200 (r200)", 0},
                    expression_case{"const1u_cut", {0x08}, 4, "DW_OP_const1u: 0", 0},
                    expression_case{"unknown_op", {0xa2, 0x96}, 4, "(Unknown location op 0xa2)", 0},
                    expression_case{"user_op", {0xe7}, 4, "(User defined location op 0xe7)", 0},
                    expression_case{"call_ref_in_frame", {0x9a, 1, 2, 3, 4, 0x96}, -1, "(DW_OP_call_ref in frame info)", 0},
                    expression_case{"call2_unit_relative", {0x98, 0x20, 0x00}, 4, "DW_OP_call2: <0x30>", 0},
                    expression_case{"entry_value_cut", {0xa3, 0x09, 0x91, 0x7c}, 4, "DW_OP_entry_value: (DW_OP_fbreg: -4)", 1},
                    expression_case{"implicit_value", {0x9e, 0x02, 0xaa, 0xbb}, 4,
                                    "DW_OP_implicit_value 2 byte block: aa bb ", 0},
                    expression_case{"nesting_64_levels", nested_entry_values(64), 4, k_ok_text.c_str(), 1},
                    expression_case{"nesting_past_limit", nested_entry_values(65), 4, k_deep_text.c_str(), 0}),
    vek_test::name_column());

// ---------------------------------------------------------------------------
// The string-section dump and hex bytes.

TEST(StringSectionDump, TwentyBytesMakeTwoLines) {
  // Twenty characters plus the literal's NUL, which byte_count leaves out. A hex escape swallows
  // any hex digits after it, so a letter from a to f directly after \x01 would change the bytes.
  unsigned char bytes[21] = "abcdefghijklmnop\x7f\x80\x01z";
  loaded_debug_section s{};
  s.name_in_use = ".debug_str";
  s.loaded_bytes = bytes;
  s.byte_count = 20;
  s.section_vma = 0x100;
  CaptureStdout();
  EXPECT_EQ(display_string_contents(&s, nullptr), 1);
  // Sixteen bytes fill a line, so the second address is 0x100 + 0x10. The short hex part is padded
  // to keep the text column aligned. In that column 0x80 and 0x01 become dots while 0x7f is
  // printed as it is.
  EXPECT_EQ(GetCapturedStdout(),
            "Contents of the .debug_str section:\n\n"
            "  0x00000100 61626364 65666768 696a6b6c 6d6e6f70 abcdefghijklmnop\n"
            "  0x00000110 7f80017a                            \x7f..z\n\n");
  // An empty section returns 0 and prints a different message, without the heading.
  s.byte_count = 0;
  CaptureStdout();
  EXPECT_EQ(display_string_contents(&s, nullptr), 0);
  EXPECT_EQ(GetCapturedStdout(), "\nThe .debug_str section is empty.\n");
}

// Expects wide_output to be clear on entry, as the line-breaking checks run before the test sets
// it. The first argument stays 30 throughout; the byte count and wide_output decide the layout.
TEST(HexBytes, BreaksLinesUnlessWide) {
  std::vector<unsigned char> b(30, 0xab);
  dwarf_run_state saved = g_dwarf;
  CaptureStdout();
  print_hex_bytes(30, b.data(), 15);
  // The replace covers all 45 spaces, so the expected text is simply " ab" fifteen times: a space
  // before each byte and no newline at either end.
  EXPECT_EQ(GetCapturedStdout(), std::string(15 * 3, ' ').replace(0, 45, [] {
    std::string t;
    for (int i = 0; i < 15; ++i) t += " ab";
    return t;
  }()));
  CaptureStdout();
  print_hex_bytes(30, b.data(), 30);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 4), "\n ab");
  // The search starts at 1 to skip the newline that opens the output. A full line holds 26 bytes
  // of three columns each, so the next newline is at 1 + 78 = 79.
  EXPECT_EQ(out.find('\n', 1), 1 + 26 * 3);
  g_dwarf.wide_output = 1;
  CaptureStdout();
  print_hex_bytes(30, b.data(), 30);
  EXPECT_EQ(GetCapturedStdout().find('\n'), std::string::npos);
  g_dwarf = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names from the file: control characters shown as ^X wherever they sit in
// the word-at-a-time scan; bytes from 0x80 up as they are; the limit cuts.

struct file_string_case {
  const char *name;
  std::string bytes;
  // The most bytes to read; (size_t)-1 means that the NUL alone ends the string.
  size_t limit;
  std::string text;
};

void PrintTo(const file_string_case &c, std::ostream *os) { *os << c.name; }

struct FileStringTest : testing::TestWithParam<file_string_case> {};

TEST_P(FileStringTest, ShowsControlCharacters) {
  const file_string_case &c = GetParam();
  // The text after the NUL would appear in the output if the scan ran past the terminator. The NUL
  // is added as a one-character string because appending the literal "\0" would add nothing.
  std::string bytes = c.bytes + std::string(1, '\0') + "tail";
  CaptureStdout();
  print_file_string(bytes.c_str(), c.limit);
  EXPECT_EQ(GetCapturedStdout(), c.text);
}

// The character after ^ is the byte plus 0x40: 0x01 gives A, 0x1f gives _, and 0x7f gives the byte
// 0xbf. Control characters sit at index 8 or 9, past the first eight bytes, so they are met after
// a whole word was scanned. Space and tilde are the two ends of the range printed unchanged. The
// name function must yield unique names of letters, digits and underscores, as GoogleTest
// requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileStringTest,
    testing::Values(file_string_case{"short", "abc", (size_t)-1, "abc"},
                    file_string_case{"words", "_ZN17debugheavy_unit_0E", (size_t)-1, "_ZN17debugheavy_unit_0E"},
                    file_string_case{"control_in_second_word", "abcdefghi\x01jk", (size_t)-1, "abcdefghi^Ajk"},
                    file_string_case{"control_in_tail", "abcdefgh\x1f", (size_t)-1, "abcdefgh^_"},
                    file_string_case{"delete", "abcdefgh\x7fz", (size_t)-1, "abcdefgh^\xbfz"},
                    file_string_case{"high_bytes", "caf\xc3\xa9 na\xc3\xafve", (size_t)-1, "caf\xc3\xa9 na\xc3\xafve"},
                    file_string_case{"space_and_tilde", " ~ ~ ~ ~ ~", (size_t)-1, " ~ ~ ~ ~ ~"},
                    file_string_case{"limit_before_nul", "abcdefghijkl", 10, "abcdefghij"},
                    file_string_case{"limit_past_nul", "abc", 10, "abc"}),
    [](const testing::TestParamInfo<file_string_case> &i) { return std::string(i.param.name); });
