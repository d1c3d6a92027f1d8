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

// The map builder's view of the file.
struct map_build {
  vek *f;
  vek_link_params *link;
  entry_list *list;
  uint32_t opb;
  uint64_t mask;                          // the architecture's address width
  bool paged;                             // demand-paged
  vek_section_record **sorted = nullptr;  // the allocated sections in section order
  uint32_t count = 0;
  uint64_t wrap_limit = 0;      // where the last section that wraps the address space ends
  uint64_t header_size = 0;     // the ELF and program headers, in address units
  uint64_t page = 1;            // the page size
  bool headers_in_segment = false;  // the first PT_LOAD maps the headers
};

// The allocated sections, numbered in list order (the sort's tie-break)
// and sorted by address. A section whose end wraps past the top of the
// address space marks the lowest address the headers may take.
bool map_sort_sections(map_build &b) {
  uint32_t count = 0;
  for (vek_section_record *s = b.f->first_section; s; s = s->next)
    if (s->flags & VEK_SECF_ALLOC) ++count;
  VEK_ASSERT(count <= b.f->num_sections);
  b.sorted = static_cast<vek_section_record **>(vek_heap_alloc((uint64_t)(count ? count : 1) * sizeof(void *)));
  if (!b.sorted) return false;
  count = 0;
  for (vek_section_record *s = b.f->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_ALLOC)) continue;
    s->target_index = (int32_t)count;
    b.sorted[count++] = s;
    uint64_t end = (s->lma + s->size / b.opb) & b.mask;
    if (end < (s->lma & b.mask)) b.wrap_limit = end;
  }
  if (count > 1) std::qsort(b.sorted, count, sizeof(void *), _vek_elf_section_order);
  b.count = count;
  return true;
}

// The headers' size (the table as reserved, or as estimated), the page
// size, and whether the first PT_LOAD maps the headers: when the link asks
// for it, or when they fit below the first section within its page.
void map_decide_headers(map_build &b) {
  vek_elf_output_layout *layout = elf_data(b.f)->layout_record;
  const elf_backend_record *be = elf_backend_of(b.f);
  uint64_t phdr_bytes = layout->program_header_size == k_all_ones ? get_program_header_size(b.f, b.link)
                                                                   : layout->program_header_size;
  b.header_size = (phdr_bytes + be->s->ehdr_size) / b.opb;
  b.page = b.link ? b.link->max_page_size : be->page_size_max;
  if (b.page == 0) b.page = 1;
  b.headers_in_segment = b.link ? b.link->load_program_headers : false;
  if (b.count > 0 && (b.sorted[0]->lma & b.mask) % b.page >= b.header_size % b.page) b.headers_in_segment = true;
}

// A program with an interpreter gets PT_PHDR and PT_INTERP: the dynamic
// loader finds the program headers through PT_PHDR, which must lie in a
// loaded segment, so the headers are mapped.
bool map_add_interp(map_build &b) {
  vek_section_record *interp = vek_lookup_section(b.f, ".interp");
  if (!interp || !(interp->flags & VEK_SECF_LOAD) || interp->size == 0) return true;
  elf_segment_entry *phdr = fixed_flags_entry(b.f, PT_PHDR, nullptr, PF_R);
  elf_segment_entry *m = entry_with(b.f, PT_INTERP, &interp, 1);
  if (!phdr || !m) return false;
  phdr->has_program_headers = 1;
  b.list->append(phdr);
  b.list->append(m);
  b.headers_in_segment = true;
  return true;
}

// Where the headers would go: the start of the page that holds the bytes
// just below the first section. They stay out of the sections' segments
// when there is no room below the first section or the place lies under
// the end of a section that wraps the address space. A link that keeps
// code apart from data puts them into a PT_LOAD of their own below a code
// section (a page further down when they would share its page).
bool map_place_headers(map_build &b) {
  if (!b.headers_in_segment || b.count == 0) return true;
  vek_link_params *link = b.link;
  vek_section_record *first = b.sorted[0];
  const uint64_t mask = b.mask, page = b.page, header_size = b.header_size;
  const uint64_t first_lma = first->lma & mask;
  uint64_t header_lma = (first->lma - header_size) & mask;
  header_lma -= header_lma % page;
  bool separate = false;
  if (link && link->separate_code && (first->flags & VEK_SECF_CODE)) {
    separate = !link->one_readonly_segment;
    if (((header_lma + header_size - 1) & mask) / page == first_lma / page) {
      if (header_lma >= page)
        header_lma -= page;
      else
        separate = false;
    }
  }
  if (first_lma < header_lma || first_lma < header_size || header_lma < b.wrap_limit) {
    b.headers_in_segment = false;
  } else if (separate) {
    elf_segment_entry *m = entry_with(b.f, PT_LOAD, nullptr, 0);
    if (!m) return false;
    m->has_file_header = 1;
    m->has_program_headers = 1;
    m->paddr_fixed = 1;
    m->p_paddr = header_lma * b.opb;
    uint64_t v = (first->vma - header_size) & mask;
    m->vaddr_offset = v - v % page;
    b.list->append(m);
    b.headers_in_segment = false;
  }
  return true;
}

