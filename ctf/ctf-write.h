// The CTF library's write side: dictionaries made at run time, the
// operations that add and copy types, serialisation and writing (alone or
// as archives), and the deduplicating linker. Included by ctf/ctf.h.
#ifndef CTF_CTF_WRITE_H
#define CTF_CTF_WRITE_H

#include <cstdint>

// ------------------------------------------------- writable dictionaries

// A point to roll a dictionary back to: its highest type index and its
// snapshot serial then.
struct ctf_snapshot_id {
  uint64_t dtd_id;
  uint64_t snapshot_id;
};

// A failed call leaves no dictionary to carry an error code, hence the separate out-parameter.
ctf_dict *ctf_create_writable(int *errp);
// Gives two results: the new type's id as the return value and its record through OUT.
ctf_id_t ctf_new_dyntype(ctf_dict *dict, uint32_t root, const char *name, uint32_t kind, uint64_t vlen,
                         ctf_dyntype **out);
int ctf_dyntype_insert(ctf_dict *dict, ctf_dyntype *dtd, uint32_t root, uint32_t kind);
void ctf_dyntype_delete(ctf_dict *dict, ctf_dyntype *dtd);
int ctf_dynvar_insert(ctf_dict *dict, ctf_dynvar *dvd);
void ctf_dynvar_delete(ctf_dict *dict, ctf_dynvar *dvd);
ctf_dynvar *ctf_dynvar_lookup(ctf_dict *dict, const char *name);
// Opening a dictionary sizes the pointer table for the types in its file plus slot 0, so the
// indexes of types added later lie past its end.
int ctf_grow_pointer_table(ctf_dict *dict);
ctf_snapshot_id ctf_take_snapshot(ctf_dict *dict);
int ctf_roll_back(ctf_dict *dict, ctf_snapshot_id id);
int ctf_discard_uncommitted(ctf_dict *dict);
int ctf_commit_types(ctf_dict *dict);
// Structs, unions and enums each have a name table and the other kinds share one, so a struct and
// a typedef may bear the same name.
ctf_dynhash *ctf_name_table_of_kind(ctf_dict *dict, uint32_t kind);
// Type ids are numbered per dictionary, so an id means something only together with its
// dictionary. That is why both sides of a mapping are given as pairs.
ctf_id_t ctf_mapped_type(ctf_dict *src, ctf_id_t src_type, ctf_dict **dst);
void ctf_record_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst, ctf_id_t dst_type);
// Frees what the write side and the linker keep in DICT (called as it
// closes).
void ctf_free_write_state(ctf_dict *dict);

// ------------------------------------------------------- adding types

ctf_id_t ctf_add_int_type(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc);
// ROOT decides whether a type can be found by name: when a dictionary is opened, only root-visible
// types are entered in the name tables.
ctf_id_t ctf_add_float_type(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc);
ctf_id_t ctf_add_pointer_type(ctf_dict *dict, uint32_t root, ctf_id_t ref);
ctf_id_t ctf_add_volatile_type(ctf_dict *dict, uint32_t root, ctf_id_t ref);
ctf_id_t ctf_add_const_type(ctf_dict *dict, uint32_t root, ctf_id_t ref);
ctf_id_t ctf_add_restrict_type(ctf_dict *dict, uint32_t root, ctf_id_t ref);
ctf_id_t ctf_add_typedef_type(ctf_dict *dict, uint32_t root, const char *name, ctf_id_t ref);
// ENC describes the part of BASE that the slice covers. Slices, like arrays, get no name entry
// when a dictionary is opened.
ctf_id_t ctf_add_slice_type(ctf_dict *dict, uint32_t root, ctf_id_t base, const ctf_encoding_rec *enc);
ctf_id_t ctf_add_array(ctf_dict *dict, uint32_t root, const ctf_array_rec *arp);
// The length of ARGV is not a parameter, so it has to agree with what CTC says.
ctf_id_t ctf_add_function_type(ctf_dict *dict, uint32_t root, const ctf_func_rec *ctc, const ctf_id_t *argv);
// In the version-2 layout, a size of CTF_LSTRUCT_THRESH or more selects the long member form, with
// each offset split into two 32-bit halves.
ctf_id_t ctf_add_struct_with_size(ctf_dict *dict, uint32_t root, const char *name, uint64_t size);
ctf_id_t ctf_add_union_with_size(ctf_dict *dict, uint32_t root, const char *name, uint64_t size);
ctf_id_t ctf_add_struct_type(ctf_dict *dict, uint32_t root, const char *name);
ctf_id_t ctf_add_union_type(ctf_dict *dict, uint32_t root, const char *name);
ctf_id_t ctf_add_enum_type(ctf_dict *dict, uint32_t root, const char *name);
ctf_id_t ctf_add_enum_with_encoding(ctf_dict *dict, uint32_t root, const char *name, const ctf_encoding_rec *enc);
// KIND is the kind being declared, not that of the forward itself. It selects the name table,
// where an opened dictionary lets a real definition take precedence over the forward.
ctf_id_t ctf_add_forward_decl(ctf_dict *dict, uint32_t root, const char *name, uint32_t kind);
ctf_id_t ctf_add_unknown(ctf_dict *dict, uint32_t root, const char *name);
// The offset counts bits: a member at byte 4 is given as 32.
int ctf_add_member_offset(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t type, uint64_t bit_offset);
// Takes no offset, so the position must come from what the type already holds; the order in which
// members are added matters.
int ctf_add_member_natural(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t type);
int ctf_add_bitfield_member(ctf_dict *dict, ctf_id_t souid, const char *name, ctf_id_t base, uint64_t bit_offset,
                            const ctf_encoding_rec *enc);
