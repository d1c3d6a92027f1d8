// The type queries: resolution, kinds and references, sizes and
// alignments, arrays, functions, members, enumerators, names, the order and
// compatibility of types, and the damaged references that must end in 1007.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::drain;
using ctf_test::fixture;
using ctf_test::opened;

// gtest builds a new object for each test, so each one opens its own dictionary and no last error
// or queued diagnostic carries over from another.
class CtfQueries : public testing::Test {
 protected:
  opened q{fixture("queries")};
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use q.dict
  // without checking it. An ASSERT can't be used in a constructor.
  void SetUp() override { ASSERT_NE(q.dict, nullptr) << q.err; }
};

// One query of a type: its expected value, or -1 and the error.
struct value_case {
  const char *name;
  ctf_id_t type;
  int64_t want;
  // Looked at only when want is negative; rows that succeed hold 0.
  int err;
};
void PrintTo(const value_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<value_case> &i) { return i.param.name; }

// CtfQueries already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class CtfResolve : public CtfQueries, public testing::WithParamInterface<value_case> {};
TEST_P(CtfResolve, ThroughTypedefsAndQualifiers) {
  const value_case &c = GetParam();
  ctf_id_t got = ctf_resolve_type(q.dict, c.type);
  // The table writes failure as -1 for each kind of query. An ID query reports it as CTF_ERR, so
  // the value is mapped first.
  EXPECT_EQ(got, c.want < 0 ? CTF_ERR : static_cast<ctf_id_t>(c.want));
  if (c.want < 0) EXPECT_EQ(ctf_last_error(q.dict), c.err);
}
// Resolving follows typedefs and qualifiers, as from volatile 21 to int 1, but stops at a slice or
// a forward, which come back as themselves. A typedef that ends at type 0 has nothing to resolve
// to and gets a code different from the one for an ID out of range.
INSTANTIATE_TEST_SUITE_P(Ctf, CtfResolve,
                         testing::Values(value_case{"typedef_of_0", 4, -1, ECTF_NONREPRESENTABLE},
                                         value_case{"integer", 1, 1, 0}, value_case{"forward", 5, 5, 0},
                                         value_case{"volatile", 21, 1, 0}, value_case{"slice", 14, 14, 0},
                                         value_case{"no_such_type", 99, -1, ECTF_BADID}),
                         case_name);

class CtfSize : public CtfQueries, public testing::WithParamInterface<value_case> {};
TEST_P(CtfSize, OfTheResolvedType) {
  const value_case &c = GetParam();
  EXPECT_EQ(ctf_size_of_type(q.dict, c.type), c.want);
  if (c.want < 0) EXPECT_EQ(ctf_last_error(q.dict), c.err);
}
// Array 7 has 10 ints of 4 bytes, hence 40, and array 19 holds pointers of 8 bytes, hence 16 for
// two. A function has size 0 without an error, while a forward fails because its size isn't known.
// 0x20000000 is the size from which a struct uses the long member form.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfSize,
    testing::Values(value_case{"int", 1, 4, 0}, value_case{"forward", 5, -1, ECTF_INCOMPLETE},
                    value_case{"function", 6, 0, 0}, value_case{"array_by_elements", 7, 40, 0},
                    value_case{"array_by_record", 8, 24, 0}, value_case{"pointer_lp64", 18, 8, 0},
                    value_case{"enum", 12, 4, 0}, value_case{"array_of_pointers", 19, 16, 0},
                    value_case{"struct", 10, 16, 0}, value_case{"long_member_struct", 22, 0x20000000, 0}),
    case_name);

