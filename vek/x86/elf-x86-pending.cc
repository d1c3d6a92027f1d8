// Weak stand-ins for the x86 hooks of linking and GNU property merging,
// which the x86 records name. Each answers "not supported"
// (VEK_ERR_INVALID_OPERATION and a failing result), except the two
// dynamic-relocation class hooks, which give every relocation the generic
// class "normal" (sorting by class only orders the output); a definition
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

// Stands in for: relaxing x86 code sections during a link.
VEK_WEAK bool _vek_x86_elf_link_relax_section(vek *, vek_section_record *, vek_link_params *, bool *) {
  return refuse();
}
// Stands in for: sizing the packed relative relocation section (.relr.dyn).
VEK_WEAK bool _vek_x86_elf_size_relr_section(vek_link_params *, bool *) { return refuse(); }
// Stands in for: writing the packed relative relocation section (.relr.dyn).
VEK_WEAK bool _vek_x86_elf_emit_relr_section(vek_link_params *) { return refuse(); }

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
// Stands in for: sorting x86-64 dynamic relocations by class (all count as normal).
VEK_WEAK elf_reloc_class elf_x86_64_reloc_type_class(vek_link_params *info, vek_section_record *section,
                                                     const elf_rela_rec *reloc) {
  return _vek_elf_reloc_class_normal(info, section, reloc);
}
// Stands in for: the glibc version needs of an x86-64 link output.
VEK_WEAK void elf_x86_64_add_libc_version_needs(elf_version_need_info *) { refuse(); }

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
// Stands in for: sorting i386 dynamic relocations by class (all count as normal).
VEK_WEAK elf_reloc_class elf_i386_reloc_type_class(vek_link_params *info, vek_section_record *section,
                                                   const elf_rela_rec *reloc) {
  return _vek_elf_reloc_class_normal(info, section, reloc);
}
