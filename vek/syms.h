// Symbols: the generic services every format shares (class letters, the
// printed value and flags, summaries, local labels, compact tables), the
// stubs of formats without symbols, stab type names and the source-line
// search over a ".stab" section.
#ifndef VEK_SYMS_H
#define VEK_SYMS_H

#include "vek/vek.h"

vek_symbol_record *_vek_default_new_symbol(vek *handle);
bool vek_install_output_symbols(vek *handle, vek_symbol_record **symbols, uint32_t count);
void vek_print_symbol_value_flags(vek *handle, FILE *stream, vek_symbol_record *symbol);
// The same text into BUFFER (room for VEK_SYMBOL_VALUE_FLAGS_MAX bytes, no
// NUL written); returns its length.
constexpr size_t VEK_SYMBOL_VALUE_FLAGS_MAX = 24;
size_t vek_format_symbol_value_flags(vek *handle, char *buffer, const vek_symbol_record *symbol);
char vek_symbol_class_char(const vek_symbol_record *symbol);
bool vek_symbol_class_is_undefined(char class_char);
void vek_symbol_summary(vek_symbol_record *symbol, vek_symbol_info *info);
bool vek_symbol_is_local_label(vek *handle, vek_symbol_record *symbol);
int64_t _vek_default_load_compact_symbols(vek *handle, bool dynamic, void **array, uint32_t *element_size);
vek_symbol_record *_vek_default_compact_to_symbol(vek *handle, bool dynamic, const void *entry,
                                                  vek_symbol_record *buffer);
const char *vek_stab_type_name(int type);

// Stubs for the symbol slots of formats without symbols.
int64_t _vek_nosym_zero_count(vek *handle, vek_symbol_record **symbols);
void _vek_nosym_print_nothing(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind);
void _vek_nosym_summary_nothing(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);
const char *_vek_nosym_version_text_refuse(vek *handle, vek_symbol_record *symbol, bool base_version,
                                           bool *hidden);
bool _vek_nosym_never_local_label(vek *handle, const char *name);
vek_line_record *_vek_nosym_line_records_refuse(vek *handle, vek_symbol_record *symbol);
bool _vek_nosym_nearest_line_refuse(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                    uint64_t offset, const char **file, const char **function, uint32_t *line,
                                    uint32_t *discriminator);
bool _vek_nosym_nearest_line_alt_refuse(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                                        vek_section_record *section, uint64_t offset, const char **file,
                                        const char **function, uint32_t *line, uint32_t *discriminator);
bool _vek_nosym_symbol_line_refuse(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                                   const char **file, uint32_t *line);
bool _vek_nosym_inliner_refuse(vek *handle, const char **file, const char **function, uint32_t *line);
vek_symbol_record *_vek_nosym_debug_symbol_refuse(vek *handle);
int64_t _vek_nosym_compact_symbols_refuse(vek *handle, bool dynamic, void **array, uint32_t *element_size);
vek_symbol_record *_vek_nosym_compact_to_symbol_refuse(vek *handle, bool dynamic, const void *entry,
                                                       vek_symbol_record *buffer);
int64_t _vek_nosym_synthetic_refuse(vek *handle, int64_t count, vek_symbol_record **symbols, int64_t dyn_count,
                                    vek_symbol_record **dyn_symbols, vek_symbol_record **result);

// The stabs line search. One state per file, kept by the caller.
struct vek_stab_index_row {
  uint64_t address;
  const unsigned char *stab;  // the entry that opened the row
  const char *string_base;    // start of its unit's strings
  const char *directory;
  const char *file;
  char *function;  // null for a unit without functions
  int32_t row_number;
};

struct vek_stab_lookup_state {
  vek_section_record *stab_section;  // null: no usable stabs
  vek_section_record *string_section;
  unsigned char *stabs;  // general allocator
  char *strings;         // general allocator
  uint64_t stab_size;
  uint64_t string_size;
  vek_stab_index_row *index;  // general allocator; index_count rows, the last an end row
  int32_t index_count;
  vek_stab_index_row *cached_row;
  uint64_t cached_address;
  const unsigned char *cached_stab;
  const char *cached_file;
  char *joined_name;  // directory and file, from the file's pool
  size_t joined_capacity;
};

bool _vek_stab_nearest_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                            uint64_t offset, bool *found, const char **file, const char **function,
                            uint32_t *line, void **state_slot);
void _vek_stab_release(vek *handle, void **state_slot);

#endif
