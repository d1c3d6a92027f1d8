// Rust symbols of the legacy and v0 schemes through the entry
// unmangle_symbol under the auto style: paths, types, generic arguments,
// constants, punycode identifiers, the verbose flag, suffixes after ".",
// and the names that must not demangle as Rust (null, or C++'s text when
// the C++ demangler takes them). Then the limits: self-references, text
// that doubles, and the callback form's failure report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "demangle/rust.h"
#include "demangle/unmangle.h"

namespace {

// Unlike the D table, each row carries its own options, because verbose and no-limit change the
// outcome for the same symbol. A null want demands failure, and case_name has to be a valid,
// unique test name suffix.
struct rust_case {
  const char *case_name;
  const char *mangled;
  int options;
  const char *want;  // null: not demangled
};

// Names the row in failure reports in place of a byte dump.
void PrintTo(const rust_case &c, std::ostream *os) { *os << c.case_name; }

// Verbose adds what is normally left out: the legacy hash, the crate disambiguator and the type of
// a constant.
constexpr int V = UNMANGLE_OPT_VERBOSE;

// Base-62 numbers end in "_": "_" alone is 0 and "0_" is 1, so a written number is one more than
// its digits. A disambiguator adds one again, as leaving it out means 0: "s1234_" has the digit
// value 246206 and gives 246208, hex 3c1c0. Back-references count from just after "_R", so "B2_"
// means offset 3, the crate in "INvC5crate". Bound lifetimes count from the innermost: under
// "G0_", which binds two, "L1_" is 'a and "L0_" is 'b.
const rust_case k_cases[] = {
    // Legacy scheme.
    {"legacy", "_ZN4core3fmt5Write9write_fmt17h0123456789abcdefE", 0, "core::fmt::Write::write_fmt"},
    {"legacy_verbose", "_ZN4core3fmt5Write9write_fmt17h0123456789abcdefE", V,
     "core::fmt::Write::write_fmt::h0123456789abcdef"},
    {"legacy_escapes", "_ZN12$LT$impl$GT$3foo17h0123456789abcdefE", 0, "<impl>::foo"},
    {"legacy_all_escapes", "_ZN29_$LP$$RF$$BP$$C$$SP$$u20$$RP$3foo17h0123456789abcdefE", 0, "(&*,@ )::foo"},
    {"legacy_dots", "_ZN11a..b.c$u7e$3foo17h0123456789abcdefE", 0, "a::b.c~::foo"},
    {"legacy_unknown_escape", "_ZN6a$XY$b3foo17h0123456789abcdefE", 0, "a$XY$b::foo"},
    {"legacy_llvm_suffix", "_ZN4test3foo17h0123456789abcdefE.llvm.1234", 0, "test::foo"},
    // A hash of fewer than 5 different digits is no Rust hash: C++ takes it.
    {"legacy_weak_hash_goes_to_cxx", "_ZN4test3foo17h0000000000000000E", 0, "test::foo::h0000000000000000"},
    {"legacy_upper_hash_goes_to_cxx", "_ZN4test3foo17h0123456789ABCDEFE", 0, "test::foo::h0123456789ABCDEF"},
    {"legacy_only_hash", "_ZN17h0123456789abcdefE", 0, "h0123456789abcdef"},

    // v0 crate roots and suffixes.
    {"v0_crate_main", "_RNvCs1234_5crate4main", 0, "crate::main"},
    {"v0_llvm_suffix", "_RNvCs1234_5crate4main.llvm.5", 0, "crate::main"},
    {"v0_verbose_disambiguator", "_RNvCs1234_5crate4main", V, "crate[3c1c0]::main"},
    {"v0_verbose_no_disambiguator", "_RNvC5crate4main", V, "crate[0]::main"},
    {"v0_instantiating_crate", "_RNvC5crate4mainCs_3std", 0, "crate::main"},
    {"v0_trailing_garbage", "_RNvC5crate4mainX", 0, nullptr},

    // Nested paths in every namespace, impls, trait definitions, generic
    // arguments and back-references.
    {"v0_closure", "_RNCNvC5crate3foo0", 0, "crate::foo::{closure#0}"},
    {"v0_named_closure", "_RNCNvC5crate3foos_3bar", 0, "crate::foo::{closure:bar#1}"},
    {"v0_shim", "_RNSNvC5crate3foo6vtable", 0, "crate::foo::{shim:vtable#0}"},
    {"v0_other_namespace", "_RNZNvC5crate3foo0", 0, "crate::foo::{Z#0}"},
    {"v0_empty_lower_namespace", "_RNvNvC5crate3foo0", 0, "crate::foo"},
    {"v0_inherent_impl", "_RNvMC5crateNtC5crate3Foo3new", 0, "<crate::Foo>::new"},
    {"v0_trait_impl", "_RNvXs_C5crateNtC5crate3FooNtC5crate5Trait3fmt", 0, "<crate::Foo as crate::Trait>::fmt"},
    {"v0_trait_definition", "_RNvYNtC5crate3FooNtC5crate5Trait3fmt", 0, "<crate::Foo as crate::Trait>::fmt"},
    {"v0_generic_value", "_RINvC5crate3foolE", 0, "crate::foo::<i32>"},
    {"v0_generic_type", "_RINvC5crate3fooINtC5crate3BarlhEE", 0, "crate::foo::<crate::Bar<i32, u8>>"},
    {"v0_generic_lifetime", "_RINvC5crate3fooL_E", 0, "crate::foo::<'_>"},
    {"v0_back_reference", "_RINvC5crate3fooB2_E", 0, "crate::foo::<crate>"},
    {"v0_instantiating_crate_back_reference", "_RNvNtC5crate3foo3barB2_", 0, "crate::foo::bar"},

    // Types.
    {"v0_basic_types", "_RINvC1c1fabcdefhijlmnopstuvxyzE", 0,
     "c::f::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, (), ..., i64, "
     "u64, !>"},
    {"v0_no_basic_type_g", "_RINvC1c1fgE", 0, nullptr},
    {"v0_array", "_RINvC1c1fAhj5_E", 0, "c::f::<[u8; 5]>"},
    {"v0_slice", "_RINvC1c1fShE", 0, "c::f::<[u8]>"},
    {"v0_tuples", "_RINvC1c1fThETlhETEE", 0, "c::f::<(u8,), (i32, u8), ()>"},
    {"v0_references", "_RINvC1c1fRhQhRL_hE", 0, "c::f::<&u8, &mut u8, &u8>"},
    {"v0_raw_pointers", "_RINvC1c1fPhOhE", 0, "c::f::<*const u8, *mut u8>"},
    {"v0_fn_binder_lifetime", "_RINvC1c1fFG_RL0_hEuE", 0, "c::f::<for<'a> fn(&'a u8)>"},
    {"v0_fn_two_lifetimes", "_RINvC1c1fFG0_RL1_hRL0_hEhE", 0, "c::f::<for<'a, 'b> fn(&'a u8, &'b u8) -> u8>"},
    {"v0_unsafe_extern_c", "_RINvC1c1fFUKCEuE", 0, "c::f::<unsafe extern \"C\" fn()>"},
    {"v0_abi_name", "_RINvC1c1fFK7sysv_64hElE", 0, "c::f::<extern \"sysv-64\" fn(u8) -> i32>"},
    {"v0_abi_double_underscore", "_RINvC1c1fFK4a__bEuE", 0, "c::f::<extern \"a-_b\" fn()>"},
    {"v0_abi_punycode", "_RINvC1c1fFKu3abcEuE", 0, nullptr},
    {"v0_dyn_trait", "_RINvC1c1fDNtC1c5TraitEL_E", 0, "c::f::<dyn c::Trait>"},
    {"v0_dyn_two_traits", "_RINvC1c1fDNtC1c1ANtC1c1BEL_E", 0, "c::f::<dyn c::A + c::B>"},
    {"v0_dyn_associated_type", "_RINvC1c1fDNtC1c4Iterp4ItemlEL_E", 0, "c::f::<dyn c::Iter<Item = i32>>"},
    {"v0_dyn_generic_and_associated", "_RINvC1c1fDINtC1c4IterhEp4ItemlEL_E", 0,
     "c::f::<dyn c::Iter<u8, Item = i32>>"},
    {"v0_dyn_binder", "_RINvC1c1fDG_NtC1c1AEL_E", 0, "c::f::<dyn for<'a> c::A>"},
    {"v0_dyn_outer_lifetime", "_RINvC1c1fFG_DNtC1c1AEL0_EuE", 0, "c::f::<for<'a> fn(dyn c::A + 'a)>"},

    // Constants.
    {"v0_const_char", "_RINvC1c1fKc41_E", 0, "c::f::<'A'>"},
    {"v0_const_char_space", "_RINvC1c1fKc20_E", 0, "c::f::<'\\u{20}'>"},
    {"v0_const_char_escapes", "_RINvC1c1fKc9_Kca_Kcd_E", 0, "c::f::<'\\t', '\\n', '\\r'>"},
    {"v0_const_char_too_long", "_RINvC1c1fKc123456789_E", 0, nullptr},
    {"v0_const_bools", "_RINvC1c1fKb1_Kb0_E", 0, "c::f::<true, false>"},
    {"v0_const_bool_two", "_RINvC1c1fKb2_E", 0, nullptr},
    {"v0_const_integers", "_RINvC1c1fKhff_Kln5_Kx0_E", 0, "c::f::<255, -5, 0>"},
    {"v0_const_wide", "_RINvC1c1fKo123456789abcdef01_E", 0, "c::f::<0x123456789abcdef01>"},
    {"v0_const_no_digits", "_RINvC1c1fKh_E", 0, nullptr},
    {"v0_const_placeholder", "_RINvC1c1fKpE", 0, "c::f::<_>"},
    {"v0_const_verbose", "_RINvC1c1fKb1_Kln5_E", V, "c[0]::f::<true: bool, -5: i32>"},
    {"v0_const_bad_type", "_RINvC1c1fKf0_E", 0, nullptr},

    // Punycode identifiers: RFC 3492's samples, the "_" delimiter standing
    // for its "-".
    {"punycode_arabic", "_RNvC1cu22egbpdaj6bu4bxfgehfvwxn", 0, "c::ليهمابتكلموشعربي؟"},
    {"punycode_chinese", "_RNvC1cu24ihqwcrb4cv8a8dqg056pqjye", 0, "c::他们为什么不说中文"},
    {"punycode_russian", "_RNvC1cu32b1abfaaepdrnnbgefbadotcwatmq2g4l", 0, "c::почемужеонинеговорятпорусски"},
    {"punycode_spanish", "_RNvC1cu45PorqunopuedensimplementehablarenEspaol_fmd56a", 0,
     "c::PorquénopuedensimplementehablarenEspañol"},
    {"punycode_beyond_unicode", "_RNvC1cu5en32g", 0, "c::\xf4\x90\x80\x80"},
    {"punycode_largest_four_bytes", "_RNvC1cu5_7352o", 0, "c::\xf7\xbf\xbf\xbf"},
    {"punycode_too_large", "_RNvC1cu5_8352o", 0, nullptr},
    {"punycode_truncated_number", "_RNvC1cu2zz", 0, nullptr},
    {"punycode_overflow", "_RNvC1cu20_99999999999999999999", 0, nullptr},
    {"punycode_bad_digit", "_RNvC1cu3aB0", 0, nullptr},
    {"punycode_ends_in_delimiter", "_RNvC1cu3ab_", 0, nullptr},

    // Not Rust.
    {"v0_lower_case_tag", "_Rc", 0, nullptr},
    {"v0_bad_character", "_RNvC5crate4ma$n", 0, nullptr},
    {"v0_past_end", "_RNvC5crate9main", 0, nullptr},
    {"v0_self_back_reference", "_RB_", 0, nullptr},
    {"v0_self_back_reference_no_limit", "_RB_", UNMANGLE_OPT_NO_LIMIT, nullptr},
    {"v0_self_type_back_reference", "_RINvC1c1fB9_E", 0, nullptr},
    {"v0_self_type_back_reference_no_limit", "_RINvC1c1fB9_E", UNMANGLE_OPT_NO_LIMIT, nullptr},
};

struct RustName : testing::TestWithParam<rust_case> {
  // Read while the fixture is being constructed, so it holds the style from before SetUp. The
  // style is global, and leaving auto in place could change the outcome of unrelated tests.
  unmangle_style saved = unmangle_current_style();
  void SetUp() override { unmangle_set_style(UNMANGLE_STYLE_AUTO); }
  void TearDown() override { unmangle_set_style(saved); }
};

TEST_P(RustName, Demangles) {
  const rust_case &c = GetParam();
  // Under the auto style a name that fails as Rust may still be taken by C++, which is why some
  // legacy rows expect the hash to be printed as an ordinary name.
  char *text = unmangle_symbol(c.mangled, c.options);
  if (c.want) {
    // Ends the test only when there is nothing to free, and guards the comparison below.
    ASSERT_NE(text, nullptr) << c.mangled;
    EXPECT_STREQ(text, c.want) << c.mangled;
  } else {
    // The text is streamed only on failure, when it is a real string.
    EXPECT_EQ(text, nullptr) << c.mangled << " gave " << text;
  }
  std::free(text);
}

// The row's case_name becomes the last part of the test's name.
INSTANTIATE_TEST_SUITE_P(Names, RustName, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<rust_case> &info) { return info.param.case_name; });

