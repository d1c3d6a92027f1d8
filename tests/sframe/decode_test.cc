// The SFrame decoder: the fixture sections of both byte orders, malformed
// headers and tables (each case breaks one field), FRE reading bounded by its
// sub-section, row walks in any order, address lookup and the FRE accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "sframe/sframe.h"
#include "tests/sframe/sframe_builder.h"

namespace {

using sframe_test::build;
using sframe_test::decode;
using sframe_test::fde_spec;
using sframe_test::fre;
using sframe_test::put;
using sframe_test::section_layout;
using sframe_test::section_spec;

// Most tests describe a section in a section_spec, turn it into bytes with build, decode them and
// read the result back through the accessors or compare whole decoder states. Malformed input is
// split over two parameterized suites, which break bytes at positions taken from the
// section_layout that build fills in. In SframeDecodeRefused the decode itself must fail with a
// given code; in SframeRowRefused the decode must succeed and the damage shows only when the row
// is read.
constexpr unsigned SP = SFRAME_BASE_REG_SP;
constexpr unsigned FP = SFRAME_BASE_REG_FP;

// The s.o function: start 0x10, 32 bytes, sp+8 at 0 and sp+16 at 4.
section_spec s_section(bool big = false) {
  section_spec s;
  s.big = big;
  // Row type 0 stores one-byte start addresses, and both offsets fit one byte, so each row takes 3
  // bytes: start, info and offset.
  s.fdes = {fde_spec{0x10, 32, 0, 0, {fre(0, SP, {8}), fre(4, SP, {16})}}};
  return s;
}

TEST(SframeDecode, FixtureSection) {
  std::vector<unsigned char> bytes = sframe_test::fixture_section("s.o");
  // A 28-byte header, one 20-byte FDE and two 3-byte rows.
  ASSERT_EQ(bytes.size(), 54u);
  // Ties the builder to the fixture: the other tests rely on build giving the same bytes.
  EXPECT_EQ(bytes, build(s_section()));
  int error = -1;
  auto d = decode(bytes, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(sframe_decoder_version(d.get()), SFRAME_VERSION_2);
  EXPECT_EQ(sframe_decoder_abi(d.get()), SFRAME_ABI_AMD64_ENDIAN_LITTLE);
  EXPECT_EQ(sframe_decoder_cfa_fixed_fp(d.get()), 0);
  EXPECT_EQ(sframe_decoder_cfa_fixed_ra(d.get()), -8);
  EXPECT_EQ(sframe_decoder_header_size(d.get()), 28u);
  ASSERT_EQ(sframe_decoder_fde_count(d.get()), 1u);
  uint32_t num_fres = 0, size = 0;
  int32_t start = 0;
  // Preset to nonzero values, so that the zeros expected below must have been written by the call.
  uint8_t info = 0xff, rep = 0xff;
  ASSERT_EQ(sframe_decoder_fde_at_v2(d.get(), 0, &num_fres, &size, &start, &info, &rep), 0);
  EXPECT_EQ(num_fres, 2u);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(start, 0x10);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(rep, 0);
  sframe_fre_record r;
  ASSERT_EQ(sframe_decoder_get_fre(d.get(), 0, 1, &r), 0);
  EXPECT_EQ(r.fre_start_addr, 4u);
  // 1 stands for the stack pointer; a row based on the frame pointer gives 0.
  EXPECT_EQ(sframe_fre_cfa_base_reg(&r, &error), 1);
  EXPECT_EQ(sframe_fre_cfa_offset(d.get(), &r, &error), 16);
  // The row holds just the CFA offset; the -8 is the fixed RA offset from the header.
  EXPECT_EQ(sframe_fre_ra_offset(d.get(), &r, &error), -8);
  EXPECT_EQ(error, 0);
}

// Everything a decoder holds, for comparing two of them.
void expect_same_state(const sframe_decoder_state *a, const sframe_decoder_state *b) {
  // Raw memory can be compared because a decoder holds its tables in host order, whatever the
  // order of the input.
  EXPECT_EQ(0, std::memcmp(&a->sfd_header, &b->sfd_header, sizeof a->sfd_header));
  // Checked with ASSERT because the count is the length of the next comparison: on a mismatch the
  // helper returns before it reads past the shorter table. The same holds for the row bytes below.
  ASSERT_EQ(a->sfd_header.sfh_num_fdes, b->sfd_header.sfh_num_fdes);
  EXPECT_EQ(0, std::memcmp(a->sfd_funcdesc, b->sfd_funcdesc, a->sfd_header.sfh_num_fdes * sizeof *a->sfd_funcdesc));
  ASSERT_EQ(a->sfd_fre_nbytes, b->sfd_fre_nbytes);
  EXPECT_EQ(0, std::memcmp(a->sfd_fres, b->sfd_fres, a->sfd_fre_nbytes));
}

TEST(SframeDecode, BigEndianTwinsDecodeAlike) {
  auto little = decode(sframe_test::fixture_section("s.o"));
  auto big = decode(sframe_test::fixture_section("s-big.o"));
  ASSERT_TRUE(little && big);
  expect_same_state(little.get(), big.get());

  // Offsets of every width, negative ones too, survive the swap.
  section_spec s;
  // With no fixed RA offset the rows carry it themselves: offset 0 is the CFA, 1 the RA and 2 the
  // FP.
  s.fixed_ra = 0;
  // The row start 0x1ffff does not fit 16 bits, so the first function needs 4-byte starts. Its
  // rows take 17, 9 and 6 bytes (start, info, then three 4-byte, two 2-byte and one 1-byte
  // offset), so a wrong width in one row misplaces all rows after it.
  s.fdes = {fde_spec{-0x100, 0x20000, SFRAME_FRE_TYPE_ADDR4, 0,
                     {fre(0, FP, {16, -8, -16}, SFRAME_FRE_OFFSET_4B), fre(0x1234, SP, {-300, 8}, SFRAME_FRE_OFFSET_2B),
                      fre(0x1ffff, SP, {-128}, SFRAME_FRE_OFFSET_1B, true)}},
            fde_spec{0x30000, 0x300, SFRAME_FRE_TYPE_ADDR2, 0, {fre(0x2ff, SP, {0x7fff, 1}, SFRAME_FRE_OFFSET_2B)}}};
  auto a = decode(build(s));
  s.big = true;
  auto b = decode(build(s));
  ASSERT_TRUE(a && b);
  expect_same_state(a.get(), b.get());
  sframe_fre_record r;
  int error = -1;
  ASSERT_EQ(sframe_decoder_get_fre(b.get(), 0, 1, &r), 0);
  EXPECT_EQ(r.fre_start_addr, 0x1234u);
  // -300 does not fit one byte, so this needs both the swap and the sign extension of a 2-byte
  // offset.
  EXPECT_EQ(sframe_fre_cfa_offset(b.get(), &r, &error), -300);
  EXPECT_EQ(sframe_fre_ra_offset(b.get(), &r, &error), 8);
  ASSERT_EQ(sframe_decoder_get_fre(b.get(), 0, 0, &r), 0);
  EXPECT_EQ(sframe_fre_fp_offset(b.get(), &r, &error), -16);
  ASSERT_EQ(sframe_decoder_get_fre(b.get(), 0, 2, &r), 0);
  // -128 is the lowest value a one-byte offset can hold.
  EXPECT_EQ(sframe_fre_cfa_offset(b.get(), &r, &error), -128);
  EXPECT_TRUE(sframe_fre_ra_mangled(b.get(), &r, &error));
}

// A malformed section: the bytes of a valid one with one thing changed.
struct decode_case {
  const char *name;
  bool big;
  // Edits the valid bytes in place; the layout tells where the FDEs and rows start.
  std::function<void(std::vector<unsigned char> &, const section_layout &)> change;
  int error;
};
// Lets GoogleTest print the case by name instead of dumping its bytes.
void PrintTo(const decode_case &c, std::ostream *os) { *os << c.name; }

class SframeDecodeRefused : public ::testing::TestWithParam<decode_case> {};

TEST_P(SframeDecodeRefused, WithItsCode) {
  const decode_case &c = GetParam();
  section_layout layout;
  std::vector<unsigned char> bytes = build(s_section(c.big), &layout);
  // The untouched section must decode, so that the refusal below can come only from the change.
  ASSERT_TRUE(decode(bytes));
  c.change(bytes, layout);
  int error = 0;
  EXPECT_FALSE(decode(bytes, &error));
  EXPECT_EQ(error, c.error);
}

using bytes_t = std::vector<unsigned char>;
// Header fields are addressed by byte: 2 version, 3 flags, 7 auxiliary header length, 8 FDE count,
// 12 row count, 16 row bytes, 20 FDE offset, 24 row offset. The row offset is 20 in the valid
// section, so an FDE offset of 24 puts the tables in the wrong order. The huge values also catch
// sums done in 32 bits: 0xfffffff0 plus the 28-byte header would wrap to 12. Damage inside an FDE
// or a row is tried on big-endian bytes here; k_rows has little-endian counterparts that decode.
const decode_case k_refused[] = {
    {"Cut27", false, [](bytes_t &b, const section_layout &) { b.resize(27); }, SFRAME_E_BUFFER},
    {"Cut53", false, [](bytes_t &b, const section_layout &) { b.resize(53); }, SFRAME_E_BUFFER},
    {"BigCut53", true, [](bytes_t &b, const section_layout &) { b.resize(53); }, SFRAME_E_BUFFER},
    {"BigOneByteLonger", true, [](bytes_t &b, const section_layout &) { b.push_back(0); }, SFRAME_E_BUFFER},
    {"Empty", false, [](bytes_t &b, const section_layout &) { b.clear(); }, SFRAME_E_ARG},
    {"BadMagic", false, [](bytes_t &b, const section_layout &) { b[1] = 0xdf; }, SFRAME_E_BUFFER},
    {"Version3", false, [](bytes_t &b, const section_layout &) { b[2] = 3; }, SFRAME_E_VERSION},
    {"BigVersion3", true, [](bytes_t &b, const section_layout &) { b[2] = 3; }, SFRAME_E_VERSION},
    {"Version0", false, [](bytes_t &b, const section_layout &) { b[2] = 0; }, SFRAME_E_VERSION},
    {"Flags4", false, [](bytes_t &b, const section_layout &) { b[3] = 4; }, SFRAME_E_BUFFER},
    {"BigFlags4", true, [](bytes_t &b, const section_layout &) { b[3] = 4; }, SFRAME_E_BUFFER},
    {"FreOffsetBelowFdeOffset", false, [](bytes_t &b, const section_layout &) { put(b, 20, 24, 4, false); },
     SFRAME_E_BUFFER},
    {"FdeTablePastEnd", false, [](bytes_t &b, const section_layout &) { put(b, 8, 0x0fffffff, 4, false); },
     SFRAME_E_BUFFER},
    {"FreBytesPastEnd", false, [](bytes_t &b, const section_layout &) { put(b, 16, 0xffffffff, 4, false); },
     SFRAME_E_BUFFER},
    {"FreOffsetPastEnd", false, [](bytes_t &b, const section_layout &) { put(b, 24, 0xfffffff0, 4, false); },
     SFRAME_E_BUFFER},
    {"AuxHeaderPastEnd", false, [](bytes_t &b, const section_layout &) { b[7] = 0xff; }, SFRAME_E_BUFFER},
    {"BigFdeTablePastEnd", true, [](bytes_t &b, const section_layout &) { put(b, 8, 0x0fffffff, 4, true); },
     SFRAME_E_BUFFER},
    {"BigFreCountWrong", true, [](bytes_t &b, const section_layout &) { put(b, 12, 3, 4, true); }, SFRAME_E_BUFFER},
    // The FDE's FRE offset points past the buffer; then just inside its end.
    {"BigFdeFreOffsetPastEnd", true,
     [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 8, 0x7ffffff0, 4, true); }, SFRAME_E_BUFFER},
    {"BigFdeFreOffsetAtLastByte", true,
     [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 8, b.size() - l.fre_at - 1, 4, true); },
     SFRAME_E_BUFFER},
    {"BigFdeFreCountHuge", true,
     [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 12, 0xffffffff, 4, true); }, SFRAME_E_BUFFER},
    {"BigFreTypeThree", true, [](bytes_t &b, const section_layout &l) { b[l.fde_at + 16] = 3; }, SFRAME_E_BUFFER},
    // The last FRE's info claims four offsets, or three of four bytes each,
    // or an offset size of code 3: all reach past the buffer's end.
    {"BigFreFourOffsets", true,
     [](bytes_t &b, const section_layout &l) { b[l.fres[0][1] + 1] = sframe_fre_make_info(SP, 4, 0, false); },
     SFRAME_E_BUFFER},
    {"BigFreWideOffsets", true,
     [](bytes_t &b, const section_layout &l) { b[l.fres[0][1] + 1] = sframe_fre_make_info(SP, 3, 2, false); },
     SFRAME_E_BUFFER},
    {"BigFreOffsetSizeThree", true,
     [](bytes_t &b, const section_layout &l) { b[l.fres[0][1] + 1] = sframe_fre_make_info(SP, 1, 3, false); },
     SFRAME_E_BUFFER},
};
// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Malformed, SframeDecodeRefused, ::testing::ValuesIn(k_refused),
                         [](const ::testing::TestParamInfo<decode_case> &i) { return std::string(i.param.name); });

