// Small services of an ELF link: section start/stop symbols, the
// INPUT_SECTION_FLAGS test, copying a symbol's type, forcing symbols local,
// the check that a symbol's ordinary section index names a section header,
// moving dynamic data from an indirect entry to its target, the generic
// GOT entry size, the dynamic relocation section of an input section, and
// appending REL/RELA entries to a section sized beforehand.
//
// Traps: an entry pushed past the size its section was given is refused
// (reported, neither written nor counted); an unknown INPUT_SECTION_FLAGS
// name leaves the request undone so that the next call reports it again.
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

struct section_flag_name {
  const char *name;
  uint64_t value;
};
// Fallback names for INPUT_SECTION_FLAGS, used when the back end's hook does not know a name. No
// value may be 0, since 0 means "not found" in the lookup.
constexpr section_flag_name k_section_flags[] = {
    {"SHF_WRITE", 0x1},           {"SHF_ALLOC", 0x2},
    {"SHF_EXECINSTR", 0x4},       {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20},        {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},     {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},         {"SHF_TLS", 0x400},
    {"SHF_MASKOS", 0xff00000},    {"SHF_EXCLUDE", 0x80000000},
};
static_assert(sizeof(k_section_flags) / sizeof(k_section_flags[0]) == 12);

// Visibility order: internal (1) < hidden (2) < protected (3) < default (0).
unsigned services_stricter_visibility(unsigned a, unsigned b) { return a - 1 < b - 1 ? a : b; }

}  // namespace

// Defines NAME at offset 0 of SECTION if the link needs it. Null tells the caller that nothing
// refers to the name, or that a script or a regular object has already defined it.
vek_link_sym *vek_elf_set_start_stop_symbol(vek_link_params *info, const char *name, vek_section_record *section) {
  vek_link_sym *found = vek_link_table_find(info->link_table, name, false, false, false);
  while (found && found->kind == VEK_LS_WARNING) found = found->u2.target;
  if (!found || found->script_defined) return nullptr;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(found);
  const bool undefined = h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK;
  // Besides undefined symbols, this accepts one that a regular object refers to or a shared object
  // defines, as long as no regular object defines it and it is not common. The new definition then
  // takes the place of the shared one.
  if (!undefined && !((h->ref_by_object || h->def_by_shared) && !h->def_by_object && h->base.kind != VEK_LS_COMMON))
    return nullptr;
  // Read before def_by_shared is cleared below; otherwise a symbol known only from a shared
  // object's definition would miss its dynamic entry.
  const bool was_dynamic = h->ref_by_shared || h->def_by_shared;
  h->base.kind = VEK_LS_DEFINED;
  h->base.u2.section = section;
  h->base.u3.value = 0;
  h->version.definition = nullptr;
  h->def_by_object = 1;
  h->def_by_shared = 0;
  h->start_stop = 1;
  // Garbage collection reads this field to find the section that a reference to the symbol keeps.
  h->vtable.start_stop_section = section;
  if (name[0] == '.') {
    _vek_elf_hide_through_backend(info, h, true);
  } else {
    // Only default visibility (0) is replaced, so one set by an input stays. The upper bits
    // survive: other 0x08 with a requested visibility of 3 becomes 0x0b.
    if ((h->other & 3) == 0) h->other = (uint8_t)((h->other & ~3u) | (info->start_stop_visibility & 3));
    if (was_dynamic && !vek_elf_link_enter_dynamic_symbol(info, h)) return nullptr;
  }
  return &h->base;
}

