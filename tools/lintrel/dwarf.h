// The DWARF display of lintrel (-W, --dwarf): the section table that ties
// every debugging section name to its display, the readers the displays
// share, the services through which it reaches the dumper, and its state in
// two records: what lives for the run (settings, DIE-walk flags, register
// names, the line and frame displays' working state) and what one file's
// displays build and share (emptied after each file).
//
// Every display reads untrusted section bytes between a position and an end
// pointer of a loaded section; the readers never read at or past the end and
// give 0 (or a bracketed placeholder text) for what is not there, so a damaged
// section is shown as far as it goes and the dump goes on.
#ifndef TOOLS_LINTREL_DWARF_H
#define TOOLS_LINTREL_DWARF_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/lintrel/byte-order.h"
#include "util/reader.h"
#include "vek/vek.h"

// The -W letters and --dwarf keywords set the option flags of the run
// record (below).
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
  // The open file that holds that section: the file examined or one of its
  // separate debug files.
  const vek *source_handle;
};

using dwarf_display_fn = int (*)(loaded_debug_section *section, vek *file);

// A row of the section table: the names of its section, its display, the
// flag that enables it and whether its contents are relocated.
struct debug_display_entry {
  const char *plain_name;
  const char *zipped_name;
  const char *xcoff_label;
  uint32_t abbrev_row;
  dwarf_display_fn show_fn;
  int *enable_flag;
  bool apply_relocs;
};

constexpr int k_debug_rows = 48;
extern const debug_display_entry debug_display_table[k_debug_rows];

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
// The open file that holds SECTION: FILE, whose display loaded it, or the
// separate debug file it came from.
vek *section_file(const loaded_debug_section *section, vek *file);
void print_section_intro(const loaded_debug_section *section, bool raw);
int display_string_contents(loaded_debug_section *section, vek *file);
int display_unsupported_section(loaded_debug_section *section, vek *file);

// The host services, implemented by the dumper (debug-sections.cc).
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
  // The file whose link, build-id note or unit led to this one: the file
  // examined or a file before this one in the list.
  vek *found_from;
  separate_info *next;
};
// Opens the separate debug files of one file (dwarf-separate.cc); true when
// the list is not empty afterwards.
bool dwarf_gather_separate_files(vek *file, const char *file_name);
// The open file that answers the alternate references (DW_FORM_GNU_strp_alt,
// DW_FORM_GNU_ref_alt) of the units of FILE, the file examined or one of its
// separate files: the one whose build-id equals that of the
// .gnu_debugaltlink of FILE or, when FILE has none, of the file that led to
// it. Null when no open file has that build-id.
vek *alternate_file_of(const vek *file);
struct alternate_answer {
  const vek *file;
  vek *alternate;
  alternate_answer *next;
};

// ---------------------------------------------------------------------------
// Readers (dwarf-readers.cc).

// True when the file being dumped is big-endian: the dumper's byte reader
// for the file says which.
inline bool dwarf_big_endian() { return current_byte_reader == byte_read_be; }

// The library's bounded reader over [p, end) (empty when p is not before
// end), in the file's byte order; made inline, as every read makes one.
inline vek_reader dwarf_reader(const unsigned char *p, const unsigned char *end) {
  return vek_reader{p, p < end ? (uint64_t)(end - p) : 0, 0, false, dwarf_big_endian()};
}

// One LEB128 number at data, never read at or past end: the bytes taken in
// *length and the reader's VEK_LEB_* bits in *status (either may be null).
uint64_t leb128_decode(const unsigned char *data, const unsigned char *end, bool is_signed, uint32_t *length,
                       int *status);
