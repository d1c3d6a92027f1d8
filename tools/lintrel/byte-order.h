// The byte-order readers and writers of the debug displays, with the reader
// chosen for the file being dumped. A field size outside 1 to 8 is a
// caller's bug: it is reported and the program ends.
#ifndef TOOLS_LINTREL_BYTE_ORDER_H
#define TOOLS_LINTREL_BYTE_ORDER_H

#include <cstdint>

using byte_reader_fn = uint64_t (*)(const unsigned char *field, int size);

// The reader of the file being dumped, or null when its byte order is unknown.
extern byte_reader_fn current_byte_reader;

uint64_t byte_read_le(const unsigned char *field, int size);
uint64_t byte_read_be(const unsigned char *field, int size);
int64_t byte_read_signed(const unsigned char *field, int size);
void byte_put_le(unsigned char *field, uint64_t value, int size);
void byte_put_be(unsigned char *field, uint64_t value, int size);

#endif
