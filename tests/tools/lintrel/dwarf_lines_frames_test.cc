// The line-number and call-frame displays and the exception-frame header
// over hand-made section contents: VLIW advances, view numbers, damaged
// headers, CIE lookup, register columns, remembered states and encodings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/params.h"
#include "tools/lintrel/byte-order.h"
#include "tools/lintrel/dwarf-ehhdr.h"
#include "tools/lintrel/dwarf-frame.h"
#include "tools/lintrel/dwarf-line.h"
#include "tools/lintrel/dwarf.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Little-endian section bytes.
struct bytes {
  // The writers append to this vector and return the object itself, so a test can chain them in
  // the order the bytes lie in the section.
  std::vector<unsigned char> b;
  // Keeps only the low eight bits, so a sign-extended value can be passed: 0xfffffffb is stored as
  // 0xfb.
  bytes &u8(unsigned v) {
    b.push_back((unsigned char)v);
    return *this;
  }
  bytes &un(uint64_t v, int n) {
    // Lowest byte first: un(0x1234, 2) appends 34 12. n may be at most 8, since a larger one would
    // shift a 64-bit value by its full width.
    for (int i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i)));
    return *this;
  }
  bytes &u16(uint64_t v) { return un(v, 2); }
  bytes &u32(uint64_t v) { return un(v, 4); }
  bytes &u64(uint64_t v) { return un(v, 8); }
  bytes &uleb(uint64_t v) {
    // The test comes after the push, so that zero still yields one byte. 200 gives c8 01: the low
    // seven bits 0x48 with the continuation bit, then the remaining 1.
    do {
      unsigned char c = v & 0x7f;
      v >>= 7;
      b.push_back((unsigned char)(c | (v ? 0x80 : 0)));
    } while (v);
    return *this;
  }
  bytes &sleb(int64_t v) {
    for (;;) {
      unsigned char c = v & 0x7f;
      v >>= 7;
      // The encoding may stop only when the rest is pure sign and bit 6 of the last byte agrees
      // with that sign. For -8 the byte is 0x78, the rest is -1 and bit 6 is set, so one byte is
      // enough; 64 would need a second byte, because its bit 6 would otherwise read as a minus
      // sign.
      bool done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
      b.push_back((unsigned char)(c | (done ? 0 : 0x80)));
      if (done) return *this;
    }
  }
  bytes &str(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    // The terminator is appended for an empty string too, so str("") writes the single zero byte
    // that an empty augmentation needs.
    b.push_back(0);
    return *this;
  }
  bytes &raw(const bytes &o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  bytes &fill(size_t n, unsigned char v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  size_t size() const { return b.size(); }
};

// What one display call wrote to each stream and what it returned. run_display fills it by
// position, so the fields must keep this order.
struct shown {
  std::string out, err;
  int result;
};

// Runs a display over the bytes as a section of the given name, with
// x86-64 register names and 8-byte addresses, as the dumper sets them up.
shown run_display(dwarf_display_fn fn, const char *name, const bytes &data, uint64_t vma = 0) {
  // Value initialisation zeroes whatever members are not set below.
  loaded_debug_section s{};
  s.plain_name = s.name_in_use = name;
  s.zipped_name = s.xcoff_label = "";
  s.byte_count = data.size();
  s.section_vma = vma;
  // One byte more than the section, so that an empty section still has a real buffer. byte_count
  // leaves the extra byte out, so it is not part of the data a display is told about.
  s.loaded_bytes = static_cast<unsigned char *>(std::malloc(data.size() + 1));
  if (data.size()) std::memcpy(s.loaded_bytes, data.b.data(), data.size());
  s.loaded_bytes[data.size()] = 0;
  current_byte_reader = byte_read_le;
  current_byte_reader = byte_read_le;
  // This and the register names change the global g_dwarf, and run_display does not put them back.
  // Callers that care save g_dwarf beforehand and restore it afterwards.
  g_dwarf.frame_address_size = 8;
  dwarf_choose_register_names_by_elf_machine(62);
  CaptureStdout();
  CaptureStderr();
  // Only the display itself runs between starting and ending the capture, so the captured text
  // holds nothing from the setup.
  int r = fn(&s, nullptr);
  std::fflush(stdout);
  shown result{GetCapturedStdout(), GetCapturedStderr(), r};
  std::free(s.loaded_bytes);
  return result;
}

// ---------------------------------------------------------------------------
// Line-number programs.

struct line_unit {
  // The defaults make a version 4 unit with one operation per instruction and one file. With line
  // base -5 and line range 14, a special opcode moves the line by -5 to 8.
  unsigned version = 4;
  unsigned min_insn = 1;
  unsigned max_ops = 1;
  int line_base = -5;
  unsigned line_range = 14;
  // One more than the last standard opcode: 13 means that opcodes 1 to 12 are standard and 13 is
  // the first special one.
  unsigned opcode_base = 13;
  std::vector<std::string> dirs;
  std::vector<std::string> files{"a.c"};
  // Zero means that line_program writes the real length; another value goes into the length field
  // as it is, while the unit's bytes stay the same.
  uint64_t length_override = 0;
};

// A DWARF 2-4 unit around a program.
bytes line_program(const line_unit &u, const bytes &program) {
  // Built on its own first, because its size is the header length field that stands in front of
  // it. For the default unit it has 27 bytes: 6 fixed fields, 12 operand counts, 1 for the empty
  // directory list, 7 for the entry of a.c and 1 to end the file list.
  bytes header;
  header.u8(u.min_insn);
  // The maximum operations field exists from version 4 on; writing it in an older unit would shift
  // each later field by one byte.
  if (u.version >= 4) header.u8(u.max_ops);
  header.u8(1).u8((unsigned)(int8_t)u.line_base).u8(u.line_range).u8(u.opcode_base);
  static const unsigned k_args[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  // The table holds the operand counts of the 12 standard opcodes. Opcodes past them are declared
  // with 2 operands, so a base of 15 gives opcodes 13 and 14 two each, while a base of 10 writes
  // just nine counts.
  for (unsigned i = 1; i < u.opcode_base; ++i) header.u8(i <= 12 ? k_args[i - 1] : 2);
  for (const std::string &d : u.dirs) header.str(d);
  // An empty name ends the directory list, and the one after the files ends theirs. With no
  // directories this byte is the whole list.
  header.u8(0);
  // After the name come directory index, time and size, all zero here.
  for (const std::string &f : u.files) header.str(f).uleb(0).uleb(0).uleb(0);
  header.u8(0);
  bytes body;
  body.u16(u.version).u32(header.size()).raw(header).raw(program);
  bytes unit;
  // The length does not count its own four bytes: the default unit with just an end of sequence
  // has 2 + 4 + 27 + 3 = 36.
  unit.u32(u.length_override ? u.length_override : body.size()).raw(body);
  return unit;
}

// Zero introduces an extended opcode. The length 9 covers the opcode byte 2 and the 8-byte
// address, which makes 11 bytes in all.
bytes set_address(uint64_t a) { return bytes().u8(0).uleb(9).u8(2).u64(a); }
bytes end_sequence() { return bytes().u8(0).uleb(1).u8(1); }

// One unit and program with the texts its display must and must not print. The strings in out are
// looked up independently of each other, so their order in the output is not checked unless they
// are joined in one string.
struct line_case {
  const char *name;
  line_unit unit;
  bytes program;
  // 1 selects the raw listing, 2 the decoded table and 3 both.
  int show_line;
  bool wide;
  std::vector<std::string> out;      // substrings of standard output
  std::vector<std::string> not_out;  // texts that must not appear
  // Left empty, this demands that standard error stays empty, not merely that nothing is checked.
  std::vector<std::string> err;      // substrings of standard error
  int result;
};

// Found by googletest through the argument's namespace when it describes a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const line_case &c, std::ostream *os) { *os << c.name; }

struct LineDisplayTest : testing::TestWithParam<line_case> {
  // Copied when the fixture is constructed, before the test body changes the display options, and
  // written back in TearDown, so one case's settings do not reach the next.
  dwarf_run_state saved = g_dwarf;
  void TearDown() override { g_dwarf = saved; }
};

TEST_P(LineDisplayTest, ShowsUnit) {
  const line_case &c = GetParam();
  g_dwarf.show_line = c.show_line;
  g_dwarf.wide_output = c.wide;
  shown s = run_display(display_line_contents, ".debug_line", line_program(c.unit, c.program));
  for (const std::string &t : c.out) EXPECT_THAT(s.out, HasSubstr(t));
  for (const std::string &t : c.not_out) EXPECT_THAT(s.out, Not(HasSubstr(t)));
  for (const std::string &t : c.err) EXPECT_THAT(s.err, HasSubstr(t));
  if (c.err.empty()) EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.result, c.result);
}

line_unit vliw() {
  line_unit u;
  u.max_ops = 4;
  return u;
}

// op_index 3, then a special opcode of operation advance 2 and line
// advance 1: op_index 1, address + 1; then DW_LNS_const_add_pc (17
// operations) and a copy.
bytes vliw_program() {
  // Advancing by 3 from op_index 0 stays within the first group of four and leaves the address
  // alone. The special byte is 47: less the base 13 it is 34, 34 / 14 = 2 operations, and 34 % 14
  // = 6 added to -5 gives line + 1. From op_index 3, two more operations make 5, which is address
  // + 1 and op_index 1. The constant advance is that of opcode 255: (255 - 13) / 14 = 17.
  return bytes()
      .raw(set_address(0x1000))
      .u8(2).uleb(3)            // DW_LNS_advance_pc 3
      .u8(13 + 2 * 14 + 6)      // special: 2 operations, line + 1
      .u8(8)                    // DW_LNS_const_add_pc
      .u8(1)                    // DW_LNS_copy
      .raw(end_sequence());
}

// Two copies at one address, an address advance, a fixed advance and a copy.
bytes view_program() {
  // The fixed advance takes a plain 16-bit operand, not a LEB128 one. The program starts at 0x25
  // and the address takes 11 bytes, so the copies sit at 0x30, 0x31, 0x35 and 0x38, the offsets
  // that the raw listing must show.
  return bytes()
      .raw(set_address(0x2000))
      .u8(1)
      .u8(1)
      .u8(9).u16(4)  // DW_LNS_fixed_advance_pc 4: the view goes on
      .u8(1)
      .u8(2).uleb(2)  // DW_LNS_advance_pc 2: a new address
      .u8(1)
      .raw(end_sequence());
}

// Longer than the name column of the narrow table, which keeps the last 35 characters: the
// expected row drops "abcde" and starts at "f/". The wide table must show the name in full.
line_unit long_name() {
  line_unit u;
  u.files = {"abcdef/0123456789012345678901234567890.c"};  // 40 characters
  return u;
}

line_unit with_version(unsigned v) {
  line_unit u;
  u.version = v;
  return u;
}

line_unit with_max_ops(unsigned n) {
  line_unit u;
  u.max_ops = n;
  return u;
}

// Zero cannot be asked for here, since line_program takes it as a request for the real length.
line_unit with_length(uint64_t n) {
  line_unit u;
  u.length_override = n;
  return u;
}

// A range of 0 would divide by zero when a special opcode is split. The display must go on with 1:
// opcode 18 is 5 past the base, so address + 5 and line - 5; opcode 255 is 242 past it, giving
// address 0xf7 and line -9.
line_unit with_range(unsigned n) {
  line_unit u;
  u.line_range = n;
  return u;
}

line_unit with_base(unsigned n) {
  line_unit u;
  u.opcode_base = n;
  return u;
}

// Where the header cannot be used, the result is 0 and no "Offset:" or version line may appear.
// Damage inside a program only warns: after the extended opcode of length 0, the next three bytes
// 0, 1, 1 must still be read as an end of sequence. The row strings contain the column padding, so
// a change of width breaks them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineDisplayTest,
    testing::Values(
        line_case{"vliw_raw", vliw(), vliw_program(), 1, false,
                  {"  Maximum Ops per Instruction: 4\n",
                   "  Advance PC by 3 to 0x1000[3]\n",
                   "  Special opcode 34: advance Address by 2 to 0x1001[1] and Line by 1 to 2\n",
                   // The raw view's constant advance moves the address only.
                   "  Advance PC by constant 17 to 0x1012\n",
                   "  Copy\n"},
                  {},
                  {},
                  1},
        line_case{"vliw_decoded", vliw(), vliw_program(), 2, false,
                  {"a.c                                        2              0x1001[1]               x\n",
                   // 1 + 17 operations: op_index 2, address + 4.
                   "a.c                                        2              0x1005[2]               x\n",
                   "a.c                                        -              0x1005[2]\n\n"},
                  {},
                  {},
                  1},
        line_case{"views_raw", line_unit{}, view_program(), 1, false,
                  {"  Copy\n  [0x00000031]  Copy (view 1)\n",
                   "  Advance PC by fixed size amount 4 to 0x2004\n  [0x00000035]  Copy (view 2)\n",
                   "  Advance PC by 2 to 0x2006\n  [0x00000038]  Copy\n"},
                  {},
                  {},
                  1},
        line_case{"views_decoded", line_unit{}, view_program(), 2, false,
                  {"File name                        Line number    Starting address    View    Stmt\n"
                   "a.c                                        1              0x2000               x\n"
                   "a.c                                        1              0x2000       1       x\n"
                   "a.c                                        1              0x2004       2       x\n"
                   "a.c                                        1              0x2006               x\n"
                   "a.c                                        -              0x2006\n\n"},
                  {},
                  {},
                  1},
        line_case{"extended_length_zero_raw", line_unit{},
                  bytes().u8(0).u8(0).u8(0).uleb(1).u8(1), 1, false,
                  {"  Extended opcode 1: End of Sequence\n"},
                  {},
                  {"Warning: Badly formed extended line op encountered!\n"},
                  1},
        line_case{"extended_length_zero_decoded", line_unit{},
                  bytes().u8(0).u8(0).u8(0).uleb(1).u8(1), 2, false,
                  {"a.c                                        -                   0\n"},
                  {},
                  {"Warning: Badly formed extended line op encountered!\n"},
                  1},
        line_case{"long_name_cut", long_name(), bytes().u8(1).raw(end_sequence()), 2, false,
                  {"CU: abcdef/0123456789012345678901234567890.c:\n",
                   "\nf/0123456789012345678901234567890.c            1                   0               x\n"},
                  {"\nabcdef/"},
                  {},
                  1},
        line_case{"long_name_wide", long_name(), bytes().u8(1).raw(end_sequence()), 2, true,
                  {"File name                            Line number",
                   "\nabcdef/0123456789012345678901234567890.c            1                   0               x\n"},
                  {},
                  {},
                  1},
        line_case{"version_6", with_version(6), bytes(), 3, false,
                  {"Raw dump of debug contents of section .debug_line:\n\n",
                   "Contents of the .debug_line section:\n\n"},
                  {"DWARF Version"},
                  {"Warning: Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n"},
                  0},
        line_case{"max_ops_zero", with_max_ops(0), bytes(), 1, false,
                  {},
                  {"Offset:"},
                  {"Warning: Invalid maximum operations per insn.\n"},
                  0},
        line_case{"length_past_section", with_length(0x1000), bytes(), 3, false,
                  {},
                  {"Offset:"},
                  {"Warning: The length field (0x1000) in the debug_line header is wrong - the section is too small\n"},
                  0},
        line_case{"line_range_zero", with_range(0), bytes().u8(13 + 5).u8(255).raw(end_sequence()), 3, false,
                  {"  Line Range:                  0\n",
                   "  Special opcode 5: advance Address by 5 to 0x5 and Line by -5 to -4\n",
                   "a.c                                       -9                0xf7               x\n"},
                  {},
                  {"Warning: Line range of 0 is invalid, using 1 instead\n"},
                  1},
        // With opcode base 10, opcode 10 is the first special opcode.
        line_case{"opcode_base_10", with_base(10), bytes().u8(10).raw(end_sequence()), 1, false,
                  {"  Opcode 9 has 1 arg\n", "  Special opcode 0: advance Address by 0 to 0 and Line by -5 to -4\n"},
                  {"Opcode 10 has"},
                  {},
                  1},
        line_case{"unknown_standard_opcode", with_base(15), bytes().u8(14).uleb(0x10).uleb(0x20).raw(end_sequence()),
                  3, false,
                  {"  Opcode 14 has 2 args\n", "  Unknown opcode 14 with operands: 0x10, 0x20\n"},
                  {},
                  {},
                  1}),
    vek_test::name_column());

