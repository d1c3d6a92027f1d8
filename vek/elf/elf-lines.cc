// Source file, function and line of an address in an ELF file: DWARF 2 and
// later first, then DWARF 1, then stabs, then the symbol table alone; and the
// release of what those lookups cached for a file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "vek/dwarf1.h"
#include "vek/dwarf2.h"
#include "vek/elf/elf-lines.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/syms.h"

namespace {

// One symbol that the function-symbol hook takes as a function of a section,
// with what a table walk would store if it took it.
struct function_entry {
  vek_symbol_record *symbol;
  const char *file_name;
  uint64_t code_offset;
  uint64_t size;
};

// The function symbols of one section, in table order, and their positions
// sorted by (code offset, table order).
// The answer of the last indexed walk and the offsets [low, high) that get
// the same answer.
struct function_walk_memo {
  bool valid;
  uint64_t low;
  uint64_t high;
  vek_symbol_record *function;
  const char *file_name;
  uint64_t size;
  uint64_t code_offset;
};

struct function_section_index {
  function_section_index *next;
  vek_section_record *section;
  function_entry *entries;
  size_t *by_offset;
  size_t count;
  function_walk_memo memo;
  // The symbols at or below the last walk's offset, where a walk at a
  // rising offset starts its search.
  size_t cursor;
};

// A non-file symbol of a table with the file name that taking it attaches;
// position is its place in the table.
struct table_symbol {
  vek_symbol_record *symbol;
  const char *file_name;
  size_t position;
};

}  // namespace

// What is known of one symbol array: its non-file symbols grouped by their
// section (then table order), and the per-section indexes made so far.
struct vek_elf_function_table {
  vek_elf_function_table *next;
  vek_symbol_record **symbols;
  vek_symbol_record *first;
  table_symbol *by_section;
  size_t count;
  function_section_index *sections;
};

