// Copies that carry the ELF private data through the copier's slots: the
// program headers of executables and shared objects (copied exactly or
// rewritten), file and section header fields, groups, absolute symbols,
// GNU property notes across a change of class, object attributes and
// secondary relocation sections. Values come from llvm-readobj.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_copy_driver.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::read_bytes;
using vek_test::readobj_section;
using vek_test::readobj_sections;
using vek_test::readobj_segment;
using vek_test::readobj_segments;
using vek_test::run;

std::string fixture(const char *folder, const std::string &name) { return vek_test::fixture_path(folder, name); }

// Turns the headers into one line each, so that two files compare as text and a failure shows the
// differing fields. File offsets are not printed, so they take no part in the comparison.
std::string segment_text(const std::vector<readobj_segment> &segs) {
  std::string out;
  for (const readobj_segment &p : segs) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "type=%#llx flags=%llu vaddr=%#llx paddr=%#llx filesz=%#llx memsz=%#llx align=%#llx\n",
                  (unsigned long long)p.type, (unsigned long long)p.flags, (unsigned long long)p.vaddr,
                  (unsigned long long)p.paddr, (unsigned long long)p.filesz, (unsigned long long)p.memsz,
                  (unsigned long long)p.align);
    out += buf;
  }
  return out;
}


// Keeps the order of the program header table; the tests below rely on it when they compare load K
// of the input with load K of the output.
std::vector<readobj_segment> loads(const std::string &path) {
  std::vector<readobj_segment> out;
  for (const readobj_segment &p : readobj_segments(path))
    if (p.type == PT_LOAD) out.push_back(p);
  return out;
}

// Returns the first section of that name, or null. The pointer goes into ALL, so the vector must
// be kept in a variable for as long as the result is used.
const readobj_section *section_named(const std::vector<readobj_section> &all, const std::string &name) {
  for (const readobj_section &s : all)
    if (s.name == name) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Exact copies of programs and shared objects

struct exact_case {
  const char *name;
  const char *folder;
  const char *file;
  const char *status;  // exit status when run, "" when not run
};
// Makes failures show the case's name rather than the bytes of the struct.
void PrintTo(const exact_case &c, std::ostream *os) { *os << c.name; }

class ExactCopy : public ::testing::TestWithParam<exact_case> {};

// With no section removed or moved, the program headers must come out unchanged, in the same
// order. Running the copy then checks what the headers alone cannot show.
TEST_P(ExactCopy, ProgramHeadersEqualAndItRuns) {
  const exact_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture(c.folder, c.file);
  std::string out = dir.file(c.file);
  elf_copy_options options;
  options.drop_symbols = true;
  ASSERT_TRUE(elf_copy_file(in, out, options)) << g_messages;
  EXPECT_EQ(g_messages, "");
  std::string want = segment_text(readobj_segments(in));
  // Without this, two empty listings, as from a tool that failed to run, would compare equal.
  EXPECT_NE(want, "");
  EXPECT_EQ(segment_text(readobj_segments(out)), want);
  if (*c.status) {
    // The PIE finds its library beside it.
    run("cp '" + fixture("elfcopy", "libv.so") + "' '" + dir.file("libv.so") + "'");
    // The program's own output is discarded and the shell echoes the exit status, so the expected
    // text ends in a newline, as in "42\n".
    EXPECT_EQ(run("'" + out + "' >/dev/null 2>&1; echo $?"), c.status);
  }
}

// The library has an empty status because it is not a program; its use at run time is covered by
// the next test.
INSTANTIATE_TEST_SUITE_P(Programs, ExactCopy,
                         ::testing::Values(exact_case{"static", "elfwrite", "prog", "0\n"},
                                           exact_case{"pie", "elfcopy", "pie", "42\n"},
                                           exact_case{"shared_versions", "elfcopy", "libv.so", ""}),
                         [](const ::testing::TestParamInfo<exact_case> &i) { return std::string(i.param.name); });

// Here the roles are reversed: the library goes through the copier while the PIE is copied with
// cp, so the exit status 42 depends on the dynamic loader accepting the copied library.
TEST(ExactCopy, SharedObjectKeepsVersionsAndRunsWithThePie) {
  vek_test::scratch_dir dir;
  elf_copy_options options;
  options.drop_symbols = true;
  std::string lib = dir.file("libv.so");
  ASSERT_TRUE(elf_copy_file(fixture("elfcopy", "libv.so"), lib, options));
  std::string pie = dir / "pie";
  run("cp '" + fixture("elfcopy", "pie") + "' '" + pie + "'");
  EXPECT_EQ(run("'" + pie + "' >/dev/null 2>&1; echo $?"), "42\n");
  // The versions as the dynamic loader sees them (the base definition
  // names the file, which differs).
  auto versions = [](const std::string &path) {
    std::string text = run("llvm-readobj --version-info '" + path + "' | grep -v 'Name: /'");
    // Cuts off the heading that names the file. If the word is absent, substr throws
    // std::out_of_range, so the test fails instead of comparing empty texts.
    return text.substr(text.find("VersionSymbols"));
  };
  std::string want = versions(fixture("elfcopy", "libv.so"));
  // Shows that the listing really contains symbol versions before it serves as the reference.
  EXPECT_NE(want.find("lib_twice@@VERS_2"), std::string::npos);
  EXPECT_EQ(versions(lib), want);
  std::vector<readobj_section> i = readobj_sections(fixture("elfcopy", "libv.so")), o = readobj_sections(lib);
  for (const char *name : {".gnu.version", ".gnu.version_d", ".gnu.version_r", ".init_array", ".dynsym"}) {
    const readobj_section *a = section_named(i, name), *b = section_named(o, name);
    // A section the input lacks is passed over; one that it has must also be in the output.
    if (!a) continue;
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->type, a->type) << name;
    EXPECT_EQ(b->entsize, a->entsize) << name;
    EXPECT_EQ(b->info, a->info) << name;
    // Only whether there is a link is compared, not its number: dropping the symbols can remove
    // sections and so renumber those that remain.
    EXPECT_EQ(b->link != 0, a->link != 0) << name;
  }
}

