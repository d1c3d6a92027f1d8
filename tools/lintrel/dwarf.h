// The DWARF display of lintrel (-W, --dwarf): its settings, the section
// table that ties every debugging section name to its display, the readers
// the displays share, and the services through which it reaches the dumper.
//
// Every display reads untrusted section bytes between a position and an end
// pointer of a loaded section; the readers never read at or past the end and
// give 0 (or a bracketed placeholder text) for what is not there, so a damaged
// section is shown as far as it goes and the dump goes on.
#ifndef TOOLS_LINTREL_DWARF_H
#define TOOLS_LINTREL_DWARF_H

#include <cstddef>
#include <cstdint>

#include "vek/vek.h"

// ---------------------------------------------------------------------------
// Settings: the option flags that -W letters and --dwarf keywords set, and
// the settings the command line stores directly.
struct dwarf_settings {
  int show_abbrev;
  int show_addr;
  int show_aranges;
  int show_cu_index;
  int show_frames;
  int show_frames_interp;
  int show_gdb_index;
  int show_info;
  int show_line;  // bit 1 raw view, bit 2 decoded view
  int show_links;
  int show_loc;
  int show_macro;
  int show_pubnames;
  int show_pubtypes;
  int show_ranges;
  int show_str;
  int show_str_offsets;
  int show_trace_abbrev;
  int show_trace_aranges;
  int show_trace_info;
  int follow_links;
  int wide_output;
  uint64_t start_die_offset;
  int die_depth_limit;  // -1: no limit
  int extra_checks;
};
extern dwarf_settings g_dwarf;

int dwarf_choose_by_keywords(const char *text);
int dwarf_choose_by_letters(const char *text);
void dwarf_choose_all_displays();
void dwarf_release_all();

// ---------------------------------------------------------------------------
// The section table.
struct loaded_debug_section {
  const char *plain_name;
  const char *zipped_name;
  const char *xcoff_label;
  const char *name_in_use;
  const char *source_file;
  unsigned char *loaded_bytes;
  uint64_t section_vma;
  uint64_t byte_count;
  uint32_t abbrev_row;
  vek_reloc **kept_relocs;
  uint64_t kept_reloc_count;
  // Set when loaded_bytes is a mapped view of the file rather than a copy.
  void *map_addr;
  size_t map_len;
  // The file's section the bytes came from: an object may hold several
  // sections of one name (type units in COMDAT groups).
  const void *origin;
};

using dwarf_display_fn = int (*)(loaded_debug_section *section, vek *file);

struct debug_display_entry {
  loaded_debug_section sect;
  dwarf_display_fn show_fn;
  int *enable_flag;
  bool apply_relocs;
};

constexpr int k_debug_rows = 48;
extern debug_display_entry debug_display_table[k_debug_rows];

// Rows that other displays load by number.
enum debug_row : uint32_t {
  ROW_ABBREV = 0,
  ROW_INFO = 3,
  ROW_LOCLISTS = 14,
  ROW_LOCLISTS_DWO = 15,
  ROW_RNGLISTS = 19,
  ROW_RNGLISTS_DWO = 20,
  ROW_STR = 11,
  ROW_LINE_STR = 12,
  ROW_TYPES = 23,
  ROW_TRACE_ABBREV = 28,
  ROW_INFO_DWO = 30,
  ROW_ABBREV_DWO = 31,
  ROW_STR_DWO = 37,
  ROW_STR_OFFSETS = 38,
  ROW_STR_OFFSETS_DWO = 39,
  ROW_ADDR = 40,
  ROW_ALT_STR = 46,
};

bool fetch_section_or_linked(uint32_t row, vek *file);
void print_section_intro(const loaded_debug_section *section, bool raw);
int display_string_contents(loaded_debug_section *section, vek *file);
int display_unsupported_section(loaded_debug_section *section, vek *file);

// The host services, implemented by the dumper (debug-glue.cc).
bool dump_fetch_debug_section(uint32_t row, vek *file);
// Loads into ROW the section of FILE with the row's name that follows the
// section AFTER (an origin of that row), or the first such section when
// AFTER is null; false when there is none.
bool dump_fetch_debug_section_after(uint32_t row, vek *file, const void *after);
void dump_release_debug_section(uint32_t row);
bool dump_reloc_at_offset(const loaded_debug_section *section, uint64_t offset);
vek *dump_open_separate_file(const char *path);
void dump_close_separate_file(vek *file);

