// Moving a finished temporary over its target. The bytes are copied into the
// existing target rather than renamed over it, so the target keeps its
// inode, owner, hard links and permission bits.
//
// Traps: the target is opened without truncation and checked to be the very
// file that was read (device and inode) before anything is written, so a
// file put in its place meanwhile is never clobbered; writes may be partial
// or interrupted; and when the copy fails the temporary is the only complete
// result left, so it is kept and named instead of removed.
#include "tools/common/finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "tools/common/sharix.h"

namespace {

// Writes all COUNT bytes at DATA to FD: false with errno set when a write
// fails (a write that makes no progress counts as failing with EIO).
bool finish_write_all(int fd, const char *data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    count -= (size_t)n;
  }
  return true;
}

// Whether a copy_file_range failure means only that the kernel cannot copy
// between these two files (another file system, a device, an old kernel),
// so that reading and writing can do it instead.
bool finish_range_unsupported(int error_number) {
  return error_number == EXDEV || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == EINVAL || error_number == ENOTSUP;
}

// Copies what is left of COPY_FD, from its offset on, to TARGET_FD at its
// offset: in the kernel while it can (no pass through this process), then
// through a buffer. Both offsets advance with every transfer, so the
// buffered copy goes on where the kernel's stopped. False with errno set.
bool finish_copy_all(int copy_fd, int target_fd) {
  for (;;) {
    ssize_t n = copy_file_range(copy_fd, nullptr, target_fd, nullptr, (size_t)1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (!finish_range_unsupported(errno)) return false;
    break;
  }
  constexpr size_t piece = (size_t)1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[piece]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  for (;;) {
    ssize_t n = read(copy_fd, buffer.get(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!finish_write_all(target_fd, buffer.get(), (size_t)n)) return false;
  }
}

// Closes both descriptors and returns -1 with ERROR_NUMBER in errno.
int finish_fail(int copy_fd, int target_fd, int error_number) {
  if (target_fd >= 0) close(target_fd);
  close(copy_fd);
  errno = error_number;
  return -1;
}

}  // namespace

int copy_bytes_into_file(int copy_fd, const char *target_name, const struct stat *input_status) {
  if (copy_fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (lseek(copy_fd, 0, SEEK_SET) != 0) return finish_fail(copy_fd, -1, errno);

  // No O_TRUNC and no O_CREAT: the target must exist, and nothing of it is
  // touched until it is known to be the input.
  int target_fd = open(target_name, O_WRONLY | O_CLOEXEC);
  if (target_fd < 0) return finish_fail(copy_fd, -1, errno);
  if (input_status) {
    struct stat target_status;
    if (fstat(target_fd, &target_status) != 0) return finish_fail(copy_fd, target_fd, errno);
    if (target_status.st_dev != input_status->st_dev || target_status.st_ino != input_status->st_ino) {
      finish_fail(copy_fd, target_fd, 0);
      return COPY_TARGET_REPLACED;
    }
  }
  if (ftruncate(target_fd, 0) != 0) return finish_fail(copy_fd, target_fd, errno);

  if (!finish_copy_all(copy_fd, target_fd)) return finish_fail(copy_fd, target_fd, errno);
  // The write may have stripped set-id bits; put the input's bits back. A
  // refusal (not the owner) leaves the bits the file already has.
  if (input_status) (void)fchmod(target_fd, input_status->st_mode & 07777);
  close(copy_fd);
  // Some file systems report a failed write only at close.
  if (close(target_fd) != 0) return -1;
  return 0;
}

void restore_file_times(const char *file_name, const struct stat *input_status) {
  struct timespec times[2] = {input_status->st_atim, input_status->st_mtim};
  if (utimensat(AT_FDCWD, file_name, times, 0) != 0)
    tool_warning("%s: cannot set time: %s", file_name, std::strerror(errno));
}

int commit_output_file(const char *temp_name, const char *target_name, int copy_fd, const struct stat *input_status,
                       bool preserve_dates) {
  int result = 0;
  if (temp_name != target_name) {
    result = copy_bytes_into_file(copy_fd, target_name, input_status);
    if (result != 0) {
      const char *reason =
          result == COPY_TARGET_REPLACED ? "the file was replaced during the copy" : std::strerror(errno);
      tool_warning("unable to copy file '%s'; reason: %s", target_name, reason);
      // The target may now be partly written or is not ours: the temporary
      // holds the only complete result.
      tool_warning("output kept in '%s'", temp_name);
      return result;
    }
    unlink(temp_name);
  }
  if (preserve_dates && input_status) restore_file_times(target_name, input_status);
  return result;
}
