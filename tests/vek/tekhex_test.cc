// Tektronix extended hex: records read into sections, symbols and the
// sparse block map; files written from sections and output symbols, line by
// line; malformed records refused without reading past them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/plain-vector.h"

namespace {

using vek_test::handle_ptr;

// A file of TEXT opened for reading and recognised (by search) as tekhex;
// null when it is not recognised.
struct tek_file {
  // The file must come before the handle: its name is used to open h, and h is closed before the
  // file object is destroyed.
  vek_test::scratch_file file;
  handle_ptr h;
  explicit tek_file(const std::string &text) : file(text), h(vek_open_read(file.c_str(), nullptr)) {
    if (h && !vek_detect_format(h.get(), VEK_FORMAT_OBJECT)) h.reset();
  }
};

std::vector<vek_symbol_record *> symbols_of(vek *h) {
  std::vector<vek_symbol_record *> table = vek_test::symbol_array(h);
  if (!table.empty()) table.pop_back();  // the null entry that ends the array
  return table;
}

// ---------------------------------------------------------------------------
// Reading

TEST(TekhexRead, TerminationAloneGivesAnEmptyFile) {
  // After the percent sign come two length digits, a type and two checksum digits, then the body.
  // The length 07 counts every character after the percent sign. The checksum adds the values of
  // the others except itself: 0 + 7 + 8 + 1 + 0 = 16, or hex 10. The body "10" is a number of one
  // digit, 0.
  tek_file f("%0781010\n");
  ASSERT_TRUE(f.h);
  EXPECT_STREQ(f.h->target->target_name, "tekhex");
  EXPECT_EQ(f.h->num_sections, 0u);
  EXPECT_TRUE(symbols_of(f.h.get()).empty());
}

TEST(TekhexRead, DataAcrossTwoBlocksReadsBackAndWritesTwoSpans) {
  // Four bytes at 0x1ffe fill the last two bytes of block 0 and the first
  // two of block 0x2000; the section covers them and one byte each side.
  tek_file f("%1264E41FFE11223344\n%153FD4.sec141FFD42003\n%0781010\n");
  ASSERT_TRUE(f.h);
  vek_section_record *s = vek_lookup_section(f.h.get(), ".sec");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->vma, 0x1ffdu);
  // The section item gives start and end, not a length: 41FFD and 42003 each have four digits
  // after the count, and 0x2003 - 0x1ffd = 6.
  EXPECT_EQ(s->size, 6u);
  EXPECT_EQ(s->flags, VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS);
  unsigned char got[6];
  ASSERT_TRUE(vek_section_get_bytes(f.h.get(), s, got, 0, 6));
  // No data record covers 0x1ffd or 0x2002, and such bytes inside a section read as zero.
  EXPECT_EQ(std::string((char *)got, 6), std::string("\0\x11\x22\x33\x44\0", 6));

  // A copy stores the section in an output map: the data goes out as the
  // two 32-byte spans that hold it.
  vek_test::scratch_dir dir;
  vek *out = vek_open_write((dir / "copy.tek").c_str(), "tekhex");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  vek_section_record *o = vek_section_make_flagged(out, ".sec", s->flags);
  vek_section_set_address(o, s->vma);
  // The size must be set before contents are put into the section.
  ASSERT_TRUE(vek_section_put_size(o, s->size));
  ASSERT_TRUE(vek_section_put_bytes(out, o, got, 0, 6));
  ASSERT_TRUE(vek_close_handle(out));
  std::vector<std::string> lines = vek_test::split_lines(vek_test::read_file(dir / "copy.tek"));
  // Two data spans, the section record and the termination record.
  ASSERT_EQ(lines.size(), 4u);
  // The newest block (0x2000) comes first.
  EXPECT_EQ(lines[0].substr(0, 11), lines[0].substr(0, 6) + "42000");
  // Position 11 is the start of the data: one percent sign, two length digits, the type, two
  // checksum digits and five characters of address.
  EXPECT_EQ(lines[0].substr(11, 4), "3344");
  EXPECT_EQ(lines[1].substr(6, 5), "41FE0");
  // This span starts at 0x1fe0, so byte 0x1ffe is the 30th after it and stands 60 digits into the
  // data.
  EXPECT_EQ(lines[1].substr(11 + 60, 4), "1122");
  EXPECT_EQ(lines[3], "%0781010");
}

