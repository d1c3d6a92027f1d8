// Small services of the library: page values, allocation that reports
// exhaustion through the error state, pool allocation, integers of either
// byte order, views of file data (mappings for large regions, heap or pool
// copies for small ones), the generic section fetch and store, and LEB128.
//
// Traps: a size with its top bit set is refused before it reaches the
// allocator; every view of file data is checked against the file's size
// limit before memory is committed; LEB128 readers of file data take an end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "util/chunkpool.h"
#include "util/reader.h"
#include "vek/libvek.h"

// ---------------------------------------------------------------------------
// Page values

namespace {

// Provides the low-level services that file readers and writers build on: memory, byte order, file
// views, section data and LEB128 numbers. Failures are mostly reported by a null or false result,
// with the reason left in the library's error state. Requests for file data are split by the mmap
// threshold: large ones try a mapping and fall back to a read when none is available, small ones
// are read into heap or pool memory. Temporary views travel as an address and length pair that
// _vek_munmap_temporary later takes back, while lasting mappings are listed on the handle. Section
// reads check their range first, then seek, then read or map.
struct page_values {
  size_t size;
  size_t mask;
  size_t mmap_threshold;
};

// Computed on first use, so a static initialiser elsewhere that needs them
// never sees them unset.
const page_values &page_values_get() {
  static const page_values values = [] {
    long ps = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure; going on would turn that into a huge size and a useless mask.
    if (ps <= 0) _vek_internal_abort(__FILE__, __LINE__, "vek_init_pagesize");
    size_t s = (size_t)ps;
    // The mask relies on the page size being a power of two. With 4096-byte pages the values are
    // 4096, 4095 and a threshold of 16384.
    return page_values{s, s - 1, 4 * s};
  }();
  return values;
}

}  // namespace

size_t vek_pagesize() { return page_values_get().size; }
size_t vek_pagesize_mask() { return page_values_get().mask; }
size_t vek_mmap_threshold() { return page_values_get().mmap_threshold; }
// Forces the computation early; calling it again is harmless, since the static is initialised
// once.
void vek_init_pagesize() { (void)page_values_get(); }

// ---------------------------------------------------------------------------
// Allocation

namespace {

// A size computed by a subtraction that went below zero, such as 8 - 16, arrives as a huge
// unsigned number with its top bit set.
bool size_is_negative(uint64_t size) { return (int64_t)size < 0; }

}  // namespace