TEST(LineDisplay, HeaderOfVersion4) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf.show_line = 1;
  shown s = run_display(display_line_contents, ".debug_line", line_program(line_unit{}, end_sequence()));
  g_dwarf = saved;
  EXPECT_THAT(s.out, HasSubstr("  Offset:                      0\n"
                               "  Length:                      36\n"
                               "  DWARF Version:               4\n"
                               "  Prologue Length:             27\n"
                               "  Minimum Instruction Length:  1\n"
                               "  Maximum Ops per Instruction: 1\n"
                               "  Initial value of 'is_stmt':  1\n"
                               "  Line Base:                   -5\n"
                               "  Line Range:                  14\n"
                               "  Opcode Base:                 13\n"
                               "\n Opcodes:\n"
                               "  Opcode 1 has 0 args\n"
                               "  Opcode 2 has 1 arg\n"));
  // The file table starts at 0x1d = 29: 10 bytes of length, version and header length, 18 of fixed
  // fields and operand counts, and the byte ending the directory list. The program follows the
  // 27-byte header at 10 + 27 = 37 = 0x25.
  EXPECT_THAT(s.out, HasSubstr("\n The Directory Table is empty.\n"
                               "\n The File Name Table (offset 0x1d):\n"
                               "  Entry\tDir\tTime\tSize\tName\n"
                               "  1\t0\t0\t0\ta.c\n"
                               "\n Line Number Statements:\n"
                               "  [0x00000025]  Extended opcode 1: End of Sequence\n\n"));
}

