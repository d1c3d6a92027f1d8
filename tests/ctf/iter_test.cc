// Resumable walks over types, variables and members, their callback forms
// and the type visitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::fixture;
using ctf_test::opened;

// gtest builds a new fixture object for each test, so every test starts with its own freshly
// opened dictionary and no last error or walk carried over from another one.
class CtfIter : public testing::Test {
 protected:
  opened o{fixture("iters")};
  // A fatal failure in SetUp keeps the test body from running, so the bodies use o.dict without a
  // null check of their own.
  void SetUp() override { ASSERT_NE(o.dict, nullptr) << o.err; }

  // name@offset for each member of TYPE walked with FLAGS.
  std::vector<std::string> members(ctf_id_t type, uint32_t flags) {
    std::vector<std::string> got;
    ctf_iter_state *it = nullptr;
    const char *name;
    ctf_id_t mtype;
    int64_t off;
    // Zero is a valid offset, so the loop may stop on negative results alone. It can't tell the
    // end of the walk from a failure; callers that care read ctf_last_error afterwards.
    while ((off = ctf_next_member(o.dict, type, &it, &name, &mtype, flags)) >= 0)
      got.push_back(std::string(name) + "@" + std::to_string(off));
    // The walk resets the handle both at its normal end and when it fails, so there is nothing
    // left here to free.
    EXPECT_EQ(it, nullptr);
    return got;
  }
};

TEST_F(CtfIter, TypesInOrderWithAndWithoutHidden) {
  std::vector<ctf_id_t> all, roots;
  ctf_iter_state *it = nullptr;
  ctf_id_t t;
  // Type and root flag are folded into one number to compare both at once: visible type 1 becomes
  // 1 * 10 + 1 = 11, hidden type 6 becomes 6 * 10 + 0 = 60.
  int root;
  while ((t = ctf_next_type(o.dict, &it, &root, 1)) != CTF_ERR) all.push_back(t * 10 + static_cast<ctf_id_t>(root));
  // CTF_ERR stands for both the end and a failure; the last error is what shows that the walk ran
  // to completion.
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(all, (std::vector<ctf_id_t>{11, 21, 31, 41, 51, 60, 71, 81}));
  // The library takes a plain function pointer, so the lambda captures nothing and gets its vector
  // through arg. Returning 0 keeps the walk going.
  auto keep = [](ctf_id_t type, void *arg) {
    static_cast<std::vector<ctf_id_t> *>(arg)->push_back(type);
    return 0;
  };
  EXPECT_EQ(ctf_each_type(o.dict, keep, &roots), 0);
  // This walk passes over hidden type 6, the one that was recorded as 60 above.
  EXPECT_EQ(roots, (std::vector<ctf_id_t>{1, 2, 3, 4, 5, 7, 8}));
  // A callback's non-zero answer stops the walk and is the result.
  auto stop_at_3 = [](ctf_id_t type, int, void *) { return type == 3 ? 42 : 0; };
  EXPECT_EQ(ctf_each_type_all(o.dict, stop_at_3, nullptr), 42);
}

TEST_F(CtfIter, EmptyDictionaryEndsAtOnce) {
  opened e(fixture("empty"));
  ASSERT_NE(e.dict, nullptr) << e.err;
  ctf_iter_state *it = nullptr;
  // The root flag pointer may be null when the caller has no use for it.
  EXPECT_EQ(ctf_next_type(e.dict, &it, nullptr, 1), CTF_ERR);
  EXPECT_EQ(ctf_last_error(e.dict), ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);
}

TEST_F(CtfIter, ForeignHandlesAreRefusedAndLeftAlone) {
  ctf_iter_state *it = nullptr;
  const char *name;
  // One step of a variable walk leaves a live handle, which is then offered to calls it doesn't
  // belong to.
  ASSERT_NE(ctf_next_variable(o.dict, &it, &name), CTF_ERR);
  ctf_iter_state *kept = it;
  EXPECT_EQ(ctf_next_type(o.dict, &it, nullptr, 0), CTF_ERR);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_WRONGFUN);
  EXPECT_EQ(it, kept);
  // The second dictionary comes from the same fixture, so the refusal below rests on which open
  // dictionary began the walk and not on its contents.
  opened other(fixture("iters"));
  EXPECT_EQ(ctf_next_variable(other.dict, &it, &name), CTF_ERR);
  EXPECT_EQ(ctf_last_error(other.dict), ECTF_NEXT_WRONGFP);
  EXPECT_EQ(it, kept);
  // The refused calls neither advanced nor freed the handle, and the walk was not run to its end,
  // so the test has to release it.
  ctf_iter_free(it);
}

TEST_F(CtfIter, VariablesInTableOrder) {
  std::vector<std::string> got;
  auto keep = [](const char *name, ctf_id_t type, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name) + "=" + std::to_string(type));
    return 0;
  };
  EXPECT_EQ(ctf_each_variable(o.dict, keep, &got), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"v1=1", "v2=3"}));
  // A child without its parent cannot say what its variables are.
  opened c(fixture("child-of-ctf"));
  ctf_iter_state *it = nullptr;
  const char *name;
  EXPECT_EQ(ctf_next_variable(c.dict, &it, &name), CTF_ERR);
  EXPECT_EQ(ctf_last_error(c.dict), ECTF_NOPARENT);
  EXPECT_EQ(it, nullptr);
}

