// The C++ demangler's caller interfaces: the callback and allocating
// entries, the Java flavour, constructor and destructor kinds, and the
// component tree (parse, print, fill functions) as the stabs reader uses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demangle/cxx.h"
#include "demangle/cxx_parse.h"
#include "demangle/unmangle.h"

namespace {

// Used by nearly every test here and as the default of printed(). With 0 instead, ParseRules shows
// that "_Z1fv" parses to a bare NAME root with no function type to inspect.
constexpr int P = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;

// Keeps each callback delivery as its own element, so a test can check where the text was split as
// well as what it says.
struct pieces {
  std::vector<std::string> texts;
  bool terminated = true;
};

// Matches the demangler's callback signature; opaque must point to a pieces object that outlives
// the call.
void collect(const char *text, size_t len, void *opaque) {
  auto *p = static_cast<pieces *>(opaque);
  p->texts.emplace_back(text, len);
  // Reads the character just past the reported length, so each delivery must be backed by at least
  // len + 1 readable bytes. The flag can only go from true to false: one unterminated piece spoils
  // the whole run.
  if (text[len] != '\0') p->terminated = false;
}

// A tree and its storage for the length of a test.
struct tree {
  void *storage = nullptr;
  unmangle_component *root = nullptr;
  // The parse call writes through &storage, which is already null here because member initializers
  // run before the constructor body. Tests read root only while the tree lives, since the
  // destructor releases the storage behind it.
  tree(const char *mangled, int options) { root = unmangle_cxx_parse_tree(mangled, options, &storage); }
  ~tree() { std::free(storage); }
};

// Prints with a size estimate of 0 and copies the result before freeing it. A failed print becomes
// "(null)", because building a std::string from a null pointer is undefined; the caller then sees
// an ordinary mismatch.
std::string printed(unmangle_component *dc, int options = P) {
  size_t allocated = 0;
  char *text = unmangle_cxx_print_tree(options, dc, 0, &allocated);
  std::string s = text ? text : "(null)";
  std::free(text);
  return s;
}

TEST(CxxEntry, CallbackGetsPiecesOf255) {
  // 300 characters of name and "()": one full piece and the rest.
  std::string name = "_Z300" + std::string(300, 'a') + "v";
  pieces p;
  ASSERT_TRUE(unmangle_cxx_cb(name.c_str(), P, collect, &p));
  ASSERT_EQ(p.texts.size(), 2u);
  // The whole text is 300 + 2 = 302 characters, so the first delivery is full at 255 and the last
  // carries 302 - 255 = 47.
  EXPECT_EQ(p.texts[0].size(), 255u);
  EXPECT_EQ(p.texts[1].size(), 47u);
  EXPECT_EQ(p.texts[0] + p.texts[1], std::string(300, 'a') + "()");
  EXPECT_TRUE(p.terminated);

  pieces none;
  // The "E" is left over after a complete encoding, and "main" lacks the "_Z" prefix. Only the
  // return value is checked, not what the callback may have received.
  EXPECT_FALSE(unmangle_cxx_cb("_Z1fvE", P, collect, &none));
  EXPECT_FALSE(unmangle_cxx_cb("main", P, collect, &none));
}

TEST(CxxEntry, LengthLimit) {
  // "_Z" <length> <name> "v": 1024 characters in all, then 1025.
  std::string ok = "_Z1017" + std::string(1017, 'n') + "v";
  std::string over = "_Z1018" + std::string(1018, 'n') + "v";
  ASSERT_EQ(ok.size(), 1024u);
  ASSERT_EQ(over.size(), 1025u);
  char *a = unmangle_cxx(ok.c_str(), P);
  char *b = unmangle_cxx(over.c_str(), P);
  // The same string that fails under P must succeed here, which shows that its length alone was
  // the reason for the failure.
  char *c = unmangle_cxx(over.c_str(), P | UNMANGLE_OPT_NO_LIMIT);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a), std::string(1017, 'n') + "()");
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c), std::string(1018, 'n') + "()");
  std::free(a);
  // b is expected to be null, which free accepts.
  std::free(b);
  std::free(c);
}

TEST(CxxEntry, OutputCap) {
  // A result of exactly 1 MiB is delivered; one character more fails.
  const size_t mib = size_t{1} << 20;
  // The printed form swaps the prefix and "v" for "()", so a name of mib - 2 characters gives
  // exactly mib. A name of mib - 1 gives mib + 1.
  std::string fits = "_Z" + std::to_string(mib - 2) + std::string(mib - 2, 'x') + "v";
  std::string over = "_Z" + std::string(std::to_string(mib - 1)) + std::string(mib - 1, 'x') + "v";
  // Both inputs are far beyond 1024 characters. Without the no-limit option they would fail on
  // input length and the output cap would never be reached.
  char *a = unmangle_cxx(fits.c_str(), P | UNMANGLE_OPT_NO_LIMIT);
  char *b = unmangle_cxx(over.c_str(), P | UNMANGLE_OPT_NO_LIMIT);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::strlen(a), mib);
  EXPECT_EQ(b, nullptr);
  std::free(a);
  std::free(b);
}

