// ELF format support: the in-memory forms of the ELF records, the per-class
// operations record, the per-target backend record and the ELF private data
// of files and sections.
//
// The generic ELF code is written once for both classes. Whatever differs
// between ELF32 and ELF64 is reached through `elf_class_ops` (the `s` field
// of the backend record); byte order is reached through the target vector's
// header load and store slots, so one internal record serves both orders.
// Layouts follow the System V ABI ("ELF gABI") and the GNU symbol-versioning
// extension. Everything allocated here lives in the handle's object pool and
// is trivially destructible.
#ifndef VEK_ELF_ELF_H
#define VEK_ELF_ELF_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "vek/vek.h"

// ---------------------------------------------------------------------------
// Constants of the ELF gABI, with the GNU and processor extensions the
// library reads or writes. One enum per family, each complete for its
// family: the gABI's values, the OS range markers, and the GNU, Solaris and
// x86 values that share the family's number space. Code names these
// constants rather than spelling their numbers; a family's enum is the only
// place its values are written.
//
// Traps: several families give one value two names (SHN_LORESERVE,
// SHN_LOPROC and SHN_BEFORE are all 0xff00; STB_GNU_UNIQUE and STT_GNU_IFUNC
// are STB_LOOS and STT_LOOS; DT_ENCODING and DT_PREINIT_ARRAY are both 32);
// the enums keep each spelling, so each use reads as the document it
// follows. Section indexes come in two forms: the 16-bit file form
// (SHN_ABS) and the 32-bit internal form the readers store in st_shndx
// (SHN_INTERNAL_ABS, the file value minus 0x10000).

// Object file types (e_type).
enum : uint32_t {
  ET_NONE = 0,
  ET_REL = 1,
  ET_EXEC = 2,
  ET_DYN = 3,
  ET_CORE = 4,
  ET_LOOS = 0xfe00,
  ET_HIOS = 0xfeff,
  ET_LOPROC = 0xff00,
  ET_HIPROC = 0xffff,
};

// Machines (e_machine), the gABI's registry (11-14, 16, 24-35, 121-130,
// 145-159, 182, 184 and 225-242 are reserved), then numbers in use before
// the registry had one.
enum : uint32_t {
  EM_NONE = 0,
  EM_M32 = 1,
  EM_SPARC = 2,
  EM_386 = 3,
  EM_68K = 4,
  EM_88K = 5,
  EM_IAMCU = 6,
  EM_860 = 7,
  EM_MIPS = 8,
  EM_S370 = 9,
  EM_MIPS_RS3_LE = 10,
  EM_PARISC = 15,
  EM_VPP500 = 17,
  EM_SPARC32PLUS = 18,
  EM_960 = 19,
  EM_PPC = 20,
  EM_PPC64 = 21,
  EM_S390 = 22,
  EM_SPU = 23,
  EM_V800 = 36,
  EM_FR20 = 37,
  EM_RH32 = 38,
  EM_RCE = 39,
  EM_ARM = 40,
  EM_ALPHA = 41,
  EM_SH = 42,
  EM_SPARCV9 = 43,
  EM_TRICORE = 44,
  EM_ARC = 45,
  EM_H8_300 = 46,
  EM_H8_300H = 47,
  EM_H8S = 48,
  EM_H8_500 = 49,
  EM_IA_64 = 50,
  EM_MIPS_X = 51,
  EM_COLDFIRE = 52,
  EM_68HC12 = 53,
  EM_MMA = 54,
  EM_PCP = 55,
  EM_NCPU = 56,
  EM_NDR1 = 57,
  EM_STARCORE = 58,
  EM_ME16 = 59,
  EM_ST100 = 60,
  EM_TINYJ = 61,
  EM_X86_64 = 62,
  EM_PDSP = 63,
  EM_PDP10 = 64,
  EM_PDP11 = 65,
  EM_FX66 = 66,
  EM_ST9PLUS = 67,
  EM_ST7 = 68,
  EM_68HC16 = 69,
  EM_68HC11 = 70,
  EM_68HC08 = 71,
  EM_68HC05 = 72,
  EM_SVX = 73,
  EM_ST19 = 74,
  EM_VAX = 75,
  EM_CRIS = 76,
  EM_JAVELIN = 77,
  EM_FIREPATH = 78,
  EM_ZSP = 79,
  EM_MMIX = 80,
  EM_HUANY = 81,
  EM_PRISM = 82,
  EM_AVR = 83,
  EM_FR30 = 84,
  EM_D10V = 85,
  EM_D30V = 86,
  EM_V850 = 87,
  EM_M32R = 88,
  EM_MN10300 = 89,
  EM_MN10200 = 90,
  EM_PJ = 91,
  EM_OPENRISC = 92,
  EM_ARC_COMPACT = 93,
  EM_XTENSA = 94,
  EM_VIDEOCORE = 95,
  EM_TMM_GPP = 96,
  EM_NS32K = 97,
  EM_TPC = 98,
  EM_SNP1K = 99,
  EM_ST200 = 100,
  EM_IP2K = 101,
  EM_MAX = 102,
  EM_CR = 103,
  EM_F2MC16 = 104,
  EM_MSP430 = 105,
  EM_BLACKFIN = 106,
  EM_SE_C33 = 107,
  EM_SEP = 108,
  EM_ARCA = 109,
  EM_UNICORE = 110,
  EM_EXCESS = 111,
  EM_DXP = 112,
  EM_ALTERA_NIOS2 = 113,
  EM_CRX = 114,
  EM_XGATE = 115,
  EM_C166 = 116,
  EM_M16C = 117,
  EM_DSPIC30F = 118,
  EM_CE = 119,
  EM_M32C = 120,
  EM_TSK3000 = 131,
  EM_RS08 = 132,
  EM_SHARC = 133,
  EM_ECOG2 = 134,
  EM_SCORE7 = 135,
  EM_DSP24 = 136,
  EM_VIDEOCORE3 = 137,
  EM_LATTICEMICO32 = 138,
  EM_SE_C17 = 139,
  EM_TI_C6000 = 140,
  EM_TI_C2000 = 141,
  EM_TI_C5500 = 142,
  EM_TI_ARP32 = 143,
  EM_TI_PRU = 144,
  EM_MMDSP_PLUS = 160,
  EM_CYPRESS_M8C = 161,
  EM_R32C = 162,
  EM_TRIMEDIA = 163,
  EM_QDSP6 = 164,
  EM_8051 = 165,
  EM_STXP7X = 166,
  EM_NDS32 = 167,
  EM_ECOG1 = 168,
  EM_MAXQ30 = 169,
  EM_XIMO16 = 170,
  EM_MANIK = 171,
  EM_CRAYNV2 = 172,
  EM_RX = 173,
  EM_METAG = 174,
  EM_MCST_ELBRUS = 175,
  EM_ECOG16 = 176,
  EM_CR16 = 177,
  EM_ETPU = 178,
  EM_SLE9X = 179,
  EM_L1OM = 180,  // the gABI's EM_L10M
  EM_K1OM = 181,  // the gABI's EM_K10M
  EM_AARCH64 = 183,
  EM_AVR32 = 185,
  EM_STM8 = 186,
  EM_TILE64 = 187,
  EM_TILEPRO = 188,
  EM_MICROBLAZE = 189,
  EM_CUDA = 190,
  EM_TILEGX = 191,
  EM_CLOUDSHIELD = 192,
  EM_COREA_1ST = 193,
  EM_COREA_2ND = 194,
  EM_ARC_COMPACT2 = 195,
  EM_OPEN8 = 196,
  EM_RL78 = 197,
  EM_VIDEOCORE5 = 198,
  EM_78KOR = 199,
  EM_56800EX = 200,
  EM_BA1 = 201,
  EM_BA2 = 202,
  EM_XCORE = 203,
  EM_MCHP_PIC = 204,
  EM_INTELGT = 205,
  EM_INTEL206 = 206,
  EM_INTEL207 = 207,
  EM_INTEL208 = 208,
  EM_INTEL209 = 209,
  EM_KM32 = 210,
  EM_KMX32 = 211,
  EM_KMX16 = 212,
  EM_KMX8 = 213,
  EM_KVARC = 214,
  EM_CDP = 215,
  EM_COGE = 216,
  EM_COOL = 217,
  EM_NORC = 218,
  EM_CSR_KALIMBA = 219,
  EM_Z80 = 220,
  EM_VISIUM = 221,
  EM_FT32 = 222,
  EM_MOXIE = 223,
  EM_AMDGPU = 224,
  EM_RISCV = 243,
  EM_LANAI = 244,
  EM_CEVA = 245,
  EM_CEVA_X2 = 246,
  EM_BPF = 247,
  EM_GRAPHCORE_IPU = 248,
  EM_IMG1 = 249,
  EM_NFP = 250,
  EM_VE = 251,
  EM_CSKY = 252,
  EM_ARC_COMPACT3_64 = 253,
  EM_MCS6502 = 254,
  EM_ARC_COMPACT3 = 255,
  EM_KVX = 256,
  EM_65816 = 257,
  EM_LOONGARCH = 258,
  EM_KF32 = 259,
  EM_U16_U8CORE = 260,
  EM_TACHYUM = 261,
  EM_56800EF = 262,
  // Numbers used before the registry assigned one (11 is reserved there).
  EM_OLD_SPARCV9 = 11,
  EM_ALPHA_OLD = 0x9026,
  EM_S390_OLD = 0xa390,
};

