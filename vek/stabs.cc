// Stabs in links: 12-octet entries (string index, type, other,
// description, value) in the file's content byte order, each compilation
// unit starting with a header entry (type 0) whose value is the size of its
// string table and after which string indexes count from that table.
//
// Traps: every string index is checked against the string section before
// use, inside N_BINCL blocks too; a header-file block is identified by its
// characters with the type numbers after "(" left out, since those differ
// between objects; the section info records one index per input entry, so
// everything that walks entries walks the input size, not the current one.
#include "vek/stabs.h"

#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/compress.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_buffer_step = 32768;

struct stab_include_entry {
  vek_strhash_entry root;
  vek_stab_include_total *totals;
};

vek_strhash_entry *stab_include_new(vek_strhash_entry *entry, vek_strhash *table, const char *) {
  if (!entry) entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(stab_include_entry)));
  if (entry) reinterpret_cast<stab_include_entry *>(entry)->totals = nullptr;
  return entry;
}

bool stab_free_totals(vek_strhash_entry *entry, void *) {
  for (vek_stab_include_total *t = reinterpret_cast<stab_include_entry *>(entry)->totals; t; t = t->next) {
    std::free(t->chars);
    t->chars = nullptr;
  }
  return true;
}

// One entry, read through the bounded reader at OFF of the buffer.
struct stab_entry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

stab_entry stab_read(const unsigned char *buf, uint64_t size, uint64_t off, bool big_endian) {
  vek_reader r = vek_reader_make(buf, size, big_endian);
  vek_reader_seek(&r, off);
  stab_entry e;
  e.strx = vek_reader_u32(&r);
  e.type = vek_reader_u8(&r);
  vek_reader_u8(&r);
  e.desc = vek_reader_u16(&r);
  e.value = vek_reader_u32(&r);
  return e;
}

// Reads the whole section into a heap buffer of its input size plus EXTRA
// zeroed octets.
unsigned char *stab_read_section(vek *file, vek_section_record *s, uint64_t size, uint64_t extra) {
  auto *buf = static_cast<unsigned char *>(std::calloc(1, size + extra));
  if (!buf) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  unsigned char *p = buf;
  if (!vek_load_section_contents(file, s, &p) || p != buf) {
    if (p != buf) std::free(p);
    std::free(buf);
    return nullptr;
  }
  return buf;
}

void stab_fill_skips(vek_stab_section_info *si) {
  uint64_t removed = 0;
  uint64_t *idx = si->string_index();
  for (uint64_t i = 0; i < si->count; ++i) {
    si->skips[i] = removed;
    if (idx[i] == VEK_STAB_REMOVED) removed += VEK_STAB_ENTRY_SIZE;
  }
  VEK_ASSERT(removed != 0);
}

