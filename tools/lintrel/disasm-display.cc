// The -d/-D display: the index of the symbols that name addresses, the
// lookup of the symbol for an address, the printers the instruction printer
// reaches through its callbacks, and the per-section walk of labels, raw
// bytes, instruction text, inline relocations and source positions.
//
// Everything the display keeps lives in records of the file being shown
// (dump_disasm_state, with its symbol index and source positions) or of the
// section being shown (section_run); the instruction printer's callbacks
// reach them through the context's owner_data.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disasm/disasm.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/fastout.h"
#include "tools/lintrel/lintrel.h"
#include "tools/lintrel/source.h"
#include "util/hexdigits.h"
#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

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

// The hex digits VALUE needs (at least one).
int hex_digit_count(uint64_t value) { return value == 0 ? 1 : (67 - __builtin_clzll(value)) / 4; }

// Every line shows an address: the digits come from a table, not from printf.
// Writes ADDRESS as the file's address text (as vek_format_address makes
// it) to OUT with its NUL; returns the number of digits.
size_t format_address(const dump_disasm_state *st, char *out, uint64_t address) {
  const int digits = st->address_digits;
  if (digits == 8) address &= 0xffffffffu;
  util_put_hex(out, address, digits);
  out[digits] = 0;
  return (size_t)digits;
}

dump_disasm_state *state_of(dis_context *ctx) { return static_cast<dump_disasm_state *>(ctx->owner_data); }

uint64_t symbol_address(const vek_symbol_record *s) { return s->value + (s->section ? s->section->vma : 0); }

int plain_fprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int plain_fprintf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

__attribute__((noinline, cold)) void grow_buffer(instruction_text_buffer *buf, size_t n) {
  size_t new_size = 2 * (buf->size + n + 1);
  char *grown = static_cast<char *>(std::realloc(buf->text, new_size));
  if (!grown) tool_die_vek_error("memory exhausted");
  buf->text = grown;
  buf->size = new_size;
}

// Room for N more octets at the end of BUF (its NUL is not kept up to date).
inline char *buffer_room(instruction_text_buffer *buf, size_t n) {
  if (__builtin_expect(buf->used + n + 1 > buf->size, 0)) grow_buffer(buf, n);
  return buf->text + buf->used;
}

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
  std::memcpy(buffer_room(buf, n), text, n);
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

bool is_elf_sized(const vek_symbol_record *s) {
  return s->owner && s->owner->target->format_family == 5 && !(s->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC));
}

uint64_t elf_size_of(const vek_symbol_record *s) { return reinterpret_cast<const elf_symbol_rec *>(s)->internal.st_size; }

bool looks_like_file_name(const vek_symbol_record *s) {
  if (s->flags & VEK_SYM_FILE) return true;
  size_t n = std::strlen(s->name);
  return n >= 3 && s->name[n - 2] == '.' && (s->name[n - 1] == 'o' || s->name[n - 1] == 'a');
}

bool section_test(const vek_symbol_record *s, const vek_section_record *cur) {
  if (!cur || !s->section || s->section == cur) return true;
  if (s->section->owner == cur->owner) return false;
  return std::strcmp(s->section->name, cur->name) == 0;
}

bool symbol_usable(vek_symbol_record *s, dis_context *ctx) { return ctx->symbol_ok_fn(s, ctx); }

