// Archives: reading every map and name-table form from archives built here
// byte by byte, malformed and truncated archives, thin archives, and
// write-then-reread round trips through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "util/fname.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/linker.h"

namespace {

using vek_test::be32;
using vek_test::be64;
using vek_test::le32;
using vek_test::member_bytes;

// ---------------------------------------------------------------------------
// The generator

std::string pad_to(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string header(const std::string &name, uint64_t size, const char *fmag = "`\n") {
  std::string h = pad_to(name, 16) + pad_to("0", 12) + pad_to("0", 6) + pad_to("0", 6) + pad_to("644", 8) +
                  pad_to(std::to_string(size), 10) + fmag;
  return h;
}

// The extended-name member as the writer makes it: a header of spaces but
// for the name, the size and the terminator.
std::string table_member(const std::string &name, const std::string &table) {
  std::string t = table;
  if (t.size() & 1) t += '\n';
  return pad_to(name, 48) + pad_to(std::to_string(t.size()), 10) + "`\n" + t;
}

// A member: header, data, and "\n" after odd data.
std::string member(const std::string &name, const std::string &data) {
  std::string m = header(name, data.size()) + data;
  if (data.size() & 1) m += '\n';
  return m;
}


struct sym {
  std::string name;
  size_t member;  // index into the member list
};

std::string sysv_map_data(const std::vector<sym> &syms, const std::vector<uint64_t> &positions) {
  std::string d = be32((uint32_t)syms.size());
  for (const sym &s : syms) d += be32((uint32_t)positions[s.member]);
  for (const sym &s : syms) d += s.name + '\0';
  return d;
}

std::string map64_data(const std::vector<sym> &syms, const std::vector<uint64_t> &positions) {
  std::string d = be64(syms.size());
  for (const sym &s : syms) d += be64(positions[s.member]);
  for (const sym &s : syms) d += s.name + '\0';
  while (d.size() % 8) d += '\0';
  return d;
}

std::string bsd_map_data(const std::vector<sym> &syms, const std::vector<uint64_t> &positions) {
  std::string strings;
  std::string entries;
  for (const sym &s : syms) {
    entries += le32((uint32_t)strings.size()) + le32((uint32_t)positions[s.member]);
    strings += s.name + '\0';
  }
  return le32((uint32_t)entries.size()) + entries + le32((uint32_t)strings.size()) + strings;
}

// Member positions when the members follow a prefix of the given size.
std::vector<uint64_t> positions_after(size_t prefix, const std::vector<std::string> &members) {
  std::vector<uint64_t> p;
  uint64_t at = prefix;
  for (const std::string &m : members) {
    p.push_back(at);
    at += m.size();
  }
  return p;
}

std::string join(const std::vector<std::string> &parts) {
  std::string s;
  for (const std::string &p : parts) s += p;
  return s;
}

// One member of an archive's bytes: its header's position and its data's
// size, and whether it is the long-name table.
struct archive_place {
  uint64_t pos, size;
  bool names;
  uint64_t data() const { return pos + 60; }
  uint64_t end() const { return pos + 60 + size; }  // before any padding
};

std::vector<archive_place> places_of(const std::string &bytes) {
  std::vector<archive_place> at;
  uint64_t pos = 8;
  while (pos + 60 <= bytes.size()) {
    uint64_t size = std::strtoull(bytes.substr(pos + 48, 10).c_str(), nullptr, 10);
    at.push_back({pos, size, bytes.compare(pos, 3, "// ") == 0});
    pos += 60 + size + (size & 1);
  }
  return at;
}

// What reading archive FULL cut to its first N bytes must show, in the form
// ArchiveTest::shown_cut gives: "refused CODE", or the bytes of each member
// the walk hands out, the code the walk ends with and, with a map, the bytes
// of the member each map entry finds or "null CODE". FULL starts with its
// map; ORDINARY holds the header positions of its ordinary members (the
// others are maps or the long-name table) and ENTRIES the ordinary member
// each map entry names.
//
// The archive is read with its map (and a second System V map after it once
// that map's header is whole), and with the long-name table once the
// table's header has its whole name: a cut in either refuses the file as
// being in the wrong format. Afterwards a cut in a member's header or data
// ends the walk there as a malformed archive, and map entries of that member
// find nothing with the same code; members past the cut are not there ("no
// more archived files"); a cut in the pad byte after a member is no damage.
std::string expected_cut(const std::string &full, const std::vector<uint64_t> &ordinary,
                         const std::vector<size_t> &entries, size_t n) {
  std::string refused = "refused " + std::to_string(VEK_ERR_WRONG_FORMAT);
  if (n < 8) return refused;
  std::vector<archive_place> places = places_of(full);
  std::vector<std::string> shown(ordinary.size());
  std::vector<bool> there(ordinary.size());
  uint64_t cut_member = UINT64_MAX;
  for (size_t i = 0; i < places.size() && n > places[i].pos; ++i) {
    const archive_place &p = places[i];
    size_t k = std::find(ordinary.begin(), ordinary.end(), p.pos) - ordinary.begin();
    if (n < p.end()) {
      bool second_map = i == 1 && full.compare(p.pos, 2, "/ ") == 0 && n >= p.data();
      if (i == 0 || second_map || (p.names && n >= p.pos + 16)) return refused;
      cut_member = p.pos;
      break;
    }
    if (k < ordinary.size()) {
      there[k] = true;
      shown[k] = full.substr(p.data(), p.size);
    }
  }
  std::string s = "members";
  for (size_t k = 0; k < ordinary.size(); ++k)
    if (there[k]) s += " [" + shown[k] + "]";
  vek_error_code end = cut_member == UINT64_MAX ? VEK_ERR_NO_MORE_MEMBERS : VEK_ERR_MALFORMED_ARCHIVE;
  s += " end " + std::to_string(end);
  if (n >= places.at(0).end()) {
    s += " entries";
    for (size_t k : entries) {
      if (there[k])
        s += " [" + shown[k] + "]";
      else
        s += " null " + std::to_string(ordinary[k] == cut_member ? VEK_ERR_MALFORMED_ARCHIVE : VEK_ERR_NO_MORE_MEMBERS);
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// The fixture

struct ArchiveTest : testing::Test {
  vek_format_vector stub = stub_text_object_vector("stub-ar", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_dir dir;

  void SetUp() override { vek_thread_reset(); }

  // Opens a file as an archive of the stub target: the archive probe runs as
  // format detection runs it for an explicitly named target.
  static vek *open_archive(const std::string &path, vek_error_code *error = nullptr) {
    vek *h = vek_open_read(path.c_str(), "stub-ar");
    if (!h) return nullptr;
    h->format = VEK_FORMAT_ARCHIVE;
    vek_io_seek(h, 0, SEEK_SET);
    if (!h->target->probe[VEK_FORMAT_ARCHIVE](h)) {
      if (error) *error = vek_last_error();
      h->format = VEK_FORMAT_UNKNOWN;
      vek_close_handle(h);
      return nullptr;
    }
    return h;
  }

  // What reading the archive at PATH shows, in the form of expected_cut.
  static std::string shown_cut(const std::string &path) {
    vek_error_code err = VEK_ERR_NONE;
    vek *a = open_archive(path, &err);
    if (!a) return "refused " + std::to_string(err);
    std::string s = "members";
    vek_thread_reset();
    int walked = 0;  // a walk that went round in circles would stop here
    for (vek *m = vek_archive_next_member(a, nullptr); m && walked < 16; m = vek_archive_next_member(a, m), ++walked)
      s += " [" + member_bytes(m) + "]";
    s += " end " + std::to_string(vek_last_error());
    if (a->has_symbol_map) {
      s += " entries";
      vek_archive_map_entry *e;
      for (int64_t i = vek_archive_next_map_entry(a, -1, &e); i >= 0; i = vek_archive_next_map_entry(a, i, &e)) {
        vek_thread_reset();
        vek *m = a->target->member_by_map_index(a, (uint64_t)i);
        s += m ? " [" + member_bytes(m) + "]" : " null " + std::to_string(vek_last_error());
      }
    }
    vek_close_handle(a);
    return s;
  }

  // Every prefix of archive FULL, read and walked, shows what its cut must
  // give (see expected_cut).
  void check_every_cut(const std::string &full, const std::vector<uint64_t> &ordinary,
                       const std::vector<size_t> &entries) {
    for (size_t n = 0; n <= full.size(); ++n) {
      EXPECT_EQ(shown_cut(dir.write("t.a", full.substr(0, n))), expected_cut(full, ordinary, entries, n))
          << "cut at " << n;
      if (HasFailure()) return;
    }
  }

  static std::vector<std::string> walk_names(vek *a) {
    std::vector<std::string> names;
    for (vek *m = vek_archive_next_member(a, nullptr); m; m = vek_archive_next_member(a, m))
      names.push_back(m->file_name);
    return names;
  }
};

using names_t = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Reading

TEST_F(ArchiveTest, EmptyArchiveHasNoMembers) {
  vek *a = open_archive(dir.write("e.a", "!<arch>\n"));
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->has_symbol_map);
  EXPECT_EQ(vek_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_MORE_MEMBERS);
  vek_archive_map_entry *e;
  EXPECT_EQ(vek_archive_next_map_entry(a, -1, &e), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, NotAnArchive) {
  vek_error_code err = VEK_ERR_NONE;
  EXPECT_EQ(open_archive(dir.write("x", "!<arch>"), &err), nullptr);
  EXPECT_EQ(err, VEK_ERR_WRONG_FORMAT);
  EXPECT_EQ(open_archive(dir.write("y", "!<arch!\nxxxxxxxxxx"), &err), nullptr);
  EXPECT_EQ(err, VEK_ERR_WRONG_FORMAT);
}

// Map kinds, each with a "//" table and members of odd and even size.
enum class map_kind { sysv, sym64, bsd, bsd_sorted, bsd_name_12, bsd_name_9, sysv_then_second };

struct MapCase {
  map_kind kind;
  const char *label;
};

void PrintTo(const MapCase &c, std::ostream *os) { *os << c.label; }

struct ArchiveMapTest : ArchiveTest, testing::WithParamInterface<MapCase> {};

const std::string k_long_name = "a_rather_long_member_name.o";
const std::vector<sym> k_map_syms = {{"alpha", 0}, {"beta", 1}, {"gamma", 2}, {"delta", 1}};

// A member with a BSD 4.4 name ("#1/" and its length in the name field, the
// name before the data), padded with NULs to LENGTH bytes.
std::string bsd44_member(std::string name, size_t length, const std::string &data) {
  name.resize(length, '\0');
  std::string body = name + data;
  return header("#1/" + std::to_string(length), body.size()) + body + (body.size() & 1 ? "\n" : "");
}

// An archive with a map of the given kind, a "//" table and members of odd
// and even size.
std::string map_archive(map_kind kind, std::vector<uint64_t> *positions) {
  std::vector<std::string> members = {member("/0", "abc"), member("short.o/", "0123456789"),
                                      member("x.o/", "z")};
  const std::vector<sym> &syms = k_map_syms;
  std::string table_member = member("//", k_long_name + "/\n");
  // The map's size does not depend on the positions it holds: size it with
  // zeros, then fill it in.
  auto build = [&](const std::vector<uint64_t> &pos) {
    switch (kind) {
      case map_kind::sysv:
        return member("/", sysv_map_data(syms, pos));
      case map_kind::sysv_then_second:
        return member("/", sysv_map_data(syms, pos)) + member("/ second", "ignored!");
      case map_kind::sym64:
        return member("/SYM64/", map64_data(syms, pos));
      case map_kind::bsd:
        return member("__.SYMDEF", bsd_map_data(syms, pos));
      case map_kind::bsd_sorted:
        return bsd44_member("__.SYMDEF SORTED", 20, bsd_map_data(syms, pos));
      // Names padded with NULs to other lengths, as other archivers write
      // them, and a name without padding.
      case map_kind::bsd_name_12:
        return bsd44_member("__.SYMDEF", 12, bsd_map_data(syms, pos));
      case map_kind::bsd_name_9:
        return bsd44_member("__.SYMDEF", 9, bsd_map_data(syms, pos));
    }
    return std::string();
  };
  std::string map = build(std::vector<uint64_t>(3, 0));
  auto pos = positions_after(8 + map.size() + table_member.size(), members);
  if (positions) *positions = pos;
  return "!<arch>\n" + build(pos) + table_member + join(members);
}

TEST_P(ArchiveMapTest, MapEntriesFindTheirMembers) {
  const std::string long_name = k_long_name;
  const std::vector<sym> &syms = k_map_syms;
  std::vector<uint64_t> pos;
  std::string bytes = map_archive(GetParam().kind, &pos);
  vek *a = open_archive(dir.write("m.a", bytes));
  ASSERT_NE(a, nullptr) << vek_error_message(vek_last_error());
  ASSERT_TRUE(a->has_symbol_map);

  names_t expected_names = {long_name, "short.o", "x.o"};
  EXPECT_EQ(walk_names(a), expected_names);

  vek_archive_map_entry *e = nullptr;
  int64_t i = -1;
  size_t k = 0;
  while ((i = vek_archive_next_map_entry(a, i, &e)) >= 0) {
    ASSERT_LT(k, syms.size());
    EXPECT_STREQ(e->name, syms[k].name.c_str());
    EXPECT_EQ(e->position, pos[syms[k].member]);
    vek *m = a->target->member_by_map_index(a, (uint64_t)i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->file_name), expected_names[syms[k].member]);
    // The cache hands out one handle per header position.
    EXPECT_EQ(m, _vek_archive_member_at_offset(a, pos[syms[k].member], nullptr));
    ++k;
  }
  EXPECT_EQ(k, syms.size());
  EXPECT_TRUE(vek_close_handle(a));
}

// Every prefix of the archive gives what its cut must give.
TEST_P(ArchiveMapTest, EveryTruncationGivesItsError) {
  std::vector<uint64_t> pos;
  std::string full = map_archive(GetParam().kind, &pos);
  std::vector<size_t> entries;
  for (const sym &e : k_map_syms) entries.push_back(e.member);
  check_every_cut(full, pos, entries);
}

INSTANTIATE_TEST_SUITE_P(Maps, ArchiveMapTest,
                         testing::Values(MapCase{map_kind::sysv, "sysv"}, MapCase{map_kind::sym64, "sym64"},
                                         MapCase{map_kind::bsd, "bsd"}, MapCase{map_kind::bsd_sorted, "bsd_sorted"},
                                         MapCase{map_kind::bsd_name_12, "bsd_name_12"},
                                         MapCase{map_kind::bsd_name_9, "bsd_name_9"},
                                         MapCase{map_kind::sysv_then_second, "second_map"}),
                         [](const testing::TestParamInfo<MapCase> &info) { return std::string(info.param.label); });

// An archive of a map and a long-name table cut at every length: a cut inside
// the map member, or inside the table past its name field, leaves no archive
// (the probe refuses it as not this format); a cut inside the table's name
// field leaves the map without the table; the magic alone is an empty
// archive.
struct map_cut_case {
  const char *label;
  const char *member_name;
  std::string data;
};

void PrintTo(const map_cut_case &c, std::ostream *os) { *os << c.label; }

struct ArchiveMapCutTest : ArchiveTest, testing::WithParamInterface<map_cut_case> {};

TEST_P(ArchiveMapCutTest, EachCutIsRefusedOrKeepsTheWholeMap) {
  const map_cut_case &c = GetParam();
  const std::string table = k_long_name + "/\n";
  const std::string full = "!<arch>\n" + member(c.member_name, c.data) + member("//", table);
  const size_t map_end = 8 + 60 + c.data.size();
  const size_t table_start = map_end + (c.data.size() & 1);
  const size_t table_end = table_start + 60 + table.size();
  ASSERT_EQ(full.size(), table_end + (table.size() & 1));
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    vek_error_code err = VEK_ERR_NONE;
    vek *a = open_archive(dir.write("cut.a", full.substr(0, len)), &err);
    bool refused = len < 8 || (len > 8 && len < map_end) || (len >= table_start + 16 && len < table_end);
    if (refused) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(err, VEK_ERR_WRONG_FORMAT) << vek_error_message(err);
      continue;
    }
    ASSERT_NE(a, nullptr) << vek_error_message(err);
    vek_archive_data *ad = vek_archive_data_of(a);
    EXPECT_EQ(a->has_symbol_map != 0, len > 8);
    EXPECT_EQ(ad->symbol_count, len > 8 ? k_map_syms.size() : 0u);
    for (size_t i = 0; i < ad->symbol_count && i < k_map_syms.size(); ++i) {
      EXPECT_STREQ(ad->symbol_map[i].name, k_map_syms[i].name.c_str());
      EXPECT_EQ(ad->symbol_map[i].position, 8u);
    }
    EXPECT_EQ(ad->long_names != nullptr, len >= table_end);
    EXPECT_TRUE(vek_close_handle(a));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ArchiveMapCutTest,
    testing::Values(map_cut_case{"sysv", "/", sysv_map_data(k_map_syms, {8, 8, 8})},
                    map_cut_case{"sym64", "/SYM64/", map64_data(k_map_syms, {8, 8, 8})},
                    map_cut_case{"bsd", "__.SYMDEF", bsd_map_data(k_map_syms, {8, 8, 8})}),
    [](const testing::TestParamInfo<map_cut_case> &info) { return std::string(info.param.label); });

// BSD 4.4 names that only resemble the map's are first members like any
// other: the archive has no map and the walk hands them out.
TEST_F(ArchiveTest, BsdNamesThatAreNotTheMap) {
  const std::string map = bsd_map_data(k_map_syms, {8, 8, 8});
  const struct {
    const char *label;
    std::string name;
    size_t length;
  } cases[] = {{"text_after_nul", std::string("__.SYMDEF\0x", 11), 12},
               {"longer_text", "__.SYMDEFX", 12},
               {"short_text", "__.SYMDE", 12},
               {"sorted_then_more", "__.SYMDEF SORTEDX", 20 + 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    vek *a = open_archive(dir.write("n.a", "!<arch>\n" + bsd44_member(c.name, c.length, map)));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->has_symbol_map);
    vek *m = vek_archive_next_member(a, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(member_bytes(m), map);
    EXPECT_TRUE(vek_close_handle(a));
  }
}

TEST_F(ArchiveTest, MemberReadsAreClampedAndPadded) {
  std::string bytes = "!<arch>\n" + member("three/", "abc") + member("four/", "wxyz");
  vek *a = open_archive(dir.write("c.a", bytes));
  ASSERT_NE(a, nullptr);
  vek *m1 = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m1, nullptr);
  EXPECT_STREQ(m1->file_name, "three");
  EXPECT_EQ(m1->data_origin, 68u);
  char buf[128];
  ASSERT_EQ(vek_io_seek(m1, 2, SEEK_SET), 0);
  EXPECT_EQ(vek_io_read(buf, 100, m1), 1);
  EXPECT_EQ(buf[0], 'c');
  vek *m2 = vek_archive_next_member(a, m1);
  ASSERT_NE(m2, nullptr);
  // Three data bytes, one pad byte: the next header starts 4 bytes on.
  EXPECT_EQ(m2->data_origin, 68u + 4 + 60);
  EXPECT_EQ(member_bytes(m2), "wxyz");
  EXPECT_EQ(vek_archive_next_member(a, m2), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_MORE_MEMBERS);
  EXPECT_TRUE(vek_close_handle(a));
}

// A recognised archive of a megabyte or more is read through one mapping of
// the whole file: small reads are copies from it, large ones go through the
// stream, which must be put at the right place again after any number of
// mapped reads and seeks; a member's read-only view stays inside the member.
TEST_F(ArchiveTest, MappedAndStreamReadsAgree) {
  // Above the size below which files are read rather than mapped.
  std::string data(1200000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + i / 251);
  vek *a = open_archive(dir.write("m.a", "!<arch>\n" + member("big/", data) + member("small/", "tail")));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  std::string buf(data.size(), 0);
  ASSERT_EQ(vek_io_seek(m, 5, SEEK_SET), 0);
  ASSERT_EQ(vek_io_read(buf.data(), 10, m), 10);
  EXPECT_EQ(buf.substr(0, 10), data.substr(5, 10));
  ASSERT_EQ(vek_io_seek(m, 1000, SEEK_SET), 0);
  ASSERT_EQ(vek_io_read(buf.data(), 70000, m), 70000);
  EXPECT_TRUE(buf.compare(0, 70000, data, 1000, 70000) == 0);
  ASSERT_EQ(vek_io_read(buf.data(), 16, m), 16);
  EXPECT_EQ(buf.substr(0, 16), data.substr(71000, 16));
  EXPECT_EQ(vek_io_tell(m), 71016);
  ASSERT_EQ(vek_io_seek(m, -16, SEEK_CUR), 0);
  ASSERT_EQ(vek_io_read(buf.data(), data.size(), m), (int64_t)(data.size() - 71000));
  EXPECT_TRUE(buf.compare(0, data.size() - 71000, data, 71000, data.size() - 71000) == 0);

  const unsigned char *view = _vek_read_only_view(m, data.size() - 10, 10);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(view), 10), data.substr(data.size() - 10, 10));
  EXPECT_EQ(_vek_read_only_view(m, data.size() - 10, 11), nullptr);
  vek *next = vek_archive_next_member(a, m);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(member_bytes(next), "tail");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, NameForms) {
  // "ARFILENAMES/" table; a BSD 4.4 name; a slash-number name that is read
  // as a reference; a 15-character plain name and a 16-byte field.
  std::string table = "a.o\nb.o\n";
  std::string bsd_name = "twelve_chars";
  std::string bsd = header("#1/12", 12 + 5) + bsd_name + "hello" + "\n";
  std::string bytes = "!<arch>\n" + member("ARFILENAMES/", table) + member(" 4", "B") + bsd +
                      member("fifteen_chars.o/", "15") + member("sixteen_chars.ab", "16");
  vek *a = open_archive(dir.write("n.a", bytes));
  ASSERT_NE(a, nullptr);
  names_t expected = {"b.o", "twelve_chars", "fifteen_chars.o", "sixteen_chars.a"};
  EXPECT_EQ(walk_names(a), expected);
  vek *m = vek_archive_next_member(a, vek_archive_next_member(a, nullptr));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->member_data->data_size, 5u);
  EXPECT_EQ(m->member_data->bsd_name_length, 12u);
  EXPECT_EQ(member_bytes(m), "hello");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, SlashNumberWithoutTableIsEmptyName) {
  vek *a = open_archive(dir.write("s.a", "!<arch>\n" + member("/123", "data")));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->file_name, "");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, SysvMapWithNamesRunningOut) {
  std::string data = be32(3) + be32(8) + be32(8) + be32(8) + "one" + '\0';
  vek *a = open_archive(dir.write("r.a", "!<arch>\n" + member("/", data)));
  ASSERT_NE(a, nullptr);
  vek_archive_data *ad = vek_archive_data_of(a);
  ASSERT_EQ(ad->symbol_count, 3u);
  EXPECT_STREQ(ad->symbol_map[0].name, "one");
  EXPECT_STREQ(ad->symbol_map[1].name, "");
  EXPECT_STREQ(ad->symbol_map[2].name, "");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, BsdMapNameWithoutNulStaysInside) {
  // The last name has no NUL before the member ends.
  std::string data = le32(8) + le32(0) + le32(8) + le32(4) + "abcd";
  vek *a = open_archive(dir.write("b.a", "!<arch>\n" + member("__.SYMDEF", data)));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(vek_archive_data_of(a)->symbol_map[0].name, "abcd");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, MemberStat) {
  std::string h = pad_to("m.o/", 16) + pad_to("1700000000", 12) + pad_to("1000", 6) + pad_to("100", 6) +
                  pad_to("100644", 8) + pad_to("2", 10) + "`\n";
  std::string spaced = pad_to("n.o/", 16) + pad_to("  17", 12) + pad_to("1000", 6) + pad_to("100", 6) +
                       pad_to("100644", 8) + pad_to("2", 10) + "`\n";
  vek *a = open_archive(dir.write("st.a", "!<arch>\n" + h + "ab" + spaced + "cd"));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat sb {};
  ASSERT_EQ(a->target->member_stat(m, &sb), 0);
  EXPECT_EQ(sb.st_mtime, 1700000000);
  EXPECT_EQ(sb.st_uid, 1000u);
  EXPECT_EQ(sb.st_gid, 100u);
  EXPECT_EQ(sb.st_mode, 0100644u);
  EXPECT_EQ(sb.st_size, 2);
  vek *n = vek_archive_next_member(a, m);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(a->target->member_stat(n, &sb), -1);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, ClosedMemberLeavesTheCache) {
  vek *a = open_archive(dir.write("k.a", "!<arch>\n" + member("a/", "1") + member("b/", "2")));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(_vek_archive_cache_lookup(a, 8), m);
  EXPECT_TRUE(vek_close_handle(m));
  EXPECT_EQ(_vek_archive_cache_lookup(a, 8), nullptr);
  vek *again = vek_archive_next_member(a, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(member_bytes(again), "1");
  EXPECT_TRUE(vek_close_handle(a));
}

// ---------------------------------------------------------------------------
// Malformed archives

struct BadCase {
  const char *label;
  std::string bytes;
  bool probe_fails;  // else the first member fails to open
  vek_error_code error;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.label; }

struct ArchiveBadTest : ArchiveTest, testing::WithParamInterface<BadCase> {};

TEST_P(ArchiveBadTest, RefusedWithItsError) {
  const BadCase &c = GetParam();
  vek_error_code err = VEK_ERR_NONE;
  vek *a = open_archive(dir.write("bad.a", c.bytes), &err);
  if (c.probe_fails) {
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(err, c.error) << vek_error_message(err);
    return;
  }
  ASSERT_NE(a, nullptr) << vek_error_message(err);
  EXPECT_EQ(vek_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), c.error) << vek_error_message(vek_last_error());
  EXPECT_TRUE(vek_close_handle(a));
}

