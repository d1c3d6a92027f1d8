// The COFF and PE target: the internal forms of the on-disk records, the
// COFF backend record through which the generic COFF code reaches the
// flavour, the private data of a COFF handle (and of a PE image, which begins
// with it), the symbol records, and the operations of the folder.
//
// One target vector uses this code: "pei-x86-64" (coff-x86_64.cc). A generic
// COFF routine reaches the flavour only through `coff_hooks_of(handle)`.
// Records owned by a handle's object pool are trivially destructible; the raw
// symbol table and the string table are heap memory, freed by
// `coff_free_raw_tables`.
#ifndef VEK_COFF_COFF_H
#define VEK_COFF_COFF_H

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "vek/coff/coff-records.h"
#include "vek/coff/coff-section.h"
#include "vek/vek.h"

struct oahash_table;
struct coff_symbol_slot;
struct coff_library_symbol;

// ---------------------------------------------------------------------------
// Constants of the format

// Storage classes the code tells apart.
enum : uint8_t {
  COFF_CLASS_NULL = 0,
  COFF_CLASS_EXTERNAL = 2,
  COFF_CLASS_STATIC = 3,
  COFF_CLASS_LABEL = 6,
  COFF_CLASS_STRUCT_TAG = 10,
  COFF_CLASS_UNION_TAG = 12,
  COFF_CLASS_ENUM_TAG = 15,
  COFF_CLASS_EXTERNAL_DEF = 20,
  COFF_CLASS_HIDDEN_EXTERNAL = 23,
  COFF_CLASS_BLOCK = 100,
  COFF_CLASS_FUNCTION = 101,
  COFF_CLASS_END_OF_STRUCT = 102,
  COFF_CLASS_FILE = 103,
  COFF_CLASS_SECTION = 104,
  COFF_CLASS_WEAK_EXTERNAL = 105,
  COFF_CLASS_PE_SECTION_DATA = 106,
  COFF_CLASS_ALIAS = 112,
  COFF_CLASS_CLR_TOKEN = 113,
  COFF_CLASS_THUMB_EXTERNAL = 127,
  COFF_CLASS_END_OF_FUNCTION = 255,
};

// Special section numbers.
constexpr int32_t COFF_SECTION_UNDEFINED = 0;
constexpr int32_t COFF_SECTION_ABSOLUTE = -1;
constexpr int32_t COFF_SECTION_DEBUG = -2;

// File header characteristics.
enum : uint16_t {
  COFF_F_RELOCS_STRIPPED = 0x1,
  COFF_F_EXECUTABLE = 0x2,
  COFF_F_LINE_NUMS_STRIPPED = 0x4,
  COFF_F_LOCAL_SYMS_STRIPPED = 0x8,
  COFF_F_LARGE_ADDRESS_AWARE = 0x20,
  COFF_F_DEBUG_STRIPPED = 0x200,
  COFF_F_DLL = 0x2000,
};

// Section characteristics.
enum : uint32_t {
  COFF_SCN_CNT_CODE = 0x20,
  COFF_SCN_CNT_INITIALIZED_DATA = 0x40,
  COFF_SCN_CNT_UNINITIALIZED_DATA = 0x80,
  COFF_SCN_LNK_COMDAT = 0x1000,
  COFF_SCN_ALIGN_MASK = 0xf00000,
  COFF_SCN_LNK_NRELOC_OVFL = 0x01000000,
  COFF_SCN_MEM_DISCARDABLE = 0x02000000,
  COFF_SCN_MEM_WRITE = 0x80000000,
};

constexpr uint32_t PE_SIGNATURE = 0x4550;
constexpr uint16_t PE_DOS_MAGIC = 0x5a4d;
constexpr uint32_t PE_DATA_DIRECTORIES = 16;
constexpr uint32_t PE_DEBUG_DIRECTORY = 6;
constexpr uint32_t PE_DEBUG_TYPE_CODEVIEW = 2;

// The value of an index-conversion entry for a raw entry that is no symbol
// (an auxiliary entry).
constexpr uint32_t COFF_NO_SYMBOL = 0xffffffffu;

// ---------------------------------------------------------------------------
// Internal forms of the records

