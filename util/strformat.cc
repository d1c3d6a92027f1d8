// printf-style formatting into a std::string.
#include "util/strformat.h"

#include <cstdarg>
#include <cstdio>

std::string util_string_format(const char *format, ...) {
  // Most texts fit the stack buffer; a longer one is formatted a second time
  // into a string of its exact length.
  char small[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
  std::string big((size_t)n, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), (size_t)n + 1, format, ap);
  va_end(ap);
  return big;
}
