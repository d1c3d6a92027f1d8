// The DWARF version 1 line reader (DWARF Debugging Information Format,
// revision 1.1.0): units of ".debug" and their line tables in ".line".
//
// Traps: DIEs are linked by sibling offsets that nothing guarantees to go
// forward, so a sibling is followed only when it lies at or after the end of
// the DIE that names it and inside the section (a self or backward sibling
// would otherwise walk the same DIEs forever); a line table's entry count
// comes from its own length field and is capped by what ".line" holds before
// anything is allocated. Every byte is read through the bounded `vek_reader`.
#include "vek/dwarf1.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "vek/compress.h"
#include "vek/dwarf2.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

// DIE tags and attributes (attribute values carry their form in the low
// four bits).
constexpr uint16_t DW1_TAG_ENTRY_POINT = 0x0003;
constexpr uint16_t DW1_TAG_GLOBAL_SUBROUTINE = 0x0006;
constexpr uint16_t DW1_TAG_COMPILE_UNIT = 0x0011;
constexpr uint16_t DW1_TAG_SUBROUTINE = 0x0014;
constexpr uint16_t DW1_TAG_INLINED_SUBROUTINE = 0x001d;

constexpr uint16_t DW1_AT_SIBLING = 0x0012;
constexpr uint16_t DW1_AT_NAME = 0x0038;
constexpr uint16_t DW1_AT_STMT_LIST = 0x0106;
constexpr uint16_t DW1_AT_LOW_PC = 0x0111;
constexpr uint16_t DW1_AT_HIGH_PC = 0x0121;

enum dwarf1_form : uint16_t {
  DW1_FORM_ADDR = 1,
  DW1_FORM_REF = 2,
  DW1_FORM_BLOCK2 = 3,
  DW1_FORM_BLOCK4 = 4,
  DW1_FORM_DATA2 = 5,
  DW1_FORM_DATA4 = 6,
  DW1_FORM_DATA8 = 7,
  DW1_FORM_STRING = 8,
};

constexpr uint64_t DW1_PADDING = 5;      // a DIE of this length carries nothing
constexpr uint64_t DW1_LINE_HEADER = 8;  // table length and base address
constexpr uint64_t DW1_LINE_ENTRY = 10;  // line, position in the line, address offset

template <typename T>
T *dwarf1_pool_new(vek *handle) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records are never destroyed");
  return static_cast<T *>(vek_pool_alloc_zeroed(handle, sizeof(T)));
}

