// The stripper and copier's shared state: the option record the command
// line fills, the name sets and section rules the filters consult, and the
// entry points of the per-file copy.
#ifndef TOOLS_STRIP_COPIER_H
#define TOOLS_STRIP_COPIER_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "util/oahash.h"
#include "vek/vek.h"

// 1: the stripper; 0: the copier; negative: the program name decides
// (anything not ending in "strip" copies).
extern int copier_is_strip;

enum strip_symbols_mode {
  SYMS_UNSET = 0,
  SYMS_KEEP = 1,
  SYMS_DROP_DEBUG = 2,
  SYMS_DROP_UNNEEDED = 3,
  SYMS_ONLY_DEBUG = 4,
  SYMS_DROP_DWO = 5,
  SYMS_ONLY_DWO = 6,
  SYMS_DROP_ALL = 7,
};

enum locals_mode {
  LOCALS_UNSET = 0,
  LOCALS_DROP_COMPILER = 1,  // -X: compiler-generated local labels
  LOCALS_DROP_ALL = 2,       // -x: every non-global symbol
};

enum long_section_names_mode {
  LONG_NAMES_DISABLE = 0,
  LONG_NAMES_ENABLE = 1,
  LONG_NAMES_KEEP = 2,
};

// Bits of copier_option_state::debug_compression. The option stores one of
// 0x1, 0x3, 0x5, 0x9, 0x11 or 0x20.
constexpr uint32_t DEBUG_COMPRESS = 0x1;
constexpr uint32_t DEBUG_COMPRESS_ZLIB = 0x2;
constexpr uint32_t DEBUG_COMPRESS_ZLIB_LEGACY = 0x4;
constexpr uint32_t DEBUG_COMPRESS_ZLIB_GABI = 0x8;
constexpr uint32_t DEBUG_COMPRESS_ZSTD = 0x10;
constexpr uint32_t DEBUG_DECOMPRESS = 0x20;

constexpr uint64_t PE_VALUE_UNSET = ~(uint64_t)0;
constexpr uint16_t PE_SUBSYSTEM_UNSET = 0xffff;

// Everything the command line decides, filled once before any file is
// touched and read by every later step.
struct copier_option_state {
  strip_symbols_mode strip_mode;
  locals_mode locals;
  int deterministic;  // -1 unset, 0 off, 1 on
  bool merge_notes;
  bool preserve_dates;
  bool verbose;
  bool wildcard;
  bool strip_section_headers;
  bool keep_section_symbols;
  bool keep_file_symbols;
  bool remove_leading_char;
  bool change_leading_char;
  bool weaken_all;
  bool localize_hidden;
  bool extract_symbol;
  bool convert_debugging;
  int elf_stt_common;  // 0 unchanged, 1 yes, 2 no
  uint32_t debug_compression;
  long_section_names_mode long_section_names;
  const char *debuglink_file;
  int64_t change_addresses;
  int64_t change_start;
  uint64_t set_start;
  bool set_start_given;
  uint64_t pad_to;
  bool pad_to_given;
  uint8_t gap_fill;
  bool gap_fill_given;
  uint32_t file_flags_to_set;
  uint32_t file_flags_to_clear;
  uint64_t alt_machine_code;
  int reverse_bytes;
  const char *prefix_symbols;
  const char *prefix_sections;
  const char *prefix_alloc_sections;
  bool sections_removed;
  bool sections_copied;
  int copy_byte;
  int interleave;
  int interleave_width;
  uint64_t pe_file_alignment;
  uint64_t pe_section_alignment;
  uint64_t pe_image_base;
  uint64_t pe_heap_reserve;
  uint64_t pe_heap_commit;
  uint64_t pe_stack_reserve;
  uint64_t pe_stack_commit;
  uint16_t pe_subsystem;
  uint16_t pe_subsystem_major;
  uint16_t pe_subsystem_minor;
  int status;  // the exit status: 0 or 1
};

// The defaults of every field.
void copier_options_reset(copier_option_state *options);

extern copier_option_state copier_options;

// ---- Section rules and name lists ----

// Treatments a section rule asks for.
constexpr uint32_t SECTION_CONTEXT_REMOVE = 0x001;        // -R
constexpr uint32_t SECTION_CONTEXT_COPY = 0x002;          // -j
constexpr uint32_t SECTION_CONTEXT_KEEP = 0x004;          // --keep-section
constexpr uint32_t SECTION_CONTEXT_SET_VMA = 0x008;       // --change-section-vma with '='
constexpr uint32_t SECTION_CONTEXT_ALTER_VMA = 0x010;     // the same with '+' or '-'
constexpr uint32_t SECTION_CONTEXT_SET_LMA = 0x020;       // --change-section-lma with '='
constexpr uint32_t SECTION_CONTEXT_ALTER_LMA = 0x040;     // the same with '+' or '-'
constexpr uint32_t SECTION_CONTEXT_SET_FLAGS = 0x080;     // --set-section-flags
constexpr uint32_t SECTION_CONTEXT_REMOVE_RELOCS = 0x100; // --remove-relocations, -R .rel*
constexpr uint32_t SECTION_CONTEXT_SET_ALIGN = 0x200;     // --set-section-alignment

// One per distinct section name or pattern given to a section option;
// newest first.
struct section_rule {
  section_rule *next;
  const char *pattern;  // points into the argument; a leading '!' negates
  bool used;
  uint32_t context;
  int64_t vma_value;
  int64_t lma_value;
  uint32_t flags;
  uint32_t alignment;  // power of two
};

