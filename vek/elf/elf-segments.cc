// The segment map of an ELF output: one entry per program header, each
// naming the output sections it covers, built from the allocated sections
// when the caller supplied none; the estimate of the program header
// table's size; and the sort orders of sections and segments.
//
// Traps: addresses are in units of the architecture and are masked to its
// address width, and a section whose end wraps past the top of the address
// space limits where the headers may go; rounding up to a page saturates
// at all ones instead of wrapping into a small address; a PT_TLS entry
// needs its thread-local sections next to each other in the section list.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_all_ones = ~(uint64_t)0;

uint32_t octets_of(const vek *f) {
  uint32_t opb = vek_octets_per_unit(f, nullptr);
  return opb ? opb : 1;
}

uint64_t address_mask(const vek *f) {
  uint32_t bits = f->arch ? (uint32_t)f->arch->address_bits : 64;
  return (bits == 0 || bits >= 64) ? k_all_ones : ((uint64_t)1 << bits) - 1;
}

// VALUE rounded up to a multiple of STEP (not 0); all ones on overflow.
uint64_t round_up(uint64_t value, uint64_t step) {
  uint64_t rest = value % step;
  if (rest == 0) return value;
  uint64_t add = step - rest;
  return value > k_all_ones - add ? k_all_ones : value + add;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > k_all_ones - b ? k_all_ones : a + b; }

const elf_shdr_rec *own_header(const vek_section_record *s) {
  const vek_elf_section_rec *es = elf_section_data(s);
  return es ? &es->own_header : nullptr;
}
uint32_t elf_type_of(const vek_section_record *s) {
  const elf_shdr_rec *h = own_header(s);
  return h ? h->sh_type : 0;
}
uint64_t elf_flags_of(const vek_section_record *s) {
  const elf_shdr_rec *h = own_header(s);
  return h ? h->sh_flags : 0;
}

bool is_loaded_note(const vek_section_record *s) {
  return (s->flags & VEK_SECF_LOAD) && elf_type_of(s) == SHT_NOTE;
}

// An entry of TYPE holding SECTIONS[0..COUNT) with fixed flags FLAGS.
elf_segment_entry *entry_with(vek *f, uint64_t type, vek_section_record *const *sections, uint32_t count) {
  elf_segment_entry *m = _vek_elf_new_segment_entry(f, count);
  if (!m) return nullptr;
  m->p_type = type;
  m->section_count = count;
  for (uint32_t i = 0; i < count; ++i) m->sections[i] = sections[i];
  return m;
}

elf_segment_entry *fixed_flags_entry(vek *f, uint64_t type, vek_section_record *section, uint64_t flags) {
  elf_segment_entry *m = entry_with(f, type, &section, section ? 1 : 0);
  if (!m) return nullptr;
  m->p_flags = flags;
  m->flags_fixed = 1;
  return m;
}

vek_section_record *eh_frame_hdr_of(vek_link_params *link) {
  if (!link || !link->link_table || link->link_table->kind != 1) return nullptr;
  return _vek_elf_link_eh_frame_hdr_section(link);
}

// The list under construction: appended in order.
struct entry_list {
  elf_segment_entry *head = nullptr;
  elf_segment_entry **tail = &head;
  void append(elf_segment_entry *m) {
    m->next = nullptr;
    *tail = m;
    tail = &m->next;
  }
};

