// The PLT layouts of x86-64, x32 and i386 as constant data: code templates
// (zero bytes in the fields a link fills in), the offsets of those fields,
// the .eh_frame templates that describe the stack inside the PLT, the
// SFrame rows of x86-64 PLTs, and the per-machine choice offered to the
// link set-up.
//
// The .eh_frame templates hold one CIE and one FDE (the x86-64 psABI's
// unwind format, the LSB's .eh_frame): the FDE's PC begin (offset 32,
// relative to its own position) and PC range (offset 36, the size of the
// covered section) are written by the link. Inside a lazy entry the stack
// holds one extra word once the push of the relocation index is done; the
// FDE's CFA expression computes that from the instruction pointer's offset
// within its 16-byte entry, compared with k, the end of the push:
//   rsp + 8 + ((rip & 15) >= k) << 3      (i386: esp + 4 + (... ) << 2)
#include <cstring>

#include "util/dwconst.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"

namespace {

// ---------------------------------------------------------------------------
// x86-64 code templates.

// push GOT+8(%rip); jmp *GOT+16(%rip); nopl 0(%rax)
constexpr unsigned char k64_plt0[16] = {0xff, 0x35, 0x08, 0, 0, 0, 0xff, 0x25, 0x10, 0, 0, 0, 0x0f, 0x1f, 0x40, 0};
// push GOT+8(%rip); bnd jmp *GOT+16(%rip); nopl (%rax)
constexpr unsigned char k64_bnd_plt0[16] = {0xff, 0x35, 0x08, 0, 0, 0, 0xf2, 0xff, 0x25, 0x10, 0, 0, 0, 0x0f, 0x1f, 0};
// jmp *slot(%rip); push $index; jmp PLT0
constexpr unsigned char k64_lazy_entry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
// push $index; bnd jmp PLT0; nopl 0(%rax,%rax,1)
constexpr unsigned char k64_lazy_bnd_entry[16] = {0x68, 0, 0, 0, 0, 0xf2, 0xe9, 0, 0, 0, 0, 0x0f, 0x1f, 0x44, 0, 0};
// endbr64; push $index; jmp PLT0; xchg %ax,%ax
constexpr unsigned char k64_lazy_ibt_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0x66, 0x90};
// endbr64; push $index; bnd jmp PLT0; nop
constexpr unsigned char k64_lazy_ibt_bnd_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0x68, 0, 0, 0,
                                                      0,    0xf2, 0xe9, 0, 0,    0, 0, 0x90};
// jmp *slot(%rip); xchg %ax,%ax
constexpr unsigned char k64_direct_entry[8] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x90};
// bnd jmp *slot(%rip); nop
constexpr unsigned char k64_direct_bnd_entry[8] = {0xf2, 0xff, 0x25, 0, 0, 0, 0, 0x90};
// endbr64; jmp *slot(%rip); nopw 0(%rax,%rax,1)
constexpr unsigned char k64_direct_ibt_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0xff, 0x25, 0,    0,
                                                    0,    0,    0x66, 0x0f, 0x1f, 0x44, 0, 0};
// endbr64; bnd jmp *slot(%rip); nopl 0(%rax,%rax,1)
constexpr unsigned char k64_direct_ibt_bnd_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0xf2, 0xff, 0x25, 0,
                                                        0,    0,    0,    0x0f, 0x1f, 0x44, 0,    0};
// endbr64; push GOT+8(%rip); jmp *TLS-descriptor slot(%rip)
constexpr unsigned char k64_tlsdesc_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0xff, 0x35, 0x08, 0,
                                                 0,    0,    0xff, 0x25, 0x10, 0,    0,    0};

// ---------------------------------------------------------------------------
// i386 code templates.

