// Allocation with exit on failure, the exit path and the ASCII tables.
#include "util/basic.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the caller's pointer, not a copy, and is never null: mem_set_program_name turns null into
// "". The reports below can therefore test its first character without a null check.
const char *g_program_name = "";
// Shared by every call of util_errno_text that needs the fallback, so a later such call overwrites
// the text an earlier one returned.
char g_errno_buf[64];

// The classes overlap, so bits are gathered with |=: 'a' ends as LOWER, IDSTART, PRINT and XDIGIT,
// 0x318. The loop stops at 127 and the zeroed rest stays, so bytes from 128 up belong to no class.
constexpr std::array<uint16_t, 256> make_char_class() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    uint16_t v = 0;
    if (c == 9 || c == 32) v |= UTIL_CC_BLANK;
    if (c < 32 || c == 127) v |= UTIL_CC_CONTROL;
    if (c >= '0' && c <= '9') v |= UTIL_CC_DIGIT | UTIL_CC_XDIGIT;
    if (c >= 'a' && c <= 'z') v |= UTIL_CC_LOWER | UTIL_CC_IDSTART;
    if (c >= 'A' && c <= 'Z') v |= UTIL_CC_UPPER | UTIL_CC_IDSTART;
    if (c >= 32 && c <= 126) v |= UTIL_CC_PRINT;
    if ((c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
        (c >= 0x7b && c <= 0x7e))
      v |= UTIL_CC_PUNCT;
    if ((c >= 9 && c <= 13) || c == 32) v |= UTIL_CC_SPACE;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= UTIL_CC_XDIGIT;
    if (c == '_') v |= UTIL_CC_IDSTART;
    if (c == 10 || c == 13) v |= UTIL_CC_LINE_END;
    // NUL is in this class though not in UTIL_CC_SPACE, while 10 and 13 are left out, so skipping
    // over this class stops at a line end.
    if (c == 0 || c == 9 || c == 11 || c == 12 || c == 32) v |= UTIL_CC_NUL_OR_INLINE_SPACE;
    t[c] = v;
  }
  return t;
}

// Starts from the identity, so everything but the 26 ASCII letters of the other case maps to
// itself, bytes from 128 up included.
constexpr std::array<unsigned char, 256> make_case_map(bool upper) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int m = c;
    if (upper && c >= 'a' && c <= 'z') m = c - 'a' + 'A';
    if (!upper && c >= 'A' && c <= 'Z') m = c - 'A' + 'a';
    t[c] = (unsigned char)m;
  }
  return t;
}

constexpr std::array<unsigned char, 256> make_hex_value() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    unsigned char v = UTIL_HEX_BAD;
    if (c >= '0' && c <= '9') v = (unsigned char)(c - '0');
    if (c >= 'a' && c <= 'f') v = (unsigned char)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') v = (unsigned char)(c - 'A' + 10);
    t[c] = v;
  }
  return t;
}

constexpr auto k_char_class = make_char_class();
constexpr auto k_upper = make_case_map(true);
constexpr auto k_lower = make_case_map(false);
constexpr auto k_hex = make_hex_value();

static_assert(k_char_class['A'] == (UTIL_CC_UPPER | UTIL_CC_PRINT | UTIL_CC_XDIGIT | UTIL_CC_IDSTART));
static_assert(k_char_class[0xe9] == 0);
static_assert(k_hex['g'] == UTIL_HEX_BAD && k_hex['F'] == 15);

}  // namespace


// R8 and R64 expand R where they are used, so redefining R before each array picks another source
// table; four R64 blocks give the 256 entries. All entries are constants, so the arrays are ready
// before any dynamic initializer runs.
const uint16_t util_char_class[256] = {
#define R(i) k_char_class[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R
};
const unsigned char util_upper_map[256] = {
#define R(i) k_upper[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
};
const unsigned char util_lower_map[256] = {
#define R(i) k_lower[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
};
const unsigned char util_hex_value[256] = {
#define R(i) k_hex[i]
    R64(0), R64(64), R64(128), R64(192)
#undef R
};
#undef R8
#undef R64

util_exit_hook_fn util_exit_hook = nullptr;

void mem_set_program_name(const char *name) { g_program_name = name ? name : ""; }

void util_exit(int status) {
  // Runs before the flush, so whatever the hook prints to stdout is covered by the check below. It
  // sees the status as passed in, even if that check then changes 0 to 1.
  if (util_exit_hook) util_exit_hook(status);
  // exit() flushes the stream too, but drops the result. An error flag
  // left by an earlier flush means bytes were lost even when this one has
  // nothing left to write; that flush's cause is gone by now.
  int flushed = std::fflush(stdout);
  // When the flush fails, || skips ferror, so errno is still the one fflush left when its text is
  // looked up.
  if ((flushed != 0 || std::ferror(stdout)) && status == 0) {
    std::fprintf(stderr, "%s%sstdout: %s\n", g_program_name, *g_program_name ? ": " : "",
                 flushed != 0 ? util_errno_text(errno) : "write error");
    status = 1;
  }
  std::exit(status);
}

