// Shell wildcard matching: '*' for any run of characters, '?' for one, '[...]'
// for a set with ranges and negation ('!' or '^'), '\' quoting the next
// pattern character.
//
// util::fnmatch keeps the C library's name but is always called qualified,
// so that a program never silently gets the C library's matcher, whose rules
// differ in detail. Never include the C library's own fnmatch header in a
// translation unit that includes this one: it defines the flags as macros.
#ifndef UTIL_FNMATCH_H
#define UTIL_FNMATCH_H

#if defined(FNM_PATHNAME) || defined(FNM_NOMATCH) || defined(FNM_PERIOD)
#error "util/fnmatch.h cannot share a translation unit with the C library's fnmatch header"
#endif

namespace util {

// '?' and bracket expressions never match '/'; '*' may still run over it.
constexpr int FNM_PATHNAME = 1;
// '\' is an ordinary pattern character.
constexpr int FNM_NOESCAPE = 2;
// A leading '.' (at the start, or after '/' with FNM_PATHNAME) matches only
// a literal '.'.
constexpr int FNM_PERIOD = 4;
// The pattern may stop at a '/' of the string; the rest is ignored.
constexpr int FNM_LEADING_DIR = 8;
// ASCII letters compare without regard to case.
constexpr int FNM_CASEFOLD = 16;
// The result for a string that does not match.
constexpr int FNM_NOMATCH = 1;

// The same flags under this library's own names.
constexpr int WILD_PATHNAME = FNM_PATHNAME;
constexpr int WILD_NOESCAPE = FNM_NOESCAPE;
constexpr int WILD_PERIOD = FNM_PERIOD;
constexpr int WILD_LEADING_DIR = FNM_LEADING_DIR;
constexpr int WILD_CASEFOLD = FNM_CASEFOLD;
constexpr int WILD_NOMATCH = FNM_NOMATCH;

// 0 when STRING matches PATTERN under FLAGS, FNM_NOMATCH otherwise. A pattern
// that ends in a single escaping '\' (nothing left to quote) never matches.
int fnmatch(const char *pattern, const char *string, int flags);

}  // namespace util

#endif