namespace {

vek_dwarf_reader_state **dwarf2_slot(vek *handle) {
  return reinterpret_cast<vek_dwarf_reader_state **>(&elf_data(handle)->dwarf2_cache);
}

vek_dwarf1_reader_state **dwarf1_slot(vek *handle) {
  return reinterpret_cast<vek_dwarf1_reader_state **>(&elf_data(handle)->dwarf1_cache);
}

enum file_symbol_state { NOTHING_SEEN, SYMBOL_SEEN, FILE_AFTER_SYMBOL };

uint32_t elf_symbol_type(const vek_symbol_record *symbol) {
  if (!symbol->owner || !symbol->owner->target || symbol->owner->target->format_family != VEK_FLAVOUR_ELF) return 0;
  return reinterpret_cast<const elf_symbol_rec *>(symbol)->internal.st_info & 0xf;
}

// Whether candidate (covering offset from code_offset for size) should
// replace the cached function that starts at the same code offset.
bool better_at_same_start(const vek_elf_function_cache *cache, vek_symbol_record *candidate, uint64_t size,
                          uint64_t offset) {
  bool cached_covers = offset < cache->code_offset + cache->size;
  bool candidate_covers = offset < cache->code_offset + size;
  if (!cached_covers) return size > cache->size;
  if (!candidate_covers) return false;
  bool cached_function = cache->function->flags & VEK_SYM_FUNCTION;
  bool candidate_function = candidate->flags & VEK_SYM_FUNCTION;
  if (cached_function != candidate_function) return candidate_function;
  bool cached_typed = elf_symbol_type(cache->function) != 0;
  bool candidate_typed = elf_symbol_type(candidate) != 0;
  if (cached_typed != candidate_typed) return candidate_typed;
  return size < cache->size;
}

// One function symbol of the table walk for offset: a later symbol cuts the
// cached function short, a nearer or better one replaces it.
void function_walk_step(vek_elf_function_cache *cache, const function_entry &e, uint64_t offset) {
  if (e.code_offset > offset) {
    if (cache->function && e.code_offset > cache->code_offset &&
        e.code_offset < cache->code_offset + cache->size)
      cache->size = e.code_offset - cache->code_offset;
    return;
  }
  bool take = false;
  if (!cache->function || e.code_offset > cache->code_offset)
    take = true;
  else if (e.code_offset == cache->code_offset)
    take = better_at_same_start(cache, e.symbol, e.size, offset);
  if (!take) return;
  cache->function = e.symbol;
  cache->size = e.size;
  cache->code_offset = e.code_offset;
  cache->file_name = e.file_name;
}

// The file name that taking symbol attaches, given the file-symbol state
// and the last file symbol before it in the table.
const char *attached_file(const vek_symbol_record *symbol, file_symbol_state state,
                          const vek_symbol_record *last_file) {
  if (last_file && ((symbol->flags & VEK_SYM_LOCAL) || state != FILE_AFTER_SYMBOL)) return last_file->name;
  return nullptr;
}

// The whole-table walk, used when no index can be made.
void function_walk_all(vek_elf_function_cache *cache, const elf_backend_record *backend, vek_symbol_record **symbols,
                       vek_section_record *section, uint64_t offset) {
  file_symbol_state state = NOTHING_SEEN;
  vek_symbol_record *last_file = nullptr;
  for (vek_symbol_record **p = symbols; *p; ++p) {
    vek_symbol_record *sym = *p;
    if (sym->flags & VEK_SYM_FILE) {
      last_file = sym;
      if (state == SYMBOL_SEEN) state = FILE_AFTER_SYMBOL;
      continue;
    }
    if (state == NOTHING_SEEN) state = SYMBOL_SEEN;
    if (!backend || !backend->function_symbol_hook) continue;
    uint64_t code_offset = 0;
    uint64_t size = backend->function_symbol_hook(sym, section, &code_offset);
    if (size == 0) continue;
    function_walk_step(cache, function_entry{sym, attached_file(sym, state, last_file), code_offset, size}, offset);
  }
}

void free_section_index(function_section_index *index) {
  std::free(index->entries);
  std::free(index->by_offset);
  std::free(index);
}

void free_function_tables(vek_elf_function_cache *cache) {
  while (vek_elf_function_table *t = cache->tables) {
    cache->tables = t->next;
    while (function_section_index *s = t->sections) {
      t->sections = s->next;
      free_section_index(s);
    }
    std::free(t->by_section);
    std::free(t);
  }
}

template <typename T>
T *allocate_array(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T *>(std::malloc(count ? count * sizeof(T) : 1));
}

// One walk over the symbol array: every non-file symbol with the file name
// it would carry, grouped by section. The file-symbol state depends only on
// table order, so it is the same for every section and offset.
vek_elf_function_table *make_function_table(vek_symbol_record **symbols) {
  size_t total = 0;
  for (vek_symbol_record **p = symbols; *p; ++p) ++total;
  auto *t = static_cast<vek_elf_function_table *>(std::calloc(1, sizeof(vek_elf_function_table)));
  table_symbol *list = allocate_array<table_symbol>(total);
  if (!t || !list) {
    std::free(t);
    std::free(list);
    return nullptr;
  }
  size_t count = 0;
  file_symbol_state state = NOTHING_SEEN;
  vek_symbol_record *last_file = nullptr;
  for (size_t i = 0; i < total; ++i) {
    vek_symbol_record *sym = symbols[i];
    if (sym->flags & VEK_SYM_FILE) {
      last_file = sym;
      if (state == SYMBOL_SEEN) state = FILE_AFTER_SYMBOL;
      continue;
    }
    if (state == NOTHING_SEEN) state = SYMBOL_SEEN;
    list[count++] = table_symbol{sym, attached_file(sym, state, last_file), i};
  }
  std::sort(list, list + count, [](const table_symbol &a, const table_symbol &b) {
    if (a.symbol->section != b.symbol->section)
      return std::less<vek_section_record *>()(a.symbol->section, b.symbol->section);
    return a.position < b.position;
  });
  t->symbols = symbols;
  t->first = symbols[0];
  t->by_section = list;
  t->count = count;
  return t;
}

// The function symbols of section, asked of the hook once each. The default
// hook takes only symbols of the section itself, so only those are asked;
// another hook is asked about every symbol.
function_section_index *make_section_index(const vek_elf_function_table *t, const elf_backend_record *backend,
                                           vek_section_record *section) {
  auto *index = static_cast<function_section_index *>(std::calloc(1, sizeof(function_section_index)));
  if (!index) return nullptr;
  index->section = section;
  const table_symbol *begin = t->by_section;
  const table_symbol *end = t->by_section + t->count;
  bool own_section_only = backend->function_symbol_hook == _vek_elf_symbol_as_function;
  if (own_section_only) {
    auto less = std::less<vek_section_record *>();
    begin = std::lower_bound(begin, end, section,
                             [&](const table_symbol &a, vek_section_record *s) { return less(a.symbol->section, s); });
    end = std::upper_bound(begin, end, section,
                           [&](vek_section_record *s, const table_symbol &a) { return less(s, a.symbol->section); });
  }
  size_t candidates = static_cast<size_t>(end - begin);
  index->entries = allocate_array<function_entry>(candidates);
  index->by_offset = allocate_array<size_t>(candidates);
  if (!index->entries || !index->by_offset) {
    free_section_index(index);
    return nullptr;
  }
  if (!own_section_only) {
    // Table order across all sections: the list is grouped by section.
    const table_symbol **order = allocate_array<const table_symbol *>(candidates);
    if (!order) {
      free_section_index(index);
      return nullptr;
    }
    for (size_t i = 0; i < candidates; ++i) order[i] = begin + i;
    std::sort(order, order + candidates,
              [](const table_symbol *a, const table_symbol *b) { return a->position < b->position; });
    for (size_t i = 0; i < candidates; ++i) {
      uint64_t code_offset = 0;
      uint64_t size = backend->function_symbol_hook(order[i]->symbol, section, &code_offset);
      if (size != 0)
        index->entries[index->count++] = function_entry{order[i]->symbol, order[i]->file_name, code_offset, size};
    }
    std::free(order);
  } else {
    for (const table_symbol *p = begin; p != end; ++p) {
      uint64_t code_offset = 0;
      uint64_t size = backend->function_symbol_hook(p->symbol, section, &code_offset);
      if (size != 0) index->entries[index->count++] = function_entry{p->symbol, p->file_name, code_offset, size};
    }
  }
  for (size_t i = 0; i < index->count; ++i) index->by_offset[i] = i;
  const function_entry *entries = index->entries;
  std::stable_sort(index->by_offset, index->by_offset + index->count,
                   [entries](size_t a, size_t b) { return entries[a].code_offset < entries[b].code_offset; });
  return index;
}

// The index of section for symbols, made on first use; null when memory
// runs out (the caller then walks the table).
function_section_index *function_index_of(vek_elf_function_cache *cache, const elf_backend_record *backend,
                                          vek_symbol_record **symbols, vek_section_record *section) {
  vek_elf_function_table *t = cache->tables;
  while (t && (t->symbols != symbols || t->first != symbols[0])) t = t->next;
  if (!t) {
    t = make_function_table(symbols);
    if (!t) return nullptr;
    t->next = cache->tables;
    cache->tables = t;
  }
  function_section_index *s = t->sections;
  while (s && s->section != section) s = s->next;
  if (!s) {
    s = make_section_index(t, backend, section);
    if (!s) return nullptr;
    s->next = t->sections;
    t->sections = s;
  }
  return s;
}

// The table walk's result for offset from the index. Let M be the largest
// code offset at or below offset: the first symbol at M in table order is
// always taken, after it symbols below M are skipped, other symbols at M
// compete by the same-start rules, and a symbol above offset (hence above M,
// nothing lies in (M, offset]) only matters when it starts inside the cached
// function, which never reaches past M plus the largest size at M. So the
// walk is replayed, in table order, over just those symbols.
// False when memory runs out.
bool function_walk_replay(vek_elf_function_cache *cache, const function_section_index *index, uint64_t offset,
                          const size_t *group, const size_t *above, uint64_t m) {
  const function_entry *entries = index->entries;
  const size_t *sorted_end = index->by_offset + index->count;
  uint64_t largest = 0;
  for (const size_t *p = group; p != above; ++p) largest = std::max(largest, entries[*p].size);
  uint64_t reach = largest > UINT64_MAX - m ? UINT64_MAX : m + largest;
  // Mostly the next symbol starts past every symbol at M.
  const size_t *cut_end =
      above == sorted_end || entries[*above].code_offset >= reach
          ? above
          : std::lower_bound(above, sorted_end, reach,
                             [entries](size_t i, uint64_t x) { return entries[i].code_offset < x; });
  size_t first = *group;
  function_walk_step(cache, entries[first], offset);
  if (cut_end == above) {
    for (const size_t *p = group + 1; p != above; ++p) function_walk_step(cache, entries[*p], offset);
    return true;
  }
  size_t count = static_cast<size_t>(above - (group + 1)) + static_cast<size_t>(cut_end - above);
  size_t *order = allocate_array<size_t>(count);
  if (!order) return false;
  size_t n = 0;
  for (const size_t *p = group + 1; p != above; ++p) order[n++] = *p;
  for (const size_t *p = above; p != cut_end; ++p)
    if (*p > first) order[n++] = *p;
  std::sort(order, order + n);
  for (size_t i = 0; i < n; ++i) function_walk_step(cache, entries[order[i]], offset);
  std::free(order);
  return true;
}

// The answer only changes at a symbol's code offset and, for the symbols
// at M, where one of them ends (whether it covers the offset decides between
// them); symbols above the offset lie at or past the next code offset. So
// an answer holds from the last such point at or below the offset to the
// next above it, and a walk for an offset in there (the padding after a
// function, met once per instruction) takes the answer as it is.
bool function_walk_indexed(vek_elf_function_cache *cache, function_section_index *index, uint64_t offset) {
  function_walk_memo *memo = &index->memo;
  if (memo->valid && offset >= memo->low && offset < memo->high) {
    cache->function = memo->function;
    cache->file_name = memo->file_name;
    cache->size = memo->size;
    cache->code_offset = memo->code_offset;
    return true;
  }
  memo->valid = false;
  const function_entry *entries = index->entries;
  const size_t *sorted = index->by_offset;
  const size_t *sorted_end = sorted + index->count;
  // Searched from the last walk's place: walks at rising offsets mostly
  // land there or one symbol on.
  index->cursor = dw_count_at_or_below(index->count, index->cursor, offset,
                                       [entries, sorted](uint64_t i) { return entries[sorted[i]].code_offset; });
  const size_t *above = sorted + index->cursor;
  uint64_t low = 0, high = above == sorted_end ? UINT64_MAX : entries[*above].code_offset;
  if (above != sorted) {
    uint64_t m = entries[above[-1]].code_offset;
    // The symbols at M lie just below above.
    const size_t *group = above - 1;
    while (group != sorted && entries[group[-1]].code_offset == m) --group;
    if (!function_walk_replay(cache, index, offset, group, above, m)) return false;
    low = m;
    for (const size_t *p = group; p != above; ++p) {
      uint64_t end = entries[*p].size > UINT64_MAX - m ? UINT64_MAX : m + entries[*p].size;
      if (end <= offset)
        low = std::max(low, end);
      else
        high = std::min(high, end);
    }
  }
  *memo = function_walk_memo{true, low, high, cache->function, cache->file_name, cache->size, cache->code_offset};
  return true;
}

}  // namespace