// push GOT+4; jmp *GOT+8
constexpr unsigned char k32_plt0[12] = {0xff, 0x35, 0, 0, 0, 0, 0xff, 0x25, 0, 0, 0, 0};
// push 4(%ebx); jmp *8(%ebx)
constexpr unsigned char k32_pic_plt0[12] = {0xff, 0xb3, 0x04, 0, 0, 0, 0xff, 0xa3, 0x08, 0, 0, 0};
// As PLT0 and PIC PLT0, then nopl 0(%eax).
constexpr unsigned char k32_ibt_plt0[16] = {0xff, 0x35, 0, 0, 0, 0, 0xff, 0x25, 0, 0, 0, 0, 0x0f, 0x1f, 0x40, 0};
constexpr unsigned char k32_ibt_pic_plt0[16] = {0xff, 0xb3, 0x04, 0, 0,    0,    0xff, 0xa3,
                                                0x08, 0,    0,    0, 0x0f, 0x1f, 0x40, 0};
// jmp *slot; push $offset; jmp PLT0
constexpr unsigned char k32_lazy_entry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
// jmp *slot(%ebx); push $offset; jmp PLT0
constexpr unsigned char k32_pic_lazy_entry[16] = {0xff, 0xa3, 0, 0, 0, 0, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
// endbr32; push $offset; jmp PLT0; xchg %ax,%ax
constexpr unsigned char k32_ibt_lazy_entry[16] = {0xf3, 0x0f, 0x1e, 0xfb, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0x66, 0x90};
// jmp *slot; xchg %ax,%ax
constexpr unsigned char k32_direct_entry[8] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x90};
// jmp *slot(%ebx); xchg %ax,%ax
constexpr unsigned char k32_pic_direct_entry[8] = {0xff, 0xa3, 0, 0, 0, 0, 0x66, 0x90};
// endbr32; jmp *slot; nopw 0(%eax,%eax,1)
constexpr unsigned char k32_ibt_direct_entry[16] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0x25, 0,    0,
                                                    0,    0,    0x66, 0x0f, 0x1f, 0x44, 0, 0};
// endbr32; jmp *slot(%ebx); nopw 0(%eax,%eax,1)
constexpr unsigned char k32_ibt_pic_direct_entry[16] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0xa3, 0,    0,
                                                        0,    0,    0x66, 0x0f, 0x1f, 0x44, 0, 0};

// ---------------------------------------------------------------------------
// .eh_frame templates.

// The CIE (24 bytes): length 0x14, id 0, version 1, "zR", code alignment 1,
// data alignment -8 / -4, return address register 16 / 8, augmentation
// data 0x1b (pcrel sdata4), DW_CFA_def_cfa sp+8 / sp+4, DW_CFA_offset of
// the return address at CFA-8 / CFA-4, two zero bytes.
#define VEK_X86_64_CIE 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x1b, 0x0c, 7, 8, 0x90, 1, 0, 0
#define VEK_I386_CIE 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x7c, 8, 1, 0x1b, 0x0c, 4, 4, 0x88, 1, 0, 0
// FDE head: length, CIE pointer 0x1c, PC begin, PC range, augmentation
// length 0.
#define VEK_PLT_FDE_HEAD(len) len, 0, 0, 0, 0x1c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
// The lazy FDE's instructions: DW_CFA_def_cfa_offset one word up (PLT0's
// push), DW_CFA_advance_loc 6, another word (PLT0's jump), DW_CFA_advance_loc
// 10, then DW_CFA_def_cfa_expression of 11 bytes for the entries; k is the
// DW_OP_lit of the push's end.
#define VEK_X86_64_LAZY_CFA(lit_k)                                                                             \
  0x0e, 16, 0x46, 0x0e, 24, 0x4a, 0x0f, 11, 0x77, 8, 0x80, 0, 0x3f, 0x1a, lit_k, 0x2a, 0x33, 0x24, 0x22, 0, 0, \
      0, 0
#define VEK_I386_LAZY_CFA(lit_k) \
  0x0e, 8, 0x46, 0x0e, 12, 0x4a, 0x0f, 11, 0x74, 4, 0x78, 0, 0x3f, 0x1a, lit_k, 0x2a, 0x32, 0x24, 0x22, 0, 0, 0, 0

