// D symbols through the entry unmangle_symbol under the auto style:
// qualified names, special members, function types and their attributes,
// parameter storage classes, types, template arguments of every kind, the
// back-references, and the names and numbers that must fail. Then crafted
// names that nest, retry or fan out, which must end (null or text).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "demangle/dlang.h"
#include "demangle/unmangle.h"

namespace {

// One row of the table. case_name becomes part of the test's name, so it must be unique and made
// of letters, digits and underscores. The other two go to the single check in DlangName, where a
// null want demands that demangling fail.
struct dlang_case {
  const char *case_name;
  const char *mangled;
  const char *want;  // null: not demangled
};

// GoogleTest finds this overload by argument type and uses it when it reports a parameter;
// otherwise it would dump the struct's bytes.
void PrintTo(const dlang_case &c, std::ostream *os) { *os << c.case_name; }

// In "_D3foo3barFiZv", F opens the parameters, Z closes them, and the final v is the return type,
// which is not printed. The 10 before "__T3fooTiZ" counts the whole template instance. A
// back-reference is a distance back from its own Q, in base 26 with a = 0: in "_D3foo3barQiFZv"
// the Q stands at offset 10 and i is 8, which leads to offset 2, "3foo". In "_D3foo1fFAyaQdZv" it
// goes from 12 back by 3 to the type at 9. A distance of 0 or one reaching before the text must
// fail.
const dlang_case k_cases[] = {
    // Names and special members.
    {"main", "_Dmain", "D main"},
    {"function", "_D3foo3barFiZv", "foo.bar(int)"},
    {"const_member", "_D3foo3Bar3bazMxFZv", "foo.Bar.baz() const"},
    {"shared_inout_member", "_D3foo3Bar3bazMONgFZv", "foo.Bar.baz() shared inout"},
    {"constructor", "_D3foo3Foo6__ctorMFZC3foo3Foo", "foo.Foo.this()"},
    {"destructor", "_D3foo3Foo6__dtorMFZv", "foo.Foo.~this()"},
    {"postblit", "_D3foo3Foo10__postblitMFZv", "foo.Foo.this(this)"},
    {"initializer", "_D3foo6__initZ", "initializer for foo"},
    {"vtable", "_D3foo3Bar6__vtblZ", "vtable for foo.Bar"},
    {"class_info", "_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar"},
    {"interface_info", "_D3foo3Bar11__InterfaceZ", "Interface for foo.Bar"},
    {"module_info", "_D3foo12__ModuleInfoZ", "ModuleInfo for foo"},
    {"variable", "_D3foo1xi", "foo.x"},
    {"anonymous_scope", "_D3foo003barFZv", "foo.bar()"},
    {"static_scope_skipped", "_D3foo4__S13barFZv", "foo.bar()"},
    {"nested_function", "_D3foo3barFiZ3bazFZv", "foo.bar(int).baz()"},
    {"attributes_hidden", "_D3fooFNaNbZv", "foo()"},
    {"template", "_D3std10__T3fooTiZ3barFZv", "std.foo!(int).bar()"},
    {"template_unknown_length", "_D3std__T3fooTiZ3barFZv", "std.foo!(int).bar()"},
    {"identifier_back_reference", "_D3foo3barQiFZv", "foo.bar.foo()"},

    // Parameters and types.
    {"variadics", "_D3foo1fFiXv", "foo.f(int...)"},
    {"c_variadics", "_D3foo1fFiYv", "foo.f(int, ...)"},
    {"lone_c_variadic", "_D3foo1fFYv", "foo.f(...)"},
    {"storage_classes", "_D3foo1fFKiJiLiIiIKiMiNkiZv", "foo.f(ref int, out int, lazy int, in int, in ref int, scope int, return int)"},
    {"array_types", "_D3foo1fFAyaG4aHiiZv", "foo.f(immutable(char)[], char[4], int[int])"},
    {"qualified_types", "_D3foo1fFxiyiOiNgiZv", "foo.f(const(int), immutable(int), shared(int), inout(int))"},
    {"pointer_types", "_D3foo1fFPiPFZvZv", "foo.f(int*, void() function)"},
    {"delegate_type", "_D3foo1fFDFNbZvZv", "foo.f(void() nothrow delegate)"},
    {"extern_function_type", "_D3foo1fFPUZvPRZvZv", "foo.f(extern(C) void() function, extern(C++) void() function)"},
    {"aggregate_types", "_D3foo1fFC3foo1CS3foo1SE3foo1EZv", "foo.f(foo.C, foo.S, foo.E)"},
    {"tuple_type", "_D3foo1fFB2iaZv", "foo.f(Tuple!(int, char))"},
    {"vector_and_null_types", "_D3foo1fFNhG4fNnZv", "foo.f(__vector(float[4]), typeof(*null))"},
    {"cent_types", "_D3foo1fFziZzk", "foo.f(cent)"},
    {"basic_types", "_D3foo1fFabcdefghijklmnopqrstuwZv",
     "foo.f(char, bool, creal, double, real, float, byte, ubyte, int, ireal, uint, long, ulong, typeof(null), "
     "ifloat, idouble, cfloat, cdouble, short, ushort, wchar, dchar)"},
    {"type_back_reference", "_D3foo1fFAyaQdZv", "foo.f(immutable(char)[], immutable(char)[])"},

    // Template arguments, the value kinds in turn.
    {"value_int", "_D3foo13__T3barVii42Z3bazFZv", "foo.bar!(42).baz()"},
    {"value_negative", "_D3foo12__T3barViN5Z3bazFZv", "foo.bar!(-5).baz()"},
    {"value_uint", "_D3foo13__T3barVki42Z3bazFZv", "foo.bar!(42u).baz()"},
    {"value_long", "_D3foo13__T3barVli42Z3bazFZv", "foo.bar!(42L).baz()"},
    {"value_ulong", "_D3foo13__T3barVmi42Z3bazFZv", "foo.bar!(42uL).baz()"},
    {"value_ushort", "_D3foo12__T3barVti7Z3bazFZv", "foo.bar!(7u).baz()"},
    {"value_bool", "_D3foo16__T3barVbi1Vbi0Z3bazFZv", "foo.bar!(true, false).baz()"},
    {"value_char", "_D3foo13__T3barVai65Z3bazFZv", "foo.bar!('A').baz()"},
    {"value_char_escaped", "_D3foo13__T3barVai10Z3bazFZv", "foo.bar!('\\x0a').baz()"},
    {"value_wchar", "_D3foo14__T3barVui955Z3bazFZv", "foo.bar!('\\u03bb').baz()"},
    {"value_dchar", "_D3foo17__T3barVwi128512Z3bazFZv", "foo.bar!('\\U0001f600').baz()"},
    {"value_string", "_D3foo21__T3barVAyaa3_616263Z3bazFZv", "foo.bar!(\"abc\").baz()"},
    {"value_string_escapes", "_D3foo21__T3barVAyaa3_09010aZ3bazFZv", "foo.bar!(\"\\t\\x01\\n\").baz()"},
    {"value_wstring", "_D3foo19__T3barVAyuw2_6869Z3bazFZv", "foo.bar!(\"hi\"w).baz()"},
    {"value_real", "_D3foo15__T3barVdeA8P3Z3bazFZv", "foo.bar!(0xA.8p3).baz()"},
    {"value_real_negative", "_D3foo17__T3barVdeNA8PN3Z3bazFZv", "foo.bar!(-0xA.8p-3).baz()"},
    {"value_real_specials", "_D3foo27__T3barVdeNANVdeINFVdeNINFZ3bazFZv", "foo.bar!(NaN, Inf, -Inf).baz()"},
    {"value_complex", "_D3foo19__T3barVqcA8P3c1P0Z3bazFZv", "foo.bar!(0xA.8p3+0x1.p0i).baz()"},
    {"value_array", "_D3foo17__T3barVAiA2i1i2Z3bazFZv", "foo.bar!([1, 2]).baz()"},
    {"value_associative_array", "_D3foo18__T3barVHiiA1i1i2Z3bazFZv", "foo.bar!([1:2]).baz()"},
    {"value_struct", "_D3foo22__T3barVS3foo1SS2i1i2Z3bazFZv", "foo.bar!(foo.S(1, 2)).baz()"},
    {"value_null", "_D3foo12__T3barVPinZ3bazFZv", "foo.bar!(null).baz()"},
    {"type_argument", "_D3foo14__T3barTiTAyaZ3bazFZv", "foo.bar!(int, immutable(char)[]).baz()"},
    {"symbol_argument", "_D3foo14__T3barS43barZ3bazFZv", "foo.bar!(bar).baz()"},
    {"symbol_argument_digits_run_on", "_D3foo15__T3barS51a2bcZ3bazFZv", "foo.bar!(a.bc).baz()"},
    {"raw_argument", "_D3foo13__T3barX3abcZ3bazFZv", "foo.bar!(abc).baz()"},
    {"bad_argument", "_D3foo12__T3barWiZ3bazFZv", nullptr},
    {"bad_value", "_D3foo12__T3barVizZ3bazFZv", nullptr},

    // Not D, or broken.
    {"prefix_only", "_D", nullptr},
    {"plain", "main", nullptr},
    {"empty", "", nullptr},
    {"number_too_large", "_D4294967296fooFZv", nullptr},
    {"number_ends_text", "_D3foo3", nullptr},
    {"identifier_past_end", "_D9foo", nullptr},
    {"zero_back_reference", "_D3fooFQaZv", nullptr},
    {"self_back_reference", "_D3fooFQbZv", nullptr},
    {"back_reference_before_text", "_D3fooFQzZv", nullptr},
    {"trailing_text", "_D3foo3barFiZvX", nullptr},
    {"bad_type", "_D3foo3barF!Zv", nullptr},
    {"bad_attribute", "_D3fooFNzZv", nullptr},
};

struct DlangName : testing::TestWithParam<dlang_case> {
  // The style is shared by the whole process. This initializer runs when the fixture is built,
  // before SetUp changes the style, so TearDown can give later tests back what they had.
  unmangle_style saved = unmangle_current_style();
  void SetUp() override { unmangle_set_style(UNMANGLE_STYLE_AUTO); }
  void TearDown() override { unmangle_set_style(saved); }
};

// Runs once per table row. The auto style has to recognise the symbol as D without being told.
TEST_P(DlangName, Demangles) {
  const dlang_case &c = GetParam();
  char *text = unmangle_symbol(c.mangled, UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS);
  if (c.want) {
    // Stopping here loses no memory, because it happens only when text is null. It also keeps a
    // null pointer from reaching the string comparison.
    ASSERT_NE(text, nullptr) << c.mangled;
    EXPECT_STREQ(text, c.want) << c.mangled;
  } else {
    // The message is streamed only when the check fails, and then text is not null.
    EXPECT_EQ(text, nullptr) << c.mangled << " gave " << text;
  }
  std::free(text);
}

// Gives names such as Names/DlangName.Demangles/main, so a single row can be selected with a
// filter.
INSTANTIATE_TEST_SUITE_P(Names, DlangName, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<dlang_case> &info) { return info.param.case_name; });

