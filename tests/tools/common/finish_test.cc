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

#include <cerrno>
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

// In a child of a death test: a file size limit of LIMIT bytes, past which
// a write fails (EFBIG) rather than ending the process, then the commit of
// F, its messages in *ERR. Standard error is the death test's: the
// messages go through a file.
int commit_under_size_limit(finish_files &f, rlim_t limit, std::string *err) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) {
    *err = "setrlimit failed";
    return -100;
  }
  std::string messages = f.dir / "messages";
  int saved = dup(2);
  int sink = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(sink, 2);
  close(sink);
  int r = commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
  dup2(saved, 2);
  close(saved);
  *err = read_file(messages);
  unlink(messages.c_str());
  return r;
}

// The file size limit cuts the copy short: the target is partly written,
// so the temporary, which holds the whole result, stays and is named.
TEST(CommitOutputFile, WriteFailureKeepsAndNamesTemporary) {
  vek_test::expect_in_child([]() -> std::string {
    std::string data = patterned_bytes(20000);
    finish_files f("old input", data);
    std::string err;
    int r = commit_under_size_limit(f, 4096, &err);
    if (r == 0) return "the copy did not fail";
    std::string want = "strip: unable to copy file '" + f.target + "'; reason: File too large\nstrip: output kept in '" +
                       f.temp + "'\n";
    if (err != want) return "messages: " + err;
    if (read_file(f.temp) != data) return "the temporary does not hold the result";
    return "";
  });
}

// A new length just at the file size limit is no failure: the copy asks
// for exactly the temporary's bytes, never for more at the limit itself,
// and the target ends up as the new output, whatever its old length.
struct size_limit_case {
  const char *name;
  size_t old_size;
};

void PrintTo(const size_limit_case &c, std::ostream *os) { *os << c.name; }

class CommitAtTheSizeLimit : public testing::TestWithParam<size_limit_case> {};

TEST_P(CommitAtTheSizeLimit, CopiesTheWholeOutputAndCutsTheTarget) {
  size_t old_size = GetParam().old_size;
  vek_test::expect_in_child([old_size]() -> std::string {
    constexpr size_t new_size = 20480;
    std::string data = patterned_bytes(new_size);
    finish_files f(std::string(old_size, 'o'), data);
    std::string err;
    int r = commit_under_size_limit(f, new_size, &err);
    if (r != 0 || !err.empty()) return "result " + std::to_string(r) + ", messages: " + err;
    if (read_file(f.target) != data) return "the target is not the new output";
    if (vek_test::path_exists(f.temp)) return "the temporary is left";
    return "";
  });
}

const size_limit_case k_size_limit_cases[] = {
    {"OldFileLonger", 30000},
    {"OldFileAsLong", 20480},
    {"OldFileShorter", 3000},
};

INSTANTIATE_TEST_SUITE_P(Limits, CommitAtTheSizeLimit, testing::ValuesIn(k_size_limit_cases),
                         [](const testing::TestParamInfo<size_limit_case> &i) { return std::string(i.param.name); });

// A disk without room for the copy, made by the finishing step's test
// seams: the reservation of the new length is refused, the file system
// cannot reserve at all, or it reserves and a write fails all the same (as
// on a copy-on-write file system).
enum class full_disk_kind { reservation_refused, reservation_unsupported, write_fails };

struct full_disk_case {
  const char *name;
  full_disk_kind kind;
  int result;       // of commit_output_file
  bool target_new;  // the target holds the new bytes (else the old ones, or damaged ones)
  bool temp_kept;   // the temporary is kept and named
};

void PrintTo(const full_disk_case &c, std::ostream *os) { *os << c.name; }

off_t g_reserved_length = -1;

int refuse_reservation(int, off_t offset, off_t length) {
  g_reserved_length = offset + length;
  errno = ENOSPC;
  return -1;
}

int cannot_reserve(int, off_t offset, off_t length) {
  g_reserved_length = offset + length;
  errno = EOPNOTSUPP;
  return -1;
}

