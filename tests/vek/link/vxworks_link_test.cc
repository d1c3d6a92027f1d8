// VxWorks links: "__GOTT_BASE__" and "__GOTT_INDEX__" read as weak where
// the loader supplies them and written back global, the loader's PLT
// relocation section, the five TLS dynamic tags and their values, and
// output relocations against shared-object symbols made section-relative.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

// Exercises the VxWorks parts of an ELF link for i386, mostly by calling single hooks on symbols,
// tables and relocations set up by hand, and once by loading an object through the generic linker.
// The fixture assembles small objects, opens them and switches their handles to the VxWorks
// vector. Each test then fills in the driver's link parameters and passes them to the code under
// test. Those parameters hold plain pointers to handles, tables and locals of the test, which must
// outlast the calls that use them.
class VxWorksLink : public testing::Test {
 protected:
  vek_test::scratch_dir dir;
  // Owns what make() opens, so its plain pointers last as long as the fixture. Members are
  // destroyed in reverse order, so the handles go before the scratch folder with their files.
  std::vector<vek_test::handle_ptr> handles;
  link_driver driver;

  // An i386 object read through the VxWorks vector.
  vek *make(const std::string &name, const std::string &source = "  .text\n  nop\n") {
    std::string src = dir.write(name + ".s", source);
    std::string out = dir / name;
    int status = 0;
    vek_test::run("llvm-mc -filetype=obj -triple=i386 " + src + " -o " + out + " 2>&1", &status);
    // A gtest ASSERT can't be used in a function that returns a value, so failure comes back as
    // null and the callers assert on it.
    if (status != 0) return nullptr;
    handles.push_back(vek_test::open_object(out));
    vek *h = handles.back().get();
    // The file is an ordinary i386 object; only the handle's vector changes, so calls made through
    // h->target reach the VxWorks entries.
    h->target = &elf32_i386_vxworks_vec;
    return h;
  }
};

// ---------------------------------------------------------------------------
// GOTT symbols

struct gott_case {
  const char *name;
  const char *symbol;
  uint32_t output_kind;
  // Marks the input as a shared object by its file flag alone; the file behind it stays a
  // relocatable object.
  bool from_shared;
  bool want_weak;
};
// gtest finds this by argument-dependent lookup and prints the case's name in place of its raw
// bytes.
void PrintTo(const gott_case &c, std::ostream *os) { *os << c.name; }

// Adds the parameter to the same fixture, so that the tests without one can go on using
// VxWorksLink directly.
class GottOnAdd : public VxWorksLink, public testing::WithParamInterface<gott_case> {};

TEST_P(GottOnAdd, ReadAsWeakWhereTheLoaderSuppliesIt) {
  const gott_case &c = GetParam();
  vek *in = make("in.o");
  ASSERT_NE(in, nullptr);
  if (c.from_shared) in->file_flags |= VEK_FILE_DYNAMIC;
  driver.params.output_kind = c.output_kind;
  elf_sym_rec sym{};
  sym.st_info = elf_st_info(STB_GLOBAL, STT_NOTYPE);
  const char *name = c.symbol;
  uint32_t flags = VEK_SYM_GLOBAL;
  vek_section_record *section = nullptr;
  uint64_t value = 0;
  ASSERT_TRUE(elf_vxworks_flag_gott_symbol_on_add(in, &driver.params, &sym, &name, &flags, &section, &value));
  // The binding is held twice, in the ELF symbol's st_info and in the generic flags, and the two
  // must agree.
  EXPECT_EQ(elf_st_bind(sym.st_info), c.want_weak ? STB_WEAK : STB_GLOBAL);
  EXPECT_EQ((flags & VEK_SYM_WEAK) != 0, c.want_weak);
  EXPECT_STREQ(name, c.symbol);
}

