// Keeping one copy of each COMDAT group and ".gnu.linkonce." section of an
// ELF link, finding the kept copy that stands for a discarded one, and the
// check that two such copies define the same symbols.
//
// Traps: a group section is keyed by its signature, a linkonce section by
// the text after ".gnu.linkonce.<type>."; a single-member group and a
// linkonce section of the same key replace one another only when they
// define the same symbols (name, binding, type and visibility); members of
// a group are discarded through their group section, never on their own; a
// kept copy of another size is no replacement. The per-file grouping of
// defined symbols by section index lives in the file's pool.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"

// The defined symbols of one file grouped by section index: header 0 holds
// the group count, headers 1..n one group each in ascending index order.
struct elf_section_symbol_element {
  uint64_t name;  // offset in the symbol string table
  uint8_t info;
  uint8_t other;
};
struct elf_section_symbol_header {
  elf_section_symbol_element *first;
  uint64_t count;
  uint32_t shndx;
};
static_assert(std::is_trivially_destructible_v<elf_section_symbol_header>);

namespace {

bool comdat_is_group(const vek_section_record *s) { return (s->flags & VEK_SECF_GROUP) != 0; }

vek_section_record *comdat_next(const vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  return es ? es->next_in_group : nullptr;
}

bool comdat_is_plugin(const vek_section_record *s) {
  return s && s->owner && (s->owner->file_flags & VEK_FILE_PLUGIN_OBJECT);
}

void comdat_discard(vek_section_record *s, vek_section_record *kept) {
  s->out_section = &vek_absolute_section;
  if (kept) s->kept_section = kept;
}

// The only member of the group of group section G, or null when it has
// none or several.
vek_section_record *comdat_single_member(const vek_section_record *g) {
  vek_section_record *m = comdat_next(g);
  return m && comdat_next(m) == m ? m : nullptr;
}

const char *comdat_key(vek_section_record *s) {
  if (comdat_is_group(s)) {
    vek_section_record *first = comdat_next(s);
    vek_elf_section_rec *fs = first ? elf_section_data(first) : nullptr;
    if (fs && fs->group_name.name) return fs->group_name.name;
  }
  static constexpr char k_prefix[] = ".gnu.linkonce.";
  constexpr size_t n = sizeof k_prefix - 1;
  if (std::strncmp(s->name, k_prefix, n) == 0) {
    const char *dot = std::strchr(s->name + n, '.');
    if (dot) return dot + 1;
  }
  return s->name;
}

uint64_t comdat_raw_size(const vek_section_record *s) { return s->input_size ? s->input_size : s->size; }

// One compared symbol.
struct match_row {
  const void *symbol;
  const char *name;
  uint8_t info;
  uint8_t other;
};

bool match_row_less(const match_row &a, const match_row &b) {
  int c = std::strcmp(a.name, b.name);
  if (c != 0) return c < 0;
  return a.symbol < b.symbol;
}

const elf_section_symbol_header *match_find_group(const void *buffer, uint32_t shndx) {
  auto *h = static_cast<const elf_section_symbol_header *>(buffer);
  const uint64_t n = h[0].count;
  const elf_section_symbol_header *lo = h + 1, *hi = h + 1 + n;
  auto it = std::lower_bound(lo, hi, shndx,
                             [](const elf_section_symbol_header &g, uint32_t v) { return g.shndx < v; });
  return it != hi && it->shndx == shndx ? it : nullptr;
}

uint64_t match_symbol_count(vek *f) {
  const elf_class_ops *cls = elf_class_of(f);
  return cls->sizeof_sym ? elf_data(f)->symtab_header.sh_size / cls->sizeof_sym : 0;
}

elf_sym_rec *match_read_symbols(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  return vek_elf_get_elf_syms(f, &d->symtab_header, match_symbol_count(f), 0, nullptr, nullptr, (unsigned char *)nullptr);
}

// The rows of section index SHNDX of F, from its buffer or its symbols.
bool match_rows(vek *f, const void *buffer, const elf_sym_rec *syms, uint64_t count, uint32_t shndx,
                bool ignore_section_symbols, std::vector<match_row> *rows) {
  const uint32_t strtab = elf_data(f)->symtab_header.sh_link;
  auto add = [&](const void *p, uint64_t name, uint8_t info, uint8_t other) {
    if (ignore_section_symbols && (info & 0xf) == STT_SECTION) return true;
    const char *text = vek_elf_string_at(f, strtab, (uint32_t)name);
    if (!text) return false;
    rows->push_back({p, text, info, other});
    return true;
  };
  if (buffer) {
    const elf_section_symbol_header *g = match_find_group(buffer, shndx);
    for (uint64_t i = 0; g && i < g->count; ++i)
      if (!add(&g->first[i], g->first[i].name, g->first[i].info, g->first[i].other)) return false;
  } else {
    for (uint64_t i = 0; i < count; ++i)
      if (syms[i].st_shndx == shndx && !add(&syms[i], syms[i].st_name, syms[i].st_info, syms[i].st_other))
        return false;
  }
  std::sort(rows->begin(), rows->end(), match_row_less);
  return true;
}

}  // namespace

