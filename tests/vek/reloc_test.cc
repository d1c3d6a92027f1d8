// The relocation engine (field access, overflow rules, in-place addends,
// pc-relative values, handlers, relocatable output) and the x86-64 and i386
// relocation descriptions with their lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/reloc.h"
#include "vek/x86/x86-rela.h"
#include "vek/x86/x86-relocs.h"

namespace {

using vek_test::g_messages;

// Builds relocation rows by hand or takes them from the x86 tables, applies them to small buffers,
// and compares the returned status, the stored bytes and the changed record. RelocTest supplies a
// handle, an input section placed in an output section, and one symbol. Tests switch byte order,
// flavour or row choice by pointing h->target at another vector, and address width by setting the
// architecture record. Later tests look rows up by ELF type, library code and name, and compare
// the names with an outside tool. Checks of the last error first reset it, so an old error can't
// satisfy them.
const vek_arch_record *arch64() { return vek_find_arch_record(VEK_ARCH_I386, VEK_MACH_X86_64); }
const vek_arch_record *arch32() { return vek_find_arch_record(VEK_ARCH_I386, VEK_MACH_I386); }

// A row built field by field for the engine tests.
vek_reloc_howto make_howto(uint32_t size, uint32_t bits, vek_overflow_mode rule, uint64_t read_mask,
                           uint64_t write_mask, bool pc_rel = false, bool in_place = false) {
  // Value-initialisation leaves the shifts, negate, store_addend and the handler at zero; tests
  // that need them set them afterwards.
  vek_reloc_howto h{};
  h.size_bytes = size;
  h.bit_size = bits;
  h.overflow_check = rule;
  h.read_mask = read_mask;
  h.write_mask = write_mask;
  h.pc_rel = pc_rel;
  // Tied to pc_rel, so a pc-relative test row subtracts the field's own offset as well as the
  // place of its section.
  h.pc_offset_adjusted = pc_rel;
  h.addend_in_place = in_place;
  h.name = "TEST";
  return h;
}

// The addresses give the numbers used below: the text section lands at 0x1000 + 0x10 = 0x1010, and
// the symbol at 0x2000 + 0x20 = 0x2020. GoogleTest builds a new fixture for each test, so changes
// to the sections, the symbol or the vectors don't carry over.
struct RelocTest : testing::Test {
  vek_format_vector little = stub_vector("elf64-x86-64", 1, nullptr, VEK_FLAVOUR_ELF);
  // Selecting this vector through h->target makes x86-64 type 10 resolve to row 54 instead of row
  // 10.
  vek_format_vector x32 = stub_vector("elf32-x86-64", 1, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector big = stub_vector("elf64-big", 2, nullptr, VEK_FLAVOUR_ELF);
  vek_format_vector coff = stub_vector("pe-x86-64", 1, nullptr, VEK_FLAVOUR_COFF);
  vek *h = nullptr;

  vek_section_record text{};
  vek_section_record out{};
  vek_section_record data_sec{};
  vek_symbol_record sym{};
  // A record refers to its symbol through a pointer to a symbol pointer. Records made by reloc()
  // point at this slot, so they see later changes to sym.
  vek_symbol_record *slot = &sym;
  unsigned char buf[32] = {};

  void SetUp() override {
    // The two orders differ on purpose of the check: the three-byte field test expects 0x12 first,
    // which shows which of them field access follows.
    vek_set_byte_orders(&big, VEK_ENDIAN_BIG, VEK_ENDIAN_LITTLE);

    h = _vek_handle_alloc();
    ASSERT_NE(h, nullptr);
    h->target = &little;
    h->file_name = "t.o";
    h->direction = VEK_OPEN_READ;
    vek_set_arch_record(h, arch64());

    out.name = ".text";
    out.vma = 0x1000;
    // An output section is its own output section, with offset 0, so its vma is used directly when
    // it is the target of a symbol.
    out.out_section = &out;
    text.name = ".text";
    text.size = sizeof buf;
    text.out_section = &out;
    text.out_offset = 0x10;
    data_sec.name = ".data";
    data_sec.vma = 0x2000;
    data_sec.out_section = &data_sec;
    sym.name = "s";
    sym.value = 0x20;
    sym.section = &data_sec;
    sym.flags = VEK_SYM_GLOBAL;
  }
  void TearDown() override {
    // A failed ASSERT in SetUp leaves h null, and GoogleTest still runs TearDown.
    if (h) _vek_handle_delete(h);
  }

  // The address is the field's offset in its section. The addend is unsigned, so a negative one is
  // passed as uint64_t(-4) and relies on wrapping arithmetic.
  vek_reloc reloc(const vek_reloc_howto *howto, uint64_t address, uint64_t addend) {
    return vek_reloc{&slot, address, addend, howto};
  }
};

// ---------------------------------------------------------------------------
// Codes and row layout

TEST(RelocCodes, Names) {
  // Codes 0 and 2532 are end markers that still have names. Code 4 is a gap inside the range and
  // 2533 lies just past it, and both give null.
  EXPECT_STREQ(vek_reloc_code_name(0), "@@uninitialized@@");
  EXPECT_STREQ(vek_reloc_code_name(1), "VEK_RELOC_64");
  EXPECT_STREQ(vek_reloc_code_name(2), "VEK_RELOC_32");
  EXPECT_STREQ(vek_reloc_code_name(610), "VEK_RELOC_CTOR");
  EXPECT_STREQ(vek_reloc_code_name(389), "VEK_RELOC_X86_64_32S");
  EXPECT_STREQ(vek_reloc_code_name(VEK_RELOC_386_GOT32X), "VEK_RELOC_386_GOT32X");
  EXPECT_STREQ(vek_reloc_code_name(2532), "@@overflow: VEK_RELOC_UNUSED@@");
  EXPECT_EQ(vek_reloc_code_name(2533), nullptr);
  EXPECT_EQ(vek_reloc_code_name(0xffffffff), nullptr);
  EXPECT_EQ(vek_reloc_code_name(4), nullptr);
}

// The ten bit-fields pack into the word after the type, from bit 0.
TEST(RelocCodes, FlagWordPacking) {
  std::vector<const vek_reloc_howto *> rows = {&vek_howto_vrt32, &vek_howto_unused};
  for (const vek_reloc_howto &r : elf_x86_64_howto_table) rows.push_back(&r);
  for (const vek_reloc_howto &r : elf_i386_howto_table) rows.push_back(&r);
  // An extra row with large shift values and the negate and store_addend bits set, so that a
  // packing error in those fields shows up.
  vek_reloc_howto odd{};
  odd.right_shift = 63;
  odd.bit_pos = 17;
  odd.negate = 1;
  odd.store_addend = 1;
  rows.push_back(&odd);
  for (const vek_reloc_howto *r : rows) {
    uint32_t word;
    // Copies the raw four bytes that follow the 32-bit type, because the address of a bit-field
    // can't be taken.
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(r) + offsetof(vek_reloc_howto, type) + 4, 4);
    EXPECT_EQ(word, vek_howto_flag_word(r->size_bytes, r->bit_size, r->right_shift, r->bit_pos,
                                        r->overflow_check, r->negate, r->pc_rel, r->addend_in_place,
                                        r->pc_offset_adjusted, r->store_addend))
        << (r->name ? r->name : "?");
  }
  // The parts add up as follows: size 4 in the lowest bits, 32 bits shifted left by 4 as 0x200,
  // and pc_offset_adjusted at bit 28 as 0x10000000.
  EXPECT_EQ(vek_howto_flag_word(4, 32, 0, 0, VEK_OVF_NONE, false, false, false, true, false), 0x10000204u);
}

// ---------------------------------------------------------------------------
// Overflow rules

struct overflow_case {
  vek_overflow_mode rule;
  // The value is shifted right before its range is judged. With 8 bits and a shift of 2, 0x3fc
  // becomes 0xff and fits, while 0x400 becomes 0x100 and overflows.
  uint32_t bits, shift, address_bits;
  uint64_t value;
  vek_reloc_result want;
};

TEST(RelocOverflow, CheckTable) {
  // A signed 32-bit field ends at 0x7fffffff, so 0x80000000 overflows with 64-bit addresses; with
  // 32-bit addresses the same bits read as -2^31 and fit. A bitfield accepts both readings, from
  // -2^31 up to 2^32 - 1. A field of 0 bits accepts the largest value too.
  const overflow_case cases[] = {
      {VEK_OVF_SIGNED, 32, 0, 64, 0x80000000, VEK_RS_OVERFLOW},
      {VEK_OVF_SIGNED, 32, 0, 32, 0x80000000, VEK_RS_OK},
      {VEK_OVF_SIGNED, 32, 0, 64, 0x7fffffff, VEK_RS_OK},
      {VEK_OVF_SIGNED, 32, 0, 64, ~uint64_t(0x7fffffff), VEK_RS_OK},
      {VEK_OVF_SIGNED, 32, 0, 64, ~uint64_t(0x80000000), VEK_RS_OVERFLOW},
      {VEK_OVF_BITFIELD, 32, 0, 64, 0xffffffff, VEK_RS_OK},
      {VEK_OVF_BITFIELD, 32, 0, 64, ~uint64_t(0x7fffffff), VEK_RS_OK},
      {VEK_OVF_BITFIELD, 32, 0, 64, 0x100000000, VEK_RS_OVERFLOW},
      {VEK_OVF_UNSIGNED, 8, 0, 64, 0xff, VEK_RS_OK},
      {VEK_OVF_UNSIGNED, 8, 0, 64, 0x100, VEK_RS_OVERFLOW},
      {VEK_OVF_UNSIGNED, 8, 2, 64, 0x3fc, VEK_RS_OK},
      {VEK_OVF_UNSIGNED, 8, 2, 64, 0x400, VEK_RS_OVERFLOW},
      {VEK_OVF_NONE, 8, 0, 64, ~uint64_t(0), VEK_RS_OK},
      {VEK_OVF_UNSIGNED, 0, 0, 64, ~uint64_t(0), VEK_RS_OK},
      {VEK_OVF_SIGNED, 64, 0, 64, 0x8000000000000000, VEK_RS_OK},
      // Without address bits only the field's own bits are looked at.
      {VEK_OVF_SIGNED, 16, 0, 0, 0x8000, VEK_RS_OK},
      {VEK_OVF_SIGNED, 16, 0, 0, 0x12348000, VEK_RS_OK},
      {VEK_OVF_SIGNED, 16, 0, 32, 0x12348000, VEK_RS_OVERFLOW},
      {VEK_OVF_BITFIELD, 16, 0, 16, 0xffff8000, VEK_RS_OK},
  };
  for (const overflow_case &c : cases)
    EXPECT_EQ(vek_check_overflow(c.rule, c.bits, c.shift, c.address_bits, c.value), c.want)
        << c.rule << " " << c.bits << " " << c.address_bits << " " << std::hex << c.value;
}

// _vek_relocate_contents: the rule applied to the value plus the addend in
// the field, the field written even on overflow.
struct contents_case {
  const char *what;
  vek_reloc_howto howto;
  // Picks the architecture record, and with it the address width that the overflow rule uses.
  bool arch_is_64;
  uint64_t field;  // existing field (little-endian)
  uint64_t value;
  vek_reloc_result want;
  // Compared after masking to the field's size; the bytes beyond are checked separately.
  uint64_t want_field;
};

TEST_F(RelocTest, RelocateContentsTable) {
  const uint64_t M32 = 0xffffffff;
  // The partial mask case shows the merge: 0xa00a keeps its bits outside 0x0ff0, and 0x1234
  // contributes 0x0230, giving 0xa23a. In the wrapping case 0xfffffffc acts as -4, so 0x1010
  // becomes 0x100c.
  const contents_case cases[] = {
      {"signed 2^31, 64-bit", make_howto(4, 32, VEK_OVF_SIGNED, 0, M32), true, 0, 0x80000000, VEK_RS_OVERFLOW,
       0x80000000},
      {"signed 2^31, 32-bit", make_howto(4, 32, VEK_OVF_SIGNED, 0, M32), false, 0, 0x80000000, VEK_RS_OK,
       0x80000000},
      {"bitfield -2^31", make_howto(4, 32, VEK_OVF_BITFIELD, 0, M32), true, 0, ~uint64_t(0x7fffffff), VEK_RS_OK,
       0x80000000},
      {"bitfield 2^32-1", make_howto(4, 32, VEK_OVF_BITFIELD, 0, M32), true, 0, 0xffffffff, VEK_RS_OK,
       0xffffffff},
      {"bitfield 2^32", make_howto(4, 32, VEK_OVF_BITFIELD, 0, M32), true, 0, 0x100000000, VEK_RS_OVERFLOW, 0},
      {"unsigned 0xff", make_howto(1, 8, VEK_OVF_UNSIGNED, 0, 0xff), true, 0, 0xff, VEK_RS_OK, 0xff},
      {"unsigned 0x100 truncated", make_howto(1, 8, VEK_OVF_UNSIGNED, 0, 0xff), true, 0x5a, 0x1ab,
       VEK_RS_OVERFLOW, 0xab},
      {"none keeps other bits", make_howto(2, 16, VEK_OVF_NONE, 0, 0x0ff0), true, 0xa00a, 0x1234, VEK_RS_OK,
       0xa23a},
      // In-place addend: value + field, signed 8-bit: 0x70 + 0x10 overflows,
      // 0x70 + (-0x10) fits.
      {"in place sum overflows", make_howto(1, 8, VEK_OVF_SIGNED, 0xff, 0xff), true, 0x10, 0x70,
       VEK_RS_OVERFLOW, 0x80},
      {"in place negative addend", make_howto(1, 8, VEK_OVF_SIGNED, 0xff, 0xff), true, 0xf0, 0x70, VEK_RS_OK,
       0x60},
      {"in place unsigned", make_howto(2, 16, VEK_OVF_UNSIGNED, 0xffff, 0xffff), true, 0x8000, 0x8000,
       VEK_RS_OVERFLOW, 0},
      {"in place 32-bit wraps", make_howto(4, 32, VEK_OVF_NONE, M32, M32), true, 0xfffffffc, 0x1010, VEK_RS_OK,
       0x100c},
  };
  for (const contents_case &c : cases) {
    // Set for each case, since the loop reuses one handle and the 2^31 cases differ in nothing but
    // address width.
    vek_set_arch_record(h, c.arch_is_64 ? arch64() : arch32());
    unsigned char field[8];
    // All eight bytes are initialised, so a write that runs past a shorter field can be detected.
    vek_write_le64(c.field, field);
    EXPECT_EQ(_vek_relocate_contents(&c.howto, h, c.value, field), c.want) << c.what;
    // Size 8 is handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives
    // 0xffff.
    uint64_t mask = c.howto.size_bytes == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * c.howto.size_bytes)) - 1;
    EXPECT_EQ(vek_read_le64(field) & mask, c.want_field) << c.what;
    EXPECT_EQ(vek_read_le64(field) & ~mask, c.field & ~mask) << c.what << ": bytes past the field";
  }
}