void *vek_heap_alloc(uint64_t size) {
  // Zero is raised to one byte because malloc(0) may return null, which callers would take for
  // exhaustion.
  void *p = size_is_negative(size) ? nullptr : std::malloc(size ? size : 1);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

// On failure the old block is untouched and still belongs to the caller, who must keep the old
// pointer until the result has been checked.
void *vek_heap_resize(void *block, uint64_t size) {
  if (!block) return vek_heap_alloc(size);
  void *p = size_is_negative(size) ? nullptr : std::realloc(block, size ? size : 1);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

// Takes over the block in every case: after a null result the old pointer must not be used or
// freed. Size zero also returns null, but sets no error, so a caller that can pass zero must tell
// the two apart.
void *vek_heap_resize_or_release(void *block, uint64_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void *p = nullptr;
  if (!size_is_negative(size)) p = block ? std::realloc(block, size) : std::malloc(size);
  if (!p) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    // A failed realloc leaves the old block allocated, and a refused size never reached realloc,
    // so the block is freed here; free accepts null.
    std::free(block);
  }
  return p;
}

void *vek_heap_alloc_zeroed(uint64_t size) {
  void *p = size_is_negative(size) ? nullptr : std::calloc(size ? size : 1, 1);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}

void *vek_pool_alloc(vek *handle, uint64_t size) {
  void *p = nullptr;
  // A handle without a pool takes the same failure path as an exhausted one. A zero size asks the
  // pool for 8 bytes so that the result is a real pointer.
  if (!size_is_negative(size) && handle->pool) p = chunkpool_alloc(handle->pool, size ? size : 8);
  if (!p) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  // Counts the bytes asked for, so a zero-size request adds nothing although the pool was asked
  // for 8.
  handle->pool_bytes += size;
  return p;
}

void *vek_pool_alloc_zeroed(vek *handle, uint64_t size) {
  void *p = vek_pool_alloc(handle, size);
  // Clears the requested size, so the 8 bytes behind a zero-size request are not cleared.
  if (p) std::memset(p, 0, size);
  return p;
}

void vek_pool_release(vek *handle, void *block) { chunkpool_free_since(handle->pool, block); }

// ---------------------------------------------------------------------------
// Byte order

namespace {

inline const unsigned char *bytes_of(const void *p) { return static_cast<const unsigned char *>(p); }
inline unsigned char *bytes_of(void *p) { return static_cast<unsigned char *>(p); }

// Takes the most significant byte first: 01 02 03 becomes 0x1, 0x102, then 0x10203. It works a
// byte at a time, so it also serves the 3-byte width that has no machine type.
uint64_t load_be(const void *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes_of(p)[i];
  return v;
}

uint64_t load_le(const void *p, int n) {
  uint64_t v = 0;
  // Starts from the last byte, which is the most significant in little-endian order, so the same
  // shift-and-or step applies.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes_of(p)[i];
  return v;
}

// The whole-word loads of 2, 4 and 8 bytes, one unaligned load and at most
// one byte swap each: every field of every record read goes through them.
template <typename T>
uint64_t load_word(const void *p, bool big_endian) {
  T v;
  // memcpy lets p have any alignment; a cast to T* and a dereference would be undefined for a
  // misaligned field.
  std::memcpy(&v, p, sizeof v);
  constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  // Swaps only when the data's order differs from the host's, so the result is the same on either
  // kind of host.
  if (big_endian != host_big) {
    if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
  }
  // T is unsigned, so widening to 64 bits fills with zeros; the signed readers extend the sign
  // afterwards.
  return v;
}

void store_be(uint64_t v, void *p, int n) {
  // Stores the low byte last and shifts down. Bits above n bytes are dropped silently, so 0x12345
  // stored in two bytes becomes 23 45.
  for (int i = n - 1; i >= 0; --i, v >>= 8) bytes_of(p)[i] = (unsigned char)v;
}

void store_le(uint64_t v, void *p, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) bytes_of(p)[i] = (unsigned char)v;
}

inline int64_t sign_extend(uint64_t v, int bits) {
  uint64_t top = uint64_t{1} << (bits - 1);
  // Flipping the sign bit and subtracting it again carries it through the upper bits. For 16 bits,
  // 0xFFFE becomes 0x7FFE, and less 0x8000 that is -2; 5 becomes 0x8005 and returns to 5. v must
  // have no bits set above the given width.
  return (int64_t)((v ^ top) - top);
}

}  // namespace

uint64_t vek_read_be16(const void *p) { return load_word<uint16_t>(p, true); }
uint64_t vek_read_le16(const void *p) { return load_word<uint16_t>(p, false); }
int64_t vek_read_be16s(const void *p) { return sign_extend(load_word<uint16_t>(p, true), 16); }
int64_t vek_read_le16s(const void *p) { return sign_extend(load_word<uint16_t>(p, false), 16); }
uint64_t vek_read_be24(const void *p) { return load_be(p, 3); }
uint64_t vek_read_le24(const void *p) { return load_le(p, 3); }
uint64_t vek_read_be32(const void *p) { return load_word<uint32_t>(p, true); }
uint64_t vek_read_le32(const void *p) { return load_word<uint32_t>(p, false); }
int64_t vek_read_be32s(const void *p) { return sign_extend(load_word<uint32_t>(p, true), 32); }
int64_t vek_read_le32s(const void *p) { return sign_extend(load_word<uint32_t>(p, false), 32); }
uint64_t vek_read_be64(const void *p) { return load_word<uint64_t>(p, true); }
uint64_t vek_read_le64(const void *p) { return load_word<uint64_t>(p, false); }
int64_t vek_read_be64s(const void *p) { return (int64_t)load_word<uint64_t>(p, true); }
int64_t vek_read_le64s(const void *p) { return (int64_t)load_word<uint64_t>(p, false); }
void vek_write_be16(uint64_t v, void *p) { store_be(v, p, 2); }
void vek_write_le16(uint64_t v, void *p) { store_le(v, p, 2); }
void vek_write_be24(uint64_t v, void *p) { store_be(v, p, 3); }
void vek_write_le24(uint64_t v, void *p) { store_le(v, p, 3); }
void vek_write_be32(uint64_t v, void *p) { store_be(v, p, 4); }
void vek_write_le32(uint64_t v, void *p) { store_le(v, p, 4); }
void vek_write_be64(uint64_t v, void *p) { store_be(v, p, 8); }
void vek_write_le64(uint64_t v, void *p) { store_le(v, p, 8); }

