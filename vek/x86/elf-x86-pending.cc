// Weak stand-ins for the x86 hooks of linking and GNU property merging,
// which the x86 records name. Each answers "not supported"
// (VEK_ERR_INVALID_OPERATION and a failing result); a definition
// elsewhere in the library replaces each at link time.
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-tls.h"

#define VEK_WEAK __attribute__((weak))

namespace {
bool refuse() {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
}  // namespace

// Stands in for: adjusting a dynamic symbol (PLT entry or copy relocation).
VEK_WEAK bool _vek_x86_elf_settle_dynamic_symbol(vek_link_params *, vek_elf_link_sym *) { return refuse(); }
// Stands in for: sizing the dynamic sections of an x86 link.
VEK_WEAK bool _vek_x86_elf_finalize_dynamic_sizes(vek *, vek_link_params *) { return refuse(); }
// Stands in for: the layout half of the x86 link set-up (the PLT layout in
// use and the dynamic sections); nothing is chosen and the property file is
// handed back.
VEK_WEAK vek *_vek_x86_elf_link_setup_layout(vek_link_params *, const vek_x86_plt_setup_choice *, vek *file) {
  refuse();
  return file;
}

// Stands in for: applying x86-64 relocations during a link.
VEK_WEAK int elf_x86_64_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                         elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}
// Stands in for: writing the x86-64 PLT, GOT and dynamic relocations of a symbol.
VEK_WEAK bool elf_x86_64_finish_dynamic_symbol(vek *, vek_link_params *, vek_elf_link_sym *, elf_sym_rec *) {
  return refuse();
}
// Stands in for: finishing the x86-64 .dynamic section and PLT header.
VEK_WEAK bool elf_x86_64_complete_dynamic_sections(vek *, vek_link_params *, unsigned char *) { return refuse(); }
// Stands in for: writing the x86-64 PLT entries of local IFUNC symbols.
VEK_WEAK bool elf_x86_64_finish_local_ifunc_symbols(vek *, vek_link_params *, elf_final_link_state *,
                                                    elf_emit_symbol_fn) {
  return refuse();
}

// Stands in for: applying i386 relocations during a link.
VEK_WEAK int elf_i386_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                       elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}
// Stands in for: writing the i386 PLT, GOT and dynamic relocations of a symbol.
VEK_WEAK bool elf_i386_finish_dynamic_symbol(vek *, vek_link_params *, vek_elf_link_sym *, elf_sym_rec *) {
  return refuse();
}
// Stands in for: finishing the i386 .dynamic section and PLT header.
VEK_WEAK bool elf_i386_complete_dynamic_sections(vek *, vek_link_params *, unsigned char *) { return refuse(); }
// Stands in for: writing the i386 PLT entries of local IFUNC symbols.
VEK_WEAK bool elf_i386_finish_local_ifunc_symbols(vek *, vek_link_params *, elf_final_link_state *,
                                                  elf_emit_symbol_fn) {
  return refuse();
}

// Stands in for: marking the VxWorks GOT symbol when a link adds it.
VEK_WEAK bool elf_vxworks_flag_gott_symbol_on_add(vek *, vek_link_params *, elf_sym_rec *, const char **, uint32_t *,
                                                  vek_section_record **, uint64_t *) {
  return refuse();
}
// Stands in for: marking the VxWorks GOT symbol when a link writes it.
VEK_WEAK int elf_vxworks_flag_gott_symbol_on_output(vek_link_params *, const char *, elf_sym_rec *,
                                                    vek_section_record *, vek_elf_link_sym *) {
  refuse();
  return 0;
}
// Stands in for: the section-relative relocations VxWorks outputs keep.
VEK_WEAK bool elf_vxworks_relocs_to_section_relative(vek *, vek_section_record *, elf_shdr_rec *, elf_rela_rec *,
                                                     vek_elf_link_sym **) {
  return refuse();
}