vek_symbol_record *_vek_elf_function_by_symbols(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                                uint64_t offset, const char **file_name, const char **function_name) {
  if (!symbols || !handle->target || handle->target->format_family != VEK_FLAVOUR_ELF || !elf_data(handle))
    return nullptr;
  vek_elf_file_data *data = elf_data(handle);
  auto *cache = static_cast<vek_elf_function_cache *>(data->symtab_function_cache);
  if (!cache) {
    cache = static_cast<vek_elf_function_cache *>(vek_pool_alloc_zeroed(handle, sizeof(vek_elf_function_cache)));
    if (!cache) return nullptr;
    data->symtab_function_cache = cache;
  }
  bool cached = cache->section == section && cache->function && offset >= cache->function->value &&
                offset - cache->function->value < cache->size;
  if (cached) {
    const uint64_t low = cache->function->value;
    cache->answer_known = true;
    cache->answer_low = low;
    cache->answer_high = cache->size > UINT64_MAX - low ? UINT64_MAX : low + cache->size;
  } else {
    const elf_backend_record *backend = elf_backend_of(handle);
    cache->section = section;
    cache->function = nullptr;
    cache->file_name = nullptr;
    cache->size = 0;
    cache->code_offset = 0;
    // Without function symbols every offset has no answer.
    cache->answer_known = true;
    cache->answer_low = 0;
    cache->answer_high = UINT64_MAX;
    if (backend && backend->function_symbol_hook && symbols[0]) {
      function_section_index *index = function_index_of(cache, backend, symbols, section);
      if (index && function_walk_indexed(cache, index, offset)) {
        cache->answer_low = index->memo.low;
        cache->answer_high = index->memo.high;
      } else {
        *cache = vek_elf_function_cache{section, nullptr, nullptr, 0, 0, cache->tables, false, 0, 0};
        function_walk_all(cache, backend, symbols, section, offset);
      }
    }
  }
  if (!cache->function) return nullptr;
  if (file_name) *file_name = cache->file_name;
  if (function_name) *function_name = cache->function->name;
  return cache->function;
}

