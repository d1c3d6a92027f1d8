// The generic link machinery: the link information a front end supplies,
// its callback record, the link table of global symbol entries keyed by
// name, the link orders an output section is written from, and the operations
// the simple formats, the generic ELF vectors and the format linkers share.
//
// No program of this library drives a link; everything here is reached
// through the link slots of a target vector. Entries of a link table live
// in the table's pool and stay trivially destructible; format linkers make
// larger entries that begin with vek_link_sym.
#ifndef VEK_LINKER_H
#define VEK_LINKER_H

#include "vek/vek.h"

// ---------------------------------------------------------------------------
// Link information and callbacks

// Output kinds of vek_link_params.output_kind; values with bit 0 set are
// position independent.
enum : uint32_t {
  VEK_LINK_OUTPUT_EXEC = 0,
  VEK_LINK_OUTPUT_PIE = 1,
  VEK_LINK_OUTPUT_RELOCATABLE = 2,
  VEK_LINK_OUTPUT_SHARED = 3,
};

struct vek_link_callbacks;
struct vek_version_node;
struct vek_link_table;
struct elf_strtab_pool;
struct elf_sym_rec;

// The front end's list of symbols to be made dynamic: pattern head and the
// operation that matches a name against it.
struct vek_dynamic_list {
  void *head;
  bool (*match)(void *head, const char *name);
};

// One name of a front end's list (garbage-collection roots).
struct vek_link_name_list {
  vek_link_name_list *next;
  const char *name;
};

struct vek_link_params {
  // kind_flags: a 64-bit word whose bits keep fixed positions (the
  // unnamed fields hold the positions of bits the library does not use).
  uint64_t output_kind : 2;                  // bits 0-1: VEK_LINK_OUTPUT_*
  uint64_t symbolic_binding : 1;             // 2
  uint64_t export_all_dynamic : 1;           // 3
  uint64_t default_version_for_exports : 1;  // 4
  uint64_t gc_sections : 1;                  // 5
  uint64_t gc_keep_exported : 1;             // 6
  uint64_t : 1;                              // 7
  uint64_t lto_plugin_active : 1;            // 8
  uint64_t lto_all_read : 1;                 // 9
  uint64_t strip_discarded : 1;              // 10
  uint64_t dynamic_data : 1;                 // 11
  uint64_t resolve_section_groups : 1;       // 12
  uint64_t : 1;                              // 13
  uint64_t strip_mode : 2;    // 14-15: 0 keep all, 1 drop debugging, 2 keep_names only, 3 drop all
  uint64_t discard_mode : 2;  // 16-17: locals: 0 labels in merge sections, 1 keep all, 2 labels, 3 all
  uint64_t common_type_mode : 2;              // 18-19
  uint64_t : 4;                               // 20-23
  uint64_t unresolved_in_shared : 2;          // 24-25
  uint64_t warn_unresolved : 1;               // 26
  uint64_t : 1;                               // 27
  uint64_t keep_inputs_in_memory : 1;         // 28
  uint64_t emit_relocs : 1;                   // 29
  uint64_t : 1;                               // 30
  uint64_t relr_output : 1;                   // 31
  uint64_t : 3;                               // 32-34
  uint64_t eh_frame_hdr_kind : 2;             // 35-36
  uint64_t textrel_check : 2;                 // 37-38
  uint64_t emit_sysv_hash : 1;                // 39
  uint64_t emit_gnu_hash : 1;                 // 40
  uint64_t lean_memory_mode : 1;              // 41
  uint64_t plain_format_output : 1;           // 42
  uint64_t combine_dynamic_relocs : 1;        // 43
  uint64_t default_imported_version : 1;      // 44
  uint64_t runpath_tags : 1;                  // 45
  uint64_t : 1;                               // 46
  uint64_t task_link : 1;                     // 47
  uint64_t : 3;                               // 48-50
  uint64_t allow_undefined_version : 1;       // 51
  uint64_t has_dynamic_list : 1;              // 52
  uint64_t exec_stack : 1;                    // 53
  uint64_t no_exec_stack : 1;                 // 54
  uint64_t warn_exec_stack : 2;               // 55-56
  uint64_t error_exec_stack : 1;              // 57
  uint64_t : 3;                               // 58-60
  uint64_t default_exec_stack : 1;            // 61
  uint64_t optimize : 1;                      // 62
  uint64_t print_gc_sections : 1;             // 63
  // more_flags
  uint32_t warn_alternate_machine : 1;  // bit 0
  uint32_t : 3;                         // 1-3
  uint32_t no_interpreter : 1;          // 4
  uint32_t no_common_definition : 1;    // 5
  uint32_t : 3;                         // 6-8
  uint32_t unique_local_symbols : 1;    // 9
  uint32_t : 22;

