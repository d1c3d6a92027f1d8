// Relocation descriptions of the x86 ELF targets: the x86-64 (and x32) and
// the i386 tables of the x86-64 and i386 psABIs, with their lookups by ELF
// type, by generic relocation code, by name and from a relocation read from
// a file.
#ifndef VEK_X86_X86_RELOCS_H
#define VEK_X86_X86_RELOCS_H

#include "vek/reloc.h"

// The ELF reader's internal relocation record (offset, info, addend).
struct elf_rela_rec;

// ---------------------------------------------------------------------------
// Relocation types, one list per machine in ascending order of value:
// X(name, value) for every type the description tables have a row for.
// The enums below and the tables' type and name columns are made from these
// lists, so a type, its number and its name cannot disagree.

// x86-64 psABI, table "Relocation Types" (x32 uses the same numbers).
#define X86_64_RELOC_TYPES(X)               \
  X(R_X86_64_NONE, 0)                       \
  X(R_X86_64_64, 1)                         \
  X(R_X86_64_PC32, 2)                       \
  X(R_X86_64_GOT32, 3)                      \
  X(R_X86_64_PLT32, 4)                      \
  X(R_X86_64_COPY, 5)                       \
  X(R_X86_64_GLOB_DAT, 6)                   \
  X(R_X86_64_JUMP_SLOT, 7)                  \
  X(R_X86_64_RELATIVE, 8)                   \
  X(R_X86_64_GOTPCREL, 9)                   \
  X(R_X86_64_32, 10)                        \
  X(R_X86_64_32S, 11)                       \
  X(R_X86_64_16, 12)                        \
  X(R_X86_64_PC16, 13)                      \
  X(R_X86_64_8, 14)                         \
  X(R_X86_64_PC8, 15)                       \
  X(R_X86_64_DTPMOD64, 16)                  \
  X(R_X86_64_DTPOFF64, 17)                  \
  X(R_X86_64_TPOFF64, 18)                   \
  X(R_X86_64_TLSGD, 19)                     \
  X(R_X86_64_TLSLD, 20)                     \
  X(R_X86_64_DTPOFF32, 21)                  \
  X(R_X86_64_GOTTPOFF, 22)                  \
  X(R_X86_64_TPOFF32, 23)                   \
  X(R_X86_64_PC64, 24)                      \
  X(R_X86_64_GOTOFF64, 25)                  \
  X(R_X86_64_GOTPC32, 26)                   \
  X(R_X86_64_GOT64, 27)                     \
  X(R_X86_64_GOTPCREL64, 28)                \
  X(R_X86_64_GOTPC64, 29)                   \
  X(R_X86_64_GOTPLT64, 30)                  \
  X(R_X86_64_PLTOFF64, 31)                  \
  X(R_X86_64_SIZE32, 32)                    \
  X(R_X86_64_SIZE64, 33)                    \
  X(R_X86_64_GOTPC32_TLSDESC, 34)           \
  X(R_X86_64_TLSDESC_CALL, 35)              \
  X(R_X86_64_TLSDESC, 36)                   \
  X(R_X86_64_IRELATIVE, 37)                 \
  X(R_X86_64_RELATIVE64, 38)                \
  X(R_X86_64_PC32_BND, 39) /* withdrawn */  \
  X(R_X86_64_PLT32_BND, 40) /* withdrawn */ \
  X(R_X86_64_GOTPCRELX, 41)                 \
  X(R_X86_64_REX_GOTPCRELX, 42)             \
  X(R_X86_64_CODE_4_GOTPCRELX, 43)          \
  X(R_X86_64_CODE_4_GOTTPOFF, 44)           \
  X(R_X86_64_CODE_4_GOTPC32_TLSDESC, 45)    \
  X(R_X86_64_CODE_5_GOTPCRELX, 46)          \
  X(R_X86_64_CODE_5_GOTTPOFF, 47)           \
  X(R_X86_64_CODE_5_GOTPC32_TLSDESC, 48)    \
  X(R_X86_64_CODE_6_GOTPCRELX, 49)          \
  X(R_X86_64_CODE_6_GOTTPOFF, 50)           \
  X(R_X86_64_CODE_6_GOTPC32_TLSDESC, 51)    \
  X(R_X86_64_GNU_VTINHERIT, 250)            \
  X(R_X86_64_GNU_VTENTRY, 251)