// Indexes of the thirty DOS-header words.
enum : int {
  PE_DOS_E_MAGIC = 0,
  PE_DOS_E_CBLP,
  PE_DOS_E_CP,
  PE_DOS_E_CRLC,
  PE_DOS_E_CPARHDR,
  PE_DOS_E_MINALLOC,
  PE_DOS_E_MAXALLOC,
  PE_DOS_E_SS,
  PE_DOS_E_SP,
  PE_DOS_E_CSUM,
  PE_DOS_E_IP,
  PE_DOS_E_CS,
  PE_DOS_E_LFARLC,
  PE_DOS_E_OVNO,
  PE_DOS_E_RES,  // 4 words
  PE_DOS_E_OEMID = PE_DOS_E_RES + 4,
  PE_DOS_E_OEMINFO,
  PE_DOS_E_RES2,  // 10 words
  PE_DOS_WORDS = PE_DOS_E_RES2 + 10,
};
static_assert(PE_DOS_WORDS == 30);

struct coff_internal_file_header {
  uint16_t dos_words[PE_DOS_WORDS];
  uint64_t e_lfanew;
  unsigned char dos_stub[64];
  uint64_t signature;
  uint16_t machine;
  uint32_t section_count;
  uint64_t time_stamp;
  uint64_t symbol_table_offset;
  uint64_t symbol_count;
  uint16_t optional_header_size;
  uint16_t characteristics;
};

struct pe_internal_data_directory {
  int64_t virtual_address;
  int64_t size;
};

// The common COFF part of the optional header (addresses absolute).
struct coff_internal_aout_header {
  uint16_t magic;
  uint16_t version_stamp;
  uint64_t code_size;
  uint64_t data_size;
  uint64_t bss_size;
  uint64_t entry;
  uint64_t text_start;
  uint64_t data_start;
};

// The PE part of the optional header, as a PE image keeps it.
struct pe_internal_image_header {
  uint16_t magic;
  uint8_t major_linker_version;
  uint8_t minor_linker_version;
  uint64_t size_of_code;
  uint64_t size_of_initialized_data;
  uint64_t size_of_uninitialized_data;
  uint64_t address_of_entry_point;
  uint64_t base_of_code;
  uint64_t base_of_data;
  uint64_t image_base;
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint16_t major_os_version, minor_os_version;
  uint16_t major_image_version, minor_image_version;
  uint16_t major_subsystem_version, minor_subsystem_version;
  uint32_t win32_version_value;
  uint32_t size_of_image;
  uint32_t size_of_headers;
  uint32_t checksum;
  uint16_t subsystem;
  uint16_t dll_characteristics;
  uint64_t size_of_stack_reserve;
  uint64_t size_of_stack_commit;
  uint64_t size_of_heap_reserve;
  uint64_t size_of_heap_commit;
  uint32_t loader_flags;
  uint32_t number_of_rva_and_sizes;
  pe_internal_data_directory data_directory[PE_DATA_DIRECTORIES];
};

struct pe_internal_optional_header {
  coff_internal_aout_header common;
  pe_internal_image_header pe;
};

struct coff_internal_section_header {
  char name[8];
  uint64_t virtual_size;
  uint64_t virtual_address;
  uint64_t raw_size;
  uint64_t data_offset;
  uint64_t reloc_offset;
  uint64_t line_offset;
  uint64_t reloc_count;
  uint64_t line_count;
  uint64_t characteristics;
};

// A symbol name: eight characters inline, or a zero first word and a
// string-table offset; after normalisation a zero first word and a pointer
// to the text.
union coff_symbol_name {
  char inline_name[8];
  struct {
    uint32_t zeroes;
    uint32_t unused;
    uint64_t offset;
  } table;
  struct {
    uint32_t zeroes;
    uint32_t unused;
    const char *text;
  } resolved;
};

struct coff_internal_symbol {
  coff_symbol_name name;
  uint64_t value;
  int32_t section_number;
  uint16_t flags;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};
static_assert(sizeof(coff_internal_symbol) == 40);

// A field that holds a raw-table index, or a slot pointer while the slot's
// matching fix flag is set.
union coff_slot_ref {
  uint64_t index;
  coff_symbol_slot *slot;
};