TEST(SframeDecode, ArgumentsAndShortBuffers) {
  int error = 0;
  EXPECT_EQ(sframe_decode(nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, SFRAME_E_ARG);
  // A good magic, version and flags, but one byte less than the header needs.
  unsigned char bytes[27] = {0xe2, 0xde, 2, 1};
  EXPECT_EQ(sframe_decode(bytes, sizeof bytes, &error), nullptr);
  EXPECT_EQ(error, SFRAME_E_BUFFER);
  // The error pointer is optional.
  EXPECT_EQ(sframe_decode(bytes, sizeof bytes, nullptr), nullptr);
  // Destroying accepts both a null argument and a pointer to a null decoder.
  sframe_decoder_destroy(nullptr);
  sframe_decoder_state *none = nullptr;
  sframe_decoder_destroy(&none);
  EXPECT_EQ(sframe_decoder_fde_count(nullptr), 0u);
  EXPECT_EQ(sframe_decoder_unsupported_query(nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, SFRAME_E_ARG);
}

TEST(SframeDecode, HeaderOffsetsPlaceTheTables) {
  // FDEs 4 bytes after the header, FREs 4 bytes after the FDEs.
  std::vector<unsigned char> plain = build(s_section());
  std::vector<unsigned char> b(plain.begin(), plain.begin() + 28);
  // The gaps are filled with nonzero bytes, so a table read from the wrong place would differ from
  // the plain one.
  b.insert(b.end(), 4, 0xaa);
  b.insert(b.end(), plain.begin() + 28, plain.begin() + 48);
  b.insert(b.end(), 4, 0xbb);
  b.insert(b.end(), plain.begin() + 48, plain.end());
  // Both offsets count from the end of the header: the FDEs start at 4, and the rows at 4 + 20 + 4
  // = 28.
  put(b, 20, 4, 4, false);
  put(b, 24, 28, 4, false);
  auto d = decode(b);
  ASSERT_TRUE(d);
  auto p = decode(plain);
  // The two headers differ in these offsets by design; setting them here leaves the rest of the
  // header and the table contents to be compared.
  p->sfd_header.sfh_fdeoff = 4;
  p->sfd_header.sfh_freoff = 28;
  expect_same_state(d.get(), p.get());
}

TEST(SframeDecode, VersionOneHasNoRepetitionSizes) {
  section_spec s = s_section();
  s.version = SFRAME_VERSION_1;
  auto d = decode(build(s));
  ASSERT_TRUE(d);
  // Any value other than the true count of 2 will do; it shows that the refused call leaves the
  // output alone.
  uint32_t count = 7;
  uint8_t rep = 7;
  EXPECT_EQ(sframe_decoder_fde_at_v2(d.get(), 0, &count, nullptr, nullptr, nullptr, &rep), -1);
  EXPECT_EQ(count, 7u);
  // The older accessor has no repetition size to report, so it works for version 1; outputs that
  // are not wanted may be null.
  EXPECT_EQ(sframe_decoder_fde_at(d.get(), 0, &count, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 2u);
  // The index must be below the count, which is 1 here.
  EXPECT_EQ(sframe_decoder_fde_at(d.get(), 1, &count, nullptr, nullptr, nullptr), -1);
}

// Rows that cannot be read from a section that decodes: the reading stays
// inside the FRE sub-section.
struct row_case {
  const char *name;
  std::function<void(std::vector<unsigned char> &, const section_layout &)> change;
  // The function and row to ask for after the change.
  uint32_t fde, row;
};
void PrintTo(const row_case &c, std::ostream *os) { *os << c.name; }

class SframeRowRefused : public ::testing::TestWithParam<row_case> {};

TEST_P(SframeRowRefused, GivesMinusOne) {
  const row_case &c = GetParam();
  section_layout layout;
  std::vector<unsigned char> bytes = build(s_section(), &layout);
  c.change(bytes, layout);
  auto d = decode(bytes);
  // Unlike the cases of k_refused, this damage must pass the decode, or the row read would not be
  // tested.
  ASSERT_TRUE(d);
  sframe_fre_record r;
  // A known fill pattern, so that the start address shows whether the refused read wrote to the
  // record.
  std::memset(&r, 0x5a, sizeof r);
  EXPECT_EQ(sframe_decoder_get_fre(d.get(), c.fde, c.row, &r), -1);
  EXPECT_EQ(r.fre_start_addr, 0x5a5a5a5au);
}

// The valid section has 6 bytes of rows, with row 1 at byte 3. An FRE offset of 6 is therefore
// already the end, and a count of 5 puts row 2 there too. Three 4-byte offsets need 14 bytes with
// start and info, where row 1 has 3. A row is reached through those before it, so a bad row 0 also
// makes row 1 unreadable. Starts must lie below the function's size: 32 is refused for 32 bytes.
const row_case k_rows[] = {
    {"FdeIndexPastCount", [](bytes_t &, const section_layout &) {}, 1, 0},
    {"RowPastCount", [](bytes_t &, const section_layout &) {}, 0, 2},
    {"FdeFreOffsetPastSubsection", [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 8, 6, 4, false); },
     0, 0},
    {"FdeFreOffsetHuge", [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 8, 0xfffffffe, 4, false); }, 0,
     0},
    {"CountBeyondRows", [](bytes_t &b, const section_layout &l) { put(b, l.fde_at + 12, 5, 4, false); }, 0, 2},
    {"FourOffsets", [](bytes_t &b, const section_layout &l) { b[l.fres[0][1] + 1] = sframe_fre_make_info(SP, 4, 0, 0); },
     0, 1},
    {"OffsetsPastSubsection",
     [](bytes_t &b, const section_layout &l) { b[l.fres[0][1] + 1] = sframe_fre_make_info(SP, 3, 2, 0); }, 0, 1},
    {"RowAfterBadRow",
     [](bytes_t &b, const section_layout &l) { b[l.fres[0][0] + 1] = sframe_fre_make_info(SP, 1, 3, 0); }, 0, 1},
    {"FreTypeThree", [](bytes_t &b, const section_layout &l) { b[l.fde_at + 16] = 3; }, 0, 0},
    {"StartAtFunctionSize", [](bytes_t &b, const section_layout &l) { b[l.fres[0][1]] = 32; }, 0, 1},
    {"NonzeroStartInEmptyFunction",
     [](bytes_t &b, const section_layout &l) {
       // A function of size 0 has no address below its size; a row at 0 is still accepted, as the
       // next test shows, but one at 1 is not.
       put(b, l.fde_at + 4, 0, 4, false);
       b[l.fres[0][0]] = 1;
     },
     0, 0},
};
INSTANTIATE_TEST_SUITE_P(Malformed, SframeRowRefused, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<row_case> &i) { return std::string(i.param.name); });

