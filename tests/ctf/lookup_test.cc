// Lookups by name and by symbol: C type names, the data-object and function
// sections (indexed, sorted or not, and one-to-one with a symbol table),
// variables, enumerators and labels.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using ctf_test::opened;
using ctf_test::put_sym;

// One lookup by C type name. The cases that succeed leave err out, which makes it 0.
struct name_case {
  const char *name;
  const char *text;
  ctf_id_t want;  // CTF_ERR: fails with ERR
  int err;
};
void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class CtfTypeByName : public testing::TestWithParam<name_case> {
 protected:
  opened o{fixture("lookups")};
};

TEST_P(CtfTypeByName, Finds) {
  const name_case &c = GetParam();
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_EQ(ctf_type_by_name(o.dict, c.text), c.want);
  // The last error is checked for failures alone, because the table gives no expected error for a
  // successful lookup.
  if (c.want == CTF_ERR) EXPECT_EQ(ctf_last_error(o.dict), c.err);
}

// Tags and ordinary names are separate: struct s is type 4 while plain s is the typedef, 5, and
// there is no union s. Qualifiers are skipped before a name but not after it. The pointer to
// unsigned long is type 2, the same as for int*, as the search falls back to what the typedef
// stands for. A text with nothing left to look up is a syntax error, whereas an unknown name is a
// missing type.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfTypeByName,
    testing::Values(name_case{"struct_tag", "struct  s", 4}, name_case{"struct_tag_blanks", "  struct\ts  ", 4},
                    name_case{"bare_tag_is_the_typedef", "s", 5},
                    name_case{"keyword_alone", "struct", CTF_ERR, ECTF_NOTYPE},
                    name_case{"qualifier_before", "const int", 1},
                    name_case{"qualifier_after", "int const", CTF_ERR, ECTF_NOTYPE},
                    name_case{"word_outside_the_qualifiers", "zzzzzzzz", CTF_ERR, ECTF_NOTYPE},
                    name_case{"two_stars", "int **", 3}, name_case{"star_without_blank", "int*", 2},
                    name_case{"missing_pointer", "char **", CTF_ERR, ECTF_NOTYPE},
                    name_case{"two_word_name", "unsigned long", 11},
                    name_case{"pointer_through_typedef", "unsigned long *", 2},
                    name_case{"enum_tag", "enum E1", 8}, name_case{"union_tag", "union s", CTF_ERR, ECTF_NOTYPE},
                    name_case{"empty", "", CTF_ERR, ECTF_SYNTAX},
                    name_case{"only_qualifiers", " const volatile ", CTF_ERR, ECTF_SYNTAX},
                    name_case{"no_name", nullptr, CTF_ERR, EINVAL}),
    [](const testing::TestParamInfo<name_case> &i) { return std::string(i.param.name); });

TEST(CtfLookup, ChildFindsItsPointerToAParentType) {
  opened c(fixture("child-of-ctf"));
  opened p(fixture("parent"));
  ASSERT_NE(c.dict, nullptr);
  // Without its parent the child cannot find int, as that type is defined in the parent.
  EXPECT_EQ(ctf_type_by_name(c.dict, "int"), CTF_ERR);
  EXPECT_EQ(ctf_last_error(c.dict), ECTF_NOTYPE);
  ASSERT_EQ(ctf_attach_parent(c.dict, p.dict), 0);
  EXPECT_EQ(ctf_type_by_name(c.dict, "int"), 1u);
  // Types of the child have the top bit set, so they cannot be mistaken for types of the parent.
  // The pointer is found in the child although int, type 1, is in the parent.
  EXPECT_EQ(ctf_type_by_name(c.dict, "int *"), 0x80000001u);
  EXPECT_EQ(ctf_type_by_name(c.dict, "struct c"), 0x80000002u);
  EXPECT_EQ(ctf_type_by_name(c.dict, "int **"), CTF_ERR);
  EXPECT_EQ(ctf_last_error(c.dict), ECTF_NOTYPE);
  // This index maps a parent type to the child's pointer to it: parent type 1 leads to child type
  // 1, which is 0x80000001 without its top bit.
  EXPECT_EQ(c.dict->ctf_parent_ptr_index[1], 1u);
}

