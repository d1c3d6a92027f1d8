// Source-line queries of the ELF vectors and the release of what they cached.
#ifndef VEK_ELF_ELF_LINES_H
#define VEK_ELF_ELF_LINES_H

#include <cstdint>

#include "vek/vek.h"

struct vek_elf_function_table;

// The last answer of the symbol-table fallback (the file's
// symtab_function_cache), and the indexes that let a miss find its answer
// without walking the whole symbol table.
struct vek_elf_function_cache {
  vek_section_record *section;
  vek_symbol_record *function;
  const char *file_name;
  uint64_t size;
  uint64_t code_offset;
  vek_elf_function_table *tables;  // heap, freed with the cached info
};

// The symbol-table function around offset in section (nearest preceding
// function symbol), cached per file; null when none. The function symbols of
// each (symbol array, section) are indexed on first use, so the symbol array
// must not change until the file's cached info is released.
vek_symbol_record *_vek_elf_function_by_symbols(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                                uint64_t offset, const char **file_name, const char **function_name);
bool _vek_elf_locate_line_with_alt(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                                   vek_section_record *section, uint64_t offset, const char **file_name,
                                   const char **function_name, uint32_t *line, uint32_t *discriminator);
bool _vek_elf_locate_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                          const char **file_name, const char **function_name, uint32_t *line,
                          uint32_t *discriminator);
bool _vek_elf_locate_symbol_line(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                                 const char **file_name, uint32_t *line);
bool _vek_elf_locate_inliner(vek *handle, const char **file_name, const char **function_name, uint32_t *line);
bool _vek_elf_release_cached_info(vek *handle);
// Line records per symbol are not kept for ELF: calling this is an internal
// error that ends the process.
vek_line_record *_vek_elf_get_lineno(vek *handle, vek_symbol_record *symbol);

#endif
