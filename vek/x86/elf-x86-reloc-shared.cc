// Small routines the x86 relocation scans, the TLS transition checks and
// the section relocation of both machines share: the check of relocations
// against absolute symbols in position-independent output, the report line
// of a relative relocation, and the thread-pointer arithmetic of the TLS
// ABIs ("ELF Handling For Thread-Local Storage": variant II puts the TLS
// block below the thread pointer).
//
// Traps: the thread-pointer offset rounds the TLS size up to the larger of
// the backend's alignment and the segment's own; an absolute symbol defined
// by a linker script is not treated as absolute.
#include <cinttypes>
#include <cstdio>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

// True only for PIE and shared outputs; a relocatable or fixed-address executable link gives
// false, which lets the absolute-symbol check below pass at once.
bool pic_output(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
}

// Gives null when the symbol or its table is missing, so callers must substitute an empty string
// before printing.
const char *local_name(vek *file, const elf_shdr_rec *symtab, const elf_sym_rec *local) {
  if (!local || !symtab) return nullptr;
  return vek_elf_symbol_name_text(file, const_cast<elf_shdr_rec *>(symtab), local, nullptr);
}

// Address, size and alignment of the link's TLS segment; false without one.
bool tls_segment(vek_link_params *info, uint64_t *address, uint64_t *size, uint64_t *align) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !t->tls_section) return false;
  *address = t->tls_section->vma;
  *size = t->tls_size;
  uint32_t log2 = 0;
  // The walk ends at the first section without the thread-local flag, so it relies on the TLS
  // sections being adjacent in the list.
  for (vek_section_record *s = t->tls_section; s && (s->flags & VEK_SECF_THREAD_LOCAL); s = s->next)
    if (s->align_log2 > log2) log2 = s->align_log2;
  // An exponent of 63 or more counts as alignment 1, which keeps the shift within 64 bits.
  uint64_t p = log2 < 63 ? (uint64_t)1 << log2 : 1;
  const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
  // The backend's alignment can only raise the result, never lower it.
  if (be && be->tls_segment_align > p) p = be->tls_segment_align;
  *align = p;
  return true;
}

// Division rather than masking, so p need not be a power of two: z = 0x14 with p = 0x10 gives
// 0x20. A sum that would wrap saturates at UINT64_MAX.
uint64_t align_up(uint64_t z, uint64_t p) {
  if (p <= 1) return z;
  if (z > UINT64_MAX - (p - 1)) return UINT64_MAX;
  return (z + p - 1) / p * p;
}

}  // namespace