// A node of the list of separate debug files, newest first.
struct separate_info {
  vek *handle;
  char *filename;
  separate_info *next;
};
extern separate_info *first_separate_info;
// Opens the separate debug files of one file (dwarf-separate.cc); true when
// the list is not empty afterwards.
bool dwarf_gather_separate_files(vek *file, const char *file_name);

// ---------------------------------------------------------------------------
// Readers (dwarf-readers.cc).

// True when the file being dumped is big-endian; set with the file's reader.
extern bool dwarf_big_endian;

uint64_t leb128_decode(const unsigned char *data, const unsigned char *end, bool is_signed, uint32_t *length,
                       int *status);
// The LEB128 read convention: decode at *p, advance, report.
uint64_t read_uleb_long(const unsigned char **p, const unsigned char *end);
// Numbers of one or two bytes, the usual abbreviation codes and indexes,
// are read inline; the rest, and every error, by read_uleb_long.
inline uint64_t read_uleb(const unsigned char **p, const unsigned char *end) {
  const unsigned char *q = *p;
  if (q < end && *q < 0x80) {
    *p = q + 1;
    return *q;
  }
  if (q < end && end - q >= 2 && q[1] < 0x80) {
    *p = q + 2;
    return (uint64_t)(q[0] & 0x7f) | (uint64_t)q[1] << 7;
  }
  return read_uleb_long(p, end);
}
int64_t read_sleb(const unsigned char **p, const unsigned char *end);
// The bounded read of n bytes at *p with limit end.
uint64_t read_bounded(const unsigned char **p, unsigned n, const unsigned char *end);
int64_t read_bounded_signed(const unsigned char **p, unsigned n, const unsigned char *end);
// Unsigned n-byte field at p, which the caller has checked.
uint64_t read_field(const unsigned char *p, unsigned n);

void print_leb_value(const unsigned char *data, uint32_t *length, const unsigned char *end, bool is_signed);
uint64_t fetch_indexed_address(uint64_t offset, uint64_t size);
uint64_t read_offset_table_entry(uint64_t index, uint32_t row, uint64_t base, uint64_t entry_size);
// Whether a section holds split DWARF: the text from the last '.' of its
// name in use is ".dwo".
bool is_split_section(const loaded_debug_section *section);

// A recorded package-index row (dwarf-index.cc), offsets and sizes by
// section id.
struct package_unit_set {
  uint64_t signature;
  uint64_t section_offsets[9];
  uint64_t section_sizes[9];
};
extern package_unit_set *cu_index_sets;
extern uint32_t cu_index_set_count;
extern package_unit_set *tu_index_sets;
extern uint32_t tu_index_set_count;
int load_package_indexes(vek *file);
void release_package_indexes();
struct unit_summary;
// The base of the offset table through which a unit's DW_FORM_loclistx or
// DW_FORM_rnglistx values (RANGES) are read, for read_offset_table_entry.
uint64_t list_table_base(const unit_summary *u, const package_unit_set *set, bool split, bool ranges);
// Symbol kind names of index flags (bits 4-6 of a public-name flag byte,
// bits 28-30 of a .gdb_index CU-vector value).
extern const char *const k_symbol_kind_names[8];
const uint32_t *find_section_index_list(vek *file, uint32_t index);

// A string of a section: a text in place (or a placeholder) and its length
// limit; in-place strings end with a NUL inside the section.
const char *indexed_string_lookup(uint64_t index, const package_unit_set *set, uint32_t offset_size, bool split,
                                  uint64_t base);
const char *section_string_at(uint32_t row, uint64_t offset);
const char *alt_string_lookup(uint64_t offset);
// Prints a string from the file with control characters shown as ^X; at
// most `limit` bytes, up to its NUL.
void print_file_string(const char *text, size_t limit);
const unsigned char *print_byte_block(const unsigned char *data, uint64_t length, const unsigned char *end,
                                      char delimiter);
void print_hex_bytes(uint32_t printed, const unsigned char *data, uint64_t length);

void *guarded_array_alloc(uint64_t count, uint64_t size);
void *guarded_array_alloc_or_null(uint64_t count, uint64_t size);
void *guarded_array_realloc(void *block, uint64_t count, uint64_t size);
void *guarded_array_calloc(uint64_t count, uint64_t size);

extern uint64_t *loc_order_offsets;
extern uint64_t *loc_order_views;
int loc_index_order(const void *a, const void *b);
int addr_base_order(const void *a, const void *b);
int range_entry_order(const void *a, const void *b);

// ---------------------------------------------------------------------------
// Abbreviations (dwarf-abbrev.cc).
struct abbrev_attr {
  uint64_t attribute;
  uint64_t form;
  int64_t implicit_const;
  bool recorded;  // attribute_is_recorded(attribute), worked out once
};

