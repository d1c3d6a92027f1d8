// Type names as C declarations: one table over the generated "decl"
// dictionary, the buffer forms, failures, and chains deep enough to
// overflow a recursive formatter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"

namespace {

using ctf_test::bytes;
using ctf_test::fixture;
using ctf_test::make_dict;
using ctf_test::opened;
using ctf_test::put_type;

struct decl_case {
  const char *name;
  ctf_id_t type;
  const char *text;  // null: the formatting fails with ERR
  int err;
};
void PrintTo(const decl_case &c, std::ostream *os) { *os << c.name; }

class CtfDecl : public testing::TestWithParam<decl_case> {
 protected:
  opened o{fixture("decl")};
};

TEST_P(CtfDecl, Formats) {
  const decl_case &c = GetParam();
  ASSERT_NE(o.dict, nullptr) << o.err;
  char *text = ctf_format_type_name(o.dict, c.type);
  if (c.text) {
    ASSERT_NE(text, nullptr) << ctf_last_error(o.dict);
    EXPECT_STREQ(text, c.text);
  } else {
    EXPECT_EQ(text, nullptr) << text;
    EXPECT_EQ(ctf_last_error(o.dict), c.err);
  }
  std::free(text);
}

INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfDecl,
    testing::Values(decl_case{"int", 1, "int"}, decl_case{"pointer", 3, "int *"},
                    decl_case{"pointer_to_pointer", 5, "char **"}, decl_case{"const_int", 6, "const int"},
                    decl_case{"pointer_to_const", 7, "const int *"}, decl_case{"const_pointer", 8, "int *const"},
                    decl_case{"array", 9, "int [10]"}, decl_case{"array_of_pointers", 10, "int *[10]"},
                    decl_case{"pointer_to_array", 11, "int (*)[10]"},
                    decl_case{"array_of_arrays", 13, "int [3][4]"},
                    decl_case{"function", 14, "int (*) (int, char)"},
                    decl_case{"pointer_to_function", 15, "int (*) (int, char)"},
                    decl_case{"variadic", 16, "int (*) (int, char, ...)"},
                    decl_case{"no_arguments", 18, "void (*) ()"}, decl_case{"struct", 19, "struct foo"},
                    decl_case{"unnamed_union", 20, "union "}, decl_case{"forward_enum", 21, "enum e"},
                    decl_case{"unnamed_typedef", 22, "int"}, decl_case{"typedef", 23, "size_t"},
                    decl_case{"unknown", 24, "(nonrepresentable type x)"},
                    decl_case{"pointer_to_itself", 25, nullptr, ECTF_CORRUPT},
                    decl_case{"forward_of_no_kind", 26, nullptr, ECTF_CORRUPT},
                    decl_case{"unnamed_integer", 27, nullptr, ECTF_CORRUPT},
                    decl_case{"argument_of_itself", 28, nullptr, ECTF_CORRUPT},
                    decl_case{"no_such_type", 99, nullptr, ECTF_BADID}),
    [](const testing::TestParamInfo<decl_case> &i) { return std::string(i.param.name); });

TEST(CtfDeclBuffer, TruncatesAndReportsTheLength) {
  opened o(fixture("decl"));
  ASSERT_NE(o.dict, nullptr);
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ctf_format_type_name_buf(o.dict, 3, buf, sizeof buf), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NAMELEN);
  EXPECT_STREQ(buf, "int");
  EXPECT_EQ(ctf_format_type_name_len(o.dict, 3, buf, sizeof buf), 5);
  char big[16];
  EXPECT_EQ(ctf_format_type_name_buf(o.dict, 3, big, sizeof big), big);
  EXPECT_STREQ(big, "int *");
  // A failed query's result may be passed straight in.
  EXPECT_EQ(ctf_format_type_name(nullptr, CTF_ERR), nullptr);
}

// A dictionary of an int and N types, each of KIND referring to the one
// before it.
bytes chain(uint32_t kind, uint32_t n) {
  bytes types;
  put_type(&types, 1, CTF_K_INTEGER, 0, 4, {CTF_INT_IS_SIGNED << 24 | 32});
  for (uint32_t i = 0; i < n; ++i) {
    if (kind == CTF_K_ARRAY)
      put_type(&types, 0, CTF_K_ARRAY, 0, 0, {i + 1, 1, 2});
    else
      put_type(&types, 0, kind, 0, i + 1);
  }
  return make_dict(types, std::string("\0int\0", 5));
}

TEST(CtfDeclDepth, LongChainsFormatWithoutRecursion) {
  // Chains up to the nesting cap format in full; longer ones fail with 1007
  // instead of giving names as long as the chain.
  const uint32_t n = 100000;
  opened p(chain(CTF_K_POINTER, n));
  ASSERT_NE(p.dict, nullptr) << p.err;
  char *text = ctf_format_type_name(p.dict, 1000 + 1);
  ASSERT_NE(text, nullptr) << ctf_last_error(p.dict);
  EXPECT_EQ(std::string(text), "int " + std::string(1000, '*'));
  std::free(text);
  EXPECT_EQ(ctf_format_type_name(p.dict, n + 1), nullptr);
  EXPECT_EQ(ctf_last_error(p.dict), ECTF_CORRUPT);

  opened a(chain(CTF_K_ARRAY, n));
  ASSERT_NE(a.dict, nullptr) << a.err;
  text = ctf_format_type_name(a.dict, 1000 + 1);
  ASSERT_NE(text, nullptr) << ctf_last_error(a.dict);
  EXPECT_EQ(std::string(text).size(), 4 + 3 * size_t{1000});
  std::free(text);
  EXPECT_EQ(ctf_format_type_name(a.dict, n + 1), nullptr);
  EXPECT_EQ(ctf_last_error(a.dict), ECTF_CORRUPT);
  // The size multiplies 2^100000 elements: far past what a size can hold.
  EXPECT_EQ(ctf_size_of_type(a.dict, n + 1), -1);
  EXPECT_EQ(ctf_last_error(a.dict), ECTF_CORRUPT);
  EXPECT_EQ(ctf_align_of_type(a.dict, n + 1), 4);
}

TEST(CtfDeclDepth, NestedStructsStopAtTheNestingCap) {
  // Struct i holds struct i - 1 as its only member: the visitor nests one
  // level per struct and gives up past CTF_MAX_NESTING.
  const uint32_t n = 5000;
  bytes types;
  put_type(&types, 1, CTF_K_INTEGER, 0, 4, {CTF_INT_IS_SIGNED << 24 | 32});
  for (uint32_t i = 0; i < n; ++i) put_type(&types, 5, CTF_K_STRUCT, 1, 4, {5, 0, i + 1});
  opened o(make_dict(types, std::string("\0int\0m\0", 7)));
  ASSERT_NE(o.dict, nullptr) << o.err;
  auto count = [](const char *, ctf_id_t, uint64_t, int, void *arg) {
    ++*static_cast<int *>(arg);
    return 0;
  };
  int visits = 0;
  EXPECT_EQ(ctf_visit_type(o.dict, n + 1, count, &visits), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_CORRUPT);
  visits = 0;
  EXPECT_EQ(ctf_visit_type(o.dict, 1000, count, &visits), 0);
  EXPECT_EQ(visits, 1000);
  // Chains of first members are walked in a loop.
  EXPECT_EQ(ctf_align_of_type(o.dict, n + 1), 4);
}

}  // namespace
