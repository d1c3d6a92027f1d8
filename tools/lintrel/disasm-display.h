// The records the -d/-D display's files share (disasm-symbols.cc: the
// symbol index and the lookup of the symbol for an address;
// disasm-lines.cc: the lines of each chunk, with their address column, raw
// octets and jump picture; disasm-sections.cc: the walk of each section
// from symbol to symbol, and of the file), and the small helpers they call
// for every instruction, inline here so that the split costs no calls.
//
// Everything the display keeps lives in records of the file being shown
// (dump_disasm_state, with its symbol index and source positions) or of the
// section being shown (section_run); the instruction printer's callbacks
// reach them through the context's owner_data.
#ifndef TOOLS_LINTREL_DISASM_DISPLAY_H
#define TOOLS_LINTREL_DISASM_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "disasm/disasm.h"
#include "tools/lintrel/lintrel.h"
#include "tools/lintrel/source.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/syms.h"

// A run of the index's symbols of one address that lie in differently
// named sections: only its order depends on the section being shown.
struct mixed_run {
  int64_t begin, end;
  // Some of its symbols compare equal: their order then depends on the order
  // for the previous section, and the run is sorted again for every section.
  bool ties;
  std::vector<vek_symbol_record *> base;  // the run in the order for no section
  std::vector<int32_t> name_id;           // of each one's section name, -1 for none
};

// The symbols that name addresses in one file, sorted once by address (then
// by preference) and put in the order for each section as it is shown.
// Each indexed symbol's user data holds its place in the order for no
// section, a name for it that does not change from section to section.
struct dump_symbol_index {
  vek_symbol_record **sorted;
  uint64_t *address;  // of each sorted symbol, for the searches
  int64_t count;
  std::vector<mixed_run> mixed_runs;
  // Section names of the symbols in mixed runs, and for each name the runs
  // that hold a symbol of a section of that name.
  std::unordered_map<std::string_view, int32_t> section_name_ids;
  std::vector<std::vector<int32_t>> runs_of_name;
  std::vector<int32_t> runs_with_ties;
  int32_t front_name_id = -1;  // the name whose symbols lead their runs now
  // How each symbol prints beside an address operand, worked out at its
  // first use (allocated then), by the symbol's place in the order for no
  // section, which its user data holds while the file is shown (its place
  // in SORTED changes from section to section).
  struct shown_name *shown;
};

// The text a symbol of the index prints as in an operand's "<...>" when
// the runs are joined: its name, and its version with the "@" or "@@".
struct shown_name {
  // 0 until known; -1 when the name is printed the general way (demangled,
  // or with bytes that are not shown as they are).
  int32_t name_length;
  int32_t version_length;  // 0 for none
  const char *version;
  int32_t at_signs;  // before the version: 1 ("@", a hidden version) or 2
};

// A symbol lookup's answer found among the symbols of its address: every
// address of [BEGIN, END), up to the next indexed address, has the same
// answer while the section and the index's order stay.
struct symbol_span {
  const vek_section_record *section;  // null: holds nothing
  uint64_t begin, end;
  vek_symbol_record *symbol;
  int64_t place;
};

// Answers of the lookup by the exact address asked, for the addresses
// named again and again from all over a section (the functions everything
// calls). An entry holds while its generation is the state's.
struct symbol_memo_entry {
  uint64_t address;
  vek_symbol_record *symbol;
  int64_t place;
  uint64_t generation;  // 0: holds nothing
};
constexpr size_t k_symbol_memo_size = 1024;

// The disassembly of one file, reached from the printer's callbacks.
struct dump_disasm_state {
  vek *handle;
  const dump_file_record *file;
  dump_symbol_index *index;
  dump_source_state *sources;
  // Digits of the file's addresses (8 for 32-bit files, else 16).
  int address_digits;
  bool require_section;
  insn_printer_fn printer;
  vek_reloc *cur_reloc;
  // The place in the index of the symbol whose lines are being shown: the
  // searches for the symbol of an address start from there, since most
  // addresses an instruction names lie close to it.
  int64_t search_hint;
  // The last two answers of the lookup, the latest first: most addresses an
  // instruction names lie in its own function or in the one it last called.
  symbol_span spans[2];
  // Allocated at the first lookup; its generation changes with the section
  // and the index's order.
  symbol_memo_entry *memo;
  uint64_t memo_generation;
};

// Text of one instruction (or line) put together before it is written.
struct instruction_text_buffer {
  char *text;
  size_t used;
  size_t size;
  // A comment run has begun: the rest of the instruction is coloured as one.
  bool in_comment;
};

