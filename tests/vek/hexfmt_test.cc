// Intel hex, S-records and Verilog memory hex: files read into sections and
// symbols, memory images written from sections, and the bad records that
// reading refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/hexchunk.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::message_guard;
using vek_test::scratch_dir;

// Only the low byte is printed, so callers can pass shifted addresses and complemented sums
// without masking them first.
std::string hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xff);
  return b;
}

// An Intel hex record with its checksum, ended by CR LF.
std::string ihex(unsigned type, unsigned address, const std::vector<unsigned> &data) {
  // The fields are byte count, address with its high byte first, and record type; the data and the
  // checksum follow.
  std::string s = ":" + hex2((unsigned)data.size()) + hex2(address >> 8) + hex2(address) + hex2(type);
  unsigned sum = (unsigned)data.size() + (address >> 8) + (address & 0xff) + type;
  for (unsigned b : data) {
    s += hex2(b);
    sum += b;
  }
  // The checksum makes all bytes of the record add up to 0 modulo 256. The end record has the sum
  // 1 and so gets FF, giving ":00000001FF". For a sum of 0 the value 0x100 is cut to 00 by hex2.
  return s + hex2(0x100 - (sum & 0xff)) + "\r\n";
}

// An S-record with its checksum, ended by CR LF.
std::string srec(unsigned type, uint64_t address, const std::vector<unsigned> &data) {
  // The type fixes the address width: two bytes for S0, S1, S5 and S9, three for S2 and S8, and
  // four for the rest.
  unsigned abytes = type == 0 || type == 1 || type == 5 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  // The count covers the address, the data and the checksum byte: an S1 record with 16 data bytes
  // has 16 + 2 + 1 = 19, written as 13.
  unsigned count = (unsigned)data.size() + abytes + 1;
  std::string s = "S" + std::to_string(type) + hex2(count);
  unsigned sum = count;
  // Goes from the highest address byte to the lowest. The decrement sits in the condition because
  // an unsigned index can't go below 0.
  for (unsigned i = abytes; i-- > 0;) {
    s += hex2((unsigned)(address >> (8 * i)));
    sum += (unsigned)(address >> (8 * i)) & 0xff;
  }
  for (unsigned b : data) {
    s += hex2(b);
    sum += b;
  }
  // Unlike Intel hex this is the ones' complement of the sum. An S9 record with address 0 has the
  // sum 3 and ends in FC.
  return s + hex2(~sum) + "\r\n";
}

// Consecutive values that wrap after 0xff, so misplaced or reordered bytes show up in the
// comparisons.
std::vector<unsigned> bytes(unsigned first, unsigned n) {
  std::vector<unsigned> v;
  for (unsigned i = 0; i < n; ++i) v.push_back((first + i) & 0xff);
  return v;
}

std::string as_string(const std::vector<unsigned> &v) {
  std::string s;
  for (unsigned b : v) s += (char)b;
  return s;
}

// ---------------------------------------------------------------------------
// Reading

struct section_want {
  std::string name;
  // Checked against both the virtual and the load address, since the readers set them alike.
  uint64_t vma;
  std::string contents;
};

struct symbol_want {
  std::string name;
  uint64_t value;
};

// One input text with everything that reading it must give. Sections are listed in the order in
// which the reader creates them.
struct read_case {
  const char *name;
  const char *target;
  std::string text;
  std::vector<section_want> sections;
  // The entry address, 0 when the text sets none.
  uint64_t start;
  std::vector<symbol_want> symbols;
};

// Makes the test framework show a failing parameter by its name instead of dumping its bytes.
void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

class HexRead : public testing::TestWithParam<read_case> {};

// Names the target when opening, runs detection and then compares the handle with the expected
// sections, start address and symbols.
TEST_P(HexRead, SectionsStartAndSymbols) {
  const read_case &c = GetParam();
  scratch_dir dir;
  std::string path = dir.write("in.txt", c.text);
  handle_ptr h(vek_open_read(path.c_str(), c.target));
  ASSERT_TRUE(h);
  message_guard messages;
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT)) << g_messages;
  EXPECT_STREQ(h->target->target_name, c.target);
  EXPECT_EQ(h->entry_address, c.start);
  // Must be an assertion that stops the test, because the loop below uses the position of each
  // section as an index into the expected list.
  ASSERT_EQ(h->num_sections, c.sections.size());
  size_t i = 0;
  for (vek_section_record *s = h->first_section; s; s = s->next, ++i) {
    const section_want &w = c.sections[i];
    EXPECT_EQ(s->name, w.name);
    EXPECT_EQ(s->vma, w.vma) << w.name;
    EXPECT_EQ(s->lma, w.vma) << w.name;
    EXPECT_EQ(s->flags, (uint32_t)(VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS));
    // Stops on a wrong size, so the buffer below is sized by a checked value.
    ASSERT_EQ(s->size, w.contents.size()) << w.name;
    std::string got(s->size, '\0');
    EXPECT_TRUE(vek_section_get_bytes(h.get(), s, got.data(), 0, s->size)) << w.name;
    EXPECT_EQ(got, w.contents) << w.name;
  }
  // The ihex rows expect no symbols, so the symbol checks are for the two S-record targets.
  if (std::strcmp(c.target, "ihex") == 0) return;
  int64_t bound = 0, count = 0;
  std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h.get(), false, &count, &bound);
  // The bound is in bytes and includes the null pointer that ends the array: three symbols need
  // room for four pointers.
  ASSERT_EQ(bound, (int64_t)((c.symbols.size() + 1) * sizeof(vek_symbol_record *)));
  ASSERT_EQ(count, (int64_t)c.symbols.size());
  EXPECT_EQ(syms.back(), nullptr);
  for (size_t k = 0; k < c.symbols.size(); ++k) {
    EXPECT_STREQ(syms[k]->name, c.symbols[k].name.c_str());
    EXPECT_EQ(syms[k]->value, c.symbols[k].value);
    EXPECT_EQ(syms[k]->flags, (uint32_t)VEK_SYM_GLOBAL);
    EXPECT_EQ(syms[k]->section, &vek_absolute_section);
  }
  // The flag must agree with the table both ways: set when there are symbols, clear when there are
  // none.
  EXPECT_EQ((h->file_flags & VEK_FILE_HAS_SYMS) != 0, !c.symbols.empty());
}