struct coff_aux_symbol_form {
  coff_slot_ref tag;
  union {
    struct {
      uint16_t line;
      uint16_t size;
    } line_size;
    uint32_t function_size;
  } misc;
  union {
    struct {
      uint64_t line_pointer;
      coff_slot_ref end;
    } function;
    uint16_t dimensions[4];
  } array;
  uint16_t tv_index;
};

struct coff_aux_file_form {
  union {
    char name[18];
    struct {
      uint32_t zeroes;
      uint32_t unused;
      uint64_t offset;
    } table;
    struct {
      uint32_t zeroes;
      uint32_t unused;
      const char *text;
    } resolved;
  } u;
};

struct coff_aux_section_form {
  coff_slot_ref length;
  uint16_t reloc_count;
  uint16_t line_count;
  uint32_t checksum;
  uint16_t number;
  uint8_t selection;
};

union coff_internal_aux {
  coff_aux_symbol_form sym;
  coff_aux_file_form file;
  coff_aux_section_form section;
};
static_assert(sizeof(coff_internal_aux) == 40);
static_assert(offsetof(coff_aux_symbol_form, array.function.end) == 24);

struct coff_internal_reloc {
  uint64_t address;
  int64_t symbol_index;
  uint16_t type;
};

struct coff_internal_line_number {
  uint64_t address_or_index;
  uint32_t line;
};

// ---------------------------------------------------------------------------
// Normalised symbol table and library symbols

enum : uint8_t {
  COFF_SLOT_SYMBOL = 0x1,
  COFF_SLOT_FIX_TAG = 0x2,
  COFF_SLOT_FIX_END = 0x4,
  COFF_SLOT_FIX_LENGTH = 0x8,
  COFF_SLOT_FIX_VALUE = 0x10,
  COFF_SLOT_FIX_LINE = 0x20,
};

// One entry of the normalised table: a symbol entry or an auxiliary entry
// (which follow their symbol).
struct coff_symbol_slot {
  uint32_t native_index;
  uint8_t flags;
  union {
    coff_internal_symbol sym;
    coff_internal_aux aux;
  } entry;
  // The flavour's spare pointer; PE keeps in it the library symbol made for
  // a symbol entry.
  coff_library_symbol *symbol;
};
static_assert(sizeof(coff_symbol_slot) == 56 && std::is_trivially_destructible_v<coff_symbol_slot>);

// A line-table entry: line 0 starts a function (the function's symbol),
// other lines hold the offset of their code from the section's address.
struct coff_line_entry {
  uint32_t line;
  union {
    coff_library_symbol *function;
    uint64_t offset;
  } u;
};

struct coff_library_symbol {
  vek_symbol_record base;
  coff_symbol_slot *native;
  coff_line_entry *lines;
  bool lines_handed_out;
};
static_assert(std::is_trivially_destructible_v<coff_library_symbol>);

enum coff_symbol_kind_code : uint32_t {
  COFF_KIND_UNDEFINED = 0,
  COFF_KIND_DEFINED = 1,
  COFF_KIND_COMMON = 2,
  COFF_KIND_LOCAL = 3,
  COFF_KIND_PE_SECTION = 4,
};

// The symbol flag that marks a ".bf" block-begin symbol.
constexpr uint32_t COFF_SYM_BLOCK_BEGIN = 0x20000;

// ---------------------------------------------------------------------------
// Private data of a COFF handle

