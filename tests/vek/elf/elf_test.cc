// ELF recognition and the x86 target vectors, checked against fixtures built
// by clang, llvm-mc, ld.lld and yaml2obj. Section facts are compared with
// what llvm-readobj reports for the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elf", name); }

using vek_test::g_messages;
using vek_test::handle_ptr;

// Opens PATH and recognises it as an object; messages land in g_messages.
handle_ptr open_object(const std::string &path, bool *recognised, uint32_t extra_flags = 0) {
  // The guard covers the open and the probing, and is gone once this returns. The tests read
  // g_messages only after that, so the captured text has to outlive the guard.
  vek_test::message_guard capture;
  return vek_test::open_object(path, recognised, extra_flags);
}

using vek_test::run;

using vek_test::read_bytes;
using vek_test::readobj_section;
using vek_test::readobj_sections;

// ---------------------------------------------------------------------------
// Recognition of real files

struct recognition_case {
  const char *file;
  const char *target;
  uint64_t machine;
  uint32_t arch;
  uint32_t flags;  // file flags that must be set
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// recognition_case. Without it a failing parameter would print as raw bytes, not as a file name.
void PrintTo(const recognition_case &c, std::ostream *os) { *os << c.file; }

class Recognition : public ::testing::TestWithParam<recognition_case> {};

TEST_P(Recognition, ExactlyOneTarget) {
  const recognition_case &c = GetParam();
  bool ok = false;
  handle_ptr h = open_object(fixture(c.file), &ok);
  ASSERT_TRUE(h);
  // Fatal on purpose: the checks below dereference h->target, which means something only once
  // recognition has succeeded.
  ASSERT_TRUE(ok) << c.file << ": " << vek_error_message(vek_last_error()) << "\n" << g_messages;
  EXPECT_STREQ(h->target->target_name, c.target);
  EXPECT_EQ(vek_arch_of(h.get()), c.arch);
  EXPECT_EQ(vek_machine_of(h.get()), c.machine);
  // Only the bits named in the row are compared, so extra flags in the file pass. A row with 0
  // therefore puts no condition on the flags.
  EXPECT_EQ(h->file_flags & c.flags, c.flags);
  // Recognising a well-formed file has to be silent; even a warning that leaves the result intact
  // fails here.
  EXPECT_EQ(g_messages, "");
  EXPECT_FALSE(h->read_only);
}

// Each listed vector's object probe, run on its own: exactly one accepts.
TEST_P(Recognition, OneListedProbeAccepts) {
  const recognition_case &c = GetParam();
  std::vector<std::string> accepted;
  // The list has no count; it ends at a null pointer.
  for (const vek_format_vector *const *t = vek_known_targets; *t; ++t) {
    // The generic ELF vectors accept every ELF file and rank after the rest.
    if ((*t)->probe_rank >= 2) continue;
    // Each vector gets a fresh handle, so nothing a probe leaves behind, on success or failure,
    // can influence the next one.
    vek *h = vek_open_read(fixture(c.file).c_str(), (*t)->target_name);
    ASSERT_NE(h, nullptr);
    // The probe is called directly instead of through vek_detect_format, so the test itself sets
    // the format and puts the read position at byte 0, where the ELF header starts.
    h->format = VEK_FORMAT_OBJECT;
    ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
    if ((*t)->probe[VEK_FORMAT_OBJECT](h)) accepted.push_back((*t)->target_name);
    // Undoes the format set by hand above, so the handle no longer claims to be an object when it
    // is closed.
    h->format = VEK_FORMAT_UNKNOWN;
    vek_close_without_write(h);
  }
  // Fatal because accepted[0] is read next. A count of 0 means no vector claims the file; 2 or
  // more means recognition would be ambiguous.
  ASSERT_EQ(accepted.size(), 1u) << c.file;
  EXPECT_EQ(accepted[0], c.target);
}

// The x32 rows share the architecture of the x86-64 ones and are told apart by machine and target
// name, while iamcu.o has an architecture of its own. The compressed, grouped and many-section
// objects are here to show that such contents do not change which vector is chosen.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Recognition,
    ::testing::Values(recognition_case{"x64.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, VEK_FILE_HAS_RELOC},
                      recognition_case{"i386.o", "elf32-i386", VEK_MACH_I386, VEK_ARCH_I386, VEK_FILE_HAS_SYMS},
                      recognition_case{"x32.o", "elf32-x86-64", VEK_MACH_X64_32, VEK_ARCH_I386, VEK_FILE_HAS_SYMS},
                      recognition_case{"iamcu.o", "elf32-iamcu", VEK_MACH_IAMCU, VEK_ARCH_IAMCU, VEK_FILE_HAS_SYMS},
                      recognition_case{"x64.pie", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386,
                                       VEK_FILE_DYNAMIC | VEK_FILE_D_PAGED},
                      recognition_case{"x64.so", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386,
                                       VEK_FILE_DYNAMIC | VEK_FILE_HAS_SYMS},
                      recognition_case{"i386.exe", "elf32-i386", VEK_MACH_I386, VEK_ARCH_I386, VEK_FILE_EXEC_P},
                      recognition_case{"x32.exe", "elf32-x86-64", VEK_MACH_X64_32, VEK_ARCH_I386, VEK_FILE_EXEC_P},
                      recognition_case{"groups.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, 0},
                      recognition_case{"many.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, 0},
                      recognition_case{"x64-gz.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, 0},
                      recognition_case{"debug-zgnu.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, 0},
                      recognition_case{"debug-zstd.o", "elf64-x86-64", VEK_MACH_X86_64, VEK_ARCH_I386, 0}),
    vek_test::printed_name());

// ---------------------------------------------------------------------------
// Sections agree with llvm-readobj

class SectionsMatchReadobj : public ::testing::TestWithParam<const char *> {};

TEST_P(SectionsMatchReadobj, EveryHeader) {
  std::string path = fixture(GetParam());
  bool ok = false;
  handle_ptr h = open_object(path, &ok);
  ASSERT_TRUE(ok) << GetParam() << "\n" << g_messages;
  std::vector<readobj_section> want = readobj_sections(path);
  vek_elf_file_data *d = elf_data(h.get());
  // Checked before the loop, which indexes section_header_table with the section numbers
  // llvm-readobj printed.
  ASSERT_EQ(d->section_count, want.size());
  // Counts the headers that led to a section record; compared with num_sections at the end.
  uint32_t made = 0;
  for (const readobj_section &r : want) {
    SCOPED_TRACE(r.name);
    const elf_shdr_rec *sh = d->section_header_table[r.index];
    ASSERT_NE(sh, nullptr);
    // sh_name is an offset into the section name table, which e_shstrndx selects, so this also
    // checks that the right table was loaded.
    const char *name = vek_elf_string_at(h.get(), d->file_header.e_shstrndx, sh->sh_name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(sh->sh_type, r.type);
    EXPECT_EQ(sh->sh_flags, r.flags);
    EXPECT_EQ(sh->sh_addr, r.address);
    EXPECT_EQ(sh->sh_offset, r.offset);
    EXPECT_EQ(sh->sh_size, r.size);
    EXPECT_EQ(sh->sh_addralign, r.align);
    if (r.index == 0) {
      // Header 0 keeps the true count and name-table index of big files.
      continue;
    }
    EXPECT_EQ(sh->sh_link, r.link);
    EXPECT_EQ(sh->sh_info, r.info);
    vek_section_record *s = vek_elf_section_of_index(h.get(), (uint32_t)r.index);
    // Not every header gets a section record. A relocation table, for instance, can be attached to
    // the section it applies to, as GroupsAndLinkOrder shows. The raw header has still been
    // compared above.
    if (!s) continue;
    ++made;
    EXPECT_STREQ(s->name, r.name.c_str());
    EXPECT_EQ(s->vma, r.address);
    EXPECT_EQ(s->file_offset, r.offset);
    // The record keeps the alignment as a power of two: 16 is stored as 4, and 1 << 4 gives 16
    // back. ELF lets sh_addralign be 0 or 1 for no constraint, and both are stored as 0, so a
    // reported 0 is compared as 1.
    EXPECT_EQ(1ull << s->align_log2, r.align ? r.align : 1);
    EXPECT_EQ(elf_section_data(s)->own_header.sh_flags, r.flags);
    EXPECT_EQ(elf_section_data(s)->elf_index, (int32_t)r.index);
    EXPECT_EQ((s->flags & VEK_SECF_ALLOC) != 0, (r.flags & SHF_ALLOC) != 0);
    EXPECT_EQ((s->flags & VEK_SECF_CODE) != 0, (r.flags & SHF_EXECINSTR) != 0);
    // The sense is reversed here: ELF marks writable sections, the record marks read-only ones.
    EXPECT_EQ((s->flags & VEK_SECF_READONLY) != 0, (r.flags & SHF_WRITE) == 0);
    EXPECT_EQ((s->flags & VEK_SECF_CONTENTS) != 0, r.type != SHT_NOBITS);
    // The size in the record need not be the stored size when the contents are compressed.
    // SHF_COMPRESSED rules out sections that say so in their header, and the codec check rules out
    // those the library finds to be compressed in some other way.
    if (!(r.flags & SHF_COMPRESSED) && vek_section_codec(s) == VEK_CODEC_PLAIN) EXPECT_EQ(s->size, r.size);
  }
  // Keeps the test from passing when every header was skipped for lack of a record.
  EXPECT_GT(made, 0u);
  // Equality also catches surplus records, meaning sections that no header in the file accounts
  // for.
  EXPECT_EQ(h->num_sections, made);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SectionsMatchReadobj,
                         ::testing::Values("x64.o", "x64-g.o", "x64-gz.o", "i386.o", "x32.o", "iamcu.o", "x64.pie",
                                           "x64.so", "i386.exe", "x32.exe", "groups.o", "many.o", "debug-zgnu.o",
                                           "debug-zstd.o"),
                         vek_test::printed_name());

// The probe reads through the vector's byte-order slots: a big-endian
// vector reads a big-endian file and refuses the little-endian one.
TEST(ElfSections, BigEndianThroughTheVector) {
  // A local copy, so that changing the byte order leaves the shared vector, which the other tests
  // use, as it was.
  vek_format_vector v = elf64_x86_64_vec;
  vek_set_byte_orders(&v, VEK_ENDIAN_BIG, VEK_ENDIAN_BIG);
  for (const char *name : {"bigendian.o", "good.o"}) {
    std::string path = fixture(name);
    vek *h = vek_open_read(path.c_str(), "elf64-x86-64");
    ASSERT_NE(h, nullptr);
    // The copy is in no target list and cannot be found by name, so the handle is opened under the
    // listed name and then pointed at the copy.
    h->target = &v;
    h->format = VEK_FORMAT_OBJECT;
    ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
    bool big = std::strcmp(name, "bigendian.o") == 0;
    // A non-null result from the probe means the file was accepted. The big-endian file must be
    // taken and the little-endian one refused by the same vector.
    EXPECT_EQ(v.probe[VEK_FORMAT_OBJECT](h) != nullptr, big) << name;
    if (big) {
      std::vector<readobj_section> want = readobj_sections(path);
      vek_elf_file_data *d = elf_data(h);
      ASSERT_EQ(d->section_count, want.size());
      for (const readobj_section &r : want) {
        const elf_shdr_rec *sh = d->section_header_table[r.index];
        EXPECT_EQ(sh->sh_type, r.type) << r.name;
        EXPECT_EQ(sh->sh_offset, r.offset) << r.name;
        EXPECT_EQ(sh->sh_size, r.size) << r.name;
        EXPECT_EQ(sh->sh_flags, r.flags) << r.name;
      }
      vek_section_record *text = vek_lookup_section(h, ".text");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->reloc_total, 1u);
      // The base-2 logarithm of the alignment: 4 stands for 16 bytes. A value read in the wrong
      // byte order would not come out like this.
      EXPECT_EQ(text->align_log2, 4u);
    } else {
      EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
    }
    h->format = VEK_FORMAT_UNKNOWN;
    // Gives the handle its listed vector back before the close, so that closing does not go
    // through the altered copy.
    h->target = &elf64_x86_64_vec;
    vek_close_without_write(h);
  }
}

TEST(ElfSections, ExtendedNumbering) {
  bool ok = false;
  handle_ptr h = open_object(fixture("many.o"), &ok);
  ASSERT_TRUE(ok);
  vek_elf_file_data *d = elf_data(h.get());
  // e_shnum has 16 bits, and ELF reserves section numbers from 0xff00 (65280) up. A file with more
  // than 65300 sections must therefore leave e_shnum at 0 and keep the real count in sh_size of
  // header 0.
  EXPECT_GT(d->section_count, 65300u);
  EXPECT_EQ(d->section_header_table[0]->sh_size, d->section_count);
  EXPECT_NE(vek_lookup_section(h.get(), ".text.many65299"), nullptr);
}

TEST(ElfSections, GroupsAndLinkOrder) {
  bool ok = false;
  handle_ptr h = open_object(fixture("groups.o"), &ok);
  ASSERT_TRUE(ok) << g_messages;
  vek *f = h.get();
  vek_section_record *text = vek_lookup_section(f, ".text.inline_fn");
  vek_section_record *data = vek_lookup_section(f, ".data.inline_fn");
  vek_section_record *second = vek_lookup_section(f, ".text.second");
  ASSERT_TRUE(text && data && second);
  vek_section_record *group = elf_section_data(text)->group_section;
  ASSERT_NE(group, nullptr);
  // Both members must point to the same record, not to two records describing one group.
  EXPECT_EQ(elf_section_data(data)->group_section, group);
  EXPECT_STREQ(elf_section_data(text)->group_name.name, "inline_fn");
  EXPECT_TRUE(group->flags & VEK_SECF_LINK_ONCE);
  EXPECT_TRUE(group->flags & VEK_SECF_GROUP);
  // The ring: group -> first member; members in reverse file order.
  vek_section_record *first = elf_section_data(group)->next_in_group;
  EXPECT_EQ(first, data);
  // The ring consists of members only: data leads to text and text back to data, and the group
  // section just points into it. A walk has to stop when it meets its starting member again; it
  // will reach neither null nor the group.
  EXPECT_EQ(elf_section_data(data)->next_in_group, text);
  EXPECT_EQ(elf_section_data(text)->next_in_group, data);
  // The non-COMDAT group.
  vek_section_record *g2 = elf_section_data(second)->group_section;
  ASSERT_NE(g2, nullptr);
  // VEK_SECF_LINK_ONCE is what separates the two kinds of group: the COMDAT group above has it,
  // this one does not.
  EXPECT_FALSE(g2->flags & VEK_SECF_LINK_ONCE);
  EXPECT_STREQ(elf_section_data(second)->group_name.name, "second_group");
  // The same facts asked through the target vector's function slots, which must agree with the
  // section data read directly above.
  EXPECT_TRUE(f->target->is_group_member(f, text));
  EXPECT_STREQ(f->target->group_signature(f, text), "inline_fn");
  // Relocations of a group member are attached, not made.
  EXPECT_TRUE(text->flags & VEK_SECF_RELOC);
  EXPECT_EQ(text->reloc_total, 1u);
  EXPECT_NE(elf_section_data(text)->rela.header, nullptr);
  // The relocation table shows up only as reloc_total and rela.header of the section it applies
  // to; no section of its own name exists.
  EXPECT_EQ(vek_lookup_section(f, ".rela.text.inline_fn"), nullptr);
  // SHF_LINK_ORDER.
  vek_section_record *meta = vek_lookup_section(f, ".meta_for_main");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(elf_section_data(meta)->linked_to, vek_lookup_section(f, ".text"));
  // Merge strings and the build-id note.
  vek_section_record *str = vek_lookup_section(f, ".rodata.str1.1");
  ASSERT_NE(str, nullptr);
  EXPECT_TRUE(str->flags & VEK_SECF_MERGE);
  EXPECT_TRUE(str->flags & VEK_SECF_STRINGS);
  // For a mergeable string section the entry size is the width of one character, here a single
  // byte.
  EXPECT_EQ(str->entry_size, 1u);
  ASSERT_NE(f->build_id, nullptr);
  EXPECT_EQ(f->build_id->length, 8u);
  EXPECT_EQ(f->build_id->bytes[0], 0xef);
}

// ---------------------------------------------------------------------------
// Compressed sections load as the uncompressed build

std::vector<unsigned char> section_bytes(vek *f, const char *name) {
  // Stays empty both when the section is missing and when loading fails, so a caller has to rule
  // out an empty result before comparing two of them.
  std::vector<unsigned char> out;
  vek_section_record *s = vek_lookup_section(f, name);
  if (!s) return out;
  unsigned char *buf = nullptr;
  if (!vek_malloc_and_get_section(f, s, &buf)) return out;
  // s->size is read after the load and must match what was written to the buffer; for a section
  // being decompressed that is the uncompressed length. The buffer was allocated by the library
  // and is freed here, once copied.
  out.assign(buf, buf + s->size);
  std::free(buf);
  return out;
}

struct compressed_case {
  const char *compressed;
  const char *plain;
  // Up to three section names to compare; unused places are null and get skipped.
  const char *names[3];
};

void PrintTo(const compressed_case &c, std::ostream *os) { *os << c.compressed; }

class Compressed : public ::testing::TestWithParam<compressed_case> {};

TEST_P(Compressed, LoadsByteIdentical) {
  const compressed_case &c = GetParam();
  bool ok1 = false, ok2 = false;
  // Only the compressed file asks for decompression; the plain build is the reference and is
  // loaded as it is.
  handle_ptr z = open_object(fixture(c.compressed), &ok1, VEK_FILE_DECOMPRESS);
  handle_ptr p = open_object(fixture(c.plain), &ok2);
  ASSERT_TRUE(ok1 && ok2);
  for (const char *name : c.names) {
    if (!name) continue;
    SCOPED_TRACE(name);
    std::vector<unsigned char> want = section_bytes(p.get(), name);
    // Without this, a section that could not be loaded from either file would give two empty
    // vectors, and the comparison below would pass.
    ASSERT_FALSE(want.empty());
    std::string zname = name;
    // Outside linker input a GNU-style compressed section keeps its .zdebug name. For
    // ".debug_info", substr(1) is "debug_info", and with ".z" in front it becomes ".zdebug_info".
    if (!vek_lookup_section(z.get(), name)) zname = ".z" + zname.substr(1);
    EXPECT_EQ(section_bytes(z.get(), zname.c_str()), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Compressed,
                         ::testing::Values(compressed_case{"x64-gz.o", "x64-g.o", {".debug_info", ".debug_str", ".debug_abbrev"}},
                                           compressed_case{"debug-zgnu.o", "debug.o", {".debug_info", ".debug_str", nullptr}},
                                           compressed_case{"debug-zstd.o", "debug.o", {".debug_info", ".debug_str", nullptr}}),
                         vek_test::printed_name());

TEST(ElfSections, DecompressingLinkerInputRenamesZdebug) {
  handle_ptr h(vek_open_read(fixture("debug-zgnu.o").c_str(), nullptr));
  ASSERT_NE(h, nullptr);
  // Both settings must be in place before vek_detect_format, because the sections are made and
  // named during recognition. The open_object helper recognises the file at once and leaves no
  // room to set is_linker_input, hence the separate open.
  h->file_flags |= VEK_FILE_DECOMPRESS;
  h->is_linker_input = 1;
  bool ok;
  {
    vek_test::message_guard capture;
    ok = vek_detect_format(h.get(), VEK_FORMAT_OBJECT);
  }
  ASSERT_TRUE(ok) << g_messages;
  EXPECT_NE(vek_lookup_section(h.get(), ".debug_info"), nullptr);
  EXPECT_EQ(vek_lookup_section(h.get(), ".zdebug_info"), nullptr);
}

// ---------------------------------------------------------------------------
// Malformed files

struct malformed_case {
  const char *file;
  // Damage does not always mean refusal: several files are expected to be taken with a warning,
  // others to be refused without a word.
  bool recognised;
  const char *message;  // a line of the captured messages, "" for none
};

void PrintTo(const malformed_case &c, std::ostream *os) { *os << c.file; }

class Malformed : public ::testing::TestWithParam<malformed_case> {};

TEST_P(Malformed, GivesTheMessage) {
  const malformed_case &c = GetParam();
  bool ok = false;
  handle_ptr h = open_object(fixture(c.file), &ok);
  ASSERT_TRUE(h);
  EXPECT_EQ(ok, c.recognised) << g_messages;
  // A non-empty message only has to occur somewhere in the captured text, which leaves room for
  // the file name and other parts around it. An empty one is the stricter case and demands that
  // nothing at all was reported.
  if (*c.message)
    EXPECT_NE(g_messages.find(c.message), std::string::npos) << g_messages;
  else
    EXPECT_EQ(g_messages, "");
}

// good.o is the control: it shows that a failure in another row comes from that file's defect and
// not from the way these fixtures are built.
INSTANTIATE_TEST_SUITE_P(
    Yaml, Malformed,
    ::testing::Values(
        malformed_case{"good.o", true, ""},
        malformed_case{"shoffset.o", true, "has a section extending past end of file"},
        malformed_case{"shsize.o", true, "has a section extending past end of file"},
        malformed_case{"badlink.o", false, ""},
        malformed_case{"shname.o", false, "invalid string offset 65536 >= "},
        malformed_case{"eshnum.o", false, ""},
        malformed_case{"badshstrndx.o", true, "has a corrupt string table index"},
        malformed_case{"groupzero.o", true, "invalid entry (0) in group [1]"},
        malformed_case{"secondary.o", true, ""},
        malformed_case{"symtabinfo.o", false, ""}, malformed_case{"noheaders.o", true, ""},
        malformed_case{"noheaders-rel.o", false, ""}, malformed_case{"phnum.o", false, ""},
        malformed_case{"phalign.o", true, "has a program header with invalid alignment"}),
    vek_test::printed_name());

TEST(ElfMalformed, AlignmentAndDynamicLinkRepaired) {
  bool ok = false;
  handle_ptr h = open_object(fixture("phalign.o"), &ok);
  ASSERT_TRUE(ok);
  vek_elf_file_data *d = elf_data(h.get());
  ASSERT_NE(d->program_header_table, nullptr);
  // The table in memory holds a usable alignment of 0x1000 even though the file's value drew the
  // invalid alignment warning listed for phalign.o above.
  EXPECT_EQ(d->program_header_table[0].p_align, 0x1000u);
  vek_section_record *dyn = vek_lookup_section(h.get(), ".dynamic");
  ASSERT_NE(dyn, nullptr);
  // Linked to .dynsym: the link becomes that of .dynsym (its string table).
  EXPECT_EQ(elf_section_data(dyn)->own_header.sh_link, d->dynsymtab_header.sh_link);
  // Confirms that the link now taken over from .dynsym really leads to a string table, so that
  // names of dynamic entries can be looked up through it.
  EXPECT_EQ(d->section_header_table[d->dynsymtab_header.sh_link]->sh_type, (uint32_t)SHT_STRTAB);
  // A file taken in spite of this damage is marked read-only, whereas the well-formed files in
  // Recognition must not be.
  EXPECT_TRUE(h->read_only);
}

TEST(ElfMalformed, GroupWithSectionZeroKeepsItsMembers) {
  bool ok = false;
  handle_ptr h = open_object(fixture("groupzero.o"), &ok);
  ASSERT_TRUE(ok);
  vek_section_record *text = vek_lookup_section(h.get(), ".text.sig");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(elf_section_data(text)->group_section, nullptr);
  EXPECT_STREQ(elf_section_data(text)->group_name.name, "sig");
  // The zero entry is dropped and .text.sig is the one member left, so its ring is a link to
  // itself.
  EXPECT_EQ(elf_section_data(text)->next_in_group, text);
}

TEST(ElfMalformed, SecondaryRelocationsAndReservedLinks) {
  bool ok = false;
  handle_ptr h = open_object(fixture("secondary.o"), &ok);
  ASSERT_TRUE(ok);
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Only the first RELA section counts towards the total; the entries of the second are not added.
  EXPECT_EQ(text->reloc_total, 1u);
  EXPECT_TRUE(text->state & VEK_SECST_USE_RELA);
  // The second RELA section is taken as a secondary relocation section.
  EXPECT_TRUE(elf_section_data(text)->has_secondary_relocs);
  // Unlike the first RELA section, which is attached to .text, the second can be looked up by name
  // as a section in its own right.
  vek_section_record *again = vek_lookup_section(h.get(), ".rela.again");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(elf_section_data(again)->own_header.sh_type, (uint32_t)SHT_SECONDARY_RELOC);
  EXPECT_NE(vek_lookup_section(h.get(), ".before"), nullptr);
}

TEST(ElfStrings, LookupRules) {
  bool ok = false;
  handle_ptr h = open_object(fixture("strings.o"), &ok);
  ASSERT_TRUE(ok) << g_messages;
  vek *f = h.get();
  // Yields 0 for a name that is not there. Index 0 is the reserved null header in ELF, so no real
  // section can have it and the assertion below catches a missing fixture section.
  auto index_of = [&](const char *name) {
    vek_section_record *s = vek_lookup_section(f, name);
    return s ? (uint32_t)elf_section_data(s)->elf_index : 0u;
  };
  uint32_t strx = index_of(".strx"), os = index_of(".ostype"), prog = index_of(".prog"), ten = index_of(".ten");
  ASSERT_TRUE(strx && os && prog && ten);
  // The lookups below are called directly, outside open_object, so the test needs a guard of its
  // own to collect their messages.
  vek_test::message_guard capture;
  // The last byte is not NUL: reported once, then read as NUL.
  EXPECT_STREQ(vek_elf_string_from_section(f, strx, 2), "bc");
  // The second lookup in the same damaged table adds nothing to the messages; the exact comparison
  // below would fail on a repeated report.
  EXPECT_STREQ(vek_elf_string_from_section(f, strx, 0), "a");
  EXPECT_EQ(g_messages, fixture("strings.o") + ": string table [" + std::to_string(strx) +
                            "] is corrupt\n");
  g_messages.clear();
  // Offsets 0 to 9 are valid in this table of 10 bytes, so 10 is the first one beyond it and tests
  // the boundary itself.
  EXPECT_EQ(vek_elf_string_from_section(f, ten, 10), nullptr);
  EXPECT_NE(g_messages.find("invalid string offset 10 >= 10 for section `.ten'"), std::string::npos) << g_messages;
  g_messages.clear();
  // Offset 0 gives the empty string without a complaint, even though .prog is not a string table.
  // The next lookup takes the same section and offset through vek_elf_string_from_section, which
  // does refuse it.
  EXPECT_STREQ(vek_elf_string_at(f, prog, 0), "");
  EXPECT_EQ(g_messages, "");
  EXPECT_EQ(vek_elf_string_from_section(f, prog, 0), nullptr);
  EXPECT_NE(g_messages.find("attempt to load strings from a non-string section (number " + std::to_string(prog) + ")"),
            std::string::npos);
  g_messages.clear();
  EXPECT_STREQ(vek_elf_string_from_section(f, os, 0), "os");
  // Index 9999 gives null without a message, unlike the non-string section above, which gives null
  // and a report.
  EXPECT_EQ(vek_elf_string_from_section(f, 9999, 0), nullptr);
  EXPECT_EQ(g_messages, "");
}

TEST(ElfMalformed, CorruptIndexWarnsOnceAndMakesNoSections) {
  bool ok = false;
  handle_ptr h = open_object(fixture("badshstrndx.o"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(h->read_only);
  EXPECT_EQ(h->num_sections, 0u);
  // The bad index is replaced by 0 in the header kept in memory, so later code sees a file without
  // a section name table.
  EXPECT_EQ(elf_data(h.get())->file_header.e_shstrndx, 0u);
  size_t first = g_messages.find("warning:");
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match finds any second warning; there must be none.
  EXPECT_EQ(g_messages.find("warning:", first + 1), std::string::npos);
}

// Little-endian file fields, for the tests that read or patch headers.
using vek_test::le_at;
using vek_test::set_le_at;

// Every prefix of real files, whose section headers come last: each cut
// loses part of the section header table, so no target takes the file and
// it is refused as not recognised, with no message; the whole file is
// recognised. Never a crash or an out-of-bounds read (the sanitizer build
// checks the latter).
TEST(ElfMalformed, TruncatedFiles) {
  // One scratch file serves every cut and is rewritten each time, so a handle has to be closed
  // before the next write; h goes out of scope at the end of each pass.
  vek_test::scratch_file cut;
  for (const char *name : {"x64.o", "i386.o", "groups.o", "x64.so"}) {
    std::string bytes = vek_test::read_file(fixture(name));
    ASSERT_FALSE(bytes.empty());
    // Byte 4 of an ELF file is its class, and 2 means 64-bit. It decides where the fields below
    // lie: e_shoff is 8 bytes at 0x28 in ELF64 but 4 bytes at 0x20 in ELF32.
    bool elf64 = bytes.size() > 4 && bytes[4] == 2;
    uint64_t shoff = le_at(bytes, elf64 ? 0x28 : 0x20, elf64 ? 8 : 4);
    uint64_t shnum = le_at(bytes, elf64 ? 0x3c : 0x30, 2), shentsize = le_at(bytes, elf64 ? 0x3a : 0x2e, 2);
    // The expectations below rest on this: as the header table ends exactly at the end of the
    // file, removing even one byte cuts into it.
    ASSERT_EQ(shoff + shnum * shentsize, bytes.size()) << name << ": the section headers are not last";
    std::vector<size_t> lengths;
    // Files over 4000 bytes are cut at every fifth length to limit the running time. A file of
    // 10000 bytes gives 0, 5, up to 9995; the loop stops short of the full length, which is added
    // separately.
    for (size_t len = 0; len < bytes.size(); len += bytes.size() > 4000 ? 5 : 1) lengths.push_back(len);
    lengths.push_back(bytes.size());
    for (size_t len : lengths) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(len));
      cut.write(bytes.substr(0, len));
      bool ok = false;
      handle_ptr h = open_object(cut.path(), &ok);
      // Opening succeeds for every length, even 0; the refusal is expected from recognition, not
      // from the open.
      ASSERT_TRUE(h);
      if (len == bytes.size()) {
        EXPECT_TRUE(ok);
        EXPECT_NE(h->target, nullptr);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED) << vek_error_message(vek_last_error());
        EXPECT_EQ(g_messages, "");
      }
      // Stops at the first bad cut; otherwise one fault could repeat for thousands of lengths.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Recognition reads headers, not contents

// The bytes of an ELF64 little-endian file as seen through a stream whose
// file is SIZE bytes long: the real bytes, then zeros. Every byte read is
// counted, and so are the bytes read past the real ones.
struct sized_stream {
  std::string bytes;
  uint64_t size;
  uint64_t bytes_read = 0;
  uint64_t read_past_bytes = 0;

  // Hands the caller's argument back as the stream, so the other callbacks receive the
  // sized_stream itself.
  static void *open(vek *, void *arg) { return arg; }
  static int64_t read(vek *, void *s, void *buf, int64_t n, int64_t pos) {
    auto *c = static_cast<sized_stream *>(s);
    // A position at or beyond the pretended end reads 0 bytes, as at the end of a real file.
    if (pos < 0 || (uint64_t)pos >= c->size) return 0;
    // A read that crosses the pretended end is shortened: with size 100, asking for 20 bytes at 90
    // returns 10.
    uint64_t count = std::min<uint64_t>((uint64_t)n, c->size - (uint64_t)pos);
    auto *out = static_cast<char *>(buf);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t at = (uint64_t)pos + i;
      out[i] = at < c->bytes.size() ? c->bytes[at] : 0;
    }
    c->bytes_read += count;
    // Counts just the part beyond the real bytes. With 100 real bytes, reading 20 at 90 adds 110 -
    // 100 = 10, and reading 20 at 150 adds 170 - 150 = 20.
    if ((uint64_t)pos + count > c->bytes.size())
      c->read_past_bytes += (uint64_t)pos + count - std::max<uint64_t>((uint64_t)pos, c->bytes.size());
    return (int64_t)count;
  }
  // Frees nothing, because the stream belongs to the test, which still reads its counters.
  static int close(vek *, void *) { return 0; }
  static int stat(vek *, void *s, struct stat *out) {
    std::memset(out, 0, sizeof *out);
    out->st_size = (off_t) static_cast<sized_stream *>(s)->size;
    return 0;
  }
};

// A shared object whose headers give it a .data section of 100 MB, read
// through a stream that reports a file that large: recognising it reads the
// headers and tables, never the section's contents.
TEST(ElfSpeed, BigSharedObjectReadsOnlyHeaders) {
  const uint64_t huge = 100000000;
  std::string bytes = vek_test::read_file(fixture("big.so"));
  // 0x40 is the size of an ELF64 header, so the header fields read below lie within the bytes.
  ASSERT_GT(bytes.size(), 0x40u);
  // .data's section header and the load segment that holds it.
  uint64_t shoff = le_at(bytes, 0x28, 8), shnum = le_at(bytes, 0x3c, 2), shstrndx = le_at(bytes, 0x3e, 2);
  // ELF64 section headers are 64 bytes each, with sh_offset at 0x18; this is where the name table
  // starts in the file.
  uint64_t names = le_at(bytes, shoff + 64 * shstrndx + 0x18, 8);
  // 0 can stand for not found, since the ELF header occupies the start of the file and no section
  // header can lie there.
  uint64_t data_header = 0;
  for (uint64_t i = 1; i < shnum; ++i) {
    const char *name = bytes.c_str() + names + le_at(bytes, shoff + 64 * i, 4);
    if (std::strcmp(name, ".data") == 0) data_header = shoff + 64 * i;
  }
  ASSERT_NE(data_header, 0u);
  uint64_t data_offset = le_at(bytes, data_header + 0x18, 8);
  // sh_size is at 0x20. The difference is kept because the load segment has to grow by the same
  // amount as .data.
  uint64_t grow = huge - le_at(bytes, data_header + 0x20, 8);
  set_le_at(bytes, data_header + 0x20, 8, huge);
  uint64_t phoff = le_at(bytes, 0x20, 8), phnum = le_at(bytes, 0x38, 2);
  bool grown = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    size_t ph = phoff + 56 * i;
    uint64_t offset = le_at(bytes, ph + 8, 8), filesz = le_at(bytes, ph + 0x20, 8);
    // Type 1 is PT_LOAD. The segment wanted is the one whose file range contains the start of
    // .data.
    if (le_at(bytes, ph, 4) == 1 && data_offset >= offset && data_offset < offset + filesz) {
      // p_filesz and p_memsz grow together, so the segment still covers .data and its size in
      // memory does not fall below its size in the file. Only these size fields change; no bytes
      // move, and the offsets of the header tables stay valid.
      set_le_at(bytes, ph + 0x20, 8, filesz + grow);
      set_le_at(bytes, ph + 0x28, 8, le_at(bytes, ph + 0x28, 8) + grow);
      grown = true;
    }
  }
  ASSERT_TRUE(grown);

  // The pretended file ends beyond the enlarged .data, so the section is not taken for one that
  // extends past the end of the file.
  sized_stream stream{bytes, data_offset + huge + bytes.size()};
  vek *h = vek_open_with_callbacks("big.so", nullptr, sized_stream::open, &stream, sized_stream::read,
                                   sized_stream::close, sized_stream::stat);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_STREQ(h->target->target_name, "elf64-x86-64");
  vek_section_record *data = vek_lookup_section(h, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->size, huge);
  // The limit is one hundredth of the section's size, so reading .data even once would exceed it
  // by far.
  EXPECT_LT(stream.bytes_read, 1000000u);
  // Stricter than the limit above: the headers and tables all lie within the real bytes, so not
  // one of the made-up zeros may be requested.
  EXPECT_EQ(stream.read_past_bytes, 0u);
  vek_close_without_write(h);
}

TEST(ElfSpeed, LargeSectionsAreMapped) {
  bool ok = false;
  handle_ptr h = open_object(fixture("big.so"), &ok);
  ASSERT_TRUE(ok);
  vek_section_record *data = vek_lookup_section(h.get(), ".data");
  ASSERT_NE(data, nullptr);
  unsigned char *contents = nullptr;
  ASSERT_TRUE(_vek_elf_map_section_contents(h.get(), data, &contents));
  ASSERT_NE(contents, nullptr);
  EXPECT_TRUE(data->state & VEK_SECST_MMAPPED);
  EXPECT_NE(elf_section_data(data)->mapping_length, 0u);
  // Touches the last byte, which shows that the mapping reaches to the end of the section.
  EXPECT_EQ(contents[data->size - 1], 0);
  // Asking again gives the same mapping.
  unsigned char *again = nullptr;
  ASSERT_TRUE(_vek_elf_link_map_section_contents(h.get(), data, &again));
  EXPECT_EQ(again, contents);
  // A single unmap releases the mapping although it was asked for twice, so neither contents nor
  // again may be used from here on.
  _vek_elf_munmap_section_contents(data, contents);
  EXPECT_FALSE(data->state & VEK_SECST_MMAPPED);
  EXPECT_EQ(data->contents, nullptr);
  EXPECT_EQ(elf_section_data(data)->mapping_address, nullptr);
}

// ---------------------------------------------------------------------------
// Target lookup on the real list

TEST(ElfTargets, LookupsOnTheRealList) {
  EXPECT_EQ(vek_known_targets[0], &elf64_x86_64_vec);
  EXPECT_EQ(vek_find_target("elf64-x86-64"), &elf64_x86_64_vec);
  EXPECT_EQ(vek_find_target("elf32-i386"), &elf32_i386_vec);
  EXPECT_EQ(vek_find_target("elf32-iamcu"), &elf32_iamcu_vec);
  EXPECT_EQ(vek_find_target("elf32-x86-64"), &elf32_x86_64_vec);
  EXPECT_EQ(vek_find_target("elf32-i386-freebsd"), &elf32_i386_freebsd_vec);
  // Configuration triplets are accepted as well as target names. The FreeBSD triplet below ends in
  // a version number and still selects the FreeBSD vector, while the NetBSD one gets the plain
  // i386 vector.
  EXPECT_EQ(vek_find_target("x86_64-pc-linux-musl"), &elf64_x86_64_vec);
  EXPECT_EQ(vek_find_target("i686-pc-freebsd13"), &elf32_i386_freebsd_vec);
  EXPECT_EQ(vek_find_target("i386-unknown-netbsdelf"), &elf32_i386_vec);
  EXPECT_EQ(vek_find_target("elf64-x86-64-sol2"), nullptr);
  EXPECT_EQ(vek_find_target("arm-none-eabi"), nullptr);
  // Reads the error left by the failed lookup just above, so no other library call may come
  // between them.
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_TARGET);
  // With no name given, the environment variable decides the target.
  setenv("PELLAMTARGET", "elf32-i386", 1);
  EXPECT_EQ(vek_resolve_target(nullptr, nullptr), &elf32_i386_vec);
  setenv("PELLAMTARGET", "default", 1);
  EXPECT_EQ(vek_resolve_target(nullptr, nullptr), &elf64_x86_64_vec);
  // The environment belongs to the whole process; a value left behind would change the default
  // target in tests that run later.
  unsetenv("PELLAMTARGET");
  // With the variable gone, the word "default" as an argument selects the default vector just as
  // it did from the environment.
  EXPECT_EQ(vek_resolve_target("default", nullptr), &elf64_x86_64_vec);
  const char *arch = nullptr;
  // Results that are not wanted are passed as null; only the architecture name is asked for.
  vek_target_info("elf64-x86-64", nullptr, nullptr, nullptr, &arch);
  EXPECT_STREQ(arch, "i386:x86-64");
  vek_target_info("elf32-i386", nullptr, nullptr, nullptr, &arch);
  EXPECT_STREQ(arch, "i386");
}

}  // namespace
