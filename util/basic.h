// Basic services of the utility library: allocation that ends the program
// when memory runs out, the exit path with its one cleanup hook, error-number
// texts, formatting into fresh blocks, and fixed ASCII character tables that
// do not depend on the locale.
#ifndef UTIL_BASIC_H
#define UTIL_BASIC_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Name shown in the out-of-memory report; the caller keeps the string alive.
void mem_set_program_name(const char *name);

// The exit-cleanup hook: called by util_exit with the status before exit().
using util_exit_hook_fn = void (*)(int status);
extern util_exit_hook_fn util_exit_hook;

// Ends the program: runs the hook, then writes out what standard output
// still holds. Output that could not be written (a full disk, a closed
// pipe) makes a status of 0 into 1, with the message "NAME: stdout: REASON";
// a run that already failed has reported its own cause and keeps its status.
[[noreturn]] void util_exit(int status);
[[noreturn]] void mem_report_exhausted(size_t size);

void *mem_alloc_or_die(size_t size);
void *mem_calloc_or_die(size_t count, size_t size);
void *mem_realloc_or_die(void *block, size_t size);
char *mem_strdup_or_die(const char *s);
char *mem_strndup_or_die(const char *s, size_t n);

const char *util_errno_text(int errnum);

char *mem_format_or_die(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *mem_vformat_or_die(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
// An upper bound of the formatted length including the terminating NUL.
int mem_format_length(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));

void util_hexdigits_init();

// Character class bits of util_char_class.
enum : uint16_t {
  UTIL_CC_BLANK = 0x001,
  UTIL_CC_CONTROL = 0x002,
  UTIL_CC_DIGIT = 0x004,
  UTIL_CC_LOWER = 0x008,
  UTIL_CC_PRINT = 0x010,
  UTIL_CC_PUNCT = 0x020,
  UTIL_CC_SPACE = 0x040,
  UTIL_CC_UPPER = 0x080,
  UTIL_CC_XDIGIT = 0x100,
  UTIL_CC_IDSTART = 0x200,
  UTIL_CC_LINE_END = 0x400,
  UTIL_CC_NUL_OR_INLINE_SPACE = 0x800,
  UTIL_CC_ALPHA = UTIL_CC_LOWER | UTIL_CC_UPPER,
  UTIL_CC_ALNUM = UTIL_CC_ALPHA | UTIL_CC_DIGIT,
  UTIL_CC_IDCHAR = UTIL_CC_IDSTART | UTIL_CC_DIGIT,
  UTIL_CC_GRAPH = UTIL_CC_ALNUM | UTIL_CC_PUNCT,
};

extern const uint16_t util_char_class[256];
extern const unsigned char util_upper_map[256];
extern const unsigned char util_lower_map[256];
// Value of a hexadecimal digit, or UTIL_HEX_BAD for any other byte.
extern const unsigned char util_hex_value[256];
constexpr unsigned char UTIL_HEX_BAD = 99;

inline bool util_char_is(unsigned char c, uint16_t bits) { return (util_char_class[c] & bits) != 0; }
inline bool util_isspace(int c) { return util_char_is((unsigned char)c, UTIL_CC_SPACE); }
inline bool util_isdigit(int c) { return util_char_is((unsigned char)c, UTIL_CC_DIGIT); }
inline bool util_isxdigit(int c) { return util_char_is((unsigned char)c, UTIL_CC_XDIGIT); }
inline bool util_isalpha(int c) { return util_char_is((unsigned char)c, UTIL_CC_ALPHA); }
inline bool util_isalnum(int c) { return util_char_is((unsigned char)c, UTIL_CC_ALNUM); }
inline bool util_isupper(int c) { return util_char_is((unsigned char)c, UTIL_CC_UPPER); }
inline bool util_islower(int c) { return util_char_is((unsigned char)c, UTIL_CC_LOWER); }
inline bool util_isprint(int c) { return util_char_is((unsigned char)c, UTIL_CC_PRINT); }
inline bool util_iscntrl(int c) { return util_char_is((unsigned char)c, UTIL_CC_CONTROL); }
inline bool util_isblank(int c) { return util_char_is((unsigned char)c, UTIL_CC_BLANK); }
inline bool util_ispunct(int c) { return util_char_is((unsigned char)c, UTIL_CC_PUNCT); }
inline int util_toupper(int c) { return util_upper_map[(unsigned char)c]; }
inline int util_tolower(int c) { return util_lower_map[(unsigned char)c]; }

#endif
