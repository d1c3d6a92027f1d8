// Private declarations of the x86 printer: the decoder state of one
// instruction, the opcode-row format shared by every table, the operand size
// codes, the operand printers the rows name, and the functions each file of
// the printer offers the others (styled text, byte fetch, -M options,
// templates, operands, the vector maps).
//
// Speed: the steps the decode walk takes for every instruction are static
// inline here (and in x86-prefixes.h), so that the walk makes no call for
// them although they belong to other files' concerns.
#ifndef DISASM_X86_DIS_H
#define DISASM_X86_DIS_H

#include <cstddef>
#include <cstdint>

#include "disasm/disasm.h"

struct x86_decode_state;

// An operand printer: false only when a byte fetch failed.
using x86_printer_fn = bool (*)(x86_decode_state *s, int code, int sizeflag);

struct x86_operand_slot {
  x86_printer_fn fn;
  int32_t code;
};

// Template characters that stand for themselves (everything but the NUL, the
// braces and bar of syntax alternatives, '!', '%', the upper-case macro
// letters, '^' and '@').
constexpr bool x86_tmpl_is_literal(int c) {
  return c != 0 && c != '{' && c != '|' && c != '}' && c != '!' && c != '%' && !(c >= 'A' && c <= 'Z') && c != '^' &&
         c != '@';
}

// What follows a template's leading letters, for the endings that the
// printer handles without walking the template.
enum x86_tmpl_tail : uint8_t {
  X86_TAIL_NONE = 0,  // nothing
  X86_TAIL_SB = 1,  // "S" or "B"
  X86_TAIL_A = 2,  // "A"
  X86_TAIL_H = 3,  // "H"
  X86_TAIL_AT = 4,  // "@"
  X86_TAIL_NOT_P = 5,  // "!P"
  X86_TAIL_OTHER = 6,
  X86_TAIL_Q = 7,  // "Q"
  X86_TAIL_R = 8,  // "R", AT&T syntax (Intel looks at what follows it)
  X86_TAIL_LV = 9,  // "%LV"
};

// Macros that write nothing and touch no state in a syntax when the suffix
// option is off (ALT: inside the Intel part of an alternative).
constexpr bool x86_tmpl_silent_macro(char c, bool intel, bool alt) {
  if (c == 'Y') return true;
  if (!intel) return c == 'B' || c == 'D' || c == 'L' || c == 'S';
  switch (c) {
    case 'A': case 'B': case 'D': case 'F': case 'G': case 'H': case 'L': case 'S': case '^':
      return true;
    case 'C': case 'Q':
      return !alt;
    default:
      return false;
  }
}

// A template as one syntax sees it without the suffix option: the letters
// it starts with (the syntax's side of alternatives, silent macros left
// out), where the template walk goes on to give the rest, and the kind of
// that rest.
struct x86_tmpl_view {
  char text[8];  // the letters, NUL-padded, copied as one block
  uint8_t len;
  uint8_t resume;  // template offset where the walk goes on
  uint8_t tail;  // x86_tmpl_tail of what is there
};

// Leading letters of T from offset P for a syntax; *END receives where they
// stop. The walk may go on from there: it never stops inside the Intel part
// of an alternative (whose macros see the alternative state).
constexpr int x86_tmpl_view_letters(const char *t, int p, bool intel, char *out, int room, int *end) {
  int n = 0;
  while (t[p] != '\0') {
    char c = t[p];
    if (x86_tmpl_is_literal((unsigned char)c)) {
      if (n == room) break;
      out[n++] = c;
      p++;
    } else if (c == '{' && intel) {
      // The Intel side as a whole, or not at all.
      int q = p + 1;
      while (t[q] != '|') q++;
      int m = n;
      bool whole = true;
      for (q++; t[q] != '}'; q++) {
        if (x86_tmpl_is_literal((unsigned char)t[q]) && m < room)
          out[m++] = t[q];
        else if (!x86_tmpl_silent_macro(t[q], true, true))
          whole = false;
        if (!whole) break;
      }
      if (!whole) break;
      n = m;
      p = q + 1;
    } else if (c == '{' || c == '}') {
      p++;
    } else if (c == '|') {
      // The AT&T side ends: the walk skips the Intel side.
      while (t[p] != '}') p++;
      p++;
    } else if (c != '!' && c != '%' && x86_tmpl_silent_macro(c, intel, false)) {
      p++;
    } else {
      break;
    }
  }
  *end = p;
  return n;
}