// A shared or PIE output is enough for weak, and so is a shared input to a plain executable; the
// fourth row has neither. The last row would qualify by its output kind but lacks the two closing
// underscores, so it shows that the whole name is compared.
const gott_case gott_cases[] = {
    {"base_in_shared_output", "__GOTT_BASE__", VEK_LINK_OUTPUT_SHARED, false, true},
    {"index_in_pie", "__GOTT_INDEX__", VEK_LINK_OUTPUT_PIE, false, true},
    {"base_from_shared_input", "__GOTT_BASE__", VEK_LINK_OUTPUT_EXEC, true, true},
    {"base_in_pde_stays", "__GOTT_BASE__", VEK_LINK_OUTPUT_EXEC, false, false},
    {"other_name_stays", "__GOTT_BASE", VEK_LINK_OUTPUT_SHARED, false, false},
};
INSTANTIATE_TEST_SUITE_P(All, GottOnAdd, testing::ValuesIn(gott_cases),
                         [](const testing::TestParamInfo<gott_case> &i) { return i.param.name; });

// Through the ELF linker: in a VxWorks shared object an undefined reference
// to __GOTT_BASE__ is entered weak and written back global.
TEST_F(VxWorksLink, GottBaseWeakInTheLinkGlobalInTheOutput) {
  vek *in = make("in.o", "  .text\n  movl __GOTT_BASE__, %eax\n");
  vek *out = make("out.o");
  ASSERT_TRUE(in && out);
  driver.params.output = out;
  driver.params.output_kind = VEK_LINK_OUTPUT_SHARED;
  driver.params.first_input = in;
  in->link_ref = out;
  vek_link_table *table = out->target->new_link_table(out);
  ASSERT_NE(table, nullptr);
  driver.params.link_table = table;
  ASSERT_TRUE(in->target->link_load_symbols(in, &driver.params));
  // The lookup doesn't create entries, so a non-null result proves that loading the input entered
  // the symbol.
  auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(table, "__GOTT_BASE__", false, false, false));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->base.kind, VEK_LS_UNDEF_WEAK);
  elf_sym_rec written{};
  written.st_info = elf_st_info(STB_WEAK, STT_NOTYPE);
  EXPECT_EQ(elf_vxworks_flag_gott_symbol_on_output(&driver.params, "__GOTT_BASE__", &written, nullptr, h), 1);
  EXPECT_EQ(written.st_info, elf_st_info(STB_GLOBAL, STT_NOTYPE));
  // Any other undefined weak symbol keeps its binding.
  auto *other = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(table, "x", true, true, false));
  ASSERT_NE(other, nullptr);
  other->base.kind = VEK_LS_UNDEF_WEAK;
  other->base.u2.referrer = in;
  // Set back to weak because the call for __GOTT_BASE__ turned this same record global.
  written.st_info = elf_st_info(STB_WEAK, STT_NOTYPE);
  EXPECT_EQ(elf_vxworks_flag_gott_symbol_on_output(&driver.params, "x", &written, nullptr, other), 1);
  EXPECT_EQ(written.st_info, elf_st_info(STB_WEAK, STT_NOTYPE));
  // The table goes while its output is still open; the fixture closes the handles later.
  if (table->release_hook) table->release_hook(out);
}

// ---------------------------------------------------------------------------
// Dynamic sections and tags

