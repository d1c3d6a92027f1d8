// Output section headers, group member lists, the symbol rules of the
// output symbol table, the contents digest, files without a section header
// table, and the writer's checks on stored contents and relocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf_copy_driver.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/x86/elf-x86.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"
#include "vek/x86/elf-x86-link.h"

namespace {

using vek_test::g_messages;

// An output handle of TARGET named "out.o" (for the messages), with its
// section-name builder made, closed without writing at the end.
struct out_file {
  // Declared first and so destroyed last: the handle is closed while its directory object still
  // exists.
  vek_test::scratch_dir dir;
  vek *h = nullptr;
  // The steps build on each other: the format is declared before the machine is selected, and the
  // file header is prepared last. If opening fails, h stays null, so a test checks h before using
  // it.
  explicit out_file(const char *target) {
    h = vek_open_write(dir.file("out.o").c_str(), target);
    if (!h || !vek_declare_format(h, VEK_FORMAT_OBJECT)) return;
    // The handle was opened under a scratch path. The short name replaces it, so the tests can
    // compare messages as fixed text.
    vek_set_handle_filename(h, "out.o");
    h->target->select_machine(h, elf_backend_of(h)->cpu_arch, 0);
    _vek_elf_prepare_file_header(h, nullptr);
  }
  ~out_file() {
    if (h) vek_close_without_write(h);
  }
  vek_section_record *section(const char *name, uint32_t flags) {
    return vek_section_make_always_flagged(h, name, flags);
  }
  // The name a header's name index stands for (lays the builder out).
  std::string name_of(const elf_shdr_rec *hdr) {
    elf_strtab_pool *pool = elf_data(h)->layout_record->shstrtab_pool;
    // Equal totals are taken as the sign that the pool has not been laid out yet. When they
    // differ, the layout step is skipped, so the helper can be called repeatedly.
    if (_vek_elf_strtab_total_size(pool) == _vek_elf_strtab_entry_count(pool)) _vek_elf_strtab_layout(pool);
    // sh_name is still an entry's index in the pool here, not a byte offset into a finished table.
    // A failed lookup gives an empty string.
    const char *s = _vek_elf_strtab_string(pool, hdr->sh_name, nullptr);
    return s ? s : "";
  }
};

// Flags of ordinary code. VEK_SECF_READONLY is what keeps SHF_WRITE out of the header: the "code"
// case below expects just SHF_ALLOC and SHF_EXECINSTR.
constexpr uint32_t k_code = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE | VEK_SECF_READONLY | VEK_SECF_CONTENTS;

// ---------------------------------------------------------------------------
// The relocation section header of a section

struct reloc_header_case {
  const char *target;
  const char *name;
  // Also decides which of the section's two relocation slots, rela or rel, must be filled. The
  // other one must stay null.
  uint32_t type;
  uint64_t entsize;
  uint64_t align;
};
void PrintTo(const reloc_header_case &c, std::ostream *os) { *os << c.target; }

class RelocHeader : public ::testing::TestWithParam<reloc_header_case> {};

TEST_P(RelocHeader, NamedTypedAndSized) {
  const reloc_header_case &c = GetParam();
  out_file o(c.target);
  ASSERT_NE(o.h, nullptr);
  // VEK_SECF_RELOC asks for the relocation header, which is made together with the section's own
  // header.
  vek_section_record *text = o.section(".text", k_code | VEK_SECF_RELOC);
  elf_header_progress progress{nullptr, false};
  _vek_elf_prepare_section_header(o.h, text, &progress);
  // The call returns nothing useful here. It reports trouble by setting this flag, which has to
  // start out false.
  ASSERT_FALSE(progress.failed);
  vek_elf_section_rec *es = elf_section_data(text);
  const elf_shdr_rec *r = c.type == SHT_RELA ? es->rela.header : es->rel.header;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(c.type == SHT_RELA ? es->rel.header : es->rela.header, nullptr);
  EXPECT_EQ(o.name_of(r), c.name);
  EXPECT_EQ(r->sh_type, c.type);
  EXPECT_EQ(r->sh_entsize, c.entsize);
  EXPECT_EQ(r->sh_addralign, c.align);
  // No SHF_INFO_LINK at this stage, even though the header describes relocations for another
  // section.
  EXPECT_EQ(r->sh_flags, 0u);
}

// The entry size follows from the word size and from whether addends are stored. RELA has three
// words, 3 * 8 = 24 or 3 * 4 = 12, and REL has two, 2 * 4 = 8. elf32-x86-64 combines 32-bit words
// with RELA, so neither value can be derived from the other.
INSTANTIATE_TEST_SUITE_P(Targets, RelocHeader,
                         ::testing::Values(reloc_header_case{"elf64-x86-64", ".rela.text", SHT_RELA, 24, 8},
                                           reloc_header_case{"elf32-x86-64", ".rela.text", SHT_RELA, 12, 4},
                                           reloc_header_case{"elf32-i386", ".rel.text", SHT_REL, 8, 4}),
                         [](const ::testing::TestParamInfo<reloc_header_case> &i) {
                           std::string n = i.param.target;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------
// One section's header

struct header_case {
  const char *name;      // test name
  const char *section;   // section name
  uint32_t flags;        // VEK_SECF_*
  uint64_t vma;
  // Given as a power of two. The expected addralign can be smaller when the address is less
  // aligned than this.
  uint32_t align_log2;
  uint32_t preset_type;  // header type before preparation (0: as made)
  uint32_t type;         // expected
  uint64_t addralign;    // expected
  uint64_t sh_flags;     // expected
  uint64_t entsize;      // expected
  const char *message;   // expected report ("" none)
  // When true, the test stops after the message and the flag, so the other expected values of the
  // row are not looked at.
  bool fails;
};
void PrintTo(const header_case &c, std::ostream *os) { *os << c.name; }

class SectionHeader : public ::testing::TestWithParam<header_case> {};

TEST_P(SectionHeader, Prepared) {
  const header_case &c = GetParam();
  vek_test::message_guard guard;
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_section_record *s = o.section(c.section, c.flags);
  s->vma = s->lma = c.vma;
  s->align_log2 = c.align_log2;
  s->size = 16;
  // The same for every case, yet sh_entsize is 1 for the mergeable strings alone. Other cases
  // expect 0, or 8 for .init_array, where the section type decides.
  s->entry_size = 1;
  elf_shdr_rec *h = &elf_section_data(s)->own_header;
  // Skipped for 0, so a type that was already given to the section when it was made, such as that
  // of .bss, is left in place.
  if (c.preset_type) h->sh_type = c.preset_type;
  elf_header_progress progress{nullptr, false};
  _vek_elf_prepare_section_header(o.h, s, &progress);
  EXPECT_EQ(g_messages, c.message);
  EXPECT_EQ(progress.failed, c.fails);
  if (c.fails) return;
  EXPECT_EQ(o.name_of(h), c.section);
  EXPECT_EQ(h->sh_type, c.type);
  EXPECT_EQ(h->sh_addralign, c.addralign);
  EXPECT_EQ(h->sh_flags, c.sh_flags);
  EXPECT_EQ(h->sh_entsize, c.entsize);
  // A section without VEK_SECF_ALLOC has no place in memory, so its header address is 0.
  EXPECT_EQ(h->sh_addr, (c.flags & VEK_SECF_ALLOC) ? c.vma : 0);
  EXPECT_EQ(h->sh_size, 16u);
  EXPECT_EQ(h->section, s);
}

// Without VEK_SECF_READONLY, so headers made from these flags carry SHF_WRITE.
constexpr uint32_t k_data = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;
// Alignment 2^4 at address 0x1004 gives 4, the lowest set bit of the address, while 0x1000 leaves
// the full 16. Power 62 still fits and 63 is refused. A .bss with contents turns into PROGBITS
// with a warning, but an unallocated section preset to NOBITS keeps its type. SHF_WRITE depends on
// the missing read-only flag and not on allocation, as the power_62_accepted case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionHeader,
    ::testing::Values(
        header_case{"alignment_limited_by_address", ".data", k_data, 0x1004, 4, 0, SHT_PROGBITS, 4, SHF_ALLOC | SHF_WRITE,
                    0, "", false},
        header_case{"code", ".text", k_code, 0x1000, 4, 0, SHT_PROGBITS, 16, SHF_ALLOC | SHF_EXECINSTR, 0, "", false},
        header_case{"bss_is_nobits", ".bss", VEK_SECF_ALLOC, 0, 5, 0, SHT_NOBITS, 32, SHF_ALLOC | SHF_WRITE, 0, "",
                    false},
        header_case{"nobits_with_contents_changes", ".bss", k_data, 0, 3, 0, SHT_PROGBITS, 8, SHF_ALLOC | SHF_WRITE, 0,
                    "warning: section `.bss' type changed to PROGBITS\n", false},
        header_case{"unallocated_nobits_stays", ".keep", VEK_SECF_CONTENTS | VEK_SECF_READONLY, 0, 0, SHT_NOBITS,
                    SHT_NOBITS, 1, 0, 0, "", false},
        header_case{"power_62_accepted", ".foo", VEK_SECF_CONTENTS, 0, 62, 0, SHT_PROGBITS, (uint64_t)1 << 62,
                    SHF_WRITE, 0, "", false},
        header_case{"power_63_refused", ".foo", VEK_SECF_CONTENTS, 0, 63, 0, 0, 0, 0, 0,
                    "out.o: error: alignment power 63 of section `.foo' is too big\n", true},
        header_case{"mergeable_strings", ".rodata.str", k_data | VEK_SECF_READONLY | VEK_SECF_MERGE | VEK_SECF_STRINGS,
                    0, 0, 0, SHT_PROGBITS, 1, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1, "", false},
        header_case{"thread_local", ".tdata", k_data | VEK_SECF_THREAD_LOCAL, 0, 2, 0, SHT_PROGBITS, 4,
                    SHF_ALLOC | SHF_WRITE | SHF_TLS, 0, "", false},
        header_case{"excluded", ".gnu.exclude", VEK_SECF_CONTENTS | VEK_SECF_READONLY | VEK_SECF_EXCLUDE, 0, 0, 0,
                    SHT_PROGBITS, 1, SHF_EXCLUDE, 0, "", false},
        header_case{"init_array_entry_size", ".init_array", k_data, 0, 3, 0, SHT_INIT_ARRAY, 8, SHF_ALLOC | SHF_WRITE,
                    8, "", false}),
    [](const ::testing::TestParamInfo<header_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Group member lists

class GroupContents : public ::testing::TestWithParam<bool> {};

// Three members reached from next_in_group fill the words from the end;
// a buffer with room for two is reported and keeps its flag word.
TEST_P(GroupContents, WordsFromTheEnd) {
  const bool roomy = GetParam();
  // The short buffer raises a library assertion, which is counted through this guard and compared
  // at the end.
  vek_test::assert_guard asserts;
  vek_test::message_guard guard;
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_section_record *g = o.section(".group", VEK_SECF_GROUP | VEK_SECF_LINK_ONCE | VEK_SECF_CONTENTS);
  // One 4-byte flag word and three 4-byte members make 16 bytes. 12 bytes leave room for two
  // members.
  g->size = roomy ? 16 : 12;
  vek_section_record *m[3];
  for (int i = 0; i < 3; ++i) {
    m[i] = o.section((".text.m" + std::to_string(i)).c_str(), k_code);
    // The list records output sections. Pointing a member at itself makes it its own output, so
    // its elf_index is the number written.
    m[i]->out_section = m[i];
    elf_section_data(m[i])->elf_index = 5 + i;
  }
  // The group points at the first member and the members form a ring, m0 to m1 to m2 and back to
  // m0. The walk has to end on meeting the first member again, not on a null.
  elf_section_data(g)->next_in_group = m[0];
  for (int i = 0; i < 3; ++i) elf_section_data(m[i])->next_in_group = m[(i + 1) % 3];
  elf_section_data(g)->own_header.sh_info = 9;  // the signature's index, already known
  bool failed = false;
  _vek_elf_write_group_contents(o.h, g, &failed);
  EXPECT_FALSE(failed);
  ASSERT_NE(g->contents, nullptr);
  // The section and its header share one buffer, which the call itself provided.
  EXPECT_EQ(elf_section_data(g)->own_header.contents, g->contents);
  const unsigned char *w = g->contents;
  // The first word is the flag. VEK_SECF_LINK_ONCE on the group section is what makes it
  // GRP_COMDAT.
  EXPECT_EQ(vek_read_le32(w), (uint64_t)GRP_COMDAT);
  if (roomy) {
    // Member 0, index 5, takes the last word at offset 12. Indices 6 and 7 follow at 8 and 4, so
    // the file lists the members in reverse order of the ring.
    EXPECT_EQ(vek_read_le32(w + 12), 5u);
    EXPECT_EQ(vek_read_le32(w + 8), 6u);
    EXPECT_EQ(vek_read_le32(w + 4), 7u);
    EXPECT_EQ(vek_test::g_assertions, 0);
  } else {
    // With 12 bytes, filling starts at offset 8: 5 goes there, 6 goes to 4, and the next step
    // would reach the flag word. Index 7 is left out with one assertion, yet failed stays false.
    EXPECT_EQ(vek_read_le32(w + 8), 5u);
    EXPECT_EQ(vek_read_le32(w + 4), 6u);
    EXPECT_EQ(vek_test::g_assertions, 1);
  }
}
INSTANTIATE_TEST_SUITE_P(Buffers, GroupContents, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "room" : "too_small"; });

// ---------------------------------------------------------------------------
// Symbol rules

TEST(SymbolRules, GlobalAndDropped) {
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_section_record *text = o.section(".text", k_code);
  // Makes a symbol through the target, as the library's own readers do not take part here, and
  // sets just the two fields the rules look at.
  auto sym = [&](uint32_t flags, vek_section_record *s) {
    vek_symbol_record *x = o.h->target->new_symbol(o.h);
    x->flags = flags;
    x->section = s;
    return x;
  };
  // Undefined and common symbols count as global by their section alone, even with no flags set.
  EXPECT_TRUE(_vek_elf_symbol_is_global(o.h, sym(0, &vek_undefined_section)));
  EXPECT_TRUE(_vek_elf_symbol_is_global(o.h, sym(0, &vek_common_section)));
  EXPECT_TRUE(_vek_elf_symbol_is_global(o.h, sym(VEK_SYM_WEAK, text)));
  EXPECT_FALSE(_vek_elf_symbol_is_global(o.h, sym(VEK_SYM_LOCAL, text)));

  // A null symbol is not dropped, but a symbol without a section is. Callers must therefore not
  // read "not dropped" as "there is a symbol".
  EXPECT_FALSE(_vek_elf_symbol_is_dropped(nullptr));
  EXPECT_TRUE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_GLOBAL, nullptr)));
  EXPECT_TRUE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_SECTION, text)));
  // A section symbol survives only when marked as used, and the cases below show that the mark is
  // not enough on its own.
  EXPECT_FALSE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_SECTION | VEK_SYM_SECTION_USED, text)));
  vek_section_record *merged = o.section(".rodata.str", k_data);
  // An absolute output section normally means that the input section was discarded. The merge mark
  // set next makes the exception, because merged contents live on elsewhere.
  merged->out_section = &vek_absolute_section;
  vek_section_set_info_kind(merged, VEK_SEC_INFO_MERGE);
  EXPECT_FALSE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_SECTION | VEK_SYM_SECTION_USED, merged)));
  vek_section_record *discarded = o.section(".text.gone", k_code);
  discarded->out_section = &vek_absolute_section;
  EXPECT_TRUE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_SECTION | VEK_SYM_SECTION_USED, discarded)));
  // A discarded section takes ordinary global symbols with it too, not just its section symbol.
  EXPECT_TRUE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_GLOBAL, discarded)));
  vek_section_record *inside = o.section(".text.inside", k_code);
  inside->out_section = text;
  // The section begins 8 bytes into .text, so a symbol for it would not stand for the start of an
  // output section. It is dropped although it is marked as used.
  inside->out_offset = 8;
  EXPECT_TRUE(_vek_elf_symbol_is_dropped(sym(VEK_SYM_SECTION | VEK_SYM_SECTION_USED, inside)));
}

