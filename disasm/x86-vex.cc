// Table walk of the x86 printer beyond the legacy maps: the three-byte maps
// (0F 38, 0F 3A), the VEX (C4, C5) and XOP (8F) prefixes with their maps, and
// the VEX length and VEX.W tables they reach.
//
// Traps: the byte after C4, C5 or 8F was first read as a ModRM byte by the
// driver; here it is the first payload byte. VEX and XOP take no legacy 66,
// F2, F3, LOCK or REX prefix before them (the implied prefix replaces them).
// Outside 64-bit mode R, X and B are not taken and only three vvvv bits count.
#include "disasm/x86-dis.h"

namespace {

bool vex_fetch(x86_decode_state *s, uint32_t end) {
  if (x86_fetch_into(s->ctx, s->fb, end)) return true;
  s->fetch_failed = true;
  return false;
}

// Reads the ModRM byte at the current position (every opcode of these maps
// has one, except VEX 0F 77).
bool vex_modrm(x86_decode_state *s, bool has_modrm) {
  s->end_codep = s->codep;
  s->modrm_pos = s->codep;
  s->need_modrm = has_modrm;
  if (!has_modrm) return true;
  if (!vex_fetch(s, s->codep + 1)) return false;
  uint8_t m = s->fb->bytes[s->codep];
  s->mod = m >> 6;
  s->reg = (m >> 3) & 7;
  s->rm = m & 7;
  return true;
}

bool legacy_prefix_before_vex(const x86_decode_state *s) {
  return (s->prefixes & (X86_P_REPZ | X86_P_REPNZ | X86_P_DATA | X86_P_LOCK)) != 0 || s->last_rex >= 0 ||
         s->last_rex2 >= 0;
}

void vex_common(x86_decode_state *s, uint8_t pp_byte, bool w) {
  static const uint8_t implied[4] = {0, 0x66, 0xf3, 0xf2};
  s->vvvv = (~pp_byte >> 3) & 15;
  if (s->mode != 2) s->vvvv &= 7;
  s->vex_length = (pp_byte & 4) ? 256 : 128;
  s->vex_prefix = implied[pp_byte & 3];
  s->vex_w = w;
}

// C4 xx yy (X86_REF_VEX3) and 8F xx yy (X86_REF_XOP).
const x86_opcode_row *vex3(x86_decode_state *s, bool xop) {
  uint32_t pos = s->modrm_pos;
  if (!vex_fetch(s, pos + 2)) return nullptr;
  uint8_t p0 = s->fb->bytes[pos], p1 = s->fb->bytes[pos + 1];
  s->codep = pos + 2;
  s->end_codep = s->codep;
  s->vex_len = 3;
  int map = p0 & 0x1f;
  bool w = (p1 & 0x80) != 0;
  vex_common(s, p1, w);
  s->vex_map = map;
  s->rex = 0;
  if (s->mode == 2) {
    if (!(p0 & 0x80)) s->rex |= X86_REX_R;
    if (!(p0 & 0x40)) s->rex |= X86_REX_X;
    if (!(p0 & 0x20)) s->rex |= X86_REX_B;
    if (w) s->rex |= X86_REX_W;
  }
  const x86_opcode_row *map_rows = nullptr;
  if (xop) {
    if (map >= 8 && map <= 10 && s->vex_prefix == 0) map_rows = x86_xop_maps.rows[map - 8];
  } else if (map == 1 || map == 2 || map == 3) {
    map_rows = x86_vex_maps.rows[map - 1];
  } else if (map == 5 || map == 7) {
    map_rows = nullptr;  // single rows below
  } else {
    return &x86_bad_row;
  }
  if (xop && map_rows == nullptr) return &x86_bad_row;
  if (legacy_prefix_before_vex(s)) return &x86_bad_row;
  if (!vex_fetch(s, s->codep + 1)) return nullptr;
  int op = s->fb->bytes[s->codep];
  s->opcode_pos = s->codep;
  s->codep++;
  s->opcode = op;
  s->cond = op & 15;
  if (!vex_modrm(s, !(map == 1 && op == 0x77))) return nullptr;
  if (map_rows) return &map_rows[op];
  return x86_vex_single_row(map, op);
}

// 62 P0 P1 P2 (X86_REF_EVEX): the opcode follows the payload, and every
// opcode has a ModRM byte.
const x86_opcode_row *evex(x86_decode_state *s) {
  uint32_t pos = s->modrm_pos;
  if (!vex_fetch(s, pos + 3)) return nullptr;
  uint8_t p0 = s->fb->bytes[pos], p1 = s->fb->bytes[pos + 1], p2 = s->fb->bytes[pos + 2];
  s->codep = pos + 3;
  s->end_codep = s->codep;
  s->vex_len = 4;
  s->two_source = false;
  int map = p0 & 7;
  bool w = (p1 & 0x80) != 0;
  vex_common(s, p1, w);
  s->vvvv = (~p1 >> 3) & 15;
  if (s->mode != 2) s->vvvv &= 7;
  s->vex_map = map;
  s->rex = 0;
  s->rex2 = 0;
  if (!(p0 & 0x80)) s->rex |= X86_REX_R;
  if (!(p0 & 0x40)) s->rex |= X86_REX_X;
  if (!(p0 & 0x20)) s->rex |= X86_REX_B;
  if (p0 & 0x08) s->rex2 |= X86_REX_B;
  if (!(p0 & 0x10)) s->rex2 |= X86_REX_R;
  bool u = (p1 & 4) != 0;
  if (!u) s->rex2 |= X86_REX_X;
  if (w && s->mode == 2) s->rex |= X86_REX_W;
  s->evex_z = (p2 & 0x80) != 0;
  s->evex_ll = (p2 >> 5) & 3;
  s->evex_b = (p2 & 0x10) != 0;
  s->evex_vprime = (p2 & 8) != 0;
  s->evex_aaa = p2 & 7;
  if (map == 4) {
    s->evex_variant = 1;
    s->evex_nf = (p2 & 4) != 0;
  }
  if (s->mode != 2) {
    if (map == 4 || (s->rex2 & X86_REX_B)) return &x86_bad_row;
    s->rex &= (uint8_t)~X86_REX_B;
    s->rex2 &= (uint8_t)~X86_REX_R;
  }
  if (map == 0 || legacy_prefix_before_vex(s)) return &x86_bad_row;
  if (!vex_fetch(s, s->codep + 1)) return nullptr;
  int op = s->fb->bytes[s->codep];
  s->opcode_pos = s->codep;
  s->codep++;
  s->opcode = op;
  s->cond = op & 15;
  if (!vex_modrm(s, true)) return nullptr;
  if (s->mod == 3 && s->evex_b && s->evex_variant != 1) {
    s->vex_length = u ? 512 : 256;
  } else if (s->mod == 3 && !s->evex_b && !u && s->evex_variant != 1) {
    return &x86_bad_row;
  } else {
    if (s->evex_ll == 3) return &x86_bad_row;
    s->vex_length = 128 << s->evex_ll;
  }
  return x86_evex_map_row(map, op);
}

// C5 xx (X86_REF_VEX2): map 1, R and vvvv, L, pp.
const x86_opcode_row *vex2(x86_decode_state *s) {
  uint32_t pos = s->modrm_pos;
  if (!vex_fetch(s, pos + 1)) return nullptr;
  uint8_t p0 = s->fb->bytes[pos];
  s->codep = pos + 1;
  s->end_codep = s->codep;
  s->vex_len = 2;
  s->vex_map = 1;
  vex_common(s, p0, false);
  s->rex = 0;
  if (s->mode == 2 && !(p0 & 0x80)) s->rex |= X86_REX_R;
  if (legacy_prefix_before_vex(s)) return &x86_bad_row;
  if (!vex_fetch(s, s->codep + 1)) return nullptr;
  int op = s->fb->bytes[s->codep];
  s->opcode_pos = s->codep;
  s->codep++;
  s->opcode = op;
  s->cond = op & 15;
  if (!vex_modrm(s, op != 0x77)) return nullptr;
  return &x86_vex_maps.rows[0][op];
}

// 0F 38 xx and 0F 3A xx (X86_REF_3BYTE): the byte read as ModRM is the opcode.
const x86_opcode_row *three_byte(x86_decode_state *s, int idx) {
  if (idx < 0 || idx > 1) DIS_INTERNAL_ERROR();
  int op = s->fb->bytes[s->modrm_pos];
  s->codep = s->modrm_pos + 1;
  s->opcode = op;
  s->cond = op & 15;
  if (!vex_modrm(s, true)) return nullptr;
  return &x86_three_byte_maps.rows[idx][op];
}

}  // namespace

