// x86 operand printers: registers, immediates, branch targets, string and
// offset operands, the fix-ups that turn prefixes into words, and the memory
// operand with 16-, 32- and 64-bit addressing in AT&T and Intel syntax.
//
// Traps: every byte read goes through x86_fetch_bytes first; a printer that
// rejects its encoding rewinds the instruction to its opcode byte, so later
// printers read from there (the length shown is then the opcode's).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "disasm/x86-dis.h"
#include "util/hexdigits.h"

namespace {

// Indexed by the 3-bit register number. Entries 4 to 7 name the high-byte registers, and the same
// numbers mean %spl to %dil in names8rex once a REX or REX2 prefix is present, so the choice of
// table matters as much as the index.
constexpr x86_reg_name names8[] = {x86_rn("%al"), x86_rn("%cl"), x86_rn("%dl"), x86_rn("%bl"),
                                   x86_rn("%ah"), x86_rn("%ch"), x86_rn("%dh"), x86_rn("%bh")};
constexpr x86_reg_name names8rex[] = {
    x86_rn("%al"),   x86_rn("%cl"),   x86_rn("%dl"),   x86_rn("%bl"),   x86_rn("%spl"),  x86_rn("%bpl"),
    x86_rn("%sil"),  x86_rn("%dil"),  x86_rn("%r8b"),  x86_rn("%r9b"),  x86_rn("%r10b"), x86_rn("%r11b"),
    x86_rn("%r12b"), x86_rn("%r13b"), x86_rn("%r14b"), x86_rn("%r15b"), x86_rn("%r16b"), x86_rn("%r17b"),
    x86_rn("%r18b"), x86_rn("%r19b"), x86_rn("%r20b"), x86_rn("%r21b"), x86_rn("%r22b"), x86_rn("%r23b"),
    x86_rn("%r24b"), x86_rn("%r25b"), x86_rn("%r26b"), x86_rn("%r27b"), x86_rn("%r28b"), x86_rn("%r29b"),
    x86_rn("%r30b"), x86_rn("%r31b")};
constexpr x86_reg_name names16[] = {x86_rn("%ax"),   x86_rn("%cx"),   x86_rn("%dx"),   x86_rn("%bx"),   x86_rn("%sp"),
                                    x86_rn("%bp"),   x86_rn("%si"),   x86_rn("%di"),   x86_rn("%r8w"),  x86_rn("%r9w"),
                                    x86_rn("%r10w"), x86_rn("%r11w"), x86_rn("%r12w"), x86_rn("%r13w"), x86_rn("%r14w"),
                                    x86_rn("%r15w"), x86_rn("%r16w"), x86_rn("%r17w"), x86_rn("%r18w"), x86_rn("%r19w"),
                                    x86_rn("%r20w"), x86_rn("%r21w"), x86_rn("%r22w"), x86_rn("%r23w"), x86_rn("%r24w"),
                                    x86_rn("%r25w"), x86_rn("%r26w"), x86_rn("%r27w"), x86_rn("%r28w"), x86_rn("%r29w"),
                                    x86_rn("%r30w"), x86_rn("%r31w")};
constexpr x86_reg_name names32[] = {x86_rn("%eax"),  x86_rn("%ecx"),  x86_rn("%edx"),  x86_rn("%ebx"),  x86_rn("%esp"),
                                    x86_rn("%ebp"),  x86_rn("%esi"),  x86_rn("%edi"),  x86_rn("%r8d"),  x86_rn("%r9d"),
                                    x86_rn("%r10d"), x86_rn("%r11d"), x86_rn("%r12d"), x86_rn("%r13d"), x86_rn("%r14d"),
                                    x86_rn("%r15d"), x86_rn("%r16d"), x86_rn("%r17d"), x86_rn("%r18d"), x86_rn("%r19d"),
                                    x86_rn("%r20d"), x86_rn("%r21d"), x86_rn("%r22d"), x86_rn("%r23d"), x86_rn("%r24d"),
                                    x86_rn("%r25d"), x86_rn("%r26d"), x86_rn("%r27d"), x86_rn("%r28d"), x86_rn("%r29d"),
                                    x86_rn("%r30d"), x86_rn("%r31d")};
constexpr x86_reg_name names64[] = {
    x86_rn("%rax"), x86_rn("%rcx"), x86_rn("%rdx"), x86_rn("%rbx"), x86_rn("%rsp"), x86_rn("%rbp"), x86_rn("%rsi"),
    x86_rn("%rdi"), x86_rn("%r8"),  x86_rn("%r9"),  x86_rn("%r10"), x86_rn("%r11"), x86_rn("%r12"), x86_rn("%r13"),
    x86_rn("%r14"), x86_rn("%r15"), x86_rn("%r16"), x86_rn("%r17"), x86_rn("%r18"), x86_rn("%r19"), x86_rn("%r20"),
    x86_rn("%r21"), x86_rn("%r22"), x86_rn("%r23"), x86_rn("%r24"), x86_rn("%r25"), x86_rn("%r26"), x86_rn("%r27"),
    x86_rn("%r28"), x86_rn("%r29"), x86_rn("%r30"), x86_rn("%r31")};
constexpr x86_reg_name names_xmm[] = {
    x86_rn("%xmm0"),  x86_rn("%xmm1"),  x86_rn("%xmm2"),  x86_rn("%xmm3"),  x86_rn("%xmm4"),  x86_rn("%xmm5"),
    x86_rn("%xmm6"),  x86_rn("%xmm7"),  x86_rn("%xmm8"),  x86_rn("%xmm9"),  x86_rn("%xmm10"), x86_rn("%xmm11"),
    x86_rn("%xmm12"), x86_rn("%xmm13"), x86_rn("%xmm14"), x86_rn("%xmm15"), x86_rn("%xmm16"), x86_rn("%xmm17"),
    x86_rn("%xmm18"), x86_rn("%xmm19"), x86_rn("%xmm20"), x86_rn("%xmm21"), x86_rn("%xmm22"), x86_rn("%xmm23"),
    x86_rn("%xmm24"), x86_rn("%xmm25"), x86_rn("%xmm26"), x86_rn("%xmm27"), x86_rn("%xmm28"), x86_rn("%xmm29"),
    x86_rn("%xmm30"), x86_rn("%xmm31")};
constexpr x86_reg_name names_mm[] = {x86_rn("%mm0"), x86_rn("%mm1"), x86_rn("%mm2"), x86_rn("%mm3"),
                                     x86_rn("%mm4"), x86_rn("%mm5"), x86_rn("%mm6"), x86_rn("%mm7")};
// Eight entries, so that a 3-bit reg field can index the table directly. Numbers 6 and 7 name no
// segment register and print as "%?".
constexpr x86_reg_name names_seg[] = {x86_rn("%es"), x86_rn("%cs"), x86_rn("%ss"), x86_rn("%ds"),
                                      x86_rn("%fs"), x86_rn("%gs"), x86_rn("%?"),  x86_rn("%?")};
// Only four entries, unlike the 32-entry tables, so the number has to be checked before this table
// is indexed; print_register turns anything above 3 into "(bad)".
constexpr x86_reg_name names_bnd[] = {x86_rn("%bnd0"), x86_rn("%bnd1"), x86_rn("%bnd2"), x86_rn("%bnd3")};
// Indexed by rm in 16-bit addressing. Entry 6 is reached only with a nonzero mod, since mod 0 with
// rm 6 means a bare 16-bit address and is printed before the table is used.
const char *const att_index16[] = {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "%bp", "%bx"};
const char *const intel_index16[] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

const char INTERNAL_ERROR[] = "<internal disassembler error>";

// Names are kept in AT&T form with their leading '%', and Intel syntax starts one character later:
// "%ds" becomes "ds". A string passed here must therefore begin with exactly one character that
// Intel syntax drops.
void append_reg(x86_decode_state *s, const char *name) {
  x86_append_styled(s, ITS_REGISTER, name + (s->intel ? 1 : 0));
}

void append_reg(x86_decode_state *s, const x86_reg_name &name) { x86_append_reg_name(s, name); }

void append_plain(x86_decode_state *s, const char *text) { x86_append_styled(s, ITS_PLAIN, text); }

// Reads n little-endian bytes at codep: 34 12 with n = 2 gives 0x1234. On a failed fetch neither
// codep nor *out is changed, and the printers pass the false on to end the instruction. The fetch
// has to come before fb->bytes is read, because the first fetch may point it at the caller's own
// buffer.
bool get_bytes(x86_decode_state *s, int n, uint64_t *out) {
  if (!x86_fetch_bytes(s->ctx, s->codep + n)) return false;
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | s->fb->bytes[s->codep + i];
  s->codep += n;
  *out = v;
  return true;
}

bool get16(x86_decode_state *s, uint64_t *v) { return get_bytes(s, 2, v); }
bool get32(x86_decode_state *s, uint64_t *v) { return get_bytes(s, 4, v); }
bool get32s(x86_decode_state *s, uint64_t *v) {
  if (!get_bytes(s, 4, v)) return false;
  *v = (uint64_t)(int64_t)(int32_t)(uint32_t)*v;
  return true;
}

// Appends PREFIX (when not NUL), "0x" and the value in lower-case hex (the
// "0x%lx" form) to the current operand without going through the
// formatting library, which dominates the cost of a line otherwise. The
// digits are placed from the end once their count is known.
__attribute__((always_inline)) inline void write_hex(x86_op_writer &w, char prefix, uint64_t v) {
  // Counts the hex digits from the highest set bit, rounding up: 0xf has 60 leading zeros, so 7 /
  // 4 = 1 digit, and 0x10 has 59, so 8 / 4 = 2. Zero is handled apart because __builtin_clzll(0)
  // is undefined.
  const int digits = v == 0 ? 1 : (67 - __builtin_clzll(v)) / 4;
  const int n = (prefix != '\0' ? 1 : 0) + 2 + digits;
  // Operand text may grow to X86_OPBUF - 1 characters at most. Both paths keep that limit: this
  // one writes only if the whole number fits, the one below cuts the number off.
  if (w.len + n <= X86_OPBUF - 1) {
    // The common case: straight into the operand.
    char *out = w.text + w.len;
    if (prefix != '\0') *out++ = prefix;
    out[0] = '0';
    out[1] = 'x';
    util_put_hex(out + 2, v, digits);
    w.len += n;
    return;
  }
  // At the end of the buffer: as much of the text as fits.
  char tmp[20];
  // The longest text is a prefix character, "0x" and 16 digits, 19 characters in all, so it fits
  // tmp.
  char *out = tmp;
  if (prefix != '\0') *out++ = prefix;
  out[0] = '0';
  out[1] = 'x';
  util_put_hex(out + 2, v, digits);
  for (int j = 0; j < n && w.len < X86_OPBUF - 1; j++) w.text[w.len++] = tmp[j];
}

void append_hex(x86_decode_state *s, char prefix, uint64_t v) {
  x86_op_writer w = x86_op_begin(s);
  write_hex(w, prefix, v);
  x86_op_end(s, w);
}

// print_operand_value and x86_signed_disp_text through a writer.
void write_operand_value(x86_op_writer &w, int mode, uint64_t v, insn_text_style style) {
  // Mode 2 is 64-bit mode. In the other modes a value that was sign-extended to 64 bits is cut
  // back to 32, so -1 prints as 0xffffffff.
  if (mode != 2) v &= 0xffffffffu;
  x86_w_style(w, style);
  write_hex(w, '\0', v);
}

// Writes a sign and a magnitude, so -8 comes out as "-0x8" and not as a long two's complement
// number. A positive value gets no '+'; Intel callers that need one between terms add it
// themselves.
void write_signed_disp(x86_op_writer &w, int mode, int64_t value) {
  if (value < 0) {
    x86_w_char(w, ITS_ADDRESS_OFFSET, '-');
    // The most negative value has no positive counterpart, and negating it would overflow, so its
    // magnitude is written as fixed text chosen by the mode.
    if (value == INT64_MIN) {
      const char *text = mode == 2 ? "0x8000000000000000" : mode == 1 ? "0x80000000" : "0x8000";
      while (w.len < X86_OPBUF - 1 && *text != '\0') w.text[w.len++] = *text++;
      return;
    }
    write_hex(w, '\0', (uint64_t)-value);
    return;
  }
  // write_hex sets no style of its own, so the style has to be in place before the digits are
  // written. In the negative branch the '-' does that.
  x86_w_style(w, ITS_ADDRESS_OFFSET);
  write_hex(w, '\0', (uint64_t)value);
}

void print_operand_value(x86_decode_state *s, uint64_t v, insn_text_style style) {
  if (s->mode != 2) v &= 0xffffffffu;
  x86_op_style(s, style);
  append_hex(s, '\0', v);
}

// Prints an immediate, with '$' in AT&T syntax only. Callers may pass a value sign-extended to 64
// bits; outside 64-bit mode its upper half is dropped here.
void append_immediate(x86_decode_state *s, uint64_t v) {
  if (s->mode != 2) v &= 0xffffffffu;
  x86_op_style(s, ITS_IMMEDIATE);
  append_hex(s, s->intel ? '\0' : '$', v);
}

// Notes that the current operand refers to an address, with one bit per operand index in addr_ops
// and riprel_ops. The relative bit is cleared as well as set, so an earlier value for the same
// operand cannot survive. For a RIP-relative operand, addr is the bare displacement, not the final
// address.
void set_op(x86_decode_state *s, uint64_t addr, bool riprel) {
  uint8_t bit = (uint8_t)(1u << s->cur);
  s->addr_ops |= bit;
  if (riprel)
    s->riprel_ops |= bit;
  else
    s->riprel_ops &= (uint8_t)~bit;
  s->op_addr[s->cur] = addr;
}

// Marks the register form encoded with its operands the other way round. Callers do this only
// under X86_SUFFIX and for the swap size codes.
void swap_operand(x86_decode_state *s) { x86_mnem_append(s, ".s"); }

// Names a general, segment, bound or mask register for a size code.
// REXMASK is X86_REX_R or X86_REX_B. Inlined into its two callers: most
// operands are registers.
__attribute__((always_inline)) inline void print_register(x86_decode_state *s, int reg, uint8_t rexmask, int code,
                                                         int sizeflag) {
  // x86_mark_rex with the prefixes read once.
  const uint8_t rex = s->rex, rex2 = s->rex2;
  // Collects the REX bits that influenced the name, so that rex_used is updated once instead of
  // once per bit.
  uint8_t used = 0;
  if (rex & rexmask) {
    used |= rexmask | X86_REX_OPCODE;
    // REX supplies bit 3 of the register number and REX2 bit 4: field value 5 is %rbp, with the
    // REX bit 13 and with both 29. The sum cannot exceed 7 + 8 + 16 = 31, the last index of the
    // large tables.
    reg += 8;
  }
  if (rex2 & rexmask) {
    s->rex2_used |= rexmask;
    used |= X86_REX_OPCODE;
    reg += 16;
  }
  if (code == SZ_V || code == SZ_V_SWAP) {
    // The commonest size, ahead of the switch below (same as its case).
    if (rex & X86_REX_W) used |= X86_REX_W | X86_REX_OPCODE;
    if (rex2 & X86_REX_W) {
      s->rex2_used |= X86_REX_W;
      used |= X86_REX_OPCODE;
    }
    if (used) s->rex_used |= used;
    // REX.W wins over the operand-size prefix. On that path x86_use_data isn't called, because a
    // 66 prefix had no say in the name.
    if (rex & X86_REX_W) {
      append_reg(s, names64[reg & 31]);
    } else {
      append_reg(s, ((sizeflag & X86_DFLAG) ? names32 : names16)[reg & 31]);
      x86_use_data(s);
    }
    return;
  }
  if (used) s->rex_used |= used;
  const x86_reg_name *names = nullptr;
  switch (code) {
    case SZ_B:
    case SZ_B_SWAP:
      // For numbers 4 to 7 the mere presence of REX changes the name, for example from %ah to
      // %spl, so the prefix counts as used even when none of its bits is set.
      if (reg & 4) x86_mark_rex(s, 0);
      if (s->rex || s->rex2) {
        names = names8rex;
      } else {
        names = names8;
        reg &= 7;
      }
      break;
    case SZ_W:
      names = names16;
      break;
    case SZ_D:
    case SZ_DW:
    case SZ_DB:
      names = names32;
      break;
    case SZ_Q:
      names = names64;
      break;
    // These sizes follow the mode alone; neither the operand-size nor the address-size prefix
    // changes them.
    case SZ_M:
    case SZ_ADDR_BND:
      names = s->mode == 2 ? names64 : names32;
      break;
    case SZ_ADDR_ACC:
      // A register named by the address size (umonitor).
      s->used_prefixes |= s->prefixes & X86_P_ADDR;
      if (s->mode == 2)
        names = (sizeflag & X86_AFLAG) ? names64 : names32;
      else
        names = (sizeflag & X86_AFLAG) ? names32 : names16;
      break;
    case SZ_BND:
    case SZ_BND_SWAP:
      if (reg > 3) {
        append_plain(s, "(bad)");
        return;
      }
      append_reg(s, names_bnd[reg]);
      return;
    // With isa 2 in 64-bit mode the operand is 64 bits wide whatever the prefixes say. In the
    // other cases it is sized like a stack operand.
    case SZ_INDIR_V:
      if (s->mode == 2 && s->isa == 2) {
        names = names64;
        break;
      }
      [[fallthrough]];
    case SZ_STACK_V:
      // Stack operands are 64 bits wide by default in 64-bit mode. Only a 66 prefix without REX.W
      // gets past this test there, and it ends at the 16-bit names below.
      if (s->mode == 2 && ((sizeflag & X86_DFLAG) || (s->rex & X86_REX_W))) {
        names = names64;
        break;
      }
      // The code is recast because the shared case below gives any code other than SZ_V and
      // SZ_V_SWAP the 32-bit names, which would be wrong for a 16-bit push or pop.
      code = SZ_V;
      [[fallthrough]];
    case SZ_V:
    case SZ_V_SWAP:
    case SZ_DQ:
      x86_mark_rex(s, X86_REX_W);
      if (s->rex & X86_REX_W) {
        names = names64;
      } else if (code != SZ_V && code != SZ_V_SWAP) {
        names = names32;
      } else {
        names = (sizeflag & X86_DFLAG) ? names32 : names16;
        x86_use_data(s);
      }
      break;
    case SZ_MOVSXD:
      // The 16-bit names need both a 66 prefix and isa 2; under any other isa the register stays
      // 32 bits wide.
      names = (!(sizeflag & X86_DFLAG) && s->isa == 2) ? names16 : names32;
      x86_use_data(s);
      break;
    case SZ_NONE:
      return;
    default:
      append_plain(s, INTERNAL_ERROR);
      return;
  }
  append_reg(s, names[reg & 31]);
}

// Rejects the encoding but returns true: in these printers false means that bytes could not be
// fetched, while a bad encoding is still a printable result.
bool bad_op(x86_decode_state *s) {
  // Throw away everything after the prefixes and the first opcode byte.
  s->codep = s->opcode_pos + 1;
  s->rewound = true;
  append_plain(s, "(bad)");
  return true;
}

}  // namespace

