// The sizing half of an x86 ELF link, shared by x86-64, x32 and i386: the
// sections made at link set-up (.interp, GOT, IFUNC, .plt.got, .plt.sec
// and the .eh_frame and .sframe sections describing the PLTs), the
// adjustment of symbols defined in shared objects (PLT use, weak aliases,
// copy relocations), the allocation of PLT entries, GOT slots and dynamic
// relocations of every global and local IFUNC entry, the local GOT slots,
// the SFrame data of the PLTs and the section contents. Writing the
// entries happens when the link is finished.
//
// Traps: a GOT or PLT count of an entry turns into an offset here (all
// ones: none; -2: a TLS descriptor only, whose slot pair lives in
// .got.plt); .got.plt keeps its reserved words only while something uses
// the GOT; a lazy IBT PLT puts every entry twice, in .plt and .plt.sec.
// Each step walks the link table (or the inputs) once.
#include "vek/x86/elf-x86-size.h"

#include <cstring>

#include "sframe/sframe.h"
#include "util/reader.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-sframe.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"

namespace {
using namespace x86_link;

constexpr uint64_t NO_OFFSET = ~(uint64_t)0;
constexpr uint32_t PLT_FDE_LENGTH_AT = 36;
constexpr uint32_t OS_SOLARIS = 1, OS_VXWORKS = 2;
// Input files that are linker-made or plugin objects, and shared objects:
// none of them can own the dynamic sections.
constexpr uint32_t not_a_dynamic_owner = VEK_FILE_DYNAMIC | 0x1000 | VEK_FILE_PLUGIN_OBJECT;

bool is_undef_weak(const vek_elf_link_sym *h) { return h->base.kind == VEK_LS_UNDEF_WEAK; }
bool kept(const vek_section_record *s) { return !s->out_section || !vek_is_absolute_section(s->out_section); }
bool has_size(const vek_section_record *s) { return s && s->size != 0; }

// log2 of N rounded up to a power of two.
uint32_t log2_ceil(uint64_t n) {
  uint32_t p = 0;
  while (p < 63 && ((uint64_t)1 << p) < n) ++p;
  return p;
}

void fatal(vek_link_params *info, const char *text) {
  if (info->callbacks && info->callbacks->emit_error) info->callbacks->emit_error(text);
}

uint32_t os_kind_of(const vek_link_params *info) { return elf_backend_of(info->output)->os_kind; }

// An undefined weak symbol that the output resolves to 0.
bool resolved_to_zero(vek_link_params *info, vek_elf_link_sym *h) {
  return is_undef_weak(h) &&
         (_vek_x86_elf_resolves_locally(info, h) || (is_executable(info) && vek_x86_sym(h)->weak_zero_state != 0));
}

bool calls_locally(vek_link_params *info, vek_elf_link_sym *h) {
  return _vek_elf_symbol_resolves_locally(h, info, true);
}

// Absolute, without a dynamic index, and not placed by a linker script.
bool absolute_without_dynsym(const vek_elf_link_sym *h) {
  return h->dynsym_index == -1 && defined_kind(h) && h->base.u2.section == &vek_absolute_section &&
         !h->base.script_defined;
}

bool make_dynamic(vek_link_params *info, vek_elf_link_sym *h) {
  return h->dynsym_index != -1 || vek_elf_link_enter_dynamic_symbol(info, h);
}

// Removes the PC-relative part of every record and drops records left
// empty.
void drop_pcrel_counts(vek_elf_dynreloc_tally **head) {
  for (vek_elf_dynreloc_tally **pp = head; *pp;) {
    vek_elf_dynreloc_tally *p = *pp;
    p->count -= p->pcrel_count;
    p->pcrel_count = 0;
    if (p->count == 0)
      *pp = p->next;
    else
      pp = &p->next;
  }
}

bool tls_vars_record(const vek_elf_dynreloc_tally *p) {
  const vek_section_record *o = p->section ? p->section->out_section : nullptr;
  return o && o->name && std::strcmp(o->name, ".tls_vars") == 0;
}

// "%F%P: %pB: copy relocation against non-copyable protected symbol ..."
// for a protected symbol of an executable whose dynamic relocations lie in
// a read-only output section; true when there is none.
bool protected_copy_allowed(vek_link_params *info, vek_elf_link_sym *h) {
  if (!vek_x86_sym(h)->defined_protected || !is_executable(info)) return true;
  for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) {
    vek_section_record *o = p->section ? p->section->out_section : nullptr;
    if (!o || !(o->flags & VEK_SECF_READONLY)) continue;
    vek *owner = defined_kind(h) && h->base.u2.section ? h->base.u2.section->owner : nullptr;
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: %pB: copy relocation against non-copyable protected symbol `%s' in %pB\n",
                                  p->section->owner, h->base.root.string, owner);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// A protected definition in a non-code section of a shared object, which
// a copy relocation must not duplicate.
bool no_copy_for_protected(const vek_elf_link_sym *h) {
  if (!vek_x86_sym(const_cast<vek_elf_link_sym *>(h))->defined_protected || !defined_kind(h)) return false;
  const vek_section_record *s = h->base.u2.section;
  return s && s->owner && (s->owner->file_flags & VEK_FILE_DYNAMIC) && !(s->flags & VEK_SECF_CODE);
}

// Clears bit 0 (indirect external access) of GNU_PROPERTY_1_NEEDED in the
// property notes the link set-up wrote, and in their property lists.
void clear_indirect_access_property(vek_link_params *info) {
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f)) continue;
    for (gnu_property_node *n = elf_data(f)->gnu_properties; n; n = n->next)
      if (n->property.pr_type == GNU_PROPERTY_1_NEEDED) n->property.prop_number &= ~(uint64_t)1;
    vek_section_record *s = vek_lookup_section(f, ".note.gnu.property");
    if (!s || !s->contents || !(s->flags & VEK_SECF_IN_MEMORY) || s->size < 16) continue;
    const vek_format_vector *v = info->output->target;
    const uint64_t align = elf_class_of(info->output)->address_bits == 64 ? 8 : 4;
    uint64_t off = 16;
    while (vek_fits(off, 8, s->size)) {
      uint32_t type = (uint32_t)v->hdr_load_u32(s->contents + off);
      uint32_t size = (uint32_t)v->hdr_load_u32(s->contents + off + 4);
      off += 8;
      if (type == GNU_PROPERTY_1_NEEDED && size == 4 && vek_fits(off, 4, s->size)) {
        uint32_t word = (uint32_t)v->hdr_load_u32(s->contents + off);
        v->hdr_store_32(word & ~1u, s->contents + off);
      }
      if (!vek_fits(off, size, s->size)) break;
      off += (size + align - 1) & ~(align - 1);
    }
  }
}

// The PLT .sframe selected by WHICH: its encoder slot, section and the
// PLT it describes.
struct sframe_target {
  void **encoder;
  vek_section_record *section;
  vek_section_record *plt;
  const vek_x86_plt_sframe_group *group;
};

sframe_target sframe_target_of(vek_x86_link_table *t, int which) {
  const vek_x86_plt_sframe_desc *d = t->sframe_desc;
  switch (which) {
    case X86_SFRAME_PLT:
      return {&t->plt_sframe_encoder, t->plt_stacktrace, t->elf.sec_plt, d ? &d->entries_group : nullptr};
    case X86_SFRAME_PLT_SEC:
      return {&t->plt_sec_sframe_encoder, t->plt_sec_stacktrace, t->plt_sec, d ? &d->sec_group : nullptr};
    case X86_SFRAME_PLT_GOT:
      return {&t->plt_got_sframe_encoder, t->plt_got_stacktrace, t->plt_got, d ? &d->got_group : nullptr};
    default:
      return {nullptr, nullptr, nullptr, nullptr};
  }
}

bool add_rows(sframe_encoder_state *enc, const vek_x86_plt_sframe_group *g) {
  uint32_t index = sframe_encoder_fde_count(enc) - 1;
  for (uint32_t i = 0; i < g->row_count && i < 2; ++i) {
    if (!g->rows[i]) continue;
    sframe_fre_record row = *g->rows[i];
    if (sframe_encoder_add_fre(enc, index, &row) != 0) return false;
  }
  return true;
}

struct walk_state {
  vek_link_params *info;
  bool ok;
};

bool allocate_global_step(vek_link_sym *entry, void *data) {
  auto *st = static_cast<walk_state *>(data);
  if (!elf_x86_allocate_global_dynreloc(entry, st->info)) {
    st->ok = false;
    return false;
  }
  return true;
}

int allocate_local_step(void **slot, void *data) {
  auto *st = static_cast<walk_state *>(data);
  if (!elf_x86_allocate_local_dynreloc(slot, st->info)) {
    st->ok = false;
    return 0;
  }
  return 1;
}

// The .plt.got, .plt.sec, PLT .eh_frame and PLT .sframe sections of a
// link whose dynamic object has a .plt (and .interp for an executable).
bool make_plt_sections(vek_link_params *info, vek_x86_link_table *t, const vek_x86_plt_setup_choice *choice,
                       vek *dynobj) {
  const elf_backend_record *be = elf_backend_of(info->output);
  const bool class64 = elf_class_of(info->output)->address_bits == 64;
  if (is_executable(info) && !info->no_interpreter) {
    vek_section_record *interp = vek_lookup_linker_made_section(dynobj, ".interp");
    if (!interp) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
    auto *path = static_cast<unsigned char *>(vek_pool_alloc_zeroed(dynobj, t->interp_size));
    if (!path) return false;
    std::memcpy(path, t->interp_path, t->interp_size);
    interp->size = t->interp_size;
    interp->contents = path;
    interp->flags |= VEK_SECF_IN_MEMORY;
    t->interp_section = interp;
  }
  if (be->os_kind == 0) {
    uint32_t plt_align = log2_ceil(t->plt_entry_size);
    if (plt_align > 62) {
      if (info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error("%F%pA: failed to align section\n", t->elf.sec_plt);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    t->elf.sec_plt->align_log2 = plt_align;
    const uint32_t flags = be->linker_section_flags | VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY |
                           VEK_SECF_CODE;
    t->plt_got = vek_section_make_always_flagged(dynobj, ".plt.got", flags);
    if (!t->plt_got) {
      fatal(info, "%F%P: failed to create GOT PLT section\n");
      return false;
    }
    t->plt_got->align_log2 = t->direct_layout ? log2_ceil(t->direct_layout->entry_size) : 0;
    // The lazy IBT layout's .plt entries only push and jump to PLT0; the
    // calls go to the matching entries of .plt.sec.
    const bool lazy_ibt = choice && choice->lazy_ibt && t->lazy_layout == choice->lazy_ibt && t->plt0_template;
    t->plt_sec = nullptr;
    if (lazy_ibt) {
      t->plt_sec = vek_section_make_always_flagged(dynobj, ".plt.sec", flags);
      if (!t->plt_sec) {
        fatal(info, "%F%P: failed to create IBT-enabled PLT section\n");
        return false;
      }
      t->plt_sec->align_log2 = plt_align;
    }
  }
  if (info->no_ld_generated_unwind_info) return true;
  const uint32_t unwind_flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_CONTENTS |
                                VEK_SECF_IN_MEMORY | VEK_SECF_LINKER_CREATED;
  auto make = [&](const char *name, const char *failure) -> vek_section_record * {
    vek_section_record *s = vek_section_make_always_flagged(dynobj, name, unwind_flags);
    if (!s) {
      fatal(info, failure);
      return nullptr;
    }
    s->align_log2 = class64 ? 3 : 2;
    return s;
  };
  t->plt_unwind = make(".eh_frame", "%F%P: failed to create PLT .eh_frame section\n");
  if (!t->plt_unwind) return false;
  if (t->plt_got && !(t->plt_got_unwind = make(".eh_frame", "%F%P: failed to create GOT PLT .eh_frame section\n")))
    return false;
  if (t->plt_sec &&
      !(t->plt_sec_unwind = make(".eh_frame", "%F%P: failed to create the second PLT .eh_frame section\n")))
    return false;
  if (!class64) return true;
  t->plt_stacktrace = make(".sframe", "%F%P: failed to create PLT .sframe section\n");
  if (!t->plt_stacktrace) return false;
  if (t->plt_sec &&
      !(t->plt_sec_stacktrace = make(".sframe", "%F%P: failed to create second PLT .sframe section\n")))
    return false;
  if (t->plt_got &&
      !(t->plt_got_stacktrace = make(".sframe", "%F%P: failed to create PLT GOT .sframe section\n")))
    return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Link set-up: the layout in use and the sections

vek *_vek_x86_elf_link_setup_layout(vek_link_params *info, const vek_x86_plt_setup_choice *choice, vek *pbfd) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) return pbfd;
  // The layout in use was chosen from the merged properties before this.
  if (choice) {
    t->make_r_info = choice->r_info_fn;
    t->r_sym_of = choice->r_sym_fn;
  }
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return pbfd;
  t->plt0_fill_byte = choice ? choice->pad_byte : 0;

  // The dynamic object that owns the linker-made sections: the table's,
  // else the property file, else the first ELF input that can own them.
  const elf_backend_record *obe = elf_backend_of(info->output);
  vek *dynobj = t->elf.dyn_owner;
  if (!dynobj) {
    if (pbfd) {
      dynobj = pbfd;
    } else {
      for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
        if (!elf_object_file(f)) continue;
        if (f->file_flags & not_a_dynamic_owner) continue;
        if (obe->relocs_compatible_hook && !obe->relocs_compatible_hook(f->target, info->output->target)) continue;
        dynobj = f;
        break;
      }
    }
    if (!dynobj) return pbfd;
    t->elf.dyn_owner = dynobj;
  }

  // The loader's PLT relocations of VxWorks executables.
  if (obe->os_kind == OS_VXWORKS && !elf_vxworks_make_dynamic_sections(dynobj, info, &t->unloaded_plt_relocs)) {
    fatal(info, "%F%P: failed to create VxWorks dynamic sections\n");
    return nullptr;
  }

  // The GOT, aligned to its entries.
  if (!t->elf.sec_got && !_vek_elf_make_got_sections(dynobj, info)) {
    fatal(info, "%F%P: failed to create GOT sections\n");
    return nullptr;
  }
  const uint32_t got_align = t->elf.target_id == VEK_X86_64_ELF_DATA ? 3 : 2;
  if (t->elf.sec_got) t->elf.sec_got->align_log2 = got_align;
  if (t->elf.sec_got_plt) t->elf.sec_got_plt->align_log2 = got_align;

  // The .iplt, .igot.plt and IRELATIVE relocations of IFUNC symbols.
  if (!_vek_elf_make_ifunc_sections(dynobj, info)) {
    fatal(info, "%F%P: failed to create ifunc sections\n");
    return nullptr;
  }

  // The sections that go with .plt: .interp, .plt.got, the IBT .plt.sec and
  // the PLTs' .eh_frame and .sframe.
  if (t->elf.sec_plt && !make_plt_sections(info, t, choice, dynobj)) return nullptr;

  // An empty .iplt must not move what follows it; its real alignment
  // is set once it has entries.
  if (t->elf.sec_iplt) {
    t->elf.sec_iplt->align_log2 = 0;
    t->iplt_align_log2 =
        obe->os_kind == 0 ? log2_ceil(t->plt_entry_size) : elf_backend_plt_align_power(obe);
  }

  // An executable linked as static cannot take shared objects, unless a
  // dynamic linker was named.
  const vek_x86_link_options *o = t->link_options;
  if (is_executable(info) && !info->no_interpreter && o && o->static_requested && !o->dynamic_linker_given) {
    for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref))
      if ((f->file_flags & VEK_FILE_DYNAMIC) && info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error("%X%P: attempted static link of dynamic object `%pB'\n", f);
  }
  return pbfd;
}

