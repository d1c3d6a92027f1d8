// Test support: the symbol array of a handle through its target's slots,
// and symbols by name. Needs only the library, so fuzz targets use it too.
#ifndef VEK_TESTS_SUPPORT_SYMBOLS_H
#define VEK_TESTS_SUPPORT_SYMBOLS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "vek/format.h"
#include "vek/libvek.h"

namespace vek_test {

// What the room for the symbol array holds before the fill slot runs: not
// null, so that a test sees whether the slot wrote the entry that ends the
// array.
inline vek_symbol_record *const k_unfilled_symbol = reinterpret_cast<vek_symbol_record *>(uintptr_t{0x5a5a});

// The symbol array of H through its target's slots (the dynamic one with
// DYNAMIC), filled in exactly the room the storage bound asks for, so that
// the sanitizers catch a fill slot that writes past it; then cut after the
// entry that ends the array (which the fill slot writes, and a test may
// check is null). COUNT, when given, receives the fill slot's result, 0 for
// a bound of 0 (no table), or -1 when the bound failed; BOUND, when given,
// receives the storage bound. The array is empty unless the fill slot ran
// and succeeded.
inline std::vector<vek_symbol_record *> symbol_array(vek *h, bool dynamic = false, int64_t *count = nullptr,
                                                     int64_t *bound = nullptr) {
  const vek_format_vector *t = h->target;
  const int64_t room = dynamic ? t->dyn_symbol_storage_bound(h) : t->symbol_storage_bound(h);
  if (bound) *bound = room;
  if (count) *count = room < 0 ? -1 : 0;
  std::vector<vek_symbol_record *> table(room > 0 ? static_cast<size_t>(room) / sizeof(vek_symbol_record *) : 0,
                                         k_unfilled_symbol);
  if (table.empty()) return table;
  const int64_t n = dynamic ? t->fill_dyn_symbol_table(h, table.data()) : t->fill_symbol_table(h, table.data());
  if (count) *count = n;
  if (n < 0) return {};
  table.resize(static_cast<size_t>(n) + 1);
  return table;
}

// The NTH (from 0) symbol called NAME in SYMBOLS, an array that a null
// entry or its end ends; null when there is none.
inline vek_symbol_record *symbol_named(const std::vector<vek_symbol_record *> &symbols, const char *name,
                                       int nth = 0) {
  for (vek_symbol_record *s : symbols) {
    if (!s) break;
    if (s->name && std::strcmp(s->name, name) == 0 && nth-- == 0) return s;
  }
  return nullptr;
}

}  // namespace vek_test

#endif