// Identification bytes (e_ident) and the values of its class, data and
// version bytes.
enum : uint32_t {
  EI_MAG0 = 0,
  EI_MAG1 = 1,
  EI_MAG2 = 2,
  EI_MAG3 = 3,
  EI_CLASS = 4,
  EI_DATA = 5,
  EI_VERSION = 6,
  EI_OSABI = 7,
  EI_ABIVERSION = 8,
  EI_PAD = 9,
  EI_NIDENT = 16,
};
enum : uint32_t {
  ELFCLASSNONE = 0,
  ELFCLASS32 = 1,
  ELFCLASS64 = 2,
};
enum : uint32_t {
  ELFDATANONE = 0,
  ELFDATA2LSB = 1,
  ELFDATA2MSB = 2,
};
enum : uint32_t {
  EV_NONE = 0,
  EV_CURRENT = 1,
};

// Operating system and ABI identification (e_ident[EI_OSABI]); 64-255 are
// processor-specific.
enum : uint32_t {
  ELFOSABI_NONE = 0,
  ELFOSABI_HPUX = 1,
  ELFOSABI_NETBSD = 2,
  ELFOSABI_GNU = 3,
  ELFOSABI_SOLARIS = 6,
  ELFOSABI_AIX = 7,
  ELFOSABI_IRIX = 8,
  ELFOSABI_FREEBSD = 9,
  ELFOSABI_TRU64 = 10,
  ELFOSABI_MODESTO = 11,
  ELFOSABI_OPENBSD = 12,
  ELFOSABI_OPENVMS = 13,
  ELFOSABI_NSK = 14,
  ELFOSABI_AROS = 15,
  ELFOSABI_FENIXOS = 16,
  ELFOSABI_CLOUDABI = 17,
  ELFOSABI_OPENVOS = 18,
  ELFOSABI_STANDALONE = 255,
};

// Section types (sh_type).
enum : uint32_t {
  SHT_NULL = 0,
  SHT_PROGBITS = 1,
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_HASH = 5,
  SHT_DYNAMIC = 6,
  SHT_NOTE = 7,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_SHLIB = 10,
  SHT_DYNSYM = 11,
  SHT_INIT_ARRAY = 14,
  SHT_FINI_ARRAY = 15,
  SHT_PREINIT_ARRAY = 16,
  SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18,
  SHT_RELR = 19,
  SHT_LOOS = 0x60000000,
  SHT_SECONDARY_RELOC = 0x60000004,  // in memory only: an extra RELA section
  SHT_GNU_INCREMENTAL_INPUTS = 0x6fff4700,
  SHT_GNU_ATTRIBUTES = 0x6ffffff5,
  SHT_GNU_HASH = 0x6ffffff6,
  SHT_GNU_LIBLIST = 0x6ffffff7,
  SHT_CHECKSUM = 0x6ffffff8,
  SHT_GNU_OBJECT_ONLY = 0x6ffffff9,
  SHT_SUNW_move = 0x6ffffffa,
  SHT_SUNW_COMDAT = 0x6ffffffb,
  SHT_SUNW_syminfo = 0x6ffffffc,
  SHT_GNU_verdef = 0x6ffffffd,
  SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff,
  SHT_HIOS = 0x6fffffff,
  SHT_LOPROC = 0x70000000,
  SHT_X86_64_UNWIND = 0x70000001,
  SHT_HIPROC = 0x7fffffff,
  SHT_LOUSER = 0x80000000,
  SHT_HIUSER = 0xffffffff,
};

// Section flags (sh_flags).
enum : uint64_t {
  SHF_WRITE = 0x1,
  SHF_ALLOC = 0x2,
  SHF_EXECINSTR = 0x4,
  SHF_MERGE = 0x10,
  SHF_STRINGS = 0x20,
  SHF_INFO_LINK = 0x40,
  SHF_LINK_ORDER = 0x80,
  SHF_OS_NONCONFORMING = 0x100,
  SHF_GROUP = 0x200,
  SHF_TLS = 0x400,
  SHF_COMPRESSED = 0x800,
  SHF_GNU_RETAIN = 0x200000,
  SHF_GNU_MBIND = 0x1000000,
  SHF_MASKOS = 0x0ff00000,
  SHF_X86_64_LARGE = 0x10000000,
  SHF_ORDERED = 0x40000000,
  SHF_EXCLUDE = 0x80000000,
  SHF_MASKPROC = 0xf0000000,
};

// Compression types (ch_type of a compressed section's header).
enum : uint32_t {
  ELFCOMPRESS_ZLIB = 1,
  ELFCOMPRESS_ZSTD = 2,
  ELFCOMPRESS_LOOS = 0x60000000,
  ELFCOMPRESS_HIOS = 0x6fffffff,
  ELFCOMPRESS_LOPROC = 0x70000000,
  ELFCOMPRESS_HIPROC = 0x7fffffff,
};

// Section group flags (the first word of an SHT_GROUP section).
enum : uint32_t {
  GRP_COMDAT = 1,
  GRP_MASKOS = 0x0ff00000,
  GRP_MASKPROC = 0xf0000000,
};

// Special section indexes, in the file's 16-bit form.
enum : uint32_t {
  SHN_UNDEF = 0,
  SHN_LORESERVE = 0xff00,
  SHN_LOPROC = 0xff00,
  SHN_BEFORE = 0xff00,  // Solaris ordering of SHF_LINK_ORDER sections
  SHN_AFTER = 0xff01,
  SHN_X86_64_LCOMMON = 0xff02,
  SHN_HIPROC = 0xff1f,
  SHN_LOOS = 0xff20,
  SHN_HIOS = 0xff3f,
  SHN_ABS = 0xfff1,
  SHN_COMMON = 0xfff2,
  SHN_XINDEX = 0xffff,
  SHN_HIRESERVE = 0xffff,
};

// The internal forms of the reserved indexes that the symbol readers store
// in st_shndx (the 16-bit value - 0x10000), and the internal mark of a
// symbol whose section has no index.
enum : uint32_t {
  SHN_INTERNAL_BAD = 0xfffffeff,  // no index ("nonrepresentable section")
  SHN_INTERNAL_ABS = 0xfffffff1,
  SHN_INTERNAL_COMMON = 0xfffffff2,
  SHN_INTERNAL_X86_64_LCOMMON = 0xffffff02,
};

// Symbol bindings (the high four bits of st_info).
enum : uint8_t {
  STB_LOCAL = 0,
  STB_GLOBAL = 1,
  STB_WEAK = 2,
  STB_GNU_UNIQUE = 10,
  STB_LOOS = 10,
  STB_HIOS = 12,
  STB_LOPROC = 13,
  STB_HIPROC = 15,
};

// Symbol types (the low four bits of st_info).
enum : uint8_t {
  STT_NOTYPE = 0,
  STT_OBJECT = 1,
  STT_FUNC = 2,
  STT_SECTION = 3,
  STT_FILE = 4,
  STT_COMMON = 5,
  STT_TLS = 6,
  STT_RELC = 8,   // GNU: a complex relocation's expression
  STT_SRELC = 9,  // GNU: the same, signed
  STT_GNU_IFUNC = 10,
  STT_LOOS = 10,
  STT_HIOS = 12,
  STT_LOPROC = 13,
  STT_HIPROC = 15,
};

// Symbol visibility (the low two bits of st_other).
enum : uint8_t {
  STV_DEFAULT = 0,
  STV_INTERNAL = 1,
  STV_HIDDEN = 2,
  STV_PROTECTED = 3,
};

