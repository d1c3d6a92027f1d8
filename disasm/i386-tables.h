// The vocabulary of the x86 opcode tables (i386-tables.cc, i386-tables-vec.cc
// and i386-tables-evex.cc): operand shorthands {printer, size code}, prefix
// rules and row shapes. Each name means the same in every table, so that a
// row copied from one table to another keeps its operands and sizes.
//
// The names follow the operand notation of the Intel SDM opcode maps (volume
// 2, appendix A): a capital for where the operand comes from, lower-case
// letters for its size (b byte, w word, d dword, q qword, v operand size, x
// the vector length).
//
// Traps: the names are short and would capture identifiers anywhere else;
// only the table files include this header, after every other header.
#ifndef DISASM_I386_TABLES_H
#define DISASM_I386_TABLES_H

#include "disasm/x86-dis.h"

// General registers and memory from ModRM.rm (E), the register from ModRM.reg (G). S marks
// the swapped-direction encoding; h1, h2 and h3 the HLE forms (xacquire and xrelease only
// with LOCK, with or without it, xrelease alone).
#define Eb {x86_opnd_modrm, SZ_B}
#define EbS {x86_opnd_modrm, SZ_B_SWAP}
#define Ebh1 {x86_opnd_modrm_hle_locked, SZ_B}
#define Ebh2 {x86_opnd_modrm_hle, SZ_B}
#define Ebh3 {x86_opnd_modrm_xrelease, SZ_B}
#define Ev {x86_opnd_modrm, SZ_V}
#define EvS {x86_opnd_modrm, SZ_V_SWAP}
#define Evh1 {x86_opnd_modrm_hle_locked, SZ_V}
#define Evh2 {x86_opnd_modrm_hle, SZ_V}
#define Evh3 {x86_opnd_modrm_xrelease, SZ_V}
#define Ew {x86_opnd_modrm, SZ_W}
#define Ed {x86_opnd_modrm, SZ_D}
#define Eq {x86_opnd_modrm, SZ_Q}
#define Edq {x86_opnd_modrm, SZ_DQ}
#define Em {x86_opnd_modrm, SZ_M}
#define Edw {x86_opnd_modrm, SZ_DW}
#define Edb {x86_opnd_modrm, SZ_DB}
#define Eva {x86_opnd_modrm, SZ_ADDR_ACC}
#define stackEv {x86_opnd_modrm, SZ_STACK_V}
#define Ebnd {x86_opnd_modrm, SZ_BND}
#define EbndS {x86_opnd_modrm, SZ_BND_SWAP}
#define Ev_bnd {x86_opnd_modrm, SZ_ADDR_BND}
#define Gb {x86_opnd_gpr_reg, SZ_B}
#define Gw {x86_opnd_gpr_reg, SZ_W}
#define Gd {x86_opnd_gpr_reg, SZ_D}
#define Gq {x86_opnd_gpr_reg, SZ_Q}
#define Gv {x86_opnd_gpr_reg, SZ_V}
#define Gdq {x86_opnd_gpr_reg, SZ_DQ}
#define Gm {x86_opnd_gpr_reg, SZ_M}
#define Gbnd {x86_opnd_gpr_reg, SZ_BND}

// Branches and direct addresses.
#define Jb {x86_opnd_branch_target, SZ_B}
#define Jv {x86_opnd_branch_target, SZ_V}
#define Jdqw {x86_opnd_branch_target, SZ_V_NOI64}
#define indirEv {x86_opnd_indirect_branch, SZ_INDIR_V}
#define indirEp {x86_opnd_indirect_branch, SZ_F}
#define Ap {x86_opnd_far_pointer, 0}
#define Ob {x86_opnd_moffs, SZ_B}
#define Ov {x86_opnd_moffs, SZ_V}
#define Ov64 {x86_opnd_jmpabs_or_moffs, SZ_V}