TEST(SframeDecode, EmptyFunctionTakesRowAtZero) {
  section_spec s = s_section();
  s.fdes[0].size = 0;
  // Keeps the row at 0 and drops the one at 4, which would lie outside an empty function.
  s.fdes[0].fres.resize(1);
  auto d = decode(build(s));
  ASSERT_TRUE(d);
  sframe_fre_record r;
  EXPECT_EQ(sframe_decoder_get_fre(d.get(), 0, 0, &r), 0);
}

TEST(SframeDecode, DecodeFreIsBoundedByItsLength) {
  // The info byte 0x25 has bit 0 set for sp, a count of 2 in bits 1 to 4, and size code 1, two
  // bytes, in bits 5 and 6.
  const unsigned char bytes[] = {0x00, 0x10, 0x25, 0x08, 0x00, 0x10, 0x00};
  sframe_fre_record r;
  size_t size = 0;
  // Start 0x1000 (2 bytes), info: sp, two offsets of 2 bytes.
  EXPECT_EQ(sframe_decode_fre(bytes, sizeof bytes, &r, SFRAME_FRE_TYPE_ADDR2, &size), 0);
  // 2 bytes of start, 1 of info and two offsets of 2 bytes.
  EXPECT_EQ(size, 7u);
  // This call does not swap, so the start is read in the host's byte order.
  EXPECT_EQ(r.fre_start_addr, sframe_test::host_big ? 0x0010u : 0x1000u);
  // Every shorter length cuts the start, the info or an offset, and each must be refused.
  for (size_t n = 0; n < sizeof bytes; ++n)
    EXPECT_EQ(sframe_decode_fre(bytes, n, &r, SFRAME_FRE_TYPE_ADDR2, &size), -1) << n;
  EXPECT_EQ(sframe_decode_fre(bytes, sizeof bytes, &r, 3, &size), -1);
  EXPECT_EQ(sframe_decode_fre(nullptr, 0, &r, 0, &size), -1);
  // One byte is too short for a 2-byte start but enough for a 1-byte one.
  EXPECT_EQ(sframe_fre_read_start_addr(bytes, 1, &r, SFRAME_FRE_TYPE_ADDR2), -1);
  EXPECT_EQ(sframe_fre_read_start_addr(bytes, 1, &r, SFRAME_FRE_TYPE_ADDR1), 0);
  EXPECT_EQ(r.fre_start_addr, 0u);
}