// A v0 base-62 back-reference to position POS ("B" number "_").
std::string back_reference(size_t pos) {
  // The order gives the digit values: 0 to 9, then a to z as 10 to 35, then A to Z as 36 to 61.
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Zero is written with no digits at all, so it needs its own case; pos - 1 would wrap below.
  if (pos == 0) return "B_";
  std::string n;
  // Encodes pos - 1, since a number with digits means one more than they say: 8 becomes "B7_", 11
  // becomes "Ba_" and 63 becomes "B10_". The test at the bottom of the loop makes sure that at
  // least one digit is written, as for position 1, "B0_".
  for (size_t v = pos - 1; ; v /= 62) {
    n.insert(n.begin(), digits[v % 62]);
    if (v < 62) break;
  }
  return "B" + n + "_";
}

// A generic argument that is a tuple of two references to the previous
// tuple: each level doubles the printed text, 40 levels would print
// terabytes.
std::string doubling_symbol(int levels) {
  std::string sym = "INvC1c1fThE";  // after "_R"; the first tuple at 8
  size_t prev = 8;
  for (int i = 0; i < levels; ++i) {
    size_t at = sym.size();
    // Rust references name an absolute position, so both can share the same text. The first level
    // starts at 11 and reads "TB7_B7_E"; the next one refers to it as "Ba_".
    sym += "T" + back_reference(prev) + back_reference(prev) + "E";
    prev = at;
  }
  // The last "E" closes the generic argument list opened by the "I".
  return "_R" + sym + "E";
}

