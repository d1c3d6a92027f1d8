// C++ vtable usage for section garbage collection: the records that the
// x86 relocation scanners make from VTINHERIT and VTENTRY relocations, the
// walk that hands used slots from parent vtables down to their children,
// the walk that nulls the relocations filling slots nobody uses, and the
// other per-entry and per-section helpers of the collection (GOT offsets,
// the debug-section mark hook, sections leaving merging).
//
// Traps: a used array is preceded by one byte, the "parent already merged"
// flag, and a child that used no slot shares its parent's array; the slot
// count comes from a relocation addend, so the addend is checked against
// overflow and against the vtable's section (an undefined vtable against
// the input file) before anything is allocated; parent chains are walked
// with a list, and a chain that loops back on itself stops where it loops.
#include <cstring>
#include <vector>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

vek_elf_link_sym *const k_no_parent = reinterpret_cast<vek_elf_link_sym *>(~(uintptr_t)0);

bool vt_defined(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
}

elf_vtable_rec *vt_record(vek_elf_link_sym *h) {
  return h && h != k_no_parent && !h->start_stop ? h->vtable.vtable : nullptr;
}

// The slot size of H's vtable: the file alignment of its class.
uint32_t vt_slot_log2(const vek_elf_link_sym *h) {
  const vek_section_record *s = vt_defined(h) ? h->base.u2.section : nullptr;
  return s && s->owner && elf_data(s->owner) ? elf_class_of(s->owner)->file_align_log2 : 3;
}

// Hands the used slots of H's parent to H; the parent is done first.
void vt_take_from_parent(vek_elf_link_sym *h) {
  elf_vtable_rec *v = h->vtable.vtable;
  elf_vtable_rec *pv = vt_record(v->parent);
  if (!v->used) {
    if (pv) {
      v->used = pv->used;
      v->size = pv->size;
    }
    return;
  }
  v->used[-1] = 1;
  if (!pv || !pv->used) return;
  const uint32_t log2 = vt_slot_log2(h);
  const uint64_t slots = pv->size >> log2;
  const uint64_t mine = v->size >> log2;
  for (uint64_t i = 0; i < slots && i < mine; ++i)
    if (pv->used[i]) v->used[i] = 1;
}

// Whether H needs no propagation (no record, no parent, or done).
bool vt_settled(vek_elf_link_sym *h) {
  elf_vtable_rec *v = vt_record(h);
  if (!v || !v->parent || v->parent == k_no_parent) return true;
  return v->used && v->used[-1];
}

}  // namespace

bool _vek_elf_propagate_vtable_used(vek_link_sym *entry, void *) {
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (vt_settled(h)) return true;
  // The chain from H up to the first settled ancestor, done from the top.
  std::vector<vek_elf_link_sym *> chain;
  for (vek_elf_link_sym *a = h; !vt_settled(a); a = a->vtable.vtable->parent) {
    bool seen = false;
    for (vek_elf_link_sym *c : chain) seen |= c == a;
    if (seen) break;
    chain.push_back(a);
    if (chain.size() > 4096) break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!vt_settled(*it)) vt_take_from_parent(*it);
  return true;
}

bool _vek_elf_smash_unused_vtable_relocs(vek_link_sym *entry, void *data) {
  auto *state = static_cast<vek_elf_vtable_walk_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  elf_vtable_rec *v = vt_record(h);
  if (!v || !v->parent) return true;
  if (!vt_defined(h)) VEK_INTERNAL_ABORT();
  vek_section_record *s = h->base.u2.section;
  if (!s || !s->owner || !elf_data(s->owner) || s->reloc_total == 0) return true;
  vek *f = s->owner;
  elf_rela_rec *relocs = _vek_elf_link_load_relocs(f, state->info, s, nullptr, nullptr, true);
  if (!relocs) {
    state->ok = false;
    return false;
  }
  const elf_class_ops *cls = elf_class_of(f);
  const uint64_t count = (uint64_t)s->reloc_total * (cls->relocs_per_external ? cls->relocs_per_external : 1);
  const uint64_t start = h->base.u3.value;
  const uint64_t end = start + h->size < start ? ~(uint64_t)0 : start + h->size;
  for (uint64_t i = 0; i < count; ++i) {
    elf_rela_rec *r = &relocs[i];
    if (r->r_offset < start || r->r_offset >= end) continue;
    const uint64_t off = r->r_offset - start;
    if (v->used && off < v->size && v->used[off >> cls->file_align_log2]) continue;
    r->r_offset = r->r_info = 0;
    r->r_addend = 0;
  }
  return true;
}