TEST(TekhexRead, ItemsMakeSectionsAndSymbolsInReadingOrder) {
  // .s from 0x100 to 0x200; a data symbol makes .s a data section, so the
  // code symbol after it goes to a second section named .s.
  tek_file f(
      "%1C38A2.s13100320045d_sym3110\n"
      "%1232C2.s34code3120\n"
      "%123B02.s63ABS41234\n"
      "%0781010\n");
  ASSERT_TRUE(f.h);
  std::vector<vek_symbol_record *> syms = symbols_of(f.h.get());
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_STREQ(syms[0]->name, "d_sym");
  EXPECT_EQ(syms[0]->flags, VEK_SYM_GLOBAL);
  vek_section_record *first = syms[0]->section;
  EXPECT_STREQ(first->name, ".s");
  EXPECT_TRUE(first->flags & VEK_SECF_DATA);
  // The record holds the address 0x110; the symbol keeps it relative to its section at 0x100.
  EXPECT_EQ(syms[0]->value, 0x10u);

  EXPECT_STREQ(syms[1]->name, "code");
  EXPECT_NE(syms[1]->section, first);
  EXPECT_STREQ(syms[1]->section->name, ".s");
  EXPECT_TRUE(syms[1]->section->flags & VEK_SECF_CODE);
  EXPECT_FALSE(syms[1]->section->flags & VEK_SECF_DATA);
  EXPECT_EQ(syms[1]->value, 0x120u);  // the new section sits at address 0

  EXPECT_STREQ(syms[2]->name, "ABS");
  // Item 6 makes a local symbol in the absolute section, although the record names .s.
  EXPECT_EQ(syms[2]->flags, VEK_SYM_LOCAL);
  EXPECT_TRUE(vek_is_absolute_section(syms[2]->section));
  EXPECT_EQ(syms[2]->value, 0x1234u);
  EXPECT_TRUE(f.h->file_flags & VEK_FILE_HAS_SYMS);
}

struct bad_case {
  const char *label;
  const char *text;
};
// Lets a failing test print the label instead of the raw bytes of the structure. It has to stay in
// the namespace of bad_case to be found.
void PrintTo(const bad_case &c, std::ostream *os) { *os << c.label; }

struct TekhexBadRecord : testing::TestWithParam<bad_case> {};

TEST_P(TekhexBadRecord, IsRefused) {
  vek_test::scratch_file file(GetParam().text);
  // Names the target, so no other format can claim the file and the refusal is that of tekhex.
  handle_ptr h(vek_open_read(file.c_str(), "tekhex"));
  ASSERT_TRUE(h);
  vek_test::quiet_guard quiet;
  EXPECT_FALSE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
}

// In each text one thing is wrong. In name_longer_than_body the count 5 is followed by two
// characters. In length_below_header the length 04 is less than the five header characters it must
// cover. In negative_section_size the section runs from 0 to 0x90000000, which is negative in 32
// bits. The labels become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, TekhexBadRecord,
    testing::Values(bad_case{"unknown_item", "%093772.s9\n"},
                    bad_case{"name_longer_than_body", "%083705.s\n"},
                    bad_case{"number_without_digits", "%0C3C72.s32ab\n"},
                    bad_case{"number_digit_not_hex", "%0A3802.s1G\n"},
                    bad_case{"data_byte_not_hex", "%0C65D41000ZZ\n"},
                    bad_case{"length_below_header", "%046AB\n"},
                    bad_case{"record_cut_by_end_of_file", "%1C38A2.s131"},
                    bad_case{"header_cut_by_end_of_file", "%0781010\n%07"},
                    bad_case{"negative_section_size", "%1437D2.s110890000000\n"},
                    // 0x10000000d: positive in its low 32 bits only.
                    bad_case{"section_size_above_32_bits", "%153002.s1139100000010\n"},
                    bad_case{"symbol_name_cut", "%0C3CA2.s35ab\n"}),
    [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.label); });

TEST(TekhexRead, ANonHexLengthStopsReadingWithSuccess) {
  // The bad length comes after a good record, so it only ends the reading and .sec is kept. In the
  // next test it stands in the first header, and the file is not recognised.
  tek_file f("%153FD4.sec141FFD42003\n%ZZ garbage that is never read\n");
  ASSERT_TRUE(f.h);
  EXPECT_NE(vek_lookup_section(f.h.get(), ".sec"), nullptr);
}

TEST(TekhexRead, OtherFilesAreNotTekhex) {
  tek_file f("%GG not a record\n");
  EXPECT_FALSE(f.h);
}

// ---------------------------------------------------------------------------
// Writing

struct TekhexWrite : testing::Test {
  vek_test::scratch_dir dir;
  std::string path = dir / "out.tek";
  vek *out = nullptr;
  std::vector<vek_symbol_record *> syms;

