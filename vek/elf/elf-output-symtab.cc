// The output symbol table of an ELF file written without a link: the
// order of its symbols (locals first, then globals, each section's own
// symbol where relocations need one), their translation into ELF symbols
// and the symbol string table's size. The string table itself is written
// once file positions are known (elf-positions.cc).
//
// Traps: a symbol of an input file stands in a section of that file, so its
// output section and offset decide its value and index; section indices
// from 0xff00 up go into the SHT_SYMTAB_SHNDX words; copied absolute
// symbols may carry markers for sections that have no library section
// (the symbol table, the string tables) which become the output's indices.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-print.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

bool _vek_elf_make_output_symbol_table(vek *file);

namespace {

// Markers the copier leaves in st_shndx of absolute symbols.
enum : uint32_t {
  MARK_SYMTAB = 0xffffff40,
  MARK_DYNSYM = 0xffffff41,
  MARK_STRTAB = 0xffffff42,
  MARK_SHSTRTAB = 0xffffff43,
  MARK_SHNDX = 0xffffff44,
};

// The ELF view of a symbol: its internal ELF symbol when it was made by an
// ELF file that still has its private data, and is not synthetic.
const elf_sym_rec *elf_view(const vek_symbol_record *sym) {
  const vek *owner = sym->owner;
  if (!owner || !owner->target || owner->target->format_family != VEK_FLAVOUR_ELF || !owner->format_data ||
      (sym->flags & VEK_SYM_SYNTHETIC))
    return nullptr;
  return &reinterpret_cast<const elf_symbol_rec *>(sym)->internal;
}

// SYM's section as a section of F: its output section when it has one.
vek_section_record *output_position_section(vek *f, vek_section_record *s) {
  if (s && s->owner != f && s->owner) s = s->out_section;
  return s;
}

uint32_t translate_marker(vek *f, const vek_symbol_record *sym, uint32_t shndx) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  switch (shndx) {
    case MARK_SYMTAB:
      return d->symtab_section;
    case MARK_DYNSYM:
      return d->dynsymtab_section;
    case MARK_STRTAB:
      return layout->strtab_index;
    case MARK_SHSTRTAB:
      return layout->shstrtab_index;
    case MARK_SHNDX:
      return d->symtab_shndx_list ? d->symtab_shndx_list->index : shndx;
    default:
      break;
  }
  if (shndx >= 0xffffff00 && shndx <= 0xffffff3f) {
    const elf_backend_record *be = elf_backend_of(f);
    return be->symbol_shndx_hook ? be->symbol_shndx_hook(f, sym) : shndx;
  }
  if (shndx == SHN_INTERNAL_ABS || shndx == SHN_INTERNAL_COMMON) return SHN_INTERNAL_ABS;
  if (shndx >= 0xffffff45 && shndx <= 0xfffffffe)
    _vek_report_error("%pB: Unable to handle section index %x in ELF symbol.  Using ABS instead.", f, shndx);
  return SHN_INTERNAL_ABS;
}

uint8_t symbol_type(vek *f, const vek_symbol_record *sym, const vek_section_record *section, const elf_sym_rec *view) {
  uint32_t fl = sym->flags;
  int type;
  if (fl & VEK_SYM_THREAD_LOCAL)
    type = STT_TLS;
  else if (fl & VEK_SYM_IFUNC)
    type = STT_GNU_IFUNC;
  else if (fl & VEK_SYM_FUNCTION)
    type = STT_FUNC;
  else if (fl & VEK_SYM_OBJECT)
    type = STT_OBJECT;
  else if (fl & VEK_SYM_RELC)
    type = STT_RELC;
  else if (fl & VEK_SYM_SRELC)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  if (section && (section->flags & VEK_SECF_THREAD_LOCAL)) type = STT_TLS;
  const elf_backend_record *be = elf_backend_of(f);
  if (view && be->symbol_type_hook) type = be->symbol_type_hook(const_cast<elf_sym_rec *>(view), type);
  return (uint8_t)type;
}

struct heap_block {
  void *p = nullptr;
  ~heap_block() { std::free(p); }
};

}  // namespace

