// The ELF string-table builder: section names, symbol names and dynamic
// strings are added one at a time, stored once each, counted by
// reference, and laid out with tail merging ("bcd" and "d" live inside
// "abcd").
//
// Traps: an entry's index is fixed when it is added and its offset only
// after layout, so callers keep the index; every reference taken must be
// consumed by asking for the final offset before the table is written; a
// rollback forgets entries without removing them from the hash table, so a
// forgotten string that comes back gets a new index. Misuse is reported
// with the library's non-fatal assertion report and work goes on.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-write.h"
#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

constexpr uintptr_t k_initial_slots = 64;

vek_strhash_entry *strtab_new_entry(vek_strhash_entry *entry, vek_strhash *table, const char *) {
  if (!entry) entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(elf_strtab_entry)));
  if (!entry) return nullptr;
  auto *e = reinterpret_cast<elf_strtab_entry *>(entry);
  e->len = 0;
  e->refcount = 0;
  e->u.index = ELF_STRTAB_NO_INDEX;
  return entry;
}

// Layout has run once finished_size is set.
bool laid_out(const elf_strtab_pool *t) { return t->finished_size != 0; }

// Sorting by reversed text puts every string right before the longer
// strings that end with it. Each item carries its string's last eight
// characters (last first, 0 past the start) as one number, so that most
// comparisons touch neither the entries nor the strings; equal numbers
// compare on from the ninth character.
struct sort_item {
  uint64_t key;
  elf_strtab_entry *entry;
};

const unsigned char *last_char(const elf_strtab_entry *e) {
  return reinterpret_cast<const unsigned char *>(e->root.string) + e->len - 1;
}

uint64_t tail_key(const unsigned char *last, int32_t len) {
  uint64_t key = 0;
  for (int32_t k = 0; k < 8; ++k) key = (key << 8) | (k < len ? last[-k] : 0);
  return key;
}

// LEN holds the length without the NUL while the sort runs.
bool reversed_before(const sort_item &a, const sort_item &b) {
  if (a.key != b.key) return a.key < b.key;
  const unsigned char *s = last_char(a.entry), *t = last_char(b.entry);
  int32_t n = std::min(a.entry->len, b.entry->len);
  for (int32_t d = 8; d < n; ++d) {
    unsigned char c = s[-d], e = t[-d];
    if (c != e) return c < e;
  }
  return a.entry->len < b.entry->len;
}

}  // namespace

