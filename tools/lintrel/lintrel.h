// The dumper's shared state: the settings the command line makes, the exit
// status, the record of the file being dumped, and the entry points of its
// displays.
#ifndef TOOLS_LINTREL_LINTREL_H
#define TOOLS_LINTREL_LINTREL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "disasm/disasm.h"
#include "vek/vek.h"

// One name given with -j. New names go to the front of the list.
struct section_filter_entry {
  const char *name;
  unsigned char found;
  section_filter_entry *next;
};

constexpr uint64_t DUMP_NO_ADDRESS = ~(uint64_t)0;

struct dump_settings {
  bool archive_headers;
  bool file_headers;
  bool private_headers;
  const char *private_options;
  bool section_headers;
  bool symbols;
  bool dynamic_symbols;
  bool relocs;
  bool dynamic_relocs;
  bool full_contents;
  bool stabs;
  bool debugging;
  bool debugging_tags;
  bool dwarf;
  int dwarf_start_given;
  bool ctf;
  char *ctf_section;
  char *ctf_parent_member;
  char *ctf_parent_section;
  bool sframe;
  char *sframe_section;
  unsigned char disassemble;
  unsigned char disassemble_all;
  const char *disassemble_symbol;
  unsigned char source;
  char *source_comment;
  bool line_numbers;
  unsigned char file_offsets;
  unsigned char decompress;
  bool demangle;
  int demangle_options;
  int wide;
  int unicode_mode;
  uint64_t start_address;
  uint64_t stop_address;
  uint64_t adjust_vma;
  unsigned insn_width;
  const char *prefix;
  int prefix_length;
  int prefix_strip;
  int show_raw_insn;
  int prefix_addresses;
  int no_addresses;
  int file_start_context;
  int show_all_symbols;
  int special_syms;
  unsigned char inlines;
  int zeroes;
  unsigned char visualize_jumps;
  unsigned char visualize_jumps_color;
  unsigned char visualize_jumps_extended;
  int disassembler_color;
  int endian;
  const char *machine;
  char *disassembler_options;
  const char **include_dirs;
  int include_count;
  int process_links;
  section_filter_entry *section_filter;
  const char *target;
  unsigned char formats_info;
  int show_version;
  int debug_sections_wanted;
};

extern dump_settings g_dump;
extern int dump_exit_status;

// What a run remembers from one file to the next. A run is one process, so
// the record is process-wide; dump_start_run makes it as new.
struct dump_run_record {
  // Padding of the relocation heading's OFFSET column: set by the first
  // file that shows relocations and kept for the files after it; -1 before.
  int reloc_offset_width;
};
extern dump_run_record g_run;
void dump_start_run();


// What the dumper holds of one object file while its displays run: made by
// dump_object and released before the next file, so that nothing of one
// file reaches the next.
struct dump_file_record {
  vek_symbol_record **symbols;
  int64_t symbol_count;
  vek_symbol_record **dyn_symbols;
  int64_t dyn_symbol_count;
  vek_symbol_record *synthetic_symbols;
  int64_t synthetic_count;
  // The --start-address and --stop-address range as this file reads it:
  // sign-extended from the address width for targets whose addresses are.
  uint64_t start_address;
  uint64_t stop_address;
};

[[noreturn]] void dump_usage(FILE *stream, int status);

// Per-file driver.
void dump_file(const char *path, const char *target);
void dump_archive_or_object(vek *handle, int depth);
void dump_object(vek *handle, int main_file);

// Section filter of -j: true when the section qualifies (marks the entry).
bool dump_section_wanted(const char *name);

// Sections.
void dump_section_headers(vek *handle);
void dump_all_contents(vek *handle, const dump_file_record *file);

// Symbols and printable names.
vek_symbol_record **dump_read_symbols(vek *handle, int64_t *count);
const char *dump_printable_name(const char *text);
// The same text with its length ("" for a null TEXT). Valid until the next
// call of either.
std::string_view dump_printable_view(const char *text);
// CONTEXT is the disassembler's record (dis_context) or null for plain output.
void dump_print_symbol_name(vek *handle, void *context, vek_symbol_record *symbol);
// dump_print_symbol_name for a disassembler context whose caller joins the
// runs (no styles): the same text, with the length of a name that prints as
// it is kept in *NAME_LENGTH (-1 when not yet known) for the next call with
// the same symbol.
void dump_print_symbol_name_joined(vek *handle, void *context, vek_symbol_record *symbol, int32_t *name_length);
void dump_symbol_table(const dump_file_record *file, bool dynamic);

