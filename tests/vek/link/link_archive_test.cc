// A generic link that searches an archive of llvm-mc objects written by the
// library: members come in only for names the link still needs, a member
// needed by a later one comes in on a further pass over the map, and an
// archive without a map is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "tests/vek/link/link_driver.h"
#include "vek/archive.h"
#include "vek/format.h"

namespace {

const char k_target[] = "elf64-x86-64";

std::string fixture(const std::string &name) { return vek_test::fixture_path("link", name); }

// Adding the symbols of an ELF object belongs to the ELF linker; here a
// needed member is read by the generic symbol input instead.
vek_format_vector g_member_vector;
bool member_needed_generic(vek *member, vek_link_params *params, vek_link_sym *entry, const char *name,
                           bool *needed) {
  g_member_vector = *member->target;
  g_member_vector.link_load_symbols = _vek_generic_link_read_input;
  member->target = &g_member_vector;
  return _vek_generic_member_needed(member, params, entry, name, needed);
}

std::string base_name(const char *path) {
  std::string s = path ? path : "";
  return s.substr(s.rfind('/') + 1);
}

struct LinkArchiveTest : testing::Test {
  vek_test::scratch_dir dir;
  vek_format_vector out_vector = link_test_vector("link-test");
  const vek_format_vector *list[2] = {&out_vector, nullptr};
  link_objects objs;
  link_driver d;
  vek *main_obj = nullptr;

  void SetUp() override {
    vek *out = nullptr;
    {
      // The output's vector is found by name in a list of its own.
      stub_target_list guard{list};
      ASSERT_NE(objs.open(&out_vector, "", "template"), nullptr);
      out = objs.output(&out_vector);
    }
    ASSERT_NE(out, nullptr);
    d.params.output = out;
    d.params.link_table = _vek_generic_link_table_new(out);
    ASSERT_NE(d.params.link_table, nullptr);
    main_obj = vek_open_read(fixture("link-a.o").c_str(), nullptr);
    ASSERT_TRUE(main_obj && vek_detect_format(main_obj, VEK_FORMAT_OBJECT));
    ASSERT_TRUE(_vek_generic_link_read_input(main_obj, &d.params));
  }
  void TearDown() override {
    if (main_obj) vek_close_without_write(main_obj);
  }

  vek *open_archive(bool map) {
    std::string path = dir / "lib.a";
    std::vector<std::string> members = {fixture("link-d.o"), fixture("link-c.o"), fixture("link-b.o")};
    if (!vek_test::write_archive(path, members, k_target, false, map)) return nullptr;
    vek *a = vek_open_read(path.c_str(), nullptr);
    if (a && !vek_detect_format(a, VEK_FORMAT_ARCHIVE)) {
      vek_close_handle(a);
      return nullptr;
    }
    return a;
  }
};

struct archive_case {
  const char *name;
  std::vector<const char *> asked;   // names the front end adds as undefined
  std::vector<std::string> pulled;   // on_archive_member names, in order
  std::vector<std::string> members;  // the files those calls name
  std::vector<const char *> absent;  // names the link never sees
};

void PrintTo(const archive_case &c, std::ostream *os) { *os << c.name; }

const archive_case k_archive_cases[] = {
    {"needed_by_the_input", {}, {"helper"}, {"link-b.o"}, {"spare", "extra", "unused"}},
    {"needed_by_an_added_name", {"spare"}, {"spare", "helper", "extra"}, {"link-c.o", "link-b.o", "link-d.o"}, {}},
};

struct LinkArchiveCases : LinkArchiveTest, testing::WithParamInterface<archive_case> {};

TEST_P(LinkArchiveCases, MembersComeInForNeededNames) {
  const archive_case &c = GetParam();
  for (const char *name : c.asked)
    ASSERT_TRUE(_vek_generic_link_add_one_symbol(&d.params, main_obj, name, 0, &vek_undefined_section, 0, nullptr,
                                                 false, false, nullptr));
  vek *a = open_archive(true);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(_vek_link_search_archive(a, &d.params, member_needed_generic)) << vek_error_message(vek_last_error());
  std::vector<std::string> pulled, members;
  for (const link_call &call : d.calls) {
    if (call.slot != "on_archive_member") continue;
    pulled.push_back(call.text);
    members.push_back(base_name(call.file->file_name));
    EXPECT_EQ(call.file->parent_archive, a);
  }
  EXPECT_EQ(pulled, c.pulled);
  EXPECT_EQ(members, c.members);

  vek_link_sym *helper = vek_link_table_find(d.params.link_table, "helper", false, false, false);
  ASSERT_NE(helper, nullptr);
  ASSERT_EQ(helper->kind, VEK_LS_DEFINED);
  EXPECT_EQ(base_name(helper->u2.section->owner->file_name), "link-b.o");
  vek_link_sym *buf = vek_link_table_find(d.params.link_table, "buf", false, false, false);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->kind, VEK_LS_COMMON);
  EXPECT_EQ(buf->u3.size, 16u);
  for (const char *name : c.absent)
    EXPECT_EQ(vek_link_table_find(d.params.link_table, name, false, false, false), nullptr) << name;
  for (const char *name : c.asked) {
    vek_link_sym *h = vek_link_table_find(d.params.link_table, name, false, false, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, VEK_LS_DEFINED) << name;
  }
  vek_close_handle(a);
}

INSTANTIATE_TEST_SUITE_P(Names, LinkArchiveCases, testing::ValuesIn(k_archive_cases), vek_test::name_column());

TEST_F(LinkArchiveTest, ArchiveWithoutMapIsRefused) {
  vek *a = open_archive(false);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(_vek_link_search_archive(a, &d.params, member_needed_generic));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_INDEX);
  EXPECT_EQ(d.count("on_archive_member"), 0u);
  vek_close_handle(a);
}

}  // namespace
