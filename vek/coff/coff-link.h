// The COFF link: the link table and its entries, the state the final link
// shares with the step that links one input file, and the operations the
// "pei-x86-64" vector's link slots and backend hooks hold.
//
// Entries live in the link table's pool and stay trivially destructible.
// Output symbol index of an entry: -1 not written yet, -2 must be written
// because an output relocation refers to it, -3 defined in a discarded
// section.
#ifndef VEK_COFF_COFF_LINK_H
#define VEK_COFF_COFF_LINK_H

#include <cstdint>
#include <type_traits>

#include "vek/coff/coff.h"
#include "vek/hash.h"
#include "vek/linker.h"
#include "vek/stabs.h"

constexpr int64_t COFF_SYMTAB_UNWRITTEN = -1;
constexpr int64_t COFF_SYMTAB_NEEDED = -2;
constexpr int64_t COFF_SYMTAB_DISCARDED = -3;

// link_flags of coff_link_sym.
constexpr uint16_t COFF_LINK_PE_SECTION_SYMBOL = 0x1;

struct coff_link_table {
  vek_link_table base;
  vek_stab_link_info stab_state;
  vek_strhash decoration_hash;
};

struct coff_link_sym {
  vek_link_sym base;
  int64_t symtab_index;
  uint16_t coff_type;
  uint8_t storage_class;
  uint8_t aux_count;
  vek *aux_owner;
  coff_internal_aux *aux_entries;
  uint16_t link_flags;
};
static_assert(std::is_trivially_destructible_v<coff_link_sym>);

struct coff_decoration_entry {
  vek_strhash_entry root;
  coff_link_sym *decorated;
};

// The relocations of one output section of a relocatable link: internal
// relocations and, per relocation, the link entry whose output index its
// symbol takes once the globals are written.
struct coff_reloc_record {
  coff_internal_reloc *relocs;
  coff_link_sym **entries;
};

struct coff_final_link_state {
  vek_link_params *info;
  vek *output;
  bool failed;
  bool globals_to_statics;
  vek_string_block *strings;
  coff_reloc_record *section_relocs;  // relocatable output only, by target index
  int64_t last_file_index;
  coff_internal_symbol last_file;
  int64_t last_bf_index;
  coff_internal_aux last_bf;
  vek_strhash debug_merge;
  bool debug_merge_ready;
  // Scratch buffers sized for the largest input.
  coff_internal_symbol *internal_symbols;
  vek_section_record **sections;
  int64_t *symbol_indexes;
  unsigned char *output_symbols;
  unsigned char *line_numbers;
  unsigned char *contents;
  unsigned char *external_relocs;
  coff_internal_reloc *internal_relocs;
  // Sizes of the buffers above.
  uint64_t max_symbols;
  uint64_t max_contents;
  uint64_t max_lines;
  uint64_t max_relocs;
};

inline coff_link_table *coff_link_table_of(vek_link_params *info) {
  return reinterpret_cast<coff_link_table *>(info->link_table);
}
inline coff_link_sym **coff_link_entries_of(vek *file) {
  return reinterpret_cast<coff_link_sym **>(coff_data(file)->link_entries);
}

// Link table and symbol addition (coff-link-add.cc).
vek_link_table *coff_link_table_create(vek *output);
bool _vek_coff_link_table_init(coff_link_table *table, vek *output, vek_strhash_new_entry_fn new_entry,
                               uint32_t entry_size);
vek_strhash_entry *_vek_coff_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name);
vek_strhash_entry *_vek_coff_new_decoration_entry(vek_strhash_entry *entry, vek_strhash *table, const char *name);
bool coff_link_add_symbols(vek *file, vek_link_params *info);
bool _vek_coff_check_archive_member(vek *member, vek_link_params *info, vek_link_sym *entry, const char *name,
                                    bool *needed);

// Garbage collection and duplicate sections (coff-link-gc.cc).
coff_internal_reloc *coff_read_internal_relocs(vek *handle, vek_section_record *section, bool cache,
                                               unsigned char *raw_buffer, bool require,
                                               coff_internal_reloc *internal_buffer);
bool coff_gc_mark_section(vek_link_params *info, vek_section_record *section);
vek_section_record *coff_gc_reloc_target_section(vek_section_record *section, vek_link_params *info,
                                                 coff_internal_reloc *reloc, coff_link_sym *entry,
                                                 coff_internal_symbol *symbol);
bool coff_gc_hide_unmarked_symbol(vek_link_sym *entry, void *data);
bool coff_collect_unused_sections(vek *output, vek_link_params *info);
bool coff_discard_duplicate_section(vek *handle, vek_section_record *section, vek_link_params *info);
const char *coff_comdat_group_name(vek *handle, const vek_section_record *section);

// The final link (coff-link-final.cc) and one input file
// (coff-link-input.cc).
bool coff_final_link_run(vek *output, vek_link_params *info);
bool _vek_coff_write_global_sym(vek_link_sym *entry, void *state);
bool _vek_coff_write_task_global(vek_link_sym *entry, void *state);
vek_strhash_entry *_vek_coff_new_debug_merge_entry(vek_strhash_entry *entry, vek_strhash *table, const char *name);
bool _vek_coff_link_input_vek(coff_final_link_state *state, vek *input);
bool _vek_coff_apply_directives(vek *output, vek *input);

// Executable images among the inputs (pe-image-relink.cc): whether the link
// can take INPUT where its sections were placed (false with a message when
// a section would move to another RVA), and the change of image base its
// base relocations are to follow; that change applied to the contents of
// one of its sections.
bool _vek_pe_check_image_input(vek *output, vek *input, int64_t *rebase);
bool _vek_pe_rebase_image_section(vek *input, vek_section_record *section, unsigned char *contents,
                                  int64_t rebase);

// Relocations in the link (coff-link-reloc.cc).
bool _vek_coff_reloc_link_order(vek *output, coff_final_link_state *state, vek_section_record *out_section,
                                vek_link_order_item *item);
bool _vek_coff_generic_relocate_section(vek *output, vek_link_params *info, vek *input,
                                        vek_section_record *section, unsigned char *contents,
                                        coff_internal_reloc *relocs, coff_internal_symbol *symbols,
                                        vek_section_record **sections);
bool pe_x64_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                             unsigned char *contents, coff_internal_reloc *relocs, coff_internal_symbol *symbols,
                             vek_section_record **sections);

// Data directory, .pdata and resources after a final link
// (peXXigen-link.cc, pe-rsrc-merge.cc).
bool pe_link_fill_data_directory(vek *output, void *final_state);
int pe_pdata_compare(const void *a, const void *b);
void pe_rsrc_merge(vek *output, vek_link_params *info);

// True when SECTION is an input section the link discarded: mapped to the
// absolute output section while being neither merged nor symbols-only.
inline bool coff_section_discarded(const vek_section_record *section) {
  if (!section || vek_is_absolute_section(section)) return false;
  if (!vek_is_absolute_section(section->out_section)) return false;
  const uint32_t kind = vek_section_info_kind(section);
  return kind != VEK_SEC_INFO_MERGE && kind != VEK_SEC_INFO_JUST_SYMS;
}

#endif