// Stores the low-order byte first, at the end or the start of the buffer according to the byte
// order. A width that is not a whole number of bytes aborts.
void vek_put_bits(uint64_t value, void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) _vek_internal_abort(__FILE__, __LINE__, "vek_put_bits");
  int n = bits / 8;
  unsigned char *b = bytes_of(buffer);
  for (int i = 0; i < n; ++i) {
    b[big_endian ? n - 1 - i : i] = (unsigned char)value;
    // Widths above 64 bits fill the high-order bytes with zeros.
    value = i < 7 ? value >> 8 : 0;
  }
}

uint64_t vek_get_bits(const void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) _vek_internal_abort(__FILE__, __LINE__, "vek_get_bits");
  int n = bits / 8;
  const unsigned char *b = bytes_of(buffer);
  uint64_t v = 0;
  // Visits the bytes from most to least significant. For widths above 64 bits the earlier bytes
  // are shifted out, leaving the low 64 bits of the number.
  for (int i = 0; i < n; ++i) v = (v << 8) | b[big_endian ? i : n - 1 - i];
  return v;
}

bool vek_io_write_be32(vek *handle, uint64_t value) {
  unsigned char b[4];
  vek_write_be32(value, b);
  return vek_io_write(b, 4, handle) == 4;
}

uint32_t vek_ceil_log2(uint64_t n) {
  if (n <= 1) return 0;
  uint32_t k = 0;
  // Counts the bits of n - 1, which rounds up except at exact powers of two: 8 gives 7 and so 3,
  // while 9 gives 8 and so 4.
  for (uint64_t v = n - 1; v; v >>= 1) ++k;
  return k;
}

bool _vek_plain_local_label_name(vek *handle, const char *name) {
  // Targets that put an underscore before symbols mark local labels with L, the rest with a dot.
  // Only the first character is compared, so an empty name never matches.
  char want = handle->target->leading_char == '_' ? 'L' : '.';
  return name[0] == want;
}

// ---------------------------------------------------------------------------
// Views of file data