TEST_F(RelocTest, ShiftsAndNegation) {
  // The value is shifted right, then left to its position: 0x1234 >> 2 is 0x48d, and << 2 restores
  // 0x1234. The mask leaves out the low two bits and the top byte, so the old 0xff000003 survives
  // there and the result is 0xff001237.
  vek_reloc_howto hw = make_howto(4, 24, VEK_OVF_SIGNED, 0, 0x00fffffc);
  hw.right_shift = 2;
  hw.bit_pos = 2;
  unsigned char field[4] = {0x03, 0, 0, 0xff};
  EXPECT_EQ(_vek_relocate_contents(&hw, h, 0x1234, field), VEK_RS_OK);
  EXPECT_EQ(vek_read_le32(field), 0xff001237u);
  // With both shifts at 0 and a full mask, the stored value is the plain two's complement of 4.
  hw.negate = 1;
  hw.right_shift = 0;
  hw.bit_pos = 0;
  hw.write_mask = 0xffffffff;
  std::memset(field, 0, 4);
  EXPECT_EQ(_vek_relocate_contents(&hw, h, 4, field), VEK_RS_OK);
  EXPECT_EQ(vek_read_le32(field), 0xfffffffcu);
}

// ---------------------------------------------------------------------------
// Field access and ranges

TEST_F(RelocTest, ThreeByteFieldsFollowTheDataOrder) {
  // Three bytes match no native integer width, so this size shows the byte order of its own path:
  // 0x123456 starts with 0x56 in little-endian order and with 0x12 in big-endian order. Reading
  // back must return the same number both ways.
  vek_reloc_howto hw = make_howto(3, 24, VEK_OVF_NONE, 0xffffff, 0xffffff);
  unsigned char f[3] = {};
  write_reloc(h, 0x123456, f, &hw);
  EXPECT_EQ(f[0], 0x56);
  EXPECT_EQ(f[2], 0x12);
  EXPECT_EQ(read_reloc(h, f, &hw), 0x123456u);
  h->target = &big;
  write_reloc(h, 0x123456, f, &hw);
  EXPECT_EQ(f[0], 0x12);
  EXPECT_EQ(f[2], 0x56);
  EXPECT_EQ(read_reloc(h, f, &hw), 0x123456u);
  vek_reloc_howto h2 = make_howto(2, 16, VEK_OVF_NONE, 0xffff, 0xffff);
  write_reloc(h, 0xabcd, f, &h2);
  EXPECT_EQ(f[0], 0xab);
  // A row of size 0 reads as 0 and writes nothing, so the 0xab from the previous write must
  // remain.
  vek_reloc_howto h0 = make_howto(0, 0, VEK_OVF_NONE, 0, 0);
  EXPECT_EQ(read_reloc(h, f, &h0), 0u);
  write_reloc(h, 0xff, f, &h0);
  EXPECT_EQ(f[0], 0xab);
}

