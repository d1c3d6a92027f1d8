// ELF symbols, relocations, versions, dynamic-tag symbols, GNU property
// notes and object attributes: the operations the generic ELF code and the
// target vectors reach. The records they fill are in elf.h.
#ifndef VEK_ELF_ELF_SYMS_H
#define VEK_ELF_ELF_SYMS_H

#include "vek/elf/elf.h"

// Symbol and relocation tables (both classes).
int64_t vek_elf64_load_symbol_table(vek *file, vek_symbol_record **symbols, bool dynamic);
int64_t vek_elf32_load_symbol_table(vek *file, vek_symbol_record **symbols, bool dynamic);
bool vek_elf64_load_reloc_table(vek *file, vek_section_record *section, vek_symbol_record **symbols, bool dynamic);
bool vek_elf32_load_reloc_table(vek *file, vek_section_record *section, vek_symbol_record **symbols, bool dynamic);
bool vek_elf64_read_reloc_section(vek *file, vek_section_record *section, elf_shdr_rec *header, uint64_t count,
                                  vek_reloc *out, vek_symbol_record **symbols, bool dynamic);
bool vek_elf32_read_reloc_section(vek *file, vek_section_record *section, elf_shdr_rec *header, uint64_t count,
                                  vek_reloc *out, vek_symbol_record **symbols, bool dynamic);
// Internal symbols COUNT from FIRST of the table HEADER; a buffer allocated
// here is the caller's to free (unless it is the dynamic-tag table).
elf_sym_rec *vek_elf_get_elf_syms(vek *file, elf_shdr_rec *header, uint64_t count, uint64_t first,
                                  elf_sym_rec *internal, void *external, unsigned char *extension);
const char *vek_elf_symbol_name_text(vek *file, elf_shdr_rec *header, const elf_sym_rec *symbol,
                                     vek_section_record *section);
void vek_elf64_write_relocs(vek *file, vek_section_record *section, bool *failed);
void vek_elf32_write_relocs(vek *file, vek_section_record *section, bool *failed);
// The object writer's helpers of the relocation writer (elf-write.cc).
int _vek_elf_output_symbol_index(vek *file, vek_symbol_record **symbol_slot);
bool _vek_elf_fit_foreign_reloc(vek *file, vek_reloc *reloc);
bool _vek_elf_section_is_grouped(vek *file, const vek_section_record *section);
const char *_vek_elf_section_group_name(vek *file, const vek_section_record *section);

// Target-vector slots of the symbol and relocation services.
int64_t _vek_elf_symtab_storage_size(vek *file);
int64_t _vek_elf_collect_symbols(vek *file, vek_symbol_record **symbols);
int64_t _vek_elf_dynamic_symtab_storage_size(vek *file);
int64_t _vek_elf_collect_dynamic_symbols(vek *file, vek_symbol_record **symbols);
int64_t _vek_elf_reloc_storage_size(vek *file, vek_section_record *section);
int64_t _vek_elf_collect_section_relocs(vek *file, vek_section_record *section, vek_reloc **relocs,
                                        vek_symbol_record **symbols);
int64_t _vek_elf_dynamic_reloc_storage_size(vek *file);
int64_t _vek_elf_collect_dynamic_relocs(vek *file, vek_reloc **relocs, vek_symbol_record **symbols);
void _vek_elf_print_symbol_entry(vek *file, FILE *stream, vek_symbol_record *symbol, int kind);
void _vek_elf_fill_symbol_info(vek *file, vek_symbol_record *symbol, vek_symbol_info *info);
bool _vek_elf_set_architecture(vek *file, uint32_t arch, uint64_t machine);
uint32_t _vek_elf_select_defined_globals(vek *file, vek_link_params *info, vek_symbol_record **symbols,
                                         uint32_t count);

// A small cache of local symbols for relocation scanners.
struct vek_elf_local_symbol_cache {
  vek *owner;
  int64_t indices[32];
  elf_sym_rec symbols[32];
};
elf_sym_rec *vek_elf_cached_local_symbol(vek_elf_local_symbol_cache *cache, vek *file, uint64_t index);

