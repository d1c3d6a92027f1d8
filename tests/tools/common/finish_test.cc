// Finishing an output: the temporary's bytes copied into the target, which
// keeps its inode, links and mode; a target replaced meanwhile is refused; a
// copy that fails before the target is touched removes the temporary, one
// that fails after keeps and names it; interrupts wait for the copy to end
// and otherwise remove the tracked temporaries.
#include "tools/common/finish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/scratch.h"
#include "tools/common/exitfn.h"
#include "tools/common/sharix.h"
#include "util/basic.h"

extern char **environ;

namespace {

using vek_test::read_file;
using vek_test::scratch_dir;

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// SIZE bytes of the alphabet over and over.
std::string patterned_bytes(size_t size) {
  std::string data(size, 'x');
  for (size_t i = 0; i < size; ++i) data[i] = (char)('a' + i % 26);
  return data;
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

TEST(CommitOutputFile, ReplacedTargetIsLeftAloneAndTemporaryRemoved) {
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
            "strip: unable to copy file '" + f.target + "'; reason: the file was replaced during the copy\n");
  // Not ours: neither its bytes nor its dates change.
  EXPECT_EQ(read_file(f.target), "someone else's file");
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_FALSE(vek_test::path_exists(f.temp));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the copy descriptor was closed
}

// Ways the copy fails before the target is touched. As root a missing write
// permission binds nothing, but a running program ("Text file busy") and an
// immutable file refuse every writer.
enum class untouched_kind { running_program, immutable, no_descriptor };

struct untouched_case {
  const char *name;
  untouched_kind kind;
  const char *reason;
};

void PrintTo(const untouched_case &c, std::ostream *os) { *os << c.name; }

class CommitUntouchedTarget : public testing::TestWithParam<untouched_case> {};

// The target is still whole: the temporary goes, and -p still gives the
// target the input's dates.
TEST_P(CommitUntouchedTarget, RemovesTemporaryAndRestoresDates) {
  const untouched_case &c = GetParam();
  std::string old_bytes = c.kind == untouched_kind::running_program ? read_file("/bin/sleep") : "old input";
  ASSERT_FALSE(old_bytes.empty());
  finish_files f(old_bytes, "stripped", 0755);
  pid_t child = -1;
  if (c.kind == untouched_kind::running_program) {
    char *argv[] = {const_cast<char *>("a.o"), const_cast<char *>("60"), nullptr};
    // posix_spawn returns once the program runs, and a running program's
    // file refuses writers from then on.
    ASSERT_EQ(posix_spawn(&child, f.target.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  if (c.kind == untouched_kind::immutable && !vek_test::set_immutable(f.target, true))
    GTEST_SKIP() << "this file system has no immutable files";
  struct stat input = f.input;
  input.st_atim = {1300000000, 0};
  input.st_mtim = {1300000001, 0};
  int fd = c.kind == untouched_kind::no_descriptor ? -1 : f.give_fd();

  testing::internal::CaptureStderr();
  int result = commit_output_file(f.temp.c_str(), f.target.c_str(), fd, &input, true);
  std::string err = testing::internal::GetCapturedStderr();
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::string want = "strip: unable to copy file '" + f.target + "'; reason: " + c.reason + "\n";
  // Not even the dates of an immutable file can change.
  if (c.kind == untouched_kind::immutable) want += "strip: " + f.target + ": cannot set time: Operation not permitted\n";
  EXPECT_EQ(err, want);
  EXPECT_NE(result, 0);
  if (c.kind == untouched_kind::immutable) vek_test::set_immutable(f.target, false);
  EXPECT_EQ(read_file(f.target), old_bytes);
  EXPECT_FALSE(vek_test::path_exists(f.temp));
  if (c.kind != untouched_kind::immutable) EXPECT_EQ(stat_of(f.target).st_mtim.tv_sec, 1300000001);
}

const untouched_case k_untouched_cases[] = {
    {"RunningProgram", untouched_kind::running_program, "Text file busy"},
    {"Immutable", untouched_kind::immutable, "Operation not permitted"},
    {"NoDescriptor", untouched_kind::no_descriptor, "Bad file descriptor"},
};

INSTANTIATE_TEST_SUITE_P(Failures, CommitUntouchedTarget, testing::ValuesIn(k_untouched_cases),
                         [](const testing::TestParamInfo<untouched_case> &i) { return std::string(i.param.name); });

// The file size limit cuts the copy short: the target is partly written,
// so the temporary, which holds the whole result, stays and is named.
TEST(CommitOutputFile, WriteFailureKeepsAndNamesTemporary) {
  vek_test::expect_in_child([]() -> std::string {
    std::string data = patterned_bytes(20000);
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

// Has the kernel send SIG to this process when a file in DIR is next
// modified (directory notification, fcntl F_NOTIFY): a signal at an exact
// point of the copy, the truncation of the target. The descriptor stays
// open, since closing it ends the notification. False when the kernel lacks
// it.
bool signal_on_next_change(const std::string &dir, int sig) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fcntl(fd, F_SETSIG, sig) == 0 && fcntl(fd, F_NOTIFY, DN_MODIFY) == 0) return true;
  close(fd);
  return false;
}

bool directory_notification_works() {
  scratch_dir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && fcntl(fd, F_NOTIFY, DN_MODIFY) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// A SIGTERM that comes when the target has just been truncated waits until
// the copy is whole, then ends the program and leaves no temporary.
TEST(CommitOutputFile, InterruptDuringTheCopyWaitsForItsEnd) {
  if (!directory_notification_works()) GTEST_SKIP() << "no directory notification";
  std::string data = patterned_bytes(300000);
  finish_files f("old input", data);
  EXPECT_EXIT(
      {
        finish_track_temporary(f.temp.c_str());
        if (!signal_on_next_change(f.dir.path(), SIGTERM)) std::exit(2);
        commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
        std::exit(3);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(read_file(f.target), data);
  EXPECT_FALSE(vek_test::path_exists(f.temp));
}

// The same interrupt during a copy that then fails: the temporary, the only
// complete result, survives the signal that ends the program.
TEST(CommitOutputFile, InterruptDuringAFailingCopyKeepsTheTemporary) {
  if (!directory_notification_works()) GTEST_SKIP() << "no directory notification";
  std::string data = patterned_bytes(20000);
  finish_files f("old input", data);
  auto child = [&f] {
    finish_track_temporary(f.temp.c_str());
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
    if (!signal_on_next_change(f.dir.path(), SIGTERM)) std::exit(2);
    commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
    std::exit(3);
  };
  EXPECT_EXIT(child(), testing::KilledBySignal(SIGTERM), "reason: File too large\nstrip: output kept in ");
  EXPECT_EQ(read_file(f.temp), data);
}

TEST(FinishTrackTemporary, InterruptRemovesTrackedFilesAndDirectories) {
  tool_set_program_name("strip");
  scratch_dir dir;
  std::string file = dir.write("st0001", "partial output");
  // An archive copy's directory: member files, and a directory of its own
  // for a repeated member name.
  std::string members = dir.mkdir("st0002");
  dir.write("st0002/a.o", "member");
  dir.mkdir("st0002/st0003");
  dir.write("st0002/st0003/a.o", "member again");
  std::string untracked = dir.write("st0004", "kept result");
  EXPECT_EXIT(
      {
        finish_track_temporary(file.c_str());
        finish_track_temporary(members.c_str());
        finish_track_temporary(untracked.c_str());
        finish_untrack_temporary(untracked.c_str());
        raise(SIGINT);
        std::exit(3);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_FALSE(vek_test::path_exists(file));
  EXPECT_FALSE(vek_test::path_exists(members));
  EXPECT_EQ(read_file(untracked), "kept result");
}

// A program started with SIGHUP ignored (under nohup) keeps ignoring it.
TEST(FinishTrackTemporary, SignalIgnoredAtStartStaysIgnored) {
  scratch_dir dir;
  std::string file = dir.write("st0001", "output");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        finish_track_temporary(file.c_str());
        raise(SIGHUP);
        std::exit(vek_test::path_exists(file) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CommitOutputFile, ReadOnlyTargetFails) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  finish_files f("old", "new", 0444);
  testing::internal::CaptureStderr();
  EXPECT_NE(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strip: unable to copy file '" + f.target + "'; reason: Permission denied\n");
  EXPECT_EQ(read_file(f.target), "old");
  EXPECT_FALSE(vek_test::path_exists(f.temp));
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
