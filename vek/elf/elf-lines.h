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
  // The offsets [answer_low, answer_high) of section over which a call
  // gives the last answer again and leaves the cache as it is; none known
  // when answer_known is false.
  bool answer_known;
  uint64_t answer_low;
  uint64_t answer_high;
};

// The symbol-table function around offset in section (nearest preceding
// function symbol), cached per file; null when none. The function symbols of
// each (symbol array, section) are indexed on first use, so the symbol array
// must not change until the file's cached info is released.
vek_symbol_record *_vek_elf_function_by_symbols(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                                uint64_t offset, const char **file_name, const char **function_name);
// The offsets [*low, *high) of section around offset over which
// _vek_elf_function_by_symbols, just called with these arguments, gives the
// same answer again, as long as nothing else calls it meanwhile; false when
// no such span is known.
bool _vek_elf_function_span(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                            uint64_t *low, uint64_t *high);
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
