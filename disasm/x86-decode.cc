// The x86 instruction printer's driver: -M options, decoding mode, byte
// fetching, legacy/REX/REX2 prefixes, the table walk, mnemonic templates, the
// prefix checks and the layout of the printed line, and the styled-text
// emitter that cuts the text at its style markers.
//
// Traps: bytes are fetched on demand and never beyond 29 per instruction
// (with the default reader they are read in place, never past the caller's
// bytes or its stop address); every text buffer lives on the call's stack and
// every append is bounded; an instruction that runs past the readable bytes
// is shown as its first byte.
//
// Speed: nothing is allocated or formatted per instruction beyond the output
// calls. Operand texts carry their style changes as positions rather than
// markers, so printing them needs no scan, yet the caller sees the very runs
// (empty ones included) that cutting marked text would give; only the
// mnemonic's "(bad)" forms still go through the marker scan.
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "disasm/x86-dis.h"

namespace {

constexpr int X86_EMIT_BUF = 50;

void x86_abort_internal() { abort(); }

}  // namespace

// ---------------------------------------------------------------- styled text

// One run to the caller: through the text callback when there is one.
static inline int x86_out_run(dis_context *ctx, insn_text_style style, const char *text, int len) {
  if (ctx->out_styled_text != nullptr) return ctx->out_styled_text(ctx->out_stream, style, text, (size_t)len);
  return ctx->out_styled(ctx->out_stream, style, "%.*s", len, text);
}

// Hands a NUL-terminated text of known length to out_styled, one call per
// run between style markers ("\x02" digit "\x02"; a hex letter in place of
// the digit ends the run and returns to plain).
int x86_emit_text(dis_context *ctx, insn_text_style style, const char *text, size_t len) {
  int cur = style;
  const char *end = text + len;
  const char *run = text;
  const char *p = text;
  for (;;) {
    // The next marker candidate, or the end of the piece.
    const char *m = (const char *)memchr(p, '\x02', (size_t)(end - p));
    if (m == nullptr) m = end;
    bool at_marker = false;
    int next_style = 0;
    if (m != end && m[1] != '\0' && m[2] == '\x02') {
      char c = m[1];
      if (c >= '0' && c <= '9') {
        at_marker = true;
        next_style = c - '0';
      } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        at_marker = true;
      }
    }
    if (m == end || at_marker) {
      int res = x86_out_run(ctx, (insn_text_style)cur, run, (int)(m - run));
      if (res < 0) return res;
      if (m == end) return res;
      cur = next_style;
      p = m + 3;
      run = p;
      continue;
    }
    p = m + 1;  // a lone 0x02 is ordinary text
  }
}

int x86_emit_styled(dis_context *ctx, insn_text_style style, const char *format, ...) {
  char buf[X86_EMIT_BUF];
  const char *text;
  size_t len;
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    va_list ap;
    va_start(ap, format);
    text = va_arg(ap, const char *);
    va_end(ap);
    len = strlen(text);
  } else {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    if (n >= X86_EMIT_BUF) x86_abort_internal();
    text = buf;
    len = (size_t)n;
  }
  return x86_emit_text(ctx, style, text, len);
}

// ---------------------------------------------------------------- buffers

// The pieces are a few bytes long: a plain loop beats a library call.
static void x86_buf_append(char *buf, int *len, const char *text) {
  int room = X86_OPBUF - 1 - *len;
  char *out = buf + *len;
  int n = 0;
  while (n < room && text[n] != '\0') {
    out[n] = text[n];
    n++;
  }
  *len += n;
  buf[*len] = '\0';
}

// Operand texts are not NUL-terminated; their length is op_len.
static inline void x86_op_append(x86_decode_state *s, const char *text) {
  int i = s->cur;
  int len = s->op_len[i];
  char *out = s->op[i];
  while (len < X86_OPBUF - 1 && *text != '\0') out[len++] = *text++;
  s->op_len[i] = len;
}

void x86_append(x86_decode_state *s, const char *text) { x86_op_append(s, text); }

void x86_append_styled(x86_decode_state *s, insn_text_style style, const char *text) {
  int i = s->cur;
  int r = s->op_runs[i];
  if (r < X86_OP_RUNS) {
    s->op_run_pos[i][r] = (uint8_t)s->op_len[i];
    s->op_run_style[i][r] = (uint8_t)style;
    s->op_runs[i] = r + 1;
  }
  x86_op_append(s, text);
}

void x86_clear_operand(x86_decode_state *s, int i) {
  s->op_len[i] = 0;
  s->op_runs[i] = 0;
}

void x86_swap_operands(x86_decode_state *s, int a, int b) {
  char tmp[X86_OPBUF];
  memcpy(tmp, s->op[a], sizeof tmp);
  memcpy(s->op[a], s->op[b], sizeof tmp);
  memcpy(s->op[b], tmp, sizeof tmp);
  uint8_t runs[X86_OP_RUNS];
  memcpy(runs, s->op_run_pos[a], sizeof runs);
  memcpy(s->op_run_pos[a], s->op_run_pos[b], sizeof runs);
  memcpy(s->op_run_pos[b], runs, sizeof runs);
  memcpy(runs, s->op_run_style[a], sizeof runs);
  memcpy(s->op_run_style[a], s->op_run_style[b], sizeof runs);
  memcpy(s->op_run_style[b], runs, sizeof runs);
  int n = s->op_len[a];
  s->op_len[a] = s->op_len[b];
  s->op_len[b] = n;
  n = s->op_runs[a];
  s->op_runs[a] = s->op_runs[b];
  s->op_runs[b] = n;
}

void x86_mnem_append(x86_decode_state *s, const char *text) {
  for (const char *p = text; *p; p++)
    if (*p == '\x02') s->mnem_marked = true;
  x86_buf_append(s->mnem, &s->mnem_len, text);
}

// Template letters: the mnemonic's NUL is written once the template is done.
static inline void x86_mnem_char(x86_decode_state *s, char c) {
  if (s->mnem_len < X86_OPBUF - 1) s->mnem[s->mnem_len++] = c;
}

// ---------------------------------------------------------------- fetching

