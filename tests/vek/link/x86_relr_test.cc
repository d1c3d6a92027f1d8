// Compact relative relocations of x86 links (DT_RELR): the words built from
// sorted addresses for 64-bit and 32-bit outputs, a section that never
// shrinks and a finishing pass that must not grow, the removal of an empty
// .relr.dyn, and the candidates collected from llvm-mc objects; then the
// dynamic relocation classes and the glibc version needs of x86 outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-relr.h"
#include "vek/x86/elf-x86.h"

namespace {

// Runs the linker's x86 relocation code at two levels: direct calls on an in-memory link table,
// and whole links by linkdrv read back with external tools. Candidates enter relative_relocs or
// unaligned_relative_relocs; sizing gives the aligned ones their addresses and packs them into
// relr_bitmap.words, which determine the size of the section in elf.sec_relr. Sizing may run
// repeatedly and asks for another layout through a flag; finishing comes last, passes no flag and
// depends on the size already set. The class and version-need tests put hand-made symbol or
// version records into the same kind of table.
std::string fixture(const std::string &name) { return vek_test::fixture_path("x86relr", name); }

// Puts aligned records at ADDRESSES (already sorted) into the table.
void set_addresses(x86_table_fixture &f, const std::vector<uint64_t> &addresses) {
  // Resetting the count makes a second call replace the earlier records, which the tests with
  // several passes depend on.
  f.t->relative_relocs.count = 0;
  elf_rela_rec rel{};
  for (uint64_t a : addresses) {
    // The record is added without a section or symbol, so it has no place to compute an address
    // from; the address is filled in by hand below. These tests then call the word builder
    // directly, because the sizing hook would work addresses out from sections. A failed assertion
    // leaves this helper but not the calling test.
    ASSERT_TRUE(_vek_x86_add_relative_reloc_record(&f.d.params, &f.t->relative_relocs, &rel, nullptr, nullptr,
                                                   nullptr, nullptr, 0, nullptr));
    f.t->relative_relocs.elements[f.t->relative_relocs.count - 1].address = a;
  }
}
// Copies the current words, so the result stays valid when a later pass rebuilds the bitmap.
std::vector<uint64_t> words(const x86_table_fixture &f) {
  return std::vector<uint64_t>(f.t->relr_bitmap.words, f.t->relr_bitmap.words + f.t->relr_bitmap.count);
}

// One input and its expected encoding. The addresses must be in ascending order, since the builder
// is called without the sorting step of the sizing hook.
struct words_case {
  const char *name;
  const char *target;
  std::vector<uint64_t> addresses;
  std::vector<uint64_t> words;
};
// Found by GoogleTest through argument-dependent lookup, so a failure shows the case name instead
// of a dump of the struct's bytes.
void PrintTo(const words_case &c, std::ostream *os) { *os << c.name; }

class RelrWords : public testing::TestWithParam<words_case> {};

TEST_P(RelrWords, AddressWordsAndBitmaps) {
  const words_case &c = GetParam();
  x86_table_fixture f(c.target);
  ASSERT_TRUE(f.t);
  vek_section_record relr{};
  // The builder records its result as the size of this section, which starts at 0.
  f.t->elf.sec_relr = &relr;
  set_addresses(f, c.addresses);
  bool relayout = false;
  ASSERT_TRUE(_vek_x86_elf_build_relr_words(&f.d.params, f.t, &relayout));
  EXPECT_EQ(words(f), c.words);
  // Going from size 0 to any words is growth and needs a new layout; with no addresses the size
  // stays 0 and no layout is requested.
  EXPECT_EQ(relayout, !c.words.empty());
  // x32 belongs with i386 here: the word width follows the 32-bit ELF class, not the 64-bit
  // machine.
  const uint64_t w = std::strcmp(c.target, "elf64-x86-64") == 0 ? 8 : 4;
  EXPECT_EQ(relr.size, c.words.size() * w);
}

// An even word is an address; an odd word is a bitmap whose bit 0 is the marker and whose bit i +
// 1 stands for base + i * width. After 0x1000 the base is 0x1008, so "gap" sets bits 2 and 3 for
// 0x1010 and 0x1018: 0x4 + 0x8 + 1 = 0xd. In "unaligned_gap" 0x100c is 4 bytes past the base, not
// a multiple of 8, and needs its own address word. In "x32" the second bitmap would start at
// 0x2080 and end before 0x20fc, so 0x2100 starts afresh.
INSTANTIATE_TEST_SUITE_P(
    X86, RelrWords,
    testing::Values(
        // 0x1008 and 0x1010 are bits 0 and 1 of one bitmap; 0x1400 lies
        // past the next bitmap's reach (0x1200 + 504).
        words_case{"beyond_reach", "elf64-x86-64", {0x1000, 0x1008, 0x1010, 0x1400}, {0x1000, 0x7, 0x1400}},
        words_case{"next_bitmap", "elf64-x86-64", {0x1000, 0x1008, 0x1010, 0x1200}, {0x1000, 0x7, 0x3}},
        words_case{"gap", "elf64-x86-64", {0x1000, 0x1010, 0x1018}, {0x1000, 0xd}},
        words_case{"unaligned_gap", "elf64-x86-64", {0x1000, 0x100c}, {0x1000, 0x100c}},
        words_case{"empty", "elf64-x86-64", {}, {}},
        // 32-bit words: 31 bits of 4 bytes from base 0x1004 reach 0x107c.
        words_case{"i386", "elf32-i386", {0x1000, 0x1004, 0x1008, 0x1080}, {0x1000, 0x7, 0x3}},
        words_case{"x32", "elf32-x86-64", {0x2000, 0x2004, 0x2100}, {0x2000, 0x3, 0x2100}}),
    [](const testing::TestParamInfo<words_case> &i) { return std::string(i.param.name); });

// Three passes share one table and section, so each step depends on the size left by the one
// before. Reordering them changes what is tested.
TEST(RelrSizing, FewerWordsPadWithOnesAndGrowthNeedsRelayout) {
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  vek_section_record relr{};
  f.t->elf.sec_relr = &relr;
  set_addresses(f, {0x1000, 0x1008, 0x1010, 0x1400});
  bool relayout = false;
  ASSERT_TRUE(_vek_x86_elf_build_relr_words(&f.d.params, f.t, &relayout));
  // Three words of 8 bytes: 0x1000, the bitmap 0x7 and 0x1400.
  ASSERT_EQ(relr.size, 24u);

  // A later pass with fewer words keeps the size, padded with 1s.
  set_addresses(f, {0x1000, 0x1008});
  // Cleared so that the check below reports on this pass and not on the growth of the first one.
  relayout = false;
  ASSERT_TRUE(_vek_x86_elf_build_relr_words(&f.d.params, f.t, &relayout));
  // The two addresses need two words, but three are reserved. The filler 0x1 is a bitmap with just
  // its marker bit set, so it names no place and a loader applies nothing for it.
  EXPECT_EQ(words(f), (std::vector<uint64_t>{0x1000, 0x3, 0x1}));
  EXPECT_FALSE(relayout);
  EXPECT_EQ(relr.size, 24u);

  // Finishing with the same count passes silently.
  ASSERT_TRUE(_vek_x86_elf_build_relr_words(&f.d.params, f.t, nullptr));
  EXPECT_EQ(f.d.count("emit_error"), 0u);

  // Finishing with more words than sized is fatal.
  set_addresses(f, {0x1000, 0x3000, 0x5000, 0x7000});
  // A null flag marks the finishing pass, when the layout can no longer change. The addresses are
  // 0x2000 apart, far beyond the 504 bytes one bitmap spans, so each takes its own word: four
  // words against the three reserved.
  EXPECT_FALSE(_vek_x86_elf_build_relr_words(&f.d.params, f.t, nullptr));
  ASSERT_TRUE(f.d.last("emit_error"));
  EXPECT_EQ(f.d.last("emit_error")->text,
            "linkdrv: /dev/null: size of compact relative reloc section is changed: new (4) != old (3)\n");
  EXPECT_TRUE(f.d.link_fatal);
  // The refused pass leaves the section size alone.
  EXPECT_EQ(relr.size, 24u);
}

// The sizing hook over records whose places are in a real section: the
// first pass gives back the reserved room and sorts; a stable second pass
// asks for no relayout, and finishing writes the same words.
TEST(RelrSizing, StableLinkKeepsItsSize) {
  // Unlike the tests above, this one goes through the hook that computes addresses, so the
  // sections need output placement before the records are added.
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = VEK_LINK_OUTPUT_PIE;
  f.d.params.relr_output = 1;
  vek_section_record *data = vek_section_make(f.out, ".data");
  vek_section_record *got = vek_section_make(f.out, ".got");
  vek_section_record *relgot = vek_section_make(f.out, ".rela.got");
  vek_section_record *relr = vek_section_make(f.out, ".relr.dyn");
  ASSERT_TRUE(data && got && relgot && relr);
  // An address is the output section's vma plus the input section's out_offset plus the record's
  // offset. For .got that is 0x4000 + 0x100 + offset.
  for (vek_section_record *s : {got, relgot, relr}) s->out_section = data;
  data->out_section = data;
  data->vma = 0x4000;
  got->out_offset = 0x100;
  got->size = 0x40;
  // Room for three 24-byte RELA entries, one for each record added below. The hook must take all
  // of it back, as these places move to .relr.dyn.
  relgot->size = 3 * 24;
  f.t->elf.sec_got = got;
  f.t->elf.sec_rel_got = relgot;
  f.t->elf.sec_relr = relr;
  elf_rela_rec rel{};
  // Deliberately out of order: unless the hook sorts them, the first word would be 0x4118 instead
  // of 0x4108.
  for (uint64_t off : {0x18, 0x8, 0x10})
    ASSERT_TRUE(_vek_x86_add_relative_reloc_record(&f.d.params, &f.t->relative_relocs, &rel, got, nullptr, nullptr,
                                                   nullptr, off, nullptr));
  bool relayout = false;
  ASSERT_TRUE(_vek_x86_elf_size_relr_section(&f.d.params, &relayout));
  EXPECT_TRUE(relayout);
  EXPECT_EQ(relgot->size, 0u);
  // Offset 0x8 gives the address word 0x4108; 0x4110 and 0x4118 are then bits 1 and 2 of the
  // bitmap, which with the marker make 0x7.
  EXPECT_EQ(words(f), (std::vector<uint64_t>{0x4108, 0x7}));
  EXPECT_EQ(relr->size, 16u);
  // The hook runs again on unchanged input. The flag is cleared first so that a request from this
  // pass would show.
  relayout = false;
  ASSERT_TRUE(_vek_x86_elf_size_relr_section(&f.d.params, &relayout));
  EXPECT_FALSE(relayout);
  EXPECT_EQ(f.t->relr_sizing_passes, 2u);
  EXPECT_EQ(f.d.count("emit_error"), 0u);
}

TEST(RelrSizing, SharedObjectWithoutCandidatesLosesRelrDyn) {
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = VEK_LINK_OUTPUT_SHARED;
  f.d.params.relr_output = 1;
  // The linker-made section lives in a separate owner while its output section lives in f.out, so
  // removal from both section lists can be checked independently.
  vek *owner = vek_open_write("/dev/null", "elf64-x86-64");
  ASSERT_TRUE(owner && vek_declare_format(owner, VEK_FORMAT_OBJECT));
  vek_section_record *relr = vek_section_make(owner, ".relr.dyn");
  // A following section shows that the list is relinked properly: once .relr.dyn is gone, this one
  // must be the first.
  vek_section_record *after = vek_section_make(owner, ".dynamic");
  vek_section_record *out = vek_section_make(f.out, ".relr.dyn");
  ASSERT_TRUE(relr && after && out);
  relr->out_section = out;
  f.t->elf.sec_relr = relr;
  // Taken before the call, since the hook lowers both counts.
  const uint32_t owner_sections = owner->num_sections, out_sections = f.out->num_sections;
  bool relayout = false;
  ASSERT_TRUE(_vek_x86_elf_size_relr_section(&f.d.params, &relayout));
  EXPECT_FALSE(relayout);
  EXPECT_EQ(owner->num_sections, owner_sections - 1);
  EXPECT_EQ(f.out->num_sections, out_sections - 1);
  EXPECT_EQ(owner->first_section, after);
  // The table must forget the removed section; the finishing call below relies on this null to
  // succeed without writing anything.
  EXPECT_EQ(f.t->elf.sec_relr, nullptr);
  for (vek_section_record *s = f.out->first_section; s; s = s->next) EXPECT_NE(s, out);
  // Nothing is left to finish.
  EXPECT_TRUE(_vek_x86_elf_emit_relr_section(&f.d.params));
  vek_close_without_write(owner);
}

// A plain link_driver is used instead of x86_table_fixture, so the output is x86-64 but the link
// table is not the x86 one. Both hooks must notice this before using x86 fields.
TEST(RelrSizing, ForeignTableIsBadValue) {
  link_driver d;
  vek *out = vek_open_write("/dev/null", "elf64-x86-64");
  ASSERT_TRUE(out && vek_declare_format(out, VEK_FORMAT_OBJECT));
  d.params.output = out;
  bool relayout = false;
  // Clears any earlier error, so the value read below comes from the sizing call.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(_vek_x86_elf_size_relr_section(&d.params, &relayout));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_FALSE(_vek_x86_elf_emit_relr_section(&d.params));
  // With a relocatable output the sizing hook succeeds despite the same foreign table, so this
  // case has to be decided before the table is checked.
  d.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  EXPECT_TRUE(_vek_x86_elf_size_relr_section(&d.params, &relayout));
  vek_close_without_write(out);
}

// ---------------------------------------------------------------------------
// Collecting candidates from input sections

struct collect_case {
  const char *name;
  const char *target;
  const char *object;
  uint32_t output_kind;
  std::vector<uint64_t> aligned;    // offsets in .data of aligned records
  // Adding 0x1000 lets one list tell the two sections apart: 0x9 is offset 9 in .data, while
  // 0x1000 is offset 0 in .data1.
  std::vector<uint64_t> unaligned;  // (section .data1 offsets + 0x1000)
};
void PrintTo(const collect_case &c, std::ostream *os) { *os << c.name; }

class RelrCollect : public testing::TestWithParam<collect_case> {};

TEST_P(RelrCollect, PointerPlacesOfPositionIndependentOutput) {
  const collect_case &c = GetParam();
  x86_table_fixture f(c.target);
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = c.output_kind;
  f.d.params.relr_output = 1;
  vek *in = vek_open_read(fixture(c.object).c_str(), nullptr);
  ASSERT_TRUE(in && vek_detect_format(in, VEK_FORMAT_OBJECT));
  // Collection happens in the relaxation hook, called here for each section of the object just as
  // a link would visit them.
  for (vek_section_record *s = in->first_section; s; s = s->next) {
    // Starts as true so that the check below proves the hook clears it; collecting does not ask
    // for another relaxation round.
    bool again = true;
    ASSERT_TRUE(_vek_x86_elf_link_relax_section(in, s, &f.d.params, &again)) << s->name;
    EXPECT_FALSE(again);
  }
  // Flattens an array to offsets in the order of collection; the comparison is therefore sensitive
  // to order. EXPECT is used inside because ASSERT cannot return from a function that yields a
  // value.
  auto offsets = [&](const vek_x86_relative_reloc_array &a) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < a.count; ++i) {
      const vek_x86_relative_reloc &r = a.elements[i];
      EXPECT_TRUE(r.is_local);
      v.push_back(r.offset + (std::strcmp(r.section->name, ".data1") == 0 ? 0x1000 : 0));
    }
    return v;
  };
  EXPECT_EQ(offsets(f.t->relative_relocs), c.aligned);
  EXPECT_EQ(offsets(f.t->unaligned_relative_relocs), c.unaligned);
  // Each section is collected once.
  vek_section_record *data = vek_lookup_section(in, ".data");
  ASSERT_TRUE(data);
  const uint64_t before = f.t->relative_relocs.count;
  bool again;
  // A second visit to .data must add nothing, or its places would be recorded twice when
  // relaxation runs over the sections again.
  ASSERT_TRUE(_vek_x86_elf_link_relax_section(in, data, &f.d.params, &again));
  EXPECT_EQ(f.t->relative_relocs.count, before);
  vek_close_without_write(in);
}

