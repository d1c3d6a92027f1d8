// Copying one file: the checks before the copy, archives whose members are
// no objects (copied byte for byte), unsafe and repeated member names, thin
// archives, the input flags, and the temporaries left after a fatal exit.
#include "tools/strip/copy-file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "util/basic.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

// When set, the next chmod (the last step of a byte-for-byte member copy)
// ends the process as a fatal error would, with the member file, the member
// directory and the output all in place.
bool g_exit_at_chmod = false;

}  // namespace

extern "C" int chmod(const char *path, mode_t mode) {
  if (g_exit_at_chmod) util_exit(1);
  return (int)syscall(SYS_fchmodat, AT_FDCWD, path, mode);
}

namespace {

struct ar_member {
  std::string name;
  std::string data;
};

std::string ar_header(const std::string &name, size_t size) {
  char h[61];
  std::snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0, 0644, size);
  return std::string(h, 60);
}

// A Unix archive without an index; names with a '/' or longer than 15
// bytes go to the long-name table. A thin archive names its members only.
std::string ar_bytes(const std::vector<ar_member> &members, bool thin = false) {
  std::string table, body;
  for (const ar_member &m : members) {
    std::string field;
    if (m.name.size() > 15 || m.name.find('/') != std::string::npos || thin) {
      field = "/" + std::to_string(table.size());
      table += m.name + "/\n";
    } else {
      field = m.name + "/";
    }
    body += ar_header(field, m.data.size());
    if (!thin) {
      body += m.data;
      if (m.data.size() % 2) body += '\n';
    }
  }
  std::string out = thin ? "!<thin>\n" : "!<arch>\n";
  if (!table.empty()) out += ar_header("//", table.size()) + table + (table.size() % 2 ? "\n" : "");
  return out + body;
}

// The names and bytes of the members of the archive at PATH.
std::vector<ar_member> read_members(const std::string &path) {
  std::vector<ar_member> out;
  vek *a = vek_open_read(path.c_str(), nullptr);
  if (!a) return out;
  if (vek_detect_format(a, VEK_FORMAT_ARCHIVE)) {
    for (vek *m = vek_archive_next_member(a, nullptr); m;) {
      out.push_back({m->file_name, vek_test::member_bytes(m)});
      vek *next = vek_archive_next_member(a, m);
      vek_close_without_write(m);
      m = next;
    }
  }
  vek_close_without_write(a);
  return out;
}

std::vector<std::string> dir_entries(const std::string &path) {
  std::vector<std::string> names;
  DIR *d = opendir(path.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class CopyOneFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vek_library_init(), VEK_LIBRARY_ABI);
    tool_set_program_name("strip");
    vek_set_program_name("strip");
    copier_is_strip = 1;
    copier_options_reset(&copier_options);
    copier_options.strip_mode = SYMS_DROP_ALL;
    copier_options.deterministic = 1;
  }
  // Runs copy_one_file from INPUT to OUTPUT; stderr into err_.
  void copy(const std::string &input, const std::string &output) {
    testing::internal::CaptureStderr();
    copy_one_file(input.c_str(), output.c_str(), -1, &status_, nullptr, nullptr, nullptr, nullptr);
    err_ = testing::internal::GetCapturedStderr();
  }
  vek_test::scratch_dir dir_;
  struct stat status_ {};
  std::string err_;
};

// Members that are no objects are copied byte for byte and in order, also
// when their names repeat; a name that climbs out of the directory is used
// by its base name. Nothing is left in the output's directory but the
// output.
TEST_F(CopyOneFile, TextMembersKeepBytesOrderAndRepeatedNames) {
  std::string lib = dir_.write("lib.a", ar_bytes({{"notes.txt", "some notes\n\x01\x02 odd"},
                                                  {"../x.txt", "escaping\n"},
                                                  {"dup.txt", "first\n"},
                                                  {"dup.txt", "second copy\n"}}));
  std::string out = dir_ / "out.a";
  copy(lib, out);
  EXPECT_EQ(copier_options.status, 0);
  EXPECT_EQ(err_, "strip: " + lib + "(notes.txt): Unable to recognise the format of file: file format not recognized\n" +
                      "strip: warning: illegal pathname found in archive member: ../x.txt\n" +
                      "strip: warning: using the basename of the member instead: x.txt\n" + "strip: " + lib +
                      "(../x.txt): Unable to recognise the format of file: file format not recognized\n" +
                      "strip: " + lib + "(dup.txt): Unable to recognise the format of file: file format not recognized\n" +
                      "strip: " + lib + "(dup.txt): Unable to recognise the format of file: file format not recognized\n");
  std::vector<ar_member> got = read_members(out);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "notes.txt");
  EXPECT_EQ(got[0].data, "some notes\n\x01\x02 odd");
  EXPECT_EQ(got[1].name, "x.txt");
  EXPECT_EQ(got[1].data, "escaping\n");
  EXPECT_EQ(got[2].name, "dup.txt");
  EXPECT_EQ(got[2].data, "first\n");
  EXPECT_EQ(got[3].name, "dup.txt");
  EXPECT_EQ(got[3].data, "second copy\n");
  EXPECT_EQ(dir_entries(dir_.path()), (std::vector<std::string>{"lib.a", "out.a"}));
  EXPECT_EQ(status_.st_size, (off_t)vek_test::read_file(lib).size());
}