// ---------------------------------------------------------------------------
// Rewritten program headers

TEST(RewriteSegments, EmptyLoadableSegmentIsKeptWithAWarning) {
  // Removing .mydata leaves the fourth load with nothing in it. The header is kept, with both
  // sizes zero, and the copier warns instead of failing.
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "seg");
  std::vector<readobj_segment> in_loads = loads(in);
  // The test uses index 3 for the emptied load, so it first makes sure that the fixture has
  // exactly four.
  ASSERT_EQ(in_loads.size(), 4u);
  elf_copy_options options;
  options.drop_sections = {".mydata"};
  std::string out = dir.file("out");
  ASSERT_TRUE(elf_copy_file(in, out, options)) << g_messages;
  char want[160];
  // The address in the warning is the one from the input's header, since the segment no longer has
  // a section to take it from.
  std::snprintf(want, sizeof want,
                "seg: warning: empty loadable segment detected at vaddr=%#llx, is this intentional?\n",
                (unsigned long long)in_loads[3].vaddr);
  // Searched for as a part of the messages, so a directory in front of the file name does no harm.
  EXPECT_NE(g_messages.find(want), std::string::npos) << g_messages;
  std::vector<readobj_segment> out_loads = loads(out);
  ASSERT_EQ(out_loads.size(), 4u);
  EXPECT_EQ(out_loads[3].filesz, 0u);
  EXPECT_EQ(out_loads[3].memsz, 0u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(out_loads[k].vaddr, in_loads[k].vaddr);
}

