// Register names by machine for DWARF register numbers: the DWARF mappings
// of the System V i386 and AMD64 psABIs, the AArch64 DWARF ABI, the s390x
// ELF ABI and the LoongArch and RISC-V ELF psABIs, and for RISC-V control
// and status registers (numbers 4096 + CSR) the CSR address map of the
// RISC-V privileged and unprivileged documents.
//
// The choice is made once per file and read by the expression printer and
// the frame display; the count also bounds the frame display's columns.
#include <cstdio>

#include "tools/lintrel/dwarf.h"
#include "vek/elf/elf.h"
#include "vek/vek.h"


namespace {

// Architecture codes of processors that have no architecture record in the
// object library, as its numbering gives them.
constexpr uint32_t k_arch_riscv = 63;
constexpr uint32_t k_arch_s390 = 66;
constexpr uint32_t k_arch_aarch64 = 79;
constexpr uint32_t k_arch_loongarch = 85;

// Register numbers from here up stand for control and status registers; subtracting this start
// gives the CSR number.
constexpr uint32_t k_riscv_csr_first = 4096;
// One past the last number. A CSR number has 12 bits, so there are 4096 of them and the last,
// 0xfff, is register 8191. The count also covers the numbers from 128 to 4095, which have no name.
constexpr uint32_t k_riscv_count = 8192;

// One named CSR. The number is the plain CSR address, without the 4096 that a DWARF register
// number adds: mstatus is 0x300 here and register 4864 in DWARF.
struct riscv_csr {
  uint32_t number;
  const char *name;
};

// The index is the DWARF register number, so a name's place is its meaning and the gaps must stay.
// A null entry is a number without a name, which is displayed as a bare number. The first names
// are at 0 to 9, st0 is at 11, xmm0 at 21, mm0 at 29, es at 40 and k0 at 93. Dropping one null
// would shift every later name by one register.
constexpr const char *k_i386_names[101] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags", nullptr, "st0", "st1", "st2",
    "st3", "st4", "st5", "st6", "st7", nullptr, nullptr, "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
    "xmm6", "xmm7", "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "fcw", "fsw", "mxcsr", "es", "cs",
    "ss", "ds", "fs", "gs", nullptr, nullptr, "tr", "ldtr", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
};
// The i386 numbering with the floating-point, vector and mask names taken out. What remains keeps
// its i386 number, es at 40 and tr at 48 for example, and the length stays 101, so the count is
// the same as for i386.
constexpr const char *k_iamcu_names[101] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "tr",
    "ldtr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// The order of the first registers is that of the ABI and differs from the i386 table: 1 is rdx