bool x86_fetch_more(dis_context *ctx, uint32_t end) {
  x86_fetch_buffer *fb = (x86_fetch_buffer *)ctx->printer_state;
  if (end <= fb->fetched) return true;
  uint32_t missing = end - fb->fetched;
  if (end > (uint32_t)X86_FETCH_MAX) return false;
  uint64_t at = fb->start + fb->fetched;
  // The usual reader over one-octet units, checked here without the
  // indirect call; any failure takes the general path below.
  if (ctx->fetch_bytes_fn == dis_read_from_buffer && ctx->octets_per_unit <= 1 && at >= ctx->code_bytes_vma) {
    uint64_t off = at - ctx->code_bytes_vma;
    if (off <= ctx->code_bytes_len && missing <= ctx->code_bytes_len - off &&
        (ctx->stop_address == 0 || (at < ctx->stop_address && missing <= ctx->stop_address - at))) {
      // Everything the instruction may still need is read in place; later
      // requests inside it only move the fetched mark.
      uint64_t avail = ctx->code_bytes_len - off;
      if (ctx->stop_address != 0 && ctx->stop_address - at < avail) avail = ctx->stop_address - at;
      uint32_t room = (uint32_t)X86_FETCH_MAX - fb->fetched;
      uint32_t n = avail < room ? (uint32_t)avail : room;
      if (fb->fetched == 0) {
        fb->bytes = ctx->code_bytes + off;
      } else {
        memcpy(fb->buf + fb->fetched, ctx->code_bytes + off, n);
      }
      fb->copied = fb->fetched + n;
      fb->fetched = end;
      return true;
    }
  }
  if (fb->bytes != fb->buf) {
    // Read in place so far: the bytes past `copied` are outside the
    // caller's buffer, which the default reader would refuse as well.
    return false;
  }
  int err = ctx->fetch_bytes_fn(at, fb->buf + fb->fetched, missing, ctx);
  if (err != 0) {
    if (fb->fetched == 0) ctx->fetch_error_fn(err, at, ctx);
    return false;
  }
  fb->fetched = end;
  return true;
}

bool x86_fetch_sib(x86_decode_state *s, int sizeflag) {
  s->has_sib = false;
  if (s->need_modrm && s->mod != 3 && s->rm == 4 && ((sizeflag & X86_AFLAG) || s->mode == 2)) {
    if (!x86_fetch_bytes(s->ctx, s->codep + 2)) return false;
    uint8_t b = s->fb->bytes[s->codep + 1];
    s->scale = b >> 6;
    s->index = (b >> 3) & 7;
    s->base = b & 7;
    s->has_sib = true;
  }
  return true;
}

// ---------------------------------------------------------------- prefix names

