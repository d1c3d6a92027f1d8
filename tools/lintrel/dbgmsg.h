// Message printers with a fixed label ("Error: ", "Warning: ", "Info: ") for
// the debug displays.
#ifndef TOOLS_LINTREL_DBGMSG_H
#define TOOLS_LINTREL_DBGMSG_H

#include <cstdint>
#include <cstdio>

// "<program>: Error: ", "Warning: " or "Info: " and the text; no newline is added.
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
// How many of those messages the run has printed: a walk that compares the
// count before and after knows whether it said anything.
extern uint64_t dbgmsg_count;

#endif