const x86_opcode_row *x86_pick_vector_row(x86_decode_state *s, const x86_opcode_row *row) {
  int idx = row->op[1].code;
  switch (row->op[0].code) {
    case X86_REF_3BYTE:
      return three_byte(s, idx);
    case X86_REF_XOP:
      return vex3(s, true);
    case X86_REF_VEX3:
      return vex3(s, false);
    case X86_REF_VEX2:
      return vex2(s);
    case X86_REF_VEX_LEN:
      if (!s->vex_len || (s->vex_length > 256 && s->vex_len != 4)) DIS_INTERNAL_ERROR();
      return &x86_ext_table(X86_REF_VEX_LEN, idx)[s->vex_length >= 256 ? 1 : 0];
    case X86_REF_VEX_W:
      if (!s->vex_len) DIS_INTERNAL_ERROR();
      return &x86_ext_table(X86_REF_VEX_W, idx)[s->vex_w ? 1 : 0];
    case X86_REF_EVEX:
      return evex(s);
    case X86_REF_EVEX_LEN:
      if (s->vex_len != 4) DIS_INTERNAL_ERROR();
      return &x86_evex_table(X86_REF_EVEX_LEN, idx)[s->vex_length == 512 ? 2 : s->vex_length == 256 ? 1 : 0];
    case 7: case 8: case 9: case 10: {
      // A VEX instruction promoted to EVEX (map 4).
      if (s->mode != 2 || (s->evex_aaa & 3) || s->evex_ll != 0 || s->evex_z || s->evex_b) return &x86_bad_row;
      s->evex_variant = 2;
      // The third bit of aaa is NF here, not a mask register.
      s->evex_nf = (s->evex_aaa & 4) != 0;
      s->evex_aaa = 0;
      const x86_opcode_row *t = x86_ext_table(row->op[0].code == 7 ? X86_REF_MODE : row->op[0].code == 8
                                                                                     ? X86_REF_PREFIX
                                                                                     : X86_REF_VEX_W,
                                              idx);
      if (row->op[0].code == 7) return &t[1];
      if (row->op[0].code == 9) return &t[s->vex_w ? 1 : 0];
      if (row->op[0].code == 10) return s->mod == 3 ? &x86_bad_row : &t[s->vex_w ? 1 : 0];
      return &t[s->vex_prefix == 0x66 ? 2 : s->vex_prefix == 0xf3 ? 1 : s->vex_prefix == 0xf2 ? 3 : 0];
    }
    default:
      DIS_INTERNAL_ERROR();
  }
}
