// VxWorks i386 output: the relocations of the PLT that the VxWorks loader
// applies itself (".rel.plt.unloaded") link to the symbol table and to
// ".plt" before the file header is written.
#include "vek/elf/elf-syms.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"

bool elf_vxworks_link_unloaded_plt_relocs(vek *file) {
  vek_section_record *unloaded = vek_lookup_section(file, ".rel.plt.unloaded");
  if (!unloaded) unloaded = vek_lookup_section(file, ".rela.plt.unloaded");
  if (unloaded && elf_section_data(unloaded)) {
    elf_shdr_rec *h = &elf_section_data(unloaded)->own_header;
    h->sh_link = elf_data(file)->symtab_section;
    vek_section_record *plt = vek_lookup_section(file, ".plt");
    if (plt && elf_section_data(plt)) h->sh_info = (uint32_t)elf_section_data(plt)->elf_index;
  }
  return _vek_elf_check_gnu_osabi_features(file);
}
