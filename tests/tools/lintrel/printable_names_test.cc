// Printable names in every -U mode and the scan in front of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/params.h"
#include "tools/lintrel/lintrel.h"
#include "tools/lintrel/textscan.h"

namespace {

struct NameCase {
  int mode;
  const char *in;
  const char *out;
};

void PrintTo(const NameCase &c, std::ostream *os) {
  *os << "mode " << c.mode << " in";
  for (const char *p = c.in; *p; ++p) *os << ' ' << std::hex << (unsigned)(unsigned char)*p << std::dec;
}

class PrintableName : public testing::TestWithParam<NameCase> {};

TEST_P(PrintableName, Mode) {
  g_dump.unicode_mode = GetParam().mode;
  EXPECT_STREQ(dump_printable_name(GetParam().in), GetParam().out);
  g_dump.unicode_mode = 0;
}

// Output is not a terminal under the test runner, so highlight equals escape.
INSTANTIATE_TEST_SUITE_P(
    Modes, PrintableName,
    testing::Values(NameCase{0, "plain", "plain"}, NameCase{0, "a\tb", "a^Ib"}, NameCase{2, "a\tb", "a^Ib"},
                    NameCase{0, "\x01\x7f", "^A^\xbf"}, NameCase{0, "caf\xc3\xa9", "caf\xc3\xa9"},
                    NameCase{1, "caf\xc3\xa9", "caf\xc3\xa9"}, NameCase{2, "caf\xc3\xa9", "caf\\u00e9"},
                    NameCase{4, "caf\xc3\xa9", "caf\\u00e9"}, NameCase{2, "\xf0\x9f\x98\x80", "\\u01f600"},
                    NameCase{2, "\xe2\x82\xac", "\\u20ac"}, NameCase{3, "\xc3\xa9", "<0xc3a9>"},
                    NameCase{5, "\xc3\xa9", "{0xc3a9}"}, NameCase{2, "x\xc3", "x\xc3"}, NameCase{3, "\xc3x", "\xc3x"},
                    NameCase{5, "x\xc3", "x\xc3"}),
    vek_test::printed_name());

TEST(PrintableNameNull, IsEmpty) { EXPECT_STREQ(dump_printable_name(nullptr), ""); }

// The scan looks at sixteen and eight bytes at a time and then one: each kind
// of byte, at every place of texts long enough for all three steps, is found
// (or, for the bytes that never need a change, left alone), and the rewritten
// name keeps its length in the view.
TEST(TextScan, EveryByteKindAtEveryPlace) {
  struct kind {
    unsigned char byte;
    bool plain, with_leads;
  };
  const kind kinds[] = {{0x01, true, true},  {0x1f, true, true},  {0x7f, true, true}, {0xc0, false, true},
                        {0xff, false, true}, {0x20, false, false}, {0x7e, false, false}, {0x80, false, false},
                        {0xbf, false, false}};
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const kind &k : kinds) {
        std::string text(length, 'a');
        text[at] = (char)k.byte;
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        EXPECT_EQ(textscan_special(bytes, length, false), k.plain) << length << " " << at << " " << (int)k.byte;
        EXPECT_EQ(textscan_special(bytes, length, true), k.with_leads) << length << " " << at << " " << (int)k.byte;
      }
    }
  }
}

// The measuring scan reads whole aligned blocks: at every alignment of the
// text, with each kind of byte at every place before the NUL, it gives the
// length and the same answer as the plain scan; the same bytes after the
// NUL, in the block that holds it, are ignored.
TEST(TextScan, MeasuredAtEveryAlignment) {
  const unsigned char kinds[] = {0x01, 0x1f, 0x7f, 0xc0, 0xff, 0x20, 0x80, 0xbf};
  alignas(16) char buffer[96];
  for (size_t align = 0; align < 16; ++align) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        for (unsigned char byte : kinds) {
          for (bool leads : {false, true}) {
            std::memset(buffer, 'a', sizeof buffer);
            char *text = buffer + align;
            text[length] = 0;
            // At the NUL's place the byte goes just after it.
            text[at == length ? length + 1 : at] = (char)byte;
            size_t measured = 99;
            const bool expected =
                at < length && textscan_special(reinterpret_cast<const unsigned char *>(text), length, leads);
            EXPECT_EQ(textscan_measure(text, leads, &measured), expected)
                << align << " " << length << " " << at << " " << (int)byte << " " << leads;
            EXPECT_EQ(measured, length) << align << " " << length << " " << at;
          }
        }
      }
    }
  }
}

TEST(TextScan, LongNameRewrittenWhole) {
  std::string name(37, 'x');
  name[33] = '\x02';
  std::string_view shown = dump_printable_view(name.c_str());
  EXPECT_EQ(std::string(shown), std::string(33, 'x') + "^B" + "xxx");
  std::string plain(50, 'y');
  shown = dump_printable_view(plain.c_str());
  EXPECT_EQ(shown.data(), plain.c_str());
  EXPECT_EQ(shown.size(), plain.size());
}

}  // namespace
