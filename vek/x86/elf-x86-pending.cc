// Weak stand-ins for the x86 link and GNU-property hooks: each
// answers "not supported" (VEK_ERR_INVALID_OPERATION and a failing result)
// until the x86 link code defines it. The dynamic-relocation classes are
// only asked by a link that has built x86 link tables, which nothing can
// do while they stand, so reaching them is an internal error.
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"

#define VEK_WEAK __attribute__((weak))

namespace {
bool refuse() {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
}  // namespace

VEK_WEAK bool _vek_x86_elf_link_relax_section(vek *, vek_section_record *, vek_link_params *, bool *) {
  return refuse();
}
VEK_WEAK vek_link_table *_vek_x86_elf_new_link_table(vek *) {
  refuse();
  return nullptr;
}
VEK_WEAK bool _vek_x86_elf_prepare_and_check_relocs(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK int64_t elf_x86_64_synthesize_plt_symbols(vek *, int64_t, vek_symbol_record **, int64_t,
                                                   vek_symbol_record **, vek_symbol_record **result) {
  *result = nullptr;
  refuse();
  return -1;
}
VEK_WEAK int64_t elf_i386_get_synthetic_symtab(vek *, int64_t, vek_symbol_record **, int64_t, vek_symbol_record **,
                                               vek_symbol_record **result) {
  *result = nullptr;
  refuse();
  return -1;
}

VEK_WEAK bool _vek_x86_elf_precreate_dynreloc_section(vek *, vek_link_params *, vek_section_record *,
                                                      const elf_rela_rec *) {
  return refuse();
}
VEK_WEAK bool _vek_x86_elf_size_relr_section(vek_link_params *, bool *) { return refuse(); }
VEK_WEAK bool _vek_x86_elf_emit_relr_section(vek_link_params *) { return refuse(); }
VEK_WEAK bool _vek_x86_elf_settle_dynamic_symbol(vek_link_params *, vek_elf_link_sym *) { return refuse(); }
VEK_WEAK bool _vek_x86_elf_finalize_dynamic_sizes(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK vek_section_record *_vek_x86_elf_gc_section_for_reloc(vek_section_record *, vek_link_params *,
                                                               elf_rela_rec *, vek_elf_link_sym *, elf_sym_rec *) {
  refuse();
  return nullptr;
}
VEK_WEAK void _vek_x86_elf_transfer_indirect_symbol(vek_link_params *, vek_elf_link_sym *, vek_elf_link_sym *) {
  refuse();
}
VEK_WEAK void _vek_x86_elf_make_symbol_local(vek_link_params *, vek_elf_link_sym *, bool) { refuse(); }
VEK_WEAK bool _vek_x86_elf_drop_zero_weak_dynsym(vek_link_params *, vek_elf_link_sym *) { return refuse(); }
VEK_WEAK void _vek_x86_elf_note_protected_definition(vek_elf_link_sym *, unsigned int, bool, bool) { refuse(); }
VEK_WEAK bool _vek_x86_elf_dynsym_wants_hash(vek_elf_link_sym *) { return refuse(); }
VEK_WEAK bool _vek_x86_elf_merge_gnu_properties(vek_link_params *, vek *, gnu_property_rec *, vek *,
                                                gnu_property_rec *) {
  return refuse();
}
VEK_WEAK void _vek_x86_elf_prune_gnu_properties(vek_link_params *, gnu_property_node **) { refuse(); }

VEK_WEAK bool elf_x86_64_presize_sections(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK int elf_x86_64_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                         elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}
VEK_WEAK bool elf_x86_64_finish_dynamic_symbol(vek *, vek_link_params *, vek_elf_link_sym *, elf_sym_rec *) {
  return refuse();
}
VEK_WEAK bool elf_x86_64_complete_dynamic_sections(vek *, vek_link_params *, unsigned char *) { return refuse(); }
VEK_WEAK bool elf_x86_64_finish_local_ifunc_symbols(vek *, vek_link_params *, elf_final_link_state *,
                                                    elf_emit_symbol_fn) {
  return refuse();
}
VEK_WEAK elf_reloc_class elf_x86_64_reloc_type_class(vek_link_params *, vek_section_record *, const elf_rela_rec *) {
  _vek_internal_abort(__FILE__, __LINE__, "elf_x86_64_reloc_type_class");
}
VEK_WEAK void elf_x86_64_add_libc_version_needs(elf_version_need_info *) { refuse(); }
VEK_WEAK bool elf_x86_64_reconcile_common_kinds(vek_elf_link_sym *, const elf_sym_rec *, vek_section_record **, bool,
                                                bool, vek *, const vek_section_record *) {
  return refuse();
}
VEK_WEAK vek *elf_x86_64_link_setup_gnu_properties(vek_link_params *) {
  refuse();
  return nullptr;
}

VEK_WEAK bool elf_i386_presize_sections(vek *, vek_link_params *) { return refuse(); }
VEK_WEAK int elf_i386_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                       elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}
VEK_WEAK bool elf_i386_finish_dynamic_symbol(vek *, vek_link_params *, vek_elf_link_sym *, elf_sym_rec *) {
  return refuse();
}
VEK_WEAK bool elf_i386_complete_dynamic_sections(vek *, vek_link_params *, unsigned char *) { return refuse(); }
VEK_WEAK bool elf_i386_finish_local_ifunc_symbols(vek *, vek_link_params *, elf_final_link_state *,
                                                  elf_emit_symbol_fn) {
  return refuse();
}
VEK_WEAK elf_reloc_class elf_i386_reloc_type_class(vek_link_params *, vek_section_record *, const elf_rela_rec *) {
  _vek_internal_abort(__FILE__, __LINE__, "elf_i386_reloc_type_class");
}
VEK_WEAK vek *elf_i386_link_setup_gnu_properties(vek_link_params *) {
  refuse();
  return nullptr;
}

VEK_WEAK bool elf_vxworks_flag_gott_symbol_on_add(vek *, vek_link_params *, elf_sym_rec *, const char **, uint32_t *,
                                                  vek_section_record **, uint64_t *) {
  return refuse();
}
VEK_WEAK int elf_vxworks_flag_gott_symbol_on_output(vek_link_params *, const char *, elf_sym_rec *,
                                                    vek_section_record *, vek_elf_link_sym *) {
  refuse();
  return 0;
}
VEK_WEAK bool elf_vxworks_link_unloaded_plt_relocs(vek *) { return refuse(); }
VEK_WEAK bool elf_vxworks_relocs_to_section_relative(vek *, vek_section_record *, elf_shdr_rec *, elf_rela_rec *,
                                                     vek_elf_link_sym **) {
  return refuse();
}