int dump_styled_fprintf(void *stream, insn_text_style, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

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

// The decoder's runs of text with their lengths (they hold no NUL): without
// colours they are copied as they come.
int dump_buffer_styled_text(void *stream, insn_text_style style, const char *text, size_t len) {
  auto *buf = static_cast<instruction_text_buffer *>(stream);
  const int mode = g_dump.disassembler_color;
  if ((mode != 2 && mode != 1 && mode != 3) || len > INT32_MAX)
    return dump_buffer_styled_printf(stream, style, "%.*s", (int)(len > INT32_MAX ? INT32_MAX : len), text);
  if (style == ITS_COMMENT) buf->in_comment = true;
  if (mode == 2) {
    copy_text(buffer_room(buf, len), text, len);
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

void set_buffer_output(dis_context *ctx, instruction_text_buffer *buf) {
  dis_set_output(ctx, buf, dump_buffer_printf, dump_buffer_styled_printf);
  // Without colours the styles are not needed: the printer may join its runs.
  if (g_dump.disassembler_color == 2)
    dis_set_joined_text_output(ctx, dump_buffer_styled_text);
  else
    dis_set_text_output(ctx, dump_buffer_styled_text);
}

// ---------------------------------------------------------------- symbol index

// The order of two symbols of the index: by address, then (when SECTION is
// given) those of a section of its name first, then by preference.
int dump_compare_symbols(const vek_symbol_record *a, const vek_symbol_record *b, const vek_section_record *section) {
  const uint64_t aa = symbol_address(a), ab = symbol_address(b);
  if (aa != ab) return aa < ab ? -1 : 1;
  if (section) {
    bool ina = a->section && std::strcmp(a->section->name, section->name) == 0;
    bool inb = b->section && std::strcmp(b->section->name, section->name) == 0;
    if (ina != inb) return ina ? -1 : 1;
  }
  auto compiled = [](const vek_symbol_record *s) {
    return std::strstr(s->name, "gnu_compiled") || std::strstr(s->name, "gcc2_compiled");
  };
  bool ca = compiled(a), cb = compiled(b);
  if (ca != cb) return ca ? 1 : -1;
  bool fa = looks_like_file_name(a), fb = looks_like_file_name(b);
  if (fa != fb) return fa ? 1 : -1;
  struct pref {
    uint32_t flag;
    bool with;
  };
  static const pref prefs[] = {{VEK_SYM_DEBUGGING, false}, {VEK_SYM_SECTION, false}, {VEK_SYM_FUNCTION, true},
                               {VEK_SYM_OBJECT, true},     {VEK_SYM_LOCAL, false},   {VEK_SYM_GLOBAL, true}};
  for (const pref &p : prefs) {
    bool ha = (a->flags & p.flag) != 0, hb = (b->flags & p.flag) != 0;
    if (ha != hb) return (ha == p.with) ? -1 : 1;
  }
  bool sa = is_elf_sized(a), sb = is_elf_sized(b);
  uint64_t za = sa ? elf_size_of(a) : 0, zb = sb ? elf_size_of(b) : 0;
  if (sa && sb) {
    if (za != zb) return za > zb ? -1 : 1;
  } else if (sa && za != 0) {
    return -1;
  } else if (sb && zb != 0) {
    return 1;
  }
  bool da = a->name[0] == '.', db = b->name[0] == '.';
  if (da != db) return da ? 1 : -1;
  return std::strcmp(a->name, b->name);
}

// The symbols of the file that can name addresses: named, defined, not
// common, and no section or debugging symbols other than those of the .plt
// and .got sections; the synthetic symbols after them.
void collect_index_symbols(dump_symbol_index *index, const dump_file_record *file) {
  vek_symbol_record **source = file->symbol_count ? file->symbols : file->dyn_symbols;
  const int64_t n = file->symbol_count ? file->symbol_count : file->dyn_symbol_count;
  index->sorted = static_cast<vek_symbol_record **>(
      std::malloc(sizeof(vek_symbol_record *) * (size_t)(n + file->synthetic_count + 1)));
  if (!index->sorted) tool_die_vek_error("memory exhausted");
  index->count = 0;
  for (int64_t i = 0; i < n; ++i) {
    vek_symbol_record *s = source[i];
    if (!s || !s->name || !*s->name) continue;
    if ((s->flags & (VEK_SYM_SECTION | VEK_SYM_DEBUGGING)) && std::strncmp(s->name, ".plt", 4) != 0 &&
        std::strncmp(s->name, ".got", 4) != 0)
      continue;
    if (!s->section || vek_is_undefined_section(s->section)) continue;
    if (s->section->flags & VEK_SECF_COMMON) continue;
    index->sorted[index->count++] = s;
  }
  for (int64_t i = 0; i < file->synthetic_count; ++i) index->sorted[index->count++] = &file->synthetic_symbols[i];
}

// Sorts the index once for the file, without regard to sections (a stable
// sort, so that equal symbols keep the symbol table's order), and notes
// the runs of one address whose symbols lie in differently named sections.
void sort_index_once(dump_symbol_index *index) {
  vek_symbol_record **sorted = index->sorted;
  const int64_t count = index->count;
  std::stable_sort(sorted, sorted + count, [](const vek_symbol_record *a, const vek_symbol_record *b) {
    return dump_compare_symbols(a, b, nullptr) < 0;
  });
  index->address = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * (size_t)(count + 1)));
  if (!index->address) tool_die_vek_error("memory exhausted");
  uint64_t *address = index->address;
  for (int64_t i = 0; i < count; ++i) {
    address[i] = symbol_address(sorted[i]);
    sorted[i]->user_data.i = (uint64_t)i;
  }
  for (int64_t b = 0; b < count;) {
    int64_t e = b + 1;
    bool mixed = false;
    for (; e < count && address[e] == address[b]; ++e) {
      const vek_section_record *x = sorted[b]->section, *y = sorted[e]->section;
      if (!mixed && x != y && (!x || !y || std::strcmp(x->name, y->name) != 0)) mixed = true;
    }
    if (mixed) {
      const int32_t run_index = (int32_t)index->mixed_runs.size();
      mixed_run r{b, e, false, {sorted + b, sorted + e}, {}};
      std::vector<int32_t> names;
      for (int64_t i = b; i < e; ++i) {
        const vek_section_record *sec = sorted[i]->section;
        int32_t id = -1;
        if (sec) {
          auto it = index->section_name_ids.emplace(std::string_view(sec->name), (int32_t)index->runs_of_name.size())
                        .first;
          id = it->second;
          if (id == (int32_t)index->runs_of_name.size()) index->runs_of_name.emplace_back();
          names.push_back(id);
        }
        r.name_id.push_back(id);
        if (i > b && dump_compare_symbols(sorted[i - 1], sorted[i], nullptr) == 0) r.ties = true;
      }
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (int32_t id : names) index->runs_of_name[(size_t)id].push_back(run_index);
      if (r.ties) index->runs_with_ties.push_back(run_index);
      index->mixed_runs.push_back(std::move(r));
    }
    b = e;
  }
}

void release_index(dump_symbol_index *index) {
  std::free(index->sorted);
  std::free(index->address);
  std::free(index->shown);
  *index = dump_symbol_index{};
}

// Puts the run in the order for the section named by NAME_ID: the symbols
// of that name first, the others after them, each in the order for no
// section. Without ties in the run that order is the only one a sort by
// the section's comparison can give.
void lead_with_name(dump_symbol_index *index, const mixed_run &r, int32_t name_id) {
  vek_symbol_record **out = index->sorted + r.begin;
  for (size_t i = 0; i < r.base.size(); ++i)
    if (r.name_id[i] == name_id) *out++ = r.base[i];
  for (size_t i = 0; i < r.base.size(); ++i)
    if (r.name_id[i] != name_id) *out++ = r.base[i];
}

// Symbols of the section being shown come first among those of one
// address: only the mixed runs change order, and only those that hold
// symbols of this section's name or of the previous one's are touched.
// Runs with ties are sorted again (a stable sort) from their order for the
// previous section, which is what a stable sort of the whole table with the
// section's comparison gives.
void order_index_for_section(dump_symbol_index *index, const vek_section_record *section) {
  auto it = index->section_name_ids.find(std::string_view(section->name));
  const int32_t name_id = it == index->section_name_ids.end() ? -2 : it->second;
  if (name_id != index->front_name_id) {
    for (int32_t old_or_new : {index->front_name_id, name_id}) {
      if (old_or_new < 0) continue;
      for (int32_t run_index : index->runs_of_name[(size_t)old_or_new]) {
        const mixed_run &r = index->mixed_runs[(size_t)run_index];
        if (!r.ties) lead_with_name(index, r, name_id);
      }
    }
    index->front_name_id = name_id;
  }
  for (int32_t run_index : index->runs_with_ties) {
    const mixed_run &r = index->mixed_runs[(size_t)run_index];
    std::stable_sort(index->sorted + r.begin, index->sorted + r.end,
                     [section](const vek_symbol_record *a, const vek_symbol_record *b) {
                       return dump_compare_symbols(a, b, section) < 0;
                     });
  }
}

// ---------------------------------------------------------------- symbol lookup and addresses

// The last of the COUNT sorted ADDRESSES at or below ADDRESS, or -1 when
// all lie above it: found by steps that double from HINT (any place).
int64_t last_at_or_below(const uint64_t *addresses, int64_t count, uint64_t address, int64_t hint) {
  if (hint < 0 || hint >= count) hint = 0;
  int64_t lo, hi;  // addresses[lo] <= address < addresses[hi], -1 and count standing for the ends
  if (addresses[hint] <= address) {
    lo = hint;
    int64_t step = 1;
    for (;;) {
      if (step >= count - lo) {
        hi = count;
        break;
      }
      if (addresses[lo + step] > address) {
        hi = lo + step;
        break;
      }
      lo += step;
      step *= 2;
    }
  } else {
    hi = hint;
    int64_t step = 1;
    for (;;) {
      if (step > hi) {
        lo = -1;
        break;
      }
      if (addresses[hi - step] <= address) {
        lo = hi - step;
        break;
      }
      hi -= step;
      step *= 2;
    }
  }
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (addresses[mid] <= address)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// The first place of the run of equal addresses that holds AT.
int64_t first_at(const uint64_t *addresses, int64_t at) {
  const uint64_t a = addresses[at];
  int64_t step = 1;
  int64_t lo = at;  // addresses[lo] == a
  while (step <= lo && addresses[lo - step] == a) {
    lo -= step;
    step *= 2;
  }
  // The run begins in (lo - step, lo].
  int64_t below = lo - step < -1 ? -1 : lo - step;  // addresses[below] < a, or -1
  while (lo - below > 1) {
    const int64_t mid = below + (lo - below) / 2;
    if (addresses[mid] == a)
      lo = mid;
    else
      below = mid;
  }
  return lo;
}

__attribute__((noinline)) vek_symbol_record *search_symbol(uint64_t address, dis_context *ctx, int64_t *place,
                                                           symbol_memo_entry *memo);

// The symbol for ADDRESS in the section being shown (or in none, by the
// rules of the lookup); PLACE receives its position in the index. Most
// lookups are answered by the last spans or the remembered addresses; the
// others search the index.
inline vek_symbol_record *dump_find_symbol(uint64_t address, dis_context *ctx, int64_t *place) {
  dump_disasm_state *st = state_of(ctx);
  const vek_section_record *sec = ctx->cur_section;
  for (int k = 0; k < 2; ++k) {
    const symbol_span &span = st->spans[k];
    if (address - span.begin < span.end - span.begin && span.section == sec) {
      if (k) std::swap(st->spans[0], st->spans[1]);
      if (place) *place = st->spans[0].place;
      return st->spans[0].symbol;
    }
  }
  symbol_memo_entry *memo = nullptr;
  if (st->memo && sec && !st->require_section) {
    memo = &st->memo[(address ^ (address >> 10)) % k_symbol_memo_size];
    if (memo->address == address && memo->generation == st->memo_generation) {
      if (place) *place = memo->place;
      return memo->symbol;
    }
  }
  return search_symbol(address, ctx, place, memo);
}

// dump_find_symbol's search of the index; the answer is remembered in MEMO
// (when not null) for ADDRESS.
vek_symbol_record *search_symbol(uint64_t address, dis_context *ctx, int64_t *place, symbol_memo_entry *memo) {
  dump_disasm_state *st = state_of(ctx);
  const vek_section_record *sec = ctx->cur_section;
  const dump_symbol_index *index = st->index;
  if (index->count == 0) return nullptr;
  vek_symbol_record **sorted = index->sorted;
  const uint64_t *addresses = index->address;
  const int64_t count = index->count;
  vek *handle = st->handle;
  // The symbols of the highest address at or below ADDRESS (those of the
  // lowest address when there is none; only the first of them is tried
  // then): what a halving search from the whole table settles on.
  int64_t lo = last_at_or_below(addresses, count, address, st->search_hint);
  int64_t hi = count;
  if (lo < 0) {
    lo = 0;
    hi = 1;
  }
  const uint64_t pa = addresses[lo];
  // The first symbol of that address (runs of one address can be long in
  // objects whose sections all start at 0).
  int64_t p = first_at(addresses, lo);
  int64_t e = p;
  for (; e < hi && addresses[e] == pa; ++e) {
    if (section_test(sorted[e], sec) && symbol_usable(sorted[e], ctx)) {
      // Any address up to the next indexed one finds this run and this
      // symbol of it.
      if (hi == count && sec) {
        st->spans[1] = st->spans[0];
        st->spans[0] = symbol_span{sec, pa, lo + 1 < count ? addresses[lo + 1] : UINT64_MAX, sorted[e], e};
        if (memo) *memo = symbol_memo_entry{address, sorted[e], e, st->memo_generation};
      }
      if (place) *place = e;
      return sorted[e];
    }
  }
  const uint64_t units = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  bool want_section = st->require_section ||
                      ((handle->file_flags & VEK_FILE_HAS_RELOC) && sec && address >= sec->vma &&
                       address < sec->vma + sec->size / units);
  auto ok = [&](int64_t i) {
    return symbol_usable(sorted[i], ctx) && (!want_section || section_test(sorted[i], sec));
  };
  int64_t chosen = p;
  if (!ok(p)) {
    int64_t found = -1;
    for (int64_t i = e - 1; i >= 0; --i) {
      if (!ok(i)) continue;
      if (found < 0) {
        found = i;
      } else if (addresses[i] == addresses[found]) {
        found = i;
      } else {
        break;
      }
    }
    if (found < 0) {
      for (int64_t i = p + 1; i < count; ++i) {
        if (ok(i)) {
          found = i;
          break;
        }
      }
    }
    if (found < 0) return nullptr;
    chosen = found;
  }
  if (!symbol_usable(sorted[chosen], ctx)) return nullptr;
  vek_symbol_record *result = sorted[chosen];
  if (!want_section && result->value != address && ctx->dyn_reloc_count > 0 &&
      !(result->flags & VEK_SYM_SYNTHETIC)) {
    vek_reloc **rel = ctx->dyn_relocs;
    int64_t n = ctx->dyn_reloc_count;
    if (address >= rel[0]->address && address <= rel[n - 1]->address) {
      int64_t l = 0, h = n;
      while (l < h) {
        int64_t m = l + (h - l) / 2;
        if (rel[m]->address < address)
          l = m + 1;
        else
          h = m;
      }
      for (int64_t i = l; i < n && rel[i]->address == address; ++i) {
        vek_symbol_record *s = rel[i]->symbol_slot ? *rel[i]->symbol_slot : nullptr;
        if (s && !vek_is_absolute_section(s->section)) {
          if (memo) *memo = symbol_memo_entry{address, s, chosen, st->memo_generation};
          if (place) *place = chosen;
          return s;
        }
      }
    }
  }
  if (memo) *memo = symbol_memo_entry{address, result, chosen, st->memo_generation};
  if (place) *place = chosen;
  return result;
}

// The printer's find_symbol_fn: a symbol exactly at ADDRESS.
vek_symbol_record *dump_symbol_exactly_at(uint64_t address, dis_context *ctx) {
  vek_symbol_record *s = dump_find_symbol(address, ctx, nullptr);
  return s && symbol_address(s) == address ? s : nullptr;
}

// One run of TEXT: through the text callback when there is one, else as
// "%.*s" to out_styled (the same text either way).
void put_styled(dis_context *ctx, insn_text_style style, const char *text, size_t len) {
  if (ctx->out_styled_text)
    ctx->out_styled_text(ctx->out_stream, style, text, len);
  else
    ctx->out_styled(ctx->out_stream, style, "%.*s", (int)len, text);
}

// The address text of VALUE, with leading zeros dropped when SKIP is set.
void dump_print_value(uint64_t value, dis_context *ctx, bool skip) {
  char buffer[40];
  const size_t digits = format_address(state_of(ctx), buffer, value);
  const char *p = buffer;
  if (skip) {
    const uint64_t shown = digits == 8 ? value & 0xffffffffu : value;
    p += digits - (size_t)hex_digit_count(shown);
  }
  put_styled(ctx, ITS_ADDRESS, p, (size_t)(buffer + digits - p));
}

void print_file_offset(dis_context *ctx, uint64_t address) {
  const vek_section_record *s = ctx->cur_section;
  if (!s) return;
  ctx->out_plain(ctx->out_stream, " (File Offset: 0x%lx)", (unsigned long)(address + s->file_offset - s->vma));
}

// Appends the text of VALUE (leading zeros dropped when SKIP is set) to OUT;
// returns its length.
size_t put_value_text(const dis_context *ctx, char *out, uint64_t value, bool skip) {
  const int digits = static_cast<const dump_disasm_state *>(ctx->owner_data)->address_digits;
  if (digits == 8) value &= 0xffffffffu;
  const int n = skip ? hex_digit_count(value) : digits;
  util_put_hex(out, value, n);
  return (size_t)n;
}

// "-0x" or "+0x" and the distance from BASE to ADDRESS, appended to OUT.
size_t put_offset_text(const dis_context *ctx, char *out, uint64_t address, uint64_t base) {
  std::memcpy(out, address < base ? "-0x" : "+0x", 3);
  return 3 + put_value_text(ctx, out + 3, address < base ? base - address : address - base, true);
}

// dump_print_address_with_symbol when the caller joins the runs (no styles): the
// text before the name and the text after it as one run each.
void print_address_with_symbol_joined(vek *handle, vek_section_record *section, vek_symbol_record *symbol,
                                      uint64_t address, dis_context *ctx, bool skip, int64_t place) {
  char text[64];
  size_t n = 0;
  if (!g_dump.no_addresses) {
    n = put_value_text(ctx, text, address, skip);
    text[n++] = ' ';
  }
  text[n++] = '<';
  ctx->out_styled_text(ctx->out_stream, ITS_ADDRESS, text, n);
  n = 0;
  if (symbol) {
    int32_t unknown = -1;
    dump_print_symbol_name_joined(handle, ctx, symbol, &unknown);
    uint64_t sa = symbol_address(symbol);
    bool linked = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
    if (address != sa && !(linked && vek_is_undefined_section(symbol->section)))
      n = put_offset_text(ctx, text, address, sa);
  } else if (section) {
    const char *name = dump_printable_name(section->name);
    ctx->out_styled_text(ctx->out_stream, ITS_SYMBOL, name, std::strlen(name));
    if (address != section->vma) n = put_offset_text(ctx, text, address, section->vma);
  }
  text[n++] = '>';
  ctx->out_styled_text(ctx->out_stream, ITS_PLAIN, text, n);
}

// "ADDRESS <symbol+offset>", or the section's name when there is no symbol.
// PLACE: the symbol's place in the index, or -1.
void dump_print_address_with_symbol(vek *handle, vek_section_record *section, vek_symbol_record *symbol,
                               uint64_t address, dis_context *ctx, bool skip, int64_t place = -1) {
  if (ctx->joined_text && !g_dump.file_offsets) {
    print_address_with_symbol_joined(handle, section, symbol, address, ctx, skip, place);
    return;
  }
  if (!g_dump.no_addresses) {
    dump_print_value(address, ctx, skip);
    ctx->out_styled(ctx->out_stream, ITS_PLAIN, " ");
  }
  ctx->out_styled(ctx->out_stream, ITS_PLAIN, "<");
  if (symbol) {
    dump_print_symbol_name(handle, ctx, symbol);
    uint64_t sa = symbol_address(symbol);
    bool linked = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
    if (address != sa && !(linked && vek_is_undefined_section(symbol->section))) {
      if (address < sa) {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "-0x");
        dump_print_value(sa - address, ctx, true);
      } else {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "+0x");
        dump_print_value(address - sa, ctx, true);
      }
    }
  } else if (section) {
    ctx->out_styled(ctx->out_stream, ITS_SYMBOL, "%s", dump_printable_name(section->name));
    if (address != section->vma) {
      if (address < section->vma) {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "-0x");
        dump_print_value(section->vma - address, ctx, true);
      } else {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "+0x");
        dump_print_value(address - section->vma, ctx, true);
      }
    }
  }
  ctx->out_styled(ctx->out_stream, ITS_PLAIN, ">");
  if (g_dump.file_offsets) print_file_offset(ctx, address);
}

