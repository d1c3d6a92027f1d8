// Lookups by symbol rather than by address: the declaration file and line
// of the function or variable a symbol names, with name index tables once
// a caller has made many such lookups; and the bias between a file's symbol
// values and its DWARF addresses.
//
// Traps: a symbol's name may be a decorated form of the DWARF name (a
// version suffix, a clone suffix), so the unit scan accepts a DWARF name
// that occurs inside the symbol's name, while the index answers exact names
// only and falls back to the scan; the index must follow units read after it
// was built, and any failure turns it off for good rather than leaving it
// half filled.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "vek/dwarf2.h"
#include "util/basic.h"
#include "util/oahash.h"
#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

// Symbol lookups made before the index tables are built.
constexpr int32_t k_lookups_before_index = 100;

bool dw_symbol_is_function(const vek_symbol_record *symbol) { return (symbol->flags & VEK_SYM_FUNCTION) != 0; }

// The size of the smallest range of fn holding address, or false.
bool dw_function_range_size(const vek_dwarf_function *fn, uint64_t address, uint64_t *size) {
  // The first range is stored inside the function and the rest are chained from it; a high of 0
  // marks a range that was never filled in. Ranges are half-open, so an address equal to high is
  // outside. With [0x100, 0x200) and [0x140, 0x150), address 0x148 gives 0x10. When nothing
  // matches, *size is left as it was.
  bool found = false;
  for (const vek_dwarf_range *r = &fn->ranges; r; r = r->next) {
    if (r->high == 0 || address < r->low || address >= r->high) continue;
    if (!found || r->high - r->low < *size) *size = r->high - r->low;
    found = true;
  }
  return found;
}

// Entry constructor handed to the hash table. A null entry asks for storage, which is sized for
// the larger index entry and taken from the table's own pool. The casts rely on the plain hash
// entry lying at the start of the index entry. The record list must start null because
// dw_index_add links new nodes in front of it.
vek_strhash_entry *dw_index_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *string) {
  if (!entry) entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_dwarf_index_entry)));
  if (!entry) return nullptr;
  entry = vek_hash_new_entry(entry, table, string);
  if (entry) reinterpret_cast<vek_dwarf_index_entry *>(entry)->records = nullptr;
  return entry;
}

// Names may repeat, so a name maps to a list of records rather than to one. The record is stored
// untyped: the function table must receive functions and the variable table variables, since
// dw_index_answer casts them back on that basis.
bool dw_index_add(vek_strhash *table, const char *name, void *record) {
  auto *entry = reinterpret_cast<vek_dwarf_index_entry *>(vek_hash_find(table, name, true, false));
  if (!entry) return false;
  auto *node = static_cast<vek_dwarf_index_node *>(vek_hash_pool_alloc(table, sizeof(vek_dwarf_index_node)));
  if (!node) return false;
  node->record = record;
  // Linking at the front makes the last record added the first one found.
  node->next = entry->records;
  entry->records = node;
  return true;
}

// Reverses in place a list linked through prev, allocating nothing: 3, 2, 1 becomes 1, 2, 3. A
// second call restores the old order, and an empty list stays null.
template <typename T>
T *dw_reverse(T *list) {
  T *out = nullptr;
  while (list) {
    T *next = list->prev;
    list->prev = out;
    out = list;
    list = next;
  }
  return out;
}

// Adds a unit's named functions and its non-stack variables with a known file to the two tables.
// Each list is turned round, walked and turned back. The resulting order matches the one
// dw_unit_symbol_line walks, so ties between equal ranges fall to the same record either way.
bool dw_index_unit(vek_dwarf_reader_state *state, vek_dwarf_unit *unit) {
  bool ok = true;
  // DIE order, so that each name's list ends up newest first.
  unit->functions = dw_reverse(unit->functions);
  for (vek_dwarf_function *f = unit->functions; f && ok; f = f->prev)
    if (f->name) ok = dw_index_add(state->function_index, f->name, f);
  // Runs even after a failed insertion, because the unit scan still walks this list once the index
  // is off.
  unit->functions = dw_reverse(unit->functions);
  unit->variables = dw_reverse(unit->variables);
  for (vek_dwarf_variable *v = unit->variables; v && ok; v = v->prev)
    if (!v->on_stack && v->decl_file && v->name) ok = dw_index_add(state->variable_index, v->name, v);
  unit->variables = dw_reverse(unit->variables);
  unit->indexed = ok;
  return ok;
}

