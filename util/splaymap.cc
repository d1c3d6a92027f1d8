// Splay tree: splaying, insertion, removal and traversal without recursion.
//
// Traps: destruction reuses each doomed node's key field as the link of a
// to-be-freed list, so a key must be released before its field is
// overwritten. Replacing an entry whose new key or value is the very word it
// already holds must not release that word, or the tree would keep a freed
// pointer.
#include "util/splaymap.h"

#include <cstdlib>
#include <cstring>

#include "util/basic.h"

namespace {

// Rotates child x up over its parent p and returns x, which the caller stores
// where p was. x's inner subtree (between the two in key order) goes to p.
inline splaymap_node *splaymap_rotate_up(splaymap_node *p, splaymap_node *x) {
  if (p->left == x) {
    p->left = x->right;
    x->right = p;
  } else {
    p->right = x->left;
    x->left = p;
  }
  return x;
}

void splaymap_splay(splaymap_tree *tree, splaymap_key key) {
  if (!tree->root) return;
  for (;;) {
    splaymap_node *n = tree->root;
    int cmp1 = tree->compare(key, n->key);
    if (cmp1 == 0) return;
    splaymap_node *c = cmp1 < 0 ? n->left : n->right;
    if (!c) return;
    int cmp2 = tree->compare(key, c->key);
    splaymap_node *d = cmp2 < 0 ? c->left : c->right;
    if (cmp2 == 0 || !d) {
      tree->root = splaymap_rotate_up(n, c);
      return;
    }
    // Two steps: d first takes c's place under n, then n's place at the top.
    if (cmp1 < 0)
      n->left = splaymap_rotate_up(c, d);
    else
      n->right = splaymap_rotate_up(c, d);
    tree->root = splaymap_rotate_up(n, d);
  }
}

void splaymap_release(splaymap_tree *tree, splaymap_node *n) {
  if (tree->delete_key) tree->delete_key(n->key);
  if (tree->delete_value) tree->delete_value(n->value);
}

}  // namespace

void *splaymap_default_alloc(int size, void *arg) { return mem_alloc_or_die((size_t)size); }

void splaymap_default_free(void *block, void *arg) { std::free(block); }

splaymap_tree *splaymap_create_typed(splaymap_compare_fn compare,
                                     splaymap_delete_key_fn delete_key,
                                     splaymap_delete_value_fn delete_value,
                                     splaymap_alloc_fn record_allocate,
                                     splaymap_alloc_fn node_allocate,
                                     splaymap_free_fn deallocate, void *alloc_arg) {
  auto *tree = (splaymap_tree *)record_allocate((int)sizeof(splaymap_tree), alloc_arg);
  tree->root = nullptr;
  tree->compare = compare;
  tree->delete_key = delete_key;
  tree->delete_value = delete_value;
  tree->allocate = node_allocate;
  tree->deallocate = deallocate;
  tree->alloc_arg = alloc_arg;
  return tree;
}

splaymap_tree *splaymap_create_alloc(splaymap_compare_fn compare,
                                     splaymap_delete_key_fn delete_key,
                                     splaymap_delete_value_fn delete_value,
                                     splaymap_alloc_fn allocate, splaymap_free_fn deallocate,
                                     void *alloc_arg) {
  return splaymap_create_typed(compare, delete_key, delete_value, allocate, allocate, deallocate,
                               alloc_arg);
}

splaymap_tree *splaymap_create(splaymap_compare_fn compare, splaymap_delete_key_fn delete_key,
                               splaymap_delete_value_fn delete_value) {
  return splaymap_create_alloc(compare, delete_key, delete_value, splaymap_default_alloc,
                               splaymap_default_free, nullptr);
}

void splaymap_destroy(splaymap_tree *tree) {
  if (!tree) return;
  splaymap_node *pending = tree->root;
  if (pending) {
    splaymap_release(tree, pending);
    pending->key = 0;
  }
  // Level by level: every node on the pending list has had its key and
  // value released; its children are released and chained into the next
  // list through their key fields, then the node is freed.
  while (pending) {
    splaymap_node *next_list = nullptr;
    while (pending) {
      splaymap_node *n = pending;
      splaymap_node *children[2] = {n->left, n->right};
      for (splaymap_node *child : children) {
        if (!child) continue;
        splaymap_release(tree, child);
        child->key = (splaymap_key)next_list;
        next_list = child;
      }
      pending = (splaymap_node *)n->key;
      tree->deallocate(n, tree->alloc_arg);
    }
    pending = next_list;
  }
  tree->deallocate(tree, tree->alloc_arg);
}