// Relocations.
void dump_all_relocs(vek *handle, const dump_file_record *file);
void dump_dynamic_relocs(vek *handle, const dump_file_record *file);
void dump_print_relocs(vek *handle, const dump_file_record *file, vek_section_record *section, vek_reloc **relocs,
                       int64_t count);
int dump_compare_relocs(const void *a, const void *b);

// Debug displays of one named section: the section read whole (contents
// owned by the caller), or null after the message; --ctf, --sframe.
vek_section_record *dump_read_named_section(vek *handle, const char *name, unsigned char **contents);
// After dump_read_named_section failed: the status becomes 1, and a section
// that is there but could not be read reports the file.
void dump_named_section_failed(vek *handle, const char *name);
// The bytes of a large section stored as they are in the file, mapped rather
// than copied (MAP_PRIVATE, so writes stay local); null when the section is
// of another kind or cannot be mapped, and the caller loads it. Released
// with _vek_munmap_temporary(*map_addr, *map_len).
unsigned char *dump_map_section(vek *handle, vek_section_record *section, void **map_addr, size_t *map_len);
struct ctf_dict;
void dump_ctf(vek *handle, const char *name, const char *parent_member, const char *parent_section);
// The line hook of the CTF dump: a new text of INDENT and LINE.
char *dump_ctf_indent_line(int section, char *line, void *indent);
// Shows the CTF library's queued messages for DICT (the global ones for null).
void dump_ctf_errors(ctf_dict *dict);
void dump_sframe(vek *handle, const char *name);

// Disassembly (-d, -D).
void dump_disassemble_file(vek *handle, const dump_file_record *file);

// Jump lines (--visualize-jumps), in jumps.cc.
struct jump_arrow;
// The arrows of the chunk being shown, in drawing order. The lines are drawn
// in address order: an arrow waits (in WAITING, by its lowest address) until
// the lines reach its span, is drawn while they are inside it (the ACTIVE
// ones, in drawing order), and leaves once they pass it.
struct dump_jump_picture {
  jump_arrow *arrows;
  std::vector<jump_arrow *> waiting;
  size_t next_waiting;
  jump_arrow *active;
};
// The relocations still to come in the section being shown (sorted by address).
struct dump_pending_relocs {
  vek *handle;
  vek_reloc **relocs;
  int64_t count;
  int64_t cursor;
  uint64_t reloc_offset;
};
// Collects into PICTURE the jumps and calls of [START, END) of a section at
// VMA whose targets lie inside that range; returns the highest level, -1
// when none.
int dump_collect_jumps(dump_jump_picture *picture, dis_context *ctx, int32_t (*printer)(uint64_t, dis_context *),
                       uint64_t vma, uint64_t start, uint64_t end, bool code_section,
                       const dump_pending_relocs *pending);
// Draws the picture of the line at ADDRESS into TEXT and COLOUR (3 * MAX_LEVEL
// + 4 bytes each) and writes it to OUT as it is shown (the colour escapes
// of --visualize-jumps=color or =extended-color included) with one blank
// after it; returns the characters written. OUT has room for
// dump_jump_line_room(MAX_LEVEL) of them.
size_t dump_draw_jumps(dump_jump_picture *picture, uint64_t address, int max_level, char *text, uint8_t *colour,
                       char *out);
size_t dump_jump_line_room(int max_level);
void dump_free_jumps(dump_jump_picture *picture);
int dump_silent_printf(void *stream, const char *format, ...);
int dump_silent_styled_printf(void *stream, insn_text_style style, const char *format, ...);
// The printer's output and its address callback, set aside while an
// instruction is decoded only for its length or its branch target: then
// nothing is printed and no symbol is looked up.
struct dump_printer_output {
  void *stream;
  dis_plain_out_fn plain;
  dis_styled_out_fn styled;
  dis_styled_text_fn text;
  bool joined_text;
  dis_show_address_fn show_address;
};
dump_printer_output dump_silence_printer(dis_context *ctx);
void dump_restore_printer(dis_context *ctx, const dump_printer_output &saved);

// Debug displays (debug-sections.cc): -W for one file, one section of it, the
// loader behind the DWARF display's services, -G and -g. The symbol table
// of the file being dumped relocates its debugging sections.
extern vek_symbol_record **dwarf_file_symbols;
void dump_dwarf(vek *handle, int main_file);
void dump_dwarf_section(vek *handle, vek_section_record *section, int main_file);
bool dump_load_debug_section(uint32_t row, vek_section_record *section, vek *handle);
void dump_stabs(vek *handle);
void dump_debugging(vek *handle, vek_symbol_record **symbols, int64_t symbol_count, int main_file);

#endif