// Every prefix of a unit: no crash, no read past the cut, and the display
// ends.
TEST(LineDisplay, EveryTruncationEnds) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf.show_line = 3;
  line_unit u = vliw();
  // A directory makes the cuts fall inside a directory name as well as inside the file table and
  // the program.
  u.dirs = {"dir"};
  bytes whole = line_program(u, vliw_program());
  // Starts with the empty section and stops one byte short of the whole. From four bytes on, the
  // length field is complete and still names the full unit, so it points past the cut.
  for (size_t n = 0; n < whole.size(); ++n) {
    bytes cut;
    cut.b.assign(whole.b.begin(), whole.b.begin() + (long)n);
    shown s = run_display(display_line_contents, ".debug_line", cut);
    EXPECT_LE(s.result, 1) << n;
  }
  g_dwarf = saved;
}

// The row format against the printf formats it stands for.
TEST(LineRowFormat, MatchesPrintf) {
  // One row of the decoded table. end_row replaces the line number by a dash, and a view of 0 is
  // printed as blanks.
  struct row_case {
    const char *name;
    int32_t line;
    uint64_t address;
    bool end_row, op_index, stmt;
    uint32_t view;
  };
  // The values sit at the edges: address 0, for which printf's # flag adds no 0x, the highest
  // address, both ends of the 32-bit line range and a view wider than its six columns. The two end
  // rows carry a view or a statement flag where possible, to show that neither is printed there.
  // The lowest line is written as a subtraction because 2147483648 does not fit an int.
  const row_case rows[] = {{"t.c", 1, 0, false, false, true, 0},        {"t.c", -7, 0x401000, false, true, false, 3},
                           {"x", 2147483647, ~(uint64_t)0, false, false, true, 4000000000u},
                           {"y.c", 0, 0x10, true, false, true, 2},      {"", -2147483647 - 1, 1, true, true, false, 0}};
  for (const row_case &r : rows) {
    line_row_fields f{};
    f.name = r.name;
    f.name_length = std::strlen(r.name);
    f.line = r.line;
    f.address = r.address;
    f.end_row = r.end_row;
    f.show_op_index = r.op_index;
    f.op_index = 2;
    f.view = r.view;
    f.is_stmt = r.stmt;
    // Starts empty for each row, so the comparison sees one row only.
    std::string got;
    format_line_row(&f, &got);
    // Far larger than the longest row. n adds up the lengths that snprintf returns and must stay
    // below the buffer size, because it is used both as write position and to work out the space
    // left.
    char want[256];
    int n;
    if (r.end_row)
      n = std::snprintf(want, sizeof want, "%-31s  %11s  %#18lx", r.name, "-", r.address);
    else
      n = std::snprintf(want, sizeof want, "%-31s  %11d  %#18lx", r.name, r.line, r.address);
    if (r.op_index) n += std::snprintf(want + n, sizeof want - n, "[%d]", 2);
    // An end row goes straight from the address, or its op_index, to the newline, with no padding
    // for the missing columns.
    if (!r.end_row) {
      if (r.view)
        n += std::snprintf(want + n, sizeof want - n, "  %6u", r.view);
      else
        n += std::snprintf(want + n, sizeof want - n, "        ");
      if (r.stmt) n += std::snprintf(want + n, sizeof want - n, "       x");
    }
    std::snprintf(want + n, sizeof want - n, "\n");
    EXPECT_EQ(got, want) << r.name;
  }
}

