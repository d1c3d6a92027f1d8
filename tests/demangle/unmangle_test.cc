// The demangling style table, the current style and the entry. No
// demangler is built in yet, so the entry accepts no name except
// under the style "none", which copies it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

TEST_F(UnmangleTest, EntryAcceptsNoNameYet) {
  const char *names[] = {"main", "_Z3foov", "_ZN3foo3barEv", "_R3foo", "_D3foo3barFZv", "_ZN3fooE.cold", ""};
  const int options[] = {0, 3, 0x20000, 0x4000 | 3, 0x8000, 0x4, 0x10000, 0x100};
  for (const char *style : {"auto", "gnu-v3", "rust", "java", "gnat", "dlang"}) {
    ASSERT_NE(unmangle_set_style(unmangle_style_from_name(style)), 0);
    for (const char *n : names)
      for (int o : options) EXPECT_EQ(unmangle_symbol(n, o), nullptr) << style << " " << n << " " << o;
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