constexpr unsigned char k64_eh_lazy[64] = {VEK_X86_64_CIE, VEK_PLT_FDE_HEAD(0x24),
                                           VEK_X86_64_LAZY_CFA(DW_OP_lit0 + 11)};
constexpr unsigned char k64_eh_lazy_ibt[64] = {VEK_X86_64_CIE, VEK_PLT_FDE_HEAD(0x24),
                                               VEK_X86_64_LAZY_CFA(DW_OP_lit0 + 9)};
constexpr unsigned char k64_eh_lazy_bnd[64] = {VEK_X86_64_CIE, VEK_PLT_FDE_HEAD(0x24),
                                               VEK_X86_64_LAZY_CFA(DW_OP_lit0 + 5)};
constexpr unsigned char k64_eh_lazy_ibt_bnd[64] = {VEK_X86_64_CIE, VEK_PLT_FDE_HEAD(0x24),
                                                   VEK_X86_64_LAZY_CFA(DW_OP_lit0 + 9)};
// The non-lazy FDE has no instructions: the CFA is sp plus one word
// throughout. Zero bytes fill it to its length 0x14 (48 bytes in all).
constexpr unsigned char k64_eh_direct[48] = {VEK_X86_64_CIE, VEK_PLT_FDE_HEAD(0x14)};
constexpr unsigned char k32_eh_lazy[64] = {VEK_I386_CIE, VEK_PLT_FDE_HEAD(0x24), VEK_I386_LAZY_CFA(DW_OP_lit0 + 11)};
constexpr unsigned char k32_eh_lazy_ibt[64] = {VEK_I386_CIE, VEK_PLT_FDE_HEAD(0x24), VEK_I386_LAZY_CFA(DW_OP_lit0 + 9)};
// 48 bytes like the x86-64 one: the FDE's length 0x14 reaches byte 48, so a
// shorter template would let the FDE run past the section.
constexpr unsigned char k32_eh_direct[48] = {VEK_I386_CIE, VEK_PLT_FDE_HEAD(0x14)};

#undef VEK_X86_64_CIE
#undef VEK_I386_CIE
#undef VEK_PLT_FDE_HEAD
#undef VEK_X86_64_LAZY_CFA
#undef VEK_I386_LAZY_CFA

// The FDE's length field plus its own 4 bytes ends the template.
constexpr bool eh_frame_closed(const unsigned char *t, uint32_t size) {
  return t[0] == 0x14 && 24u + 4u + t[24] == size;
}
static_assert(eh_frame_closed(k64_eh_lazy, sizeof k64_eh_lazy));
static_assert(eh_frame_closed(k64_eh_lazy_ibt, sizeof k64_eh_lazy_ibt));
static_assert(eh_frame_closed(k64_eh_lazy_bnd, sizeof k64_eh_lazy_bnd));
static_assert(eh_frame_closed(k64_eh_lazy_ibt_bnd, sizeof k64_eh_lazy_ibt_bnd));
static_assert(eh_frame_closed(k64_eh_direct, sizeof k64_eh_direct));
static_assert(eh_frame_closed(k32_eh_lazy, sizeof k32_eh_lazy));
static_assert(eh_frame_closed(k32_eh_lazy_ibt, sizeof k32_eh_lazy_ibt));
static_assert(eh_frame_closed(k32_eh_direct, sizeof k32_eh_direct));

// ---------------------------------------------------------------------------
// SFrame rows: (start offset, CFA offset), CFA based on the stack pointer
// with one one-byte offset (info byte 3).

constexpr uint8_t kFreSpOneOffset = (uint8_t)(SFRAME_BASE_REG_SP | 1u << 1 | SFRAME_FRE_OFFSET_1B << 5);
static_assert(kFreSpOneOffset == 3);

constexpr sframe_fre_record fre_row(uint32_t start, unsigned char cfa) {
  sframe_fre_record r{};
  r.fre_start_addr = start;
  r.fre_offsets[0] = cfa;
  r.fre_info = kFreSpOneOffset;
  return r;
}

