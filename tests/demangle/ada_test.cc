// GNAT Ada names through the entry unmangle_symbol with the gnat style
// bit: package levels, library-level procedures, operators, attributes,
// controlled operations, the suffixes that are dropped, and names in no
// GNAT form (in angle brackets). Then names whose text grows past what
// they take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "demangle/ada.h"
#include "demangle/unmangle.h"

namespace {

struct ada_case {
  const char *case_name;
  const char *mangled;
  const char *want;
};

void PrintTo(const ada_case &c, std::ostream *os) { *os << c.case_name; }

const ada_case k_cases[] = {
    {"library_procedure", "_ada_hello", "hello"},
    {"package_member", "pkg__proc", "pkg.proc"},
    {"operator_add", "pkg__Oadd", "pkg.\"+\""},
    {"operator_or", "pkg__Oor", "pkg.\"or\""},
    {"elaboration_body", "pkg___elabb", "pkg'Elab_Body"},
    {"size_attribute", "pkg__t___size", "pkg.t'Size"},
    {"task_body", "pkg__tTKB", "pkg.t"},
    {"task_body_member", "pkg__tTK__body", "pkg.t.body"},
    {"stream_read", "pkg__typeSR", "pkg.type'Read"},
    {"stream_output_renamed", "pkg__typeXnbSO", "pkg.type'Output"},
    {"overload_suffix", "proc__2", "proc"},
    {"dot_suffix", "proc.42", "proc"},
    {"body_suffix", "procX", "proc"},
    {"block_suffix", "proc_B12s", "proc"},
    {"finalize", "fooDF", "foo.Finalize"},
    {"unknown_suffix", "fooE", "<fooE>"},
    {"upper_case", "Foo", "<Foo>"},
    {"upper_case_library_procedure", "_ada_Foo", "<Foo>"},
    {"already_bracketed", "<weird>", "<weird>"},
};

struct AdaName : testing::TestWithParam<ada_case> {};

TEST_P(AdaName, Demangles) {
  const ada_case &c = GetParam();
  char *text = unmangle_symbol(c.mangled, int{UNMANGLE_STYLE_GNAT} | UNMANGLE_OPT_PARAMS);
  ASSERT_NE(text, nullptr) << c.mangled;
  EXPECT_STREQ(text, c.want) << c.mangled;
  std::free(text);
}

INSTANTIATE_TEST_SUITE_P(Names, AdaName, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<ada_case> &info) { return info.param.case_name; });

TEST(AdaLimits, GrowingNamesAreNotTruncated) {
  // Each "SO" stream attribute takes two characters and prints seven: 5,000
  // characters of name print 9,000.
  std::string name, want;
  for (int i = 0; i < 1000; ++i) {
    name += i ? "__aSO" : "aSO";
    want += i ? ".a'Output" : "a'Output";
  }
  char *text = unmangle_ada(name.c_str(), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), want);
  std::free(text);
}

}  // namespace
