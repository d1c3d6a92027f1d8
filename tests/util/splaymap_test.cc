/*
 * Tests a splay tree whose keys and values are plain words, holding either integers or pointers to
 * strings; the compare and delete callbacks give them their meaning. check_order follows the child
 * links directly while in_order goes through splaymap_foreach, so structure and traversal are
 * checked by separate routes. The ownership tests count releases in two globals, which the fixture
 * resets before it creates a tree. Further tests count allocator calls, compare exact tree shapes,
 * and match a long random run against std::map.
 */
#include "util/splaymap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/params.h"

namespace {

using Keys = std::vector<splaymap_key>;

// The zero result tells splaymap_foreach to go on; a nonzero one would end the walk early, which
// in_order would report.
int collect(splaymap_node *n, void *arg) {
  ((Keys *)arg)->push_back(n->key);
  return 0;
}

Keys in_order(splaymap_tree *t) {
  Keys keys;
  EXPECT_EQ(splaymap_foreach(t, collect, &keys), 0);
  return keys;
}

// Checks the search-tree order of every node without recursion; returns the
// node count.
size_t check_order(splaymap_tree *t) {
  // A node still to visit, with the open range its key must lie in. Without has_low or has_high
  // that side is unbounded and the 0 stored as its bound is not used.
  struct Item {
    splaymap_node *n;
    bool has_low, has_high;
    splaymap_key low, high;
  };
  std::vector<Item> todo;
  if (t->root) todo.push_back({t->root, false, false, 0, 0});
  size_t count = 0;
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    ++count;
    // Strict comparisons, so a key equal to one of its ancestors' fails as well as a misplaced
    // one.
    if (it.has_low) EXPECT_GT(t->compare(it.n->key, it.low), 0);
    if (it.has_high) EXPECT_LT(t->compare(it.n->key, it.high), 0);
    // A left child keeps the lower bound and takes this key as its upper one; a right child does
    // the reverse. With 50 at the root, 20 to its left and 30 to the right of 20, the range for 30
    // is 20 to 50. Comparing with the parent alone would accept a 60 there.
    if (it.n->left) todo.push_back({it.n->left, it.has_low, true, it.low, it.n->key});
    if (it.n->right) todo.push_back({it.n->right, true, it.has_high, it.n->key, it.high});
  }
  return count;
}

TEST(Splaymap, LookupSplaysThePresentKeyToTheRoot) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k : {50, 20, 80, 10, 30, 70, 90, 25, 35})
    EXPECT_EQ(splaymap_insert(t, k, k * 2), t->root);
  // Looks up keys from different depths, and 25 a second time after others have displaced it from
  // the root. The node count and order are checked after each lookup, since each may rearrange the
  // tree.
  for (splaymap_key k : {25, 90, 10, 50, 35, 25}) {
    splaymap_node *n = splaymap_lookup(t, k);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n, t->root);
    EXPECT_EQ(n->value, k * 2);
    EXPECT_EQ(check_order(t), 9u);
  }
  EXPECT_EQ(splaymap_lookup(t, 26), nullptr);
  EXPECT_EQ(in_order(t), (Keys{10, 20, 25, 30, 35, 50, 70, 80, 90}));
  splaymap_destroy(t);
}

// The shape as text: key(left,right), '-' for a missing child.
std::string shape(const splaymap_node *n) {
  if (!n) return "-";
  // A leaf is written as its bare key, so "4" stands for "4(-,-)" and the expected texts stay
  // short.
  if (!n->left && !n->right) return std::to_string(n->key);
  return std::to_string(n->key) + "(" + shape(n->left) + "," + shape(n->right) + ")";
}

