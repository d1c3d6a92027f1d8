// Services on an open x86-64 handle: sections made by name and from
// program headers, note lists, mapped contents and offsets in rewritten
// sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/linker.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86.h"

namespace {

// Each test gets its own freshly opened handle on the same relocatable x86-64 object, closed again
// in TearDown. The tests rely on this: they add sections to the handle, store note records in it
// and change fields of .text, none of which may reach the next test.
class OpenObject : public ::testing::Test {
 protected:
  vek_test::quiet_guard quiet;
  vek *h = nullptr;
  void SetUp() override {
    h = vek_open_read(vek_test::fixture_path("elf", "x64.o").c_str(), "elf64-x86-64");
    ASSERT_NE(h, nullptr);
    // The format must be detected before a test body runs, since the tests use the ELF data hung
    // on the handle. A fatal failure here makes gtest skip the body.
    ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  }
  void TearDown() override {
    // gtest still calls TearDown after a failed SetUp, so the handle is null here when the open
    // itself failed.
    if (h) vek_close_without_write(h);
  }
};

TEST_F(OpenObject, NewSectionsTakeSpecialTypes) {
  struct row {
    const char *name;
    uint32_t type;
    uint64_t flags;
  } rows[] = {{".data.rel.ro", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
              {".lbss", SHT_NOBITS, SHF_X86_64_LARGE | SHF_ALLOC | SHF_WRITE},
              {".note.x", SHT_NOTE, 0},
              {".rela.foo", SHT_RELA, 0},
              {".relfoo", 0, 0},  // uses RELA: ".rel" continued by a letter is not REL
              {"plain", 0, 0}};
  // The name is the only input to each call, so type and flags must be derived from it. Names that
  // match no special section, such as "plain", keep 0 for both.
  for (const row &r : rows) {
    vek_section_record *s = vek_section_make_always(h, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    ASSERT_NE(elf_section_data(s), nullptr);
    // Expected for every row, also for names that match no special section.
    EXPECT_TRUE(s->state & VEK_SECST_USE_RELA);
    EXPECT_EQ(elf_section_data(s)->own_header.sh_type, r.type) << r.name;
    EXPECT_EQ(elf_section_data(s)->own_header.sh_flags, r.flags) << r.name;
  }
}

// A segment larger in memory than in the file is split in two. With 0x100 file bytes and 0x300
// memory bytes, the "a" section holds the 0x100 bytes backed by the file and the "b" section the
// remaining 0x200, starting at 0x400000 + 0x100. The names join the given type name, the index and
// the suffix.
TEST_F(OpenObject, SectionsFromProgramHeaders) {
  elf_phdr_rec p{};
  p.p_type = PT_LOAD;
  p.p_flags = PF_R | PF_X;
  p.p_vaddr = p.p_paddr = 0x400000;
  p.p_offset = 0x1000;
  p.p_filesz = 0x100;
  p.p_memsz = 0x300;
  p.p_align = 0x1000;
  ASSERT_TRUE(_vek_elf_section_from_segment(h, &p, 2, "load"));
  vek_section_record *a = vek_lookup_section(h, "load2a");
  vek_section_record *b = vek_lookup_section(h, "load2b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size, 0x100u);
  EXPECT_EQ(a->vma, 0x400000u);
  EXPECT_EQ(a->file_offset, 0x1000u);
  // Only these five flags are compared; others may be set without failing the test. PF_X accounts
  // for the code flag and the missing PF_W for the read-only one.
  EXPECT_EQ(a->flags & (VEK_SECF_CONTENTS | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE | VEK_SECF_READONLY),
            (uint32_t)(VEK_SECF_CONTENTS | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE | VEK_SECF_READONLY));
  EXPECT_EQ(a->align_log2, 12u);
  EXPECT_EQ(b->size, 0x200u);
  EXPECT_EQ(b->vma, 0x400100u);
  EXPECT_FALSE(b->flags & VEK_SECF_CONTENTS);
  EXPECT_TRUE(b->flags & VEK_SECF_ALLOC);
  // The tail starts at 0x400100, which is aligned to 0x100 only, so its power is 8 and not the
  // segment's 12.
  EXPECT_EQ(b->align_log2, 8u);
  // With equal sizes there is no tail to split off, so one section results and its name has no
  // suffix. The new index keeps it apart from the sections made above.
  p.p_memsz = p.p_filesz;
  ASSERT_TRUE(_vek_elf_section_from_segment(h, &p, 3, "load"));
  EXPECT_NE(vek_lookup_section(h, "load3"), nullptr);
}

TEST_F(OpenObject, NoteLists) {
  // A build-id note and a SystemTap note, 4-aligned.
  unsigned char buf[] = {4, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xde, 0xad, 0xbe, 0xef,
                         8, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 's', 't', 'a', 'p', 's', 'd', 't', 0, 0x11, 0x22, 0, 0};
  // Each note is three little-endian words (name size, descriptor size, type), then the name and
  // the descriptor, each padded to 4 bytes. The first takes 12 + 4 + 4 = 20 bytes, the second 12 +
  // 8 + 2 + 2 of padding = 24. Both have type 3, so only the owner name tells them apart.
  ASSERT_TRUE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(buf), sizeof buf, 0x100, 4));
  ASSERT_NE(h->build_id, nullptr);
  EXPECT_EQ(h->build_id->length, 4u);
  EXPECT_EQ(h->build_id->bytes[3], 0xef);
  elf_sdt_note *n = elf_data(h)->sdt_note_list;
  ASSERT_NE(n, nullptr);
  // The recorded size is the descriptor's own 2 bytes, without the padding that follows it.
  EXPECT_EQ(n->size, 2u);
  EXPECT_EQ(n->data[1], 0x22);
  // Bad alignments, short buffers, sizes past the end.
  EXPECT_FALSE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(buf), sizeof buf, 0, 16));
  // An empty list is a success, not an error.
  EXPECT_TRUE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(buf), 0, 0, 4));
  // One byte short of the 12-byte note header.
  EXPECT_FALSE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(buf), 11, 0, 4));
  unsigned char bad[] = {0xff, 0xff, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
  // The name size reads as 0xffff, far more than the 4 bytes left after the header.
  EXPECT_FALSE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(bad), sizeof bad, 0, 4));
  unsigned char bad_desc[] = {4, 0, 0, 0, 0xff, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
  // The name fits and ends exactly at the end of the buffer, so a descriptor of 255 bytes has
  // nothing left to read.
  EXPECT_FALSE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(bad_desc), sizeof bad_desc, 0, 4));
  // An empty build id is refused.
  unsigned char empty_id[] = {4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0};
  // The header and name fill the 16 bytes exactly, so no bounds check can fail here; the refusal
  // comes from the zero descriptor size.
  EXPECT_FALSE(_vek_elf_parse_note_list(h, reinterpret_cast<char *>(empty_id), sizeof empty_id, 0, 4));
}

