/*
 * Checks a hash table of void pointers whose sizes are primes, from the prime rows and their
 * remainder arithmetic up to long random runs. An insertion asks oahash_slot for a place and the
 * caller stores the entry there; a removal leaves a marker that stays in the occupied count until
 * the slot is reused or the table is rehashed or cleared. The tests therefore read the table's own
 * fields beside the public results, with the live count being occupied less deleted. Keys in the
 * table are borrowed pointers and must outlive it, except where a delete callback frees them.
 * Failing allocators show what survives when memory runs out.
 */
#include "util/oahash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/params.h"

namespace {

// Trial division up to the square root; d is 64 bits wide, so d * d cannot wrap for the 32-bit
// primes tested here.
bool is_prime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The remainder as the table computes it from a row's multiplier and shift.
uint32_t row_mod(uint32_t x, uint32_t divisor, uint32_t inv, uint32_t shift) {
  uint32_t hi = (uint32_t)(((uint64_t)x * inv) >> 32);
  // Halving x - hi before adding hi keeps the sum within 32 bits. For x = 20 and row 0 (divisor 7,
  // shift 2), hi is 2, the sum is 2 + 9 = 11, q is 2 and the remainder 20 - 14 = 6.
  uint32_t q = (hi + ((x - hi) >> 1)) >> shift;
  return x - q * divisor;
}

TEST(OahashPrimes, EachRowIsTheLargestPrimeBelowItsPowerOfTwo) {
  for (unsigned k = 0; k < OAHASH_PRIME_ROWS; ++k) {
    const oahash_prime_row &r = oahash_primes[k];
    // Row 0 stays below 8 and row 29 below 2^32, a limit that needs the 64-bit type.
    uint64_t limit = uint64_t{1} << (k + 3);
    EXPECT_TRUE(is_prime(r.prime)) << k;
    // With the row's number prime and none between it and the limit, it is the largest one.
    for (uint64_t n = r.prime + 1; n < limit; ++n) EXPECT_FALSE(is_prime(n)) << n;
    EXPECT_EQ(r.shift, k + 2);
  }
  EXPECT_EQ(oahash_primes[2].prime, 31u);
  EXPECT_EQ(oahash_primes[5].prime, 251u);
  EXPECT_EQ(oahash_primes[7].prime, 1021u);
  EXPECT_EQ(oahash_primes[28].prime, 2147483647u);
}

TEST(OahashPrimes, RowsHoldTheDocumentedMultipliers) {
  struct Row {
    unsigned k;
    oahash_prime_row row;
  } rows[] = {
      {0, {7, 0x24924925, 0x9999999b, 2}},
      {1, {13, 0x3b13b13c, 0x745d1747, 3}},
      {29, {4294967291u, 6, 8, 31}},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(oahash_primes[r.k].prime, r.row.prime);
    EXPECT_EQ(oahash_primes[r.k].inv, r.row.inv);
    EXPECT_EQ(oahash_primes[r.k].inv_m2, r.row.inv_m2);
    EXPECT_EQ(oahash_primes[r.k].shift, r.row.shift);
  }
}

TEST(OahashPrimes, MultipliersGiveExactRemainders) {
  std::mt19937 rng(12345);
  for (unsigned k = 0; k < OAHASH_PRIME_ROWS; ++k) {
    const oahash_prime_row &r = oahash_primes[k];
    // The edges lie around both divisors, the prime and the prime less 2, and around the sign bit.
    // For large primes the doubled and tripled values wrap, which still leaves valid 32-bit
    // inputs.
    std::vector<uint32_t> xs = {0,          1,           r.prime - 3, r.prime - 2, r.prime - 1,
                                r.prime,    r.prime + 1, 0x7fffffff,  0x80000000,  0xfffffffe,
                                0xffffffff, r.prime * 2, r.prime * 3 - 1};
    for (int i = 0; i < 20000; ++i) xs.push_back(rng());
    for (uint32_t x : xs) {
      ASSERT_EQ(row_mod(x, r.prime, r.inv, r.shift), x % r.prime) << "row " << k << " x " << x;
      // The prime less 2 has its own multiplier but shares the row's shift, as 11 does with 13 in
      // row 1.
      ASSERT_EQ(row_mod(x, r.prime - 2, r.inv_m2, r.shift), x % (r.prime - 2))
          << "row " << k << " x " << x;
    }
  }
}

struct HintCase {
  size_t hint;
  size_t size;
};

// gtest picks this overload when it prints a parameter, so a case is shown by its hint.
void PrintTo(const HintCase &c, std::ostream *os) { *os << "hint " << c.hint; }

class OahashSizeHint : public testing::TestWithParam<HintCase> {};

TEST_P(OahashSizeHint, SizeIsTheSmallestPrimeNotBelowTheHint) {
  const HintCase &c = GetParam();
  EXPECT_EQ(oahash_primes[oahash_prime_index(c.hint)].prime, c.size);
  // The largest case checks the index alone: 4294967291 slots of 8 bytes would take about 32 GiB.
  if (c.size < 1000000) {
    oahash_table *t = oahash_create(c.hint, oahash_string_hash, oahash_string_equal, nullptr);
    EXPECT_EQ(oahash_size(t), c.size);
    EXPECT_EQ(oahash_primes[t->prime_index].prime, c.size);
    EXPECT_EQ(oahash_count(t), 0u);
    oahash_destroy(t);
  }
}

// The hints sit on both sides of a step: 7 is itself a prime of the table and stays 7, while 8
// moves on to 13.
INSTANTIATE_TEST_SUITE_P(Hints, OahashSizeHint,
                         testing::Values(HintCase{0, 7}, HintCase{1, 7}, HintCase{7, 7},
                                         HintCase{8, 13}, HintCase{14, 31}, HintCase{128, 251},
                                         HintCase{252, 509}, HintCase{131071, 131071},
                                         HintCase{131072, 262139},
                                         HintCase{4294967291u, 4294967291u}),
                         vek_test::printed_name());

TEST(OahashPrimes, HintAboveTheLargestPrimeAborts) {
  // This is one more than the last row's prime, so no row can satisfy it.
  EXPECT_DEATH(oahash_prime_index(size_t{4294967292u}),
               "^Cannot find prime bigger than 4294967292\n");
}

// Entries are the strings of a fixture that outlives the table.
class OahashStrings : public testing::Test {
 protected:
  std::vector<std::string> keys;
  // All keys are made before a test takes a pointer; growing the vector later could move short
  // strings and leave the table with dangling entries.
  void SetUp() override {
    for (int i = 0; i < 64; ++i) keys.push_back("key" + std::to_string(i));
  }
  const char *key(int i) { return keys[i].c_str(); }
  static void put(oahash_table *t, const char *s) {
    void **slot = oahash_slot(t, s, OAHASH_INSERT);
    ASSERT_NE(slot, nullptr);
    // A null slot means the key is new. An equal key already present keeps its first pointer.
    if (!*slot) *slot = const_cast<char *>(s);
  }
};

TEST_F(OahashStrings, GrowsAtThreeQuartersToTheNextPrime) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (int i = 0; i < 6; ++i) put(t, key(i));
  EXPECT_EQ(oahash_size(t), 7u);  // at the sixth, 4 x 5 = 20 is below 21
  EXPECT_EQ(t->occupied, 6u);
  put(t, key(6));  // 4 x 6 = 24: first to the prime not below 12
  EXPECT_EQ(oahash_size(t), 13u);
  EXPECT_EQ(t->prime_index, 1u);
  EXPECT_EQ(oahash_count(t), 7u);
  // Pointers are compared here, not text, so the rehash must have carried over the very entries
  // put in.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(oahash_find(t, key(i)), key(i));
  for (int i = 7; i < 10; ++i) put(t, key(i));
  EXPECT_EQ(oahash_size(t), 13u);  // 4 x 9 = 36 < 39
  put(t, key(10));                 // 4 x 10 = 40: prime not below 20
  EXPECT_EQ(oahash_size(t), 31u);
  EXPECT_EQ(oahash_count(t), 11u);
  oahash_destroy(t);
}

