// What the ELF reading code and the x86 records name of the ELF linker and
// of the other ELF services: the link entry, the other link records
// (declared only) and the operations the backend records and the x86 link
// hooks call.
#ifndef VEK_ELF_ELF_LINK_H
#define VEK_ELF_ELF_LINK_H

#include <type_traits>

#include "vek/elf/elf.h"
#include "vek/linker.h"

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

// A local symbol of an input entered in .dynsym.
struct elf_local_dynsym {
  elf_local_dynsym *next;
  vek *input;
  uint64_t input_index;  // index in the input's symbol table
  int64_t dynsym_index;
  elf_sym_rec symbol;    // st_name is the .dynstr entry
};

// A DT_NEEDED name met in a shared input, or a run path (DT_RPATH or
// DT_RUNPATH) of one.
struct elf_needed_entry {
  elf_needed_entry *next;
  const char *name;
  vek *by;  // the input that named it
};

// A shared input loaded into the link.
struct elf_loaded_entry {
  elf_loaded_entry *next;
  vek *file;
};

// Entry of the first-definition hash: the file that first defined a name.
struct elf_first_def_entry {
  vek_strhash_entry root;
  vek *file;
};

// State of .stab/.stabstr merging.
struct elf_stab_state {
  void *strings;
  void *includes;
  vek_section_record *stabstr;
};
// One row of the .eh_frame_hdr search table, gathered while .eh_frame is
// written.
struct elf_eh_frame_hdr_entry {
  uint64_t initial_loc;  // truncated to 32 bits for 4-octet pointers
  uint64_t range;
  uint64_t fde_address;
};
// State of .eh_frame_hdr building: the output section, whether a sorted
// search table can be written, the CIE merge table of the .eh_frame
// parser, the table rows and the .eh_frame_entry sections of the compact
// form. The tables are heap blocks freed with the link table.
struct elf_eh_frame_hdr_state {
  vek_section_record *hdr_section;
  bool table;
  bool compact;
  uint32_t fde_count;
  void *cie_table;  // oahash_table of merged CIEs while .eh_frame is pruned
  elf_eh_frame_hdr_entry *entries;
  uint32_t entry_count;
  vek_section_record **entry_sections;  // compact form, in address order once sorted
  uint32_t entry_section_count;
  uint32_t entry_section_capacity;
  // FDE-encoding reports made so far; ten at most, then one closing line.
  uint32_t encoding_warnings;
};
// State of .sframe merging: the encoder and the output section.
struct elf_sframe_state {
  void *encoder;
  vek_section_record *section;
};

// The link table of an ELF link: the generic table, then what the ELF
// linker keeps for the whole link. A back end puts it first in a larger
// table, so one pointer serves as every view.
struct vek_elf_link_table {
  vek_link_table base;  // kind 1
  uint32_t target_id;   // the back end's extension_id
  bool dynamic_sections_made;
  bool has_dynamic_relocs;
  bool relocatable_executable;
  bool has_ifunc_resolvers;
  bool needs_dt_pltgot;
  bool needs_dt_jmprel;
  bool loading_needed_libs;
  vek *dyn_owner;
  uint64_t got_init;
  uint64_t plt_init;
  uint64_t got_offset_init;
  uint64_t plt_offset_init;
  uint64_t dynsym_count;
  uint64_t local_dynsym_count;
  elf_strtab_pool *dynstr;
  uint64_t symtab_buffer_slots;
  void *symtab_buffer;
  uint64_t hash_bucket_count;
  elf_needed_entry *needed_list;
  vek_section_record *text_index_section;
  vek_section_record *data_index_section;
  vek_elf_link_sym *got_symbol;
  vek_elf_link_sym *plt_symbol;
  vek_elf_link_sym *dynamic_symbol;
  void *merge_info;
  elf_stab_state stab_state;
  elf_eh_frame_hdr_state eh_frame_hdr_state;
  elf_sframe_state sframe_state;
  elf_local_dynsym *local_dynsyms;
  elf_needed_entry *run_path_list;
  vek_section_record *tls_section;
  uint64_t tls_size;
  uint64_t tlsdesc_plt;
  uint64_t tlsdesc_got;
  uint32_t target_os;
  elf_loaded_entry *loaded_shared;
  vek_elf_local_symbol_cache *local_sym_cache;
  vek_strhash *first_def_hash;
  vek_section_record *sec_got;
  vek_section_record *sec_got_plt;
  vek_section_record *sec_rel_got;
  vek_section_record *sec_plt;
  vek_section_record *sec_rel_plt;
  vek_section_record *sec_dynbss;
  vek_section_record *sec_rel_bss;
  vek_section_record *sec_dyn_relro;
  vek_section_record *sec_rel_dyn_relro;
  vek_section_record *sec_igot_plt;
  vek_section_record *sec_iplt;
  vek_section_record *sec_rel_iplt;
  vek_section_record *sec_rel_ifunc;
  vek_section_record *sec_dynsym;
  vek_section_record *sec_relr;
  vek_section_record *sec_dynamic;
};
static_assert(std::is_trivially_destructible_v<vek_elf_link_table>);

