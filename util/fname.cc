// File names and paths.
//
// Traps: path components keep their trailing slashes, so "/usr/bin" and
// "/usr/bin/" split differently and compare unequal component by component;
// resolved paths on Linux reach PATH_MAX (4096) bytes, so realpath allocates
// its own result rather than filling a fixed buffer.
#include "util/fname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"

namespace {

const char *g_current_dir;
int g_current_dir_errno;

// Frees a vector made by util_split_path (each string, then the array).
void fname_free_parts(char **parts) {
  if (!parts) return;
  for (char **p = parts; *p; ++p) std::free(*p);
  std::free(parts);
}

// The program's path when its name has no '/': the first executable regular
// file found along "PATH". A malloc'd string; null when nothing qualifies
// (the name itself is then the path) or when memory runs out (*failed set).
char *fname_search_path(const char *name, bool *failed) {
  *failed = false;
  if (std::strchr(name, '/')) return nullptr;
  const char *path = std::getenv("PATH");
  if (!path) return nullptr;
  size_t name_len = std::strlen(name);
  char stack_buf[4032];
  const char *elem = path;
  for (;;) {
    const char *end = std::strchr(elem, ':');
    size_t elem_len = end ? (size_t)(end - elem) : std::strlen(elem);
    const char *dir = elem;
    if (elem_len == 0) {  // an empty element is the current directory
      dir = "./";
      elem_len = 2;
    }
    bool slash = dir[elem_len - 1] != '/';
    size_t need = elem_len + (slash ? 1 : 0) + name_len + 1;
    char *cand = stack_buf;
    if (need >= sizeof stack_buf) {
      cand = static_cast<char *>(std::malloc(need));
      if (!cand) {
        *failed = true;
        return nullptr;
      }
    }
    std::memcpy(cand, dir, elem_len);
    size_t at = elem_len;
    if (slash) cand[at++] = '/';
    std::memcpy(cand + at, name, name_len + 1);
    struct stat st;
    if (access(cand, X_OK) == 0 && stat(cand, &st) == 0 && S_ISREG(st.st_mode)) {
      char *found = cand == stack_buf ? strdup(cand) : cand;
      if (!found) *failed = true;
      return found;
    }
    if (cand != stack_buf) std::free(cand);
    if (!end) return nullptr;
    elem = end + 1;
  }
}

// The program's n directory components, "../" for each component of the
// binary directory beyond what it shares with the target directory, then the
// rest of the target directory. Null when nothing needs relocating.
char *fname_join_relocated(char **prog_dirs, int n, const char *bin_dir, const char *target_dir) {
  int m = 0, k = 0;
  char **bin_parts = util_split_path(bin_dir, &m);
  if (!bin_parts) return nullptr;
  bool same = n == m;
  for (int i = 0; same && i < n; ++i) same = std::strcmp(prog_dirs[i], bin_parts[i]) == 0;
  char **target_parts = nullptr;
  char *result = nullptr;
  if (!same && n > 0) target_parts = util_split_path(target_dir, &k);
  if (target_parts) {
    int common = 0;
    int limit = m < k ? m : k;
    while (common < limit && std::strcmp(bin_parts[common], target_parts[common]) == 0) ++common;
    if (common > 0) {
      size_t len = 1 + 3 * (size_t)(m - common);
      for (int i = 0; i < n; ++i) len += std::strlen(prog_dirs[i]);
      for (int i = common; i < k; ++i) len += std::strlen(target_parts[i]);
      result = static_cast<char *>(std::malloc(len));
      if (result) {
        char *out = result;
        *out = '\0';
        for (int i = 0; i < n; ++i) out = stpcpy(out, prog_dirs[i]);
        for (int i = common; i < m; ++i) out = stpcpy(out, "../");
        for (int i = common; i < k; ++i) out = stpcpy(out, target_parts[i]);
      }
    }
  }
  fname_free_parts(bin_parts);
  fname_free_parts(target_parts);
  return result;
}

char *fname_relocate(const char *progname, const char *bin_dir, const char *target_dir,
                     bool resolve) {
  if (!progname || !bin_dir || !target_dir) return nullptr;
  bool failed;
  char *found = fname_search_path(progname, &failed);
  if (failed) return nullptr;
  const char *prog_path = found ? found : progname;
  char *full = resolve ? util_real_path_dup(prog_path) : strdup(prog_path);
  std::free(found);
  if (!full) return nullptr;
  int n = 0;
  char **prog_dirs = util_split_path(full, &n);
  std::free(full);
  if (!prog_dirs) return nullptr;
  // Drop the program's own name: what is left are its directories.
  --n;
  std::free(prog_dirs[n]);
  prog_dirs[n] = nullptr;
  char *result = fname_join_relocated(prog_dirs, n, bin_dir, target_dir);
  fname_free_parts(prog_dirs);
  return result;
}

}  // namespace

