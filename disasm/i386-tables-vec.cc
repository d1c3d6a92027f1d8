// Opcode tables of the x86 printer for the three-byte maps (0F 38, 0F 3A:
// SSSE3, SSE4.1/4.2, AES, SHA, PCLMUL, GFNI, MOVBE, CRC32, CET, ENQCMD, ...),
// the VEX maps 1, 2 and 3 (AVX, AVX2, FMA, F16C, BMI1/2, VAES, VPCLMUL,
// AVX-VNNI, AVX-IFMA, AVX-NE-CONVERT, SHA512, SM3, SM4, CMPccXADD, AMX), the
// few rows of VEX maps 5 and 7, the XOP maps 8, 9 and 10 (XOP, FMA4 lives in
// VEX map 3, TBM, LWP), and the PadLock rows of the two-byte map.
//
// Rows follow the Intel SDM (volume 2 appendix A and the instruction pages),
// the Intel ISA extensions reference, AMD APM volume 3 and the VIA PadLock
// programming guide. The prefix, ModRM and mode tables that these maps reach
// are carried here and referenced with indices from X86_EXT_BASE on, so that
// they stay apart from the legacy tables.
#include "disasm/x86-dis.h"

namespace {

#define XX {nullptr, 0}
#define MX {x86_opnd_mmx_or_xmm_reg, 0}
#define EM {x86_opnd_mmx_or_xmm_rm, SZ_V}
#define XM {x86_opnd_vec_reg, SZ_X}
#define XMx {x86_opnd_vec_reg, SZ_XMM}
#define XMy {x86_opnd_vec_reg, SZ_YMMWORD}
#define XMGD {x86_opnd_vec_reg, SZ_VSIB_D}
#define XMGQ {x86_opnd_vec_reg, SZ_VSIB_Q}
#define EXx {x86_opnd_vec_rm, SZ_X}
#define EXxS {x86_opnd_vec_rm, SZ_X_19}
#define EXq {x86_opnd_vec_rm, SZ_Q}
#define EXqS {x86_opnd_vec_rm, SZ_Q_ELEM}
#define EXd {x86_opnd_vec_rm, SZ_D}
#define EXdS {x86_opnd_vec_rm, SZ_D_ELEM}
#define EXw {x86_opnd_vec_rm, SZ_W}
#define EXb {x86_opnd_vec_rm, SZ_B}
#define EXdq {x86_opnd_vec_rm, SZ_DQ}
#define EXxmm {x86_opnd_vec_rm, SZ_XMMWORD}
#define EXymm {x86_opnd_vec_rm, SZ_YMMWORD}
#define EXh {x86_opnd_vec_rm, SZ_HALF}
#define EXqu {x86_opnd_vec_rm, SZ_QUARTER}
#define EXe {x86_opnd_vec_rm, SZ_EIGHTH}
#define EXxq {x86_opnd_vec_rm, SZ_X_Q128}
#define XS {x86_opnd_vec_rm_regonly, SZ_X}
#define XSx {x86_opnd_vec_rm_regonly, SZ_XMMWORD}
#define XSy {x86_opnd_vec_rm_regonly, SZ_YMMWORD}
#define M {x86_opnd_mem_only, 0}
#define Mb {x86_opnd_mem_only, SZ_B}
#define Mw {x86_opnd_mem_only, SZ_W}
#define Md {x86_opnd_mem_only, SZ_D}
#define Mq {x86_opnd_mem_only, SZ_Q}
#define Mx {x86_opnd_mem_only, SZ_X}
#define Mxmm {x86_opnd_mem_only, SZ_XMMWORD}
#define Mo {x86_opnd_mem_only, SZ_O}
#define Mdq {x86_opnd_mem_only, SZ_DQ}
#define Mv {x86_opnd_mem_only, SZ_V}
#define MVD {x86_opnd_mem_only, SZ_VSIB_D}
#define MVQ {x86_opnd_mem_only, SZ_VSIB_Q}
#define Mtile {x86_opnd_mem_only, SZ_TMM_MEM}
#define Gv {x86_opnd_gpr_reg, SZ_V}
#define Gd {x86_opnd_gpr_reg, SZ_D}
#define Gdq {x86_opnd_gpr_reg, SZ_DQ}
#define Gm {x86_opnd_gpr_reg, SZ_M}
#define Gq {x86_opnd_gpr_reg, SZ_Q}
#define Ev {x86_opnd_modrm, SZ_V}
#define Eb {x86_opnd_modrm, SZ_B}
#define Ed {x86_opnd_modrm, SZ_D}
#define Eq {x86_opnd_modrm, SZ_Q}
#define Edq {x86_opnd_modrm, SZ_DQ}
#define Edb {x86_opnd_modrm, SZ_DB}
#define Edw {x86_opnd_modrm, SZ_DW}
#define Rdq {x86_opnd_vec_rm_regonly, SZ_DQ}
#define Rd {x86_opnd_vec_rm_regonly, SZ_D}
#define Rq {x86_opnd_vec_rm_regonly, SZ_Q}
#define Ib {x86_opnd_imm, SZ_B}
#define Id {x86_opnd_imm, SZ_D}
#define XMM0 {x86_opnd_implicit_xmm0, 0}
#define Vex {x86_opnd_vex_vvvv, SZ_X}
#define Vexx {x86_opnd_vex_vvvv, SZ_XMM}
#define VexG {x86_opnd_vex_vvvv, SZ_DQ}
#define VexGD {x86_opnd_vex_vvvv, SZ_VSIB_D}
#define VexGQ {x86_opnd_vex_vvvv, SZ_VSIB_Q}
#define VexS {x86_opnd_vex_vvvv_swap, SZ_XMM}
#define IS4 {x86_opnd_is4_reg, SZ_X}
#define IS4x {x86_opnd_is4_reg, SZ_XMM}
#define IMM4 {x86_opnd_imm_low4, 0}
#define CMP {x86_fix_cmp_predicate, 0}
#define PCLMUL {x86_fix_pclmul_imm, 0}
#define VPCOM {x86_fix_vpcom_imm, 0}
#define TMM {x86_opnd_vec_reg, SZ_TMM}
#define TMMrm {x86_opnd_vec_rm_regonly, SZ_TMM}
#define TMMv {x86_opnd_vex_vvvv, SZ_TMM}
#define SKIP {x86_opnd_consume_modrm, 0}
#define PADLOCK {x86_opnd_padlock_check, 0}
#define MONTMUL {x86_fix_padlock_montmul, 0}

#define ROP X86_RULE_OPCODE
#define RD X86_RULE_DATA
#define RNR X86_RULE_NO_REP
#define RNP X86_RULE_NO_PREFIX

#define BAD {nullptr, {{nullptr, X86_REF_NONE}}, 0}
#define REF(kind, idx) {nullptr, {{nullptr, kind}, {nullptr, X86_EXT_BASE + (idx)}}, 0}
#define REG(idx) REF(X86_REF_REG, idx)
#define MOD(idx) REF(X86_REF_MOD, idx)
#define RM(idx) REF(X86_REF_RM, idx)
#define PFX(idx) REF(X86_REF_PREFIX, idx)
#define MODE(idx) REF(X86_REF_MODE, idx)
#define LEN(idx) REF(X86_REF_VEX_LEN, idx)
#define VW(idx) REF(X86_REF_VEX_W, idx)
#define I(name, ...) {name, {__VA_ARGS__}, 0}
#define IR(name, rule, ...) {name, {__VA_ARGS__}, rule}
// A 66-only row (legacy: 66 is part of the opcode; VEX: implied 66).
#define D(name, ...) {name, {__VA_ARGS__}, RD}
#define B4 BAD, BAD, BAD, BAD
#define B8 B4, B4
#define B16 B8, B8

#define KG {x86_opnd_vec_reg, SZ_MASK}
#define KE {x86_opnd_vec_rm, SZ_MASK}
#define KEb {x86_opnd_vec_rm, SZ_MASK_B}
#define KV {x86_opnd_vex_vvvv, SZ_MASK}


enum : int32_t {
  REG_PADLOCK_A6,
  REG_PADLOCK_A7,
  REG_0F38D8_F3,
  REG_V71,
  REG_V72,
  REG_V73,
  REG_VAE_MEM,
  REG_V3849_NP_MEM,
  REG_V3849_NP_REG,
  REG_V3849_66_MEM,
  REG_V38F3,
  REG_X9_01,
  REG_X9_02,
  REG_X9_12,
  REG_XA_12,
  REG_V7F8,
  REG_V7F8_F3,
  REG_COUNT
};

enum : int32_t {
  MOD_0F38D8_F3,
  MOD_0F38DC_F3,
  MOD_0F38DD_F3,
  MOD_0F38DE_F3,
  MOD_0F38DF_F3,
  MOD_0F38F5_66,
  MOD_0F38F6_NP,
  MOD_0F38F8_66,
  MOD_0F38F8_F3,
  MOD_0F38F8_F2,
  MOD_0F38F9,
  MOD_0F38FA,
  MOD_0F38FB,
  MOD_0F38FC_NP,
  MOD_0F38FC_66,
  MOD_0F38FC_F2,
  MOD_0F38FC_F3,
  MOD_0F3AF0_F3,
  MOD_V10_F3,
  MOD_V10_F2,
  MOD_V11_F3,
  MOD_V11_F2,
  MOD_V12_NP,
  MOD_V12_66,
  MOD_V13,
  MOD_V16_NP,
  MOD_V16_66,
  MOD_V17,
  MOD_V2B,
  MOD_VAE,
  MOD_VE7,
  MOD_VF0,
  MOD_K41,
  MOD_K42,
  MOD_K45,
  MOD_K46,
  MOD_K47,
  MOD_K4A,
  MOD_K44,
  MOD_K98,
  MOD_K99,
  MOD_K4B,
  MOD_K91,
  MOD_K92,
  MOD_K93,
  MOD_V381A,
  MOD_V382A,
  MOD_V382C,
  MOD_V382D,
  MOD_V382E,
  MOD_V382F,
  MOD_V3849_NP,
  MOD_V3849_66,
  MOD_V3849_F2,
  MOD_V384B_F2,
  MOD_V384B_66,
  MOD_V384B_F3,
  MOD_V384A_F2,
  MOD_V384A_66,
  MOD_V38B0,
  MOD_V38B1,
  MOD_V385A,
  MOD_V388C,
  MOD_V388E,
  MOD_V3890,
  MOD_V3891,
  MOD_V3892,
  MOD_V3893,
  MOD_V38CB,
  MOD_V38CC,
  MOD_V38CD,
  MOD_V38E0,
  MOD_V38E1,
  MOD_V38E2,
  MOD_V38E3,
  MOD_V38E4,
  MOD_V38E5,
  MOD_V38E6,
  MOD_V38E7,
  MOD_V38E8,
  MOD_V38E9,
  MOD_V38EA,
  MOD_V38EB,
  MOD_V38EC,
  MOD_V38ED,
  MOD_V38EE,
  MOD_V38EF,
  MOD_K3A30,
  MOD_K3A31,
  MOD_K3A32,
  MOD_K3A33,
  MOD_X9_12,
  MOD_V7F8,
  MOD_V7F8_F3,
  MOD_COUNT
};

enum : int32_t {
  RM_V3849_NP_REG0,
  RM_V3849_F2_REG,
  RM_COUNT
};

enum : int32_t {
  PFX_0F38D8,
  PFX_0F38DC,
  PFX_0F38DD,
  PFX_0F38DE,
  PFX_0F38DF,
  PFX_0F38F0,
  PFX_0F38F1,
  PFX_0F38F5,
  PFX_0F38F6,
  PFX_0F38F8,
  PFX_0F38F9,
  PFX_0F38FA,
  PFX_0F38FB,
  PFX_0F38FC,
  PFX_0F3AF0,
  PFX_V10,
  PFX_V11,
  PFX_V12,
  PFX_V16,
  PFX_V2A,
  PFX_V2C,
  PFX_V2D,
  PFX_V2E,
  PFX_V2F,
  PFX_V51,
  PFX_V52,
  PFX_V53,
  PFX_VADD,
  PFX_VMUL,
  PFX_V5A,
  PFX_V5B,
  PFX_VSUB,
  PFX_VMIN,
  PFX_VDIV,
  PFX_VMAX,
  PFX_V6F,
  PFX_V70,
  PFX_V77,
  PFX_V7C,
  PFX_V7D,
  PFX_V7E,
  PFX_V7F,
  PFX_VCMP,
  PFX_VD0,
  PFX_VE6,
  PFX_VF0,
  PFX_K41,
  PFX_K42,
  PFX_K45,
  PFX_K46,
  PFX_K47,
  PFX_K4A,
  PFX_K44,
  PFX_K98,
  PFX_K99,
  PFX_K4B,
  PFX_K90,
  PFX_K91,
  PFX_K92,
  PFX_K93,
  PFX_V3849,
  PFX_V384B,
  PFX_V384A,
  PFX_V385C,
  PFX_V385E,
  PFX_V386C,
  PFX_V3850,
  PFX_V3851,
  PFX_V38D2,
  PFX_V38D3,
  PFX_V3872,
  PFX_V38B0,
  PFX_V38B1,
  PFX_V38CB,
  PFX_V38CC,
  PFX_V38CD,
  PFX_V38DA,
  PFX_V38F5,
  PFX_V38F6,
  PFX_V38F7,
  PFX_V3AF0,
  PFX_V5FD,
  PFX_V7F8,
  PFX_COUNT
};

enum : int32_t {
  MODE_COUNT
};

enum : int32_t {
  LEN_V6E,
  LEN_V77,
  LEN_V7E_F3,
  LEN_V7E_66,
  LEN_VC4,
  LEN_VC5,
  LEN_VD6,
  LEN_VF7,
  LEN_K41,
  LEN_K42,
  LEN_K45,
  LEN_K46,
  LEN_K47,
  LEN_K4A,
  LEN_K44,
  LEN_K98,
  LEN_K99,
  LEN_K4B,
  LEN_K90,
  LEN_K91,
  LEN_K92,
  LEN_K93,
  LEN_V3816,
  LEN_V3819,
  LEN_V381A,
  LEN_V3836,
  LEN_V3841,
  LEN_V385A,
  LEN_V38CB,
  LEN_V38CC,
  LEN_V38CD,
  LEN_V38DB,
  LEN_V38F2,
  LEN_V38F3,
  LEN_V38F5,
  LEN_V38F6,
  LEN_V38F7,
  LEN_V3A00,
  LEN_V3A01,
  LEN_V3A06,
  LEN_V3A14,
  LEN_V3A15,
  LEN_V3A16,
  LEN_V3A17,
  LEN_V3A18,
  LEN_V3A19,
  LEN_V3A20,
  LEN_V3A21,
  LEN_V3A22,
  LEN_V3A38,
  LEN_V3A39,
  LEN_V3A41,
  LEN_V3A46,
  LEN_V3A60,
  LEN_V3A61,
  LEN_V3A62,
  LEN_V3A63,
  LEN_V3ADE,
  LEN_V3ADF,
  LEN_V3AF0,
  LEN_K3A30,
  LEN_K3A31,
  LEN_K3A32,
  LEN_K3A33,
  LEN_X8_A3,
  LEN_X9_01,
  LEN_X9_02,
  LEN_X9_82,
  LEN_X9_83,
  LEN_X9_90,
  LEN_X9_91,
  LEN_X9_92,
  LEN_X9_93,
  LEN_X9_94,
  LEN_X9_95,
  LEN_X9_96,
  LEN_X9_97,
  LEN_X9_98,
  LEN_X9_99,
  LEN_X9_9A,
  LEN_X9_9B,
  LEN_X9_C1,
  LEN_X9_C2,
  LEN_X9_C3,
  LEN_X9_C6,
  LEN_X9_C7,
  LEN_X9_CB,
  LEN_X9_D1,
  LEN_X9_D2,
  LEN_X9_D3,
  LEN_X9_D6,
  LEN_X9_D7,
  LEN_X9_DB,
  LEN_X9_E1,
  LEN_X9_E2,
  LEN_X9_E3,
  LEN_XA_10,
  LEN_XA_12,
  LEN_COUNT
};

enum : int32_t {
  VW_K41_NP,
  VW_K41_66,
  VW_K42_NP,
  VW_K42_66,
  VW_K45_NP,
  VW_K45_66,
  VW_K46_NP,
  VW_K46_66,
  VW_K47_NP,
  VW_K47_66,
  VW_K4A_NP,
  VW_K4A_66,
  VW_K44_NP,
  VW_K44_66,
  VW_K98_NP,
  VW_K98_66,
  VW_K99_NP,
  VW_K99_66,
  VW_K4B_NP,
  VW_K4B_66,
  VW_K90_NP,
  VW_K90_66,
  VW_K91_NP,
  VW_K91_66,
  VW_K92_NP,
  VW_K92_66,
  VW_K92_F2,
  VW_K93_NP,
  VW_K93_66,
  VW_K93_F2,
  VW_V380C,
  VW_V380D,
  VW_V380E,
  VW_V380F,
  VW_V3813,
  VW_V3816,
  VW_V3818,
  VW_V3819,
  VW_V3836,
  VW_V3846,
  VW_V38B4,
  VW_V38B5,
  VW_V3858,
  VW_V3859,
  VW_V3878,
  VW_V3879,
  VW_V38CF,
  VW_V3A00,
  VW_V3A01,
  VW_V3A02,
  VW_V3A04,
  VW_V3A05,
  VW_V3A06,
  VW_V3A18,
  VW_V3A19,
  VW_V3A1D,
  VW_V3A38,
  VW_V3A39,
  VW_V3A46,
  VW_V3A4A,
  VW_V3A4B,
  VW_V3A4C,
  VW_V3ACE,
  VW_V3ACF,
  VW_V3ADE,
  VW_K3A30,
  VW_K3A31,
  VW_K3A32,
  VW_K3A33,
  VW_X8_85,
  VW_X8_86,
  VW_X8_87,
  VW_X8_8E,
  VW_X8_8F,
  VW_X8_95,
  VW_X8_96,
  VW_X8_97,
  VW_X8_9E,
  VW_X8_9F,
  VW_X8_A6,
  VW_X8_B6,
  VW_X8_C0,
  VW_X8_C1,
  VW_X8_C2,
  VW_X8_C3,
  VW_X8_CC,
  VW_X8_CD,
  VW_X8_CE,
  VW_X8_CF,
  VW_X8_EC,
  VW_X8_ED,
  VW_X8_EE,
  VW_X8_EF,
  VW_X9_80,
  VW_X9_81,
  VW_X9_82,
  VW_X9_83,
  VW_X9_C1,
  VW_X9_C2,
  VW_X9_C3,
  VW_X9_C6,
  VW_X9_C7,
  VW_X9_CB,
  VW_X9_D1,
  VW_X9_D2,
  VW_X9_D3,
  VW_X9_D6,
  VW_X9_D7,
  VW_X9_DB,
  VW_X9_E1,
  VW_X9_E2,
  VW_X9_E3,
  VW_COUNT
};

}  // namespace

