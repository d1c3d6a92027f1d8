#include "util/chunkpool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PoolDeleter {
  void operator()(chunkpool *p) const { chunkpool_destroy(p); }
};

class ChunkPool : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = chunkpool_create();
    ASSERT_NE(pool_, nullptr);
    // The first chunk comes with the first block; rewinding that block
    // leaves the pool at the start of an empty first chunk.
    void *block = chunkpool_alloc(pool_, 8);
    ASSERT_NE(block, nullptr);
    chunkpool_free_since(pool_, block);
    first_ = pool_->chunks;
  }
  void TearDown() override { chunkpool_destroy(pool_); }

  char *alloc(size_t n) { return static_cast<char *>(chunkpool_alloc(pool_, n)); }
  // Uses small blocks until exactly `left` bytes remain in the current chunk.
  void leave(uint32_t left) {
    ASSERT_GE(pool_->space_left, left);
    ASSERT_EQ((pool_->space_left - left) % 8, 0u);
    while (pool_->space_left - left >= 256) ASSERT_NE(alloc(256), nullptr);
    if (pool_->space_left > left) ASSERT_NE(alloc(pool_->space_left - left), nullptr);
    ASSERT_EQ(pool_->space_left, left);
  }
  std::vector<chunkpool_chunk *> chain() const {
    std::vector<chunkpool_chunk *> v;
    for (chunkpool_chunk *c = pool_->chunks; c; c = c->older) v.push_back(c);
    return v;
  }

  chunkpool *pool_ = nullptr;
  chunkpool_chunk *first_ = nullptr;
};

TEST(ChunkPoolCreate, MakesNoChunkBeforeTheFirstBlock) {
  chunkpool *pool = chunkpool_create();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->chunks, nullptr);
  EXPECT_EQ(pool->space_left, 0u);
  chunkpool_destroy(pool);
}

TEST(ChunkPoolCreate, LargeFirstBlockComesAfterAnOrdinaryChunk) {
  chunkpool *pool = chunkpool_create();
  ASSERT_NE(pool, nullptr);
  void *big = chunkpool_alloc(pool, 8192);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(pool->chunks, nullptr);
  ASSERT_NE(pool->chunks->older, nullptr);
  EXPECT_EQ(pool->chunks->older->saved_pos, nullptr);
  chunkpool_free_since(pool, big);
  EXPECT_EQ(pool->space_left, 4048u);
  EXPECT_NE(chunkpool_alloc(pool, 16), nullptr);
  chunkpool_destroy(pool);
}

TEST_F(ChunkPool, FirstBlockMakesOneOrdinaryChunk) {
  EXPECT_EQ(first_->older, nullptr);
  EXPECT_EQ(first_->saved_pos, nullptr);
  EXPECT_EQ(pool_->next_free, reinterpret_cast<char *>(first_) + 16);
  EXPECT_EQ(pool_->space_left, 4048u);
}

// Requested size, bytes taken from the current chunk.
struct RoundCase {
  size_t request;
  uint32_t taken;
};
void PrintTo(const RoundCase &c, std::ostream *os) { *os << c.request << " -> " << c.taken; }
class ChunkPoolRounding : public ChunkPool, public testing::WithParamInterface<RoundCase> {};

TEST_P(ChunkPoolRounding, RoundsToEightAndBumps) {
  char *before = pool_->next_free;
  char *p = alloc(GetParam().request);
  EXPECT_EQ(p, before);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(pool_->next_free, before + GetParam().taken);
  EXPECT_EQ(pool_->space_left, 4048u - GetParam().taken);
  EXPECT_EQ(pool_->chunks, first_);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkPoolRounding,
                         testing::Values(RoundCase{0, 8}, RoundCase{1, 8}, RoundCase{8, 8},
                                         RoundCase{9, 16}, RoundCase{511, 512},
                                         RoundCase{600, 600}, RoundCase{4048, 4048}),
                         [](const testing::TestParamInfo<RoundCase> &i) {
                           return "request_" + std::to_string(i.param.request);
                         });

TEST_F(ChunkPool, FiveHundredSixOneByteBlocksFillAChunk) {
  char *base = pool_->next_free;
  for (int i = 0; i < 506; ++i) ASSERT_EQ(alloc(1), base + 8 * i);
  EXPECT_EQ(pool_->space_left, 0u);
  EXPECT_EQ(pool_->chunks, first_);
  // The 507th starts a new ordinary chunk.
  char *p = alloc(1);
  chunkpool_chunk *second = pool_->chunks;
  ASSERT_NE(second, first_);
  EXPECT_EQ(second->older, first_);
  EXPECT_EQ(second->saved_pos, nullptr);
  EXPECT_EQ(p, chunkpool_payload(second));
  EXPECT_EQ(pool_->space_left, 4040u);
}