// Whether section S, following PREVIOUS (which ends at PREVIOUS_END),
// starts a new PT_LOAD: a different load offset, an overlap or wrap, a
// page skipped, loaded contents after unloaded space; in a demand-paged
// file, sections on one page share a segment, while code after data (when
// the link separates them) and writable after read-only data start a new
// one, as one segment has one set of permissions.
bool map_starts_segment(const map_build &b, const vek_section_record *previous, uint64_t previous_size,
                        const vek_section_record *s, bool writable, bool executable) {
  const uint64_t page = b.page;
  uint64_t previous_end = previous->lma + previous_size;
  if (previous->lma - previous->vma != s->lma - s->vma) return true;
  if (previous_end < previous->lma || s->lma < previous_end) return true;
  if (b.paged && (previous_end - 1) / page == s->lma / page) return false;
  if (uint64_t next = saturating_add(round_up(previous_end, page), page); next > previous->lma && next <= s->lma)
    return true;
  if (!(previous->flags & (VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL)) &&
      (s->flags & (VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL)))
    return true;
  if (!b.paged) return false;
  if (b.link && b.link->separate_code && executable != ((s->flags & VEK_SECF_CODE) != 0)) return true;
  return !writable && !(s->flags & VEK_SECF_READONLY);
}

// Runs of sorted sections become PT_LOAD entries, the first mapping the
// headers when they go there; the link may overrule each decision. A
// last run of a single .tbss-style section takes no memory of its own and
// gets no entry.
bool map_add_loads(map_build &b) {
  vek_link_params *link = b.link;
  const uint32_t count = b.count;
  uint32_t start = 0;
  vek_section_record *previous = nullptr;
  uint64_t previous_size = 0;
  bool writable = false, executable = false;
  auto effective_size = [&](const vek_section_record *s) -> uint64_t {
    if ((s->flags & VEK_SECF_THREAD_LOCAL) && !(s->flags & VEK_SECF_LOAD)) return 0;
    return s->size / b.opb;
  };
  for (uint32_t i = 0; i < count; ++i) {
    vek_section_record *s = b.sorted[i];
    if (i == 0) {
      writable = !(s->flags & VEK_SECF_READONLY);
      executable = (s->flags & VEK_SECF_CODE) != 0;
      previous = s;
      previous_size = effective_size(s);
      continue;
    }
    bool fresh = map_starts_segment(b, previous, previous_size, s, writable, executable);
    if (link && link->callbacks && link->callbacks->on_segment_assignment)
      fresh = link->callbacks->on_segment_assignment(link, b.f, s, previous, fresh);
    if (!fresh) {
      if (!(s->flags & VEK_SECF_READONLY)) writable = true;
      if (s->flags & VEK_SECF_CODE) executable = true;
    } else {
      elf_segment_entry *m = _vek_elf_make_load_segment(b.f, b.sorted, start, i, b.headers_in_segment);
      if (!m) return false;
      b.list->append(m);
      b.headers_in_segment = false;
      start = i;
      writable = !(s->flags & VEK_SECF_READONLY);
      executable = (s->flags & VEK_SECF_CODE) != 0;
    }
    previous = s;
    previous_size = effective_size(s);
  }
  if (start < count) {
    const vek_section_record *last = b.sorted[start];
    bool lone_tbss = count - start == 1 && (last->flags & VEK_SECF_THREAD_LOCAL) && !(last->flags & VEK_SECF_LOAD);
    if (!lone_tbss) {
      elf_segment_entry *m = _vek_elf_make_load_segment(b.f, b.sorted, start, count, b.headers_in_segment);
      if (!m) return false;
      b.list->append(m);
    }
  }
  return true;
}

