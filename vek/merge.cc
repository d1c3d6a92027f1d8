// Merging of mergeable sections (SHF_MERGE in the ELF gABI): constants of
// one entry size, or NUL-terminated strings of one character size.
//
// Traps: the layout must depend only on the order of first appearance and
// on the tail sort, never on the hash; an occurrence's alignment is the
// lowest set bit of its offset, capped by the section's alignment; a tail
// stored inside a longer string must still land on its own alignment; the
// offset map answers offsets at and past the input size as well.
#include "vek/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

// Slot counts stay powers of two, since probing masks a hash with slot_count - 1 and growth only
// doubles.
constexpr uint32_t k_initial_slots = 8192;
// The largest power of two that fits the 32-bit slot_count; merge_grow_slots fails rather than
// double past it.
constexpr uint32_t k_max_slots = 1u << 31;
constexpr uint32_t k_map_step = 2048;
// Input octets covered by each element of low_bounds. Occurrence offsets strictly increase, so a
// lookup steps over at most this many of them.
constexpr uint32_t k_block = 32;

// The hash fills the high half and the length the low half: hash 5 and length 3 give
// 0x0000000500000003. A key of 0 marks an empty slot, and a nonzero length keeps a real key apart
// from it.
uint64_t merge_key(uint32_t hash, uint32_t len) { return ((uint64_t)hash << 32) | len; }

