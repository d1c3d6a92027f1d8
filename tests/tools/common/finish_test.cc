// Finishing an output: the temporary's bytes copied into the target, which
// keeps its inode, links and mode; a target replaced meanwhile is refused; a
// failed copy keeps and names the temporary.
#include "tools/common/finish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/scratch.h"
#include "tools/common/exitfn.h"
#include "tools/common/sharix.h"
#include "util/basic.h"

namespace {

using vek_test::read_file;
using vek_test::scratch_dir;

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// A target "a.o" with OLD bytes and a temporary "stXXXXXX" with NEW bytes
// beside it, the temporary open for reading.
struct finish_files {
  scratch_dir dir;
  std::string target;
  std::string temp;
  int copy_fd = -1;
  struct stat input {};

  finish_files(const std::string &old_bytes, const std::string &new_bytes, mode_t mode = 0644) {
    tool_set_program_name("strip");
    target = dir.write("a.o", old_bytes);
    chmod(target.c_str(), mode);
    input = stat_of(target);
    temp = dir.write("st0001", new_bytes);
    copy_fd = open(temp.c_str(), O_RDONLY);
  }
  ~finish_files() {
    if (copy_fd >= 0) close(copy_fd);
  }
  // The descriptor handed over; the callee closes it.
  int give_fd() {
    int fd = copy_fd;
    copy_fd = -1;
    return fd;
  }
};

TEST(CommitOutputFile, CopiesIntoTargetKeepingInodeModeAndLinks) {
  finish_files f("old contents of the input", "stripped", 0751);
  std::string link = f.dir / "b.o";
  ASSERT_EQ(::link(f.target.c_str(), link.c_str()), 0);
  f.input = stat_of(f.target);
  testing::internal::CaptureStderr();
  EXPECT_EQ(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_ino, f.input.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(read_file(f.target), "stripped");
  EXPECT_EQ(read_file(link), "stripped");
  EXPECT_FALSE(vek_test::path_exists(f.temp));
}

// A symbolic link naming the input is the input.
TEST(CommitOutputFile, SymlinkToTheInputPasses) {
  finish_files f("old", "new bytes");
  std::string link = f.dir.symlink(f.target, "l.o");
  EXPECT_EQ(commit_output_file(f.temp.c_str(), link.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(read_file(f.target), "new bytes");
}

TEST(CommitOutputFile, ReplacedTargetIsLeftAloneAndTemporaryKept) {
  finish_files f("old", "stripped");
  // Another file takes the target's name after the input was read.
  std::string other = f.dir.write("other", "someone else's file");
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), old_times, 0), 0);
  ASSERT_EQ(rename(other.c_str(), f.target.c_str()), 0);
  struct stat before = stat_of(f.target);

  int fd = f.give_fd();
  testing::internal::CaptureStderr();
  EXPECT_NE(commit_output_file(f.temp.c_str(), f.target.c_str(), fd, &f.input, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strip: unable to copy file '" + f.target + "'; reason: the file was replaced during the copy\n" +
                "strip: output kept in '" + f.temp + "'\n");
  EXPECT_EQ(read_file(f.target), "someone else's file");
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(read_file(f.temp), "stripped");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the copy descriptor was closed
}

// The file size limit cuts the copy short: the target is partly written,
// so the temporary, which holds the whole result, stays and is named.
TEST(CommitOutputFile, WriteFailureKeepsAndNamesTemporary) {
  vek_test::expect_in_child([]() -> std::string {
    std::string data(20000, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)('a' + i % 26);
    finish_files f("old input", data);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    // The death test holds standard error: the messages go to a file.
    std::string messages = f.dir / "messages";
    int saved = dup(2);
    int sink = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(sink, 2);
    close(sink);
    int r = commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
    dup2(saved, 2);
    close(saved);
    std::string err = read_file(messages);
    if (r == 0) return "the copy did not fail";
    std::string want = "strip: unable to copy file '" + f.target + "'; reason: File too large\nstrip: output kept in '" +
                       f.temp + "'\n";
    if (err != want) return "messages: " + err;
    if (read_file(f.temp) != data) return "the temporary does not hold the result";
    return "";
  });
}

TEST(CommitOutputFile, NoDescriptorFailsAndKeepsTemporary) {
  finish_files f("old", "new");
  testing::internal::CaptureStderr();
  EXPECT_NE(commit_output_file(f.temp.c_str(), f.target.c_str(), -1, &f.input, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "strip: unable to copy file '" + f.target +
                                                        "'; reason: Bad file descriptor\nstrip: output kept in '" +
                                                        f.temp + "'\n");
  EXPECT_EQ(read_file(f.target), "old");
  EXPECT_TRUE(vek_test::path_exists(f.temp));
}

TEST(CommitOutputFile, ReadOnlyTargetFails) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  finish_files f("old", "new", 0444);
  testing::internal::CaptureStderr();
  EXPECT_NE(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "strip: unable to copy file '" + f.target +
                                                        "'; reason: Permission denied\nstrip: output kept in '" +
                                                        f.temp + "'\n");
  EXPECT_EQ(read_file(f.target), "old");
}

TEST(CommitOutputFile, PreserveDatesSetsTheInputTimes) {
  finish_files f("old", "new and longer");
  struct timespec times[2] = {{1111111111, 123456789}, {1222222222, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.target.c_str(), times, 0), 0);
  f.input = stat_of(f.target);
  EXPECT_EQ(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, true), 0);
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_atim.tv_sec, 1111111111);
  EXPECT_EQ(after.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(after.st_mtim.tv_sec, 1222222222);
  EXPECT_EQ(after.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(read_file(f.target), "new and longer");
}

// The same name object for both: the target was written directly, so only
// the dates are applied.
TEST(CommitOutputFile, SameNameOnlyAppliesDates) {
  finish_files f("written directly", "unused");
  struct stat input = f.input;
  input.st_mtim = {1300000000, 0};
  input.st_atim = {1300000000, 0};
  const char *name = f.target.c_str();
  EXPECT_EQ(commit_output_file(name, name, -1, &input, true), 0);
  EXPECT_EQ(read_file(f.target), "written directly");
  EXPECT_EQ(stat_of(f.target).st_mtim.tv_sec, 1300000000);
  EXPECT_TRUE(vek_test::path_exists(f.temp));
}

TEST(RestoreFileTimes, MissingFileWarns) {
  tool_set_program_name("strip");
  struct stat st {};
  testing::internal::CaptureStderr();
  restore_file_times("/nonexistent/x.o", &st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strip: /nonexistent/x.o: cannot set time: No such file or directory\n");
}

// A clean-up that itself ends the process does not run again; the older
// functions still run once and the last status stands.
TEST(ExitFunctions, CleanupThatExitsLetsTheRestRun) {
  EXPECT_EXIT(
      {
        register_exit_function([] { std::fputs("older ", stderr); });
        register_exit_function([] {
          std::fputs("failing ", stderr);
          util_exit(5);
        });
        util_exit(0);
      },
      testing::ExitedWithCode(5), "^failing older $");
}

}  // namespace
