// The member walk the MRI commands share: which members of a library an
// ADDLIB takes, in which order they reach the output list, and which names
// are reported missing. Over handles made here, without files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/sorvet/mri-commands.h"

namespace {

// A library whose member list (from its next_member) holds handles with
// NAMES, and an output archive with OUTPUT_NAMES from its first_member.
struct member_lists {
  vek library{};
  vek output{};
  std::vector<vek> members;

  member_lists(const std::vector<const char *> &names, const std::vector<const char *> &output_names)
      : members(names.size() + output_names.size()) {
    vek **link = &library.next_member;
    for (size_t i = 0; i < names.size(); ++i) {
      members[i].file_name = names[i];
      *link = &members[i];
      link = &members[i].next_member;
    }
    link = &output.first_member;
    for (size_t i = 0; i < output_names.size(); ++i) {
      vek *m = &members[names.size() + i];
      m->file_name = output_names[i];
      *link = m;
      link = &m->next_member;
    }
  }
};

std::string names_of(vek *first) {
  std::string text;
  for (vek *m = first; m; m = m->next_member) text += std::string(text.empty() ? "" : " ") + m->file_name;
  return text;
}

// A list newest first from NAMES in script order.
mri_name_list *script_list(const std::vector<const char *> &names) {
  mri_name_list *list = nullptr;
  for (const char *name : names) {
    auto *node = static_cast<mri_name_list *>(std::malloc(sizeof(mri_name_list)));
    node->name = strdup(name);
    node->next = list;
    list = node;
  }
  return list;
}

struct addlib_case {
  const char *name;
  std::vector<const char *> library;
  std::vector<const char *> output;
  std::vector<const char *> modules;  // script order; none: no list
  bool with_list;
  // Unchecked when null: without a list the walk unlinks nothing (ADDLIB
  // drops the library's whole list afterwards).
  const char *left_in_library;
  const char *output_after;
  const char *messages;
};

void PrintTo(const addlib_case &c, std::ostream *os) { *os << c.name; }

class MriAddlibTest : public testing::TestWithParam<addlib_case> {};

TEST_P(MriAddlibTest, TakesMembers) {
  const addlib_case &c = GetParam();
  member_lists lists(c.library, c.output);
  mri_session saved = mri_state;
  mri_state.output_archive = &lists.output;
  mri_name_list *modules = c.with_list ? script_list(c.modules) : nullptr;
  testing::internal::CaptureStderr();
  mri_for_each_module(&lists.library, mri_addlib_take_member, modules);
  std::string messages = testing::internal::GetCapturedStderr();
  mri_free_name_list(modules);
  mri_state = saved;
  if (c.left_in_library) EXPECT_EQ(names_of(lists.library.next_member), c.left_in_library);
  EXPECT_EQ(names_of(lists.output.first_member), c.output_after);
  EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MriAddlibTest,
    testing::Values(
        addlib_case{
            "whole_library_reversed", {"m1.o", "x.o", "m2.o"}, {"a.o"}, {}, false, nullptr, "m2.o x.o m1.o a.o", ""},
        addlib_case{"named_in_script_order",
                    {"m1.o", "x.o", "m2.o"},
                    {"a.o"},
                    {"m2.o", "m1.o"},
                    true,
                    "x.o",
                    "m2.o m1.o a.o",
                    ""},
        addlib_case{"missing_name_reported",
                    {"m1.o", "m2.o"},
                    {},
                    {"m1.o", "nosuch.o", "m2.o"},
                    true,
                    "",
                    "m1.o m2.o",
                    "No entry nosuch.o in archive.\n"},
        addlib_case{"first_and_last_members", {"m1.o", "x.o", "m1.o"}, {}, {"m1.o"}, true, "x.o", "m1.o m1.o", ""},
        addlib_case{"name_also_in_output_moved_once",
                    {"x.o", "a.o"},
                    {"a.o"},
                    {"a.o", "a.o"},
                    true,
                    "x.o",
                    "a.o a.o",
                    "No entry a.o in archive.\n"}),
    [](const testing::TestParamInfo<addlib_case> &i) { return std::string(i.param.name); });

}  // namespace
