// The SFrame encoder: creation, FDE order and FRE ownership across sorting,
// byte orders, table growth, refused rows, and write-then-decode round trips
// of the fixture section and of random valid sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>

#include "sframe/sframe.h"
#include "tests/sframe/sframe_builder.h"
#include "vek/vek.h"

namespace {

using sframe_test::build;
using sframe_test::decode;
using sframe_test::decoder_ptr;
using sframe_test::fde_spec;
using sframe_test::fre;
using sframe_test::section_spec;

// Drives the encoder through its library calls and judges the result mainly by decoding the bytes
// again. Small helpers create an encoder, add rows with one offset and copy the serialised bytes
// into a vector. Functions and rows go in as a nested sequence: a row must be added while its
// function is the last one appended. The round-trip tests decode a section, feed its functions and
// rows to a new encoder, decode that output and compare the two decoded states, allowing for the
// encoder's sort by start address.
constexpr unsigned SP = SFRAME_BASE_REG_SP;

// Destroy takes the address of the caller's pointer, so the deleter passes the address of its own
// copy.
struct encoder_closer {
  void operator()(sframe_encoder_state *e) const { sframe_encoder_destroy(&e); }
};
using encoder_ptr = std::unique_ptr<sframe_encoder_state, encoder_closer>;

// The fixed FP offset is 0 and the fixed RA offset -8 whatever ABI is passed, so encoders made for
// two ABIs differ in nothing else. A failed creation is reported here but still returns null.
encoder_ptr x86_encoder(uint8_t abi = SFRAME_ABI_AMD64_ENDIAN_LITTLE) {
  int error = -1;
  encoder_ptr e(sframe_encoder_create(SFRAME_VERSION_2, 0, abi, 0, -8, &error));
  EXPECT_TRUE(e);
  return e;
}

// Starts from a zeroed record, so the offset bytes after the first are 0. The CFA offset is stored
// as its raw two's complement byte, which matches the one 1-byte offset that the info byte
// announces.
sframe_fre_record record(uint32_t start, int8_t cfa) {
  sframe_fre_record r{};
  r.fre_start_addr = start;
  r.fre_info = sframe_fre_make_info(SP, 1, SFRAME_FRE_OFFSET_1B, false);
  r.fre_offsets[0] = static_cast<unsigned char>(cfa);
  return r;
}

int add(sframe_encoder_state *e, uint32_t fde, uint32_t start, int8_t cfa) {
  sframe_fre_record r = record(start, cfa);
  return sframe_encoder_add_fre(e, fde, &r);
}

std::vector<unsigned char> serialize(sframe_encoder_state *e, int *error = nullptr) {
  // Both outputs start at values that success or failure must overwrite: a size still at 1 after a
  // null result would show that the encoder left it alone.
  size_t size = 1;
  int code = -1;
  const unsigned char *p = sframe_encoder_serialize(e, &size, &code);
  if (error) *error = code;
  if (!p) {
    EXPECT_EQ(size, 0u);
    return {};
  }
  // The copy lets a test serialise the same encoder again, or destroy it, and still hold the
  // earlier bytes.
  return std::vector<unsigned char>(p, p + size);
}

TEST(SframeEncode, CreateVersions) {
  int error = 0;
  EXPECT_EQ(sframe_encoder_create(SFRAME_VERSION_1, 0, 3, 0, -8, &error), nullptr);
  EXPECT_EQ(error, SFRAME_E_VERSION);
  EXPECT_EQ(sframe_encoder_create(3, 0, 3, 0, -8, &error), nullptr);
  EXPECT_EQ(error, SFRAME_E_VERSION);
  encoder_ptr e = x86_encoder();
  EXPECT_EQ(sframe_encoder_version(e.get()), SFRAME_VERSION_2);
  EXPECT_EQ(sframe_encoder_abi(e.get()), SFRAME_ABI_AMD64_ENDIAN_LITTLE);
  EXPECT_EQ(sframe_encoder_header_size(e.get()), 28u);
  EXPECT_EQ(sframe_encoder_fde_count(e.get()), 0u);
  EXPECT_EQ(sframe_encoder_abi(nullptr), 0);
  EXPECT_EQ(sframe_encoder_fde_count(nullptr), 0u);
  // This passes a null pointer to pointer, unlike the deleter, which passes the address of a
  // pointer; destroy has to accept it and do nothing.
  sframe_encoder_destroy(nullptr);
}

// Functions appended at 0x200, -16 and 0x100, one row each.
void append_three(sframe_encoder_state *e) {
  const int32_t starts[] = {0x200, -16, 0x100};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(sframe_encoder_append_fde_v2(e, starts[i], 0x20, 0, 0), 0);
    // The append index is written into the row itself: start i and CFA offset 8 * (i + 1). The
    // function at -16 has i = 1, so its row starts at 1 with offset 16, and a row that ends up
    // under another function is recognised after sorting.
    ASSERT_EQ(add(e, i, i, static_cast<int8_t>(8 * (i + 1))), 0);
  }
}