// and 2 is rcx, while i386 has ecx at 1 and edx at 2. The xmm registers come in two runs, 0 to 15
// at 17 to 32 and 16 to 31 at 67 to 82, with the st, mm, segment and control registers in between.
// The mask registers start at 118 and the bound registers fill the last four places, 126 to 129.
constexpr const char *k_x86_64_names[130] = {
    "rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11", "r12", "r13", "r14",
    "r15", "rip", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
    "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7",
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "rflags", "es", "cs", "ss", "ds", "fs", "gs",
    nullptr, nullptr, "fs.base", "gs.base", nullptr, nullptr, "tr", "ldtr", "mxcsr", "fcw", "fsw", "xmm16",
    "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
    "xmm28", "xmm29", "xmm30", "xmm31", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
    "bnd0", "bnd1", "bnd2", "bnd3",
};
// Numbers 0 to 15 have no entry because the bare form already reads r0 to r15; a name would only
// repeat it. The floating-point registers do not follow their numbers: 16 to 19 are f0, f2, f4 and
// f6, and f1 comes at 20. The vector registers from 68 up are interleaved in the same way, so 69
// is v18 and not v17. Sorting these rows by name would mislabel registers.
constexpr const char *k_s390_names[84] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "f0", "f2", "f4", "f6", "f1", "f3", "f5", "f7", "f8", "f10",
    "f12", "f14", "f9", "f11", "f13", "f15", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "cr8",
    "cr9", "cr10", "cr11", "cr12", "cr13", "cr14", "cr15", "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7",
    "a8", "a9", "a10", "a11", "a12", "a13", "a14", "a15", "pswm", "pswa", nullptr, nullptr, "v16", "v18",
    "v20", "v22", "v17", "v19", "v21", "v23", "v24", "v26", "v28", "v30", "v25", "v27", "v29", "v31",
};
// The general registers are at 0 to 30 and sp at 31. After a mostly empty stretch come vg at 46
// and ffr at 47, then three full runs: p0 at 48, v0 at 64 and z0 at 96. The v and z registers have
// separate numbers, so number 69 is v5 and number 101 is z5.
constexpr const char *k_aarch64_names[128] = {
    "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
    "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30",
    "sp", nullptr, "elr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, "vg", "ffr", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10",
    "p11", "p12", "p13", "p14", "p15", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10",
    "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25",
    "v26", "v27", "v28", "v29", "v30", "v31", "z0", "z1", "z2", "z3", "z4", "z5", "z6", "z7", "z8", "z9",
    "z10", "z11", "z12", "z13", "z14", "z15", "z16", "z17", "z18", "z19", "z20", "z21", "z22", "z23", "z24",
    "z25", "z26", "z27", "z28", "z29", "z30", "z31",
};
// No gaps here: 0 to 31 are the integer registers and 32 to 63 the floating-point ones. The names
// carry their dollar sign as part of the text. Register 21 has no role name and appears as $r21.
constexpr const char *k_loongarch_names[64] = {
    "$zero", "$ra", "$tp", "$sp", "$a0", "$a1", "$a2", "$a3", "$a4", "$a5", "$a6", "$a7", "$t0", "$t1", "$t2",
    "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$r21", "$fp", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5", "$s6",
    "$s7", "$s8", "$fa0", "$fa1", "$fa2", "$fa3", "$fa4", "$fa5", "$fa6", "$fa7", "$ft0", "$ft1", "$ft2",
    "$ft3", "$ft4", "$ft5", "$ft6", "$ft7", "$ft8", "$ft9", "$ft10", "$ft11", "$ft12", "$ft13", "$ft14",
    "$ft15", "$fs0", "$fs1", "$fs2", "$fs3", "$fs4", "$fs5", "$fs6", "$fs7",
};
// Covers the numbers below 128 only; riscv_register_name finds the CSRs in the list that follows.
// The integer registers are at 0 to 31, the floating-point ones at 32 to 63 and the vector ones
// from 96, with 64 to 95 empty. The ABI names do not run in order: s0 and s1 are 8 and 9, but s2
// is 18, and likewise ft7 is 39 but ft8 is 60.
constexpr const char *k_riscv_names[128] = {
    "zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0", "a1", "a2", "a3", "a4", "a5", "a6",
    "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6", "ft0", "ft1",
    "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "fs0", "fs1", "fa0", "fa1", "fa2", "fa3", "fa4", "fa5", "fa6",
    "fa7", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10",
    "ft11", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "v0", "v1",
    "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16", "v17",
    "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31",
};
// Sorted by CSR number with no number twice, as the binary search in riscv_register_name needs. A
// new entry goes in at its place by number, and the length has to be raised both here and in the
// assertion on the count. If an entry is removed and the length is left alone, the array is filled
// up with a zero number at the end, which breaks the ascending order and stops the build. CSRs
// without an entry still get a text made from their number.
constexpr riscv_csr k_riscv_csrs[447] = {
    {0x000, "ustatus"}, {0x001, "fflags"}, {0x002, "frm"}, {0x003, "fcsr"}, {0x004, "uie"}, {0x005, "utvec"},
    {0x008, "vstart"}, {0x009, "vxsat"}, {0x00a, "vxrm"}, {0x00f, "vcsr"}, {0x011, "ssp"}, {0x015, "seed"},
    {0x017, "jvt"}, {0x040, "uscratch"}, {0x041, "uepc"}, {0x042, "ucause"}, {0x043, "utval"}, {0x044, "uip"},
    {0x100, "sstatus"}, {0x102, "sedeleg"}, {0x103, "sideleg"}, {0x104, "sie"}, {0x105, "stvec"},
    {0x106, "scounteren"}, {0x10a, "senvcfg"}, {0x10c, "sstateen0"}, {0x10d, "sstateen1"},
    {0x10e, "sstateen2"}, {0x10f, "sstateen3"}, {0x114, "sieh"}, {0x140, "sscratch"}, {0x141, "sepc"},
    {0x142, "scause"}, {0x143, "stval"}, {0x144, "sip"}, {0x14d, "stimecmp"}, {0x14e, "sctrctl"},
    {0x14f, "sctrstatus"}, {0x150, "siselect"}, {0x151, "sireg"}, {0x152, "sireg2"}, {0x153, "sireg3"},
    {0x154, "siph"}, {0x155, "sireg4"}, {0x156, "sireg5"}, {0x157, "sireg6"}, {0x15c, "stopei"},
    {0x15d, "stimecmph"}, {0x15f, "sctrdepth"}, {0x180, "satp"}, {0x200, "vsstatus"}, {0x204, "vsie"},
    {0x205, "vstvec"}, {0x214, "vsieh"}, {0x240, "vsscratch"}, {0x241, "vsepc"}, {0x242, "vscause"},
    {0x243, "vstval"}, {0x244, "vsip"}, {0x24d, "vstimecmp"}, {0x24e, "vsctrctl"}, {0x250, "vsiselect"},
    {0x251, "vsireg"}, {0x252, "vsireg2"}, {0x253, "vsireg3"}, {0x254, "vsiph"}, {0x255, "vsireg4"},
    {0x256, "vsireg5"}, {0x257, "vsireg6"}, {0x25c, "vstopei"}, {0x25d, "vstimecmph"}, {0x280, "vsatp"},
    {0x300, "mstatus"}, {0x301, "misa"}, {0x302, "medeleg"}, {0x303, "mideleg"}, {0x304, "mie"},
    {0x305, "mtvec"}, {0x306, "mcounteren"}, {0x308, "mvien"}, {0x309, "mvip"}, {0x30a, "menvcfg"},
    {0x30c, "mstateen0"}, {0x30d, "mstateen1"}, {0x30e, "mstateen2"}, {0x30f, "mstateen3"},
    {0x310, "mstatush"}, {0x313, "midelegh"}, {0x314, "mieh"}, {0x318, "mvienh"}, {0x319, "mviph"},
    {0x31a, "menvcfgh"}, {0x31c, "mstateen0h"}, {0x31d, "mstateen1h"}, {0x31e, "mstateen2h"},
    {0x31f, "mstateen3h"}, {0x320, "mcountinhibit"}, {0x321, "mcyclecfg"}, {0x322, "minstretcfg"},
    {0x323, "mhpmevent3"}, {0x324, "mhpmevent4"}, {0x325, "mhpmevent5"}, {0x326, "mhpmevent6"},
    {0x327, "mhpmevent7"}, {0x328, "mhpmevent8"}, {0x329, "mhpmevent9"}, {0x32a, "mhpmevent10"},
    {0x32b, "mhpmevent11"}, {0x32c, "mhpmevent12"}, {0x32d, "mhpmevent13"}, {0x32e, "mhpmevent14"},
    {0x32f, "mhpmevent15"}, {0x330, "mhpmevent16"}, {0x331, "mhpmevent17"}, {0x332, "mhpmevent18"},
    {0x333, "mhpmevent19"}, {0x334, "mhpmevent20"}, {0x335, "mhpmevent21"}, {0x336, "mhpmevent22"},
    {0x337, "mhpmevent23"}, {0x338, "mhpmevent24"}, {0x339, "mhpmevent25"}, {0x33a, "mhpmevent26"},
    {0x33b, "mhpmevent27"}, {0x33c, "mhpmevent28"}, {0x33d, "mhpmevent29"}, {0x33e, "mhpmevent30"},
    {0x33f, "mhpmevent31"}, {0x340, "mscratch"}, {0x341, "mepc"}, {0x342, "mcause"}, {0x343, "mtval"},
    {0x344, "mip"}, {0x34a, "mtinst"}, {0x34b, "mtval2"}, {0x34e, "mctrctl"}, {0x350, "miselect"},
    {0x351, "mireg"}, {0x352, "mireg2"}, {0x353, "mireg3"}, {0x354, "miph"}, {0x355, "mireg4"},
    {0x356, "mireg5"}, {0x357, "mireg6"}, {0x35c, "mtopei"}, {0x3a0, "pmpcfg0"}, {0x3a1, "pmpcfg1"},
    {0x3a2, "pmpcfg2"}, {0x3a3, "pmpcfg3"}, {0x3a4, "pmpcfg4"}, {0x3a5, "pmpcfg5"}, {0x3a6, "pmpcfg6"},
    {0x3a7, "pmpcfg7"}, {0x3a8, "pmpcfg8"}, {0x3a9, "pmpcfg9"}, {0x3aa, "pmpcfg10"}, {0x3ab, "pmpcfg11"},
    {0x3ac, "pmpcfg12"}, {0x3ad, "pmpcfg13"}, {0x3ae, "pmpcfg14"}, {0x3af, "pmpcfg15"}, {0x3b0, "pmpaddr0"},
    {0x3b1, "pmpaddr1"}, {0x3b2, "pmpaddr2"}, {0x3b3, "pmpaddr3"}, {0x3b4, "pmpaddr4"}, {0x3b5, "pmpaddr5"},
    {0x3b6, "pmpaddr6"}, {0x3b7, "pmpaddr7"}, {0x3b8, "pmpaddr8"}, {0x3b9, "pmpaddr9"}, {0x3ba, "pmpaddr10"},
    {0x3bb, "pmpaddr11"}, {0x3bc, "pmpaddr12"}, {0x3bd, "pmpaddr13"}, {0x3be, "pmpaddr14"},
    {0x3bf, "pmpaddr15"}, {0x3c0, "pmpaddr16"}, {0x3c1, "pmpaddr17"}, {0x3c2, "pmpaddr18"},
    {0x3c3, "pmpaddr19"}, {0x3c4, "pmpaddr20"}, {0x3c5, "pmpaddr21"}, {0x3c6, "pmpaddr22"},
    {0x3c7, "pmpaddr23"}, {0x3c8, "pmpaddr24"}, {0x3c9, "pmpaddr25"}, {0x3ca, "pmpaddr26"},
    {0x3cb, "pmpaddr27"}, {0x3cc, "pmpaddr28"}, {0x3cd, "pmpaddr29"}, {0x3ce, "pmpaddr30"},
    {0x3cf, "pmpaddr31"}, {0x3d0, "pmpaddr32"}, {0x3d1, "pmpaddr33"}, {0x3d2, "pmpaddr34"},
    {0x3d3, "pmpaddr35"}, {0x3d4, "pmpaddr36"}, {0x3d5, "pmpaddr37"}, {0x3d6, "pmpaddr38"},
    {0x3d7, "pmpaddr39"}, {0x3d8, "pmpaddr40"}, {0x3d9, "pmpaddr41"}, {0x3da, "pmpaddr42"},
    {0x3db, "pmpaddr43"}, {0x3dc, "pmpaddr44"}, {0x3dd, "pmpaddr45"}, {0x3de, "pmpaddr46"},
    {0x3df, "pmpaddr47"}, {0x3e0, "pmpaddr48"}, {0x3e1, "pmpaddr49"}, {0x3e2, "pmpaddr50"},
    {0x3e3, "pmpaddr51"}, {0x3e4, "pmpaddr52"}, {0x3e5, "pmpaddr53"}, {0x3e6, "pmpaddr54"},
    {0x3e7, "pmpaddr55"}, {0x3e8, "pmpaddr56"}, {0x3e9, "pmpaddr57"}, {0x3ea, "pmpaddr58"},
    {0x3eb, "pmpaddr59"}, {0x3ec, "pmpaddr60"}, {0x3ed, "pmpaddr61"}, {0x3ee, "pmpaddr62"},
    {0x3ef, "pmpaddr63"}, {0x5a8, "scontext"}, {0x600, "hstatus"}, {0x602, "hedeleg"}, {0x603, "hideleg"},
    {0x604, "hie"}, {0x605, "htimedelta"}, {0x606, "hcounteren"}, {0x607, "hgeie"}, {0x608, "hvien"},
    {0x609, "hvictl"}, {0x60a, "henvcfg"}, {0x60c, "hstateen0"}, {0x60d, "hstateen1"}, {0x60e, "hstateen2"},
    {0x60f, "hstateen3"}, {0x613, "hidelegh"}, {0x615, "htimedeltah"}, {0x618, "hvienh"}, {0x61a, "henvcfgh"},
    {0x61c, "hstateen0h"}, {0x61d, "hstateen1h"}, {0x61e, "hstateen2h"}, {0x61f, "hstateen3h"},
    {0x643, "htval"}, {0x644, "hip"}, {0x645, "hvip"}, {0x646, "hviprio1"}, {0x647, "hviprio2"},
    {0x64a, "htinst"}, {0x655, "hviph"}, {0x656, "hviprio1h"}, {0x657, "hviprio2h"}, {0x680, "hgatp"},
    {0x6a8, "hcontext"}, {0x721, "mcyclecfgh"}, {0x722, "minstretcfgh"}, {0x723, "mhpmevent3h"},
    {0x724, "mhpmevent4h"}, {0x725, "mhpmevent5h"}, {0x726, "mhpmevent6h"}, {0x727, "mhpmevent7h"},
    {0x728, "mhpmevent8h"}, {0x729, "mhpmevent9h"}, {0x72a, "mhpmevent10h"}, {0x72b, "mhpmevent11h"},
    {0x72c, "mhpmevent12h"}, {0x72d, "mhpmevent13h"}, {0x72e, "mhpmevent14h"}, {0x72f, "mhpmevent15h"},
    {0x730, "mhpmevent16h"}, {0x731, "mhpmevent17h"}, {0x732, "mhpmevent18h"}, {0x733, "mhpmevent19h"},
    {0x734, "mhpmevent20h"}, {0x735, "mhpmevent21h"}, {0x736, "mhpmevent22h"}, {0x737, "mhpmevent23h"},
    {0x738, "mhpmevent24h"}, {0x739, "mhpmevent25h"}, {0x73a, "mhpmevent26h"}, {0x73b, "mhpmevent27h"},
    {0x73c, "mhpmevent28h"}, {0x73d, "mhpmevent29h"}, {0x73e, "mhpmevent30h"}, {0x73f, "mhpmevent31h"},
    {0x740, "mnscratch"}, {0x741, "mnepc"}, {0x742, "mncause"}, {0x744, "mnstatus"}, {0x747, "mseccfg"},
    {0x757, "mseccfgh"}, {0x7a0, "tselect"}, {0x7a1, "tdata1"}, {0x7a2, "tdata2"}, {0x7a3, "tdata3"},
    {0x7a4, "tinfo"}, {0x7a5, "tcontrol"}, {0x7a8, "mcontext"}, {0x7aa, "mscontext"}, {0x7b0, "dcsr"},
    {0x7b1, "dpc"}, {0x7b2, "dscratch0"}, {0x7b3, "dscratch1"}, {0xb00, "mcycle"}, {0xb02, "minstret"},
    {0xb03, "mhpmcounter3"}, {0xb04, "mhpmcounter4"}, {0xb05, "mhpmcounter5"}, {0xb06, "mhpmcounter6"},
    {0xb07, "mhpmcounter7"}, {0xb08, "mhpmcounter8"}, {0xb09, "mhpmcounter9"}, {0xb0a, "mhpmcounter10"},
    {0xb0b, "mhpmcounter11"}, {0xb0c, "mhpmcounter12"}, {0xb0d, "mhpmcounter13"}, {0xb0e, "mhpmcounter14"},
    {0xb0f, "mhpmcounter15"}, {0xb10, "mhpmcounter16"}, {0xb11, "mhpmcounter17"}, {0xb12, "mhpmcounter18"},
    {0xb13, "mhpmcounter19"}, {0xb14, "mhpmcounter20"}, {0xb15, "mhpmcounter21"}, {0xb16, "mhpmcounter22"},
    {0xb17, "mhpmcounter23"}, {0xb18, "mhpmcounter24"}, {0xb19, "mhpmcounter25"}, {0xb1a, "mhpmcounter26"},
    {0xb1b, "mhpmcounter27"}, {0xb1c, "mhpmcounter28"}, {0xb1d, "mhpmcounter29"}, {0xb1e, "mhpmcounter30"},
    {0xb1f, "mhpmcounter31"}, {0xb80, "mcycleh"}, {0xb82, "minstreth"}, {0xb83, "mhpmcounter3h"},
    {0xb84, "mhpmcounter4h"}, {0xb85, "mhpmcounter5h"}, {0xb86, "mhpmcounter6h"}, {0xb87, "mhpmcounter7h"},
    {0xb88, "mhpmcounter8h"}, {0xb89, "mhpmcounter9h"}, {0xb8a, "mhpmcounter10h"}, {0xb8b, "mhpmcounter11h"},
    {0xb8c, "mhpmcounter12h"}, {0xb8d, "mhpmcounter13h"}, {0xb8e, "mhpmcounter14h"},
    {0xb8f, "mhpmcounter15h"}, {0xb90, "mhpmcounter16h"}, {0xb91, "mhpmcounter17h"},
    {0xb92, "mhpmcounter18h"}, {0xb93, "mhpmcounter19h"}, {0xb94, "mhpmcounter20h"},
    {0xb95, "mhpmcounter21h"}, {0xb96, "mhpmcounter22h"}, {0xb97, "mhpmcounter23h"},
    {0xb98, "mhpmcounter24h"}, {0xb99, "mhpmcounter25h"}, {0xb9a, "mhpmcounter26h"},
    {0xb9b, "mhpmcounter27h"}, {0xb9c, "mhpmcounter28h"}, {0xb9d, "mhpmcounter29h"},
    {0xb9e, "mhpmcounter30h"}, {0xb9f, "mhpmcounter31h"}, {0xc00, "cycle"}, {0xc01, "time"},
    {0xc02, "instret"}, {0xc03, "hpmcounter3"}, {0xc04, "hpmcounter4"}, {0xc05, "hpmcounter5"},
    {0xc06, "hpmcounter6"}, {0xc07, "hpmcounter7"}, {0xc08, "hpmcounter8"}, {0xc09, "hpmcounter9"},
    {0xc0a, "hpmcounter10"}, {0xc0b, "hpmcounter11"}, {0xc0c, "hpmcounter12"}, {0xc0d, "hpmcounter13"},
    {0xc0e, "hpmcounter14"}, {0xc0f, "hpmcounter15"}, {0xc10, "hpmcounter16"}, {0xc11, "hpmcounter17"},
    {0xc12, "hpmcounter18"}, {0xc13, "hpmcounter19"}, {0xc14, "hpmcounter20"}, {0xc15, "hpmcounter21"},
    {0xc16, "hpmcounter22"}, {0xc17, "hpmcounter23"}, {0xc18, "hpmcounter24"}, {0xc19, "hpmcounter25"},
    {0xc1a, "hpmcounter26"}, {0xc1b, "hpmcounter27"}, {0xc1c, "hpmcounter28"}, {0xc1d, "hpmcounter29"},
    {0xc1e, "hpmcounter30"}, {0xc1f, "hpmcounter31"}, {0xc20, "vl"}, {0xc21, "vtype"}, {0xc22, "vlenb"},
    {0xc80, "cycleh"}, {0xc81, "timeh"}, {0xc82, "instreth"}, {0xc83, "hpmcounter3h"},
    {0xc84, "hpmcounter4h"}, {0xc85, "hpmcounter5h"}, {0xc86, "hpmcounter6h"}, {0xc87, "hpmcounter7h"},
    {0xc88, "hpmcounter8h"}, {0xc89, "hpmcounter9h"}, {0xc8a, "hpmcounter10h"}, {0xc8b, "hpmcounter11h"},
    {0xc8c, "hpmcounter12h"}, {0xc8d, "hpmcounter13h"}, {0xc8e, "hpmcounter14h"}, {0xc8f, "hpmcounter15h"},
    {0xc90, "hpmcounter16h"}, {0xc91, "hpmcounter17h"}, {0xc92, "hpmcounter18h"}, {0xc93, "hpmcounter19h"},
    {0xc94, "hpmcounter20h"}, {0xc95, "hpmcounter21h"}, {0xc96, "hpmcounter22h"}, {0xc97, "hpmcounter23h"},
    {0xc98, "hpmcounter24h"}, {0xc99, "hpmcounter25h"}, {0xc9a, "hpmcounter26h"}, {0xc9b, "hpmcounter27h"},
    {0xc9c, "hpmcounter28h"}, {0xc9d, "hpmcounter29h"}, {0xc9e, "hpmcounter30h"}, {0xc9f, "hpmcounter31h"},
    {0xda0, "scountovf"}, {0xdb0, "stopi"}, {0xe12, "hgeip"}, {0xeb0, "vstopi"}, {0xf11, "mvendorid"},
    {0xf12, "marchid"}, {0xf13, "mimpid"}, {0xf14, "mhartid"}, {0xf15, "mconfigptr"}, {0xfb0, "mtopi"},
};