// Drives the copier's steps by hand, without writing a file, to show that rewriting the headers
// for the output leaves the input handle's own table untouched.
TEST(RewriteSegments, InputHandleKeepsItsProgramHeaders) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "seg");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek_elf_file_data *id = elf_data(ibfd);
  // A copy of the entries, not a pointer to the table: a change made in place would otherwise
  // alter both sides of the comparison.
  std::vector<elf_phdr_rec> saved(id->program_header_table, id->program_header_table + id->file_header.e_phnum);
  vek *obfd = vek_open_write(dir.file("out").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(vek_set_object_flags(obfd, ibfd->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_D_PAGED)));
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (std::strcmp(s->name, ".b") == 0) continue;  // a rewrite follows
    vek_section_record *o = vek_section_make_always_flagged(obfd, s->name, s->flags);
    ASSERT_NE(o, nullptr);
    // Size, addresses and alignment are set before the header copy, because that step works out
    // the segments from the sections as they stand.
    vek_section_put_size(o, s->size);
    o->vma = s->vma;
    o->lma = s->lma;
    o->align_log2 = s->align_log2;
    // This link is how a section of the input is matched to the output. For .b it is not set here,
    // which stands for a section that was removed.
    s->out_section = o;
  }
  ASSERT_TRUE(obfd->target->copy_header_private(ibfd, obfd));
  // Proves that a segment map was built, so that the unchanged input below is not merely the
  // result of a step that did nothing.
  ASSERT_NE(elf_data(obfd)->layout_record->segment_map, nullptr);
  // The count is checked first because the comparison reads that many entries from the table.
  ASSERT_EQ(id->file_header.e_phnum, saved.size());
  EXPECT_EQ(std::memcmp(id->program_header_table, saved.data(), saved.size() * sizeof(elf_phdr_rec)), 0);
  // Both handles are closed without writing; the output has sections but was never given contents.
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

// One section is always dropped and another may be moved to ADDRESS. The expected number of loads
// tells whether a segment was split: 4 means it was not, 5 that it was.
struct rewrite_case {
  const char *name;
  const char *dropped;
  const char *moved;  // a section placed elsewhere, or ""
  uint64_t address;
  size_t load_count;
};
void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.name; }

class RewriteSplit : public ::testing::TestWithParam<rewrite_case> {};