void *_vek_elf_build_section_symbol_buffer(vek *file, uint64_t count, const elf_sym_rec *syms) {
  std::vector<const elf_sym_rec *> defined;
  defined.reserve(count);
  for (uint64_t i = 0; i < count; ++i)
    if (syms[i].st_shndx != SHN_UNDEF) defined.push_back(&syms[i]);
  std::stable_sort(defined.begin(), defined.end(),
                   [](const elf_sym_rec *a, const elf_sym_rec *b) { return a->st_shndx < b->st_shndx; });
  uint64_t groups = 0;
  for (size_t i = 0; i < defined.size(); ++i)
    if (i == 0 || defined[i]->st_shndx != defined[i - 1]->st_shndx) ++groups;
  const uint64_t bytes =
      (groups + 1) * sizeof(elf_section_symbol_header) + defined.size() * sizeof(elf_section_symbol_element);
  void *block = vek_pool_alloc_zeroed(file, bytes);
  if (!block) return nullptr;
  auto *headers = static_cast<elf_section_symbol_header *>(block);
  auto *elements = reinterpret_cast<elf_section_symbol_element *>(headers + groups + 1);
  headers[0].count = groups;
  elf_section_symbol_header *g = headers;
  for (size_t i = 0; i < defined.size(); ++i) {
    if (i == 0 || defined[i]->st_shndx != defined[i - 1]->st_shndx) {
      ++g;
      g->first = &elements[i];
      g->shndx = defined[i]->st_shndx;
    }
    ++g->count;
    elements[i] = {defined[i]->st_name, defined[i]->st_info, defined[i]->st_other};
  }
  if ((uint64_t)(g - headers) != groups) VEK_INTERNAL_ABORT();
  return block;
}

bool _vek_elf_match_section_symbols(vek_section_record *s1, vek_section_record *s2, vek_link_params *info) {
  vek *f1 = s1->owner, *f2 = s2->owner;
  if (!f1 || !f2 || f1->target->format_family != VEK_FLAVOUR_ELF || f2->target->format_family != VEK_FLAVOUR_ELF ||
      !elf_data(f1) || !elf_data(f2))
    return false;
  vek_elf_section_rec *e1 = elf_section_data(s1), *e2 = elf_section_data(s2);
  if (!e1 || !e2 || e1->own_header.sh_type != e2->own_header.sh_type || e1->elf_index <= 0 || e2->elf_index <= 0)
    return false;
  const uint64_t n1 = match_symbol_count(f1), n2 = match_symbol_count(f2);
  if (n1 == 0 || n2 == 0) return false;
  const bool ignore = !(s1->flags & VEK_SECF_DEBUGGING) ||
                      (e1->own_header.sh_flags & SHF_GROUP) != (e2->own_header.sh_flags & SHF_GROUP);
  const bool may_keep = info && !info->lean_memory_mode;
  vek_elf_file_data *d1 = elf_data(f1), *d2 = elf_data(f2);
  elf_sym_rec *syms1 = nullptr, *syms2 = nullptr;
  bool ok = true;
  if (!d1->symbol_buffer) {
    syms1 = match_read_symbols(f1);
    if (!syms1) return false;
    if (may_keep) d1->symbol_buffer = _vek_elf_build_section_symbol_buffer(f1, n1, syms1);
  }
  if (!d1->symbol_buffer || !d2->symbol_buffer) {
    syms2 = match_read_symbols(f2);
    if (!syms2) ok = false;
    if (ok && d1->symbol_buffer && may_keep && !d2->symbol_buffer)
      d2->symbol_buffer = _vek_elf_build_section_symbol_buffer(f2, n2, syms2);
  }
  std::vector<match_row> r1, r2;
  if (ok) {
    const bool buffers = d1->symbol_buffer && d2->symbol_buffer;
    if (!syms1 && !buffers) syms1 = match_read_symbols(f1);
    ok = (buffers || syms1) &&
         match_rows(f1, buffers ? d1->symbol_buffer : nullptr, syms1, n1, (uint32_t)e1->elf_index, ignore, &r1) &&
         match_rows(f2, buffers ? d2->symbol_buffer : nullptr, syms2, n2, (uint32_t)e2->elf_index, ignore, &r2);
  }
  std::free(syms1);
  std::free(syms2);
  if (!ok || r1.empty() || r1.size() != r2.size()) return false;
  for (size_t i = 0; i < r1.size(); ++i)
    if (r1[i].info != r2[i].info || r1[i].other != r2[i].other || std::strcmp(r1[i].name, r2[i].name) != 0)
      return false;
  return true;
}

