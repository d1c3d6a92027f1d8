// The bounded cursor every DWARF parser reads through. A failed read gives 0,
// leaves the cursor at the end and sets the sticky failure mark.
#include "debuginfo/dwarf2.h"

#include <cstring>

// Builds and advances cursors over borrowed bytes, so the data must outlive each reader. Every
// read checks off against size before touching data, and null data gets size 0, so the first read
// fails instead of dereferencing it.
dw_reader dw_reader_make(const unsigned char *data, uint64_t size, bool big_endian) {
  dw_reader r;
  r.data = data;
  r.size = data ? size : 0;
  r.off = 0;
  r.failed = false;
  r.big_endian = big_endian;
  return r;
}

// START and END are offsets into the parent's data, clamped to its size; off keeps counting from
// the parent's beginning.
dw_reader dw_reader_sub(const dw_reader *r, uint64_t start, uint64_t end) {
  if (end > r->size) end = r->size;
  if (start > end) start = end;
  dw_reader s = dw_reader_make(r->data, end, r->big_endian);
  s.off = start;
  return s;
}

static uint64_t dw_reader_leb(dw_reader *r, bool is_signed) {
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned char byte = 0;
  for (;;) {
    if (r->off >= r->size) {
      dw_reader_fail(r);
      return 0;
    }
    byte = r->data[r->off++];
    // Bits past 64 are dropped, but their bytes are still consumed so the cursor ends after the
    // number.
    if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if (!(byte & 0x80)) break;
  }
  // Sign extension: the single byte 0x7f gives 0x7f with shift 7, and filling from bit 7 up makes
  // it -1.
  if (is_signed && shift < 64 && (byte & 0x40)) result |= ~static_cast<uint64_t>(0) << shift;
  return result;
}

uint64_t dw_reader_uleb_long(dw_reader *r) { return dw_reader_leb(r, false); }
int64_t dw_reader_sleb(dw_reader *r) { return static_cast<int64_t>(dw_reader_leb(r, true)); }

const char *dw_reader_string(dw_reader *r) {
  if (r->off >= r->size) {
    dw_reader_fail(r);
    return nullptr;
  }
  const unsigned char *start = r->data + r->off;
  const void *nul = std::memchr(start, 0, r->size - r->off);
  if (!nul) {
    dw_reader_fail(r);
    return nullptr;
  }
  uint64_t len = static_cast<const unsigned char *>(nul) - start;
  r->off += len + 1;
  // An empty string also gives null, but with the cursor advanced and no failure marked.
  return len == 0 ? nullptr : reinterpret_cast<const char *>(start);
}

bool dw_reader_skip(dw_reader *r, uint64_t count) {
  if (!dw_fits(r->off, count, r->size)) {
    dw_reader_fail(r);
    return false;
  }
  r->off += count;
  return true;
}
