// Vector operand printers of the x86 printer: register widths by size code
// and VEX length, the vvvv register, the register in the high bits of a
// trailing imm8 (is4), and the fix-ups that fold an imm8 into the mnemonic
// as a predicate (vpcom, pclmulqdq) or check PadLock ModRM bytes.
//
// Traps: the is4 and vvvv-swap forms exchange the texts of two operand slots
// when VEX.W is set, with any address recorded for them; the imm8 of the
// predicate fix-ups is consumed even when it prints as a plain immediate.
#include <cstring>

#include "disasm/x86-dis.h"

namespace {

const char *const names_xmm[] = {"%xmm0",  "%xmm1",  "%xmm2",  "%xmm3",  "%xmm4",  "%xmm5",  "%xmm6",  "%xmm7",
                                 "%xmm8",  "%xmm9",  "%xmm10", "%xmm11", "%xmm12", "%xmm13", "%xmm14", "%xmm15",
                                 "%xmm16", "%xmm17", "%xmm18", "%xmm19", "%xmm20", "%xmm21", "%xmm22", "%xmm23",
                                 "%xmm24", "%xmm25", "%xmm26", "%xmm27", "%xmm28", "%xmm29", "%xmm30", "%xmm31"};
const char *const names_ymm[] = {"%ymm0",  "%ymm1",  "%ymm2",  "%ymm3",  "%ymm4",  "%ymm5",  "%ymm6",  "%ymm7",
                                 "%ymm8",  "%ymm9",  "%ymm10", "%ymm11", "%ymm12", "%ymm13", "%ymm14", "%ymm15",
                                 "%ymm16", "%ymm17", "%ymm18", "%ymm19", "%ymm20", "%ymm21", "%ymm22", "%ymm23",
                                 "%ymm24", "%ymm25", "%ymm26", "%ymm27", "%ymm28", "%ymm29", "%ymm30", "%ymm31"};
const char *const names_zmm[] = {"%zmm0",  "%zmm1",  "%zmm2",  "%zmm3",  "%zmm4",  "%zmm5",  "%zmm6",  "%zmm7",
                                 "%zmm8",  "%zmm9",  "%zmm10", "%zmm11", "%zmm12", "%zmm13", "%zmm14", "%zmm15",
                                 "%zmm16", "%zmm17", "%zmm18", "%zmm19", "%zmm20", "%zmm21", "%zmm22", "%zmm23",
                                 "%zmm24", "%zmm25", "%zmm26", "%zmm27", "%zmm28", "%zmm29", "%zmm30", "%zmm31"};
const char *const names_k[] = {"%k0", "%k1", "%k2", "%k3", "%k4", "%k5", "%k6", "%k7"};
const char *const names_tmm[] = {"%tmm0", "%tmm1", "%tmm2", "%tmm3", "%tmm4", "%tmm5", "%tmm6", "%tmm7"};
const char *const names32[] = {"%eax",  "%ecx",  "%edx",  "%ebx",  "%esp",  "%ebp",  "%esi",  "%edi",
                               "%r8d",  "%r9d",  "%r10d", "%r11d", "%r12d", "%r13d", "%r14d", "%r15d",
                               "%r16d", "%r17d", "%r18d", "%r19d", "%r20d", "%r21d", "%r22d", "%r23d",
                               "%r24d", "%r25d", "%r26d", "%r27d", "%r28d", "%r29d", "%r30d", "%r31d"};
const char *const names64[] = {"%rax", "%rcx", "%rdx", "%rbx", "%rsp", "%rbp", "%rsi", "%rdi",
                               "%r8",  "%r9",  "%r10", "%r11", "%r12", "%r13", "%r14", "%r15",
                               "%r16", "%r17", "%r18", "%r19", "%r20", "%r21", "%r22", "%r23",
                               "%r24", "%r25", "%r26", "%r27", "%r28", "%r29", "%r30", "%r31"};
const char *const names8[] = {"%al",   "%cl",   "%dl",   "%bl",   "%spl",  "%bpl",  "%sil",  "%dil",
                              "%r8b",  "%r9b",  "%r10b", "%r11b", "%r12b", "%r13b", "%r14b", "%r15b",
                              "%r16b", "%r17b", "%r18b", "%r19b", "%r20b", "%r21b", "%r22b", "%r23b",
                              "%r24b", "%r25b", "%r26b", "%r27b", "%r28b", "%r29b", "%r30b", "%r31b"};
const char *const names16[] = {"%ax",   "%cx",   "%dx",   "%bx",   "%sp",   "%bp",   "%si",   "%di",
                               "%r8w",  "%r9w",  "%r10w", "%r11w", "%r12w", "%r13w", "%r14w", "%r15w",
                               "%r16w", "%r17w", "%r18w", "%r19w", "%r20w", "%r21w", "%r22w", "%r23w",
                               "%r24w", "%r25w", "%r26w", "%r27w", "%r28w", "%r29w", "%r30w", "%r31w"};

void append_reg(x86_decode_state *s, const char *name) {
  x86_append_styled(s, ITS_REGISTER, name + (s->intel ? 1 : 0));
}

void append_plain(x86_decode_state *s, const char *text) { x86_append_styled(s, ITS_PLAIN, text); }

bool get_imm8(x86_decode_state *s, uint8_t *out) {
  if (!x86_fetch_bytes(s->ctx, s->codep + 1)) return false;
  *out = s->fb->bytes[s->codep++];
  return true;
}

void append_imm8(x86_decode_state *s, unsigned v) {
  char tmp[8];
  const char *hex = "0123456789abcdef";
  char *p = tmp;
  if (!s->intel) *p++ = '$';
  *p++ = '0';
  *p++ = 'x';
  if (v >= 16) *p++ = hex[(v >> 4) & 15];
  *p++ = hex[v & 15];
  *p = '\0';
  x86_append_styled(s, ITS_IMMEDIATE, tmp);
}

// Inserts text into the mnemonic before its last `keep` letters.
void insert_before_tail(x86_decode_state *s, const char *text, int keep) {
  if (keep > s->mnem_len) keep = s->mnem_len;
  char tail[X86_OPBUF];
  memcpy(tail, s->mnem + s->mnem_len - keep, (size_t)keep);
  tail[keep] = '\0';
  s->mnem_len -= keep;
  s->mnem[s->mnem_len] = '\0';
  x86_mnem_append(s, text);
  x86_mnem_append(s, tail);
}

void swap_slots(x86_decode_state *s, int a, int b) {
  x86_swap_operands(s, a, b);
  // Only the addresses in use are read (the others are not initialised).
  uint64_t va = (s->addr_ops >> a) & 1 ? s->op_addr[a] : 0;
  uint64_t vb = (s->addr_ops >> b) & 1 ? s->op_addr[b] : 0;
  s->op_addr[a] = vb;
  s->op_addr[b] = va;
  auto swap_bits = [a, b](uint8_t &mask) {
    unsigned ba = (mask >> a) & 1u, bb = (mask >> b) & 1u;
    mask = (uint8_t)((mask & ~((1u << a) | (1u << b))) | (ba << b) | (bb << a));
  };
  swap_bits(s->addr_ops);
  swap_bits(s->riprel_ops);
}

// Register width of a vector size code: full vector codes follow the VEX
// length; half, quarter and eighth forms name the register of their part.
int vec_width(const x86_decode_state *s, int code) {
  int full = s->vex_len && s->vex_length ? s->vex_length : 128;
  switch (code) {
    case SZ_X: case SZ_X_W: case SZ_BW_ELEM: case SZ_X_18: case SZ_X_19: case SZ_X_HBCST: case SZ_X_Q128:
      return full;
    case SZ_HALF: case SZ_HALF_BCST: case SZ_HALF_WBCST:
      return full > 128 ? full / 2 : 128;
    case SZ_YMMWORD:
      return 256;
    case SZ_VSIB_Q:
      // Gathers with qword indices and dword elements fill half the vector.
      return s->vex_w ? full : full > 128 ? full / 2 : 128;
    case SZ_VSIB_D:
      return full;
    default:
      return 128;
  }
}

}  // namespace

