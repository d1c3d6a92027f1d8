// The calls by which the library and the programs write, cut, move and
// close files, each the system or C library call of the same name, with the
// test seam that lets a test make any one of them fail as a full disk does.
//
// Traps: glibc's fwrite, fflush and fclose write from inside the C library,
// where a preloaded stand-in for write never sees them, so they are calls of
// their own here; a close that fails has released its descriptor or stream
// all the same, and so does an injected one.
#ifndef VEK_IOCALLS_H
#define VEK_IOCALLS_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

enum vek_io_call : uint8_t {
  VEK_CALL_WRITE,
  VEK_CALL_PWRITE,
  VEK_CALL_FWRITE,
  VEK_CALL_FFLUSH,
  VEK_CALL_FCLOSE,
  VEK_CALL_CLOSE,
  VEK_CALL_FTRUNCATE,
  VEK_CALL_FALLOCATE,
  VEK_CALL_COPY_FILE_RANGE,
  VEK_CALL_RENAME,
  VEK_CALL_COUNT,
};

// The call's name, as a test reports it.
const char *vek_io_call_name(vek_io_call call);

// Test seam: null in the programs. When set, it is asked before each of the
// calls below with the call and the place in the source that makes it; a
// non-zero answer is the errno the call then fails with: a write, flush,
// cut, reservation, copy or rename is not made, a close is made and still
// reported as failed.
using vek_io_call_seam_fn = int (*)(vek_io_call call, const char *file, int line);
extern vek_io_call_seam_fn vek_io_call_seam;

#define VEK_CALL_SITE const char *site_file = __builtin_FILE(), int site_line = __builtin_LINE()

ssize_t vek_call_write(int fd, const void *data, size_t count, VEK_CALL_SITE);
ssize_t vek_call_pwrite(int fd, const void *data, size_t count, off_t offset, VEK_CALL_SITE);
size_t vek_call_fwrite(const void *data, size_t size, size_t count, FILE *stream, VEK_CALL_SITE);
int vek_call_fflush(FILE *stream, VEK_CALL_SITE);
int vek_call_fclose(FILE *stream, VEK_CALL_SITE);
int vek_call_close(int fd, VEK_CALL_SITE);
int vek_call_ftruncate(int fd, off_t length, VEK_CALL_SITE);
int vek_call_fallocate(int fd, int mode, off_t offset, off_t length, VEK_CALL_SITE);
ssize_t vek_call_copy_file_range(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset, size_t length,
                                 unsigned flags, VEK_CALL_SITE);
int vek_call_rename(const char *from, const char *to, VEK_CALL_SITE);

// Writes all COUNT bytes at DATA to FD through vek_call_write, going on
// after a partial or interrupted write: false with errno set when a write
// fails (one that makes no progress counts as failing with EIO).
bool vek_write_all(int fd, const void *data, size_t count, VEK_CALL_SITE);

#undef VEK_CALL_SITE

// Copies LENGTH bytes from IN_FD at *IN_OFFSET to OUT_FD at *OUT_OFFSET
// inside the kernel, in pieces of at most 1 GiB; both offsets advance and
// *DONE counts the bytes that went over. The copy stops early, still true,
// where the kernel cannot copy between the two files or the input ends:
// the caller moves the rest itself. False with errno set when a transfer
// fails as a write would (a full disk, a file too large).
bool vek_copy_in_kernel(int in_fd, off_t *in_offset, int out_fd, off_t *out_offset, uint64_t length, uint64_t *done);

// Whether a copy_file_range failure with ERROR_NUMBER means only that the
// kernel cannot copy between these two files (another file system, a
// device, an old kernel), so that reading and writing can do it instead;
// any other failure (a full disk) is the copy's.
bool vek_copy_range_unsupported(int error_number);

#endif