const BadCase k_bad_cases[] = {
    {"bad_terminator", "!<arch>\n" + header("a.o/", 2, "`x") + "ab", false, VEK_ERR_MALFORMED_ARCHIVE},
    {"non_digit_size", "!<arch>\n" + header("a.o/", 0).replace(48, 10, "12x       ") + "ab", false,
     VEK_ERR_MALFORMED_ARCHIVE},
    {"empty_size", "!<arch>\n" + header("a.o/", 0).replace(48, 10, "          "), false, VEK_ERR_MALFORMED_ARCHIVE},
    {"long_name_past_table", "!<arch>\n" + member("//", "a.o/\n") + member("/99", "x"), false,
     VEK_ERR_MALFORMED_ARCHIVE},
    {"sysv_count_too_large", "!<arch>\n" + member("/", be32(1000) + be32(8)), true, VEK_ERR_WRONG_FORMAT},
    {"sym64_count_too_large", "!<arch>\n" + member("/SYM64/", be64(1000) + be64(8)), true,
     VEK_ERR_WRONG_FORMAT},
    {"bsd_count_too_large", "!<arch>\n" + member("__.SYMDEF", le32(800) + le32(0) + le32(8) + le32(2) + "a"), true,
     VEK_ERR_WRONG_FORMAT},
    {"bsd_name_offset_past_strings",
     "!<arch>\n" + member("__.SYMDEF", le32(8) + le32(7) + le32(8) + le32(2) + "a" + '\0'), true,
     VEK_ERR_WRONG_FORMAT},
    {"map_size_past_file", "!<arch>\n" + header("/", 400) + be32(1) + be32(8), true, VEK_ERR_WRONG_FORMAT},
    {"table_size_past_file", "!<arch>\n" + header("//", 400) + "a.o/\n", true, VEK_ERR_WRONG_FORMAT},
    {"bsd_name_longer_than_member", "!<arch>\n" + header("#1/40", 4) + "abcd", false, VEK_ERR_MALFORMED_ARCHIVE},
};

