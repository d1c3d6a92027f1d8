// Copying the program header layout of an executable, shared object or
// core file: the output's segment map is built from the input's program
// headers before the output is laid out, either as an exact copy (nothing
// the segments cover has changed) or by re-deriving the segments from the
// sections that survived.
//
// Traps: the rewrite merges overlapping PT_LOAD headers and drops
// PT_GNU_RELRO, so it works on a copy of the input's headers and leaves the
// input handle as it was; every range taken from a header (address plus
// extent, offset plus file size, page rounding) may wrap on a crafted file,
// and a wrapping range contains and overlaps nothing; the merge restarts
// its scan after a merge, so only headers whose address ranges overlap
// another's take part in it; a pass of the section placement that places
// nothing stops the rewrite instead of looping.
#include <algorithm>
#include <cstring>
#include <map>
#include <queue>
#include <vector>

#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

bool segments_both_elf(const vek *a, const vek *b) {
  return a->target && b->target && a->target->format_family == VEK_FLAVOUR_ELF &&
         b->target->format_family == VEK_FLAVOUR_ELF && a->format != VEK_FORMAT_ARCHIVE &&
         b->format != VEK_FORMAT_ARCHIVE && a->format_data && b->format_data;
}

uint64_t extent(const elf_phdr_rec &p) { return std::max(p.p_memsz, p.p_filesz); }

// The size a section takes in a segment: a thread-local section without
// contents takes room only in PT_TLS.
uint64_t size_in_segment(const vek_section_record *s, const elf_phdr_rec &p) {
  if ((s->flags & VEK_SECF_THREAD_LOCAL) && !(s->flags & VEK_SECF_CONTENTS) && p.p_type != PT_TLS) return 0;
  return s->size;
}

// [base, base + length) does not wrap.
bool range_ok(uint64_t base, uint64_t length) { return length <= ~(uint64_t)0 - base; }

// The section lies, by its lma (or vma), within the segment placed at BASE.
bool address_contained(const vek_section_record *s, const elf_phdr_rec &p, uint64_t base, uint32_t opb,
                       bool use_vaddr) {
  uint64_t address = use_vaddr ? s->vma : s->lma, scaled = 0;
  if (__builtin_mul_overflow(address, (uint64_t)opb, &scaled)) return false;
  if (!range_ok(base, extent(p))) return false;
  uint64_t size = size_in_segment(s, p), ext = extent(p);
  return scaled >= base && size <= ext && scaled - base <= ext - size;
}

bool note_contained(const vek_section_record *s, const elf_phdr_rec &p) {
  const elf_shdr_rec *h = elf_section_header(s);
  if (p.p_type != PT_NOTE || !h || h->sh_type != SHT_NOTE || !range_ok(p.p_offset, p.p_filesz)) return false;
  return h->sh_offset >= p.p_offset && s->size <= p.p_filesz && h->sh_offset - p.p_offset <= p.p_filesz - s->size;
}

bool covers_file_header(const elf_phdr_rec &p, const elf_ehdr_rec &eh) {
  return p.p_offset == 0 && p.p_filesz >= eh.e_ehsize;
}

bool covers_program_headers(const elf_phdr_rec &p, const elf_ehdr_rec &eh) {
  uint64_t size = (uint64_t)eh.e_phnum * eh.e_phentsize;
  if (!range_ok(p.p_offset, p.p_filesz) || !range_ok(eh.e_phoff, size)) return false;
  return eh.e_phoff >= p.p_offset && size <= p.p_filesz && eh.e_phoff - p.p_offset <= p.p_filesz - size;
}

// X rounded up to a multiple of 2^POWER; all ones when that overflows.
uint64_t align_up_power(uint64_t x, uint64_t power) {
  if (power >= 64) return x == 0 ? 0 : ~(uint64_t)0;
  uint64_t a = (uint64_t)1 << power;
  uint64_t r = x + (a - 1);
  if (r < x) return ~(uint64_t)0;
  return r & ~(a - 1);
}