// The fixed-position executable expects two empty lists: its addresses are known at link time, so
// no relative relocation is needed.
INSTANTIATE_TEST_SUITE_P(
    X86, RelrCollect,
    testing::Values(
        // The odd place and the byte-aligned section stay ordinary relative
        // relocations; the 32-bit field is not a pointer.
        collect_case{"pie", "elf64-x86-64", "relrdata.o", VEK_LINK_OUTPUT_PIE, {0x0, 0x18}, {0x9, 0x1000}},
        collect_case{"shared", "elf64-x86-64", "relrdata.o", VEK_LINK_OUTPUT_SHARED, {0x0, 0x18}, {0x9, 0x1000}},
        collect_case{"pde", "elf64-x86-64", "relrdata.o", VEK_LINK_OUTPUT_EXEC, {}, {}},
        // x32: a 64-bit pointer with addend 0 is a 32-bit one.
        collect_case{"x32", "elf32-x86-64", "relrx32.o", VEK_LINK_OUTPUT_PIE, {0x0}, {}}),
    [](const testing::TestParamInfo<collect_case> &i) { return std::string(i.param.name); });

// Leaves relr_output unset on an otherwise suitable PIE and object, which isolates that option as
// the condition for collecting.
TEST(RelrCollect, NothingWithoutDtRelr) {
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = VEK_LINK_OUTPUT_PIE;
  vek *in = vek_open_read(fixture("relrdata.o").c_str(), nullptr);
  ASSERT_TRUE(in && vek_detect_format(in, VEK_FORMAT_OBJECT));
  for (vek_section_record *s = in->first_section; s; s = s->next) {
    bool again = true;
    ASSERT_TRUE(_vek_x86_elf_link_relax_section(in, s, &f.d.params, &again));
    EXPECT_FALSE(again);
    // The mark that a section has been collected must also stay clear when collecting is off.
    EXPECT_FALSE(s->state & VEK_SECST_RELR_COLLECTED);
  }
  EXPECT_EQ(f.t->relative_relocs.count + f.t->unaligned_relative_relocs.count, 0u);
  vek_close_without_write(in);
}