// What one walk over the section list finds beside the note runs.
struct map_walk {
  uint32_t tls_count = 0;
  vek_section_record *first_tls = nullptr;
  vek_section_record *first_mbind = nullptr;
};

// A PT_NOTE for each run of loaded note sections of one alignment that
// follow each other without a gap, so that a reader can walk the notes of
// one segment as one array; the same walk counts the thread-local
// sections and finds the first GNU_MBIND section.
bool map_add_notes(map_build &b, map_walk *walk) {
  vek_section_record *note_end = nullptr;  // last section of the current note run
  for (vek_section_record *s = b.f->first_section; s; s = s->next) {
    if (s->flags & VEK_SECF_THREAD_LOCAL) {
      if (!walk->first_tls) walk->first_tls = s;
      ++walk->tls_count;
    }
    if (!walk->first_mbind && (elf_flags_of(s) & SHF_GNU_MBIND)) walk->first_mbind = s;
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
      uint64_t expected = round_up(last->lma + last->size / b.opb, (uint64_t)1 << (s->align_log2 & 63));
      if (t->lma != expected) break;
      last = t;
      ++n;
    }
    elf_segment_entry *m = _vek_elf_new_segment_entry(b.f, n);
    if (!m) return false;
    m->p_type = PT_NOTE;
    m->section_count = n;
    vek_section_record *t = s;
    for (uint32_t k = 0; k < n; ++k, t = t->next) m->sections[k] = t;
    b.list->append(m);
    if (last != s) note_end = last;
  }
  return true;
}