// The other symbols of ADDRESS from PLACE on (--show-all-symbols).
void dump_print_extra_symbols(int64_t place, uint64_t address, dis_context *ctx) {
  if (place <= 0) return;
  const dump_symbol_index *index = state_of(ctx)->index;
  bool first = true;
  for (int64_t i = place; i < index->count && index->address[i] == address; ++i) {
    if (!ctx->symbol_ok_fn(index->sorted[i], ctx)) continue;
    ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "%s", first ? (g_dump.wide ? ", <" : ",\n\t<") : ", <");
    first = false;
    dump_print_symbol_name(state_of(ctx)->handle, ctx, index->sorted[i]);
    ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, ">");
  }
}

// The symbol an address operand is shown with: with a relocation of the
// instruction that names a symbol, *ADDRESS is moved by that symbol's
// address and an undefined symbol is the answer; otherwise the lookup's
// (*PLACE its place in the index, else -1).
vek_symbol_record *symbol_for_address(dis_context *ctx, uint64_t *address, int64_t *place) {
  const dump_disasm_state *st = state_of(ctx);
  vek_symbol_record *rs = st->cur_reloc && st->cur_reloc->symbol_slot ? *st->cur_reloc->symbol_slot : nullptr;
  if (rs) {
    *address += symbol_address(rs);
    if (vek_is_undefined_section(rs->section)) return rs;
  }
  return dump_find_symbol(*address, ctx, place);
}

