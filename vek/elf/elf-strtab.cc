// The ELF string-table builder: section names, symbol names and dynamic
// strings are added one at a time, stored once each, counted by
// reference, and laid out with tail merging ("bcd" and "d" live inside
// "abcd").
//
// Traps: an entry's index is fixed when it is added and its offset only
// after layout, so callers keep the index; every reference taken must be
// consumed by asking for the final offset before the table is written; a
// rollback forgets the entries added after the snapshot, so a forgotten
// string that comes back gets a new index. Misuse is reported with the
// library's non-fatal assertion report and work goes on.
//
// The builder keeps its own hash table (open addressing over one array of
// slots) and its entries in one array, because a table of a million names
// is built one insertion at a time: no allocation per string, one probe of
// one cache line in the common case, and growth that walks memory in order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "vek/elf/elf-write.h"
#include "vek/libvek.h"

struct elf_strtab_block {
  elf_strtab_block *next;
};

namespace {

constexpr uintptr_t k_initial_slots = 64;
constexpr uint32_t k_initial_hash_bits = 7;  // 128 slots: 64 strings at half load
constexpr uint32_t k_max_hash_bits = 32;     // positions come from a 32-bit hash
constexpr size_t k_block_size = 64 * 1024;
constexpr size_t k_max_length = 0x7ffffffe;  // LEN holds the length plus its NUL in 31 bits

// Layout has run once finished_size is set.
bool laid_out(const elf_strtab_pool *t) { return t->finished_size != 0; }

uint64_t load_le64(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

uint32_t load_le32(const unsigned char *p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

// A string's hash, eight bytes a step. The upper half of the mixed value
// is kept: it picks the slot (its top bits) and tells most strings of one
// slot run apart without reading them.
uint32_t strtab_hash(const char *string, size_t length) {
  constexpr uint64_t m = 0x9e3779b97f4a7c15ull;
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  size_t n = length;
  uint64_t h = (uint64_t)n * m;
  for (; n >= 8; s += 8, n -= 8) {
    h = (h ^ load_le64(s)) * m;
    h ^= h >> 31;
  }
  // The last 1..7 bytes, read without passing the end: two overlapping
  // words, or the first, middle and last byte.
  uint64_t w = 0;
  if (n >= 4)
    w = (uint64_t)load_le32(s) << 32 | load_le32(s + n - 4);
  else if (n > 0)
    w = (uint64_t)s[0] << 16 | (uint64_t)s[n / 2] << 8 | s[n - 1];
  h = (h ^ w) * m;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return (uint32_t)(h >> 32);
}

// A slot: hash in the upper 32 bits, entry index in the lower; 0 is empty
// (entry 0 never goes into the table).
uint32_t slot_index(uint64_t slot) { return (uint32_t)slot; }
uint32_t slot_hash(uint64_t slot) { return (uint32_t)(slot >> 32); }
uint64_t slot_home(uint32_t hash, uint32_t bits) { return hash >> (32 - bits); }

// Moves the hash table to 2^BITS slots. The old slots are walked in order
// and, positions being the top bits of the hash, land nearly in order in
// the new table.
bool strtab_rehash(elf_strtab_pool *t, uint32_t bits) {
  if (bits > k_max_hash_bits) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  uint64_t count = (uint64_t)1 << bits, mask = count - 1;
  auto *slots = static_cast<uint64_t *>(vek_heap_alloc_zeroed(count * sizeof(uint64_t)));
  if (!slots) return false;
  uint64_t old_count = t->u.hash_slots ? (uint64_t)1 << t->hash_bits : 0;
  for (uint64_t i = 0; i < old_count; ++i) {
    uint64_t s = t->u.hash_slots[i];
    if (s == 0) continue;
    uint64_t p = slot_home(slot_hash(s), bits);
    while (slots[p] != 0) p = (p + 1) & mask;
    slots[p] = s;
  }
  std::free(t->u.hash_slots);
  t->u.hash_slots = slots;
  t->hash_bits = bits;
  return true;
}

// Takes entry INDEX out of the hash table. The slots after it in its run
// move back into the hole when their home allows, so that no probe ever
// stops early at a gap.
void strtab_unhash(elf_strtab_pool *t, uintptr_t index) {
  const elf_strtab_entry &e = t->entries[index];
  uint32_t bits = t->hash_bits;
  uint64_t mask = ((uint64_t)1 << bits) - 1;
  uint64_t p = slot_home(strtab_hash(e.string, (size_t)e.len - 1), bits);
  for (; slot_index(t->u.hash_slots[p]) != index; p = (p + 1) & mask)
    if (t->u.hash_slots[p] == 0) return;
  uint64_t hole = p;
  for (uint64_t q = (p + 1) & mask; t->u.hash_slots[q] != 0; q = (q + 1) & mask) {
    uint64_t home = slot_home(slot_hash(t->u.hash_slots[q]), bits);
    if (((q - home) & mask) >= ((q - hole) & mask)) {
      t->u.hash_slots[hole] = t->u.hash_slots[q];
      hole = q;
    }
  }
  t->u.hash_slots[hole] = 0;
}

bool strtab_grow_entries(elf_strtab_pool *t, uintptr_t slots) {
  if (slots <= t->slot_count) return true;
  if (slots > ~(uintptr_t)0 / sizeof(elf_strtab_entry)) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  void *grown = vek_heap_resize(t->entries, (uint64_t)slots * sizeof(elf_strtab_entry));
  if (!grown) return false;
  t->entries = static_cast<elf_strtab_entry *>(grown);
  t->slot_count = slots;
  return true;
}

// A copy of SIZE bytes of STRING in the table's blocks. Strings of more
// than a quarter block get a block of their own, so the current block
// keeps its room.
const char *strtab_copy(elf_strtab_pool *t, const char *string, size_t size) {
  if (size > t->block_left) {
    bool own = size > k_block_size / 4;
    size_t room = own ? size : k_block_size;
    auto *b = static_cast<elf_strtab_block *>(vek_heap_alloc((uint64_t)sizeof(elf_strtab_block) + room));
    if (!b) return nullptr;
    b->next = t->blocks;
    t->blocks = b;
    char *c = reinterpret_cast<char *>(b + 1);
    if (own) {
      std::memcpy(c, string, size);
      return c;
    }
    t->block_next = c;
    t->block_left = room;
  }
  char *c = t->block_next;
  std::memcpy(c, string, size);
  t->block_next += size;
  t->block_left -= size;
  return c;
}

// Layout sorts the kept strings by reversed text, which puts every string
// right before the longer strings that end with it. An item carries eight
// characters of its string, counted from DEPTH characters before its end
// backwards, as one number (0 past the start), so that the sort is a radix
// sort on that number; strings with equal numbers are sorted again on the
// next eight characters.
struct sort_item {
  uint64_t key;
  uint32_t index;
  int32_t length;  // without the NUL
};

uint64_t tail_key(const char *string, int32_t length, int32_t depth) {
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  int32_t left = length - depth;
  if (left >= 8) return load_le64(s + left - 8);
  uint64_t key = 0;
  for (int32_t k = 0; k < left; ++k) key |= (uint64_t)s[left - 1 - k] << (56 - 8 * k);
  return key;
}

// Below this many items a comparison sort beats the counting passes; past
// this many rounds of counting the rest of a group is sorted by comparison
// too, which bounds the recursion.
constexpr size_t k_small_sort = 32;
constexpr int k_max_radix_rounds = 8;

struct tail_sorter {
  const elf_strtab_entry *entries;

  // Reversed-text order of two items whose keys were taken at DEPTH: the
  // keys, then the characters after them eight at a time (as keys, whose
  // order is that of the characters), then the shorter first. Past the
  // start of a string its key holds zeros, below any character.
  bool before(const sort_item &a, const sort_item &b, int32_t depth) const {
    if (a.key != b.key) return a.key < b.key;
    const char *s = entries[a.index].string, *t = entries[b.index].string;
    int32_t n = std::max(a.length, b.length);
    for (int32_t d = depth + 8; d < n; d += 8) {
      uint64_t x = tail_key(s, a.length, d), y = tail_key(t, b.length, d);
      if (x != y) return x < y;
    }
    return a.length < b.length;
  }

  void compare_sort(sort_item *a, size_t n, int32_t depth) const {
    std::sort(a, a + n, [&](const sort_item &x, const sort_item &y) { return before(x, y, depth); });
  }

  // How far past DEPTH + 8 the items of a group with one key at DEPTH
  // share their tails: the depth at which their keys first differ (or the
  // shortest runs out). Groups of names that end alike for dozens of
  // characters are then sorted from there, not eight characters a round.
  int32_t common_tail(const sort_item *a, size_t n, int32_t depth) const {
    const char *first = entries[a[0].index].string;
    int32_t d = a[0].length;
    for (size_t k = 1; k < n; ++k) d = std::min(d, a[k].length);
    for (size_t k = 1; k < n; ++k) {
      const char *s = entries[a[k].index].string;
      int32_t e = depth + 8;
      while (e < d && tail_key(s, a[k].length, e) == tail_key(first, a[0].length, e)) e += 8;
      if (e < d) d = e;
    }
    return std::max(d, depth + 8);
  }

  // Sorts A by key (least significant byte first, skipping the bytes all
  // items share), then each group of equal keys on the next characters.
  // TMP has room for N items; COUNTS, for 8 x 256 counters, is shared by
  // all levels (each is done with it before it sorts its groups).
  void sort(sort_item *a, sort_item *tmp, size_t n, int32_t depth, size_t (*counts)[256], int round) const {
    if (n < 2) return;
    if (n <= k_small_sort || round >= k_max_radix_rounds) {
      compare_sort(a, n, depth);
      return;
    }
    std::memset(counts, 0, 8 * sizeof(size_t[256]));
    for (size_t i = 0; i < n; ++i) {
      uint64_t k = a[i].key;
      for (int b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xff];
    }
    sort_item *from = a, *to = tmp;
    for (int b = 0; b < 8; ++b) {
      size_t *c = counts[b];
      if (c[(from[0].key >> (8 * b)) & 0xff] == n) continue;
      size_t sum = 0;
      for (int v = 0; v < 256; ++v) {
        size_t here = c[v];
        c[v] = sum;
        sum += here;
      }
      for (size_t i = 0; i < n; ++i) to[c[(from[i].key >> (8 * b)) & 0xff]++] = from[i];
      std::swap(from, to);
    }
    if (from != a) std::memcpy(a, from, n * sizeof(sort_item));
    // Equal keys hold strings of at least DEPTH + 8 characters (a shorter
    // one has zeros where the other has characters).
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && a[j].key == a[i].key) ++j;
      if (j - i > 1) {
        uint64_t key = a[i].key;
        int32_t next = j - i > k_small_sort ? common_tail(a + i, j - i, depth) : depth + 8;
        for (size_t k = i; k < j; ++k) a[k].key = tail_key(entries[a[k].index].string, a[k].length, next);
        sort(a + i, tmp + i, j - i, next, counts, round + 1);
        for (size_t k = i; k < j; ++k) a[k].key = key;
      }
      i = j;
    }
  }
};

// Does ITEM end HOLDER (both keys taken at the end of their strings)?
bool is_tail_of(const sort_item &item, const sort_item &holder, const elf_strtab_entry *entries) {
  if (item.length >= holder.length) return false;
  if (item.length < 8) {
    uint64_t mask = ~(uint64_t)0 << (64 - 8 * item.length);
    return (holder.key & mask) == item.key;
  }
  if (holder.key != item.key) return false;
  const char *s = entries[item.index].string;
  const char *h = entries[holder.index].string + (holder.length - item.length);
  return std::memcmp(s, h, (size_t)item.length - 8) == 0;
}

}  // namespace

