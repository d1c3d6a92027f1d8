// TEMPORARY stand-ins for the library helpers, the architecture list and the
// demangler entry, which land from another branch; removed on merge. Only
// what the tests of this folder need, written plainly.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "demangle/unmangle.h"
#include "util/chunkpool.h"
#include "vek/libvek.h"
#include "vek/section.h"

// Backs the tests with plain allocation, byte-order and section I/O helpers and a single fixed
// architecture record. The heap and pool allocators share one contract: null plus
// VEK_ERR_MEMORY_EXHAUSTED on failure. The vek_read_* and vek_write_* entries are thin wrappers
// over four byte loops that take the field width. Section reads check the codec and the limit
// before they seek and read through the handle.
char *unmangle_symbol(const char *, int) { return nullptr; }

const vek_arch_record vek_unknown_arch = {
    .word_bits = 32, .address_bits = 32, .byte_bits = 8, .arch = VEK_ARCH_UNKNOWN, .machine = 0,
    .family_name = "unknown", .display_name = "unknown", .section_align_log2 = 0, .is_default = true,
};
const char **vek_arch_name_list() {
  // Two zeroed slots: the second stays null and ends the list. The name is a literal, so just the
  // array is heap memory.
  auto **list = static_cast<const char **>(std::calloc(2, sizeof(char *)));
  if (list) list[0] = "unknown";
  return list;
}
// The requested architecture and machine are ignored; the handle gets the unknown record and the
// call succeeds.
bool _vek_lookup_and_set_arch(vek *handle, uint32_t, uint64_t) {
  handle->arch = &vek_unknown_arch;
  return true;
}

// These three are initialised in this order, since the mask and the threshold read vek_pagesize. A
// page of 4096 gives mask 4095 and threshold 16384.
size_t vek_pagesize = (size_t)sysconf(_SC_PAGESIZE);
size_t vek_pagesize_mask = vek_pagesize - 1;
size_t vek_mmap_threshold = vek_pagesize * 4;

void *vek_heap_alloc(uint64_t size) {
  // A size with the top bit set counts as negative and is refused before malloc. Size 0 asks for
  // one byte, so null means failure.
  void *p = (int64_t)size < 0 ? nullptr : std::malloc(size ? size : 1);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}
void *vek_heap_alloc_zeroed(uint64_t size) {
  void *p = (int64_t)size < 0 ? nullptr : std::calloc(size ? size : 1, 1);
  if (!p) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
  return p;
}
void *vek_pool_alloc(vek *handle, uint64_t size) {
  void *p = (int64_t)size < 0 ? nullptr : chunkpool_alloc(handle->pool, size ? size : 1);
  if (!p) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  // Counts the bytes asked for: a request of 0 takes one byte from the pool but adds nothing here.
  handle->pool_bytes += size;
  return p;
}
void *vek_pool_alloc_zeroed(vek *handle, uint64_t size) {
  void *p = vek_pool_alloc(handle, size);
  if (p) std::memset(p, 0, size);
  return p;
}
void vek_pool_release(vek *handle, void *block) { chunkpool_free_since(handle->pool, block); }

static uint64_t get_le(const void *p, int n) {
  const auto *b = static_cast<const unsigned char *>(p);
  uint64_t v = 0;
  // Starts at the last byte, the most significant: 34 12 gives 0x1234. Bytewise access needs no
  // alignment.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}
static uint64_t get_be(const void *p, int n) {
  const auto *b = static_cast<const unsigned char *>(p);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}
static void put_le(uint64_t v, void *p, int n) {
  auto *b = static_cast<unsigned char *>(p);
  // Stores the low n bytes of v and drops the rest.
  for (int i = 0; i < n; ++i, v >>= 8) b[i] = (unsigned char)v;
}
static void put_be(uint64_t v, void *p, int n) {
  auto *b = static_cast<unsigned char *>(p);
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[i] = (unsigned char)v;
}
uint64_t vek_read_be16(const void *p) { return get_be(p, 2); }
uint64_t vek_read_le16(const void *p) { return get_le(p, 2); }
// The cast to int16_t makes bit 15 the sign before widening: bytes ff fe give -2.
int64_t vek_read_be16s(const void *p) { return (int16_t)get_be(p, 2); }
int64_t vek_read_le16s(const void *p) { return (int16_t)get_le(p, 2); }
uint64_t vek_read_be32(const void *p) { return get_be(p, 4); }
uint64_t vek_read_le32(const void *p) { return get_le(p, 4); }
int64_t vek_read_be32s(const void *p) { return (int32_t)get_be(p, 4); }
int64_t vek_read_le32s(const void *p) { return (int32_t)get_le(p, 4); }
uint64_t vek_read_be64(const void *p) { return get_be(p, 8); }
uint64_t vek_read_le64(const void *p) { return get_le(p, 8); }
int64_t vek_read_be64s(const void *p) { return (int64_t)get_be(p, 8); }
int64_t vek_read_le64s(const void *p) { return (int64_t)get_le(p, 8); }
void vek_write_be16(uint64_t v, void *p) { put_be(v, p, 2); }
void vek_write_le16(uint64_t v, void *p) { put_le(v, p, 2); }
void vek_write_be32(uint64_t v, void *p) { put_be(v, p, 4); }
void vek_write_le32(uint64_t v, void *p) { put_le(v, p, 4); }
void vek_write_be64(uint64_t v, void *p) { put_be(v, p, 8); }
void vek_write_le64(uint64_t v, void *p) { put_le(v, p, 8); }

uint32_t vek_ceil_log2(uint64_t n) {
  uint32_t k = 0;
  // Counts the bits of n - 1, which rounds up: 5 gives 3, 8 gives 3, 9 gives 4. Both 0 and 1 give
  // 0.
  for (uint64_t v = n ? n - 1 : 0; v; v >>= 1) ++k;
  return k;
}

bool _vek_plain_local_label_name(vek *handle, const char *name) {
  return name[0] == (handle->target->leading_char == '_' ? 'L' : '.');
}

bool _vek_generic_get_section_contents(vek *handle, vek_section_record *section, void *buffer, uint64_t offset,
                                       uint64_t count) {
  // An empty read succeeds before the buffer, codec or offset is looked at.
  if (count == 0) return true;
  if (vek_section_codec(section) != VEK_CODEC_PLAIN) {
    _vek_report_error("%pB: unable to get decompressed section %pA", handle, section);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  uint64_t limit = vek_section_read_limit(handle, section);
  // Testing offset first keeps limit - offset from wrapping. With limit 16 and offset 12, a count
  // of 8 exceeds the 4 bytes left.
  if (!buffer || offset > limit || count > limit - offset) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (vek_io_seek(handle, (int64_t)(section->file_offset + offset), SEEK_SET) != 0) return false;
  if (vek_io_read(buffer, count, handle) != (int64_t)count) {
    // A short read becomes VEK_ERR_TRUNCATED unless a system call error is already recorded.
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  return true;
}

bool _vek_write_section_data(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                             uint64_t count) {
  if (count == 0) return true;
  if (vek_io_seek(handle, (int64_t)(section->file_offset + offset), SEEK_SET) != 0) return false;
  return vek_io_write(data, count, handle) == (int64_t)count;
}