void dump_print_address(uint64_t address, dis_context *ctx, bool skip) {
  dump_disasm_state *st = state_of(ctx);
  if (st->index->count == 0) {
    if (!g_dump.no_addresses) {
      ctx->out_styled(ctx->out_stream, ITS_ADDRESS, "0x");
      dump_print_value(address, ctx, skip);
    }
    if (g_dump.file_offsets) print_file_offset(ctx, address);
    return;
  }
  int64_t place = -1;
  vek_symbol_record *symbol = symbol_for_address(ctx, &address, &place);
  dump_print_address_with_symbol(st->handle, ctx->cur_section, symbol, address, ctx, skip, place);
  if (g_dump.show_all_symbols && symbol) {
    if (place > 0) dump_print_extra_symbols(place + 1, address, ctx);
    if (std::strncmp(symbol->name, "*ABS*+", 6) == 0) {
      uint64_t v = std::strtoul(symbol->name + 6, nullptr, 0);
      if (v != 0 && v != address) {
        int64_t p2 = -1;
        if (dump_find_symbol(v, ctx, &p2)) dump_print_extra_symbols(p2, v, ctx);
      }
    }
  }
}

// How the index's symbol at PLACE prints in a joined "<...>", worked out at
// its first use as dump_print_symbol_name_joined would print it.
const shown_name &shown_name_at(dump_disasm_state *st, int64_t place) {
  dump_symbol_index *index = st->index;
  if (!index->shown) {
    index->shown = static_cast<shown_name *>(std::calloc((size_t)index->count, sizeof(shown_name)));
    if (!index->shown) tool_die_vek_error("memory exhausted");
  }
  const vek_symbol_record *symbol = index->sorted[place];
  shown_name &shown = index->shown[symbol->user_data.i];
  if (shown.name_length != 0) return shown;
  shown.name_length = -1;
  if (g_dump.demangle || !symbol->name || dump_printable_name(symbol->name) != symbol->name) return shown;
  const size_t length = std::strlen(symbol->name);
  if (length == 0 || length > INT32_MAX / 2) return shown;
  vek *handle = st->handle;
  if (!(symbol->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC)) && handle->target->symbol_version_text) {
    bool hidden = false;
    const char *version =
        handle->target->symbol_version_text(handle, const_cast<vek_symbol_record *>(symbol), true, &hidden);
    if (version && version[0]) {
      if (vek_is_undefined_section(symbol->section)) hidden = true;
      const size_t version_length = std::strlen(version);
      if (dump_printable_name(version) != version || version_length > INT32_MAX / 2) return shown;
      shown.version = version;
      shown.version_length = (int32_t)version_length;
      shown.at_signs = hidden ? 1 : 2;
    }
  }
  shown.name_length = (int32_t)length;
  return shown;
}

