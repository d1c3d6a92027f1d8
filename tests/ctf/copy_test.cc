// Copying types between dictionaries: reuse of earlier copies, merging
// with same-named types, completing forwards, and the conflicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::drain;
using list = std::vector<std::string>;

// The three encodings differ only in their width in bits, so any conflict between two of them
// comes from the size alone.
const ctf_encoding_rec int32{CTF_INT_IS_SIGNED, 0, 32};
const ctf_encoding_rec int16{CTF_INT_IS_SIGNED, 0, 16};
const ctf_encoding_rec char8{CTF_INT_IS_SIGNED, 0, 8};

// A source and a destination for one copy. Copy errors and conflict messages are read from dst,
// the dictionary that ctf_add_type is called on.
struct two_dicts {
  ctf_dict *src = nullptr, *dst = nullptr;
  two_dicts() {
    int err = 0;
    src = ctf_create_writable(&err);
    dst = ctf_create_writable(&err);
  }
  ~two_dicts() {
    ctf_dict_close(src);
    ctf_dict_close(dst);
  }
  two_dicts(const two_dicts &) = delete;
  two_dicts &operator=(const two_dicts &) = delete;
};

TEST(CtfCopy, SelfReferringStructEndsAndIsReused) {
  two_dicts d;
  ctf_id_t i = ctf_add_int_type(d.src, 1, "int", &int32);
  ctf_id_t s = ctf_add_struct_type(d.src, 1, "node");
  // The pointer is made while the struct has no members yet, so that "next" can close the loop
  // from node to the pointer and back to node.
  ctf_id_t p = ctf_add_pointer_type(d.src, 1, s);
  ASSERT_EQ(ctf_add_member_natural(d.src, s, "v", i), 0);
  ASSERT_EQ(ctf_add_member_natural(d.src, s, "next", p), 0);
  ctf_id_t copy = ctf_add_type(d.dst, d.src, s);
  ASSERT_NE(copy, CTF_ERR) << ctf_last_error(d.dst);
  ctf_member_rec m;
  ASSERT_EQ(ctf_find_member(d.dst, copy, "next", &m), 0);
  EXPECT_EQ(ctf_type_kind_raw(d.dst, m.ctm_type), static_cast<int>(CTF_K_POINTER));
  // The copied pointer must lead back to the copied struct itself and not to a second copy of it.
  EXPECT_EQ(ctf_type_referenced(d.dst, m.ctm_type), copy);
  // "v" fills bits 0 to 31, and the 8-byte pointer is aligned up to bit 64.
  EXPECT_EQ(m.ctm_offset, 64u);
  EXPECT_EQ(ctf_size_of_type(d.dst, copy), ctf_size_of_type(d.src, s));
  const uint64_t types = d.dst->ctf_typemax;
  // Adding the same source type again returns the earlier copy, and the unchanged type count shows
  // that its member types were not copied again either.
  EXPECT_EQ(ctf_add_type(d.dst, d.src, s), copy);
  EXPECT_EQ(d.dst->ctf_typemax, types);
}

TEST(CtfCopy, IntegersMergeOnlyWhenTheyAgree) {
  two_dicts d;
  ctf_id_t i = ctf_add_int_type(d.src, 1, "int", &int32);
  ASSERT_NE(ctf_add_int_type(d.dst, 1, "int", &int16), CTF_ERR);
  EXPECT_EQ(ctf_add_type(d.dst, d.src, i), CTF_ERR);
  EXPECT_EQ(ctf_last_error(d.dst), ECTF_CONFLICT);

  two_dicts h;
  ctf_id_t j = ctf_add_int_type(h.src, 1, "int", &int32);
  // The 0 makes this int not root-visible, so the name lookup passes over it: the 16-bit int
  // causes no conflict, and a new type is added beside it.
  ctf_id_t hidden = ctf_add_int_type(h.dst, 0, "int", &int16);
  ctf_id_t copy = ctf_add_type(h.dst, h.src, j);
  ASSERT_NE(copy, CTF_ERR);
  EXPECT_NE(copy, hidden);
  // A root-visible int of the same encoding is the copy.
  two_dicts m;
  ctf_id_t k = ctf_add_int_type(m.src, 1, "int", &int32);
  ctf_id_t there = ctf_add_int_type(m.dst, 1, "int", &int32);
  EXPECT_EQ(ctf_add_type(m.dst, m.src, k), there);
}

