// COFF symbols of a PE image (a yaml2obj image and patched copies): storage
// classes, names, line-number tables, the COMDAT record and the library's
// accessors of native entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/coff/coff_walk.h"
#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

std::string fixture(const std::string &name) { return vek_test::fixture_path("coff", name); }

// FILE recognised, with its symbol table read into *READ; messages of both
// steps in g_messages.
handle_ptr open_read(const std::string &file, bool *read) {
  // Callers compare g_messages after this guard is gone, so the text has to outlast it.
  vek_test::message_guard guard;
  handle_ptr h = vek_test::open_object(fixture(file));
  // *read keeps the caller's value when the file is not recognised. A test therefore starts it at
  // the opposite of the result it expects, so that the expected value can only come from the
  // reader.
  if (h) *read = coff_read_symbols_once(h.get());
  return h;
}

// Gives the first symbol of that name in table order, or nullptr. It needs a symbol table that has
// been read, and the result points into the handle's own cache, so it is good only while the
// handle is open.
coff_library_symbol *find(vek *h, const char *name) {
  const coff_object_data *c = coff_data(h);
  for (uint32_t i = 0; i < h->symbol_count; ++i)
    if (std::strcmp(c->symbol_cache[i].base.name, name) == 0) return &c->symbol_cache[i];
  return nullptr;
}

struct class_case {
  const char *name;
  const char *symbol;
  // Compared as a whole word, so a bit the reader sets beyond these fails the row too.
  uint32_t flags;
  const char *section;
  // An offset in the section, such as 16 for main_function_long in .text; for a common symbol it
  // is the size wanted.
  uint64_t value;
};
// googletest finds this overload through the namespace of class_case and prints the row's name in
// a failure instead of the raw bytes of the struct.
void PrintTo(const class_case &c, std::ostream *os) { *os << c.name; }

class CoffStorageClasses : public ::testing::TestWithParam<class_case> {};

TEST_P(CoffStorageClasses, FlagsSectionAndValue) {
  const class_case &c = GetParam();
  bool read = false;
  handle_ptr h = open_read("syms.exe", &read);
  ASSERT_TRUE(h && read) << g_messages;
  coff_library_symbol *s = find(h.get(), c.symbol);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->base.flags, c.flags);
  EXPECT_STREQ(s->base.section->name, c.section);
  EXPECT_EQ(s->base.value, c.value);
  EXPECT_EQ(s->base.owner, h.get());
}

constexpr uint32_t k_function = VEK_SYM_GLOBAL | VEK_SYM_FUNCTION | VEK_SYM_NOT_AT_END;

// The lambda makes test names from the first field, so these must be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SymsImage, CoffStorageClasses,
    ::testing::Values(class_case{"File", "source-file-name-thirty-six-chars.cc", VEK_SYM_FILE | VEK_SYM_DEBUGGING,
                                 "*ABS*", 0},
                      class_case{"StaticSection", ".text", VEK_SYM_LOCAL, ".text", 0},
                      class_case{"PeSectionClass", "secsym", VEK_SYM_LOCAL, ".data", 0},
                      class_case{"CommonOfSixteen", "common_sixteen", 0, "*COM*", 16},
                      class_case{"StaticInDebug", "debug_static", VEK_SYM_DEBUGGING, "*ABS*", 0},
                      class_case{"ExternalFunction", "main_function_long", k_function, ".text", 16},
                      class_case{"ExternalData", "zz", VEK_SYM_GLOBAL, ".rdata$zz", 0},
                      class_case{"WeakExternal", "weak_one", VEK_SYM_GLOBAL | VEK_SYM_WEAK, ".text", 4},
                      class_case{"Label", "a_label", VEK_SYM_LOCAL, ".text", 8},
                      class_case{"BlockBegin", ".bf", VEK_SYM_DEBUGGING | COFF_SYM_BLOCK_BEGIN, ".text", 16}),
    [](const ::testing::TestParamInfo<class_case> &info) { return std::string(info.param.name); });

TEST(CoffSymbols, TableShape) {
  bool read = false;
  handle_ptr h = open_read("syms.exe", &read);
  ASSERT_TRUE(h && read);
  const coff_object_data *c = coff_data(h.get());
  // 18 raw entries give 13 symbols: the other five are auxiliary entries, which symbol_count
  // leaves out.
  EXPECT_EQ(c->raw_entry_count, 18u);
  EXPECT_EQ(h->symbol_count, 13u);
  // Raw entries 1 and 2 are the .file symbol's auxiliary entries.
  EXPECT_EQ(c->index_map[0], 0u);
  // The file name has 36 characters and an entry holds 18, hence two auxiliary entries. The map
  // turns raw numbers into cache positions, so raw entry 3 is symbol 1, and the mark keeps an
  // auxiliary entry from passing for a symbol.
  EXPECT_EQ(c->index_map[1], COFF_NO_SYMBOL);
  EXPECT_EQ(c->index_map[2], COFF_NO_SYMBOL);
  EXPECT_EQ(c->index_map[3], 1u);
  // The raw table is released once normalised.
  EXPECT_EQ(c->raw_symbols, nullptr);
  // native points into normalized_symbols, so that array has to stay as long as the cache is used.
  EXPECT_EQ(coff_data(h.get())->symbol_cache[0].native, &c->normalized_symbols[0]);
}

