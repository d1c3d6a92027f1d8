// Opcode tables of the x86 printer: the one-byte and two-byte (0F) legacy
// maps, the ModRM.reg groups, ModRM.mod, ModRM.rm, mandatory-prefix and mode
// tables they reach, the x87 tables and the 3DNow! suffix names.
//
// Rows follow the published opcode maps (Intel SDM volume 2 appendix A, AMD
// APM volume 3). A row without a template refers to another table: slot 0's
// size code is the reference kind, slot 1's the index. The three-byte maps,
// the VEX/XOP maps and the PadLock groups live in i386-tables-vec.cc; the
// rows here only lead to them.
#include "disasm/i386-tables.h"

namespace {

// References to the tables of this file (their indices start at 0).
#define REF(kind, idx) X86_REF_ROW(kind, idx)
// The index is either a REG_* enumerator or one of the two X86_EXT_REG_PADLOCK_* values used at 0F
// A6 and 0F A7. Those two name groups held outside x86_reg_groups, so they must not be used to
// subscript it. x86_ref_ok accepts them as special cases for the same reason.
#define REG(idx) REF(X86_REF_REG, idx)
#define MOD(idx) REF(X86_REF_MOD, idx)
#define RM(idx) REF(X86_REF_RM, idx)
#define PFX(idx) REF(X86_REF_PREFIX, idx)
#define MODE(idx) REF(X86_REF_MODE, idx)
// The index is a placeholder. The eight opcodes D8 to DF share this one reference, so the opcode
// byte has to be kept when following it: together with ModRM.reg it selects the entry in the x87
// tables further down.
#define FLOAT REF(X86_REF_X87, 0)
// VEX3, VEX2 and EVEX are each reached in two ways: straight from slot 1 of a mode table in 64-bit
// mode, and from slot 1 of a ModRM.mod table in the other modes, where the memory form is still
// les, lds or bound.
#define VEX3 REF(X86_REF_VEX3, 0)
#define VEX2 REF(X86_REF_VEX2, 0)
#define EVEX REF(X86_REF_EVEX, 0)
#define XOP REF(X86_REF_XOP, 0)

// Each enumerator is the position of its group in x86_reg_groups, so the two lists must keep the
// same order: REG_8F is 4 and its group is the fifth one. The static_assert after the table
// compares lengths and nothing more; two swapped groups would still compile and print wrong
// mnemonics. Insert a new group at the same place in both lists.
enum : int32_t {
  // REG_8F tells pop from XOP by ModRM.reg alone. Pop needs reg 0, while an XOP prefix keeps its
  // map number, 8 or higher, in the low five bits of the same byte. Map 8 is 01000, which puts a 1
  // in the lowest bit of the reg field, so reg is nonzero and slots 1 to 7 can all lead to XOP.
  // REG_82 repeats the rows of REG_80 but is reached through MODE_82, which rejects the opcode in
  // 64-bit mode.
  REG_80, REG_81, REG_82, REG_83, REG_8F, REG_C0, REG_C1, REG_C6, REG_C7, REG_D0, REG_D1, REG_D2, REG_D3,
  // REG_0F0D and REG_0F18 describe memory operands; their MOD tables send the register form to
  // nopQ before the group is consulted. In REG_0F73, slots 3 and 7 (psrldq and pslldq) name an XMM
  // operand with XS, unlike their neighbours with MS, because those two byte shifts have no MMX
  // form.
  REG_F6, REG_F7, REG_FE, REG_FF, REG_0F00, REG_0F0D, REG_0F18, REG_0F71, REG_0F72, REG_0F73,
  // Names ending in _MEM and _REG form pairs behind one MOD table, because the same reg value
  // means unrelated instructions in the two forms. With 0F AE and reg 5, for example, a memory
  // operand gives xrstor, while the register form goes on to PFX_0FAE_REG_5 and gives lfence.
  REG_0FAE_MEM, REG_0FAE_REG, REG_0FBA, REG_0FC7_MEM, REG_0FC7_REG, REG_0F01_MEM, REG_0F01_REG, REG_0F1C_MEM,
  // REG_0F1E_REG applies after an F3 prefix and with mod 3. The bytes F3 0F 1E FA show the path:
  // PFX_0F1E slot 1, MOD_0F1E_F3 slot 1, then FA splits into mod 3, reg 7, rm 2, so REG_0F1E_REG
  // slot 7 leads to RM_0F1E_F3_7 slot 2, which is endbr64. With FB, rm is 3 and the result is
  // endbr32.
  REG_0F1E_REG, REG_0F78_66,
  REG_COUNT
};

// Positions in x86_mod_tables, under the same ordering rule as the REG_* list. The last part of a
// name tells where the table is entered from: _32 from slot 0 of a mode table, _NP, _66 or _F3
// from that prefix slot, and a single digit from that reg value of a group.
enum : int32_t {
  // C4, C5 and 62 have two meanings outside 64-bit mode. Les, lds and bound need a memory operand,
  // so mod 3 would be invalid for them, and that free encoding marks a VEX or EVEX prefix instead.
  // MOD_FF3 and MOD_FF5 are the far call and far jmp, which likewise exist with a memory operand
  // only.
  MOD_8D, MOD_C4_32, MOD_C5_32, MOD_62_32, MOD_FF3, MOD_FF5, MOD_0F01, MOD_0F0D, MOD_0F13, MOD_0F17,
  MOD_0F18, MOD_0FAE, MOD_0FB2, MOD_0FB4, MOD_0FB5, MOD_0FC3, MOD_0FC7, MOD_0F2B, MOD_0F50, MOD_0FD7,
  // With no prefix, 0F 12 and 0F 16 change their mnemonic with the operand form. 0F 12 C1 has mod
  // 3 and gives movhlps, while 0F 12 01 has mod 0 and gives movlpX. The 66 forms have no register
  // variant, hence separate tables with BAD in slot 1.
  MOD_0F12_NP, MOD_0F16_NP, MOD_0F12_66, MOD_0F16_66, MOD_0FE7, MOD_0F1A_NP, MOD_0F1B_NP, MOD_0F1B_F3,
  // MOD_C6_7 and MOD_C7_7 lead to xabort and xbegin. In C6 F8 the ModRM byte is mod 3, reg 7, rm
  // 0, so the path is REG_C6 slot 7, MOD_C6_7 slot 1, RM_C6_7 slot 0. The same reg value with a
  // memory operand stays bad.
  MOD_0FF0_F2, MOD_0F1C, MOD_0F1E_F3, MOD_0F01_5_F3, MOD_C6_7, MOD_C7_7,
  MOD_COUNT
};

// Positions in x86_rm_tables. These tables are entered from register forms, where rm is free to
// extend the opcode because it names no operand. The digit in RM_0F01_n is the reg value and not
// the index: reg 4 and 6 are smsw and lmsw and have no table, so RM_0F01_5 is 4 and RM_0F01_7 is
// 5.
enum : int32_t {
  RM_0F01_0, RM_0F01_1, RM_0F01_2, RM_0F01_3, RM_0F01_5, RM_0F01_7, RM_0F1E_F3_7,
  RM_C6_7, RM_C7_7,
  RM_COUNT
};

// Positions in x86_prefix_tables. The list is not sorted by opcode, and PFX_0F01_REG_5_1 comes
// well after PFX_0F01_REG_5_7, so the place of an entry can't be worked out from its name; find it
// by the comment above the matching row.
enum : int32_t {
  // PFX_90 separates pause (F3 90) from the plain byte 90. The unprefixed and 66 slots hold an
  // xchg with the two NOPFIX operands instead of a fixed nop, since 90 is by encoding the exchange
  // of eAX with itself.
  PFX_90, PFX_0F09, PFX_0F10, PFX_0F11, PFX_0F12, PFX_0F16, PFX_0F2A, PFX_0F2B, PFX_0F2C, PFX_0F2D, PFX_0F2E,
  PFX_0F2F, PFX_0F51, PFX_0F52, PFX_0F53, PFX_0F58, PFX_0F59, PFX_0F5A, PFX_0F5B, PFX_0F5C, PFX_0F5D,
  // 0F 78 and 0F 79 change instruction set with the prefix: vmread and vmwrite without one, extrq
  // with 66, insertq with F2. The 66 form of 0F 78 needs one more step through REG_0F78_66, where
  // reg values other than 0 are bad.
  PFX_0F5E, PFX_0F5F, PFX_0F6C, PFX_0F6D, PFX_0F6F, PFX_0F70, PFX_0F78, PFX_0F79, PFX_0F7C, PFX_0F7D,
  // For bsf and bsr, 66 is an ordinary operand-size prefix and selects no other instruction. Slot
  // 2 therefore repeats slot 0; leaving it BAD would lose the 16-bit forms. F3 does select another
  // instruction, tzcnt or lzcnt. The rdrand and rdseed rows repeat themselves for the same reason.
  PFX_0F7E, PFX_0F7F, PFX_0FB8, PFX_0FBC, PFX_0FBD, PFX_0FC2, PFX_0FD0, PFX_0FD6, PFX_0FE6, PFX_0FE7,
  PFX_0FF0, PFX_0FF7, PFX_0F1A, PFX_0F1B, PFX_0F1E, PFX_0FAE_REG_0, PFX_0FAE_REG_1, PFX_0FAE_REG_2,
  PFX_0FAE_REG_3, PFX_0FAE_REG_4, PFX_0FAE_MEM_6, PFX_0FAE_MEM_7, PFX_0FAE_REG_5, PFX_0FAE_REG_6,
  // The number after REG or MEM is ModRM.reg. 0F AE F8 has mod 3 and reg 7 and reaches
  // PFX_0FAE_REG_7, giving sfence; 0F AE 38 has mod 0 and reg 7 and reaches PFX_0FAE_MEM_7, giving
  // clflush, or clflushopt after 66.
  PFX_0FAE_REG_7, PFX_0FC7_REG_6, PFX_0FC7_REG_7, PFX_0FC7_MEM_6, PFX_0FC7_MEM_7, PFX_0F01_MEM_5,
  // Two numbers after REG are ModRM.reg and ModRM.rm. 0F 01 EE splits into mod 3, reg 5, rm 6,
  // which ends in PFX_0F01_REG_5_6: rdpkru without a prefix, clui with F3.
  PFX_0F01_REG_5_0, PFX_0F01_REG_5_2, PFX_0F01_REG_5_4, PFX_0F01_REG_5_5, PFX_0F01_REG_5_6, PFX_0F01_REG_5_7,
  PFX_0F01_REG_7_2, PFX_0F01_REG_0_6, PFX_0F01_REG_1_4, PFX_0F01_REG_1_5, PFX_0F01_REG_1_6,
  // 0F 1C belongs to the range that processors run as a nop when no newer instruction claims the
  // encoding. Its unclaimed slots therefore hold nopQ and not BAD, as they do for 0F 1E and for
  // the register form of 0F 18.
  PFX_0F1C_MEM_0, PFX_0F00_REG_6, PFX_0FAE_MEM_4, PFX_0F01_REG_0_7, PFX_0F01_REG_1_7, PFX_0F01_REG_7_5,
  PFX_0F01_REG_7_6, PFX_0F01_REG_7_7, PFX_0F01_REG_5_1, PFX_0F01_REG_1_2,
  PFX_COUNT
};

// Positions in x86_mode_tables. A mode table may sit at the start of a lookup, as for the one-byte
// opcodes, or at its very end, as for the names with an _F3, _F2 or _66 suffix, which are entered
// from that prefix slot.
enum : int32_t {
  MODE_06, MODE_07, MODE_0E, MODE_16, MODE_17, MODE_1E, MODE_1F, MODE_27, MODE_2F, MODE_37, MODE_3F,
  // Some opcodes are reassigned in 64-bit mode rather than dropped. 63 is arplS in slot 0 and the
  // movs row with its MOVSXD operand in slot 1, and 62 is bound or EVEX in slot 0 but always EVEX
  // in slot 1. By contrast 60, 61, 82 and 9A end in BAD there.
  MODE_60, MODE_61, MODE_62, MODE_63, MODE_6D, MODE_6F, MODE_82, MODE_9A, MODE_C2, MODE_C3, MODE_C4,
  MODE_C5, MODE_CE, MODE_D4, MODE_D5, MODE_E8, MODE_E9, MODE_EA, MODE_0F24, MODE_0F26, MODE_0F01_0,
  // MODE_0F01_1_2_F3 lies at the end of a chain through all five selector kinds. F3 0F 01 CA has
  // mod 3, reg 1, rm 2: MOD_0F01 slot 1, REG_0F01_REG slot 1, RM_0F01_1 slot 2, PFX_0F01_REG_1_2
  // slot 1, then this table, whose slot 1 is eretu. Outside 64-bit mode it is bad. A walker must
  // thus go on until it meets a row with a template, not stop after a fixed number of steps.
  MODE_0F01_1, MODE_0F01_2, MODE_0F01_3, MODE_0F01_7_0, MODE_0F01_1_2_F3, MODE_0F01_1_2_F2, MODE_0F07,
  MODE_0FC7_MEM_3, MODE_0FC7_MEM_4,
  MODE_0FC7_MEM_5, MODE_0F05, MODE_0F00_6_F2, MODE_0F01_7_6_F3, MODE_0F01_7_6_F2,
  MODE_0F01_7_7_F3, MODE_0F01_1_4_66, MODE_0F01_1_5_66, MODE_0F01_1_6_66, MODE_0F01_1_7_66,
  MODE_COUNT
};

}  // namespace