TEST(SframeEncode, FunctionsComeOutSortedWithTheirOwnRows) {
  encoder_ptr e = x86_encoder();
  append_three(e.get());
  EXPECT_EQ(sframe_encoder_fde_count(e.get()), 3u);
  std::vector<unsigned char> first = serialize(e.get());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 0xe2);
  EXPECT_EQ(first[1], 0xde);
  // A second serialisation writes the same bytes.
  EXPECT_EQ(serialize(e.get()), first);

  decoder_ptr d = decode(first);
  ASSERT_TRUE(d);
  // The encoder was created with flags 0, so the sorted flag can only have been set by the encoder
  // itself.
  EXPECT_TRUE(d->sfd_header.sfh_flags & SFRAME_F_FDE_SORTED);
  const int32_t want_start[] = {-16, 0x100, 0x200};
  // Append indexes in sorted order: -16 was added second, 0x100 third and 0x200 first. The
  // expected CFA offsets are therefore 16, 24 and 8.
  const uint32_t want_row[] = {1, 2, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t count = 0;
    int32_t start = 0;
    ASSERT_EQ(sframe_decoder_fde_at(d.get(), i, &count, nullptr, &start, nullptr), 0);
    EXPECT_EQ(start, want_start[i]);
    EXPECT_EQ(count, 1u);
    sframe_fre_record r;
    int error;
    ASSERT_EQ(sframe_decoder_get_fre(d.get(), i, 0, &r), 0);
    EXPECT_EQ(r.fre_start_addr, want_row[i]);
    EXPECT_EQ(sframe_fre_cfa_offset(d.get(), &r, &error), int32_t(8 * (want_row[i] + 1)));
  }
  sframe_fre_record r;
  // The function at 0x100 has its only row at start 2. Address 0x101 is 1 byte into the function,
  // before that row, so there is nothing to find; 0x102 is the first address the row covers.
  EXPECT_EQ(sframe_lookup_fre(d.get(), 0x101, &r), -1);
  ASSERT_EQ(sframe_lookup_fre(d.get(), 0x102, &r), 0);
  EXPECT_EQ(r.fre_start_addr, 2u);
}