// Memory only (a register form is "(bad)"). MqS and MxS are the EVEX element and full-vector
// forms whose disp8 scales by the element or the vector (codes 13 and 19).
#define M {x86_opnd_mem_only, 0}
#define Ma {x86_opnd_mem_only, SZ_A}
#define Mb {x86_opnd_mem_only, SZ_B}
#define Mw {x86_opnd_mem_only, SZ_W}
#define Md {x86_opnd_mem_only, SZ_D}
#define Mq {x86_opnd_mem_only, SZ_Q}
#define MqS {x86_opnd_mem_only, SZ_Q_ELEM}
#define Mx {x86_opnd_mem_only, SZ_X}
#define MxS {x86_opnd_mem_only, SZ_X_19}
#define Mxmm {x86_opnd_mem_only, SZ_XMMWORD}
#define Mymm {x86_opnd_mem_only, SZ_YMMWORD}
#define Mo {x86_opnd_mem_only, SZ_O}
#define Mp {x86_opnd_mem_only, SZ_F}
#define Mdq {x86_opnd_mem_only, SZ_DQ}
#define Mv {x86_opnd_mem_only, SZ_V}
#define Mbi {x86_opnd_prefetchi, SZ_B}
#define Mv_bnd {x86_opnd_mem_only, SZ_ADDR_ONLY}
#define Mtile {x86_opnd_mem_only, SZ_TMM_MEM}
#define MVD {x86_opnd_mem_only, SZ_VSIB_D}
#define MVQ {x86_opnd_mem_only, SZ_VSIB_Q}
#define FXSAVE {x86_opnd_mem_rex64, 0}
#define CMPXCHG8B {x86_opnd_cmpxchg8b, SZ_Q}

// Immediates.
#define Ib {x86_opnd_imm, SZ_B}
#define Iw {x86_opnd_imm, SZ_W}
#define Id {x86_opnd_imm, SZ_D}
#define Iv {x86_opnd_imm, SZ_V}
#define Iv64 {x86_opnd_imm64, SZ_V}
#define I1 {x86_opnd_imm, SZ_CONST1}
#define sIb {x86_opnd_imm_sext, SZ_B}
#define sIbT {x86_opnd_imm_sext, SZ_B_T}
#define sIv {x86_opnd_imm_sext, SZ_V}
#define IMM4 {x86_opnd_imm_low4, 0}

