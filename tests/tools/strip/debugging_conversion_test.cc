// cavlet --debugging end to end: the stabs of stab.o read into a model and
// written again as .stab and .stabstr, then shown by the dumper: the same
// declarations in the same order, a file header entry valued at the string
// block's size, and the refusal for outputs that cannot carry stabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"

namespace {

using vek_test::run_program;
using vek_test::scratch_dir;

std::string stab_o() { return vek_test::fixture_path("debugmodel", "stab.o"); }

// The declarations of a -g display: the lines after the source file's own
// line "t.c:" (with or without the indentation of a source-file change).
std::string declarations(const std::string &out) {
  size_t at = out.rfind("t.c:\n");
  return at == std::string::npos ? "" : out.substr(at + 5);
}

TEST(DebuggingConversion, StabsRoundTrip) {
  scratch_dir dir;
  auto r = run_program({"lintrel", "-g", stab_o()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want = "typedef int32 int;\nint g /* 0x1000 */;\n";
  EXPECT_EQ(declarations(r.out), want) << r.out;

  r = run_program({"cavlet", "--debugging", stab_o(), "out.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_program({"lintrel", "-g", "out.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(declarations(r.out), want) << r.out;

  // Entry -1 is the file header, valued at the size of .stabstr.
  r = run_program({"lintrel", "-h", "out.o"}, dir.path());
  size_t at = r.out.find(" .stabstr ");
  ASSERT_NE(at, std::string::npos) << r.out;
  at = r.out.find_first_not_of(' ', at + 9);
  const std::string size = r.out.substr(at, 8);
  r = run_program({"lintrel", "-G", "out.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Contents of .stab section:\n\nSymnum n_type n_othr n_desc n_value  n_strx String\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n-1     HdrSym 0      0      00000000" + size + " 0 "), std::string::npos)
      << r.out << "size " << size;
}

// The member pointer of a struct that points to itself keeps its target
// through the conversion instead of becoming a pointer to nothing.
TEST(DebuggingConversion, SelfReferringStructKeepsItsPointer) {
  scratch_dir dir;
  auto r = run_program({"cavlet", "--debugging", vek_test::fixture_path("debugmodel", "stab-types.o"), "out.o"},
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program({"lintrel", "-g", "out.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string body = declarations(r.out);
  size_t at = body.find("struct n { /* size 16 id ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string id = body.substr(at + 25, body.find(' ', at + 25) - (at + 25));
  EXPECT_NE(body.find("  struct n /* id " + id + " */ *p; /* bitsize 64, bitpos 64 */\n", at), std::string::npos)
      << r.out;
}

// A PE image has no place below its base for the new sections: they follow
// its last section, each at a section-aligned address, and the image grows
// to hold them. The declarations read back from them.
TEST(DebuggingConversion, PeImageGetsStabsAfterItsSections) {
  scratch_dir dir;
  const std::string input = vek_test::fixture_path("coffdebug", "dbg.exe");
  auto r = run_program({"cavlet", "--debugging", input, "out.exe"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_program({"lintrel", "-g", "out.exe"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line : {"int g /* 0x12000 */;\n", "static struct pt /* id 1 */ pv /* 0x12008 */;\n",
                           "int arr[3][4] /* 0x12010 */;\n", "int main ()\n{ /* 0x11000 */\n} /* 0x11010 */\n"})
    EXPECT_NE(declarations(r.out).find(line), std::string::npos) << line << r.out;
  const std::string sections = vek_test::run("llvm-readobj --sections --file-headers " + dir.path() + "/out.exe");
  uint64_t last_end = 0, stab = 0, stabstr = 0;
  for (size_t at = sections.find("Name: "); at != std::string::npos; at = sections.find("Name: ", at + 1)) {
    const std::string name = sections.substr(at + 6, sections.find(' ', at + 6) - (at + 6));
    const size_t va = sections.find("VirtualAddress: 0x", at), vs = sections.find("VirtualSize: 0x", at);
    ASSERT_NE(va, std::string::npos);
    const uint64_t address = std::stoull(sections.substr(va + 18), nullptr, 16);
    const uint64_t size = std::stoull(sections.substr(vs + 15), nullptr, 16);
    if (name == ".stab") {
      stab = address;
    } else if (name == ".stabstr") {
      stabstr = address;
    } else {
      last_end = std::max(last_end, address + size);
    }
  }
  EXPECT_GE(stab, last_end) << sections;
  EXPECT_GT(stabstr, stab) << sections;
  EXPECT_EQ(stab % 0x1000, 0u) << sections;
  EXPECT_EQ(stabstr % 0x1000, 0u) << sections;
  const size_t image = sections.find("SizeOfImage: ");
  ASSERT_NE(image, std::string::npos) << sections;
  EXPECT_GT(std::stoull(sections.substr(image + 13)), stabstr) << sections;
}

TEST(DebuggingConversion, BinaryOutputCannotCarryStabs) {
  scratch_dir dir;
  auto r = run_program({"cavlet", "--debugging", "-O", "binary", stab_o(), "out.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cavlet: don't know how to write debugging information for binary\n");
}

}  // namespace
