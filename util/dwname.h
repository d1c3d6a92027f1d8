// Names of DWARF constants: the numeric value of a tag, form, attribute,
// location operation, base-type encoding, call-frame instruction, name-index
// attribute, unit type, line-program opcode or content type, range-list or
// location-list entry kind or macro entry type turned into its symbolic name
// as the DWARF 2 to 5 standards and the vendor extension registry spell it
// ("DW_TAG_compile_unit", "DW_FORM_strx1", "DW_AT_GNU_macros", "DW_OP_HP_tls",
// ...). The names are those of the constants of util/dwconst.h.
//
// Every lookup returns a static string, or null when the value has no name;
// callers compose their own text for unnamed values. The lookups are called
// once per attribute when large debug sections are dumped, so each is a
// direct index over the standard range and a binary search above it.
#ifndef UTIL_DWNAME_H
#define UTIL_DWNAME_H

#include <cstddef>
#include <cstdint>

const char *dwname_tag(uint32_t value);
const char *dwname_form(uint32_t value);
const char *dwname_at(uint32_t value);
const char *dwname_op(uint32_t value);
const char *dwname_ate(uint32_t value);
const char *dwname_cfa(uint32_t value);
const char *dwname_idx(uint32_t value);
const char *dwname_ut(uint32_t value);
const char *dwname_lns(uint32_t value);
const char *dwname_lne(uint32_t value);
const char *dwname_lnct(uint32_t value);
const char *dwname_rle(uint32_t value);
const char *dwname_lle(uint32_t value);
const char *dwname_macro(uint32_t value);
const char *dwname_macinfo(uint32_t value);

// The tables behind the lookups, for code that walks every name of a family.
struct dwname_entry {
  uint32_t value;
  const char *name;
};

struct dwname_table {
  // Every named value of the family, strictly ascending by value.
  const dwname_entry *entries;
  size_t count;
  // Names of the values 0 .. dense_count - 1 (null where unnamed), so the
  // standard range is found without a search.
  const char *const *dense;
  uint32_t dense_count;
};

extern const dwname_table dwname_tag_table;
extern const dwname_table dwname_form_table;
extern const dwname_table dwname_at_table;
extern const dwname_table dwname_op_table;
extern const dwname_table dwname_ate_table;
extern const dwname_table dwname_cfa_table;
extern const dwname_table dwname_idx_table;
extern const dwname_table dwname_ut_table;
extern const dwname_table dwname_lns_table;
extern const dwname_table dwname_lne_table;
extern const dwname_table dwname_lnct_table;
extern const dwname_table dwname_rle_table;
extern const dwname_table dwname_lle_table;
extern const dwname_table dwname_macro_table;
extern const dwname_table dwname_macinfo_table;

// The name of value in table, or null.
const char *dwname_lookup(const dwname_table &table, uint32_t value);

#endif
