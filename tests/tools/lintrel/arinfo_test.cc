// The stream reader of archives: index, long names, thin archives with a
// nested archive, and each damaged form with its report.
#include "tools/lintrel/arinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tools/common/sharix.h"

namespace {

using vek_test::be32;

// The fields add up to 60 bytes: 16 + 12 + 6 + 6 + 8 + 10 and the two closing characters. The
// extra array byte is for the terminator, which the returned string leaves out. The size is
// whatever the caller claims, so a header can promise more data than follows it.
std::string header(const std::string &name, size_t size) {
  char h[61];
  std::snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0, 0644, size);
  return std::string(h, 60);
}

std::string member(const std::string &name, const std::string &body) {
  std::string m = header(name, body.size()) + body;
  // Members start at even offsets, so an odd body gets one padding byte that the size field does
  // not count.
  if (body.size() & 1) m += '\n';
  return m;
}

// Archive BYTES in a scratch file (or as NAME in DIR), open for reading.
struct TempArchive {
  // Set only by the constructor that makes its own scratch file. It must stay declared before the
  // path, which is initialised from it.
  std::optional<vek_test::scratch_file> own;
  std::string path;
  FILE *stream = nullptr;
  explicit TempArchive(const std::string &bytes) : own(std::in_place, bytes), path(own->path()) { open(); }
  TempArchive(const vek_test::scratch_dir &dir, const std::string &name, const std::string &bytes)
      : path(dir.write(name, bytes)) {
    open();
  }
  // The stream is null when the open failed, and fclose must not be given a null pointer.
  ~TempArchive() {
    if (stream) std::fclose(stream);
  }
  void open() { stream = std::fopen(path.c_str(), "rb"); }
};

// An archive with a 2-symbol index, a long-name table and two members.
std::string sample_archive() {
  // The index is a big-endian count, one offset for each symbol, then the names with their
  // terminators. The length 11 (6 + 5) must be given, since the string would otherwise end at the
  // first zero byte.
  std::string index = be32(2) + be32(0x100) + be32(0x200) + std::string("alpha\0beta\0", 11);
  std::string names = "a_rather_long_member_name.o/\nshort_but_long.o/\n";
  // The name "/0" refers to offset 0 of the long-name table, while "b.o/" is short enough to stand
  // in the header itself.
  return "!<arch>\n" + member("/", index) + member("//", names) + member("/0", "xyz") + member("b.o/", "12");
}

TEST(ArchiveInfo, IndexLongNamesAndMembers) {
  TempArchive a(sample_archive());
  archive_info_record ar;
  ASSERT_EQ(archive_open_info(&ar, a.path.c_str(), a.stream, sample_archive().size(), false, true), 0);
  EXPECT_EQ(ar.symbol_count, 2u);
  EXPECT_EQ(ar.symbol_offsets[0], 0x100u);
  EXPECT_EQ(ar.symbol_offsets[1], 0x200u);
  EXPECT_EQ(ar.symbol_strings_size, 11u);
  // The names lie one after another, so a string comparison sees just the first; the size of 11
  // covers both.
  EXPECT_STREQ(ar.symbol_strings, "alpha");
  ASSERT_NE(ar.long_names, nullptr);

  // After opening, the next header is that of the first ordinary member, past the index and the
  // long-name table.
  uint64_t first = ar.next_header;
  char *name = archive_member_name_at(&ar, first, nullptr);
  EXPECT_STREQ(name, "a_rather_long_member_name.o");
  char *shown = archive_member_display_name(&ar, nullptr, name);
  EXPECT_EQ(std::string(shown), a.path + "(a_rather_long_member_name.o)");
  std::free(name);
  std::free(shown);
  // The second header follows 60 bytes of header and 4 of data: the 3 of "xyz" and one of padding.
  name = archive_member_name_at(&ar, first + 60 + 4, nullptr);
  EXPECT_STREQ(name, "b.o");
  std::free(name);
  archive_release_info(&ar);
}

