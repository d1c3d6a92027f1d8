// The sizing half of an x86 ELF link: the sections made at link set-up,
// the adjustment of dynamic symbols, the allocation of PLT entries, GOT
// slots and dynamic relocations (IFUNC symbols included), the late sizing
// of every dynamic section and the SFrame data describing the PLTs.
#ifndef VEK_X86_ELF_X86_SIZE_H
#define VEK_X86_ELF_X86_SIZE_H

#include "vek/elf/elf-link.h"

struct vek_x86_link_table;

// PLT selectors of the SFrame routines.
constexpr int X86_SFRAME_PLT = 1;
constexpr int X86_SFRAME_PLT_SEC = 2;
constexpr int X86_SFRAME_PLT_GOT = 3;

// IFUNC sections and the sizing of one IFUNC symbol (shared by the ELF
// back ends that keep IFUNC entries in .iplt/.igot.plt).
bool _vek_elf_make_ifunc_sections(vek *dynamic_object, vek_link_params *info);
bool _vek_elf_allocate_ifunc_dyn_relocs(vek_link_params *info, vek_elf_link_sym *entry, vek_elf_dynreloc_tally **head,
                                        uint32_t plt_entry_size, uint32_t plt_header_size, uint32_t got_entry_size,
                                        bool avoid_plt);

// Per-entry allocation: the link-table walk of global entries (data is
// the link information; a false answer stops the walk) and the walk of
// local IFUNC entries.
bool elf_x86_allocate_global_dynreloc(vek_link_sym *entry, void *info);
bool elf_x86_allocate_local_dynreloc(void **slot, void *info);

// SFrame data of one PLT (which: X86_SFRAME_*): built while sizing, then
// serialised into the PLT's .sframe section.
bool _vek_x86_elf_build_plt_sframe(vek *output, vek_link_params *info, int which);
bool _vek_x86_elf_write_plt_sframe(vek *output, vek_link_params *info, int which);

#endif