TEST(RustLimits, DoublingBackReferencesHitTheResultCap) {
  // Two levels print in full; forty stop at the cap instead of running.
  char *small = unmangle_rust(doubling_symbol(2).c_str(), 0);
  // Shows that the generator gives valid symbols, so that the null results below come from the
  // size of the output.
  ASSERT_NE(small, nullptr) << doubling_symbol(2);
  // The starting tuple and both levels are separate arguments, which is why three are printed,
  // each holding the one before it twice.
  EXPECT_STREQ(small, "c::f::<(u8,), ((u8,), (u8,)), (((u8,), (u8,)), ((u8,), (u8,)))>");
  std::free(small);
  // The cap must hold with the no-limit option too, since that option lifts other bounds. Both
  // list elements need the same type for the loop, hence the int{} around the constant.
  for (int options : {0, int{UNMANGLE_OPT_NO_LIMIT}})
    EXPECT_EQ(unmangle_rust(doubling_symbol(40).c_str(), options), nullptr) << options;
}

TEST(RustLimits, DeepNesting) {
  // 1024 nested slices pass the default limit's count of types only when
  // the option lifts it (to a bound that still stops real recursion).
  auto nested = [](int n) { return "_RINvC1c1f" + std::string(n, 'S') + "hE"; };
  // 1000 and 1100 lie on either side of the default bound.
  char *shallow = unmangle_rust(nested(1000).c_str(), 0);
  EXPECT_NE(shallow, nullptr);
  std::free(shallow);
  EXPECT_EQ(unmangle_rust(nested(1100).c_str(), 0), nullptr);
  // The same depth that failed by default now succeeds, so the limit was what refused it and not
  // the symbol's form.
  char *lifted = unmangle_rust(nested(1100).c_str(), UNMANGLE_OPT_NO_LIMIT);
  EXPECT_NE(lifted, nullptr);
  std::free(lifted);
  // Even with the option there is a bound somewhere between 1100 and 5000 levels, which keeps
  // recursion finite.
  EXPECT_EQ(unmangle_rust(nested(5000).c_str(), UNMANGLE_OPT_NO_LIMIT), nullptr);
}