TEST(Splaymap, SplayRaisesTheGrandchildTwiceAtEachStep) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k = 1; k <= 7; ++k) splaymap_insert(t, k, 0);
  // Each new largest key becomes the root with the whole older tree as its left child, which
  // leaves a chain.
  EXPECT_EQ(shape(t->root), "7(6(5(4(3(2(1,-),-),-),-),-),-)");
  // Each step lifts the grandchild over its parent, then over the root.
  splaymap_lookup(t, 1);
  // The root goes from 7 to 5, 3 and 1. The first step leaves 7(6,-) to the right of 5, the second
  // puts 5(4,7(6,-)) to the right of 3, and the third puts 3 with 2 on its left below 1. The depth
  // falls from seven levels to five.
  EXPECT_EQ(shape(t->root), "1(-,3(2,5(4,7(6,-))))");
  // Found at the root's child: one rotation.
  splaymap_lookup(t, 3);
  EXPECT_EQ(shape(t->root), "3(1(-,2),5(4,7(6,-)))");
  // Absent: 7 rises twice, then the search ends at its missing right child.
  splaymap_lookup(t, 8);
  // 7 goes over 5 first, handing its left child 6 to 5, and then over 3. So a lookup that finds
  // nothing reshapes the tree too.
  EXPECT_EQ(shape(t->root), "7(3(1(-,2),5(4,6)),-)");
  splaymap_destroy(t);
}

TEST(Splaymap, EmptyTree) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  EXPECT_EQ(splaymap_lookup(t, 1), nullptr);
  EXPECT_EQ(splaymap_min(t), nullptr);
  EXPECT_EQ(splaymap_max(t), nullptr);
  EXPECT_EQ(splaymap_predecessor(t, 1), nullptr);
  EXPECT_EQ(splaymap_successor(t, 1), nullptr);
  // Removing from an empty tree must leave it empty and usable, as the walk below confirms.
  splaymap_remove(t, 1);
  EXPECT_TRUE(in_order(t).empty());
  splaymap_destroy(t);
}

TEST(Splaymap, MinAndMaxDoNotSplay) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k : {5, 1, 9, 3, 7}) splaymap_insert(t, k, 0);
  // The insertions leave 7 at the root. Bringing 5 there, which is neither the smallest nor the
  // largest key, makes a splay by either call below visible.
  splaymap_lookup(t, 5);
  EXPECT_EQ(splaymap_min(t)->key, 1u);
  EXPECT_EQ(splaymap_max(t)->key, 9u);
  EXPECT_EQ(t->root->key, 5u);
  splaymap_destroy(t);
}

// has_pred and has_succ say whether a neighbour exists; where one is false, the 0 beside it is a
// filler and not an expected key.
struct NeighbourCase {
  splaymap_key key;
  bool has_pred;
  splaymap_key pred;
  bool has_succ;
  splaymap_key succ;
};

void PrintTo(const NeighbourCase &c, std::ostream *os) { *os << "key " << c.key; }

class SplaymapNeighbours : public testing::TestWithParam<NeighbourCase> {};

TEST_P(SplaymapNeighbours, StrictlyBelowAndAbove) {
  const NeighbourCase &c = GetParam();
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k : {30, 10, 50, 20, 40}) splaymap_insert(t, k, 0);
  splaymap_node *p = splaymap_predecessor(t, c.key);
  // Presence is asserted first, so a wrongly missing or extra neighbour ends the test before any
  // key is compared.
  ASSERT_EQ(p != nullptr, c.has_pred);
  if (p) EXPECT_EQ(p->key, c.pred);
  splaymap_node *s = splaymap_successor(t, c.key);
  ASSERT_EQ(s != nullptr, c.has_succ);
  if (s) EXPECT_EQ(s->key, c.succ);
  EXPECT_EQ(check_order(t), 5u);
  splaymap_destroy(t);
}

// Covers a stored key in the middle and at both ends, and absent keys below, above and between the
// stored ones. For 41 the neighbours are 40 and 50.
INSTANTIATE_TEST_SUITE_P(Around, SplaymapNeighbours,
                         testing::Values(NeighbourCase{30, true, 20, true, 40},
                                         NeighbourCase{10, false, 0, true, 20},
                                         NeighbourCase{50, true, 40, false, 0},
                                         NeighbourCase{5, false, 0, true, 10},
                                         NeighbourCase{55, true, 50, false, 0},
                                         NeighbourCase{25, true, 20, true, 30},
                                         NeighbourCase{41, true, 40, true, 50}),
                         vek_test::printed_name());

