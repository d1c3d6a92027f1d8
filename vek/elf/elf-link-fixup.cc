// The per-entry rules that settle an ELF link entry once every input is in:
// the flag fix-up, the dynamic adjustment that hands dynamic symbols to the
// back end (PLT, copy relocation, GOT), the placement of copy-relocated
// symbols in .dynbss, the text-relocation finding, the sweep after section
// garbage collection and the move of symbol values into merged sections.
//
// Traps: a weak alias is adjusted only after its strong definition, through
// a recursive call, so `dyn_adjusted` is set after the no-adjustment test
// and before the recursion; the alignment a copy relocation gets is the
// largest power of two dividing the symbol's value, capped by its section.
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/libvek.h"

namespace {

bool fix_defined(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
}
bool fix_undefined(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK;
}
// A null file counts as not ELF, so callers can pass a section's owner unchecked.
bool fix_is_elf(const vek *f) { return f && f->target->format_family == VEK_FLAVOUR_ELF; }
bool fix_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}
bool fix_pic(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
}
// The symbolic-binding test of an entry.
bool fix_binds_symbolically(const vek_link_params *info, const vek_elf_link_sym *h) {
  // A unique symbol must resolve to one definition across the whole process, so no option may bind
  // it locally. For other symbols a dynamic list makes everything outside the list bind locally.
  if (h->unique_global) return false;
  return info->symbolic_binding || h->start_stop || (info->has_dynamic_list && !h->dynamic_by_request);
}
// The file that holds the dynamic sections decides the backend, and the output is the fallback
// while there is none. The result can be null, so the hooks are called only after a test.
const elf_backend_record *fix_backend(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek *owner = t && t->dyn_owner ? t->dyn_owner : info->output;
  return owner ? elf_backend_of(owner) : nullptr;
}

}  // namespace

bool _vek_elf_settle_symbol_flags(vek_elf_link_sym *h, vek_elf_fixup_state *st) {
  vek_link_params *info = st->info;
  if (h->from_non_elf) {
    vek_elf_link_sym *e = h;
    while (e->base.kind == VEK_LS_INDIRECT) e = reinterpret_cast<vek_elf_link_sym *>(e->base.u2.target);
    // The definition may have ended up elsewhere than in the non-ELF file that named the symbol.
    // If it lies in a section owned by an ELF file, the non-ELF file merely referred to it;
    // otherwise the symbol is counted as defined by a regular object.
    if (!fix_defined(e) || (e->base.u2.section && fix_is_elf(e->base.u2.section->owner))) {
      h->ref_by_object = 1;
      h->strong_ref_by_object = 1;
    } else {
      h->def_by_object = 1;
    }
    // An index of -1 means the symbol has no .dynsym entry yet. It needs one as soon as a shared
    // library defines it or refers to it.
    if (h->dynsym_index == -1 && (h->def_by_shared || h->ref_by_shared)) {
      if (!vek_elf_link_enter_dynamic_symbol(info, h)) {
        st->failed = true;
        return false;
      }
    }
  } else if (fix_defined(h) && !h->def_by_object) {
    vek_section_record *s = h->base.u2.section;
    if (s && ((s->owner && !fix_is_elf(s->owner)) ||
              (!s->owner && vek_is_absolute_section(s) && !h->def_by_shared)))
      h->def_by_object = 1;
  }

  // The hook runs after the flags above are settled and before the tests below, so it sees the
  // corrected flags and its own changes still count.
  const elf_backend_record *be = fix_backend(info);
  if (be && be->fixup_symbol_hook && !be->fixup_symbol_hook(info, h)) return false;

  // This catches a strong definition that neither flag has recorded. It is credited to the regular
  // objects unless its section belongs to a shared library or a plugin object, whose definitions
  // must not pass for regular ones.
  if (h->base.kind == VEK_LS_DEFINED && h->ref_by_object && !h->def_by_object && !h->def_by_shared) {
    vek_section_record *s = h->base.u2.section;
    vek *owner = s ? s->owner : nullptr;
    if (!owner || !(owner->file_flags & (VEK_FILE_DYNAMIC | VEK_FILE_PLUGIN_OBJECT))) h->def_by_object = 1;
  }

  const uint32_t vis = vek_elf_visibility(h);
  // The first matching case wins. An undefined weak symbol with non-default visibility is hidden
  // because no other module may supply it, so a dynamic entry could never be resolved.
  if (fix_undefined(h) && h->symtab_index == -3) {
    _vek_elf_hide_through_backend(info, h, true);
  } else if (h->base.kind == VEK_LS_UNDEF_WEAK && vis != STV_DEFAULT) {
    _vek_elf_hide_through_backend(info, h, true);
  } else if (fix_executable(info) && h->version_state == ELF_VERSION_HIDDEN && h->def_by_object &&
             !h->ref_by_shared && !h->dynamic_by_request && !info->export_all_dynamic) {
    _vek_elf_hide_through_backend(info, h, true);
  } else if (h->needs_plt && fix_pic(info) && vek_elf_table_of(info) && h->def_by_object &&
             (fix_binds_symbolically(info, h) || vis != STV_DEFAULT)) {
    // The PLT entry is not needed; only internal and hidden symbols go local.
    _vek_elf_hide_through_backend(info, h, vis == STV_INTERNAL || vis == STV_HIDDEN);
  }

  // The aliases of one definition form a ring through alias.alias, and the strong definition is
  // the member whose is_weak_alias is clear. The search also stops on returning to h, so a ring
  // without such a member cannot loop forever.
  if (h->is_weak_alias) {
    vek_elf_link_sym *def = h->alias.alias;
    while (def && def != h && def->is_weak_alias) def = def->alias.alias;
    if (def && (def->def_by_object || !fix_defined(def))) {
      // The definition is no longer one a weak alias can lean on.
      for (vek_elf_link_sym *m = def->alias.alias; m && m != def; m = m->alias.alias) m->is_weak_alias = 0;
      h->is_weak_alias = 0;
    } else if (def) {
      vek_elf_link_sym *e = h;
      while (e->base.kind == VEK_LS_INDIRECT) e = reinterpret_cast<vek_elf_link_sym *>(e->base.u2.target);
      // The branch above has already taken definitions made by a regular object and entries no
      // longer defined, so what remains must come from a shared library. The asserts hold the code
      // to that.
      VEK_ASSERT(fix_defined(e));
      VEK_ASSERT(def->def_by_shared);
      _vek_elf_copy_indirect_through_backend(info, def, e);
    }
  }
  return true;
}