void x86_bad_operand(x86_decode_state *s) { bad_op(s); }

// ---------------------------------------------------------------- memory

void x86_segment_prefix_text(x86_decode_state *s) {
  // Prints nothing without an active segment. Note that x86_opnd_ds_rsi sets active_seg itself to
  // get its implied DS printed, so a nonzero value does not prove that a prefix was present.
  if (!s->active_seg) return;
  s->used_prefixes |= s->active_seg;
  int idx = 0;
  switch (s->active_seg) {
    case X86_P_ES: idx = 0; break;
    case X86_P_CS: idx = 1; break;
    case X86_P_SS: idx = 2; break;
    case X86_P_DS: idx = 3; break;
    case X86_P_FS: idx = 4; break;
    case X86_P_GS: idx = 5; break;
    default: return;
  }
  append_reg(s, names_seg[idx]);
  x86_append_char_styled(s, ITS_PLAIN, ':');
}

void x86_signed_disp_text(x86_decode_state *s, int64_t value) {
  x86_op_writer w = x86_op_begin(s);
  write_signed_disp(w, s->mode, value);
  x86_op_end(s, w);
}

namespace {

// The Intel size keywords with their lengths, copied as one block.
struct x86_size_kw {
  // The fixed size lets x86_intel_size_keyword copy a whole block of constant length. The longest
  // keywords, such as "XMMWORD PTR ", take 12 characters and the rest stays zero.
  char text[16];
  int len;
};

// The loop has no bounds check of its own. It doesn't need one for the constexpr tables below,
// since writing past text[16] during constant evaluation is a compile error.
constexpr x86_size_kw x86_make_size_kw(const char *t) {
  x86_size_kw k{};
  while (t[k.len] != '\0') {
    k.text[k.len] = t[k.len];
    k.len++;
  }
  return k;
}

constexpr x86_size_kw kw_BYTE = x86_make_size_kw("BYTE PTR ");
constexpr x86_size_kw kw_DWORD = x86_make_size_kw("DWORD PTR ");
constexpr x86_size_kw kw_FWORD = x86_make_size_kw("FWORD PTR ");
constexpr x86_size_kw kw_OWORD = x86_make_size_kw("OWORD PTR ");
constexpr x86_size_kw kw_QWORD = x86_make_size_kw("QWORD PTR ");
constexpr x86_size_kw kw_TBYTE = x86_make_size_kw("TBYTE PTR ");
constexpr x86_size_kw kw_WORD = x86_make_size_kw("WORD PTR ");
constexpr x86_size_kw kw_XMMWORD = x86_make_size_kw("XMMWORD PTR ");
constexpr x86_size_kw kw_YMMWORD = x86_make_size_kw("YMMWORD PTR ");
constexpr x86_size_kw kw_ZMMWORD = x86_make_size_kw("ZMMWORD PTR ");
constexpr x86_size_kw kw_WORD_BCST = x86_make_size_kw("WORD BCST ");
constexpr x86_size_kw kw_DWORD_BCST = x86_make_size_kw("DWORD BCST ");
constexpr x86_size_kw kw_QWORD_BCST = x86_make_size_kw("QWORD BCST ");

}  // namespace