// ---------------------------------------------------------------------------
// Adjusting a dynamic symbol

bool _vek_x86_elf_settle_dynamic_symbol(vek_link_params *info, vek_elf_link_sym *h) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  vek_x86_link_sym *x = vek_x86_sym(h);

  // A plain non-GOT reference withdraws indirect external access.
  if (x->nongot_ref_plain_access && info->indirect_extern_access > 0 && is_executable(info)) {
    info->indirect_extern_access = 0;
    clear_indirect_access_property(info);
  }

  // IFUNC symbols always go through a PLT.
  if (h->elf_type == STT_GNU_IFUNC) {
    if (h->ref_by_object && calls_locally(info, h)) {
      uint64_t pc = 0, count = 0;
      for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) pc += p->pcrel_count;
      drop_pcrel_counts(&h->dyn_relocs);
      for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) count += p->count;
      if (pc || count) {
        h->non_got_ref = 1;
        if (pc) {
          h->needs_plt = 1;
          h->plt.refcount = h->plt.refcount <= 0 ? 1 : h->plt.refcount + 1;
        }
      }
      if (x->gotoff_referenced) h->plt.refcount = 1;
    }
    if (h->plt.refcount <= 0) {
      h->plt.offset = NO_OFFSET;
      h->needs_plt = 0;
    }
    return true;
  }

  // Functions: a PLT unless calls resolve here.
  if (h->elf_type == STT_FUNC || h->needs_plt) {
    if (h->plt.refcount <= 0 || calls_locally(info, h) || (vek_elf_visibility(h) != STV_DEFAULT && is_undef_weak(h))) {
      h->plt.offset = NO_OFFSET;
      h->needs_plt = 0;
    }
    return true;
  }

  // A PC-relative reference to data needs no PLT after all.
  h->plt.offset = NO_OFFSET;
  if (h->is_weak_alias) {
    vek_elf_link_sym *def = h->alias.alias;
    while (def && def != h && def->is_weak_alias) def = def->alias.alias;
    if (!def) def = h;
    VEK_ASSERT(def->base.kind == VEK_LS_DEFINED);
    h->base.u2.section = def->base.u2.section;
    h->base.u3.value = def->base.u3.value;
    h->non_got_ref = def->non_got_ref;
    x->copy_needed = def->needs_copy_reloc;
    return true;
  }

  // Only an executable's direct references to data need more: a copy of
  // the data or dynamic relocations.
  if (!is_executable(info)) return true;
  if (!h->non_got_ref && !x->gotoff_referenced) return true;

  // Without copy relocations (refused by the link, or protected data of a
  // shared object) the references keep their dynamic relocations.
  if (info->no_copy_relocs || no_copy_for_protected(h)) {
    h->non_got_ref = 0;
    return true;
  }

  // Dynamic relocations serve unless one lies in read-only memory
  // (VxWorks executables and i386 GOTOFF references always copy).
  const bool x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
  if ((x86_64 || (!x->gotoff_referenced && os_kind_of(info) != OS_VXWORKS)) &&
      !_vek_elf_first_readonly_dynreloc_section(h)) {
    h->non_got_ref = 0;
    return true;
  }

  // The copy relocation.
  vek_section_record *from = defined_kind(h) ? h->base.u2.section : nullptr;
  vek_section_record *s, *srel;
  if (from && (from->flags & VEK_SECF_READONLY)) {
    s = t->elf.sec_dyn_relro;
    srel = t->elf.sec_rel_dyn_relro;
  } else {
    s = t->elf.sec_dynbss;
    srel = t->elf.sec_rel_bss;
  }
  if (!s || !srel || !from) {
    VEK_ASSERT(s && srel && from);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if ((from->flags & VEK_SECF_ALLOC) && h->size != 0) {
    if (!protected_copy_allowed(info, h)) return false;
    srel->size += t->reloc_entry_size;
    h->needs_copy_reloc = 1;
  }
  return _vek_elf_place_copy_reloc_symbol(info, h, s);
}

