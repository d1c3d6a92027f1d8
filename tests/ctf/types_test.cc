// The tables built at open (names per name space, pointers, ambiguous
// enumerators) and the queries they rest on: type records, resolution,
// encodings and the enumerator walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::drain;
using ctf_test::fixture;
using ctf_test::named;
using ctf_test::opened;

class CtfNames : public testing::Test {
 protected:
  opened o{fixture("names")};
  void SetUp() override { ASSERT_NE(o.dict, nullptr) << o.err; }
};

// The name table holds one id for a name, so base types that share a name compete for the entry at
// open.
TEST_F(CtfNames, BaseTypeAtOffsetZeroWithTheMostBitsWins) {
  EXPECT_EQ(named(o.dict->ctf_type_names, "int"), 2u);
}

TEST_F(CtfNames, DefinitionsWinOverForwards) {
  // Struct tags and ordinary names live in separate tables, so the tag "s" is absent from the type
  // names, where the helper reports 0.
  EXPECT_EQ(named(o.dict->ctf_struct_names, "s"), 4u);
  EXPECT_EQ(named(o.dict->ctf_struct_names, "t"), 5u);
  EXPECT_EQ(named(o.dict->ctf_type_names, "s"), 0u);
}

TEST_F(CtfNames, EnumeratorsShareTheOrdinaryNameSpace) {
  ctf_id_t a = named(o.dict->ctf_type_names, "A");
  // Both enums 7 and 8 define A, and either may own the entry; the test leaves the choice open.
  // What must hold is that A is also in the ambiguous set, so a lookup can tell that the id is not
  // the sole answer.
  EXPECT_TRUE(a == 7 || a == 8) << a;
  EXPECT_EQ(named(o.dict->ctf_type_names, "B"), 7u);
  EXPECT_EQ(named(o.dict->ctf_type_names, "C"), 8u);
  EXPECT_NE(ctf_dynset_get(o.dict->ctf_ambiguous_enumerators, "A"), nullptr);
  EXPECT_EQ(ctf_dynset_get(o.dict->ctf_ambiguous_enumerators, "B"), nullptr);
  // An enumerator named like a typedef is ambiguous and leaves the typedef.
  EXPECT_EQ(named(o.dict->ctf_type_names, "T"), 9u);
  EXPECT_NE(ctf_dynset_get(o.dict->ctf_ambiguous_enumerators, "T"), nullptr);
  // Exactly A and T are ambiguous; the names defined once must not slip in.
  EXPECT_EQ(ctf_dynset_elements(o.dict->ctf_ambiguous_enumerators), 2u);
  EXPECT_EQ(named(o.dict->ctf_enum_names, "E3"), 10u);
}

TEST_F(CtfNames, HiddenTypesHaveNoName) {
  EXPECT_EQ(named(o.dict->ctf_type_names, "hidden"), 0u);
  ctf_dict *d = o.dict;
  ctf_type_rec tp;
  // The record is still reachable by its number and still carries its name; just the name table
  // leaves it out. The lookup takes the dictionary by address because it may change it to the one
  // that holds the type.
  ASSERT_EQ(ctf_find_type_record(&d, 12, &tp), 0);
  EXPECT_STREQ(ctf_string_text(d, tp.ctt_name), "hidden");
}

TEST_F(CtfNames, PointerTable) {
  // The table is indexed by type number and gives the pointer to that type, with 0 for none. Thus
  // type 11 points to type 2, type 14 points to itself, and nothing points to type 1.
  EXPECT_EQ(o.dict->ctf_ptr_index_len, 17u);
  EXPECT_EQ(o.dict->ctf_ptr_index[2], 11u);
  EXPECT_EQ(o.dict->ctf_ptr_index[14], 14u);
  EXPECT_EQ(o.dict->ctf_ptr_index[1], 0u);
}

TEST_F(CtfNames, NamePrefixes) {
  // Each entry pairs a keyword with the table to search after it. Entry 3 leads to the ordinary
  // names, and the null prefix in entry 4 ends the list, so it can be walked without a count.
  EXPECT_STREQ(o.dict->ctf_name_prefixes[0].prefix, "struct");
  EXPECT_EQ(o.dict->ctf_name_prefixes[0].names, o.dict->ctf_struct_names);
  EXPECT_EQ(o.dict->ctf_name_prefixes[2].len, 4u);
  EXPECT_EQ(o.dict->ctf_name_prefixes[3].names, o.dict->ctf_type_names);
  EXPECT_EQ(o.dict->ctf_name_prefixes[4].prefix, nullptr);
}