  void SetUp() override {
    out = vek_open_write(path.c_str(), "tekhex");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  }
  void TearDown() override {
    if (out) vek_close_without_write(out);
  }
  // Address and size are both set here, so a test can put contents into the section straight away.
  vek_section_record *add(const char *name, uint32_t flags, uint64_t vma, uint64_t size) {
    vek_section_record *s = vek_section_make_flagged(out, name, flags);
    EXPECT_NE(s, nullptr);
    vek_section_set_address(s, vma);
    EXPECT_TRUE(vek_section_put_size(s, size));
    return s;
  }
  void symbol(const char *name, vek_section_record *section, uint64_t value, uint32_t flags) {
    vek_symbol_record *s = out->target->new_symbol(out);
    s->name = name;
    s->section = section;
    s->value = value;
    s->flags = flags;
    syms.push_back(s);
  }
  // Closing the handle writes the file, so the table must stay alive until then. The null at its
  // end is not counted. If the symbols are refused, out stays set and TearDown discards it; after
  // a close, out is cleared even on failure, so it is not closed twice.
  bool emit() {
    std::vector<vek_symbol_record *> table = syms;
    table.push_back(nullptr);
    if (!syms.empty() && !vek_install_output_symbols(out, table.data(), (uint32_t)syms.size())) return false;
    bool ok = vek_close_handle(out);
    out = nullptr;
    return ok;
  }
};

constexpr uint32_t k_loadable = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;

TEST_F(TekhexWrite, SpansSectionsSymbolsAndTermination) {
  vek_section_record *text = add(".text", k_loadable | VEK_SECF_CODE, 0x100, 40);
  // A size of 0 still gives a section record, with start and end both 0x1000.
  vek_section_record *data = add(".data", k_loadable | VEK_SECF_DATA, 0x1000, 0);
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = (unsigned char)(i + 1);
  ASSERT_TRUE(vek_section_put_bytes(out, text, bytes, 0, 40));
  symbol("start", text, 0, VEK_SYM_GLOBAL | VEK_SYM_FUNCTION);
  // 23 characters, cut to 16 in the record. One hex digit holds the length, and 0 stands for 16,
  // hence "0a_very_long_symb".
  symbol("a_very_long_symbol_name", text, 4, VEK_SYM_LOCAL);
  symbol("ABS", &vek_absolute_section, 0, VEK_SYM_GLOBAL);
  // Needs all 16 digits, so its count is written as 0 as well.
  symbol("big", &vek_absolute_section, 0xf000000000000001ull, VEK_SYM_GLOBAL);
  // Weak: a class letter without an item of its own; a data section gives
  // the global data item.
  symbol("wk", data, 0, VEK_SYM_WEAK);
  // An empty name is written as "$" with length 1.
  symbol("", data, 0, VEK_SYM_LOCAL);
  ASSERT_TRUE(emit());
  // The 40 bytes fill one span of 32 at 0x100 and eight bytes of a second at 0x120, whose rest is
  // zeros. Symbol values go out as addresses: 0x100 + 4 gives "3104". The digit before each symbol
  // name is its item: 3 and 7 for global and local code, 4 and 8 for data, 2 for global absolute.
  EXPECT_EQ(vek_test::read_file(path),
            "%4961931000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20\n"
            "%4964D31202122232425262728000000000000000000000000000000000000000000000000\n"
            "%143275.text131003128\n"
            "%163F65.data14100041000\n"
            "%163335.text35start3100\n"
            "%213435.text70a_very_long_symb3104\n"
            "%123735*ABS*23ABS10\n"
            "%213D85*ABS*23big0F000000000000001\n"
            "%143645.data42wk41000\n"
            "%1331A5.data81$41000\n"
            "%0781010\n");
}

TEST_F(TekhexWrite, ContentsOfOtherSectionsAreNotStored) {
  vek_section_record *note = add(".comment", VEK_SECF_CONTENTS, 0, 3);
  // The call succeeds although the section is neither allocated nor loaded. Its bytes are dropped,
  // and only the section record, from 0 to 3, reaches the file.
  ASSERT_TRUE(vek_section_put_bytes(out, note, "abc", 0, 3));
  ASSERT_TRUE(emit());
  EXPECT_EQ(vek_test::read_file(path), "%1339F8.comment11013\n%0781010\n");
}

