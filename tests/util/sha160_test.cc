/*
 * Checks a SHA-1 library in three ways: against published digests, between its portable and
 * SHA-instruction transforms, and against padding built here by hand. The parameterized suites
 * pick a message by its index in messages() and send it either in pieces through an update
 * function and finish, or already padded through a bare block transform and read. The cases that
 * run the SHA instructions first ask cpu_has_sha_extensions() and skip on a processor without
 * them. The remaining tests cover the byte counter, the choice of update function and hashing from
 * a stdio stream.
 */
#include "util/sha160.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Each byte needs two digits, and the third place in b holds the terminating NUL that snprintf
// writes.
std::string hex(const unsigned char *d, size_t n = SHA160_DIGEST_SIZE) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// The test messages of FIPS 180 (and its example documents) for SHA-1.
struct TestMessage {
  const char *name;
  std::string text;
  const char *digest;
};

// Built on the first call, so the name generators can use the table as well as the test bodies.
// The suites and the stream test refer to entries by position, so a reordering or insertion must
// be matched there.
const std::vector<TestMessage> &messages() {
  static const std::vector<TestMessage> m = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return m;
}

// CPUID leaf 7 sub-leaf 0 EBX bit 29 (SHA) and leaf 1 ECX bit 19 (SSE4.1),
// read here on its own so that a wrong answer from the library cannot run
// the instructions on a processor without them.
bool cpu_has_sha_extensions() {
  unsigned a, b, c, d;
  // Leaf 7 may be queried only if the processor reports it; a lower maximum counts as having no
  // SHA extensions.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & (1u << 29))) return false;
  __cpuid(1, a, b, c, d);
  return (c & (1u << 19)) != 0;
}

enum Transform { PORTABLE, SHANI };

// Padding as FIPS 180-4 section 5.1.1 gives it, built apart from the library.
std::vector<unsigned char> padded(const std::string &m) {
  std::vector<unsigned char> p(m.begin(), m.end());
  // For "abc" the marker makes 4 bytes, 52 zeros bring it to 56, and the 8 length bytes complete
  // one block of 64. A 56-byte message is already at 57 after the marker, so the zeros run on to
  // 120 and the result is 128 bytes.
  p.push_back(0x80);
  while (p.size() % 64 != 56) p.push_back(0);
  uint64_t bits = (uint64_t)m.size() * 8;
  // The length is in bits with the most significant byte first: 3 bytes give 24, so the last byte
  // is 0x18 and the seven before it are zero.
  for (int i = 7; i >= 0; --i) p.push_back((unsigned char)(bits >> (8 * i)));
  return p;
}

std::string transform_name(Transform t) { return t == PORTABLE ? "portable" : "shani"; }
void PrintTo(Transform t, std::ostream *os) { *os << transform_name(t); }

using FeedParam = std::tuple<Transform, size_t /*message*/, size_t /*chunk, 0 = whole*/,
                             size_t /*start offset*/>;

class Sha160Feed : public testing::TestWithParam<FeedParam> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the SHA instructions are not reached on
    // a processor that lacks them.
    if (std::get<0>(GetParam()) == SHANI && !cpu_has_sha_extensions())
      GTEST_SKIP() << "processor lacks the SHA extensions or SSE4.1";
  }
};

TEST_P(Sha160Feed, PiecesGiveTheStandardDigest) {
  auto [tr, mi, chunk, offset] = GetParam();
  const TestMessage &m = messages()[mi];
  sha160_update_fn update = tr == PORTABLE ? sha160_update : sha160_update_shani;
  // A copy that starts at the wanted offset from an aligned address.
  std::vector<uint32_t> store(m.text.size() / 4 + 2);
  // The store has room for the shift: size / 4 + 2 words are at least size + 5 bytes. For "abc"
  // that is 8 bytes, of which offset 1 uses up to the fourth.
  auto *data = (unsigned char *)store.data() + offset;
  std::memcpy(data, m.text.data(), m.text.size());
  sha160_context ctx;
  sha160_init(&ctx);
  // For the empty message with chunk 0 the step is 0 too, but the loop below does not run then, so
  // finish is tested without a preceding update.
  size_t step = chunk ? chunk : m.text.size();
  // The last piece is cut to what remains: a million bytes in pieces of 63 make 15873 full pieces
  // and one of a single byte.
  for (size_t at = 0; at < m.text.size(); at += step)
    update(data + at, std::min(step, m.text.size() - at), &ctx);
  unsigned char out[SHA160_DIGEST_SIZE];
  EXPECT_EQ(sha160_finish(&ctx, out), out);
  EXPECT_EQ(hex(out), m.digest);
}

