// The library's maps and sets: owned keys and values, the reserved keys 0
// and 1 of sets, plain and sorted walks and their iterator checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace {

// Stores a small number in a pointer slot. Such keys and values own no memory, so they go only
// into containers without a free function for them.
void *as_key(uintptr_t v) { return reinterpret_cast<void *>(v); }

struct map_deleter {
  void operator()(ctf_dynhash *h) const { ctf_dynhash_free(h); }
};
using map_ptr = std::unique_ptr<ctf_dynhash, map_deleter>;

// With the default null functions the map only borrows its keys and values, which suits string
// literals and as_key numbers. Passing std::free makes it the owner, and then both must be
// malloc'd.
map_ptr string_map(ctf_free_fn key_free = nullptr, ctf_free_fn value_free = nullptr) {
  return map_ptr(ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, key_free, value_free));
}

TEST(CtfDynhash, ReplacingAnOwnedKeyKeepsTheFirst) {
  map_ptr h = string_map(std::free, std::free);
  char *first = strdup("k");
  ASSERT_EQ(ctf_dynhash_put(h.get(), first, strdup("v1")), 0);
  // Both copies are handed over to the map here, so the caller must not use or free them later.
  // The entry keeps the key pointer of the first call and takes the value of the second.
  ASSERT_EQ(ctf_dynhash_put(h.get(), strdup("k"), strdup("v2")), 0);
  const void *key = nullptr;
  void *value = nullptr;
  ASSERT_EQ(ctf_dynhash_get_entry(h.get(), "k", &key, &value), 1);
  EXPECT_EQ(key, first);
  EXPECT_STREQ(static_cast<char *>(value), "v2");
  EXPECT_EQ(ctf_dynhash_elements(h.get()), 1u);
  ctf_dynhash_erase(h.get(), "k");
  EXPECT_EQ(ctf_dynhash_get(h.get(), "k"), nullptr);
  EXPECT_EQ(ctf_dynhash_get_entry(h.get(), "k", &key, &value), 0);
}

TEST(CtfDynhash, SortedWalkThenEnd) {
  map_ptr h = string_map();
  // Put in reverse order, so that the result shows the sorting.
  ctf_dynhash_put(h.get(), const_cast<char *>("b"), as_key(2));
  ctf_dynhash_put(h.get(), const_cast<char *>("a"), as_key(1));
  ctf_iter_state *it = nullptr;
  void *k, *v;
  std::vector<std::string> got;
  int err;
  while ((err = ctf_dynhash_step_sorted(h.get(), &it, &k, &v, ctf_dynhash_compare_names, nullptr)) == 0)
    got.push_back(static_cast<char *>(k) + std::to_string(reinterpret_cast<uintptr_t>(v)));
  // The map functions return their status directly, as there is no dictionary to keep a last
  // error. At the end the iterator is released and reset to null.
  EXPECT_EQ(err, ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "b2"}));
}

TEST(CtfDynhash, DuplicatedSortedWalkGoesOnAlone) {
  map_ptr h = string_map();
  for (const char *s : {"c", "a", "b"}) ctf_dynhash_put(h.get(), const_cast<char *>(s), as_key(1));
  ctf_iter_state *it = nullptr;
  void *k;
  // One step is taken before the copy, so both walks have "a" behind them and each still has to
  // give "bc". The first walk runs to its end, and releases its iterator, before the copy goes on;
  // shared state would show here.
  ASSERT_EQ(ctf_dynhash_step_sorted(h.get(), &it, &k, nullptr, ctf_dynhash_compare_names, nullptr), 0);
  ctf_iter_state *copy = ctf_iter_dup(it);
  ASSERT_NE(copy, nullptr);
  std::string a, b;
  while (ctf_dynhash_step_sorted(h.get(), &it, &k, nullptr, ctf_dynhash_compare_names, nullptr) == 0)
    a += static_cast<char *>(k);
  while (ctf_dynhash_step_sorted(h.get(), &copy, &k, nullptr, ctf_dynhash_compare_names, nullptr) == 0)
    b += static_cast<char *>(k);
  EXPECT_EQ(a, "bc");
  EXPECT_EQ(b, "bc");
  EXPECT_EQ(copy, nullptr);
}