class CtfAlign : public CtfQueries, public testing::WithParamInterface<value_case> {};
TEST_P(CtfAlign, OfTheResolvedType) {
  const value_case &c = GetParam();
  EXPECT_EQ(ctf_align_of_type(q.dict, c.type), c.want);
  if (c.want < 0) EXPECT_EQ(ctf_last_error(q.dict), c.err);
}
// A struct takes the alignment of its first member, not of its widest: struct 10 is 16 bytes long
// and yet gives 1. A union takes its widest member. A struct without members gives 0, which is a
// result and not an error, so a caller that rounds by it must handle zero.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfAlign,
    testing::Values(value_case{"union_widest_member", 9, 8, 0}, value_case{"struct_first_member", 10, 1, 0},
                    value_case{"forward", 5, -1, ECTF_INCOMPLETE}, value_case{"pointer", 18, 8, 0},
                    value_case{"function", 6, 8, 0}, value_case{"array_element", 7, 4, 0},
                    value_case{"enum", 12, 4, 0}, value_case{"nested_first_member", 16, 4, 0},
                    value_case{"empty_struct", 17, 0, 0}, value_case{"double", 3, 8, 0}),
    case_name);

TEST_F(CtfQueries, KindsAndReferences) {
  // The raw kind is that of the record itself. The plain query looks through the slice to the
  // integer beneath. For a forward it says forward, and ctf_kind_forwarded gives the kind being
  // declared; on a type that is no forward the latter returns the ordinary kind.
  EXPECT_EQ(ctf_type_kind_raw(q.dict, 14), static_cast<int>(CTF_K_SLICE));
  EXPECT_EQ(ctf_kind_of_type(q.dict, 14), static_cast<int>(CTF_K_INTEGER));
  EXPECT_EQ(ctf_kind_of_type(q.dict, 5), static_cast<int>(CTF_K_FORWARD));
  EXPECT_EQ(ctf_kind_forwarded(q.dict, 5), static_cast<int>(CTF_K_STRUCT));
  EXPECT_EQ(ctf_kind_forwarded(q.dict, 1), static_cast<int>(CTF_K_INTEGER));
  // Type 0 is the place for no type and has no record.
  EXPECT_EQ(ctf_type_kind_raw(q.dict, 0), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_BADID);

  EXPECT_EQ(ctf_type_referenced(q.dict, 18), 1u);
  // A single step: slice 14 gives the type directly beneath it, 13, with no further resolving.
  EXPECT_EQ(ctf_type_referenced(q.dict, 14), 13u);
  EXPECT_EQ(ctf_type_referenced(q.dict, 21), 1u);
  EXPECT_EQ(ctf_type_referenced(q.dict, 1), CTF_ERR);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTREF);

  EXPECT_EQ(ctf_pointer_to_type(q.dict, 1), 18u);
  EXPECT_EQ(ctf_pointer_to_type(q.dict, 21), 18u);  // through the volatile to int
  // The dictionary has no pointer to type 3. That is a code of its own, distinct from a bad ID.
  EXPECT_EQ(ctf_pointer_to_type(q.dict, 3), CTF_ERR);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTYPE);
}

TEST_F(CtfQueries, ArraysAndFunctions) {
  ctf_array_rec a;
  ASSERT_EQ(ctf_get_array_info(q.dict, 7, &a), 0);
  EXPECT_EQ(a.ctr_contents, 1u);
  EXPECT_EQ(a.ctr_index, 1u);
  EXPECT_EQ(a.ctr_nelems, 10u);
  EXPECT_EQ(ctf_get_array_info(q.dict, 1, &a), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTARRAY);

  ctf_func_rec f;
  ASSERT_EQ(ctf_get_function_info(q.dict, 11, &f), 0);
  EXPECT_EQ(f.ctc_return, 1u);
  EXPECT_EQ(f.ctc_argc, 1u);
  // The variadic marker is reported as a flag and left out of the count, so argc is 1 although the
  // record has a slot for the marker too.
  EXPECT_EQ(f.ctc_flags, CTF_FUNC_VARIADIC);
  // 77 is a filler that shows which slots were written. There is room for five, but the copy must
  // stop at the argument count.
  ctf_id_t args[5] = {77, 77, 77, 77, 77};
  ASSERT_EQ(ctf_get_function_args(q.dict, 11, 5, args), 0);
  EXPECT_EQ(args[0], 1u);
  EXPECT_EQ(args[1], 77u);  // the trailing 0 of the variadic slot is not copied
  ASSERT_EQ(ctf_get_function_info(q.dict, 6, &f), 0);
  EXPECT_EQ(f.ctc_argc, 0u);
  EXPECT_EQ(f.ctc_flags, 0u);
  EXPECT_EQ(ctf_get_function_info(q.dict, 1, &f), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTFUNC);
}