// Compares each entry with the one before it. Equality fails as well, so a number entered twice is
// caught along with one out of place. It runs at compile time through the assertion below and
// costs nothing when the program runs.
constexpr bool csrs_ascending() {
  for (size_t i = 1; i < sizeof k_riscv_csrs / sizeof k_riscv_csrs[0]; ++i)
    if (k_riscv_csrs[i - 1].number >= k_riscv_csrs[i].number) return false;
  return true;
}
// Without this a misplaced entry would do quiet harm: the search could step past it, and a CSR
// that is in the list would be printed by its number.
static_assert(csrs_ascending(), "the CSR list is searched by halves");
static_assert(sizeof k_riscv_csrs / sizeof k_riscv_csrs[0] == 447, "every named CSR");

// The array is taken by reference so that N comes from its type; the count therefore follows the
// table chosen, 130 for x86-64 and 64 for LoongArch, and cannot be passed wrongly. The tables are
// constants that last as long as the program, so keeping a bare pointer in g_dwarf is enough.
template <size_t N>
void choose_table(const char *const (&table)[N]) {
  // These three fields belong together: table_register_name checks a number against the count
  // before it indexes the table, so a count left over from a longer table would let it read past
  // the end of this one.
  g_dwarf.register_name_table = table;
  g_dwarf.register_name_count = (uint32_t)N;
  g_dwarf.register_name_lookup = table_register_name;
}

