// Opcode tables of the x86 printer for the EVEX maps: map 1 (0F), map 2
// (0F 38), map 3 (0F 3A) of AVX-512 (F, CD, BW, DQ, VL, IFMA, VBMI, VBMI2,
// VNNI, BITALG, VPOPCNTDQ, BF16, VP2INTERSECT, GFNI, VAES, VPCLMULQDQ) and
// the AVX512-FP16 maps 5 and 6.
//
// Rows follow the Intel SDM instruction pages and the Intel ISA extensions
// reference. Each opcode of a map is one record of four implied-prefix
// columns (none, F3, 66, F2); a column holds one row, or a row for W0 and
// one for W1 where W selects the instruction or only one value is valid.
// The EVEX tuple type of each memory operand is its size code: code 15 a
// full vector that broadcasts a dword or qword element by W, 18 and 19 a
// full vector without broadcast, 20 a full vector of words, 21 a fixed
// xmmword, 22 to 27 half, quarter and eighth vectors (23, 24 and 27 with a
// dword/qword or word broadcast), 9, 10 and 13 one element.
//
// Traps: the reference rows these records become are built here at compile
// time (prefix tables and W tables numbered from X86_EVEX_BASE); the
// records must stay sorted by map and opcode, which a static_assert checks.
#include <cstddef>

#include "disasm/x86-dis.h"