// Delete callbacks that count and free; keys and values are malloc'd strings.
int g_keys_freed, g_values_freed;
// The delete callbacks receive just the word to release and no context argument, so the counts
// have to be globals.
void free_key(splaymap_key k) {
  ++g_keys_freed;
  splaymap_free_key(k);
}
void free_value(splaymap_value v) {
  ++g_values_freed;
  splaymap_free_key(v);
}

// Makes a heap copy that the tree owns once it is inserted; free_key or free_value releases it
// later.
splaymap_key dup(const char *s) { return (splaymap_key)strdup(s); }
const char *str(splaymap_key k) { return (const char *)k; }

class SplaymapOwned : public testing::Test {
 protected:
  splaymap_tree *t = nullptr;
  void SetUp() override {
    // The counts outlive a single test when several run in one process, so each test starts them
    // from zero.
    g_keys_freed = g_values_freed = 0;
    t = splaymap_create(splaymap_compare_strings, free_key, free_value);
  }
  // A test that destroys the tree itself must set t to null, or this would destroy it a second
  // time.
  void TearDown() override { splaymap_destroy(t); }
};

TEST_F(SplaymapOwned, ReplacingReleasesTheOldKeyAndValue) {
  splaymap_insert(t, dup("alpha"), dup("1"));
  splaymap_insert(t, dup("beta"), dup("2"));
  splaymap_key new_key = dup("alpha");
  splaymap_node *n = splaymap_insert(t, new_key, dup("3"));
  EXPECT_EQ(g_keys_freed, 1);
  EXPECT_EQ(g_values_freed, 1);
  // Compares pointers, not text: the node takes over the new key instead of keeping the old equal
  // one. A pointer to the old key must not be used after the replacement.
  EXPECT_EQ(n->key, new_key);
  EXPECT_STREQ(str(n->value), "3");
  EXPECT_EQ(check_order(t), 2u);
}

// Handing back the very words a node holds must not free them: the node
// would keep dangling pointers (the sanitizer build reads them below).
TEST_F(SplaymapOwned, ReplacingWithTheSameWordsReleasesNothing) {
  splaymap_key key = dup("gamma");
  splaymap_value value = dup("v");
  splaymap_insert(t, key, value);
  splaymap_insert(t, key, value);
  EXPECT_EQ(g_keys_freed, 0);
  EXPECT_EQ(g_values_freed, 0);
  splaymap_value other = dup("w");
  splaymap_insert(t, key, other);  // same key, new value
  EXPECT_EQ(g_keys_freed, 0);
  EXPECT_EQ(g_values_freed, 1);
  // Equal text at another address counts as a new key. The insertion frees the block that key
  // points to, so from here on the node holds key2.
  splaymap_key key2 = dup("gamma");
  splaymap_insert(t, key2, other);  // new key, same value
  EXPECT_EQ(g_keys_freed, 1);
  EXPECT_EQ(g_values_freed, 1);
  splaymap_node *n = splaymap_lookup(t, (splaymap_key) "gamma");
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(str(n->key), "gamma");
  EXPECT_STREQ(str(n->value), "w");
}

TEST_F(SplaymapOwned, RemoveReleasesAndKeepsTheRest) {
  for (const char *s : {"m", "c", "x", "a", "e", "q", "z"}) splaymap_insert(t, dup(s), dup(s));
  // The literal serves for comparison and is not handed over; the one key released is the heap
  // copy stored in the node.
  splaymap_remove(t, (splaymap_key) "c");
  EXPECT_EQ(g_keys_freed, 1);
  EXPECT_EQ(g_values_freed, 1);
  splaymap_remove(t, (splaymap_key) "nothere");
  EXPECT_EQ(g_keys_freed, 1);
  EXPECT_EQ(check_order(t), 6u);
  std::vector<std::string> seen;
  for (splaymap_key k : in_order(t)) seen.push_back(str(k));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "e", "m", "q", "x", "z"}));
}