// Segment types (p_type).
enum : uint32_t {
  PT_NULL = 0,
  PT_LOAD = 1,
  PT_DYNAMIC = 2,
  PT_INTERP = 3,
  PT_NOTE = 4,
  PT_SHLIB = 5,
  PT_PHDR = 6,
  PT_TLS = 7,
  PT_LOOS = 0x60000000,
  PT_GNU_EH_FRAME = 0x6474e550,
  PT_GNU_STACK = 0x6474e551,
  PT_GNU_RELRO = 0x6474e552,
  PT_GNU_PROPERTY = 0x6474e553,
  PT_GNU_SFRAME = 0x6474e554,
  PT_GNU_MBIND_LO = 0x6474e555,  // + the section's sh_info, up to GNU_MBIND_MAX_INFO
  PT_GNU_MBIND_HI = 0x6474f554,
  PT_SUNWBSS = 0x6ffffffa,
  PT_SUNWSTACK = 0x6ffffffb,
  PT_HIOS = 0x6fffffff,
  PT_LOPROC = 0x70000000,
  PT_HIPROC = 0x7fffffff,
};
// The largest sh_info of an SHF_GNU_MBIND section that gets a segment.
constexpr uint32_t GNU_MBIND_MAX_INFO = 4096;

// Segment flags (p_flags).
enum : uint32_t {
  PF_X = 1,
  PF_W = 2,
  PF_R = 4,
  PF_MASKOS = 0x0ff00000,
  PF_MASKPROC = 0xf0000000,
};

// Dynamic section tags (d_tag).
enum : int64_t {
  DT_NULL = 0,
  DT_NEEDED = 1,
  DT_PLTRELSZ = 2,
  DT_PLTGOT = 3,
  DT_HASH = 4,
  DT_STRTAB = 5,
  DT_SYMTAB = 6,
  DT_RELA = 7,
  DT_RELASZ = 8,
  DT_RELAENT = 9,
  DT_STRSZ = 10,
  DT_SYMENT = 11,
  DT_INIT = 12,
  DT_FINI = 13,
  DT_SONAME = 14,
  DT_RPATH = 15,
  DT_SYMBOLIC = 16,
  DT_REL = 17,
  DT_RELSZ = 18,
  DT_RELENT = 19,
  DT_PLTREL = 20,
  DT_DEBUG = 21,
  DT_TEXTREL = 22,
  DT_JMPREL = 23,
  DT_BIND_NOW = 24,
  DT_INIT_ARRAY = 25,
  DT_FINI_ARRAY = 26,
  DT_INIT_ARRAYSZ = 27,
  DT_FINI_ARRAYSZ = 28,
  DT_RUNPATH = 29,
  DT_FLAGS = 30,
  DT_ENCODING = 32,
  DT_PREINIT_ARRAY = 32,
  DT_PREINIT_ARRAYSZ = 33,
  DT_SYMTAB_SHNDX = 34,
  DT_RELRSZ = 35,
  DT_RELR = 36,
  DT_RELRENT = 37,
  DT_LOOS = 0x6000000d,
  DT_VX_WRS_TLS_DATA_START = 0x60000010,  // VxWorks
  DT_VX_WRS_TLS_DATA_SIZE = 0x60000011,
  DT_VX_WRS_TLS_VARS_START = 0x60000012,
  DT_VX_WRS_TLS_VARS_SIZE = 0x60000013,
  DT_VX_WRS_TLS_DATA_ALIGN = 0x60000015,
  DT_HIOS = 0x6ffff000,
  DT_VALRNGLO = 0x6ffffd00,
  DT_GNU_FLAGS_1 = 0x6ffffdf4,
  DT_GNU_PRELINKED = 0x6ffffdf5,
  DT_GNU_CONFLICTSZ = 0x6ffffdf6,
  DT_GNU_LIBLISTSZ = 0x6ffffdf7,
  DT_CHECKSUM = 0x6ffffdf8,
  DT_PLTPADSZ = 0x6ffffdf9,
  DT_MOVEENT = 0x6ffffdfa,
  DT_MOVESZ = 0x6ffffdfb,
  DT_FEATURE = 0x6ffffdfc,
  DT_POSFLAG_1 = 0x6ffffdfd,
  DT_SYMINSZ = 0x6ffffdfe,
  DT_SYMINENT = 0x6ffffdff,
  DT_VALRNGHI = 0x6ffffdff,
  DT_ADDRRNGLO = 0x6ffffe00,
  DT_GNU_HASH = 0x6ffffef5,
  DT_TLSDESC_PLT = 0x6ffffef6,
  DT_TLSDESC_GOT = 0x6ffffef7,
  DT_GNU_CONFLICT = 0x6ffffef8,
  DT_GNU_LIBLIST = 0x6ffffef9,
  DT_CONFIG = 0x6ffffefa,
  DT_DEPAUDIT = 0x6ffffefb,
  DT_AUDIT = 0x6ffffefc,
  DT_PLTPAD = 0x6ffffefd,
  DT_MOVETAB = 0x6ffffefe,
  DT_SYMINFO = 0x6ffffeff,
  DT_ADDRRNGHI = 0x6ffffeff,
  DT_VERSYM = 0x6ffffff0,
  DT_RELACOUNT = 0x6ffffff9,
  DT_RELCOUNT = 0x6ffffffa,
  DT_FLAGS_1 = 0x6ffffffb,
  DT_VERDEF = 0x6ffffffc,
  DT_VERDEFNUM = 0x6ffffffd,
  DT_VERNEED = 0x6ffffffe,
  DT_VERNEEDNUM = 0x6fffffff,
  DT_LOPROC = 0x70000000,
  DT_X86_64_PLT = 0x70000000,
  DT_X86_64_PLTSZ = 0x70000001,
  DT_X86_64_PLTENT = 0x70000003,
  DT_MIPS_XHASH = 0x70000036,
  DT_AUXILIARY = 0x7ffffffd,
  DT_USED = 0x7ffffffe,
  DT_FILTER = 0x7fffffff,
  DT_HIPROC = 0x7fffffff,
};

// The flags of DT_FLAGS.
enum : uint64_t {
  DF_ORIGIN = 0x1,
  DF_SYMBOLIC = 0x2,
  DF_TEXTREL = 0x4,
  DF_BIND_NOW = 0x8,
  DF_STATIC_TLS = 0x10,
};

// The flags of DT_FLAGS_1.
enum : uint64_t {
  DF_1_NOW = 0x1,
  DF_1_GLOBAL = 0x2,
  DF_1_GROUP = 0x4,
  DF_1_NODELETE = 0x8,
  DF_1_LOADFLTR = 0x10,
  DF_1_INITFIRST = 0x20,
  DF_1_NOOPEN = 0x40,
  DF_1_ORIGIN = 0x80,
  DF_1_DIRECT = 0x100,
  DF_1_TRANS = 0x200,
  DF_1_INTERPOSE = 0x400,
  DF_1_NODEFLIB = 0x800,
  DF_1_NODUMP = 0x1000,
  DF_1_CONFALT = 0x2000,
  DF_1_ENDFILTEE = 0x4000,
  DF_1_DISPRELDNE = 0x8000,
  DF_1_DISPRELPND = 0x10000,
  DF_1_NODIRECT = 0x20000,
  DF_1_IGNMULDEF = 0x40000,
  DF_1_NOKSYMS = 0x80000,
  DF_1_NOHDR = 0x100000,
  DF_1_EDITED = 0x200000,
  DF_1_NORELOC = 0x400000,
  DF_1_SYMINTPOSE = 0x800000,
  DF_1_GLOBAUDIT = 0x1000000,
  DF_1_SINGLETON = 0x2000000,
  DF_1_STUB = 0x4000000,
  DF_1_PIE = 0x8000000,
  DF_1_KMOD = 0x10000000,
  DF_1_WEAKFILTER = 0x20000000,
  DF_1_NOCOMMON = 0x40000000,
};

// Note types of the notes named "GNU".
enum : uint32_t {
  NT_GNU_ABI_TAG = 1,
  NT_GNU_HWCAP = 2,
  NT_GNU_BUILD_ID = 3,
  NT_GNU_GOLD_VERSION = 4,
  NT_GNU_PROPERTY_TYPE_0 = 5,
};

// Note types of core files (notes named "CORE" and "LINUX"; NT_FILE and
// NT_SIGINFO are four-character codes).
enum : uint32_t {
  NT_PRSTATUS = 1,
  NT_FPREGSET = 2,
  NT_PRPSINFO = 3,
  NT_AUXV = 6,
  NT_PSINFO = 13,
  NT_WIN32PSTATUS = 18,
  NT_X86_XSTATE = 0x202,
  NT_FILE = 0x46494c45,
  NT_SIGINFO = 0x53494749,
};