TEST(CtfCopy, EnumValueChangeIsAConflict) {
  two_dicts d;
  ctf_id_t e = ctf_add_enum_type(d.src, 1, "e");
  ctf_add_enum_member(d.src, e, "A", 1);
  ctf_id_t old = ctf_add_enum_type(d.dst, 1, "e");
  ctf_add_enum_member(d.dst, old, "A", 2);
  EXPECT_EQ(ctf_add_type(d.dst, d.src, e), CTF_ERR);
  EXPECT_EQ(ctf_last_error(d.dst), ECTF_CONFLICT);
  // The source's value comes first in "1 versus 2". The detail is queued before the summary that
  // refers to it as "see above", and drain keeps that order.
  EXPECT_EQ(drain(d.dst), (list{"conflict due to enum value change: 1 versus 2",
                                "conflict for enum e against ID " + std::to_string(old) + ": members differ, see above"}));
}

TEST(CtfCopy, FunctionsKeepArgumentsAndVariadicFlag) {
  two_dicts d;
  ctf_id_t i = ctf_add_int_type(d.src, 1, "int", &int32);
  ctf_id_t c = ctf_add_int_type(d.src, 1, "char", &char8);
  ctf_id_t args[] = {i, c};
  ctf_func_rec fr{i, 2, CTF_FUNC_VARIADIC};
  ctf_id_t f = ctf_add_function_type(d.src, 1, &fr, args);
  ctf_id_t copy = ctf_add_type(d.dst, d.src, f);
  ASSERT_NE(copy, CTF_ERR);
  ctf_func_rec back;
  ASSERT_EQ(ctf_get_function_info(d.dst, copy, &back), 0);
  EXPECT_EQ(back.ctc_argc, 2u);
  EXPECT_EQ(back.ctc_flags, CTF_FUNC_VARIADIC);
  // Type numbers in the destination need not match those in the source, so the arguments are
  // compared by name.
  ctf_id_t got[2];
  ASSERT_EQ(ctf_get_function_args(d.dst, copy, 2, got), 0);
  EXPECT_STREQ(ctf_type_raw_name(d.dst, got[0]), "int");
  EXPECT_STREQ(ctf_type_raw_name(d.dst, got[1]), "char");
  // The return type and the first argument are the same int in the source, so both must map to a
  // single copy.
  EXPECT_EQ(back.ctc_return, got[0]);
}

TEST(CtfCopy, ForwardsAndUnions) {
  two_dicts d;
  ctf_id_t i = ctf_add_int_type(d.src, 1, "int", &int32);
  ctf_id_t fw = ctf_add_forward_decl(d.src, 1, "s", CTF_K_STRUCT);
  ctf_id_t have = ctf_add_struct_type(d.dst, 1, "s");
  // A forward adds nothing to a struct that is already there, so the existing struct's number is
  // returned.
  EXPECT_EQ(ctf_add_type(d.dst, d.src, fw), have);

  two_dicts e;
  ctf_id_t dfw = ctf_add_forward_decl(e.dst, 1, "s", CTF_K_STRUCT);
  ctf_id_t s = ctf_add_struct_type(e.src, 1, "s");
  ctf_id_t ei = ctf_add_int_type(e.src, 1, "int", &int32);
  ctf_add_member_natural(e.src, s, "a", ei);
  // In the other direction the struct completes the destination's forward in place. The number
  // stays the same and only the kind changes, so types that already refer to it stay valid.
  EXPECT_EQ(ctf_add_type(e.dst, e.src, s), dfw);
  EXPECT_EQ(ctf_type_kind_raw(e.dst, dfw), static_cast<int>(CTF_K_STRUCT));

  ctf_id_t u = ctf_add_union_type(d.src, 1, "u");
  ctf_add_member_natural(d.src, u, "x", i);
  ctf_add_member_natural(d.src, u, "y", i);
  ctf_id_t cu = ctf_add_type(d.dst, d.src, u);
  ASSERT_NE(cu, CTF_ERR);
  EXPECT_EQ(ctf_type_kind_raw(d.dst, cu), static_cast<int>(CTF_K_UNION));
  ctf_member_rec m;
  ASSERT_EQ(ctf_find_member(d.dst, cu, "y", &m), 0);
  // Union members all start at bit 0; laid out as a struct, "y" would be at bit 32.
  EXPECT_EQ(m.ctm_offset, 0u);
}