// Gives names such as shani_million_a_piece63_at1. All four parameters go in because test names
// within a suite must be unique.
std::string feed_name(const testing::TestParamInfo<FeedParam> &info) {
  const FeedParam &p = info.param;
  return transform_name(std::get<0>(p)) + "_" + messages()[std::get<1>(p)].name + "_piece" +
         std::to_string(std::get<2>(p)) + "_at" + std::to_string(std::get<3>(p));
}

// Pieces of 63, 64 and 65 bytes fall just below, on and just above the block size, so partial
// blocks are carried over between updates in different ways.
INSTANTIATE_TEST_SUITE_P(
    Fips, Sha160Feed,
    testing::Combine(testing::Values(PORTABLE, SHANI), testing::Values(0, 1, 2, 3),
                     testing::Values(0, 1, 63, 64, 65, 1000), testing::Values(0, 1)),
    feed_name);

using BlocksParam = std::tuple<Transform, size_t>;

class Sha160Blocks : public testing::TestWithParam<BlocksParam> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == SHANI && !cpu_has_sha_extensions())
      GTEST_SKIP() << "processor lacks the SHA extensions or SSE4.1";
  }
};

// The whole padded message through one block transform, padding included.
TEST_P(Sha160Blocks, PaddedMessageGivesTheStandardDigest) {
  auto [tr, mi] = GetParam();
  const TestMessage &m = messages()[mi];
  std::vector<unsigned char> p = padded(m.text);
  sha160_context ctx;
  sha160_init(&ctx);
  (tr == PORTABLE ? sha160_blocks : sha160_blocks_shani)(p.data(), p.size(), &ctx);
  EXPECT_EQ(ctx.count[0], p.size());
  unsigned char out[SHA160_DIGEST_SIZE];
  // The padding is already part of p, so the state is read as it stands; finish would pad a second
  // time and give another digest.
  sha160_read(&ctx, out);
  EXPECT_EQ(hex(out), m.digest);
}

std::string blocks_name(const testing::TestParamInfo<BlocksParam> &info) {
  const BlocksParam &p = info.param;
  return transform_name(std::get<0>(p)) + "_" + messages()[std::get<1>(p)].name;
}

INSTANTIATE_TEST_SUITE_P(Fips, Sha160Blocks,
                         testing::Combine(testing::Values(PORTABLE, SHANI),
                                          testing::Values(0, 1, 2, 3)),
                         blocks_name);

TEST(Sha160, TransformsAgreeOnEveryLengthAroundTheBlockSize) {
  if (!cpu_has_sha_extensions()) GTEST_SKIP() << "processor lacks the SHA extensions or SSE4.1";
  std::string text;
  // Since 7 and 256 have no common factor, the byte values repeat only after 256 positions, so
  // bytes taken from the wrong place are likely to change the digest.
  for (int i = 0; i < 300; ++i) text += (char)(i * 7 + 3);
  for (size_t len = 0; len <= text.size(); ++len) {
    unsigned char a[SHA160_DIGEST_SIZE], b[SHA160_DIGEST_SIZE];
    sha160_context x, y;
    sha160_init(&x);
    sha160_init(&y);
    sha160_update(text.data(), len, &x);
    sha160_update_shani(text.data(), len, &y);
    sha160_finish(&x, a);
    sha160_finish(&y, b);
    ASSERT_EQ(hex(a), hex(b)) << len;
  }
}

bool cpuinfo_flag(const std::string &flags, const char *flag) {
  // The added spaces make the search match whole words, also at the end of the line: "sse" is not
  // found inside "sse4_1".
  return (" " + flags + " ").find(std::string(" ") + flag + " ") != std::string::npos;
}

TEST(Sha160, PickUpdateFollowsTheProcessor) {
  bool have = cpu_has_sha_extensions();
  EXPECT_EQ(sha160_have_shani(), have);
  EXPECT_EQ(sha160_pick_update(), have ? sha160_update_shani : sha160_update);
  // The kernel's view of the same bits, where it is readable.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // If the file could not be opened, the first getline fails and this part checks nothing.
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    EXPECT_EQ(have, cpuinfo_flag(line, "sha_ni") && cpuinfo_flag(line, "sse4_1"));
    // The first processor's flags line is enough.
    break;
  }
}

