/*
 * Tests the functions that turn a DWARF constant's number into its name, one lookup per family of
 * constants, from five angles: hand-picked cases, the constant lists of util/dwconst.h, the ranges
 * the standards assign, the tables behind the lookups, and outside tools. The family list ties
 * each lookup to its table and name prefix, and the case labels and table tests go through it. The
 * outside check writes raw DWARF bytes, has them assembled and dumped, and parses the text back
 * into maps from value to name. That collection runs once, on first use, and leaves an error
 * string that the test checks before comparing.
 */
#include "util/dwname.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/commands.h"
#include "tests/support/scratch.h"
#include "util/dwconst.h"

namespace {

using lookup_fn = const char *(*)(uint32_t);

// Ties one lookup to the table it should answer from. The label goes into generated test names as
// well as failure messages, so it has to stay within letters, digits and underscores.
struct family {
  const char *label;
  lookup_fn lookup;
  const dwname_table *table;
  const char *prefix;
};

// A new family needs a row here as well as in k_constant_families. Without one, its cases are
// labelled "unknown", the table tests pass over it, and the entry total in
// EveryConstantNamesItsValue falls short of the constants counted there.
const family k_families[] = {
    {"tag", dwname_tag, &dwname_tag_table, "DW_TAG_"},
    {"form", dwname_form, &dwname_form_table, "DW_FORM_"},
    {"at", dwname_at, &dwname_at_table, "DW_AT_"},
    {"op", dwname_op, &dwname_op_table, "DW_OP_"},
    {"ate", dwname_ate, &dwname_ate_table, "DW_ATE_"},
    {"cfa", dwname_cfa, &dwname_cfa_table, "DW_CFA_"},
    {"idx", dwname_idx, &dwname_idx_table, "DW_IDX_"},
    {"ut", dwname_ut, &dwname_ut_table, "DW_UT_"},
    {"lns", dwname_lns, &dwname_lns_table, "DW_LNS_"},
    {"lne", dwname_lne, &dwname_lne_table, "DW_LNE_"},
    {"lnct", dwname_lnct, &dwname_lnct_table, "DW_LNCT_"},
    {"rle", dwname_rle, &dwname_rle_table, "DW_RLE_"},
    {"lle", dwname_lle, &dwname_lle_table, "DW_LLE_"},
    {"macro", dwname_macro, &dwname_macro_table, "DW_MACRO_"},
    {"macinfo", dwname_macinfo, &dwname_macinfo_table, "DW_MACINFO_"},
};

// ---------------------------------------------------------------------------
// Named cases: standard values, vendor values, values shared by two vendors,
// the user-range markers and values without a name (null).

struct name_case {
  lookup_fn lookup;
  uint32_t value;
  const char *name;  // null: no name
};

// A case's name: its family's label and the value, as "lne_0x16".
std::string name_case_label(const name_case &c) {
  // Stays "unknown" when the case's function pointer matches no family row. The match is by
  // pointer, so the order of the rows in k_families has no effect as long as each lookup appears
  // once.
  std::string label = "unknown";
  for (const family &f : k_families)
    if (f.lookup == c.lookup) label = f.label;
  char buf[32];
  // The # flag writes 0x before nonzero values only, so value 0 of the tag family becomes "tag_0"
  // while 0x11 becomes "tag_0x11". The longest result, "_0xffffffff", is well within the buffer.
  std::snprintf(buf, sizeof buf, "_%#x", c.value);
  return label + buf;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// The null test is needed because streaming a null char pointer to an ostream is undefined.
void PrintTo(const name_case &c, std::ostream *os) { *os << name_case_label(c) << " -> " << (c.name ? c.name : "(null)"); }

// GoogleTest wants parameter names that are unique within one instantiation, so the same lookup
// and value must not be listed twice in a case array.
std::string name_case_name(const testing::TestParamInfo<name_case> &info) { return name_case_label(info.param); }

class DwnameCase : public testing::TestWithParam<name_case> {};

TEST_P(DwnameCase, GivesTheName) {
  const name_case &c = GetParam();
  const char *got = c.lookup(c.value);
  // A separate branch for null lets a wrong answer be printed: the streamed text is evaluated only
  // when the expectation fails, and got is then not null. The other branch compares characters
  // rather than addresses, and EXPECT_STREQ accepts a null got as a plain mismatch.
  if (c.name == nullptr)
    EXPECT_EQ(got, nullptr) << got;
  else
    EXPECT_STREQ(got, c.name);
}

// Besides ordinary names, the rows probe gaps inside the standard range (0x06, 0x14, 0x3e), the
// first value past it (0x4c) and both sides of vendor blocks, such as 0x410a and 0x410b. The row
// 0x10000 guards the width of the argument: cut to 16 bits it would become 0 and wrongly yield
// DW_TAG_padding.
const name_case k_tag_cases[] = {
    {dwname_tag, 0x00, "DW_TAG_padding"},
    {dwname_tag, 0x01, "DW_TAG_array_type"},
    {dwname_tag, 0x06, nullptr},
    {dwname_tag, 0x11, "DW_TAG_compile_unit"},
    {dwname_tag, 0x14, nullptr},
    {dwname_tag, 0x3e, nullptr},
    {dwname_tag, 0x41, "DW_TAG_type_unit"},
    {dwname_tag, 0x4a, "DW_TAG_skeleton_unit"},
    {dwname_tag, 0x4b, "DW_TAG_immutable_type"},
    {dwname_tag, 0x4c, nullptr},
    {dwname_tag, 0x4080, nullptr},  // DW_TAG_lo_user
    {dwname_tag, 0x4081, "DW_TAG_MIPS_loop"},
    {dwname_tag, 0x4090, "DW_TAG_HP_array_descriptor"},
    {dwname_tag, 0x4092, "DW_TAG_HP_Bliss_field_set"},
    {dwname_tag, 0x4101, "DW_TAG_format_label"},
    {dwname_tag, 0x4102, "DW_TAG_function_template"},
    {dwname_tag, 0x4103, "DW_TAG_class_template"},
    {dwname_tag, 0x4106, "DW_TAG_GNU_template_template_param"},
    {dwname_tag, 0x410a, "DW_TAG_GNU_call_site_parameter"},
    {dwname_tag, 0x410b, nullptr},
    {dwname_tag, 0x4200, "DW_TAG_APPLE_property"},
    {dwname_tag, 0x420d, "DW_TAG_SUN_fortran_vax_structure"},
    {dwname_tag, 0x42ff, nullptr},  // DW_TAG_SUN_hi
    {dwname_tag, 0x5111, "DW_TAG_ALTIUM_rom"},
    {dwname_tag, 0x8765, "DW_TAG_upc_shared_type"},
    {dwname_tag, 0x8767, "DW_TAG_upc_relaxed_type"},
    {dwname_tag, 0xa000, "DW_TAG_PGI_kanji_type"},
    {dwname_tag, 0xa020, "DW_TAG_PGI_interface_block"},
    {dwname_tag, 0xb004, "DW_TAG_BORLAND_Delphi_variant"},
    {dwname_tag, 0xffff, nullptr},  // DW_TAG_hi_user
    {dwname_tag, 0x10000, nullptr},
    {dwname_tag, 0xffffffff, nullptr},
};

const name_case k_form_cases[] = {
    {dwname_form, 0x00, nullptr},
    {dwname_form, 0x01, "DW_FORM_addr"},
    {dwname_form, 0x02, nullptr},
    {dwname_form, 0x0e, "DW_FORM_strp"},
    {dwname_form, 0x19, "DW_FORM_flag_present"},
    {dwname_form, 0x21, "DW_FORM_implicit_const"},
    {dwname_form, 0x25, "DW_FORM_strx1"},
    {dwname_form, 0x2c, "DW_FORM_addrx4"},
    {dwname_form, 0x2d, nullptr},
    {dwname_form, 0x1f00, nullptr},
    {dwname_form, 0x1f01, "DW_FORM_GNU_addr_index"},
    {dwname_form, 0x1f02, "DW_FORM_GNU_str_index"},
    {dwname_form, 0x1f03, nullptr},
    {dwname_form, 0x1f20, "DW_FORM_GNU_ref_alt"},
    {dwname_form, 0x1f21, "DW_FORM_GNU_strp_alt"},
    {dwname_form, 0x2001, "DW_FORM_LLVM_addrx_offset"},
    {dwname_form, 0xffffffff, nullptr},
};

// Several vendors use the same attribute numbers, and a lookup can return one name only, so these
// rows pin down which one wins. At 0x2001 it is the MIPS name, at 0x2010 the HP name and at 0x2201
// the VMS name. Changing a winner means changing the row here and possibly k_oracle_exceptions,
// which lists the places where the outside tool prefers another name.
const name_case k_at_cases[] = {
    {dwname_at, 0x00, nullptr},
    {dwname_at, 0x01, "DW_AT_sibling"},
    {dwname_at, 0x04, nullptr},
    {dwname_at, 0x0c, "DW_AT_bit_offset"},
    {dwname_at, 0x2e, "DW_AT_bit_stride"},
    {dwname_at, 0x51, "DW_AT_byte_stride"},
    {dwname_at, 0x75, nullptr},
    {dwname_at, 0x8c, "DW_AT_loclists_base"},
    {dwname_at, 0x8d, nullptr},
    {dwname_at, 0x2000, "DW_AT_HP_block_index"},  // DW_AT_lo_user
    {dwname_at, 0x2001, "DW_AT_MIPS_fde"},        // not DW_AT_HP_unmodifiable
    {dwname_at, 0x2005, "DW_AT_MIPS_loop_unroll_factor"},
    {dwname_at, 0x200b, "DW_AT_MIPS_has_inlines"},
    {dwname_at, 0x2010, "DW_AT_HP_actuals_stmt_list"},
    {dwname_at, 0x201c, nullptr},
    {dwname_at, 0x2029, "DW_AT_HP_is_result_param"},
    {dwname_at, 0x2101, "DW_AT_sf_names"},
    {dwname_at, 0x2106, "DW_AT_body_end"},
    {dwname_at, 0x2119, "DW_AT_GNU_macros"},
    {dwname_at, 0x211b, nullptr},
    {dwname_at, 0x2130, "DW_AT_GNU_dwo_name"},
    {dwname_at, 0x2138, "DW_AT_GNU_entry_view"},
    {dwname_at, 0x2201, "DW_AT_VMS_rtnbeg_pd_address"},  // not DW_AT_SUN_template
    {dwname_at, 0x223b, "DW_AT_SUN_fortran_based"},
    {dwname_at, 0x2301, "DW_AT_use_GNAT_descriptive_type"},
    {dwname_at, 0x2305, "DW_AT_GNU_bias"},
    {dwname_at, 0x3210, "DW_AT_upc_threads_scaled"},
    {dwname_at, 0x3a02, "DW_AT_PGI_lstride"},
    {dwname_at, 0x3b31, "DW_AT_BORLAND_closure"},
    {dwname_at, 0x3e02, "DW_AT_LLVM_sysroot"},
    {dwname_at, 0x3fe1, "DW_AT_APPLE_optimized"},
    {dwname_at, 0x3fed, "DW_AT_APPLE_property"},
    {dwname_at, 0x3fff, nullptr},  // DW_AT_hi_user
    {dwname_at, 0x4000, nullptr},
    {dwname_at, 0xffffffff, nullptr},
};

// The first and last members of the numbered runs are checked, lit0 to lit31 at 0x30 to 0x4f, reg
// at 0x50 to 0x6f and breg at 0x70 to 0x8f, so a run that is shifted or short by one shows up at
// its edge.
const name_case k_op_cases[] = {
    {dwname_op, 0x00, nullptr},
    {dwname_op, 0x03, "DW_OP_addr"},
    {dwname_op, 0x04, nullptr},
    {dwname_op, 0x07, nullptr},
    {dwname_op, 0x30, "DW_OP_lit0"},
    {dwname_op, 0x4f, "DW_OP_lit31"},
    {dwname_op, 0x50, "DW_OP_reg0"},
    {dwname_op, 0x6f, "DW_OP_reg31"},
    {dwname_op, 0x70, "DW_OP_breg0"},
    {dwname_op, 0x8f, "DW_OP_breg31"},
    {dwname_op, 0x9f, "DW_OP_stack_value"},
    {dwname_op, 0xa9, "DW_OP_reinterpret"},
    {dwname_op, 0xaa, nullptr},
    {dwname_op, 0xe0, "DW_OP_GNU_push_tls_address"},  // DW_OP_lo_user
    {dwname_op, 0xe6, "DW_OP_HP_tls"},
    {dwname_op, 0xe7, nullptr},
    {dwname_op, 0xea, "DW_OP_AARCH64_operation"},
    {dwname_op, 0xf0, "DW_OP_GNU_uninit"},
    {dwname_op, 0xf8, "DW_OP_PGI_omp_thread_num"},
    {dwname_op, 0xfd, "DW_OP_GNU_variable_value"},
    {dwname_op, 0xfe, nullptr},
    {dwname_op, 0xff, nullptr},  // DW_OP_hi_user
    {dwname_op, 0x100, nullptr},
    {dwname_op, 0xffffffff, nullptr},
};

const name_case k_ate_cases[] = {
    {dwname_ate, 0x00, "DW_ATE_void"},
    {dwname_ate, 0x01, "DW_ATE_address"},
    {dwname_ate, 0x10, "DW_ATE_UTF"},
    {dwname_ate, 0x12, "DW_ATE_ASCII"},
    {dwname_ate, 0x13, nullptr},
    {dwname_ate, 0x80, "DW_ATE_HP_float80"},  // DW_ATE_lo_user
    {dwname_ate, 0x86, "DW_ATE_HP_imaginary_float128"},
    {dwname_ate, 0x87, nullptr},
    {dwname_ate, 0x90, "DW_ATE_HP_VAX_complex_float_d"},
    {dwname_ate, 0xff, nullptr},  // DW_ATE_hi_user
    {dwname_ate, 0x100, nullptr},
};

// Three call-frame instructions keep their opcode in the top two bits and an operand in the low
// six. The lookup names only the bare opcode, so 0x40 has a name but 0x41, the same instruction
// with operand 1, has none; a reader must mask off the operand first. Unlike in the tag family,
// the user-range markers 0x1c and 0x3f do have names here. 0x100 must give null, although its low
// byte alone would be DW_CFA_nop.
const name_case k_cfa_cases[] = {
    {dwname_cfa, 0x00, "DW_CFA_nop"},
    {dwname_cfa, 0x16, "DW_CFA_val_expression"},
    {dwname_cfa, 0x17, nullptr},
    {dwname_cfa, 0x1c, "DW_CFA_lo_user"},
    {dwname_cfa, 0x1d, "DW_CFA_MIPS_advance_loc8"},
    {dwname_cfa, 0x2c, "DW_CFA_AARCH64_negate_ra_state_with_pc"},
    {dwname_cfa, 0x2d, "DW_CFA_GNU_window_save"},
    {dwname_cfa, 0x2e, "DW_CFA_GNU_args_size"},
    {dwname_cfa, 0x2f, "DW_CFA_GNU_negative_offset_extended"},
    {dwname_cfa, 0x3e, nullptr},
    {dwname_cfa, 0x3f, "DW_CFA_hi_user"},
    {dwname_cfa, 0x40, "DW_CFA_advance_loc"},
    {dwname_cfa, 0x41, nullptr},  // advance_loc with delta 1
    {dwname_cfa, 0x7f, nullptr},
    {dwname_cfa, 0x80, "DW_CFA_offset"},
    {dwname_cfa, 0x81, nullptr},
    {dwname_cfa, 0xc0, "DW_CFA_restore"},
    {dwname_cfa, 0xc1, nullptr},
    {dwname_cfa, 0xff, nullptr},
    {dwname_cfa, 0x100, nullptr},
};

// The two ends of the user range behave differently: 0x2000 is also a GNU value and takes the GNU
// name, while 0x3fff has no other owner and is named as the marker.
const name_case k_idx_cases[] = {
    {dwname_idx, 0x00, nullptr},
    {dwname_idx, 0x01, "DW_IDX_compile_unit"},
    {dwname_idx, 0x05, "DW_IDX_type_hash"},
    {dwname_idx, 0x06, nullptr},
    {dwname_idx, 0x2000, "DW_IDX_GNU_internal"},  // DW_IDX_lo_user
    {dwname_idx, 0x2001, "DW_IDX_GNU_external"},
    {dwname_idx, 0x2002, "DW_IDX_GNU_main"},
    {dwname_idx, 0x2003, "DW_IDX_GNU_language"},
    {dwname_idx, 0x2004, "DW_IDX_GNU_linkage_name"},
    {dwname_idx, 0x2005, nullptr},
    {dwname_idx, 0x3ffe, nullptr},
    {dwname_idx, 0x3fff, "DW_IDX_hi_user"},
    {dwname_idx, 0x4000, nullptr},
};

// Both user-range markers are named in this family, but the values just inside them, such as 0x81,
// are not.
const name_case k_ut_cases[] = {
    {dwname_ut, 0x00, nullptr},
    {dwname_ut, 0x01, "DW_UT_compile"},
    {dwname_ut, 0x04, "DW_UT_skeleton"},
    {dwname_ut, 0x06, "DW_UT_split_type"},
    {dwname_ut, 0x07, nullptr},
    {dwname_ut, 0x7f, nullptr},
    {dwname_ut, 0x80, "DW_UT_lo_user"},
    {dwname_ut, 0x81, nullptr},
    {dwname_ut, 0xff, "DW_UT_hi_user"},
    {dwname_ut, 0x100, nullptr},
};

// The line-program, list and macro families.
const name_case k_program_cases[] = {
    {dwname_lns, 0x00, nullptr},
    {dwname_lns, 0x01, "DW_LNS_copy"},
    {dwname_lns, 0x09, "DW_LNS_fixed_advance_pc"},
    {dwname_lns, 0x0c, "DW_LNS_set_isa"},
    {dwname_lns, 0x0d, nullptr},
    {dwname_lne, 0x03, "DW_LNE_define_file"},
    {dwname_lne, 0x04, "DW_LNE_set_discriminator"},
    {dwname_lne, 0x05, nullptr},
    {dwname_lne, 0x16, "DW_LNE_HP_set_sequence"},
    {dwname_lne, 0x20, "DW_LNE_HP_define_proc"},
    {dwname_lne, 0x80, "DW_LNE_HP_source_file_correlation"},  // DW_LNE_lo_user
    {dwname_lne, 0xff, nullptr},                              // DW_LNE_hi_user
    {dwname_lnct, 0x05, "DW_LNCT_MD5"},
    {dwname_lnct, 0x06, nullptr},
    {dwname_lnct, 0x2000, nullptr},  // DW_LNCT_lo_user
    {dwname_lnct, 0x2001, "DW_LNCT_LLVM_source"},
    {dwname_rle, 0x00, "DW_RLE_end_of_list"},
    {dwname_rle, 0x07, "DW_RLE_start_length"},
    {dwname_rle, 0x08, nullptr},
    {dwname_lle, 0x05, "DW_LLE_default_location"},
    {dwname_lle, 0x08, "DW_LLE_start_length"},
    {dwname_lle, 0x09, "DW_LLE_GNU_view_pair"},
    {dwname_macro, 0x00, nullptr},
    {dwname_macro, 0x0c, "DW_MACRO_undef_strx"},
    {dwname_macro, 0xe0, nullptr},  // DW_MACRO_lo_user
    {dwname_macinfo, 0x04, "DW_MACINFO_end_file"},
    {dwname_macinfo, 0x05, nullptr},
    {dwname_macinfo, 0xff, "DW_MACINFO_vendor_ext"},
};

INSTANTIATE_TEST_SUITE_P(Tag, DwnameCase, testing::ValuesIn(k_tag_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Form, DwnameCase, testing::ValuesIn(k_form_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(At, DwnameCase, testing::ValuesIn(k_at_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Op, DwnameCase, testing::ValuesIn(k_op_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Ate, DwnameCase, testing::ValuesIn(k_ate_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Cfa, DwnameCase, testing::ValuesIn(k_cfa_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Idx, DwnameCase, testing::ValuesIn(k_idx_cases), name_case_name);
INSTANTIATE_TEST_SUITE_P(Ut, DwnameCase, testing::ValuesIn(k_ut_cases), name_case_name);
// This suite mixes several families, so the label in front of the value is what keeps the names
// apart: 0x05 occurs for lne, lnct, lle and macinfo, giving "lne_0x5", "lnct_0x5" and so on.
INSTANTIATE_TEST_SUITE_P(Program, DwnameCase, testing::ValuesIn(k_program_cases), name_case_name);

// ---------------------------------------------------------------------------
// The constants of util/dwconst.h against the lookups: the value of every
// constant of an X row is named by the constant's own spelling; the value of
// an A row (a user-range marker) by another name or none.

struct constant_row {
  const char *spelling;
  uint32_t value;
  bool shown;  // an X row
};

// The value column comes from the constant itself and not from the macro's second argument, so the
// tests see the number that code using the constant gets. The # operator turns the same identifier
// into the expected spelling, so the two cannot drift apart.
#define SHOWN_ROW(name, value) {#name, name, true},
#define OTHER_ROW(name, value) {#name, name, false},
// Each list macro expands to a run of braced rows, each ending in a comma, which an array
// initializer accepts. The first macro passed receives the X rows and the second the A rows.
const constant_row k_tag_constants[] = {DWCONST_TAGS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_form_constants[] = {DWCONST_FORMS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_at_constants[] = {DWCONST_ATTRS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_op_constants[] = {DWCONST_OPS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_ate_constants[] = {DWCONST_ENCODINGS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_cfa_constants[] = {DWCONST_CFA(SHOWN_ROW, OTHER_ROW)};
const constant_row k_idx_constants[] = {DWCONST_IDX(SHOWN_ROW, OTHER_ROW)};
const constant_row k_ut_constants[] = {DWCONST_UNITS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_lns_constants[] = {DWCONST_LNS(SHOWN_ROW, OTHER_ROW)};
const constant_row k_lne_constants[] = {DWCONST_LNE(SHOWN_ROW, OTHER_ROW)};
const constant_row k_lnct_constants[] = {DWCONST_LNCT(SHOWN_ROW, OTHER_ROW)};
const constant_row k_rle_constants[] = {DWCONST_RLE(SHOWN_ROW, OTHER_ROW)};
const constant_row k_lle_constants[] = {DWCONST_LLE(SHOWN_ROW, OTHER_ROW)};
const constant_row k_macro_constants[] = {DWCONST_MACRO(SHOWN_ROW, OTHER_ROW)};
const constant_row k_macinfo_constants[] = {DWCONST_MACINFO(SHOWN_ROW, OTHER_ROW)};
#undef SHOWN_ROW
#undef OTHER_ROW

// Gives arrays of different lengths a common type, so that one loop can walk them all. The rows
// stay owned by the static arrays above.
struct constant_family {
  lookup_fn lookup;
  const constant_row *rows;
  size_t count;
};

// std::size needs the real array, so the count is taken here, in the same initializer where the
// array decays to a pointer.
#define FAMILY(lookup, rows) {lookup, rows, std::size(rows)}
const constant_family k_constant_families[] = {
    FAMILY(dwname_tag, k_tag_constants),     FAMILY(dwname_form, k_form_constants),
    FAMILY(dwname_at, k_at_constants),       FAMILY(dwname_op, k_op_constants),
    FAMILY(dwname_ate, k_ate_constants),     FAMILY(dwname_cfa, k_cfa_constants),
    FAMILY(dwname_idx, k_idx_constants),     FAMILY(dwname_ut, k_ut_constants),
    FAMILY(dwname_lns, k_lns_constants),     FAMILY(dwname_lne, k_lne_constants),
    FAMILY(dwname_lnct, k_lnct_constants),   FAMILY(dwname_rle, k_rle_constants),
    FAMILY(dwname_lle, k_lle_constants),     FAMILY(dwname_macro, k_macro_constants),
    FAMILY(dwname_macinfo, k_macinfo_constants),
};
#undef FAMILY

TEST(DwnameConstants, EveryConstantNamesItsValue) {
  size_t shown = 0;
  for (const constant_family &f : k_constant_families) {
    for (size_t i = 0; i < f.count; ++i) {
      const constant_row &c = f.rows[i];
      const char *got = f.lookup(c.value);
      if (c.shown) {
        EXPECT_STREQ(got, c.spelling);
        ++shown;
      } else {
        // A marker may share its number with a vendor name, as DW_LNE_lo_user does at 0x80, where
        // the lookup gives DW_LNE_HP_source_file_correlation. It fails only if the lookup returns
        // the marker's own spelling, which means that the constant belongs in an X row. The null
        // test comes first because strcmp must not receive null.
        EXPECT_TRUE(got == nullptr || std::strcmp(got, c.spelling) != 0) << c.spelling;
      }
    }
  }
  // Every name of every table is a constant.
  size_t entries = 0;
  // The loop above shows that each X row reaches a name. Equal totals cover the other direction: a
  // table entry added without a constant raises this sum and leaves shown as it was.
  for (const family &f : k_families) entries += f.table->count;
  EXPECT_EQ(shown, entries);
  // A few spot values, as the readers use them.
  EXPECT_EQ(DW_FORM_strx3, 0x27u);
  EXPECT_EQ(DW_AT_MIPS_linkage_name, 0x2007u);
  EXPECT_EQ(DW_LNE_lo_user, DW_LNE_HP_source_file_correlation);
  EXPECT_EQ(DW_TAG_hi_user, 0xffffu);
}

// ---------------------------------------------------------------------------
// Completeness: every value of a standard range that DWARF 2 to 5 assigns has
// a name, and the values the standards leave unassigned have none.

struct standard_range {
  const char *label;
  lookup_fn lookup;
  uint32_t first, last;
  std::set<uint32_t> unassigned;
};

// The unassigned sets are exact in both directions: a gap left out of the set fails for want of a
// name, and a listed value that gains a name fails as well. For tags, 0x01 to 0x4b holds 75
// values, 7 of them unassigned, so 68 must have names.
const standard_range k_standard_ranges[] = {
    {"tag", dwname_tag, 0x01, 0x4b, {0x06, 0x07, 0x09, 0x0c, 0x0e, 0x14, 0x3e}},
    {"at",
     dwname_at,
     0x01,
     0x8c,
     {0x04, 0x05, 0x06, 0x07, 0x08, 0x0a, 0x0e, 0x0f, 0x14, 0x1f, 0x23, 0x24, 0x26, 0x28, 0x29,
      0x2b, 0x2d, 0x30, 0x75}},
    {"form", dwname_form, 0x01, 0x2c, {0x02}},
    {"op", dwname_op, 0x03, 0xa9, {0x04, 0x05, 0x07}},
    {"ate", dwname_ate, 0x01, 0x12, {}},
    {"cfa", dwname_cfa, 0x00, 0x16, {}},
    {"idx", dwname_idx, 0x01, 0x05, {}},
    {"ut", dwname_ut, 0x01, 0x06, {}},
    {"lns", dwname_lns, 0x01, 0x0c, {}},
    {"lne", dwname_lne, 0x01, 0x04, {}},
    {"lnct", dwname_lnct, 0x01, 0x05, {}},
    {"rle", dwname_rle, 0x00, 0x07, {}},
    {"lle", dwname_lle, 0x00, 0x08, {}},
    {"macro", dwname_macro, 0x01, 0x0c, {}},
    {"macinfo", dwname_macinfo, 0x01, 0x04, {}},
};

TEST(DwnameStandard, EveryAssignedValueHasAName) {
  for (const standard_range &r : k_standard_ranges) {
    for (uint32_t v = r.first; v <= r.last; ++v) {
      const char *name = r.lookup(v);
      // The value is streamed in decimal, so a failure for tag 0x3e reads "tag 62".
      if (r.unassigned.count(v))
        EXPECT_EQ(name, nullptr) << r.label << " " << v << " is unassigned";
      else
        EXPECT_NE(name, nullptr) << r.label << " " << v << " has no name";
    }
  }
}

// ---------------------------------------------------------------------------
// The tables themselves: each name carries its family's prefix, no name
// appears twice, the dense part agrees with the entries, and the lookup
// finds every entry and nothing between entries.

TEST(DwnameTables, NamesCarryTheirPrefixAndAreUnique) {
  size_t total = 0;
  for (const family &f : k_families) {
    // Starts empty for each family, so uniqueness is checked within a family; the prefix check
    // separates names of different families.
    std::set<std::string> seen;
    for (size_t i = 0; i < f.table->count; ++i) {
      const char *name = f.table->entries[i].name;
      // A fatal assertion, because the string calls below would read through a null pointer.
      ASSERT_NE(name, nullptr) << f.label;
      EXPECT_EQ(std::strncmp(name, f.prefix, std::strlen(f.prefix)), 0) << name;
      // Rejects an entry that consists of the bare prefix, which the comparison above would
      // accept.
      EXPECT_GT(std::strlen(name), std::strlen(f.prefix)) << name;
      EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
      for (const char *p = name; *p; ++p)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') << name;
    }
    total += f.table->count;
  }
  // The standards and the vendor registry together.
  EXPECT_GE(total, 650u);
}

TEST(DwnameTables, LookupFindsEveryEntryAndNothingBetween) {
  for (const family &f : k_families) {
    const dwname_table &t = *f.table;
    std::map<uint32_t, const char *> by_value;
    // A repeated value overwrites its earlier entry in the map, so a map smaller than the table
    // reveals duplicates. The test stops there, since with two entries for one value the
    // comparisons below would have no single right answer.
    for (size_t i = 0; i < t.count; ++i) by_value[t.entries[i].value] = t.entries[i].name;
    ASSERT_EQ(by_value.size(), t.count) << f.label;
    // Every dense slot matches the entries.
    for (uint32_t v = 0; v < t.dense_count; ++v) {
      auto it = by_value.find(v);
      // Compares addresses, not characters: a dense slot is expected to hold the same pointer as
      // the matching entry, and null where no entry has that value.
      EXPECT_EQ(t.dense[v], it == by_value.end() ? nullptr : it->second) << f.label << " " << v;
    }
    // Every entry, its neighbours and the ends of the 32-bit range.
    for (const auto &[value, name] : by_value) {
      EXPECT_EQ(f.lookup(value), name) << f.label << " " << value;
      // A neighbour may itself be an entry, so it is looked up in the map rather than assumed to
      // be nameless. For the value 0 the subtraction wraps to 0xffffffff, which is well defined
      // for unsigned numbers and must give null.
      for (uint32_t n : {value - 1, value + 1}) {
        auto it = by_value.find(n);
        EXPECT_EQ(f.lookup(n), it == by_value.end() ? nullptr : it->second)
            << f.label << " " << n;
      }
    }
    EXPECT_EQ(f.lookup(0xffffffffu), nullptr) << f.label;
    // The lowest value with the top bit set, which would turn negative if a search compared the
    // values as signed 32-bit integers.
    EXPECT_EQ(f.lookup(0x80000000u), nullptr) << f.label;
  }
}

// ---------------------------------------------------------------------------
// Cross-check against independent readers, used only for the value to name
// mapping: llvm-dwarfdump for tags, attributes, forms, base-type encodings
// and operations (read back from a small object built here), and pyelftools
// for call-frame instructions, unit types, line-program opcodes and content
// types and list entry kinds. A value that an oracle names
// must carry the same name here, except for the values listed below: where
// the registry has two names and this table keeps the other one, where the
// oracle spells a name differently from the registry, and where it knows a
// draft name the standard dropped. Values that only this table names (vendor
// extensions an oracle lacks) are not checked here.

struct oracle_exception {
  const char *family;
  uint32_t value;
  const char *oracle_name;
};

// The spelling is part of the match, so if a tool starts printing another name for one of these
// values, the exception no longer applies and the values are compared again. Rows that match
// nothing are not reported; a stale row has to be found by hand.
const oracle_exception k_oracle_exceptions[] = {
    {"tag", 0x42ff, "DW_TAG_SUN_hi"},  // end marker of Sun's block
    {"tag", 0x8765, "DW_TAG_UPC_shared_type"},  // upper-case spellings of UPC
    {"tag", 0x8766, "DW_TAG_UPC_strict_type"},
    {"tag", 0x8767, "DW_TAG_UPC_relaxed"},
    {"at", 0x75, "DW_AT_dwo_id"},  // DWARF 5 draft name; reserved in the standard
    {"at", 0x2010, "DW_AT_MIPS_assumed_shape_dopetype"},  // HP's names kept
    {"at", 0x2011, "DW_AT_MIPS_assumed_size"},
    {"at", 0x2026, "DW_AT_DW_AT_INTEL_other_endian"},  // doubled prefix
    {"at", 0x2201, "DW_AT_SUN_template"},  // VMS's name kept
    {"at", 0x222a, "DW_AT_SUN_90_pointer"},  // misspelt DW_AT_SUN_f90_pointer
    {"at", 0x2900, "DW_AT_GO_kind"},  // upper-case spellings of Go's names
    {"at", 0x2901, "DW_AT_GO_key"},
    {"at", 0x2902, "DW_AT_GO_elem"},
    {"at", 0x2903, "DW_AT_GO_embedded_field"},
    {"at", 0x2904, "DW_AT_GO_runtime_type"},
    {"at", 0x3210, "DW_AT_UPC_threads_scaled"},
    {"ate", 0x81, "DW_ATE_HP_complex_float"},  // short of DW_ATE_HP_complex_float80
    {"ate", 0x85, "DW_ATE_HP_imaginary_float90"},  // misspelt ..._float80
};

bool is_oracle_exception(const char *family, uint32_t value, const std::string &name) {
  for (const oracle_exception &e : k_oracle_exceptions)
    if (std::strcmp(e.family, family) == 0 && e.value == value && name == e.oracle_name)
      return true;
  return false;
}

// Appends v as unsigned LEB128: seven bits per byte, lowest first, with the top bit set on each
// byte but the last. The loop tests at the end so that 0 still produces one byte. For 0x4080 the
// output is 0x80, 0x81, 0x01.
void put_uleb(std::string &out, uint64_t v) {
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
}

using vek_test::run;
using vek_test::write_file;

// The leading DW_xxx_ identifier of text, or "" when text does not start
// with prefix or names an unknown value ("DW_TAG_unknown_4085").
std::string leading_name(const std::string &text, const char *prefix) {
  if (text.compare(0, std::strlen(prefix), prefix) != 0) return "";
  size_t end = 0;
  // Stops at the first character that cannot be part of an identifier, so a tab, a space or a
  // closing bracket after the name is dropped. The cast matters because isalnum is undefined for
  // negative char values.
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
    ++end;
  std::string name = text.substr(0, end);
  if (name.find("_unknown_") != std::string::npos) return "";
  return name;
}

using oracle_map = std::map<uint32_t, std::string>;

// Holds what the tools reported, one map per family. An empty error means that the collection
// finished; otherwise the maps may be partly filled and should not be compared.
struct oracle_names {
  oracle_map tag, at, form, ate, op, cfa, ut, lns, lne, lnct, rle, lle;
  std::string error;
};

constexpr uint32_t k_attr_scan_end = 0x4000;  // attributes and forms 1 .. 0x3fff
constexpr uint32_t k_tag_scan_end = 0x10000;  // tags 1 .. 0xffff

// Abbreviation 1 lists every attribute value with DW_FORM_data1, abbreviation
// 2 every form value under DW_AT_name, and abbreviations 3 on each one tag.
std::string abbrev_scan_bytes() {
  std::string b;
  put_uleb(b, 1);
  put_uleb(b, 0x11);
  b.push_back(0);
  // The a-th pair carries attribute number a, and collect_oracle_names relies on that: it recovers
  // the number by counting printed rows. Counting starts at 1 because a zero name with a zero form
  // ends the list.
  for (uint32_t a = 1; a < k_attr_scan_end; ++a) {
    put_uleb(b, a);
    put_uleb(b, 0x0b);
  }
  b.append(2, '\0');
  put_uleb(b, 2);
  put_uleb(b, 0x11);
  b.push_back(0);
  for (uint32_t f = 1; f < k_attr_scan_end; ++f) {
    put_uleb(b, 0x03);
    put_uleb(b, f);
    // Without this byte a reader would take the next pair's 0x03 as the constant, and each pair
    // after it would be read out of step.
    if (f == 0x21) b.push_back(0);  // DW_FORM_implicit_const carries its value
  }
  b.append(2, '\0');
  for (uint32_t t = 1; t < k_tag_scan_end; ++t) {
    // Codes 1 and 2 are taken, so tag t gets code t + 2; for example tag 0x11 has code 19. The
    // parser subtracts the 2 again.
    put_uleb(b, t + 2);
    put_uleb(b, t);
    b.push_back(0);
    b.append(2, '\0');
  }
  // A zero code ends the abbreviation table.
  b.push_back(0);
  return b;
}

// A DWARF 4 unit with one base type per encoding byte and one variable per
// operation byte, each operation followed by zero bytes enough for its
// operands.
void info_scan_bytes(std::string *abbrev, std::string *info) {
  *abbrev = std::string("\x01\x11\x01\x00\x00"
                        "\x02\x24\x00\x3e\x0b\x00\x00"
                        "\x03\x34\x00\x02\x18\x00\x00"
                        "\x00",
                        20);
  std::string dies;
  dies.push_back(1);
  // The order of these entries is the only link between an encoding and its printed line, since
  // the reader side counts lines from 0. The same holds for the operations below.
  for (int v = 0; v < 256; ++v) {
    dies.push_back(2);
    dies.push_back(static_cast<char>(v));
  }
  for (int op = 0; op < 256; ++op) {
    dies.push_back(3);
    // The length of the expression: the operation byte and nine zero bytes. That leaves room for
    // an eight-byte address operand. Left-over zeros may be decoded as further operations, but
    // only the first name on the line is used later.
    dies.push_back(10);
    dies.push_back(static_cast<char>(op));
    dies.append(9, '\0');
  }
  // The null entry that closes the unit's list of children.
  dies.push_back(0);
  std::string body;
  body += std::string("\x04\x00", 2);      // version 4
  body += std::string("\0\0\0\0", 4);      // abbreviation offset
  body.push_back(8);                       // address size
  body += dies;
  info->clear();
  // The unit length, four bytes, lowest first, not counting itself. The entries take 1 + 512 +
  // 3072 + 1 = 3586 bytes and the header fields before them 7, so the length is 3593, or 0x0e09,
  // written as 09 0e 00 00.
  for (int i = 0; i < 4; ++i) info->push_back(static_cast<char>(body.size() >> (8 * i)));
  *info += body;
}

// Builds two objects, one with the abbreviation scan and one with the small unit, then fills the
// maps from three tool runs. A command that fails ends the work at once with a message in error.
oracle_names collect_oracle_names() {
  oracle_names r;
  vek_test::scratch_dir scratch;
  const std::string &dir = scratch.path();
  std::string abbrev2, info;
  info_scan_bytes(&abbrev2, &info);
  // The bytes go to files of their own and are pulled in with .incbin, so the assembler copies
  // them unchanged into the named sections and does not interpret them.
  write_file(dir + "/scan_abbrev.bin", abbrev_scan_bytes());
  write_file(dir + "/info_abbrev.bin", abbrev2);
  write_file(dir + "/info.bin", info);
  write_file(dir + "/scan.s", "\t.section .debug_abbrev,\"\",@progbits\n\t.incbin \"" + dir +
                                  "/scan_abbrev.bin\"\n");
  write_file(dir + "/info.s", "\t.section .debug_abbrev,\"\",@progbits\n\t.incbin \"" + dir +
                                  "/info_abbrev.bin\"\n\t.section .debug_info,\"\",@progbits\n"
                                  "\t.incbin \"" + dir + "/info.bin\"\n");
  int st;
  std::string out;
  for (const char *obj : {"scan", "info"}) {
    out = run("llvm-mc -filetype=obj -triple x86_64-linux-gnu -o " + dir + "/" + obj +
                          ".o " + dir + "/" + obj + ".s 2>&1",
                      &st);
    if (st != 0) {
      r.error = "llvm-mc failed: " + out;
      return r;
    }
  }

  std::string abbrevs = run("llvm-dwarfdump --debug-abbrev " + dir + "/scan.o", &st);
  if (st != 0) {
    r.error = "llvm-dwarfdump --debug-abbrev failed";
    return r;
  }
  std::istringstream in(abbrevs);
  std::string line;
  long code = 0;
  uint32_t attr_pos = 0;
  while (std::getline(in, line)) {
    // A line opening with a bracket starts a new abbreviation, so the position count begins again.
    // Codes from 3 on carry one tag each, and their names are taken from this line.
    if (line.size() > 1 && line[0] == '[') {
      code = std::strtol(line.c_str() + 1, nullptr, 10);
      attr_pos = 0;
      if (code >= 3) {
        size_t sp = line.find(' ');
        // If the line has no space, sp is npos and sp + 1 wraps to 0. The whole line is then
        // passed on, and since it starts with a bracket, leading_name returns an empty string.
        std::string name = leading_name(line.substr(sp + 1), "DW_TAG_");
        if (!name.empty()) r.tag[static_cast<uint32_t>(code - 2)] = name;
      }
    } else if (line.size() > 1 && line[0] == '\t' && (code == 1 || code == 2)) {
      // Counted before anything can skip the row. An unknown attribute or form still takes up its
      // position, and missing one would shift every later number.
      ++attr_pos;
      size_t tab = line.find('\t', 1);
      if (tab == std::string::npos) continue;
      if (code == 1) {
        std::string name = leading_name(line.substr(1), "DW_AT_");
        if (!name.empty()) r.at[attr_pos] = name;
      } else {
        std::string name = leading_name(line.substr(tab + 1), "DW_FORM_");
        if (!name.empty()) r.form[attr_pos] = name;
      }
    }
  }

  std::string dies = run("llvm-dwarfdump --debug-info " + dir + "/info.o", &st);
  if (st != 0) {
    r.error = "llvm-dwarfdump --debug-info failed";
    return r;
  }
  std::istringstream din(dies);
  uint32_t enc = 0, op = 0;
  while (std::getline(din, line)) {
    size_t p;
    if ((p = line.find("DW_AT_encoding\t(")) != std::string::npos) {
      // Both search strings are 16 characters long, counting the tab and the bracket, so p + 16 is
      // where the name begins.
      std::string name = leading_name(line.substr(p + 16), "DW_ATE_");
      if (!name.empty()) r.ate[enc] = name;
      // Advances even when the tool knows no name for the value, which keeps the count equal to
      // the byte stored in the entry.
      ++enc;
    } else if ((p = line.find("DW_AT_location\t(")) != std::string::npos) {
      std::string name = leading_name(line.substr(p + 16), "DW_OP_");
      if (!name.empty()) r.op[op] = name;
      ++op;
    }
  }
  // One line too few or too many would pair names with the wrong numbers, so the totals must be
  // exact. There is no return here, but the error still stops the test before any comparison.
  if (enc != 256 || op != 256) r.error = "llvm-dwarfdump did not show every test entry";

  // pyelftools: call-frame instruction names and unit types.
  std::string py = run(
      "/usr/bin/python3 -c '"
      "from elftools.dwarf.callframe import instruction_name\n"
      "from elftools.dwarf.enums import ENUM_DW_UT\n"
      "for v in list(range(0x40)) + [0x40, 0x80, 0xc0]:\n"
      "    try: print(\"cfa\", v, instruction_name(v))\n"
      "    except KeyError: pass\n"
      "for n, v in ENUM_DW_UT.items(): print(\"ut\", v, n)\n"
      "from elftools.dwarf import constants, enums\n"
      "for n in dir(constants):\n"
      "    if n.startswith((\"DW_LNS_\", \"DW_LNE_\")): print(n[3:6].lower(), getattr(constants, n), n)\n"
      "for fam, e in ((\"lnct\", enums.ENUM_DW_LNCT), (\"rle\", enums.ENUM_DW_RLE), (\"lle\", enums.ENUM_DW_LLE)):\n"
      "    for n, v in e.items(): print(fam, v, n)\n"
      "' 2>&1",
      &st);
  if (st != 0) {
    r.error = "pyelftools failed: " + py;
    return r;
  }
  std::istringstream pin(py);
  while (std::getline(pin, line)) {
    std::istringstream ls(line);
    std::string fam, name;
    uint32_t v;
    // Lines that do not hold a word, an unsigned number and a name are skipped, which also passes
    // over other text that the merged error stream may bring in.
    if (!(ls >> fam >> v >> name)) continue;
    if (fam == "cfa") r.cfa[v] = name;
    // Stored ahead of the marker filter on purpose of the data: dwname_ut names its lo_user and
    // hi_user values, so they can be compared, whereas the families below must drop theirs. At
    // 0x80, for instance, dwname_lne gives an HP name and not DW_LNE_lo_user.
    if (fam == "ut" && name.rfind("DW_UT_", 0) == 0) r.ut[v] = name;
    // The markers of the user ranges are constants without a table entry.
    bool marker = name.size() > 8 && (name.compare(name.size() - 8, 8, "_lo_user") == 0 ||
                                      name.compare(name.size() - 8, 8, "_hi_user") == 0);
    if (marker) continue;
    if (fam == "lns") r.lns[v] = name;
    if (fam == "lne") r.lne[v] = name;
    if (fam == "lnct") r.lnct[v] = name;
    if (fam == "rle") r.rle[v] = name;
    if (fam == "lle") r.lle[v] = name;
  }
  return r;
}

const oracle_names &oracle() {
  // A function-local static is initialised on the first call, so the tools start only when the
  // oracle test runs, and later calls reuse the result, including a failed one.
  static const oracle_names names = collect_oracle_names();
  return names;
}

void compare_with_oracle(const char *family, lookup_fn lookup, const oracle_map &names,
                         size_t at_least) {
  // The loop below passes trivially on an empty map, so a change in a tool's output that defeats
  // the parser would go unnoticed without this minimum.
  EXPECT_GE(names.size(), at_least) << family << ": the oracle named too few values";
  for (const auto &[value, name] : names) {
    if (is_oracle_exception(family, value, name)) continue;
    const char *ours = lookup(value);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", value);
    // The null test must come first, because comparing a std::string with a null pointer is
    // undefined. The comparison itself is by characters.
    if (ours == nullptr || name != ours)
      ADD_FAILURE() << family << " " << hex << ": the oracle names it " << name << ", this table "
                    << (ours ? ours : "(null)");
  }
}

TEST(DwnameOracle, AgreesWithIndependentReaders) {
  const oracle_names &o = oracle();
  // Fatal, so that a missing or failing tool is reported once with its message and does not lead
  // to a series of misleading mismatches.
  ASSERT_EQ(o.error, "");
  // The last argument is the least number of names expected. Several equal the size of the
  // standard range: 18 encodings for 0x01 to 0x12, 23 call-frame instructions for 0x00 to 0x16, 9
  // location list kinds for 0x00 to 0x08. The idx, macro and macinfo families have no map and are
  // not compared here.
  compare_with_oracle("tag", dwname_tag, o.tag, 70);
  compare_with_oracle("at", dwname_at, o.at, 120);
  compare_with_oracle("form", dwname_form, o.form, 44);
  compare_with_oracle("ate", dwname_ate, o.ate, 18);
  compare_with_oracle("op", dwname_op, o.op, 160);
  compare_with_oracle("cfa", dwname_cfa, o.cfa, 23);
  compare_with_oracle("ut", dwname_ut, o.ut, 6);
  compare_with_oracle("lns", dwname_lns, o.lns, 12);
  compare_with_oracle("lne", dwname_lne, o.lne, 4);
  compare_with_oracle("lnct", dwname_lnct, o.lnct, 5);
  compare_with_oracle("rle", dwname_rle, o.rle, 8);
  compare_with_oracle("lle", dwname_lle, o.lle, 9);
}

}  // namespace
