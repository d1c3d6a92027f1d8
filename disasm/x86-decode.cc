// The decode walk of the x86 printer: one instruction from its first byte
// to its printed line. The walk chooses the mode, reads the prefixes, the
// opcode and its ModRM byte, follows the tables to the instruction's row
// (the x87 escapes through their own tables), expands the row's mnemonic
// template, runs its operand printers, checks the row's prefix rule, and
// prints the line: unused prefixes, the mnemonic padded to its column, the
// operands in syntax order, and the target of a RIP-relative operand.
//
// Traps: an instruction longer than X86_MAX_LEN (15) bytes prints as
// "(bad)" with that length; one that runs past the readable bytes prints as
// its first byte (a prefix name or ".byte"). A table reference the tables
// do not hold is a table fault, reported as an internal error.
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "disasm/x86-prefixes.h"

namespace {

const x86_opcode_row *x86_pick_prefix_column(x86_decode_state *s, const x86_opcode_row *table) {
  int col = 0;
  uint32_t prefix = 0;
  int pos = -1;
  if (s->vex_len) {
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
        if (idx < 0 || idx >= x86_reg_group_count) DIS_INTERNAL_ERROR();
        row = &x86_reg_groups[idx][s->reg];
        break;
      case X86_REF_MOD:
        if (idx < 0 || idx >= x86_mod_table_count) DIS_INTERNAL_ERROR();
        row = &x86_mod_tables[idx][s->mod == 3 ? 1 : 0];
        break;
      case X86_REF_RM:
        if (idx < 0 || idx >= x86_rm_table_count) DIS_INTERNAL_ERROR();
        row = &x86_rm_tables[idx][s->rm];
        break;
      case X86_REF_PREFIX:
        if (idx < 0 || idx >= x86_prefix_table_count) DIS_INTERNAL_ERROR();
        row = x86_pick_prefix_column(s, x86_prefix_tables[idx]);
        break;
      case X86_REF_MODE:
        if (idx < 0 || idx >= x86_mode_table_count) DIS_INTERNAL_ERROR();
        row = &x86_mode_tables[idx][s->mode == 2 ? 1 : 0];
        break;
      case X86_REF_X87:
        DIS_INTERNAL_ERROR();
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
    x86_expand_mnemonic(s, x86_float_mem_names[idx], sizeflag);
    s->cur = 0;
    return x86_opnd_modrm(s, x86_float_mem_sizes[idx], sizeflag);
  }
  s->codep++;  // the ModRM byte
  const x86_opcode_row *row = &x86_float_reg_rows[base][s->reg];
  if (row->tmpl == nullptr) {
    x86_expand_mnemonic(s, x86_float_groups[row->op[0].code][s->rm], sizeflag);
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

// The opcode (one byte, or two after 0F or a REX2 prefix with its map bit)
// and the ModRM byte when the opcode has one: the row of the one- or
// two-byte map, or null with *RESULT set when the instruction ends here.
const x86_opcode_row *x86_read_opcode(x86_decode_state *s, int32_t *result) {
  dis_context *ctx = s->ctx;
  x86_fetch_buffer *fb = s->fb;
  uint32_t codep = s->codep;
  if (!x86_fetch_into(ctx, fb, codep + 1)) {
    *result = x86_fetch_failure(s);
    return nullptr;
  }
  int opcode = fb->bytes[codep];
  s->opcode_pos = codep;
  if ((s->prefixes & X86_P_FWAIT) && (opcode < 0xd8 || opcode > 0xdf)) {
    *result = x86_print_lone_fwait(s);
    return nullptr;
  }
  const x86_opcode_row *row;
  bool has_modrm;
  bool rex2_map = s->last_rex2 >= 0 && (s->rex2 & 8);
  if (!rex2_map && opcode != 0x0f) {
    row = &x86_one_byte_map[opcode];
    has_modrm = x86_one_byte_has_modrm[opcode] != 0;
    s->two_source = opcode == 0x62 || opcode == 0xc8;
  } else {
    if (!rex2_map) {
      codep++;
      if (!x86_fetch_into(ctx, fb, codep + 1)) {
        *result = x86_fetch_failure(s);
        return nullptr;
      }
      opcode = fb->bytes[codep];
    }
    if (s->last_rex2 >= 0 && (opcode == 0x38 || opcode == 0x3a)) {
      *result = x86_fetch_failure(s);
      return nullptr;
    }
    row = &x86_two_byte_map[opcode];
    has_modrm = x86_two_byte_has_modrm[opcode] != 0;
    // BOUND and ENTER are one-byte opcodes: a REX2 prefix with its map bit
    // makes 62 the two-byte punpckldq.
    s->two_source = false;
  }
  codep++;
  s->opcode = opcode;
  s->cond = opcode & 0xf;
  s->codep = codep;
  s->end_codep = codep;
  s->modrm_pos = codep;
  s->need_modrm = has_modrm;
  if (has_modrm) {
    if (!x86_fetch_into(ctx, fb, codep + 1)) {
      *result = x86_fetch_failure(s);
      return nullptr;
    }
    uint8_t m = fb->bytes[codep];
    s->mod = m >> 6;
    s->reg = (m >> 3) & 7;
    s->rm = m & 7;
  }
  return row;
}

// The mask of an EVEX instruction after its destination: "{%kN}" and
// "{z}", "{bad}" for {z} without a mask, "/(bad)" for masking that the
// destination cannot take.
void x86_evex_masking(x86_decode_state *s) {
  if (s->evex_variant == 1) return;
  if (s->evex_z && s->evex_aaa == 0) {
    x86_append_styled(s, ITS_PLAIN, "{bad}");
    return;
  }
  if (s->evex_aaa) {
    static const char *const masks[8] = {"%k0", "%k1", "%k2", "%k3", "%k4", "%k5", "%k6", "%k7"};
    x86_append_char_styled(s, ITS_PLAIN, '{');
    x86_append_styled(s, ITS_REGISTER, masks[s->evex_aaa] + (s->intel ? 1 : 0));
    x86_append_char_styled(s, ITS_PLAIN, '}');
    if (s->evex_z) x86_append_styled(s, ITS_PLAIN, "{z}");
  }
  int code = s->row->op[0].code;
  if ((code == SZ_MASK && s->evex_z) ||
      ((code == SZ_VSIB_D || code == SZ_VSIB_Q) && (s->evex_aaa == 0 || s->evex_z)) || s->illegal_masking)
    x86_append_styled(s, ITS_PLAIN, "/(bad)");
}

// After every operand of an EVEX instruction: an NF bit that nothing took,
// and an EVEX.b on a register form that no rounding operand took.
void x86_evex_after_operands(x86_decode_state *s, const x86_opcode_row *row) {
  if (s->evex_nf && s->evex_variant != 0 && !s->nf_used) {
    s->cur = 4;
    x86_append_styled(s, ITS_PLAIN, "{bad-nf}");
  }
  if (s->mod == 3 && s->evex_b && !s->evex_b_used && s->evex_variant == 0 && row != &x86_bad_row) {
    static const char *const rc[4] = {"{rn-bad}", "{rd-bad}", "{ru-bad}", "{rz-bad}"};
    for (int i = 0; i < 5; i++) {
      if (s->op_len[i] == 0 && s->op_runs[i] == 0) {
        s->cur = i;
        x86_append_styled(s, ITS_PLAIN, rc[s->evex_ll]);
        break;
      }
    }
  }
}

// x86_expand_row_template for the rarer EVEX instructions, out of line so
// that the common path keeps the one inlined copy.
__attribute__((noinline)) void x86_expand_evex_row_template(x86_decode_state *s, const x86_opcode_row *row,
                                                             int sizeflag) {
  x86_expand_row_template(s, row, sizeflag);
}

// The row's mnemonic and operands; EVEX adds the masking after slot 0 and
// the checks after the last slot. False when a byte fetch failed.
template <bool Evex>
inline bool x86_run_row(x86_decode_state *s, const x86_opcode_row *row, int sizeflag) {
  // A promoted legacy instruction takes the implied 66 as its operand size.
  if (Evex && s->evex_variant == 1 && s->vex_prefix == 0x66) sizeflag ^= X86_DFLAG;
  if (row->bad)
    x86_mnem_append(s, "\x02" "0\x02(bad)");
  else if (Evex && s->evex_variant == 1)
    x86_expand_template(s, row->tmpl, sizeflag);  // the leading letters may take "{evex} "
  else if (Evex)
    x86_expand_evex_row_template(s, row, sizeflag);
  else
    x86_expand_row_template(s, row, sizeflag);
  if (!x86_fetch_sib(s, sizeflag)) return false;
  const x86_operand_slot *op = row->op;
  for (int i = 0, n = row->nfn; i < n; i++) {
    s->cur = i;
    if (op[i].fn && !op[i].fn(s, op[i].code, sizeflag)) return false;
    if (Evex && i == 0) x86_evex_masking(s);
  }
  if (Evex) x86_evex_after_operands(s, row);
  // A row whose operands left the ModRM byte alone still owns it.
  if (s->need_modrm && !s->rewound && row != &x86_bad_row && s->codep == s->modrm_pos) s->codep++;
  return true;
}

// The instruction's row from the tables, its mnemonic and its operands;
// false when a byte fetch failed on the way.
bool x86_decode_row(x86_decode_state *s, const x86_opcode_row *row, int sizeflag) {
  if (row->tmpl == nullptr) {
    row = x86_pick_row(s, row);
    if (row == nullptr) return false;
  }
  s->row = row;
  if (s->vex_len == 4) return x86_run_row<true>(s, row, sizeflag);
  return x86_run_row<false>(s, row, sizeflag);
}

// The branch target of a jump into the context's instruction information.
void x86_note_branch_target(dis_context *ctx, uint64_t target) {
  ctx->info_valid = 1;
  ctx->delay_slot_count = 0;
  ctx->access_size = 0;
  ctx->branch_target = target;
  ctx->branch_target2 = 0;
}

// x86_print_line for a caller that ignores styles: the mnemonic (MNEM_N
// characters with its padding) and the operands joined in one buffer, handed
// over as one run before each shown address and at the end.
int32_t x86_print_line_joined(x86_decode_state *s, int mnem_n, unsigned present, unsigned attached, bool forward,
                              bool is_jump) {
  dis_context *ctx = s->ctx;
  // The mnemonic, five operands and their commas, with room for the
  // fixed-size copies below past the longest text.
  constexpr int copy = 32;
  char line[(X86_OPBUF + 8) * 6 + copy];
  static_assert(sizeof s->op[0] >= copy && sizeof s->mnem >= copy, "a fixed-size copy reads inside the buffers");
  // Most texts are short: one fixed-size copy each instead of a library call.
  if (mnem_n <= copy)
    memcpy(line, s->mnem, copy);
  else
    memcpy(line, s->mnem, (size_t)mnem_n);
  int n = mnem_n;
  insn_text_style style = ITS_MNEMONIC;
  bool comma = false;
  unsigned shown_addr = s->addr_ops & ~s->riprel_ops & 31u;
  for (unsigned todo = present; todo != 0;) {
    int i = forward ? __builtin_ctz(todo) : 31 - __builtin_clz(todo);
    todo &= ~(1u << i);
    if (comma && !(attached & (1u << i))) line[n++] = ',';
    comma = true;
    if (shown_addr & (1u << i)) {
      if (n != 0) ctx->out_styled_text(ctx->out_stream, style, line, (size_t)n);
      n = 0;
      style = ITS_PLAIN;
      if (is_jump) x86_note_branch_target(ctx, s->op_addr[i]);
      ctx->show_address_fn(s->op_addr[i], ctx);
      continue;
    }
    if (s->op_len[i] <= copy)
      memcpy(line + n, s->op[i], copy);
    else
      memcpy(line + n, s->op[i], (size_t)s->op_len[i]);
    n += s->op_len[i];
  }
  if (n != 0) ctx->out_styled_text(ctx->out_stream, style, line, (size_t)n);
  unsigned riprel = s->addr_ops & s->riprel_ops & 31u;
  if (riprel != 0) {
    int riprel_op = forward ? __builtin_ctz(riprel) : 31 - __builtin_clz(riprel);
    ctx->out_styled_text(ctx->out_stream, ITS_COMMENT, "        # ", 10);
    ctx->show_address_fn(s->address + s->codep + s->op_addr[riprel_op], ctx);
  }
  return (int32_t)s->codep;
}

// Bit i set: operand i has text or a run (the four first compared at once).
inline unsigned x86_present_operands(const x86_decode_state *s) {
  unsigned present = 0;
#if defined(__SSE2__)
  const __m128i len = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->op_len));
  const __m128i runs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->op_runs));
  const __m128i empty = _mm_cmpeq_epi32(_mm_or_si128(len, runs), _mm_setzero_si128());
  present = ~(unsigned)_mm_movemask_ps(_mm_castsi128_ps(empty)) & 15u;
  if (s->op_len[4] | s->op_runs[4]) present |= 16u;