// Returns false so that a failing caller can turn the index off and report the failure in one
// statement. The state is final: dw_symbol_nearest_line builds tables only from the OFF state.
bool dw_index_disable(vek_dwarf_reader_state *state) {
  state->index_status = DW_INDEX_DISABLED;
  return false;
}

vek_strhash *dw_index_table_new(vek *handle) {
  auto *table = static_cast<vek_strhash *>(vek_pool_alloc_zeroed(handle, sizeof(vek_strhash)));
  if (!table || !vek_hash_init_default(table, dw_index_new_entry, sizeof(vek_dwarf_index_entry))) return nullptr;
  return table;
}

// Creates the two tables; false (the index disabled) when either fails.
bool dw_index_create(vek_dwarf_reader_state *state, vek *handle) {
  state->function_index = dw_index_table_new(handle);
  state->variable_index = state->function_index ? dw_index_table_new(handle) : nullptr;
  // variable_index is null when either allocation failed, so this one test covers both. A function
  // table that did get made is disposed of, leaving neither pointer set.
  if (!state->variable_index) {
    if (state->function_index) vek_hash_dispose(state->function_index);
    state->function_index = nullptr;
    return dw_index_disable(state);
  }
  return true;
}

// The answer of the index: the function of that exact name with the smallest
// range holding address, or the first variable of that name at address.
bool dw_index_answer(vek_dwarf_reader_state *state, vek_symbol_record *symbol, uint64_t address,
                     const char **file_name, uint32_t *line) {
  if (!symbol->name) return false;
  if (dw_symbol_is_function(symbol)) {
    auto *entry = reinterpret_cast<vek_dwarf_index_entry *>(vek_hash_find(state->function_index, symbol->name,
                                                                          false, false));
    const vek_dwarf_function *best = nullptr;
    uint64_t best_size = 0;
    // An unknown name gives a null entry and so an empty walk.
    for (vek_dwarf_index_node *n = entry ? entry->records : nullptr; n; n = n->next) {
      auto *fn = static_cast<const vek_dwarf_function *>(n->record);
      uint64_t size = 0;
      // The strict comparison keeps the earlier node on a tie, which is the newer record. Of two
      // same-named functions holding the address with ranges of 0x200 and 0x40 bytes, the second
      // wins as the closer fit.
      if (dw_function_range_size(fn, address, &size) && (!best || size < best_size)) {
        best = fn;
        best_size = size;
      }
    }
    if (!best) return false;
    *file_name = best->decl_file;
    *line = static_cast<uint32_t>(best->decl_line);
    return true;
  }
  auto *entry =
      reinterpret_cast<vek_dwarf_index_entry *>(vek_hash_find(state->variable_index, symbol->name, false, false));
  for (vek_dwarf_index_node *n = entry ? entry->records : nullptr; n; n = n->next) {
    auto *var = static_cast<const vek_dwarf_variable *>(n->record);
    // A variable matches at its exact address; an address inside a larger object finds nothing.
    if (var->address != address) continue;
    *file_name = var->decl_file;
    *line = static_cast<uint32_t>(var->decl_line);
    return true;
  }
  return false;
}

// Whether unit is worth a symbol lookup at address.
bool dw_unit_worth_trying(const vek_dwarf_unit *unit, const vek_symbol_record *symbol, uint64_t address) {
  // Code ranges say nothing about where a unit's data lies, so a variable lookup must try every
  // unit. For functions the range test spares the scan of units that cannot hold the address.
  return !dw_symbol_is_function(symbol) || dw_unit_may_contain(unit, address);
}

}  // namespace

// Answers from one unit by walking its lists, without the index. The outputs are written only on
// success, so the caller can go on to the next unit after a false.
bool dw_unit_symbol_line(vek_dwarf_unit *unit, vek_symbol_record *symbol, uint64_t address, const char **file_name,
                         uint32_t *line) {
  if (!dw_unit_scan_on_demand(unit) || !symbol->name) return false;
  if (dw_symbol_is_function(symbol)) {
    const vek_dwarf_function *best = nullptr;
    uint64_t best_size = 0;
    for (const vek_dwarf_function *fn = unit->functions; fn; fn = fn->prev) {
      // The substring test is loose: the symbol foo.part.0 accepts foo, but so does foobar. The
      // range test below is what rules out the wrong function.
      if (!fn->decl_file || !fn->name || !std::strstr(symbol->name, fn->name)) continue;
      uint64_t size = 0;
      if (dw_function_range_size(fn, address, &size) && (!best || size < best_size)) {
        best = fn;
        best_size = size;
      }
    }
    if (!best) return false;
    *file_name = best->decl_file;
    *line = static_cast<uint32_t>(best->decl_line);
    return true;
  }
  for (const vek_dwarf_variable *var = unit->variables; var; var = var->prev) {
    if (var->on_stack || var->address != address || !var->decl_file || !var->name ||
        !std::strstr(symbol->name, var->name))
      continue;
    *file_name = var->decl_file;
    *line = static_cast<uint32_t>(var->decl_line);
    return true;
  }
  return false;
}