void mem_report_exhausted(size_t size) {
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", g_program_name,
               *g_program_name ? ": " : "", (unsigned long)size);
  util_exit(1);
}

void *mem_alloc_or_die(size_t size) {
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  if (size == 0) size = 1;
  void *p = std::malloc(size);
  if (!p) mem_report_exhausted(size);
  return p;
}

void *mem_calloc_or_die(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *p = std::calloc(count, size);
  if (!p) mem_report_exhausted(count * size);
  return p;
}

void *mem_realloc_or_die(void *block, size_t size) {
  // realloc to size 0 may free the block and return null, which would look like a failure.
  if (size == 0) size = 1;
  void *p = block ? std::realloc(block, size) : std::malloc(size);
  if (!p) mem_report_exhausted(size);
  return p;
}

char *mem_strdup_or_die(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *p = (char *)mem_alloc_or_die(n);
  std::memcpy(p, s, n);
  return p;
}

char *mem_strndup_or_die(const char *s, size_t n) {
  // strnlen reads at most n bytes, so s needs no terminator within them: "abcdef" with n = 3 gives
  // "abc" in a 4-byte block.
  size_t len = strnlen(s, n);
  char *p = (char *)mem_alloc_or_die(len + 1);
  std::memcpy(p, s, len);
  p[len] = '\0';
  return p;
}

const char *util_errno_text(int errnum) {
  const char *t = std::strerror(errnum);
  if (t) return t;
  std::snprintf(g_errno_buf, sizeof g_errno_buf, "undocumented error #%d", errnum);
  return g_errno_buf;
}

// The classic estimate: format length, plus 30 per conversion, plus widths,
// precisions, string lengths and the largest exponents of floating values.
// It under-estimates some conversions (wide floats, %jd, huge widths), so the
// exact length from vsnprintf is taken when it is larger.
int mem_format_length(const char *format, va_list ap) {
  va_list args;
  // Reading arguments uses up a va_list, so the estimate and the exact measurement each walk their
  // own copy and ap stays unread.
  va_copy(args, ap);
  long long total = (long long)std::strlen(format) + 1;
  const char *p = format;
  while (*p) {
    if (*p++ != '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    if (*p == '*') {
      ++p;
      int w = va_arg(args, int);
      // A negative * width means left-justified in its absolute value. Widening before the
      // negation keeps INT_MIN from overflowing.
      total += w < 0 ? -(long long)w : w;
    } else {
      // strtoul also moves p past the digits; without digits it adds 0 and leaves p in place.
      total += std::strtoul(p, const_cast<char **>(&p), 10);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int w = va_arg(args, int);
        total += w < 0 ? -(long long)w : w;
      } else {
        total += std::strtoul(p, const_cast<char **>(&p), 10);
      }
    }
    // Decides which type va_arg must take, since a wrong one would misread the arguments that
    // follow. 'h' changes nothing because short values arrive as int; "ll" counts to 2.
    int mods = 0;
    for (;; ++p) {
      if (*p == 'h') continue;
      if (*p == 'l' || *p == 'L') { ++mods; continue; }
      if (*p == 'z') { mods = 3; continue; }
      if (*p == 't') { mods = 4; continue; }
      break;
    }
    if (!*p) break;
    char conv = *p++;
    // For "%5d" the sum is 3 + 1 + 5 + 30 = 39, well above the 6 bytes that 42 needs.
    total += 30;
    switch (conv) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (mods <= 1 || mods == 3 || mods == 4) {
          if (mods == 0) (void)va_arg(args, int);
          else (void)va_arg(args, long);
        } else if (mods == 2) {
          (void)va_arg(args, long long);
        }
        break;
      case 'c': (void)va_arg(args, int); break;
      case 'p': case 'n': (void)va_arg(args, void *); break;
      case 's': {
        const char *s = va_arg(args, const char *);
        total += s ? (long long)std::strlen(s) : 6;
        break;
      }
      case 'e': case 'E': case 'f': case 'g': case 'G':
        if (mods == 0) { (void)va_arg(args, double); total += 308; }
        else { (void)va_arg(args, long double); total += 4932; }
        break;
      default: break;
    }
  }
  va_end(args);
  va_list again;
  va_copy(again, ap);
  int exact = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  // A negative result from vsnprintf leaves the estimate standing.
  if (exact >= 0 && (long long)exact + 1 > total) total = (long long)exact + 1;
  if (total > 0x7fffffff) total = 0x7fffffff;
  return (int)total;
}

char *mem_vformat_or_die(const char *format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // This pass only measures, on a copy, because the second pass needs ap from its start.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  char *buf = (char *)mem_alloc_or_die((size_t)n + 1);
  std::vsnprintf(buf, (size_t)n + 1, format, ap);
  return buf;
}

char *mem_format_or_die(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *r = mem_vformat_or_die(format, ap);
  va_end(ap);
  return r;
}

// Does nothing: util_hex_value is a constant table and needs no setup at run time.
void util_hexdigits_init() {}
