// The ELF string-table builder: one stored copy per string, reference
// counts, rollback of tentative additions, tail merging, and the written
// bytes; random name sets laid out against a plain model of tail merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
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

// A plain model of the layout: the kept strings in order of first addition;
// a string that ends a longer kept one is stored inside the first stored
// string after it in reversed-text order (ending where it ends); the rest
// follow one another after the leading NUL.
struct model_layout {
  std::string bytes;
  std::map<std::string, uintptr_t> offsets;
};

model_layout model_of(const std::vector<std::string> &kept) {
  auto reversed = [](std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
  };
  auto ends_with = [](const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::vector<std::string> order = kept;
  std::sort(order.begin(), order.end(),
            [&](const std::string &a, const std::string &b) { return reversed(a) < reversed(b); });
  std::map<std::string, bool> stored;
  for (const std::string &s : kept) {
    bool inside = false;
    for (const std::string &t : kept) inside = inside || ends_with(t, s);
    stored[s] = !inside;
  }
  model_layout m;
  m.bytes.assign(1, '\0');
  for (const std::string &s : kept) {
    if (!stored[s]) continue;
    m.offsets[s] = m.bytes.size();
    m.bytes += s;
    m.bytes += '\0';
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string &s = order[i];
    if (stored[s]) continue;
    size_t j = i + 1;
    while (!stored[order[j]]) ++j;
    const std::string &holder = order[j];
    EXPECT_TRUE(ends_with(holder, s)) << s << " in " << holder;
    m.offsets[s] = m.offsets[holder] + holder.size() - s.size();
  }
  return m;
}

// A random name set: COUNT additions drawn from ALPHABET with lengths up to
// MAX_LENGTH, where every other name takes one of a few shared endings (of
// SUFFIX_LENGTH characters, some of them one another's tails) and some
// names are added again; every DROP_EVERY-th addition gives its reference
// back.
struct random_set_case {
  const char *name;
  unsigned seed;
  int count;
  std::string alphabet;
  int max_length;
  int suffix_length;
  int drop_every;
  bool copy;
};
void PrintTo(const random_set_case &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> random_names(const random_set_case &c) {
  std::mt19937 rng(c.seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto word = [&](int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w += c.alphabet[(size_t)pick((int)c.alphabet.size())];
    return w;
  };
  std::vector<std::string> endings;
  for (int i = 0; i < 6; ++i) endings.push_back(word(c.suffix_length));
  endings.push_back(endings[0].substr(1));
  endings.push_back(endings[0].substr((size_t)c.suffix_length / 2));
  std::vector<std::string> names;
  for (int i = 0; i < c.count; ++i) {
    if (!names.empty() && pick(8) == 0) {
      names.push_back(names[(size_t)pick((int)names.size())]);
      continue;
    }
    std::string n = word(1 + pick(c.max_length));
    if (pick(2) == 0) n += endings[(size_t)pick((int)endings.size())];
    names.push_back(n);
  }
  return names;
}

class StrtabRandomSet : public ::testing::TestWithParam<random_set_case> {};

TEST_P(StrtabRandomSet, LaysOutLikeTheModel) {
  const random_set_case &c = GetParam();
  std::vector<std::string> names = random_names(c);
  table_ptr tp;
  ASSERT_NE(tp.t, nullptr);
  std::map<std::string, uintptr_t> index_of;
  std::map<std::string, int> references;
  std::vector<std::string> order;  // first additions
  std::vector<std::pair<std::string, uintptr_t>> taken;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &s = names[i];
    uintptr_t index = _vek_elf_strtab_insert(tp.t, s.c_str(), c.copy);
    auto known = index_of.find(s);
    if (known == index_of.end()) {
      ASSERT_EQ(index, index_of.size() + 1) << s;
      index_of[s] = index;
      order.push_back(s);
    } else {
      ASSERT_EQ(index, known->second) << s;
    }
    if (c.drop_every && i % (size_t)c.drop_every == 0) {
      _vek_elf_strtab_unref(tp.t, index);
    } else {
      ++references[s];
      taken.emplace_back(s, index);
    }
  }
  std::vector<std::string> kept;
  for (const std::string &s : order)
    if (references[s] > 0) kept.push_back(s);
  model_layout m = model_of(kept);
  _vek_elf_strtab_layout(tp.t);
  EXPECT_EQ(_vek_elf_strtab_total_size(tp.t), m.bytes.size());
  for (const auto &[s, index] : taken) ASSERT_EQ(_vek_elf_strtab_final_offset(tp.t, index), m.offsets[s]) << s;
  EXPECT_EQ(written_bytes(tp.t), m.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrtabRandomSet,
    ::testing::Values(
        // A handful of names: only the comparison sort runs.
        random_set_case{"few_short_names", 1, 30, "ab", 5, 3, 0, true},
        // Thousands of names over two letters: equal last eight characters
        // everywhere, so groups are sorted again on the next eight.
        random_set_case{"many_names_two_letters", 2, 3000, "ab", 14, 6, 7, false},
        random_set_case{"many_names_wide_alphabet", 3, 3000, "abcdefghijklmnopqrstuvwxyz_0123456789.", 12, 9, 0, true},
        // Shared endings longer than the radix rounds go: the rest of each
        // group is sorted by comparison.
        random_set_case{"long_shared_endings", 4, 2000, "xyz", 6, 90, 5, true},
        // Large groups that end alike for hundreds of characters, and
        // differ at many depths before that: each group is sorted from
        // where its names part.
        random_set_case{"large_groups_with_very_long_endings", 6, 3000, "pq", 20, 300, 3, false},
        // Bytes above 0x7f order as unsigned characters.
        random_set_case{"high_bytes", 5, 1500, "a\x80\xff", 10, 4, 0, true}),
    [](const ::testing::TestParamInfo<random_set_case> &i) { return std::string(i.param.name); });

// The builder's hash table after forgetting entries: every entry left has
// one slot, and no empty slot lies between a slot and the home its hash
// gives it (a probe would stop there and miss the string).
void expect_reachable_slots(const elf_strtab_pool *t) {
  uint64_t size = (uint64_t)1 << t->hash_bits, mask = size - 1;
  std::vector<int> seen(t->entry_count);
  for (uint64_t p = 0; p < size; ++p) {
    uint64_t slot = t->u.hash_slots[p];
    if (slot == 0) continue;
    uint32_t index = (uint32_t)slot;
    ASSERT_LT(index, t->entry_count);
    ++seen[index];
    for (uint64_t q = (slot >> 32) >> (32 - t->hash_bits); q != p; q = (q + 1) & mask)
      ASSERT_NE(t->u.hash_slots[q], 0u) << "entry " << index << " cut off at slot " << q;
  }
  for (uintptr_t i = 1; i < t->entry_count; ++i) EXPECT_EQ(seen[i], 1) << "entry " << i;
}

// Strings added after a snapshot to a well-filled builder, enough to grow
// it on the way, are forgotten by the rollback: those added before keep
// their indices and counts, the forgotten ones come back with new indices
// in the order they come back, and the layout is the model's.
TEST(Strtab, RollbackAfterGrowthForgetsExactlyTheLaterStrings) {
  random_set_case c{"rollback", 6, 2800, "abcd", 10, 5, 0, false};
  std::vector<std::string> names = random_names(c);
  std::vector<std::string> before(names.begin(), names.begin() + 2200), after(names.begin() + 2200, names.end());
  table_ptr tp;
  std::map<std::string, uintptr_t> index_of;
  std::vector<std::string> order;
  for (const std::string &s : before) {
    uintptr_t index = _vek_elf_strtab_insert(tp.t, s.c_str(), true);
    if (index_of.emplace(s, index).second) order.push_back(s);
  }
  elf_strtab_saved *saved = _vek_elf_strtab_snapshot(tp.t);
  ASSERT_NE(saved, nullptr);
  std::map<std::string, uint32_t> counts;
  for (const auto &[s, index] : index_of) counts[s] = _vek_elf_strtab_ref_count(tp.t, index);
  for (const std::string &s : after) _vek_elf_strtab_insert(tp.t, s.c_str(), true);
  ASSERT_GT(_vek_elf_strtab_entry_count(tp.t), index_of.size() + 300);
  _vek_elf_strtab_rollback(tp.t, saved);
  std::free(saved);
  ASSERT_EQ(_vek_elf_strtab_entry_count(tp.t), index_of.size() + 1);
  expect_reachable_slots(tp.t);
  for (const auto &[s, index] : index_of) EXPECT_EQ(_vek_elf_strtab_ref_count(tp.t, index), counts[s]) << s;
  // Added again: the earlier strings find their entries, the forgotten
  // ones are new.
  for (const std::string &s : after) {
    uintptr_t index = _vek_elf_strtab_insert(tp.t, s.c_str(), true);
    auto known = index_of.find(s);
    if (known != index_of.end()) {
      ASSERT_EQ(index, known->second) << s;
    } else {
      ASSERT_EQ(index, index_of.size() + 1) << s;
      index_of[s] = index;
      order.push_back(s);
    }
  }
  model_layout m = model_of(order);
  _vek_elf_strtab_layout(tp.t);
  for (const auto &[s, index] : index_of)
    while (_vek_elf_strtab_ref_count(tp.t, index) > 0) ASSERT_EQ(_vek_elf_strtab_final_offset(tp.t, index), m.offsets[s]) << s;
  EXPECT_EQ(written_bytes(tp.t), m.bytes);
}

}  // namespace
