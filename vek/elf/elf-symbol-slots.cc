// The symbol and relocation slots of the ELF target vectors: storage sizes
// checked against the file's size before a caller allocates, the pointer
// arrays handed out, the symbol printer and small symbol services.
//
// Traps: every size here is a count from the file times a pointer; a count
// that cannot fit in the file is refused as truncated, never allocated.
#include <cstring>
#include <string>

#include "util/hexdigits.h"
#include "util/streamroom.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/syms.h"

namespace {

constexpr uint64_t k_max_count = (1ull << 60) - 1;

bool elf_slot_reading(const vek *f) { return f->direction != VEK_OPEN_WRITE; }

int64_t elf_slot_table_size(vek *f, const elf_shdr_rec *hdr) {
  const elf_class_ops *cls = elf_class_of(f);
  uint64_t n = hdr->sh_size / cls->sizeof_sym;
  if (n > k_max_count) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return -1;
  }
  if (n == 0) return 8;
  uint64_t limit = vek_size_limit(f);
  if (elf_slot_reading(f) && limit != 0 && n * 8 > limit) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return -1;
  }
  return (int64_t)(n * 8);
}

// The sections that hold dynamic relocations: REL/RELA against the dynamic
// symbol table, not compressed.
bool elf_slot_is_dynamic_reloc(vek *f, const vek_section_record *s) {
  const vek_elf_section_rec *es = elf_section_data(s);
  if (!es) return false;
  const elf_shdr_rec &h = es->own_header;
  return (h.sh_type == SHT_REL || h.sh_type == SHT_RELA) && h.sh_link == elf_data(f)->dynsymtab_section &&
         !(h.sh_flags & SHF_COMPRESSED);
}

}  // namespace

int64_t _vek_elf_symtab_storage_size(vek *f) { return elf_slot_table_size(f, &elf_data(f)->symtab_header); }

int64_t _vek_elf_dynamic_symtab_storage_size(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  if (d->dynsymtab_section != 0) return elf_slot_table_size(f, &d->dynsymtab_header);
  if (d->dt_symbol_count == 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  uint64_t n = d->dt_symbol_count;
  uint64_t limit = vek_size_limit(f);
  if (n > k_max_count) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return -1;
  }
  if (elf_slot_reading(f) && limit != 0 && n * 8 > limit) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return -1;
  }
  return (int64_t)(n * 8);
}

int64_t _vek_elf_reloc_storage_size(vek *f, vek_section_record *s) {
  uint64_t limit = vek_size_limit(f);
  vek_elf_section_rec *es = elf_section_data(s);
  if (elf_slot_reading(f) && s->reloc_total != 0 && limit != 0 && es) {
    uint64_t a = es->rel.header ? es->rel.header->sh_size : 0;
    uint64_t b = es->rela.header ? es->rela.header->sh_size : 0;
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum > limit) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return -1;
    }
  }
  return ((int64_t)s->reloc_total + 1) * 8;
}

int64_t _vek_elf_dynamic_reloc_storage_size(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  if (d->dynsymtab_section == 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  uint64_t sum = 0, count = 0;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!elf_slot_is_dynamic_reloc(f, s)) continue;
    const elf_shdr_rec &h = elf_section_data(s)->own_header;
    if (__builtin_add_overflow(sum, h.sh_size, &sum)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return -1;
    }
    count += h.sh_entsize ? h.sh_size / h.sh_entsize : 0;
    if (count > k_max_count) {
      vek_set_error(VEK_ERR_TOO_BIG);
      return -1;
    }
  }
  uint64_t limit = vek_size_limit(f);
  if (count > 1 && elf_slot_reading(f) && limit != 0 && sum > limit) {
    // A size above the limit is refused as truncated, like the sum itself.
    vek_set_error(VEK_ERR_TRUNCATED);
    return -1;
  }
  return (int64_t)((count + 1) * 8);
}

int64_t _vek_elf_collect_symbols(vek *f, vek_symbol_record **symbols) {
  int64_t n = elf_class_of(f)->read_symbol_table(f, symbols, false);
  if (n >= 0) f->symbol_count = (uint32_t)n;
  return n;
}

int64_t _vek_elf_collect_dynamic_symbols(vek *f, vek_symbol_record **symbols) {
  int64_t n = elf_class_of(f)->read_symbol_table(f, symbols, true);
  if (n >= 0) f->dyn_symbol_count = (uint32_t)n;
  return n;
}

int64_t _vek_elf_collect_section_relocs(vek *f, vek_section_record *s, vek_reloc **relocs,
                                        vek_symbol_record **symbols) {
  if (!elf_class_of(f)->read_reloc_table(f, s, symbols, false)) return -1;
  uint32_t n = s->in_relocs ? s->reloc_total : 0;
  for (uint32_t i = 0; i < n; ++i) relocs[i] = &s->in_relocs[i];
  relocs[n] = nullptr;
  return n;
}

int64_t _vek_elf_collect_dynamic_relocs(vek *f, vek_reloc **relocs, vek_symbol_record **symbols) {
  vek_elf_file_data *d = elf_data(f);
  if (d->dynsymtab_section == 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  int64_t total = 0;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!elf_slot_is_dynamic_reloc(f, s)) continue;
    if (!elf_class_of(f)->read_reloc_table(f, s, symbols, true)) return -1;
    const elf_shdr_rec &h = elf_section_data(s)->own_header;
    uint64_t n = h.sh_entsize ? h.sh_size / h.sh_entsize : 0;
    if (!s->in_relocs) n = 0;
    for (uint64_t i = 0; i < n; ++i) relocs[total++] = &s->in_relocs[i];
  }
  relocs[total] = nullptr;
  return total;
}

