// What the ELF reading code and the x86 records name of the ELF linker and
// of the other ELF services: the link entry, the other link records
// (declared only) and the operations the backend records and the x86 link
// hooks call. Many of these operations have no definition in the library;
// a declaration alone costs nothing at link time, and the ones a record
// points at have weak "not supported" stand-ins (elf-pending.cc).
#ifndef VEK_ELF_ELF_LINK_H
#define VEK_ELF_ELF_LINK_H

#include <type_traits>

#include "vek/elf/elf.h"
#include "vek/linker.h"

struct vek_elf_eh_frame_hdr_info;  // the .eh_frame_hdr state of a link
struct vek_elf_local_symbol_cache;  // 32 cached local symbols of one file
struct elf_vtable_rec;              // the vtable slots of a C++ vtable symbol

// ---------------------------------------------------------------------------
// The link entry of an ELF link: the generic entry followed by the output
// and dynamic indexes, the GOT/PLT bookkeeping and the reference and
// definition flags. An entry of the indirect or warning kind is followed to
// its target before any ELF field is read.

enum elf_sym_version_state : uint32_t {
  ELF_VERSION_UNKNOWN = 0,
  ELF_VERSION_NONE = 1,     // no '@' in the name
  ELF_VERSION_DEFAULT = 2,  // the "@@" form
  ELF_VERSION_HIDDEN = 3,   // a single '@'
};

struct vek_elf_link_sym {
  vek_link_sym base;
  // -1 not written; -2 an output relocation needs it; -3 defined in a
  // discarded section.
  int64_t symtab_index;
  int64_t dynsym_index;  // -1: not a dynamic symbol
  // Reference counts while relocations are scanned, offsets (all ones:
  // none) once the GOT and PLT are sized.
  union {
    int64_t refcount;
    uint64_t offset;
  } got, plt;
  uint64_t size;
  vek_elf_dynreloc_tally *dyn_relocs;
  uint8_t elf_type;
  uint8_t other;  // st_other; the low two bits are the visibility
  uint8_t target_internal;
  uint32_t ref_by_object : 1;
  uint32_t def_by_object : 1;
  uint32_t ref_by_shared : 1;
  uint32_t def_by_shared : 1;
  uint32_t strong_ref_by_object : 1;
  uint32_t strong_ref_by_ir : 1;
  uint32_t dyn_adjusted : 1;
  uint32_t needs_copy_reloc : 1;
  uint32_t needs_plt : 1;
  uint32_t from_non_elf : 1;
  uint32_t version_state : 2;  // elf_sym_version_state
  uint32_t made_local : 1;
  uint32_t dynamic_by_request : 1;
  uint32_t gc_marked : 1;
  uint32_t non_got_ref : 1;
  uint32_t has_shared_def : 1;
  uint32_t strong_ref_by_shared : 1;
  uint32_t pointer_equality_needed : 1;
  uint32_t unique_global : 1;
  uint32_t protected_in_shared : 1;
  uint32_t start_stop : 1;
  uint32_t is_weak_alias : 1;
  uint32_t has_reloc : 1;
  uint64_t dynstr_offset;
  union {
    vek_elf_link_sym *alias;  // the circular list of weak aliases
    uint64_t name_hash;       // SysV hash of the unversioned name while .hash is sized
  } alias;
  union {
    elf_verdef_rec *definition;  // defined by a shared object
    vek_version_node *node;      // a regular definition's version-script node
  } version;
  union {
    vek_section_record *start_stop_section;  // first input section of a start/stop symbol
    elf_vtable_rec *vtable;
  } vtable;
};
static_assert(std::is_trivially_destructible_v<vek_elf_link_sym>);

// ---------------------------------------------------------------------------
// Link tables, entries and walks

bool _vek_elf_init_link_table(vek_elf_link_table *table, vek *output,
                              vek_strhash_entry *(*new_entry)(vek_strhash_entry *, vek_strhash *, const char *),
                              uint32_t entry_size, uint32_t target_id);
void _vek_elf_destroy_link_table(vek *output);
bool _vek_elf_link_for_each_reloc_section(vek *input, vek_link_params *info,
                                          bool (*fn)(vek *, vek_link_params *, vek_section_record *,
                                                     const elf_rela_rec *));