// Enumerators of root-visible enums share the name space of ordinary types, and a name met twice
// is recorded as ambiguous when the dictionary is opened.
int ctf_add_enum_member(ctf_dict *dict, ctf_id_t enid, const char *name, int32_t value);
// Returns a status and not a new id: the array keeps its id, so types that refer to it need no
// change.
int ctf_change_array(ctf_dict *dict, ctf_id_t type, const ctf_array_rec *arp);
int ctf_add_var(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_var_unchecked(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_symbol_type(ctf_dict *dict, int is_function, const char *name, ctf_id_t type);
int ctf_add_symbol_type_unchecked(ctf_dict *dict, int is_function, const char *name, ctf_id_t type);
int ctf_add_data_symbol(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_function_symbol(ctf_dict *dict, const char *name, ctf_id_t type);

// ------------------------------------------------------- copying types

ctf_id_t ctf_add_type(ctf_dict *dst, ctf_dict *src, ctf_id_t src_type);

// ------------------------------------------------ serialising and writing

constexpr int CTF_SYMTYPETAB_EMIT_FUNCS = 0x1;
// The values are single bits and combine with or: functions with an index are 0x1 | 0x4 = 0x5.
constexpr int CTF_SYMTYPETAB_EMIT_PAD = 0x2;
constexpr int CTF_SYMTYPETAB_EMIT_INDEXED = 0x4;

// The result is binary and may contain zero bytes, so its length is known only through SIZE.
unsigned char *ctf_serialize(ctf_dict *dict, size_t *size);
unsigned char *ctf_write_mem(ctf_dict *dict, size_t *size, size_t threshold);
int ctf_compress_write(ctf_dict *dict, int fd, size_t threshold);
int ctf_write_compressed(ctf_dict *dict, int fd);
int ctf_write_uncompressed(ctf_dict *dict, int fd);
// The stream is passed as an untyped pointer, so including this header does not require zlib's.
int ctf_write_gzip(ctf_dict *dict, void *gz);

// DICTS and NAMES are parallel arrays of COUNT entries: names[i] belongs to dicts[i].
int ctf_arc_write(const char *path, ctf_dict **dicts, size_t count, const char **names, size_t threshold);
int ctf_arc_write_descriptor(int fd, ctf_dict **dicts, size_t count, const char **names, size_t threshold);

// ------------------------------------------------------------- the linker

constexpr int CTF_LINK_SHARE_DUP_ONLY = 0x1;
// Link flags are single bits to be combined with or; 0x2 has no name here.
constexpr int CTF_LINK_MAKE_EMPTY_CUS = 0x4;
constexpr int CTF_LINK_NO_VARIABLES = 0x8;
constexpr int CTF_LINK_NO_SYMBOL_FILTER = 0x10;

using ctf_link_member_namer_fn = char *(*)(ctf_dict *dict, const char *name, void *arg);
using ctf_link_var_filter_fn = int (*)(ctf_dict *dict, const char *name, ctf_id_t type, void *arg);
using ctf_link_strtab_fn = const char *(*)(uint32_t *offset, void *arg);

// The link's state lives in OUT. Inputs, mappings and callbacks have to be in place before
// ctf_run_link, which itself takes only the flags.
int ctf_link_add_input(ctf_dict *out, ctf_arc_handle *arc, const char *name);
int ctf_link_map_cu(ctf_dict *out, const char *from, const char *to);
void ctf_link_set_member_namer(ctf_dict *out, ctf_link_member_namer_fn namer, void *arg);
int ctf_link_set_var_filter(ctf_dict *out, ctf_link_var_filter_fn filter, void *arg);
int ctf_run_link(ctf_dict *out, int flags);
const char *ctf_link_display_name(const ctf_dict *dict);
// SOURCE returns a string's text and writes its offset through the pointer; ARG is passed to it
// unchanged.
int ctf_link_add_extern_strings(ctf_dict *out, ctf_link_strtab_fn source, void *arg);
// In a descriptor made from a 64-bit ELF symbol, st_value tells only whether the value is zero:
// one whose low 32 bits are all 0 is stored as 1.
int ctf_link_report_symbol(ctf_dict *out, const ctf_symbol_desc *sym);
int ctf_link_index_symbols(ctf_dict *out);
unsigned char *ctf_write_link_result(ctf_dict *out, size_t *size, size_t threshold);

// The deduplicator under the linker.
int ctf_dedup(ctf_dict *out, ctf_dict **inputs, uint32_t ninputs, uint32_t *parents, int cu_mapped);
// Makes DICT's set of interned dedup strings, or keeps the one an earlier
// link left; -1 (ENOMEM on DICT) when it cannot.
int ctf_dedup_make_atom_set(ctf_dict *dict);
// The length of the returned array comes back through NOUTPUTS; ctf_dedup_free takes the same
// pair.
ctf_dict **ctf_dedup_emit_all(ctf_dict *out, ctf_dict **inputs, uint32_t ninputs, uint32_t *parents,
                              uint32_t *noutputs, int cu_mapped);
// Needs the input as well as the id, since the same id can occur in several inputs.
ctf_id_t ctf_dedup_type_mapping(ctf_dict *out, ctf_dict *input, ctf_id_t type);
void ctf_dedup_free(ctf_dict *out, ctf_dict **outputs, uint32_t noutputs);
// Frees the linker's and the deduplicator's state kept in DICT.
void ctf_free_link_state(ctf_dict *dict);

#endif