static_assert(X86_EXT_BASE + REG_PADLOCK_A6 == X86_EXT_REG_PADLOCK_A6);
static_assert(X86_EXT_BASE + REG_PADLOCK_A7 == X86_EXT_REG_PADLOCK_A7);

constexpr x86_opcode_row x86_three_byte_maps[2][256] = {
  // 0F 38
  {
    // 00
    IR("pshufb", ROP, MX, EM),
    IR("phaddw", ROP, MX, EM),
    IR("phaddd", ROP, MX, EM),
    IR("phaddsw", ROP, MX, EM),
    IR("pmaddubsw", ROP, MX, EM),
    IR("phsubw", ROP, MX, EM),
    IR("phsubd", ROP, MX, EM),
    IR("phsubsw", ROP, MX, EM),
    IR("psignb", ROP, MX, EM),
    IR("psignw", ROP, MX, EM),
    IR("psignd", ROP, MX, EM),
    IR("pmulhrsw", ROP, MX, EM),
    BAD,
    BAD,
    BAD,
    BAD,
    // 10
    D("pblendvb", XM, EXx, XMM0),
    BAD,
    BAD,
    BAD,
    D("blendvps", XM, EXx, XMM0),
    D("blendvpd", XM, EXx, XMM0),
    BAD,
    D("ptest", XM, EXx),
    BAD,
    BAD,
    BAD,
    BAD,
    IR("pabsb", ROP, MX, EM),
    IR("pabsw", ROP, MX, EM),
    IR("pabsd", ROP, MX, EM),
    BAD,
    // 20
    D("pmovsxbw", XM, EXq),
    D("pmovsxbd", XM, EXd),
    D("pmovsxbq", XM, EXw),
    D("pmovsxwd", XM, EXq),
    D("pmovsxwq", XM, EXd),
    D("pmovsxdq", XM, EXq),
    BAD,
    BAD,
    D("pmuldq", XM, EXx),
    D("pcmpeqq", XM, EXx),
    D("movntdqa", XM, Mx),
    D("packusdw", XM, EXx),
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    D("pmovzxbw", XM, EXq),
    D("pmovzxbd", XM, EXd),
    D("pmovzxbq", XM, EXw),
    D("pmovzxwd", XM, EXq),
    D("pmovzxwq", XM, EXd),
    D("pmovzxdq", XM, EXq),
    BAD,
    D("pcmpgtq", XM, EXx),
    D("pminsb", XM, EXx),
    D("pminsd", XM, EXx),
    D("pminuw", XM, EXx),
    D("pminud", XM, EXx),
    D("pmaxsb", XM, EXx),
    D("pmaxsd", XM, EXx),
    D("pmaxuw", XM, EXx),
    D("pmaxud", XM, EXx),
    // 40
    D("pmulld", XM, EXx),
    D("phminposuw", XM, EXx),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 60
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    D("invept", Gm, Mo),
    D("invvpid", Gm, Mo),
    D("invpcid", Gm, Mo),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    IR("sha1nexte", RNP, XM, EXx),
    IR("sha1msg1", RNP, XM, EXx),
    IR("sha1msg2", RNP, XM, EXx),
    IR("sha256rnds2", RNP, XM, EXx, XMM0),
    IR("sha256msg1", RNP, XM, EXx),
    IR("sha256msg2", RNP, XM, EXx),
    BAD,
    D("gf2p8mulb", XM, EXx),
    // d0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    PFX(PFX_0F38D8),
    BAD,
    BAD,
    D("aesimc", XM, EXx),
    PFX(PFX_0F38DC),
    PFX(PFX_0F38DD),
    PFX(PFX_0F38DE),
    PFX(PFX_0F38DF),
    // e0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // f0
    PFX(PFX_0F38F0),
    PFX(PFX_0F38F1),
    BAD,
    BAD,
    BAD,
    PFX(PFX_0F38F5),
    PFX(PFX_0F38F6),
    BAD,
    PFX(PFX_0F38F8),
    PFX(PFX_0F38F9),
    PFX(PFX_0F38FA),
    PFX(PFX_0F38FB),
    PFX(PFX_0F38FC),
    BAD,
    BAD,
    BAD,
  },
  // 0F 3A
  {
    // 00
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    D("roundps", XM, EXx, Ib),
    D("roundpd", XM, EXx, Ib),
    D("roundss", XM, EXd, Ib),
    D("roundsd", XM, EXq, Ib),
    D("blendps", XM, EXx, Ib),
    D("blendpd", XM, EXx, Ib),
    D("pblendw", XM, EXx, Ib),
    IR("palignr", ROP, MX, EM, Ib),
    // 10
    BAD,
    BAD,
    BAD,
    BAD,
    D("pextrb", Edb, XM, Ib),
    D("pextrw", Edw, XM, Ib),
    D("pextrK", Edq, XM, Ib),
    D("extractps", Ed, XM, Ib),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 20
    D("pinsrb", XM, Edb, Ib),
    D("insertps", XM, EXd, Ib),
    D("pinsrK", XM, Edq, Ib),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    D("dpps", XM, EXx, Ib),
    D("dppd", XM, EXx, Ib),
    D("mpsadbw", XM, EXx, Ib),
    BAD,
    D("pclmulqdq", XM, EXx, PCLMUL),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 60
    D("pcmpestrm!%LQ", XM, EXx, Ib),
    D("pcmpestri!%LQ", XM, EXx, Ib),
    D("pcmpistrm", XM, EXx, Ib),
    D("pcmpistri", XM, EXx, Ib),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    IR("sha1rnds4", RNP, XM, EXx, Ib),
    BAD,
    D("gf2p8affineqb", XM, EXx, Ib),
    D("gf2p8affineinvqb", XM, EXx, Ib),
    // d0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    D("aeskeygenassist", XM, EXx, Ib),
    // e0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // f0
    PFX(PFX_0F3AF0),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
};

constexpr x86_opcode_row x86_vex_maps[3][256] = {
  // VEX map 1 (0F)
  {
    // 00
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 10
    PFX(PFX_V10),
    PFX(PFX_V11),
    PFX(PFX_V12),
    MOD(MOD_V13),
    IR("vunpcklpX", RNR, XM, Vex, EXx),
    IR("vunpckhpX", RNR, XM, Vex, EXx),
    PFX(PFX_V16),
    MOD(MOD_V17),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 20
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    IR("vmovapX", RNR, XM, EXx),
    IR("vmovapX", RNR, EXxS, XM),
    PFX(PFX_V2A),
    MOD(MOD_V2B),
    PFX(PFX_V2C),
    PFX(PFX_V2D),
    PFX(PFX_V2E),
    PFX(PFX_V2F),
    // 30
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    BAD,
    LEN(LEN_K41),
    LEN(LEN_K42),
    BAD,
    LEN(LEN_K44),
    LEN(LEN_K45),
    LEN(LEN_K46),
    LEN(LEN_K47),
    BAD,
    BAD,
    LEN(LEN_K4A),
    LEN(LEN_K4B),
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    IR("vmovmskpX", RNR, Gdq, XS),
    PFX(PFX_V51),
    PFX(PFX_V52),
    PFX(PFX_V53),
    IR("vandpX", RNR, XM, Vex, EXx),
    IR("vandnpX", RNR, XM, Vex, EXx),
    IR("vorpX", RNR, XM, Vex, EXx),
    IR("vxorpX", RNR, XM, Vex, EXx),
    PFX(PFX_VADD),
    PFX(PFX_VMUL),
    PFX(PFX_V5A),
    PFX(PFX_V5B),
    PFX(PFX_VSUB),
    PFX(PFX_VMIN),
    PFX(PFX_VDIV),
    PFX(PFX_VMAX),
    // 60
    D("vpunpcklbw", XM, Vex, EXx),
    D("vpunpcklwd", XM, Vex, EXx),
    D("vpunpckldq", XM, Vex, EXx),
    D("vpacksswb", XM, Vex, EXx),
    D("vpcmpgtb", XM, Vex, EXx),
    D("vpcmpgtw", XM, Vex, EXx),
    D("vpcmpgtd", XM, Vex, EXx),
    D("vpackuswb", XM, Vex, EXx),
    D("vpunpckhbw", XM, Vex, EXx),
    D("vpunpckhwd", XM, Vex, EXx),
    D("vpunpckhdq", XM, Vex, EXx),
    D("vpackssdw", XM, Vex, EXx),
    D("vpunpcklqdq", XM, Vex, EXx),
    D("vpunpckhqdq", XM, Vex, EXx),
    LEN(LEN_V6E),
    PFX(PFX_V6F),
    // 70
    PFX(PFX_V70),
    REG(REG_V71),
    REG(REG_V72),
    REG(REG_V73),
    D("vpcmpeqb", XM, Vex, EXx),
    D("vpcmpeqw", XM, Vex, EXx),
    D("vpcmpeqd", XM, Vex, EXx),
    PFX(PFX_V77),
    BAD,
    BAD,
    BAD,
    BAD,
    PFX(PFX_V7C),
    PFX(PFX_V7D),
    PFX(PFX_V7E),
    PFX(PFX_V7F),
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    LEN(LEN_K90),
    LEN(LEN_K91),
    LEN(LEN_K92),
    LEN(LEN_K93),
    BAD,
    BAD,
    BAD,
    BAD,
    LEN(LEN_K98),
    LEN(LEN_K99),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    MOD(MOD_VAE),
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    BAD,
    PFX(PFX_VCMP),
    BAD,
    LEN(LEN_VC4),
    LEN(LEN_VC5),
    IR("vshufpX", RNR, XM, Vex, EXx, Ib),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // d0
    PFX(PFX_VD0),
    D("vpsrlw", XM, Vex, EXxmm),
    D("vpsrld", XM, Vex, EXxmm),
    D("vpsrlq", XM, Vex, EXxmm),
    D("vpaddq", XM, Vex, EXx),
    D("vpmullw", XM, Vex, EXx),
    LEN(LEN_VD6),
    D("vpmovmskb", Gdq, XS),
    D("vpsubusb", XM, Vex, EXx),
    D("vpsubusw", XM, Vex, EXx),
    D("vpminub", XM, Vex, EXx),
    D("vpand", XM, Vex, EXx),
    D("vpaddusb", XM, Vex, EXx),
    D("vpaddusw", XM, Vex, EXx),
    D("vpmaxub", XM, Vex, EXx),
    D("vpandn", XM, Vex, EXx),
    // e0
    D("vpavgb", XM, Vex, EXx),
    D("vpsraw", XM, Vex, EXxmm),
    D("vpsrad", XM, Vex, EXxmm),
    D("vpavgw", XM, Vex, EXx),
    D("vpmulhuw", XM, Vex, EXx),
    D("vpmulhw", XM, Vex, EXx),
    PFX(PFX_VE6),
    MOD(MOD_VE7),
    D("vpsubsb", XM, Vex, EXx),
    D("vpsubsw", XM, Vex, EXx),
    D("vpminsw", XM, Vex, EXx),
    D("vpor", XM, Vex, EXx),
    D("vpaddsb", XM, Vex, EXx),
    D("vpaddsw", XM, Vex, EXx),
    D("vpmaxsw", XM, Vex, EXx),
    D("vpxor", XM, Vex, EXx),
    // f0
    PFX(PFX_VF0),
    D("vpsllw", XM, Vex, EXxmm),
    D("vpslld", XM, Vex, EXxmm),
    D("vpsllq", XM, Vex, EXxmm),
    D("vpmuludq", XM, Vex, EXx),
    D("vpmaddwd", XM, Vex, EXx),
    D("vpsadbw", XM, Vex, EXx),
    LEN(LEN_VF7),
    D("vpsubb", XM, Vex, EXx),
    D("vpsubw", XM, Vex, EXx),
    D("vpsubd", XM, Vex, EXx),
    D("vpsubq", XM, Vex, EXx),
    D("vpaddb", XM, Vex, EXx),
    D("vpaddw", XM, Vex, EXx),
    D("vpaddd", XM, Vex, EXx),
    BAD,
  },
  // VEX map 2 (0F 38)
  {
    // 00
    D("vpshufb", XM, Vex, EXx),
    D("vphaddw", XM, Vex, EXx),
    D("vphaddd", XM, Vex, EXx),
    D("vphaddsw", XM, Vex, EXx),
    D("vpmaddubsw", XM, Vex, EXx),
    D("vphsubw", XM, Vex, EXx),
    D("vphsubd", XM, Vex, EXx),
    D("vphsubsw", XM, Vex, EXx),
    D("vpsignb", XM, Vex, EXx),
    D("vpsignw", XM, Vex, EXx),
    D("vpsignd", XM, Vex, EXx),
    D("vpmulhrsw", XM, Vex, EXx),
    VW(VW_V380C),
    VW(VW_V380D),
    VW(VW_V380E),
    VW(VW_V380F),
    // 10
    BAD,
    BAD,
    BAD,
    VW(VW_V3813),
    BAD,
    BAD,
    LEN(LEN_V3816),
    D("vptest", XM, EXx),
    VW(VW_V3818),
    LEN(LEN_V3819),
    LEN(LEN_V381A),
    BAD,
    D("vpabsb", XM, EXx),
    D("vpabsw", XM, EXx),
    D("vpabsd", XM, EXx),
    BAD,
    // 20
    D("vpmovsxbw", XM, EXh),
    D("vpmovsxbd", XM, EXqu),
    D("vpmovsxbq", XM, EXe),
    D("vpmovsxwd", XM, EXh),
    D("vpmovsxwq", XM, EXqu),
    D("vpmovsxdq", XM, EXh),
    BAD,
    BAD,
    D("vpmuldq", XM, Vex, EXx),
    D("vpcmpeqq", XM, Vex, EXx),
    MOD(MOD_V382A),
    D("vpackusdw", XM, Vex, EXx),
    MOD(MOD_V382C),
    MOD(MOD_V382D),
    MOD(MOD_V382E),
    MOD(MOD_V382F),
    // 30
    D("vpmovzxbw", XM, EXh),
    D("vpmovzxbd", XM, EXqu),
    D("vpmovzxbq", XM, EXe),
    D("vpmovzxwd", XM, EXh),
    D("vpmovzxwq", XM, EXqu),
    D("vpmovzxdq", XM, EXh),
    LEN(LEN_V3836),
    D("vpcmpgtq", XM, Vex, EXx),
    D("vpminsb", XM, Vex, EXx),
    D("vpminsd", XM, Vex, EXx),
    D("vpminuw", XM, Vex, EXx),
    D("vpminud", XM, Vex, EXx),
    D("vpmaxsb", XM, Vex, EXx),
    D("vpmaxsd", XM, Vex, EXx),
    D("vpmaxuw", XM, Vex, EXx),
    D("vpmaxud", XM, Vex, EXx),
    // 40
    D("vpmulld", XM, Vex, EXx),
    LEN(LEN_V3841),
    BAD,
    BAD,
    BAD,
    D("vpsrlv%DQ", XM, Vex, EXx),
    VW(VW_V3846),
    D("vpsllv%DQ", XM, Vex, EXx),
    BAD,
    PFX(PFX_V3849),
    PFX(PFX_V384A),
    PFX(PFX_V384B),
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    PFX(PFX_V3850),
    PFX(PFX_V3851),
    D("%XVvpdpwssd", XM, Vex, EXx),
    D("%XVvpdpwssds", XM, Vex, EXx),
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_V3858),
    VW(VW_V3859),
    LEN(LEN_V385A),
    BAD,
    PFX(PFX_V385C),
    BAD,
    PFX(PFX_V385E),
    BAD,
    // 60
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    PFX(PFX_V386C),
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    PFX(PFX_V3872),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_V3878),
    VW(VW_V3879),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    MOD(MOD_V388C),
    BAD,
    MOD(MOD_V388E),
    BAD,
    // 90
    MOD(MOD_V3890),
    MOD(MOD_V3891),
    MOD(MOD_V3892),
    MOD(MOD_V3893),
    BAD,
    BAD,
    D("vfmaddsub132p%XW", XM, Vex, EXx),
    D("vfmsubadd132p%XW", XM, Vex, EXx),
    D("vfmadd132p%XW", XM, Vex, EXx),
    D("vfmadd132s%XW", XMx, Vexx, EXdq),
    D("vfmsub132p%XW", XM, Vex, EXx),
    D("vfmsub132s%XW", XMx, Vexx, EXdq),
    D("vfnmadd132p%XW", XM, Vex, EXx),
    D("vfnmadd132s%XW", XMx, Vexx, EXdq),
    D("vfnmsub132p%XW", XM, Vex, EXx),
    D("vfnmsub132s%XW", XMx, Vexx, EXdq),
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    D("vfmaddsub213p%XW", XM, Vex, EXx),
    D("vfmsubadd213p%XW", XM, Vex, EXx),
    D("vfmadd213p%XW", XM, Vex, EXx),
    D("vfmadd213s%XW", XMx, Vexx, EXdq),
    D("vfmsub213p%XW", XM, Vex, EXx),
    D("vfmsub213s%XW", XMx, Vexx, EXdq),
    D("vfnmadd213p%XW", XM, Vex, EXx),
    D("vfnmadd213s%XW", XMx, Vexx, EXdq),
    D("vfnmsub213p%XW", XM, Vex, EXx),
    D("vfnmsub213s%XW", XMx, Vexx, EXdq),
    // b0
    MOD(MOD_V38B0),
    MOD(MOD_V38B1),
    BAD,
    BAD,
    VW(VW_V38B4),
    VW(VW_V38B5),
    D("vfmaddsub231p%XW", XM, Vex, EXx),
    D("vfmsubadd231p%XW", XM, Vex, EXx),
    D("vfmadd231p%XW", XM, Vex, EXx),
    D("vfmadd231s%XW", XMx, Vexx, EXdq),
    D("vfmsub231p%XW", XM, Vex, EXx),
    D("vfmsub231s%XW", XMx, Vexx, EXdq),
    D("vfnmadd231p%XW", XM, Vex, EXx),
    D("vfnmadd231s%XW", XMx, Vexx, EXdq),
    D("vfnmsub231p%XW", XM, Vex, EXx),
    D("vfnmsub231s%XW", XMx, Vexx, EXdq),
    // c0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    PFX(PFX_V38CB),
    PFX(PFX_V38CC),
    PFX(PFX_V38CD),
    BAD,
    VW(VW_V38CF),
    // d0
    BAD,
    BAD,
    PFX(PFX_V38D2),
    PFX(PFX_V38D3),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    PFX(PFX_V38DA),
    LEN(LEN_V38DB),
    D("vaesenc", XM, Vex, EXx),
    D("vaesenclast", XM, Vex, EXx),
    D("vaesdec", XM, Vex, EXx),
    D("vaesdeclast", XM, Vex, EXx),
    // e0
    MOD(MOD_V38E0),
    MOD(MOD_V38E1),
    MOD(MOD_V38E2),
    MOD(MOD_V38E3),
    MOD(MOD_V38E4),
    MOD(MOD_V38E5),
    MOD(MOD_V38E6),
    MOD(MOD_V38E7),
    MOD(MOD_V38E8),
    MOD(MOD_V38E9),
    MOD(MOD_V38EA),
    MOD(MOD_V38EB),
    MOD(MOD_V38EC),
    MOD(MOD_V38ED),
    MOD(MOD_V38EE),
    MOD(MOD_V38EF),
    // f0
    BAD,
    BAD,
    LEN(LEN_V38F2),
    LEN(LEN_V38F3),
    BAD,
    LEN(LEN_V38F5),
    LEN(LEN_V38F6),
    LEN(LEN_V38F7),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
  // VEX map 3 (0F 3A)
  {
    // 00
    LEN(LEN_V3A00),
    LEN(LEN_V3A01),
    VW(VW_V3A02),
    BAD,
    VW(VW_V3A04),
    VW(VW_V3A05),
    LEN(LEN_V3A06),
    BAD,
    D("vroundps", XM, EXx, Ib),
    D("vroundpd", XM, EXx, Ib),
    D("vroundss", XMx, Vexx, EXd, Ib),
    D("vroundsd", XMx, Vexx, EXq, Ib),
    D("vblendps", XM, Vex, EXx, Ib),
    D("vblendpd", XM, Vex, EXx, Ib),
    D("vpblendw", XM, Vex, EXx, Ib),
    D("vpalignr", XM, Vex, EXx, Ib),
    // 10
    BAD,
    BAD,
    BAD,
    BAD,
    LEN(LEN_V3A14),
    LEN(LEN_V3A15),
    LEN(LEN_V3A16),
    LEN(LEN_V3A17),
    LEN(LEN_V3A18),
    LEN(LEN_V3A19),
    BAD,
    BAD,
    BAD,
    VW(VW_V3A1D),
    BAD,
    BAD,
    // 20
    LEN(LEN_V3A20),
    LEN(LEN_V3A21),
    LEN(LEN_V3A22),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    LEN(LEN_K3A30),
    LEN(LEN_K3A31),
    LEN(LEN_K3A32),
    LEN(LEN_K3A33),
    BAD,
    BAD,
    BAD,
    BAD,
    LEN(LEN_V3A38),
    LEN(LEN_V3A39),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    D("vdpps", XM, Vex, EXx, Ib),
    LEN(LEN_V3A41),
    D("vmpsadbw", XM, Vex, EXx, Ib),
    BAD,
    D("vpclmulqdq", XM, Vex, EXx, PCLMUL),
    BAD,
    LEN(LEN_V3A46),
    BAD,
    D("vpermil2ps", XM, Vex, EXx, IS4, IMM4),
    D("vpermil2pd", XM, Vex, EXx, IS4, IMM4),
    VW(VW_V3A4A),
    VW(VW_V3A4B),
    VW(VW_V3A4C),
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    D("vfmaddsubps", XM, Vex, EXx, IS4),
    D("vfmaddsubpd", XM, Vex, EXx, IS4),
    D("vfmsubaddps", XM, Vex, EXx, IS4),
    D("vfmsubaddpd", XM, Vex, EXx, IS4),
    // 60
    LEN(LEN_V3A60),
    LEN(LEN_V3A61),
    LEN(LEN_V3A62),
    LEN(LEN_V3A63),
    BAD,
    BAD,
    BAD,
    BAD,
    D("vfmaddps", XM, Vex, EXx, IS4),
    D("vfmaddpd", XM, Vex, EXx, IS4),
    D("vfmaddss", XMx, Vexx, EXd, IS4x),
    D("vfmaddsd", XMx, Vexx, EXq, IS4x),
    D("vfmsubps", XM, Vex, EXx, IS4),
    D("vfmsubpd", XM, Vex, EXx, IS4),
    D("vfmsubss", XMx, Vexx, EXd, IS4x),
    D("vfmsubsd", XMx, Vexx, EXq, IS4x),
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    D("vfnmaddps", XM, Vex, EXx, IS4),
    D("vfnmaddpd", XM, Vex, EXx, IS4),
    D("vfnmaddss", XMx, Vexx, EXd, IS4x),
    D("vfnmaddsd", XMx, Vexx, EXq, IS4x),
    D("vfnmsubps", XM, Vex, EXx, IS4),
    D("vfnmsubpd", XM, Vex, EXx, IS4),
    D("vfnmsubss", XMx, Vexx, EXd, IS4x),
    D("vfnmsubsd", XMx, Vexx, EXq, IS4x),
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_V3ACE),
    VW(VW_V3ACF),
    // d0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    LEN(LEN_V3ADE),
    LEN(LEN_V3ADF),
    // e0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // f0
    LEN(LEN_V3AF0),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
};