const char *x86_vec_reg_name(x86_decode_state *s, int reg, int code) {
  if (code == SZ_TMM || code == SZ_TMM_MEM) return names_tmm[reg & 7];
  if (code == SZ_MASK || code == SZ_MASK_B) return names_k[reg & 7];
  int width = vec_width(s, code);
  return width == 512 ? names_zmm[reg & 31] : width == 256 ? names_ymm[reg & 31] : names_xmm[reg & 31];
}

bool x86_opnd_vex_vvvv(x86_decode_state *s, int code, int sizeflag) {
  if (!s->vex_len) return true;
  s->vvvv_used = true;
  int reg = s->vvvv;
  if (s->vex_len == 4) {
    if (s->evex_variant == 1) {
      // A promoted legacy instruction: the new data destination, when b says so.
      if (!s->evex_b) return true;
      s->evex_b_used = true;
    }
    if (!s->evex_vprime) {
      if (s->mode != 2) {
        append_plain(s, "(bad)");
        return true;
      }
      reg += 16;
    }
  }
  switch (code) {
    case SZ_B: case SZ_B_SWAP:
      // The byte destination of a promoted legacy instruction; the names
      // are those used with REX.
      append_reg(s, names8[reg]);
      return true;
    case SZ_V:
    case SZ_DQ:
      if (s->mode == 2 && s->vex_w) {
        append_reg(s, names64[reg]);
      } else if (code == SZ_V && !(sizeflag & X86_DFLAG)) {
        append_reg(s, names16[reg]);
      } else {
        append_reg(s, names32[reg]);
      }
      return true;
    case SZ_Q:
      append_reg(s, names64[reg]);
      return true;
    case SZ_XMM:
      append_reg(s, names_xmm[reg]);
      return true;
    case SZ_MASK:
    case SZ_MASK_B:
      if (reg > 7)
        append_plain(s, "(bad)");
      else
        append_reg(s, names_k[reg]);
      return true;
    case SZ_TMM: {
      if (reg > 7) {
        append_plain(s, "(bad)");
        return true;
      }
      append_reg(s, names_tmm[reg]);
      int r = s->reg + ((s->rex & X86_REX_R) ? 8 : 0);
      int m = s->rm + ((s->rex & X86_REX_B) ? 8 : 0);
      if (r == reg || r == m || m == reg) append_plain(s, "/(bad)");
      return true;
    }
    case SZ_VSIB_D:
    case SZ_VSIB_Q: {
      append_reg(s, x86_vec_reg_name(s, reg, code));
      int dest = s->reg + ((s->rex & X86_REX_R) ? 8 : 0);
      int index = s->has_sib ? s->index + ((s->rex & X86_REX_X) ? 8 : 0) : -1;
      if (reg == dest || reg == index) append_plain(s, "/(bad)");
      return true;
    }
    default:
      if (code == SZ_X) s->vl_shown = true;
      append_reg(s, x86_vec_reg_name(s, reg, code));
      return true;
  }
}

