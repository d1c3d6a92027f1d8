// Sections: records kept in a handle's list (creation order) and in its
// name table. Several sections may share a name; their table entries sit
// next to each other in one bucket chain, which is how the same-name walk
// finds them in creation order.
//
// Traps: an object may hold tens of thousands of sections of one name
// (".group", ".rela.text" of COMDAT code), so a new one is appended after
// the last of its name without walking them all: the first entry of a run
// remembers the last, and the memory is checked before it is trusted,
// since renaming a section moves its entry.
#include "vek/section.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/compress.h"
#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

uint32_t g_section_id = 16;

vek_section_entry *entry_of(vek_section_record *s) {
  return reinterpret_cast<vek_section_entry *>(reinterpret_cast<char *>(s) - offsetof(vek_section_entry, section));
}

// A name-table entry as this file makes it: the public entry, then, in the
// first entry of a run of one name, the last entry of the run (null: not
// known).
struct section_run_entry {
  vek_section_entry entry;
  vek_section_entry *run_last;
};

vek_section_entry *&run_last_of(vek_section_entry *e) { return reinterpret_cast<section_run_entry *>(e)->run_last; }

bool in_use(const vek_section_record *s) { return s->owner != nullptr; }

vek_section_record *global_by_name(const char *name) {
  if (std::strcmp(name, VEK_COMMON_SECTION_NAME) == 0) return &vek_common_section;
  if (std::strcmp(name, VEK_UNDEFINED_SECTION_NAME) == 0) return &vek_undefined_section;
  if (std::strcmp(name, VEK_ABSOLUTE_SECTION_NAME) == 0) return &vek_absolute_section;
  if (std::strcmp(name, VEK_INDIRECT_SECTION_NAME) == 0) return &vek_indirect_section;
  return nullptr;
}

bool same_name(const vek_strhash_entry *a, const vek_strhash_entry *b) {
  return a->hash == b->hash && std::strcmp(a->string, b->string) == 0;
}

// The next entry after E in its chain with the same key.
vek_section_entry *next_same_name(vek_section_entry *e) {
  for (vek_strhash_entry *n = e->root.next; n; n = n->next)
    if (same_name(n, &e->root)) return reinterpret_cast<vek_section_entry *>(n);
  return nullptr;
}

// The last entry of the run of names that starts at FIRST: the remembered
// one while it still has the name and ends the run, else found by a walk
// (once after a rename), and remembered.
vek_section_entry *last_same_name(vek_section_entry *first) {
  vek_section_entry *last = run_last_of(first);
  if (last && same_name(&last->root, &first->root) && !next_same_name(last)) return last;
  last = first;
  for (vek_section_entry *later = next_same_name(last); later; later = next_same_name(later)) last = later;
  run_last_of(first) = last;
  return last;
}

}  // namespace

// The global sections: their symbols are static too and point back at them.
extern vek_symbol_record vek_global_section_symbols[4];
vek_symbol_record vek_global_section_symbols[4] = {
    {nullptr, VEK_COMMON_SECTION_NAME, 0, VEK_SYM_SECTION, &vek_common_section, {}},
    {nullptr, VEK_UNDEFINED_SECTION_NAME, 0, VEK_SYM_SECTION, &vek_undefined_section, {}},
    {nullptr, VEK_ABSOLUTE_SECTION_NAME, 0, VEK_SYM_SECTION, &vek_absolute_section, {}},
    {nullptr, VEK_INDIRECT_SECTION_NAME, 0, VEK_SYM_SECTION, &vek_indirect_section, {}},
};

#define VEK_GLOBAL_SECTION(var, idx, nm, fl)        \
  vek_section_record var = {                         \
      .name = nm,                                    \
      .id = idx,                                     \
      .flags = fl,                                   \
      .state = VEK_SECST_GC_MARK,                    \
      .out_section = &var,                           \
      .symbol = &vek_global_section_symbols[idx],    \
      .symbol_slot = nullptr,                        \
  }
VEK_GLOBAL_SECTION(vek_common_section, 0, VEK_COMMON_SECTION_NAME, VEK_SECF_COMMON);
VEK_GLOBAL_SECTION(vek_undefined_section, 1, VEK_UNDEFINED_SECTION_NAME, 0);
VEK_GLOBAL_SECTION(vek_absolute_section, 2, VEK_ABSOLUTE_SECTION_NAME, 0);
VEK_GLOBAL_SECTION(vek_indirect_section, 3, VEK_INDIRECT_SECTION_NAME, 0);
#undef VEK_GLOBAL_SECTION