// Brings the tables up to the newest unit read. New units go to the head of file->units, and prev
// leads from a unit to the one read after it. With units 1 to 3 read and 1 indexed, this adds 2,
// then 3. With no units read, both pointers are null and there is nothing to do.
bool dw_index_catch_up(vek_dwarf_reader_state *state) {
  vek_dwarf_file *file = &state->main_file;
  if (state->indexed_up_to == file->units) return true;
  vek_dwarf_unit *u = state->indexed_up_to ? state->indexed_up_to->prev : file->first_unit;
  for (; u; u = u->prev) {
    if (!dw_unit_scan_on_demand(u) || !dw_index_unit(state, u)) return dw_index_disable(state);
    // Moved on after each unit, so that a later call resumes here and no unit is entered twice.
    state->indexed_up_to = u;
  }
  return true;
}

// Returns 1 with the outputs set, or 0. The cheapest source comes first: the index, then units
// already read, then units still to be read from the file.
int dw_symbol_nearest_line(vek_dwarf_reader_state *state, vek_symbol_record *symbol, uint64_t address,
                           const char **file_name, uint32_t *line) {
  vek_dwarf_file *file = &state->main_file;
  // The count is tested before it is raised, so the first 100 calls scan and the 101st builds the
  // tables. Counting stops once the state leaves OFF.
  if (state->index_status == DW_INDEX_OFF && state->lookup_calls++ >= k_lookups_before_index) {
    if (dw_index_create(state, file->handle) && dw_index_catch_up(state)) state->index_status = DW_INDEX_ON;
  }
  // Units may have been read since the last call, by the loop at the end of this function among
  // others, and must be indexed before the tables are consulted.
  if (state->index_status == DW_INDEX_ON && !dw_index_catch_up(state)) state->index_status = DW_INDEX_DISABLED;
  if (state->index_status == DW_INDEX_ON && dw_index_answer(state, symbol, address, file_name, line)) return 1;
  for (vek_dwarf_unit *u = file->units; u; u = u->next_unit)
    if (dw_unit_worth_trying(u, symbol, address) && dw_unit_symbol_line(u, symbol, address, file_name, line))
      return 1;
  // Each unit read here also joins file->units, so later calls find it in the loop above. Reading
  // stops at the first answer, leaving the remaining units for a later lookup.
  while (vek_dwarf_unit *u = stash_comp_unit(state, file))
    if (dw_unit_worth_trying(u, symbol, address) && dw_unit_symbol_line(u, symbol, address, file_name, line))
      return 1;
  return 0;
}

namespace {

uint32_t dw_symbol_name_hash(const void *entry) {
  return oahash_string_hash(static_cast<const vek_symbol_record *>(entry)->name);
}

// The table wants nonzero for equal, the opposite of strcmp's own result.
int dw_symbol_name_equal(const void *a, const void *b) {
  return std::strcmp(static_cast<const vek_symbol_record *>(a)->name,
                     static_cast<const vek_symbol_record *>(b)->name) == 0;
}

}  // namespace