bool dwarf1_bad_die() {
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The contents of section name with its relocations applied, in a heap
// block one byte longer than the section whose last byte is NUL; null when
// the section is missing, empty of contents or unreadable.
unsigned char *dwarf1_load_section(vek *handle, const char *name, vek_symbol_record **symbols, uint64_t *size) {
  vek_section_record *s = vek_lookup_section(handle, name);
  if (!s || !(s->flags & VEK_SECF_CONTENTS)) return nullptr;
  if (vek_section_size_implausible(handle, s)) return nullptr;
  uint64_t amount = s->input_size != 0 ? s->input_size : s->size;
  if (amount == ~static_cast<uint64_t>(0)) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  unsigned char *data = static_cast<unsigned char *>(std::malloc(amount + 1));
  if (!data) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  uint64_t have = 0;
  if (s->size != 0) {
    unsigned char *contents = vek_plain_relocated_section_contents(handle, s, nullptr, symbols);
    if (!contents) {
      std::free(data);
      return nullptr;
    }
    // The service's buffer holds at least the section's size.
    have = s->size < amount ? s->size : amount;
    std::memcpy(data, contents, have);
    std::free(contents);
  }
  std::memset(data + have, 0, amount - have + 1);
  *size = amount;
  return data;
}

// The position of die's sibling when it may be followed: at or after the
// end of the DIE at position, and inside ".debug". Null otherwise.
const unsigned char *dwarf1_sibling(const vek_dwarf1_reader_state *state, const unsigned char *position,
                                    const vek_dwarf1_die *die) {
  if (die->sibling == 0) return nullptr;
  uint64_t size = static_cast<uint64_t>(state->debug_end - state->debug);
  uint64_t here = static_cast<uint64_t>(position - state->debug);
  if (die->sibling > size || die->sibling < here || die->sibling - here < die->length) return nullptr;
  return state->debug + die->sibling;
}

bool dwarf1_read_lines(vek_dwarf1_reader_state *state, vek_dwarf1_unit *unit) {
  if (!state->line) {
    uint64_t size = 0;
    state->line = dwarf1_load_section(state->handle, ".line", state->symbols, &size);
    if (!state->line) return false;
    state->line_end = state->line + size;
  }
  vek_reader r = vek_reader_make(state->line, static_cast<uint64_t>(state->line_end - state->line),
                               vek_data_big_endian(state->handle));
  unit->lines_read = true;
  unit->lines_sorted = true;
  if (!vek_fits(unit->line_offset, DW1_LINE_HEADER, r.size)) return true;
  r.off = unit->line_offset;
  int64_t length = vek_reader_u32(&r);
  uint64_t base = vek_reader_u32(&r);
  int64_t counted = (length - static_cast<int64_t>(DW1_LINE_HEADER)) / static_cast<int64_t>(DW1_LINE_ENTRY);
  uint64_t count = counted > 0 ? static_cast<uint64_t>(counted) : 0;
  // Entries are read while ".line" holds them, whatever the length says.
  uint64_t room = vek_reader_left(&r) / DW1_LINE_ENTRY;
  if (count > room) count = room;
  if (count == 0) return true;
  auto *table = static_cast<vek_dwarf1_line *>(vek_pool_alloc(state->handle, count * sizeof(vek_dwarf1_line)));
  if (!table) {
    unit->lines_read = false;
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    table[i].line = vek_reader_u32(&r);
    vek_reader_u16(&r);  // the position in the line is not used
    table[i].address = base + vek_reader_u32(&r);
    if (i > 0 && table[i].address < table[i - 1].address) unit->lines_sorted = false;
  }
  unit->line_table = table;
  unit->line_count = count;
  return true;
}

bool dwarf1_read_functions(vek_dwarf1_reader_state *state, vek_dwarf1_unit *unit) {
  const unsigned char *position = unit->first_child;
  while (position && position < state->debug_end) {
    vek_dwarf1_die die;
    if (!dwarf1_parse_die(state->handle, &die, position, state->debug_end)) {
      // The functions found so far stay and are not looked for again; a
      // unit that found none tries again (and fails again) next time.
      unit->functions_read = unit->functions != nullptr;
      return false;
    }
    if (die.tag == DW1_TAG_GLOBAL_SUBROUTINE || die.tag == DW1_TAG_SUBROUTINE ||
        die.tag == DW1_TAG_INLINED_SUBROUTINE || die.tag == DW1_TAG_ENTRY_POINT) {
      auto *fn = dwarf1_pool_new<vek_dwarf1_function>(state->handle);
      if (!fn) {
        unit->functions_read = unit->functions != nullptr;
        return false;
      }
      fn->name = die.name;
      fn->low = die.low;
      fn->high = die.high;
      fn->prev = unit->functions;
      unit->functions = fn;
    }
    position = dwarf1_sibling(state, position, &die);
  }
  unit->functions_read = true;
  return true;
}

// The entry whose address is at or below address and whose successor's is
// above it; -1 when none.
int64_t dwarf1_line_entry(const vek_dwarf1_unit *unit, uint64_t address) {
  const vek_dwarf1_line *t = unit->line_table;
  uint64_t n = unit->line_count;
  if (n < 2) return -1;
  if (!unit->lines_sorted) {
    for (uint64_t i = 0; i + 1 < n; ++i)
      if (t[i].address <= address && t[i + 1].address > address) return static_cast<int64_t>(i);
    return -1;
  }
  // With addresses that never go down, the answer is the last entry at or
  // below the address, unless that is the last entry of all.
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (t[mid].address <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0 || lo == n) return -1;
  return static_cast<int64_t>(lo - 1);
}

}  // namespace

bool dwarf1_parse_die(vek *handle, vek_dwarf1_die *die, const unsigned char *position, const unsigned char *end) {
  std::memset(die, 0, sizeof *die);
  if (!position || !end || end < position) return dwarf1_bad_die();
  vek_reader r = vek_reader_make(position, static_cast<uint64_t>(end - position), vek_data_big_endian(handle));
  uint64_t length = vek_reader_u32(&r);
  if (r.failed || length <= 4 || length > r.size) return dwarf1_bad_die();
  die->length = length;
  if (length == DW1_PADDING) return true;
  // From here on the reader ends where the DIE does.
  r.size = length;
  die->tag = vek_reader_u16(&r);
  // A fixed-size value cut by the end of the DIE ends the DIE; it is no
  // error. The reader then stands at the end, so the loop stops.
  while (vek_reader_left(&r) >= 2) {
    uint16_t attr = vek_reader_u16(&r);
    switch (attr & 0xf) {
      case DW1_FORM_ADDR: {
        uint64_t value = vek_reader_u32(&r);
        if (r.failed) break;
        if (attr == DW1_AT_LOW_PC) die->low = value;
        if (attr == DW1_AT_HIGH_PC) die->high = value;
        break;
      }
      case DW1_FORM_REF:
      case DW1_FORM_DATA4: {
        uint64_t value = vek_reader_u32(&r);
        if (r.failed) break;
        if (attr == DW1_AT_SIBLING) die->sibling = value;
        if (attr == DW1_AT_STMT_LIST) {
          die->line_offset = value;
          die->has_line_offset = 1;
        }
        break;
      }
      case DW1_FORM_BLOCK2:
      case DW1_FORM_BLOCK4: {
        uint64_t size = vek_reader_fixed(&r, (attr & 0xf) == DW1_FORM_BLOCK2 ? 2 : 4);
        if (r.failed) break;
        // The block must end inside the DIE.
        if (!vek_reader_skip(&r, size)) return dwarf1_bad_die();
        break;
      }
      case DW1_FORM_DATA2:
        vek_reader_skip(&r, 2);
        break;
      case DW1_FORM_DATA8:
        vek_reader_skip(&r, 8);
        break;
      case DW1_FORM_STRING: {
        // Unterminated inside the DIE: no name, and the DIE ends here.
        const char *text = vek_reader_cstring(&r);
        if (text && attr == DW1_AT_NAME) die->name = text;
        break;
      }
      default:
        // Forms 0 and 9 to 15 carry no value that could be skipped.
        break;
    }
  }
  return true;
}