elf_strtab_pool *_vek_elf_strtab_create() {
  auto *t = static_cast<elf_strtab_pool *>(vek_heap_alloc(sizeof(elf_strtab_pool)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  if (!vek_hash_init_default(&t->strings, strtab_new_entry, sizeof(elf_strtab_entry))) {
    std::free(t);
    return nullptr;
  }
  t->entries = static_cast<elf_strtab_entry **>(vek_heap_alloc(k_initial_slots * sizeof(elf_strtab_entry *)));
  if (!t->entries) {
    vek_hash_dispose(&t->strings);
    std::free(t);
    return nullptr;
  }
  t->slot_count = k_initial_slots;
  t->entry_count = 1;
  t->entries[0] = nullptr;
  return t;
}

void _vek_elf_strtab_destroy(elf_strtab_pool *t) {
  if (!t) return;
  vek_hash_dispose(&t->strings);
  std::free(t->entries);
  std::free(t);
}

uintptr_t _vek_elf_strtab_insert(elf_strtab_pool *t, const char *string, bool copy) {
  if (!*string) return 0;
  // A string added after layout would have no place: refused.
  VEK_ASSERT(!laid_out(t));
  if (laid_out(t)) return ELF_STRTAB_NO_INDEX;
  auto *e = reinterpret_cast<elf_strtab_entry *>(vek_hash_find(&t->strings, string, true, copy));
  if (!e) return ELF_STRTAB_NO_INDEX;
  ++e->refcount;
  if (e->len == 0) {
    size_t length = std::strlen(string) + 1;
    VEK_ASSERT(length <= 0x7fffffff);
    if (t->entry_count == t->slot_count) {
      uintptr_t slots = t->slot_count * 2;
      void *grown = slots > t->slot_count ? vek_heap_resize(t->entries, (uint64_t)slots * sizeof(elf_strtab_entry *))
                                          : nullptr;
      if (!grown) {
        --e->refcount;
        return ELF_STRTAB_NO_INDEX;
      }
      t->entries = static_cast<elf_strtab_entry **>(grown);
      t->slot_count = slots;
    }
    e->len = (int32_t)(length > 0x7fffffff ? 0x7fffffff : length);
    e->u.index = t->entry_count;
    t->entries[t->entry_count++] = e;
  }
  return e->u.index;
}

void _vek_elf_strtab_ref(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index == ELF_STRTAB_NO_INDEX) return;
  VEK_ASSERT(!laid_out(t));
  VEK_ASSERT(index < t->entry_count);
  if (laid_out(t) || index >= t->entry_count) return;
  ++t->entries[index]->refcount;
}

void _vek_elf_strtab_unref(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index == ELF_STRTAB_NO_INDEX) return;
  VEK_ASSERT(!laid_out(t));
  VEK_ASSERT(index < t->entry_count);
  if (laid_out(t) || index >= t->entry_count) return;
  elf_strtab_entry *e = t->entries[index];
  // An unreference of a count already at 0 is a caller error; the count
  // stays 0 rather than wrapping into a huge reference count.
  VEK_ASSERT(e->refcount > 0);
  if (e->refcount > 0) --e->refcount;
}

uint32_t _vek_elf_strtab_ref_count(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0 || index >= t->entry_count) return 0;
  return t->entries[index]->refcount;
}

void _vek_elf_strtab_clear_refs(elf_strtab_pool *t) {
  for (uintptr_t i = 1; i < t->entry_count; ++i) t->entries[i]->refcount = 0;
}

elf_strtab_saved *_vek_elf_strtab_snapshot(elf_strtab_pool *t) {
  uint64_t bytes = sizeof(elf_strtab_saved) + (uint64_t)t->entry_count * sizeof(uint32_t);
  auto *saved = static_cast<elf_strtab_saved *>(vek_heap_alloc(bytes));
  if (!saved) return nullptr;
  saved->entry_count = t->entry_count;
  saved->refcounts[0] = 0;
  for (uintptr_t i = 1; i < t->entry_count; ++i) saved->refcounts[i] = t->entries[i]->refcount;
  return saved;
}

void _vek_elf_strtab_rollback(elf_strtab_pool *t, const elf_strtab_saved *saved) {
  VEK_ASSERT(!laid_out(t));
  uintptr_t count = saved ? saved->entry_count : 1;
  VEK_ASSERT(count <= t->entry_count);
  if (count > t->entry_count) return;
  uintptr_t old = t->entry_count;
  t->entry_count = count;
  for (uintptr_t i = 1; i < count; ++i) t->entries[i]->refcount = saved->refcounts[i];
  for (uintptr_t i = count; i < old; ++i) {
    t->entries[i]->refcount = 0;
    t->entries[i]->len = 0;
  }
}

uintptr_t _vek_elf_strtab_total_size(const elf_strtab_pool *t) {
  return t->finished_size ? t->finished_size : t->entry_count;
}

uintptr_t _vek_elf_strtab_entry_count(const elf_strtab_pool *t) { return t->entry_count; }