constexpr x86_tmpl_view x86_tmpl_view_of(const char *t, bool intel) {
  x86_tmpl_view v{};
  v.tail = X86_TAIL_OTHER;
  if (t == nullptr) return v;
  int p = 0;
  int n = x86_tmpl_view_letters(t, 0, intel, v.text, 8, &p);
  if (p > 255) {
    // Beyond the offsets a view holds: the walk does it all.
    for (char &c : v.text) c = 0;
    return v;
  }
  v.len = (uint8_t)n;
  v.resume = (uint8_t)p;
  if (t[p] == '\0') {
    v.tail = X86_TAIL_NONE;
    return v;
  }
  // One macro, then nothing this syntax writes or reads.
  int macro_len = t[p] == '!' ? 2 : t[p] == '%' ? 3 : 1;
  char none[1] = {};
  int after = 0;
  if (x86_tmpl_view_letters(t, p + macro_len, intel, none, 0, &after) != 0 || t[after] != '\0') return v;
  if (macro_len == 2) {
    if (t[p + 1] == 'P') v.tail = X86_TAIL_NOT_P;
    return v;
  }
  if (macro_len == 3) {
    if (t[p + 1] == 'L' && t[p + 2] == 'V') v.tail = X86_TAIL_LV;
    return v;
  }
  switch (t[p]) {
    case 'S': case 'B': v.tail = X86_TAIL_SB; break;
    case 'A': v.tail = X86_TAIL_A; break;
    case 'H': v.tail = X86_TAIL_H; break;
    case '@': v.tail = X86_TAIL_AT; break;
    case 'Q': v.tail = X86_TAIL_Q; break;
    case 'R': v.tail = intel ? X86_TAIL_OTHER : X86_TAIL_R; break;
    default: break;
  }
  return v;
}