const char *x86_prefix_name(int mode, int byte, int sizeflag) {
  static const char *const rex_names[16] = {"rex",    "rex.B",   "rex.X",   "rex.XB",  "rex.R",   "rex.RB",
                                            "rex.RX", "rex.RXB", "rex.W",   "rex.WB",  "rex.WX",  "rex.WXB",
                                            "rex.WR", "rex.WRB", "rex.WRX", "rex.WRXB"};
  if (byte >= 0x40 && byte <= 0x4f) return rex_names[byte - 0x40];
  switch (byte) {
    case 0xf3: return "repz";
    case 0xf2: return "repnz";
    case 0xf0: return "lock";
    case 0x2e: return "cs";
    case 0x36: return "ss";
    case 0x3e: return "ds";
    case 0x26: return "es";
    case 0x64: return "fs";
    case 0x65: return "gs";
    case 0x66: return (sizeflag & X86_DFLAG) ? "data16" : "data32";
    case 0x67:
      if (mode == 2) return (sizeflag & X86_AFLAG) ? "addr32" : "addr64";
      return (sizeflag & X86_AFLAG) ? "addr16" : "addr32";
    case 0xd5: return "rex2";
    case 0x9b: return "fwait";
    case 1: return "rep";
    case 2: return "xacquire";
    case 3: return "xrelease";
    case 4: return "bnd";
    case 5: return "notrack";
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- templates

namespace {

void x86_mark_rex(x86_decode_state *s, uint8_t bit) {
  if (bit == 0) {
    s->rex_used |= X86_REX_OPCODE;
    return;
  }
  if (s->rex & bit) s->rex_used |= bit | X86_REX_OPCODE;
  if (s->rex2 & bit) {
    s->rex2_used |= bit;
    s->rex_used |= X86_REX_OPCODE;
  }
}

void x86_use_data(x86_decode_state *s) { s->used_prefixes |= s->prefixes & X86_P_DATA; }

bool x86_memory_form(x86_decode_state *s) { return s->need_modrm && s->mod != 3; }

// "T": size suffix from an operand-size prefix, or always with the suffix option.
void x86_macro_t(x86_decode_state *s, int sizeflag) {
  if ((!(s->rex & X86_REX_W) && (s->prefixes & X86_P_DATA)) || ((sizeflag & X86_SUFFIX) && s->mode != 2)) {
    x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
    x86_use_data(s);
  } else if (sizeflag & X86_SUFFIX) {
    x86_mnem_char(s, 'q');
  }
}

void x86_macro_p(x86_decode_state *s, bool neg, int sizeflag) {
  if (neg && s->last_rex2 >= 0 && (s->rex & X86_REX_W)) {
    x86_mnem_char(s, 'p');
    s->rex2 |= 0x10;
    return;
  }
  if ((s->mod == 3 || neg) && !(sizeflag & X86_SUFFIX)) return;
  if (neg && s->intel) return;
  x86_macro_t(s, sizeflag);
}

void x86_macro_s(x86_decode_state *s, int sizeflag) {
  if (s->intel) return;
  if (sizeflag & X86_SUFFIX) {
    if (s->rex & X86_REX_W) {
      x86_mnem_char(s, 'q');
    } else {
      x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
      x86_use_data(s);
    }
  }
}

}  // namespace

namespace {

struct x86_tmpl_class_table {
  bool literal[256];
  constexpr x86_tmpl_class_table() : literal() {
    for (int c = 0; c < 256; c++) literal[c] = x86_tmpl_is_literal(c);
  }
};

constexpr x86_tmpl_class_table x86_tmpl_class;

}  // namespace

void x86_expand_template(x86_decode_state *s, const char *tmpl, int sizeflag) {
  bool neg = false;
  bool alt = false;
  for (const char *p = tmpl; *p; p++) {
    char c = *p;
    if (x86_tmpl_class.literal[(uint8_t)c]) {
      // A run of letters copied as they are.
      int len = s->mnem_len;
      char *out = s->mnem;
      do {
        if (len < X86_OPBUF - 1) out[len++] = *p;
        p++;
      } while (x86_tmpl_class.literal[(uint8_t)*p]);
      s->mnem_len = len;
      p--;
      neg = false;
      continue;
    }
    switch (c) {
      case '{':
        if (s->intel) {
          while (*++p != '|')
            if (*p == '}' || *p == '\0') x86_abort_internal();
          alt = true;
        }
        continue;
      case '|':
        while (*++p != '}')
          if (*p == '\0') x86_abort_internal();
        alt = false;
        continue;
      case '}':
        alt = false;
        continue;
      case '!':
        neg = true;
        continue;
      default:
        break;
    }
    if (c == '%') {
      if (!(p[1] >= 'A' && p[1] <= 'Z') || !(p[2] >= 'A' && p[2] <= 'Z')) x86_abort_internal();
      char a = p[1], b = p[2];
      p += 2;
      if (a == 'L' && (b == 'B' || b == 'S' || b == 'V')) {
        bool abs = b == 'V' ? (s->rex & X86_REX_W) != 0 : (s->mode == 2 && !(s->prefixes & X86_P_ADDR));
        if (abs) x86_mnem_append(s, "abs");
        if (b == 'B') {
          if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, 'b');
        } else {
          x86_macro_s(s, sizeflag);
        }
      } else if (a == 'L' && b == 'P') {
        if ((s->prefixes & X86_P_DATA) || (s->rex & X86_REX_W) || (sizeflag & X86_SUFFIX)) {
          x86_mark_rex(s, X86_REX_W);
          if (s->rex & X86_REX_W) {
            x86_mnem_char(s, 'q');
          } else {
            x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
            x86_use_data(s);
          }
        }
      } else if (a == 'L' && b == 'Q') {
        x86_mark_rex(s, X86_REX_W);
        if (neg) {
          if (s->mode == 2) {
            if (s->rex & X86_REX_W)
              x86_mnem_char(s, 'q');
            else if (sizeflag & X86_SUFFIX)
              x86_mnem_char(s, s->intel ? 'd' : 'l');
          }
        } else if (!x86_memory_form(s) && s->need_modrm) {
          if (sizeflag & X86_SUFFIX) x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : (s->intel ? 'd' : 'l'));
        } else {
          if (s->rex & X86_REX_W)
            x86_mnem_char(s, 'q');
          else if (s->mode == 2 || (sizeflag & X86_SUFFIX))
            x86_mnem_char(s, s->intel ? 'd' : 'l');
        }
      } else if (a == 'C' && b == 'C') {
        static const char *const cc[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                           "s", "ns", "p", "np", "l", "ge", "le", "g"};
        x86_mnem_append(s, cc[s->cond & 15]);
      } else if (a == 'X' && b == 'Y') {
        if (!s->intel && s->vex_len && (x86_memory_form(s) || (sizeflag & X86_SUFFIX)))
          x86_mnem_char(s, s->vex_length == 256 ? 'y' : 'x');
      } else if (a == 'D' && b == 'Q') {
        x86_mnem_char(s, s->vex_w ? 'q' : 'd');
      } else if (a == 'X' && b == 'W') {
        x86_mnem_char(s, s->vex_w ? 'd' : 's');
      } else if (a == 'B' && b == 'W') {
        x86_mnem_char(s, s->vex_w ? 'w' : 'b');
      } else if (a == 'X' && b == 'V') {
        if (s->vex_len) x86_mnem_append(s, "{vex} ");
      } else if (a == 'N' && b == 'E') {
        // Nothing to write; there is no automatic "{evex}" for these maps.
      } else {
        x86_abort_internal();
      }
      neg = false;
      continue;
    }
    if (!(c >= 'A' && c <= 'Z') && c != '^' && c != '@') {
      x86_mnem_char(s, c);
      neg = false;
      continue;
    }
    switch (c) {
      case 'A':
        if (!s->intel && (x86_memory_form(s) || (sizeflag & X86_SUFFIX))) x86_mnem_char(s, 'b');
        break;
      case 'B':
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, 'b');
        break;
      case 'C':
        if (s->intel && !alt) break;
        if ((s->prefixes & X86_P_DATA) || (sizeflag & X86_SUFFIX)) {
          if (sizeflag & X86_DFLAG)
            x86_mnem_char(s, s->intel ? 'd' : 'l');
          else
            x86_mnem_char(s, s->intel ? 'w' : 's');
          x86_use_data(s);
        }
        break;
      case 'D':
        if (s->intel || !(sizeflag & X86_SUFFIX)) break;
        x86_mark_rex(s, X86_REX_W);
        if (s->mod == 3) {
          if (s->rex & X86_REX_W) {
            x86_mnem_char(s, 'q');
          } else {
            x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
            x86_use_data(s);
          }
        } else {
          x86_mnem_char(s, 'w');
        }
        break;
      case 'E':
        if (s->mode == 2)
          x86_mnem_char(s, (sizeflag & X86_AFLAG) ? 'r' : 'e');
        else if (sizeflag & X86_AFLAG)
          x86_mnem_char(s, 'e');
        s->used_prefixes |= s->prefixes & X86_P_ADDR;
        break;
      case 'F':
        if (s->intel) break;
        if ((s->prefixes & X86_P_ADDR) || (sizeflag & X86_SUFFIX)) {
          if (sizeflag & X86_AFLAG)
            x86_mnem_char(s, s->mode == 2 ? 'q' : 'l');
          else
            x86_mnem_char(s, s->mode == 2 ? 'l' : 'w');
          s->used_prefixes |= s->prefixes & X86_P_ADDR;
        }
        break;
      case 'G':
        if (s->intel || ((s->mnem_len == 0 || s->mnem[s->mnem_len - 1] != 's') && !(sizeflag & X86_SUFFIX))) break;
        x86_mnem_char(s, ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG)) ? 'l' : 'w');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case 'H':
        if (s->intel) break;
        if ((s->prefixes & (X86_P_CS | X86_P_DS)) == X86_P_CS || (s->prefixes & (X86_P_CS | X86_P_DS)) == X86_P_DS) {
          s->used_prefixes |= s->prefixes & (X86_P_CS | X86_P_DS);
          if (s->prefixes & X86_P_DS) {
            s->active_seg = X86_P_DS;
            x86_mnem_append(s, ",pt");
          } else {
            s->active_seg = X86_P_CS;
            x86_mnem_append(s, ",pn");
          }
        }
        break;
      case 'K':
        x86_mark_rex(s, X86_REX_W);
        x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : 'd');
        break;
      case 'L':
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : 'l');
        break;
      case 'M':
        if (s->intel_mnemonic != !neg) x86_mnem_char(s, 'r');
        break;
      case 'N':
        if ((s->prefixes & X86_P_FWAIT) == 0)
          x86_mnem_char(s, 'n');
        else
          s->used_prefixes |= X86_P_FWAIT;
        break;
      case 'O':
        x86_mark_rex(s, X86_REX_W);
        if (s->rex & X86_REX_W)
          x86_mnem_char(s, 'o');
        else if (s->intel && (sizeflag & X86_DFLAG))
          x86_mnem_char(s, 'q');
        else
          x86_mnem_char(s, 'd');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case '@':
        if (s->mode == 2 && (s->isa == 2 || (s->rex & X86_REX_W) || !(s->prefixes & X86_P_DATA))) {
          if (sizeflag & X86_SUFFIX) x86_mnem_char(s, 'q');
          break;
        }
        x86_macro_p(s, neg, sizeflag);
        break;
      case 'P':
        x86_macro_p(s, neg, sizeflag);
        break;
      case 'T':
        x86_macro_t(s, sizeflag);
        break;
      case 'Q':
        if (s->intel && !alt) break;
        x86_mark_rex(s, X86_REX_W);
        if (x86_memory_form(s) || (sizeflag & X86_SUFFIX)) {
          if (s->rex & X86_REX_W) {
            x86_mnem_char(s, 'q');
          } else {
            x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
            x86_use_data(s);
          }
        }
        break;
      case 'R':
        x86_mark_rex(s, X86_REX_W);
        if (s->rex & X86_REX_W)
          x86_mnem_char(s, 'q');
        else if (sizeflag & X86_DFLAG)
          x86_mnem_char(s, s->intel ? 'd' : 'l');
        else
          x86_mnem_char(s, 'w');
        if (s->intel && p[1] == '\0' && ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG))) x86_mnem_char(s, 'e');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case 'S':
        x86_macro_s(s, sizeflag);
        break;
      case 'V':
        if (s->vex_len) x86_mnem_char(s, 'v');
        break;
      case 'W':
        x86_mark_rex(s, X86_REX_W);
        if (s->rex & X86_REX_W)
          x86_mnem_char(s, s->intel ? 'd' : 'l');
        else
          x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'w' : 'b');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case 'X':
        if (s->vex_len ? s->vex_prefix == 0x66 : (s->prefixes & X86_P_DATA) != 0)
          x86_mnem_char(s, 'd');
        else
          x86_mnem_char(s, 's');
        x86_use_data(s);
        break;
      case 'Y':
        break;
      case 'Z':
        s->mod = 3;
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, s->mode == 2 ? 'q' : 'l');
        break;
      case '^':
        if (s->intel) break;
        if (s->isa == 2 && (s->rex & X86_REX_W)) {
          x86_mark_rex(s, X86_REX_W);
          x86_mnem_char(s, 'q');
          break;
        }
        if ((s->prefixes & X86_P_DATA) || (sizeflag & X86_SUFFIX)) {
          x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
          x86_use_data(s);
        }
        break;
      default:
        x86_abort_internal();
    }
    neg = false;
  }
  s->mnem[s->mnem_len] = '\0';
}


