// The stabs reader's shared state and the entries its files call among
// themselves: symbol entries (stabs-entries.cc), type strings
// (stabs-types.cc), struct and class bodies (stabs-class.cc) and method
// argument types taken from mangled names (stabs-argtypes.cc).
//
// Traps: type cells handed to forward types must stay where they are for the
// model's whole life, so slot blocks and tag entries live on the model's
// pool; everything else here is the reader's own short-lived data. Every
// parser walks a NUL-terminated text and never reads past its end; nesting
// (type strings, typedef chains, mangled arguments) is capped at
// DEBUG_MAX_DEPTH so damaged input fails instead of exhausting the stack.
#ifndef DEBUGINFO_STABS_READ_H
#define DEBUGINFO_STABS_READ_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "debuginfo/debug.h"

// Stab types the reader interprets (standard stabs numbering).
enum stab_type_code : int {
  STAB_N_FN_SEQ = 0x0c,
  STAB_N_WARNING = 0x1e,
  STAB_N_FN = 0x1f,
  STAB_N_FUN = 0x24,
  STAB_N_MAIN = 0x2a,
  STAB_N_OBJ = 0x38,
  STAB_N_OPT = 0x3c,
  STAB_N_SLINE = 0x44,
  STAB_N_ENDM = 0x62,
  STAB_N_SO = 0x64,
  STAB_N_BINCL = 0x82,
  STAB_N_SOL = 0x84,
  STAB_N_EINCL = 0xa2,
  STAB_N_LBRAC = 0xc0,
  STAB_N_EXCL = 0xc2,
  STAB_N_RBRAC = 0xe0,
  STAB_N_BCOMM = 0xe2,
  STAB_N_ECOMM = 0xe4,
};

// A type number: N is (0, N); (F,I) names index I of header file F. TEXT is
// where it was read, for messages.
struct stab_type_numbers {
  int file;
  int index;
  const char *text;
};

inline bool stab_same_number(const stab_type_numbers &a, const stab_type_numbers &b) {
  return a.file == b.file && a.index == b.index;
}

constexpr int STAB_SLOTS_PER_BLOCK = 16;
constexpr int STAB_XCOFF_TYPES = 34;

// 16 type cells on the model's pool (forward types point into them).
struct stab_slot_block {
  stab_slot_block *next;
  uint32_t base;  // a multiple of 16
  debug_type_rec *slots[STAB_SLOTS_PER_BLOCK];
};

// The type slots of one file number: blocks found by base in constant time.
// N_EXCL shares one table between two file numbers.
struct stab_type_table {
  std::unordered_map<uint32_t, stab_slot_block *> blocks;
};

struct stab_bincl_rec {
  std::string name;
  uint64_t hash;  // the N_BINCL value
  uint32_t file_index;
  stab_type_table *file_types;  // saved at N_EINCL for a later N_EXCL
};

struct stab_pending_var {
  const char *name;
  debug_type_rec *type;
  debug_varkind kind;
  uint64_t value;
};

// A tag cross-referenced before its definition. On the model's pool: its
// forward type designates `slot`.
struct stab_tag_entry {
  stab_tag_entry *next;
  const char *name;
  debug_kind_code kind;  // 0 = not yet known
  debug_type_rec *slot;
  debug_type_rec *type;  // the forward type designating `slot`
  bool resolved;         // defined by a later 'T' stab
};

struct stab_reader_state {
  vek *object = nullptr;
  bool sections = false;
  vek_symbol_record **symbols = nullptr;
  int64_t symbol_count = 0;

  std::string so_string;  // pending source-file name
  bool so_pending = false;
  uint64_t so_value = 0;

  uint64_t file_start_offset = 0;
  uint64_t function_start_offset = 0;
  int gcc_compiled = 0;
  bool n_opt_found = false;
  const char *main_filename = nullptr;

  std::vector<std::unique_ptr<stab_bincl_rec>> bincl_records;  // owns them
  std::vector<stab_bincl_rec *> bincl_stack;
  // Name to its records, most recent last (N_EXCL looks for name and hash).
  std::unordered_map<std::string, std::vector<stab_bincl_rec *>> bincl_by_name;

  bool within_function = false;
  uint64_t function_end = DEBUG_ALL_ONES;
  int block_depth = 0;

