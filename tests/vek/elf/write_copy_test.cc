// Copies of ELF files made through the library by the copy driver,
// checked with llvm-readobj (values), linked with ld.lld and, for
// programs, run: the smallest object, C objects of every x86 class, the
// smallest program, an object of 70,000 sections, and malformed inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_copy_driver.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"

namespace {

using vek_test::read_bytes;
using vek_test::g_messages;
using vek_test::readobj_section;
using vek_test::readobj_sections;
using vek_test::readobj_segment;
using vek_test::readobj_segments;
using vek_test::run;

std::string fixture(const char *folder, const std::string &name) { return vek_test::fixture_path(folder, name); }

// The exit status of PATH run with no arguments ("" when it cannot run).
std::string exit_status(const std::string &path) { return run("'" + path + "' >/dev/null 2>&1; echo $?"); }

// Symbols and relocations as llvm-readobj prints them, without the numbers
// that a new layout changes: string-table offsets and section indices.
std::string symbols_and_relocations(const std::string &path) {
  std::string out;
  for (std::string line : vek_test::split_lines(run("llvm-readobj --symbols --relocations '" + path + "'"))) {
    // This line holds the path, which differs between the input and its copy.
    if (line.rfind("File:", 0) == 0) continue;
    size_t s = line.find_first_not_of(' ');
    // A line such as "Name: foo (12)" becomes "Name: foo". The search for the parenthesis runs
    // from the end, so a name that itself contains " (" keeps that part.
    if (s != std::string::npos && (line.compare(s, 6, "Name: ") == 0 || line.compare(s, 9, "Section: ") == 0)) {
      size_t paren = line.rfind(" (");
      if (paren != std::string::npos && line.back() == ')') line.erase(paren);
    }
    // Relocation blocks carry the section index in front of the name. For "Section (2) .rela.text
    // {" the match is at 0, and 5 characters go from position 7: the space, "(2)" and the next
    // space. That leaves "Section.rela.text {", the same text whatever the index was.
    size_t rs = line.find("Section (");
    if (rs != std::string::npos) line.erase(rs + 7, line.find(')', rs) - (rs + 7) + 2);
    out += line + "\n";
  }
  return out;
}

// The library sections (not the tables the writer makes) with the facts a
// copy keeps.
std::vector<std::string> section_facts(const std::string &path) {
  std::vector<std::string> facts;
  // The null header and the symbol and string tables are passed over because their sizes may
  // change in a copy. The order of the remaining sections still counts, since callers compare the
  // vectors element by element.
  for (const readobj_section &s : readobj_sections(path)) {
    if (s.name.empty() || s.name == ".symtab" || s.name == ".strtab" || s.name == ".shstrtab" ||
        s.name == ".symtab_shndx")
      continue;
    // snprintf cuts the text after 255 characters, so a very long section name cannot run past the
    // buffer.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s flags=%#llx size=%llu addr=%#llx align=%llu", s.name.c_str(),
                  (unsigned long long)s.flags, (unsigned long long)s.size, (unsigned long long)s.address,
                  (unsigned long long)s.align);
    facts.push_back(buf);
  }
  return facts;
}

// ---------------------------------------------------------------------------
// The smallest object