INSTANTIATE_TEST_SUITE_P(Malformed, ArchiveBadTest, testing::ValuesIn(k_bad_cases),
                         [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.label); });

// A member whose data runs past the end of the file is damage, not the end
// of the archive: the walk stops there as a malformed archive. A last member
// of odd size without its pad byte is whole.
TEST_F(ArchiveTest, MemberPastEndIsMalformed) {
  std::string first = member("a.o/", "abcd");
  vek *a = open_archive(dir.write("p.a", "!<arch>\n" + first + header("big/", 1000) + "xyz"));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(vek_archive_next_member(a, m), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MALFORMED_ARCHIVE);
  EXPECT_EQ(_vek_archive_member_at_offset(a, 8 + first.size(), nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MALFORMED_ARCHIVE);
  EXPECT_TRUE(vek_close_handle(a));

  a = open_archive(dir.write("odd.a", "!<arch>\n" + header("odd/", 3) + "xyz"));
  ASSERT_NE(a, nullptr);
  m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(member_bytes(m), "xyz");
  EXPECT_EQ(vek_archive_next_member(a, m), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_MORE_MEMBERS);
  EXPECT_TRUE(vek_close_handle(a));
}

// Every prefix of a real archive (map, table, members) gives what its cut
// must give.
TEST_F(ArchiveTest, EveryTruncationGivesItsError) {
  std::vector<std::string> members = {member("/0", "STUBOBJ\nG one\n"), member("b.o/", "abcdefg"),
                                      member("/25", std::string(300, 'q'))};
  std::string table = "first_long_member_name.o/\nsecond_long_member_name.o/\n";
  std::vector<sym> syms = {{"one", 0}, {"two", 1}, {"three", 2}};
  std::string table_member = member("//", table);
  std::string map = member("/", sysv_map_data(syms, {0, 0, 0}));
  auto pos = positions_after(8 + map.size() + table_member.size(), members);
  map = member("/", sysv_map_data(syms, pos));
  std::string full = "!<arch>\n" + map + table_member + join(members);
  ASSERT_LT(full.size(), 4096u);
  check_every_cut(full, pos, {0, 1, 2});
}

TEST_F(ArchiveTest, HeaderCutShortIsMalformedNotTheEnd) {
  std::string first = member("a.o/", "STUBOBJ\nG one\n");
  std::string second = member("b.o/", "abcdefg");
  // The end of the file right after a member is the normal end; a part of
  // the next header is damage.
  struct {
    size_t keep;
    vek_error_code code;
  } cases[] = {{0, VEK_ERR_NO_MORE_MEMBERS}, {1, VEK_ERR_MALFORMED_ARCHIVE}, {30, VEK_ERR_MALFORMED_ARCHIVE},
               {59, VEK_ERR_MALFORMED_ARCHIVE}};
  for (const auto &c : cases) {
    vek *a = open_archive(dir.write("cut.a", "!<arch>\n" + first + second.substr(0, c.keep)));
    ASSERT_NE(a, nullptr) << c.keep;
    vek *m = vek_archive_next_member(a, nullptr);
    ASSERT_NE(m, nullptr) << c.keep;
    EXPECT_EQ(vek_archive_next_member(a, m), nullptr) << c.keep;
    EXPECT_EQ(vek_last_error(), c.code) << c.keep;
    vek_close_handle(a);
  }
}

// ---------------------------------------------------------------------------
// Thin archives

TEST_F(ArchiveTest, ThinMembersAreFilesBesideTheArchive) {
  dir.mkdir("sub");
  dir.write("sub/one.o", "first");
  dir.write("sub/two.o", "second member");
  std::string table = "one.o/\ntwo.o/\n";
  std::string bytes = "!<thin>\n" + member("//", table) + header("/0", 5) + header("/7", 13);
  vek *a = open_archive(dir.write("sub/t.a", bytes));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->is_thin_archive);
  vek *m1 = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(std::string(m1->file_name), dir / "sub/one.o");
  EXPECT_EQ(member_bytes(m1), "first");
  vek *m2 = vek_archive_next_member(a, m1);
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(member_bytes(m2), "second member");
  EXPECT_EQ(vek_archive_next_member(a, m2), nullptr);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, ThinMissingMemberReportsSystemError) {
  vek *a = open_archive(dir.write("t.a", "!<thin>\n" + member("//", "gone.o/\n") + header("/0", 5)));
  ASSERT_NE(a, nullptr);
  errno = 0;
  EXPECT_EQ(vek_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(vek_close_handle(a));
}

// A link is told which member file of a thin archive could not be opened.
std::string g_link_report;
void record_link_report(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vek *file = va_arg(ap, vek *);
  const char *path = va_arg(ap, const char *);
  va_end(ap);
  g_link_report = std::string(format) + "|" + file->file_name + "|" + path;
}

TEST_F(ArchiveTest, ThinMissingMemberIsReportedToTheLink) {
  std::string archive = dir.write("t.a", "!<thin>\n" + member("//", "gone.o/\n") + header("/0", 5));
  vek *a = open_archive(archive);
  ASSERT_NE(a, nullptr);
  vek_link_callbacks callbacks{};
  callbacks.emit_error = record_link_report;
  vek_link_params params{};
  params.callbacks = &callbacks;
  g_link_report.clear();
  uint64_t first = vek_archive_data_of(a)->first_member_pos;
  EXPECT_EQ(_vek_archive_member_at_offset(a, first, &params), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  EXPECT_EQ(g_link_report, "%F%P: %pB(%s): error opening thin archive member: %E\n|" + archive + "|" +
                               (dir / "gone.o"));
  // Without link information nothing is reported.
  g_link_report.clear();
  EXPECT_EQ(_vek_archive_member_at_offset(a, first, nullptr), nullptr);
  EXPECT_EQ(g_link_report, "");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, ThinMemberThatIsNotARegularFileIsRefused) {
  std::string fifo = dir / "pipe.o";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  vek *a = open_archive(dir.write("t.a", "!<thin>\n" + member("//", "pipe.o/\n") + header("/0", 5)));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vek_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MALFORMED_ARCHIVE);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, ThinNestedOriginNamesAMemberOfAnOrdinaryArchive) {
  std::string inner = "!<arch>\n" + member("a.o/", "AAAA") + member("b.o/", "BBB");
  dir.write("inner.a", inner);
  uint64_t b_pos = 8 + 64;
  std::string table = "inner.a/\n";
  std::string bytes = "!<thin>\n" + member("//", table) + header("/0:" + std::to_string(b_pos), 3);
  vek *a = open_archive(dir.write("t.a", bytes));
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_NE(m, nullptr) << vek_error_message(vek_last_error());
  EXPECT_STREQ(m->file_name, "b.o");
  EXPECT_EQ(member_bytes(m), "BBB");
  EXPECT_TRUE(vek_close_handle(a));
}

// Headers of a thin archive that name one member of a nested archive more
// than once are members each: the walk hands out a handle per header, in
// header order, and a header asked for again by its position gets the same
// handle as the walk.
TEST_F(ArchiveTest, ThinReferencesToOneNestedMemberAreMembersEach) {
  dir.write("inner.a", "!<arch>\n" + member("a.o/", "AAAA") + member("b.o/", "BBB"));
  std::vector<std::string> refs = {"/0:8", "/0:72", "/0:8", "/0:72", "/0:8"};
  std::string bytes = "!<thin>\n" + member("//", "inner.a/\n");
  uint64_t first = bytes.size();
  for (const std::string &r : refs) bytes += header(r, r == "/0:8" ? 4 : 3);
  vek *a = open_archive(dir.write("t.a", bytes));
  ASSERT_NE(a, nullptr);
  std::vector<vek *> walked;
  std::string shown;
  for (vek *m = vek_archive_next_member(a, nullptr); m; m = vek_archive_next_member(a, m)) {
    ASSERT_LT(walked.size(), refs.size()) << shown;
    walked.push_back(m);
    shown += member_bytes(m) + " ";
  }
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_MORE_MEMBERS);
  EXPECT_EQ(shown, "AAAA BBB AAAA BBB AAAA ");
  ASSERT_EQ(walked.size(), refs.size());
  std::vector<vek *> distinct = walked;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(walked[i]->header_origin, first + 60 * (i + 1)) << i;
    EXPECT_EQ(_vek_archive_member_at_offset(a, first + 60 * i, nullptr), walked[i]) << i;
  }
  // A member closed on its own leaves the others, and is opened afresh.
  EXPECT_TRUE(vek_close_handle(walked[2]));
  vek *again = _vek_archive_member_at_offset(a, first + 120, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(member_bytes(again), "AAAA");
  EXPECT_EQ(member_bytes(walked[0]), "AAAA");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(ArchiveTest, ThinNestedThinArchiveIsMalformed) {
  // Each names a member at origin 68 of the other: a cycle without the rule.
  std::string a_bytes = "!<thin>\n" + member("//", "b.a/\n") + header("/0:68", 3);
  std::string b_bytes = "!<thin>\n" + member("//", "a.a/\n") + header("/0:68", 3);
  dir.write("b.a", b_bytes);
  vek *a = open_archive(dir.write("a.a", a_bytes));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vek_archive_next_member(a, nullptr), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_MALFORMED_ARCHIVE);
  EXPECT_TRUE(vek_close_handle(a));
}

