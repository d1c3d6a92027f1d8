// Open-addressing hash table: probing, growth and the prime table.
//
// Traps: the table must always keep an empty slot, or a search for an absent
// element would never end; insertion therefore expands at three quarters of
// the slots counting deleted markers. Expansion places entries without
// calling the equality callback, so it must never meet a marker in the fresh
// array.
#include "util/oahash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/basic.h"

namespace {

// The multiplier m for which x times (2^32 + m), shifted right by 32 + l,
// is the exact quotient x / d for every 32-bit x: the largest such,
// floor((2^(32+l) + 2^l) / d) - 2^32, with l the bit length of the prime (one
// more than the row's shift). The same l serves for d - 2, which has the same
// bit length for every row.
constexpr uint32_t oahash_multiplier(uint32_t divisor, uint32_t bits) {
  // The sum needs 128 bits, because with bits = 32 the first term is already 2^64. For divisor 7
  // and bits 3, top is 2^35 + 8 = 34359738376; divided by 7 that gives 4908534053, and less 2^32
  // it is 613566757, the 0x24924925 asserted below.
  unsigned __int128 top = ((unsigned __int128)1 << (32 + bits)) + ((unsigned __int128)1 << bits);
  // The quotient lies between 2^32 and 2^33, so taking 2^32 away leaves a value that fits the
  // 32-bit field. oahash_mod_by puts the missing 2^32 back by adding x to the high half of the
  // product.
  return (uint32_t)(top / divisor - ((unsigned __int128)1 << 32));
}

constexpr uint32_t oahash_prime_list[OAHASH_PRIME_ROWS] = {
    7,         13,        31,        61,        127,        251,        509,        1021,
    2039,      4093,      8191,      16381,     32749,      65521,      131071,     262139,
    524287,    1048573,   2097143,   4194301,   8388593,    16777213,   33554393,   67108859,
    134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u,
};

constexpr oahash_prime_row oahash_make_row(unsigned k) {
  uint32_t p = oahash_prime_list[k];
  // Row 0 shows the relation: 7 lies between 4 and 8, so bits is 3 and the stored shift is 2. A
  // prime added out of this pattern would get wrong multipliers, which is why the range is
  // asserted further down.
  uint32_t bits = k + 3;  // each prime lies between 2^(k+2) and 2^(k+3)
  return {p, oahash_multiplier(p, bits), oahash_multiplier(p - 2, bits), k + 2};
}

}  // namespace

// The rows are computed at compile time, so a table can be created by start-up code in any order.
constexpr oahash_prime_row oahash_primes[OAHASH_PRIME_ROWS] = {
#define R(k) oahash_make_row(k)
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),
    R(10), R(11), R(12), R(13), R(14), R(15), R(16), R(17), R(18), R(19),
    R(20), R(21), R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29),
#undef R
};

static_assert(oahash_primes[0].prime == 7 && oahash_primes[0].inv == 0x24924925 &&
              oahash_primes[0].inv_m2 == 0x9999999b && oahash_primes[0].shift == 2);
static_assert(oahash_primes[1].prime == 13 && oahash_primes[1].inv == 0x3b13b13c &&
              oahash_primes[1].inv_m2 == 0x745d1747 && oahash_primes[1].shift == 3);
static_assert(oahash_primes[29].prime == 4294967291u && oahash_primes[29].inv == 6 &&
              oahash_primes[29].inv_m2 == 8 && oahash_primes[29].shift == 31);

