/*
 * Checks the helpers shared by the tools by their exact results: the text they build, the values
 * they parse, the messages they print and the names they give to archive members. Temporary names
 * come back as heap strings that each test frees, while printed text is caught through the stderr
 * capture or through a memory stream. Message tests set the program name first, because it is
 * process-wide state that begins every message line. Fatal paths run as exit or death tests, so
 * that the process they end is not the test run itself.
 */
#include "tools/common/sharix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/params.h"
#include "tests/support/scratch.h"

namespace {

struct ModeCase {
  uint32_t mode;
  const char *text;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.text; }

class ModeString : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeString, Letters) {
  // A mode text has ten characters, such as "drwxrwxrwx", and the eleventh byte holds the
  // terminator.
  char buffer[11] = {};
  tool_mode_string(GetParam().mode, buffer);
  EXPECT_STREQ(buffer, GetParam().text);
}

// A special bit takes over the execute letter of its group: lower case when execute is also set,
// upper case when not. So 04755 gives "rws" for the owner but 04644 gives "rwS", and the sticky
// bit gives "t" on 041777 but "T" on 0101644.
INSTANTIATE_TEST_SUITE_P(Modes, ModeString,
                         testing::Values(ModeCase{0100755, "-rwxr-xr-x"}, ModeCase{0104755, "-rwsr-xr-x"},
                                         ModeCase{0101644, "-rw-r--r-T"}, ModeCase{0104644, "-rwSr--r--"},
                                         ModeCase{0102750, "-rwxr-s---"}, ModeCase{040777, "drwxrwxrwx"},
                                         ModeCase{0120777, "lrwxrwxrwx"}, ModeCase{060600, "brw-------"},
                                         ModeCase{020600, "crw-------"}, ModeCase{0140600, "srw-------"},
                                         ModeCase{010600, "prw-------"}, ModeCase{041777, "drwxrwxrwt"}),
                         vek_test::printed_name());

TEST(ArchivePathSafety, Table) {
  // A path is refused when it is absolute or when a whole component is "..", wherever that stands;
  // the doubled slash in "a//../b" must not hide it.
  for (const char *bad : {"/etc/x", "../x", "a/../b", "a/..", "..", "a//../b"})
    EXPECT_FALSE(tool_archive_path_is_safe(bad)) << bad;
  // Two dots that are only part of a longer component, as in "...", "a/..b" or "b..", do not climb
  // and must stay accepted.
  for (const char *good : {"a/b", "./a", "a//b", "...", "a/..b", ".", "..a", "b.."})
    EXPECT_TRUE(tool_archive_path_is_safe(good)) << good;
}

TEST(TempTemplate, DirectoryPart) {
  char *t = tool_temp_template("dir/sub/file.o");
  // Only the part after the last slash is replaced, so the temporary file lands in the same
  // directory as the target.
  EXPECT_STREQ(t, "dir/sub/stXXXXXX");
  std::free(t);
  t = tool_temp_template("file.o");
  EXPECT_STREQ(t, "stXXXXXX");
  std::free(t);
  t = tool_temp_template("/file.o");
  EXPECT_STREQ(t, "/stXXXXXX");
  std::free(t);
}