// The names are resolved on the first call and the masks are reused for every later section. The
// masks are gathered in locals and stored only after all names are known, so a failed call leaves
// the request's required and forbidden bits as they were.
bool vek_elf_match_input_section_flags(vek_link_params *info, void *filter, vek_section_record *section) {
  auto *r = static_cast<vek_section_flag_request *>(filter);
  if (!r->done) {
    const elf_backend_record *be = info->output ? elf_backend_of(info->output) : nullptr;
    uint64_t required = 0, forbidden = 0;
    for (vek_section_flag_item *i = r->items; i; i = i->next) {
      // The back end is asked first, so it can define names of its own or override a generic one;
      // 0 sends the lookup to the table.
      uint64_t value = be && be->section_flag_name_hook ? be->section_flag_name_hook(i->name) : 0;
      if (!value)
        for (const section_flag_name &f : k_section_flags)
          if (std::strcmp(f.name, i->name) == 0) {
            value = f.value;
            break;
          }
      if (!value) {
        info->callbacks->emit_error("unrecognized INPUT_SECTION_FLAG %s\n", i->name);
        return false;
      }
      i->recognised = true;
      (i->with ? required : forbidden) |= value;
    }
    r->done = true;
    r->required |= required;
    r->forbidden |= forbidden;
  }
  elf_shdr_rec *hdr = elf_section_header(section);
  uint64_t flags = hdr ? hdr->sh_flags : 0;
  // All required bits must be set and no forbidden one. With required 0x2 and forbidden 0x1, flags
  // 0x6 match and 0x3 do not. A section without a header counts as flags 0, which matches only
  // when nothing is required.
  return (flags & r->required) == r->required && (flags & r->forbidden) == 0;
}

void _vek_elf_link_copy_symbol_type(vek *file, vek_link_sym *dest, vek_link_sym *src) {
  auto *d = reinterpret_cast<vek_elf_link_sym *>(dest);
  auto *s = reinterpret_cast<vek_elf_link_sym *>(src);
  d->elf_type = s->elf_type;
  d->target_internal = s->target_internal;
  const elf_backend_record *be = elf_backend_of(file);
  if (be->merge_attribute_hook) be->merge_attribute_hook(d, s->other, true, false);
  // Subtracting 1 wraps default visibility (0) to the largest unsigned value, so it loses to any
  // other. For hidden (2) against default (0), 1 is below 0xffffffff and hidden wins. The other
  // bits of DEST are left as the hook above set them.
  unsigned vis = services_stricter_visibility(d->other & 3u, s->other & 3u);
  d->other = (uint8_t)((d->other & ~3u) | vis);
}

void _vek_elf_link_force_local_symbol(vek *output, vek_link_params *info, vek_link_sym *entry) {
  if (!vek_elf_table_of(info)) return;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  const elf_backend_record *be = elf_backend_of(output);
  // The back end's hook replaces the generic routine, so it has to do the whole job of making the
  // symbol local.
  if (be->hide_symbol_hook)
    be->hide_symbol_hook(info, h, true);
  else
    _vek_elf_make_symbol_local(info, h, true);
  // Cleared after hiding, whichever routine did it, so that no later test of these flags treats
  // the local symbol as shared with a dynamic object.
  h->ref_by_shared = 0;
  h->def_by_shared = 0;
  h->has_shared_def = 0;
}

// Without FORCE_LOCAL only the PLT request is dropped, and the symbol keeps its binding and
// dynamic slot.
void _vek_elf_make_symbol_local(vek_link_params *info, vek_elf_link_sym *h, bool force_local) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  // A symbol of type 10 keeps its PLT state even when it becomes local.
  if (h->elf_type != 10) {
    if (t) h->plt.offset = t->plt_offset_init;
    h->needs_plt = 0;
  }
  if (!force_local) return;
  h->made_local = 1;
  // An index of -1 means no .dynsym slot. The name's reference in the string table is given back
  // before the offset is cleared, since the offset identifies the string; the test on the index
  // keeps a second call from giving it back twice.
  if (h->dynsym_index != -1) {
    if (t && t->dynstr) _vek_elf_strtab_unref(t->dynstr, h->dynstr_offset);
    h->dynsym_index = -1;
    h->dynstr_offset = 0;
  }
}