TEST(ArchiveInfo, NoIndexIsAnnounced) {
  std::string bytes = "!<arch>\n" + member("x.o/", "1234");
  TempArchive a(bytes);
  archive_info_record ar;
  testing::internal::CaptureStdout();
  ASSERT_EQ(archive_open_info(&ar, "lib.a", a.stream, bytes.size(), false, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "lib.a has no archive index\n");
  archive_release_info(&ar);
}

struct Damaged {
  const char *label;
  std::string bytes;
  const char *message;
};

class ArchiveInfoDamaged : public testing::TestWithParam<Damaged> {};

TEST_P(ArchiveInfoDamaged, Reported) {
  tool_set_program_name("lintrel");
  TempArchive a(GetParam().bytes);
  archive_info_record ar;
  testing::internal::CaptureStderr();
  EXPECT_EQ(archive_open_info(&ar, "lib.a", a.stream, GetParam().bytes.size(), false, true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("lintrel: Error: ") + GetParam().message);
  // The record is released after a failed open as well, so each failure path has to leave it in a
  // state that the release accepts.
  archive_release_info(&ar);
}

void PrintTo(const Damaged &d, std::ostream *os) { *os << d.label; }

// The declared sizes decide which check fires. A count of 100 (0x64) in an index of 8 bytes leaves
// 8 - 4 = 4 bytes for entries, hence "only 0x4". A count of 1 in 8 bytes uses them all up and
// leaves no room for names. A long-name size of 1000000 is refused outright, whereas 10 is less
// than the 72 bytes of the file and fails only when the read finds 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveInfoDamaged,
    testing::Values(
        Damaged{"empty_index", "!<arch>\n" + header("/", 2) + "ab", "lib.a: the archive index is empty\n"},
        Damaged{"index_smaller_than_its_count", "!<arch>\n" + header("/", 8) + be32(100) + be32(0),
                "lib.a: the archive index is supposed to have 0x64 entries of 4 bytes, but the size is only 0x4\n"},
        Damaged{"index_without_symbols", "!<arch>\n" + header("/", 8) + be32(1) + be32(0),
                "lib.a: the archive has an index but no symbols\n"},
        Damaged{"index_cut_short", "!<arch>\n" + header("/", 12) + be32(1), "lib.a: failed to read archive index\n"},
        Damaged{"no_header_after_index", "!<arch>\n" + header("/", 4) + be32(0) + "short",
                "lib.a: failed to read archive header following archive index\n"},
        Damaged{"long_names_too_small", "!<arch>\n" + header("//", 4) + "ab/\n",
                "lib.a: long name table is too small, (size = 4)\n"},
        Damaged{"long_names_too_big", "!<arch>\n" + header("//", 1000000) + "ab/\n",
                "lib.a: long name table is too big, (size = 0xf4240)\n"},
        Damaged{"long_names_cut_short", "!<arch>\n" + header("//", 10) + "ab/\n",
                "lib.a: failed to read long symbol name string table\n"},
        Damaged{"header_cut_short", "!<arch>\nshort", "lib.a: failed to read archive header\n"}),
    vek_test::printed_name());

TEST(ArchiveInfo, LongNameProblems) {
  tool_set_program_name("lintrel");
  std::string bytes = "!<arch>\n" + member("/5", "x");
  TempArchive a(bytes);
  archive_info_record ar;
  ASSERT_EQ(archive_open_info(&ar, "lib.a", a.stream, bytes.size(), false, false), 0);
  testing::internal::CaptureStderr();
  // The first header lies at offset 8, straight after the magic string, and "/5" asks for a table
  // this archive does not have.
  EXPECT_EQ(archive_member_name_at(&ar, 8, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lintrel: Error: Archive member uses long names, but no longname table found\n");
  archive_release_info(&ar);

  // The table is 10 bytes long, so index 99 points past its end.
  std::string with_table = "!<arch>\n" + member("//", "abcdefgh/\n") + member("/99", "x");
  TempArchive b(with_table);
  ASSERT_EQ(archive_open_info(&ar, "lib.a", b.stream, with_table.size(), false, false), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(archive_member_name_at(&ar, ar.next_header, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lintrel: Error: Found long name index (99) beyond end of long name table\n");
  testing::internal::CaptureStderr();
  // Offset 9 is one byte into a header, so the closing characters are not where they are expected.
  EXPECT_EQ(archive_member_name_at(&ar, 9, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lintrel: Error: lib.a: did not find a valid archive header\n");
  archive_release_info(&ar);
}

TEST(ArchiveInfo, ThinMemberInNestedArchive) {
  // inner.a holds "in.o"; the thin archive names "inner.a" with the offset
  // of that member's header inside it.
  std::string inner_bytes = "!<arch>\n" + member("in.o/", "abcd");
  vek_test::scratch_dir dir;
  TempArchive inner(dir, "arinfo-inner.a", inner_bytes);
  std::string names = "arinfo-inner.a/\n";
  // A thin archive stores no member data, so the header stands alone. "/0:8" means the name at
  // table offset 0 and the header at offset 8 of that nested archive, right after its magic
  // string.
  std::string thin = "!<thin>\n" + member("//", names) + header("/0:8", 4);
  TempArchive outer(dir, "arinfo-thin.a", thin);
  archive_info_record ar, nested;
  // The lookup gets this record before any open has filled it, so it must start out as zeros.
  std::memset(&nested, 0, sizeof nested);
  ASSERT_EQ(archive_open_info(&ar, outer.path.c_str(), outer.stream, thin.size(), true, false), 0);
  char *name = archive_member_name_at(&ar, ar.next_header, &nested);
  EXPECT_STREQ(name, "in.o");
  char *shown = archive_member_display_name(&ar, &nested, name);
  EXPECT_EQ(std::string(shown), outer.path + "[" + inner.path + "(in.o)]");
  std::free(name);
  std::free(shown);
  // The member path is taken relative to the directory of the archive; 3 is the length of the
  // member name.
  char *path = archive_thin_member_path("dir/x.a", "m.o", 3);
  EXPECT_STREQ(path, "dir/m.o");
  std::free(path);
  archive_release_info(&nested);
  archive_release_info(&ar);
}

}  // namespace
