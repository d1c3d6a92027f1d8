// The second half of an ELF file's layout: the file offset of every
// section, the program headers computed from the segment map and written,
// and the symbol table, its index words and its string table placed at
// the end. Relocatable files get no program headers; executables, shared
// objects and core files are laid out segment by segment.
//
// Traps: in a demand-paged file a segment's file offset must be congruent
// with its address modulo the page size, so offsets jump forward by the
// page bias; a segment of only .bss-style sections takes no file space and
// its bias is undone afterwards; offsets and sizes never wrap (rounding up
// saturates at all ones); sections whose size is known only when the file
// is written (relocations, compressed debug sections, the name table) are
// left at offset -1 for the writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-print.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_all_ones = ~(uint64_t)0;
constexpr uint32_t k_name_later = 0xffffffffu;

uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > k_all_ones - b ? k_all_ones : a + b; }
uint64_t round_up(uint64_t value, uint64_t step) {
  if (step <= 1) return value;
  uint64_t rest = value % step;
  return rest == 0 ? value : saturating_add(value, step - rest);
}
// The distance that makes OFFSET congruent with ADDRESS modulo N.
uint64_t page_bias(uint64_t address, uint64_t offset, uint64_t n) { return (address - offset) % (n ? n : 1); }

uint32_t octets_of(const vek *f) {
  uint32_t opb = vek_octets_per_unit(f, nullptr);
  return opb ? opb : 1;
}

elf_shdr_rec *header_of(vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  return es ? &es->own_header : nullptr;
}

bool tbss_style(const elf_shdr_rec *h, const elf_phdr_rec *p) {
  return (h->sh_flags & SHF_TLS) && h->sh_type == SHT_NOBITS && p->p_type != PT_TLS;
}
uint64_t size_in_segment(const elf_shdr_rec *h, const elf_phdr_rec *p) { return tbss_style(h, p) ? 0 : h->sh_size; }

// Headers that wait for the writer (or come at the end) rather than being
// placed with the others.
bool waits(vek *f, vek_link_params *link, uint32_t index, const elf_shdr_rec *h) {
  vek_elf_file_data *d = elf_data(f);
  const vek_elf_output_layout *layout = d->layout_record;
  if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && !h->section) return true;
  if (link && h->section && (h->sh_name == k_name_later || _vek_elf_is_ctf_name(h->section->name))) return true;
  if (index == d->symtab_section && index != 0) return true;
  if (index == layout->strtab_index && index != 0) return true;
  if (index == layout->shstrtab_index) return true;
  for (const elf_shndx_rec *x = d->symtab_shndx_list; x; x = x->next)
    if (x->index == index) return true;
  return false;
}

struct positions {
  vek *f;
  vek_link_params *link;
  vek_elf_file_data *d;
  vek_elf_output_layout *layout;
  const elf_backend_record *be;
  const elf_class_ops *cls;
  uint32_t opb;
  bool core;
  uint32_t phdr_count = 0;  // N
  elf_phdr_rec *phdrs = nullptr;
  // The walk over the map entries of the load part.
  uint64_t table_bytes = 0;                     // the program header table's size
  elf_segment_entry **sorted = nullptr;         // the entries in segment order
  elf_segment_entry *header_segment = nullptr;  // the PT_LOAD that maps the program headers
  bool paged = false;                           // demand-paged
  uint64_t page = 1;                            // the page size of PT_LOAD entries
  uint64_t off = 0;                             // the next file offset
};

// One map entry being laid out, with its program header.
struct load_entry {
  elf_segment_entry *m;
  elf_phdr_rec *p;
  uint32_t count;               // its sections
  bool first;                   // the first entry in segment order
  uint64_t load_align;          // the PT_LOAD alignment the backend prefers
  bool use_load_align = false;  // p_align becomes load_align at the end
  bool no_contents = false;     // only no-bits sections: no file space
  uint64_t undo = 0;            // offset to take back after the entry
};

void report_unallocatable(positions &st, elf_segment_entry *m, vek_section_record *s) {
  _vek_report_error("%pB: section `%pA' can't be allocated in segment %u", st.f, s, m->order_index);
  std::fflush(stdout);
  uint64_t type = m->p_type;
  const char *name = _vek_elf_segment_type_name(type);
  if (name)
    std::fprintf(stderr, "%s", name);
  else if (type >= 0x70000000 && type <= 0x7fffffff)
    std::fprintf(stderr, "LOPROC+%7.7lx", (unsigned long)(type - 0x70000000));
  else if (type >= 0x60000000 && type <= 0x6fffffff)
    std::fprintf(stderr, "LOOS+%7.7lx", (unsigned long)(type - 0x60000000));
  else
    std::fprintf(stderr, "%8.8lx", (unsigned long)type);
  std::fprintf(stderr, ":");
  for (uint32_t i = 0; i < m->section_count; ++i) std::fprintf(stderr, " %s", m->sections[i]->name);
  std::fprintf(stderr, "\n");
}

