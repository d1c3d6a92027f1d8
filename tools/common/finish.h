// Moving a finished temporary file over its target, shared by the stripper
// and the archiver.
#ifndef TOOLS_COMMON_FINISH_H
#define TOOLS_COMMON_FINISH_H

#include <sys/stat.h>

// Copies the temporary TEMP_NAME (open as COPY_FD) over TARGET_NAME and
// removes the temporary; with PRESERVE_DATES the target then gets the
// input's access and modification times. 0 on success, non-zero when the
// copy failed: then a warning names the target and the reason, and the
// temporary is kept and named, since the target may be partly written.
// When the two names are the same pointer nothing is copied or removed.
int commit_output_file(const char *temp_name, const char *target_name, int copy_fd, const struct stat *input_status,
                       bool preserve_dates);

// The result of copy_bytes_into_file when the target is no longer the file
// described by the input status record (another file took its name).
constexpr int COPY_TARGET_REPLACED = -2;

// Writes every byte readable from COPY_FD into the existing file
// TARGET_NAME, after checking that it is the file INPUT_STATUS describes
// (when given), and gives it the record's permission bits. 0, -1 with errno
// from the failing call, or COPY_TARGET_REPLACED (the target left alone).
// COPY_FD is closed on every path except a negative descriptor.
int copy_bytes_into_file(int copy_fd, const char *target_name, const struct stat *input_status);

// Sets the access and modification times of FILE_NAME; a failure only warns.
void restore_file_times(const char *file_name, const struct stat *input_status);

#endif