bool _vek_elf_function_span(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                            uint64_t *low, uint64_t *high) {
  if (!symbols || !handle->target || handle->target->format_family != VEK_FLAVOUR_ELF || !elf_data(handle)) {
    *low = 0;
    *high = UINT64_MAX;
    return true;
  }
  auto *cache = static_cast<const vek_elf_function_cache *>(elf_data(handle)->symtab_function_cache);
  if (!cache || cache->section != section || !cache->answer_known || offset < cache->answer_low ||
      offset >= cache->answer_high)
    return false;
  *low = cache->answer_low;
  *high = cache->answer_high;
  return true;
}

// A handle whose cached information was released has no ELF data left: its
// sections are gone too, so no lookup can be answered.
static bool released(vek *handle) {
  if (elf_data(handle)) return false;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return true;
}

// The lookup of both entries, made inline into each: the one without an
// alternate file runs once per instruction of a disassembly with lines.
[[gnu::always_inline]] static inline bool locate_line(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                                                      vek_section_record *section, uint64_t offset,
                                                      const char **file_name, const char **function_name,
                                                      uint32_t *line, uint32_t *discriminator) {
  if (released(handle)) return false;
  int dwarf2 = alt_file ? -1
                        : dw_recall_nearest_line(handle, *dwarf2_slot(handle), symbols, section, offset, file_name,
                                                 function_name, line, discriminator);
  if (dwarf2 < 0)
    dwarf2 = _vek_dwarf2_nearest_line_alt(handle, alt_file, symbols, nullptr, section, offset, file_name,
                                          function_name, line, discriminator, vek_dwarf_section_names,
                                          dwarf2_slot(handle));
  if (dwarf2 != 0) return true;
  if (_vek_dwarf1_nearest_line(handle, symbols, section, offset, file_name, function_name, line,
                               dwarf1_slot(handle))) {
    if (function_name && !*function_name) {
      const char *symbol_file = nullptr;
      _vek_elf_function_by_symbols(handle, symbols, section, offset, *file_name ? &symbol_file : file_name,
                                   function_name);
    }
    return true;
  }
  bool found = false;
  if (!_vek_stab_nearest_line(handle, symbols, section, offset, &found, file_name, function_name, line,
                              &elf_data(handle)->line_info_cache))
    return false;
  if (found && ((function_name && *function_name) || *line != 0)) return true;
  if (!symbols) return false;
  if (!_vek_elf_function_by_symbols(handle, symbols, section, offset, file_name, function_name)) return false;
  *line = 0;
  return true;
}