// ---------------------------------------------------------------------------
// Allocating one entry

bool elf_x86_allocate_global_dynreloc(vek_link_sym *entry, void *data) {
  auto *info = static_cast<vek_link_params *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->base.kind == VEK_LS_INDIRECT) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  vek_x86_link_sym *x = vek_x86_sym(h);
  const uint64_t P = t->plt_entry_size, G = t->got_entry_size, R = t->reloc_entry_size;
  const uint64_t direct_size = t->direct_layout ? t->direct_layout->entry_size : 0;
  const bool pic = is_pic(info);
  const bool zero = resolved_to_zero(info, h);
  vek_elf_link_table &e = t->elf;

  // A call and a GOT load of a function without pointer equality
  // share one .plt.got entry.
  if (t->plt_got && h->elf_type != STT_GNU_IFUNC && !h->pointer_equality_needed && h->plt.refcount > 0 &&
      h->got.refcount > 0) {
    h->plt.refcount = -1;
    x->plt_got_slot = 1;
  }

  // IFUNC symbols defined here.
  if (h->elf_type == STT_GNU_IFUNC && h->def_by_object) {
    if (x->gotoff_referenced) h->plt.refcount = 1;
    if (!_vek_elf_allocate_ifunc_dyn_relocs(info, h, &h->dyn_relocs, (uint32_t)P, (uint32_t)(t->plt_has_plt0 * P),
                                            (uint32_t)G, true))
      return false;
    if (h->plt.offset != NO_OFFSET && t->plt_sec) {
      x->plt_sec_slot = (int64_t)t->plt_sec->size;
      t->plt_sec->size += direct_size;
    }
    return true;
  }

  // The PLT entry.
  if (e.dynamic_sections_made && (h->plt.refcount > 0 || x->plt_got_slot > 0)) {
    const bool use_plt_got = x->plt_got_slot > 0;
    if (is_undef_weak(h) && h->dynsym_index == -1 && !h->made_local && !zero &&
        !vek_elf_link_enter_dynamic_symbol(info, h))
      return false;
    if (pic || (h->dynsym_index != -1 && !h->made_local)) {
      vek_section_record *plt = e.sec_plt;
      if (!plt || (use_plt_got && !t->plt_got) || (!use_plt_got && (!e.sec_got_plt || !e.sec_rel_plt)))
        _vek_internal_abort("elfxx-x86", __LINE__, __func__);
      if (plt->size == 0) plt->size = t->plt_has_plt0 * P;
      if (use_plt_got) {
        x->plt_got_slot = (int64_t)t->plt_got->size;
      } else {
        h->plt.offset = plt->size;
        if (t->plt_sec) x->plt_sec_slot = (int64_t)t->plt_sec->size;
      }
      // The PLT entry is the function's address in a position-dependent
      // executable (and in a PIE where PLT entries are PC-relative).
      if (!h->def_by_object && defined_kind(h) &&
          (t->pcrel_plt ? info->output_kind != VEK_LINK_OUTPUT_SHARED : is_pde(info))) {
        if (use_plt_got) {
          h->base.u2.section = t->plt_got;
          h->base.u3.value = (uint64_t)x->plt_got_slot;
        } else if (t->plt_sec) {
          h->base.u2.section = t->plt_sec;
          h->base.u3.value = (uint64_t)x->plt_sec_slot;
        } else {
          h->base.u2.section = plt;
          h->base.u3.value = h->plt.offset;
        }
      }
      if (use_plt_got) {
        t->plt_got->size += direct_size;
      } else {
        plt->size += P;
        if (t->plt_sec) t->plt_sec->size += direct_size;
        e.sec_got_plt->size += G;
        if (!zero) {
          e.sec_rel_plt->size += R;
          ++e.sec_rel_plt->reloc_total;
        }
        // The loader of VxWorks executables relocates PLT0 twice and every
        // entry twice more.
        if (os_kind_of(info) == OS_VXWORKS && !pic && t->unloaded_plt_relocs) {
          if (h->plt.offset == P) t->unloaded_plt_relocs->size += 2 * R;
          t->unloaded_plt_relocs->size += 2 * R;
        }
      }
    } else {
      x->plt_got_slot = -1;
      h->plt.offset = NO_OFFSET;
      h->needs_plt = 0;
    }
  } else {
    x->plt_got_slot = -1;
    h->plt.offset = NO_OFFSET;
    h->needs_plt = 0;
  }

  // The GOT slots.
  x->tlsdesc_got_offset = NO_OFFSET;
  const int kind = x->got_kind;
  if (h->got.refcount > 0 && is_executable(info) && h->dynsym_index == -1 && vek_x86_got_kind_is_ie(kind)) {
    h->got.offset = NO_OFFSET;
  } else if (h->got.refcount > 0) {
    if (is_undef_weak(h) && h->dynsym_index == -1 && !h->made_local && !zero &&
        !vek_elf_link_enter_dynamic_symbol(info, h))
      return false;
    if (!e.sec_got || !e.sec_rel_got) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
    if (vek_x86_got_kind_is_desc(kind)) {
      if (!e.sec_got_plt || !e.sec_rel_plt) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
      x->tlsdesc_got_offset = e.sec_got_plt->size - (uint64_t)e.sec_rel_plt->reloc_total * G;
      e.sec_got_plt->size += 2 * G;
      h->got.offset = (uint64_t)-2;
    }
    if (!vek_x86_got_kind_is_desc(kind) || vek_x86_got_kind_is_gd(kind)) {
      h->got.offset = e.sec_got->size;
      e.sec_got->size += G;
      if (vek_x86_got_kind_is_gd(kind) || kind == GOT_KIND_TLS_IE_BOTH) e.sec_got->size += G;
    }
    uint64_t relocs = 0;
    if (kind == GOT_KIND_TLS_IE_BOTH)
      relocs = 2;
    else if ((vek_x86_got_kind_is_gd(kind) && h->dynsym_index == -1) || vek_x86_got_kind_is_ie(kind))
      relocs = 1;
    else if (vek_x86_got_kind_is_gd(kind))
      relocs = 2;
    else if (!vek_x86_got_kind_is_desc(kind) &&
             ((vek_elf_visibility(h) == STV_DEFAULT && !zero) || !is_undef_weak(h)) &&
             ((pic && !absolute_without_dynsym(h)) ||
              (e.dynamic_sections_made && h->dynsym_index != -1 && !h->made_local)))
      relocs = 1;
    e.sec_rel_got->size += relocs * R;
    if (vek_x86_got_kind_is_desc(kind)) {
      e.sec_rel_plt->size += R;
      if (t->elf.target_id == VEK_X86_64_ELF_DATA) e.tlsdesc_plt = NO_OFFSET;
    }
  } else {
    h->got.offset = NO_OFFSET;
  }

  // Dynamic relocations.
  if (!h->dyn_relocs) return true;
  if (pic) {
    if (calls_locally(info, h)) drop_pcrel_counts(&h->dyn_relocs);
    if (os_kind_of(info) == OS_VXWORKS) {
      for (vek_elf_dynreloc_tally **pp = &h->dyn_relocs; *pp;) {
        if (tls_vars_record(*pp))
          *pp = (*pp)->next;
        else
          pp = &(*pp)->next;
      }
    }
    if (is_undef_weak(h)) {
      if (vek_elf_visibility(h) != STV_DEFAULT || zero) {
        if (t->elf.target_id == VEK_I386_ELF_DATA && h->non_got_ref) {
          // Branches to 0 keep their PC-relative relocations.
          for (vek_elf_dynreloc_tally **pp = &h->dyn_relocs; *pp;) {
            vek_elf_dynreloc_tally *p = *pp;
            if (p->pcrel_count == 0) {
              *pp = p->next;
            } else {
              p->count = p->pcrel_count;
              pp = &p->next;
            }
          }
          if (h->dyn_relocs && !make_dynamic(info, h)) return false;
        } else {
          h->dyn_relocs = nullptr;
        }
      } else if (h->dynsym_index == -1 && !h->made_local && !vek_elf_link_enter_dynamic_symbol(info, h)) {
        return false;
      }
    } else if (is_executable(info) && (h->needs_copy_reloc || x->copy_needed) && h->def_by_shared &&
               !h->def_by_object) {
      for (vek_elf_dynreloc_tally **pp = &h->dyn_relocs; *pp;) {
        if ((*pp)->pcrel_count != 0)
          *pp = (*pp)->next;
        else
          pp = &(*pp)->next;
      }
    }
  } else {
    bool keep = false;
    if ((!h->non_got_ref || (is_undef_weak(h) && !zero)) &&
        ((h->def_by_shared && !h->def_by_object) ||
         (e.dynamic_sections_made && (is_undef_weak(h) || h->base.kind == VEK_LS_UNDEFINED)))) {
      if (h->dynsym_index == -1 && !h->made_local && !zero && is_undef_weak(h) &&
          !vek_elf_link_enter_dynamic_symbol(info, h))
        return false;
      keep = h->dynsym_index != -1;
    }
    if (!keep) h->dyn_relocs = nullptr;
  }

  // Each section's dynamic relocation section grows by what is kept; a
  // protected symbol relocated in read-only memory is refused.
  if (!protected_copy_allowed(info, h)) return false;
  for (vek_elf_dynreloc_tally *p = h->dyn_relocs; p; p = p->next) {
    vek_elf_section_rec *es = p->section ? elf_section_data(p->section) : nullptr;
    vek_section_record *sreloc = es ? es->dynreloc_section : nullptr;
    if (!sreloc) {
      VEK_ASSERT(sreloc != nullptr);
      continue;
    }
    sreloc->size += p->count * R;
  }
  return true;
}