TEST(CtfCopy, UnrepresentableMemberBecomesUnknown) {
  two_dicts d;
  ctf_id_t unk = ctf_add_unknown(d.src, 1, "weird");
  ctf_id_t i = ctf_add_int_type(d.src, 1, "int", &int32);
  // Size and offset are given outright because the unknown type has no layout to derive them from:
  // "a" takes bits 0 to 31, and "w" starts at bit 32 of the 64.
  ctf_id_t s = ctf_add_struct_with_size(d.src, 1, "s", 8);
  ASSERT_EQ(ctf_add_member_natural(d.src, s, "a", i), 0);
  ASSERT_EQ(ctf_add_member_offset(d.src, s, "w", unk, 32), 0);
  ctf_id_t copy = ctf_add_type(d.dst, d.src, s);
  ASSERT_NE(copy, CTF_ERR) << ctf_last_error(d.dst);
  ctf_member_rec m;
  ASSERT_EQ(ctf_find_member(d.dst, copy, "w", &m), 0);
  EXPECT_EQ(m.ctm_offset, 32u);
  // The copy keeps the member's place and its type's name, so one type that cannot be represented
  // does not make the whole struct fail.
  EXPECT_EQ(ctf_type_kind_raw(d.dst, m.ctm_type), static_cast<int>(CTF_K_UNKNOWN));
  EXPECT_STREQ(ctf_type_raw_name(d.dst, m.ctm_type), "weird");
}

}  // namespace

namespace {

TEST(CtfCopy, AStructWhoseMemberWalkFailsIsNotCopied) {
  // Struct 2's member walk fails at its second member. Neither a new copy
  // nor the check against a same-named struct may take the walk's failure
  // for its end (the source's last error is "end of walk" from an earlier
  // walk), and the abandoned walk must be freed.
  ctf_test::opened o(ctf_test::far_member_dict());
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_iter_state *it = nullptr;
  // Run to the end only to leave ECTF_NEXT_END as the source's last error, the stale value that
  // the copy must not mistake for the outcome of its own walk.
  while (ctf_next_type(o.dict, &it, nullptr, 1) != CTF_ERR) {
  }
  ASSERT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);

  two_dicts fresh;
  EXPECT_EQ(ctf_add_type(fresh.dst, o.dict, 2), CTF_ERR);
  EXPECT_EQ(ctf_last_error(fresh.dst), ECTF_CORRUPT);

  two_dicts existing;
  ctf_id_t i = ctf_add_int_type(existing.dst, 1, "int", &int32);
  // Name, size and first member agree with the source struct, so the comparison finds no earlier
  // difference and has to reach the second member, where the walk fails.
  ctf_id_t s = ctf_add_struct_with_size(existing.dst, 1, "s", 0x20000000);
  ASSERT_EQ(ctf_add_member_offset(existing.dst, s, "a", i, 0), 0);
  ASSERT_EQ(ctf_add_member_offset(existing.dst, s, "b", i, 64), 0);
  EXPECT_EQ(ctf_add_type(existing.dst, o.dict, 2), CTF_ERR);
  EXPECT_EQ(ctf_last_error(existing.dst), ECTF_CORRUPT);
}

TEST(CtfCopy, CycleThroughUnnamedTypesIsRefused) {
  ctf_test::opened o(ctf_test::fixture("cycle-self"));
  ASSERT_NE(o.dict, nullptr) << o.err;
  int err = 0;
  ctf_dict *dst = ctf_create_writable(&err);
  bool refused = false;
  // Tries each type in turn, since types outside the cycle may copy without error. One refusal
  // with ECTF_CORRUPT is enough, and the loop finishing at all shows that the cycle is not
  // followed forever.
  for (uint64_t i = 1; i <= o.dict->ctf_typemax; ++i)
    if (ctf_add_type(dst, o.dict, i) == CTF_ERR && ctf_last_error(dst) == ECTF_CORRUPT) refused = true;
  EXPECT_TRUE(refused);
  ctf_dict_close(dst);
}

}  // namespace