// Sizes outside 0-4 and 8 can only come from a wrong table: the process
// ends with the internal-error report naming the operation.
TEST_F(RelocTest, BadFieldSizeIsAnInternalError) {
  vek_reloc_howto bad = make_howto(5, 40, VEK_OVF_NONE, 0, 0xff);
  unsigned char f[8] = {};
  // EXPECT_EXIT runs the call in a child process, so ending that process doesn't end the test run.
  // The pattern is matched against the child's stderr.
  EXPECT_EXIT(read_reloc(h, f, &bad), testing::ExitedWithCode(1), "internal error, aborting at .* in read_reloc");
  EXPECT_EXIT(write_reloc(h, 1, f, &bad), testing::ExitedWithCode(1),
              "internal error, aborting at .* in write_reloc");
}

TEST_F(RelocTest, WithinSection) {
  vek_reloc_howto h4 = make_howto(4, 32, VEK_OVF_NONE, 0, 0xffffffff);
  vek_reloc_howto h0 = make_howto(0, 0, VEK_OVF_NONE, 0, 0);
  vek_section_record s{};
  s.size = 16;
  // A four-byte field at 12 ends exactly at 16 and fits; at 13 it would end at 17.
  EXPECT_TRUE(vek_reloc_within_section(&h4, h, &s, 12));
  EXPECT_FALSE(vek_reloc_within_section(&h4, h, &s, 13));
  EXPECT_FALSE(vek_reloc_within_section(&h4, h, &s, 16));
  // An empty field may sit right at the end of the section, but not beyond it.
  EXPECT_TRUE(vek_reloc_within_section(&h0, h, &s, 16));
  EXPECT_FALSE(vek_reloc_within_section(&h0, h, &s, 17));
  // Adding 4 to this offset wraps round to 2, so a check that compared the plain sum with the size
  // would accept it.
  EXPECT_FALSE(vek_reloc_within_section(&h4, h, &s, ~uint64_t(0) - 1));
  // The input size limits a read handle; a write-only handle uses the size.
  s.input_size = 8;
  // With a limit of 8, a field at offset 8 has no bytes left. After the switch to writing, the
  // limit is 16 again and the same field fits.
  EXPECT_FALSE(vek_reloc_within_section(&h4, h, &s, 8));
  h->direction = VEK_OPEN_WRITE;
  EXPECT_TRUE(vek_reloc_within_section(&h4, h, &s, 8));
}