TEST(SframeEncode, ByteOrderFollowsAbi) {
  encoder_ptr big = x86_encoder(SFRAME_ABI_AARCH64_ENDIAN_BIG);
  encoder_ptr little = x86_encoder(SFRAME_ABI_AARCH64_ENDIAN_LITTLE);
  append_three(big.get());
  append_three(little.get());
  std::vector<unsigned char> b = serialize(big.get()), l = serialize(little.get());
  ASSERT_FALSE(b.empty() || l.empty());
  EXPECT_EQ(b[0], 0xde);
  EXPECT_EQ(b[1], 0xe2);
  EXPECT_EQ(l[0], 0xe2);
  decoder_ptr db = decode(b), dl = decode(l);
  ASSERT_TRUE(db && dl);
  EXPECT_EQ(sframe_decoder_abi(db.get()), SFRAME_ABI_AARCH64_ENDIAN_BIG);
  // The ABI is the one header field meant to differ. Once it is made equal, the decoded headers
  // must match byte for byte, which shows that decoding brings both byte orders to the same
  // in-memory form.
  db->sfd_header.sfh_abi_arch = dl->sfd_header.sfh_abi_arch;
  EXPECT_EQ(0, std::memcmp(&db->sfd_header, &dl->sfd_header, sizeof db->sfd_header));
  EXPECT_EQ(0, std::memcmp(db->sfd_funcdesc, dl->sfd_funcdesc, 3 * sizeof(sframe_fde_record)));
  ASSERT_EQ(db->sfd_fre_nbytes, dl->sfd_fre_nbytes);
  // Each row here is three single bytes (start, info, offset), so byte order cannot change the row
  // data.
  EXPECT_EQ(0, std::memcmp(db->sfd_fres, dl->sfd_fres, db->sfd_fre_nbytes));
}

TEST(SframeEncode, NothingToWrite) {
  int error = 0;
  encoder_ptr e = x86_encoder();
  EXPECT_TRUE(serialize(e.get(), &error).empty());
  EXPECT_EQ(error, SFRAME_E_BUFFER);
  // Functions alone are not enough: with two functions and no row the result is the same buffer
  // error as for an empty encoder. A null encoder is told apart by the argument error.
  ASSERT_EQ(sframe_encoder_append_fde(e.get(), 0, 16, 0), 0);
  ASSERT_EQ(sframe_encoder_append_fde(e.get(), 16, 16, 0), 0);
  EXPECT_TRUE(serialize(e.get(), &error).empty());
  EXPECT_EQ(error, SFRAME_E_BUFFER);
  EXPECT_TRUE(serialize(nullptr, &error).empty());
  EXPECT_EQ(error, SFRAME_E_ARG);
}

// Growth by 64 entries keeps every earlier FDE and FRE.
TEST(SframeEncode, TablesGrow) {
  encoder_ptr e = x86_encoder();
  constexpr uint32_t n = 150;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(sframe_encoder_append_fde(e.get(), static_cast<int32_t>(i * 0x40), 0x40, 0), 0);
    ASSERT_EQ(add(e.get(), i, 0, 8), 0);
    // The start stays below the function size of 0x40. For i = 0, 64 and 128 it is 0, equal to the
    // row before it, so a repeated start address has to be accepted.
    ASSERT_EQ(add(e.get(), i, i % 0x40, 16), 0) << i;
  }
  // 150 functions need three steps of 64, giving 192; their 300 rows need five, giving 320.
  EXPECT_EQ(e->sfe_fde_capacity, 192u);
  EXPECT_EQ(e->sfe_fre_capacity, 320u);
  decoder_ptr d = decode(serialize(e.get()));
  ASSERT_TRUE(d);
  ASSERT_EQ(sframe_decoder_fde_count(d.get()), n);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t start;
    uint32_t count;
    ASSERT_EQ(sframe_decoder_fde_at(d.get(), i, &count, nullptr, &start, nullptr), 0);
    EXPECT_EQ(start, static_cast<int32_t>(i * 0x40));
    EXPECT_EQ(count, 2u);
    sframe_fre_record r;
    ASSERT_EQ(sframe_decoder_get_fre(d.get(), i, 1, &r), 0);
    EXPECT_EQ(r.fre_start_addr, i % 0x40);
  }
}