// Changes only A to F, which is enough for the hex digits of a record; colons, decimal digits and
// line ends stay as they are.
std::string lower(std::string s) {
  for (char &ch : s)
    if (ch >= 'A' && ch <= 'F') ch = (char)(ch - 'A' + 'a');
  return s;
}

const std::string k_sixteen = as_string(bytes(0, 16));
// The text is ":00000001FF" with its line end. Most ihex inputs need it as their last record.
const std::string k_end = ihex(1, 0, {});

// Worked addresses: segment base 0x1230 gives 0x1230 * 16 + 4 = 0x12304, and linear base 1 gives
// 0x10000 + 0x20 = 0x10020. The segment start 1000:2345 is 0x12345. A two-byte linear start
// supplies only the high half, so 2 after an earlier 0x10 gives 0x20010. S-record data stays in
// one section as long as each address follows on from the last byte, and empty or ignored records
// in between do not break it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexRead,
    testing::Values(
        read_case{"ihex_one_record", "ihex", ihex(0, 0x100, bytes(0, 16)) + k_end, {{".sec1", 0x100, k_sixteen}}, 0,
                  {}},
        read_case{"ihex_lower_case", "ihex", lower(ihex(0, 0x100, bytes(0, 16)) + k_end),
                  {{".sec1", 0x100, k_sixteen}}, 0, {}},
        read_case{"ihex_contiguous_records",
                  "ihex",
                  ihex(0, 0x100, bytes(0, 16)) + ihex(0, 0x110, bytes(16, 16)) + k_end,
                  {{".sec1", 0x100, as_string(bytes(0, 32))}},
                  0,
                  {}},
        // A base record ends the section even when the next record follows on.
        read_case{"ihex_base_record_ends_section",
                  "ihex",
                  ihex(0, 0x100, bytes(0, 16)) + ihex(0, 0x110, bytes(16, 16)) + ihex(4, 0, {0, 0}) +
                      ihex(0, 0x120, bytes(32, 4)) + k_end,
                  {{".sec1", 0x100, as_string(bytes(0, 32))}, {".sec2", 0x120, as_string(bytes(32, 4))}},
                  0,
                  {}},
        read_case{"ihex_linear_base",
                  "ihex",
                  ihex(0, 0x100, bytes(0, 16)) + ":020000040001F9\r\n" + ihex(0, 0x20, bytes(1, 2)) + k_end,
                  {{".sec1", 0x100, k_sixteen}, {".sec2", 0x10020, as_string(bytes(1, 2))}},
                  0,
                  {}},
        read_case{"ihex_segment_base",
                  "ihex",
                  ihex(2, 0, {0x12, 0x30}) + ihex(0, 0x4, bytes(7, 3)) + k_end,
                  {{".sec1", 0x12304, as_string(bytes(7, 3))}},
                  0,
                  {}},
        read_case{"ihex_start_segment", "ihex", ihex(3, 0, {0x10, 0x00, 0x23, 0x45}) + k_end, {}, 0x12345, {}},
        read_case{"ihex_start_linear", "ihex", ihex(5, 0, {0x00, 0x12, 0x34, 0x56}) + k_end, {}, 0x123456, {}},
        read_case{"ihex_start_linear_high_half", "ihex",
                  ihex(3, 0, {0x00, 0x00, 0x00, 0x10}) + ihex(5, 0, {0x00, 0x02}) + k_end, {}, 0x20010, {}},
        read_case{"ihex_end_record_address", "ihex", ihex(1, 0x1234, {}), {}, 0x1234, {}},
        read_case{"ihex_nothing_after_end", "ihex", k_end + "garbage", {}, 0, {}},
        read_case{"srec_s1",
                  "srec",
                  "S1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n",
                  {{".sec1", 0, k_sixteen}},
                  0,
                  {}},
        read_case{"srec_widths_and_start",
                  "srec",
                  srec(0, 0, {'h', 'd', 'r'}) + srec(2, 0x123456, bytes(1, 4)) + srec(3, 0x89abcdef, bytes(9, 2)) +
                      srec(7, 0x89abcdef, {}),
                  {{".sec1", 0x123456, as_string(bytes(1, 4))}, {".sec2", 0x89abcdef, as_string(bytes(9, 2))}},
                  0x89abcdef,
                  {}},
        read_case{"srec_nothing_after_end",
                  "srec",
                  srec(1, 0x10, bytes(0, 2)) + srec(8, 0x10, {}) + srec(1, 0x12, {0xff}) + "junk\r\n",
                  {{".sec1", 0x10, as_string(bytes(0, 2))}},
                  0x10,
                  {}},
        read_case{"srec_empty_record_starts_and_continues",
                  "srec",
                  srec(1, 0x40, {}) + srec(1, 0x40, bytes(5, 3)) + srec(1, 0x43, {}) + srec(9, 0, {}),
                  {{".sec1", 0x40, as_string(bytes(5, 3))}},
                  0,
                  {}},
        read_case{"srec_ignored_records_keep_section",
                  "srec",
                  srec(1, 0x40, bytes(5, 3)) + "S4030000FC\r\n" + srec(1, 0x43, bytes(8, 1)) + srec(9, 0, {}),
                  {{".sec1", 0x40, as_string(bytes(5, 4))}},
                  0,
                  {}},
        read_case{"srec_symbol_line_in_srec",
                  "srec",
                  srec(1, 0, bytes(0, 2)) + "  main $1000\r\n" + srec(9, 0, {}),
                  {{".sec1", 0, as_string(bytes(0, 2))}},
                  0,
                  {{"main", 0x1000}}},
        read_case{"symbolsrec_block",
                  "symbolsrec",
                  "$$ x\r\n  main $1000\r\n  a 1f\tb $2\r\n$$ \r\n" + srec(1, 0, bytes(0, 16)) +
                      "S9030000FC\r\n",
                  {{".sec1", 0, k_sixteen}},
                  0,
                  {{"main", 0x1000}, {"a", 0x1f}, {"b", 2}}}),
    vek_test::name_column());