TEST_F(RelocTest, FieldClear) {
  // In .debug_ranges a pair of zeros ends a list, so a cleared entry there becomes 1 to keep later
  // entries reachable. Other sections get 0.
  vek_reloc_howto h8 = make_howto(8, 64, VEK_OVF_NONE, 0, ~uint64_t(0));
  vek_reloc_howto h2 = make_howto(2, 16, VEK_OVF_NONE, 0, 0xff00);
  vek_section_record ranges{};
  ranges.name = ".debug_ranges";
  ranges.size = 16;
  unsigned char c[16];
  // The filler is nonzero and has bit 0 clear, so both kept bits and a stray 1 are visible.
  std::memset(c, 0xee, sizeof c);
  EXPECT_EQ(_vek_reloc_field_clear(&h8, h, &ranges, c, 8), VEK_RS_OK);
  EXPECT_EQ(vek_read_le64(c + 8), 1u);
  // The mask 0xff00 doesn't cover bit 0, so the marker 1 isn't added: 0xeeee turns into 0x00ee,
  // not 0x00ef.
  EXPECT_EQ(_vek_reloc_field_clear(&h2, h, &ranges, c, 0), VEK_RS_OK);
  EXPECT_EQ(vek_read_le16(c), 0x00eeu);
  // Eight bytes from offset 9 would end at 17, past the 16 of the section.
  EXPECT_EQ(_vek_reloc_field_clear(&h8, h, &ranges, c, 9), VEK_RS_OUT_OF_RANGE);
  // Same size and contents, so the section name alone accounts for the different result.
  vek_section_record info = ranges;
  info.name = ".debug_info";
  std::memset(c, 0xee, sizeof c);
  EXPECT_EQ(_vek_reloc_field_clear(&h8, h, &info, c, 0), VEK_RS_OK);
  EXPECT_EQ(vek_read_le64(c), 0u);
}

// ---------------------------------------------------------------------------
// One record against section data

TEST_F(RelocTest, ApplyAbsoluteAndPcRelative) {
  vek_reloc_howto abs32 = make_howto(4, 32, VEK_OVF_UNSIGNED, 0, 0xffffffff);
  vek_reloc r = reloc(&abs32, 4, 3);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_OK);
  EXPECT_EQ(vek_read_le32(buf + 4), 0x2023u);  // vma + value + addend

  // pc-relative: minus the place of the section (0x1000 + 0x10) and the
  // field's offset.
  vek_reloc_howto pc32 = make_howto(4, 32, VEK_OVF_SIGNED, 0, 0xffffffff, true);
  // The sum is 0x2020 - 4 - 0x1010 - 8 = 0x1004.
  r = reloc(&pc32, 8, uint64_t(-4));
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_OK);
  EXPECT_EQ(vek_read_le32(buf + 8), 0x2020u - 4 - 0x1010 - 8);

  // A common symbol contributes no value; an overflow is reported and the
  // truncated value still stored.
  vek_section_record com{};
  com.flags = VEK_SECF_COMMON;
  com.out_section = &com;
  // The copy keeps the value 0x20. If it were added, the stored field would be 0x1f instead of
  // 0xffffffff.
  vek_symbol_record csym = sym;
  csym.section = &com;
  vek_symbol_record *cslot = &csym;
  r = vek_reloc{&cslot, 12, 0x1ffffffff, &abs32};
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_OVERFLOW);
  EXPECT_EQ(vek_read_le32(buf + 12), 0xffffffffu);

  // The buffer has 32 bytes and the field would need bytes 29 to 32.
  r = reloc(&abs32, 29, 0);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_OUT_OF_RANGE);
  // A record without a row can't be computed and is reported as undefined, although its symbol is
  // defined.
  r = reloc(nullptr, 0, 0);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_UNDEFINED);
}

TEST_F(RelocTest, ApplyUndefinedSymbols) {
  // An undefined strong symbol doesn't stop the computation: the addend 0x44 is stored, and the
  // status tells the caller about the symbol. The rule is VEK_OVF_NONE, so no overflow status can
  // mask it.
  vek_reloc_howto abs32 = make_howto(4, 32, VEK_OVF_NONE, 0, 0xffffffff);
  sym.section = &vek_undefined_section;
  sym.value = 0;
  vek_reloc r = reloc(&abs32, 0, 0x44);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_UNDEFINED);
  EXPECT_EQ(vek_read_le32(buf), 0x44u + (vek_undefined_section.out_section ? vek_undefined_section.out_section->vma
                                                                            : 0));
  // Weak symbols may stay undefined, so the same record now succeeds.
  sym.flags |= VEK_SYM_WEAK;
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_OK);
  // The symbol is still weak here, so the undefined status comes from the missing row.
  r.howto = nullptr;
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, nullptr), VEK_RS_UNDEFINED);
}

// A handler's final status ends the relocation: the engine passes it and the message on to the
// caller and leaves the field alone, which the test confirms by reading 0.
vek_reloc_result refusing_handler(vek *, vek_reloc *, vek_symbol_record *, void *, vek_section_record *, vek *,
                                  const char **message) {
  *message = "refused";
  return VEK_RS_DANGEROUS;
}

TEST_F(RelocTest, ApplyHandlers) {
  vek_reloc_howto hw = make_howto(4, 32, VEK_OVF_NONE, 0, 0xffffffff);
  hw.handler = refusing_handler;
  const char *message = nullptr;
  vek_reloc r = reloc(&hw, 0, 0);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, &message), VEK_RS_DANGEROUS);
  EXPECT_STREQ(message, "refused");
  EXPECT_EQ(vek_read_le32(buf), 0u);

  // The vtable handler accepts without touching anything.
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, &message), VEK_RS_DANGEROUS);
  // Row 53 describes type 251, whose handler answers VEK_RS_OK itself, so no value is computed or
  // stored.
  r.howto = &elf_x86_64_howto_table[53];
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, nullptr, &message), VEK_RS_OK);
  EXPECT_EQ(vek_read_le64(buf), 0u);

  // The generic ELF handler lets the computation run without an output,
  // and removes the output address from offsets between debugging sections.
  vek_section_record dbg_in{}, dbg_sym{}, dbg_out{};
  // A nonzero output address makes its removal visible: the full sum is 0x500 + 0x30 + 7 = 0x537,
  // and the stored offset is 0x37.
  dbg_out.vma = 0x500;
  dbg_in.name = ".debug_info";
  dbg_in.flags = VEK_SECF_DEBUGGING;
  // The size is needed as well as the flags, because the field at offset 0 must pass the range
  // check.
  dbg_in.size = 16;
  dbg_in.out_section = &dbg_out;
  dbg_sym.flags = VEK_SECF_DEBUGGING;
  dbg_sym.out_section = &dbg_out;
  sym.section = &dbg_sym;
  sym.value = 0x30;
  r = reloc(&elf_x86_64_howto_table[10], 0, 0x7);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &dbg_in, nullptr, &message), VEK_RS_OK);
  EXPECT_EQ(vek_read_le32(buf), 0x37u);
}