int fname_compare(const char *a, const char *b) { return std::strcmp(a, b); }

int fname_compare_n(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }

uint32_t fname_hash(const void *name) {
  uint32_t h = 0;
  for (const unsigned char *p = static_cast<const unsigned char *>(name); *p; ++p) {
    unsigned char c = *p == '\\' ? '/' : *p;
    h = h * 67 + util_lower_map[c] - 113;
  }
  return h;
}

int fname_equal(const void *a, const void *b) {
  return fname_compare(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

int fname_same_file(const char *a, const char *b) {
  char *ra = util_real_path_dup(a);
  char *rb = util_real_path_dup(b);
  int same = ra && rb && std::strcmp(ra, rb) == 0;
  std::free(ra);
  std::free(rb);
  return same;
}

const char *util_current_dir() {
  if (g_current_dir) return g_current_dir;
  if (g_current_dir_errno) {
    errno = g_current_dir_errno;
    return nullptr;
  }
  // A logical path through symbolic links survives when it still names ".".
  const char *pwd = std::getenv("PWD");
  struct stat pwd_st, dot_st;
  if (pwd && pwd[0] == '/' && stat(pwd, &pwd_st) == 0 && stat(".", &dot_st) == 0 &&
      pwd_st.st_ino == dot_st.st_ino && pwd_st.st_dev == dot_st.st_dev) {
    // A copy: a later setenv may free the environment's string.
    g_current_dir = mem_strdup_or_die(pwd);
    return g_current_dir;
  }
  size_t size = 1025;
  for (;;) {
    char *buf = static_cast<char *>(mem_alloc_or_die(size));
    if (getcwd(buf, size)) {
      g_current_dir = buf;
      return buf;
    }
    int err = errno;
    std::free(buf);
    if (err != ERANGE) {
      g_current_dir_errno = err;
      errno = err;
      return nullptr;
    }
    size *= 2;
  }
}

const char *util_base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *util_base_name_unix(const char *path) { return util_base_name(path); }

const char *util_base_name_dos(const char *path) {
  // The class table is ASCII only, so bytes above 127 are never letters.
  if (util_isalpha(path[0]) && path[1] == ':') path += 2;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

char *util_real_path_dup(const char *path) {
  // realpath allocates the result itself: no fixed buffer can be too short.
  char *resolved = realpath(path, nullptr);
  if (resolved) return resolved;
  return strdup(path);
}

char **util_split_path(const char *path, int *count) {
  if (!path || !*path) return nullptr;
  size_t runs = 0;
  for (const char *p = path; *p; ++p)
    if (*p == '/' && p[1] != '/') ++runs;
  char **parts = static_cast<char **>(std::malloc((runs + 2) * sizeof(char *)));
  if (!parts) return nullptr;
  size_t n = 0;
  const char *start = path;
  const char *p = path;
  for (;;) {
    bool last = false;
    while (*p && *p != '/') ++p;
    if (!*p) last = true;
    while (*p == '/') ++p;
    if (p == start) break;  // nothing left after the last run of '/'
    char *part = strndup(start, (size_t)(p - start));
    if (!part) {
      parts[n] = nullptr;
      fname_free_parts(parts);
      return nullptr;
    }
    parts[n++] = part;
    start = p;
    if (last) break;
  }
  parts[n] = nullptr;
  if (count) *count = (int)n;
  return parts;
}

char *util_relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir) {
  return fname_relocate(progname, bin_dir, target_dir, true);
}

char *util_relocate_prefix_literal(const char *progname, const char *bin_dir,
                                   const char *target_dir) {
  return fname_relocate(progname, bin_dir, target_dir, false);
}