// ---------------------------------------------------------------------------
// Bad input: the probe's message and error

struct bad_case {
  const char *name;
  const char *target;
  // The name for the scratch file; its path is the beginning of the expected message.
  const char *file;
  std::string text;
  const char *message;  // after "FILE"; empty for none
  // The error code that the probe must leave behind.
  vek_error_code error;
  const char *detected = nullptr;  // the listed format that reads it instead
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class HexBad : public testing::TestWithParam<bad_case> {};

// Calls the probe directly first, because its own message and error are under test, and only then
// goes through detection, which tries other formats too.
TEST_P(HexBad, ProbeRefuses) {
  const bad_case &c = GetParam();
  scratch_dir dir;
  std::string path = dir.write(c.file, c.text);
  const vek_format_vector *v = vek_find_target(c.target);
  // Stops here if the target is unknown, since the probe is called through this pointer.
  ASSERT_NE(v, nullptr);
  handle_ptr h(vek_open_read(path.c_str(), c.target));
  ASSERT_TRUE(h);
  message_guard messages;
  // The probe is called without the detection code around it, so the test itself puts the position
  // at the start of the file.
  ASSERT_EQ(vek_io_seek(h.get(), 0, SEEK_SET), 0);
  // A probe that returns null without setting an error leaves this value, so rows with another
  // error show that the probe has set it.
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  EXPECT_EQ(v->probe[VEK_FORMAT_OBJECT](h.get()), nullptr);
  EXPECT_EQ(vek_last_error(), c.error);
  // Each row gives only the part after the path; an empty entry means that nothing at all may be
  // printed.
  std::string want = *c.message ? path + c.message + "\n" : "";
  EXPECT_EQ(g_messages, want);
  // A refused file must leave no format data on the handle.
  EXPECT_EQ(h->format_data, nullptr);
  // Detection refuses the file as well, unless another listed format
  // reads it.
  handle_ptr again(vek_open_read(path.c_str(), c.target));
  // Other probes may print messages of their own during detection, and those are not under test.
  vek_test::quiet_guard quiet;
  EXPECT_EQ(vek_detect_format(again.get(), VEK_FORMAT_OBJECT), c.detected != nullptr);
  // An S-record file without a symbol block is refused by symbolsrec but still read as srec, so
  // detection succeeds with the other target.
  if (c.detected) EXPECT_STREQ(again->target->target_name, c.detected);
}

const std::string k_good = ihex(0, 0x100, bytes(0, 16));

// In the first row the bytes add up to 0x10 + 0x01 + 0x78 = 0x89, so the right checksum is 0x100 -
// 0x89 = 0x77, printed as 119 in decimal. An S2 record needs at least three address bytes and a
// checksum, so a count of 3 is too small. Unprintable characters appear as three octal digits: a
// form feed is \014. A record cut off by the end of the file gives only an error code, without a
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexBad,
    testing::Values(
        bad_case{"ihex_checksum", "ihex", "bad.hex", ":10010000000102030405060708090A0B0C0D0E0F00\r\n" + k_end,
                 ":1: bad checksum in Intel Hex file (expected 119, found 0)", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_form_feed", "ihex", "bad.hex", k_good + "\f" + k_end,
                 ":2: unexpected character `\\014' in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_bad_digit", "ihex", "bad.hex", k_good + ":0G000001FF\r\n",
                 ":2: unexpected character `G' in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_unknown_type", "ihex", "bad.hex", k_good + ihex(6, 0, {}),
                 ":2: unrecognized ihex type 6 in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_segment_length", "ihex", "bad.hex", k_good + ihex(2, 0, {1}),
                 ":2: bad extended address record length in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_start_segment_length", "ihex", "bad.hex", k_good + ihex(3, 0, {1, 2}),
                 ":2: bad extended start address length in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_linear_length", "ihex", "bad.hex", k_good + ihex(4, 0, {1, 2, 3}),
                 ":2: bad extended linear address record length in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_start_linear_length", "ihex", "bad.hex", k_good + ihex(5, 0, {1, 2, 3}),
                 ":2: bad extended linear start address length in Intel Hex file", VEK_ERR_BAD_VALUE},
        bad_case{"ihex_truncated_record", "ihex", "bad.hex", k_good.substr(0, 20), "", VEK_ERR_TRUNCATED},
        bad_case{"ihex_not_ihex", "ihex", "bad.hex", "S1130000", "", VEK_ERR_WRONG_FORMAT},
        bad_case{"ihex_short_file", "ihex", "bad.hex", ":00", "", VEK_ERR_WRONG_FORMAT},
        bad_case{"srec_count_too_small", "srec", "bad.srec", "S20300FF\r\n", ":1: byte count 3 too small",
                 VEK_ERR_BAD_VALUE},
        bad_case{"srec_checksum", "srec", "bad.srec", "S1050000010200\r\n", ":1: bad checksum in S-record file",
                 VEK_ERR_BAD_VALUE},
        bad_case{"srec_end_checksum", "srec", "bad.srec", srec(1, 0, {1}) + "S9030000FD\r\n",
                 ":2: bad checksum in S-record file", VEK_ERR_BAD_VALUE},
        bad_case{"srec_stray_character", "srec", "bad.srec", srec(1, 0, {1}) + "\x01", 
                 ":2: unexpected character `\\001' in S-record file", VEK_ERR_BAD_VALUE},
        bad_case{"srec_bad_symbol_line", "srec", "bad.srec", srec(1, 0, {1}) + "  main $10x\r\n",
                 ":2: unexpected character `x' in S-record file", VEK_ERR_BAD_VALUE},
        bad_case{"srec_truncated_record", "srec", "bad.srec", "S1130000", "", VEK_ERR_TRUNCATED},
        bad_case{"srec_truncated_symbol_line", "srec", "bad.srec", srec(1, 0, {1}) + "  main $10", "",
                 VEK_ERR_TRUNCATED},
        bad_case{"symbolsrec_not_symbols", "symbolsrec", "bad.srec", srec(1, 0, {1}), "", VEK_ERR_WRONG_FORMAT, "srec"},
        bad_case{"verilog_recognises_nothing", "verilog", "any.v", "@00000000\r\n00 01\r\n", "",
                 VEK_ERR_WRONG_FORMAT}),
    vek_test::name_column());

