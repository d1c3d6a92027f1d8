// Archive members in an ELF link: which members an indexed archive gives up
// for the names a link still needs, the passes over the index, commons,
// weak references, archives without an index, versioned index names, and
// how linkdrv names a member it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/archive.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elflink", name); }

struct archive_case {
  const char *name;
  std::vector<const char *> objects;  // added first, in order
  std::vector<const char *> members;  // of the archive, in order
  std::vector<const char *> loaded;   // members the link asks for, in order
};

void PrintTo(const archive_case &c, std::ostream *os) { *os << c.name; }

// An ELF link of the tests over objects and one archive.
struct elf_archive_link {
  vek_test::scratch_dir dir;
  link_driver d;
  std::vector<vek *> handles;
  vek *out = nullptr;

  ~elf_archive_link() {
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) vek_close_without_write(*it);
  }

  vek *open(const std::string &path, vek_format_kind kind) {
    vek *h = vek_open_read(path.c_str(), nullptr);
    if (!h || !vek_detect_format(h, kind)) return nullptr;
    h->target = link_elf_test_vector(h->target);
    handles.push_back(h);
    return h;
  }

  // Writes an archive of MEMBERS (with an index when MAP) and opens it.
  vek *archive(const std::vector<const char *> &members, bool map) {
    std::string path = dir.path() + "/lib.a";
    vek *a = vek_open_write(path.c_str(), "elf64-x86-64");
    if (!a || !vek_declare_format(a, VEK_FORMAT_ARCHIVE)) return nullptr;
    a->has_symbol_map = map;
    vek *head = nullptr, **tail = &head;
    for (const char *m : members) {
      vek *h = vek_open_read(fixture(m).c_str(), "elf64-x86-64");
      if (!h) return nullptr;
      *tail = h;
      tail = &h->next_member;
    }
    vek_archive_set_members(a, head);
    if (!vek_close_handle(a)) return nullptr;
    vek *r = open(path, VEK_FORMAT_ARCHIVE);
    if (r) vek_set_handle_filename(r, "lib.a");
    return r;
  }

  bool start(vek *first) {
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    out->target = link_elf_test_vector(out->target);
    d.params.output = out;
    d.params.first_input = first;
    d.params.link_table = out->target->new_link_table(out);
    return d.params.link_table != nullptr;
  }

  bool add(vek *h) { return h->target->link_load_symbols(h, &d.params); }

  std::vector<std::string> loaded() const {
    std::vector<std::string> v;
    for (const link_call &c : d.calls)
      if (c.slot == "on_archive_member") v.push_back(c.text);
    return v;
  }
};

class ElfArchiveLink : public testing::TestWithParam<archive_case> {};

TEST_P(ElfArchiveLink, TakesOnlyTheNeededMembers) {
  const archive_case &c = GetParam();
  elf_archive_link l;
  std::vector<vek *> objects;
  for (const char *o : c.objects) {
    vek *h = l.open(fixture(o), VEK_FORMAT_OBJECT);
    ASSERT_TRUE(h) << o;
    objects.push_back(h);
  }
  vek *a = l.archive(c.members, true);
  ASSERT_TRUE(a);
  ASSERT_TRUE(l.start(objects.empty() ? a : objects.front()));
  for (vek *h : objects) ASSERT_TRUE(l.add(h));
  ASSERT_TRUE(l.add(a)) << vek_error_message(vek_last_error());
  std::vector<std::string> want(c.loaded.begin(), c.loaded.end());
  EXPECT_EQ(l.loaded(), want);
}

const archive_case k_archive_cases[] = {
    {"NeededMemberOnly", {"refx.o"}, {"defy.o", "strong1.o", "def4.o"}, {"x"}},
    // defx-refy.o brings a new undefined y, so a second pass takes defy.o,
    // which the first pass had passed over.
    {"SecondPassForNewUndefined", {"refx.o"}, {"defy.o", "defx-refy.o"}, {"x", "y"}},
    {"WeakReferencePullsNothing", {"weakrefx.o"}, {"strong1.o"}, {}},
    {"CommonTakesGlobalData", {"common16.o"}, {"def4.o"}, {"c"}},
    {"CommonIgnoresFunction", {"common16.o"}, {"funcc.o"}, {}},
    {"CommonIgnoresWeakData", {"common16.o"}, {"weakc.o"}, {}},
    {"CommonIgnoresCommon", {"common16.o"}, {"common16.o"}, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ElfArchiveLink, testing::ValuesIn(k_archive_cases),
                         [](const testing::TestParamInfo<archive_case> &i) { return std::string(i.param.name); });

TEST(ElfArchiveIndex, MissingIndexFailsUnlessEmpty) {
  elf_archive_link l;
  vek *a = l.archive({"strong1.o"}, false);
  ASSERT_TRUE(a);
  ASSERT_TRUE(l.start(a));
  EXPECT_FALSE(l.add(a));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_INDEX);
  EXPECT_STREQ(vek_error_message(VEK_ERR_NO_INDEX), "archive has no index; run sorvet to add one");

  elf_archive_link empty;
  vek *e = empty.archive({}, false);
  ASSERT_TRUE(e);
  ASSERT_TRUE(empty.start(e));
  EXPECT_TRUE(empty.add(e));
}

TEST(ElfArchiveIndex, DefaultVersionNameFindsHiddenVersionEntry) {
  elf_archive_link l;
  vek *a = l.archive({"strong1.o"}, true);
  ASSERT_TRUE(a);
  ASSERT_TRUE(l.start(a));
  vek_link_sym *e = vek_link_table_find(l.d.params.link_table, "foo@V1", true, true, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(reinterpret_cast<vek_link_sym *>(_vek_elf_archive_find_symbol(a, &l.d.params, "foo@@V1")), e);
  vek_link_sym *plain = vek_link_table_find(l.d.params.link_table, "bar", true, true, false);
  EXPECT_EQ(reinterpret_cast<vek_link_sym *>(_vek_elf_archive_find_symbol(a, &l.d.params, "bar@@V2")), plain);
  EXPECT_EQ(_vek_elf_archive_find_symbol(a, &l.d.params, "nothing"), nullptr);
}

struct damaged_case {
  const char *name;
  const char *archive;  // a sound member, then m2.o (add, twice) damaged
};
void PrintTo(const damaged_case &c, std::ostream *os) { *os << c.name; }

class DamagedMember : public testing::TestWithParam<damaged_case> {};

// A member the link takes but cannot recognise as an object ends the link
// with status 1 and no output; linkdrv names it as ARCHIVE(MEMBER), as it
// names a member whose symbols cannot be read, not as the archive.
TEST_P(DamagedMember, IsNamedWithItsArchive) {
  const damaged_case &c = GetParam();
  vek_test::scratch_dir dir;
  vek_test::program_result r =
      vek_test::run_program({"linkdrv", "-o", "u", fixture("calladd.o"), fixture(c.archive)}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "linkdrv: " + fixture(c.archive) + "(m2.o): file format not recognized\n");
  EXPECT_FALSE(vek_test::path_exists(dir.path() + "/u"));
}

const damaged_case k_damaged_cases[] = {
    {"section_count", "lib-section-count.a"},
    {"header_table_past_the_end", "lib-header-table.a"},
    {"member_cut_short", "lib-cut.a"},
};
INSTANTIATE_TEST_SUITE_P(Members, DamagedMember, testing::ValuesIn(k_damaged_cases), vek_test::name_column());

}  // namespace