TEST_F(OahashStrings, EqualElementFindsTheExistingSlot) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  put(t, key(1));
  // The copy has the same text at another address, so only the hash and equality callbacks can
  // lead to the stored key.
  std::string copy = key(1);
  void **slot = oahash_slot(t, copy.c_str(), OAHASH_INSERT);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, key(1));
  EXPECT_EQ(oahash_count(t), 1u);
  EXPECT_EQ(oahash_slot(t, "absent", OAHASH_NO_INSERT), nullptr);
  EXPECT_EQ(oahash_find(t, "absent"), nullptr);
  EXPECT_EQ(t->occupied, 1u);
  oahash_destroy(t);
}

TEST_F(OahashStrings, RemovedSlotIsReused) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (int i = 0; i < 4; ++i) put(t, key(i));
  oahash_remove(t, key(2));
  // Removal does not lower occupied: four slots are still taken, one by a marker, which leaves a
  // count of three.
  EXPECT_EQ(t->occupied, 4u);
  EXPECT_EQ(t->deleted, 1u);
  EXPECT_EQ(oahash_count(t), 3u);
  EXPECT_EQ(oahash_find(t, key(2)), nullptr);
  oahash_remove(t, "absent");  // nothing happens
  EXPECT_EQ(t->deleted, 1u);
  // The insertion takes over the marker's slot, so deleted falls to 0 while occupied stays at 4.
  put(t, key(2));
  EXPECT_EQ(t->occupied, 4u);
  EXPECT_EQ(t->deleted, 0u);
  EXPECT_EQ(oahash_find(t, key(2)), key(2));
  oahash_destroy(t);
}