// Appends, because the text may arrive in several calls. It uses len and does not depend on a
// terminator.
void collect(const char *text, size_t len, void *opaque) { static_cast<std::string *>(opaque)->append(text, len); }

TEST(RustCallback, ReportsCompletion) {
  std::string out;
  // The return value is compared with exactly 1 or 0, so both numbers are part of the callback
  // form's contract.
  EXPECT_EQ(unmangle_rust_cb("_RNvC5crate4main", 0, collect, &out), 1);
  EXPECT_EQ(out, "crate::main");
  out.clear();
  // The path itself is complete and only the trailing "X" is wrong. What reached out in a failing
  // call is not checked, so callers should rely on the result alone.
  EXPECT_EQ(unmangle_rust_cb("_RNvC5crate4mainX", 0, collect, &out), 0);
  // A C++ name is refused here: this entry handles only Rust and does not pass names on as
  // unmangle_symbol does under auto.
  EXPECT_EQ(unmangle_rust_cb("_Z3foov", 0, collect, &out), 0);
  EXPECT_EQ(unmangle_rust_cb("", 0, collect, &out), 0);
}

TEST(RustBuffer, GrowsAndStopsAfterFailure) {
  // Zero initialisation is the valid starting state: no text, no length, no capacity and no
  // failure.
  unmangle_rust_buffer buf = {};
  unmangle_rust_buffer_append("abc", 3, &buf);
  unmangle_rust_buffer_append("defgh", 5, &buf);
  ASSERT_EQ(buf.failed, 0);
  // Built from text and length, because the buffer makes no room for a terminator: eight
  // characters fill a capacity of exactly 8. The C++ growing buffer needs 16 for the same text.
  EXPECT_EQ(std::string(buf.text, buf.len), "abcdefgh");
  EXPECT_EQ(buf.capacity, 8u);
  // A size that wraps fails the buffer; nothing is appended after that.
  unmangle_rust_buffer_append("x", SIZE_MAX, &buf);
  EXPECT_EQ(buf.failed, 1);
  // Taken after the failure, so the test demands only that later appends change nothing, whatever
  // length the failing call left.
  size_t len = buf.len;
  unmangle_rust_buffer_append("ijklmnopqrstuvwxyz", 18, &buf);
  EXPECT_EQ(buf.len, len);
  // The test owns the block and frees it even though the buffer has failed.
  std::free(buf.text);
}

}  // namespace