// ---------------------------------------------------------------- help text

namespace {

// Bytes the prefix loop has a case for (REX only counts in 64-bit mode,
// which the loop itself checks).
struct x86_prefix_class_table {
  bool maybe_prefix[256];
  constexpr x86_prefix_class_table() : maybe_prefix() {
    for (int b = 0x40; b <= 0x4f; b++) maybe_prefix[b] = true;
    const uint8_t legacy[] = {0xd5, 0xf3, 0xf2, 0xf0, 0x2e, 0x36, 0x3e, 0x26, 0x64, 0x65, 0x66, 0x67, 0x9b};
    for (uint8_t b : legacy) maybe_prefix[b] = true;
  }
};

constexpr x86_prefix_class_table x86_prefix_class;

}  // namespace

void x86_print_option_help(FILE *stream) {
  fprintf(stream, "\nThe following i386/x86-64 specific disassembler options are supported for use\n"
                  "with the -M switch (multiple options should be separated by commas):\n");
  fprintf(stream, "  x86-64      Disassemble in 64bit mode\n");
  fprintf(stream, "  i386        Disassemble in 32bit mode\n");
  fprintf(stream, "  i8086       Disassemble in 16bit mode\n");
  fprintf(stream, "  att         Display instruction in AT&T syntax\n");
  fprintf(stream, "  intel       Display instruction in Intel syntax\n");
  fprintf(stream, "  att-mnemonic  (AT&T syntax only)\n"
                  "              Display instruction with AT&T mnemonic\n");
  fprintf(stream, "  intel-mnemonic  (AT&T syntax only)\n"
                  "              Display instruction with Intel mnemonic\n");
  fprintf(stream, "  addr64      Assume 64bit address size\n");
  fprintf(stream, "  addr32      Assume 32bit address size\n");
  fprintf(stream, "  addr16      Assume 16bit address size\n");
  fprintf(stream, "  data32      Assume 32bit data size\n");
  fprintf(stream, "  data16      Assume 16bit data size\n");
  fprintf(stream, "  suffix      Always display instruction suffix in AT&T syntax\n");
  fprintf(stream, "  amd64       Display instruction in AMD64 ISA\n");
  fprintf(stream, "  intel64     Display instruction in Intel64 ISA\n");
}

// ---------------------------------------------------------------- driver