// Outside a link the segment map is made here (or the one a copy brought
// is cleaned); a link made its own before. The entries are numbered in map
// order, the order of their program headers, and the file header says
// where the table is.
bool load_number_entries(positions &st) {
  if (!st.link && !_vek_elf_build_segment_map(st.f, nullptr, nullptr)) return false;
  elf_ehdr_rec *eh = &st.d->file_header;
  uint32_t n = 0;
  for (elf_segment_entry *m = st.layout->segment_map; m; m = m->next) m->order_index = n++;
  eh->e_phoff = n ? st.cls->ehdr_size : 0;
  eh->e_phentsize = n ? st.cls->phdr_size : 0;
  eh->e_phnum = n;
  st.phdr_count = n;
  return true;
}

// The table's size in headers: one per entry, unless room for more was
// reserved before the sections were placed (a link's estimate), which
// stays PT_NULL.
bool load_table_count(positions &st, uint64_t *table_count) {
  vek_elf_output_layout *layout = st.layout;
  const elf_class_ops *cls = st.cls;
  if (layout->program_header_size == k_all_ones) {
    *table_count = st.phdr_count;
    layout->program_header_size = (uint64_t)st.phdr_count * cls->phdr_size;
    return true;
  }
  VEK_ASSERT(layout->program_header_size % cls->phdr_size == 0);
  *table_count = layout->program_header_size / cls->phdr_size;
  if (*table_count < st.phdr_count) {
    // A table smaller than its entries cannot be filled.
    VEK_ASSERT(false);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// The program header table, zeroed so that reserved headers stay PT_NULL;
// each entry's sections in address order (a core file's note sections
// keep the order of the notes they were cut from); the entries in the
// order file space is handed out, which is not the order of their headers.
bool load_sort_entries(positions &st, uint64_t table_count) {
  vek *f = st.f;
  auto *phdrs = static_cast<elf_phdr_rec *>(vek_pool_alloc_zeroed(f, table_count * sizeof(elf_phdr_rec)));
  if (!phdrs) return false;
  st.d->program_header_table = phdrs;
  st.phdrs = phdrs;
  const uint32_t n = st.phdr_count;
  st.sorted = static_cast<elf_segment_entry **>(vek_heap_alloc((uint64_t)n * sizeof(void *)));
  if (!st.sorted) return false;
  uint32_t i = 0;
  for (elf_segment_entry *m = st.layout->segment_map; m; m = m->next) {
    st.sorted[i++] = m;
    if (m->section_count > 1 && !(m->p_type == PT_NOTE && st.d->file_header.e_type == ET_CORE))
      std::qsort(m->sections, m->section_count, sizeof(void *), _vek_elf_section_order);
  }
  if (n > 1) std::qsort(st.sorted, n, sizeof(void *), _vek_elf_segment_order);
  return true;
}

// File space starts after the ELF header. The program headers go into the
// first of the leading PT_LOAD entries that maps them, and take their room
// when that entry is placed; without one they follow the ELF header at
// once. A demand-paged file aligns PT_LOAD entries to the page size.
void load_start_offsets(positions &st) {
  st.off = st.cls->ehdr_size;
  st.header_segment = nullptr;
  for (uint32_t i = 0; i < st.phdr_count && st.sorted[i]->p_type == PT_LOAD; ++i) {
    if (st.sorted[i]->has_program_headers) {
      st.header_segment = st.sorted[i];
      break;
    }
  }
  if (!st.header_segment) st.off += st.table_bytes;

  st.page = 1;
  if (st.paged) {
    st.page = st.link ? st.link->max_page_size : st.be->page_size_max;
    if (st.page == 0) st.page = 1;
  }
}

// The type, flags and addresses come from the entry and its first
// section, moved by the entry's offset (the room a header segment keeps
// below its first section); a fixed physical address wins.
void load_entry_addresses(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  p->p_type = m->p_type;
  p->p_flags = m->p_flags;
  if (e.count)
    p->p_vaddr = (m->sections[0]->vma + m->vaddr_offset) * st.opb;
  else
    p->p_vaddr = m->vaddr_offset * st.opb;
  if (m->paddr_fixed)
    p->p_paddr = m->p_paddr;
  else if (e.count == 0)
    p->p_paddr = 0;
  else
    p->p_paddr = (m->sections[0]->lma + m->vaddr_offset) * st.opb;
}

// A demand-paged PT_LOAD is aligned to the page size, as the loader maps
// it page by page; a fixed alignment becomes the page size for this entry
// and every later one. The backend's preferred PT_LOAD alignment replaces
// it at the end, unless a link set the page size on purpose. Other entries
// keep a fixed alignment; an empty one gets the class's file alignment.
void load_entry_alignment(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (p->p_type == PT_LOAD && st.paged) {
    if (m->align_fixed)
      st.page = m->p_align;
    else
      e.use_load_align = e.load_align != 0 && (!st.link || !st.link->max_page_size_set);
    p->p_align = st.page;
  } else if (m->align_fixed) {
    p->p_align = m->p_align;
  } else if (e.count == 0) {
    p->p_align = (uint64_t)1 << st.cls->file_align_log2;
  }
}

// A PT_LOAD's file offset must be congruent with its address modulo its
// alignment (ELF gABI, program header), so the offset moves forward by the
// page bias. The alignment is the largest of its sections', or the page
// size when that is larger; a larger section alignment also becomes the
// alignment the header states. Sections that are neither loaded nor have
// contents become no-bits. A backend whose segments must not share a file
// page skips one more page. An entry of no-bits sections alone takes no
// file space, so its bias is taken back after it.
void load_align_offset(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (p->p_type != PT_LOAD || e.count == 0) return;
  uint64_t align;
  if (m->align_fixed) {
    align = p->p_align;
  } else {
    uint32_t power = 0;
    for (uint32_t k = 0; k < e.count; ++k) power = std::max(power, m->sections[k]->align_log2);
    align = (uint64_t)1 << std::min(power, 63u);
    if (align >= st.page) {
      e.load_align = align;
      e.use_load_align = true;
    } else {
      if (e.load_align < align) e.use_load_align = false;
      align = st.page;
    }
  }
  e.no_contents = true;
  for (uint32_t k = 0; k < e.count; ++k) {
    vek_section_record *s = m->sections[k];
    elf_shdr_rec *h = header_of(s);
    if (!h) continue;
    if (!(s->flags & (VEK_SECF_LOAD | VEK_SECF_CONTENTS))) h->sh_type = SHT_NOBITS;
    if (h->sh_type != SHT_NOBITS) e.no_contents = false;
  }
  uint64_t bias = page_bias(p->p_vaddr, st.off, align * st.opb);
  if (!e.first && st.paged && elf_backend_flag(st.be, ELF_BF_NO_PAGE_ALIAS) && st.off % st.page != 0 &&
      st.off / st.page == saturating_add(st.off, bias) / st.page)
    bias += st.page;
  st.off = saturating_add(st.off, bias);
  if (e.no_contents) e.undo = bias;
}

// The dynamic loader reads the dynamic array from the start of
// PT_DYNAMIC, so .dynamic must come first in it; sections in a PT_NOTE are
// notes, whatever type they had.
bool load_check_section_types(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  if (e.p->p_type == PT_DYNAMIC && e.count > 1 && std::strcmp(m->sections[0]->name, ".dynamic") != 0) {
    _vek_report_error("%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section", st.f);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (e.p->p_type == PT_NOTE)
    for (uint32_t k = 0; k < e.count; ++k)
      if (elf_shdr_rec *h = header_of(m->sections[k])) h->sh_type = SHT_NOTE;
  return true;
}

// An entry that maps the ELF header is readable and covers it: a PT_LOAD
// starts at file offset 0, so its addresses move down by the bytes before
// its first section, which its addresses must leave room for; any other
// type takes the addresses of the first entry when that one maps the
// header.
bool load_cover_file_header(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (!m->has_file_header) return true;
  if (!m->flags_fixed) p->p_flags |= PF_R;
  p->p_filesz = p->p_memsz = st.cls->ehdr_size;
  if (p->p_type == PT_LOAD && e.count) {
    if (p->p_vaddr < st.off || (!m->paddr_fixed && p->p_paddr < st.off)) {
      _vek_report_error("%pB: not enough room for program headers, try linking with -N", st.f);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    p->p_vaddr -= st.off;
    if (!m->paddr_fixed) p->p_paddr -= st.off;
  } else if (p->p_type != PT_LOAD && st.sorted[0]->has_file_header) {
    const elf_phdr_rec *first = &st.phdrs[st.sorted[0]->order_index];
    p->p_vaddr = first->p_vaddr;
    if (!m->paddr_fixed) p->p_paddr = first->p_paddr;
  }
  return true;
}

// An entry that maps the program header table is readable and covers it.
// A PT_LOAD without the ELF header starts at the table, which fixes
// e_phoff; any other type (PT_PHDR) takes the table's place inside the
// header segment, or follows the ELF header when there is none.
void load_cover_program_headers(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (!m->has_program_headers) return;
  const uint64_t table_bytes = st.table_bytes;
  if (!m->flags_fixed) p->p_flags |= PF_R;
  p->p_filesz += table_bytes;
  p->p_memsz += table_bytes;
  if (m->has_file_header) return;
  if (p->p_type == PT_LOAD) {
    p->p_offset = st.off - table_bytes;
    st.d->file_header.e_phoff = p->p_offset;
    if (e.count) {
      p->p_vaddr -= st.off - p->p_offset;
      if (!m->paddr_fixed) p->p_paddr -= st.off - p->p_offset;
    }
  } else if (st.header_segment) {
    const elf_phdr_rec *hp = &st.phdrs[st.header_segment->order_index];
    uint64_t extra = st.header_segment->has_file_header ? st.cls->ehdr_size : 0;
    p->p_vaddr = hp->p_vaddr + extra;
    if (!m->paddr_fixed) p->p_paddr = hp->p_paddr + extra;
    p->p_offset = hp->p_offset + extra;
  } else {
    p->p_offset = st.cls->ehdr_size;
  }
}

// A PT_LOAD (and a core file's PT_NOTE) starts at the current offset; one
// without contents only within the page, as it takes no file space. One
// that begins with the headers stretches over the padding between them and
// its first section.
void load_entry_offset(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (!(p->p_type == PT_LOAD || (p->p_type == PT_NOTE && st.core))) return;
  if (!m->has_file_header && !m->has_program_headers) {
    if (e.no_contents)
      p->p_offset = st.off % std::max<uint64_t>(std::max<uint64_t>(st.page, p->p_align), 1);
    else
      p->p_offset = st.off;
  } else {
    uint64_t end = p->p_offset + p->p_filesz;
    uint64_t gap = st.off > end ? st.off - end : 0;
    p->p_memsz += gap;
    if (!e.no_contents) p->p_filesz += gap;
  }
}

// In a PT_LOAD or PT_TLS a section's load address follows on from the
// end of the segment so far: the gap counts in memory and, before a
// section with contents, in the file too (which also gives file space to
// earlier no-bits sections). A section that would start inside the
// segment so far is moved to its end, with a message.
void load_section_gap(positions &st, load_entry &e, uint32_t k, vek_section_record *s, elf_shdr_rec *h) {
  elf_phdr_rec *p = e.p;
  const uint32_t opb = st.opb;
  if (!(p->p_type == PT_LOAD || p->p_type == PT_TLS)) return;
  if (!(h->sh_type != SHT_NOBITS || ((h->sh_flags & SHF_ALLOC) && (!(h->sh_flags & SHF_TLS) || p->p_type == PT_TLS))))
    return;
  uint64_t start = p->p_paddr;
  uint64_t end = start + p->p_memsz;
  uint64_t s_start = s->lma * opb;
  uint64_t gap = s_start - end;
  if (gap != 0 && (s_start < end || end < start)) {
    _vek_report_error("%pB: section %pA lma %#lx adjusted to %#lx", st.f, s, (unsigned long)(s_start / opb),
                      (unsigned long)(end / opb));
    gap = 0;
    s->lma = end / opb;
  }
  p->p_memsz += gap;
  if (p->p_type == PT_LOAD) {
    if (h->sh_type != SHT_NOBITS) {
      if (p->p_filesz + gap < p->p_memsz) gap = p->p_memsz - p->p_filesz;
      p->p_filesz += gap;
      st.off = saturating_add(st.off, gap);
      e.undo = 0;
    } else if (k == 0) {
      st.off = saturating_add(st.off, gap);
      e.undo += gap;
    }
  } else if (h->sh_type != SHT_NOBITS) {
    p->p_filesz += gap;
  }
}

// A core file's PT_NOTE holds the data of its first section alone; the
// pseudo-sections made for the notes inside it keep no data of their own.
void load_place_core_note(positions &st, load_entry &e, uint32_t k, vek_section_record *s, elf_shdr_rec *h) {
  elf_phdr_rec *p = e.p;
  if (k == 0) {
    h->sh_offset = st.off;
    s->file_offset = st.off;
    st.off = saturating_add(st.off, h->sh_size);
    p->p_filesz = h->sh_size;
    p->p_memsz = 0;
    p->p_align = 1;
  } else {
    h->sh_offset = 0;
    h->sh_size = 0;
    h->sh_flags = 0;
    s->file_offset = 0;
  }
}

// A section in a PT_LOAD gets the current offset, and one with contents
// moves it on. The segment grows by the section's size (a thread-local
// no-bits section counts in memory only in PT_TLS, as each thread gets its
// own copy), takes a larger section alignment unless it is paged or fixed,
// and, unless its flags are fixed, gains read, execute and write
// permission as its sections need.
void load_place_section(positions &st, load_entry &e, vek_section_record *s, elf_shdr_rec *h) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  const uint64_t align = (uint64_t)1 << std::min(s->align_log2, 63u);
  if (p->p_type == PT_LOAD) {
    h->sh_offset = st.off;
    s->file_offset = st.off;
    if (h->sh_type != SHT_NOBITS) st.off = saturating_add(st.off, h->sh_size);
  } else if (h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS) && h->sh_offset == 0) {
    // A .tbss-style section without a PT_LOAD: the offset it would have
    // in one of its own.
    h->sh_offset = st.off + page_bias(h->sh_addr, st.off, align);
    s->file_offset = h->sh_offset;
  }
  if (h->sh_type != SHT_NOBITS) {
    p->p_filesz += h->sh_size;
    if (h->sh_flags & SHF_ALLOC) p->p_memsz += h->sh_size;
  } else if (h->sh_flags & SHF_ALLOC) {
    if (p->p_type == PT_TLS || !(h->sh_flags & SHF_TLS)) p->p_memsz += h->sh_size;
  }
  if (align > p->p_align && !m->align_fixed && !(p->p_type == PT_LOAD && st.paged)) p->p_align = align;
  if (!m->flags_fixed) {
    p->p_flags |= PF_R;
    if (h->sh_flags & SHF_EXECINSTR) p->p_flags |= PF_X;
    if (h->sh_flags & SHF_WRITE) p->p_flags |= PF_W;
  }
}

// The entry's sections in address order, each after the gap before it.
void load_place_sections(positions &st, load_entry &e) {
  for (uint32_t k = 0; k < e.count; ++k) {
    vek_section_record *s = e.m->sections[k];
    elf_shdr_rec *h = header_of(s);
    if (!h) continue;
    load_section_gap(st, e, k, s, h);
    if (e.p->p_type == PT_NOTE && st.core)
      load_place_core_note(st, e, k, s, h);
    else
      load_place_section(st, e, s, h);
  }
}

// A PT_PHDR must lie inside a PT_LOAD, as the ELF gABI requires the
// program header table to be part of the memory image when it has one,
// unless the backend accepts it elsewhere. A link reports it and goes on
// to end with an error; a copy fails at once.
bool load_check_phdr_covered(positions &st, load_entry &e) {
  vek_link_params *link = st.link;
  if (e.p->p_type != PT_PHDR || st.header_segment ||
      (st.be->allow_non_load_phdr_hook && st.be->allow_non_load_phdr_hook(st.f, st.phdrs, st.phdr_count)))
    return true;
  _vek_report_error("%pB: error: PHDR segment not covered by LOAD segment", st.f);
  if (!link) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (link->callbacks && link->callbacks->emit_info) link->callbacks->emit_info("%X");
  return true;
}

// Every section of a PT_LOAD must lie inside it, in the file and in
// memory; one that does not is reported and the layout goes on.
// Overlaid sections that share an address with a non-zero size switch the
// memory check off for the entry.
void load_check_sections_fit(positions &st, load_entry &e) {
  elf_segment_entry *m = e.m;
  elf_phdr_rec *p = e.p;
  if (p->p_type != PT_LOAD || st.core) return;
  bool vma_check = true;
  for (uint32_t k = 1; k < e.count && vma_check; ++k) {
    elf_shdr_rec *a = header_of(m->sections[k - 1]);
    elf_shdr_rec *b = header_of(m->sections[k]);
    if (a && b && m->sections[k - 1]->vma == m->sections[k]->vma && size_in_segment(a, p) != 0 &&
        size_in_segment(b, p) != 0)
      vma_check = false;
  }
  for (uint32_t k = 0; k < e.count; ++k) {
    elf_shdr_rec *h = header_of(m->sections[k]);
    if (h && !_vek_elf_section_in_segment(h, p, vma_check, false) && !tbss_style(h, p))
      report_unallocatable(st, m, m->sections[k]);
  }
}

// One map entry: its program header, and the file offsets of its
// sections.
bool load_place_entry(positions &st, uint32_t j) {
  elf_segment_entry *m = st.sorted[j];
  load_entry e{m, &st.phdrs[m->order_index], m->section_count, j == 0, st.be->load_segment_align};
  load_entry_addresses(st, e);
  load_entry_alignment(st, e);
  if (m == st.header_segment) st.off = saturating_add(st.off, st.table_bytes);
  load_align_offset(st, e);
  if (!load_check_section_types(st, e) || !load_cover_file_header(st, e)) return false;
  load_cover_program_headers(st, e);
  load_entry_offset(st, e);
  load_place_sections(st, e);
  st.off -= e.undo;
  if (!load_check_phdr_covered(st, e)) return false;
  load_check_sections_fit(st, e);
  if (e.use_load_align) e.p->p_align = e.load_align;
  return true;
}

// A link defines "__ehdr_start" at the ELF header's address when a
// segment maps the header, for programs that read their own headers;
// only a symbol the link has not defined otherwise takes it. It is made
// relative to the first section of that segment (or of the first PT_LOAD
// with sections), absolute when there is none.
void load_define_ehdr_start(positions &st) {
  vek_link_params *link = st.link;
  elf_segment_entry *header_segment = st.header_segment;
  if (!link || !link->link_table || !header_segment || !header_segment->has_file_header) return;
  vek_link_sym *h = vek_link_table_find(link->link_table, "__ehdr_start", false, false, true);
  if (!h || !(h->kind == VEK_LS_NEW || h->kind == VEK_LS_UNDEFINED || h->kind == VEK_LS_UNDEF_WEAK ||
              h->kind == VEK_LS_COMMON))
    return;
  vek_section_record *s = header_segment->section_count ? header_segment->sections[0] : nullptr;
  for (elf_segment_entry *m = st.layout->segment_map; m && !s; m = m->next)
    if (m->p_type == PT_LOAD && m->section_count) s = m->sections[0];
  uint64_t vaddr = st.phdrs[header_segment->order_index].p_vaddr / st.opb;
  if (s) {
    h->u2.section = s;
    h->u3.value = vaddr - s->vma;
  } else {
    h->u2.section = &vek_absolute_section;
    h->u3.value = vaddr;
  }
  h->kind = VEK_LS_DEFINED;
  if (link->link_table->kind == 1) _vek_elf_link_entry_mark_regular(h);
}

// The load part: program headers and the offsets of the sections they hold.
bool assign_load(positions &st) {
  st.paged = (st.f->file_flags & VEK_FILE_D_PAGED) != 0;
  uint64_t table_count = 0;
  if (!load_number_entries(st) || !load_table_count(st, &table_count)) return false;
  if (st.phdr_count == 0) {
    st.layout->next_file_position = st.cls->ehdr_size;
    return true;
  }
  st.table_bytes = table_count * st.cls->phdr_size;
  struct guard_t {
    positions &st;
    ~guard_t() {
      std::free(st.sorted);
      st.sorted = nullptr;
    }
  } guard{st};
  if (!load_sort_entries(st, table_count)) return false;
  load_start_offsets(st);
  for (uint32_t j = 0; j < st.phdr_count; ++j)
    if (!load_place_entry(st, j)) return false;
  st.layout->next_file_position = st.off;
  load_define_ehdr_start(st);
  return true;
}

bool is_debug_information_file(vek *f) {
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    const elf_shdr_rec *h = header_of(s);
    if (h && (h->sh_flags & SHF_ALLOC) && h->sh_type != SHT_NOTE && h->sh_type != SHT_NOBITS) return false;
  }
  return true;
}

// The non-load part: sections outside segments, and the program headers
// that take their values from sections already placed.
bool assign_nonload(positions &st) {
  vek *f = st.f;
  vek_link_params *link = st.link;
  vek_elf_file_data *d = st.d;
  vek_elf_output_layout *layout = st.layout;
  const elf_class_ops *cls = st.cls;
  const uint32_t opb = st.opb;
  const bool paged = (f->file_flags & VEK_FILE_D_PAGED) != 0;
  uint64_t page = link ? link->max_page_size : st.be->page_size_max;
  if (page == 0) page = 1;

  uint64_t off = layout->next_file_position;
  const bool debug_file = is_debug_information_file(f);
  for (uint32_t i = 1; i < d->section_count; ++i) {
    elf_shdr_rec *h = d->section_header_table[i];
    if (!h) continue;
    vek_section_record *s = h->section;
    if ((s && s->file_offset != 0) || (h->sh_type == SHT_NOBITS && !h->contents)) {
      VEK_ASSERT(!s || h->sh_offset == s->file_offset);
      continue;
    }
    if (h->sh_flags & SHF_ALLOC) {
      if (h->sh_size != 0 && !debug_file)
        _vek_report_error("%pB: warning: allocated section `%s' not in segment", f,
                          s && s->name ? s->name : "*unknown*");
      uint64_t align = (h->sh_size != 0 && paged) ? page : lowest_set_bit(h->sh_addralign);
      off = saturating_add(off, page_bias(h->sh_addr, off, align));
      off = _vek_elf_place_section_in_file(h, off, false, cls->file_align_log2);
    } else if (waits(f, link, i, h)) {
      h->sh_offset = k_all_ones;
    } else {
      off = _vek_elf_place_section_in_file(h, off, true, 0);
    }
  }
  layout->next_file_position = off;

  elf_phdr_rec *p = st.phdrs;
  uint32_t position = 0;
  for (elf_segment_entry *m = layout->segment_map; m && p; m = m->next, ++position) {
    elf_phdr_rec *ph = &p[m->order_index];
    if (m->p_type == PT_GNU_RELRO) {
      uint64_t start = 0, end = 0;
      if (link) {
        start = link->relro_start;
        end = link->relro_end;
      } else if (m->section_count) {
        if (!m->size_fixed) VEK_INTERNAL_ABORT();
        start = m->sections[0]->vma;
        end = start + m->fixed_size / opb;
      }
      bool done = false;
      if (start < end) {
        for (elf_segment_entry *lm = layout->segment_map; lm; lm = lm->next) {
          const elf_phdr_rec *lp = &p[lm->order_index];
          if (lp->p_type != PT_LOAD || lm->section_count == 0) continue;
          vek_section_record *last = lm->sections[lm->section_count - 1];
          const elf_shdr_rec *lh = header_of(last);
          uint64_t last_end = last->vma + ((lh && tbss_style(lh, lp)) ? 0 : last->size / opb);
          if (last_end <= start || lm->sections[0]->vma >= end) continue;
          for (uint32_t k = 0; k < lm->section_count; ++k) {
            vek_section_record *s = lm->sections[k];
            if (s->vma < start || s->vma >= end || s->size == 0) continue;
            ph->p_vaddr = s->vma * opb;
            ph->p_paddr = s->lma * opb;
            ph->p_offset = s->file_offset;
            ph->p_memsz = end * opb - ph->p_vaddr;
            uint64_t load_end = lp->p_vaddr + lp->p_filesz;
            uint64_t room = load_end > ph->p_vaddr ? load_end - ph->p_vaddr : 0;
            ph->p_filesz = std::min(ph->p_memsz, room);
            if (!m->align_fixed) ph->p_align = 1;
            if (!m->flags_fixed) ph->p_flags = PF_R;
            done = true;
            break;
          }
          break;
        }
      }
      if (!done) {
        if (link) _vek_report_error("%pB: warning: unable to allocate any sections to PT_GNU_RELRO segment", f);
        std::memset(ph, 0, sizeof *ph);
      }
    } else if (m->p_type == PT_GNU_STACK) {
      if (m->size_fixed) ph->p_memsz = m->fixed_size;
    } else if (m->section_count && m->p_type != PT_LOAD && !(m->p_type == PT_NOTE && st.core)) {
      if (m->p_type == PT_PHDR) {
        m->section_count = 0;
        continue;
      }
      if (m->has_file_header || m->has_program_headers) {
        _vek_report_error("%pB: error: non-load segment %d includes file header and/or program header", f,
                          (int)position);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      ph->p_offset = m->sections[0]->file_offset;
      ph->p_filesz = 0;
      for (uint32_t k = m->section_count; k-- > 0;) {
        vek_section_record *s = m->sections[k];
        const elf_shdr_rec *h = header_of(s);
        if (!h || h->sh_type == SHT_NOBITS) continue;
        ph->p_filesz = s->file_offset - ph->p_offset + h->sh_size;
        if (m->p_type == PT_NOTE && (h->sh_flags & SHF_ALLOC)) ph->p_memsz = ph->p_filesz;
        break;
      }
    }
  }
  return true;
}

bool check_rwx(positions &st) {
  vek_link_params *link = st.link;
  if (!link || link->no_rwx_warnings) return true;
  const char *lead = link->rwx_warnings_are_errors ? "error: " : "warning: ";
  bool tls_done = false, load_done = false;
  for (uint32_t i = 0; i < st.phdr_count && !(tls_done && load_done); ++i) {
    const elf_phdr_rec *p = &st.phdrs[i];
    if (p->p_memsz == 0) continue;
    if (!tls_done && p->p_type == PT_TLS && (p->p_flags & PF_X)) {
      _vek_report_error("%s%pB has a TLS segment with execute permission", lead, st.f);
      tls_done = true;
    } else if (!load_done && p->p_type == PT_LOAD && (p->p_flags & (PF_R | PF_W | PF_X)) == (PF_R | PF_W | PF_X)) {
      _vek_report_error("%s%pB has a LOAD segment with RWX permissions", lead, st.f);
      load_done = true;
    }
  }
  if (link->rwx_warnings_are_errors && (tls_done || load_done)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

}  // namespace

uint64_t _vek_elf_place_section_in_file(elf_shdr_rec *h, uint64_t offset, bool align, uint32_t file_align_log2) {
  if (h->sh_addralign > 1) {
    uint64_t a = lowest_set_bit(h->sh_addralign);
    if (align)
      offset = round_up(offset, a);
    else if (file_align_log2 != 0)
      offset = round_up(offset, std::min(a, (uint64_t)1 << file_align_log2));
  }
  h->sh_offset = offset;
  if (h->section) h->section->file_offset = offset;
  if (h->sh_type != SHT_NOBITS) offset = saturating_add(offset, h->sh_size);
  return offset;
}

bool _vek_elf_section_in_segment(const elf_shdr_rec *h, const elf_phdr_rec *p, bool vma_check, bool strict) {
  const uint64_t type = p->p_type;
  const uint64_t size = size_in_segment(h, p);
  if (h->sh_flags & SHF_TLS) {
    if (type != PT_TLS && type != PT_GNU_RELRO && type != PT_LOAD) return false;
  } else if (type == PT_TLS || type == PT_PHDR) {
    return false;
  }
  if (!(h->sh_flags & SHF_ALLOC) &&
      (type == PT_LOAD || type == PT_DYNAMIC || type == PT_GNU_EH_FRAME || type == PT_GNU_STACK ||
       type == PT_GNU_RELRO || type == PT_GNU_SFRAME || (type >= PT_GNU_MBIND_LO && type <= PT_GNU_MBIND_HI)))
    return false;
  if (h->sh_type != SHT_NOBITS) {
    if (h->sh_offset < p->p_offset) return false;
    uint64_t rel = h->sh_offset - p->p_offset;
    if (strict && rel > p->p_filesz - 1) return false;
    if (size > p->p_filesz || rel > p->p_filesz - size) return false;
  }
  if (vma_check && (h->sh_flags & SHF_ALLOC)) {
    if (h->sh_addr < p->p_vaddr) return false;
    uint64_t rel = h->sh_addr - p->p_vaddr;
    if (strict && rel > p->p_memsz - 1) return false;
    if (size > p->p_memsz || rel > p->p_memsz - size) return false;
  }
  if ((type == PT_DYNAMIC || type == PT_NOTE) && size == 0 && p->p_memsz != 0) {
    bool in_file = h->sh_type == SHT_NOBITS ||
                   (h->sh_offset > p->p_offset && h->sh_offset - p->p_offset < p->p_filesz);
    bool in_memory = !(h->sh_flags & SHF_ALLOC) ||
                     (h->sh_addr > p->p_vaddr && h->sh_addr - p->p_vaddr < p->p_memsz);
    if (!in_file || !in_memory) return false;
  }
  return true;
}

bool _vek_elf_adjust_header_for_pie(vek *f, vek_link_params *link) {
  if (!link || link->output_kind != VEK_LINK_OUTPUT_PIE) return true;
  vek_elf_file_data *d = elf_data(f);
  bool found = false;
  uint64_t lowest = k_all_ones;
  for (uint32_t i = 0; d->program_header_table && i < d->file_header.e_phnum; ++i) {
    const elf_phdr_rec *p = &d->program_header_table[i];
    if (p->p_type != PT_LOAD) continue;
    found = true;
    lowest = std::min(lowest, p->p_vaddr);
  }
  if (!found || lowest != 0) d->file_header.e_type = ET_EXEC;
  return true;
}

bool _vek_elf_assign_file_positions(vek *f, vek_link_params *link) {
  vek_elf_file_data *d = elf_data(f);
  positions st{f, link, d, d->layout_record, elf_backend_of(f), elf_class_of(f), octets_of(f),
               f->format == VEK_FORMAT_CORE};
  vek_elf_output_layout *layout = st.layout;
  const elf_class_ops *cls = st.cls;

  if (!(f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) && !st.core) {
    uint64_t off = d->file_header.e_ehsize;
    for (uint32_t i = 1; i < d->section_count; ++i) {
      elf_shdr_rec *h = d->section_header_table[i];
      if (!h) continue;
      if (waits(f, link, i, h))
        h->sh_offset = k_all_ones;
      else
        off = _vek_elf_place_section_in_file(h, off, false, cls->file_align_log2);
    }
    layout->next_file_position = off;
    layout->program_header_size = 0;
  } else {
    if (!assign_load(st) || !assign_nonload(st)) return false;
  }

  // Finishing.
  const elf_backend_record *be = st.be;
  if (be->headers_hook && !be->headers_hook(f, link)) return false;
  if (st.phdr_count) {
    if (!check_rwx(st)) return false;
    elf_ehdr_rec *eh = &d->file_header;
    if (eh->e_phoff > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)eh->e_phoff, SEEK_SET) != 0 ||
        cls->write_program_headers(f, st.phdrs, st.phdr_count) != 0)
      return false;
  }
  if (d->symtab_section != 0 && layout->symbol_strings) {
    uint64_t off = layout->next_file_position;
    off = _vek_elf_place_section_in_file(&d->symtab_header, off, true, 0);
    for (elf_shndx_rec *x = d->symtab_shndx_list; x; x = x->next)
      if (x->header.sh_size != 0) off = _vek_elf_place_section_in_file(&x->header, off, true, 0);
    off = _vek_elf_place_section_in_file(&d->strtab_header, off, true, 0);
    layout->next_file_position = off;
    bool ok = d->strtab_header.sh_offset <= (uint64_t)INT64_MAX &&
              vek_io_seek(f, (int64_t)d->strtab_header.sh_offset, SEEK_SET) == 0 &&
              _vek_elf_strtab_write(f, layout->symbol_strings);
    _vek_elf_strtab_destroy(layout->symbol_strings);
    layout->symbol_strings = nullptr;
    if (!ok) return false;
  }
  return true;
}