TEST_F(OahashStrings, ExpansionWithMarkersKeepsTheSizeAndDropsThem) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (int i = 0; i < 6; ++i) put(t, key(i));
  for (int i = 0; i < 3; ++i) oahash_remove(t, key(i));
  // Markers count towards the load, so 4 x 6 = 24 reaches 21 and the next insertion expands. Only
  // the three live entries are carried over, and the new key makes occupied 4.
  EXPECT_EQ(t->occupied, 6u);
  EXPECT_EQ(t->deleted, 3u);
  put(t, key(20));  // 2 x 3 = 6 < 7 and 32 > 7: rehash in place
  EXPECT_EQ(oahash_size(t), 7u);
  EXPECT_EQ(t->deleted, 0u);
  EXPECT_EQ(t->occupied, 4u);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(oahash_find(t, key(i)), key(i));
  EXPECT_EQ(oahash_find(t, key(20)), key(20));
  oahash_destroy(t);
}

int count_walk(void **slot, void *arg) {
  ++*(int *)arg;
  // A nonzero result keeps the walk going; zero would end it.
  return 1;
}

TEST_F(OahashStrings, WalkShrinksASparseTableFirst) {
  struct Case {
    int live;
    // Ten live entries in 509 slots shrink to 31, the prime not below 2 x 10; 64 are enough to
    // keep the 509.
    size_t size_after;
  } cases[] = {{10, 31}, {64, 509}};
  for (const Case &c : cases) {
    oahash_table *t = oahash_create(300, oahash_string_hash, oahash_string_equal, nullptr);
    ASSERT_EQ(oahash_size(t), 509u);
    for (int i = 0; i < c.live; ++i) put(t, key(i));
    int visited = 0;
    oahash_walk(t, count_walk, &visited);
    EXPECT_EQ(oahash_size(t), c.size_after) << c.live;
    EXPECT_EQ(visited, c.live);
    for (int i = 0; i < c.live; ++i) EXPECT_EQ(oahash_find(t, key(i)), key(i));
    oahash_destroy(t);
  }
}

struct RemoveWalk {
  oahash_table *t;
  int visited;
  int stop_after;
};

int remove_walk(void **slot, void *arg) {
  auto *w = (RemoveWalk *)arg;
  // Clearing slots during the walk relies on the fixed walk not moving the array; the test checks
  // that the size is unchanged.
  oahash_clear_slot(w->t, slot);
  // The result turns to zero on the call that reaches stop_after, after that slot has been
  // cleared. With -1 it never does, since visited counts up from 0.
  return ++w->visited != w->stop_after;
}

