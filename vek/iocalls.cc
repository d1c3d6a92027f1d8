// The write-side calls of the i/o layer and their test seam. In the
// programs the seam is null and each call costs one test of it.
#include "vek/iocalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

// Wraps the calls that change files so that each one can be made to fail on demand. A wrapper
// hands its call code and its caller's file and line to injected(), and a non-zero answer becomes
// errno together with the failure value of the real call. vek_write_all and vek_copy_in_kernel
// loop over these wrappers, so an injected error meets the same retry and fallback decisions as
// one from the kernel.
vek_io_call_seam_fn vek_io_call_seam = nullptr;

namespace {

// Indexed by the enum value, so the order must follow vek_io_call; the assertion below catches a
// wrong count but not two names swapped.
constexpr const char *k_call_names[] = {"write", "pwrite",  "fwrite",    "fflush",          "fclose",
                                        "close", "ftruncate", "fallocate", "copy_file_range", "rename"};
static_assert(sizeof k_call_names / sizeof k_call_names[0] == VEK_CALL_COUNT);

// The errno the seam makes CALL fail with, or 0.
inline int injected(vek_io_call call, const char *file, int line) {
  return vek_io_call_seam ? vek_io_call_seam(call, file, line) : 0;
}

}  // namespace

const char *vek_io_call_name(vek_io_call call) { return call < VEK_CALL_COUNT ? k_call_names[call] : "?"; }

ssize_t vek_call_write(int fd, const void *data, size_t count, const char *file, int line) {
  if (int e = injected(VEK_CALL_WRITE, file, line)) {
    errno = e;
    return -1;
  }
  return write(fd, data, count);
}

ssize_t vek_call_pwrite(int fd, const void *data, size_t count, off_t offset, const char *file, int line) {
  if (int e = injected(VEK_CALL_PWRITE, file, line)) {
    errno = e;
    return -1;
  }
  return pwrite(fd, data, count, offset);
}

size_t vek_call_fwrite(const void *data, size_t size, size_t count, FILE *stream, const char *file, int line) {
  if (int e = injected(VEK_CALL_FWRITE, file, line)) {
    errno = e;
    // fwrite reports failure through a short item count, not -1, so 0 means that no item was
    // written.
    return 0;
  }
  return fwrite(data, size, count, stream);
}

int vek_call_fflush(FILE *stream, const char *file, int line) {
  if (int e = injected(VEK_CALL_FFLUSH, file, line)) {
    errno = e;
    return EOF;
  }
  return fflush(stream);
}

int vek_call_fclose(FILE *stream, const char *file, int line) {
  int e = injected(VEK_CALL_FCLOSE, file, line);
  int r = fclose(stream);
  if (!e) return r;
  // Set after fclose, which may itself change errno; the stream is gone by now and must not be
  // closed again.
  errno = e;
  return EOF;
}

int vek_call_close(int fd, const char *file, int line) {
  int e = injected(VEK_CALL_CLOSE, file, line);
  int r = close(fd);
  if (!e) return r;
  errno = e;
  return -1;
}

int vek_call_ftruncate(int fd, off_t length, const char *file, int line) {
  if (int e = injected(VEK_CALL_FTRUNCATE, file, line)) {
    errno = e;
    return -1;
  }
  return ftruncate(fd, length);
}

int vek_call_fallocate(int fd, int mode, off_t offset, off_t length, const char *file, int line) {
  if (int e = injected(VEK_CALL_FALLOCATE, file, line)) {
    errno = e;
    return -1;
  }
  return fallocate(fd, mode, offset, length);
}

ssize_t vek_call_copy_file_range(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset, size_t length,
                                 unsigned flags, const char *file, int line) {
  if (int e = injected(VEK_CALL_COPY_FILE_RANGE, file, line)) {
    errno = e;
    return -1;
  }
  return copy_file_range(in_fd, in_offset, out_fd, out_offset, length, flags);
}

int vek_call_rename(const char *from, const char *to, const char *file, int line) {
  if (int e = injected(VEK_CALL_RENAME, file, line)) {
    errno = e;
    return -1;
  }
  return rename(from, to);
}

bool vek_write_all(int fd, const void *data, size_t count, const char *file, int line) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (count > 0) {
    ssize_t n = vek_call_write(fd, p, count, file, line);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so EIO is stored for the caller; retrying it could loop
    // for ever.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    count -= (size_t)n;
  }
  return true;
}

bool vek_copy_in_kernel(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset, uint64_t length,
                        uint64_t *done) {
  constexpr uint64_t piece_most = (uint64_t)1 << 30;
  *done = 0;
  while (*done < length) {
    uint64_t left = length - *done;
    // A copy may move less than asked, so the loop counts what was moved: 2.5 GiB takes at least
    // three calls.
    ssize_t n = vek_call_copy_file_range(in_fd, in_offset, out_fd, out_offset,
                                         (size_t)(left < piece_most ? left : piece_most), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !vek_copy_range_unsupported(errno)) return false;
    // Reached at the end of input or on an unsupported pair, perhaps after some pieces went over,
    // so the caller must compare *done with length.
    if (n <= 0) break;
    *done += (uint64_t)n;
  }
  return true;
}

bool vek_copy_range_unsupported(int error_number) {
  // EOPNOTSUPP and ENOTSUP share one value on Linux, but POSIX lets them differ, so both are
  // tested.
  return error_number == EXDEV || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == EINVAL || error_number == ENOTSUP;
}