// Two functions of several rows each: every order of reading gives the rows
// that their positions hold.
TEST(SframeDecode, RowsReadInAnyOrder) {
  section_spec s;
  s.fdes = {fde_spec{0, 200, 0, 0, {}}, fde_spec{200, 100, 0, 0, {}}};
  // The CFA offset equals the row number, so each row read can be told from its neighbours.
  for (uint32_t i = 0; i < 20; ++i) s.fdes[0].fres.push_back(fre(i * 10, SP, {static_cast<int32_t>(i)}));
  // Three offsets make these rows 5 bytes long against 3 in the first function, and the base of
  // 100 keeps their CFA offsets apart from the first function's 0 to 19.
  for (uint32_t i = 0; i < 5; ++i) s.fdes[1].fres.push_back(fre(i * 20, FP, {100 + static_cast<int32_t>(i), 1, 2}));
  auto d = decode(build(s));
  ASSERT_TRUE(d);
  // An ASSERT inside the lambda returns from the lambda only, so later checks still run.
  auto check = [&](uint32_t f, uint32_t row) {
    sframe_fre_record r;
    int error;
    ASSERT_EQ(sframe_decoder_get_fre(d.get(), f, row, &r), 0) << f << " " << row;
    EXPECT_EQ(r.fre_start_addr, f == 0 ? row * 10 : row * 20);
    EXPECT_EQ(sframe_fre_cfa_offset(d.get(), &r, &error), f == 0 ? int32_t(row) : 100 + int32_t(row));
  };
  // Forwards, backwards, then switching between the functions and reading one row twice: whatever
  // position the decoder may keep from the last read must not affect the next.
  for (uint32_t row = 0; row < 20; ++row) check(0, row);
  for (uint32_t row = 20; row-- > 0;) check(0, row);
  for (uint32_t row = 0; row < 5; ++row) {
    check(1, row);
    check(0, row * 3);
    check(0, row * 3);
  }
  check(0, 19);
  check(1, 4);
  check(1, 0);
}