uint64_t align_up(uint64_t x, uint64_t a) {
  if (a <= 1) return x;
  uint64_t rest = x % a;
  if (rest == 0) return x;
  return a - rest > ~(uint64_t)0 - x ? ~(uint64_t)0 : x + (a - rest);
}

struct copy_state {
  vek *in;
  vek *out;
  const elf_ehdr_rec *eh;
  uint32_t opb;
  bool paddr_valid;
  bool zero_p_paddr;
  bool phdrs_given;  // a PT_LOAD already holds the program headers
};

void set_header_bits(copy_state &st, elf_segment_entry *m, const elf_phdr_rec &p) {
  m->has_file_header = covers_file_header(p, *st.eh);
  m->has_program_headers = covers_program_headers(p, *st.eh);
  if (p.p_type == PT_LOAD) {
    if (st.phdrs_given)
      m->has_program_headers = 0;
    else if (m->has_program_headers)
      st.phdrs_given = true;
  }
}

uint64_t header_bytes(const copy_state &st, const elf_segment_entry *m) {
  return (m->has_file_header ? st.eh->e_ehsize : 0) +
         (m->has_program_headers ? (uint64_t)st.eh->e_phnum * st.eh->e_phentsize : 0);
}

// The exact copy is possible when nothing any segment covers has changed
// and no section was added.
bool layout_unchanged(vek *in, vek *out, const std::vector<elf_phdr_rec> &phdrs) {
  const elf_backend_record *be = elf_backend_of(in);
  if (in->target != out->target || elf_backend_flag(be, ELF_BF_ZERO_P_PADDR)) return false;
  for (const elf_phdr_rec &p : phdrs)
    if ((p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC) && p.p_paddr == 0 && p.p_memsz == 0) return false;
  bool same = true;
  for (vek_section_record *s = in->first_section; s; s = s->next)
    if (s->out_section && s->out_section->owner == out) s->out_section->state |= VEK_SECST_SEGMENT_MARK;
  for (const elf_phdr_rec &p : phdrs) {
    if (!same) break;
    const vek_section_record *prev = nullptr;
    for (vek_section_record *s = in->first_section; s && same; s = s->next) {
      const elf_shdr_rec *h = elf_section_header(s);
      if (!h || !_vek_elf_section_in_segment(h, &p, true, false)) continue;
      const vek_section_record *o = s->out_section;
      if (!o || o->owner != out || o->flags != s->flags || o->lma != s->lma || o->vma != s->vma ||
          o->size != s->size || o->input_size != s->input_size || o->align_log2 != s->align_log2) {
        same = false;
        break;
      }
      if (s->flags & VEK_SECF_ALLOC) {
        if (prev && prev->lma - prev->vma != o->lma - o->vma) same = false;
        prev = o;
      }
    }
  }
  for (vek_section_record *o = out->first_section; o; o = o->next) {
    if (!(o->state & VEK_SECST_SEGMENT_MARK)) same = false;
    o->state &= ~(uint32_t)VEK_SECST_SEGMENT_MARK;
  }
  return same;
}

