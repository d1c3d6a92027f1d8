// The COFF nearest-line lookup over an image's own line-number table and
// ".file" symbols (lines relative to each function's ".bf" line, no line
// far past the last function, ascending lookups restarting from the cache),
// and the symbol operations of the vector (array sizes, new symbols, kind 1
// printing, the relocation bound, the header size).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/coff/coff.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

// Gives each caller a new handle, so no lookup cache is carried from one check to the next. The
// symbols are read here because the lookups pass no symbol array and depend on what the handle
// holds. If they cannot be read the result is null, which the callers' ASSERT_TRUE catches.
handle_ptr open_lines() {
  vek_test::message_guard guard;
  handle_ptr h = vek_test::open_object(vek_test::fixture_path("coff", "lines-bf.exe"));
  if (h && !coff_read_symbols_once(h.get())) return nullptr;
  return h;
}

struct line_answer {
  std::string file, function;
  uint32_t line = 0;
  bool ok = false;
};

line_answer lookup(vek *h, uint64_t offset) {
  const char *file = nullptr, *function = nullptr;
  // Start values that no expected answer has. A lookup that finds no line must still store 0 in
  // both, or the 99 and the 7 would show up in the checks.
  uint32_t line = 99, discriminator = 7;
  line_answer a;
  a.ok = h->target->locate_source(h, nullptr, h->first_section, offset, &file, &function, &line, &discriminator);
  EXPECT_EQ(discriminator, 0u);
  // Copied into strings, so the answer does not depend on the handle staying open; a null name
  // becomes "".
  a.file = file ? file : "";
  a.function = function ? function : "";
  a.line = line;
  return a;
}

struct line_case {
  const char *name;
  uint64_t offset;
  const char *function;
  uint32_t line;
};
void PrintTo(const line_case &c, std::ostream *os) { *os << c.name; }

class CoffNearestLine : public ::testing::TestWithParam<line_case> {};

// Each lookup fresh, then again after a lookup at a lower offset in the
// same section (the restart from the cache must give the same answer).
TEST_P(CoffNearestLine, FreshAndAfterALowerLookup) {
  const line_case &c = GetParam();
  // UINT64_MAX marks the fresh run with no earlier lookup; the other values are offsets looked up
  // first to fill the cache.
  for (uint64_t before : {UINT64_MAX, uint64_t{0x12}, uint64_t{0x104}, uint64_t{0x180}}) {
    // Only lower offsets count as earlier lookups. Offset 0x1a is tried fresh and after 0x12,
    // 0x280 after all three, and 0x10 and 0x4 only fresh.
    if (before != UINT64_MAX && before >= c.offset) continue;
    handle_ptr h = open_lines();
    ASSERT_TRUE(h) << g_messages;
    if (before != UINT64_MAX) lookup(h.get(), before);
    line_answer a = lookup(h.get(), c.offset);
    char trace[32];
    std::snprintf(trace, sizeof trace, "after 0x%lx", (unsigned long)before);
    SCOPED_TRACE(before == UINT64_MAX ? "fresh" : trace);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.file, "lines.c");
    EXPECT_EQ(a.function, c.function);
    EXPECT_EQ(a.line, c.line);
  }
}

// Entries count from 1 relative to the function's .bf line, so entry 3 under .bf 40 is 40 + 3 - 1
// = 42. Past the last function its final line is still given at a distance of 0x80 but no longer
// at 0x180, so the cut-off lies between the two.
INSTANTIATE_TEST_SUITE_P(
    Table, CoffNearestLine,
    ::testing::Values(line_case{"bf_line_plus_entry", 0x1a, "first", 42},  // .bf 40, entry 3
                      line_case{"first_entry", 0x10, "first", 40},
                      line_case{"last_entry_of_first", 0x24, "first", 46},
                      line_case{"second_function", 0x10a, "second", 12},
                      line_case{"0x80_past_last_function", 0x180, "second", 12},
                      line_case{"0x180_past_last_function", 0x280, "", 0},
                      line_case{"before_any_function", 0x4, "", 0}),
    [](const ::testing::TestParamInfo<line_case> &i) { return std::string(i.param.name); });

// The cache left by 0x108 lies beyond 0x1a. Continuing from it would miss "first" altogether, so a
// lower offset has to scan from the start of the table.
TEST(CoffNearestLine, LowerLookupAfterAHigherOneStartsAgain) {
  handle_ptr h = open_lines();
  ASSERT_TRUE(h) << g_messages;
  EXPECT_EQ(lookup(h.get(), 0x108).line, 12u);
  line_answer a = lookup(h.get(), 0x1a);
  EXPECT_EQ(a.function, "first");
  EXPECT_EQ(a.line, 42u);
}

