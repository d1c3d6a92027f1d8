// Strings of a dictionary: resolving references in the three tables,
// interning, provisional offsets, writing the final table and patching the
// fields that wait for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using ctf_test::opened;

// A dictionary whose 5-byte string section is "\0abc\0".
class CtfStrings : public testing::Test {
 protected:
  // The member o owns the dictionary and d borrows it. Each test gets a freshly opened one, so
  // inserts and patches in one test cannot reach another.
  opened o{fixture("str5")};
  ctf_dict *d = nullptr;
  void SetUp() override {
    ASSERT_NE(o.dict, nullptr) << o.err;
    d = o.dict;
    ASSERT_EQ(d->ctf_strtabs[CTF_STRTAB_0].cts_len, 5u);
  }
};

// Provisional offsets start one past the section's length, 5 + 1 = 6, which leaves offset 5
// without a string. Each new text takes its length plus a NUL, so "wxyz" at 6 moves the next
// offset to 6 + 4 + 1 = 11. Inserting a known text returns its existing offset.
TEST_F(CtfStrings, ProvisionalOffsetsFollowTheSection) {
  EXPECT_STREQ(ctf_string_raw(d, 1), "abc");
  EXPECT_STREQ(ctf_string_raw(d, 0), "");
  EXPECT_EQ(d->ctf_next_prov_offset, 6u);
  EXPECT_EQ(ctf_str_insert(d, "wxyz"), 6u);
  EXPECT_EQ(d->ctf_next_prov_offset, 11u);
  EXPECT_STREQ(ctf_string_raw(d, 6), "wxyz");
  EXPECT_EQ(ctf_string_raw(d, 20), nullptr);
  // The same unresolvable offset is null from the raw lookup and a printable placeholder from the
  // text lookup.
  EXPECT_STREQ(ctf_string_text(d, 20), "(?)");
  EXPECT_EQ(ctf_string_raw(d, 5), nullptr);  // in the provisional range, no string there
  EXPECT_EQ(ctf_str_insert(d, "abc"), 1u);   // already in the section
  EXPECT_EQ(ctf_str_insert(d, "wxyz"), 6u);
}

// The top bit of an offset selects the external table. This dictionary was opened without one, so
// 0x80000010 reports the missing table, while 100 falls in the internal range and reports a bad
// name.
TEST_F(CtfStrings, CheckedLookupsSayWhyTheyFail) {
  EXPECT_EQ(ctf_string_text_checked(d, 0x80000010), nullptr);
  EXPECT_EQ(ctf_last_error(d), ECTF_STRTAB);
  EXPECT_EQ(ctf_string_text_checked(d, 100), nullptr);
  EXPECT_EQ(ctf_last_error(d), ECTF_BADNAME);
  EXPECT_STREQ(ctf_string_text_checked(d, 1), "abc");
}

TEST_F(CtfStrings, WritingTheTablePatchesEveryField) {
  uint32_t f1 = 0, f2 = 0, zz = 0, aa = 0, old = 0;
  // A reference registers the field's address, so the field must stay alive until the table is
  // written. The provisional offset is returned but not stored: f1 is still 0 below.
  uint32_t first = ctf_str_insert_ref(d, "new", &f1);
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(ctf_str_insert_ref(d, "new", &f2), first);
  ctf_str_insert_ref(d, "zz", &zz);
  ctf_str_insert_ref(d, "aa", &aa);
  EXPECT_EQ(ctf_str_insert_ref(d, "abc", &old), 1u);
  EXPECT_EQ(old, 1u);  // an existing text's offset is written at once
  EXPECT_EQ(f1, 0u);
  ctf_str_insert(d, "unused");  // no reference: not written

  ctf_strs t = ctf_str_write_strtab(d);
  ASSERT_NE(t.cts_strs, nullptr);
  // The old five bytes stay in front, so offsets already in use remain valid. The new texts follow
  // in sorted order: "aa" at 5, "new" at 5 + 3 = 8, "zz" at 8 + 4 = 12, ending at 15.
  EXPECT_EQ(std::string(t.cts_strs, t.cts_len), std::string("\0abc\0aa\0new\0zz\0", 15));
  EXPECT_EQ(f1, 8u);
  EXPECT_EQ(f2, 8u);
  EXPECT_EQ(aa, 5u);
  EXPECT_EQ(zz, 12u);
  EXPECT_STREQ(ctf_string_raw(d, 8), "new");
  // Provisional numbering restarts past the new table, 15 + 1.
  EXPECT_EQ(d->ctf_next_prov_offset, 16u);
  // The dictionary now resolves from the returned buffer itself, so the test does not free it.
  EXPECT_EQ(d->ctf_strtabs[CTF_STRTAB_0].cts_strs, t.cts_strs);
}