// The printer's show_address_fn. Without colours the operand's
// "ADDRESS <symbol+0xoffset>" goes straight into the instruction's buffer.
void dump_show_address_cb(uint64_t address, dis_context *ctx) {
  const bool skip = !g_dump.prefix_addresses;
  dump_disasm_state *st = state_of(ctx);
  if (!ctx->joined_text || ctx->out_styled_text != dump_buffer_styled_text || g_dump.file_offsets ||
      g_dump.show_all_symbols || st->index->count == 0) {
    dump_print_address(address, ctx, skip);
    return;
  }
  int64_t place = -1;
  vek_symbol_record *symbol = symbol_for_address(ctx, &address, &place);
  const dump_symbol_index *index = st->index;
  if (!symbol || place < 0 || index->sorted[place] != symbol || shown_name_at(st, place).name_length < 0) {
    dump_print_address_with_symbol(st->handle, ctx->cur_section, symbol, address, ctx, skip, place);
    return;
  }
  const shown_name &shown = index->shown[symbol->user_data.i];
  auto *buf = static_cast<instruction_text_buffer *>(ctx->out_stream);
  // Address, " <", name, version, "+0x" and sixteen digits, ">".
  char *const begin = buffer_room(buf, 16 + 2 + (size_t)shown.name_length + 2 + (size_t)shown.version_length + 3 + 16 + 1);
  char *o = begin;
  if (!g_dump.no_addresses) {
    o += put_value_text(ctx, o, address, skip);
    *o++ = ' ';
  }
  *o++ = '<';
  std::memcpy(o, symbol->name, (size_t)shown.name_length);
  o += shown.name_length;
  if (shown.version_length) {
    std::memcpy(o, "@@", 2);
    o += shown.at_signs;
    std::memcpy(o, shown.version, (size_t)shown.version_length);
    o += shown.version_length;
  }
  const uint64_t sa = symbol_address(symbol);
  const bool linked = (st->handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  if (address != sa && !(linked && vek_is_undefined_section(symbol->section)))
    o += put_offset_text(ctx, o, address, sa);
  *o++ = '>';
  buf->used += (size_t)(o - begin);
}

// ---------------------------------------------------------------- lines of a section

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
  const int zeros = digits - hex_digit_count(shown);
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
    std::memcpy(buffer_room(line, 18), p, 18);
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
  char *p = buffer_room(out, (size_t)group * 2 + 1);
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
  std::memset(buffer_room(out, n), ' ', n);
  out->used += n;
}

// Appends one character to OUT.
void append_char(instruction_text_buffer *out, char c) {
  *buffer_room(out, 1) = c;
  ++out->used;
}

// The printer's output goes to BUF through the buffer printers; it stays
// there from one instruction to the next until the display prints through
// the context itself (labels, relocations, prefixed addresses).
void output_to_buffer(section_run *run, instruction_text_buffer *buf) {
  if (run->ctx->out_stream != buf) set_buffer_output(run->ctx, buf);
}

