// String-keyed hash table: chained buckets in a pool, grown to the next
// prime of the table below once more than three quarters full. Growth moves
// entries without copying them, keeping runs of equal hashes together so
// that entries of one name (sections of the same name) stay adjacent.
#include "vek/hash.h"

#include <cstdlib>
#include <cstring>

#include "util/chunkpool.h"
#include "vek/libvek.h"

namespace {

constexpr uint32_t k_primes[] = {
    31,        61,        127,       251,        509,        1021,       2039,       4093,
    8191,      16381,     32749,     65521,      131071,     262139,     524287,     1048573,
    2097143,   4194301,   8388593,   16777213,   33554393,   67108859,   134217689,  268435399,
    536870909, 1073741789, 2147483647, 4294967291u,
};
static_assert(sizeof k_primes / sizeof k_primes[0] == 28);

uint32_t g_default_size = 4051;

}  // namespace

uint64_t vek_hash_string(const char *string) {
  uint64_t h = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
  uint64_t len = 0;
  for (; *s; ++s, ++len) {
    uint64_t c = *s;
    h += c + (c << 17);
    h ^= h >> 2;
  }
  h += (len + (len << 17)) & 0xffffffffu;
  h ^= h >> 2;
  return h;
}

bool vek_hash_init_sized(vek_strhash *table, vek_strhash_new_entry_fn new_entry, uint32_t entry_size,
                         uint32_t bucket_count) {
  if (bucket_count == 0) bucket_count = 1;
  // The pool and the buckets are made by the first insertion: most tables
  // of archive member handles stay empty, and every record and pool chunk
  // made costs memory that is touched for the first time. Until then
  // buckets is null while bucket_count holds the size the array will have,
  // and whatever reads the buckets takes a null array as an empty table.
  table->pool = nullptr;
  table->buckets = nullptr;
  table->new_entry = new_entry;
  table->bucket_count = bucket_count;
  table->entry_count = 0;
  table->entry_size = entry_size;
  table->frozen = 0;
  return true;
}

bool vek_hash_init_default(vek_strhash *table, vek_strhash_new_entry_fn new_entry, uint32_t entry_size) {
  return vek_hash_init_sized(table, new_entry, entry_size, g_default_size);
}

void vek_hash_dispose(vek_strhash *table) {
  if (table->pool) chunkpool_destroy(table->pool);
  table->pool = nullptr;
}

// The table's pool, made on first use; null (error set) when memory runs
// out.
static chunkpool *vek_hash_pool(vek_strhash *table) {
  if (!table->pool) table->pool = chunkpool_create();
  if (!table->pool) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return table->pool;
}

void *vek_hash_pool_alloc(vek_strhash *table, uint32_t size) {
  chunkpool *pool = vek_hash_pool(table);
  if (!pool) return nullptr;
  void *p = chunkpool_alloc(pool, size ? (size + 7u) & ~7u : 8);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

vek_strhash_entry *vek_hash_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *string) {
  if (!entry) entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_strhash_entry)));
  return entry;
}

// Makes the buckets of a table that has none yet; false (error set) when
// memory runs out.
static bool vek_hash_make_buckets(vek_strhash *table) {
  if (table->buckets) return true;
  size_t bytes = (size_t)table->bucket_count * sizeof(vek_strhash_entry *);
  chunkpool *pool = vek_hash_pool(table);
  if (!pool) return false;
  table->buckets = static_cast<vek_strhash_entry **>(chunkpool_alloc(pool, bytes));
  if (!table->buckets) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  std::memset(table->buckets, 0, bytes);
  return true;
}