uint32_t _vek_section_id_counter() { return g_section_id; }
void _vek_set_section_id_counter(uint32_t value) { g_section_id = value; }

// ---------------------------------------------------------------------------
// Making sections

vek_strhash_entry *_vek_section_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(section_run_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) {
    auto *e = reinterpret_cast<vek_section_entry *>(entry);
    std::memset(&e->section, 0, sizeof(vek_section_record));
    run_last_of(e) = nullptr;
  }
  return entry;
}

bool _vek_default_section_hook(vek *handle, vek_section_record *section) {
  vek_symbol_record *sym = handle->target->new_symbol(handle);
  if (!sym) return false;
  sym->name = section->name;
  sym->value = 0;
  sym->flags = VEK_SYM_SECTION;
  sym->section = section;
  section->symbol = sym;
  return true;
}

vek_section_record *_vek_section_init(vek *handle, vek_section_record *section) {
  if (!_vek_enter_lock()) return nullptr;
  section->id = g_section_id;
  section->owner = handle;
  section->index = handle->num_sections;
  if (!handle->target->section_created(handle, section)) {
    section->owner = nullptr;
    _vek_leave_lock();
    return nullptr;
  }
  ++handle->num_sections;
  ++g_section_id;
  section->prev = handle->last_section;
  section->next = nullptr;
  if (handle->last_section)
    handle->last_section->next = section;
  else
    handle->first_section = section;
  handle->last_section = section;
  if (!_vek_leave_lock()) return nullptr;
  return section;
}

vek_section_record *vek_section_get_or_make(vek *handle, const char *name) {
  if (handle->output_begun) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  if (vek_section_record *g = global_by_name(name)) return g;
  auto *e = reinterpret_cast<vek_section_entry *>(vek_hash_find(&handle->section_table, name, true, false));
  if (!e) return nullptr;
  if (in_use(&e->section)) return &e->section;
  e->section.name = name;
  return _vek_section_init(handle, &e->section);
}

vek_section_record *vek_section_make_flagged(vek *handle, const char *name, uint32_t flags) {
  if (!handle || !name) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  if (handle->output_begun) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  if (global_by_name(name)) return nullptr;
  auto *e = reinterpret_cast<vek_section_entry *>(vek_hash_find(&handle->section_table, name, true, false));
  if (!e || in_use(&e->section)) return nullptr;
  e->section.name = name;
  e->section.flags = flags;
  return _vek_section_init(handle, &e->section);
}

vek_section_record *vek_section_make(vek *handle, const char *name) {
  return vek_section_make_flagged(handle, name, 0);
}

vek_section_record *vek_section_make_always_flagged(vek *handle, const char *name, uint32_t flags) {
  if (handle->output_begun) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  vek_strhash *table = &handle->section_table;
  auto *e = reinterpret_cast<vek_section_entry *>(vek_hash_find(table, name, true, false));
  if (!e) return nullptr;
  if (in_use(&e->section)) {
    // After the last entry of the name, so that the same-name walk meets
    // the sections in the order they were made.
    vek_section_entry *first = e;
    e = last_same_name(first);
    auto *n = reinterpret_cast<vek_section_entry *>(table->new_entry(nullptr, table, name));
    if (!n) return nullptr;
    n->root.next = e->root.next;
    n->root.string = e->root.string;
    n->root.hash = e->root.hash;
    e->root.next = &n->root;
    run_last_of(first) = n;
    e = n;
  }
  e->section.flags = flags;
  e->section.name = name;
  return _vek_section_init(handle, &e->section);
}

vek_section_record *vek_section_make_always(vek *handle, const char *name) {
  return vek_section_make_always_flagged(handle, name, 0);
}

// ---------------------------------------------------------------------------
// Finding sections

vek_section_record *vek_lookup_section(vek *handle, const char *name) {
  if (!name) return nullptr;
  auto *e = reinterpret_cast<vek_section_entry *>(vek_hash_find(&handle->section_table, name, false, false));
  if (!e || !in_use(&e->section)) return nullptr;
  return &e->section;
}

vek_section_record *vek_lookup_next_same_name_section(vek *link_handle, vek_section_record *section) {
  if (section->owner) {
    for (vek_section_entry *e = next_same_name(entry_of(section)); e; e = next_same_name(e))
      if (in_use(&e->section)) return &e->section;
  }
  if (link_handle) {
    for (vek *h = static_cast<vek *>(link_handle->link_ref); h; h = static_cast<vek *>(h->link_ref))
      if (vek_section_record *s = vek_lookup_section(h, section->name)) return s;
  }
  return nullptr;
}

