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
  if (type == STT_NOTYPE) return false;
  const elf_backend_record *be = elf_backend_of(f);
  if (be->function_type_hook) return be->function_type_hook(type);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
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
  } else if (definition && vis != STV_DEFAULT && section && !(section->flags & VEK_SECF_READONLY)) {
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

namespace {

// What the merge works out on its way: the entry named (HI) and the real
// one behind it (E), the previous definition, and what the new symbol and
// that definition are. Steps may change the kinds (a definition that
// becomes a reference, weakness as a shared-library world sees it).
struct merge_work {
  vek_elf_symbol_merge *m;
  vek_elf_link_sym *hi = nullptr;
  vek_elf_link_sym *h = nullptr;
  const char *new_version = nullptr;  // after the new name's last '@'
  const bool default_pass;            // the plain or single-'@' form of a "@@" name
  // The previous definition or reference: its file (also when the
  // caller's slot already held one), section, weakness and whether a
  // shared object gave it.
  vek *old_file = nullptr;
  vek_section_record *old_sec = nullptr;
  bool old_weak = false;
  bool old_dyn = false;
  const bool new_dyn;
  const unsigned new_type;
  bool new_weak;
  bool new_def = false, new_common = false, old_def = false;
  bool new_func = false, old_func = false;
  bool new_dyn_common = false, old_dyn_common = false;
  // A versioned entry that becomes the symbol itself once a regular
  // definition took the name from a shared one.
  vek_elf_link_sym *flip = nullptr;

  explicit merge_work(vek_elf_symbol_merge *merge)
      : m(merge),
        default_pass(merge->matched),
        new_dyn(merge_is_dynamic(merge->file)),
        new_type(elf_st_type(merge->sym->st_info)),
        new_weak(elf_st_bind(merge->sym->st_info) == STB_WEAK) {}
};

// How a step ends: the merge goes on, is done, or fails.
enum class merge_end { go_on, done, fail };

// The entry of the name (an undefined reference goes through --wrap), and
// the version state and text of the new name.
bool merge_find_entry(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_link_sym *found = vek_is_undefined_section(m->section)
                            ? vek_link_find_wrapped(m->file, m->info, m->name, true, false, false)
                            : vek_link_table_find(m->info->link_table, m->name, true, false, false);
  if (!found) return false;
  vek_elf_link_sym *hi = reinterpret_cast<vek_elf_link_sym *>(found);
  w.hi = m->entry = hi;
  if (hi->version_state != ELF_VERSION_NONE) {
    const char *at = std::strrchr(m->name, '@');
    if (!at) {
      hi->version_state = ELF_VERSION_NONE;
    } else {
      if (hi->version_state == ELF_VERSION_UNKNOWN)
        hi->version_state = at != m->name && at[-1] != '@' ? ELF_VERSION_HIDDEN : ELF_VERSION_DEFAULT;
      w.new_version = at[1] ? at + 1 : nullptr;
    }
  }
  return true;
}

// Whether the new symbol's version matches the entry's.
void merge_match_version(merge_work &w) {
  vek_elf_link_sym *h = w.h, *hi = w.hi;
  bool &matched = w.m->matched;
  if (matched) return;
  if (h == hi || h->base.kind == VEK_LS_NEW) {
    matched = true;
  } else if (h->version_state != ELF_VERSION_HIDDEN && hi->version_state != ELF_VERSION_HIDDEN) {
    matched = true;
  } else {
    const char *old_version = (h->version_state == ELF_VERSION_DEFAULT || h->version_state == ELF_VERSION_HIDDEN)
                                  ? merge_version_text(h->base.root.string)
                                  : nullptr;
    matched = old_version == w.new_version ||
              (old_version && w.new_version && std::strcmp(old_version, w.new_version) == 0);
  }
}

// The previous definition or reference: its file and section, a common's
// alignment, and whether it was weak.
void merge_old_side(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h;
  switch (h->base.kind) {
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK:
      w.old_file = h->base.u2.referrer;
      w.old_sec = &vek_undefined_section;
      break;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
      w.old_sec = h->base.u2.section;
      w.old_file = w.old_sec ? w.old_sec->owner : nullptr;
      break;
    case VEK_LS_COMMON:
      w.old_sec = h->base.u2.common ? h->base.u2.common->section : nullptr;
      w.old_file = w.old_sec ? w.old_sec->owner : nullptr;
      if (h->base.u2.common) m->old_align = h->base.u2.common->align_log2;
      break;
    default:
      break;
  }
  if (!m->old_file) m->old_file = w.old_file;
  w.old_weak = h->base.kind == VEK_LS_DEF_WEAK || h->base.kind == VEK_LS_UNDEF_WEAK;
  m->old_weak = w.old_weak;
}

// What a shared object's symbol tells of the entry: a strong reference
// from a library, or a definition in one.
void merge_shared_flags(merge_work &w) {
  if (!w.new_dyn) return;
  vek_section_record *section = w.m->section;
  if (vek_is_undefined_section(section)) {
    if (!w.new_weak) {
      w.h->strong_ref_by_shared = 1;
      w.hi->strong_ref_by_shared = 1;
    }
  } else if (!vek_is_common_section(section)) {
    w.hi->has_shared_def = 1;
    if (w.m->matched) w.h->has_shared_def = 1;
  }
}

// Whether the previous definition came from a shared object, and what
// mixing IR and real inputs marks; then what the new symbol and the entry
// are: definitions, commons, code.
void merge_classify(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h, *hi = w.hi;
  vek *old_file = w.old_file;
  const vek_section_record *old_sec = w.old_sec;
  w.old_dyn = old_file ? merge_is_dynamic(old_file)
                       : (old_sec && old_sec->symbol && (old_sec->symbol->flags & VEK_SYM_DYNAMIC));
  vek_elf_link_table *table = vek_elf_table_of(m->info);
  if (table && !table->loading_needed_libs && old_file && merge_is_ir(old_file) != merge_is_ir(m->file)) {
    if (w.new_dyn != w.old_dyn) {
      h->base.plain_ref_dynamic = 1;
      hi->base.plain_ref_dynamic = 1;
    } else if (merge_is_ir(old_file) && hi->base.kind == VEK_LS_INDIRECT) {
      hi->base.kind = VEK_LS_UNDEFINED;
      hi->base.u2.referrer = old_file;
    }
  }
  w.new_def = !vek_is_undefined_section(m->section) && !vek_is_common_section(m->section);
  w.new_common = vek_is_common_section(m->section);
  w.old_def = h->base.kind != VEK_LS_UNDEFINED && h->base.kind != VEK_LS_UNDEF_WEAK && h->base.kind != VEK_LS_COMMON;
  w.new_func = merge_type_is_code(m->file, w.new_type);
  w.old_func = merge_type_is_code(m->file, h->elf_type);
}

// Conflicting types: a shared object may not override a regular variable
// with a function or the reverse; a regular definition takes back a name
// that a shared one reached through a version.
merge_end merge_type_conflict(merge_work &w) {
  vek_elf_link_sym *h = w.h, *hi = w.hi;
  if ((w.new_func && w.old_func) || h->elf_type == STT_NOTYPE || w.new_type == STT_NOTYPE ||
      h->elf_type == w.new_type || !(w.new_def || w.new_common) || !(w.old_def || h->base.kind == VEK_LS_COMMON))
    return merge_end::go_on;
  if (w.new_dyn && !w.old_dyn) {
    w.m->skip = true;
    return merge_end::done;
  }
  if (w.new_dyn || !w.old_dyn || hi == h) return merge_end::go_on;
  vek_link_params *info = w.m->info;
  _vek_elf_hide_through_backend(info, hi, true);
  hi->made_local = 0;
  hi->ref_by_shared = 0;
  hi->def_by_shared = 0;
  hi->has_shared_def = 0;
  if (merge_on_undefined_list(info, hi)) {
    hi->base.kind = VEK_LS_UNDEFINED;
    hi->base.u2.referrer = w.m->file;
  } else {
    hi->base.kind = VEK_LS_NEW;
    hi->base.u2.referrer = nullptr;
  }
  return merge_end::done;
}

// TLS against non-TLS: the two are reached by different code, so the link
// cannot go on.
merge_end merge_tls_conflict(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  const unsigned old_type = w.h->elf_type;
  if (!w.old_file || merge_is_ir(m->file) || merge_is_ir(w.old_file) || w.new_type == old_type ||
      (w.new_type != STT_TLS && old_type != STT_TLS))
    return merge_end::go_on;
  const bool new_is_tls = w.new_type == STT_TLS;
  vek *tfile = new_is_tls ? m->file : w.old_file;
  vek *nfile = new_is_tls ? w.old_file : m->file;
  vek_section_record *tsec = new_is_tls ? m->section : w.old_sec;
  vek_section_record *nsec = new_is_tls ? w.old_sec : m->section;
  const bool tdef = new_is_tls ? w.new_def : w.old_def;
  const bool ndef = new_is_tls ? w.old_def : w.new_def;
  const char *name = m->name;
  if (tdef && ndef)
    _vek_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA", name,
                      tfile, tsec, nfile, nsec);
  else if (!tdef && !ndef)
    _vek_report_error("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, tfile, nfile);
  else if (tdef)
    _vek_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name, tfile,
                      tsec, nfile);
  else
    _vek_report_error("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name, tfile,
                      nfile, nsec);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return merge_end::fail;
}

// An old non-default visibility keeps a shared definition out.
merge_end merge_old_visibility(merge_work &w) {
  vek_elf_link_sym *h = w.h;
  if (vek_elf_visibility(h) == STV_DEFAULT || !w.new_dyn || !(w.new_def || w.new_common)) return merge_end::go_on;
  w.m->skip = true;
  h->ref_by_shared = 1;
  w.hi->ref_by_shared = 1;
  if (vek_elf_visibility(h) == STV_PROTECTED)
    return vek_elf_link_enter_dynamic_symbol(w.m->info, h) ? merge_end::done : merge_end::fail;
  return merge_end::done;
}

// An entry a regular non-default visibility takes from a shared
// definition: undefined again (or new), hidden or referenced by a shared
// object as the visibility says, without the shared size and type.
void merge_clean_shared_definition(merge_work &w, vek_elf_link_sym *x, unsigned new_vis) {
  vek_link_params *info = w.m->info;
  if (x->base.kind != VEK_LS_INDIRECT) {
    if (merge_on_undefined_list(info, x)) {
      x->base.kind = VEK_LS_UNDEFINED;
      x->base.u2.referrer = w.m->file;
    } else {
      x->base.kind = VEK_LS_NEW;
      x->base.u2.referrer = nullptr;
    }
  }
  if (new_vis == STV_INTERNAL || new_vis == STV_HIDDEN) {
    _vek_elf_hide_through_backend(info, x, true);
    x->made_local = 0;
    x->ref_by_shared = 0;
  } else {
    x->ref_by_shared = 1;
  }
  x->def_by_shared = 0;
  x->size = 0;
  x->elf_type = 0;
}

// A regular non-default visibility takes the name from a shared
// definition; a versioned entry that regular code reached through its
// indirection becomes the symbol itself first.
merge_end merge_new_visibility(merge_work &w) {
  vek_elf_link_sym *h = w.h, *hi = w.hi;
  const unsigned new_vis = w.m->sym->st_other & 3;
  if (new_vis == STV_DEFAULT || w.new_dyn || !h->def_by_shared) return merge_end::go_on;
  vek_elf_link_sym *work = h;
  if (hi->base.kind == VEK_LS_INDIRECT && h->ref_by_object) {
    hi->base.kind = h->base.kind;
    hi->base.u2 = h->base.u2;
    hi->base.u3 = h->base.u3;
    h->base.kind = VEK_LS_INDIRECT;
    h->base.u2.target = &hi->base;
    _vek_elf_copy_indirect_through_backend(w.m->info, hi, h);
    merge_clean_shared_definition(w, h, new_vis);
    work = hi;
  }
  merge_clean_shared_definition(w, work, new_vis);
  return merge_end::done;
}

// Weakness as a shared-library world sees it; the type and size changes
// that pass silently; the commons of shared objects (defined in allocated
// but unloaded space).
void merge_weakness_and_changes(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h;
  if (!w.new_dyn && w.new_def && (w.old_dyn || h->base.script_defined)) w.new_weak = false;
  if (w.new_dyn && w.old_def) w.old_weak = false;
  // A weak side, code on both sides or a definition of an undefined name
  // may change the type; those and an undefined entry may change the size.
  const bool old_undef = h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK;
  if ((w.new_func && w.old_func) || w.old_weak || w.new_weak || (w.new_def && old_undef)) m->type_change_ok = true;
  if (m->type_change_ok || old_undef) m->size_change_ok = true;
  auto bss_like = [](const vek_section_record *s) {
    return s && (s->flags & VEK_SECF_ALLOC) && !(s->flags & VEK_SECF_LOAD);
  };
  w.new_dyn_common = w.new_dyn && w.new_def && !w.new_weak && bss_like(m->section) && m->sym->st_size > 0 &&
                     !w.new_func;
  w.old_dyn_common = w.old_dyn && w.old_def && h->base.kind == VEK_LS_DEFINED && h->def_by_shared &&
                     bss_like(w.old_sec) && h->size > 0 && !w.old_func;
}

// Two strong regular definitions: the front end reports them and the new
// one is skipped.
merge_end merge_multiple_definition(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  if (!w.old_def || w.old_dyn || w.old_weak || !w.new_def || w.new_dyn || w.new_weak || w.default_pass ||
      !w.h->def_by_object || (merge_is_ir(w.old_file) && !merge_is_ir(m->file)))
    return merge_end::go_on;
  const vek_link_callbacks *cb = m->info->callbacks;
  if (cb && cb->on_multiple_definition) cb->on_multiple_definition(m->info, &w.h->base, m->file, m->section, m->value);
  m->skip = true;
  return merge_end::done;
}

// Shared definitions against what the entry holds: two shared commons of
// different sizes keep the larger; a shared definition meeting a
// definition (or a common it may not replace) becomes a reference; a
// shared common meeting a common is entered as a common of the old file,
// so that the two merge.
void merge_shared_definition(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h;
  const vek_link_callbacks *cb = m->info->callbacks;
  if (w.new_dyn_common && w.old_dyn_common && m->sym->st_size != h->size) {
    if (cb && cb->on_multiple_common)
      cb->on_multiple_common(m->info, &h->base, m->file, VEK_LS_COMMON, m->sym->st_size);
    if (m->sym->st_size > h->size) h->size = m->sym->st_size;
    m->size_change_ok = true;
  }
  if (w.new_dyn && w.new_def && (w.old_def || (h->base.kind == VEK_LS_COMMON && (w.new_weak || w.new_func)))) {
    m->override = m->file;
    w.new_def = false;
    w.new_dyn_common = false;
    m->section = &vek_undefined_section;
    m->size_change_ok = true;
    if (h->base.kind == VEK_LS_COMMON) m->type_change_ok = true;
  }
  if (w.new_dyn_common && h->base.kind == VEK_LS_COMMON) {
    const elf_backend_record *be = elf_backend_of(m->file);
    m->override = w.old_file;
    m->value = m->sym->st_size;
    m->section = be->common_section_hook ? be->common_section_hook(w.old_sec) : &vek_common_section;
    m->size_change_ok = true;
    w.new_def = false;
  }
}

// A weak definition after a definition is dropped (unless the first came
// from an IR file and this one does not), its visibility still merged.
void merge_weak_after_definition(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h;
  if (!w.new_def || !w.new_weak || !w.old_def) return;
  if (!(merge_is_ir(w.old_file) && !merge_is_ir(m->file))) {
    m->skip = true;
    w.new_def = false;
  }
  _vek_elf_merge_st_other(m->file, h, m->sym->st_other, m->section, w.new_def, w.new_dyn);
  if (h->dynsym_index != -1 && (vek_elf_visibility(h) == STV_INTERNAL || vek_elf_visibility(h) == STV_HIDDEN))
    _vek_elf_hide_through_backend(m->info, h, true);
}

// The shared definition the entry held gives way: the entry becomes a
// reference of the shared object; a versioned entry is remembered for the
// flip, any other loses its version.
void merge_undefine_shared(merge_work &w) {
  vek_elf_link_sym *h = w.h;
  h->base.kind = VEK_LS_UNDEFINED;
  h->base.u2.referrer = w.old_sec ? w.old_sec->owner : nullptr;
  w.m->size_change_ok = true;
  if (w.hi->base.kind == VEK_LS_INDIRECT)
    w.flip = w.hi;
  else
    h->version.definition = nullptr;
}

// A regular definition (or a common) overrides a shared definition; a
// regular common meets a shared common.
void merge_regular_over_shared(merge_work &w) {
  vek_elf_symbol_merge *m = w.m;
  vek_elf_link_sym *h = w.h;
  if (((!w.new_dyn && w.new_def) || (w.new_common && (w.old_weak || w.old_func))) && w.old_dyn && w.old_def &&
      h->def_by_shared) {
    merge_undefine_shared(w);
    w.old_def = false;
    w.old_dyn_common = false;
    if (w.new_common) {
      m->type_change_ok = true;
      if (w.old_func) {
        h->def_by_shared = 0;
        h->elf_type = STT_NOTYPE;
      }
    }
  }
  if (w.new_common && !w.new_dyn && w.old_dyn_common) {
    const vek_link_callbacks *cb = m->info->callbacks;
    if (cb && cb->on_multiple_common)
      cb->on_multiple_common(m->info, &h->base, m->file, VEK_LS_COMMON, m->sym->st_size);
    if (h->size > m->value) m->value = h->size;
    if (w.old_sec) m->old_align = w.old_sec->align_log2;
    merge_undefine_shared(w);
    m->type_change_ok = true;
  }
}

// The versioned name now stands for the symbol itself.
void merge_flip(merge_work &w) {
  vek_elf_link_sym *h = w.h, *flip = w.flip;
  if (!flip) return;
  flip->base.kind = h->base.kind;
  flip->base.u2.referrer = h->base.u2.referrer;
  h->base.kind = VEK_LS_INDIRECT;
  h->base.u2.target = &flip->base;
  _vek_elf_copy_indirect_through_backend(w.m->info, flip, h);
  if (h->def_by_shared) {
    h->def_by_shared = 0;
    flip->ref_by_shared = 1;
  }
}

}  // namespace