vek_strhash_entry *vek_hash_find(vek_strhash *table, const char *string, bool create, bool copy) {
  uint64_t h = vek_hash_string(string);
  if (!table->buckets && !create) return nullptr;
  if (table->buckets)
    for (vek_strhash_entry *e = table->buckets[h % table->bucket_count]; e; e = e->next)
    if (e->hash == h && std::strcmp(e->string, string) == 0) return e;
  if (!create) return nullptr;
  if (copy) {
    size_t len = std::strlen(string) + 1;
    if (len > 0xffffffffu - 8) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    char *c = static_cast<char *>(vek_hash_pool_alloc(table, (uint32_t)len));
    if (!c) return nullptr;
    std::memcpy(c, string, len);
    string = c;
  }
  return vek_hash_add_entry(table, string, h);
}

vek_strhash_entry *vek_hash_add_entry(vek_strhash *table, const char *string, uint64_t hash) {
  if (!vek_hash_make_buckets(table)) return nullptr;
  vek_strhash_entry *e = table->new_entry(nullptr, table, string);
  if (!e) return nullptr;
  e->string = string;
  e->hash = hash;
  uint32_t b = (uint32_t)(hash % table->bucket_count);
  e->next = table->buckets[b];
  table->buckets[b] = e;
  ++table->entry_count;
  if (table->frozen || table->entry_count <= (uint32_t)(table->bucket_count * 3u) / 4u) return e;

  uint32_t new_count = 0;
  for (uint32_t p : k_primes)
    if (p > table->bucket_count) {
      new_count = p;
      break;
    }
  if (!new_count) {
    table->frozen = 1;
    return e;
  }
  size_t bytes = (size_t)new_count * sizeof(vek_strhash_entry *);
  auto **nb = static_cast<vek_strhash_entry **>(chunkpool_alloc(table->pool, bytes));
  if (!nb) {
    table->frozen = 1;
    return e;
  }
  std::memset(nb, 0, bytes);
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    vek_strhash_entry *chain = table->buckets[i];
    while (chain) {
      // Detach the run of equal hashes at the head and push it whole.
      vek_strhash_entry *run_end = chain;
      while (run_end->next && run_end->next->hash == chain->hash) run_end = run_end->next;
      vek_strhash_entry *rest = run_end->next;
      uint64_t idx = chain->hash % new_count;
      run_end->next = nb[idx];
      nb[idx] = chain;
      chain = rest;
    }
  }
  table->buckets = nb;
  table->bucket_count = new_count;
  return e;
}

// The link that points to ENTRY in its bucket's chain, or null when the
// table does not hold it (a table without buckets holds nothing).
static vek_strhash_entry **vek_hash_link_to(vek_strhash *table, const vek_strhash_entry *entry) {
  if (!table->buckets) return nullptr;
  vek_strhash_entry **link = &table->buckets[entry->hash % table->bucket_count];
  while (*link && *link != entry) link = &(*link)->next;
  return *link ? link : nullptr;
}

void vek_hash_rename(vek_strhash *table, const char *string, vek_strhash_entry *entry) {
  vek_strhash_entry **link = vek_hash_link_to(table, entry);
  if (!link) _vek_internal_abort(__FILE__, __LINE__, "vek_hash_rename");
  *link = entry->next;
  entry->string = string;
  entry->hash = vek_hash_string(string);
  uint64_t b = entry->hash % table->bucket_count;
  entry->next = table->buckets[b];
  table->buckets[b] = entry;
}

void vek_hash_replace(vek_strhash *table, vek_strhash_entry *old_entry, vek_strhash_entry *new_entry) {
  vek_strhash_entry **link = vek_hash_link_to(table, old_entry);
  if (!link) _vek_internal_abort(__FILE__, __LINE__, "vek_hash_replace");
  *link = new_entry;
}

void vek_hash_walk(vek_strhash *table, bool (*fn)(vek_strhash_entry *entry, void *data), void *data) {
  if (!table->buckets) return;
  table->frozen = 1;
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    for (vek_strhash_entry *e = table->buckets[i]; e;) {
      vek_strhash_entry *next = e->next;
      if (!fn(e, data)) {
        table->frozen = 0;
        return;
      }
      e = next;
    }
  }
  table->frozen = 0;
}