int reserve_for_real(int fd, off_t offset, off_t length) {
  g_reserved_length = offset + length;
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

// The seams set for one test, put back when it ends.
struct seams_in_force {
  explicit seams_in_force(const finish_seams &seams) { finish_test_seams = seams; }
  ~seams_in_force() { finish_test_seams = {nullptr, -1, 0}; }
};

class CommitOnAFullDisk : public testing::TestWithParam<full_disk_case> {};

// The new file is larger than the old: the copy needs room the disk may not
// have. A refused reservation leaves the target exactly as it was (bytes,
// length, dates) and removes the temporary; a write that fails after the
// target was changed keeps the temporary.
TEST_P(CommitOnAFullDisk, LeavesTheTargetWholeOrKeepsTheTemporary) {
  const full_disk_case &c = GetParam();
  std::string old_bytes = patterned_bytes(3000);
  std::string new_bytes = std::string(9000, 'n');
  finish_files f(old_bytes, new_bytes);
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.target.c_str(), old_times, 0), 0);
  finish_seams seams = {reserve_for_real, -1, 0};
  if (c.kind == full_disk_kind::reservation_refused) seams.reserve = refuse_reservation;
  if (c.kind == full_disk_kind::reservation_unsupported) seams.reserve = cannot_reserve;
  if (c.kind == full_disk_kind::write_fails) seams = {reserve_for_real, 5000, ENOSPC};
  seams_in_force in_force(seams);
  g_reserved_length = -1;

  testing::internal::CaptureStderr();
  int result = commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(g_reserved_length, (off_t)new_bytes.size());
  std::string want;
  if (c.result != 0) want = "strip: unable to copy file '" + f.target + "'; reason: No space left on device\n";
  if (c.temp_kept) want += "strip: output kept in '" + f.temp + "'\n";
  EXPECT_EQ(err, want);
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_ino, f.input.st_ino);
  if (c.target_new) {
    EXPECT_EQ(read_file(f.target), new_bytes);
  } else if (!c.temp_kept) {
    EXPECT_EQ(read_file(f.target), old_bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  } else {
    // Written from the start over the old bytes, and not cut short.
    EXPECT_EQ(read_file(f.target), new_bytes.substr(0, 5000));
  }
  if (c.temp_kept)
    EXPECT_EQ(read_file(f.temp), new_bytes);
  else
    EXPECT_FALSE(vek_test::path_exists(f.temp));
}

const full_disk_case k_full_disk_cases[] = {
    {"ReservationRefused", full_disk_kind::reservation_refused, -1, false, false},
    {"ReservationUnsupported", full_disk_kind::reservation_unsupported, 0, true, false},
    {"WriteFailsAfterReserving", full_disk_kind::write_fails, COPY_TARGET_DAMAGED, false, true},
};

INSTANTIATE_TEST_SUITE_P(Failures, CommitOnAFullDisk, testing::ValuesIn(k_full_disk_cases),
                         [](const testing::TestParamInfo<full_disk_case> &i) { return std::string(i.param.name); });

// The old file is the longer one: the new bytes go over it from the start,
// after the reservation of their length, and it is cut to that length.
TEST(CommitOutputFile, NewBytesGoOverTheOldOnesAndTheTargetIsCut) {
  std::string old_bytes = patterned_bytes(7000);
  finish_files f(old_bytes, std::string(4000, 'n'));
  seams_in_force in_force({reserve_for_real, -1, 0});
  g_reserved_length = -1;
  EXPECT_EQ(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(g_reserved_length, 4000);
  EXPECT_EQ(read_file(f.target), std::string(4000, 'n'));
}

// The temporary of a padded output is mostly hole: a run of data, a hole,
// another run, and a hole up to its end. The copy moves the runs only and
// leaves holes in the target, also where the old, longer file had bytes,
// which read as zeros afterwards; the target takes no more room than the
// data. Only the runs are reserved.
TEST(CommitOutputFile, HolesOfTheTemporaryStayHoles) {
  constexpr off_t run = 4096, second_run_at = 8 << 20, length = 16 << 20;
  finish_files f(patterned_bytes(12 << 20), "");
  int temp_fd = open(f.temp.c_str(), O_WRONLY);
  ASSERT_GE(temp_fd, 0);
  std::string head = patterned_bytes(run), tail(run, 't');
  ASSERT_EQ(pwrite(temp_fd, head.data(), run, 0), run);
  ASSERT_EQ(pwrite(temp_fd, tail.data(), run, second_run_at), run);
  ASSERT_EQ(ftruncate(temp_fd, length), 0);
  close(temp_fd);
  if (stat_of(f.temp).st_blocks * 512 >= length) GTEST_SKIP() << "this file system keeps no holes";
  seams_in_force in_force({reserve_for_real, -1, 0});
  g_reserved_length = -1;

  EXPECT_EQ(commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false), 0);
  EXPECT_EQ(g_reserved_length, second_run_at + run);
  std::string want((size_t)length, '\0');
  want.replace(0, run, head);
  want.replace(second_run_at, run, tail);
  EXPECT_TRUE(read_file(f.target) == want) << "the target is not the temporary's bytes";
  struct stat after = stat_of(f.target);
  EXPECT_EQ(after.st_ino, f.input.st_ino);
  EXPECT_LT(after.st_blocks * 512, 1 << 20);
}