// Dynamic symbols found through PT_DYNAMIC.
int64_t _vek_elf_file_offset_of_vma(const elf_phdr_rec *headers, uint32_t count, uint64_t address, uint64_t size,
                                    uint64_t *available);
uint64_t *_vek_elf_read_hash_words(vek *file, uint64_t count, uint64_t file_size);
vek_section_record *_vek_elf_section_for_dt_symbol(vek *file, const elf_sym_rec *symbol);

// Symbol versions.
bool _vek_elf_read_version_tables(vek *file, bool default_definition);

// Walks of the GNU version sections: the records of a .gnu.version_d or
// .gnu.version_r image (at most `count`), each with its entries, following
// the aux and next links (byte offsets from the record or entry that holds
// them) through the bounded reader. A walk stops at the first record or
// entry that does not fit, giving ELF_VER_INVALID, or at the first answer of
// a visitor other than ELF_VER_GO_ON, giving that answer.
enum elf_ver_step : uint32_t {
  ELF_VER_GO_ON = 0,
  ELF_VER_INVALID = 1,  // the caller reports "<section> invalid entry"
  ELF_VER_FAILED = 2,   // the visitor has set the error (out of memory)
};
struct elf_verdef_visitor {
  elf_ver_step (*record)(void *context, uint64_t index, const elf_verdef_ext_rec *definition);
  // Null: the entries are not read.
  elf_ver_step (*entry)(void *context, uint32_t index, const elf_verdaux_ext_rec *aux);
};
struct elf_verneed_visitor {
  elf_ver_step (*record)(void *context, uint64_t index, const elf_verneed_ext_rec *need);
  elf_ver_step (*entry)(void *context, uint32_t index, const elf_vernaux_ext_rec *aux);
};
elf_ver_step _vek_elf_walk_verdefs(vek *file, const unsigned char *data, uint64_t size, uint64_t count,
                                   const elf_verdef_visitor *visitor, void *context);
elf_ver_step _vek_elf_walk_verneeds(vek *file, const unsigned char *data, uint64_t size, uint64_t count,
                                    const elf_verneed_visitor *visitor, void *context);
const char *_vek_elf_symbol_version_text(vek *file, vek_symbol_record *symbol, bool base_allowed, bool *hidden);
// The shared-object name recorded for FILE (set by the ELF linker).
const char *vek_elf_dt_name_of(vek *file);

// Generic backend defaults.
int64_t _vek_elf_make_plt_symbols(vek *file, int64_t count, vek_symbol_record **symbols, int64_t dyn_count,
                                  vek_symbol_record **dyn_symbols, vek_symbol_record **result);
bool _vek_elf_check_gnu_osabi_features(vek *file);
elf_reloc_class _vek_elf_reloc_class_normal(vek_link_params *info, vek_section_record *section,
                                            const elf_rela_rec *reloc);
bool _vek_elf_symbol_type_is_code(unsigned int type);
uint64_t _vek_elf_symbol_as_function(vek_symbol_record *symbol, vek_section_record *section, uint64_t *address);