// A null lookup is the mark of no choice: dwarf_register_name then prints bare numbers. The
// AArch64 flag is reset with it, so that it does not carry over from one file to the next.
void clear_choice() {
  g_dwarf.register_name_lookup = nullptr;
  g_dwarf.aarch64_names_chosen = 0;
}

// RISC-V uses a function of its own because its numbers are spread too thinly for one array: 128
// low numbers, then the CSRs from 4096 to 8191. The table pointer is null, so table_register_name,
// if called anyway, answers null instead of reading another machine's names. The count covers the
// CSR range too.
void choose_riscv() {
  g_dwarf.register_name_table = nullptr;
  g_dwarf.register_name_count = k_riscv_count;
  g_dwarf.register_name_lookup = riscv_register_name;
}

}  // namespace

// Null has two causes that the caller need not tell apart: a number beyond the table, and a gap
// within it. With the AArch64 table 200 is the first case and 32 the second.
const char *table_register_name(uint32_t number) {
  if (!g_dwarf.register_name_table || number >= g_dwarf.register_name_count) return nullptr;
  return g_dwarf.register_name_table[number];
}

// Chooses by the object library's architecture and machine. The old choice is cleared first, so an
// architecture without a case ends with no names rather than those of the file before.
void dwarf_choose_register_names(uint32_t arch, uint64_t machine) {
  clear_choice();
  switch (arch) {
    case VEK_ARCH_I386:
      // The Intel syntax bit concerns how instructions are written, not the registers, so it is
      // masked off before each comparison; otherwise a 64-bit machine with the bit set would get
      // the i386 names. The x32 machine has 32-bit pointers but the same registers and numbering
      // as x86-64. Every other machine value under this architecture takes the i386 table.
      if ((machine & ~VEK_MACH_INTEL_SYNTAX) == VEK_MACH_X86_64 || (machine & ~VEK_MACH_INTEL_SYNTAX) == VEK_MACH_X64_32)
        choose_table(k_x86_64_names);
      else
        choose_table(k_i386_names);
      break;
    case VEK_ARCH_IAMCU:
      choose_table(k_iamcu_names);
      break;
    case k_arch_riscv:
      choose_riscv();
      break;
    case k_arch_s390:
      choose_table(k_s390_names);
      break;
    case k_arch_aarch64:
      choose_table(k_aarch64_names);
      // Must come after clear_choice, which resets the flag; choose_table does not touch it.
      g_dwarf.aarch64_names_chosen = 1;
      break;
    case k_arch_loongarch:
      choose_table(k_loongarch_names);
      break;
    // Nothing to do: clear_choice has already left the lookup null.
    default:
      break;
  }
}