// Lookups over three sorted functions: a plain one whose first row starts
// at 2, one whose rows repeat every 16 bytes, and a last one.
TEST(SframeLookup, FunctionsAndRows) {
  section_spec s;
  // The first row starts at 2, so 0x100 and 0x101 belong to the function but have no row. In the
  // second function the offset is reduced by the repetition size first: 0x216 is 0x16 into it,
  // which leaves 6 and finds the row with 24.
  s.fdes = {fde_spec{0x100, 0x20, 0, 0, {fre(2, SP, {8}), fre(0x10, SP, {16})}},
            fde_spec{0x200, 0x40, sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR1, SFRAME_FDE_TYPE_PCMASK), 16,
                     {fre(0, SP, {8}), fre(6, SP, {24})}},
            fde_spec{0x300, 0x10, 0, 0, {fre(0, SP, {32})}}};
  auto d = decode(build(s));
  ASSERT_TRUE(d);
  struct probe {
    int32_t address;
    // 0 can mean no row because none of the rows above has a CFA offset of 0.
    int cfa;  // 0: no row
  } probes[] = {
      {0xff, 0},   {0x100, 0},  {0x101, 0},  {0x102, 8},  {0x10f, 8}, {0x110, 16}, {0x11f, 16}, {0x120, 0},
      {0x200, 8},  {0x205, 8},  {0x206, 24}, {0x20f, 24}, {0x210, 8}, {0x216, 24}, {0x23f, 24}, {0x240, 0},
      {0x300, 32}, {0x30f, 32}, {0x310, 0},  {-5, 0},
  };
  for (const probe &p : probes) {
    sframe_fre_record r;
    int error;
    if (p.cfa == 0) {
      EXPECT_EQ(sframe_lookup_fre(d.get(), p.address, &r), -1) << std::hex << p.address;
    } else {
      ASSERT_EQ(sframe_lookup_fre(d.get(), p.address, &r), 0) << std::hex << p.address;
      EXPECT_EQ(sframe_fre_cfa_offset(d.get(), &r, &error), p.cfa) << std::hex << p.address;
    }
  }

  // Clears the sorted flag while the functions stay in order. The lookup of 0x102, which found a
  // row above, must now be refused because of the flag alone.
  s.flags = 0;
  auto unsorted = decode(build(s));
  sframe_fre_record r;
  EXPECT_EQ(sframe_lookup_fre(unsorted.get(), 0x102, &r), -1);
  EXPECT_EQ(sframe_lookup_fre(nullptr, 0x102, &r), -1);
}