// Appends the Intel size keyword for a size code, taking the width from the prefixes where the
// code leaves it open, and records the prefixes it consulted. A code with no case here adds no
// text. It writes at the current end of the operand, so it has to run before the segment and the
// address.
void x86_intel_size_keyword(x86_decode_state *s, int code, int sizeflag) {
  const x86_size_kw *kw = nullptr;
  // With EVEX broadcast the keyword names one element, not the whole operand. A code without a
  // broadcast form sets no_bcst, which evex_broadcast_text later turns into "{bad}"; that works
  // because the memory operand is printed before the broadcast text.
  if (s->vex_len == 4 && s->evex_variant != 1 && s->evex_b) {
    switch (code) {
      case SZ_X_HBCST: case SZ_HALF_WBCST: case SZ_QUARTER_WBCST: kw = &kw_WORD_BCST; break;
      case SZ_X: case SZ_HALF_BCST: kw = s->vex_w ? &kw_QWORD_BCST : &kw_DWORD_BCST; break;
      default: s->no_bcst = true; return;
    }
    x86_op_style(s, ITS_PLAIN);
    x86_op_append_n(s, kw->text, kw->len);
    return;
  }
  switch (code) {
    case SZ_B: case SZ_B_SWAP: case SZ_DB: kw = &kw_BYTE; break;
    case SZ_W: case SZ_W_ELEM: case SZ_DW: kw = &kw_WORD; break;
    case SZ_D: case SZ_D_ELEM: kw = &kw_DWORD; break;
    case SZ_Q: case SZ_Q_ELEM: kw = &kw_QWORD; break;
    case SZ_T: kw = &kw_TBYTE; break;
    case 15: case 16: case 17: case 18: case 19: case 20:
      kw = s->vex_length == 512 ? &kw_ZMMWORD : s->vex_length == 256 ? &kw_YMMWORD : &kw_XMMWORD;
      break;
    case SZ_XMMWORD: kw = &kw_XMMWORD; break;
    case SZ_YMMWORD: kw = &kw_YMMWORD; break;
    // Fractions of the vector length. A 256-bit vector has 32 bytes, so a half is an XMMWORD (16),
    // a quarter a QWORD (8) and an eighth a DWORD (4). A vex_length other than 512 or 256 counts
    // as 128.
    case SZ_HALF: case SZ_HALF_BCST: case SZ_HALF_WBCST:
      kw = s->vex_length == 512 ? &kw_YMMWORD : s->vex_length == 256 ? &kw_XMMWORD : &kw_QWORD;
      break;
    case SZ_EIGHTH:
      kw = s->vex_length == 512 ? &kw_QWORD : s->vex_length == 256 ? &kw_DWORD : &kw_WORD;
      break;
    case SZ_QUARTER: case SZ_QUARTER_WBCST:
      kw = s->vex_length == 512 ? &kw_XMMWORD : s->vex_length == 256 ? &kw_QWORD : &kw_DWORD;
      break;
    // The full vector, except that at 128 bits only a quadword is read. evex_disp8_shift has the
    // matching exception, where it returns 3 instead of 4.
    case SZ_X_Q128:
      kw = s->vex_length == 512 ? &kw_ZMMWORD : s->vex_length == 256 ? &kw_YMMWORD : &kw_QWORD;
      break;
    case SZ_VSIB_D: case SZ_VSIB_Q: kw = s->vex_w ? &kw_QWORD : &kw_DWORD; break;
    case SZ_INDIR_V:
      if (s->mode == 2 && s->isa == 2) {
        kw = &kw_QWORD;
        break;
      }
      [[fallthrough]];
    case SZ_STACK_V:
      if (s->mode == 2) {
        x86_mark_rex(s, X86_REX_W);
        if ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG)) {
          kw = &kw_QWORD;
        } else {
          kw = &kw_WORD;
        }
        x86_use_data(s);
        break;
      }
      // Outside 64-bit mode the stack operand sizes like any other.
      [[fallthrough]];
    case SZ_V: case SZ_V_SWAP:
      x86_mark_rex(s, X86_REX_W);
      if (s->rex & X86_REX_W) {
        kw = &kw_QWORD;
      } else {
        kw = (sizeflag & X86_DFLAG) ? &kw_DWORD : &kw_WORD;
        x86_use_data(s);
      }
      break;
    case SZ_DQ:
      x86_mark_rex(s, X86_REX_W);
      kw = (s->rex & X86_REX_W) ? &kw_QWORD : &kw_DWORD;
      break;
    case SZ_M: kw = s->mode == 2 ? &kw_QWORD : &kw_DWORD; break;
    // Twice the operand size: QWORD with 32-bit operands and DWORD with 16-bit ones.
    case SZ_A:
      kw = (sizeflag & X86_DFLAG) ? &kw_QWORD : &kw_DWORD;
      x86_use_data(s);
      break;
    case SZ_MOVSXD:
      kw = (!(sizeflag & X86_DFLAG) && s->isa == 2) ? &kw_WORD : &kw_DWORD;
      x86_use_data(s);
      break;
    case SZ_F:
      kw = (sizeflag & X86_DFLAG) ? &kw_FWORD : &kw_DWORD;
      x86_use_data(s);
      break;
    // Operands that never grow to 64 bits: REX.W gives DWORD just as the 32-bit operand size does.
    // It overrides a 66 prefix, which is then not marked as used.
    case SZ_Z:
      x86_mark_rex(s, X86_REX_W);
      kw = ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG)) ? &kw_DWORD : &kw_WORD;
      if (!(s->rex & X86_REX_W)) x86_use_data(s);
      break;
    case SZ_O: kw = &kw_OWORD; break;
    case SZ_MASK: kw = s->vex_w ? &kw_QWORD : &kw_WORD; break;
    case SZ_MASK_B: kw = s->vex_w ? &kw_DWORD : &kw_BYTE; break;
    default: break;
  }
  if (kw) {
    x86_op_style(s, ITS_PLAIN);
    int i = s->cur;
    int len = s->op_len[i];
    // The fast path copies all 16 bytes but advances the length only by the keyword's own, so
    // "BYTE PTR " adds 9 and later text overwrites the zeros behind it. Hence two checks: the
    // keyword has to fit the text limit and the whole block has to fit the array.
    if (len + kw->len <= X86_OPBUF - 1 && len + 16 <= (int)sizeof s->op[i]) {
      memcpy(s->op[i] + len, kw->text, 16);
      s->op_len[i] = len + kw->len;
    } else {
      x86_op_append_n(s, kw->text, kw->len);
    }
  }
}

namespace {

// An EVEX instruction of its own, not one that APX promoted from the legacy
// or VEX encoding: those scale no displacement (Intel APX: no compressed
// disp8 for promoted instructions) and take no broadcast.
bool evex_ordinary(const x86_decode_state *s) { return s->vex_len == 4 && s->evex_variant == 0; }

// The power of two that an 8-bit displacement is scaled by under EVEX: the
// size of the operand's memory, or of one element when broadcast.
int evex_disp8_shift(const x86_decode_state *s, int code) {
  // Base-two logarithm of the vector's size in bytes: 512 bits are 64 bytes, so 6. A half, quarter
  // or eighth of the vector then subtracts 1, 2 or 3.
  int full = s->vex_length == 512 ? 6 : s->vex_length == 256 ? 5 : 4;
  int w = s->vex_w ? 1 : 0;
  switch (code) {
    case SZ_B: case SZ_B_SWAP: case SZ_DB: return 0;
    case SZ_W: case SZ_W_ELEM: case SZ_DW: return 1;
    case SZ_D: case SZ_D_ELEM: return 2;
    case SZ_Q: case SZ_Q_ELEM: return 3;
    // Under broadcast the unit is one element, 4 bytes or with vex_w 8. For a 512-bit SZ_X operand
    // a displacement byte of 2 thus means 2 * 64 = 128 without broadcast, but 2 * 4 = 8 with
    // doubleword broadcast.
    case SZ_X: case SZ_HALF_BCST: return s->evex_b ? 2 + w : code == SZ_X ? full : full - 1;
    case SZ_X_18: case SZ_X_19: return full;
    case SZ_X_W: case SZ_VSIB_D: case SZ_VSIB_Q: return 2 + w;
    case SZ_BW_ELEM: return w;
    case SZ_X_HBCST: return s->evex_b ? 1 + w : full;
    case SZ_HALF_WBCST: return s->evex_b ? 1 + w : full - 1;
    case SZ_QUARTER_WBCST: return s->evex_b ? 1 + w : full - 2;
    case SZ_XMMWORD: return 4;
    case SZ_HALF: return full - 1;
    case SZ_EIGHTH: return full - 3;
    case SZ_QUARTER: return full - 2;
    case SZ_YMMWORD: return 5;
    case SZ_X_Q128: return full == 4 ? 3 : full;
    case SZ_DQ: return s->mode == 2 ? 2 + w : 2;
    // A size code that can reach an ordinary EVEX memory operand with an 8-bit displacement needs
    // a case above; there is no default scale to fall back on.
    default: DIS_INTERNAL_ERROR();
  }
}

// The "{1toN}" text after a broadcast memory operand, or "{bad}".
void evex_broadcast_text(x86_decode_state *s, int code) {
  // The broadcast bit counts as used even when the result is "{bad}", since that text already
  // accounts for it.
  s->evex_b_used = true;
  if (s->no_bcst) {
    append_plain(s, "{bad}");
    return;
  }
  // In Intel syntax the count is left out when a full-vector register operand has been printed,
  // because its name already shows the vector length. x86_opnd_vec_reg sets vl_shown for that, so
  // this depends on the register being printed first.
  if (s->intel && s->vl_shown) return;
  // Picks the column for the vector length; the table stands for the element count at 128 bits. A
  // 512-bit vector of doublewords uses by4[2], "{1to16}", as 512 / 32 = 16, and with vex_w by2[2],
  // "{1to8}".
  int n = s->vex_length == 512 ? 2 : s->vex_length == 256 ? 1 : 0;
  static const char *const by8[3] = {"{1to8}", "{1to16}", "{1to32}"};
  static const char *const by4[3] = {"{1to4}", "{1to8}", "{1to16}"};
  static const char *const by2[3] = {"{1to2}", "{1to4}", "{1to8}"};
  switch (code) {
    case SZ_X_HBCST: append_plain(s, by8[n]); return;
    case SZ_X: case SZ_HALF_WBCST: append_plain(s, s->vex_w ? by2[n] : by4[n]); return;
    case SZ_HALF_BCST: case SZ_QUARTER_WBCST: append_plain(s, by2[n]); return;
    default:
      s->no_bcst = true;
      append_plain(s, "{bad}");
      return;
  }
}

}  // namespace