// The table is touched only once both arrays exist, so a failure leaves its old slots in place.
// The zeroed keys make every new slot empty.
bool merge_alloc_slots(vek_merge_table *t, uint32_t count) {
  auto *keys = static_cast<uint64_t *>(std::calloc(count, sizeof(uint64_t)));
  auto *entries = static_cast<vek_merge_entry **>(std::calloc(count, sizeof(vek_merge_entry *)));
  if (!keys || !entries) {
    std::free(keys);
    std::free(entries);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  t->slot_keys = keys;
  t->slot_entries = entries;
  t->slot_count = count;
  return true;
}

// The embedded hash table serves only as the memory pool and the entry count; lookups go through
// the slot arrays. Each failing step undoes the ones before it.
vek_merge_table *merge_new_table(uint32_t entsize, bool strings) {
  auto *t = static_cast<vek_merge_table *>(std::calloc(1, sizeof(vek_merge_table)));
  if (!t) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  if (!vek_hash_init_sized(&t->entries, vek_hash_new_entry, sizeof(vek_strhash_entry), k_initial_slots)) {
    std::free(t);
    return nullptr;
  }
  if (!merge_alloc_slots(t, k_initial_slots)) {
    vek_hash_dispose(&t->entries);
    std::free(t);
    return nullptr;
  }
  t->entsize = entsize;
  t->strings = strings;
  return t;
}

void merge_free_table(vek_merge_table *t) {
  if (!t) return;
  // The slots only refer to entries. The entries themselves come from the pool of t->entries, so
  // none is freed singly here.
  std::free(t->slot_keys);
  std::free(t->slot_entries);
  vek_hash_dispose(&t->entries);
  std::free(t);
}

// Doubles the slot arrays until NEEDED entries keep them at most two-thirds
// full, moving every entry by its stored key.
bool merge_grow_slots(vek_merge_table *t, uint64_t needed) {
  uint64_t count = t->slot_count;
  // With 8192 slots the limit is 8192 / 3 * 2 = 5460 entries; needing 5461 doubles the count to
  // 16384. The 64-bit count keeps the arithmetic from wrapping.
  while ((count / 3) * 2 < needed) {
    if (count >= k_max_slots) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    count *= 2;
  }
  if (count == t->slot_count) return true;
  uint64_t *old_keys = t->slot_keys;
  vek_merge_entry **old_entries = t->slot_entries;
  uint32_t old_count = t->slot_count;
  if (!merge_alloc_slots(t, (uint32_t)count)) {
    t->slot_keys = old_keys;
    t->slot_entries = old_entries;
    return false;
  }
  uint32_t mask = t->slot_count - 1;
  for (uint32_t i = 0; i < old_count; ++i) {
    if (old_keys[i] == 0) continue;
    // The high half of the key is the full hash, so the entry bytes need not be read again. This
    // must pick the same home slot and probe order as merge_lookup, or moved entries would no
    // longer be found. Old entries are all distinct, so the first empty slot will do.
    uint32_t s = (uint32_t)(old_keys[i] >> 32) & mask;
    while (t->slot_keys[s] != 0) s = (s + 1) & mask;
    t->slot_keys[s] = old_keys[i];
    t->slot_entries[s] = old_entries[i];
  }
  std::free(old_keys);
  std::free(old_entries);
  return true;
}

// The entry holding BYTES, made when new; its alignment is raised to ALIGN.
vek_merge_entry *merge_lookup(vek_merge_table *t, const unsigned char *bytes, uint32_t len, uint32_t align) {
  uint32_t hash = _vek_merge_hash(bytes, len);
  uint64_t key = merge_key(hash, len);
  uint32_t mask = t->slot_count - 1;
  uint32_t s = hash & mask;
  // The probe ends at an empty slot, and there always is one because the slots are kept at most
  // two-thirds full.
  for (; t->slot_keys[s] != 0; s = (s + 1) & mask) {
    if (t->slot_keys[s] != key) continue;
    vek_merge_entry *e = t->slot_entries[s];
    // Equal keys mean equal lengths, so the comparison stays inside the stored bytes. Different
    // bytes with the same hash simply continue the probe.
    if (std::memcmp(e->bytes(), bytes, len) != 0) continue;
    // One stored copy serves all equal occurrences, so it must meet the strictest alignment among
    // them.
    if (e->alignment < align) e->alignment = align;
    return e;
  }
  uint64_t count = (uint64_t)t->entries.entry_count + 1;
  // The new entry is counted before it is inserted. Growth moves entries about, so the slot found
  // above is stale and a fresh empty one is probed for; no comparison is needed, as the bytes are
  // known to be absent.
  if ((t->slot_count / 3) * 2 < count) {
    if (!merge_grow_slots(t, count)) return nullptr;
    mask = t->slot_count - 1;
    for (s = hash & mask; t->slot_keys[s] != 0; s = (s + 1) & mask) {
    }
  }
  // The pool takes a 32-bit size, so the sum is checked in 64 bits before the cast below could cut
  // it short.
  if ((uint64_t)len + sizeof(vek_merge_entry) > 0xffffffffu - 8) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  auto *e = static_cast<vek_merge_entry *>(
      vek_hash_pool_alloc(&t->entries, (uint32_t)(sizeof(vek_merge_entry) + len)));
  if (!e) return nullptr;
  e->len = len;
  e->alignment = align;
  e->place.offset = 0;
  e->next = nullptr;
  std::memcpy(e->bytes(), bytes, len);
  // Appending at the tail keeps the order of first appearance, which merge_layout follows when it
  // hands out offsets.
  if (t->last)
    t->last->next = e;
  else
    t->first = e;
  t->last = e;
  t->slot_keys[s] = key;
  t->slot_entries[s] = e;
  // Entries bypass the hash table's own insertion, so its count is kept by hand; the growth test
  // relies on it.
  t->entries.entry_count = (uint32_t)count;
  return e;
}

// Appends one occurrence to R's map, growing it geometrically (at least by
// 2048 elements) so that long sections stay linear.
bool merge_map_push(vek_merge_input *r, uint32_t &capacity, uint32_t offset, vek_merge_entry *e) {
  // Growing one element early leaves a spare element after each push. Capacity goes from 0 to
  // 2048, then to 4096 when 2047 occurrences are held; from 8192 it grows by half, to 12288.
  if (r->map_count + 1 >= capacity) {
    uint64_t grow = capacity / 2 > k_map_step ? capacity / 2 : k_map_step;
    uint64_t n = (uint64_t)capacity + grow;
    if (n > 0xffffffffu) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    auto *o = static_cast<uint32_t *>(std::realloc(r->map_offsets, n * sizeof(uint32_t)));
    if (!o) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    // Stored at once because realloc may have released the old block. If the second realloc fails,
    // the record still owns two valid pointers for merge_drop_map, and the capacity is not raised
    // until both have grown.
    r->map_offsets = o;
    auto *tg = static_cast<vek_merge_target *>(std::realloc(r->map_targets, n * sizeof(vek_merge_target)));
    if (!tg) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    r->map_targets = tg;
    capacity = (uint32_t)n;
  }
  r->map_offsets[r->map_count] = offset;
  r->map_targets[r->map_count].entry = e;
  ++r->map_count;
  return true;
}

// Clearing the pointers allows repeated calls: _vek_merge_info_free comes here again for members
// that merge_leave has already dropped. It also makes _vek_merged_offset return offsets unchanged.
void merge_drop_map(vek_merge_input *r) {
  std::free(r->map_offsets);
  std::free(r->map_targets);
  std::free(r->low_bounds);
  r->map_offsets = nullptr;
  r->map_targets = nullptr;
  r->low_bounds = nullptr;
  r->map_count = 0;
}

// Records one member of a merge table: reads its contents, walks its
// occurrences into the table and builds its offset map.
bool merge_record(vek_merge_input *r, vek_merge_table *t) {
  vek_section_record *s = r->section;
  vek *file = s->owner;
  uint64_t size = s->size;
  uint32_t entsize = t->entsize;
  // One zeroed character past the contents ends a last string that lacks its terminator. The three
  // octets "abc" become an entry of length 4, and the walk stops with off at 4.
  uint64_t extra = t->strings ? entsize : 0;
  // A size the file cannot hold (a damaged header) is refused before the
  // buffer is made for it.
  if (vek_section_size_implausible(file, s)) return false;
  auto *buf = static_cast<unsigned char *>(std::calloc(1, size + extra));
  if (!buf) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  unsigned char *p = buf;
  // The contents must arrive in the buffer made here, the one with the extra character. A
  // different block counts as failure and is freed as well.
  if (!vek_load_section_contents(file, s, &p) || p != buf) {
    if (p != buf) std::free(p);
    std::free(buf);
    return false;
  }
  // Kept apart because _vek_merge_all_sections later overwrites the representative's size, while
  // offset lookups still have to measure against the input.
  s->input_size = size;
  uint32_t opb = vek_octets_per_unit(file, s);
  if (opb == 0) opb = 1;
  // _vek_add_merge_section accepts only shifts below 32, so this value fits the 32-bit alignment
  // of an entry.
  uint64_t sec_align = (uint64_t)1 << (opb * s->align_log2);
  uint32_t capacity = 0;
  bool ok = true;
  for (uint64_t off = 0; off < size && ok;) {
    uint64_t len;
    if (!t->strings) {
      len = entsize;
    } else if (entsize == 1) {
      const void *nul = std::memchr(buf + off, 0, size + 1 - off);
      len = static_cast<const unsigned char *>(nul) - (buf + off) + 1;
    } else {
      len = 0;
      // The size is a multiple of entsize, so the scan moves by whole characters and meets the
      // extra zero one at the latest. A zero octet inside a wider character does not end the
      // string.
      for (;;) {
        const unsigned char *c = buf + off + len;
        len += entsize;
        bool zero = true;
        for (uint32_t k = 0; k < entsize; ++k) zero = zero && c[k] == 0;
        if (zero) break;
      }
    }
    // In a section aligned to 8, offset 12 gives 4 and offset 32 gives 32, capped to 8. Offset 0
    // has no set bit and takes the section's alignment.
    uint64_t align = off & (~off + 1);
    if (off == 0 || align > sec_align) align = sec_align;
    vek_merge_entry *e = merge_lookup(t, buf + off, (uint32_t)len, (uint32_t)align);
    ok = e && merge_map_push(r, capacity, (uint32_t)off, e);
    off += len;
  }
  std::free(buf);
  if (ok) {
    // The sentinel: the input size, not counted.
    ok = merge_map_push(r, capacity, (uint32_t)size, nullptr);
    // The sentinel stays in the arrays beyond the count. It stops the scan in _vek_merged_offset,
    // which has no bounds test of its own.
    if (ok) --r->map_count;
  }
  if (!ok) {
    merge_drop_map(r);
    return false;
  }
  // Shrinking never fails in a way that matters: keep the larger block then.
  uint64_t n = (uint64_t)r->map_count + 1;
  // N includes the sentinel, so trimming does not cut it off.
  if (void *o = std::realloc(r->map_offsets, n * sizeof(uint32_t))) r->map_offsets = static_cast<uint32_t *>(o);
  if (void *o = std::realloc(r->map_targets, n * sizeof(vek_merge_target)))
    r->map_targets = static_cast<vek_merge_target *>(o);
  return true;
}

// Orders strings by their characters read backwards from the end, a tail
// before the strings it ends. Lengths here exclude the terminator.
bool merge_tail_less(const vek_merge_entry *a, const vek_merge_entry *b, uint32_t la, uint32_t lb) {
  const unsigned char *pa = a->bytes() + la, *pb = b->bytes() + lb;
  uint32_t n = la < lb ? la : lb;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char ca = *--pa, cb = *--pb;
    if (ca != cb) return ca < cb;
  }
  // For "bc" and "abc" the loop finds c and b equal and runs out, and 2 < 3 puts the tail first.
  return la < lb;
}