namespace {

// Checks the range that oahash_make_row takes for granted when it derives the bit length from the
// row number. The arithmetic is 64-bit because the upper bound of the last row is 2^32.
constexpr bool oahash_rows_ascend() {
  for (unsigned k = 0; k < OAHASH_PRIME_ROWS; ++k) {
    uint64_t p = oahash_primes[k].prime;
    if (p >= (uint64_t{1} << (k + 3)) || p <= (uint64_t{1} << (k + 2))) return false;
  }
  return true;
}
static_assert(oahash_rows_ascend(), "prime k must lie between 2^(k+2) and 2^(k+3)");

// The quotient is (x + hi) >> (shift + 1), but x + hi may not fit in 32 bits. Since hi never
// exceeds x, hi + ((x - hi) >> 1) gives the halved sum without overflow, and the remaining shift
// finishes the division. For x = 100 and divisor 7, hi is 14, the halved sum is 57, q is 57 >> 2 =
// 14 and the result is 100 - 98 = 2.
inline uint32_t oahash_mod_by(uint32_t x, uint32_t divisor, uint32_t inv, uint32_t shift) {
  uint32_t hi = (uint32_t)(((uint64_t)x * inv) >> 32);
  uint32_t q = (hi + ((x - hi) >> 1)) >> shift;
  return x - q * divisor;
}

// hash mod prime: the first slot of a probe sequence.
inline size_t oahash_first(uint32_t hash, unsigned index) {
  const oahash_prime_row &r = oahash_primes[index];
  return oahash_mod_by(hash, r.prime, r.inv, r.shift);
}

// 1 + hash mod (prime - 2): the step, never 0 and never a multiple of the
// prime, so the sequence visits every slot.
inline size_t oahash_step(uint32_t hash, unsigned index) {
  // The step lies between 1 and prime - 2. With a slot index below the prime, index plus step
  // stays below twice the prime, so the probe loops wrap with one subtraction instead of a
  // remainder.
  const oahash_prime_row &r = oahash_primes[index];
  return 1 + oahash_mod_by(hash, r.prime - 2, r.inv_m2, r.shift);
}

// One comparison rules out both reserved values, 0 and 1.
inline bool oahash_is_live(const void *v) { return (uintptr_t)v > OAHASH_DELETED; }

void **oahash_alloc_slots(oahash_table *t, size_t n) {
  if (t->alloc_with_arg) return (void **)t->alloc_with_arg(t->alloc_arg, n, sizeof(void *));
  return (void **)t->alloc(n, sizeof(void *));
}

// With neither callback set nothing is released here, and the blocks remain the business of
// whoever supplied the allocator.
void oahash_free_block(oahash_table *t, void *block) {
  if (t->free_fn)
    t->free_fn(block);
  else if (t->free_with_arg)
    t->free_with_arg(t->alloc_arg, block);
}

// The slots keep their old pointers after the callback has run, so the caller must wipe or free
// the array before anything looks at it again.
void oahash_delete_all(oahash_table *t) {
  if (!t->del) return;
  for (size_t i = t->size; i-- > 0;)
    if (oahash_is_live(t->slots[i])) t->del(t->slots[i]);
}

}  // namespace

const oahash_hash_fn oahash_ptr_hash_cb = oahash_ptr_hash;
const oahash_equal_fn oahash_ptr_equal_cb = oahash_ptr_equal;