constexpr uint32_t VEK_ELF_LINK_TABLE_KIND = 1;

// Bits of a shared input's dyn_lib_class.
enum : uint32_t {
  ELF_DYN_AS_NEEDED = 1,      // linked only when something it defines is used
  ELF_DYN_DT_NEEDED = 2,      // loaded because another input needs it
  ELF_DYN_NO_ADD_NEEDED = 4,  // its DT_NEEDED entries are not followed
  ELF_DYN_NO_NEEDED = 8,      // gets no DT_NEEDED entry of its own
};

// The ELF link table of a link, or null when the link's table is of
// another kind.
inline vek_elf_link_table *vek_elf_table_of(vek_link_params *info) {
  vek_link_table *t = info ? info->link_table : nullptr;
  return t && t->kind == VEK_ELF_LINK_TABLE_KIND ? reinterpret_cast<vek_elf_link_table *>(t) : nullptr;
}
// An entry followed through indirect and warning entries.
inline vek_elf_link_sym *vek_elf_follow(vek_elf_link_sym *h) {
  while (h && (h->base.kind == VEK_LS_INDIRECT || h->base.kind == VEK_LS_WARNING))
    h = reinterpret_cast<vek_elf_link_sym *>(h->base.u2.target);
  return h;
}
inline uint32_t vek_elf_visibility(const vek_elf_link_sym *h) { return h->other & 3; }

// An INPUT_SECTION_FLAGS request of a front end: the named flags a section
// must have ("with") or must not have, and the masks made from them on the
// first test.
struct vek_section_flag_item {
  vek_section_flag_item *next;
  bool with;
  const char *name;
  bool recognised;
};
struct vek_section_flag_request {
  vek_section_flag_item *items;
  bool done;
  uint64_t required;
  uint64_t forbidden;
};

// Relocation walk state over one input section (garbage collection,
// discarding, the final link).
struct elf_reloc_cookie {
  elf_rela_rec *relocs;
  elf_rela_rec *current;
  elf_rela_rec *end;
  elf_sym_rec *local_syms;
  vek *file;
  uint64_t local_count;
  uint64_t first_global;
  vek_elf_link_sym **sym_entries;
  uint32_t sym_shift;
  bool bad_symtab;
};

// The slot usage of a C++ vtable symbol for garbage collection: the slot
// area in bytes, one byte per slot (of the class's file alignment) preceded
// by a "parent merged" byte (used points past it), and the parent entry
// (null: no inheritance seen; all ones: inherits from nothing).
struct elf_vtable_rec {
  uint64_t size;
  uint8_t *used;
  vek_elf_link_sym *parent;
};
static_assert(std::is_trivially_destructible_v<elf_vtable_rec>);

// State of the walks that null unused vtable relocations and number GOT
// entries after collection.
struct vek_elf_vtable_walk_state {
  vek_link_params *info;
  bool ok;
};
struct vek_elf_got_offset_state {
  uint64_t next;
  vek_link_params *info;
};

// ---------------------------------------------------------------------------
// Link tables, entries and walks

vek_strhash_entry *_vek_elf_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name);
bool _vek_elf_init_link_table(vek_elf_link_table *table, vek *output,
                              vek_strhash_entry *(*new_entry)(vek_strhash_entry *, vek_strhash *, const char *),
                              uint32_t entry_size);