namespace {

#define XX {nullptr, 0}
#define XM {x86_opnd_vec_reg, SZ_X}
#define XMx {x86_opnd_vec_reg, SZ_XMM}
#define XMh {x86_opnd_vec_reg, SZ_HALF}
#define XMq {x86_opnd_vec_reg, SZ_QUARTER}
#define XMy {x86_opnd_vec_reg, SZ_YMMWORD}
#define XMGD {x86_opnd_vec_reg, SZ_VSIB_D}
#define XMGQ {x86_opnd_vec_reg, SZ_VSIB_Q}
#define KG {x86_opnd_vec_reg, SZ_MASK}
#define KR {x86_opnd_vec_rm_regonly, SZ_MASK}
#define Vex {x86_opnd_vex_vvvv, SZ_X}
#define Vexx {x86_opnd_vex_vvvv, SZ_XMM}
#define Vexh {x86_opnd_vex_vvvv, SZ_HALF}
#define EXx {x86_opnd_vec_rm, SZ_X}
#define EXn {x86_opnd_vec_rm, SZ_X_18}
#define EXS {x86_opnd_vec_rm, SZ_X_19}
#define EXw {x86_opnd_vec_rm, 20}
#define EXb {x86_opnd_vec_rm, SZ_B}
#define EXwS {x86_opnd_vec_rm, SZ_W_ELEM}
#define EXd {x86_opnd_vec_rm, SZ_D_ELEM}
#define EXq {x86_opnd_vec_rm, SZ_Q_ELEM}
#define EXxmm {x86_opnd_vec_rm, SZ_XMMWORD}
#define EXymm {x86_opnd_vec_rm, SZ_YMMWORD}
#define EXh {x86_opnd_vec_rm, SZ_HALF_BCST}
#define EXhn {x86_opnd_vec_rm, SZ_HALF}
#define EXhw {x86_opnd_vec_rm, SZ_HALF_WBCST}
#define EXqu {x86_opnd_vec_rm, SZ_QUARTER}
#define EXquw {x86_opnd_vec_rm, SZ_QUARTER_WBCST}
#define EXe {x86_opnd_vec_rm, SZ_EIGHTH}
#define EXxq {x86_opnd_vec_rm, SZ_X_Q128}
#define EXdq {x86_opnd_vec_rm, SZ_DQ}
#define XS {x86_opnd_vec_rm_regonly, SZ_X}
#define XSx {x86_opnd_vec_rm_regonly, SZ_XMMWORD}
#define Mx {x86_opnd_mem_only, SZ_X_19}
#define Mq {x86_opnd_mem_only, SZ_Q_ELEM}
#define MVD {x86_opnd_mem_only, SZ_VSIB_D}
#define MVQ {x86_opnd_mem_only, SZ_VSIB_Q}
#define Gdq {x86_opnd_gpr_reg, SZ_DQ}
#define Gd {x86_opnd_gpr_reg, SZ_D}
#define Edq {x86_opnd_modrm, SZ_DQ}
#define Ed {x86_opnd_modrm, SZ_D}
#define Edb {x86_opnd_modrm, SZ_DB}
#define Edw {x86_opnd_modrm, SZ_DW}
#define Ib {x86_opnd_imm, SZ_B}
#define RC {x86_opnd_evex_rounding, SZ_RC_SAE}
#define RCW {x86_opnd_evex_rounding, SZ_RC_W64}
#define SAE {x86_opnd_evex_rounding, SZ_SAE}
#define CMP {x86_fix_cmp_predicate, 0}
#define VPCMP {x86_fix_vpcmp_imm, 0}
#define PCLMUL {x86_fix_pclmul_imm, 0}

#define BAD {nullptr, {{nullptr, X86_REF_NONE}}, 0}
#define I(name, ...) {name, {__VA_ARGS__}, 0}
#define REFROW(kind, idx) {nullptr, {{nullptr, kind}, {nullptr, X86_EVEX_BASE + (idx)}}, 0}
#define MOD(idx) REFROW(X86_REF_MOD, idx)
#define REG(idx) REFROW(X86_REF_REG, idx)
#define LL(idx) REFROW(X86_REF_EVEX_LEN, idx)

// One implied-prefix column: a row for any W, or rows for W0 and W1.
struct evex_col {
  x86_opcode_row w0;
  x86_opcode_row w1;
  bool by_w;
};

#define A_(r) {r, BAD, false}
#define W0(r) {r, BAD, true}
#define W1(r) {BAD, r, true}
#define WS(r0, r1) {r0, r1, true}
#define N_ {BAD, BAD, false}

struct evex_op {
  int map;
  int opcode;
  evex_col col[4];  // none, F3, 66, F2
};

// Tables that the columns reach by reference.
enum : int32_t {
  EMOD_1_10_F3, EMOD_1_10_F2, EMOD_1_11_F3, EMOD_1_11_F2, EMOD_1_12_NP, EMOD_1_16_NP,
  EMOD_5_10, EMOD_5_11,
  EMOD_COUNT
};

enum : int32_t {
  EREG_1_71, EREG_1_72, EREG_1_73, EREG_2_C6, EREG_2_C7,
  EREG_COUNT
};

enum : int32_t {
  ELL_2_19_W0, ELL_2_19_W1, ELL_2_1A_W0, ELL_2_1A_W1, ELL_2_1B_W0, ELL_2_1B_W1, ELL_2_36, ELL_2_16,
  ELL_2_59_W0, ELL_2_5A_W0, ELL_2_5A_W1, ELL_2_5B_W0, ELL_2_5B_W1,
  ELL_3_00, ELL_3_01, ELL_3_18_W0, ELL_3_18_W1, ELL_3_19_W0, ELL_3_19_W1, ELL_3_1A_W0, ELL_3_1A_W1,
  ELL_3_1B_W0, ELL_3_1B_W1, ELL_3_23, ELL_3_38_W0, ELL_3_38_W1, ELL_3_39_W0, ELL_3_39_W1, ELL_3_3A_W0,
  ELL_3_3A_W1, ELL_3_3B_W0, ELL_3_3B_W1, ELL_3_43,
  ELL_COUNT
};

#define PS(n, ...) W0(I(n "ps", __VA_ARGS__))
#define PD(n, ...) W1(I(n "pd", __VA_ARGS__))
#define SS(n, ...) W0(I(n "ss", __VA_ARGS__))
#define SD(n, ...) W1(I(n "sd", __VA_ARGS__))
// The four forms of an arithmetic operation: packed single and double,
// scalar single and double, with the operand after the sources.
#define ARITH(n, extra) {PS(n, XM, Vex, EXx, extra), SS(n, XMx, Vexx, EXd, extra), PD(n, XM, Vex, EXx, extra), \
                         SD(n, XMx, Vexx, EXq, extra)}
