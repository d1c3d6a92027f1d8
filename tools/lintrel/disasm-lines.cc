// The -d/-D display's lines: the instruction printer's output into a line
// buffer (with or without colours), the address column, the raw octets,
// the jump picture's slice, inline relocations and source positions, put
// together line by line for each chunk of a section.
//
// Traps: a code line's text is printed first, after room for raw octets as
// wide as the last line's, and the room is filled (or made to fit) once the
// instruction's length is known; the address column is the last line's
// counted up in place.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/sharix.h"
#include "tools/lintrel/disasm-display.h"
#include "tools/lintrel/fastout.h"
#include "util/hexdigits.h"
#include "vek/libvek.h"

namespace {

constexpr char k_hex[] = "0123456789abcdef";

// The raw-byte column of every octet: its two digits and a blank (and a
// fourth byte, so that each is stored as one word).
struct octet_column_table {
  char text[256][4];
};
constexpr octet_column_table make_octet_columns() {
  octet_column_table t{};
  for (int b = 0; b < 256; ++b) {
    t.text[b][0] = k_hex[b >> 4];
    t.text[b][1] = k_hex[b & 15];
    t.text[b][2] = ' ';
    t.text[b][3] = ' ';
  }
  return t;
}
constexpr octet_column_table k_octet_columns = make_octet_columns();

// Copies the N octets at FROM to TO, the short texts of a line by a few
// stores that read and write only inside them.
inline void copy_text(char *to, const char *from, size_t n) {
  if (n >= 8 && n <= 32) {
    uint64_t a, b;
    if (n <= 16) {
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else {
      uint64_t c, d;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + 8, 8);
      std::memcpy(&c, from + n - 16, 8);
      std::memcpy(&d, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + 8, &b, 8);
      std::memcpy(to + n - 16, &c, 8);
      std::memcpy(to + n - 8, &d, 8);
    }
    return;
  }
  std::memcpy(to, from, n);
}

int buffer_append(instruction_text_buffer *buf, const char *text, size_t n) {
  std::memcpy(dump_buffer_room(buf, n), text, n);
  buf->used += n;
  buf->text[buf->used] = 0;
  return (int)n;
}

int buffer_vprintf(instruction_text_buffer *buf, const char *format, va_list args) {
  // The printers hand over most of their text as "%s", as "%.*s" or as text
  // without conversions: those are copied without formatting.
  if (format[0] == '%' && format[1] == 's' && format[2] == 0) {
    va_list copy;
    va_copy(copy, args);
    const char *text = va_arg(copy, const char *);
    va_end(copy);
    return buffer_append(buf, text, std::strlen(text));
  }
  if (format[0] == '%' && format[1] == '.' && format[2] == '*' && format[3] == 's' && format[4] == 0) {
    va_list copy;
    va_copy(copy, args);
    int precision = va_arg(copy, int);
    const char *text = va_arg(copy, const char *);
    va_end(copy);
    return buffer_append(buf, text, precision < 0 ? std::strlen(text) : strnlen(text, (size_t)precision));
  }
  if (!std::strchr(format, '%')) return buffer_append(buf, format, std::strlen(format));
  // Text with "%s" conversions only (a symbol's "@@%s" version) is joined
  // here too; anything else goes to vsnprintf.
  bool strings_only = true;
  for (const char *f = std::strchr(format, '%'); f; f = std::strchr(f + 2, '%')) {
    if (f[1] != 's') {
      strings_only = false;
      break;
    }
  }
  if (strings_only) {
    va_list copy;
    va_copy(copy, args);
    size_t total = 0;
    for (const char *f = format;;) {
      const char *conversion = std::strchr(f, '%');
      const size_t literal = conversion ? (size_t)(conversion - f) : std::strlen(f);
      buffer_append(buf, f, literal);
      total += literal;
      if (!conversion) break;
      const char *text = va_arg(copy, const char *);
      if (!text) text = "(null)";
      const size_t n = std::strlen(text);
      buffer_append(buf, text, n);
      total += n;
      f = conversion + 2;
    }
    va_end(copy);
    return (int)total;
  }
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    size_t room = buf->size - buf->used;
    int n = std::vsnprintf(buf->text + buf->used, room, format, copy);
    va_end(copy);
    if (n < 0) return n;
    if ((size_t)n < room) {
      buf->used += (size_t)n;
      return n;
    }
    size_t new_size = 2 * (buf->size + (size_t)n);
    char *grown = static_cast<char *>(std::realloc(buf->text, new_size));
    if (!grown) tool_die_vek_error("memory exhausted");
    buf->text = grown;
    buf->size = new_size;
  }
}