TEST(SframeEncode, RowsRefused) {
  encoder_ptr e = x86_encoder();
  // The size of 300 is larger than a 1-byte start address can reach, so the two limits can be
  // tested apart: 300 is outside the function, 256 is inside but too wide, and 255 is the last
  // start accepted.
  ASSERT_EQ(sframe_encoder_append_fde(e.get(), 0, 300, sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR1, 0)), 0);
  sframe_fre_record r = record(0, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 1, &r), -1);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, nullptr), -1);
  EXPECT_EQ(sframe_encoder_add_fre(nullptr, 0, &r), -1);
  // A row holds at most 3 offsets, and 3 is not a valid offset size code. Each info byte breaks
  // just one of these rules.
  r.fre_info = sframe_fre_make_info(SP, 4, 0, false);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), -1);
  r.fre_info = sframe_fre_make_info(SP, 1, 3, false);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), -1);
  // Past the function, or too wide for 1-byte start addresses.
  r = record(300, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), -1);
  r = record(256, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), -1);
  r = record(255, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), 0);
  // Rows go to the function appended last.
  ASSERT_EQ(sframe_encoder_append_fde(e.get(), 300, 0, 0), 0);
  r = record(0, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 0, &r), -1);
  // The second function has size 0. It still takes a row at start 0, but none at 1.
  r = record(1, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 1, &r), -1);
  r = record(0, 8);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 1, &r), 0);
  // An FRE type of 3 has no start address size.
  ASSERT_EQ(sframe_encoder_append_fde(e.get(), 400, 16, 3), 0);
  EXPECT_EQ(sframe_encoder_add_fre(e.get(), 2, &r), -1);
  // Only the rows at 255 and 0 were accepted, 3 bytes each, so a refused row must leave both
  // totals unchanged.
  EXPECT_EQ(e->sfe_fre_count, 2u);
  EXPECT_EQ(e->sfe_fre_nbytes, 6u);
}

TEST(SframeEncode, InfoBytes) {
  // The type follows from the function size, not from the last start address: size 256 already
  // gives 2-byte starts although its last address, 255, would fit in one. A size beyond 32 bits
  // falls back to ADDR1.
  EXPECT_EQ(sframe_fre_type_for_size(0), SFRAME_FRE_TYPE_ADDR1);
  EXPECT_EQ(sframe_fre_type_for_size(255), SFRAME_FRE_TYPE_ADDR1);
  EXPECT_EQ(sframe_fre_type_for_size(256), SFRAME_FRE_TYPE_ADDR2);
  EXPECT_EQ(sframe_fre_type_for_size(300), SFRAME_FRE_TYPE_ADDR2);
  EXPECT_EQ(sframe_fre_type_for_size(65535), SFRAME_FRE_TYPE_ADDR2);
  EXPECT_EQ(sframe_fre_type_for_size(65536), SFRAME_FRE_TYPE_ADDR4);
  EXPECT_EQ(sframe_fre_type_for_size(0xffffffffull), SFRAME_FRE_TYPE_ADDR4);
  EXPECT_EQ(sframe_fre_type_for_size(0x100000000ull), SFRAME_FRE_TYPE_ADDR1);
  // The FRE type sits in the low four bits and the FDE type in bit 4, so 2 and 1 combine to 0x12.
  EXPECT_EQ(sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR4, SFRAME_FDE_TYPE_PCMASK), 0x12);
  EXPECT_EQ(sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR2, SFRAME_FDE_TYPE_PCINC), 0x01);
}

// A type the format has no code for is the caller's bug: the encoder ends the
// program with the object-file library's internal-error report, under the
// program's name and through its end hook.
TEST(SframeEncode, UnknownInfoTypeIsInternalError) {
  // The statement runs in a child process, so the program name set there, and the end hook set in
  // the second case, do not reach the other tests.
  EXPECT_EXIT(
      {
        vek_set_program_name("prog");
        sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR4 + 1, SFRAME_FDE_TYPE_PCINC);
      },
      testing::ExitedWithCode(1),
      "^prog: VEK \\(Pellam Zantri\\) 2.44 internal error, aborting at [^\n]*sframe-encode.cc:[0-9]+ in "
      "sframe_fde_create_func_info\nPlease report this bug.\n$");
  // With abort installed as the end hook, the same report must end in SIGABRT instead of exit code
  // 1.
  EXPECT_EXIT(
      {
        vek_install_internal_error_end(std::abort);
        sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR1, SFRAME_FDE_TYPE_PCMASK + 1);
      },
      testing::KilledBySignal(SIGABRT), "internal error, aborting at .*Please report this bug.\n$");
}