// Stores each string that ends a longer one inside that longer one.
bool merge_tails(vek_merge_table *t) {
  struct item {
    vek_merge_entry *e;
    uint32_t len;  // without the terminating character
  };
  std::vector<item> items;
  uint32_t common_align = 0;
  bool same_align = true;
  for (vek_merge_entry *e = t->first; e; e = e->next) {
    if (e->alignment == 0) continue;
    if (items.empty())
      common_align = e->alignment;
    else if (e->alignment != common_align)
      same_align = false;
    items.push_back({e, e->len - t->entsize});
  }
  if (items.empty()) return true;
  // With one common alignment above the character size, a tail fits only where the lengths differ
  // by a multiple of it. Sorting by remainder first groups the strings that can share: at
  // alignment 4, lengths 9 and 5 both leave 1, while length 6 goes elsewhere. Otherwise an unfit
  // neighbour could become the candidate and hide a fitting one.
  uint32_t modulus = same_align && common_align > t->entsize ? common_align : 0;
  std::sort(items.begin(), items.end(), [&](const item &a, const item &b) {
    if (modulus) {
      uint32_t ma = a.len % modulus, mb = b.len % modulus;
      if (ma != mb) return ma < mb;
    }
    return merge_tail_less(a.e, b.e, a.len, b.len);
  });
  // The walk runs from the end, where longer strings follow their tails. For "c", "bc", "abc" the
  // candidate stays "abc" and takes both others. A candidate is never itself contained, so
  // containers do not chain and each gets an offset of its own.
  vek_merge_entry *cand = items.back().e;
  for (size_t i = items.size() - 1; i-- > 0;) {
    vek_merge_entry *e = items[i].e;
    // Both alignment tests are needed: the container's offset must be a multiple of the tail's
    // alignment, and so must the distance into the container. A tail aligned to 2 that would begin
    // 1 octet in is refused.
    if (cand->alignment >= e->alignment && e->len < cand->len && (cand->len - e->len) % e->alignment == 0 &&
        std::memcmp(cand->bytes() + (cand->len - e->len), e->bytes(), e->len) == 0) {
      e->place.container = cand;
      // Alignment 0 marks an entry whose place names a container instead of an offset, until
      // merge_layout resolves it.
      e->alignment = 0;
    } else {
      cand = e;
    }
  }
  return true;
}