TEST_F(CtfStrings, ExternalTextsKeepTheirOffsets) {
  uint32_t waiting = 0, later = 0;
  ctf_str_insert_ref(d, "ext", &waiting);
  // From here the text belongs to the external table at 0x40, which internal code sees as
  // 0x80000040. It is not copied into the written table, and the field registered before the
  // change must still receive the external offset.
  ASSERT_EQ(ctf_str_set_external(d, "ext", 0x40), 1);
  EXPECT_STREQ(ctf_string_raw(d, 0x80000040), "ext");
  EXPECT_EQ(ctf_str_insert_ref(d, "ext", &later), 0x80000040u);

  ctf_strs t = ctf_str_write_strtab(d);
  ASSERT_NE(t.cts_strs, nullptr);
  EXPECT_EQ(std::string(t.cts_strs, t.cts_len), std::string("\0abc\0", 5));
  EXPECT_EQ(waiting, 0x80000040u);
  EXPECT_EQ(later, 0x80000040u);
  EXPECT_STREQ(ctf_string_raw(d, 0x80000040), "ext");
}

TEST_F(CtfStrings, MovableReferencesFollowTheirBuffer) {
  unsigned char a[8] = {}, b[8] = {};
  ctf_str_insert_movable_ref(d, "mv", a + 4);
  std::memcpy(b, a, sizeof a);
  // References are keyed by address, so a field that moved from a + 4 to b + 4 has to be
  // registered anew at the same distance from the buffer's start. Without this the write would
  // patch the old buffer.
  EXPECT_EQ(ctf_str_move_refs(d, a, sizeof a, b), 0);
  EXPECT_EQ(ctf_dynhash_get(d->ctf_movable_ref_map, a + 4), nullptr);
  ASSERT_NE(ctf_str_write_strtab(d).cts_strs, nullptr);
  // "mv" is the one added text, so it lands right after the five-byte section.
  EXPECT_EQ(ctf_get_u32(b + 4), 5u);
  EXPECT_EQ(ctf_get_u32(a + 4), 0u);
}

TEST_F(CtfStrings, DroppedReferencesAreNotPatched) {
  uint32_t f = 0, g = 0;
  ctf_str_insert_ref(d, "dr", &f);
  ctf_str_insert_movable_ref(d, "dr", &g);
  // Both kinds of reference are dropped by the same call. With none left, "dr" counts as unused
  // and the table keeps its old length.
  ctf_str_drop_ref(d, "dr", &f);
  ctf_str_drop_ref(d, "dr", &g);
  EXPECT_EQ(ctf_dynhash_elements(d->ctf_movable_ref_map), 0u);
  ctf_strs t = ctf_str_write_strtab(d);
  EXPECT_EQ(t.cts_len, 5u);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(g, 0u);
}

TEST_F(CtfStrings, RollingBackForgetsLaterTexts) {
  EXPECT_EQ(ctf_str_insert(d, "early"), 6u);
  // Texts are tied to the snapshot counter at their insertion. "early" went in before this change
  // and "late" goes in at 2, so rolling back to 1 removes just the second.
  d->ctf_snapshot_counter = 2;
  uint32_t field = 0;
  uint32_t late = ctf_str_insert_movable_ref(d, "late", &field);
  ctf_atoms_rollback(d, 1);
  EXPECT_EQ(ctf_dynhash_get(d->ctf_atoms, "late"), nullptr);
  EXPECT_EQ(ctf_string_raw(d, late), nullptr);
  EXPECT_EQ(ctf_dynhash_elements(d->ctf_movable_ref_map), 0u);
  EXPECT_STREQ(ctf_string_raw(d, 6), "early");
}

TEST(CtfStringTables, ExternalTableNamesAreBounded) {
  // The external table's last name has no NUL: it resolves to nothing.
  bytes syms(24, 0);
  opened o(fixture("int"), syms, 24, {0, 'a', 0, 'b', 'c'});
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_STREQ(ctf_string_raw(o.dict, 0x80000001), "a");
  EXPECT_EQ(ctf_string_raw(o.dict, 0x80000003), nullptr);
  // Offset 5 equals the table's length, the first position outside it.
  EXPECT_EQ(ctf_string_raw(o.dict, 0x80000005), nullptr);
  EXPECT_EQ(ctf_string_text_checked(o.dict, 0x80000005), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_BADNAME);
}

}  // namespace