struct abbrev_entry {
  uint64_t number;
  uint64_t tag;
  uint32_t has_children;
  uint32_t first_attr;  // index into the set's attributes
  uint32_t attr_count;  // the terminating (0, 0) pair included
};

struct abbrev_list {
  abbrev_entry *entries;
  uint32_t entry_count;
  uint32_t entry_capacity;
  abbrev_attr *attrs;
  uint32_t attr_count;
  uint32_t attr_capacity;
  // Entries by code for codes below by_code_count (UINT32_MAX where none):
  // a DIE finds its abbreviation in constant time.
  uint32_t *by_code;
  uint64_t by_code_count;
  const unsigned char *raw_start;
  const unsigned char *raw_end;
  abbrev_list *next;
};

abbrev_list *parse_abbrev_set(const loaded_debug_section *section, uint64_t base, uint64_t size, uint64_t offset,
                              abbrev_list **out_new);
void free_abbrev_set(abbrev_list *list);
const abbrev_entry *find_abbrev_entry(const abbrev_list *list, uint64_t code);
int display_abbrev_contents(loaded_debug_section *section, vek *file);
const char *tag_display_name(uint64_t tag);
const char *form_display_name(uint64_t form);
const char *attr_display_name(uint64_t attribute);
extern abbrev_list *abbrev_set_cache;

// ---------------------------------------------------------------------------
// Units and the information display (dwarf-info.cc).
struct unit_summary {
  uint32_t address_size;
  uint32_t offset_size;
  uint32_t version;
  uint64_t unit_offset;
  uint64_t base_address;
  uint64_t addr_base;
  uint64_t ranges_base;
  uint64_t *loc_offsets;
  uint64_t *loc_views;
  int32_t *loc_has_frame_base;
  uint32_t num_loc_offsets;
  uint32_t loc_capacity;
  uint32_t num_loc_views;
  uint64_t loclists_base;
  uint64_t *range_offsets;
  uint32_t range_count;
  uint32_t range_capacity;
  uint64_t rnglists_base;
  uint64_t str_offsets_base;
  const void *origin;  // the section of the unit (loaded_debug_section::origin)
  bool split;          // a unit of .debug_info.dwo
  bool has_dwo_id;     // a DWARF 5 skeleton or split unit, with its id
  uint64_t dwo_id;
};

constexpr uint64_t k_no_base = 0xFFFFFFFFu;

struct unit_abbrev_map_entry {
  uint64_t start;
  uint64_t end;
  abbrev_list *list;
};

// The summaries of the units of every .debug_info and .debug_info.dwo
// section, those of one section together and in unit order; type units
// have none.
extern unit_summary *unit_summaries;
extern uint32_t unit_summary_alloc;
extern int32_t unit_summary_count;
// Set once load_unit_summaries has walked every unit section of the file.
extern bool unit_summaries_complete;
// What the attributes of the unit being walked record in its summary: all
// that the list displays need, only the bases its own values are read with
// (a scratch summary), or nothing (a summary an earlier walk made).
enum summary_recording { k_record_nothing, k_record_bases, k_record_all };
extern summary_recording unit_summary_recording;
void free_unit_summary_lists(unit_summary *u);
// Whether a unit of .debug_info (not split) starts at UNIT_OFFSET.
bool unit_summary_starts_at(uint64_t unit_offset);
extern unit_abbrev_map_entry *unit_abbrev_map;
extern uint32_t unit_abbrev_map_count;
extern uint32_t unit_abbrev_map_capacity;

extern int want_base_address;
extern int want_dwo_info;
extern int frame_base_seen;
extern int frame_base_level;

bool process_debug_info(loaded_debug_section *section, vek *file, uint32_t abbrev_row, bool quiet,
                        bool type_section);
int display_info_contents(loaded_debug_section *section, vek *file);
int display_types_contents(loaded_debug_section *section, vek *file);
int32_t load_unit_summaries(vek *file);
const abbrev_entry *find_referenced_abbrev(uint64_t form, uint64_t value, uint64_t unit_offset,
                                           const unsigned char *end, const loaded_debug_section *section,
                                           uint64_t *out_code, const unsigned char **out_position,
                                           const unit_abbrev_map_entry **out_map);
// The abbreviation set in which the last successful find_referenced_abbrev
// found its entry.
extern const abbrev_list *referenced_abbrev_list;
void print_language_name(uint64_t code);