// Places the entries in the representative section and returns its size.
uint64_t merge_layout(vek_merge_table *t) {
  uint64_t size = 0;
  for (vek_merge_entry *e = t->first; e; e = e->next) {
    // Contained tails take no space of their own.
    if (e->alignment == 0) continue;
    // Rounds up to the alignment: size 5 at alignment 4 gives (5 + 3) / 4 * 4 = 8.
    size = (size + e->alignment - 1) / e->alignment * e->alignment;
    e->place.offset = size;
    size += e->len;
  }
  // A second pass is needed because a container may appear later in the list than its tail. It
  // also unlinks the tails, so that only entries with storage are written; the offset maps still
  // reach the unlinked ones.
  if (t->strings) {
    vek_merge_entry **link = &t->first;
    vek_merge_entry *last = nullptr;
    for (vek_merge_entry *e = t->first; e; e = e->next) {
      if (e->alignment != 0) {
        *link = e;
        link = &e->next;
        last = e;
        continue;
      }
      vek_merge_entry *c = e->place.container;
      e->alignment = c->alignment;
      // Tails end where their container ends. A tail of length 2 in a container of length 4 at
      // offset 8 lands at 10.
      e->place.offset = c->place.offset + (c->len - e->len);
    }
    *link = nullptr;
    t->last = last;
  }
  return size;
}

void merge_leave(vek *output, vek_merge_input *r, void (*remove)(vek *, vek_section_record *)) {
  // Clears the caller's pointer to this record. The null r->holder then tells the later loops that
  // the member has left.
  if (r->holder) *r->holder = nullptr;
  r->holder = nullptr;
  merge_drop_map(r);
  if (remove) remove(output, r->section);
}