TEST(SframeFre, OffsetsByFixedOffsets) {
  section_spec s;
  // One row with all three offsets and one with the CFA offset only, so that each accessor meets
  // both a present and a missing offset.
  s.fdes = {fde_spec{0, 16, 0, 0, {fre(0, FP, {16, -8, -16}), fre(4, SP, {8})}}};
  int error = -1;
  sframe_fre_record r;

  // x86-64: RA fixed at -8, the FP offset is offset 1.
  auto x86 = decode(build(s));
  ASSERT_EQ(sframe_decoder_get_fre(x86.get(), 0, 0, &r), 0);
  EXPECT_EQ(sframe_fre_cfa_base_reg(&r, &error), 0);
  EXPECT_EQ(sframe_fre_ra_offset(x86.get(), &r, &error), -8);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sframe_fre_fp_offset(x86.get(), &r, &error), -8);
  EXPECT_EQ(error, 0);

  // No fixed offsets: RA is offset 1, FP offset 2.
  s.fixed_ra = 0;
  auto plain = decode(build(s));
  ASSERT_EQ(sframe_decoder_get_fre(plain.get(), 0, 0, &r), 0);
  EXPECT_EQ(sframe_fre_ra_offset(plain.get(), &r, &error), -8);
  EXPECT_EQ(sframe_fre_fp_offset(plain.get(), &r, &error), -16);
  EXPECT_FALSE(sframe_fre_ra_mangled(plain.get(), &r, &error));
  ASSERT_EQ(sframe_decoder_get_fre(plain.get(), 0, 1, &r), 0);
  // -1 is also a possible offset, so the error code is what marks a missing one.
  EXPECT_EQ(sframe_fre_fp_offset(plain.get(), &r, &error), -1);
  EXPECT_EQ(error, SFRAME_E_NO_OFFSET);
  EXPECT_EQ(sframe_fre_ra_offset(plain.get(), &r, &error), -1);
  EXPECT_EQ(error, SFRAME_E_NO_OFFSET);
  EXPECT_EQ(sframe_fre_offset_at(&r, 1, &error), -1);
  EXPECT_EQ(error, SFRAME_E_NO_OFFSET);

  // A fixed FP offset stands for every row's.
  s.fixed_fp = -24;
  auto fixed = decode(build(s));
  ASSERT_EQ(sframe_decoder_get_fre(fixed.get(), 0, 1, &r), 0);
  // Row 1 stores no FP offset, so the value can come only from the header.
  EXPECT_EQ(sframe_fre_fp_offset(fixed.get(), &r, &error), -24);
  EXPECT_EQ(error, 0);

  // An invalid info byte or no row at all.
  r.fre_info = sframe_fre_make_info(SP, 1, 3, false);
  EXPECT_EQ(sframe_fre_offset_at(&r, 0, &error), -1);
  EXPECT_EQ(error, SFRAME_E_FRE);
  // On a bad row this returns true, so callers must look at the error before they trust the
  // answer.
  EXPECT_TRUE(sframe_fre_ra_mangled(fixed.get(), &r, &error));
  EXPECT_EQ(error, SFRAME_E_FRE);
  EXPECT_EQ(sframe_fre_cfa_base_reg(nullptr, &error), -1);
  EXPECT_EQ(error, SFRAME_E_FRE);
  EXPECT_EQ(sframe_fre_offset_at(nullptr, 0, &error), -1);
  EXPECT_EQ(error, SFRAME_E_FRE);
}