bool copy_exactly(copy_state &st, const std::vector<elf_phdr_rec> &phdrs, elf_segment_entry **head) {
  vek *in = st.in;
  const elf_backend_record *be = elf_backend_of(in);
  bool align_valid = true;
  if (be->load_segment_align != 0 && be->page_size_max != be->page_size_min) {
    bool all = true;
    for (const elf_phdr_rec &p : phdrs)
      if (p.p_type == PT_LOAD &&
          (p.p_align != be->load_segment_align || (p.p_vaddr - p.p_offset) % be->page_size_max != 0))
        all = false;
    align_valid = !all;
  }
  elf_segment_entry **tail = head;
  std::vector<vek_section_record *> inside;
  for (const elf_phdr_rec &p : phdrs) {
    inside.clear();
    for (vek_section_record *s = in->first_section; s; s = s->next) {
      const elf_shdr_rec *h = elf_section_header(s);
      if (h && s->out_section && _vek_elf_section_in_segment(h, &p, true, false)) inside.push_back(s);
    }
    elf_segment_entry *m = _vek_elf_new_segment_entry(st.out, (uint32_t)inside.size());
    if (!m) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->flags_fixed = 1;
    m->p_paddr = p.p_paddr;
    m->paddr_fixed = st.paddr_valid;
    m->p_align = p.p_align;
    m->align_fixed = p.p_type == PT_GNU_STACK ? 1 : align_valid;
    m->vaddr_offset = 0;
    if (p.p_type == PT_GNU_RELRO || p.p_type == PT_GNU_STACK) {
      m->fixed_size = p.p_memsz;
      m->size_fixed = 1;
    }
    set_header_bits(st, m, p);
    const vek_section_record *lowest = nullptr;
    for (vek_section_record *s : inside) {
      m->sections[m->section_count++] = s->out_section;
      if (!(s->flags & VEK_SECF_ALLOC)) continue;
      if (!lowest || s->lma < lowest->lma) lowest = s;
      const elf_shdr_rec *h = elf_section_header(s);
      uint64_t offset = (s->flags & VEK_SECF_LOAD) ? h->sh_offset - p.p_offset : h->sh_addr - p.p_vaddr;
      if (s->lma * st.opb - p.p_paddr != offset) m->paddr_fixed = 0;
    }
    if (m->section_count == 0)
      m->vaddr_offset = p.p_vaddr / st.opb;
    else if (m->paddr_fixed && lowest)
      m->vaddr_offset = (p.p_paddr + header_bytes(st, m)) / st.opb - lowest->lma;
    *tail = m;
    tail = &m->next;
  }
  return true;
}