// Steps 3-21 of the builder: a map from the allocated sections.
bool build_from_sections(vek *f, vek_link_params *link, entry_list *list) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  const uint32_t opb = octets_of(f);
  const uint64_t mask = address_mask(f);
  const bool paged = (f->file_flags & VEK_FILE_D_PAGED) != 0;

  // 4. The allocated sections, numbered and sorted.
  uint32_t count = 0;
  for (vek_section_record *s = f->first_section; s; s = s->next)
    if (s->flags & VEK_SECF_ALLOC) ++count;
  VEK_ASSERT(count <= f->num_sections);
  auto **sorted = static_cast<vek_section_record **>(vek_heap_alloc((uint64_t)(count ? count : 1) * sizeof(void *)));
  if (!sorted) return false;
  struct guard_t {
    vek_section_record **p;
    ~guard_t() { std::free(p); }
  } guard{sorted};
  uint64_t wrap_limit = 0;
  count = 0;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_ALLOC)) continue;
    s->target_index = (int32_t)count;
    sorted[count++] = s;
    uint64_t end = (s->lma + s->size / opb) & mask;
    if (end < (s->lma & mask)) wrap_limit = end;
  }
  if (count > 1) std::qsort(sorted, count, sizeof(void *), _vek_elf_section_order);

  // 5-7. Header size, page size, whether the headers go into the first
  // PT_LOAD.
  uint64_t phdr_bytes =
      layout->program_header_size == k_all_ones ? get_program_header_size(f, link) : layout->program_header_size;
  const uint64_t header_size = (phdr_bytes + cls->ehdr_size) / opb;
  uint64_t page = link ? link->max_page_size : be->page_size_max;
  if (page == 0) page = 1;
  bool headers_in_segment = link ? link->load_program_headers : false;
  if (count > 0 && (sorted[0]->lma & mask) % page >= header_size % page) headers_in_segment = true;

  // 8. PT_PHDR and PT_INTERP.
  vek_section_record *interp = vek_lookup_section(f, ".interp");
  if (interp && (interp->flags & VEK_SECF_LOAD) && interp->size != 0) {
    elf_segment_entry *phdr = fixed_flags_entry(f, PT_PHDR, nullptr, PF_R);
    elf_segment_entry *m = entry_with(f, PT_INTERP, &interp, 1);
    if (!phdr || !m) return false;
    phdr->has_program_headers = 1;
    list->append(phdr);
    list->append(m);
    headers_in_segment = true;
  }

  // 9-10.
  vek_section_record *dynamic = vek_lookup_section(f, ".dynamic");
  if (dynamic && !(dynamic->flags & VEK_SECF_LOAD)) dynamic = nullptr;
  if (!paged) headers_in_segment = false;

  // 11. Where the headers would go.
  if (headers_in_segment && count > 0) {
    const uint64_t first_lma = sorted[0]->lma & mask;
    uint64_t header_lma = (sorted[0]->lma - header_size) & mask;
    header_lma -= header_lma % page;
    bool separate = false;
    if (link && link->separate_code && (sorted[0]->flags & VEK_SECF_CODE)) {
      separate = !link->one_readonly_segment;
      if (((header_lma + header_size - 1) & mask) / page == first_lma / page) {
        if (header_lma >= page)
          header_lma -= page;
        else
          separate = false;
      }
    }
    if (first_lma < header_lma || first_lma < header_size || header_lma < wrap_limit) {
      headers_in_segment = false;
    } else if (separate) {
      elf_segment_entry *m = entry_with(f, PT_LOAD, nullptr, 0);
      if (!m) return false;
      m->has_file_header = 1;
      m->has_program_headers = 1;
      m->paddr_fixed = 1;
      m->p_paddr = header_lma * opb;
      uint64_t v = (sorted[0]->vma - header_size) & mask;
      m->vaddr_offset = v - v % page;
      list->append(m);
      headers_in_segment = false;
    }
  }

  // 12-13. Runs of sections become PT_LOAD entries.
  const bool separate_code = link && link->separate_code;
  uint32_t start = 0;
  vek_section_record *previous = nullptr;
  uint64_t previous_size = 0;
  bool writable = false, executable = false;
  auto effective_size = [&](const vek_section_record *s) -> uint64_t {
    if ((s->flags & VEK_SECF_THREAD_LOCAL) && !(s->flags & VEK_SECF_LOAD)) return 0;
    return s->size / opb;
  };
  for (uint32_t i = 0; i < count; ++i) {
    vek_section_record *s = sorted[i];
    if (i == 0) {
      writable = !(s->flags & VEK_SECF_READONLY);
      executable = (s->flags & VEK_SECF_CODE) != 0;
      previous = s;
      previous_size = effective_size(s);
      continue;
    }
    bool fresh;
    uint64_t previous_end = previous->lma + previous_size;
    if (previous->lma - previous->vma != s->lma - s->vma) {
      fresh = true;
    } else if (previous_end < previous->lma || s->lma < previous_end) {
      fresh = true;
    } else if (paged && (previous_end - 1) / page == s->lma / page) {
      fresh = false;
    } else if (uint64_t next = saturating_add(round_up(previous_end, page), page);
               next > previous->lma && next <= s->lma) {
      fresh = true;
    } else if (!(previous->flags & (VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL)) &&
               (s->flags & (VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL))) {
      fresh = true;
    } else if (!paged) {
      fresh = false;
    } else if (separate_code && executable != ((s->flags & VEK_SECF_CODE) != 0)) {
      fresh = true;
    } else if (!writable && !(s->flags & VEK_SECF_READONLY)) {
      fresh = true;
    } else {
      fresh = false;
    }
    if (link && link->callbacks && link->callbacks->on_segment_assignment)
      fresh = link->callbacks->on_segment_assignment(link, f, s, previous, fresh);
    if (!fresh) {
      if (!(s->flags & VEK_SECF_READONLY)) writable = true;
      if (s->flags & VEK_SECF_CODE) executable = true;
    } else {
      elf_segment_entry *m = _vek_elf_make_load_segment(f, sorted, start, i, headers_in_segment);
      if (!m) return false;
      list->append(m);
      headers_in_segment = false;
      start = i;
      writable = !(s->flags & VEK_SECF_READONLY);
      executable = (s->flags & VEK_SECF_CODE) != 0;
    }
    previous = s;
    previous_size = effective_size(s);
  }
  if (start < count) {
    const vek_section_record *last = sorted[start];
    bool lone_tbss = count - start == 1 && (last->flags & VEK_SECF_THREAD_LOCAL) && !(last->flags & VEK_SECF_LOAD);
    if (!lone_tbss) {
      elf_segment_entry *m = _vek_elf_make_load_segment(f, sorted, start, count, headers_in_segment);
      if (!m) return false;
      list->append(m);
    }
  }

  // 14.
  if (dynamic) {
    elf_segment_entry *m = _vek_elf_new_dynamic_segment(f, dynamic);
    if (!m) return false;
    list->append(m);
  }

  // 15. Notes; the same walk counts the thread-local sections and finds
  // the first GNU_MBIND section.
  uint32_t tls_count = 0;
  vek_section_record *first_tls = nullptr;
  vek_section_record *first_mbind = nullptr;
  vek_section_record *note_end = nullptr;  // last section of the current note run
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (s->flags & VEK_SECF_THREAD_LOCAL) {
      if (!first_tls) first_tls = s;
      ++tls_count;
    }
    if (!first_mbind && (elf_flags_of(s) & SHF_GNU_MBIND)) first_mbind = s;
    if (note_end) {
      if (s == note_end) note_end = nullptr;
      continue;
    }
    if (!is_loaded_note(s)) continue;
    VEK_ASSERT(!(s->flags & VEK_SECF_THREAD_LOCAL));
    uint32_t n = 1;
    vek_section_record *last = s;
    for (vek_section_record *t = s->next; t; t = t->next) {
      if (!is_loaded_note(t) || t->align_log2 != s->align_log2) break;
      uint64_t expected = round_up(last->lma + last->size / opb, (uint64_t)1 << (s->align_log2 & 63));
      if (t->lma != expected) break;
      last = t;
      ++n;
    }
    elf_segment_entry *m = _vek_elf_new_segment_entry(f, n);
    if (!m) return false;
    m->p_type = PT_NOTE;
    m->section_count = n;
    vek_section_record *t = s;
    for (uint32_t k = 0; k < n; ++k, t = t->next) m->sections[k] = t;
    list->append(m);
    if (last != s) note_end = last;
  }

  // 16. PT_TLS.
  if (tls_count > 0) {
    elf_segment_entry *m = _vek_elf_new_segment_entry(f, tls_count);
    if (!m) return false;
    m->p_type = PT_TLS;
    m->p_flags = PF_R;
    m->flags_fixed = 1;
    m->section_count = tls_count;
    vek_section_record *t = first_tls;
    for (uint32_t k = 0; k < tls_count; ++k, t = t->next) {
      if (!t || !(t->flags & VEK_SECF_THREAD_LOCAL)) {
        _vek_report_error("%pB: TLS sections are not adjacent:", f);
        uint32_t listed = 0;
        for (vek_section_record *u = first_tls; u && listed < tls_count; u = u->next) {
          if (u->flags & VEK_SECF_THREAD_LOCAL) {
            _vek_report_error("\t    TLS: %pA", u);
            ++listed;
          } else {
            _vek_report_error("\tnon-TLS: %pA", u);
          }
        }
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      m->sections[k] = t;
    }
    list->append(m);
  }

  // 17. PT_GNU_MBIND.
  if (first_mbind && paged && d->has_gnu_mbind) {
    for (vek_section_record *s = first_mbind; s; s = s->next) {
      const elf_shdr_rec *h = own_header(s);
      if (!h || !(h->sh_flags & SHF_GNU_MBIND) || h->sh_info > GNU_MBIND_MAX_INFO) continue;
      uint64_t flags = PF_R | ((s->flags & VEK_SECF_READONLY) ? 0 : PF_W) | ((s->flags & VEK_SECF_CODE) ? PF_X : 0);
      elf_segment_entry *m = fixed_flags_entry(f, PT_GNU_MBIND_LO + h->sh_info, s, flags);
      if (!m) return false;
      list->append(m);
    }
  }

  // 18.
  vek_section_record *property = vek_lookup_section(f, ".note.gnu.property");
  if (property && property->size != 0) {
    elf_segment_entry *m = fixed_flags_entry(f, PT_GNU_PROPERTY, property, PF_R);
    if (!m) return false;
    list->append(m);
  }

  // 19. PT_GNU_EH_FRAME and PT_GNU_SFRAME of a link.
  vek_section_record *hdr = eh_frame_hdr_of(link);
  if (hdr && hdr->out_section && (hdr->out_section->flags & VEK_SECF_LOAD)) {
    elf_segment_entry *m = entry_with(f, PT_GNU_EH_FRAME, &hdr->out_section, 1);
    if (!m) return false;
    list->append(m);
  }
  vek_section_record *sframe = layout->sframe_section;
  if (sframe && sframe->size != 0 && sframe->out_section && (sframe->out_section->flags & VEK_SECF_LOAD)) {
    elf_segment_entry *m = entry_with(f, PT_GNU_SFRAME, &sframe->out_section, 1);
    if (!m) return false;
    list->append(m);
  }

  // 20. PT_GNU_STACK.
  if (layout->stack_flags != 0) {
    elf_segment_entry *m = fixed_flags_entry(f, PT_GNU_STACK, nullptr, layout->stack_flags);
    if (!m) return false;
    m->p_align = be->stack_segment_align;
    if (m->p_align != 0) m->align_fixed = 1;
    if (link && link->stack_size > 0) {
      m->fixed_size = (uint64_t)link->stack_size;
      m->size_fixed = 1;
    }
    list->append(m);
  }

  // 21. PT_GNU_RELRO.
  if (link && link->relro) {
    for (elf_segment_entry *m = list->head; m; m = m->next) {
      if (m->p_type != PT_LOAD || m->section_count == 0) continue;
      uint64_t vma = m->sections[0]->vma;
      if (vma < link->relro_start || vma >= link->relro_end) continue;
      bool found = false;
      for (uint32_t k = m->section_count; k-- > 0;) {
        const vek_section_record *s = m->sections[k];
        if (s->size != 0 && (s->flags & (VEK_SECF_LOAD | VEK_SECF_CONTENTS)) == (VEK_SECF_LOAD | VEK_SECF_CONTENTS)) {
          found = true;
          break;
        }
      }
      if (!found) continue;
      elf_segment_entry *r = entry_with(f, PT_GNU_RELRO, nullptr, 0);
      if (!r) return false;
      list->append(r);
      break;
    }
  }
  return true;
}

}  // namespace

