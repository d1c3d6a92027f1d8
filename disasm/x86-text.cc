// Styled text of the x86 printer: the mnemonic and operand buffers of one
// instruction, and the emitter that hands the caller its styled runs.
//
// Traps: every append is bounded by the buffer (X86_OPBUF); the buffers live
// in the decode state on the caller's stack. A style marker is "\x02" digit
// "\x02" (a hex letter in place of the digit returns to plain); a lone 0x02
// is ordinary text.
//
// Speed: nothing is allocated or formatted per instruction beyond the output
// calls. Operand texts carry their style changes as positions rather than
// markers, so printing them needs no scan, yet the caller sees the very runs
// (empty ones included) that cutting marked text would give. Only mnemonic
// texts that carry a marker (the "(bad)" forms) are cut at their markers.
#include <cstdarg>
#include <cstring>

#include "disasm/x86-dis.h"

namespace {

constexpr int X86_EMIT_BUF = 50;

// The pieces are a few bytes long: a plain loop beats a library call.
void x86_buf_append(char *buf, int *len, const char *text) {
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
inline void x86_op_append(x86_decode_state *s, const char *text) {
  int i = s->cur;
  int len = s->op_len[i];
  char *out = s->op[i];
  while (len < X86_OPBUF - 1 && *text != '\0') out[len++] = *text++;
  s->op_len[i] = len;
}

}  // namespace

// ---------------------------------------------------------------- output

// Hands a NUL-terminated text of known length to out_styled, one call per
// run between style markers.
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
    if (n >= X86_EMIT_BUF) DIS_INTERNAL_ERROR();
    text = buf;
    len = (size_t)n;
  }
  return x86_emit_text(ctx, style, text, len);
}

// ---------------------------------------------------------------- buffers

void x86_append(x86_decode_state *s, const char *text) { x86_op_append(s, text); }

void x86_append_styled(x86_decode_state *s, insn_text_style style, const char *text) {
  x86_op_style(s, style);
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