TEST(CoffNearestLine, ALookupStoppedAtTheFirstEntryLeavesNoRestartPoint) {
  handle_ptr h = open_lines();
  ASSERT_TRUE(h) << g_messages;
  lookup(h.get(), 0x4);
  const coff_section_data *d = coff_section_data_of(h->first_section);
  ASSERT_NE(d, nullptr);
  // Offset 0x4 comes before the first entry, at 0x10, so the scan passes nothing worth keeping.
  // Index 0 makes the next lookup begin at the start, as the one for 0x1a then shows.
  EXPECT_EQ(d->cached_index, 0u);
  EXPECT_EQ(lookup(h.get(), 0x1a).line, 42u);
}

TEST(CoffSymbols, ArraySizesListAndRelocationBound) {
  handle_ptr h = open_lines();
  ASSERT_TRUE(h) << g_messages;
  int64_t bound = 0, count = 0;
  const std::vector<vek_symbol_record *> symbols = vek_test::symbol_array(h.get(), false, &count, &bound);
  // One 8-byte pointer for each symbol and one for the closing null.
  EXPECT_EQ(bound, (static_cast<int64_t>(h->symbol_count) + 1) * 8);
  ASSERT_EQ(count, static_cast<int64_t>(h->symbol_count));
  EXPECT_EQ(symbols[count], nullptr);
  // The array points into the handle's symbol cache and holds no copies, so its entries are valid
  // only as long as that cache.
  EXPECT_EQ(symbols[0], &coff_data(h.get())->symbol_cache[0].base);

  // A section without relocations still needs room for the null pointer that ends the list.
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), h->first_section), 8);
  vek_section_record *text = h->first_section;
  const uint32_t saved = text->reloc_total;
  text->reloc_total = 0x10000000;  // 10 bytes each: far more than the file holds
  // Cleared first, so that the error checked below can only come from this call. The claimed table
  // would take 0x10000000 * 10 bytes, about 2.7 GB, and is refused before a caller allocates
  // pointers for it.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_EQ(h->target->reloc_storage_bound(h.get(), text), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  text->reloc_total = saved;
}

TEST(CoffSymbols, KindOneNewSymbolsAndTheLocalLabelTest) {
  handle_ptr h = open_lines();
  ASSERT_TRUE(h) << g_messages;
  char *text = nullptr;
  size_t length = 0;
  // The stream sets `text` and `length` only on a flush or close, so the string is compared after
  // fclose; the buffer is then the caller's to free.
  FILE *out = open_memstream(&text, &length);
  coff_library_symbol *first = nullptr;
  for (uint32_t i = 0; i < h->symbol_count; ++i)
    if (std::strcmp(coff_data(h.get())->symbol_cache[i].base.name, "first") == 0)
      first = &coff_data(h.get())->symbol_cache[i];
  ASSERT_NE(first, nullptr);
  h->target->print_one_symbol(h.get(), out, &first->base, 1);
  std::fputc('|', out);
  vek_symbol_record *empty = h->target->new_symbol(h.get());
  ASSERT_NE(empty, nullptr);
  h->target->print_one_symbol(h.get(), out, empty, 1);
  std::fclose(out);
  // The symbol read from the file, whose function has line entries, prints "n" and "l". The newly
  // made one prints "g" and a blank, hence the two trailing spaces.
  EXPECT_EQ(std::string(text), "coff n l|coff g  ");
  std::free(text);

  vek_symbol_record *debug = h->target->new_debug_symbol(h.get());
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->section, &vek_absolute_section);
  EXPECT_EQ(debug->flags, static_cast<uint32_t>(VEK_SYM_DEBUGGING));
  // Goes from the embedded base record back to the whole COFF symbol, which holds only while
  // `base` sits at the start of that struct.
  const coff_symbol_slot *native = reinterpret_cast<coff_library_symbol *>(debug)->native;
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->flags, COFF_SLOT_SYMBOL);

  // The prefix is exactly ".L": the dot is required and the letter's case matters.
  EXPECT_TRUE(coff_local_label_name_p(h.get(), ".Lfoo"));
  EXPECT_FALSE(coff_local_label_name_p(h.get(), "Lfoo"));
  EXPECT_FALSE(coff_local_label_name_p(h.get(), ".lfoo"));
}

TEST(CoffSymbols, HeaderBytes) {
  handle_ptr h = open_lines();
  ASSERT_TRUE(h) << g_messages;
  const uint32_t sections = h->num_sections;
  vek_link_params info{};
  // An image counts the 240-byte optional header and 40 bytes for each section header; relocatable
  // output leaves the optional header out. With four sections that is 552 against 312 bytes.
  EXPECT_EQ(h->target->header_size(h.get(), &info), static_cast<int>(152 + 240 + 40 * sections));
  info.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  EXPECT_EQ(h->target->header_size(h.get(), &info), static_cast<int>(152 + 40 * sections));
}

}  // namespace
