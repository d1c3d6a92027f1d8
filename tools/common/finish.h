// Moving a finished temporary file over its target, shared by the stripper
// and the archiver.
#ifndef TOOLS_COMMON_FINISH_H
#define TOOLS_COMMON_FINISH_H

#include <sys/stat.h>

// Copies the temporary TEMP_NAME (open as COPY_FD) over TARGET_NAME and
// removes the temporary. 0 on success, non-zero when the copy failed. When
// the two names are the same pointer nothing is copied or removed.
int commit_output_file(const char *temp_name, const char *target_name, int copy_fd, const struct stat *input_status,
                       bool preserve_dates);

// Writes every byte readable from COPY_FD into TARGET_NAME: 0, or -1 with
// errno from the failing call.
int copy_bytes_into_file(int copy_fd, const char *target_name, const struct stat *input_status);

// Sets the access and modification times of FILE_NAME; a failure only warns.
void restore_file_times(const char *file_name, const struct stat *input_status);

#endif
