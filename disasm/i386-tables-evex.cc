// Opcode tables of the x86 printer for the EVEX maps: map 1 (0F), map 2
// (0F 38), map 3 (0F 3A) of AVX-512 (F, CD, BW, DQ, VL, IFMA, VBMI, VBMI2,
// VNNI, BITALG, VPOPCNTDQ, BF16, VP2INTERSECT, GFNI, VAES, VPCLMULQDQ), the
// AVX512-FP16 maps 5 and 6, the AVX10.2 additions, the APX promoted legacy
// map 4, the VEX instructions APX promotes to EVEX (BMI, KMOV, AMX tile
// loads, CMPccXADD) and map 7 (urdmsr/uwrmsr with an immediate).
//
// Rows follow the Intel SDM instruction pages, the Intel ISA extensions
// reference, the Intel AVX10.2 and the Intel APX architecture documents. Each opcode of a map is one record of four implied-prefix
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

#include "disasm/i386-tables.h"

namespace {

// References to the tables of this file (their indices start at X86_EVEX_BASE).
#define REFROW(kind, idx) X86_REF_ROW(kind, X86_EVEX_BASE + (idx))
// Makes a row that stands for a pair in evex_mod_tables. The EMOD_ constant is a plain array
// position; REFROW adds X86_EVEX_BASE and x86_evex_table takes it off again, so both sides must
// use the same base.
#define MOD(idx) REFROW(X86_REF_MOD, idx)
// The same for a group of eight rows in evex_reg_groups. It can be the content of any column
// macro, as in P66(V512(A_(REG(EREG_2_C6)))), because a reference is itself an x86_opcode_row.
#define REG(idx) REFROW(X86_REF_REG, idx)

// One implied-prefix column: a row for any W, or rows for W0 and W1.
// `lens` holds the vector lengths the column allows (1 128, 2 256, 4 512
// bits); a column that allows fewer than all three is reached through an
// EVEX length table.
// `promoted` marks a VEX instruction promoted to EVEX by APX (general
// registers 16 to 31, NF): the column is reached through the promotion
// check, kind 9 (any form) or 10 (memory form only).
struct evex_col {
  // The row for W0. When by_w is false it is the row for either W value, and evex_built places it
  // straight into the prefix table unless the column is promoted.
  x86_opcode_row w0;
  // The row for W1, read only when by_w is true. In a promoted column that ignores W, evex_built
  // puts w0 in its place.
  x86_opcode_row w1;
  // True sends the lookup through a W table. It stays true when just one W value is valid, since
  // the other slot then holds BAD and the wrong W is refused.
  bool by_w;
  // A bit mask in which bit 0 is 128, bit 1 is 256 and bit 2 is 512, so 6 means 256 or 512 and 7
  // means no restriction. Zero and values above 7 stop the build at evex_lens_valid.
  int lens;
  // Zero for an ordinary column. Any other value is used unchanged as the reference kind of the
  // row that evex_built makes, so it has to be a kind number and not a mere flag.
  int promoted;
};

// One row for both W values. The BAD in the second slot is not a refusal of W1: with by_w false it
// is not consulted, and the template may still print differently by W, as the %DQ and %XW ones do.
#define A_(r) {r, BAD, false, 7, 0}
// Valid with W0 only. A W1 encoding selects the second slot of the W table and gets BAD.
#define W0(r) {r, BAD, true, 7, 0}
// The mirror of W0: the row sits in the second slot, and a W0 encoding gets BAD.
#define W1(r) {BAD, r, true, 7, 0}
// Two different instructions or spellings by W, such as vmovdqu32 for W0 and vmovdqu64 for W1 in
// map 1, opcode 0x6f.
#define WS(r0, r1) {r0, r1, true, 7, 0}
// An empty column. With by_w false and lens 7 it becomes a bare BAD row in the prefix table, with
// no W or length table on the way.
#define N_ {BAD, BAD, false, 7, 0}

// Returns a changed copy, which lets the restriction wrap any column expression inside a constant
// initialiser. The by-value parameter is what turns the braced list of A_, W0, W1 or WS into an
// evex_col; W rows and promotion pass through untouched.
constexpr evex_col evex_lens(evex_col c, int lens) {
  c.lens = lens;
  return c;
}
// Works like evex_lens on another field, so the two can be nested in either order. Wrapping a
// column does not build any table yet; evex_built does that from the finished record.
constexpr evex_col evex_promoted(evex_col c, int kind) {
  c.promoted = kind;
  return c;
}
// For promoted instructions whose register form exists, for example the BMI rows of map 2 (andn,
// bzhi, pext) and kmov from a mask or general register.
#define PV(c) evex_promoted(c, 9)
// For promoted instructions with a memory operand only: the kmov stores of opcode 0x91, the tile
// configuration, load and store rows, and the cmpccxadd rows.
#define PVM(c) evex_promoted(c, 10)
// 128 bits only (general registers, scalar inserts and extracts, half moves),
// 256 and 512 bits (lane permutes, 128-bit lane inserts and extracts), 512
// bits only (256-bit lane inserts and extracts, AVX512ER/PF/4FMAPS/4VNNIW).
#define V128(c) evex_lens(c, 1)
// 6 is binary 110: the 128-bit slot of the length table becomes BAD and the other two share one
// row. The vpermq record in map 3 uses it, as a permute across lanes needs more than one lane.
#define V256(c) evex_lens(c, 6)
// 4 is binary 100, so only the third slot of the length table gets the row. An encoding of
// vbroadcastf32x8 with 128 or 256 bits therefore ends in BAD.
#define V512(c) evex_lens(c, 4)

// One opcode of one map. Every form that shares the opcode has to sit in this single record, since
// the index keeps one number for each map and opcode.
struct evex_op {
  // The map number as encoded, 1 to 7. It indexes evex_index::at directly, so a number outside
  // that array makes the constant initialiser of evex_map_index fail to compile.
  int map;
  // The opcode byte, 0 to 255. The sort key map * 256 + opcode relies on this range to keep the
  // keys of two maps apart.
  int opcode;
  // The position is the prefix number: 0 none, 1 F3, 2 66, 3 F2. A column in the wrong place
  // compiles without complaint and attaches the instruction to another prefix.
  evex_col col[4];  // none, F3, 66, F2
};

// Tables that the columns reach by reference.
enum : int32_t {
  // These constants are positions in evex_mod_tables, so both lists must be in the same order. The
  // static_assert after that table compares only the number of entries; two swapped names would
  // pass it and print the wrong instructions.
  EMOD_1_10_F3, EMOD_1_10_F2, EMOD_1_11_F3, EMOD_1_11_F2, EMOD_1_12_NP, EMOD_1_16_NP,
  EMOD_5_10, EMOD_5_11, EMOD_4_F8_F3, EMOD_4_F8_F2, EMOD_4_DA_F3, EMOD_4_DB_F3,
  EMOD_COUNT
};

// Positions in evex_reg_groups, under the same rule: a new name goes at the same place in both
// lists and before EREG_COUNT, which then counts it by itself.
enum : int32_t {
  EREG_1_71, EREG_1_72, EREG_1_73, EREG_2_C6, EREG_2_C7,
  EREG_4_80, EREG_4_81, EREG_4_83, EREG_4_8F, EREG_4_C0, EREG_4_C1, EREG_4_D0, EREG_4_D1, EREG_4_D2, EREG_4_D3,
  EREG_4_F6, EREG_4_F7, EREG_4_FE, EREG_4_FF, EREG_4_D8_F3, EREG_7_F8_F3, EREG_7_F8_F2,
  EREG_2_49_NP, EREG_2_49_66, EREG_2_F3,
  EREG_COUNT
};


// Adjacent string literals join, so PS("vmovu", XM, EXn) makes the template "vmovups" for W0. W1
// is refused, as single precision requires W0 in EVEX.
#define PS(n, ...) W0(I(n "ps", __VA_ARGS__))
// Double precision requires W1, so PD("vmovu", XM, EXn) gives "vmovupd" in the second slot and BAD
// in the first. A PS and a PD column in one record thus check W independently.
#define PD(n, ...) W1(I(n "pd", __VA_ARGS__))
// The scalar single form, W0 only. Its callers pass the scalar operands XMx, Vexx and EXdS instead
// of the full-vector XM, Vex and EXx.
#define SS(n, ...) W0(I(n "ss", __VA_ARGS__))
// The scalar double form, W1 only, normally with EXqS as its last source because the memory
// element is a qword.
#define SD(n, ...) W1(I(n "sd", __VA_ARGS__))
// The four forms of an arithmetic operation: packed single and double,
// scalar single and double, with the operand after the sources.
#define ARITH(n, extra) {PS(n, XM, Vex, EXx, extra), SS(n, XMx, Vexx, EXdS, extra), PD(n, XM, Vex, EXx, extra), \
                         SD(n, XMx, Vexx, EXqS, extra)}
// Packed forms only: the F3 and F2 columns are empty, since these operations have no scalar
// version. LOGIC("vand") gives vandps without a prefix and vandpd with 66. The unpack rows share
// the shape and use it too. No RC or SAE operand is added, because nothing here rounds.
#define LOGIC(n) {PS(n, XM, Vex, EXx), N_, PD(n, XM, Vex, EXx), N_}
// Puts the column into position 2 and refuses the other three prefixes. This is the shape of most
// integer rows, and the argument may already be wrapped, as in P66(V128(A_(...))).
#define P66(r) {N_, N_, r, N_}
// A column without an implied prefix, position 0. With any of F3, 66 and F2 the same opcode gets
// BAD.
#define PNP(r) {r, N_, N_, N_}
// Position 1, F3. Map 5 uses it for the scalar half-precision moves and conversions that have no
// sibling on the other prefixes.
#define PF3(r) {N_, r, N_, N_}
// Position 3, F2, as for vp2intersect in map 2 and the promoted rorx in map 3.
#define PF2(r) {N_, N_, N_, r}
// A legacy instruction: no implied prefix, or 66 for the operand size.
#define LEG(r) {{r, BAD, false, 7, 0}, N_, {r, BAD, false, 7, 0}, N_}
// Integer operations on bytes and words (W ignored, no broadcast) and on
// dwords or qwords (W0 or W1 only).
#define IBW(n) P66(A_(I(n, XM, Vex, EXn)))
// Dword elements with W0 only. EXx permits a broadcast memory operand, unlike the EXn that IBW
// uses. ID("vpsubd") accepts W0 and gives BAD for W1.
#define ID(n) P66(W0(I(n, XM, Vex, EXx)))
// Qword elements with W1 only. The pair ID and IQ is for instructions whose dword and qword
// versions have different opcodes, such as vpsubd at 0xfa and vpsubq at 0xfb.
#define IQ(n) P66(W1(I(n, XM, Vex, EXx)))
// Both element sizes under one opcode: a single row for any W whose %DQ leaves the last letter to
// the printer. IDQ("vpand") therefore covers vpandd and vpandq. Pass the name without that letter,
// or it is printed twice.
#define IDQ(n) P66(A_(I(n "%DQ", XM, Vex, EXx)))
// FMA forms: packed and scalar by W; the half-precision ones of map 6.
#define FMA_P(n) P66(A_(I(n "p%XW", XM, Vex, EXx, RC)))
// Scalar single and double under one opcode, told apart by W when the name is printed. The source
// is EXdq because its size has to follow W too; EXdS or EXqS would fix it to one of them.
#define FMA_S(n) P66(A_(I(n "s%XW", XMx, Vexx, EXdq, RC)))
// Packed half precision. Map 6 has no double-precision partner on W1, so W is fixed to 0 here,
// where FMA_P accepts both. EXxw replaces EXx because a broadcast repeats a word.
#define FMA_PH(n) P66(W0(I(n "ph", XM, Vex, EXxw, RC)))
// The scalar half-precision counterpart, W0 only, with the word-sized source EXwS. It fills the
// odd opcodes next to the packed forms, for example 0x99 beside 0x98.
#define FMA_SH(n) P66(W0(I(n "sh", XMx, Vexx, EXwS, RC)))
// Adds the %XB form on the column without a prefix, beside the ph form on 66. The %XB row takes
// any W and has no RC operand, so it offers no rounding control. The add-subtract variants have no
// such form and use FMA_PH.
#define FMA_PHB(n) {A_(I(n "%XB", XM, Vex, EXxw)), N_, W0(I(n "ph", XM, Vex, EXxw, RC)), N_}
// Here ph has no prefix, sh has F3 and the %XB form has 66, which is not the layout of FMA_PHB,
// where ph is on 66. The two macros are not interchangeable. The extra operand, RC or SAE, goes to
// ph and sh only.
#define FP16(n, extra) {W0(I(n "ph", XM, Vex, EXxw, extra)), W0(I(n "sh", XMx, Vexx, EXwS, extra)), \
                        A_(I(n "%XB", XM, Vex, EXxw)), N_}