// ---------------------------------------------------------------------------
// Call frames.

// A .debug_frame CIE: version 1, no augmentation, code factor 1, data
// factor -8, return address column 16, then the instructions.
bytes debug_frame_cie(const bytes &instructions, unsigned version = 1, const std::string &aug = "") {
  bytes body;
  // In .debug_frame the identifier 0xffffffff marks a CIE; any other value there is the offset of
  // an FDE's CIE.
  body.u32(0xffffffffu).u8(version).str(aug);
  // Version 4 adds an address size, 8 here, and a segment selector size, 0 here.
  if (version >= 4) body.u8(8).u8(0);
  body.uleb(1).sleb(-8);
  // Version 1 stores the return address column as a plain byte, later versions as LEB128. For 16
  // both give the same byte.
  if (version == 1)
    body.u8(16);
  else
    body.uleb(16);
  body.raw(instructions);
  // The length leaves out its own field and no padding is added. With x86_cie_rules it is 9 + 5 =
  // 14, so the next entry starts at offset 18 = 0x12.
  return bytes().u32(body.size()).raw(body);
}

bytes debug_frame_fde(uint32_t cie, uint64_t pc, uint64_t range, const bytes &instructions) {
  bytes body;
  // The CIE is named by its offset from the start of the section. Start and range take 8 bytes
  // each, matching the address size set in run_display, so the fixed part is 20 bytes.
  body.u32(cie).u64(pc).u64(range).raw(instructions);
  return bytes().u32(body.size()).raw(body);
}