#define LOGIC(n) {PS(n, XM, Vex, EXx), N_, PD(n, XM, Vex, EXx), N_}
#define P66(r) {N_, N_, r, N_}
#define PNP(r) {r, N_, N_, N_}
#define PF3(r) {N_, r, N_, N_}
#define PF2(r) {N_, N_, N_, r}
// Integer operations on bytes and words (W ignored, no broadcast) and on
// dwords or qwords (W0 or W1 only).
#define IBW(n) P66(A_(I(n, XM, Vex, EXn)))
#define ID(n) P66(W0(I(n, XM, Vex, EXx)))
#define IQ(n) P66(W1(I(n, XM, Vex, EXx)))
#define IDQ(n) P66(A_(I(n "%DQ", XM, Vex, EXx)))

constexpr evex_op evex_ops[] = {
    // Map 1 (0F).
    {1, 0x10, {PS("vmovu", XM, EXn), A_(MOD(EMOD_1_10_F3)), PD("vmovu", XM, EXn), A_(MOD(EMOD_1_10_F2))}},
    {1, 0x11, {PS("vmovu", EXS, XM), A_(MOD(EMOD_1_11_F3)), PD("vmovu", EXS, XM), A_(MOD(EMOD_1_11_F2))}},
    {1, 0x12, {W0(MOD(EMOD_1_12_NP)), W0(I("vmovsldup", XM, EXn)), W1(I("vmovlpd", XMx, Vexx, Mq)),
               W1(I("vmovddup", XM, EXxq))}},
    {1, 0x13, {W0(I("vmovlps", Mq, XMx)), N_, W1(I("vmovlpd", Mq, XMx)), N_}},
    {1, 0x14, LOGIC("vunpckl")},
    {1, 0x15, LOGIC("vunpckh")},
    {1, 0x16, {W0(MOD(EMOD_1_16_NP)), W0(I("vmovshdup", XM, EXn)), W1(I("vmovhpd", XMx, Vexx, Mq)), N_}},
    {1, 0x17, {W0(I("vmovhps", Mq, XMx)), N_, W1(I("vmovhpd", Mq, XMx)), N_}},
    {1, 0x28, {PS("vmova", XM, EXn), N_, PD("vmova", XM, EXn), N_}},
    {1, 0x29, {PS("vmova", EXS, XM), N_, PD("vmova", EXS, XM), N_}},
    {1, 0x2a, {N_, A_(I("vcvtsi2ss{%LQ|}", XMx, Vexx, RC, Edq)), N_, A_(I("vcvtsi2sd{%LQ|}", XMx, Vexx, RCW, Edq))}},
    {1, 0x2b, {PS("vmovnt", Mx, XM), N_, PD("vmovnt", Mx, XM), N_}},
    {1, 0x2c, {N_, A_(I("vcvttss2si", Gdq, EXd, SAE)), N_, A_(I("vcvttsd2si", Gdq, EXq, SAE))}},
    {1, 0x2d, {N_, A_(I("vcvtss2si", Gdq, EXd, RC)), N_, A_(I("vcvtsd2si", Gdq, EXq, RC))}},
    {1, 0x2e, {W0(I("vucomiss", XMx, EXd, SAE)), N_, W1(I("vucomisd", XMx, EXq, SAE)), N_}},
    {1, 0x2f, {W0(I("vcomiss", XMx, EXd, SAE)), N_, W1(I("vcomisd", XMx, EXq, SAE)), N_}},
    {1, 0x51, {PS("vsqrt", XM, EXx, RC), SS("vsqrt", XMx, Vexx, EXd, RC), PD("vsqrt", XM, EXx, RC),
               SD("vsqrt", XMx, Vexx, EXq, RC)}},
    {1, 0x54, LOGIC("vand")},
    {1, 0x55, LOGIC("vandn")},
    {1, 0x56, LOGIC("vor")},
    {1, 0x57, LOGIC("vxor")},
    {1, 0x58, ARITH("vadd", RC)},
    {1, 0x59, ARITH("vmul", RC)},
    {1, 0x5a, {W0(I("vcvtps2pd", XM, EXh, SAE)), W0(I("vcvtss2sd", XMx, Vexx, EXd, SAE)),
               W1(I("vcvtpd2ps%XY", XMh, EXx, RC)), W1(I("vcvtsd2ss", XMx, Vexx, EXq, RC))}},
    {1, 0x5b, {WS(I("vcvtdq2ps", XM, EXx, RC), I("vcvtqq2ps%XY", XMh, EXx, RC)), W0(I("vcvttps2dq", XM, EXx, SAE)),
               W0(I("vcvtps2dq", XM, EXx, RC)), N_}},
    {1, 0x5c, ARITH("vsub", RC)},
    {1, 0x5d, ARITH("vmin", SAE)},
    {1, 0x5e, ARITH("vdiv", RC)},
    {1, 0x5f, ARITH("vmax", SAE)},
    {1, 0x60, IBW("vpunpcklbw")},
    {1, 0x61, IBW("vpunpcklwd")},
    {1, 0x62, ID("vpunpckldq")},
    {1, 0x63, IBW("vpacksswb")},
    {1, 0x64, P66(A_(I("vpcmpgtb", KG, Vex, EXn)))},
    {1, 0x65, P66(A_(I("vpcmpgtw", KG, Vex, EXn)))},
    {1, 0x66, P66(W0(I("vpcmpgtd", KG, Vex, EXx)))},
    {1, 0x67, IBW("vpackuswb")},
    {1, 0x68, IBW("vpunpckhbw")},
    {1, 0x69, IBW("vpunpckhwd")},
    {1, 0x6a, ID("vpunpckhdq")},
    {1, 0x6b, ID("vpackssdw")},
    {1, 0x6c, IQ("vpunpcklqdq")},
    {1, 0x6d, IQ("vpunpckhqdq")},
    {1, 0x6e, P66(A_(I("vmovK", XMx, Edq)))},
    {1, 0x6f, {N_, WS(I("vmovdqu32", XM, EXn), I("vmovdqu64", XM, EXn)), WS(I("vmovdqa32", XM, EXn),
               I("vmovdqa64", XM, EXn)), WS(I("vmovdqu8", XM, EXn), I("vmovdqu16", XM, EXn))}},
    {1, 0x70, {N_, A_(I("vpshufhw", XM, EXn, Ib)), W0(I("vpshufd", XM, EXx, Ib)), A_(I("vpshuflw", XM, EXn, Ib))}},
    {1, 0x71, P66(A_(REG(EREG_1_71)))},
    {1, 0x72, P66(A_(REG(EREG_1_72)))},
    {1, 0x73, P66(A_(REG(EREG_1_73)))},
    {1, 0x74, P66(A_(I("vpcmpeqb", KG, Vex, EXn)))},
    {1, 0x75, P66(A_(I("vpcmpeqw", KG, Vex, EXn)))},
    {1, 0x76, P66(W0(I("vpcmpeqd", KG, Vex, EXx)))},
    {1, 0x78, {WS(I("vcvttps2udq", XM, EXx, SAE), I("vcvttpd2udq%XY", XMh, EXx, SAE)),
               A_(I("vcvttss2usi", Gdq, EXd, SAE)),
               WS(I("vcvttps2uqq", XM, EXh, SAE), I("vcvttpd2uqq", XM, EXx, SAE)),
               A_(I("vcvttsd2usi", Gdq, EXq, SAE))}},
    {1, 0x79, {WS(I("vcvtps2udq", XM, EXx, RC), I("vcvtpd2udq%XY", XMh, EXx, RC)), A_(I("vcvtss2usi", Gdq, EXd, RC)),
               WS(I("vcvtps2uqq", XM, EXh, RC), I("vcvtpd2uqq", XM, EXx, RC)), A_(I("vcvtsd2usi", Gdq, EXq, RC))}},
    {1, 0x7a, {N_, WS(I("vcvtudq2pd", XM, EXh), I("vcvtuqq2pd", XM, EXx, RC)),
               WS(I("vcvttps2qq", XM, EXh, SAE), I("vcvttpd2qq", XM, EXx, SAE)),
               WS(I("vcvtudq2ps", XM, EXx, RC), I("vcvtuqq2ps%XY", XMh, EXx, RC))}},
    {1, 0x7b, {N_, A_(I("vcvtusi2ss{%LQ|}", XMx, Vexx, RC, Edq)),
               WS(I("vcvtps2qq", XM, EXh, RC), I("vcvtpd2qq", XM, EXx, RC)),
               A_(I("vcvtusi2sd{%LQ|}", XMx, Vexx, RCW, Edq))}},
    {1, 0x7e, {N_, W1(I("vmovq", XMx, EXq)), A_(I("vmovK", Edq, XMx)), N_}},
    {1, 0x7f, {N_, WS(I("vmovdqu32", EXS, XM), I("vmovdqu64", EXS, XM)), WS(I("vmovdqa32", EXS, XM),
               I("vmovdqa64", EXS, XM)), WS(I("vmovdqu8", EXS, XM), I("vmovdqu16", EXS, XM))}},
    {1, 0xc2, {W0(I("vcmpps", KG, Vex, EXx, SAE, CMP)), W0(I("vcmpss", KG, Vexx, EXd, SAE, CMP)),
               W1(I("vcmppd", KG, Vex, EXx, SAE, CMP)), W1(I("vcmpsd", KG, Vexx, EXq, SAE, CMP))}},
    {1, 0xc4, P66(A_(I("vpinsrw", XMx, Vexx, Edw, Ib)))},
    {1, 0xc5, P66(A_(I("vpextrw", Gdq, XSx, Ib)))},
    {1, 0xc6, {PS("vshuf", XM, Vex, EXx, Ib), N_, PD("vshuf", XM, Vex, EXx, Ib), N_}},
    {1, 0xd1, P66(A_(I("vpsrlw", XM, Vex, EXxmm)))},
    {1, 0xd2, P66(W0(I("vpsrld", XM, Vex, EXxmm)))},
    {1, 0xd3, P66(W1(I("vpsrlq", XM, Vex, EXxmm)))},
    {1, 0xd4, IQ("vpaddq")},
    {1, 0xd5, IBW("vpmullw")},
    {1, 0xd6, P66(W1(I("vmovq", EXq, XMx)))},
    {1, 0xd8, IBW("vpsubusb")},
    {1, 0xd9, IBW("vpsubusw")},
    {1, 0xda, IBW("vpminub")},
    {1, 0xdb, IDQ("vpand")},
    {1, 0xdc, IBW("vpaddusb")},
    {1, 0xdd, IBW("vpaddusw")},
    {1, 0xde, IBW("vpmaxub")},
    {1, 0xdf, IDQ("vpandn")},
    {1, 0xe0, IBW("vpavgb")},
    {1, 0xe1, P66(A_(I("vpsraw", XM, Vex, EXxmm)))},
    {1, 0xe2, P66(A_(I("vpsra%DQ", XM, Vex, EXxmm)))},
    {1, 0xe3, IBW("vpavgw")},
    {1, 0xe4, IBW("vpmulhuw")},
    {1, 0xe5, IBW("vpmulhw")},
    {1, 0xe6, {N_, WS(I("vcvtdq2pd", XM, EXh), I("vcvtqq2pd", XM, EXx, RC)), W1(I("vcvttpd2dq%XY", XMh, EXx, SAE)),
               W1(I("vcvtpd2dq%XY", XMh, EXx, RC))}},
    {1, 0xe7, P66(W0(I("vmovntdq", Mx, XM)))},
    {1, 0xe8, IBW("vpsubsb")},
    {1, 0xe9, IBW("vpsubsw")},
    {1, 0xea, IBW("vpminsw")},
    {1, 0xeb, IDQ("vpor")},
    {1, 0xec, IBW("vpaddsb")},
    {1, 0xed, IBW("vpaddsw")},
    {1, 0xee, IBW("vpmaxsw")},
    {1, 0xef, IDQ("vpxor")},
    {1, 0xf1, P66(A_(I("vpsllw", XM, Vex, EXxmm)))},
    {1, 0xf2, P66(W0(I("vpslld", XM, Vex, EXxmm)))},
    {1, 0xf3, P66(W1(I("vpsllq", XM, Vex, EXxmm)))},
    {1, 0xf4, IQ("vpmuludq")},
    {1, 0xf5, IBW("vpmaddwd")},
    {1, 0xf6, IBW("vpsadbw")},
    {1, 0xf8, IBW("vpsubb")},
    {1, 0xf9, IBW("vpsubw")},
    {1, 0xfa, ID("vpsubd")},
    {1, 0xfb, IQ("vpsubq")},
    {1, 0xfc, IBW("vpaddb")},
    {1, 0xfd, IBW("vpaddw")},
    {1, 0xfe, ID("vpaddd")},
};