// A template symbol argument whose name is itself a template with a symbol
// argument, LEVELS deep: the length digits of each level run into the next
// level's digits, so every level retries with shorter lengths.
std::string nested_symbol_arguments(int levels) {
  // Starts from the length-prefixed identifier "a". Level one wraps it as "__T1tS21aZ", 10
  // characters, so q becomes "10__T1tS21aZ". A parser first reads 21 as the length, finds too
  // little text, and must retry with 2 followed by "1a". Level two puts 12 before that q, so the
  // digits run together as "1210".
  std::string q = "1a";
  for (int i = 0; i < levels; ++i) {
    std::string inst = "__T1tS" + std::to_string(q.size()) + q + "Z";
    q = std::to_string(inst.size()) + inst;
  }
  // The function "f" with no parameters follows the nested instance as the last part of the path.
  return "_D" + q + "1fFZv";
}

// Each level a type tuple of two back-references to the previous level's
// tuple: the text doubles at every level.
std::string doubling_tuples(int levels) {
  // Offsets count from the leading underscore: "_D3foo1f" fills 0 to 7, F is at 8 and the first
  // tuple at 9.
  std::string s = "_D3foo1fFB1i";
  size_t prev = 9;  // the first "B"
  for (int i = 0; i < levels; ++i) {
    size_t at = s.size();
    std::string ref;
    // The Q comes two characters after the start of the new tuple, behind "B2", and distances are
    // measured from it. On the first level at is 12, so the distance is 14 - 9 = 5, written "f".
    for (size_t v = at + 2 - prev;; v /= 26) {  // base 26, the last digit lower-case
      // The lowest digit is made first, while ref is still empty, and gets the lower-case letter
      // that marks the end of the number. Higher digits are put in front in upper case, so 27
      // becomes "Bb".
      ref.insert(ref.begin(), static_cast<char>((ref.empty() ? 'a' : 'A') + v % 26));
      if (v < 26) break;
    }
    s += "B2Q" + ref;
    // The second Q lies further on by the width of the first reference, which varies, so its
    // distance is worked out afresh: 16 - 9 = 7, written "h", on the first level.
    size_t second = s.size();
    // Must be emptied, since an empty ref is what selects the lower-case digit.
    ref.clear();
    for (size_t v = second - prev;; v /= 26) {
      ref.insert(ref.begin(), static_cast<char>((ref.empty() ? 'a' : 'A') + v % 26));
      if (v < 26) break;
    }
    s += "Q" + ref;
    // The next level refers to the tuple just written, not to the first one.
    prev = at;
  }
  return s + "Zv";
}