// push2 and pop2: the register form with b set only; neither register may be
// %rsp, and pop2 may not load one register twice. W (the balanced-push hint)
// adds "p" to the mnemonic.
bool x86_opnd_push2_vvvv(x86_decode_state *s, int code, int sizeflag) {
  int rm = s->rm + ((s->rex & X86_REX_B) ? 8 : 0) + ((s->rex2 & X86_REX_B) ? 16 : 0);
  int v = s->vvvv + (s->evex_vprime ? 0 : 16);
  if (s->mod != 3 || !s->evex_b || v == 4 || rm == 4 || (s->reg == 0 && v == rm)) {
    s->vvvv_used = true;
    s->evex_b_used = true;
    x86_bad_operand(s);
    return true;
  }
  if (s->rex & X86_REX_W) {
    x86_mark_rex(s, X86_REX_W);
    x86_mnem_append(s, "p");
  }
  return x86_opnd_vex_vvvv(s, code, sizeflag);
}

// cmov and cfcmov: the register and the ModRM operand in the load order,
// swapped for the store form of cfcmov (NF without a new destination).
bool x86_opnd_cfcmov(x86_decode_state *s, int code, int sizeflag) {
  s->nf_used = true;
  bool store = s->evex_nf && !s->evex_b;
  bool first = code == SZ_V;
  if (first != store) return x86_opnd_gpr_reg(s, SZ_V, sizeflag);
  return x86_opnd_modrm(s, SZ_V, sizeflag);
}