// ---------------------------------------------------------------------------
// Speed: opening and walking the map of a large archive reads no member.

struct counting_stream {
  int fd;
  uint64_t bytes_read;
};

int64_t counting_read(vek *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *s = static_cast<counting_stream *>(stream);
  ssize_t n = pread(s->fd, buffer, (size_t)count, position);
  if (n > 0) s->bytes_read += (uint64_t)n;
  return n;
}
int counting_close(vek *, void *stream) { return close(static_cast<counting_stream *>(stream)->fd); }
int counting_stat(vek *, void *stream, struct stat *sb) {
  return fstat(static_cast<counting_stream *>(stream)->fd, sb);
}

// Members of an archive read through callbacks share the archive's stream:
// closing one leaves it open for the others, and only the archive closes it.
int g_closes;
int count_close(vek *, void *) { return ++g_closes, 0; }
int64_t read_string(vek *, void *s, void *buffer, int64_t count, int64_t position) {
  const auto *text = static_cast<const std::string *>(s);
  if ((uint64_t)position >= text->size()) return 0;
  int64_t n = std::min<int64_t>(count, (int64_t)text->size() - position);
  std::memcpy(buffer, text->data() + position, (size_t)n);
  return n;
}

TEST_F(ArchiveTest, CallbackArchiveKeepsItsStreamWhenAMemberCloses) {
  static const std::string bytes = "!<arch>\n" + member("a.o/", "first") + member("b.o/", "second");
  g_closes = 0;
  vek *a = vek_open_with_callbacks(
      "cb.a", "stub-ar", [](vek *, void *arg) { return arg; }, (void *)&bytes, read_string, count_close, nullptr);
  ASSERT_NE(a, nullptr);
  a->format = VEK_FORMAT_ARCHIVE;
  ASSERT_NE(a->target->probe[VEK_FORMAT_ARCHIVE](a), nullptr);
  vek *first = vek_archive_next_member(a, nullptr);
  ASSERT_NE(first, nullptr);
  vek *second = vek_archive_next_member(a, first);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(vek_close_without_write(first));
  EXPECT_EQ(g_closes, 0);
  EXPECT_EQ(member_bytes(second), "second");
  EXPECT_TRUE(vek_close_handle(a));
  EXPECT_EQ(g_closes, 1);
}

