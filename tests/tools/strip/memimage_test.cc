// cavlet writing and reading the memory-image formats, end to end: the raw
// binary image of the smallest program, its Tektronix hex copy and the
// round trip back to raw binary, and a Tektronix copy of an object whose
// symbols cover every item reading back with every symbol.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/syms.h"

namespace {

using vek_test::fixture_path;
using vek_test::run_program;

const std::string k_prog = fixture_path("elfwrite", "prog");

void cavlet(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"cavlet"};
  argv.insert(argv.end(), args.begin(), args.end());
  vek_test::program_result r = run_program(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(MemoryImage, BinaryOfTheProgramPlacesDataAfterTheGap) {
  vek_test::scratch_dir dir;
  ASSERT_NO_FATAL_FAILURE(cavlet({"-O", "binary", k_prog, dir / "prog.bin"}));
  std::string bytes = vek_test::read_file(dir / "prog.bin");
  // .text (9 bytes at 0x201158) first, .data (8 bytes at 0x202161) 0x1009
  // bytes on.
  ASSERT_EQ(bytes.size(), 4113u);
  EXPECT_EQ(bytes.substr(0, 9), std::string("\xb8\x3c\x00\x00\x00\x31\xff\x0f\x05", 9));
  EXPECT_EQ(bytes.substr(0x1009), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.find_first_not_of('\0', 9), 0x1009u);
}

TEST(MemoryImage, TekhexRoundTripGivesTheSameImage) {
  vek_test::scratch_dir dir;
  ASSERT_NO_FATAL_FAILURE(cavlet({"-O", "binary", k_prog, dir / "prog.bin"}));
  ASSERT_NO_FATAL_FAILURE(cavlet({"-O", "tekhex", k_prog, dir / "full.tek"}));
  std::string full = vek_test::read_file(dir / "full.tek");
  ASSERT_GE(full.size(), 9u);
  EXPECT_EQ(full.substr(full.size() - 9), "%0781010\n");

  ASSERT_NO_FATAL_FAILURE(cavlet({"-O", "tekhex", "-j", ".text", "-j", ".data", k_prog, dir / "prog.tek"}));
  ASSERT_NO_FATAL_FAILURE(cavlet({"-I", "tekhex", "-O", "binary", dir / "prog.tek", dir / "back.bin"}));
  EXPECT_EQ(vek_test::read_file(dir / "back.bin"), vek_test::read_file(dir / "prog.bin"));
}

// Name -> (address, global) of every symbol of H with a class letter.
std::map<std::string, std::pair<uint64_t, bool>> symbol_map(vek *h) {
  std::map<std::string, std::pair<uint64_t, bool>> m;
  for (vek_symbol_record *s : vek_test::symbol_array(h)) {
    if (!s) break;
    if (s->flags & VEK_SYM_SECTION) continue;
    bool global = s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE);
    m[s->name] = {s->value + s->section->vma, global};
  }
  return m;
}

TEST(MemoryImage, TekhexCopyOfAnObjectReadsBackWithEverySymbol) {
  vek_test::scratch_dir dir;
  const std::string object = fixture_path("memimage", "syms.o");
  ASSERT_NO_FATAL_FAILURE(cavlet({"-O", "tekhex", object, dir / "syms.tek"}));
  vek_test::handle_ptr in = vek_test::open_object(object);
  vek_test::handle_ptr back = vek_test::open_object(dir / "syms.tek");
  ASSERT_TRUE(in);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->target->target_name, "tekhex");
  std::map<std::string, std::pair<uint64_t, bool>> want = symbol_map(in.get());
  // Read-only data, weak code and data, an indirect function, locals and
  // an absolute value are all there.
  for (const char *name : {"table", "ro_local", "weak_fn", "wdata", "chooser", "local_fn", "local_data", "ABSVAL"})
    EXPECT_TRUE(want.count(name)) << name;
  EXPECT_EQ(symbol_map(back.get()), want);
}

TEST(MemoryImage, TekhexOfAnUndefinedSymbolFails) {
  vek_test::scratch_dir dir;
  std::string src = dir.write("u.s", ".text\n.globl f\nf: call elsewhere\n");
  int status = 0;
  vek_test::run("llvm-mc -filetype=obj -triple=x86_64 " + src + " -o " + (dir / "u.o"), &status);
  ASSERT_EQ(status, 0);
  vek_test::program_result r = run_program({"cavlet", "-O", "tekhex", dir / "u.o", dir / "u.tek"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file in wrong format"), std::string::npos) << r.err;
}

}  // namespace