TEST_F(OahashStrings, FixedWalkAllowsRemovalAndStopsAtZero) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (int i = 0; i < 20; ++i) put(t, key(i));
  size_t size = oahash_size(t);
  RemoveWalk w{t, 0, 5};
  oahash_walk_fixed(t, remove_walk, &w);
  EXPECT_EQ(w.visited, 5);
  EXPECT_EQ(oahash_count(t), 15u);
  w = {t, 0, -1};
  oahash_walk_fixed(t, remove_walk, &w);
  EXPECT_EQ(w.visited, 15);
  EXPECT_EQ(oahash_count(t), 0u);
  EXPECT_EQ(oahash_size(t), size);
  // Five markers from the first walk and fifteen from the second are all still there, as nothing
  // has rehashed the table.
  EXPECT_EQ(t->deleted, 20u);
  oahash_destroy(t);
}

TEST_F(OahashStrings, ClearSlotAbortsOnEmptyDeletedOrForeignSlots) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  put(t, key(0));
  void **slot = oahash_slot(t, key(0), OAHASH_NO_INSERT);
  // One key in seven slots leaves six null ones, so the scan stops inside the array.
  void **empty = t->slots;
  while (*empty) ++empty;
  void *outside = nullptr;
  // Each death happens in a child process, so the parent's table is unchanged and slot is still
  // live for the clear below.
  EXPECT_DEATH(oahash_clear_slot(t, empty), "");
  EXPECT_DEATH(oahash_clear_slot(t, &outside), "");
  // The end of the array is exclusive: the address one past the last slot is already foreign.
  EXPECT_DEATH(oahash_clear_slot(t, t->slots + t->size), "");
  oahash_clear_slot(t, slot);
  EXPECT_EQ(oahash_count(t), 0u);
  // The slot now holds a marker instead of an entry, and clearing it again must abort.
  EXPECT_DEATH(oahash_clear_slot(t, slot), "");
  oahash_destroy(t);
}

TEST(Oahash, FindOnAnEmptyTableCountsOneSearchOnly) {
  // Being static, the counter can be used by a lambda without captures, which is what converts to
  // a plain callback pointer. It outlives the test, hence the reset on each run.
  static int equal_calls;
  equal_calls = 0;
  auto equal = [](const void *a, const void *b) -> int {
    ++equal_calls;
    return oahash_string_equal(a, b);
  };
  oahash_table *t = oahash_create(0, oahash_string_hash, equal, nullptr);
  // No search has been made yet, so the ratio must come out as 0 rather than as 0 / 0.
  EXPECT_EQ(oahash_collision_ratio(t), 0.0);
  EXPECT_EQ(oahash_find(t, "x"), nullptr);
  // A null slot ends the search before there is anything to compare.
  EXPECT_EQ(equal_calls, 0);
  EXPECT_EQ(t->searches, 1u);
  EXPECT_EQ(t->collisions, 0u);
  EXPECT_EQ(oahash_collision_ratio(t), 0.0);
  oahash_destroy(t);
}

// Every entry is a malloc'd string; the delete callback frees and counts.
int g_deleted;
void count_and_free(void *p) {
  ++g_deleted;
  std::free(p);
}

TEST(Oahash, ClearEmptiesAndResetsHugeTables) {
  struct Case {
    size_t hint;
    size_t size_before, size_after;
  } cases[] = {{131071, 131071, 131071}, {131073, 262139, 251}};
  for (const Case &c : cases) {
    oahash_table *t = oahash_create(c.hint, oahash_string_hash, oahash_string_equal,
                                    count_and_free);
    ASSERT_EQ(oahash_size(t), c.size_before);
    for (int i = 0; i < 100; ++i) {
      std::string s = "e" + std::to_string(i);
      void **slot = oahash_slot(t, s.c_str(), OAHASH_INSERT);
      *slot = strdup(s.c_str());
    }
    oahash_remove(t, "e5");
    // Resetting after the removal leaves only the deletions made by the clear: 100 entries less
    // e5, whose marker must not reach free.
    g_deleted = 0;
    oahash_clear(t);
    EXPECT_EQ(g_deleted, 99);
    EXPECT_EQ(oahash_size(t), c.size_after);
    EXPECT_EQ(t->occupied, 0u);
    EXPECT_EQ(t->deleted, 0u);
    // Markers must go as well as entries, so every slot is null again.
    for (size_t i = 0; i < oahash_size(t); ++i) ASSERT_EQ(t->slots[i], nullptr);
    EXPECT_EQ(oahash_find(t, "e7"), nullptr);
    oahash_destroy(t);
  }
}