void output_to_stdout(section_run *run) {
  dis_context *ctx = run->ctx;
  if (ctx->out_stream != stdout || ctx->out_styled_text) dis_set_output(ctx, stdout, plain_fprintf, dump_styled_fprintf);
}

// The jumps of a code chunk that starts at a symbol (--visualize-jumps): the
// picture's level, and room for its text and colours.
void collect_chunk_jumps(section_run *run, chunk_view *chunk) {
  const vek_section_record *section = run->section;
  output_to_stdout(run);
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
  char *out = buffer_room(line, dump_jump_line_room(chunk->jump_level));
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
    output_to_stdout(run);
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
    char *o = buffer_room(&line, (size_t)p * 3 + 1);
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
    buffer_room(&line, row.used + text_length - (line.used - line_start));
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
      output_to_stdout(run);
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
constexpr uint64_t k_release_step = 1u << 20;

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
void show_chunk(section_run *run, uint64_t start, uint64_t stop, bool code, bool has_symbol) {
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
      buffer_room(&line, hole);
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
      std::memcpy(buffer_room(&run->line, step), run->text.text, step);
      run->line.used += step;
    }
    if (raw && step > shown) append_raw_more_rows(run, &chunk, pos, step, shown);
    finish_line(run, offset, step);
    offset += step / u ? step / u : 1;
  }
  dump_free_jumps(&run->jumps);
}

// ---------------------------------------------------------------- sections

// Whether SECTION is shown at all, and the part of it that is: [START,
// STOP) in units, from the file's --start-address and --stop-address.
bool section_range(const dump_disasm_state *st, const vek_section_record *section, uint64_t units, uint64_t *start,
                   uint64_t *stop) {
  if (g_dump.section_filter) {
    if (!dump_section_wanted(section->name)) return false;
  } else {
    if (!(section->flags & VEK_SECF_CONTENTS)) return false;
    if (!g_dump.disassemble_all && !(section->flags & VEK_SECF_CODE)) return false;
  }
  if (section->size == 0) return false;
  const dump_file_record *file = st->file;
  *start = 0;
  *stop = section->size / units;
  if (file->start_address != DUMP_NO_ADDRESS && file->start_address > section->vma)
    *start = file->start_address - section->vma;
  if (file->stop_address != DUMP_NO_ADDRESS) {
    if (file->stop_address < section->vma) return false;
    if (file->stop_address - section->vma < *stop) *stop = file->stop_address - section->vma;
  }
  return *start < *stop;
}

// The relocations shown beside the section's lines: the dynamic ones with
// -R, else the section's own when -r asks for them or the printer wants
// them. A failure to read them is reported and the section is shown without.
void read_run_relocs(section_run *run) {
  vek *handle = run->handle;
  vek_section_record *section = run->section;
  dis_context *ctx = run->ctx;
  if (ctx->dyn_reloc_count > 0 && g_dump.dynamic_relocs) {
    run->relocs = ctx->dyn_relocs;
    run->reloc_count = ctx->dyn_reloc_count;
    run->reloc_offset = section->vma;
    return;
  }
  if (!(section->flags & VEK_SECF_RELOC) || !(g_dump.relocs || ctx->wants_relocs)) return;
  int64_t bound = vek_section_reloc_bytes(handle, section);
  if (bound < 0) {
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
  } else if (bound > 0) {
    run->owned_relocs = static_cast<vek_reloc **>(std::malloc((size_t)bound));
    int64_t count =
        run->owned_relocs ? vek_read_section_relocs(handle, section, run->owned_relocs, run->st->file->symbols) : -1;
    if (count < 0) {
      tool_report_vek_error(handle->file_name);
      dump_exit_status = 1;
      count = 0;
    }
    if (count > 1) std::qsort(run->owned_relocs, (size_t)count, sizeof *run->owned_relocs, dump_compare_relocs);
    run->relocs = run->owned_relocs;
    run->reloc_count = count;
  }
}

// The section's bytes, mapped or loaded; false (reported) when they cannot
// be read.
bool load_run_bytes(section_run *run) {
  unsigned char *data = dump_map_section(run->handle, run->section, &run->map_addr, &run->map_len);
  if (!data && !vek_load_section_contents(run->handle, run->section, &data)) {
    tool_warning("Reading section %s failed because: %s", run->section->name, vek_error_message(vek_last_error()));
    dump_exit_status = 1;
    return false;
  }
  run->data = data;
  run->released = (uintptr_t)run->map_addr;
  run->release_at = k_release_step;
  return true;
}

void release_run(section_run *run) {
  std::free(run->text.text);
  std::free(run->line.text);
  std::free(run->row.text);
  if (run->map_addr)
    _vek_munmap_temporary(run->map_addr, run->map_len);
  else
    std::free(const_cast<uint8_t *>(run->data));
  std::free(run->owned_relocs);
}

// The leading characters the address column leaves out: the zeros that
// every address of the section shares, in groups of four.
void set_address_column_skip(section_run *run) {
  if (g_dump.no_addresses || g_dump.prefix_addresses) return;
  const vek_section_record *section = run->section;
  vek_format_address(run->handle, run->end_text, section->vma + section->size / run->units);
  size_t z = 0;
  while (run->end_text[z] == '0') ++z;
  if (run->end_text[z] == 0 && section->vma != 0) z = 0;
  run->skip_chars = z ? ((z - 1) & ~(size_t)3) : 0;
}

// Where --disassemble=SYMBOL stands: whether lines are being printed, and
// what ends the symbol's lines once they are.
enum symbol_stop { STOP_AT_OFFSET, STOP_AT_END_OF_FUNCTION, STOP_AT_NEXT_SYMBOL };
struct symbol_walk {
  bool printing;
  symbol_stop mode;
};

// The symbols of the current address for the printer (here_symbols), from
// SYM's place in the index on.
void set_here_symbols(const section_run *run, vek_symbol_record *sym, int64_t place, uint64_t address) {
  dis_context *ctx = run->ctx;
  const dump_symbol_index *index = run->st->index;
  if (sym && symbol_address(sym) <= address) {
    const int64_t n =
        std::upper_bound(index->address + place, index->address + index->count, address) - (index->address + place);
    ctx->here_symbols = index->sorted + place;
    ctx->here_symbol_count = (int32_t)n;
    ctx->sorted_sym_index = (int32_t)place;
  } else {
    ctx->here_symbols = nullptr;
    ctx->here_symbol_count = 0;
    ctx->sorted_sym_index = -1;
  }
}