constexpr x86_opcode_row evex_mod_tables[][2] = {
    // EMOD_1_10_F3
    {I("vmovss", XMx, EXd), I("vmovss", XMx, Vexx, EXxmm)},
    // EMOD_1_10_F2
    {I("vmovsd", XMx, EXq), I("vmovsd", XMx, Vexx, EXxmm)},
    // EMOD_1_11_F3
    {I("vmovss", EXd, XMx), I("vmovss", EXxmm, Vexx, XMx)},
    // EMOD_1_11_F2
    {I("vmovsd", EXq, XMx), I("vmovsd", EXxmm, Vexx, XMx)},
    // EMOD_1_12_NP
    {I("vmovlps", XMx, Vexx, Mq), I("vmovhlps", XMx, Vexx, EXxmm)},
    // EMOD_1_16_NP
    {I("vmovhps", XMx, Vexx, Mq), I("vmovlhps", XMx, Vexx, EXxmm)},
    // EMOD_5_10
    {I("vmovsh", XMx, EXwS), I("vmovsh", XMx, Vexx, EXxmm)},
    // EMOD_5_11
    {I("vmovsh", EXwS, XMx), I("vmovsh", EXxmm, Vexx, XMx)},
};
static_assert(sizeof evex_mod_tables / sizeof evex_mod_tables[0] == EMOD_COUNT);

