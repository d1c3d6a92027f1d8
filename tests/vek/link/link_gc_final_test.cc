// Garbage collection and COMDAT deduplication end to end: linkdrv -o over
// clang objects, the program run and its symbol table read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"

namespace {

struct GcFinalLink : testing::Test {
  vek_test::scratch_dir dir;
  std::string path(const std::string &n) { return dir.path() + "/" + n; }
  // Copies a fixture into the scratch folder under NAME, so that messages
  // name it plainly.
  void take(const char *folder, const std::string &fixture, const std::string &name) {
    std::filesystem::copy_file(vek_test::fixture_path(folder, fixture), path(name));
  }
  vek_test::program_result link(std::vector<std::string> args) {
    args.insert(args.begin(), "linkdrv");
    return vek_test::run_program(args, dir.path());
  }
  int run(const std::string &program) {
    int status = -1;
    vek_test::run(path(program), &status);
    return status;
  }
};

TEST_F(GcFinalLink, UnusedFunctionIsCollected) {
  take("elflink", "start.o", "start.o");
  take("elfgc", "gclibc.o", "lib.o");
  vek_test::program_result r =
      link({"-static", "--gc-sections", "--print-gc-sections", "-o", "p", "start.o", "lib.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "linkdrv: removing unused section '.text.unused' in file 'lib.o'\n");
  EXPECT_EQ(run("p"), 42);
  std::string symbols = vek_test::run_program({"lintrel", "-t", path("p")}).out;
  EXPECT_NE(symbols.find(" add42\n"), std::string::npos) << symbols;
  EXPECT_EQ(symbols.find("unused"), std::string::npos) << symbols;
}

// A collection that keeps no section at all (nothing reaches the code, and
// the linker-made sections stay empty) still ends cleanly: no assertion,
// status 0, and an output with no allocated section and no segment.
TEST_F(GcFinalLink, EverythingCollectedLeavesNothingToLoad) {
  take("elflink", "regdef.o", "r.o");
  vek_test::program_result r = link({"--gc-sections", "-o", "p", "r.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(path("p")))
    EXPECT_EQ(s.flags & 2, 0u) << s.name;  // SHF_ALLOC
  EXPECT_TRUE(vek_test::readobj_segments(path("p")).empty());
}

TEST_F(GcFinalLink, InlineFunctionIsKeptOnce) {
  take("elflink", "start.o", "start.o");
  take("elfgc", "cxxa.o", "a.o");
  take("elfgc", "cxxb.o", "b.o");
  vek_test::program_result r = link({"-static", "-o", "p", "start.o", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("discarded b.o:.group\n"), std::string::npos) << r.out;
  EXPECT_EQ(run("p"), 42);
  std::string symbols = vek_test::run_program({"lintrel", "-t", path("p")}).out;
  size_t first = symbols.find(" _Z1fv\n");
  ASSERT_NE(first, std::string::npos) << symbols;
  EXPECT_EQ(symbols.find(" _Z1fv\n", first + 1), std::string::npos) << symbols;
}

// A position-independent link that collects the only string section of an
// input with unwind tables: the section's merge record, made after the
// .eh_frame parse, outlives the pruning of that .eh_frame.
TEST_F(GcFinalLink, CollectedStringSectionAfterEhFramePruning) {
  take("elfgc", "gcmerged.o", "m.o");
  vek_test::program_result r = link({"-pie", "--gc-sections", "-o", "p", "m.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string names;
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(path("p"))) names += s.name + " ";
  EXPECT_NE(names.find(".text "), std::string::npos) << names;
  EXPECT_EQ(names.find(".rodata"), std::string::npos) << names;
}

// b.o's copy of group f is discarded (k.o's is kept) while b.o's own code
// still calls it through the local f and through the section symbol: each
// call is reported once under the symbol's name (the section's name for the
// section symbol) and the link fails, writing nothing; the .eh_frame word
// naming f is not reported.
TEST_F(GcFinalLink, ReferenceToDiscardedCopy) {
  take("elfgc", "cdkept.o", "k.o");
  take("elfgc", "cdlocal.o", "b.o");
  vek_test::program_result r = link({"-static", "-o", "p", "k.o", "b.o"});
  const std::string tail = "' referenced in section `.text' of b.o: defined in discarded section `.text.f' of b.o\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkdrv: `f" + tail + "linkdrv: `f" + tail + "linkdrv: `.text.f" + tail), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("eh_frame' of"), std::string::npos) << r.err;
  EXPECT_FALSE(vek_test::path_exists(path("p")));
}

// A discarded copy whose symbols match the kept one's: the two calls
// through b.o's section symbol are reported, and with the output written
// all the same (--noinhibit-exec) they reach the kept copy in k.o (which
// returns 42, b.o's own copy 7), as does the call of f by name; the
// .eh_frame word naming the discarded copy is neither reported nor
// redirected, but cleared.
TEST_F(GcFinalLink, ReferenceToDiscardedCopyIsRedirected) {
  take("elfgc", "cdkept.o", "k.o");
  take("elfgc", "cdredirect.o", "b.o");
  vek_test::program_result r = link({"-static", "--noinhibit-exec", "--map", "p.map", "-o", "p", "k.o", "b.o"});
  EXPECT_EQ(r.status, 1);
  const std::string line =
      "linkdrv: `.text.f' referenced in section `.text' of b.o: defined in discarded section `.text.f' of b.o\n";
  EXPECT_NE(r.err.find(line + line), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(line + line + line), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("eh_frame' of"), std::string::npos) << r.err;
  ASSERT_TRUE(vek_test::path_exists(path("p")));
  EXPECT_EQ(run("p"), 42);

  // Both copies' code is in .text: where each input section landed comes
  // from the map ("file TAB section TAB address").
  std::map<std::string, uint64_t> placed;
  for (const std::string &l : vek_test::split_lines(vek_test::read_file(path("p.map")))) {
    size_t tab = l.rfind('\t');
    if (tab != std::string::npos) placed[l.substr(0, tab)] = std::stoull(l.substr(tab + 1), nullptr, 16);
  }
  ASSERT_TRUE(placed.count("k.o\t.text.f") && placed.count("b.o\t.text")) << vek_test::read_file(path("p.map"));
  EXPECT_EQ(placed.count("b.o\t.text.f"), 0u);  // k.o's copy only
  std::map<std::string, vek_test::readobj_section> sections;
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(path("p"))) sections[s.name] = s;
  ASSERT_TRUE(sections.count(".text") && sections.count(".eh_frame"));
  const std::string file = vek_test::read_file(path("p"));
  const vek_test::readobj_section &text = sections[".text"];
  const uint64_t code = placed["b.o\t.text"], code_offset = text.offset + (code - text.address);
  for (uint64_t call : {0u, 5u, 10u}) {
    ASSERT_EQ((unsigned char)file.at(code_offset + call), 0xe8) << call;
    const auto displacement = (int32_t)vek_test::le_at(file, code_offset + call + 1, 4);
    uint64_t target = code + call + 5 + (uint64_t)(int64_t)displacement;
    EXPECT_EQ(target, placed["k.o\t.text.f"]) << call;
  }
  EXPECT_EQ(vek_test::le_at(file, sections[".eh_frame"].offset + 8, 8), 0u);
}

}  // namespace