elf_rela_rec *_vek_elf_link_load_relocs(vek *file, vek_section_record *section, void *external,
                                        elf_rela_rec *internal, bool keep);
bool vek_elf_link_add_file_symbols(vek *file, vek_link_params *info);
vek_section_record *_vek_elf_resolve_kept_section(vek_section_record *discarded, vek_link_params *info);
const char *vek_elf_dt_name_of(vek *file);
vek_section_record *_vek_elf_reloc_cookie_symbol_section(vek_elf_reloc_cookie *cookie, uint64_t symbol_index,
                                                         bool only_discarded);
bool _vek_elf_symbol_resolves_locally(vek_elf_link_sym *entry, vek_link_params *info, bool local_protected);
vek_section_record *_vek_elf_gc_reloc_target_section(vek_link_params *info, vek_section_record *section,
                                                     vek_section_record *(*mark_hook)(vek_section_record *,
                                                                                      vek_link_params *,
                                                                                      elf_rela_rec *,
                                                                                      vek_elf_link_sym *,
                                                                                      elf_sym_rec *),
                                                     vek_elf_reloc_cookie *cookie, bool *start_stop);
bool _vek_elf_gc_mark_reloc_target(vek_link_params *info, vek_section_record *section,
                                   vek_section_record *(*mark_hook)(vek_section_record *, vek_link_params *,
                                                                    elf_rela_rec *, vek_elf_link_sym *,
                                                                    elf_sym_rec *),
                                   vek_elf_reloc_cookie *cookie);