// ---------------------------------------------------------------------------
// Dynamic relocation classes

struct class_case {
  const char *name;
  const char *target;
  uint32_t type;
  // Index 0 means that the relocation has no symbol, so the class must follow from the type alone.
  uint64_t symbol;  // dynamic symbol index: 1 an IFUNC, 2 a function
  elf_reloc_class expected;
};
void PrintTo(const class_case &c, std::ostream *os) { *os << c.name; }

class RelocClass : public testing::TestWithParam<class_case> {};

TEST_P(RelocClass, TypeOrIfuncSymbol) {
  const class_case &c = GetParam();
  x86_table_fixture f(c.target);
  ASSERT_TRUE(f.t);
  const elf_class_ops *cls = elf_class_of(f.out);
  // Three entries: the zeroed null symbol at index 0, then the IFUNC and the function. The entry
  // size comes from the ELF class, so the same code builds 24-byte and 16-byte symbols.
  std::vector<unsigned char> dynsym(3 * cls->sizeof_sym);
  elf_sym_rec ifunc{}, func{};
  ifunc.st_info = 0x1a;  // global STT_GNU_IFUNC
  func.st_info = 0x12;   // global STT_FUNC
  cls->symbol_out(f.out, &ifunc, dynsym.data() + cls->sizeof_sym, nullptr);
  cls->symbol_out(f.out, &func, dynsym.data() + 2 * cls->sizeof_sym, nullptr);
  vek_section_record sec{};
  // The section borrows the vector's storage, so the vector must not be resized or destroyed
  // before the classification below.
  sec.contents = dynsym.data();
  sec.size = dynsym.size();
  f.t->elf.sec_dynsym = &sec;
  elf_rela_rec rel{};
  // The table's own packing is used because the split between symbol index and type differs
  // between the 64-bit and 32-bit classes.
  rel.r_info = f.t->make_r_info(c.symbol, c.type);
  // True for x32 as well, which shares the x86-64 relocation numbers and classifier; i386 has its
  // own.
  const bool x86_64 = std::strcmp(c.target, "elf32-i386") != 0;
  EXPECT_EQ(x86_64 ? elf_x86_64_reloc_type_class(&f.d.params, nullptr, &rel)
                   : elf_i386_reloc_type_class(&f.d.params, nullptr, &rel),
            c.expected);
}