constexpr sframe_fre_record kFre0_8 = fre_row(0, 8);
constexpr sframe_fre_record kFre0_16 = fre_row(0, 16);
constexpr sframe_fre_record kFre6_24 = fre_row(6, 24);
constexpr sframe_fre_record kFre9_16 = fre_row(9, 16);
constexpr sframe_fre_record kFre11_16 = fre_row(11, 16);

constexpr vek_x86_plt_sframe_group kSfPlt0 = {.entry_size = 16, .row_count = 2, .rows = {&kFre0_16, &kFre6_24}};
constexpr vek_x86_plt_sframe_group kSfNone = {.entry_size = 0, .row_count = 0, .rows = {nullptr, nullptr}};

// ---------------------------------------------------------------------------
// Relocation info words of the two classes.

uint64_t r_info64(uint64_t symbol, uint32_t type) { return vek_elf64_r_info(symbol, type); }
uint64_t r_sym64(uint64_t info) { return vek_elf64_r_info_symbol(info); }
uint64_t r_info32(uint64_t symbol, uint32_t type) { return vek_elf32_r_info(symbol, type); }
uint64_t r_sym32(uint64_t info) { return vek_elf32_r_info_symbol(info); }

}  // namespace

// ---------------------------------------------------------------------------
// x86-64 layouts.

const vek_x86_plt_lazy_layout elf_x86_64_lazy_plt = {
    .plt0_bytes = k64_plt0,
    .plt0_size = sizeof k64_plt0,
    .entry_bytes = k64_lazy_entry,
    .entry_size = sizeof k64_lazy_entry,
    .tlsdesc_bytes = k64_tlsdesc_entry,
    .tlsdesc_size = sizeof k64_tlsdesc_entry,
    .tlsdesc_got1_at = 6,
    .tlsdesc_got2_at = 12,
    .tlsdesc_got1_end = 10,
    .tlsdesc_got2_end = 16,
    .plt0_got1_at = 2,
    .plt0_got2_at = 8,
    .plt0_got2_end = 12,
    .got_at = 2,
    .reloc_index_at = 7,
    .plt0_jump_at = 12,
    .got_insn_end = 6,
    .plt0_jump_end = 16,
    .lazy_resume_at = 6,
    .pic_plt0_bytes = k64_plt0,
    .pic_entry_bytes = k64_lazy_entry,
    .eh_frame_bytes = k64_eh_lazy,
    .eh_frame_size = sizeof k64_eh_lazy,
};

const vek_x86_plt_lazy_layout elf_x86_64_lazy_ibt_plt = {
    .plt0_bytes = k64_plt0,
    .plt0_size = sizeof k64_plt0,
    .entry_bytes = k64_lazy_ibt_entry,
    .entry_size = sizeof k64_lazy_ibt_entry,
    .tlsdesc_bytes = k64_tlsdesc_entry,
    .tlsdesc_size = sizeof k64_tlsdesc_entry,
    .tlsdesc_got1_at = 6,
    .tlsdesc_got2_at = 12,
    .tlsdesc_got1_end = 10,
    .tlsdesc_got2_end = 16,
    .plt0_got1_at = 2,
    .plt0_got2_at = 8,
    .plt0_got2_end = 12,
    .got_at = 6,  // in the .plt.sec entry (direct IBT)
    .reloc_index_at = 5,
    .plt0_jump_at = 10,
    .got_insn_end = 10,
    .plt0_jump_end = 14,
    .lazy_resume_at = 0,
    .pic_plt0_bytes = k64_plt0,
    .pic_entry_bytes = k64_lazy_ibt_entry,
    .eh_frame_bytes = k64_eh_lazy_ibt,
    .eh_frame_size = sizeof k64_eh_lazy_ibt,
};