struct coff_object_data {
  coff_library_symbol *symbol_cache;
  uint32_t *index_map;
  int32_t index_map_size;
  uint64_t symtab_offset;
  coff_symbol_slot *normalized_symbols;
  uint64_t raw_entry_count;
  uint32_t base_type_mask;
  uint32_t base_type_shift;
  uint32_t derived_type_mask;
  uint32_t derived_type_shift;
  uint32_t symbol_entry_size;
  uint32_t aux_entry_size;
  uint32_t line_entry_size;
  unsigned char *raw_symbols;  // heap memory
  char *string_table;          // heap memory, a NUL after its end
  uint64_t string_table_size;
  bool long_section_names;
  bool keep_raw_symbols;
  bool keep_string_table;
  bool strings_written;
  bool is_pe;
  void **link_entries;
  vek_link_params *link_info;
  void *stabs_line_state;
  void *dwarf_state;
  uint64_t timestamp;
  oahash_table *sections_by_target_index;
  oahash_table *sections_by_index;
  // Sections put into sections_by_target_index so far.
  uint32_t sections_indexed;
  // Contents of the ".debug" section for names kept there (pool memory).
  const unsigned char *debug_names;
  uint64_t debug_names_size;
  // Number of symbol entries among the raw entries.
  uint32_t library_symbol_count;
  // The largest target index of the sections up to target_index_scanned.
  int32_t max_target_index;
  vek_section_record *target_index_scanned;
  // Native entries for section symbols, handed out ten at a time.
  coff_symbol_slot *section_slot_reserve;
  uint32_t section_slots_left;
};

struct pe_private_data {
  coff_object_data coff;
  pe_internal_image_header optional_header;
  uint32_t is_dll;
  uint32_t writes_reloc_section;
  uint32_t relocs_kept;
  unsigned char dos_stub[64];
  int32_t time_stamp_setting;
  bool (*needs_base_reloc)(vek *handle, const vek_reloc_howto *howto);
  uint32_t characteristics_read;
  oahash_table *comdat_map;
  // Where the relocations of a file being written start (the end of the
  // section data, 4-aligned), set by the layout.
  uint64_t reloc_start;
};
static_assert(std::is_trivially_destructible_v<pe_private_data>);

// An entry of the COMDAT map of a PE handle (heap memory).
struct pe_comdat_entry {
  int32_t section_number;
  coff_internal_symbol symbol;
  char *name;
  char *comdat_name;
  int64_t comdat_symbol;
  uint32_t link_once_flags;
};

// ---------------------------------------------------------------------------
// The COFF backend record

