// Moving a finished temporary file over its target, shared by the stripper
// and the archiver, and the removal of temporaries when an interrupt ends
// the program.
#ifndef TOOLS_COMMON_FINISH_H
#define TOOLS_COMMON_FINISH_H

#include <sys/stat.h>

// Copies the temporary TEMP_NAME (open as COPY_FD) over TARGET_NAME. The
// temporary is removed, and with PRESERVE_DATES the target gets the input's
// access and modification times, unless the copy failed after the target
// was changed: then the temporary holds the only complete result and is
// kept and named. 0 on success, non-zero when the copy failed (a warning
// names the target and the reason). Before the target is changed, the space
// for its new length is reserved in it: a disk without that room fails the
// copy with the target as it was. From the first change of the target until
// the temporary is settled, SIGINT, SIGTERM and SIGHUP are held and take
// effect afterwards. TEMP_NAME is no longer tracked afterwards (below).
// When the two names are the same pointer nothing is copied or removed.
int commit_output_file(const char *temp_name, const char *target_name, int copy_fd, const struct stat *input_status,
                       bool preserve_dates);

// Results of copy_bytes_into_file besides 0 and -1 (failed, target not yet
// touched): another file took the target's name (the target left alone),
// and a failure after the target was first changed (it is damaged).
constexpr int COPY_TARGET_REPLACED = -2;
constexpr int COPY_TARGET_DAMAGED = -3;

// Writes the bytes of COPY_FD (as long as it is when the copy begins) into
// the existing file TARGET_NAME, cut to that length, after checking that it
// is the file INPUT_STATUS describes (when given), and gives it the
// record's permission bits. The temporary's holes stay holes. 0, or one of
// the failures above with errno from the failing call. COPY_FD is closed on
// every path except a negative descriptor.
int copy_bytes_into_file(int copy_fd, const char *target_name, const struct stat *input_status);

// Test seams of the finishing step, so that a test can make it fail as a
// full disk does without filling one. RESERVE, when set, stands for the
// reservation of LENGTH bytes from OFFSET in the target FD (0, or -1 with
// errno set); it is asked once for each run of data of the temporary.
// WRITE_LIMIT, when not negative, is how many bytes the writes into the
// target take in all before they fail with WRITE_ERROR. Programs leave them
// as they are: {null, -1, 0}.
struct finish_seams {
  int (*reserve)(int fd, off_t offset, off_t length);
  long long write_limit;
  int write_error;
};
extern finish_seams finish_test_seams;

// Sets the access and modification times of FILE_NAME; a failure only warns.
void restore_file_times(const char *file_name, const struct stat *input_status);

// Registers PATH, a temporary file or directory (removed with what it
// holds), to be removed should SIGINT, SIGTERM or SIGHUP end the program;
// the program then ends by that signal. The text is not copied: it must
// live until it is untracked. A signal the program was started ignoring
// stays ignored. False when too many temporaries are tracked at once.
bool finish_track_temporary(const char *path);

// Stops tracking PATH (the same pointer; one registration of it).
void finish_untrack_temporary(const char *path);
// Stops tracking every registration whose text is PATH's.
void finish_untrack_named(const char *path);

#endif
