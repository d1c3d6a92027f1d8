// DWARF address ranges (DWARF 5 standard, 2.17.3 and 7.25; .debug_ranges
// before version 5) and the address trie that maps an address to the units
// whose ranges hold it.
//
// Traps: a range whose high is not above its low is empty (a reversed range
// must not reach the trie, where it would land in every child); range-list
// entries are read through the bounded reader and a list that runs off its
// section fails rather than reading on. The trie's nodes are heap blocks, so
// a leaf that grows or splits gives its old block back.
#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "util/dwconst.h"
#include "vek/libvek.h"

namespace {

constexpr uint32_t k_leaf_room = 16;
// Entries a new leaf's block holds before it grows. A leaf grows by one
// entry at a time: most leaves hold a few entries, and the allocator rounds
// a block up anyway.
constexpr uint32_t k_leaf_first_capacity = 1;

uint64_t dw_leaf_bytes(uint32_t capacity) {
  return sizeof(vek_dwarf_trie_leaf) + (static_cast<uint64_t>(capacity) - 1) * sizeof(vek_dwarf_trie_entry);
}

vek_dwarf_trie_leaf *dw_leaf_alloc(uint32_t room, uint32_t capacity) {
  auto *leaf = static_cast<vek_dwarf_trie_leaf *>(std::malloc(dw_leaf_bytes(capacity)));
  if (!leaf) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  leaf->room = room;
  leaf->used = 0;
  leaf->capacity = capacity;
  return leaf;
}

// Appends an entry to a leaf that is not full, growing its block when it
// has no place left; the leaf (possibly moved) or null.
vek_dwarf_trie_leaf *dw_leaf_append(vek_dwarf_trie_leaf *leaf, const vek_dwarf_trie_entry &entry) {
  if (leaf->used == leaf->capacity) {
    uint32_t capacity = leaf->capacity + 1;
    void *grown = std::realloc(leaf, dw_leaf_bytes(capacity));
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    leaf = static_cast<vek_dwarf_trie_leaf *>(grown);
    leaf->capacity = capacity;
  }
  leaf->entries[leaf->used++] = entry;
  return leaf;
}

vek_dwarf_trie_node *dw_as_node(vek_dwarf_trie_leaf *leaf) { return reinterpret_cast<vek_dwarf_trie_node *>(leaf); }

}  // namespace

vek_dwarf_trie_node *dw_trie_new_leaf(vek *, uint32_t room) {
  return dw_as_node(dw_leaf_alloc(room, room < k_leaf_first_capacity ? room : k_leaf_first_capacity));
}

void dw_trie_free(vek_dwarf_trie_node *node) {
  if (!node) return;
  if (node->room == 0) {
    auto *interior = reinterpret_cast<vek_dwarf_trie_interior *>(node);
    for (vek_dwarf_trie_node *child : interior->children) dw_trie_free(child);
  }
  std::free(node);
}

vek_dwarf_trie_node *dw_trie_insert(vek *handle, vek_dwarf_trie_node *node, uint64_t prefix, unsigned prefix_bits,
                                    vek_dwarf_unit *unit, uint64_t low, uint64_t high) {
  uint64_t bucket_end = prefix_bits >= 64 ? prefix : prefix + (~static_cast<uint64_t>(0) >> prefix_bits);
  if (node->room != 0) {
    auto *leaf = reinterpret_cast<vek_dwarf_trie_leaf *>(node);
    for (uint32_t i = 0; i < leaf->used; ++i) {
      vek_dwarf_trie_entry *e = &leaf->entries[i];
      if (e->unit != unit) continue;
      bool touch = e->low == low || e->high == high || (e->low <= low ? low <= e->high : e->low <= high);
      if (touch) {
        if (low < e->low) e->low = low;
        if (high > e->high) e->high = high;
        return node;
      }
    }
    if (leaf->used < leaf->room) return dw_as_node(dw_leaf_append(leaf, {unit, low, high}));
    bool splittable = false;
    if (prefix_bits < 64)
      for (uint32_t i = 0; i < leaf->used && !splittable; ++i)
        if (leaf->entries[i].low > prefix || leaf->entries[i].high <= bucket_end) splittable = true;
    if (!splittable) {
      if (leaf->room > UINT32_MAX / 2) return nullptr;
      vek_dwarf_trie_leaf *bigger = dw_leaf_alloc(leaf->room * 2, leaf->used + 1);
      if (!bigger) return nullptr;
      std::memcpy(bigger->entries, leaf->entries, leaf->used * sizeof(vek_dwarf_trie_entry));
      bigger->used = leaf->used;
      bigger->entries[bigger->used++] = {unit, low, high};
      std::free(leaf);
      return dw_as_node(bigger);
    }
    auto *interior = static_cast<vek_dwarf_trie_interior *>(std::calloc(1, sizeof(vek_dwarf_trie_interior)));
    if (!interior) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    auto *inode = reinterpret_cast<vek_dwarf_trie_node *>(interior);
    for (uint32_t i = 0; i < leaf->used; ++i) {
      const vek_dwarf_trie_entry *e = &leaf->entries[i];
      if (!dw_trie_insert(handle, inode, prefix, prefix_bits, e->unit, e->low, e->high)) {
        dw_trie_free(inode);
        return nullptr;
      }
    }
    std::free(leaf);
    node = inode;
  }
  auto *interior = reinterpret_cast<vek_dwarf_trie_interior *>(node);
  // The span's end is inclusive (the bucket of the top addresses ends at
  // the last address, which has no exclusive bound), so the range is
  // clamped by its last address, not by its exclusive high.
  uint64_t clamped_low = low, clamped_last = high - 1;
  if (prefix_bits > 0) {
    if (clamped_low < prefix) clamped_low = prefix;
    if (clamped_last > bucket_end) clamped_last = bucket_end;
  }
  if (high <= low || clamped_last < clamped_low) return node;
  unsigned shift = 56 - prefix_bits;
  unsigned first = (clamped_low >> shift) & 0xff;
  unsigned last = (clamped_last >> shift) & 0xff;
  for (unsigned i = first; i <= last; ++i) {
    vek_dwarf_trie_node *child = interior->children[i];
    if (!child) {
      child = dw_trie_new_leaf(handle, k_leaf_room);
      if (!child) return nullptr;
      interior->children[i] = child;
    }
    child = dw_trie_insert(handle, child, prefix + (static_cast<uint64_t>(i) << shift), prefix_bits + 8, unit, low,
                           high);
    if (!child) return nullptr;
    interior->children[i] = child;
  }
  return node;
}

