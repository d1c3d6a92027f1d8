// Symbol versions: definitions and references of shared objects linked
// with a version script, the printed form, version tables that are broken,
// and versions named only by references.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/syms.h"

namespace {

using elfsym_test::fixture;
using elfsym_test::version_of;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using vek_test::symbol_named;
using hook_guard = vek_test::message_guard;

// libver.so defines foo under two versions, and user.so refers to foo from outside. version_of
// returns the version's text and reports through its last argument whether it is hidden: the
// FIX_1.0 definition is not, while the FIX_0.9 definition and the reference from user.so are.
TEST(Versions, DefinitionsAndReferences) {
  hook_guard hooks;
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  int64_t dyn_count = 0;
  std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(lib.get(), true, &dyn_count);
  ASSERT_EQ(dyn_count, 4);
  bool hidden = false;
  vek_symbol_record *foo = symbol_named(dyn, "foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(version_of(lib.get(), foo, true, &hidden), "FIX_1.0");
  EXPECT_FALSE(hidden);
  // The 1 picks the second foo in array order. Without it the lookup gives the first one, whose
  // version is FIX_1.0.
  vek_symbol_record *old_foo = symbol_named(dyn, "foo", 1);
  ASSERT_NE(old_foo, nullptr);
  EXPECT_EQ(version_of(lib.get(), old_foo, true, &hidden), "FIX_0.9");
  EXPECT_TRUE(hidden);
  EXPECT_EQ(version_of(lib.get(), symbol_named(dyn, "bar"), true, &hidden), "FIX_1.0");

  handle_ptr user = open_object(fixture("user.so"));
  ASSERT_TRUE(user);
  int64_t udyn_count = 0;
  std::vector<vek_symbol_record *> udyn = vek_test::symbol_array(user.get(), true, &udyn_count);
  ASSERT_EQ(udyn_count, 3);
  EXPECT_EQ(version_of(user.get(), symbol_named(udyn, "foo"), true, &hidden), "FIX_1.0");
  EXPECT_TRUE(hidden);  // found among the references
  EXPECT_EQ(version_of(user.get(), symbol_named(udyn, "use"), true, &hidden), "Base");
  // The symbol is the one from the line before. With the third argument false, the base version
  // gives an empty text instead of "Base".
  EXPECT_EQ(version_of(user.get(), symbol_named(udyn, "use"), false, &hidden), "");
  EXPECT_EQ(g_messages, "");
}

TEST(Versions, PrintedInTheFullForm) {
  handle_ptr lib = open_object(fixture("libver.so"));
  ASSERT_TRUE(lib);
  std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(lib.get(), true);
  // open_memstream fills in both variables. The buffer is allocated by the C library and has to be
  // released with free.
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  lib->target->print_one_symbol(lib.get(), out, symbol_named(dyn, "foo", 1), 2);
  // The pointer and size are settled only after a flush or close, so the stream is closed before
  // they are read.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  // ... the section, the size, " (FIX_0.9)" padded to 10 characters, " foo".
  EXPECT_NE(s.find(" .text\t0000000000000003 (FIX_0.9)    foo"), std::string::npos) << s;
}

struct version_case {
  const char *file;
  // An empty string means that reading the symbols must report nothing at all.
  const char *message;  // after the file name
  // False when reading the dynamic symbols must fail, which shows as a negative count.
  bool readable;
};

// GoogleTest finds this by argument-dependent lookup and shows the file name for a failing case
// instead of the bytes of the struct.
void PrintTo(const version_case &c, std::ostream *os) { *os << c.file; }

class BrokenVersions : public ::testing::TestWithParam<version_case> {};

TEST_P(BrokenVersions, MessageAndResult) {
  const version_case &c = GetParam();
  hook_guard hooks;
  handle_ptr h = open_object(fixture(c.file));
  ASSERT_TRUE(h) << g_messages;
  // Opening succeeds for the broken files too. Its messages are dropped here, so the comparison
  // below sees just what reading the symbols reports.
  g_messages.clear();
  int64_t dyn_count = 0;
  std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(h.get(), true, &dyn_count);
  EXPECT_EQ(dyn_count >= 0, c.readable);
  EXPECT_EQ(g_messages, c.message[0] ? fixture(c.file) + c.message : std::string());
  if (!c.readable) {
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    return;
  }
  bool hidden = false;
  if (std::strcmp(c.file, "versions-good.o") == 0) {
    // The five slots include one without a definition. It keeps its place with a null node_name,
    // so code that walks the table has to test the name before using it.
    EXPECT_EQ(elf_data(h.get())->verdef_out_count, 5u);
    EXPECT_EQ(elf_data(h.get())->verdef_table[2].node_name, nullptr);
    EXPECT_EQ(version_of(h.get(), symbol_named(dyn, "two"), true, &hidden), "A_1");
    EXPECT_TRUE(hidden);
    EXPECT_EQ(version_of(h.get(), symbol_named(dyn, "three"), true, &hidden), "B_1");
    EXPECT_TRUE(hidden);
    EXPECT_EQ(version_of(h.get(), symbol_named(dyn, "one"), true, &hidden), "Base");
  } else {
    // versions-short.o has 3 versions for 4 symbols. The mismatch drops the table as a whole, so
    // every symbol returned has version 0, not just the one left without an entry.
    for (int64_t i = 0; i < dyn_count; ++i) EXPECT_EQ(reinterpret_cast<elf_symbol_rec *>(dyn[(size_t)i])->version, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenVersions,
    ::testing::Values(version_case{"versions-good.o", "", true},
                      version_case{"versions-short.o", ": version count (3) does not match symbol count (4)\n", true},
                      version_case{"versions-needinfo.o", ": .gnu.version_r invalid entry\n", false},
                      version_case{"versions-defzero.o", ": .gnu.version_d invalid entry\n", false}),
    vek_test::printed_name());

// Versions named only by references: each symbol's text is the first
// reference in table order with its index, always hidden; an index no
// reference names, between them or past them, is corrupt.
TEST(Versions, ReferencesByIndex) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("versions-refs.o"));
  ASSERT_TRUE(h) << g_messages;
  int64_t dyn_count = 0;
  std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(h.get(), true, &dyn_count);
  // One symbol for each row of the table below.
  ASSERT_EQ(dyn_count, 8);
  struct {
    const char *symbol, *text;
    bool hidden;
  } cases[] = {{"six", "B_1", true},  {"seven", "C_2", true},        {"eight", "<corrupt>", false},
               {"nine", "B_2", true}, {"ten", "<corrupt>", false},   {"seven_hidden", "C_2", true},
               {"base", "Base", false}, {"local", "", false}};
  // Twice: the second round reads the names made by the first.
  for (int round = 0; round < 2; ++round) {
    for (const auto &c : cases) {
      vek_symbol_record *s = symbol_named(dyn, c.symbol);
      ASSERT_NE(s, nullptr) << c.symbol;
      // Reset for each symbol, so a true left by an earlier one cannot pass for the result of this
      // call.
      bool hidden = false;
      EXPECT_EQ(version_of(h.get(), s, true, &hidden), c.text) << c.symbol;
      EXPECT_EQ(hidden, c.hidden) << c.symbol;
    }
  }
  EXPECT_EQ(g_messages, "");
}

}  // namespace