// The CFA is r7 (rsp) + 8, and r16 (rip) is saved at factored offset 1, which the data factor -8
// turns into cfa-8.
bytes x86_cie_rules() { return bytes().u8(0x0c).uleb(7).uleb(8).u8(0x80 | 16).uleb(1); }

// Section bytes with the expected texts. The section name matters because it decides how CIE
// identifiers and pointers are read.
struct frame_case {
  const char *name;
  const char *section;
  bytes data;
  // False lists the instructions one by one; true shows the table of rules per address.
  bool interpreted;
  std::vector<std::string> out;
  std::vector<std::string> not_out;
  std::vector<std::string> err;
};

void PrintTo(const frame_case &c, std::ostream *os) { *os << c.name; }

struct FrameDisplayTest : testing::TestWithParam<frame_case> {
  dwarf_run_state saved = g_dwarf;
  void TearDown() override { g_dwarf = saved; }
};

// Even a damaged entry gives result 1 and is reported through a warning alone. The address size
// must be back at the 8 set by run_display, although a version 4 CIE brings its own.
TEST_P(FrameDisplayTest, ShowsEntries) {
  const frame_case &c = GetParam();
  g_dwarf.show_frames = 1;
  g_dwarf.show_frames_interp = c.interpreted;
  shown s = run_display(display_frame_contents, c.section, c.data);
  for (const std::string &t : c.out) EXPECT_THAT(s.out, HasSubstr(t));
  for (const std::string &t : c.not_out) EXPECT_THAT(s.out, Not(HasSubstr(t)));
  for (const std::string &t : c.err) EXPECT_THAT(s.err, HasSubstr(t));
  if (c.err.empty()) EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(g_dwarf.frame_address_size, 8u);
}

// An FDE at offset 0 whose CIE comes after it.
bytes forward_cie() {
  // The FDE takes 4 + 20 + 3 = 27 = 0x1b bytes, so the CIE pointer must be changed whenever the
  // instructions here change length. 0x41 advances by 1, and 0x86 with operand 2 saves r6 at 2 *
  // -8 = cfa-16.
  bytes fde = debug_frame_fde(0x1b, 0x1000, 0x10, bytes().u8(0x41).u8(0x86).uleb(2));
  return bytes().raw(fde).raw(debug_frame_cie(x86_cie_rules()));
}

bytes odd_instructions() {
  // r200 lies outside the named registers and must get no column. The remembered state already
  // holds rbp at c+16, so the second row still shows it after the restore. The table's first row
  // has columns for rbx, r12 and r13 although their rules come later, so columns must be known
  // before a row is printed. The corrupt expression claims 40 bytes where two are left.
  return bytes()
      .raw(debug_frame_cie(x86_cie_rules()))
      .raw(debug_frame_fde(0, 0x2000, 0x20,
                           bytes()
                               .u8(0x05).uleb(200).uleb(1)      // DW_CFA_offset_extended r200
                               .u8(0x2f).uleb(6).sleb(2)        // negative offset: +16
                               .u8(0x0b)                        // restore without remember
                               .u8(0x0a).u8(0x41).u8(0x0b)      // remember, advance, restore
                               .u8(0x09).uleb(3).uleb(6)        // DW_CFA_register rbx in rbp
                               .u8(0x10).uleb(12).uleb(2).u8(0x77).u8(0x08)  // expression r12
                               .u8(0x16).uleb(13).uleb(40)      // corrupt length
                               .u8(0x2e).uleb(16)));
}

bytes with_opcode(unsigned op) {
  // The advance after the opcode tells whether the walk went on. Nothing gives the operand length
  // of an unknown opcode, so for 0x17 the advance must not be listed.
  return bytes().raw(debug_frame_cie(x86_cie_rules())).raw(debug_frame_fde(0, 0, 4, bytes().u8(op).u8(0x41)));
}