TEST(CtfLookup, IndexedSymbolsSortedOrNot) {
  // Both fixtures must give the same answers, whether or not the index is sorted by name.
  for (const char *name : {"lookups", "lookups-sorted"}) {
    opened o(fixture(name));
    ASSERT_NE(o.dict, nullptr) << name;
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "alpha"), 2u) << name;
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "aaa"), 10u) << name;
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "zeta"), 1u) << name;
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "mid"), 10u) << name;
    EXPECT_EQ(ctf_symbol_name_type(o.dict, "nope"), CTF_ERR) << name;
    EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTYPEDAT) << name;
    // The name aaa is a function symbol, so a search limited to data objects does not find it,
    // although the unrestricted lookup above does.
    EXPECT_EQ(ctf_symbol_type_by_index_or_name(o.dict, 0, "aaa", 0, CTF_SYMBOLS_DATA), CTF_ERR) << name;
  }
  // The static walk goes in section order.
  opened o(fixture("lookups"));
  std::vector<std::string> got;
  // The first pass takes the data objects and the second the functions. Entries join name and
  // type, so zeta1 is zeta with type 1, and zeta before alpha shows that the order is not by name.
  for (int functions = 0; functions < 2; ++functions) {
    ctf_iter_state *it = nullptr;
    const char *sym;
    ctf_id_t t;
    while ((t = ctf_next_symbol(o.dict, &it, &sym, functions)) != CTF_ERR) got.push_back(sym + std::to_string(t));
    EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"zeta1", "alpha2", "mid10", "aaa10"}));
}

class CtfSymtab : public testing::Test {
 protected:
  // The names start at offsets 1, 3 and 5, the values given to put_sym below; offset 0 is the
  // empty name.
  bytes strs{'\0', 'a', '\0', 'f', '\0', 'b', '\0'};
  bytes syms;
  // Held by pointer because it can be built only after SetUp has filled the symbol table.
  opened *o = nullptr;
  void SetUp() override {
    // The first entry is the null symbol that an ELF symbol table starts with. Entries are 24
    // bytes, the size of a 64-bit ELF symbol.
    put_sym(&syms, 24, 0, 0, 0, 0);  // 0
    put_sym(&syms, 24, 1, 1, 1, 8);  // 1: a, object
    put_sym(&syms, 24, 3, 2, 1, 0);  // 2: f, function
    put_sym(&syms, 24, 5, 1, 1, 4);  // 3: b, object
    o = new opened(fixture("syms"), syms, 24, strs);
    ASSERT_NE(o->dict, nullptr) << o->err;
  }
  // gtest runs TearDown even after a fatal failure in SetUp, so the object is freed in that case
  // as well.
  void TearDown() override { delete o; }
};

TEST_F(CtfSymtab, SymbolsOneToOne) {
  ctf_dict *d = o->dict;
  EXPECT_EQ(ctf_symbol_type(d, 1), 1u);
  EXPECT_EQ(ctf_symbol_type(d, 2), 2u);
  EXPECT_EQ(ctf_symbol_type(d, 3), 1u);
  EXPECT_EQ(ctf_symbol_type(d, 0), CTF_ERR);
  EXPECT_EQ(ctf_last_error(d), ECTF_NOTYPEDAT);
  // The table has four symbols, so 9 is out of range and gives EINVAL, while symbol 0 above exists
  // but has no type.
  EXPECT_EQ(ctf_symbol_type(d, 9), CTF_ERR);
  EXPECT_EQ(ctf_last_error(d), EINVAL);
  EXPECT_EQ(ctf_symbol_name_type(d, "f"), 2u);
  EXPECT_EQ(ctf_symbol_type_by_index_or_name(d, 0, "f", 0, CTF_SYMBOLS_DATA), CTF_ERR);
  EXPECT_STREQ(ctf_lookup_symbol_name(d, 2), "f");
  // An index out of range gives an empty string and not null, so the failure has to be read from
  // the last error.
  EXPECT_STREQ(ctf_lookup_symbol_name(d, 9), "");
  EXPECT_EQ(ctf_last_error(d), ECTF_NOSYMTAB);

  ctf_func_rec f;
  ASSERT_EQ(ctf_symbol_func_info(d, 2, &f), 0);
  EXPECT_EQ(f.ctc_argc, 0u);
  // Symbol 1 is the data object a, which has a type but no function information.
  EXPECT_EQ(ctf_symbol_func_info(d, 1, &f), -1);
  EXPECT_EQ(ctf_last_error(d), ECTF_NOTFUNC);

  std::vector<std::string> got;
  for (int functions = 0; functions < 2; ++functions) {
    ctf_iter_state *it = nullptr;
    const char *sym;
    ctf_id_t t;
    while ((t = ctf_next_symbol(d, &it, &sym, functions)) != CTF_ERR) got.push_back(sym + std::to_string(t));
  }
  // The digits are types and not symbol indexes: b is symbol 3 and has type 1. Data objects come
  // first, then the function.
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "b1", "f2"}));
}