splaymap_node *splaymap_insert(splaymap_tree *tree, splaymap_key key, splaymap_value value) {
  splaymap_splay(tree, key);
  splaymap_node *root = tree->root;
  int cmp = root ? tree->compare(root->key, key) : 0;
  if (root && cmp == 0) {
    // The caller may hand back the words the node already holds; releasing
    // them would leave the node pointing at freed memory.
    if (tree->delete_key && root->key != key) tree->delete_key(root->key);
    if (tree->delete_value && root->value != value) tree->delete_value(root->value);
    root->key = key;
    root->value = value;
    return root;
  }
  auto *node = (splaymap_node *)tree->allocate((int)sizeof(splaymap_node), tree->alloc_arg);
  node->key = key;
  node->value = value;
  if (!root) {
    node->left = node->right = nullptr;
  } else if (cmp < 0) {
    node->left = root;
    node->right = root->right;
    root->right = nullptr;
  } else {
    node->right = root;
    node->left = root->left;
    root->left = nullptr;
  }
  tree->root = node;
  return node;
}

void splaymap_remove(splaymap_tree *tree, splaymap_key key) {
  splaymap_splay(tree, key);
  splaymap_node *root = tree->root;
  if (!root || tree->compare(root->key, key) != 0) return;
  splaymap_node *left = root->left;
  splaymap_node *right = root->right;
  splaymap_release(tree, root);
  tree->deallocate(root, tree->alloc_arg);
  if (left) {
    tree->root = left;
    if (right) {
      while (left->right) left = left->right;
      left->right = right;
    }
  } else {
    tree->root = right;
  }
}

splaymap_node *splaymap_lookup(splaymap_tree *tree, splaymap_key key) {
  splaymap_splay(tree, key);
  if (tree->root && tree->compare(tree->root->key, key) == 0) return tree->root;
  return nullptr;
}

splaymap_node *splaymap_max(splaymap_tree *tree) {
  splaymap_node *n = tree->root;
  if (!n) return nullptr;
  while (n->right) n = n->right;
  return n;
}

splaymap_node *splaymap_min(splaymap_tree *tree) {
  splaymap_node *n = tree->root;
  if (!n) return nullptr;
  while (n->left) n = n->left;
  return n;
}

splaymap_node *splaymap_predecessor(splaymap_tree *tree, splaymap_key key) {
  splaymap_splay(tree, key);
  splaymap_node *root = tree->root;
  if (!root) return nullptr;
  if (tree->compare(root->key, key) < 0) return root;
  splaymap_node *n = root->left;
  if (!n) return nullptr;
  while (n->right) n = n->right;
  return n;
}

splaymap_node *splaymap_successor(splaymap_tree *tree, splaymap_key key) {
  splaymap_splay(tree, key);
  splaymap_node *root = tree->root;
  if (!root) return nullptr;
  if (tree->compare(root->key, key) > 0) return root;
  splaymap_node *n = root->right;
  if (!n) return nullptr;
  while (n->left) n = n->left;
  return n;
}

int splaymap_foreach(splaymap_tree *tree, splaymap_foreach_fn callback, void *arg) {
  size_t capacity = 100;
  size_t depth = 0;
  auto **stack = (splaymap_node **)mem_alloc_or_die(capacity * sizeof(splaymap_node *));
  splaymap_node *n = tree->root;
  int result = 0;
  for (;;) {
    for (; n; n = n->left) {
      if (depth == capacity) {
        capacity *= 2;
        stack = (splaymap_node **)mem_realloc_or_die(stack, capacity * sizeof(splaymap_node *));
      }
      stack[depth++] = n;
    }
    if (depth == 0) break;
    n = stack[--depth];
    result = callback(n, arg);
    if (result != 0) break;
    n = n->right;
  }
  std::free(stack);
  return result;
}

int splaymap_compare_ints(splaymap_key a, splaymap_key b) {
  auto x = (int32_t)(uint32_t)a;
  auto y = (int32_t)(uint32_t)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

int splaymap_compare_pointers(splaymap_key a, splaymap_key b) { return a < b ? -1 : a > b ? 1 : 0; }

int splaymap_compare_strings(splaymap_key a, splaymap_key b) {
  return std::strcmp((const char *)a, (const char *)b);
}

void splaymap_free_key(uintptr_t word) { std::free((void *)word); }