constexpr x86_opcode_row x86_xop_maps[3][256] = {
  // XOP map 8
  {
    // 00
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 10
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 20
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 60
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_85),
    VW(VW_X8_86),
    VW(VW_X8_87),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_8E),
    VW(VW_X8_8F),
    // 90
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_95),
    VW(VW_X8_96),
    VW(VW_X8_97),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_9E),
    VW(VW_X8_9F),
    // a0
    BAD,
    BAD,
    I("vpcmov", XM, Vex, EXx, IS4),
    LEN(LEN_X8_A3),
    BAD,
    BAD,
    VW(VW_X8_A6),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_B6),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    VW(VW_X8_C0),
    VW(VW_X8_C1),
    VW(VW_X8_C2),
    VW(VW_X8_C3),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_CC),
    VW(VW_X8_CD),
    VW(VW_X8_CE),
    VW(VW_X8_CF),
    // d0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // e0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    VW(VW_X8_EC),
    VW(VW_X8_ED),
    VW(VW_X8_EE),
    VW(VW_X8_EF),
    // f0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
  // XOP map 9
  {
    // 00
    BAD,
    LEN(LEN_X9_01),
    LEN(LEN_X9_02),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 10
    BAD,
    BAD,
    MOD(MOD_X9_12),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 20
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 60
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    VW(VW_X9_80),
    VW(VW_X9_81),
    LEN(LEN_X9_82),
    LEN(LEN_X9_83),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    LEN(LEN_X9_90),
    LEN(LEN_X9_91),
    LEN(LEN_X9_92),
    LEN(LEN_X9_93),
    LEN(LEN_X9_94),
    LEN(LEN_X9_95),
    LEN(LEN_X9_96),
    LEN(LEN_X9_97),
    LEN(LEN_X9_98),
    LEN(LEN_X9_99),
    LEN(LEN_X9_9A),
    LEN(LEN_X9_9B),
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    LEN(LEN_X9_C1),
    LEN(LEN_X9_C2),
    LEN(LEN_X9_C3),
    BAD,
    BAD,
    LEN(LEN_X9_C6),
    LEN(LEN_X9_C7),
    BAD,
    BAD,
    BAD,
    LEN(LEN_X9_CB),
    BAD,
    BAD,
    BAD,
    BAD,
    // d0
    BAD,
    LEN(LEN_X9_D1),
    LEN(LEN_X9_D2),
    LEN(LEN_X9_D3),
    BAD,
    BAD,
    LEN(LEN_X9_D6),
    LEN(LEN_X9_D7),
    BAD,
    BAD,
    BAD,
    LEN(LEN_X9_DB),
    BAD,
    BAD,
    BAD,
    BAD,
    // e0
    BAD,
    LEN(LEN_X9_E1),
    LEN(LEN_X9_E2),
    LEN(LEN_X9_E3),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // f0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
  // XOP map 10
  {
    // 00
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 10
    LEN(LEN_XA_10),
    BAD,
    LEN(LEN_XA_12),
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 20
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 30
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 40
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 50
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 60
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 70
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 80
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // 90
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // a0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // b0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // c0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // d0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // e0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    // f0
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
    BAD,
  },
};

