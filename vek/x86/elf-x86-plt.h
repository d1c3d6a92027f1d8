// Recognition of the PLT layouts of finished x86 executables and shared
// objects, and the synthetic "name@plt" symbols made from their entries.
#ifndef VEK_X86_ELF_X86_PLT_H
#define VEK_X86_ELF_X86_PLT_H

#include <cstdint>

#include "vek/vek.h"

// One PLT section examined when making synthetic symbols. kind: -1 not yet
// known, else bit 0 lazy, bit 1 position-independent, bit 2 second PLT.
struct vek_x86_plt_scan {
  const char *name;
  vek_section_record *section;
  unsigned char *contents;
  int32_t kind;
  uint32_t got_at;
  uint32_t entry_size;
  uint32_t got_insn_end;
  uint64_t count;
};

constexpr int32_t X86_PLT_LAZY = 1;
constexpr int32_t X86_PLT_PIC = 2;
constexpr int32_t X86_PLT_SECOND = 4;

int64_t _vek_x86_elf_make_plt_symbols(vek *file, int64_t count, int64_t reloc_bound, uint64_t got_address,
                                      vek_x86_plt_scan *table, vek_symbol_record **dyn_symbols,
                                      vek_symbol_record **result);
uint64_t elf_x86_64_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t offset,
                                          uint64_t got_address);
uint64_t elf_i386_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t offset,
                                        uint64_t got_address);
bool elf_x86_64_is_plt_reloc(uint32_t type);
bool elf_i386_is_plt_reloc(uint32_t type);

#endif
