// Ordered map of pointer-sized keys to pointer-sized values, kept as a splay
// tree (Sleator and Tarjan, "Self-Adjusting Binary Search Trees"): every
// lookup, insertion and removal first splays the tree around the key, so keys
// used recently sit near the root. Even a lookup restructures the tree.
//
// Keys and values are opaque words: integers stored in a pointer-sized field
// or pointers to the caller's data. Nothing here recurses, so degenerate
// trees of any depth are safe.
#ifndef UTIL_SPLAYMAP_H
#define UTIL_SPLAYMAP_H

#include <cstdint>

using splaymap_key = uintptr_t;
using splaymap_value = uintptr_t;

// Negative, 0 or positive as a is below, equal to or above b.
using splaymap_compare_fn = int (*)(splaymap_key a, splaymap_key b);
using splaymap_delete_key_fn = void (*)(splaymap_key key);
using splaymap_delete_value_fn = void (*)(splaymap_value value);
// Must not return null: the result is used without a test.
using splaymap_alloc_fn = void *(*)(int size, void *arg);
using splaymap_free_fn = void (*)(void *block, void *arg);

struct splaymap_node {
  splaymap_key key;
  splaymap_value value;
  splaymap_node *left;   // keys below this one
  splaymap_node *right;  // keys above this one
};

struct splaymap_tree {
  splaymap_node *root;
  splaymap_compare_fn compare;
  splaymap_delete_key_fn delete_key;      // may be null
  splaymap_delete_value_fn delete_value;  // may be null
  splaymap_alloc_fn allocate;             // nodes
  splaymap_free_fn deallocate;            // nodes and the tree record
  void *alloc_arg;
};

using splaymap_foreach_fn = int (*)(splaymap_node *node, void *arg);

void *splaymap_default_alloc(int size, void *arg);
void splaymap_default_free(void *block, void *arg);

splaymap_tree *splaymap_create(splaymap_compare_fn compare, splaymap_delete_key_fn delete_key,
                               splaymap_delete_value_fn delete_value);
splaymap_tree *splaymap_create_alloc(splaymap_compare_fn compare,
                                     splaymap_delete_key_fn delete_key,
                                     splaymap_delete_value_fn delete_value,
                                     splaymap_alloc_fn allocate, splaymap_free_fn deallocate,
                                     void *alloc_arg);
splaymap_tree *splaymap_create_typed(splaymap_compare_fn compare,
                                     splaymap_delete_key_fn delete_key,
                                     splaymap_delete_value_fn delete_value,
                                     splaymap_alloc_fn record_allocate,
                                     splaymap_alloc_fn node_allocate,
                                     splaymap_free_fn deallocate, void *alloc_arg);
void splaymap_destroy(splaymap_tree *tree);

// Inserts or replaces; the key's node becomes the root and is returned. A
// replaced key or value is released unless the new one is the same word.
splaymap_node *splaymap_insert(splaymap_tree *tree, splaymap_key key, splaymap_value value);
void splaymap_remove(splaymap_tree *tree, splaymap_key key);
// The key's node, splayed to the root, or null.
splaymap_node *splaymap_lookup(splaymap_tree *tree, splaymap_key key);
// Largest / smallest key, found without splaying; null on an empty tree.
splaymap_node *splaymap_max(splaymap_tree *tree);
splaymap_node *splaymap_min(splaymap_tree *tree);
// Largest key strictly below / smallest key strictly above the key, or null.
splaymap_node *splaymap_predecessor(splaymap_tree *tree, splaymap_key key);
splaymap_node *splaymap_successor(splaymap_tree *tree, splaymap_key key);
// Calls the callback in increasing key order; stops at and returns the first
// nonzero result; 0 when every node was visited.
int splaymap_foreach(splaymap_tree *tree, splaymap_foreach_fn callback, void *arg);

// Low 32 bits compared as signed ints.
int splaymap_compare_ints(splaymap_key a, splaymap_key b);
// Whole words compared as unsigned values.
int splaymap_compare_pointers(splaymap_key a, splaymap_key b);
// Words taken as NUL-terminated strings.
int splaymap_compare_strings(splaymap_key a, splaymap_key b);
// free() of the word; serves as either delete callback.
void splaymap_free_key(uintptr_t word);

#endif