namespace {

// Size codes whose memory operands take the checks and forms of their own
// (bound registers, address-only, vector indices, tile memory).
bool mem_code_is_special(int code) {
  // This list has to hold each size code that mem_addr tests for behind !Plain64, since the fast
  // variant leaves those tests out. The same codes are refused in 16-bit addressing.
  return code == SZ_ADDR_BND || code == SZ_ADDR_ONLY || code == SZ_BND || code == SZ_BND_SWAP || code == SZ_VSIB_D ||
         code == SZ_VSIB_Q || code == SZ_TMM_MEM;
}

// The memory operand. PLAIN64 is the common case worked out with the
// compiler: 64-bit mode with 64-bit addresses, no segment override, no
// EVEX, no special size code (the caller checks); the steps are the same.
template <bool Plain64>
inline bool mem_addr(x86_decode_state *s, int code, int sizeflag) {
  // Expects codep just past the ModRM byte and leaves it past the SIB byte and displacement. The
  // bytes are decoded first, then the text is written in the order the syntax wants. It returns
  // false only when a fetch fails; a refused encoding prints "(bad)" and returns true.
  uint64_t disp = 0;
  const bool evex = !Plain64 && evex_ordinary(s);
  const int mode = Plain64 ? 2 : s->mode;
  if (evex && s->evex_z) s->illegal_masking = true;
  // Keyword and segment come first in the text, ahead of any displacement fetch, so a failed fetch
  // can leave an operand with just these parts written.
  if (s->intel) x86_intel_size_keyword(s, code, sizeflag);
  if (!Plain64) x86_segment_prefix_text(s);

  if (Plain64 || (sizeflag & X86_AFLAG) || mode == 2) {
    const bool bnd = !Plain64 && (code == SZ_ADDR_BND || code == SZ_ADDR_ONLY || code == SZ_BND || code == SZ_BND_SWAP);
    // True when 64-bit mode uses 32-bit addresses because of a 67 prefix. The bound and
    // address-only codes ignore that prefix and keep the 64-bit names.
    bool addr32 = !Plain64 && !((sizeflag & X86_AFLAG) || bnd);
    bool havebase = true, haveindex = false, riprel = false, gather_clash = false;
    bool vsib = !Plain64 && (code == SZ_VSIB_D || code == SZ_VSIB_Q);
    // Vector-indexed and tile memory operands need a SIB byte, which is what rm 4 announces.
    if ((vsib || (!Plain64 && code == SZ_TMM_MEM)) && s->rm != 4) {
      append_plain(s, "(bad)");
      return true;
    }
    if (vsib && evex && (s->rex2 & X86_REX_X)) {
      append_plain(s, "(bad)");
      return true;
    }
    int base = s->rm, scale = 0, vindex = 0;
    if (base == 4) {
      vindex = s->index;
      x86_mark_rex(s, X86_REX_X);
      // Extends the index beyond its three bits. An EVEX vector index takes bit 4 from
      // evex_vprime, which is stored inverted, so a clear bit adds 16; other forms take it from
      // REX2.X.
      if (s->rex & X86_REX_X) vindex += 8;
      if (vsib && evex) {
        if (!s->evex_vprime) vindex += 16;
      } else if (s->rex2 & X86_REX_X) {
        vindex += 16;
      }
      // Index 4 means "no index", but only after extension: with REX.X it becomes 12, and %r12 is
      // a valid index. A vector index has no such gap, so there number 4 is a real register.
      haveindex = vindex != 4 || vsib;
      scale = s->scale;
      base = s->base;
      // The SIB fields were decoded beforehand; this only steps over the byte, so that the
      // displacement is read from the right place.
      s->codep++;  // the SIB byte
    }
    x86_mark_rex(s, X86_REX_B);
    // The extended number goes into rbase for the name, while base keeps its three raw bits for
    // the tests below. With mod 0, base 5 means "displacement, no base" even if REX.B is set, so
    // testing rbase would miss that case.
    int rbase = base + ((s->rex & X86_REX_B) ? 8 : 0) + ((s->rex2 & X86_REX_B) ? 16 : 0);
    switch (s->mod) {
      case 0:
        if (base == 5) {
          havebase = false;
          // In 64-bit mode, mod 0 with rm 5 is relative to the next instruction. The same absence
          // of a base reached through a SIB byte is an absolute address or an index plus
          // displacement.
          if (mode == 2 && !s->has_sib) riprel = true;
          if (!get32s(s, &disp)) return false;
          if (!Plain64 && riprel && code == SZ_ADDR_ONLY) {
            append_plain(s, "(bad)");
            return true;
          }
        }
        break;
      case 1: {
        uint64_t b;
        if (!get_bytes(s, 1, &b)) return false;
        disp = (uint64_t)(int64_t)(int8_t)b;
        // EVEX scales the signed byte by the operand's memory size: 0xff is -1, and with a 64-byte
        // operand it becomes -64, shown as -0x40. Multiplying avoids a left shift of a negative
        // number.
        if (evex) disp = (uint64_t)((int64_t)disp * ((int64_t)1 << evex_disp8_shift(s, code)));
        break;
      }
      case 2:
        if (!get32s(s, &disp)) return false;
        break;
    }
    // Without base and index the index placeholder keeps the operand from
    // reading as a plain absolute address (also for 32-bit addresses in
    // 64-bit mode, where the plain form would be a 64-bit address).
    bool needindex = s->has_sib && !havebase && !haveindex && (mode != 2 || addr32);
    // A 32-bit address wraps within 4 GiB, so it has to print as an unsigned 32-bit number:
    // 0xfffffff0 and not -0x10. Clearing the upper half makes the signed printer see a positive
    // value.
    if (s->has_sib && !havebase && !haveindex && mode == 2 && addr32) disp &= 0xffffffffu;
    // Tells whether the displacement belongs to a bracketed expression with registers, where it
    // prints signed. When false it is a plain address, printed unsigned, or RIP-relative, which is
    // tracked apart.
    bool havedisp = havebase || needindex || (s->has_sib && (haveindex || scale != 0));
    if (!havedisp && mode == 2 && addr32) disp &= 0xffffffffu;
    // The 67 prefix is shown by the register names; a plain absolute address
    // shows no register, so the prefix stays visible as a word there.
    bool needaddr32 = s->has_sib && !havebase && !haveindex && mode == 2;
    if ((havebase || haveindex || needindex || needaddr32 || riprel) && (mode != 2 || !bnd))
      s->used_prefixes |= s->prefixes & X86_P_ADDR;

    // The text, written through locals.
    const bool intel = s->intel;
    // Until x86_op_end below, the operand's text and length are kept in w, so new text in this
    // part should go through w as well.
    x86_op_writer w = x86_op_begin(s);
    // AT&T puts the displacement before the parentheses. It is shown whenever the encoding has
    // one, even if zero, so a disp8 of 0 on %rax prints as 0x0(%rax).
    if (!intel && (s->mod != 0 || base == 5)) {
      if (havedisp || riprel)
        write_signed_disp(w, mode, (int64_t)disp);
      else
        write_operand_value(w, mode, disp, ITS_ADDRESS_OFFSET);
      if (riprel) {
        // Only the displacement is stored, flagged as relative. The address of the next
        // instruction isn't settled here, because an immediate may still follow the memory
        // operand.
        set_op(s, disp, true);
        x86_w_char(w, ITS_PLAIN, '(');
        x86_w_text(w, ITS_REGISTER, addr32 ? "%eip" : "%rip");
        x86_w_char(w, ITS_PLAIN, ')');
      }
    }
    if (havedisp || (intel && riprel)) {
      x86_w_char(w, ITS_PLAIN, s->open_ch);
      if (intel && riprel) {
        set_op(s, disp, true);
        x86_w_text(w, ITS_REGISTER, addr32 ? "eip" : "rip");
      }
      const x86_reg_name *names = (mode == 2 && !addr32) ? names64 : names32;
      if (havebase) x86_w_reg(w, names[rbase & 31], intel);
      // Decides whether an index part is printed. Base 4 can be encoded only through a SIB byte,
      // so a plain (%rsp) needs none; a SIB byte that another base did not require is made
      // visible, as in (%rax,%riz,1).
      if (s->has_sib && (scale != 0 || needindex || haveindex || (havebase && base != 4))) {
        // AT&T needs the separator even without a base, as in (,%rax,4), since position tells base
        // from index. Intel just joins the terms that exist.
        if (!intel || havebase) x86_w_char(w, ITS_PLAIN, s->sep_ch);
        if (vsib) {
          // A vector index: one size smaller for dword indices of qword elements.
          int width = s->vex_length ? s->vex_length : 128;
          // Doubleword indices for quadword elements fill half the vector, so a 512-bit
          // instruction takes a %ymm index. At 128 bits the index stays an %xmm register.
          if (code == SZ_VSIB_D && s->vex_w && width > 128) width /= 2;
          const char *name = width == 512 ? x86_vec_reg_name(s, vindex, SZ_X)
                                          : x86_vec_reg_name(s, vindex, width == 256 ? SZ_YMMWORD : SZ_XMMWORD);
          x86_w_text(w, ITS_REGISTER, name + (intel ? 1 : 0));
          // A gather may not use its destination as its index. The check applies when memory is
          // the second operand, so a form that stores to memory is not affected; the mark is added
          // after the closing bracket.
          if (evex && s->cur == 1) {
            int dest = s->reg + ((s->rex & X86_REX_R) ? 8 : 0) + ((s->rex2 & X86_REX_R) ? 16 : 0);
            if (dest == vindex) gather_clash = true;
          }
        } else if (haveindex) {
          x86_w_reg(w, names[vindex & 31], intel);
        } else {
          x86_w_text(w, ITS_REGISTER, ((mode == 2 && !addr32) ? "%riz" : "%eiz") + (intel ? 1 : 0));
        }
        x86_w_char(w, ITS_PLAIN, s->scale_ch);
        // The two scale bits are an exponent: 0 to 3 print as 1, 2, 4 and 8, each a single digit.
        x86_w_char(w, ITS_IMMEDIATE, (char)('0' + (1 << scale)));
      }
      // Intel puts the displacement inside the brackets. The '+' is left out for negative values,
      // because write_signed_disp supplies the '-'. A RIP-relative displacement has havedisp false
      // and takes the unsigned form, so -8 shows as rip+0xfffffffffffffff8.
      if (intel && (disp != 0 || s->mod != 0 || base == 5)) {
        if (!havedisp || (int64_t)disp >= 0) x86_w_char(w, ITS_PLAIN, '+');
        if (havedisp)
          write_signed_disp(w, mode, (int64_t)disp);
        else
          write_operand_value(w, mode, disp, ITS_ADDRESS_OFFSET);
      }
      x86_w_char(w, ITS_PLAIN, s->close_ch);
      if (gather_clash) x86_w_text(w, ITS_PLAIN, "/(bad)");
    } else if (intel) {
      if (s->mod != 0 || base == 5) {
        // A bare address in Intel syntax gets an explicit "ds:". With an override the segment name
        // was already written at the start of the operand.
        if (Plain64 || !s->active_seg) {
          x86_w_text(w, ITS_REGISTER, "ds");
          x86_w_char(w, ITS_PLAIN, ':');
        }
        write_operand_value(w, mode, disp, ITS_ADDRESS_OFFSET);
      }
    }
    x86_op_end(s, w);
    return true;
  }

  // 16-bit addressing.
  if (mem_code_is_special(code)) {
    append_plain(s, "(bad)");
    return true;
  }
  s->used_prefixes |= s->prefixes & X86_P_ADDR;
  switch (s->mod) {
    case 0:
      // With mod 0, rm 6 replaces the bp base by a 16-bit absolute address. It stays
      // zero-extended, while the mod 2 displacement is sign-extended, so 0xfffe prints as -0x2
      // there.
      if (s->rm == 6) {
        if (!get16(s, &disp)) return false;
      }
      break;
    case 1: {
      uint64_t b;
      if (!get_bytes(s, 1, &b)) return false;
      disp = (uint64_t)(int64_t)(int8_t)b;
      if (evex) disp = (uint64_t)((int64_t)disp * ((int64_t)1 << evex_disp8_shift(s, code)));
      break;
    }
    case 2:
      if (!get16(s, &disp)) return false;
      disp = (uint64_t)(int64_t)(int16_t)disp;
      break;
  }
  if (s->mod == 0 && s->rm == 6) {
    if (s->intel && !s->active_seg) {
      append_reg(s, "%ds");
      x86_append_char_styled(s, ITS_PLAIN, ':');
    }
    print_operand_value(s, disp & 0xffff, ITS_ADDRESS_OFFSET);
    return true;
  }
  // The same order as in the wide forms: AT&T writes the displacement before the brackets, Intel
  // inside them after the registers.
  if (!s->intel && s->mod != 0) x86_signed_disp_text(s, (int64_t)disp);
  x86_append_char_styled(s, ITS_PLAIN, s->open_ch);
  append_plain(s, (s->intel ? intel_index16 : att_index16)[s->rm]);
  if (s->intel && s->mod != 0) {
    if ((int64_t)disp >= 0) x86_append_char_styled(s, ITS_PLAIN, '+');
    x86_signed_disp_text(s, (int64_t)disp);
  }
  x86_append_char_styled(s, ITS_PLAIN, s->close_ch);
  return true;
}

}  // namespace

