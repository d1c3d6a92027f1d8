// Stabs struct and class bodies, and the method types of stub variants
// rebuilt from mangled names.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/debuginfo/stabs_harness.h"
#include "tests/support/stderr_capture.h"

namespace {

using stab_test::describe_entry;
using stab_test::harness;
using stab_test::N_LSYM;

// Feeds one struct or class stab per table row to a fresh reader and compares the model type it
// builds, written as short text, with the text in the row. The rows cover members, visibility
// marks, virtual pointers, base classes, methods and stub methods whose argument types come from a
// mangled name. BuildTheModel defines int and char first, because the rows refer to them as types
// 1 and 2, then feeds the row's stab, finishes the reader and looks the tag up by name. Standard
// error is compared in full, so a row with empty messages also proves that the reader stayed
// silent.
struct class_case {
  const char *name;
  const char *stab;      // fed after N_SO "t.c" and "int:t1=..."; defines the tag "K" or "K<int>"
  const char *expected;  // describe_entry of the tag; null when the read fails
  const char *messages;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// class_case; without it a failure would print the raw bytes of the struct.
void PrintTo(const class_case &c, std::ostream *os) { *os << c.name; }

class StabClassBodies : public testing::TestWithParam<class_case> {};

TEST_P(StabClassBodies, BuildTheModel) {
  const class_case &c = GetParam();
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "char:t2=r2;0;127;"));
  // Capture starts after the two typedefs, so the text compared below comes only from the class
  // stab and from finishing.
  vek_test::stderr_capture err;
  // A refused stab short-circuits past finish(); the harness destructor then finishes the reader
  // with emit false.
  bool ok = h.feed(N_LSYM, 0, 0, c.stab) && h.finish();
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok);
  } else {
    EXPECT_TRUE(ok);
    // The tag is read off the position of the first colon: "K:T20" has it at index 1 and gives
    // "K", while "K<int>:T20" has it at index 6 and gives "K<int>". A row with any other tag name
    // needs a change here, or find() returns null and the text becomes "<absent>".
    const char *tag = std::strchr(c.stab, ':') == c.stab + 1 ? "K" : "K<int>";
    EXPECT_EQ(describe_entry(h.model, h.find(tag)), c.expected);
  }
  EXPECT_EQ(err.text(), c.messages);
}

