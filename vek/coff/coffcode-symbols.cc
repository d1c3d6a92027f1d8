// Turning a COFF object's normalised symbol table into library symbols, and
// reading each section's line-number table (Microsoft "PE Format", "COFF
// Symbol Table" and "COFF Line Numbers").
//
// A symbol's section, value and flags follow from its storage class. The
// conversion table maps every raw entry to its library symbol; auxiliary
// entries map to COFF_NO_SYMBOL, so a relocation or line entry that names
// one is caught. A line table holds function starts (line 0, the function's
// symbol) each followed by that function's lines; tables whose functions
// are out of address order are sorted by function.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/reader.h"
#include "vek/coff/coff.h"
#include "vek/libvek.h"

namespace {

constexpr const char k_coffcode[] = "coffcode";

uint32_t coff_function_flags(const coff_object_data *c, uint16_t type) {
  return coff_is_function_type(c, type) ? VEK_SYM_FUNCTION | VEK_SYM_NOT_AT_END : 0;
}

// Flags, section and value of one symbol by its storage class; false for a
// class this reader does not know.
bool coff_classify(vek *handle, coff_library_symbol *dst, coff_internal_symbol &s) {
  const coff_object_data *c = coff_data(handle);
  vek_symbol_record &b = dst->base;
  switch (s.storage_class) {
    case COFF_CLASS_NULL:
      if (s.type == 0 && s.value == 0 && s.section_number == 0) return true;
      break;
    case 1:
    case 4:
    case 8:
    case 9:
    case COFF_CLASS_STRUCT_TAG:
    case 11:
    case COFF_CLASS_UNION_TAG:
    case 13:
    case COFF_CLASS_ENUM_TAG:
    case 16:
    case 17:
    case 18:
    case COFF_CLASS_END_OF_STRUCT:
    case COFF_CLASS_PE_SECTION_DATA:
      b.flags = VEK_SYM_DEBUGGING;
      b.value = s.value;
      return true;
    case COFF_CLASS_EXTERNAL:
    case COFF_CLASS_HIDDEN_EXTERNAL:
    case COFF_CLASS_SECTION:
    case COFF_CLASS_WEAK_EXTERNAL:
    case COFF_CLASS_THUMB_EXTERNAL: {
      switch (coff_hooks_of(handle)->symbol_kind(handle, &s)) {
        case COFF_KIND_DEFINED:
          b.flags = VEK_SYM_GLOBAL | coff_function_flags(c, s.type);
          b.value = s.value;
          break;
        case COFF_KIND_COMMON:
          b.section = &vek_common_section;
          b.value = s.value;
          break;
        case COFF_KIND_UNDEFINED:
          b.section = &vek_undefined_section;
          b.value = 0;
          break;
        case COFF_KIND_LOCAL:
          b.flags = VEK_SYM_LOCAL | coff_function_flags(c, s.type);
          b.value = s.value;
          break;
        case COFF_KIND_PE_SECTION:
          b.flags |= VEK_SYM_GLOBAL | VEK_SYM_SECTION;
          b.value = 0;
          break;
      }
      if (s.storage_class == COFF_CLASS_WEAK_EXTERNAL || s.storage_class == COFF_CLASS_THUMB_EXTERNAL)
        b.flags |= VEK_SYM_WEAK;
      if (s.storage_class == COFF_CLASS_SECTION && s.section_number > 0) b.flags = VEK_SYM_LOCAL;
      return true;
    }
    case COFF_CLASS_STATIC:
    case COFF_CLASS_LABEL:
      b.flags = s.section_number == COFF_SECTION_DEBUG ? VEK_SYM_DEBUGGING : VEK_SYM_LOCAL;
      b.value = s.value;
      return true;
    case COFF_CLASS_EXTERNAL_DEF:
      b.flags = VEK_SYM_GLOBAL;
      b.value = s.value;
      return true;
    case COFF_CLASS_BLOCK:
    case COFF_CLASS_FUNCTION:
    case COFF_CLASS_END_OF_FUNCTION:
      b.flags = VEK_SYM_DEBUGGING;
      if (b.name && std::strcmp(b.name, ".bf") == 0) b.flags |= COFF_SYM_BLOCK_BEGIN;
      b.value = s.value;
      return true;
    case COFF_CLASS_FILE:
      b.flags = VEK_SYM_FILE | VEK_SYM_DEBUGGING;
      b.value = s.value;
      return true;
    default:
      break;
  }
  _vek_report_error("%pB: unrecognized storage class %d for %s symbol `%s'", handle, (int)s.storage_class,
                    b.section && b.section->name ? b.section->name : "", b.name ? b.name : "");
  b.flags = VEK_SYM_DEBUGGING;
  b.value = s.value;
  return false;
}

// Sorts a line table whose function starts are out of address order: each
// function start with its lines, by the function's value.
bool coff_sort_line_table(vek_section_record *section, uint32_t function_count) {
  coff_line_entry *table = coff_section_lines(section);
  const uint32_t count = section->line_count;
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < count; ++i)
    if (table[i].line == 0) starts.push_back(i);
  // Only good function starts are kept, so the counts agree; a table that
  // says otherwise is left as read and reported as failed.
  if (starts.size() != function_count) return false;
  auto value_of = [&](uint32_t at) {
    const coff_library_symbol *f = table[at].u.function;
    return f ? f->base.value : 0;
  };
  std::stable_sort(starts.begin(), starts.end(), [&](uint32_t a, uint32_t b) {
    const coff_library_symbol *fa = table[a].u.function, *fb = table[b].u.function;
    if (!fa || !fb) return false;
    return value_of(a) < value_of(b);
  });
  std::vector<coff_line_entry> sorted;
  sorted.reserve(count);
  for (uint32_t start : starts) {
    uint32_t end = start + 1;
    while (end < count && table[end].line != 0) ++end;
    sorted.insert(sorted.end(), table + start, table + end);
  }
  // Lines before the first function start are never kept, so every entry
  // has found its place.
  std::copy(sorted.begin(), sorted.end(), table);
  for (uint32_t i = 0; i < count; ++i)
    if (table[i].line == 0 && table[i].u.function) table[i].u.function->lines = &table[i];
  return true;
}