  int64_t stack_size;  // PT_GNU_STACK p_memsz when positive; -1 explicitly zero
  const vek_link_callbacks *callbacks;
  vek_link_table *link_table;
  vek_strhash *keep_names;
  vek *output;
  vek *implib_output;
  vek *first_input;  // each input links to the next through link_ref
  vek_link_name_list *gc_roots;
  const char *init_function;
  const char *fini_function;
  int32_t extern_protected_data;
  int32_t dynamic_undefined_weak;
  uint32_t spare_dynamic_tags;
  int32_t indirect_extern_access;
  uint64_t dt_flags;
  uint64_t dt_flags_1;
  uint64_t dt_gnu_flags_1;
  uint32_t start_stop_gc;
  uint32_t start_stop_visibility;
  const vek_dynamic_list *dynamic_list;
  vek_version_node *version_script;
  uint64_t cache_bytes;
  uint64_t cache_limit;  // all ones: unlimited

  // Further settings the generic linker and the ELF writer and x86 link
  // code read.
  uint32_t notice_all : 1;
  uint32_t big_endian : 1;
  uint32_t wrap_char : 8;
  uint32_t load_program_headers : 1;
  uint32_t separate_code : 1;
  uint32_t one_readonly_segment : 1;
  uint32_t relro : 1;
  uint32_t max_page_size_set : 1;
  uint32_t compact_relative_relocs : 1;
  uint32_t no_rwx_warnings : 1;
  uint32_t rwx_warnings_are_errors : 1;
  uint32_t user_program_headers : 1;
  uint32_t no_copy_relocs : 1;
  uint32_t no_ld_generated_unwind_info : 1;
  uint32_t unresolved_policy : 2;  // 0 ignore, 1 warn, 2 error
  uint32_t relax_level : 2;
  vek_strhash *notice_names;
  vek_strhash *wrap_names;
  vek_section_record *object_symbols_section;
  uint32_t auto_import;
  uint64_t relro_start;
  uint64_t relro_end;
  uint64_t max_page_size;
  uint64_t common_page_size;
  // Memory sealing of the output (GNU_PROPERTY_MEMORY_SEAL): positive asks
  // for it; otherwise an input's request is dropped.
  int32_t memory_seal;
};

// Message directives of emit_error, emit_info and emit_map_note: %pA and
// %pB of the library, and the front end's own %P %X %F %E %V %pR (and, for
// the x86 hooks, %H and %v).
using vek_link_message_fn = void (*)(const char *format, ...);

struct vek_link_callbacks {
  bool (*on_archive_member)(vek_link_params *params, vek *member, const char *name, vek **substitute);
  void (*on_multiple_definition)(vek_link_params *params, vek_link_sym *entry, vek *file,
                                 vek_section_record *section, uint64_t value);
  void (*on_multiple_common)(vek_link_params *params, vek_link_sym *entry, vek *file, uint32_t kind,
                             uint64_t size);
  void (*on_set_element)(vek_link_params *params, vek_link_sym *entry, vek_reloc_code code, vek *file,
                         vek_section_record *section, uint64_t value);
  void (*on_constructor)(vek_link_params *params, bool constructor, const char *name, vek *file,
                         vek_section_record *section, uint64_t value);
  void (*on_warning)(vek_link_params *params, const char *text, const char *name, vek *file,
                     vek_section_record *section, uint64_t address);
  void (*on_undefined_symbol)(vek_link_params *params, const char *name, vek *file, vek_section_record *section,
                              uint64_t address, bool is_error);
  void (*on_reloc_overflow)(vek_link_params *params, vek_link_sym *entry, const char *name,
                            const char *howto_name, uint64_t addend, vek *file, vek_section_record *section,
                            uint64_t address);
  void (*on_reloc_dangerous)(vek_link_params *params, const char *message, vek *file,
                             vek_section_record *section, uint64_t address);
  void (*on_unattached_reloc)(vek_link_params *params, const char *name, vek *file, vek_section_record *section,
                              uint64_t address);
  bool (*on_notice)(vek_link_params *params, vek_link_sym *entry, vek_link_sym *indirect_target, vek *file,
                    vek_section_record *section, uint64_t value, uint32_t flags);
  vek_link_message_fn emit_error;
  vek_link_message_fn emit_info;
  vek_link_message_fn emit_map_note;
  // Asked by the ELF segment-map builder for each loaded section after the
  // first; its answer replaces the builder's own new-segment decision.
  bool (*on_segment_assignment)(vek_link_params *params, vek *output, vek_section_record *section,
                                vek_section_record *previous, bool new_segment);
  // The string table of the output's symbols, once the final link made it.
  void (*on_output_strtab)(vek_link_params *params, elf_strtab_pool *strtab);
  // Each output symbol and each dynamic symbol, with its index, for the
  // front end's type information.
  void (*on_ctf_symbol)(vek_link_params *params, uint64_t index, const elf_sym_rec *symbol);
  void (*on_ctf_dynamic_symbol)(vek_link_params *params, uint64_t index, const elf_sym_rec *symbol);
  // Asks the front end to write its type information into the output.
  void (*emit_type_info)(vek_link_params *params);
};

