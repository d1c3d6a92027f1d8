// Functions of a DWARF unit (DWARF 5 standard, 3.3 and 3.3.8: subprograms
// and inlined subroutines) and the nearest-line query that names the
// function around an address and its chain of inlined callers.
//
// Traps: a function's name may sit behind DW_AT_abstract_origin or
// DW_AT_specification, possibly chained and possibly cyclic in a corrupt
// file (the chain is cut at 100 steps); nesting depth comes from the file,
// so the stack of enclosing functions lives on the heap and grows, and the
// DIE walk is a loop, not a recursion.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "util/dwconst.h"
#include "vek/elf/elf-lines.h"
#include "vek/libvek.h"

namespace {

bool dw_is_function_tag(uint32_t tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_entry_point || tag == DW_TAG_inlined_subroutine;
}

bool dw_invalid_ref() {
  _vek_report_error("DWARF error: invalid abstract instance DIE ref");
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The file name of a file number in the unit's line table (the table's
// shared string), or null.
const char *dw_unit_file_name(vek_dwarf_unit *unit, uint64_t number) {
  if (!unit->line_table) return nullptr;
  return dw_line_table_shared_file_name(unit->line_table, number);
}

// The attributes the DIE scan takes from a function's DIE; the values of
// all others are skipped.
bool dw_function_uses(uint32_t name) {
  switch (name) {
    case DW_AT_call_file: case DW_AT_call_line: case DW_AT_abstract_origin: case DW_AT_specification: case DW_AT_name:
    case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name: case DW_AT_low_pc: case DW_AT_high_pc: case DW_AT_ranges:
    case DW_AT_decl_file: case DW_AT_decl_line:
      return true;
    default:
      return false;
  }
}

// The attributes taken from the DIE that DW_AT_abstract_origin or
// DW_AT_specification points at.
bool dw_origin_uses(uint32_t name) {
  switch (name) {
    case DW_AT_name: case DW_AT_specification: case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name:
    case DW_AT_decl_file: case DW_AT_decl_line:
      return true;
    default:
      return false;
  }
}

// Once a function's DIE and children are read: a function without a range
// that is still the newest of the unit (so no inlined call inside it names
// it as caller) can never be found by a lookup, so it is taken off the list
// and put on the list of spare records.
void dw_function_settle(vek_dwarf_unit *unit, vek_dwarf_function *fn, vek_dwarf_function **spares) {
  if (fn->ranges.high != 0 || fn->ranges.next || unit->functions != fn) return;
  unit->functions = fn->prev;
  --unit->function_count;
  fn->prev = *spares;
  *spares = fn;
}

}  // namespace

bool dw_follow_origin(vek_dwarf_unit *unit, const vek_dwarf_attr *attr, int recursion, const char **name,
                      bool *is_linkage, const char **decl_file, int32_t *decl_line) {
  if (recursion >= 100) {
    _vek_report_error("DWARF error: abstract instance recursion detected");
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  uint64_t offset = attr->u.val;
  vek_dwarf_unit *target_unit = unit;
  uint64_t target;
  if (attr->form == DW_FORM_ref_addr || attr->form == DW_FORM_GNU_ref_alt) {
    vek_dwarf_reader_state *state = unit->state;
    vek_dwarf_file *file;
    if (attr->form == DW_FORM_ref_addr) {
      if (offset == 0) return true;
      // A reference of a unit of the alternate file stays in that file.
      file = unit->file;
      if (offset >= file->info_size) return dw_invalid_ref();
    } else {
      // Without a usable alternate file the reference gives nothing; the
      // unit keeps its lines, and the problem is reported once.
      file = &state->alt_file;
      if (state->alt_refs_failed) return true;
      if (!dw_open_alt_file(state, unit->handle) ||
          !dw_load_section(file->handle, state->section_names, DW_ROW_ALT_INFO, nullptr, offset, &file->info,
                           &file->info_size)) {
        _vek_report_error("DWARF error: unable to read alt ref %lu", static_cast<unsigned long>(offset));
        vek_set_error(VEK_ERR_BAD_VALUE);
        state->alt_refs_failed = true;
        return true;
      }
    }
    target = offset;
    if (unit->file != file || offset < unit->start || offset >= unit->end) {
      target_unit = dw_unit_containing(file, offset);
      while (!target_unit) {
        vek_dwarf_unit *u = stash_comp_unit(state, file);
        if (!u) break;
        if (offset >= u->start && offset < u->end) target_unit = u;
      }
      if (!target_unit) {
        _vek_report_error("DWARF error: unable to locate abstract instance DIE ref %lu",
                          static_cast<unsigned long>(offset));
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
    }
  } else {
    if (offset == 0 || offset >= unit->end - unit->start) return dw_invalid_ref();
    target = unit->start + offset;
  }
  vek_dwarf_file *tf = target_unit->file;
  vek_reader r = vek_reader_make(tf->info, target_unit->end, vek_data_big_endian(target_unit->handle));
  r.off = target;
  uint64_t number = vek_reader_uleb(&r);
  if (number == 0) return true;
  const vek_dwarf_abbrev *abbrev =
      number > UINT32_MAX ? nullptr : dw_lookup_abbrev(target_unit->abbrevs, static_cast<uint32_t>(number));
  if (!abbrev) {
    _vek_report_error("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    const vek_dwarf_attr_spec *spec = &abbrev->attrs[i];
    if (!dw_origin_uses(spec->name)) {
      if (!dw_skip_form(spec->form, spec->implicit_value, target_unit, &r)) return true;
      continue;
    }
    vek_dwarf_attr a{};
    a.name = spec->name;
    if (!dw_decode_form(&a, spec->form, spec->implicit_value, target_unit, &r)) return true;
    if (a.string_pending) continue;
    bool is_int = dw_form_is_integer(a.form), is_str = dw_form_is_string(a.form);
    switch (a.name) {
      case DW_AT_name:
        // A name that cannot be read (an absent alternate file) is no name.
        if (is_str && !*name && a.u.str) {
          *name = a.u.str;
          if (dw_language_name_style(static_cast<uint32_t>(target_unit->language)) == 0) *is_linkage = true;
        }
        break;
      case DW_AT_specification:
        if (is_int && !dw_follow_origin(target_unit, &a, recursion + 1, name, is_linkage, decl_file, decl_line))
          return false;
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (is_str && a.u.str) {
          *name = a.u.str;
          *is_linkage = true;
        }
        break;
      case DW_AT_decl_file:
        if (!dw_unit_decode_on_demand(target_unit)) return false;
        if (is_int) *decl_file = dw_unit_file_name(target_unit, a.u.val);
        break;
      case DW_AT_decl_line:
        if (is_int) *decl_line = static_cast<int32_t>(a.u.val);
        break;
      default:
        break;
    }
  }
  return true;
}

namespace {

// One level down the DIE tree: the stack of enclosing functions grows when
// full, and the new level has none yet.
bool dw_enter_children(vek_dwarf_function ***stack, uint32_t *stack_size, int64_t *level) {
  ++*level;
  if (static_cast<uint64_t>(*level) >= *stack_size) {
    if (*stack_size > UINT32_MAX / 2) return false;
    void *grown = std::realloc(*stack, 2 * *stack_size * sizeof(vek_dwarf_function *));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    *stack = static_cast<vek_dwarf_function **>(grown);
    std::memset(*stack + *stack_size, 0, *stack_size * sizeof(vek_dwarf_function *));
    *stack_size *= 2;
  }
  (*stack)[*level] = nullptr;
  return true;
}

}  // namespace

bool scan_unit_for_symbols(vek_dwarf_unit *unit) {
  vek_dwarf_file *file = unit->file;
  vek_reader r = vek_reader_make(file->info, unit->end, vek_data_big_endian(unit->handle));
  r.off = unit->first_child;
  uint32_t stack_size = 32;
  auto **stack = static_cast<vek_dwarf_function **>(std::calloc(stack_size, sizeof(vek_dwarf_function *)));
  if (!stack) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  bool ok = true;
  int64_t level = 0;
  // Records given up by the walk, used again for the next DIEs of their
  // kind (the functions' list linked through prev).
  vek_dwarf_function *spare_fn = nullptr;
  vek_dwarf_variable *spare_var = nullptr;
  while (level >= 0) {
    if (vek_reader_at_end(&r)) {
      ok = false;
      break;
    }
    uint64_t number = vek_reader_uleb(&r);
    if (number == 0) {
      --level;
      if (level >= 0 && stack[level]) dw_function_settle(unit, stack[level], &spare_fn);
      continue;
    }
    const vek_dwarf_abbrev *abbrev =
        number > UINT32_MAX ? nullptr : dw_lookup_abbrev(unit->abbrevs, static_cast<uint32_t>(number));
    if (!abbrev) {
      if (number != file->last_missing_abbrev) {
        _vek_report_error("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
        file->last_missing_abbrev = static_cast<uint32_t>(number);
      }
      vek_set_error(VEK_ERR_BAD_VALUE);
      ok = false;
      break;
    }
    const bool is_function = dw_is_function_tag(abbrev->tag);
    const bool is_variable = dw_is_variable_tag(abbrev->tag);
    // A variable that can never be kept leaves no record: of its values
    // only the number of its declaration's file has an effect (a bad one is
    // reported). A DIE whose values all go unused is passed over at once.
    const bool variable_record = is_variable && abbrev->variable_kept;
    const bool file_only = is_variable && !abbrev->variable_kept;
    if (!is_function && !variable_record && !(file_only && abbrev->names_decl_file) &&
        dw_skip_plain_die(abbrev, unit, &r)) {
      stack[level] = nullptr;
      if (abbrev->has_children && !dw_enter_children(&stack, &stack_size, &level)) {
        ok = false;
        break;
      }
      continue;
    }
    vek_dwarf_function *fn = nullptr;
    if (is_function) {
      fn = spare_fn;
      if (fn) spare_fn = fn->prev;
      if (fn)
        *fn = vek_dwarf_function{};
      else
        fn = static_cast<vek_dwarf_function *>(vek_pool_alloc_zeroed(unit->handle, sizeof(vek_dwarf_function)));
      if (!fn) {
        ok = false;
        break;
      }
      fn->tag = static_cast<int32_t>(abbrev->tag);
      if (abbrev->tag == DW_TAG_inlined_subroutine)
        for (int64_t i = level - 1; i >= 0; --i)
          if (stack[i]) {
            fn->caller = stack[i];
            break;
          }
      fn->prev = unit->functions;
      unit->functions = fn;
      ++unit->function_count;
    }
    stack[level] = fn;
    vek_dwarf_variable *var = nullptr;
    if (variable_record) {
      var = dw_variable_new(unit, abbrev->tag, spare_var);
      spare_var = nullptr;
      if (!var) {
        ok = false;
        break;
      }
    }
    uint64_t low = 0, high = 0;
    bool high_is_offset = false;
    for (uint32_t i = 0; i < abbrev->attr_count && ok; ++i) {
      const vek_dwarf_attr_spec *spec = &abbrev->attrs[i];
      if (!(fn && dw_function_uses(spec->name)) && !(var && dw_variable_uses(spec->name)) &&
          !(file_only && spec->name == DW_AT_decl_file)) {
        if (!dw_skip_form(spec->form, spec->implicit_value, unit, &r)) {
          ok = false;
          break;
        }
        continue;
      }
      vek_dwarf_attr a{};
      a.name = spec->name;
      if (!dw_decode_form(&a, spec->form, spec->implicit_value, unit, &r)) {
        ok = false;
        break;
      }
      if (var && !a.string_pending) dw_variable_apply(unit, var, &a);
      if (file_only && !a.string_pending && dw_form_is_integer(a.form) && unit->line_table)
        dw_line_table_shared_file_name(unit->line_table, a.u.val);
      if (!fn || a.string_pending) continue;
      bool is_int = dw_form_is_integer(a.form), is_str = dw_form_is_string(a.form);
      switch (a.name) {
        case DW_AT_call_file:
          if (is_int) fn->call_file = dw_unit_file_name(unit, a.u.val);
          break;
        case DW_AT_call_line:
          if (is_int) fn->call_line = static_cast<int32_t>(a.u.val);
          break;
        case DW_AT_abstract_origin:
        case DW_AT_specification:
          if (is_int && !dw_follow_origin(unit, &a, 0, &fn->name, &fn->is_linkage, &fn->decl_file, &fn->decl_line))
            ok = false;
          break;
        case DW_AT_name:
          if (!fn->name && is_str && a.u.str) {
            fn->name = a.u.str;
            if (dw_language_name_style(static_cast<uint32_t>(unit->language)) == 0) fn->is_linkage = true;
          }
          break;
        case DW_AT_linkage_name:
        case DW_AT_MIPS_linkage_name:
          if (is_str && a.u.str) {
            fn->name = a.u.str;
            fn->is_linkage = true;
          }
          break;
        case DW_AT_low_pc:
          if (is_int) low = a.u.val;
          break;
        case DW_AT_high_pc:
          if (is_int) {
            high = a.u.val;
            high_is_offset = a.form != DW_FORM_addr;
          }
          break;
        case DW_AT_ranges:
          if (is_int && !dw_read_range_list(unit, &fn->ranges, a.u.val)) ok = false;
          break;
        case DW_AT_decl_file:
          if (is_int) fn->decl_file = dw_unit_file_name(unit, a.u.val);
          break;
        case DW_AT_decl_line:
          if (is_int) fn->decl_line = static_cast<int32_t>(a.u.val);
          break;
        default:
          break;
      }
    }
    if (!ok) break;
    if (var) spare_var = dw_variable_settle(unit, var);
    if (fn) {
      if (high_is_offset) high += low;
      if (high != 0 && !dw_range_add(unit, &fn->ranges, low, high)) {
        ok = false;
        break;
      }
      if (!abbrev->has_children) dw_function_settle(unit, fn, &spare_fn);
    }
    if (abbrev->has_children && !dw_enter_children(&stack, &stack_size, &level)) {
      ok = false;
      break;
    }
  }
  std::free(stack);
  return ok;
}

namespace {

// One address range of one function while the index is built.
struct dw_function_span {
  uint64_t low;
  uint64_t high;
  uint64_t position;  // the function's place in DIE order
  vek_dwarf_function *function;
};

// Heap order of the spans that hold the current address: the smallest span
// is the innermost function, and of two spans of one size the later DIE
// wins. "a below b" means a loses to b.
bool dw_span_loses(const dw_function_span &a, const dw_function_span &b) {
  uint64_t sa = a.high - a.low, sb = b.high - b.low;
  return sa > sb || (sa == sb && a.position < b.position);
}

// Builds the unit's function index: every range start and end cuts the
// address space, and one sweep over the cuts keeps the spans that hold the
// current stretch in a heap whose top is the answer for that stretch.
bool dw_build_function_index(vek_dwarf_unit *unit) {
  uint64_t count = unit->function_count;
  uint64_t span_count = 0;
  {
    uint64_t i = count;
    for (vek_dwarf_function *f = unit->functions; f && i > 0; f = f->prev, --i)
      for (const vek_dwarf_range *rg = &f->ranges; rg; rg = rg->next)
        if (rg->high != 0 && rg->low < rg->high) ++span_count;
  }
  auto *spans = static_cast<dw_function_span *>(std::malloc((span_count ? span_count : 1) * sizeof(dw_function_span)));
  auto *cuts = static_cast<uint64_t *>(std::malloc((span_count ? 2 * span_count : 1) * sizeof(uint64_t)));
  auto *heap = static_cast<dw_function_span *>(std::malloc((span_count ? span_count : 1) * sizeof(dw_function_span)));
  auto *rows = static_cast<vek_dwarf_function_row *>(
      std::malloc((span_count ? 2 * span_count : 1) * sizeof(vek_dwarf_function_row)));
  if (!spans || !cuts || !heap || !rows) {
    std::free(spans);
    std::free(cuts);
    std::free(heap);
    std::free(rows);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  // The list is newest first; positions count in DIE order.
  uint64_t n = 0, i = count;
  for (vek_dwarf_function *f = unit->functions; f && i > 0; f = f->prev) {
    --i;
    for (const vek_dwarf_range *rg = &f->ranges; rg; rg = rg->next)
      if (rg->high != 0 && rg->low < rg->high) {
        spans[n] = {rg->low, rg->high, i, f};
        cuts[2 * n] = rg->low;
        cuts[2 * n + 1] = rg->high;
        ++n;
      }
  }
  // Spans of one start may come in any order: the heap alone ranks them.
  std::sort(spans, spans + n, [](const dw_function_span &a, const dw_function_span &b) { return a.low < b.low; });
  std::sort(cuts, cuts + 2 * n);
  uint64_t rows_used = 0, next_span = 0, heap_used = 0;
  for (uint64_t c = 0; c < 2 * n; ++c) {
    uint64_t at = cuts[c];
    if (c > 0 && cuts[c - 1] == at) continue;
    while (next_span < n && spans[next_span].low == at) {
      heap[heap_used++] = spans[next_span++];
      std::push_heap(heap, heap + heap_used, dw_span_loses);
    }
    while (heap_used > 0 && heap[0].high <= at) std::pop_heap(heap, heap + heap_used--, dw_span_loses);
    vek_dwarf_function *best = heap_used > 0 ? heap[0].function : nullptr;
    if (rows_used == 0 || rows[rows_used - 1].function != best) rows[rows_used++] = {at, best};
  }
  std::free(spans);
  std::free(cuts);
  std::free(heap);
  // Room was made for two rows a span; nested and touching spans need fewer.
  if (rows_used > 0)
    if (void *fitted = std::realloc(rows, rows_used * sizeof(vek_dwarf_function_row)))
      rows = static_cast<vek_dwarf_function_row *>(fitted);
  unit->function_index = rows;
  unit->function_index_rows = rows_used;
  return true;
}

vek_dwarf_function *dw_unit_function_at(vek_dwarf_unit *unit, uint64_t address) {
  if (unit->function_count == 0) return nullptr;
  if (!unit->function_index && !dw_build_function_index(unit)) return nullptr;
  const vek_dwarf_function_row *rows = unit->function_index;
  const uint64_t count = unit->function_index_rows;
  const uint64_t below =
      dw_count_at_or_below(count, unit->function_cursor, address, [rows](uint64_t i) { return rows[i].low; });
  unit->function_cursor = below;
  if (below == 0) return nullptr;
  return rows[below - 1].function;
}

}  // namespace

bool dw_unit_may_contain(const vek_dwarf_unit *unit, uint64_t address) {
  if (unit->failed) return false;
  if (unit->arange.high == 0 || !unit->line_table) return true;
  for (const vek_dwarf_range *r = &unit->arange; r; r = r->next)
    if (address >= r->low && address < r->high) return true;
  return false;
}

bool dw_unit_scan_on_demand(vek_dwarf_unit *unit) {
  if (!dw_unit_decode_on_demand(unit)) return false;
  if (!unit->functions_scanned) {
    unit->functions_scanned = true;
    if (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) {
      unit->failed = true;
      return false;
    }
    dw_note_walked(unit->file, unit->end - unit->start);
  }
  return true;
}

bool dw_unit_nearest_line(vek_dwarf_unit *unit, uint64_t address, const char **file_name,
                          vek_dwarf_function **function, uint32_t *line, uint32_t *discriminator) {
  if (!dw_unit_scan_on_demand(unit)) return false;
  vek_dwarf_function *fn = dw_unit_function_at(unit, address);
  if (fn) {
    *function = fn;
    if (fn->tag == DW_TAG_inlined_subroutine) unit->state->inliner_chain = fn;
  }
  bool found_line = dw_line_table_lookup(unit->line_table, address, file_name, line, discriminator);
  return found_line || fn;
}

namespace {

uint64_t dw_section_base(const vek_section_record *section) {
  return section->out_section ? section->out_section->vma + section->out_offset : section->vma;
}

// The section of the separate debug file that stands for section of the
// stripped handle: the two section lists run side by side up to the debug
// file's first debugging section.
vek_section_record *dw_debug_file_section(vek *handle, vek *debug, vek_section_record *section) {
  vek_section_record *a = handle->first_section, *b = debug->first_section;
  for (; a && b && !(b->flags & VEK_SECF_DEBUGGING); a = a->next, b = b->next)
    if (a == section && a->name && b->name && std::strcmp(a->name, b->name) == 0) return b;
  return nullptr;
}

}  // namespace

namespace {

// The addresses [*low, *high) around address over which unit, having just
// answered for address with a line, gives the same line row and the same
// function; false when its answer had no line.
bool dw_unit_answer_span(const vek_dwarf_unit *unit, uint64_t address, uint64_t *low, uint64_t *high) {
  const vek_dwarf_line_table *table = unit->line_table;
  if (!table || address < table->answer_low || address >= table->answer_high) return false;
  *low = table->answer_low;
  *high = table->answer_high;
  if (unit->function_count == 0) return true;
  if (!unit->function_index) return false;
  const uint64_t below = unit->function_cursor;
  const vek_dwarf_function_row *rows = unit->function_index;
  if (below > unit->function_index_rows || (below > 0 && rows[below - 1].low > address) ||
      (below < unit->function_index_rows && rows[below].low <= address))
    return false;
  if (below > 0) *low = std::max(*low, rows[below - 1].low);
  if (below < unit->function_index_rows) *high = std::min(*high, rows[below].low);
  return true;
}

// Keeps the answer of a section-mode lookup of offset (at address) for the
// next lookups, with the offsets over which it holds: the trie cursor's
// span, the line row and function of the unit that answered (none when no
// unit holds the address), and, when the symbol table was asked, the span of
// its answer. Kept only under a hold of the section addresses.
void dw_remember_answer(vek_dwarf_reader_state *state, vek *handle, vek_symbol_record **symbols,
                        vek_section_record *section, uint64_t offset, uint64_t address, const vek_dwarf_unit *unit,
                        bool symbols_asked, const char *file_name, const char *function_name, uint32_t line,
                        uint32_t discriminator, int result) {
  if (!handle->section_addresses_held || handle->section_hold_number == 0) return;
  const vek_dwarf_file *file = &state->main_file;
  const vek_dwarf_trie_cursor *cursor = &file->trie_cursor;
  if (!cursor->valid || cursor->generation != file->trie_generation || address < cursor->low ||
      address > cursor->last)
    return;
  uint64_t low = cursor->low, high = cursor->last == UINT64_MAX ? UINT64_MAX : cursor->last + 1;
  if (unit) {
    uint64_t unit_low = 0, unit_high = 0;
    if (!dw_unit_answer_span(unit, address, &unit_low, &unit_high)) return;
    low = std::max(low, unit_low);
    high = std::min(high, unit_high);
  }
  // From addresses to offsets of the section.
  const uint64_t base = dw_section_base(section);
  if (address - offset != base || address < base) return;
  uint64_t offset_low = low > base ? low - base : 0;
  uint64_t offset_high = high - base;
  if (symbols_asked) {
    vek_section_record *sym_section = section;
    vek_symbol_record **sym_table = symbols;
    if (file->handle && file->handle != handle) {
      sym_section = dw_debug_file_section(handle, file->handle, section);
      sym_table = file->symbols;
    }
    uint64_t sym_low = 0, sym_high = 0;
    if (!_vek_elf_function_span(handle, sym_table, sym_section, offset, &sym_low, &sym_high)) return;
    offset_low = std::max(offset_low, sym_low);
    offset_high = std::min(offset_high, sym_high);
  }
  if (offset < offset_low || offset >= offset_high) return;
  state->line_memo = vek_dwarf_line_memo{true,      handle->section_hold_number,
                                         file->trie_generation, symbols, section, offset_low, offset_high,
                                         file_name, function_name, line, discriminator, result,
                                         state->inliner_chain};
}

}  // namespace

int _vek_dwarf2_nearest_line(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                             vek_section_record *section, uint64_t offset, const char **file_name,
                             const char **function_name, uint32_t *line, uint32_t *discriminator,
                             const vek_dwarf_section_name *names, vek_dwarf_reader_state **slot) {
  return _vek_dwarf2_nearest_line_alt(handle, nullptr, symbols, symbol, section, offset, file_name, function_name,
                                      line, discriminator, names, slot);
}

int _vek_dwarf2_nearest_line_alt(vek *handle, const char *alt_name, vek_symbol_record **symbols,
                                 vek_symbol_record *symbol, vek_section_record *section, uint64_t offset,
                                 const char **file_name, const char **function_name, uint32_t *line,
                                 uint32_t *discriminator, const vek_dwarf_section_name *names,
                                 vek_dwarf_reader_state **slot) {
  *file_name = nullptr;
  if (function_name) *function_name = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  if (*slot) (*slot)->line_memo.valid = false;
  bool spread = !(handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC));
  if (!_vek_dwarf2_load(handle, nullptr, names, symbols, slot, spread)) return 0;
  vek_dwarf_reader_state *state = *slot;
  if (alt_name && !state->alt_file.handle && !dw_open_alt_file_named(state, alt_name)) {
    dw_restore_section_addresses(state);
    return 0;
  }
  if (symbol) {
    VEK_ASSERT(!section && offset == 0 && !function_name);
    section = symbol->section;
    offset = symbol->value;
  } else if (section && symbols && !(section->flags & VEK_SECF_CODE)) {
    symbol = dw_data_symbol_at(state, handle, symbols, section, offset);
  }
  if (!section) {
    dw_restore_section_addresses(state);
    return 0;
  }
  uint64_t address = offset + dw_section_base(section);
  if (symbol) {
    int found = 0;
    if (state->main_file.info) {
      state->inliner_chain = nullptr;
      found = dw_symbol_nearest_line(state, symbol, address, file_name, line);
    }
    dw_restore_section_addresses(state);
    return found;
  }
  vek_dwarf_file *file = &state->main_file;
  if (!file->info) {
    dw_restore_section_addresses(state);
    return 0;
  }
  dw_note_lookup(file);
  state->inliner_chain = nullptr;
  const char *found_file = nullptr;
  vek_dwarf_function *fn = nullptr;
  uint32_t found_line = 0, found_disc = 0;
  bool found = false;

  // The units whose trie entries hold address, each tried once. Trying a
  // unit may decode it and so change the trie: the units are then taken
  // again from the trie as it is, less those already tried.
  const uint64_t serial = ++file->lookup_serial;
  const uint64_t first_generation = file->trie_generation;
  vek_dwarf_trie_cursor *cursor = &file->trie_cursor;
  bool listed = dw_trie_cursor_seek(file, address);
  // The unit that answered when it was the first one tried.
  vek_dwarf_unit *first_answer = nullptr;
  for (uint32_t i = 0; listed && !found && i < cursor->count;) {
    vek_dwarf_unit *u = cursor->units[i++];
    if (u->tried_in == serial) continue;
    u->tried_in = serial;
    const uint64_t generation = file->trie_generation;
    found = dw_unit_nearest_line(u, address, &found_file, &fn, &found_line, &found_disc);
    if (found && i == 1) first_answer = u;
    if (!found && file->trie_generation != generation) {
      listed = dw_trie_cursor_seek(file, address);
      i = 0;
    }
  }
  if (!found) {
    vek_dwarf_unit **link = &file->units_without_ranges;
    while (*link && !found) {
      vek_dwarf_unit *u = *link;
      if (u->arange.high != 0) {
        *link = u->next_without_ranges;
        continue;
      }
      found = dw_unit_nearest_line(u, address, &found_file, &fn, &found_line, &found_disc);
      link = &u->next_without_ranges;
    }
  }
  while (!found) {
    vek_dwarf_unit *u = stash_comp_unit(state, file);
    if (!u) break;
    if (dw_unit_may_contain(u, address) || u->arange.high == 0)
      found = dw_unit_nearest_line(u, address, &found_file, &fn, &found_line, &found_disc);
  }
  int result = 0;
  if (found) {
    *file_name = found_file;
    *line = found_line;
    if (discriminator) *discriminator = found_disc;
    result = found_file || found_line ? 1 : 0;
  }
  // A function named by the symbol table the first time renames itself,
  // and the lookups after it answer differently.
  const bool name_settled = !fn || fn->is_linkage;
  bool symbols_asked = false;
  if (function_name) {
    if (fn && fn->is_linkage) {
      *function_name = fn->name;
      if (result == 0) result = 2;
    } else {
      // The symbol table names the function when DWARF gives no linkage
      // name; a symbol at the function's start renames the record, which
      // then answers by itself from now on.
      vek_symbol_record *sym = nullptr;
      vek_section_record *sym_section = section;
      vek_symbol_record **sym_table = symbols;
      if (state->main_file.handle && state->main_file.handle != handle) {
        sym_section = dw_debug_file_section(handle, state->main_file.handle, section);
        sym_table = state->main_file.symbols;
      }
      if (sym_section && handle->target && handle->target->format_family == VEK_FLAVOUR_ELF) {
        sym = _vek_elf_function_by_symbols(handle, sym_table, sym_section, offset, found_file ? nullptr : file_name,
                                           function_name);
        symbols_asked = true;
      }
      if (sym && result == 0) result = 2;
      if (fn) {
        uint64_t base = dw_section_base(section);
        if (!sym)
          *function_name = fn->name;
        else if (sym->value + base == fn->ranges.low)
          fn->name = *function_name;
        fn->is_linkage = true;
        if (result == 0 && fn->name) result = 2;
      }
    }
    // Nothing in the DWARF holds the address when the trie lists no unit
    // for it and every unit is read and has ranges: the same holds over the
    // trie cursor's span.
    const bool nothing_holds = !found && listed && cursor->count == 0 && !file->units_without_ranges &&
                               file->next_unit_pos >= file->info_size;
    if (!alt_name && (first_answer || nothing_holds) && name_settled && file->trie_generation == first_generation)
      dw_remember_answer(state, handle, symbols, section, offset, address, first_answer, symbols_asked, *file_name,
                         *function_name, *line, found_disc, result);
  }
  dw_restore_section_addresses(state);
  return result;
}

bool _vek_dwarf2_inliner_step(vek *handle, const char **file_name, const char **function_name, uint32_t *line,
                              vek_dwarf_reader_state **slot) {
  if (!slot || !*slot) return false;
  vek_dwarf_reader_state *state = *slot;
  vek_dwarf_function *fn = state->inliner_chain;
  if (!fn || !fn->caller) return false;
  *file_name = fn->call_file;
  *function_name = fn->caller->name;
  *line = static_cast<uint32_t>(fn->call_line);
  state->inliner_chain = fn->caller;
  return true;
}