const int basic_colours[9] = {0, 33, 33, 33, 34, 35, 35, 35, 32};
const int extended_colours[9] = {0, 142, 142, 142, 27, 134, 134, 134, 40};

int dump_buffer_printf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = buffer_vprintf(static_cast<instruction_text_buffer *>(stream), format, args);
  va_end(args);
  return n;
}

// The escape that starts COLOUR (a positive number): "\033[%dm", or
// "\033[38;5;%dm" from the extended palette; every coloured run takes one,
// so it is made without the formatting library.
void append_colour(instruction_text_buffer *buf, int colour, bool extended) {
  char text[24];
  size_t n = extended ? 7 : 2;
  std::memcpy(text, extended ? "\033[38;5;" : "\033[", n);
  char digits[12];
  int d = 0;
  for (unsigned v = (unsigned)colour; v != 0 || d == 0; v /= 10) digits[d++] = (char)('0' + v % 10);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = 'm';
  buffer_append(buf, text, n);
}

// The colour of a run of STYLE in colour MODE (1 basic, 3 extended), its
// escape appended to BUF; 0 when the run stays uncoloured.
int start_run_colour(instruction_text_buffer *buf, int mode, insn_text_style style) {
  int colour = 0;
  if (mode == 1 && !buf->in_comment && style >= ITS_MNEMONIC && style <= ITS_SYMBOL) {
    colour = basic_colours[style];
    append_colour(buf, colour, false);
  } else if (mode == 3) {
    if (buf->in_comment)
      colour = 250;
    else if (style >= ITS_MNEMONIC && style <= ITS_SYMBOL)
      colour = extended_colours[style];
    if (colour) append_colour(buf, colour, true);
  }
  return colour;
}

int dump_buffer_styled_printf(void *stream, insn_text_style style, const char *format, ...) {
  auto *buf = static_cast<instruction_text_buffer *>(stream);
  const int mode = g_dump.disassembler_color;
  if (mode != 1 && mode != 2 && mode != 3) tool_die_vek_error("disassembly color not correctly selected");
  if (style == ITS_COMMENT) buf->in_comment = true;
  if (mode == 2 && format[0] == '%' && format[1] == '.' && format[2] == '*' && format[3] == 's' && format[4] == 0) {
    // Without colours the decoder's runs of text ("%.*s") are copied as
    // they come, up to a NUL as printf would stop.
    va_list args;
    va_start(args, format);
    const int precision = va_arg(args, int);
    const char *text = va_arg(args, const char *);
    va_end(args);
    if (precision < 0) return buffer_append(buf, text, std::strlen(text));
    const size_t limit = (size_t)precision;
    if (buf->used + limit + 1 > buf->size) return buffer_append(buf, text, strnlen(text, limit));
    char *out = buf->text + buf->used;
    size_t n = 0;
    for (; n < limit && text[n]; ++n) out[n] = text[n];
    out[n] = 0;
    buf->used += n;
    return (int)n;
  }
  const int colour = start_run_colour(buf, mode, style);
  va_list args;
  va_start(args, format);
  int n = buffer_vprintf(buf, format, args);
  va_end(args);
  if (colour) buffer_append(buf, "\033[0m", 4);
  return n;
}

void set_buffer_output(dis_context *ctx, instruction_text_buffer *buf) {
  dis_set_output(ctx, buf, dump_buffer_printf, dump_buffer_styled_printf);
  // Without colours the styles are not needed: the printer may join its runs.
  if (g_dump.disassembler_color == 2)
    dis_set_joined_text_output(ctx, dump_buffer_styled_text);
  else
    dis_set_text_output(ctx, dump_buffer_styled_text);
}

// One chunk of a section (up to the next symbol): its range and what its
// lines share.
struct chunk_view {
  uint64_t start, stop;  // in units
  uint64_t end_octets;
  bool code;
  int octets_per_line;
  int jump_level;  // -1 without a jump picture
  std::string jump_text, jump_colour;
};