// The message of a LEB128 status: the cut number's, else the large one's.
void report_leb_status(int status);
// The LEB128 read convention: decode at *p, advance, report.
uint64_t read_uleb_long(const unsigned char **p, const unsigned char *end);
// Numbers of one or two bytes, the usual abbreviation codes and indexes,
// are read inline; the rest, and every error, by read_uleb_long.
inline uint64_t read_uleb(const unsigned char **p, const unsigned char *end) {
  vek_reader r = dwarf_reader(*p, end);
  uint64_t v;
  if (!vek_reader_uleb_short(&r, &v)) return read_uleb_long(p, end);
  *p += r.off;
  return v;
}
int64_t read_sleb(const unsigned char **p, const unsigned char *end);
// An unsigned LEB128 number that must fit 32 bits (a register, a file or
// directory index); a larger one is reported and cut.
uint32_t read_uleb32(const unsigned char **p, const unsigned char *end);
// The bounded read of n bytes at *p with limit end: fewer bytes when the
// end comes first, 0 at or past it.
uint64_t read_bounded_slow(const unsigned char **p, unsigned n, const unsigned char *end);
// The usual widths of a little-endian file that fit before the end are read
// inline, each as one load of the bounded reader; the rest, and every
// error, by read_bounded_slow.
[[gnu::always_inline]] inline uint64_t read_bounded(const unsigned char **p, unsigned n, const unsigned char *end) {
  const unsigned char *q = *p;
  if (q >= end || n > (uint64_t)(end - q) || dwarf_big_endian()) return read_bounded_slow(p, n, end);
  vek_reader r{q, n, 0, false, false};
  uint64_t v;
  switch (n) {
    case 1:
      v = vek_reader_fixed_order(&r, 1, false);
      break;
    case 2:
      v = vek_reader_fixed_order(&r, 2, false);
      break;
    case 4:
      v = vek_reader_fixed_order(&r, 4, false);
      break;
    case 8:
      v = vek_reader_fixed_order(&r, 8, false);
      break;
    default:
      return read_bounded_slow(p, n, end);
  }
  *p = q + n;
  return v;
}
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
// The string at OFFSET of the alternate file of the file that holds SECTION
// (the section of the unit or table the value belongs to).
const char *alt_string_lookup(const loaded_debug_section *section, uint64_t offset);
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
  const unsigned char *raw_limit;  // the end the parse was bounded by
  // The parse printed no message: a walk may use this set again instead of
  // parsing (and reporting) it anew.
  bool parsed_quietly;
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

// What the attributes of the unit being walked record in its summary: all
// that the list displays need, only the bases its own values are read with
// (a scratch summary), or nothing (a summary an earlier walk made).
enum summary_recording { k_record_nothing, k_record_bases, k_record_all };
void free_unit_summary_lists(unit_summary *u);

// The unit summaries of one file, the file examined or one of its separate
// debug files: those of the units of each of its .debug_info and
// .debug_info.dwo sections, one section's together and in unit order (type
// units have none). A list section is read with the units of its own file:
// a separate debug file that copies the file's units has its own table.
struct unit_summary_table {
  const vek *file;
  unit_summary *units;
  uint32_t alloc;  // records allocated
  int32_t count;   // records valid; -1 when building failed (not tried again)
  bool complete;   // load_unit_summaries walked every unit section of the file
  // The table of the separate debug file whose units the displays of a file
  // without units of its own read; null otherwise.
  const unit_summary_table *lender;
  unit_summary_table *next;
};
// The table of FILE, made empty on first use.
unit_summary_table *unit_summary_table_of(const vek *file);
// Whether a unit of .debug_info (not split) of TABLE starts at UNIT_OFFSET.
bool unit_summary_starts_at(const unit_summary_table *table, uint64_t unit_offset);

bool process_debug_info(loaded_debug_section *section, vek *file, uint32_t abbrev_row, bool quiet,
                        bool type_section);
int display_info_contents(loaded_debug_section *section, vek *file);
int display_types_contents(loaded_debug_section *section, vek *file);
// The summaries that the displays of FILE read, built on first use: the
// file's own or, when it has no unit section, those of the separate debug
// file that lends it one; null when there are none.
const unit_summary_table *file_unit_summaries(vek *file);
// The number of summaries of file_unit_summaries; 0 when there are none.
int32_t load_unit_summaries(vek *file);
const abbrev_entry *find_referenced_abbrev(uint64_t form, uint64_t value, uint64_t unit_offset,
                                           const unsigned char *end, const loaded_debug_section *section,
                                           uint64_t *out_code, const unsigned char **out_position,
                                           const unit_abbrev_map_entry **out_map);