TEST_F(CopyOneFile, VerboseNamesEachRawCopy) {
  std::string lib = dir_.write("lib.a", ar_bytes({{"a.txt", "alpha\n"}}));
  std::string out = dir_ / "out.a";
  copier_options.verbose = true;
  testing::internal::CaptureStdout();
  copy(lib, out);
  std::string stdout_text = testing::internal::GetCapturedStdout();
  // The member file in the temporary directory shows as a member of the
  // output.
  EXPECT_EQ(stdout_text, "copy from `" + lib + "(a.txt)' [unknown] to `" + out + "(a.txt)' [unknown]\n");
}

TEST_F(CopyOneFile, ThinArchiveRefused) {
  dir_.write("m.txt", "member\n");
  std::string thin = dir_.write("thin.a", ar_bytes({{"m.txt", "member\n"}}, true));
  std::string out = dir_ / "out.a";
  copy(thin, out);
  EXPECT_EQ(copier_options.status, 1);
  EXPECT_EQ(err_, "strip: " + thin + ": sorry: copying thin archives is not currently supported: invalid operation\n");
  // The caller removes the output; nothing else is left.
  unlink(out.c_str());
  EXPECT_EQ(dir_entries(dir_.path()), (std::vector<std::string>{"m.txt", "thin.a"}));
}

TEST_F(CopyOneFile, DebuglinkIgnoredForArchivesFromThenOn) {
  std::string lib = dir_.write("lib.a", ar_bytes({{"a.txt", "alpha\n"}}));
  copier_options.debuglink_file = "x.debug";
  copy(lib, dir_ / "out.a");
  EXPECT_NE(err_.find("strip: --add-gnu-debuglink ignored for archive " + lib + "\n"), std::string::npos) << err_;
  EXPECT_EQ(copier_options.debuglink_file, nullptr);
}

struct refused_input {
  const char *label;
  const char *file;      // written into the scratch folder, or null
  const char *contents;  // its contents
  const char *message;   // %s: the input's path
};

void PrintTo(const refused_input &c, std::ostream *os) { *os << c.label; }

class CopyOneFileRefuses : public CopyOneFile, public testing::WithParamInterface<refused_input> {};

TEST_P(CopyOneFileRefuses, WithMessageAndStatus) {
  const refused_input &c = GetParam();
  std::string input = dir_ / (c.file ? c.file : "nosuch.o");
  if (c.file) dir_.write(c.file, c.contents);
  // A temporary's descriptor handed over is closed.
  std::string temp = dir_.write("st0001", "");
  int fd = open(temp.c_str(), O_RDWR);
  testing::internal::CaptureStderr();
  copy_one_file(input.c_str(), temp.c_str(), fd, &status_, nullptr, nullptr, nullptr, nullptr);
  err_ = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(copier_options.status, 1);
  copier_options.status = 0;
  copy(input, dir_ / "out.o");
  EXPECT_EQ(copier_options.status, 1);
  char want[4096];
  std::snprintf(want, sizeof want, c.message, input.c_str());
  EXPECT_EQ(err_, want);
  EXPECT_FALSE(vek_test::path_exists(dir_ / "out.o"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CopyOneFileRefuses,
    testing::Values(refused_input{"missing", nullptr, "", "strip: '%s': No such file\n"},
                    refused_input{"empty", "e.o", "", "strip: error: the input file '%s' is empty\n"},
                    refused_input{"text", "t.txt", "just some text\n", "strip: %s: file format not recognized\n"}),
    [](const testing::TestParamInfo<refused_input> &i) { return std::string(i.param.label); });

// A fatal exit in the middle of an archive copy (here from inside the
// byte-for-byte copy of a member) leaves neither the member files, nor the
// temporary directories, nor the output.
TEST_F(CopyOneFile, FatalExitMidCopyLeavesNoTemporaries) {
  std::string lib = dir_.write("lib.a", ar_bytes({{"a.txt", "alpha\n"}, {"a.txt", "again\n"}}));
  std::string out = dir_ / "stOUT01";
  EXPECT_EXIT(
      {
        g_exit_at_chmod = true;
        copy_one_file(lib.c_str(), out.c_str(), -1, &status_, nullptr, nullptr, nullptr, nullptr);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir_entries(dir_.path()), std::vector<std::string>{"lib.a"});
}

struct flag_case {
  const char *label;
  uint32_t compression;
  int stt_common;
  uint32_t flags;
};

void PrintTo(const flag_case &c, std::ostream *os) { *os << c.label; }

class InputFileFlags : public testing::TestWithParam<flag_case> {};

TEST_P(InputFileFlags, Match) {
  EXPECT_EQ(copy_input_file_flags(GetParam().compression, GetParam().stt_common), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Options, InputFileFlags,
    testing::Values(flag_case{"none", 0, 0, 0}, flag_case{"compress_default", 0x1, 0, 0x24000},
                    flag_case{"zlib", 0x3, 0, 0x24000}, flag_case{"zlib_gnu", 0x5, 0, 0x4000},
                    flag_case{"zlib_gabi", 0x9, 0, 0x24000}, flag_case{"zstd", 0x11, 0, 0x424000},
                    flag_case{"decompress", 0x20, 0, 0x8000}, flag_case{"stt_common_yes", 0, 1, 0xc0000},
                    flag_case{"stt_common_no", 0, 2, 0x40000}, flag_case{"zstd_and_stt_common", 0x11, 1, 0x4e4000}),
    [](const testing::TestParamInfo<flag_case> &i) { return std::string(i.param.label); });

}  // namespace