bool dwarf1_unit_lookup(vek_dwarf1_reader_state *state, vek_dwarf1_unit *unit, uint64_t address,
                        const char **file_name, const char **function_name, uint32_t *line) {
  if (address < unit->low || address >= unit->high || !unit->has_line_offset) return false;
  if (!unit->lines_read && !dwarf1_read_lines(state, unit)) return false;
  if (!unit->functions_read && unit->first_child && !dwarf1_read_functions(state, unit)) return false;
  bool found = false;
  int64_t entry = dwarf1_line_entry(unit, address);
  if (entry >= 0) {
    if (file_name) *file_name = unit->name;
    if (line) *line = static_cast<uint32_t>(unit->line_table[entry].line);
    found = true;
  }
  for (vek_dwarf1_function *fn = unit->functions; fn; fn = fn->prev) {
    if (address >= fn->low && address < fn->high) {
      if (function_name) *function_name = fn->name;
      found = true;
      break;
    }
  }
  return found;
}

bool _vek_dwarf1_nearest_line(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                              const char **file_name, const char **function_name, uint32_t *line,
                              vek_dwarf1_reader_state **slot) {
  if (file_name) *file_name = nullptr;
  if (function_name) *function_name = nullptr;
  if (line) *line = 0;
  if (!handle || !section || !slot) return false;
  uint64_t address = section->vma + offset;

  vek_dwarf1_reader_state *state = *slot;
  if (!state) {
    state = dwarf1_pool_new<vek_dwarf1_reader_state>(handle);
    if (!state) return false;
    *slot = state;
    uint64_t size = 0;
    // Without a usable ".debug" the state stays empty and later calls fail
    // at once.
    state->debug = dwarf1_load_section(handle, ".debug", symbols, &size);
    if (!state->debug) return false;
    state->debug_end = state->debug + size;
    state->current_die = state->debug;
    state->handle = handle;
    state->symbols = symbols;
  }
  if (!state->debug) return false;

  for (vek_dwarf1_unit *unit = state->units; unit; unit = unit->prev)
    if (address >= unit->low && address < unit->high)
      return dwarf1_unit_lookup(state, unit, address, file_name, function_name, line);

  while (state->current_die < state->debug_end) {
    const unsigned char *position = state->current_die;
    vek_dwarf1_die die;
    if (!dwarf1_parse_die(handle, &die, position, state->debug_end)) return false;
    vek_dwarf1_unit *unit = nullptr;
    if (die.tag == DW1_TAG_COMPILE_UNIT) {
      unit = dwarf1_pool_new<vek_dwarf1_unit>(handle);
      if (!unit) return false;
      unit->name = die.name;
      unit->low = die.low;
      unit->high = die.high;
      unit->has_line_offset = die.has_line_offset;
      unit->line_offset = die.line_offset;
      const unsigned char *after = position + die.length;
      if (die.sibling != 0 && after < state->debug_end &&
          static_cast<uint64_t>(after - state->debug) != die.sibling)
        unit->first_child = after;
      unit->prev = state->units;
      state->units = unit;
    }
    const unsigned char *sibling = dwarf1_sibling(state, position, &die);
    state->current_die = sibling ? sibling : position + die.length;
    if (unit && address >= unit->low && address < unit->high)
      return dwarf1_unit_lookup(state, unit, address, file_name, function_name, line);
  }
  return false;
}

void _vek_dwarf1_release(vek *handle, vek_dwarf1_reader_state **slot) {
  (void)handle;
  if (!slot || !*slot) return;
  vek_dwarf1_reader_state *state = *slot;
  std::free(state->debug);
  std::free(state->line);
  state->debug = state->debug_end = nullptr;
  state->line = state->line_end = nullptr;
  state->current_die = nullptr;
  // The units point into the freed ".debug": the record is left to the
  // pool and the next lookup starts with a new one.
  *slot = nullptr;
}