// Property types of NT_GNU_PROPERTY_TYPE_0 notes (the generic ones and the
// x86 ones of the x86-64 psABI), and the x86 feature bits.
enum : uint32_t {
  GNU_PROPERTY_STACK_SIZE = 1,
  GNU_PROPERTY_NO_COPY_ON_PROTECTED = 2,
  GNU_PROPERTY_MEMORY_SEAL = 3,
  GNU_PROPERTY_UINT32_AND_LO = 0xb0000000,
  GNU_PROPERTY_UINT32_AND_HI = 0xb0007fff,
  GNU_PROPERTY_UINT32_OR_LO = 0xb0008000,
  GNU_PROPERTY_1_NEEDED = 0xb0008000,
  GNU_PROPERTY_UINT32_OR_HI = 0xb000ffff,
  GNU_PROPERTY_LOPROC = 0xc0000000,
  GNU_PROPERTY_X86_COMPAT_ISA_1_USED = 0xc0000000,
  GNU_PROPERTY_X86_COMPAT_ISA_1_NEEDED = 0xc0000001,
  GNU_PROPERTY_X86_UINT32_AND_LO = 0xc0000002,
  GNU_PROPERTY_X86_FEATURE_1_AND = 0xc0000002,
  GNU_PROPERTY_X86_UINT32_AND_HI = 0xc0007fff,
  GNU_PROPERTY_X86_UINT32_OR_LO = 0xc0008000,
  GNU_PROPERTY_X86_FEATURE_2_NEEDED = 0xc0008001,
  GNU_PROPERTY_X86_ISA_1_NEEDED = 0xc0008002,
  GNU_PROPERTY_X86_UINT32_OR_HI = 0xc000ffff,
  GNU_PROPERTY_X86_UINT32_OR_AND_LO = 0xc0010000,
  GNU_PROPERTY_X86_FEATURE_2_USED = 0xc0010001,
  GNU_PROPERTY_X86_ISA_1_USED = 0xc0010002,
  GNU_PROPERTY_X86_UINT32_OR_AND_HI = 0xc0017fff,
  GNU_PROPERTY_HIPROC = 0xdfffffff,
  GNU_PROPERTY_LOUSER = 0xe0000000,
  GNU_PROPERTY_HIUSER = 0xffffffff,
};
enum : uint32_t {
  GNU_PROPERTY_X86_FEATURE_1_IBT = 0x1,
  GNU_PROPERTY_X86_FEATURE_1_SHSTK = 0x2,
  GNU_PROPERTY_X86_FEATURE_1_LAM_U48 = 0x4,
  GNU_PROPERTY_X86_FEATURE_1_LAM_U57 = 0x8,
};

// Symbol versioning (the GNU extension): version definition and need
// revisions and flags, reserved version indexes and the hidden bit of a
// versym entry.
enum : uint16_t {
  VER_DEF_NONE = 0,
  VER_DEF_CURRENT = 1,
  VER_NEED_NONE = 0,
  VER_NEED_CURRENT = 1,
  VER_FLG_BASE = 0x1,
  VER_FLG_WEAK = 0x2,
  VER_FLG_INFO = 0x4,
  VER_NDX_LOCAL = 0,
  VER_NDX_GLOBAL = 1,
  VER_NDX_LORESERVE = 0xff00,
  VER_NDX_ELIMINATE = 0xff01,
  VERSYM_VERSION = 0x7fff,
  VERSYM_HIDDEN = 0x8000,
};

// The fields packed in st_info and st_other.
constexpr unsigned elf_st_bind(unsigned info) { return info >> 4; }
constexpr unsigned elf_st_type(unsigned info) { return info & 0xf; }
constexpr uint8_t elf_st_info(uint8_t bind, uint8_t type) { return (uint8_t)((bind << 4) | (type & 0xf)); }
constexpr unsigned elf_st_visibility(unsigned other) { return other & 3; }

// ---------------------------------------------------------------------------
// Internal records

struct elf_ehdr_rec {
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct elf_shdr_rec {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  vek_section_record *section;
  unsigned char *contents;
};

struct elf_phdr_rec {
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct elf_sym_rec {
  uint64_t st_value;
  uint64_t st_size;
  uintptr_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target_internal;
  uint32_t st_shndx;
};

struct elf_rela_rec {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct elf_dyn_rec {
  int64_t d_tag;
  uint64_t d_un;
};

// The compression header of a section with SHF_COMPRESSED (Elf32_Chdr or
// Elf64_Chdr; the ELF64 form has a reserved word after ch_type).
struct elf_chdr_rec {
  uint32_t ch_type;
  uint64_t ch_size;
  uint64_t ch_addralign;
};

struct elf_note_rec {
  uintptr_t namesz;
  uintptr_t descsz;
  uintptr_t type;
  char *namedata;
  char *descdata;
  uint64_t descpos;
  uint32_t alignment;
};

// Internal forms of the GNU symbol-versioning records; the in-memory links
// of the version tables are added by the version-table reader.
struct elf_verdef_ext_rec {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uintptr_t vd_hash;
  uintptr_t vd_aux;
  uintptr_t vd_next;
};
struct elf_verdaux_ext_rec {
  uintptr_t vda_name;
  uintptr_t vda_next;
};
struct elf_verneed_ext_rec {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uintptr_t vn_file;
  uintptr_t vn_aux;
  uintptr_t vn_next;
};
struct elf_vernaux_ext_rec {
  uintptr_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uintptr_t vna_name;
  uintptr_t vna_next;
};
struct elf_versym_ext_rec {
  uint16_t vs_vers;
};

// Version tables as the version-table reader builds them (the links are its
// business; these are the fields the linker contract names).
struct elf_verdef_rec;
struct elf_vernaux_rec {
  const char *node_name;
  uint16_t flags;
  uint16_t other;
  uintptr_t hash;
  elf_vernaux_rec *next;
  uintptr_t name_offset;  // vna_name
  uintptr_t next_offset;  // vna_next
};
struct elf_verneed_rec {
  vek *owner;
  const char *file_name;
  elf_vernaux_rec *aux_list;
  uint16_t version;
  uint16_t count;
  elf_verneed_rec *next;
  uintptr_t file_offset;  // vn_file
  uintptr_t aux_offset;   // vn_aux
  uintptr_t next_offset;  // vn_next
};
struct elf_verdaux_rec {
  uintptr_t name_offset;  // vda_name
  uintptr_t next_offset;  // vda_next
  const char *node_name;
  elf_verdaux_rec *next;
};
struct elf_verdef_rec {
  vek *owner;
  const char *node_name;
  uint16_t flags;
  uint16_t index;
  uint16_t count;
  uintptr_t hash;
  uint32_t exported_ref;
  elf_verdef_rec *next;
  uint16_t version;       // vd_version
  uintptr_t aux_offset;   // vd_aux
  uintptr_t next_offset;  // vd_next
  elf_verdaux_rec *aux_list;
};

// The version text of each version index of a file read as input, made on
// the first symbol that asks for one: the definition's name, or the first
// reference with that index (marked, as a reference's version is always
// shown hidden). The tables it was made from are named, so that tables read
// again or replaced are noticed.
struct elf_version_name {
  const char *text;
  bool reference;
};
struct elf_version_names {
  const elf_verdef_rec *defs;
  const elf_verneed_rec *needs;
  uint32_t def_count;
  uint32_t need_count;
  uint32_t count;  // entries of names, indices 0 to count - 1
  elf_version_name *names;
};

// ---------------------------------------------------------------------------
// Records of the ELF linker that hook signatures name; they are declared
// here so that the signatures are exact (elf-link.h defines the link entry).

struct vek_elf_link_sym;       // a linker hash entry of an ELF link
struct vek_elf_link_table;     // the ELF link hash table
struct elf_reloc_cookie;   // relocation walk state of garbage collection
struct elf_segment_entry;      // one program header being planned
struct vek_link_callbacks;     // the linker's callbacks
struct vek_x86_link_options;   // x86 link options
struct elf_strtab_pool;        // string-table builder (reference counted)
struct elf_version_need_info;  // version-need walk state of a link
struct elf_final_link_state;   // final-link state handed to symbol emitters
struct oahash_table;           // util/oahash.h

// Tally of dynamic relocations a section needs for one symbol, newest first.
struct vek_elf_dynreloc_tally {
  vek_elf_dynreloc_tally *next;
  vek_section_record *section;
  uint64_t count;
  uint64_t pcrel_count;
};

// One GNU property (the .note.gnu.property reader fills these).
struct gnu_property_rec {
  uint32_t pr_type;
  uint32_t pr_datasz;
  uint64_t prop_number;
  uint32_t prop_kind;  // 1 ignored, 2 corrupt, 3 remove, 4 number
};
struct gnu_property_node {
  gnu_property_node *next;
  gnu_property_rec property;
};

enum elf_reloc_class : uint32_t {
  ELF_RELOC_NORMAL = 0,
  ELF_RELOC_RELATIVE = 1,
  ELF_RELOC_COPY = 2,
  ELF_RELOC_IFUNC = 3,
  ELF_RELOC_PLT = 4,
};

// One object attribute (vendor section of .gnu.attributes).
struct elf_attr_value {
  uint32_t attr_kind;  // ELF_ATTR_INT, ELF_ATTR_STR, ELF_ATTR_NO_DEFAULT, ELF_ATTR_ERROR
  uint32_t attr_int;
  const char *attr_str;
};
struct elf_attr_list_node {
  elf_attr_list_node *next;
  uint32_t tag;
  elf_attr_value value;
};
constexpr int ELF_OBJ_ATTR_SLOTS = 77;
constexpr int ELF_OBJ_ATTR_VENDORS = 2;

// ---------------------------------------------------------------------------
// Per-class operations

struct elf_class_ops {
  uint8_t ehdr_size;
  uint8_t phdr_size;
  uint8_t shdr_size;
  uint8_t rel_size;
  uint8_t rela_size;
  uint8_t sizeof_sym;
  uint8_t dyn_size;
  uint8_t note_header_size;
  uint8_t hash_entry_size;
  uint8_t relocs_per_external;
  uint8_t address_bits;
  uint8_t file_align_log2;
  uint8_t class_byte;
  uint8_t version_byte;
  uint8_t chdr_size;