// The rows show what differs from C++ output: "." joins scopes, a "J" return type is printed after
// the parameter list, pointers lose their star and JArray becomes "[]". In "__U41_b" the hex 41 is
// the code of "A", which gives "Ab". The letters w, b and x print as char, boolean and long.
TEST(CxxEntry, Java) {
  struct {
    const char *mangled;
    const char *want;
  } cases[] = {
      {"_ZN4java4lang6String6lengthEJiv", "java.lang.String.length()int"},
      {"_ZN4java4lang6String6substrEJPS1_ii", "java.lang.String.substr(int, int)java.lang.String"},
      {"_ZN3foo3barEPN6JArrayIiEE", "foo.bar(int[])"},
      {"_ZN3foo7__U41_bEv", "foo.Ab()"},
      {"_ZN3foo3bazEPwPbx", "foo.baz(char, boolean, long)"},
  };
  for (const auto &c : cases) {
    char *text = unmangle_java(c.mangled);
    ASSERT_NE(text, nullptr) << c.mangled;
    EXPECT_STREQ(text, c.want);
    std::free(text);
  }
  EXPECT_EQ(unmangle_java("_Z1fvE"), nullptr);
}

// Each name goes to both queries, and 0 means "not that kind", so a constructor must also be
// refused as a destructor. Constructor digits are returned as they stand, while D0, D1 and D2 give
// 1, 2 and 3; D5 stays 5. An inheriting constructor (CI2), a templated class, a class local to a
// function and a name without parameters are still classified.
TEST(CxxEntry, StructorKinds) {
  struct {
    const char *mangled;
    int ctor, dtor;
  } cases[] = {
      {"_ZN1AC2Ev", 2, 0},     {"_ZN1AD0Ev", 0, 1},      {"_ZN1AD2Ev", 0, 3},  {"_ZN1AD5Ev", 0, 5},
      {"_ZN1AC5Ev", 5, 0},     {"_ZN1BCI21AEi", 2, 0},   {"_ZN1AIiEC1Ev", 1, 0}, {"_ZZ1fvEN1BD1Ev", 0, 2},
      {"_ZN1A1fEv", 0, 0},     {"main", 0, 0},           {"_ZN1AC1E", 1, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(unmangle_cxx_ctor_kind(c.mangled), c.ctor) << c.mangled;
    EXPECT_EQ(unmangle_cxx_dtor_kind(c.mangled), c.dtor) << c.mangled;
  }
}

TEST(CxxTree, ParsesIntoComponents) {
  tree t("_ZN3fooC1Ev", P);
  ASSERT_NE(t.root, nullptr);
  ASSERT_EQ(t.root->kind, UNMANGLE_KIND_TYPED_NAME);
  // A TYPED_NAME holds the name on the left and the function type on the right; the qualified name
  // in turn holds scope and member.
  unmangle_component *name = t.root->u.links.left;
  ASSERT_EQ(name->kind, UNMANGLE_KIND_QUALIFIED_NAME);
  unmangle_component *scope = name->u.links.left;
  unmangle_component *ctor = name->u.links.right;
  ASSERT_EQ(scope->kind, UNMANGLE_KIND_NAME);
  EXPECT_EQ(std::string(scope->u.name.text, scope->u.name.len), "foo");
  ASSERT_EQ(ctor->kind, UNMANGLE_KIND_CTOR);
  EXPECT_EQ(ctor->u.structor.kind, 1);
  // Compares addresses, not text: the constructor node refers to the very node parsed for "foo",
  // which is how "foo::foo" can be printed from a name that is spelled once.
  EXPECT_EQ(ctor->u.structor.name, scope);  // the last name read
  EXPECT_EQ(t.root->u.links.right->kind, UNMANGLE_KIND_FUNCTION_TYPE);

  // Chosen subtrees print on their own.
  EXPECT_EQ(printed(name), "foo::foo");
  EXPECT_EQ(printed(t.root), "foo::foo()");
}

TEST(CxxTree, PrintsAsOftenAsAsked) {
  // Two references to template parameters need two saved scopes each time.
  tree t("_Z1fIiEvRT_RT_", P);
  ASSERT_NE(t.root, nullptr);
  // Any state that one print left behind in the nodes would change or fail a later pass. T_ stands
  // for the argument int, so both RT_ parameters print as "int&".
  for (int i = 0; i < 4; ++i) EXPECT_EQ(printed(t.root), "void f<int>(int&, int&)") << i;
}

TEST(CxxTree, ParseRules) {
  {
    tree t("_Z1fv", 0);  // without parameters: the name alone
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->kind, UNMANGLE_KIND_NAME);
  }
  {
    // The suffix node keeps its leading dot.
    tree t("_Z1fv.constprop.0", P);
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->kind, UNMANGLE_KIND_CLONE);
    const unmangle_component *suffix = t.root->u.links.right;
    EXPECT_EQ(std::string(suffix->u.name.text, suffix->u.name.len), ".constprop.0");
  }
  {
    tree t("_Z1fDF16_", P);
    ASSERT_NE(t.root, nullptr);
    // From the typed name, right is the function type, its right the argument list, and that
    // list's left the first argument.
    const unmangle_component *param = t.root->u.links.right->u.links.right->u.links.left;
    ASSERT_EQ(param->kind, UNMANGLE_KIND_EXTENDED_FLOAT);
    EXPECT_EQ(param->u.ext_float.bits, 16);
    EXPECT_EQ(param->u.ext_float.suffix, '\0');
  }
  {
    // A bare type code is accepted only with the types option; the same "i" under P gives no tree
    // below.
    tree t("i", UNMANGLE_OPT_TYPES);
    ASSERT_NE(t.root, nullptr);
    ASSERT_EQ(t.root->kind, UNMANGLE_KIND_BUILTIN_TYPE);
    // The node points into the shared table instead of holding a copy, so this also fixes the
    // position of int. Inserting a row before it breaks this check and the one for row 9 in
    // FillFunctions.
    EXPECT_EQ(t.root->u.builtin, &unmangle_builtin_types[8]);
  }
  EXPECT_EQ(tree("i", P).root, nullptr);
  EXPECT_EQ(tree("_Z1fvE", P).root, nullptr);
  // Without the parameter option the parse stops after the name, so the trailing "vE" is no error;
  // under P it is.
  EXPECT_NE(tree("_Z1fvE", 0).root, nullptr);
  // No length limit here.
  std::string longer = "_Z2000" + std::string(2000, 'q') + "v";
  EXPECT_NE(tree(longer.c_str(), P).root, nullptr);
}