// Turns the map into output offsets and builds the block index.
bool merge_prepare_map(vek_merge_input *r) {
  // Entry offsets are final only after merge_layout, so this runs lazily, at the first lookup that
  // needs the map.
  uint64_t input = r->section->input_size;
  uint64_t blocks = input / k_block + 1;
  r->low_bounds = static_cast<uint32_t *>(std::malloc(blocks * sizeof(uint32_t)));
  if (!r->low_bounds) {
    // The failure is remembered, so later lookups return the offset unchanged without trying
    // again.
    r->map_state = VEK_MERGE_MAP_FAILED;
    return false;
  }
  for (uint32_t i = 0; i < r->map_count; ++i) {
    vek_merge_entry *e = r->map_targets[i].entry;
    r->map_targets[i].offset = e->place.offset;
  }
  uint32_t i = 0;
  // Each element is the index of the first occurrence that begins after the block's start.
  // Occurrences at 0, 10 and 40 give 1 for block 0 and 2 for block 1. The index carries over
  // between blocks, so the whole build is one linear pass.
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t start = b * k_block;
    while (i < r->map_count && r->map_offsets[i] <= start) ++i;
    r->low_bounds[b] = i;
  }
  r->map_state = VEK_MERGE_MAP_READY;
  return true;
}

}  // namespace

uint32_t _vek_merge_hash(const unsigned char *bytes, uint32_t len) {
  constexpr uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xff51afd7ed558ccdull;
  // Seeding with the length separates entries that differ only in trailing zeros, since the last
  // partial word is padded with zeros.
  uint64_t h = (uint64_t)len * k1;
  if (len <= 8) {
    // Short entries: one word, one mix.
    uint64_t w = 0;
    std::memcpy(&w, bytes, len);
    h ^= w;
    h *= k2;
    return (uint32_t)(h >> 32) ^ (uint32_t)h;
  }
  uint32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // Copying avoids unaligned reads. Words are taken in host byte order, so hash values may
    // differ between hosts.
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * k2;
    h ^= h >> 29;
  }
  if (i < len) {
    uint64_t w = 0;
    std::memcpy(&w, bytes + i, len - i);
    h = (h ^ w) * k2;
  }
  h ^= h >> 32;
  h *= k1;
  return (uint32_t)(h >> 32);
}

// Returns true both when the section joins a group and when it is unsuitable; only a joined
// section gets *holder set to its record. False means that the record, group or table could not be
// made.
bool _vek_add_merge_section(vek *file, void **head, vek_section_record *s, void **holder) {
  if ((file->file_flags & VEK_FILE_DYNAMIC) || !(s->flags & VEK_SECF_MERGE))
    _vek_internal_abort(__FILE__, __LINE__, "_vek_add_merge_section");
  uint32_t opb = vek_octets_per_unit(file, s);
  if (opb == 0) opb = 1;
  uint32_t entsize = s->entry_size;
  // Later steps lean on these tests: whole entries keep the walk inside the buffer, a 32-bit size
  // lets map offsets be 32 bits wide, and the last test keeps the shift below defined.
  if (s->size == 0 || (s->flags & VEK_SECF_EXCLUDE) || !(s->flags & VEK_SECF_CONTENTS) || entsize == 0 ||
      s->size % entsize != 0 || (s->flags & VEK_SECF_RELOC) || s->size > 0xffffffffu ||
      (uint64_t)opb * s->align_log2 >= 32)
    return true;
  uint32_t align = 1u << (opb * s->align_log2);
  bool strings = (s->flags & VEK_SECF_STRINGS) != 0;
  // Entries smaller than the alignment are taken only for strings with a power-of-two character
  // size; larger ones must be a multiple of it. At alignment 4, size 12 passes and size 6 does
  // not; at alignment 8, size 4 passes for strings but not for constants.
  if ((entsize < align && ((entsize & (entsize - 1)) != 0 || !strings)) || (entsize > align && entsize % align != 0))
    return true;
  auto *r = static_cast<vek_merge_input *>(vek_pool_alloc_zeroed(file, sizeof(vek_merge_input)));
  if (!r) {
    *holder = nullptr;
    return false;
  }
  const uint32_t kinds = VEK_SECF_MERGE | VEK_SECF_STRINGS;
  vek_merge_group *g = static_cast<vek_merge_group *>(*head);
  for (; g; g = g->next) {
    // Comparing with the first member is enough, since every member had to match it to join.
    vek_section_record *rep = g->members ? g->members->section : nullptr;
    if (rep && (rep->flags & kinds) == (s->flags & kinds) && rep->entry_size == entsize &&
        rep->align_log2 == s->align_log2 && rep->out_section == s->out_section)
      break;
  }
  if (!g) {
    g = static_cast<vek_merge_group *>(vek_pool_alloc_zeroed(file, sizeof(vek_merge_group)));
    if (g) g->table = merge_new_table(entsize, strings);
    if (!g || !g->table) {
      *holder = nullptr;
      return false;
    }
    // The tail points at the link to fill next, so appending needs no special case for an empty
    // group.
    g->members_tail = &g->members;
    g->next = static_cast<vek_merge_group *>(*head);
    *head = g;
  }
  r->section = s;
  r->holder = holder;
  r->group = g;
  *g->members_tail = r;
  g->members_tail = &r->next;
  // Provisional: _vek_merge_all_sections chooses again once it knows which members remain.
  r->representative = g->members->section;
  *holder = r;
  return true;
}