  int (*write_program_headers)(vek *file, elf_phdr_rec *headers, uint32_t count);
  bool (*write_headers)(vek *file);
  bool (*digest_contents)(vek *file, void (*feed)(const void *data, size_t size, void *arg), void *arg);
  void (*write_section_relocs)(vek *file, vek_section_record *section, bool *failed);
  bool (*symbol_in)(vek *file, const void *external, const void *shndx_word, elf_sym_rec *internal);
  void (*symbol_out)(vek *file, const elf_sym_rec *internal, void *external, void *shndx_word);
  bool (*read_reloc_table)(vek *file, vek_section_record *section, vek_symbol_record **symbols, bool dynamic);
  int64_t (*read_symbol_table)(vek *file, vek_symbol_record **symbols, bool dynamic);
  void (*dyn_in)(vek *file, const void *external, elf_dyn_rec *internal);
  void (*dyn_out)(vek *file, const elf_dyn_rec *internal, void *external);
  void (*rel_in)(vek *file, const void *external, elf_rela_rec *internal);
  void (*rel_out)(vek *file, const elf_rela_rec *internal, void *external);
  void (*rela_in)(vek *file, const void *external, elf_rela_rec *internal);
  void (*rela_out)(vek *file, const elf_rela_rec *internal, void *external);
  void (*chdr_in)(vek *file, const void *external, elf_chdr_rec *internal);
  void (*chdr_out)(vek *file, const elf_chdr_rec *internal, void *external);
};

extern const elf_class_ops elf64_class_ops;
extern const elf_class_ops elf32_class_ops;

// ---------------------------------------------------------------------------
// Special sections

struct vek_elf_special_section {
  const char *prefix;
  int32_t prefix_length;
  int32_t suffix_length;  // >0 suffix; 0 exact; -1 anything; -2 nothing or "."...
  uint32_t type;
  uint64_t flags;
};
using elf_special_section = vek_elf_special_section;

// ---------------------------------------------------------------------------
// The backend record

// Bits of elf_backend_record.backend_flag_word.
enum : uint32_t {
  ELF_BF_CTOR_COLLECT = 1u << 0,
  ELF_BF_FLAG_BIT_1 = 1u << 1,
  ELF_BF_REL_ALLOWED = 1u << 2,
  ELF_BF_RELA_ALLOWED = 1u << 3,
  ELF_BF_RELA_BY_DEFAULT = 1u << 4,
  ELF_BF_PLT_COPY_RELOCS_RELA = 1u << 5,
  ELF_BF_FLAG_BIT_6 = 1u << 6,
  ELF_BF_FLAG_BIT_7 = 1u << 7,
  ELF_BF_ADDRESSES_SIGN_EXTEND = 1u << 8,
  ELF_BF_USES_GOT_PLT = 1u << 9,
  ELF_BF_READ_ONLY_PLT = 1u << 10,
  ELF_BF_DEFINE_PLT_SYMBOL = 1u << 11,
  ELF_BF_PLT_UNLOADED = 1u << 12,
  ELF_BF_PLT_ALIGN_SHIFT = 13,
  ELF_BF_PLT_ALIGN_MASK = 0xfu << 13,
  ELF_BF_CAN_GC = 1u << 17,
  ELF_BF_CAN_REFCOUNT_GOT = 1u << 18,
  ELF_BF_FLAG_BIT_19 = 1u << 19,
  ELF_BF_MAKES_DYNBSS = 1u << 20,
  ELF_BF_MAKES_RELRO_COPY = 1u << 21,
  ELF_BF_ZERO_P_PADDR = 1u << 22,
  ELF_BF_NO_PAGE_ALIAS = 1u << 23,
  ELF_BF_EXEC_STACK_DEFAULT = 1u << 24,
  ELF_BF_CACHES_RAW_SIZE = 1u << 25,
  ELF_BF_PROTECTED_DATA_EXTERNAL = 1u << 26,
  ELF_BF_RENUMBER_DYNSYMS_ALWAYS = 1u << 27,
  ELF_BF_PSINFO32_SHORT_IDS = 1u << 28,
  ELF_BF_PSINFO64_SHORT_IDS = 1u << 29,
  ELF_BF_CONTENTS_MMAP_OK = 1u << 30,
};

struct elf_backend_record;
using vek_elf_memory_reader_fn = vek_memory_reader_fn;

struct elf_backend_record {
  uint32_t cpu_arch;
  uint32_t extension_id;
  uint32_t os_kind;
  uint32_t machine_number;
  uint32_t osabi_value;
  uint64_t page_size_max;
  uint64_t page_size_min;
  uint64_t page_size_common;
  uint64_t load_segment_align;
  uint32_t linker_section_flags;
  const void *machine_data;