// Every FDE and FRE of D appended to a new encoder with D's header values.
encoder_ptr reencode(sframe_decoder_state *d) {
  int error = 0;
  encoder_ptr e(sframe_encoder_create(SFRAME_VERSION_2, d->sfd_header.sfh_flags, sframe_decoder_abi(d),
                                      sframe_decoder_cfa_fixed_fp(d), sframe_decoder_cfa_fixed_ra(d), &error));
  for (uint32_t i = 0; e && i < sframe_decoder_fde_count(d); ++i) {
    uint32_t count, size;
    int32_t start;
    uint8_t info, rep;
    EXPECT_EQ(sframe_decoder_fde_at_v2(d, i, &count, &size, &start, &info, &rep), 0);
    EXPECT_EQ(sframe_encoder_append_fde_v2(e.get(), start, size, info, rep), 0);
    // All rows of function i go in before the next function is appended, because the encoder
    // refuses rows for an earlier one.
    for (uint32_t j = 0; j < count; ++j) {
      sframe_fre_record r;
      EXPECT_EQ(sframe_decoder_get_fre(d, i, j, &r), 0);
      EXPECT_EQ(sframe_encoder_add_fre(e.get(), i, &r), 0);
    }
  }
  return e;
}

// A and B hold the same functions (A's sorted by start) with the same rows.
void expect_same_functions(sframe_decoder_state *a, sframe_decoder_state *b) {
  sframe_file_header ha = a->sfd_header, hb = b->sfd_header;
  // The encoder sets the sorted flag even when A lacks it, and the magic is left out by copying
  // B's. The rest of the header, counts and lengths included, must match exactly.
  ha.sfh_flags |= SFRAME_F_FDE_SORTED;
  ha.sfh_magic = hb.sfh_magic;
  EXPECT_EQ(0, std::memcmp(&ha, &hb, sizeof ha));
  const uint32_t n = sframe_decoder_fde_count(a);
  ASSERT_EQ(n, sframe_decoder_fde_count(b));
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // Sorts indexes, not the records, so A's rows can still be fetched by their original function
  // number. A stable sort keeps functions with equal starts in A's order, and B is expected to do
  // the same.
  std::stable_sort(order.begin(), order.end(), [a](uint32_t x, uint32_t y) {
    return sframe_fde_compare(&a->sfd_funcdesc[x], &a->sfd_funcdesc[y]) < 0;
  });
  for (uint32_t i = 0; i < n; ++i) {
    sframe_fde_record fa = a->sfd_funcdesc[order[i]], fb = b->sfd_funcdesc[i];
    // Sorting may place a function's rows elsewhere in the row data, so this offset is not
    // compared; the rows themselves are compared below.
    fa.sfde_func_fre_offset = fb.sfde_func_fre_offset;
    ASSERT_EQ(0, std::memcmp(&fa, &fb, sizeof fa)) << i;
    for (uint32_t j = 0; j < fa.sfde_func_num_fres; ++j) {
      sframe_fre_record ra, rb;
      ASSERT_EQ(sframe_decoder_get_fre(a, order[i], j, &ra), 0);
      ASSERT_EQ(sframe_decoder_get_fre(b, i, j, &rb), 0);
      ASSERT_EQ(0, std::memcmp(&ra, &rb, sizeof ra)) << i << " " << j;
    }
  }
}

TEST(SframeRoundTrip, FixtureSection) {
  decoder_ptr d = decode(sframe_test::fixture_section("s.o"));
  ASSERT_TRUE(d);
  encoder_ptr e = reencode(d.get());
  std::vector<unsigned char> bytes = serialize(e.get());
  // The fixture must come back byte for byte, a stricter check than the random sections get, where
  // only the decoded contents are compared.
  EXPECT_EQ(bytes, sframe_test::fixture_section("s.o"));
  decoder_ptr again = decode(bytes);
  ASSERT_TRUE(again);
  expect_same_functions(d.get(), again.get());
}