// Generic ELF targets.
extern const elf_backend_record elf64_generic_backend;
extern const elf_backend_record elf32_generic_backend;
extern const vek_format_vector elf64_little_generic_vec;
extern const vek_format_vector elf64_big_generic_vec;
extern const vek_format_vector elf32_little_generic_vec;
extern const vek_format_vector elf32_big_generic_vec;
bool elf64_generic_howto_rela(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
bool elf64_generic_howto_rel(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
bool elf32_generic_howto_rela(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
bool elf32_generic_howto_rel(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
// Whether FILE can write RELOC of SECTION: its type number must fit the
// class's r_info field (8 bits in ELF32), and a relocation a generic target
// read must keep its entry form (RELA when RELA is true). Otherwise the
// relocation is reported and the error is VEK_ERR_BAD_VALUE.
bool _vek_elf_reloc_type_fits(vek *file, vek_section_record *section, const vek_reloc *reloc);
bool _vek_elf_reloc_form_kept(vek *file, vek_section_record *section, const vek_reloc *reloc, bool rela);
bool elf64_generic_add_symbols_checked(vek *file, vek_link_params *info);
bool elf32_generic_add_symbols_checked(vek *file, vek_link_params *info);

// GNU property notes (the property types are in vek/elf/elf.h).
enum : uint32_t {
  GNU_PROPERTY_KIND_UNKNOWN = 0,
  GNU_PROPERTY_KIND_IGNORED = 1,
  GNU_PROPERTY_KIND_CORRUPT = 2,
  GNU_PROPERTY_KIND_REMOVE = 3,
  GNU_PROPERTY_KIND_NUMBER = 4,
};
gnu_property_rec *_vek_elf_get_property(vek *file, uint32_t type, uint32_t datasz);
bool elf_merge_gnu_properties(vek_link_params *info, vek *a_file, vek *b_file, gnu_property_rec *a,
                              gnu_property_rec *b);
void elf_write_gnu_properties(vek_link_params *info, vek *file, unsigned char *buffer, gnu_property_node *list,
                              uint64_t size, uint32_t align);
uint64_t _vek_elf_gnu_property_note_size(vek *input, vek *output);
// The GNU property note of INPUT's SECTION written for OUTPUT's class; the
// contents may be replaced by a larger buffer, and SIZE gets the new size.
bool _vek_elf_rewrite_gnu_property_note(vek *input, vek_section_record *section, vek *output,
                                        unsigned char **contents, uint64_t *size);

// Object attributes.
enum : uint32_t {
  ELF_ATTR_INT = 0x1,
  ELF_ATTR_STR = 0x2,
  ELF_ATTR_NO_DEFAULT = 0x4,
  ELF_ATTR_ERROR = 0x8,
};
enum : int {
  ELF_OBJ_ATTR_PROC = 0,
  ELF_OBJ_ATTR_GNU = 1,
};
uint64_t vek_elf_obj_attr_section_size(vek *file);
void vek_elf_set_obj_attr_contents(vek *file, unsigned char *buffer, uint64_t size);
void _vek_elf_copy_obj_attributes(vek *in, vek *out);
int _vek_elf_obj_attrs_arg_type(vek *file, int vendor, uint32_t tag);
uint32_t vek_elf_attr_get_int(vek *file, int vendor, uint32_t tag);
elf_attr_value *vek_elf_attr_set_int(vek *file, int vendor, uint32_t tag, uint32_t value);
elf_attr_value *_vek_elf_attr_set_string(vek *file, int vendor, uint32_t tag, const char *text, const char *end);
elf_attr_value *_vek_elf_attr_set_int_string(vek *file, int vendor, uint32_t tag, uint32_t value,
                                             const char *text, const char *end);
elf_attr_value *vek_elf_attr_set_string(vek *file, int vendor, uint32_t tag, const char *text);
elf_attr_value *vek_elf_attr_set_int_string(vek *file, int vendor, uint32_t tag, uint32_t value,
                                            const char *text);
// A zeroed list node for TAG (above 76) from the file's pool, kept after
// the nodes with the same or a smaller tag; null when memory runs out.
elf_attr_value *_vek_elf_attr_new_listed(vek *file, int vendor, uint32_t tag);

// Link-time merge services for a backend that names a processor vendor:
// the compatibility tag (32) of both vendors of INPUT against the link's
// output, and the processor-vendor attributes without a merge rule of
// their own, an inline TAG or the listed tags, which the backend's
// attr_unknown_hook judges. Each reports what it refuses and answers false.
bool _vek_elf_attr_merge_compatibility(vek *input, vek_link_params *info);
bool _vek_elf_attr_merge_unknown_tag(vek *input, vek *output, uint32_t tag);
bool _vek_elf_attr_merge_unknown_list(vek *input, vek *output);

#endif