TEST_F(RelocTest, ApplyForRelocatableOutput) {
  // Passing an output handle to vek_reloc_apply selects relocatable output: the record is
  // rewritten for the new file instead of being fully resolved.
  vek *o = _vek_handle_alloc();
  ASSERT_NE(o, nullptr);
  o->target = &little;
  vek_set_arch_record(o, arch64());

  // Without an in-place addend only the record changes.
  vek_reloc_howto rela = make_howto(4, 32, VEK_OVF_SIGNED, 0, 0xffffffff, true);
  vek_reloc r = reloc(&rela, 4, uint64_t(-4));
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, o, nullptr), VEK_RS_OK);
  // The record moves with its section, by the out_offset of 0x10.
  EXPECT_EQ(r.address, 4u + 0x10);
  // The symbol's section address 0x2000 is left out of the addend here. The in-place row below
  // includes it and gets 0x2000 + 0x20 + 5 = 0x2025.
  EXPECT_EQ(r.addend, uint64_t(0x20) - 4 - 0x1010 - 4);
  // The computed value went into the record's addend, so the section bytes must still be zero.
  for (unsigned char b : buf) EXPECT_EQ(b, 0);

  // With it the contents receive the value and the record keeps it.
  vek_reloc_howto rel = make_howto(4, 32, VEK_OVF_NONE, 0xffffffff, 0xffffffff, false, true);
  r = reloc(&rel, 8, 5);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, o, nullptr), VEK_RS_OK);
  EXPECT_EQ(r.address, 8u + 0x10);
  EXPECT_EQ(r.addend, 0x2025u);
  EXPECT_EQ(vek_read_le32(buf + 8), 0x2025u);

  // COFF keeps the old addend out of the contents and clears it.
  h->target = &coff;
  // Cleared because the previous step left 0x2025 in the field, and this row reads the old
  // contents as an addend.
  std::memset(buf, 0, sizeof buf);
  r = reloc(&rel, 8, 5);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, o, nullptr), VEK_RS_OK);
  EXPECT_EQ(r.addend, 0u);
  EXPECT_EQ(vek_read_le32(buf + 8), 0x2020u);
  // Back to the ELF vector, so the next case isn't affected by the COFF rule.
  h->target = &little;

  // An absolute symbol only moves the record.
  sym.section = &vek_absolute_section;
  r = reloc(&rel, 12, 5);
  EXPECT_EQ(vek_reloc_apply(h, &r, buf, &text, o, nullptr), VEK_RS_OK);
  EXPECT_EQ(r.address, 12u + 0x10);
  EXPECT_EQ(vek_read_le32(buf + 12), 0u);
  _vek_handle_delete(o);
}

TEST_F(RelocTest, ApplyForOutputInPlace) {
  // This path subtracts the section's own vma, so it is set to a value that differs from the
  // output place 0x1010.
  text.vma = 0x400;
  data_sec.vma = 0x2000;
  vek_reloc_howto rel = make_howto(4, 32, VEK_OVF_NONE, 0xffffffff, 0xffffffff, true, true);
  // The buffer holds the section from octet 8 on.
  vek_reloc r = reloc(&rel, 12, 2);
  // Address 12 is byte 4 of the buffer, since the buffer starts at section offset 8. The value is
  // 0x2022 - 0x400 - 12 = 0x1c16, and it goes to both the record and the contents.
  EXPECT_EQ(vek_reloc_apply_for_output(h, &r, buf, 8, &text, nullptr), VEK_RS_OK);
  uint64_t want = 0x20 + 0x2000 + 2 - 0x400 - 12;
  EXPECT_EQ(r.addend, want);
  EXPECT_EQ(vek_read_le32(buf + 4), want);
  // Offset 4 lies before the part of the section that the buffer holds.
  r = reloc(&rel, 4, 2);
  EXPECT_EQ(vek_reloc_apply_for_output(h, &r, buf, 8, &text, nullptr), VEK_RS_OUT_OF_RANGE);

  // store_addend writes the addend itself.
  vek_reloc_howto store = make_howto(2, 16, VEK_OVF_UNSIGNED, 0, 0xffff, false, true);
  store.store_addend = 1;
  r = reloc(&store, 16, 0x12345);
  // The addend 0x12345 needs 17 bits, so the call reports an overflow but still stores the low 16
  // at byte 16 - 8.
  EXPECT_EQ(vek_reloc_apply_for_output(h, &r, buf, 8, &text, nullptr), VEK_RS_OVERFLOW);
  EXPECT_EQ(vek_read_le16(buf + 8), 0x2345u);

  // Without an in-place addend the record takes the value.
  vek_reloc_howto rela = make_howto(4, 32, VEK_OVF_NONE, 0, 0xffffffff);
  r = reloc(&rela, 20, 1);
  EXPECT_EQ(vek_reloc_apply_for_output(h, &r, buf, 8, &text, nullptr), VEK_RS_OK);
  // As with relocatable output, the addend takes the symbol's value without its section's vma:
  // 0x20 + 1.
  EXPECT_EQ(r.addend, 0x21u);
}

TEST_F(RelocTest, LinkRelocApply) {
  // i386 PC32 keeps its addend in place.
  const vek_reloc_howto *pc32 = elf_i386_howto_for_type(2);
  ASSERT_NE(pc32, nullptr);
  vek_set_arch_record(h, arch32());
  // The row reads its addend from the field, so -4 is placed in the bytes and the addend argument
  // stays 0.
  vek_write_le32(uint64_t(-4), buf + 4);
  EXPECT_EQ(_vek_link_reloc_apply(pc32, h, &text, buf, 4, 0x3000, 0), VEK_RS_OK);
  // The result is 0x3000 - 4 - 0x1010 - 4 = 0x1fe8.
  EXPECT_EQ(vek_read_le32(buf + 4), uint32_t(0x3000 - 4 - 0x1010 - 4));
  // Offset 30 leaves two bytes of the 32, too few for this field.
  EXPECT_EQ(_vek_link_reloc_apply(pc32, h, &text, buf, 30, 0x3000, 0), VEK_RS_OUT_OF_RANGE);

  // i386 PC8 is signed: the in-place addend counts.
  const vek_reloc_howto *pc8 = elf_i386_howto_for_type(23);
  ASSERT_NE(pc8, nullptr);
  // The target lies 1 past the field's place. Adding the stored 127 gives 128, above the signed
  // 8-bit maximum.
  buf[0] = 0x7f;
  EXPECT_EQ(_vek_link_reloc_apply(pc8, h, &text, buf, 0, 0x1010 + 1, 0), VEK_RS_OVERFLOW);
  // 0xfe is -2, so the sum is -1 and is stored as 0xff.
  buf[0] = 0xfe;
  EXPECT_EQ(_vek_link_reloc_apply(pc8, h, &text, buf, 0, 0x1010 + 1, 0), VEK_RS_OK);
  EXPECT_EQ(buf[0], 0xff);

  // Rows of size 0 change no bytes.
  std::memset(buf, 0x5a, sizeof buf);
  const vek_reloc_howto *empty[] = {&elf_x86_64_howto_table[0], &elf_x86_64_howto_table[35],
                                    elf_i386_howto_for_type(0), elf_i386_howto_for_type(40)};
  // The nonzero value and addend would alter the 0x5a pattern if one of these rows wrote anything.
  for (const vek_reloc_howto *e : empty) EXPECT_EQ(_vek_link_reloc_apply(e, h, &text, buf, 0, 0x1234, 7), VEK_RS_OK);
  for (unsigned char b : buf) EXPECT_EQ(b, 0x5a);
}

