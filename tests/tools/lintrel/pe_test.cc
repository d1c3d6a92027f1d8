// lintrel on an x86-64 PE image linked by lld-link from a C source: the
// section table agrees with llvm-readobj, and -d decodes all of .text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"

namespace {

using vek_test::program_result;
using vek_test::run_program;

// Runs lintrel on a linked PE image and checks it from two sides. The text of -h and of
// llvm-readobj is parsed into the same row type, so the two section tables can be compared field
// by field. The -d test takes the start and size of .text from the -h rows, then walks the printed
// instructions and counts their bytes up to the section's end.
std::string image() { return vek_test::fixture_path("coff", "t.exe"); }

struct section_row {
  std::string name;
  uint64_t size = 0, vma = 0, offset = 0;
  uint32_t align = 0;
};

// The rows of `lintrel -h`.
std::vector<section_row> lintrel_rows(const std::string &out) {
  std::vector<section_row> rows;
  for (const std::string &line : vek_test::split_lines(out)) {
    std::istringstream in(line);
    int index;
    section_row r;
    std::string size, vma, lma, offset, align;
    // Only a line that starts with a number and has a seventh field beginning with 2** is a
    // section row; titles and flag lines fail one of these tests.
    if (!(in >> index >> r.name >> size >> vma >> lma >> offset >> align) || align.rfind("2**", 0) != 0) continue;
    r.size = std::strtoull(size.c_str(), nullptr, 16);
    r.vma = std::strtoull(vma.c_str(), nullptr, 16);
    r.offset = std::strtoull(offset.c_str(), nullptr, 16);
    // Keeps the exponent, not the byte count: "2**4" gives 4.
    r.align = static_cast<uint32_t>(std::atoi(align.c_str() + 3));
    rows.push_back(r);
  }
  return rows;
}

// The rows llvm-readobj gives, in lintrel's terms: size is the smaller of
// VirtualSize and SizeOfRawData, the address includes ImageBase, and the
// alignment is the characteristic's when one is given.
std::vector<section_row> readobj_rows(const std::string &path) {
  std::vector<section_row> rows;
  const std::string out = vek_test::run("llvm-readobj --file-headers --sections " + path);
  uint64_t base = 0, vsize = 0;
  for (const std::string &line : vek_test::split_lines(out)) {
    size_t s = line.find_first_not_of(' ');
    if (s == std::string::npos) continue;
    std::string t = line.substr(s);
    // Base 0 lets one helper read both 0x-prefixed and decimal values; the 2 steps over the colon
    // and the space.
    auto value = [&] { return std::strtoull(t.c_str() + t.find(':') + 2, nullptr, 0); };
    if (t.rfind("ImageBase:", 0) == 0) base = value();
    if (t.rfind("Name: ", 0) == 0 && t.find(" (") != std::string::npos) rows.push_back({t.substr(6, t.find(" (") - 6)});
    // Fields ahead of the first section have no row to go to; ImageBase is taken above this check
    // for that reason.
    if (rows.empty()) continue;
    section_row &r = rows.back();
    if (t.rfind("VirtualSize:", 0) == 0) vsize = value();
    if (t.rfind("VirtualAddress:", 0) == 0) r.vma = base + value();
    // Relies on VirtualSize coming before RawDataSize within a section. Sizes 0x1234 and 0x1400
    // give 0x1234.
    if (t.rfind("RawDataSize:", 0) == 0) r.size = std::min(vsize, static_cast<uint64_t>(value()));
    if (t.rfind("PointerToRawData:", 0) == 0) r.offset = value();
    // The number after the 16-character prefix is a power of two, so its trailing zeros are the
    // exponent: 16BYTES gives 4.
    if (t.rfind("IMAGE_SCN_ALIGN_", 0) == 0) r.align = static_cast<uint32_t>(__builtin_ctzll(std::strtoull(t.c_str() + 16, nullptr, 10)));
  }
  return rows;
}

TEST(LintrelPe, SectionHeadersAgreeWithReadobj) {
  program_result r = run_program({"lintrel", "-h", image()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(image() + ":     file format pei-x86-64\n"), std::string::npos);
  std::vector<section_row> got = lintrel_rows(r.out), want = readobj_rows(image());
  // Must stop the test here, since the loop indexes default_align, which has four entries.
  ASSERT_EQ(got.size(), 4u);
  ASSERT_EQ(want.size(), got.size());
  // Images carry no alignment characteristic; the reader's defaults by name.
  const uint32_t default_align[] = {4, 4, 4, 2};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].size, want[i].size) << got[i].name;
    EXPECT_EQ(got[i].vma, want[i].vma) << got[i].name;
    EXPECT_EQ(got[i].offset, want[i].offset) << got[i].name;
    EXPECT_EQ(got[i].align, want[i].align ? want[i].align : default_align[i]) << got[i].name;
  }
  EXPECT_EQ(got[0].name, ".text");
  EXPECT_EQ(got[1].name, ".rdata");
  EXPECT_EQ(got[2].name, ".data");
  EXPECT_EQ(got[3].name, ".pdata");
}

// Every byte of .text belongs to one printed instruction, in order.
TEST(LintrelPe, DisassemblyCoversText) {
  program_result h = run_program({"lintrel", "-h", image()});
  std::vector<section_row> rows = lintrel_rows(h.out);
  ASSERT_FALSE(rows.empty());
  const section_row &text = rows[0];
  program_result r = run_program({"lintrel", "-d", image()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_NE(r.out.find("Disassembly of section .text:"), std::string::npos);
  uint64_t next = text.vma;
  for (const std::string &line : vek_test::split_lines(r.out)) {
    size_t colon = line.find(":\t");
    // Instruction lines are indented and have a colon and tab after the address; headings and
    // symbol lines are passed over.
    if (line.rfind("   ", 0) != 0 || colon == std::string::npos) continue;
    uint64_t address = std::strtoull(line.c_str(), nullptr, 16);
    ASSERT_EQ(address, next) << line;
    // With no second tab the length is huge and substr cuts it at the line's end, so a line
    // holding only bytes still counts.
    std::string bytes = line.substr(colon + 2, line.find('\t', colon + 2) - colon - 2);
    std::istringstream in(bytes);
    std::string b;
    while (in >> b) ++next;
  }
  // Catches output that ends early, which the address check in the loop can't see.
  EXPECT_EQ(next, text.vma + text.size);
}

}  // namespace
