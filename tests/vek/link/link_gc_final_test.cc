// Garbage collection and COMDAT deduplication end to end: linkdrv -o over
// clang objects, the program run and its symbol table read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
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

}  // namespace