// Merges overlapping PT_LOAD headers of the copy P. Two overlap when both
// their virtual and their physical ranges overlap; the one that starts
// lower grows over the other, which becomes PT_NULL, and after the earlier
// one grew the scan starts again. Only headers whose virtual range overlaps
// another's can ever merge (a merged range is the union of two overlapping
// ones), so the scan runs over those alone, found by one sort.
void merge_overlapping_loads(std::vector<elf_phdr_rec> &p) {
  auto valid = [&](size_t i) { return extent(p[i]) != 0 && range_ok(p[i].p_vaddr, extent(p[i])); };
  std::vector<size_t> loads;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].p_type == PT_LOAD && valid(i)) loads.push_back(i);
  std::vector<size_t> by_start = loads;
  std::sort(by_start.begin(), by_start.end(),
            [&](size_t a, size_t b) { return p[a].p_vaddr < p[b].p_vaddr || (p[a].p_vaddr == p[b].p_vaddr && a < b); });
  std::vector<uint8_t> takes_part(p.size(), 0);
  uint64_t reach = 0;
  size_t reach_owner = 0;
  bool any = false;
  for (size_t k = 0; k < by_start.size(); ++k) {
    size_t i = by_start[k];
    if (k > 0 && p[i].p_vaddr < reach) {
      takes_part[i] = takes_part[reach_owner] = 1;
      any = true;
    }
    uint64_t end = p[i].p_vaddr + extent(p[i]);
    if (k == 0 || end > reach) {
      reach = end;
      reach_owner = i;
    }
  }
  if (!any) return;

  // Headers of different clusters (runs of headers chained by overlapping
  // virtual ranges, REACH above) never meet: a merge grows a header only up
  // to the end of another header of its cluster. Within a cluster the scan
  // below changes nothing unless two headers overlap in both their virtual
  // and their physical ranges, so a cluster without such a pair leaves the
  // scan. A sweep over the virtual starts finds such a pair in n log n: the
  // physical ranges of the headers whose virtual ranges hold the sweep
  // point are pairwise disjoint until the first pair is found, so one
  // ordered lookup on either side of a new range tells whether it meets
  // any of them. A physical range that wraps counts as reaching the top of
  // the address space, which can only keep more headers in the scan.
  {
    auto paddr_end = [&](size_t i) {
      return range_ok(p[i].p_paddr, extent(p[i])) ? p[i].p_paddr + extent(p[i]) : ~(uint64_t)0;
    };
    auto meets_in_both = [&](size_t first, size_t last) {
      std::map<uint64_t, size_t> active;  // physical start -> header
      using ending = std::pair<uint64_t, size_t>;  // virtual end, header
      std::priority_queue<ending, std::vector<ending>, std::greater<ending>> ends;
      for (size_t j = first; j < last; ++j) {
        size_t i = by_start[j];
        while (!ends.empty() && ends.top().first <= p[i].p_vaddr) {
          auto it = active.find(p[ends.top().second].p_paddr);
          if (it != active.end() && it->second == ends.top().second) active.erase(it);
          ends.pop();
        }
        uint64_t s = p[i].p_paddr, e = paddr_end(i);
        auto after = active.lower_bound(s);
        if (after != active.end() && after->first < e) return true;
        if (after != active.begin() && paddr_end(std::prev(after)->second) > s) return true;
        active.emplace(s, i);
        ends.push({p[i].p_vaddr + extent(p[i]), i});
      }
      return false;
    };
    size_t k = 0;
    while (k < by_start.size()) {
      size_t first = k;
      uint64_t cluster_end = p[by_start[k]].p_vaddr + extent(p[by_start[k]]);
      ++k;
      while (k < by_start.size() && p[by_start[k]].p_vaddr < cluster_end) {
        cluster_end = std::max(cluster_end, p[by_start[k]].p_vaddr + extent(p[by_start[k]]));
        ++k;
      }
      if (k - first > 1 && !meets_in_both(first, k))
        for (size_t j = first; j < k; ++j) takes_part[by_start[j]] = 0;
    }
  }
  std::vector<size_t> live;
  for (size_t i : loads)
    if (takes_part[i]) live.push_back(i);
  if (live.empty()) return;

  auto contains = [&](uint64_t start, uint64_t length, uint64_t address) {
    return range_ok(start, length) && address >= start && address - start < length;
  };
  auto end_of = [&](const elf_phdr_rec &a) { return a.p_vaddr + extent(a); };

  // LIVE holds the PT_LOAD headers still taking part, in header order, as
  // a doubly linked list so a merged header leaves in constant time. Every
  // pair of headers before the one under scan is known not to overlap, so
  // after the earlier header of a pair grew, the scan starts again at that
  // header (the pairs before it are unchanged): the same result as starting
  // from the second header, without rescanning the whole list.
  const size_t n = live.size(), none = n;
  std::vector<size_t> next(n), prev(n);
  for (size_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? none : i - 1;
  }
  // The scan reads the ranges from a compact copy, kept in step with the
  // headers as they grow.
  struct box {
    uint64_t vaddr, paddr, length;
  };
  std::vector<box> boxes(n);
  for (size_t i = 0; i < n; ++i) boxes[i] = {p[live[i]].p_vaddr, p[live[i]].p_paddr, extent(p[live[i]])};
  auto box_overlaps = [&](const box &a, const box &b) {
    bool vmas = contains(a.vaddr, a.length, b.vaddr) || contains(b.vaddr, b.length, a.vaddr);
    // Two overlap when both their virtual and their physical ranges do.
    return vmas && (contains(a.paddr, a.length, b.paddr) || contains(b.paddr, b.length, a.paddr));
  };
  size_t head = 0;
  auto unlink = [&](size_t i) {
    if (prev[i] != none) next[prev[i]] = next[i];
    else head = next[i];
    if (next[i] != none) prev[next[i]] = prev[i];
  };
  size_t pos = next[head];
  while (pos != none) {
    elf_phdr_rec &cur = p[live[pos]];
    size_t restart = none;
    for (size_t k = head; k != pos;) {
      elf_phdr_rec &earlier = p[live[k]];
      if (!box_overlaps(boxes[pos], boxes[k])) {
        k = next[k];
        continue;
      }
      if (earlier.p_vaddr < cur.p_vaddr) {
        uint64_t a = end_of(cur), b = end_of(earlier);
        if (a > b) {
          earlier.p_memsz += a - b;
          earlier.p_filesz += a - b;
          boxes[k].length = extent(earlier);
        }
        cur.p_type = PT_NULL;
        unlink(pos);
        restart = k == head ? next[head] : k;
        break;
      }
      uint64_t a = end_of(earlier), b = end_of(cur);
      if (a > b) {
        cur.p_memsz += a - b;
        cur.p_filesz += a - b;
        boxes[pos].length = extent(cur);
      }
      earlier.p_type = PT_NULL;
      size_t after = next[k];
      unlink(k);
      k = after;
    }
    pos = restart != none ? restart : next[pos];
  }
}