TEST_F(CtfIter, MembersThroughUnnamedMembers) {
  // Offsets count from the start of struct 3 even for nested members: b shares offset 32 with the
  // unnamed member that holds it, and c follows at 64. Without the flag the unnamed member is
  // still listed, but b and c are not.
  EXPECT_EQ(members(3, CTF_MEMBER_RECURSE), (std::vector<std::string>{"a@0", "@32", "b@32", "c@64", "d@96"}));
  EXPECT_EQ(members(3, 0), (std::vector<std::string>{"a@0", "@32", "d@96"}));
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  ctf_iter_state *it = nullptr;
  // Type 1 is neither a struct nor a union, so the first call fails and leaves no handle behind.
  // The name and type pointers may be null.
  EXPECT_EQ(ctf_next_member(o.dict, 1, &it, nullptr, nullptr, 0), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTSOU);
  EXPECT_EQ(it, nullptr);

  std::vector<std::string> got;
  auto keep = [](const char *name, ctf_id_t, uint64_t off, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name) + "@" + std::to_string(off));
    return 0;
  };
  // The callback form does not descend: it gives the same list as the walk with flags 0.
  EXPECT_EQ(ctf_each_member(o.dict, 3, keep, &got), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"a@0", "@32", "d@96"}));
}

TEST_F(CtfIter, AStructHoldingItselfUnnamedEnds) {
  // Walked with descent, struct 7's unnamed member is struct 7 again.
  std::vector<std::string> got = members(7, CTF_MEMBER_RECURSE);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
  // Each level adds one name before the walk gives up, so the number of names equals the nesting
  // cap.
  EXPECT_EQ(got.size(), static_cast<size_t>(CTF_MAX_NESTING));
  ctf_member_rec m;
  EXPECT_EQ(ctf_find_member(o.dict, 8, "x", &m), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
}

TEST(CtfIterMembers, AnOffsetPastTheResultRangeIsCorrupt) {
  // The second member's offset would read as the walk's failure: the walk
  // fails with 1007 there and frees its state, even after another walk
  // has left "end of walk" as the last error.
  opened o(ctf_test::far_member_dict());
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_iter_state *it = nullptr;
  const char *name = nullptr;
  EXPECT_EQ(ctf_next_member(o.dict, 2, &it, &name, nullptr, 0), 0);
  EXPECT_STREQ(name, "a");
  // This second walk has its own handle and runs between two steps of the first. The two share the
  // dictionary's single last error, which is why the next step has to set its own.
  ctf_iter_state *types = nullptr;
  while (ctf_next_type(o.dict, &types, nullptr, 1) != CTF_ERR) {
  }
  ASSERT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  EXPECT_EQ(ctf_next_member(o.dict, 2, &it, &name, nullptr, 0), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
  EXPECT_EQ(it, nullptr);

  auto keep = [](const char *, ctf_id_t, uint64_t, void *) { return 0; };
  // The callback returns 0 throughout, so the -1 can come only from the failed walk.
  EXPECT_EQ(ctf_each_member(o.dict, 2, keep, nullptr), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
}

TEST_F(CtfIter, VisitorDescendsIntoStructs) {
  std::vector<std::string> got;
  // Entries read depth:name@offset=type. The starting type is visited too, at depth 0 with an
  // empty name, and a nested entry such as 2:c@64=1 gives its offset from the start of the
  // outermost struct.
  auto keep = [](const char *name, ctf_id_t type, uint64_t off, int depth, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::to_string(depth) + ":" + name + "@" +
                                                            std::to_string(off) + "=" + std::to_string(type));
    return 0;
  };
  EXPECT_EQ(ctf_visit_type(o.dict, 3, keep, &got), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"0:@0=3", "1:a@0=1", "1:@32=2", "2:b@32=1", "2:c@64=1", "1:d@96=1"}));
  // A member whose type resolves to nothing is visited, not entered.
  got.clear();
  EXPECT_EQ(ctf_visit_type(o.dict, 5, keep, &got), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"0:@0=5", "1:p@0=4", "1:q@32=1"}));
  auto stop = [](const char *, ctf_id_t type, uint64_t, int, void *) { return type == 2 ? 7 : 0; };
  // Type 2 is first met as the unnamed member at depth 1; the callback's 7 ends the visit and
  // comes back as the result.
  EXPECT_EQ(ctf_visit_type(o.dict, 3, stop, nullptr), 7);
  // A struct that holds itself gives up at the nesting cap.
  EXPECT_EQ(ctf_visit_type(o.dict, 8, [](const char *, ctf_id_t, uint64_t, int, void *) { return 0; }, nullptr), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
}

TEST_F(CtfIter, EnumeratorCallbacks) {
  opened q(fixture("queries"));
  std::vector<std::string> got;
  auto keep = [](const char *name, int value, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name) + std::to_string(value));
    return 0;
  };
  EXPECT_EQ(ctf_each_enumerator(q.dict, 20, keep, &got), 0);  // a slice of the enum
  // Name and value are joined without a separator, so Z-5 is Z with the value -5: enumerator
  // values keep their sign.
  EXPECT_EQ(got, (std::vector<std::string>{"X1", "Y1", "Z-5"}));
  EXPECT_EQ(ctf_each_enumerator(q.dict, 1, keep, &got), -1);
  EXPECT_EQ(ctf_last_error(q.dict), ECTF_NOTENUM);
}

}  // namespace