TEST(Sha160, ReadGivesTheStateWithoutPadding) {
  sha160_context ctx;
  sha160_init(&ctx);
  unsigned char out[SHA160_DIGEST_SIZE];
  EXPECT_EQ(sha160_read(&ctx, out), out);
  // These are the five initial state words of SHA-1, most significant byte first. The digest of an
  // empty message would differ, since it includes a padding block.
  EXPECT_EQ(hex(out), "67452301efcdab8998badcfe10325476c3d2e1f0");
}

// 55 bytes leave room for the 0x80 and the length in one block; 56 do not.
TEST(Sha160, PaddingTakesOneOrTwoBlocks) {
  // The expected count is the text length plus 64 for each block finish transforms, so leftover
  // text bytes count twice: once when given to update and again within the padded block. A text of
  // 55 bytes therefore ends at 119, not 64.
  struct Case {
    size_t length;
    uint32_t transformed;  // bytes counted once finish has run
  } cases[] = {{0, 64}, {55, 55 + 64}, {56, 56 + 128}, {63, 63 + 128}, {64, 64 + 64},
               {119, 119 + 64}, {120, 120 + 128}};
  for (const Case &c : cases) {
    std::string text(c.length, 'q');
    sha160_context ctx;
    sha160_init(&ctx);
    sha160_update(text.data(), text.size(), &ctx);
    unsigned char out[SHA160_DIGEST_SIZE];
    sha160_finish(&ctx, out);
    EXPECT_EQ(ctx.count[0], c.transformed) << c.length;
    // Against the padding built here, through the bare transform.
    std::vector<unsigned char> p = padded(text);
    sha160_context ref;
    sha160_init(&ref);
    sha160_blocks(p.data(), p.size(), &ref);
    unsigned char expect[SHA160_DIGEST_SIZE];
    sha160_read(&ref, expect);
    EXPECT_EQ(hex(out), hex(expect)) << c.length;
    unsigned char once[SHA160_DIGEST_SIZE];
    EXPECT_EQ(sha160_digest_buffer(text.data(), text.size(), once), once);
    EXPECT_EQ(hex(once), hex(expect)) << c.length;
  }
}

TEST(Sha160, ByteCountCarriesIntoTheHighWord) {
  sha160_context ctx;
  sha160_init(&ctx);
  // This is 64 below 2^32, so one more block brings the low word to exactly 0 and must carry 1
  // into the high word.
  ctx.count[0] = 0xffffffc0u;
  unsigned char block[64] = {};
  sha160_blocks(block, sizeof block, &ctx);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);
}

std::string stream_digest(const std::string &contents, int *result) {
  FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(contents.data(), 1, contents.size(), f);
  // Moves back to the start, which is also required between writing and reading the same stream.
  std::rewind(f);
  unsigned char out[SHA160_DIGEST_SIZE];
  *result = sha160_digest_stream(f, out);
  std::fclose(f);
  return hex(out);
}

TEST(Sha160Stream, DigestOfEverythingTheStreamHolds) {
  // Starts at a value other than the expected 0, so the first check shows that the call stored its
  // result.
  int result = -1;
  EXPECT_EQ(stream_digest("", &result), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stream_digest(messages()[3].text, &result), messages()[3].digest);
  EXPECT_EQ(result, 0);
  // Around the stream's 4096-byte chunks.
  for (size_t len : {4095, 4096, 4097, 8192, 8197}) {
    std::string text;
    // i * 13 alone would repeat every 256 bytes and make all 4096-byte chunks equal. Adding i /
    // 256 shifts the second chunk by 16, so a chunk read twice or skipped changes the digest.
    for (size_t i = 0; i < len; ++i) text += (char)(i * 13 + i / 256);
    unsigned char expect[SHA160_DIGEST_SIZE];
    sha160_digest_buffer(text.data(), text.size(), expect);
    EXPECT_EQ(stream_digest(text, &result), hex(expect)) << len;
    EXPECT_EQ(result, 0);
  }
}

TEST(Sha160Stream, ReadErrorGivesOneAndNoDigest) {
  // Reading a directory through stdio fails with the error indicator set.
  FILE *f = std::fopen("/", "r");
  if (!f) GTEST_SKIP() << "cannot open a directory as a stream here";
  unsigned char out[SHA160_DIGEST_SIZE];
  // A known fill, so that the loop at the end can tell that the failed call wrote nothing to out.
  std::memset(out, 0xa5, sizeof out);
  EXPECT_EQ(sha160_digest_stream(f, out), 1);
  std::fclose(f);
  for (unsigned char b : out) EXPECT_EQ(b, 0xa5);
}

}  // namespace
