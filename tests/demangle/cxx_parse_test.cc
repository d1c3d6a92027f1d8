// The C++ parser's own rules (numbers, discriminators, sequence ids, a full
// component store) and its guards against crafted names: the nesting limit,
// exponential output, and names cut anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demangle/cxx.h"
#include "demangle/cxx_parse.h"
#include "demangle/unmangle.h"

namespace {

// Calls the parser's internal functions on a hand-built state, then the public entries on crafted
// names. The parser struct allocates the component and substitution stores itself, so a test can
// shrink a store, run one production and see both the result and how much text it took. The
// robustness tests use whole names built to nest deeply, to print exponentially more than they
// hold, or to stop at an arbitrary character; there a null result or plain survival is what
// counts.
constexpr int P = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;

// A parser state over TEXT with room for COMPONENTS components.
struct parser {
  // st points into this string and the two vectors, so a parser must stay where it was built: a
  // copy's state would still point at the original's storage.
  std::string text;
  std::vector<unmangle_component> comps;
  std::vector<unmangle_component *> subs;
  unmangle_parser_state st;
  explicit parser(std::string t, int options = P, int components = -1) : text(std::move(t)) {
    unmangle_cxx_init_state(text.c_str(), options, text.size(), &st);
    // Overrides the store size set by the init call, and has to come before the resize that uses
    // it. -1 keeps that size; 0 is a real size, for a store that is full from the start.
    if (components >= 0) st.num_comps = components;
    // The extra element keeps the vector non-empty for a size of 0; the parser's own limit stays
    // num_comps.
    comps.resize(st.num_comps + 1);
    subs.resize(st.num_subs + 1);
    st.comps = comps.data();
    st.subs = subs.data();
  }
  size_t consumed() const { return static_cast<size_t>(st.pos - text.c_str()); }
};

TEST(CxxParse, Numbers) {
  struct {
    const char *text;
    int value;
    size_t consumed;
  } cases[] = {
      {"0", 0, 1},          {"42x", 42, 2},         {"n7_", -7, 2},           {"x", 0, 0},
      {"2147483647", 2147483647, 10},               {"2147483648", -1, 9},    {"99999999999", -1, 9},
  };
  // Overflow stops the read before the digit that causes it: after 214748364, another 8 would make
  // 2147483648, one past the largest int, so the result is -1 with nine characters taken. Text
  // without digits gives 0 and takes nothing, so only the position tells it from a written 0.
  for (const auto &c : cases) {
    parser p(c.text);
    EXPECT_EQ(unmangle_cxx_number(&p.st), c.value) << c.text;
    EXPECT_EQ(p.consumed(), c.consumed) << c.text;
  }
}

TEST(CxxParse, Discriminators) {
  struct {
    const char *text;
    bool ok;
    size_t consumed;
  } cases[] = {
      {"", true, 0},     {"x", true, 0},      {"_3", true, 2},       {"_12", true, 3},    {"_n1", false, 3},
      {"__12_", true, 5}, {"__5", true, 3},   {"__12", false, 4},    {"__n2_", false, 4},
  };
  // An absent discriminator is valid and takes nothing. After two underscores a number of 10 or
  // more also needs a closing one, so __5 passes and __12 fails.
  for (const auto &c : cases) {
    parser p(c.text);
    EXPECT_EQ(unmangle_cxx_discriminator(&p.st), c.ok) << c.text;
    EXPECT_EQ(p.consumed(), c.consumed) << c.text;
  }
}

TEST(CxxParse, SubstitutionIds) {
  // S_ is entry 0, S<id>_ entry id + 1 in base 36.
  std::string name = "_Z1f1a1b1c1d1e1g1h1i1j1k1l1m";  // 12 entries
  // f is the function's own name and not an entry, so a is entry 0 and m is entry 11. SA_ has id
  // 10 and means entry 11; SB_ means entry 12, one past the end.
  struct {
    const char *ref;
    const char *want;
  } cases[] = {
      {"S_", "a"}, {"S0_", "b"}, {"S9_", "l"}, {"SA_", "m"}, {"SB_", nullptr},
      {"S", nullptr}, {"S1", nullptr}, {"SZZZZZZZZZZZZZZ_", nullptr}, {"S$_", nullptr},
  };
  for (const auto &c : cases) {
    std::string mangled = name + c.ref;
    char *text = unmangle_cxx(mangled.c_str(), P);
    if (c.want) {
      ASSERT_NE(text, nullptr) << mangled;
      std::string s = text;
      // Cuts out the last parameter with its closing parenthesis, such as b), which is the one the
      // reference stands for.
      EXPECT_EQ(s.substr(s.rfind(", ") + 2), std::string(c.want) + ")") << mangled;
    } else {
      EXPECT_EQ(text, nullptr) << mangled;
    }
    std::free(text);
  }
}

TEST(CxxParse, FullStoreFailsCleanly) {
  parser room("i", UNMANGLE_OPT_TYPES, 1);
  unmangle_component *t = unmangle_cxx_type(&room.st);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, UNMANGLE_KIND_BUILTIN_TYPE);

