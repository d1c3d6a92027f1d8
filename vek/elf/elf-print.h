// The ELF private-header printer (program headers, dynamic section, symbol
// version tables) and the two layout helpers it shares with the writer.
#ifndef VEK_ELF_ELF_PRINT_H
#define VEK_ELF_ELF_PRINT_H

#include <cstdint>
#include <cstdio>

#include "vek/vek.h"

// The print_file_private slot of every ELF vector.
bool _vek_elf_print_private_headers(vek *file, FILE *stream);

// The name of a segment type ("LOAD", "GNU_EH_FRAME" is "EH_FRAME", ...), or
// null for a type without a name (PT_GNU_PROPERTY included).
const char *_vek_elf_segment_type_name(uint64_t type);

// The output ELF index of a section; SHN_INTERNAL_BAD (with the error
// "nonrepresentable section on output") when it has none. Reserved indices
// come in their 32-bit internal forms (SHN_INTERNAL_ABS, ...).
uint32_t _vek_elf_index_of_section(vek *file, vek_section_record *section);

#endif