vek_link_table *_vek_elf_new_link_table(vek *output);
void _vek_elf_destroy_link_table(vek *output);
vek_strhash_entry *_vek_elf_first_def_entry_new(vek_strhash_entry *entry, vek_strhash *hash, const char *name);
void _vek_elf_note_first_definition(vek *file, vek_link_params *info, const char *name, bool copy);
bool _vek_elf_link_for_each_reloc_section(vek *input, vek_link_params *info,
                                          bool (*fn)(vek *, vek_link_params *, vek_section_record *,
                                                     const elf_rela_rec *));
bool _vek_elf_can_keep_inputs(vek_link_params *info);
// Records the relocation reader fills for SECTION: its headers' entries, at
// least the section's relocation count, times the class's records per entry.
uint64_t _vek_elf_link_reloc_entries(vek *file, vek_section_record *section);
elf_rela_rec *_vek_elf_link_load_relocs(vek *file, vek_link_params *info, vek_section_record *section,
                                        void *external, elf_rela_rec *internal, bool keep);
elf_rela_rec *_vek_elf_read_relocs(vek *file, vek_section_record *section, void *external, elf_rela_rec *internal,
                                   bool keep);
bool _vek_elf_reloc_cookie_init(elf_reloc_cookie *cookie, vek_link_params *info, vek *file, bool keep);
bool _vek_elf_reloc_cookie_relocs(elf_reloc_cookie *cookie, vek_link_params *info, vek *file,
                                  vek_section_record *section, bool keep);
bool _vek_elf_reloc_cookie_for_section(elf_reloc_cookie *cookie, vek_link_params *info, vek_section_record *section,
                                       bool keep);
bool _vek_elf_reloc_symbol_deleted(uint64_t offset, elf_reloc_cookie *cookie);
bool _vek_elf_link_run_check_relocs(vek *file, vek_link_params *info);
bool _vek_elf_relocs_match_same_target(const vek_format_vector *input, const vek_format_vector *output);
bool _vek_elf_relocs_match_same_arch(const vek_format_vector *input, const vek_format_vector *output);
bool vek_elf_link_add_file_symbols(vek *file, vek_link_params *info);
bool _vek_elf_link_add_archive_symbols(vek *archive, vek_link_params *info);

// Small services: start/stop symbols, section flag filters, symbol types,
// local symbols and indirect entries.
vek_link_sym *vek_elf_set_start_stop_symbol(vek_link_params *info, const char *name, vek_section_record *section);
bool vek_elf_match_input_section_flags(vek_link_params *info, void *request, vek_section_record *section);
void _vek_elf_link_copy_symbol_type(vek *file, vek_link_sym *dest, vek_link_sym *src);
void _vek_elf_link_force_local_symbol(vek *output, vek_link_params *info, vek_link_sym *entry);
void _vek_elf_make_symbol_local(vek_link_params *info, vek_elf_link_sym *entry, bool force_local);
vek_section_record *_vek_elf_find_dynreloc_section(vek *file, vek_section_record *section, bool rela);
bool _vek_elf_same_section_type(vek *a, vek_section_record *sa, vek *b, vek_section_record *sb);
bool _vek_elf_link_symbol_section_known(vek *file, uint32_t name_table, const elf_sym_rec *symbol);
vek_section_record *_vek_elf_gc_section_for_reloc(vek_section_record *section, vek_link_params *info,
                                                  elf_rela_rec *reloc, vek_elf_link_sym *entry, elf_sym_rec *symbol);

// Shared inputs.
struct elf_as_needed_save;  // a saved link table while an as-needed library is tried
bool _vek_elf_shared_read_dynamic(vek *file, vek_link_params *info, bool *add_needed, bool *already);
elf_as_needed_save *_vek_elf_as_needed_save(vek *file, vek_link_params *info);
bool _vek_elf_as_needed_finish(vek *file, vek_link_params *info, elf_as_needed_save *saved, uint64_t globals);
void _vek_elf_as_needed_discard(elf_as_needed_save *saved);
bool _vek_elf_pair_weak_aliases(vek *file, vek_link_params *info, vek_elf_link_sym **queue, size_t queued,
                                uint64_t globals);
