// Wildcard matching over arbitrary patterns and strings: the first byte gives
// the flags, a NUL splits pattern from string. Both are copied into blocks of
// their exact size so that a read past a terminator is caught.
//
// The matcher backtracks once per '*', so its time grows exponentially with
// the number of stars; patterns with more than four are skipped to keep the
// fuzzer on the parsing paths rather than on known slow inputs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/fnmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int flags = data[0] & 31;
  const char *rest = reinterpret_cast<const char *>(data + 1);
  size_t rest_len = size - 1;
  const char *split = static_cast<const char *>(std::memchr(rest, '\0', rest_len));
  size_t plen = split ? static_cast<size_t>(split - rest) : rest_len;
  if (std::count(rest, rest + plen, '*') > 4) return 0;
  size_t slen = split ? rest_len - plen - 1 : 0;
  char *pattern = static_cast<char *>(std::malloc(plen + 1));
  char *string = static_cast<char *>(std::malloc(slen + 1));
  std::memcpy(pattern, rest, plen);
  pattern[plen] = '\0';
  if (slen) std::memcpy(string, split + 1, slen);
  string[slen] = '\0';
  int r = util::fnmatch(pattern, string, flags);
  if (r != 0 && r != util::FNM_NOMATCH) std::abort();
  // A pattern without special characters matches exactly itself.
  bool literal = std::strpbrk(pattern, "*?[\\") == nullptr &&
                 !(flags & (util::FNM_CASEFOLD | util::FNM_LEADING_DIR));
  if (literal && (r == 0) != (std::strcmp(pattern, string) == 0)) std::abort();
  std::free(pattern);
  std::free(string);
  return 0;
}