namespace {

// A row's template: its leading letters by their known length, then the rest.
inline void x86_expand_row_template(x86_decode_state *s, const x86_opcode_row *row, int sizeflag) {
  int n = row->lit_len;
  int len = s->mnem_len;
  if (n > X86_OPBUF - 1 - len) n = X86_OPBUF - 1 - len;
  if (n <= 8 && len <= X86_OPBUF - 1) {
    // One word store; the mnemonic buffer has room past X86_OPBUF.
    memcpy(s->mnem + len, row->lit_text.text, 8);
  } else {
    for (int k = 0; k < n; k++) s->mnem[len + k] = row->tmpl[k];
  }
  s->mnem_len = len + n;
  // The commonest endings when they print nothing and touch no state, as
  // the general walk below would find.
  unsigned tail = row->tail;
  bool suffix = (sizeflag & X86_SUFFIX) != 0;
  bool nothing = tail == X86_TAIL_NONE || (tail == X86_TAIL_SB && (s->intel || !suffix)) ||
                 (tail == X86_TAIL_A && s->intel) ||
                 (tail == X86_TAIL_H && (s->intel || (s->prefixes & (X86_P_CS | X86_P_DS)) == 0)) ||
                 (tail == X86_TAIL_AT && s->mode == 2 && !(s->prefixes & X86_P_DATA) && !suffix) ||
                 (tail == X86_TAIL_NOT_P && s->last_rex2 < 0 && !suffix);
  if (nothing) {
    s->mnem[s->mnem_len] = '\0';
    return;
  }
  x86_expand_template(s, row->tmpl + row->lit_len, sizeflag);
}

void x86_parse_options(x86_decode_state *s, const char *text) {
  const char *p = text;
  while (p && *p) {
    const char *word = p;
    auto is = [&](const char *kw) { return strncmp(word, kw, strlen(kw)) == 0; };
    if (is("amd64")) {
      s->isa = 1;
    } else if (is("intel64")) {
      s->isa = 2;
    } else if (is("x86-64")) {
      s->mode = 2;
      s->sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (is("i386")) {
      s->mode = 1;
      s->sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (is("i8086")) {
      s->mode = 0;
      s->sizeflag &= ~(X86_AFLAG | X86_DFLAG);
    } else if (is("intel")) {
      if (strncmp(word + 5, "-mnemonic", 9) == 0)
        s->intel_mnemonic = true;
      else
        s->intel = true;
    } else if (is("att")) {
      s->intel = false;
      if (strncmp(word + 3, "-mnemonic", 9) == 0) s->intel_mnemonic = false;
    } else if (is("addr")) {
      if (s->mode == 2) {
        if (word[4] == '3' && word[5] == '2')
          s->sizeflag &= ~X86_AFLAG;
        else if (word[4] == '6' && word[5] == '4')
          s->sizeflag |= X86_AFLAG;
      } else {
        if (word[4] == '1' && word[5] == '6')
          s->sizeflag &= ~X86_AFLAG;
        else if (word[4] == '3' && word[5] == '2')
          s->sizeflag |= X86_AFLAG;
      }
    } else if (is("data")) {
      if (word[4] == '3' && word[5] == '2')
        s->sizeflag |= X86_DFLAG;
      else if (word[4] == '1' && word[5] == '6')
        s->sizeflag &= ~X86_DFLAG;
    } else if (is("suffix")) {
      s->sizeflag |= X86_SUFFIX;
    }
    p = strchr(p, ',');
    if (p) p++;
  }
}

// Mandatory-prefix column: the last of F3/F2 wins, then 66.
const x86_opcode_row *x86_pick_prefix_column(x86_decode_state *s, const x86_opcode_row *table) {
  int col = 0;
  uint32_t prefix = 0;
  int pos = -1;
  if (s->vex_len) {
    static const int cols[4] = {0, 2, 1, 3};
    (void)cols;
    return &table[s->vex_prefix == 0x66 ? 2 : s->vex_prefix == 0xf3 ? 1 : s->vex_prefix == 0xf2 ? 3 : 0];
  }
  if (s->prefixes & (X86_P_REPZ | X86_P_REPNZ)) {
    if (s->last_repz > s->last_repnz) {
      col = 1;
      prefix = X86_P_REPZ;
      pos = s->last_repz;
    } else {
      col = 3;
      prefix = X86_P_REPNZ;
      pos = s->last_repnz;
    }
    if (table[col].tmpl == nullptr && table[col].op[0].code == X86_REF_NONE &&
        (table[col].rule & 0xffff0000u) == (X86_RULE_IGNORED & 0xffff0000u))
      col = 0;
  }
  if (col == 0 && (s->prefixes & X86_P_DATA)) {
    col = 2;
    prefix = X86_P_DATA;
    pos = s->last_data;
  }
  if (col != 0) {
    s->used_prefixes |= prefix;
    if (pos >= 0) s->pending[pos] = 0;
  }
  return &table[col];
}

const x86_opcode_row *x86_pick_row(x86_decode_state *s, const x86_opcode_row *row) {
  while (row->tmpl == nullptr) {
    int idx = row->op[1].code;
    if (idx >= X86_EXT_BASE && row->op[0].code >= X86_REF_REG && row->op[0].code <= X86_REF_MODE) {
      const x86_opcode_row *t = x86_ext_table(row->op[0].code, idx);
      switch (row->op[0].code) {
        case X86_REF_REG: row = &t[s->reg]; break;
        case X86_REF_MOD: row = &t[s->mod == 3 ? 1 : 0]; break;
        case X86_REF_RM: row = &t[s->rm]; break;
        case X86_REF_PREFIX: row = x86_pick_prefix_column(s, t); break;
        default: row = &t[s->mode == 2 ? 1 : 0]; break;
      }
      continue;
    }
    switch (row->op[0].code) {
      case X86_REF_REG:
        if (idx < 0 || idx >= x86_reg_group_count) x86_abort_internal();
        row = &x86_reg_groups[idx][s->reg];
        break;
      case X86_REF_MOD:
        if (idx < 0 || idx >= x86_mod_table_count) x86_abort_internal();
        row = &x86_mod_tables[idx][s->mod == 3 ? 1 : 0];
        break;
      case X86_REF_RM:
        if (idx < 0 || idx >= x86_rm_table_count) x86_abort_internal();
        row = &x86_rm_tables[idx][s->rm];
        break;
      case X86_REF_PREFIX:
        if (idx < 0 || idx >= x86_prefix_table_count) x86_abort_internal();
        row = x86_pick_prefix_column(s, x86_prefix_tables[idx]);
        break;
      case X86_REF_MODE:
        if (idx < 0 || idx >= x86_mode_table_count) x86_abort_internal();
        row = &x86_mode_tables[idx][s->mode == 2 ? 1 : 0];
        break;
      case X86_REF_X87:
        x86_abort_internal();
        break;
      case X86_REF_NONE:
        return &x86_bad_row;
      default:
        // Three-byte maps, the vector prefixes and their length and W tables.
        row = x86_pick_vector_row(s, row);
        if (row == nullptr) return nullptr;
        break;
    }
  }
  return row;
}

bool x86_do_float(x86_decode_state *s, int opcode, int sizeflag) {
  int base = opcode - 0xd8;
  if (s->mod != 3) {
    int idx = base * 8 + s->reg;
    const char *name = x86_float_mem_names[idx];
    if (strcmp(name, "(bad)") == 0)
      x86_mnem_append(s, "\x02" "0\x02(bad)");
    else
      x86_expand_template(s, name, sizeflag);
    s->cur = 0;
    return x86_opnd_modrm(s, x86_float_mem_sizes[idx], sizeflag);
  }
  s->codep++;  // the ModRM byte
  const x86_opcode_row *row = &x86_float_reg_rows[base][s->reg];
  if (row->tmpl == nullptr) {
    const char *name = x86_float_groups[row->op[0].code][s->rm];
    if (strcmp(name, "(bad)") == 0)
      x86_mnem_append(s, "\x02" "0\x02(bad)");
    else
      x86_expand_template(s, name, sizeflag);
    if (opcode == 0xdf && s->reg == 4 && s->rm == 0) {
      s->cur = 0;
      x86_append_styled(s, ITS_REGISTER, s->intel ? "ax" : "%ax");
    }
    return true;
  }
  x86_expand_template(s, row->tmpl, sizeflag);
  for (int i = 0; i < 5; i++) {
    s->cur = i;
    if (row->op[i].fn && !row->op[i].fn(s, row->op[i].code, sizeflag)) return false;
  }
  return true;
}

// An operand's text, one out_styled call per style run (the first run, plain,
// may be empty), as x86_emit_text would cut the same text with its markers.
void x86_emit_operand(x86_decode_state *s, int i) {
  // Locals: the callback could change anything reachable, so fields would
  // be read again after every call.
  if (s->ctx->out_styled_text != nullptr) {
    int prev = 0, style = ITS_PLAIN;
    for (int r = 0; r < s->op_runs[i]; r++) {
      int at = s->op_run_pos[i][r];
      if (x86_out_run(s->ctx, (insn_text_style)style, s->op[i] + prev, at - prev) < 0) return;
      style = s->op_run_style[i][r];
      prev = at;
    }
    x86_out_run(s->ctx, (insn_text_style)style, s->op[i] + prev, s->op_len[i] - prev);
    return;
  }
  dis_styled_out_fn out = s->ctx->out_styled;
  void *stream = s->ctx->out_stream;
  const char *text = s->op[i];
  const uint8_t *pos = s->op_run_pos[i];
  const uint8_t *next = s->op_run_style[i];
  int runs = s->op_runs[i];
  int len = s->op_len[i];
  int style = ITS_PLAIN;
  int prev = 0;
  for (int r = 0; r < runs; r++) {
    int at = pos[r];
    if (out(stream, (insn_text_style)style, "%.*s", at - prev, text + prev) < 0) return;
    style = next[r];
    prev = at;
  }
  out(stream, (insn_text_style)style, "%.*s", len - prev, text + prev);
}

int32_t x86_fetch_failure(x86_decode_state *s) {
  dis_context *ctx = s->ctx;
  if (s->fb->fetched == 0) return -1;
  const char *name = nullptr;
  if (s->prefixes || s->fwait_pos >= 0 || (s->rex & X86_REX_OPCODE))
    name = x86_prefix_name(s->mode, s->fb->bytes[0], s->orig_sizeflag);
  if (name) {
    x86_emit_styled(ctx, ITS_MNEMONIC, "%s", name);
  } else {
    x86_emit_styled(ctx, ITS_DIRECTIVE, ".byte ");
    x86_emit_styled(ctx, ITS_IMMEDIATE, "%#x", (unsigned)s->fb->bytes[0]);
  }
  return 1;
}

int32_t x86_print_bad(x86_decode_state *s) {
  x86_emit_styled(s->ctx, ITS_PLAIN, "(bad)");
  return (int32_t)s->end_codep;
}

int32_t x86_decode(x86_decode_state *s, int syntax) {
  dis_context *ctx = s->ctx;
  x86_fetch_buffer *fb = s->fb;
  uint64_t mach = ctx->machine_bits;
  if (mach & 4) {
    s->mode = 1;
    s->sizeflag = X86_AFLAG | X86_DFLAG;
  } else if (mach == 2) {
    s->mode = 0;
    s->sizeflag = 0;
  } else {
    s->mode = 2;
    s->sizeflag = X86_AFLAG | X86_DFLAG;
  }
  s->intel = syntax < 0 ? (mach & 1) != 0 : syntax == 1;
  if (ctx->option_text) x86_parse_options(s, ctx->option_text);
  fb->sizeflag = s->sizeflag;
  s->orig_sizeflag = s->sizeflag;
  ctx->raw_bytes_per_line = 7;
  if (s->intel) {
    s->open_ch = '[', s->close_ch = ']', s->sep_ch = '+', s->scale_ch = '*';
  } else {
    s->open_ch = '(', s->close_ch = ')', s->sep_ch = ',', s->scale_ch = ',';
  }
  s->last_repz = s->last_repnz = s->last_data = s->last_addr = s->last_lock = s->last_rex = s->last_rex2 =
      s->last_seg = s->fwait_pos = -1;

  // Prefixes.
  bool bogus = false;
  int nprefix = 0;
  for (;;) {
    if (nprefix >= X86_MAX_PREFIXES) {
      bogus = true;
      break;
    }
    if (!x86_fetch_bytes(ctx, s->codep + 1)) return x86_fetch_failure(s);
    uint8_t b = fb->bytes[s->codep];
    // Most instructions start with their opcode: leave without the switch.
    if (!x86_prefix_class.maybe_prefix[b]) break;
    uint8_t newrex = 0;
    bool done = false;
    switch (b) {
      case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
      case 0x48: case 0x49: case 0x4a: case 0x4b: case 0x4c: case 0x4d: case 0x4e: case 0x4f:
        if (s->mode != 2) {
          done = true;
          break;
        }
        newrex = b;
        s->last_rex = s->npending;
        break;
      case 0xd5:
        if (s->mode == 2) {
          if (s->last_rex >= 0) {
            bogus = true;
            break;
          }
          if (!x86_fetch_bytes(ctx, s->codep + 2)) return x86_fetch_failure(s);
          s->rex2_payload = fb->bytes[s->codep + 1];
          s->rex2 = s->rex2_payload >> 4;
          s->rex = (uint8_t)((s->rex2_payload & 0xf) | X86_REX_OPCODE);
          s->codep += 2;
          s->last_rex2 = s->npending;
          s->pending[s->npending++] = 0xd5;
        }
        done = true;
        break;
      case 0xf3: s->prefixes |= X86_P_REPZ; s->last_repz = s->npending; break;
      case 0xf2: s->prefixes |= X86_P_REPNZ; s->last_repnz = s->npending; break;
      case 0xf0: s->prefixes |= X86_P_LOCK; s->last_lock = s->npending; break;
      case 0x2e:
        s->prefixes |= X86_P_CS; s->last_seg = s->npending;
        if (s->mode != 2) s->active_seg = X86_P_CS;
        break;
      case 0x36:
        s->prefixes |= X86_P_SS; s->last_seg = s->npending;
        if (s->mode != 2) s->active_seg = X86_P_SS;
        break;
      case 0x3e:
        s->prefixes |= X86_P_DS; s->last_seg = s->npending;
        if (s->mode != 2) s->active_seg = X86_P_DS;
        break;
      case 0x26:
        s->prefixes |= X86_P_ES; s->last_seg = s->npending;
        if (s->mode != 2) s->active_seg = X86_P_ES;
        break;
      case 0x64: s->prefixes |= X86_P_FS; s->last_seg = s->npending; s->active_seg = X86_P_FS; break;
      case 0x65: s->prefixes |= X86_P_GS; s->last_seg = s->npending; s->active_seg = X86_P_GS; break;
      case 0x66: s->prefixes |= X86_P_DATA; s->last_data = s->npending; break;
      case 0x67: s->prefixes |= X86_P_ADDR; s->last_addr = s->npending; break;
      case 0x9b:
        s->fwait_pos = (int)s->codep;
        if (s->prefixes || s->rex) {
          s->prefixes |= X86_P_FWAIT;
          s->codep++;
          if (s->rex) bogus = true;
          done = true;
          break;
        }
        s->prefixes = X86_P_FWAIT;
        break;
      default:
        done = true;
        break;
    }
    if (done || bogus) break;
    if (s->rex) {
      bogus = true;
      break;
    }
    if (b != 0x9b) s->pending[s->npending++] = b;
    s->rex = newrex;
    s->codep++;
    nprefix++;
  }
  if (bogus) {
    for (int i = 0; i < s->npending && s->pending[i]; i++)
      x86_emit_styled(ctx, ITS_MNEMONIC, "%s%s", i == 0 ? "" : " ", x86_prefix_name(s->mode, s->pending[i], s->sizeflag));
    return s->npending;
  }

  // Opcode and map.
  if (!x86_fetch_bytes(ctx, s->codep + 1)) return x86_fetch_failure(s);
  int opcode = fb->bytes[s->codep];
  s->opcode_pos = s->codep;
  s->two_source = opcode == 0x62 || opcode == 0xc8;
  if ((s->prefixes & X86_P_FWAIT) && (opcode < 0xd8 || opcode > 0xdf)) {
    int i;
    for (i = 0; i < s->npending && i < s->fwait_pos && s->pending[i]; i++)
      x86_emit_styled(ctx, ITS_MNEMONIC, "%s ", x86_prefix_name(s->mode, s->pending[i], s->sizeflag));
    x86_emit_styled(ctx, ITS_MNEMONIC, "fwait");
    return s->fwait_pos + 1;
  }
  const x86_opcode_row *row;
  bool two_byte = false;
  if (s->last_rex2 >= 0 && (s->rex2 & 8)) {
    two_byte = true;
  } else if (opcode == 0x0f) {
    s->codep++;
    if (!x86_fetch_bytes(ctx, s->codep + 1)) return x86_fetch_failure(s);
    opcode = fb->bytes[s->codep];
    two_byte = true;
  }
  if (two_byte) {
    if (s->last_rex2 >= 0 && (opcode == 0x38 || opcode == 0x3a)) return x86_fetch_failure(s);
    row = &x86_two_byte_map[opcode];
    s->need_modrm = x86_two_byte_has_modrm[opcode] != 0;
  } else {
    row = &x86_one_byte_map[opcode];
    s->need_modrm = x86_one_byte_has_modrm[opcode] != 0;
  }
  s->opcode = opcode;
  s->codep++;
  s->cond = opcode & 0xf;
  int sizeflag = s->sizeflag;
  if (s->prefixes & X86_P_ADDR) sizeflag ^= X86_AFLAG;
  if (s->prefixes & X86_P_DATA) sizeflag ^= X86_DFLAG;
  s->end_codep = s->codep;
  s->modrm_pos = s->codep;
  if (s->need_modrm) {
    if (!x86_fetch_bytes(ctx, s->codep + 1)) return x86_fetch_failure(s);
    uint8_t m = fb->bytes[s->codep];
    s->mod = m >> 6;
    s->reg = (m >> 3) & 7;
    s->rm = m & 7;
  }

  bool table_path = !(row->tmpl == nullptr && row->op[0].code == X86_REF_X87);
  if (!table_path) {
    if (!x86_fetch_sib(s, sizeflag) || !x86_do_float(s, s->opcode, sizeflag)) return x86_fetch_failure(s);
  } else {
    row = x86_pick_row(s, row);
    if (row == nullptr) return x86_fetch_failure(s);
    s->row = row;
    if (row->tmpl[0] == '(' && strcmp(row->tmpl, "(bad)") == 0)
      x86_mnem_append(s, "\x02" "0\x02(bad)");
    else
      x86_expand_row_template(s, row, sizeflag);
    if (!x86_fetch_sib(s, sizeflag)) return x86_fetch_failure(s);
    for (int i = 0, n = row->nfn; i < n; i++) {
      s->cur = i;
      if (row->op[i].fn && !row->op[i].fn(s, row->op[i].code, sizeflag)) return x86_fetch_failure(s);
    }
    // A row whose operands left the ModRM byte alone still owns it.
    if (s->need_modrm && !s->rewound && row != &x86_bad_row && s->codep == s->modrm_pos) s->codep++;
  }

  // Instruction information.
  ctx->info_valid = 0;
  ctx->delay_slot_count = 0;
  ctx->access_size = 0;
  ctx->insn_kind = DIS_INSN_NOT_BRANCH;
  ctx->branch_target = 0;
  ctx->branch_target2 = 0;
  bool is_jump = false;
  if (table_path) {
    int detect = 0;
    // Only a row with a branch operand can be a jump; its printer said so.
    for (int i = 0; i < (s->branch_op ? 5 : 0); i++) {
      const x86_operand_slot &op = s->row->op[i];
      if (op.fn == x86_opnd_branch_target || op.fn == x86_opnd_indirect_branch)
        detect |= 1;
      else if (op.fn == x86_fix_bnd_prefix || (op.fn == nullptr && op.code == 0))
        detect |= 2;
      else if (op.fn == nullptr && (op.code == SZ_COND || op.code == SZ_LOOP))
        detect |= 4;
    }
    if ((detect & 3) == 3) {
      is_jump = true;
      if (detect & 4)
        ctx->insn_kind = DIS_INSN_COND_JUMP;
      else
        ctx->insn_kind = strncmp(s->row->tmpl, "call", 4) == 0 ? DIS_INSN_CALL : DIS_INSN_JUMP;
    }

    // Prefix checks.
    if (s->vex_len && s->vvvv != 0 && !s->vvvv_used && s->row != &x86_bad_row) return x86_print_bad(s);
    uint32_t rule = s->row->rule;
    if ((rule & X86_RULE_NO_REX2) && s->last_rex2 >= 0 && !(s->rex2 & 0x10)) return x86_print_bad(s);
    rule &= ~X86_RULE_NO_REX2;
    if (s->vex_len) {
      // Under VEX and XOP the prefix requirement applies to the implied prefix.
      if ((rule == X86_RULE_DATA && s->vex_prefix != 0x66) ||
          (rule == X86_RULE_NO_REP && (s->vex_prefix == 0xf3 || s->vex_prefix == 0xf2)) ||
          (rule == X86_RULE_NO_PREFIX && s->vex_prefix != 0))
        return x86_print_bad(s);
      rule = 0;
    }
    switch (rule) {
      case X86_RULE_DATA:
        if (!(s->prefixes & X86_P_DATA)) return x86_print_bad(s);
        s->used_prefixes |= X86_P_DATA;
        [[fallthrough]];
      case X86_RULE_OPCODE:
        if (((s->prefixes & (X86_P_REPZ | X86_P_REPNZ)) != 0 &&
             (s->used_prefixes & (X86_P_REPZ | X86_P_REPNZ)) == 0) ||
            ((s->prefixes & (X86_P_REPZ | X86_P_REPNZ | X86_P_DATA)) == X86_P_DATA &&
             (s->used_prefixes & X86_P_DATA) == 0))
          return x86_print_bad(s);
        break;
      case X86_RULE_IGNORED:
        s->used_prefixes &= ~(X86_P_REPZ | X86_P_REPNZ | X86_P_DATA);
        if (s->last_data >= 0) s->pending[s->last_data] = 0x66;
        if (s->last_repz >= 0) s->pending[s->last_repz] = 0xf3;
        if (s->last_repnz >= 0) s->pending[s->last_repnz] = 0xf2;
        break;
      default:
        break;
    }
  }

  // Consumed prefixes leave the list.
  if (s->last_rex >= 0 && (s->rex ^ s->rex_used) == 0 && !s->vex_len) s->pending[s->last_rex] = 0;
  if (s->last_rex2 >= 0 &&
      ((s->rex2 & 0x10) || (((s->rex2 & 7) ^ (s->rex2_used & 7)) == 0 && (s->rex ^ s->rex_used) == 0 && (s->rex2 & 7))))
    s->pending[s->last_rex2] = 0;
  if ((s->prefixes & (X86_P_CS | X86_P_SS | X86_P_DS | X86_P_ES | X86_P_FS | X86_P_GS)) != 0 &&
      (s->used_prefixes & s->active_seg) != 0 && s->last_seg >= 0)
    s->pending[s->last_seg] = 0;
  if ((s->prefixes & X86_P_ADDR) && (s->used_prefixes & X86_P_ADDR) && s->last_addr >= 0) s->pending[s->last_addr] = 0;
  if ((s->prefixes & X86_P_DATA) && (s->used_prefixes & X86_P_DATA) && !s->vex_len && s->last_data >= 0)
    s->pending[s->last_data] = 0;

  int prefix_len = 0;
  for (int i = 0; i < s->npending; i++) {
    if (!s->pending[i]) continue;
    const char *name = x86_prefix_name(s->mode, s->pending[i], s->orig_sizeflag);
    if (name == nullptr) continue;
    prefix_len += (int)strlen(name) + 1;
    if (s->pending[i] == 0xd5) {
      x86_emit_styled(ctx, ITS_MNEMONIC, "{%s 0x%x} ", name, (unsigned)s->rex2_payload);
    } else {
      char word[16];
      size_t n = strlen(name);
      memcpy(word, name, n);
      word[n] = ' ';
      word[n + 1] = '\0';
      x86_emit_text(ctx, ITS_MNEMONIC, word, n + 1);
    }
  }

  if (s->codep > (uint32_t)X86_MAX_LEN) {
    x86_emit_styled(ctx, ITS_PLAIN, "(bad)");
    return X86_MAX_LEN;
  }

  // AT&T prints the operands last to first, except for the two-source forms.
  bool forward = s->intel || s->two_source;
  unsigned present = 0;  // bit i: operand i has text
  for (int i = 0; i < 5; i++)
    if (s->op_len[i] | s->op_runs[i]) present |= 1u << i;
  int mnem_n = s->mnem_len;
  if (present) {
    // "%s%*s": the mnemonic padded to column 7, at least one blank, written
    // in place after the mnemonic (the buffer has room for the blanks).
    int pad = 7 - (prefix_len + mnem_n);
    if (pad < 1) pad = 1;
    memset(s->mnem + mnem_n, ' ', 8);
    mnem_n += pad;
    s->mnem[mnem_n] = '\0';
  }
  // One run unless the text holds a style marker (the "(bad)" forms).
  if (s->mnem_marked)
    x86_emit_text(ctx, ITS_MNEMONIC, s->mnem, (size_t)mnem_n);
  else
    x86_out_run(ctx, ITS_MNEMONIC, s->mnem, mnem_n);
  bool comma = false;
  unsigned shown_addr = s->addr_ops & ~s->riprel_ops & 31u;
  for (unsigned todo = present; todo != 0;) {
    int i = forward ? __builtin_ctz(todo) : 31 - __builtin_clz(todo);
    todo &= ~(1u << i);
    if (comma) x86_out_run(ctx, ITS_PLAIN, ",", 1);
    if (shown_addr & (1u << i)) {
      if (is_jump) {
        ctx->info_valid = 1;
        ctx->delay_slot_count = 0;
        ctx->access_size = 0;
        ctx->branch_target = s->op_addr[i];
        ctx->branch_target2 = 0;
      }
      ctx->show_address_fn(s->op_addr[i], ctx);
    } else {
      x86_emit_operand(s, i);
    }
    comma = true;
  }
  // The first RIP-relative operand in printing order gets the comment.
  unsigned riprel = s->addr_ops & s->riprel_ops & 31u;
  if (riprel != 0) {
    int riprel_op = forward ? __builtin_ctz(riprel) : 31 - __builtin_clz(riprel);
    x86_emit_styled(ctx, ITS_COMMENT, "        # ");
    ctx->show_address_fn(s->address + s->codep + s->op_addr[riprel_op], ctx);
  }
  return (int32_t)s->codep;
}

}  // namespace

int32_t x86_decode_and_print(uint64_t address, dis_context *ctx, int syntax) {
  x86_decode_state st;
  constexpr size_t clear_from = offsetof(x86_decode_state, mode);
  constexpr size_t clear_to = offsetof(x86_decode_state, mnem);
  static_assert(clear_to - clear_from <= 256, "per-instruction state outgrew a few stores");
  memset(reinterpret_cast<char *>(&st) + clear_from, 0, clear_to - clear_from);
  st.mnem[0] = '\0';
  x86_fetch_buffer fb;
  fb.start = address;
  fb.sizeflag = 0;
  fb.fetched = 0;
  fb.copied = 0;
  fb.bytes = fb.buf;
  // The default reader over one-octet units: the instruction is read in
  // place, as x86_fetch_more would set it up for its first byte.
  if (ctx->fetch_bytes_fn == dis_read_from_buffer && ctx->octets_per_unit <= 1 && address >= ctx->code_bytes_vma) {
    uint64_t off = address - ctx->code_bytes_vma;
    if (off < ctx->code_bytes_len && (ctx->stop_address == 0 || address < ctx->stop_address)) {
      uint64_t avail = ctx->code_bytes_len - off;
      if (ctx->stop_address != 0 && ctx->stop_address - address < avail) avail = ctx->stop_address - address;
      fb.bytes = ctx->code_bytes + off;
      fb.copied = avail < (uint64_t)X86_FETCH_MAX ? (uint32_t)avail : (uint32_t)X86_FETCH_MAX;
    }
  }
  st.ctx = ctx;
  st.address = address;
  st.fb = &fb;
  ctx->printer_state = &fb;
  int32_t res = x86_decode(&st, syntax);
  ctx->printer_state = nullptr;
  return res;
}

int32_t x86_show_insn(uint64_t address, dis_context *ctx) { return x86_decode_and_print(address, ctx, -1); }
int32_t x86_show_insn_att(uint64_t address, dis_context *ctx) { return x86_decode_and_print(address, ctx, 0); }
int32_t x86_show_insn_intel(uint64_t address, dis_context *ctx) { return x86_decode_and_print(address, ctx, 1); }
