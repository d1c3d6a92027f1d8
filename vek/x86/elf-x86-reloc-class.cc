// The link-time hooks of the x86 records that sort dynamic relocations and
// name the glibc versions an output needs: dynamic relocations are ordered
// by class (relative first, IFUNC resolvers late, PLT slots last) so the
// dynamic loader can apply them in one sweep, and outputs using DT_RELR or
// marked PLTs depend on the glibc versions that understand them.
//
// Traps: a relocation against an STT_GNU_IFUNC dynamic symbol sorts as an
// IFUNC one whatever its type; x32 keeps the symbol index in the upper
// bits of a 32-bit r_info, so the x86-64 hook asks the link table.
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-link.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

// Whether the relocation's dynamic symbol is an IFUNC; the symbol must be
// readable (an unreadable one is an internal error of the link).
bool ifunc_dynamic_symbol(vek_link_params *info, uint64_t index, const char *source) {
  vek_elf_link_table *et = vek_elf_table_of(info);
  vek_section_record *dynsym = et ? et->sec_dynsym : nullptr;
  if (!dynsym || !dynsym->contents || index == 0 || !info->output) return false;
  const elf_class_ops *cls = elf_class_of(info->output);
  const uint64_t entsize = cls->sizeof_sym;
  elf_sym_rec sym{};
  if (entsize == 0 || index >= dynsym->size / entsize ||
      !cls->symbol_in(info->output, dynsym->contents + index * entsize, nullptr, &sym))
    _vek_internal_abort(source, __LINE__, __func__);
  return elf_st_type(sym.st_info) == STT_GNU_IFUNC;
}

}  // namespace

elf_reloc_class elf_x86_64_reloc_type_class(vek_link_params *info, vek_section_record *, const elf_rela_rec *reloc) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  uint64_t index;
  if (t)
    index = t->r_sym_of(reloc->r_info);
  else
    index = info && info->output && elf_class_of(info->output)->class_byte == ELFCLASS32
                ? (reloc->r_info >> 8) & 0xffffff
                : reloc->r_info >> 32;
  if (ifunc_dynamic_symbol(info, index, "elf64-x86-64")) return ELF_RELOC_IFUNC;
  switch ((uint32_t)(reloc->r_info & 0xff)) {
    case R_X86_64_COPY:
      return ELF_RELOC_COPY;
    case R_X86_64_JUMP_SLOT:
      return ELF_RELOC_PLT;
    case R_X86_64_RELATIVE:
    case R_X86_64_RELATIVE64:
      return ELF_RELOC_RELATIVE;
    case R_X86_64_IRELATIVE:
      return ELF_RELOC_IFUNC;
    default:
      return ELF_RELOC_NORMAL;
  }
}

elf_reloc_class elf_i386_reloc_type_class(vek_link_params *info, vek_section_record *, const elf_rela_rec *reloc) {
  if (ifunc_dynamic_symbol(info, (reloc->r_info >> 8) & 0xffffff, "elf32-i386")) return ELF_RELOC_IFUNC;
  switch ((uint32_t)(reloc->r_info & 0xff)) {
    case R_386_RELATIVE:
      return ELF_RELOC_RELATIVE;
    case R_386_COPY:
      return ELF_RELOC_COPY;
    case R_386_JUMP_SLOT:
      return ELF_RELOC_PLT;
    case R_386_IRELATIVE:
      return ELF_RELOC_IFUNC;
    default:
      return ELF_RELOC_NORMAL;
  }
}

void elf_x86_64_add_libc_version_needs(elf_version_need_info *need) {
  const char *names[3] = {};
  int count = 0;
  vek_link_params *info = need->info;
  if (info->relr_output) names[count++] = "GLIBC_ABI_DT_RELR";
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (t && t->elf.target_id == VEK_X86_64_ELF_DATA && t->link_options && t->link_options->plt_marking)
    names[count++] = "GLIBC_2.36";
  if (count == 0) return;
  _vek_elf_link_add_libc_version_needs(need, names);
}