bool _vek_elf_place_dynamic_symbol(vek_link_sym *entry, void *data) {
  auto *st = static_cast<vek_elf_fixup_state *>(data);
  vek_link_params *info = st->info;
  if (!vek_elf_table_of(info)) return false;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->base.kind == VEK_LS_INDIRECT) return true;
  // The flags must be settled first, because the test for symbols that need no adjustment reads
  // def_by_object, ref_by_object and needs_plt.
  if (!_vek_elf_settle_symbol_flags(h, st)) return false;

  if (h->base.kind == VEK_LS_UNDEF_WEAK) {
    // The setting has three states: zero hides every undefined weak symbol, a positive value
    // exports those that objects refer to with default visibility and no hiding version script,
    // and a negative value leaves the symbol as it is.
    if (info->dynamic_undefined_weak == 0) {
      _vek_elf_hide_through_backend(info, h, true);
    } else if (info->dynamic_undefined_weak > 0 && h->ref_by_object && vek_elf_visibility(h) == STV_DEFAULT &&
               !(info->version_script && vek_version_hides_symbol(info->version_script, h->base.root.string))) {
      if (!vek_elf_link_enter_dynamic_symbol(info, h)) {
        st->failed = true;
        return false;
      }
    }
  }

  if (!h->needs_plt && h->elf_type != STT_GNU_IFUNC) {
    bool alias_dynamic = false;
    if (h->is_weak_alias) {
      vek_elf_link_sym *def = h->alias.alias;
      while (def && def != h && def->is_weak_alias) def = def->alias.alias;
      alias_dynamic = def && def->dynsym_index != -1;
    }
    // Only a symbol defined solely by a shared library and used by an object goes on to the
    // backend. A weak alias no object refers to also goes on if its strong definition is already
    // in .dynsym. All others get the table's initial PLT offset and are finished.
    if (h->def_by_object || !h->def_by_shared || (!h->ref_by_object && !alias_dynamic)) {
      vek_elf_link_table *t = vek_elf_table_of(info);
      h->plt.offset = t->plt_offset_init;
      return true;
    }
  }

  // An entry that left at the test above stays unmarked on purpose. A strong definition visited
  // first with no object reference returns there; when its weak alias later sets ref_by_object and
  // calls again, it passes the test and is adjusted.
  if (h->dyn_adjusted) return true;
  h->dyn_adjusted = 1;

  if (h->is_weak_alias) {
    vek_elf_link_sym *def = h->alias.alias;
    while (def && def != h && def->is_weak_alias) def = def->alias.alias;
    if (def && def != h) {
      def->ref_by_object = 1;
      if (!_vek_elf_place_dynamic_symbol(&def->base, st)) return false;
    }
  }

  // A copy relocation reserves h->size bytes, so a size of zero would reserve nothing. This is
  // only a warning and the adjustment continues.
  if (h->size == 0 && h->elf_type == STT_NOTYPE && !h->needs_plt && info->callbacks && info->callbacks->emit_error)
    info->callbacks->emit_error("warning: type and size of dynamic symbol `%s' are not defined",
                                h->base.root.string);

  const elf_backend_record *be = fix_backend(info);
  if (be && be->adjust_dynamic_symbol_hook && !be->adjust_dynamic_symbol_hook(info, h)) {
    st->failed = true;
    return false;
  }
  return true;
}