TEST(CoffSymbols, UnknownStorageClassFailsTheTable) {
  bool read = true;
  handle_ptr h = open_read("badclass.exe", &read);
  ASSERT_TRUE(h);
  EXPECT_FALSE(read);
  EXPECT_EQ(g_messages, fixture("badclass.exe") + ": unrecognized storage class 200 for .text symbol `a_label'\n");
  // The read failed as a whole, yet the symbol is still in the cache, with the debugging flag
  // alone.
  coff_library_symbol *s = find(h.get(), "a_label");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->base.flags, VEK_SYM_DEBUGGING);
}

TEST(CoffSymbols, NameOffsetBeyondStringTableIsCorrupt) {
  bool read = false;
  handle_ptr h = open_read("corruptname.exe", &read);
  // A bad name offset does not fail the read. The name check below compares addresses, not text,
  // so the name must be the shared vek_corrupt_symbol_name itself. The symbol is taken by position
  // because its own name is gone.
  ASSERT_TRUE(h && read);
  // Symbol 8 had the long name "main_function_long".
  EXPECT_EQ(coff_data(h.get())->symbol_cache[5].base.name, vek_corrupt_symbol_name);
  EXPECT_EQ(coff_data(h.get())->symbol_cache[5].base.value, 16u);
}

// A PE section symbol without a section number lends the index of the
// section of its name, or makes a section of that name.
TEST(CoffSymbols, SectionSymbolWithoutSection) {
  handle_ptr h = vek_test::open_object(fixture("syms.exe"));
  ASSERT_TRUE(h);
  auto raw = [](const char *name) {
    // Zeroed first, so the section number is 0, the case under test. The name is copied without
    // its NUL and must fit the eight bytes of short_name. The value 12 is there to be dropped: the
    // decoder has to give 0.
    coff_symbol_disk d{};
    std::memcpy(d.name.short_name, name, std::strlen(name));
    coff_put(d.storage_class, COFF_CLASS_SECTION);
    coff_put(d.value, 12);
    return d;
  };
  coff_internal_symbol s{};
  coff_symbol_disk data = raw(".data");
  pe_symbol_decode(h.get(), &data, &s);
  EXPECT_EQ(s.section_number, 2);
  EXPECT_EQ(s.storage_class, COFF_CLASS_STATIC);
  EXPECT_EQ(s.value, 0u);
  coff_symbol_disk fresh = raw("newsec");
  pe_symbol_decode(h.get(), &fresh, &s);
  // s is decoded into a second time, so 5 must replace the 2 of .data. The section made on the way
  // has to carry the same number, or a lookup by the symbol's number would miss it.
  EXPECT_EQ(s.section_number, 5);
  vek_section_record *made = vek_lookup_section(h.get(), "newsec");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->target_index, 5);
  EXPECT_EQ(made->flags & VEK_SECF_LINKER_CREATED, uint32_t(VEK_SECF_LINKER_CREATED));
  EXPECT_EQ(coff_section_for_number(h.get(), 5), made);
}

TEST(CoffSymbols, SectionsByNumber) {
  handle_ptr h = vek_test::open_object(fixture("syms.exe"));
  ASSERT_TRUE(h);
  EXPECT_EQ(coff_section_for_number(h.get(), 0), &vek_undefined_section);
  EXPECT_EQ(coff_section_for_number(h.get(), -1), &vek_absolute_section);
  EXPECT_EQ(coff_section_for_number(h.get(), -2), &vek_absolute_section);
  EXPECT_STREQ(coff_section_for_number(h.get(), 3)->name, ".debug_info");
  // A number that no section has gives the undefined section, not a null pointer.
  EXPECT_EQ(coff_section_for_number(h.get(), 9), &vek_undefined_section);
}

