// Moving a finished temporary over its target. The bytes are copied into the
// existing target rather than renamed over it, so the target keeps its
// inode, owner, hard links and permission bits.
//
// Traps: the target is opened without truncation and checked to be the very
// file that was read (device and inode) before anything is written, so a
// file put in its place meanwhile is never clobbered; writes may be partial
// or interrupted. A disk that holds the temporary may still lack room for
// the copy when the new file is the larger one: before the first byte of
// the target changes, the space for its new bytes is reserved in it
// (fallocate with FALLOC_FL_KEEP_SIZE, which neither changes its size nor
// writes into it; posix_fallocate could fall back to writing), so a full
// disk fails the copy with the target as it was. The new bytes then go
// over the old ones at their own offsets and the target is cut to the new
// length at the end. Only the temporary's runs of data are reserved and
// copied: its holes (the zeros of --pad-to, gigabytes of them) become holes
// of the target, punched where the old file had bytes, instead of being
// written out in full. Where the file system cannot reserve, the target is
// truncated first, as it always was; one that reserves and can still fail
// a write (copy-on-write) is covered by keeping the temporary. From the
// first change of the target on, the temporary is the only complete result
// until the copy is over: an interrupt then would leave nothing whole, so
// SIGINT, SIGTERM and SIGHUP wait until the copy is done, and a copy that
// fails after that point keeps and names the temporary. At any other time
// those signals remove the tracked temporaries, from a handler that may use
// only async-signal-safe calls (no allocation, no stdio): the registry is a
// fixed array changed only with them blocked.
#include "tools/common/finish.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tools/common/sharix.h"
#include "vek/iocalls.h"

finish_seams finish_test_seams = {nullptr, -1, 0};

namespace {

constexpr int k_finish_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the interrupt signals for its lifetime (from hold() on), then
// restores the mask it found, so that one that came meanwhile takes effect.
struct finish_signal_hold {
  sigset_t saved;
  bool held = false;

  void hold() {
    if (held) return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : k_finish_signals) sigaddset(&set, sig);
    held = sigprocmask(SIG_BLOCK, &set, &saved) == 0;
  }
  void release() {
    if (held) sigprocmask(SIG_SETMASK, &saved, nullptr);
    held = false;
  }
  ~finish_signal_hold() { release(); }
};

// The tracked temporaries; a slot is empty when null. The strippers and
// archivers have at most an output file and one directory at a time.
constexpr int k_tracked_slots = 16;
const char *volatile g_tracked[k_tracked_slots];
bool g_handlers_installed;

// Removes what the directory DIR_FD holds, descending at most DEPTH levels
// (member files sit one directory below an archive copy's directory).
void finish_empty_directory(int dir_fd, int depth) {
  alignas(8) char buffer[2048];
  for (;;) {
    ssize_t n = getdents64(dir_fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      struct dirent64 entry_head;
      std::memcpy(&entry_head, buffer + at, offsetof(struct dirent64, d_name));
      const char *name = buffer + at + offsetof(struct dirent64, d_name);
      at += entry_head.d_reclen;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (unlinkat(dir_fd, name, 0) == 0 || errno != EISDIR || depth == 0) continue;
      int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      finish_empty_directory(sub, depth - 1);
      close(sub);
      unlinkat(dir_fd, name, AT_REMOVEDIR);
    }
  }
}

// Removes the file or directory PATH. Async-signal-safe.
void finish_remove_path(const char *path) {
  if (unlink(path) == 0 || errno != EISDIR) return;
  int dir_fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;
  finish_empty_directory(dir_fd, 3);
  close(dir_fd);
  rmdir(path);
}

