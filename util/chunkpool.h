// Object pool: a bump allocator over chunks from the system allocator.
//
// Blocks are never freed one by one; the whole pool goes at once
// (chunkpool_destroy), or everything from one block on (chunkpool_free_since).
// Small blocks come from 4064-byte ordinary chunks; a block of 512 bytes or
// more that does not fit the current chunk gets a dedicated chunk of its own,
// which remembers where the current chunk stood when it was made, so that
// freeing back to it can rewind the pool. The pool never exits the program:
// a failed system allocation gives null and leaves the pool as it was.
//
// Traps: blocks are not zeroed; chunkpool_free_since with a pointer the pool
// never handed out aborts the process.
#ifndef UTIL_CHUNKPOOL_H
#define UTIL_CHUNKPOOL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// Header of every chunk; the payload follows it directly.
struct chunkpool_chunk {
  chunkpool_chunk *older;  // next older chunk, null for the oldest
  // Null for an ordinary chunk; for a dedicated large chunk, the pool's next
  // free byte when the chunk was made (a position in an ordinary chunk).
  char *saved_pos;
};

struct chunkpool {
  char *next_free;          // next free byte of the current ordinary chunk
  uint32_t space_left;      // bytes from next_free to that chunk's end
  chunkpool_chunk *chunks;  // newest chunk; the list runs newest to oldest
};

constexpr size_t CHUNKPOOL_CHUNK_BYTES = 4064;
constexpr size_t CHUNKPOOL_HEADER_BYTES = sizeof(chunkpool_chunk);
constexpr size_t CHUNKPOOL_PAYLOAD_BYTES = CHUNKPOOL_CHUNK_BYTES - CHUNKPOOL_HEADER_BYTES;
constexpr size_t CHUNKPOOL_LARGE_MIN = 512;
constexpr size_t CHUNKPOOL_ALIGN = 8;
static_assert(CHUNKPOOL_HEADER_BYTES == 16 && CHUNKPOOL_PAYLOAD_BYTES == 4048);

inline char *chunkpool_payload(chunkpool_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + CHUNKPOOL_HEADER_BYTES;
}

// An empty pool, or null when memory runs out; its first chunk is made by
// its first allocation.
chunkpool *chunkpool_create();
// Frees every chunk, newest first, then the record. A null pool is ignored.
void chunkpool_destroy(chunkpool *pool);
// Frees every chunk and leaves the pool as chunkpool_create made it: the
// next allocation makes its first chunk again.
void chunkpool_clear(chunkpool *pool);
// Whether the pool has made no chunk yet (or was cleared since).
inline bool chunkpool_unused(const chunkpool *pool) { return pool->chunks == nullptr; }
// Releases block and every block allocated from the pool after it; aborts
// when the block lies in none of the pool's chunks.
void chunkpool_free_since(chunkpool *pool, const void *block);
// The slow path of chunkpool_alloc: a new chunk for a rounded size that does
// not fit the current one.
void *chunkpool_alloc_chunk(chunkpool *pool, size_t rounded);

// An 8-byte-aligned block of at least size bytes (0 counts as 1), or null
// when the system allocator fails or the rounded size wraps around. The
// common case is one bounds test and a pointer bump, hence inline.
inline void *chunkpool_alloc(chunkpool *pool, size_t size) {
  size_t rounded = ((size ? size : 1) + (CHUNKPOOL_ALIGN - 1)) & ~(CHUNKPOOL_ALIGN - 1);
  if (rounded + CHUNKPOOL_HEADER_BYTES < size) return nullptr;
  if (pool->space_left >= rounded) {
    char *p = pool->next_free;
    pool->next_free = p + rounded;
    pool->space_left -= static_cast<uint32_t>(rounded);
    return p;
  }
  return chunkpool_alloc_chunk(pool, rounded);
}

// A value-initialised T in the pool, or null when memory runs out. Pools
// never run destructors, so only trivially destructible records may live in
// them.
template <class T, class... Args>
T *chunkpool_new(chunkpool *pool, Args &&...args) {
  static_assert(std::is_trivially_destructible_v<T>,
                "records owned by an object pool must be trivially destructible");
  static_assert(alignof(T) <= CHUNKPOOL_ALIGN, "pool blocks are only 8-byte aligned");
  void *p = chunkpool_alloc(pool, sizeof(T));
  if (!p) return nullptr;
  return ::new (p) T{std::forward<Args>(args)...};
}

// count value-initialised Ts, or null when memory runs out or count times the
// record size overflows.
template <class T>
T *chunkpool_new_array(chunkpool *pool, size_t count) {
  static_assert(std::is_trivially_destructible_v<T>,
                "records owned by an object pool must be trivially destructible");
  static_assert(alignof(T) <= CHUNKPOOL_ALIGN, "pool blocks are only 8-byte aligned");
  size_t bytes;
  if (__builtin_mul_overflow(count, sizeof(T), &bytes)) return nullptr;
  T *p = static_cast<T *>(chunkpool_alloc(pool, bytes));
  if (!p) return nullptr;
  for (size_t i = 0; i < count; ++i) ::new (p + i) T();
  return p;
}

#endif
