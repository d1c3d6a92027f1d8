// x86-64 COFF relocations: the lookups, reading a section's relocations
// (python-written tables in copies of a yaml2obj image), the overflowed
// relocation count, the link-time description and the special function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/coff/coff_walk.h"
#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

std::string fixture(const std::string &name) { return vek_test::fixture_path("coff", name); }

// The expected text contains a source position, so the number passed in must match what the
// library reports exactly.
std::string assertion(const char *file, int line) {
  return std::string("VEK ") + vek_version_text + " assertion fail " + file + ":" + std::to_string(line) + "\n";
}

// row is an index into pe_x64_howto_table, not a value of the code itself.
struct code_case {
  const char *name;
  vek_reloc_code code;
  uint32_t row;
};
void PrintTo(const code_case &c, std::ostream *os) { *os << c.name; }

class PeX64HowtoByCode : public ::testing::TestWithParam<code_case> {};

TEST_P(PeX64HowtoByCode, Row) {
  const code_case &c = GetParam();
  vek_test::message_guard guard;
  // Compares addresses: the lookup must return the table's own row, not a copy. The relocation
  // tests further down rely on the same identity.
  EXPECT_EQ(pe_x64_howto_for_code(nullptr, c.code), &pe_x64_howto_table[c.row]);
  EXPECT_EQ(g_messages, "");
}

// The rows do not follow the order of the codes or widths; 8-bit absolute is row 15 and 16-bit
// absolute row 16. The last two cases pass bare numbers as codes.
INSTANTIATE_TEST_SUITE_P(
    Codes, PeX64HowtoByCode,
    ::testing::Values(code_case{"Abs64", VEK_RELOC_64, 1}, code_case{"Abs32", VEK_RELOC_32, 2},
                      code_case{"Abs16", VEK_RELOC_16, 16}, code_case{"Abs8", VEK_RELOC_8, 15},
                      code_case{"Pc64", VEK_RELOC_64_PCREL, 14}, code_case{"Pc32", VEK_RELOC_32_PCREL, 4},
                      code_case{"Pc16", VEK_RELOC_16_PCREL, 19}, code_case{"Pc8", VEK_RELOC_8_PCREL, 18},
                      code_case{"SecRel32", VEK_RELOC_32_SECREL, 11}, code_case{"SecIdx16", VEK_RELOC_16_SECIDX, 10},
                      code_case{"Rva63", 63, 3}, code_case{"Signed32Code389", 389, 17}),
    [](const ::testing::TestParamInfo<code_case> &info) { return std::string(info.param.name); });

TEST(PeX64Howto, UnknownCodeIsAnAssertion) {
  vek_test::message_guard guard;
  // An unknown code is not fatal: the lookup reports the assertion and still returns null, so
  // callers have to check the result.
  EXPECT_EQ(pe_x64_howto_for_code(nullptr, 3), nullptr);
  EXPECT_EQ(g_messages, assertion("coff-x86_64", 843));
}

TEST(PeX64Howto, ByNameIgnoringCase) {
  EXPECT_EQ(pe_x64_howto_by_name(nullptr, "image_rel_amd64_addr32nb"), &pe_x64_howto_table[3]);
  EXPECT_EQ(pe_x64_howto_by_name(nullptr, "R_X86_64_PC32"), &pe_x64_howto_table[20]);
  EXPECT_EQ(pe_x64_howto_by_name(nullptr, ""), nullptr);
  // No row carries this name, although relocation type 0 exists in the format. The search also has
  // to cope with rows whose name is null.
  EXPECT_EQ(pe_x64_howto_by_name(nullptr, "IMAGE_REL_AMD64_ABSOLUTE"), nullptr);
}