// AVX10.2 integer dot products: unsigned-unsigned (none), signed-unsigned
// (F3), unsigned-signed (66) and signed-signed (F2) bytes or words.
#define VNNI(n, s) {W0(I("%XE" n "uu" s, XM, Vex, EXx)), W0(I("%XE" n "su" s, XM, Vex, EXx)), \
                    W0(I("%XE" n "us" s, XM, Vex, EXx)), W0(I("%XE" n "ss" s, XM, Vex, EXx))}
// Word dot products; s is the saturation suffix, empty for opcode 0xd2 and "s" for 0xd3. The F2
// column stays empty because the signed-signed form, vpdpwssd, has its own opcodes, 0x52 and 0x53.
// Leading %XE is kept in the template, before the name.
#define VNNIW(s) {W0(I("%XEvpdpwuud" s, XM, Vex, EXx)), W0(I("%XEvpdpwsud" s, XM, Vex, EXx)), \
                  W0(I("%XEvpdpwusd" s, XM, Vex, EXx)), N_}
// AVX10.2 FP8 conversions from half precision: with a bias vector (none),
// one source (F3), two sources (F2).
#define FP8(to) {W0(I("vcvtbiasph2" to "%XY", XMh, Vex, EXxw)), W0(I("vcvtph2" to "%XY", XMh, EXxw)), N_, \
                    W0(I("vcvt2ph2" to, XM, Vex, EXxw))}
// AVX10.2 saturating conversions to 8-bit integers in word or dword lanes.
#define SATCVT(n, to, extra) {W0(I(n "ph2" to, XM, EXxw, extra)), N_, W0(I(n "ps2" to, XM, EXx, extra)), \
                              A_(I(n "%XB2" to, XM, EXxw))}

