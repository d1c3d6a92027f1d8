// Readers of the exception-frame header display, open to tests.
#ifndef TOOLS_LINTREL_DWARF_EHHDR_H
#define TOOLS_LINTREL_DWARF_EHHDR_H

#include <cstdint>

// "format, application" of a DW_EH_PE encoding, or "omit"; one static
// buffer that each call overwrites.
const char *pointer_encoding_name(unsigned encoding);
// Reads a value in the encoding's format; *size is the bytes used, 0 when
// nothing usable was read.
uint64_t read_eh_hdr_value(unsigned encoding, const unsigned char *position, const unsigned char *end,
                           uint32_t *size);

#endif