TEST(Oahash, DestroyDeletesEveryLiveEntryOnce) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, count_and_free);
  for (int i = 0; i < 500; ++i) {
    std::string s = "d" + std::to_string(i);
    *oahash_slot(t, s.c_str(), OAHASH_INSERT) = strdup(s.c_str());
  }
  for (int i = 0; i < 500; i += 3) oahash_remove(t, ("d" + std::to_string(i)).c_str());
  g_deleted = 0;
  oahash_destroy(t);
  // The loop removed 0, 3, up to 498, which is 167 entries; destroying must delete the other 333
  // and skip the markers.
  EXPECT_EQ(g_deleted, 500 - 167);
}

// Allocators that fail once their budget is spent and count live blocks.
struct Budget {
  int allocations_left;
  int live_blocks;
};

void *budget_alloc(void *arg, size_t count, size_t size) {
  auto *b = (Budget *)arg;
  // A refused request changes neither counter, so live_blocks counts only blocks really handed
  // out.
  if (b->allocations_left == 0) return nullptr;
  --b->allocations_left;
  ++b->live_blocks;
  // calloc zeroes the block, so a new slot array starts with all slots null, that is, empty.
  return std::calloc(count, size);
}

void budget_free(void *arg, void *block) {
  --((Budget *)arg)->live_blocks;
  std::free(block);
}

// The plain allocator signature has no argument to carry a budget, so it has to be a global, set
// afresh for each round.
Budget g_plain_budget;
void *plain_budget_alloc(size_t count, size_t size) {
  return budget_alloc(&g_plain_budget, count, size);
}
void plain_budget_free(void *block) { budget_free(&g_plain_budget, block); }

TEST(OahashAlloc, ConstructorsReturnNullAndFreeTheRecord) {
  // Creation makes two allocations, the record and then the slots. Budget 0 fails the first;
  // budget 1 fails the second, and live_blocks must return to 0 because the record is freed.
  for (int budget = 0; budget < 2; ++budget) {
    Budget b{budget, 0};
    EXPECT_EQ(oahash_create_with_arg(0, oahash_string_hash, oahash_string_equal, nullptr, &b,
                                     budget_alloc, budget_free),
              nullptr);
    EXPECT_EQ(b.live_blocks, 0);
    g_plain_budget = {budget, 0};
    EXPECT_EQ(oahash_create_alloc(0, oahash_string_hash, oahash_string_equal, nullptr,
                                  plain_budget_alloc, plain_budget_free),
              nullptr);
    EXPECT_EQ(g_plain_budget.live_blocks, 0);
  }
}