namespace {

// Reads size bytes at the handle's position into a new heap block; on
// failure address and length describe nothing.
void *read_into_heap(vek *handle, uint64_t size, void **map_addr, size_t *map_len) {
  *map_addr = nullptr;
  *map_len = 0;
  uint64_t limit = vek_size_limit(handle);
  // A limit of zero disables this check. Otherwise a size field larger than the file can hold is
  // refused before any memory is allocated for it.
  if (limit != 0 && limit < size) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  void *block = vek_heap_alloc(size);
  if (!block) return nullptr;
  // A short read counts as failure; the block is freed here because the caller has not been given
  // it yet.
  if (vek_io_read(block, size, handle) != (int64_t)size) {
    std::free(block);
    return nullptr;
  }
  *map_addr = block;
  // The length stays zero while the address is set, which is how _vek_munmap_temporary knows to
  // free the block rather than unmap it.
  return block;
}

// Records a lasting mapping in the handle's list; false when no page for
// the record could be mapped.
bool note_lasting_map(vek *handle, void *addr, size_t len) {
  auto *head = static_cast<vek_lasting_map_page *>(handle->lasting_maps);
  // Records fill one page at a time. A full page stays linked behind the fresh one, so only the
  // head ever has room.
  if (!head || head->used >= head->capacity) {
    size_t ps = vek_pagesize();
    void *page = mmap(nullptr, ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    auto *fresh = static_cast<vek_lasting_map_page *>(page);
    fresh->next = head;
    // The header and each entry take 16 bytes, so a 4096-byte page holds (4096 - 16) / 16 = 255
    // entries.
    fresh->capacity = (uint32_t)((ps - 16) / 16);
    fresh->used = 0;
    handle->lasting_maps = fresh;
    head = fresh;
  }
  head->entries[head->used].address = addr;
  head->entries[head->used].length = len;
  ++head->used;
  return true;
}

}  // namespace

// The capacity computed in note_lasting_map depends on this layout; a larger header or entry would
// let the last record run past its page.
static_assert(offsetof(vek_lasting_map_page, entries) == 16 && sizeof(vek_lasting_map_entry) == 16);

void *_vek_map_or_read_temporary(vek *handle, uint64_t size, void **map_addr, size_t *map_len) {
  *map_addr = nullptr;
  *map_len = 0;
  if (size >= vek_mmap_threshold()) {
    void *data = _vek_map_file_region(handle, size, map_addr, map_len);
    // A null result is a real failure and is passed on; only VEK_MAP_UNAVAILABLE leads to the read
    // below.
    if (data != VEK_MAP_UNAVAILABLE) return data;
    *map_addr = nullptr;
    *map_len = 0;
  }
  return read_into_heap(handle, size, map_addr, map_len);
}

void _vek_munmap_temporary(void *map_addr, size_t map_len) {
  if (!map_addr) return;
  // Zero length marks a heap block from read_into_heap, anything else a mapping. A null address is
  // ignored above, so a caller may release a view it never obtained.
  if (map_len == 0) {
    std::free(map_addr);
    return;
  }
  if (munmap(map_addr, map_len) != 0) _vek_internal_abort(__FILE__, __LINE__, "_vek_munmap_temporary");
}

// Files below this size are read rather than mapped whole.
constexpr uint64_t kWholeMapMinimum = 1024 * 1024;

// Returns a pointer into one mapping of the whole outer file, made on first use and shared by
// later calls, so the caller must not unmap it. Null means that no view is to be had and sets no
// error here; the caller then reads the data instead.
const unsigned char *_vek_read_only_view(vek *handle, uint64_t offset, uint64_t size) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  // Limited to files read through the cache layer and not open for writing, since the view is
  // taken straight from the file.
  if (outer->io != &vek_cache_io_ops || (outer->direction & VEK_OPEN_WRITE) ||
      (outer->file_flags & VEK_FILE_IN_MEMORY))
    return nullptr;
  // A member's view stays inside the member.
  if (handle->parent_archive && !handle->parent_archive->is_thin_archive &&
      (!handle->member_data || !vek_fits(offset, size, handle->member_data->data_size)))
    return nullptr;
  // One failed attempt is remembered in whole_map_failed, so later calls do not repeat the size
  // query and the mapping.
  if (!outer->whole_map && !outer->whole_map_failed) {
    uint64_t file_size = vek_stat_size(outer);
    // A small file is cheaper to read than to map and unmap (tools that
    // open hundreds of small objects pay for each mapping), so it gets no
    // view and its tables are read as before.
    if (file_size < kWholeMapMinimum) {
      outer->whole_map_failed = true;
      return nullptr;
    }
    void *addr = nullptr;
    size_t len = 0;
    void *m = VEK_MAP_UNAVAILABLE;
    if (file_size != 0 && file_size <= SIZE_MAX)
      m = outer->io->map(outer, nullptr, (size_t)file_size, PROT_READ, MAP_PRIVATE, 0, &addr, &len);
    // The map must start exactly at the file's first byte, because views are found by adding a
    // file position to it; a result that differs from addr is undone.
    if (m == VEK_MAP_UNAVAILABLE || !m || m != addr) {
      if (m != VEK_MAP_UNAVAILABLE && m && len) munmap(addr, len);
      outer->whole_map_failed = true;
      return nullptr;
    }
    outer->whole_map = static_cast<const unsigned char *>(m);
    outer->whole_map_size = file_size;
  }
  if (!outer->whole_map) return nullptr;
  uint64_t at = 0;
  // Offsets are relative to the handle, so the origin is added first: offset 64 in a member
  // starting at 4096 is byte 4160 of the map. The overflow test keeps a huge offset from wrapping
  // back into range.
  if (__builtin_add_overflow(origin, offset, &at) || !vek_fits(at, size, outer->whole_map_size)) return nullptr;
  return outer->whole_map + at;
}