// With an invalid CIE pointer no factors are known and the code factor counts as 0, so an advance
// of 1 is shown as 0. In augmentation_too_long the data claims 9 bytes but only the encoding byte
// is left in the entry. The zero length word of zero_terminator follows an 18-byte CIE, hence
// offset 0x12.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDisplayTest,
    testing::Values(
        frame_case{"cie_raw", ".debug_frame", bytes().raw(debug_frame_cie(x86_cie_rules())), false,
                   {"Contents of the .debug_frame section:\n\n\n"
                    "00000000 000000000000000e ffffffff CIE\n"
                    "  Version:               1\n"
                    "  Augmentation:          \"\"\n"
                    "  Code alignment factor: 1\n"
                    "  Data alignment factor: -8\n"
                    "  Return address column: 16\n"
                    "\n"
                    "  DW_CFA_def_cfa: r7 (rsp) ofs 8\n"
                    "  DW_CFA_offset: r16 (rip) at cfa-8\n\n"},
                   {},
                   {}},
        frame_case{"cie_interpreted", ".debug_frame", bytes().raw(debug_frame_cie(x86_cie_rules())), true,
                   {"00000000 000000000000000e ffffffff CIE \"\" cf=1 df=-8 ra=16\n"
                    "   LOC           CFA      ra    \n"
                    "0000000000000000 rsp+8    c-8   \n"},
                   {},
                   {}},
        frame_case{"forward_cie", ".debug_frame", forward_cie(), false,
                   {"00000000 0000000000000017 0000001b FDE cie=0000001b pc=0000000000001000..0000000000001010\n"
                    "  DW_CFA_advance_loc: 1 to 0000000000001001\n"
                    "  DW_CFA_offset: r6 (rbp) at cfa-16\n"},
                   {},
                   {}},
        frame_case{"forward_cie_interpreted", ".debug_frame", forward_cie(), true,
                   {"   LOC           CFA      rbp   ra    \n"
                    "0000000000001000 rsp+8    u     c-8   \n"
                    "0000000000001001 rsp+8    c-16  c-8   \n"},
                   {},
                   {}},
        frame_case{"cie_invalid", ".debug_frame",
                   bytes().raw(debug_frame_fde(0x5000, 0x10, 0x8, bytes().u8(0x41))), false,
                   {"FDE cie=invalid  pc=0000000000000010..0000000000000018\n"
                    "  DW_CFA_advance_loc: 0 to 0000000000000010\n"},
                   {},
                   {}},
        frame_case{"odd_instructions_raw", ".debug_frame", odd_instructions(), false,
                   {"  DW_CFA_offset_extended: bad register: r200 at cfa-8\n"
                    "  DW_CFA_GNU_negative_offset_extended: r6 (rbp) at cfa+16\n"
                    "  DW_CFA_restore_state\n"
                    "  DW_CFA_remember_state\n"
                    "  DW_CFA_advance_loc: 1 to 0000000000002001\n"
                    "  DW_CFA_restore_state\n"
                    "  DW_CFA_register: r3 (rbx) in r6 (rbp)\n"
                    "  DW_CFA_expression: r12 (r12) (DW_OP_breg7 (rsp): 8)\n"
                    "  DW_CFA_val_expression: <corrupt len 40>\n"},
                   {"Mismatched"},
                   {}},
        frame_case{"odd_instructions_interpreted", ".debug_frame", odd_instructions(), true,
                   {"  DW_CFA_offset_extended: bad register: r200 at cfa-8\n"
                    "Mismatched DW_CFA_restore_state\n",
                    "   LOC           CFA      rbx   rbp   r12   r13   ra    \n"
                    "0000000000002000 rsp+8    u     c+16  u     u     c-8   \n"
                    "  DW_CFA_val_expression: <corrupt len 40>\n"
                    "0000000000002001 rsp+8    r6 (rbp) c+16  exp   u     c-8   \n"},
                   {"DW_CFA_remember_state"},
                   {}},
        frame_case{"unknown_opcode", ".debug_frame", with_opcode(0x17), false,
                   {"FDE cie=00000000"},
                   {"DW_CFA_advance_loc"},
                   {"Warning: Unsupported or unknown Dwarf Call Frame Instruction number: 0x17\n"}},
        frame_case{"user_opcode", ".debug_frame", with_opcode(0x1c), true,
                   {"  DW_CFA_??? (User defined call frame op: 0x1c)\n"},
                   {},
                   {}},
        frame_case{"pointer_size_zero", ".debug_frame",
                   bytes().u32(12).u32(0xffffffffu).u8(4).str("").u8(0).u8(0).uleb(1).sleb(-8).uleb(16).raw(
                       debug_frame_fde(0, 0, 4, bytes())),
                   false,
                   {},
                   {"CIE"},
                   {"Warning: Invalid pointer size (0) in CIE data\n"}},
        frame_case{"augmentation_too_long", ".eh_frame",
                   bytes().u32(13).u32(0).u8(1).str("zR").uleb(1).sleb(-8).u8(16).uleb(9).u8(0x1b),
                   false,
                   {},
                   {"CIE"},
                   {"Warning: Augmentation data too long: 0x9, expected at most 0x1\n"}},
        frame_case{"zero_terminator", ".debug_frame",
                   bytes().raw(debug_frame_cie(x86_cie_rules())).u32(0).fill(7, 0),
                   false,
                   {"\n00000012 ZERO terminator\n\n\n"},
                   {},
                   {}}),
    vek_test::name_column());