void print_language_name(uint64_t code);

// ---------------------------------------------------------------------------
// Attribute values and recording (dwarf-values.cc, dwarf-attrs.cc).
struct type_sign_memo;

// What one value is read in: the attribute and its form, and the unit (its
// section and bounds, sizes, summary and package set). A DIE walk fills the
// unit's part once per unit and the attribute's part for each value.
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
  // The signedness of the types already followed in this unit; null when
  // every DW_AT_type walks its type chain.
  type_sign_memo *type_signs;
};

// One value read by the shape of its form (vek/dwarf2.h's dw_form_shape_of,
// DWARF 5 section 7.5.6): the reading that the attribute values, the scan
// of a unit's top DIE and the walk of a type's DIE share. Each keeps what it
// prints or records and reports a bad value in its own words.
enum dw_form_kind : uint8_t;  // vek/dwarf2.h
struct form_value {
  // DW_FORM_KIND_INDIRECT and DW_FORM_KIND_UNKNOWN read nothing: the caller
  // resolves an indirect form, or gives up on one it does not know.
  dw_form_kind kind;
  // A fixed-size value of at most 8 bytes, a LEB128 number or an implied
  // value (1 for DW_FORM_flag_present, the abbreviation's constant for
  // DW_FORM_implicit_const); 0 for every other value.
  uint64_t number;
  // DW_FORM_data16, read as two 8-byte halves in the file's byte order.
  uint64_t low;
  uint64_t high;
  // A block or a string in place: its first byte and how many of its bytes
  // lie before the end (a string's up to its NUL). A block longer than the
  // bytes left is cut at the end.
  const unsigned char *bytes;
  uint64_t length;
  // A block: the length its form gives, and whether no byte of it lies
  // before the end.
  uint64_t declared_length;
  bool block_at_end;
};
// Reads the value of FORM at *p, bounded by END, in a unit of VERSION with
// the given address and offset sizes, and moves *p past it. The bounded
// reads of the display: what lies at or past END reads as 0, a string or
// block stops at END, and a position already past END stays where it is.
// The only messages are those of the reads (LEB128 numbers) and the
// internal error of DW_FORM_ref_addr in DWARF 1, which reads nothing.
form_value read_form_value(const unsigned char **p, const unsigned char *end, uint64_t form, int64_t implicit_const,
                           uint32_t version, uint32_t address_size, uint32_t offset_size);

// Reads the value of c->form at position, prints it unless c->no_print,
// records and shows what the attribute adds; the position after it. The
// real form of DW_FORM_indirect (and its constant) is left in *c.
const unsigned char *show_attribute_value(attribute_context *c, const unsigned char *position);
// The same for a value outside any DIE (an entry format of a line table, a
// macro operand, a name index entry): no attribute, unit or summary.
inline const unsigned char *show_form_value(uint64_t form, const unsigned char *section_start,
                                            const unsigned char *position, const unsigned char *end,
                                            uint32_t offset_size, uint32_t version, bool no_print,
                                            const loaded_debug_section *section, char delimiter) {
  attribute_context c{.form = form,
                      .section_start = section_start,
                      .end = end,
                      .offset_size = offset_size,
                      .version = version,
                      .no_print = no_print,
                      .section = section,
                      .delimiter = delimiter,
                      .level = -1};
  return show_attribute_value(&c, position);
}

// The signedness of the types that the DW_AT_type values of one unit name
// (dwarf-attrs.cc): a type chain is walked once, unless its walk prints a
// message, which the next use must print again. Slots of earlier units
// count as empty.
struct type_sign_memo {
  struct slot {
    uint64_t key;
    uint32_t unit;
    bool is_signed;
  };
  std::vector<slot> slots;  // a power of two of them, at most half in use
  uint32_t unit = 0;        // the unit being walked; slots of unit 0 are empty
  uint32_t used = 0;
};
// Starts a unit: the types of the last one are forgotten.
void type_sign_memo_begin_unit(type_sign_memo *memo);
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
void free_dwo_info_list();