// The same choice made from the machine number of an ELF header, for callers that have no
// architecture record at hand. The header number alone separates i386 from x86-64, so no second
// value is needed. The two functions replace each other's result, and the last call counts. A
// machine added to one usually needs its case in the other as well.
void dwarf_choose_register_names_by_elf_machine(uint32_t machine) {
  clear_choice();
  switch (machine) {
    case EM_386:
      choose_table(k_i386_names);
      break;
    case EM_IAMCU:
      choose_table(k_iamcu_names);
      break;
    case EM_S390:
      choose_table(k_s390_names);
      break;
    // These three machine numbers share the x86-64 numbering and so one table.
    case EM_X86_64:
    case EM_L1OM:
    case EM_K1OM:
      choose_table(k_x86_64_names);
      break;
    case EM_AARCH64:
      choose_table(k_aarch64_names);
      g_dwarf.aarch64_names_chosen = 1;
      break;
    // One machine number serves both 32-bit and 64-bit RISC-V, and the names are the same for
    // both.
    case EM_RISCV:
      choose_riscv();
      break;
    case EM_LOONGARCH:
      choose_table(k_loongarch_names);
      break;
    default:
      break;
  }
}

// The bare number is printed in either case, with the name added when there is one: register 7
// gives "r7 (rsp)" for x86-64, and register 5 gives "r5" for s390. The text lives in one static
// buffer, so it must be printed or copied before the next call; two results cannot be used in the
// same printf.
const char *dwarf_register_name(uint32_t number) {
  static char buffer[64];
  // The lookup is null when no machine was chosen, and the lookup itself may return null; both
  // lead to the bare form.
  const char *name = g_dwarf.register_name_lookup ? g_dwarf.register_name_lookup(number) : nullptr;
  if (name)
    std::snprintf(buffer, sizeof buffer, "r%d (%s)", (int)number, name);
  else
    std::snprintf(buffer, sizeof buffer, "r%d", (int)number);
  return buffer;
}

