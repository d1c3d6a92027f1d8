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


// Stands in for: applying x86-64 relocations during a link.
VEK_WEAK int elf_x86_64_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                         elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}

// Stands in for: applying i386 relocations during a link.
VEK_WEAK int elf_i386_relocate_section(vek *, vek_link_params *, vek *, vek_section_record *, unsigned char *,
                                       elf_rela_rec *, elf_sym_rec *, vek_section_record **) {
  refuse();
  return 0;
}