// i386 psABI, table "Relocation Types". Types 11 (R_386_32PLT) and 24-31
// (R_386_TLS_GD_32 to R_386_TLS_LDM_POP, the Sun TLS forms) are not
// supported: a file that uses them is refused as having an unknown type.
#define I386_RELOC_TYPES(X)      \
  X(R_386_NONE, 0)               \
  X(R_386_32, 1)                 \
  X(R_386_PC32, 2)               \
  X(R_386_GOT32, 3)              \
  X(R_386_PLT32, 4)              \
  X(R_386_COPY, 5)               \
  X(R_386_GLOB_DAT, 6)           \
  X(R_386_JUMP_SLOT, 7)          \
  X(R_386_RELATIVE, 8)           \
  X(R_386_GOTOFF, 9)             \
  X(R_386_GOTPC, 10)             \
  X(R_386_TLS_TPOFF, 14)         \
  X(R_386_TLS_IE, 15)            \
  X(R_386_TLS_GOTIE, 16)         \
  X(R_386_TLS_LE, 17)            \
  X(R_386_TLS_GD, 18)            \
  X(R_386_TLS_LDM, 19)           \
  X(R_386_16, 20)                \
  X(R_386_PC16, 21)              \
  X(R_386_8, 22)                 \
  X(R_386_PC8, 23)               \
  X(R_386_TLS_LDO_32, 32)        \
  X(R_386_TLS_IE_32, 33)         \
  X(R_386_TLS_LE_32, 34)         \
  X(R_386_TLS_DTPMOD32, 35)      \
  X(R_386_TLS_DTPOFF32, 36)      \
  X(R_386_TLS_TPOFF32, 37)       \
  X(R_386_SIZE32, 38)            \
  X(R_386_TLS_GOTDESC, 39)       \
  X(R_386_TLS_DESC_CALL, 40)     \
  X(R_386_TLS_DESC, 41)          \
  X(R_386_IRELATIVE, 42)         \
  X(R_386_GOT32X, 43)            \
  X(R_386_GNU_VTINHERIT, 250)    \
  X(R_386_GNU_VTENTRY, 251)

#define X86_RELOC_ENUMERATOR(name, value) name = value,
enum elf_x86_64_reloc_type : uint32_t { X86_64_RELOC_TYPES(X86_RELOC_ENUMERATOR) };
enum elf_i386_reloc_type : uint32_t { I386_RELOC_TYPES(X86_RELOC_ENUMERATOR) };
#undef X86_RELOC_ENUMERATOR

// The name of a listed type ("R_X86_64_PC32"), or null for another number.
constexpr const char *elf_x86_64_reloc_name(uint32_t type) {
  switch (type) {
#define X86_RELOC_NAME_CASE(name, value) \
  case value:                            \
    return #name;
    X86_64_RELOC_TYPES(X86_RELOC_NAME_CASE)
    default:
      return nullptr;
  }
}
constexpr const char *elf_i386_reloc_name(uint32_t type) {
  switch (type) {
    I386_RELOC_TYPES(X86_RELOC_NAME_CASE)
#undef X86_RELOC_NAME_CASE
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// x86-64 and x32

constexpr int ELF_X86_64_HOWTO_ROWS = 55;
// Rows 0-51 are types 0-51, rows 52 and 53 types 250 and 251, and row 54 is
// the x32 description of type 10.
extern const vek_reloc_howto elf_x86_64_howto_table[ELF_X86_64_HOWTO_ROWS];

struct elf_x86_64_code_pair {
  vek_reloc_code code;
  uint8_t elf_type;
};
constexpr int ELF_X86_64_CODE_PAIRS = 53;
extern const elf_x86_64_code_pair elf_x86_64_reloc_code_map[ELF_X86_64_CODE_PAIRS];

const vek_reloc_howto *elf_x86_64_howto_for_type(vek *file, uint32_t type);
const vek_reloc_howto *elf_x86_64_howto_for_code(vek *file, vek_reloc_code code);
const vek_reloc_howto *elf_x86_64_howto_for_name(vek *file, const char *name);
bool elf_x86_64_set_reloc_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rela);
// The same from the internal r_info word.
bool elf_x86_64_set_reloc_howto_info(vek *file, vek_reloc *reloc, uint64_t r_info);

// ---------------------------------------------------------------------------
// i386 and IAMCU

constexpr int ELF_I386_HOWTO_ROWS = 35;
// Rows 0-10 are types 0-10, rows 11-20 types 14-23, rows 21-32 types 32-43,
// rows 33 and 34 types 250 and 251.
extern const vek_reloc_howto elf_i386_howto_table[ELF_I386_HOWTO_ROWS];

const vek_reloc_howto *elf_i386_howto_for_type(uint32_t type);
const vek_reloc_howto *elf_i386_howto_for_code(vek *file, vek_reloc_code code);
const vek_reloc_howto *elf_i386_howto_for_name(vek *file, const char *name);
bool elf_i386_set_reloc_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rela);
// The same from the internal r_info word.
bool elf_i386_set_reloc_howto_info(vek *file, vek_reloc *reloc, uint64_t r_info);

#endif
