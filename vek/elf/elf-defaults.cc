// Small generic defaults of the backend record that need no linker state:
// unwind-table address sizes and encodings, the dynamic-relocation class,
// the section-symbol rule of .dynsym and the function-symbol test.
#include "util/dwconst.h"
#include "vek/elf/elf-link.h"
#include "vek/libvek.h"

uint32_t _vek_elf_fde_address_bytes(vek *file, vek_section_record *) {
  return elf_class_of(file)->address_bits == 64 ? 8 : 4;
}

bool _vek_elf_eh_frame_allow_relative(vek *, vek_link_params *, vek_section_record *) { return true; }

// A pc-relative 4-byte value.
uint32_t _vek_elf_eh_address_pcrel(vek *, vek_link_params *, vek_section_record *output_section, uint64_t offset,
                                   vek_section_record *location_section, uint64_t location_offset, uint64_t *value) {
  uint64_t location = location_section->out_section->vma + location_section->out_offset + location_offset;
  *value = output_section->vma + offset - location;
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

elf_reloc_class _vek_elf_reloc_class_normal(vek_link_params *, vek_section_record *, const elf_rela_rec *) {
  return ELF_RELOC_NORMAL;
}

bool _vek_elf_skip_section_dynsym_always(vek *, vek_link_params *, vek_section_record *) { return true; }

uint64_t _vek_elf_symbol_as_function(vek_symbol_record *symbol, vek_section_record *section, uint64_t *address) {
  const uint32_t not_code = VEK_SYM_SECTION | VEK_SYM_FILE | VEK_SYM_OBJECT | VEK_SYM_THREAD_LOCAL | VEK_SYM_RELC |
                            VEK_SYM_SRELC;
  if ((symbol->flags & not_code) || symbol->section != section) return 0;
  // A synthetic symbol is a plain library symbol without the ELF record.
  if (symbol->flags & VEK_SYM_SYNTHETIC) {
    *address = symbol->value;
    return 1;
  }
  const auto *es = reinterpret_cast<const elf_symbol_rec *>(symbol);
  uint64_t size = es->internal.st_size;
  if (size == 0 && (symbol->flags & VEK_SYM_LOCAL) && elf_st_type(es->internal.st_info) == STT_NOTYPE &&
      elf_st_visibility(es->internal.st_other) == STV_HIDDEN)
    return 0;
  *address = symbol->value;
  return size ? size : 1;
}