bool x86_opnd_mem_addr(x86_decode_state *s, int code, int sizeflag) {
  // The conditions match what the fast variant takes for granted: 64-bit addresses, no EVEX, no
  // segment override, no special code. A new test behind !Plain64 in mem_addr needs its
  // counterpart here, or the fast path will skip it silently.
  if (s->mode == 2 && (sizeflag & X86_AFLAG) && s->vex_len != 4 && !s->active_seg && !mem_code_is_special(code))
    return mem_addr<true>(s, code, sizeflag);
  return mem_addr<false>(s, code, sizeflag);
}

// Adds the broadcast text after the address. The order also matters for the checks, since printing
// the Intel size keyword can set no_bcst.
bool x86_opnd_mem(x86_decode_state *s, int code, int sizeflag) {
  if (!x86_opnd_mem_addr(s, code, sizeflag)) return false;
  if (evex_ordinary(s) && s->evex_b) evex_broadcast_text(s, code);
  return true;
}

// ---------------------------------------------------------------- registers

bool x86_opnd_gpr_reg(x86_decode_state *s, int code, int sizeflag) {
  print_register(s, s->reg, X86_REX_R, code, sizeflag);
  return true;
}

bool x86_opnd_modrm(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod == 3) {
    // A register form reads nothing after ModRM; an immediate printed
    // before it (uwrmsr) has already moved past it.
    if (s->codep <= s->modrm_pos) s->codep = s->modrm_pos + 1;
    if ((sizeflag & X86_SUFFIX) && (code == SZ_B_SWAP || code == SZ_V_SWAP || code == SZ_BND_SWAP)) swap_operand(s);
    print_register(s, s->rm, X86_REX_B, code, sizeflag);
    return true;
  }
  // mem_addr starts reading at codep, so it has to stand on the byte after ModRM, which is the SIB
  // byte or the displacement if there is one.
  s->codep = s->modrm_pos + 1;
  // A mask on a general memory destination; a scatter's vector-indexed
  // destination takes one.
  if (s->vex_len == 4 && s->evex_variant == 0 && s->evex_aaa && code != SZ_VSIB_D && code != SZ_VSIB_Q)
    s->illegal_masking = true;
  return x86_opnd_mem(s, code, sizeflag);
}

bool x86_opnd_seg_reg(x86_decode_state *s, int code, int sizeflag) {
  if (code == SZ_W) {
    append_reg(s, names_seg[s->reg]);
    return true;
  }
  // The reg field isn't used in this form. A register keeps the given size, but memory is a word
  // whatever the operand size.
  return x86_opnd_modrm(s, s->mod == 3 ? code : SZ_W, sizeflag);
}

bool x86_opnd_modrm_word_mem(x86_decode_state *s, int code, int sizeflag) {
  return x86_opnd_seg_reg(s, code, sizeflag);
}

namespace {

// Shows F3 and F2 before a memory destination as xrelease and xacquire.
void hle_words(x86_decode_state *s, bool need_lock) {
  // The hints apply to memory destinations only. The numbers stored in pending replace the word
  // shown for that prefix, at the position where it stood; the index checks guard against a
  // position that was not recorded.
  if (s->mod == 3) return;
  if (need_lock && !(s->prefixes & X86_P_LOCK)) return;
  if ((s->prefixes & X86_P_REPZ) && s->last_repz >= 0) s->pending[s->last_repz] = 3;
  if ((s->prefixes & X86_P_REPNZ) && s->last_repnz >= 0) s->pending[s->last_repnz] = 2;
}

}  // namespace

bool x86_opnd_modrm_xrelease(x86_decode_state *s, int code, int sizeflag) {
  // Only F3 is considered here, and only when it stands after any F2, as the comparison of their
  // positions shows.
  if (s->mod != 3 && s->last_repz > s->last_repnz && (s->prefixes & X86_P_REPZ)) s->pending[s->last_repz] = 3;
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_modrm_hle(x86_decode_state *s, int code, int sizeflag) {
  hle_words(s, false);
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_modrm_hle_locked(x86_decode_state *s, int code, int sizeflag) {
  hle_words(s, true);
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_mem_only(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod == 3) return bad_op(s);
  // A full-vector operand in a memory-only instruction has no broadcast form, so a set broadcast
  // bit will print "{bad}".
  if (code == SZ_X) s->no_bcst = true;
  return x86_opnd_modrm(s, code, sizeflag);
}

// prefetchit0/prefetchit1: a byte operand addressed relative to the next
// instruction in 64-bit mode; any other memory form is the operand-sized nop.
bool x86_opnd_prefetchi(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod == 3) return bad_op(s);
  // The same encoding that mem_addr treats as relative to the next instruction. The other memory
  // forms get a new mnemonic, which is why text and length are both reset before the template is
  // expanded.
  bool riprel = s->mode == 2 && s->mod == 0 && s->rm == 5;
  if (riprel) return x86_opnd_modrm(s, code, sizeflag);
  s->mnem[0] = '\0';
  s->mnem_len = 0;
  x86_expand_template(s, "nopQ", sizeflag);
  return x86_opnd_modrm(s, SZ_V, sizeflag);
}

bool x86_opnd_mem_rex64(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod == 3) return bad_op(s);
  x86_mark_rex(s, X86_REX_W);
  if (s->rex & X86_REX_W) x86_mnem_append(s, "64");
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_cmpxchg8b(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod == 3) return bad_op(s);
  // REX.W selects the 16-byte form: the last two characters of the mnemonic, "8b", are replaced by
  // "16b" and the operand becomes an OWORD. The xacquire and xrelease words are considered only
  // for the 8-byte form, and only with a LOCK prefix.
  x86_mark_rex(s, X86_REX_W);
  if (s->rex & X86_REX_W) {
    // cmpxchg8b becomes cmpxchg16b with an oword operand.
    if (s->mnem_len >= 2) {
      s->mnem[s->mnem_len - 2] = '\0';
      s->mnem_len -= 2;
      x86_mnem_append(s, "16b");
    }
    code = SZ_O;
  } else if (s->prefixes & X86_P_LOCK) {
    if ((s->prefixes & X86_P_REPZ) && s->last_repz >= 0) s->pending[s->last_repz] = 3;
    if ((s->prefixes & X86_P_REPNZ) && s->last_repnz >= 0) s->pending[s->last_repnz] = 2;
  }
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_mmx_reg(x86_decode_state *s, int code, int sizeflag) {
  // A 66 prefix is marked as used although it doesn't change the register name here.
  x86_use_data(s);
  append_reg(s, names_mm[s->reg]);
  return true;
}

bool x86_opnd_mmx_rm(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3) {
    // Left as SZ_V, the Intel keyword would follow the operand size and say DWORD or WORD, but an
    // MMX memory operand has 8 bytes. AT&T prints no keyword, so the code can stay as it is.
    if (s->intel && (code == SZ_V || code == SZ_V_SWAP)) code = SZ_Q;
    return x86_opnd_modrm(s, code, sizeflag);
  }
  s->codep = s->modrm_pos + 1;
  x86_use_data(s);
  append_reg(s, names_mm[s->rm]);
  return true;
}