bool x86_opnd_vex_vvvv_swap(x86_decode_state *s, int code, int sizeflag) {
  if (!x86_opnd_vex_vvvv(s, code, sizeflag)) return false;
  if (s->vex_len && s->vex_w && s->cur > 0) swap_slots(s, s->cur - 1, s->cur);
  return true;
}

bool x86_opnd_is4_reg(x86_decode_state *s, int code, int sizeflag) {
  uint8_t imm;
  if (!get_imm8(s, &imm)) return false;
  int reg = imm >> 4;
  if (s->mode != 2) reg &= 7;
  append_reg(s, code == SZ_XMM ? names_xmm[reg] : x86_vec_reg_name(s, reg, code));
  if (s->vex_w && s->cur == 3) swap_slots(s, 2, 3);
  return true;
}

bool x86_opnd_imm_low4(x86_decode_state *s, int code, int sizeflag) {
  // The imm8 was consumed by the is4 operand just before this one.
  if (s->codep == 0) return true;
  append_imm8(s, s->fb->bytes[s->codep - 1] & 15);
  return true;
}

bool x86_opnd_padlock_check(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3 || s->rm != 0) {
    x86_bad_operand(s);
    return true;
  }
  s->codep = s->modrm_pos + 1;
  return true;
}

bool x86_fix_padlock_montmul(x86_decode_state *s, int code, int sizeflag) {
  if (s->mod != 3 || s->reg != 0 || s->rm != 0) {
    x86_bad_operand(s);
    return true;
  }
  s->codep = s->modrm_pos + 1;
  return true;
}

bool x86_fix_vpcom_imm(x86_decode_state *s, int code, int sizeflag) {
  static const char *const preds[8] = {"lt", "le", "gt", "ge", "eq", "neq", "false", "true"};
  uint8_t imm;
  if (!get_imm8(s, &imm)) return false;
  if (imm >= 8) {
    append_imm8(s, imm);
    return true;
  }
  // vpcomb, vpcomub, ...: before the last letter after "m", else the last two.
  int keep = (s->mnem_len >= 2 && s->mnem[s->mnem_len - 2] == 'm') ? 1 : 2;
  insert_before_tail(s, preds[imm], keep);
  return true;
}

bool x86_fix_pclmul_imm(x86_decode_state *s, int code, int sizeflag) {
  uint8_t imm;
  if (!get_imm8(s, &imm)) return false;
  const char *pred = nullptr;
  switch (imm) {
    case 0x00: pred = "lql"; break;
    case 0x01: pred = "hql"; break;
    case 0x10: case 0x02: pred = "lqh"; break;
    case 0x11: case 0x03: pred = "hqh"; break;
    default: break;
  }
  if (!pred) {
    append_imm8(s, imm);
    return true;
  }
  insert_before_tail(s, pred, 3);
  return true;
}

bool x86_opnd_evex_rounding(x86_decode_state *s, int code, int sizeflag) {
  if (s->vex_len != 4 || s->mod != 3 || !s->evex_b) return true;
  static const char *const rc[4] = {"{rn-sae}", "{rd-sae}", "{ru-sae}", "{rz-sae}"};
  switch (code) {
    case SZ_RC_SAE:
      s->evex_b_used = true;
      append_plain(s, rc[s->evex_ll]);
      break;
    case SZ_RC_W64:
      if (s->mode == 2 && s->vex_w) {
        s->evex_b_used = true;
        append_plain(s, rc[s->evex_ll]);
      }
      break;
    case SZ_SAE:
      s->evex_b_used = true;
      append_plain(s, "{sae}");
      break;
    default:
      append_plain(s, "<internal disassembler error>");
      break;
  }
  return true;
}

bool x86_fix_vpcmp_imm(x86_decode_state *s, int code, int sizeflag) {
  static const char *const preds[8] = {"eq", "lt", "le", nullptr, "neq", "nlt", "nle", nullptr};
  uint8_t imm;
  if (!get_imm8(s, &imm)) return false;
  if (imm >= 8 || preds[imm] == nullptr) {
    append_imm8(s, imm);
    return true;
  }
  // vpcmpd, vpcmpuq, ...: before the last letter after "p", else the last two.
  int keep = (s->mnem_len >= 2 && s->mnem[s->mnem_len - 2] == 'p') ? 1 : 2;
  insert_before_tail(s, preds[imm], keep);
  return true;
}