// "sorry, cannot handle this file" is the error code's own text.
bool sorry() {
  vek_set_error(VEK_ERR_CANNOT_HANDLE);
  return false;
}

// What the rewrite carries from one input header to the next.
struct rewrite_state {
  uint64_t page_size;
  bool use_vaddr;                               // no header gives a physical address
  elf_segment_entry **tail;                     // where the next entry goes
  elf_segment_entry *header_entry = nullptr;    // the entry that maps the program headers
  uint32_t header_entry_phnum = 0;              // and the input's count of them
  std::vector<vek_section_record *> work;       // the sections still to place
  void append(elf_segment_entry *m) {
    *tail = m;
    tail = &m->next;
  }
};

// Alignments the output cannot express are dropped, and no section is
// marked as placed yet. The headers are then made fit for the rewrite on
// the copy: an interpreter header without addresses takes the address of
// the section its bytes hold, PT_GNU_RELRO goes (its range need not
// survive the copy), and overlapping PT_LOAD headers become one.
void rewrite_prepare(copy_state &st, std::vector<elf_phdr_rec> &phdrs) {
  vek *in = st.in;
  for (vek_section_record *o = st.out->first_section; o; o = o->next)
    if (o->align_log2 >= 63) o->align_log2 = 0;
  for (vek_section_record *s = in->first_section; s; s = s->next) s->state &= ~(uint32_t)VEK_SECST_SEGMENT_MARK;

  for (elf_phdr_rec &p : phdrs) {
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 && p.p_filesz > 0 &&
        range_ok(p.p_offset, p.p_filesz)) {
      for (vek_section_record *s = in->first_section; s; s = s->next) {
        const elf_shdr_rec *h = elf_section_header(s);
        if (!h || !(s->flags & VEK_SECF_CONTENTS) || s->size == 0) continue;
        if (h->sh_offset >= p.p_offset && s->size <= p.p_filesz &&
            h->sh_offset - p.p_offset <= p.p_filesz - s->size) {
          p.p_vaddr = s->vma * st.opb;
          break;
        }
      }
    }
    if (p.p_type == PT_GNU_RELRO) p.p_type = PT_NULL;
  }
  merge_overlapping_loads(phdrs);
}