bool stab_bad_index(vek *file, vek_section_record *stab, uint64_t off) {
  _vek_report_error("%pB(%pA+%#lx): stabs entry has invalid string index", file, stab, (unsigned long)off);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// Grows BUF to hold one more character.
bool stab_push_char(char *&buf, uint64_t &len, uint64_t &cap, char c) {
  if (len >= cap) {
    auto *n = static_cast<char *>(std::realloc(buf, cap + k_buffer_step));
    if (!n) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    buf = n;
    cap += k_buffer_step;
  }
  buf[len++] = c;
  return true;
}

struct stab_walk {
  vek *file;
  vek_stab_link_info *info;
  vek_section_record *stab;
  const unsigned char *syms;
  uint64_t sym_size;
  const unsigned char *strs;  // the string section plus one NUL
  uint64_t str_size;
  bool big_endian;
  uint64_t *idx;
  uint64_t skip;
};

// Handles the N_BINCL entry at index I, whose strings start at STROFF: sums
// the strings of its include block and, when an earlier block of the same
// name had the same strings, marks this block's entries as removed.
bool stab_include_block(stab_walk &w, vek_stab_section_info *si, uint64_t i, uint64_t stroff, const char *name) {
  uint64_t n = w.sym_size / VEK_STAB_ENTRY_SIZE;
  char *buf = nullptr;
  uint64_t len = 0, cap = 0;
  uint64_t sum = 0;
  int nest = 0;
  for (uint64_t j = i + 1; j < n; ++j) {
    stab_entry e = stab_read(w.syms, w.sym_size, j * VEK_STAB_ENTRY_SIZE, w.big_endian);
    if (e.type == VEK_STAB_HEADER) break;
    if (e.type == VEK_STAB_N_EXCL) continue;
    if (e.type == VEK_STAB_N_EINCL) {
      if (nest == 0) break;
      --nest;
      continue;
    }
    if (e.type == VEK_STAB_N_BINCL) {
      ++nest;
      continue;
    }
    if (nest != 0) continue;
    uint64_t at = stroff + e.strx;
    if (at >= w.str_size) {
      std::free(buf);
      return stab_bad_index(w.file, w.stab, j * VEK_STAB_ENTRY_SIZE);
    }
    // The string section carries one extra NUL, so every string ends.
    for (const char *p = reinterpret_cast<const char *>(w.strs) + at; *p; ++p) {
      if (!stab_push_char(buf, len, cap, *p)) {
        std::free(buf);
        return false;
      }
      sum += (uint64_t)(int64_t)(signed char)*p;
      if (*p == '(') {
        while (p[1] >= '0' && p[1] <= '9') ++p;
      }
    }
  }
  auto *entry = reinterpret_cast<stab_include_entry *>(vek_hash_find(w.info->includes, name, true, true));
  auto *ex = entry ? static_cast<vek_stab_exclusion *>(vek_pool_alloc(w.file, sizeof(vek_stab_exclusion)))
                   : nullptr;
  if (!ex) {
    std::free(buf);
    return false;
  }
  ex->offset = i * VEK_STAB_ENTRY_SIZE;
  ex->value = sum;
  ex->type = VEK_STAB_N_BINCL;
  ex->next = si->exclusions;
  si->exclusions = ex;
  vek_stab_include_total *t = entry->totals;
  for (; t; t = t->next)
    if (t->sum == sum && t->count == len && (len == 0 || std::memcmp(t->chars, buf, len) == 0)) break;
  if (t) {
    ex->type = VEK_STAB_N_EXCL;
    std::free(buf);
    nest = 0;
    for (uint64_t j = i + 1; j < n; ++j) {
      stab_entry e = stab_read(w.syms, w.sym_size, j * VEK_STAB_ENTRY_SIZE, w.big_endian);
      // The block ends at the next compilation unit at the latest, as its
      // sum did.
      if (e.type == VEK_STAB_HEADER) break;
      if (e.type == VEK_STAB_N_EINCL) {
        if (nest == 0) {
          w.idx[j] = VEK_STAB_REMOVED;
          ++w.skip;
          break;
        }
        --nest;
      } else if (e.type == VEK_STAB_N_BINCL) {
        ++nest;
      } else if (e.type != VEK_STAB_N_EXCL && nest == 0) {
        w.idx[j] = VEK_STAB_REMOVED;
        ++w.skip;
      }
    }
    return true;
  }
  t = static_cast<vek_stab_include_total *>(vek_hash_pool_alloc(w.info->includes, sizeof(vek_stab_include_total)));
  if (!t) {
    std::free(buf);
    return false;
  }
  if (len != 0 && len < cap) {
    if (char *b = static_cast<char *>(std::realloc(buf, len))) buf = b;
  }
  t->sum = sum;
  t->count = len;
  t->chars = buf;
  t->next = entry->totals;
  entry->totals = t;
  return true;
}

}  // namespace

