// Wildcard matching as the shell does it for file names (POSIX.2 pattern
// matching notation), with the ASCII case folding of util_lower_map.
//
// Traps: a bracket expression's first element may be ']'; a '-' right before
// the closing ']' is a member, not a range; a '\' may quote either end of a
// range; a pattern may end inside a bracket expression or right after a
// quoting '\', and the scan must then stop at the terminating NUL rather than
// step over it. The leading-period rule applies at the top level only: the
// search after a '*' runs without it.
#include "util/fnmatch.h"

#include "util/basic.h"

namespace {

using util::FNM_CASEFOLD;
using util::FNM_LEADING_DIR;
using util::FNM_NOESCAPE;
using util::FNM_NOMATCH;
using util::FNM_PATHNAME;
using util::FNM_PERIOD;

struct wild_scan {
  const char *string_start;
  int flags;

  unsigned char fold(char c) const {
    unsigned char u = static_cast<unsigned char>(c);
    return (flags & FNM_CASEFOLD) ? util_lower_map[u] : u;
  }
  bool escapes(unsigned char c) const { return c == '\\' && !(flags & FNM_NOESCAPE); }
  // A '.' that FNM_PERIOD keeps for a literal '.' of the pattern.
  bool leading_period(const char *n) const {
    return (flags & FNM_PERIOD) && *n == '.' &&
           (n == string_start || ((flags & FNM_PATHNAME) && n[-1] == '/'));
  }
};

int wild_match(const char *pattern, const char *string, const wild_scan &s);

// A bracket expression at P (just after its '['), against the character *N.
// Returns the pattern position after the closing ']' on a match, null on a
// failure.
const char *wild_bracket(const char *p, const char *n, const wild_scan &s) {
  bool negate = *p == '!' || *p == '^';
  if (negate) ++p;
  unsigned char want = s.fold(*n);
  unsigned char c = static_cast<unsigned char>(*p++);
  // The first element is taken even when it is ']'.
  for (;;) {
    unsigned char lo = c;
    if (c == '\0') return nullptr;
    if (s.escapes(c)) {
      if (*p == '\0') return nullptr;
      lo = static_cast<unsigned char>(*p++);
    }
    lo = s.fold(static_cast<char>(lo));
    unsigned char hi = lo;
    c = s.fold(*p++);
    if ((s.flags & FNM_PATHNAME) && c == '/') return nullptr;
    if (c == '-' && *p != ']') {
      unsigned char end = static_cast<unsigned char>(*p++);
      if (s.escapes(end)) end = static_cast<unsigned char>(*p++);
      if (end == '\0') return nullptr;
      hi = s.fold(static_cast<char>(end));
      c = static_cast<unsigned char>(*p++);
    }
    if (want >= lo && want <= hi) break;  // a member
    if (c == ']') return negate ? p : nullptr;
  }
  // A member: skip to the closing ']', honouring quotes. C is the character
  // after the member, not yet looked at.
  while (c != ']') {
    if (c == '\0') return nullptr;
    if (s.escapes(c)) {
      if (*p == '\0') return nullptr;
      ++p;
    }
    c = static_cast<unsigned char>(*p++);
  }
  return negate ? nullptr : p;
}

// The rest of the pattern after a '*' at position P (the '*' consumed).
int wild_star(const char *p, const char *n, const wild_scan &s) {
  if (s.leading_period(n)) return FNM_NOMATCH;
  // Further '*' add nothing; each '?' takes one character.
  unsigned char c;
  for (c = static_cast<unsigned char>(*p++); c == '?' || c == '*'; c = static_cast<unsigned char>(*p++)) {
    if (c == '?') {
      if (*n == '\0' || ((s.flags & FNM_PATHNAME) && *n == '/')) return FNM_NOMATCH;
      ++n;
    }
  }
  if (c == '\0') return 0;
  // The character the next try must start with (any, for a bracket).
  unsigned char first = s.escapes(c) ? s.fold(*p) : s.fold(static_cast<char>(c));
  --p;
  wild_scan inner = {s.string_start, s.flags & ~FNM_PERIOD};
  for (; *n != '\0'; ++n)
    if ((c == '[' || s.fold(*n) == first) && wild_match(p, n, inner) == 0) return 0;
  return FNM_NOMATCH;
}

int wild_match(const char *pattern, const char *string, const wild_scan &s) {
  const char *p = pattern;
  const char *n = string;
  while (*p != '\0') {
    unsigned char c = s.fold(*p++);
    switch (c) {
      case '?':
        if (*n == '\0') return FNM_NOMATCH;
        if ((s.flags & FNM_PATHNAME) && *n == '/') return FNM_NOMATCH;
        if (s.leading_period(n)) return FNM_NOMATCH;
        break;
      case '*':
        return wild_star(p, n, s);
      case '[':
        if (*n == '\0' || s.leading_period(n)) return FNM_NOMATCH;
        p = wild_bracket(p, n, s);
        if (p == nullptr) return FNM_NOMATCH;
        break;
      case '\\':
        if (!(s.flags & FNM_NOESCAPE)) {
          // A trailing '\' quotes nothing and matches nothing.
          if (*p == '\0') return FNM_NOMATCH;
          c = s.fold(*p++);
        }
        if (s.fold(*n) != c) return FNM_NOMATCH;
        break;
      default:
        if (s.fold(*n) != c) return FNM_NOMATCH;
        break;
    }
    ++n;
  }
  if (*n == '\0') return 0;
  if ((s.flags & FNM_LEADING_DIR) && *n == '/') return 0;
  return FNM_NOMATCH;
}

}  // namespace

namespace util {

int fnmatch(const char *pattern, const char *string, int flags) {
  wild_scan s = {string, flags};
  return wild_match(pattern, string, s);
}

}  // namespace util