bool _vek_elf_discard_duplicate_comdat(vek *file, vek_section_record *s, vek_link_params *info) {
  if (s->out_section == &vek_absolute_section || !(s->flags & VEK_SECF_LINK_ONCE)) return false;
  vek_elf_section_rec *es = elf_section_data(s);
  if (es && es->group_section) return false;
  const bool group = comdat_is_group(s);
  vek_linked_once_entry *entry = _vek_linked_once_lookup(comdat_key(s));
  if (!entry) {
    info->callbacks->emit_error("%F%P: already_linked_table: %E\n");
    return false;
  }
  for (vek_linked_once_node *r = entry->first; r; r = r->next) {
    vek_section_record *k = r->section;
    const bool same = (group && comdat_is_group(k)) ||
                      (!group && !comdat_is_group(k) && std::strcmp(s->name, k->name) == 0) ||
                      comdat_is_plugin(s) || comdat_is_plugin(k);
    if (!same) continue;
    if (!_vek_handle_already_linked(s, r, info)) return false;
    if (group) {
      vek_section_record *first = comdat_next(s), *m = first;
      while (m) {
        comdat_discard(m, k);
        m = comdat_next(m);
        if (m == first) break;
      }
    }
    return true;
  }
  if (group) {
    if (vek_section_record *m = comdat_single_member(s))
      for (vek_linked_once_node *r = entry->first; r; r = r->next)
        if (!comdat_is_group(r->section) && _vek_elf_match_section_symbols(m, r->section, info)) {
          comdat_discard(m, r->section);
          comdat_discard(s, nullptr);
          break;
        }
  } else {
    for (vek_linked_once_node *r = entry->first; r; r = r->next) {
      if (!comdat_is_group(r->section)) continue;
      vek_section_record *m = comdat_single_member(r->section);
      if (m && _vek_elf_match_section_symbols(s, m, info)) {
        comdat_discard(s, m);
        break;
      }
    }
    if (std::strncmp(s->name, ".gnu.linkonce.r.", 16) == 0)
      for (vek_linked_once_node *r = entry->first; r; r = r->next) {
        if (comdat_is_group(r->section) || std::strncmp(r->section->name, ".gnu.linkonce.t.", 16) != 0) continue;
        if (r->section->owner != file) comdat_discard(s, nullptr);
        break;
      }
  }
  if (!_vek_linked_once_insert(entry, s)) info->callbacks->emit_error("%F%P: already_linked_table: %E\n");
  return s->out_section == &vek_absolute_section;
}

vek_section_record *_vek_elf_resolve_kept_section(vek_section_record *s, vek_link_params *info) {
  vek_section_record *k = s->kept_section;
  if (!k) return nullptr;
  if (comdat_is_group(k)) {
    vek_section_record *first = comdat_next(k), *m = first, *found = nullptr;
    while (m && !found) {
      if (_vek_elf_match_section_symbols(m, s, info)) found = m;
      m = comdat_next(m);
      if (m == first) break;
    }
    k = found;
  }
  if (k) {
    if (comdat_raw_size(k) != comdat_raw_size(s)) {
      k = nullptr;
    } else {
      // A kept copy may itself have been replaced; the chain cannot loop
      // back in a sound link, but a long one is cut rather than walked
      // for ever.
      for (uint32_t steps = 0; k->kept_section && k->kept_section != k && steps < 1u << 16; ++steps)
        k = k->kept_section;
    }
  }
  s->kept_section = k;
  return k;
}