bool _vek_stabs_prepare_link(vek *file, vek_stab_link_info *info, vek_section_record *stab,
                             vek_section_record *stabstr, void **holder, uint64_t *string_offset) {
  if (stab->size == 0 || stabstr->size == 0 || !(stab->flags & VEK_SECF_CONTENTS) ||
      !(stabstr->flags & VEK_SECF_CONTENTS) || stab->size % VEK_STAB_ENTRY_SIZE != 0 ||
      (stabstr->flags & VEK_SECF_RELOC) || vek_is_absolute_section(stab->out_section) ||
      vek_is_absolute_section(stabstr->out_section))
    return true;
  bool first = false;
  if (!info->stabstr) {
    info->strings = _vek_string_block_create();
    if (!info->strings || _vek_string_block_intern(info->strings, "", true, true) < 0) return false;
    info->includes = static_cast<vek_strhash *>(std::calloc(1, sizeof(vek_strhash)));
    if (!info->includes) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    if (!vek_hash_init_default(info->includes, stab_include_new, sizeof(stab_include_entry))) {
      std::free(info->includes);
      info->includes = nullptr;
      return false;
    }
    info->stabstr = vek_section_make_always_flagged(
        file, ".stabstr", VEK_SECF_CONTENTS | VEK_SECF_READONLY | VEK_SECF_DEBUGGING | VEK_SECF_LINKER_CREATED);
    if (!info->stabstr) return false;
    first = true;
  }
  // Sizes the file cannot hold (a damaged header) are refused before any
  // buffer is made for them.
  if (vek_section_size_implausible(file, stab) || vek_section_size_implausible(file, stabstr)) return false;
  uint64_t n = stab->size / VEK_STAB_ENTRY_SIZE;
  if (n > (UINT64_MAX - sizeof(vek_stab_section_info)) / sizeof(uint64_t)) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  auto *si = static_cast<vek_stab_section_info *>(
      vek_pool_alloc_zeroed(file, sizeof(vek_stab_section_info) + n * sizeof(uint64_t)));
  if (!si) return false;
  si->count = n;
  stab->input_size = stab->size;
  unsigned char *syms = stab_read_section(file, stab, stab->size, 0);
  if (!syms) return false;
  unsigned char *strs = stab_read_section(file, stabstr, stabstr->size, 1);
  if (!strs) {
    std::free(syms);
    return false;
  }
  stab_walk w{file, info, stab, syms, stab->size, strs, stabstr->size, vek_data_big_endian(file),
              si->string_index(), 0};
  uint64_t stroff = 0, next = string_offset ? *string_offset : 0;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; ++i) {
    if (w.idx[i] != 0) continue;
    uint64_t off = i * VEK_STAB_ENTRY_SIZE;
    stab_entry e = stab_read(syms, stab->size, off, w.big_endian);
    if (e.type == VEK_STAB_HEADER) {
      stroff = next;
      next += e.value;
      if (string_offset) *string_offset = next;
      if (!first) {
        w.idx[i] = VEK_STAB_REMOVED;
        ++w.skip;
        continue;
      }
      first = false;
    }
    uint64_t at = stroff + e.strx;
    if (at >= stabstr->size) {
      ok = stab_bad_index(file, stab, off);
      break;
    }
    const char *text = reinterpret_cast<const char *>(strs) + at;
    int64_t index = _vek_string_block_intern(info->strings, text, true, true);
    if (index < 0) {
      ok = false;
      break;
    }
    w.idx[i] = (uint64_t)index;
    if (e.type == VEK_STAB_N_BINCL) ok = stab_include_block(w, si, i, stroff, text);
  }
  std::free(syms);
  std::free(strs);
  if (!ok) return false;
  stab->size = (n - w.skip) * VEK_STAB_ENTRY_SIZE;
  if (stab->size == 0) stab->flags |= VEK_SECF_EXCLUDE | VEK_SECF_KEEP;
  stabstr->flags |= VEK_SECF_EXCLUDE | VEK_SECF_KEEP;
  info->stabstr->size = _vek_string_block_size(info->strings);
  if (w.skip != 0) {
    si->skips = static_cast<uint64_t *>(vek_pool_alloc(file, n * sizeof(uint64_t)));
    if (!si->skips) return false;
    stab_fill_skips(si);
  }
  *holder = si;
  return true;
}

bool _vek_stabs_drop_unused(vek *file, vek_section_record *stab, void *section_info,
                            bool (*test)(uint64_t offset, void *data), void *data) {
  auto *si = static_cast<vek_stab_section_info *>(section_info);
  if (stab->size == 0 || !(stab->flags & VEK_SECF_CONTENTS) || stab->size % VEK_STAB_ENTRY_SIZE != 0 ||
      vek_is_absolute_section(stab->out_section) || !si)
    return false;
  uint64_t input = stab->input_size;
  uint64_t n = input / VEK_STAB_ENTRY_SIZE;
  if (n > si->count) n = si->count;
  unsigned char *syms = stab_read_section(file, stab, input > stab->size ? input : stab->size, 0);
  if (!syms) return false;
  bool big = vek_data_big_endian(file);
  uint64_t *idx = si->string_index();
  enum { outside, keep, drop } state = outside;
  uint64_t removed = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (idx[i] == VEK_STAB_REMOVED) continue;
    uint64_t off = i * VEK_STAB_ENTRY_SIZE;
    stab_entry e = stab_read(syms, input, off, big);
    bool remove = false;
    if (e.type == VEK_STAB_N_FUN) {
      if (e.strx != 0) {
        state = keep;
        if (test(off + 8, data)) {
          state = drop;
          remove = true;
        }
      } else {
        remove = state != keep;
        state = outside;
      }
    } else if (state == drop) {
      remove = true;
    } else if (state == outside && (e.type == VEK_STAB_N_STSYM || e.type == VEK_STAB_N_LCSYM)) {
      remove = test(off + 8, data);
    }
    if (remove) {
      idx[i] = VEK_STAB_REMOVED;
      ++removed;
    }
  }
  std::free(syms);
  if (removed == 0) return false;
  uint64_t cut = removed * VEK_STAB_ENTRY_SIZE;
  stab->size = stab->size > cut ? stab->size - cut : 0;
  if (stab->size == 0) stab->flags |= VEK_SECF_EXCLUDE | VEK_SECF_KEEP;
  if (!si->skips) {
    si->skips = static_cast<uint64_t *>(vek_pool_alloc(file, si->count * sizeof(uint64_t)));
    if (!si->skips) return false;
  }
  stab_fill_skips(si);
  return true;
}