bool elf_x86_allocate_local_dynreloc(void **slot, void *data) {
  auto *h = static_cast<vek_elf_link_sym *>(*slot);
  if (h->elf_type != STT_GNU_IFUNC || !h->def_by_object || !h->ref_by_object || !h->made_local ||
      h->base.kind != VEK_LS_DEFINED)
    _vek_internal_abort("elfxx-x86", __LINE__, __func__);
  return elf_x86_allocate_global_dynreloc(&h->base, data);
}

// ---------------------------------------------------------------------------
// PLT SFrame data

bool _vek_x86_elf_build_plt_sframe(vek *, vek_link_params *info, int which) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  sframe_target target = sframe_target_of(t, which);
  const vek_x86_plt_sframe_desc *d = t->sframe_desc;
  if (!target.encoder || !target.plt || !target.group || !d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  int error = 0;
  sframe_encoder_state *enc =
      sframe_encoder_create(SFRAME_VERSION_2, 0, SFRAME_ABI_AMD64_ENDIAN_LITTLE, 0, -8, &error);
  if (!enc) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  if (*target.encoder) {
    auto *old = static_cast<sframe_encoder_state *>(*target.encoder);
    sframe_encoder_destroy(&old);
  }
  *target.encoder = enc;
  const uint64_t size = target.plt->size;
  const unsigned fre_type = sframe_fre_type_for_size(size);
  uint32_t plt0_size = 0;
  bool ok = true;
  if (which == X86_SFRAME_PLT && t->plt_has_plt0) {
    plt0_size = d->plt0_group.entry_size;
    ok = sframe_encoder_append_fde_v2(enc, 0, plt0_size, sframe_fde_create_func_info(fre_type, SFRAME_FDE_TYPE_PCINC),
                                      16) == 0 &&
         add_rows(enc, &d->plt0_group);
  }
  if (ok && size > plt0_size) {
    ok = sframe_encoder_append_fde_v2(enc, (int32_t)plt0_size, (uint32_t)(size - plt0_size),
                                      sframe_fde_create_func_info(fre_type, SFRAME_FDE_TYPE_PCMASK),
                                      (uint8_t)target.group->entry_size) == 0 &&
         add_rows(enc, target.group);
  }
  if (!ok) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return ok;
}