TEST_F(CtfQueries, Encodings) {
  ctf_encoding_rec e;
  // An enum has no encoding record of its own and is reported as a signed integer.
  ASSERT_EQ(ctf_get_encoding(q.dict, 12, &e), 0);
  EXPECT_EQ(e.cte_format, CTF_INT_IS_SIGNED);
  EXPECT_EQ(e.cte_bits, 0u);
  ASSERT_EQ(ctf_get_encoding(q.dict, 14, &e), 0);  // a slice of unsigned int
  // The format comes from the unsigned int beneath; offset 3 and width 5 are the slice's own.
  EXPECT_EQ(e.cte_format, 0u);
  EXPECT_EQ(e.cte_offset, 3u);
  EXPECT_EQ(e.cte_bits, 5u);
}

TEST_F(CtfQueries, Members) {
  EXPECT_EQ(ctf_count_members(q.dict, 16), 2);
  // Enumerators count as members here, which is why an int fails with ECTF_NOTSUE, while the
  // member search below takes structs and unions alone and fails with ECTF_NOTSOU.
  EXPECT_EQ(ctf_count_members(q.dict, 12), 3);
  EXPECT_EQ(ctf_count_members(q.dict, 1), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTSUE);

  ctf_member_rec m;
  // The search descends into unnamed members and adds up the offsets: 64 for the member plus 32
  // for x within it is 96 bits.
  ASSERT_EQ(ctf_find_member(q.dict, 16, "x", &m), 0);  // inside the unnamed member at 64
  EXPECT_EQ(m.ctm_type, 1u);
  EXPECT_EQ(m.ctm_offset, 96u);
  ASSERT_EQ(ctf_find_member(q.dict, 16, "a", &m), 0);
  EXPECT_EQ(m.ctm_offset, 0u);
  ASSERT_EQ(ctf_find_member(q.dict, 22, "m", &m), 0);  // a long member's 64-bit offset
  // 0x100000000 is 2 to the 32nd, one more than a 32-bit offset can hold.
  EXPECT_EQ(m.ctm_offset, 0x100000000u);
  EXPECT_EQ(ctf_find_member(q.dict, 16, "nope", &m), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOMEMBNAM);
  EXPECT_EQ(ctf_find_member(q.dict, 1, "x", &m), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTSOU);

  // A member index past the count is an internal error with its text.
  ctf_dict *h = q.dict;
  ctf_type_rec tp;
  ASSERT_EQ(ctf_find_type_record(&h, 16, &tp), 0);
  // Empties the dictionary's own queue, so that exactly one message is expected after the call.
  drain(q.dict);
  ctf_lmember lm;
  // Type 16 has two members, numbered 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(ctf_member_record_at(q.dict, &tp, 2, &lm), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_INTERNAL);
  std::vector<std::string> msgs = drain(q.dict);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("libkorb assertion failed: n < LCTF_INFO_VLEN (fp, tp->ctt_info)"), std::string::npos)
      << msgs[0];
}