  parser full("i", UNMANGLE_OPT_TYPES, 1);
  // Marks the single slot as used; the failed call must not move the counter.
  full.st.next_comp = 1;
  EXPECT_EQ(unmangle_cxx_type(&full.st), nullptr);
  EXPECT_EQ(full.st.next_comp, 1);

  parser full_float("DF16_", UNMANGLE_OPT_TYPES, 0);
  EXPECT_EQ(unmangle_cxx_type(&full_float.st), nullptr);

  // A full substitution table fails the type that should enter it.
  parser no_table("PKc", UNMANGLE_OPT_TYPES);
  // Kc takes the one entry, so the pointer to it finds no room.
  no_table.st.num_subs = 1;
  EXPECT_EQ(unmangle_cxx_type(&no_table.st), nullptr);
}

TEST(CxxParse, ConstructorRules) {
  // The text is not parsed here; its length is what the init call gets to size the store.
  parser p("12345678");
  unmangle_component *a = unmangle_cxx_make_name(&p.st, "a", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_QUALIFIED_NAME, a, a), nullptr);
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_QUALIFIED_NAME, a, nullptr), nullptr);
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_POINTER, nullptr, nullptr), nullptr);
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_ARRAY_TYPE, a, nullptr), nullptr);
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_RESERVED, a, a), nullptr);
  // Names are made by unmangle_cxx_make_name; the general function refuses this kind even with
  // both children given.
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_NAME, a, a), nullptr);
  EXPECT_EQ(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_BUILTIN_TYPE, nullptr, nullptr), nullptr);
  EXPECT_NE(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_FUNCTION_TYPE, nullptr, nullptr), nullptr);
  EXPECT_NE(unmangle_cxx_make_component(&p.st, UNMANGLE_KIND_MODULE_NAME, nullptr, a), nullptr);
  // A name with no text still takes its slot.
  int used = p.st.next_comp;
  EXPECT_EQ(unmangle_cxx_make_name(&p.st, "a", 0), nullptr);
  EXPECT_EQ(p.st.next_comp, used + 1);
}

TEST(CxxParse, TemplateHeads) {
  struct {
    const char *mangled;
    const char *want;
  } cases[] = {
      {"_ZZ1fvENKUlTyT_E_clIiEEDaS_", "auto f()::{lambda<typename $T0>($T0)#1}::operator()<int>(int) const"},
      {"_ZZ1fvENKUlT_E_clIiEEDaS_", "auto f()::{lambda(auto:1)#1}::operator()<int>(int) const"},
      {"_ZZ1fvENKUlTnivE_clEv", "f()::{lambda<int $N0>()#1}::operator()() const"},
      {"_ZZ1fvENKUlTpTyvE_clEv", "f()::{lambda<typename... $T0>()#1}::operator()() const"},
      {"_ZZ1fvENKUlTtTyEvE_clEv", "f()::{lambda<template<typename> class $TT0>()#1}::operator()() const"},
      {"_ZZ1fvENKUlTnvE_clEv", nullptr},  // a malformed parameter fails the lambda
  };
  // The first two rows share T_: with the head Ty it refers to a declared parameter and prints
  // $T0, without one it prints auto:1.
  for (const auto &c : cases) {
    char *text = unmangle_cxx(c.mangled, P);
    if (c.want)
      EXPECT_STREQ(text, c.want) << c.mangled;
    else
      EXPECT_EQ(text, nullptr) << c.mangled;
    std::free(text);
  }
}

TEST(CxxRobustness, NestingLimit) {
  // "_Z1f", k pointers and "i" nest k + 5 productions (mangled name,
  // encoding, bare function type, parameter list, types): 4096 parse and
  // 4097 fail, whatever the options. The printer refuses both (deeper than
  // it prints).
  std::string fits = "_Z1f" + std::string(4091, 'P') + "i";
  std::string deeper = "_Z1f" + std::string(4092, 'P') + "i";
  void *storage = nullptr;
  EXPECT_NE(unmangle_cxx_parse_tree(fits.c_str(), P | UNMANGLE_OPT_NO_LIMIT, &storage), nullptr);
  std::free(storage);
  // Cleared after the free, so the null check below speaks for the failing call and not for a
  // stale pointer.
  storage = nullptr;
  EXPECT_EQ(unmangle_cxx_parse_tree(deeper.c_str(), P | UNMANGLE_OPT_NO_LIMIT, &storage), nullptr);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(unmangle_cxx(fits.c_str(), P | UNMANGLE_OPT_NO_LIMIT), nullptr);

  std::string huge = "_Z1f" + std::string(100000, 'P') + "i";
  EXPECT_EQ(unmangle_cxx(huge.c_str(), P | UNMANGLE_OPT_NO_LIMIT), nullptr);
  EXPECT_EQ(unmangle_cxx_parse_tree(huge.c_str(), P, &storage), nullptr);
  EXPECT_EQ(unmangle_cxx_ctor_kind(huge.c_str()), 0);
  // Qualifier chains are read without nesting but print too deep.
  std::string quals = "_Z1f" + std::string(100000, 'K') + "i";
  EXPECT_EQ(unmangle_cxx(quals.c_str(), P | UNMANGLE_OPT_NO_LIMIT), nullptr);
  std::string pack = "_Z1fIJiEEvDp" + std::string(100000, 'K') + "T_";
  EXPECT_EQ(unmangle_cxx(pack.c_str(), P | UNMANGLE_OPT_NO_LIMIT), nullptr);
}