TEST_F(OpenObject, MappedContentsAndOffsets) {
  vek_section_record *text = vek_lookup_section(h, ".text");
  ASSERT_NE(text, nullptr);
  unsigned char *contents = reinterpret_cast<unsigned char *>(1);
  ASSERT_TRUE(_vek_elf_map_section_contents(h, text, &contents));
  ASSERT_NE(contents, nullptr);
  _vek_elf_munmap_section_contents(text, contents);
  // Releasing a null pointer must be harmless. There is no result to check, so returning is the
  // test.
  _vek_elf_munmap_section_contents(text, nullptr);

  // A reverse-copied 64-bit section of 24 bytes.
  vek_section_record *r = vek_section_make_always(h, "reversed");
  ASSERT_NE(r, nullptr);
  r->size = 24;
  r->flags |= VEK_SECF_REVERSE_COPY;
  // Reverse copying swaps the order of the 8-byte entries: offset 0 maps to 24 - 8 - 0 = 16, and
  // offset 16 to 24 - 8 - 16 = 0.
  EXPECT_EQ(_vek_elf_output_offset_in_section(h, nullptr, r, 0), 16u);
  EXPECT_EQ(_vek_elf_output_offset_in_section(h, nullptr, r, 16), 0u);
  // Same section and size with only the flag cleared, so the offset now passes through unchanged.
  r->flags &= ~VEK_SECF_REVERSE_COPY;
  EXPECT_EQ(_vek_elf_output_offset_in_section(h, nullptr, r, 5), 5u);

  // A REL value against a section that is not merged.
  elf_sym_rec sym{};
  sym.st_value = 0x10;
  vek_section_record *slot = text;
  // The result is the symbol value plus the addend, 0x10 + 4. The section goes in by address
  // because the call may replace it; for an unmerged section it must stay the same, as the next
  // check shows.
  EXPECT_EQ(_vek_elf_local_symbol_rel_address(h, &sym, &slot, 4), 0x14u);
  EXPECT_EQ(slot, text);
}

