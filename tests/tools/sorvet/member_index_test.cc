// The member-list index: its answers against a plain walk of the list,
// after edits that put many members into one place (so that the labels
// around it must be spread out again) and after edits all over the list.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/sorvet/member-index.h"

namespace {

class MemberIndex : public ::testing::Test {
 protected:
  // A member named NAME, kept for the test's lifetime.
  vek *make(const std::string &name) {
    names_.push_back(name);
    members_.emplace_back();
    members_.back().file_name = names_.back().c_str();
    return &members_.back();
  }

  // Links MEMBER in at AT as the emulation hooks do, and tells the index.
  void link_in(member_index_place at, vek *member) {
    vek *old_next = *at.link;
    member->next_member = old_next;
    *at.link = member;
    member_index_adopt(&index_, at, old_next);
  }

  std::vector<vek *> walk() const {
    std::vector<vek *> out;
    for (vek *m = head_; m; m = m->next_member) out.push_back(m);
    return out;
  }

  // The index agrees with the list: the first member of every name, the
  // places around every member and the end, and each name's members in
  // list order.
  void expect_consistent() {
    std::vector<vek *> list = walk();
    std::map<std::string, std::vector<vek *>> by_name;
    for (vek *m : list) by_name[m->file_name].push_back(m);
    for (const auto &[name, named] : by_name) {
      ASSERT_EQ(member_index_first(&index_, name.c_str()), named.front()) << name;
      const member_index_name_set *set = member_index_named(&index_, name.c_str());
      ASSERT_NE(set, nullptr);
      std::vector<vek *> in_order;
      for (uint32_t node : *set) in_order.push_back(member_index_member(&index_, node));
      ASSERT_EQ(in_order, named) << name;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(*member_index_before(&index_, list[i]).link, list[i]);
      ASSERT_EQ(member_index_after(&index_, list[i]).link, &list[i]->next_member);
    }
    member_index_place end = member_index_end(&index_);
    ASSERT_EQ(end.link, list.empty() ? &head_ : &list.back()->next_member);
    ASSERT_EQ(*end.link, nullptr);
  }

  std::deque<std::string> names_;
  std::deque<vek> members_;
  vek *head_ = nullptr;
  member_index index_;
};

TEST_F(MemberIndex, BuiltFromAList) {
  vek **tail = &head_;
  for (const char *name : {"a.o", "x.o", "b.o", "x.o", "c.o"}) {
    *tail = make(name);
    tail = &(*tail)->next_member;
  }
  member_index_build(&index_, &head_);
  expect_consistent();
  EXPECT_EQ(member_index_first(&index_, "x.o"), walk()[1]);
  EXPECT_EQ(member_index_first(&index_, "none.o"), nullptr);
}

TEST_F(MemberIndex, EmptyListEndsAtTheHead) {
  member_index_build(&index_, &head_);
  EXPECT_EQ(member_index_end(&index_).link, &head_);
  link_in(member_index_end(&index_), make("a.o"));
  expect_consistent();
}

// Many members into one place, from both sides: after the first member
// (each new one goes in front of the one added before) and before the last
// (each after the one added before), well past what the labels between two
// neighbours can take without being spread out.
TEST_F(MemberIndex, ManyMembersIntoOnePlace) {
  member_index_build(&index_, &head_);
  vek *first = make("first.o");
  vek *last = make("last.o");
  link_in(member_index_end(&index_), first);
  link_in(member_index_end(&index_), last);
  for (int i = 0; i < 3000; ++i) {
    link_in(member_index_after(&index_, first), make("a" + std::to_string(i % 7) + ".o"));
    link_in(member_index_before(&index_, last), make("b" + std::to_string(i % 5) + ".o"));
  }
  expect_consistent();
  std::vector<vek *> list = walk();
  ASSERT_EQ(list.size(), 6002u);
  EXPECT_STREQ(list[1]->file_name, "a3.o");  // 2999 % 7: the last one added
  EXPECT_STREQ(list[3001]->file_name, "b0.o");
}

// Edits in a random order all over a list of repeated names, as r, m and d
// with positions make them: link in before or after the first member of a
// name, or at the end, and unlink members.
TEST_F(MemberIndex, RandomEditsKeepTheAnswers) {
  std::mt19937 random(74);
  vek **tail = &head_;
  for (int i = 0; i < 200; ++i) {
    *tail = make("m" + std::to_string(i % 40) + ".o");
    tail = &(*tail)->next_member;
  }
  member_index_build(&index_, &head_);
  for (int step = 0; step < 4000; ++step) {
    std::string name = "m" + std::to_string(random() % 50) + ".o";
    vek *at = member_index_first(&index_, name.c_str());
    switch (random() % 4) {
      case 0:
        link_in(at ? member_index_after(&index_, at) : member_index_end(&index_), make(name));
        break;
      case 1:
        link_in(at ? member_index_before(&index_, at) : member_index_end(&index_), make(name));
        break;
      case 2:
        if (at) member_index_unlink(&index_, at);
        break;
      default:
        link_in(member_index_end(&index_), make(name));
        break;
    }
    if (step % 500 == 0) expect_consistent();
  }
  expect_consistent();
}

}  // namespace