// The input sections that belong to the header: allocated ones inside its
// addresses (or notes inside its bytes), thread-local ones only in PT_TLS
// and PT_LOAD, none in PT_GNU_STACK, no empty marker section at the start
// of PT_DYNAMIC but .dynamic, and none a PT_LOAD placed already. Those
// that survived the copy go on the work list; the first one is returned
// whether it survived or not.
const vek_section_record *rewrite_collect(copy_state &st, rewrite_state &rw, const elf_phdr_rec &p) {
  const uint32_t opb = st.opb;
  const bool use_vaddr = rw.use_vaddr;
  auto belongs = [&](const vek_section_record *s) {
    bool tls = (s->flags & VEK_SECF_THREAD_LOCAL) != 0;
    bool placed = (address_contained(s, p, p.p_paddr, opb, false) && !use_vaddr) ||
                  (use_vaddr && address_contained(s, p, p.p_vaddr, opb, true));
    if (!((placed && (s->flags & VEK_SECF_ALLOC)) || note_contained(s, p))) return false;
    if (p.p_type == PT_GNU_STACK) return false;
    if (p.p_type == PT_TLS && !tls) return false;
    if (tls && p.p_type != PT_LOAD && p.p_type != PT_TLS) return false;
    if (p.p_type == PT_DYNAMIC && size_in_segment(s, p) == 0 && std::strcmp(s->name, ".dynamic") != 0 &&
        (p.p_paddr ? p.p_paddr == s->lma * opb : p.p_vaddr == s->vma * opb))
      return false;
    if (p.p_type == PT_LOAD && (s->state & VEK_SECST_SEGMENT_MARK)) return false;
    return true;
  };
  const vek_section_record *first = nullptr;
  rw.work.clear();
  for (vek_section_record *s = st.in->first_section; s; s = s->next) {
    if (!belongs(s)) continue;
    if (!first) first = s;
    if (s->out_section) rw.work.push_back(s);
  }
  return first;
}

// The new entry keeps the header's type and flags. A paged PT_LOAD keeps
// its alignment up to the page size; the physical address stays unless
// the first section was removed, when the sections decide it.
elf_segment_entry *rewrite_new_entry(copy_state &st, rewrite_state &rw, const elf_phdr_rec &p,
                                     const vek_section_record *first, uint32_t counted) {
  elf_segment_entry *m = _vek_elf_new_segment_entry(st.out, counted);
  if (!m) return nullptr;
  m->p_type = p.p_type;
  m->p_flags = p.p_flags;
  m->flags_fixed = 1;
  if (p.p_type == PT_LOAD && (st.in->file_flags & VEK_FILE_D_PAGED) && rw.page_size > 1 && p.p_align > 1) {
    m->p_align = std::min(p.p_align, rw.page_size);
    m->align_fixed = 1;
  }
  if (!first || first->out_section) {
    m->p_paddr = p.p_paddr;
    m->paddr_fixed = st.paddr_valid;
  }
  set_header_bits(st, m, p);
  return m;
}

// The output sections that still fit where the header was go into the
// entry; the lowest of them is MATCHING, the first that does not fit the
// SUGGESTED start of another entry. Without physical addresses, a header
// whose first section follows its headers at once takes its virtual
// address as its physical one. Gives the number placed.
uint32_t rewrite_place_in_header(copy_state &st, rewrite_state &rw, elf_segment_entry *m, const elf_phdr_rec &p,
                                 const vek_section_record **matching, const vek_section_record **suggested) {
  const uint32_t opb = st.opb;
  uint32_t placed = 0;
  for (vek_section_record *s : rw.work) {
    vek_section_record *o = s->out_section;
    if (!st.paddr_valid && p.p_vaddr != 0 && !st.zero_p_paddr && placed == 0 && o->lma != 0 &&
        align_up_power(p.p_vaddr + header_bytes(st, m), (uint64_t)o->align_log2 * opb) == o->vma * opb)
      m->p_paddr = p.p_vaddr;
    if (address_contained(o, p, m->p_paddr, opb, false) || note_contained(s, p)) {
      m->sections[placed++] = o;
      if (!*matching || o->lma < (*matching)->lma) *matching = o;
    } else if (!*suggested) {
      *suggested = o;
    }
  }
  return placed;
}

// Sections moved: the entry starts at the lowest section that fits, or at
// the first that does not, less the headers it maps (the ELF header's
// start rounded down to the section's alignment, or the header's when
// smaller). The entry mapping the program headers is remembered, as the
// table may grow.
void rewrite_move_entry(copy_state &st, rewrite_state &rw, elf_segment_entry *m, const elf_phdr_rec &p,
                        const vek_section_record *base) {
  const elf_ehdr_rec &eh = *st.eh;
  m->p_paddr = base->lma * st.opb;
  if (m->has_program_headers) {
    m->p_paddr -= (uint64_t)eh.e_phnum * eh.e_phentsize;
    rw.header_entry = m;
    rw.header_entry_phnum = eh.e_phnum;
  }
  if (m->has_file_header) {
    uint64_t a = base->align_log2 < 64 ? (uint64_t)1 << base->align_log2 : 0;
    if (p.p_align != 0 && (a == 0 || p.p_align < a)) a = p.p_align;
    m->p_paddr -= eh.e_ehsize;
    if (a != 0) m->p_paddr &= ~(a * st.opb - 1);
  }
}

