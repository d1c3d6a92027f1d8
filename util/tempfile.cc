// Temporary files.
//
// Traps: the directory is chosen once, so changing the environment later has
// no effect; a value from the environment is taken as it is, so one ending in
// '/' gets a second one; creation failure aborts rather than exits, since no
// caller can go on without its temporary file.
#include "util/tempfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"

namespace {

char *g_temp_dir;

}  // namespace

bool tempfile_dir_usable(const char *dir) {
  struct stat st;
  return dir && access(dir, R_OK | W_OK | X_OK) == 0 && stat(dir, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

const char *tempfile_pick_dir(const char *const *candidates, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (tempfile_dir_usable(candidates[i])) return candidates[i];
  return ".";
}

const char *tempfile_dir() {
  if (g_temp_dir) return g_temp_dir;
  const char *candidates[] = {std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"),
                              "/tmp", "/var/tmp"};
  const char *dir = tempfile_pick_dir(candidates, sizeof candidates / sizeof candidates[0]);
  size_t len = std::strlen(dir);
  char *copy = static_cast<char *>(mem_alloc_or_die(len + 2));
  std::memcpy(copy, dir, len);
  copy[len] = '/';
  copy[len + 1] = '\0';
  g_temp_dir = copy;
  return g_temp_dir;
}

char *tempfile_create_prefixed(const char *prefix, const char *suffix) {
  const char *dir = tempfile_dir();
  if (!prefix) prefix = "cc";
  if (!suffix) suffix = "";
  size_t dir_len = std::strlen(dir);
  size_t prefix_len = std::strlen(prefix);
  size_t suffix_len = std::strlen(suffix);
  char *name = static_cast<char *>(mem_alloc_or_die(dir_len + prefix_len + suffix_len + 7));
  char *out = stpcpy(name, dir);
  out = stpcpy(out, prefix);
  out = stpcpy(out, "XXXXXX");
  std::memcpy(out, suffix, suffix_len + 1);
  int fd = mkstemps(name, (int)suffix_len);
  if (fd < 0) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, util_errno_text(errno));
    std::abort();
  }
  if (close(fd) != 0) std::abort();
  return name;
}

char *tempfile_create(const char *suffix) { return tempfile_create_prefixed(nullptr, suffix); }

int util_unlink_regular(const char *path) {
  struct stat st;
  if (lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return unlink(path);
  return 1;
}
