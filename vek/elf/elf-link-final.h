// The final link of an ELF output: the state one final link shares between
// writing the symbol table, relocating each input and emitting the output
// relocations, and the operations of those steps. The entry point is
// vek_elf_final_link, the link_complete slot of the ELF vectors.
#ifndef VEK_ELF_ELF_LINK_FINAL_H
#define VEK_ELF_ELF_LINK_FINAL_H

#include <initializer_list>

#include "vek/elf/elf-link.h"
#include "vek/hash.h"

// Local-name hash entry of unique local symbols: the base length of the
// name and the next suffix number.
struct elf_local_name_entry {
  vek_strhash_entry root;
  uint64_t base_length;
  uint64_t next_suffix;
};

struct elf_final_link_state {
  vek_link_params *info;
  vek *output;
  elf_strtab_pool *symbol_strings;  // the .strtab builder
  vek_section_record *hash_section;
  vek_section_record *versym_section;
  // Scratch buffers sized for the largest input.
  unsigned char *contents;
  void *external_relocs;
  elf_rela_rec *internal_relocs;
  void *external_syms;
  unsigned char *local_shndx;
  elf_sym_rec *internal_syms;
  int64_t *local_indexes;
  vek_section_record **local_sections;
  // The output's section-index words (null: none; all ones: none wanted).
  uint32_t *symtab_shndx;
  uint64_t file_symbol_count;
  vek_strhash *local_names;
  // Sizes of the scratch buffers.
  uint64_t symbol_capacity;
  uint64_t reloc_capacity;
  uint64_t contents_capacity;
  uint64_t external_relocs_capacity;
};

// One buffered output symbol: the symbol (whose name is a .strtab builder
// index, all ones for none) and its index in .symtab.
struct elf_output_symbol_row {
  elf_sym_rec symbol;
  uint64_t destination;
};

struct elf_output_symbol_walk {
  bool failed;
  bool local_pass;
  bool file_symbol_done;
  elf_final_link_state *state;
};

bool vek_elf_final_link(vek *output, vek_link_params *info);

// Globals and output symbols.
bool elf_link_output_extsym(vek_link_sym *entry, void *walk);
int _vek_elf_output_symbol(elf_final_link_state *state, const char *name, elf_sym_rec *symbol,
                           vek_section_record *section, vek_elf_link_sym *entry);
bool _vek_elf_flush_output_symbols(elf_final_link_state *state);
void _vek_elf_final_link_release(vek *output, elf_final_link_state *state);
vek_strhash_entry *_vek_elf_local_name_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name);

// Output relocations.
bool _vek_elf_size_reloc_section(vek *output, elf_reloc_data *data);
bool elf_link_adjust_relocs(vek *output, vek_section_record *section, elf_reloc_data *data, bool sort,
                            vek_link_params *info);
uint64_t _vek_elf_sort_dynamic_relocs(vek *output, vek_link_params *info, vek_section_record **section);
// Stable order by offset of COUNT external relocations of SIZE bytes each
// (the offset is the first field), in O(n log n).
bool _vek_elf_sort_relocs_by_offset(vek *output, unsigned char *entries, uint64_t count, uint32_t size);

// One input of the final link and generated relocations.
bool elf_link_input_vek(elf_final_link_state *state, vek *input);
// Whether the tables of HEADERS (null entries skipped) lie within FILE: a
// table that a damaged header puts past the end sizes no scratch buffer and
// is refused before it is read.
bool _vek_elf_headers_fit_file(vek *file, std::initializer_list<const elf_shdr_rec *> headers);
bool elf_reloc_link_order(vek *output, vek_link_params *info, vek_section_record *section,
                          vek_link_order_item *item);

// Complex relocations.
bool _vek_elf_eval_complex_symbol(uint64_t *result, const char **text, vek *input, elf_final_link_state *state,
                                  uint64_t dot, elf_sym_rec *local_symbols, uint64_t local_count, bool is_signed);
bool _vek_elf_resolve_complex_symbol(const char *name, vek *input, elf_final_link_state *state, uint64_t *result,
                                     elf_sym_rec *local_symbols, uint64_t local_count);
bool _vek_elf_resolve_complex_section(const char *name, vek_section_record *first, uint64_t *result, vek *input);
bool _vek_elf_text_starts_with(const char *text, const char *prefix);
vek_reloc_result vek_elf_store_complex_reloc_field(vek *input, vek_section_record *section, unsigned char *contents,
                                                   const elf_rela_rec *reloc,
                                                   uint64_t value);

#endif