const vek_x86_plt_lazy_layout elf_x86_64_lazy_bnd_plt = {
    .plt0_bytes = k64_bnd_plt0,
    .plt0_size = sizeof k64_bnd_plt0,
    .entry_bytes = k64_lazy_bnd_entry,
    .entry_size = sizeof k64_lazy_bnd_entry,
    .tlsdesc_bytes = k64_tlsdesc_entry,
    .tlsdesc_size = sizeof k64_tlsdesc_entry,
    .tlsdesc_got1_at = 6,
    .tlsdesc_got2_at = 12,
    .tlsdesc_got1_end = 10,
    .tlsdesc_got2_end = 16,
    .plt0_got1_at = 2,
    .plt0_got2_at = 9,
    .plt0_got2_end = 13,
    .got_at = 3,  // in the second PLT's entry (direct BND)
    .reloc_index_at = 1,
    .plt0_jump_at = 7,
    .got_insn_end = 7,
    .plt0_jump_end = 11,
    .lazy_resume_at = 0,
    .pic_plt0_bytes = k64_bnd_plt0,
    .pic_entry_bytes = k64_lazy_bnd_entry,
    .eh_frame_bytes = k64_eh_lazy_bnd,
    .eh_frame_size = sizeof k64_eh_lazy_bnd,
};

const vek_x86_plt_lazy_layout elf_x86_64_lazy_ibt_bnd_plt = {
    .plt0_bytes = k64_bnd_plt0,
    .plt0_size = sizeof k64_bnd_plt0,
    .entry_bytes = k64_lazy_ibt_bnd_entry,
    .entry_size = sizeof k64_lazy_ibt_bnd_entry,
    .tlsdesc_bytes = k64_tlsdesc_entry,
    .tlsdesc_size = sizeof k64_tlsdesc_entry,
    .tlsdesc_got1_at = 6,
    .tlsdesc_got2_at = 12,
    .tlsdesc_got1_end = 10,
    .tlsdesc_got2_end = 16,
    .plt0_got1_at = 2,
    .plt0_got2_at = 9,
    .plt0_got2_end = 13,
    .got_at = 7,  // in the second PLT's entry (direct IBT+BND)
    .reloc_index_at = 5,
    .plt0_jump_at = 11,
    .got_insn_end = 11,
    .plt0_jump_end = 15,
    .lazy_resume_at = 0,
    .pic_plt0_bytes = k64_bnd_plt0,
    .pic_entry_bytes = k64_lazy_ibt_bnd_entry,
    .eh_frame_bytes = k64_eh_lazy_ibt_bnd,
    .eh_frame_size = sizeof k64_eh_lazy_ibt_bnd,
};

const vek_x86_plt_direct_layout elf_x86_64_direct_plt = {
    .entry_bytes = k64_direct_entry,
    .pic_entry_bytes = k64_direct_entry,
    .entry_size = sizeof k64_direct_entry,
    .got_at = 2,
    .got_insn_end = 6,
    .eh_frame_bytes = k64_eh_direct,
    .eh_frame_size = sizeof k64_eh_direct,
};

const vek_x86_plt_direct_layout elf_x86_64_direct_ibt_plt = {
    .entry_bytes = k64_direct_ibt_entry,
    .pic_entry_bytes = k64_direct_ibt_entry,
    .entry_size = sizeof k64_direct_ibt_entry,
    .got_at = 6,
    .got_insn_end = 10,
    .eh_frame_bytes = k64_eh_direct,
    .eh_frame_size = sizeof k64_eh_direct,
};

const vek_x86_plt_direct_layout elf_x86_64_direct_bnd_plt = {
    .entry_bytes = k64_direct_bnd_entry,
    .pic_entry_bytes = k64_direct_bnd_entry,
    .entry_size = sizeof k64_direct_bnd_entry,
    .got_at = 3,
    .got_insn_end = 7,
    .eh_frame_bytes = k64_eh_direct,
    .eh_frame_size = sizeof k64_eh_direct,
};

