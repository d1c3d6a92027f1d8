// Reading a file's symbol table, the printable form of any name taken from a
// file (governed by -U), symbol names with their versions, and the -t and -T
// displays. A name from a file never reaches the terminal raw: control
// characters are always shown as ^X.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "disasm/disasm.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/fastout.h"
#include "tools/lintrel/lintrel.h"
#include "tools/lintrel/textscan.h"
#include "util/basic.h"

namespace {

// The text dump_printable_name returns when a name needs changing: one
// buffer for the process, grown as needed; a returned text is valid until
// the next call, and nothing in it is read again.
char *g_printable;
size_t g_printable_capacity;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Writes one UTF-8 sequence of N bytes in the -U mode; returns the new end.
char *put_sequence(char *out, const unsigned char *s, int n, int mode) {
  static const char k_hex[] = "0123456789abcdef";
  if (mode == 1) {
    std::memcpy(out, s, (size_t)n);
    return out + n;
  }
  if (mode == 3 || mode == 5) {
    *out++ = mode == 3 ? '<' : '{';
    *out++ = '0';
    *out++ = 'x';
    for (int i = 0; i < n; ++i) {
      *out++ = k_hex[s[i] >> 4];
      *out++ = k_hex[s[i] & 15];
    }
    *out++ = mode == 3 ? '>' : '}';
    return out;
  }
  // Escape (2) and highlight (4): the code point after "\u".
  uint32_t code;
  if (n == 2)
    code = ((s[0] & 0x1fu) << 6) | (s[1] & 0x3fu);
  else if (n == 3)
    code = ((s[0] & 0x0fu) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3fu);
  else
    code = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3fu) << 12) | ((s[2] & 0x3fu) << 6) | (s[3] & 0x3fu);
  bool colour = mode == 4 && isatty(1);
  if (colour) {
    std::memcpy(out, "\033[31;47m", 8);
    out += 8;
  }
  if (n == 4)
    out += std::sprintf(out, "\\u%02x%02x%02x", (code >> 16) & 0xff, (code >> 8) & 0xff, code & 0xff);
  else
    out += std::sprintf(out, "\\u%02x%02x", (code >> 8) & 0xff, code & 0xff);
  if (colour) {
    std::memcpy(out, "\033[0m", 4);
    out += 4;
  }
  return out;
}

// The number of bytes of the UTF-8 sequence starting at S (lead byte 0xc0
// or above), or 1 when its continuation bytes are not all there.
int sequence_length(const unsigned char *s) {
  int n = !(s[0] & 0x20) ? 2 : !(s[0] & 0x10) ? 3 : 4;
  for (int i = 1; i < n; ++i)
    if (s[i] < 0x80 || s[i] > 0xbf) return 1;
  return n;
}

}  // namespace

std::string_view dump_printable_view(const char *text) {
  if (!text) return std::string_view("", 0);
  const int mode = g_dump.unicode_mode;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  // Most names need no change: measured and scanned in one pass, many bytes
  // at a time.
  size_t length = 0;
  if (!textscan_measure(text, mode != 0, &length)) return {text, length};

  size_t need = 9 * length + 1;
  if (need > g_printable_capacity) {
    std::free(g_printable);
    g_printable = static_cast<char *>(mem_alloc_or_die(need));
    g_printable_capacity = need;
  }
  char *out = g_printable;
  for (size_t i = 0; i < length;) {
    unsigned char c = s[i];
    if (is_control(c)) {
      *out++ = '^';
      *out++ = (char)(c + 0x40);
      ++i;
    } else if (mode != 0 && c >= 0xc0) {
      int n = sequence_length(s + i);
      if (n == 1) {
        *out++ = (char)c;
        ++i;
      } else {
        out = put_sequence(out, s + i, n, mode);
        i += (size_t)n;
      }
    } else {
      *out++ = (char)c;
      ++i;
    }
  }
  *out = 0;
  return {g_printable, (size_t)(out - g_printable)};
}

const char *dump_printable_name(const char *text) { return dump_printable_view(text).data(); }

vek_symbol_record **dump_read_symbols(vek *handle, int64_t *count) {
  *count = 0;
  if (!(handle->file_flags & VEK_FILE_HAS_SYMS)) return nullptr;
  int64_t bound = handle->target->symbol_storage_bound(handle);
  if (bound < 0) {
    tool_warning("failed to read symbol table from: %s", handle->file_name);
    tool_report_vek_error("error message was");
    dump_exit_status = 1;
    return nullptr;
  }
  if (bound == 0) return nullptr;
  auto **symbols = static_cast<vek_symbol_record **>(std::malloc((size_t)bound));
  if (!symbols) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
    return nullptr;
  }
  int64_t n = handle->target->fill_symbol_table(handle, symbols);
  if (n < 0) {
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
    std::free(symbols);
    return nullptr;
  }
  *count = n;
  return symbols;
}

namespace {

// The name (demangled when asked; DEMANGLED, when set, is to be freed) and
// the version text of a symbol as its displays show them.
struct shown_symbol_name {
  const char *name;
  char *demangled;
  const char *version;
  bool hidden;
};

shown_symbol_name symbol_name_parts(vek *handle, vek_symbol_record *symbol) {
  shown_symbol_name parts{symbol->name ? symbol->name : "", nullptr, nullptr, false};
  if (g_dump.demangle && parts.name[0]) {
    parts.demangled = vek_demangle_symbol(handle, parts.name, g_dump.demangle_options);
    if (parts.demangled) parts.name = parts.demangled;
  }
  const char *version = nullptr;
  if (!(symbol->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC)) && handle->target->symbol_version_text) {
    version = handle->target->symbol_version_text(handle, symbol, true, &parts.hidden);
    if (vek_is_undefined_section(symbol->section)) parts.hidden = true;
  }
  parts.version = version && version[0] ? version : nullptr;
  return parts;
}

}  // namespace

