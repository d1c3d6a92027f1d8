// The x86 link hash table and its entries: the ELF link table and entry
// extended by what the x86 link hooks share (PLT sections and layout, the
// per-ABI constants of x86-64, x32 and i386, local IFUNC entries, the
// counters of dynamic relocations, DT_RELR bookkeeping), the link options a
// front end sets, and the small shared routines of the relocation scans.
//
// Traps: a table is the x86 table of a link only when its kind is the ELF
// kind and its target id is the output backend's extension id (41 for
// x86-64 and x32, 14 for i386); x86-64 internal relocations carry the type
// in the low 32 bits of r_info, i386 ones in the low 8 bits, and a type the
// x86-64 scan relaxed has 0x80 or-ed in until relocate_section applied it.
#ifndef VEK_X86_ELF_X86_TABLE_H
#define VEK_X86_ELF_X86_TABLE_H

#include <type_traits>

#include "util/chunkpool.h"
#include "util/oahash.h"
#include "vek/elf/elf-link.h"

// Written by the front end, read by the hooks.
struct vek_x86_link_options {
  uint8_t ibt_plt : 1;
  uint8_t ibt : 1;
  uint8_t shstk : 1;
  uint8_t lam_u48 : 1;
  uint8_t lam_u57 : 1;
  uint8_t overflow_check_off : 1;  // 8/16/32-bit relocations are not refused for overflow
  uint8_t nop_after_call : 1;      // a relaxed call puts its one-byte nop after the call
  uint8_t static_requested : 1;
  uint8_t dynamic_linker_given : 1;
  uint8_t relative_reloc_report : 1;
  uint8_t plt_marking : 1;
  uint8_t : 5;
  uint32_t isa_level;
  uint32_t isa_report_mode;
  uint32_t cet_missing_report;
  uint32_t lam48_missing_report;
  uint32_t lam57_missing_report;
  uint8_t call_pad_byte;  // the one-byte nop of relaxed calls
};

// The x86 link entry.
struct vek_x86_link_sym {
  vek_elf_link_sym elf;
  uint8_t got_kind;
  uint8_t weak_zero_state : 2;  // non-zero: an undefined weak symbol that resolves to 0
  uint8_t skip_finish : 1;
  uint8_t got_relr_collected : 1;
  uint8_t is_tls_get_addr : 1;
  uint8_t defined_protected : 1;
  uint8_t local_refs : 2;  // 0 unknown, 1 not local, 2 local
  uint8_t linker_defined : 1;
  uint8_t nongot_ref_plain_access : 1;
  uint8_t gotoff_referenced : 1;
  uint8_t copy_needed : 1;
  uint8_t : 4;
  int64_t plt_got_slot;  // reference count, then .plt.got offset; -1 none
  int64_t plt_sec_slot;  // reference count, then .plt.sec offset; -1 none
  uint64_t tlsdesc_got_offset;
};
static_assert(std::is_trivially_destructible_v<vek_x86_link_sym>);

struct vek_x86_plt_lazy_layout;
struct vek_x86_plt_direct_layout;
struct vek_x86_plt_sframe_desc;

// A growable array of words (DT_RELR bookkeeping); heap memory freed with
// the table.
struct vek_x86_word_array {
  uint64_t *words;
  uint64_t count;
  uint64_t capacity;
};

// One relative relocation collected for DT_RELR: the input relocation, the
// section holding the place (the input section, or .got for a GOT slot),
// the symbol (a copy of a local one, whose section is kept, or the link
// entry of a global one), the place's offset in that section and its
// run-time address once sized.
struct vek_x86_relative_reloc {
  elf_rela_rec rel;
  vek_section_record *section;
  elf_sym_rec local;
  bool is_local;
  vek_section_record *symbol_section;
  vek_elf_link_sym *entry;
  uint64_t offset;
  uint64_t address;
};
static_assert(std::is_trivially_destructible_v<vek_x86_relative_reloc>);

// A growable array of collected relative relocations; heap memory freed
// with the table.
struct vek_x86_relative_reloc_array {
  vek_x86_relative_reloc *elements;
  uint64_t count;
  uint64_t capacity;
};