TEST_P(RewriteSplit, LoadsKeepOrSplit) {
  const rewrite_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "seg");
  elf_copy_options options;
  options.drop_sections = {c.dropped};
  // An empty name means that nothing is moved, and the case's address is then ignored.
  if (*c.moved) options.section_addresses = {{c.moved, c.address}};
  std::string out = dir.file("out");
  ASSERT_TRUE(elf_copy_file(in, out, options)) << g_messages;
  std::vector<readobj_segment> got = loads(out);
  ASSERT_EQ(got.size(), c.load_count) << segment_text(got);
  std::vector<readobj_segment> want = loads(in);
  // Each load keeps its own alignment; a split keeps the type and flags of
  // the header it came from.
  for (const readobj_segment &p : got) EXPECT_EQ(p.align, 0x1000u);
  // With five loads it is the third header that was split. Outputs 2 and 3 both carry the flags of
  // input 2, and the second part starts exactly at the moved section's address.
  if (c.load_count == 5) {
    EXPECT_EQ(got[2].flags, want[2].flags);
    EXPECT_EQ(got[3].flags, want[2].flags);
    EXPECT_EQ(got[3].vaddr, c.address);
  }
  // The program still has to exit with 0, whichever section was removed or moved.
  EXPECT_EQ(run("'" + out + "' >/dev/null 2>&1; echo $?"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Seg, RewriteSplit,
    ::testing::Values(rewrite_case{"middle_removed", ".b", "", 0, 4},
                      rewrite_case{"large_removed_rest_in_place", ".big", "", 0, 4},
                      rewrite_case{"moved_close", ".big", ".d", 0x202010, 4},
                      rewrite_case{"moved_a_page_away", ".big", ".d", 0x209000, 5}),
    [](const ::testing::TestParamInfo<rewrite_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Private data of files, sections and symbols

TEST(PrivateData, HeaderTypesGroupsAndAbsoluteSymbols) {
  // Drops one member of a section group and checks in a single copy what must survive: the
  // identification bytes, section types and entry sizes, the rest of the group, a symbol tied to
  // .strtab, and the attributes.
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "private.o");
  std::string out = dir.file("out.o");
  elf_copy_options options;
  options.drop_sections = {".text.b"};
  ASSERT_TRUE(elf_copy_file(in, out, options)) << g_messages << vek_error_message(vek_last_error());
  std::vector<unsigned char> b = read_bytes(out);
  // Makes sure that the 16 identification bytes are there before two of them are read.
  ASSERT_GE(b.size(), 16u);
  EXPECT_EQ(b[7], 9u);  // EI_OSABI
  EXPECT_EQ(b[8], 2u);  // EI_ABIVERSION
  std::vector<readobj_section> s = readobj_sections(out);
  const readobj_section *init = section_named(s, ".init_array"), *note = section_named(s, ".note.x");
  ASSERT_TRUE(init && note);
  EXPECT_EQ(init->type, (uint64_t)SHT_INIT_ARRAY);
  EXPECT_EQ(init->entsize, 8u);
  EXPECT_EQ(note->type, (uint64_t)SHT_NOTE);
  const readobj_section *group = section_named(s, ".group");
  ASSERT_NE(group, nullptr);
  // The group began with three members, 4 + 3 * 4 = 16 bytes. Removing .text.b must also remove
  // its 4-byte entry, since a leftover index would name a wrong or absent section.
  EXPECT_EQ(group->size, 12u);  // the flag word and two members
  std::string groups = run("llvm-readobj --section-groups '" + out + "'");
  EXPECT_NE(groups.find(".text.a"), std::string::npos) << groups;
  EXPECT_NE(groups.find(".text.c"), std::string::npos) << groups;
  EXPECT_NE(groups.find("Signature: sig"), std::string::npos) << groups;
  const readobj_section *strtab = section_named(s, ".strtab");
  ASSERT_NE(strtab, nullptr);
  std::string sym = run("llvm-readobj --symbols '" + out + "' | grep -A6 'Name: atstrtab'");
  char want[64];
  // The expected number comes from the output's own section table. Removing a section can renumber
  // .strtab, and the symbol has to follow it rather than keep the input's index.
  std::snprintf(want, sizeof want, "Section: .strtab (0x%llX)", (unsigned long long)strtab->index);
  EXPECT_NE(sym.find(want), std::string::npos) << sym;
  // Attributes copy byte for byte.
  const readobj_section *attrs = section_named(s, ".gnu.attributes");
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->type, (uint64_t)SHT_GNU_ATTRIBUTES);
  ASSERT_EQ(attrs->size, 16u);
  // The length 0x0f covers the 15 bytes after the 'A', and the inner length 7 is the tag 1, its
  // 4-byte length field and the pair 4, 1.
  const unsigned char want_attrs[16] = {0x41, 0x0f, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(std::memcmp(&b[attrs->offset], want_attrs, 16), 0);
}

TEST(PrivateData, GroupLeftWithItsFlagWordIsExcluded) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  elf_copy_options options;
  // These are all the members of the group, so only its flag word would be left.
  options.drop_sections = {".text.a", ".text.b", ".text.c"};
  std::string out = dir.file("out.o");
  ASSERT_TRUE(elf_copy_file(fixture("elfcopy", "private.o"), out, options)) << g_messages;
  // Left with its flag word only, the group is written empty.
  std::vector<readobj_section> s = readobj_sections(out);
  const readobj_section *group = section_named(s, ".group");
  // The header is still in the section table; it is the contents that are gone, flag word
  // included.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->size, 0u);
}

// C++ units whose inline functions and template instances sit in COMDAT
// groups: the copies keep their groups, link, and the program runs.
TEST(PrivateData, ComdatGroupsCopyAndLink) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string objects;
  for (const char *unit : {"comdat_a.o", "comdat_b.o"}) {
    std::string in = fixture("elfcopy", unit), out = dir.file(unit);
    ASSERT_TRUE(elf_copy_file(in, out, {})) << unit << ": " << g_messages;
    // Compares the number of groups as the text that grep -c prints, the same command being run on
    // both files.
    EXPECT_EQ(run("llvm-readobj --section-groups '" + out + "' | grep -c 'Signature:'"),
              run("llvm-readobj --section-groups '" + in + "' | grep -c 'Signature:'"))
        << unit;
    // Each path is quoted and preceded by a space, ready to be placed in the link command.
    objects += " '" + out + "'";
  }
  EXPECT_EQ(g_messages, "");
  std::string prog = dir.file("prog");
  // Standard error is captured with the status, so a mere warning from the compiler or linker also
  // fails the comparison.
  EXPECT_EQ(run("clang -fuse-ld=lld" + objects + " -o '" + prog + "' 2>&1; echo $?"), "0\n");
  // Standard output is not discarded here, so the program must print nothing to it and exit with
  // 9.
  EXPECT_EQ(run("'" + prog + "'; echo $?"), "9\n");
}

