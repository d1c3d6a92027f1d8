// Static x86 links through linkdrv with the x86 section relocation: the
// programs run, and an independent checker (tests/support/
// x86_reloc_check.py, llvm-readobj as the value oracle) recomputes the value
// of every relocation site of the inputs, the relaxed GOT loads and the
// TLS rewrites included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/support/x86_links.h"

namespace {

std::string fixture(const std::string &dir, const std::string &name) {
  return vek_test::fixture_path(dir.c_str(), name);
}

using X86StaticLink = vek_test::x86_link_case;

TEST_F(X86StaticLink, X86_64ProgramRunsAndEverySiteHoldsItsValue) {
  const std::vector<std::string> inputs = {
      fixture("elflink", "start.o"),      fixture("elflink", "add.o"),       fixture("x86reloc", "values64.o"),
      fixture("x86reloc", "tls64.o"),     fixture("x86reloc", "tlsie64.o"), fixture("x86reloc", "tlsdef64.o"),
      fixture("x86reloc", "tlsget64.o")};
  std::string err;
  ASSERT_EQ(link("p", inputs, &err), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
  std::string verdict = check("p", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "15 sites checked\n");
}

TEST_F(X86StaticLink, I386ProgramRunsAndEverySiteHoldsItsValue) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "start386.o"), fixture("x86reloc", "add386.o")};
  std::string err;
  ASSERT_EQ(link("q", inputs, &err), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  std::string verdict = check("q", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "5 sites checked\n");
  // The program runs where the system runs i386 programs at all (the same
  // inputs linked by ld.lld tell).
  int probe = -1;
  vek_test::run("ld.lld -m elf_i386 -static " + inputs[0] + " " + inputs[1] + " -o " + path("probe") + " && " +
                    path("probe") + " 2>/dev/null",
                &probe);
  if (probe != 42) GTEST_SKIP() << "i386 programs do not run here";
  vek_test::run(path("q"), &status);
  EXPECT_EQ(status, 42);
}

TEST_F(X86StaticLink, PieAgainstASharedObject) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "startpie.o"), fixture("x86reloc", "pie64.o")};
  std::vector<std::string> all = inputs;
  all.push_back(fixture("elflink", "libb.so"));
  std::string err;
  ASSERT_EQ(link("pp", all, &err, "-pie"), 0) << err;
  int status = -1;
  std::string verdict = check("pp", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "6 sites checked\n2 PLT slots checked\n");
  // The local pointer is relative, the pointer to the imported function
  // names it, and the call reaches the PLT.
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("pp"));
  EXPECT_NE(dyn.find("R_X86_64_RELATIVE - 0x"), std::string::npos) << dyn;
  EXPECT_NE(dyn.find("R_X86_64_64 use_shared 0x0"), std::string::npos) << dyn;
}

TEST_F(X86StaticLink, RelocatableOutputOfRelaxableInputsLinksAgain) {
  const std::vector<std::string> inputs = {fixture("elflink", "start.o"), fixture("elflink", "add.o"),
                                           fixture("x86reloc", "values64.o")};
  std::vector<std::string> args = {"linkdrv", "-r", "-o", "r.o"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  vek_test::program_result r = vek_test::run_program(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  int status = -1;
  vek_test::run("ld.lld -static " + path("r.o") + " -o " + path("rr") + " && " + path("rr"), &status);
  EXPECT_EQ(status, 42);
}

}  // namespace