// ---------------------------------------------------------------------------
// The contents digest

uint64_t digest_of(const std::string &path) {
  vek_test::handle_ptr h = vek_test::open_object(path);
  // 0 stands for a file that could not be opened. The caller checks for it before comparing
  // digests.
  if (!h) return 0;
  uint64_t state = 1469598103934665603ull;
  // The lambda captures nothing, so the running state comes in through arg. Each byte is mixed in
  // by xor and then a multiplication that wraps at 64 bits, which makes the result depend on the
  // order of the bytes as well as on their values.
  auto feed = [](const void *data, size_t size, void *arg) {
    uint64_t *st = static_cast<uint64_t *>(arg);
    for (size_t i = 0; i < size; ++i) *st = (*st ^ static_cast<const unsigned char *>(data)[i]) * 1099511628211ull;
  };
  EXPECT_TRUE(elf_class_of(h.get())->digest_contents(h.get(), feed, &state));
  return state;
}

TEST(Digest, FileOffsetsDoNotCount) {
  vek_test::scratch_dir dir;
  // Builds an object from a YAML description with yaml2obj. The gap text goes between .text and
  // .data, so it can move .data in the file without changing either section.
  auto make = [&](const char *name, const char *gap, const char *data) {
    std::string yaml = dir.file(std::string(name) + ".yaml");
    std::string obj = dir.file(std::string(name) + ".o");
    FILE *f = std::fopen(yaml.c_str(), "w");
    std::fprintf(f,
                 "--- !ELF\nFileHeader: {Class: ELFCLASS64, Data: ELFDATA2LSB, Type: ET_REL, Machine: EM_X86_64}\n"
                 "Sections:\n"
                 "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [SHF_ALLOC, SHF_EXECINSTR]\n"
                 "    Content: \"9090c3\"\n"
                 "%s"
                 "  - Name: .data\n    Type: SHT_PROGBITS\n    Flags: [SHF_ALLOC, SHF_WRITE]\n"
                 "    Content: \"%s\"\n",
                 gap, data);
    std::fclose(f);
    vek_test::run("yaml2obj '" + yaml + "' -o '" + obj + "'");
    return obj;
  };
  // b differs from a by 0x40 bytes of fill before .data, and c by the last byte of .data. The
  // digest must ignore the first difference and notice the second.
  std::string a = make("a", "", "01020304");
  std::string b = make("b", "  - Type: Fill\n    Pattern: \"00\"\n    Size: 0x40\n", "01020304");
  std::string c = make("c", "", "01020305");
  std::vector<vek_test::readobj_section> sa = vek_test::readobj_sections(a), sb = vek_test::readobj_sections(b);
  ASSERT_GE(sa.size(), 3u);
  ASSERT_EQ(sa.size(), sb.size());
  // Index 2 is .data, after the null header and .text. If the fill had moved nothing, the equality
  // below would prove nothing.
  ASSERT_NE(sa[2].offset, sb[2].offset);  // the files do differ in layout
  uint64_t da = digest_of(a);
  // Rules out the value for a file that would not open. Otherwise two failures would compare as
  // equal digests.
  EXPECT_NE(da, 0u);
  EXPECT_EQ(da, digest_of(b));
  EXPECT_NE(da, digest_of(c));
}

