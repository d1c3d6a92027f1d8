// Archives of real x86-64 ELF objects (built by llvm-mc and clang): archives
// made by a small generator and by the library's own writer are recognised
// as archives of elf64-x86-64, their members open as objects, thin archives
// read the objects they name, and a written map puts every defined global,
// weak and common symbol at the header of the member that defines it. The
// symbols each object should contribute come from pyelftools; the header
// positions come from walking the written bytes here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

using vek_test::member_bytes;

const char k_target[] = "elf64-x86-64";

std::string fixture(const std::string &name) { return vek_test::fixture_path("archive", name); }

using vek_test::read_file;
using vek_test::write_file;

// The symbols of OBJECT a map holds, in symbol-table order, as pyelftools
// sees them: bound global, weak or unique (or common), and not undefined.
std::vector<std::string> oracle_map_symbols(const std::string &object) {
  std::string cmd =
      "/usr/bin/python3 -c '\n"
      "import sys\n"
      "from elftools.elf.elffile import ELFFile\n"
      "f = ELFFile(open(sys.argv[1], \"rb\"))\n"
      "for s in f.get_section_by_name(\".symtab\").iter_symbols():\n"
      "    b = s[\"st_info\"][\"bind\"]\n"
      "    x = s[\"st_shndx\"]\n"
      "    if x != \"SHN_UNDEF\" and (b in (\"STB_GLOBAL\", \"STB_WEAK\", \"STB_LOOS\") or x == \"SHN_COMMON\"):\n"
      "        print(s.name)\n"
      "' " +
      object;
  return vek_test::split_lines(vek_test::run(cmd));
}

// One member of archive BYTES: where its header starts and where the next
// header starts, and whether it is the symbol map ("/") or the long-name
// table ("//").
struct member_place {
  uint64_t pos, end;
  bool map, names;
};

// The members of archive BYTES, found by walking the headers.
std::vector<member_place> member_places(const std::string &bytes, bool thin) {
  std::vector<member_place> at;
  uint64_t pos = 8;
  while (pos + 60 <= bytes.size()) {
    std::string name = bytes.substr(pos, 16);
    uint64_t size = std::strtoull(bytes.substr(pos + 48, 10).c_str(), nullptr, 10);
    bool map = name.compare(0, 2, "/ ") == 0, names = name.compare(0, 3, "// ") == 0;
    uint64_t data = (thin && !map && !names) ? 0 : size;
    at.push_back({pos, pos + 60 + data + (data & 1), map, names});
    pos = at.back().end;
  }
  return at;
}

// Header positions of the ordinary members of archive BYTES (the map and the
// extended-name member skipped).
std::vector<uint64_t> member_positions(const std::string &bytes, bool thin) {
  std::vector<uint64_t> at;
  for (const member_place &m : member_places(bytes, thin))
    if (!m.map && !m.names) at.push_back(m.pos);
  return at;
}