TEST(TempFile, CreatedBesideThePath) {
  vek_test::scratch_dir scratch;
  const std::string &dir = scratch.path();
  std::string target = dir + "/out.o";
  int fd = -1;
  char *name = tool_create_temp_file(target.c_str(), &fd);
  ASSERT_NE(name, nullptr);
  EXPECT_GE(fd, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // last six characters differ from run to run.
  EXPECT_EQ(std::string(name).rfind(dir + "/st", 0), 0u);
  close(fd);
  unlink(name);
  std::free(name);
  char *sub = tool_create_temp_dir(target.c_str());
  ASSERT_NE(sub, nullptr);
  // rmdir succeeds only on an empty directory, so this also proves what kind of entry was made.
  EXPECT_EQ(rmdir(sub), 0);
  std::free(sub);
  // The parent directory does not exist, so creation fails with a null name and the cause is left
  // in the library's error state.
  EXPECT_EQ(tool_create_temp_file((dir + "/missing/x.o").c_str(), &fd), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
}

TEST(ParseAddress, Bases) {
  // The prefix picks the base: "0x1000" is 4096, "010" is octal and gives 8, and "17" is decimal.
  EXPECT_EQ(tool_parse_address("0x1000", "--x"), 4096u);
  EXPECT_EQ(tool_parse_address("010", "--x"), 8u);
  EXPECT_EQ(tool_parse_address("17", "--x"), 17u);
}

TEST(ParseAddress, TrailingCharactersAreFatal) {
  tool_set_program_name("prog");
  EXPECT_EXIT(tool_parse_address("12abc", "--start-address"), testing::ExitedWithCode(1),
              "^prog: --start-address: bad number: 12abc\n$");
}

TEST(CheckedFileSize, Cases) {
  tool_set_program_name("prog");
  vek_test::scratch_dir scratch;
  const std::string &dir = scratch.path();
  std::string empty = scratch.file("empty");
  testing::internal::CaptureStderr();
  // An empty file gives 0, which callers must keep apart from the -1 of a failure. The null path
  // also gives -1 but adds no line to the expected text.
  EXPECT_EQ(tool_checked_file_size(empty.c_str()), 0);
  EXPECT_EQ(tool_checked_file_size(nullptr), -1);
  EXPECT_EQ(tool_checked_file_size((dir + "/none").c_str()), -1);
  EXPECT_EQ(tool_checked_file_size(dir.c_str()), -1);
  EXPECT_EQ(tool_checked_file_size("/dev/null"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "prog: '" + dir + "/none': No such file\n" + "prog: Warning: '" + dir + "' is a directory\n" +
                     "prog: Warning: '/dev/null' is not an ordinary file\n");
}

TEST(Messages, WarningAndLibraryError) {
  tool_set_program_name("prog");
  testing::internal::CaptureStderr();
  tool_warning("a %d", 1);
  // With no error recorded, the report still prints a line, with a fixed text for the unknown
  // cause.
  vek_set_error(VEK_ERR_NONE);
  tool_report_vek_error("file.o");
  vek_set_error(VEK_ERR_NOT_RECOGNIZED);
  tool_report_vek_error("file.o");
  tool_report_vek_error(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "prog: a 1\n"
            "prog: file.o: cause of error unknown\n"
            "prog: file.o: file format not recognized\n"
            "prog: file format not recognized\n");
  EXPECT_EXIT(tool_fatal("bad %s", "thing"), testing::ExitedWithCode(1), "^prog: bad thing\n$");
}

TEST(ArchiveFilename, MemberAndPlainFile) {
  vek archive = {};
  archive.file_name = "lib.a";
  vek member = {};
  member.file_name = "b.o";
  member.parent_archive = &archive;
  EXPECT_STREQ(vek_get_archive_filename(&member), "lib.a(b.o)");
  EXPECT_STREQ(vek_get_archive_filename(&archive), "lib.a");
  // Members of a thin archive are files of their own, so the name loses the archive and its
  // parentheses.
  archive.is_thin_archive = 1;
  EXPECT_STREQ(vek_get_archive_filename(&member), "b.o");
  EXPECT_DEATH(vek_get_archive_filename(nullptr), "avek != NULL");
}

// Clearing the whole record also makes owner and group 0, which the verbose line shows as "0/0".
int fake_member_stat(vek *, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_mode = 0100644;
  sb->st_size = 1234;
  sb->st_mtime = 0;
  return 0;
}

TEST(MemberLine, VerboseAndOffsets) {
  vek_format_vector vector = {};
  vector.member_stat = fake_member_stat;
  vek archive = {};
  archive.file_name = "lib.a";
  archive.target = &vector;
  vek member = {};
  member.file_name = "b.o";
  member.target = &vector;
  member.parent_archive = &archive;
  member.data_origin = 0x44;

  // The time stamp is printed in local time, so the zone is fixed to make time 0 read "Jan  1
  // 00:00 1970"; tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  tool_print_member_line(stream, &member, true, true);
  tool_print_member_line(stream, &member, false, false);
  member.file_name = "esc\033[2Jape.o";
  tool_print_member_line(stream, &member, false, false);
  // Control characters first and last, and DEL.
  member.file_name = "\001a\177";
  tool_print_member_line(stream, &member, false, false);
  // Closing the stream brings the text pointer and size up to date, so the text is read only
  // afterwards; the buffer is then the test's to free.
  std::fclose(stream);
  // A control character is shown as a caret and its code plus 0x40: 0x1b becomes "[" and 0x01
  // becomes "A". DEL follows the same sum, 0x7f + 0x40 = 0xbf, which is the octal 277 here.
  EXPECT_STREQ(text, "rw-r--r-- 0/0   1234 Jan  1 00:00 1970 b.o 0x44\nb.o\nesc^[[2Jape.o\n^Aa^\277\n");
  std::free(text);
}

TEST(DemangleStyles, WrappedList) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  tool_print_demangle_styles(stream, "                                   STYLE can be ");
  std::fclose(stream);
  EXPECT_STREQ(text,
               "                                   STYLE can be \"none\", \"auto\", \"gnu-v3\",\n"
               "                                   \"java\", \"gnat\", \"dlang\", \"rust\"\n");
  std::free(text);
}

}  // namespace
