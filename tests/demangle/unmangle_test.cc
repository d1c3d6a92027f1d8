// The demangling style table, the current style and the entry's order of
// demanglers with the Rust, C++, Java, Ada and D demanglers behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/unmangle.h"

namespace {

struct UnmangleTest : testing::Test {
  unmangle_style saved = unmangle_current_style();
  void TearDown() override { unmangle_set_style(saved); }
};

TEST_F(UnmangleTest, StyleTable) {
  struct {
    const char *name;
    int value;
    const char *description;
  } rows[] = {
      {"none", -1, "Demangling disabled"},
      {"auto", 0x100, "Automatic selection based on executable"},
      {"gnu-v3", 0x4000, "GNU (g++) V3 (Itanium C++ ABI) style demangling"},
      {"java", 0x4, "Java style demangling"},
      {"gnat", 0x8000, "GNAT style demangling"},
      {"dlang", 0x10000, "DLANG style demangling"},
      {"rust", 0x20000, "Rust style demangling"},
  };
  int bits = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_STREQ(unmangle_style_table[i].name, rows[i].name);
    EXPECT_EQ(unmangle_style_table[i].value, rows[i].value);
    EXPECT_STREQ(unmangle_style_table[i].description, rows[i].description);
    if (rows[i].value > 0) bits |= rows[i].value;
  }
  EXPECT_EQ(unmangle_style_table[7].name, nullptr);
  EXPECT_EQ(unmangle_style_table[7].value, 0);
  EXPECT_EQ(bits, UNMANGLE_STYLE_MASK);
  EXPECT_EQ(saved, UNMANGLE_STYLE_AUTO);
}

TEST_F(UnmangleTest, LookupAndSetStyle) {
  struct {
    const char *name;
    int value;
  } cases[] = {
      {"none", -1}, {"auto", 0x100}, {"gnu-v3", 0x4000}, {"GNU-V3", 0}, {"java", 4},
      {"gnat", 0x8000}, {"dlang", 0x10000}, {"rust", 0x20000}, {"", 0}, {"lucid", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(unmangle_style_from_name(c.name), c.value) << c.name;

  EXPECT_EQ(unmangle_set_style(0x4000), 0x4000);
  EXPECT_EQ(unmangle_current_style(), 0x4000);
  EXPECT_EQ(unmangle_set_style(3), 0);
  EXPECT_EQ(unmangle_current_style(), 0x4000);
  EXPECT_EQ(unmangle_set_style(0), 0);
  EXPECT_EQ(unmangle_current_style(), 0x4000);
}

// The result of unmangle_symbol as a string, "(null)" for none.
std::string demangled(const char *name, int options) {
  char *r = unmangle_symbol(name, options);
  std::string text = r ? r : "(null)";
  std::free(r);
  return text;
}

TEST_F(UnmangleTest, DispatcherOrderAndStops) {
  const char *cxx = "_ZN4java4lang6String6lengthEJiv";
  struct {
    const char *style;  // the current style
    int options;
    const char *name;
    const char *want;
  } cases[] = {
      // auto tries C++ (after Rust); a name nothing accepts gives null.
      {"auto", 3, "_Z3foov", "foo()"},
      {"auto", 3, "main", "(null)"},
      {"auto", 3, cxx, "int java::lang::String::length()"},
      // An explicit Rust style stops the search when Rust fails.
      {"rust", 3, "_Z3foov", "(null)"},
      {"auto", 0x20000 | 3, "_Z3foov", "(null)"},
      // A caller's style bit wins over the current style.
      {"rust", 0x4000 | 3, "_Z3foov", "foo()"},
      {"gnu-v3", 3, "_Z3foov", "foo()"},
      {"gnu-v3", 3, "main", "(null)"},
      // Java is tried only under its own bit, with its fixed options.
      {"java", 0, cxx, "java.lang.String.length()int"},
      {"auto", 0x4, cxx, "java.lang.String.length()int"},
      // auto tries Rust first, and D last.
      {"auto", 3, "_RNvC5crate4main", "crate::main"},
      {"auto", 3, "_D3foo3barFiZv", "foo.bar(int)"},
      // Under dlang only D is tried; under gnat Ada answers every name.
      {"dlang", 3, "_Z3foov", "(null)"},
      {"dlang", 3, "_D3foo3barFiZv", "foo.bar(int)"},
      {"gnat", 3, "_Z3foov", "<_Z3foov>"},
      {"gnat", 3, "pkg__proc", "pkg.proc"},
      // Ada is never tried under auto.
      {"auto", 3, "pkg__proc", "(null)"},
      {"auto", 0x8000 | 3, "pkg__proc", "pkg.proc"},
  };
  for (const auto &c : cases) {
    ASSERT_NE(unmangle_set_style(unmangle_style_from_name(c.style)), 0) << c.style;
    EXPECT_EQ(demangled(c.name, c.options), c.want) << c.style << " " << c.options << " " << c.name;
  }
}

TEST_F(UnmangleTest, StyleNoneCopiesTheName) {
  ASSERT_EQ(unmangle_set_style(UNMANGLE_STYLE_NONE), -1);
  for (const char *n : {"_Z3foov", "main", ""}) {
    char *r = unmangle_symbol(n, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, n);
    EXPECT_NE(r, n);
    std::free(r);
  }
}

}  // namespace