// Binary search for the first row whose prime is at least n: 31 gives row 2 (31), 32 gives row 3
// (61) and 0 gives row 0 (7). When every prime is too small, low ends one past the last row.
unsigned oahash_prime_index(size_t n) {
  unsigned low = 0, high = OAHASH_PRIME_ROWS;
  while (low != high) {
    unsigned mid = low + (high - low) / 2;
    if (n > oahash_primes[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == OAHASH_PRIME_ROWS) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", (unsigned long)n);
    std::abort();
  }
  return low;
}

oahash_table *oahash_create_typed(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                  oahash_delete_fn del, oahash_alloc_fn record_alloc,
                                  oahash_alloc_fn slot_alloc, oahash_free_fn dealloc) {
  unsigned index = oahash_prime_index(size_hint);
  size_t size = oahash_primes[index].prime;
  // The record must come back zeroed: the counters, alloc_arg and the two callbacks that take an
  // argument are not assigned below. Zeroed slots likewise read as OAHASH_EMPTY.
  auto *t = (oahash_table *)record_alloc(1, sizeof(oahash_table));
  if (!t) return nullptr;
  t->slots = (void **)slot_alloc(size, sizeof(void *));
  if (!t->slots) {
    // The record is released by the same dealloc that later frees the slots, so dealloc must suit
    // both allocators.
    if (dealloc) dealloc(t);
    return nullptr;
  }
  t->hash = hash;
  t->equal = equal;
  t->del = del;
  t->alloc = slot_alloc;
  t->free_fn = dealloc;
  t->size = size;
  t->prime_index = index;
  return t;
}

oahash_table *oahash_create_alloc(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                  oahash_delete_fn del, oahash_alloc_fn alloc,
                                  oahash_free_fn dealloc) {
  return oahash_create_typed(size_hint, hash, equal, del, alloc, alloc, dealloc);
}

oahash_table *oahash_create(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                            oahash_delete_fn del) {
  return oahash_create_alloc(size_hint, hash, equal, del, mem_calloc_or_die, std::free);
}

oahash_table *oahash_try_create(size_t size_hint, oahash_hash_fn hash, oahash_equal_fn equal,
                                oahash_delete_fn del) {
  return oahash_create_alloc(size_hint, hash, equal, del, std::calloc, std::free);
}

oahash_table *oahash_create_with_arg(size_t size_hint, oahash_hash_fn hash,
                                     oahash_equal_fn equal, oahash_delete_fn del,
                                     void *alloc_arg, oahash_alloc_arg_fn alloc_with_arg,
                                     oahash_free_arg_fn free_with_arg) {
  // Here alloc and free_fn stay null from the zeroed record, which sends later allocation and
  // release through the callbacks that take alloc_arg.
  unsigned index = oahash_prime_index(size_hint);
  size_t size = oahash_primes[index].prime;
  auto *t = (oahash_table *)alloc_with_arg(alloc_arg, 1, sizeof(oahash_table));
  if (!t) return nullptr;
  t->slots = (void **)alloc_with_arg(alloc_arg, size, sizeof(void *));
  if (!t->slots) {
    if (free_with_arg) free_with_arg(alloc_arg, t);
    return nullptr;
  }
  t->hash = hash;
  t->equal = equal;
  t->del = del;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg = alloc_with_arg;
  t->free_with_arg = free_with_arg;
  t->size = size;
  t->prime_index = index;
  return t;
}

// Nothing is rehashed here. Entries already stored keep their slots, so a new hash must give them
// the same values as the old one or they can no longer be found.
void oahash_set_callbacks(oahash_table *t, oahash_hash_fn hash, oahash_equal_fn equal,
                          oahash_delete_fn del, void *alloc_arg,
                          oahash_alloc_arg_fn alloc_with_arg, oahash_free_arg_fn free_with_arg) {
  t->hash = hash;
  t->equal = equal;
  t->del = del;
  t->alloc_arg = alloc_arg;
  t->alloc_with_arg = alloc_with_arg;
  t->free_with_arg = free_with_arg;
}

// Depending on the live count, the fresh array is larger, smaller or the same size. With 61 slots,
// 40 live entries lead to 127 slots, 5 lead to 13, and 20 keep 61 and only shed the markers.
int oahash_expand(oahash_table *t) {
  void **old = t->slots;
  size_t old_size = t->size;
  size_t live = t->occupied - t->deleted;
  unsigned index = t->prime_index;
  size_t size = old_size;
  // The floor of 32 keeps small tables from being shrunk, however few entries they hold.
  size_t sparse = 8 * live > 32 ? 8 * live : 32;
  if (size < 2 * live || sparse < size) {
    index = oahash_prime_index(2 * live);
    size = oahash_primes[index].prime;
  }
  void **slots = oahash_alloc_slots(t, size);
  // The table is not written before this test, so a failed allocation leaves the old array in use.
  if (!slots) return 0;
  t->slots = slots;
  t->size = size;
  t->prime_index = index;
  t->occupied = live;
  t->deleted = 0;
  for (size_t i = 0; i < old_size; ++i) {
    void *entry = old[i];
    if (!oahash_is_live(entry)) continue;
    // The hash is not stored with the entry. The callback therefore has to accept stored entries
    // as well as the elements given to oahash_find, and give equal ones the same value.
    uint32_t hash = t->hash(entry);
    size_t at = oahash_first(hash, index);
    if (slots[at] != (void *)OAHASH_EMPTY) {
      size_t step = oahash_step(hash, index);
      do {
        if (slots[at] == (void *)OAHASH_DELETED) std::abort();
        at += step;
        if (at >= size) at -= size;
      } while (slots[at] != (void *)OAHASH_EMPTY);
    }
    slots[at] = entry;
  }
  // Slot addresses obtained before the expansion point into this block and are invalid from here
  // on.
  oahash_free_block(t, old);
  return 1;
}

// The hash must be the one t->hash would give, since expansion places entries by the callback's
// value. The loop ends because the step reaches every slot and at least one is empty.
void *oahash_find_hashed(oahash_table *t, const void *element, uint32_t hash) {
  size_t size = t->size;
  unsigned index = t->prime_index;
  ++t->searches;
  size_t at = oahash_first(hash, index);
  size_t step = 0;  // taken only when the first slot does not settle it
  for (;;) {
    void *entry = t->slots[at];
    if (entry == (void *)OAHASH_EMPTY) return nullptr;
    // A marker is passed over, not taken as the end, because the entry may have been placed
    // further along while that slot was in use. It is tested first so that the equality callback
    // never receives the address 1.
    if (entry != (void *)OAHASH_DELETED && t->equal(entry, element)) return entry;
    if (step == 0) step = oahash_step(hash, index);
    // Counts each slot passed over, markers included, not just entries with equal hashes.
    ++t->collisions;
    at += step;
    if (at >= size) at -= size;
  }
}

void *oahash_find(oahash_table *t, const void *element) {
  return oahash_find_hashed(t, element, t->hash(element));
}

void **oahash_slot_hashed(oahash_table *t, const void *element, uint32_t hash,
                          oahash_insert_mode insert) {
  // With 7 slots, an insertion at 5 occupied goes ahead (20 < 21) and leaves one slot empty; at 6
  // the table expands first (24 >= 21). This happens before the search, so even a request that
  // finds an existing entry can move the array.
  if (insert == OAHASH_INSERT && 4 * t->occupied >= 3 * t->size && !oahash_expand(t))
    return nullptr;
  size_t size = t->size;
  unsigned index = t->prime_index;
  ++t->searches;
  size_t at = oahash_first(hash, index);
  size_t step = 0;
  void **first_deleted = nullptr;
  for (;;) {
    void *entry = t->slots[at];
    if (entry == (void *)OAHASH_EMPTY) break;
    if (entry == (void *)OAHASH_DELETED) {
      // The first marker is only remembered, since an equal entry may still lie beyond it.
      // Returning it at once could store a duplicate.
      if (!first_deleted) first_deleted = &t->slots[at];
    } else if (t->equal(entry, element)) {
      return &t->slots[at];
    }
    if (step == 0) step = oahash_step(hash, index);
    ++t->collisions;
    at += step;
    if (at >= size) at -= size;
  }
  if (insert == OAHASH_NO_INSERT) return nullptr;
  // A marker on the way is reused, so the occupied count does not grow.
  if (first_deleted) {
    --t->deleted;
    *first_deleted = (void *)OAHASH_EMPTY;
    // The slot now reads 0, which is how the caller tells a new slot from one that holds an equal
    // entry.
    return first_deleted;
  }
  // The slot is counted before the caller has filled it, so leaving it at 0 would make the counts
  // disagree with the array.
  ++t->occupied;
  return &t->slots[at];
}

void **oahash_slot(oahash_table *t, const void *element, oahash_insert_mode insert) {
  return oahash_slot_hashed(t, element, t->hash(element), insert);
}

void oahash_remove_hashed(oahash_table *t, const void *element, uint32_t hash) {
  void **slot = oahash_slot_hashed(t, element, hash, OAHASH_NO_INSERT);
  if (!slot) return;
  // The callback gets the entry while it is still in its slot; the marker then keeps later entries
  // of the same probe sequence reachable. The occupied count stays as it is because it includes
  // markers.
  if (t->del) t->del(*slot);
  *slot = (void *)OAHASH_DELETED;
  ++t->deleted;
}

void oahash_remove(oahash_table *t, const void *element) {
  oahash_remove_hashed(t, element, t->hash(element));
}

void oahash_clear_slot(oahash_table *t, void **slot) {
  // Compared as integers: the address may lie anywhere.
  uintptr_t begin = (uintptr_t)t->slots;
  uintptr_t at = (uintptr_t)slot;
  // The slot is read only after its address has passed the range and alignment tests.
  if (at < begin || at >= begin + t->size * sizeof(void *) || (at - begin) % sizeof(void *) != 0 ||
      !oahash_is_live(*slot))
    std::abort();
  if (t->del) t->del(*slot);
  *slot = (void *)OAHASH_DELETED;
  ++t->deleted;
}

// An insertion from the callback may expand the array in mid-walk, so that entries are missed or
// visited twice.
void oahash_walk_fixed(oahash_table *t, oahash_walk_fn callback, void *arg) {
  for (size_t i = 0; i < t->size; ++i)
    if (oahash_is_live(t->slots[i]) && !callback(&t->slots[i], arg)) break;
}

void oahash_walk(oahash_table *t, oahash_walk_fn callback, void *arg) {
  size_t live = t->occupied - t->deleted;
  // This is the same limit oahash_expand uses, so the call does shrink the table: 61 slots with 7
  // live entries become 31. Slot addresses held from before the walk are then invalid.
  if (t->size > 32 && t->size > 8 * live) (void)oahash_expand(t);
  oahash_walk_fixed(t, callback, arg);
}

void oahash_clear(oahash_table *t) {
  // Must run before the array is freed or wiped, as the entries are reachable only through it.
  oahash_delete_all(t);
  void **fresh = nullptr;
  unsigned index = 0;
  if (t->size > 131072) {
    // A huge array left empty would make every later walk slow; start again
    // from 251 slots. Without memory for that the old array is kept, emptied.
    index = oahash_prime_index(128);
    fresh = oahash_alloc_slots(t, oahash_primes[index].prime);
  }
  if (fresh) {
    oahash_free_block(t, t->slots);
    t->slots = fresh;
    t->size = oahash_primes[index].prime;
    t->prime_index = index;
  } else {
    // All-zero bytes make every slot OAHASH_EMPTY, so the markers vanish too and both counts can
    // restart at 0.
    std::memset(t->slots, 0, t->size * sizeof(void *));
  }
  t->occupied = 0;
  t->deleted = 0;
}

void oahash_destroy(oahash_table *t) {
  if (!t) return;
  oahash_delete_all(t);
  oahash_free_block(t, t->slots);
  // The record goes last because it holds the callbacks needed to free the slots.
  oahash_free_block(t, t);
}

size_t oahash_size(const oahash_table *t) { return t->size; }

size_t oahash_count(const oahash_table *t) { return t->occupied - t->deleted; }

// Average number of slots passed over per search; it can exceed 1, as one search that passes two
// slots gives 2.0. Both counters are 32-bit and wrap.
double oahash_collision_ratio(const oahash_table *t) {
  if (t->searches == 0) return 0.0;
  return (double)t->collisions / (double)t->searches;
}

uint32_t oahash_string_hash(const void *string) {
  const auto *s = (const unsigned char *)string;
  uint32_t h = 0;
  // The arithmetic wraps modulo 2^32: "a" (97) gives 97 - 113 = -16, stored as 0xfffffff0. Reading
  // unsigned bytes keeps the result the same whether or not plain char is signed.
  for (; *s; ++s) h = h * 67 + *s - 113;
  return h;
}

int oahash_string_equal(const void *a, const void *b) {
  return std::strcmp((const char *)a, (const char *)b) == 0;
}

namespace {

// Each line changes one word using only the other two, so it can be undone and distinct triples
// stay distinct. The order and the shift counts determine every hash value, and with them the slot
// order seen by walks.
inline void oahash_mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Assembling the word from bytes makes the result independent of the host's byte order and allows
// unaligned input.
inline uint32_t oahash_le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

uint32_t oahash_ptr_hash(const void *pointer) {
  // Widened to 64 bits so that the shift by 32 below is also defined where pointers have 32 bits.
  uint64_t v = (uintptr_t)pointer;
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = 0x42135234;
  a += (uint32_t)(v >> 32);
  b += (uint32_t)v;
  oahash_mix(a, b, c);
  return c;
}

int oahash_ptr_equal(const void *a, const void *b) { return a == b; }

uint32_t oahash_mix_bytes(const void *data, uint32_t length, uint32_t initial) {
  const auto *k = (const unsigned char *)data;
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  uint32_t left = length;
  // Only whole 12-byte blocks are mixed here. A length of 27 takes two rounds and leaves 3 bytes,
  // which the switch adds to a.
  while (left >= 12) {
    a += oahash_le32(k);
    b += oahash_le32(k + 4);
    c += oahash_le32(k + 8);
    oahash_mix(a, b, c);
    k += 12;
    left -= 12;
  }
  c += length;
  // The low byte of c holds the length, so the tail's bytes 8 to 10 go above it.
  switch (left) {
    // Control enters at the last leftover byte and falls through to the first, so exactly `left`
    // bytes are read.
    case 11: c += (uint32_t)k[10] << 24; [[fallthrough]];
    case 10: c += (uint32_t)k[9] << 16; [[fallthrough]];
    case 9: c += (uint32_t)k[8] << 8; [[fallthrough]];
    case 8: b += (uint32_t)k[7] << 24; [[fallthrough]];
    case 7: b += (uint32_t)k[6] << 16; [[fallthrough]];
    case 6: b += (uint32_t)k[5] << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += (uint32_t)k[3] << 24; [[fallthrough]];
    case 3: a += (uint32_t)k[2] << 16; [[fallthrough]];
    case 2: a += (uint32_t)k[1] << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  // This round runs even when no bytes are left over, so an empty block still mixes the initial
  // value.
  oahash_mix(a, b, c);
  return c;
}