// An MMX register, or with a 66 prefix an XMM register whose fourth bit
// comes from REX_BIT.
static void append_mmx_or_xmm(x86_decode_state *s, int reg, uint8_t rex_bit) {
  x86_use_data(s);
  if (s->prefixes & X86_P_DATA) {
    x86_mark_rex(s, rex_bit);
    if (s->rex & rex_bit) reg += 8;
    append_reg(s, names_xmm[reg]);
  } else {
    append_reg(s, names_mm[reg]);
  }
}

bool x86_opnd_mmx_or_xmm_reg(x86_decode_state *s, int code, int sizeflag) {
  append_mmx_or_xmm(s, s->reg, X86_REX_R);
  return true;
}

bool x86_opnd_mmx_or_xmm_rm(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3) {
    if (s->intel && (code == SZ_V || code == SZ_V_SWAP)) {
      // The 66 prefix chooses between 16 and 8 bytes of memory, just as it chooses between XMM and
      // MMX registers in append_mmx_or_xmm.
      code = (s->prefixes & X86_P_DATA) ? SZ_XMMWORD : SZ_Q;
      x86_use_data(s);
    }
    return x86_opnd_modrm(s, code, sizeflag);
  }
  if ((sizeflag & X86_SUFFIX) && code == SZ_V_SWAP) swap_operand(s);
  s->codep = s->modrm_pos + 1;
  append_mmx_or_xmm(s, s->rm, X86_REX_B);
  return true;
}

bool x86_opnd_vec_reg(x86_decode_state *s, int code, int sizeflag) {
  int reg = s->reg;
  x86_mark_rex(s, X86_REX_R);
  if (s->rex & X86_REX_R) reg += 8;
  // EVEX carries bit 4 of the register number in the REX2.R position. Mask registers don't take
  // it, but bit 3 still counts for them and leads to "(bad)" below.
  if (s->vex_len == 4 && (s->rex2 & X86_REX_R) && code != SZ_MASK && code != SZ_MASK_B) reg += 16;
  if (code == SZ_X) s->vl_shown = true;
  // There are only eight mask and eight tile registers, so a number extended past 7 names nothing.
  if ((code == SZ_TMM || code == SZ_MASK || code == SZ_MASK_B) && reg > 7) {
    append_plain(s, "(bad)");
    return true;
  }
  append_reg(s, x86_vec_reg_name(s, reg, code));
  return true;
}

// The complex half-precision multiplies raise #UD (Intel SDM) when their
// destination is also a source: the destination prints as "(bad)" when it
// equals the vvvv register or, in the register form, the rm register.
bool x86_opnd_vec_reg_distinct(x86_decode_state *s, int code, int sizeflag) {
  // The three register numbers are worked out here without marking any prefix. The marking is left
  // to x86_opnd_vec_reg, or to the line before "(bad)". Example: reg 2 with REX.R is 10, which
  // clashes with a vvvv of 10.
  int dest = s->reg + ((s->rex & X86_REX_R) ? 8 : 0);
  if (s->vex_len == 4 && (s->rex2 & X86_REX_R)) dest += 16;
  // Outside 64-bit mode only the low three vvvv bits count.
  int src1 = s->vvvv;
  if (s->vex_len == 4 && !s->evex_vprime && s->mode == 2) src1 += 16;
  bool clash = dest == src1;
  if (s->mod == 3) {
    int src2 = s->rm + ((s->rex & X86_REX_B) ? 8 : 0);
    // In the register form there is no index, so EVEX uses the X bit as bit 4 of the rm register.
    if (s->vex_len == 4 && (s->rex & X86_REX_X)) src2 += 16;
    clash = clash || dest == src2;
  }
  if (!clash) return x86_opnd_vec_reg(s, code, sizeflag);
  x86_mark_rex(s, X86_REX_R);
  append_plain(s, "(bad)");
  return true;
}

bool x86_opnd_vec_rm(x86_decode_state *s, int code, int sizeflag) {
  s->codep = s->modrm_pos + 1;
  // Resolved before the memory and register forms part, so that both see a definite size, and so
  // does the displacement scaling.
  if (code == SZ_DQ) code = s->vex_w ? SZ_Q : SZ_D;
  if (s->mod != 3) return x86_opnd_mem(s, code, sizeflag);
  int reg = s->rm;
  x86_mark_rex(s, X86_REX_B);
  if (s->rex & X86_REX_B) reg += 8;
  if (s->vex_len == 4 && (s->rex & X86_REX_X) && code != SZ_MASK && code != SZ_MASK_B) reg += 16;
  if ((sizeflag & X86_SUFFIX) && (code == 9 || code == 10 || code == 13 || code == 19)) swap_operand(s);
  if ((code == SZ_TMM || code == SZ_MASK || code == SZ_MASK_B) && reg > 7) {
    append_plain(s, "(bad)");
    return true;
  }
  append_reg(s, x86_vec_reg_name(s, reg, code));
  return true;
}

// Accepts register forms only and passes them on by size code: the D, DQ and Q codes name general
// registers, SZ_MMX_REGONLY an MMX or XMM register, and the rest vector registers.
bool x86_opnd_vec_rm_regonly(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3) return bad_op(s);
  switch (code) {
    case SZ_D:
    case SZ_DQ:
    case SZ_Q:
      return x86_opnd_modrm(s, code, sizeflag);
    case SZ_MMX_REGONLY:
      return x86_opnd_mmx_or_xmm_rm(s, SZ_V, sizeflag);
    default:
      return x86_opnd_vec_rm(s, code, sizeflag);
  }
}

bool x86_opnd_implicit_xmm0(x86_decode_state *s, int code, int sizeflag) {
  append_reg(s, s->vex_len && s->vex_length == 256 ? "%ymm0" : "%xmm0");
  return true;
}

bool x86_opnd_st0(x86_decode_state *s, int code, int sizeflag) {
  append_reg(s, "%st");
  return true;
}

bool x86_opnd_st_i(x86_decode_state *s, int code, int sizeflag) {
  char tmp[16];
  snprintf(tmp, sizeof tmp, "%%st(%d)", s->rm);
  append_reg(s, tmp);
  return true;
}

bool x86_opnd_test_reg(x86_decode_state *s, int code, int sizeflag) {
  char tmp[16];
  snprintf(tmp, sizeof tmp, "%%tr%d", s->reg);
  append_reg(s, tmp);
  return true;
}

bool x86_opnd_control_reg(x86_decode_state *s, int code, int sizeflag) {
  int add = 0;
  if (s->rex & X86_REX_R) {
    x86_mark_rex(s, X86_REX_R);
    // Outside 64-bit mode there is no REX prefix, so LOCK takes its place as the extra register
    // bit: with reg 0 the name is %cr8. Its pending word is cleared, because the prefix has been
    // spent on the name.
    add = 8;
  } else if (s->mode != 2 && (s->prefixes & X86_P_LOCK)) {
    if (s->last_lock >= 0) s->pending[s->last_lock] = 0;
    s->used_prefixes |= X86_P_LOCK;
    add = 8;
  }
  char tmp[16];
  snprintf(tmp, sizeof tmp, "%%cr%d", s->reg + add);
  append_reg(s, tmp);
  return true;
}

bool x86_opnd_debug_reg(x86_decode_state *s, int code, int sizeflag) {
  x86_mark_rex(s, X86_REX_R);
  int add = (s->rex & X86_REX_R) ? 8 : 0;
  char tmp[16];
  // The two syntaxes use different letters here, "db" and "dr", so dropping the '%' is not enough
  // and append_reg is bypassed.
  snprintf(tmp, sizeof tmp, s->intel ? "dr%d" : "%%db%d", s->reg + add);
  x86_append_styled(s, ITS_REGISTER, tmp);
  return true;
}

// For registers named by the opcode. Table positions are found by subtracting the first code of a
// range, so the size codes within each range have to stay consecutive and in register order.
bool x86_opnd_fixed_reg(x86_decode_state *s, int code, int sizeflag) {
  if (code >= SZ_ES && code <= SZ_GS) {
    append_reg(s, names_seg[code - SZ_ES]);
    return true;
  }
  x86_mark_rex(s, X86_REX_B);
  int add = ((s->rex & X86_REX_B) ? 8 : 0) + ((s->rex2 & X86_REX_B) ? 16 : 0);
  const x86_reg_name *name;
  if (code >= SZ_AX && code <= SZ_DI) {
    name = &names16[code - SZ_AX + add];
  } else if (code >= SZ_AL && code <= SZ_BH) {
    if (code >= SZ_AH) x86_mark_rex(s, 0);
    name = s->rex ? &names8rex[code - SZ_AL + add] : &names8[code - SZ_AL];
  } else if (code >= SZ_RAX && code <= SZ_PUSH_RDI) {
    int r;
    if (code >= SZ_PUSH_RAX) {
      r = code - SZ_PUSH_RAX;
      // Push and pop default to 64 bits in 64-bit mode. With a 66 prefix and no REX.W this test
      // fails and the 16-bit name is chosen below.
      if (s->mode == 2 && ((sizeflag & X86_DFLAG) || (s->rex & X86_REX_W))) {
        append_reg(s, names64[r + add]);
        return true;
      }
    } else {
      r = code - SZ_RAX;
    }
    x86_mark_rex(s, X86_REX_W);
    if (s->rex & X86_REX_W) {
      name = &names64[r + add];
    } else {
      name = (sizeflag & X86_DFLAG) ? &names32[r + add] : &names16[r + add];
      x86_use_data(s);
    }
  } else {
    append_plain(s, INTERNAL_ERROR);
    return true;
  }
  append_reg(s, *name);
  return true;
}

