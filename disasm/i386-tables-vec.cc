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
//
// Traps: the maps are written as their rows that are not BAD, each with its
// map and opcode, and expanded at compile time into the 256-row maps the
// decoder indexes; the rows must stay sorted by map and opcode, which a
// static_assert checks.
#include "disasm/i386-tables.h"

namespace {

// References to the tables of this file (their indices start at X86_EXT_BASE).
#define REF(kind, idx) X86_REF_ROW(kind, X86_EXT_BASE + (idx))
// Each wrapper fixes the table kind and takes a plain index, to which REF adds X86_EXT_BASE.
// PFX(PFX_0F38DC), for example, has index 1 and is stored as X86_EXT_BASE + 1; x86_ext_table
// subtracts the base again and returns vec_prefix_tables[1]. An index taken from the wrong enum
// still compiles, because the enumerators are plain integers, and vec_ref_ok notices it only when
// it is too large for the table of that kind.
#define REG(idx) REF(X86_REF_REG, idx)
#define MOD(idx) REF(X86_REF_MOD, idx)
#define RM(idx) REF(X86_REF_RM, idx)
#define PFX(idx) REF(X86_REF_PREFIX, idx)
#define MODE(idx) REF(X86_REF_MODE, idx)
#define LEN(idx) REF(X86_REF_VEX_LEN, idx)
#define VW(idx) REF(X86_REF_VEX_W, idx)

// An enumerator here is the row number of its group in vec_reg_groups, so both lists must stay in
// the same order. The size assertion after the table compares counts alone: swapping two names
// without swapping their rows would still build and would print other instructions. The int32_t
// base keeps the range tests against int indices signed.
enum : int32_t {
  // These two indices are also fixed by constants in the header, and the static_asserts after the
  // enums tie the two together. They are 0 and 1 because they come first; a group inserted ahead
  // of them would break those assertions.
  REG_PADLOCK_A6,
  REG_PADLOCK_A7,
  // Reached by 0F 38 D8 with F3 and a memory operand, through PFX_0F38D8 and MOD_0F38D8_F3. The
  // reg field then picks the instruction: 0 gives aesencwide128kl, 3 gives aesdecwide256kl, and 4
  // to 7 are BAD.
  REG_0F38D8_F3,
  // The three immediate shift groups hang directly off vex_ops, with no prefix or length table
  // between. For words and doublewords, slots 2, 4 and 6 are logical right, arithmetic right and
  // left. The quadword group has no slot 4 but adds the whole-register byte shifts vpsrldq in slot
  // 3 and vpslldq in slot 7.
  REG_V71,
  REG_V72,
  REG_V73,
  REG_VAE_MEM,
  // VEX map 2 opcode 49 splits by prefix, then by memory or register form, and only then by the
  // reg field. Slot 0 is the one filled in each of these three groups: ldtilecfg for memory
  // without a prefix, sttilecfg for memory with 66, and a further rm table for the register form
  // without a prefix.
  REG_V3849_NP_MEM,
  REG_V3849_NP_REG,
  REG_V3849_66_MEM,
  // Slots 1 to 3 are blsr, blsmsk and blsi. The destination is listed first and is the VexG
  // operand, not a ModRM register, because the reg field is already spent on choosing the
  // instruction.
  REG_V38F3,
  // XOP map 9 opcodes 01 and 02 share this scheme: the reg field is an opcode extension and slot 0
  // is BAD in both. Opcode 01 fills slots 1 to 7, opcode 02 fills just slot 1 (blcmsk) and slot 6
  // (blci).
  REG_X9_01,
  REG_X9_02,
  // Register forms only: the vex-style chain enters through MOD_X9_12, whose memory column is BAD,
  // so llwpcb and slwpcb cannot appear with a memory operand.
  REG_X9_12,
  // Both entries, lwpins and lwpval, carry an Id operand after the ModRM operand. They are reached
  // through LEN_XA_12, which accepts L = 0 alone.
  REG_XA_12,
  // The name without a suffix is the F2 form, urdmsr; the F3 form, uwrmsr, has its own group
  // because its operands come in the opposite order, with the immediate first. Both use slot 0 and
  // are reached from vec_single_rows, not from vex_ops.
  REG_V7F8,
  REG_V7F8_F3,
  REG_COUNT
};

// Row numbers of vec_mod_tables, in the order of that table. The order is not numeric throughout
// (MOD_K44 follows MOD_K4A, for instance), and it need not be: nothing computes an index from an
// opcode, so agreement with the table is the one requirement.
enum : int32_t {
  MOD_0F38D8_F3,
  // The memory and register forms of F3 0F 38 DC are unrelated instructions: aesenc128kl takes
  // memory, loadiwkey takes a register. The next three opcodes have a memory form alone.
  MOD_0F38DC_F3,
  MOD_0F38DD_F3,
  MOD_0F38DE_F3,
  MOD_0F38DF_F3,
  MOD_0F38F5_66,
  MOD_0F38F6_NP,
  MOD_0F38F8_66,
  // One opcode holds two instruction families here. With F3, memory is enqcmds and register is
  // uwrmsr; with F2, memory is enqcmd and register is urdmsr. The 66 form, movdir64b, accepts
  // memory alone.
  MOD_0F38F8_F3,
  MOD_0F38F8_F2,
  MOD_0F38F9,
  // For the two encodekey opcodes and hreset the usual pattern is turned round: the register
  // column is filled and the memory column is BAD.
  MOD_0F38FA,
  MOD_0F38FB,
  // Four tables for one opcode, because the prefix picks the operation and each of them is
  // memory-only: none is aadd, 66 is aand, F2 is aor, F3 is axor.
  MOD_0F38FC_NP,
  MOD_0F38FC_66,
  MOD_0F38FC_F2,
  MOD_0F38FC_F3,
  MOD_0F3AF0_F3,
  // The scalar moves change operand count with the form. From memory, vmovss and vmovsd take two
  // operands; between registers they take three, since the upper part of the result comes from the
  // extra source in VEX.vvvv.
  MOD_V10_F3,
  MOD_V10_F2,
  MOD_V11_F3,
  MOD_V11_F2,
  // The mnemonic depends on the form: memory is vmovlps, while the register form of the same bytes
  // is vmovhlps. MOD_V16_NP does the same with vmovhps and vmovlhps. The 66 variants have no
  // register form.
  MOD_V12_NP,
  MOD_V12_66,
  MOD_V13,
  MOD_V16_NP,
  MOD_V16_66,
  MOD_V17,
  MOD_V2B,
  // The memory half leads to REG_VAE_MEM, where the reg field separates vldmxcsr (2) from vstmxcsr
  // (3).
  MOD_VAE,
  MOD_VE7,
  MOD_VF0,
  // The middle step of the mask-register chains. LEN_K41 leads here, the register column leads on
  // to PFX_K41, and that leads to a VEX.W table; memory forms stop at BAD. The names up to MOD_K4B
  // follow the same pattern.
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
  // The store form of kmov takes memory only, so this row is the mirror image of its neighbours:
  // the prefix table is in the memory column. The general-register moves at 92 and 93 take
  // registers only.
  MOD_K91,
  MOD_K92,
  MOD_K93,
  // Reached after the length test, not before it: LEN_V381A has already turned L = 0 into BAD, so
  // vbroadcastf128 needs both L = 1 and a memory source. MOD_V385A does the same for
  // vbroadcasti128.
  MOD_V381A,
  MOD_V382A,
  MOD_V382C,
  MOD_V382D,
  MOD_V382E,
  MOD_V382F,
  MOD_V3849_NP,
  MOD_V3849_66,
  // The F2 form goes straight to an rm table and skips the reg groups, because in tilezero the reg
  // field names the tile instead of extending the opcode.
  MOD_V3849_F2,
  MOD_V384B_F2,
  MOD_V384B_66,
  MOD_V384B_F3,
  MOD_V384A_F2,
  MOD_V384A_66,
  MOD_V38B0,
  MOD_V38B1,
  MOD_V385A,
  // 8C is the masked load and 8E the masked store, as the position of the memory operand shows.
  // %DQ in the template covers both values of VEX.W, so no VEX.W table follows.
  MOD_V388C,
  MOD_V388E,
  // Gathers exist with a memory operand alone. 90 and 92 use doubleword indices, 91 and 93
  // quadword ones, and the operand kinds differ to match: the D variants in the first pair, the Q
  // variants in the second. Copying a row from one pair to the other would give operands of the
  // wrong size.
  MOD_V3890,
  MOD_V3891,
  MOD_V3892,
  MOD_V3893,
  // Last step of the SHA512 chains, which run prefix, length, form: F2, then L = 1, then a
  // register operand. Any other choice on the way ends at BAD.
  MOD_V38CB,
  MOD_V38CC,
  MOD_V38CD,
  // The sixteen rows from E0 to EF are identical. The condition is the low four bits of the opcode
  // in the instruction set, and the rows leave it to %CC in the template, so a change to one row
  // belongs in all sixteen.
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
  // The mask shifts are tested in the order length, form, VEX.W. Their rows keep the register
  // column alone.
  MOD_K3A30,
  MOD_K3A31,
  MOD_K3A32,
  MOD_K3A33,
  MOD_X9_12,
  // As with the groups of the same name, no suffix means the F2 form. Both rows reject memory.
  MOD_V7F8,
  MOD_V7F8_F3,
  MOD_COUNT
};

// Row numbers of vec_rm_tables, for the encodings where even the rm field is part of the opcode.
enum : int32_t {
  // End of the longest path of opcode 49: no prefix, register form, reg 0, then rm 0, which is
  // tilerelease. With those fields ModRM is the single value C0; rm 1 to 7 are BAD.
  RM_V3849_NP_REG0,
  // Here rm must be 0 as well, but reg is free and supplies the TMM operand of tilezero.
  RM_V3849_F2_REG,
  RM_COUNT
};

// Row numbers of vec_prefix_tables. Most names carry the opcode, so PFX_VD0, PFX_VE6 and PFX_VF0
// stand for opcodes D0, E6 and F0 of VEX map 1. The arithmetic names carry the operation instead:
// PFX_VADD is opcode 58, PFX_VMUL 59, PFX_VSUB 5C, PFX_VMIN 5D, PFX_VDIV 5E, PFX_VMAX 5F and
// PFX_VCMP C2.
enum : int32_t {
  PFX_0F38D8,
  PFX_0F38DC,
  PFX_0F38DD,
  PFX_0F38DE,
  PFX_0F38DF,
  // movbe fills both the first and the 66 column, because 66 is just an operand-size prefix for
  // it, while F2 turns the opcode into crc32. F0 loads and F1 stores, so the two movbe operands
  // trade places between the rows.
  PFX_0F38F0,
  PFX_0F38F1,
  PFX_0F38F5,
  // Three unrelated instructions share this opcode: wrss without a prefix (memory only), adox with
  // F3 and adcx with 66.
  PFX_0F38F6,
  PFX_0F38F8,
  PFX_0F38F9,
  PFX_0F38FA,
  PFX_0F38FB,
  PFX_0F38FC,
  PFX_0F3AF0,
  PFX_V10,
  PFX_V11,
  // Each of the four prefixes leads somewhere different: none and 66 still need the memory or
  // register test, F3 is vmovsldup and F2 is vmovddup. Opcode 16 has the same shape except that
  // its F2 column is BAD.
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
  // Two directions share opcode 7E. F3 is the vmovq load and 66 is the move out to a general
  // register or memory, so each prefix has its own length table; both accept L = 0 alone.
  PFX_V7E,
  PFX_V7F,
  PFX_VCMP,
  PFX_VD0,
  PFX_VE6,
  PFX_VF0,
  // Third step of the mask chains, after length and form. The columns without a prefix and with 66
  // are used here; only the general-register moves, PFX_K92 and PFX_K93, also fill the F2 column.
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
  // For the tile-configuration opcode the F3 column is the empty one. The load and store opcode 4B
  // next to it leaves the column without a prefix empty instead.
  PFX_V3849,
  PFX_V384B,
  PFX_V384A,
  PFX_V385C,
  // The prefix encodes the signedness of the two sources: none is uu, F3 is su, 66 is us and F2 is
  // ss. The vector rows PFX_V3850 and PFX_V3851 use the same scheme, and PFX_V38D2 and PFX_V38D3
  // follow it without an F2 form.
  PFX_V385E,
  PFX_V386C,
  PFX_V3850,
  PFX_V3851,
  PFX_V38D2,
  PFX_V38D3,
  PFX_V3872,
  // All four prefixes are valid and each names a different source: even or odd elements, of either
  // half-precision or bf16 type. F3 and 66 are the even forms, F2 and no prefix the odd ones.
  PFX_V38B0,
  PFX_V38B1,
  PFX_V38CB,
  PFX_V38CC,
  PFX_V38CD,
  // SM3 and SM4 share this opcode. SM3 uses no prefix and 66 with the 128-bit operand kinds, SM4
  // uses F3 and F2 with the kinds that follow the vector length.
  PFX_V38DA,
  // Operand order differs inside this row: bzhi lists VexG last, as its index, while pext and pdep
  // list it second, as their source. PFX_V38F7 has the order of bzhi in all four columns.
  PFX_V38F5,
  PFX_V38F6,
  PFX_V38F7,
  PFX_V3AF0,
  // The sole table for VEX map 5, entered through vec_single_rows; all four prefixes are tile dot
  // products.
  PFX_V5FD,
  PFX_V7F8,
  PFX_COUNT
};

// No mode table exists, so the count is 0. The range tests in vec_ref_ok and x86_ext_table then
// reject any MODE reference, and adding the first one means adding an enumerator ahead of this
// count.
enum : int32_t {
  MODE_COUNT
};

// Row numbers of vec_len_tables, whose columns are L = 0 and L = 1. An opcode has a table here
// when the length decides whether, or which, instruction it is. Opcodes valid at both lengths
// under one name have none and leave the size to their operands.
enum : int32_t {
  LEN_V6E,
  // The one length table with both columns filled: L = 0 is vzeroupper and L = 1 is vzeroall. In
  // all the others one column is BAD.
  LEN_V77,
  LEN_V7E_F3,
  LEN_V7E_66,
  LEN_VC4,
  LEN_VC5,
  LEN_VD6,
  LEN_VF7,
  // The mask operations with three operands need L = 1, although no 256-bit register is involved;
  // the bit is simply part of their encoding. The two-operand ones at 44, 98 and 99 need L = 0.
  // MOD_K41 and its kind come next.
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
  // Goes to the prefix table at once, with no test of the form, because kmov from opcode 90 takes
  // either a mask register or memory as its source.
  LEN_K90,
  LEN_K91,
  LEN_K92,
  LEN_K93,
  // This row and the next two, together with LEN_V3836, LEN_V385A and the map 3 lane instructions,
  // exist at 256 bits alone, so their L = 0 column is BAD.
  LEN_V3816,
  LEN_V3819,
  LEN_V381A,
  LEN_V3836,
  LEN_V3841,
  LEN_V385A,
  // Length is tested after the prefix here, since the opcode is entered through PFX_V38CB. The BMI
  // opcodes at F5 to F7 go the other way, length first and prefix second. Either order gives the
  // same answer so long as each condition is tested once on the path.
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
  // The element extracts and inserts from here to LEN_V3A17, and again at 20 to 22, work on a
  // 128-bit register alone, so L = 1 is BAD.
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
  // Despite the resemblance to the other mask opcodes, no prefix table follows. The chain is
  // length, form, VEX.W, and it ends in the shift width.
  LEN_K3A30,
  LEN_K3A31,
  LEN_K3A32,
  LEN_K3A33,
  // vpperm has no VEX.W table. In XOP that bit swaps the last two sources, so both values are
  // valid and the row leaves the choice to its operands.
  LEN_X8_A3,
  LEN_X9_01,
  LEN_X9_02,
  LEN_X9_82,
  LEN_X9_83,
  // The twelve rotates and shifts with a register count stop at the length test for the same
  // reason: XOP.W picks which source may be memory. The immediate rotates at C0 to C3 of map 8
  // have no such choice and do test W.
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
  // The horizontal adds and subtracts test the length and then W, and accept 0 for both. Each
  // therefore needs a row in vec_len_tables and another in vec_w_tables.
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
  // bextr with an immediate: the Id operand takes the place of the control register that the VEX
  // form at map 2 opcode F7 lists.
  LEN_XA_10,
  LEN_XA_12,
  LEN_COUNT
};

// Row numbers of vec_w_tables, with W = 0 and W = 1 as columns. Opcodes whose template chooses
// between two names by itself, such as the FMA rows with %XW, need no entry here.
enum : int32_t {
  // In the mask logic the prefix and VEX.W together give the width. No prefix is w for W = 0 and q
  // for W = 1; 66 is b for W = 0 and d for W = 1. So 66 with W = 1 on opcode 41 ends at kandd.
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
  // kunpck breaks the width pattern, because its suffix names two sizes: W = 0 is kunpckwd and W =
  // 1 is kunpckdq here, and the 66 table has kunpckbw for W = 0 and nothing for W = 1.
  VW_K4B_NP,
  VW_K4B_66,
  VW_K90_NP,
  VW_K90_66,
  VW_K91_NP,
  VW_K91_66,
  VW_K92_NP,
  VW_K92_66,
  // For moves between mask and general registers the widths d and q move to the F2 prefix, and the
  // other two tables keep W = 0 alone. The q form uses a different general-register operand kind
  // from the d form, since it needs 64 bits.
  VW_K92_F2,
  VW_K93_NP,
  VW_K93_66,
  VW_K93_F2,
  // For most of the AVX entries the W table does nothing but reject W = 1, which is reserved for
  // them.
  VW_V380C,
  VW_V380D,
  VW_V380E,
  VW_V380F,
  VW_V3813,
  VW_V3816,
  VW_V3818,
  VW_V3819,
  VW_V3836,
  // The neighbours at 45 and 47 have quadword forms and cover them with %DQ. The arithmetic shift
  // has no VEX quadword form, so it needs this table to make W = 1 BAD.
  VW_V3846,
  // Inverted compared with the rows around it: the multiply-add instructions need W = 1. The same
  // holds for vpermq, vpermpd and the two affine instructions, VW_V3ACE and VW_V3ACF.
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
  // The three variable blends name their mask register in the immediate (IS4) and require W = 0.
  // The FMA4 and vpermil2 rows look alike but go without a W table, because there W swaps two
  // sources and both values are valid.
  VW_V3A4A,
  VW_V3A4B,
  VW_V3A4C,
  VW_V3ACE,
  VW_V3ACF,
  VW_V3ADE,
  // Here W = 1 selects the wider of two sizes: 30 is b or w to the right, 31 is d or q to the
  // right, and 32 and 33 repeat this to the left.
  VW_K3A30,
  VW_K3A31,
  VW_K3A32,
  VW_K3A33,
  // The XOP rows from here to VW_X9_E3 hold the instruction for W = 0 and BAD for W = 1. The map 8
  // rows are entered from xop_ops without a length test.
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
  // The packed vfrcz forms accept both lengths and are entered directly; the scalar ones at 82 and
  // 83 go through a length table first.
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

// The header repeats these indices as constants, so a change in the order of the REG enum has to
// fail here, at compile time, and not send those references to another group.
static_assert(X86_EXT_BASE + REG_PADLOCK_A6 == X86_EXT_REG_PADLOCK_A6);
static_assert(X86_EXT_BASE + REG_PADLOCK_A7 == X86_EXT_REG_PADLOCK_A7);

// The rows of the maps that the decoder indexes by opcode, written sparsely:
// the opcodes of a map that have an instruction, in order of map and opcode
// (which a static_assert checks); every other opcode is BAD. The 256-row maps
// are built from them at compile time (at the end of this file).
struct vec_op {
  // The number as encoded in the instruction set, not an array index; vec_expand subtracts the
  // first map of its table. For the three-byte maps, 2 stands for 0F 38 and 3 for 0F 3A.
  int map;
  // An int, wider than the byte it describes, so that vec_ops_ordered can see and reject a value
  // above 255.
  int opcode;
  // Either an instruction or a reference to one of the tables below; vec_expand copies it
  // unchanged into the full map.
  x86_opcode_row row;
};

// Checks one sparse table: the maps must lie in first_map to first_map + maps - 1 and the pairs of
// map and opcode must strictly increase. Strict order also rules out duplicates, of which
// vec_expand would silently keep the later one.
template <size_t Count>
constexpr bool vec_ops_ordered(const vec_op (&ops)[Count], int first_map, int maps) {
  for (size_t i = 0; i < Count; i++) {
    // The range is tested before the order because the key in the next test is unique only for
    // opcodes up to 255. An opcode of 0x100 in map 1 would get key 512, the same as opcode 0 of
    // map 2.
    if (ops[i].map < first_map || ops[i].map >= first_map + maps || ops[i].opcode < 0 || ops[i].opcode > 255)
      return false;
    // Map and opcode are joined into one number, map * 256 + opcode. The last row of 0F 38, {2,
    // 0xfc}, gives 764 and the first of 0F 3A, {3, 0x08}, gives 776, so the step between maps
    // passes; an equal or smaller key fails.
    if (i > 0 && ops[i - 1].map * 256 + ops[i - 1].opcode >= ops[i].map * 256 + ops[i].opcode) return false;
  }
  return true;
}

// Turns a sparse table into Maps full maps of 256 rows. It does no checking of its own: Maps and
// first_map must be the values that vec_ops_ordered was given for the same table.
template <int Maps, size_t Count>
constexpr x86_opcode_maps<Maps> vec_expand(const vec_op (&ops)[Count], int first_map) {
  // The empty braces value-initialize all rows, and this is what the opcodes without an entry in
  // the sparse table keep.
  x86_opcode_maps<Maps> m{};
  // With first_map 2, the roundps row {3, 0x08} is written to m.rows[1][0x08].
  for (const vec_op &op : ops) m.rows[op.map - first_map][op.opcode] = op.row;
  return m;
}

// The non-VEX instructions. A row gives the template and then the operands with the destination
// first, so a load such as movntdqa ends with its memory operand and pextrb begins with the place
// it writes to. Opcodes that need a prefix to tell their instructions apart refer to a prefix
// table; the others are complete here. New rows go in at their numeric place, with the map 3 rows
// after all of map 2.
constexpr vec_op three_byte_ops[] = {
    // 0F 38 (map 2)
    {2, 0x00, IR("pshufb", ROP, MX, EM)},
    {2, 0x01, IR("phaddw", ROP, MX, EM)},
    {2, 0x02, IR("phaddd", ROP, MX, EM)},
    {2, 0x03, IR("phaddsw", ROP, MX, EM)},
    {2, 0x04, IR("pmaddubsw", ROP, MX, EM)},
    {2, 0x05, IR("phsubw", ROP, MX, EM)},
    {2, 0x06, IR("phsubd", ROP, MX, EM)},
    {2, 0x07, IR("phsubsw", ROP, MX, EM)},
    {2, 0x08, IR("psignb", ROP, MX, EM)},
    {2, 0x09, IR("psignw", ROP, MX, EM)},
    {2, 0x0a, IR("psignd", ROP, MX, EM)},
    {2, 0x0b, IR("pmulhrsw", ROP, MX, EM)},
    {2, 0x10, D("pblendvb", XM, EXx, XMM0)},
    {2, 0x14, D("blendvps", XM, EXx, XMM0)},
    {2, 0x15, D("blendvpd", XM, EXx, XMM0)},
    {2, 0x17, D("ptest", XM, EXx)},
    {2, 0x1c, IR("pabsb", ROP, MX, EM)},
    {2, 0x1d, IR("pabsw", ROP, MX, EM)},
    {2, 0x1e, IR("pabsd", ROP, MX, EM)},
    {2, 0x20, D("pmovsxbw", XM, EXq)},
    {2, 0x21, D("pmovsxbd", XM, EXd)},
    {2, 0x22, D("pmovsxbq", XM, EXw)},
    {2, 0x23, D("pmovsxwd", XM, EXq)},
    {2, 0x24, D("pmovsxwq", XM, EXd)},
    {2, 0x25, D("pmovsxdq", XM, EXq)},
    {2, 0x28, D("pmuldq", XM, EXx)},
    {2, 0x29, D("pcmpeqq", XM, EXx)},
    {2, 0x2a, D("movntdqa", XM, Mx)},
    {2, 0x2b, D("packusdw", XM, EXx)},
    {2, 0x30, D("pmovzxbw", XM, EXq)},
    {2, 0x31, D("pmovzxbd", XM, EXd)},
    {2, 0x32, D("pmovzxbq", XM, EXw)},
    {2, 0x33, D("pmovzxwd", XM, EXq)},
    {2, 0x34, D("pmovzxwq", XM, EXd)},
    {2, 0x35, D("pmovzxdq", XM, EXq)},
    {2, 0x37, D("pcmpgtq", XM, EXx)},
    {2, 0x38, D("pminsb", XM, EXx)},
    {2, 0x39, D("pminsd", XM, EXx)},
    {2, 0x3a, D("pminuw", XM, EXx)},
    {2, 0x3b, D("pminud", XM, EXx)},
    {2, 0x3c, D("pmaxsb", XM, EXx)},
    {2, 0x3d, D("pmaxsd", XM, EXx)},
    {2, 0x3e, D("pmaxuw", XM, EXx)},
    {2, 0x3f, D("pmaxud", XM, EXx)},
    {2, 0x40, D("pmulld", XM, EXx)},
    {2, 0x41, D("phminposuw", XM, EXx)},
    {2, 0x80, D("invept", Gm, Mo)},
    {2, 0x81, D("invvpid", Gm, Mo)},
    {2, 0x82, D("invpcid", Gm, Mo)},
    {2, 0xc8, IR("sha1nexte", RNP, XM, EXx)},
    {2, 0xc9, IR("sha1msg1", RNP, XM, EXx)},
    {2, 0xca, IR("sha1msg2", RNP, XM, EXx)},
    {2, 0xcb, IR("sha256rnds2", RNP, XM, EXx, XMM0)},
    {2, 0xcc, IR("sha256msg1", RNP, XM, EXx)},
    {2, 0xcd, IR("sha256msg2", RNP, XM, EXx)},
    {2, 0xcf, D("gf2p8mulb", XM, EXx)},
    {2, 0xd8, PFX(PFX_0F38D8)},
    {2, 0xdb, D("aesimc", XM, EXx)},
    {2, 0xdc, PFX(PFX_0F38DC)},
    {2, 0xdd, PFX(PFX_0F38DD)},
    {2, 0xde, PFX(PFX_0F38DE)},
    {2, 0xdf, PFX(PFX_0F38DF)},
    {2, 0xf0, PFX(PFX_0F38F0)},
    {2, 0xf1, PFX(PFX_0F38F1)},
    {2, 0xf5, PFX(PFX_0F38F5)},
    {2, 0xf6, PFX(PFX_0F38F6)},
    {2, 0xf8, PFX(PFX_0F38F8)},
    {2, 0xf9, PFX(PFX_0F38F9)},
    {2, 0xfa, PFX(PFX_0F38FA)},
    {2, 0xfb, PFX(PFX_0F38FB)},
    {2, 0xfc, PFX(PFX_0F38FC)},
    // 0F 3A (map 3)
    {3, 0x08, D("roundps", XM, EXx, Ib)},
    {3, 0x09, D("roundpd", XM, EXx, Ib)},
    {3, 0x0a, D("roundss", XM, EXd, Ib)},
    {3, 0x0b, D("roundsd", XM, EXq, Ib)},
    {3, 0x0c, D("blendps", XM, EXx, Ib)},
    {3, 0x0d, D("blendpd", XM, EXx, Ib)},
    {3, 0x0e, D("pblendw", XM, EXx, Ib)},
    {3, 0x0f, IR("palignr", ROP, MX, EM, Ib)},
    {3, 0x14, D("pextrb", Edb, XM, Ib)},
    {3, 0x15, D("pextrw", Edw, XM, Ib)},
    {3, 0x16, D("pextrK", Edq, XM, Ib)},
    {3, 0x17, D("extractps", Ed, XM, Ib)},
    {3, 0x20, D("pinsrb", XM, Edb, Ib)},
    {3, 0x21, D("insertps", XM, EXd, Ib)},
    {3, 0x22, D("pinsrK", XM, Edq, Ib)},
    {3, 0x40, D("dpps", XM, EXx, Ib)},
    {3, 0x41, D("dppd", XM, EXx, Ib)},
    {3, 0x42, D("mpsadbw", XM, EXx, Ib)},
    {3, 0x44, D("pclmulqdq", XM, EXx, PCLMUL)},
    {3, 0x60, D("pcmpestrm!%LQ", XM, EXx, Ib)},
    {3, 0x61, D("pcmpestri!%LQ", XM, EXx, Ib)},
    {3, 0x62, D("pcmpistrm", XM, EXx, Ib)},
    {3, 0x63, D("pcmpistri", XM, EXx, Ib)},
    {3, 0xcc, IR("sha1rnds4", RNP, XM, EXx, Ib)},
    {3, 0xce, D("gf2p8affineqb", XM, EXx, Ib)},
    {3, 0xcf, D("gf2p8affineinvqb", XM, EXx, Ib)},
    {3, 0xdf, D("aeskeygenassist", XM, EXx, Ib)},
    {3, 0xf0, PFX(PFX_0F3AF0)},
};

// A row is either complete or the start of a chain through the prefix, form, length, W, reg and rm
// tables. A chain holds the tests that the opcode needs, in no fixed order. Opcode 41 of map 1
// shows a long one: LEN_K41 needs L = 1, MOD_K41 needs a register, PFX_K41 separates none from 66,
// and the W table names the instruction. The FMA rows from 96 to BF take the other way: one row
// serves both precisions through %XW.
constexpr vec_op vex_ops[] = {
    // VEX map 1 (0F)
    {1, 0x10, PFX(PFX_V10)},
    {1, 0x11, PFX(PFX_V11)},
    {1, 0x12, PFX(PFX_V12)},
    {1, 0x13, MOD(MOD_V13)},
    {1, 0x14, IR("vunpcklpX", RNR, XM, Vex, EXx)},
    {1, 0x15, IR("vunpckhpX", RNR, XM, Vex, EXx)},
    {1, 0x16, PFX(PFX_V16)},
    {1, 0x17, MOD(MOD_V17)},
    {1, 0x28, IR("vmovapX", RNR, XM, EXx)},
    {1, 0x29, IR("vmovapX", RNR, EXxS, XM)},
    {1, 0x2a, PFX(PFX_V2A)},
    {1, 0x2b, MOD(MOD_V2B)},
    {1, 0x2c, PFX(PFX_V2C)},
    {1, 0x2d, PFX(PFX_V2D)},
    {1, 0x2e, PFX(PFX_V2E)},
    {1, 0x2f, PFX(PFX_V2F)},
    {1, 0x41, LEN(LEN_K41)},
    {1, 0x42, LEN(LEN_K42)},
    {1, 0x44, LEN(LEN_K44)},
    {1, 0x45, LEN(LEN_K45)},
    {1, 0x46, LEN(LEN_K46)},
    {1, 0x47, LEN(LEN_K47)},
    {1, 0x4a, LEN(LEN_K4A)},
    {1, 0x4b, LEN(LEN_K4B)},
    {1, 0x50, IR("vmovmskpX", RNR, Gdq, XS)},
    {1, 0x51, PFX(PFX_V51)},
    {1, 0x52, PFX(PFX_V52)},
    {1, 0x53, PFX(PFX_V53)},
    {1, 0x54, IR("vandpX", RNR, XM, Vex, EXx)},
    {1, 0x55, IR("vandnpX", RNR, XM, Vex, EXx)},
    {1, 0x56, IR("vorpX", RNR, XM, Vex, EXx)},
    {1, 0x57, IR("vxorpX", RNR, XM, Vex, EXx)},
    {1, 0x58, PFX(PFX_VADD)},
    {1, 0x59, PFX(PFX_VMUL)},
    {1, 0x5a, PFX(PFX_V5A)},
    {1, 0x5b, PFX(PFX_V5B)},
    {1, 0x5c, PFX(PFX_VSUB)},
    {1, 0x5d, PFX(PFX_VMIN)},
    {1, 0x5e, PFX(PFX_VDIV)},
    {1, 0x5f, PFX(PFX_VMAX)},
    {1, 0x60, D("vpunpcklbw", XM, Vex, EXx)},
    {1, 0x61, D("vpunpcklwd", XM, Vex, EXx)},
    {1, 0x62, D("vpunpckldq", XM, Vex, EXx)},
    {1, 0x63, D("vpacksswb", XM, Vex, EXx)},
    {1, 0x64, D("vpcmpgtb", XM, Vex, EXx)},
    {1, 0x65, D("vpcmpgtw", XM, Vex, EXx)},
    {1, 0x66, D("vpcmpgtd", XM, Vex, EXx)},
    {1, 0x67, D("vpackuswb", XM, Vex, EXx)},
    {1, 0x68, D("vpunpckhbw", XM, Vex, EXx)},
    {1, 0x69, D("vpunpckhwd", XM, Vex, EXx)},
    {1, 0x6a, D("vpunpckhdq", XM, Vex, EXx)},
    {1, 0x6b, D("vpackssdw", XM, Vex, EXx)},
    {1, 0x6c, D("vpunpcklqdq", XM, Vex, EXx)},
    {1, 0x6d, D("vpunpckhqdq", XM, Vex, EXx)},
    {1, 0x6e, LEN(LEN_V6E)},
    {1, 0x6f, PFX(PFX_V6F)},
    {1, 0x70, PFX(PFX_V70)},
    {1, 0x71, REG(REG_V71)},
    {1, 0x72, REG(REG_V72)},
    {1, 0x73, REG(REG_V73)},
    {1, 0x74, D("vpcmpeqb", XM, Vex, EXx)},
    {1, 0x75, D("vpcmpeqw", XM, Vex, EXx)},
    {1, 0x76, D("vpcmpeqd", XM, Vex, EXx)},
    {1, 0x77, PFX(PFX_V77)},
    {1, 0x7c, PFX(PFX_V7C)},
    {1, 0x7d, PFX(PFX_V7D)},
    {1, 0x7e, PFX(PFX_V7E)},
    {1, 0x7f, PFX(PFX_V7F)},
    {1, 0x90, LEN(LEN_K90)},
    {1, 0x91, LEN(LEN_K91)},
    {1, 0x92, LEN(LEN_K92)},
    {1, 0x93, LEN(LEN_K93)},
    {1, 0x98, LEN(LEN_K98)},
    {1, 0x99, LEN(LEN_K99)},
    {1, 0xae, MOD(MOD_VAE)},
    {1, 0xc2, PFX(PFX_VCMP)},
    {1, 0xc4, LEN(LEN_VC4)},
    {1, 0xc5, LEN(LEN_VC5)},
    {1, 0xc6, IR("vshufpX", RNR, XM, Vex, EXx, Ib)},
    {1, 0xd0, PFX(PFX_VD0)},
    {1, 0xd1, D("vpsrlw", XM, Vex, EXxmm)},
    {1, 0xd2, D("vpsrld", XM, Vex, EXxmm)},
    {1, 0xd3, D("vpsrlq", XM, Vex, EXxmm)},
    {1, 0xd4, D("vpaddq", XM, Vex, EXx)},
    {1, 0xd5, D("vpmullw", XM, Vex, EXx)},
    {1, 0xd6, LEN(LEN_VD6)},
    {1, 0xd7, D("vpmovmskb", Gdq, XS)},
    {1, 0xd8, D("vpsubusb", XM, Vex, EXx)},
    {1, 0xd9, D("vpsubusw", XM, Vex, EXx)},
    {1, 0xda, D("vpminub", XM, Vex, EXx)},
    {1, 0xdb, D("vpand", XM, Vex, EXx)},
    {1, 0xdc, D("vpaddusb", XM, Vex, EXx)},
    {1, 0xdd, D("vpaddusw", XM, Vex, EXx)},
    {1, 0xde, D("vpmaxub", XM, Vex, EXx)},
    {1, 0xdf, D("vpandn", XM, Vex, EXx)},
    {1, 0xe0, D("vpavgb", XM, Vex, EXx)},
    {1, 0xe1, D("vpsraw", XM, Vex, EXxmm)},
    {1, 0xe2, D("vpsrad", XM, Vex, EXxmm)},
    {1, 0xe3, D("vpavgw", XM, Vex, EXx)},
    {1, 0xe4, D("vpmulhuw", XM, Vex, EXx)},
    {1, 0xe5, D("vpmulhw", XM, Vex, EXx)},
    {1, 0xe6, PFX(PFX_VE6)},
    {1, 0xe7, MOD(MOD_VE7)},
    {1, 0xe8, D("vpsubsb", XM, Vex, EXx)},
    {1, 0xe9, D("vpsubsw", XM, Vex, EXx)},
    {1, 0xea, D("vpminsw", XM, Vex, EXx)},
    {1, 0xeb, D("vpor", XM, Vex, EXx)},
    {1, 0xec, D("vpaddsb", XM, Vex, EXx)},
    {1, 0xed, D("vpaddsw", XM, Vex, EXx)},
    {1, 0xee, D("vpmaxsw", XM, Vex, EXx)},
    {1, 0xef, D("vpxor", XM, Vex, EXx)},
    {1, 0xf0, PFX(PFX_VF0)},
    {1, 0xf1, D("vpsllw", XM, Vex, EXxmm)},
    {1, 0xf2, D("vpslld", XM, Vex, EXxmm)},
    {1, 0xf3, D("vpsllq", XM, Vex, EXxmm)},
    {1, 0xf4, D("vpmuludq", XM, Vex, EXx)},
    {1, 0xf5, D("vpmaddwd", XM, Vex, EXx)},
    {1, 0xf6, D("vpsadbw", XM, Vex, EXx)},
    {1, 0xf7, LEN(LEN_VF7)},
    {1, 0xf8, D("vpsubb", XM, Vex, EXx)},
    {1, 0xf9, D("vpsubw", XM, Vex, EXx)},
    {1, 0xfa, D("vpsubd", XM, Vex, EXx)},
    {1, 0xfb, D("vpsubq", XM, Vex, EXx)},
    {1, 0xfc, D("vpaddb", XM, Vex, EXx)},
    {1, 0xfd, D("vpaddw", XM, Vex, EXx)},
    {1, 0xfe, D("vpaddd", XM, Vex, EXx)},
    // VEX map 2 (0F 38)
    {2, 0x00, D("vpshufb", XM, Vex, EXx)},
    {2, 0x01, D("vphaddw", XM, Vex, EXx)},
    {2, 0x02, D("vphaddd", XM, Vex, EXx)},
    {2, 0x03, D("vphaddsw", XM, Vex, EXx)},
    {2, 0x04, D("vpmaddubsw", XM, Vex, EXx)},
    {2, 0x05, D("vphsubw", XM, Vex, EXx)},
    {2, 0x06, D("vphsubd", XM, Vex, EXx)},
    {2, 0x07, D("vphsubsw", XM, Vex, EXx)},
    {2, 0x08, D("vpsignb", XM, Vex, EXx)},
    {2, 0x09, D("vpsignw", XM, Vex, EXx)},
    {2, 0x0a, D("vpsignd", XM, Vex, EXx)},
    {2, 0x0b, D("vpmulhrsw", XM, Vex, EXx)},
    {2, 0x0c, VW(VW_V380C)},
    {2, 0x0d, VW(VW_V380D)},
    {2, 0x0e, VW(VW_V380E)},
    {2, 0x0f, VW(VW_V380F)},
    {2, 0x13, VW(VW_V3813)},
    {2, 0x16, LEN(LEN_V3816)},
    {2, 0x17, D("vptest", XM, EXx)},
    {2, 0x18, VW(VW_V3818)},
    {2, 0x19, LEN(LEN_V3819)},
    {2, 0x1a, LEN(LEN_V381A)},
    {2, 0x1c, D("vpabsb", XM, EXx)},
    {2, 0x1d, D("vpabsw", XM, EXx)},
    {2, 0x1e, D("vpabsd", XM, EXx)},
    {2, 0x20, D("vpmovsxbw", XM, EXh)},
    {2, 0x21, D("vpmovsxbd", XM, EXqu)},
    {2, 0x22, D("vpmovsxbq", XM, EXe)},
    {2, 0x23, D("vpmovsxwd", XM, EXh)},
    {2, 0x24, D("vpmovsxwq", XM, EXqu)},
    {2, 0x25, D("vpmovsxdq", XM, EXh)},
    {2, 0x28, D("vpmuldq", XM, Vex, EXx)},
    {2, 0x29, D("vpcmpeqq", XM, Vex, EXx)},
    {2, 0x2a, MOD(MOD_V382A)},
    {2, 0x2b, D("vpackusdw", XM, Vex, EXx)},
    {2, 0x2c, MOD(MOD_V382C)},
    {2, 0x2d, MOD(MOD_V382D)},
    {2, 0x2e, MOD(MOD_V382E)},
    {2, 0x2f, MOD(MOD_V382F)},
    {2, 0x30, D("vpmovzxbw", XM, EXh)},
    {2, 0x31, D("vpmovzxbd", XM, EXqu)},
    {2, 0x32, D("vpmovzxbq", XM, EXe)},
    {2, 0x33, D("vpmovzxwd", XM, EXh)},
    {2, 0x34, D("vpmovzxwq", XM, EXqu)},
    {2, 0x35, D("vpmovzxdq", XM, EXh)},
    {2, 0x36, LEN(LEN_V3836)},
    {2, 0x37, D("vpcmpgtq", XM, Vex, EXx)},
    {2, 0x38, D("vpminsb", XM, Vex, EXx)},
    {2, 0x39, D("vpminsd", XM, Vex, EXx)},
    {2, 0x3a, D("vpminuw", XM, Vex, EXx)},
    {2, 0x3b, D("vpminud", XM, Vex, EXx)},
    {2, 0x3c, D("vpmaxsb", XM, Vex, EXx)},
    {2, 0x3d, D("vpmaxsd", XM, Vex, EXx)},
    {2, 0x3e, D("vpmaxuw", XM, Vex, EXx)},
    {2, 0x3f, D("vpmaxud", XM, Vex, EXx)},
    {2, 0x40, D("vpmulld", XM, Vex, EXx)},
    {2, 0x41, LEN(LEN_V3841)},
    {2, 0x45, D("vpsrlv%DQ", XM, Vex, EXx)},
    {2, 0x46, VW(VW_V3846)},
    {2, 0x47, D("vpsllv%DQ", XM, Vex, EXx)},
    {2, 0x49, PFX(PFX_V3849)},
    {2, 0x4a, PFX(PFX_V384A)},
    {2, 0x4b, PFX(PFX_V384B)},
    {2, 0x50, PFX(PFX_V3850)},
    {2, 0x51, PFX(PFX_V3851)},
    {2, 0x52, D("%XVvpdpwssd", XM, Vex, EXx)},
    {2, 0x53, D("%XVvpdpwssds", XM, Vex, EXx)},
    {2, 0x58, VW(VW_V3858)},
    {2, 0x59, VW(VW_V3859)},
    {2, 0x5a, LEN(LEN_V385A)},
    {2, 0x5c, PFX(PFX_V385C)},
    {2, 0x5e, PFX(PFX_V385E)},
    {2, 0x6c, PFX(PFX_V386C)},
    {2, 0x72, PFX(PFX_V3872)},
    {2, 0x78, VW(VW_V3878)},
    {2, 0x79, VW(VW_V3879)},
    {2, 0x8c, MOD(MOD_V388C)},
    {2, 0x8e, MOD(MOD_V388E)},
    {2, 0x90, MOD(MOD_V3890)},
    {2, 0x91, MOD(MOD_V3891)},
    {2, 0x92, MOD(MOD_V3892)},
    {2, 0x93, MOD(MOD_V3893)},
    {2, 0x96, D("vfmaddsub132p%XW", XM, Vex, EXx)},
    {2, 0x97, D("vfmsubadd132p%XW", XM, Vex, EXx)},
    {2, 0x98, D("vfmadd132p%XW", XM, Vex, EXx)},
    {2, 0x99, D("vfmadd132s%XW", XMx, Vexx, EXdq)},
    {2, 0x9a, D("vfmsub132p%XW", XM, Vex, EXx)},
    {2, 0x9b, D("vfmsub132s%XW", XMx, Vexx, EXdq)},
    {2, 0x9c, D("vfnmadd132p%XW", XM, Vex, EXx)},
    {2, 0x9d, D("vfnmadd132s%XW", XMx, Vexx, EXdq)},
    {2, 0x9e, D("vfnmsub132p%XW", XM, Vex, EXx)},
    {2, 0x9f, D("vfnmsub132s%XW", XMx, Vexx, EXdq)},
    {2, 0xa6, D("vfmaddsub213p%XW", XM, Vex, EXx)},
    {2, 0xa7, D("vfmsubadd213p%XW", XM, Vex, EXx)},
    {2, 0xa8, D("vfmadd213p%XW", XM, Vex, EXx)},
    {2, 0xa9, D("vfmadd213s%XW", XMx, Vexx, EXdq)},
    {2, 0xaa, D("vfmsub213p%XW", XM, Vex, EXx)},
    {2, 0xab, D("vfmsub213s%XW", XMx, Vexx, EXdq)},
    {2, 0xac, D("vfnmadd213p%XW", XM, Vex, EXx)},
    {2, 0xad, D("vfnmadd213s%XW", XMx, Vexx, EXdq)},
    {2, 0xae, D("vfnmsub213p%XW", XM, Vex, EXx)},
    {2, 0xaf, D("vfnmsub213s%XW", XMx, Vexx, EXdq)},
    {2, 0xb0, MOD(MOD_V38B0)},
    {2, 0xb1, MOD(MOD_V38B1)},
    {2, 0xb4, VW(VW_V38B4)},
    {2, 0xb5, VW(VW_V38B5)},
    {2, 0xb6, D("vfmaddsub231p%XW", XM, Vex, EXx)},
    {2, 0xb7, D("vfmsubadd231p%XW", XM, Vex, EXx)},
    {2, 0xb8, D("vfmadd231p%XW", XM, Vex, EXx)},
    {2, 0xb9, D("vfmadd231s%XW", XMx, Vexx, EXdq)},
    {2, 0xba, D("vfmsub231p%XW", XM, Vex, EXx)},
    {2, 0xbb, D("vfmsub231s%XW", XMx, Vexx, EXdq)},
    {2, 0xbc, D("vfnmadd231p%XW", XM, Vex, EXx)},
    {2, 0xbd, D("vfnmadd231s%XW", XMx, Vexx, EXdq)},
    {2, 0xbe, D("vfnmsub231p%XW", XM, Vex, EXx)},
    {2, 0xbf, D("vfnmsub231s%XW", XMx, Vexx, EXdq)},
    {2, 0xcb, PFX(PFX_V38CB)},
    {2, 0xcc, PFX(PFX_V38CC)},
    {2, 0xcd, PFX(PFX_V38CD)},
    {2, 0xcf, VW(VW_V38CF)},
    {2, 0xd2, PFX(PFX_V38D2)},
    {2, 0xd3, PFX(PFX_V38D3)},
    {2, 0xda, PFX(PFX_V38DA)},
    {2, 0xdb, LEN(LEN_V38DB)},
    {2, 0xdc, D("vaesenc", XM, Vex, EXx)},
    {2, 0xdd, D("vaesenclast", XM, Vex, EXx)},
    {2, 0xde, D("vaesdec", XM, Vex, EXx)},
    {2, 0xdf, D("vaesdeclast", XM, Vex, EXx)},
    {2, 0xe0, MOD(MOD_V38E0)},
    {2, 0xe1, MOD(MOD_V38E1)},
    {2, 0xe2, MOD(MOD_V38E2)},
    {2, 0xe3, MOD(MOD_V38E3)},
    {2, 0xe4, MOD(MOD_V38E4)},
    {2, 0xe5, MOD(MOD_V38E5)},
    {2, 0xe6, MOD(MOD_V38E6)},
    {2, 0xe7, MOD(MOD_V38E7)},
    {2, 0xe8, MOD(MOD_V38E8)},
    {2, 0xe9, MOD(MOD_V38E9)},
    {2, 0xea, MOD(MOD_V38EA)},
    {2, 0xeb, MOD(MOD_V38EB)},
    {2, 0xec, MOD(MOD_V38EC)},
    {2, 0xed, MOD(MOD_V38ED)},
    {2, 0xee, MOD(MOD_V38EE)},
    {2, 0xef, MOD(MOD_V38EF)},
    {2, 0xf2, LEN(LEN_V38F2)},
    {2, 0xf3, LEN(LEN_V38F3)},
    {2, 0xf5, LEN(LEN_V38F5)},
    {2, 0xf6, LEN(LEN_V38F6)},
    {2, 0xf7, LEN(LEN_V38F7)},
    // VEX map 3 (0F 3A)
    {3, 0x00, LEN(LEN_V3A00)},
    {3, 0x01, LEN(LEN_V3A01)},
    {3, 0x02, VW(VW_V3A02)},
    {3, 0x04, VW(VW_V3A04)},
    {3, 0x05, VW(VW_V3A05)},
    {3, 0x06, LEN(LEN_V3A06)},
    {3, 0x08, D("vroundps", XM, EXx, Ib)},
    {3, 0x09, D("vroundpd", XM, EXx, Ib)},
    {3, 0x0a, D("vroundss", XMx, Vexx, EXd, Ib)},
    {3, 0x0b, D("vroundsd", XMx, Vexx, EXq, Ib)},
    {3, 0x0c, D("vblendps", XM, Vex, EXx, Ib)},
    {3, 0x0d, D("vblendpd", XM, Vex, EXx, Ib)},
    {3, 0x0e, D("vpblendw", XM, Vex, EXx, Ib)},
    {3, 0x0f, D("vpalignr", XM, Vex, EXx, Ib)},
    {3, 0x14, LEN(LEN_V3A14)},
    {3, 0x15, LEN(LEN_V3A15)},
    {3, 0x16, LEN(LEN_V3A16)},
    {3, 0x17, LEN(LEN_V3A17)},
    {3, 0x18, LEN(LEN_V3A18)},
    {3, 0x19, LEN(LEN_V3A19)},
    {3, 0x1d, VW(VW_V3A1D)},
    {3, 0x20, LEN(LEN_V3A20)},
    {3, 0x21, LEN(LEN_V3A21)},
    {3, 0x22, LEN(LEN_V3A22)},
    {3, 0x30, LEN(LEN_K3A30)},
    {3, 0x31, LEN(LEN_K3A31)},
    {3, 0x32, LEN(LEN_K3A32)},
    {3, 0x33, LEN(LEN_K3A33)},
    {3, 0x38, LEN(LEN_V3A38)},
    {3, 0x39, LEN(LEN_V3A39)},
    {3, 0x40, D("vdpps", XM, Vex, EXx, Ib)},
    {3, 0x41, LEN(LEN_V3A41)},
    {3, 0x42, D("vmpsadbw", XM, Vex, EXx, Ib)},
    {3, 0x44, D("vpclmulqdq", XM, Vex, EXx, PCLMUL)},
    {3, 0x46, LEN(LEN_V3A46)},
    {3, 0x48, D("vpermil2ps", XM, Vex, EXx, IS4, IMM4)},
    {3, 0x49, D("vpermil2pd", XM, Vex, EXx, IS4, IMM4)},
    {3, 0x4a, VW(VW_V3A4A)},
    {3, 0x4b, VW(VW_V3A4B)},
    {3, 0x4c, VW(VW_V3A4C)},
    {3, 0x5c, D("vfmaddsubps", XM, Vex, EXx, IS4)},
    {3, 0x5d, D("vfmaddsubpd", XM, Vex, EXx, IS4)},
    {3, 0x5e, D("vfmsubaddps", XM, Vex, EXx, IS4)},
    {3, 0x5f, D("vfmsubaddpd", XM, Vex, EXx, IS4)},
    {3, 0x60, LEN(LEN_V3A60)},
    {3, 0x61, LEN(LEN_V3A61)},
    {3, 0x62, LEN(LEN_V3A62)},
    {3, 0x63, LEN(LEN_V3A63)},
    {3, 0x68, D("vfmaddps", XM, Vex, EXx, IS4)},
    {3, 0x69, D("vfmaddpd", XM, Vex, EXx, IS4)},
    {3, 0x6a, D("vfmaddss", XMx, Vexx, EXd, IS4x)},
    {3, 0x6b, D("vfmaddsd", XMx, Vexx, EXq, IS4x)},
    {3, 0x6c, D("vfmsubps", XM, Vex, EXx, IS4)},
    {3, 0x6d, D("vfmsubpd", XM, Vex, EXx, IS4)},
    {3, 0x6e, D("vfmsubss", XMx, Vexx, EXd, IS4x)},
    {3, 0x6f, D("vfmsubsd", XMx, Vexx, EXq, IS4x)},
    {3, 0x78, D("vfnmaddps", XM, Vex, EXx, IS4)},
    {3, 0x79, D("vfnmaddpd", XM, Vex, EXx, IS4)},
    {3, 0x7a, D("vfnmaddss", XMx, Vexx, EXd, IS4x)},
    {3, 0x7b, D("vfnmaddsd", XMx, Vexx, EXq, IS4x)},
    {3, 0x7c, D("vfnmsubps", XM, Vex, EXx, IS4)},
    {3, 0x7d, D("vfnmsubpd", XM, Vex, EXx, IS4)},
    {3, 0x7e, D("vfnmsubss", XMx, Vexx, EXd, IS4x)},
    {3, 0x7f, D("vfnmsubsd", XMx, Vexx, EXq, IS4x)},
    {3, 0xce, VW(VW_V3ACE)},
    {3, 0xcf, VW(VW_V3ACF)},
    {3, 0xde, LEN(LEN_V3ADE)},
    {3, 0xdf, LEN(LEN_V3ADF)},
    {3, 0xf0, LEN(LEN_V3AF0)},
};

// The chains are shorter than in the VEX table, since no prefix table is used: rows go to the
// length, W or form table, or are complete. In map 8 vpcmov is the sole complete row; it is valid
// at both lengths and for both values of W.
constexpr vec_op xop_ops[] = {
    // XOP map 8
    {8, 0x85, VW(VW_X8_85)},
    {8, 0x86, VW(VW_X8_86)},
    {8, 0x87, VW(VW_X8_87)},
    {8, 0x8e, VW(VW_X8_8E)},
    {8, 0x8f, VW(VW_X8_8F)},
    {8, 0x95, VW(VW_X8_95)},
    {8, 0x96, VW(VW_X8_96)},
    {8, 0x97, VW(VW_X8_97)},
    {8, 0x9e, VW(VW_X8_9E)},
    {8, 0x9f, VW(VW_X8_9F)},
    {8, 0xa2, I("vpcmov", XM, Vex, EXx, IS4)},
    {8, 0xa3, LEN(LEN_X8_A3)},
    {8, 0xa6, VW(VW_X8_A6)},
    {8, 0xb6, VW(VW_X8_B6)},
    {8, 0xc0, VW(VW_X8_C0)},
    {8, 0xc1, VW(VW_X8_C1)},
    {8, 0xc2, VW(VW_X8_C2)},
    {8, 0xc3, VW(VW_X8_C3)},
    {8, 0xcc, VW(VW_X8_CC)},
    {8, 0xcd, VW(VW_X8_CD)},
    {8, 0xce, VW(VW_X8_CE)},
    {8, 0xcf, VW(VW_X8_CF)},
    {8, 0xec, VW(VW_X8_EC)},
    {8, 0xed, VW(VW_X8_ED)},
    {8, 0xee, VW(VW_X8_EE)},
    {8, 0xef, VW(VW_X8_EF)},
    // XOP map 9
    {9, 0x01, LEN(LEN_X9_01)},
    {9, 0x02, LEN(LEN_X9_02)},
    {9, 0x12, MOD(MOD_X9_12)},
    {9, 0x80, VW(VW_X9_80)},
    {9, 0x81, VW(VW_X9_81)},
    {9, 0x82, LEN(LEN_X9_82)},
    {9, 0x83, LEN(LEN_X9_83)},
    {9, 0x90, LEN(LEN_X9_90)},
    {9, 0x91, LEN(LEN_X9_91)},
    {9, 0x92, LEN(LEN_X9_92)},
    {9, 0x93, LEN(LEN_X9_93)},
    {9, 0x94, LEN(LEN_X9_94)},
    {9, 0x95, LEN(LEN_X9_95)},
    {9, 0x96, LEN(LEN_X9_96)},
    {9, 0x97, LEN(LEN_X9_97)},
    {9, 0x98, LEN(LEN_X9_98)},
    {9, 0x99, LEN(LEN_X9_99)},
    {9, 0x9a, LEN(LEN_X9_9A)},
    {9, 0x9b, LEN(LEN_X9_9B)},
    {9, 0xc1, LEN(LEN_X9_C1)},
    {9, 0xc2, LEN(LEN_X9_C2)},
    {9, 0xc3, LEN(LEN_X9_C3)},
    {9, 0xc6, LEN(LEN_X9_C6)},
    {9, 0xc7, LEN(LEN_X9_C7)},
    {9, 0xcb, LEN(LEN_X9_CB)},
    {9, 0xd1, LEN(LEN_X9_D1)},
    {9, 0xd2, LEN(LEN_X9_D2)},
    {9, 0xd3, LEN(LEN_X9_D3)},
    {9, 0xd6, LEN(LEN_X9_D6)},
    {9, 0xd7, LEN(LEN_X9_D7)},
    {9, 0xdb, LEN(LEN_X9_DB)},
    {9, 0xe1, LEN(LEN_X9_E1)},
    {9, 0xe2, LEN(LEN_X9_E2)},
    {9, 0xe3, LEN(LEN_X9_E3)},
    // XOP map 10
    {10, 0x10, LEN(LEN_XA_10)},
    {10, 0x12, LEN(LEN_XA_12)},
};

// The last two arguments are the first map and the number of maps, and they must agree with the
// vec_expand calls at the end: 2 and 2 here against vec_expand<2>(three_byte_ops, 2) there. They
// differ for each table, so they cannot be copied from one line to the next.
static_assert(vec_ops_ordered(three_byte_ops, 2, 2), "0F 38 and 0F 3A rows out of order");
static_assert(vec_ops_ordered(vex_ops, 1, 3), "VEX rows out of order");
static_assert(vec_ops_ordered(xop_ops, 8, 3), "XOP rows out of order");

// One row for each REG enumerator, indexed inside by the reg field of ModRM, 0 to 7. VEX map 1
// opcode 72 with reg 4, for example, reads vec_reg_groups[REG_V72][4] and gives vpsrad. An inner
// row with fewer than eight entries compiles and is filled up with value-initialized rows, so
// write out each BAD.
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
// Catches a group added to the enum or to the table but not to both. It cannot see two rows
// exchanged; the comment above each row is there to compare with the enum.
static_assert(sizeof vec_reg_groups / sizeof vec_reg_groups[0] == REG_COUNT);

// Column 0 is the memory form and column 1 the register form (mod = 3). Opcode 12 of VEX map 1
// without a prefix thus gives vmovlps from column 0 and vmovhlps from column 1. BAD in a column is
// how a row says that the instruction lacks that form.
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

// Indexed by the rm field of a register-form ModRM. Both rows fill rm 0 alone.
constexpr x86_opcode_row vec_rm_tables[][8] = {
    // RM_V3849_NP_REG0
    {I("tilerelease", SKIP), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
    // RM_V3849_F2_REG
    {I("tilezero", TMM), BAD, BAD, BAD, BAD, BAD, BAD, BAD},
};
static_assert(sizeof vec_rm_tables / sizeof vec_rm_tables[0] == RM_COUNT);

// The columns are no prefix, F3, 66, F2, in that order. This is not the order of the VEX.pp field,
// where 1 is 66 and 2 is F3, so pp has to be translated before it can index a row. The vadd row
// shows the order: vaddps, vaddss (F3), vaddpd (66), vaddsd (F2). Entering a 66 instruction in the
// second column is the easy mistake here, and no assertion notices it.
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

// Holds one unused row, because an array of length zero is not valid C++. It has no size
// assertion, as its size of 1 differs from MODE_COUNT, which is 0.
constexpr x86_opcode_row vec_mode_tables[1][2] = {{BAD, BAD}};

// Column 0 is L = 0 (128 bits, or scalar) and column 1 is L = 1 (256 bits). Many entries are not
// instructions but the next step of a chain, so the meaning of BAD is that this length ends the
// chain. Where the instruction is bound to 128 bits, the row uses operand kinds such as XMx and
// Vexx in place of XM and Vex.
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

// Column 0 is W = 0 and column 1 is W = 1. All entries are instructions or BAD, so this table ends
// each chain that reaches it. For the mask operations both columns are usually filled and differ
// in the width suffix, as in kandw and kandq; for most others one side is BAD.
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

// VEX maps 5 and 7 have a single opcode each, too few for a map of 256 rows. x86_vex_single_row
// addresses these entries by position, so their order is fixed by the numbers written there.
constexpr x86_opcode_row vec_single_rows[] = {
    PFX(PFX_V5FD),  // map 5, FD
    PFX(PFX_V7F8),  // map 7, F8
};

// Every reference row names a table that exists and an entry inside it.
constexpr bool vec_ref_ok(const x86_opcode_row &r) {
  // A row with a template is an instruction, and its op entries are operands, not a table kind and
  // index. It must leave before they are read as such.
  if (r.tmpl) return true;
  // op[0] holds the kind of table and op[1] the index with the base included, as REF builds them.
  // A reference below X86_EXT_BASE gives a negative value and fails the tests that follow, so
  // these rows cannot point into the legacy tables.
  int idx = r.op[1].code - X86_EXT_BASE;
  switch (r.op[0].code) {
    // A row with neither template nor table is an empty slot and has no index to check.
    case X86_REF_NONE: return true;
    case X86_REF_REG: return idx >= 0 && idx < REG_COUNT;
    case X86_REF_MOD: return idx >= 0 && idx < MOD_COUNT;
    case X86_REF_RM: return idx >= 0 && idx < RM_COUNT;
    case X86_REF_PREFIX: return idx >= 0 && idx < PFX_COUNT;
    // With a count of 0 this is false for any index.
    case X86_REF_MODE: return idx >= 0 && idx < MODE_COUNT;
    case X86_REF_VEX_LEN: return idx >= 0 && idx < LEN_COUNT;
    case X86_REF_VEX_W: return idx >= 0 && idx < VW_COUNT;
    // A kind that x86_ext_table has no case for fails the build here. A new kind needs a case in
    // both switches.
    default: return false;
  }
}

// The flat form, used for vec_single_rows. Three overloads share the name so that the assertions
// below read alike; the element type of the array selects one, and a table of tables does not
// match this one.
template <size_t Count>
constexpr bool vec_refs_ok(const x86_opcode_row (&rows)[Count]) {
  for (const x86_opcode_row &r : rows)
    if (!vec_ref_ok(r)) return false;
  return true;
}

// For the tables whose entries are themselves arrays. Width is deduced, so one template serves
// rows of 2, 4 and 8.
template <size_t Count, size_t Width>
constexpr bool vec_refs_ok(const x86_opcode_row (&rows)[Count][Width]) {
  // The reference matters: a copy of entry would decay to a pointer, and the inner loop could not
  // run over it.
  for (const auto &entry : rows)
    for (const x86_opcode_row &r : entry)
      if (!vec_ref_ok(r)) return false;
  return true;
}

// For the sparse tables. Map and opcode are left to vec_ops_ordered; just the row is looked at
// here.
template <size_t Count>
constexpr bool vec_refs_ok(const vec_op (&ops)[Count]) {
  for (const vec_op &op : ops)
    if (!vec_ref_ok(op.row)) return false;
  return true;
}

// Each table with rows has its line here, and a new table needs one too. Together they prove at
// compile time that no reference leaves its table, which is what lets x86_ext_table treat a bad
// index as an internal error. They do not prove that a reference names the intended entry.
static_assert(vec_refs_ok(three_byte_ops));
static_assert(vec_refs_ok(vex_ops));
static_assert(vec_refs_ok(xop_ops));
static_assert(vec_refs_ok(vec_reg_groups));
static_assert(vec_refs_ok(vec_mod_tables));
static_assert(vec_refs_ok(vec_rm_tables));
static_assert(vec_refs_ok(vec_prefix_tables));
static_assert(vec_refs_ok(vec_mode_tables));
static_assert(vec_refs_ok(vec_len_tables));
static_assert(vec_refs_ok(vec_w_tables));
static_assert(vec_refs_ok(vec_single_rows));

}  // namespace

// rows[0] is map 2 and rows[1] is map 3, so a reader of these maps has to subtract 2 from the map
// number. The three maps stand outside the unnamed namespace, but constexpr still implies internal
// linkage; to be visible elsewhere they need an earlier extern declaration.
constexpr x86_opcode_maps<2> x86_three_byte_maps = vec_expand<2>(three_byte_ops, 2);
// Here rows[0] is map 1, so the subtraction is 1. Maps 5 and 7 are not covered and go through
// x86_vex_single_row.
constexpr x86_opcode_maps<3> x86_vex_maps = vec_expand<3>(vex_ops, 1);
// rows[0] is map 8 and rows[2] is map 10.
constexpr x86_opcode_maps<3> x86_xop_maps = vec_expand<3>(xop_ops, 8);

// Follows one reference: kind and idx are the two values of a reference row, idx still with its
// base. The result points to the first row of the chosen entry, and the caller must know from the
// kind how many follow: 8 for reg and rm, 4 for prefix, 2 for form, mode, length and W. The row
// picked from it may be a reference again, so the caller repeats this until it reaches an
// instruction or BAD. The tables are static, so the pointer stays valid.
const x86_opcode_row *x86_ext_table(int kind, int idx) {
  // The EVEX indices lie above those of these tables and are passed on with their base untouched,
  // so this must come before the subtraction. X86_EVEX_BASE has to stay at least VW_COUNT, the
  // largest count here, above X86_EXT_BASE, or the upper indices would be sent to the wrong place.
  if (idx >= X86_EVEX_BASE) return x86_evex_table(kind, idx);
  idx -= X86_EXT_BASE;
  switch (kind) {
    // The index is tested again at run time although vec_ref_ok has checked the rows here, because
    // references from outside, such as those through X86_EXT_REG_PADLOCK_A6, also arrive by this
    // function.
    case X86_REF_REG: if (idx >= 0 && idx < REG_COUNT) return vec_reg_groups[idx]; break;
    case X86_REF_MOD: if (idx >= 0 && idx < MOD_COUNT) return vec_mod_tables[idx]; break;
    case X86_REF_RM: if (idx >= 0 && idx < RM_COUNT) return vec_rm_tables[idx]; break;
    case X86_REF_PREFIX: if (idx >= 0 && idx < PFX_COUNT) return vec_prefix_tables[idx]; break;
    // Cannot return while MODE_COUNT is 0; the placeholder row is therefore not handed out.
    case X86_REF_MODE: if (idx >= 0 && idx < MODE_COUNT) return vec_mode_tables[idx]; break;
    case X86_REF_VEX_LEN: if (idx >= 0 && idx < LEN_COUNT) return vec_len_tables[idx]; break;
    case X86_REF_VEX_W: if (idx >= 0 && idx < VW_COUNT) return vec_w_tables[idx]; break;
    // An unknown kind joins the indices out of range and ends at DIS_INTERNAL_ERROR(). No return
    // statement follows it, so that macro must not come back.
    default: break;
  }
  // A reference that the tables never produce.
  DIS_INTERNAL_ERROR();
}

// Lookup for the VEX maps that have no 256-row map. The two rows found here are prefix references,
// which the caller resolves through x86_ext_table like any other. Map 7 opcode F8 with F2, a
// register operand and reg 0, for example, runs through PFX_V7F8, MOD_V7F8 and REG_V7F8 to urdmsr.
const x86_opcode_row *x86_vex_single_row(int map, int opcode) {

  // The positions 0 and 1 are tied to the order of vec_single_rows by hand; no enum or assertion
  // links them.
  if (map == 5 && opcode == 0xfd) return &vec_single_rows[0];
  if (map == 7 && opcode == 0xf8) return &vec_single_rows[1];
  // Any other pair of map and opcode gets the shared bad row, so the result is not null and needs
  // no test before use.
  return &x86_bad_row;
}