bool dw_trie_visit(const vek_dwarf_trie_node *node, uint64_t address,
                   bool (*fn)(const vek_dwarf_trie_entry *entry, void *data), void *data) {
  unsigned shift = 56;
  while (node) {
    if (node->room != 0) {
      auto *leaf = reinterpret_cast<const vek_dwarf_trie_leaf *>(node);
      for (uint32_t i = 0; i < leaf->used; ++i) {
        const vek_dwarf_trie_entry *e = &leaf->entries[i];
        if (address >= e->low && address < e->high && fn(e, data)) return true;
      }
      return false;
    }
    auto *interior = reinterpret_cast<const vek_dwarf_trie_interior *>(node);
    node = interior->children[(address >> shift) & 0xff];
    if (shift == 0) {
      // Eight levels of interior nodes cannot occur: a leaf at 64 prefix
      // bits never splits.
      return node && node->room != 0 ? dw_trie_visit(node, address, fn, data) : false;
    }
    shift -= 8;
  }
  return false;
}

void dw_trie_cursor_free(vek_dwarf_trie_cursor *cursor) {
  std::free(cursor->units);
  *cursor = vek_dwarf_trie_cursor{};
}

bool dw_trie_cursor_seek(vek_dwarf_file *file, uint64_t address) {
  vek_dwarf_trie_cursor *c = &file->trie_cursor;
  if (c->valid && c->generation == file->trie_generation && address >= c->low && address <= c->last) return true;
  c->valid = false;
  c->count = 0;
  // The span of the node reached, narrowed by every entry of its leaf: an
  // entry holding address bounds it by its own range, any other by the side
  // that faces address.
  uint64_t low = 0, last = ~static_cast<uint64_t>(0);
  const vek_dwarf_trie_node *node = file->trie_root;
  unsigned shift = 56;
  while (node && node->room == 0) {
    uint64_t child_low = (address >> shift) << shift;
    uint64_t child_last = child_low + ((static_cast<uint64_t>(1) << shift) - 1);
    low = child_low;
    last = child_last;
    node = reinterpret_cast<const vek_dwarf_trie_interior *>(node)->children[(address >> shift) & 0xff];
    if (shift == 0) break;
    shift -= 8;
  }
  if (node && node->room != 0) {
    auto *leaf = reinterpret_cast<const vek_dwarf_trie_leaf *>(node);
    // A unit is listed once, at its first entry holding address: the units
    // listed are marked, and only they, until the walk ends (so the entries
    // that do not hold address are passed without reading their units).
    for (uint32_t i = 0; i < leaf->used; ++i) {
      const vek_dwarf_trie_entry *e = &leaf->entries[i];
      if (e->high <= address) {
        if (e->high > low) low = e->high;
        continue;
      }
      if (address < e->low) {
        if (e->low - 1 < last) last = e->low - 1;
        continue;
      }
      if (e->low > low) low = e->low;
      if (e->high - 1 < last) last = e->high - 1;
      if (e->unit->mark) continue;
      if (c->count == c->room) {
        uint32_t room = c->room ? c->room * 2 : 8;
        void *grown = std::realloc(c->units, room * sizeof(vek_dwarf_unit *));
        if (!grown) {
          vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
          for (uint32_t j = 0; j < c->count; ++j) c->units[j]->mark = false;
          c->count = 0;
          return false;
        }
        c->units = static_cast<vek_dwarf_unit **>(grown);
        c->room = room;
      }
      c->units[c->count++] = e->unit;
      e->unit->mark = true;
    }
    for (uint32_t j = 0; j < c->count; ++j) c->units[j]->mark = false;
  }
  c->low = low;
  c->last = last;
  c->generation = file->trie_generation;
  c->valid = true;
  return true;
}