elf_segment_entry *_vek_elf_new_segment_entry(vek *f, uint32_t count) {
  uint64_t bytes = sizeof(elf_segment_entry) + (uint64_t)(count > 1 ? count - 1 : 0) * sizeof(vek_section_record *);
  return static_cast<elf_segment_entry *>(vek_pool_alloc_zeroed(f, bytes));
}

elf_segment_entry *_vek_elf_make_load_segment(vek *f, vek_section_record **sections, uint32_t from, uint32_t to,
                                              bool with_headers) {
  elf_segment_entry *m = entry_with(f, PT_LOAD, sections + from, to - from);
  if (!m) return nullptr;
  if (from == 0 && with_headers) {
    m->has_file_header = 1;
    m->has_program_headers = 1;
  }
  return m;
}

elf_segment_entry *_vek_elf_new_dynamic_segment(vek *f, vek_section_record *section) {
  return entry_with(f, PT_DYNAMIC, &section, 1);
}

int _vek_elf_section_order(const void *pa, const void *pb) {
  const vek_section_record *a = *static_cast<vek_section_record *const *>(pa);
  const vek_section_record *b = *static_cast<vek_section_record *const *>(pb);
  if (a->lma != b->lma) return a->lma < b->lma ? -1 : 1;
  if (a->vma != b->vma) return a->vma < b->vma ? -1 : 1;
  auto unloaded = [](const vek_section_record *s) {
    return !(s->flags & (VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL)) && s->size != 0;
  };
  bool ua = unloaded(a), ub = unloaded(b);
  if (ua != ub) return ua ? 1 : -1;
  uint64_t sa = (a->flags & VEK_SECF_LOAD) ? a->size : 0;
  uint64_t sb = (b->flags & VEK_SECF_LOAD) ? b->size : 0;
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a->target_index != b->target_index) return a->target_index < b->target_index ? -1 : 1;
  return 0;
}