void _vek_elf_print_symbol_entry(vek *f, FILE *stream, vek_symbol_record *symbol, int kind) {
  const char *name = symbol->name == vek_corrupt_symbol_name ? "<corrupt>" : symbol->name;
  if (kind == 0) {
    std::fputs(name, stream);
    return;
  }
  if (kind == 1) {
    std::fputs("elf ", stream);
    vek_print_address(f, stream, symbol->value);
    std::fprintf(stream, " %x", symbol->flags);
    return;
  }
  if (kind != 2) return;
  const char *section_name = symbol->section ? symbol->section->name : "(*none*)";
  const elf_backend_record *be = elf_backend_of(f);
  const char *shown = nullptr;
  if (be->print_symbol_hook) shown = be->print_symbol_hook(f, stream, symbol);
  // Synthetic symbols are plain library symbols without the ELF record.
  static const elf_symbol_rec k_plain{};
  const elf_symbol_rec *es =
      (symbol->flags & VEK_SYM_SYNTHETIC) ? &k_plain : reinterpret_cast<const elf_symbol_rec *>(symbol);
  bool hidden = false;
  // Without a hook's own first part, the value and flags open the row.
  const bool value_flags = shown == nullptr;
  if (value_flags) shown = name;
  const char *version = _vek_elf_symbol_version_text(f, symbol, true, &hidden);
  const size_t section_length = std::strlen(section_name);
  const size_t version_length = version ? std::strlen(version) : 0;
  const size_t shown_length = std::strlen(shown);

  // The row is made in one piece and written at once: in place in the
  // stream's buffer when it fits there, else in a buffer kept between rows
  // and grown to the longest row. Beside the texts measured above a row
  // holds at most 64 bytes and the value and flags: the size, the blanks
  // and brackets around the version, the visibility and the separators.
  const size_t need = VEK_SYMBOL_VALUE_FLAGS_MAX + section_length + version_length + shown_length + 64;
  thread_local std::string row;
  char *start = util_stream_room(stream, need);
  const bool in_stream = start != nullptr;
  if (!in_stream) {
    if (row.size() < need) row.resize(need);
    start = row.data();
  }
  char *p = start;
  if (value_flags) p += vek_format_symbol_value_flags(f, p, symbol);
  *p++ = ' ';
  std::memcpy(p, section_name, section_length);
  p += section_length;
  *p++ = '\t';
  p = util_put_hex(p, vek_is_common_section(symbol->section) ? es->internal.st_value : es->internal.st_size,
                   elf_class_of(f)->address_bits <= 32 ? 8 : 16);
  if (version) {
    // " (%s)" padded to 10 columns of text, or "  %-11s".
    const size_t width = hidden ? 10 : 11;
    *p++ = ' ';
    *p++ = hidden ? '(' : ' ';
    std::memcpy(p, version, version_length);
    p += version_length;
    if (hidden) *p++ = ')';
    if (version_length < width) {
      std::memset(p, ' ', width - version_length);
      p += width - version_length;
    }
  }
  static const char *const k_visibility[] = {"", " .internal", " .hidden", " .protected"};
  static const uint8_t k_visibility_length[] = {0, 10, 8, 11};
  const unsigned other = es->internal.st_other;
  if (other < 4) {
    std::memcpy(p, k_visibility[other], k_visibility_length[other]);
    p += k_visibility_length[other];
  } else {
    p += std::snprintf(p, 8, " 0x%02x", other & 0xffu);
  }
  *p++ = ' ';
  std::memcpy(p, shown, shown_length);
  p += shown_length;
  if (in_stream)
    util_stream_commit(stream, p);
  else
    std::fwrite(start, 1, (size_t)(p - start), stream);
}

void _vek_elf_fill_symbol_info(vek *, vek_symbol_record *symbol, vek_symbol_info *info) {
  vek_symbol_summary(symbol, info);
}

bool _vek_elf_set_architecture(vek *f, uint32_t arch, uint64_t machine) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be->cpu_arch != 0 && arch != 0 && arch != be->cpu_arch) return false;
  return _vek_lookup_and_set_arch(f, arch, machine);
}

elf_sym_rec *vek_elf_cached_local_symbol(vek_elf_local_symbol_cache *cache, vek *f, uint64_t index) {
  uint32_t e = (uint32_t)(index & 31);
  if (cache->owner == f && cache->indices[e] == (int64_t)index) return &cache->symbols[e];
  elf_sym_rec sym;
  if (!vek_elf_get_elf_syms(f, &elf_data(f)->symtab_header, 1, index, &sym, nullptr, nullptr)) return nullptr;
  if (cache->owner != f) {
    for (int64_t &i : cache->indices) i = -1;
    cache->owner = f;
  }
  cache->symbols[e] = sym;
  cache->indices[e] = (int64_t)index;
  return &cache->symbols[e];
}

// The symbols a link defines in regular objects, for an import library's
// symbol list.
uint32_t _vek_elf_select_defined_globals(vek *f, vek_link_params *link, vek_symbol_record **symbols,
                                         uint32_t count) {
  uint32_t kept = 0;
  vek_link_table *table = link ? link->link_table : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    vek_symbol_record *sym = symbols[i];
    if (!sym || !table || !_vek_elf_symbol_is_global(f, sym) || !sym->name) continue;
    vek_link_sym *h = vek_link_table_find(table, sym->name, false, false, false);
    if (!h || (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK) || h->linker_defined || h->script_defined)
      continue;
    symbols[kept++] = sym;
  }
  symbols[kept] = nullptr;
  return kept;
}