TEST_F(TekhexWrite, AnOffsetIsReportedAndHonoured) {
  vek_section_record *s = add(".d", k_loadable, 0x40, 8);
  vek_test::assert_guard asserts;
  // Offset 3 raises one assertion, but the byte still lands at index 3. Reading from offset 0
  // below raises no second one.
  ASSERT_TRUE(vek_section_put_bytes(out, s, "\x7f", 3, 1));
  EXPECT_EQ(vek_test::g_assertions, 1);
  unsigned char back[8];
  ASSERT_TRUE(tekhex_vec.fetch_section_bytes(out, s, back, 0, 8));
  EXPECT_EQ(std::string((char *)back, 8), std::string("\0\0\0\x7f\0\0\0\0", 8));
  EXPECT_EQ(vek_test::g_assertions, 1);
}

struct refused_case {
  const char *label;
  // Points at the library's own sections, because the parameters are built without a fixture whose
  // handle could hold others.
  vek_section_record *section;
  uint32_t flags;
};
void PrintTo(const refused_case &c, std::ostream *os) { *os << c.label; }

// Takes only the parameter interface, since TekhexWrite already derives from testing::Test and a
// second copy of that base would be ambiguous.
struct TekhexRefusedSymbol : TekhexWrite, testing::WithParamInterface<refused_case> {};

TEST_P(TekhexRefusedSymbol, FailsTheWrite) {
  const refused_case &c = GetParam();
  symbol("sym", c.section, 0, c.flags);
  // Giving the symbol to the handle or closing it may be the step that fails; emit returns false
  // for both.
  EXPECT_FALSE(emit());
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, TekhexRefusedSymbol,
    testing::Values(refused_case{"undefined", &vek_undefined_section, VEK_SYM_GLOBAL},
                    refused_case{"weak_undefined", &vek_undefined_section, VEK_SYM_WEAK},
                    refused_case{"weak_undefined_object", &vek_undefined_section, VEK_SYM_WEAK | VEK_SYM_OBJECT},
                    refused_case{"common", &vek_common_section, VEK_SYM_GLOBAL}),
    [](const testing::TestParamInfo<refused_case> &i) { return std::string(i.param.label); });

// Every written class letter comes back as a symbol of the same name,
// address and binding (weak and unique read back as global).
TEST_F(TekhexWrite, EveryWrittenClassReadsBack) {
  vek_section_record *text = add(".text", k_loadable | VEK_SECF_CODE, 0x1000, 16);
  vek_section_record *ro = add(".rodata", k_loadable | VEK_SECF_DATA | VEK_SECF_READONLY, 0x2000, 16);
  vek_section_record *bss = add(".bss", VEK_SECF_ALLOC, 0x3000, 16);
  struct row {
    const char *name;
    vek_section_record *section;
    uint32_t flags;
  };
  const row rows[] = {
      {"T", text, VEK_SYM_GLOBAL},
      {"t", text, VEK_SYM_LOCAL},
      {"W", text, VEK_SYM_WEAK},
      {"V", ro, VEK_SYM_WEAK | VEK_SYM_OBJECT},
      {"i", text, VEK_SYM_GLOBAL | VEK_SYM_IFUNC},
      {"u", ro, VEK_SYM_GLOBAL | VEK_SYM_UNIQUE},
      {"R", ro, VEK_SYM_GLOBAL},
      {"r", ro, VEK_SYM_LOCAL},
      {"B", bss, VEK_SYM_GLOBAL},
      {"b", bss, VEK_SYM_LOCAL},
      {"a", &vek_absolute_section, VEK_SYM_LOCAL},
  };
  std::vector<uint64_t> addresses;
  for (const row &r : rows) {
    symbol(r.name, r.section, 4, r.flags);
    // The file stores addresses only, so this is what must survive. The absolute section has vma 0
    // and gives 4.
    addresses.push_back(r.section->vma + 4);
  }
  // Section symbols have no class letter of their own here and are skipped
  // only when they are neither local nor global.
  symbol("skipped", text, 0, 0);
  ASSERT_TRUE(emit());

  tek_file back(vek_test::read_file(path));
  ASSERT_TRUE(back.h);
  std::vector<vek_symbol_record *> got = symbols_of(back.h.get());
  // Eleven rows come back out of twelve symbols, since "skipped" has no binding flag.
  ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(got[i]->name, rows[i].name);
    // Compares the sum, because the reader may put a symbol in another section than the writer
    // did, with another base and value.
    uint64_t address = got[i]->value + got[i]->section->vma;
    EXPECT_EQ(address, addresses[i]);
    bool global = rows[i].flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE);
    EXPECT_EQ(got[i]->flags, global ? VEK_SYM_GLOBAL : VEK_SYM_LOCAL);
  }
}

}  // namespace