// Add an opcode at its sorted place, and add a form of a listed opcode as a column of the existing
// record: map 2, 0x52 carries vdpphps, vdpbf16ps, vpdpwssd and vp4dpwssd on its four prefixes. For
// example, ARITH("vadd", RC) at map 1, 0x58 expands to vaddps W0, vaddss W0, vaddpd W1 and vaddsd
// W1. In map 4, LEG repeats one row for no prefix and 66, leaving the operand size to the template
// and operands. The sixteen cmpccxadd records are identical because %CC supplies the condition.
constexpr evex_op evex_ops[] = {
    // Map 1 (0F).
    {1, 0x10, {PS("vmovu", XM, EXn), A_(MOD(EMOD_1_10_F3)), PD("vmovu", XM, EXn), A_(MOD(EMOD_1_10_F2))}},
    {1, 0x11, {PS("vmovu", EXxS, XM), A_(MOD(EMOD_1_11_F3)), PD("vmovu", EXxS, XM), A_(MOD(EMOD_1_11_F2))}},
    {1, 0x12, {V128(W0(MOD(EMOD_1_12_NP))), W0(I("vmovsldup", XM, EXn)), V128(W1(I("vmovlpd", XMx, Vexx, MqS))),
               W1(I("vmovddup", XM, EXxq))}},
    {1, 0x13, {V128(W0(I("vmovlps", MqS, XMx))), N_, V128(W1(I("vmovlpd", MqS, XMx))), N_}},
    {1, 0x14, LOGIC("vunpckl")},
    {1, 0x15, LOGIC("vunpckh")},
    {1, 0x16, {V128(W0(MOD(EMOD_1_16_NP))), W0(I("vmovshdup", XM, EXn)), V128(W1(I("vmovhpd", XMx, Vexx, MqS))), N_}},
    {1, 0x17, {V128(W0(I("vmovhps", MqS, XMx))), N_, V128(W1(I("vmovhpd", MqS, XMx))), N_}},
    {1, 0x28, {PS("vmova", XM, EXn), N_, PD("vmova", XM, EXn), N_}},
    {1, 0x29, {PS("vmova", EXxS, XM), N_, PD("vmova", EXxS, XM), N_}},
    {1, 0x2a, {N_, A_(I("vcvtsi2ss{%LQ|}", XMx, Vexx, RC, Edq)), N_, A_(I("vcvtsi2sd{%LQ|}", XMx, Vexx, RCW, Edq))}},
    {1, 0x2b, {PS("vmovnt", MxS, XM), N_, PD("vmovnt", MxS, XM), N_}},
    {1, 0x2c, {N_, A_(I("vcvttss2si", Gdq, EXdS, SAE)), N_, A_(I("vcvttsd2si", Gdq, EXqS, SAE))}},
    {1, 0x2d, {N_, A_(I("vcvtss2si", Gdq, EXdS, RC)), N_, A_(I("vcvtsd2si", Gdq, EXqS, RC))}},
    {1, 0x2e, {W0(I("vucomiss", XMx, EXdS, SAE)), A_(I("vucomxs%XS", XMx, EXdS, SAE)), W1(I("vucomisd", XMx, EXqS, SAE)),
               A_(I("vucomxs%XD", XMx, EXqS, SAE))}},
    {1, 0x2f, {W0(I("vcomiss", XMx, EXdS, SAE)), A_(I("vcomxs%XS", XMx, EXdS, SAE)), W1(I("vcomisd", XMx, EXqS, SAE)),
               A_(I("vcomxs%XD", XMx, EXqS, SAE))}},
    {1, 0x51, {PS("vsqrt", XM, EXx, RC), SS("vsqrt", XMx, Vexx, EXdS, RC), PD("vsqrt", XM, EXx, RC),
               SD("vsqrt", XMx, Vexx, EXqS, RC)}},
    {1, 0x54, LOGIC("vand")},
    {1, 0x55, LOGIC("vandn")},
    {1, 0x56, LOGIC("vor")},
    {1, 0x57, LOGIC("vxor")},
    {1, 0x58, ARITH("vadd", RC)},
    {1, 0x59, ARITH("vmul", RC)},
    {1, 0x5a, {W0(I("vcvtps2pd", XM, EXhb, SAE)), W0(I("vcvtss2sd", XMx, Vexx, EXdS, SAE)),
               W1(I("vcvtpd2ps%XY", XMh, EXx, RC)), W1(I("vcvtsd2ss", XMx, Vexx, EXqS, RC))}},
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
    {1, 0x6e, P66(V128(A_(I("vmovK", XMx, Edq))))},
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
               A_(I("vcvttss2usi", Gdq, EXdS, SAE)),
               WS(I("vcvttps2uqq", XM, EXhb, SAE), I("vcvttpd2uqq", XM, EXx, SAE)),
               A_(I("vcvttsd2usi", Gdq, EXqS, SAE))}},
    {1, 0x79, {WS(I("vcvtps2udq", XM, EXx, RC), I("vcvtpd2udq%XY", XMh, EXx, RC)), A_(I("vcvtss2usi", Gdq, EXdS, RC)),
               WS(I("vcvtps2uqq", XM, EXhb, RC), I("vcvtpd2uqq", XM, EXx, RC)), A_(I("vcvtsd2usi", Gdq, EXqS, RC))}},
    {1, 0x7a, {N_, WS(I("vcvtudq2pd", XM, EXhb), I("vcvtuqq2pd", XM, EXx, RC)),
               WS(I("vcvttps2qq", XM, EXhb, SAE), I("vcvttpd2qq", XM, EXx, SAE)),
               WS(I("vcvtudq2ps", XM, EXx, RC), I("vcvtuqq2ps%XY", XMh, EXx, RC))}},
    {1, 0x7b, {N_, A_(I("vcvtusi2ss{%LQ|}", XMx, Vexx, RC, Edq)),
               WS(I("vcvtps2qq", XM, EXhb, RC), I("vcvtpd2qq", XM, EXx, RC)),
               A_(I("vcvtusi2sd{%LQ|}", XMx, Vexx, RCW, Edq))}},
    {1, 0x7e, {N_, V128(WS(I("vmovd", XMx, EXdS), I("vmovq", XMx, EXqS))), V128(A_(I("vmovK", Edq, XMx))), N_}},
    {1, 0x7f, {N_, WS(I("vmovdqu32", EXxS, XM), I("vmovdqu64", EXxS, XM)), WS(I("vmovdqa32", EXxS, XM),
               I("vmovdqa64", EXxS, XM)), WS(I("vmovdqu8", EXxS, XM), I("vmovdqu16", EXxS, XM))}},
    {1, 0x90, {PV(WS(I("%MEkmovw", KG, KE), I("%MEkmovq", KG, KE))), N_,
               PV(WS(I("%MEkmovb", KG, KEb), I("%MEkmovd", KG, KEb))), N_}},
    {1, 0x91, {PVM(WS(I("%XEkmovw", KE, KG), I("%XEkmovq", KE, KG))), N_,
               PVM(WS(I("%XEkmovb", KEb, KG), I("%XEkmovd", KEb, KG))), N_}},
    {1, 0x92, {PV(W0(I("%XEkmovw", KG, Rd))), N_, PV(W0(I("%XEkmovb", KG, Rd))),
               PV(WS(I("%XEkmovd", KG, Rd), I("%XEkmovq", KG, Rdq)))}},
    {1, 0x93, {PV(W0(I("%XEkmovw", Gd, KR))), N_, PV(W0(I("%XEkmovb", Gd, KR))),
               PV(WS(I("%XEkmovd", Gd, KR), I("%XEkmovq", Gdq, KR)))}},
    {1, 0xc2, {W0(I("vcmpps", KG, Vex, EXx, SAE, CMP)), W0(I("vcmpss", KG, Vexx, EXdS, SAE, CMP)),
               W1(I("vcmppd", KG, Vex, EXx, SAE, CMP)), W1(I("vcmpsd", KG, Vexx, EXqS, SAE, CMP))}},
    {1, 0xc4, P66(V128(A_(I("vpinsrw", XMx, Vexx, Edw, Ib))))},
    {1, 0xc5, P66(V128(A_(I("vpextrw", Gdq, XSx, Ib))))},
    {1, 0xc6, {PS("vshuf", XM, Vex, EXx, Ib), N_, PD("vshuf", XM, Vex, EXx, Ib), N_}},
    {1, 0xd1, P66(A_(I("vpsrlw", XM, Vex, EXxmm)))},
    {1, 0xd2, P66(W0(I("vpsrld", XM, Vex, EXxmm)))},
    {1, 0xd3, P66(W1(I("vpsrlq", XM, Vex, EXxmm)))},
    {1, 0xd4, IQ("vpaddq")},
    {1, 0xd5, IBW("vpmullw")},
    {1, 0xd6, P66(V128(WS(I("vmovd", EXdS, XMx), I("vmovq", EXqS, XMx))))},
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
    {1, 0xe6, {N_, WS(I("vcvtdq2pd", XM, EXhb), I("vcvtqq2pd", XM, EXx, RC)), W1(I("vcvttpd2dq%XY", XMh, EXx, SAE)),
               W1(I("vcvtpd2dq%XY", XMh, EXx, RC))}},
    {1, 0xe7, P66(W0(I("vmovntdq", MxS, XM)))},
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

    // Map 2 (0F 38).
    {2, 0x00, IBW("vpshufb")},
    {2, 0x04, IBW("vpmaddubsw")},
    {2, 0x0b, IBW("vpmulhrsw")},
    {2, 0x0c, P66(W0(I("vpermilps", XM, Vex, EXx)))},
    {2, 0x0d, P66(W1(I("vpermilpd", XM, Vex, EXx)))},
    {2, 0x10, {N_, W0(I("vpmovuswb", EXh, XM)), W1(I("vpsrlvw", XM, Vex, EXn)), N_}},
    {2, 0x11, {N_, W0(I("vpmovusdb", EXqu, XM)), W1(I("vpsravw", XM, Vex, EXn)), N_}},
    {2, 0x12, {N_, W0(I("vpmovusqb", EXe, XM)), W1(I("vpsllvw", XM, Vex, EXn)), N_}},
    {2, 0x13, {N_, W0(I("vpmovusdw", EXh, XM)), W0(I("vcvtph2ps", XM, EXh, SAE)), N_}},
    {2, 0x14, {N_, W0(I("vpmovusqw", EXqu, XM)), A_(I("vprorv%DQ", XM, Vex, EXx)), N_}},
    {2, 0x15, {N_, W0(I("vpmovusqd", EXh, XM)), A_(I("vprolv%DQ", XM, Vex, EXx)), N_}},
    {2, 0x16, P66(V256(A_(I("vpermp%XW", XM, Vex, EXx))))},
    {2, 0x18, P66(W0(I("vbroadcastss", XM, EXdS)))},
    {2, 0x19, P66(V256(WS(I("vbroadcastf32x2", XM, EXqS), I("vbroadcastsd", XM, EXqS))))},
    {2, 0x1a, P66(V256(WS(I("vbroadcastf32x4", XM, Mxmm), I("vbroadcastf64x2", XM, Mxmm))))},
    {2, 0x1b, P66(V512(WS(I("vbroadcastf32x8", XM, Mymm), I("vbroadcastf64x4", XM, Mymm))))},
    {2, 0x1c, P66(A_(I("vpabsb", XM, EXn)))},
    {2, 0x1d, P66(A_(I("vpabsw", XM, EXn)))},
    {2, 0x1e, P66(W0(I("vpabsd", XM, EXx)))},
    {2, 0x1f, P66(W1(I("vpabsq", XM, EXx)))},
    {2, 0x20, {N_, W0(I("vpmovswb", EXh, XM)), A_(I("vpmovsxbw", XM, EXh)), N_}},
    {2, 0x21, {N_, W0(I("vpmovsdb", EXqu, XM)), A_(I("vpmovsxbd", XM, EXqu)), N_}},
    {2, 0x22, {N_, W0(I("vpmovsqb", EXe, XM)), A_(I("vpmovsxbq", XM, EXe)), N_}},
    {2, 0x23, {N_, W0(I("vpmovsdw", EXh, XM)), A_(I("vpmovsxwd", XM, EXh)), N_}},
    {2, 0x24, {N_, W0(I("vpmovsqw", EXqu, XM)), A_(I("vpmovsxwq", XM, EXqu)), N_}},
    {2, 0x25, {N_, W0(I("vpmovsqd", EXh, XM)), W0(I("vpmovsxdq", XM, EXh)), N_}},
    {2, 0x26, {N_, A_(I("vptestnm%BW", KG, Vex, EXn)), A_(I("vptestm%BW", KG, Vex, EXn)), N_}},
    {2, 0x27, {N_, A_(I("vptestnm%DQ", KG, Vex, EXx)), A_(I("vptestm%DQ", KG, Vex, EXx)), N_}},
    {2, 0x28, {N_, A_(I("vpmovm2%BW", XM, KR)), W1(I("vpmuldq", XM, Vex, EXx)), N_}},
    {2, 0x29, {N_, A_(I("vpmov%BW2m", KG, XS)), W1(I("vpcmpeqq", KG, Vex, EXx)), N_}},
    {2, 0x2a, {N_, W1(I("vpbroadcastmb2q", XM, KR)), W0(I("vmovntdqa", XM, MxS)), N_}},
    {2, 0x2b, P66(W0(I("vpackusdw", XM, Vex, EXx)))},
    {2, 0x2c, P66(A_(I("vscalefp%XW", XM, Vex, EXx, RC)))},
    {2, 0x2d, P66(A_(I("vscalefs%XW", XMx, Vexx, EXdq, RC)))},
    {2, 0x30, {N_, W0(I("vpmovwb", EXh, XM)), A_(I("vpmovzxbw", XM, EXh)), N_}},
    {2, 0x31, {N_, W0(I("vpmovdb", EXqu, XM)), A_(I("vpmovzxbd", XM, EXqu)), N_}},
    {2, 0x32, {N_, W0(I("vpmovqb", EXe, XM)), A_(I("vpmovzxbq", XM, EXe)), N_}},
    {2, 0x33, {N_, W0(I("vpmovdw", EXh, XM)), A_(I("vpmovzxwd", XM, EXh)), N_}},
    {2, 0x34, {N_, W0(I("vpmovqw", EXqu, XM)), A_(I("vpmovzxwq", XM, EXqu)), N_}},
    {2, 0x35, {N_, W0(I("vpmovqd", EXh, XM)), W0(I("vpmovzxdq", XM, EXh)), N_}},
    {2, 0x36, P66(V256(A_(I("vperm%DQ", XM, Vex, EXx))))},
    {2, 0x37, P66(W1(I("vpcmpgtq", KG, Vex, EXx)))},
    {2, 0x38, {N_, A_(I("vpmovm2%DQ", XM, KR)), A_(I("vpminsb", XM, Vex, EXn)), N_}},
    {2, 0x39, {N_, A_(I("vpmov%DQ2m", KG, XS)), A_(I("vpmins%DQ", XM, Vex, EXx)), N_}},
    {2, 0x3a, {N_, W0(I("vpbroadcastmw2d", XM, KR)), A_(I("vpminuw", XM, Vex, EXn)), N_}},
    {2, 0x3b, IDQ("vpminu")},
    {2, 0x3c, IBW("vpmaxsb")},
    {2, 0x3d, IDQ("vpmaxs")},
    {2, 0x3e, IBW("vpmaxuw")},
    {2, 0x3f, IDQ("vpmaxu")},
    {2, 0x40, IDQ("vpmull")},
    {2, 0x42, P66(A_(I("vgetexpp%XW", XM, EXx, SAE)))},
    {2, 0x43, P66(A_(I("vgetexps%XW", XMx, Vexx, EXdq, SAE)))},
    {2, 0x44, P66(A_(I("vplzcnt%DQ", XM, EXx)))},
    {2, 0x45, IDQ("vpsrlv")},
    {2, 0x46, IDQ("vpsrav")},
    {2, 0x47, IDQ("vpsllv")},
    {2, 0x49, {PVM(W0(REG(EREG_2_49_NP))), N_, PVM(W0(REG(EREG_2_49_66))), N_}},
    {2, 0x4b, {N_, PVM(W0(I("%XEtilestored", Mtile, TMM))), PVM(W0(I("%XEtileloaddt1", TMM, Mtile))),
               PVM(W0(I("%XEtileloadd", TMM, Mtile)))}},
    {2, 0x4c, P66(A_(I("vrcp14p%XW", XM, EXx)))},
    {2, 0x4d, P66(A_(I("vrcp14s%XW", XMx, Vexx, EXdq)))},
    {2, 0x4e, P66(A_(I("vrsqrt14p%XW", XM, EXx)))},
    {2, 0x4f, P66(A_(I("vrsqrt14s%XW", XMx, Vexx, EXdq)))},
    {2, 0x50, VNNI("vpdpb", "d")},
    {2, 0x51, VNNI("vpdpb", "ds")},
    {2, 0x52, {W0(I("vdpphps", XM, Vex, EXx)), W0(I("vdpbf16ps", XM, Vex, EXx)), W0(I("%XEvpdpwssd", XM, Vex, EXx)),
               V512(W0(I("vp4dpwssd", XM, Vex, Mxmm)))}},
    {2, 0x53, {N_, N_, W0(I("%XEvpdpwssds", XM, Vex, EXx)), V512(W0(I("vp4dpwssds", XM, Vex, Mxmm)))}},
    {2, 0x54, P66(A_(I("vpopcnt%BW", XM, EXn)))},
    {2, 0x55, P66(A_(I("vpopcnt%DQ", XM, EXx)))},
    {2, 0x58, P66(W0(I("vpbroadcastd", XM, EXdS)))},
    {2, 0x59, P66(WS(I("vbroadcasti32x2", XM, EXqS), I("vpbroadcastq", XM, EXqS)))},
    {2, 0x5a, P66(V256(WS(I("vbroadcasti32x4", XM, Mxmm), I("vbroadcasti64x2", XM, Mxmm))))},
    {2, 0x5b, P66(V512(WS(I("vbroadcasti32x8", XM, Mymm), I("vbroadcasti64x4", XM, Mymm))))},
    {2, 0x62, P66(A_(I("vpexpand%BW", XM, EXbw)))},
    {2, 0x63, P66(A_(I("vpcompress%BW", EXbw, XM)))},
    {2, 0x64, IDQ("vpblendm")},
    {2, 0x65, P66(A_(I("vblendmp%XW", XM, Vex, EXx)))},
    {2, 0x66, P66(A_(I("vpblendm%BW", XM, Vex, EXn)))},
    {2, 0x67, P66(W0(I("vcvt2ps2phx", XM, Vex, EXx, RC)))},
    {2, 0x68, PF2(A_(I("vp2intersect%DQ", KG, Vex, EXx)))},
    {2, 0x70, P66(W1(I("vpshldvw", XM, Vex, EXn)))},
    {2, 0x71, IDQ("vpshldv")},
    {2, 0x72, {N_, W0(I("vcvtneps2bf16%XY", XMh, EXx)), W1(I("vpshrdvw", XM, Vex, EXn)),
               W0(I("vcvtne2ps2bf16", XM, Vex, EXx))}},
    {2, 0x73, IDQ("vpshrdv")},
    {2, 0x74, FP8("bf8")},
    {2, 0x75, P66(A_(I("vpermi2%BW", XM, Vex, EXn)))},
    {2, 0x76, IDQ("vpermi2")},
    {2, 0x77, P66(A_(I("vpermi2p%XW", XM, Vex, EXx)))},
    {2, 0x78, P66(W0(I("vpbroadcastb", XM, EXb)))},
    {2, 0x79, P66(W0(I("vpbroadcastw", XM, EXwS)))},
    {2, 0x7a, P66(W0(I("vpbroadcastb", XM, Rd)))},
    {2, 0x7b, P66(W0(I("vpbroadcastw", XM, Rd)))},
    {2, 0x7c, P66(A_(I("vpbroadcastK", XM, Rdq)))},
    {2, 0x7d, P66(A_(I("vpermt2%BW", XM, Vex, EXn)))},
    {2, 0x7e, IDQ("vpermt2")},
    {2, 0x7f, P66(A_(I("vpermt2p%XW", XM, Vex, EXx)))},
    {2, 0x83, P66(W1(I("vpmultishiftqb", XM, Vex, EXx)))},
    {2, 0x88, P66(A_(I("vexpandp%XW", XM, EXel)))},
    {2, 0x89, P66(A_(I("vpexpand%DQ", XM, EXel)))},
    {2, 0x8a, P66(A_(I("vcompressp%XW", EXel, XM)))},
    {2, 0x8b, P66(A_(I("vpcompress%DQ", EXel, XM)))},
    {2, 0x8d, P66(A_(I("vperm%BW", XM, Vex, EXn)))},
    {2, 0x8f, P66(W0(I("vpshufbitqmb", KG, Vex, EXn)))},
    {2, 0x90, P66(A_(I("vpgatherd%DQ", XMGD, MVD)))},
    {2, 0x91, P66(A_(I("vpgatherq%DQ", XMGQ, MVQ)))},
    {2, 0x92, P66(A_(I("vgatherdp%XW", XMGD, MVD)))},
    {2, 0x93, P66(A_(I("vgatherqp%XW", XMGQ, MVQ)))},
    {2, 0x96, FMA_P("vfmaddsub132")},
    {2, 0x97, FMA_P("vfmsubadd132")},
    {2, 0x98, FMA_P("vfmadd132")},
    {2, 0x99, FMA_S("vfmadd132")},
    {2, 0x9a, {N_, N_, A_(I("vfmsub132p%XW", XM, Vex, EXx, RC)), V512(W0(I("v4fmaddps", XM, Vex, Mxmm)))}},
    {2, 0x9b, {N_, N_, A_(I("vfmsub132s%XW", XMx, Vexx, EXdq, RC)), W0(I("v4fmaddss", XMx, Vexx, Mxmm))}},
    {2, 0x9c, FMA_P("vfnmadd132")},
    {2, 0x9d, FMA_S("vfnmadd132")},
    {2, 0x9e, FMA_P("vfnmsub132")},
    {2, 0x9f, FMA_S("vfnmsub132")},
    {2, 0xa0, P66(A_(I("vpscatterd%DQ", MVD, XMGD)))},
    {2, 0xa1, P66(A_(I("vpscatterq%DQ", MVQ, XMGQ)))},
    {2, 0xa2, P66(A_(I("vscatterdp%XW", MVD, XMGD)))},
    {2, 0xa3, P66(A_(I("vscatterqp%XW", MVQ, XMGQ)))},
    {2, 0xa6, FMA_P("vfmaddsub213")},
    {2, 0xa7, FMA_P("vfmsubadd213")},
    {2, 0xa8, FMA_P("vfmadd213")},
    {2, 0xa9, FMA_S("vfmadd213")},
    {2, 0xaa, {N_, N_, A_(I("vfmsub213p%XW", XM, Vex, EXx, RC)), V512(W0(I("v4fnmaddps", XM, Vex, Mxmm)))}},
    {2, 0xab, {N_, N_, A_(I("vfmsub213s%XW", XMx, Vexx, EXdq, RC)), W0(I("v4fnmaddss", XMx, Vexx, Mxmm))}},
    {2, 0xac, FMA_P("vfnmadd213")},
    {2, 0xad, FMA_S("vfnmadd213")},
    {2, 0xae, FMA_P("vfnmsub213")},
    {2, 0xaf, FMA_S("vfnmsub213")},
    {2, 0xb4, P66(W1(I("%XEvpmadd52luq", XM, Vex, EXx)))},
    {2, 0xb5, P66(W1(I("%XEvpmadd52huq", XM, Vex, EXx)))},
    {2, 0xb6, FMA_P("vfmaddsub231")},
    {2, 0xb7, FMA_P("vfmsubadd231")},
    {2, 0xb8, FMA_P("vfmadd231")},
    {2, 0xb9, FMA_S("vfmadd231")},
    {2, 0xba, FMA_P("vfmsub231")},
    {2, 0xbb, FMA_S("vfmsub231")},
    {2, 0xbc, FMA_P("vfnmadd231")},
    {2, 0xbd, FMA_S("vfnmadd231")},
    {2, 0xbe, FMA_P("vfnmsub231")},
    {2, 0xbf, FMA_S("vfnmsub231")},
    {2, 0xc4, P66(A_(I("vpconflict%DQ", XM, EXx)))},
    {2, 0xc6, P66(V512(A_(REG(EREG_2_C6))))},
    {2, 0xc7, P66(V512(A_(REG(EREG_2_C7))))},
    {2, 0xc8, P66(V512(A_(I("vexp2p%XW", XM, EXx, SAE))))},
    {2, 0xca, P66(V512(A_(I("vrcp28p%XW", XM, EXx, SAE))))},
    {2, 0xcb, P66(A_(I("vrcp28s%XW", XMx, Vexx, EXdq, SAE)))},
    {2, 0xcc, P66(V512(A_(I("vrsqrt28p%XW", XM, EXx, SAE))))},
    {2, 0xcd, P66(A_(I("vrsqrt28s%XW", XMx, Vexx, EXdq, SAE)))},
    {2, 0xcf, P66(W0(I("%XEvgf2p8mulb", XM, Vex, EXn)))},
    {2, 0xd2, VNNIW("")},
    {2, 0xd3, VNNIW("s")},
    {2, 0xda, {N_, W0(I("%XEvsm4key4", XM, Vex, EXn)), N_, W0(I("%XEvsm4rnds4", XM, Vex, EXn))}},
    {2, 0xdc, P66(A_(I("%XEvaesenc", XM, Vex, EXn)))},
    {2, 0xdd, P66(A_(I("%XEvaesenclast", XM, Vex, EXn)))},
    {2, 0xde, P66(A_(I("%XEvaesdec", XM, Vex, EXn)))},
    {2, 0xdf, P66(A_(I("%XEvaesdeclast", XM, Vex, EXn)))},
    {2, 0xe0, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe1, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe2, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe3, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe4, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe5, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe6, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe7, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe8, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xe9, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xea, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xeb, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xec, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xed, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xee, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xef, P66(PVM(A_(I("%XEcmp%CCxadd", Mdq, Gdq, VexG))))},
    {2, 0xf2, PNP(PV(A_(I("%NFandn", Gdq, VexG, Edq))))},
    {2, 0xf3, PNP(PV(A_(REG(EREG_2_F3))))},
    {2, 0xf5, {PV(A_(I("%NFbzhi", Gdq, Edq, VexG))), PV(A_(I("%XEpext", Gdq, VexG, Edq))), N_,
               PV(A_(I("%XEpdep", Gdq, VexG, Edq)))}},
    {2, 0xf6, PF2(PV(A_(I("%XEmulx", Gdq, VexG, Edq))))},
    {2, 0xf7, {PV(A_(I("%NFbextr", Gdq, Edq, VexG))), PV(A_(I("%XEsarx", Gdq, Edq, VexG))),
               PV(A_(I("%XEshlx", Gdq, Edq, VexG))), PV(A_(I("%XEshrx", Gdq, Edq, VexG)))}},

    // Map 3 (0F 3A).
    {3, 0x00, P66(V256(W1(I("vpermq", XM, EXx, Ib))))},
    {3, 0x01, P66(V256(W1(I("vpermpd", XM, EXx, Ib))))},
    {3, 0x03, P66(A_(I("valign%DQ", XM, Vex, EXx, Ib)))},
    {3, 0x04, P66(W0(I("vpermilps", XM, EXx, Ib)))},
    {3, 0x05, P66(W1(I("vpermilpd", XM, EXx, Ib)))},
    {3, 0x08, {W0(I("vrndscaleph", XM, EXxw, SAE, Ib)), N_, W0(I("vrndscaleps", XM, EXx, SAE, Ib)),
               A_(I("vrndscale%XB", XM, EXxw, Ib))}},
    {3, 0x09, P66(W1(I("vrndscalepd", XM, EXx, SAE, Ib)))},
    {3, 0x0a, {W0(I("vrndscalesh", XMx, Vexx, EXwS, SAE, Ib)), N_, W0(I("vrndscaless", XMx, Vexx, EXdS, SAE, Ib)), N_}},
    {3, 0x0b, P66(W1(I("vrndscalesd", XMx, Vexx, EXqS, SAE, Ib)))},
    {3, 0x0f, P66(A_(I("vpalignr", XM, Vex, EXn, Ib)))},
    {3, 0x14, P66(V128(A_(I("vpextrb", Edb, XMx, Ib))))},
    {3, 0x15, P66(V128(A_(I("vpextrw", Edw, XMx, Ib))))},
    {3, 0x16, P66(V128(A_(I("vpextrK", Edq, XMx, Ib))))},
    {3, 0x17, P66(V128(A_(I("vextractps", Ed, XMx, Ib))))},
    {3, 0x18, P66(V256(WS(I("vinsertf32x4", XM, Vex, EXxmm, Ib), I("vinsertf64x2", XM, Vex, EXxmm, Ib))))},
    {3, 0x19, P66(V256(WS(I("vextractf32x4", EXxmm, XM, Ib), I("vextractf64x2", EXxmm, XM, Ib))))},
    {3, 0x1a, P66(V512(WS(I("vinsertf32x8", XM, Vex, EXymm, Ib), I("vinsertf64x4", XM, Vex, EXymm, Ib))))},
    {3, 0x1b, P66(V512(WS(I("vextractf32x8", EXymm, XM, Ib), I("vextractf64x4", EXymm, XM, Ib))))},
    {3, 0x1d, P66(W0(I("vcvtps2ph", EXh, XM, SAE, Ib)))},
    {3, 0x1e, P66(A_(I("vpcmpu%DQ", KG, Vex, EXx, VPCMP)))},
    {3, 0x1f, P66(A_(I("vpcmp%DQ", KG, Vex, EXx, VPCMP)))},
    {3, 0x20, P66(V128(A_(I("vpinsrb", XMx, Vexx, Edb, Ib))))},
    {3, 0x21, P66(V128(W0(I("vinsertps", XMx, Vexx, EXdS, Ib))))},
    {3, 0x22, P66(V128(A_(I("vpinsrK", XMx, Vexx, Edq, Ib))))},
    {3, 0x23, P66(V256(WS(I("vshuff32x4", XM, Vex, EXx, Ib), I("vshuff64x2", XM, Vex, EXx, Ib))))},
    {3, 0x25, P66(A_(I("vpternlog%DQ", XM, Vex, EXx, Ib)))},
    {3, 0x26, {W0(I("vgetmantph", XM, EXxw, SAE, Ib)), N_, A_(I("vgetmantp%XW", XM, EXx, SAE, Ib)),
               A_(I("vgetmant%XB", XM, EXxw, Ib))}},
    {3, 0x27, {W0(I("vgetmantsh", XMx, Vexx, EXwS, SAE, Ib)), N_, A_(I("vgetmants%XW", XMx, Vexx, EXdq, SAE, Ib)), N_}},
    {3, 0x38, P66(V256(WS(I("vinserti32x4", XM, Vex, EXxmm, Ib), I("vinserti64x2", XM, Vex, EXxmm, Ib))))},
    {3, 0x39, P66(V256(WS(I("vextracti32x4", EXxmm, XM, Ib), I("vextracti64x2", EXxmm, XM, Ib))))},
    {3, 0x3a, P66(V512(WS(I("vinserti32x8", XM, Vex, EXymm, Ib), I("vinserti64x4", XM, Vex, EXymm, Ib))))},
    {3, 0x3b, P66(V512(WS(I("vextracti32x8", EXymm, XM, Ib), I("vextracti64x4", EXymm, XM, Ib))))},
    {3, 0x3e, P66(A_(I("vpcmpu%BW", KG, Vex, EXn, VPCMP)))},
    {3, 0x3f, P66(A_(I("vpcmp%BW", KG, Vex, EXn, VPCMP)))},
    {3, 0x42, {N_, W0(I("%XEvmpsadbw", XM, Vex, EXn, Ib)), W0(I("vdbpsadbw", XM, Vex, EXn, Ib)), N_}},
    {3, 0x43, P66(V256(WS(I("vshufi32x4", XM, Vex, EXx, Ib), I("vshufi64x2", XM, Vex, EXx, Ib))))},
    {3, 0x44, P66(A_(I("%XEvpclmulqdq", XM, Vex, EXn, PCLMUL)))},
    {3, 0x50, P66(A_(I("vrangep%XW", XM, Vex, EXx, SAE, Ib)))},
    {3, 0x51, P66(A_(I("vranges%XW", XMx, Vexx, EXdq, SAE, Ib)))},
    {3, 0x52, {A_(I("vminmaxp%XH", XM, Vex, EXxw, SAE, Ib)), N_, A_(I("vminmaxp%XW", XM, Vex, EXx, SAE, Ib)),
               A_(I("vminmax%XB", XM, Vex, EXxw, Ib))}},
    {3, 0x53, {A_(I("vminmaxs%XH", XMx, Vexx, EXwS, SAE, Ib)), N_, A_(I("vminmaxs%XW", XMx, Vexx, EXdq, SAE, Ib)), N_}},
    {3, 0x54, P66(A_(I("vfixupimmp%XW", XM, Vex, EXx, SAE, Ib)))},
    {3, 0x55, P66(A_(I("vfixupimms%XW", XMx, Vexx, EXdq, SAE, Ib)))},
    {3, 0x56, {W0(I("vreduceph", XM, EXxw, SAE, Ib)), N_, A_(I("vreducep%XW", XM, EXx, SAE, Ib)),
               A_(I("vreduce%XB", XM, EXxw, Ib))}},
    {3, 0x57, {W0(I("vreducesh", XMx, Vexx, EXwS, SAE, Ib)), N_, A_(I("vreduces%XW", XMx, Vexx, EXdq, SAE, Ib)), N_}},
    {3, 0x66, {W0(I("vfpclassph%XZ", KG, EXxw, Ib)), N_, A_(I("vfpclassp%XW%XZ", KG, EXx, Ib)),
               A_(I("vfpclass%XB%XZ", KG, EXxw, Ib))}},
    {3, 0x67, {W0(I("vfpclasssh", KG, EXwS, Ib)), N_, A_(I("vfpclasss%XW", KG, EXdq, Ib)), N_}},
    {3, 0x70, P66(W1(I("vpshldw", XM, Vex, EXn, Ib)))},
    {3, 0x71, P66(A_(I("vpshld%DQ", XM, Vex, EXx, Ib)))},
    {3, 0x72, P66(W1(I("vpshrdw", XM, Vex, EXn, Ib)))},
    {3, 0x73, P66(A_(I("vpshrd%DQ", XM, Vex, EXx, Ib)))},
    {3, 0xc2, {W0(I("vcmpph", KG, Vex, EXxw, SAE, CMP)), W0(I("vcmpsh", KG, Vexx, EXwS, SAE, CMP)), N_,
               A_(I("vcmp%XB", KG, Vex, EXxw, CMP))}},
    {3, 0xce, P66(W1(I("%XEvgf2p8affineqb", XM, Vex, EXx, Ib)))},
    {3, 0xcf, P66(W1(I("%XEvgf2p8affineinvqb", XM, Vex, EXx, Ib)))},
    {3, 0xf0, PF2(PV(A_(I("%XErorxS", Gdq, Edq, Ib))))},

    // Map 4 (promoted legacy instructions).
    {4, 0x00, LEG(I("%NFaddB", VexGb, Eb, Gb))},
    {4, 0x01, LEG(I("%NFaddS", VexGv, Ev, Gv))},
    {4, 0x02, LEG(I("%NFaddB", VexGb, Gb, Eb))},
    {4, 0x03, LEG(I("%NFaddS", VexGv, Gv, Ev))},
    {4, 0x08, LEG(I("%NForB", VexGb, Eb, Gb))},
    {4, 0x09, LEG(I("%NForS", VexGv, Ev, Gv))},
    {4, 0x0a, LEG(I("%NForB", VexGb, Gb, Eb))},
    {4, 0x0b, LEG(I("%NForS", VexGv, Gv, Ev))},
    {4, 0x10, LEG(I("adcB", VexGb, Eb, Gb))},
    {4, 0x11, LEG(I("adcS", VexGv, Ev, Gv))},
    {4, 0x12, LEG(I("adcB", VexGb, Gb, Eb))},
    {4, 0x13, LEG(I("adcS", VexGv, Gv, Ev))},
    {4, 0x18, LEG(I("sbbB", VexGb, Eb, Gb))},
    {4, 0x19, LEG(I("sbbS", VexGv, Ev, Gv))},
    {4, 0x1a, LEG(I("sbbB", VexGb, Gb, Eb))},
    {4, 0x1b, LEG(I("sbbS", VexGv, Gv, Ev))},
    {4, 0x20, LEG(I("%NFandB", VexGb, Eb, Gb))},
    {4, 0x21, LEG(I("%NFandS", VexGv, Ev, Gv))},
    {4, 0x22, LEG(I("%NFandB", VexGb, Gb, Eb))},
    {4, 0x23, LEG(I("%NFandS", VexGv, Gv, Ev))},
    {4, 0x24, LEG(I("%NFshldS", VexGv, Ev, Gv, Ib))},
    {4, 0x28, LEG(I("%NFsubB", VexGb, Eb, Gb))},
    {4, 0x29, LEG(I("%NFsubS", VexGv, Ev, Gv))},
    {4, 0x2a, LEG(I("%NFsubB", VexGb, Gb, Eb))},
    {4, 0x2b, LEG(I("%NFsubS", VexGv, Gv, Ev))},
    {4, 0x2c, LEG(I("%NFshrdS", VexGv, Ev, Gv, Ib))},
    {4, 0x30, LEG(I("%NFxorB", VexGb, Eb, Gb))},
    {4, 0x31, LEG(I("%NFxorS", VexGv, Ev, Gv))},
    {4, 0x32, LEG(I("%NFxorB", VexGb, Gb, Eb))},
    {4, 0x33, LEG(I("%NFxorS", VexGv, Gv, Ev))},
    {4, 0x38, LEG(I("%NEccmp%SCB%DF", Eb, Gb))},
    {4, 0x39, LEG(I("%NEccmp%SCS%DF", Ev, Gv))},
    {4, 0x3a, LEG(I("%NEccmp%SCB%DF", Gb, Eb))},
    {4, 0x3b, LEG(I("%NEccmp%SCS%DF", Gv, Ev))},
    {4, 0x40, {A_(I("%NE%CFcmovoS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovoS", VexGv, CFA, CFB)), A_(I("set%ZUo", Eb))}},
    {4, 0x41, {A_(I("%NE%CFcmovnoS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovnoS", VexGv, CFA, CFB)),
     A_(I("set%ZUno", Eb))}},
    {4, 0x42, {A_(I("%NE%CFcmovbS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovbS", VexGv, CFA, CFB)), A_(I("set%ZUb", Eb))}},
    {4, 0x43, {A_(I("%NE%CFcmovaeS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovaeS", VexGv, CFA, CFB)),
     A_(I("set%ZUae", Eb))}},
    {4, 0x44, {A_(I("%NE%CFcmoveS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmoveS", VexGv, CFA, CFB)), A_(I("set%ZUe", Eb))}},
    {4, 0x45, {A_(I("%NE%CFcmovneS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovneS", VexGv, CFA, CFB)),
     A_(I("set%ZUne", Eb))}},
    {4, 0x46, {A_(I("%NE%CFcmovbeS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovbeS", VexGv, CFA, CFB)),
     A_(I("set%ZUbe", Eb))}},
    {4, 0x47, {A_(I("%NE%CFcmovaS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovaS", VexGv, CFA, CFB)), A_(I("set%ZUa", Eb))}},
    {4, 0x48, {A_(I("%NE%CFcmovsS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovsS", VexGv, CFA, CFB)), A_(I("set%ZUs", Eb))}},
    {4, 0x49, {A_(I("%NE%CFcmovnsS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovnsS", VexGv, CFA, CFB)),
     A_(I("set%ZUns", Eb))}},
    {4, 0x4a, {A_(I("%NE%CFcmovpS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovpS", VexGv, CFA, CFB)), A_(I("set%ZUp", Eb))}},
    {4, 0x4b, {A_(I("%NE%CFcmovnpS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovnpS", VexGv, CFA, CFB)),
     A_(I("set%ZUnp", Eb))}},
    {4, 0x4c, {A_(I("%NE%CFcmovlS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovlS", VexGv, CFA, CFB)), A_(I("set%ZUl", Eb))}},
    {4, 0x4d, {A_(I("%NE%CFcmovgeS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovgeS", VexGv, CFA, CFB)),
     A_(I("set%ZUge", Eb))}},
    {4, 0x4e, {A_(I("%NE%CFcmovleS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovleS", VexGv, CFA, CFB)),
     A_(I("set%ZUle", Eb))}},
    {4, 0x4f, {A_(I("%NE%CFcmovgS", VexGv, CFA, CFB)), N_, A_(I("%NE%CFcmovgS", VexGv, CFA, CFB)), A_(I("set%ZUg", Eb))}},
    {4, 0x60, LEG(I("movbeS", Gv, Mv))},
    {4, 0x61, LEG(I("movbeS", Mv, Gv))},
    {4, 0x65, P66(A_(I("wrussK", Mdq, Gdq)))},
    {4, 0x66, {A_(I("wrssK", Mdq, Gdq)), A_(I("adoxS", VexG, Gdq, Edq)), A_(I("adcxS", VexG, Gdq, Edq)), N_}},
    {4, 0x69, LEG(I("%NFimul%ZUS", Gv, Ev, Iv))},
    {4, 0x6b, LEG(I("%NFimul%ZUS", Gv, Ev, sIb))},
    {4, 0x80, LEG(REG(EREG_4_80))},
    {4, 0x81, LEG(REG(EREG_4_81))},
    {4, 0x83, LEG(REG(EREG_4_83))},
    {4, 0x84, LEG(I("%NEctest%SCB%DF", Eb, Gb))},
    {4, 0x85, LEG(I("%NEctest%SCS%DF", Ev, Gv))},
    {4, 0x88, LEG(I("%NFpopcntS", Gv, Ev))},
    {4, 0x8f, PNP(A_(REG(EREG_4_8F)))},
    {4, 0xa5, LEG(I("%NFshldS", VexGv, Ev, Gv, CL))},
    {4, 0xad, LEG(I("%NFshrdS", VexGv, Ev, Gv, CL))},
    {4, 0xaf, LEG(I("%NFimulS", VexGv, Gv, Ev))},
    {4, 0xc0, LEG(REG(EREG_4_C0))},
    {4, 0xc1, LEG(REG(EREG_4_C1))},
    {4, 0xd0, LEG(REG(EREG_4_D0))},
    {4, 0xd1, LEG(REG(EREG_4_D1))},
    {4, 0xd2, LEG(REG(EREG_4_D2))},
    {4, 0xd3, LEG(REG(EREG_4_D3))},
    {4, 0xd4, PNP(A_(I("sha1rnds4", XMx, EXxmm, Ib)))},
    {4, 0xd8, {A_(I("sha1nexte", XMx, EXxmm)), A_(REG(EREG_4_D8_F3)), N_, N_}},
    {4, 0xd9, PNP(A_(I("sha1msg1", XMx, EXxmm)))},
    {4, 0xda, {A_(I("sha1msg2", XMx, EXxmm)), A_(MOD(EMOD_4_DA_F3)), N_, N_}},
    {4, 0xdb, {A_(I("sha256rnds2", XMx, EXxmm, XMM0)), A_(MOD(EMOD_4_DB_F3)), N_, N_}},
    {4, 0xdc, {A_(I("sha256msg1", XMx, EXxmm)), A_(I("aesenc128kl", XMx, M)), N_, N_}},
    {4, 0xdd, {A_(I("sha256msg2", XMx, EXxmm)), A_(I("aesdec128kl", XMx, M)), N_, N_}},
    {4, 0xde, PF3(A_(I("aesenc256kl", XMx, M)))},
    {4, 0xdf, PF3(A_(I("aesdec256kl", XMx, M)))},
    {4, 0xf0, {A_(I("crc32A", Gdq, Eb)), A_(I("invept", Gq, Mo)), N_, N_}},
    {4, 0xf1, {A_(I("crc32Q", Gdq, Ev)), A_(I("invvpid", Gq, Mo)), A_(I("crc32Q", Gdq, Ev)), N_}},
    {4, 0xf2, PF3(A_(I("invpcid", Gq, Mo)))},
    {4, 0xf4, LEG(I("%NFtzcntS", Gv, Ev))},
    {4, 0xf5, LEG(I("%NFlzcntS", Gv, Ev))},
    {4, 0xf6, LEG(REG(EREG_4_F6))},
    {4, 0xf7, LEG(REG(EREG_4_F7))},
    {4, 0xf8, {N_, A_(MOD(EMOD_4_F8_F3)), A_(I("movdir64b", Gm, M)), A_(MOD(EMOD_4_F8_F2))}},
    {4, 0xf9, PNP(A_(I("movdiri", Mdq, Gdq)))},
    {4, 0xfe, LEG(REG(EREG_4_FE))},
    {4, 0xff, LEG(REG(EREG_4_FF))},

    // Map 5 (AVX512-FP16).
    {5, 0x10, PF3(W0(MOD(EMOD_5_10)))},
    {5, 0x11, PF3(W0(MOD(EMOD_5_11)))},
    {5, 0x18, FP8("hf8")},
    {5, 0x1b, FP8("hf8s")},
    {5, 0x1d, {W0(I("vcvtss2sh", XMx, Vexx, EXdS, RC)), N_, W0(I("vcvtps2phx%XY", XMh, EXx, RC)), N_}},
    {5, 0x1e, PF2(W0(I("vcvthf82ph", XM, EXh)))},
    {5, 0x2a, PF3(A_(I("vcvtsi2sh{%LQ|}", XMx, Vexx, RC, Edq)))},
    {5, 0x2c, PF3(A_(I("vcvttsh2si", Gdq, EXwS, SAE)))},
    {5, 0x2d, PF3(A_(I("vcvtsh2si", Gdq, EXwS, RC)))},
    {5, 0x2e, {W0(I("vucomish", XMx, EXwS, SAE)), A_(I("vucomxs%XH", XMx, EXwS, SAE)), A_(I("vucomis%XB", XMx, EXwS)),
               N_}},
    {5, 0x2f, {W0(I("vcomish", XMx, EXwS, SAE)), A_(I("vcomxs%XH", XMx, EXwS, SAE)), A_(I("vcomis%XB", XMx, EXwS)), N_}},
    {5, 0x42, P66(A_(I("vgetexp%XB", XM, EXxw)))},
    {5, 0x51, {W0(I("vsqrtph", XM, EXxw, RC)), W0(I("vsqrtsh", XMx, Vexx, EXwS, RC)), A_(I("vsqrt%XB", XM, EXxw)), N_}},
    {5, 0x58, FP16("vadd", RC)},
    {5, 0x59, FP16("vmul", RC)},
    {5, 0x5a, {W0(I("vcvtph2pd", XM, EXquw, SAE)), W0(I("vcvtsh2sd", XMx, Vexx, EXwS, SAE)),
               W1(I("vcvtpd2ph%XZ", XMq, EXx, RC)), W1(I("vcvtsd2sh", XMx, Vexx, EXqS, RC))}},
    {5, 0x5b, {WS(I("vcvtdq2ph%XY", XMh, EXx, RC), I("vcvtqq2ph%XZ", XMq, EXx, RC)),
               W0(I("vcvttph2dq", XM, EXhw, SAE)), W0(I("vcvtph2dq", XM, EXhw, RC)), N_}},
    {5, 0x5c, FP16("vsub", RC)},
    {5, 0x5d, FP16("vmin", SAE)},
    {5, 0x5e, FP16("vdiv", RC)},
    {5, 0x5f, FP16("vmax", SAE)},
    {5, 0x68, SATCVT("vcvtt", "ibs", SAE)},
    {5, 0x69, SATCVT("vcvt", "ibs", RC)},
    {5, 0x6a, SATCVT("vcvtt", "iubs", SAE)},
    {5, 0x6b, SATCVT("vcvt", "iubs", RC)},
    {5, 0x6c, {WS(I("vcvttps2udqs", XM, EXx, SAE), I("vcvttpd2udqs%XY", XMh, EXx, SAE)), A_(I("vcvttss2usis", Gdq, EXdS, SAE)),
               WS(I("vcvttps2uqqs", XM, EXhb, SAE), I("vcvttpd2uqqs", XM, EXx, SAE)), A_(I("vcvttsd2usis", Gdq, EXqS, SAE))}},
    {5, 0x6d, {WS(I("vcvttps2dqs", XM, EXx, SAE), I("vcvttpd2dqs%XY", XMh, EXx, SAE)), A_(I("vcvttss2sis", Gdq, EXdS, SAE)),
               WS(I("vcvttps2qqs", XM, EXhb, SAE), I("vcvttpd2qqs", XM, EXx, SAE)), A_(I("vcvttsd2sis", Gdq, EXqS, SAE))}},
    {5, 0x6e, {N_, V128(W0(I("vmovw", XMx, EXwS))), V128(A_(I("vmovw", XMx, Edw))), N_}},
    {5, 0x6f, {N_, WS(I("vmovrsd", XM, MxS), I("vmovrsq", XM, MxS)), N_, WS(I("vmovrsb", XM, MxS), I("vmovrsw", XM, MxS))}},
    {5, 0x74, FP8("bf8s")},
    {5, 0x78, {W0(I("vcvttph2udq", XM, EXhw, SAE)), A_(I("vcvttsh2usi", Gdq, EXwS, SAE)),
               W0(I("vcvttph2uqq", XM, EXquw, SAE)), N_}},
    {5, 0x79, {W0(I("vcvtph2udq", XM, EXhw, RC)), A_(I("vcvtsh2usi", Gdq, EXwS, RC)),
               W0(I("vcvtph2uqq", XM, EXquw, RC)), N_}},
    {5, 0x7a, {N_, N_, W0(I("vcvttph2qq", XM, EXquw, SAE)),
               WS(I("vcvtudq2ph%XY", XMh, EXx, RC), I("vcvtuqq2ph%XZ", XMq, EXx, RC))}},
    {5, 0x7b, {N_, A_(I("vcvtusi2sh{%LQ|}", XMx, Vexx, RC, Edq)), W0(I("vcvtph2qq", XM, EXquw, RC)), N_}},
    {5, 0x7c, {W0(I("vcvttph2uw", XM, EXxw, SAE)), N_, W0(I("vcvttph2w", XM, EXxw, SAE)), N_}},
    {5, 0x7d, {W0(I("vcvtph2uw", XM, EXxw, RC)), W0(I("vcvtw2ph", XM, EXxw, RC)), W0(I("vcvtph2w", XM, EXxw, RC)),
               W0(I("vcvtuw2ph", XM, EXxw, RC))}},
    {5, 0x7e, {N_, V128(W0(I("vmovw", EXwS, XMx))), V128(A_(I("vmovw", Edw, XMx))), N_}},

    // Map 6 (AVX512-FP16).
    {6, 0x13, {W0(I("vcvtsh2ss", XMx, Vexx, EXwS, SAE)), N_, W0(I("vcvtph2psx", XM, EXhw, SAE)), N_}},
    {6, 0x2c, {A_(I("vscalef%XB", XM, Vex, EXxw)), N_, W0(I("vscalefph", XM, Vex, EXxw, RC)), N_}},
    {6, 0x2d, P66(W0(I("vscalefsh", XMx, Vexx, EXwS, RC)))},
    {6, 0x42, P66(W0(I("vgetexpph", XM, EXxw, SAE)))},
    {6, 0x43, P66(W0(I("vgetexpsh", XMx, Vexx, EXwS, SAE)))},
    {6, 0x4c, {A_(I("vrcp%XB", XM, EXxw)), N_, W0(I("vrcpph", XM, EXxw)), N_}},
    {6, 0x4d, P66(W0(I("vrcpsh", XMx, Vexx, EXwS)))},
    {6, 0x4e, {A_(I("vrsqrt%XB", XM, EXxw)), N_, W0(I("vrsqrtph", XM, EXxw)), N_}},
    {6, 0x4f, P66(W0(I("vrsqrtsh", XMx, Vexx, EXwS)))},
    {6, 0x56, {N_, W0(I("vfmaddcph", XMD, Vex, EXx, RC)), N_, W0(I("vfcmaddcph", XMD, Vex, EXx, RC))}},
    {6, 0x57, {N_, W0(I("vfmaddcsh", XMDx, Vexx, EXdS, RC)), N_, W0(I("vfcmaddcsh", XMDx, Vexx, EXdS, RC))}},
    {6, 0x96, FMA_PH("vfmaddsub132")},
    {6, 0x97, FMA_PH("vfmsubadd132")},
    {6, 0x98, FMA_PHB("vfmadd132")},
    {6, 0x99, FMA_SH("vfmadd132")},
    {6, 0x9a, FMA_PHB("vfmsub132")},
    {6, 0x9b, FMA_SH("vfmsub132")},
    {6, 0x9c, FMA_PHB("vfnmadd132")},
    {6, 0x9d, FMA_SH("vfnmadd132")},
    {6, 0x9e, FMA_PHB("vfnmsub132")},
    {6, 0x9f, FMA_SH("vfnmsub132")},
    {6, 0xa6, FMA_PH("vfmaddsub213")},
    {6, 0xa7, FMA_PH("vfmsubadd213")},
    {6, 0xa8, FMA_PHB("vfmadd213")},
    {6, 0xa9, FMA_SH("vfmadd213")},
    {6, 0xaa, FMA_PHB("vfmsub213")},
    {6, 0xab, FMA_SH("vfmsub213")},
    {6, 0xac, FMA_PHB("vfnmadd213")},
    {6, 0xad, FMA_SH("vfnmadd213")},
    {6, 0xae, FMA_PHB("vfnmsub213")},
    {6, 0xaf, FMA_SH("vfnmsub213")},
    {6, 0xb6, FMA_PH("vfmaddsub231")},
    {6, 0xb7, FMA_PH("vfmsubadd231")},
    {6, 0xb8, FMA_PHB("vfmadd231")},
    {6, 0xb9, FMA_SH("vfmadd231")},
    {6, 0xba, FMA_PHB("vfmsub231")},
    {6, 0xbb, FMA_SH("vfmsub231")},
    {6, 0xbc, FMA_PHB("vfnmadd231")},
    {6, 0xbd, FMA_SH("vfnmadd231")},
    {6, 0xbe, FMA_PHB("vfnmsub231")},
    {6, 0xbf, FMA_SH("vfnmsub231")},
    {6, 0xd6, {N_, W0(I("vfmulcph", XMD, Vex, EXx, RC)), N_, W0(I("vfcmulcph", XMD, Vex, EXx, RC))}},
    {6, 0xd7, {N_, W0(I("vfmulcsh", XMDx, Vexx, EXdS, RC)), N_, W0(I("vfcmulcsh", XMDx, Vexx, EXdS, RC))}},

    // Map 7.
    {7, 0xf8, {N_, V128(W0(REG(EREG_7_F8_F3))), N_, V128(W0(REG(EREG_7_F8_F2)))}},
};