void vek_hash_set_initial_size(uint32_t n) {
  uint64_t want = n;
  if (want > (1u << 26)) want = (1u << 26) + 1;
  uint32_t chosen = k_primes[0];
  for (uint32_t p : k_primes)
    if (p >= want) {
      chosen = p;
      break;
    }
  g_default_size = chosen;
}

uint32_t vek_hash_default_size() { return g_default_size; }

void vek_hash_expect(vek_strhash *table, uint32_t entries) {
  if (table->buckets) return;
  // Growth comes once the entries pass three quarters of the buckets.
  uint64_t want = (uint64_t)entries + entries / 3 + 1;
  for (uint32_t p : k_primes)
    if (p >= want) {
      table->bucket_count = p;
      return;
    }
}

// ---------------------------------------------------------------------------
// String-table builder

vek_strhash_entry *_vek_string_block_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *string) {
  auto *e = reinterpret_cast<vek_string_block_entry *>(entry);
  if (!e) {
    e = static_cast<vek_string_block_entry *>(vek_hash_pool_alloc(table, sizeof(vek_string_block_entry)));
    if (!e) return nullptr;
  }
  e->offset = -1;
  e->next_out = nullptr;
  return &e->root;
}

vek_string_block *_vek_string_block_create() {
  auto *t = static_cast<vek_string_block *>(vek_heap_alloc(sizeof(vek_string_block)));
  if (!t) return nullptr;
  if (!vek_hash_init_default(&t->table, _vek_string_block_new_entry, sizeof(vek_string_block_entry))) {
    std::free(t);
    return nullptr;
  }
  t->total_size = 0;
  t->first = t->last = nullptr;
  t->prefix_width = 0;
  return t;
}

vek_string_block *_vek_string_block_create_prefixed(bool four_bytes) {
  vek_string_block *t = _vek_string_block_create();
  if (t) t->prefix_width = four_bytes ? 4 : 2;
  return t;
}

void _vek_string_block_dispose(vek_string_block *table) {
  vek_hash_dispose(&table->table);
  std::free(table);
}

int64_t _vek_string_block_intern(vek_string_block *table, const char *string, bool share, bool copy) {
  vek_string_block_entry *e;
  if (share) {
    e = reinterpret_cast<vek_string_block_entry *>(vek_hash_find(&table->table, string, true, copy));
    if (!e) return -1;
    if (e->offset != -1) return e->offset;
  } else {
    e = static_cast<vek_string_block_entry *>(vek_hash_pool_alloc(&table->table, sizeof(vek_string_block_entry)));
    if (!e) return -1;
    if (copy) {
      size_t len = std::strlen(string) + 1;
      char *c = static_cast<char *>(vek_hash_pool_alloc(&table->table, (uint32_t)len));
      if (!c) return -1;
      std::memcpy(c, string, len);
      string = c;
    }
    e->root.string = string;
    e->root.next = nullptr;
    e->root.hash = 0;
    e->offset = -1;
    e->next_out = nullptr;
  }
  e->offset = (int64_t)(table->total_size + table->prefix_width);
  table->total_size += std::strlen(e->root.string) + 1 + table->prefix_width;
  if (table->last)
    table->last->next_out = e;
  else
    table->first = e;
  table->last = e;
  return e->offset;
}

uint64_t _vek_string_block_size(vek_string_block *table) { return table->total_size; }

bool _vek_string_block_write(vek *handle, vek_string_block *table) {
  for (vek_string_block_entry *e = table->first; e; e = e->next_out) {
    uint64_t n = std::strlen(e->root.string) + 1;
    unsigned char prefix[4];
    if (table->prefix_width == 4) {
      handle->target->data_store_32(n, prefix);
      if (vek_io_write(prefix, 4, handle) != 4) return false;
    } else if (table->prefix_width == 2) {
      handle->target->data_store_16(n & 0xffff, prefix);
      if (vek_io_write(prefix, 2, handle) != 2) return false;
    }
    if (vek_io_write(e->root.string, n, handle) != (int64_t)n) return false;
  }
  return true;
}