TEST_F(OpenObject, PrivateDataAndDefaults) {
  vek_elf_file_data *d = elf_data(h);
  EXPECT_EQ(d->extension_id, 41u);
  EXPECT_EQ(d->layout_record, nullptr);  // opened for reading only
  // Allocated space that is not loaded has no bytes in the file, hence NOBITS. Adding the load
  // flag turns it into PROGBITS.
  EXPECT_EQ(_vek_elf_default_section_type(VEK_SECF_ALLOC), (uint32_t)SHT_NOBITS);
  EXPECT_EQ(_vek_elf_default_section_type(VEK_SECF_ALLOC | VEK_SECF_LOAD), (uint32_t)SHT_PROGBITS);
  EXPECT_EQ(_vek_elf_default_section_type(VEK_SECF_COMMON), (uint32_t)SHT_NOBITS);
  vek_section_record *text = vek_lookup_section(h, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_NE(_vek_elf_only_reloc_header(text), nullptr);
  EXPECT_EQ(_vek_elf_plt_reloc_target_section(h, ".text"), text);
  EXPECT_EQ(_vek_elf_plt_reloc_target_section(h, ".plt"), nullptr);
  // Index 0 is the reserved null entry of an ELF section table, and 100000 lies past the end of
  // this one. Both give null.
  EXPECT_EQ(vek_elf_section_of_index(h, 0), nullptr);
  EXPECT_EQ(vek_elf_section_of_index(h, 100000), nullptr);
  // Refused slots answer "not supported".
  EXPECT_EQ(h->target->header_size(h, nullptr), -1);
  // Read straight after the refused call, before another library call can replace the last error.
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

// Slots for which ELF has no operation of its own take the library's
// shared defaults: they succeed and hand out what the generic code makes.
TEST_F(OpenObject, SlotsWithoutElfOperationsTakeSharedDefaults) {
  const vek_format_vector *t = h->target;
  EXPECT_TRUE(t->set_private_flag_word(h, 0));
  EXPECT_TRUE(t->merge_file_private(h, nullptr));
  vek_section_record *text = vek_lookup_section(h, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(t->drop_group(h, text));

  // The compact symbol table is the symbol pointer array.
  int64_t count = 0;
  // This list is the reference: the compact table must have the same count and yield the same
  // names in the same order.
  std::vector<vek_symbol_record *> symbols = vek_test::symbol_array(h, false, &count);
  ASSERT_GT(count, 0);
  void *array = nullptr;
  uint32_t element_size = 0;
  ASSERT_EQ(t->load_compact_symbols(h, false, &array, &element_size), count);
  // The loop below steps through the array in bytes by this size, so it has to be right before any
  // entry is read.
  ASSERT_EQ(element_size, sizeof(vek_symbol_record *));
  auto *entries = static_cast<unsigned char *>(array);
  for (int64_t i = 0; i < count; ++i) {
    vek_symbol_record *s = t->compact_to_symbol(h, false, entries + i * element_size, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, symbols[(size_t)i]->name);
  }
  // The array was allocated by the loading call and belongs to the caller.
  std::free(array);

  // A section given as symbols only goes to the absolute section at its
  // own address.
  text->vma = 0x4000;
  t->link_symbols_only_input(text, nullptr);
  EXPECT_EQ(text->out_section, &vek_absolute_section);
  EXPECT_EQ(text->out_offset, 0x4000u);

  // Clears the error left by earlier calls, so the code checked below must come from the next one.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_EQ(t->new_debug_symbol(h), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

TEST_F(OpenObject, LargeCommonSymbolsGoToLargeCommon) {
  const elf_backend_record *b = elf_backend_of(h);
  ASSERT_EQ(b->link_add_symbol_hook, elf_x86_64_place_large_common_symbol);
  elf_sym_rec sym{};
  sym.st_size = 64;
  sym.st_shndx = SHN_INTERNAL_X86_64_LCOMMON;
  const char *name = "big";
  uint32_t flags = 0;
  vek_section_record *section = nullptr;
  uint64_t value = 0;
  // The hook reports through its pointer arguments. For a common symbol the value handed back is
  // its size: st_value is 0 here, so the 64 can only come from st_size.
  ASSERT_TRUE(b->link_add_symbol_hook(h, nullptr, &sym, &name, &flags, &section, &value));
  ASSERT_NE(section, nullptr);
  EXPECT_STREQ(section->name, "LARGE_COMMON");
  EXPECT_EQ(section->flags, (uint32_t)(VEK_SECF_ALLOC | VEK_SECF_COMMON | VEK_SECF_LINKER_CREATED));
  EXPECT_TRUE(elf_section_data(section)->own_header.sh_flags & SHF_X86_64_LARGE);
  EXPECT_EQ(value, 64u);
  vek_section_record *again = nullptr;
  ASSERT_TRUE(b->link_add_symbol_hook(h, nullptr, &sym, &name, &flags, &again, &value));
  // The second symbol must reuse the section made for the first one, not add another of the same
  // name.
  EXPECT_EQ(again, section);
  // Other symbols are left alone.
  sym.st_shndx = SHN_INTERNAL_COMMON;
  vek_section_record *untouched = nullptr;
  ASSERT_TRUE(b->link_add_symbol_hook(h, nullptr, &sym, &name, &flags, &untouched, &value));
  EXPECT_EQ(untouched, nullptr);
  // The i386 backend leaves this hook empty, so callers must test it for null.
  EXPECT_EQ(elf_backend_of_vector(&elf32_i386_vec)->link_add_symbol_hook, nullptr);
}

// Merging a common symbol into a link entry that holds a common symbol of
// the other kind (ordinary or large) leaves an ordinary common symbol.
enum class section_kind { ordinary_common, large_common, text };
// Which side the hook changes. In entry_gets_file_common the existing entry is moved to the file's
// "COMMON" section and the new symbol keeps its section; in new_gets_ordinary_common the new
// symbol's section is replaced and the entry stays as it was.
enum class merge_result { unchanged, entry_gets_file_common, new_gets_ordinary_common };

struct common_case {
  const char *name;
  bool old_is_definition;
  bool new_is_definition;
  uint8_t entry_kind;
  uint32_t new_shndx;
  section_kind new_section;
  section_kind old_section;
  merge_result result;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const common_case &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from OpenObject.
class CommonKinds : public OpenObject, public ::testing::WithParamInterface<common_case> {
 protected:
  // The two common sections are library-wide objects compared by address; .text comes from the
  // open handle and stands for a section that is not common.
  vek_section_record *section_of(section_kind k) {
    switch (k) {
      case section_kind::ordinary_common:
        return &vek_common_section;
      case section_kind::large_common:
        return &vek_elf_large_common_section;
      default:
        return vek_lookup_section(h, ".text");
    }
  }
};

TEST_P(CommonKinds, ReconcileCommonKinds) {
  const common_case &c = GetParam();
  const elf_backend_record *b = elf_backend_of(h);
  ASSERT_EQ(b->merge_symbol_hook, elf_x86_64_reconcile_common_kinds);
  // The section starts as null, so a non-null value after the call was written by the hook through
  // entry.base.u2.common.
  vek_link_common_info info{4, nullptr};
  vek_elf_link_sym entry{};
  entry.base.kind = c.entry_kind;
  entry.base.u2.common = &info;
  elf_sym_rec sym{};
  sym.st_shndx = c.new_shndx;
  // Kept because the hook receives the address of section and may overwrite it.
  vek_section_record *const given = section_of(c.new_section);
  vek_section_record *section = given;
  ASSERT_TRUE(b->merge_symbol_hook(&entry, &sym, &section, c.new_is_definition, c.old_is_definition, h,
                                   section_of(c.old_section)));
  // Looked up only after the hook has run, since the hook is what creates this section; the
  // unchanged cases check that it does not exist otherwise.
  vek_section_record *common = vek_lookup_section(h, "COMMON");
  switch (c.result) {
    case merge_result::unchanged:
      EXPECT_EQ(section, given);
      EXPECT_EQ(info.section, nullptr);
      EXPECT_EQ(common, nullptr);
      break;
    case merge_result::entry_gets_file_common:
      EXPECT_EQ(section, given);
      ASSERT_NE(common, nullptr);
      EXPECT_EQ(info.section, common);
      EXPECT_EQ(common->flags, (uint32_t)VEK_SECF_ALLOC);
      break;
    case merge_result::new_gets_ordinary_common:
      EXPECT_EQ(section, &vek_common_section);
      EXPECT_EQ(info.section, nullptr);
      break;
  }
}

constexpr uint32_t k_common = SHN_INTERNAL_COMMON, k_lcommon = SHN_INTERNAL_X86_64_LCOMMON;
using sk = section_kind;
using mr = merge_result;
// The first two cases are the merges that change something, one in each order. Each of the other
// six differs from one of these in a single condition, and that alone must stop the change:
// new_definition, for example, is normal_after_large with new_is_definition set. The case names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Merges, CommonKinds,
    ::testing::Values(
        common_case{"normal_after_large", false, false, VEK_LS_COMMON, k_common, sk::ordinary_common,
                    sk::large_common, mr::entry_gets_file_common},
        common_case{"large_after_normal", false, false, VEK_LS_COMMON, k_lcommon, sk::large_common,
                    sk::ordinary_common, mr::new_gets_ordinary_common},
        common_case{"old_definition", true, false, VEK_LS_COMMON, k_lcommon, sk::large_common,
                    sk::ordinary_common, mr::unchanged},
        common_case{"new_definition", false, true, VEK_LS_COMMON, k_common, sk::ordinary_common,
                    sk::large_common, mr::unchanged},
        common_case{"entry_not_common", false, false, VEK_LS_DEFINED, k_common, sk::ordinary_common,
                    sk::large_common, mr::unchanged},
        common_case{"new_section_not_common", false, false, VEK_LS_COMMON, k_lcommon, sk::text,
                    sk::ordinary_common, mr::unchanged},
        common_case{"same_section", false, false, VEK_LS_COMMON, k_lcommon, sk::large_common, sk::large_common,
                    mr::unchanged},
        common_case{"old_section_not_large", false, false, VEK_LS_COMMON, k_common, sk::ordinary_common, sk::text,
                    mr::unchanged}),
    [](const ::testing::TestParamInfo<common_case> &info) { return info.param.name; });

// Without a link (no dynamic symbols to read) the type alone decides the
// dynamic relocation class of both families.
TEST(X86DynamicRelocClass, TypeDecidesWithoutALinkTable) {
  for (const vek_format_vector *v : {&elf64_x86_64_vec, &elf32_i386_vec}) {
    const elf_backend_record *b = elf_backend_of_vector(v);
    const std::pair<uint32_t, elf_reloc_class> cases[] = {
        {5u, ELF_RELOC_COPY}, {7u, ELF_RELOC_PLT}, {8u, ELF_RELOC_RELATIVE}, {1u, ELF_RELOC_NORMAL}};
    for (const auto &c : cases) {
      // With symbol index 0 the info word equals the type number, so it reads the same under the
      // ELF32 and the ELF64 packing and one record serves both backends.
      elf_rela_rec rel{0, vek_elf64_r_info(0, c.first), 0};
      EXPECT_EQ(b->dynamic_reloc_class_hook(nullptr, nullptr, &rel), c.second) << v->target_name << " " << c.first;
    }
  }
}

TEST_F(OpenObject, RelocationDescriptionsThroughTheTarget) {
  const vek_reloc_howto *pc32 = h->target->howto_by_name(h, "R_X86_64_PC32");
  ASSERT_NE(pc32, nullptr);
  EXPECT_EQ(pc32->type, 2u);
  vek_reloc r{};
  // Symbol 1 with type 2, the number checked for PC32 above.
  elf_rela_rec rel{0, vek_elf64_r_info(1, 2), -4};
  ASSERT_TRUE(elf_backend_of(h)->rela_to_howto(h, &r, &rel));
  // Compares addresses: lookup by name and lookup by type number must lead to the same
  // description, not to equal copies.
  EXPECT_EQ(r.howto, pc32);
}

}  // namespace
