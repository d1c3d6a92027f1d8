// STT_GNU_IFUNC symbols in a link: the sections that carry their PLT
// entries, GOT slots and IRELATIVE relocations (".iplt", ".igot.plt" or
// ".igot", ".rel(a).iplt", and ".rel(a).ifunc" in position-independent
// output), and the sizing of one IFUNC symbol.
//
// Traps: an executable without dynamic sections has no .plt, so its IFUNC
// entries go to .iplt with no PLT header; a PC-relative reference forces a
// PLT entry even where data references alone would keep dynamic
// relocations; the pointer-equality refusal is tested for every symbol
// that reaches the allocation, whatever defined it.
#include <cstring>

#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-size.h"

namespace {

bool ifunc_pic(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
}

vek_section_record *ifunc_make(vek *file, const char *name, uint32_t flags, uint32_t align) {
  if (align > 62) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  vek_section_record *s = vek_section_make_flagged(file, name, flags);
  if (s) s->align_log2 = align;
  return s;
}

void ifunc_drop(vek_elf_link_table *t, vek_elf_link_sym *h, vek_elf_dynreloc_tally **head) {
  h->got.offset = t->got_init;
  h->plt.offset = t->plt_init;
  *head = nullptr;
}

}  // namespace

bool _vek_elf_make_ifunc_sections(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (t->sec_rel_ifunc || t->sec_iplt) return true;
  const elf_backend_record *be = elf_backend_of(file);
  const uint32_t flags = be->linker_section_flags;
  const uint32_t align = be->s->file_align_log2;
  const bool rela = elf_backend_flag(be, ELF_BF_PLT_COPY_RELOCS_RELA);
  uint32_t plt_flags = flags | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE;
  if (elf_backend_flag(be, ELF_BF_PLT_UNLOADED))
    plt_flags = flags & ~(uint32_t)(VEK_SECF_CODE | VEK_SECF_CONTENTS | VEK_SECF_LOAD);
  if (elf_backend_flag(be, ELF_BF_READ_ONLY_PLT)) plt_flags |= VEK_SECF_READONLY;

  if (ifunc_pic(info)) {
    t->sec_rel_ifunc = ifunc_make(file, rela ? ".rela.ifunc" : ".rel.ifunc", flags | VEK_SECF_READONLY, align);
    return t->sec_rel_ifunc != nullptr;
  }
  t->sec_iplt = ifunc_make(file, ".iplt", plt_flags, elf_backend_plt_align_power(be));
  if (!t->sec_iplt) return false;
  t->sec_rel_iplt = ifunc_make(file, rela ? ".rela.iplt" : ".rel.iplt", flags | VEK_SECF_READONLY, align);
  if (!t->sec_rel_iplt) return false;
  t->sec_igot_plt =
      ifunc_make(file, elf_backend_flag(be, ELF_BF_USES_GOT_PLT) ? ".igot.plt" : ".igot", flags, align);
  return t->sec_igot_plt != nullptr;
}

