// Temporary files: the directory for them, chosen once per process from
// "TMPDIR", "TMP", "TEMP", then /tmp, /var/tmp and "."; uniquely named empty
// files in it; and removal that touches only regular files and links.
#ifndef UTIL_TEMPFILE_H
#define UTIL_TEMPFILE_H

#include <cstddef>

// The temporary directory with one '/' appended; chosen on the first call.
const char *tempfile_dir();

// The name of a new, empty, closed file "<dir><prefix>XXXXXX<suffix>" with the
// six X made unique; prefix defaults to "cc", suffix to "". The caller removes
// the file and frees the name. On failure prints a message and aborts.
char *tempfile_create_prefixed(const char *prefix, const char *suffix);
char *tempfile_create(const char *suffix);

// unlink(path)'s result when path is a regular file or a symbolic link;
// 1, with nothing removed, for anything else or when lstat fails.
int util_unlink_regular(const char *path);

// The rule behind tempfile_dir: a candidate is usable when it is set, grants
// read, write and search access, and is a directory. Gives the first usable
// candidate (null entries are skipped), or "." when none is.
bool tempfile_dir_usable(const char *dir);
const char *tempfile_pick_dir(const char *const *candidates, size_t count);

#endif