  // Hooks, slots 1-95.
  bool (*rela_to_howto)(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
  bool (*rel_to_howto)(vek *file, vek_reloc *reloc, elf_rela_rec *rel);
  bool (*symbol_is_global_hook)(vek *file, vek_symbol_record *symbol);
  bool (*object_check_hook)(vek *file);
  void (*symbol_read_hook)(vek *file, vek_symbol_record *symbol);
  bool (*symtab_read_hook)(vek *file, vek_symbol_record **symbols, uint32_t count);
  int (*symbol_type_hook)(elf_sym_rec *symbol, int type);
  vek_elf_link_sym *(*archive_symbol_lookup_hook)(vek *file, vek_link_params *info, const char *name);
  bool (*name_section_symbols_hook)(vek *file);
  bool (*section_header_write_hook)(vek *file, elf_shdr_rec *header);
  bool (*section_from_header_hook)(vek *file, elf_shdr_rec *header, const char *name, int index);
  bool (*header_flags_hook)(const elf_shdr_rec *header);
  const vek_elf_special_section *(*special_section_hook)(vek *file, vek_section_record *section);
  bool (*section_from_segment_hook)(vek *file, elf_phdr_rec *header, int index, const char *type_word);
  bool (*section_header_setup_hook)(vek *file, elf_shdr_rec *header, vek_section_record *section);
  bool (*section_index_hook)(vek *file, vek_section_record *section, int *index);
  bool (*link_add_symbol_hook)(vek *file, vek_link_params *info, elf_sym_rec *symbol, const char **name,
                               uint32_t *flags, vek_section_record **section, uint64_t *value);
  int (*link_output_symbol_hook)(vek_link_params *info, const char *name, elf_sym_rec *symbol,
                                 vek_section_record *section, vek_elf_link_sym *entry);
  bool (*create_dynamic_sections_hook)(vek *file, vek_link_params *info);
  bool (*omit_section_dynsym_hook)(vek *output, vek_link_params *info, vek_section_record *section);
  bool (*relocs_compatible_hook)(const vek_format_vector *input, const vek_format_vector *output);
  bool (*scan_relocs_hook)(vek *file, vek_link_params *info, vek_section_record *section,
                           const elf_rela_rec *relocs);
  bool (*size_relative_relocs_hook)(vek_link_params *info, bool *relayout);
  bool (*finish_relative_relocs_hook)(vek_link_params *info);
  bool (*input_directives_hook)(vek *file, vek_link_params *info);
  bool (*as_needed_hook)(vek *file, vek_link_params *info, int action);
  bool (*adjust_dynamic_symbol_hook)(vek_link_params *info, vek_elf_link_sym *entry);
  bool (*early_sizing_hook)(vek *output, vek_link_params *info);
  bool (*late_sizing_hook)(vek *output, vek_link_params *info);
  void (*unused_hook_1)();
  void (*index_sections_hook)(vek *output, vek_link_params *info);
  int (*relocate_section_hook)(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                               unsigned char *contents, elf_rela_rec *relocs, elf_sym_rec *local_symbols,
                               vek_section_record **local_sections);
  bool (*finish_dynamic_symbol_hook)(vek *output, vek_link_params *info, vek_elf_link_sym *entry,
                                     elf_sym_rec *symbol);
  bool (*finish_dynamic_sections_hook)(vek *output, vek_link_params *info, unsigned char *buffer);
  void (*before_layout_hook)(vek *file, vek_link_params *info);
  bool (*final_write_hook)(vek *file);
  int (*extra_program_headers_hook)(vek *file, vek_link_params *info);
  bool (*segment_map_hook)(vek *file, vek_link_params *info);
  bool (*headers_hook)(vek *file, vek_link_params *info);
  bool (*allow_non_load_phdr_hook)(vek *file, const elf_phdr_rec *headers, uint32_t count);
  void (*gc_keep_hook)(vek_link_params *info);
  bool (*gc_dynamic_ref_hook)(vek_elf_link_sym *entry, void *info);
  vek_section_record *(*gc_reloc_target_hook)(vek_section_record *section, vek_link_params *info,
                                              elf_rela_rec *reloc, vek_elf_link_sym *entry, elf_sym_rec *symbol);
  bool (*gc_extra_marks_hook)(vek_link_params *info,
                              vek_section_record *(*reloc_target)(vek_section_record *, vek_link_params *,
                                                                  elf_rela_rec *, vek_elf_link_sym *,
                                                                  elf_sym_rec *));
  bool (*file_header_hook)(vek *file, vek_link_params *info);
  const char *(*print_symbol_hook)(vek *file, void *stream, vek_symbol_record *symbol);
  bool (*output_local_symbols_hook)(vek *output, vek_link_params *info, elf_final_link_state *data,
                                    int (*emit)(elf_final_link_state *, const char *, elf_sym_rec *,
                                                vek_section_record *, vek_elf_link_sym *));
  bool (*output_extra_symbols_hook)(vek *output, vek_link_params *info, elf_final_link_state *data,
                                    int (*emit)(elf_final_link_state *, const char *, elf_sym_rec *,
                                                vek_section_record *, vek_elf_link_sym *));
  uint32_t (*implib_filter_hook)(vek *file, vek_link_params *info, vek_symbol_record **symbols, uint32_t count);
  void (*copy_indirect_hook)(vek_link_params *info, vek_elf_link_sym *direct, vek_elf_link_sym *indirect);
  void (*hide_symbol_hook)(vek_link_params *info, vek_elf_link_sym *entry, bool force_local);
  bool (*fixup_symbol_hook)(vek_link_params *info, vek_elf_link_sym *entry);
  void (*merge_attribute_hook)(vek_elf_link_sym *entry, unsigned int st_other, bool definition, bool dynamic);
  const char *(*dynamic_tag_name_hook)(uint64_t tag);
  bool (*ignore_undefined_hook)(vek_link_params *info, vek_elf_link_sym *entry);
  bool (*emit_relocs_hook)(vek *output, vek_section_record *section, elf_shdr_rec *reloc_header,
                           elf_rela_rec *relocs, vek_elf_link_sym **entries);
  void (*update_relocs_hook)(vek_section_record *section, void *reloc_data);
  uint32_t (*count_relocs_hook)(vek_link_params *info, vek_section_record *section);
  uint32_t (*count_extra_relocs_hook)(vek_section_record *section);
  bool (*sort_relocs_hook)(vek_section_record *section);
  bool (*core_prstatus_hook)(vek *file, elf_note_rec *note);
  bool (*core_psinfo_hook)(vek *file, elf_note_rec *note);
  bool (*freebsd_prstatus_hook)(vek *file, elf_note_rec *note);
  char *(*core_note_writer_hook)(vek *file, char *buffer, int *size, int type, ...);
  uint32_t (*section_flag_name_hook)(const char *name);
  elf_reloc_class (*dynamic_reloc_class_hook)(vek_link_params *info, vek_section_record *section,
                                              const elf_rela_rec *reloc);
  bool (*discard_info_hook)(vek *file, elf_reloc_cookie *cookie, vek_link_params *info);
  bool (*discarded_relocs_done_hook)(vek_section_record *section);
  uint32_t (*discarded_action_hook)(vek_section_record *section);
  uint32_t (*fde_address_size_hook)(vek *file, vek_section_record *section);
  bool (*eh_frame_relative_hook)(vek *file, vek_link_params *info, vek_section_record *section);
  bool (*lsda_relative_hook)(vek *file, vek_link_params *info, vek_section_record *section);
  uint8_t dotted_eh_frame_names;
  uint32_t (*eh_address_encoder)(vek *file, vek_link_params *info, vek_section_record *output_section,
                                 uint64_t offset, vek_section_record *location_section, uint64_t location_offset,
                                 uint64_t *value);
  bool (*write_section_hook)(vek *output, vek_link_params *info, vek_section_record *section,
                             unsigned char *contents);
  void (*libc_version_need_hook)(elf_version_need_info *info);
  bool (*local_section_symbols_only_hook)(vek *file);
  void (*unused_hook_2)();
  void (*unused_hook_3)();
  void (*unused_hook_4)();
  vek *(*image_from_memory_hook)(vek *templ, uint64_t header_address, uint64_t size, uint64_t *load_base,
                                 vek_elf_memory_reader_fn reader);
  bool (*core_build_id_hook)(vek *file, uint64_t offset);
  uint64_t (*plt_symbol_value_hook)(uint64_t index, const vek_section_record *plt, const vek_reloc *reloc);
  bool (*common_definition_hook)(const elf_sym_rec *symbol);
  uint32_t (*common_section_index_hook)(vek_section_record *section);
  vek_section_record *(*common_section_hook)(vek_section_record *section);
  bool (*merge_symbol_hook)(vek_elf_link_sym *entry, const elf_sym_rec *symbol, vek_section_record **section,
                            bool new_is_definition, bool old_is_definition, vek *old_file,
                            const vek_section_record *old_section);
  bool (*gnu_hash_symbol_hook)(vek_elf_link_sym *entry);
  void (*xhash_record_hook)(vek_elf_link_sym *entry, uint32_t location);
  bool (*function_type_hook)(unsigned int type);
  uint64_t (*function_symbol_hook)(vek_symbol_record *symbol, vek_section_record *section, uint64_t *address);
  vek_section_record *(*plt_reloc_target_hook)(vek *file, const char *name);
  bool (*special_section_fields_hook)(const vek *input, vek *output, const elf_shdr_rec *in_header,
                                      elf_shdr_rec *out_header);
  void (*link_order_error_reporter)(const char *format, ...);
  const char *plt_reloc_section_name;

  uint32_t alt_machine_1;
  uint32_t alt_machine_2;
  const elf_class_ops *s;
  const vek_elf_special_section *extra_special_sections;
  uint64_t got_reserved_size;
  uint32_t (*got_entry_size_hook)(vek *file, vek_link_params *info, vek_elf_link_sym *entry, vek *input,
                                  uint64_t symbol_index);
  const char *attr_vendor_name;
  const char *attr_section_name;
  int (*attr_arg_type_hook)(int tag);
  uint32_t attr_section_type;
  int (*attr_order_hook)(int index);
  bool (*attr_unknown_hook)(vek *file, int tag);
  uint32_t (*gnu_property_parse_hook)(vek *file, uint32_t type, const unsigned char *data, uint32_t size);
  bool (*gnu_property_merge_hook)(vek_link_params *info, vek *a, gnu_property_rec *aprop, vek *b,
                                  gnu_property_rec *bprop);
  vek *(*gnu_property_setup_hook)(vek_link_params *info);
  void (*gnu_property_fixup_hook)(vek_link_params *info, gnu_property_node **list);
  int (*compact_eh_encoding_hook)(vek_link_params *info);
  unsigned (*no_unwind_opcode_hook)(vek_link_params *info);
  uint32_t (*symbol_shndx_hook)(vek *file, const vek_symbol_record *symbol);
  bool (*secondary_reloc_init_hook)(vek *file, elf_shdr_rec *header, const char *name, uint32_t index);
  bool (*secondary_reloc_read_hook)(vek *file, vek_section_record *section, vek_symbol_record **symbols,
                                    bool dynamic);
  bool (*secondary_reloc_write_hook)(vek *file, vek_section_record *section);
  uint32_t tls_segment_align;
  uint32_t stack_segment_align;
  uint64_t strtab_section_flags;
  uint32_t backend_flag_word;
};

static_assert((offsetof(elf_backend_record, plt_reloc_section_name) - offsetof(elf_backend_record, rela_to_howto)) /
                      sizeof(void *) + 1 ==
                  95,
              "the backend record has 95 hook slots");

inline bool elf_backend_flag(const elf_backend_record *b, uint32_t bit) { return (b->backend_flag_word & bit) != 0; }
inline uint32_t elf_backend_plt_align_power(const elf_backend_record *b) {
  return (b->backend_flag_word & ELF_BF_PLT_ALIGN_MASK) >> ELF_BF_PLT_ALIGN_SHIFT;
}

// The backend record of a vector, a handle and the class operations.
inline const elf_backend_record *elf_backend_of_vector(const vek_format_vector *v) {
  return static_cast<const elf_backend_record *>(v->format_private);
}
inline const elf_backend_record *elf_backend_of(const vek *h) { return elf_backend_of_vector(h->target); }
inline const elf_class_ops *elf_class_of(const vek *h) { return elf_backend_of(h)->s; }

// ---------------------------------------------------------------------------
// ELF private data of a file

struct elf_shndx_rec {
  elf_shdr_rec header;
  uint32_t index;
  elf_shndx_rec *next;
};

struct elf_sdt_note {
  elf_sdt_note *next;
  uint64_t size;
  unsigned char data[1];
};

struct vek_elf_core_info {
  int32_t signal;
  int32_t pid;
  int32_t lwpid;
  const char *program;
  const char *command;
  // The thread of the last QNX status note: the register notes after it
  // belong to that thread. Per file, so a second core starts again at 0.
  int64_t qnx_thread;
};

struct vek_elf_output_layout {
  elf_segment_entry *segment_map;
  elf_strtab_pool *shstrtab_pool;
  vek_symbol_record **section_symbol_map;
  // The symbol-name builder, from the symbol table's making until .strtab
  // is written.
  elf_strtab_pool *symbol_strings;
  // Run in this order once the headers are written (a link installs them).
  bool (*after_write_first)(vek *file);
  bool (*after_write_second)(vek *file);
  // The link information of the link that writes this output, or null.
  vek_link_params *link_info;
  uint64_t program_header_size;
  uint64_t next_file_position;
  uint32_t section_symbol_count;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t stack_flags;
  vek_section_record *sframe_section;
  uint8_t flags_init;
};

struct vek_elf_file_data {
  elf_ehdr_rec file_header;
  elf_shdr_rec **section_header_table;
  elf_phdr_rec *program_header_table;

