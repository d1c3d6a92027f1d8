// Merging of mergeable string sections in a link: tails stored inside
// longer strings (unless they would land misaligned), unterminated last
// strings, sections that cannot be merged, offsets at and past the end,
// the final padding, and the pad limit of the writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/vek/link/section_link.h"
#include "vek/merge.h"

namespace {

struct merge_link : section_link {
  vek_section_record *out_sec = nullptr;
  void *groups = nullptr;
  std::vector<vek_section_record *> secs;

  merge_link() {
    out_sec = vek_section_make(out, ".rodata");
    before_close.push_back([](section_link *l) {
      auto *m = static_cast<merge_link *>(l);
      _vek_merge_info_free(m->groups);
      m->groups = nullptr;
    });
  }
  static void *&record(vek_section_record *s) { return elf_section_data(s)->private_info; }

  // Opens the fixture and offers its section NAME for merging.
  bool add(const std::string &fixture, const char *name = ".rodata.str1.1") {
    vek *h = open(linksec_fixture(fixture));
    if (!h) return false;
    vek_section_record *s = vek_lookup_section(h, name);
    if (!s) return false;
    s->out_section = out_sec;
    secs.push_back(s);
    if (!_vek_add_merge_section(h, &groups, s, &record(s))) return false;
    if (record(s)) vek_section_set_info_kind(s, VEK_SEC_INFO_MERGE);
    return true;
  }
  bool merge() { return _vek_merge_all_sections(out, &d.params, groups, nullptr); }
  vek_section_record *representative() {
    for (vek_section_record *s : secs)
      if (record(s) && static_cast<vek_merge_input *>(record(s))->first_entry) return s;
    return nullptr;
  }
  // Offset OFF of member I in the output; *WHERE gets the section it is in.
  uint64_t map(size_t i, uint64_t off, vek_section_record **where = nullptr) {
    vek_section_record *s = secs[i];
    uint64_t r = _vek_merged_offset(out, &s, record(secs[i]), off);
    if (where) *where = s;
    return r;
  }
  // The representative's contents, written into the output section's
  // in-memory contents (the form of a section compressed later).
  bool write(std::string *bytes) {
    vek_section_record *rep = representative();
    if (!rep) return false;
    out_sec->size = rep->size;
    std::vector<unsigned char> buffer(rep->size + 1, 0xee);
    out_sec->contents = buffer.data();
    elf_section_data(out_sec)->own_header.sh_offset = ~(uint64_t)0;
    rep->out_offset = 0;
    bool ok = _vek_write_merged_section(out, rep, record(rep));
    out_sec->contents = nullptr;
    bytes->assign(reinterpret_cast<const char *>(buffer.data()), rep->size);
    return ok;
  }
};

struct merge_case {
  const char *name;
  std::vector<std::string> files;
  std::string contents;  // of the representative
  struct mapped {
    size_t member;
    uint64_t offset;
    uint64_t expected;
  };
  std::vector<mapped> maps;
};
void PrintTo(const merge_case &c, std::ostream *os) { *os << c.name; }

class MergeStrings : public ::testing::TestWithParam<merge_case> {};

TEST_P(MergeStrings, LaysOutAndMaps) {
  const merge_case &c = GetParam();
  merge_link l;
  for (const std::string &f : c.files) ASSERT_TRUE(l.add(f)) << f;
  ASSERT_TRUE(l.merge());
  vek_section_record *rep = l.representative();
  ASSERT_EQ(rep, l.secs[0]);
  std::string bytes;
  ASSERT_TRUE(l.write(&bytes));
  EXPECT_EQ(bytes, c.contents);
  for (size_t i = 1; i < l.secs.size(); ++i) {
    EXPECT_TRUE(l.secs[i]->flags & VEK_SECF_EXCLUDE) << i;
    EXPECT_TRUE(l.secs[i]->flags & VEK_SECF_KEEP) << i;
  }
  for (const auto &m : c.maps) {
    vek_section_record *where = nullptr;
    EXPECT_EQ(l.map(m.member, m.offset, &where), m.expected) << "member " << m.member << " offset " << m.offset;
    EXPECT_EQ(where, rep);
  }
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeStrings,
    ::testing::Values(
        merge_case{"tails", {"merge-bcd.o", "merge-abcd.o", "merge-d.o"}, "abcd\0"s,
                   {{0, 0, 1}, {0, 2, 3}, {1, 0, 0}, {1, 1, 1}, {2, 0, 3}, {2, 1, 4}}},
        merge_case{"misaligned_tail_stored_alone", {"merge-align.o"}, "xabc\0pq\0abc\0"s, {{0, 8, 8}, {0, 5, 5}}},
        merge_case{"unterminated_last_string", {"merge-unterm.o", "merge-zz.o"}, "abc\0zz\0"s,
                   {{0, 4, 4}, {0, 5, 5}, {1, 0, 4}}},
        merge_case{"padded_to_group_alignment", {"merge-pad8.o", "merge-pad4.o"}, "abcdefg\0lm\0\0"s,
                   {{1, 0, 8}, {1, 3, 7}}},
        merge_case{"no_padding_after_odd_member", {"merge-pad8.o", "merge-pad6.o"}, "abcdefg\0hijkl\0"s,
                   {{1, 0, 8}, {1, 5, 13}}}),
    [](const ::testing::TestParamInfo<merge_case> &i) { return std::string(i.param.name); });

TEST(MergeSections, EntrySizeNotDividingTheSizeIsLeftAlone) {
  merge_link l;
  ASSERT_TRUE(l.add("merge-odd.o", ".rodata.cst4"));
  EXPECT_EQ(merge_link::record(l.secs[0]), nullptr);
  EXPECT_EQ(l.groups, nullptr);
  EXPECT_TRUE(l.merge());
  EXPECT_EQ(l.secs[0]->size, 6u);
  EXPECT_FALSE(l.secs[0]->flags & VEK_SECF_EXCLUDE);
}

TEST(MergeSections, OffsetsAtAndPastTheInputSize) {
  merge_link l;
  ASSERT_TRUE(l.add("merge-bcd.o"));
  ASSERT_TRUE(l.add("merge-abcd.o"));
  ASSERT_TRUE(l.add("merge-d.o"));
  ASSERT_TRUE(l.merge());
  vek_test::message_guard guard;
  // The representative answers its merged size, any other member 0.
  EXPECT_EQ(l.map(0, 4), 5u);
  EXPECT_EQ(l.map(2, 2), 0u);
  EXPECT_EQ(vek_test::g_messages, "");
  EXPECT_EQ(l.map(0, 5), 5u);
  EXPECT_NE(vek_test::g_messages.find("merge-bcd.o: access beyond end of merged section (5)"), std::string::npos)
      << vek_test::g_messages;
  vek_test::g_messages.clear();
  EXPECT_EQ(l.map(2, 3), 0u);
  EXPECT_NE(vek_test::g_messages.find("merge-d.o: access beyond end of merged section (3)"), std::string::npos)
      << vek_test::g_messages;
}

TEST(MergeSections, PaddingWiderThanThePadBufferFails) {
  // "a" at 0 and "b" at 64 in a section aligned to 64: the empty string
  // of the padding lands at 32 and "b" at 64, 30 octets after it.
  merge_link l;
  ASSERT_TRUE(l.add("merge-wide.o"));
  ASSERT_TRUE(l.merge());
  std::string bytes;
  {
    // An output section of alignment 1 has a pad buffer of 16 octets.
    vek_test::assert_guard asserts;
    l.out_sec->align_log2 = 0;
    EXPECT_FALSE(l.write(&bytes));
    EXPECT_GT(vek_test::g_assertions, 0);
  }
  l.out_sec->align_log2 = 6;
  ASSERT_TRUE(l.write(&bytes));
  std::string expected = "a\0"s + std::string(30, '\0') + "\0"s + std::string(31, '\0') + "b\0"s;
  expected.resize(l.secs[0]->size, '\0');
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(l.map(0, 64), 64u);
}

TEST(MergeSections, WritesIntoTheOutputFile) {
  vek_test::scratch_dir dir;
  merge_link l;
  ASSERT_TRUE(l.add("merge-bcd.o"));
  ASSERT_TRUE(l.add("merge-abcd.o"));
  ASSERT_TRUE(l.merge());
  std::string path = dir.path() + "/merged";
  vek *out = vek_open_write(path.c_str(), "elf64-x86-64");
  ASSERT_TRUE(out);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  vek_section_record *rep = l.representative();
  rep->out_offset = 3;
  l.out_sec->file_offset = 5;
  // The section header of the link's output names a real file offset.
  elf_section_data(l.out_sec)->own_header.sh_offset = 5;
  EXPECT_TRUE(_vek_write_merged_section(out, rep, merge_link::record(rep)));
  vek_io_flush(out);
  std::string bytes = vek_test::read_file(path);
  vek_close_without_write(out);
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_EQ(bytes.substr(8, 5), "abcd\0"s);
}

TEST(MergeSections, EveryOffsetMapsToItsOwnByte) {
  // Hundreds of occurrences over many 32-octet blocks, most of them
  // repeated or tails of others: each input octet maps to an equal octet.
  merge_link l;
  ASSERT_TRUE(l.add("merge-many.o"));
  ASSERT_TRUE(l.add("merge-abcd.o"));
  std::vector<std::string> inputs;
  for (vek_section_record *s : l.secs) {
    std::string b(s->size, '\0');
    ASSERT_TRUE(vek_section_get_bytes(s->owner, s, b.data(), 0, s->size));
    inputs.push_back(b);
  }
  ASSERT_TRUE(l.merge());
  std::string merged;
  ASSERT_TRUE(l.write(&merged));
  EXPECT_LT(merged.size(), inputs[0].size() / 2);
  for (size_t i = 0; i < inputs.size(); ++i)
    for (uint64_t off = 0; off < inputs[i].size(); ++off) {
      uint64_t to = l.map(i, off);
      ASSERT_LT(to, merged.size()) << i << " " << off;
      EXPECT_EQ(merged[to], inputs[i][off]) << i << " " << off;
    }
}

}  // namespace