struct vek_x86_link_table {
  vek_elf_link_table elf;
  vek_section_record *interp_section;
  vek_section_record *plt_unwind;
  vek_section_record *plt_sec;
  vek_section_record *plt_sec_unwind;
  vek_section_record *plt_got;
  vek_section_record *plt_got_unwind;
  void *plt_sframe_encoder;
  vek_section_record *plt_stacktrace;
  void *plt_sec_sframe_encoder;
  vek_section_record *plt_sec_stacktrace;
  void *plt_got_sframe_encoder;
  vek_section_record *plt_got_stacktrace;
  const unsigned char *plt0_template;
  const unsigned char *plt_entry_template;
  uint32_t plt_entry_size;
  uint32_t plt_has_plt0;
  uint32_t plt_branch_offset;
  uint32_t plt_got_disp_offset;
  uint32_t plt_got_insn_end;
  uint32_t iplt_align_log2;
  const unsigned char *plt_eh_frame_template;
  uint32_t plt_eh_frame_size;
  const vek_x86_plt_lazy_layout *lazy_layout;
  const vek_x86_plt_direct_layout *direct_layout;
  const vek_x86_plt_sframe_desc *sframe_desc;
  int64_t ld_module_got;
  uint64_t gotplt_jump_table_size;
  vek_x86_link_sym *tls_module_base;
  oahash_table *local_ifunc_table;
  chunkpool *local_ifunc_pool;
  uint64_t jump_slot_cursor;
  uint64_t irelative_cursor;
  vek_section_record *unloaded_plt_relocs;
  uint64_t tlsdesc_cursor;
  vek_x86_word_array relr_bitmap;
  vek_x86_relative_reloc_array relative_relocs;
  vek_x86_relative_reloc_array unaligned_relative_relocs;
  uint32_t relr_sizing_passes;
  uint8_t plt0_fill_byte;
  uint8_t got_seen : 1;
  uint8_t pcrel_plt : 1;
  uint64_t (*make_r_info)(uint64_t symbol, uint32_t type);
  uint64_t (*r_sym_of)(uint64_t info);
  bool (*reloc_section_test)(const char *name);
  uint32_t reloc_entry_size;
  uint32_t got_entry_size;
  uint32_t pointer_reloc_type;
  uint32_t relative_reloc_type;
  uint32_t interp_size;
  const char *interp_path;
  const char *tls_get_addr_name;
  const char *relative_reloc_name;
  const char *accumulator_name;
  void (*append_reloc)(vek *output, vek_section_record *section, const elf_rela_rec *reloc);
  void (*write_addend)(vek *output, uint64_t value, unsigned char *place);
  void (*write_got_addend)(vek *output, uint64_t value, unsigned char *place);
  const vek_x86_link_options *link_options;
};
static_assert(std::is_trivially_destructible_v<vek_x86_link_table>);

// The x86 table of a link (kind ELF, target id of the output's backend), or
// null.
vek_x86_link_table *vek_x86_table_of(vek_link_params *info);
inline vek_x86_link_sym *vek_x86_sym(vek_elf_link_sym *h) { return reinterpret_cast<vek_x86_link_sym *>(h); }

vek_strhash_entry *_vek_x86_elf_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name);
void _vek_x86_elf_destroy_link_table(vek *output);
vek_x86_link_table *_vek_x86_elf_set_link_options(vek_link_params *info, const vek_x86_link_options *options);
vek_x86_link_sym *_vek_x86_elf_get_local_ifunc_entry(vek_x86_link_table *table, vek *input, const elf_rela_rec *rel,
                                                     bool create);
bool _vek_x86_elf_resolves_locally(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_x86_elf_early_sizing(vek *output, vek_link_params *info);
void _vek_x86_elf_store_addend64(vek *output, uint64_t value, unsigned char *place);
void _vek_x86_elf_store_addend32(vek *output, uint64_t value, unsigned char *place);

// Shared relocation routines.
bool _vek_elf_x86_valid_reloc_p(vek_section_record *section, vek_link_params *info, vek_x86_link_table *table,
                                const elf_rela_rec *rel, vek_elf_link_sym *entry, const elf_sym_rec *local,
                                const elf_shdr_rec *symtab, bool *no_dynreloc);
void _vek_x86_elf_report_relative_reloc(vek_link_params *info, vek_section_record *section,
                                        vek_elf_link_sym *entry, const elf_sym_rec *local, const char *name,
                                        const elf_rela_rec *rel);
int64_t elf_x86_64_tp_offset(vek_link_params *info, uint64_t address);
int64_t elf_i386_tp_offset(vek_link_params *info, uint64_t address);
uint64_t _vek_x86_elf_dtp_base(vek_link_params *info);
void _vek_x86_elf_set_tls_module_base(vek_link_params *info);

// The relocation scans, and the dynamic-relocation test they share with
// the early making of dynamic relocation sections. local is the local
// symbol (null for a global one), entry its link entry (already followed).
bool elf_x86_64_scan_input_relocs(vek *input, vek_link_params *info, vek_section_record *section,
                                  const elf_rela_rec *relocs);
bool elf_i386_scan_input_relocs(vek *input, vek_link_params *info, vek_section_record *section,
                                const elf_rela_rec *relocs);
bool elf_x86_64_needs_dynreloc(vek *input, vek_link_params *info, vek_section_record *section, uint32_t type,
                               vek_elf_link_sym *entry);
bool elf_i386_needs_dynreloc(vek_link_params *info, vek_section_record *section, uint32_t type,
                             vek_elf_link_sym *entry);
bool elf_x86_64_report_needs_pic(vek_link_params *info, vek *input, vek_section_record *section,
                                 vek_elf_link_sym *entry, elf_shdr_rec *symtab, const elf_sym_rec *local,
                                 const vek_reloc_howto *howto);

// The kind of output a link makes and whether a link entry is defined, as
// every x86 link hook asks them.
namespace x86_link {
inline bool is_pic(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
}
inline bool is_shared(const vek_link_params *info) { return info->output_kind == VEK_LINK_OUTPUT_SHARED; }
inline bool is_pie(const vek_link_params *info) { return info->output_kind == VEK_LINK_OUTPUT_PIE; }
inline bool is_pde(const vek_link_params *info) { return info->output_kind == VEK_LINK_OUTPUT_EXEC; }
inline bool is_executable(const vek_link_params *info) { return is_pde(info) || is_pie(info); }
inline bool defined_kind(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
}
}  // namespace x86_link

#endif