// The work list's sections go into entries in address order, a new entry
// starting wherever a section would overlap the previous one or leave a gap
// of a page or more. The first section of an entry must sit right after
// its headers, at its alignment; a layout where it cannot is refused. A
// pass that places nothing would place nothing again, so it is refused
// too.
bool rewrite_fill_entries(copy_state &st, rewrite_state &rw, elf_segment_entry *m, const elf_phdr_rec &p,
                          uint32_t counted) {
  const uint32_t opb = st.opb;
  const uint64_t page_size = rw.page_size;
  uint32_t left = counted;
  for (;;) {
    m->section_count = 0;
    const vek_section_record *suggested = nullptr;
    uint32_t before = left;
    for (vek_section_record *&s : rw.work) {
      if (!s) continue;
      vek_section_record *o = s->out_section;
      if (address_contained(o, p, m->p_paddr, opb, false) || note_contained(s, p)) {
        if (m->section_count == 0) {
          if (align_up_power(m->p_paddr + header_bytes(st, m), (uint64_t)o->align_log2 * opb) != o->lma * opb) {
            return sorry();
          }
        } else {
          const vek_section_record *prev = m->sections[m->section_count - 1];
          uint64_t prev_end = prev->lma + prev->size;
          if (prev_end > o->lma || align_up(prev_end, page_size) < align_up(o->lma, page_size)) {
            if (!suggested) suggested = o;
            continue;
          }
        }
        m->sections[m->section_count++] = o;
        if (p.p_type == PT_LOAD) s->state |= VEK_SECST_SEGMENT_MARK;
        s = nullptr;
        --left;
      } else if (!suggested) {
        suggested = o;
      }
    }
    rw.append(m);
    if (left == 0) return true;
    if (left == before || !suggested) return sorry();
    m = _vek_elf_new_segment_entry(st.out, left);
    if (!m) return false;
    m->p_type = p.p_type;
    m->p_flags = p.p_flags;
    m->flags_fixed = 1;
    m->p_paddr = suggested->lma * opb;
    m->paddr_fixed = st.paddr_valid;
  }
}

// The entries of one input header: one when its surviving sections are
// where they were, more when they moved apart.
bool rewrite_header(copy_state &st, rewrite_state &rw, const elf_phdr_rec &p) {
  const vek_section_record *first = rewrite_collect(st, rw, p);
  const uint32_t counted = (uint32_t)rw.work.size();
  elf_segment_entry *m = rewrite_new_entry(st, rw, p, first, counted);
  if (!m) return false;

  // A header left with no sections is kept as it was, with a warning for
  // a PT_LOAD whose bytes went (a loadable segment of nothing is rarely
  // meant).
  if (counted == 0) {
    if (p.p_type == PT_LOAD && !m->has_program_headers && (p.p_filesz > 0 || p.p_memsz == 0))
      _vek_report_error("%pB: warning: empty loadable segment detected at vaddr=%#lx, is this intentional?", st.in,
                        (unsigned long)p.p_vaddr);
    m->vaddr_offset = p.p_vaddr / st.opb;
    rw.append(m);
    return true;
  }

  const vek_section_record *matching = nullptr, *suggested = nullptr;
  uint32_t placed = rewrite_place_in_header(st, rw, m, p, &matching, &suggested);
  // All in place: the entry is the header as it was, its virtual addresses
  // following from the lowest section.
  if (placed == counted) {
    m->section_count = placed;
    if (st.paddr_valid && !st.zero_p_paddr && matching)
      m->vaddr_offset = (m->p_paddr + header_bytes(st, m)) / st.opb - matching->lma;
    rw.append(m);
    return true;
  }
  rewrite_move_entry(st, rw, m, p, matching ? matching : suggested);
  return rewrite_fill_entries(st, rw, m, p, counted);
}