TEST_F(CtfNames, EnumeratorWalkThroughASlice) {
  ctf_iter_state *it = nullptr;
  std::vector<std::string> got;
  // It needs no initial value, since each call that returns a name has filled it first.
  int value;
  while (const char *name = ctf_next_enumerator(o.dict, 13, &it, &value)) got.push_back(name + std::to_string(value));
  // A null name means either the end or a failure, and the error code tells them apart. At the end
  // the iterator is released and reset to null, so it can serve for the next walk.
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"A1", "B2"}));

  // Type 2 is not an enum. The refusal leaves the iterator null, so the caller has nothing to
  // free.
  EXPECT_EQ(ctf_next_enumerator(o.dict, 2, &it, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTENUM);
  EXPECT_EQ(it, nullptr);
}

// An iterator is bound to the dictionary and to the function that started it. The second
// dictionary comes from the same fixture, which shows that identity counts and not equal contents.
TEST_F(CtfNames, ForeignIteratorsAreRefused) {
  ctf_iter_state *it = nullptr;
  ASSERT_NE(ctf_next_enumerator(o.dict, 7, &it, nullptr), nullptr);
  opened other(fixture("names"));
  EXPECT_EQ(ctf_next_enumerator(other.dict, 7, &it, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(other.dict), ECTF_NEXT_WRONGFP);

  ctf_iter_state *hash_it = nullptr;
  ASSERT_EQ(ctf_dynhash_step(o.dict->ctf_type_names, &hash_it, nullptr, nullptr), 0);
  EXPECT_EQ(ctf_next_enumerator(o.dict, 7, &hash_it, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_WRONGFUN);
  EXPECT_NE(hash_it, nullptr);
  // A refused call does not release the iterator, and neither walk was run to its end, so both
  // must be freed by hand.
  ctf_iter_free(hash_it);
  ctf_iter_free(it);
}

TEST_F(CtfNames, Encodings) {
  ctf_encoding_rec e;
  // Type 1 is a 24-bit integer that starts at bit 8 of its storage.
  ASSERT_EQ(ctf_get_encoding(o.dict, 1, &e), 0);
  EXPECT_EQ(e.cte_format, 1u);
  EXPECT_EQ(e.cte_offset, 8u);
  EXPECT_EQ(e.cte_bits, 24u);
  ASSERT_EQ(ctf_get_encoding(o.dict, 7, &e), 0);
  // An enum has no encoding of its own to read: it reports a signed integer with a width of 0. The
  // slice over an enum below supplies the real width, 3.
  EXPECT_EQ(e.cte_format, CTF_INT_IS_SIGNED);
  EXPECT_EQ(e.cte_bits, 0u);
  ASSERT_EQ(ctf_get_encoding(o.dict, 13, &e), 0);  // a 3-bit slice of E1
  EXPECT_EQ(e.cte_format, CTF_INT_IS_SIGNED);
  EXPECT_EQ(e.cte_offset, 0u);
  EXPECT_EQ(e.cte_bits, 3u);
  EXPECT_EQ(ctf_get_encoding(o.dict, 9, &e), -1);  // a typedef is not resolved
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTINTFP);
}

TEST_F(CtfNames, ResolvingACycleFails) {
  // Messages left from opening are cleared first, so that the comparison below sees just what the
  // resolution reports.
  drain(o.dict);
  EXPECT_EQ(ctf_resolve_type(o.dict, 15), CTF_ERR);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
  // The type number is printed in hexadecimal, so 15 appears as f.
  EXPECT_EQ(drain(o.dict), std::vector<std::string>{"type f cycle detected"});
  EXPECT_EQ(ctf_resolve_type(o.dict, 9), 2u);
  EXPECT_EQ(ctf_resolve_type(o.dict, 3), 3u);  // a forward resolves to itself
}

TEST(CtfTypes, RecordsAndQueriesOfEveryKind) {
  opened o(fixture("rich"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_dict *d = o.dict;
  ctf_type_rec tp;
  // The long record: size 2^32 in the two words after the size word.
  ctf_dict *h = d;
  ASSERT_EQ(ctf_find_type_record(&h, 16, &tp), 0);
  EXPECT_EQ(h, d);
  EXPECT_EQ(tp.rec_len, CTF_LONG_TYPE_SIZE);
  EXPECT_EQ(d->ctf_vops->type_size(&tp), 0x100000000u);
  // The vlen data is as long as one long member, so the record holds a single member.
  EXPECT_EQ(tp.data_len, CTF_LMEMBER_SIZE);
  // Members of a struct of size 0x20000000 are long.
  ASSERT_EQ(ctf_find_type_record(&h, 15, &tp), 0);
  ASSERT_EQ(tp.data_len, CTF_LMEMBER_SIZE);
  // Long members split the bit offset into two words. Here it is 2^32 bits, which is 0x20000000
  // bytes times 8 and does not fit in 32 bits: the high word is 1 and the low word, at byte 12, is
  // 0.
  EXPECT_EQ(ctf_get_u32(tp.data + 4), 1u);  // offset high
  EXPECT_EQ(ctf_get_u32(tp.data + 12), 0u);
  // A function of three arguments has a padding word.
  ASSERT_EQ(ctf_find_type_record(&h, 5, &tp), 0);
  // Three arguments of 4 bytes make 12, and the padding word brings them to 16. A reader that
  // skipped it would find the next record 4 bytes too early.
  EXPECT_EQ(tp.data_len, 16u);

  EXPECT_EQ(ctf_resolve_type(d, 10), 6u);
  EXPECT_EQ(ctf_resolve_type(d, 12), 1u);
  // An unknown type has nothing to resolve to, and this has its own error code. It still appears
  // in the name table, as "unk" below shows.
  EXPECT_EQ(ctf_resolve_type(d, 18), CTF_ERR);
  EXPECT_EQ(ctf_last_error(d), ECTF_NONREPRESENTABLE);
  EXPECT_EQ(ctf_resolve_through_slice(d, 14), 1u);
  ctf_encoding_rec e;
  ASSERT_EQ(ctf_get_encoding(d, 14, &e), 0);
  // The offset of 3 and the width of 5 are those of the slice over type 1.
  EXPECT_EQ(e.cte_format, 1u);
  EXPECT_EQ(e.cte_offset, 3u);
  EXPECT_EQ(e.cte_bits, 5u);
  EXPECT_EQ(named(d->ctf_type_names, "unk"), 18u);
  EXPECT_EQ(d->ctf_ptr_index[1], 3u);
  EXPECT_EQ(d->ctf_ptr_index[6], 17u);  // hidden pointers are recorded too
}

TEST(CtfTypes, LookupErrors) {
  opened o(fixture("child"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_dict *d = o.dict;
  ctf_type_rec tp;
  // The top bit marks a child's own type and the rest is its index. Index 0 is not a type, and
  // index 2 is past the child's single type, so both are bad ids.
  EXPECT_EQ(ctf_find_type_record(&d, 0x80000000, &tp), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_BADID);
  EXPECT_EQ(ctf_find_type_record(&d, 0x80000002, &tp), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_BADID);
  EXPECT_EQ(ctf_find_type_record(&d, 1, &tp), -1);  // a parent type without a parent
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOPARENT);
  // After a failed lookup the caller's pointer is unchanged.
  EXPECT_EQ(d, o.dict);
  ASSERT_EQ(ctf_find_type_record(&d, 0x80000001, &tp), 0);
  EXPECT_EQ(d->ctf_vops->kind(tp.ctt_info), CTF_K_INTEGER);

  // Attached, the child's parent-range types come from the parent.
  opened p(fixture("names"));
  ASSERT_EQ(ctf_attach_parent(o.dict, p.dict), 0);
  ASSERT_EQ(ctf_find_type_record(&d, 7, &tp), 0);
  // A successful lookup of a parent type moves d to the parent. The calls below therefore name
  // o.dict when they mean the child.
  EXPECT_EQ(d, p.dict);
  ctf_iter_state *it = nullptr;
  EXPECT_STREQ(ctf_next_enumerator(o.dict, 7, &it, nullptr), "A");
  // The walk stopped after its first name, so the iterator was not released by reaching the end.
  ctf_iter_free(it);
  EXPECT_EQ(ctf_dict_of_type(o.dict, 0x80000001), o.dict);
  EXPECT_EQ(ctf_dict_of_type(o.dict, 1), p.dict);
  EXPECT_TRUE(ctf_type_isparent(o.dict, 1));
  EXPECT_TRUE(ctf_type_is_child_id(o.dict, 0x80000001));
}

TEST(CtfTypes, EnumeratorNamesNoted) {
  opened o(fixture("names"));
  ASSERT_NE(o.dict, nullptr);
  EXPECT_EQ(ctf_note_enumerator_name(o.dict, 7, "Fresh"), 0);
  EXPECT_EQ(named(o.dict->ctf_type_names, "Fresh"), 7u);
  EXPECT_EQ(ctf_dynset_get(o.dict->ctf_ambiguous_enumerators, "Fresh"), nullptr);
  EXPECT_EQ(ctf_note_enumerator_name(o.dict, 8, "Fresh"), 0);
  // The first enum to bring the name keeps the entry. The second one adds the name to the
  // ambiguous set and still returns success, so a clash is not an error here.
  EXPECT_EQ(named(o.dict->ctf_type_names, "Fresh"), 7u);
  EXPECT_NE(ctf_dynset_get(o.dict->ctf_ambiguous_enumerators, "Fresh"), nullptr);
  // This helper returns the error number itself, not -1 with the code stored in the dictionary.
  EXPECT_EQ(ctf_dynhash_put_type(o.dict, o.dict->ctf_type_names, 0, 1), EINVAL);
}

}  // namespace