TEST(PeX64Howto, RowsAndBaseRelocations) {
  for (uint32_t i = 0; i < PE_X64_HOWTO_ROWS; ++i) {
    const vek_reloc_howto &r = pe_x64_howto_table[i];
    // A row without a name is accepted only at 0, 12 and 13, and it must have no handler either.
    // The checks after the continue apply to named rows.
    if (!r.name) {
      EXPECT_TRUE(i == 0 || i == 12 || i == 13) << i;
      EXPECT_EQ(r.handler, nullptr);
      continue;
    }
    EXPECT_EQ(r.handler, pe_x64_reloc_special) << r.name;
    EXPECT_TRUE(r.addend_in_place) << r.name;
    EXPECT_EQ(r.pc_offset_adjusted, i != 3) << r.name;
    EXPECT_EQ(r.read_mask, r.write_mask) << r.name;
    EXPECT_EQ(r.bit_size, 8u * r.size_bytes) << r.name;
    // A base relocation is needed where the stored value changes with the load address.
    // PC-relative fields do not, nor do the image-relative row 3, the section index in row 10 and
    // the section offset in row 11.
    EXPECT_EQ(pe_x64_needs_base_reloc(nullptr, &r), !r.pc_rel && i != 3 && i != 10 && i != 11) << r.name;
  }
}

// The relocations of .data, with the symbols of the same handle.
struct read_relocs {
  handle_ptr h;
  std::vector<vek_symbol_record *> symbols;
  std::vector<vek_reloc *> relocs;
  // Stays -1 if the file does not open, the same value the reader returns on failure.
  int64_t count = -1;

  explicit read_relocs(const char *file, bool with_symbols = true) {
    // The guard ends with the constructor, but g_messages keeps its text, which the tests compare
    // afterwards.
    vek_test::message_guard guard;
    h = vek_test::open_object(fixture(file));
    if (!h) return;
    // The symbols have to be read before pointers to them can be collected.
    coff_read_symbols_once(h.get());
    symbols = coff_test::symbol_pointers(h.get());
    vek_section_record *data = vek_lookup_section(h.get(), ".data");
    // One slot more than the section's total, for the null pointer that ends the list.
    relocs.resize(data->reloc_total + 1);
    // The records keep pointers to elements of symbols, not to the symbols themselves, so the
    // vector must not be resized or moved after this.
    count = coff_read_section_relocs(h.get(), data, relocs.data(), with_symbols ? symbols.data() : nullptr);
  }
};

TEST(CoffRelocs, SymbolsAddendsAndBadIndexes) {
  read_relocs r("relocs.exe");
  ASSERT_TRUE(r.h);
  ASSERT_EQ(r.count, 5);
  EXPECT_EQ(g_messages, fixture("relocs.exe") + ": warning: illegal symbol index 18 in relocs\n" +
                            fixture("relocs.exe") + ": warning: illegal symbol index 1 in relocs\n");
  // The section addresses behind the addends below. Addends are unsigned and wrap: the first is
  // -0x11000, the PC-relative one 0x12000 - 0x11000 = 0x1000.
  const uint64_t text = 0x11000, data = 0x12000;
  vek_symbol_record *main = r.symbols[5];
  ASSERT_STREQ(main->name, "main_function_long");
  struct expect {
    uint64_t address;
    vek_symbol_record **slot;
    uint64_t addend;
    uint32_t type;
  } rows[] = {
      {0, &r.symbols[5], -text, 1},
      {8, &r.symbols[5], data - text, 4},  // PC-relative: the section's address is added
      {12, &vek_absolute_section.symbol, 0, 2},
      {12, &vek_absolute_section.symbol, 0, 2},
      {4, &vek_absolute_section.symbol, 0, 3},
  };
  for (int i = 0; i < 5; ++i) {
    // Addresses are offsets into .data. They come back as 0, 8, 12, 12, 4, so the reader neither
    // sorts nor merges entries.
    EXPECT_EQ(r.relocs[i]->address, rows[i].address) << i;
    EXPECT_EQ(r.relocs[i]->symbol_slot, rows[i].slot) << i;
    EXPECT_EQ(r.relocs[i]->addend, rows[i].addend) << i;
    EXPECT_EQ(r.relocs[i]->howto, &pe_x64_howto_table[rows[i].type]) << i;
  }
  EXPECT_EQ(r.relocs[5], nullptr);
  // A second read hands out the same records.
  std::vector<vek_reloc *> again(6);
  EXPECT_EQ(coff_read_section_relocs(r.h.get(), vek_lookup_section(r.h.get(), ".data"), again.data(),
                                     r.symbols.data()),
            5);
  // The vectors hold pointers, so equality means the same records and the same closing null, not
  // just equal contents.
  EXPECT_EQ(again, r.relocs);
}

