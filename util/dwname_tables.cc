// The DWARF constant name tables, built from the lists of util/dwconst.h:
// each X row of a family is one (value, name) entry, its name the
// constant's own spelling, so the names and the constants cannot disagree.
// The static_asserts below keep each table in ascending order, because the
// lookup searches it.
#include <array>

#include "util/dwconst.h"
#include "util/dwname.h"

namespace {

#define DWNAME_ENTRY(name, value) {value, #name},
#define DWNAME_OTHER_NAME(name, value)

constexpr dwname_entry k_tags[] = {DWCONST_TAGS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_forms[] = {DWCONST_FORMS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_attrs[] = {DWCONST_ATTRS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_ops[] = {DWCONST_OPS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_encodings[] = {DWCONST_ENCODINGS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_cfa[] = {DWCONST_CFA(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_idx[] = {DWCONST_IDX(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_units[] = {DWCONST_UNITS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_lns[] = {DWCONST_LNS(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_lne[] = {DWCONST_LNE(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_lnct[] = {DWCONST_LNCT(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_rle[] = {DWCONST_RLE(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_lle[] = {DWCONST_LLE(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_macro[] = {DWCONST_MACRO(DWNAME_ENTRY, DWNAME_OTHER_NAME)};
constexpr dwname_entry k_macinfo[] = {DWCONST_MACINFO(DWNAME_ENTRY, DWNAME_OTHER_NAME)};

#undef DWNAME_ENTRY
#undef DWNAME_OTHER_NAME

// The sizes the lists had when they were written out as tables.
static_assert(std::size(k_tags) == 117 && std::size(k_forms) == 48 && std::size(k_attrs) == 309 &&
              std::size(k_ops) == 189 && std::size(k_encodings) == 37 && std::size(k_cfa) == 35 &&
              std::size(k_idx) == 11 && std::size(k_units) == 8);

template <size_t N>
constexpr bool strictly_ascending(const dwname_entry (&t)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (t[i - 1].value >= t[i].value) return false;
  return true;
}

// The dense part of a table: names of the values below D, by value.
template <uint32_t D, size_t N>
constexpr std::array<const char *, D> dense_names(const dwname_entry (&t)[N]) {
  std::array<const char *, D> d{};
  for (const dwname_entry &e : t)
    if (e.value < D) d[e.value] = e.name;
  return d;
}

// Each dense part spans the family's standard range (or all of it, where the
// family fits in a byte); the values above are found by binary search.
constexpr auto k_tags_dense = dense_names<0x4c>(k_tags);
constexpr auto k_forms_dense = dense_names<0x2d>(k_forms);
constexpr auto k_attrs_dense = dense_names<0x8d>(k_attrs);
constexpr auto k_ops_dense = dense_names<0x100>(k_ops);
constexpr auto k_encodings_dense = dense_names<0x100>(k_encodings);
constexpr auto k_cfa_dense = dense_names<0x100>(k_cfa);
constexpr auto k_idx_dense = dense_names<0x06>(k_idx);
constexpr auto k_units_dense = dense_names<0x100>(k_units);
constexpr auto k_lns_dense = dense_names<0x100>(k_lns);
constexpr auto k_lne_dense = dense_names<0x100>(k_lne);
constexpr auto k_lnct_dense = dense_names<0x06>(k_lnct);
constexpr auto k_rle_dense = dense_names<0x100>(k_rle);
constexpr auto k_lle_dense = dense_names<0x100>(k_lle);
constexpr auto k_macro_dense = dense_names<0x100>(k_macro);
constexpr auto k_macinfo_dense = dense_names<0x100>(k_macinfo);

// The binary search relies on the order.
static_assert(strictly_ascending(k_tags));
static_assert(strictly_ascending(k_forms));
static_assert(strictly_ascending(k_attrs));
static_assert(strictly_ascending(k_ops));
static_assert(strictly_ascending(k_encodings));
static_assert(strictly_ascending(k_cfa));
static_assert(strictly_ascending(k_idx));
static_assert(strictly_ascending(k_units));
static_assert(strictly_ascending(k_lns));
static_assert(strictly_ascending(k_lne));
static_assert(strictly_ascending(k_lnct));
static_assert(strictly_ascending(k_rle));
static_assert(strictly_ascending(k_lle));
static_assert(strictly_ascending(k_macro));
static_assert(strictly_ascending(k_macinfo));

// The byte-wide families lie wholly in their dense part: no search for them.
static_assert(std::end(k_ops)[-1].value < 0x100);
static_assert(std::end(k_encodings)[-1].value < 0x100);
static_assert(std::end(k_cfa)[-1].value < 0x100);
static_assert(std::end(k_units)[-1].value < 0x100);
static_assert(std::end(k_lns)[-1].value < 0x100);
static_assert(std::end(k_lne)[-1].value < 0x100);
static_assert(std::end(k_rle)[-1].value < 0x100);
static_assert(std::end(k_lle)[-1].value < 0x100);
static_assert(std::end(k_macro)[-1].value < 0x100);
static_assert(std::end(k_macinfo)[-1].value < 0x100);

template <size_t N, size_t D>
constexpr dwname_table make_table(const dwname_entry (&entries)[N],
                                  const std::array<const char *, D> &dense) {
  return {entries, N, dense.data(), static_cast<uint32_t>(D)};
}

}  // namespace

constinit const dwname_table dwname_tag_table = make_table(k_tags, k_tags_dense);
constinit const dwname_table dwname_form_table = make_table(k_forms, k_forms_dense);
constinit const dwname_table dwname_at_table = make_table(k_attrs, k_attrs_dense);
constinit const dwname_table dwname_op_table = make_table(k_ops, k_ops_dense);
constinit const dwname_table dwname_ate_table = make_table(k_encodings, k_encodings_dense);
constinit const dwname_table dwname_cfa_table = make_table(k_cfa, k_cfa_dense);
constinit const dwname_table dwname_idx_table = make_table(k_idx, k_idx_dense);
constinit const dwname_table dwname_ut_table = make_table(k_units, k_units_dense);
constinit const dwname_table dwname_lns_table = make_table(k_lns, k_lns_dense);
constinit const dwname_table dwname_lne_table = make_table(k_lne, k_lne_dense);
constinit const dwname_table dwname_lnct_table = make_table(k_lnct, k_lnct_dense);
constinit const dwname_table dwname_rle_table = make_table(k_rle, k_rle_dense);
constinit const dwname_table dwname_lle_table = make_table(k_lle, k_lle_dense);
constinit const dwname_table dwname_macro_table = make_table(k_macro, k_macro_dense);
constinit const dwname_table dwname_macinfo_table = make_table(k_macinfo, k_macinfo_dense);