#define VB(r) {r.tmpl, {r.op[0], r.op[1], r.op[2], r.op[3], r.op[4]}, 0}
constexpr x86_opcode_row evex_reg_groups[][8] = {
    // EREG_1_71
    {BAD, BAD, I("vpsrlw", Vex, EXn, Ib), BAD, I("vpsraw", Vex, EXn, Ib), BAD, I("vpsllw", Vex, EXn, Ib), BAD},
    // EREG_1_72
    {I("vpror%DQ", Vex, EXx, Ib), I("vprol%DQ", Vex, EXx, Ib), I("vpsrld", Vex, EXx, Ib), BAD,
     I("vpsra%DQ", Vex, EXx, Ib), BAD, I("vpslld", Vex, EXx, Ib), BAD},
    // EREG_1_73
    {BAD, BAD, I("vpsrlq", Vex, EXx, Ib), I("vpsrldq", Vex, EXn, Ib), BAD, BAD, I("vpsllq", Vex, EXx, Ib),
     I("vpslldq", Vex, EXn, Ib)},
    // EREG_2_C6
    {BAD, I("vgatherpf0dp%XW", MVD), I("vgatherpf1dp%XW", MVD), BAD, BAD, I("vscatterpf0dp%XW", MVD),
     I("vscatterpf1dp%XW", MVD), BAD},
    // EREG_2_C7
    {BAD, I("vgatherpf0qp%XW", MVQ), I("vgatherpf1qp%XW", MVQ), BAD, BAD, I("vscatterpf0qp%XW", MVQ),
     I("vscatterpf1qp%XW", MVQ), BAD},
};
static_assert(sizeof evex_reg_groups / sizeof evex_reg_groups[0] == EREG_COUNT);

