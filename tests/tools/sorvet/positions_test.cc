// Where a member is linked in, the name a command-line name is matched
// under, and how the built-in emulation links added members.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/sorvet/archiver.h"

namespace {

// Three members a.o, b.o, c.o on a list headed by HEAD.
class MemberList : public ::testing::Test {
 protected:
  // Links only the first three members; the fourth stays loose for the tests that add one. The
  // options are saved because find_insert_position reads the global position modifier.
  void SetUp() override {
    saved_ = archiver_options;
    const char *names[] = {"a.o", "b.o", "c.o"};
    for (int i = 0; i < 3; ++i) members_[i].file_name = names[i];
    head_ = &members_[0];
    members_[0].next_member = &members_[1];
    members_[1].next_member = &members_[2];
  }
  // Without this, a position set by one case would steer the next one.
  void TearDown() override { archiver_options = saved_; }

  // The name of the member the link points to, or "end".
  static std::string at(vek **link) { return *link ? (*link)->file_name : "end"; }

  // Follows the links from head_ and not the array, so a member counts only once it is linked in.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (vek *m = head_; m; m = m->next_member) out.push_back(m->file_name);
    return out;
  }

  archiver_option_state saved_;
  vek members_[4] = {};
  // Its address is the first link of the list, so an insertion before a.o would change this
  // pointer itself.
  vek *head_ = nullptr;
};

struct position_case {
  const char *name;
  member_position modifier;  // a, b or none
  const char *modifier_name;
  member_position default_place;
  const char *default_name;
  // What would follow the new member: "after b.o" therefore expects c.o, and "before b.o" expects
  // b.o itself.
  const char *expected;  // the member the link points to, or "end"
};

void PrintTo(const position_case &c, std::ostream *os) { *os << c.name; }

class Positions : public MemberList, public ::testing::WithParamInterface<position_case> {};

// The result is the address of the pointer to overwrite, not a member, so one store is enough to
// link in at any place, the end included.
TEST_P(Positions, LinkPointsWhereTheMemberGoes) {
  const position_case &c = GetParam();
  archiver_options.position = c.modifier;
  archiver_options.position_name = c.modifier_name;
  EXPECT_EQ(at(find_insert_position(&head_, c.default_place, c.default_name)), c.expected);
}

// A name that is not on the list falls back to the end, even for "before". When a modifier is set,
// the default place and name are ignored: before a.o wins over after c.o.
INSTANTIATE_TEST_SUITE_P(
    Table, Positions,
    ::testing::Values(position_case{"default_end", MEMBER_POS_NONE, nullptr, MEMBER_POS_END, nullptr, "end"},
                      position_case{"default_after", MEMBER_POS_NONE, nullptr, MEMBER_POS_AFTER, "a.o", "b.o"},
                      position_case{"after_modifier", MEMBER_POS_AFTER, "b.o", MEMBER_POS_END, nullptr, "c.o"},
                      position_case{"before_modifier", MEMBER_POS_BEFORE, "b.o", MEMBER_POS_END, nullptr, "b.o"},
                      position_case{"after_last", MEMBER_POS_AFTER, "c.o", MEMBER_POS_END, nullptr, "end"},
                      position_case{"unknown_name_goes_last", MEMBER_POS_BEFORE, "x.o", MEMBER_POS_END, nullptr,
                                    "end"},
                      position_case{"modifier_overrides_default", MEMBER_POS_BEFORE, "a.o", MEMBER_POS_AFTER,
                                    "c.o", "a.o"}),
    [](const ::testing::TestParamInfo<position_case> &info) { return std::string(info.param.name); });

// Compares addresses, since any null link would read as "end"; the caller must get the head
// pointer itself to be able to start the list.
TEST_F(MemberList, EmptyListEndsAtTheHead) {
  vek *empty = nullptr;
  EXPECT_EQ(find_insert_position(&empty, MEMBER_POS_END, nullptr), &empty);
}

TEST_F(MemberList, DefaultReplaceAndAppendLinkAtThePlace) {
  vek *link_target = &members_[3];
  members_[3].file_name = "n.o";
  // This is the address of a.o's next_member, which holds b.o; the new member takes over b.o as
  // its successor.
  vek **link = find_insert_position(&head_, MEMBER_POS_AFTER, "a.o");
  ASSERT_TRUE(emulation_replace_object(link, link_target, false));
  EXPECT_EQ(order(), (std::vector<std::string>{"a.o", "n.o", "b.o", "c.o"}));
}

TEST_F(MemberList, AppendWithoutFlatteningAddsTheHandleItself) {
  members_[3].file_name = "n.o";
  vek **link = find_insert_position(&head_, MEMBER_POS_END, nullptr);
  ASSERT_TRUE(emulation_append_object(link, &members_[3], false, false));
  EXPECT_EQ(order(), (std::vector<std::string>{"a.o", "b.o", "c.o", "n.o"}));
}

// A null archive is accepted here while truncation is off, and only the directory part is dropped.
TEST(MemberNames, BaseNameAndTruncation) {
  archiver_option_state saved = archiver_options;
  EXPECT_STREQ(member_compare_name("dir/sub/a.o", nullptr), "a.o");
  vek archive = {};
  vek_format_vector target = {};
  // With truncation on, the cut is made after 15 characters of the base name, so the ".o" of the
  // long name is lost while short.o fits.
  target.member_name_max = 15;
  archive.target = &target;
  // Without f the name is kept whole.
  EXPECT_STREQ(member_compare_name("x/a_rather_long_member.o", &archive), "a_rather_long_member.o");
  archiver_options.truncate_names = true;
  EXPECT_STREQ(member_compare_name("x/a_rather_long_member.o", &archive), "a_rather_long_m");
  EXPECT_STREQ(member_compare_name("x/short.o", &archive), "short.o");
  // This test has no fixture to restore the options. The checks above are EXPECTs, which do not
  // return early, so this line is reached even when one fails.
  archiver_options = saved;
}

}  // namespace