// Turns a table index into its reference: 0 is S_, 11 gives SA_, and 37 gives v = 36, whose digits
// 0 and then 1 are put in front of each other to make S10_.
std::string seq_id(int index) {
  if (index == 0) return "S_";
  std::string digits;
  for (int v = index - 1;; v /= 36) {
    int d = v % 36;
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    if (v < 36) break;
  }
  return "S" + digits + "_";
}

// "_Z1f1A" and then B<X, X> of the previous parameter X, repeatedly: the
// text doubles at each step.
std::string doubling_name(size_t length) {
  std::string name = "_Z1f1A";
  int previous = 0, entries = 1;
  while (name.size() < length) {
    // From A at entry 0, the first step adds B as entry 1 and B<A, A> as entry 2, so the next step
    // refers to S1_. B is spelled out again instead of referred to, so each step takes two
    // entries.
    name += "1BI" + seq_id(previous) + seq_id(previous) + "E";
    previous = entries + 1;  // "B" itself takes entries, then B<X, X>
    entries += 2;
  }
  return name;
}

TEST(CxxRobustness, ExponentialOutput) {
  char *small = unmangle_cxx(doubling_name(20).c_str(), P);
  ASSERT_NE(small, nullptr);
  EXPECT_STREQ(small, "f(A, B<A, A>, B<B<A, A>, B<A, A> >)");
  std::free(small);

  // Comes to 302 characters after 28 steps, so the last parameter alone would print 2^28 copies of
  // A.
  std::string name = doubling_name(300);
  ASSERT_LE(name.size(), 310u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(unmangle_cxx(name.c_str(), P), nullptr);
  EXPECT_EQ(unmangle_cxx(name.c_str(), P | UNMANGLE_OPT_NO_LIMIT), nullptr);
  // Not a timing test: only an unbounded print would take this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(CxxRobustness, EveryPrefixOfRealNames) {
  const char *names[] = {
      "_ZNSt6vectorIPN4llvm5SUnitESaIS2_EEaSERKS4_",
      "_ZN4llvm15DomTreeNodeBaseINS_10BasicBlockEE8addChildESt10unique_ptrIS2_St14default_deleteIS2_EE",
      ("_ZTVN4llvm2cl3optIPFPNS_17ScheduleDAGInstrsEPNS_19MachineSchedContextEELb0ENS_18RegisterPassParserINS_"
       "20MachineSchedRegistryEEEEE"),
      "_ZZ1fvENKUlTyT_E_clIiEEDaS_",
      "_Z4callIN2ns1AEEDTcldtfp_3getEET_",
      "_Z3sumIJiiEEDTfrplfp_EDpT_",
      "_Z2mkIiEDTnw_T_piLi1EEES0_",
      "_ZN1AcvT_IiEEv",
      "_ZGr5_a$Sb",
      "_GLOBAL__D__Z1fv",
      "_ZNSsC1Ev.cold.1",
  };
  const int option_words[] = {0, P, P | UNMANGLE_OPT_NO_LIMIT | UNMANGLE_OPT_VERBOSE,
                              P | UNMANGLE_OPT_JAVA | UNMANGLE_OPT_RETURN_LAST, UNMANGLE_OPT_TYPES};
  for (const char *name : names) {
    std::string full = name;
    char *whole = unmangle_cxx(name, P);
    EXPECT_NE(whole, nullptr) << name;
    std::free(whole);
    // Runs from the empty string to the full name inclusive.
    for (size_t n = 0; n <= full.size(); ++n) {
      std::string prefix = full.substr(0, n);
      // Results are not compared, since a cut name may still demangle; the calls just have to
      // return, and free accepts the nulls.
      for (int options : option_words) std::free(unmangle_cxx(prefix.c_str(), options));
      std::free(unmangle_java(prefix.c_str()));
      unmangle_cxx_ctor_kind(prefix.c_str());
      void *storage = nullptr;
      unmangle_cxx_parse_tree(prefix.c_str(), P, &storage);
      std::free(storage);
    }
  }
}

}  // namespace