// The address column of ADDRESS as RUN->column_text holds it: its digits
// with the leading zeros turned into blanks (at least one digit kept), then
// ":\t". Every line starts with one; most lines follow the one before by a
// few octets, so their column is the last one counted up in place.
inline __attribute__((always_inline)) void set_address_column(section_run *run, uint64_t address) {
  const int digits = run->st->address_digits;
  const uint64_t shown = digits == 8 ? address & 0xffffffffu : address;
  char *text = run->column_text;
  if (run->column_valid && shown > run->column_address && shown - run->column_address < 16) {
    // Hex digit values of the characters the column holds (a blank is a
    // leading zero).
    static constexpr auto value_of = [] {
      struct table {
        uint8_t v[256];
      } t{};
      for (int c = 0; c < 10; ++c) t.v['0' + c] = (uint8_t)c;
      for (int c = 0; c < 6; ++c) t.v['a' + c] = (uint8_t)(10 + c);
      return t;
    }();
    unsigned v = value_of.v[(uint8_t)text[digits - 1]] + (unsigned)(shown - run->column_address);
    int i = digits - 1;
    while (v >= 16 && i > 0) {
      text[i] = k_hex[v & 15];
      --i;
      v = value_of.v[(uint8_t)text[i]] + 1;
    }
    if (v < 16) {
      text[i] = k_hex[v];
      run->column_address = shown;
      return;
    }
  }
  util_put_hex(text, shown, digits);
  const int zeros = digits - dump_hex_digit_count(shown);
  std::memset(text, ' ', (size_t)zeros);
  text[digits] = ':';
  text[digits + 1] = '\t';
  run->column_address = shown;
  run->column_valid = true;
}

// The address column: leading zeros as blanks, at least one digit kept.
// Appended to LINE, or written out when LINE is null.
inline __attribute__((always_inline)) void print_address_column(section_run *run, uint64_t address,
                                                                instruction_text_buffer *line = nullptr) {
  set_address_column(run, address);
  const char *p = run->column_text + run->skip_chars;
  const size_t n = (size_t)run->st->address_digits - run->skip_chars + 2;
  if (line) {
    // At most 16 digits and the two characters: one copy of 18 octets.
    static_assert(15 + 18 <= sizeof run->column_text, "the address column copy stays inside its text");
    std::memcpy(dump_buffer_room(line, 18), p, 18);
    line->used += n;
  } else {
    out_bytes(p, n);
  }
}

void print_inline_reloc(section_run *run, vek_reloc *r) {
  dis_context *ctx = run->ctx;
  std::printf(g_dump.wide ? "\t" : "\t\t\t");
  if (!g_dump.no_addresses) {
    dump_print_value(run->section->vma - run->reloc_offset + r->address, ctx, true);
    std::printf(": ");
  }
  if (r->howto && r->howto->name)
    std::printf("%s\t", r->howto->name);
  else if (r->howto)
    std::printf("%d\t", (int)r->howto->type);
  else
    std::printf("*unknown*\t");
  vek_symbol_record *s = r->symbol_slot ? *r->symbol_slot : nullptr;
  if (!s)
    std::printf("*unknown*");
  else if (s->name && *s->name)
    dump_print_symbol_name(run->handle, ctx, s);
  else
    std::printf("%s", s->section ? dump_printable_name(s->section->name) : "*unknown*");
  if (r->addend) {
    int64_t a = (int64_t)r->addend;
    std::printf(a < 0 ? "-0x" : "+0x");
    dump_print_value(a < 0 ? (uint64_t)-a : (uint64_t)a, ctx, true);
  }
  std::printf("\n");
}

// Appends one group of raw octets and its blank to OUT.
void print_raw_group(section_run *run, uint64_t pos, int group, uint64_t chunk_end_octets,
                     instruction_text_buffer *out) {
  char *p = dump_buffer_room(out, (size_t)group * 2 + 1);
  if (pos + (uint64_t)group <= chunk_end_octets) {
    const bool little = run->ctx->raw_byte_order == DIS_ORDER_LITTLE;
    for (int k = 0; k < group; ++k) {
      uint8_t b = run->data[pos + (uint64_t)(little ? group - 1 - k : k)];
      *p++ = k_hex[b >> 4];
      *p++ = k_hex[b & 15];
    }
  }
  *p++ = ' ';
  out->used = (size_t)(p - out->text);
}

