// The stabs line search on hand-written .stab sections: file, function
// and line of an address, and a relocation of the section that the search
// does not support.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using elfsym_test::fixture;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

// Opens a prebuilt object, loads its symbols and asks for the source position of offsets in .text.
// One state pointer starts null, goes to each query and ends in the release call. The first test
// expects answers and no messages, the second a failed call with one exact message.
TEST(Stabs, FileFunctionAndLine) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("stabs-abs.o"));
  ASSERT_TRUE(h);
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get());
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  ASSERT_NE(text, nullptr);
  void *state = nullptr;
  bool found = false;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(_vek_stab_nearest_line(h.get(), syms.data(), text, 2, &found, &file, &function, &line, &state));
  EXPECT_TRUE(found);
  EXPECT_STREQ(file, "a.c");
  EXPECT_STREQ(function, "main");
  EXPECT_EQ(line, 12u);
  ASSERT_TRUE(_vek_stab_nearest_line(h.get(), syms.data(), text, 0, &found, &file, &function, &line, &state));
  EXPECT_EQ(line, 10u);
  _vek_stab_release(h.get(), &state);
  EXPECT_EQ(g_messages, "");
}

TEST(Stabs, UnsupportedRelocation) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("stabs-pcrel.o"));
  ASSERT_TRUE(h);
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get());
  vek_section_record *text = vek_lookup_section(h.get(), ".text");
  void *state = nullptr;
  bool found = false;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  // An unsupported relocation makes the call itself return false, unlike a lookup that merely
  // finds nothing. The state is still released afterwards.
  EXPECT_FALSE(_vek_stab_nearest_line(h.get(), syms.data(), text, 2, &found, &file, &function, &line, &state));
  EXPECT_EQ(g_messages, "unsupported .stab relocation\n");
  _vek_stab_release(h.get(), &state);
}

}  // namespace
