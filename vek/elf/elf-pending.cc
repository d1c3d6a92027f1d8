// Weak stand-ins for readers that recognition calls but that belong to the
// dynamic-tag, GNU-property and object-attribute readers, and for
// the link-time maps of rewritten sections. A real definition elsewhere in
// the library replaces each of them at link time.
//
// The stand-ins leave the file's data unread (recognition still succeeds,
// nothing is made up); the link-time maps are only reachable for sections
// whose merge, stabs or .eh_frame information a link has set, which nothing
// can do while they stand, so reaching one is an internal error.
#include "vek/elf/elf-link.h"
#include "vek/libvek.h"

#define VEK_WEAK __attribute__((weak))

VEK_WEAK bool _vek_elf_read_dt_dynamic_symbols(vek *, const elf_phdr_rec *, const elf_phdr_rec *, uint32_t,
                                               uint64_t) {
  return true;
}

VEK_WEAK bool elf_read_gnu_properties(vek *, elf_note_rec *) { return true; }

VEK_WEAK bool _vek_elf_parse_attributes(vek *, elf_shdr_rec *) { return true; }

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

// ---------------------------------------------------------------------------
// Generic hooks of the linker, the writer and the copier that the backend
// records name. Until those are built each answers
// "not supported".

namespace {
bool refuse() {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
}  // namespace

VEK_WEAK bool _vek_elf_make_dynamic_sections(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK bool _vek_elf_check_gnu_osabi_features(vek *) { return refuse(); }
VEK_WEAK bool _vek_elf_prepare_file_header(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK bool _vek_elf_link_write_out_relocs(vek *, vek_section_record *, elf_shdr_rec *, elf_rela_rec *,
                                             vek_elf_link_sym **) {
  return refuse();
}
VEK_WEAK void _vek_elf_pick_dynsym_index_section(vek *, vek_link_params *) { refuse(); }
VEK_WEAK void _vek_elf_link_add_relr_version_need(elf_version_need_info *) { refuse(); }
VEK_WEAK bool _vek_elf_copy_secondary_reloc_links(const vek *, vek *, const elf_shdr_rec *, elf_shdr_rec *) {
  return refuse();
}
VEK_WEAK bool _vek_elf_read_secondary_relocs(vek *, vek_section_record *, vek_symbol_record **, bool) {
  return refuse();
}
VEK_WEAK bool _vek_elf_emit_secondary_relocs(vek *, vek_section_record *) { return refuse(); }
VEK_WEAK vek_elf_link_sym *_vek_elf_archive_find_symbol(vek *, vek_link_params *, const char *) {
  refuse();
  return nullptr;
}
VEK_WEAK bool _vek_elf_report_as_needed_action(vek *, vek_link_params *, int) { return refuse(); }
VEK_WEAK bool _vek_elf_adjust_header_for_pie(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK void _vek_elf_gc_keep_root_symbols(vek_link_params *) { refuse(); }
VEK_WEAK bool vek_elf_gc_keep_dynamically_referenced(vek_elf_link_sym *, void *) { return refuse(); }
VEK_WEAK bool _vek_elf_gc_keep_extra_sections(vek_link_params *,
                                              vek_section_record *(*)(vek_section_record *, vek_link_params *,
                                                                      elf_rela_rec *, vek_elf_link_sym *,
                                                                      elf_sym_rec *)) {
  return refuse();
}
VEK_WEAK uint32_t _vek_elf_discarded_reloc_policy(vek_section_record *) {
  refuse();
  return 0;
}