bool vek_elf_link_enter_dynamic_symbol(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_elf_version_hides_symbol(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_elf_place_copy_reloc_symbol(vek_link_params *info, vek_elf_link_sym *entry, vek_section_record *section);
void _vek_elf_transfer_indirect_symbol(vek_link_params *info, vek_elf_link_sym *direct, vek_elf_link_sym *indirect);
bool vek_elf_note_vtable_inherit(vek *file, vek_section_record *section, vek_elf_link_sym *parent, uint64_t offset);
bool vek_elf_note_vtable_entry(vek *file, vek_section_record *section, vek_elf_link_sym *vtable, uint64_t addend);

// ---------------------------------------------------------------------------
// Dynamic sections and relocations

bool _vek_elf_make_dynamic_sections(vek *dynamic_object, vek_link_params *info);
bool _vek_elf_make_got_sections(vek *dynamic_object, vek_link_params *info);
vek_section_record *_vek_elf_get_or_make_dynreloc_section(vek_section_record *section, vek *dynamic_object,
                                                          uint32_t align_log2, vek *input, bool rela);
bool _vek_elf_skip_section_dynsym_always(vek *output, vek_link_params *info, vek_section_record *section);
bool _vek_elf_skip_section_dynsym_default(vek *output, vek_link_params *info, vek_section_record *section);
void _vek_elf_push_rela(vek *output, vek_section_record *section, const elf_rela_rec *reloc);
void _vek_elf_push_rel(vek *output, vek_section_record *section, const elf_rela_rec *reloc);
bool _vek_elf_append_dynamic_tag(vek_link_params *info, uint64_t tag, uint64_t value);
bool _vek_elf_emit_standard_dynamic_tags(vek *output, vek_link_params *info, bool relocations);
void _vek_elf_link_add_libc_version_needs(elf_version_need_info *info, const char *const *names);
void _vek_elf_link_add_relr_version_need(elf_version_need_info *info);

// ---------------------------------------------------------------------------
// ELF services used by the x86 code and the linker

elf_sym_rec *vek_elf_cached_local_symbol(vek_elf_local_symbol_cache *cache, vek *file, uint64_t index);
const char *vek_elf_symbol_name_text(vek *file, const elf_shdr_rec *symtab, const elf_sym_rec *symbol,
                                     vek_section_record *section);
elf_sym_rec *vek_elf_get_elf_syms(vek *file, elf_shdr_rec *symtab, uint64_t count, uint64_t first,
                                  elf_sym_rec *internal, void *external, void *shndx);
uint32_t _vek_elf_index_of_section(vek *file, vek_section_record *section);
vek_reloc_result vek_elf_default_howto_fn(vek *file, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                          vek_section_record *input_section, vek *output,
                                          const char **error_message);
bool _vek_elfcore_add_note_section(vek *file, const char *name, uint64_t size, uint64_t file_position);
char *_vek_elfcore_copy_note_string(vek *file, const char *text, uint64_t max_length);
gnu_property_rec *_vek_elf_get_property(vek *file, uint32_t type, uint32_t data_size);
vek *_vek_elf_setup_gnu_properties_for_link(vek_link_params *info);
bool _vek_elf_has_eh_frame(vek *output);
bool _vek_elf_has_sframe(vek *output);
bool _vek_elf_emit_eh_frame(vek *output, vek_link_params *info, vek_section_record *section,
                            unsigned char *contents);
bool _vek_elf_combine_sframe(vek *output, vek_link_params *info, vek_section_record *section,
                             unsigned char *contents);
bool _vek_elf_prepare_file_header(vek *file, vek_link_params *info);
bool _vek_elf_check_gnu_osabi_features(vek *file);
bool _vek_elf_link_write_out_relocs(vek *output, vek_section_record *section, elf_shdr_rec *reloc_header,
                                    elf_rela_rec *relocs, vek_elf_link_sym **entries);
void _vek_elf_pick_dynsym_index_section(vek *output, vek_link_params *info);
vek *vek_elf64_image_from_memory(vek *templ, uint64_t header_address, uint64_t size, uint64_t *load_base,
                                 vek_memory_reader_fn reader);
vek *vek_elf32_image_from_memory(vek *templ, uint64_t header_address, uint64_t size, uint64_t *load_base,
                                 vek_memory_reader_fn reader);
bool vek_elf64_scan_image_build_id(vek *file, uint64_t offset);
bool vek_elf32_scan_image_build_id(vek *file, uint64_t offset);


// ---------------------------------------------------------------------------
// Generic defaults of the backend record's hooks

uint32_t _vek_elf_fde_address_bytes(vek *file, vek_section_record *section);
bool _vek_elf_eh_frame_allow_relative(vek *file, vek_link_params *info, vek_section_record *section);
uint32_t _vek_elf_eh_address_pcrel(vek *file, vek_link_params *info, vek_section_record *output_section,
                                   uint64_t offset, vek_section_record *location_section, uint64_t location_offset,
                                   uint64_t *value);
elf_reloc_class _vek_elf_reloc_class_normal(vek_link_params *info, vek_section_record *section,
                                            const elf_rela_rec *reloc);
uint64_t _vek_elf_symbol_as_function(vek_symbol_record *symbol, vek_section_record *section, uint64_t *address);
vek_elf_link_sym *_vek_elf_archive_find_symbol(vek *archive, vek_link_params *info, const char *name);
bool _vek_elf_report_as_needed_action(vek *file, vek_link_params *info, int action);
bool _vek_elf_adjust_header_for_pie(vek *file, vek_link_params *info);
void _vek_elf_gc_keep_root_symbols(vek_link_params *info);
bool vek_elf_gc_keep_dynamically_referenced(vek_elf_link_sym *entry, void *info);
bool _vek_elf_gc_keep_extra_sections(vek_link_params *info,
                                     vek_section_record *(*reloc_target)(vek_section_record *, vek_link_params *,
                                                                         elf_rela_rec *, vek_elf_link_sym *,
                                                                         elf_sym_rec *));
uint32_t _vek_elf_discarded_reloc_policy(vek_section_record *section);
bool _vek_elf_copy_secondary_reloc_links(const vek *input, vek *output, const elf_shdr_rec *in_header,
                                         elf_shdr_rec *out_header);
bool _vek_elf_take_secondary_reloc_section(vek *file, elf_shdr_rec *header, const char *name, uint32_t index);
bool _vek_elf_read_secondary_relocs(vek *file, vek_section_record *section, vek_symbol_record **symbols,
                                    bool dynamic);
bool _vek_elf_emit_secondary_relocs(vek *file, vek_section_record *section);

#endif