#else
  for (int i = 0; i < 5; i++)
    if (s->op_len[i] | s->op_runs[i]) present |= 1u << i;
#endif
  return present;
}

// The printed line after the unused prefixes (PREFIX_LEN characters of
// them): the mnemonic padded to column 7 when operands follow, the operands
// (AT&T last to first, except the two-source forms), and the target of the
// first RIP-relative operand in printing order as a comment.
int32_t x86_print_line(x86_decode_state *s, int prefix_len, bool is_jump) {
  dis_context *ctx = s->ctx;
  bool forward = s->intel || s->two_source;
  unsigned attached = 0;  // bit i: operand i follows the one before without a comma
  if (s->intel && s->vex_len == 4) {
    const x86_opcode_row *row = s->row;
    bool swapped = row->op[2].fn == x86_opnd_evex_rounding && row->op[4].fn == nullptr &&
                   (row->op[3].fn == x86_opnd_modrm || row->op[3].fn == x86_opnd_vec_rm);
    if (swapped) x86_swap_operands(s, 2, 3);
    for (int i = 1; i < 5; i++) {
      int from = swapped && (i == 2 || i == 3) ? 5 - i : i;
      if (row->op[from].fn == x86_opnd_evex_rounding) attached |= 1u << i;
    }
  }
  unsigned present = x86_present_operands(s);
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
  if (ctx->joined_text && !s->mnem_marked)
    return x86_print_line_joined(s, mnem_n, present, attached, forward, is_jump);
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
    if (comma && !(attached & (1u << i))) x86_out_run(ctx, ITS_PLAIN, ",", 1);
    if (shown_addr & (1u << i)) {
      if (is_jump) x86_note_branch_target(ctx, s->op_addr[i]);
      ctx->show_address_fn(s->op_addr[i], ctx);
    } else {
      x86_emit_operand(s, i);
    }
    comma = true;
  }
  unsigned riprel = s->addr_ops & s->riprel_ops & 31u;
  if (riprel != 0) {
    int riprel_op = forward ? __builtin_ctz(riprel) : 31 - __builtin_clz(riprel);
    x86_emit_styled(ctx, ITS_COMMENT, "        # ");
    ctx->show_address_fn(s->address + s->codep + s->op_addr[riprel_op], ctx);
  }
  return (int32_t)s->codep;
}