// The symbol takes precedence over the type: type 6 is normal with the function at index 2 but
// IFUNC with index 1. The irelative rows reach the same class with symbol 0, purely through their
// type, 37 on x86-64 and 42 on i386.
INSTANTIATE_TEST_SUITE_P(
    X86, RelocClass,
    testing::Values(class_case{"glob_dat_ifunc", "elf64-x86-64", 6, 1, ELF_RELOC_IFUNC},
                    class_case{"glob_dat", "elf64-x86-64", 6, 2, ELF_RELOC_NORMAL},
                    class_case{"copy", "elf64-x86-64", 5, 2, ELF_RELOC_COPY},
                    class_case{"jump_slot", "elf64-x86-64", 7, 2, ELF_RELOC_PLT},
                    class_case{"relative", "elf64-x86-64", 8, 0, ELF_RELOC_RELATIVE},
                    class_case{"relative64", "elf32-x86-64", 38, 0, ELF_RELOC_RELATIVE},
                    class_case{"irelative", "elf64-x86-64", 37, 0, ELF_RELOC_IFUNC},
                    class_case{"x32_ifunc", "elf32-x86-64", 1, 1, ELF_RELOC_IFUNC},
                    class_case{"i386_ifunc", "elf32-i386", 6, 1, ELF_RELOC_IFUNC},
                    class_case{"i386_relative", "elf32-i386", 8, 0, ELF_RELOC_RELATIVE},
                    class_case{"i386_copy", "elf32-i386", 5, 2, ELF_RELOC_COPY},
                    class_case{"i386_jump_slot", "elf32-i386", 7, 2, ELF_RELOC_PLT},
                    class_case{"i386_irelative", "elf32-i386", 42, 0, ELF_RELOC_IFUNC},
                    class_case{"i386_32", "elf32-i386", 1, 2, ELF_RELOC_NORMAL}),
    [](const testing::TestParamInfo<class_case> &i) { return std::string(i.param.name); });