std::string pad_to(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string member(const std::string &name, const std::string &data) {
  std::string m = pad_to(name, 16) + pad_to("0", 12) + pad_to("0", 6) + pad_to("0", 6) + pad_to("644", 8) +
                  pad_to(std::to_string(data.size()), 10) + "`\n" + data;
  if (data.size() & 1) m += '\n';
  return m;
}

struct ElfArchiveTest : testing::Test {
  vek_test::scratch_dir dir;
  std::string one = fixture("one.o");
  // The second object under a name too long for its header field.
  std::string two = dir / "second_member_object.o";

  void SetUp() override {
    vek_thread_reset();
    ASSERT_TRUE(write_file(two, read_file(fixture("two.o"))));
  }

  // Opens PATH with no target named and recognises it as an archive.
  static vek *open_archive(const std::string &path) {
    vek *a = vek_open_read(path.c_str(), nullptr);
    if (!a) return nullptr;
    if (!vek_detect_format(a, VEK_FORMAT_ARCHIVE)) {
      vek_close_handle(a);
      return nullptr;
    }
    return a;
  }

  // Every member recognised as an elf64-x86-64 object with the bytes of its
  // source file, in order.
  static void expect_members(vek *a, const std::vector<std::pair<std::string, std::string>> &files) {
    size_t i = 0;
    for (vek *m = vek_archive_next_member(a, nullptr); m; m = vek_archive_next_member(a, m), ++i) {
      ASSERT_LT(i, files.size());
      EXPECT_EQ(std::string(m->file_name).substr(std::string(m->file_name).rfind('/') + 1), files[i].first);
      EXPECT_TRUE(vek_detect_format(m, VEK_FORMAT_OBJECT)) << files[i].first;
      EXPECT_STREQ(m->target->target_name, k_target);
      EXPECT_EQ(member_bytes(m), read_file(files[i].second)) << files[i].first;
    }
    EXPECT_EQ(i, files.size());
  }

  // The map read back equals the oracle's symbols at the walked positions,
  // and every entry leads to the member at its position.
  void expect_map(vek *a, const std::string &path, bool thin) {
    std::vector<uint64_t> at = member_positions(read_file(path), thin);
    ASSERT_EQ(at.size(), 2u);
    std::vector<std::pair<std::string, uint64_t>> want;
    for (const std::string &n : oracle_map_symbols(one)) want.emplace_back(n, at[0]);
    for (const std::string &n : oracle_map_symbols(two)) want.emplace_back(n, at[1]);
    ASSERT_TRUE(a->has_symbol_map);
    std::vector<std::pair<std::string, uint64_t>> got;
    vek_archive_map_entry *e = nullptr;
    for (int64_t i = vek_archive_next_map_entry(a, -1, &e); i >= 0; i = vek_archive_next_map_entry(a, i, &e))
      got.emplace_back(e->name, e->position);
    EXPECT_EQ(got, want);
    const std::vector<std::string> names = {"one.o", "second_member_object.o"};
    for (size_t i = 0; i < got.size(); ++i) {
      vek *m = a->target->member_by_map_index(a, i);
      ASSERT_NE(m, nullptr) << got[i].first;
      std::string name = m->file_name;
      EXPECT_EQ(name.substr(name.rfind('/') + 1), names[got[i].second == at[0] ? 0 : 1]) << got[i].first;
    }
  }
};

TEST_F(ElfArchiveTest, OracleSeesTheExpectedSymbols) {
  // Guards the oracle itself: the fixture sources decide these names.
  std::vector<std::string> want_one = {"alpha", "weak_one", "beta", "common_buf"};
  std::vector<std::string> got_one = oracle_map_symbols(one);
  std::sort(want_one.begin(), want_one.end());
  std::sort(got_one.begin(), got_one.end());
  EXPECT_EQ(got_one, want_one);
  std::vector<std::string> got_two = oracle_map_symbols(two);
  std::sort(got_two.begin(), got_two.end());
  EXPECT_EQ(got_two, (std::vector<std::string>{"gamma_data", "gamma_fn"}));
}

TEST_F(ElfArchiveTest, GeneratedArchiveOfRealObjects) {
  std::string a_bytes = read_file(one), b_bytes = read_file(two);
  std::string table = "second_member_object.o/\n";
  std::string path = dir / "gen.a";
  ASSERT_TRUE(write_file(path, "!<arch>\n" + member("//", table) + member("one.o/", a_bytes) + member("/0", b_bytes)));
  vek *a = open_archive(path);
  ASSERT_NE(a, nullptr) << vek_error_message(vek_last_error());
  EXPECT_STREQ(a->target->target_name, k_target);
  EXPECT_FALSE(a->has_symbol_map);
  expect_members(a, {{"one.o", one}, {"second_member_object.o", two}});
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ElfArchiveTest, ClosedMemberLeavesTheCache) {
  std::string path = dir / "w.a";
  ASSERT_TRUE(vek_test::write_archive(path, {one, two}, k_target, false, true));
  vek *a = open_archive(path);
  ASSERT_NE(a, nullptr);
  vek *first = vek_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vek_archive_next_member(a, nullptr), first);  // from the cache
  EXPECT_TRUE(vek_close_handle(first));
  // A fresh handle for the same header; closing the archive closes it once.
  vek *again = vek_archive_next_member(a, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(vek_detect_format(again, VEK_FORMAT_OBJECT));
  EXPECT_EQ(member_bytes(again), read_file(one));
  EXPECT_TRUE(vek_close_handle(a));
}

struct WrittenCase {
  const char *label;
  bool thin;
};

void PrintTo(const WrittenCase &c, std::ostream *os) { *os << c.label; }

struct ElfArchiveWriteTest : ElfArchiveTest, testing::WithParamInterface<WrittenCase> {};

TEST_P(ElfArchiveWriteTest, WrittenArchiveReadsBackWithItsMap) {
  bool thin = GetParam().thin;
  std::string path = dir / "w.a";
  ASSERT_TRUE(vek_test::write_archive(path, {one, two}, k_target, thin, true)) << vek_error_message(vek_last_error());
  std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, 8), thin ? "!<thin>\n" : "!<arch>\n");
  EXPECT_EQ(bytes.substr(8, 16), pad_to("/", 16));
  // Deterministic: writing again gives the same bytes.
  std::string again = dir / "w2.a";
  ASSERT_TRUE(vek_test::write_archive(again, {one, two}, k_target, thin, true));
  EXPECT_EQ(read_file(again), bytes);

  vek *a = open_archive(path);
  ASSERT_NE(a, nullptr) << vek_error_message(vek_last_error());
  EXPECT_STREQ(a->target->target_name, k_target);
  EXPECT_EQ(a->is_thin_archive, thin);
  expect_map(a, path, thin);
  expect_members(a, {{"one.o", one}, {"second_member_object.o", two}});
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_P(ElfArchiveWriteTest, WithoutMapNoMapIsWritten) {
  bool thin = GetParam().thin;
  std::string path = dir / "n.a";
  ASSERT_TRUE(vek_test::write_archive(path, {one, two}, k_target, thin, false));
  std::string bytes = read_file(path);
  EXPECT_EQ(member_positions(bytes, thin).size(), 2u);
  EXPECT_NE(bytes.substr(8, 16), pad_to("/", 16));
  vek *a = vek_open_read(path.c_str(), k_target);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(vek_detect_format(a, VEK_FORMAT_ARCHIVE));
  EXPECT_FALSE(a->has_symbol_map);
  expect_members(a, {{"one.o", one}, {"second_member_object.o", two}});
  EXPECT_TRUE(vek_close_handle(a));
}