TEST_F(CtfSymtab, SymbolNamesAreScannedOnce) {
  ctf_dict *d = o->dict;
  EXPECT_EQ(ctf_symbol_index_of(d, "b", 0, CTF_SYMBOLS_ANY), 3);
  // The name b is the last symbol, so the scan has passed all four and would resume at 3 + 1 = 4.
  EXPECT_EQ(d->ctf_sym_index_next, 4u);
  // Names met on the way are answered from the maps.
  EXPECT_EQ(ctf_symbol_index_of(d, "a", 0, CTF_SYMBOLS_DATA), 1);
  EXPECT_EQ(ctf_symbol_index_of(d, "f", 0, CTF_SYMBOLS_FUNCTIONS), 2);
  // The scan sorted a and b into the data-object map and f into the function map; the null symbol
  // went into neither.
  EXPECT_EQ(ctf_dynhash_elements(d->ctf_obj_sym_index), 2u);
  EXPECT_EQ(ctf_dynhash_elements(d->ctf_func_sym_index), 1u);
  EXPECT_EQ(ctf_symbol_index_of(d, "nope", 0, CTF_SYMBOLS_ANY), -1);
  opened bare(fixture("int"));
  // The result is -1 both for an unknown name and for a dictionary without a symbol table, and the
  // last error tells the second case.
  EXPECT_EQ(ctf_symbol_index_of(bare.dict, "a", 0, CTF_SYMBOLS_ANY), -1);
  EXPECT_EQ(ctf_last_error(bare.dict), ECTF_NOSYMTAB);
}

TEST(CtfLookup, Variables) {
  opened o(fixture("lookups"));
  EXPECT_EQ(ctf_variable_type(o.dict, "vb"), 4u);
  EXPECT_EQ(ctf_variable_type(o.dict, "va"), 1u);
  EXPECT_EQ(ctf_variable_type(o.dict, "nope"), CTF_ERR);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTYPEDAT);
  opened c(fixture("child-of-ctf"));
  opened p(fixture("lookups"));
  ASSERT_EQ(ctf_attach_parent(c.dict, p.dict), 0);
  EXPECT_EQ(ctf_variable_type(c.dict, "cv"), 0x80000001u);
  EXPECT_EQ(ctf_variable_type(c.dict, "vb"), 4u);  // the parent's
  // The _here form stops at the child, so the parent's vb, found by the line above, is missing.
  EXPECT_EQ(ctf_variable_type_here(c.dict, "vb"), CTF_ERR);
}

TEST(CtfLookup, Enumerators) {
  opened o(fixture("lookups"));
  int64_t value = 0;
  // Two visible enums define A, types 8 and 9, so a single answer would be arbitrary and the
  // lookup fails instead. The walk further down returns both.
  EXPECT_EQ(ctf_find_enumerator(o.dict, "A", &value), CTF_ERR);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_DUPLICATE);
  EXPECT_EQ(ctf_find_enumerator(o.dict, "C", &value), 9u);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(ctf_find_enumerator(o.dict, "D", &value), CTF_ERR);  // only a hidden enum has it
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOENUMNAM);

  std::vector<std::string> got;
  for (const char *name : {"A", "D"}) {
    ctf_iter_state *it = nullptr;
    ctf_id_t t;
    while ((t = ctf_next_named_enumerator(o.dict, name, &it, &value)) != CTF_ERR)
      got.push_back(std::to_string(t) + "=" + std::to_string(value));
    EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
    EXPECT_EQ(it, nullptr);
  }
  // The walk gives every match with its own value, 1 and 3 for A, and it includes the hidden enum,
  // type 12, whose D the direct lookup passed over.
  EXPECT_EQ(got, (std::vector<std::string>{"8=1", "9=3", "12=7"}));
}

TEST(CtfLookup, Labels) {
  opened o(fixture("lookups"));
  std::vector<std::string> got;
  auto keep = [](const char *name, const ctf_label_rec *info, void *arg) {
    // Label name and type are joined, so L13 is label L1 with type 3 and L21 is label L2 with type
    // 1.
    static_cast<std::vector<std::string> *>(arg)->push_back(name + std::to_string(info->label_type));
    return 0;
  };
  EXPECT_EQ(ctf_each_label(o.dict, keep, &got), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"L13", "L21"}));
  EXPECT_STREQ(ctf_last_label(o.dict), "L2");
  ctf_label_rec info;
  ASSERT_EQ(ctf_label_type(o.dict, "L1", &info), 0);
  EXPECT_EQ(info.label_type, 3u);
  EXPECT_EQ(ctf_label_type(o.dict, "nope", &info), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOLABEL);

  opened bare(fixture("int"));
  EXPECT_EQ(ctf_label_type(bare.dict, "L1", &info), -1);
  // A dictionary with no labels at all has an error of its own, distinct from the one for a label
  // name that is not found.
  EXPECT_EQ(ctf_last_error(bare.dict), ECTF_NOLABELDATA);
  EXPECT_EQ(ctf_each_label(bare.dict, keep, &got), -1);
  EXPECT_EQ(ctf_last_label(bare.dict), nullptr);
  EXPECT_EQ(ctf_last_error(bare.dict), ECTF_NOLABELDATA);
}

}  // namespace