// Random valid version-2 sections of either byte order: ABI/arch, fixed
// offsets, FDE and FRE types, start addresses and offsets of every width.
section_spec random_section(std::mt19937 &rng) {
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  section_spec s;
  // Byte order and ABI are drawn independently, while the encoder takes its byte order from the
  // ABI. The rewritten section can thus have the other byte order, which is one reason to compare
  // decoded contents.
  s.big = pick(2);
  s.abi = static_cast<uint8_t>(1 + pick(3));
  s.flags = static_cast<uint8_t>(pick(4));
  s.fixed_fp = pick(3) == 0 ? static_cast<int8_t>(pick(256)) : 0;
  s.fixed_ra = pick(2) ? -8 : 0;
  const uint32_t fdes = 1 + pick(12);
  for (uint32_t i = 0; i < fdes; ++i) {
    fde_spec f{};
    f.start = static_cast<int32_t>(rng());
    // One range for each start address width, 1 to 255, 256 to 65255 and from 65536 up, plus size
    // 0. A function of size 0 may use any of the three FRE types, since its only row starts at 0.
    const uint32_t sizes[] = {1 + pick(255), 256 + pick(65000), 65536 + pick(1u << 30), 0};
    f.size = sizes[pick(4)];
    const unsigned type = f.size == 0 ? pick(3) : sframe_fre_type_for_size(f.size);
    const bool repeated = pick(4) == 0;
    f.info = sframe_fde_create_func_info(type, repeated);
    f.rep_size = repeated ? static_cast<uint8_t>(pick(256)) : 0;
    // Bit 5 selects the pointer authentication key, which the printer shows as the B key.
    f.info |= static_cast<uint8_t>(pick(2) << 5);
    // The first function always gets at least one row, because the encoder refuses to write a
    // section without rows.
    const uint32_t rows = (i == 0 ? 1 : 0) + pick(f.size == 0 ? 2 : 6);
    uint32_t start = 0;
    for (uint32_t j = 0; j < rows && start < std::max<uint32_t>(f.size, 1); ++j) {
      const unsigned size_code = pick(3);
      const unsigned count = pick(4);
      std::vector<int32_t> offsets;
      for (unsigned k = 0; k < count; ++k) {
        const int32_t limits[] = {127, 32767, 0x7fffffff};
        // The largest magnitude the chosen width can hold, so a value fits with either sign. The
        // limit is made unsigned before 1 is added, since 0x7fffffff + 1 would overflow an int.
        const int32_t limit = limits[size_code];
        offsets.push_back(static_cast<int32_t>(rng() % (uint32_t(limit) + 1)) * (pick(2) ? -1 : 1));
      }
      f.fres.push_back(fre(start, pick(2), offsets, size_code, pick(2)));
      if (f.size == 0) break;
      // Starts rise by at least 1 and by no more than half of what is left, or by 1 at the very
      // end. With size 100 and start 0 the next start is 1 to 50, so every row lies inside the
      // function.
      start += 1 + pick(std::max<uint32_t>(1, (f.size - start) / 2));
    }
    s.fdes.push_back(std::move(f));
  }
  return s;
}

TEST(SframeRoundTrip, RandomSections) {
  // The fixed seed makes a failure repeatable; the section number n in the messages tells which
  // one failed.
  std::mt19937 rng(0x5f4a3e);
  for (int n = 0; n < 300; ++n) {
    section_spec s = random_section(rng);
    std::vector<unsigned char> original = build(s);
    int error = 0;
    decoder_ptr d = decode(original, &error);
    ASSERT_TRUE(d) << n << " " << error;
    encoder_ptr e = reencode(d.get());
    std::vector<unsigned char> bytes = serialize(e.get(), &error);
    ASSERT_FALSE(bytes.empty()) << n << " " << error;
    decoder_ptr again = decode(bytes, &error);
    ASSERT_TRUE(again) << n << " " << error;
    expect_same_functions(d.get(), again.get());
    // A fatal assertion inside the helper only returns from the helper, so the loop has to stop
    // here itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