// ---------------------------------------------------------------------------
// Files without a section header table

class NoSectionHeaders : public ::testing::TestWithParam<const char *> {};

TEST_P(NoSectionHeaders, OnlyTheFileHeaderAndContents) {
  vek_test::scratch_dir dir;
  harness_file f;
  f.target = GetParam();
  f.file_flags = VEK_FILE_NO_SECTION_HEADER;
  f.sections.push_back({.name = ".text", .flags = k_code, .bytes = {0x90, 0x90, 0xc3}});
  std::string path = dir.file("out.o");
  ASSERT_TRUE(harness_write(f, path));
  std::vector<unsigned char> b = vek_test::read_bytes(path);
  // Byte 4 of an ELF file is its class, and 2 means 64-bit. The size is tested first so that a
  // short file is not read past its end.
  const bool elf64 = b.size() > 4 && b[4] == 2;
  const size_t ehsize = elf64 ? 64 : 52;
  // The file header and three bytes of code, 67 bytes in all for ELF64 and 55 for ELF32: no name
  // table and no padding. The bytes checked below are within this size.
  ASSERT_EQ(b.size(), ehsize + 3);
  EXPECT_EQ(b[ehsize], 0x90);
  EXPECT_EQ(b[ehsize + 2], 0xc3);
  uint64_t shoff = elf64 ? vek_read_le64(&b[40]) : vek_read_le32(&b[32]);
  // The offset of e_shentsize. The two fields after it, at +2 and +4, are the ones checked for 0.
  size_t at = elf64 ? 58 : 46;  // e_shentsize, e_shnum, e_shstrndx
  EXPECT_EQ(shoff, 0u);
  EXPECT_EQ(vek_read_le16(&b[at + 2]), 0u);
  EXPECT_EQ(vek_read_le16(&b[at + 4]), 0u);
}
INSTANTIATE_TEST_SUITE_P(Classes, NoSectionHeaders, ::testing::Values("elf64-x86-64", "elf32-i386"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           // The character at index 3 is '6' in "elf64-x86-64" and '3' in
                           // "elf32-i386".
                           return std::string(i.param[3] == '6' ? "elf64" : "elf32");
                         });

