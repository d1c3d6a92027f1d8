// printf-style formatting into a std::string, for the printers and writers
// that build their text piece by piece.
#ifndef UTIL_STRFORMAT_H
#define UTIL_STRFORMAT_H

#include <string>

// FORMAT and its arguments as vsnprintf writes them; empty when the format
// cannot be written.
std::string util_string_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