bool dw_range_add(vek_dwarf_unit *unit, vek_dwarf_range *list, uint64_t low, uint64_t high) {
  if (low >= high) return true;
  vek_dwarf_file *file = unit->file;
  if (!file->trie_root) {
    file->trie_root = dw_trie_new_leaf(unit->handle, k_leaf_room);
    if (!file->trie_root) return false;
  }
  vek_dwarf_trie_node *root = dw_trie_insert(unit->handle, file->trie_root, 0, 0, unit, low, high);
  ++file->trie_generation;
  if (!root) return false;
  file->trie_root = root;
  if (list->high == 0) {
    list->low = low;
    list->high = high;
    return true;
  }
  // A range that continues the first entry or the newest one extends it;
  // any other is a new entry. (The first entry's low is the owner's entry
  // address; the others only answer whether an address is covered, so
  // searching them all for a neighbour would cost a walk per range.)
  vek_dwarf_range *neighbours[] = {list, list->next};
  for (vek_dwarf_range *r : neighbours) {
    if (!r) continue;
    if (r->high == low) {
      r->high = high;
      return true;
    }
    if (r->low == high) {
      r->low = low;
      return true;
    }
  }
  auto *fresh = static_cast<vek_dwarf_range *>(vek_pool_alloc_zeroed(unit->handle, sizeof(vek_dwarf_range)));
  if (!fresh) return false;
  fresh->low = low;
  fresh->high = high;
  fresh->next = list->next;
  list->next = fresh;
  return true;
}

bool dw_read_range_list(vek_dwarf_unit *unit, vek_dwarf_range *list, uint64_t offset) {
  vek_dwarf_file *file = unit->file;
  const vek_dwarf_section_name *names = unit->state->section_names;
  uint64_t base = unit->base_address;
  unsigned asize = unit->addr_size;
  if (unit->version >= 5) {
    if (!dw_load_file_section(file, file->handle, names, DW_ROW_RNGLISTS, offset, &file->rnglists,
                         &file->rnglists_size))
      return false;
    vek_reader r = vek_reader_make(file->rnglists, file->rnglists_size, vek_data_big_endian(file->handle));
    if (offset > r.size) return false;
    r.off = offset;
    for (;;) {
      if (vek_reader_at_end(&r)) return false;
      uint8_t kind = vek_reader_u8(&r);
      uint64_t low = 0, high = 0;
      switch (kind) {
        case DW_RLE_end_of_list:
          return true;
        case DW_RLE_offset_pair:
          low = base + vek_reader_uleb(&r);
          high = base + vek_reader_uleb(&r);
          break;
        case DW_RLE_base_address:
          if (vek_reader_left(&r) < asize) return false;
          base = read_address(unit, &r);
          continue;
        case DW_RLE_start_end:
          if (vek_reader_left(&r) < 2ull * asize) return false;
          low = read_address(unit, &r);
          high = read_address(unit, &r);
          break;
        case DW_RLE_start_length:
          if (vek_reader_left(&r) < asize) return false;
          low = read_address(unit, &r);
          high = low + vek_reader_uleb(&r);
          break;
        default:
          return false;
      }
      if (r.failed) return false;
      if (!dw_range_add(unit, list, low, high)) return false;
    }
  }
  if (!dw_load_file_section(file, file->handle, names, DW_ROW_RANGES, offset, &file->ranges, &file->ranges_size))
    return false;
  vek_reader r = vek_reader_make(file->ranges, file->ranges_size, vek_data_big_endian(file->handle));
  if (offset > r.size) return false;
  r.off = offset;
  uint64_t all_ones = ~static_cast<uint64_t>(0);
  while (vek_reader_left(&r) >= 2ull * asize) {
    uint64_t low = read_address(unit, &r);
    uint64_t high = read_address(unit, &r);
    if (low == 0 && high == 0) return true;
    if (low == all_ones && high != all_ones) {
      base = high;
      continue;
    }
    if (!dw_range_add(unit, list, base + low, base + high)) return false;
  }
  return false;
}