// Appends N blanks to OUT.
void append_blanks(instruction_text_buffer *out, size_t n) {
  std::memset(dump_buffer_room(out, n), ' ', n);
  out->used += n;
}

// Appends one character to OUT.
void append_char(instruction_text_buffer *out, char c) {
  *dump_buffer_room(out, 1) = c;
  ++out->used;
}

// The printer's output goes to BUF through the buffer printers; it stays
// there from one instruction to the next until the display prints through
// the context itself (labels, relocations, prefixed addresses).
void output_to_buffer(section_run *run, instruction_text_buffer *buf) {
  if (run->ctx->out_stream != buf) set_buffer_output(run->ctx, buf);
}

// The jumps of a code chunk that starts at a symbol (--visualize-jumps): the
// picture's level, and room for its text and colours.
void collect_chunk_jumps(section_run *run, chunk_view *chunk) {
  const vek_section_record *section = run->section;
  dump_output_to_stdout(run);
  dump_pending_relocs pending{run->handle, run->relocs, run->reloc_count, run->reloc_cursor, run->reloc_offset};
  chunk->jump_level = dump_collect_jumps(&run->jumps, run->ctx, run->st->printer, section->vma, chunk->start,
                                         chunk->stop,
                                         (section->flags & VEK_SECF_CONTENTS) && (section->flags & VEK_SECF_CODE),
                                         &pending);
  if (chunk->jump_level >= 0) {
    chunk->jump_text.assign((size_t)(3 * chunk->jump_level + 4), ' ');
    chunk->jump_colour.assign((size_t)(3 * chunk->jump_level + 4), '\0');
  }
}

// A run of zero octets at OFFSET long enough to be left out: prints its "..."
// line, moves OFFSET past it and answers true.
bool skip_zero_run(section_run *run, const chunk_view *chunk, uint64_t *offset) {
  const dis_context *ctx = run->ctx;
  const uint64_t u = run->units;
  const uint64_t pos = *offset * u;
  uint64_t z = pos;
  while (z < chunk->end_octets && run->data[z] == 0) ++z;
  z -= pos;
  bool no_delay = !ctx->info_valid || ctx->delay_slot_count == 0;
  bool to_end = pos + z == chunk->end_octets;
  if (!(no_delay && z > 0 && (z >= ctx->zero_run_min || (to_end && z < ctx->zero_run_min_at_end)))) return false;
  if (!to_end) z &= ~(uint64_t)3;
  if (g_dump.file_offsets && pos + z < chunk->end_octets)
    std::printf("\t... (skipping %lu zeroes, resuming at file offset: 0x%lx)\n", (unsigned long)(z / u),
                (unsigned long)(run->section->file_offset + pos + z));
  else
    std::printf("\t...\n");
  *offset += z / u;
  return true;
}

// The jump picture's slice of the line (or raw-octet row) at ADDRESS,
// appended to LINE.
void append_jump_art(section_run *run, chunk_view *chunk, uint64_t address, instruction_text_buffer *line) {
  char *out = dump_buffer_room(line, dump_jump_line_room(chunk->jump_level));
  line->used += dump_draw_jumps(&run->jumps, address, chunk->jump_level, chunk->jump_text.data(),
                                reinterpret_cast<uint8_t *>(chunk->jump_colour.data()), out);
}

// The start of the line at ADDRESS: its address (in the line buffer, or
// written out first when it is a tab or goes through the printer's address
// display) and the jump picture's slice.
void start_line(section_run *run, chunk_view *chunk, uint64_t address) {
  run->line.used = 0;
  if (g_dump.no_addresses) {
    std::putc('\t', stdout);
  } else if (g_dump.prefix_addresses) {
    dump_output_to_stdout(run);
    run->st->require_section = true;
    dump_print_address(address, run->ctx, false);
    run->st->require_section = false;
    std::putc(' ', stdout);
  } else {
    print_address_column(run, address, &run->line);
  }
  if (chunk->jump_level >= 0) append_jump_art(run, chunk, address, &run->line);
}