TEST_F(SplaymapOwned, DestroyReleasesEachKeyAndValueOnce) {
  std::mt19937 rng(3);
  int distinct = 0;
  std::map<std::string, int> ref;
  for (int i = 0; i < 2000; ++i) {
    std::string s = std::to_string(rng() % 1500);
    splaymap_insert(t, dup(s.c_str()), dup(s.c_str()));
    ref[s]++;
  }
  distinct = (int)ref.size();
  // Every insertion hands over one new key and one new value, and each repeat releases the pair it
  // replaces. A string drawn three times accounts for two releases now and one at destruction, so
  // the total ends at 2000.
  int replaced = 2000 - distinct;
  EXPECT_EQ(g_keys_freed, replaced);
  EXPECT_EQ(g_values_freed, replaced);
  splaymap_destroy(t);
  t = nullptr;
  EXPECT_EQ(g_keys_freed, 2000);
  EXPECT_EQ(g_values_freed, 2000);
}

TEST(Splaymap, ForeachOnADegenerateTreeGrowsItsStack) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k = 0; k < 1000; ++k) splaymap_insert(t, k, 0);
  // Increasing insertions leave a chain of left children 1000 deep.
  size_t depth = 0;
  for (splaymap_node *n = t->root; n; n = n->left) ++depth;
  EXPECT_EQ(depth, 1000u);
  // An in-order walk starts at key 0, at the bottom of the chain, with the 999 nodes above it
  // still waiting.
  Keys keys = in_order(t);
  ASSERT_EQ(keys.size(), 1000u);
  for (splaymap_key k = 0; k < 1000; ++k) EXPECT_EQ(keys[k], k);
  splaymap_destroy(t);
}

TEST(Splaymap, ForeachStopsAtTheFirstNonzeroResult) {
  splaymap_tree *t = splaymap_create(splaymap_compare_ints, nullptr, nullptr);
  for (splaymap_key k = 1; k <= 10; ++k) splaymap_insert(t, k, 0);
  int calls = 0;
  // Without captures the lambda converts to a plain function pointer, so the call count travels
  // through arg. Keys 1 to 4 are visited, and the 77 comes back as the result of the walk.
  auto stop_at_4 = [](splaymap_node *n, void *arg) -> int {
    ++*(int *)arg;
    return n->key == 4 ? 77 : 0;
  };
  EXPECT_EQ(splaymap_foreach(t, stop_at_4, &calls), 77);
  EXPECT_EQ(calls, 4);
  splaymap_destroy(t);
}

TEST(Splaymap, CompareCallbacks) {
  EXPECT_EQ(splaymap_compare_ints((splaymap_key)-1, 1), -1);  // signed
  EXPECT_EQ(splaymap_compare_ints(1, (splaymap_key)-1), 1);
  // With this comparison, keys that differ only above bit 31 are the same key;
  // splaymap_compare_pointers below tells the same pair apart.
  EXPECT_EQ(splaymap_compare_ints(0x100000005u, 5), 0);  // low 32 bits only
  EXPECT_EQ(splaymap_compare_ints(0x80000000u, 0x7fffffffu), -1);
  EXPECT_EQ(splaymap_compare_pointers(1, ~(splaymap_key)0), -1);  // unsigned
  EXPECT_EQ(splaymap_compare_pointers(~(splaymap_key)0, 1), 1);
  EXPECT_EQ(splaymap_compare_pointers(0x100000005u, 5), 1);
  EXPECT_EQ(splaymap_compare_pointers(7, 7), 0);
  EXPECT_LT(splaymap_compare_strings((splaymap_key) "abc", (splaymap_key) "abd"), 0);
  EXPECT_EQ(splaymap_compare_strings((splaymap_key) "abc", (splaymap_key) "abc"), 0);
}

// Allocators that count the blocks they hand out and take back.
struct Counts {
  // freed counts nodes and the tree record together, as one callback takes back both.
  int records, nodes, freed;
};

void *count_record(int size, void *arg) {
  ++((Counts *)arg)->records;
  return std::malloc((size_t)size);
}
void *count_node(int size, void *arg) {
  ++((Counts *)arg)->nodes;
  return std::malloc((size_t)size);
}
void count_free(void *block, void *arg) {
  ++((Counts *)arg)->freed;
  std::free(block);
}

