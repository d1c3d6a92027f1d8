// Prefixes of the x86 printer: the legacy, REX and REX2 bytes before the
// opcode, the prefix rule of the instruction's row, and the prefixes the
// instruction leaves unused, printed before its mnemonic. The steps the
// decode walk takes for every instruction are inline here, so that the walk
// makes no call for them; the rarer paths are in x86-prefixes.cc.
//
// Traps: REX and REX2 count only in 64-bit mode and must come last; a REX
// followed by another prefix, REX before REX2, or more than
// X86_MAX_PREFIXES prefixes make the bytes print as bare prefix names. FWAIT
// (9B) is a prefix of the x87 escapes D8-DF only; before anything else it is
// an instruction of its own.
#ifndef DISASM_X86_PREFIXES_H
#define DISASM_X86_PREFIXES_H

#include <cstring>

#include "disasm/x86-dis.h"

const char *x86_prefix_name(int mode, int byte, int sizeflag);
// Prefixes that make no instruction: their names, one after another; the
// number of prefix bytes.
int32_t x86_print_bogus_prefixes(x86_decode_state *s);
// FWAIT before a byte other than an x87 escape: the prefixes before it and
// "fwait"; the length up to and with the FWAIT byte.
int32_t x86_print_lone_fwait(x86_decode_state *s);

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

inline constexpr x86_prefix_class_table x86_prefix_class;

// Reads the prefixes before the opcode; false when the instruction ends
// there (a failed fetch, or prefixes that make no instruction, printed),
// with *RESULT the length to return.
static inline bool x86_read_prefixes(x86_decode_state *s, int32_t *result) {
  dis_context *ctx = s->ctx;
  x86_fetch_buffer *fb = s->fb;
  s->last_repz = s->last_repnz = s->last_data = s->last_addr = s->last_lock = s->last_rex = s->last_rex2 =
      s->last_seg = s->fwait_pos = -1;
  bool bogus = false;
  int nprefix = 0;
  // The position in a local: the prefix bytes stored in the state could
  // otherwise be its own bytes to the compiler.
  uint32_t codep = s->codep;
  for (;;) {
    if (nprefix >= X86_MAX_PREFIXES) {
      bogus = true;
      break;
    }
    if (!x86_fetch_into(ctx, fb, codep + 1)) {
      s->codep = codep;
      *result = x86_fetch_failure(s);
      return false;
    }
    uint8_t b = fb->bytes[codep];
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
          if (!x86_fetch_into(ctx, fb, codep + 2)) {
            s->codep = codep;
            *result = x86_fetch_failure(s);
            return false;
          }
          s->rex2_payload = fb->bytes[codep + 1];
          s->rex2 = s->rex2_payload >> 4;
          s->rex = (uint8_t)((s->rex2_payload & 0xf) | X86_REX_OPCODE);
          codep += 2;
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
        s->fwait_pos = (int)codep;
        if (s->prefixes || s->rex) {
          s->prefixes |= X86_P_FWAIT;
          codep++;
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
    codep++;
    nprefix++;
  }
  s->codep = codep;
  if (bogus) {
    *result = x86_print_bogus_prefixes(s);
    return false;
  }
  return true;
}

// The row's prefix rule and the vvvv field: false when the instruction
// breaks them (it is then "(bad)"); marks the prefixes the rule consumes.
static inline bool x86_prefixes_fit_row(x86_decode_state *s) {
  if (s->vex_len == 4 && s->evex_variant == 1 &&
      ((!s->evex_b && (s->vvvv != 0 || !s->evex_vprime)) || (s->evex_aaa & 3) || s->evex_ll != 0 || s->evex_z))
    return false;
  if (s->vex_len && s->vvvv != 0 && !s->vvvv_used && s->row != &x86_bad_row) return false;
  uint32_t rule = s->row->rule;
  if ((rule & X86_RULE_NO_REX2) && s->last_rex2 >= 0 && !(s->rex2 & 0x10)) return false;
  rule &= ~X86_RULE_NO_REX2;
  if (s->vex_len) {
    // Under VEX and XOP the prefix requirement applies to the implied prefix.
    if ((rule == X86_RULE_DATA && s->vex_prefix != 0x66) ||
        (rule == X86_RULE_NO_REP && (s->vex_prefix == 0xf3 || s->vex_prefix == 0xf2)) ||
        (rule == X86_RULE_NO_PREFIX && s->vex_prefix != 0))
      return false;
    rule = 0;
  }
  switch (rule) {
    case X86_RULE_DATA:
      if (!(s->prefixes & X86_P_DATA)) return false;
      s->used_prefixes |= X86_P_DATA;
      [[fallthrough]];
    case X86_RULE_OPCODE:
      if (((s->prefixes & (X86_P_REPZ | X86_P_REPNZ)) != 0 && (s->used_prefixes & (X86_P_REPZ | X86_P_REPNZ)) == 0) ||
          ((s->prefixes & (X86_P_REPZ | X86_P_REPNZ | X86_P_DATA)) == X86_P_DATA &&
           (s->used_prefixes & X86_P_DATA) == 0))
        return false;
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
  return true;
}

// Takes the prefixes the instruction used off the list printed before it.
static inline void x86_drop_used_prefixes(x86_decode_state *s) {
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
}

// Prints the prefixes left on the list; returns the characters printed.
static inline int x86_print_prefixes(x86_decode_state *s) {
  int prefix_len = 0;
  for (int i = 0; i < s->npending; i++) {
    if (!s->pending[i]) continue;
    const char *name = x86_prefix_name(s->mode, s->pending[i], s->orig_sizeflag);
    if (name == nullptr) continue;
    prefix_len += (int)strlen(name) + 1;
    if (s->pending[i] == 0xd5) {
      x86_emit_styled(s->ctx, ITS_MNEMONIC, "{%s 0x%x} ", name, (unsigned)s->rex2_payload);
    } else {
      char word[16];
      size_t n = strlen(name);
      memcpy(word, name, n);
      word[n] = ' ';
      word[n + 1] = '\0';
      x86_emit_text(s->ctx, ITS_MNEMONIC, word, n + 1);
    }
  }
  return prefix_len;
}

#endif