TEST_F(CtfQueries, Enumerators) {
  EXPECT_STREQ(ctf_enumerator_name(q.dict, 12, 1), "X");  // the first of two with that value
  EXPECT_STREQ(ctf_enumerator_name(q.dict, 12, -5), "Z");
  EXPECT_STREQ(ctf_enumerator_name(q.dict, 20, 1), "X");  // through a slice
  EXPECT_EQ(ctf_enumerator_name(q.dict, 12, 7), nullptr);
  // A missing value and a missing name give the same code; the kind is checked separately and
  // gives ECTF_NOTENUM.
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOENUMNAM);
  int v = 0;
  ASSERT_EQ(ctf_enumerator_value(q.dict, 12, "Z", &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(ctf_enumerator_value(q.dict, 12, "Q", &v), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOENUMNAM);
  EXPECT_EQ(ctf_enumerator_value(q.dict, 1, "X", nullptr), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTENUM);
}

TEST_F(CtfQueries, Names) {
  EXPECT_STREQ(ctf_type_raw_name(q.dict, 10), "sc");
  // An unnamed type has an empty name, while null is kept for errors, so a caller can tell the two
  // apart.
  EXPECT_STREQ(ctf_type_raw_name(q.dict, 18), "");
  EXPECT_EQ(ctf_type_raw_name(q.dict, 99), nullptr);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_BADID);
  // The copy belongs to the caller, who releases it with free.
  char *dup = ctf_type_raw_name_dup(q.dict, 15);
  EXPECT_STREQ(dup, "inner");
  std::free(dup);
  EXPECT_EQ(ctf_lookup_raw_name(q.dict, CTF_K_STRUCT, "sc"), 10u);
  EXPECT_EQ(ctf_lookup_raw_name(q.dict, CTF_K_TYPEDEF, "zero"), 4u);
  // Each kind is searched in its own name space, so a struct's name isn't found among unions. Not
  // found is 0, not CTF_ERR.
  EXPECT_EQ(ctf_lookup_raw_name(q.dict, CTF_K_UNION, "sc"), 0u);
}