TEST(RelocClass, UnreadableDynamicSymbolEndsTheProcess) {
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  // Room for exactly one 64-bit symbol. The relocation below names index 5, which would start at
  // byte 120, so the symbol cannot be read.
  unsigned char one[24] = {};
  vek_section_record sec{};
  sec.contents = one;
  sec.size = sizeof one;
  f.t->elf.sec_dynsym = &sec;
  elf_rela_rec rel{};
  rel.r_info = f.t->make_r_info(5, 6);
  // The statement runs in a child process, and the pattern must match what that process prints to
  // stderr before it dies.
  EXPECT_DEATH(elf_x86_64_reloc_type_class(&f.d.params, nullptr, &rel), "elf64-x86-64");
}

// ---------------------------------------------------------------------------
// glibc version needs

struct libc_case {
  const char *name;
  bool relr, marking;
  // Versions expected in addition to the GLIBC_2.34 need that is present from the start.
  std::vector<std::string> added;
};
void PrintTo(const libc_case &c, std::ostream *os) { *os << c.name; }

class X86LibcNeeds : public testing::TestWithParam<libc_case> {};

TEST_P(X86LibcNeeds, RelrThenPltMarking) {
  const libc_case &c = GetParam();
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  vek *libc = vek_open_read(vek_test::fixture_path("elflink", "libb.so").c_str(), nullptr);
  ASSERT_TRUE(libc && vek_detect_format(libc, VEK_FORMAT_OBJECT));
  // An ordinary test library is given libc's soname, so the version need below appears to be one
  // on glibc without using the system's library.
  elf_data(libc)->dt_name = "libc.so.6";
  vek_x86_link_options options{};
  options.plt_marking = c.marking;
  f.t->link_options = &options;
  f.d.params.relr_output = c.relr;
  // An existing need on a GLIBC_2 version; the function has to keep it while adding its own
  // entries to the same list.
  elf_vernaux_rec v34{};
  v34.node_name = "GLIBC_2.34";
  elf_verneed_rec need{};
  need.owner = libc;
  need.aux_list = &v34;
  need.count = 1;
  elf_data(f.out)->verneed_table = &need;
  elf_version_need_info st{&f.d.params, 4, false};
  elf_x86_64_add_libc_version_needs(&st);
  EXPECT_FALSE(st.failed);
  std::vector<std::string> names;
  for (elf_vernaux_rec *a = need.aux_list; a; a = a->next) names.push_back(a->node_name);
  std::vector<std::string> expected = c.added;
  expected.push_back("GLIBC_2.34");
  // Both lists are sorted because the test fixes which versions are needed, not where new ones are
  // linked in.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The need is a local that is destroyed before the fixture, so the output must not keep a
  // pointer to it.
  elf_data(f.out)->verneed_table = nullptr;
  vek_close_without_write(libc);
}