const vek_x86_plt_direct_layout elf_x86_64_direct_ibt_bnd_plt = {
    .entry_bytes = k64_direct_ibt_bnd_entry,
    .pic_entry_bytes = k64_direct_ibt_bnd_entry,
    .entry_size = sizeof k64_direct_ibt_bnd_entry,
    .got_at = 7,
    .got_insn_end = 11,
    .eh_frame_bytes = k64_eh_direct,
    .eh_frame_size = sizeof k64_eh_direct,
};

// ---------------------------------------------------------------------------
// i386 layouts: no TLS-descriptor entry, no end offsets (the fields are
// absolute or GOT-relative, not PC-relative).

const vek_x86_plt_lazy_layout elf_i386_lazy_plt = {
    .plt0_bytes = k32_plt0,
    .plt0_size = sizeof k32_plt0,
    .entry_bytes = k32_lazy_entry,
    .entry_size = sizeof k32_lazy_entry,
    .tlsdesc_bytes = nullptr,
    .tlsdesc_size = 0,
    .tlsdesc_got1_at = 0,
    .tlsdesc_got2_at = 0,
    .tlsdesc_got1_end = 0,
    .tlsdesc_got2_end = 0,
    .plt0_got1_at = 2,
    .plt0_got2_at = 8,
    .plt0_got2_end = 0,
    .got_at = 2,
    .reloc_index_at = 7,
    .plt0_jump_at = 12,
    .got_insn_end = 0,
    .plt0_jump_end = 0,
    .lazy_resume_at = 6,
    .pic_plt0_bytes = k32_pic_plt0,
    .pic_entry_bytes = k32_pic_lazy_entry,
    .eh_frame_bytes = k32_eh_lazy,
    .eh_frame_size = sizeof k32_eh_lazy,
};

const vek_x86_plt_lazy_layout elf_i386_lazy_ibt_plt = {
    .plt0_bytes = k32_ibt_plt0,
    .plt0_size = sizeof k32_ibt_plt0,
    .entry_bytes = k32_ibt_lazy_entry,
    .entry_size = sizeof k32_ibt_lazy_entry,
    .tlsdesc_bytes = nullptr,
    .tlsdesc_size = 0,
    .tlsdesc_got1_at = 0,
    .tlsdesc_got2_at = 0,
    .tlsdesc_got1_end = 0,
    .tlsdesc_got2_end = 0,
    .plt0_got1_at = 2,
    .plt0_got2_at = 8,
    .plt0_got2_end = 0,
    .got_at = 6,  // in the .plt.sec entry (IBT direct)
    .reloc_index_at = 5,
    .plt0_jump_at = 10,
    .got_insn_end = 0,
    .plt0_jump_end = 0,
    .lazy_resume_at = 0,
    .pic_plt0_bytes = k32_ibt_pic_plt0,
    .pic_entry_bytes = k32_ibt_lazy_entry,
    .eh_frame_bytes = k32_eh_lazy_ibt,
    .eh_frame_size = sizeof k32_eh_lazy_ibt,
};

const vek_x86_plt_direct_layout elf_i386_direct_plt = {
    .entry_bytes = k32_direct_entry,
    .pic_entry_bytes = k32_pic_direct_entry,
    .entry_size = sizeof k32_direct_entry,
    .got_at = 2,
    .got_insn_end = 0,
    .eh_frame_bytes = k32_eh_direct,
    .eh_frame_size = sizeof k32_eh_direct,
};

const vek_x86_plt_direct_layout elf_i386_direct_ibt_plt = {
    .entry_bytes = k32_ibt_direct_entry,
    .pic_entry_bytes = k32_ibt_pic_direct_entry,
    .entry_size = sizeof k32_ibt_direct_entry,
    .got_at = 6,
    .got_insn_end = 0,
    .eh_frame_bytes = k32_eh_direct,
    .eh_frame_size = sizeof k32_eh_direct,
};