void _vek_elf_transfer_indirect_symbol(vek_link_params *info, vek_elf_link_sym *d, vek_elf_link_sym *i) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  // Dynamic relocation counts move to the target.
  if (i->dyn_relocs) {
    if (d->dyn_relocs) {
      vek_elf_dynreloc_tally **pp = &i->dyn_relocs;
      while (*pp) {
        vek_elf_dynreloc_tally *p = *pp;
        vek_elf_dynreloc_tally *q = d->dyn_relocs;
        while (q && q->section != p->section) q = q->next;
        if (q) {
          q->count += p->count;
          q->pcrel_count += p->pcrel_count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = d->dyn_relocs;
    }
    d->dyn_relocs = i->dyn_relocs;
    i->dyn_relocs = nullptr;
  }
  // So do the reference flags (a shared reference only to a target that
  // is not a hidden version, which shared objects cannot see).
  if (d->version_state != ELF_VERSION_HIDDEN) d->ref_by_shared |= i->ref_by_shared;
  d->ref_by_object |= i->ref_by_object;
  d->strong_ref_by_object |= i->strong_ref_by_object;
  d->non_got_ref |= i->non_got_ref;
  d->needs_plt |= i->needs_plt;
  d->pointer_equality_needed |= i->pointer_equality_needed;
  // An indirect entry also hands over its GOT and PLT counts and its
  // .dynsym slot: only the target is written.
  if (i->base.kind != VEK_LS_INDIRECT || !t) return;
  if (i->got.refcount > (int64_t)t->got_init) {
    if (d->got.refcount < 0) d->got.refcount = 0;
    d->got.refcount += i->got.refcount;
    i->got.offset = t->got_init;
  }
  if (i->plt.refcount > (int64_t)t->plt_init) {
    if (d->plt.refcount < 0) d->plt.refcount = 0;
    d->plt.refcount += i->plt.refcount;
    i->plt.offset = t->plt_init;
  }
  if (i->dynsym_index != -1) {
    if (d->dynsym_index != -1 && t->dynstr) _vek_elf_strtab_unref(t->dynstr, d->dynstr_offset);
    d->dynsym_index = i->dynsym_index;
    d->dynstr_offset = i->dynstr_offset;
    i->dynsym_index = -1;
    i->dynstr_offset = 0;
  }
}

// Only looks up, never creates: null means that the name could not be formed or that FILE has no
// such section. A section found is remembered on SECTION, so the search runs once for it.
vek_section_record *_vek_elf_find_dynreloc_section(vek *file, vek_section_record *section, bool rela) {
  vek_elf_section_rec *es = elf_section_data(section);
  if (es && es->dynreloc_section) return es->dynreloc_section;
  const char *name = _vek_elf_dynamic_reloc_section_name(file, section->name, rela);
  if (!name) return nullptr;
  // The linker-created flag is required so that an input's own section of the same name is not
  // mistaken for the one the link fills.
  for (vek_section_record *s = file->first_section; s; s = s->next)
    if ((s->flags & VEK_SECF_LINKER_CREATED) && std::strcmp(s->name, name) == 0) {
      if (es) es->dynreloc_section = s;
      return s;
    }
  return nullptr;
}

vek_section_record *_vek_elf_get_or_make_dynreloc_section(vek_section_record *section, vek *dynobj,
                                                          uint32_t align_log2, vek *file, bool rela) {
  vek_elf_section_rec *es = elf_section_data(section);
  if (es && es->dynreloc_section) return es->dynreloc_section;
  const char *name = _vek_elf_dynamic_reloc_section_name(file, section->name, rela);
  if (!name) return nullptr;
  // The lookup goes by name, so input sections with the same derived name share one relocation
  // section in DYNOBJ.
  vek_section_record *s = vek_lookup_section(dynobj, name);
  if (!s) {
    uint32_t flags = VEK_SECF_CONTENTS | VEK_SECF_READONLY | VEK_SECF_IN_MEMORY | VEK_SECF_LINKER_CREATED;
    // Relocations for a section that is not loaded need no memory at run time, so the new section
    // is allocated only if SECTION is.
    if (section->flags & VEK_SECF_ALLOC) flags |= VEK_SECF_ALLOC | VEK_SECF_LOAD;
    s = vek_section_make_always_flagged(dynobj, name, flags);
    if (s) {
      // Section types 4 and 9 are SHT_RELA and SHT_REL.
      if (elf_section_data(s)) elf_section_data(s)->own_header.sh_type = rela ? 4 : 9;
      if (align_log2 > 62)
        s = nullptr;
      else
        s->align_log2 = align_log2;
    }
  }
  if (es) es->dynreloc_section = s;
  return s;
}

namespace {

// Here reloc_total counts the entries written so far and so gives the next free slot. The section
// must have its contents allocated at full size before the first push.
void services_push(vek *output, vek_section_record *section, const elf_rela_rec *reloc, bool rela) {
  const elf_class_ops *cls = elf_class_of(output);
  const uint64_t size = rela ? cls->rela_size : cls->rel_size;
  const uint64_t at = (uint64_t)section->reloc_total * size;
  // The room left is found by subtraction, which the test before it keeps from wrapping. With
  // 24-byte entries and 2 already written, the next goes at 48: a section of 72 bytes takes it and
  // one of 71 refuses it.
  if (!section->contents || at > section->size || size > section->size - at) {
    VEK_ASSERT(!"relocation pushed past its section's size");
    return;
  }
  ++section->reloc_total;
  if (rela)
    cls->rela_out(output, reloc, section->contents + at);
  else
    cls->rel_out(output, reloc, section->contents + at);
}

}  // namespace

void _vek_elf_push_rela(vek *output, vek_section_record *section, const elf_rela_rec *reloc) {
  services_push(output, section, reloc, true);
}

void _vek_elf_push_rel(vek *output, vek_section_record *section, const elf_rela_rec *reloc) {
  services_push(output, section, reloc, false);
}

// Answers true whenever the types cannot be compared: a missing section, a file that is not ELF,
// or a section without a header.
bool _vek_elf_same_section_type(vek *a, vek_section_record *sa, vek *b, vek_section_record *sb) {
  if (!sa || !sb || a->target->format_family != VEK_FLAVOUR_ELF || b->target->format_family != VEK_FLAVOUR_ELF)
    return true;
  elf_shdr_rec *ha = elf_section_header(sa), *hb = elf_section_header(sb);
  if (!ha || !hb) return true;
  return ha->sh_type == hb->sh_type;
}

// ---------------------------------------------------------------------------
// Garbage collection: the section a relocation keeps

vek_section_record *_vek_elf_gc_section_for_reloc(vek_section_record *section, vek_link_params *,
                                                  elf_rela_rec *, vek_elf_link_sym *h, elf_sym_rec *sym) {
  // H takes precedence and SYM serves local symbols. An undefined symbol yields null, so the
  // relocation keeps no section alive.
  if (h) {
    switch (h->base.kind) {
      case VEK_LS_DEFINED:
      case VEK_LS_DEF_WEAK:
        return h->base.u2.section;
      case VEK_LS_COMMON:
        return h->base.u2.common ? h->base.u2.common->section : nullptr;
      default:
        return nullptr;
    }
  }
  return sym ? vek_elf_section_of_index(section->owner, sym->st_shndx) : nullptr;
}

// Resolves the relocation at the cookie's cursor, marks the global symbol it names as used, and
// lets HOOK choose the section to keep. The caller moves the cursor. Null means that nothing
// further needs keeping, or that the input was reported as corrupt.
vek_section_record *_vek_elf_gc_reloc_target_section(vek_link_params *info, vek_section_record *section,
                                                     vek_section_record *(*hook)(vek_section_record *,
                                                                                 vek_link_params *, elf_rela_rec *,
                                                                                 vek_elf_link_sym *, elf_sym_rec *),
                                                     elf_reloc_cookie *cookie, bool *start_stop) {
  elf_rela_rec *r = cookie->current;
  if (!r) return nullptr;
  uint64_t index = r->r_info >> cookie->sym_shift;
  if (index == 0) return nullptr;
  // The upper four bits of st_info are the binding, and 0 is local. Such symbols have no link
  // entry, so the hook gets the symbol record instead.
  if (index < cookie->local_count && cookie->local_syms && (cookie->local_syms[index].st_info >> 4) == 0)
    return hook(section, info, r, nullptr, &cookie->local_syms[index]);
  vek_elf_link_sym *h = nullptr;
  if (cookie->sym_entries && index >= cookie->first_global) {
    // The per-file array holds the globals of the symbol table only.
    const vek_elf_file_data *d = elf_data(section->owner);
    const elf_class_ops *cls = elf_class_of(section->owner);
    uint64_t count = cls->sizeof_sym ? d->symtab_header.sh_size / cls->sizeof_sym : 0;
    // The array is indexed from the first global: with first_global 4 and 10 symbols, index 9
    // reads entry 5, while index 10 leaves H null and is reported below.
    if (index < count) h = cookie->sym_entries[index - cookie->first_global];
  }
  if (!h) {
    info->callbacks->emit_error("%F%P: corrupt input: %pB\n", section->owner);
    return nullptr;
  }
  h = vek_elf_follow(h);
  if (!h) return nullptr;
  // The old mark is read before it is set, so the start/stop branch below is taken only on the
  // first reference to the symbol.
  const bool was_marked = h->gc_marked;
  h->gc_marked = 1;
  vek_elf_link_sym *a = h;
  // Marks the symbols along the alias chain as well. The step limit ends the walk even if the
  // chain runs in a circle.
  for (uint32_t steps = 0; a->is_weak_alias && a->alias.alias && steps < 1024; ++steps) {
    a = a->alias.alias;
    a->gc_marked = 1;
  }
  if (!was_marked && h->start_stop && !h->base.script_defined) {
    // With start_stop_gc set, a first reference to a start or stop symbol does not keep its
    // section.
    if (info->start_stop_gc) return nullptr;
    // The flag tells the caller that the section came from a start/stop symbol and not from the
    // hook. A caller that passes null for it gets the hook's answer.
    if (start_stop) {
      *start_stop = true;
      return h->vtable.start_stop_section;
    }
  }
  return hook(section, info, r, h, nullptr);
}

// An ordinary section index (below SHN_LORESERVE, or an extended one from
// SHT_SYMTAB_SHNDX) that names no section header is a corrupt file: binding
// the symbol to the absolute section, as a reader may, would turn a call
// into a call of address 0. Reserved indexes (SHN_ABS, SHN_COMMON and the
// processor's, such as SHN_X86_64_LCOMMON) are the back end's to map.
bool _vek_elf_link_symbol_section_known(vek *file, uint32_t name_table, const elf_sym_rec *symbol) {
  const uint32_t index = symbol->st_shndx;
  // With the ELF value 0xff00, the subtraction wraps to 0xffffff00 in 32 bits. Reserved indexes
  // are thus expected in widened form, SHN_ABS as 0xfffffff1, while an extended index such as
  // 0xff05 is still checked as an ordinary section number.
  if (index == SHN_UNDEF || index >= SHN_LORESERVE - 0x10000u) return true;
  const vek_elf_file_data *d = elf_data(file);
  // An index inside the table may still have a null entry, which counts as naming no section.
  if (index < d->section_count && d->section_header_table[index]) return true;
  const char *name = vek_elf_string_at(file, name_table, (uint32_t)symbol->st_name);
  _vek_report_error("%pB: symbol `%s' has section index 0x%x, which names no section", file, name ? name : "",
                    index);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}