TEST_F(VxWorksLink, UnloadedPltRelocationsOnlyForNonPicOutput) {
  vek *dynobj = make("dyn.o");
  vek *out = make("out.o");
  ASSERT_TRUE(dynobj && out);
  // A table on the stack with just its kind and target id filled in; it doesn't come from
  // new_link_table and needs no release.
  vek_x86_link_table table{};
  table.elf.base.kind = VEK_ELF_LINK_TABLE_KIND;
  table.elf.target_id = 14;
  driver.params.link_table = &table.elf.base;
  driver.params.output = out;
  driver.params.output_kind = VEK_LINK_OUTPUT_SHARED;
  // Starts as a non-null section, so the null seen after the call must have been stored by it.
  vek_section_record *unloaded = &vek_absolute_section;
  ASSERT_TRUE(elf_vxworks_make_dynamic_sections(dynobj, &driver.params, &unloaded));
  EXPECT_EQ(unloaded, nullptr);
  EXPECT_EQ(vek_lookup_section(dynobj, ".rel.plt.unloaded"), nullptr);
  // The shared case has to run first: both use dynobj, and the section made here would be found by
  // the lookup above.
  driver.params.output_kind = VEK_LINK_OUTPUT_EXEC;
  ASSERT_TRUE(elf_vxworks_make_dynamic_sections(dynobj, &driver.params, &unloaded));
  ASSERT_NE(unloaded, nullptr);
  EXPECT_STREQ(unloaded->name, ".rel.plt.unloaded");
  EXPECT_EQ(unloaded->align_log2, 2u);
  // The flags are compared whole, so VEK_SECF_ALLOC must be absent: the section takes no memory in
  // the running program.
  EXPECT_EQ(unloaded->flags, VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY | VEK_SECF_READONLY | VEK_SECF_LINKER_CREATED);
}