  elf_shdr_rec symtab_header;
  elf_shdr_rec shstrtab_header;
  elf_shdr_rec strtab_header;
  elf_shdr_rec dynsymtab_header;
  elf_shdr_rec dynstrtab_header;
  elf_shdr_rec versym_header;
  elf_shdr_rec verneed_header;
  elf_shdr_rec verdef_header;

  elf_sym_rec *dt_symbols;
  unsigned char *dt_versym;
  elf_verdef_ext_rec *dt_verdef;
  elf_verneed_ext_rec *dt_verneed;
  uintptr_t dt_symbol_count;
  uintptr_t dt_verdef_count;
  uintptr_t dt_verneed_count;
  char *dt_strtab;
  uint64_t dt_strtab_size;

  elf_shndx_rec *symtab_shndx_list;
  uint64_t gp_value;
  uint32_t gp_size;
  uint32_t section_count;
  unsigned char *section_in_progress;

  // Link-time data (ELF linker and x86 link code).
  vek_elf_link_sym **link_symbols;
  int64_t *local_got_refcounts;
  const char *dt_name;
  const char *dt_audit;

  // Debug-information caches of the nearest-line operations.
  void *dwarf1_cache;
  void *dwarf2_cache;
  void *symtab_function_cache;
  void *line_info_cache;

  uint32_t verdef_out_count;
  uint32_t verneed_out_count;
  elf_verdef_rec *verdef_table;
  elf_verneed_rec *verneed_table;
  elf_version_names *version_names;

  vek_section_record *eh_frame_section;
  void *symbol_buffer;

  gnu_property_node *gnu_properties;

  elf_attr_value obj_attributes[ELF_OBJ_ATTR_VENDORS][ELF_OBJ_ATTR_SLOTS];
  elf_attr_list_node *obj_attribute_lists[ELF_OBJ_ATTR_VENDORS];

  elf_sdt_note *sdt_note_list;

  uint32_t symtab_section;
  uint32_t dynsymtab_section;
  uint32_t versym_section;
  uint32_t verdef_section;
  uint32_t verneed_section;

  uint32_t extension_id : 6;
  uint32_t dyn_lib_class : 4;
  uint32_t has_gnu_mbind : 1;
  uint32_t has_gnu_ifunc : 1;
  uint32_t has_gnu_unique : 1;
  uint32_t has_gnu_retain : 1;
  uint32_t no_copy_on_protected : 1;
  uint32_t indirect_extern_access : 1;
  uint32_t bad_symtab : 1;
  uint32_t is_pie : 1;

  vek_elf_core_info *core_record;
  vek_elf_output_layout *layout_record;