int _vek_elf_segment_order(const void *pa, const void *pb) {
  const elf_segment_entry *a = *static_cast<elf_segment_entry *const *>(pa);
  const elf_segment_entry *b = *static_cast<elf_segment_entry *const *>(pb);
  if (a->p_type != b->p_type) {
    if (a->p_type == PT_NULL) return 1;
    if (b->p_type == PT_NULL) return -1;
    return a->p_type < b->p_type ? -1 : 1;
  }
  if (a->has_file_header != b->has_file_header) return a->has_file_header ? -1 : 1;
  if (a->lma_zero_order != b->lma_zero_order) return a->lma_zero_order ? -1 : 1;
  if (a->p_type == PT_LOAD && !a->lma_zero_order) {
    auto load_address = [](const elf_segment_entry *m) -> uint64_t {
      if (m->paddr_fixed) return m->p_paddr;
      if (m->section_count == 0) return 0;
      const vek_section_record *s = m->sections[0];
      uint32_t opb = s->owner ? vek_octets_per_unit(s->owner, s) : 1;
      return (s->lma + m->vaddr_offset) * (opb ? opb : 1);
    };
    uint64_t la = load_address(a), lb = load_address(b);
    if (la != lb) return la < lb ? -1 : 1;
  }
  if (a->order_index != b->order_index) return a->order_index < b->order_index ? -1 : 1;
  return 0;
}