elf_strtab_pool *_vek_elf_strtab_create() {
  auto *t = static_cast<elf_strtab_pool *>(vek_heap_alloc(sizeof(elf_strtab_pool)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->entries = static_cast<elf_strtab_entry *>(vek_heap_alloc(k_initial_slots * sizeof(elf_strtab_entry)));
  if (!t->entries || !strtab_rehash(t, k_initial_hash_bits)) {
    std::free(t->entries);
    std::free(t);
    return nullptr;
  }
  t->slot_count = k_initial_slots;
  t->entry_count = 1;
  t->entries[0] = {nullptr, 0, 0};
  return t;
}

void _vek_elf_strtab_destroy(elf_strtab_pool *t) {
  if (!t) return;
  std::free(t->u.hash_slots);
  std::free(t->entries);
  for (elf_strtab_block *b = t->blocks; b;) {
    elf_strtab_block *next = b->next;
    std::free(b);
    b = next;
  }
  std::free(t);
}

bool _vek_elf_strtab_reserve(elf_strtab_pool *t, uintptr_t count) {
  VEK_ASSERT(!laid_out(t));
  if (laid_out(t)) return false;
  if (count > UINT32_MAX - t->entry_count) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  uint64_t need = (uint64_t)t->entry_count + count;
  uint32_t bits = t->hash_bits;
  while (bits < k_max_hash_bits && ((uint64_t)1 << bits) < 2 * need) ++bits;
  return strtab_grow_entries(t, (uintptr_t)need) && (bits == t->hash_bits || strtab_rehash(t, bits));
}

void _vek_elf_strtab_prefetch(const elf_strtab_pool *t, const char *string) {
  if (laid_out(t) || !*string) return;
  size_t length = std::strlen(string);
  if (length > k_max_length) return;
  __builtin_prefetch(&t->u.hash_slots[slot_home(strtab_hash(string, length), t->hash_bits)]);
}

uintptr_t _vek_elf_strtab_insert(elf_strtab_pool *t, const char *string, bool copy) {
  if (!*string) return 0;
  // A string added after layout would have no place: refused.
  VEK_ASSERT(!laid_out(t));
  if (laid_out(t)) return ELF_STRTAB_NO_INDEX;
  size_t length = std::strlen(string);
  // A longer string has no length for LEN; storing it cut short would
  // write a string without its NUL.
  VEK_ASSERT(length <= k_max_length);
  if (length > k_max_length) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return ELF_STRTAB_NO_INDEX;
  }
  uint32_t hash = strtab_hash(string, length);
  uint64_t mask = ((uint64_t)1 << t->hash_bits) - 1;
  uint64_t p = slot_home(hash, t->hash_bits);
  for (uint64_t s; (s = t->u.hash_slots[p]) != 0; p = (p + 1) & mask) {
    if (slot_hash(s) != hash) continue;
    elf_strtab_entry &e = t->entries[slot_index(s)];
    if ((size_t)e.len == length + 1 && std::memcmp(e.string, string, length) == 0) {
      ++e.refcount;
      return slot_index(s);
    }
  }
  // A new string. The table stays at most half full, which keeps runs of
  // slots short.
  if (t->entry_count >= UINT32_MAX) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return ELF_STRTAB_NO_INDEX;
  }
  if (t->entry_count == t->slot_count && !strtab_grow_entries(t, t->slot_count * 2)) return ELF_STRTAB_NO_INDEX;
  if ((uint64_t)t->entry_count * 2 > mask + 1) {
    if (!strtab_rehash(t, t->hash_bits + 1)) return ELF_STRTAB_NO_INDEX;
    mask = ((uint64_t)1 << t->hash_bits) - 1;
    p = slot_home(hash, t->hash_bits);
    while (t->u.hash_slots[p] != 0) p = (p + 1) & mask;
  }
  const char *stored = copy ? strtab_copy(t, string, length + 1) : string;
  if (!stored) return ELF_STRTAB_NO_INDEX;
  uintptr_t index = t->entry_count++;
  t->entries[index] = {stored, (int32_t)(length + 1), 1};
  t->u.hash_slots[p] = (uint64_t)hash << 32 | index;
  return index;
}

