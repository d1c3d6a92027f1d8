// Message printers with a fixed label ("Error: ", "Warning: ", "Info: ") and
// the byte-order readers and writers of the debug displays, with the reader
// chosen for the file being dumped.
#ifndef TOOLS_LINTREL_DBGMSG_H
#define TOOLS_LINTREL_DBGMSG_H

#include <cstdint>
#include <cstdio>

using byte_reader_fn = uint64_t (*)(const unsigned char *field, int size);

// The reader of the file being dumped, or null when its byte order is unknown.
extern byte_reader_fn current_byte_reader;

uint64_t byte_read_le(const unsigned char *field, int size);
uint64_t byte_read_be(const unsigned char *field, int size);
int64_t byte_read_signed(const unsigned char *field, int size);
void byte_put_le(unsigned char *field, uint64_t value, int size);
void byte_put_be(unsigned char *field, uint64_t value, int size);

// "<program>: Error: ", "Warning: " or "Info: " and the text; no newline is added.
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
// How many of those messages the run has printed: a walk that compares the
// count before and after knows whether it said anything.
extern uint64_t dbgmsg_count;

#endif