// The two options act independently: "both" expects exactly the additions of "relr" and "marking"
// together.
INSTANTIATE_TEST_SUITE_P(X86, X86LibcNeeds,
                         testing::Values(libc_case{"none", false, false, {}},
                                         libc_case{"relr", true, false, {"GLIBC_ABI_DT_RELR"}},
                                         libc_case{"marking", false, true, {"GLIBC_2.36"}},
                                         libc_case{"both", true, true, {"GLIBC_ABI_DT_RELR", "GLIBC_2.36"}}),
                         [](const testing::TestParamInfo<libc_case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Through linkdrv

std::string decode_relr(const std::string &file) {
  // The script's output is parsed below as hexadecimal addresses with one separator character
  // after each.
  return vek_test::run("/usr/bin/python3 " + std::string(VEK_TEST_SOURCE_DIR) + "/vek/link/relr_decode.py " + file);
}

// The address of section NAME in llvm-readobj --sections output.
uint64_t section_address(const std::string &sections, const std::string &name) {
  // The trailing space makes the match exact at the end, so asking for .data does not find .data1.
  size_t at = sections.find("Name: " + name + " ");
  if (at == std::string::npos) return 0;
  at = sections.find("Address: 0x", at);
  // "Address: " is 9 characters, so the substring begins at "0x"; 18 characters hold that prefix
  // and up to 16 digits. Parsing stops at the first character that is not a digit. A missing
  // section gives 0.
  return at == std::string::npos ? 0 : std::stoull(sections.substr(at + 9, 18), nullptr, 16);
}

// The places of a PIE linked with DT_RELR are, relative to .data, those
// that carry R_X86_64_RELATIVE in the same link without it; .rela.dyn
// keeps none of them.
TEST(RelrLink, PieWordsGiveTheRelativePlaces) {
  // One object is linked twice, with and without packing, and the ordinary link serves as the
  // reference for the packed one.
  vek_test::scratch_dir dir;
  const std::string packed = dir.path() + "/p", plain = dir.path() + "/q";
  vek_test::program_result r = vek_test::run_program({"linkdrv", "-pie", "--relr", "-o", packed, fixture("relrpie.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = vek_test::run_program({"linkdrv", "-pie", "-o", plain, fixture("relrpie.o")});
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<uint64_t> expected;
  // Offsets from .data are compared because the two outputs have different dynamic sections and
  // may place .data at different addresses.
  const uint64_t plain_data = section_address(vek_test::run("llvm-readobj --sections " + plain), ".data");
  // Each relocation line starts with its address, so parsing the whole line as hexadecimal takes
  // that number and stops at the following space.
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj --dyn-relocations " + plain)))
    if (line.find("R_X86_64_RELATIVE") != std::string::npos)
      expected.push_back(std::stoull(line, nullptr, 16) - plain_data);
  // Pins the reference itself; otherwise two empty lists would agree and the comparison below
  // would prove nothing.
  ASSERT_EQ(expected, (std::vector<uint64_t>{0x0, 0x8, 0x10, 0x28}));

  std::vector<uint64_t> places;
  const uint64_t data = section_address(vek_test::run("llvm-readobj --sections " + packed), ".data");
  std::string words = decode_relr(packed);
  // Each round parses one address, then advances by the characters consumed plus one for the
  // separator, so the loop ends exactly at the end of the text.
  for (size_t at = 0; at < words.size();) {
    size_t used = 0;
    places.push_back(std::stoull(words.substr(at), &used, 16) - data);
    at += used + 1;
  }
  EXPECT_EQ(places, expected);
  const std::string dynamic = vek_test::run("llvm-readobj --dynamic-table " + packed);
  // The entry size in the dynamic table must be the 8-byte word of a 64-bit output.
  EXPECT_NE(dynamic.find("RELRENT  8 (bytes)"), std::string::npos) << dynamic;
  // llvm-readobj lists the decoded .relr.dyn too; no .rela section is left.
  const std::string relocations = vek_test::run("llvm-readobj --relocations " + packed);
  EXPECT_NE(relocations.find(".relr.dyn"), std::string::npos);
  EXPECT_EQ(relocations.find(".rela"), std::string::npos) << relocations;
}

TEST(RelrLink, SharedObjectWithoutCandidatesHasNoRelrDyn) {
  vek_test::scratch_dir dir;
  const std::string out = dir.path() + "/lib.so";
  vek_test::program_result r =
      vek_test::run_program({"linkdrv", "-shared", "--relr", "-o", out, fixture("nopointers.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sections = vek_test::run("llvm-readobj --sections " + out);
  // Finding .dynamic shows that the section listing is real, so the absence of .relr.dyn checked
  // next cannot come from empty tool output.
  EXPECT_NE(sections.find("Name: .dynamic"), std::string::npos);
  EXPECT_EQ(sections.find(".relr.dyn"), std::string::npos);
}

}  // namespace