uint64_t get_program_header_size(vek *f, vek_link_params *link) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  uint64_t segs = 2;
  vek_section_record *interp = vek_lookup_section(f, ".interp");
  if (interp && (interp->flags & VEK_SECF_LOAD) && interp->size != 0) segs += 2;
  if (vek_lookup_section(f, ".dynamic")) ++segs;
  if (link) {
    if (link->relro) ++segs;
    if (eh_frame_hdr_of(link)) ++segs;
  }
  if (layout && layout->stack_flags != 0) ++segs;
  if (layout && layout->sframe_section) ++segs;
  vek_section_record *property = vek_lookup_section(f, ".note.gnu.property");
  if (property && property->size != 0) ++segs;

  bool tls = false;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (s->flags & VEK_SECF_THREAD_LOCAL) tls = true;
    if (!is_loaded_note(s)) continue;
    ++segs;
    while (s->next && is_loaded_note(s->next) && s->next->align_log2 == s->align_log2) s = s->next;
  }
  for (vek_section_record *s = f->first_section; s && !tls; s = s->next)
    if (s->flags & VEK_SECF_THREAD_LOCAL) tls = true;
  if (tls) ++segs;

  if ((f->file_flags & VEK_FILE_D_PAGED) && d->has_gnu_mbind) {
    uint64_t common = link ? link->common_page_size : be->page_size_common;
    uint32_t power = vek_ceil_log2(common);
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      vek_elf_section_rec *es = elf_section_data(s);
      if (!es || !(es->own_header.sh_flags & SHF_GNU_MBIND)) continue;
      if (es->own_header.sh_info > GNU_MBIND_MAX_INFO) {
        _vek_report_error("%pB: GNU_MBIND section `%pA' has invalid sh_info field: %d", f, s,
                          (int)es->own_header.sh_info);
        continue;
      }
      ++segs;
      if (s->align_log2 < power) s->align_log2 = power;
    }
  }

  if (be->extra_program_headers_hook) {
    int extra = be->extra_program_headers_hook(f, link);
    if (extra == -1) VEK_INTERNAL_ABORT();
    segs += (uint64_t)extra;
  }
  return segs * be->s->phdr_size;
}