// Checks the attributes on the output handle straight after the private data is copied, before any
// file is written. A fault in the copy can thus be told from one in the writing of the section.
TEST(PrivateData, AttributesOfTheOutputHandle) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "private.o");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek *obfd = vek_open_write(dir.file("o.o").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(obfd->target->copy_file_private(ibfd, obfd));
  // This size also guarantees that the 16-byte buffer below fits the contents exactly.
  ASSERT_EQ(vek_elf_obj_attr_section_size(obfd), 16u);
  unsigned char buf[16];
  vek_elf_set_obj_attr_contents(obfd, buf, sizeof buf);
  const unsigned char want[16] = {0x41, 0x0f, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(std::memcmp(buf, want, 16), 0);
  EXPECT_EQ(elf_data(obfd)->file_header.e_ident[EI_OSABI], 9u);
  // A lone attribute of value 0 needs no section.
  vek_elf_attr_set_int(obfd, ELF_OBJ_ATTR_GNU, 4, 0);
  EXPECT_EQ(vek_elf_obj_attr_section_size(obfd), 0u);
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

// ---------------------------------------------------------------------------
// GNU property notes

TEST(PropertyNote, ToElf32AndWithinItsClass) {
  // Converts a note from ELF64 to ELF32, where its layout has to change, and then copies it within
  // its own class, where it must stay the same byte for byte.
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "props.o");
  elf_copy_options to32;
  to32.output_target = "elf32-little";
  std::string p32 = dir.file("p32.o");
  ASSERT_TRUE(elf_copy_file(in, p32, to32)) << g_messages << vek_error_message(vek_last_error());
  std::vector<readobj_section> s = readobj_sections(p32);
  const readobj_section *note = section_named(s, ".note.gnu.property");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->align, 4u);
  // The size is a 12-byte note header, 4 bytes for "GNU" with its NUL, and one property of 12
  // bytes (type, data size, data). In ELF64 the property would be padded to 8-byte alignment,
  // giving 16 instead of 12.
  ASSERT_EQ(note->size, 28u);
  std::vector<unsigned char> b = read_bytes(p32);
  // Read as little-endian words: name size 4, descriptor size 12, note type 5, the name, then
  // property type 0xb0000002 with 4 bytes of data holding 3. No padding follows the data.
  const unsigned char want[28] = {4, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0, 0, 'G', 'N', 'U', 0,
                                  2, 0, 0, 0xb0, 4, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&b[note->offset], want, 28), 0);

  std::string p64 = dir.file("p64.o");
  // No output target is named, so the class does not change and the note needs no conversion.
  ASSERT_TRUE(elf_copy_file(in, p64, {})) << g_messages;
  std::vector<readobj_section> i = readobj_sections(in), o = readobj_sections(p64);
  const readobj_section *a = section_named(i, ".note.gnu.property"), *c = section_named(o, ".note.gnu.property");
  ASSERT_TRUE(a && c);
  // Equal sizes are required before the comparison, which reads the input's size from both
  // buffers.
  ASSERT_EQ(c->size, a->size);
  std::vector<unsigned char> bi = read_bytes(in), bo = read_bytes(p64);
  EXPECT_EQ(std::memcmp(&bi[a->offset], &bo[c->offset], a->size), 0);
}