// The non-null template makes this a final row and not a reference, so it can be returned wherever
// a lookup has nothing valid to offer. As with the tables below, constexpr gives it internal
// linkage unless an extern declaration comes first, so sharing it with other files depends on the
// header included above.
constexpr x86_opcode_row x86_bad_row = {"(bad)", {XX}, 0};

// Indexed by the opcode byte. The escape byte 0F, the prefixes 26, 2E, 36, 3E, 64 to 67, F0, F2,
// F3, and fwait (9B) have BAD rows, so they must be dealt with before the lookup. Bytes 40 to 4F
// hold inc and dec without a mode split; in 64-bit mode they are REX prefixes, so these rows
// describe the other modes. Example: 80 E8 05 reads REG_80, and E8 has reg 5, which gives subA.
constexpr x86_opcode_row x86_one_byte_map[256] = {
    // 00
    I("addB", Ebh1, Gb), I("addS", Evh1, Gv), I("addB", Gb, EbS), I("addS", Gv, EvS),
    I("addB", AL, Ib), I("addS", eAX, Iv), MODE(MODE_06), MODE(MODE_07),
    I("orB", Ebh1, Gb), I("orS", Evh1, Gv), I("orB", Gb, EbS), I("orS", Gv, EvS),
    I("orB", AL, Ib), I("orS", eAX, Iv), MODE(MODE_0E), BAD,
    // 10
    I("adcB", Ebh1, Gb), I("adcS", Evh1, Gv), I("adcB", Gb, EbS), I("adcS", Gv, EvS),
    I("adcB", AL, Ib), I("adcS", eAX, Iv), MODE(MODE_16), MODE(MODE_17),
    I("sbbB", Ebh1, Gb), I("sbbS", Evh1, Gv), I("sbbB", Gb, EbS), I("sbbS", Gv, EvS),
    I("sbbB", AL, Ib), I("sbbS", eAX, Iv), MODE(MODE_1E), MODE(MODE_1F),
    // 20
    I("andB", Ebh1, Gb), I("andS", Evh1, Gv), I("andB", Gb, EbS), I("andS", Gv, EvS),
    I("andB", AL, Ib), I("andS", eAX, Iv), BAD, MODE(MODE_27),
    I("subB", Ebh1, Gb), I("subS", Evh1, Gv), I("subB", Gb, EbS), I("subS", Gv, EvS),
    I("subB", AL, Ib), I("subS", eAX, Iv), BAD, MODE(MODE_2F),
    // 30
    I("xorB", Ebh1, Gb), I("xorS", Evh1, Gv), I("xorB", Gb, EbS), I("xorS", Gv, EvS),
    I("xorB", AL, Ib), I("xorS", eAX, Iv), BAD, MODE(MODE_37),
    I("cmpB", Eb, Gb), I("cmpS", Ev, Gv), I("cmpB", Gb, EbS), I("cmpS", Gv, EvS),
    I("cmpB", AL, Ib), I("cmpS", eAX, Iv), BAD, MODE(MODE_3F),
    // 40
    I("inc{S|}", RMeAX), I("inc{S|}", RMeCX), I("inc{S|}", RMeDX), I("inc{S|}", RMeBX),
    I("inc{S|}", RMeSP), I("inc{S|}", RMeBP), I("inc{S|}", RMeSI), I("inc{S|}", RMeDI),
    I("dec{S|}", RMeAX), I("dec{S|}", RMeCX), I("dec{S|}", RMeDX), I("dec{S|}", RMeBX),
    I("dec{S|}", RMeSP), I("dec{S|}", RMeBP), I("dec{S|}", RMeSI), I("dec{S|}", RMeDI),
    // 50
    I("push!P", RMrAX), I("push!P", RMrCX), I("push!P", RMrDX), I("push!P", RMrBX),
    I("push!P", RMrSP), I("push!P", RMrBP), I("push!P", RMrSI), I("push!P", RMrDI),
    I("pop!P", RMrAX), I("pop!P", RMrCX), I("pop!P", RMrDX), I("pop!P", RMrBX),
    I("pop!P", RMrSP), I("pop!P", RMrBP), I("pop!P", RMrSI), I("pop!P", RMrDI),
    // 60
    MODE(MODE_60), MODE(MODE_61), MODE(MODE_62), MODE(MODE_63),
    BAD, BAD, BAD, BAD,
    I("pushP", sIv), I("imulS", Gv, Ev, Iv), I("pushP", sIbT), I("imulS", Gv, Ev, sIb),
    I("ins{b|}", Ybr, indirDX), MODE(MODE_6D), I("outs{b|}", indirDXr, Xb), MODE(MODE_6F),
    // 70
    IR("joH", NOREX2, Jb, BND, COND), IR("jnoH", NOREX2, Jb, BND, COND),
    IR("jbH", NOREX2, Jb, BND, COND), IR("jaeH", NOREX2, Jb, BND, COND),
    IR("jeH", NOREX2, Jb, BND, COND), IR("jneH", NOREX2, Jb, BND, COND),
    IR("jbeH", NOREX2, Jb, BND, COND), IR("jaH", NOREX2, Jb, BND, COND),
    IR("jsH", NOREX2, Jb, BND, COND), IR("jnsH", NOREX2, Jb, BND, COND),
    IR("jpH", NOREX2, Jb, BND, COND), IR("jnpH", NOREX2, Jb, BND, COND),
    IR("jlH", NOREX2, Jb, BND, COND), IR("jgeH", NOREX2, Jb, BND, COND),
    IR("jleH", NOREX2, Jb, BND, COND), IR("jgH", NOREX2, Jb, BND, COND),
    // 80
    REG(REG_80), REG(REG_81), MODE(MODE_82), REG(REG_83),
    I("testB", Eb, Gb), I("testS", Ev, Gv), I("xchgB", Ebh2, Gb), I("xchgS", Evh2, Gv),
    I("movB", Ebh3, Gb), I("movS", Evh3, Gv), I("movB", Gb, EbS), I("movS", Gv, EvS),
    I("movD", Sv, Sw), MOD(MOD_8D), I("movD", Sw, Sv), REG(REG_8F),
    // 90
    PFX(PFX_90), I("xchgS", RMeCX, eAX), I("xchgS", RMeDX, eAX), I("xchgS", RMeBX, eAX),
    I("xchgS", RMeSP, eAX), I("xchgS", RMeBP, eAX), I("xchgS", RMeSI, eAX), I("xchgS", RMeDI, eAX),
    I("cW{t|}R", XX), I("cR{t|}O", XX), MODE(MODE_9A), BAD,
    I("pushfP", XX), I("popfP", XX), I("sahf", XX), I("lahf", XX),
    // a0
    IR("mov%LB", NOREX2, AL, Ob), IR("mov%LS", NOREX2, eAX, Ov64), IR("mov%LB", NOREX2, Ob, AL),
    IR("mov%LS", NOREX2, Ov, eAX),
    I("movs{b|}", Ybr, Xb), I("movs{R|}", Yvr, Xv), I("cmps{b|}", Xb, Yb), I("cmps{R|}", Xv, Yv),
    I("testB", AL, Ib), I("testS", eAX, Iv), I("stosB", Ybr, AL), I("stosS", Yvr, eAX),
    I("lodsB", ALr, Xb), I("lodsS", eAXr, Xv), I("scasB", AL, Yb), I("scasS", eAX, Yv),
    // b0
    I("movB", RMAL, Ib), I("movB", RMCL, Ib), I("movB", RMDL, Ib), I("movB", RMBL, Ib),
    I("movB", RMAH, Ib), I("movB", RMCH, Ib), I("movB", RMDH, Ib), I("movB", RMBH, Ib),
    I("mov%LV", RMeAX, Iv64), I("mov%LV", RMeCX, Iv64), I("mov%LV", RMeDX, Iv64), I("mov%LV", RMeBX, Iv64),
    I("mov%LV", RMeSP, Iv64), I("mov%LV", RMeBP, Iv64), I("mov%LV", RMeSI, Iv64), I("mov%LV", RMeDI, Iv64),
    // c0
    REG(REG_C0), REG(REG_C1), MODE(MODE_C2), MODE(MODE_C3),
    MODE(MODE_C4), MODE(MODE_C5), REG(REG_C6), REG(REG_C7),
    I("enterP", Iw, Ib), I("leaveP", XX), I("{l|}ret{|f}%LP", Iw), I("{l|}ret{|f}%LP", XX),
    I("int3", XX), I("int", Ib), MODE(MODE_CE), I("iret%LP", XX),
    // d0
    REG(REG_D0), REG(REG_D1), REG(REG_D2), REG(REG_D3),
    MODE(MODE_D4), MODE(MODE_D5), BAD, I("xlat", DSBX),
    FLOAT, FLOAT, FLOAT, FLOAT, FLOAT, FLOAT, FLOAT, FLOAT,
    // e0
    IR("loopneFH", NOREX2, Jb, XX, LOOP), IR("loopeFH", NOREX2, Jb, XX, LOOP),
    IR("loopFH", NOREX2, Jb, XX, LOOP), IR("jEcxzH", NOREX2, Jb, XX, LOOP),
    I("inB", AL, Ib), I("inG", zAX, Ib), I("outB", Ib, AL), I("outG", Ib, zAX),
    MODE(MODE_E8), MODE(MODE_E9), MODE(MODE_EA), IR("jmp", NOREX2, Jb, BND),
    I("inB", AL, indirDX), I("inG", zAX, indirDX), I("outB", indirDX, AL), I("outG", indirDX, zAX),
    // f0
    BAD, I("int1", XX), BAD, BAD,
    I("hlt", XX), I("cmc", XX), REG(REG_F6), REG(REG_F7),
    I("clc", XX), I("stc", XX), I("cli", XX), I("sti", XX),
    I("cld", XX), I("std", XX), REG(REG_FE), REG(REG_FF),
};