// In .eh_frame the CIE pointer counts back from its own field.
TEST(FrameDisplay, EhFramePointerCountsBack) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf.show_frames = 1;
  bytes cie;
  // The body is 13 bytes up to the encoding byte, 5 of rules and 2 of padding, which is 0x14, so
  // the FDE starts at 0x18. In .eh_frame the identifier 0 marks a CIE, and encoding 0x1b makes the
  // FDE's addresses 4-byte values relative to their own position.
  cie.u32(0x14).u32(0).u8(1).str("zR").uleb(1).sleb(-8).u8(16).uleb(1).u8(0x1b).raw(x86_cie_rules()).fill(2, 0);
  bytes fde;
  // The pointer field lies at 0x1c and holds 0x1c, which leads back to offset 0. The start is
  // 0x400020 - 0x18 = 0x400008, and the range 0x30 ends at 0x400038. The zero after the range is
  // the length of the FDE's augmentation data.
  fde.u32(0x14).u32(0x1c).u32((uint32_t)-0x18).u32(0x30).uleb(0).u8(0x41).u8(0x86).uleb(2).fill(4, 0);
  shown s = run_display(display_frame_contents, ".eh_frame", bytes().raw(cie).raw(fde), 0x400000);
  g_dwarf = saved;
  EXPECT_THAT(s.out, HasSubstr("  Augmentation data:     1b\n"));
  // pc-relative: field at 0x20 of a section at 0x400000, minus 0x18.
  EXPECT_THAT(s.out, HasSubstr("00000018 0000000000000014 0000001c FDE cie=00000000 pc=0000000000400008..0000000000400038\n"));
  EXPECT_EQ(s.err, "");
}

// A million DW_CFA_remember_state: the stack stays bounded and the walk ends.
TEST(FrameDisplay, RememberedStatesAreBounded) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf.show_frames = g_dwarf.show_frames_interp = 1;
  bytes data;
  data.raw(debug_frame_cie(x86_cie_rules()));
  // One restore more than the number of kept states, so exactly one finds the stack empty. This
  // holds only while k_max_remembered_states is no more than the million states pushed.
  data.raw(debug_frame_fde(0, 0, 4, bytes().fill(1000000, 0x0a).fill(k_max_remembered_states + 1, 0x0b)));
  shown s = run_display(display_frame_contents, ".debug_frame", data);
  g_dwarf = saved;
  // The pops beyond the kept states find the stack empty.
  EXPECT_THAT(s.out, HasSubstr("Mismatched DW_CFA_restore_state\n"));
  size_t first = s.out.find("Mismatched");
  // A second message would mean that fewer states were kept than the limit allows.
  EXPECT_EQ(s.out.find("Mismatched", first + 1), std::string::npos);
}

TEST(FrameColumns, ReservationLimits) {
  frame_chunk fc;
  // Starts with a single column whose rule is -1, so the first reservation has to grow both
  // arrays.
  fc.column_rules.assign(1, -1);
  fc.column_offsets.assign(1, 0);
  dwarf_choose_register_names_by_elf_machine(62);
  // The argument is a register number, so 16 needs 17 columns. The result is 1 when columns were
  // added, 0 when there were enough already and -1 when the register is refused.
  EXPECT_EQ(frame_reserve_columns(&fc, 16), 1);
  EXPECT_EQ(fc.column_count, 17u);
  EXPECT_EQ(frame_reserve_columns(&fc, 3), 0);
  // Beyond the named registers the request is refused, and the columns already reserved stay.
  EXPECT_EQ(frame_reserve_columns(&fc, 200), -1);
  EXPECT_EQ(fc.column_count, 17u);
  uint32_t named = g_dwarf.register_name_count;
  g_dwarf.register_name_count = 0;  // as when no names were ever chosen
  CaptureStderr();
  EXPECT_EQ(frame_reserve_columns(&fc, 2000), -1);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("Error: Unfeasibly large register number: 2000\n"));
  // Unlike the refusal of r200, this error drops the columns reserved so far.
  EXPECT_EQ(fc.column_count, 0u);
  // The largest register number: adding one to it in 32 bits wraps to 0, which must not pass for a
  // small column count.
  EXPECT_EQ(frame_reserve_columns(&fc, 0xffffffffu), -1);
  // This test has no fixture to restore g_dwarf, so the count has to be put back by hand for later
  // tests.
  g_dwarf.register_name_count = named;
}

// Every prefix of a CIE and FDE pair ends without reading past the cut.
TEST(FrameDisplay, EveryTruncationEnds) {
  dwarf_run_state saved = g_dwarf;
  g_dwarf.show_frames = g_dwarf.show_frames_interp = 1;
  bytes whole = odd_instructions();
  for (size_t n = 0; n < whole.size(); ++n) {
    bytes cut;
    cut.b.assign(whole.b.begin(), whole.b.begin() + (long)n);
    run_display(display_frame_contents, ".debug_frame", cut);
    // The same bytes mean something else here: 0xffffffff is no longer a CIE mark but a distance
    // to count back, and the FDE's pointer 0 now marks a CIE. That sends the walk through damaged
    // pointers as well as short data. Neither call checks the text; the test passes when both
    // return for each cut.
    run_display(display_frame_contents, ".eh_frame", cut);
  }
  g_dwarf = saved;
}

// ---------------------------------------------------------------------------
// The exception-frame header.

struct hdr_case {
  // One header section with the texts expected from it; an empty err demands an empty standard
  // error, and result is 1 only for a table shown to its end.
  const char *name;
  bytes data;
  std::vector<std::string> out;
  std::string err;
  int result;
};

void PrintTo(const hdr_case &c, std::ostream *os) { *os << c.name; }

struct EhHeaderTest : testing::TestWithParam<hdr_case> {};

TEST_P(EhHeaderTest, Shows) {
  const hdr_case &c = GetParam();
  // The address 0x1000 is the base for the data-relative table entries and, with a field's offset
  // added, for pc-relative ones.
  shown s = run_display(display_eh_frame_hdr_contents, ".eh_frame_hdr", c.data, 0x1000);
  for (const std::string &t : c.out) EXPECT_THAT(s.out, HasSubstr(t));
  if (c.err.empty())
    EXPECT_EQ(s.err, "");
  else
    EXPECT_THAT(s.err, HasSubstr(c.err));
  EXPECT_EQ(s.result, c.result);
}

