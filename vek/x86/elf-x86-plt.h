// The PLT layouts of the x86 targets (entry templates, the offsets of the
// fields a link fills in, the .eh_frame templates and SFrame rows covering
// the entries), the per-machine choice handed to the link set-up, and the
// recognition of the layouts in finished executables and shared objects,
// which names their entries "name@plt".
//
// Traps: on x86-64 every GOT or jump field is a 32-bit PC-relative
// displacement counted from the end offset paired with it; on i386 it is an
// absolute address (absolute forms) or an offset from the GOT base in %ebx
// (position-independent forms), and the end offsets are 0. In the IBT and
// BND lazy layouts got_at and got_insn_end describe the entry of the second
// PLT (.plt.sec), as the .plt entry itself does not jump through the GOT.
#ifndef VEK_X86_ELF_X86_PLT_H
#define VEK_X86_ELF_X86_PLT_H

#include <cstdint>

#include "sframe/sframe.h"
#include "vek/vek.h"

struct vek_link_params;

// A lazy PLT: PLT0 pushes GOT[1] and jumps through GOT[2]; each entry jumps
// through its GOT slot, which at first points back into the entry, at the
// push of the relocation index followed by the jump to PLT0.
struct vek_x86_plt_lazy_layout {
  const unsigned char *plt0_bytes;  // absolute form
  uint32_t plt0_size;
  const unsigned char *entry_bytes;  // absolute form
  uint32_t entry_size;
  const unsigned char *tlsdesc_bytes;  // x86-64 only, else null
  uint32_t tlsdesc_size;
  uint32_t tlsdesc_got1_at;  // reaches GOT+8
  uint32_t tlsdesc_got2_at;  // reaches the TLS-descriptor GOT slot
  uint32_t tlsdesc_got1_end;
  uint32_t tlsdesc_got2_end;
  uint32_t plt0_got1_at;   // reaches GOT[1]
  uint32_t plt0_got2_at;   // reaches GOT[2]
  uint32_t plt0_got2_end;  // x86-64
  uint32_t got_at;          // reaches the entry's GOT slot
  uint32_t reloc_index_at;  // operand of the push
  uint32_t plt0_jump_at;    // displacement of the jump back to PLT0
  uint32_t got_insn_end;    // x86-64
  uint32_t plt0_jump_end;   // x86-64
  uint32_t lazy_resume_at;  // where the GOT slot points at first
  const unsigned char *pic_plt0_bytes;
  const unsigned char *pic_entry_bytes;
  const unsigned char *eh_frame_bytes;
  uint32_t eh_frame_size;
};

// A non-lazy PLT: each entry jumps through its GOT slot, which the dynamic
// loader fills before the first call.
struct vek_x86_plt_direct_layout {
  const unsigned char *entry_bytes;
  const unsigned char *pic_entry_bytes;
  uint32_t entry_size;
  uint32_t got_at;
  uint32_t got_insn_end;
  const unsigned char *eh_frame_bytes;
  uint32_t eh_frame_size;
};

// The SFrame rows of one kind of PLT code: every entry (entry_size bytes)
// repeats the same one or two rows, each based on the stack pointer with
// the CFA offset as its one offset.
struct vek_x86_plt_sframe_group {
  uint32_t entry_size;
  uint32_t row_count;
  const sframe_fre_record *rows[2];
};

// x86-64 (LP64) only.
struct vek_x86_plt_sframe_desc {
  vek_x86_plt_sframe_group plt0_group;
  vek_x86_plt_sframe_group entries_group;  // .plt entries
  vek_x86_plt_sframe_group sec_group;      // .plt.sec entries
  vek_x86_plt_sframe_group got_group;      // .plt.got entries
};

// What a machine's gnu_property_setup_hook offers the shared link set-up.
struct vek_x86_plt_setup_choice {
  const vek_x86_plt_lazy_layout *lazy;
  const vek_x86_plt_direct_layout *direct;
  const vek_x86_plt_lazy_layout *lazy_ibt;
  const vek_x86_plt_direct_layout *direct_ibt;
  const vek_x86_plt_sframe_desc *sframe_lazy;
  const vek_x86_plt_sframe_desc *sframe_direct;
  const vek_x86_plt_sframe_desc *sframe_lazy_ibt;
  const vek_x86_plt_sframe_desc *sframe_direct_ibt;
  uint8_t pad_byte;
  uint64_t (*r_info_fn)(uint64_t symbol, uint32_t type);
  uint64_t (*r_sym_fn)(uint64_t info);
};

// The layouts. The BND ones are never chosen for a link; they serve the
// recognition of existing PLTs.
extern const vek_x86_plt_lazy_layout elf_x86_64_lazy_plt;
extern const vek_x86_plt_lazy_layout elf_x86_64_lazy_ibt_plt;
extern const vek_x86_plt_lazy_layout elf_x86_64_lazy_bnd_plt;
extern const vek_x86_plt_lazy_layout elf_x86_64_lazy_ibt_bnd_plt;
extern const vek_x86_plt_direct_layout elf_x86_64_direct_plt;
extern const vek_x86_plt_direct_layout elf_x86_64_direct_ibt_plt;
extern const vek_x86_plt_direct_layout elf_x86_64_direct_bnd_plt;
extern const vek_x86_plt_direct_layout elf_x86_64_direct_ibt_bnd_plt;
extern const vek_x86_plt_lazy_layout elf_i386_lazy_plt;
extern const vek_x86_plt_lazy_layout elf_i386_lazy_ibt_plt;
extern const vek_x86_plt_direct_layout elf_i386_direct_plt;
extern const vek_x86_plt_direct_layout elf_i386_direct_ibt_plt;

extern const vek_x86_plt_sframe_desc elf_x86_64_sframe_lazy_plt;
extern const vek_x86_plt_sframe_desc elf_x86_64_sframe_lazy_ibt_plt;
extern const vek_x86_plt_sframe_desc elf_x86_64_sframe_direct_plt;
extern const vek_x86_plt_sframe_desc elf_x86_64_sframe_direct_ibt_plt;

// The choices: x86-64 LP64, x32, i386 (and Solaris i386), VxWorks i386.
extern const vek_x86_plt_setup_choice elf_x86_64_plt_choice;
extern const vek_x86_plt_setup_choice elf_x32_plt_choice;
extern const vek_x86_plt_setup_choice elf_i386_plt_choice;
extern const vek_x86_plt_setup_choice elf_i386_vxworks_plt_choice;

// The choice of the layout in use for a link, after the properties are
// merged (property_file holds the output's list, or is null): fills the
// PLT fields of the link's x86 table (plt_has_plt0, plt_branch_offset,
// lazy_layout, direct_layout, sframe_desc, the templates, entry size, GOT
// field offsets and .eh_frame template). False, with VEK_ERR_INVALID_OPERATION,
// when the link has no x86 table or choice is null.
bool _vek_x86_elf_choose_plt_layout(vek_link_params *info, const vek_x86_plt_setup_choice *choice,
                                    vek *property_file);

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
