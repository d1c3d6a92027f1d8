// cavlet writing and reading the memory-image text formats end to end: the
// exact text of a small program as Intel hex, S-records (with and without
// symbols) and Verilog hex, the copies read back, and the dumper's view of
// them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"

namespace {

using vek_test::run_program;
using vek_test::scratch_dir;

std::string prog() { return vek_test::fixture_path("elfwrite", "prog"); }

std::string crlf(std::initializer_list<const char *> lines) {
  std::string s;
  for (const char *l : lines) s += std::string(l) + "\r\n";
  return s;
}

struct image_case {
  const char *name;
  const char *format;
  const char *file;
  std::string want;
};

void PrintTo(const image_case &c, std::ostream *os) { *os << c.name; }

class HexImage : public testing::TestWithParam<image_case> {};

const std::string k_verilog = crlf({"@00201158", "B8 3C 00 00 00 31 FF 0F 05", "@00202161", "01 00 00 00 00 00 00 00"});

TEST_P(HexImage, ExactTextAndReadBack) {
  const image_case &c = GetParam();
  scratch_dir dir;
  auto r = run_program({"cavlet", "-O", c.format, prog(), c.file}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vek_test::read_file(dir / c.file), c.want);
  if (std::string(c.format) == "verilog") return;

  // Read back: the same memory image, and the entry address.
  r = run_program({"cavlet", "-I", c.format, "-O", "verilog", c.file, "back.v"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek_test::read_file(dir / "back.v"), k_verilog);
  r = run_program({"lintrel", "-f", "-b", c.format, c.file}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nstart address 0x00201158\n"), std::string::npos) << r.out;
  // And without naming the format.
  r = run_program({"lintrel", "-f", c.file}, dir.path());
  EXPECT_NE(r.out.find(std::string("file format ") + c.format + "\n"), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Prog, HexImage,
    testing::Values(image_case{"ihex", "ihex", "prog.hex",
                               crlf({":020000040020DA", ":09115800B83C00000031FF0F0556",
                                     ":08216100010000000000000075", ":04000005002011586E", ":00000001FF"})},
                    image_case{"srec", "srec", "prog.srec",
                               crlf({"S00C000070726F672E7372656360", "S20D201158B83C00000031FF0F0531",
                                     "S20C202161010000000000000050", "S80420115872"})},
                    image_case{"symbolsrec", "symbolsrec", "prog.sym",
                               crlf({"$$ prog.sym", "  d $202161", "  _start $201158", "$$ ",
                                     "S00B000070726F672E73796DB5", "S20D201158B83C00000031FF0F0531",
                                     "S20C202161010000000000000050", "S80420115872"})},
                    image_case{"verilog", "verilog", "prog.v", k_verilog}),
    vek_test::name_column());

// The symbols of a symbolsrec copy are read back as absolute globals.
TEST(HexImageSymbols, SymbolsrecReadBack) {
  scratch_dir dir;
  ASSERT_EQ(run_program({"cavlet", "-O", "symbolsrec", prog(), "prog.sym"}, dir.path()).status, 0);
  auto r = run_program({"lintrel", "-t", "prog.sym"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("00202161 g       *ABS* d\n00201158 g       *ABS* _start\n"), std::string::npos) << r.out;
}

// Words of two bytes follow the input's byte order.
TEST(HexImageVerilog, WordOrderOfTheInput) {
  scratch_dir dir;
  struct {
    const char *input;
    const char *line;
  } cases[] = {{"words-MSB", "0102 0304 "}, {"words-LSB", "0201 0403"}};
  for (const auto &c : cases) {
    auto r = run_program(
        {"cavlet", "-O", "verilog", "--verilog-data-width", "2", vek_test::fixture_path("hexfmt", c.input), "w.v"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vek_test::read_file(dir / "w.v"), crlf({"@00000008", c.line})) << c.input;
  }
}

// The copier's record length and forced S3 reach the writer.
TEST(HexImageSrec, LengthAndS3Options) {
  scratch_dir dir;
  auto r = run_program({"cavlet", "-O", "srec", "--srec-len", "4", "--srec-forceS3", "-j", ".text", prog(), "p.s"},
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek_test::read_file(dir / "p.s"),
            crlf({"S0060000702E73E8", "S30900201158B83C000079", "S3090020115C0031FF0F2A", "S306002011600563",
                  "S7050020115871"}));
}

}  // namespace
