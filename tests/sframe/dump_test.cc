// The SFrame printer at library level: the columns the fixture objects do
// not reach (FP and RA offsets, mangled return addresses, the B key, a fixed
// FP offset, negative start addresses) and rows that cannot be read.
#include <gtest/gtest.h>

#include "sframe/sframe.h"
#include "tests/sframe/sframe_builder.h"

namespace {

using sframe_test::build;
using sframe_test::decode;
using sframe_test::fde_spec;
using sframe_test::fre;
using sframe_test::section_spec;

constexpr unsigned SP = SFRAME_BASE_REG_SP;
constexpr unsigned FP = SFRAME_BASE_REG_FP;

std::string dump(const section_spec &s, uint64_t address) {
  auto d = decode(build(s));
  EXPECT_TRUE(d);
  ::testing::internal::CaptureStdout();
  sframe_dump_contents(d.get(), address);
  return ::testing::internal::GetCapturedStdout();
}

const char k_columns[] = "    STARTPC         CFA       FP        RA           ";

TEST(SframeDump, OffsetColumns) {
  section_spec s;
  s.abi = SFRAME_ABI_AARCH64_ENDIAN_LITTLE;
  s.fixed_ra = 0;
  s.flags = SFRAME_F_FDE_SORTED | SFRAME_F_FRAME_POINTER;
  s.fdes = {fde_spec{-16, 0x40, 0x20, 0,
                     {fre(0, SP, {8}), fre(4, FP, {16, -8, -16}, SFRAME_FRE_OFFSET_2B, true), fre(8, SP, {24, -8})}}};
  EXPECT_EQ(dump(s, 0x1000),
            "\n  Header :\n\n"
            "    Version: SFRAME_VERSION_2\n"
            "    Flags: SFRAME_F_FDE_SORTED, SFRAME_F_FRAME_POINTER\n"
            "    Num FDEs: 1\n"
            "    Num FREs: 3\n"
            "\n  Function Index :\n"
            "\n    func idx [0]: pc = 0xff0, size = 64 bytes, pauth = B key\n" +
                std::string(k_columns) +
                "\n    0000000000000ff0  sp+8      u         u            "
                "\n    0000000000000ff4  fp+16     c-16      c-8[s]       "
                "\n    0000000000000ff8  sp+24     u         c-8          "
                "\n");
}

TEST(SframeDump, FixedFpAndNoKeyOutsidePauthTargets) {
  section_spec s;
  s.fixed_fp = -24;
  s.fdes = {fde_spec{0, 8, 0x20, 0, {fre(0, FP, {16})}}, fde_spec{8, 8, 0, 0, {}}};
  const std::string out = dump(s, 0);
  EXPECT_NE(out.find("    CFA fixed FP offset: -24\n    CFA fixed RA offset: -8\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("pauth"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    0000000000000000  fp+16     c-24      f            \n"), std::string::npos) << out;
  // A function without rows: its title and column line only.
  EXPECT_NE(out.find("func idx [1]: pc = 0x8, size = 8 bytes\n" + std::string(k_columns) + "\n"),
            std::string::npos)
      << out;
}

// A row whose start lies past its function cannot be read: it is left out
// and the rows after it are shown.
TEST(SframeDump, UnreadableRowLeftOut) {
  section_spec s;
  s.fdes = {fde_spec{0x10, 0x20, 0, 0, {fre(0, SP, {8}), fre(0x30, SP, {16}), fre(4, SP, {24})}}};
  const std::string out = dump(s, 0);
  EXPECT_EQ(out.substr(out.find(k_columns) + sizeof k_columns - 1),
            "\n    0000000000000010  sp+8      u         f            "
            "\n    0000000000000014  sp+24     u         f            "
            "\n");
}

// Functions that claim the same rows, or far more rows than there are, do
// not make the tables longer than the FRE bytes can hold.
TEST(SframeDump, RowCountsFromTheFileAreBounded) {
  section_spec s;
  s.fdes.assign(2000, fde_spec{0, 0x100, 0, 0, {}});
  s.fdes[0].fres = {fre(0, SP, {8}), fre(1, SP, {16}), fre(2, SP, {24})};
  std::vector<unsigned char> bytes = build(s);
  // Every FDE: the rows at offset 0, 0xffffffff of them.
  for (size_t i = 0; i < s.fdes.size(); ++i) {
    sframe_test::put(bytes, 28 + i * 20 + 8, 0, 4, false);
    sframe_test::put(bytes, 28 + i * 20 + 12, 0xffffffff, 4, false);
  }
  auto d = decode(bytes);
  ASSERT_TRUE(d);
  ::testing::internal::CaptureStdout();
  sframe_dump_contents(d.get(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  size_t rows = 0;
  for (size_t at = out.find("  sp+"); at != std::string::npos; at = out.find("  sp+", at + 1)) ++rows;
  EXPECT_EQ(rows, 9u / 2);
}

}  // namespace