// String operands and registers fixed by the opcode or the size code.
#define Xb {x86_opnd_ds_rsi, SZ_RSI}
#define Xv {x86_opnd_ds_rsi, SZ_RSI}
#define Xz {x86_opnd_ds_rsi, SZ_RSI}
#define Yb {x86_opnd_es_rdi, SZ_RDI}
#define Yv {x86_opnd_es_rdi, SZ_RDI}
#define Xbr {x86_opnd_string_rep, SZ_RSI}
#define Xvr {x86_opnd_string_rep, SZ_RSI}
#define Xzr {x86_opnd_string_rep, SZ_RSI}
#define Ybr {x86_opnd_string_rep, SZ_RDI}
#define Yvr {x86_opnd_string_rep, SZ_RDI}
#define Yzr {x86_opnd_string_rep, SZ_RDI}
#define ALr {x86_opnd_string_rep, SZ_AL}
#define eAXr {x86_opnd_string_rep, SZ_RAX}
#define indirDXr {x86_opnd_string_rep, SZ_IO_PORT}
#define indirDX {x86_opnd_implicit_reg, SZ_IO_PORT}
#define AL {x86_opnd_implicit_reg, SZ_AL}
#define CL {x86_opnd_implicit_reg, SZ_CL}
#define eAX {x86_opnd_implicit_reg, SZ_RAX}
#define zAX {x86_opnd_implicit_reg, SZ_IO_ACC}
#define DSBX {x86_opnd_ds_rsi, SZ_RBX}
#define RMeAX {x86_opnd_fixed_reg, SZ_RAX}
#define RMeCX {x86_opnd_fixed_reg, SZ_RCX}
#define RMeDX {x86_opnd_fixed_reg, SZ_RDX}
#define RMeBX {x86_opnd_fixed_reg, SZ_RBX}
#define RMeSP {x86_opnd_fixed_reg, SZ_RSP}
#define RMeBP {x86_opnd_fixed_reg, SZ_RBP}
#define RMeSI {x86_opnd_fixed_reg, SZ_RSI}
#define RMeDI {x86_opnd_fixed_reg, SZ_RDI}
#define RMrAX {x86_opnd_fixed_reg, SZ_PUSH_RAX}
#define RMrCX {x86_opnd_fixed_reg, SZ_PUSH_RCX}
#define RMrDX {x86_opnd_fixed_reg, SZ_PUSH_RDX}
#define RMrBX {x86_opnd_fixed_reg, SZ_PUSH_RBX}
#define RMrSP {x86_opnd_fixed_reg, SZ_PUSH_RSP}
#define RMrBP {x86_opnd_fixed_reg, SZ_PUSH_RBP}
#define RMrSI {x86_opnd_fixed_reg, SZ_PUSH_RSI}
#define RMrDI {x86_opnd_fixed_reg, SZ_PUSH_RDI}
#define RMAL {x86_opnd_fixed_reg, SZ_AL}
#define RMCL {x86_opnd_fixed_reg, SZ_CL}
#define RMDL {x86_opnd_fixed_reg, SZ_DL}
#define RMBL {x86_opnd_fixed_reg, SZ_BL}
#define RMAH {x86_opnd_fixed_reg, SZ_AH}
#define RMCH {x86_opnd_fixed_reg, SZ_CH}
#define RMDH {x86_opnd_fixed_reg, SZ_DH}
#define RMBH {x86_opnd_fixed_reg, SZ_BH}
#define RMES {x86_opnd_fixed_reg, SZ_ES}
#define RMCS {x86_opnd_fixed_reg, SZ_CS}
#define RMSS {x86_opnd_fixed_reg, SZ_SS}
#define RMDS {x86_opnd_fixed_reg, SZ_DS}
#define RMFS {x86_opnd_fixed_reg, SZ_FS}
#define RMGS {x86_opnd_fixed_reg, SZ_GS}

// Segment, control, debug, test and x87 registers.
#define Sw {x86_opnd_seg_reg, SZ_W}
#define Sv {x86_opnd_seg_reg, SZ_V}
#define Cm {x86_opnd_control_reg, SZ_M}
#define Dm {x86_opnd_debug_reg, SZ_M}
#define Td {x86_opnd_test_reg, SZ_D}
#define ST {x86_opnd_st0, 0}
#define STi {x86_opnd_st_i, 0}

// MMX registers, or XMM with 66 (MX, EM), MMX only (MXC, EMCq).
#define MX {x86_opnd_mmx_or_xmm_reg, 0}
#define MXC {x86_opnd_mmx_reg, 0}
#define EM {x86_opnd_mmx_or_xmm_rm, SZ_V}
#define EMS {x86_opnd_mmx_or_xmm_rm, SZ_V_SWAP}
#define EMd {x86_opnd_mmx_or_xmm_rm, SZ_D}
#define EMx {x86_opnd_mmx_or_xmm_rm, SZ_X}
#define EMCq {x86_opnd_mmx_rm, SZ_Q}
#define MS {x86_opnd_vec_rm_regonly, SZ_MMX_REGONLY}

// Vector registers from ModRM.reg: XM by the vector length, XMx xmm, XMy ymm, XMh half and
// XMq quarter of the length, XMGD and XMGQ gather destinations, XMD and XMDx destinations
// that must differ from the sources; mask (KG) and tile (TMM) registers.
#define XM {x86_opnd_vec_reg, SZ_X}
#define XMx {x86_opnd_vec_reg, SZ_XMM}
#define XMy {x86_opnd_vec_reg, SZ_YMMWORD}
#define XMh {x86_opnd_vec_reg, SZ_HALF}
#define XMq {x86_opnd_vec_reg, SZ_QUARTER}
#define XMGD {x86_opnd_vec_reg, SZ_VSIB_D}
#define XMGQ {x86_opnd_vec_reg, SZ_VSIB_Q}
#define XMD {x86_opnd_vec_reg_distinct, SZ_X}
#define XMDx {x86_opnd_vec_reg_distinct, SZ_XMM}
#define KG {x86_opnd_vec_reg, SZ_MASK}
#define TMM {x86_opnd_vec_reg, SZ_TMM}