// In an object file, tells the printer when the next relocation lies inside
// the instruction at OFFSET (its length found by a silent probe unless
// --insn-width gives it) and makes it the relocation its address operand
// is shown with.
void mark_reloc_inside(section_run *run, uint64_t offset, uint64_t address) {
  dis_context *ctx = run->ctx;
  vek *handle = run->handle;
  if (!ctx->wants_relocs || (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ||
      run->reloc_cursor >= run->reloc_count)
    return;
  vek_reloc *r = run->relocs[run->reloc_cursor];
  int64_t d = (int64_t)(r->address - (run->reloc_offset + offset));
  const vek_arch_record *arch = vek_arch_record_of(handle);
  bool within = d == 0;
  if (d > 0 && (!arch || arch->max_insn_reloc_offset < 0 || d <= arch->max_insn_reloc_offset)) {
    int64_t length = g_dump.insn_width;
    if (!length) {
      const dump_printer_output saved = dump_silence_printer(ctx);
      length = run->st->printer(address, ctx);
      dump_restore_printer(ctx, saved);
    }
    within = d < length / (int64_t)run->units;
  }
  if (within) {
    ctx->run_flags |= DIS_RUN_RELOC_INSIDE;
    run->st->cur_reloc = r;
  }
}

// The instruction at ADDRESS printed at the end of OUT: the printer's
// answer (octets used, or below one unit when it failed).
int32_t decode_instruction(section_run *run, chunk_view *chunk, uint64_t offset, uint64_t address,
                           instruction_text_buffer *out) {
  dis_context *ctx = run->ctx;
  const vek_section_record *section = run->section;
  output_to_buffer(run, out);
  ctx->raw_bytes_per_line = 0;
  ctx->raw_bytes_per_group = 0;
  ctx->run_flags = run->run_flags;
  mark_reloc_inside(run, offset, address);
  if (run->stop_at_chunk_end) {
    ctx->stop_address = section->vma + chunk->stop;
    ctx->stop_section_offset = chunk->stop;
  }
  out->in_comment = false;
  int32_t result = run->st->printer(address, ctx);
  ctx->stop_address = 0;
  if (!g_dump.insn_width && ctx->raw_bytes_per_line) chunk->octets_per_line = ctx->raw_bytes_per_line;
  return result;
}

// An instruction the printer could not show: the line up to LINE_START, the
// text it printed from TEXT_START on, and a warning when the printer gave a
// length below one unit.
void report_short_instruction(section_run *run, int32_t result, size_t line_start, size_t text_start) {
  const instruction_text_buffer &line = run->line;
  if (line_start) std::fwrite(line.text, 1, line_start, stdout);
  if (line.used > text_start) {
    std::fwrite(line.text + text_start, 1, line.used - text_start, stdout);
    std::putc('\n', stdout);
  }
  if (result >= 0) {
    tool_warning("disassemble_fn returned length %d", result);
    dump_exit_status = 1;
  }
}

// A data line's text: the octets at POS as characters, '.' for those not
// printable; returns the octets the line shows.
uint64_t format_data_text(section_run *run, const chunk_view *chunk, uint64_t pos) {
  instruction_text_buffer &buf = run->text;
  const uint64_t left = chunk->end_octets - pos;
  const uint64_t step = left < (uint64_t)chunk->octets_per_line ? left : (uint64_t)chunk->octets_per_line;
  if (buf.size < step + 1) {
    buf.size = step + 1 > 120 ? step + 1 : 120;
    char *grown = static_cast<char *>(std::realloc(buf.text, buf.size));
    if (!grown) tool_die_vek_error("memory exhausted");
    buf.text = grown;
  }
  for (uint64_t k = 0; k < step; ++k) {
    uint8_t c = run->data[pos + k];
    buf.text[k] = (c >= 0x20 && c <= 0x7e) ? (char)c : '.';
  }
  buf.text[step] = 0;
  return step;
}

// The raw octets of the line's first row (of STEP at POS), padded to the
// row's width, then the blank before the text; returns the octets shown.
uint64_t append_raw_first_row(section_run *run, const chunk_view *chunk, uint64_t pos, uint64_t step,
                              instruction_text_buffer &line) {
  const int octets_per_line = chunk->octets_per_line;
  uint64_t shown = 0;
  uint64_t p = step;
  if (!g_dump.prefix_addresses && !g_dump.wide && p > (uint64_t)octets_per_line) p = (uint64_t)octets_per_line;
  int g = run->ctx->raw_bytes_per_group ? run->ctx->raw_bytes_per_group : 1;
  if (g == 1) {
    // Octet by octet (every x86 instruction): "xx " each from a table (four
    // bytes stored, three kept), then blanks.
    char *o = dump_buffer_room(&line, (size_t)p * 3 + 1);
    for (; shown < p; ++shown) {
      std::memcpy(o, k_octet_columns.text[run->data[pos + shown]], 4);
      o += 3;
    }
    line.used = (size_t)(o - line.text);
    if (shown < (uint64_t)octets_per_line) append_blanks(&line, ((size_t)octets_per_line - (size_t)shown) * 3);
  } else {
    for (; shown < p; shown += (uint64_t)g) print_raw_group(run, pos + shown, g, chunk->end_octets, &line);
    for (uint64_t k = shown; k < (uint64_t)octets_per_line; k += (uint64_t)g)
      append_blanks(&line, (size_t)g * 2 + 1);
  }
  if (chunk->code)
    append_char(&line, '\t');
  else
    append_blanks(&line, 4);
  return shown;
}

// The raw octets of a code line's first row, put into the room left for
// them between LINE_START and TEXT_START (the instruction's text follows);
// returns the octets shown. Octet by octet at the width the last line had
// (every x86 line), straight into the room; any other layout is made aside
// and the text moved to fit it.
uint64_t fill_raw_first_row(section_run *run, const chunk_view *chunk, uint64_t pos, uint64_t step, size_t line_start,
                            size_t text_start) {
  instruction_text_buffer &line = run->line;
  const size_t hole = text_start - line_start;
  const int octets_per_line = chunk->octets_per_line;
  const int g = run->ctx->raw_bytes_per_group ? run->ctx->raw_bytes_per_group : 1;
  if (g == 1 && !g_dump.prefix_addresses && !g_dump.wide && hole == (size_t)octets_per_line * 3 + 1) {
    const uint64_t p = step < (uint64_t)octets_per_line ? step : (uint64_t)octets_per_line;
    char *const row = line.text + line_start;
    const size_t width = hole - 1;
    // Blanks over the row first, then the two digits of each octet over
    // them. The usual widths (six to eight octets) take two stores of
    // blanks and the octets one store each, by a jump into the unrolled
    // list; other widths go by loops.
    static constexpr char blanks[17] = "                ";
    if (width >= 16 && width <= 24) {
      std::memcpy(row, blanks, 16);
      std::memcpy(row + width - 8, blanks, 8);
    } else {
      size_t k = 0;
      for (; k + 8 <= width; k += 8) std::memcpy(row + k, blanks, 8);
      for (; k < width; ++k) row[k] = ' ';
    }
    // Locals, so that the stores of characters need not be assumed to
    // change what the stores read.
    const uint8_t *octets = run->data + pos;
    auto digits = [row, octets](uint64_t k) { std::memcpy(row + 3 * k, k_octet_columns.text[octets[k]], 2); };
    switch (p) {
      case 8: digits(7); [[fallthrough]];
      case 7: digits(6); [[fallthrough]];
      case 6: digits(5); [[fallthrough]];
      case 5: digits(4); [[fallthrough]];
      case 4: digits(3); [[fallthrough]];
      case 3: digits(2); [[fallthrough]];
      case 2: digits(1); [[fallthrough]];
      case 1: digits(0); [[fallthrough]];
      case 0: break;
      default:
        for (uint64_t k = 0; k < p; ++k) digits(k);
        break;
    }
    row[width] = '\t';
    return p;
  }
  instruction_text_buffer &row = run->row;
  row.used = 0;
  const uint64_t shown = append_raw_first_row(run, chunk, pos, step, row);
  const size_t text_length = line.used - text_start;
  if (row.used != hole) {
    dump_buffer_room(&line, row.used + text_length - (line.used - line_start));
    std::memmove(line.text + line_start + row.used, line.text + text_start, text_length);
    line.used = line_start + row.used + text_length;
    run->raw_width = row.used;
  }
  std::memcpy(line.text + line_start, row.text, row.used);
  return shown;
}

// The rows of raw octets after the first (from SHOWN to STEP), each on its
// own line with its address and the jump picture's slice.
void append_raw_more_rows(section_run *run, chunk_view *chunk, uint64_t pos, uint64_t step, uint64_t shown) {
  instruction_text_buffer &line = run->line;
  int g = run->ctx->raw_bytes_per_group ? run->ctx->raw_bytes_per_group : 1;
  while (shown < step) {
    const uint64_t address = run->section->vma + (pos + shown) / run->units;
    append_char(&line, '\n');
    if (g_dump.no_addresses)
      append_char(&line, '\t');
    else
      print_address_column(run, address, &line);
    if (chunk->jump_level >= 0) append_jump_art(run, chunk, address, &line);
    uint64_t line_end = shown + (uint64_t)chunk->octets_per_line;
    if (line_end > step) line_end = step;
    for (; shown < line_end; shown += (uint64_t)g) print_raw_group(run, pos + shown, g, chunk->end_octets, &line);
  }
}

// Writes the line and then the relocations that fall inside it (-r, -R).
void finish_line(section_run *run, uint64_t offset, uint64_t step) {
  bool open = true;
  if (!g_dump.wide) {
    append_char(&run->line, '\n');
    open = false;
  }
  out_bytes(run->line.text, run->line.used);
  while (run->reloc_cursor < run->reloc_count &&
         run->relocs[run->reloc_cursor]->address < run->reloc_offset + offset + step / run->units) {
    vek_reloc *r = run->relocs[run->reloc_cursor++];
    if (g_dump.relocs || g_dump.dynamic_relocs) {
      dump_output_to_stdout(run);
      print_inline_reloc(run, r);
      open = false;
    }
  }
  if (open) std::putc('\n', stdout);
}

// A mapped section is read once, forward: the printer never looks behind the
// instruction it shows, nor does the jump pre-pass behind its chunk. The
// pages below the line at octet POS are given back a few at a time, so that
// a large section is not wholly resident by its end (they are read again
// from the file should anything want them).
void release_shown_pages(section_run *run, uint64_t pos) {
  run->release_at = pos + k_release_step;
  if (!run->map_addr || run->map_len == 0) return;
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t end = (uintptr_t)run->map_addr + run->map_len;
  uintptr_t upto = ((uintptr_t)run->data + pos) & ~(page - 1);
  if (upto > end) upto = end;
  if (upto <= run->released) return;
  madvise(reinterpret_cast<void *>(run->released), upto - run->released, MADV_DONTNEED);
  run->released = upto;
}

// The lines of [START, STOP) of the section: instructions when CODE, else
// data. HAS_SYMBOL: the chunk starts at a symbol (only then are jumps drawn).
inline __attribute__((always_inline)) void show_lines(section_run *run, uint64_t start, uint64_t stop, bool code,
                                                      bool has_symbol) {
  const uint64_t u = run->units;
  chunk_view chunk{start, stop, stop * u, code, g_dump.insn_width ? (int)g_dump.insn_width : (code ? 4 : 16), -1, {}, {}};
  if (code && g_dump.visualize_jumps && has_symbol) collect_chunk_jumps(run, &chunk);
  const bool raw = g_dump.prefix_addresses ? g_dump.show_raw_insn > 0 : g_dump.show_raw_insn >= 0;
  for (uint64_t offset = start; offset < stop;) {
    run->st->cur_reloc = nullptr;
    if (!g_dump.zeroes && skip_zero_run(run, &chunk, &offset)) continue;
    if (g_dump.line_numbers || g_dump.source)
      dump_show_source_position(run->st->sources, run->handle, run->st->file->symbols, run->section, offset);
    const uint64_t pos = offset * u;
    if (pos >= run->release_at) release_shown_pages(run, pos);
    const uint64_t address = run->section->vma + offset;
    start_line(run, &chunk, address);
    uint64_t step;
    uint64_t shown = 0;
    if (code) {
      // The text goes straight into the line, after room for the raw
      // octets as wide as the last line's; that room is filled (or made to
      // fit) once the instruction's length is known.
      instruction_text_buffer &line = run->line;
      const size_t line_start = line.used;
      const size_t hole = raw ? run->raw_width : 0;
      dump_buffer_room(&line, hole);
      line.used = line_start + hole;
      const size_t text_start = line.used;
      const int32_t result = decode_instruction(run, &chunk, offset, address, &line);
      if (result < (int32_t)u) {
        report_short_instruction(run, result, line_start, text_start);
        break;
      }
      step = (uint64_t)result;
      if (pos + step > chunk.end_octets) step = chunk.end_octets - pos;
      if (raw) shown = fill_raw_first_row(run, &chunk, pos, step, line_start, text_start);
    } else {
      step = format_data_text(run, &chunk, pos);
      if (raw) shown = append_raw_first_row(run, &chunk, pos, step, run->line);
      std::memcpy(dump_buffer_room(&run->line, step), run->text.text, step);
      run->line.used += step;
    }
    if (raw && step > shown) append_raw_more_rows(run, &chunk, pos, step, shown);
    finish_line(run, offset, step);
    offset += step / u ? step / u : 1;
  }
  dump_free_jumps(&run->jumps);
}

}  // namespace