TEST_F(ArchiveTest, LargeArchiveMapWalkReadsNoMembers) {
  const size_t n = 10000;
  std::vector<std::string> members;
  std::vector<sym> syms;
  for (size_t i = 0; i < n; ++i) {
    members.push_back(member("m" + std::to_string(i) + ".o/", std::string(100, 'x')));
    syms.push_back({"sym" + std::to_string(i), i});
  }
  std::string map = member("/", sysv_map_data(syms, std::vector<uint64_t>(n, 0)));
  auto pos = positions_after(8 + map.size(), members);
  map = member("/", sysv_map_data(syms, pos));
  std::string path = dir.write("big.a", "!<arch>\n" + map + join(members));

  counting_stream cs{open(path.c_str(), O_RDONLY), 0};
  vek *a = vek_open_with_callbacks(
      path.c_str(), "stub-ar", [](vek *, void *arg) { return arg; }, &cs, counting_read, counting_close,
      counting_stat);
  ASSERT_NE(a, nullptr);
  a->format = VEK_FORMAT_ARCHIVE;
  ASSERT_NE(a->target->probe[VEK_FORMAT_ARCHIVE](a), nullptr);
  vek_archive_map_entry *e;
  uint64_t seen = 0;
  for (int64_t i = vek_archive_next_map_entry(a, -1, &e); i >= 0; i = vek_archive_next_map_entry(a, i, &e)) ++seen;
  EXPECT_EQ(seen, n);
  // The map and at most a few headers, never the members' 1 MB of data.
  EXPECT_LT(cs.bytes_read, map.size() + 8 + 4 * 60);
  EXPECT_TRUE(vek_close_handle(a));
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(ArchiveTest, PadFieldsNeverCutNumbers) {
  char f[12];
  _vek_archive_pad_field(f, 6, "%ld", 1234567);
  EXPECT_EQ(std::string(f, 6), "0     ");
  _vek_archive_pad_field(f, 12, "%ld", -5);
  EXPECT_EQ(std::string(f, 12), "-5          ");
  _vek_archive_pad_field(f, 12, "%-12ld", 12345678901234L);
  EXPECT_EQ(std::string(f, 12), "0           ");
  _vek_archive_pad_field(f, 12, "%-12ld", -123456789012L);
  EXPECT_EQ(std::string(f, 12), "0           ");
  _vek_archive_pad_field(f, 8, "%-8lo", 0100644);
  EXPECT_EQ(std::string(f, 8), "100644  ");
  // As printf writes them: the smallest long with its sign, a negative
  // number in octal as unsigned (too long here), a right-justified width.
  _vek_archive_pad_field(f, 12, "%ld", -2147483648L);
  EXPECT_EQ(std::string(f, 12), "-2147483648 ");
  char wide[24];
  _vek_archive_pad_field(wide, 20, "%ld", LONG_MIN);
  EXPECT_EQ(std::string(wide, 20), "-9223372036854775808");
  _vek_archive_pad_field(wide, 19, "%ld", LONG_MIN);
  EXPECT_EQ(std::string(wide, 19), "0                  ");
  _vek_archive_pad_field(wide, 22, "%-8lo", -1);
  EXPECT_EQ(std::string(wide, 22), "1777777777777777777777");
  _vek_archive_pad_field(f, 8, "%-8lo", -1);
  EXPECT_EQ(std::string(f, 8), "0       ");
  _vek_archive_pad_field(f, 8, "%6ld", 12);
  EXPECT_EQ(std::string(f, 8), "    12  ");
  _vek_archive_pad_field(f, 4, "%-6ld", 12);
  EXPECT_EQ(std::string(f, 4), "0   ");
  EXPECT_TRUE(_vek_archive_pad_size_field(f, 10, 0));
  EXPECT_EQ(std::string(f, 10), "0         ");
  EXPECT_TRUE(_vek_archive_pad_size_field(f, 10, 9999999999ull));
  EXPECT_EQ(std::string(f, 10), "9999999999");
  EXPECT_FALSE(_vek_archive_pad_size_field(f, 10, 10000000000ull));
  EXPECT_EQ(vek_last_error(), VEK_ERR_TOO_BIG);
}

struct WriteTest : ArchiveTest {
  // Opens the listed files and writes them as an archive.
  bool write_archive(const std::string &out, const std::vector<std::string> &inputs, uint32_t flags,
                     bool thin = false, bool with_map = false) {
    vek *a = vek_open_write(out.c_str(), "stub-ar");
    if (!a) return false;
    a->file_flags |= flags;
    a->is_thin_archive = thin;
    if (!vek_declare_format(a, VEK_FORMAT_ARCHIVE)) return false;
    a->has_symbol_map = with_map;
    vek *head = nullptr, **tail = &head;
    for (const std::string &in : inputs) {
      vek *m = vek_open_read(in.c_str(), "stub-ar");
      if (!m) return false;
      *tail = m;
      tail = &m->next_member;
    }
    vek_archive_set_members(a, head);
    return vek_close_handle(a);
  }

  // Writes the members of the archive IN again into the archive OUT,
  // deterministically.
  static bool rewrite_archive(const std::string &in_path, const std::string &out_path) {
    vek *in = open_archive(in_path);
    if (!in) return false;
    vek *out = vek_open_write(out_path.c_str(), "stub-ar");
    bool ok = out && vek_declare_format(out, VEK_FORMAT_ARCHIVE);
    if (ok) {
      out->file_flags |= VEK_FILE_DETERMINISTIC;
      // Members of an archive stay owned by its cache; the output chain gets
      // them with the cache entries dropped, as a copier hands them over.
      vek *head = nullptr, **tail = &head;
      for (vek *m = vek_archive_next_member(in, nullptr); m; m = vek_archive_next_member(in, m)) {
        *tail = m;
        tail = &m->next_member;
      }
      for (vek *m = head; m; m = m->next_member) _vek_archive_forget_member(m);
      vek_archive_set_members(out, head);
    }
    if (out) ok = vek_close_handle(out) && ok;
    return vek_close_handle(in) && ok;
  }
};

TEST_F(WriteTest, DeterministicOutputByteForByte) {
  std::string fifteen = dir.write("fifteen_chars.o", "ODD");
  std::string sixteen = dir.write("sixteen_chars_.o", "even");
  std::string x = dir.write("x.o", "x-data");
  std::string out = dir / "out.a";
  ASSERT_TRUE(write_archive(out, {x, fifteen, sixteen}, VEK_FILE_DETERMINISTIC));
  std::string expected = "!<arch>\n" + table_member("//", "sixteen_chars_.o/\n") + member("x.o/", "x-data") +
                         member("fifteen_chars.o/", "ODD") + member("/0", "even");
  EXPECT_EQ(vek_test::read_file(out), expected);
  // And it reads back.
  vek *a = open_archive(out);
  ASSERT_NE(a, nullptr);
  names_t names = {"x.o", "fifteen_chars.o", "sixteen_chars_.o"};
  EXPECT_EQ(walk_names(a), names);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(WriteTest, SourceDateEpochGivesMemberDates) {
  std::string in = dir.write("d.o", "data");
  std::string out = dir / "out.a";
  setenv("SOURCE_DATE_EPOCH", "1234567", 1);
  bool ok = write_archive(out, {in}, 0);
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_TRUE(ok);
  std::string bytes = vek_test::read_file(out);
  ASSERT_GE(bytes.size(), 8u + 60);
  EXPECT_EQ(bytes.substr(8 + 16, 12), "1234567     ");
  EXPECT_EQ(bytes.substr(8 + 40, 8), "100644  ");
}

TEST_F(WriteTest, MemberTooBigIsRefused) {
  vek *a = vek_open_write((dir / "big.a").c_str(), "stub-ar");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(vek_declare_format(a, VEK_FORMAT_ARCHIVE));
  vek *m = _vek_handle_alloc();
  ASSERT_NE(m, nullptr);
  m->target = a->target;
  vek_set_handle_filename(m, "huge.o");
  m->direction = VEK_OPEN_READ;
  m->file_flags |= VEK_FILE_IN_MEMORY;
  m->io = &vek_memory_io_ops;
  auto *ms = static_cast<vek_memory_stream *>(std::calloc(1, sizeof(vek_memory_stream)));
  ms->size = 10000000000ull;
  m->stream = ms;
  vek_archive_set_members(a, m);
  EXPECT_FALSE(vek_close_handle(a));
  EXPECT_EQ(vek_last_error(), VEK_ERR_ON_INPUT);
  EXPECT_NE(std::strstr(vek_error_message(VEK_ERR_ON_INPUT), "huge.o"), nullptr);
}

TEST_F(WriteTest, RoundTripThroughTheLibrary) {
  // Members of a written archive are written again into a second archive.
  std::string a1 = dir.write("alpha_long_member_name.o", std::string(301, 'a'));
  std::string b1 = dir.write("b.o", "bbbb");
  std::string first = dir / "first.a";
  ASSERT_TRUE(write_archive(first, {a1, b1}, VEK_FILE_DETERMINISTIC));
  ASSERT_TRUE(rewrite_archive(first, dir / "second.a"));
  EXPECT_EQ(vek_test::read_file(dir / "second.a"), vek_test::read_file(first));
}

// Members around the size from which they are copied from file to file in
// the kernel, of odd and even size, from files and then from the archive
// written (their data at odd places in it), come out byte for byte; so does
// a member on another file system, which the kernel may refuse to copy.
TEST_F(WriteTest, LargeMembersComeOutWhole) {
  auto bytes_of = [](size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + seed * 7 + i / 509) & 0xff);
    return s;
  };
  std::vector<std::string> data = {bytes_of(3, 1), bytes_of(65535, 2), bytes_of(65536, 3), bytes_of(200001, 4),
                                   bytes_of(1 << 20, 5)};
  std::vector<std::string> inputs;
  for (size_t i = 0; i < data.size(); ++i) inputs.push_back(dir.write("m" + std::to_string(i), data[i]));
  if (access("/dev/shm", W_OK) == 0) {
    std::string other = "/dev/shm/vk" + std::to_string(getpid());
    if (vek_test::write_file(other, data[3])) {
      inputs.push_back(other);
      data.push_back(data[3]);
    }
  }
  std::string first = dir / "first.a";
  bool written = write_archive(first, inputs, VEK_FILE_DETERMINISTIC);
  if (inputs.size() > 5) unlink(inputs.back().c_str());
  ASSERT_TRUE(written);
  std::string expected = "!<arch>\n";
  for (size_t i = 0; i < data.size(); ++i)
    expected += member(std::string(util_base_name(inputs[i].c_str())) + "/", data[i]);
  EXPECT_EQ(vek_test::read_file(first), expected);
  ASSERT_TRUE(rewrite_archive(first, dir / "second.a"));
  EXPECT_EQ(vek_test::read_file(dir / "second.a"), expected);
}

