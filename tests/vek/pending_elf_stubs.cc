// TEMPORARY test-only stand-in for the ELF section hooks, which are written
// on another branch: the vtable row handler the x86 relocation tables point
// at. Built only while vek/elf/elf.h is absent; the merge deletes this file.
#include "vek/reloc.h"

vek_reloc_result _vek_elf_vtable_reloc_ok(vek *, vek_reloc *, vek_symbol_record *, void *, vek_section_record *,
                                          vek *, const char **) {
  return VEK_RS_OK;
}
