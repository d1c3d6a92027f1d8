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