// A 1 means that a ModRM byte follows the opcode. An opcode whose row leads to a REG, MOD or x87
// table needs a 1, since the next slot is chosen from that byte. C4, C5 and 62 are 1 because mod
// decides between the old instruction and the vector prefix. This table is kept by hand beside
// x86_one_byte_map and no static_assert compares them: change both together. In row 6, for
// instance, the ones are 62, 63, 69 and 6B.
constexpr uint8_t x86_one_byte_has_modrm[256] = {
    // 0 1 2 3 4 5 6 7 8 9 a b c d e f
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 0
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 1
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 2
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 3
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 4
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 5
    0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0,  // 6
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 7
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 8
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 9
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // a
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // b
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // c
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // d
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // e
    0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1,  // f
};

// Indexed by the byte after 0F. A 66 prefix on a row such as paddb (0F FC) finds that same row, so
// the operand codes have to cover both the MMX and the XMM form. A PFX table is used where the
// prefix changes the mnemonic or operand kinds, as for 0F 58, or where some prefixes are invalid,
// as for 0F 6C. The empty template at 0F 0F is still a template, so that row is final; its
// mnemonic comes from x86_3dnow_names.
constexpr x86_opcode_row x86_two_byte_map[256] = {
    // 00
    REG(REG_0F00), MOD(MOD_0F01), I("larS", Gv, Sv), I("lslS", Gv, Sv),
    BAD, MODE(MODE_0F05), I("clts", XX), MODE(MODE_0F07),
    I("invd", XX), PFX(PFX_0F09), BAD, I("ud2", XX),
    BAD, MOD(MOD_0F0D), I("femms", XX), IR("", ROP, MX, EM, SUFFIX3DNOW),
    // 10
    PFX(PFX_0F10), PFX(PFX_0F11), PFX(PFX_0F12), MOD(MOD_0F13),
    IR("unpcklpX", ROP, XM, EXx), IR("unpckhpX", ROP, XM, EXx), PFX(PFX_0F16), MOD(MOD_0F17),
    MOD(MOD_0F18), I("nopQ", Ev), PFX(PFX_0F1A), PFX(PFX_0F1B),
    MOD(MOD_0F1C), I("nopQ", Ev), PFX(PFX_0F1E), I("nopQ", Ev),
    // 20
    I("movZ", Em, Cm), I("movZ", Em, Dm), I("movZ", Cm, Em), I("movZ", Dm, Em),
    MODE(MODE_0F24), BAD, MODE(MODE_0F26), BAD,
    IR("movapX", ROP, XM, EXx), IR("movapX", ROP, EXxS, XM), PFX(PFX_0F2A), MOD(MOD_0F2B),
    PFX(PFX_0F2C), PFX(PFX_0F2D), PFX(PFX_0F2E), PFX(PFX_0F2F),
    // 30
    IR("wrmsr", NOREX2, XX), IR("rdtsc", NOREX2, XX), IR("rdmsr", NOREX2, XX), IR("rdpmc", NOREX2, XX),
    IR("sysenter", NOREX2, SEP), IR("sysexit%LQ", NOREX2, SEP), BAD, IR("getsec", NOREX2, XX),
    REF(X86_REF_3BYTE, 0), BAD, REF(X86_REF_3BYTE, 1), BAD, BAD, BAD, BAD, BAD,
    // 40
    I("cmovoS", Gv, Ev), I("cmovnoS", Gv, Ev), I("cmovbS", Gv, Ev), I("cmovaeS", Gv, Ev),
    I("cmoveS", Gv, Ev), I("cmovneS", Gv, Ev), I("cmovbeS", Gv, Ev), I("cmovaS", Gv, Ev),
    I("cmovsS", Gv, Ev), I("cmovnsS", Gv, Ev), I("cmovpS", Gv, Ev), I("cmovnpS", Gv, Ev),
    I("cmovlS", Gv, Ev), I("cmovgeS", Gv, Ev), I("cmovleS", Gv, Ev), I("cmovgS", Gv, Ev),
    // 50
    MOD(MOD_0F50), PFX(PFX_0F51), PFX(PFX_0F52), PFX(PFX_0F53),
    IR("andpX", ROP, XM, EXx), IR("andnpX", ROP, XM, EXx), IR("orpX", ROP, XM, EXx), IR("xorpX", ROP, XM, EXx),
    PFX(PFX_0F58), PFX(PFX_0F59), PFX(PFX_0F5A), PFX(PFX_0F5B),
    PFX(PFX_0F5C), PFX(PFX_0F5D), PFX(PFX_0F5E), PFX(PFX_0F5F),
    // 60
    IR("punpcklbw", ROP, MX, EMd), IR("punpcklwd", ROP, MX, EMd), IR("punpckldq", ROP, MX, EMd),
    IR("packsswb", ROP, MX, EM), IR("pcmpgtb", ROP, MX, EM), IR("pcmpgtw", ROP, MX, EM),
    IR("pcmpgtd", ROP, MX, EM), IR("packuswb", ROP, MX, EM),
    IR("punpckhbw", ROP, MX, EM), IR("punpckhwd", ROP, MX, EM), IR("punpckhdq", ROP, MX, EM),
    IR("packssdw", ROP, MX, EM), PFX(PFX_0F6C), PFX(PFX_0F6D), IR("movK", ROP, MX, Edq), PFX(PFX_0F6F),
    // 70
    PFX(PFX_0F70), REG(REG_0F71), REG(REG_0F72), REG(REG_0F73),
    IR("pcmpeqb", ROP, MX, EM), IR("pcmpeqw", ROP, MX, EM), IR("pcmpeqd", ROP, MX, EM), IR("emms", NOREX2, XX),
    PFX(PFX_0F78), PFX(PFX_0F79), BAD, BAD,
    PFX(PFX_0F7C), PFX(PFX_0F7D), PFX(PFX_0F7E), PFX(PFX_0F7F),
    // 80
    IR("joH", NOREX2, Jv, BND, COND), IR("jnoH", NOREX2, Jv, BND, COND),
    IR("jbH", NOREX2, Jv, BND, COND), IR("jaeH", NOREX2, Jv, BND, COND),
    IR("jeH", NOREX2, Jv, BND, COND), IR("jneH", NOREX2, Jv, BND, COND),
    IR("jbeH", NOREX2, Jv, BND, COND), IR("jaH", NOREX2, Jv, BND, COND),
    IR("jsH", NOREX2, Jv, BND, COND), IR("jnsH", NOREX2, Jv, BND, COND),
    IR("jpH", NOREX2, Jv, BND, COND), IR("jnpH", NOREX2, Jv, BND, COND),
    IR("jlH", NOREX2, Jv, BND, COND), IR("jgeH", NOREX2, Jv, BND, COND),
    IR("jleH", NOREX2, Jv, BND, COND), IR("jgH", NOREX2, Jv, BND, COND),
    // 90
    I("seto", Eb), I("setno", Eb), I("setb", Eb), I("setae", Eb),
    I("sete", Eb), I("setne", Eb), I("setbe", Eb), I("seta", Eb),
    I("sets", Eb), I("setns", Eb), I("setp", Eb), I("setnp", Eb),
    I("setl", Eb), I("setge", Eb), I("setle", Eb), I("setg", Eb),
    // a0
    I("push!P", RMFS), I("pop!P", RMFS), I("cpuid", XX), I("btS", Ev, Gv),
    I("shldS", Ev, Gv, Ib), I("shldS", Ev, Gv, CL), REG(X86_EXT_REG_PADLOCK_A6), REG(X86_EXT_REG_PADLOCK_A7),
    I("push!P", RMGS), I("pop!P", RMGS), I("rsm", XX), I("btsS", Evh1, Gv),
    I("shrdS", Ev, Gv, Ib), I("shrdS", Ev, Gv, CL), MOD(MOD_0FAE), I("imulS", Gv, Ev),
    // b0
    I("cmpxchgB", Ebh1, Gb), I("cmpxchgS", Evh1, Gv), MOD(MOD_0FB2), I("btrS", Evh1, Gv),
    MOD(MOD_0FB4), MOD(MOD_0FB5), I("movz{bR|x}", Gv, Eb), I("movz{wR|x}", Gv, Ew),
    PFX(PFX_0FB8), I("ud1S", Gv, Ev), REG(REG_0FBA), I("btcS", Evh1, Gv),
    PFX(PFX_0FBC), PFX(PFX_0FBD), I("movs{bR|x}", Gv, Eb), I("movs{wR|x}", Gv, Ew),
    // c0
    I("xaddB", Ebh1, Gb), I("xaddS", Evh1, Gv), PFX(PFX_0FC2), MOD(MOD_0FC3),
    IR("pinsrw", ROP, MX, Edw, Ib), IR("pextrw", ROP, Gd, MS, Ib), IR("shufpX", ROP, XM, EXx, Ib), MOD(MOD_0FC7),
    I("bswap", RMeAX), I("bswap", RMeCX), I("bswap", RMeDX), I("bswap", RMeBX),
    I("bswap", RMeSP), I("bswap", RMeBP), I("bswap", RMeSI), I("bswap", RMeDI),
    // d0
    PFX(PFX_0FD0), IR("psrlw", ROP, MX, EM), IR("psrld", ROP, MX, EM), IR("psrlq", ROP, MX, EM),
    IR("paddq", ROP, MX, EM), IR("pmullw", ROP, MX, EM), PFX(PFX_0FD6), MOD(MOD_0FD7),
    IR("psubusb", ROP, MX, EM), IR("psubusw", ROP, MX, EM), IR("pminub", ROP, MX, EM), IR("pand", ROP, MX, EM),
    IR("paddusb", ROP, MX, EM), IR("paddusw", ROP, MX, EM), IR("pmaxub", ROP, MX, EM), IR("pandn", ROP, MX, EM),
    // e0
    IR("pavgb", ROP, MX, EM), IR("psraw", ROP, MX, EM), IR("psrad", ROP, MX, EM), IR("pavgw", ROP, MX, EM),
    IR("pmulhuw", ROP, MX, EM), IR("pmulhw", ROP, MX, EM), PFX(PFX_0FE6), PFX(PFX_0FE7),
    IR("psubsb", ROP, MX, EM), IR("psubsw", ROP, MX, EM), IR("pminsw", ROP, MX, EM), IR("por", ROP, MX, EM),
    IR("paddsb", ROP, MX, EM), IR("paddsw", ROP, MX, EM), IR("pmaxsw", ROP, MX, EM), IR("pxor", ROP, MX, EM),
    // f0
    PFX(PFX_0FF0), IR("psllw", ROP, MX, EM), IR("pslld", ROP, MX, EM), IR("psllq", ROP, MX, EM),
    IR("pmuludq", ROP, MX, EM), IR("pmaddwd", ROP, MX, EM), IR("psadbw", ROP, MX, EM), PFX(PFX_0FF7),
    IR("psubb", ROP, MX, EM), IR("psubw", ROP, MX, EM), IR("psubd", ROP, MX, EM), IR("psubq", ROP, MX, EM),
    IR("paddb", ROP, MX, EM), IR("paddw", ROP, MX, EM), IR("paddd", ROP, MX, EM), I("ud0S", Gv, Ev),
};