TEST(CtfDynhash, ForeignAndEmptyWalks) {
  map_ptr h = string_map(), other = string_map();
  ctf_dynhash_put(h.get(), const_cast<char *>("x"), as_key(1));
  ctf_iter_state *it = nullptr;
  // An empty map ends at the first call and leaves no iterator to free.
  EXPECT_EQ(ctf_dynhash_step(other.get(), &it, nullptr, nullptr), ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);

  ASSERT_EQ(ctf_dynhash_step(h.get(), &it, nullptr, nullptr), 0);
  // The wrong map is reported even though it is empty, so the owner is checked before the entries.
  EXPECT_EQ(ctf_dynhash_step(other.get(), &it, nullptr, nullptr), ECTF_NEXT_WRONGFP);
  ctf_iter_free(it);

  ctf_dynset *s = ctf_dynset_new(oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  ctf_dynset_add(s, as_key(9));
  it = nullptr;
  ASSERT_EQ(ctf_dynset_step(s, &it, nullptr), 0);
  // This iterator belongs to another container and another kind of walk; the kind is checked
  // first. It is not freed on refusal, so the caller still has to do it.
  EXPECT_EQ(ctf_dynhash_step(h.get(), &it, nullptr, nullptr), ECTF_NEXT_WRONGFUN);
  EXPECT_NE(it, nullptr);
  ctf_iter_free(it);
  ctf_dynset_free(s);
}

TEST(CtfDynhash, WalksByCallback) {
  map_ptr h(ctf_dynhash_new_sized(100, ctf_hash_key_int, ctf_equal_key_int, nullptr, nullptr));
  for (uintptr_t i = 1; i <= 10; ++i) ctf_dynhash_put(h.get(), as_key(i), as_key(i * 10));
  uintptr_t sum = 0;
  ctf_dynhash_each(
      h.get(), [](void *, void *v, void *arg) { *static_cast<uintptr_t *>(arg) += reinterpret_cast<uintptr_t>(v); },
      &sum);
  // The values are ten times the keys: 10 * (1 + ... + 10) = 550.
  EXPECT_EQ(sum, 550u);
  auto is_seven = [](void *k, void *, void *) { return int(reinterpret_cast<uintptr_t>(k) == 7); };
  // The result is the matching key, 7, and not its value, 70.
  EXPECT_EQ(ctf_dynhash_find_first(h.get(), is_seven, nullptr), as_key(7));
  auto is_even = [](void *k, void *, void *) { return int(reinterpret_cast<uintptr_t>(k) % 2 == 0); };
  ctf_dynhash_erase_if(h.get(), is_even, nullptr);
  // The five even keys from 2 to 10 are gone.
  EXPECT_EQ(ctf_dynhash_elements(h.get()), 5u);
  EXPECT_EQ(ctf_dynhash_get_type(h.get(), as_key(3)), 30u);
  // A missing key gives 0, so a stored 0 could not be told from it.
  EXPECT_EQ(ctf_dynhash_get_type(h.get(), as_key(4)), 0u);
  ctf_dynhash_clear(h.get());
  EXPECT_EQ(ctf_dynhash_elements(h.get()), 0u);
}

TEST(CtfDynhash, PairKeys) {
  int x, y;
  // p2 equals p1 in content but not in address, and p3 has the pointers swapped: keys are compared
  // by what they hold, in order. The map keeps only the address of p1, so the pairs are declared
  // before it and outlive it.
  ctf_ptr_pair p1{&x, &y}, p2{&x, &y}, p3{&y, &x};
  map_ptr h(ctf_dynhash_new(ctf_hash_key_pair, ctf_equal_key_pair, nullptr, nullptr));
  ctf_dynhash_put(h.get(), &p1, as_key(1));
  EXPECT_EQ(ctf_dynhash_get(h.get(), &p2), as_key(1));
  EXPECT_EQ(ctf_dynhash_get(h.get(), &p3), nullptr);
  ctf_id_ptr_pair i1{5, &x}, i2{5, &x}, i3{6, &x};
  map_ptr g(ctf_dynhash_new(ctf_hash_key_id_pair, ctf_equal_key_id_pair, nullptr, nullptr));
  ctf_dynhash_put(g.get(), &i1, as_key(1));
  EXPECT_EQ(ctf_dynhash_get(g.get(), &i2), as_key(1));
  EXPECT_EQ(ctf_dynhash_get(g.get(), &i3), nullptr);
}

TEST(CtfDynset, KeysZeroAndOneComeBackAsThemselves) {
  ctf_dynset *s = ctf_dynset_new(oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  ASSERT_NE(s, nullptr);
  // 0 and 1 are reserved in the underlying table, so the set has to translate them on the way in
  // and out.
  for (uintptr_t k : {0, 1, 5}) ASSERT_EQ(ctf_dynset_add(s, as_key(k)), 0);
  EXPECT_EQ(ctf_dynset_elements(s), 3u);
  // Starts as another value because the expected key 0 is a null pointer: an output that was never
  // written would otherwise go unnoticed.
  const void *orig = as_key(99);
  EXPECT_EQ(ctf_dynset_contains(s, as_key(0), &orig), 1);
  EXPECT_EQ(orig, as_key(0));
  EXPECT_EQ(ctf_dynset_get(s, as_key(1)), as_key(1));
  EXPECT_EQ(ctf_dynset_contains(s, as_key(2), nullptr), 0);
  // Collected in a std::set because a plain walk promises no order.
  std::set<uintptr_t> walked;
  ctf_iter_state *it = nullptr;
  void *k;
  while (ctf_dynset_step(s, &it, &k) == 0) walked.insert(reinterpret_cast<uintptr_t>(k));
  EXPECT_EQ(walked, (std::set<uintptr_t>{0, 1, 5}));
  EXPECT_TRUE(walked.count(reinterpret_cast<uintptr_t>(ctf_dynset_any(s))));
  ctf_dynset_erase(s, as_key(0));
  EXPECT_EQ(ctf_dynset_contains(s, as_key(0), nullptr), 0);
  EXPECT_EQ(ctf_dynset_elements(s), 2u);
  ctf_dynset_free(s);
}

TEST(CtfDynset, AddingAnOwnedKeyAgainFreesTheOld) {
  ctf_dynset *s = ctf_dynset_new(oahash_string_hash, oahash_string_equal, std::free);
  char *a = strdup("same"), *b = strdup("same");
  ctf_dynset_add(s, a);
  ctf_dynset_add(s, b);
  // Unlike the map, the set keeps the newer key, so the pointer a must not be used after the
  // second add.
  EXPECT_EQ(ctf_dynset_get(s, "same"), b);
  EXPECT_EQ(ctf_dynset_elements(s), 1u);
  ctf_dynset_free(s);
}

}  // namespace
