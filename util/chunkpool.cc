// Object pool: chunk creation, rewinding to a mark, destruction.
//
// Rewinding relies on two orders: the chunk list is in order of creation,
// and the large chunks made while one ordinary chunk was current carry saved
// positions in that chunk that never decrease from older to newer. So the
// chunks made after a block are always a run at the head of the list.
#include "util/chunkpool.h"

#include <cstdlib>

namespace {

inline bool chunkpool_is_large(const chunkpool_chunk *chunk) { return chunk->saved_pos != nullptr; }

inline char *chunkpool_chunk_end(chunkpool_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + CHUNKPOOL_CHUNK_BYTES;
}

// Frees the chunks from head up to, not including, stop; returns stop.
chunkpool_chunk *chunkpool_free_until(chunkpool_chunk *head, chunkpool_chunk *stop) {
  while (head != stop) {
    chunkpool_chunk *older = head->older;
    std::free(head);
    head = older;
  }
  return stop;
}

}  // namespace

chunkpool *chunkpool_create() {
  // The first ordinary chunk is made by the first allocation: many pools
  // (one per archive member handle, say) are made and never used, and a
  // chunk written once costs a page fault.
  auto *pool = static_cast<chunkpool *>(std::malloc(sizeof(chunkpool)));
  if (!pool) return nullptr;
  pool->chunks = nullptr;
  pool->next_free = nullptr;
  pool->space_left = 0;
  return pool;
}

void *chunkpool_alloc_chunk(chunkpool *pool, size_t rounded) {
  if (rounded >= CHUNKPOOL_LARGE_MIN && !pool->next_free) {
    // A large chunk records a position in an ordinary chunk, so the pool's
    // first ordinary chunk is made before its first large one.
    auto *first = static_cast<chunkpool_chunk *>(std::malloc(CHUNKPOOL_CHUNK_BYTES));
    if (!first) return nullptr;
    first->older = pool->chunks;
    first->saved_pos = nullptr;
    pool->chunks = first;
    pool->next_free = chunkpool_payload(first);
    pool->space_left = CHUNKPOOL_PAYLOAD_BYTES;
  }
  if (rounded >= CHUNKPOOL_LARGE_MIN) {
    // A chunk of its own, so the current ordinary chunk stays in use for the
    // small records that follow. rounded + header cannot wrap: the caller
    // has checked that.
    auto *chunk = static_cast<chunkpool_chunk *>(std::malloc(rounded + CHUNKPOOL_HEADER_BYTES));
    if (!chunk) return nullptr;
    chunk->older = pool->chunks;
    chunk->saved_pos = pool->next_free;
    pool->chunks = chunk;
    return chunkpool_payload(chunk);
  }
  auto *chunk = static_cast<chunkpool_chunk *>(std::malloc(CHUNKPOOL_CHUNK_BYTES));
  if (!chunk) return nullptr;
  chunk->older = pool->chunks;
  chunk->saved_pos = nullptr;
  pool->chunks = chunk;
  char *p = chunkpool_payload(chunk);
  pool->next_free = p + rounded;
  pool->space_left = static_cast<uint32_t>(CHUNKPOOL_PAYLOAD_BYTES - rounded);
  return p;
}

void chunkpool_free_since(chunkpool *pool, const void *block) {
  const char *b = static_cast<const char *>(block);
  chunkpool_chunk *match = nullptr;
  chunkpool_chunk *newer_ordinary = nullptr;  // nearest ordinary chunk newer than match
  for (chunkpool_chunk *c = pool->chunks; c; c = c->older) {
    if (chunkpool_is_large(c)) {
      if (b == chunkpool_payload(c)) {
        match = c;
        break;
      }
      continue;
    }
    // Compared as addresses: the block may belong to another allocation.
    auto addr = reinterpret_cast<uintptr_t>(b);
    auto start = reinterpret_cast<uintptr_t>(c);
    if (addr > start && addr < start + CHUNKPOOL_CHUNK_BYTES) {
      match = c;
      break;
    }
    newer_ordinary = c;
  }
  if (!match) std::abort();

  if (chunkpool_is_large(match)) {
    // Back to where the pool stood when this chunk was made: the chunks
    // newer than it and the chunk itself go, and the ordinary chunk that was
    // current then is current again from the saved position on.
    chunkpool_chunk *head = match->older;
    char *saved = match->saved_pos;
    chunkpool_free_until(pool->chunks, head);
    pool->chunks = head;
    chunkpool_chunk *current = head;
    while (chunkpool_is_large(current)) current = current->older;
    pool->next_free = saved;
    pool->space_left = static_cast<uint32_t>(chunkpool_chunk_end(current) - saved);
    return;
  }

  // Every chunk down to the nearest newer ordinary chunk was made after the
  // block. The large chunks left between there and the block's own chunk
  // were made while that chunk was current; those made after the block
  // (saved position beyond it) are a run at the head and go too.
  chunkpool_chunk *head = pool->chunks;
  if (newer_ordinary) head = chunkpool_free_until(head, newer_ordinary->older);
  while (head != match && head->saved_pos > b) {
    chunkpool_chunk *older = head->older;
    std::free(head);
    head = older;
  }
  pool->chunks = head;
  pool->next_free = const_cast<char *>(b);
  pool->space_left = static_cast<uint32_t>(chunkpool_chunk_end(match) - b);
}

void chunkpool_clear(chunkpool *pool) {
  chunkpool_free_until(pool->chunks, nullptr);
  pool->chunks = nullptr;
  pool->next_free = nullptr;
  pool->space_left = 0;
}

void chunkpool_destroy(chunkpool *pool) {
  if (!pool) return;
  chunkpool_free_until(pool->chunks, nullptr);
  std::free(pool);
}