// One PT_TLS, the thread-local storage template, over the thread-local
// sections, which must follow each other in the section list: one
// segment cannot skip what lies between them. Any other order is listed
// and refused.
bool map_add_tls(map_build &b, const map_walk &walk) {
  if (walk.tls_count == 0) return true;
  vek *f = b.f;
  elf_segment_entry *m = _vek_elf_new_segment_entry(f, walk.tls_count);
  if (!m) return false;
  m->p_type = PT_TLS;
  m->p_flags = PF_R;
  m->flags_fixed = 1;
  m->section_count = walk.tls_count;
  vek_section_record *t = walk.first_tls;
  for (uint32_t k = 0; k < walk.tls_count; ++k, t = t->next) {
    if (!t || !(t->flags & VEK_SECF_THREAD_LOCAL)) {
      _vek_report_error("%pB: TLS sections are not adjacent:", f);
      uint32_t listed = 0;
      for (vek_section_record *u = walk.first_tls; u && listed < walk.tls_count; u = u->next) {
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
  b.list->append(m);
  return true;
}

// A demand-paged file that uses GNU_MBIND gets one PT_GNU_MBIND per such
// section, its type telling the memory kind (sh_info), with the section's
// permissions.
bool map_add_mbind(map_build &b, const map_walk &walk) {
  if (!walk.first_mbind || !b.paged || !elf_data(b.f)->has_gnu_mbind) return true;
  for (vek_section_record *s = walk.first_mbind; s; s = s->next) {
    const elf_shdr_rec *h = own_header(s);
    if (!h || !(h->sh_flags & SHF_GNU_MBIND) || h->sh_info > GNU_MBIND_MAX_INFO) continue;
    uint64_t flags = PF_R | ((s->flags & VEK_SECF_READONLY) ? 0 : PF_W) | ((s->flags & VEK_SECF_CODE) ? PF_X : 0);
    elf_segment_entry *m = fixed_flags_entry(b.f, PT_GNU_MBIND_LO + h->sh_info, s, flags);
    if (!m) return false;
    b.list->append(m);
  }
  return true;
}

// The entries that point the loader at one section: PT_GNU_PROPERTY at
// the program properties (x86 feature bits the loader checks), and during
// a link PT_GNU_EH_FRAME and PT_GNU_SFRAME at the unwinding tables.
bool map_add_single_section_entries(map_build &b) {
  vek *f = b.f;
  vek_section_record *property = vek_lookup_section(f, ".note.gnu.property");
  if (property && property->size != 0) {
    elf_segment_entry *m = fixed_flags_entry(f, PT_GNU_PROPERTY, property, PF_R);
    if (!m) return false;
    b.list->append(m);
  }
  vek_section_record *hdr = eh_frame_hdr_of(b.link);
  if (hdr && hdr->out_section && (hdr->out_section->flags & VEK_SECF_LOAD)) {
    elf_segment_entry *m = entry_with(f, PT_GNU_EH_FRAME, &hdr->out_section, 1);
    if (!m) return false;
    b.list->append(m);
  }
  vek_section_record *sframe = elf_data(f)->layout_record->sframe_section;
  if (sframe && sframe->size != 0 && sframe->out_section && (sframe->out_section->flags & VEK_SECF_LOAD)) {
    elf_segment_entry *m = entry_with(f, PT_GNU_SFRAME, &sframe->out_section, 1);
    if (!m) return false;
    b.list->append(m);
  }
  return true;
}

// PT_GNU_STACK carries the stack's permissions (an executable stack or
// not) and, when the link sets one, its size.
bool map_add_stack(map_build &b) {
  vek_elf_output_layout *layout = elf_data(b.f)->layout_record;
  if (layout->stack_flags == 0) return true;
  elf_segment_entry *m = fixed_flags_entry(b.f, PT_GNU_STACK, nullptr, layout->stack_flags);
  if (!m) return false;
  m->p_align = elf_backend_of(b.f)->stack_segment_align;
  if (m->p_align != 0) m->align_fixed = 1;
  if (b.link && b.link->stack_size > 0) {
    m->fixed_size = (uint64_t)b.link->stack_size;
    m->size_fixed = 1;
  }
  b.list->append(m);
  return true;
}

// A link with RELRO gets an empty PT_GNU_RELRO, placed later over the
// range the loader makes read-only after relocation, when a PT_LOAD
// starting in that range holds loaded contents.
bool map_add_relro(map_build &b) {
  vek_link_params *link = b.link;
  if (!link || !link->relro) return true;
  for (elf_segment_entry *m = b.list->head; m; m = m->next) {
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
    elf_segment_entry *r = entry_with(b.f, PT_GNU_RELRO, nullptr, 0);
    if (!r) return false;
    b.list->append(r);
    break;
  }
  return true;
}

// A map made from the allocated sections, its entries in the order of
// their program headers: PT_PHDR and PT_INTERP, the PT_LOAD entries,
// PT_DYNAMIC, the notes, PT_TLS, then the GNU entries.
bool build_from_sections(vek *f, vek_link_params *link, entry_list *list) {
  map_build b{f, link, list, octets_of(f), address_mask(f), (f->file_flags & VEK_FILE_D_PAGED) != 0};
  struct guard_t {
    map_build &b;
    ~guard_t() { std::free(b.sorted); }
  } guard{b};
  if (!map_sort_sections(b)) return false;
  map_decide_headers(b);
  if (!map_add_interp(b)) return false;
  vek_section_record *dynamic = vek_lookup_section(f, ".dynamic");
  if (dynamic && !(dynamic->flags & VEK_SECF_LOAD)) dynamic = nullptr;
  // Only a demand-paged file maps its headers with its sections.
  if (!b.paged) b.headers_in_segment = false;
  if (!map_place_headers(b) || !map_add_loads(b)) return false;
  if (dynamic) {
    elf_segment_entry *m = _vek_elf_new_dynamic_segment(f, dynamic);
    if (!m) return false;
    list->append(m);
  }
  map_walk walk;
  return map_add_notes(b, &walk) && map_add_tls(b, walk) && map_add_mbind(b, walk) &&
         map_add_single_section_entries(b) && map_add_stack(b) && map_add_relro(b);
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

  // A map the caller supplied (a linker script's PHDRS) is kept; a link
  // learns whether there was one, and sizes its compact relative
  // relocations now, as their size moves the sections the map covers.
  const bool user_map = layout->segment_map != nullptr;
  if (link) {
    link->user_program_headers = user_map;
    if (link->compact_relative_relocs && relayout && be->size_relative_relocs_hook &&
        !be->size_relative_relocs_hook(link, relayout) && link->callbacks && link->callbacks->emit_error)
      link->callbacks->emit_error("%F%P: failed to size relative relocations\n");
  }

  // Without a map, one is made from the allocated sections.
  if (!user_map && f->first_section) {
    entry_list list;
    if (!build_from_sections(f, link, &list)) return false;
    layout->segment_map = list.head;
  }

  // Excluded sections leave every entry; unallocated ones leave PT_LOAD,
  // which maps memory only. A PT_LOAD left empty goes, unless it maps the
  // headers or a link's own map asked for it.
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

  // The backend may add entries of its own; the table then has one header
  // per entry.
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