// The printers that make a row a branch (x86_row_jump_kind).
bool x86_opnd_branch_target(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_indirect_branch(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_bnd_prefix(x86_decode_state *s, int code, int sizeflag);

constexpr bool x86_tmpl_is_bad(const char *tmpl) {
  const char bad[] = "(bad)";
  if (tmpl == nullptr) return false;
  for (int i = 0; i < 6; i++)
    if (tmpl[i] != bad[i]) return false;
  return true;
}

// The branch kind that a row's slots give its instructions (the context's
// insn_kind): a branch-target or indirect-branch slot together with an empty
// slot or the branch-prefix fix-up make a jump; a slot of the conditional
// size codes makes it conditional, a template starting "call" a call.
// Size codes of the conditional slots (SZ_COND, SZ_LOOP below).
constexpr int32_t X86_SZ_COND_CODE = 33, X86_SZ_LOOP_CODE = 34;
constexpr uint8_t x86_row_jump_kind(const char *tmpl, const x86_operand_slot *op) {
  if (tmpl == nullptr) return (uint8_t)DIS_INSN_NOT_BRANCH;
  int detect = 0;
  for (int i = 0; i < 5; i++) {
    if (op[i].fn == x86_opnd_branch_target || op[i].fn == x86_opnd_indirect_branch)
      detect |= 1;
    else if (op[i].fn == x86_fix_bnd_prefix || (op[i].fn == nullptr && op[i].code == 0))
      detect |= 2;
    else if (op[i].fn == nullptr && (op[i].code == X86_SZ_COND_CODE || op[i].code == X86_SZ_LOOP_CODE))
      detect |= 4;
  }
  if ((detect & 3) != 3) return (uint8_t)DIS_INSN_NOT_BRANCH;
  if (detect & 4) return (uint8_t)DIS_INSN_COND_JUMP;
  bool call = tmpl[0] == 'c' && tmpl[1] == 'a' && tmpl[2] == 'l' && tmpl[3] == 'l';
  return (uint8_t)(call ? DIS_INSN_CALL : DIS_INSN_JUMP);
}

struct x86_opcode_row {
  const char *tmpl = nullptr;
  x86_operand_slot op[5] = {};
  uint32_t rule = 0;
  // The template as AT&T (0) and Intel (1) syntax see it, worked out with
  // the table.
  x86_tmpl_view view[2] = {x86_tmpl_view_of(tmpl, false), x86_tmpl_view_of(tmpl, true)};
  // Slots up to the last one with a printer.
  uint8_t nfn = (uint8_t)(op[4].fn ? 5 : op[3].fn ? 4 : op[2].fn ? 3 : op[1].fn ? 2 : op[0].fn ? 1 : 0);
  // The template is "(bad)".
  bool bad = x86_tmpl_is_bad(tmpl);
  // The branch kind of the row's instructions.
  uint8_t jump = x86_row_jump_kind(tmpl, op);
};

// Reference kinds of a row without a template (size code of slot 0).
enum x86_table_kind : int32_t {
  X86_REF_NONE = 0,
  X86_REF_X87 = 1,
  X86_REF_REG = 2,
  X86_REF_MOD = 3,
  X86_REF_RM = 4,
  X86_REF_PREFIX = 5,
  X86_REF_MODE = 6,
  X86_REF_3BYTE = 11,
  X86_REF_XOP = 12,
  X86_REF_VEX3 = 13,
  X86_REF_VEX2 = 14,
  X86_REF_VEX_LEN = 15,
  X86_REF_VEX_W = 16,
  X86_REF_EVEX = 17,
  X86_REF_EVEX_LEN = 18,
};

// Reference indices at or above this base name the tables of the vector and
// three-byte maps (i386-tables-vec.cc, reached through x86_ext_table) rather
// than the legacy ones.
constexpr int32_t X86_EXT_BASE = 0x1000;
// The PadLock groups of the two-byte map (0F A6, 0F A7) among them.
constexpr int32_t X86_EXT_REG_PADLOCK_A6 = X86_EXT_BASE + 0;
constexpr int32_t X86_EXT_REG_PADLOCK_A7 = X86_EXT_BASE + 1;

// Prefix requirements of a row.
constexpr uint32_t X86_RULE_NONE = 0;
constexpr uint32_t X86_RULE_DATA = 0x200;
constexpr uint32_t X86_RULE_OPCODE = 0x203;
constexpr uint32_t X86_RULE_NO_REP = 0x2000;
constexpr uint32_t X86_RULE_NO_PREFIX = 0x4000;
constexpr uint32_t X86_RULE_IGNORED = 0x2030000;
constexpr uint32_t X86_RULE_NO_REX2 = 0x10000000;

// Size flags.
constexpr int X86_DFLAG = 1;
constexpr int X86_AFLAG = 2;
constexpr int X86_SUFFIX = 4;

// Legacy prefix bits.
constexpr uint32_t X86_P_REPZ = 0x1;
constexpr uint32_t X86_P_REPNZ = 0x2;
constexpr uint32_t X86_P_CS = 0x4;
constexpr uint32_t X86_P_SS = 0x8;
constexpr uint32_t X86_P_DS = 0x10;
constexpr uint32_t X86_P_ES = 0x20;
constexpr uint32_t X86_P_FS = 0x40;
constexpr uint32_t X86_P_GS = 0x80;
constexpr uint32_t X86_P_LOCK = 0x100;
constexpr uint32_t X86_P_DATA = 0x200;
constexpr uint32_t X86_P_ADDR = 0x400;
constexpr uint32_t X86_P_FWAIT = 0x800;

constexpr uint8_t X86_REX_OPCODE = 0x40;
constexpr uint8_t X86_REX_W = 8;
constexpr uint8_t X86_REX_R = 4;
constexpr uint8_t X86_REX_X = 2;
constexpr uint8_t X86_REX_B = 1;

// Operand size codes.
enum x86_size_code : int32_t {
  SZ_NONE = 0,
  SZ_B = 1,
  SZ_B_SWAP = 2,
  SZ_B_T = 3,
  SZ_V = 4,
  SZ_V_SWAP = 5,
  SZ_ADDR_ACC = 6,
  SZ_W = 7,
  SZ_D = 8,
  SZ_W_ELEM = 9,
  SZ_D_ELEM = 10,
  SZ_Q = 11,
  SZ_MMX_REGONLY = 12,
  SZ_Q_ELEM = 13,
  SZ_T = 14,
  SZ_X = 15,
  SZ_XMMWORD = 21,
  SZ_YMMWORD = 28,
  SZ_M = 31,
  SZ_A = 32,
  SZ_COND = 33,
  SZ_LOOP = 34,
  SZ_MOVSXD = 35,
  SZ_ADDR_BND = 36,
  SZ_ADDR_ONLY = 37,
  SZ_DQ = 38,
  SZ_V_NOI64 = 39,
  SZ_BND = 40,
  SZ_BND_SWAP = 41,
  SZ_F = 42,
  SZ_CONST1 = 43,
  SZ_INDIR_V = 44,
  SZ_STACK_V = 45,
  SZ_Z = 46,
  SZ_O = 47,
  SZ_DB = 48,
  SZ_DW = 49,
  SZ_XMM = 53,
  SZ_MASK = 57,
  SZ_ES = 59,
  SZ_CS = 60,
  SZ_SS = 61,
  SZ_DS = 62,
  SZ_FS = 63,
  SZ_GS = 64,
  SZ_RAX = 65,
  SZ_RCX,
  SZ_RDX,
  SZ_RBX,
  SZ_RSP,
  SZ_RBP,
  SZ_RSI,
  SZ_RDI,
  SZ_AL = 73,
  SZ_CL,
  SZ_DL,
  SZ_BL,
  SZ_AH = 77,
  SZ_CH,
  SZ_DH,
  SZ_BH,
  SZ_AX = 81,
  SZ_CX,
  SZ_DX,
  SZ_BX,
  SZ_SP,
  SZ_BP,
  SZ_SI,
  SZ_DI,
  SZ_PUSH_RAX = 89,
  SZ_PUSH_RCX,
  SZ_PUSH_RDX,
  SZ_PUSH_RBX,
  SZ_PUSH_RSP,
  SZ_PUSH_RBP,
  SZ_PUSH_RSI,
  SZ_PUSH_RDI,
  SZ_IO_ACC = 97,
  SZ_IO_PORT = 98,
  // Vector forms (register width and memory size from the VEX length).
  SZ_X_W = 16,
  SZ_BW_ELEM = 17,
  SZ_X_18 = 18,
  SZ_X_19 = 19,
  SZ_X_HBCST = 20,
  SZ_HALF = 22,
  SZ_HALF_BCST = 23,
  SZ_HALF_WBCST = 24,
  SZ_EIGHTH = 25,
  SZ_QUARTER = 26,
  SZ_QUARTER_WBCST = 27,
  SZ_X_Q128 = 29,
  SZ_TMM = 30,
  SZ_VSIB_D = 50,
  SZ_VSIB_Q = 51,
  SZ_TMM_MEM = 52,
  SZ_MASK_B = 58,
  SZ_RC_SAE = 54,
  SZ_RC_W64 = 55,
  SZ_SAE = 56,
};

static_assert(SZ_COND == X86_SZ_COND_CODE && SZ_LOOP == X86_SZ_LOOP_CODE, "conditional size codes of the jump kind");

constexpr int X86_OPBUF = 128;
constexpr int X86_FETCH_MAX = 29;
constexpr int X86_MAX_LEN = 15;
constexpr int X86_MAX_PREFIXES = 14;

// The bytes of one instruction: `bytes` points into the caller's buffer when
// the default reader serves it (no copy), else at `buf`, which the fetch
// callback fills.
struct x86_fetch_buffer {
  uint64_t start;
  uint32_t fetched;
  uint32_t copied;  // bytes readable at `bytes` without another fetch (>= fetched)
  const uint8_t *bytes;
  uint8_t buf[X86_FETCH_MAX];
};

// Style changes inside one operand text: more than any operand needs.
constexpr int X86_OP_RUNS = 24;

struct x86_decode_state {
  // Set before any use: not cleared per instruction.
  dis_context *ctx;
  uint64_t address;
  x86_fetch_buffer *fb;
  const x86_opcode_row *row;
  int last_repz, last_repnz, last_data, last_addr, last_lock, last_rex, last_rex2, last_seg, fwait_pos;
  uint8_t pending[X86_MAX_PREFIXES];  // entries below npending
  uint64_t op_addr[5];  // entries named by addr_ops

  // Cleared per instruction from here up to the text buffers; small enough
  // to be cleared by a few stores rather than a library call.
  int mode;  // 0 16-bit, 1 32-bit, 2 64-bit
  bool intel;
  bool intel_mnemonic;
  int isa;  // 0 none, 1 AMD64, 2 Intel64
  int sizeflag;
  int orig_sizeflag;
  char open_ch, close_ch, sep_ch, scale_ch;

  uint32_t prefixes;
  uint32_t used_prefixes;
  uint32_t active_seg;
  int npending;

  uint8_t rex, rex_used;
  uint8_t rex2, rex2_used, rex2_payload;

  // Vector-encoding fields, set by the VEX and XOP prefixes (x86-vex.cc).
  int vex_len;
  int evex_variant;
  uint8_t vex_prefix;
  int vvvv;
  bool vex_w;
  int vex_length;
  bool evex_b, evex_b_used, evex_z;
  int evex_ll;  // L'L as encoded (0 to 3)
  int evex_aaa;  // mask register
  bool evex_vprime;  // V' as encoded (set: vvvv names registers 0 to 15)
  bool evex_nf;  // no-flags bit of a promoted legacy instruction
  bool illegal_masking;  // a mask or {z} that slot 0 cannot take
  bool no_bcst;  // the memory operand may not be broadcast
  bool vl_shown;  // Intel syntax: an operand already showed the vector length
  bool nf_used;  // a template or printer took the NF bit
  bool evex_no_auto;  // the template wrote or refused the automatic "{evex} "

  int mod, reg, rm;
  bool has_sib;
  int scale, index, base;
  bool need_modrm;
  int cond;

  uint32_t codep;
  uint32_t end_codep;
  uint32_t modrm_pos;
  uint32_t opcode_pos;  // first opcode byte, after every prefix
  bool rewound;  // an operand rejected the encoding and rewound codep
  int opcode;

  int mnem_len;
  int op_len[5];
  int op_runs[5];  // style changes recorded in op_run_pos/op_run_style
  int cur;
  uint8_t addr_ops;  // bit i: operand i is an address (op_addr[i])
  uint8_t riprel_ops;  // bit i: that address is RIP-relative

  bool two_source;

  // Vector maps: the VEX/XOP map number and whether an operand took vvvv.
  int vex_map;
  bool vvvv_used;
  bool fetch_failed;  // a byte fetch failed inside the table walk
  bool branch_op;  // a branch-target or indirect-branch operand ran
  bool mnem_marked;  // the mnemonic text took a style marker

  // Text buffers last: not cleared per instruction. The operand texts hold no
  // style markers; each style change is a (position, style) pair instead, so
  // that printing needs no scan of the text.
  char mnem[X86_OPBUF + 8];
  char op[5][X86_OPBUF + 8];  // room for a whole-word copy at the end
  uint8_t op_run_pos[5][X86_OP_RUNS];
  uint8_t op_run_style[5][X86_OP_RUNS];
};

// A register name of at most seven characters with its '%', padded to eight
// bytes with its length in the last one, so that it is copied as one block.
struct x86_reg_name {
  char text[8];
};

constexpr x86_reg_name x86_rn(const char *t) {
  x86_reg_name r{};
  int n = 0;
  while (t[n] != '\0' && n < 7) {
    r.text[n] = t[n];
    n++;
  }
  r.text[7] = (char)n;
  return r;
}

// Starts a run of STYLE at the end of the current operand.
inline void x86_op_style(x86_decode_state *s, insn_text_style style) {
  int i = s->cur;
  int r = s->op_runs[i];
  if (r < X86_OP_RUNS) {
    s->op_run_pos[i][r] = (uint8_t)s->op_len[i];
    s->op_run_style[i][r] = (uint8_t)style;
    s->op_runs[i] = r + 1;
  }
}

// Appends a register name (without its '%' in Intel syntax) as a run of
// register style to the current operand.
inline void x86_append_reg_name(x86_decode_state *s, const x86_reg_name &name) {
  // Everything read before the first store: the stores are of bytes, which
  // could alias any field, so reads after them would be made again.
  const int i = s->cur;
  const int len = s->op_len[i];
  const int r = s->op_runs[i];
  const int skip = s->intel ? 1 : 0;  // Intel syntax drops the '%'
  uint64_t block;
  __builtin_memcpy(&block, name.text, 8);
  const int end = len + (uint8_t)name.text[7] - skip;
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    block >>= 8 * skip;  // the first character is the lowest byte
  else
    block <<= 8 * skip;
  char *out = s->op[i] + len;
  if (r < X86_OP_RUNS) {
    s->op_run_pos[i][r] = (uint8_t)len;
    s->op_run_style[i][r] = (uint8_t)ITS_REGISTER;
    s->op_runs[i] = r + 1;
  }
  __builtin_memcpy(out, &block, 8);
  s->op_len[i] = end < X86_OPBUF - 1 ? end : X86_OPBUF - 1;
}

// Appends N bytes of TEXT (no NUL among them) to the current operand.
inline void x86_op_append_n(x86_decode_state *s, const char *text, int n) {
  int i = s->cur;
  int len = s->op_len[i];
  if (n > X86_OPBUF - 1 - len) n = X86_OPBUF - 1 - len;
  char *out = s->op[i] + len;
  for (int k = 0; k < n; k++) out[k] = text[k];
  s->op_len[i] = len + n;
}

// A run of one character.
inline void x86_append_char_styled(x86_decode_state *s, insn_text_style style, char c) {
  x86_op_style(s, style);
  int i = s->cur;
  if (s->op_len[i] < X86_OPBUF - 1) s->op[i][s->op_len[i]++] = c;
}

// The current operand's text, length and runs held in locals while a
// printer writes several pieces of it (x86_op_begin), stored back once
// (x86_op_end): the pieces then need no loads of the state between them.
// Every piece is bounded as the x86_append forms bound it.
struct x86_op_writer {
  char *text;
  uint8_t *pos;
  uint8_t *style;
  int len;
  int runs;
};

inline x86_op_writer x86_op_begin(x86_decode_state *s) {
  int i = s->cur;
  return {s->op[i], s->op_run_pos[i], s->op_run_style[i], s->op_len[i], s->op_runs[i]};
}

inline void x86_op_end(x86_decode_state *s, const x86_op_writer &w) {
  int i = s->cur;
  s->op_len[i] = w.len;
  s->op_runs[i] = w.runs;
}

inline void x86_w_style(x86_op_writer &w, insn_text_style style) {
  if (w.runs < X86_OP_RUNS) {
    w.pos[w.runs] = (uint8_t)w.len;
    w.style[w.runs] = (uint8_t)style;
    w.runs++;
  }
}

inline void x86_w_char(x86_op_writer &w, insn_text_style style, char c) {
  x86_w_style(w, style);
  if (w.len < X86_OPBUF - 1) w.text[w.len++] = c;
}

// A register name as x86_append_reg_name writes it.
inline void x86_w_reg(x86_op_writer &w, const x86_reg_name &name, bool intel) {
  x86_w_style(w, ITS_REGISTER);
  const int skip = intel ? 1 : 0;
  uint64_t block;
  __builtin_memcpy(&block, name.text, 8);
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    block >>= 8 * skip;
  else
    block <<= 8 * skip;
  __builtin_memcpy(w.text + w.len, &block, 8);
  const int len = w.len + (uint8_t)name.text[7] - skip;
  w.len = len < X86_OPBUF - 1 ? len : X86_OPBUF - 1;
}

// A NUL-terminated text as a run of STYLE.
inline void x86_w_text(x86_op_writer &w, insn_text_style style, const char *text) {
  x86_w_style(w, style);
  while (w.len < X86_OPBUF - 1 && *text != '\0') w.text[w.len++] = *text++;
}

// ---------------------------------------------------------------- styled text (x86-text.cc)

// One run to the caller: through the text callback when there is one.
inline int x86_out_run(dis_context *ctx, insn_text_style style, const char *text, int len) {
  if (ctx->out_styled_text != nullptr) return ctx->out_styled_text(ctx->out_stream, style, text, (size_t)len);
  return ctx->out_styled(ctx->out_stream, style, "%.*s", len, text);
}

// Hands TEXT (LEN bytes, NUL-terminated) to the caller one run per style
// marker.
int x86_emit_text(dis_context *ctx, insn_text_style style, const char *text, size_t len);
// An operand's text, one out_styled call per style run (the first run, plain,
// may be empty), as x86_emit_text would cut the same text with its markers.
static inline void x86_emit_operand(x86_decode_state *s, int i) {
  // Locals: the callback could change anything reachable, so fields would
  // be read again after every call.
  dis_context *ctx = s->ctx;
  void *stream = ctx->out_stream;
  const char *text = s->op[i];
  const char *end = text + s->op_len[i];
  const uint8_t *pos = s->op_run_pos[i];
  const uint8_t *next = s->op_run_style[i];
  const int runs = s->op_runs[i];
  int style = ITS_PLAIN;
  const char *p = text;
  if (dis_styled_text_fn put = ctx->out_styled_text) {
    for (int r = 0; r < runs; r++) {
      const char *q = text + pos[r];
      if (put(stream, (insn_text_style)style, p, (size_t)(q - p)) < 0) return;
      style = next[r];
      p = q;
    }
    put(stream, (insn_text_style)style, p, (size_t)(end - p));
    return;
  }
  dis_styled_out_fn out = ctx->out_styled;
  for (int r = 0; r < runs; r++) {
    const char *q = text + pos[r];
    if (out(stream, (insn_text_style)style, "%.*s", (int)(q - p), p) < 0) return;
    style = next[r];
    p = q;
  }
  out(stream, (insn_text_style)style, "%.*s", (int)(end - p), p);
}

void x86_append(x86_decode_state *s, const char *text);
void x86_append_styled(x86_decode_state *s, insn_text_style style, const char *text);
void x86_mnem_append(x86_decode_state *s, const char *text);
void x86_clear_operand(x86_decode_state *s, int i);
void x86_swap_operands(x86_decode_state *s, int a, int b);

// Template letters: the mnemonic's NUL is written once the template is done.
inline void x86_mnem_char(x86_decode_state *s, char c) {
  if (s->mnem_len < X86_OPBUF - 1) s->mnem[s->mnem_len++] = c;
}

// ---------------------------------------------------------------- byte fetch (x86-fetch.cc)

// Bytes readable in place at AT (and their offset in code_bytes) when the
// default reader over one-octet units serves the context: the caller's
// bytes up to their end or the stop address. 0 when none or when another
// reader serves it.
inline uint64_t x86_in_place_bytes(const dis_context *ctx, uint64_t at, uint64_t *off) {
  if (ctx->fetch_bytes_fn != dis_read_from_buffer || ctx->octets_per_unit > 1) return 0;
  // Below the buffer, O wraps around past its length.
  const uint64_t o = at - ctx->code_bytes_vma;
  if (o >= ctx->code_bytes_len) return 0;
  uint64_t avail = ctx->code_bytes_len - o;
  if (const uint64_t stop = ctx->stop_address) {
    if (at >= stop) return 0;
    if (stop - at < avail) avail = stop - at;
  }
  *off = o;
  return avail;
}

// The buffer for the instruction at ADDRESS: empty, or with the default
// reader its bytes read in place (up to the end of the caller's bytes, the
// stop address or X86_FETCH_MAX), all of them counted as fetched.
inline void x86_fetch_begin(x86_fetch_buffer *fb, const dis_context *ctx, uint64_t address) {
  fb->start = address;
  fb->fetched = 0;
  fb->copied = 0;
  fb->bytes = fb->buf;
  uint64_t off = 0;
  uint64_t avail = x86_in_place_bytes(ctx, address, &off);
  if (avail != 0) {
    // Every byte there counts as fetched: the checks of the walk then pass
    // on their first comparison.
    fb->bytes = ctx->code_bytes + off;
    fb->copied = avail < (uint64_t)X86_FETCH_MAX ? (uint32_t)avail : (uint32_t)X86_FETCH_MAX;
    fb->fetched = fb->copied;
  }
}

bool x86_fetch_more(dis_context *ctx, uint32_t end);
// x86_fetch_bytes on the context's fetch record FB, which the decoder holds.
inline bool x86_fetch_into(dis_context *ctx, x86_fetch_buffer *fb, uint32_t end) {
  if (end <= fb->fetched) return true;
  if (end <= fb->copied) {
    fb->fetched = end;
    return true;
  }
  return x86_fetch_more(ctx, end);
}
// Makes bytes [0, end) of the instruction available; most calls find them
// already fetched.
inline bool x86_fetch_bytes(dis_context *ctx, uint32_t end) {
  return x86_fetch_into(ctx, (x86_fetch_buffer *)ctx->printer_state, end);
}
// The SIB byte after a ModRM byte that has one; false when it cannot be read.
static inline bool x86_fetch_sib(x86_decode_state *s, int sizeflag) {
  s->has_sib = false;
  if (s->need_modrm && s->mod != 3 && s->rm == 4 && ((sizeflag & X86_AFLAG) || s->mode == 2)) {
    if (!x86_fetch_into(s->ctx, s->fb, s->codep + 2)) return false;
    uint8_t b = s->fb->bytes[s->codep + 1];
    s->scale = b >> 6;
    s->index = (b >> 3) & 7;
    s->base = b & 7;
    s->has_sib = true;
  }
  return true;
}

// ---------------------------------------------------------------- mode and -M options (x86-options.cc)

// The mode, sizes and syntax the instruction starts with: from the machine
// number, SYNTAX (-1 the machine's, 0 AT&T, 1 Intel) and the option text.
// The words of the option text (x86-options.cc).
void x86_parse_options(x86_decode_state *s, const char *text);
static inline void x86_choose_mode(x86_decode_state *s, int syntax) {
  dis_context *ctx = s->ctx;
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
  s->orig_sizeflag = s->sizeflag;
  if (s->intel) {
    s->open_ch = '[', s->close_ch = ']', s->sep_ch = '+', s->scale_ch = '*';
  } else {
    s->open_ch = '(', s->close_ch = ')', s->sep_ch = ',', s->scale_ch = ',';
  }
}

// ---------------------------------------------------------------- templates (x86-template.cc)

void x86_expand_template(x86_decode_state *s, const char *tmpl, int sizeflag);
// The size-suffix macros "Q" and "R" (ALT: inside the Intel side of an
// alternative; LAST: the macro ends the template).
void x86_macro_q(x86_decode_state *s, int sizeflag, bool alt);
void x86_macro_r(x86_decode_state *s, int sizeflag, bool last);
// A template that may be "(bad)", which prints in plain style.
void x86_expand_mnemonic(x86_decode_state *s, const char *name, int sizeflag);

// A row's template: the letters its view for the syntax starts with, then
// the rest through the walk unless it writes nothing. The suffix option
// makes macros speak that the views take as silent: the walk does it all.
__attribute__((always_inline)) static inline void x86_expand_row_template(x86_decode_state *s, const x86_opcode_row *row,
                                                                    int sizeflag) {
  if (sizeflag & X86_SUFFIX) {
    x86_expand_template(s, row->tmpl, sizeflag);
    return;
  }
  const x86_tmpl_view &v = row->view[s->intel ? 1 : 0];
  int n = v.len;
  int len = s->mnem_len;
  if (n > X86_OPBUF - 1 - len) n = X86_OPBUF - 1 - len;
  // One word store; the mnemonic buffer has room past X86_OPBUF.
  __builtin_memcpy(s->mnem + len, v.text, 8);
  s->mnem_len = len + n;
  // The commonest endings when they print nothing and touch no state, as
  // the walk would find.
  unsigned tail = v.tail;
  bool nothing = tail == X86_TAIL_NONE || tail == X86_TAIL_SB ||
                 (tail == X86_TAIL_A && (s->intel || !s->need_modrm || s->mod == 3)) ||
                 (tail == X86_TAIL_H && (s->intel || (s->prefixes & (X86_P_CS | X86_P_DS)) == 0)) ||
                 (tail == X86_TAIL_AT && s->mode == 2 && !(s->prefixes & X86_P_DATA)) ||
                 (tail == X86_TAIL_NOT_P && s->last_rex2 < 0);
  if (nothing) {
    s->mnem[s->mnem_len] = '\0';
    return;
  }
  // Size suffixes from the operand size; "b" for a byte in memory (AT&T);
  // "abs" for a 64-bit immediate, whose "S" writes nothing here.
  if (tail == X86_TAIL_Q || tail == X86_TAIL_R || tail == X86_TAIL_A || tail == X86_TAIL_LV) {
    if (tail == X86_TAIL_Q)
      x86_macro_q(s, sizeflag, false);
    else if (tail == X86_TAIL_R)
      x86_macro_r(s, sizeflag, false);
    else if (tail == X86_TAIL_A)
      x86_mnem_char(s, 'b');
    else if (s->rex & X86_REX_W)
      x86_mnem_append(s, "abs");
    s->mnem[s->mnem_len] = '\0';
    return;
  }
  x86_expand_template(s, row->tmpl + v.resume, sizeflag);
}

// A REX (or REX2) bit that the instruction read: the prefix counts as used.
// Bit 0 marks the REX prefix itself.
inline void x86_mark_rex(x86_decode_state *s, uint8_t bit) {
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

// The operand-size prefix, when present, counts as used.
inline void x86_use_data(x86_decode_state *s) { s->used_prefixes |= s->prefixes & X86_P_DATA; }

// ---------------------------------------------------------------- decode walk (x86-decode.cc)

// An instruction that runs past the readable bytes: its first byte as a
// prefix name or ".byte"; 1, or -1 when not even that byte could be read.
int32_t x86_fetch_failure(x86_decode_state *s);

// ---------------------------------------------------------------- operands (x86-operands.cc)

// Rejects the operand's encoding: "(bad)", and the instruction is rewound to
// just past its first opcode byte.
void x86_bad_operand(x86_decode_state *s);

// Memory operands.
bool x86_opnd_mem(x86_decode_state *s, int code, int sizeflag);
// The address alone, without an EVEX broadcast text after it.
bool x86_opnd_mem_addr(x86_decode_state *s, int code, int sizeflag);
void x86_intel_size_keyword(x86_decode_state *s, int code, int sizeflag);
void x86_segment_prefix_text(x86_decode_state *s);
void x86_signed_disp_text(x86_decode_state *s, int64_t value);

// Operand printers named by the rows.
bool x86_opnd_gpr_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_modrm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_modrm_word_mem(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_modrm_xrelease(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_modrm_hle(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_modrm_hle_locked(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mem_only(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_prefetchi(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mem_rex64(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_cmpxchg8b(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mmx_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mmx_rm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mmx_or_xmm_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mmx_or_xmm_rm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_vec_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_vec_reg_distinct(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_vec_rm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_vec_rm_regonly(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_implicit_xmm0(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_st0(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_st_i(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_test_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_control_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_debug_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_fixed_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_implicit_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_imm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_imm64(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_imm_sext(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_branch_target(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_far_pointer(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_indirect_branch(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_jmpabs_or_moffs(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_moffs(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_es_rdi(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_ds_rsi(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_string_rep(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_monitor_regs(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_mwait_regs(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_consume_modrm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_seg_reg(x86_decode_state *s, int code, int sizeflag);

bool x86_fix_bnd_prefix(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_notrack_prefix(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_xchg_nop(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_sysenter_amd64(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_3dnow_suffix(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_movsxd(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_cmp_predicate(x86_decode_state *s, int code, int sizeflag);

// Vector operands and fix-ups (x86-vec-operands.cc).
const char *x86_vec_reg_name(x86_decode_state *s, int reg, int code);
bool x86_opnd_vex_vvvv(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_vex_vvvv_swap(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_is4_reg(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_imm_low4(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_padlock_check(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_padlock_montmul(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_vpcom_imm(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_pclmul_imm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_evex_rounding(x86_decode_state *s, int code, int sizeflag);
bool x86_fix_vpcmp_imm(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_push2_vvvv(x86_decode_state *s, int code, int sizeflag);
bool x86_opnd_cfcmov(x86_decode_state *s, int code, int sizeflag);

// Table walk of the three-byte and vector maps (x86-vex.cc): the row that a
// reference of the kinds X86_REF_3BYTE to X86_REF_VEX_W leads to, or a row
// of the extension tables for a reference index at or above X86_EXT_BASE.
// Null after a fetch failure.
const x86_opcode_row *x86_pick_vector_row(x86_decode_state *s, const x86_opcode_row *row);
// Lookups in the tables of i386-tables-vec.cc: the extension table of a
// reference kind at an index from X86_EXT_BASE on (passed on to the EVEX
// tables from X86_EVEX_BASE on), and the row of an opcode in the VEX maps
// that hold single rows (map 5 and map 7).
const x86_opcode_row *x86_ext_table(int kind, int idx);
const x86_opcode_row *x86_vex_single_row(int map, int opcode);

// Maps of 256 rows by opcode, as the decoder indexes them; the table files
// build them at compile time from the rows that are not BAD.
template <int Maps>
struct x86_opcode_maps {
  x86_opcode_row rows[Maps][256];
};

// The tables of the three-byte and vector maps (i386-tables-vec.cc): 0F 38
// and 0F 3A, VEX maps 1 to 3, XOP maps 8 to 10.
extern const x86_opcode_maps<2> x86_three_byte_maps;
extern const x86_opcode_maps<3> x86_vex_maps;
extern const x86_opcode_maps<3> x86_xop_maps;

// EVEX maps (i386-tables-evex.cc): the rows of map 1 to 6 by opcode, the
// EVEX length tables and the other tables their references name (indices
// from X86_EVEX_BASE on).
constexpr int32_t X86_EVEX_BASE = 0x2000;
const x86_opcode_row *x86_evex_map_row(int map, int opcode);
const x86_opcode_row *x86_evex_table(int kind, int idx);

// The tables.
extern const x86_opcode_row x86_one_byte_map[256];
extern const x86_opcode_row x86_two_byte_map[256];
extern const uint8_t x86_one_byte_has_modrm[256];
extern const uint8_t x86_two_byte_has_modrm[256];
extern const x86_opcode_row x86_reg_groups[][8];
extern const x86_opcode_row x86_mod_tables[][2];
extern const x86_opcode_row x86_rm_tables[][8];
extern const x86_opcode_row x86_prefix_tables[][4];
extern const x86_opcode_row x86_mode_tables[][2];
extern const x86_opcode_row x86_bad_row;
extern const char *const x86_float_mem_names[64];
extern const uint8_t x86_float_mem_sizes[64];
extern const x86_opcode_row x86_float_reg_rows[8][8];
extern const char *const x86_float_groups[10][8];
extern const char *const x86_3dnow_names[256];
extern const int x86_reg_group_count, x86_mod_table_count, x86_rm_table_count, x86_prefix_table_count,
    x86_mode_table_count;

#endif
