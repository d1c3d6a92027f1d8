// Stabs type strings into model types: basic-type idioms, numbers and
// slots, cross references, arrays, enums, struct and class bodies, and the
// messages of malformed strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/debuginfo/stabs_harness.h"
#include "tests/support/stderr_capture.h"

namespace {

using stab_test::describe;
using stab_test::describe_entry;
using stab_test::harness;
using stab_test::N_LSYM;

// Feeds stabs strings to a fresh harness and compares what was built with a short text
// description, or checks the exact message of a read that failed. The table drives one
// parameterised test: a row's stabs are fed in order into a unit where type 1 is int, then the
// model is finished and one named entry is described. The stabs of a row share type numbers, so a
// later one can complete what an earlier one left open. Separate tests cover attribute sizes, the
// cell behind a forward reference, numbers far apart and the nesting cap.
struct type_case {
  const char *name;
  std::vector<const char *> stabs;  // N_LSYM stabs after N_SO "t.c" and "int:t1=..."
  const char *entry;                // the name entry to describe
  const char *expected;             // describe_entry of it; null when the read fails
  const char *messages;             // standard error, exactly
};

// Googletest finds this overload through the argument's namespace, so a failure shows the row's
// name instead of the struct's bytes.
void PrintTo(const type_case &c, std::ostream *os) { *os << c.name; }

class StabTypeStrings : public testing::TestWithParam<type_case> {};

TEST_P(StabTypeStrings, BuildsTheModel) {
  const type_case &c = GetParam();
  harness h;
  // Capture starts before the unit does, so an unexpected message from a later step breaks the
  // exact match at the end; an empty expected text demands silence.
  vek_test::stderr_capture err;
  // The steps are chained with &&: once one fails the rest are not run, so no later stab can add
  // to the captured text.
  bool ok = h.start_unit();
  // Two header file numbers: 0 and the one N_BINCL adds.
  ok = ok && h.feed(0x82, 0, 7, "h.h") && h.feed(0xa2, 0, 0, "");
  // In these strings (1,1) means index 1 in the header opened above, while file number 3 was never
  // opened and is refused.
  for (const char *s : c.stabs) ok = ok && h.feed(N_LSYM, 0, 0, s);
  ok = ok && h.finish();
  // A failing row does not look up its entry; its message, where it has one, shows which failure
  // was met.
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok);
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(describe_entry(h.model, h.find(c.entry)), c.expected);
  }
  EXPECT_EQ(err.text(), c.messages);
}

