// The string-keyed hash table and the string-table builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

struct HashTest : testing::Test {
  vek_strhash table{};
  std::vector<std::string> keys;
  void TearDown() override { vek_hash_dispose(&table); }
  void insert(int n) {
    for (int i = 0; i < n; ++i) {
      keys.push_back("key" + std::to_string(keys.size()));
      ASSERT_NE(vek_hash_find(&table, keys.back().c_str(), true, true), nullptr);
    }
  }
};

TEST_F(HashTest, GrowsAtThreeQuarters) {
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 31));
  insert(23);
  EXPECT_EQ(table.bucket_count, 31u);
  insert(1);
  EXPECT_EQ(table.bucket_count, 61u);
  for (const std::string &k : keys) EXPECT_NE(vek_hash_find(&table, k.c_str(), false, false), nullptr) << k;
  EXPECT_EQ(vek_hash_find(&table, "absent", false, false), nullptr);
}

// A table makes its pool with its first entry, not when it is set up: most
// section tables (those of archive members that are only copied) stay
// empty, and each pool record is memory touched for nothing.
TEST_F(HashTest, PoolIsMadeByTheFirstEntry) {
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 13));
  EXPECT_EQ(table.pool, nullptr);
  EXPECT_EQ(vek_hash_find(&table, "absent", false, false), nullptr);
  EXPECT_EQ(table.pool, nullptr);
  insert(2);
  EXPECT_NE(table.pool, nullptr);
  for (const std::string &k : keys) EXPECT_NE(vek_hash_find(&table, k.c_str(), false, false), nullptr) << k;
  vek_hash_dispose(&table);
  EXPECT_EQ(table.pool, nullptr);
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 13));
  EXPECT_NE(vek_hash_pool_alloc(&table, 1), nullptr);
  EXPECT_NE(table.pool, nullptr);
}

// Before its first entry a table has no bucket array. Every reader takes
// that as an empty table: a lookup finds nothing, a walk calls nothing, and
// rename and replace, which must find their entry, end as the internal
// error that names them, as for any entry the table does not hold.
TEST_F(HashTest, TableWithoutBucketsReadsAsEmpty) {
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 13));
  ASSERT_EQ(table.buckets, nullptr);
  EXPECT_EQ(vek_hash_find(&table, "absent", false, false), nullptr);
  int calls = 0;
  vek_hash_walk(
      &table,
      [](vek_strhash_entry *, void *d) {
        ++*static_cast<int *>(d);
        return true;
      },
      &calls);
  EXPECT_EQ(calls, 0);
  vek_strhash_entry stray{nullptr, "stray", vek_hash_string("stray")};
  vek_strhash_entry other = stray;
  EXPECT_EXIT(vek_hash_rename(&table, "renamed", &stray), testing::ExitedWithCode(1), "vek_hash_rename");
  EXPECT_EXIT(vek_hash_replace(&table, &stray, &other), testing::ExitedWithCode(1), "vek_hash_replace");
  EXPECT_EQ(table.buckets, nullptr);
  EXPECT_EQ(table.entry_count, 0u);
}

TEST_F(HashTest, DefaultSizeGrowsAt3039) {
  ASSERT_TRUE(vek_hash_init_default(&table, vek_hash_new_entry, sizeof(vek_strhash_entry)));
  EXPECT_EQ(table.bucket_count, 4051u);
  insert(3038);
  EXPECT_EQ(table.bucket_count, 4051u);
  insert(1);
  EXPECT_EQ(table.bucket_count, 4093u);
}

TEST_F(HashTest, NoGrowthDuringAWalk) {
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 31));
  insert(20);
  struct ctx {
    HashTest *t;
    int seen;
  } c{this, 0};
  vek_hash_walk(
      &table,
      [](vek_strhash_entry *, void *d) {
        auto *c = static_cast<ctx *>(d);
        if (c->seen++ == 0) c->t->insert(10);
        return true;
      },
      &c);
  EXPECT_EQ(table.bucket_count, 31u);
  EXPECT_EQ(table.entry_count, 30u);
  EXPECT_FALSE(table.frozen);
  insert(1);
  EXPECT_EQ(table.bucket_count, 61u);
}

TEST_F(HashTest, HashValuesAndRename) {
  EXPECT_EQ(vek_hash_string(""), 0u);
  ASSERT_TRUE(vek_hash_init_sized(&table, vek_hash_new_entry, sizeof(vek_strhash_entry), 7));
  char buf[8] = "temp";
  vek_strhash_entry *e = vek_hash_find(&table, buf, true, true);
  buf[0] = 'x';
  EXPECT_NE(vek_hash_find(&table, "temp", false, false), nullptr);
  vek_hash_rename(&table, "renamed", e);
  EXPECT_EQ(vek_hash_find(&table, "temp", false, false), nullptr);
  EXPECT_EQ(vek_hash_find(&table, "renamed", false, false), e);
  vek_strhash_entry other{};
  EXPECT_EXIT(vek_hash_rename(&table, "y", &other), testing::ExitedWithCode(1), "vek_hash_rename");
}

TEST_F(HashTest, InitialSizeRounding) {
  uint32_t saved = vek_hash_default_size();
  vek_hash_set_initial_size(0);
  EXPECT_EQ(vek_hash_default_size(), 31u);
  vek_hash_set_initial_size(1000);
  EXPECT_EQ(vek_hash_default_size(), 1021u);
  vek_hash_set_initial_size(1u << 30);
  EXPECT_EQ(vek_hash_default_size(), 134217689u);
  // 4051 is not in the growth table: setting it back rounds up.
  EXPECT_EQ(saved, 4051u);
  vek_hash_set_initial_size(saved);
  EXPECT_EQ(vek_hash_default_size(), 4093u);
}

TEST(StringBlock, PrefixesAndSharing) {
  vek_string_block *b = _vek_string_block_create_prefixed(true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(_vek_string_block_intern(b, "ab", true, true), 4);
  EXPECT_EQ(_vek_string_block_intern(b, "c", true, true), 11);
  EXPECT_EQ(_vek_string_block_intern(b, "ab", true, true), 4);
  EXPECT_EQ(_vek_string_block_size(b), 13u);
  EXPECT_EQ(_vek_string_block_intern(b, "ab", false, true), 17);
  _vek_string_block_dispose(b);

  b = _vek_string_block_create();
  EXPECT_EQ(_vek_string_block_intern(b, "x", true, false), 0);
  EXPECT_EQ(_vek_string_block_intern(b, "yz", true, false), 2);
  EXPECT_EQ(_vek_string_block_size(b), 5u);
  _vek_string_block_dispose(b);
}

}  // namespace