// ---------------------------------------------------------------------------
// x86-64 SFrame descriptions. PLT0 runs with the pushed GOT[1] (CFA sp+16)
// and, after its push, one word more; a lazy entry gains a word at its push;
// .plt.sec entries only jump (sp+8); .plt.got entries are entered by a call
// through .plt.got's GOT slot with the CFA at sp+16.

const vek_x86_plt_sframe_desc elf_x86_64_sframe_lazy_plt = {
    .plt0_group = kSfPlt0,
    .entries_group = {.entry_size = 16, .row_count = 2, .rows = {&kFre0_8, &kFre11_16}},
    .sec_group = {.entry_size = 8, .row_count = 1, .rows = {&kFre0_8, nullptr}},
    .got_group = {.entry_size = 8, .row_count = 1, .rows = {&kFre0_16, nullptr}},
};

const vek_x86_plt_sframe_desc elf_x86_64_sframe_lazy_ibt_plt = {
    .plt0_group = kSfPlt0,
    .entries_group = {.entry_size = 16, .row_count = 2, .rows = {&kFre0_8, &kFre9_16}},
    .sec_group = {.entry_size = 16, .row_count = 1, .rows = {&kFre0_8, nullptr}},
    .got_group = {.entry_size = 16, .row_count = 1, .rows = {&kFre0_16, nullptr}},
};

const vek_x86_plt_sframe_desc elf_x86_64_sframe_direct_plt = {
    .plt0_group = kSfPlt0,
    .entries_group = {.entry_size = 16, .row_count = 1, .rows = {&kFre0_8, nullptr}},
    .sec_group = kSfNone,
    .got_group = {.entry_size = 8, .row_count = 1, .rows = {&kFre0_16, nullptr}},
};

const vek_x86_plt_sframe_desc elf_x86_64_sframe_direct_ibt_plt = {
    .plt0_group = kSfPlt0,
    .entries_group = {.entry_size = 16, .row_count = 1, .rows = {&kFre0_8, nullptr}},
    .sec_group = kSfNone,
    .got_group = {.entry_size = 16, .row_count = 1, .rows = {&kFre0_16, nullptr}},
};

// ---------------------------------------------------------------------------
// The choices.

const vek_x86_plt_setup_choice elf_x86_64_plt_choice = {
    .lazy = &elf_x86_64_lazy_plt,
    .direct = &elf_x86_64_direct_plt,
    .lazy_ibt = &elf_x86_64_lazy_ibt_plt,
    .direct_ibt = &elf_x86_64_direct_ibt_plt,
    .sframe_lazy = &elf_x86_64_sframe_lazy_plt,
    .sframe_direct = &elf_x86_64_sframe_direct_plt,
    .sframe_lazy_ibt = &elf_x86_64_sframe_lazy_ibt_plt,
    .sframe_direct_ibt = &elf_x86_64_sframe_direct_ibt_plt,
    .pad_byte = 0x90,
    .r_info_fn = r_info64,
    .r_sym_fn = r_sym64,
};

const vek_x86_plt_setup_choice elf_x32_plt_choice = {
    .lazy = &elf_x86_64_lazy_plt,
    .direct = &elf_x86_64_direct_plt,
    .lazy_ibt = &elf_x86_64_lazy_ibt_plt,
    .direct_ibt = &elf_x86_64_direct_ibt_plt,
    .sframe_lazy = nullptr,
    .sframe_direct = nullptr,
    .sframe_lazy_ibt = nullptr,
    .sframe_direct_ibt = nullptr,
    .pad_byte = 0x90,
    .r_info_fn = r_info32,
    .r_sym_fn = r_sym32,
};

const vek_x86_plt_setup_choice elf_i386_plt_choice = {
    .lazy = &elf_i386_lazy_plt,
    .direct = &elf_i386_direct_plt,
    .lazy_ibt = &elf_i386_lazy_ibt_plt,
    .direct_ibt = &elf_i386_direct_ibt_plt,
    .sframe_lazy = nullptr,
    .sframe_direct = nullptr,
    .sframe_lazy_ibt = nullptr,
    .sframe_direct_ibt = nullptr,
    .pad_byte = 0,
    .r_info_fn = r_info32,
    .r_sym_fn = r_sym32,
};

