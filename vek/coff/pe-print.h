// Shared pieces of the PE private-header printer: the printer itself, its
// function-table and resource blocks, and the small bounded readers they
// use over section contents (Microsoft "PE Format").
//
// Every value shown comes from bytes checked against their section's size;
// names from the file pass through `pe_print_safe_text`, which shows a
// control byte as '^' and the byte plus 64, so a name cannot move the
// terminal's cursor or end a line of the listing.
#ifndef VEK_COFF_PE_PRINT_H
#define VEK_COFF_PE_PRINT_H

#include <cstdint>
#include <cstdio>

#include "util/reader.h"
#include "vek/vek.h"

// The little-endian number of BYTES bytes at OFF of DATA (SIZE bytes long),
// or 0 when it does not fit.
inline uint64_t pe_bytes_at(const unsigned char *data, uint64_t size, uint64_t off, unsigned bytes) {
  vek_reader r = vek_reader_make(data, size, false);
  if (!vek_reader_seek(&r, off)) return 0;
  return vek_reader_fixed(&r, bytes);
}
inline uint16_t pe_u16_at(const unsigned char *data, uint64_t size, uint64_t off) {
  return static_cast<uint16_t>(pe_bytes_at(data, size, off, 2));
}
inline uint32_t pe_u32_at(const unsigned char *data, uint64_t size, uint64_t off) {
  return static_cast<uint32_t>(pe_bytes_at(data, size, off, 4));
}
inline uint64_t pe_u64_at(const unsigned char *data, uint64_t size, uint64_t off) {
  return pe_bytes_at(data, size, off, 8);
}

// Prints at most MAX bytes of TEXT, stopping at a NUL, with control bytes
// shown as "^X".
void pe_print_safe_text(FILE *stream, const char *text, uint64_t max);

// The first section in list order whose [vma, vma + size) holds ADDRESS.
vek_section_record *pe_section_holding(vek *handle, uint64_t address);

// False when SECTION has no contents or OFFSET + SIZE passes its end; true
// when the file's size is unknown; otherwise whether the bytes lie in the
// file.
bool pe_section_range_readable(vek *handle, vek_section_record *section, uint64_t offset, uint64_t size);

bool pe_print_private_header(vek *handle, FILE *stream);
bool pe_x64_print_private_header_data(vek *handle, FILE *stream);

// The resource directory block (pe-rsrc-print.cc).
void pe_print_rsrc_section(vek *handle, FILE *stream);

// The x64 function table and unwind information (pe-x64-unwind.cc).
bool pe_x64_print_function_table(vek *handle, FILE *stream);
bool pe_x64_print_unwind_table(vek *handle, FILE *stream, vek_section_record *section);
bool pe_print_compressed_function_table(vek *handle, FILE *stream);

#endif