// A header split into several entries makes the program header table
// longer: the entry that maps it starts lower by the added headers, and
// PT_PHDR follows it.
void rewrite_make_header_room(copy_state &st, rewrite_state &rw, elf_segment_entry *head) {
  if (!rw.header_entry) return;
  const elf_ehdr_rec &eh = *st.eh;
  elf_segment_entry *header_entry = rw.header_entry;
  uint32_t count = 0;
  for (elf_segment_entry *m = head; m; m = m->next) ++count;
  if (count > rw.header_entry_phnum)
    header_entry->p_paddr -= (uint64_t)(count - rw.header_entry_phnum) * eh.e_phentsize;
  for (elf_segment_entry *m = head; m; m = m->next)
    if (m->p_type == PT_PHDR) {
      m->p_paddr = header_entry->p_paddr + (header_entry->has_file_header ? eh.e_ehsize : 0);
      break;
    }
}

// A new map from the input's headers and the sections that survived.
bool rewrite_map(copy_state &st, std::vector<elf_phdr_rec> &phdrs, uint64_t page_size, elf_segment_entry **head) {
  rewrite_prepare(st, phdrs);
  rewrite_state rw{page_size, !st.paddr_valid, head};
  for (const elf_phdr_rec &p : phdrs)
    if (p.p_type != PT_NULL && !rewrite_header(st, rw, p)) return false;
  rewrite_make_header_room(st, rw, *head);
  return true;
}

}  // namespace

bool _vek_elf_copy_segment_layout(vek *in, vek *out) {
  if (!segments_both_elf(in, out)) return true;
  vek_elf_file_data *id = elf_data(in), *od = elf_data(out);
  vek_elf_output_layout *layout = od->layout_record;
  if (!layout || layout->segment_map || !id->program_header_table || id->file_header.e_phnum == 0)
    return _vek_elf_resize_group_sections(in, nullptr);

  // The input's headers stay as they were read; both ways work on a copy.
  std::vector<elf_phdr_rec> phdrs(id->program_header_table, id->program_header_table + id->file_header.e_phnum);
  copy_state st{};
  st.in = in;
  st.out = out;
  st.eh = &id->file_header;
  st.opb = vek_octets_per_unit(in, nullptr);
  if (st.opb == 0) st.opb = 1;
  st.zero_p_paddr = elf_backend_flag(elf_backend_of(out), ELF_BF_ZERO_P_PADDR);
  for (const elf_phdr_rec &p : phdrs)
    if (p.p_paddr != 0) st.paddr_valid = true;

  elf_segment_entry *map = nullptr;
  bool ok;
  if (layout_unchanged(in, out, phdrs)) {
    ok = copy_exactly(st, phdrs, &map);
  } else {
    uint64_t page_size = 0;
    if (in->target == out->target) {
      for (const elf_phdr_rec &p : phdrs) {
        if (p.p_type != PT_LOAD) continue;
        if (p.p_align > ((uint64_t)1 << 62)) {
          _vek_report_error("%pB: warning: segment alignment of %#lx is too large", in, (unsigned long)p.p_align);
          continue;
        }
        page_size = std::max(page_size, p.p_align);
      }
    }
    if (page_size == 0) page_size = elf_backend_of(out)->page_size_max;
    ok = rewrite_map(st, phdrs, page_size, &map);
    for (vek_section_record *s = in->first_section; s; s = s->next) s->state &= ~(uint32_t)VEK_SECST_SEGMENT_MARK;
  }
  if (!ok) return false;
  layout->segment_map = map;
  return _vek_elf_resize_group_sections(in, nullptr);
}
