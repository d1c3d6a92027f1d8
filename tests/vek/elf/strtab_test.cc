// The ELF string-table builder: one stored copy per string, reference
// counts, rollback of tentative additions, tail merging, and the written
// bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

struct table_ptr {
  elf_strtab_pool *t = _vek_elf_strtab_create();
  ~table_ptr() { _vek_elf_strtab_destroy(t); }
};

// The bytes _vek_elf_strtab_write produces for T.
std::string written_bytes(elf_strtab_pool *t) {
  vek_test::scratch_dir dir;
  std::string path = dir.file("strtab.bin");
  vek *out = vek_open_write(path.c_str(), "elf64-x86-64");
  if (!out) return "<no output>";
  bool ok = _vek_elf_strtab_write(out, t);
  vek_close_without_write(out);
  if (!ok) return "<write failed>";
  std::vector<unsigned char> b = vek_test::read_bytes(path);
  return std::string(b.begin(), b.end());
}

// One layout case: strings added once each (a leading '-' adds the string
// and takes its reference back), and the section expected.
struct layout_case {
  const char *name;
  std::vector<std::string> added;
  std::string expected;  // the written section
  std::vector<uintptr_t> offsets;  // of the strings kept, in the order added
};
void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

class StrtabLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(StrtabLayout, SectionAndOffsets) {
  const layout_case &c = GetParam();
  table_ptr tp;
  ASSERT_NE(tp.t, nullptr);
  std::vector<uintptr_t> kept;
  for (const std::string &s : c.added) {
    bool drop = s[0] == '-';
    uintptr_t index = _vek_elf_strtab_insert(tp.t, s.c_str() + (drop ? 1 : 0), true);
    ASSERT_NE(index, ELF_STRTAB_NO_INDEX);
    if (drop)
      _vek_elf_strtab_unref(tp.t, index);
    else
      kept.push_back(index);
  }
  _vek_elf_strtab_layout(tp.t);
  EXPECT_EQ(_vek_elf_strtab_total_size(tp.t), c.expected.size());
  std::vector<uintptr_t> offsets;
  for (uintptr_t index : kept) offsets.push_back(_vek_elf_strtab_final_offset(tp.t, index));
  EXPECT_EQ(offsets, c.offsets);
  EXPECT_EQ(written_bytes(tp.t), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrtabLayout,
    ::testing::Values(layout_case{"tails_share_their_holder", {"abcd", "bcd", "d"}, std::string("\0abcd\0", 6), {1, 2, 4}},
                      layout_case{"tail_added_first", {"d", "abcd"}, std::string("\0abcd\0", 6), {4, 1}},
                      layout_case{"unreferenced_dropped", {"-x"}, std::string("\0", 1), {}},
                      layout_case{"empty_table", {}, std::string("\0", 1), {}},
                      layout_case{"same_last_letter_kept_apart", {"ab", "cb"}, std::string("\0ab\0cb\0", 7), {1, 4}},
                      layout_case{"dropped_holder_frees_its_tail",
                                  {"-abcd", "cd"},
                                  std::string("\0cd\0", 4),
                                  {1}},
                      layout_case{"longest_holds_all", {"b", "ab", "cab", "xcab"}, std::string("\0xcab\0", 6), {4, 3, 2, 1}}),
    [](const ::testing::TestParamInfo<layout_case> &i) { return std::string(i.param.name); });

TEST(Strtab, RepeatedStringSharesItsIndexAndCountsReferences) {
  table_ptr tp;
  uintptr_t a = _vek_elf_strtab_insert(tp.t, "foo", true);
  uintptr_t b = _vek_elf_strtab_insert(tp.t, "foo", true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(_vek_elf_strtab_ref_count(tp.t, a), 2u);
  EXPECT_EQ(_vek_elf_strtab_insert(tp.t, "", true), 0u);
  EXPECT_EQ(_vek_elf_strtab_entry_count(tp.t), 2u);
  _vek_elf_strtab_layout(tp.t);
  EXPECT_EQ(_vek_elf_strtab_final_offset(tp.t, a), 1u);
  EXPECT_EQ(_vek_elf_strtab_final_offset(tp.t, b), 1u);
  EXPECT_EQ(written_bytes(tp.t), std::string("\0foo\0", 5));
}

TEST(Strtab, RollbackForgetsLaterStringsAndRestoresCounts) {
  table_ptr tp;
  uintptr_t a = _vek_elf_strtab_insert(tp.t, "alpha", true);
  uintptr_t b = _vek_elf_strtab_insert(tp.t, "beta", true);
  _vek_elf_strtab_insert(tp.t, "beta", true);
  elf_strtab_saved *saved = _vek_elf_strtab_snapshot(tp.t);
  ASSERT_NE(saved, nullptr);
  uintptr_t c = _vek_elf_strtab_insert(tp.t, "gamma", true);
  EXPECT_EQ(c, 3u);
  _vek_elf_strtab_insert(tp.t, "alpha", true);
  _vek_elf_strtab_rollback(tp.t, saved);
  std::free(saved);
  EXPECT_EQ(_vek_elf_strtab_entry_count(tp.t), 3u);
  EXPECT_EQ(_vek_elf_strtab_ref_count(tp.t, a), 1u);
  EXPECT_EQ(_vek_elf_strtab_ref_count(tp.t, b), 2u);
  EXPECT_EQ(_vek_elf_strtab_insert(tp.t, "gamma", true), 3u);
  // Without saved state everything is forgotten.
  _vek_elf_strtab_rollback(tp.t, nullptr);
  EXPECT_EQ(_vek_elf_strtab_entry_count(tp.t), 1u);
  _vek_elf_strtab_layout(tp.t);
  EXPECT_EQ(_vek_elf_strtab_total_size(tp.t), 1u);
}

// Misuse is reported and work goes on; an unreference below zero leaves
// the count at 0.
TEST(Strtab, MisuseIsReportedAndCountsStaySane) {
  vek_test::assert_guard guard;
  table_ptr tp;
  uintptr_t x = _vek_elf_strtab_insert(tp.t, "x", true);
  _vek_elf_strtab_unref(tp.t, x);
  _vek_elf_strtab_unref(tp.t, x);
  EXPECT_EQ(_vek_elf_strtab_ref_count(tp.t, x), 0u);
  EXPECT_EQ(vek_test::g_assertions, 1);
  _vek_elf_strtab_ref(tp.t, x);
  _vek_elf_strtab_layout(tp.t);
  // After layout: adding, and more offsets than references, are reported.
  EXPECT_EQ(_vek_elf_strtab_insert(tp.t, "late", true), ELF_STRTAB_NO_INDEX);
  EXPECT_EQ(_vek_elf_strtab_final_offset(tp.t, x), 1u);
  EXPECT_EQ(_vek_elf_strtab_final_offset(tp.t, x), 1u);
  EXPECT_EQ(vek_test::g_assertions, 3);
  EXPECT_EQ(written_bytes(tp.t), std::string("\0x\0", 3));
}

}  // namespace