bool _vek_elf_build_segment_map(vek *f, vek_link_params *link, bool *relayout) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  if (!layout) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }

  // 1.
  const bool user_map = layout->segment_map != nullptr;
  if (link) {
    link->user_program_headers = user_map;
    if (link->compact_relative_relocs && relayout && be->size_relative_relocs_hook &&
        !be->size_relative_relocs_hook(link, relayout) && link->callbacks && link->callbacks->emit_error)
      link->callbacks->emit_error("%F%P: failed to size relative relocations\n");
  }

  // 2-21.
  if (!user_map && f->first_section) {
    entry_list list;
    if (!build_from_sections(f, link, &list)) return false;
    layout->segment_map = list.head;
  }

  // 22. Excluded sections leave every entry; unallocated ones leave PT_LOAD.
  uint64_t entries = 0;
  for (elf_segment_entry **pm = &layout->segment_map; *pm;) {
    elf_segment_entry *m = *pm;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      vek_section_record *s = m->sections[i];
      if ((s->flags & VEK_SECF_EXCLUDE) || (m->p_type == PT_LOAD && !(s->flags & VEK_SECF_ALLOC))) continue;
      m->sections[kept++] = s;
    }
    bool emptied = m->section_count != 0 && kept == 0;
    m->section_count = kept;
    if ((!user_map || !link) && m->p_type == PT_LOAD && emptied && !m->has_program_headers) {
      *pm = m->next;
      continue;
    }
    ++entries;
    pm = &m->next;
  }

  // 23-24.
  if (be->segment_map_hook && !be->segment_map_hook(f, link)) return false;
  entries = 0;
  for (elf_segment_entry *m = layout->segment_map; m; m = m->next) ++entries;
  layout->program_header_size = entries * be->s->phdr_size;
  return true;
}

elf_phdr_rec *_vek_elf_segment_of_section(vek *f, vek_section_record *section) {
  vek_elf_file_data *d = elf_data(f);
  if (!d->layout_record || !d->program_header_table) return nullptr;
  elf_phdr_rec *p = d->program_header_table;
  for (elf_segment_entry *m = d->layout_record->segment_map; m; m = m->next, ++p)
    for (uint32_t i = m->section_count; i-- > 0;)
      if (m->sections[i] == section) return p;
  return nullptr;
}

// Records one program header the caller wants, at the end of the map.
bool vek_record_program_header(vek *f, uint32_t type, bool flags_given, uint32_t flags, bool address_given,
                               uint64_t address, bool has_file_header, bool has_program_headers, uint32_t count,
                               vek_section_record **sections) {
  if (f->target->format_family != VEK_FLAVOUR_ELF) return true;
  vek_elf_file_data *d = elf_data(f);
  if (!d || !d->layout_record) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  elf_segment_entry *m = entry_with(f, type, sections, count);
  if (!m) return false;
  m->p_flags = flags;
  m->p_paddr = address * octets_of(f);
  m->flags_fixed = flags_given;
  m->paddr_fixed = address_given;
  m->has_file_header = has_file_header;
  m->has_program_headers = has_program_headers;
  elf_segment_entry **pm = &d->layout_record->segment_map;
  while (*pm) pm = &(*pm)->next;
  *pm = m;
  return true;
}