// The two-byte counterpart of the ModRM flags, also matched to its map by hand. The zeros in row 8
// are the near conditional jumps, which carry a displacement instead, and those at C8 to CF are
// bswap, whose register is part of the opcode. 38 and 3A are 1 although the byte right behind them
// is a third opcode byte; the ModRM byte follows that one.
constexpr uint8_t x86_two_byte_has_modrm[256] = {
    // 0 1 2 3 4 5 6 7 8 9 a b c d e f
    1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1,  // 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
    1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0,  // 3
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
    1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1,  // 7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
    0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1,  // a
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // b
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // c
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // d
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // e
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // f
};

// The second subscript is ModRM.reg, bits 5 to 3. For 83 F8 05, F8 gives reg 7 and so cmpQ with a
// sign-extended byte. Ebh1 and Evh1 stand on read-modify-write forms that accept a LOCK prefix;
// cmp, test, bt, mul and the shifts take plain Eb or Ev, and that difference must survive edits.
// Some slots are deliberate aliases: reg 6 of the shift groups repeats shl, and reg 1 of F6 and F7
// repeats test.
constexpr x86_opcode_row x86_reg_groups[][8] = {
    // REG_80
    {I("addA", Ebh1, Ib), I("orA", Ebh1, Ib), I("adcA", Ebh1, Ib), I("sbbA", Ebh1, Ib),
     I("andA", Ebh1, Ib), I("subA", Ebh1, Ib), I("xorA", Ebh1, Ib), I("cmpA", Eb, Ib)},
    // REG_81
    {I("addQ", Evh1, Iv), I("orQ", Evh1, Iv), I("adcQ", Evh1, Iv), I("sbbQ", Evh1, Iv),
     I("andQ", Evh1, Iv), I("subQ", Evh1, Iv), I("xorQ", Evh1, Iv), I("cmpQ", Ev, Iv)},
    // REG_82 (outside 64-bit mode)
    {I("addA", Ebh1, Ib), I("orA", Ebh1, Ib), I("adcA", Ebh1, Ib), I("sbbA", Ebh1, Ib),
     I("andA", Ebh1, Ib), I("subA", Ebh1, Ib), I("xorA", Ebh1, Ib), I("cmpA", Eb, Ib)},
    // REG_83
    {I("addQ", Evh1, sIb), I("orQ", Evh1, sIb), I("adcQ", Evh1, sIb), I("sbbQ", Evh1, sIb),
     I("andQ", Evh1, sIb), I("subQ", Evh1, sIb), I("xorQ", Evh1, sIb), I("cmpQ", Ev, sIb)},
    // REG_8F
    {I("pop{P|}", stackEv), XOP, XOP, XOP, XOP, XOP, XOP, XOP},
    // REG_C0
    {I("rolA", Eb, Ib), I("rorA", Eb, Ib), I("rclA", Eb, Ib), I("rcrA", Eb, Ib),
     I("shlA", Eb, Ib), I("shrA", Eb, Ib), I("shlA", Eb, Ib), I("sarA", Eb, Ib)},
    // REG_C1
    {I("rolQ", Ev, Ib), I("rorQ", Ev, Ib), I("rclQ", Ev, Ib), I("rcrQ", Ev, Ib),
     I("shlQ", Ev, Ib), I("shrQ", Ev, Ib), I("shlQ", Ev, Ib), I("sarQ", Ev, Ib)},
    // REG_C6
    {I("movA", Ebh3, Ib), BAD, BAD, BAD, BAD, BAD, BAD, MOD(MOD_C6_7)},
    // REG_C7
    {I("movQ", Evh3, Iv), BAD, BAD, BAD, BAD, BAD, BAD, MOD(MOD_C7_7)},
    // REG_D0
    {I("rolA", Eb, I1), I("rorA", Eb, I1), I("rclA", Eb, I1), I("rcrA", Eb, I1),
     I("shlA", Eb, I1), I("shrA", Eb, I1), I("shlA", Eb, I1), I("sarA", Eb, I1)},
    // REG_D1
    {I("rolQ", Ev, I1), I("rorQ", Ev, I1), I("rclQ", Ev, I1), I("rcrQ", Ev, I1),
     I("shlQ", Ev, I1), I("shrQ", Ev, I1), I("shlQ", Ev, I1), I("sarQ", Ev, I1)},
    // REG_D2
    {I("rolA", Eb, CL), I("rorA", Eb, CL), I("rclA", Eb, CL), I("rcrA", Eb, CL),
     I("shlA", Eb, CL), I("shrA", Eb, CL), I("shlA", Eb, CL), I("sarA", Eb, CL)},
    // REG_D3
    {I("rolQ", Ev, CL), I("rorQ", Ev, CL), I("rclQ", Ev, CL), I("rcrQ", Ev, CL),
     I("shlQ", Ev, CL), I("shrQ", Ev, CL), I("shlQ", Ev, CL), I("sarQ", Ev, CL)},
    // REG_F6
    {I("testA", Eb, Ib), I("testA", Eb, Ib), I("notA", Ebh1), I("negA", Ebh1),
     I("mulA", Eb), I("imulA", Eb), I("divA", Eb), I("idivA", Eb)},
    // REG_F7
    {I("testQ", Ev, Iv), I("testQ", Ev, Iv), I("notQ", Evh1), I("negQ", Evh1),
     I("mulQ", Ev), I("imulQ", Ev), I("divQ", Ev), I("idivQ", Ev)},
    // REG_FE
    {I("incA", Ebh1), I("decA", Ebh1), BAD, BAD, BAD, BAD, BAD, BAD},
    // REG_FF
    {I("incQ", Evh1), I("decQ", Evh1), I("call{@|}", NOTRACK, indirEv, BND), MOD(MOD_FF3),
     I("jmp{@|}", NOTRACK, indirEv, BND), MOD(MOD_FF5), I("push{P|}", stackEv), BAD},
    // REG_0F00
    {I("sldtD", Sv), I("strD", Sv), I("lldt", Ew), I("ltr", Ew),
     I("verr", Ew), I("verw", Ew), PFX(PFX_0F00_REG_6), BAD},
    // REG_0F0D (memory)
    {I("prefetch", Mb), I("prefetchw", Mb), I("prefetchwt1", Mb), I("prefetch", Mb),
     I("prefetch", Mb), I("prefetch", Mb), I("prefetch", Mb), I("prefetch", Mb)},
    // REG_0F18 (memory)
    {I("prefetchnta", Mb), I("prefetcht0", Mb), I("prefetcht1", Mb), I("prefetcht2", Mb),
     I("nopQ", Ev), I("nopQ", Ev), I("prefetchit1", Mbi), I("prefetchit0", Mbi)},
    // REG_0F71
    {BAD, BAD, IR("psrlw", ROP, MS, Ib), BAD, IR("psraw", ROP, MS, Ib), BAD, IR("psllw", ROP, MS, Ib), BAD},
    // REG_0F72
    {BAD, BAD, IR("psrld", ROP, MS, Ib), BAD, IR("psrad", ROP, MS, Ib), BAD, IR("pslld", ROP, MS, Ib), BAD},
    // REG_0F73
    {BAD, BAD, IR("psrlq", ROP, MS, Ib), IR("psrldq", RDATA, XS, Ib), BAD, BAD, IR("psllq", ROP, MS, Ib),
     IR("pslldq", RDATA, XS, Ib)},
    // REG_0FAE_MEM
    {I("fxsave", FXSAVE), I("fxrstor", FXSAVE), IR("ldmxcsr", ROP, Md), IR("stmxcsr", ROP, Md),
     PFX(PFX_0FAE_MEM_4), I("xrstor", FXSAVE), PFX(PFX_0FAE_MEM_6), PFX(PFX_0FAE_MEM_7)},
    // REG_0FAE_REG
    {PFX(PFX_0FAE_REG_0), PFX(PFX_0FAE_REG_1), PFX(PFX_0FAE_REG_2), PFX(PFX_0FAE_REG_3),
     PFX(PFX_0FAE_REG_4), PFX(PFX_0FAE_REG_5), PFX(PFX_0FAE_REG_6), PFX(PFX_0FAE_REG_7)},
    // REG_0FBA
    {BAD, BAD, BAD, BAD, I("btQ", Ev, Ib), I("btsQ", Evh1, Ib), I("btrQ", Evh1, Ib), I("btcQ", Evh1, Ib)},
    // REG_0FC7_MEM
    {BAD, I("cmpxchg8b", CMPXCHG8B), BAD, MODE(MODE_0FC7_MEM_3), MODE(MODE_0FC7_MEM_4), MODE(MODE_0FC7_MEM_5),
     PFX(PFX_0FC7_MEM_6), PFX(PFX_0FC7_MEM_7)},
    // REG_0FC7_REG
    {BAD, BAD, BAD, BAD, BAD, BAD, PFX(PFX_0FC7_REG_6), PFX(PFX_0FC7_REG_7)},
    // REG_0F01_MEM
    {MODE(MODE_0F01_0), MODE(MODE_0F01_1), MODE(MODE_0F01_2), MODE(MODE_0F01_3),
     I("smswD", Sv), PFX(PFX_0F01_MEM_5), I("lmsw", Ew), I("invlpg", Mb)},
    // REG_0F01_REG
    {RM(RM_0F01_0), RM(RM_0F01_1), RM(RM_0F01_2), RM(RM_0F01_3),
     I("smswD", Sv), RM(RM_0F01_5), I("lmsw", Ew), RM(RM_0F01_7)},
    // REG_0F1C_MEM
    {PFX(PFX_0F1C_MEM_0), I("nopQ", Ev), I("nopQ", Ev), I("nopQ", Ev),
     I("nopQ", Ev), I("nopQ", Ev), I("nopQ", Ev), I("nopQ", Ev)},
    // REG_0F1E_REG (F3, register form)
    {IR("nopQ", RIGN, Ev), I("rdsspK", Edq), IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev),
     IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev), RM(RM_0F1E_F3_7)},
    // REG_0F78_66
    {IR("extrq", RDATA, XS, Ib, Ib), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
};
// The outer bound comes from the number of initialisers, so a group added here without its
// enumerator, or the reverse, stops the build. It can't notice a wrong order.
static_assert(sizeof x86_reg_groups / sizeof x86_reg_groups[0] == REG_COUNT);