  // The relocation descriptions a generic target made for this file, one
  // per type number and entry form, in the handle's pool.
  oahash_table *generic_howtos;
};
static_assert(std::is_trivially_destructible_v<vek_elf_file_data>);

inline vek_elf_file_data *elf_data(const vek *h) { return static_cast<vek_elf_file_data *>(h->format_data); }

// Whether H is an ELF object file (relocatable, executable or shared). An
// archive of ELF members among a link's inputs has an ELF target too, but
// its format data is the archive's.
inline bool elf_object_file(const vek *h) {
  return h && h->target && h->target->format_family == VEK_FLAVOUR_ELF && h->format == VEK_FORMAT_OBJECT && elf_data(h);
}

// ---------------------------------------------------------------------------
// ELF private data of a section

struct elf_reloc_data {
  elf_shdr_rec *header;
  uint32_t count;
  int32_t output_index;
  vek_elf_link_sym **link_symbols;
};

struct vek_elf_section_rec {
  elf_shdr_rec own_header;
  void *section_flag_info;
  elf_reloc_data rel;
  elf_reloc_data rela;
  int32_t elf_index;
  int32_t dynsym_index;
  vek_section_record *linked_to;
  elf_rela_rec *cached_relocs;
  vek_elf_dynreloc_tally *local_dynrelocs;
  vek_section_record *dynreloc_section;
  union {
    const char *name;
    vek_symbol_record *symbol;
  } group_name;
  vek_section_record *group_section;
  vek_section_record *next_in_group;
  void *fde_list;
  void *eh_frame_extra;
  void *mapping_address;
  size_t mapping_length;
  uint8_t has_secondary_relocs;
  void *private_info;
};
static_assert(std::is_trivially_destructible_v<vek_elf_section_rec>);

inline vek_elf_section_rec *elf_section_data(const vek_section_record *s) {
  return static_cast<vek_elf_section_rec *>(s->format_data);
}
// The section's own ELF section header, or null for a section without ELF
// private data.
inline elf_shdr_rec *elf_section_header(const vek_section_record *s) {
  vek_elf_section_rec *es = s ? elf_section_data(s) : nullptr;
  return es ? &es->own_header : nullptr;
}

// The global section of x86-64 large common symbols.
extern vek_section_record vek_elf_large_common_section;

// ---------------------------------------------------------------------------
// Record conversion (one set per class)

#define VEK_ELF_CLASS_CONVERSIONS(N)                                                                       \
  void vek_elf##N##_ehdr_to_internal(vek *file, const void *external, elf_ehdr_rec *internal);             \
  void vek_elf##N##_ehdr_to_external(vek *file, const elf_ehdr_rec *internal, void *external);             \
  void vek_elf##N##_shdr_to_internal(vek *file, const void *external, elf_shdr_rec *internal);             \
  void vek_elf##N##_shdr_to_external(vek *file, const elf_shdr_rec *internal, void *external);             \
  void vek_elf##N##_phdr_to_internal(vek *file, const void *external, elf_phdr_rec *internal);             \
  void vek_elf##N##_phdr_to_external(vek *file, const elf_phdr_rec *internal, void *external);             \
  bool vek_elf##N##_symbol_to_internal(vek *file, const void *external, const void *shndx_word,            \
                                       elf_sym_rec *internal);                                             \
  void vek_elf##N##_swap_symbol_out(vek *file, const elf_sym_rec *internal, void *external, void *shndx);  \
  void vek_elf##N##_rel_to_internal(vek *file, const void *external, elf_rela_rec *internal);              \
  void vek_elf##N##_rela_to_internal(vek *file, const void *external, elf_rela_rec *internal);             \
  void vek_elf##N##_rel_to_external(vek *file, const elf_rela_rec *internal, void *external);              \
  void vek_elf##N##_rela_to_external(vek *file, const elf_rela_rec *internal, void *external);             \
  void vek_elf##N##_dyn_to_internal(vek *file, const void *external, elf_dyn_rec *internal);               \
  void vek_elf##N##_dyn_to_external(vek *file, const elf_dyn_rec *internal, void *external);               \
  void vek_elf##N##_chdr_to_internal(vek *file, const void *external, elf_chdr_rec *internal);             \
  void vek_elf##N##_chdr_to_external(vek *file, const elf_chdr_rec *internal, void *external);             \
  vek_cleanup_fn vek_elf##N##_match_object(vek *file);
VEK_ELF_CLASS_CONVERSIONS(64)
VEK_ELF_CLASS_CONVERSIONS(32)
#undef VEK_ELF_CLASS_CONVERSIONS

// The object probes' first test, which format detection can also make
// without running them: whether the LENGTH bytes at HEAD, the start of the
// file, begin with the ELF magic.
bool vek_elf_object_lead(vek *file, const unsigned char *head, size_t length);

constexpr uint64_t vek_elf64_r_info(uint64_t symbol, uint64_t type) { return (symbol << 32) + (type & 0xffffffff); }
constexpr uint64_t vek_elf32_r_info(uint64_t symbol, uint64_t type) { return (symbol << 8) + (type & 0xff); }
constexpr uint64_t vek_elf64_r_info_symbol(uint64_t info) { return info >> 32; }
constexpr uint64_t vek_elf32_r_info_symbol(uint64_t info) { return info >> 8; }
constexpr uint32_t vek_elf64_r_info_type(uint64_t info) { return (uint32_t)info; }
constexpr uint32_t vek_elf32_r_info_type(uint64_t info) { return (uint32_t)(info & 0xff); }

// Version records: the same external layout in both classes.
constexpr uint32_t ELF_VERDEF_SIZE = 20, ELF_VERDAUX_SIZE = 8, ELF_VERNEED_SIZE = 16, ELF_VERNAUX_SIZE = 16,
                   ELF_VERSYM_SIZE = 2;
void _vek_elf_verdef_to_internal(vek *file, const void *external, elf_verdef_ext_rec *internal);
void _vek_elf_verdef_to_external(vek *file, const elf_verdef_ext_rec *internal, void *external);
void _vek_elf_verdaux_to_internal(vek *file, const void *external, elf_verdaux_ext_rec *internal);
void _vek_elf_verdaux_to_external(vek *file, const elf_verdaux_ext_rec *internal, void *external);
void _vek_elf_verneed_to_internal(vek *file, const void *external, elf_verneed_ext_rec *internal);
void _vek_elf_verneed_to_external(vek *file, const elf_verneed_ext_rec *internal, void *external);
void _vek_elf_vernaux_to_internal(vek *file, const void *external, elf_vernaux_ext_rec *internal);
void _vek_elf_vernaux_to_external(vek *file, const elf_vernaux_ext_rec *internal, void *external);
void _vek_elf_versym_to_internal(vek *file, const void *external, elf_versym_ext_rec *internal);
void _vek_elf_versym_to_external(vek *file, const elf_versym_ext_rec *internal, void *external);

// ---------------------------------------------------------------------------
// Recognition and sections

bool vek_elf_make_section_for_index(vek *file, uint32_t index);
bool _vek_elf_section_from_header(vek *file, elf_shdr_rec *header, const char *name, int index);
bool _vek_elf_link_order_and_groups(vek *file);
vek_section_record *vek_elf_section_of_index(vek *file, uint32_t index);
// The once-per-handle damage warnings (they set vek.read_only).
void _vek_elf_warn_once(vek *file, const char *message);
// Reads one symbol of a symbol table (index) into SYMBOL; false on failure.
bool _vek_elf_read_one_symbol(vek *file, const elf_shdr_rec *symtab, uint32_t index, elf_sym_rec *symbol);

// ---------------------------------------------------------------------------
// Private data, strings, hashes, mapped contents

bool vek_elf_alloc_private_data(vek *file, size_t size);
bool vek_elf_init_object_format(vek *file);
bool vek_elf_init_core_format(vek *file);
char *vek_elf_load_string_section(vek *file, uint32_t index);
// Copies the bytes of the input section ISEC unchanged into its output
// section OSEC, from file to file inside the kernel, as far as it can;
// *DONE is how many leading bytes went over (0 when the two are not both
// plain ELF files of the open-file cache). A kernel that cannot copy
// between the two only stops the transfer: the caller copies the rest
// through its own buffer, whose reads and writes report what went wrong.
// False (error set) when the output could not be laid out, or when a write
// failed (the output's buffered bytes, or the copy itself).
bool vek_elf_copy_section_in_kernel(vek *input, vek_section_record *isec, vek *output, vek_section_record *osec,
                                    uint64_t *done);
const char *vek_elf_string_from_section(vek *file, uint32_t index, uint32_t offset);
const char *vek_elf_string_at(vek *file, uint32_t index, uint32_t offset);
uint32_t vek_elf_sysv_hash_value(const char *name);
uint32_t vek_elf_gnu_hash_value(const char *name);
bool elf_mmap_section_contents(vek *file, vek_section_record *section, unsigned char **contents);

uint64_t _vek_elf_local_symbol_rela_value(vek *output, elf_sym_rec *symbol, vek_section_record **section,
                                          elf_rela_rec *reloc);
uint64_t _vek_elf_local_symbol_rel_address(vek *file, elf_sym_rec *symbol, vek_section_record **section,
                                           uint64_t addend);
uint64_t _vek_elf_output_offset_in_section(vek *output, vek_link_params *info, vek_section_record *section,
                                           uint64_t offset);
bool _vek_elf_map_section_contents(vek *file, vek_section_record *section, unsigned char **contents);
bool _vek_elf_link_map_section_contents(vek *file, vek_section_record *section, unsigned char **contents);
void _vek_elf_munmap_section_contents(vek_section_record *section, unsigned char *contents);
void _vek_elf_link_munmap_section_contents(vek_section_record *section);

// ---------------------------------------------------------------------------
// Section creation hooks and special sections

bool _vek_elf_section_created(vek *file, vek_section_record *section);
const vek_elf_special_section *_vek_elf_special_section_attributes(vek *file, vek_section_record *section);
const vek_elf_special_section *_vek_elf_match_special_section(const char *name,
                                                              const vek_elf_special_section *table,
                                                              bool uses_rela);
bool _vek_elf_section_from_segment(vek *file, elf_phdr_rec *header, int index, const char *type_word);
elf_shdr_rec *_vek_elf_only_reloc_header(vek_section_record *section);
uint32_t _vek_elf_default_section_type(uint32_t section_flags);
vek_section_record *_vek_elf_plt_reloc_target_section(vek *file, const char *name);
vek_reloc_result _vek_elf_vtable_reloc_ok(vek *file, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                          vek_section_record *input_section, vek *output,
                                          const char **error_message);
bool _vek_elf_no_info_to_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rel);

// ---------------------------------------------------------------------------
// Notes (the notes of core files go to _vek_elf_read_core_note, elf-core-notes.cc)

bool _vek_elf_parse_note_list(vek *file, char *buffer, uint64_t size, uint64_t file_offset, uint32_t alignment);
bool _vek_elf_read_gnu_note(vek *file, elf_note_rec *note);

// ---------------------------------------------------------------------------
// Generic ELF target-vector slots shared by every ELF vector

bool vek_elf_on_close(vek *file);

// ---------------------------------------------------------------------------
// Readers that recognition calls (dynamic tags, GNU properties, object
// attributes, core notes), the offset maps of sections a link rewrote and
// the copying of section header fields.

bool _vek_elf_read_dt_dynamic_symbols(vek *file, const elf_phdr_rec *dynamic, const elf_phdr_rec *headers,
                                      uint32_t count, uint64_t file_size);
bool elf_read_gnu_properties(vek *file, elf_note_rec *note);
bool _vek_elf_parse_attributes(vek *file, elf_shdr_rec *header);
bool _vek_elf_read_core_note(vek *file, elf_note_rec *note);
uint64_t _vek_merged_offset(vek *file, vek_section_record **section, void *merge_info, uint64_t offset);
uint64_t _vek_stabs_map_offset(vek_section_record *section, void *stabs_info, uint64_t offset);
uint64_t _vek_elf_eh_frame_offset(vek *output, vek_link_params *info, vek_section_record *section,
                                  uint64_t offset);
bool _vek_elf_carry_section_header_fields(vek *in, vek_section_record *in_sec, vek *out,
                                          vek_section_record *out_sec);

// The generic table of special sections for one second letter (tests).
const vek_elf_special_section *_vek_elf_generic_special_table(char letter);

// ---------------------------------------------------------------------------
// Generic ELF vector slots

vek_symbol_record *_vek_elf_new_symbol(vek *file);
bool _vek_elf_is_compiler_local_label(vek *file, const char *name);

// An ELF symbol as the symbol reader makes it: the library symbol first.
struct elf_symbol_rec {
  vek_symbol_record symbol;
  elf_sym_rec internal;
  uintptr_t target_word;
  uint16_t version;
};
static_assert(std::is_trivially_destructible_v<elf_symbol_rec>);

#endif