void _vek_elf_shared_finish(vek *file, vek_link_params *info, bool add_needed);
void vek_elf_note_needed_entry_name(vek *file, const char *name);
uint32_t vek_elf_dynamic_lib_class_of(vek *file);
void vek_elf_put_dynamic_lib_class(vek *file, uint32_t lib_class);
elf_needed_entry *vek_elf_link_needed_entries(vek *output, vek_link_params *info);
elf_needed_entry *vek_elf_link_run_paths(vek *output, vek_link_params *info);
bool vek_elf_read_needed_entries(vek *file, elf_needed_entry **list);
vek_section_record *_vek_elf_resolve_kept_section(vek_section_record *discarded, vek_link_params *info);
// The ".eh_frame_hdr" section of an ELF link table (the link's table has
// kind 1), or null.
vek_section_record *_vek_elf_link_eh_frame_hdr_section(vek_link_params *info);
// The output symbol index of an ELF link entry, followed through indirect
// and warning entries; -1 when it has none.
long _vek_elf_link_entry_output_index(vek_elf_link_sym *entry);
// Marks an entry of an ELF link table as defined by a regular object (and
// not by a non-ELF input).
void _vek_elf_link_entry_mark_regular(vek_link_sym *entry);
const char *vek_elf_dt_name_of(vek *file);
vek_section_record *_vek_elf_reloc_cookie_symbol_section(elf_reloc_cookie *cookie, uint64_t symbol_index,
                                                         bool only_discarded);
bool _vek_elf_symbol_resolves_locally(vek_elf_link_sym *entry, vek_link_params *info, bool local_protected);
vek_section_record *_vek_elf_gc_reloc_target_section(vek_link_params *info, vek_section_record *section,
                                                     vek_section_record *(*mark_hook)(vek_section_record *,
                                                                                      vek_link_params *,
                                                                                      elf_rela_rec *,
                                                                                      vek_elf_link_sym *,
                                                                                      elf_sym_rec *),
                                                     elf_reloc_cookie *cookie, bool *start_stop);
bool _vek_elf_gc_mark_reloc_target(vek_link_params *info, vek_section_record *section,
                                   vek_section_record *(*mark_hook)(vek_section_record *, vek_link_params *,
                                                                    elf_rela_rec *, vek_elf_link_sym *,
                                                                    elf_sym_rec *),
                                   elf_reloc_cookie *cookie);
