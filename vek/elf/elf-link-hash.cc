// The pieces of .hash (System V) and .gnu.hash sizing: the bucket count,
// the walks that collect each dynamic symbol's hash, the .gnu.hash fill
// that renumbers the hashed symbols so each bucket's symbols stand together
// in .dynsym, and the move from .dynstr entry numbers to byte offsets.
//
// Traps: names are hashed without their version (the part before the first
// '@'); the fill reads each symbol's hash by its .dynsym index from before
// the renumbering, which is safe because an entry's own index changes only
// when the walk reaches it; the optimising bucket search is quadratic by
// nature (it tries up to 2N sizes), so the plain table is the default.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"

namespace {

constexpr uint64_t k_bucket_sizes[] = {1,    3,    17,   37,   67,    97,    131,   197,  263,
                                       521,  1031, 2053, 4099, 8209, 16411, 32771, 0};

// Hashes NAME without its version with FN; false when a copy could not be
// made.
bool hash_unversioned(const char *name, uint32_t (*fn)(const char *), uint64_t *out) {
  const char *at = std::strchr(name, '@');
  if (!at) {
    *out = fn(name);
    return true;
  }
  size_t len = (size_t)(at - name);
  char small[128];
  char *copy = len < sizeof small ? small : static_cast<char *>(std::malloc(len + 1));
  if (!copy) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  std::memcpy(copy, name, len);
  copy[len] = 0;
  *out = fn(copy);
  if (copy != small) std::free(copy);
  return true;
}

bool hash_wanted(const elf_gnu_hash_state *st, vek_elf_link_sym *h) {
  return st->backend && st->backend->gnu_hash_symbol_hook ? st->backend->gnu_hash_symbol_hook(h)
                                                          : _vek_elf_dynsym_wants_hash(h);
}

}  // namespace

uint64_t _vek_elf_choose_bucket_count(vek_link_params *info, const uint64_t *hashes, uint64_t count, bool gnu) {
  if (!info->optimize) {
    uint64_t best = 1;
    for (int i = 0; k_bucket_sizes[i]; ++i) {
      best = k_bucket_sizes[i];
      if (k_bucket_sizes[i + 1] == 0 || k_bucket_sizes[i + 1] > count) break;
    }
    return gnu && best < 2 ? 2 : best;
  }
  uint64_t minimum = count / 4;
  if (minimum < 1) minimum = 1;
  if (gnu && minimum < 2) minimum = 2;
  const uint64_t maximum = count * 2;
  uint64_t best = maximum;
  if (gnu && maximum % 32 == 0) ++best;
  auto *counts = static_cast<uint64_t *>(std::malloc((maximum ? maximum : 1) * sizeof(uint64_t)));
  if (!counts) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return 0;
  }
  vek_elf_link_table *t = vek_elf_table_of(info);
  const uint64_t dynsym_count = t ? t->dynsym_count : count;
  const elf_class_ops *cls = info->output ? elf_class_of(info->output) : &elf64_class_ops;
  const uint64_t entry_size = cls->hash_entry_size ? cls->hash_entry_size : 4;
  uint64_t best_cost = ~(uint64_t)0;
  unsigned no_improvement = 0;
  for (uint64_t i = minimum; i < maximum; ++i) {
    if (gnu && i % 32 == 0) continue;
    std::memset(counts, 0, i * sizeof(uint64_t));
    for (uint64_t j = 0; j < count; ++j) ++counts[hashes[j] % i];
    uint64_t cost = (2 + dynsym_count) * entry_size;
    for (uint64_t j = 0; j < i; ++j) cost += counts[j] * counts[j];
    const uint64_t f = i / (4096 / entry_size) + 1;
    cost *= f * f;
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  std::free(counts);
  return best;
}

bool _vek_elf_collect_sysv_hash(vek_link_sym *entry, void *data) {
  auto *st = static_cast<elf_sysv_hash_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->dynsym_index == -1) return true;
  uint64_t value;
  if (!hash_unversioned(h->base.root.string, vek_elf_sysv_hash_value, &value)) {
    st->failed = true;
    return false;
  }
  *st->next++ = value;
  h->alias.name_hash = value;
  return true;
}

bool _vek_elf_collect_gnu_hash(vek_link_sym *entry, void *data) {
  auto *st = static_cast<elf_gnu_hash_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->dynsym_index == -1 || !hash_wanted(st, h)) return true;
  uint64_t value;
  if (!hash_unversioned(h->base.root.string, vek_elf_gnu_hash_value, &value)) {
    st->failed = true;
    return false;
  }
  st->hash_codes[st->hashed_count++] = value;
  st->hash_by_index[h->dynsym_index] = value;
  if (st->min_dynindx == -1 || h->dynsym_index < st->min_dynindx) st->min_dynindx = h->dynsym_index;
  return true;
}

bool _vek_elf_fill_gnu_hash(vek_link_sym *entry, void *data) {
  auto *st = static_cast<elf_gnu_hash_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->dynsym_index == -1) return true;
  void (*xhash)(vek_elf_link_sym *, uint32_t) = st->backend ? st->backend->xhash_record_hook : nullptr;
  if (!hash_wanted(st, h)) {
    if (st->min_dynindx != -1 && h->dynsym_index >= st->min_dynindx) {
      if (xhash) {
        xhash(h, 0);
        ++st->unhashed_next;
      } else {
        h->dynsym_index = st->unhashed_next++;
      }
    }
    return true;
  }
  const uint64_t value = st->hash_by_index[h->dynsym_index];
  const uint64_t bucket = value % st->bucket_count;
  const uint64_t word = (value >> st->shift1) & ((st->mask_bits >> st->shift1) - 1);
  st->bloom[word] |= (uint64_t)1 << (value & st->bloom_mask);
  st->bloom[word] |= (uint64_t)1 << ((value >> st->shift2) & st->bloom_mask);
  uint64_t chain = value & ~(uint64_t)1;
  if (st->bucket_remaining[bucket] == 1) chain |= 1;
  const uint64_t slot = st->bucket_next_index[bucket] - st->first_hashed_index;
  st->output->target->data_store_32(chain & 0xffffffffu, st->contents + slot * 4);
  --st->bucket_remaining[bucket];
  if (xhash)
    xhash(h, (uint32_t)(st->xlat_offset + slot * 4));
  else
    h->dynsym_index = (int64_t)st->bucket_next_index[bucket];
  ++st->bucket_next_index[bucket];
  return true;
}

bool _vek_elf_finish_dynstr_offsets(vek_link_sym *entry, void *data) {
  auto *dynstr = static_cast<elf_strtab_pool *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  if (h->dynsym_index != -1) h->dynstr_offset = _vek_elf_strtab_final_offset(dynstr, h->dynstr_offset);
  return true;
}

bool _vek_elf_dynsym_wants_hash(vek_elf_link_sym *h) {
  if (h->made_local) return false;
  if (h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK) return false;
  if ((h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK) &&
      (!h->base.u2.section || !h->base.u2.section->out_section))
    return false;
  return true;
}