// Slot 0 serves a memory operand (mod 0, 1 or 2) and slot 1 the register form (mod 3). BAD in one
// slot expresses that an instruction has just one form: lea needs memory, while movmskpX and
// pmovmskb need a register. Where both forms are valid but unrelated, the slots lead to two
// separate groups, as in MOD_0F01.
constexpr x86_opcode_row x86_mod_tables[][2] = {
    // MOD_8D
    {I("leaS", Gv, M), BAD},
    // MOD_C4_32
    {I("lesS", Gv, Mp), VEX3},
    // MOD_C5_32
    {I("ldsS", Gv, Mp), VEX2},
    // MOD_62_32
    {I("bound{S|}", Gv, Ma), EVEX},
    // MOD_FF3
    {I("{l|}call^", indirEp), BAD},
    // MOD_FF5
    {I("{l|}jmp^", indirEp), BAD},
    // MOD_0F01
    {REG(REG_0F01_MEM), REG(REG_0F01_REG)},
    // MOD_0F0D
    {REG(REG_0F0D), I("nopQ", Ev)},
    // MOD_0F13
    {IR("movlpX", ROP, EXq, XM), BAD},
    // MOD_0F17
    {IR("movhpX", ROP, EXq, XM), BAD},
    // MOD_0F18
    {REG(REG_0F18), I("nopQ", Ev)},
    // MOD_0FAE
    {REG(REG_0FAE_MEM), REG(REG_0FAE_REG)},
    // MOD_0FB2
    {I("lssS", Gv, Mp), BAD},
    // MOD_0FB4
    {I("lfsS", Gv, Mp), BAD},
    // MOD_0FB5
    {I("lgsS", Gv, Mp), BAD},
    // MOD_0FC3
    {IR("movntiS", ROP, Mdq, Gdq), BAD},
    // MOD_0FC7
    {REG(REG_0FC7_MEM), REG(REG_0FC7_REG)},
    // MOD_0F2B
    {PFX(PFX_0F2B), BAD},
    // MOD_0F50
    {BAD, IR("movmskpX", ROP, Gdq, XS)},
    // MOD_0FD7
    {BAD, IR("pmovmskb", ROP, Gdq, MS)},
    // MOD_0F12_NP
    {IR("movlpX", ROP, XM, EXq), IR("movhlps", ROP, XM, EXq)},
    // MOD_0F16_NP
    {IR("movhpX", ROP, XM, EXq), IR("movlhps", ROP, XM, EXq)},
    // MOD_0F12_66
    {IR("movlpX", ROP, XM, EXq), BAD},
    // MOD_0F16_66
    {IR("movhpX", ROP, XM, EXq), BAD},
    // MOD_0FE7
    {PFX(PFX_0FE7), BAD},
    // MOD_0F1A_NP
    {I("bndldx", Gbnd, Mv_bnd), I("nopQ", Ev)},
    // MOD_0F1B_NP
    {I("bndstx", Mv_bnd, Gbnd), I("nopQ", Ev)},
    // MOD_0F1B_F3
    {I("bndmk", Gbnd, Mv_bnd), I("nopQ", Ev)},
    // MOD_0FF0_F2
    {IR("lddqu", ROP, XM, M), BAD},
    // MOD_0F1C
    {REG(REG_0F1C_MEM), I("nopQ", Ev)},
    // MOD_0F1E_F3
    {IR("nopQ", RIGN, Ev), REG(REG_0F1E_REG)},
    // MOD_0F01_5_F3
    {I("rstorssp", Mq), BAD},
    // MOD_C6_7
    {BAD, RM(RM_C6_7)},
    // MOD_C7_7
    {BAD, RM(RM_C7_7)},
};
// Ties the table length to MOD_COUNT, which x86_ref_ok uses as the upper limit for MOD references;
// if they differed, an index could pass that check and still lie past the end.
static_assert(sizeof x86_mod_tables / sizeof x86_mod_tables[0] == MOD_COUNT);