// The bounds of a range often encode a size: r1;4;0 gives a 4-byte float, r1;0;-2 a 2-byte
// unsigned integer and r1;-128;127 a signed byte, while r1;1;10 stays a range of int. The bounds
// 0;-1 depend on the name: long long int gives int8, long long unsigned int gives uint8, and u
// gives uint4. Rows with a null description must fail, and the text quoted in a message may start
// past the type number, as 1;0;9;1 does for the array without its r.
const type_case type_cases[] = {
    {"SelfIsVoid", {"v:t5=5"}, "v", "typedef void", ""},
    {"ByteRange", {"c:t6=r6;0;127;"}, "c", "typedef int1", ""},
    {"LongLongByName", {"long long int:t7=r1;0;-1;"}, "long long int", "typedef int8", ""},
    {"UnsignedLongLongByName", {"long long unsigned int:t7=r1;0;-1;"}, "long long unsigned int", "typedef uint8", ""},
    {"AllOnesOtherwiseUnsigned", {"u:t7=r1;0;-1;"}, "u", "typedef uint4", ""},
    {"FloatIdiom", {"f:t8=r1;4;0;"}, "f", "typedef float4", ""},
    {"ComplexIdiom", {"z:t9=r9;8;0;"}, "z", "typedef complex8", ""},
    {"UnsignedFourBytes", {"u:t10=r1;0;4294967295;"}, "u", "typedef uint4", ""},
    {"SignedByte", {"s:t10=r1;-128;127;"}, "s", "typedef int1", ""},
    {"SignedLongLong", {"s:t10=r1;-9223372036854775808;9223372036854775807;"}, "s", "typedef int8", ""},
    {"OctalLongLongBounds", {"s:t10=r10;01000000000000000000000;0777777777777777777777;"}, "s", "typedef int8", ""},
    {"PlainRange", {"r:t10=r1;1;10;"}, "r", "typedef range(int;1..10)", ""},
    {"MostNegativeLower", {"u:t10=r10;-9223372036854775808;0;"}, "u", "typedef uint0", ""},
    {"NegativeUpperIsUnsigned", {"u:t10=r1;0;-2;"}, "u", "typedef uint2", ""},
    {"Array", {"x:G9=ar1;0;9;1"}, "x", "var array(int;int;0..9)", ""},
    {"ArrayIndexZeroIsInt", {"x:G9=ar0;0;3;1"}, "x", "var array(int;int;0..3)", ""},
    {"AdjustableBounds", {"x:G9=ar1;0;T9;1"}, "x", "var array(int;int;0..-1)", ""},
    {"StringArray", {"x:G9=@S;ar1;0;3;1"}, "x", "var array(int;int;0..3;string)", ""},
    {"Enum", {"e:T2=eA:0,B:1,C:5,D:6,;"}, "e", "tag enum{A=0,B=1,C=5,D=6}", ""},
    {"EmptyEnum", {"e:T2=e;"}, "e", "tag enum{}", ""},
    {"EnumExtraField", {"e:T2=e-1:A:3,;"}, "e", "tag enum{A=3}", ""},
    {"Pointer", {"p:G11=*1"}, "p", "var *int", ""},
    {"Reference", {"p:G11=&1"}, "p", "var &int", ""},
    {"ConstVolatile", {"p:G11=k12=B1"}, "p", "var const volatile int", ""},
    {"FunctionType", {"p:G11=*12=f1"}, "p", "var *func(int)", ""},
    {"MethodNoDomain", {"m:t13=##1;"}, "m", "typedef method(int;;?)", ""},
    {"MethodDropsVoid", {"m:t13=#1,1,1,-11;"}, "m", "typedef method(int;int;int)", ""},
    {"MethodVarargs", {"m:t13=#1,1,1;"}, "m", "typedef method(int;int;int,...)", ""},
    {"OffsetType", {"o:t13=@1,1"}, "o", "typedef offset(int;int)", ""},
    {"Set", {"s:t13=S1"}, "s", "typedef set(int)", ""},
    {"SunFloat", {"f:t13=R1;8;"}, "f", "typedef float8", ""},
    {"SunComplex", {"f:t13=R3;16;"}, "f", "typedef complex16", ""},
    {"SunBuiltin", {"b:t13=bs4;0;32;"}, "b", "typedef int4", ""},
    {"SunBuiltinUnsignedVoid", {"b:t13=buc0;0;0;"}, "b", "typedef void", ""},
    {"XcoffInt", {"x:G-1"}, "x", "var int", ""},
    {"XcoffLongLongUnsigned", {"x:G-32"}, "x", "var unsigned long long", ""},
    {"ForwardThenDefined", {"p:G12", "q:t12=r12;0;127;"}, "p", "var q", ""},
    {"HeaderNumber", {"y:t(1,1)=*1"}, "y", "typedef *int", ""},
    {"SizeAttribute", {"s:T13=@s64;s8a:1,0,32;;"}, "s", "tag struct8{a:int@0/32}", ""},
    {"UndefinedCrossReference", {"p:G14=*xsfoo:"}, "p", "var *struct foo", ""},
    {"CrossReferenceDefinedLater", {"p:G14=*xsfoo:", "foo:T15=s4a:1,0,32;;"}, "p",
     "var *struct foo", ""},
    {"TemplateCrossReference", {"p:G14=*xsA<B::C>:"}, "p", "var *struct A<B::C>", ""},
    {"UnknownCrossReferenceKind", {"p:G14=*xqfoo:"}, "p", "var *struct foo",
     "Warning: xqfoo:: unrecognized cross reference type\n"},
    {"Struct", {"s:T3=s4a:1,0,32;;"}, "s", "tag struct4{a:int@0/32}", ""},
    {"SelfReferringStruct", {"s:T3=s16a:1,0,32;p:4=*3,64,64;;"}, "s",
     "tag struct16{a:int@0/32,p:*struct s@64/64}", ""},
    {"Union", {"u:T3=u4a:1,0,32;b:1,0,8;;"}, "u", "tag union4{a:int@0/32,b:int@0/8}", ""},
    {"NumericOverflow", {"o:t16=r1;0;99999999999999999999999;"}, "o", "typedef range(int;0..0)",
     "Warning: 1;0;99999999999999999999999;: numeric overflow\n"},

    {"FileNumberOutOfRange", {"y:G(3,1)"}, "y", nullptr, "Type file number 3 out of range\n"},
    {"FileNumberOutOfRangeInDefinition", {"y:t(3,1)=*1"}, "y", nullptr, "Type file number 3 out of range\n"},
    {"NegativeIndexInHeader", {"y:G(1,-5)"}, "y", nullptr, "Bad stab: (1,-5)\n"},
    {"NegativeFileNumber", {"y:G(-1,5)"}, "y", nullptr, "Bad stab: (-1,5)\n"},
    {"NegativeIndexDefined", {"y:t-5=*1"}, "y", nullptr, "Bad stab: -5=*1\n"},
    {"UnrecognizedXcoff", {"x:G-35"}, "x", nullptr, "Unrecognized XCOFF type -35\n"},
    {"StringptrHasNoType", {"x:G-19"}, "x", nullptr, ""},
    {"UnknownDescriptor", {"q:t17=Z"}, "q", nullptr, "Bad stab: 17=Z\n"},
    {"UnclosedTypeNumber", {"q:t(1,2"}, "q", nullptr, "Bad stab: (1,2\n"},
    {"EnumWithoutComma", {"e:T2=eA:0;"}, "e", nullptr, "Bad stab: 2=eA:0;\n"},
    {"ArrayWithoutR", {"x:G9=a1;0;9;1"}, "x", nullptr, "Bad stab: 1;0;9;1\n"},
    {"RangeWithoutSeparator", {"r:t10=r1;1"}, "r", nullptr, "Bad stab: 1;1\n"},
    {"SelfRangeWithoutIdiom", {"r:t10=r10;1;2;"}, "r", nullptr, "Bad stab: 10;1;2;\n"},
    {"EmptyAttribute", {"r:t10=@;r1;1;2;"}, "r", nullptr, "Bad stab: 10=@;r1;1;2;\n"},
    {"TypeNumberTooLarge", {"r:G99999999999"}, "r", nullptr, "Bad stab: 99999999999\n"},
};

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stabs, StabTypeStrings, testing::ValuesIn(type_cases),
                         [](const testing::TestParamInfo<type_case> &i) { return std::string(i.param.name); });

