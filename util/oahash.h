// Open-addressing hash table of pointers with double hashing.
//
// The table keeps only pointers to the caller's entries. A slot holding 0 is
// empty and a slot holding 1 is a deleted marker, so an entry is never null
// and never the address 1. Slot counts are primes from a fixed table; the two
// remainders of every probe (hash mod p for the start, hash mod (p - 2) for
// the step) are taken with precomputed multipliers instead of a division
// (Granlund and Montgomery, "Division by Invariant Integers using
// Multiplication"). The table grows when three quarters of its slots hold
// entries or markers, and drops its markers whenever it is rehashed.
#ifndef UTIL_OAHASH_H
#define UTIL_OAHASH_H

#include <cstddef>
#include <cstdint>

using oahash_hash_fn = uint32_t (*)(const void *element);
// Called as (live entry of the table, element sought); nonzero when equal.
using oahash_equal_fn = int (*)(const void *entry, const void *element);
using oahash_delete_fn = void (*)(void *entry);
// calloc-style: zeroed memory for count elements of size bytes, or null.
using oahash_alloc_fn = void *(*)(size_t count, size_t size);
using oahash_free_fn = void (*)(void *block);
using oahash_alloc_arg_fn = void *(*)(void *arg, size_t count, size_t size);
using oahash_free_arg_fn = void (*)(void *arg, void *block);
// Walk callback: the address of a live slot and the walk's argument; a
// result of 0 stops the walk.
using oahash_walk_fn = int (*)(void **slot, void *arg);

struct oahash_table {
  oahash_hash_fn hash;
  oahash_equal_fn equal;
  oahash_delete_fn del;  // may be null: entries are then never freed here
  void **slots;
  size_t size;      // always a prime of oahash_primes
  size_t occupied;  // live entries plus deleted markers
  size_t deleted;   // deleted markers
  uint32_t searches;
  uint32_t collisions;
  oahash_alloc_fn alloc;
  oahash_free_fn free_fn;
  void *alloc_arg;
  oahash_alloc_arg_fn alloc_with_arg;
  oahash_free_arg_fn free_with_arg;
  uint32_t prime_index;
};

enum oahash_insert_mode { OAHASH_NO_INSERT = 0, OAHASH_INSERT = 1 };

// The two slot values the table keeps for itself: an empty slot and a
// deleted marker. Callers that walk the slot array themselves skip both, and
// callers that store plain values in the slots must map these two away.
constexpr uintptr_t OAHASH_EMPTY = 0;
constexpr uintptr_t OAHASH_DELETED = 1;

// One row per slot count: the prime, the multipliers for division by the
// prime and by the prime minus 2, and the shift (bit length of the prime - 1).
struct oahash_prime_row {
  uint32_t prime;
  uint32_t inv;
  uint32_t inv_m2;
  uint32_t shift;
};
constexpr unsigned OAHASH_PRIME_ROWS = 30;
extern const oahash_prime_row oahash_primes[OAHASH_PRIME_ROWS];

oahash_table *oahash_create_typed(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                  oahash_delete_fn del, oahash_alloc_fn record_alloc,
                                  oahash_alloc_fn slot_alloc, oahash_free_fn dealloc);
oahash_table *oahash_create_alloc(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                  oahash_delete_fn del, oahash_alloc_fn alloc,
                                  oahash_free_fn dealloc);
// Ends the program when memory runs out; never null.
oahash_table *oahash_create(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                            oahash_delete_fn del);
// Null when memory runs out.
oahash_table *oahash_try_create(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                oahash_delete_fn del);
oahash_table *oahash_create_with_arg(size_t size_hint, oahash_hash_fn hash,
                                     oahash_equal_fn equal, oahash_delete_fn del,
                                     void *alloc_arg, oahash_alloc_arg_fn alloc_with_arg,
                                     oahash_free_arg_fn free_with_arg);
void oahash_set_callbacks(oahash_table *table, oahash_hash_fn hash, oahash_equal_fn equal,
                          oahash_delete_fn del, void *alloc_arg,
                          oahash_alloc_arg_fn alloc_with_arg, oahash_free_arg_fn free_with_arg);

void *oahash_find_hashed(oahash_table *table, const void *element, uint32_t hash);
void *oahash_find(oahash_table *table, const void *element);
// The slot of the equal entry; when there is none, with OAHASH_INSERT a free
// slot (holding 0) that the caller must fill with the element, with
// OAHASH_NO_INSERT null. Null also when a needed expansion fails.
void **oahash_slot_hashed(oahash_table *table, const void *element, uint32_t hash,
                          oahash_insert_mode insert);
void **oahash_slot(oahash_table *table, const void *element, oahash_insert_mode insert);
void oahash_remove_hashed(oahash_table *table, const void *element, uint32_t hash);
void oahash_remove(oahash_table *table, const void *element);
// Aborts when the slot is outside the array or holds no live entry.
void oahash_clear_slot(oahash_table *table, void **slot);
// Visits live slots in slot order; never resizes, so the callback may remove.
void oahash_walk_fixed(oahash_table *table, oahash_walk_fn callback, void *arg);
// Shrinks a sparse table first (a failed shrink is ignored), then walks.
void oahash_walk(oahash_table *table, oahash_walk_fn callback, void *arg);
void oahash_clear(oahash_table *table);
void oahash_destroy(oahash_table *table);

size_t oahash_size(const oahash_table *table);
size_t oahash_count(const oahash_table *table);
double oahash_collision_ratio(const oahash_table *table);
// Row of the smallest prime not below n; aborts when n exceeds the largest.
unsigned oahash_prime_index(size_t n);
// Rehashes into a fresh array; 1 on success, 0 (table unchanged) when the
// allocation fails.
int oahash_expand(oahash_table *table);

uint32_t oahash_string_hash(const void *string);
int oahash_string_equal(const void *a, const void *b);
uint32_t oahash_ptr_hash(const void *pointer);
int oahash_ptr_equal(const void *a, const void *b);
// Bob Jenkins' 1996 hash of a byte block.
uint32_t oahash_mix_bytes(const void *data, uint32_t length, uint32_t initial);

// oahash_ptr_hash and oahash_ptr_equal as values, for tables keyed by pointer
// identity.
extern const oahash_hash_fn oahash_ptr_hash_cb;
extern const oahash_equal_fn oahash_ptr_equal_cb;

#endif