struct cwd_guard {
  std::string saved = std::filesystem::current_path().string();
  explicit cwd_guard(const std::string &to) { std::filesystem::current_path(to); }
  ~cwd_guard() { std::filesystem::current_path(saved); }
};

TEST_F(WriteTest, ThinArchiveNamesMembersRelativeToIt) {
  dir.mkdir("lib");
  dir.mkdir("obj");
  dir.write("obj/one.o", "1111");
  dir.write("obj/two.o", "22");
  {
    cwd_guard in_dir(dir.path());
    ASSERT_TRUE(write_archive("lib/t.a", {"obj/one.o", "obj/two.o"}, VEK_FILE_DETERMINISTIC, true));
    std::string table = "../obj/one.o/\n../obj/two.o/\n";
    EXPECT_EQ(vek_test::read_file("lib/t.a"), "!<thin>\n" + table_member("//", table) + header("/0", 4) + header("/14", 2));
    vek *a = open_archive("lib/t.a");
    ASSERT_NE(a, nullptr);
    vek *m = vek_archive_next_member(a, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(member_bytes(m), "1111");
    m = vek_archive_next_member(a, m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(member_bytes(m), "22");
    EXPECT_TRUE(vek_close_handle(a));
  }
  // Absolute member paths stay absolute; relative ones are made relative to
  // the archive also when it is named by an absolute path.
  std::string out = dir / "lib/abs.a";
  {
    cwd_guard in_dir(dir.path());
    ASSERT_TRUE(write_archive(out, {dir / "obj/one.o", "obj/two.o"}, VEK_FILE_DETERMINISTIC, true));
  }
  std::string table = dir / "obj/one.o/\n../obj/two.o/\n";
  EXPECT_EQ(vek_test::read_file(out), "!<thin>\n" + table_member("//", table) + header("/0", 4) +
                            header("/" + std::to_string(dir.path().size() + 12), 2));
  vek *a = open_archive(out);
  ASSERT_NE(a, nullptr);
  vek *m = vek_archive_next_member(a, vek_archive_next_member(a, nullptr));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(member_bytes(m), "22");
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(WriteTest, ThinMembersFromOneArchiveShareAnEntry) {
  std::string inner = "!<arch>\n" + member("a.o/", "AAAA") + member("b.o/", "BBB");
  std::string in_path = dir.write("inner.a", inner);
  vek *in = open_archive(in_path);
  ASSERT_NE(in, nullptr);
  vek *out = vek_open_write((dir / "t.a").c_str(), "stub-ar");
  ASSERT_NE(out, nullptr);
  out->file_flags |= VEK_FILE_DETERMINISTIC;
  out->is_thin_archive = 1;
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_ARCHIVE));
  vek *m1 = vek_archive_next_member(in, nullptr);
  vek *m2 = vek_archive_next_member(in, m1);
  ASSERT_TRUE(m1 && m2);
  _vek_archive_forget_member(m1);
  _vek_archive_forget_member(m2);
  m1->next_member = m2;
  vek_archive_set_members(out, m1);
  ASSERT_TRUE(vek_close_handle(out));
  std::string table = in_path + "/\n";
  // Headers name the table entry and the position of the member's header in
  // the archive that holds it.
  std::string h1 = header("/0:8", 4);
  std::string h2 = header("/0:72", 3);
  EXPECT_EQ(vek_test::read_file(dir / "t.a"), "!<thin>\n" + table_member("//", table) + h1 + h2);
  EXPECT_TRUE(vek_close_handle(in));
}

std::string map_header(const std::string &name, uint64_t size) {
  return pad_to(name, 16) + pad_to("0", 12) + pad_to("0", 6) + pad_to("0", 6) + pad_to("0", 8) +
         pad_to(std::to_string(size), 10) + "`\n";
}

TEST_F(WriteTest, SysvAndSym64MapWriters) {
  vek *a = vek_open_write((dir / "map.a").c_str(), "stub-ar");
  ASSERT_NE(a, nullptr);
  a->file_flags |= VEK_FILE_DETERMINISTIC;
  ASSERT_TRUE(vek_declare_format(a, VEK_FORMAT_ARCHIVE));
  // Two members given only by their header records: sizes decide positions.
  vek *m1 = _vek_handle_alloc();
  vek *m2 = _vek_handle_alloc();
  for (vek *m : {m1, m2}) {
    m->target = a->target;
    m->member_data = static_cast<vek_member_data *>(std::calloc(1, sizeof(vek_member_data)));
  }
  m1->member_data->data_size = 5;
  m1->next_member = m2;
  a->first_member = m1;
  const char *n1 = "f", *n2 = "gg";
  vek_map_out_entry map[2] = {{&n1, m1, 0}, {&n2, m2, 2}};
  ASSERT_TRUE(_vek_archive_write_symbol_map_sysv(a, 0, map, 2, 5));
  // Map size: 5 name bytes, 1 pad byte, 2 positions and the count: 18.
  uint32_t first = 8 + 60 + 18;
  std::string expected_sysv =
      map_header("/", 18) + be32(2) + be32(first) + be32(first + 66) + "f" + '\0' + "gg" + '\0' + '\0';
  // One member header beyond 4 GiB switches to the 64-bit map, padded to 8.
  m1->member_data->data_size = 0x100000000ull;
  ASSERT_TRUE(_vek_archive_write_symbol_map_sysv(a, 0, map, 2, 5));
  uint64_t first64 = 8 + 60 + 32;
  std::string expected_64 = map_header("/SYM64/", 32) + be64(2) + be64(first64) +
                            be64(first64 + 60 + 0x100000000ull) + "f" + '\0' + "gg" + '\0' + std::string(3, '\0');
  a->first_member = nullptr;
  for (vek *m : {m1, m2}) _vek_handle_delete(m);
  vek_close_without_write(a);
  EXPECT_EQ(vek_test::read_file(dir / "map.a"), expected_sysv + expected_64);
}

// The 64-bit map takes its date from SOURCE_DATE_EPOCH.
TEST_F(WriteTest, Sym64MapDate) {
  vek *a = vek_open_write((dir / "map64.a").c_str(), "stub-ar");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(vek_declare_format(a, VEK_FORMAT_ARCHIVE));
  vek *m = _vek_handle_alloc();
  m->target = a->target;
  m->member_data = static_cast<vek_member_data *>(std::calloc(1, sizeof(vek_member_data)));
  a->first_member = m;
  const char *n = "f";
  vek_map_out_entry map[1] = {{&n, m, 0}};
  setenv("SOURCE_DATE_EPOCH", "4321", 1);
  bool ok = _vek_archive_write_symbol_map_64(a, 0, map, 1, 2);
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_TRUE(ok);
  a->first_member = nullptr;
  _vek_handle_delete(m);
  vek_close_without_write(a);
  std::string got = vek_test::read_file(dir / "map64.a");
  ASSERT_GE(got.size(), 60u);
  EXPECT_EQ(got.substr(0, 28), pad_to("/SYM64/", 16) + pad_to("4321", 12));
}

}  // namespace