int dump_plain_fprintf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

__attribute__((noinline, cold)) void dump_buffer_grow(instruction_text_buffer *buf, size_t n) {
  size_t new_size = 2 * (buf->size + n + 1);
  char *grown = static_cast<char *>(std::realloc(buf->text, new_size));
  if (!grown) tool_die_vek_error("memory exhausted");
  buf->text = grown;
  buf->size = new_size;
}

int dump_styled_fprintf(void *stream, insn_text_style, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

// The decoder's runs of text with their lengths (they hold no NUL): without
// colours they are copied as they come.
int dump_buffer_styled_text(void *stream, insn_text_style style, const char *text, size_t len) {
  auto *buf = static_cast<instruction_text_buffer *>(stream);
  const int mode = g_dump.disassembler_color;
  if ((mode != 2 && mode != 1 && mode != 3) || len > INT32_MAX)
    return dump_buffer_styled_printf(stream, style, "%.*s", (int)(len > INT32_MAX ? INT32_MAX : len), text);
  if (style == ITS_COMMENT) buf->in_comment = true;
  if (mode == 2) {
    copy_text(dump_buffer_room(buf, len), text, len);
    buf->used += len;
    return (int)len;
  }
  // In colour, what dump_buffer_styled_printf makes of "%.*s" (the text up
  // to a NUL, as printf would stop), without the argument list.
  const int colour = start_run_colour(buf, mode, style);
  const int n = buffer_append(buf, text, strnlen(text, len));
  if (colour) buffer_append(buf, "\033[0m", 4);
  return n;
}

void dump_output_to_stdout(section_run *run) {
  dis_context *ctx = run->ctx;
  if (ctx->out_stream != stdout || ctx->out_styled_text) dis_set_output(ctx, stdout, dump_plain_fprintf, dump_styled_fprintf);
}

// The leading characters the address column leaves out: the zeros that
// every address of the section shares, in groups of four.
void dump_set_address_column_skip(section_run *run) {
  if (g_dump.no_addresses || g_dump.prefix_addresses) return;
  const vek_section_record *section = run->section;
  vek_format_address(run->handle, run->end_text, section->vma + section->size / run->units);
  size_t z = 0;
  while (run->end_text[z] == '0') ++z;
  if (run->end_text[z] == 0 && section->vma != 0) z = 0;
  run->skip_chars = z ? ((z - 1) & ~(size_t)3) : 0;
}

// The lines of the chunks work on a copy of the section's state in this
// function's frame: reached through a pointer, the state would hold a
// register through the whole line loop, and the loop would spill and
// reload others (about ten instructions a line). The copy goes back at the
// end; the printer's output may still name its line buffer, so the caller
// sends the output back to stdout.
void dump_show_section_lines(section_run *run, section_walk *walk) {
  section_run copy = *run;
  section_chunk chunk;
  while (dump_walk_next_chunk(walk, &copy, &chunk))
    show_lines(&copy, chunk.start, chunk.stop, chunk.code, chunk.has_symbol);
  *run = copy;
}