// All members of a group are recorded before tails are merged and offsets assigned, because a
// later member can still add entries or raise an alignment.
bool _vek_merge_all_sections(vek *output, vek_link_params *, void *groups,
                             void (*remove)(vek *, vek_section_record *)) {
  for (auto *g = static_cast<vek_merge_group *>(groups); g; g = g->next) {
    if (!g->members) continue;
    vek_merge_table *t = g->table;
    bool pad = true;
    vek_merge_input *rep = nullptr;
    for (vek_merge_input *r = g->members; r; r = r->next) {
      vek_section_record *s = r->section;
      if (!r->holder) continue;
      // A member that cannot be read does not fail the whole merge; it leaves and the rest go on.
      if ((s->flags & VEK_SECF_EXCLUDE) || !merge_record(r, t)) {
        merge_leave(output, r, remove);
        continue;
      }
      if (!rep) rep = r;
      uint32_t opb = vek_octets_per_unit(s->owner, s);
      if (opb == 0) opb = 1;
      uint64_t units = s->size / opb;
      // The result is padded to its alignment only if every merging member had a size that was a
      // multiple of its own.
      if (pad && units % ((uint64_t)1 << s->align_log2) != 0) pad = false;
    }
    // The representative is the first member still merging, so that the
    // merged contents never land in a section that left.
    if (!rep) continue;
    for (vek_merge_input *r = g->members; r; r = r->next) r->representative = rep->section;
    if (t->entries.entry_count == 0) continue;
    if (t->strings && !merge_tails(t)) return false;
    uint64_t size = merge_layout(t);
    vek_section_record *rs = rep->section;
    rs->size = size;
    VEK_ASSERT(rep->first_entry == nullptr);
    // Taken after merge_layout, which may have unlinked the old head. Only the representative gets
    // a list, and that is how the writer and the loop below tell it from the other members.
    rep->first_entry = t->first;
    if (pad) {
      uint32_t opb = vek_octets_per_unit(rs->owner, rs);
      if (opb == 0) opb = 1;
      uint64_t a = (uint64_t)opb << rs->align_log2;
      // With an alignment of 8 octets, size 21 becomes 24.
      rs->size = (rs->size + a - 1) / a * a;
    }
    for (vek_merge_input *r = g->members; r; r = r->next) {
      // The remaining members have no contents left to write, as the representative holds them
      // all; their maps still serve offset lookups.
      if (!r->holder || r->first_entry || vek_section_info_kind(r->section) != VEK_SEC_INFO_MERGE) continue;
      r->section->flags |= VEK_SECF_EXCLUDE | VEK_SECF_KEEP;
    }
  }
  return true;
}