TEST_F(CtfQueries, OrderAndCompatibility) {
  opened o(fixture("queries-other"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  EXPECT_EQ(ctf_compare_types(q.dict, 1, q.dict, 2), -1);
  EXPECT_EQ(ctf_compare_types(q.dict, 2, q.dict, 1), 1);
  // Within one dictionary the IDs decide. Between two, the order isn't fixed by the data, so the
  // test asks only that equal IDs differ and that swapping the arguments reverses the sign, which
  // a sort needs.
  const int across = ctf_compare_types(q.dict, 1, o.dict, 1);
  EXPECT_NE(across, 0);
  EXPECT_EQ(ctf_compare_types(o.dict, 1, q.dict, 1), -across);

  struct {
    ctf_id_t a, b;
    int want;
  } cases[] = {
      {12, 1, 1},  // an enum and an int
      {1, 3, 1},   // int and the other's enum
      {17, 2, 0},  // structs named alike, sizes 8 and 16
      {17, 6, 1},  // named alike, both of size 8
      {18, 4, 1},  // pointers to compatible ints
      {19, 5, 1},  // arrays of those pointers
      {1, 1, 1},   // equal encodings
      {3, 1, 0},   // a float and an int
      {2, 1, 0},   // integers of other widths
  };
  for (const auto &c : cases)
    EXPECT_EQ(ctf_types_compatible(q.dict, c.a, o.dict, c.b), c.want) << c.a << " vs " << c.b;
  // A type is compatible with itself in the same dictionary.
  EXPECT_EQ(ctf_types_compatible(q.dict, 7, q.dict, 7), 1);
}

TEST(CtfQueriesParent, ParentTypesNeedTheParent) {
  opened c(fixture("child-of-ctf"));
  ASSERT_NE(c.dict, nullptr) << c.err;
  EXPECT_EQ(ctf_size_of_type(c.dict, 0x80000001), 8);
  // ID 1 has no child bit and so belongs to the parent. Until one is attached it must fail with
  // its own code and not be looked up among the child's types, where number 1 has size 8.
  EXPECT_EQ(ctf_size_of_type(c.dict, 1), -1);
  EXPECT_EQ(ctf_last_error(c.dict), ECTF_NOPARENT);
  // p is destroyed before c, but attaching took a reference, so the parent lasts as long as the
  // child needs it.
  opened p(fixture("parent"));
  ASSERT_EQ(ctf_attach_parent(c.dict, p.dict), 0);
  EXPECT_EQ(ctf_size_of_type(c.dict, 1), 4);
  EXPECT_EQ(ctf_resolve_type(c.dict, 0x80000001), 0x80000001u);
  EXPECT_EQ(ctf_pointer_to_type(c.dict, 0x80000001), CTF_ERR);
  ctf_member_rec m;
  ASSERT_EQ(ctf_find_member(c.dict, 0x80000002, "p", &m), 0);
  // A member's type keeps the child bit, so it can be passed straight back to a query on the
  // child.
  EXPECT_EQ(m.ctm_type, 0x80000001u);
  // The same type number in parent and child: the parent's dictionary
  // orders the parent-range side.
  EXPECT_EQ(ctf_compare_types(c.dict, 1, p.dict, 1), 0);
}

struct cycle_case {
  const char *name;
  const char *fixture;
  ctf_id_t type;
  int which;  // 0 resolve, 1 size, 2 alignment, 3 formatted name
  const char *message;  // the one diagnostic, or null
};
void PrintTo(const cycle_case &c, std::ostream *os) { *os << c.name; }

class CtfCycle : public testing::TestWithParam<cycle_case> {};
// Each query follows references, and a damaged dictionary can make them circular. The queries must
// notice and give up, otherwise this test would not return. They signal failure in different ways,
// as CTF_ERR, a negative number or null, so the switch brings these down to one flag.
TEST_P(CtfCycle, EndsWith1007) {
  const cycle_case &c = GetParam();
  opened o(fixture(c.fixture));
  ASSERT_NE(o.dict, nullptr) << o.err;
  drain(o.dict);
  bool failed = false;
  switch (c.which) {
    case 0:
      failed = ctf_resolve_type(o.dict, c.type) == CTF_ERR;
      break;
    case 1:
      failed = ctf_size_of_type(o.dict, c.type) < 0;
      break;
    case 2:
      failed = ctf_align_of_type(o.dict, c.type) < 0;
      break;
    default: {
      char *name = ctf_format_type_name(o.dict, c.type);
      failed = !name;
      // free accepts null, so the expected failure needs no special case.
      std::free(name);
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
  std::vector<std::string> msgs = drain(o.dict);
  // Only the first message is compared. Unlike in the open tests, a null message makes no demand
  // on the queue.
  if (c.message) {
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0], c.message);
  }
}
// Each row pairs a circular type with a query that follows the circular link: alignment goes to a
// struct's first member, an array's size to its element, and a formatted name to a pointer's
// target.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfCycle,
    testing::Values(cycle_case{"typedef_of_itself", "cycle-self", 5, 0, "type 5 cycle detected"},
                    cycle_case{"typedef_loop", "cycle-loop", 5, 0, "type 5 cycle detected"},
                    cycle_case{"struct_first_member_itself", "cycle-self", 2, 2, nullptr},
                    cycle_case{"array_of_itself", "cycle-self", 3, 1, nullptr},
                    cycle_case{"pointer_to_itself", "cycle-self", 4, 3, nullptr}),
    [](const testing::TestParamInfo<cycle_case> &i) { return std::string(i.param.name); });

TEST(CtfCycleStruct, SizeComesFromTheRecord) {
  opened o(fixture("cycle-self"));
  ASSERT_NE(o.dict, nullptr);
  // The same struct 2 whose alignment fails above. Its size is stored in its record, so no member
  // is visited and the cycle doesn't matter.
  EXPECT_EQ(ctf_size_of_type(o.dict, 2), 8);
}

}  // namespace