namespace {

// Text objects with symbols of every kind; the map keeps the defined
// global, weak and common ones.
struct MapWriteTest : WriteTest {
  std::vector<std::string> objects() {
    return {dir.write("one.o", "STUBOBJ\nG first\nU undefined_here\nL local_one\nW weak_one\n"),
            dir.write("plain.txt", "not an object"),
            dir.write("a_long_object_name.o", "STUBOBJ\nC common_one\nG second\n")};
  }
};

TEST_F(MapWriteTest, SysvMapFromMemberSymbols) {
  auto in = objects();
  std::string out = dir / "lib.a";
  ASSERT_TRUE(write_archive(out, in, VEK_FILE_DETERMINISTIC, false, true));

  std::vector<std::string> members = {member("one.o/", vek_test::read_file(in[0])), member("plain.txt/", vek_test::read_file(in[1])),
                                      member("/0", vek_test::read_file(in[2]))};
  std::string table = table_member("//", "a_long_object_name.o/\n");
  std::vector<sym> syms = {{"first", 0}, {"weak_one", 0}, {"common_one", 2}, {"second", 2}};
  auto build = [&](const std::vector<uint64_t> &pos) {
    return map_header("/", sysv_map_data(syms, pos).size() + 1) + sysv_map_data(syms, pos) + '\0';
  };
  std::string map = build({0, 0, 0});
  std::string expected = "!<arch>\n" + build(positions_after(8 + map.size() + table.size(), members)) + table +
                         join(members);
  EXPECT_EQ(vek_test::read_file(out), expected);

  // Read back with the target found by detection.
  vek *a = vek_open_read(out.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(vek_detect_format(a, VEK_FORMAT_ARCHIVE)) << vek_error_message(vek_last_error());
  ASSERT_TRUE(a->has_symbol_map);
  vek_archive_map_entry *e;
  std::vector<std::string> found;
  for (int64_t i = vek_archive_next_map_entry(a, -1, &e); i >= 0; i = vek_archive_next_map_entry(a, i, &e)) {
    vek *m = a->target->member_by_map_index(a, (uint64_t)i);
    ASSERT_NE(m, nullptr);
    found.push_back(std::string(e->name) + "@" + m->file_name);
  }
  std::vector<std::string> want = {"first@one.o", "weak_one@one.o", "common_one@a_long_object_name.o",
                                   "second@a_long_object_name.o"};
  EXPECT_EQ(found, want);
  EXPECT_TRUE(vek_close_handle(a));
}

TEST_F(MapWriteTest, MapDateRules) {
  auto in = objects();
  std::string out = dir / "dated.a";
  setenv("SOURCE_DATE_EPOCH", "1000", 1);
  int64_t before = (int64_t)time(nullptr);
  bool ok = write_archive(out, in, 0, false, true);
  int64_t after = (int64_t)time(nullptr);
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_TRUE(ok);
  std::string bytes = vek_test::read_file(out);
  // The System V map's date is the current time; members take the variable.
  long map_date = std::strtol(bytes.substr(8 + 16, 12).c_str(), nullptr, 10);
  EXPECT_GE(map_date, before);
  EXPECT_LE(map_date, after);
  size_t first_member = bytes.find("one.o/");
  ASSERT_NE(first_member, std::string::npos);
  EXPECT_EQ(bytes.substr(first_member + 16, 12), pad_to("1000", 12));
}

TEST_F(MapWriteTest, OldSymdefMembersAreDropped) {
  auto in = objects();
  dir.write("__.SYMDEF", "old map");
  // A member handle named exactly "__.SYMDEF", as members of an old
  // archive are.
  cwd_guard in_dir(dir.path());
  std::vector<std::string> with_old = {"__.SYMDEF", "__.SYMDEF"};
  with_old.insert(with_old.end(), in.begin(), in.end());
  std::string a_path = dir / "a.a", b_path = dir / "b.a";
  ASSERT_TRUE(write_archive(a_path, with_old, VEK_FILE_DETERMINISTIC, false, true));
  ASSERT_TRUE(write_archive(b_path, in, VEK_FILE_DETERMINISTIC, false, true));
  EXPECT_EQ(vek_test::read_file(a_path), vek_test::read_file(b_path));
}

// A vector that writes the BSD map and BSD 4.4 names reads back through the
// same reader.
TEST_F(MapWriteTest, BsdMapAndNamesRoundTrip) {
  vek_format_vector bsd = stub_text_object_vector("stub-bsd", 1);
  bsd.emit_symbol_map = _vek_archive_write_symbol_map_bsd;
  bsd.build_long_name_table = _vek_archive_bsd44_names;
  bsd.emit_member_header = _vek_archive_write_member_header_bsd44;
  bsd.refresh_map_timestamp = _vek_archive_refresh_map_time;
  const vek_format_vector *bsd_list[2] = {&bsd, nullptr};
  stub_target_list bsd_guard{bsd_list};
  auto in = objects();
  std::string out = dir / "bsd.a";
  vek *a = vek_open_write(out.c_str(), "stub-bsd");
  ASSERT_NE(a, nullptr);
  a->file_flags |= VEK_FILE_DETERMINISTIC;
  ASSERT_TRUE(vek_declare_format(a, VEK_FORMAT_ARCHIVE));
  a->has_symbol_map = 1;
  vek *head = nullptr, **tail = &head;
  for (const std::string &p : in) {
    *tail = vek_open_read(p.c_str(), "stub-bsd");
    ASSERT_NE(*tail, nullptr);
    tail = &(*tail)->next_member;
  }
  vek_archive_set_members(a, head);
  ASSERT_TRUE(vek_close_handle(a));

  std::string bytes = vek_test::read_file(out);
  EXPECT_EQ(bytes.substr(8, 16), pad_to("__.SYMDEF", 16));
  vek *r = vek_open_read(out.c_str(), "stub-bsd");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(vek_detect_format(r, VEK_FORMAT_ARCHIVE));
  names_t names = {"one.o", "plain.txt", "a_long_object_name.o"};
  EXPECT_EQ(walk_names(r), names);
  vek_archive_map_entry *e;
  std::vector<std::string> found;
  for (int64_t i = vek_archive_next_map_entry(r, -1, &e); i >= 0; i = vek_archive_next_map_entry(r, i, &e)) {
    vek *m = r->target->member_by_map_index(r, (uint64_t)i);
    ASSERT_NE(m, nullptr);
    found.push_back(std::string(e->name) + "@" + m->file_name);
    if (std::string(m->file_name) == "a_long_object_name.o") EXPECT_EQ(member_bytes(m), vek_test::read_file(in[2]));
  }
  std::vector<std::string> want = {"first@one.o", "weak_one@one.o", "common_one@a_long_object_name.o",
                                   "second@a_long_object_name.o"};
  EXPECT_EQ(found, want);
  EXPECT_TRUE(vek_close_handle(r));
}

}  // namespace

namespace {

// Name-field filling by the shorten_member_name variants (maxname 15).
struct NameFieldCase {
  const char *label;
  void (*fill)(vek *, const char *, char *);
  uint32_t flags;
  const char *path;
  const char *field;  // 16 bytes; "=" when the field stays untouched
};

void PrintTo(const NameFieldCase &c, std::ostream *os) { *os << c.label; }

void fill_dont_truncate(vek *a, const char *p, char *h) { vek_dont_truncate_arname(a, p, h); }
void fill_shorten(vek *a, const char *p, char *h) { _vek_archive_shorten_name(a, p, h); }
void fill_keep_suffix(vek *a, const char *p, char *h) { _vek_archive_shorten_name_keep_suffix(a, p, h); }

const NameFieldCase k_name_field_cases[] = {
    {"short", fill_dont_truncate, 0, "dir/x.o", "x.o/            "},
    {"fifteen", fill_dont_truncate, 0, "fifteen_chars.o", "fifteen_chars.o/"},
    {"sixteen_left_to_table", fill_dont_truncate, 0, "sixteen_chars_.o", "="},
    {"short_names_flag", fill_dont_truncate, VEK_FILE_SHORT_MEMBER_NAMES, "sixteen_chars_.o", "sixteen_chars_."},
    {"full_path_without_slash", fill_dont_truncate, VEK_FILE_FULL_MEMBER_PATHS, "e.o", "e.o/            "},
    // A reader ends a name in the field at its first "/": the table names it.
    {"full_path_left_to_table", fill_dont_truncate, VEK_FILE_FULL_MEMBER_PATHS, "d/e.o", "="},
    {"shorten_cut", fill_shorten, 0, "/a/a_long_name_here.o", "a_long_name_her "},
    {"keep_suffix", fill_keep_suffix, 0, "a_long_name_here.o", "a_long_name_h.o/"},
};

struct NameFieldTest : testing::TestWithParam<NameFieldCase> {};

TEST_P(NameFieldTest, FillsTheField) {
  const NameFieldCase &c = GetParam();
  vek_format_vector v = stub_text_object_vector("stub-ar", 1);
  vek a{};
  a.target = &v;
  a.file_flags = c.flags;
  char field[17];
  std::memset(field, '=', 16);
  field[16] = 0;
  c.fill(&a, c.path, field);
  if (std::strcmp(c.field, "=") == 0)
    EXPECT_EQ(std::string(field), std::string(16, '='));
  else
    EXPECT_EQ(std::string(field), pad_to(c.field, 16));
}

INSTANTIATE_TEST_SUITE_P(Names, NameFieldTest, testing::ValuesIn(k_name_field_cases),
                         [](const testing::TestParamInfo<NameFieldCase> &info) { return std::string(info.param.label); });

TEST(ArchiveRelativePath, AgainstTheArchiveDirectory) {
  vek_test::scratch_dir dir;
  dir.mkdir("a/b");
  dir.mkdir("c");
  struct {
    std::string path, reference, expected;
  } rows[] = {
      {dir / "c/x.o", dir / "a/b/t.a", "../../c/x.o"},
      {dir / "a/b/x.o", dir / "a/b/t.a", "x.o"},
      {dir / "a/x.o", dir / "a/b/t.a", "../x.o"},
      {dir / "a/b/y/x.o", dir / "a/t.a", "b/y/x.o"},
  };
  for (const auto &r : rows) {
    const char *got = _vek_archive_relative_path(r.path.c_str(), r.reference.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), r.expected) << r.path;
  }
}

}  // namespace