extern section_rule *section_rules;

// --add-section, --update-section and --dump-section entries, newest first.
struct section_file_option {
  section_file_option *next;
  char *name;             // own copy of the text before '='
  const char *file_name;  // points into the argument, after '='
  uint64_t size;
  uint8_t *contents;
};

extern section_file_option *add_section_list;
extern section_file_option *update_section_list;
extern section_file_option *dump_section_list;

// --rename-section entries, newest first.
struct section_rename_entry {
  const char *old_name;
  const char *new_name;
  uint32_t flags;  // (uint32_t)-1 when no flags were given
  section_rename_entry *next;
};

extern section_rename_entry *section_rename_list;

// --add-symbol entries in command-line order (those with a before-name at
// the front).
struct added_symbol {
  added_symbol *next;
  const char *name;
  int64_t value;
  uint32_t flags;
  const char *section;  // or null: the absolute section
  const char *before;   // or null
};

extern added_symbol *added_symbol_list;
extern added_symbol *added_symbol_tail;
extern int added_symbol_count;
// What a placed entry's before-name becomes: one shared empty text, never
// freed, so that the entry is placed once however many objects are copied.
extern const char added_symbol_placed[];

// An entry of symbol_rename_map; both names are owned copies.
struct symbol_rename {
  char *old_name;
  char *new_name;
};

extern oahash_table *strip_symbol_set;
extern oahash_table *strip_unneeded_symbol_set;
extern oahash_table *keep_symbol_set;
extern oahash_table *localize_symbol_set;
extern oahash_table *globalize_symbol_set;
extern oahash_table *keep_global_symbol_set;
extern oahash_table *weaken_symbol_set;
extern oahash_table *symbol_rename_map;
extern oahash_table *rename_target_set;

// The symbol arrays of the object being copied; freed at exit.
extern vek_symbol_record **copier_input_symbols;
extern vek_symbol_record **copier_output_symbols;

// ---- The per-file copy ----

// One merged build-attribute note section, handed from the note merge to
// the object copy, which writes the contents into the output section.
struct merged_note_record {
  vek_section_record *input_section;
  uint8_t *contents;  // null when the merge failed for this section
  uint64_t size;
  merged_note_record *next;
};

// True for a build-attribute note section that will be merged.
bool build_note_section_p(vek *file, vek_section_record *section);

// Merges the build-attribute notes of every eligible input section (one that
// has an output section and a non-zero size); *LIST gets a record per
// merged section, newest first. False when corrupt notes fail the copy
// (already reported).
bool merge_build_notes(vek *input, vek *output, merged_note_record **list);

// Copies one object: true when the output is complete and may be closed.
bool copy_object_contents(vek *input, vek *output, const vek_arch_record *input_arch);

// Copies one file or archive; failures set copier_options.status. When the
// output is a temporary standing for the user's file, SHOWN_OUTPUT is that
// file's name, which messages (and headers that name the file) show
// instead; null when the output is the user's file itself.
void copy_one_file(const char *input_name, const char *output_name, int output_fd, struct stat *input_status,
                   const char *input_target, const char *output_target, const vek_arch_record *input_arch,
                   const char *shown_output);

// ---- The command line ----

// What the command line decides beyond copier_options: the targets, the
// files, and the requests handled once the options are read.
struct copier_command_line {
  const char *input_target;   // null: the library recognises the input
  const char *output_target;  // null: the input's format
  const char *output_file;    // the stripper's -o
  const vek_arch_record *input_arch;  // the copier's -B
  bool merge_notes_chosen;    // -M or --no-merge-notes given
  bool change_warnings;       // warn about unused VMA/LMA rules
  bool show_info;
  bool show_version;
  bool globalize_given;       // --globalize-symbol(s)
  bool keep_global_given;     // -G, --keep-global-symbol(s)
  char **files;               // the operands, in order
  int file_count;
};

extern copier_command_line copier_command;

// The rows of --subsystem, searched in order.
struct pe_subsystem_row {
  const char *name;
  uint8_t efi;
  uint16_t number;
};
constexpr int PE_SUBSYSTEM_ROWS = 10;
extern const pe_subsystem_row pe_subsystem_table[PE_SUBSYSTEM_ROWS];

// Makes the name sets and the rename map (start-up, before any option).
void create_option_tables();
// Deletes the sets and the map and frees the symbol arrays and the lists the
// command line built; registered to run at exit.
void release_option_tables();

// Reads the options of one mode into copier_options and COMMAND; fatal
// problems end the program, an unknown option prints the usage (status 1).
void parse_strip_options(int argc, char **argv, copier_command_line *command);
void parse_copier_options(int argc, char **argv, copier_command_line *command);

// The usage text of each mode on STREAM, then exit with STATUS.
[[noreturn]] void print_strip_usage(FILE *stream, int status);
[[noreturn]] void print_copier_usage(FILE *stream, int status);

// *NAME is "efi-<kind>-<arch>": replaced by a newly allocated PE target name
// and the subsystem 10 (app), 11 (bsdrv) or 12 (rtdrv) returned; -1, with
// *NAME unchanged, for another kind.
int efi_target_name_to_pei(const char **name);

bool name_starts_with(const char *text, const char *prefix);

// The buffers of the name-list files, freed once the copying is over.
void keep_name_list_buffer(char *buffer);
void free_name_list_buffers();

// The program entry of both modes; ends through util_exit.
[[noreturn]] void copier_main(int argc, char **argv);

#endif
