// Mangled names and their demangled texts through the entry unmangle_symbol:
// names, special names, declarators, template arguments, literals,
// expressions, clone suffixes, the option bits, and names that must fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "demangle/cxx.h"
#include "demangle/unmangle.h"

namespace {

// Runs a table of mangled names through unmangle_symbol and compares the returned text, or expects
// null where a name must not demangle. The fixture switches the current style to automatic around
// each case and puts the former one back, because the rows' options name no style. The options
// then decide how much of a name is read and printed, from the bare f of _Z1fv to its parameters,
// return type or Java spelling.
struct example {
  // Becomes the last part of the test's name, so it must be unique and use only letters, digits
  // and underscores.
  const char *case_name;
  const char *mangled;
  // Can change the outcome for the same name: _Z1fv gives f() with P and f with 0, and i gives int
  // with UNMANGLE_OPT_TYPES but null with P.
  int options;
  const char *want;  // null: not demangled
};

// Found by googletest through the argument's namespace; it prints the row's name in place of the
// struct's bytes.
void PrintTo(const example &e, std::ostream *os) { *os << e.case_name; }

// The usual choice in the table: parameter lists and the qualifiers after them, as in A::f()
// const. Other bits are tested by adding them to it or by leaving it out.
constexpr int P = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;

// Some rows come in pairs that show a rule. In _Z1f1AS_ the type A enters the substitution table
// as entry 0, which S_ repeats; S0_ asks for entry 1, which is not there, and the name fails. A
// lambda's E_ means number 1 and E0_ number 2. In _ZGr5_a$Sb the count 5 covers _a$Sb with its
// leading underscore, and $S prints as a slash; a count of 1 leaves no name and fails. Text left
// over, as in _Z1fvE, fails when parameters are asked for and is ignored with options 0.
const example k_examples[] = {
    // Names and member functions.
    {"member", "_ZN1A1fEv", P, "A::f()"},
    {"const_member", "_ZNK1A1fEv", P, "A::f() const"},
    {"volatile_member", "_ZNV1A1fEv", P, "A::f() volatile"},
    {"ref_qualified", "_ZNR1A1fEv", P, "A::f() &"},
    {"rvalue_ref_qualified", "_ZNO1A1fEv", P, "A::f() &&"},
    {"constructor", "_ZN1AC1Ev", P, "A::A()"},
    {"deleting_destructor", "_ZN1AD0Ev", P, "A::~A()"},
    {"conversion", "_ZN1AcviEv", P, "A::operator int()"},
    {"operator_plus", "_ZN1AplERKS_", P, "A::operator+(A const&)"},
    {"operator_new", "_Znwm", P, "operator new(unsigned long)"},
    {"std_cout", "_ZSt4cout", P, "std::cout"},
    {"string_scope", "_ZNSs4sizeEv", P, "std::string::size()"},
    {"string_constructor", "_ZNSsC1Ev", P,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"verbose_abbreviation", "_ZNSs4sizeEv", P | UNMANGLE_OPT_VERBOSE,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
    {"anonymous_namespace", "_ZN12_GLOBAL__N_13fooE", P, "(anonymous namespace)::foo"},
    {"abi_tag", "_ZN1A1fB5cxx11Ev", P, "A::f[abi:cxx11]()"},
    {"unnamed_type", "_ZN1AUt_E", P, "A::{unnamed type#1}"},
    {"lambda", "_ZZ1fvENKUlvE_clEv", P, "f()::{lambda()#1}::operator()() const"},
    {"second_lambda", "_ZZ1fvENKUliE0_clEi", P, "f()::{lambda(int)#2}::operator()(int) const"},
    {"string_literal", "_ZZ1fvEs", P, "f()::string literal"},
    {"default_argument", "_ZZ1fvEd0_1x", P, "f()::{default arg#2}::x"},
    {"structured_binding", "_ZDC1a1bE", P, "[a, b]"},
    {"module_entity", "_ZW3foo1fv", P, "f@foo()"},
    {"substitution", "_Z1f1AS_", P, "f(A, A)"},
    {"substitution_past_end", "_Z1f1AS0_", P, nullptr},
    {"destructor_d3", "_ZN1AD3Ev", P, nullptr},
    {"constructor_c6", "_ZN1AC6Ev", P, nullptr},
    {"constructor_without_class", "_ZNC1Ev", P, nullptr},

    // Special names.
    {"vtable", "_ZTV1A", P, "vtable for A"},
    {"vtt", "_ZTT1A", P, "VTT for A"},
    {"typeinfo", "_ZTI1A", P, "typeinfo for A"},
    {"typeinfo_name", "_ZTS1A", P, "typeinfo name for A"},
    {"construction_vtable", "_ZTC1A0_1B", P, "construction vtable for B-in-A"},
    {"guard_variable", "_ZGVZ1fvE1x", P, "guard variable for f()::x"},
    {"tls_wrapper", "_ZTW2tl", P, "TLS wrapper function for tl"},
    {"thunk", "_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()"},
    {"virtual_thunk", "_ZTv0_n24_N1A1fEv", P, "virtual thunk to A::f()"},
    {"covariant_thunk", "_ZTch0_h16_N1A1fEv", P, "covariant return thunk to A::f()"},
    {"reference_temporary", "_ZGR1x0", P, "reference temporary #0 for x"},
    {"java_resource", "_ZGr5_a$Sb", P, "java resource a/b"},
    {"java_resource_count_1", "_ZGr1_a", P, nullptr},
    {"global_constructors", "_GLOBAL__I_main", P, "global constructors keyed to main"},
    {"global_destructors", "_GLOBAL__D__Z1fv", P, "global destructors keyed to f()"},
    {"not_a_global_name", "_GLOBAL_xI_main", P, nullptr},

    // Declarators.
    {"lone_void", "_Z1fv", P, "f()"},
    {"two_voids", "_Z1fvv", P, "f(void, void)"},
    {"function_pointer", "_Z1fPFvvE", P, "f(void (*)())"},
    {"function_pointer_int", "_Z1fPFivE", P, "f(int (*)())"},
    {"array_reference", "_Z1fRA3_i", P, "f(int (&) [3])"},
    {"pointer_to_2d_array", "_Z1fPA3_A4_i", P, "f(int (*) [3][4])"},
    {"pointer_to_member_function", "_Z1fM1AKFvvE", P, "f(void (A::*)() const)"},
    {"pointer_to_member", "_Z1fM1Ai", P, "f(int A::*)"},
    {"noexcept_function_pointer", "_Z1fPDoFvvE", P, "f(void (*)() noexcept)"},
    {"vendor_qualifier", "_Z1fPU3AS1i", P, "f(int AS1*)"},
    {"complex", "_Z1fCd", P, "f(double _Complex)"},
    {"vector", "_Z1fDv4_f", P, "f(float __vector(4))"},
    {"float16", "_Z1fDF16_", P, "f(_Float16)"},
    {"float32x", "_Z1fDF32x", P, "f(_Float32x)"},
    {"bfloat16", "_Z1fDF16b", P, "f(std::bfloat16_t)"},
    {"bfloat32", "_Z1fDF32b", P, nullptr},
    {"char_types", "_Z1fDuDsDi", P, "f(char8_t, char16_t, char32_t)"},
    {"const_pointer_to_const", "_Z1fPKPKc", P, "f(char const* const*)"},

    // Templates and literals.
    {"template_parameter", "_Z1fIiEvT_", P, "void f<int>(int)"},
    {"template_return", "_Z1fIiEvv", P, "void f<int>()"},
    {"template_auto", "_Z1fIiEDav", P, "auto f<int>()"},
    {"bool_argument", "_Z1fILb1EEvv", P, "void f<true>()"},
    {"int_argument", "_Z1fILi5EEvv", P, "void f<5>()"},
    {"negative_argument", "_Z1fILin5EEvv", P, "void f<-5>()"},
    {"unsigned_argument", "_Z1fILj5EEvv", P, "void f<5u>()"},
    {"unsigned_long_argument", "_Z1fILm5EEvv", P, "void f<5ul>()"},
    {"char_argument", "_Z1fILc65EEvv", P, "void f<(char)65>()"},
    {"nullptr_type_argument", "_Z1fILDnEEvv", P, "void f<decltype(nullptr)>()"},
    {"empty_literal", "_Z1fILiEEvv", P, nullptr},
    {"empty_negative_literal", "_Z1fILinEEvv", P, nullptr},
    {"nested_template", "_Z1fI1AIiEEvv", P, "void f<A<int> >()"},
    {"reference_collapse", "_Z1fIRiEvOT_", P, "void f<int&>(int&)"},
    {"pack", "_Z1fIJicEEvDpT_", P, "void f<int, char>(int, char)"},
    {"empty_pack", "_Z1fIJEEvDpT_", P, "void f<>()"},
    {"empty_pack_after_int", "_Z1fIJEEviDpT_", P, "void f<>(int)"},
    {"sizeof_pack", "_Z1fIJicEEDTsZT_EDpT_", P, "decltype (2) f<int, char>(int, char)"},

    // Expressions.
    {"postfix_increment", "_Z1fIiEDTppfp_ET_", P, "decltype ({parm#1}++) f<int>(int)"},
    {"prefix_increment", "_Z1fIiEDTpp_fp_ET_", P, "decltype (++{parm#1}) f<int>(int)"},
    {"binary_plus", "_Z1fIiEDTplfp_fp_ET_", P, "decltype ({parm#1}+{parm#1}) f<int>(int)"},
    {"sizeof_type", "_Z1fIcEDTstT_ES0_", P, "decltype (sizeof (char)) f<char>(char)"},
    {"static_cast", "_Z1fIiEDTsclfp_ET_", P, "decltype (static_cast<long>({parm#1})) f<int>(int)"},
    {"c_cast", "_Z1fIiEDTcvlfp_ET_", P, "decltype ((long){parm#1}) f<int>(int)"},
    {"member_call", "_Z1fI1AEDTcldtfp_3getEET_", P, "decltype (({parm#1}.get)()) f<A>(A)"},
    {"conditional", "_Z1fIiEDTqufp_fp_fp_ET_", P, "decltype ({parm#1}?{parm#1} : {parm#1}) f<int>(int)"},
    {"greater", "_Z1fILi1EEvPAgtT_Li0E_i", P, "void f<1>(int (*) [((1)>(0))])"},
    {"new_expression", "_Z1fIiEDTnw_T_piLi1EEES0_", P, "decltype (new int(1)) f<int>(int)"},
    // Read first as a scope prefix, which swallows the closing "E"; the
    // retry reads the scope as a type.
    {"unresolved_name_retry", "_Z1fIiEDTsr1A1fEv", P, "decltype (A::f) f<int>()"},
    {"new_without_initializer", "_Z1fIiEDTnw_T_EES0_", P, "decltype (new int) f<int>(int)"},

    // Clone suffixes and the option bits.
    {"clone_suffix", "_Z1fv.constprop.0", P, "f() [clone .constprop.0]"},
    {"two_clone_suffixes", "_Z1fv.isra.0.cold", P, "f() [clone .isra.0] [clone .cold]"},
    {"clone_without_params", "_Z1fv.constprop.0", 0, "f"},
    {"without_params", "_Z1fv", 0, "f"},
    {"text_left_with_params", "_Z1fvE", 1, nullptr},
    {"text_left_without_params", "_Z1fvE", 0, "f"},
    {"bare_type", "i", UNMANGLE_OPT_TYPES, "int"},
    {"bare_type_not_asked", "i", P, nullptr},
    {"bare_pointer_type", "PKc", UNMANGLE_OPT_TYPES, "char const*"},
    {"return_dropped", "_Z1fIiEvT_", P | UNMANGLE_OPT_RETURN_DROP, "f<int>(int)"},
    {"return_last", "_Z1fIiEvT_", P | UNMANGLE_OPT_RETURN_LAST, "f<int>(int)void"},
    {"java_names", "_ZN4java4lang6String6lengthEJiv", P | UNMANGLE_OPT_JAVA | UNMANGLE_OPT_RETURN_LAST,
     "java.lang.String.length()int"},
};

// The style is a setting outside the call, so a case that left it changed could affect later tests
// in the same program.
struct CxxExample : testing::TestWithParam<example> {
  // Initialised when googletest constructs the fixture, which comes before SetUp; read any later,
  // it would hold the automatic style and the old one would be lost.
  unmangle_style saved = unmangle_current_style();
  void SetUp() override { unmangle_set_style(UNMANGLE_STYLE_AUTO); }
  // Googletest runs this even after a failed ASSERT in the test body, so the style is restored
  // then too.
  void TearDown() override { unmangle_set_style(saved); }
};

TEST_P(CxxExample, Demangles) {
  const example &e = GetParam();
  // The caller owns the returned text and releases it with free.
  char *text = unmangle_symbol(e.mangled, e.options);
  if (e.want) {
    // Stops the test before the comparison when there is no text; nothing needs freeing then.
    ASSERT_NE(text, nullptr) << e.mangled;
    EXPECT_STREQ(text, e.want) << e.mangled;
  } else {
    // text is streamed only when this check fails, and then it is not null.
    EXPECT_EQ(text, nullptr) << e.mangled << " gave " << text;
  }
  // Reached with null for rows that expect no text, which free accepts.
  std::free(text);
}

// The generator turns the row vtable into Names/CxxExample.Demangles/vtable, which --gtest_filter
// accepts to run that row alone.
INSTANTIATE_TEST_SUITE_P(Names, CxxExample, testing::ValuesIn(k_examples),
                         [](const testing::TestParamInfo<example> &info) { return info.param.case_name; });

}  // namespace