// Each pair holds the memory form first and the register form (mod 3) second. They differ in more
// than the operand: vmovss from memory has two operands, between registers three, and opcode 0x12
// changes its name from vmovlps to vmovhlps. A BAD first entry, as for encodekey128, refuses
// memory. Pairs follow the order of the EMOD_ constants.
constexpr x86_opcode_row evex_mod_tables[][2] = {
    // EMOD_1_10_F3
    {I("vmovss", XMx, EXdS), I("vmovss", XMx, Vexx, EXxmm)},
    // EMOD_1_10_F2
    {I("vmovsd", XMx, EXqS), I("vmovsd", XMx, Vexx, EXxmm)},
    // EMOD_1_11_F3
    {I("vmovss", EXdS, XMx), I("vmovss", EXxmm, Vexx, XMx)},
    // EMOD_1_11_F2
    {I("vmovsd", EXqS, XMx), I("vmovsd", EXxmm, Vexx, XMx)},
    // EMOD_1_12_NP
    {I("vmovlps", XMx, Vexx, MqS), I("vmovhlps", XMx, Vexx, EXxmm)},
    // EMOD_1_16_NP
    {I("vmovhps", XMx, Vexx, MqS), I("vmovlhps", XMx, Vexx, EXxmm)},
    // EMOD_5_10
    {I("vmovsh", XMx, EXwS), I("vmovsh", XMx, Vexx, EXxmm)},
    // EMOD_5_11
    {I("vmovsh", EXwS, XMx), I("vmovsh", EXxmm, Vexx, XMx)},
    // EMOD_4_F8_F3
    {I("enqcmds", Gm, M), I("uwrmsr", Rq, Gq)},
    // EMOD_4_F8_F2
    {I("enqcmd", Gm, M), I("urdmsr", Rq, Gq)},
    // EMOD_4_DA_F3
    {BAD, I("encodekey128", Gd, Rd)},
    // EMOD_4_DB_F3
    {BAD, I("encodekey256", Gd, Rd)},
};
// Both sides are 12 now. A pair without a constant, or a constant without a pair, stops the build;
// the order of the pairs is not covered, so compare it with the enum by eye.
static_assert(sizeof evex_mod_tables / sizeof evex_mod_tables[0] == EMOD_COUNT);

