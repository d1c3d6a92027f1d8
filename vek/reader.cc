// The bounded cursor every parser of file data reads through. A failed read
// gives 0, leaves the cursor at the end and sets the sticky failure mark.
#include "vek/reader.h"

#include <cstring>

vek_reader vek_reader_make(const unsigned char *data, uint64_t size, bool big_endian) {
  vek_reader r;
  r.data = data;
  r.size = data ? size : 0;
  r.off = 0;
  r.failed = false;
  r.big_endian = big_endian;
  return r;
}

vek_reader vek_reader_sub(const vek_reader *r, uint64_t start, uint64_t end) {
  if (end > r->size) end = r->size;
  if (start > end) start = end;
  vek_reader s = vek_reader_make(r->data, end, r->big_endian);
  s.off = start;
  return s;
}

vek_reader vek_reader_take(vek_reader *r, uint64_t len) {
  if (!vek_fits(r->off, len, r->size)) {
    vek_reader_fail(r);
    vek_reader s = vek_reader_make(nullptr, 0, r->big_endian);
    s.failed = true;
    return s;
  }
  vek_reader s = vek_reader_make(r->data + r->off, len, r->big_endian);
  r->off += len;
  return s;
}

// One LEB128 reader for every caller: bytes at shifts of 64 or more are
// consumed but add nothing. A number the end cuts fails the reader and gives
// 0, or, with keep_partial, the bits read before the end.
static uint64_t vek_reader_leb(vek_reader *r, bool is_signed, bool keep_partial) {
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned char byte = 0;
  for (;;) {
    if (r->off >= r->size) {
      vek_reader_fail(r);
      if (!keep_partial) return 0;
      break;
    }
    byte = r->data[r->off++];
    if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if (!(byte & 0x80)) break;
  }
  if (is_signed && shift > 0 && shift < 64 && (byte & 0x40)) result |= ~static_cast<uint64_t>(0) << shift;
  return result;
}

uint64_t vek_reader_uleb_long(vek_reader *r) { return vek_reader_leb(r, false, false); }
int64_t vek_reader_sleb(vek_reader *r) { return static_cast<int64_t>(vek_reader_leb(r, true, false)); }
uint64_t vek_reader_leb_partial(vek_reader *r, bool is_signed) { return vek_reader_leb(r, is_signed, true); }

const char *vek_reader_cstring(vek_reader *r) {
  if (r->off >= r->size) {
    vek_reader_fail(r);
    return nullptr;
  }
  const unsigned char *start = r->data + r->off;
  const void *nul = std::memchr(start, 0, r->size - r->off);
  if (!nul) {
    vek_reader_fail(r);
    return nullptr;
  }
  uint64_t len = static_cast<const unsigned char *>(nul) - start;
  r->off += len + 1;
  return reinterpret_cast<const char *>(start);
}

const char *vek_reader_string(vek_reader *r) {
  const char *s = vek_reader_cstring(r);
  return s && *s ? s : nullptr;
}

bool vek_reader_align(vek_reader *r, uint64_t align) {
  if (align <= 1) return true;
  uint64_t rem = r->off & (align - 1);
  return rem == 0 || vek_reader_skip(r, align - rem);
}

const char *vek_table_string(const unsigned char *table, uint64_t size, uint64_t off) {
  if (!table || off >= size) return nullptr;
  if (!std::memchr(table + off, 0, size - off)) return nullptr;
  return reinterpret_cast<const char *>(table + off);
}