bool _vek_x86_elf_write_plt_sframe(vek *, vek_link_params *info, int which) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  sframe_target target = sframe_target_of(t, which);
  auto *enc = target.encoder ? static_cast<sframe_encoder_state *>(*target.encoder) : nullptr;
  size_t size = 0;
  int error = 0;
  const unsigned char *bytes = enc ? sframe_encoder_serialize(enc, &size, &error) : nullptr;
  unsigned char *contents = nullptr;
  if (bytes && target.section && t->elf.dyn_owner)
    contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(t->elf.dyn_owner, size ? size : 1));
  if (contents) {
    std::memcpy(contents, bytes, size);
    target.section->size = size;
    target.section->contents = contents;
  }
  if (enc) sframe_encoder_destroy(&enc);
  if (target.encoder) *target.encoder = nullptr;
  if (!contents) {
    fatal(info, "%F%P: failed to write PLT .sframe section\n");
    if (vek_last_error() == VEK_ERR_NONE) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sizing

bool _vek_x86_elf_finalize_dynamic_sizes(vek *output, vek_link_params *info) {
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  vek_elf_link_table &e = t->elf;
  vek *dynobj = e.dyn_owner;
  if (!dynobj) return true;
  const elf_backend_record *be = elf_backend_of(output);
  const uint64_t G = t->got_entry_size, R = t->reloc_entry_size;
  const bool pic = is_pic(info);
  const bool x86_64 = e.target_id == VEK_X86_64_ELF_DATA;
  const bool vxworks = be->os_kind == OS_VXWORKS;

  // Local dynamic relocations and local GOT slots, per input.
  for (vek *f = info->first_input; f && f != output; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f) || (f->file_flags & VEK_FILE_DYNAMIC) || elf_backend_of(f)->extension_id != e.target_id)
      continue;
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      vek_elf_section_rec *es = elf_section_data(s);
      if (!es) continue;
      for (vek_elf_dynreloc_tally *p = es->local_dynrelocs; p; p = p->next) {
        if (!p->section || !kept(p->section) || (vxworks && tls_vars_record(p)) || p->count == 0) continue;
        vek_elf_section_rec *ps = elf_section_data(p->section);
        if (!ps || !ps->dynreloc_section) {
          VEK_ASSERT(ps && ps->dynreloc_section);
          continue;
        }
        ps->dynreloc_section->size += p->count * R;
        vek_section_record *o = p->section->out_section;
        if (o && (o->flags & VEK_SECF_READONLY) && !(info->dt_flags & DF_TEXTREL)) {
          info->dt_flags |= DF_TEXTREL;
          if (info->textrel_check != 0 && info->callbacks && info->callbacks->emit_error)
            info->callbacks->emit_error("%P: %pB: warning: relocation in read-only section `%pA'\n",
                                        p->section->owner, p->section);
        }
      }
    }
    auto *od = static_cast<vek_x86_obj_data *>(f->format_data);
    if (!od->elf.local_got_refcounts) continue;
    const uint64_t locals = od->elf.symtab_header.sh_info;
    for (uint64_t i = 0; i < locals; ++i) {
      int64_t &got = od->elf.local_got_refcounts[i];
      const int kind = od->local_got_kinds[i];
      od->local_tlsdesc_got[i] = NO_OFFSET;
      if (got <= 0) {
        got = -1;
        continue;
      }
      if (!e.sec_got || !e.sec_rel_got) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
      if (vek_x86_got_kind_is_desc(kind)) {
        if (!e.sec_got_plt || !e.sec_rel_plt) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
        od->local_tlsdesc_got[i] = e.sec_got_plt->size - (uint64_t)e.sec_rel_plt->reloc_total * G;
        e.sec_got_plt->size += 2 * G;
        got = -2;
        e.sec_rel_plt->size += R;
        if (x86_64) e.tlsdesc_plt = NO_OFFSET;
      }
      if (kind != GOT_KIND_TLS_DESC) {
        got = (int64_t)e.sec_got->size;
        const bool two = kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_IE_BOTH || kind == GOT_KIND_TLS_GD_DESC;
        e.sec_got->size += two ? 2 * G : G;
      }
      uint64_t relocs;
      if (pic)
        relocs = kind == GOT_KIND_ABS || kind == GOT_KIND_TLS_DESC ? 0 : kind == GOT_KIND_TLS_IE_BOTH ? 2 : 1;
      else if (kind == GOT_KIND_TLS_IE_BOTH)
        relocs = 2;
      else
        relocs = kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_IE || kind == GOT_KIND_TLS_IE_POS ||
                         kind == GOT_KIND_TLS_IE_NEG || kind == GOT_KIND_TLS_GD_DESC
                     ? 1
                     : 0;
      e.sec_rel_got->size += relocs * R;
    }
  }

  // The module's own TLS block (local dynamic).
  if (t->ld_module_got > 0) {
    if (!e.sec_got || !e.sec_rel_got) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
    t->ld_module_got = (int64_t)e.sec_got->size;
    e.sec_got->size += 2 * G;
    e.sec_rel_got->size += R;
  } else {
    t->ld_module_got = -1;
  }

  // The GOT, PLT and dynamic relocations of every global entry and every
  // local IFUNC entry.
  walk_state st{info, true};
  vek_link_table_walk(&e.base, allocate_global_step, &st);
  if (st.ok && t->local_ifunc_table) oahash_walk_fixed(t->local_ifunc_table, allocate_local_step, &st);
  if (!st.ok) return false;

  // Where the finishing starts its JUMP_SLOT, TLS descriptor and
  // IRELATIVE relocations.
  if (e.sec_rel_plt) {
    t->tlsdesc_cursor = e.sec_rel_plt->reloc_total;
    t->gotplt_jump_table_size = (uint64_t)e.sec_rel_plt->reloc_total * G;
    t->irelative_cursor = (uint64_t)e.sec_rel_plt->reloc_total - 1;
  } else if (e.sec_rel_iplt) {
    t->irelative_cursor = (uint64_t)e.sec_rel_iplt->reloc_total - 1;
  }

  // The TLS descriptor PLT entry, unless everything is bound at start.
  if (e.tlsdesc_plt) {
    if (info->dt_flags & DF_BIND_NOW) {
      e.tlsdesc_plt = 0;
    } else {
      if (!e.sec_got || !e.sec_plt) _vek_internal_abort("elfxx-x86", __LINE__, __func__);
      e.tlsdesc_got = e.sec_got->size;
      e.sec_got->size += G;
      if (e.sec_plt->size == 0) e.sec_plt->size = t->plt_entry_size;
      e.tlsdesc_plt = e.sec_plt->size;
      e.sec_plt->size += t->plt_entry_size;
    }
  }

  // A .got.plt that nothing uses is dropped, with its symbol.
  if (e.sec_got_plt && (!e.got_symbol || !t->got_seen) && e.sec_got_plt->size == be->got_reserved_size &&
      !has_size(e.sec_plt) && !has_size(e.sec_got) && !has_size(e.sec_iplt) && !has_size(e.sec_igot_plt)) {
    e.sec_got_plt->size = 0;
    vek_elf_link_sym *got = e.got_symbol;
    if (got && be->os_kind != OS_SOLARIS && defined_kind(got)) {
      vek_section_record *owner_section = got->base.u2.section;
      got->base.kind = VEK_LS_UNDEFINED;
      got->base.u2.referrer = owner_section ? owner_section->owner : nullptr;
      got->base.linker_defined = 0;
      got->ref_by_object = 0;
      got->def_by_object = 0;
    }
  }

  // Unwind data of the PLTs, when the output has any.
  if (_vek_elf_has_eh_frame(info)) {
    if (t->plt_unwind && has_size(e.sec_plt) && kept(e.sec_plt)) t->plt_unwind->size = t->plt_eh_frame_size;
    if (t->direct_layout && t->plt_got_unwind && has_size(t->plt_got) && kept(t->plt_got))
      t->plt_got_unwind->size = t->direct_layout->eh_frame_size;
    if (t->direct_layout && t->plt_sec_unwind && has_size(t->plt_sec) && kept(t->plt_sec))
      t->plt_sec_unwind->size = t->direct_layout->eh_frame_size;
  }
  if (t->sframe_desc && _vek_elf_has_sframe(info)) {
    const struct {
      vek_section_record *stacktrace, *plt;
      int which;
    } rows[] = {{t->plt_stacktrace, e.sec_plt, X86_SFRAME_PLT},
                {t->plt_got_stacktrace, t->plt_got, X86_SFRAME_PLT_GOT},
                {t->plt_sec_stacktrace, t->plt_sec, X86_SFRAME_PLT_SEC}};
    for (const auto &r : rows) {
      if (!r.stacktrace || !has_size(r.plt) || !kept(r.plt)) continue;
      if (!_vek_x86_elf_build_plt_sframe(output, info, r.which)) return false;
      r.stacktrace->size = SFRAME_HEADER_SIZE + 1;
    }
  }

  // The PLT the x86-64 PLT tags describe, when the link asks for them.
  vek_section_record *marked = nullptr;
  if (t->link_options && t->link_options->plt_marking && e.dynamic_sections_made) {
    marked = t->plt_sec ? t->plt_sec : e.sec_plt;
    if (!has_size(marked)) marked = nullptr;
  }

  // Contents of the linker-made sections.
  bool relocs = false;
  const bool plt_symbol = vek_link_table_find(&e.base, "_PROCEDURE_LINKAGE_TABLE_", false, false, false) != nullptr;
  for (vek_section_record *s = dynobj->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_LINKER_CREATED) || s == e.sec_relr) continue;
    bool strip = true;
    const bool sframe = s == t->plt_stacktrace || s == t->plt_sec_stacktrace || s == t->plt_got_stacktrace;
    if (s == e.sec_plt || s == e.sec_got) {
      if (plt_symbol) strip = false;
    } else if (s == e.sec_got_plt || s == e.sec_iplt || s == e.sec_igot_plt || s == t->plt_sec ||
               s == t->plt_got || s == t->plt_unwind || s == t->plt_got_unwind || s == t->plt_sec_unwind ||
               sframe || s == e.sec_dynbss || s == e.sec_dyn_relro) {
    } else if (t->reloc_section_test && t->reloc_section_test(s->name)) {
      if (s->size != 0 && s != e.sec_rel_plt && s != t->unloaded_plt_relocs) relocs = true;
      if (s != e.sec_rel_plt) s->reloc_total = 0;
    } else {
      continue;
    }
    if (s->size == 0) {
      if (strip) s->flags |= VEK_SECF_EXCLUDE;
      continue;
    }
    // A PLT .eh_frame that a front end pruned while it was still empty
    // is a contribution now.
    if (s == t->plt_unwind || s == t->plt_got_unwind || s == t->plt_sec_unwind) s->flags &= ~(uint32_t)VEK_SECF_EXCLUDE;
    if (!(s->flags & VEK_SECF_CONTENTS) || sframe) continue;
    if (s == e.sec_iplt && t->iplt_align_log2 <= 62) s->align_log2 = t->iplt_align_log2;
    auto *contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(dynobj, s->size));
    if (!contents) return false;
    s->contents = contents;
    s->flags |= VEK_SECF_IN_MEMORY;
  }

  // The PLT FDEs, each covering its section.
  const struct {
    vek_section_record *unwind, *plt;
    const unsigned char *bytes;
  } fdes[] = {{t->plt_unwind, e.sec_plt, t->plt_eh_frame_template},
              {t->plt_got_unwind, t->plt_got, t->direct_layout ? t->direct_layout->eh_frame_bytes : nullptr},
              {t->plt_sec_unwind, t->plt_sec, t->direct_layout ? t->direct_layout->eh_frame_bytes : nullptr}};
  for (const auto &f : fdes) {
    if (!f.unwind || !f.unwind->contents || !f.bytes || !f.plt) continue;
    std::memcpy(f.unwind->contents, f.bytes, f.unwind->size);
    if (vek_fits(PLT_FDE_LENGTH_AT, 4, f.unwind->size))
      output->target->data_store_32(f.plt->size, f.unwind->contents + PLT_FDE_LENGTH_AT);
  }

  // The PLTs' .sframe contents.
  const struct {
    vek_section_record *s;
    int which;
  } frames[] = {{t->plt_stacktrace, X86_SFRAME_PLT},
                {t->plt_sec_stacktrace, X86_SFRAME_PLT_SEC},
                {t->plt_got_stacktrace, X86_SFRAME_PLT_GOT}};
  for (const auto &f : frames)
    if (f.s && f.s->size != 0 && !(f.s->flags & VEK_SECF_EXCLUDE) && !f.s->contents &&
        !_vek_x86_elf_write_plt_sframe(output, info, f.which))
      return false;

  // The dynamic tags: the PLT ones, then the standard ones (told whether
  // any dynamic relocations exist).
  if (marked && (!_vek_elf_append_dynamic_tag(info, DT_X86_64_PLT, 0) ||
                 !_vek_elf_append_dynamic_tag(info, DT_X86_64_PLTSZ, 0) ||
                 !_vek_elf_append_dynamic_tag(info, DT_X86_64_PLTENT, 0)))
    return false;
  return _vek_x86_elf_add_dynamic_tags(output, info, relocs);
}