#define VB(r) {r.tmpl, {r.op[0], r.op[1], r.op[2], r.op[3], r.op[4]}, 0}
// The column is the reg field of the ModRM byte, 0 to 7, so the unused values must be filled with
// BAD to keep the others in place: in EREG_1_71 the shifts sit at 2, 4 and 6. Some values are
// deliberate repeats: 6 is shl again in the shift groups, and 0 and 1 are both ctest in EREG_4_F6.
// Rows that only set flags, such as ccmp at 7 in EREG_4_80, have no Vex destination operand.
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
    // EREG_4_80
    {I("%NFaddA", VexGb, Eb, Ib), I("%NForA", VexGb, Eb, Ib), I("adcA", VexGb, Eb, Ib), I("sbbA", VexGb, Eb, Ib),
     I("%NFandA", VexGb, Eb, Ib), I("%NFsubA", VexGb, Eb, Ib), I("%NFxorA", VexGb, Eb, Ib),
     I("%NEccmp%SCA%DF", Eb, Ib)},
    // EREG_4_81
    {I("%NFaddQ", VexGv, Ev, Iv), I("%NForQ", VexGv, Ev, Iv), I("adcQ", VexGv, Ev, Iv), I("sbbQ", VexGv, Ev, Iv),
     I("%NFandQ", VexGv, Ev, Iv), I("%NFsubQ", VexGv, Ev, Iv), I("%NFxorQ", VexGv, Ev, Iv),
     I("%NEccmp%SCQ%DF", Ev, Iv)},
    // EREG_4_83
    {I("%NFaddQ", VexGv, Ev, sIb), I("%NForQ", VexGv, Ev, sIb), I("adcQ", VexGv, Ev, sIb), I("sbbQ", VexGv, Ev, sIb),
     I("%NFandQ", VexGv, Ev, sIb), I("%NFsubQ", VexGv, Ev, sIb), I("%NFxorQ", VexGv, Ev, sIb),
     I("%NEccmp%SCQ%DF", Ev, sIb)},
    // EREG_4_8F
    {I("pop2", P2V, Eq), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_4_C0
    {I("%NFrolA", VexGb, Eb, Ib), I("%NFrorA", VexGb, Eb, Ib), I("rclA", VexGb, Eb, Ib), I("rcrA", VexGb, Eb, Ib),
     I("%NFshlA", VexGb, Eb, Ib), I("%NFshrA", VexGb, Eb, Ib), I("%NFshlA", VexGb, Eb, Ib),
     I("%NFsarA", VexGb, Eb, Ib)},
    // EREG_4_C1
    {I("%NFrolQ", VexGv, Ev, Ib), I("%NFrorQ", VexGv, Ev, Ib), I("rclQ", VexGv, Ev, Ib), I("rcrQ", VexGv, Ev, Ib),
     I("%NFshlQ", VexGv, Ev, Ib), I("%NFshrQ", VexGv, Ev, Ib), I("%NFshlQ", VexGv, Ev, Ib),
     I("%NFsarQ", VexGv, Ev, Ib)},
    // EREG_4_D0
    {I("%NFrolA", VexGb, Eb, I1), I("%NFrorA", VexGb, Eb, I1), I("rclA", VexGb, Eb, I1), I("rcrA", VexGb, Eb, I1),
     I("%NFshlA", VexGb, Eb, I1), I("%NFshrA", VexGb, Eb, I1), I("%NFshlA", VexGb, Eb, I1),
     I("%NFsarA", VexGb, Eb, I1)},
    // EREG_4_D1
    {I("%NFrolQ", VexGv, Ev, I1), I("%NFrorQ", VexGv, Ev, I1), I("rclQ", VexGv, Ev, I1), I("rcrQ", VexGv, Ev, I1),
     I("%NFshlQ", VexGv, Ev, I1), I("%NFshrQ", VexGv, Ev, I1), I("%NFshlQ", VexGv, Ev, I1),
     I("%NFsarQ", VexGv, Ev, I1)},
    // EREG_4_D2
    {I("%NFrolA", VexGb, Eb, CL), I("%NFrorA", VexGb, Eb, CL), I("rclA", VexGb, Eb, CL), I("rcrA", VexGb, Eb, CL),
     I("%NFshlA", VexGb, Eb, CL), I("%NFshrA", VexGb, Eb, CL), I("%NFshlA", VexGb, Eb, CL),
     I("%NFsarA", VexGb, Eb, CL)},
    // EREG_4_D3
    {I("%NFrolQ", VexGv, Ev, CL), I("%NFrorQ", VexGv, Ev, CL), I("rclQ", VexGv, Ev, CL), I("rcrQ", VexGv, Ev, CL),
     I("%NFshlQ", VexGv, Ev, CL), I("%NFshrQ", VexGv, Ev, CL), I("%NFshlQ", VexGv, Ev, CL),
     I("%NFsarQ", VexGv, Ev, CL)},
    // EREG_4_F6
    {I("%NEctest%SCA%DF", Eb, Ib), I("%NEctest%SCA%DF", Eb, Ib), I("notA", VexGb, Eb), I("%NFnegA", VexGb, Eb),
     I("%NFmulA", Eb), I("%NFimulA", Eb), I("%NFdivA", Eb), I("%NFidivA", Eb)},
    // EREG_4_F7
    {I("%NEctest%SCQ%DF", Ev, Iv), I("%NEctest%SCQ%DF", Ev, Iv), I("notQ", VexGv, Ev), I("%NFnegQ", VexGv, Ev),
     I("%NFmulQ", Ev), I("%NFimulQ", Ev), I("%NFdivQ", Ev), I("%NFidivQ", Ev)},
    // EREG_4_FE
    {I("%NFincA", VexGb, Eb), I("%NFdecA", VexGb, Eb), BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_4_FF
    {I("%NFincQ", VexGv, Ev), I("%NFdecQ", VexGv, Ev), BAD, BAD, BAD, BAD, I("push2", P2V, Eq), BAD},
    // EREG_4_D8_F3
    {I("aesencwide128kl", M), I("aesdecwide128kl", M), I("aesencwide256kl", M), I("aesdecwide256kl", M), BAD, BAD,
     BAD, BAD},
    // EREG_7_F8_F3
    {I("%XEuwrmsr", Id, Rq), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_7_F8_F2
    {I("%XEurdmsr", Rq, Id), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_2_49_NP
    {I("%XEldtilecfg", M), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_2_49_66
    {I("%XEsttilecfg", M), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // EREG_2_F3
    {BAD, I("%NFblsr", VexG, Edq), I("%NFblsmsk", VexG, Edq), I("%NFblsi", VexG, Edq), BAD, BAD, BAD, BAD},
};
// Both sides are 25 now. As with the mod tables, this catches a missing or surplus group but not
// two groups in exchanged places.
static_assert(sizeof evex_reg_groups / sizeof evex_reg_groups[0] == EREG_COUNT);


// ---------------------------------------------------------------- lookup

constexpr size_t evex_op_count = sizeof evex_ops / sizeof evex_ops[0];

// Compares neighbours by the key map * 256 + opcode. The last record of map 1, opcode 0xfe, has
// key 510 and the first of map 2, opcode 0x00, has 512, so a change of map keeps the sequence
// rising.
constexpr bool evex_ops_sorted() {
  // Starts at 1 because each step looks back at the record before it. The comparison is >=, so two
  // records with the same map and opcode fail as well as two in the wrong order.
  for (size_t i = 1; i < evex_op_count; i++)
    if (evex_ops[i - 1].map * 256 + evex_ops[i - 1].opcode >= evex_ops[i].map * 256 + evex_ops[i].opcode) return false;
  return true;
}
// The duplicate check matters most: evex_index lets a later record overwrite the number of an
// earlier one, and the earlier instruction would vanish from the lookup without any error.
static_assert(evex_ops_sorted(), "EVEX records out of order");

// Per map (1 to 7) and opcode, the record index plus one (0: none).
struct evex_index {
  // The first dimension is 8 so that the map number indexes it directly; row 0 stays zero. With
  // distinct keys in maps 1 to 7 there can be at most 7 * 256 = 1792 records, which int16_t holds
  // with room to spare.
  int16_t at[8][256];
  // The empty initialiser sets every entry to zero, and zero is the mark for an opcode without a
  // record. The loop then fills in only the opcodes that exist.
  constexpr evex_index() : at() {
    // The added one keeps record 0 distinct from that mark: map 1, opcode 0x10 is record 0 and is
    // stored as 1, opcode 0x11 as 2. x86_evex_map_row subtracts it again.
    for (size_t i = 0; i < evex_op_count; i++) at[evex_ops[i].map][evex_ops[i].opcode] = (int16_t)(i + 1);
  }
};
// Computed during compilation, so a lookup costs one array read and needs no set-up call or search
// through the records.
constexpr evex_index evex_map_index;

// The reference row of each record (an implied-prefix table), the prefix
// tables themselves and the W tables of the columns that W selects.
constexpr bool evex_lens_valid() {
  // Visits all four columns of every record, the empty ones too; those pass because N_ carries 7.
  // A mask of 0 would make a length table of three BAD rows and hide the instruction, while bits
  // above 4 would be ignored by the three-step loop in evex_built.
  for (size_t i = 0; i < evex_op_count; i++)
    for (int c = 0; c < 4; c++)
      if (evex_ops[i].col[c].lens < 1 || evex_ops[i].col[c].lens > 7) return false;
  return true;
}
// Must hold before the tables are built: evex_built treats every mask other than 7 as a
// restriction and does not check the value itself.
static_assert(evex_lens_valid(), "an EVEX column allows no vector length");

// Counts the length tables needed, one for each restricted column, so that ltab gets exactly that
// size. Its test has to stay the same as the one in evex_built. If it counted fewer, the
// constructor would write past ltab and fail to compile; if more, unused entries would remain at
// the end.
constexpr size_t evex_len_count() {
  size_t n = 0;
  // The comparison adds 0 or 1 per column. Map 1, opcode 0x12 adds 2: its columns without a prefix
  // and with 66 are limited to 128 bits, while F3 and F2 allow all lengths.
  for (size_t i = 0; i < evex_op_count; i++)
    for (int c = 0; c < 4; c++) n += evex_ops[i].col[c].lens != 7;
  return n;
}
// Also the upper bound for length-table indices in x86_evex_table, so storage and range check come
// from one number.
constexpr size_t evex_len_total = evex_len_count();

// The reference row of each record (an implied-prefix table), the prefix
// tables themselves, the W tables of the columns that W selects and the
// length tables of the columns that allow only some vector lengths.
struct evex_built {
  // The entry points, one per record. x86_evex_map_row returns the address of one of these, and
  // the row only says which prefix table to look at next.
  x86_opcode_row refs[evex_op_count];
  // Four rows per record in the column order none, F3, 66, F2. Each is a final instruction row,
  // BAD, or a reference to a further table.
  x86_opcode_row prefix[evex_op_count][4];
  // Two rows, W0 and W1, for every column of every record, including columns that do not need
  // them. The waste keeps the numbering simple: column c of record i is pair i * 4 + c, so record
  // 10, column 2 is pair 42.
  x86_opcode_row wtab[evex_op_count * 4][2];
  // Packed instead of sparse: restricted columns are numbered in the order in which they are met,
  // with one row each for 128, 256 and 512 bits.
  x86_opcode_row ltab[evex_len_total][3];
  // Walks the records once and turns each column into a chain of references, built from the inside
  // out: W or promotion first, then length, then prefix. A lookup follows it the other way. For
  // vmovlps at map 1, 0x12 it goes through the prefix row, the length table (128 only), the W pair
  // (W0 only) and the EMOD_1_12_NP pair.
  constexpr evex_built() : refs(), prefix(), wtab(), ltab() {
    // The number of the next free length table. It runs across all records and ends equal to
    // evex_len_total.
    size_t nlen = 0;
    for (size_t i = 0; i < evex_op_count; i++) {
      // The prefix table has the same number as its record, so the reference needs nothing but i.
      refs[i] = REFROW(X86_REF_PREFIX, (int32_t)i);
      for (int c = 0; c < 4; c++) {
        const evex_col &col = evex_ops[i].col[c];
        // The pair is filled before it is known whether anything refers to it. For a plain A_
        // column it stays unused, and its BAD second slot does no harm.
        wtab[i * 4 + c][0] = col.w0;
        wtab[i * 4 + c][1] = col.w1;
        // The starting point for a column that ignores W: its row, which may be a MOD or REG
        // reference, is placed directly and saves a lookup step. For N_ this is already the final
        // BAD.
        x86_opcode_row row = col.w0;
        // The instruction row is replaced by a reference to the pair just filled, which leads to
        // w0 or w1, or to BAD for a W value that the column refuses.
        if (col.by_w) row = REFROW(X86_REF_VEX_W, (int32_t)(i * 4 + c));
        // Comes after the W step because it replaces that reference instead of wrapping it: the
        // promotion reference leads to the same pair and makes the W choice as well.
        if (col.promoted) {
          // The promotion check picks by W: a column for any W gets the
          // same row twice.
          if (!col.by_w) wtab[i * 4 + c][1] = col.w0;
          // Uses the promotion kind, 9 or 10, with the pair number that X86_REF_VEX_W would have,
          // so the promoted kinds need no table of their own.
          row = REFROW(col.promoted, (int32_t)(i * 4 + c));
        }
        // The length step is last of the inner ones, because the table must hold the finished row.
        // Done earlier, the W or promotion reference would overwrite it and the restriction would
        // be lost.
        if (col.lens != 7) {
          // Bit l of the mask decides slot l. For 6 the slots become BAD, row, row; for 1 they
          // become row, BAD, BAD. Naming the type in front of BAD makes a temporary, since a
          // braced list alone cannot be an arm of the conditional operator.
          for (int l = 0; l < 3; l++) ltab[nlen][l] = (col.lens >> l) & 1 ? row : x86_opcode_row BAD;
          // Reads nlen before it is incremented, so the reference has the number of the table just
          // filled. From here on row stands for the length table, and the inner row is reached
          // only through it.
          row = REFROW(X86_REF_EVEX_LEN, (int32_t)nlen);
          nlen++;
        }
        // Whatever is outermost now goes into the prefix table: the instruction itself, a W or
        // promotion reference, or a length reference.
        prefix[i][c] = row;
      }
    }
  }
};
// A constant object with static storage. Pointers into it stay valid for the whole run, the rows
// are never written after the build, and callers do not free anything.
constexpr evex_built evex_tables;

}  // namespace

// The first step of an EVEX lookup. The result is never null: a map outside 1 to 7 or an opcode
// without a record yields x86_bad_row, so bytes that encode nothing need no separate check by the
// caller.
const x86_opcode_row *x86_evex_map_row(int map, int opcode) {
  // The map is tested before the array is touched, as the conditional evaluates the index only
  // when the test holds. The opcode is cut to its low eight bits, which keeps the second index in
  // range for any int.
  int at = map >= 1 && map <= 7 ? evex_map_index.at[map][opcode & 255] : 0;
  // Takes off the one that evex_index added. Entry 1 therefore leads to refs[0], which refers to
  // prefix table 0.
  return at ? &evex_tables.refs[at - 1] : &x86_bad_row;
}

// Follows one reference and returns the first row of the table behind it; the caller picks the
// row. The length depends on the kind: 4 rows by prefix, 2 by W, 2 by memory or register form, 8
// by the reg field and 3 by vector length. Only references created in these tables may be passed
// in, since any other kind or number ends the process.
const x86_opcode_row *x86_evex_table(int kind, int idx) {
  // REFROW added this base to every number. An index below the base becomes negative here and is
  // caught by the idx >= 0 tests.
  idx -= X86_EVEX_BASE;
  // Each case returns only when the index is in range. Otherwise its break leaves the switch and
  // reaches the internal error, so a bad number is treated just like an unknown kind.
  switch (kind) {
    // The sign is tested before the cast to size_t, which avoids comparing a signed index with an
    // unsigned count.
    case X86_REF_PREFIX: if (idx >= 0 && (size_t)idx < evex_op_count) return evex_tables.prefix[idx]; break;
    // The bound is four pairs per record, matching i * 4 + c in evex_built. Numbers of columns
    // that do not use W are in range too.
    case X86_REF_VEX_W: if (idx >= 0 && (size_t)idx < evex_op_count * 4) return evex_tables.wtab[idx]; break;
    // The count comes from the enum; the static_assert after the table ensures that it is also the
    // number of pairs.
    case X86_REF_MOD: if (idx >= 0 && idx < EMOD_COUNT) return evex_mod_tables[idx]; break;
    case X86_REF_REG: if (idx >= 0 && idx < EREG_COUNT) return evex_reg_groups[idx]; break;
    // Bounded by the count that sized ltab. The caller must select slot 0, 1 or 2 for 128, 256 or
    // 512 bits, the order in which evex_built filled them.
    case X86_REF_EVEX_LEN: if (idx >= 0 && (size_t)idx < evex_len_total) return evex_tables.ltab[idx]; break;
    default: break;
  }
  // A reference that the tables never produce.
  DIS_INTERNAL_ERROR();
}