bool _vek_elf_place_copy_reloc_symbol(vek_link_params *info, vek_elf_link_sym *h, vek_section_record *dynbss) {
  vek_section_record *from = h->base.u2.section;
  uint32_t power = from ? from->align_log2 : 0;
  // The symbol's value limits the alignment it can rely on. With a section alignment of 2^5 and a
  // value of 0x1008, the low five and four bits are not zero but the low three are, so power drops
  // from 5 to 3 and the symbol gets 8-byte alignment.
  const uint64_t value = h->base.u3.value;
  while (power > 0 && (value & ((1ull << power) - 1)) != 0) --power;
  if (power > dynbss->align_log2) {
    if (power > 62) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    // The section's alignment is only ever raised, since symbols placed earlier may rely on the
    // present one.
    dynbss->align_log2 = power;
  }
  const uint64_t align = 1ull << power;
  uint64_t offset = dynbss->size;
  if (offset > ~(uint64_t)0 - (align - 1))
    offset = ~(uint64_t)0;
  else
    offset = (offset + align - 1) & ~(align - 1);
  // The padding is added to the size first, so the symbol starts at the aligned end. With a size
  // of 0x14 and 8-byte alignment it lands at 0x18, and a 4-byte symbol leaves the size at 0x1c.
  dynbss->size = offset;
  h->base.u2.section = dynbss;
  h->base.u3.value = offset;
  dynbss->size += h->size;

  // A library may bind its own references to a protected symbol directly, so after a copy the
  // library and the executable could use two different objects. Zero asks for the message, a
  // negative setting leaves it to the backend flag and a positive one silences it. The symbol is
  // placed in any case.
  if (h->protected_in_shared) {
    const elf_backend_record *be = dynbss->owner ? elf_backend_of(dynbss->owner) : nullptr;
    bool dangerous = info->extern_protected_data == 0 ||
                     (info->extern_protected_data < 0 && be &&
                      !elf_backend_flag(be, ELF_BF_PROTECTED_DATA_EXTERNAL));
    if (dangerous && info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%P: copy reloc against protected `%pT' is dangerous\n", h->base.root.string);
  }
  return true;
}

bool _vek_elf_note_text_relocs(vek_link_sym *entry, void *data) {
  auto *info = static_cast<vek_link_params *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->base.kind == VEK_LS_INDIRECT) return true;
  for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) {
    vek_section_record *out = p->section ? p->section->out_section : nullptr;
    if (!out || !(out->flags & VEK_SECF_READONLY)) continue;
    info->dt_flags |= 4;  // DF_TEXTREL
    const vek_link_callbacks *cb = info->callbacks;
    if (cb && cb->emit_map_note)
      cb->emit_map_note("%pB: dynamic relocation against `%pT' in read-only section `%pA'\n", p->section->owner,
                        h->base.root.string, p->section);
    if (info->textrel_check != 0 && cb && cb->emit_error)
      cb->emit_error("%P: %pB: warning: relocation against `%s' in read-only section `%pA'\n", p->section->owner,
                     h->base.root.string, p->section);
    // False ends the walk and is no failure: one finding is enough to set the flag, so at most one
    // symbol is reported.
    return false;
  }
  return true;
}

// The same test as in the walk above but without its side effects. It returns the input section
// holding the relocation, not the read-only output section, or null if there is none.
vek_section_record *_vek_elf_first_readonly_dynreloc_section(vek_elf_link_sym *h) {
  for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) {
    vek_section_record *out = p->section ? p->section->out_section : nullptr;
    if (out && (out->flags & VEK_SECF_READONLY)) return p->section;
  }
  return nullptr;
}

bool _vek_elf_sweep_symbol(vek_link_sym *entry, void *data) {
  auto *st = static_cast<vek_elf_sweep_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->gc_marked) return true;
  bool drop = false;
  if (fix_undefined(h)) {
    drop = true;
  } else if (fix_defined(h)) {
    // A strong definition that no shared library made counts as regular even if def_by_object is
    // clear. It survives only if its section was marked, while an unmarked symbol defined only by
    // a shared library is dropped.
    bool regular_or_common = h->def_by_object || (h->base.kind == VEK_LS_DEFINED && !h->def_by_shared);
    vek_section_record *s = h->base.u2.section;
    drop = !(regular_or_common && s && (s->state & VEK_SECST_GC_MARK));
  }
  if (!drop) return true;
  if (st->hide)
    st->hide(st->info, h, true);
  else
    _vek_elf_make_symbol_local(st->info, h, true);
  // With these flags cleared, later passes no longer see the dropped symbol as used or defined by
  // an object.
  h->ref_by_object = 0;
  h->def_by_object = 0;
  h->strong_ref_by_object = 0;
  return true;
}

bool _vek_elf_symbol_to_merged_offset(vek_link_sym *entry, void *data) {
  auto *output = static_cast<vek *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (!fix_defined(h)) return true;
  vek_section_record *s = h->base.u2.section;
  if (!s || !(s->flags & VEK_SECF_MERGE) || vek_section_info_kind(s) != VEK_SEC_INFO_MERGE) return true;
  vek_elf_section_rec *es = elf_section_data(s);
  // The section is passed by address because merging can move the data into another section;
  // section and value must then change together, as the new offset has no meaning in the old
  // section.
  h->base.u3.value = _vek_merged_offset(output, &h->base.u2.section, es ? es->private_info : nullptr,
                                        h->base.u3.value);
  return true;
}