void _vek_elf_strtab_ref(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index == ELF_STRTAB_NO_INDEX) return;
  VEK_ASSERT(!laid_out(t));
  VEK_ASSERT(index < t->entry_count);
  if (laid_out(t) || index >= t->entry_count) return;
  ++t->entries[index].refcount;
}

void _vek_elf_strtab_unref(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index == ELF_STRTAB_NO_INDEX) return;
  VEK_ASSERT(!laid_out(t));
  VEK_ASSERT(index < t->entry_count);
  if (laid_out(t) || index >= t->entry_count) return;
  elf_strtab_entry &e = t->entries[index];
  // An unreference of a count already at 0 is a caller error; the count
  // stays 0 rather than wrapping into a huge reference count.
  VEK_ASSERT(e.refcount > 0);
  if (e.refcount > 0) --e.refcount;
}

uint32_t _vek_elf_strtab_ref_count(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index >= t->entry_count) return 0;
  return t->entries[index].refcount;
}

void _vek_elf_strtab_clear_refs(elf_strtab_pool *t) {
  for (uintptr_t i = 1; i < t->entry_count; ++i) t->entries[i].refcount = 0;
}

elf_strtab_saved *_vek_elf_strtab_snapshot(elf_strtab_pool *t) {
  uint64_t bytes = sizeof(elf_strtab_saved) + (uint64_t)t->entry_count * sizeof(uint32_t);
  auto *saved = static_cast<elf_strtab_saved *>(vek_heap_alloc(bytes));
  if (!saved) return nullptr;
  saved->entry_count = t->entry_count;
  saved->refcounts[0] = 0;
  for (uintptr_t i = 1; i < t->entry_count; ++i) saved->refcounts[i] = t->entries[i].refcount;
  return saved;
}