bool vek_elf_link_enter_dynamic_symbol(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_elf_version_hides_symbol(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_elf_place_copy_reloc_symbol(vek_link_params *info, vek_elf_link_sym *entry, vek_section_record *section);
void _vek_elf_transfer_indirect_symbol(vek_link_params *info, vek_elf_link_sym *direct, vek_elf_link_sym *indirect);
// Garbage collection of sections (elf-link-gc.cc) and its helpers
// (elf-link-vtable.cc).
bool vek_elf_collect_garbage_sections(vek *output, vek_link_params *info);
bool _vek_elf_gc_mark_section(vek_link_params *info, vek_section_record *section,
                              vek_section_record *(*mark_hook)(vek_section_record *, vek_link_params *,
                                                               elf_rela_rec *, vek_elf_link_sym *, elf_sym_rec *));
bool vek_elf_scan_eh_frame_entry_sections(vek *output, vek_link_params *info);
bool vek_elf_gc_number_got_entries(vek *output, vek_link_params *info);
bool vek_elf_gc_run_final_link(vek *output, vek_link_params *info);
bool vek_elf_final_link(vek *output, vek_link_params *info);
// Link-table walk steps; DATA is a bool (ok flag), a
// vek_elf_vtable_walk_state and a vek_elf_got_offset_state.
bool _vek_elf_propagate_vtable_used(vek_link_sym *entry, void *data);
bool _vek_elf_smash_unused_vtable_relocs(vek_link_sym *entry, void *data);
bool _vek_elf_assign_got_offsets(vek_link_sym *entry, void *data);
vek_section_record *_vek_elf_gc_mark_debug_section(vek_section_record *section, vek_link_params *info,
                                                   elf_rela_rec *reloc, vek_elf_link_sym *entry, elf_sym_rec *symbol);
void _vek_elf_merge_section_dropped(vek *file, vek_section_record *section);
// Link-once and COMDAT groups (elf-link-comdat.cc). The section-symbol
// buffer of a file lives in its pool.
bool _vek_elf_discard_duplicate_comdat(vek *file, vek_section_record *section, vek_link_params *info);
void *_vek_elf_build_section_symbol_buffer(vek *file, uint64_t count, const elf_sym_rec *symbols);
bool _vek_elf_match_section_symbols(vek_section_record *section1, vek_section_record *section2,
                                    vek_link_params *info);
// Before layout (elf-link-prune.cc): merging, and pruning .stab, .eh_frame
// and .sframe; the prune answers 1 changed, 0 unchanged, -1 failed.
bool _vek_elf_gather_mergeable_sections(vek *output, vek_link_params *info);
int vek_elf_prune_section_info(vek *output, vek_link_params *info);
bool vek_elf_note_vtable_inherit(vek *file, vek_section_record *section, vek_elf_link_sym *parent, uint64_t offset);
bool vek_elf_note_vtable_entry(vek *file, vek_section_record *section, vek_elf_link_sym *vtable, uint64_t addend);

// One new global symbol merged into the link table (elf-link-merge.cc):
// what the symbol adder passes in and what the merge decides. FILE, INFO,
// NAME and SYM are inputs only; the other members are the merge's results,
// some of them read first.
struct vek_elf_symbol_merge {
  vek *file;                    // the input the symbol comes from
  vek_link_params *info;
  const char *name;             // the (versioned) name entered
  elf_sym_rec *sym;             // the input's symbol
  vek_section_record *section;  // in and out: the undefined section when the symbol becomes a reference
  uint64_t value;               // in and out: a shared common entered as a common takes its size
  vek_elf_link_sym *entry = nullptr;  // out: the entry the name reached
  // In and out: the file of the entry's previous definition or reference,
  // set only when still null.
  vek *old_file = nullptr;
  bool old_weak = false;        // out: that definition or reference was weak
  uint32_t old_align = 0;       // out: a common entry's alignment power
  bool skip = false;            // out: the symbol is not entered
  vek *override = nullptr;      // out: the file the symbol is entered for instead
  // In and out: a change of type or size passes without a warning; the
  // caller starts them at what it allows, the merge may allow more.
  bool type_change_ok = false;
  bool size_change_ok = false;
  // In: the default-version pass of a "@@" name; out: the symbol's version
  // matches the entry's.
  bool matched = false;
};
// False only on a hard error (failed lookup, TLS mismatch, back-end
// refusal, failed dynamic insertion).
bool _vek_elf_resolve_new_symbol(vek_elf_symbol_merge *merge);
void _vek_elf_merge_st_other(vek *file, vek_elf_link_sym *entry, unsigned st_other, vek_section_record *section,
                             bool definition, bool dynamic);
int _vek_elf_weak_alias_order(const void *a, const void *b);
bool _vek_elf_name_on_needed_list(const char *soname, elf_needed_entry *list, elf_needed_entry *stop);
// The back end's hide and indirect-copy hooks, with the generic behaviour
// when a back end has none.
void _vek_elf_hide_through_backend(vek_link_params *info, vek_elf_link_sym *entry, bool force_local);
void _vek_elf_copy_indirect_through_backend(vek_link_params *info, vek_elf_link_sym *direct,
                                            vek_elf_link_sym *indirect);
void vek_elf_mark_dynamic_by_request(vek_link_params *info, vek_elf_link_sym *entry, const elf_sym_rec *symbol);
bool _vek_elf_symbol_is_dynamic(vek_elf_link_sym *entry, vek_link_params *info, bool protected_functions_not_local);
bool _vek_elf_pie_undef_weak_dynamic(vek_link_params *info, vek_elf_link_sym *entry);
int64_t _vek_elf_local_dynsym_index(vek_link_params *info, vek *input, uint64_t index);
uint64_t _vek_elf_renumber_dynsyms(vek *output, vek_link_params *info, uint64_t *section_symbol_count);
// Enters a local symbol of an input in .dynsym: 0 failure, 1 recorded
// (now or before), 2 left out (its section is gone or absolute).
int vek_elf_link_record_local_dynsym(vek_link_params *info, vek *input, uint64_t index);
// A linker-script assignment (or PROVIDE) of a name; false on failure.
bool vek_elf_note_script_assignment(vek *output, vek_link_params *info, const char *name, bool provide,
                                    bool hidden);
// State of the export walk: the link and whether an entry failed.
struct vek_elf_export_state {
  vek_link_params *info;
  bool failed;
};
// Table-walk callback entering exported entries in .dynsym; data is a
// vek_elf_export_state.
bool _vek_elf_make_exported(vek_link_sym *entry, void *data);
bool _vek_elf_add_default_version(vek *file, vek_link_params *info, vek_elf_link_sym *entry, const char *name,
                                  elf_sym_rec *sym, vek_section_record *section, uint64_t value, bool *dynamic,
                                  bool override);

// ---------------------------------------------------------------------------
// Dynamic sections and relocations

bool _vek_elf_choose_dyn_owner(vek *file, vek_link_params *info);
vek_elf_link_sym *_vek_elf_define_linkage_symbol(vek *file, vek_link_params *info, vek_section_record *section,
                                                 const char *name);
bool _vek_elf_link_make_dynamic_sections(vek *file, vek_link_params *info);
bool _vek_elf_make_dynamic_sections(vek *dynamic_object, vek_link_params *info);
int _vek_elf_add_needed_tag(vek *file, vek_link_params *info);
bool _vek_elf_strip_empty_dynamic_sections(vek_link_params *info);
vek_section_record *_vek_elf_setup_tls_section(vek *output, vek_link_params *info);
const char *_vek_elf_dynamic_reloc_section_name(vek *file, const char *name, bool rela);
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
bool _vek_elf_has_sframe(vek *output);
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
// .eh_frame and .eh_frame_hdr in links

struct eh_frame_entry_rec;
// Parses an input .eh_frame; a malformed one is reported and left unparsed.
void _vek_elf_scan_eh_frame(vek *file, vek_link_params *info, vek_section_record *section,
                            elf_reloc_cookie *cookie);
bool _vek_elf_note_eh_frame_entry(vek_link_params *info, vek_section_record *section, elf_reloc_cookie *cookie);
bool _vek_elf_finish_eh_frame_scan(vek_link_params *info);
// Removes the FDEs of discarded code, merges CIEs and lays the section out
// again; true when anything changed.
bool _vek_elf_prune_eh_frame(vek *file, vek_link_params *info, vek_section_record *section,
                             bool (*deleted)(uint64_t offset, elf_reloc_cookie *cookie), elf_reloc_cookie *cookie);
// Marks, through the gc reloc marker, what the FDEs of CODE reach (and
// the CIEs they use, once each); COOKIE is over EH_FRAME's relocations.
bool _vek_elf_gc_mark_fde_targets(vek_link_params *info, vek_section_record *code, vek_section_record *eh_frame,
                                  vek_section_record *(*mark_hook)(vek_section_record *, vek_link_params *,
                                                                   elf_rela_rec *, vek_elf_link_sym *, elf_sym_rec *),
                                  elf_reloc_cookie *cookie);
// Link-table walk step moving defined symbols inside parsed .eh_frame
// sections with their entries; DATA is unused.
bool _vek_elf_eh_frame_symbol_adjust(vek_link_sym *entry, void *data);
bool _vek_elf_emit_eh_frame(vek *output, vek_link_params *info, vek_section_record *section,
                            unsigned char *contents);
bool _vek_elf_emit_eh_frame_entry(vek *output, vek_link_params *info, vek_section_record *section,
                                  unsigned char *contents);
bool _vek_elf_size_eh_frame_hdr(vek_link_params *info);
// Whether the output's .eh_frame has an input section larger than an
// 8-octet stub.
bool _vek_elf_has_eh_frame(vek_link_params *info);
bool _vek_elf_has_eh_frame_entry(vek_link_params *info);
// Excludes an .eh_frame_hdr that nothing needs; otherwise defines the
// hidden local "__GNU_EH_FRAME_HDR" at its start.
bool _vek_elf_drop_unneeded_eh_frame_hdr(vek_link_params *info);
bool _vek_elf_fixup_eh_frame_hdr(vek_link_params *info);
bool _vek_elf_emit_eh_frame_hdr(vek *output, vek_link_params *info);
// Frees the heap tables of a link's .eh_frame_hdr state.
void _vek_elf_eh_frame_hdr_state_release(elf_eh_frame_hdr_state *state);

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
