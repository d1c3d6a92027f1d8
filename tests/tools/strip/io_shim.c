/* A preloaded stand-in for open and write, to disturb the last step of an
 * in-place rewrite: the copy of the finished temporary into the existing
 * target, which is the only open for writing without O_CREAT or O_TRUNC.
 *
 *   VEK_SHIM_REPLACE=PATH   before that open, PATH is renamed over the
 *                           target (another file takes its name)
 *   VEK_SHIM_FAIL_WRITE=1   writes to the target stop after 500 bytes
 *                           with ENOSPC
 *   VEK_SHIM_SHORT_WRITES=1 writes to the target take at most 100 bytes,
 *                           and every other one is interrupted (EINTR)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static int target_fd = -1;
static size_t written;
static int calls;

static int shim_open(const char *name, const char *path, int flags, mode_t mode) {
  int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
  int finishing = (flags & O_ACCMODE) == O_WRONLY && !(flags & (O_CREAT | O_TRUNC));
  if (finishing) {
    const char *replacement = getenv("VEK_SHIM_REPLACE");
    if (replacement) rename(replacement, path);
  }
  int fd = real(path, flags, mode);
  if (finishing) target_fd = fd;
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

ssize_t write(int fd, const void *data, size_t count) {
  ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (fd < 0 || fd != target_fd) return real(fd, data, count);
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
  ssize_t n = real(fd, data, count);
  if (n > 0) written += (size_t)n;
  return n;
}
