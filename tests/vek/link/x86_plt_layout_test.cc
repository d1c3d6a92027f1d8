// The x86 PLT layouts: every offset of a layout names the field its bytes
// hold (the GOT displacements, the relocation index, the jump back to
// PLT0, the TLS-descriptor entry's fields), the .eh_frame templates close
// their FDE at their size and step the CFA at the end of the entry's push,
// the SFrame rows, and the choice of the layout in use for a link.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

// Writes two lowercase digits per byte with nothing between them, so {0xff, 0x25} gives "ff25" and
// a mismatch prints as a readable opcode. Two digits and the terminator fit in b. The caller must
// keep n within the array.
std::string hex(const unsigned char *p, uint32_t n) {
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The two bytes before a field: the opcode and ModRM of the instruction
// that holds it.
std::string opcode_before(const unsigned char *bytes, uint32_t at) { return at >= 2 ? hex(bytes + at - 2, 2) : ""; }

constexpr auto read32 = vek_test::read_le32;

// ---------------------------------------------------------------------------
// Lazy layouts

struct lazy_case {
  // Also the suffix of the generated test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char *name;
  const vek_x86_plt_lazy_layout *layout;
  const vek_x86_plt_direct_layout *second;  // the .plt.sec entry holding got_at, or null
  bool x86_64;
};
// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
// would show the struct as raw bytes.
void PrintTo(const lazy_case &c, std::ostream *os) { *os << c.name; }

class LazyLayout : public testing::TestWithParam<lazy_case> {};

// The templates are read at the offsets that the layout itself records, and the opcode just ahead
// of a field tells whether the offset is right. An offset that is off by one sees other bytes
// there and fails.
TEST_P(LazyLayout, OffsetsNameTheirFields) {
  const lazy_case &c = GetParam();
  const vek_x86_plt_lazy_layout &l = *c.layout;
  ASSERT_EQ(l.entry_size, 16u);
  ASSERT_LE(l.plt0_size, 16u);
  // PLT0: push GOT[1]; jmp *GOT[2] (absolute, or from %ebx in the PIC form).
  for (const unsigned char *plt0 : {l.plt0_bytes, l.pic_plt0_bytes}) {
    // On x86-64 both templates address the GOT from %rip and share their opcodes, so the flag
    // stays false there even for pic_plt0_bytes. On i386 the PIC form goes through %ebx, which
    // changes the ModRM byte: ff35 becomes ffb3 and ff25 becomes ffa3.
    const bool pic = !c.x86_64 && plt0 == l.pic_plt0_bytes;
    SCOPED_TRACE(pic ? "PIC PLT0" : "PLT0");
    // The field is four bytes wide, so its end must lie inside PLT0 before the template is read
    // around that offset.
    ASSERT_LE(l.plt0_got2_at + 4, l.plt0_size);
    EXPECT_EQ(opcode_before(plt0, l.plt0_got1_at), pic ? "ffb3" : "ff35");
    EXPECT_EQ(opcode_before(plt0, l.plt0_got2_at), pic ? "ffa3" : "ff25");
    // A %rip displacement counts from the end of its instruction, and here the displacement comes
    // last: a field at 8 would end the instruction at 12. On i386 the address does not depend on
    // where the instruction is, and the layout records zero.
    EXPECT_EQ(l.plt0_got2_end, c.x86_64 ? l.plt0_got2_at + 4 : 0u);
  }
  // The entry: push $index; jmp PLT0.
  for (const unsigned char *entry : {l.entry_bytes, l.pic_entry_bytes}) {
    // push imm32 and jmp rel32 have a single opcode byte and no ModRM, so the check looks one byte
    // back; opcode_before would mix in a byte of whatever precedes the instruction.
    EXPECT_EQ(entry[l.reloc_index_at - 1], 0x68);
    EXPECT_EQ(read32(entry + l.reloc_index_at), 0u);
    EXPECT_EQ(entry[l.plt0_jump_at - 1], 0xe9);
    EXPECT_EQ(read32(entry + l.plt0_jump_at), 0u);
    EXPECT_LE(l.plt0_jump_at + 4, l.entry_size);
    // The GOT slot points at first at the push (at the entry's start when
    // the jump through the slot lives in .plt.sec).
    if (!c.second) EXPECT_EQ(entry[l.lazy_resume_at], 0x68);
  }
  // The jump to PLT0 is relative on i386 as well, yet its end offset is recorded for x86-64 alone;
  // the i386 layouts hold zero.
  EXPECT_EQ(l.plt0_jump_end, c.x86_64 ? l.plt0_jump_at + 4 : 0u);
  // The jump through the entry's GOT slot, in the entry or in .plt.sec's.
  const unsigned char *got_holder = c.second ? c.second->entry_bytes : l.entry_bytes;
  // got_at is an offset into whichever entry holds the jump. With a .plt.sec layout the lazy entry
  // has no such jump, so the bytes must come from the second layout's templates.
  const unsigned char *pic_got_holder = c.second ? c.second->pic_entry_bytes : l.pic_entry_bytes;
  EXPECT_EQ(opcode_before(got_holder, l.got_at), "ff25");
  EXPECT_EQ(opcode_before(pic_got_holder, l.got_at), c.x86_64 ? "ff25" : "ffa3");
  EXPECT_EQ(read32(got_holder + l.got_at), 0u);
  EXPECT_EQ(l.got_insn_end, c.x86_64 ? l.got_at + 4 : 0u);
  if (c.second) {
    // PltChoice expects the lazy record's got_at in the table for IBT links too, although the jump
    // is then in .plt.sec. The two records therefore have to agree.
    EXPECT_EQ(l.got_at, c.second->got_at);
    EXPECT_EQ(l.got_insn_end, c.second->got_insn_end);
    EXPECT_EQ(l.lazy_resume_at, 0u);
  }
  // The TLS-descriptor entry (x86-64): push GOT+8(%rip); jmp *slot(%rip).
  if (c.x86_64) {
    // endbr64 takes four bytes, and the push and the jump with their 32-bit displacements six
    // each: 4 + 6 + 6 = 16. The jump's field is thus at 12 and ends with the entry.
    ASSERT_EQ(l.tlsdesc_size, 16u);
    EXPECT_EQ(hex(l.tlsdesc_bytes, 4), "f30f1efa");
    EXPECT_EQ(opcode_before(l.tlsdesc_bytes, l.tlsdesc_got1_at), "ff35");
    EXPECT_EQ(opcode_before(l.tlsdesc_bytes, l.tlsdesc_got2_at), "ff25");
    EXPECT_EQ(l.tlsdesc_got1_end, l.tlsdesc_got1_at + 4);
    EXPECT_EQ(l.tlsdesc_got2_end, l.tlsdesc_got2_at + 4);
    EXPECT_EQ(l.tlsdesc_got2_end, l.tlsdesc_size);
  } else {
    EXPECT_EQ(l.tlsdesc_bytes, nullptr);
    // One sum covers five fields: the terms are unsigned, so a nonzero one cannot be cancelled by
    // a negative one.
    EXPECT_EQ(l.tlsdesc_size + l.tlsdesc_got1_at + l.tlsdesc_got2_at + l.tlsdesc_got1_end + l.tlsdesc_got2_end, 0u);
  }
}

// The lazy .eh_frame: 64 bytes, the CFA one word up from PLT0's push, two
// words after its jump, and in the entries one word more from the end of
// the push on.
TEST_P(LazyLayout, EhFrameStepsAtThePush) {
  const lazy_case &c = GetParam();
  const vek_x86_plt_lazy_layout &l = *c.layout;
  // An assertion that stops the test, because the reads below go up to byte 63 of the template.
  ASSERT_EQ(l.eh_frame_size, 64u);
  const unsigned char *e = l.eh_frame_bytes;
  // A length word does not count itself: the CIE takes 4 + 0x14 = 24 bytes, which is why the FDE's
  // length is read at 24. With 0x24 there, 24 + 4 + 36 comes to 64, the end of the template.
  EXPECT_EQ(read32(e), 0x14u);
  EXPECT_EQ(read32(e + 24), 0x24u);
  EXPECT_EQ(24 + 4 + read32(e + 24), l.eh_frame_size);
  EXPECT_EQ(read32(e + 28), 28u);  // back to the CIE
  // The FDE's start address and range, both zero in the template; or-ing them tests the two words
  // at once.
  EXPECT_EQ(read32(e + 32) | read32(e + 36), 0u);
  const unsigned word = c.x86_64 ? 8 : 4;
  // The factor is a one-byte SLEB128, seven bits in two's complement: -8 is 0x80 - 8 = 0x78 and -4
  // is 0x7c.
  EXPECT_EQ(e[13], 0x80 - word);  // data alignment -word
  // DW_CFA_def_cfa with the stack pointer's DWARF number, 7 for %rsp and 4 for %esp, and an offset
  // of one word for the return address already on the stack.
  EXPECT_EQ(hex(e + 17, 3), c.x86_64 ? "0c0708" : "0c0404");
  // The CFA offset is set to two words, the location advances by 6 (0x46) over PLT0's push, the
  // offset becomes three words, and the location advances by 10 (0x4a). 6 + 10 = 16 reaches the
  // first entry behind PLT0. On x86-64 the bytes read 0e 10 46 0e 18 4a. The temporary vector
  // outlives the call to hex, so its data pointer holds.
  EXPECT_EQ(hex(e + 41, 6), hex(std::vector<unsigned char>{0x0e, (unsigned char)(2 * word), 0x46, 0x0e,
                                                           (unsigned char)(3 * word), 0x4a}
                                        .data(),
                                    6));
  // DW_CFA_def_cfa_expression, then the expression's length: its 11 bytes fill 49 to 59, and the
  // padding checked last begins at 60.
  EXPECT_EQ(e[47], 0x0f);
  EXPECT_EQ(e[48], 11);
  const unsigned push_end = l.reloc_index_at + 4;
  // DW_OP_lit0 is 0x30 and the other literals follow it, so this opcode carries the entry offset
  // at which the push ends. An index at 7 ends the push at 11 and gives 0x3b; the IBT entry's push
  // ends at 9 and gives 0x39. A layout whose push moves needs this byte changed with it.
  EXPECT_EQ(e[55], 0x30 + push_end);
  EXPECT_EQ(hex(e + 60, 4), "00000000");
}

// A row names a second layout when its entries leave the jump through the GOT to .plt.sec. It has
// to be the direct layout paired with that lazy one, as the test compares their GOT offsets.
const lazy_case lazy_cases[] = {
    {"x86_64_lazy", &elf_x86_64_lazy_plt, nullptr, true},
    {"x86_64_lazy_ibt", &elf_x86_64_lazy_ibt_plt, &elf_x86_64_direct_ibt_plt, true},
    {"x86_64_lazy_bnd", &elf_x86_64_lazy_bnd_plt, &elf_x86_64_direct_bnd_plt, true},
    {"x86_64_lazy_ibt_bnd", &elf_x86_64_lazy_ibt_bnd_plt, &elf_x86_64_direct_ibt_bnd_plt, true},
    {"i386_lazy", &elf_i386_lazy_plt, nullptr, false},
    {"i386_lazy_ibt", &elf_i386_lazy_ibt_plt, &elf_i386_direct_ibt_plt, false},
};
INSTANTIATE_TEST_SUITE_P(All, LazyLayout, testing::ValuesIn(lazy_cases),
                         [](const testing::TestParamInfo<lazy_case> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Direct layouts

struct direct_case {
  const char *name;
  const vek_x86_plt_direct_layout *layout;
  bool x86_64;
  // Entry size in bytes: 8 in the rows without IBT, 16 in those with it.
  uint32_t size;
};
void PrintTo(const direct_case &c, std::ostream *os) { *os << c.name; }

class DirectLayout : public testing::TestWithParam<direct_case> {};

TEST_P(DirectLayout, GotFieldAndEhFrame) {
  const direct_case &c = GetParam();
  const vek_x86_plt_direct_layout &d = *c.layout;
  EXPECT_EQ(d.entry_size, c.size);
  ASSERT_LE(d.got_at + 4, d.entry_size);
  EXPECT_EQ(opcode_before(d.entry_bytes, d.got_at), "ff25");
  EXPECT_EQ(opcode_before(d.pic_entry_bytes, d.got_at), c.x86_64 ? "ff25" : "ffa3");
  EXPECT_EQ(read32(d.entry_bytes + d.got_at), 0u);
  EXPECT_EQ(d.got_insn_end, c.x86_64 ? d.got_at + 4 : 0u);
  // 48 bytes on both machines: the FDE's length 0x14 ends at byte 48.
  ASSERT_EQ(d.eh_frame_size, 48u);
  EXPECT_EQ(read32(d.eh_frame_bytes + 24), 0x14u);
  EXPECT_EQ(24 + 4 + read32(d.eh_frame_bytes + 24), d.eh_frame_size);
  EXPECT_EQ(hex(d.eh_frame_bytes + 8, 4), "017a5200");  // version 1, "zR"
  EXPECT_EQ(d.eh_frame_bytes[14], c.x86_64 ? 16 : 8);   // return address register
  // From byte 32 the FDE holds its start address, its range and an empty augmentation, and zero is
  // also DW_CFA_nop. The FDE thus adds no rule of its own: a direct entry pushes nothing, so the
  // CIE's rule holds throughout.
  for (uint32_t i = 32; i < 48; ++i) EXPECT_EQ(d.eh_frame_bytes[i], 0) << i;
}

const direct_case direct_cases[] = {
    {"x86_64_direct", &elf_x86_64_direct_plt, true, 8},
    {"x86_64_direct_ibt", &elf_x86_64_direct_ibt_plt, true, 16},
    {"x86_64_direct_bnd", &elf_x86_64_direct_bnd_plt, true, 8},
    {"x86_64_direct_ibt_bnd", &elf_x86_64_direct_ibt_bnd_plt, true, 16},
    {"i386_direct", &elf_i386_direct_plt, false, 8},
    {"i386_direct_ibt", &elf_i386_direct_ibt_plt, false, 16},
};
INSTANTIATE_TEST_SUITE_P(All, DirectLayout, testing::ValuesIn(direct_cases),
                         [](const testing::TestParamInfo<direct_case> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// SFrame rows

TEST(PltSframe, RowsOfTheFourDescriptions) {
  // Turns a group into text such as "16: (0,16,3) (6,24,3)": the entry size, then for each row its
  // start, first offset and info value. Comparing text shows the whole group when one row differs.
  // A group without rows is its size alone, as in "0:".
  auto rows = [](const vek_x86_plt_sframe_group &g) {
    std::string s = std::to_string(g.entry_size) + ":";
    for (uint32_t i = 0; i < g.row_count; ++i)
      s += " (" + std::to_string(g.rows[i]->fre_start_addr) + "," + std::to_string(g.rows[i]->fre_offsets[0]) +
           "," + std::to_string(g.rows[i]->fre_info) + ")";
    return s;
  };
  auto all = [&](const vek_x86_plt_sframe_desc &d) {
    return rows(d.plt0_group) + " | " + rows(d.entries_group) + " | " + rows(d.sec_group) + " | " +
           rows(d.got_group);
  };
  // PLT0's offset grows from 16 to 24 at byte 6, after its push, and an entry's from 8 to 16 at
  // byte 11: eight more bytes on the stack per push, the same steps as in the x86-64 .eh_frame.
  EXPECT_EQ(all(elf_x86_64_sframe_lazy_plt), "16: (0,16,3) (6,24,3) | 16: (0,8,3) (11,16,3) | 8: (0,8,3) | 8: (0,16,3)");
  EXPECT_EQ(all(elf_x86_64_sframe_lazy_ibt_plt),
            "16: (0,16,3) (6,24,3) | 16: (0,8,3) (9,16,3) | 16: (0,8,3) | 16: (0,16,3)");
  // With the direct layouts the .plt.sec group is empty, and the entries need one row because
  // nothing is pushed in them.
  EXPECT_EQ(all(elf_x86_64_sframe_direct_plt), "16: (0,16,3) (6,24,3) | 16: (0,8,3) | 0: | 8: (0,16,3)");
  EXPECT_EQ(all(elf_x86_64_sframe_direct_ibt_plt), "16: (0,16,3) (6,24,3) | 16: (0,8,3) | 0: | 16: (0,16,3)");
  // The lazy entries' second row starts where their push ends.
  EXPECT_EQ(elf_x86_64_sframe_lazy_plt.entries_group.rows[1]->fre_start_addr, elf_x86_64_lazy_plt.reloc_index_at + 4);
  EXPECT_EQ(elf_x86_64_sframe_lazy_ibt_plt.entries_group.rows[1]->fre_start_addr,
            elf_x86_64_lazy_ibt_plt.reloc_index_at + 4);
}

// ---------------------------------------------------------------------------
// The choice of the layout in use

struct choice_case {
  const char *name;
  const char *triple;
  const vek_format_vector *vector;  // the output's vector when not the one detected
  const vek_x86_plt_setup_choice *choice;
  uint32_t output_kind;
  bool ibt_plt, ibt, shstk;  // link options
  bool merged_ibt;           // the output's FEATURE_1_AND has IBT
  bool has_plt;              // the link made .plt before the choice
  // Both layouts are expected in the table, whichever of them the PLT uses. want_direct is null in
  // the rows whose output has the lazy layout alone.
  const vek_x86_plt_lazy_layout *want_lazy;
  const vek_x86_plt_direct_layout *want_direct;
  // Null in the rows that use the direct layout.
  const unsigned char *want_plt0;
  const unsigned char *want_entry;
  uint32_t want_entry_size;
  uint32_t want_eh_frame_size;
  const vek_x86_plt_sframe_desc *want_sframe;
  // 4 in the rows that expect an IBT layout and 0 in the others.
  uint32_t want_branch_offset;
};
void PrintTo(const choice_case &c, std::ostream *os) { *os << c.name; }

class PltChoice : public testing::TestWithParam<choice_case> {
 protected:
  // Declared ahead of handles and so destroyed after them: the open objects go before the
  // directory that has their files.
  vek_test::scratch_dir dir;
  std::vector<vek_test::handle_ptr> handles;

  // Returns null when llvm-mc fails, which the test turns into an assertion failure. The pointer
  // belongs to handles and is valid while the fixture lives.
  vek *make(const std::string &name, const std::string &source, const char *triple) {
    std::string src = dir.write(name + ".s", source);
    std::string out = dir / name;
    int status = 0;
    vek_test::run(std::string("llvm-mc -filetype=obj -triple=") + triple + " " + src + " -o " + out + " 2>&1",
                  &status);
    if (status != 0) return nullptr;
    handles.push_back(vek_test::open_object(out));
    return handles.back().get();
  }
};

TEST_P(PltChoice, FillsTheTable) {
  const choice_case &c = GetParam();
  vek *out = make("out.o", "  .text\n  nop\n", c.triple);
  ASSERT_NE(out, nullptr);
  // Set after the object is opened, so an ordinary ELF file can serve as a Solaris or VxWorks
  // output.
  if (c.vector) out->target = c.vector;
  vek *property_file = nullptr;
  if (c.merged_ibt) {
    // FEATURE_1_AND = IBT|SHSTK, read into the file's property list.
    const char *align = std::string(c.triple) == "x86_64" ? "3" : "2";
    property_file = make("p.o",
                         std::string("  .section .note.gnu.property,\"a\",@note\n  .p2align ") + align +
                             "\n  .long 4\n  .long 2f - 1f\n  .long 5\n  .asciz \"GNU\"\n1:\n  .p2align " + align +
                             "\n  .long 0xc0000002\n  .long 4\n  .long 3\n  .p2align " + align + "\n2:\n",
                         c.triple);
    ASSERT_NE(property_file, nullptr);
    // Makes sure that the note was read on opening; otherwise the row would run as one without
    // merged IBT.
    ASSERT_NE(elf_data(property_file)->gnu_properties, nullptr);
  }
  vek_link_params info{};
  info.output = out;
  info.output_kind = c.output_kind;
  vek_x86_link_table table{};
  vek_x86_link_options options{};
  options.ibt_plt = c.ibt_plt;
  options.ibt = c.ibt;
  options.shstk = c.shstk;
  table.elf.base.kind = VEK_ELF_LINK_TABLE_KIND;
  // Taken from the output's own backend, so the x86-64 and i386 rows get the id that fits without
  // listing it.
  table.elf.target_id = elf_backend_of(out)->extension_id;
  table.link_options = &options;
  // Rows with .plt expect the lazy layout in use and rows without it the direct one, unless the
  // output has no direct layout.
  if (c.has_plt) table.elf.sec_plt = out->first_section;
  info.link_table = &table.elf.base;
  ASSERT_TRUE(_vek_x86_elf_choose_plt_layout(&info, c.choice, property_file));
  // Expected even in the rows that have no PLT0 template, so this field does not tell lazy from
  // direct.
  EXPECT_EQ(table.plt_has_plt0, 1u);
  EXPECT_EQ(table.lazy_layout, c.want_lazy);
  EXPECT_EQ(table.direct_layout, c.want_direct);
  EXPECT_EQ(table.plt0_template, c.want_plt0);
  EXPECT_EQ(table.plt_entry_template, c.want_entry);
  EXPECT_EQ(table.plt_entry_size, c.want_entry_size);
  EXPECT_EQ(table.plt_eh_frame_size, c.want_eh_frame_size);
  EXPECT_EQ(table.sframe_desc, c.want_sframe);
  EXPECT_EQ(table.plt_branch_offset, c.want_branch_offset);
  // An entry size of 16 does not settle the question, since direct IBT entries have it too:
  // x86_64_ibtplt_direct expects 16 and a null PLT0 template. The template decides there, and the
  // offsets below are then compared with the direct record.
  const bool direct = c.want_entry_size == 8 || table.plt0_template == nullptr;
  EXPECT_EQ(table.plt_got_disp_offset, direct ? c.want_direct->got_at : c.want_lazy->got_at);
  EXPECT_EQ(table.plt_got_insn_end, direct ? c.want_direct->got_insn_end : c.want_lazy->got_insn_end);
  EXPECT_EQ(table.plt_eh_frame_template, direct ? c.want_direct->eh_frame_bytes : c.want_lazy->eh_frame_bytes);
}

constexpr uint32_t PDE = VEK_LINK_OUTPUT_EXEC, PIE = VEK_LINK_OUTPUT_PIE, DSO = VEK_LINK_OUTPUT_SHARED;
// References and not copies: the rows take addresses such as &x64l, and the test compares pointers
// with those in the table.
const vek_x86_plt_lazy_layout &x64l = elf_x86_64_lazy_plt, &x64li = elf_x86_64_lazy_ibt_plt;
const vek_x86_plt_direct_layout &x64d = elf_x86_64_direct_plt, &x64di = elf_x86_64_direct_ibt_plt;
const vek_x86_plt_lazy_layout &i3l = elf_i386_lazy_plt, &i3li = elf_i386_lazy_ibt_plt;
const vek_x86_plt_direct_layout &i3d = elf_i386_direct_plt, &i3di = elf_i386_direct_ibt_plt;

// The rows read pointers such as x64d.entry_bytes out of the layout records while this array is
// initialised, so the records must be set by then. IBT layouts are expected for ibt_plt, ibt or a
// merged IBT bit, but not for shstk alone. The Solaris and VxWorks rows ask for IBT and still
// expect the plain lazy layout. Position-independent i386 outputs take the pic_ templates, while
// the x86-64 rows name the plain ones even for PIE and shared outputs.
const choice_case choice_cases[] = {
    {"x86_64_static_direct", "x86_64", nullptr, &elf_x86_64_plt_choice, PDE, false, false, false, false, false,
     &x64l, &x64d, nullptr, x64d.entry_bytes, 8, 48, &elf_x86_64_sframe_direct_plt, 0},
    {"x86_64_dynamic_lazy", "x86_64", nullptr, &elf_x86_64_plt_choice, PIE, false, false, false, false, true, &x64l,
     &x64d, x64l.plt0_bytes, x64l.entry_bytes, 16, 64, &elf_x86_64_sframe_lazy_plt, 0},
    {"x86_64_ibtplt_direct", "x86_64", nullptr, &elf_x86_64_plt_choice, PDE, true, false, false, false, false,
     &x64li, &x64di, nullptr, x64di.entry_bytes, 16, 48, &elf_x86_64_sframe_direct_ibt_plt, 4},
    {"x86_64_ibt_lazy", "x86_64", nullptr, &elf_x86_64_plt_choice, DSO, false, true, false, false, true, &x64li,
     &x64di, x64li.plt0_bytes, x64li.entry_bytes, 16, 64, &elf_x86_64_sframe_lazy_ibt_plt, 4},
    {"x86_64_shstk_alone_is_not_ibt", "x86_64", nullptr, &elf_x86_64_plt_choice, PIE, false, false, true, false,
     true, &x64l, &x64d, x64l.plt0_bytes, x64l.entry_bytes, 16, 64, &elf_x86_64_sframe_lazy_plt, 0},
    {"x86_64_merged_ibt", "x86_64", nullptr, &elf_x86_64_plt_choice, PIE, false, false, false, true, true, &x64li,
     &x64di, x64li.plt0_bytes, x64li.entry_bytes, 16, 64, &elf_x86_64_sframe_lazy_ibt_plt, 4},
    {"x86_64_solaris_lazy_only", "x86_64", &elf64_x86_64_sol2_vec, &elf_x86_64_plt_choice, PDE, true, false, false,
     false, false, &x64l, nullptr, x64l.plt0_bytes, x64l.entry_bytes, 16, 64, nullptr, 0},
    {"x32_lazy_no_sframe", "x86_64-linux-gnux32", nullptr, &elf_x32_plt_choice, PIE, false, false, false, false,
     true, &x64l, &x64d, x64l.plt0_bytes, x64l.entry_bytes, 16, 64, nullptr, 0},
    {"x32_ibt_direct", "x86_64-linux-gnux32", nullptr, &elf_x32_plt_choice, PDE, false, true, false, false, false,
     &x64li, &x64di, nullptr, x64di.entry_bytes, 16, 48, nullptr, 4},
    {"i386_pic_lazy", "i386", nullptr, &elf_i386_plt_choice, DSO, false, false, false, false, true, &i3l, &i3d,
     i3l.pic_plt0_bytes, i3l.pic_entry_bytes, 16, 64, nullptr, 0},
    {"i386_pde_lazy", "i386", nullptr, &elf_i386_plt_choice, PDE, false, false, false, false, true, &i3l, &i3d,
     i3l.plt0_bytes, i3l.entry_bytes, 16, 64, nullptr, 0},
    {"i386_static_direct", "i386", nullptr, &elf_i386_plt_choice, PDE, false, false, false, false, false, &i3l,
     &i3d, nullptr, i3d.entry_bytes, 8, 48, nullptr, 0},
    {"i386_pie_ibt_direct", "i386", nullptr, &elf_i386_plt_choice, PIE, true, false, false, false, false, &i3li,
     &i3di, nullptr, i3di.pic_entry_bytes, 16, 48, nullptr, 4},
    {"i386_merged_ibt_lazy", "i386", nullptr, &elf_i386_plt_choice, PDE, false, false, false, true, true, &i3li,
     &i3di, i3li.plt0_bytes, i3li.entry_bytes, 16, 64, nullptr, 4},
    {"vxworks_lazy_only", "i386", &elf32_i386_vxworks_vec, &elf_i386_vxworks_plt_choice, PDE, true, true, false,
     false, false, &i3l, nullptr, i3l.plt0_bytes, i3l.entry_bytes, 16, 64, nullptr, 0},
};
INSTANTIATE_TEST_SUITE_P(All, PltChoice, testing::ValuesIn(choice_cases),
                         [](const testing::TestParamInfo<choice_case> &i) { return i.param.name; });

TEST(PltChoiceRecords, PerMachineValues) {
  // 0x90 is the one-byte nop; the plain i386 record pads with zero bytes instead.
  EXPECT_EQ(elf_x86_64_plt_choice.pad_byte, 0x90);
  EXPECT_EQ(elf_x32_plt_choice.pad_byte, 0x90);
  EXPECT_EQ(elf_i386_plt_choice.pad_byte, 0);
  EXPECT_EQ(elf_i386_vxworks_plt_choice.pad_byte, 0x90);
  // ELF64 keeps the symbol index in the upper 32 bits and the type in the lower: symbol 5 with
  // type 7 is 0x500000007.
  EXPECT_EQ(elf_x86_64_plt_choice.r_info_fn(5, 7), (5ull << 32) | 7);
  EXPECT_EQ(elf_x86_64_plt_choice.r_sym_fn((5ull << 32) | 7), 5u);
  for (const vek_x86_plt_setup_choice *c : {&elf_x32_plt_choice, &elf_i386_plt_choice, &elf_i386_vxworks_plt_choice}) {
    // ELF32 packs the type into the low 8 bits, so symbol 5 with type 7 is 5 * 256 + 7 = 1287. x32
    // belongs here although it runs on x86-64, because its objects are ELF32.
    EXPECT_EQ(c->r_info_fn(5, 7), (5u << 8) | 7);
    EXPECT_EQ(c->r_sym_fn((5u << 8) | 7), 5u);
    EXPECT_EQ(c->sframe_lazy, nullptr);
    EXPECT_EQ(c->sframe_direct_ibt, nullptr);
  }
  // With these null, no option can lead to another layout than the lazy one, which is what the
  // vxworks_lazy_only row expects.
  EXPECT_EQ(elf_i386_vxworks_plt_choice.direct, nullptr);
  EXPECT_EQ(elf_i386_vxworks_plt_choice.lazy_ibt, nullptr);
  EXPECT_EQ(elf_i386_vxworks_plt_choice.direct_ibt, nullptr);
}

TEST(PltChoiceRecords, NoX86TableIsRefused) {
  vek_link_params info{};
  // Cleared first, so that the error read below comes from this call. The zeroed info has no link
  // table.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(_vek_x86_elf_choose_plt_layout(&info, &elf_x86_64_plt_choice, nullptr));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

}  // namespace