bool _vek_elf_x86_valid_reloc_p(vek_section_record *section, vek_link_params *info, vek_x86_link_table *table,
                                const elf_rela_rec *rel, vek_elf_link_sym *entry, const elf_sym_rec *local,
                                const elf_shdr_rec *symtab, bool *no_dynreloc) {
  *no_dynreloc = false;
  // A null entry means a local symbol, which always binds locally. A global that may be preempted
  // is left alone, since its final value is not known here.
  if (!pic_output(info) || !(!entry || _vek_elf_symbol_resolves_locally(entry, info, false))) return true;
  bool absolute;
  if (entry)
    absolute = (entry->base.kind == VEK_LS_DEFINED || entry->base.kind == VEK_LS_DEF_WEAK) &&
               entry->base.u2.section == &vek_absolute_section && !entry->base.script_defined;
  else
    absolute = local && local->st_shndx == SHN_ABS;
  if (!absolute) return true;
  const bool x86_64 = table->elf.target_id == VEK_X86_64_ELF_DATA;
  uint32_t type = (uint32_t)(rel->r_info & 0xff);
  // Drops the 0x80 mark of a relaxed relocation, so that it compares equal to its plain type.
  if (x86_64) type &= 0x7f;
  bool allowed;
  // The accepted types store the constant itself or reach it through a GOT slot. A PC-relative
  // distance to a fixed address would change with the load address, so those types are refused.
  if (x86_64)
    allowed = type == R_X86_64_64 || type == R_X86_64_32 || type == R_X86_64_32S || type == R_X86_64_16 ||
              type == R_X86_64_8 || type == R_X86_64_GOTPCREL || type == R_X86_64_GOTPCRELX ||
              type == R_X86_64_REX_GOTPCRELX;
  else
    allowed = type == R_386_32 || type == R_386_16 || type == R_386_8 || type == R_386_GOT32 || type == R_386_GOT32X;
  // The value does not move with the output, so the caller is told that no dynamic relocation is
  // needed.
  if (allowed) {
    *no_dynreloc = true;
    return true;
  }
  vek *file = section->owner;
  const vek_reloc_howto *howto = x86_64 ? elf_x86_64_howto_for_type(file, type) : elf_i386_howto_for_type(type);
  if (!howto) _vek_internal_abort("elfxx-x86", 1, __func__);
  const char *name = entry ? entry->base.root.string : local_name(file, symtab, local);
  info->callbacks->emit_error("%F%P: %pB: relocation %s against absolute symbol `%s' in section `%pA' is disallowed\n",
                              file, howto->name, name ? name : "", section);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

void _vek_x86_elf_report_relative_reloc(vek_link_params *info, vek_section_record *section,
                                        vek_elf_link_sym *entry, const elf_sym_rec *local, const char *name,
                                        const elf_rela_rec *rel) {
  // A linker-created section has no input file to blame, so the output is named instead.
  vek *reporter = (section->flags & VEK_SECF_LINKER_CREATED) ? info->output : section->owner;
  const char *symbol = entry ? entry->base.root.string : nullptr;
  if (!symbol && local && section->owner && elf_data(section->owner))
    symbol = local_name(section->owner, &elf_data(section->owner)->symtab_header, local);
  if (!symbol) symbol = "";
  // The addend is printed only for RELA sections; REL keeps it in the section bytes.
  if (section->state & VEK_SECST_USE_RELA)
    info->callbacks->emit_info(
        "%pB: %s (offset: 0x%v, info: 0x%v, addend: 0x%v) against '%s' for section '%pA' in %pB\n", info->output,
        name, rel->r_offset, rel->r_info, (uint64_t)rel->r_addend, symbol, section, reporter);
  else
    info->callbacks->emit_info("%pB: %s (offset: 0x%v, info: 0x%v) against '%s' for section '%pA' in %pB\n",
                               info->output, name, rel->r_offset, rel->r_info, symbol, section, reporter);
}

// Offsets come out negative, as the block lies below the thread pointer: start 0x1000, size 0x14,
// alignment 0x10 and address 0x1004 give 4 - 0x20 = -0x1c. Without a TLS segment the result is 0,
// with no error.
int64_t elf_x86_64_tp_offset(vek_link_params *info, uint64_t address) {
  uint64_t a, z, p;
  if (!tls_segment(info, &a, &z, &p)) return 0;
  return (int64_t)(address - a - align_up(z, p));
}

// The opposite sign to the x86-64 routine: the same numbers give +0x1c. Callers that need the
// negative form negate it themselves.
int64_t elf_i386_tp_offset(vek_link_params *info, uint64_t address) {
  uint64_t a, z, p;
  if (!tls_segment(info, &a, &z, &p)) return 0;
  return (int64_t)(align_up(z, p) + a - address);
}

// Subtracted from a symbol's address to give its offset in the module's TLS block; 0 without a
// segment leaves the address unchanged.
uint64_t _vek_x86_elf_dtp_base(vek_link_params *info) {
  uint64_t a, z, p;
  return tls_segment(info, &a, &z, &p) ? a : 0;
}

// Runs at the start of each section's relocation, before symbol values are read, and stores the
// same size each time. Shared and relocatable outputs keep the symbol's existing value.
void _vek_x86_elf_set_tls_module_base(vek_link_params *info) {
  if (info->output_kind != VEK_LINK_OUTPUT_EXEC && info->output_kind != VEK_LINK_OUTPUT_PIE) return;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t || !t->tls_module_base) return;
  t->tls_module_base->elf.base.u3.value = t->elf.tls_size;
}