const vek_x86_plt_setup_choice elf_i386_vxworks_plt_choice = {
    .lazy = &elf_i386_lazy_plt,
    .direct = nullptr,
    .lazy_ibt = nullptr,
    .direct_ibt = nullptr,
    .sframe_lazy = nullptr,
    .sframe_direct = nullptr,
    .sframe_lazy_ibt = nullptr,
    .sframe_direct_ibt = nullptr,
    .pad_byte = 0x90,
    .r_info_fn = r_info32,
    .r_sym_fn = r_sym32,
};

// ---------------------------------------------------------------------------
// The layout in use.

namespace {

// The IBT bit of the output's merged GNU_PROPERTY_X86_FEATURE_1_AND.
bool merged_ibt(vek *property_file) {
  if (!property_file || !property_file->target || property_file->target->format_family != VEK_FLAVOUR_ELF ||
      !elf_data(property_file))
    return false;
  for (gnu_property_node *n = elf_data(property_file)->gnu_properties; n; n = n->next)
    if (n->property.pr_type == GNU_PROPERTY_X86_FEATURE_1_AND)
      return (n->property.prop_number & GNU_PROPERTY_X86_FEATURE_1_IBT) != 0;
  return false;
}

}  // namespace

bool _vek_x86_elf_choose_plt_layout(vek_link_params *info, const vek_x86_plt_setup_choice *choice,
                                    vek *property_file) {
  vek_x86_link_table *table = vek_x86_table_of(info);
  if (!table || !choice || !choice->lazy) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  table->plt_has_plt0 = 1;
  table->plt_branch_offset = 0;
  const vek_x86_link_options *o = table->link_options;
  const bool ibt = (o && (o->ibt_plt || o->ibt)) || merged_ibt(property_file);
  const bool pic = (info->output_kind & 1) != 0;
  const vek_x86_plt_sframe_desc *sframe_lazy = nullptr, *sframe_direct = nullptr;
  if (elf_backend_of(info->output)->os_kind != 0) {
    table->lazy_layout = choice->lazy;
    table->direct_layout = nullptr;
  } else if (ibt) {
    table->lazy_layout = choice->lazy_ibt;
    table->direct_layout = choice->direct_ibt;
    table->plt_branch_offset = 4;
    sframe_lazy = choice->sframe_lazy_ibt;
    sframe_direct = choice->sframe_direct_ibt;
  } else {
    table->lazy_layout = choice->lazy;
    table->direct_layout = choice->direct;
    sframe_lazy = choice->sframe_lazy;
    sframe_direct = choice->sframe_direct;
  }
  table->sframe_desc = nullptr;
  if (table->direct_layout && !table->elf.sec_plt) {
    const vek_x86_plt_direct_layout *d = table->direct_layout;
    table->plt0_template = nullptr;
    table->plt_entry_template = pic ? d->pic_entry_bytes : d->entry_bytes;
    table->plt_entry_size = d->entry_size;
    table->plt_got_disp_offset = d->got_at;
    table->plt_got_insn_end = d->got_insn_end;
    table->plt_eh_frame_template = d->eh_frame_bytes;
    table->plt_eh_frame_size = d->eh_frame_size;
    table->sframe_desc = sframe_direct;
  } else {
    const vek_x86_plt_lazy_layout *l = table->lazy_layout;
    table->plt0_template = pic ? l->pic_plt0_bytes : l->plt0_bytes;
    table->plt_entry_template = pic ? l->pic_entry_bytes : l->entry_bytes;
    table->plt_entry_size = l->entry_size;
    table->plt_got_disp_offset = l->got_at;
    table->plt_got_insn_end = l->got_insn_end;
    table->plt_eh_frame_template = l->eh_frame_bytes;
    table->plt_eh_frame_size = l->eh_frame_size;
    table->sframe_desc = sframe_lazy;
  }
  return true;
}