// A file that changed after the scan: the fetch writes no more than the
// section holds and fails.
TEST(HexFetch, ChangedFileFailsWithoutOverrun) {
  scratch_dir dir;
  struct {
    const char *target;
    // The text that detection scans, and the text that takes its place before the contents are
    // fetched.
    std::string before, after;
    const char *message;
  } cases[] = {
      {"ihex", ihex(0, 0x100, bytes(0, 4)) + k_end, ihex(0, 0x100, bytes(0, 8)) + k_end,
       ": bad section length in ihex_read_section\n"},
      {"ihex", ihex(0, 0x100, bytes(0, 4)) + k_end, ihex(4, 0, {0, 0}) + k_end,
       ": internal error in ihex_read_section\n"},
      {"srec", srec(1, 0x100, bytes(0, 4)) + srec(9, 0, {}), srec(1, 0x100, bytes(0, 8)) + srec(9, 0, {}), ""},
  };
  for (const auto &c : cases) {
    std::string path = dir.write("f", c.before);
    handle_ptr h(vek_open_read(path.c_str(), c.target));
    // Detection records one section of 4 bytes from the first text.
    ASSERT_TRUE(h && vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
    // The contents are decoded from the file again at the fetch, so the records found then may no
    // longer match the recorded size.
    vek_test::write_file(path, c.after);
    vek_section_record *s = h->first_section;
    ASSERT_NE(s, nullptr);
    // Exactly the recorded size: the replacement with 8 data bytes would run past the end if the
    // fetch followed the file instead of the section.
    std::vector<unsigned char> buf(s->size);
    message_guard messages;
    EXPECT_FALSE(vek_section_get_bytes(h.get(), s, buf.data(), 0, s->size)) << c.target;
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    // The srec row fails with the same error code but prints nothing.
    EXPECT_EQ(g_messages, *c.message ? path + c.message : "");
    // A range outside the section is refused before any decoding.
    EXPECT_FALSE(h->target->fetch_section_bytes(h.get(), s, buf.data(), 1, s->size));
    EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  }
}

// Every cut and many byte changes of good files: read as far as they go,
// with no fault under the sanitizers.
TEST(HexFetch, TruncationsAndFlips) {
  // The two texts mix record kinds so that the changes reach many branches: segment and linear
  // bases and a start address in the first; a symbol block, a header and three address widths in
  // the second.
  const std::string texts[] = {
      ihex(2, 0, {0x10, 0}) + ihex(0, 0xfff8, bytes(0, 8)) + ihex(4, 0, {0x80, 0}) + ihex(0, 0, bytes(8, 16)) +
          ihex(5, 0, {0, 1, 2, 3}) + k_end,
      "$$ x\r\n  main $1000\r\n  a 1f\tb $2\r\n$$ \r\n" + srec(0, 0, {'h'}) + srec(1, 0xfff0, bytes(0, 16)) +
          srec(2, 0x10000, bytes(1, 5)) + srec(3, 0x1000000, bytes(2, 3)) + srec(8, 0x10, {}),
  };
  const char *targets[] = {"ihex", "srec", "symbolsrec"};
  scratch_dir dir;
  vek_test::quiet_guard quiet;
  // Damaged input may reach the library's assertion reports, so they are guarded for the whole run
  // as well.
  vek_test::assert_guard asserts;
  auto read_all = [&](const std::string &text) {
    std::string path = dir.write("m", text);
    // Each damaged text goes to all three readers, so each of them also meets text in a format
    // that is not its own.
    for (const char *target : targets) {
      handle_ptr h(vek_open_read(path.c_str(), target));
      if (!h || !vek_detect_format(h.get(), VEK_FORMAT_OBJECT)) continue;
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        // A data byte takes two characters in both formats, so a section can't hold more bytes
        // than the text has. The limit also keeps a damaged size from asking for a huge buffer. A
        // failure here leaves only the lambda, not the test.
        ASSERT_LE(s->size, text.size());
        // The extra byte keeps the vector from being empty when a section has size 0.
        std::vector<unsigned char> buf(s->size + 1);
        (void)vek_section_get_bytes(h.get(), s, buf.data(), 0, s->size);
      }
      (void)vek_test::symbol_array(h.get());
    }
  };
  for (const std::string &text : texts) {
    // Begins with the empty file and ends one character short of the full text.
    for (size_t cut = 0; cut < text.size(); ++cut) read_all(text.substr(0, cut));
    for (size_t at = 0; at < text.size(); ++at)
      for (unsigned char flip : {0x01, 0x08, 0x20, 0x80}) {
        // Each change starts from a fresh copy, so exactly one bit differs from the good text.
        // 0x01 and 0x08 mostly turn one digit into another ('0' into '1' or '8'), 0x20 switches
        // the case of a letter and 0x80 leaves the ASCII range.
        std::string changed = text;
        changed[at] = (char)(changed[at] ^ flip);
        read_all(changed);
      }
  }
}