// ---------------------------------------------------------------------------
// Slots and reports

TEST_F(RelocTest, DefaultSlots) {
  // The default lookup answers VEK_RELOC_CTOR according to the address width: a 32-bit
  // architecture gets the VRT32 row, a 64-bit one gets null.
  vek_set_arch_record(h, arch32());
  EXPECT_EQ(vek_default_howto_lookup(h, VEK_RELOC_CTOR), &vek_howto_vrt32);
  EXPECT_EQ(vek_default_howto_lookup(h, VEK_RELOC_32), nullptr);
  vek_set_arch_record(h, arch64());
  EXPECT_EQ(vek_default_howto_lookup(h, VEK_RELOC_CTOR), nullptr);
  EXPECT_STREQ(vek_howto_vrt32.name, "VRT32");
  EXPECT_TRUE(vek_howto_vrt32.pc_offset_adjusted);
  EXPECT_STREQ(vek_howto_unused.name, "unused");

  vek_set_error(VEK_ERR_NONE);
  EXPECT_EQ(_vek_noreloc_howto_by_code(h, VEK_RELOC_32), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_set_error(VEK_ERR_NONE);
  EXPECT_EQ(_vek_noreloc_howto_by_name(h, "R_X86_64_32"), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_set_error(VEK_ERR_NONE);
  // Slots that return a count signal failure with -1, because 0 would mean an empty list.
  EXPECT_EQ(_vek_noreloc_dynamic_relocs(h, nullptr, nullptr), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);

  vek_reloc *relocs[2] = {};
  _vek_default_attach_relocs(h, &text, relocs, 1);
  // The section stores the caller's array pointer itself, so the array has to outlive its use by
  // the section.
  EXPECT_EQ(text.out_relocs, relocs);
  EXPECT_EQ(text.reloc_total, 1u);
  EXPECT_TRUE(text.flags & VEK_SECF_RELOC);
  _vek_default_attach_relocs(h, &text, nullptr, 0);
  // The flag follows the count, so attaching an empty list clears what the earlier call set.
  EXPECT_FALSE(text.flags & VEK_SECF_RELOC);

  // The generic entry points go through h->target, which is little. Filling its slots is enough to
  // reach the x86-64 tables.
  little.howto_by_code = elf_x86_64_howto_for_code;
  little.howto_by_name = elf_x86_64_howto_for_name;
  EXPECT_EQ(vek_howto_for_code(h, VEK_RELOC_64), &elf_x86_64_howto_table[1]);
  // Names match without regard to letter case.
  EXPECT_EQ(vek_howto_for_name(h, "r_x86_64_pc32"), &elf_x86_64_howto_table[2]);
}

TEST_F(RelocTest, UnknownTypeReport) {
  // While the guard lives, reports collect in g_messages, where their exact text can be compared.
  vek_test::message_guard capture;
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(_vek_unknown_reloc_type(h, &text, 0x99));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(g_messages,
            "t.o: unrecognized relocation type 0x99 in section `.text'\n"
            "is this version of the linker - (Pellam Zantri) 2.44 - out of date ?\n");
}

// ---------------------------------------------------------------------------
// x86-64 descriptions

TEST_F(RelocTest, X86_64TypeLookup) {
  // Types 0 to 51 are contiguous. x86-64 records carry their own addend, so these rows read
  // nothing from the field: the read mask is 0 and addend_in_place is false.
  for (uint32_t t = 0; t <= 51; ++t) {
    const vek_reloc_howto *r = elf_x86_64_howto_for_type(h, t);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, t);
    EXPECT_EQ(r->pc_rel, r->pc_offset_adjusted);
    EXPECT_FALSE(r->addend_in_place);
    EXPECT_EQ(r->read_mask, 0u);
  }
  EXPECT_EQ(elf_x86_64_howto_for_type(h, 10)->overflow_check, VEK_OVF_UNSIGNED);
  // Types 250 and 251 lie far from the contiguous range, so they are mapped to the rows right
  // after it.
  EXPECT_EQ(elf_x86_64_howto_for_type(h, 250), &elf_x86_64_howto_table[52]);
  EXPECT_EQ(elf_x86_64_howto_for_type(h, 251), &elf_x86_64_howto_table[53]);
  EXPECT_EQ(elf_x86_64_howto_table[53].handler, _vek_elf_vtable_reloc_ok);
  EXPECT_EQ(elf_x86_64_howto_table[52].handler, nullptr);
  EXPECT_EQ(elf_x86_64_howto_table[1].handler, vek_elf_default_howto_fn);

  h->target = &x32;
  // For x32, type 10 has a separate row with the bitfield rule, which also accepts negative 32-bit
  // values.
  EXPECT_EQ(elf_x86_64_howto_for_type(h, 10), &elf_x86_64_howto_table[54]);
  EXPECT_EQ(elf_x86_64_howto_for_type(h, 10)->overflow_check, VEK_OVF_BITFIELD);

  vek_test::message_guard capture;
  // Neighbours of the known types, plus 0x10a, whose low byte is 10: cutting the type to 8 bits
  // would wrongly accept it.
  for (uint32_t t : {52u, 249u, 252u, 255u, 0x10au}) {
    // Messages accumulate, so the text of the previous type must go before an exact comparison.
    g_messages.clear();
    vek_set_error(VEK_ERR_NONE);
    EXPECT_EQ(elf_x86_64_howto_for_type(h, t), nullptr) << t;
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    char want[64];
    std::snprintf(want, sizeof want, "t.o: unsupported relocation type %#x\n", t);
    EXPECT_EQ(g_messages, want);
  }
}

TEST_F(RelocTest, X86_64CodeLookup) {
  vek_test::message_guard capture;
  vek_set_error(VEK_ERR_NONE);
  for (const elf_x86_64_code_pair &p : elf_x86_64_reloc_code_map) {
    const vek_reloc_howto *r = elf_x86_64_howto_for_code(h, p.code);
    ASSERT_NE(r, nullptr) << p.code;
    // Checks the map against the table: each pair's ELF type must be the type of the row that its
    // code yields.
    EXPECT_EQ(r->type, p.elf_type);
    // An x86-64 code names the row of the same suffix.
    const char *code_name = vek_reloc_code_name(p.code);
    ASSERT_NE(code_name, nullptr);
    const char prefix[] = "VEK_RELOC_X86_64_";
    // General codes such as VEK_RELOC_32 don't carry the prefix and are skipped. sizeof counts the
    // terminating zero, hence the - 1.
    if (std::strncmp(code_name, prefix, sizeof prefix - 1) == 0)
      EXPECT_STREQ(code_name + sizeof prefix - 1, r->name + std::strlen("R_X86_64_"));
  }
  EXPECT_EQ(elf_x86_64_howto_for_code(h, VEK_RELOC_32), &elf_x86_64_howto_table[10]);
  EXPECT_EQ(elf_x86_64_howto_for_code(h, VEK_RELOC_VTABLE_ENTRY), &elf_x86_64_howto_table[53]);
  EXPECT_EQ(elf_x86_64_howto_for_code(h, VEK_RELOC_CTOR), nullptr);
  EXPECT_EQ(elf_x86_64_howto_for_code(h, VEK_RELOC_RVA), nullptr);
  // Codes without a row return null silently here; neither the error nor the messages change. The
  // i386 lookup below reports such a code.
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);
  EXPECT_EQ(g_messages, "");
  // No code gives R_X86_64_RELATIVE64.
  for (vek_reloc_code c = 0; c < VEK_RELOC_CODE_COUNT; ++c) {
    // Walks the whole code range, since a wrong mapping could come from a code outside the tested
    // map.
    const vek_reloc_howto *r = elf_x86_64_howto_for_code(h, c);
    if (r) EXPECT_NE(r->type, 38u);
  }
  h->target = &x32;
  EXPECT_EQ(elf_x86_64_howto_for_code(h, VEK_RELOC_32), &elf_x86_64_howto_table[54]);
}