// The second subscript is ModRM.rm, bits 2 to 0. Instructions without operands use SKIP here,
// because their ModRM byte is part of the encoding and has to be accounted for; opcodes that have
// no ModRM byte, such as cpuid, use XX. In the xabort and xbeginT rows SKIP stands before the
// immediate or displacement, matching the order of the bytes.
constexpr x86_opcode_row x86_rm_tables[][8] = {
    // RM_0F01_0
    {I("enclv", SKIP), I("vmcall", SKIP), I("vmlaunch", SKIP), I("vmresume", SKIP),
     I("vmxoff", SKIP), I("pconfig", SKIP), PFX(PFX_0F01_REG_0_6), PFX(PFX_0F01_REG_0_7)},
    // RM_0F01_1
    {I("monitor", MONITOR), I("mwait", MWAIT), PFX(PFX_0F01_REG_1_2), I("stac", SKIP),
     PFX(PFX_0F01_REG_1_4), PFX(PFX_0F01_REG_1_5), PFX(PFX_0F01_REG_1_6), PFX(PFX_0F01_REG_1_7)},
    // RM_0F01_2
    {I("xgetbv", SKIP), I("xsetbv", SKIP), BAD, BAD,
     I("vmfunc", SKIP), I("xend", SKIP), I("xtest", SKIP), I("enclu", SKIP)},
    // RM_0F01_3
    {I("vmrun", SKIP), I("vmmcall", SKIP), I("vmload", SKIP), I("vmsave", SKIP),
     I("stgi", SKIP), I("clgi", SKIP), I("skinit", SKIP), I("invlpga", SKIP)},
    // RM_0F01_5
    {PFX(PFX_0F01_REG_5_0), PFX(PFX_0F01_REG_5_1), PFX(PFX_0F01_REG_5_2), BAD,
     PFX(PFX_0F01_REG_5_4), PFX(PFX_0F01_REG_5_5), PFX(PFX_0F01_REG_5_6), PFX(PFX_0F01_REG_5_7)},
    // RM_0F01_7
    {MODE(MODE_0F01_7_0), I("rdtscp", SKIP), PFX(PFX_0F01_REG_7_2), I("mwaitx", MWAITX),
     I("clzero", SKIP), PFX(PFX_0F01_REG_7_5), PFX(PFX_0F01_REG_7_6), PFX(PFX_0F01_REG_7_7)},
    // RM_0F1E_F3_7
    {IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev), I("endbr64", SKIP), I("endbr32", SKIP),
     IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev), IR("nopQ", RIGN, Ev)},
    // RM_C6_7
    {I("xabort", SKIP, Ib), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // RM_C7_7
    {I("xbeginT", SKIP, Jdqw), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
};
// RM_COUNT is also the limit that x86_ref_ok applies to RM references, so this equality is what
// makes that check valid for the table.
static_assert(sizeof x86_rm_tables / sizeof x86_rm_tables[0] == RM_COUNT);

// The slots are, in order, no prefix, F3, 66 and F2, which is not numeric order. 0F 58 shows it:
// addps, addss, addpd, addsd. The source operand follows the element size, EXd for a single, EXq
// for a double and EXx for a packed operand, so a row copied from one slot to another needs its
// operand code changed too. Rsqrt and rcp exist in single precision only, which leaves slots 2 and
// 3 BAD.
constexpr x86_opcode_row x86_prefix_tables[][4] = {
    // PFX_90
    {I("xchgS", NOPFIX0, NOPFIX1), I("pause", XX), I("xchgS", NOPFIX0, NOPFIX1), IGNORED_BAD},
    // PFX_0F09
    {I("wbinvd", XX), I("wbnoinvd", XX), BAD, BAD},
    // PFX_0F10
    {IR("movups", ROP, XM, EXx), IR("movss", ROP, XM, EXd), IR("movupd", ROP, XM, EXx), IR("movsd", ROP, XM, EXq)},
    // PFX_0F11
    {IR("movups", ROP, EXxS, XM), IR("movss", ROP, EXdS, XM), IR("movupd", ROP, EXxS, XM),
     IR("movsd", ROP, EXqS, XM)},
    // PFX_0F12
    {MOD(MOD_0F12_NP), IR("movsldup", ROP, XM, EXx), MOD(MOD_0F12_66), IR("movddup", ROP, XM, EXq)},
    // PFX_0F16
    {MOD(MOD_0F16_NP), IR("movshdup", ROP, XM, EXx), MOD(MOD_0F16_66), BAD},
    // PFX_0F2A
    {IR("cvtpi2ps", ROP, XM, EMCq), IR("cvtsi2ss{%LQ|}", ROP, XM, Edq), IR("cvtpi2pd", ROP, XM, EMCq),
     IR("cvtsi2sd{%LQ|}", ROP, XM, Edq)},
    // PFX_0F2B
    {I("movntps", Mx, XM), I("movntss", Md, XM), I("movntpd", Mx, XM), I("movntsd", Mq, XM)},
    // PFX_0F2C
    {IR("cvttps2pi", ROP, MXC, EXq), IR("cvttss2si", ROP, Gdq, EXd), IR("cvttpd2pi", ROP, MXC, EXx),
     IR("cvttsd2si", ROP, Gdq, EXq)},
    // PFX_0F2D
    {IR("cvtps2pi", ROP, MXC, EXq), IR("cvtss2si", ROP, Gdq, EXd), IR("cvtpd2pi", ROP, MXC, EXx),
     IR("cvtsd2si", ROP, Gdq, EXq)},
    // PFX_0F2E
    {IR("ucomiss", ROP, XM, EXd), BAD, IR("ucomisd", ROP, XM, EXq), BAD},
    // PFX_0F2F
    {IR("comiss", ROP, XM, EXd), BAD, IR("comisd", ROP, XM, EXq), BAD},
    // PFX_0F51
    {IR("sqrtps", ROP, XM, EXx), IR("sqrtss", ROP, XM, EXd), IR("sqrtpd", ROP, XM, EXx), IR("sqrtsd", ROP, XM, EXq)},
    // PFX_0F52
    {IR("rsqrtps", ROP, XM, EXx), IR("rsqrtss", ROP, XM, EXd), BAD, BAD},
    // PFX_0F53
    {IR("rcpps", ROP, XM, EXx), IR("rcpss", ROP, XM, EXd), BAD, BAD},
    // PFX_0F58
    {IR("addps", ROP, XM, EXx), IR("addss", ROP, XM, EXd), IR("addpd", ROP, XM, EXx), IR("addsd", ROP, XM, EXq)},
    // PFX_0F59
    {IR("mulps", ROP, XM, EXx), IR("mulss", ROP, XM, EXd), IR("mulpd", ROP, XM, EXx), IR("mulsd", ROP, XM, EXq)},
    // PFX_0F5A
    {IR("cvtps2pd", ROP, XM, EXq), IR("cvtss2sd", ROP, XM, EXd), IR("cvtpd2ps", ROP, XM, EXx),
     IR("cvtsd2ss", ROP, XM, EXq)},
    // PFX_0F5B
    {IR("cvtdq2ps", ROP, XM, EXx), IR("cvttps2dq", ROP, XM, EXx), IR("cvtps2dq", ROP, XM, EXx), BAD},
    // PFX_0F5C
    {IR("subps", ROP, XM, EXx), IR("subss", ROP, XM, EXd), IR("subpd", ROP, XM, EXx), IR("subsd", ROP, XM, EXq)},
    // PFX_0F5D
    {IR("minps", ROP, XM, EXx), IR("minss", ROP, XM, EXd), IR("minpd", ROP, XM, EXx), IR("minsd", ROP, XM, EXq)},
    // PFX_0F5E
    {IR("divps", ROP, XM, EXx), IR("divss", ROP, XM, EXd), IR("divpd", ROP, XM, EXx), IR("divsd", ROP, XM, EXq)},
    // PFX_0F5F
    {IR("maxps", ROP, XM, EXx), IR("maxss", ROP, XM, EXd), IR("maxpd", ROP, XM, EXx), IR("maxsd", ROP, XM, EXq)},
    // PFX_0F6C
    {BAD, BAD, IR("punpcklqdq", ROP, XM, EXx), BAD},
    // PFX_0F6D
    {BAD, BAD, IR("punpckhqdq", ROP, XM, EXx), BAD},
    // PFX_0F6F
    {IR("movq", ROP, MX, EM), IR("movdqu", ROP, XM, EXx), IR("movdqa", ROP, XM, EXx), BAD},
    // PFX_0F70
    {IR("pshufw", ROP, MX, EM, Ib), IR("pshufhw", ROP, XM, EXx, Ib), IR("pshufd", ROP, XM, EXx, Ib),
     IR("pshuflw", ROP, XM, EXx, Ib)},
    // PFX_0F78
    {I("vmread", Em, Gm), BAD, REG(REG_0F78_66), IR("insertq", ROP, XM, XS, Ib, Ib)},
    // PFX_0F79
    {I("vmwrite", Gm, Em), BAD, IR("extrq", ROP, XM, XS), IR("insertq", ROP, XM, XS)},
    // PFX_0F7C
    {BAD, BAD, IR("haddpd", ROP, XM, EXx), IR("haddps", ROP, XM, EXx)},
    // PFX_0F7D
    {BAD, BAD, IR("hsubpd", ROP, XM, EXx), IR("hsubps", ROP, XM, EXx)},
    // PFX_0F7E
    {IR("movK", ROP, Edq, MX), IR("movq", ROP, XM, EXq), IR("movK", ROP, Edq, MX), BAD},
    // PFX_0F7F
    {IR("movq", ROP, EMS, MX), IR("movdqu", ROP, EXxS, XM), IR("movdqa", ROP, EXxS, XM), BAD},
    // PFX_0FB8
    {BAD, I("popcntS", Gv, Ev), BAD, BAD},
    // PFX_0FBC
    {I("bsfS", Gv, Ev), I("tzcntS", Gv, Ev), I("bsfS", Gv, Ev), BAD},
    // PFX_0FBD
    {I("bsrS", Gv, Ev), I("lzcntS", Gv, Ev), I("bsrS", Gv, Ev), BAD},
    // PFX_0FC2
    {IR("cmpps", ROP, XM, EXx, CMP), IR("cmpss", ROP, XM, EXd, CMP), IR("cmppd", ROP, XM, EXx, CMP),
     IR("cmpsd", ROP, XM, EXq, CMP)},
    // PFX_0FD0
    {BAD, BAD, IR("addsubpd", ROP, XM, EXx), IR("addsubps", ROP, XM, EXx)},
    // PFX_0FD6
    {BAD, IR("movq2dq", ROP, XM, MS), IR("movq", ROP, EXqS, XM), IR("movdq2q", ROP, MX, XS)},
    // PFX_0FE6
    {BAD, IR("cvtdq2pd", ROP, XM, EXq), IR("cvttpd2dq", ROP, XM, EXx), IR("cvtpd2dq", ROP, XM, EXx)},
    // PFX_0FE7
    {IR("movntq", ROP, Mq, MX), BAD, IR("movntdq", ROP, Mx, XM), BAD},
    // PFX_0FF0
    {BAD, BAD, BAD, MOD(MOD_0FF0_F2)},
    // PFX_0FF7
    {IR("maskmovq", ROP, MX, MS), BAD, IR("maskmovdqu", ROP, XM, XS), BAD},
    // PFX_0F1A
    {MOD(MOD_0F1A_NP), I("bndcl", Gbnd, Ev_bnd), I("bndmov", Gbnd, Ebnd), I("bndcu", Gbnd, Ev_bnd)},
    // PFX_0F1B
    {MOD(MOD_0F1B_NP), MOD(MOD_0F1B_F3), I("bndmov", EbndS, Gbnd), I("bndcn", Gbnd, Ev_bnd)},
    // PFX_0F1E
    {IR("nopQ", RIGN, Ev), MOD(MOD_0F1E_F3), I("nopQ", Ev), IR("nopQ", RIGN, Ev)},
    // PFX_0FAE_REG_0
    {BAD, I("rdfsbase", Ev), BAD, BAD},
    // PFX_0FAE_REG_1
    {BAD, I("rdgsbase", Ev), BAD, BAD},
    // PFX_0FAE_REG_2
    {BAD, I("wrfsbase", Ev), BAD, BAD},
    // PFX_0FAE_REG_3
    {BAD, I("wrgsbase", Ev), BAD, BAD},
    // PFX_0FAE_REG_4
    {BAD, I("ptwrite%LQ", Edq), BAD, BAD},
    // PFX_0FAE_MEM_6
    {I("xsaveopt", FXSAVE), I("clrssbsy", Mq), I("clwb", Mb), BAD},
    // PFX_0FAE_MEM_7
    {I("clflush", Mb), BAD, I("clflushopt", Mb), BAD},
    // PFX_0FAE_REG_5
    {I("lfence", SKIP), I("incsspK", Edq), BAD, BAD},
    // PFX_0FAE_REG_6
    {I("mfence", SKIP), I("umonitor", Eva), I("tpause", Edq), I("umwait", Edq)},
    // PFX_0FAE_REG_7
    {I("sfence", SKIP), BAD, BAD, BAD},
    // PFX_0FC7_REG_6
    {I("rdrand", Ev), I("senduipi", Eq), I("rdrand", Ev), BAD},
    // PFX_0FC7_REG_7
    {I("rdseed", Ev), I("rdpid", Em), I("rdseed", Ev), BAD},
    // PFX_0FC7_MEM_6
    {I("vmptrld", Mq), I("vmxon", Mq), I("vmclear", Mq), BAD},
    // PFX_0FC7_MEM_7
    {I("vmptrst", Mq), BAD, BAD, BAD},
    // PFX_0F01_MEM_5
    {BAD, MOD(MOD_0F01_5_F3), BAD, BAD},
    // PFX_0F01_REG_5_0
    {I("serialize", SKIP), I("setssbsy", SKIP), BAD, I("xsusldtrk", SKIP)},
    // PFX_0F01_REG_5_2
    {BAD, I("saveprevssp", SKIP), BAD, BAD},
    // PFX_0F01_REG_5_4
    {BAD, I("uiret", SKIP), BAD, BAD},
    // PFX_0F01_REG_5_5
    {BAD, I("testui", SKIP), BAD, BAD},
    // PFX_0F01_REG_5_6
    {I("rdpkru", SKIP), I("clui", SKIP), BAD, BAD},
    // PFX_0F01_REG_5_7
    {I("wrpkru", SKIP), I("stui", SKIP), BAD, BAD},
    // PFX_0F01_REG_7_2
    {I("monitorx", MONITOR), I("mcommit", SKIP), BAD, BAD},
    // PFX_0F01_REG_0_6
    {I("wrmsrns", SKIP), BAD, BAD, BAD},
    // PFX_0F01_REG_1_4
    {BAD, BAD, MODE(MODE_0F01_1_4_66), BAD},
    // PFX_0F01_REG_1_5
    {BAD, BAD, MODE(MODE_0F01_1_5_66), BAD},
    // PFX_0F01_REG_1_6
    {BAD, BAD, MODE(MODE_0F01_1_6_66), BAD},
    // PFX_0F1C_MEM_0
    {I("cldemote", Mb), IR("nopQ", RIGN, Ev), I("nopQ", Ev), IR("nopQ", RIGN, Ev)},
    // PFX_0F00_REG_6
    {BAD, BAD, BAD, MODE(MODE_0F00_6_F2)},
    // PFX_0FAE_MEM_4
    {I("xsave", FXSAVE), I("ptwrite%LQ", Edq), BAD, BAD},
    // PFX_0F01_REG_0_7
    {BAD, BAD, BAD, BAD},
    // PFX_0F01_REG_1_7
    {I("encls", SKIP), BAD, MODE(MODE_0F01_1_7_66), BAD},
    // PFX_0F01_REG_7_5
    {I("rdpru", SKIP), BAD, BAD, BAD},
    // PFX_0F01_REG_7_6
    {I("invlpgb", SKIP), MODE(MODE_0F01_7_6_F3), BAD, MODE(MODE_0F01_7_6_F2)},
    // PFX_0F01_REG_7_7
    {I("tlbsync", SKIP), MODE(MODE_0F01_7_7_F3), BAD, I("pvalidate", SKIP)},
    // PFX_0F01_REG_5_1
    {BAD, BAD, BAD, I("xresldtrk", SKIP)},
    // PFX_0F01_REG_1_2
    {I("clac", SKIP), MODE(MODE_0F01_1_2_F3), BAD, MODE(MODE_0F01_1_2_F2)},
};
// Entries are added to this table and its enum more loosely than to the sorted ones, so this
// catches a missing row; a row put under the wrong comment is not caught.
static_assert(sizeof x86_prefix_tables / sizeof x86_prefix_tables[0] == PFX_COUNT);

// Slot 0 applies outside 64-bit mode and slot 1 in 64-bit mode. BAD in slot 1 marks an opcode that
// mode dropped, such as daa or push of a segment register by 06; BAD in slot 0 marks one that
// needs 64-bit mode, such as swapgs. Tables with two equal rows, among them MODE_C3 and MODE_0F05,
// give the same result in both modes. A slot may also refer onward, as MODE_62 does to MOD_62_32
// and EVEX.
constexpr x86_opcode_row x86_mode_tables[][2] = {
    // MODE_06
    {I("push{T|}", RMES), BAD},
    // MODE_07
    {I("pop{T|}", RMES), BAD},
    // MODE_0E
    {I("push{T|}", RMCS), BAD},
    // MODE_16
    {I("push{T|}", RMSS), BAD},
    // MODE_17
    {I("pop{T|}", RMSS), BAD},
    // MODE_1E
    {I("push{T|}", RMDS), BAD},
    // MODE_1F
    {I("pop{T|}", RMDS), BAD},
    // MODE_27
    {I("daa", XX), BAD},
    // MODE_2F
    {I("das", XX), BAD},
    // MODE_37
    {I("aaa", XX), BAD},
    // MODE_3F
    {I("aas", XX), BAD},
    // MODE_60
    {I("pushaP", XX), BAD},
    // MODE_61
    {I("popaP", XX), BAD},
    // MODE_62
    {MOD(MOD_62_32), EVEX},
    // MODE_63
    {I("arplS", Ew, Gw), IR("movs", R0, Gv, MOVSXD)},
    // MODE_6D
    {I("ins{R|}", Yzr, indirDX), I("ins{G|}", Yzr, indirDX)},
    // MODE_6F
    {I("outs{R|}", indirDXr, Xz), I("outs{G|}", indirDXr, Xz)},
    // MODE_82
    {REG(REG_82), BAD},
    // MODE_9A
    {I("{l|}call{P|}", Ap), BAD},
    // MODE_C2
    {I("ret{@|}", Iw, BND), I("ret{@|}", Iw, BND)},
    // MODE_C3
    {I("ret{@|}", BND), I("ret{@|}", BND)},
    // MODE_C4
    {MOD(MOD_C4_32), VEX3},
    // MODE_C5
    {MOD(MOD_C5_32), VEX2},
    // MODE_CE
    {I("into", XX), BAD},
    // MODE_D4
    {I("aam", Ib), BAD},
    // MODE_D5
    {I("aad", Ib), BAD},
    // MODE_E8
    {I("callP", Jv, BND), IR("call@", NOREX2, Jv, BND)},
    // MODE_E9
    {I("jmpP", Jv, BND), IR("jmp@", NOREX2, Jv, BND)},
    // MODE_EA
    {I("{l|}jmp{P|}", Ap), BAD},
    // MODE_0F24
    {I("movL", Rd, Td), BAD},
    // MODE_0F26
    {I("movL", Td, Rd), BAD},
    // MODE_0F01_0
    {I("sgdt{Q|Q}", M), I("sgdt", M)},
    // MODE_0F01_1
    {I("sidt{Q|Q}", M), I("sidt", M)},
    // MODE_0F01_2
    {I("lgdt{Q|Q}", M), I("lgdt", M)},
    // MODE_0F01_3
    {I("lidt{Q|Q}", M), I("lidt", M)},
    // MODE_0F01_7_0
    {BAD, I("swapgs", SKIP)},
    // MODE_0F01_1_2_F3
    {BAD, I("eretu", SKIP)},
    // MODE_0F01_1_2_F2
    {BAD, I("erets", SKIP)},
    // MODE_0F07
    {I("sysret%LQ", XX), I("sysret%LQ", XX)},
    // MODE_0FC7_MEM_3
    {I("xrstors", FXSAVE), I("xrstors", FXSAVE)},
    // MODE_0FC7_MEM_4
    {I("xsavec", FXSAVE), I("xsavec", FXSAVE)},
    // MODE_0FC7_MEM_5
    {I("xsaves", FXSAVE), I("xsaves", FXSAVE)},
    // MODE_0F05
    {I("syscall", XX), I("syscall", XX)},
    // MODE_0F00_6_F2
    {BAD, I("lkgs", Ew)},
    // MODE_0F01_7_6_F3
    {BAD, I("rmpadjust", SKIP)},
    // MODE_0F01_7_6_F2
    {BAD, I("rmpupdate", SKIP)},
    // MODE_0F01_7_7_F3
    {BAD, I("psmash", SKIP)},
    // MODE_0F01_1_4_66
    {I("tdcall", SKIP), I("tdcall", SKIP)},
    // MODE_0F01_1_5_66
    {BAD, I("seamret", SKIP)},
    // MODE_0F01_1_6_66
    {BAD, I("seamops", SKIP)},
    // MODE_0F01_1_7_66
    {BAD, I("seamcall", SKIP)},
};
// MODE_COUNT bounds the MODE references in x86_ref_ok, so it has to equal the real number of rows.
static_assert(sizeof x86_mode_tables / sizeof x86_mode_tables[0] == MODE_COUNT);

// The enums sit in an unnamed namespace, so REG_COUNT and its siblings can't be named from another
// file. These constants carry the limits out: a valid index runs from 0 to the count minus 1. The
// PadLock references are no positions in x86_reg_groups and are not included in the first count.
constexpr int x86_reg_group_count = REG_COUNT;
constexpr int x86_mod_table_count = MOD_COUNT;
constexpr int x86_rm_table_count = RM_COUNT;
constexpr int x86_prefix_table_count = PFX_COUNT;
constexpr int x86_mode_table_count = MODE_COUNT;

// x87: memory forms by (opcode - D8) * 8 + reg.
constexpr const char *const x86_float_mem_names[64] = {
    // d8
    "fadd{s|}", "fmul{s|}", "fcom{s|}", "fcomp{s|}", "fsub{s|}", "fsubr{s|}", "fdiv{s|}", "fdivr{s|}",
    // d9
    "fld{s|}", "(bad)", "fst{s|}", "fstp{s|}", "fldenv{C|C}", "fldcw", "fNstenv{C|C}", "fNstcw",
    // da
    "fiadd{l|}", "fimul{l|}", "ficom{l|}", "ficomp{l|}", "fisub{l|}", "fisubr{l|}", "fidiv{l|}", "fidivr{l|}",
    // db
    "fild{l|}", "fisttp{l|}", "fist{l|}", "fistp{l|}", "(bad)", "fld{t|}", "(bad)", "fstp{t|}",
    // dc
    "fadd{l|}", "fmul{l|}", "fcom{l|}", "fcomp{l|}", "fsub{l|}", "fsubr{l|}", "fdiv{l|}", "fdivr{l|}",
    // dd
    "fld{l|}", "fisttp{ll|}", "fst{l||}", "fstp{l|}", "frstor{C|C}", "(bad)", "fNsave{C|C}", "fNstsw",
    // de
    "fiadd{s|}", "fimul{s|}", "ficom{s|}", "ficomp{s|}", "fisub{s|}", "fisubr{s|}", "fidiv{s|}", "fidivr{s|}",
    // df
    "fild{s|}", "fisttp{s|}", "fist{s|}", "fistp{s|}", "fbld", "fild{ll|}", "fbstp", "fistp{ll|}",
};

// Runs parallel to x86_float_mem_names with the same index. DB with reg 5 is (DB - D8) * 8 + 5 =
// 29, which gives fld{t|} there and SZ_T here. A 0 stands for two cases: the bad slots, and
// fldenv, fNstenv, frstor and fNsave, whose memory image has a length that depends on the operand
// size. Zero is therefore no sign of an invalid opcode; the name decides that.
constexpr uint8_t x86_float_mem_sizes[64] = {
    // d8
    SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D,
    // d9
    SZ_D, 0, SZ_D, SZ_D, 0, SZ_W, 0, SZ_W,
    // da
    SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D, SZ_D,
    // db
    SZ_D, SZ_D, SZ_D, SZ_D, 0, SZ_T, 0, SZ_T,
    // dc
    SZ_Q, SZ_Q, SZ_Q, SZ_Q, SZ_Q, SZ_Q, SZ_Q, SZ_Q,
    // dd
    SZ_Q, SZ_Q, SZ_Q, SZ_Q, 0, 0, 0, SZ_W,
    // de
    SZ_W, SZ_W, SZ_W, SZ_W, SZ_W, SZ_W, SZ_W, SZ_W,
    // df
    SZ_W, SZ_W, SZ_W, SZ_W, SZ_T, SZ_Q, SZ_T, SZ_Q,
};

// Puts the group number in the code of operand 0, the place where ordinary reference rows keep
// their kind. Such a row has meaning inside x86_float_reg_rows only: read elsewhere, its number
// would be taken for an X86_REF_* kind. The number must be 0 to 9, the rows of x86_float_groups,
// and no assertion checks it.
#define FGRP(n) {nullptr, {{nullptr, n}}, 0}

// Register forms (mod 3), indexed by opcode minus D8 and then ModRM.reg. A row with a template is
// final and takes rm as the stack register; an FGRP row needs rm for one more lookup. In DC and DE
// the text right of the bar makes reg 4 fsubr and reg 5 fsub, the reverse of D8, and fdiv follows
// suit. That matches Intel's naming for the forms that write to STi, so the two must not be
// swapped to look like D8.
constexpr x86_opcode_row x86_float_reg_rows[8][8] = {
    // d8
    {I("fadd", ST, STi), I("fmul", ST, STi), I("fcom", STi), I("fcomp", STi),
     I("fsub", ST, STi), I("fsubr", ST, STi), I("fdiv", ST, STi), I("fdivr", ST, STi)},
    // d9
    {I("fld", STi), I("fxch", STi), FGRP(1), FGRP(0), FGRP(2), FGRP(3), FGRP(4), FGRP(5)},
    // da
    {I("fcmovb", ST, STi), I("fcmove", ST, STi), I("fcmovbe", ST, STi), I("fcmovu", ST, STi),
     FGRP(0), FGRP(6), FGRP(0), FGRP(0)},
    // db
    {I("fcmovnb", ST, STi), I("fcmovne", ST, STi), I("fcmovnbe", ST, STi), I("fcmovnu", ST, STi),
     FGRP(7), I("fucomi", ST, STi), I("fcomi", ST, STi), FGRP(0)},
    // dc
    {I("fadd", STi, ST), I("fmul", STi, ST), FGRP(0), FGRP(0),
     I("fsub{!M|r}", STi, ST), I("fsub{M|}", STi, ST), I("fdiv{!M|r}", STi, ST), I("fdiv{M|}", STi, ST)},
    // dd
    {I("ffree", STi), FGRP(0), I("fst", STi), I("fstp", STi), I("fucom", STi), I("fucomp", STi), FGRP(0), FGRP(0)},
    // de
    {I("faddp", STi, ST), I("fmulp", STi, ST), FGRP(0), FGRP(8),
     I("fsub{!M|r}p", STi, ST), I("fsub{M|}p", STi, ST), I("fdiv{!M|r}p", STi, ST), I("fdiv{M|}p", STi, ST)},
    // df
    {I("ffreep", STi), FGRP(0), FGRP(0), FGRP(0), FGRP(9), I("fucomip", ST, STi), I("fcomip", ST, STi), FGRP(0)},
};

// Indexed by the FGRP number and then ModRM.rm. D9 E8 has reg 5 and rm 0: row 1 of
// x86_float_reg_rows gives FGRP(3), and entry 0 of that group is fld1. Group 0 is bad throughout
// and fills the reg values with no valid encoding, so it has to stay first. The entries are bare
// names and can't carry operands; undefined ones are the string "(bad)" and not null.
constexpr const char *const x86_float_groups[10][8] = {
    {"(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fnop", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fchs", "fabs", "(bad)", "(bad)", "ftst", "fxam", "(bad)", "(bad)"},
    {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz", "(bad)"},
    {"f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp"},
    {"fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos"},
    {"(bad)", "fucompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fNeni(8087 only)", "fNdisi(8087 only)", "fNclex", "fNinit", "fNsetpm(287 only)", "frstpm(287 only)", "(bad)",
     "(bad)"},
    {"(bad)", "fcompp", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
    {"fNstsw", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)", "(bad)"},
};

// Indexed by the suffix byte of a 0F 0F instruction. The suffix stands after ModRM, SIB and
// displacement, so the mnemonic is unknown until the operands have been measured: in 0F 0F C1 9E,
// C1 is the ModRM byte and 9E selects pfadd. Undefined suffixes are null, unlike the "(bad)"
// strings of the x87 tables, so test the entry before using it as a string.
constexpr const char *const x86_3dnow_names[256] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pi2fw", "pi2fd", nullptr, nullptr,  // 00
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pf2iw", "pf2id", nullptr, nullptr,  // 10
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 20
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 30
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 40
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 50
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 60
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 70
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "pfnacc", nullptr, nullptr, nullptr, "pfpnacc", nullptr,  // 80
    "pfcmpge", nullptr, nullptr, nullptr, "pfmin", nullptr, "pfrcp", "pfrsqrt", nullptr, nullptr, "pfsub", nullptr, nullptr, nullptr, "pfadd", nullptr,  // 90
    "pfcmpgt", nullptr, nullptr, nullptr, "pfmax", nullptr, "pfrcpit1", "pfrsqit1", nullptr, nullptr, "pfsubr", nullptr, nullptr, nullptr, "pfacc", nullptr,  // a0
    "pfcmpeq", nullptr, nullptr, nullptr, "pfmul", nullptr, "pfrcpit2", "pmulhrw", nullptr, nullptr, nullptr, "pswapd", nullptr, nullptr, nullptr, "pavgusb",  // b0
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // c0
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // d0
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // e0
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // f0
};

namespace {

// Every reference row names a table that exists and an entry inside it.
constexpr bool x86_ref_ok(const x86_opcode_row &r) {
  // Tests the pointer and not the text, so the row with the empty template at 0F 0F counts as
  // final and its operand codes are not mistaken for a kind and an index.
  if (r.tmpl) return true;
  int idx = r.op[1].code;
  switch (r.op[0].code) {
    // Neither kind has an index to check: NONE leads to no table, and the x87 tables are selected
    // by the opcode byte.
    case X86_REF_NONE:
    case X86_REF_X87:
      return true;
    case X86_REF_REG:
      // The PadLock groups lie beyond this file's table, so each of their two values is allowed by
      // name instead of by widening the range.
      return (idx >= 0 && idx < REG_COUNT) || idx == X86_EXT_REG_PADLOCK_A6 || idx == X86_EXT_REG_PADLOCK_A7;
    // 0 is the map behind 0F 38 and 1 the map behind 0F 3A, the two values used in
    // x86_two_byte_map.
    case X86_REF_3BYTE: return idx == 0 || idx == 1;
    case X86_REF_XOP:
    case X86_REF_VEX3:
    case X86_REF_VEX2:
    case X86_REF_EVEX:
      // These prefixes have a single entry point, with the map chosen later from the prefix's own
      // bytes, so another index would be a mistake in the row.
      return idx == 0;
    case X86_REF_MOD: return idx >= 0 && idx < MOD_COUNT;
    case X86_REF_RM: return idx >= 0 && idx < RM_COUNT;
    case X86_REF_PREFIX: return idx >= 0 && idx < PFX_COUNT;
    case X86_REF_MODE: return idx >= 0 && idx < MODE_COUNT;
    // A new reference kind fails the build as soon as a table uses it, until a case with its
    // limits is added here.
    default: return false;
  }
}

// Handles the flat 256-entry maps. Taking the array by reference lets Count be deduced from the
// real length, so the caller can't pass a wrong size; a pointer would not match.
template <size_t Count>
constexpr bool x86_refs_ok(const x86_opcode_row (&rows)[Count]) {
  for (const x86_opcode_row &r : rows)
    if (!x86_ref_ok(r)) return false;
  return true;
}

// Handles the tables of fixed-width rows, whose widths here are 2, 4 and 8. A two-dimensional
// array can't bind to the overload above, since its elements are arrays and not rows, so the same
// call at the assertions below picks the right version by itself.
template <size_t Count, size_t Width>
constexpr bool x86_refs_ok(const x86_opcode_row (&rows)[Count][Width]) {
  for (const auto &entry : rows)
    for (const x86_opcode_row &r : entry)
      if (!x86_ref_ok(r)) return false;
  return true;
}

// Evaluated during compilation, so an index out of range in a row stops the build and costs
// nothing at run time. What is proved is that each reference lands inside some table, not that it
// is the intended one.
static_assert(x86_refs_ok(x86_one_byte_map));
static_assert(x86_refs_ok(x86_two_byte_map));
// x86_float_reg_rows is absent from these checks because its FGRP rows keep a group number where
// x86_ref_ok expects a reference kind.
static_assert(x86_refs_ok(x86_reg_groups));
static_assert(x86_refs_ok(x86_mod_tables));
static_assert(x86_refs_ok(x86_rm_tables));
static_assert(x86_refs_ok(x86_prefix_tables));
// With this last check the tables that refer to one another are covered, so a walk starting in
// either opcode map stays in bounds at each step as long as the slot number comes from the
// matching ModRM field, prefix or mode.
static_assert(x86_refs_ok(x86_mode_tables));

}  // namespace