bool _vek_elf_resolve_new_symbol(vek_elf_symbol_merge *m) {
  m->skip = false;
  m->override = nullptr;
  merge_work w(m);
  if (!merge_find_entry(w)) return false;
  // The real entry behind indirect and warning entries.
  w.h = vek_elf_follow(w.hi);
  if (!w.h) return false;
  merge_match_version(w);
  merge_old_side(w);
  // A dynamic list or -export-dynamic may ask for the entry in .dynsym.
  vek_elf_mark_dynamic_by_request(m->info, w.h, m->sym);
  merge_shared_flags(w);
  // A name met for the first time has nothing to merge with.
  if (w.h->base.kind == VEK_LS_NEW) {
    w.h->from_non_elf = 0;
    return true;
  }
  // A symbol meeting itself through weak versioned forms.
  if (m->file == w.old_file && (w.new_weak || w.old_weak) && (!w.new_dyn || !w.h->def_by_object)) return true;
  merge_classify(w);
  merge_end end = merge_type_conflict(w);
  if (end == merge_end::go_on) end = merge_tls_conflict(w);
  if (end == merge_end::go_on) end = merge_old_visibility(w);
  if (end == merge_end::go_on) end = merge_new_visibility(w);
  if (end != merge_end::go_on) return end == merge_end::done;
  merge_weakness_and_changes(w);
  // The back end may refuse the merge or move the new symbol.
  const elf_backend_record *be = elf_backend_of(m->file);
  if (be->merge_symbol_hook &&
      !be->merge_symbol_hook(w.h, m->sym, &m->section, w.new_def, w.old_def, w.old_file, w.old_sec))
    return false;
  if (merge_multiple_definition(w) == merge_end::done) return true;
  merge_shared_definition(w);
  merge_weak_after_definition(w);
  merge_regular_over_shared(w);
  merge_flip(w);
  return true;
}