// A row whose prefix rule the instruction breaks: "(bad)", as long as the
// bytes up to the ModRM byte.
int32_t x86_print_bad(x86_decode_state *s) {
  x86_emit_styled(s->ctx, ITS_PLAIN, "(bad)");
  return (int32_t)s->end_codep;
}

int32_t x86_decode(x86_decode_state *s, int syntax) {
  dis_context *ctx = s->ctx;
  x86_choose_mode(s, syntax);
  ctx->raw_bytes_per_line = 7;
  int32_t result;
  if (!x86_read_prefixes(s, &result)) return result;
  const x86_opcode_row *row = x86_read_opcode(s, &result);
  if (row == nullptr) return result;
  int sizeflag = s->sizeflag;
  if (s->prefixes & X86_P_ADDR) sizeflag ^= X86_AFLAG;
  if (s->prefixes & X86_P_DATA) sizeflag ^= X86_DFLAG;

  bool table_path = !(row->tmpl == nullptr && row->op[0].code == X86_REF_X87);
  if (!table_path) {
    if (!x86_fetch_sib(s, sizeflag) || !x86_do_float(s, s->opcode, sizeflag)) return x86_fetch_failure(s);
  } else if (!x86_decode_row(s, row, sizeflag)) {
    return x86_fetch_failure(s);
  }

  ctx->info_valid = 0;
  ctx->delay_slot_count = 0;
  ctx->access_size = 0;
  // The row's branch kind was worked out with the tables.
  uint32_t kind = table_path ? s->row->jump : DIS_INSN_NOT_BRANCH;
  ctx->insn_kind = kind;
  ctx->branch_target = 0;
  ctx->branch_target2 = 0;
  bool is_jump = kind != DIS_INSN_NOT_BRANCH;
  int prefix_len = 0;
  if (s->vex_len == 0 && (s->npending == 0 || (s->npending == 1 && s->last_rex == 0))) {
    // No prefix byte but a REX to check, use up or print (an FWAIT alone is
    // the x87 path's): only a row that needs 66 can fail, and the REX stays
    // unless the instruction used all its bits.
    if (table_path && (s->row->rule & ~X86_RULE_NO_REX2) == X86_RULE_DATA) return x86_print_bad(s);
    if (s->npending != 0 && s->rex != s->rex_used) prefix_len = x86_print_prefixes(s);
  } else {
    if (table_path && !x86_prefixes_fit_row(s)) return x86_print_bad(s);
    x86_drop_used_prefixes(s);
    prefix_len = x86_print_prefixes(s);
  }
  if (s->codep > (uint32_t)X86_MAX_LEN) {
    x86_emit_styled(ctx, ITS_PLAIN, "(bad)");
    return X86_MAX_LEN;
  }
  return x86_print_line(s, prefix_len, is_jump);
}

}  // namespace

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

int32_t x86_decode_and_print(uint64_t address, dis_context *ctx, int syntax) {
  x86_decode_state st;
  constexpr size_t clear_from = offsetof(x86_decode_state, mode);
  constexpr size_t clear_to = offsetof(x86_decode_state, mnem);
  static_assert(clear_to - clear_from <= 256, "per-instruction state outgrew a few stores");
  memset(reinterpret_cast<char *>(&st) + clear_from, 0, clear_to - clear_from);
  st.mnem[0] = '\0';
  x86_fetch_buffer fb;
  x86_fetch_begin(&fb, ctx, address);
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