// Three ranges: below 128 the table answers, with null for the gap from 64 to 95; from 128 to 4095
// and from 8192 up there is no name; in between lie the CSRs, which all get a text. A returned
// name is a constant, except the made-up form, which lives in the static buffer and lasts until
// the next unnamed CSR.
const char *riscv_register_name(uint32_t number) {
  // Ten bytes are enough because the range check keeps the CSR number at 4095 or less: "csr4095"
  // with its NUL takes 8. It is separate from the buffer of dwarf_register_name, which formats
  // this text into its own.
  static char buffer[10];
  if (number < sizeof k_riscv_names / sizeof k_riscv_names[0]) return k_riscv_names[number];
  if (number < k_riscv_csr_first || number >= k_riscv_count) return nullptr;
  uint32_t csr = number - k_riscv_csr_first;
  // The search keeps the first entry whose number is not below csr within lo to hi, with hi itself
  // outside the part still to be looked at. It ends with lo at that entry, or at the list's length
  // when every number is smaller.
  size_t lo = 0, hi = sizeof k_riscv_csrs / sizeof k_riscv_csrs[0];
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (k_riscv_csrs[mid].number < csr)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The bound is tested first, because a CSR above the last entry, 0xfb0, leaves lo one past the
  // end. Landing on an entry does not mean a match: CSR 6 ends at the entry for 8, the two differ,
  // and the text becomes "csr6".
  if (lo < sizeof k_riscv_csrs / sizeof k_riscv_csrs[0] && k_riscv_csrs[lo].number == csr) return k_riscv_csrs[lo].name;
  // The number is written in decimal, unlike the hexadecimal of the list: CSR 0x7c0, register
  // 6080, gives "csr1984".
  std::snprintf(buffer, sizeof buffer, "csr%d", (int)csr);
  return buffer;
}