TEST(CopySmallObject, LayoutAndNameTable) {
  vek_test::scratch_dir dir;
  std::string out = dir.file("s.o");
  ASSERT_TRUE(elf_copy_file(fixture("elfwrite", "s.o"), out, {}));
  std::vector<unsigned char> b = read_bytes(out);
  // An ELF64 file header has 64 bytes. The assertion has to come before the fixed offsets below
  // are read.
  ASSERT_GE(b.size(), 64u);
  EXPECT_EQ(vek_read_le16(&b[60]), 6u);  // e_shnum
  EXPECT_EQ(vek_read_le16(&b[62]), 5u);  // e_shstrndx
  // Offset 40 holds e_shoff, and the section header table must start on an 8-byte boundary.
  EXPECT_EQ(vek_read_le64(&b[40]) % 8, 0u);
  std::vector<readobj_section> s = readobj_sections(out);
  ASSERT_EQ(s.size(), 6u);
  const char *order[] = {"", ".text", ".data", ".symtab", ".strtab", ".shstrtab"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s[i].name, order[i]);
  // The contents begin right after the 64-byte file header, as an object has no program headers,
  // and .data follows .text with no gap.
  EXPECT_EQ(s[1].offset, 0x40u);
  EXPECT_EQ(s[2].offset, s[1].offset + s[1].size);
  EXPECT_GT(s[3].offset, s[2].offset);
  EXPECT_GT(s[5].offset, s[4].offset);
  // The section is taken by offset and size because it contains null bytes.
  std::string names(reinterpret_cast<const char *>(&b[s[5].offset]), s[5].size);
  // The expected length is given for the same reason: built from the literal alone, the string
  // would end at its first null. It adds up as 1 + 8 + 8 + 10 + 6 + 6 = 39, with the writer's own
  // table names ahead of .text and .data.
  EXPECT_EQ(names, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0.data\0", 39));
  // A symbol table's sh_link names its string table, here .strtab at index 4.
  EXPECT_EQ(s[3].link, 4u);
}

// ---------------------------------------------------------------------------
// Round trips of C objects

struct round_trip_case {
  const char *name;
  const char *folder;
  const char *file;
  const char *ld_options;  // emulation and entry
  const char *status;      // exit status of the linked program, "" when not run
};
void PrintTo(const round_trip_case &c, std::ostream *os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

// Compares the copy with its input twice over, first by section facts, symbols and relocations,
// then by what the linker makes of it. The copy must also succeed without any message.
TEST_P(RoundTrip, CopyAgreesLinksAndRuns) {
  const round_trip_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture(c.folder, c.file);
  std::string out = dir.file("copy.o");
  ASSERT_TRUE(elf_copy_file(in, out, {})) << g_messages << vek_error_message(vek_last_error());
  EXPECT_EQ(g_messages, "");
  EXPECT_EQ(section_facts(out), section_facts(in));
  std::string want = symbols_and_relocations(in);
  // If llvm-readobj failed on both files, the two texts could be equal and empty. This makes sure
  // there is something to compare.
  EXPECT_NE(want.find("Symbol {"), std::string::npos);
  EXPECT_EQ(symbols_and_relocations(out), want);

  std::string linked_in = dir.file("in.exe"), linked_out = dir.file("out.exe");
  std::string ld = std::string("ld.lld ") + c.ld_options + " ";
  // The linker's messages and its exit status arrive in one string, so "0\n" demands success and
  // silence: a mere warning fails the test.
  ASSERT_EQ(run(ld + "'" + out + "' -o '" + linked_out + "' 2>&1; echo $?"), "0\n");
  // Cases with an empty status are linked but not run. For the others the input is linked and run
  // as well, which tells a bad fixture apart from a bad copy.
  if (*c.status) {
    ASSERT_EQ(run(ld + "'" + in + "' -o '" + linked_in + "' 2>&1; echo $?"), "0\n");
    EXPECT_EQ(exit_status(linked_in), c.status);
    EXPECT_EQ(exit_status(linked_out), c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RoundTrip,
    ::testing::Values(round_trip_case{"x86_64_tls", "elf", "x64.o", "-e _start", ""},
                      round_trip_case{"x86_64_debug", "elf", "x64-g.o", "-e _start", ""},
                      round_trip_case{"i386_rel", "elf", "i386.o", "-m elf_i386 -e _start", ""},
                      round_trip_case{"x32", "elf", "x32.o", "-m elf32_x86_64 -e _start", ""},
                      round_trip_case{"iamcu", "elf", "iamcu.o", "-m elf_iamcu -e _start", ""},
                      round_trip_case{"function_sections", "elfwrite", "exits.o", "", "42\n"},
                      round_trip_case{"smallest", "elfwrite", "s.o", "", "0\n"}),
    [](const ::testing::TestParamInfo<round_trip_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Programs copied with the input's program header layout

TEST(CopyProgram, ProgramWithEverySectionKindRuns) {
  vek_test::scratch_dir dir;
  std::string out = dir.file("exits");
  ASSERT_TRUE(elf_copy_file(fixture("elfwrite", "exits"), out, {}));
  EXPECT_EQ(exit_status(out), "42\n");
  // A loader maps whole pages, so a segment's file offset and address must agree modulo the page
  // size of 4096.
  for (const readobj_segment &p : readobj_segments(out))
    if (p.type == PT_LOAD) EXPECT_EQ(p.offset % 4096, p.vaddr % 4096);
}

// ---------------------------------------------------------------------------
// Extended numbering

TEST(CopyManySections, ExtendedNumbering) {
  vek_test::scratch_dir dir;
  std::string out = dir.file("many.o");
  ASSERT_TRUE(elf_copy_file(fixture("elfwrite", "many70k.o"), out, {}));
  std::vector<unsigned char> b = read_bytes(out);
  ASSERT_GE(b.size(), 64u);
  uint64_t shoff = vek_read_le64(&b[40]);
  // 70,006 sections do not fit the 16-bit fields, where values from 0xff00 are reserved. ELF then
  // stores 0 here and 0xffff in e_shstrndx, and the real numbers move to section header 0.
  EXPECT_EQ(vek_read_le16(&b[60]), 0u);       // e_shnum
  EXPECT_EQ(vek_read_le16(&b[62]), 0xffffu);  // e_shstrndx
  // Header 0 takes 64 bytes, all of which must lie in the file before its fields are read.
  ASSERT_LE(shoff + 64, b.size());
  const uint64_t count = vek_read_le64(&b[shoff + 32]);  // sh_size of header 0
  const uint32_t names = (uint32_t)vek_read_le32(&b[shoff + 40]);  // sh_link of header 0
  // 70,001 code sections, then .symtab, .symtab_shndx, .strtab, .shstrtab.
  EXPECT_EQ(count, 70006u);
  // The null header adds one to the sections listed above: 1 + 70,001 + 4 = 70,006. The last index
  // is therefore 70,005, that of .shstrtab.
  EXPECT_EQ(names, 70005u);
  std::vector<readobj_section> s = readobj_sections(out);
  ASSERT_EQ(s.size(), count);
  EXPECT_EQ(s[70002].name, ".symtab");
  EXPECT_EQ(s[70003].name, ".symtab_shndx");
  EXPECT_EQ(s[70003].type, (uint64_t)SHT_SYMTAB_SHNDX);
  // The index table's sh_link leads back to the symbol table it extends.
  EXPECT_EQ(s[70003].link, 70002u);
  EXPECT_EQ(s[70004].name, ".strtab");
  EXPECT_EQ(s[70005].name, ".shstrtab");
  EXPECT_EQ(s[70001].name, ".text.s69999");
  // A symbol past index 0xff00 names its section through the index words.
  std::string syms = run("llvm-readobj --symbols '" + out + "' 2>&1 | grep -A7 'Name: f69999 '");
  // 0x11171 is 70,001, the index at which .text.s69999 was found above.
  EXPECT_NE(syms.find("Section: .text.s69999 (0x11171)"), std::string::npos) << syms;
  // The order of the redirections matters: stderr goes to the pipe first and stdout is then thrown
  // away, so the result holds nothing but complaints.
  EXPECT_EQ(run("llvm-readobj --sections --symbols '" + out + "' 2>&1 >/dev/null"), "");
}

// ---------------------------------------------------------------------------
// Removed sections and symbols

TEST(CopyFiltered, RemovedSectionLeavesNoTrace) {
  vek_test::scratch_dir dir;
  std::string out = dir.file("x.o");
  elf_copy_options options;
  options.drop_sections = {".comment", ".note.GNU-stack"};
  ASSERT_TRUE(elf_copy_file(fixture("elf", "x64.o"), out, options));
  for (const readobj_section &s : readobj_sections(out)) {
    EXPECT_NE(s.name, ".comment");
    EXPECT_NE(s.name, ".note.GNU-stack");
  }
  // The link makes an independent reader follow the section indices left in the copy after the two
  // sections have gone.
  EXPECT_EQ(run("ld.lld -e _start '" + out + "' -o '" + dir.file("x.exe") + "' 2>&1; echo $?"), "0\n");
}

// The relocations of x64.o still need their symbols, so dropping the symbols must make the copy
// fail and name a missing one.
TEST(CopyFiltered, RelocationAgainstRemovedSymbolFails) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  elf_copy_options options;
  options.drop_symbols = true;
  EXPECT_FALSE(elf_copy_file(fixture("elf", "x64.o"), dir.file("x.o"), options));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_SYMBOLS);
  // The start and end of the message are looked for separately, the end from the position of the
  // start, so the test does not depend on which symbol is named first.
  size_t at = g_messages.find(": symbol `");
  ASSERT_NE(at, std::string::npos) << g_messages;
  EXPECT_NE(g_messages.find("' required but not present\n", at), std::string::npos) << g_messages;
  // Without relocations nothing needs a symbol.
  EXPECT_TRUE(elf_copy_file(fixture("elfwrite", "s.o"), dir.file("s.o"), options));
}

// ---------------------------------------------------------------------------
// Malformed inputs: a copy completes or fails with a message; the
// sanitizer build watches every access.

class CopyMalformed : public ::testing::TestWithParam<const char *> {};

TEST_P(CopyMalformed, CompletesOrFailsWithAMessage) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string name = GetParam();
  // A parameter has the form folder/file: "elf/good.o" splits into "elf" and "good.o".
  size_t slash = name.find('/');
  std::string in = fixture(name.substr(0, slash).c_str(), name.substr(slash + 1));
  // The error code outlives the call that set it. Without this reset, one left by earlier work
  // could pass for the reason of a failure here.
  vek_set_error(VEK_ERR_NONE);
  bool ok = elf_copy_file(in, dir.file("out.o"), {});
  // Success is accepted for a malformed input too. What is refused is a failure that leaves
  // neither an error code nor a message.
  if (!ok) EXPECT_TRUE(vek_last_error() != VEK_ERR_NONE || !g_messages.empty()) << name;
}

// A rewrite of the layout takes the largest PT_LOAD alignment as the page
// size: one of 2^63 is refused with a warning and the copy goes on.
TEST(CopyCrafted, HugeSegmentAlignmentWarns) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  elf_copy_options options;
  // Dropping a section brings about the layout rewrite, and with it the alignment check.
  options.drop_sections = {".text"};
  std::string in = fixture("elfcopy", "crafted-align63");
  EXPECT_TRUE(elf_copy_file(in, dir.file("out"), options)) << g_messages;
  EXPECT_NE(g_messages.find(in + ": warning: segment alignment of 0x8000000000000000 is too large\n"),
            std::string::npos)
      << g_messages;
}

INSTANTIATE_TEST_SUITE_P(Set, CopyMalformed,
                         ::testing::Values("elf/good.o", "elf/shoffset.o", "elf/shsize.o", "elf/badlink.o",
                                           "elf/shname.o", "elf/eshnum.o", "elf/badshstrndx.o", "elf/phnum.o",
                                           "elf/strings.o", "elf/groupzero.o", "elf/secondary.o",
                                           "elf/symtabinfo.o", "elf/noheaders.o", "elf/noheaders-rel.o",
                                           "elf/phalign.o", "elf/bigendian.o", "elf/groups.o",
                                           "elfsym/badsyms.o", "elfsym/badreloc.o", "elfsym/attrs.o",
                                           "elfsym/versions-short.o", "elfsym/props-bad.o",
                                           "elfcopy/crafted-wrapmemsz", "elfcopy/crafted-vaddrtop",
                                           "elfcopy/crafted-align63", "elfcopy/crafted-pastend",
                                           "elfcopy/crafted-phnum", "elfcopy/crafted-phnumvaddr"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           // GoogleTest allows just letters, digits and underscores in these
                           // names, so "elf/noheaders-rel.o" becomes "elf_noheaders_rel_o". The
                           // results must stay distinct for the suite to register.
                           std::string n = i.param;
                           // isalnum is undefined for negative values, hence the cast to unsigned
                           // char.
                           for (char &ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

}  // namespace