constexpr x86_opcode_row evex_len_tables[][3] = {
    {BAD, BAD, BAD},
};

// ---------------------------------------------------------------- lookup

constexpr size_t evex_op_count = sizeof evex_ops / sizeof evex_ops[0];

constexpr bool evex_ops_sorted() {
  for (size_t i = 1; i < evex_op_count; i++)
    if (evex_ops[i - 1].map * 256 + evex_ops[i - 1].opcode >= evex_ops[i].map * 256 + evex_ops[i].opcode) return false;
  return true;
}
static_assert(evex_ops_sorted(), "EVEX records out of order");

// Per map (1 to 7) and opcode, the record index plus one (0: none).
struct evex_index {
  int16_t at[8][256];
  constexpr evex_index() : at() {
    for (size_t i = 0; i < evex_op_count; i++) at[evex_ops[i].map][evex_ops[i].opcode] = (int16_t)(i + 1);
  }
};
constexpr evex_index evex_map_index;

// The reference row of each record (an implied-prefix table), the prefix
// tables themselves and the W tables of the columns that W selects.
struct evex_built {
  x86_opcode_row refs[evex_op_count];
  x86_opcode_row prefix[evex_op_count][4];
  x86_opcode_row wtab[evex_op_count * 4][2];
  constexpr evex_built() : refs(), prefix(), wtab() {
    for (size_t i = 0; i < evex_op_count; i++) {
      refs[i] = REFROW(X86_REF_PREFIX, (int32_t)i);
      for (int c = 0; c < 4; c++) {
        const evex_col &col = evex_ops[i].col[c];
        wtab[i * 4 + c][0] = col.w0;
        wtab[i * 4 + c][1] = col.w1;
        if (col.by_w)
          prefix[i][c] = REFROW(X86_REF_VEX_W, (int32_t)(i * 4 + c));
        else
          prefix[i][c] = col.w0;
      }
    }
  }
};
constexpr evex_built evex_tables;

}  // namespace

const x86_opcode_row *x86_evex_map_row(int map, int opcode) {
  int at = map >= 1 && map <= 7 ? evex_map_index.at[map][opcode & 255] : 0;
  return at ? &evex_tables.refs[at - 1] : &x86_bad_row;
}

const x86_opcode_row *x86_evex_table(int kind, int idx) {
  idx -= X86_EVEX_BASE;
  switch (kind) {
    case X86_REF_PREFIX: if (idx >= 0 && (size_t)idx < evex_op_count) return evex_tables.prefix[idx]; break;
    case X86_REF_VEX_W: if (idx >= 0 && (size_t)idx < evex_op_count * 4) return evex_tables.wtab[idx]; break;
    case X86_REF_MOD: if (idx >= 0 && idx < EMOD_COUNT) return evex_mod_tables[idx]; break;
    case X86_REF_REG: if (idx >= 0 && idx < EREG_COUNT) return evex_reg_groups[idx]; break;
    case X86_REF_EVEX_LEN: if (idx >= 0 && idx < ELL_COUNT) return evex_len_tables[idx]; break;
    default: break;
  }
  // A reference that the tables never produce.
  DIS_INTERNAL_ERROR();
}
