// The bounded cursor every parser of file data reads through. A failed read
// gives 0, leaves the cursor at the end and sets the sticky failure mark.
#include "util/reader.h"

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

namespace {

// The bytes of one LEB128 number at the cursor.
struct leb_bytes {
  uint64_t value;      // the low 64 bits, not sign-extended
  unsigned shift;      // 7 for each byte read, at most 70
  unsigned char last;  // the last byte read
  bool complete;       // a byte without the continuation bit ended it
  bool too_large;      // bits were lost above bit 63
};

// One LEB128 reader for every caller: bytes at shifts of 64 or more are
// consumed but add nothing. A bit lost above bit 63 makes the number too
// large unless, in a signed number whose bit 63 is set, it repeats the
// sign. A number the end cuts fails the reader.
leb_bytes read_leb_bytes(vek_reader *r, bool is_signed) {
  leb_bytes b{0, 0, 0, false, false};
  const unsigned char *const data = r->data;
  const uint64_t size = r->size;
  uint64_t off = r->off;
  // The first nine bytes fill bits 0 to 62 and can lose nothing: the usual
  // numbers end there, read with no check of lost bits.
  while (off < size && b.shift <= 56) {
    const unsigned char byte = data[off++];
    b.last = byte;
    b.value |= static_cast<uint64_t>(byte & 0x7f) << b.shift;
    b.shift += 7;
    if (!(byte & 0x80)) {
      b.complete = true;
      r->off = off;
      return b;
    }
  }
  while (off < size) {
    const unsigned char byte = data[off++];
    b.last = byte;
    const uint64_t bits = byte & 0x7f;
    uint64_t lost = bits;
    unsigned lost_width = 7;
    if (b.shift < 64) {
      b.value |= bits << b.shift;
      lost = bits >> (64 - b.shift);
      lost_width = b.shift + 7 - 64;
      // Past bit 63 the shift stays put: only "64 or more" matters then.
      b.shift += 7;
    }
    const uint64_t all = (static_cast<uint64_t>(1) << lost_width) - 1;
    if (lost != ((is_signed && (b.value >> 63)) ? all : 0)) b.too_large = true;
    if (!(byte & 0x80)) {
      b.complete = true;
      r->off = off;
      return b;
    }
  }
  vek_reader_fail(r);
  return b;
}

// A number the end cuts gives 0, or, with keep_partial, the bits read
// before the end.
uint64_t vek_reader_leb(vek_reader *r, bool is_signed, bool keep_partial) {
  const leb_bytes b = read_leb_bytes(r, is_signed);
  if (!b.complete && !keep_partial) return 0;
  uint64_t result = b.value;
  if (is_signed && b.shift > 0 && b.shift < 64 && (b.last & 0x40)) result |= ~static_cast<uint64_t>(0) << b.shift;
  return result;
}

}  // namespace

uint64_t vek_reader_uleb_long(vek_reader *r) { return vek_reader_leb(r, false, false); }
int64_t vek_reader_sleb(vek_reader *r) { return static_cast<int64_t>(vek_reader_leb(r, true, false)); }
uint64_t vek_reader_leb_partial(vek_reader *r, bool is_signed) { return vek_reader_leb(r, is_signed, true); }

uint64_t vek_reader_leb_checked(vek_reader *r, bool is_signed, int *status) {
  const leb_bytes b = read_leb_bytes(r, is_signed);
  *status = (b.complete ? 0 : VEK_LEB_TRUNCATED) | (b.too_large ? VEK_LEB_TOO_LARGE : 0);
  uint64_t result = b.value;
  if (b.complete && is_signed && b.shift <= 63 && (b.last & 0x40)) result |= ~static_cast<uint64_t>(0) << b.shift;
  return result;
}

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
