// Weak stand-ins for readers that recognition calls but that belong to the
// dynamic-tag, GNU-property, object-attribute and core-note readers, and for
// the link-time maps of rewritten sections. A real definition elsewhere in
// the library replaces each of them at link time.
//
// The stand-ins leave the file's data unread (recognition still succeeds,
// nothing is made up); the link-time maps are only reachable for sections
// whose merge, stabs or .eh_frame information a link has set, which nothing
// can do while they stand, so reaching one is an internal error.
#include "vek/elf/elf.h"
#include "vek/libvek.h"

#define VEK_WEAK __attribute__((weak))

VEK_WEAK bool _vek_elf_read_dt_dynamic_symbols(vek *, const elf_phdr_rec *, const elf_phdr_rec *, uint32_t,
                                               uint64_t) {
  return true;
}

VEK_WEAK bool elf_read_gnu_properties(vek *, elf_note_rec *) { return true; }

VEK_WEAK bool _vek_elf_parse_attributes(vek *, elf_shdr_rec *) { return true; }

VEK_WEAK bool _vek_elf_read_core_note(vek *, elf_note_rec *) { return true; }

VEK_WEAK uint64_t _vek_merged_offset(vek *, vek_section_record **, void *, uint64_t) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_merged_offset");
}

VEK_WEAK uint64_t _vek_stabs_map_offset(vek_section_record *, void *, uint64_t) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_stabs_map_offset");
}

VEK_WEAK uint64_t _vek_elf_eh_frame_offset(vek *, vek_link_params *, vek_section_record *, uint64_t) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_eh_frame_offset");
}

// Copying ELF private section data comes with the copier's ELF support.
VEK_WEAK bool _vek_elf_carry_section_header_fields(vek *, vek_section_record *, vek *, vek_section_record *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