TEST(OahashAlloc, FailedGrowthLeavesTheTableAsItWas) {
  // Two allocations are just enough to create the table, so any growth fails.
  Budget b{2, 0};
  oahash_table *t = oahash_create_with_arg(0, oahash_string_hash, oahash_string_equal, nullptr,
                                           &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  const char *keys[] = {"a", "b", "c", "d", "e", "f", "g"};
  for (int i = 0; i < 6; ++i) *oahash_slot(t, keys[i], OAHASH_INSERT) = (void *)keys[i];
  void **before = t->slots;
  // The seventh key needs a larger array first; with none to be had, the insertion returns null
  // and the six entries stay in place.
  EXPECT_EQ(oahash_slot(t, keys[6], OAHASH_INSERT), nullptr);
  EXPECT_EQ(oahash_expand(t), 0);
  EXPECT_EQ(t->slots, before);
  EXPECT_EQ(oahash_size(t), 7u);
  EXPECT_EQ(t->occupied, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(oahash_find(t, keys[i]), keys[i]);
  // A lookup needs no memory even when the table is due to grow.
  EXPECT_EQ(oahash_slot(t, keys[6], OAHASH_NO_INSERT), nullptr);
  // One more allocation is enough for the same insertion to succeed, growing from 7 to 13.
  b.allocations_left = 1;
  ASSERT_NE(oahash_slot(t, keys[6], OAHASH_INSERT), nullptr);
  EXPECT_EQ(oahash_size(t), 13u);
  oahash_destroy(t);
  EXPECT_EQ(b.live_blocks, 0);
}

TEST(OahashAlloc, WalkIgnoresAFailedShrink) {
  // Creation spends the whole budget, so the shrink before the walk cannot get an array and the
  // walk uses the 509 slots it has.
  Budget b{2, 0};
  oahash_table *t = oahash_create_with_arg(300, oahash_string_hash, oahash_string_equal, nullptr,
                                           &b, budget_alloc, budget_free);
  *oahash_slot(t, "only", OAHASH_INSERT) = (void *)"only";
  int visited = 0;
  oahash_walk(t, count_walk, &visited);
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(oahash_size(t), 509u);
  oahash_destroy(t);
  EXPECT_EQ(b.live_blocks, 0);
}

TEST(OahashAlloc, ClearKeepsTheOldArrayWhenNoSmallerOneCanBeHad) {
  // A table of this size would normally be replaced by one of 251 slots on clearing. With the
  // budget spent, the old array must be emptied in place.
  Budget b{2, 0};
  oahash_table *t = oahash_create_with_arg(200000, oahash_string_hash, oahash_string_equal,
                                           nullptr, &b, budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  *oahash_slot(t, "x", OAHASH_INSERT) = (void *)"x";
  oahash_clear(t);
  EXPECT_EQ(oahash_size(t), 262139u);
  EXPECT_EQ(oahash_count(t), 0u);
  EXPECT_EQ(oahash_find(t, "x"), nullptr);
  oahash_destroy(t);
  EXPECT_EQ(b.live_blocks, 0);
}

TEST(OahashAlloc, SetCallbacksSwitchesToTheArgumentAllocator) {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  Budget b{10, 0};
  // The hash is swapped while the table is empty; entries placed by the old hash would not be
  // found by the new one.
  oahash_set_callbacks(t, oahash_ptr_hash, oahash_ptr_equal, nullptr, &b, budget_alloc,
                       budget_free);
  EXPECT_EQ(t->hash, oahash_ptr_hash);
  EXPECT_EQ(t->equal, oahash_ptr_equal);
  // Expanding an empty table is a simple way to force exactly one allocation.
  ASSERT_EQ(oahash_expand(t), 1);
  // Allocation goes through the argument allocator, freeing through the
  // plain deallocator, which stays set and takes precedence.
  EXPECT_EQ(b.allocations_left, 9);
  oahash_destroy(t);
}

TEST(Oahash, PointerKeyedTable) {
  std::vector<int> objects(1000);
  oahash_table *t = oahash_create(0, oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  EXPECT_EQ(oahash_ptr_hash_cb, oahash_ptr_hash);
  EXPECT_EQ(oahash_ptr_equal_cb, oahash_ptr_equal);
  // Each object is its own key by address, so the vector must not grow while the table is in use.
  for (int &o : objects) *oahash_slot(t, &o, OAHASH_INSERT) = &o;
  EXPECT_EQ(oahash_count(t), 1000u);
  for (int &o : objects) EXPECT_EQ(oahash_find(t, &o), &o);
  // Only the address of this variable matters; its value is never read.
  int other;
  EXPECT_EQ(oahash_find(t, &other), nullptr);
  oahash_destroy(t);
}

// A long random run against std::set: inserts, removals and lookups, with the
// table's bookkeeping checked against its slots.
TEST(Oahash, AgreesWithAReferenceSetOverARandomRun) {
  // The fixed seed makes the run, and so a failure, repeatable.
  std::mt19937 rng(7);
  std::vector<std::string> pool;
  // Equal strings in the pool do no harm, since both the table and the set compare text.
  for (int i = 0; i < 5000; ++i) pool.push_back("sym" + std::to_string(rng()));
  std::set<std::string> ref;
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (int step = 0; step < 60000; ++step) {
    const std::string &s = pool[rng() % pool.size()];
    switch (rng() % 3) {
      case 0: {
        void **slot = oahash_slot(t, s.c_str(), OAHASH_INSERT);
        ASSERT_NE(slot, nullptr);
        // The slot must be null exactly when the reference lacks the key; a marker handed out for
        // reuse must look null too.
        ASSERT_EQ(*slot == nullptr, ref.count(s) == 0);
        if (!*slot) *slot = (void *)s.c_str();
        ref.insert(s);
        break;
      }
      case 1:
        oahash_remove(t, s.c_str());
        ref.erase(s);
        break;
      default:
        ASSERT_EQ(oahash_find(t, s.c_str()) != nullptr, ref.count(s) == 1) << s;
    }
  }
  size_t live = 0, markers = 0;
  for (size_t i = 0; i < oahash_size(t); ++i) {
    uintptr_t v = (uintptr_t)t->slots[i];
    // Null is an empty slot and the value 1 a marker; anything greater is a live pointer.
    live += v > 1;
    markers += v == 1;
  }
  EXPECT_EQ(live, ref.size());
  EXPECT_EQ(oahash_count(t), ref.size());
  EXPECT_EQ(markers, t->deleted);
  // Growth at three quarters: the last insertion found 4 x occupied below 3 x size.
  EXPECT_LT(4 * (t->occupied - 1), 3 * oahash_size(t));
  EXPECT_TRUE(is_prime(oahash_size(t)));
  oahash_destroy(t);
}

TEST(OahashHash, StringHash) {
  EXPECT_EQ(oahash_string_hash(""), 0u);
  // Each byte does h = h * 67 + c - 113, starting from 0: for "a" that is 97 - 113 = -16, which
  // wraps to 4294967280.
  EXPECT_EQ(oahash_string_hash("a"), 4294967280u);
  EXPECT_EQ(oahash_string_hash("ab"), (uint32_t)(4294967280u * 67u + 98u - 113u));
  EXPECT_EQ(oahash_string_hash("\xe9"), 0xe9u - 113u);  // bytes are unsigned
}

TEST(OahashHash, MixBytesIgnoresAlignmentAndSeesEveryByte) {
  alignas(16) unsigned char buf[64];
  for (int i = 0; i < 64; ++i) buf[i] = (unsigned char)(i * 37 + 11);
  for (uint32_t len = 0; len <= 30; ++len) {
    uint32_t h = oahash_mix_bytes(buf + 8, len, 0x1234);
    alignas(16) unsigned char moved[64];
    // The same bytes now start at an odd offset instead of a multiple of 8, and must still give
    // the same hash.
    std::memcpy(moved + 3, buf + 8, len);
    EXPECT_EQ(oahash_mix_bytes(moved + 3, len, 0x1234), h) << len;
    EXPECT_NE(oahash_mix_bytes(buf + 8, len, 0x1235), h) << len;
    // The guard matters: with len at 0, len - 1 would wrap to a huge length.
    if (len > 0) EXPECT_NE(oahash_mix_bytes(buf + 8, len - 1, 0x1234), h) << len;
    for (uint32_t i = 0; i < len; ++i) {
      moved[3 + i] ^= 0x40;
      EXPECT_NE(oahash_mix_bytes(moved + 3, len, 0x1234), h) << len << " byte " << i;
      // The second XOR restores the byte, so each round differs from the original in one byte
      // only.
      moved[3 + i] ^= 0x40;
    }
  }
}

TEST(OahashHash, PointerHashUsesBothHalves) {
  // The addresses are made up and only hashed or compared, never followed.
  uintptr_t base = 0x123456789abcdef0;
  uint32_t h = oahash_ptr_hash((void *)base);
  EXPECT_EQ(oahash_ptr_hash((void *)base), h);
  // Bit 40 lies in the upper half of the pointer; the 8 flipped next lies in the lower half.
  EXPECT_NE(oahash_ptr_hash((void *)(base ^ (uintptr_t{1} << 40))), h);
  EXPECT_NE(oahash_ptr_hash((void *)(base ^ 8)), h);
  EXPECT_TRUE(oahash_ptr_equal((void *)base, (void *)base));
  EXPECT_FALSE(oahash_ptr_equal((void *)base, (void *)(base + 1)));
}

}  // namespace