constexpr int VEK_LINK_CALLBACK_SLOTS = 19;
static_assert(sizeof(vek_link_callbacks) == VEK_LINK_CALLBACK_SLOTS * sizeof(void (*)()),
              "the link callback record has 19 slots");

// ---------------------------------------------------------------------------
// The link table and its entries

enum vek_link_sym_kind : uint8_t {
  VEK_LS_NEW = 0,
  VEK_LS_UNDEFINED = 1,
  VEK_LS_UNDEF_WEAK = 2,
  VEK_LS_DEFINED = 3,
  VEK_LS_DEF_WEAK = 4,
  VEK_LS_COMMON = 5,
  VEK_LS_INDIRECT = 6,
  VEK_LS_WARNING = 7,
};

struct vek_link_common_info {
  uint32_t align_log2;
  vek_section_record *section;
};

struct vek_link_sym {
  vek_strhash_entry root;
  uint8_t kind;  // vek_link_sym_kind
  uint8_t plain_ref_regular : 1;
  uint8_t plain_ref_dynamic : 1;
  uint8_t real_ref : 1;
  uint8_t wrapper : 1;
  uint8_t linker_defined : 1;
  uint8_t script_defined : 1;
  vek_link_sym *undefined_next;
  // The second word: the referring file (undefined kinds), the section
  // (defined kinds), the target entry (indirect, warning) or the common
  // information.
  union {
    vek *referrer;
    vek_section_record *section;
    vek_link_sym *target;
    vek_link_common_info *common;
  } u2;
  // The third word: the value (defined), the warning text, or the size of a
  // common symbol.
  union {
    uint64_t value;
    const char *text;
    uint64_t size;
  } u3;
};

struct vek_link_table {
  vek_strhash names;
  vek_link_sym *undefined_head;
  vek_link_sym *undefined_tail;
  void (*release_hook)(vek *output);
  uint32_t kind;
};

// Entry of the generic table.
struct vek_generic_link_sym {
  vek_link_sym base;
  uint8_t written;
  vek_symbol_record *output_symbol;
};

// ---------------------------------------------------------------------------
// Link orders of output sections

enum vek_link_order_kind : uint32_t {
  VEK_LO_NONE = 0,
  VEK_LO_INPUT_SECTION = 1,
  VEK_LO_FILL = 2,
  VEK_LO_SECTION_RELOC = 3,
  VEK_LO_SYMBOL_RELOC = 4,
};

struct vek_link_order_reloc {
  vek_reloc_code code;
  union {
    vek_section_record *section;
    const char *name;
  } target;
  uint64_t addend;
};

struct vek_link_order_item {
  vek_link_order_item *next;
  uint32_t kind;  // vek_link_order_kind
  uint64_t offset;
  uint64_t size;
  union {
    vek_section_record *input_section;
    struct {
      uint32_t fill_size;
      const unsigned char *fill_bytes;
    } fill;
    vek_link_order_reloc *reloc;
  } u;
};

// ---------------------------------------------------------------------------
// Link table and symbol input

vek_link_table *_vek_generic_link_table_new(vek *output);
bool _vek_link_table_setup(vek_link_table *table, vek *output, vek_strhash_new_entry_fn new_entry,
                           uint32_t entry_size);