// These tests call unmangle_dlang directly, not through unmangle_symbol, so the fixture has no
// style to set or restore.
struct DlangLimits : testing::Test {};

TEST_F(DlangLimits, NestedSymbolArgumentsEnd) {
  // A small depth first shows that the generator builds valid symbols; otherwise the deep case
  // could end early for the wrong reason.
  char *two = unmangle_dlang(nested_symbol_arguments(2).c_str(), 0);
  ASSERT_NE(two, nullptr) << nested_symbol_arguments(2);
  EXPECT_STREQ(two, "t!(t!(a)).f()");
  std::free(two);
  // 200 levels: the retries are counted and stop the symbol.
  std::free(unmangle_dlang(nested_symbol_arguments(200).c_str(), 0));
}

TEST_F(DlangLimits, DeepTypesFail) {
  // Each "A" wraps the type in one more array level. A hundred thousand must give null rather than
  // exhaust the stack, while a hundred still print in full.
  std::string deep = "_D3fooF" + std::string(100000, 'A') + "iZv";
  EXPECT_EQ(unmangle_dlang(deep.c_str(), 0), nullptr);
  std::string shallow = "_D3fooF" + std::string(100, 'A') + "iZv";
  char *text = unmangle_dlang(shallow.c_str(), 0);
  ASSERT_NE(text, nullptr);
  std::string want = "foo(int";
  // Array brackets follow the element type, so the nesting shows as 100 pairs after "int".
  for (int i = 0; i < 100; ++i) want += "[]";
  EXPECT_EQ(text, want + ")");
  std::free(text);
}

TEST_F(DlangLimits, DoublingBackReferencesHitTheResultCap) {
  char *two = unmangle_dlang(doubling_tuples(1).c_str(), 0);
  ASSERT_NE(two, nullptr) << doubling_tuples(1);
  // Every level stays a parameter of its own, so level one prints the plain tuple and then the
  // tuple that holds it twice.
  EXPECT_STREQ(two, "foo.f(Tuple!(int), Tuple!(Tuple!(int), Tuple!(int)))");
  std::free(two);
  // The symbol grows by only a few characters per level, but the innermost tuple would appear 2^40
  // times, about a million million, in the last parameter alone. The result must be null, not
  // cut-off text.
  EXPECT_EQ(unmangle_dlang(doubling_tuples(40).c_str(), 0), nullptr);
}

}  // namespace