TEST_F(ChunkPool, LargeRequestThatFitsComesFromTheCurrentChunk) {
  leave(1000);
  char *before = pool_->next_free;
  EXPECT_EQ(alloc(600), before);
  EXPECT_EQ(pool_->space_left, 400u);
  EXPECT_EQ(pool_->chunks, first_);
}

TEST_F(ChunkPool, LargeRequestThatDoesNotFitGetsItsOwnChunk) {
  leave(104);  // space left is always a multiple of 8
  char *before = pool_->next_free;
  char *big = alloc(600);
  chunkpool_chunk *large = pool_->chunks;
  ASSERT_NE(large, first_);
  EXPECT_EQ(large->older, first_);
  EXPECT_EQ(large->saved_pos, before);
  EXPECT_EQ(big, chunkpool_payload(large));
  std::memset(big, 0xab, 600);
  // The ordinary chunk stays current.
  EXPECT_EQ(pool_->space_left, 104u);
  EXPECT_EQ(alloc(8), before);
  EXPECT_EQ(pool_->space_left, 96u);
}

TEST_F(ChunkPool, SmallRequestThatDoesNotFitStartsANewChunk) {
  leave(104);  // space left is always a multiple of 8
  char *p = alloc(500);
  ASSERT_NE(pool_->chunks, first_);
  EXPECT_EQ(pool_->chunks->saved_pos, nullptr);
  EXPECT_EQ(p, chunkpool_payload(pool_->chunks));
  // 500 is rounded to 504 before it is taken from the 4048 bytes.
  EXPECT_EQ(pool_->space_left, 3544u);
  EXPECT_EQ(alloc(496), p + 504);
  EXPECT_EQ(pool_->space_left, 3048u);
}

TEST_F(ChunkPool, OverflowingOrFailingRequestsLeaveThePoolAlone) {
  alloc(24);
  chunkpool saved = *pool_;
  for (size_t n : {SIZE_MAX, SIZE_MAX - 6, SIZE_MAX - 15, SIZE_MAX - 16, SIZE_MAX / 2}) {
    EXPECT_EQ(chunkpool_alloc(pool_, n), nullptr) << n;
    EXPECT_EQ(pool_->next_free, saved.next_free);
    EXPECT_EQ(pool_->space_left, saved.space_left);
    EXPECT_EQ(pool_->chunks, saved.chunks);
  }
}

TEST_F(ChunkPool, FreeToFirstBlockKeepsOnlyTheFirstChunk) {
  char *first_block = alloc(40);
  for (int i = 0; i < 2000; ++i) ASSERT_NE(alloc(i % 3 == 0 ? 700 : 24), nullptr);
  ASSERT_GT(chain().size(), 10u);
  chunkpool_free_since(pool_, first_block);
  EXPECT_EQ(chain(), std::vector<chunkpool_chunk *>{first_});
  EXPECT_EQ(pool_->space_left, 4048u);
  EXPECT_EQ(alloc(8), first_block);
}

// Clearing frees every chunk, large ones too, and the pool starts over
// as a new one: its next block makes a first chunk again.
TEST_F(ChunkPool, ClearFreesEveryChunk) {
  leave(104);
  ASSERT_NE(alloc(600), nullptr);
  ASSERT_NE(alloc(200), nullptr);
  ASSERT_NE(pool_->chunks, first_);
  chunkpool_clear(pool_);
  EXPECT_TRUE(chunkpool_unused(pool_));
  EXPECT_EQ(pool_->space_left, 0u);
  char *p = alloc(8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, chunkpool_payload(pool_->chunks));
  EXPECT_EQ(pool_->chunks->older, nullptr);
  EXPECT_EQ(pool_->space_left, CHUNKPOOL_PAYLOAD_BYTES - 8);
}

TEST_F(ChunkPool, FreeWithinTheHeadChunkRewindsInPlace) {
  alloc(16);
  char *mark = alloc(32);
  alloc(64);
  chunkpool_free_since(pool_, mark);
  EXPECT_EQ(pool_->chunks, first_);
  EXPECT_EQ(pool_->next_free, mark);
  EXPECT_EQ(pool_->space_left, 4048u - 16u);
}

TEST_F(ChunkPool, FreeToALargeChunkRewindsToItsMaking) {
  leave(200);
  char *l1 = alloc(1000);  // large, made while first_ is current
  char *s1 = alloc(16);
  char *l2 = alloc(2000);  // large, saved position just after s1
  chunkpool_chunk *l1_chunk = pool_->chunks->older;
  char *saved = pool_->next_free;
  alloc(64);
  alloc(3000);
  alloc(200);  // no longer fits: a new ordinary chunk
  alloc(3900);
  ASSERT_EQ(chain().size(), 6u);
  chunkpool_free_since(pool_, l2);
  EXPECT_EQ(chain(), (std::vector<chunkpool_chunk *>{l1_chunk, first_}));
  EXPECT_EQ(pool_->next_free, saved);
  EXPECT_EQ(pool_->space_left, 200u - 16u);
  EXPECT_EQ(saved, s1 + 16);
  EXPECT_EQ(l1, chunkpool_payload(l1_chunk));
}