TEST_F(RelocTest, X86_64NameLookup) {
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_X86_64_GNU_VTENTRY"), &elf_x86_64_howto_table[53]);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "r_X86_64_32"), &elf_x86_64_howto_table[10]);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_X86_64_CODE_6_GOTPC32_TLSDESC"), &elf_x86_64_howto_table[51]);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_X86_64_RELATIVE64"), &elf_x86_64_howto_table[38]);
  // An empty name must not match, even though it is a prefix of every row name.
  EXPECT_EQ(elf_x86_64_howto_for_name(h, ""), nullptr);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_X86_64_33"), nullptr);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_386_32"), nullptr);
  h->target = &x32;
  // The x32 exception applies to lookups by name too, while R_X86_64_64 still gives the common
  // row.
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "r_x86_64_32"), &elf_x86_64_howto_table[54]);
  EXPECT_EQ(elf_x86_64_howto_for_name(h, "R_X86_64_64"), &elf_x86_64_howto_table[1]);
}

TEST_F(RelocTest, X86_64ReadRelocations) {
  vek_test::message_guard capture;
  vek_reloc r{};
  // An ELF64 info word holds the symbol index in the upper 32 bits and the type in the lower 32:
  // here symbol 7, type 2.
  EXPECT_TRUE(elf_x86_64_set_reloc_howto_info(h, &r, (uint64_t(7) << 32) | 2));
  EXPECT_EQ(r.howto, &elf_x86_64_howto_table[2]);
  EXPECT_TRUE(elf_x86_64_set_reloc_howto_info(h, &r, (uint64_t(7) << 32) | 251));
  EXPECT_EQ(r.howto, &elf_x86_64_howto_table[53]);
  // The whole ELF64 type word counts: 0x10a is not type 10.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(elf_x86_64_set_reloc_howto_info(h, &r, (uint64_t(7) << 32) | 0x10a));
  // A failed lookup clears the row, so the one from the previous call isn't left in the record.
  EXPECT_EQ(r.howto, nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(g_messages, "t.o: unsupported relocation type 0x10a\n");
  // x32 packs an 8-bit type under the symbol index.
  h->target = &x32;
  // The word is 0x10a, whose type part was refused above for ELF64. Here it splits into symbol 1
  // and type 10.
  EXPECT_TRUE(elf_x86_64_set_reloc_howto_info(h, &r, (1 << 8) | 10));
  EXPECT_EQ(r.howto, &elf_x86_64_howto_table[54]);
  EXPECT_FALSE(elf_x86_64_set_reloc_howto_info(h, &r, (1 << 8) | 60));
  // The backend hook reads the same word from the internal record.
  elf_rela_rec rela = {0x10, (1 << 8) | 2, -4};
  EXPECT_TRUE(elf_x86_64_set_reloc_howto(h, &r, &rela));
  EXPECT_EQ(r.howto, &elf_x86_64_howto_table[2]);
}

// ---------------------------------------------------------------------------
// i386 descriptions

TEST_F(RelocTest, I386TypeLookup) {
  int rows = 0;
  for (uint32_t t = 0; t < 300; ++t) {
    const vek_reloc_howto *r = elf_i386_howto_for_type(t);
    // The known types form blocks of 11, 10 and 12 plus the two vtable types, 35 rows in all. The
    // loop runs past 255 to show that larger numbers aren't folded back.
    bool known = t <= 10 || (t >= 14 && t <= 23) || (t >= 32 && t <= 43) || t == 250 || t == 251;
    EXPECT_EQ(r != nullptr, known) << t;
    if (!r) continue;
    ++rows;
    EXPECT_EQ(r->type, t);
    EXPECT_EQ(r->pc_rel, r->pc_offset_adjusted);
    // i386 keeps addends in the field, so the bits read as the addend are the same bits that are
    // written.
    EXPECT_EQ(r->read_mask, r->write_mask);
    bool changes_bytes = r->write_mask != 0;
    // Type 0 is left out because it is marked as in-place although it changes no bytes; that is
    // checked after the loop.
    if (t != 0) EXPECT_EQ(r->addend_in_place, changes_bytes) << t;
    // A 32-bit field spans the whole i386 address range, so results wrap and no overflow is
    // reported.
    if (r->size_bytes == 4 && r->bit_size == 32) EXPECT_EQ(r->overflow_check, VEK_OVF_NONE) << t;
  }
  EXPECT_EQ(rows, ELF_I386_HOWTO_ROWS);
  EXPECT_TRUE(elf_i386_howto_for_type(0)->addend_in_place);
  EXPECT_EQ(elf_i386_howto_for_type(23)->overflow_check, VEK_OVF_SIGNED);
  for (uint32_t t : {20u, 21u, 22u}) EXPECT_EQ(elf_i386_howto_for_type(t)->overflow_check, VEK_OVF_BITFIELD);
  EXPECT_EQ(elf_i386_howto_for_type(251)->handler, _vek_elf_vtable_reloc_ok);
  EXPECT_EQ(elf_i386_howto_for_type(250)->handler, nullptr);
  EXPECT_EQ(elf_i386_howto_for_type(40)->size_bytes, 0u);
}

TEST_F(RelocTest, I386CodeAndNameLookup) {
  h->target = &x32;  // any handle: names only print it
  // The name appears at the start of the expected message below.
  h->file_name = "i.o";
  vek_test::message_guard capture;
  // Unlike the x86-64 map, this one has a row for VEK_RELOC_CTOR, the same as for VEK_RELOC_32.
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_CTOR), elf_i386_howto_for_type(1));
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_32), elf_i386_howto_for_type(1));
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_8_PCREL), elf_i386_howto_for_type(23));
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_SIZE32), elf_i386_howto_for_type(38));
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_VTABLE_INHERIT), elf_i386_howto_for_type(250));
  // Every i386 code names the row of the same suffix.
  for (vek_reloc_code c = VEK_RELOC_386_GOT32; c <= VEK_RELOC_386_GOT32X; ++c) {
    const vek_reloc_howto *r = elf_i386_howto_for_code(h, c);
    ASSERT_NE(r, nullptr) << c;
    EXPECT_STREQ(vek_reloc_code_name(c) + std::strlen("VEK_RELOC_386_"), r->name + std::strlen("R_386_"));
  }
  EXPECT_EQ(g_messages, "");
  vek_set_error(VEK_ERR_NONE);
  EXPECT_EQ(elf_i386_howto_for_code(h, VEK_RELOC_64), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The number printed is the library code of VEK_RELOC_64, not an ELF type.
  EXPECT_EQ(g_messages, "i.o: unsupported relocation type: 0x1\n");

  // Row 32 is type 43: 11 rows for types 0 to 10, 10 rows for 14 to 23, then the twelfth of the
  // block from 32.
  EXPECT_EQ(elf_i386_howto_for_name(h, "r_386_got32X"), &elf_i386_howto_table[32]);
  EXPECT_EQ(elf_i386_howto_for_name(h, "R_386_GNU_VTENTRY"), &elf_i386_howto_table[34]);
  EXPECT_EQ(elf_i386_howto_for_name(h, "R_386_11"), nullptr);
  EXPECT_EQ(elf_i386_howto_for_name(h, ""), nullptr);
}

