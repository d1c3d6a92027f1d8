// Weak stand-ins for the generic ELF services that the readers, the backend
// records and the vector slots name but that no code of the library
// defines: the kept copies of discarded group members and the generic hooks
// of the ELF linker. A definition elsewhere in the library replaces each at
// link time.
//
// Each answers "not supported" (VEK_ERR_INVALID_OPERATION and a failing
// result); the kept-section lookup is reachable only from a link that
// discards group members, so reaching it is an internal error.
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"

#define VEK_WEAK __attribute__((weak))

namespace {
bool refuse() {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
}  // namespace

// Stands in for: the kept copy of a discarded COMDAT section. Only a link
// that discards group members reaches it.
VEK_WEAK vek_section_record *_vek_elf_resolve_kept_section(vek_section_record *, vek_link_params *) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_resolve_kept_section");
}

// Stands in for: the root symbols of ELF section garbage collection.
VEK_WEAK void _vek_elf_gc_keep_root_symbols(vek_link_params *) { refuse(); }
// Stands in for: keeping sections of dynamically referenced symbols in garbage collection.
VEK_WEAK bool vek_elf_gc_keep_dynamically_referenced(vek_elf_link_sym *, void *) { return refuse(); }
// Stands in for: the sections garbage collection keeps besides those reached by relocations.
VEK_WEAK bool _vek_elf_gc_keep_extra_sections(vek_link_params *,
                                              vek_section_record *(*)(vek_section_record *, vek_link_params *,
                                                                      elf_rela_rec *, vek_elf_link_sym *,
                                                                      elf_sym_rec *)) {
  return refuse();
}
// Stands in for: what an ELF link does with relocations against discarded sections.
VEK_WEAK uint32_t _vek_elf_discarded_reloc_policy(vek_section_record *) {
  refuse();
  return 0;
}