vek_section_record *vek_lookup_section_by_predicate(vek *handle, const char *name,
                                                    bool (*predicate)(vek *, vek_section_record *, void *),
                                                    void *data) {
  auto *e = reinterpret_cast<vek_section_entry *>(vek_hash_find(&handle->section_table, name, false, false));
  for (; e; e = next_same_name(e))
    if (in_use(&e->section) && predicate(handle, &e->section, data)) return &e->section;
  return nullptr;
}

vek_section_record *vek_lookup_linker_made_section(vek *handle, const char *name) {
  return vek_lookup_section_by_predicate(
      handle, name, [](vek *, vek_section_record *s, void *) { return (s->flags & VEK_SECF_LINKER_CREATED) != 0; },
      nullptr);
}

void vek_map_over_sections(vek *handle, void (*fn)(vek *, vek_section_record *, void *), void *data) {
  uint32_t n = 0;
  for (vek_section_record *s = handle->first_section; s; s = s->next, ++n) fn(handle, s, data);
  if (n != handle->num_sections) VEK_INTERNAL_ABORT();
}

vek_section_record *vek_section_find_first(vek *handle, bool (*predicate)(vek *, vek_section_record *, void *),
                                           void *data) {
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (predicate(handle, s, data)) return s;
  return nullptr;
}

char *vek_get_unique_section_name(vek *handle, const char *templ, int *counter) {
  size_t len = std::strlen(templ);
  char *name = static_cast<char *>(vek_pool_alloc(handle, len + 8));
  if (!name) return nullptr;
  int num = counter ? *counter : 1;
  for (;;) {
    if (num > 999999) VEK_INTERNAL_ABORT();
    std::snprintf(name, len + 8, "%s.%d", templ, num++);
    if (!vek_hash_find(&handle->section_table, name, false, false)) break;
  }
  if (counter) *counter = num;
  return name;
}

// ---------------------------------------------------------------------------
// Changing sections

bool vek_section_put_flags(vek_section_record *section, uint32_t flags) {
  section->flags = flags;
  return true;
}

void vek_section_put_name(vek_section_record *section, const char *name) {
  section->name = name;
  if (section->owner) vek_hash_rename(&section->owner->section_table, name, &entry_of(section)->root);
}

bool vek_section_put_size(vek_section_record *section, uint64_t size) {
  if (!section->owner || section->owner->output_begun) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  section->size = size;
  return true;
}

void vek_forget_sections(vek *handle) {
  vek_strhash *t = &handle->section_table;
  if (t->buckets) std::memset(t->buckets, 0, (size_t)t->bucket_count * sizeof(vek_strhash_entry *));
  t->entry_count = 0;
  handle->first_section = handle->last_section = nullptr;
  handle->num_sections = 0;
}

// ---------------------------------------------------------------------------
// Contents