// ---------------------------------------------------------------------------
// Attribute values and recording (dwarf-values.cc, dwarf-attrs.cc).
struct attribute_context {
  uint64_t attribute;
  uint64_t form;
  int64_t implicit_const;
  const unsigned char *section_start;
  const unsigned char *end;
  uint64_t unit_offset;
  uint32_t address_size;
  uint32_t offset_size;
  uint32_t version;
  unit_summary *record;
  bool no_print;
  const loaded_debug_section *section;
  const package_unit_set *set;
  char delimiter;
  int level;
};

const unsigned char *show_attribute_value(uint64_t attribute, uint64_t form, int64_t implicit_const,
                                          const unsigned char *section_start, const unsigned char *position,
                                          const unsigned char *end, uint64_t unit_offset, uint32_t address_size,
                                          uint32_t offset_size, uint32_t version, unit_summary *record,
                                          bool no_print, const loaded_debug_section *section,
                                          const package_unit_set *set, char delimiter, int level);
// The position after a value of FORM at P when reading it can have no other
// effect: it lies wholly before END and needs no warning; null otherwise,
// and the value goes through show_attribute_value.
const unsigned char *skip_plain_value(uint64_t form, const unsigned char *p, const unsigned char *end,
                                      uint32_t address_size, uint32_t offset_size, uint32_t version);
// Whether a unit walk records anything of ATTRIBUTE in the unit summary.
bool attribute_is_recorded(uint64_t attribute);
// The continuation of show_attribute_value: recording and the extras.
void record_and_show_extras(const attribute_context *ctx, const unsigned char *value_position, uint64_t value,
                            const unsigned char *block, uint64_t block_length);

struct dwo_info_node {
  uint32_t kind;  // 0 name, 1 directory, 2 id
  const void *value;
  uint64_t unit_offset;
  dwo_info_node *next;
};
extern dwo_info_node *dwo_info_list;
extern unsigned char level_type_signed[256];
void free_dwo_info_list();

// ---------------------------------------------------------------------------
// Location expressions (dwarf-expr.cc).
int print_location_expression(const unsigned char *data, uint32_t address_size, uint32_t offset_size, int version,
                              uint64_t length, uint64_t unit_offset, const loaded_debug_section *section);
// The frame display's address size, which encoded pointers of the absolute
// kind use.
extern uint32_t frame_address_size;
uint64_t read_encoded_pointer(const unsigned char **position, int encoding, const loaded_debug_section *section,
                              const unsigned char *end);

// ---------------------------------------------------------------------------
// Register names (dwarf-regs.cc).
extern const char *const *register_name_table;
extern uint32_t register_name_count;
extern const char *(*register_name_lookup)(uint32_t number);
extern unsigned char aarch64_names_chosen;
const char *table_register_name(uint32_t number);
void dwarf_choose_register_names(uint32_t arch, uint64_t machine);
void dwarf_choose_register_names_by_elf_machine(uint32_t machine);
const char *dwarf_register_name(uint32_t number);
const char *riscv_register_name(uint32_t number);

// ---------------------------------------------------------------------------
// The displays that only own a table row here print nothing.
int display_aranges_contents(loaded_debug_section *section, vek *file);
int display_frame_contents(loaded_debug_section *section, vek *file);
int display_line_contents(loaded_debug_section *section, vek *file);
int display_pub_contents(loaded_debug_section *section, vek *file);
int display_gnu_pub_contents(loaded_debug_section *section, vek *file);
int display_eh_frame_hdr_contents(loaded_debug_section *section, vek *file);
int display_macinfo_contents(loaded_debug_section *section, vek *file);
int display_macro_contents(loaded_debug_section *section, vek *file);
int display_loc_contents(loaded_debug_section *section, vek *file);
int display_debug_ranges(loaded_debug_section *section, vek *file);
int display_debugger_index_contents(loaded_debug_section *section, vek *file);
int display_debug_names(loaded_debug_section *section, vek *file);
int display_trace_info_contents(loaded_debug_section *section, vek *file);
int display_package_index_contents(loaded_debug_section *section, vek *file);
int display_link_contents(loaded_debug_section *section, vek *file);
int display_sup_contents(loaded_debug_section *section, vek *file);
int display_str_offsets_contents(loaded_debug_section *section, vek *file);
int display_addr_contents(loaded_debug_section *section, vek *file);

// Printers of the list displays (dwarf-lists.cc).
void show_rnglists_table_header(const loaded_debug_section *section, uint64_t *table_offset,
                                uint32_t *offset_size);
void show_view_pair_list(const loaded_debug_section *section, const unsigned char **position, uint32_t unit_index,
                         const unsigned char *limit);

#endif