// Follows --disassemble=SYMBOL at SYM: printing starts at the wanted
// symbol and ends at the end of its function (its ELF size cuts STOP) or
// at the next symbol. False when the walk of the section is over.
bool follow_wanted_symbol(section_run *run, symbol_walk *walk, vek_symbol_record *sym, uint64_t address,
                          uint64_t start, uint64_t *stop) {
  vek *handle = run->handle;
  const bool at_or_below = symbol_address(sym) <= address;
  if (!walk->printing) {
    char *demangled = g_dump.demangle ? vek_demangle_symbol(handle, sym->name, g_dump.demangle_options) : nullptr;
    const char *name = demangled ? demangled : sym->name;
    if (at_or_below && std::strcmp(name, g_dump.disassemble_symbol) == 0) {
      walk->printing = true;
      if (sym->flags & VEK_SYM_FUNCTION) {
        walk->mode = STOP_AT_END_OF_FUNCTION;
        if (handle->target->format_family == 5 && is_elf_sized(sym)) {
          uint64_t end = symbol_address(sym) + elf_size_of(sym) - run->section->vma;
          if (end > start && end <= *stop) {
            *stop = end;
            walk->mode = STOP_AT_OFFSET;
          }
        }
      } else {
        walk->mode = STOP_AT_NEXT_SYMBOL;
      }
    }
    std::free(demangled);
  } else if (at_or_below && walk->mode == STOP_AT_END_OF_FUNCTION && (sym->flags & VEK_SYM_FUNCTION)) {
    walk->printing = false;
  } else if (at_or_below && walk->mode == STOP_AT_NEXT_SYMBOL && !vek_symbol_is_local_label(handle, sym)) {
    walk->printing = false;
  }
  return walk->printing || walk->mode == STOP_AT_OFFSET;
}

// The label lines of ADDRESS: "ADDRESS <symbol>:" for SYM (or the section),
// and with --show-all-symbols one for each other symbol of the address in
// the section. Returns the symbol the walk goes on from, *PLACE its place.
vek_symbol_record *print_labels(section_run *run, vek_symbol_record *sym, int64_t *place, uint64_t address) {
  dis_context *ctx = run->ctx;
  const dump_symbol_index *index = run->st->index;
  vek_section_record *section = run->section;
  vek_symbol_record *label = sym && symbol_address(sym) <= address ? sym : nullptr;
  output_to_stdout(run);
  std::printf("\n");
  dump_print_address_with_symbol(run->handle, section, label, address, ctx, false);
  std::printf(":\n");
  if (!label || !g_dump.show_all_symbols) return sym;
  while (*place + 1 < index->count && index->address[*place + 1] == address) {
    vek_symbol_record *other = index->sorted[*place + 1];
    ++*place;
    if (!ctx->symbol_ok_fn(other, ctx)) continue;
    if (!other->section || std::strcmp(other->section->name, section->name) != 0) break;
    std::printf("\n");
    dump_print_address_with_symbol(run->handle, section, other, address, ctx, false);
    std::printf(":\n");
  }
  return index->sorted[*place];
}

// The symbol that ends the chunk starting at ADDRESS at SYM: SYM itself when
// it lies above the address, else the first usable symbol of the section
// above SYM; null when none. *NEXT_PLACE receives its place.
vek_symbol_record *next_symbol(const section_run *run, vek_symbol_record *sym, int64_t place, uint64_t address,
                               int64_t *next_place) {
  *next_place = -1;
  if (!sym) return nullptr;
  if (symbol_address(sym) > address) {
    *next_place = place;
    return sym;
  }
  const dump_symbol_index *index = run->st->index;
  // Only symbols above SYM qualify: the search starts past its address.
  const int64_t above =
      std::upper_bound(index->address + place + 1, index->address + index->count, symbol_address(sym)) -
      index->address;
  for (int64_t i = above; i < index->count; ++i) {
    vek_symbol_record *c = index->sorted[i];
    if (symbol_address(c) > symbol_address(sym) && c->section &&
        std::strcmp(c->section->name, run->section->name) == 0 && run->ctx->symbol_ok_fn(c, run->ctx)) {
      *next_place = i;
      return c;
    }
  }
  return nullptr;
}

// Whether the chunk at ADDRESS under SYM holds code: without -D, the lines
// of a data object (or a compiler's marker symbol) of the section show as
// data.
bool chunk_is_code(const section_run *run, const vek_symbol_record *sym, uint64_t address) {
  if (g_dump.disassemble_all || !sym || sym->section != run->section || symbol_address(sym) > address) return true;
  bool compiled = std::strstr(sym->name, "gnu_compiled") || std::strstr(sym->name, "gcc2_compiled");
  return !(((sym->flags & VEK_SYM_OBJECT) || compiled) && !(sym->flags & VEK_SYM_FUNCTION));
}