bool _vek_write_merged_section(vek *output, vek_section_record *s, void *record) {
  auto *r = static_cast<vek_merge_input *>(record);
  if (!r) return false;
  // A member other than the representative has nothing to write, which counts as success.
  if (!r->first_entry) return true;
  VEK_ASSERT(r->section == s);
  VEK_ASSERT(r->representative == s);
  vek_section_record *out = s->out_section;
  if (!out) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  unsigned char *dest = nullptr;
  vek_elf_section_rec *oes =
      vek_flavour_of(output) == VEK_FLAVOUR_ELF ? elf_section_data(out) : nullptr;
  // An offset of -1 means there is no file position to write to, so the contents go into the
  // output section's memory instead.
  if (oes && oes->own_header.sh_offset == (uint64_t)-1) {
    if (!out->contents) _vek_internal_abort(__FILE__, __LINE__, "_vek_write_merged_section");
    // The first test keeps the subtraction from wrapping, and comparing against the remainder
    // avoids adding two large values.
    if (s->out_offset > out->size || s->size > out->size - s->out_offset) {
      VEK_ASSERT(false);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    dest = out->contents + s->out_offset;
  }
  uint32_t opb = vek_octets_per_unit(output, out);
  if (opb == 0) opb = 1;
  uint64_t power = (uint64_t)opb * out->align_log2;
  // An output alignment of 1 still allows gaps of 16 octets; otherwise the limit is the alignment
  // itself, capped at 4 GiB.
  uint64_t pad_size = power == 0 ? 16 : power >= 32 ? (uint64_t)1 << 32 : (uint64_t)1 << power;
  // The contents are built in one buffer and written at once; the pad
  // limit is that of a pad buffer of PAD_SIZE zeroed octets.
  std::vector<unsigned char> buffer;
  unsigned char *base = dest;
  if (!dest) {
    buffer.assign(s->size, 0);
    base = buffer.data();
  }
  uint64_t written = 0;
  auto put_pad = [&](uint64_t n) -> bool {
    // Written never exceeds s->size, so the subtraction cannot wrap.
    if (n > pad_size || n > s->size - written) {
      VEK_ASSERT(false);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    std::memset(base + written, 0, n);
    written += n;
    return true;
  };
  for (vek_merge_entry *e = r->first_entry; e; e = e->next) {
    if (e->len == 0) continue;
    if (e->alignment == 0) {
      VEK_ASSERT(false);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    // After 5 octets at alignment 4 the gap is 3; after 8 the outer remainder turns 4 into 0. This
    // must round just as merge_layout does, or the octets would not be where the offset maps say.
    if (!put_pad((e->alignment - written % e->alignment) % e->alignment)) return false;
    if (e->len > s->size - written) {
      VEK_ASSERT(false);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    std::memcpy(base + written, e->bytes(), e->len);
    written += e->len;
  }
  // Fills the padding that _vek_merge_all_sections may have added to the size.
  if (!put_pad(s->size - written)) return false;
  if (dest) return true;
  if (vek_io_seek(output, (int64_t)(out->file_offset + s->out_offset), SEEK_SET) != 0) return false;
  return vek_io_write(buffer.data(), s->size, output) == (int64_t)s->size;
}

// Translates an input offset into one in the merged contents and points *place at the
// representative. Without a usable map, both stay as they were.
uint64_t _vek_merged_offset(vek *, vek_section_record **place, void *record, uint64_t offset) {
  auto *r = static_cast<vek_merge_input *>(record);
  if (!r) return offset;
  vek_section_record *s = *place;
  // An offset exactly at the end is accepted silently; only one beyond it is reported. Neither
  // changes *place.
  if (offset >= s->input_size) {
    if (offset > s->input_size)
      _vek_report_error("%pB: access beyond end of merged section (%ld)", s->owner, (long)offset);
    return r->first_entry ? s->size : 0;
  }
  if (r->map_state == VEK_MERGE_MAP_FAILED || !r->map_offsets) return offset;
  if (r->map_state == VEK_MERGE_MAP_UNPREPARED && !merge_prepare_map(r)) return offset;
  *place = r->representative;
  // With occurrences at 0, 10 and 40, offset 41 starts from index 2 and stops at 3, so occurrence
  // 2 applies, 1 octet in. The first occurrence begins at 0, so i is at least 1 and i - 1 is
  // valid.
  uint32_t i = r->low_bounds[offset / k_block];
  while (r->map_offsets[i] <= offset) ++i;
  return r->map_targets[i - 1].offset + (offset - r->map_offsets[i - 1]);
}

// Groups and records live in file pools, so only maps and tables are freed here. It must follow
// the last write, because first_entry still points at entries of the table.
void _vek_merge_info_free(void *groups) {
  for (auto *g = static_cast<vek_merge_group *>(groups); g; g = g->next) {
    for (vek_merge_input *r = g->members; r; r = r->next) merge_drop_map(r);
    merge_free_table(g->table);
    g->table = nullptr;
  }
}
