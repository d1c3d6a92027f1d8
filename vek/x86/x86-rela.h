// The ELF reader's internal relocation record as the x86 relocation readers
// see it: r_offset, r_info (ELF64: symbol index in the high 32 bits, type in
// the low 32; ELF32: symbol index shifted left by 8 plus an 8-bit type) and
// r_addend (0 for REL entries). Taken from the ELF reader's header; the
// same layout stands here for builds without the ELF reader.
#ifndef VEK_X86_X86_RELA_H
#define VEK_X86_X86_RELA_H

#include <cstdint>

#if __has_include("vek/elf/elf.h")
#include "vek/elf/elf.h"
#else
struct elf_rela_rec {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};
#endif
static_assert(sizeof(elf_rela_rec) == 24);

#endif