void finish_on_signal(int sig) {
  int saved_errno = errno;
  for (const char *volatile &slot : g_tracked) {
    const char *path = slot;
    slot = nullptr;
    if (path) finish_remove_path(path);
  }
  // End by the signal itself, so that the parent sees why: it is blocked
  // while this handler runs and is delivered, with its default action, on
  // the return.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void finish_install_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = finish_on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : k_finish_signals) sigaddset(&action.sa_mask, sig);
  for (int sig : k_finish_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// How many of COUNT bytes a transfer into the target may move under the
// write limit of the test seams (all of them without one), WRITTEN bytes
// having gone in before; 0 with errno set once the limit is reached.
size_t finish_allowed(size_t count, uint64_t written) {
  long long limit = finish_test_seams.write_limit;
  if (limit < 0) return count;
  if (written >= (uint64_t)limit) {
    errno = finish_test_seams.write_error;
    return 0;
  }
  uint64_t left = (uint64_t)limit - written;
  return count < left ? count : (size_t)left;
}

// Writes all COUNT bytes at DATA to FD at offset AT, adding them to
// WRITTEN: false with errno set when a write fails (a write that makes no
// progress counts as failing with EIO).
bool finish_write_all(int fd, const char *data, size_t count, uint64_t at, uint64_t &written) {
  while (count > 0) {
    size_t allowed = finish_allowed(count, written);
    if (allowed == 0) return false;
    ssize_t n = vek_call_pwrite(fd, data, allowed, (off_t)at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    at += (uint64_t)n;
    count -= (size_t)n;
    written += (uint64_t)n;
  }
  return true;
}

// The pieces in which bytes go through this process.
constexpr size_t k_finish_piece = (size_t)1 << 20;

// A run of the temporary's bytes that holds data. What lies between two
// runs is a hole, which reads as zeros and takes no room on the disk.
struct finish_extent {
  uint64_t offset;
  uint64_t length;
};

// The next run of data of FD's first LENGTH bytes from *AT on, into
// *EXTENT; *AT moves past it. 1 when there is one, 0 when only a hole (or
// nothing) is left, -1 with errno set. A file system that cannot tell data
// from holes gives the rest as one run.
int finish_next_extent(int fd, uint64_t length, uint64_t *at, finish_extent *extent) {
  if (*at >= length) return 0;
  off_t data = lseek(fd, (off_t)*at, SEEK_DATA);
  if (data < 0 && errno == ENXIO) return 0;
  if (data < 0 && errno != EINVAL) return -1;
  off_t hole = data < 0 ? -1 : lseek(fd, data, SEEK_HOLE);
  if (data < 0 || hole < 0) {
    *extent = {*at, length - *at};
    *at = length;
    return 1;
  }
  if ((uint64_t)data >= length) return 0;
  uint64_t end = (uint64_t)hole < length ? (uint64_t)hole : length;
  *extent = {(uint64_t)data, end - (uint64_t)data};
  *at = end;
  return 1;
}

// Copies the run EXTENT of COPY_FD to the same place in TARGET_FD: in the
// kernel while it can (no pass through this process), then through a
// buffer, going on where the kernel stopped. Exactly the run's bytes are
// asked for: a transfer asked for after the last byte would start at the
// new end, which a file size limit of just that length refuses (EFBIG)
// before it finds nothing left to copy. A temporary that ends early fails
// the copy (EIO). Under a write limit of the test seams only the buffer is
// used; WRITTEN counts the bytes it moved. False with errno set.
bool finish_copy_extent(int copy_fd, int target_fd, finish_extent extent, uint64_t &written) {
  uint64_t done = 0;
  off_t from = (off_t)extent.offset, to = from;
  if (finish_test_seams.write_limit < 0 && !vek_copy_in_kernel(copy_fd, &from, target_fd, &to, extent.length, &done))
    return false;
  if (done == extent.length) return true;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[k_finish_piece]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  while (done < extent.length) {
    uint64_t left = extent.length - done;
    uint64_t at = extent.offset + done;
    ssize_t n = pread(copy_fd, buffer.get(), left < k_finish_piece ? (size_t)left : k_finish_piece, (off_t)at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (!finish_write_all(target_fd, buffer.get(), (size_t)n, at, written)) return false;
    done += (uint64_t)n;
  }
  return true;
}

// Makes the target's bytes from FROM up to TO read as zeros, where a hole
// of the temporary lies over what the old file held: the range is punched
// out of the file, or, where the file system cannot punch, written over
// with zeros. Bytes past the old file's end are zeros already.
bool finish_clear(int target_fd, uint64_t from, uint64_t to, uint64_t old_size, uint64_t &written) {
  if (to > old_size) to = old_size;
  if (from >= to) return true;
  for (;;) {
    if (vek_call_fallocate(target_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)from, (off_t)(to - from)) == 0)
      return true;
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != ENOSYS) return false;
    break;
  }
  size_t piece = to - from < k_finish_piece ? (size_t)(to - from) : k_finish_piece;
  std::unique_ptr<char[]> zeros(new (std::nothrow) char[piece]());
  if (!zeros) {
    errno = ENOMEM;
    return false;
  }
  for (uint64_t at = from; at < to; at += piece) {
    size_t n = to - at < piece ? (size_t)(to - at) : piece;
    if (!finish_write_all(target_fd, zeros.get(), n, at, written)) return false;
  }
  return true;
}

// Copies the LENGTH bytes of COPY_FD over the OLD_SIZE bytes of TARGET_FD
// and cuts the target to LENGTH. Only the temporary's runs of data are
// copied: its holes (a padded output's zeros) stay holes in the target
// rather than being read and written out in full. False with errno set.
bool finish_copy_all(int copy_fd, int target_fd, uint64_t length, uint64_t old_size) {
  uint64_t at = 0, end = 0, written = 0;
  finish_extent extent;
  int found;
  while ((found = finish_next_extent(copy_fd, length, &at, &extent)) > 0) {
    if (!finish_clear(target_fd, end, extent.offset, old_size, written) ||
        !finish_copy_extent(copy_fd, target_fd, extent, written))
      return false;
    end = extent.offset + extent.length;
  }
  if (found < 0) return false;
  // What follows the last run goes, the old file's tail with it, and comes
  // back as a hole up to the new length.
  if (end < old_size && vek_call_ftruncate(target_fd, (off_t)end) != 0) return false;
  return vek_call_ftruncate(target_fd, (off_t)length) == 0;
}

// Makes sure the space for the bytes from OFFSET to OFFSET + LENGTH is
// there in the target FD without changing its size or a byte of it: 1 when
// it is, 0 when the file system cannot reserve space (the copy goes on
// without), -1 with errno set when the space is not to be had.
int finish_reserve(int fd, off_t offset, off_t length) {
  if (length == 0) return 1;
  for (;;) {
    int r = finish_test_seams.reserve ? finish_test_seams.reserve(fd, offset, length)
                                      : vek_call_fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
    if (r == 0) return 1;
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS) return 0;
    return -1;
  }
}

// Reserves the room of every run of data of COPY_FD's first LENGTH bytes
// in TARGET_FD; holes need none. As finish_reserve.
int finish_reserve_extents(int copy_fd, int target_fd, uint64_t length) {
  uint64_t at = 0;
  finish_extent extent;
  int found;
  while ((found = finish_next_extent(copy_fd, length, &at, &extent)) > 0) {
    int reserved = finish_reserve(target_fd, (off_t)extent.offset, (off_t)extent.length);
    if (reserved <= 0) return reserved;
  }
  return found < 0 ? -1 : 1;
}

// Closes both descriptors and returns RESULT with ERROR_NUMBER in errno.
int finish_fail(int copy_fd, int target_fd, int error_number, int result = -1) {
  if (target_fd >= 0) close(target_fd);
  close(copy_fd);
  errno = error_number;
  return result;
}

// copy_bytes_into_file, holding the interrupt signals in HOLD from the
// first change of the target on; the caller releases them.
int finish_copy_into(int copy_fd, const char *target_name, const struct stat *input_status,
                     finish_signal_hold &hold) {
  if (copy_fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (lseek(copy_fd, 0, SEEK_SET) != 0) return finish_fail(copy_fd, -1, errno);
  struct stat copy_status;
  if (fstat(copy_fd, &copy_status) != 0) return finish_fail(copy_fd, -1, errno);

  // No O_TRUNC and no O_CREAT: the target must exist, and nothing of it is
  // touched until it is known to be the input.
  int target_fd = open(target_name, O_WRONLY | O_CLOEXEC);
  if (target_fd < 0) return finish_fail(copy_fd, -1, errno);
  struct stat target_status;
  if (fstat(target_fd, &target_status) != 0) return finish_fail(copy_fd, target_fd, errno);
  if (input_status &&
      (target_status.st_dev != input_status->st_dev || target_status.st_ino != input_status->st_ino))
    return finish_fail(copy_fd, target_fd, 0, COPY_TARGET_REPLACED);
  uint64_t length = (uint64_t)copy_status.st_size;
  uint64_t old_size = S_ISREG(target_status.st_mode) ? (uint64_t)target_status.st_size : 0;
  int reserved = finish_reserve_extents(copy_fd, target_fd, length);
  if (reserved < 0) return finish_fail(copy_fd, target_fd, errno);
  hold.hold();
  if (!reserved) {
    if (vek_call_ftruncate(target_fd, 0) != 0) return finish_fail(copy_fd, target_fd, errno);
    old_size = 0;
  }

  if (!finish_copy_all(copy_fd, target_fd, length, old_size))
    return finish_fail(copy_fd, target_fd, errno, COPY_TARGET_DAMAGED);
  // The write may have stripped set-id bits; put the input's bits back. A
  // refusal (not the owner) leaves the bits the file already has.
  if (input_status) (void)fchmod(target_fd, input_status->st_mode & 07777);
  // Some file systems report a failed write only at close; from here on
  // any failure leaves the temporary as the one whole copy.
  int copy_closed = vek_call_close(copy_fd);
  int copy_errno = errno;
  if (vek_call_close(target_fd) != 0) return COPY_TARGET_DAMAGED;
  if (copy_closed != 0) {
    errno = copy_errno;
    return COPY_TARGET_DAMAGED;
  }
  return 0;
}

}  // namespace

// The slots are changed without holding the signals: a slot is one store,
// seen whole by the handler, and the handler never returns to the code it
// interrupted (it ends the program by the signal), so no change is seen half
// made. Holding them took two system calls for each tracked file, which an
// archiver extracting many members pays for every member.
bool finish_track_temporary(const char *path) {
  if (!g_handlers_installed) {
    finish_signal_hold hold;
    hold.hold();
    finish_install_handlers();
    g_handlers_installed = true;
  }
  // The path's text is in place before the handler can see it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (const char *volatile &slot : g_tracked) {
    if (!slot) {
      slot = path;
      return true;
    }
  }
  return false;
}