bool x86_opnd_implicit_reg(x86_decode_state *s, int code, int sizeflag) {
  const x86_reg_name *name;
  switch (code) {
    case SZ_IO_PORT:
      // AT&T writes the port as "(%dx)", in parentheses though it isn't a memory operand; Intel
      // writes plain "dx".
      if (!s->intel) {
        x86_append_char_styled(s, ITS_PLAIN, '(');
        x86_append_styled(s, ITS_REGISTER, "%dx");
        x86_append_char_styled(s, ITS_PLAIN, ')');
        return true;
      }
      name = &names16[2];
      break;
    case SZ_AL:
    case SZ_CL:
      name = &names8[code - SZ_AL];
      break;
    case SZ_DX:
      name = &names16[2];
      break;
    case SZ_RAX:
      x86_mark_rex(s, X86_REX_W);
      if (s->rex & X86_REX_W) {
        name = &names64[0];
        break;
      }
      [[fallthrough]];
    case SZ_IO_ACC:
      // For SZ_IO_ACC, REX.W gives %eax and not %rax, as port accesses are at most 32 bits wide.
      // SZ_RAX gets here only without REX.W.
      name = ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG)) ? &names32[0] : &names16[0];
      if (!(s->rex & X86_REX_W)) x86_use_data(s);
      break;
    case SZ_ADDR_ACC:
      s->used_prefixes |= s->prefixes & X86_P_ADDR;
      name = s->mode == 2 ? ((sizeflag & X86_AFLAG) ? &names64[0] : &names32[0])
                          : ((sizeflag & X86_AFLAG) ? &names32[0] : &names16[0]);
      break;
    default:
      append_plain(s, INTERNAL_ERROR);
      return true;
  }
  append_reg(s, *name);
  return true;
}

// ---------------------------------------------------------------- immediates

bool x86_opnd_imm(x86_decode_state *s, int code, int sizeflag) {
  uint64_t op;
  // The immediate follows the ModRM byte also where it is printed before
  // the ModRM operand (uwrmsr's immediate MSR index).
  if (s->need_modrm && s->codep == s->modrm_pos) s->codep++;
  switch (code) {
    case SZ_B:
      if (!get_bytes(s, 1, &op)) return false;
      break;
    case SZ_V:
      x86_mark_rex(s, X86_REX_W);
      if (s->rex & X86_REX_W) {
        // A 64-bit operand still has a 4-byte immediate, which is sign-extended: ff ff ff ff
        // prints as 0xffffffffffffffff. The full 8-byte immediate is handled by x86_opnd_imm64.
        if (!get32s(s, &op)) return false;
      } else {
        x86_use_data(s);
        if (sizeflag & X86_DFLAG) {
          if (!get32(s, &op)) return false;
        } else if (!get16(s, &op)) {
          return false;
        }
      }
      break;
    case SZ_D:
      if (!get32(s, &op)) return false;
      break;
    case SZ_W:
      if (!get16(s, &op)) return false;
      break;
    // The constant is implied by the opcode, so no byte is read for it.
    case SZ_CONST1:
      x86_append_styled(s, ITS_IMMEDIATE, s->intel ? "1" : "$1");
      return true;
    default:
      append_plain(s, INTERNAL_ERROR);
      return true;
  }
  append_immediate(s, op);
  return true;
}

bool x86_opnd_imm64(x86_decode_state *s, int code, int sizeflag) {
  // Just one form has 8 immediate bytes: SZ_V in 64-bit mode with REX.W. Reading 4 in that case
  // would leave the other 4 to be decoded as the next instruction.
  if (code != SZ_V || s->mode != 2 || !(s->rex & X86_REX_W)) return x86_opnd_imm(s, code, sizeflag);
  x86_mark_rex(s, X86_REX_W);
  uint64_t op;
  if (!get_bytes(s, 8, &op)) return false;
  append_immediate(s, op);
  return true;
}

bool x86_opnd_imm_sext(x86_decode_state *s, int code, int sizeflag) {
  uint64_t op;
  switch (code) {
    case SZ_B:
    case SZ_B_T:
      if (!get_bytes(s, 1, &op)) return false;
      // The byte is extended to 64 bits first and then cut to the operand size. 0xf0 prints as
      // 0xfff0 with 16-bit operands, 0xfffffff0 with 32-bit ones and 0xfffffffffffffff0 with
      // REX.W.
      op = (uint64_t)(int64_t)(int8_t)op;
      if (code == SZ_B_T) {
        // SZ_B_T follows the stack width: in 64-bit mode the value keeps all 64 bits unless a 66
        // prefix without REX.W makes it 16, so a byte of ff normally prints as 0xffffffffffffffff
        // there.
        if (s->mode != 2 || !((sizeflag & X86_DFLAG) || (s->rex & X86_REX_W))) {
          if ((sizeflag & X86_DFLAG) || (s->rex & X86_REX_W))
            op &= 0xffffffffu;
          else
            op &= 0xffff;
        }
      } else if (!(s->rex & X86_REX_W)) {
        if (sizeflag & X86_DFLAG)
          op &= 0xffffffffu;
        else
          op &= 0xffff;
      }
      break;
    case SZ_V:
      if (!(sizeflag & X86_DFLAG) && !(s->rex & X86_REX_W)) {
        if (!get16(s, &op)) return false;
      } else if (!get32s(s, &op)) {
        return false;
      }
      break;
    default:
      append_plain(s, INTERNAL_ERROR);
      return true;
  }
  append_immediate(s, op);
  return true;
}

// ---------------------------------------------------------------- branches

bool x86_opnd_branch_target(x86_decode_state *s, int code, int sizeflag) {
  s->branch_op = true;
  uint64_t disp;
  uint64_t mask = ~(uint64_t)0;
  switch (code) {
    case SZ_B: {
      uint64_t b;
      if (!get_bytes(s, 1, &b)) return false;
      disp = (uint64_t)(int64_t)(int8_t)b;
      break;
    }
    case SZ_V:
    case SZ_V_NOI64:
      // Chooses between a 32-bit and a 16-bit displacement. In 64-bit mode with isa 2 a 66 prefix
      // is ignored for SZ_V, while SZ_V_NOI64 still obeys it. A wrong choice would misplace the
      // following instruction by two bytes.
      if ((sizeflag & X86_DFLAG) ||
          (s->mode == 2 && ((s->isa == 2 && code == SZ_V) || (s->rex & X86_REX_W)))) {
        if (!get32s(s, &disp)) return false;
      } else {
        if (!get16(s, &disp)) return false;
        disp = (uint64_t)(int64_t)(int16_t)disp;
        // A 16-bit branch also cuts the target to 16 bits, so the mask applies to the sum and not
        // just to the displacement.
        mask = 0xffff;
      }
      if (s->mode != 2 || (s->isa != 2 && !(s->rex & X86_REX_W))) x86_use_data(s);
      break;
    default:
      append_plain(s, INTERNAL_ERROR);
      return true;
  }
  // After the displacement has been read, codep is the length so far, so address + codep is the
  // next instruction. Bytes eb fe at 0x1000 give 0x1000 + 2 - 2 = 0x1000, a jump to itself.
  uint64_t target = (s->address + s->codep + disp) & mask;
  if (s->mode != 2) target &= 0xffffffffu;
  set_op(s, target, false);
  // The line shows the target through show_address_fn, never this
  // operand's text: the operand only needs to be there (its plain run).
  x86_op_style(s, ITS_PLAIN);
  return true;
}

// The bytes hold the offset first and the selector after it, but the text shows the selector
// first, so both have to be read before anything is printed.
bool x86_opnd_far_pointer(x86_decode_state *s, int code, int sizeflag) {
  uint64_t off, seg;
  if (sizeflag & X86_DFLAG) {
    if (!get32(s, &off)) return false;
  } else if (!get16(s, &off)) {
    return false;
  }
  if (!get16(s, &seg)) return false;
  x86_use_data(s);
  char tmp[48];
  snprintf(tmp, sizeof tmp, s->intel ? "0x%x:0x%x" : "$0x%x,$0x%x", (unsigned)seg, (unsigned)off);
  append_plain(s, tmp);
  return true;
}

