// The ELF reader's internal relocation record as the x86 relocation readers
// see it: r_offset, r_info (ELF64: symbol index in the high 32 bits, type in
// the low 32; ELF32: symbol index shifted left by 8 plus an 8-bit type) and
// r_addend (0 for REL entries).
#ifndef VEK_X86_X86_RELA_H
#define VEK_X86_X86_RELA_H

#include "vek/elf/elf.h"

static_assert(sizeof(elf_rela_rec) == 24);

#endif
