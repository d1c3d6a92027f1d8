/* A preloaded stand-in for open, write and copy_file_range, to disturb the
 * last step of an in-place rewrite: the copy of the finished temporary into
 * the existing target, which is the only open for writing without O_CREAT
 * or O_TRUNC. Copies in the kernel are disturbed as writes are.
 *
 *   VEK_SHIM_REPLACE=PATH   before that open, PATH is renamed over the
 *                           target (another file takes its name)
 *   VEK_SHIM_FAIL_WRITE=1   writes to the target stop after 500 bytes
 *                           with ENOSPC
 *   VEK_SHIM_SHORT_WRITES=1 writes to the target take at most 100 bytes,
 *                           and every other one is interrupted (EINTR)
 *   VEK_SHIM_NO_COPY_RANGE=1 the kernel refuses to copy into the target
 *                           (EXDEV), as between two file systems
 *   VEK_SHIM_SIGNAL=SIG     the process sends itself signal number SIG at
 *                           the point VEK_SHIM_SIGNAL_AT names: "finish"
 *                           (that open, before the target is touched),
 *                           "copy" (the first transfer into the target,
 *                           once it is truncated) or "createN" (after the
 *                           Nth file this process creates)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int target_fd = -1;
static size_t written;
static int calls;
static int creations;

/* Sends the signal of VEK_SHIM_SIGNAL when POINT is the one asked for. */
static void signal_at(const char *point) {
  const char *sig = getenv("VEK_SHIM_SIGNAL");
  const char *at = getenv("VEK_SHIM_SIGNAL_AT");
  if (sig && at && strcmp(at, point) == 0) kill(getpid(), atoi(sig));
}

static int shim_open(const char *name, const char *path, int flags, mode_t mode) {
  int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
  int finishing = (flags & O_ACCMODE) == O_WRONLY && !(flags & (O_CREAT | O_TRUNC));
  if (finishing) {
    const char *replacement = getenv("VEK_SHIM_REPLACE");
    if (replacement) rename(replacement, path);
    signal_at("finish");
  }
  int fd = real(path, flags, mode);
  if (finishing) target_fd = fd;
  if (fd >= 0 && (flags & O_CREAT)) {
    char point[32];
    snprintf(point, sizeof point, "create%d", ++creations);
    signal_at(point);
  }
  return fd;
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return shim_open("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return shim_open("open64", path, flags, mode);
}

/* The count a transfer of COUNT bytes into the target may move, or -1 with
 * errno set when it fails outright. */
static ssize_t disturbed_count(size_t count) {
  if (written == 0) signal_at("copy");
  if (getenv("VEK_SHIM_FAIL_WRITE")) {
    if (written >= 500) {
      errno = ENOSPC;
      return -1;
    }
    if (count > 500 - written) count = 500 - written;
  }
  if (getenv("VEK_SHIM_SHORT_WRITES")) {
    if (++calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    if (count > 100) count = 100;
  }
  return (ssize_t)count;
}

ssize_t write(int fd, const void *data, size_t count) {
  ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (fd < 0 || fd != target_fd) return real(fd, data, count);
  ssize_t allowed = disturbed_count(count);
  if (allowed < 0) return -1;
  ssize_t n = real(fd, data, (size_t)allowed);
  if (n > 0) written += (size_t)n;
  return n;
}

ssize_t copy_file_range(int in_fd, off_t *in_off, int out_fd, off_t *out_off, size_t count, unsigned flags) {
  ssize_t (*real)(int, off_t *, int, off_t *, size_t, unsigned) =
      (ssize_t(*)(int, off_t *, int, off_t *, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range");
  if (out_fd < 0 || out_fd != target_fd) return real(in_fd, in_off, out_fd, out_off, count, flags);
  if (getenv("VEK_SHIM_NO_COPY_RANGE")) {
    errno = EXDEV;
    return -1;
  }
  ssize_t allowed = disturbed_count(count);
  if (allowed < 0) return -1;
  ssize_t n = real(in_fd, in_off, out_fd, out_off, (size_t)allowed, flags);
  if (n > 0) written += (size_t)n;
  return n;
}