void _vek_elf_strtab_rollback(elf_strtab_pool *t, const elf_strtab_saved *saved) {
  // Layout has dropped the hash table: nothing to roll back into.
  VEK_ASSERT(!laid_out(t));
  if (laid_out(t)) return;
  uintptr_t count = saved ? saved->entry_count : 1;
  VEK_ASSERT(count <= t->entry_count);
  if (count > t->entry_count) return;
  for (uintptr_t i = t->entry_count; i-- > count;) strtab_unhash(t, i);
  t->entry_count = count;
  for (uintptr_t i = 1; i < count; ++i) t->entries[i].refcount = saved->refcounts[i];
}

uintptr_t _vek_elf_strtab_total_size(const elf_strtab_pool *t) {
  return t->finished_size ? t->finished_size : t->entry_count;
}

uintptr_t _vek_elf_strtab_entry_count(const elf_strtab_pool *t) { return t->entry_count; }

void _vek_elf_strtab_layout(elf_strtab_pool *t) {
  VEK_ASSERT(!laid_out(t));
  if (laid_out(t)) return;
  // Nothing is added after layout. The hash table's memory, at least two
  // slots of eight bytes per entry, is the sort's scratch space and then
  // the offsets (for a merged tail, first its holder's index).
  uintptr_t count = t->entry_count;
  uintptr_t *offsets = t->u.offsets;
  static_assert(sizeof(uintptr_t) <= sizeof(uint64_t));
  VEK_ASSERT(count <= (uint64_t)1 << t->hash_bits);
  offsets[0] = 0;
  if (count < 2) {
    t->finished_size = 1;
    return;
  }
  // The referenced entries in index order; unreferenced ones are dropped.
  elf_strtab_entry *entries = t->entries;
  auto *items = static_cast<sort_item *>(vek_heap_alloc((uint64_t)count * sizeof(sort_item)));
  size_t n = 0;
  for (uintptr_t i = 1; i < count; ++i) {
    elf_strtab_entry &e = entries[i];
    if (e.refcount == 0) {
      e.len = 0;
      continue;
    }
    if (items) {
      int32_t length = e.len - 1;
      items[n++] = {tail_key(e.string, length, 0), (uint32_t)i, length};
    }
  }
  // Without room to sort, every string keeps a place of its own.
  if (items && n > 0) {
    tail_sorter sorter{entries};
    static_assert(sizeof(sort_item) == 2 * sizeof(uint64_t) && alignof(sort_item) <= alignof(uint64_t));
    auto *counts = static_cast<size_t(*)[256]>(std::malloc(8 * sizeof(size_t[256])));
    if (counts && n <= ((uint64_t)1 << t->hash_bits) / 2)
      sorter.sort(items, reinterpret_cast<sort_item *>(t->u.hash_slots), n, 0, counts, 0);
    else
      sorter.compare_sort(items, n, 0);
    std::free(counts);
    // Tails: walking from the end, a string that ends its holder lives in it.
    size_t holder = n - 1;
    for (size_t i = n - 1; i-- > 0;) {
      if (is_tail_of(items[i], items[holder], entries)) {
        uint32_t index = items[i].index;
        offsets[index] = items[holder].index;
        entries[index].len = -entries[index].len;
      } else {
        holder = i;
      }
    }
  }
  std::free(items);

  uintptr_t size = 1;
  for (uintptr_t i = 1; i < count; ++i) {
    const elf_strtab_entry &e = entries[i];
    if (e.len < 0) continue;
    // A dropped string answers 0, should anyone still ask.
    offsets[i] = e.len == 0 ? 0 : size;
    size += (uintptr_t)e.len;
  }
  for (uintptr_t i = 1; i < count; ++i) {
    const elf_strtab_entry &e = entries[i];
    if (e.len >= 0) continue;
    uintptr_t h = offsets[i];
    offsets[i] = offsets[h] + (uintptr_t)entries[h].len - (uintptr_t)(-(int64_t)e.len);
  }
  t->finished_size = size;
}