TEST(CoffRelocs, WithoutSymbolsEveryRelocationIsAbsolute) {
  read_relocs r("relocs.exe", false);
  ASSERT_EQ(r.count, 5);
  // The same file gave two warnings above. With no symbol table passed, the indexes are not
  // checked.
  EXPECT_EQ(g_messages, "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.relocs[i]->symbol_slot, &vek_absolute_section.symbol);
}

TEST(CoffRelocs, IllegalTypeFails) {
  read_relocs r("relocs-badtype.exe");
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The message gives the absolute address, .data's 0x12000 plus the offset, not the offset alone.
  EXPECT_EQ(g_messages, fixture("relocs-badtype.exe") + ": illegal relocation type 21 at address 0x12000\n");
}

TEST(CoffRelocs, OverflowedCountInTheFirstEntry) {
  read_relocs r("reloc-overflow.exe");
  // When the 16-bit count overflows, the first entry holds the real count and counts itself. 70000
  // stored entries therefore leave 69999 relocations.
  ASSERT_EQ(r.count, 69999);
  EXPECT_EQ(g_messages, "");
  for (int64_t i = 0; i < r.count; ++i) {
    // ASSERT rather than EXPECT, so one mistake does not print tens of thousands of failures.
    ASSERT_EQ(r.relocs[i]->howto, &pe_x64_howto_table[1]);
    ASSERT_EQ(*r.relocs[i]->symbol_slot, r.symbols[5]);
  }
}

TEST(CoffRelocs, OverflowCountTooSmall) {
  vek_test::message_guard guard;
  handle_ptr h = vek_test::open_object(fixture("reloc-overflow-small.exe"));
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, fixture("reloc-overflow-small.exe") + ": overflow reloc count too small\n");
  // The complaint appears while the file is being opened, and the open still succeeds. The section
  // keeps the marker 0xffff as its count.
  EXPECT_EQ(vek_lookup_section(h.get(), ".data")->reloc_total, 0xffffu);
}