bool vek_section_get_bytes(vek *handle, vek_section_record *section, void *dest, uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  if (!section) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (!dest) {
    if (section->state & VEK_SECST_MMAPPED)
      return handle->target->fetch_section_bytes(handle, section, nullptr, offset, count);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if ((section->flags & VEK_SECF_CONSTRUCTOR) || !(section->flags & VEK_SECF_CONTENTS)) {
    std::memset(dest, 0, count);
    return true;
  }
  uint64_t limit = vek_section_read_limit(handle, section);
  if (!vek_fits(offset, count, limit)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (!(section->flags & VEK_SECF_IN_MEMORY))
    return handle->target->fetch_section_bytes(handle, section, dest, offset, count);
  if (!section->contents) {
    section->flags &= ~VEK_SECF_IN_MEMORY;
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  std::memmove(dest, section->contents + offset, count);
  return true;
}

bool vek_section_put_bytes(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                           uint64_t count) {
  if (!(section->flags & VEK_SECF_CONTENTS)) {
    vek_set_error(VEK_ERR_NO_CONTENTS);
    return false;
  }
  if (offset > section->size || count > section->size - offset) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (!(handle->direction & VEK_OPEN_WRITE)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if ((section->flags & VEK_SECF_IN_MEMORY) && section->contents && section->contents + offset != data)
    std::memmove(section->contents + offset, data, count);
  if (!handle->target->store_section_bytes(handle, section, data, offset, count)) return false;
  handle->output_begun = 1;
  return true;
}

bool vek_section_reaches_file(const vek *handle, const vek_section_record *section) {
  const uint32_t flags = section->flags;
  if (!(flags & VEK_SECF_CONTENTS)) return false;
  constexpr uint32_t loaded = VEK_SECF_ALLOC | VEK_SECF_LOAD;
  switch (handle->target->format_family) {
    case VEK_FLAVOUR_UNKNOWN:  // raw binary
      return (flags & loaded) && !(flags & VEK_SECF_NEVER_LOAD);
    case VEK_FLAVOUR_SREC:
    case VEK_FLAVOUR_IHEX:
    case VEK_FLAVOUR_VERILOG:
      return (flags & loaded) == loaded;
    case VEK_FLAVOUR_TEKHEX:
      return (flags & loaded) != 0;
    default:
      return true;
  }
}

uint64_t vek_section_size_most(const vek *handle, const vek_section_record *section) {
  if (!vek_section_reaches_file(handle, section)) return UINT64_MAX;
  const vek_flavour_kind family = handle->target->format_family;
  if (family == VEK_FLAVOUR_SREC || family == VEK_FLAVOUR_IHEX) {
    constexpr uint64_t space = (uint64_t)1 << 32;
    uint64_t start = 0;
    if (__builtin_mul_overflow(section->lma, (uint64_t)vek_octets_per_unit(handle, section), &start) ||
        start >= space)
      return 0;
    return space - start;
  }
  return INT64_MAX;
}

bool vek_section_fill_bytes(vek *handle, vek_section_record *section, unsigned char value, uint64_t offset,
                            uint64_t count) {
  if (offset > section->size || count > section->size - offset) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (count == 0 || !vek_section_reaches_file(handle, section)) return true;
  // Raw binary and ELF files are written in place, a section's bytes at
  // its file position, and leave what lies between them as holes that
  // read back as zeros (alignment padding, the gaps of a raw image). Zeros
  // need only their last byte, so that the file reaches past them.
  const vek_flavour_kind family = handle->target->format_family;
  if (value == 0 && (family == VEK_FLAVOUR_UNKNOWN || family == VEK_FLAVOUR_ELF) &&
      !(section->flags & VEK_SECF_IN_MEMORY))
    return vek_section_put_bytes(handle, section, &value, offset + count - 1, 1);
  constexpr uint64_t piece_most = (uint64_t)1 << 20;
  const size_t piece = (size_t)(count < piece_most ? count : piece_most);
  auto *buffer = static_cast<unsigned char *>(std::malloc(piece));
  if (!buffer) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  std::memset(buffer, value, piece);
  bool ok = true;
  for (uint64_t done = 0; ok && done < count;) {
    uint64_t n = count - done < piece ? count - done : piece;
    ok = vek_section_put_bytes(handle, section, buffer, offset + done, n);
    done += n;
  }
  std::free(buffer);
  return ok;
}

bool vek_malloc_and_get_section(vek *handle, vek_section_record *section, unsigned char **buffer) {
  *buffer = nullptr;
  if (section->state & VEK_SECST_MMAPPED) VEK_INTERNAL_ABORT();
  return vek_load_section_contents(handle, section, buffer);
}

bool vek_section_size_implausible(vek *handle, vek_section_record *section) {
  uint64_t size = vek_section_read_limit(handle, section);
  if (size == 0) return false;
  if ((section->flags & (VEK_SECF_IN_MEMORY | VEK_SECF_LINKER_CREATED)) || !(section->flags & VEK_SECF_CONTENTS))
    return false;
  uint64_t file_size = vek_size_limit(handle);
  if (file_size == 0) return false;
  uint32_t codec = vek_section_codec(section);
  if (codec == VEK_CODEC_ZLIB_ON_DISK || codec == VEK_CODEC_ZSTD_ON_DISK) {
    // A declared size that the packed bytes cannot expand to is refused
    // before anything is allocated for it. The bound is each format's own
    // largest expansion: deflate codes at most 258 bytes in two bits
    // (1032 to 1), and a zstd block of 128 KiB is at least a 3-byte header
    // and one byte (32768 to 1). Well-compressed debug sections often
    // expand to more than ten times the size of their whole file.
    const uint64_t most = codec == VEK_CODEC_ZLIB_ON_DISK ? 1032 : 32768;
    if (section->packed_size < size / most) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return true;
    }
    size = section->packed_size;
  }
  if (!vek_fits(section->file_offset, size, file_size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return true;
  }
  return false;
}