// Vector operands from ModRM.rm, register or memory. The letters give the memory size: x
// the full vector, h half, qu quarter, e eighth, xmm and ymm fixed widths; b, w, d, q a
// byte, word, dword or qword; dq a dword or a qword by W. Suffixes: S the element forms
// that write ".s" with the suffix option and scale an EVEX disp8 by the element (xS: by
// the vector); n a full vector without broadcast; b a half vector that broadcasts a dword
// or qword; w a vector that broadcasts a word; el a full vector broadcasting by W; bw a
// byte or word element by W; xq a qword at 128 bits and the full vector above.
#define EXx {x86_opnd_vec_rm, SZ_X}
#define EXxS {x86_opnd_vec_rm, SZ_X_19}
#define EXn {x86_opnd_vec_rm, SZ_X_18}
#define EXel {x86_opnd_vec_rm, SZ_X_W}
#define EXxw {x86_opnd_vec_rm, SZ_X_HBCST}
#define EXxq {x86_opnd_vec_rm, SZ_X_Q128}
#define EXh {x86_opnd_vec_rm, SZ_HALF}
#define EXhb {x86_opnd_vec_rm, SZ_HALF_BCST}
#define EXhw {x86_opnd_vec_rm, SZ_HALF_WBCST}
#define EXqu {x86_opnd_vec_rm, SZ_QUARTER}
#define EXquw {x86_opnd_vec_rm, SZ_QUARTER_WBCST}
#define EXe {x86_opnd_vec_rm, SZ_EIGHTH}
#define EXxmm {x86_opnd_vec_rm, SZ_XMMWORD}
#define EXymm {x86_opnd_vec_rm, SZ_YMMWORD}
#define EXb {x86_opnd_vec_rm, SZ_B}
#define EXw {x86_opnd_vec_rm, SZ_W}
#define EXd {x86_opnd_vec_rm, SZ_D}
#define EXq {x86_opnd_vec_rm, SZ_Q}
#define EXwS {x86_opnd_vec_rm, SZ_W_ELEM}
#define EXdS {x86_opnd_vec_rm, SZ_D_ELEM}
#define EXqS {x86_opnd_vec_rm, SZ_Q_ELEM}
#define EXbw {x86_opnd_vec_rm, SZ_BW_ELEM}
#define EXdq {x86_opnd_vec_rm, SZ_DQ}
#define KE {x86_opnd_vec_rm, SZ_MASK}
#define KEb {x86_opnd_vec_rm, SZ_MASK_B}

// Registers only from ModRM.rm (memory is "(bad)").
#define XS {x86_opnd_vec_rm_regonly, SZ_X}
#define XSx {x86_opnd_vec_rm_regonly, SZ_XMMWORD}
#define XSy {x86_opnd_vec_rm_regonly, SZ_YMMWORD}
#define Rd {x86_opnd_vec_rm_regonly, SZ_D}
#define Rq {x86_opnd_vec_rm_regonly, SZ_Q}
#define Rdq {x86_opnd_vec_rm_regonly, SZ_DQ}
#define KR {x86_opnd_vec_rm_regonly, SZ_MASK}
#define TMMrm {x86_opnd_vec_rm_regonly, SZ_TMM}