  // Variables waiting for the next block boundary, oldest first; they are
  // emitted newest first.
  std::vector<stab_pending_var> pending;

  std::vector<std::unique_ptr<stab_type_table>> tables;  // owns them
  std::vector<stab_type_table *> file_types;             // one per file number
  debug_type_rec *xcoff_types[STAB_XCOFF_TYPES] = {};

  stab_tag_entry *tags = nullptr;  // newest first
  std::unordered_map<std::string_view, stab_tag_entry *> tags_by_name;
  // Tags recorded in the model by this reader, first one per name: the same
  // answer debug_find_tagged_type gives, in constant time.
  std::unordered_map<std::string_view, debug_type_rec *> defined_tags;
  // Symbol names (leading character dropped) to the first such symbol;
  // built on the first global variable.
  std::unordered_map<std::string_view, vek_symbol_record *> symbol_index;
  bool symbol_index_built = false;

  bool self_crossref = false;
  int depth = 0;  // nesting of type and mangled-name parsing
};

// Nesting guard: false once DEBUG_MAX_DEPTH is passed.
struct stab_depth_guard {
  stab_reader_state *state;
  explicit stab_depth_guard(stab_reader_state *s) : state(s) { ++state->depth; }
  ~stab_depth_guard() { --state->depth; }
  stab_depth_guard(const stab_depth_guard &) = delete;
  stab_depth_guard &operator=(const stab_depth_guard &) = delete;
  bool ok() const { return state->depth <= DEBUG_MAX_DEPTH; }
};

// Messages, straight to standard error.
void stab_bad(const char *text);                      // "Bad stab: %s"
void stab_warn(const char *text, const char *what);   // "Warning: %s: %s"
void stab_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Copies LEN bytes of TEXT, NUL-terminated, to the model's pool.
const char *stab_pool_string(debug_model *model, const char *text, size_t len);
// A pool copy of a heap array of N pointers plus its terminating null.
template <typename T>
T **stab_pool_array(debug_model *model, const std::vector<T *> &items) {
  T **out = static_cast<T **>(debug_pool_alloc(model, (items.size() + 1) * sizeof(T *)));
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
  out[items.size()] = nullptr;
  return out;
}

// Type strings.
debug_type_rec *stab_parse_type(debug_model *model, stab_reader_state *state, const char *type_name,
                                const char **cursor, debug_type_rec ***out_slot, const char *end);
bool stab_parse_type_number(const char **cursor, stab_type_numbers *numbers, const char *end);
uint64_t stab_parse_number(const char **cursor, bool *overflow, const char *end);
debug_type_rec **stab_find_slot(debug_model *model, stab_reader_state *state, const stab_type_numbers &numbers);
debug_type_rec *stab_find_type(debug_model *model, stab_reader_state *state, const stab_type_numbers &numbers);
debug_type_rec *stab_find_tagged_type(debug_model *model, stab_reader_state *state, const char *name, size_t length,
                                      debug_kind_code kind);
// Records TYPE as the model's tag type for its name (first one wins).
void stab_note_tag(stab_reader_state *state, const char *name, debug_type_rec *type);
// Empties the type slots: one empty table for file number 0.
void stab_reset_file_types(stab_reader_state *state);
// A new empty table for the next file number.
void stab_add_file_types(stab_reader_state *state, stab_type_table *shared);

// Struct and class bodies ('s' and 'u').
debug_type_rec *stab_parse_struct_type(debug_model *model, stab_reader_state *state, const char *tag_name,
                                       const char **cursor, bool is_struct, const stab_type_numbers &numbers,
                                       const char *end);

// Method types of stub variants.
debug_type_rec *stab_parse_argtypes(debug_model *model, stab_reader_state *state, debug_type_rec *class_type,
                                    const char *field_name, const char *tag_name, debug_type_rec *return_type,
                                    const char *argtypes, bool is_const, bool is_volatile, const char **physname);
debug_type_rec **stab_demangle_argtypes(debug_model *model, stab_reader_state *state, const char *physname,
                                        bool *varargs, size_t prefix_length);
debug_type_rec **stab_demangle_itanium_argtypes(debug_model *model, stab_reader_state *state, const char *physname,
                                                bool *varargs);

#endif