// Reads the line table of SECTION; false when it cannot be read or names
// bad symbols.
bool coff_read_section_lines(vek *handle, vek_section_record *section) {
  coff_object_data *c = coff_data(handle);
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  if (section->line_records) _vek_assert_failed(k_coffcode, 4524);
  const uint64_t count = section->line_count;
  const uint64_t entry_size = hooks->line_number_entry_size;
  const uint64_t file_size = vek_size_limit(handle);
  unsigned char *raw = nullptr;
  bool read = vek_fits_array(0, count, entry_size, UINT64_MAX) &&
              (file_size == 0 || vek_fits_array(section->line_file_offset, count, entry_size, file_size)) &&
              section->line_file_offset <= INT64_MAX &&
              vek_io_seek(handle, static_cast<int64_t>(section->line_file_offset), SEEK_SET) == 0;
  if (read) {
    raw = static_cast<unsigned char *>(vek_heap_alloc(count * entry_size));
    read = raw && vek_io_read(raw, count * entry_size, handle) == static_cast<int64_t>(count * entry_size);
  }
  if (!read) {
    std::free(raw);
    _vek_report_error("%pB: warning: line number table read failed", handle);
    return false;
  }
  auto *table = coff_pool_new<coff_line_entry>(handle, count + 1);
  if (!table) {
    std::free(raw);
    return false;
  }

  const coff_symbol_slot *slots = c->normalized_symbols;
  const coff_library_symbol *cache = c->symbol_cache;
  const uint64_t raw_count = c->raw_entry_count;
  bool ok = true, in_function = false, unordered = false;
  uint32_t kept = 0, functions = 0;
  uint64_t previous_value = 0;
  vek_reader r = vek_reader_make(raw, count * entry_size, false);
  for (uint64_t j = 0; j < count; ++j) {
    coff_internal_line_number ln{};
    hooks->line_number_in(handle, vek_reader_bytes(&r, entry_size), &ln);
    if (ln.line != 0) {
      // Lines count only inside a function whose start was good.
      if (in_function) {
        table[kept].line = ln.line;
        table[kept].u.offset = ln.address_or_index - section->vma;
        ++kept;
      }
      continue;
    }
    const uint64_t index = ln.address_or_index;
    in_function = false;
    if (index >= raw_count || !(slots[index].flags & COFF_SLOT_SYMBOL)) {
      _vek_report_error("%pB: warning: illegal symbol index 0x%lx in line number entry %d", handle,
                        (unsigned long)index, (int)j);
      ok = false;
      continue;
    }
    coff_library_symbol *function = slots[index].symbol;
    if (!function || function < cache || function >= cache + c->library_symbol_count) {
      _vek_report_error("%pB: warning: illegal symbol in line number entry %d", handle, (int)j);
      ok = false;
      continue;
    }
    if (function->lines)
      _vek_report_error("%pB: warning: duplicate line number information for `%s'", handle,
                        function->base.name ? function->base.name : "");
    if (functions > 0 && function->base.value < previous_value) unordered = true;
    previous_value = function->base.value;
    ++functions;
    in_function = true;
    function->lines = &table[kept];
    table[kept].line = 0;
    table[kept].u.function = function;
    ++kept;
  }
  std::free(raw);
  table[kept].line = 0;
  table[kept].u.function = nullptr;
  section->line_records = reinterpret_cast<vek_line_record *>(table);
  section->line_count = kept;
  if (unordered && !coff_sort_line_table(section, functions)) ok = false;
  return ok;
}

}  // namespace

