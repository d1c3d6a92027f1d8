// The DWARF 2 to 5 source-line reader: per-handle reader state, debug-section
// loading, abbreviation tables, attribute forms and line-number programs.
//
// Every byte of a debug section is read through the library's bounded reader
// (`vek_reader`). Section buffers are heap blocks one byte longer than the
// section with a NUL at the end, so a string read at a checked offset always
// ends.
#ifndef VEK_DWARF2_H
#define VEK_DWARF2_H

#include <array>
#include <cstdint>

#include "util/dwconst.h"
#include "util/reader.h"
#include "vek/vek.h"

struct oahash_table;
struct splaymap_tree;

// ---------------------------------------------------------------------------
// Section names

struct vek_dwarf_section_name {
  const char *plain_name;
  const char *compressed_name;
};

enum dw_section_row : uint32_t {
  DW_ROW_ABBREV = 0,
  DW_ROW_ARANGES = 1,
  DW_ROW_FRAME = 2,
  DW_ROW_INFO = 3,
  DW_ROW_ALT_INFO = 4,
  DW_ROW_LINE = 5,
  DW_ROW_LOC = 6,
  DW_ROW_MACINFO = 7,
  DW_ROW_MACRO = 8,
  DW_ROW_PUBNAMES = 9,
  DW_ROW_PUBTYPES = 10,
  DW_ROW_RANGES = 11,
  DW_ROW_RNGLISTS = 12,
  DW_ROW_STATIC_FUNC = 13,
  DW_ROW_STATIC_VARS = 14,
  DW_ROW_STR = 15,
  DW_ROW_ALT_STR = 16,
  DW_ROW_STR_OFFSETS = 17,
  DW_ROW_ADDR = 18,
  DW_ROW_LINE_STR = 19,
  DW_ROW_TYPES = 20,
  DW_ROW_SFNAMES = 21,
  DW_ROW_SRCINFO = 22,
  DW_ROW_FUNCNAMES = 23,
  DW_ROW_TYPENAMES = 24,
  DW_ROW_VARNAMES = 25,
  DW_ROW_WEAKNAMES = 26,
  DW_ROW_COUNT = 27,
};

extern const vek_dwarf_section_name vek_dwarf_section_names[DW_ROW_COUNT + 1];

// ---------------------------------------------------------------------------
// Records

struct vek_dwarf_attr_spec {
  uint32_t name;
  uint32_t form;
  int64_t implicit_value;
};

struct vek_dwarf_abbrev {
  uint32_t number;
  uint32_t tag;
  bool has_children;
  uint32_t attr_count;
  vek_dwarf_attr_spec *attrs;  // heap, grown 4 at a time
  vek_dwarf_abbrev *next;
  // Passing over a DIE of this abbreviation without using its values: when
  // plain, they take fixed_bytes, plus offset_values times the unit's offset
  // size, plus address_values times its address size, and reading them has
  // no effect once the sections their string and address indexes need are
  // loaded.
  bool plain;
  // Not plain, but every value can be passed over without decoding it
  // (numbers, indexes, blocks, inline strings).
  bool skippable;
  bool string_indexes;
  bool address_indexes;
  uint32_t fixed_bytes;
  uint32_t offset_values;
  uint32_t address_values;
  // A variable of this abbreviation may be kept (it can be external, have a
  // location, or take them from the declaration it completes); it names
  // its declaration's file.
  bool variable_kept;
  bool names_decl_file;
};

constexpr uint32_t DW_ABBREV_BUCKETS = 121;

struct vek_dwarf_abbrev_cache_entry {
  uint64_t offset;
  vek_dwarf_abbrev **table;  // DW_ABBREV_BUCKETS heads, from the handle's pool
};

struct vek_dwarf_block {
  uint32_t size;
  const unsigned char *data;
};

struct vek_dwarf_attr {
  uint32_t name;
  uint32_t form;
  union {
    const char *str;
    vek_dwarf_block *blk;
    uint64_t val;
    int64_t sval;
  } u;
  // A string-index form read before the unit's string-offsets base was known
  // keeps its index here and carries no string.
  bool string_pending;
  // Where u.blk points for a block form: a block lives as long as its
  // attribute, so a DIE walk allocates nothing for the blocks it skips.
  vek_dwarf_block block;
};