TEST(CxxTree, PrintTreeBufferSizes) {
  unmangle_component name;
  std::string forty(40, 'w');
  ASSERT_TRUE(unmangle_fill_name(&name, forty.c_str(), 40));
  size_t allocated = 0;
  char *text = unmangle_cxx_print_tree(P, &name, 20, &allocated);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), forty);
  // The estimate of 20 is rounded up to 32. Forty characters and the terminator need 41 bytes, so
  // the buffer doubles once to 64, while "int" stays within 32.
  EXPECT_EQ(allocated, 64u);
  std::free(text);

  ASSERT_TRUE(unmangle_fill_name(&name, "int", 3));
  text = unmangle_cxx_print_tree(P, &name, 20, &allocated);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(allocated, 32u);
  std::free(text);

  // A kind that prints only inside its parent fails, and stores 0.
  unmangle_component operands;
  ASSERT_TRUE(unmangle_fill_component(&operands, UNMANGLE_KIND_BINARY_OPERANDS, &name, &name));
  // A value no print would leave, so that the 0 expected below must have been written by the
  // failing call.
  allocated = 99;
  EXPECT_EQ(unmangle_cxx_print_tree(P, &operands, 20, &allocated), nullptr);
  EXPECT_EQ(allocated, 0u);
}

TEST(CxxTree, FillFunctions) {
  unmangle_component a, b, p;
  ASSERT_TRUE(unmangle_fill_name(&a, "A", 1));
  ASSERT_TRUE(unmangle_fill_name(&b, "f", 1));

  // Each fill clears both guards.
  p.print_guard = p.count_guard = 7;
  ASSERT_TRUE(unmangle_fill_component(&p, UNMANGLE_KIND_QUALIFIED_NAME, &a, &b));
  EXPECT_EQ(p.print_guard, 0);
  EXPECT_EQ(p.count_guard, 0);
  EXPECT_EQ(printed(&p), "A::f");

  // An empty name, null text and a null target are each refused with a false return.
  EXPECT_FALSE(unmangle_fill_name(&p, "A", 0));
  EXPECT_FALSE(unmangle_fill_name(&p, nullptr, 1));
  EXPECT_FALSE(unmangle_fill_name(nullptr, "A", 1));
  // A pointer takes one operand: the right side must be null, and giving both is refused. NAME is
  // refused as well, since its text comes from unmangle_fill_name.
  EXPECT_TRUE(unmangle_fill_component(&p, UNMANGLE_KIND_POINTER, &a, nullptr));
  EXPECT_FALSE(unmangle_fill_component(&p, UNMANGLE_KIND_POINTER, &a, &b));
  EXPECT_FALSE(unmangle_fill_component(&p, UNMANGLE_KIND_RESERVED, &a, nullptr));
  EXPECT_FALSE(unmangle_fill_component(&p, UNMANGLE_KIND_VENDOR_EXPRESSION, &a, &b));
  EXPECT_FALSE(unmangle_fill_component(&p, UNMANGLE_KIND_NAME, nullptr, nullptr));

  // Constructor kinds 0 and 6 lie just outside the accepted range, while 5 is taken below. A
  // destructor also needs a name.
  EXPECT_FALSE(unmangle_fill_ctor(&p, 0, &a));
  EXPECT_FALSE(unmangle_fill_ctor(&p, 6, &a));
  EXPECT_FALSE(unmangle_fill_dtor(&p, 1, nullptr));
  ASSERT_TRUE(unmangle_fill_dtor(&p, 1, &a));
  EXPECT_EQ(printed(&p), "~A");
  ASSERT_TRUE(unmangle_fill_ctor(&p, 5, &a));
  EXPECT_EQ(printed(&p), "A");

  // The number is an operand count, so a negative one is refused.
  EXPECT_FALSE(unmangle_fill_extended_operator(&p, -1, &a));
  ASSERT_TRUE(unmangle_fill_extended_operator(&p, 1, &b));
  EXPECT_EQ(printed(&p), "operator f");

  EXPECT_FALSE(unmangle_fill_builtin(&p, ""));
  // The lookup needs the full spelling: "unsigned" is only a prefix of the entry "unsigned int".
  EXPECT_FALSE(unmangle_fill_builtin(&p, "unsigned"));
  ASSERT_TRUE(unmangle_fill_builtin(&p, "unsigned int"));
  EXPECT_EQ(p.u.builtin, &unmangle_builtin_types[9]);

  // Spelling and operand count together choose the row: "+" with one operand is "ps", with two
  // "pl", and with three there is none.
  ASSERT_TRUE(unmangle_fill_operator(&p, "+", 1));
  EXPECT_STREQ(p.u.op->code, "ps");
  ASSERT_TRUE(unmangle_fill_operator(&p, "+", 2));
  EXPECT_STREQ(p.u.op->code, "pl");
  EXPECT_EQ(printed(&p), "operator+");
  // The lookup spelling includes the trailing space, but printing the operator's name drops it.
  ASSERT_TRUE(unmangle_fill_operator(&p, "sizeof ", 1));
  EXPECT_STREQ(p.u.op->code, "st");  // the first such row in table order
  EXPECT_EQ(printed(&p), "operator sizeof");
  EXPECT_FALSE(unmangle_fill_operator(&p, "+", 3));
}

