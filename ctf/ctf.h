// The CTF library: opened dictionaries, their string and type tables, the
// library's maps and sets, resumable iterators, errors and diagnostics.
//
// Every operation reports failure by its result (-1, `CTF_ERR` or null) and
// leaves a code in the dictionary (`ctf_error_code`) or in an open
// operation's error out-parameter: system error numbers below 1000, the
// library's own codes 1000 to 1059 (`ctf_error_text`).
#ifndef CTF_CTF_H
#define CTF_CTF_H

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ctf/ctf-format.h"
#include "util/oahash.h"
#include "util/sha160.h"

// Type numbers: 0 is never a type, all bits set is the error result.
using ctf_id_t = uint64_t;
constexpr ctf_id_t CTF_ERR = ~uint64_t{0};

// The library's error codes.
enum ctf_error_codes {
  ECTF_FMT = 1000,
  ECTF_VEKERR,
  ECTF_CTFVERS,
  ECTF_VEK_AMBIGUOUS,
  ECTF_SYMTAB,
  ECTF_SYMBAD,
  ECTF_STRBAD,
  ECTF_CORRUPT,
  ECTF_NOCTFDATA,
  ECTF_NOCTFBUF,
  ECTF_NOSYMTAB,
  ECTF_NOPARENT,
  ECTF_DMODEL,
  ECTF_LINKADDEDLATE,
  ECTF_ZALLOC,
  ECTF_DECOMPRESS,
  ECTF_STRTAB,
  ECTF_BADNAME,
  ECTF_BADID,
  ECTF_NOTSOU,
  ECTF_NOTENUM,
  ECTF_NOTSUE,
  ECTF_NOTINTFP,
  ECTF_NOTARRAY,
  ECTF_NOTREF,
  ECTF_NAMELEN,
  ECTF_NOTYPE,
  ECTF_SYNTAX,
  ECTF_NOTFUNC,
  ECTF_NOFUNCDAT,
  ECTF_NOTDATA,
  ECTF_NOTYPEDAT,
  ECTF_NOLABEL,
  ECTF_NOLABELDATA,
  ECTF_NOTSUP,
  ECTF_NOENUMNAM,
  ECTF_NOMEMBNAM,
  ECTF_RDONLY,
  ECTF_DTFULL,
  ECTF_FULL,
  ECTF_DUPLICATE,
  ECTF_CONFLICT,
  ECTF_OVERROLLBACK,
  ECTF_COMPRESS,
  ECTF_ARCREATE,
  ECTF_ARNNAME,
  ECTF_SLICEOVERFLOW,
  ECTF_DUMPSECTUNKNOWN,
  ECTF_DUMPSECTCHANGED,
  ECTF_NOTYET,
  ECTF_INTERNAL,
  ECTF_NONREPRESENTABLE,
  ECTF_NEXT_END,
  ECTF_NEXT_WRONGFUN,
  ECTF_NEXT_WRONGFP,
  ECTF_FLAGS,
  ECTF_NEEDSVEK,
  ECTF_INCOMPLETE,
  ECTF_NONAME,
  ECTF_BADFLAG,
};
constexpr int ECTF_BASE = ECTF_FMT;
constexpr int ECTF_NERR = ECTF_BADFLAG - ECTF_BASE + 1;
static_assert(ECTF_NERR == 60 && ECTF_NEXT_END == 1052 && ECTF_CORRUPT == 1007);

// ---------------------------------------------------------------- lists

// An intrusive doubly linked list. In the head `prev` is the last element
// and `next` the first; every listed record starts with these two links.
struct ctf_list {
  ctf_list *prev;
  ctf_list *next;
};
void ctf_list_push_back(ctf_list *head, void *element);
void ctf_list_push_front(ctf_list *head, void *element);
void ctf_list_unlink(ctf_list *head, void *element);
bool ctf_list_is_empty(const ctf_list *head);
void ctf_list_take_all(ctf_list *dest, ctf_list *src);
inline void *ctf_list_first(const ctf_list *head) { return head->next; }
inline void *ctf_list_next(const void *element) { return static_cast<const ctf_list *>(element)->next; }

// ------------------------------------------------------------ iterators

struct ctf_dict;
struct ctf_dynhash;
struct ctf_dynset;
struct ctf_arc_handle;
struct ctf_iter_state;

// The next operation that made an iterator; each call checks it.
using ctf_iter_owner = void (*)();
template <typename F> ctf_iter_owner ctf_iter_owner_of(F *fn) { return reinterpret_cast<ctf_iter_owner>(fn); }

// A {key, value} pair of a sorted map walk.
struct ctf_next_hkv {
  void *hkv_key;
  void *hkv_value;
};