// The vvvv register: vector by length (Vex), xmm, half vector, general registers (G: dword or
// qword by W, b byte, v operand size), VSIB masks, masks and tiles; the register in the
// high bits of an imm8 (IS4); the implicit %xmm0 of the blend forms.
#define Vex {x86_opnd_vex_vvvv, SZ_X}
#define Vexx {x86_opnd_vex_vvvv, SZ_XMM}
#define Vexh {x86_opnd_vex_vvvv, SZ_HALF}
#define VexG {x86_opnd_vex_vvvv, SZ_DQ}
#define VexGb {x86_opnd_vex_vvvv, SZ_B}
#define VexGv {x86_opnd_vex_vvvv, SZ_V}
#define VexGD {x86_opnd_vex_vvvv, SZ_VSIB_D}
#define VexGQ {x86_opnd_vex_vvvv, SZ_VSIB_Q}
#define VexS {x86_opnd_vex_vvvv_swap, SZ_XMM}
#define KV {x86_opnd_vex_vvvv, SZ_MASK}
#define TMMv {x86_opnd_vex_vvvv, SZ_TMM}
#define P2V {x86_opnd_push2_vvvv, SZ_Q}
#define IS4 {x86_opnd_is4_reg, SZ_X}
#define IS4x {x86_opnd_is4_reg, SZ_XMM}
#define XMM0 {x86_opnd_implicit_xmm0, 0}

// EVEX rounding and SAE.
#define RC {x86_opnd_evex_rounding, SZ_RC_SAE}
#define RCW {x86_opnd_evex_rounding, SZ_RC_W64}
#define SAE {x86_opnd_evex_rounding, SZ_SAE}

// Fix-ups that print no operand of their own.
#define BND {x86_fix_bnd_prefix, 0}
#define NOTRACK {x86_fix_notrack_prefix, 0}
#define NOPFIX0 {x86_fix_xchg_nop, 0}
#define NOPFIX1 {x86_fix_xchg_nop, 1}
#define SEP {x86_fix_sysenter_amd64, 0}
#define MOVSXD {x86_fix_movsxd, SZ_MOVSXD}
#define SUFFIX3DNOW {x86_fix_3dnow_suffix, 0}
#define CMP {x86_fix_cmp_predicate, 0}
#define VPCMP {x86_fix_vpcmp_imm, 0}
#define VPCOM {x86_fix_vpcom_imm, 0}
#define PCLMUL {x86_fix_pclmul_imm, 0}
#define SKIP {x86_opnd_consume_modrm, 0}
#define PADLOCK {x86_opnd_padlock_check, 0}
#define MONTMUL {x86_fix_padlock_montmul, 0}
#define MONITOR {x86_opnd_monitor_regs, 0}
#define MWAIT {x86_opnd_mwait_regs, 0}
#define MWAITX {x86_opnd_mwait_regs, SZ_RBX}
#define CFA {x86_opnd_cfcmov, SZ_V}
#define CFB {x86_opnd_cfcmov, SZ_V_SWAP}

// Slots without a printer: empty, and the conditional-branch markers.
#define XX {nullptr, 0}
#define COND {nullptr, SZ_COND}
#define LOOP {nullptr, SZ_LOOP}

// Prefix rules of a row.
#define R0 0
#define ROP X86_RULE_OPCODE
#define RDATA X86_RULE_DATA
#define RNR X86_RULE_NO_REP
#define RNP X86_RULE_NO_PREFIX
#define RIGN X86_RULE_IGNORED
#define NOREX2 X86_RULE_NO_REX2

// Rows: an instruction (with a prefix rule; D: 66 is part of the opcode, or
// the implied prefix of a VEX form), nothing, and a reference to another
// table (slot 0's size code is the table kind, slot 1's the index).
#define I(name, ...) {name, {__VA_ARGS__}, 0}
#define IR(name, rule, ...) {name, {__VA_ARGS__}, rule}
#define D(name, ...) {name, {__VA_ARGS__}, RDATA}
#define BAD {nullptr, {{nullptr, X86_REF_NONE}}, 0}
#define IGNORED_BAD {nullptr, {{nullptr, X86_REF_NONE}}, X86_RULE_IGNORED}
#define X86_REF_ROW(kind, idx) {nullptr, {{nullptr, kind}, {nullptr, idx}}, 0}

#endif