void finish_untrack_temporary(const char *path) {
  for (const char *volatile &slot : g_tracked) {
    if (slot == path) {
      slot = nullptr;
      return;
    }
  }
}

void finish_untrack_named(const char *path) {
  for (const char *volatile &slot : g_tracked) {
    const char *tracked = slot;
    if (tracked && std::strcmp(tracked, path) == 0) slot = nullptr;
  }
}

int copy_bytes_into_file(int copy_fd, const char *target_name, const struct stat *input_status) {
  finish_signal_hold hold;
  return finish_copy_into(copy_fd, target_name, input_status, hold);
}

void restore_file_times(const char *file_name, const struct stat *input_status) {
  struct timespec times[2] = {input_status->st_atim, input_status->st_mtim};
  if (utimensat(AT_FDCWD, file_name, times, 0) != 0)
    tool_warning("%s: cannot set time: %s", file_name, std::strerror(errno));
}

int commit_output_file(const char *temp_name, const char *target_name, int copy_fd, const struct stat *input_status,
                       bool preserve_dates) {
  if (temp_name == target_name) {
    if (preserve_dates && input_status) restore_file_times(target_name, input_status);
    return 0;
  }
  finish_signal_hold hold;
  int result = finish_copy_into(copy_fd, target_name, input_status, hold);
  if (result != 0) {
    const char *reason =
        result == COPY_TARGET_REPLACED ? "the file was replaced during the copy" : std::strerror(errno);
    tool_warning("unable to copy file '%s'; reason: %s", target_name, reason);
  }
  // The temporary is settled while the signals are still held: a held
  // interrupt taking effect afterwards must neither find it tracked when it
  // is kept nor leave it behind when it is not.
  if (result == COPY_TARGET_DAMAGED)
    tool_warning("output kept in '%s'", temp_name);
  else
    unlink(temp_name);
  finish_untrack_temporary(temp_name);
  // A target the run created, tracked until it holds the output, holds it
  // now: a held interrupt must not remove it.
  if (result == 0) finish_untrack_named(target_name);
  // Another file that took the target's name is not ours to touch.
  if (preserve_dates && input_status && result != COPY_TARGET_REPLACED) restore_file_times(target_name, input_status);
  hold.release();
  return result;
}