bool _vek_elf_locate_line_with_alt(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                                   vek_section_record *section, uint64_t offset, const char **file_name,
                                   const char **function_name, uint32_t *line, uint32_t *discriminator) {
  return locate_line(handle, alt_file, symbols, section, offset, file_name, function_name, line, discriminator);
}

bool _vek_elf_locate_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                          const char **file_name, const char **function_name, uint32_t *line,
                          uint32_t *discriminator) {
  return locate_line(handle, nullptr, symbols, section, offset, file_name, function_name, line, discriminator);
}

bool _vek_elf_locate_symbol_line(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                                 const char **file_name, uint32_t *line) {
  if (released(handle)) return false;
  return _vek_dwarf2_nearest_line(handle, symbols, symbol, nullptr, 0, file_name, nullptr, line, nullptr,
                                  vek_dwarf_section_names, dwarf2_slot(handle)) != 0;
}

bool _vek_elf_locate_inliner(vek *handle, const char **file_name, const char **function_name, uint32_t *line) {
  if (released(handle)) return false;
  return _vek_dwarf2_inliner_step(handle, file_name, function_name, line, dwarf2_slot(handle));
}

bool _vek_elf_release_cached_info(vek *handle) {
  vek_format_kind format = static_cast<vek_format_kind>(handle->format);
  vek_elf_file_data *data = elf_data(handle);
  if ((format == VEK_FORMAT_OBJECT || format == VEK_FORMAT_CORE) && data) {
    _vek_dwarf2_release(handle, dwarf2_slot(handle));
    _vek_dwarf1_release(handle, dwarf1_slot(handle));
    _vek_stab_release(handle, &data->line_info_cache);
    // The function cache lives in the handle's pool; its indexes are freed
    // and its answer dropped so that a later lookup starts afresh.
    if (auto *cache = static_cast<vek_elf_function_cache *>(data->symtab_function_cache)) {
      free_function_tables(cache);
      std::memset(cache, 0, sizeof(vek_elf_function_cache));
    }
    std::free(data->symtab_header.contents);
    data->symtab_header.contents = nullptr;
  }
  return _vek_release_cached_memory(handle);
}

vek_line_record *_vek_elf_get_lineno(vek *, vek_symbol_record *) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_get_lineno");
}