// ---------------------------------------------------------------------------
// Secondary relocation sections

TEST(SecondaryRelocs, CopiedBesideTheOrdinarySection) {
  // The section .text has two relocation sections, .rela.text and .rela2. The second one must be
  // copied as a section in its own right, neither lost nor merged into the first.
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string out = dir.file("out.o");
  ASSERT_TRUE(elf_copy_file(fixture("elfcopy", "sec30.o"), out, {})) << g_messages;
  EXPECT_EQ(g_messages, "");
  std::vector<readobj_section> s = readobj_sections(out);
  const readobj_section *text = section_named(s, ".text"), *rela = section_named(s, ".rela.text"),
                        *second = section_named(s, ".rela2"), *symtab = section_named(s, ".symtab");
  ASSERT_TRUE(text && rela && second && symtab);
  EXPECT_EQ(second->type, (uint64_t)SHT_RELA);
  // One entry of an ELF64 RELA section takes 24 bytes: offset, info and addend of 8 bytes each.
  EXPECT_EQ(second->size, 24u);
  EXPECT_EQ(second->entsize, 24u);
  // The info field names the section being relocated and the link field the symbol table. Both are
  // compared with indexes taken from the output, as those of the input need not hold there.
  EXPECT_EQ(second->info, text->index);
  EXPECT_EQ(second->link, symtab->index);
  std::string relocs = run("llvm-readobj --relocations '" + out + "'");
  // The addend -4 is printed as an unsigned 64-bit number. Finding both lines shows that the
  // entries of both relocation sections are readable and still refer to the symbol s.
  EXPECT_NE(relocs.find("0x4 R_X86_64_PC32 s 0xFFFFFFFFFFFFFFFC"), std::string::npos) << relocs;
  EXPECT_NE(relocs.find("0x0 R_X86_64_64 s 0x0"), std::string::npos) << relocs;
}

// Tests the limit of the symbol index from both sides: the first file is accepted without a
// message, and the second, whose index 3 is too large, makes the copy fail.
TEST(SecondaryRelocs, SymbolIndexAtAndPastTheCount) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  EXPECT_TRUE(elf_copy_file(fixture("elfcopy", "secmax.o"), dir.file("max.o"), {})) << g_messages;
  EXPECT_EQ(g_messages, "");
  // Cleared so that the search below can only match what the second copy reports.
  g_messages.clear();
  EXPECT_FALSE(elf_copy_file(fixture("elfcopy", "secbad.o"), dir.file("bad.o"), {}));
  // The message names the section that the relocations apply to, .text, and counts relocations
  // from 0.
  EXPECT_NE(g_messages.find("secbad.o(.text): relocation 0 has invalid symbol index 3\n"), std::string::npos)
      << g_messages;
}

// Calls the step that sets the link fields directly, on an output that has been given a section
// but no symbols, and expects a refusal because there is no symbol table for the link to name.
TEST(SecondaryRelocs, OutputWithoutSymbolTable) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "sec30.o");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek *obfd = vek_open_write(dir.file("out.o").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  // Replaces the scratch path with a fixed name, so that the whole message can be compared
  // exactly.
  vek_set_handle_filename(obfd, "out.o");
  vek_section_record *isec = vek_lookup_section(ibfd, ".rela2");
  ASSERT_NE(isec, nullptr);
  vek_section_record *osec = vek_section_make_always_flagged(obfd, ".rela2", isec->flags);
  ASSERT_NE(osec, nullptr);
  elf_shdr_rec *ih = elf_section_header(isec);
  elf_shdr_rec *oh = elf_section_header(osec);
  // Each header is tied to its section by hand, as this test calls the step without the rest of
  // the copy that would lead up to it.
  ih->section = isec;
  oh->section = osec;
  EXPECT_FALSE(_vek_elf_copy_secondary_reloc_links(ibfd, obfd, ih, oh));
  EXPECT_EQ(g_messages,
            "out.o(.rela2): link section cannot be set because the output file does not have a symbol table\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

}  // namespace