bool x86_opnd_indirect_branch(x86_decode_state *s, int code, int sizeflag) {
  s->branch_op = true;
  // A far branch needs a pointer in memory, so the register form is refused, and that happens
  // before the '*' is written.
  if (code == SZ_F && s->mod == 3) return bad_op(s);
  if (!s->intel) x86_append(s, "*");
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_opnd_moffs(x86_decode_state *s, int code, int sizeflag) {
  uint64_t off;
  if (s->intel && (sizeflag & X86_SUFFIX)) x86_intel_size_keyword(s, code, sizeflag);
  x86_segment_prefix_text(s);
  // The address is part of the instruction and as wide as an address: 8 bytes in 64-bit mode, 4
  // there with a 67 prefix, and 4 or 2 in the other modes.
  if (s->mode == 2 && !(s->prefixes & X86_P_ADDR)) {
    if (!get_bytes(s, 8, &off)) return false;
  } else if ((sizeflag & X86_AFLAG) || s->mode == 2) {
    if (!get32(s, &off)) return false;
  } else if (!get16(s, &off)) {
    return false;
  }
  if (s->intel && !s->active_seg) {
    append_reg(s, "%ds");
    x86_append_char_styled(s, ITS_PLAIN, ':');
  }
  print_operand_value(s, off, ITS_ADDRESS_OFFSET);
  return true;
}

bool x86_opnd_jmpabs_or_moffs(x86_decode_state *s, int code, int sizeflag) {
  if (s->last_rex2 >= 0) {
    // With a REX2 prefix this opcode is jmpabs, which allows no further prefix and no REX.W. The
    // check precedes the read, so a refused form doesn't depend on eight more bytes being there.
    if (s->npending != 1 || (s->rex & X86_REX_W)) return bad_op(s);
    uint64_t target;
    if (!get_bytes(s, 8, &target)) return false;
    s->rex2 |= 0x10;
    s->mnem[0] = '\0';
    s->mnem_len = 0;
    x86_mnem_append(s, "jmpabs");
    // The accumulator of the mov form is not an operand of jmpabs.
    for (int i = 0; i < s->cur; i++) x86_clear_operand(s, i);
    append_immediate(s, target);
    return true;
  }
  return x86_opnd_moffs(s, code, sizeflag);
}

// ---------------------------------------------------------------- strings

namespace {

void ptr_reg(x86_decode_state *s, int r, int sizeflag) {
  x86_append_char_styled(s, ITS_PLAIN, s->open_ch);
  // The address size picks the register's width, so a 67 prefix is already visible in the name and
  // counts as used.
  s->used_prefixes |= s->prefixes & X86_P_ADDR;
  const x86_reg_name *name;
  if (s->mode == 2)
    name = (sizeflag & X86_AFLAG) ? &names64[r] : &names32[r];
  else
    name = (sizeflag & X86_AFLAG) ? &names32[r] : &names16[r];
  append_reg(s, *name);
  x86_append_char_styled(s, ITS_PLAIN, s->close_ch);
}

}  // namespace

bool x86_opnd_es_rdi(x86_decode_state *s, int code, int sizeflag) {
  if (s->intel) {
    // The opcode tells the element size: the listed ones work on words or larger and the others on
    // bytes. 0x6d is a port transfer and uses SZ_Z, because it has no 64-bit form.
    switch (s->opcode) {
      case 0x6d: x86_intel_size_keyword(s, SZ_Z, sizeflag); break;
      case 0xa5: case 0xa7: case 0xab: case 0xaf: x86_intel_size_keyword(s, SZ_V, sizeflag); break;
      default: x86_intel_size_keyword(s, SZ_B, sizeflag); break;
    }
  }
  // The destination segment is written as a constant, since an override prefix doesn't apply to
  // the ES operand of string instructions.
  append_reg(s, "%es");
  x86_append_char_styled(s, ITS_PLAIN, ':');
  ptr_reg(s, 7, sizeflag);
  return true;
}

bool x86_opnd_ds_rsi(x86_decode_state *s, int code, int sizeflag) {
  if (s->intel) {
    switch (s->opcode) {
      case 0x6f: x86_intel_size_keyword(s, SZ_Z, sizeflag); break;
      case 0xa5: case 0xa7: case 0xad: x86_intel_size_keyword(s, SZ_V, sizeflag); break;
      default: x86_intel_size_keyword(s, SZ_B, sizeflag); break;
    }
  }
  // Without an override the implied DS is entered as the active segment, so that one call prints
  // either. It stays set in the state for anything printed afterwards.
  if (!s->active_seg) s->active_seg = X86_P_DS;
  x86_segment_prefix_text(s);
  ptr_reg(s, code == SZ_RBX ? 3 : 6, sizeflag);
  return true;
}

bool x86_opnd_string_rep(x86_decode_state *s, int code, int sizeflag) {
  if ((s->prefixes & X86_P_REPZ) && s->last_repz >= 0) s->pending[s->last_repz] = 1;
  switch (code) {
    case SZ_RDI: return x86_opnd_es_rdi(s, code, sizeflag);
    case SZ_RSI: return x86_opnd_ds_rsi(s, code, sizeflag);
    default: return x86_opnd_implicit_reg(s, code, sizeflag);
  }
}

// ---------------------------------------------------------------- special

bool x86_opnd_monitor_regs(x86_decode_state *s, int code, int sizeflag) {
  if (!s->intel) {
    const x86_reg_name *names = s->mode == 2 ? names64 : names32;
    if (s->prefixes & X86_P_ADDR) {
      if (s->last_addr >= 0) s->pending[s->last_addr] = 0;
      // The 67 prefix toggles the address width: 32 bits in 64-bit and 16-bit mode, 16 bits in
      // 32-bit mode. Since the register name shows it, the prefix's pending word is cleared.
      names = s->mode != 1 ? names32 : names16;
      s->used_prefixes |= X86_P_ADDR;
    } else if (s->mode == 0) {
      names = names16;
    }
    // One call fills all three operands by moving s->cur, so the instruction needs no other
    // printer for them. Intel syntax leaves them out, but the ModRM byte is consumed either way.
    s->cur = 0;
    append_reg(s, names[0]);
    s->cur = 1;
    append_reg(s, names32[1]);
    s->cur = 2;
    append_reg(s, names32[2]);
    s->two_source = true;
  }
  s->codep = s->modrm_pos + 1;
  return true;
}

bool x86_opnd_mwait_regs(x86_decode_state *s, int code, int sizeflag) {
  if (!s->intel) {
    s->cur = 0;
    append_reg(s, names32[0]);
    s->cur = 1;
    append_reg(s, names32[1]);
    // The SZ_RBX form has a third implied register, %ebx.
    if (code == SZ_RBX) {
      s->cur = 2;
      append_reg(s, names32[3]);
    }
    s->two_source = true;
  }
  s->codep = s->modrm_pos + 1;
  return true;
}

bool x86_opnd_consume_modrm(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3) return bad_op(s);
  s->codep = s->modrm_pos + 1;
  return true;
}

// ---------------------------------------------------------------- fix-ups

bool x86_fix_bnd_prefix(x86_decode_state *s, int code, int sizeflag) {
  if ((s->prefixes & X86_P_REPNZ) && s->last_repnz >= 0) s->pending[s->last_repnz] = 4;
  return true;
}

bool x86_fix_notrack_prefix(x86_decode_state *s, int code, int sizeflag) {
  // A DS prefix on an indirect branch is the no-track hint (not with 66 in
  // 64-bit mode, which Intel64 does not support).
  if ((s->prefixes & X86_P_DS) && (s->mode != 2 || s->last_data < 0) && s->last_seg >= 0) {
    // The prefix is shown as a hint word, so it must not also print as a segment override. That
    // makes it necessary to run this before the memory operand is printed.
    s->active_seg = 0;
    s->pending[s->last_seg] = 5;
  }
  return true;
}

bool x86_fix_xchg_nop(x86_decode_state *s, int code, int sizeflag) {
  // Exchanging the accumulator with itself does nothing, so the plain form is a nop. With REX.B or
  // REX2.B the other register is an extended one such as %r8, and the exchange is real. The
  // mnemonic is reset before it is written, so running this for both operands still gives a single
  // "nop".
  if ((s->prefixes & X86_P_DATA) == 0 && (s->rex & X86_REX_B) == 0 && (s->rex2 & X86_REX_B) == 0) {
    s->mnem[0] = '\0';
    s->mnem_len = 0;
    x86_mnem_append(s, "nop");
    return true;
  }
  if (code == 0) return x86_opnd_fixed_reg(s, SZ_RAX, sizeflag);
  return x86_opnd_implicit_reg(s, SZ_RAX, sizeflag);
}

bool x86_fix_sysenter_amd64(x86_decode_state *s, int code, int sizeflag) {
  if (s->isa == 1) {
    s->mnem[0] = '\0';
    s->mnem_len = 0;
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // piece, "\x020" would be a single character 0x20.
    x86_mnem_append(s, "\x02" "0\x02(bad)");
  }
  return true;
}

// The byte that selects the operation comes after the operands, so this has to run once ModRM, SIB
// and displacement have been read. For an unknown value the two operands already printed are
// cleared again and the instruction is rewound to its opcode.
bool x86_fix_3dnow_suffix(x86_decode_state *s, int code, int sizeflag) {
  uint64_t b;
  if (!get_bytes(s, 1, &b)) return false;
  const char *name = x86_3dnow_names[b & 0xff];
  if (name) {
    x86_mnem_append(s, name);
  } else {
    x86_clear_operand(s, 0);
    x86_clear_operand(s, 1);
    s->codep = s->opcode_pos + 1;
    s->rewound = true;
    x86_mnem_append(s, "\x02" "0\x02(bad)");
  }
  return true;
}

bool x86_fix_movsxd(x86_decode_state *s, int code, int sizeflag) {
  x86_mark_rex(s, X86_REX_W);
  // Completes the mnemonic: AT&T names the 64-bit form by its two sizes with "lq", while the other
  // cases get "xd".
  if (!s->intel && (s->rex & X86_REX_W))
    x86_mnem_append(s, "lq");
  else
    x86_mnem_append(s, "xd");
  return x86_opnd_modrm(s, code, sizeflag);
}

bool x86_fix_cmp_predicate(x86_decode_state *s, int code, int sizeflag) {
  // Indexed by the immediate. The first eight predicates are the ones the legacy encoding can
  // express; VEX and EVEX forms use all 32.
  static const char *const preds[32] = {
      "eq",    "lt",     "le",     "unord",    "neq",    "nlt",    "nle",    "ord",
      "eq_uq", "nge",    "ngt",    "false",    "neq_oq", "ge",     "gt",     "true",
      "eq_os", "lt_oq",  "le_oq",  "unord_s",  "neq_us", "nlt_uq", "nle_uq", "ord_s",
      "eq_us", "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq",  "gt_oq",  "true_us"};
  uint64_t imm;
  if (!get_bytes(s, 1, &imm)) return false;
  // The predicate goes before the element type: the last two letters
  // ("ps", "sd", "ph"), or "bf16". A mnemonic that ends in a "{bad}" mark
  // takes the immediate as an operand.
  int tail = s->mnem_len >= 4 && memcmp(s->mnem + s->mnem_len - 4, "bf16", 4) == 0 ? 4 : 2;
  // A known predicate moves into the mnemonic: "cmpps" with immediate 2 is split into "cmp" and
  // "ps" and becomes "cmpleps". Larger values, from 8 in the legacy encoding and from 32 with VEX,
  // have no name and print as an ordinary immediate.
  if (imm < (s->vex_len ? 32u : 8u) && s->mnem_len >= tail && s->mnem[s->mnem_len - 1] != '}') {
    char suffix[5] = {};
    memcpy(suffix, s->mnem + s->mnem_len - tail, (size_t)tail);
    s->mnem_len -= tail;
    s->mnem[s->mnem_len] = '\0';
    x86_mnem_append(s, preds[imm]);
    x86_mnem_append(s, suffix);
  } else {
    append_immediate(s, imm);
  }
  return true;
}
