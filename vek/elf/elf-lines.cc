// Source file, function and line of an address in an ELF file: DWARF 2 and
// later first, then DWARF 1, then stabs, then the symbol table alone; and the
// release of what those lookups cached for a file.
#include <cstdlib>
#include <cstring>

#include "debuginfo/dwarf1.h"
#include "debuginfo/dwarf2.h"
#include "vek/elf/elf-lines.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/syms.h"

struct vek_elf_function_cache {
  vek_section_record *section;
  vek_symbol_record *function;
  const char *file_name;
  uint64_t size;
  uint64_t code_offset;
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
  if (!cached) {
    const elf_backend_record *backend = elf_backend_of(handle);
    *cache = vek_elf_function_cache{section, nullptr, nullptr, 0, 0};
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
      bool take = false;
      if (code_offset > offset) {
        if (cache->function && code_offset > cache->code_offset && code_offset < cache->code_offset + cache->size)
          cache->size = code_offset - cache->code_offset;
        continue;
      }
      if (!cache->function || code_offset > cache->code_offset) {
        take = true;
      } else if (code_offset == cache->code_offset) {
        take = better_at_same_start(cache, sym, size, offset);
      }
      if (!take) continue;
      cache->function = sym;
      cache->size = size;
      cache->code_offset = code_offset;
      cache->file_name = nullptr;
      if (last_file && ((sym->flags & VEK_SYM_LOCAL) || state != FILE_AFTER_SYMBOL))
        cache->file_name = last_file->name;
    }
  }
  if (!cache->function) return nullptr;
  if (file_name) *file_name = cache->file_name;
  if (function_name) *function_name = cache->function->name;
  return cache->function;
}

// A handle whose cached information was released has no ELF data left: its
// sections are gone too, so no lookup can be answered.
static bool released(vek *handle) {
  if (elf_data(handle)) return false;
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return true;
}

bool _vek_elf_locate_line_with_alt(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                                   vek_section_record *section, uint64_t offset, const char **file_name,
                                   const char **function_name, uint32_t *line, uint32_t *discriminator) {
  if (released(handle)) return false;
  if (_vek_dwarf2_nearest_line_alt(handle, alt_file, symbols, nullptr, section, offset, file_name, function_name,
                                   line, discriminator, vek_dwarf_section_names, dwarf2_slot(handle)) != 0)
    return true;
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

bool _vek_elf_locate_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                          const char **file_name, const char **function_name, uint32_t *line,
                          uint32_t *discriminator) {
  return _vek_elf_locate_line_with_alt(handle, nullptr, symbols, section, offset, file_name, function_name, line,
                                       discriminator);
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
    // The function cache lives in the handle's pool; only its answer is
    // dropped so that a later lookup starts afresh.
    if (data->symtab_function_cache)
      std::memset(data->symtab_function_cache, 0, sizeof(vek_elf_function_cache));
    std::free(data->symtab_header.contents);
    data->symtab_header.contents = nullptr;
  }
  return _vek_release_cached_memory(handle);
}

vek_line_record *_vek_elf_get_lineno(vek *, vek_symbol_record *) {
  _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_get_lineno");
}