TEST(CxxTree, InitState) {
  unmangle_parser_state st;
  const char *text = "_Z1fv";
  // Capacities come from the length passed in: 2 * 5 = 10 components and 5 substitutions. Both
  // array pointers stay null, so this call allocates nothing.
  unmangle_cxx_init_state(text, 0x11, 5, &st);
  EXPECT_EQ(st.start, text);
  EXPECT_EQ(st.end, text + 5);
  EXPECT_EQ(st.pos, text);
  EXPECT_EQ(st.options, 0x11);
  EXPECT_EQ(st.num_comps, 10);
  EXPECT_EQ(st.num_subs, 5);
  EXPECT_EQ(st.next_comp, 0);
  EXPECT_EQ(st.next_sub, 0);
  EXPECT_EQ(st.comps, nullptr);
  EXPECT_EQ(st.subs, nullptr);
  EXPECT_EQ(st.last_name, nullptr);
  EXPECT_EQ(st.unresolved_mode, 1);
  EXPECT_EQ(st.function_depth, 0);
}

TEST(CxxTree, GrowingBuffer) {
  unmangle_growing_buffer gb = {nullptr, 0, 0, 0};
  unmangle_growing_buffer_append("abc", 3, &gb);
  // Room for the terminator is counted: 3 + 1 fits 4 exactly. Eight characters then need 9 bytes,
  // and the next power of two is 16.
  EXPECT_EQ(gb.alloc, 4u);
  unmangle_growing_buffer_append("defgh", 5, &gb);
  EXPECT_EQ(gb.alloc, 16u);
  EXPECT_STREQ(gb.text, "abcdefgh");
  EXPECT_EQ(gb.len, 8u);
  std::free(gb.text);

  // After a failure nothing more is added.
  unmangle_growing_buffer failed = {nullptr, 0, 0, 1};
  unmangle_growing_buffer_append("abc", 3, &failed);
  EXPECT_EQ(failed.text, nullptr);
  EXPECT_EQ(failed.len, 0u);
}

}  // namespace