void dump_print_symbol_name(vek *handle, void *context, vek_symbol_record *symbol) {
  shown_symbol_name parts = symbol_name_parts(handle, symbol);
  auto *ctx = static_cast<dis_context *>(context);
  if (ctx) {
    const char *name = dump_printable_name(parts.name);
    // The text callback, when set, takes the same run without a format.
    if (ctx->out_styled_text)
      ctx->out_styled_text(ctx->out_stream, ITS_SYMBOL, name, std::strlen(name));
    else
      ctx->out_styled(ctx->out_stream, ITS_SYMBOL, "%s", name);
    if (parts.version)
      ctx->out_styled(ctx->out_stream, ITS_SYMBOL, parts.hidden ? "@%s" : "@@%s", dump_printable_name(parts.version));
  } else {
    std::string_view shown = dump_printable_view(parts.name);
    out_bytes(shown.data(), shown.size());
    if (parts.version) {
      out_bytes("@@", parts.hidden ? 1 : 2);
      shown = dump_printable_view(parts.version);
      out_bytes(shown.data(), shown.size());
    }
  }
  std::free(parts.demangled);
}

void dump_print_symbol_name_joined(vek *handle, void *context, vek_symbol_record *symbol, int32_t *name_length) {
  // Calls name the same symbols again and again: their names are scanned for
  // unprintable bytes once. Demangled names are made afresh each time.
  constexpr int32_t k_not_plain = -2;
  auto *ctx = static_cast<dis_context *>(context);
  if (g_dump.demangle || !symbol->name || !ctx || !ctx->joined_text || *name_length == k_not_plain) {
    dump_print_symbol_name(handle, context, symbol);
    return;
  }
  if (*name_length < 0) {
    const size_t n = std::strlen(symbol->name);
    *name_length = dump_printable_name(symbol->name) == symbol->name && n <= INT32_MAX ? (int32_t)n : k_not_plain;
    if (*name_length == k_not_plain) {
      dump_print_symbol_name(handle, context, symbol);
      return;
    }
  }
  ctx->out_styled_text(ctx->out_stream, ITS_SYMBOL, symbol->name, (size_t)*name_length);
  if ((symbol->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC)) || !handle->target->symbol_version_text) return;
  bool hidden = false;
  const char *version = handle->target->symbol_version_text(handle, symbol, true, &hidden);
  if (!version || !version[0]) return;
  if (vek_is_undefined_section(symbol->section)) hidden = true;
  // The runs are joined: "@@" and the version go as one.
  const char *shown = dump_printable_name(version);
  const size_t n = std::strlen(shown);
  char text[128];
  if (n + 2 > sizeof text) {
    ctx->out_styled(ctx->out_stream, ITS_SYMBOL, hidden ? "@%s" : "@@%s", shown);
    return;
  }
  const size_t at = hidden ? 1 : 2;
  std::memcpy(text, "@@", 2);
  std::memcpy(text + at, shown, n);
  ctx->out_styled_text(ctx->out_stream, ITS_SYMBOL, text, at + n);
}

void dump_symbol_table(const dump_file_record *file, bool dynamic) {
  constexpr int64_t k_fetch_ahead = 16;
  vek_symbol_record **table = dynamic ? file->dyn_symbols : file->symbols;
  const int64_t count = dynamic ? file->dyn_symbol_count : file->symbol_count;
  std::printf(dynamic ? "DYNAMIC SYMBOL TABLE:\n" : "SYMBOL TABLE:\n");
  if (count == 0) std::printf("no symbols\n");
  for (int64_t n = 0; n < count; ++n) {
    // The names lie in the string table in an order of their own (a
    // dynamic table is sorted by hash): each row would wait for its name
    // to come from memory, so the name of a row some way ahead is fetched
    // now.
    if (n + k_fetch_ahead < count && table[n + k_fetch_ahead])
      __builtin_prefetch(table[n + k_fetch_ahead]->name);
    vek_symbol_record *symbol = table[n];
    if (!symbol) {
      std::printf("no information for symbol number %ld\n", (long)n);
      continue;
    }
    vek *owner = symbol->owner;
    if (!owner) {
      std::printf("could not determine the type of symbol number %ld\n", (long)n);
      continue;
    }
    if (g_dump.section_filter && !(symbol->section && dump_section_wanted(symbol->section->name))) continue;
    if (!g_dump.special_syms && owner->target->is_special_symbol(owner, symbol)) continue;

    const char *saved = symbol->name;
    char *demangled = nullptr;
    if (saved && saved[0]) {
      if (g_dump.demangle) {
        demangled = vek_demangle_symbol(owner, saved, g_dump.demangle_options);
        if (demangled) symbol->name = demangled;
      }
      // Names reach the terminal only in printable form, in every -U mode.
      const char *printable = dump_printable_name(symbol->name);
      if (printable != symbol->name) symbol->name = printable;
    }
    owner->target->print_one_symbol(owner, stdout, symbol, 2);
    symbol->name = saved;
    std::free(demangled);
    out_char('\n');
  }
  std::puts("\n");
}
