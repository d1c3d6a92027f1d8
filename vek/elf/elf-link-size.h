// The records and operations that settle an ELF link's symbols and size its
// dynamic sections once every input is in: the walk states, the version
// rules, the hash-section helpers and the two sizing entry points a link
// front end calls.
#ifndef VEK_ELF_ELF_LINK_SIZE_H
#define VEK_ELF_ELF_LINK_SIZE_H

#include "vek/elf/elf-link.h"

// State of the fix-up, adjustment and version-assignment walks.
struct vek_elf_fixup_state {
  vek_link_params *info;
  bool failed;
};

// State of the sweep after section garbage collection: the link and the
// back end's hide operation (null: the generic one).
struct vek_elf_sweep_state {
  vek_link_params *info;
  void (*hide)(vek_link_params *info, vek_elf_link_sym *entry, bool force_local);
};

// State of the version-need walks: the link, the next version index (an
// auxiliary entry's "other" field is this plus one) and whether a step
// failed.
struct elf_version_need_info {
  vek_link_params *info;
  uint32_t next_index;
  bool failed;
};

// Flag fix-up and dynamic adjustment.
bool _vek_elf_settle_symbol_flags(vek_elf_link_sym *entry, vek_elf_fixup_state *state);
bool _vek_elf_place_dynamic_symbol(vek_link_sym *entry, void *state);
bool _vek_elf_note_text_relocs(vek_link_sym *entry, void *info);
vek_section_record *_vek_elf_first_readonly_dynreloc_section(vek_elf_link_sym *entry);
bool _vek_elf_sweep_symbol(vek_link_sym *entry, void *state);
bool _vek_elf_symbol_to_merged_offset(vek_link_sym *entry, void *output);

// Versions.
bool _vek_elf_match_version_of_symbol(vek_link_params *info, vek_elf_link_sym *entry, const char *version,
                                      vek_version_node **node, bool *hide);
bool _vek_elf_assign_symbol_version(vek_link_sym *entry, void *state);
bool _vek_elf_note_version_need(vek_link_sym *entry, void *state);
elf_verneed_rec *_vek_elf_add_libc_version_need(elf_version_need_info *state, elf_verneed_rec *need,
                                                const char *version, int *minimum);
bool elf_link_check_versioned_symbol(vek_link_params *info, const elf_backend_record *backend,
                                     vek_elf_link_sym *entry);

// Hash sections.
struct elf_gnu_hash_state {
  vek *output;
  const elf_backend_record *backend;
  uint64_t hashed_count;
  uint64_t mask_bits;
  uint64_t *hash_codes;
  uint64_t *hash_by_index;
  uint64_t *bucket_next_index;
  uint64_t *bucket_remaining;
  uint64_t *bloom;
  unsigned char *contents;
  uint64_t xlat_offset;
  int64_t min_dynindx;
  uint64_t bucket_count;
  uint64_t first_hashed_index;
  int64_t unhashed_next;
  int32_t shift1;
  int32_t shift2;
  uint64_t bloom_mask;
  bool failed;
};
struct elf_sysv_hash_state {
  uint64_t *next;
  bool failed;
};
uint64_t _vek_elf_choose_bucket_count(vek_link_params *info, const uint64_t *hashes, uint64_t count, bool gnu);
bool _vek_elf_collect_sysv_hash(vek_link_sym *entry, void *state);
bool _vek_elf_collect_gnu_hash(vek_link_sym *entry, void *state);
bool _vek_elf_fill_gnu_hash(vek_link_sym *entry, void *state);
bool _vek_elf_finish_dynstr_offsets(vek_link_sym *entry, void *dynstr);
bool _vek_elf_dynsym_wants_hash(vek_elf_link_sym *entry);
void _vek_elf_pick_text_and_data_index_sections(vek *output, vek_link_params *info);

// Sizing.
bool vek_elf_prepare_dynamic_sections(vek *output, const char *soname, const char *rpath, const char *filter,
                                      const char *audit, const char *depaudit, const char *const *aux_filters,
                                      vek_link_params *info, vek_section_record **interp);
bool vek_elf_settle_stack_size(vek *output, const char *legacy_name, int64_t default_size);
bool _vek_elf_link_trim_group_sections(vek_link_params *info);
bool vek_elf_size_dynsym_hash_dynstr(vek *output, vek_link_params *info);

#endif