// ---------------------------------------------------------------------------
// Writing

struct chunk {
  // The address of the first data byte; the others follow without gaps.
  uint64_t address;
  std::vector<unsigned> data;
};

// Writes the chunks as sections of an output handle of TARGET and returns
// the text, or "<failed>" when writing fails.
std::string write_image(const scratch_dir &dir, const char *target, const std::vector<chunk> &chunks,
                        uint64_t start, const std::string &file = "out", const char *shown = nullptr) {
  std::string path = dir / file;
  vek *h = vek_open_write(path.c_str(), target);
  if (!h) return "<open>";
  // When null, the S-record header falls back on the path of the file.
  h->shown_name = shown;
  if (!vek_declare_format(h, VEK_FORMAT_OBJECT)) {
    // The handle is already open, so each early return after this point has to close it.
    vek_close_without_write(h);
    return "<declare>";
  }
  std::vector<std::string> names;
  // The list is filled before a pointer into it is taken. A growing vector moves its strings,
  // which would leave earlier c_str pointers dangling. It also lives until after the handle is
  // closed.
  for (size_t i = 0; i < chunks.size(); ++i) names.push_back("s" + std::to_string(i));
  std::vector<vek_section_record *> sections;
  for (size_t i = 0; i < chunks.size(); ++i) {
    vek_section_record *s =
        vek_section_make_flagged(h, names[i].c_str(), VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS);
    // Addresses and sizes are set for all sections before the first contents are written.
    vek_section_set_address(s, chunks[i].address);
    vek_section_put_size(s, chunks[i].data.size());
    sections.push_back(s);
  }
  // Not loaded: written nowhere.
  vek_section_record *note = vek_section_make_flagged(h, "note", VEK_SECF_CONTENTS);
  vek_section_put_size(note, 4);
  h->entry_address = start;
  bool ok = true;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string data = as_string(chunks[i].data);
    // After the first failure the remaining writes are skipped, since && does not evaluate its
    // right side.
    ok = ok && vek_section_put_bytes(h, sections[i], data.data(), 0, data.size());
  }
  ok = ok && vek_section_put_bytes(h, note, "abcd", 0, 4);
  // The close comes first in the expression so that it also runs after a failed write; its own
  // result decides as well whether the image counts as written.
  ok = vek_close_handle(h) && ok;
  return ok ? vek_test::read_file(path) : "<failed>";
}

// Ends each line, including the last, with CR LF, as the writers do.
std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\r\n";
  return s;
}

// The sections and start address to write, and the complete text that must come out.
struct write_case {
  const char *name;
  std::vector<chunk> chunks;
  // A start address of 0 produces no start record in the ihex rows.
  uint64_t start;
  std::string want;
};

void PrintTo(const write_case &c, std::ostream *os) { *os << c.name; }

class IhexWrite : public testing::TestWithParam<write_case> {};

TEST_P(IhexWrite, Records) {
  const write_case &c = GetParam();
  scratch_dir dir;
  EXPECT_EQ(write_image(dir, "ihex", c.chunks, c.start), c.want);
}

// Up to 0xfffff the writer uses segment bases: 0x1fff8 is 0x1000 * 16 + 0xfff8, so 8 bytes fit
// before the 64 KiB limit and the other 24 follow under base 0x2000, at most 16 to a record.
// Higher addresses use linear bases, and a segment base still in force is first set back to 0,
// because a reader would add both. Start addresses divide in the same way: 0x12345 takes a type 3
// record and 0x123456 a type 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, IhexWrite,
    testing::Values(
        write_case{"segment_switching",
                   {{0x1fff8, bytes(0, 32)}},
                   0,
                   ihex(2, 0, {0x10, 0}) + ihex(0, 0xfff8, bytes(0, 8)) + ihex(2, 0, {0x20, 0}) +
                       ihex(0, 0, bytes(8, 16)) + ihex(0, 0x10, bytes(24, 8)) + k_end},
        write_case{"linear_after_segment",
                   {{0x100, bytes(0, 2)}, {0x12345678, bytes(2, 2)}},
                   0,
                   ihex(0, 0x100, bytes(0, 2)) + ihex(4, 0, {0x12, 0x34}) + ihex(0, 0x5678, bytes(2, 2)) + k_end},
        write_case{"reset_segment_before_linear",
                   {{0x10000, bytes(0, 1)}, {0x200000, bytes(1, 1)}},
                   0,
                   ihex(2, 0, {0x10, 0}) + ihex(0, 0, bytes(0, 1)) + ihex(2, 0, {0, 0}) + ihex(4, 0, {0x00, 0x20}) +
                       ihex(0, 0, bytes(1, 1)) + k_end},
        write_case{"sign_extended_address",
                   {{0xffffffff80001000ull, bytes(0, 4)}},
                   0,
                   ihex(4, 0, {0x80, 0}) + ihex(0, 0x1000, bytes(0, 4)) + k_end},
        write_case{"start_segment", {}, 0x12345, ihex(3, 0, {0x10, 0x00, 0x23, 0x45}) + k_end},
        write_case{"start_linear", {}, 0x123456, ihex(5, 0, {0x00, 0x12, 0x34, 0x56}) + k_end},
        write_case{"chunks_in_address_order",
                   {{0x20, bytes(2, 1)}, {0x10, bytes(1, 1)}},
                   0,
                   ihex(0, 0x10, bytes(1, 1)) + ihex(0, 0x20, bytes(2, 1)) + k_end}),
    vek_test::name_column());