struct vek_dwarf_file_entry {
  const char *name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

// A row of a finished sequence: its address as an offset from the
// sequence's base (or, in a table with a sequence that spans 4 GiB or more,
// the table's wide array) and its line. Its file name and discriminator are
// kept apart, as they change seldom from row to row.
struct vek_dwarf_line_row {
  uint32_t delta;
  uint32_t line;
};

// From row first_row up to the next run's, the rows name file name (an
// index into the table's names, 0 for none).
struct vek_dwarf_line_run {
  uint32_t first_row;
  uint32_t name;
};

// A row whose discriminator is not 0.
struct vek_dwarf_line_discriminator {
  uint32_t row;
  uint32_t value;
};

// A sequence of a finished table: the table's rows from first_row up to the
// next sequence's first row (the table's row count for the last sequence)
// in address order, the last one its end. The sequence starts at base plus
// low_offset (the table's wide_lows, with wide addresses).
struct vek_dwarf_line_sequence {
  uint64_t base;  // the lowest row's address, what the rows' deltas count from
  uint32_t low_offset;
  uint32_t first_row;
};

struct dw_line_build;

struct vek_dwarf_line_table {
  vek *owner;
  uint32_t file_count;
  uint32_t dir_count;
  uint32_t sequence_count;
  bool zero_based;
  const char *comp_dir;
  const char **dirs;            // heap
  vek_dwarf_file_entry *files;  // heap
  vek_dwarf_line_sequence *sequences;  // heap, once sorted
  dw_line_build *build;         // heap, the rows while the program runs
  vek_dwarf_line_row *rows;     // heap, the rows of every sequence
  uint32_t row_count;
  uint64_t *wide;               // heap, every row's address; null when deltas suffice
  uint64_t *wide_lows;          // heap, every sequence's start, with wide
  const char **names;           // heap, the names the rows use, [0] null
  uint32_t name_count;
  vek_dwarf_line_run *runs;     // heap, by first row
  uint32_t run_count;
  vek_dwarf_line_discriminator *discriminators;  // heap, by row
  uint32_t discriminator_count;
  // Where the last lookup answered: lookups at rising addresses mostly land
  // in the same row or the next one.
  uint32_t cursor_sequence;
  uint32_t cursor_row;
  uint32_t cursor_run;
  uint32_t cursor_discriminator;  // the discriminators at or below the row
  // The answer of the last lookup holds for the addresses [answer_low,
  // answer_high) (an empty span when there is none).
  uint64_t answer_low;
  uint64_t answer_high;
  const char *answer_name;
  uint32_t answer_line;
  uint32_t answer_discriminator;
  // The full name of each file number once made (pool strings; the array is
  // heap), shared by the rows and the functions that name the file.
  const char **file_name_cache;
  uint32_t file_name_cache_size;
};

// One address range [low, high) of a unit or function (pool list; the first
// entry sits in its owner, its high of 0 marking the list empty).
struct vek_dwarf_range {
  vek_dwarf_range *next;
  uint64_t low;
  uint64_t high;
};

struct vek_dwarf_unit;

// The address trie of a file, keyed by the address a byte at a time from the
// top. A node whose room is 0 is interior.
struct vek_dwarf_trie_entry {
  vek_dwarf_unit *unit;
  uint64_t low;
  uint64_t high;
};
struct vek_dwarf_trie_node {
  uint32_t room;
};
// A leaf is full when used reaches room, and then splits or doubles its
// room; its block holds capacity entries, grown as they come, so a leaf of a
// few entries takes the bytes of a few.
struct vek_dwarf_trie_leaf {
  uint32_t room;
  uint32_t used;
  uint32_t capacity;
  vek_dwarf_trie_entry entries[1];
};
struct vek_dwarf_trie_interior {
  uint32_t room;
  vek_dwarf_trie_node *children[256];
};

struct vek_dwarf_file;
struct vek_dwarf_reader_state;

// A subprogram, entry point or inlined subroutine of a unit (pool record).
struct vek_dwarf_function {
  vek_dwarf_function *prev;
  vek_dwarf_function *caller;
  const char *call_file;  // the line table's shared name
  const char *decl_file;  // the line table's shared name
  int32_t call_line;
  int32_t decl_line;
  int32_t tag;
  bool is_linkage;
  const char *name;
  vek_dwarf_range ranges;
};

// A variable or member of a unit (pool record). Its address is known only
// when its location is a lone DW_OP_addr; only such variables (and external
// ones) are kept, as a lookup can find no other.
struct vek_dwarf_variable {
  vek_dwarf_variable *prev;
  const char *decl_file;  // the line table's shared name
  int32_t decl_line;
  int32_t tag;
  const char *name;
  uint64_t address;
  bool on_stack;
};

// A row of a unit's function index: from low up to the next row's low, the
// innermost function holding an address is function (null for none). The
// rows cut the address space at every range end of every function, so a
// lookup is one binary search.
struct vek_dwarf_function_row {
  uint64_t low;
  vek_dwarf_function *function;
};

// A compilation unit of .debug_info (pool record).
struct vek_dwarf_unit {
  vek_dwarf_unit *next_unit;             // next older unit of the file
  vek_dwarf_unit *next_without_ranges;
  vek_dwarf_unit *prev;                  // next newer unit
  vek *handle;
  vek_dwarf_range arange;
  const char *name;
  vek_dwarf_abbrev **abbrevs;
  int32_t language;
  bool failed;
  const char *comp_dir;
  bool has_stmt_list;
  uint64_t start;        // offset of the length field in info
  uint64_t line_offset;
  uint64_t first_child;  // offset just after the unit DIE
  uint64_t end;          // offset just after the unit
  vek_dwarf_line_table *line_table;
  vek_dwarf_function *functions;            // newest first
  vek_dwarf_function_row *function_index;   // heap, built on first lookup
  uint64_t function_index_rows;
  uint64_t function_cursor;  // the rows at or below the last lookup's address
  uint64_t function_count;
  bool functions_scanned;
  vek_dwarf_variable *variables;            // newest first
  vek_dwarf_reader_state *state;
  vek_dwarf_file *file;
  uint32_t version;
  uint32_t unit_type;
  uint8_t addr_size;
  uint8_t offset_size;
  uint64_t base_address;
  bool mark;  // scratch flag of a trie walk
  // The number of the last nearest-line lookup of its file that tried it.
  uint64_t tried_in;
  uint64_t addr_base;
  bool has_addr_base;
  uint64_t str_offsets_base;
  bool has_str_offsets_base;
  bool indexed;  // its functions and variables are in the name index tables
};

// A section row read in place from a mapping of the file: the bytes handed
// out as the row's buffer and the mapping released with them.
struct vek_dwarf_mapping {
  unsigned char *data;
  void *map_addr;
  size_t map_len;
  // The pages are read-only, so dropping them loses nothing: a later read
  // brings them back from the file.
  bool droppable;
};

// The units a trie lookup tries for the addresses [low, last], in the
// order of their entries in the leaf: every address there meets the same
// entries, so lookups that stay inside need no walk. Valid while the trie
// is as it was (its generation unchanged).
struct vek_dwarf_trie_cursor {
  bool valid;
  uint64_t generation;
  uint64_t low;
  uint64_t last;
  vek_dwarf_unit **units;  // heap
  uint32_t count;
  uint32_t room;
};

struct vek_dwarf_file {
  vek *handle;
  vek_symbol_record **symbols;
  uint64_t next_unit_pos;
  unsigned char *info;
  uint64_t info_size;
  unsigned char *abbrev;
  uint64_t abbrev_size;
  unsigned char *line;
  uint64_t line_size;
  unsigned char *str;
  uint64_t str_size;
  unsigned char *str_offsets;
  uint64_t str_offsets_size;
  unsigned char *addr;
  uint64_t addr_size;
  unsigned char *line_str;
  uint64_t line_str_size;
  unsigned char *ranges;
  uint64_t ranges_size;
  unsigned char *rnglists;
  uint64_t rnglists_size;
  vek_dwarf_unit *units;
  vek_dwarf_unit *units_without_ranges;
  vek_dwarf_unit *first_unit;
  vek_dwarf_line_table *line_table_at_zero;
  oahash_table *abbrev_cache;
  vek_dwarf_trie_node *trie_root;
  // Counts changes of the trie, and nearest-line lookups.
  uint64_t trie_generation;
  uint64_t lookup_serial;
  vek_dwarf_trie_cursor trie_cursor;
  splaymap_tree *unit_tree;
  // The last abbreviation number the DIE scan reported missing in this
  // file, so a run of the same bad number is reported once.
  uint32_t last_missing_abbrev;
  // Section rows whose reading failed (bit per row) and the error each
  // failure left: a later need of the row fails the same way at once,
  // without reading or relocating the section again or reporting it again.
  uint32_t failed_rows;
  vek_error_code failed_errors[DW_ROW_COUNT];
  vek_dwarf_mapping mappings[DW_ROW_COUNT];
  // Bytes of .debug_info whose DIEs were walked, and lookups made, since
  // the mapped sections' pages were last dropped.
  uint64_t walked_since_drop;
  uint64_t lookups_since_drop;
};

struct vek_dwarf_adjusted_section {
  vek_section_record *section;
  uint64_t adjusted_vma;
  uint64_t prior_vma;
};

struct vek_strhash;

// A name index entry: the records (functions or variables) of one name,
// newest first.
struct vek_dwarf_index_node {
  vek_dwarf_index_node *next;
  void *record;
};
struct vek_dwarf_index_entry {
  vek_strhash_entry root;
  vek_dwarf_index_node *records;
};

enum : int32_t { DW_INDEX_OFF = 0, DW_INDEX_ON = 1, DW_INDEX_DISABLED = 2 };

// The symbols of a file's non-code sections sorted by section and value,
// taken once from the caller's symbol array, so that a lookup in a data
// section finds the symbol at an offset without walking every symbol.
struct dw_data_symbol_index {
  vek_symbol_record **source;    // the array they were taken from
  vek_symbol_record **symbols;   // heap, in (section, value, array) order
  uint64_t count;
};

// The answer of the last nearest-line lookup of an offset in a section,
// and the offsets [low, high) of that section over which a lookup would
// give it again and leave everything it keeps as it is: one line row, one
// function (or one symbol-table answer), the same units listed by the trie.
// Made only under a hold of the section addresses, and good for that hold,
// that symbol array and that trie generation.
struct vek_dwarf_line_memo {
  bool valid;
  uint32_t hold;
  uint64_t trie_generation;
  vek_symbol_record **symbols;
  vek_section_record *section;
  uint64_t low;
  uint64_t high;
  const char *file_name;
  const char *function_name;
  uint32_t line;
  uint32_t discriminator;
  int result;
  vek_dwarf_function *inliner_chain;
};

struct vek_dwarf_reader_state {
  const vek_dwarf_section_name *section_names;
  vek_dwarf_file main_file;
  vek_dwarf_file alt_file;
  vek_dwarf_function *inliner_chain;
  uint64_t *saved_vmas;
  uint32_t saved_vma_count;
  int32_t adjusted_count;
  vek_dwarf_adjusted_section *adjusted_sections;
  uint32_t owner_id;
  // The number of the hold of the section addresses under which they were
  // last found as saved (0 for none).
  uint32_t checked_hold;
  int32_t lookup_calls;
  vek_strhash *function_index;
  vek_strhash *variable_index;
  vek_dwarf_unit *indexed_up_to;
  int32_t index_status;
  bool close_main_on_release;
  // The alternate file named by the main file could not be opened: it is
  // not searched for again.
  bool alt_open_failed;
  // A DW_FORM_GNU_ref_alt could not be read: later ones give nothing.
  bool alt_refs_failed;
  dw_data_symbol_index *data_symbols;  // heap, built on first use
  vek_dwarf_line_memo line_memo;
};

// The number of leading elements of an ascending sequence whose key is at
// or below key (key_of(i) gives element i's key), searched from the answer
// of an earlier search: searches at rising keys mostly end there or one
// element on, and any other answer is found by a binary search.
template <typename KeyOf>
uint64_t dw_count_at_or_below(uint64_t count, uint64_t hint, uint64_t key, KeyOf key_of) {
  if (hint > count) hint = count;
  // Every element below lo is at or below key, every one from hi on above.
  uint64_t lo = 0, hi = count;
  if (hint > 0 && key_of(hint - 1) > key) {
    hi = hint - 1;
  } else {
    lo = hint;
    for (int step = 0; step < 2; ++step) {
      if (lo == count || key_of(lo) > key) return lo;
      ++lo;
    }
  }
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (key_of(mid) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// ---------------------------------------------------------------------------
// State and section loading

bool _vek_dwarf2_load(vek *handle, vek *debug_handle, const vek_dwarf_section_name *names,
                      vek_symbol_record **symbols, vek_dwarf_reader_state **slot, bool spread);
bool dw_load_section(vek *handle, const vek_dwarf_section_name *names, uint32_t row, vek_symbol_record **symbols,
                     uint64_t offset, unsigned char **buffer, uint64_t *size);
// dw_load_section for a section of FILE: a row that failed once for the
// file fails again at once, quietly, with the error of the first failure.
bool dw_load_file_section(vek_dwarf_file *file, vek *handle, const vek_dwarf_section_name *names, uint32_t row,
                          uint64_t offset, unsigned char **buffer, uint64_t *size);
vek_section_record *dw_find_info_section(vek *handle, const vek_dwarf_section_name *names,
                                         vek_section_record *previous);
bool dw_spread_section_addresses(vek *handle, vek_dwarf_reader_state *state);
void dw_restore_section_addresses(vek_dwarf_reader_state *state);
void _vek_dwarf2_release(vek *handle, vek_dwarf_reader_state **slot);
// Counts walked bytes of .debug_info; past a bound, the resident pages of
// the file's mapped sections are dropped (they stay mapped and readable).
void dw_note_walked(vek_dwarf_file *file, uint64_t bytes);
// Drops the resident pages of the file's mapped sections (they stay mapped
// and readable) and starts the counts again.
void dw_drop_mapped_pages(vek_dwarf_file *file);
// Lookups made between two drops.
constexpr uint64_t DW_LOOKUP_DROP_BOUND = 1u << 16;
// Counts a lookup; after DW_LOOKUP_DROP_BOUND of them the pages are dropped.
inline void dw_note_lookup(vek_dwarf_file *file) {
  if (++file->lookups_since_drop >= DW_LOOKUP_DROP_BOUND) dw_drop_mapped_pages(file);
}

// ---------------------------------------------------------------------------
// Abbreviations and forms

vek_dwarf_abbrev **dw_read_abbrevs(vek *handle, uint64_t offset, vek_dwarf_reader_state *state,
                                   vek_dwarf_file *file);
const vek_dwarf_abbrev *dw_lookup_abbrev(vek_dwarf_abbrev **table, uint32_t number);
// Passes over the values of a DIE of a plain abbreviation at once; false
// (the cursor unmoved) when they must be read one by one.
bool dw_skip_plain_die(const vek_dwarf_abbrev *abbrev, const vek_dwarf_unit *unit, vek_reader *r);
// Decodes one value at the reader's cursor; false (reported) on an error.
bool dw_decode_form(vek_dwarf_attr *attr, uint32_t form, int64_t implicit_value, vek_dwarf_unit *unit,
                    vek_reader *r);
// How dw_skip_form passes over a value of each standard form below
// DW_SKIP_FORMS.
enum dw_skip_kind : uint8_t {
  DW_SKIP_DECODE,   // decoded in full
  DW_SKIP_NOTHING,  // no bytes
  DW_SKIP_FIXED,    // a fixed number of bytes
  DW_SKIP_OFFSET,   // the unit's offset size
  DW_SKIP_LEB,
  DW_SKIP_STRING_INDEX,   // fixed size, or LEB128 for size 0
  DW_SKIP_ADDRESS_INDEX,  // likewise
  DW_SKIP_STRING_OFFSET,  // an offset into .debug_str or .debug_line_str
};
struct dw_skip_rule {
  dw_skip_kind kind;
  uint8_t size;
};
constexpr uint32_t DW_SKIP_FORMS = 0x2d;
extern const dw_skip_rule *const dw_skip_rules;

// dw_skip_form for the values that may report, load a section or fail.
bool dw_skip_form_slowly(uint32_t form, int64_t implicit_value, vek_dwarf_unit *unit, vek_reader *r);

// Moves the reader past one value that is not used: the same bytes read,
// messages given and sections loaded as dw_decode_form, without making the
// value. The common forms are passed over here, inline.
[[gnu::always_inline]] inline bool dw_skip_form(uint32_t form, int64_t implicit_value, vek_dwarf_unit *unit,
                                                vek_reader *r) {
  if (form >= DW_SKIP_FORMS || vek_reader_at_end(r)) return dw_skip_form_slowly(form, implicit_value, unit, r);
  const dw_skip_rule rule = dw_skip_rules[form];
  uint64_t size = rule.size;
  switch (rule.kind) {
    case DW_SKIP_NOTHING:
      return true;
    case DW_SKIP_FIXED:
    case DW_SKIP_LEB:
      break;
    case DW_SKIP_OFFSET:
      size = unit->offset_size;
      break;
    // An index names nothing until the unit's base is known; once it is,
    // the lookup loads its sections, and after that it has no effect but
    // the value.
    case DW_SKIP_STRING_INDEX:
      if (unit->has_str_offsets_base && (!unit->file->str || !unit->file->str_offsets))
        return dw_skip_form_slowly(form, implicit_value, unit, r);
      break;
    case DW_SKIP_ADDRESS_INDEX:
      if (unit->has_addr_base && !unit->file->addr) return dw_skip_form_slowly(form, implicit_value, unit, r);
      break;
    default:
      return dw_skip_form_slowly(form, implicit_value, unit, r);
  }
  if (size == 0) {
    vek_reader_uleb(r);
    return true;
  }
  if (!vek_fits(r->off, size, r->size)) return dw_skip_form_slowly(form, implicit_value, unit, r);
  r->off += size;
  return true;
}
uint64_t read_address(vek_dwarf_unit *unit, vek_reader *r);
const char *dw_indexed_string(uint64_t index, vek_dwarf_unit *unit);
uint64_t dw_indexed_address(uint64_t index, vek_dwarf_unit *unit);
uint32_t dw_read_u24(vek_reader *r);
// What a value of a form is made of (DWARF 5 section 7.5.6), for the
// readers that walk values by their forms: the one classification of forms
// that every such walk takes its sizes from.
enum dw_form_kind : uint8_t {
  DW_FORM_KIND_UNKNOWN,      // not a form of the standard or its GNU extensions
  DW_FORM_KIND_NONE,         // no bytes: the value is in the abbreviation or implied
  DW_FORM_KIND_FIXED,        // `size` bytes
  DW_FORM_KIND_ULEB,         // an unsigned LEB128 number
  DW_FORM_KIND_SLEB,         // a signed LEB128 number
  DW_FORM_KIND_STRING,       // a string in place, NUL-terminated
  DW_FORM_KIND_BLOCK,        // a length of `size` bytes (0: unsigned LEB128), then the block
  DW_FORM_KIND_INDIRECT,     // an unsigned LEB128 number naming the real form
  DW_FORM_KIND_UNSUPPORTED,  // DW_FORM_ref_addr of DWARF 1, which has no such form
};
struct dw_form_shape {
  dw_form_kind kind;
  uint32_t size;
};
// The shapes of the standard forms below 0x2d by form number; a size above
// 16 stands for a size of the unit.
constexpr uint8_t DW_FORM_SIZE_ADDRESS = 0xff;   // the unit's address size
constexpr uint8_t DW_FORM_SIZE_OFFSET = 0xfe;    // the unit's offset size
constexpr uint8_t DW_FORM_SIZE_REF_ADDR = 0xfd;  // DW_FORM_ref_addr: by DWARF version
struct dw_form_rule {
  dw_form_kind kind;
  uint8_t size;
};
constexpr uint32_t DW_FORM_RULES = 0x2d;
constexpr std::array<dw_form_rule, DW_FORM_RULES> dw_make_form_rules() {
  std::array<dw_form_rule, DW_FORM_RULES> t{};
  auto set = [&t](uint32_t form, dw_form_kind kind, uint8_t size) { t[form] = dw_form_rule{kind, size}; };
  set(DW_FORM_addr, DW_FORM_KIND_FIXED, DW_FORM_SIZE_ADDRESS);
  for (uint32_t f : {DW_FORM_data1, DW_FORM_flag, DW_FORM_ref1, DW_FORM_strx1, DW_FORM_addrx1})
    set(f, DW_FORM_KIND_FIXED, 1);
  for (uint32_t f : {DW_FORM_data2, DW_FORM_ref2, DW_FORM_strx2, DW_FORM_addrx2}) set(f, DW_FORM_KIND_FIXED, 2);
  for (uint32_t f : {DW_FORM_strx3, DW_FORM_addrx3}) set(f, DW_FORM_KIND_FIXED, 3);
  for (uint32_t f : {DW_FORM_data4, DW_FORM_ref4, DW_FORM_ref_sup4, DW_FORM_strx4, DW_FORM_addrx4})
    set(f, DW_FORM_KIND_FIXED, 4);
  for (uint32_t f : {DW_FORM_data8, DW_FORM_ref8, DW_FORM_ref_sig8, DW_FORM_ref_sup8}) set(f, DW_FORM_KIND_FIXED, 8);
  set(DW_FORM_data16, DW_FORM_KIND_FIXED, 16);
  for (uint32_t f : {DW_FORM_strp, DW_FORM_sec_offset, DW_FORM_strp_sup, DW_FORM_line_strp})
    set(f, DW_FORM_KIND_FIXED, DW_FORM_SIZE_OFFSET);
  set(DW_FORM_ref_addr, DW_FORM_KIND_FIXED, DW_FORM_SIZE_REF_ADDR);
  set(DW_FORM_sdata, DW_FORM_KIND_SLEB, 0);
  for (uint32_t f : {DW_FORM_udata, DW_FORM_ref_udata, DW_FORM_strx, DW_FORM_addrx, DW_FORM_loclistx,
                     DW_FORM_rnglistx})
    set(f, DW_FORM_KIND_ULEB, 0);
  set(DW_FORM_string, DW_FORM_KIND_STRING, 0);
  set(DW_FORM_block1, DW_FORM_KIND_BLOCK, 1);
  set(DW_FORM_block2, DW_FORM_KIND_BLOCK, 2);
  set(DW_FORM_block4, DW_FORM_KIND_BLOCK, 4);
  set(DW_FORM_block, DW_FORM_KIND_BLOCK, 0);
  set(DW_FORM_exprloc, DW_FORM_KIND_BLOCK, 0);
  set(DW_FORM_flag_present, DW_FORM_KIND_NONE, 0);
  set(DW_FORM_implicit_const, DW_FORM_KIND_NONE, 0);
  set(DW_FORM_indirect, DW_FORM_KIND_INDIRECT, 0);
  return t;
}
inline constexpr std::array<dw_form_rule, DW_FORM_RULES> dw_form_rules = dw_make_form_rules();

// The shape of FORM in a unit of VERSION with the given address and offset
// sizes. Inline: the display's walks ask it for every value.
[[gnu::always_inline]] inline dw_form_shape dw_form_shape_of(uint64_t form, uint32_t version, uint32_t address_size,
                                                             uint32_t offset_size) {
  dw_form_rule rule{DW_FORM_KIND_UNKNOWN, 0};
  if (form < DW_FORM_RULES)
    rule = dw_form_rules[form];
  else if (form == DW_FORM_GNU_addr_index || form == DW_FORM_GNU_str_index)
    rule = {DW_FORM_KIND_ULEB, 0};
  else if (form == DW_FORM_GNU_ref_alt || form == DW_FORM_GNU_strp_alt)
    rule = {DW_FORM_KIND_FIXED, DW_FORM_SIZE_OFFSET};
  switch (rule.size) {
    case DW_FORM_SIZE_ADDRESS:
      return {rule.kind, address_size};
    case DW_FORM_SIZE_OFFSET:
      return {rule.kind, offset_size};
    case DW_FORM_SIZE_REF_ADDR:
      // Address-sized in DWARF 2, offset-sized from DWARF 3 on; DWARF 1 has
      // no such form.
      if (version < 2) return {DW_FORM_KIND_UNSUPPORTED, 0};
      return {rule.kind, version == 2 ? address_size : offset_size};
    default:
      return {rule.kind, rule.size};
  }
}
bool dw_form_is_integer(uint32_t form);
bool dw_form_is_string(uint32_t form);
uint32_t dw_language_name_style(uint32_t language);

// ---------------------------------------------------------------------------
// Line programs

vek_dwarf_line_table *dw_decode_line_program(vek_dwarf_unit *unit);
bool dw_line_table_add_row(vek_dwarf_line_table *table, uint64_t address, uint32_t op_index, const char *file_name,
                           uint32_t line, uint32_t column, uint32_t discriminator, bool end_sequence);
char *dw_line_table_file_name(vek_dwarf_line_table *table, uint64_t file_number);
// The same name made once per file number and kept by the table (a bad
// number is reported on every call and gives "<unknown>"); null only when
// memory runs out.
const char *dw_line_table_shared_file_name(vek_dwarf_line_table *table, uint64_t file_number);
bool dw_sort_sequences(vek_dwarf_line_table *table);
bool dw_line_table_lookup(vek_dwarf_line_table *table, uint64_t address, const char **file_name, uint32_t *line,
                          uint32_t *discriminator);
void dw_line_table_free(vek_dwarf_line_table *table);

// ---------------------------------------------------------------------------
// Units and queries

vek_dwarf_unit *stash_comp_unit(vek_dwarf_reader_state *state, vek_dwarf_file *file);
bool dw_unit_decode_on_demand(vek_dwarf_unit *unit);
// The unit read so far whose span of info holds offset, or null.
vek_dwarf_unit *dw_unit_containing(vek_dwarf_file *file, uint64_t offset);
bool scan_unit_for_symbols(vek_dwarf_unit *unit);
// The line table and the function and variable lists of a unit, each made
// once; false when the unit failed.
bool dw_unit_scan_on_demand(vek_dwarf_unit *unit);
// Whether a unit may hold address: not failed, and without ranges or line
// table yet, or with a range holding it.
bool dw_unit_may_contain(const vek_dwarf_unit *unit, uint64_t address);
// Creates or applies the variable record of a DIE during the DIE scan.
// Spare, when given, is a record of the same unit's pool that is used again.
vek_dwarf_variable *dw_variable_new(vek_dwarf_unit *unit, uint32_t tag, vek_dwarf_variable *spare);
// Once its DIE is read: a variable on the stack is taken off the unit's
// list (it is the newest) and returned as the next spare, else null.
vek_dwarf_variable *dw_variable_settle(vek_dwarf_unit *unit, vek_dwarf_variable *var);
void dw_variable_apply(vek_dwarf_unit *unit, vek_dwarf_variable *var, const vek_dwarf_attr *attr);
bool dw_is_variable_tag(uint32_t tag);
// The attributes dw_variable_apply takes.
bool dw_variable_uses(uint32_t name);
bool dw_follow_origin(vek_dwarf_unit *unit, const vek_dwarf_attr *attr, int recursion, const char **name,
                      bool *is_linkage, const char **decl_file, int32_t *decl_line);
bool dw_unit_nearest_line(vek_dwarf_unit *unit, uint64_t address, const char **file_name,
                          vek_dwarf_function **function, uint32_t *line, uint32_t *discriminator);
// Nearest line of an offset in a section (section mode: section, offset
// and function slot given) or of a symbol (symbol mode: symbol given, the
// section null, the offset 0, no function slot): 0 nothing found, 1 found,
// 2 only a function name found. alt_name, when given, names the alternate
// debug file to use before the file's own ".gnu_debugaltlink".
int _vek_dwarf2_nearest_line_alt(vek *handle, const char *alt_name, vek_symbol_record **symbols,
                                 vek_symbol_record *symbol, vek_section_record *section, uint64_t offset,
                                 const char **file_name, const char **function_name, uint32_t *line,
                                 uint32_t *discriminator, const vek_dwarf_section_name *names,
                                 vek_dwarf_reader_state **slot);
// The section-mode answer of _vek_dwarf2_nearest_line_alt (no alternate
// file named, a function slot given) when the last lookup left one that
// holds for offset: its result, with the outputs and the inlining chain set
// as the lookup would set them. -1 when the lookup must be made.
inline int dw_recall_nearest_line(vek *handle, vek_dwarf_reader_state *state, vek_symbol_record **symbols,
                                  vek_section_record *section, uint64_t offset, const char **file_name,
                                  const char **function_name, uint32_t *line, uint32_t *discriminator) {
  if (!state) return -1;
  const vek_dwarf_line_memo &m = state->line_memo;
  if (!m.valid || m.section != section || offset < m.low || offset >= m.high || m.symbols != symbols ||
      !function_name || !handle->section_addresses_held || handle->section_hold_number != m.hold ||
      state->owner_id != handle->serial || !state->saved_vmas ||
      state->main_file.trie_generation != m.trie_generation)
    return -1;
  *file_name = m.file_name;
  *function_name = m.function_name;
  *line = m.line;
  if (discriminator) *discriminator = m.discriminator;
  state->inliner_chain = m.inliner_chain;
  dw_note_lookup(&state->main_file);
  return m.result;
}
int _vek_dwarf2_nearest_line(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                             vek_section_record *section, uint64_t offset, const char **file_name,
                             const char **function_name, uint32_t *line, uint32_t *discriminator,
                             const vek_dwarf_section_name *names, vek_dwarf_reader_state **slot);
// Symbol mode of the nearest-line query (the state loaded, address made
// absolute): 1 with the declaration file and line, else 0.
int dw_symbol_nearest_line(vek_dwarf_reader_state *state, vek_symbol_record *symbol, uint64_t address,
                           const char **file_name, uint32_t *line);
bool dw_unit_symbol_line(vek_dwarf_unit *unit, vek_symbol_record *symbol, uint64_t address, const char **file_name,
                         uint32_t *line);
bool dw_index_catch_up(vek_dwarf_reader_state *state);
// The symbol of handle at offset in a non-code section that stands for the
// object there: the first global one, else the last local one; null when
// none.
vek_symbol_record *dw_data_symbol_at(vek_dwarf_reader_state *state, vek *handle, vek_symbol_record **symbols,
                                     vek_section_record *section, uint64_t offset);
void dw_data_symbols_free(vek_dwarf_reader_state *state);
// The difference between the DWARF address of a function and the address of
// the symbol of its name (for files whose symbols and DWARF disagree); 0
// when no function matches.
int64_t _vek_dwarf2_symbol_bias(vek_symbol_record **symbols, vek_dwarf_reader_state **slot);
bool _vek_dwarf2_inliner_step(vek *handle, const char **file_name, const char **function_name, uint32_t *line,
                              vek_dwarf_reader_state **slot);
// The file name and line of address (the handle's DWARF read and cached in
// *slot): true when a line was found. The name points into the handle's
// pool or is null for rows without a file.
bool dw_find_line(vek *handle, vek_dwarf_reader_state **slot, uint64_t address, const char **file_name,
                  uint32_t *line);

// ---------------------------------------------------------------------------
// The alternate file

// Opens the alternate file that handle's ".gnu_debugaltlink" names, once;
// false (quietly) when there is none or it is not a regular object file.
bool dw_open_alt_file(vek_dwarf_reader_state *state, vek *handle);
// Opens a caller-named alternate file; false with the error set.
bool dw_open_alt_file_named(vek_dwarf_reader_state *state, const char *path);
// Opens a debug file read-only, without blocking, only when it is a regular
// file and an object; null otherwise.
vek *dw_open_debug_object(const char *path);

// ---------------------------------------------------------------------------
// Address ranges and the trie

// Trie nodes are heap blocks (the handle is not used); dw_trie_free frees a
// node and everything under it.
vek_dwarf_trie_node *dw_trie_new_leaf(vek *handle, uint32_t room);
void dw_trie_free(vek_dwarf_trie_node *node);
bool dw_read_range_list(vek_dwarf_unit *unit, vek_dwarf_range *list, uint64_t offset);
bool dw_range_add(vek_dwarf_unit *unit, vek_dwarf_range *list, uint64_t low, uint64_t high);
vek_dwarf_trie_node *dw_trie_insert(vek *handle, vek_dwarf_trie_node *node, uint64_t prefix, unsigned prefix_bits,
                                    vek_dwarf_unit *unit, uint64_t low, uint64_t high);
// Makes the file's trie cursor hold address (walking the trie when it does
// not); false when memory runs out.
bool dw_trie_cursor_seek(vek_dwarf_file *file, uint64_t address);
void dw_trie_cursor_free(vek_dwarf_trie_cursor *cursor);
// Calls fn for every trie entry whose range holds address; stops when fn
// returns true.
bool dw_trie_visit(const vek_dwarf_trie_node *root, uint64_t address,
                   bool (*fn)(const vek_dwarf_trie_entry *entry, void *data), void *data);

#endif