struct coff_target_hooks {
  void (*aux_entry_in)(vek *handle, const void *raw, int type, int storage_class, int index, int count,
                       coff_internal_aux *out);
  void (*symbol_in)(vek *handle, const void *raw, coff_internal_symbol *out);
  void (*line_number_in)(vek *handle, const void *raw, coff_internal_line_number *out);
  uint32_t (*aux_entry_out)(vek *handle, const coff_internal_aux *in, int type, int storage_class, int index,
                            int count, void *out);
  uint32_t (*symbol_out)(vek *handle, coff_internal_symbol *in, void *out);
  uint32_t (*line_number_out)(vek *handle, const coff_internal_line_number *in, void *out);
  uint32_t (*reloc_out)(vek *handle, const coff_internal_reloc *in, void *out);
  uint32_t (*file_header_out)(vek *handle, coff_internal_file_header *in, void *out);
  uint32_t (*optional_header_out)(vek *handle, const pe_internal_optional_header *in, void *out);
  uint32_t (*section_header_out)(vek *handle, coff_internal_section_header *in, void *out);
  uint32_t file_header_size;
  uint32_t optional_header_size;
  uint32_t section_header_size;
  uint32_t symbol_entry_size;
  uint32_t aux_entry_size;
  uint32_t reloc_entry_size;
  uint32_t line_number_entry_size;
  uint32_t file_name_length;
  bool long_file_names;
  bool long_section_names_default;
  bool (*set_long_section_names)(vek *handle, int value);
  uint32_t default_alignment_power;
  bool symbol_names_in_string_table;
  uint32_t debug_string_prefix_length;
  uint32_t max_sections;
  void (*file_header_in)(vek *handle, const void *raw, coff_internal_file_header *out);
  void (*optional_header_in)(vek *handle, const void *raw, pe_internal_optional_header *out);
  void (*section_header_in)(vek *handle, const void *raw, coff_internal_section_header *out);
  void (*reloc_in)(vek *handle, const void *raw, coff_internal_reloc *out);
  bool (*format_acceptable)(vek *handle, const coff_internal_file_header *header);
  bool (*set_arch_mach_from_header)(vek *handle, const coff_internal_file_header *header);
  void *(*make_object_from_header)(vek *handle, const coff_internal_file_header *header,
                                   const pe_internal_optional_header *optional);
  bool (*section_flags_from_header)(vek *handle, const coff_internal_section_header *header, const char *name,
                                    vek_section_record *section, uint32_t *flags);
  void (*set_section_alignment)(vek *handle, vek_section_record *section, coff_internal_section_header *header);
  bool (*read_symbol_table)(vek *handle);
  bool (*symbol_name_in_debug_section)(vek *handle, const coff_internal_symbol *symbol);
  bool (*fix_aux_pointer)(vek *handle, coff_symbol_slot *table, coff_symbol_slot *symbol, uint32_t index,
                          coff_symbol_slot *aux);
  bool (*print_aux_entry)(vek *handle, FILE *stream, coff_symbol_slot *table, coff_symbol_slot *symbol,
                          coff_symbol_slot *aux, uint32_t index);
  void (*reloc16_extra_cases)(vek *handle, vek_link_params *info, vek_link_order_item *item, vek_reloc *reloc,
                              unsigned char *data, uint64_t *source, uint64_t *dest);
  int (*reloc16_estimate)(vek *handle, vek_section_record *section, vek_reloc *reloc, uint32_t shrink,
                          vek_link_params *info);
  coff_symbol_kind_code (*symbol_kind)(vek *handle, coff_internal_symbol *symbol);
  bool (*compute_file_layout)(vek *handle);
  bool (*start_final_link)(vek *output, vek_link_params *info);
  bool (*relocate_section)(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                           unsigned char *contents, coff_internal_reloc *relocs, coff_internal_symbol *symbols,
                           vek_section_record **sections);
  const vek_reloc_howto *(*link_reloc_howto)(vek *input, vek_section_record *section, coff_internal_reloc *reloc,
                                             vek_link_sym *entry, coff_internal_symbol *symbol, int64_t *addend);
  bool (*adjust_symbol_index)(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                              coff_internal_reloc *reloc, bool *adjusted);
  bool (*link_add_one_symbol)(vek_link_params *info, vek *file, const char *name, uint32_t flags,
                              vek_section_record *section, uint64_t value, const char *text, bool copy,
                              bool collect, vek_link_sym **entry_place);
  bool (*output_started)(vek *handle);
  bool (*after_final_link)(vek *output, void *final_state);
  bool (*print_function_table)(vek *handle, FILE *stream);
};

// ---------------------------------------------------------------------------
// Accessors

inline const coff_target_hooks *coff_hooks_of(const vek *handle) {
  return static_cast<const coff_target_hooks *>(handle->target->format_private);
}
inline coff_object_data *coff_data(const vek *handle) { return static_cast<coff_object_data *>(handle->format_data); }
inline pe_private_data *pe_data(const vek *handle) { return static_cast<pe_private_data *>(handle->format_data); }
inline bool coff_is_coff_family(const vek *handle) {
  return handle->target &&
         (handle->target->format_family == VEK_FLAVOUR_COFF || handle->target->format_family == VEK_FLAVOUR_XCOFF);
}
inline coff_section_data *coff_section_data_of(const vek_section_record *section) {
  return static_cast<coff_section_data *>(section->format_data);
}
inline pe_section_data *pe_section_data_of(const vek_section_record *section) {
  coff_section_data *d = coff_section_data_of(section);
  return d ? d->target_data : nullptr;
}
// The line table of a section (kept in the section's line fields).
inline coff_line_entry *coff_section_lines(const vek_section_record *section) {
  return reinterpret_cast<coff_line_entry *>(section->line_records);
}
// True when the first four bytes of an internal name are not zero.
inline bool coff_name_is_inline(const coff_symbol_name &name) {
  uint32_t first;
  std::memcpy(&first, name.inline_name, 4);
  return first != 0;
}
inline bool coff_is_function_type(const coff_object_data *d, uint16_t type) {
  return (type & d->derived_type_mask) == (2u << d->base_type_shift);
}