// The section being shown: its bytes, the relocations still to come, and
// the buffers every line reuses.
struct section_run {
  vek *handle;
  vek_section_record *section;
  dis_context *ctx;
  dump_disasm_state *st;
  const uint8_t *data;
  void *map_addr;  // when DATA is mapped: the mapping, else null
  size_t map_len;
  // Mapped pages below this address have been given back; the next release
  // is due once the lines reach release_at (an octet of DATA).
  uintptr_t released;
  uint64_t release_at;
  uint64_t units;
  vek_reloc **relocs;
  int64_t reloc_count;
  int64_t reloc_cursor;
  uint64_t reloc_offset;
  vek_reloc **owned_relocs;  // read for this section, freed with the run
  char end_text[40];
  size_t skip_chars;
  // Reused for every line of the section: the text of a data line, the
  // line itself (a code line's instruction text is printed into it), and a
  // raw-octet row made aside when it does not fit the room left for it.
  instruction_text_buffer text;
  instruction_text_buffer line;
  instruction_text_buffer row;
  dump_jump_picture jumps;
  // The address column of the last line (digits, leading zeros as blanks,
  // then ":\t"), so that the next line's is that one counted up.
  uint64_t column_address;
  bool column_valid;
  char column_text[40];
  // Width of the raw-byte column the last code line had: the printer writes
  // the next instruction's text after that much room in the line.
  size_t raw_width;
  // What every instruction of the section starts with: the run flags of
  // the options, and whether reads stop at the end of the chunk.
  uint64_t run_flags;
  bool stop_at_chunk_end;
};

// ---------------------------------------------------------------- small helpers

inline dump_disasm_state *dump_state_of(dis_context *ctx) {
  return static_cast<dump_disasm_state *>(ctx->owner_data);
}

// The address a symbol names.
inline uint64_t dump_symbol_address(const vek_symbol_record *s) {
  return s->value + (s->section ? s->section->vma : 0);
}

// The hex digits VALUE needs (at least one).
inline int dump_hex_digit_count(uint64_t value) { return value == 0 ? 1 : (67 - __builtin_clzll(value)) / 4; }

// A symbol of an ELF symbol table, whose size the file gives.
inline bool dump_is_elf_sized(const vek_symbol_record *s) {
  return s->owner && s->owner->target->format_family == 5 && !(s->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC));
}

inline uint64_t dump_elf_size_of(const vek_symbol_record *s) {
  return reinterpret_cast<const elf_symbol_rec *>(s)->internal.st_size;
}

__attribute__((noinline, cold)) void dump_buffer_grow(instruction_text_buffer *buf, size_t n);

// Room for N more octets at the end of BUF (its NUL is not kept up to date).
inline char *dump_buffer_room(instruction_text_buffer *buf, size_t n) {
  if (__builtin_expect(buf->used + n + 1 > buf->size, 0)) dump_buffer_grow(buf, n);
  return buf->text + buf->used;
}

// ---------------------------------------------------------------- symbol index and lookup (disasm-symbols.cc)

// The file's symbols that name addresses, sorted once by address and
// preference; released with dump_index_release.
void dump_index_build(dump_symbol_index *index, const dump_file_record *file);
void dump_index_release(dump_symbol_index *index);
// Puts the index in the order for SECTION (its symbols first among those of
// one address).
void dump_index_order_for_section(dump_symbol_index *index, const vek_section_record *section);

// The symbol for ADDRESS in the section being shown (or in none, by the
// rules of the lookup); PLACE (when not null) receives its position in the
// index.
vek_symbol_record *dump_find_symbol(uint64_t address, dis_context *ctx, int64_t *place);
// The printer's find_symbol_fn: a symbol exactly at ADDRESS.
vek_symbol_record *dump_symbol_exactly_at(uint64_t address, dis_context *ctx);
// The printer's show_address_fn.
void dump_show_address_cb(uint64_t address, dis_context *ctx);
// The address text of VALUE, with leading zeros dropped when SKIP is set.
void dump_print_value(uint64_t value, dis_context *ctx, bool skip);
// ADDRESS with the symbol the lookup finds for it.
void dump_print_address(uint64_t address, dis_context *ctx, bool skip);
// "ADDRESS <symbol+offset>", or the section's name when there is no symbol.
// PLACE: the symbol's place in the index, or -1.
void dump_print_address_with_symbol(vek *handle, vek_section_record *section, vek_symbol_record *symbol,
                                    uint64_t address, dis_context *ctx, bool skip, int64_t place = -1);

// ---------------------------------------------------------------- the walk of a section (disasm-sections.cc)

// Where the walk of a section stands.
struct section_walk;
// A chunk of a section (up to the next symbol) whose lines are shown:
// [START, STOP) in units; whether it holds code, and whether it starts at a
// symbol (only then are jumps drawn).
struct section_chunk {
  uint64_t start, stop;
  bool code;
  bool has_symbol;
};

// The next chunk of the section whose lines are shown, once its labels are
// printed; false when the walk of the section is over.
bool dump_walk_next_chunk(section_walk *walk, section_run *run, section_chunk *chunk);

// ---------------------------------------------------------------- lines of a section (disasm-lines.cc)

// The printers' output to stdout (the context's plain and styled printers).
int dump_plain_fprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int dump_styled_fprintf(void *stream, insn_text_style, const char *format, ...);
// The text-and-length printer into an instruction_text_buffer.
int dump_buffer_styled_text(void *stream, insn_text_style style, const char *text, size_t len);
// Sends the printer's output to stdout again.
void dump_output_to_stdout(section_run *run);
// The leading characters the address column leaves out in RUN's section.
void dump_set_address_column_skip(section_run *run);
// The lines of every chunk that WALK hands over.
void dump_show_section_lines(section_run *run, section_walk *walk);

// Mapped pages are given back every this many octets of a section.
constexpr uint64_t k_release_step = 1u << 20;

#endif