void _vek_elf_strtab_layout(elf_strtab_pool *t) {
  if (t->entry_count < 2) {
    t->finished_size = 1;
    return;
  }
  // The referenced entries in index order; LEN loses its NUL meanwhile.
  auto *sorted = static_cast<sort_item *>(vek_heap_alloc((uint64_t)t->entry_count * sizeof(sort_item)));
  uintptr_t n = 0;
  for (uintptr_t i = 1; i < t->entry_count; ++i) {
    elf_strtab_entry *e = t->entries[i];
    if (e->refcount == 0) {
      e->len = 0;
      continue;
    }
    if (sorted) {
      --e->len;
      sorted[n++] = {tail_key(last_char(e), e->len), e};
    }
  }
  if (sorted && n > 0) {
    std::sort(sorted, sorted + n, reversed_before);
    // Tails: walking from the end, a string that ends its holder lives in it.
    elf_strtab_entry *holder = sorted[n - 1].entry;
    const unsigned char *holder_last = last_char(holder);
    int32_t holder_len = holder->len;
    ++holder->len;
    for (uintptr_t i = n - 1; i-- > 0;) {
      elf_strtab_entry *e = sorted[i].entry;
      int32_t len = e->len;
      const unsigned char *last = last_char(e);
      ++e->len;
      if (len < holder_len && std::memcmp(holder_last - (len - 1), last - (len - 1), (size_t)len) == 0) {
        e->u.holder = holder;
        e->len = -e->len;
      } else {
        holder = e;
        holder_last = last;
        holder_len = len;
      }
    }
  }
  std::free(sorted);

  uintptr_t size = 1;
  for (uintptr_t i = 1; i < t->entry_count; ++i) {
    elf_strtab_entry *e = t->entries[i];
    if (e->refcount == 0 || e->len <= 0) continue;
    e->u.offset = size;
    size += (uintptr_t)e->len;
  }
  for (uintptr_t i = 1; i < t->entry_count; ++i) {
    elf_strtab_entry *e = t->entries[i];
    if (e->refcount == 0 || e->len >= 0) continue;
    elf_strtab_entry *h = e->u.holder;
    e->u.offset = h->u.offset + (uintptr_t)h->len - (uintptr_t)(-(int64_t)e->len);
  }
  t->finished_size = size;
}

uintptr_t _vek_elf_strtab_final_offset(elf_strtab_pool *t, uintptr_t index) {
  if (index == 0) return 0;
  VEK_ASSERT(index < t->entry_count);
  VEK_ASSERT(laid_out(t));
  if (index >= t->entry_count) return 0;
  elf_strtab_entry *e = t->entries[index];
  VEK_ASSERT(e->refcount > 0);
  if (e->refcount > 0) --e->refcount;
  return e->u.offset;
}

const char *_vek_elf_strtab_string(elf_strtab_pool *t, uintptr_t index, uintptr_t *offset) {
  if (index == 0) return nullptr;
  VEK_ASSERT(index < t->entry_count);
  VEK_ASSERT(laid_out(t));
  if (index >= t->entry_count) return nullptr;
  elf_strtab_entry *e = t->entries[index];
  if (e->refcount == 0) return nullptr;
  if (offset) *offset = e->u.offset;
  return e->root.string;
}

bool _vek_elf_strtab_write(vek *file, elf_strtab_pool *t) {
  // Writes go through a local buffer: one i/o call per few kilobytes
  // rather than per string.
  unsigned char buffer[8192];
  size_t used = 0;
  uint64_t total = 0;
  auto put = [&](const void *data, size_t size) {
    total += size;
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
      if (used == sizeof buffer) {
        if (vek_io_write(buffer, used, file) != (int64_t)used) return false;
        used = 0;
      }
      if (used == 0 && size >= sizeof buffer) {
        if (vek_io_write(p, size, file) != (int64_t)size) return false;
        return true;
      }
      size_t n = std::min(size, sizeof buffer - used);
      std::memcpy(buffer + used, p, n);
      used += n;
      p += n;
      size -= n;
    }
    return true;
  };
  if (!put("", 1)) return false;
  for (uintptr_t i = 1; i < t->entry_count; ++i) {
    elf_strtab_entry *e = t->entries[i];
    VEK_ASSERT(e->refcount == 0);
    if (e->len > 0 && !put(e->root.string, (size_t)e->len)) return false;
  }
  if (used > 0 && vek_io_write(buffer, used, file) != (int64_t)used) return false;
  VEK_ASSERT(total == t->finished_size);
  return true;
}