// One live walk. The fields a walk does not need stay zero. Plain hash and
// set walks keep the slot count in `ctn_size` and the next slot in
// `ctn_increment`; sorted walks keep the pair count and the next pair there.
struct ctf_iter_state {
  ctf_iter_owner ctn_owner;
  ctf_id_t ctn_type;
  int64_t ctn_size;
  uint64_t ctn_increment;
  ctf_type_rec ctn_tp;
  uint32_t ctn_counter;
  ctf_iter_state *ctn_next;
  ctf_iter_state *ctn_next_inner;
  union {
    const unsigned char *ctn_data;
    const void *ctn_entry;
    ctf_next_hkv *ctn_sorted;
    void **ctn_slots;
  } pos;
  union {
    ctf_dict *ctn_dict;
    const ctf_arc_handle *ctn_arc;
    const ctf_dynhash *ctn_hash;
    const ctf_dynset *ctn_set;
  } obj;
};

ctf_iter_state *ctf_iter_new();
void ctf_iter_free(ctf_iter_state *it);
ctf_iter_state *ctf_iter_dup(const ctf_iter_state *it);

// The iterator state of a walk inside one scope, freed however the walk is
// left: at its end (when the state is already gone), on a break, or after a
// failure that leaves the state alive.
struct ctf_iter_scope {
  ctf_iter_state *it = nullptr;
  ctf_iter_scope() = default;
  ctf_iter_scope(const ctf_iter_scope &) = delete;
  ctf_iter_scope &operator=(const ctf_iter_scope &) = delete;
  ~ctf_iter_scope() { ctf_iter_free(it); }
};

// ------------------------------------------------------- maps and sets

using ctf_hash_fn = oahash_hash_fn;
using ctf_equal_fn = oahash_equal_fn;
using ctf_free_fn = void (*)(void *);
using ctf_hash_each_fn = void (*)(void *key, void *value, void *arg);
using ctf_hash_select_fn = int (*)(void *key, void *value, void *arg);
using ctf_hash_sort_fn = int (*)(const ctf_next_hkv *a, const ctf_next_hkv *b, void *arg);

// One entry of a map; maps with free functions add the owner.
struct ctf_map_entry {
  void *key;
  void *value;
};
struct ctf_map_owned_entry {
  void *key;
  void *value;
  ctf_dynhash *owner;
};

struct ctf_dynhash {
  oahash_table *htab;
  ctf_free_fn key_free;
  ctf_free_fn value_free;
};

// Pairs used as keys by some maps.
struct ctf_ptr_pair {
  const void *first;
  const void *second;
};
struct ctf_id_ptr_pair {
  uint32_t id;
  const void *ptr;
};

uint32_t ctf_hash_key_string(const void *entry);
int ctf_equal_key_string(const void *a, const void *b);
uint32_t ctf_hash_key_int(const void *entry);
int ctf_equal_key_int(const void *a, const void *b);
uint32_t ctf_hash_key_pair(const void *entry);
int ctf_equal_key_pair(const void *a, const void *b);
uint32_t ctf_hash_key_id_pair(const void *entry);
int ctf_equal_key_id_pair(const void *a, const void *b);

ctf_dynhash *ctf_dynhash_new_sized(size_t size, ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free,
                                   ctf_free_fn value_free);
ctf_dynhash *ctf_dynhash_new(ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free, ctf_free_fn value_free);
int ctf_dynhash_put(ctf_dynhash *h, void *key, void *value);
void ctf_dynhash_erase(ctf_dynhash *h, const void *key);
void ctf_dynhash_clear(ctf_dynhash *h);
void ctf_dynhash_free(ctf_dynhash *h);
size_t ctf_dynhash_elements(const ctf_dynhash *h);
void *ctf_dynhash_get(const ctf_dynhash *h, const void *key);
ctf_id_t ctf_dynhash_get_type(const ctf_dynhash *h, const void *key);
int ctf_dynhash_get_entry(const ctf_dynhash *h, const void *key, const void **orig_key, void **value);
void ctf_dynhash_each(ctf_dynhash *h, ctf_hash_each_fn fn, void *arg);
void *ctf_dynhash_find_first(ctf_dynhash *h, ctf_hash_select_fn fn, void *arg);
void ctf_dynhash_erase_if(ctf_dynhash *h, ctf_hash_select_fn fn, void *arg);
int ctf_dynhash_step(const ctf_dynhash *h, ctf_iter_state **it, void **key, void **value);
int ctf_dynhash_step_sorted(const ctf_dynhash *h, ctf_iter_state **it, void **key, void **value,
                            ctf_hash_sort_fn sort, void *sort_arg);
int ctf_dynhash_compare_names(const ctf_next_hkv *a, const ctf_next_hkv *b, void *arg);

// A set keeps its keys in the table's slots. The table reserves the slot
// values 0 and 1, so the keys 0 and 1 are stored as these two values.
constexpr uintptr_t CTF_DYNSET_KEY_0 = 0xffffffffffffffc0u;
constexpr uintptr_t CTF_DYNSET_KEY_1 = 0xffffffffffffffc1u;

// A set with a key-free function holds allocated keys, never 0 or 1.
struct ctf_dynset {
  oahash_table *htab;
};