// COUNT zeroed records of type T from the handle's pool, or null (library
// error set) when memory runs out or the size overflows.
template <class T>
inline T *coff_pool_new(vek *handle, uint64_t count = 1) {
  static_assert(std::is_trivially_destructible_v<T>, "records owned by an object pool must be trivially destructible");
  uint64_t bytes;
  if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  return static_cast<T *>(vek_pool_alloc_zeroed(handle, bytes));
}

// The same without zeroing, for tables whose every record is written before
// it is read.
template <class T>
inline T *coff_pool_new_unset(vek *handle, uint64_t count) {
  static_assert(std::is_trivially_destructible_v<T>, "records owned by an object pool must be trivially destructible");
  uint64_t bytes;
  if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  return static_cast<T *>(vek_pool_alloc(handle, bytes));
}

// ---------------------------------------------------------------------------
// The vector and the backend record (coff-x86_64.cc)

extern const vek_format_vector pei_x86_64_vector;
extern const coff_target_hooks pe_x64_coff_hooks;

bool pe_x64_local_label_p(vek *handle, const char *name);
// The symbol summary of the PE vector: the generic COFF one.
void pe_x64_symbol_info(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);
bool coff_toggle_long_section_names(vek *handle, int value);
bool coff_output_started_p(vek *handle);
bool coff_no_debug_section_names(vek *handle, const coff_internal_symbol *symbol);
bool coff_print_aux_none(vek *handle, FILE *stream, coff_symbol_slot *table, coff_symbol_slot *symbol,
                         coff_symbol_slot *aux, uint32_t index);
void coff_reloc16_no_extra_cases(vek *handle, vek_link_params *info, vek_link_order_item *item, vek_reloc *reloc,
                                 unsigned char *data, uint64_t *source, uint64_t *dest);
int dummy_reloc16_estimate(vek *handle, vek_section_record *section, vek_reloc *reloc, uint32_t shrink,
                           vek_link_params *info);
vek_symbol_record *coff_new_empty_symbol(vek *handle);

// ---------------------------------------------------------------------------
// Record converters (peXXigen.cc)

void pe_file_header_decode(vek *handle, const void *raw, coff_internal_file_header *out);
void pe_optional_header_decode(vek *handle, const void *raw, pe_internal_optional_header *out);
void coff_section_header_decode(vek *handle, const void *raw, coff_internal_section_header *out);
void coff_reloc_decode(vek *handle, const void *raw, coff_internal_reloc *out);
void pe_symbol_decode(vek *handle, const void *raw, coff_internal_symbol *out);
void pe_aux_entry_decode(vek *handle, const void *raw, int type, int storage_class, int index, int count,
                         coff_internal_aux *out);
void pe_line_number_decode(vek *handle, const void *raw, coff_internal_line_number *out);
uint32_t coff_file_header_encode(vek *handle, const coff_internal_file_header *in, void *out);
uint32_t pe_file_header_encode(vek *handle, coff_internal_file_header *in, void *out);
uint32_t pe_optional_header_encode(vek *handle, const pe_internal_optional_header *in, void *out);
uint32_t pe_section_header_encode(vek *handle, coff_internal_section_header *in, void *out);
uint32_t coff_reloc_encode(vek *handle, const coff_internal_reloc *in, void *out);
uint32_t pe_line_number_encode(vek *handle, const coff_internal_line_number *in, void *out);
uint32_t pe_symbol_encode(vek *handle, coff_internal_symbol *in, void *out);
uint32_t pe_aux_entry_encode(vek *handle, const coff_internal_aux *in, int type, int storage_class, int index,
                             int count, void *out);
extern const unsigned char pe_default_dos_stub[64];

// ---------------------------------------------------------------------------
// Debug directory and CodeView records (peXXigen-debug.cc)

struct pe_internal_debug_entry {
  uint64_t characteristics;
  uint64_t time_stamp;
  uint16_t major_version;
  uint16_t minor_version;
  uint64_t type;
  uint64_t size_of_data;
  uint64_t address_of_raw_data;
  uint64_t pointer_to_raw_data;
};

struct pe_codeview_info {
  uint32_t cv_signature;
  unsigned char signature[16];
  uint32_t signature_length;
  uint32_t age;
};