TEST(SframeFre, SwapHelpers) {
  sframe_file_header h{};
  h.sfh_magic = SFRAME_MAGIC;
  h.sfh_version = 2;
  h.sfh_num_fdes = 0x01020304;
  h.sfh_freoff = 0x14;
  sframe_header_swap(&h);
  EXPECT_EQ(h.sfh_magic, 0xe2de);
  // Single-byte fields keep their value; the 2-byte and 4-byte ones are reversed.
  EXPECT_EQ(h.sfh_version, 2);
  EXPECT_EQ(h.sfh_num_fdes, 0x04030201u);
  EXPECT_EQ(h.sfh_freoff, 0x14000000u);

  // A host-order section made foreign, then its header swapped, reads as the
  // twin written in the other order.
  section_spec s = s_section(sframe_test::host_big);
  // The other rows hold single-byte fields only; this one adds 2-byte offsets, which the swap has
  // to reverse as well.
  s.fdes[0].fres.push_back(fre(8, SP, {-300, 7}, SFRAME_FRE_OFFSET_2B));
  std::vector<unsigned char> b = build(s);
  ASSERT_EQ(sframe_swap_fdes_and_fres(b.data(), b.size(), true), 0);
  // The swap call leaves the header alone, so it is reversed by hand: the 2-byte magic, then the
  // six 4-byte fields from byte 8 to 27. Bytes 2 to 7 are single-byte fields and stay.
  std::reverse(b.begin(), b.begin() + 2);
  for (size_t at = 8; at < 28; at += 4) std::reverse(b.begin() + at, b.begin() + at + 4);
  s.big = !sframe_test::host_big;
  EXPECT_EQ(b, build(s));
  // One byte short, the last row no longer fits, so the call must fail.
  EXPECT_EQ(sframe_swap_fdes_and_fres(b.data(), b.size() - 1, false), -1);
  EXPECT_EQ(sframe_swap_fdes_and_fres(nullptr, 0, false), -1);
}

TEST(SframeFre, CompareByStart) {
  sframe_fde_record a{}, b{};
  // A negative start shows that the comparison is signed: read as unsigned, -16 would be
  // 0xfffffff0 and sort after 0x100.
  a.sfde_func_start_addr = -16;
  b.sfde_func_start_addr = 0x100;
  EXPECT_EQ(sframe_fde_compare(&a, &b), -1);
  EXPECT_EQ(sframe_fde_compare(&b, &a), 1);
  EXPECT_EQ(sframe_fde_compare(&a, &a), 0);
}

// The debug switch is read once per process: the check runs in a fresh one.
TEST(SframeDebugDeathTest, DecodeReportsHeader) {
  // This style runs the test binary again for the child, so the switch has not been read there
  // yet. The variable is set inside the child and does not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SFRAME_DEBUG", "1", 1);
        auto d = decode(build(s_section()));
        std::exit(d ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "sframe_decode: magic=0xdee2 version=2 flags=1");
}

}  // namespace