TEST_F(VxWorksLink, FiveTlsTagsAndTheirValues) {
  vek *out = make("out.o");
  ASSERT_NE(out, nullptr);
  vek_x86_link_table table{};
  table.elf.base.kind = VEK_ELF_LINK_TABLE_KIND;
  table.elf.target_id = 14;
  vek_section_record *dynamic = vek_section_make_flagged(out, ".dynamic", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  vek_section_record *data = vek_section_make_flagged(out, ".tls_data", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  ASSERT_TRUE(dynamic && data);
  table.elf.sec_dynamic = dynamic;
  driver.params.link_table = &table.elf.base;
  driver.params.output = out;

  // Only .tls_data: its three tags.
  ASSERT_TRUE(elf_vxworks_add_tls_dynamic_tags(out, &driver.params));
  // A 32-bit dynamic entry is a 4-byte tag and a 4-byte value, 8 bytes in all.
  EXPECT_EQ(dynamic->size, 3 * 8u);
  vek_section_record *vars = vek_section_make_flagged(out, ".tls_vars", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  ASSERT_NE(vars, nullptr);
  // With the size back at zero, the second call's entries start at offset 0, where the loop below
  // reads them.
  dynamic->size = 0;
  ASSERT_TRUE(elf_vxworks_add_tls_dynamic_tags(out, &driver.params));
  ASSERT_EQ(dynamic->size, 5 * 8u);
  std::vector<elf_dyn_rec> tags(5);
  for (int i = 0; i < 5; ++i) elf_class_of(out)->dyn_in(out, dynamic->contents + 8 * i, &tags[i]);
  std::free(dynamic->contents);
  // Cleared along with the size so that the section keeps no pointer to the freed bytes when the
  // output closes.
  dynamic->contents = nullptr;
  dynamic->size = 0;
  EXPECT_EQ(tags[0].d_tag, 0x60000010);
  EXPECT_EQ(tags[1].d_tag, 0x60000011);
  // The tags come in the order they are added, not by number: the three for .tls_data, then the
  // two for .tls_vars.
  EXPECT_EQ(tags[2].d_tag, 0x60000015);
  EXPECT_EQ(tags[3].d_tag, 0x60000012);
  EXPECT_EQ(tags[4].d_tag, 0x60000013);

  // Addresses and sizes are set only now, after the tags were added: adding needs the sections to
  // exist, and the values are filled in at the finish.
  data->vma = 0x8000;
  data->size = 0x24;
  data->align_log2 = 4;
  vars->vma = 0x9000;
  vars->size = 0x10;
  std::vector<uint64_t> values;
  for (elf_dyn_rec &d : tags) {
    EXPECT_TRUE(elf_vxworks_finish_dynamic_entry(out, &d)) << std::hex << d.d_tag;
    values.push_back(d.d_un);
  }
  // Start, size and alignment of .tls_data, then start and size of .tls_vars. The alignment is in
  // bytes: align_log2 4 gives 1 << 4 = 16.
  EXPECT_EQ(values, (std::vector<uint64_t>{0x8000, 0x24, 16, 0x9000, 0x10}));
  elf_dyn_rec other{6, 7};  // DT_SYMTAB is not a VxWorks tag
  EXPECT_FALSE(elf_vxworks_finish_dynamic_entry(out, &other));
  EXPECT_EQ(other.d_un, 7u);
}

// Output relocations against a symbol that only a shared object defines
// are rewritten against the symbol's output section, the addend taking the
// symbol's offset; other relocations are left to the generic writer as
// they are.
TEST_F(VxWorksLink, SharedObjectSymbolsBecomeSectionRelative) {
  vek *out = make("out.o");
  vek *lib = make("lib.o");
  ASSERT_TRUE(out && lib);
  out->file_flags |= VEK_FILE_DYNAMIC;
  vek_section_record *text = vek_section_make_flagged(out, ".text.out", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  vek_section_record *data = vek_section_make_flagged(out, ".data.out", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  vek_section_record *input = vek_section_make_flagged(lib, ".text.in", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  vek_section_record *defining = vek_section_make_flagged(lib, ".data.in", VEK_SECF_ALLOC | VEK_SECF_CONTENTS);
  ASSERT_TRUE(text && data && input && defining);
  input->out_section = text;
  defining->out_section = data;
  defining->out_offset = 0x10;
  elf_section_data(data)->elf_index = 7;
  // The output's REL section, with room for two relocations.
  unsigned char room[16] = {};
  elf_shdr_rec out_rel{};
  out_rel.sh_entsize = 8;
  out_rel.sh_size = sizeof room;
  out_rel.contents = room;
  elf_section_data(text)->rel.header = &out_rel;
  // The input header gives the number of relocations, 16 / 8 = 2, which must match the two arrays
  // passed with it.
  elf_shdr_rec in_rel{};
  in_rel.sh_entsize = 8;
  in_rel.sh_size = 16;

  vek_elf_link_sym shared{}, regular{};
  shared.base.kind = VEK_LS_DEFINED;
  shared.base.u2.section = defining;
  shared.base.u3.value = 4;
  shared.def_by_shared = 1;
  // The copy differs only in also being defined by a regular object, so def_by_object alone
  // decides which relocation is rewritten.
  regular = shared;
  regular.def_by_object = 1;
  elf_rela_rec relocs[2] = {{0x20, (3u << 8) | 1, 0}, {0x24, (3u << 8) | 1, 0}};
  vek_elf_link_sym *entries[2] = {&shared, &regular};
  ASSERT_TRUE(elf_vxworks_relocs_to_section_relative(out, input, &in_rel, relocs, entries));
  // r_info holds the symbol index above the low 8 bits and the type in them: index 3 becomes 7,
  // the output section's index, and type 1 stays. The addend becomes 0 + 0x10 (the input section's
  // place in .data.out) + 4 (the symbol's value) = 0x14.
  EXPECT_EQ(relocs[0].r_info, (7u << 8) | 1);
  EXPECT_EQ(relocs[0].r_addend, 0x14);
  EXPECT_EQ(entries[0], nullptr);
  EXPECT_EQ(relocs[1].r_info, (3u << 8) | 1);
  EXPECT_EQ(relocs[1].r_addend, 0);
  EXPECT_EQ(entries[1], &regular);
  // Both symbols are marked as having a relocation, even the one whose entry was cleared.
  EXPECT_TRUE(shared.has_reloc && regular.has_reloc);
  EXPECT_EQ(elf_section_data(text)->rel.count, 2u);
  // The header is a local of this test, while the output is closed later by the fixture, so the
  // pointer must not stay behind.
  elf_section_data(text)->rel.header = nullptr;
}

}  // namespace