constexpr uint32_t PE_CODEVIEW_RSDS = 0x53445352;
constexpr uint32_t PE_CODEVIEW_NB10 = 0x3031424e;
extern const char *const pe_debug_type_names[17];

void pe_debug_entry_decode(vek *handle, const void *raw, pe_internal_debug_entry *out);
uint32_t pe_debug_entry_encode(vek *handle, const pe_internal_debug_entry *in, void *out);
pe_codeview_info *pe_read_codeview_record(vek *handle, uint64_t offset, uint64_t length, pe_codeview_info *info,
                                          char **pdb_name);
uint32_t pe_write_codeview_record(vek *handle, uint64_t position, const pe_codeview_info *info,
                                  const char *pdb_name);
void pe_print_debug_directory(vek *handle, FILE *stream);

// ---------------------------------------------------------------------------
// Recognition and the object (peicode.cc)

vek_cleanup_fn pe_x64_recognise_image(vek *handle);
// The probe's first test, which format detection can also make without
// running it: whether the LENGTH bytes at HEAD, the start of the file, can
// begin an image (the MS-DOS magic) or an import-library member.
bool pe_x64_image_lead(vek *handle, const unsigned char *head, size_t length);
bool pe_x64_make_object(vek *handle);
void *pe_x64_make_object_from_header(vek *handle, const coff_internal_file_header *header,
                                     const pe_internal_optional_header *optional);
bool pe_x64_machine_accepted(vek *handle, const coff_internal_file_header *header);
bool pe_x64_arch_from_machine(vek *handle, const coff_internal_file_header *header);
bool pe_x64_set_arch_mach(vek *handle, uint32_t arch, uint64_t machine);

// Import-library members (peicode-ilf.cc): builds the member's object in
// memory once its first six bytes have been read; the clean-up routine or
// null.
vek_cleanup_fn pe_ILF_build(vek *handle);
void pe_ILF_release(vek *handle);

// ---------------------------------------------------------------------------
// Section hooks (coffcode-sections.cc)

bool coff_new_section_setup(vek *handle, vek_section_record *section);
void coff_set_alignment_hook(vek *handle, vek_section_record *section, coff_internal_section_header *header);
bool coff_section_flags_from_header(vek *handle, const coff_internal_section_header *header, const char *name,
                                    vek_section_record *section, uint32_t *flags);
coff_section_data *coff_section_data_make(vek *handle, vek_section_record *section);
void pe_comdat_map_destroy(pe_private_data *pe);

// ---------------------------------------------------------------------------
// Object reading and the symbol table (coffgen.cc)

vek_cleanup_fn coff_check_object(vek *handle);
vek_cleanup_fn coff_read_object(vek *handle, uint32_t section_count, const coff_internal_file_header *header,
                                const pe_internal_optional_header *optional);
void coff_object_cleanup(vek *handle);
bool coff_read_raw_symbols(vek *handle);
const char *coff_read_string_table(vek *handle);
bool coff_free_raw_tables(vek *handle);
const char *coff_internal_symbol_name(vek *handle, const coff_internal_symbol *symbol, char *buffer);
const char *coff_long_section_name(vek *handle, uint64_t offset);
coff_symbol_slot *coff_normalize_symbol_table(vek *handle);
const char *coff_copy_name(vek *handle, const char *bytes, uint64_t max);
vek_section_record *coff_section_for_number(vek *handle, int32_t number);
// The largest target index among the handle's sections (0 when it has none).
int32_t coff_max_target_index(vek *handle);
bool coff_release_cached_data(vek *handle);

// ---------------------------------------------------------------------------
// Symbol listing, printing and the nearest line (coffgen-print.cc)

int64_t coff_symbol_table_size(vek *handle);
int64_t coff_list_symbols(vek *handle, vek_symbol_record **symbols);
vek_symbol_record *coff_new_debug_symbol(vek *handle);
void coff_symbol_info(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);
void coff_print_symbol_entry(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind);
vek_line_record *coff_symbol_line_numbers(vek *handle, vek_symbol_record *symbol);
int64_t coff_reloc_table_size(vek *handle, vek_section_record *section);
bool coff_local_label_name_p(vek *handle, const char *name);
struct vek_dwarf_section_name;
bool coff_nearest_line_common(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                              uint64_t offset, const char **file, const char **function, uint32_t *line,
                              const vek_dwarf_section_name *names);