// Addresses the 32-bit records cannot hold, in data or as the start, are
// refused before anything is written. Intel hex writes a sign-extended
// 32-bit address by its low half; no format wraps past 0xffffffff.
struct refused_case {
  // Used as the name of the test case as well.
  const char *name;
  const char *target;
  std::vector<chunk> chunks;
  // Checked like the data addresses, even when all the data fits.
  uint64_t start;
  const char *message;  // after the file name
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class HexWriteRefused : public testing::TestWithParam<refused_case> {};

TEST_P(HexWriteRefused, BeforeAnyRecord) {
  const refused_case &c = GetParam();
  scratch_dir dir;
  message_guard messages;
  EXPECT_EQ(write_image(dir, c.target, c.chunks, c.start), "<failed>");
  // Exactly one message is expected, even though the writes and the close could each report the
  // failure.
  EXPECT_EQ(g_messages, dir / "out" + " " + c.message + "\n");
  // The file exists but is empty: no record and no S0 header may be written before the addresses
  // have been checked.
  EXPECT_EQ(vek_test::read_file(dir / "out"), "");
}

// A chunk is judged by its last byte but reported by its first: four bytes at 0xfffffffe would end
// at 0x100000001. In the second row the chunk at 0x10 would fit, yet it must not be written
// either. S-records also refuse the sign-extended address that Intel hex accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexWriteRefused,
    testing::Values(
        refused_case{"ihex_above_32_bits", "ihex", {{0x100000000ull, bytes(0, 1)}}, 0,
                     "64-bit address 0x100000000 out of range for Intel Hex file"},
        refused_case{"ihex_crossing_4_gib", "ihex", {{0x10, bytes(0, 1)}, {0xfffffffeull, bytes(0, 4)}}, 0,
                     "64-bit address 0xfffffffe out of range for Intel Hex file"},
        refused_case{"ihex_sign_extended_crossing", "ihex", {{0xfffffffffffffffeull, bytes(0, 4)}}, 0,
                     "64-bit address 0xfffffffffffffffe out of range for Intel Hex file"},
        refused_case{"ihex_start_above_32_bits", "ihex", {{0x10, bytes(0, 1)}}, 0x100000000ull,
                     "64-bit address 0x100000000 out of range for Intel Hex file"},
        refused_case{"srec_above_32_bits", "srec", {{0x100000010ull, bytes(0, 4)}}, 0,
                     "64-bit address 0x100000010 out of range for S-record file"},
        refused_case{"srec_crossing_4_gib", "srec", {{0xfffffffeull, bytes(0, 4)}}, 0,
                     "64-bit address 0xfffffffe out of range for S-record file"},
        refused_case{"srec_sign_extended", "srec", {{0xffffffff80001000ull, bytes(0, 4)}}, 0,
                     "64-bit address 0xffffffff80001000 out of range for S-record file"},
        refused_case{"srec_start_above_32_bits", "srec", {{0x10, bytes(0, 1)}}, 0x100000000ull,
                     "64-bit address 0x100000000 out of range for S-record file"}),
    [](const testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

// The last bytes below 4 GiB still fit.
TEST(HexWriteTop, LastBytesBelow4GiB) {
  scratch_dir dir;
  // The last byte is at 0xffffffff and the end at 0x100000000, so a check of the end address
  // instead of the last byte would wrongly refuse this chunk.
  EXPECT_EQ(write_image(dir, "ihex", {{0xfffffffcull, bytes(0, 4)}}, 0),
            ihex(4, 0, {0xff, 0xff}) + ihex(0, 0xfffc, bytes(0, 4)) + k_end);
  std::string text = write_image(dir, "srec", {{0xfffffffcull, bytes(0, 4)}}, 0);
  // The first line is left out because its header holds the scratch path, which is not part of
  // this check.
  EXPECT_EQ(text.substr(text.find("\r\n") + 2), srec(3, 0xfffffffcull, bytes(0, 4)) + srec(7, 0, {}));
}

// What ihex writes reads back as the same sections and start address.
TEST(IhexWriteRefused, RoundTrip) {
  scratch_dir dir;
  // The first chunk crosses 0x20000 and is therefore split by a new base record into 8 and 24
  // bytes. The second lies under a linear base.
  std::string text = write_image(dir, "ihex", {{0x1fff8, bytes(0, 32)}, {0x80001000, bytes(7, 40)}}, 0x80001000);
  vek_test::object o(dir / "out");
  ASSERT_NE(o.handle, nullptr);
  EXPECT_EQ(o.handle->entry_address, 0x80001000u);
  ASSERT_EQ(o.handle->num_sections, 3u);  // the segment switch ends the first
  // Found by address and not by position, so the check does not depend on the order of the
  // sections.
  vek_section_record *s = o.holding(0x80001000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 40u);
}

// S-records: record type by the highest address, length setting, header.
struct srec_case {
  const char *name;
  std::vector<chunk> chunks;
  // Copied into the library's setting for data bytes per record; the writer may correct values out
  // of range.
  unsigned record_length;
  bool force_s3;
  std::string want;  // the records after the S0 header
  // The setting after writing, which shows the corrected value.
  unsigned length_after;
};

void PrintTo(const srec_case &c, std::ostream *os) { *os << c.name; }

class SrecWrite : public testing::TestWithParam<srec_case> {
 protected:
  // Both settings are global to the process, so they go back to their defaults here; otherwise the
  // other S-record tests would depend on the order in which they run.
  void TearDown() override {
    vek_srec_record_length = 16;
    vek_srec_force_s3 = false;
  }
};

TEST_P(SrecWrite, Records) {
  const srec_case &c = GetParam();
  vek_srec_record_length = c.record_length;
  vek_srec_force_s3 = c.force_s3;
  scratch_dir dir;
  // The start address is 0x10 in all rows and appears in each expected end record.
  std::string text = write_image(dir, "srec", c.chunks, 0x10);
  // The header depends on the scratch path, so the comparison starts after its line end.
  size_t header_end = text.find("\r\n");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_EQ(text.substr(header_end + 2), c.want);
  EXPECT_EQ(vek_srec_record_length, c.length_after);
}

// Splits n bytes into records of at most per bytes, the last one taking the rest: 300 bytes by 250
// at 0x20 give 250 bytes there and 50 at 0x11a.
std::string s_records(unsigned type, uint64_t address, unsigned n, unsigned per) {
  std::string s;
  for (unsigned done = 0; done < n; done += per) s += srec(type, address + done, bytes(done, n - done < per ? n - done : per));
  return s;
}

// The highest byte address selects one record type for the whole file: 16 bytes at 0xfff0 end at
// 0xffff and fit S1, while a 17th is at 0x10000 and makes all records S2. The end record matches:
// S9 for S1, S8 for S2 and S7 for S3. The count byte can't exceed 255 and includes address and
// checksum, so a length of 255 is cut to 255 - 4 - 1 = 250 for S3 and 255 - 2 - 1 = 252 for S1.
// Length 0 becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SrecWrite,
    testing::Values(
        srec_case{"s1_up_to_0xffff", {{0xfff0, bytes(0, 16)}}, 16, false, srec(1, 0xfff0, bytes(0, 16)) + srec(9, 0x10, {}),
                  16},
        srec_case{"s2_past_0xffff", {{0xfff0, bytes(0, 17)}}, 16, false,
                  srec(2, 0xfff0, bytes(0, 16)) + srec(2, 0x10000, bytes(16, 1)) + srec(8, 0x10, {}), 16},
        srec_case{"s2_up_to_0xffffff", {{0xfffffe, bytes(0, 2)}}, 16, false,
                  srec(2, 0xfffffe, bytes(0, 2)) + srec(8, 0x10, {}), 16},
        srec_case{"s3_past_0xffffff", {{0xffffff, bytes(0, 2)}}, 16, false,
                  srec(3, 0xffffff, bytes(0, 2)) + srec(7, 0x10, {}), 16},
        srec_case{"type_never_narrows", {{0x1000000, bytes(0, 1)}, {0x20, bytes(1, 1)}}, 16, false,
                  srec(3, 0x20, bytes(1, 1)) + srec(3, 0x1000000, bytes(0, 1)) + srec(7, 0x10, {}), 16},
        srec_case{"forced_s3", {{0x20, bytes(0, 1)}}, 16, true, srec(3, 0x20, bytes(0, 1)) + srec(7, 0x10, {}), 16},
        srec_case{"length_0_is_one_byte", {{0x20, bytes(0, 3)}}, 0, false, s_records(1, 0x20, 3, 1) + srec(9, 0x10, {}),
                  1},
        srec_case{"length_255_with_s3", {{0x20, bytes(0, 300)}}, 255, true,
                  s_records(3, 0x20, 300, 250) + srec(7, 0x10, {}), 250},
        srec_case{"length_255_with_s1", {{0x20, bytes(0, 300)}}, 255, false,
                  s_records(1, 0x20, 300, 252) + srec(9, 0x10, {}), 252}),
    vek_test::name_column());

TEST(SrecHeader, FileNameCutTo40) {
  scratch_dir dir;
  // With 50 characters in the name alone, the path is longer than 40 wherever the scratch
  // directory lies.
  std::string name(50, 'n');
  std::string text = write_image(dir, "srec", {}, 0, name);
  std::string path = dir / name;
  std::vector<unsigned> head;
  // The cut applies to the path as it was opened, directory included, and keeps its beginning.
  for (char ch : path.substr(0, 40)) head.push_back((unsigned char)ch);
  EXPECT_EQ(text, srec(0, 0, head) + srec(9, 0, {}));
}

// A temporary standing for the user's file writes that file's name, so
// that two runs give the same bytes.
TEST(SrecHeader, ShownNameOfATemporary) {
  scratch_dir dir;
  std::vector<unsigned> head;
  for (char ch : std::string("prog.srec")) head.push_back((unsigned char)ch);
  // The file on disk has the first name, while the header must hold only the shown one.
  EXPECT_EQ(write_image(dir, "srec", {}, 0, "stX1Y2Z3", "prog.srec"), srec(0, 0, head) + srec(9, 0, {}));
}

// Verilog: word width, byte order, address lines.
struct verilog_case {
  const char *name;
  std::vector<chunk> chunks;
  // Bytes per word; it also divides the address printed on the @ lines.
  unsigned width;
  // Affects only words of more than one byte.
  vek_byte_order order;
  std::string want;  // "<failed>" when writing is refused
};

void PrintTo(const verilog_case &c, std::ostream *os) { *os << c.name; }

class VerilogWrite : public testing::TestWithParam<verilog_case> {
 protected:
  // Width and byte order are global settings like those of the S-record writer, so each case puts
  // the defaults back.
  void TearDown() override {
    vek_verilog_data_width = 1;
    vek_verilog_byte_order = VEK_ENDIAN_UNKNOWN;
  }
};

TEST_P(VerilogWrite, Lines) {
  const verilog_case &c = GetParam();
  vek_verilog_data_width = c.width;
  vek_verilog_byte_order = c.order;
  scratch_dir dir;
  EXPECT_EQ(write_image(dir, "verilog", c.chunks, 0), c.want);
  // A refused width or address must also leave the matching error code, which the returned text
  // alone does not show.
  if (c.want == "<failed>") EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

// The @ lines count words and not bytes: 0x10 becomes 8 at width 2 and 4 at width 4. 0x1002 is not
// a multiple of 4, so it is refused. A short last word keeps the byte order, so 05 06 becomes 0605
// in little-endian. The text is compared exactly, so the blank at the end of the big-endian width
// 2 lines is part of the result. Addresses have 8 digits, or 16 when they exceed 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerilogWrite,
    testing::Values(
        verilog_case{"width_1", {{0x10, {1, 2, 3, 4}}}, 1, VEK_ENDIAN_UNKNOWN, join({"@00000010", "01 02 03 04"})},
        verilog_case{"width_2_big", {{0x10, {1, 2, 3, 4}}}, 2, VEK_ENDIAN_BIG, join({"@00000008", "0102 0304 "})},
        // The vector's own byte order is unset, which counts as big-endian.
        verilog_case{"width_2_vector_order", {{0x10, {1, 2, 3, 4}}}, 2, VEK_ENDIAN_UNKNOWN,
                     join({"@00000008", "0102 0304 "})},
        verilog_case{"width_2_little", {{0x10, {1, 2, 3, 4}}}, 2, VEK_ENDIAN_LITTLE, join({"@00000008", "0201 0403"})},
        verilog_case{"width_4_little_short_word", {{0x10, {1, 2, 3, 4, 5, 6}}}, 4, VEK_ENDIAN_LITTLE,
                     join({"@00000004", "04030201 0605"})},
        verilog_case{"width_4_big_short_word", {{0x10, {1, 2, 3, 4, 5, 6}}}, 4, VEK_ENDIAN_BIG,
                     join({"@00000004", "01020304 0506"})},
        verilog_case{"width_4_misaligned", {{0x1002, {1, 2, 3, 4}}}, 4, VEK_ENDIAN_BIG, "<failed>"},
        verilog_case{"lines_of_16", {{0, bytes(0, 20)}}, 1, VEK_ENDIAN_UNKNOWN,
                     join({"@00000000", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "10 11 12 13"})},
        verilog_case{"address_above_32_bits", {{0x100000000ull, {0xab}}}, 1, VEK_ENDIAN_UNKNOWN,
                     join({"@0000000100000000", "AB"})},
        verilog_case{"two_chunks", {{0x20, {2}}, {0x10, {1}}}, 1, VEK_ENDIAN_UNKNOWN,
                     join({"@00000010", "01", "@00000020", "02"})}),
    vek_test::name_column());

// ---------------------------------------------------------------------------
// The vectors

TEST(HexVectors, EverySlotFilledAndListed) {
  const vek_format_vector *vectors[] = {&ihex_vec, &srec_vec, &symbolsrec_vec, &verilog_vec};
  for (const vek_format_vector *v : vectors) {
    // The check returns -1 when no slot is empty, otherwise a value that identifies the missing
    // one.
    EXPECT_EQ(vek_vector_missing_slot(v), -1) << v->target_name;
    EXPECT_EQ(v->data_order, VEK_ENDIAN_UNKNOWN) << v->target_name;
    EXPECT_EQ(v->probe_rank, 0) << v->target_name;
    // Compares pointers: the name must lead to this very vector and not to another of the same
    // name.
    EXPECT_EQ(vek_find_target(v->target_name), v);
  }
  // After the generic ELF vectors, in this order.
  int elf32_big = -1, pos[4] = {-1, -1, -1, -1};
  // The list of known targets ends with a null pointer. The loop records where each vector stands,
  // and a vector that is not listed keeps position -1.
  for (int i = 0; vek_known_targets[i]; ++i) {
    if (vek_known_targets[i] == &elf32_big_generic_vec) elf32_big = i;
    for (int k = 0; k < 4; ++k)
      if (vek_known_targets[i] == (k == 0 ? &srec_vec : k == 1 ? &symbolsrec_vec : k == 2 ? &verilog_vec : &ihex_vec))
        pos[k] = i;
  }
  EXPECT_EQ(pos[0], elf32_big + 1);
  EXPECT_EQ(pos[1], elf32_big + 2);
  EXPECT_EQ(pos[2], elf32_big + 3);
  // The three vectors before it must be direct neighbours, but ihex only has to come somewhere
  // after them.
  EXPECT_GT(pos[3], pos[2]);
  EXPECT_EQ(ihex_vec.allowed_section_flags, 0x103u);
  EXPECT_EQ(srec_vec.allowed_section_flags, 0x173u);
  EXPECT_EQ(symbolsrec_vec.allowed_file_flags, (uint32_t)(VEK_FILE_EXEC_P | VEK_FILE_HAS_SYMS));
  // Nothing links into a Verilog image.
  EXPECT_EQ(verilog_vec.new_link_table, _vek_nolink_table_refuse);
  EXPECT_EQ(verilog_vec.probe[VEK_FORMAT_OBJECT], _vek_format_not_recognized);
}

TEST(HexVectors, SrecPrintsSymbols) {
  scratch_dir dir;
  // Contains a symbol block and an end record but no data, so the symbol does not depend on a
  // section.
  std::string path = dir.write("s", "$$ x\r\n  main $1000\r\n$$ \r\nS9030000FC\r\n");
  vek_test::object o(path);
  ASSERT_NE(o.handle, nullptr);
  vek_symbol_record *main_sym = o.symbol("main");
  ASSERT_NE(main_sym, nullptr);
  char *text = nullptr;
  size_t len = 0;
  // The stream sets text and len reliably only when it is flushed or closed, so the file is closed
  // before they are read. The buffer then belongs to the test, which frees it.
  FILE *f = open_memstream(&text, &len);
  o.handle->target->print_one_symbol(o.handle, f, main_sym, 0);
  // Separates the two outputs: mode 0 prints just the name, mode 2 the value, flags, section and
  // name.
  std::fputc('|', f);
  o.handle->target->print_one_symbol(o.handle, f, main_sym, 2);
  std::fclose(f);
  EXPECT_EQ(std::string(text, len), "main|00001000 g       *ABS* main");
  std::free(text);
  vek_symbol_info info{};
  o.handle->target->symbol_summary(o.handle, main_sym, &info);
  // An upper-case A stands for a global symbol in the absolute section, where the reader puts all
  // its symbols.
  EXPECT_EQ(info.class_char, 'A');
  EXPECT_EQ(info.value, 0x1000u);
}

}  // namespace