bool _vek_elf_assign_got_offsets(vek_link_sym *entry, void *data) {
  auto *state = static_cast<vek_elf_got_offset_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->got.refcount > 0) {
    h->got.offset = state->next;
    const elf_backend_record *be = elf_backend_of(state->info->output);
    if (be->got_entry_size_hook) state->next += be->got_entry_size_hook(state->info->output, state->info, h, nullptr, 0);
  } else {
    h->got.offset = ~(uint64_t)0;
  }
  return true;
}

vek_section_record *_vek_elf_gc_mark_debug_section(vek_section_record *section, vek_link_params *, elf_rela_rec *,
                                                   vek_elf_link_sym *h, elf_sym_rec *symbol) {
  vek_section_record *s = nullptr;
  if (h) {
    h = vek_elf_follow(h);
    if (h && vt_defined(h)) s = h->base.u2.section;
  } else if (symbol) {
    s = vek_elf_section_of_index(section->owner, symbol->st_shndx);
  }
  return s && (s->flags & VEK_SECF_DEBUGGING) ? s : nullptr;
}

void _vek_elf_merge_section_dropped(vek *, vek_section_record *section) {
  if (vek_section_info_kind(section) != VEK_SEC_INFO_MERGE) VEK_INTERNAL_ABORT();
  vek_section_set_info_kind(section, VEK_SEC_INFO_NONE);
}

// ---------------------------------------------------------------------------
// Records made by the relocation scan

bool vek_elf_note_vtable_inherit(vek *file, vek_section_record *section, vek_elf_link_sym *parent, uint64_t offset) {
  vek_elf_file_data *d = elf_data(file);
  const elf_class_ops *cls = elf_class_of(file);
  uint64_t count = cls->sizeof_sym ? d->symtab_header.sh_size / cls->sizeof_sym : 0;
  if (!d->bad_symtab) count = count > d->symtab_header.sh_info ? count - d->symtab_header.sh_info : 0;
  vek_elf_link_sym *child = nullptr;
  for (uint64_t i = 0; d->link_symbols && i < count && !child; ++i) {
    vek_elf_link_sym *h = d->link_symbols[i];
    if (h && vt_defined(h) && h->base.u2.section == section && h->base.u3.value == offset) child = h;
  }
  if (!child) {
    _vek_report_error("%pB: %pA+%#lx: no symbol found for INHERIT", file, section, (unsigned long)offset);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!child->vtable.vtable) {
    child->vtable.vtable = static_cast<elf_vtable_rec *>(vek_pool_alloc_zeroed(file, sizeof(elf_vtable_rec)));
    if (!child->vtable.vtable) return false;
  }
  child->vtable.vtable->parent = parent ? parent : k_no_parent;
  return true;
}

bool vek_elf_note_vtable_entry(vek *file, vek_section_record *section, vek_elf_link_sym *h, uint64_t addend) {
  auto corrupt = [&] {
    _vek_report_error("%pB: section '%pA': corrupt VTENTRY entry", file, section);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  };
  if (!h) return corrupt();
  const uint32_t log2 = elf_class_of(file)->file_align_log2;
  const uint64_t align = (uint64_t)1 << log2;
  // The slot area may not outgrow the vtable's section, nor, for a vtable
  // defined elsewhere, the file that names its slots.
  const bool defined = vt_defined(h) && h->base.u2.section;
  const uint64_t room = defined ? h->base.u2.section->size : vek_stat_size(file);
  const uint64_t room_slots = room > ~(uint64_t)0 - align ? ~(uint64_t)0 & ~(align - 1) : (room + align - 1) & ~(align - 1);
  if (addend > ~(uint64_t)0 - align || addend + align > room_slots) return corrupt();
  if (!h->vtable.vtable) {
    h->vtable.vtable = static_cast<elf_vtable_rec *>(vek_pool_alloc_zeroed(file, sizeof(elf_vtable_rec)));
    if (!h->vtable.vtable) return false;
  }
  elf_vtable_rec *v = h->vtable.vtable;
  if (addend >= v->size) {
    // A symbol size larger than its section is not believed.
    uint64_t size = addend + align;
    if (defined && addend < h->size) size = h->size < room_slots ? h->size : room_slots;
    size = (size + align - 1) & ~(align - 1);
    const uint64_t bytes = (size >> log2) + 1;
    auto *grown = static_cast<uint8_t *>(vek_pool_alloc_zeroed(file, bytes));
    if (!grown) return false;
    if (v->used) {
      const uint64_t old = (v->size >> log2) + 1;
      std::memcpy(grown, v->used - 1, old < bytes ? old : bytes);
    }
    v->used = grown + 1;
    v->size = size;
  }
  v->used[addend >> log2] = 1;
  return true;
}
