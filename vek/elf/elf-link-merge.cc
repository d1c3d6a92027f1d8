// Merging a new global symbol of an ELF input into the link table before
// the generic adder applies it: regular objects win over shared objects,
// strong over weak, common sizes stay safe, versioned names flip their
// indirections, and TLS/non-TLS clashes stop the link.
//
// Traps: HI (the entry named) and E (HI followed through indirect and
// warning entries) differ for versioned names and warnings, and several
// rules set flags on both; an entry on the undefined list keeps its place
// there when it is made undefined again.
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"

namespace {

constexpr unsigned k_stt_notype = 0, k_stt_tls = 6;
constexpr unsigned k_stb_weak = 2;

bool merge_is_ir(const vek *f) { return f && (f->file_flags & VEK_FILE_PLUGIN_OBJECT); }
bool merge_is_dynamic(const vek *f) { return f && (f->file_flags & VEK_FILE_DYNAMIC); }

bool merge_on_undefined_list(vek_link_params *info, vek_elf_link_sym *h) {
  return h->base.undefined_next != nullptr || info->link_table->undefined_tail == &h->base;
}

// The version text after the last '@' of a name, or null.
const char *merge_version_text(const char *name) {
  const char *at = std::strrchr(name, '@');
  return at && at[1] ? at + 1 : nullptr;
}

bool merge_type_is_code(vek *f, unsigned type) {
  if (type == k_stt_notype) return false;
  const elf_backend_record *be = elf_backend_of(f);
  if (be->function_type_hook) return be->function_type_hook(type);
  return type == 2 || type == 10;
}

}  // namespace

void _vek_elf_hide_through_backend(vek_link_params *info, vek_elf_link_sym *h, bool force_local) {
  const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
  if (be && be->hide_symbol_hook)
    be->hide_symbol_hook(info, h, force_local);
  else
    _vek_elf_make_symbol_local(info, h, force_local);
}

void _vek_elf_copy_indirect_through_backend(vek_link_params *info, vek_elf_link_sym *direct,
                                            vek_elf_link_sym *indirect) {
  const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
  if (be && be->copy_indirect_hook)
    be->copy_indirect_hook(info, direct, indirect);
  else
    _vek_elf_transfer_indirect_symbol(info, direct, indirect);
}

void _vek_elf_merge_st_other(vek *file, vek_elf_link_sym *h, unsigned st_other, vek_section_record *section,
                             bool definition, bool dynamic) {
  const elf_backend_record *be = elf_backend_of(file);
  if (be->merge_attribute_hook) be->merge_attribute_hook(h, st_other, definition, dynamic);
  unsigned vis = st_other & 3;
  if (!dynamic) {
    // internal < hidden < protected < default, compared as visibility - 1.
    if (vis - 1 < (unsigned)(h->other & 3) - 1) h->other = (uint8_t)((h->other & ~3u) | vis);
  } else if (definition && vis != 0 && section && !(section->flags & VEK_SECF_READONLY)) {
    h->protected_in_shared = 1;
  }
}

int _vek_elf_weak_alias_order(const void *a, const void *b) {
  auto *h1 = *static_cast<vek_elf_link_sym *const *>(a);
  auto *h2 = *static_cast<vek_elf_link_sym *const *>(b);
  uint64_t v1 = h1->base.u3.value, v2 = h2->base.u3.value;
  if (v1 != v2) return v1 < v2 ? -1 : 1;
  uint32_t i1 = h1->base.u2.section ? h1->base.u2.section->id : 0;
  uint32_t i2 = h2->base.u2.section ? h2->base.u2.section->id : 0;
  if (i1 != i2) return i1 < i2 ? -1 : 1;
  if (h1->size != h2->size) return h1->size < h2->size ? -1 : 1;
  if (h1->elf_type != h2->elf_type) return h1->elf_type < h2->elf_type ? -1 : 1;
  const char *n1 = h1->base.root.string, *n2 = h2->base.root.string;
  for (;; ++n1, ++n2) {
    if (*n1 == *n2) {
      if (!*n1) return 0;
      continue;
    }
    if (*n1 == '_') return -1;
    if (*n2 == '_') return 1;
    return (int)(unsigned char)*n1 - (int)(unsigned char)*n2;
  }
}