TEST_F(ChunkPool, FreeToAnOlderOrdinaryChunkKeepsLargeChunksMadeBeforeTheBlock) {
  leave(1000);
  char *a = alloc(16);
  leave(200);
  char *la = alloc(1000);  // large, saved position after a: made before b
  char *b = alloc(16);
  char *lb = alloc(1000);  // large, saved position after b: made after b
  alloc(700);              // large again
  alloc(300);              // new ordinary chunk
  alloc(3900);             // large over the new ordinary chunk
  alloc(16);
  ASSERT_EQ(chain().size(), 6u);
  (void)lb;
  chunkpool_free_since(pool_, b);
  std::vector<chunkpool_chunk *> left = chain();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(chunkpool_payload(left[0]), la);
  EXPECT_EQ(left[1], first_);
  EXPECT_EQ(pool_->next_free, b);
  EXPECT_EQ(pool_->space_left, 200u);
  // Freeing further back, before the surviving large chunk, drops it too.
  chunkpool_free_since(pool_, a);
  EXPECT_EQ(chain(), std::vector<chunkpool_chunk *>{first_});
  EXPECT_EQ(pool_->next_free, a);
  EXPECT_EQ(pool_->space_left, 1000u);
}

struct Rec {
  uint64_t a;
  uint32_t b;
  const char *name;
};

TEST_F(ChunkPool, NewGivesZeroedRecords) {
  alloc(8);
  std::memset(pool_->next_free, 0x5a, 64);
  Rec *r = chunkpool_new<Rec>(pool_);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->a, 0u);
  EXPECT_EQ(r->b, 0u);
  EXPECT_EQ(r->name, nullptr);
  Rec *s = chunkpool_new<Rec>(pool_, uint64_t{7}, 9u, "x");
  EXPECT_EQ(s->a, 7u);
  EXPECT_STREQ(s->name, "x");

  std::memset(pool_->next_free, 0x5a, 10 * sizeof(Rec));
  Rec *v = chunkpool_new_array<Rec>(pool_, 10);
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i].b, 0u);
  EXPECT_EQ(chunkpool_new_array<Rec>(pool_, SIZE_MAX / 8), nullptr);
}

// A block the pool never handed out is a caller's error: abort.
enum class Foreign { Stack, Heap, ChunkHeader, PastChunkEnd, InsideLargeChunk, ReleasedChunk };
const char *foreign_label(Foreign f) {
  static const char *const names[] = {"Stack",        "Heap",          "ChunkHeader",
                                      "PastChunkEnd", "InsideLargeChunk", "ReleasedChunk"};
  return names[(int)f];
}
void PrintTo(Foreign f, std::ostream *os) { *os << foreign_label(f); }
std::string foreign_name(const testing::TestParamInfo<Foreign> &i) { return foreign_label(i.param); }
class ChunkPoolForeign : public ChunkPool, public testing::WithParamInterface<Foreign> {};

TEST_P(ChunkPoolForeign, FreeSinceAborts) {
  leave(104);  // space left is always a multiple of 8
  char *big = alloc(800);  // a dedicated chunk, kept below
  char *mark = alloc(8);
  char *released = alloc(200);  // a second ordinary chunk, released again
  // Nothing is allocated from the pool after this, so no live chunk can
  // reuse the released memory.
  chunkpool_free_since(pool_, mark);
  ASSERT_EQ(chain().size(), 2u);
  ASSERT_EQ(pool_->chunks->saved_pos, mark);
  EXPECT_EXIT(
      {
        char local[16];
        void *heap = std::malloc(16);
        const void *bad = nullptr;
        switch (GetParam()) {
          case Foreign::Stack: bad = local; break;
          case Foreign::Heap: bad = heap; break;
          case Foreign::ChunkHeader: bad = first_; break;
          case Foreign::PastChunkEnd: bad = reinterpret_cast<char *>(first_) + 4064; break;
          case Foreign::InsideLargeChunk: bad = big + 8; break;
          case Foreign::ReleasedChunk: bad = released; break;
        }
        chunkpool_free_since(pool_, bad);
        std::free(heap);
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT), "");
  // The pool's own blocks are still accepted.
  chunkpool_free_since(pool_, big);
  EXPECT_EQ(pool_->chunks, first_);
  chunkpool_free_since(pool_, reinterpret_cast<char *>(first_) + 4063);
  EXPECT_EQ(pool_->space_left, 1u);
}

INSTANTIATE_TEST_SUITE_P(Pointers, ChunkPoolForeign,
                         testing::Values(Foreign::Stack, Foreign::Heap, Foreign::ChunkHeader,
                                         Foreign::PastChunkEnd, Foreign::InsideLargeChunk,
                                         Foreign::ReleasedChunk),
                         foreign_name);

}  // namespace