bytes linker_header(uint32_t count, size_t cut = 0) {
  bytes b;
  // Version, then the encodings of frame pointer, count and table. The pointer field lies at
  // offset 4, so its value 0x100 stands for 0x1004 + 0x100 = 0x1104.
  b.u8(1).u8(0x1b).u8(0x03).u8(0x3b).u32(0x100).u32(count);
  // Entries pair a start address with an FDE address, both relative to the section. The first
  // start is -0x10, which checks sign extension: 0x1000 - 0x10 = 0xff0. Its FDE at 0x1120 lies
  // 0x1c into the frame section at 0x1104, the second at 0x1138 lies 0x34 into it.
  for (uint32_t i = 0; i < count; ++i) b.u32((uint32_t)(-0x10 + 0x10 * (int)i)).u32(0x120 + 0x18 * i);
  // Takes bytes off the end while the count stays, so a cut of 2 leaves half of the last entry's
  // FDE address.
  if (cut) b.b.resize(b.size() - cut);
  return b;
}

// A cut table still shows the entries before the damage, and the result is 0. Encoding 0x9b has
// the indirect bit on top of pc-relative, so the frame pointer is printed without a converted
// address. Count encoding 0x13 is pc-relative and is refused, since a count is not an address.
INSTANTIATE_TEST_SUITE_P(
    Cases, EhHeaderTest,
    testing::Values(
        hdr_case{"linker_output", linker_header(2),
                 {"  Version:                 1\n"
                  "  Pointer Encoding Format: 0x1b (sdata4, pcrel)\n"
                  "  Count Encoding Format:   0x3 (udata4, absolute)\n"
                  "  Table Encoding Format:   0x3b (sdata4, datarel)\n"
                  "  Start of frame section:  0x100 (offset: 0x1104)\n"
                  "  Entries in search table: 0x2\n"
                  "  0xfffffffffffffff0 (offset: 0xff0) -> 0x120 fde=[    1c]\n"
                  "  0 (offset: 0x1000) -> 0x138 fde=[    34]\n\n"},
                 "",
                 1},
        hdr_case{"last_entry_cut", linker_header(2, 2), {"fde=[    1c]\n"},
                 "Warning: Failed to read address field for entry 0x1 in the .eh_frame_hdr's search table\n", 0},
        hdr_case{"version_2", bytes().u8(2).u8(0x1b).u8(3).u8(0x3b).u32(0), {},
                 "Warning: Unsupported .eh_frame_hdr version 2\n", 0},
        hdr_case{"too_small", bytes().u8(1).u8(0x1b).u8(3).u8(0x3b).u8(0), {},
                 "Warning: .eh_frame_hdr section is too small\n", 0},
        hdr_case{"omitted_count", bytes().u8(1).u8(0x1b).u8(0xff).u8(0x3b).u32(0x10), {"  Count Encoding Format:   0xff (omit)\n"},
                 "Warning: It is suspicious to have a .eh_frame_hdr section with an empty search table\n", 0},
        hdr_case{"relative_count", bytes().u8(1).u8(0x1b).u8(0x13).u8(0x3b).u32(0x10).u32(1), {},
                 "Warning: The count field format should be absolute, not relative to an address\n", 0},
        hdr_case{"indirect_pcrel_pointer_not_converted",
                 bytes().u8(1).u8(0x9b).u8(0x03).u8(0x3b).u32(0x100).u32(0),
                 {"  Start of frame section:  0x100\n  Entries in search table: 0\n"},
                 "",
                 1},
        hdr_case{"plain_pointer", bytes().u8(1).u8(0x00).u8(0x03).u8(0x3b).u64(0x10),
                 {"  Pointer Encoding Format: 0 (<unknown format>, absolute)\n"},
                 "Warning: unable to read eh_frame_ptr field in .eh_frame_hdr section\n", 0}),
    vek_test::name_column());

TEST(EhHeaderNames, EveryFormatAndApplication) {
  // The low half of the byte selects the format and the high half the application, compared as a
  // whole: 0x80 alone is indirect, but 0x90, indirect with pc-relative, has no name. 0xff is taken
  // as one value rather than split.
  EXPECT_STREQ(pointer_encoding_name(0x9c), "sdata8, <unknown application method>");
  EXPECT_STREQ(pointer_encoding_name(0x81), "uleb128, indirect");
  EXPECT_STREQ(pointer_encoding_name(0x59), "sleb128, aligned");
  EXPECT_STREQ(pointer_encoding_name(0x42), "udata2, funcrel");
  EXPECT_STREQ(pointer_encoding_name(0x2a), "sdata2, textrel");
  EXPECT_STREQ(pointer_encoding_name(0x04), "udata8, absolute");
  EXPECT_STREQ(pointer_encoding_name(0xff), "omit");
  uint32_t size;
  // Read as a signed 2-byte value, fe ff is -2, which in 64 bits equals ~1.
  const unsigned char two[] = {0xfe, 0xff};
  EXPECT_EQ(read_eh_hdr_value(0x0a, two, two + 2, &size), ~(uint64_t)1);
  EXPECT_EQ(size, 2u);
  // A 4-byte format with two bytes left: the value comes from the bytes that are there, and the
  // size 0 is what tells the caller that the read failed.
  EXPECT_EQ(read_eh_hdr_value(0x03, two, two + 2, &size), 0xfffeu);
  EXPECT_EQ(size, 0u);
}

}  // namespace