uintptr_t _vek_elf_strtab_final_offset(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0) return 0;
  VEK_ASSERT(index < t->entry_count);
  VEK_ASSERT(laid_out(t));
  if (index >= t->entry_count) return 0;
  elf_strtab_entry &e = t->entries[index];
  VEK_ASSERT(e.refcount > 0);
  if (e.refcount > 0) --e.refcount;
  return t->u.offsets[index];
}

const char *_vek_elf_strtab_string(elf_strtab_pool *t, uintptr_t index, uintptr_t *offset) {
  if (index == 0) return nullptr;
  VEK_ASSERT(index < t->entry_count);
  VEK_ASSERT(laid_out(t));
  if (index >= t->entry_count) return nullptr;
  const elf_strtab_entry &e = t->entries[index];
  if (e.refcount == 0) return nullptr;
  if (offset) *offset = t->u.offsets[index];
  return e.string;
}

bool _vek_elf_strtab_write(vek *file, elf_strtab_pool *t) {
  // Writes go through a local buffer of up to 1 MiB: a table of tens of
  // megabytes then costs a few dozen i/o calls rather than one per string
  // or per stdio block.
  constexpr uint64_t k_max_buffer = 1 << 20;
  const size_t capacity = (size_t)std::min<uint64_t>(std::max<uint64_t>(t->finished_size, 1), k_max_buffer);
  std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[capacity]);
  if (!storage) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  unsigned char *buffer = storage.get();
  size_t used = 0;
  uint64_t total = 0;
  auto put = [&](const void *data, size_t size) {
    total += size;
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
      if (used == capacity) {
        if (vek_io_write(buffer, used, file) != (int64_t)used) return false;
        used = 0;
      }
      if (used == 0 && size >= capacity) {
        if (vek_io_write(p, size, file) != (int64_t)size) return false;
        return true;
      }
      size_t n = std::min(size, capacity - used);
      std::memcpy(buffer + used, p, n);
      used += n;
      p += n;
      size -= n;
    }
    return true;
  };
  if (!put("", 1)) return false;
  for (uintptr_t i = 1; i < t->entry_count; ++i) {
    const elf_strtab_entry &e = t->entries[i];
    VEK_ASSERT(e.refcount == 0);
    if (e.len > 0 && !put(e.string, (size_t)e.len)) return false;
  }
  if (used > 0 && vek_io_write(buffer, used, file) != (int64_t)used) return false;
  VEK_ASSERT(total == t->finished_size);
  return true;
}