TEST(PeX64LinkHowto, Rel32VariantsBecomeRel32) {
  vek_section_record section{};
  coff_internal_reloc rel{};
  rel.type = 7;  // REL32_3
  coff_internal_symbol sym{};
  sym.section_number = 1;
  int64_t addend = 0;
  // The row returned is still that of type 7, but rel.type is rewritten to 4. The caller sees the
  // change, so rel.type is set anew before each further call.
  EXPECT_EQ(pe_x64_link_howto(nullptr, &section, &rel, nullptr, &sym, &addend), &pe_x64_howto_table[7]);
  EXPECT_EQ(rel.type, 4);
  // -3 for the three bytes after the field, -4 for the field itself.
  EXPECT_EQ(addend, -7);

  rel.type = 14;
  section.vma = 0x100;
  sym.value = 0x20;
  EXPECT_EQ(pe_x64_link_howto(nullptr, &section, &rel, nullptr, &sym, &addend), &pe_x64_howto_table[14]);
  // 256 - 8 - 32 = 216: the section's address, minus the 8-byte field, minus the symbol's value.
  // The -7 from the previous call plays no part, so the addend is replaced, not added to.
  EXPECT_EQ(addend, 0x100 - 8 - 0x20);

  rel.type = 21;
  EXPECT_EQ(pe_x64_link_howto(nullptr, &section, &rel, nullptr, &sym, &addend), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

TEST(PeX64LinkHowto, ImageAndSectionRelative) {
  handle_ptr image = vek_test::open_object(fixture("t.exe"));
  ASSERT_TRUE(image);
  vek_section_record out{}, section{};
  out.owner = image.get();
  out.vma = 0x5000;
  // The ImageBase is reached through section, its output section and that section's owner.
  section.out_section = &out;
  coff_internal_reloc rel{};
  rel.type = 3;  // ADDR32NB: relative to the output's ImageBase
  int64_t addend = 1;
  EXPECT_EQ(pe_x64_link_howto(nullptr, &section, &rel, nullptr, nullptr, &addend), &pe_x64_howto_table[3]);
  EXPECT_EQ(addend, -0x140000000);

  // SECREL with a defined link entry: minus its output section's address.
  vek_link_sym entry{};
  entry.kind = VEK_LS_DEFINED;
  entry.u2.section = &section;
  rel.type = 11;
  EXPECT_EQ(pe_x64_link_howto(nullptr, &section, &rel, &entry, nullptr, &addend), &pe_x64_howto_table[11]);
  EXPECT_EQ(addend, -0x5000);

  // Without an entry the symbol's section number names the input section.
  vek_section_record *text = image->first_section;
  text->out_section = &out;
  coff_internal_symbol sym{};
  sym.section_number = 1;
  // Here the input handle is needed, because section number 1 has to be looked up among its
  // sections.
  EXPECT_EQ(pe_x64_link_howto(image.get(), &section, &rel, nullptr, &sym, &addend), &pe_x64_howto_table[11]);
  EXPECT_EQ(addend, -0x5000);
  // out is destroyed before image, so the image's section must not keep a pointer to it when the
  // handle is closed.
  text->out_section = nullptr;
}

// The special function on a 16-byte buffer of a section at address 0.
struct special_fixture : ::testing::Test {
  handle_ptr image = vek_test::open_object(fixture("t.exe"));
  unsigned char data[16] = {};
  vek_section_record input{}, symbol_section{};
  vek_symbol_record symbol{};
  vek_reloc reloc{};
  const char *message = nullptr;

  void SetUp() override {
    ASSERT_TRUE(image);
    input.size = sizeof data;
    symbol.section = &symbol_section;
    // The field starts as 100 at offset 4. gtest builds a new fixture for each test, but several
    // apply calls within one test build on each other's result.
    vek_write_le32(100, data + 4);
    reloc.address = 4;
  }
  uint32_t field() const { return static_cast<uint32_t>(vek_read_le32(data + 4)); }
  // A null output means final placement; a handle means relocatable output, where the addend has
  // the opposite effect.
  vek_reloc_result apply(uint32_t type, uint64_t addend, vek *output = nullptr) {
    reloc.howto = &pe_x64_howto_table[type];
    reloc.addend = addend;
    return pe_x64_reloc_special(image.get(), &reloc, &symbol, data, &input, output, &message);
  }
};

TEST_F(special_fixture, FinalPlacementTakesTheAddendOut) {
  EXPECT_EQ(apply(2, 5), VEK_RS_CONTINUE);
  // 100 - 5 = 95. The next call takes off 4 + 2 more and leaves 89.
  EXPECT_EQ(field(), 95u);
  // REL32_2: minus the field size and the two bytes after it.
  EXPECT_EQ(apply(6, 0), VEK_RS_CONTINUE);
  EXPECT_EQ(field(), 89u);
  // A weak symbol: addend minus the symbol's value.
  symbol.flags = VEK_SYM_WEAK;
  symbol.value = 3;
  EXPECT_EQ(apply(2, 10), VEK_RS_CONTINUE);
  // 89 + (10 - 3) = 96. For a weak symbol the difference is added, whereas the plain case above
  // subtracted the addend.
  EXPECT_EQ(field(), 96u);
  // Nothing to change.
  symbol.flags = 0;
  // The symbol's value is still 3, but without the weak flag it does not count.
  EXPECT_EQ(apply(2, 0), VEK_RS_CONTINUE);
  EXPECT_EQ(field(), 96u);
}

TEST_F(special_fixture, RelocatableOutputAddsTheAddend) {
  EXPECT_EQ(apply(2, 5, image.get()), VEK_RS_CONTINUE);
  EXPECT_EQ(field(), 105u);
  reloc.address = 14;
  // Four bytes at offset 14 would end at 18, past the 16 bytes of the section.
  EXPECT_EQ(apply(2, 5, image.get()), VEK_RS_OUT_OF_RANGE);
}

TEST_F(special_fixture, ImageBaseOfTheOutput) {
  vek_section_record out{};
  out.owner = image.get();
  input.out_section = &out;
  EXPECT_EQ(apply(3, 0), VEK_RS_CONTINUE);
  // Only the low 32 bits are stored: 0x64 - 0x40000000 wraps to 0xc0000064.
  EXPECT_EQ(field(), static_cast<uint32_t>(100 - 0x140000000));

  vek_test::object elf(vek_test::fixture_path("elf", "x64.o"));
  ASSERT_NE(elf.handle, nullptr);
  // An ELF output has no ImageBase in its headers to subtract, so the same relocation is refused
  // with a message.
  out.owner = elf.handle;
  EXPECT_EQ(apply(3, 0), VEK_RS_DANGEROUS);
  EXPECT_STREQ(message, "R_AMD64_IMAGEBASE with __ImageBase undefined");
}

}  // namespace