int interrupt_at_reservation(int, off_t, off_t) {
  raise(SIGTERM);
  errno = ENOSPC;
  return -1;
}

// Until the first write into the target the interrupts are not held: one
// that comes while the space is being reserved removes the temporary at
// once and leaves the target alone.
TEST(CommitOutputFile, InterruptAtTheReservationRemovesTheTemporary) {
  finish_files f("old input", patterned_bytes(20000));
  const finish_seams seams = {interrupt_at_reservation, -1, 0};
  EXPECT_EXIT(
      {
        finish_track_temporary(f.temp.c_str());
        finish_test_seams = seams;
        commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
        std::exit(3);
      },
      testing::KilledBySignal(SIGTERM), "^$");
  EXPECT_EQ(read_file(f.target), "old input");
  EXPECT_FALSE(vek_test::path_exists(f.temp));
}

// Has the kernel send SIG to this process when a file in DIR is next
// modified (directory notification, fcntl F_NOTIFY): a signal at an exact
// point of the copy. The descriptor stays open, since closing it ends the
// notification. False when the kernel lacks it.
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

// The folder whose next change sends SIGTERM once the reservation is made
// (which counts as a change itself): the signal comes at the first write
// into the target.
std::string g_notify_dir;

int reserve_then_signal_at_first_write(int fd, off_t offset, off_t length) {
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) != 0) return -1;
  if (!signal_on_next_change(g_notify_dir, SIGTERM)) std::exit(2);
  return 0;
}

// A SIGTERM that comes at the first write into the target waits until the
// copy is whole, then ends the program and leaves no temporary.
TEST(CommitOutputFile, InterruptDuringTheCopyWaitsForItsEnd) {
  if (!directory_notification_works()) GTEST_SKIP() << "no directory notification";
  std::string data = patterned_bytes(300000);
  finish_files f("old input", data);
  g_notify_dir = f.dir.path();
  const finish_seams seams = {reserve_then_signal_at_first_write, -1, 0};
  EXPECT_EXIT(
      {
        finish_track_temporary(f.temp.c_str());
        finish_test_seams = seams;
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
  g_notify_dir = f.dir.path();
  auto child = [&f] {
    finish_track_temporary(f.temp.c_str());
    finish_test_seams = {reserve_then_signal_at_first_write, -1, 0};
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
    commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
    std::exit(3);
  };
  EXPECT_EXIT(child(), testing::KilledBySignal(SIGTERM), "reason: File too large\nstrip: output kept in ");
  EXPECT_EQ(read_file(f.temp), data);
}

// Where the file system cannot reserve, the target is truncated first, as
// before; an interrupt at the truncation waits for the copy too.
TEST(CommitOutputFile, InterruptAtTheTruncationWaitsWithoutAReservation) {
  if (!directory_notification_works()) GTEST_SKIP() << "no directory notification";
  std::string data = patterned_bytes(300000);
  finish_files f("old input", data);
  const finish_seams seams = {cannot_reserve, -1, 0};
  EXPECT_EXIT(
      {
        finish_track_temporary(f.temp.c_str());
        finish_test_seams = seams;
        if (!signal_on_next_change(f.dir.path(), SIGTERM)) std::exit(2);
        commit_output_file(f.temp.c_str(), f.target.c_str(), f.give_fd(), &f.input, false);
        std::exit(3);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(read_file(f.target), data);
  EXPECT_FALSE(vek_test::path_exists(f.temp));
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