void _vek_generic_link_table_release(vek *output);
vek_strhash_entry *_vek_link_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name);
vek_strhash_entry *_vek_generic_link_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name);
vek_link_sym *vek_link_table_find(vek_link_table *table, const char *name, bool create, bool copy, bool follow);
vek_link_sym *vek_link_find_wrapped(vek *file, vek_link_params *params, const char *name, bool create, bool copy,
                                    bool follow);
vek_link_sym *vek_link_find_unwrapped(vek_link_params *params, vek *file, vek_link_sym *entry);
void vek_link_table_walk(vek_link_table *table, bool (*fn)(vek_link_sym *entry, void *data), void *data);
void vek_link_add_undefined(vek_link_table *table, vek_link_sym *entry);
void vek_link_tidy_undefined_list(vek_link_table *table);
vek *vek_link_sym_owner(vek_link_sym *entry);
bool vek_link_load_file_symbols(vek *file);
bool _vek_generic_link_read_input(vek *file, vek_link_params *params);
// The member check of an archive search: (member, params, entry, name,
// place for "needed") -> false on failure.
using vek_member_check_fn = bool (*)(vek *member, vek_link_params *params, vek_link_sym *entry, const char *name,
                                     bool *needed);
bool _vek_link_search_archive(vek *archive, vek_link_params *params, vek_member_check_fn check);
bool _vek_generic_member_needed(vek *member, vek_link_params *params, vek_link_sym *entry, const char *name,
                                bool *needed);
void _vek_default_symbols_only_input(vek_section_record *section, vek_link_params *params);
void _vek_default_copy_symbol_kind(vek *out, vek_link_sym *dest, vek_link_sym *src);
vek_link_sym *_vek_default_bound_symbol(vek_link_params *params, const char *name, vek_section_record *section);
bool vek_link_scan_relocs(vek *file, vek_link_params *params);
bool _vek_default_scan_relocs_ok(vek *file, vek_link_params *params);
bool _vek_link_check_byte_order(vek *input, vek_link_params *params);

// Version lists of a version script.
struct vek_version_pattern {
  const char *text;
  uint32_t literal : 1;
  uint32_t symbol_version : 1;  // a regular definition of name@version exists
  uint32_t seen_by_script : 1;  // a symbol took its version through this pattern
};
// A version a node depends on: the node, or null when the name given for
// the dependency is no node of the script.
struct vek_version_dep {
  vek_version_dep *next;
  vek_version_node *node;
};
struct vek_version_node {
  vek_version_node *next;
  const char *name;
  void *global_list;
  void *local_list;
  // Next pattern of LIST that matches NAME after PREVIOUS (null: from the
  // start); null when there is none.
  vek_version_pattern *(*match)(vek_version_node *node, void *list, vek_version_pattern *previous,
                                const char *name);
  // Next pattern of LIST after PREVIOUS (null: the first), whatever it
  // matches; null at the end or when the lists cannot be walked.
  vek_version_pattern *(*next_pattern)(vek_version_node *node, void *list, vek_version_pattern *previous);
  uint32_t version_number;  // 0: the anonymous version
  bool used;
  uint64_t dynstr_index;  // all ones until .gnu.version_d names it
  vek_version_dep *deps;
};
vek_version_node *vek_version_for_symbol(vek_version_node *list, const char *name, bool *hide);
bool vek_version_hides_symbol(vek_version_node *list, const char *name);

// ---------------------------------------------------------------------------
// Adding one symbol

// The action table: 8 rows (class of the incoming symbol) by 8 columns
// (kind of the existing entry).
extern const uint8_t vek_link_action_table[8][8];
bool _vek_generic_link_add_one_symbol(vek_link_params *params, vek *file, const char *name, uint32_t flags,
                                      vek_section_record *section, uint64_t value, const char *text, bool copy,
                                      bool collect, vek_link_sym **entry_place);

// ---------------------------------------------------------------------------
// Final link and link orders

bool _vek_generic_link_finish(vek *output, vek_link_params *params);
void set_symbol_from_hash(vek_symbol_record *symbol, vek_link_sym *entry);
bool _vek_link_add_output_symbol(vek *output, uint64_t *allocated, vek_symbol_record *symbol);
bool _vek_link_write_input_section(vek *output, vek_link_params *params, vek_section_record *out_section,
                                   vek_link_order_item *item, bool generic);