// In PlainStruct, "s8" is the size in bytes and "b:2,32,8" puts a type 2 member at bit 32 with
// width 8, hence "b:char@32/8". Stub rows give only the argument part: "foo" with ":i" becomes
// foo__1Ki, and 2B instead of 2A adds the C of foo__C1Ki. In RepeatedArguments, N21 repeats
// argument 1 twice; the class counts as argument 0, so int appears three times in all. T5 in
// BackReferenceOutOfRange points past the arguments seen so far and fails the read.
const class_case class_cases[] = {
    {"PlainStruct", "K:T20=s8a:1,0,32;b:2,32,8;;", "tag struct8{a:int@0/32,b:char@32/8}", ""},
    {"DroppedMember", "K:T20=s4a:1,0,32;z:1,0,0;;", "tag struct4{a:int@0/32,!z:int@0/0}", ""},
    {"StaticMemberMakesClass", "K:T20=s4a:1,0,32;s:1:_ZN1K1sE;;", "tag class4{a:int@0/32,~s:int=_ZN1K1sE}", ""},
    {"VisibilityMarks", "K:T20=s8a:/01,0,32;b:/11,32,32;;", "tag struct8{a:int@0/32,b:int@32/32}", ""},
    {"UnknownFieldVisibility", "K:T20=s4a:/91,0,32;;", "tag struct4{a:int@0/32}",
     "Warning: a:/91,0,32;;: unknown visibility character for field\n"},
    {"VirtualPointerAbbreviation", "K:T20=s8$vf20:21=*1,0;a:1,32,32;;",
     "tag struct8{_vptr$:*int@0/0,a:int@32/32}", ""},
    {"VirtualBaseAbbreviation", "K:T20=s8$vb2:21=*1,0;;", "tag struct8{_vb$char:*int@0/0}", ""},
    {"UnknownAbbreviation", "K:T20=s8$vq2:21=*1,0;;", "tag struct8{INVALID_CPLUSPLUS_ABBREV:*int@0/0}",
     "Warning: $vq2:21=*1,0;;: unrecognized C++ abbreviation\n"},
    {"OwnVtableTail", "K:T20=s4a:1,0,32;;~%20;", "tag class4{a:int@0/32;vtable self}", ""},
    {"VtableHolderTail", "K:T20=s4a:1,0,32;;~%21=s4;;", "tag class4{a:int@0/32;vtable struct4{}}", ""},
    {"BaseClasses", "K:T20=s8!2,020,1;120,21=s4;;a:1,32,32;;",
     "tag class8{base int@0;base struct4{}@0 virtual;a:int@32/32}", ""},
    {"UnknownBaseVirtualFlag", "K:T20=s4!1,920,1;;", "tag class4{base int@0;}",
     "Warning: !1,920,1;;: unknown virtual character for baseclass\n"},
    {"Method", "K:T20=s4a:1,0,32;f::21=#20,1,-11;:_ZN1K1fEv;2A.;;",
     "tag class4{a:int@0/32;f(_ZN1K1fEv method(int;class K;))}", ""},
    {"VirtualMethodWithContext", "K:T20=s4f::21=#20,1,-11;:_ZN1K1fEv;2A*3;20;;~%20;",
     "tag class4{;f(_ZN1K1fEv method(int;class K;));vtable self}", ""},
    {"OperatorName", "K:T20=s4op$::+.21=#20,1,-11;:_ZN1KplEv;2A.;;",
     "tag class4{;+(_ZN1KplEv method(int;class K;))}", ""},
    {"StubMethod", "K:T20=s4foo::21=##1;:i;2A.;;", "tag class4{;foo(foo__1Ki method(int;class K;int))}", ""},
    {"ConstStubMethod", "K:T20=s4foo::21=##1;:i;2B.;;", "tag class4{;foo(foo__C1Ki method(int;class K;int))}", ""},
    {"TemplateStubMethod", "K<int>:T20=s4foo::21=##1;:i;2A.;;", "tag class4{;foo(foo__i method(int;class K<int>;int))}",
     ""},
    {"DestructorStub", "K:T20=s4~K::21=##1;:_$_1K;2A.;;", "tag class4{;~K(_$_1K method(int;class K;))}", ""},
    {"BackReference", "K:T20=s4foo::21=##1;:iT1;2A.;;", "tag class4{;foo(foo__1KiT1 method(int;class K;int,int))}", ""},
    {"RepeatedArguments", "K:T20=s4foo::21=##1;:iN21;2A.;;",
     "tag class4{;foo(foo__1KiN21 method(int;class K;int,int,int))}", ""},
    {"Varargs", "K:T20=s4foo::21=##1;:ie;2A.;;", "tag class4{;foo(foo__1Kie method(int;class K;int,...))}", ""},
    {"PointerAndConstArguments", "K:T20=s4foo::21=##1;:PCcRi;2A.;;",
     "tag class4{;foo(foo__1KPCcRi method(int;class K;*const char,&int))}", ""},
    {"ItaniumStub", "K:T20=s4foo::21=##1;:_ZN1K3fooEic;2A.;;",
     "tag class4{;foo(_ZN1K3fooEic method(int;class K;int4,int1))}", ""},
    {"ItaniumVarargs", "K:T20=s4foo::21=##1;:_ZN1K3fooEiz;2A.;;",
     "tag class4{;foo(_ZN1K3fooEiz method(int;class K;int4,...))}", ""},
    {"StaticStub", "K:T20=s4foo::21=##1;:i;2A?;;", "tag class4{;foo(foo__1Ki method(int;class K;int) static)}", ""},

    {"BackReferenceOutOfRange", "K:T20=s4foo::21=##1;:iT5;2A.;;", nullptr, "bad mangled name `foo__1KiT5'\n"},
    {"ItaniumDataObject", "K:T20=s4foo::21=##1;:_Z1x;2A.;;", nullptr, "Demangled name is not a function\n"},
    {"OldOperatorStub", "K:T20=s4op$::+.21=##1;:i;2A.;;", "tag class4{;+(+__1Ki method(int;class K;int))}", ""},
    {"FieldWithoutColon", "K:T20=s4a;", nullptr, "Bad stab: a;\n"},
    {"FieldBadSeparator", "K:T20=s4a:1;0,32;;", nullptr, "Bad stab: a:1;0,32;;\n"},
    {"MethodWithoutArgString", "K:T20=s4f::21=##1;:abc", nullptr, "Bad stab: f::21=##1;:abc\n"},
    {"BaseCountTooLarge", "K:T20=s4!99999,0;", nullptr, "Bad stab: !99999,0;\n"},
};

// The row name becomes the test name suffix, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stabs, StabClassBodies, testing::ValuesIn(class_cases),
                         [](const testing::TestParamInfo<class_case> &i) { return std::string(i.param.name); });

}  // namespace
