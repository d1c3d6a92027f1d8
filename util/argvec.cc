// Argument vectors, `@<file>` expansion and string concatenation.
//
// Traps: the argv that main receives belongs to the C runtime, so the first
// expansion swaps in a copy before anything is freed or moved; a response
// file may name itself, which only the fixed budget of "@" arguments stops;
// and a NUL byte inside a response file ends its text there.
#include "util/argvec.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"

char *catstr_buffer = nullptr;

namespace {

// Room for at most this many "@" arguments (counting those read from files)
// per expansion; it is what stops a response file that includes itself.
constexpr int k_atfile_budget = 2000;

// Characters that argvec_write must escape so that argvec_parse keeps them.
bool argvec_needs_escape(unsigned char c) {
  return util_isspace(c) || c == '\'' || c == '"' || c == '\\';
}

// Inside double quotes a backslash escapes only these, as in the shell.
bool argvec_dquote_escapable(char c) {
  return c != '\0' && std::strchr("$`\"\\\n", c) != nullptr;
}

const char *argvec_skip_space(const char *p) {
  while (util_isspace(*p)) ++p;
  return p;
}

size_t catstr_vlength(const char *first, va_list ap) {
  size_t total = 0;
  for (const char *s = first; s != nullptr; s = va_arg(ap, const char *)) total += std::strlen(s);
  return total;
}

char *catstr_vcopy(char *dest, const char *first, va_list ap) {
  char *end = dest;
  for (const char *s = first; s != nullptr; s = va_arg(ap, const char *)) {
    size_t len = std::strlen(s);
    std::memcpy(end, s, len);
    end += len;
  }
  *end = '\0';
  return dest;
}

char *catstr_vnew(const char *first, va_list ap) {
  va_list again;
  va_copy(again, ap);
  size_t len = catstr_vlength(first, again);
  va_end(again);
  return catstr_vcopy(static_cast<char *>(mem_alloc_or_die(len + 1)), first, ap);
}

// Reads the whole of NAME as response-file text. Null when it cannot be
// opened, sized or read; such an argument is passed on unchanged.
char *argvec_read_atfile(const char *name) {
  FILE *f = std::fopen(name, "r");
  if (f == nullptr) return nullptr;
  char *text = nullptr;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0 && (size = std::ftell(f)) >= 0 &&
      std::fseek(f, 0, SEEK_SET) == 0) {
    text = static_cast<char *>(mem_alloc_or_die(static_cast<size_t>(size) + 1));
    size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
    if (got < static_cast<size_t>(size) && std::ferror(f)) {
      std::free(text);
      text = nullptr;
    } else {
      text[got] = '\0';
    }
  }
  std::fclose(f);
  return text;
}

}  // namespace