bool _vek_elf_name_on_needed_list(const char *soname, elf_needed_entry *list, elf_needed_entry *stop) {
  for (elf_needed_entry *l = list; l && l != stop; l = l->next) {
    if (!l->name || std::strcmp(soname, l->name) != 0) continue;
    vek *by = l->by;
    if (!by || !elf_data(by) || !(elf_data(by)->dyn_lib_class & ELF_DYN_AS_NEEDED)) return true;
    const char *by_name = vek_elf_dt_name_of(by);
    if (by_name && _vek_elf_name_on_needed_list(by_name, list, l)) return true;
  }
  return false;
}

bool _vek_elf_resolve_new_symbol(vek *file, vek_link_params *info, const char *name, elf_sym_rec *sym,
                                 vek_section_record **section, uint64_t *value, vek_elf_link_sym **entry,
                                 vek **old_file_out, bool *old_weak_out, uint32_t *old_align_out, bool *skip,
                                 vek **override, bool *type_change_ok, bool *size_change_ok, bool *matched) {
  *skip = false;
  *override = nullptr;
  vek_elf_link_table *table = vek_elf_table_of(info);
  const elf_backend_record *be = elf_backend_of(file);
  const vek_link_callbacks *cb = info->callbacks;
  const bool default_pass = *matched;

  // The entry of the name (an undefined reference goes through --wrap).
  vek_link_sym *found = vek_is_undefined_section(*section)
                            ? vek_link_find_wrapped(file, info, name, true, false, false)
                            : vek_link_table_find(info->link_table, name, true, false, false);
  if (!found) return false;
  auto *hi = reinterpret_cast<vek_elf_link_sym *>(found);
  *entry = hi;

  // Version state and text of the new name.
  const char *new_version = nullptr;
  if (hi->version_state != ELF_VERSION_NONE) {
    const char *at = std::strrchr(name, '@');
    if (!at) {
      hi->version_state = ELF_VERSION_NONE;
    } else {
      if (hi->version_state == ELF_VERSION_UNKNOWN)
        hi->version_state = at != name && at[-1] != '@' ? ELF_VERSION_HIDDEN : ELF_VERSION_DEFAULT;
      new_version = at[1] ? at + 1 : nullptr;
    }
  }

  // The real entry behind indirect and warning entries.
  vek_elf_link_sym *h = vek_elf_follow(hi);
  if (!h) return false;

  // Whether the new symbol's version matches the entry's.
  if (!*matched) {
    if (h == hi || h->base.kind == VEK_LS_NEW) {
      *matched = true;
    } else if (h->version_state != ELF_VERSION_HIDDEN && hi->version_state != ELF_VERSION_HIDDEN) {
      *matched = true;
    } else {
      const char *old_version = (h->version_state == ELF_VERSION_DEFAULT || h->version_state == ELF_VERSION_HIDDEN)
                                    ? merge_version_text(h->base.root.string)
                                    : nullptr;
      *matched = old_version == new_version ||
                 (old_version && new_version && std::strcmp(old_version, new_version) == 0);
    }
  }

  // The previous definition.
  vek *old_file = nullptr;
  vek_section_record *old_sec = nullptr;
  switch (h->base.kind) {
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK:
      old_file = h->base.u2.referrer;
      old_sec = &vek_undefined_section;
      break;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
      old_sec = h->base.u2.section;
      old_file = old_sec ? old_sec->owner : nullptr;
      break;
    case VEK_LS_COMMON:
      old_sec = h->base.u2.common ? h->base.u2.common->section : nullptr;
      old_file = old_sec ? old_sec->owner : nullptr;
      if (old_align_out && h->base.u2.common) *old_align_out = h->base.u2.common->align_log2;
      break;
    default:
      break;
  }
  if (old_file_out && !*old_file_out) *old_file_out = old_file;
  bool old_weak = h->base.kind == VEK_LS_DEF_WEAK || h->base.kind == VEK_LS_UNDEF_WEAK;
  if (old_weak_out) *old_weak_out = old_weak;

  // A dynamic list or -export-dynamic may ask for the entry in .dynsym.
  vek_elf_mark_dynamic_by_request(info, h, sym);

  // What a shared object's symbol tells of the entry: a strong reference
  // from a library, or a definition in one.
  const bool new_dyn = merge_is_dynamic(file);
  const unsigned new_type = sym->st_info & 0xf;
  bool new_weak = (sym->st_info >> 4) == k_stb_weak;
  if (new_dyn) {
    if (vek_is_undefined_section(*section)) {
      if (!new_weak) {
        h->strong_ref_by_shared = 1;
        hi->strong_ref_by_shared = 1;
      }
    } else if (!vek_is_common_section(*section)) {
      hi->has_shared_def = 1;
      if (*matched) h->has_shared_def = 1;
    }
  }

  // A name met for the first time has nothing to merge with.
  if (h->base.kind == VEK_LS_NEW) {
    h->from_non_elf = 0;
    return true;
  }

  // A symbol meeting itself through weak versioned forms.
  if (file == old_file && (new_weak || old_weak) && (!new_dyn || !h->def_by_object)) return true;

  // Whether the previous definition came from a shared object.
  bool old_dyn = old_file ? merge_is_dynamic(old_file)
                          : (old_sec && old_sec->symbol && (old_sec->symbol->flags & VEK_SYM_DYNAMIC));

  // Mixing IR and real inputs.
  if (table && !table->loading_needed_libs && old_file && merge_is_ir(old_file) != merge_is_ir(file)) {
    if (new_dyn != old_dyn) {
      h->base.plain_ref_dynamic = 1;
      hi->base.plain_ref_dynamic = 1;
    } else if (merge_is_ir(old_file) && hi->base.kind == VEK_LS_INDIRECT) {
      hi->base.kind = VEK_LS_UNDEFINED;
      hi->base.u2.referrer = old_file;
    }
  }

  // What the new symbol and the entry are: definitions, commons, code.
  bool new_def = !vek_is_undefined_section(*section) && !vek_is_common_section(*section);
  const bool new_common = vek_is_common_section(*section);
  bool old_def = h->base.kind != VEK_LS_UNDEFINED && h->base.kind != VEK_LS_UNDEF_WEAK &&
                 h->base.kind != VEK_LS_COMMON;
  const bool new_func = merge_type_is_code(file, new_type);
  const bool old_func = merge_type_is_code(file, h->elf_type);

  // Conflicting types: a shared object may not override a regular
  // variable with a function or the reverse; a regular definition takes
  // back a name that a shared one reached through a version.
  if (!(new_func && old_func) && h->elf_type != k_stt_notype && new_type != k_stt_notype &&
      h->elf_type != new_type && (new_def || new_common) && (old_def || h->base.kind == VEK_LS_COMMON)) {
    if (new_dyn && !old_dyn) {
      *skip = true;
      return true;
    }
    if (!new_dyn && old_dyn && hi != h) {
      _vek_elf_hide_through_backend(info, hi, true);
      hi->made_local = 0;
      hi->ref_by_shared = 0;
      hi->def_by_shared = 0;
      hi->has_shared_def = 0;
      if (merge_on_undefined_list(info, hi)) {
        hi->base.kind = VEK_LS_UNDEFINED;
        hi->base.u2.referrer = file;
      } else {
        hi->base.kind = VEK_LS_NEW;
        hi->base.u2.referrer = nullptr;
      }
      return true;
    }
  }

  // TLS against non-TLS: the two are reached by different code, so the
  // link cannot go on.
  if (old_file && !merge_is_ir(file) && !merge_is_ir(old_file) && new_type != h->elf_type &&
      (new_type == k_stt_tls || h->elf_type == k_stt_tls)) {
    const bool new_is_tls = new_type == k_stt_tls;
    vek *tfile = new_is_tls ? file : old_file;
    vek *nfile = new_is_tls ? old_file : file;
    vek_section_record *tsec = new_is_tls ? *section : old_sec;
    vek_section_record *nsec = new_is_tls ? old_sec : *section;
    bool tdef = new_is_tls ? new_def : old_def;
    bool ndef = new_is_tls ? old_def : new_def;
    if (tdef && ndef)
      _vek_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA",
                        name, tfile, tsec, nfile, nsec);
    else if (!tdef && !ndef)
      _vek_report_error("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, tfile, nfile);
    else if (tdef)
      _vek_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name, tfile,
                        tsec, nfile);
    else
      _vek_report_error("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name, tfile,
                        nfile, nsec);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }

  // An old non-default visibility keeps a shared definition out.
  if (vek_elf_visibility(h) != 0 && new_dyn && (new_def || new_common)) {
    *skip = true;
    h->ref_by_shared = 1;
    hi->ref_by_shared = 1;
    if (vek_elf_visibility(h) == 3) return vek_elf_link_enter_dynamic_symbol(info, h);
    return true;
  }

  // A regular non-default visibility takes the name from a shared definition.
  const unsigned new_vis = sym->st_other & 3;
  if (new_vis != 0 && !new_dyn && h->def_by_shared) {
    auto clean = [&](vek_elf_link_sym *x) {
      if (x->base.kind != VEK_LS_INDIRECT) {
        if (merge_on_undefined_list(info, x)) {
          x->base.kind = VEK_LS_UNDEFINED;
          x->base.u2.referrer = file;
        } else {
          x->base.kind = VEK_LS_NEW;
          x->base.u2.referrer = nullptr;
        }
      }
      if (new_vis == 1 || new_vis == 2) {
        _vek_elf_hide_through_backend(info, x, true);
        x->made_local = 0;
        x->ref_by_shared = 0;
      } else {
        x->ref_by_shared = 1;
      }
      x->def_by_shared = 0;
      x->size = 0;
      x->elf_type = 0;
    };
    vek_elf_link_sym *work = h;
    if (hi->base.kind == VEK_LS_INDIRECT && h->ref_by_object) {
      hi->base.kind = h->base.kind;
      hi->base.u2 = h->base.u2;
      hi->base.u3 = h->base.u3;
      h->base.kind = VEK_LS_INDIRECT;
      h->base.u2.target = &hi->base;
      _vek_elf_copy_indirect_through_backend(info, hi, h);
      clean(h);
      work = hi;
    }
    clean(work);
    return true;
  }

  // Weakness as a shared-library world sees it.
  if (!new_dyn && new_def && (old_dyn || h->base.script_defined)) new_weak = false;
  if (new_dyn && old_def) old_weak = false;

  // A weak side, code on both sides or a definition of an undefined name
  // may change the type; those and an undefined entry may change the size.
  const bool old_undef = h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK;
  if ((new_func && old_func) || old_weak || new_weak || (new_def && old_undef)) *type_change_ok = true;
  if (*type_change_ok || old_undef) *size_change_ok = true;

  // Commons of shared objects (defined in allocated but unloaded space).
  auto bss_like = [](const vek_section_record *s) {
    return s && (s->flags & VEK_SECF_ALLOC) && !(s->flags & VEK_SECF_LOAD);
  };
  bool new_dyn_common = new_dyn && new_def && !new_weak && bss_like(*section) && sym->st_size > 0 && !new_func;
  bool old_dyn_common = old_dyn && old_def && h->base.kind == VEK_LS_DEFINED && h->def_by_shared &&
                        bss_like(old_sec) && h->size > 0 && !old_func;

  // The back end may refuse the merge or move the new symbol.
  if (be->merge_symbol_hook &&
      !be->merge_symbol_hook(h, sym, section, new_def, old_def, old_file, old_sec))
    return false;

  // Two strong regular definitions.
  if (old_def && !old_dyn && !old_weak && new_def && !new_dyn && !new_weak && !default_pass && h->def_by_object &&
      !(merge_is_ir(old_file) && !merge_is_ir(file))) {
    if (cb && cb->on_multiple_definition) cb->on_multiple_definition(info, &h->base, file, *section, *value);
    *skip = true;
    return true;
  }

  // Two shared commons of different sizes: the larger size wins.
  if (new_dyn_common && old_dyn_common && sym->st_size != h->size) {
    if (cb && cb->on_multiple_common) cb->on_multiple_common(info, &h->base, file, VEK_LS_COMMON, sym->st_size);
    if (sym->st_size > h->size) h->size = sym->st_size;
    *size_change_ok = true;
  }

  // A shared definition meeting a definition (or a common it may not
  // replace) becomes a reference.
  if (new_dyn && new_def && (old_def || (h->base.kind == VEK_LS_COMMON && (new_weak || new_func)))) {
    *override = file;
    new_def = false;
    new_dyn_common = false;
    *section = &vek_undefined_section;
    *size_change_ok = true;
    if (h->base.kind == VEK_LS_COMMON) *type_change_ok = true;
  }

  // A shared common meeting a common is entered as a common of the old
  // file, so that the two merge.
  if (new_dyn_common && h->base.kind == VEK_LS_COMMON) {
    *override = old_file;
    *value = sym->st_size;
    *section = be->common_section_hook ? be->common_section_hook(old_sec) : &vek_common_section;
    *size_change_ok = true;
    new_def = false;
  }

  // A weak definition after a definition.
  if (new_def && new_weak && old_def) {
    if (!(merge_is_ir(old_file) && !merge_is_ir(file))) {
      *skip = true;
      new_def = false;
    }
    _vek_elf_merge_st_other(file, h, sym->st_other, *section, new_def, new_dyn);
    if (h->dynsym_index != -1 && (vek_elf_visibility(h) == 1 || vek_elf_visibility(h) == 2))
      _vek_elf_hide_through_backend(info, h, true);
  }

  // A regular definition (or a common) overrides a shared one.
  vek_elf_link_sym *flip = nullptr;
  if (((!new_dyn && new_def) || (new_common && (old_weak || old_func))) && old_dyn && old_def && h->def_by_shared) {
    h->base.kind = VEK_LS_UNDEFINED;
    h->base.u2.referrer = old_sec ? old_sec->owner : nullptr;
    *size_change_ok = true;
    old_def = false;
    old_dyn_common = false;
    if (new_common) {
      *type_change_ok = true;
      if (old_func) {
        h->def_by_shared = 0;
        h->elf_type = k_stt_notype;
      }
    }
    if (hi->base.kind == VEK_LS_INDIRECT)
      flip = hi;
    else
      h->version.definition = nullptr;
  }

  // A regular common against a shared common.
  if (new_common && !new_dyn && old_dyn_common) {
    if (cb && cb->on_multiple_common) cb->on_multiple_common(info, &h->base, file, VEK_LS_COMMON, sym->st_size);
    if (h->size > *value) *value = h->size;
    VEK_ASSERT(old_align_out != nullptr);
    if (old_align_out && old_sec) *old_align_out = old_sec->align_log2;
    h->base.kind = VEK_LS_UNDEFINED;
    h->base.u2.referrer = old_sec ? old_sec->owner : nullptr;
    *size_change_ok = true;
    *type_change_ok = true;
    if (hi->base.kind == VEK_LS_INDIRECT)
      flip = hi;
    else
      h->version.definition = nullptr;
  }

  // The versioned name now stands for the symbol itself.
  if (flip) {
    flip->base.kind = h->base.kind;
    flip->base.u2.referrer = h->base.u2.referrer;
    h->base.kind = VEK_LS_INDIRECT;
    h->base.u2.target = &flip->base;
    _vek_elf_copy_indirect_through_backend(info, flip, h);
    if (h->def_by_shared) {
      h->def_by_shared = 0;
      flip->ref_by_shared = 1;
    }
  }
  return true;
}