// One section: its heading, then from symbol to symbol the labels and the
// lines of each chunk.
void dump_disassemble_section(dump_disasm_state *st, vek_section_record *section, dis_context *ctx) {
  vek *handle = st->handle;
  const uint64_t u = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  uint64_t start = 0, stop = 0;
  if (!section_range(st, section, u, &start, &stop)) return;

  section_run run{};
  run.handle = handle;
  run.section = section;
  run.ctx = ctx;
  run.st = st;
  run.units = u;
  run.run_flags = (g_dump.wide ? DIS_RUN_WIDE : 0) | (g_dump.disassemble_all ? DIS_RUN_ALL_SECTIONS : 0) |
                  (g_dump.machine ? DIS_RUN_USER_MACHINE : 0);
  run.stop_at_chunk_end =
      !g_dump.disassemble_all && (section->flags & VEK_SECF_CONTENTS) && (section->flags & VEK_SECF_CODE);
  read_run_relocs(&run);
  if (!load_run_bytes(&run)) {
    std::free(run.owned_relocs);
    return;
  }
  ctx->code_bytes = run.data;
  ctx->cur_section = section;
  ctx->code_bytes_vma = section->vma;
  ctx->code_bytes_len = section->size;
  order_index_for_section(st->index, section);
  st->spans[0] = st->spans[1] = symbol_span{};
  ++st->memo_generation;
  if (!st->memo && st->index->count > 0) {
    st->memo = static_cast<symbol_memo_entry *>(std::calloc(k_symbol_memo_size, sizeof(symbol_memo_entry)));
    if (!st->memo) tool_die_vek_error("memory exhausted");
  }

  std::printf("\nDisassembly of section %s:\n", dump_printable_name(section->name));

  int64_t place = 0;
  st->require_section = true;
  vek_symbol_record *sym = dump_find_symbol(section->vma + start, ctx, &place);
  st->require_section = false;
  set_address_column_skip(&run);

  symbol_walk walk{!g_dump.disassemble_symbol, STOP_AT_OFFSET};
  uint64_t offset = start;
  while (offset < stop) {
    const uint64_t address = section->vma + offset;
    while (run.reloc_cursor < run.reloc_count && run.relocs[run.reloc_cursor]->address < run.reloc_offset + offset)
      ++run.reloc_cursor;
    set_here_symbols(&run, sym, place, address);
    if (place >= 0) st->search_hint = place;
    if (g_dump.disassemble_symbol && sym && !follow_wanted_symbol(&run, &walk, sym, address, start, &stop)) break;
    if (walk.printing && !g_dump.prefix_addresses) sym = print_labels(&run, sym, &place, address);
    int64_t next_place = -1;
    vek_symbol_record *next = next_symbol(&run, sym, place, address, &next_place);
    uint64_t chunk_end = stop;
    if (next && symbol_address(next) - section->vma < stop && symbol_address(next) > section->vma)
      chunk_end = symbol_address(next) - section->vma;
    if (chunk_end <= offset) chunk_end = offset + 1 < stop ? offset + 1 : stop;
    if (walk.printing)
      show_chunk(&run, offset, chunk_end, chunk_is_code(&run, sym, address), sym && symbol_address(sym) <= address);
    offset = chunk_end;
    sym = next;
    place = next_place;
  }
  output_to_stdout(&run);
  ctx->here_symbols = nullptr;
  ctx->here_symbol_count = 0;
  ctx->code_bytes = nullptr;
  release_run(&run);
}

// ---------------------------------------------------------------- the file

// The printer context of the file: its callbacks reach ST, the machine and
// byte order come from the file (or -m, -EB/-EL), and the -M options go with
// it. Null (reported) when no printer serves the file's architecture.
insn_printer_fn choose_printer(vek *handle, dis_context *ctx) {
  const bool big = handle->target->data_order == VEK_ENDIAN_BIG;
  insn_printer_fn printer = dis_pick_printer(vek_arch_of(handle), big, vek_machine_of(handle), handle);
  if (!printer) {
    tool_warning("can't disassemble for architecture %s\n", vek_arch_mach_display_name(vek_arch_of(handle), 0));
    dump_exit_status = 1;
    return nullptr;
  }
  ctx->obj_flavour = (uint32_t)handle->target->format_family;
  ctx->arch_code = vek_arch_of(handle);
  ctx->machine_bits = vek_machine_of(handle);
  ctx->option_text = g_dump.disassembler_options;
  ctx->octets_per_unit = vek_octets_per_unit(handle, nullptr);
  ctx->wants_relocs = false;
  ctx->zero_run_min = 8;
  ctx->zero_run_min_at_end = 3;
  const int order = (int)handle->target->data_order;
  if (order == 0 || order == 1) {
    ctx->data_byte_order = ctx->code_byte_order = ctx->raw_byte_order = (uint32_t)order;
  } else {
    ctx->data_byte_order = ctx->code_byte_order = DIS_ORDER_UNKNOWN;
  }
  dis_prepare_target(ctx);
  return printer;
}

// The file's dynamic relocations, sorted by address, for the lookup of
// symbols and for -R beside the lines; a failure is reported and leaves none.
void read_dynamic_relocs(vek *handle, const dump_file_record *file, dis_context *ctx) {
  vek_reloc **dyn = nullptr;
  int64_t dyn_count = 0;
  int64_t bound = handle->target->dyn_reloc_storage_bound(handle);
  if (bound > 0) {
    dyn = static_cast<vek_reloc **>(std::malloc((size_t)bound));
    dyn_count = dyn ? handle->target->fill_dyn_reloc_table(handle, dyn, file->dyn_symbols) : -1;
    if (dyn_count < 0) {
      tool_report_vek_error(handle->file_name);
      dump_exit_status = 1;
      std::free(dyn);
      dyn = nullptr;
      dyn_count = 0;
    } else if (dyn_count > 1) {
      std::qsort(dyn, (size_t)dyn_count, sizeof *dyn, dump_compare_relocs);
    }
  }
  ctx->dyn_relocs = dyn;
  ctx->dyn_reloc_count = dyn_count;
}

}  // namespace

void dump_disassemble_file(vek *handle, const dump_file_record *file) {
  dump_symbol_index index{};
  collect_index_symbols(&index, file);
  sort_index_once(&index);
  dump_source_state sources{};
  dump_disasm_state st{handle, file, &index, &sources, 16, false, nullptr, nullptr};
  dis_context ctx;
  dis_context_init(&ctx, stdout, plain_fprintf, dump_styled_fprintf);
  ctx.owner_data = &st;
  ctx.show_address_fn = dump_show_address_cb;
  ctx.find_symbol_fn = dump_symbol_exactly_at;

  if (g_dump.machine) {
    const vek_arch_record *record = vek_find_arch_by_name(g_dump.machine);
    if (record) {
      vek_set_arch_record(handle, record);
    } else {
      tool_warning("can't use supplied machine %s", g_dump.machine);
      dump_exit_status = 1;
    }
  }
  vek_format_vector endian_copy;
  const vek_format_vector *saved_target = handle->target;
  if (g_dump.endian != 2) {
    endian_copy = *handle->target;
    endian_copy.data_order = g_dump.endian == 0 ? VEK_ENDIAN_BIG : VEK_ENDIAN_LITTLE;
    handle->target = &endian_copy;
  }
  st.address_digits = vek_object_bits(handle) == 32 ? 8 : 16;
  st.printer = choose_printer(handle, &ctx);
  if (st.printer) {
    read_dynamic_relocs(handle, file, &ctx);
    ctx.sorted_syms = index.sorted;
    ctx.sorted_sym_count = (int32_t)index.count;
    for (vek_section_record *s = handle->first_section; s; s = s->next) dump_disassemble_section(&st, s, &ctx);
    std::free(ctx.dyn_relocs);
    dis_finish_target(&ctx);
  }
  std::free(st.memo);
  release_index(&index);
  dump_release_sources(&sources);
  handle->target = saved_target;
}