coff_symbol_kind_code coff_symbol_kind(vek *handle, coff_internal_symbol *symbol) {
  switch (symbol->storage_class) {
    case COFF_CLASS_EXTERNAL:
    case COFF_CLASS_HIDDEN_EXTERNAL:
    case COFF_CLASS_WEAK_EXTERNAL:
    case COFF_CLASS_THUMB_EXTERNAL:
      if (symbol->section_number != 0) return COFF_KIND_DEFINED;
      return symbol->value != 0 ? COFF_KIND_COMMON : COFF_KIND_UNDEFINED;
    case COFF_CLASS_STATIC:
      return COFF_KIND_LOCAL;
    case COFF_CLASS_SECTION:
      symbol->value = 0;
      return symbol->section_number != 0 ? COFF_KIND_PE_SECTION : COFF_KIND_UNDEFINED;
    default:
      if (symbol->section_number == 0) {
        char buffer[9];
        const char *name = coff_internal_symbol_name(handle, symbol, buffer);
        _vek_report_error("warning: %pB: local symbol `%s' has no section", handle, name ? name : "");
      }
      return COFF_KIND_LOCAL;
  }
}

bool coff_read_symbols_once(vek *handle) {
  return coff_data(handle)->symbol_cache ? true : coff_read_symbol_table(handle);
}

bool coff_read_symbol_table(vek *handle) {
  coff_object_data *c = coff_data(handle);
  coff_symbol_slot *slots = coff_normalize_symbol_table(handle);
  if (!slots) return false;
  const uint64_t count = c->raw_entry_count;
  // One library symbol per symbol entry; auxiliary entries get none.
  // Both tables are written in full by the walk below.
  auto *cache = coff_pool_new_unset<coff_library_symbol>(handle, c->library_symbol_count);
  auto *index_map = cache ? coff_pool_new_unset<uint32_t>(handle, count) : nullptr;
  if (!index_map) return false;

  bool ok = true;
  uint32_t n = 0;
  for (uint64_t i = 0; i < count;) {
    coff_symbol_slot *slot = &slots[i];
    if (!(slot->flags & COFF_SLOT_SYMBOL)) {
      _vek_assert_failed(k_coffcode, 4760);
      index_map[i++] = COFF_NO_SYMBOL;
      continue;
    }
    coff_internal_symbol &s = slot->entry.sym;
    coff_library_symbol *dst = &cache[n];
    *dst = coff_library_symbol{};
    index_map[i] = n;
    dst->base.owner = handle;
    dst->base.name = s.name.resolved.text;
    dst->base.section = coff_section_for_number(handle, s.section_number);
    dst->native = slot;
    slot->symbol = dst;
    if (!coff_classify(handle, dst, s)) ok = false;
    for (uint32_t a = 1; a <= s.aux_count && i + a < count; ++a) index_map[i + a] = COFF_NO_SYMBOL;
    i += 1 + static_cast<uint64_t>(s.aux_count);
    ++n;
  }
  c->symbol_cache = cache;
  c->index_map = index_map;
  handle->symbol_count = n;

  for (vek_section_record *section = handle->first_section; section; section = section->next) {
    if (section->line_count == 0) continue;
    if (!coff_read_section_lines(handle, section)) return false;
  }
  return ok;
}