bool coff_find_line_for_address(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                uint64_t offset, const char **file, const char **function, uint32_t *line,
                                uint32_t *discriminator);
bool coff_find_inliner(vek *handle, const char **file, const char **function, uint32_t *line);
int coff_header_bytes(vek *handle, vek_link_params *info);

// The COFF symbol access of the library: a symbol's native entry and its
// auxiliary entries, with slot pointers turned back into entry numbers.
bool vek_coff_get_syment(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *out);
bool vek_coff_get_auxent(vek *handle, vek_symbol_record *symbol, int n, coff_internal_aux *out);

// ---------------------------------------------------------------------------
// Symbols and line numbers (coffcode-symbols.cc)

bool coff_read_symbols_once(vek *handle);
bool coff_read_symbol_table(vek *handle);
coff_symbol_kind_code coff_symbol_kind(vek *handle, coff_internal_symbol *symbol);

// ---------------------------------------------------------------------------
// x86-64 relocations (coff-x86_64-relocs.cc)

constexpr uint32_t PE_X64_HOWTO_ROWS = 21;
extern const vek_reloc_howto pe_x64_howto_table[PE_X64_HOWTO_ROWS];

const vek_reloc_howto *pe_x64_howto_for_code(vek *handle, vek_reloc_code code);
const vek_reloc_howto *pe_x64_howto_by_name(vek *handle, const char *name);
bool pe_x64_needs_base_reloc(vek *handle, const vek_reloc_howto *howto);
int64_t coff_read_section_relocs(vek *handle, vek_section_record *section, vek_reloc **relocs,
                                 vek_symbol_record **symbols);
const vek_reloc_howto *pe_x64_link_howto(vek *input, vek_section_record *section, coff_internal_reloc *reloc,
                                         vek_link_sym *entry, coff_internal_symbol *symbol, int64_t *addend);
vek_reloc_result pe_x64_reloc_special(vek *handle, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                      vek_section_record *input_section, vek *output, const char **error_message);

// ---------------------------------------------------------------------------
// Writing symbol tables (coffgen-write.cc)

struct vek_string_block;

uint64_t coff_count_line_numbers(vek *handle);
bool coff_renumber_symbols(vek *handle, int *first_undefined);
void coff_mangle_symbols(vek *handle);
bool coff_write_symbols(vek *handle);
bool coff_write_line_numbers(vek *handle);
bool coff_fix_symbol_name(vek *handle, vek_symbol_record *symbol, coff_symbol_slot *native, uint64_t *written,
                          vek_string_block *strings, bool share, vek_section_record **debug_section,
                          uint64_t *debug_size);
bool coff_write_alien_symbol(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *out, uint64_t *written,
                             vek_string_block *strings, bool share, vek_section_record **debug_section,
                             uint64_t *debug_size);
bool coff_fix_file_name_aux(const vek_format_vector *target, const char *name, coff_internal_aux *aux,
                            vek_string_block *strings, bool share);
bool coff_set_symbol_class(vek *handle, vek_symbol_record *symbol, unsigned int storage_class);
void coff_quiet_error_handler(const char *format, va_list args);

// ---------------------------------------------------------------------------
// Writing objects and images (coffcode-write.cc)

bool coff_compute_file_layout(vek *handle);
bool coff_put_section_contents(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                               uint64_t count);
bool coff_write_image(vek *handle);
// The section-table name field of a long section name at string-table
// OFFSET: "/" and the decimal offset up to 9999999, "//" and six base-64
// digits beyond.
void coff_long_name_field(uint64_t offset, char name[8]);

// ---------------------------------------------------------------------------
// Private data copying (peXXigen-copy.cc)

bool pe_x64_copy_private_data(vek *input, vek *output);
bool pe_copy_private_header_data(vek *input, vek *output);
bool pe_copy_section_private_data(vek *input, vek_section_record *input_section, vek *output,
                                  vek_section_record *output_section);
bool pe_section_holding_address(vek *handle, vek_section_record *section, void *data);

#endif
