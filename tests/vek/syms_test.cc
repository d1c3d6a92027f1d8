// Generic symbol services: class letters, printed flags, summaries, local
// labels, stab type names, the stubs of formats without symbols, and the
// stabs line search over a small hand-made ".stab"/".stabstr" pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

// Value-initialising the record leaves vma, size and file_offset at zero, so a test sets only what
// it needs. The tests pass string literals as names, which outlive the record.
vek_section_record named(const char *name, uint32_t flags) {
  vek_section_record s{};
  s.name = name;
  s.flags = flags;
  return s;
}

TEST(Syms, ClassLetters) {
  // Case means small data here, not binding: the same global flag gives 'c' in this section and
  // 'C' in vek_common_section.
  vek_section_record small_common = named("scommon", VEK_SECF_COMMON | VEK_SECF_SMALL_DATA);
  vek_section_record text = named(".text", VEK_SECF_CODE | VEK_SECF_CONTENTS);
  vek_section_record rodata = named(".rodata", VEK_SECF_DATA | VEK_SECF_READONLY | VEK_SECF_CONTENTS);
  vek_section_record data = named(".data", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record sdata = named(".sdata", VEK_SECF_DATA | VEK_SECF_SMALL_DATA | VEK_SECF_CONTENTS);
  vek_section_record bss = named(".bss", VEK_SECF_ALLOC);
  vek_section_record sbss = named(".sbss", VEK_SECF_ALLOC | VEK_SECF_SMALL_DATA);
  vek_section_record debug = named(".debug_info", VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING);
  vek_section_record note = named(".note", VEK_SECF_CONTENTS | VEK_SECF_READONLY);
  vek_section_record other = named(".other", VEK_SECF_CONTENTS);
  // The .idata group pins how far a name may run past its prefix. ".idata$4" and ".idata5" still
  // give the letter i, but ".idatax" falls back to its flags and gives 'd'. All carry the same
  // flags, so only the name can make the difference.
  vek_section_record idata4 = named(".idata$4", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record idata = named(".idata", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record idata5 = named(".idata5", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record idatax = named(".idatax", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record edata = named(".edata.x", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  vek_section_record pdata = named(".pdata", VEK_SECF_DATA | VEK_SECF_CONTENTS);
  // Its flags equal those of .other, which gives '?', so the 'i' expected below can only come from
  // the name.
  vek_section_record drectve = named(".drectve", VEK_SECF_CONTENTS);
  const uint32_t L = VEK_SYM_LOCAL, G = VEK_SYM_GLOBAL, W = VEK_SYM_WEAK, O = VEK_SYM_OBJECT;
  // Several rows fix an order of checks. Weak with object on the undefined section is 'v', not 'w'
  // or 'U', and an ifunc in .text is 'i', not 'T'. A .text symbol with no binding flag is '?',
  // although its section alone would suggest a letter. In the section rows, binding picks the
  // case: .text gives 'T' when global and 't' when local.
  struct {
    vek_section_record *section;
    uint32_t flags;
    char letter;
  } cases[] = {
      {&small_common, G, 'c'},
      {&vek_common_section, G, 'C'},
      {&vek_undefined_section, W | O, 'v'},
      {&vek_undefined_section, W, 'w'},
      {&vek_undefined_section, G, 'U'},
      {&vek_indirect_section, G, 'I'},
      {&text, G | VEK_SYM_IFUNC, 'i'},
      {&data, W | O, 'V'},
      {&text, W, 'W'},
      {&data, VEK_SYM_UNIQUE, 'u'},
      {&text, 0, '?'},
      {&vek_absolute_section, L, 'a'},
      {&vek_absolute_section, G, 'A'},
      {&idata4, G, 'I'},
      {&idata, L, 'i'},
      {&idata5, L, 'i'},
      {&idatax, L, 'd'},
      {&edata, L, 'e'},
      {&pdata, G, 'P'},
      {&drectve, L, 'i'},
      {&text, G, 'T'},
      {&text, L, 't'},
      {&rodata, L, 'r'},
      {&sdata, L, 'g'},
      {&data, G, 'D'},
      {&sbss, L, 's'},
      {&bss, G, 'B'},
      {&debug, L, 'N'},
      {&note, L, 'n'},
      {&other, L, '?'},
  };
  for (auto &c : cases) {
    vek_symbol_record sym{};
    sym.name = "x";
    sym.section = c.section;
    sym.flags = c.flags;
    EXPECT_EQ(vek_symbol_class_char(&sym), c.letter) << c.section->name << " " << std::hex << c.flags;
  }
  EXPECT_EQ(vek_symbol_class_char(nullptr), '?');
  // Only the flags are set, so the section pointer stays null. A global binding alone gives no
  // letter.
  vek_symbol_record none{};
  none.flags = G;
  EXPECT_EQ(vek_symbol_class_char(&none), '?');
  for (char c : std::string("Uwv")) EXPECT_TRUE(vek_symbol_class_is_undefined(c));
  // Upper-case 'V' and 'W' are weak symbols that do have a definition, so they must not count as
  // undefined beside 'v' and 'w'.
  for (char c : std::string("TtVWuiIC?")) EXPECT_FALSE(vek_symbol_class_is_undefined(c));
}

TEST(Syms, SummaryAndCorruptNames) {
  vek_section_record text = named(".text", VEK_SECF_CODE | VEK_SECF_CONTENTS);
  // The summary reports an address, not the section-relative value: 0x400000 + 0x10 = 0x400010.
  text.vma = 0x400000;
  vek_symbol_record sym{};
  sym.name = vek_corrupt_symbol_name;
  sym.section = &text;
  sym.value = 0x10;
  sym.flags = VEK_SYM_GLOBAL;
  vek_symbol_info info{};
  vek_symbol_summary(&sym, &info);
  EXPECT_STREQ(info.name, "<corrupt>");
  EXPECT_EQ(info.class_char, 'T');
  EXPECT_EQ(info.value, 0x400010u);
  sym.name = "main";
  // sym.value still holds 0x10 from above. The summary must report 0 for an undefined symbol
  // rather than pass that number on.
  sym.section = &vek_undefined_section;
  vek_symbol_summary(&sym, &info);
  EXPECT_STREQ(info.name, "main");
  EXPECT_EQ(info.class_char, 'U');
  EXPECT_EQ(info.value, 0u);
}

// Member order matters: guard is given list, and list points at stub, so both must exist first and
// be destroyed after it. TearDown runs before any member is destroyed, so the handle is closed
// while its stub vector and its file still exist.
struct SymsHandleTest : testing::Test {
  vek_format_vector stub = stub_vector("elf64-x86-64", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_file object_file;
  vek *h = nullptr;

  void open_with(const std::string &data) {
    object_file.write(data);
    h = vek_open_read(object_file.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // The format is assigned directly, not found by detection, so DATA can be any bytes at all,
    // even the single "x" some tests use.
    h->format = VEK_FORMAT_OBJECT;
  }
  void TearDown() override {
    if (h) vek_close_without_write(h);
  }
};

TEST_F(SymsHandleTest, LocalLabelsAndPrintedFlags) {
  open_with("x");
  vek_symbol_record sym{};
  sym.name = ".L12";
  sym.flags = VEK_SYM_LOCAL;
  EXPECT_TRUE(vek_symbol_is_local_label(h, &sym));
  // The name is still ".L12"; the global binding alone stops it from being a local label.
  sym.flags = VEK_SYM_GLOBAL;
  EXPECT_FALSE(vek_symbol_is_local_label(h, &sym));
  sym.flags = VEK_SYM_LOCAL;
  sym.name = vek_corrupt_symbol_name;
  EXPECT_FALSE(vek_symbol_is_local_label(h, &sym));
  sym.name = nullptr;
  EXPECT_FALSE(vek_symbol_is_local_label(h, &sym));

  // Works on a copy so that changing address_bits does not touch the architecture record the
  // handle came with. The handle points at this local until the end of the test.
  vek_arch_record arch64 = *h->arch;
  arch64.address_bits = 64;
  h->arch = &arch64;
  vek_section_record text = named(".text", VEK_SECF_CODE);
  text.vma = 0x1000;
  struct {
    uint32_t flags;
    const char *text;
  } cases[] = {
      {VEK_SYM_LOCAL | VEK_SYM_GLOBAL | VEK_SYM_FUNCTION, "0000000000001010 !     F"},
      {VEK_SYM_LOCAL | VEK_SYM_OBJECT, "0000000000001010 l     O"},
      {VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_CONSTRUCTOR | VEK_SYM_WARNING | VEK_SYM_INDIRECT | VEK_SYM_DEBUGGING |
           VEK_SYM_FILE,
       "0000000000001010 gwCWIdf"},
      {VEK_SYM_UNIQUE | VEK_SYM_IFUNC | VEK_SYM_DYNAMIC, "0000000000001010 u   iD "},
      {0, "0000000000001010        "},
      // Where two flags share a column, the first in precedence shows.
      {VEK_SYM_LOCAL | VEK_SYM_UNIQUE | VEK_SYM_INDIRECT | VEK_SYM_IFUNC | VEK_SYM_DEBUGGING | VEK_SYM_DYNAMIC |
           VEK_SYM_FUNCTION | VEK_SYM_FILE | VEK_SYM_OBJECT,
       "0000000000001010 l   IdF"},
      {VEK_SYM_GLOBAL | VEK_SYM_UNIQUE | VEK_SYM_FILE | VEK_SYM_OBJECT, "0000000000001010 g     f"},
      {VEK_SYM_LOCAL | VEK_SYM_GLOBAL | VEK_SYM_UNIQUE | VEK_SYM_FUNCTION | VEK_SYM_OBJECT,
       "0000000000001010 !     F"},
  };
  for (auto &c : cases) {
    sym.section = &text;
    sym.value = 0x10;
    sym.flags = c.flags;
    char buf[64] = {};
    // One byte less than the buffer is offered to the stream, so the last zero byte survives and
    // buf stays a terminated string.
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    vek_print_symbol_value_flags(h, f, &sym);
    // Closing flushes the stream, so buf can be compared only after this.
    std::fclose(f);
    EXPECT_STREQ(buf, c.text);
  }
  // With 32 address bits the same address takes eight digits, and the flag columns keep their
  // width.
  arch64.address_bits = 32;
  sym.flags = 0;
  char buf[64] = {};
  FILE *f = fmemopen(buf, sizeof buf - 1, "w");
  vek_print_symbol_value_flags(h, f, &sym);
  std::fclose(f);
  EXPECT_STREQ(buf, "00001010        ");
  // arch64 dies when this body returns, but TearDown closes the handle after that. Without this
  // line h->arch would dangle during the close.
  h->arch = &vek_unknown_arch;
}

TEST_F(SymsHandleTest, OutputSymbolsNeedAnObjectOpenForWriting) {
  open_with("x");
  vek_symbol_record *syms[1] = {nullptr};
  // The handle is open for reading, so the call is refused even with a count of zero.
  EXPECT_FALSE(vek_install_output_symbols(h, syms, 0));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_symbol_record *s = _vek_default_new_symbol(h);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->owner, h);
  EXPECT_EQ(s->flags, 0u);
  void *array = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(_vek_default_load_compact_symbols(h, false, &array, &size), 0);
  EXPECT_EQ(_vek_nosym_compact_symbols_refuse(h, false, &array, &size), -1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(_vek_nosym_zero_count(h, syms), 0);
  // The name has the .L prefix that counts as a local label in the test above, so the false comes
  // from this function's fixed answer.
  EXPECT_FALSE(_vek_nosym_never_local_label(h, ".L1"));
}

TEST(Syms, StabTypeNames) {
  int listed = 0;
  // The scan runs past both ends of the byte range, from -1 to 299, so a name returned for an
  // out-of-range code would upset the count.
  for (int code = -1; code < 300; ++code)
    if (vek_stab_type_name(code)) ++listed;
  EXPECT_EQ(listed, 56);
  struct {
    int code;
    const char *name;
  } cases[] = {{0x0a, "INDR"}, {0x24, "FUN"},   {0x44, "SLINE"}, {0x64, "SO"},     {0x84, "SOL"},
               {0xa0, "PSYM"}, {0xc0, "LBRAC"}, {0xe0, "RBRAC"}, {0xfe, "LENG"},   {0x1e, "WARNING"},
               {0x6c, "ALIAS"}, {0xd0, "PATCH"}, {0xea, "WITH"},  {0xf8, "NBLCS"}, {0x2e, "BNSYM"}};
  for (auto &c : cases) EXPECT_STREQ(vek_stab_type_name(c.code), c.name) << c.code;
  // 9 and 0x0b are the neighbours of 0x0a, which has a name, so a lookup that is off by one shows
  // up here.
  for (int code : {0, 9, 0x0b, 0x36, 0xff, 0x100}) EXPECT_EQ(vek_stab_type_name(code), nullptr) << code;
}

// Stab entries: string offset, type, other, description, value.
void stab(std::string &out, uint32_t str, uint8_t type, uint16_t desc, uint32_t value) {
  // Each entry is 12 bytes, with fields at offsets 0, 4, 5, 6 and 8. The numbers are stored
  // little-endian by hand, so the layout does not depend on the host's structure padding or byte
  // order.
  unsigned char e[12];
  vek_write_le32(str, e);
  e[4] = type;
  e[5] = 0;
  vek_write_le16(desc, e + 6);
  vek_write_le32(value, e + 8);
  out.append(reinterpret_cast<char *>(e), 12);
}

TEST_F(SymsHandleTest, StabsLineSearch) {
  const char strings[] = "\0/src/\0a.c\0main:F1\0helper:f2\0inc.h";
  // Byte offsets into strings: the leading null is 0, "/src/" starts at 1, "a.c" at 7, "main:F1"
  // at 11, "helper:f2" at 19 and "inc.h" at 29. Any edit to the string moves the offsets after it.
  const uint32_t dir = 1, file = 7, main_fn = 11, helper = 19, inc = 29;
  std::string stabs;
  // The first entry has type 0 and carries the size of the string table in its value, counting the
  // final null that sizeof includes.
  stab(stabs, 0, 0x00, 0, sizeof strings);
  // Two 0x64 entries in a row give the directory and then the file, which the search joins into
  // "/src/a.c".
  stab(stabs, dir, 0x64, 0, 0x1000);
  stab(stabs, file, 0x64, 0, 0x1000);
  stab(stabs, main_fn, 0x24, 0, 0x1000);
  stab(stabs, 0, 0x44, 10, 0x0);
  stab(stabs, 0, 0x44, 11, 0x8);
  stab(stabs, 0, 0x44, 12, 0x10);
  stab(stabs, helper, 0x24, 0, 0x1020);
  stab(stabs, 0, 0x44, 20, 0x0);
  stab(stabs, inc, 0x84, 0, 0x1024);
  stab(stabs, 0, 0x44, 21, 0x4);
  stab(stabs, 0, 0x64, 0, 0x1030);
  open_with(stabs + std::string(strings, sizeof strings));
  vek_section_record *st = vek_section_make_flagged(h, ".stab", VEK_SECF_CONTENTS);
  st->size = stabs.size();
  vek_section_record *ss = vek_section_make_flagged(h, ".stabstr", VEK_SECF_CONTENTS);
  ss->size = sizeof strings;
  // The file holds the twelve entries first, so the strings begin at 12 * 12 = 144. The .stab
  // section needs no offset because it starts at 0.
  ss->file_offset = stabs.size();
  vek_section_record *text = vek_section_make_flagged(h, ".text", VEK_SECF_CODE);
  text->vma = 0x1000;

  // Null before the first search. Every later search gets the same pointer, and _vek_stab_release
  // ends its use.
  void *state = nullptr;
  bool found;
  const char *fname, *function;
  uint32_t line;
  struct {
    uint64_t offset;
    bool found;
    const char *file;
    const char *function;
    uint32_t line;
  } cases[] = {
      {0x9, true, "/src/a.c", "main", 11},     {0xa, true, "/src/a.c", "main", 11},
      {0x18, true, "/src/a.c", "main", 12},    {0x0, true, "/src/a.c", "main", 10},
      {0x22, true, "/src/a.c", "helper", 20},  {0x25, true, "/src/inc.h", "helper", 21},
      {0x1000, true, "/src/inc.h", "helper", 21},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(_vek_stab_nearest_line(h, nullptr, text, c.offset, &found, &fname, &function, &line, &state));
    EXPECT_EQ(found, c.found) << c.offset;
    EXPECT_STREQ(fname, c.file) << c.offset;
    EXPECT_STREQ(function, c.function) << c.offset;
    EXPECT_EQ(line, c.line) << c.offset;
  }
  // Before the first function: nothing, and the file's own name.
  ASSERT_TRUE(_vek_stab_nearest_line(h, nullptr, text, 0, &found, &fname, &function, &line, &state));
  // The state is kept while the section moves, so offset 0 now means 0x100, below main at 0x1000.
  text->vma = 0x100;
  ASSERT_TRUE(_vek_stab_nearest_line(h, nullptr, text, 0, &found, &fname, &function, &line, &state));
  EXPECT_FALSE(found);
  EXPECT_STREQ(fname, object_file.c_str());
  EXPECT_EQ(function, nullptr);
  _vek_stab_release(h, &state);
}

TEST_F(SymsHandleTest, StabsWithoutUsableSections) {
  std::string stabs;
  stab(stabs, 0, 0x24, 0, 0x1000);
  open_with(stabs);
  vek_section_record *text = vek_section_make_flagged(h, ".text", VEK_SECF_CODE);
  void *state = nullptr;
  // Starts as true so that the check below proves the call stored false itself.
  bool found = true;
  const char *fname, *function;
  uint32_t line;
  // No stab sections at all.
  EXPECT_TRUE(_vek_stab_nearest_line(h, nullptr, text, 0, &found, &fname, &function, &line, &state));
  EXPECT_FALSE(found);
  _vek_stab_release(h, &state);
  // A string section of size 0: nothing can be named, nothing is written.
  state = nullptr;
  vek_section_record *st = vek_section_make_flagged(h, ".stab", VEK_SECF_CONTENTS);
  // Room for exactly the one entry in the file. Its section .stabstr, made next, keeps size 0, so
  // even string offset 0 lies outside it.
  st->size = 12;
  vek_section_make_flagged(h, ".stabstr", VEK_SECF_CONTENTS);
  EXPECT_TRUE(_vek_stab_nearest_line(h, nullptr, text, 0, &found, &fname, &function, &line, &state));
  EXPECT_FALSE(found);
  // Repeats the search with whatever state the first one left, which must be usable even though
  // nothing could be found.
  EXPECT_TRUE(_vek_stab_nearest_line(h, nullptr, text, 0, &found, &fname, &function, &line, &state));
  _vek_stab_release(h, &state);
}

}  // namespace
