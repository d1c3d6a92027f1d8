// The library's string-keyed hash table and the string-table builder built
// on it. Entries begin with vek_strhash_entry; owners supply a constructor
// that makes their larger entry. All memory of a table lives in its pool.
//
// Trap: the pool and the bucket array are made by the first insertion, so
// an empty table has null buckets while bucket_count is set; code that
// reads or copies the buckets itself must take a null array as empty.
#ifndef VEK_HASH_H
#define VEK_HASH_H

#include "vek/vek.h"

bool vek_hash_init_sized(vek_strhash *table, vek_strhash_new_entry_fn new_entry, uint32_t entry_size,
                         uint32_t bucket_count);
bool vek_hash_init_default(vek_strhash *table, vek_strhash_new_entry_fn new_entry, uint32_t entry_size);
void vek_hash_dispose(vek_strhash *table);
vek_strhash_entry *vek_hash_find(vek_strhash *table, const char *string, bool create, bool copy);
vek_strhash_entry *vek_hash_add_entry(vek_strhash *table, const char *string, uint64_t hash);
void vek_hash_rename(vek_strhash *table, const char *string, vek_strhash_entry *entry);
void vek_hash_replace(vek_strhash *table, vek_strhash_entry *old_entry, vek_strhash_entry *new_entry);
void *vek_hash_pool_alloc(vek_strhash *table, uint32_t size);
vek_strhash_entry *vek_hash_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *string);
void vek_hash_walk(vek_strhash *table, bool (*fn)(vek_strhash_entry *entry, void *data), void *data);
void vek_hash_set_initial_size(uint32_t n);
// Sizes TABLE, while it has no buckets yet, for ENTRIES entries: a reader
// that knows how many names it will add spares the table both an oversized
// first bucket array and the growth steps.
void vek_hash_expect(vek_strhash *table, uint32_t entries);
uint32_t vek_hash_default_size();
uint64_t vek_hash_string(const char *string);

// The string-table builder.
struct vek_string_block_entry {
  vek_strhash_entry root;
  int64_t offset;  // -1 until placed
  vek_string_block_entry *next_out;
};

struct vek_string_block {
  vek_strhash table;
  uint64_t total_size;
  vek_string_block_entry *first;
  vek_string_block_entry *last;
  uint8_t prefix_width;  // 0, 2 or 4
};

vek_string_block *_vek_string_block_create();
vek_string_block *_vek_string_block_create_prefixed(bool four_bytes);
vek_strhash_entry *_vek_string_block_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *string);
void _vek_string_block_dispose(vek_string_block *table);
int64_t _vek_string_block_intern(vek_string_block *table, const char *string, bool share, bool copy);
uint64_t _vek_string_block_size(vek_string_block *table);
bool _vek_string_block_write(vek *handle, vek_string_block *table);

#endif
