// Weak stand-ins for the generic ELF services that the readers, the backend
// records and the vector slots name but that no code of the library
// defines: the output relocations and the final link of the ELF linker. A
// definition elsewhere in the library replaces each at link time.
//
// Each answers "not supported" (VEK_ERR_INVALID_OPERATION and a failing
// result).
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

// Stands in for: writing the relocations an ELF link keeps in its output.
VEK_WEAK bool _vek_elf_link_write_out_relocs(vek *, vek_section_record *, elf_shdr_rec *, elf_rela_rec *,
                                             vek_elf_link_sym **) {
  return refuse();
}
// Stands in for: the ELF final link.
VEK_WEAK bool vek_elf_final_link(vek *, vek_link_params *) { return refuse(); }