char **argvec_parse(const char *text) {
  if (text == nullptr) return nullptr;
  // No argument is longer than the text it comes from.
  char *scratch = static_cast<char *>(mem_alloc_or_die(std::strlen(text) + 1));
  char **vec = nullptr;
  int count = 0;
  int capacity = 0;
  const char *p = argvec_skip_space(text);
  for (;;) {
    if (count + 1 >= capacity) {
      capacity = capacity == 0 ? 8 : capacity * 2;
      vec = static_cast<char **>(mem_realloc_or_die(vec, sizeof(char *) * static_cast<size_t>(capacity)));
    }
    vec[count] = nullptr;
    if (*p == '\0') break;

    bool squote = false, dquote = false, pending = false;
    char *out = scratch;
    for (; *p != '\0'; ++p) {
      char c = *p;
      if (util_isspace(c) && !squote && !dquote && !pending) break;
      if (pending) {
        pending = false;
        if (c != '\n') *out++ = c;
      } else if (c == '\\' && !squote && (!dquote || argvec_dquote_escapable(p[1]))) {
        pending = true;
      } else if (squote) {
        if (c == '\'')
          squote = false;
        else
          *out++ = c;
      } else if (dquote) {
        if (c == '"')
          dquote = false;
        else
          *out++ = c;
      } else if (c == '\'') {
        squote = true;
      } else if (c == '"') {
        dquote = true;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    vec[count++] = mem_strdup_or_die(scratch);
    vec[count] = nullptr;
    p = argvec_skip_space(p);
    if (*p == '\0') break;
  }
  std::free(scratch);
  return vec;
}

char **argvec_dup(char *const *vec) {
  if (vec == nullptr) return nullptr;
  int count = argvec_count(vec);
  char **copy = static_cast<char **>(mem_alloc_or_die(sizeof(char *) * (static_cast<size_t>(count) + 1)));
  for (int i = 0; i < count; ++i) copy[i] = mem_strdup_or_die(vec[i]);
  copy[count] = nullptr;
  return copy;
}

void argvec_free(char **vec) {
  if (vec == nullptr) return;
  for (char **p = vec; *p != nullptr; ++p) std::free(*p);
  std::free(vec);
}

int argvec_count(char *const *vec) {
  int count = 0;
  if (vec != nullptr)
    while (vec[count] != nullptr) ++count;
  return count;
}

int argvec_write(char *const *vec, FILE *stream) {
  if (stream == nullptr) return 1;
  if (vec == nullptr) return 0;
  for (; *vec != nullptr; ++vec) {
    const char *arg = *vec;
    if (*arg == '\0' && std::fputs("\"\"", stream) == EOF) return 1;
    for (; *arg != '\0'; ++arg) {
      // The reader drops a backslash-newline pair (a line continuation), so
      // a newline inside an argument is written in single quotes instead.
      if (*arg == '\n') {
        if (std::fputs("'\n'", stream) == EOF) return 1;
        continue;
      }
      if (argvec_needs_escape(static_cast<unsigned char>(*arg)) && std::fputc('\\', stream) == EOF)
        return 1;
      if (std::fputc(static_cast<unsigned char>(*arg), stream) == EOF) return 1;
    }
    if (std::fputc('\n', stream) == EOF) return 1;
  }
  return 0;
}

void argvec_expand_atfiles(int *argcp, char ***argvp) {
  char **const original = *argvp;
  int budget = k_atfile_budget;
  int i = 1;
  while (i < *argcp) {
    char **argv = *argvp;
    const char *arg = argv[i];
    if (arg[0] != '@') {
      ++i;
      continue;
    }
    if (--budget == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      util_exit(1);
    }
    const char *name = arg + 1;
    struct stat st;
    if (stat(name, &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      util_exit(1);
    }
    char *text = argvec_read_atfile(name);
    if (text == nullptr) {
      ++i;
      continue;
    }
    char **file_args = argvec_parse(text);
    std::free(text);
    if (argv == original) *argvp = argv = argvec_dup(argv);

    int argc = *argcp;
    int n = argvec_count(file_args);
    std::free(argv[i]);
    argv = static_cast<char **>(
        mem_realloc_or_die(argv, sizeof(char *) * (static_cast<size_t>(argc) + static_cast<size_t>(n) + 1)));
    // The arguments after the "@" one, with the terminating null, move up by
    // n - 1 (down by one for an empty file).
    std::memmove(argv + i + n, argv + i + 1, sizeof(char *) * static_cast<size_t>(argc - i));
    std::memcpy(argv + i, file_args, sizeof(char *) * static_cast<size_t>(n));
    std::free(file_args);
    *argcp = argc + n - 1;
    *argvp = argv;
    // Stay at index i: the first argument from the file is examined next.
  }
}

size_t catstr_length(const char *first, ...) {
  va_list ap;
  va_start(ap, first);
  size_t len = catstr_vlength(first, ap);
  va_end(ap);
  return len;
}

char *catstr_copy_into(char *dest, const char *first, ...) {
  va_list ap;
  va_start(ap, first);
  catstr_vcopy(dest, first, ap);
  va_end(ap);
  return dest;
}

char *catstr_copy_global(const char *first, ...) {
  va_list ap;
  va_start(ap, first);
  catstr_vcopy(catstr_buffer, first, ap);
  va_end(ap);
  return catstr_buffer;
}

char *catstr_new(const char *first, ...) {
  va_list ap;
  va_start(ap, first);
  char *s = catstr_vnew(first, ap);
  va_end(ap);
  return s;
}

char *catstr_renew(char *old, const char *first, ...) {
  va_list ap;
  va_start(ap, first);
  char *s = catstr_vnew(first, ap);
  va_end(ap);
  std::free(old);
  return s;
}

void *util_bsearch_arg(const void *key, const void *base, int count, size_t size,
                       util_bsearch_cmp_fn cmp, void *arg) {
  const char *lo = static_cast<const char *>(base);
  // A negative count is taken as an empty array.
  for (int lim = count; lim > 0; lim >>= 1) {
    const char *mid = lo + static_cast<size_t>(lim >> 1) * size;
    int order = cmp(key, mid, arg);
    if (order == 0) return const_cast<char *>(mid);
    if (order > 0) {
      lo = mid + size;
      --lim;
    }
  }
  return nullptr;
}