// The bias is the DWARF low address minus the symbol's address, taken from the first function
// whose name matches a symbol. A low of 0x1020 against a symbol at 0x401020 gives -0x400000: the
// unsigned subtraction wraps and the cast makes it negative. 0 also means that no match was found.
// Only units already read are considered.
int64_t _vek_dwarf2_symbol_bias(vek_symbol_record **symbols, vek_dwarf_reader_state **slot) {
  if (!slot || !*slot || !symbols) return 0;
  vek_dwarf_reader_state *state = *slot;
  oahash_table *table =
      oahash_create_alloc(10, dw_symbol_name_hash, dw_symbol_name_equal, nullptr, mem_calloc_or_die, std::free);
  if (!table) return 0;
  for (vek_symbol_record **p = symbols; *p; ++p) {
    vek_symbol_record *sym = *p;
    if (!(sym->flags & VEK_SYM_FUNCTION) || !sym->section || !sym->name) continue;
    void **slot_of = oahash_slot(table, sym, OAHASH_INSERT);
    // The slot is overwritten even when occupied, so the last symbol of a given name is the one
    // compared.
    if (slot_of) *slot_of = sym;
  }
  int64_t result = 0;
  bool done = false;
  for (vek_dwarf_unit *u = state->main_file.units; u && !done; u = u->next_unit) {
    dw_unit_scan_on_demand(u);
    for (const vek_dwarf_function *fn = u->functions; fn && !done; fn = fn->prev) {
      if (!fn->name || fn->ranges.high == 0 || fn->ranges.low == 0) continue;
      vek_symbol_record probe{};
      probe.name = fn->name;
      auto *sym = static_cast<vek_symbol_record *>(oahash_find(table, &probe));
      if (!sym) continue;
      const vek_section_record *s = sym->section;
      // A section placed in an output section takes its address from there; otherwise its own vma
      // applies.
      uint64_t base = s->out_section ? s->out_section->vma + s->out_offset : s->vma;
      result = static_cast<int64_t>(fn->ranges.low - (sym->value + base));
      done = true;
    }
  }
  oahash_destroy(table);
  return result;
}

namespace {

bool dw_data_symbol_before(const vek_symbol_record *a, const vek_symbol_record *b) {
  // std::less gives a total order even for pointers to unrelated objects, which the built-in <
  // does not promise. The order of sections is arbitrary; what matters is that each section's
  // symbols end up together.
  if (a->section != b->section) return std::less<const vek_section_record *>()(a->section, b->section);
  return a->value < b->value;
}

dw_data_symbol_index *dw_data_symbols_build(vek *handle, vek_symbol_record **symbols) {
  uint64_t count = 0;
  auto wanted = [handle](const vek_symbol_record *sym) {
    return sym->owner == handle && sym->section && !(sym->flags & VEK_SYM_SECTION) &&
           !(sym->section->flags & VEK_SECF_CODE);
  };
  for (vek_symbol_record **p = symbols; *p; ++p)
    if (wanted(*p)) ++count;
  auto *index = static_cast<dw_data_symbol_index *>(std::calloc(1, sizeof(dw_data_symbol_index)));
  // At least one element is requested, so a null result means failure and not an empty list.
  auto *list = static_cast<vek_symbol_record **>(std::calloc(count ? count : 1, sizeof(vek_symbol_record *)));
  if (!index || !list) {
    std::free(index);
    std::free(list);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  uint64_t n = 0;
  for (vek_symbol_record **p = symbols; *p; ++p)
    if (wanted(*p)) list[n++] = *p;
  // Stable, so that symbols at one place keep their order in the array.
  std::stable_sort(list, list + n, dw_data_symbol_before);
  index->source = symbols;
  index->symbols = list;
  index->count = n;
  return index;
}

}  // namespace

// Frees the list and its header but not the symbol records, which the list merely points to.
// Clearing the pointer makes a repeated call harmless and lets dw_data_symbol_at build again.
void dw_data_symbols_free(vek_dwarf_reader_state *state) {
  if (!state->data_symbols) return;
  std::free(state->data_symbols->symbols);
  std::free(state->data_symbols);
  state->data_symbols = nullptr;
}

vek_symbol_record *dw_data_symbol_at(vek_dwarf_reader_state *state, vek *handle, vek_symbol_record **symbols,
                                     vek_section_record *section, uint64_t offset) {
  // The cached list belongs to one symbol array, recognised by its address and not by its
  // contents.
  if (state->data_symbols && state->data_symbols->source != symbols) dw_data_symbols_free(state);
  if (!state->data_symbols) state->data_symbols = dw_data_symbols_build(handle, symbols);
  if (!state->data_symbols) return nullptr;
  vek_symbol_record probe{};
  probe.section = section;
  probe.value = offset;
  vek_symbol_record **begin = state->data_symbols->symbols;
  vek_symbol_record **end = begin + state->data_symbols->count;
  vek_symbol_record **at = std::lower_bound(begin, end, &probe, dw_data_symbol_before);
  vek_symbol_record *found = nullptr;
  // Several symbols may share a place. The first global one wins; without a global, the last in
  // array order is returned. Local a, global g, local b gives g, while a and b alone give b.
  for (; at != end && (*at)->section == section && (*at)->value == offset; ++at) {
    found = *at;
    if (found->flags & VEK_SYM_GLOBAL) break;
  }
  return found;
}