bool _vek_default_link_order(vek *output, vek_link_params *params, vek_section_record *out_section,
                             vek_link_order_item *item);
bool _vek_generic_reloc_link_order(vek *output, vek_link_params *params, vek_section_record *out_section,
                                   vek_link_order_item *item);
vek_link_order_item *vek_new_link_order_item(vek *output, vek_section_record *section);
uint32_t _vek_count_reloc_link_orders(vek_link_order_item *first);
unsigned char *vek_generic_relocated_section_bytes(vek *output, vek_link_params *params, vek_link_order_item *item,
                                                   unsigned char *data, bool relocatable,
                                                   vek_symbol_record **symbols);

// Generic slot defaults and the refusing slots of write-only vectors.
int _vek_default_header_size_zero(vek *handle, vek_link_params *params);
bool vek_generic_relax_nothing(vek *handle, vek_section_record *section, vek_link_params *params, bool *again);
bool _vek_default_no_split(vek *handle, vek_section_record *section);
bool vek_generic_gc_nothing(vek *output, vek_link_params *params);
bool vek_generic_section_flags_unsupported(vek_link_params *params, void *flag_filter,
                                           vek_section_record *section);
bool vek_generic_merge_nothing(vek *output, vek_link_params *params);
bool _vek_nolink_shrink_refuse(vek *handle, vek_section_record *section, vek_link_params *params, bool *again);
bool _vek_nolink_section_flags_refuse(vek_link_params *params, void *flag_filter, vek_section_record *section);
bool _vek_nolink_group_member_refuse(vek *handle, const vek_section_record *section);
bool _vek_nolink_drop_group_refuse(vek *handle, vek_section_record *group);
bool _vek_nolink_split_refuse(vek *handle, vek_section_record *section);
bool _vek_nolink_once_only_refuse(vek *handle, vek_section_record *section, vek_link_params *params);
bool _vek_nolink_common_refuse(vek *output, vek_link_params *params, vek_link_sym *entry);
unsigned char *_vek_nolink_relocated_bytes_refuse(vek *output, vek_link_params *params,
                                                  vek_link_order_item *item, unsigned char *buffer,
                                                  bool relocatable, vek_symbol_record **symbols);
const char *_vek_nolink_group_signature_refuse(vek *handle, const vek_section_record *section);
vek_link_table *_vek_nolink_table_refuse(vek *output);
vek_link_sym *_vek_nolink_bound_symbol_refuse(vek_link_params *params, const char *name,
                                              vek_section_record *section);
void _vek_nolink_symbols_only_nothing(vek_section_record *section, vek_link_params *params);
void _vek_nolink_copy_kind_nothing(vek *handle, vek_link_sym *dest, vek_link_sym *src);

// ---------------------------------------------------------------------------
// Once-only sections, dropped sections and common placement

struct vek_linked_once_node {
  vek_linked_once_node *next;
  vek_section_record *section;
};
struct vek_linked_once_entry {
  vek_strhash_entry root;
  vek_linked_once_node *first;
};

bool _vek_linked_once_init();
void _vek_linked_once_free();
vek_linked_once_entry *_vek_linked_once_lookup(const char *name);
bool _vek_linked_once_insert(vek_linked_once_entry *entry, vek_section_record *section);
void _vek_linked_once_walk(bool (*fn)(vek_strhash_entry *entry, void *data), void *data);
vek_strhash_entry *_vek_linked_once_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name);
bool _vek_handle_already_linked(vek_section_record *section, vek_linked_once_node *first, vek_link_params *params);
bool _vek_default_once_only_check(vek *file, vek_section_record *section, vek_link_params *params);
vek_section_record *_vek_nearest_kept_section(vek *output, vek_section_record *dropped, uint64_t address);
void _vek_fix_dropped_section_symbols(vek *output, vek_link_params *params);
bool _vek_default_place_common(vek *output, vek_link_params *params, vek_link_sym *entry);
void _vek_default_hide_nothing(vek *output, vek_link_params *params, vek_link_sym *entry);

// ---------------------------------------------------------------------------
// Relocated contents of a debug section outside a link

unsigned char *vek_plain_relocated_section_contents(vek *file, vek_section_record *section, unsigned char *buffer,
                                                    vek_symbol_record **symbols);

#endif