TEST_F(RelocTest, I386ReadRelocations) {
  vek_test::message_guard capture;
  vek_reloc r{};
  EXPECT_TRUE(elf_i386_set_reloc_howto_info(h, &r, (5 << 8) | 43));
  EXPECT_EQ(r.howto, &elf_i386_howto_table[32]);
  // The edges of each gap between the known types, where an off-by-one in the mapping would pick a
  // neighbouring row.
  for (uint32_t t : {11u, 12u, 13u, 24u, 31u, 44u, 249u, 252u, 255u}) {
    g_messages.clear();
    vek_set_error(VEK_ERR_NONE);
    // A valid row is put in first, so the null check shows that the failing call cleared it.
    r.howto = &elf_i386_howto_table[1];
    EXPECT_FALSE(elf_i386_set_reloc_howto_info(h, &r, (5 << 8) | t)) << t;
    EXPECT_EQ(r.howto, nullptr);
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    char want[64];
    std::snprintf(want, sizeof want, "t.o: unsupported relocation type %#x\n", t);
    EXPECT_EQ(g_messages, want);
  }
  elf_rela_rec rel = {0x10, (5 << 8) | 2, 0};
  EXPECT_TRUE(elf_i386_set_reloc_howto(h, &r, &rel));
  EXPECT_EQ(r.howto, &elf_i386_howto_table[2]);
}

// The type names agree with what llvm-readobj prints for the same numbers
// (the types it knows; it shows the others as "Unknown").
std::map<uint32_t, std::string> readobj_type_names(bool x86_64, const std::vector<uint32_t> &types) {
  std::map<uint32_t, std::string> names;
  vek_test::scratch_dir dir;
  // Describes a minimal object whose relocation section matches the machine: RELA for x86-64, REL
  // for i386.
  std::string yaml = std::string("--- !ELF\nFileHeader:\n  Class: ") + (x86_64 ? "ELFCLASS64" : "ELFCLASS32") +
                     "\n  Data: ELFDATA2LSB\n  Type: ET_REL\n  Machine: " + (x86_64 ? "EM_X86_64" : "EM_386") +
                     "\nSections:\n  - Name: .text\n    Type: SHT_PROGBITS\n    Size: 8\n  - Name: " +
                     (x86_64 ? ".rela.text" : ".rel.text") + "\n    Type: " + (x86_64 ? "SHT_RELA" : "SHT_REL") +
                     "\n    Info: .text\n    Relocations:\n";
  // One relocation per type, given as a plain number so that the name comes from the reader. They
  // may share offset 0, because nothing applies them.
  for (uint32_t t : types) yaml += "      - Offset: 0\n        Type: " + std::to_string(t) + "\n";
  std::string obj = dir / "r.o";
  // The reader runs only if the object was made. With no usable output the map stays empty, and
  // the caller takes that as missing tools.
  std::string listing = vek_test::run("yaml2obj " + dir.write("r.yaml", yaml) + " -o " + obj +
                                      " && llvm-readobj --relocations --expand-relocs " + obj);
  for (const std::string &line : vek_test::split_lines(listing)) {
    char name[128];
    unsigned number;
    // The leading space in the format skips any indentation, and %127s leaves room for the
    // terminating zero. A line such as "Type: R_386_32 (1)" fills both fields; lines without a
    // number in parentheses are ignored.
    if (std::sscanf(line.c_str(), " Type: %127s (%u)", name, &number) == 2) names[number] = name;
  }
  return names;
}

TEST_F(RelocTest, NamesAgreeWithReadobj) {
  std::vector<uint32_t> x64_types, i386_types;
  for (const vek_reloc_howto &r : elf_x86_64_howto_table) x64_types.push_back(r.type);
  for (const vek_reloc_howto &r : elf_i386_howto_table) i386_types.push_back(r.type);
  std::map<uint32_t, std::string> x64 = readobj_type_names(true, x64_types);
  std::map<uint32_t, std::string> i386 = readobj_type_names(false, i386_types);
  // Missing tools skip the test instead of failing it, since the tables can't be judged without
  // them.
  if (x64.empty() || i386.empty()) GTEST_SKIP() << "yaml2obj or llvm-readobj not available";
  int compared = 0;
  for (const auto &[type, name] : x64) {
    if (name == "Unknown") continue;
    // h still has the 64-bit vector, so type 10 gives row 10 here.
    EXPECT_STREQ(elf_x86_64_howto_for_type(h, type)->name, name.c_str()) << type;
    ++compared;
  }
  for (const auto &[type, name] : i386) {
    if (name == "Unknown") continue;
    EXPECT_STREQ(elf_i386_howto_for_type(type)->name, name.c_str()) << type;
    ++compared;
  }
  // Guards against passing on a listing that was parsed in part or was mostly unknown types.
  EXPECT_GT(compared, 60);
}

}  // namespace