void _vek_release_view(vek *handle, const void *view, uint64_t size) {
  uint64_t origin;
  const vek *outer = _vek_outer_handle(handle, &origin);
  const unsigned char *p = static_cast<const unsigned char *>(view);
  // A pointer from outside the whole map, such as a heap copy, is ignored, so callers need not
  // know which kind they hold.
  if (!outer->whole_map || !p || p < outer->whole_map || size == 0 ||
      !vek_fits((uint64_t)(p - outer->whole_map), size, outer->whole_map_size))
    return;
  // Only the pages the range covers whole: a neighbour may still be in use.
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  // Rounds the start up and the end down. With 4096-byte pages, bytes 5000 to 13000 of the map
  // release only 8192 to 12288.
  uintptr_t from = ((uintptr_t)p + page - 1) & ~(page - 1);
  uintptr_t to = ((uintptr_t)p + size) & ~(page - 1);
  // The addresses stay mapped: a later access to a dropped page loads it from the file again.
  if (from < to) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void _vek_advise_filled_block(void *block, uint64_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t k_huge = (uintptr_t)2 << 20;
  // Blocks under 8 MiB are left alone, since little of them may remain once both ends are rounded
  // to 2 MiB.
  if (!block || size < 4 * k_huge) return;
  uintptr_t from = ((uintptr_t)block + k_huge - 1) & ~(k_huge - 1);
  uintptr_t to = ((uintptr_t)block + size) & ~(k_huge - 1);
  if (from < to) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// The result lasts beyond the call and no length is handed back, so the caller cannot unmap it: a
// mapping is recorded on the handle, and a smaller or unmappable region goes into the handle's
// pool.
void *_vek_map_or_read_persistent(vek *handle, uint64_t size) {
  if (size >= vek_mmap_threshold()) {
    void *addr = nullptr;
    size_t len = 0;
    void *data = _vek_map_file_region(handle, size, &addr, &len);
    if (!data) return nullptr;
    if (data != VEK_MAP_UNAVAILABLE) {
      // An unrecorded mapping could not be found again to release it, so it is undone and the call
      // fails.
      if (!note_lasting_map(handle, addr, len)) {
        munmap(addr, len);
        return nullptr;
      }
      return data;
    }
  }
  uint64_t limit = vek_size_limit(handle);
  if (limit != 0 && limit < size) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  void *block = vek_pool_alloc(handle, size);
  if (!block) return nullptr;
  if (vek_io_read(block, size, handle) != (int64_t)size) {
    vek_pool_release(handle, block);
    return nullptr;
  }
  return block;
}

bool _vek_mmap_read_temporary(void **data, size_t *size, void **map_addr, vek *handle, bool insist) {
  // Saved first because *size is also an output: it comes back as the mapping length, or zero for
  // data that was read.
  uint64_t want = *size;
  bool large = want >= vek_mmap_threshold();
  // With insist, a large request replaces whatever *data held. Without it, a view is made only
  // when the caller brought no buffer and the handle is not a plugin object.
  if ((insist && large) ||
      (!*data && !insist && large && !(handle->file_flags & VEK_FILE_PLUGIN_OBJECT))) {
    void *view = _vek_map_or_read_temporary(handle, want, map_addr, size);
    if (!view) return false;
    *data = view;
    return true;
  }
  if (*data) {
    *map_addr = nullptr;
    *size = 0;
    return vek_io_read(*data, want, handle) == (int64_t)want;
  }
  void *block = vek_heap_alloc(want);
  if (!block) return false;
  *data = block;
  *map_addr = block;
  *size = 0;
  // The outputs are already set, so after a failed read the caller still owns the block and must
  // release it through *map_addr.
  return vek_io_read(block, want, handle) == (int64_t)want;
}

// ---------------------------------------------------------------------------
// Section contents

void (*_vek_elf_note_section_mapping)(vek_section_record *section, void *map_addr, size_t map_len) = nullptr;

bool _vek_generic_get_section_contents(vek *handle, vek_section_record *section, void *buffer, uint64_t offset,
                                       uint64_t count) {
  if (count == 0) return true;
  if (vek_section_codec(section) != VEK_CODEC_PLAIN) {
    _vek_report_error("%pB: unable to get decompressed section %pA", handle, section);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  bool mapped = (section->state & VEK_SECST_MMAPPED) != 0;
  // A mapped section receives its data through section->contents, so a caller's buffer would stay
  // unfilled and existing contents would be overwritten.
  if (mapped && (buffer || section->contents)) {
    _vek_report_error("%pB: mapped section %pA has non-NULL buffer", handle, section);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // When reading, a non-zero input_size is the size in the file and may differ from the current
  // size, so it sets the bound.
  uint64_t limit =
      (handle->direction == VEK_OPEN_WRITE || section->input_size == 0) ? section->size : section->input_size;
  if (!vek_fits(offset, count, limit)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (handle->parent_archive && !handle->parent_archive->is_thin_archive && handle->member_data) {
    uint64_t member_size = handle->member_data->data_size;
    uint64_t start = section->file_offset;
    // The first test keeps the subtraction from wrapping. In a member of 1000 bytes with the
    // section at 900, offset 50 and count 60 need 110 bytes where 100 remain, so the request is
    // refused.
    if (start > member_size || !vek_fits(offset, count, member_size - start)) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
  }
  uint64_t where = section->file_offset + offset;
  // Catches a sum that wrapped and one that the signed seek offset cannot hold.
  if (where < section->file_offset || (int64_t)where < 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // Neither the read nor the map call below is given an offset, so the position must be set first.
  if (vek_io_seek(handle, (int64_t)where, SEEK_SET) != 0) return false;
  if (!mapped) return vek_io_read(buffer, count, handle) == (int64_t)count;

  if (handle->target->format_family != VEK_FLAVOUR_ELF || !_vek_elf_note_section_mapping)
    _vek_internal_abort(__FILE__, __LINE__, "_vek_generic_get_section_contents");
  void *addr = nullptr;
  size_t len = 0;
  void *data = _vek_map_file_region(handle, count, &addr, &len);
  if (!data) return false;
  if (data != VEK_MAP_UNAVAILABLE) {
    // The hook gets the mapping's own address and length, which may differ from the data pointer
    // stored in the section.
    _vek_elf_note_section_mapping(section, addr, len);
    section->contents = static_cast<unsigned char *>(data);
    return true;
  }
  void *block = (int64_t)count < 0 ? nullptr : std::malloc(count);
  if (!block) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    _vek_report_error("error: %pB(%pA) is too large (%#lx bytes)", handle, section, (unsigned long)count);
    return false;
  }
  // Stored before the read, so if the read fails the block still hangs from the section and is not
  // lost.
  section->contents = static_cast<unsigned char *>(block);
  return vek_io_read(block, count, handle) == (int64_t)count;
}

bool _vek_write_section_data(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                             uint64_t count) {
  if (count == 0) return true;
  uint64_t where = section->file_offset + offset;
  // An unsigned sum smaller than one of its terms has wrapped, so this refuses it before the seek.
  if (where < offset || (int64_t)where < 0) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (vek_io_seek(handle, (int64_t)where, SEEK_SET) != 0) return false;
  return vek_io_write(data, count, handle) == (int64_t)count;
}

// ---------------------------------------------------------------------------
// LEB128, read through the bounded reader

namespace {

// The unbounded forms serve numbers the library wrote itself
// (`_vek_write_uleb128` ends every number in a byte below 0x80, and such a
// byte stops the reader); no parser of file data calls them. The reader is
// given the largest size so that only that last byte ends it.
uint64_t leb_unbounded(const unsigned char *bytes, bool is_signed, uint32_t *length) {
  vek_reader r = vek_reader_make(bytes, UINT64_MAX, false);
  uint64_t value = is_signed ? static_cast<uint64_t>(vek_reader_sleb(&r)) : vek_reader_uleb(&r);
  *length = static_cast<uint32_t>(r.off);
  return value;
}

}  // namespace

uint64_t _vek_read_uleb128(vek *, const unsigned char *bytes, uint32_t *length) {
  return leb_unbounded(bytes, false, length);
}

int64_t _vek_read_sleb128(vek *, const unsigned char *bytes, uint32_t *length) {
  return static_cast<int64_t>(leb_unbounded(bytes, true, length));
}

uint64_t _vek_read_leb128_bounded(vek *, const unsigned char **cursor, bool is_signed, const unsigned char *end) {
  // A cursor at or past the end gives an empty reader instead of a negative distance turned into a
  // huge size.
  vek_reader r = vek_reader_make(*cursor, *cursor < end ? static_cast<uint64_t>(end - *cursor) : 0, false);
  uint64_t value = vek_reader_leb_partial(&r, is_signed);
  *cursor += r.off;
  return value;
}

// Writes seven bits per byte, lowest group first, with 0x80 set while more follow: 300 becomes AC
// 02, and zero still takes one byte. On success the result points just past the last byte written.
unsigned char *_vek_write_uleb128(unsigned char *buffer, unsigned char *end, uint64_t value) {
  unsigned char *p = buffer;
  for (;;) {
    if (p > end) return nullptr;
    uint64_t rest = value >> 7;
    *p++ = (unsigned char)((value & 0x7f) | (rest ? 0x80 : 0));
    value = rest;
    if (!rest) return p;
  }
}