ctf_dynset *ctf_dynset_new(ctf_hash_fn hash, ctf_equal_fn equal, ctf_free_fn key_free);
void ctf_dynset_free(ctf_dynset *s);
int ctf_dynset_add(ctf_dynset *s, void *key);
void ctf_dynset_erase(ctf_dynset *s, const void *key);
size_t ctf_dynset_elements(const ctf_dynset *s);
void *ctf_dynset_get(const ctf_dynset *s, const void *key);
int ctf_dynset_contains(const ctf_dynset *s, const void *key, const void **orig_key);
void *ctf_dynset_any(const ctf_dynset *s);
int ctf_dynset_step(const ctf_dynset *s, ctf_iter_state **it, void **key);

// --------------------------------------------------------- dictionaries

// A section handed to the library.
struct ctf_section_desc {
  const char *name;
  const void *data;
  size_t size;
  size_t entsize;
};

struct ctf_data_model_row {
  const char *name;
  int code;
  int pointer;
  int char_size;
  int short_size;
  int int_size;
  int long_size;
};
constexpr int CTF_MODEL_ILP32 = 1;
constexpr int CTF_MODEL_LP64 = 2;
extern const ctf_data_model_row ctf_data_model[];

// One string table: the internal one (CTF_STRTAB_0) or the external one.
struct ctf_strs {
  const char *cts_strs;
  size_t cts_len;
};

// A queued diagnostic.
struct ctf_diagnostic {
  ctf_list links;
  int is_warning;
  char *message;
};

// A type added at run time: its record in the long form and its kind data.
struct ctf_dyntype {
  ctf_list links;
  ctf_id_t dtd_type;
  uint32_t ctt_name;
  uint32_t ctt_info;
  uint32_t ctt_size;
  uint32_t ctt_lsizehi;
  uint32_t ctt_lsizelo;
  uint64_t dtd_vlen_alloc;
  unsigned char *dtd_vlen;
};

// A variable added at run time.
struct ctf_dynvar {
  ctf_list links;
  char *dvd_name;
  ctf_id_t dvd_type;
  uint64_t dvd_snapshots;
};

// The name tables by kind prefix, for the type-name parser.
struct ctf_name_prefix {
  const char *prefix;
  size_t len;
  ctf_dynhash *names;
};

constexpr uint32_t LCTF_CHILD = 0x1;
constexpr uint32_t LCTF_LINK_OUTPUT = 0x2;
constexpr uint32_t LCTF_NO_DUPLICATE_ENUMERATORS = 0x4;
constexpr int CTF_NO_DUPLICATE_ENUMERATORS = 1;

struct ctf_dict {
  const ctf_version_ops *ctf_vops;
  ctf_header_t *ctf_header;
  uint8_t ctf_found_flags;
  ctf_section_desc ctf_data_sect;
  ctf_section_desc ctf_ext_symtab;
  ctf_section_desc ctf_ext_strtab;
  int ctf_symsect_is_little;
  ctf_dynhash *ctf_func_sym_index;
  ctf_dynhash *ctf_obj_sym_index;
  uint64_t ctf_sym_index_next;
  ctf_dynhash *ctf_provisional_strings;
  ctf_dynhash *ctf_synthetic_strings;
  void *ctf_mapping;
  size_t ctf_mapping_len;
  ctf_dynhash *ctf_struct_names;
  ctf_dynhash *ctf_union_names;
  ctf_dynhash *ctf_enum_names;
  ctf_dynhash *ctf_type_names;
  ctf_name_prefix ctf_name_prefixes[5];
  ctf_strs ctf_strtabs[2];
  ctf_strs ctf_written_strtab;  // owned
  ctf_dynhash *ctf_atoms;
  ctf_dynhash *ctf_movable_ref_map;
  uint32_t ctf_next_prov_offset;
  const unsigned char *ctf_base;
  unsigned char *ctf_owned_base;
  const unsigned char *ctf_buf;
  uint64_t ctf_content_size;
  // The string section as opened: its texts are interned without copies.
  ctf_strs ctf_static_strtab;
  uint32_t *ctf_sym_entry_offsets;
  uint64_t ctf_symbol_count;
  uint32_t *ctf_type_offsets;
  uint32_t *ctf_ptr_index;
  uint64_t ctf_ptr_index_len;
  uint32_t *ctf_parent_ptr_index;
  uint64_t ctf_parent_ptr_index_len;
  uint32_t ctf_parent_ptr_index_upto;
  ctf_dynset *ctf_ambiguous_enumerators;
  const unsigned char *ctf_func_index_names;
  const unsigned char *ctf_obj_index_names;
  uint64_t ctf_func_index_count;
  uint32_t *ctf_func_index_order;
  uint32_t *ctf_obj_index_order;
  uint64_t ctf_obj_index_count;
  ctf_dynhash *ctf_obj_sym_types;
  ctf_dynhash *ctf_func_sym_types;
  ctf_dynhash *ctf_linker_syms;
  void **ctf_linker_syms_by_index;
  uint32_t ctf_dynsymmax;
  ctf_list ctf_linker_syms_pending;
  const unsigned char *ctf_var_section;
  uint64_t ctf_var_count;
  uint64_t ctf_typemax;
  uint64_t ctf_static_types;
  const ctf_data_model_row *ctf_model_row;
  const char *ctf_cu_name;
  char *ctf_owned_cu_name;
  ctf_dict *ctf_parent_ref;
  uint32_t ctf_parent_borrowed;
  const char *ctf_parent_label;
  const char *ctf_parent_dict_name;
  char *ctf_owned_parent_name;
  uint32_t ctf_parent_limit;
  uint32_t ctf_ref_count;
  uint32_t ctf_flags;
  int ctf_error_code;
  int ctf_format_version;
  ctf_dynhash *ctf_dyntype_map;
  ctf_list ctf_dyntype_list;
  ctf_dynhash *ctf_dynvar_map;
  ctf_list ctf_dynvar_list;
  uint64_t ctf_snapshot_counter;
  uint64_t ctf_snapshot_last_update;
  uint64_t ctf_committed_typemax;
  const ctf_arc_handle *ctf_from_archive;
  ctf_list ctf_diagnostics;
  char *ctf_name_scratch;
  size_t ctf_name_scratch_len;
  void *ctf_user_pointer;
  // The write side: where types copied from other dictionaries went, and
  // the source types whose copy is under way.
  ctf_dynhash *ctf_type_mappings;
  ctf_dynhash *ctf_copy_in_progress;
  // The linker's state of an output dictionary, and its deduplicator's.
  ctf_dynhash *ctf_link_input_table;
  ctf_dynhash *ctf_link_output_table;
  ctf_dynhash *ctf_link_cu_map;
  ctf_dynhash *ctf_link_cu_groups;
  int ctf_link_options;
  char *(*ctf_link_member_namer)(ctf_dict *dict, const char *name, void *arg);
  void *ctf_link_member_namer_arg;
  int (*ctf_link_var_filter)(ctf_dict *dict, const char *name, ctf_id_t type, void *arg);
  void *ctf_link_var_filter_arg;
  ctf_dict *ctf_link_cu_partner;
  ctf_dynset *ctf_dedup_atom_set;
  ctf_dynset *ctf_dedup_atoms_spare;
  struct ctf_dedup_state *ctf_dedup;
  ctf_dynhash *cd_output_emission_hashes;
  ctf_dynhash *cd_substitute_forwards;
};