// The size attribute needs more than 7 bits; a smaller one sets nothing.
TEST(StabTypeAttributes, SizeInBits) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "p:t20=@s64;*1"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "q:t21=@s4;*20"));
  // The entry's type is a named node, and the attribute's size sits on the pointer it targets. 64
  // bits give 8 bytes, while 4 bits leave the size at 0.
  EXPECT_EQ(h.find("p")->u.type->u.knamed->target->size, 8u);
  EXPECT_EQ(h.find("q")->u.type->u.knamed->target->size, 0u);
}

// A forward reference resolves through its cell once the number is defined.
TEST(StabTypeSlots, ForwardResolvesThroughCell) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  // Type 12 has no definition yet, so the pointer gets a forward node as its target.
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "p:t20=*12"));
  debug_type_rec *pointer = h.find("p")->u.type->u.knamed->target;
  debug_type_rec *forward = pointer->u.ktarget;
  // Asserted, because the next line reads the union member that belongs to this kind.
  ASSERT_EQ(forward->kind, DEBUG_KIND_FORWARD);
  EXPECT_EQ(*forward->u.kforward->slot, nullptr);
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "q:t12=r12;0;127;"));
  // Resolves the node taken before the definition, which shows that the second stab filled the
  // cell this node already pointed to. A range of itself from 0 to 127 makes a 1-byte integer.
  debug_type_rec *real = debug_get_real_type(h.model, forward, nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->kind, DEBUG_KIND_INTEGER);
  EXPECT_EQ(real->size, 1u);
}

// Type numbers far apart land in their own slot blocks and stay distinct.
TEST(StabTypeSlots, SparseNumbers) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  // 2000000000 still fits a 32-bit signed int (at most 2147483647); the 99999999999 in the table
  // does not and is refused.
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "a:t2000000000=r2000000000;0;127;"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "b:t17=r1;0;255;"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "x:G2000000000"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "y:G17"));
  // If the two numbers shared a slot, x and y would print the same name.
  EXPECT_EQ(describe_entry(h.model, h.find("x")), "var a");
  EXPECT_EQ(describe_entry(h.model, h.find("y")), "var b");
}

// Deep nesting fails with one message instead of exhausting the stack.
TEST(StabTypeDepth, LongPointerChainFails) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  std::string s = "p:t2=" + std::string(100000, '*') + "1";
  vek_test::stderr_capture err;
  EXPECT_FALSE(h.feed(N_LSYM, 0, 0, s.c_str()));
  const std::string &text = err.text();
  EXPECT_EQ(text.rfind("Bad stab: ", 0), 0u);
  // The search from index 1 skips the message at the start; together with the single newline it
  // rules out further messages from outer levels as the nesting unwinds.
  EXPECT_EQ(text.find("Bad stab", 1), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Chains of type numbers defined as each other are capped the same way.
TEST(StabTypeDepth, LongDefinitionChainFails) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  std::string s = "p:t";
  // Builds 100=101=...=10099=1: each number is defined as the next, down to int, so the nesting
  // comes from definitions and not from pointers.
  for (int i = 0; i < 10000; ++i) s += std::to_string(100 + i) + "=";
  s += "1";
  vek_test::stderr_capture err;
  EXPECT_FALSE(h.feed(N_LSYM, 0, 0, s.c_str()));
  EXPECT_EQ(err.text().rfind("Bad stab: ", 0), 0u);
}

}  // namespace