namespace {

constexpr x86_opcode_row vec_reg_groups[][8] = {
    // REG_PADLOCK_A6
    {I("montmul", MONTMUL), I("xsha1", PADLOCK), I("xsha256", PADLOCK), BAD, BAD, I("ccs_hash", PADLOCK), BAD, BAD},
    // REG_PADLOCK_A7
    {I("xstorerng", PADLOCK), I("xcryptecb", PADLOCK), I("xcryptcbc", PADLOCK), I("xcryptctr", PADLOCK), I("xcryptcfb", PADLOCK), I("xcryptofb", PADLOCK), I("ccs_encrypt", PADLOCK), BAD},
    // REG_0F38D8_F3
    {I("aesencwide128kl", M), I("aesdecwide128kl", M), I("aesencwide256kl", M), I("aesdecwide256kl", M), BAD, BAD, BAD, BAD},
    // REG_V71
    {BAD, BAD, D("vpsrlw", Vex, XS, Ib), BAD, D("vpsraw", Vex, XS, Ib), BAD, D("vpsllw", Vex, XS, Ib), BAD},
    // REG_V72
    {BAD, BAD, D("vpsrld", Vex, XS, Ib), BAD, D("vpsrad", Vex, XS, Ib), BAD, D("vpslld", Vex, XS, Ib), BAD},
    // REG_V73
    {BAD, BAD, D("vpsrlq", Vex, XS, Ib), D("vpsrldq", Vex, XS, Ib), BAD, BAD, D("vpsllq", Vex, XS, Ib), D("vpslldq", Vex, XS, Ib)},
    // REG_VAE_MEM
    {BAD, BAD, IR("vldmxcsr", RNP, Md), IR("vstmxcsr", RNP, Md), BAD, BAD, BAD, BAD},
    // REG_V3849_NP_MEM
    {I("ldtilecfg", M), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_V3849_NP_REG
    {RM(RM_V3849_NP_REG0), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_V3849_66_MEM
    {I("sttilecfg", M), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_V38F3
    {BAD, IR("blsr", RNP, VexG, Edq), IR("blsmsk", RNP, VexG, Edq), IR("blsi", RNP, VexG, Edq), BAD, BAD, BAD, BAD},
    // REG_X9_01
    {BAD, I("blcfill", VexG, Edq), I("blsfill", VexG, Edq), I("blcs", VexG, Edq), I("tzmsk", VexG, Edq), I("blcic", VexG, Edq), I("blsic", VexG, Edq), I("t1mskc", VexG, Edq)},
    // REG_X9_02
    {BAD, I("blcmsk", VexG, Edq), BAD, BAD, BAD, BAD, I("blci", VexG, Edq), BAD},
    // REG_X9_12
    {I("llwpcb", Rdq), I("slwpcb", Rdq), BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_XA_12
    {I("lwpins", VexG, Ed, Id), I("lwpval", VexG, Ed, Id), BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_V7F8
    {I("urdmsr", Rq, Id), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_V7F8_F3
    {I("uwrmsr", Id, Rq), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
};
static_assert(sizeof vec_reg_groups / sizeof vec_reg_groups[0] == REG_COUNT);

constexpr x86_opcode_row vec_mod_tables[][2] = {
    // MOD_0F38D8_F3
    {REG(REG_0F38D8_F3), BAD},
    // MOD_0F38DC_F3
    {I("aesenc128kl", XM, M), I("loadiwkey", XM, EXx)},
    // MOD_0F38DD_F3
    {I("aesdec128kl", XM, M), BAD},
    // MOD_0F38DE_F3
    {I("aesenc256kl", XM, M), BAD},
    // MOD_0F38DF_F3
    {I("aesdec256kl", XM, M), BAD},
    // MOD_0F38F5_66
    {I("wrussK", Mdq, Gdq), BAD},
    // MOD_0F38F6_NP
    {I("wrssK", Mdq, Gdq), BAD},
    // MOD_0F38F8_66
    {I("movdir64b", Gm, M), BAD},
    // MOD_0F38F8_F3
    {I("enqcmds", Gm, M), I("uwrmsr", Rq, Gq)},
    // MOD_0F38F8_F2
    {I("enqcmd", Gm, M), I("urdmsr", Rq, Gq)},
    // MOD_0F38F9
    {I("movdiri", Mdq, Gdq), BAD},
    // MOD_0F38FA
    {BAD, I("encodekey128", Gd, Rd)},
    // MOD_0F38FB
    {BAD, I("encodekey256", Gd, Rd)},
    // MOD_0F38FC_NP
    {I("aadd", Mdq, Gdq), BAD},
    // MOD_0F38FC_66
    {I("aand", Mdq, Gdq), BAD},
    // MOD_0F38FC_F2
    {I("aor", Mdq, Gdq), BAD},
    // MOD_0F38FC_F3
    {I("axor", Mdq, Gdq), BAD},
    // MOD_0F3AF0_F3
    {BAD, I("hreset", SKIP, Ib)},
    // MOD_V10_F3
    {I("vmovss", XMx, EXd), I("vmovss", XMx, Vexx, EXxmm)},
    // MOD_V10_F2
    {I("vmovsd", XMx, EXq), I("vmovsd", XMx, Vexx, EXxmm)},
    // MOD_V11_F3
    {I("vmovss", EXdS, XMx), I("vmovss", EXdS, Vexx, XMx)},
    // MOD_V11_F2
    {I("vmovsd", EXqS, XMx), I("vmovsd", EXqS, Vexx, XMx)},
    // MOD_V12_NP
    {I("vmovlps", XMx, Vexx, EXq), I("vmovhlps", XMx, Vexx, EXxmm)},
    // MOD_V12_66
    {I("vmovlpd", XMx, Vexx, EXq), BAD},
    // MOD_V13
    {IR("vmovlpX", RNR, Mq, XMx), BAD},
    // MOD_V16_NP
    {I("vmovhps", XMx, Vexx, EXq), I("vmovlhps", XMx, Vexx, EXxmm)},
    // MOD_V16_66
    {I("vmovhpd", XMx, Vexx, EXq), BAD},
    // MOD_V17
    {IR("vmovhpX", RNR, Mq, XMx), BAD},
    // MOD_V2B
    {IR("vmovntpX", RNR, Mx, XM), BAD},
    // MOD_VAE
    {REG(REG_VAE_MEM), BAD},
    // MOD_VE7
    {D("vmovntdq", Mx, XM), BAD},
    // MOD_VF0
    {I("vlddqu", XM, M), BAD},
    // MOD_K41
    {BAD, PFX(PFX_K41)},
    // MOD_K42
    {BAD, PFX(PFX_K42)},
    // MOD_K45
    {BAD, PFX(PFX_K45)},
    // MOD_K46
    {BAD, PFX(PFX_K46)},
    // MOD_K47
    {BAD, PFX(PFX_K47)},
    // MOD_K4A
    {BAD, PFX(PFX_K4A)},
    // MOD_K44
    {BAD, PFX(PFX_K44)},
    // MOD_K98
    {BAD, PFX(PFX_K98)},
    // MOD_K99
    {BAD, PFX(PFX_K99)},
    // MOD_K4B
    {BAD, PFX(PFX_K4B)},
    // MOD_K91
    {PFX(PFX_K91), BAD},
    // MOD_K92
    {BAD, PFX(PFX_K92)},
    // MOD_K93
    {BAD, PFX(PFX_K93)},
    // MOD_V381A
    {D("vbroadcastf128", XM, Mxmm), BAD},
    // MOD_V382A
    {D("vmovntdqa", XM, Mx), BAD},
    // MOD_V382C
    {D("vmaskmovps", XM, Vex, Mx), BAD},
    // MOD_V382D
    {D("vmaskmovpd", XM, Vex, Mx), BAD},
    // MOD_V382E
    {D("vmaskmovps", Mx, Vex, XM), BAD},
    // MOD_V382F
    {D("vmaskmovpd", Mx, Vex, XM), BAD},
    // MOD_V3849_NP
    {REG(REG_V3849_NP_MEM), REG(REG_V3849_NP_REG)},
    // MOD_V3849_66
    {REG(REG_V3849_66_MEM), BAD},
    // MOD_V3849_F2
    {BAD, RM(RM_V3849_F2_REG)},
    // MOD_V384B_F2
    {I("tileloadd", TMM, Mtile), BAD},
    // MOD_V384B_66
    {I("tileloaddt1", TMM, Mtile), BAD},
    // MOD_V384B_F3
    {I("tilestored", Mtile, TMM), BAD},
    // MOD_V384A_F2
    {I("tileloaddrs", TMM, Mtile), BAD},
    // MOD_V384A_66
    {I("tileloaddrst1", TMM, Mtile), BAD},
    // MOD_V38B0
    {PFX(PFX_V38B0), BAD},
    // MOD_V38B1
    {PFX(PFX_V38B1), BAD},
    // MOD_V385A
    {D("vbroadcasti128", XM, Mxmm), BAD},
    // MOD_V388C
    {D("vpmaskmov%DQ", XM, Vex, Mx), BAD},
    // MOD_V388E
    {D("vpmaskmov%DQ", Mx, Vex, XM), BAD},
    // MOD_V3890
    {D("vpgatherd%DQ", XMGD, MVD, VexGD), BAD},
    // MOD_V3891
    {D("vpgatherq%DQ", XMGQ, MVQ, VexGQ), BAD},
    // MOD_V3892
    {D("vgatherdp%XW", XMGD, MVD, VexGD), BAD},
    // MOD_V3893
    {D("vgatherqp%XW", XMGQ, MVQ, VexGQ), BAD},
    // MOD_V38CB
    {BAD, I("vsha512rnds2", XMy, Vex, XSx)},
    // MOD_V38CC
    {BAD, I("vsha512msg1", XMy, XSx)},
    // MOD_V38CD
    {BAD, I("vsha512msg2", XMy, XSy)},
    // MOD_V38E0
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E1
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E2
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E3
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E4
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E5
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E6
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E7
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E8
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38E9
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38EA
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38EB
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38EC
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38ED
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38EE
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_V38EF
    {D("cmp%CCxadd", Mdq, Gdq, VexG), BAD},
    // MOD_K3A30
    {BAD, VW(VW_K3A30)},
    // MOD_K3A31
    {BAD, VW(VW_K3A31)},
    // MOD_K3A32
    {BAD, VW(VW_K3A32)},
    // MOD_K3A33
    {BAD, VW(VW_K3A33)},
    // MOD_X9_12
    {BAD, REG(REG_X9_12)},
    // MOD_V7F8
    {BAD, REG(REG_V7F8)},
    // MOD_V7F8_F3
    {BAD, REG(REG_V7F8_F3)},
};
static_assert(sizeof vec_mod_tables / sizeof vec_mod_tables[0] == MOD_COUNT);

constexpr x86_opcode_row vec_rm_tables[][8] = {
    // RM_V3849_NP_REG0
    {I("tilerelease", SKIP), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // RM_V3849_F2_REG
    {I("tilezero", TMM), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
};
static_assert(sizeof vec_rm_tables / sizeof vec_rm_tables[0] == RM_COUNT);

constexpr x86_opcode_row vec_prefix_tables[][4] = {
    // PFX_0F38D8
    {BAD, MOD(MOD_0F38D8_F3), BAD, BAD},
    // PFX_0F38DC
    {BAD, MOD(MOD_0F38DC_F3), I("aesenc", XM, EXx), BAD},
    // PFX_0F38DD
    {BAD, MOD(MOD_0F38DD_F3), I("aesenclast", XM, EXx), BAD},
    // PFX_0F38DE
    {BAD, MOD(MOD_0F38DE_F3), I("aesdec", XM, EXx), BAD},
    // PFX_0F38DF
    {BAD, MOD(MOD_0F38DF_F3), I("aesdeclast", XM, EXx), BAD},
    // PFX_0F38F0
    {I("movbeS", Gv, Mv), BAD, I("movbeS", Gv, Mv), I("crc32A", Gdq, Eb)},
    // PFX_0F38F1
    {I("movbeS", Mv, Gv), BAD, I("movbeS", Mv, Gv), I("crc32Q", Gdq, Ev)},
    // PFX_0F38F5
    {BAD, BAD, MOD(MOD_0F38F5_66), BAD},
    // PFX_0F38F6
    {MOD(MOD_0F38F6_NP), I("adoxS", Gdq, Edq), I("adcxS", Gdq, Edq), BAD},
    // PFX_0F38F8
    {BAD, MOD(MOD_0F38F8_F3), MOD(MOD_0F38F8_66), MOD(MOD_0F38F8_F2)},
    // PFX_0F38F9
    {MOD(MOD_0F38F9), BAD, BAD, BAD},
    // PFX_0F38FA
    {BAD, MOD(MOD_0F38FA), BAD, BAD},
    // PFX_0F38FB
    {BAD, MOD(MOD_0F38FB), BAD, BAD},
    // PFX_0F38FC
    {MOD(MOD_0F38FC_NP), MOD(MOD_0F38FC_F3), MOD(MOD_0F38FC_66), MOD(MOD_0F38FC_F2)},
    // PFX_0F3AF0
    {BAD, MOD(MOD_0F3AF0_F3), BAD, BAD},
    // PFX_V10
    {I("vmovups", XM, EXx), MOD(MOD_V10_F3), I("vmovupd", XM, EXx), MOD(MOD_V10_F2)},
    // PFX_V11
    {I("vmovups", EXxS, XM), MOD(MOD_V11_F3), I("vmovupd", EXxS, XM), MOD(MOD_V11_F2)},
    // PFX_V12
    {MOD(MOD_V12_NP), I("vmovsldup", XM, EXx), MOD(MOD_V12_66), I("vmovddup", XM, EXxq)},
    // PFX_V16
    {MOD(MOD_V16_NP), I("vmovshdup", XM, EXx), MOD(MOD_V16_66), BAD},
    // PFX_V2A
    {BAD, I("vcvtsi2ss{%LQ|}", XMx, Vexx, Edq), BAD, I("vcvtsi2sd{%LQ|}", XMx, Vexx, Edq)},
    // PFX_V2C
    {BAD, I("vcvttss2si", Gdq, EXd), BAD, I("vcvttsd2si", Gdq, EXq)},
    // PFX_V2D
    {BAD, I("vcvtss2si", Gdq, EXd), BAD, I("vcvtsd2si", Gdq, EXq)},
    // PFX_V2E
    {I("vucomiss", XMx, EXd), BAD, I("vucomisd", XMx, EXq), BAD},
    // PFX_V2F
    {I("vcomiss", XMx, EXd), BAD, I("vcomisd", XMx, EXq), BAD},
    // PFX_V51
    {I("vsqrtps", XM, EXx), I("vsqrtss", XMx, Vexx, EXd), I("vsqrtpd", XM, EXx), I("vsqrtsd", XMx, Vexx, EXq)},
    // PFX_V52
    {I("vrsqrtps", XM, EXx), I("vrsqrtss", XMx, Vexx, EXd), BAD, BAD},
    // PFX_V53
    {I("vrcpps", XM, EXx), I("vrcpss", XMx, Vexx, EXd), BAD, BAD},
    // PFX_VADD
    {I("vaddps", XM, Vex, EXx), I("vaddss", XMx, Vexx, EXd), I("vaddpd", XM, Vex, EXx), I("vaddsd", XMx, Vexx, EXq)},
    // PFX_VMUL
    {I("vmulps", XM, Vex, EXx), I("vmulss", XMx, Vexx, EXd), I("vmulpd", XM, Vex, EXx), I("vmulsd", XMx, Vexx, EXq)},
    // PFX_V5A
    {I("vcvtps2pd", XM, EXh), I("vcvtss2sd", XMx, Vexx, EXd), I("vcvtpd2ps%XY", XMx, EXx), I("vcvtsd2ss", XMx, Vexx, EXq)},
    // PFX_V5B
    {I("vcvtdq2ps", XM, EXx), I("vcvttps2dq", XM, EXx), I("vcvtps2dq", XM, EXx), BAD},
    // PFX_VSUB
    {I("vsubps", XM, Vex, EXx), I("vsubss", XMx, Vexx, EXd), I("vsubpd", XM, Vex, EXx), I("vsubsd", XMx, Vexx, EXq)},
    // PFX_VMIN
    {I("vminps", XM, Vex, EXx), I("vminss", XMx, Vexx, EXd), I("vminpd", XM, Vex, EXx), I("vminsd", XMx, Vexx, EXq)},
    // PFX_VDIV
    {I("vdivps", XM, Vex, EXx), I("vdivss", XMx, Vexx, EXd), I("vdivpd", XM, Vex, EXx), I("vdivsd", XMx, Vexx, EXq)},
    // PFX_VMAX
    {I("vmaxps", XM, Vex, EXx), I("vmaxss", XMx, Vexx, EXd), I("vmaxpd", XM, Vex, EXx), I("vmaxsd", XMx, Vexx, EXq)},
    // PFX_V6F
    {BAD, I("vmovdqu", XM, EXx), I("vmovdqa", XM, EXx), BAD},
    // PFX_V70
    {BAD, I("vpshufhw", XM, EXx, Ib), I("vpshufd", XM, EXx, Ib), I("vpshuflw", XM, EXx, Ib)},
    // PFX_V77
    {LEN(LEN_V77), BAD, BAD, BAD},
    // PFX_V7C
    {BAD, BAD, I("vhaddpd", XM, Vex, EXx), I("vhaddps", XM, Vex, EXx)},
    // PFX_V7D
    {BAD, BAD, I("vhsubpd", XM, Vex, EXx), I("vhsubps", XM, Vex, EXx)},
    // PFX_V7E
    {BAD, LEN(LEN_V7E_F3), LEN(LEN_V7E_66), BAD},
    // PFX_V7F
    {BAD, I("vmovdqu", EXxS, XM), I("vmovdqa", EXxS, XM), BAD},
    // PFX_VCMP
    {I("vcmpps", XM, Vex, EXx, CMP), I("vcmpss", XMx, Vexx, EXd, CMP), I("vcmppd", XM, Vex, EXx, CMP), I("vcmpsd", XMx, Vexx, EXq, CMP)},
    // PFX_VD0
    {BAD, BAD, I("vaddsubpd", XM, Vex, EXx), I("vaddsubps", XM, Vex, EXx)},
    // PFX_VE6
    {BAD, I("vcvtdq2pd", XM, EXh), I("vcvttpd2dq%XY", XMx, EXx), I("vcvtpd2dq%XY", XMx, EXx)},
    // PFX_VF0
    {BAD, BAD, BAD, MOD(MOD_VF0)},
    // PFX_K41
    {VW(VW_K41_NP), BAD, VW(VW_K41_66), BAD},
    // PFX_K42
    {VW(VW_K42_NP), BAD, VW(VW_K42_66), BAD},
    // PFX_K45
    {VW(VW_K45_NP), BAD, VW(VW_K45_66), BAD},
    // PFX_K46
    {VW(VW_K46_NP), BAD, VW(VW_K46_66), BAD},
    // PFX_K47
    {VW(VW_K47_NP), BAD, VW(VW_K47_66), BAD},
    // PFX_K4A
    {VW(VW_K4A_NP), BAD, VW(VW_K4A_66), BAD},
    // PFX_K44
    {VW(VW_K44_NP), BAD, VW(VW_K44_66), BAD},
    // PFX_K98
    {VW(VW_K98_NP), BAD, VW(VW_K98_66), BAD},
    // PFX_K99
    {VW(VW_K99_NP), BAD, VW(VW_K99_66), BAD},
    // PFX_K4B
    {VW(VW_K4B_NP), BAD, VW(VW_K4B_66), BAD},
    // PFX_K90
    {VW(VW_K90_NP), BAD, VW(VW_K90_66), BAD},
    // PFX_K91
    {VW(VW_K91_NP), BAD, VW(VW_K91_66), BAD},
    // PFX_K92
    {VW(VW_K92_NP), BAD, VW(VW_K92_66), VW(VW_K92_F2)},
    // PFX_K93
    {VW(VW_K93_NP), BAD, VW(VW_K93_66), VW(VW_K93_F2)},
    // PFX_V3849
    {MOD(MOD_V3849_NP), BAD, MOD(MOD_V3849_66), MOD(MOD_V3849_F2)},
    // PFX_V384B
    {BAD, MOD(MOD_V384B_F3), MOD(MOD_V384B_66), MOD(MOD_V384B_F2)},
    // PFX_V384A
    {BAD, BAD, MOD(MOD_V384A_66), MOD(MOD_V384A_F2)},
    // PFX_V385C
    {BAD, I("tdpbf16ps", TMM, TMMrm, TMMv), BAD, I("tdpfp16ps", TMM, TMMrm, TMMv)},
    // PFX_V385E
    {I("tdpbuud", TMM, TMMrm, TMMv), I("tdpbsud", TMM, TMMrm, TMMv), I("tdpbusd", TMM, TMMrm, TMMv), I("tdpbssd", TMM, TMMrm, TMMv)},
    // PFX_V386C
    {I("tcmmrlfp16ps", TMM, TMMrm, TMMv), BAD, I("tcmmimfp16ps", TMM, TMMrm, TMMv), BAD},
    // PFX_V3850
    {I("vpdpbuud", XM, Vex, EXx), I("vpdpbsud", XM, Vex, EXx), I("%XVvpdpbusd", XM, Vex, EXx), I("vpdpbssd", XM, Vex, EXx)},
    // PFX_V3851
    {I("vpdpbuuds", XM, Vex, EXx), I("vpdpbsuds", XM, Vex, EXx), I("%XVvpdpbusds", XM, Vex, EXx), I("vpdpbssds", XM, Vex, EXx)},
    // PFX_V38D2
    {I("vpdpwuud", XM, Vex, EXx), I("vpdpwsud", XM, Vex, EXx), I("vpdpwusd", XM, Vex, EXx), BAD},
    // PFX_V38D3
    {I("vpdpwuuds", XM, Vex, EXx), I("vpdpwsuds", XM, Vex, EXx), I("vpdpwusds", XM, Vex, EXx), BAD},
    // PFX_V3872
    {BAD, I("%XVvcvtneps2bf16%XY", XMx, EXx), BAD, BAD},
    // PFX_V38B0
    {I("vcvtneoph2ps", XM, Mx), I("vcvtneebf162ps", XM, Mx), I("vcvtneeph2ps", XM, Mx), I("vcvtneobf162ps", XM, Mx)},
    // PFX_V38B1
    {BAD, I("vbcstnebf162ps", XM, Mw), I("vbcstnesh2ps", XM, Mw), BAD},
    // PFX_V38CB
    {BAD, BAD, BAD, LEN(LEN_V38CB)},
    // PFX_V38CC
    {BAD, BAD, BAD, LEN(LEN_V38CC)},
    // PFX_V38CD
    {BAD, BAD, BAD, LEN(LEN_V38CD)},
    // PFX_V38DA
    {I("vsm3msg1", XMx, Vexx, EXxmm), I("vsm4key4", XM, Vex, EXx), I("vsm3msg2", XMx, Vexx, EXxmm), I("vsm4rnds4", XM, Vex, EXx)},
    // PFX_V38F5
    {I("bzhi", Gdq, Edq, VexG), I("pext", Gdq, VexG, Edq), BAD, I("pdep", Gdq, VexG, Edq)},
    // PFX_V38F6
    {BAD, BAD, BAD, I("mulx", Gdq, VexG, Edq)},
    // PFX_V38F7
    {I("bextr", Gdq, Edq, VexG), I("sarx", Gdq, Edq, VexG), I("shlx", Gdq, Edq, VexG), I("shrx", Gdq, Edq, VexG)},
    // PFX_V3AF0
    {BAD, BAD, BAD, I("rorxS", Gdq, Edq, Ib)},
    // PFX_V5FD
    {I("tdpbf8ps", TMM, TMMrm, TMMv), I("tdphbf8ps", TMM, TMMrm, TMMv), I("tdphf8ps", TMM, TMMrm, TMMv), I("tdpbhf8ps", TMM, TMMrm, TMMv)},
    // PFX_V7F8
    {BAD, MOD(MOD_V7F8_F3), BAD, MOD(MOD_V7F8)},
};
static_assert(sizeof vec_prefix_tables / sizeof vec_prefix_tables[0] == PFX_COUNT);

constexpr x86_opcode_row vec_mode_tables[1][2] = {{BAD, BAD}};

constexpr x86_opcode_row vec_len_tables[][2] = {
    // LEN_V6E
    {D("vmovK", XMx, Edq), BAD},
    // LEN_V77
    {I("vzeroupper", XX), I("vzeroall", XX)},
    // LEN_V7E_F3
    {I("vmovq", XMx, EXq), BAD},
    // LEN_V7E_66
    {I("vmovK", Edq, XMx), BAD},
    // LEN_VC4
    {D("vpinsrw", XMx, Vexx, Edw, Ib), BAD},
    // LEN_VC5
    {D("vpextrw", Gdq, XSx, Ib), BAD},
    // LEN_VD6
    {D("vmovq", EXqS, XMx), BAD},
    // LEN_VF7
    {D("vmaskmovdqu", XMx, XSx), BAD},
    // LEN_K41
    {BAD, MOD(MOD_K41)},
    // LEN_K42
    {BAD, MOD(MOD_K42)},
    // LEN_K45
    {BAD, MOD(MOD_K45)},
    // LEN_K46
    {BAD, MOD(MOD_K46)},
    // LEN_K47
    {BAD, MOD(MOD_K47)},
    // LEN_K4A
    {BAD, MOD(MOD_K4A)},
    // LEN_K44
    {MOD(MOD_K44), BAD},
    // LEN_K98
    {MOD(MOD_K98), BAD},
    // LEN_K99
    {MOD(MOD_K99), BAD},
    // LEN_K4B
    {BAD, MOD(MOD_K4B)},
    // LEN_K90
    {PFX(PFX_K90), BAD},
    // LEN_K91
    {MOD(MOD_K91), BAD},
    // LEN_K92
    {MOD(MOD_K92), BAD},
    // LEN_K93
    {MOD(MOD_K93), BAD},
    // LEN_V3816
    {BAD, VW(VW_V3816)},
    // LEN_V3819
    {BAD, VW(VW_V3819)},
    // LEN_V381A
    {BAD, MOD(MOD_V381A)},
    // LEN_V3836
    {BAD, VW(VW_V3836)},
    // LEN_V3841
    {D("vphminposuw", XMx, EXx), BAD},
    // LEN_V385A
    {BAD, MOD(MOD_V385A)},
    // LEN_V38CB
    {BAD, MOD(MOD_V38CB)},
    // LEN_V38CC
    {BAD, MOD(MOD_V38CC)},
    // LEN_V38CD
    {BAD, MOD(MOD_V38CD)},
    // LEN_V38DB
    {D("vaesimc", XMx, EXx), BAD},
    // LEN_V38F2
    {IR("andn", RNP, Gdq, VexG, Edq), BAD},
    // LEN_V38F3
    {REG(REG_V38F3), BAD},
    // LEN_V38F5
    {PFX(PFX_V38F5), BAD},
    // LEN_V38F6
    {PFX(PFX_V38F6), BAD},
    // LEN_V38F7
    {PFX(PFX_V38F7), BAD},
    // LEN_V3A00
    {BAD, VW(VW_V3A00)},
    // LEN_V3A01
    {BAD, VW(VW_V3A01)},
    // LEN_V3A06
    {BAD, VW(VW_V3A06)},
    // LEN_V3A14
    {D("vpextrb", Edb, XMx, Ib), BAD},
    // LEN_V3A15
    {D("vpextrw", Edw, XMx, Ib), BAD},
    // LEN_V3A16
    {D("vpextrK", Edq, XMx, Ib), BAD},
    // LEN_V3A17
    {D("vextractps", Ed, XMx, Ib), BAD},
    // LEN_V3A18
    {BAD, VW(VW_V3A18)},
    // LEN_V3A19
    {BAD, VW(VW_V3A19)},
    // LEN_V3A20
    {D("vpinsrb", XMx, Vexx, Edb, Ib), BAD},
    // LEN_V3A21
    {D("vinsertps", XMx, Vexx, EXd, Ib), BAD},
    // LEN_V3A22
    {D("vpinsrK", XMx, Vexx, Edq, Ib), BAD},
    // LEN_V3A38
    {BAD, VW(VW_V3A38)},
    // LEN_V3A39
    {BAD, VW(VW_V3A39)},
    // LEN_V3A41
    {D("vdppd", XMx, Vexx, EXx, Ib), BAD},
    // LEN_V3A46
    {BAD, VW(VW_V3A46)},
    // LEN_V3A60
    {D("vpcmpestrm!%LQ", XMx, EXx, Ib), BAD},
    // LEN_V3A61
    {D("vpcmpestri!%LQ", XMx, EXx, Ib), BAD},
    // LEN_V3A62
    {D("vpcmpistrm", XMx, EXx, Ib), BAD},
    // LEN_V3A63
    {D("vpcmpistri", XMx, EXx, Ib), BAD},
    // LEN_V3ADE
    {VW(VW_V3ADE), BAD},
    // LEN_V3ADF
    {D("vaeskeygenassist", XMx, EXx, Ib), BAD},
    // LEN_V3AF0
    {PFX(PFX_V3AF0), BAD},
    // LEN_K3A30
    {MOD(MOD_K3A30), BAD},
    // LEN_K3A31
    {MOD(MOD_K3A31), BAD},
    // LEN_K3A32
    {MOD(MOD_K3A32), BAD},
    // LEN_K3A33
    {MOD(MOD_K3A33), BAD},
    // LEN_X8_A3
    {I("vpperm", XMx, Vexx, EXx, IS4x), BAD},
    // LEN_X9_01
    {REG(REG_X9_01), BAD},
    // LEN_X9_02
    {REG(REG_X9_02), BAD},
    // LEN_X9_82
    {VW(VW_X9_82), BAD},
    // LEN_X9_83
    {VW(VW_X9_83), BAD},
    // LEN_X9_90
    {I("vprotb", XMx, EXx, VexS), BAD},
    // LEN_X9_91
    {I("vprotw", XMx, EXx, VexS), BAD},
    // LEN_X9_92
    {I("vprotd", XMx, EXx, VexS), BAD},
    // LEN_X9_93
    {I("vprotq", XMx, EXx, VexS), BAD},
    // LEN_X9_94
    {I("vpshlb", XMx, EXx, VexS), BAD},
    // LEN_X9_95
    {I("vpshlw", XMx, EXx, VexS), BAD},
    // LEN_X9_96
    {I("vpshld", XMx, EXx, VexS), BAD},
    // LEN_X9_97
    {I("vpshlq", XMx, EXx, VexS), BAD},
    // LEN_X9_98
    {I("vpshab", XMx, EXx, VexS), BAD},
    // LEN_X9_99
    {I("vpshaw", XMx, EXx, VexS), BAD},
    // LEN_X9_9A
    {I("vpshad", XMx, EXx, VexS), BAD},
    // LEN_X9_9B
    {I("vpshaq", XMx, EXx, VexS), BAD},
    // LEN_X9_C1
    {VW(VW_X9_C1), BAD},
    // LEN_X9_C2
    {VW(VW_X9_C2), BAD},
    // LEN_X9_C3
    {VW(VW_X9_C3), BAD},
    // LEN_X9_C6
    {VW(VW_X9_C6), BAD},
    // LEN_X9_C7
    {VW(VW_X9_C7), BAD},
    // LEN_X9_CB
    {VW(VW_X9_CB), BAD},
    // LEN_X9_D1
    {VW(VW_X9_D1), BAD},
    // LEN_X9_D2
    {VW(VW_X9_D2), BAD},
    // LEN_X9_D3
    {VW(VW_X9_D3), BAD},
    // LEN_X9_D6
    {VW(VW_X9_D6), BAD},
    // LEN_X9_D7
    {VW(VW_X9_D7), BAD},
    // LEN_X9_DB
    {VW(VW_X9_DB), BAD},
    // LEN_X9_E1
    {VW(VW_X9_E1), BAD},
    // LEN_X9_E2
    {VW(VW_X9_E2), BAD},
    // LEN_X9_E3
    {VW(VW_X9_E3), BAD},
    // LEN_XA_10
    {I("bextrS", Gdq, Edq, Id), BAD},
    // LEN_XA_12
    {REG(REG_XA_12), BAD},
};
static_assert(sizeof vec_len_tables / sizeof vec_len_tables[0] == LEN_COUNT);

constexpr x86_opcode_row vec_w_tables[][2] = {
    // VW_K41_NP
    {I("kandw", KG, KV, KE), I("kandq", KG, KV, KE)},
    // VW_K41_66
    {I("kandb", KG, KV, KE), I("kandd", KG, KV, KE)},
    // VW_K42_NP
    {I("kandnw", KG, KV, KE), I("kandnq", KG, KV, KE)},
    // VW_K42_66
    {I("kandnb", KG, KV, KE), I("kandnd", KG, KV, KE)},
    // VW_K45_NP
    {I("korw", KG, KV, KE), I("korq", KG, KV, KE)},
    // VW_K45_66
    {I("korb", KG, KV, KE), I("kord", KG, KV, KE)},
    // VW_K46_NP
    {I("kxnorw", KG, KV, KE), I("kxnorq", KG, KV, KE)},
    // VW_K46_66
    {I("kxnorb", KG, KV, KE), I("kxnord", KG, KV, KE)},
    // VW_K47_NP
    {I("kxorw", KG, KV, KE), I("kxorq", KG, KV, KE)},
    // VW_K47_66
    {I("kxorb", KG, KV, KE), I("kxord", KG, KV, KE)},
    // VW_K4A_NP
    {I("kaddw", KG, KV, KE), I("kaddq", KG, KV, KE)},
    // VW_K4A_66
    {I("kaddb", KG, KV, KE), I("kaddd", KG, KV, KE)},
    // VW_K44_NP
    {I("knotw", KG, KE), I("knotq", KG, KE)},
    // VW_K44_66
    {I("knotb", KG, KE), I("knotd", KG, KE)},
    // VW_K98_NP
    {I("kortestw", KG, KE), I("kortestq", KG, KE)},
    // VW_K98_66
    {I("kortestb", KG, KE), I("kortestd", KG, KE)},
    // VW_K99_NP
    {I("ktestw", KG, KE), I("ktestq", KG, KE)},
    // VW_K99_66
    {I("ktestb", KG, KE), I("ktestd", KG, KE)},
    // VW_K4B_NP
    {I("kunpckwd", KG, KV, KE), I("kunpckdq", KG, KV, KE)},
    // VW_K4B_66
    {I("kunpckbw", KG, KV, KE), BAD},
    // VW_K90_NP
    {I("kmovw", KG, KE), I("kmovq", KG, KE)},
    // VW_K90_66
    {I("kmovb", KG, KEb), I("kmovd", KG, KEb)},
    // VW_K91_NP
    {I("kmovw", KE, KG), I("kmovq", KE, KG)},
    // VW_K91_66
    {I("kmovb", KEb, KG), I("kmovd", KEb, KG)},
    // VW_K92_NP
    {I("kmovw", KG, Rd), BAD},
    // VW_K92_66
    {I("kmovb", KG, Rd), BAD},
    // VW_K92_F2
    {I("kmovd", KG, Rd), I("kmovq", KG, Rdq)},
    // VW_K93_NP
    {I("kmovw", Gd, KE), BAD},
    // VW_K93_66
    {I("kmovb", Gd, KE), BAD},
    // VW_K93_F2
    {I("kmovd", Gd, KE), I("kmovq", Gdq, KE)},
    // VW_V380C
    {D("vpermilps", XM, Vex, EXx), BAD},
    // VW_V380D
    {D("vpermilpd", XM, Vex, EXx), BAD},
    // VW_V380E
    {D("vtestps", XM, EXx), BAD},
    // VW_V380F
    {D("vtestpd", XM, EXx), BAD},
    // VW_V3813
    {D("vcvtph2ps", XM, EXh), BAD},
    // VW_V3816
    {D("vpermps", XM, Vex, EXx), BAD},
    // VW_V3818
    {D("vbroadcastss", XM, EXd), BAD},
    // VW_V3819
    {D("vbroadcastsd", XM, EXq), BAD},
    // VW_V3836
    {D("vpermd", XM, Vex, EXx), BAD},
    // VW_V3846
    {D("vpsravd", XM, Vex, EXx), BAD},
    // VW_V38B4
    {BAD, D("%XVvpmadd52luq", XM, Vex, EXx)},
    // VW_V38B5
    {BAD, D("%XVvpmadd52huq", XM, Vex, EXx)},
    // VW_V3858
    {D("vpbroadcastd", XM, EXd), BAD},
    // VW_V3859
    {D("vpbroadcastq", XM, EXq), BAD},
    // VW_V3878
    {D("vpbroadcastb", XM, EXb), BAD},
    // VW_V3879
    {D("vpbroadcastw", XM, EXw), BAD},
    // VW_V38CF
    {D("vgf2p8mulb", XM, Vex, EXx), BAD},
    // VW_V3A00
    {BAD, D("vpermq", XM, EXx, Ib)},
    // VW_V3A01
    {BAD, D("vpermpd", XM, EXx, Ib)},
    // VW_V3A02
    {D("vpblendd", XM, Vex, EXx, Ib), BAD},
    // VW_V3A04
    {D("vpermilps", XM, EXx, Ib), BAD},
    // VW_V3A05
    {D("vpermilpd", XM, EXx, Ib), BAD},
    // VW_V3A06
    {D("vperm2f128", XM, Vex, EXx, Ib), BAD},
    // VW_V3A18
    {D("vinsertf128", XM, Vex, EXxmm, Ib), BAD},
    // VW_V3A19
    {D("vextractf128", EXxmm, XM, Ib), BAD},
    // VW_V3A1D
    {D("vcvtps2ph", EXh, XM, Ib), BAD},
    // VW_V3A38
    {D("vinserti128", XM, Vex, EXxmm, Ib), BAD},
    // VW_V3A39
    {D("vextracti128", EXxmm, XM, Ib), BAD},
    // VW_V3A46
    {D("vperm2i128", XM, Vex, EXx, Ib), BAD},
    // VW_V3A4A
    {D("vblendvps", XM, Vex, EXx, IS4), BAD},
    // VW_V3A4B
    {D("vblendvpd", XM, Vex, EXx, IS4), BAD},
    // VW_V3A4C
    {D("vpblendvb", XM, Vex, EXx, IS4), BAD},
    // VW_V3ACE
    {BAD, D("vgf2p8affineqb", XM, Vex, EXx, Ib)},
    // VW_V3ACF
    {BAD, D("vgf2p8affineinvqb", XM, Vex, EXx, Ib)},
    // VW_V3ADE
    {D("vsm3rnds2", XMx, Vexx, EXxmm, Ib), BAD},
    // VW_K3A30
    {D("kshiftrb", KG, KE, Ib), D("kshiftrw", KG, KE, Ib)},
    // VW_K3A31
    {D("kshiftrd", KG, KE, Ib), D("kshiftrq", KG, KE, Ib)},
    // VW_K3A32
    {D("kshiftlb", KG, KE, Ib), D("kshiftlw", KG, KE, Ib)},
    // VW_K3A33
    {D("kshiftld", KG, KE, Ib), D("kshiftlq", KG, KE, Ib)},
    // VW_X8_85
    {I("vpmacssww", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_86
    {I("vpmacsswd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_87
    {I("vpmacssdql", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_8E
    {I("vpmacssdd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_8F
    {I("vpmacssdqh", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_95
    {I("vpmacsww", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_96
    {I("vpmacswd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_97
    {I("vpmacsdql", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_9E
    {I("vpmacsdd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_9F
    {I("vpmacsdqh", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_A6
    {I("vpmadcsswd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_B6
    {I("vpmadcswd", XMx, Vexx, EXx, IS4x), BAD},
    // VW_X8_C0
    {I("vprotb", XMx, EXx, Ib), BAD},
    // VW_X8_C1
    {I("vprotw", XMx, EXx, Ib), BAD},
    // VW_X8_C2
    {I("vprotd", XMx, EXx, Ib), BAD},
    // VW_X8_C3
    {I("vprotq", XMx, EXx, Ib), BAD},
    // VW_X8_CC
    {I("vpcomb", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_CD
    {I("vpcomw", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_CE
    {I("vpcomd", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_CF
    {I("vpcomq", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_EC
    {I("vpcomub", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_ED
    {I("vpcomuw", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_EE
    {I("vpcomud", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X8_EF
    {I("vpcomuq", XMx, Vexx, EXx, VPCOM), BAD},
    // VW_X9_80
    {I("vfrczps", XM, EXx), BAD},
    // VW_X9_81
    {I("vfrczpd", XM, EXx), BAD},
    // VW_X9_82
    {I("vfrczss", XMx, EXd), BAD},
    // VW_X9_83
    {I("vfrczsd", XMx, EXq), BAD},
    // VW_X9_C1
    {I("vphaddbw", XMx, EXx), BAD},
    // VW_X9_C2
    {I("vphaddbd", XMx, EXx), BAD},
    // VW_X9_C3
    {I("vphaddbq", XMx, EXx), BAD},
    // VW_X9_C6
    {I("vphaddwd", XMx, EXx), BAD},
    // VW_X9_C7
    {I("vphaddwq", XMx, EXx), BAD},
    // VW_X9_CB
    {I("vphadddq", XMx, EXx), BAD},
    // VW_X9_D1
    {I("vphaddubw", XMx, EXx), BAD},
    // VW_X9_D2
    {I("vphaddubd", XMx, EXx), BAD},
    // VW_X9_D3
    {I("vphaddubq", XMx, EXx), BAD},
    // VW_X9_D6
    {I("vphadduwd", XMx, EXx), BAD},
    // VW_X9_D7
    {I("vphadduwq", XMx, EXx), BAD},
    // VW_X9_DB
    {I("vphaddudq", XMx, EXx), BAD},
    // VW_X9_E1
    {I("vphsubbw", XMx, EXx), BAD},
    // VW_X9_E2
    {I("vphsubwd", XMx, EXx), BAD},
    // VW_X9_E3
    {I("vphsubdq", XMx, EXx), BAD},
};
static_assert(sizeof vec_w_tables / sizeof vec_w_tables[0] == VW_COUNT);

constexpr x86_opcode_row vec_single_rows[] = {
    PFX(PFX_V5FD),  // map 5, FD
    PFX(PFX_V7F8),  // map 7, F8
};

// Every reference row names a table that exists and an entry inside it.
constexpr bool vec_ref_ok(const x86_opcode_row &r) {
  if (r.tmpl) return true;
  int idx = r.op[1].code - X86_EXT_BASE;
  switch (r.op[0].code) {
    case X86_REF_NONE: return true;
    case X86_REF_REG: return idx >= 0 && idx < REG_COUNT;
    case X86_REF_MOD: return idx >= 0 && idx < MOD_COUNT;
    case X86_REF_RM: return idx >= 0 && idx < RM_COUNT;
    case X86_REF_PREFIX: return idx >= 0 && idx < PFX_COUNT;
    case X86_REF_MODE: return idx >= 0 && idx < MODE_COUNT;
    case X86_REF_VEX_LEN: return idx >= 0 && idx < LEN_COUNT;
    case X86_REF_VEX_W: return idx >= 0 && idx < VW_COUNT;
    default: return false;
  }
}

template <size_t Count>
constexpr bool vec_refs_ok(const x86_opcode_row (&rows)[Count]) {
  for (const x86_opcode_row &r : rows)
    if (!vec_ref_ok(r)) return false;
  return true;
}

template <size_t Count, size_t Width>
constexpr bool vec_refs_ok(const x86_opcode_row (&rows)[Count][Width]) {
  for (const auto &entry : rows)
    for (const x86_opcode_row &r : entry)
      if (!vec_ref_ok(r)) return false;
  return true;
}

static_assert(vec_refs_ok(x86_three_byte_maps));
static_assert(vec_refs_ok(x86_vex_maps));
static_assert(vec_refs_ok(x86_xop_maps));
static_assert(vec_refs_ok(vec_reg_groups));
static_assert(vec_refs_ok(vec_mod_tables));
static_assert(vec_refs_ok(vec_rm_tables));
static_assert(vec_refs_ok(vec_prefix_tables));
static_assert(vec_refs_ok(vec_mode_tables));
static_assert(vec_refs_ok(vec_len_tables));
static_assert(vec_refs_ok(vec_w_tables));
static_assert(vec_refs_ok(vec_single_rows));

}  // namespace

const x86_opcode_row *x86_ext_table(int kind, int idx) {
  if (idx >= X86_EVEX_BASE) return x86_evex_table(kind, idx);
  idx -= X86_EXT_BASE;
  switch (kind) {
    case X86_REF_REG: if (idx >= 0 && idx < REG_COUNT) return vec_reg_groups[idx]; break;
    case X86_REF_MOD: if (idx >= 0 && idx < MOD_COUNT) return vec_mod_tables[idx]; break;
    case X86_REF_RM: if (idx >= 0 && idx < RM_COUNT) return vec_rm_tables[idx]; break;
    case X86_REF_PREFIX: if (idx >= 0 && idx < PFX_COUNT) return vec_prefix_tables[idx]; break;
    case X86_REF_MODE: if (idx >= 0 && idx < MODE_COUNT) return vec_mode_tables[idx]; break;
    case X86_REF_VEX_LEN: if (idx >= 0 && idx < LEN_COUNT) return vec_len_tables[idx]; break;
    case X86_REF_VEX_W: if (idx >= 0 && idx < VW_COUNT) return vec_w_tables[idx]; break;
    default: break;
  }
  // A reference that the tables never produce.
  DIS_INTERNAL_ERROR();
}

const x86_opcode_row *x86_vex_single_row(int map, int opcode) {

  if (map == 5 && opcode == 0xfd) return &vec_single_rows[0];
  if (map == 7 && opcode == 0xf8) return &vec_single_rows[1];
  return &x86_bad_row;
}