bool _vek_elf_allocate_ifunc_dyn_relocs(vek_link_params *info, vek_elf_link_sym *h, vek_elf_dynreloc_tally **head,
                                        uint32_t plt_entry_size, uint32_t plt_header_size, uint32_t got_entry_size,
                                        bool avoid_plt) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !info->output) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  const bool pic = ifunc_pic(info);
  const bool pde = info->output_kind == VEK_LINK_OUTPUT_EXEC;
  bool use_plt = !avoid_plt || h->plt.refcount > 0;
  bool need_dynreloc = !use_plt || pic;

  // A PLT entry in an executable stands for the function's address only
  // when the executable defines it and does not export it.
  if (!need_dynreloc && (!pde || !h->def_by_object) &&
      (h->dynsym_index != -1 || info->export_all_dynamic) && h->pointer_equality_needed) {
    vek *owner = (h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK) && h->base.u2.section
                     ? h->base.u2.section->owner
                     : nullptr;
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error(
          "%F%P: dynamic STT_GNU_IFUNC symbol `%s' with pointer equality in `%pB' can not be used when making an "
          "executable; recompile with -fPIE and relink with -pie\n",
          h->base.root.string, owner);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }

  bool keep = false;
  // Data references need dynamic relocations; a PC-relative one needs
  // the PLT.
  if (need_dynreloc && h->ref_by_object) {
    for (vek_elf_dynreloc_tally *p = *head; p; p = p->next) {
      if (!p->count) continue;
      h->non_got_ref = 1;
      keep = true;
      if (p->pcrel_count) {
        use_plt = true;
        need_dynreloc = pic;
        break;
      }
    }
  }
  if (!keep) {
    // Nothing references it through the PLT or the GOT.
    if (h->plt.refcount <= 0 && h->got.refcount <= 0) {
      ifunc_drop(t, h, head);
      return true;
    }
    if (!h->ref_by_object) {
      _vek_internal_abort("elf-ifunc", __LINE__, __func__);
      return false;
    }
  }

  // The .plt of a dynamic link, else the IFUNC PLT.
  const elf_backend_record *be = elf_backend_of(info->output);
  const elf_class_ops *cls = elf_class_of(info->output);
  const uint64_t reloc_size = elf_backend_flag(be, ELF_BF_PLT_COPY_RELOCS_RELA) ? cls->rela_size : cls->rel_size;
  vek_section_record *plt, *gotplt, *relplt;
  if (t->sec_plt) {
    plt = t->sec_plt;
    gotplt = t->sec_got_plt;
    relplt = t->sec_rel_plt;
    if (plt->size == 0 && use_plt) plt->size += plt_header_size;
  } else {
    plt = t->sec_iplt;
    gotplt = t->sec_igot_plt;
    relplt = t->sec_rel_iplt;
  }

  // The PLT entry, its .got.plt slot and its JUMP_SLOT (or IRELATIVE)
  // relocation.
  if (use_plt) {
    if (!plt || !gotplt || !relplt) {
      _vek_internal_abort("elf-ifunc", __LINE__, __func__);
      return false;
    }
    h->plt.offset = plt->size;
    plt->size += plt_entry_size;
    gotplt->size += got_entry_size;
    relplt->size += reloc_size;
    ++relplt->reloc_total;
  }

  // Dynamic relocations of data references.
  if (!need_dynreloc || !h->non_got_ref) {
    *head = nullptr;
  } else {
    uint64_t count = 0;
    for (vek_elf_dynreloc_tally *p = *head; p; p = p->next) count += p->count;
    t->has_ifunc_resolvers = count != 0;
    vek_section_record *to = pic ? t->sec_rel_ifunc : t->sec_plt ? t->sec_rel_got : t->sec_rel_iplt;
    if (count && !to) {
      _vek_internal_abort("elf-ifunc", __LINE__, __func__);
      return false;
    }
    if (to) {
      to->size += count * reloc_size;
      to->reloc_total += (uint32_t)count;
    }
  }

  // The GOT slot: with a PLT entry the .got.plt slot serves unless the
  // address must be the same everywhere. In a position-independent output
  // a direct reference to a function that resolves locally takes the PLT
  // entry as its address (clang addresses such a function PC-relatively):
  // the GOT must then hold that entry's address too, not the .got.plt
  // slot's resolved one.
  const bool local = h->dynsym_index == -1 || h->made_local || info->output_kind == VEK_LINK_OUTPUT_PIE;
  const bool canonical_plt = use_plt && pic && local && h->non_got_ref && h->got.refcount > 0 && t->sec_got;
  if (use_plt && !canonical_plt &&
      (h->got.refcount <= 0 || (pic && local) || (!pic && !h->pointer_equality_needed) || !t->sec_got)) {
    h->got.offset = ~(uint64_t)0;
    return true;
  }
  if (!use_plt) h->plt.offset = ~(uint64_t)0;
  if (h->got.refcount <= 0) {
    h->got.offset = ~(uint64_t)0;
    return true;
  }
  if (!t->sec_got) {
    _vek_internal_abort("elf-ifunc", __LINE__, __func__);
    return false;
  }
  h->got.offset = t->sec_got->size;
  t->sec_got->size += got_entry_size;
  // The slot's dynamic relocation: GLOB_DAT, or for a canonical PLT entry
  // a relative relocation to it.
  if (need_dynreloc) {
    vek_section_record *to = t->sec_plt ? t->sec_rel_got : t->sec_rel_iplt;
    if (to) {
      to->size += reloc_size;
      ++to->reloc_total;
    }
  }
  return true;
}
