// Labelled messages of the debug displays.
#include "tools/lintrel/dbgmsg.h"

#include <cstdarg>

#include "tools/common/sharix.h"

// Three printers hand their arguments and a label to one helper, which counts the message and
// writes it to stderr.
uint64_t dbgmsg_count;

namespace {

void labelled(const char *label, const char *format, va_list args) {
  ++dbgmsg_count;
  // Keeps earlier display text ahead of the message when both streams share a destination.
  std::fflush(stdout);
  // The label is itself a format: its single %s takes the program name.
  std::fprintf(stderr, label, tool_program_name);
  std::vfprintf(stderr, format, args);
}

}  // namespace

void report_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  labelled("%s: Error: ", format, args);
  va_end(args);
}

void warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  labelled("%s: Warning: ", format, args);
  va_end(args);
}

void report_info(const char *format, ...) {
  va_list args;
  va_start(args, format);
  labelled("%s: Info: ", format, args);
  va_end(args);
}