// ---------------------------------------------------------------------------
// Location expressions (dwarf-expr.cc).
int print_location_expression(const unsigned char *data, uint32_t address_size, uint32_t offset_size, int version,
                              uint64_t length, uint64_t unit_offset, const loaded_debug_section *section);
uint64_t read_encoded_pointer(const unsigned char **position, int encoding, const loaded_debug_section *section,
                              const unsigned char *end);

// ---------------------------------------------------------------------------
// Register names (dwarf-regs.cc).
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
void show_view_pair_list(const loaded_debug_section *section, const unsigned char **position,
                         const unit_summary *unit, const unsigned char *limit);

// ---------------------------------------------------------------------------
// The display's state, in two records.

// A line of the line-number state machine (DWARF 5 section 6.2.2).
struct line_state_machine {
  uint64_t address;
  uint32_t view;
  uint32_t file;
  int32_t line;
  uint32_t column;
  int32_t is_stmt;
  int32_t basic_block;
  uint8_t op_index;
  int32_t last_file_entry;
};

// What lives for the whole run: the option flags and settings the command
// line sets, the flags that carry from DIE to DIE and unit to unit, the
// register names chosen for the machine, and the working state of the line
// and frame displays. dwarf_release_all leaves it as it is.
struct dwarf_run_state {
  // Option flags that -W letters and --dwarf keywords set, and the settings
  // the command line stores directly.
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
  int follow_links = 1;
  int wide_output;
  uint64_t start_die_offset;
  int die_depth_limit = -1;  // -1: no limit
  int extra_checks;

  // DIE-walk flags.
  int want_base_address = 0;
  int want_dwo_info = 0;
  int frame_base_seen = 0;
  int frame_base_level = -1;
  int bogus_sibling_warnings = 0;  // at most three in a run
  summary_recording unit_summary_recording = k_record_nothing;
  // The abbreviation set in which the last successful
  // find_referenced_abbrev found its entry.
  const abbrev_list *referenced_abbrev_list = nullptr;
  bool pub_version_warned = false;

  // Register names (dwarf-regs.cc).
  const char *const *register_name_table = nullptr;
  uint32_t register_name_count = 0;
  const char *(*register_name_lookup)(uint32_t number) = nullptr;
  unsigned char aarch64_names_chosen = 0;

  // The line display's state machine and the frame display's address size,
  // which encoded pointers of the absolute kind use.
  line_state_machine line_state{};
  uint32_t frame_address_size = 0;
  // The arrays loc_index_order compares.
  uint64_t *loc_order_offsets = nullptr;
  uint64_t *loc_order_views = nullptr;
};
extern dwarf_run_state g_dwarf;

// What the displays of one file build and share, exactly what
// dwarf_release_all empties after the file, so that the next file (or
// archive member) starts from nothing.
struct dwarf_file_state {
  // The rows' sections, loaded through the host services.
  loaded_debug_section rows[k_debug_rows];
  abbrev_list *abbrev_set_cache;
  // The units: the map from unit ranges to abbreviation sets, and the unit
  // summaries, one table per file that has any.
  unit_abbrev_map_entry *unit_abbrev_map;
  uint32_t unit_abbrev_map_count;
  uint32_t unit_abbrev_map_capacity;
  // Whether the units' ends never go down (a bad unit can end before the
  // one it follows), and the entry the last lookup found: with ordered
  // ends, a lookup in the same unit needs no search.
  bool unit_abbrev_map_ordered;
  uint32_t unit_abbrev_map_last;
  unit_summary_table *unit_summary_tables;
  unsigned char level_type_signed[256];
  dwo_info_node *dwo_info_list;
  // The package indexes: -1 not read yet.
  int package_indexes_state;
  package_unit_set *cu_index_sets;
  uint32_t cu_index_set_count;
  package_unit_set *tu_index_sets;
  uint32_t tu_index_set_count;
  uint32_t *section_index_pool;
  uint64_t section_index_pool_used;
  separate_info *first_separate_info;
  // The file examined, whose separate files the list holds.
  vek *examined_file;
  // The answers of alternate_file_of, one per file asked about.
  alternate_answer *alternate_answers;
};
extern dwarf_file_state g_dwarf_file;

#endif
