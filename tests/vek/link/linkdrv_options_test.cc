// linkdrv's command line: the last output-kind option decides the kind and
// everything it implies, and --spare-dynamic-tags takes only a count it can
// honour, with the bound --help states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elflink", name); }

// e_type of the ELF file at PATH, or 0 when it cannot be read.
unsigned elf_type(const std::string &path) {
  std::vector<unsigned char> b = vek_test::read_bytes(path);
  return b.size() >= 18 ? b[16] | b[17] << 8 : 0;
}

struct kind_case {
  const char *name;
  std::vector<std::string> kinds;  // the output-kind options, in order
  unsigned type;                   // e_type of the output
};
void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }

class OutputKind : public testing::TestWithParam<kind_case> {};

// Whatever came before, the last kind option gives the output its kind: a
// final link after -r resolves the section groups (the inputs' COMDAT
// groups among them) and writes its kind, a relocatable link after another
// kind keeps them; no library assertion is reported on the way.
TEST_P(OutputKind, LastKindOptionWins) {
  const kind_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::vector<std::string> args = {"linkdrv", "-o", "out"};
  args.insert(args.end(), c.kinds.begin(), c.kinds.end());
  for (const char *in : {"elflink/start.o", "elflink/add.o", "elfgc/cdgroup.o"})
    args.push_back(std::string(VEK_FIXTURE_DIR) + "/" + in);
  vek_test::program_result r = vek_test::run_program(args, dir.path());
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(elf_type(dir.path() + "/out"), c.type);
}

const kind_case k_kind_cases[] = {
    {"r_then_shared", {"-r", "-shared"}, 3},
    {"r_then_pie", {"-r", "-pie"}, 3},
    {"r_then_static", {"-r", "-static"}, 2},
    {"shared_then_r", {"-shared", "-r"}, 1},
    {"static_then_r", {"-static", "-r"}, 1},
    {"static_then_shared", {"-static", "-shared"}, 3},
};
INSTANTIATE_TEST_SUITE_P(Combinations, OutputKind, testing::ValuesIn(k_kind_cases), vek_test::name_column());

struct spare_case {
  const char *name;
  const char *value;
  bool taken;
};
void PrintTo(const spare_case &c, std::ostream *os) { *os << c.name; }

class SpareDynamicTags : public testing::TestWithParam<spare_case> {};

// A count that does not read whole as a number, that strtoul cannot hold,
// or that is above 65536 is refused before any input is read, with
// status 2; a link with the bound itself writes its shared object.
TEST_P(SpareDynamicTags, TakesOnlyCountsUpToTheBound) {
  const spare_case &c = GetParam();
  vek_test::scratch_dir dir;
  vek_test::program_result r = vek_test::run_program(
      {"linkdrv", "-shared", "-o", "out.so", "--spare-dynamic-tags", c.value, fixture("add.o")}, dir.path());
  EXPECT_EQ(vek_test::path_exists(dir.path() + "/out.so"), c.taken);
  if (c.taken) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return;
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("linkdrv: bad --spare-dynamic-tags value: ") + c.value +
                       " (a number from 0 to 65536)\n");
}

const spare_case k_spare_cases[] = {
    {"bound", "65536", true},
    {"hex", "0x10", true},
    {"above_the_bound", "65537", false},
    {"all_ones_32", "0xffffffff", false},
    {"out_of_range", "18446744073709551616", false},
    {"negative", "-1", false},
    {"trailing_text", "12x", false},
    {"empty", "", false},
    {"blank_first", " 5", false},
};
INSTANTIATE_TEST_SUITE_P(Values, SpareDynamicTags, testing::ValuesIn(k_spare_cases), vek_test::name_column());

// --help lists the options on standard output and ends the run with
// status 0; it states the bound of --spare-dynamic-tags.
TEST(LinkdrvHelp, StatesTheSpareTagBound) {
  vek_test::program_result r = vek_test::run_program({"linkdrv", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("usage: linkdrv", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--spare-dynamic-tags N   reserve N more .dynamic entries (0 to 65536)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