TEST(SplaymapAlloc, CallbacksServeRecordAndNodes) {
  Counts c{};
  splaymap_tree *t =
      splaymap_create_typed(splaymap_compare_pointers, nullptr, nullptr, count_record,
                            count_node, count_free, &c);
  EXPECT_EQ(c.records, 1);
  // 7 and 50 have no common factor, so k * 7 % 50 gives every key from 0 to 49 once, in the
  // scattered order 0, 7, 14 and so on.
  for (splaymap_key k = 0; k < 50; ++k) splaymap_insert(t, k * 7 % 50, k);
  splaymap_insert(t, 3, 99);  // a replacement allocates nothing
  EXPECT_EQ(c.nodes, 50);
  splaymap_remove(t, 10);
  EXPECT_EQ(c.freed, 1);
  splaymap_destroy(t);
  // One node from the removal, the 49 that were left, and the tree record.
  EXPECT_EQ(c.freed, 51);

  // This creation function takes one allocator for both purposes, so the record is counted among
  // the nodes.
  Counts shared{};
  t = splaymap_create_alloc(splaymap_compare_pointers, nullptr, nullptr, count_node, count_free,
                            &shared);
  for (splaymap_key k = 0; k < 5; ++k) splaymap_insert(t, k, k);
  EXPECT_EQ(shared.nodes, 6);  // the record and five nodes
  splaymap_destroy(t);
  EXPECT_EQ(shared.freed, 6);
}

// A long random run against std::map: every operation's answer, the search
// order and the node count are checked.
TEST(Splaymap, AgreesWithAReferenceMapOverARandomRun) {
  // A fixed seed repeats the same sequence of operations on every run.
  std::mt19937 rng(11);
  std::map<splaymap_key, splaymap_value> ref;
  splaymap_tree *t = splaymap_create(splaymap_compare_pointers, nullptr, nullptr);
  for (int step = 0; step < 40000; ++step) {
    splaymap_key k = rng() % 3000;
    // Two of the five outcomes insert and one removes, so the map tends to fill while keys keep
    // being replaced, removed and put back.
    switch (rng() % 5) {
      case 0:
      case 1: {
        splaymap_value v = rng();
        splaymap_node *n = splaymap_insert(t, k, v);
        // Holds for a replaced key as well as for a new one.
        ASSERT_EQ(n, t->root);
        ref[k] = v;
        break;
      }
      case 2:
        splaymap_remove(t, k);
        ref.erase(k);
        break;
      case 3: {
        splaymap_node *n = splaymap_lookup(t, k);
        auto it = ref.find(k);
        ASSERT_EQ(n != nullptr, it != ref.end());
        if (n) ASSERT_EQ(n->value, it->second);
        break;
      }
      default: {
        splaymap_node *p = splaymap_predecessor(t, k);
        // lower_bound gives the first key not below k, so the entry before it is the largest
        // strictly below. With 10 and 20 stored and k = 20 that is 10. A missing node is compared
        // as ~0ul, which no key under 3000 equals, so it fails without being dereferenced.
        auto it = ref.lower_bound(k);
        if (it == ref.begin())
          ASSERT_EQ(p, nullptr);
        else
          ASSERT_EQ(p ? p->key : ~0ul, std::prev(it)->first);
        splaymap_node *s = splaymap_successor(t, k);
        // upper_bound skips k itself, which matches a strict successor.
        auto up = ref.upper_bound(k);
        if (up == ref.end())
          ASSERT_EQ(s, nullptr);
        else
          ASSERT_EQ(s ? s->key : ~0ul, up->first);
      }
    }
  }
  // The order and the node count are checked once, after the last step.
  EXPECT_EQ(check_order(t), ref.size());
  Keys expect;
  for (auto &kv : ref) expect.push_back(kv.first);
  EXPECT_EQ(in_order(t), expect);
  splaymap_destroy(t);
}

}  // namespace