// ------------------------------------------------ errors and diagnostics

const char *ctf_error_text(int code);
int ctf_last_error(const ctf_dict *dict);
// Sets DICT's error code and returns -1 (or CTF_ERR).
int ctf_set_errno(ctf_dict *dict, int code);
ctf_id_t ctf_set_typed_errno(ctf_dict *dict, int code);
// The same for functions that return the code itself.
inline int ctf_set_errno_code(ctf_dict *dict, int code) {
  ctf_set_errno(dict, code);
  return code;
}
void ctf_queue_diagnostic(ctf_dict *dict, int is_warning, int code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void ctf_move_diagnostics_to_global(ctf_dict *dict);
char *ctf_next_diagnostic(ctf_dict *dict, ctf_iter_state **it, int *is_warning, int *errp);
void ctf_report_assertion(ctf_dict *dict, const char *file, size_t line, const char *expr);
void ctf_init_debug();
void ctf_set_debug(int value);
int ctf_get_debug();
void ctf_debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int ctf_version(int version);
int ctf_set_dict_option(ctf_dict *dict, int flag, int set);
int ctf_get_dict_option(ctf_dict *dict, int flag);
void *ctf_map_file_range(size_t length, off_t offset, int fd);
void ctf_unmap_file_range(void *buffer, size_t length);
ssize_t ctf_read_fully_at(int fd, void *buffer, ssize_t count, off_t offset);

#define ctf_assert(dict, expr) \
  ((expr) ? true : (ctf_report_assertion((dict), __FILE__, __LINE__, #expr), false))

// ------------------------------------------------------------- utilities

struct ctf_symbol_desc {
  const char *st_name;
  uint64_t st_nameidx;
  int st_nameidx_set;
  uint32_t st_symidx;
  uint32_t st_shndx;
  uint32_t st_type;
  uint32_t st_value;
};

constexpr uint32_t CTF_ELF32_SYM_SIZE = 16;
constexpr uint32_t CTF_ELF64_SYM_SIZE = 24;

ctf_symbol_desc *ctf_symbol_from_elf32(const ctf_dict *dict, ctf_symbol_desc *out, const unsigned char *sym,
                                       uint32_t symidx);
ctf_symbol_desc *ctf_symbol_from_elf64(const ctf_dict *dict, ctf_symbol_desc *out, const unsigned char *sym,
                                       uint32_t symidx);
char *ctf_str_concat(char *s, const char *append);
char *ctf_str_concat_or_keep(char *s, const char *append);
ctf_dict *ctf_set_open_error(int *errp, int code);
char *ctf_sha1_finish_hex(sha160_context *ctx, char *buf);

// -------------------------------------------------------------- strings

// One distinct text of a dictionary's strings, with the u32 reference
// fields that wait for its final offset.
struct ctf_atom {
  const char *atom_text;
  ctf_list atom_refs;          // ctf_ref_node
  ctf_list atom_movable_refs;  // ctf_movable_ref_node
  uint32_t atom_offset;
  uint32_t atom_external_offset;  // 0, or the external offset | 0x80000000
  uint64_t atom_snapshot;
  uint32_t atom_flags;
};
constexpr uint32_t CTF_ATOM_OWNED_TEXT = 0x1;

struct ctf_ref_node {
  ctf_list links;
  void *ref;  // a u32 field, written through memcpy
};

struct ctf_movable_ref_node {
  ctf_list links;
  void *ref;
  ctf_dynhash *movable_map;
};

const char *ctf_string_raw(const ctf_dict *dict, uint32_t ref);
const char *ctf_string_text(const ctf_dict *dict, uint32_t ref);
const char *ctf_string_raw_in(const ctf_dict *dict, uint32_t ref, const ctf_strs *table);
const char *ctf_string_text_checked(ctf_dict *dict, uint32_t ref);
uint32_t ctf_str_insert(ctf_dict *dict, const char *text);
uint32_t ctf_str_insert_ref(ctf_dict *dict, const char *text, void *ref);
uint32_t ctf_str_insert_movable_ref(ctf_dict *dict, const char *text, void *ref);
int ctf_str_set_external(ctf_dict *dict, const char *text, uint32_t offset);
void ctf_str_drop_ref(ctf_dict *dict, const char *text, void *ref);
int ctf_str_move_refs(ctf_dict *dict, void *old_start, size_t length, void *new_start);
void ctf_atoms_rollback(ctf_dict *dict, uint64_t snapshot);
int ctf_atoms_init(ctf_dict *dict);
void ctf_atoms_free(ctf_dict *dict);
ctf_strs ctf_str_write_strtab(ctf_dict *dict);

// ------------------------------------------------------------ opening

ctf_dict *ctf_bufopen(const ctf_section_desc *ctfsect, const ctf_section_desc *symsect,
                      const ctf_section_desc *strsect, int *errp);
ctf_dict *ctf_open_from_buffers(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                                size_t sym_entsize, const void *str_data, size_t str_size, int *errp);
void ctf_dict_ref(ctf_dict *dict);
void ctf_dict_close(ctf_dict *dict);
int ctf_attach_parent(ctf_dict *child, ctf_dict *parent);
int ctf_attach_parent_unref(ctf_dict *child, ctf_dict *parent);
ctf_dict *ctf_get_parent_dict(const ctf_dict *dict);
const char *ctf_get_parent_name(const ctf_dict *dict);
const char *ctf_get_cu_name(const ctf_dict *dict);
int ctf_set_parent_name(ctf_dict *dict, const char *name);
int ctf_set_cu_name(ctf_dict *dict, const char *name);
ctf_section_desc ctf_data_section(const ctf_dict *dict);
ctf_section_desc ctf_symbol_section(const ctf_dict *dict);
ctf_section_desc ctf_string_section(const ctf_dict *dict);
const ctf_arc_handle *ctf_dict_archive(const ctf_dict *dict);
int ctf_set_data_model(ctf_dict *dict, int code);
int ctf_get_data_model(const ctf_dict *dict);
void ctf_symsect_endianness(ctf_dict *dict, int little_endian);
void ctf_set_specific(ctf_dict *dict, void *pointer);
void *ctf_get_specific(const ctf_dict *dict);
void ctf_set_base(ctf_dict *dict, const ctf_header_t *hdr, const unsigned char *base);
// Skippable symbols have no entry in the data object and function sections.
bool ctf_symbol_is_skippable(const ctf_symbol_desc *sym);

// ---------------------------------------------------------- type tables

int init_static_types_internal(ctf_dict *dict, ctf_header_t *hdr, ctf_dynset *enums);
int upgrade_types_v1(ctf_dict *dict, ctf_header_t *hdr);
void ctf_init_name_prefixes(ctf_dict *dict);
int ctf_dynhash_put_type(ctf_dict *dict, ctf_dynhash *table, ctf_id_t type, uint32_t name_ref);

// ---------------------------------------------------------- type queries

struct ctf_encoding_rec {
  uint32_t cte_format;
  uint32_t cte_offset;
  uint32_t cte_bits;
};

struct ctf_array_rec {
  ctf_id_t ctr_contents;
  ctf_id_t ctr_index;
  uint32_t ctr_nelems;
};

constexpr uint32_t CTF_FUNC_VARIADIC = 0x1;
struct ctf_func_rec {
  ctf_id_t ctc_return;
  uint32_t ctc_argc;
  uint32_t ctc_flags;
};

struct ctf_member_rec {
  ctf_id_t ctm_type;
  uint64_t ctm_offset;
};

// A struct or union member in its long form.
struct ctf_lmember {
  uint32_t ctlm_name;
  uint32_t ctlm_offsethi;
  uint32_t ctlm_type;
  uint32_t ctlm_offsetlo;
};
inline uint64_t ctf_lmember_offset(const ctf_lmember *m) { return uint64_t{m->ctlm_offsethi} << 32 | m->ctlm_offsetlo; }

// The most nested steps a recursive query, the visitor, the member walks
// and the name formatter take before they give up with 1007.
constexpr int CTF_MAX_NESTING = 1024;

ctf_dict *ctf_dict_of_type(const ctf_dict *dict, ctf_id_t type);
bool ctf_type_isparent(const ctf_dict *dict, ctf_id_t type);
bool ctf_type_is_child_id(const ctf_dict *dict, ctf_id_t type);
// The type number of the record with 1-based index INDEX of DICT.
ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index);
int ctf_find_type_record(ctf_dict **dict, ctf_id_t type, ctf_type_rec *out);
// Member N of the struct or union record TP of HOLDER, in the long form.
int ctf_member_record_at(ctf_dict *holder, const ctf_type_rec *tp, uint32_t n, ctf_lmember *out);
ctf_id_t ctf_resolve_type(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_resolve_through_slice(ctf_dict *dict, ctf_id_t type);
int ctf_type_kind_raw(ctf_dict *dict, ctf_id_t type);
int ctf_kind_of_type(ctf_dict *dict, ctf_id_t type);
int ctf_kind_forwarded(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_type_referenced(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_pointer_to_type(ctf_dict *dict, ctf_id_t type);
int ctf_get_encoding(ctf_dict *dict, ctf_id_t type, ctf_encoding_rec *enc);
int64_t ctf_size_of_type(ctf_dict *dict, ctf_id_t type);
int64_t ctf_align_of_type(ctf_dict *dict, ctf_id_t type);
int ctf_get_array_info(ctf_dict *dict, ctf_id_t type, ctf_array_rec *info);
int ctf_get_function_info(ctf_dict *dict, ctf_id_t type, ctf_func_rec *info);
int ctf_get_function_args(ctf_dict *dict, ctf_id_t type, uint32_t count, ctf_id_t *args);
int ctf_count_members(ctf_dict *dict, ctf_id_t type);
int ctf_find_member(ctf_dict *dict, ctf_id_t type, const char *name, ctf_member_rec *out);
const char *ctf_enumerator_name(ctf_dict *dict, ctf_id_t type, int value);
int ctf_enumerator_value(ctf_dict *dict, ctf_id_t type, const char *name, int *value);
const char *ctf_type_raw_name(ctf_dict *dict, ctf_id_t type);
char *ctf_type_raw_name_dup(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_lookup_raw_name(ctf_dict *dict, uint32_t kind, const char *name);
int ctf_compare_types(ctf_dict *dict_a, ctf_id_t type_a, ctf_dict *dict_b, ctf_id_t type_b);
int ctf_types_compatible(ctf_dict *dict_a, ctf_id_t type_a, ctf_dict *dict_b, ctf_id_t type_b);
int ctf_note_enumerator_name(ctf_dict *dict, ctf_id_t enum_type, const char *name);
ctf_dyntype *ctf_dyntype_lookup(const ctf_dict *dict, ctf_id_t type);
ctf_dyntype *ctf_dyntype_of(const ctf_dict *dict, ctf_id_t type);

// ------------------------------------------------ iterators and visitors

constexpr uint32_t CTF_MEMBER_RECURSE = 0x1;

ctf_id_t ctf_next_type(ctf_dict *dict, ctf_iter_state **it, int *is_root, int want_hidden);
ctf_id_t ctf_next_variable(ctf_dict *dict, ctf_iter_state **it, const char **name);
int64_t ctf_next_member(ctf_dict *dict, ctf_id_t type, ctf_iter_state **it, const char **name,
                        ctf_id_t *member_type, uint32_t flags);
const char *ctf_next_enumerator(ctf_dict *dict, ctf_id_t type, ctf_iter_state **it, int *value);

using ctf_type_fn = int (*)(ctf_id_t type, void *arg);
using ctf_type_all_fn = int (*)(ctf_id_t type, int is_root, void *arg);
using ctf_variable_fn = int (*)(const char *name, ctf_id_t type, void *arg);
using ctf_member_fn = int (*)(const char *name, ctf_id_t type, uint64_t bit_offset, void *arg);
using ctf_enumerator_fn = int (*)(const char *name, int value, void *arg);
using ctf_visit_fn = int (*)(const char *name, ctf_id_t type, uint64_t bit_offset, int depth, void *arg);

int ctf_each_type(ctf_dict *dict, ctf_type_fn fn, void *arg);
int ctf_each_type_all(ctf_dict *dict, ctf_type_all_fn fn, void *arg);
int ctf_each_variable(ctf_dict *dict, ctf_variable_fn fn, void *arg);
int ctf_each_member(ctf_dict *dict, ctf_id_t type, ctf_member_fn fn, void *arg);
int ctf_each_enumerator(ctf_dict *dict, ctf_id_t type, ctf_enumerator_fn fn, void *arg);
int ctf_visit_type(ctf_dict *dict, ctf_id_t type, ctf_visit_fn fn, void *arg);

// ----------------------------------------------------------- lookups

// Symbol kind selectors.
constexpr int CTF_SYMBOLS_DATA = 0;
constexpr int CTF_SYMBOLS_FUNCTIONS = 1;
constexpr int CTF_SYMBOLS_ANY = -1;

struct ctf_label_rec {
  ctf_id_t label_type;
};
using ctf_label_fn = int (*)(const char *name, const ctf_label_rec *info, void *arg);

ctf_id_t ctf_type_by_name(ctf_dict *dict, const char *name);
const char *ctf_lookup_symbol_name(ctf_dict *dict, uint64_t symidx);
int64_t ctf_symbol_index_of(ctf_dict *dict, const char *name, int try_parent, int kind);
ctf_id_t ctf_symbol_type(ctf_dict *dict, uint64_t symidx);
ctf_id_t ctf_symbol_name_type(ctf_dict *dict, const char *name);
ctf_id_t ctf_symbol_type_by_index_or_name(ctf_dict *dict, uint64_t symidx, const char *name, int try_parent,
                                          int kind);
int ctf_symbol_func_info(ctf_dict *dict, uint64_t symidx, ctf_func_rec *info);
int ctf_symbol_func_args(ctf_dict *dict, uint64_t symidx, uint32_t count, ctf_id_t *args);
ctf_id_t ctf_variable_type(ctf_dict *dict, const char *name);
ctf_id_t ctf_variable_type_here(ctf_dict *dict, const char *name);
ctf_id_t ctf_find_enumerator(ctf_dict *dict, const char *name, int64_t *value);
ctf_id_t ctf_next_named_enumerator(ctf_dict *dict, const char *name, ctf_iter_state **it, int64_t *value);
ctf_id_t ctf_next_symbol(ctf_dict *dict, ctf_iter_state **it, const char **name, int functions);
int ctf_each_label(ctf_dict *dict, ctf_label_fn fn, void *arg);
const char *ctf_last_label(ctf_dict *dict);
int ctf_label_type(ctf_dict *dict, const char *name, ctf_label_rec *info);

// --------------------------------------------------- type-name formatting

// The declaration stack: one list of entries per declarator precedence,
// filled by ctf_decl_add_type and printed from the lowest precedence up.
enum ctf_decl_prec { CTF_DECL_BASE = 0, CTF_DECL_POINTER, CTF_DECL_ARRAY, CTF_DECL_FUNCTION, CTF_DECL_NPREC };

struct ctf_decl_entry {
  ctf_list links;
  ctf_id_t cd_type;
  uint32_t cd_kind;
  uint32_t cd_count;
};

struct ctf_decl_stack {
  ctf_list cd_nodes[CTF_DECL_NPREC];
  int cd_order[CTF_DECL_NPREC];
  int cd_qualp;
  int cd_ordp;
  char *cd_buf;
  size_t cd_len;
  size_t cd_cap;
  int cd_err;
  int cd_enomem;
  // Entries pushed by this formatting and those it runs for function
  // arguments, and how deep those runs nest.
  uint64_t *cd_nodes_made;
  int cd_depth;
};

void ctf_decl_reset(ctf_decl_stack *cd);
void ctf_decl_free(ctf_decl_stack *cd);
char *ctf_decl_take_buffer(ctf_decl_stack *cd);
void ctf_decl_add_type(ctf_decl_stack *cd, ctf_dict *dict, ctf_id_t type);
void ctf_decl_printf(ctf_decl_stack *cd, const char *format, ...) __attribute__((format(printf, 2, 3)));

char *ctf_format_type_name(ctf_dict *dict, ctf_id_t type);
int64_t ctf_format_type_name_len(ctf_dict *dict, ctf_id_t type, char *buf, size_t size);
char *ctf_format_type_name_buf(ctf_dict *dict, ctf_id_t type, char *buf, size_t size);

// ------------------------------------------------------------- archives

constexpr uint64_t CTF_ARC_MAGIC = 0x8b47f2a4d7623eeb;
constexpr uint64_t CTF_ARC_HEADER_SIZE = 40;
constexpr uint64_t CTF_ARC_MEMBER_SIZE = 16;

// An archive of named dictionaries, or one dictionary, behind one handle.
struct ctf_arc_handle {
  int arh_is_archive;
  int arh_unmap_on_close;
  ctf_dict *arh_dict;
  const unsigned char *arh_archive;
  uint64_t arh_archive_size;
  ctf_dynhash *arh_member_cache;
  ctf_dict *arh_first_member;
  ctf_dict **arh_symbol_dicts;
  uint64_t arh_symbol_slots;
  ctf_dynhash *arh_symbol_name_dicts;
  ctf_section_desc arh_symsect;
  ctf_section_desc arh_strsect;
  int arh_symsect_is_little;
  int arh_owns_symsect;
  int arh_owns_strsect;
  void *arh_data;
  void *arh_objfile;  // a `vek` handle
  void (*arh_close_hook)(ctf_arc_handle *arc);
  // Every dictionary opened from the handle that still points back at it
  // (`ctf_from_archive`); the handle clears those links when it goes.
  ctf_dynset *arh_dicts_opened;
  // Members being opened for their parents, to stop a circle of parents.
  int arh_open_depth;
};

using ctf_archive_member_fn = int (*)(ctf_dict *dict, const char *name, void *arg);
using ctf_archive_raw_member_fn = int (*)(const char *name, const void *data, uint64_t size, void *arg);

// Maps an archive file; the bytes and their length, or null.
const unsigned char *ctf_arc_open(const char *path, uint64_t *size, int *errp);
// The same for an open descriptor; NAME only names it in diagnostics.
const unsigned char *ctf_arc_map_descriptor(int fd, const char *name, uint64_t *size, int *errp);
ctf_arc_handle *ctf_arc_bufopen(const ctf_section_desc *ctfsect, const ctf_section_desc *symsect,
                                const ctf_section_desc *strsect, int *errp);
ctf_arc_handle *ctf_arc_handle_new(int is_archive, int unmap_on_close, const unsigned char *archive, uint64_t size,
                                   ctf_dict *dict, const ctf_section_desc *symsect, const ctf_section_desc *strsect,
                                   int *errp);
void ctf_arc_release(ctf_arc_handle *arc);
void ctf_arc_symsect_endianness(ctf_arc_handle *arc, int little_endian);
const unsigned char *ctf_arc_first_dict_data(const ctf_section_desc *ctfsect, uint64_t *size);
ctf_dict *ctf_arc_open_dict(ctf_arc_handle *arc, const char *name, int *errp);
ctf_dict *ctf_arc_open_dict_with_sections(ctf_arc_handle *arc, const ctf_section_desc *symsect,
                                          const ctf_section_desc *strsect, const char *name, int *errp);
ctf_dict *ctf_arc_next_dict(ctf_arc_handle *arc, ctf_iter_state **it, const char **name, int skip_parent,
                            int *errp);
int ctf_arc_each_dict(ctf_arc_handle *arc, ctf_archive_member_fn fn, void *arg);
int ctf_arc_each_raw_member(const ctf_arc_handle *arc, ctf_archive_raw_member_fn fn, void *arg);
uint64_t ctf_arc_count_members(const ctf_arc_handle *arc);
ctf_dict *ctf_arc_symbol_type(ctf_arc_handle *arc, uint64_t symidx, ctf_id_t *type, int *errp);
ctf_dict *ctf_arc_symbol_name_type(ctf_arc_handle *arc, const char *name, ctf_id_t *type, int *errp);
ctf_id_t ctf_arc_next_named_enumerator(ctf_arc_handle *arc, const char *name, ctf_iter_state **it, int64_t *value,
                                       ctf_dict **dict, int *errp);
void ctf_arc_drop_caches(ctf_arc_handle *arc);
// Called as a dictionary opened from an archive is freed.
void ctf_arc_forget_dict(ctf_dict *dict);

// ----------------------------------------------------------------- dump

enum ctf_dump_section {
  CTF_DUMP_HEADER = 0,
  CTF_DUMP_LABELS = 1,
  CTF_DUMP_OBJECTS = 2,
  CTF_DUMP_FUNCTIONS = 3,
  CTF_DUMP_VARIABLES = 4,
  CTF_DUMP_TYPES = 5,
  CTF_DUMP_STRINGS = 6,
};

constexpr uint32_t CTF_TD_ROOT = 0x1;
constexpr uint32_t CTF_TD_REFS = 0x2;
constexpr uint32_t CTF_TD_BITFIELD = 0x4;
constexpr uint32_t CTF_TD_ID = 0x8;

struct ctf_dump_cursor;
// Returns the text to show for LINE of an item (LINE itself, or a new
// allocation the iterator frees).
using ctf_dump_line_fn = char *(*)(int section, char *line, void *arg);

char *ctf_dump_iterate(ctf_dict *dict, ctf_dump_cursor **state, int section, ctf_dump_line_fn hook, void *arg);
char *ctf_dump_describe_type(ctf_dict *dict, ctf_id_t type, uint32_t flags);

// ---------------------------------------- opening through object files

struct vek;
ctf_arc_handle *ctf_vekopen_ctfsect(vek *file, const ctf_section_desc *ctfsect, int *errp);
ctf_arc_handle *ctf_vekopen(vek *file, int *errp);
ctf_arc_handle *ctf_open_descriptor(int fd, const char *filename, const char *target, int *errp);
ctf_arc_handle *ctf_open_path(const char *path, const char *target, int *errp);
ctf_arc_handle *ctf_open_path_default(const char *path, int *errp);
void ctf_arc_close_object_file(ctf_arc_handle *arc);

#include "ctf/ctf-write.h"

#endif