bool _vek_stabs_emit_section(vek *output, vek_stab_link_info *info, vek_section_record *stab, void **holder,
                             unsigned char *contents) {
  auto *si = holder ? static_cast<vek_stab_section_info *>(*holder) : nullptr;
  vek_section_record *out = stab->out_section;
  if (!si) return vek_section_put_bytes(output, out, contents, stab->out_offset, stab->size);
  uint64_t input = stab->input_size;
  vek *file = stab->owner;
  const vek_format_vector *v = file->target;
  bool ok = true;
  for (vek_stab_exclusion *ex = si->exclusions; ex; ex = ex->next) {
    if (!vek_fits(ex->offset, VEK_STAB_ENTRY_SIZE, input)) {
      VEK_ASSERT(false);
      ok = false;
      continue;
    }
    v->data_store_32(ex->value, contents + ex->offset + 8);
    contents[ex->offset + 4] = ex->type;
  }
  if (!ok) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  uint64_t n = input / VEK_STAB_ENTRY_SIZE;
  if (n > si->count) n = si->count;
  uint64_t *idx = si->string_index();
  uint64_t to = 0;
  uint64_t strings_size = info && info->strings ? _vek_string_block_size(info->strings) : 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (idx[i] == VEK_STAB_REMOVED) continue;
    uint64_t from = i * VEK_STAB_ENTRY_SIZE;
    if (from != to) std::memmove(contents + to, contents + from, VEK_STAB_ENTRY_SIZE);
    v->data_store_32(idx[i], contents + to);
    if (contents[to + 4] == VEK_STAB_HEADER) {
      VEK_ASSERT(to == 0);
      v->data_store_32(strings_size, contents + to + 8);
      v->data_store_16(out->size / VEK_STAB_ENTRY_SIZE - 1, contents + to + 6);
    }
    to += VEK_STAB_ENTRY_SIZE;
  }
  if (to != stab->size) {
    VEK_ASSERT(false);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return vek_section_put_bytes(output, out, contents, stab->out_offset, stab->size);
}

bool _vek_stabs_emit_strings(vek *output, vek_stab_link_info *info) {
  vek_section_record *s = info->stabstr;
  if (!s || !info->strings || vek_is_absolute_section(s->out_section)) return true;
  vek_section_record *out = s->out_section;
  uint64_t size = _vek_string_block_size(info->strings);
  bool ok = false;
  if (!out || !vek_fits(s->out_offset, size, out->size)) {
    VEK_ASSERT(false);
    vek_set_error(VEK_ERR_BAD_VALUE);
  } else {
    ok = vek_io_seek(output, (int64_t)(out->file_offset + s->out_offset), SEEK_SET) == 0 &&
         _vek_string_block_write(output, info->strings);
  }
  _vek_stabs_info_free(info);
  return ok;
}

void _vek_stabs_info_free(vek_stab_link_info *info) {
  if (info->strings) _vek_string_block_dispose(info->strings);
  info->strings = nullptr;
  if (info->includes) {
    vek_hash_walk(info->includes, stab_free_totals, nullptr);
    vek_hash_dispose(info->includes);
    std::free(info->includes);
    info->includes = nullptr;
  }
}

uint64_t _vek_stabs_map_offset(vek_section_record *stab, void *section_info, uint64_t offset) {
  auto *si = static_cast<vek_stab_section_info *>(section_info);
  if (!si) return offset;
  if (offset >= stab->input_size) return offset + stab->size - stab->input_size;
  if (!si->skips) return offset;
  uint64_t i = offset / VEK_STAB_ENTRY_SIZE;
  if (i >= si->count) return offset;
  if (si->string_index()[i] == VEK_STAB_REMOVED) return VEK_STAB_REMOVED;
  return offset - si->skips[i];
}
