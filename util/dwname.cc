// Lookups of DWARF constant names over the tables of dwname_tables.cc.
#include "util/dwname.h"

// Tries the direct index first and searches only values at or above dense_count, so the cost
// hardly depends on table size.
const char *dwname_lookup(const dwname_table &table, uint32_t value) {
  // A null slot is final, since the dense part already holds every entry below dense_count. For
  // tags that is 0x4c: 0x4b is indexed, 0x4c searched.
  if (value < table.dense_count) return table.dense[value];
  // Binary search over the ascending entries.
  size_t lo = 0, hi = table.count;
  // A match, if present, lies in [lo, hi); an empty table skips the loop.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint32_t v = table.entries[mid].value;
    if (v == value) return table.entries[mid].name;
    // Dropping mid guarantees progress: with hi == lo + 1, mid equals lo, and lo = mid would loop
    // forever.
    if (v < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// Families reuse numbers, so the table decides the meaning: 0x11 is DW_TAG_compile_unit here but
// DW_AT_low_pc in dwname_at.
const char *dwname_tag(uint32_t value) { return dwname_lookup(dwname_tag_table, value); }
const char *dwname_form(uint32_t value) { return dwname_lookup(dwname_form_table, value); }
const char *dwname_at(uint32_t value) { return dwname_lookup(dwname_at_table, value); }
const char *dwname_op(uint32_t value) { return dwname_lookup(dwname_op_table, value); }
const char *dwname_ate(uint32_t value) { return dwname_lookup(dwname_ate_table, value); }
const char *dwname_cfa(uint32_t value) { return dwname_lookup(dwname_cfa_table, value); }
// Dense only below 0x06; larger values are searched.
const char *dwname_idx(uint32_t value) { return dwname_lookup(dwname_idx_table, value); }
const char *dwname_ut(uint32_t value) { return dwname_lookup(dwname_ut_table, value); }
const char *dwname_lns(uint32_t value) { return dwname_lookup(dwname_lns_table, value); }
const char *dwname_lne(uint32_t value) { return dwname_lookup(dwname_lne_table, value); }
const char *dwname_lnct(uint32_t value) { return dwname_lookup(dwname_lnct_table, value); }
const char *dwname_rle(uint32_t value) { return dwname_lookup(dwname_rle_table, value); }
const char *dwname_lle(uint32_t value) { return dwname_lookup(dwname_lle_table, value); }
const char *dwname_macro(uint32_t value) { return dwname_lookup(dwname_macro_table, value); }
const char *dwname_macinfo(uint32_t value) { return dwname_lookup(dwname_macinfo_table, value); }
