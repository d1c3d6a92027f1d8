// File names and paths: comparison and hashing of names for tables keyed by
// name, equality after resolving links, the current directory, the last
// component of a path, path splitting, and the directory of an installed tree
// relative to where the running program really lies.
//
// Names are compared byte for byte: no case folding and no separator
// conversion (only the hash folds case and '\' so that look-alike names
// share a bucket).
#ifndef UTIL_FNAME_H
#define UTIL_FNAME_H

#include <cstddef>
#include <cstdint>

// strcmp and strncmp order.
int fname_compare(const char *a, const char *b);
int fname_compare_n(const char *a, const char *b, size_t n);
// Hash and equality callbacks over NUL-terminated names for hash tables.
uint32_t fname_hash(const void *name);
int fname_equal(const void *a, const void *b);
// Nonzero when both paths resolve to the same string.
int fname_same_file(const char *a, const char *b);

// The current directory: "PWD" when it names the same directory as ".",
// otherwise getcwd's answer. Cached for the process, success or failure; null
// with errno set when it cannot be found.
const char *util_current_dir();

// The part of a path after its last '/', or the path itself.
const char *util_base_name(const char *path);
const char *util_base_name_unix(const char *path);
// The same after an optional drive prefix ("c:"), taking '\' as a separator too.
const char *util_base_name_dos(const char *path);

// A malloc'd copy of the path with links resolved, or of the path itself when
// it cannot be resolved; null only when memory runs out.
char *util_real_path_dup(const char *path);

// A null-terminated vector of malloc'd components, each a directory name with
// the run of '/' that follows it, then the last name when the path does not
// end in '/'. The count (when count is not null) receives their number. Null
// for an empty path or when memory runs out. Free with argvec_free.
char **util_split_path(const char *path, int *count);

// The target directory expressed relative to the directory the running
// program really lies in, for a tree configured with binaries in bin_dir and
// the wanted files in target_dir. Null when the program runs from bin_dir,
// when the two configured directories share nothing, or when memory runs out.
// The first variant resolves links in the program's path, the second does not.
char *util_relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir);
char *util_relocate_prefix_literal(const char *progname, const char *bin_dir,
                                   const char *target_dir);

#endif