bool _vek_elf_make_output_symbol_table(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  vek_symbol_record **syms = f->out_symbols;
  const uint32_t nsyms = syms ? f->symbol_count : 0;

  // Ordering 1: the section symbol written for each section.
  uint32_t map_count = 0;
  for (vek_section_record *s = f->first_section; s; s = s->next)
    if (s->index + 1 > map_count) map_count = s->index + 1;
  vek_symbol_record **map = nullptr;
  if (map_count) {
    map = static_cast<vek_symbol_record **>(vek_pool_alloc_zeroed(f, (uint64_t)map_count * sizeof(void *)));
    if (!map) return false;
  }
  layout->section_symbol_map = map;
  layout->section_symbol_count = map_count;
  for (uint32_t i = 0; i < nsyms; ++i) {
    vek_symbol_record *sym = syms[i];
    if (!(sym->flags & VEK_SYM_SECTION) || sym->value != 0 || _vek_elf_symbol_is_dropped(sym) ||
        vek_is_absolute_section(sym->section))
      continue;
    vek_section_record *s = output_position_section(f, sym->section);
    if (s && s->owner == f && s->index < map_count) map[s->index] = sym;
  }

  // Ordering 2: the counts.
  uint32_t locals = 0, globals = 0;
  for (uint32_t i = 0; i < nsyms; ++i) {
    if (_vek_elf_symbol_is_dropped(syms[i])) continue;
    if (_vek_elf_symbol_is_global(f, syms[i]))
      ++globals;
    else
      ++locals;
  }
  auto own_missing = [&](vek_section_record *s) {
    return s->symbol && !_vek_elf_symbol_is_dropped(s->symbol) && s->index < map_count && !map[s->index];
  };
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!own_missing(s)) continue;
    if (_vek_elf_symbol_is_global(f, s->symbol))
      ++globals;
    else
      ++locals;
  }

  // Ordering 3: locals, then globals; user data = index in .symtab.
  const uint64_t count = (uint64_t)locals + globals;
  auto **ordered = static_cast<vek_symbol_record **>(vek_pool_alloc(f, (count + 1) * sizeof(void *)));
  if (!ordered) return false;
  uint32_t next_local = 0, next_global = 0;
  auto place = [&](vek_symbol_record *sym) {
    uint64_t pos = _vek_elf_symbol_is_global(f, sym) ? locals + next_global++ : next_local++;
    ordered[pos] = sym;
    sym->user_data.i = pos + 1;
  };
  for (uint32_t i = 0; i < nsyms; ++i)
    if (!_vek_elf_symbol_is_dropped(syms[i])) place(syms[i]);
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!own_missing(s)) continue;
    map[s->index] = s->symbol;
    place(s->symbol);
  }
  ordered[count] = nullptr;
  f->out_symbols = ordered;
  f->symbol_count = (uint32_t)count;

  // Translation.
  const uint32_t symsize = cls->sizeof_sym;
  elf_shdr_rec *symtab = &d->symtab_header;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = symsize;
  symtab->sh_size = (count + 1) * symsize;
  symtab->sh_info = locals + 1;
  symtab->sh_addralign = (uint64_t)1 << cls->file_align_log2;
  d->strtab_header.sh_type = SHT_STRTAB;
  // A heap buffer: the release of cached information frees it.
  std::free(symtab->contents);
  auto *external = static_cast<unsigned char *>(vek_heap_alloc_zeroed((count + 1) * symsize));
  symtab->contents = external;
  if (!external) return false;
  unsigned char *words = nullptr;
  elf_shndx_rec *shndx = d->symtab_shndx_list;
  if (shndx && shndx->header.sh_name != 0) {
    uint64_t bytes = (count + 1) * 4;
    words = static_cast<unsigned char *>(vek_pool_alloc_zeroed(f, bytes));
    if (!words) return false;
    shndx->header.contents = words;
    shndx->header.sh_type = SHT_SYMTAB_SHNDX;
    shndx->header.sh_size = bytes;
    shndx->header.sh_addralign = 4;
    shndx->header.sh_entsize = 4;
  }

  _vek_elf_strtab_destroy(layout->symbol_strings);
  layout->symbol_strings = _vek_elf_strtab_create();
  elf_strtab_pool *strings = layout->symbol_strings;
  if (!strings || !_vek_elf_strtab_reserve(strings, (uintptr_t)count)) return false;
  heap_block records_block;
  records_block.p = vek_heap_alloc((count + 1) * sizeof(elf_sym_rec));
  auto *records = static_cast<elf_sym_rec *>(records_block.p);
  if (!records) return false;
  std::memset(&records[0], 0, sizeof(elf_sym_rec));

  const bool section_names = be->name_section_symbols_hook && be->name_section_symbols_hook(f);
  const bool placed_absolute = (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  // The names' hash slots lie anywhere in a table of megabytes for a large
  // file: each is fetched some symbols before its insertion.
  constexpr uint64_t k_prefetch_distance = 16;
  for (uint64_t i = 0; i < count; ++i) {
    if (i + k_prefetch_distance < count && ordered[i + k_prefetch_distance]->name)
      _vek_elf_strtab_prefetch(strings, ordered[i + k_prefetch_distance]->name);
    vek_symbol_record *sym = ordered[i];
    elf_sym_rec *r = &records[i + 1];
    std::memset(r, 0, sizeof *r);
    const bool is_section = (sym->flags & VEK_SYM_SECTION) != 0;
    const bool named = !is_section || (sym->flags & VEK_SYM_GLOBAL) || section_names;
    if (named && sym->name && sym->name[0]) {
      uintptr_t index = _vek_elf_strtab_insert(strings, sym->name, false);
      if (index == ELF_STRTAB_NO_INDEX) return false;
      r->st_name = index;
    }
    const elf_sym_rec *view = elf_view(sym);
    vek_section_record *section = sym->section;
    const bool common = !is_section && (section->flags & VEK_SECF_COMMON);
    if (common) {
      r->st_size = sym->value;
      if (view && view->st_value != 0)
        r->st_value = view->st_value;
      else if (sym->value >= 16)
        r->st_value = 16;
      else
        r->st_value = (uint64_t)1 << vek_ceil_log2(sym->value);  // 1 for a size of 0
      r->st_shndx = _vek_elf_index_of_section(f, section);
    } else {
      uint64_t value = sym->value;
      if (section->out_section) {
        value += section->out_offset;
        section = section->out_section;
      }
      if (placed_absolute) value += section->vma;
      r->st_value = value;
      r->st_size = view ? view->st_size : 0;
      if (vek_is_absolute_section(section) && view && view->st_shndx != SHN_UNDEF) {
        r->st_shndx = translate_marker(f, sym, view->st_shndx);
      } else {
        // A section of another file that has no output section has no
        // index here; its own index belongs to the other file.
        uint32_t index = section->owner && section->owner != f ? (uint32_t)SHN_INTERNAL_BAD
                                                                : _vek_elf_index_of_section(f, section);
        if (index == SHN_INTERNAL_BAD) {
          vek_section_record *same = section->name ? vek_lookup_section(f, section->name) : nullptr;
          if (same) index = _vek_elf_index_of_section(f, same);
        }
        if (index == SHN_INTERNAL_BAD) {
          _vek_report_error("unable to find equivalent output section for symbol '%s' from section '%s'",
                            sym->name ? sym->name : "<Local sym>", section->name ? section->name : "");
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          return false;
        }
        r->st_shndx = index;
      }
    }

    uint8_t type = symbol_type(f, sym, section, view);
    uint32_t fl = sym->flags;
    if (is_section) {
      r->st_info = elf_st_info((fl & VEK_SYM_GLOBAL) ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
    } else if (common) {
      uint8_t common_type;
      if (type == STT_TLS)
        common_type = STT_TLS;
      else if (f->file_flags & VEK_FILE_CONVERT_COMMON)
        common_type = (f->file_flags & VEK_FILE_USE_STT_COMMON) ? STT_COMMON : STT_OBJECT;
      else
        common_type = (fl & VEK_SYM_ELF_COMMON) ? STT_COMMON : STT_OBJECT;
      r->st_info = elf_st_info(STB_GLOBAL, common_type);
    } else if (vek_is_undefined_section(section)) {
      r->st_info = elf_st_info((fl & VEK_SYM_WEAK) ? STB_WEAK : STB_GLOBAL, type);
    } else if (fl & VEK_SYM_FILE) {
      r->st_info = elf_st_info(STB_LOCAL, STT_FILE);
    } else {
      uint8_t bind;
      if (fl & VEK_SYM_LOCAL)
        bind = STB_LOCAL;
      else if (fl & VEK_SYM_UNIQUE)
        bind = STB_GNU_UNIQUE;
      else if (fl & VEK_SYM_WEAK)
        bind = STB_WEAK;
      else if (fl & VEK_SYM_GLOBAL)
        bind = STB_GLOBAL;
      else
        bind = STB_LOCAL;
      r->st_info = elf_st_info(bind, type);
    }
    r->st_other = view ? view->st_other : 0;
    r->st_target_internal = view ? view->st_target_internal : 0;
  }

  _vek_elf_strtab_layout(strings);
  for (uint64_t i = 0; i <= count; ++i) {
    elf_sym_rec *r = &records[i];
    if (i != 0) r->st_name = _vek_elf_strtab_final_offset(strings, r->st_name);
    cls->symbol_out(f, r, external + i * symsize, words ? words + i * 4 : nullptr);
  }
  elf_shdr_rec *strtab = &d->strtab_header;
  strtab->sh_size = _vek_elf_strtab_total_size(strings);
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = be->strtab_section_flags;
  strtab->sh_addr = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_entsize = 0;
  strtab->sh_addralign = 1;
  return true;
}