TEST(CoffLines, FunctionsInDecreasingOrderAreSorted) {
  bool read = false;
  handle_ptr h = open_read("lines-sorted.exe", &read);
  ASSERT_TRUE(h && read) << g_messages;
  EXPECT_EQ(g_messages, "");
  vek_section_record *text = h->first_section;
  ASSERT_EQ(text->line_count, 6u);
  const coff_line_entry *t = coff_section_lines(text);
  coff_library_symbol *early = find(h.get(), "early"), *main = find(h.get(), "main_function_long");
  EXPECT_EQ(t[0].line, 0u);
  EXPECT_EQ(t[0].u.function, early);
  EXPECT_EQ(t[3].line, 0u);
  EXPECT_EQ(t[3].u.function, main);
  // Each function symbol points at its own entry, so these pointers have to follow when sorting
  // moves the entries.
  EXPECT_EQ(early->lines, &t[0]);
  EXPECT_EQ(main->lines, &t[3]);
  const uint32_t lines[] = {1, 2, 3, 4};
  const uint64_t offsets[] = {0, 4, 16, 20};
  const int at[] = {1, 2, 4, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[at[i]].line, lines[i]);
    EXPECT_EQ(t[at[i]].u.offset, offsets[i]);
  }
  // The closing entry sits one past line_count: six counted entries, then a seventh with no line
  // and no function.
  EXPECT_EQ(t[6].line, 0u);
  EXPECT_EQ(t[6].u.function, nullptr);
}

TEST(CoffLines, BadFunctionIndexDropsItsLines) {
  bool read = true;
  handle_ptr h = open_read("lines-badsym.exe", &read);
  ASSERT_TRUE(h);
  EXPECT_FALSE(read);
  // 0x12 is 18, just past the 18 raw entries (0 to 17) that syms.exe has. Though worded as a
  // warning, it comes with a failed read.
  EXPECT_EQ(g_messages,
            fixture("lines-badsym.exe") + ": warning: illegal symbol index 0x12 in line number entry 0\n");
  vek_section_record *text = h->first_section;
  ASSERT_EQ(text->line_count, 2u);
  const coff_line_entry *t = coff_section_lines(text);
  EXPECT_EQ(t[0].u.function, find(h.get(), "early"));
  EXPECT_EQ(t[1].line, 1u);
}

TEST(CoffComdat, SelectionAndSymbolAfterTheDollar) {
  handle_ptr h = vek_test::open_object(fixture("syms.exe"));
  ASSERT_TRUE(h);
  vek_section_record *s = vek_lookup_section(h.get(), ".rdata$zz");
  ASSERT_NE(s, nullptr);
  // The mask takes in the kind bits, so equality also asks that they be zero.
  EXPECT_EQ(s->flags & (VEK_SECF_LINK_ONCE | VEK_SECF_LINK_ONCE_KIND), uint32_t(VEK_SECF_LINK_ONCE));
  const coff_section_data *d = coff_section_data_of(s);
  ASSERT_TRUE(d && d->comdat);
  EXPECT_STREQ(d->comdat->name, "zz");
  // A raw entry number, not a cache position: the 13 symbols of this image end at position 12.
  EXPECT_EQ(d->comdat->symbol_index, 14);
  EXPECT_EQ(d->target_data->characteristics & COFF_SCN_LNK_COMDAT, uint64_t(COFF_SCN_LNK_COMDAT));
  // The library's %pA shows the COMDAT symbol.
  vek_test::message_guard guard;
  _vek_report_error("%pA|%pA", s, h->first_section);
  EXPECT_EQ(g_messages, ".rdata$zz[zz]|.text\n");
}

TEST(CoffAccessors, NativeEntriesWithEntryNumbers) {
  bool read = false;
  handle_ptr h = open_read("syms.exe", &read);
  ASSERT_TRUE(h && read);
  vek_symbol_record *main = &find(h.get(), "main_function_long")->base;
  coff_internal_symbol sym{};
  ASSERT_TRUE(vek_coff_get_syment(h.get(), main, &sym));
  EXPECT_EQ(sym.value, 16u);
  EXPECT_EQ(sym.aux_count, 1u);
  EXPECT_STREQ(sym.name.resolved.text, "main_function_long");
  // Asked twice, since handing out links as entry numbers must not alter the stored entry; a
  // different second answer would show that it did.
  for (int round = 0; round < 2; ++round) {
    coff_internal_aux aux{};
    ASSERT_TRUE(vek_coff_get_auxent(h.get(), main, 0, &aux));
    EXPECT_EQ(aux.sym.tag.index, 0u);
    EXPECT_EQ(aux.sym.array.function.end.index, 10u);
    EXPECT_EQ(aux.sym.misc.function_size, 8u);
  }
  coff_internal_aux aux{};
  // aux_count is 1, so 0 is the sole valid index.
  EXPECT_FALSE(vek_coff_get_auxent(h.get(), main, 1, &aux));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);

  vek_test::object elf(vek_test::fixture_path("elf", "x64.o"));
  ASSERT_NE(elf.handle, nullptr);
  ASSERT_NE(elf.symbols[0], nullptr);
  // The call above left this same error code behind. Clearing it shows that refusing an ELF symbol
  // sets it anew.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(vek_coff_get_syment(elf.handle, elf.symbols[0], &sym));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_FALSE(vek_coff_get_auxent(elf.handle, elf.symbols[0], 0, &aux));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

}  // namespace
