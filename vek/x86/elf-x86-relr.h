// Compact relative relocations (DT_RELR, ELF gABI "Relative relocation
// table") of x86 links: the candidates collected per input section, the
// sizing of .relr.dyn on each layout pass and its words.
#ifndef VEK_X86_ELF_X86_RELR_H
#define VEK_X86_ELF_X86_RELR_H

#include "vek/x86/elf-x86-table.h"

// Appends a record to ARRAY; false (after the link's message) when memory
// runs out. LOCAL is null for a global symbol, whose ENTRY is given.
bool _vek_x86_add_relative_reloc_record(vek_link_params *info, vek_x86_relative_reloc_array *array,
                                        const elf_rela_rec *rel, vek_section_record *section,
                                        vek_section_record *symbol_section, vek_elf_link_sym *entry,
                                        const elf_sym_rec *local, uint64_t offset, bool *keep_symbols);
// One sizing (FINISH null) or finishing pass over one array of TABLE.
bool elf_x86_size_or_finish_relative_reloc(bool x86_64, vek_link_params *info, vek_x86_link_table *table,
                                           bool unaligned, elf_rela_rec *finish);
// Builds the DT_RELR words from the sorted addresses of the aligned
// records. With RELAYOUT the section may grow (and *RELAYOUT is set);
// without it a growth is the fatal size-change message and false.
bool _vek_x86_elf_build_relr_words(vek_link_params *info, vek_x86_link_table *table, bool *relayout);
// qsort order of records by run-time address.
int _vek_x86_relative_reloc_address_order(const void *a, const void *b);

#endif