// ---------------------------------------------------------------------------
// Contents stored into a section whose place is not known yet

struct store_case {
  const char *name;
  uint64_t offset;
  uint64_t count;
  // Whether the header has a buffer to store into. Without one, a store of no bytes still
  // succeeds.
  bool buffer;
  bool ok;
  const char *message;
};
void PrintTo(const store_case &c, std::ostream *os) { *os << c.name; }

class WaitingStore : public ::testing::TestWithParam<store_case> {};

TEST_P(WaitingStore, BoundsAndBuffer) {
  const store_case &c = GetParam();
  vek_test::message_guard guard;
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_section_record *foo = o.section(".foo", VEK_SECF_CONTENTS);
  vek_section_put_size(foo, 20);
  // The layout is done before the header is altered, so the values set below are the ones the
  // store sees.
  ASSERT_TRUE(_vek_elf_lay_out_file(o.h, nullptr));
  elf_shdr_rec *h = &elf_section_data(foo)->own_header;
  unsigned char buffer[20] = {};
  // All ones in sh_offset mark a section whose place in the file is not known yet. Stores then go
  // to the header's buffer instead of the file.
  h->sh_offset = ~(uint64_t)0;
  h->contents = c.buffer ? buffer : nullptr;
  unsigned char data[16];
  std::memset(data, 0xab, sizeof data);
  EXPECT_EQ(o.h->target->store_section_bytes(o.h, foo, data, c.offset, c.count), c.ok);
  EXPECT_EQ(g_messages, c.message);
  if (!c.ok) EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  if (c.ok && c.count) {
    // The first and last stored byte are checked. For "fits" these are buffer[4] and buffer[19],
    // the very end of the section.
    EXPECT_EQ(buffer[c.offset], 0xab);
    EXPECT_EQ(buffer[c.offset + c.count - 1], 0xab);
  }
  // The buffer is a local that goes away before o does, so the header must not point to it when
  // the destructor closes the handle.
  h->contents = nullptr;
}