INSTANTIATE_TEST_SUITE_P(Forms, ElfArchiveWriteTest,
                         testing::Values(WrittenCase{"normal", false}, WrittenCase{"thin", true}),
                         [](const testing::TestParamInfo<WrittenCase> &i) { return std::string(i.param.label); });

// Every prefix of a written archive (map, long-name table, two members)
// gives what its cut must give. Recognition reads the magic, the map and the
// long-name table, so a cut in any of them refuses the file as not
// recognised; the table is read once its header's name field shows it, and
// before that the cut header is only met by the walk. After them the archive
// is recognised: the walk hands out every whole member, a member whose
// header or contents are cut short ends the walk as a malformed archive, and
// a cut between members ends it as having no more members.
TEST_F(ElfArchiveTest, EveryTruncationGivesItsError) {
  std::string path = dir / "w.a";
  ASSERT_TRUE(vek_test::write_archive(path, {one, two}, k_target, false, true));
  std::string bytes = read_file(path);
  std::vector<member_place> places = member_places(bytes, false);
  ASSERT_EQ(places.size(), 4u);
  ASSERT_TRUE(places[0].map && places[1].names && places[3].end == bytes.size());
  std::string cut = dir / "cut.a";
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    // What the cut must give: refused, or the walk's members ("ok" for a
    // recognised object, the error code otherwise) and how it ends.
    bool recognised = n == 8 || n >= places[0].end;
    std::string want_walk;
    vek_error_code walk_end = VEK_ERR_NO_MORE_MEMBERS;
    for (const member_place &m : places) {
      if (n >= m.end) {
        if (!m.map && !m.names) want_walk += " ok";
        continue;
      }
      if (n <= m.pos) break;
      if (m.names && n - m.pos >= 16) recognised = false;
      walk_end = VEK_ERR_MALFORMED_ARCHIVE;
      break;
    }

    ASSERT_TRUE(write_file(cut, bytes.substr(0, n)));
    vek *a = vek_open_read(cut.c_str(), k_target);
    ASSERT_NE(a, nullptr);
    vek_thread_reset();
    bool ok = vek_detect_format(a, VEK_FORMAT_ARCHIVE);
    EXPECT_EQ(ok, recognised);
    if (!ok) {
      EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED) << vek_error_message(vek_last_error());
    } else {
      EXPECT_EQ(a->has_symbol_map, n >= places[0].end);
      std::string walk;
      vek_thread_reset();
      for (vek *m = vek_archive_next_member(a, nullptr); m; m = vek_archive_next_member(a, m)) {
        walk += vek_detect_format(m, VEK_FORMAT_OBJECT) ? " ok" : " " + std::to_string(vek_last_error());
        vek_thread_reset();
      }
      EXPECT_EQ(walk, want_walk);
      EXPECT_EQ(vek_last_error(), walk_end) << vek_error_message(vek_last_error());
    }
    vek_close_handle(a);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