// The section has 20 bytes. 4 + 16 = 20 just fits and 8 + 16 = 24 does not. An offset of 2^64 - 8
// plus 16 wraps round to 8, so a check on the bare sum would let it through; it must be refused
// like the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingStore,
    ::testing::Values(store_case{"fits", 4, 16, true, true, ""},
                      store_case{"past_the_end", 8, 16, true, false,
                                 "out.o:.foo: error: attempting to write over the end of the section\n"},
                      store_case{"offset_near_wrap", ~(uint64_t)0 - 7, 16, true, false,
                                 "out.o:.foo: error: attempting to write over the end of the section\n"},
                      store_case{"no_buffer", 0, 4, false, false,
                                 "out.o:.foo: error: attempting to write section into an empty buffer\n"},
                      store_case{"nothing_without_buffer", 0, 0, false, true, ""}),
    [](const ::testing::TestParamInfo<store_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Relocations whose symbol comes from another target

TEST(ForeignReloc, SizesWithoutAGenericCodeAreRefused) {
  vek_test::message_guard guard;
  out_file o("elf64-x86-64");
  out_file other("elf32-i386");
  ASSERT_NE(o.h, nullptr);
  ASSERT_NE(other.h, nullptr);
  // The handle that made the symbol decides whether a relocation is foreign, so this one belongs
  // to the i386 handle.
  vek_symbol_record *sym = other.h->target->new_symbol(other.h);
  vek_reloc_howto odd{};
  odd.bit_size = 24;
  odd.name = "R_ODD_24";
  // Holds the address of the symbol pointer, then the relocation's own address 0x10, the addend 4
  // and the description.
  vek_reloc r{&sym, 0x10, 4, &odd};
  EXPECT_FALSE(_vek_elf_fit_foreign_reloc(o.h, &r));
  EXPECT_EQ(g_messages, "out.o: R_ODD_24 unsupported\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_CANNOT_HANDLE);

  // A pc-relative 32-bit one takes the target's description; the addend
  // follows the change of the pc-offset rule.
  vek_reloc_howto pc32{};
  pc32.bit_size = 32;
  pc32.pc_rel = 1;
  pc32.pc_offset_adjusted = 0;
  pc32.name = "R_OTHER_PC32";
  vek_reloc p{&sym, 0x10, 4, &pc32};
  ASSERT_TRUE(_vek_elf_fit_foreign_reloc(o.h, &p));
  const vek_reloc_howto *mine = o.h->target->howto_by_code(o.h, VEK_RELOC_32_PCREL);
  EXPECT_EQ(p.howto, mine);
  // If the target's description has pc_offset_adjusted set while the foreign one does not, the
  // addend takes in the relocation's address: 4 + 0x10 = 0x14. If the two agree, it stays 4.
  EXPECT_EQ(p.addend, mine->pc_offset_adjusted ? 0x14u : 4u);

  // A symbol of the same target keeps its description.
  vek_symbol_record *own = o.h->target->new_symbol(o.h);
  // The 24-bit description refused above passes here, because a symbol from the same target skips
  // the conversion altogether.
  vek_reloc same{&own, 0, 0, &odd};
  EXPECT_TRUE(_vek_elf_fit_foreign_reloc(o.h, &same));
  EXPECT_EQ(same.howto, &odd);
}

// Every size with a generic code, and sizes without one.
struct foreign_case {
  const char *name;
  bool pc_rel;
  uint32_t bits;
  vek_reloc_code code;  // VEK_RELOC_UNINITIALIZED: refused
};
void PrintTo(const foreign_case &c, std::ostream *os) { *os << c.name; }

class ForeignRelocCode : public ::testing::TestWithParam<foreign_case> {};

TEST_P(ForeignRelocCode, BySize) {
  const foreign_case &c = GetParam();
  vek_test::message_guard guard;
  out_file o("elf64-x86-64");
  out_file other("elf32-i386");
  ASSERT_NE(o.h, nullptr);
  ASSERT_NE(other.h, nullptr);
  vek_symbol_record *sym = other.h->target->new_symbol(other.h);
  vek_reloc_howto foreign{};
  foreign.bit_size = c.bits;
  foreign.pc_rel = c.pc_rel;
  foreign.name = "R_FOREIGN";
  vek_reloc r{&sym, 0, 0, &foreign};
  // The expected description comes from the target itself. It is null for sizes without a generic
  // code, and also if the target does not describe the code, so both count as refusals below.
  const vek_reloc_howto *want =
      c.code == VEK_RELOC_UNINITIALIZED ? nullptr : o.h->target->howto_by_code(o.h, c.code);
  EXPECT_EQ(_vek_elf_fit_foreign_reloc(o.h, &r), want != nullptr);
  if (want) {
    EXPECT_EQ(r.howto, want);
    EXPECT_EQ(g_messages, "");
  } else {
    // A refused relocation keeps its foreign description unchanged.
    EXPECT_EQ(r.howto, &foreign);
    EXPECT_EQ(g_messages, "out.o: R_FOREIGN unsupported\n");
  }
}

// The set of sizes differs between the two kinds. 24 bits has a code when pc-relative but not when
// absolute, and 14 bits is the other way round, so pc_rel has to be looked at before the size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ForeignRelocCode,
    ::testing::Values(foreign_case{"pc8", true, 8, VEK_RELOC_8_PCREL}, foreign_case{"pc12", true, 12, VEK_RELOC_12_PCREL},
                      foreign_case{"pc16", true, 16, VEK_RELOC_16_PCREL},
                      foreign_case{"pc24", true, 24, VEK_RELOC_24_PCREL},
                      foreign_case{"pc32", true, 32, VEK_RELOC_32_PCREL},
                      foreign_case{"pc64", true, 64, VEK_RELOC_64_PCREL}, foreign_case{"abs8", false, 8, VEK_RELOC_8},
                      foreign_case{"abs14", false, 14, VEK_RELOC_14}, foreign_case{"abs16", false, 16, VEK_RELOC_16},
                      foreign_case{"abs26", false, 26, VEK_RELOC_26}, foreign_case{"abs32", false, 32, VEK_RELOC_32},
                      foreign_case{"abs64", false, 64, VEK_RELOC_64},
                      foreign_case{"abs24", false, 24, VEK_RELOC_UNINITIALIZED},
                      foreign_case{"pc14", true, 14, VEK_RELOC_UNINITIALIZED}),
    [](const ::testing::TestParamInfo<foreign_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Header bytes of a link and the symbols an import library keeps

TEST(HeaderBytes, RelocatableLinksHaveNoProgramHeaders) {
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_link_params link{};
  link.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  // Just the ELF64 file header of 64 bytes.
  EXPECT_EQ(o.h->target->header_size(o.h, &link), 64);
  link.output_kind = VEK_LINK_OUTPUT_EXEC;
  // The estimate: the text and data segments.
  EXPECT_EQ(o.h->target->header_size(o.h, &link), 64 + 2 * 56);
  // The estimate of 112 bytes is also kept in the layout record, without the file header. Asking
  // for the size therefore changes the handle.
  EXPECT_EQ(elf_data(o.h)->layout_record->program_header_size, 2u * 56);
}

TEST(DefinedGlobals, OnlyRegularDefinitionsStay) {
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  vek_link_params link{};
  // The table has to be released by hand at the end of the test, before the handle is closed.
  link.link_table = _vek_generic_link_table_new(o.h);
  ASSERT_NE(link.link_table, nullptr);
  vek_section_record *text = o.section(".text", k_code);
  // Each row after the first two fails for one reason of its own: the kind, the linker's mark, the
  // symbol's flags or a missing table entry.
  struct row {
    const char *name;
    uint8_t kind;
    bool linker_defined;
    uint32_t flags;
  } rows[] = {{"defined", VEK_LS_DEFINED, false, VEK_SYM_GLOBAL},
              {"weak", VEK_LS_DEF_WEAK, false, VEK_SYM_WEAK},
              {"undefined", VEK_LS_UNDEFINED, false, VEK_SYM_GLOBAL},
              {"by_linker", VEK_LS_DEFINED, true, VEK_SYM_GLOBAL},
              {"local", VEK_LS_DEFINED, false, VEK_SYM_LOCAL},
              {"absent", VEK_LS_NEW, false, VEK_SYM_GLOBAL}};
  std::vector<vek_symbol_record *> syms;
  for (const row &r : rows) {
    // VEK_LS_NEW stands here for a name that is not entered in the table, so the lookup for
    // "absent" finds nothing.
    if (r.kind != VEK_LS_NEW) {
      vek_link_sym *e = vek_link_table_find(link.link_table, r.name, true, true, false);
      ASSERT_NE(e, nullptr);
      e->kind = r.kind;
      e->linker_defined = r.linker_defined;
    }
    vek_symbol_record *s = o.h->target->new_symbol(o.h);
    s->name = r.name;
    s->flags = r.flags;
    s->section = text;
    syms.push_back(s);
  }
  // The array ends with a null, which the count passed below leaves out: 6 symbols, not 7.
  syms.push_back(nullptr);
  // The kept symbols move to the front of the same array in their old order, and a new null
  // follows them. Code after the call has to use the returned 2 as the count.
  EXPECT_EQ(_vek_elf_select_defined_globals(o.h, &link, syms.data(), (uint32_t)syms.size() - 1), 2u);
  EXPECT_STREQ(syms[0]->name, "defined");
  EXPECT_STREQ(syms[1]->name, "weak");
  EXPECT_EQ(syms[2], nullptr);
  _vek_generic_link_table_release(o.h);
}

}  // namespace

// ---------------------------------------------------------------------------
// sh_link and sh_info of special sections in a copy

struct header_table {
  std::vector<elf_shdr_rec> headers;
  std::vector<elf_shdr_rec *> index;
  // The handle borrows both vectors. headers must be complete before this call, since growing it
  // would move the elements that index points to, and the table must be detached before the
  // vectors go away.
  void install(vek *h) {
    index.clear();
    for (elf_shdr_rec &x : headers) index.push_back(&x);
    elf_data(h)->section_header_table = index.data();
    elf_data(h)->section_count = (uint32_t)index.size();
  }
};

// The alignment is 8 for every header and unnamed fields are 0, so two of these differ just in the
// arguments given.
elf_shdr_rec shdr(uint32_t type, uint64_t flags, uint64_t size, uint32_t link = 0, uint32_t info = 0) {
  elf_shdr_rec h{};
  h.sh_type = type;
  h.sh_flags = flags;
  h.sh_size = size;
  h.sh_link = link;
  h.sh_info = info;
  h.sh_addralign = 8;
  return h;
}

TEST(SpecialSectionFields, LinksFollowMatchingSections) {
  vek_test::message_guard guard;
  out_file in("elf64-x86-64"), out("elf64-x86-64");
  ASSERT_NE(in.h, nullptr);
  ASSERT_NE(out.h, nullptr);
  // The other x86 backends' hook keeps the links of secondary relocation
  // sections only and takes every other header as handled.
  elf_shdr_rec plain = shdr(0x6ffffff0, 0, 16);
  elf_shdr_rec plain_in = shdr(0x6ffffff0, SHF_INFO_LINK, 16, 2, 1);
  // The call reports success although sh_link stays 0: a header the hook has handled is not
  // matched any further. The 4 is the section number used in messages.
  EXPECT_TRUE(_vek_elf_copy_special_section_fields(in.h, out.h, &plain_in, &plain, 4));
  EXPECT_EQ(plain.sh_link, 0u);
  // The Solaris vector (not in the target list) declines every header, so
  // the generic matching runs.
  in.h->target = &elf64_x86_64_sol2_vec;
  out.h->target = &elf64_x86_64_sol2_vec;
  // Input: 1 .text, 2 .symtab, 3 .strtab, 4 a table linked to .symtab with
  // an info link to .text, 5 one whose sh_link is out of range.
  header_table it;
  // The position in this list is the section index that sh_link and sh_info refer to. With six
  // headers, the link value 9 is past the end.
  it.headers = {shdr(0, 0, 0), shdr(SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 64), shdr(SHT_SYMTAB, 0, 96, 3, 2),
                shdr(SHT_STRTAB, 0, 40), shdr(0x6ffffff0, SHF_INFO_LINK, 16, 2, 1), shdr(0x6ffffff1, 0, 8, 9)};
  it.install(in.h);
  // Output: the same sections in another order, .strtab grown.
  header_table ot;
  ot.headers = {shdr(0, 0, 0), shdr(SHT_SYMTAB, 0, 120), shdr(SHT_STRTAB, 0, 50),
                shdr(SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 64), shdr(0x6ffffff0, 0, 16)};
  ot.install(out.h);
  elf_shdr_rec *o = &ot.headers[4];
  // The last argument is the index to try first. Output header 1 is the symbol table, which does
  // not fit, so the search goes on and finds the code section of the same type, flags and size at
  // 3.
  EXPECT_EQ(_vek_elf_find_matching_section(out.h, &it.headers[1], 1), 3u);
  EXPECT_EQ(_vek_elf_find_matching_section(out.h, &it.headers[2], 1), 1u);  // symbol tables match in any size
  EXPECT_TRUE(_vek_elf_copy_special_section_fields(in.h, out.h, &it.headers[4], o, 4));
  // Indices are translated, not copied: the input's link 2 leads to .symtab, which is 1 in the
  // output, and its info 1 leads to .text, which is 3 there.
  EXPECT_EQ(o->sh_link, 1u);
  EXPECT_EQ(o->sh_info, 3u);
  EXPECT_TRUE(o->sh_flags & SHF_INFO_LINK);
  EXPECT_EQ(g_messages, "");

  // This header is not in the output table. The input's link 9 fails the range check before any
  // matching takes place.
  elf_shdr_rec bad = shdr(0x6ffffff1, 0, 8);
  EXPECT_FALSE(_vek_elf_copy_special_section_fields(in.h, out.h, &it.headers[5], &bad, 5));
  EXPECT_EQ(g_messages, "out.o: invalid sh_link field (9) in section number 5\n");

  // Nothing in the output matches the input's .text any more.
  g_messages.clear();
  // The installed index points into headers, so the change is seen without another install. With
  // 32 bytes instead of 64, the code section no longer matches.
  ot.headers[3].sh_size = 32;
  elf_shdr_rec lone = shdr(0x6ffffff0, 0, 16);
  // A lost info section is reported but does not fail the call, because the link to .symtab was
  // still translated. sh_info stays 0.
  EXPECT_TRUE(_vek_elf_copy_special_section_fields(in.h, out.h, &it.headers[4], &lone, 4));
  EXPECT_EQ(lone.sh_link, 1u);
  EXPECT_EQ(lone.sh_info, 0u);
  EXPECT_EQ(g_messages, "out.o: failed to find info section for section 4\n");

  // An output SHT_NOBITS header simply takes the input's fields.
  elf_shdr_rec nobits = shdr(SHT_NOBITS, 0, 16);
  EXPECT_TRUE(_vek_elf_copy_special_section_fields(in.h, out.h, &it.headers[4], &nobits, 4));
  // These are the input's own indices 2 and 1, with no translation to the output's order.
  EXPECT_EQ(nobits.sh_link, 2u);
  EXPECT_EQ(nobits.sh_info, 1u);
  // The two header tables are locals destroyed before the handles, so they are detached before the
  // handles are closed.
  elf_data(in.h)->section_header_table = nullptr;
  elf_data(in.h)->section_count = 0;
  elf_data(out.h)->section_header_table = nullptr;
  elf_data(out.h)->section_count = 0;
}

// ---------------------------------------------------------------------------
// The program header of a section after layout

TEST(SegmentOfSection, FollowsTheMapInStep) {
  out_file o("elf64-x86-64");
  ASSERT_NE(o.h, nullptr);
  // Set before the layout, which makes program headers for an executable.
  vek_set_object_flags(o.h, VEK_FILE_EXEC_P | VEK_FILE_D_PAGED);
  vek_section_record *text = o.section(".text", k_code);
  vek_section_record *data = o.section(".data", k_data);
  vek_section_record *note = o.section(".comment", VEK_SECF_CONTENTS);
  // The two sections lie on separate pages and differ in access, so the layout gives each a
  // segment of its own.
  vek_section_set_address(text, 0x401000);
  vek_section_set_address(data, 0x402000);
  vek_section_put_size(text, 16);
  vek_section_put_size(data, 16);
  ASSERT_TRUE(_vek_elf_lay_out_file(o.h, nullptr));
  elf_phdr_rec *phdrs = elf_data(o.h)->program_header_table;
  ASSERT_NE(phdrs, nullptr);
  // The result points into the program header table itself. The position of a segment in the map
  // is the position of its header, which holds as long as the two are kept in the same order. The
  // unallocated .comment belongs to no segment and gives null.
  EXPECT_EQ(_vek_elf_segment_of_section(o.h, text), &phdrs[0]);
  EXPECT_EQ(_vek_elf_segment_of_section(o.h, data), &phdrs[1]);
  EXPECT_EQ(_vek_elf_segment_of_section(o.h, note), nullptr);
  elf_segment_entry *dynamic = _vek_elf_new_dynamic_segment(o.h, data);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(dynamic->p_type, (uint64_t)PT_DYNAMIC);
  EXPECT_EQ(dynamic->section_count, 1u);
  EXPECT_EQ(dynamic->sections[0], data);
}

// ---------------------------------------------------------------------------
// VxWorks: the PLT relocations its loader applies link to the symbol table
// and to .plt before the headers are written.

TEST(VxWorksFinalWrite, UnloadedPltRelocationsLink) {
  out_file o("elf32-i386");
  ASSERT_NE(o.h, nullptr);
  vek_section_record *plt = o.section(".plt", k_code);
  vek_section_record *unloaded = o.section(".rel.plt.unloaded", VEK_SECF_CONTENTS | VEK_SECF_READONLY);
  vek_section_put_size(plt, 16);
  vek_section_put_size(unloaded, 8);
  // One symbol is enough to give the output a symbol table, which sh_link needs as its target.
  vek_symbol_record *start = o.h->target->new_symbol(o.h);
  start->name = "start";
  start->flags = VEK_SYM_GLOBAL;
  start->section = plt;
  vek_symbol_record *syms[] = {start, nullptr};
  // The symbols must be installed before the layout, since the layout gives the symbol table its
  // section index.
  ASSERT_TRUE(vek_install_output_symbols(o.h, syms, 1));
  ASSERT_TRUE(_vek_elf_lay_out_file(o.h, nullptr));
  elf_shdr_rec *h = &elf_section_data(unloaded)->own_header;
  // Cleared so that the value checked below can come only from the call under test.
  h->sh_info = 0;
  ASSERT_TRUE(elf_vxworks_link_unloaded_plt_relocs(o.h));
  EXPECT_EQ(h->sh_link, elf_data(o.h)->symtab_section);
  // Without a symbol table both sides of the comparison above would be 0 and agree.
  EXPECT_NE(h->sh_link, 0u);
  EXPECT_EQ(h->sh_info, (uint32_t)elf_section_data(plt)->elf_index);
}
