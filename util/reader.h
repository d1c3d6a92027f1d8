// The reader of file bytes: a bounded cursor with a sticky failure.
//
// The parsers of variable-length file data (notes, object attributes,
// symbol versions, properties, archive symbol maps, the DWARF and stabs
// readers, CTF, SFrame) walk their bytes through a `vek_reader`; it needs
// only the standard library, so the libraries below the object-file library
// use it too.
// A read that does not fit gives 0, moves the cursor to the end and marks
// the reader failed, so a parser checks once per record instead of once per
// field. Range checks are made by subtraction (`vek_fits`), never by
// forming a pointer past the data.
#ifndef UTIL_READER_H
#define UTIL_READER_H

#include <cstdint>

struct vek_reader {
  const unsigned char *data;
  uint64_t size;
  uint64_t off;
  bool failed;
  bool big_endian;
};

// "do len bytes at off fit in size", by subtraction.
inline bool vek_fits(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }
// "do count entries of entsize bytes at off fit in size", with the product
// checked for overflow.
inline bool vek_fits_array(uint64_t off, uint64_t count, uint64_t entsize, uint64_t size) {
  if (off > size) return false;
  if (entsize != 0 && count > (size - off) / entsize) return false;
  return true;
}

vek_reader vek_reader_make(const unsigned char *data, uint64_t size, bool big_endian);
// A reader over [start, end) of another reader's data (end clamped to it); the
// cursor starts at `start`, offsets stay those of the whole data.
vek_reader vek_reader_sub(const vek_reader *r, uint64_t start, uint64_t end);
// A reader over `len` bytes at the cursor, which moves past them; a range that
// does not fit fails both readers and gives an empty one.
vek_reader vek_reader_take(vek_reader *r, uint64_t len);
inline uint64_t vek_reader_left(const vek_reader *r) { return r->size - r->off; }
inline bool vek_reader_at_end(const vek_reader *r) { return r->off >= r->size; }
// A failed read: the cursor goes to the end and stays failed.
inline void vek_reader_fail(vek_reader *r) {
  r->failed = true;
  r->off = r->size;
}
// Puts the cursor at `off`; an offset past the end fails the reader.
inline bool vek_reader_seek(vek_reader *r, uint64_t off) {
  if (off > r->size) {
    vek_reader_fail(r);
    return false;
  }
  r->off = off;
  return true;
}

// A fixed-width number of 1 to 8 bytes in the given byte order. Inline so
// that the fixed widths of the callers unroll.
inline uint64_t vek_reader_fixed_order(vek_reader *r, unsigned bytes, bool big_endian) {
  if (!vek_fits(r->off, bytes, r->size)) {
    vek_reader_fail(r);
    return 0;
  }
  const unsigned char *p = r->data + r->off;
  uint64_t v = 0;
  if (big_endian) {
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  } else {
    for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  }
  r->off += bytes;
  return v;
}
// The same in the reader's byte order.
inline uint64_t vek_reader_fixed(vek_reader *r, unsigned bytes) { return vek_reader_fixed_order(r, bytes, r->big_endian); }
inline uint8_t vek_reader_u8(vek_reader *r) { return static_cast<uint8_t>(vek_reader_fixed(r, 1)); }
inline uint16_t vek_reader_u16(vek_reader *r) { return static_cast<uint16_t>(vek_reader_fixed(r, 2)); }
inline uint32_t vek_reader_u32(vek_reader *r) { return static_cast<uint32_t>(vek_reader_fixed(r, 4)); }
inline uint64_t vek_reader_u64(vek_reader *r) { return vek_reader_fixed(r, 8); }
// Signed forms: the number sign-extended from its width.
inline int64_t vek_reader_sfixed(vek_reader *r, unsigned bytes) {
  uint64_t v = vek_reader_fixed(r, bytes);
  if (bytes < 8 && bytes > 0 && (v >> (bytes * 8 - 1)) & 1) v |= ~static_cast<uint64_t>(0) << (bytes * 8);
  return static_cast<int64_t>(v);
}

uint64_t vek_reader_uleb_long(vek_reader *r);
// An unsigned LEB128 number of one or two bytes, the usual codes, indexes
// and lengths, read inline: false (the cursor unmoved) for any other.
inline bool vek_reader_uleb_short(vek_reader *r, uint64_t *value) {
  const unsigned char *p = r->data + r->off;
  const uint64_t left = r->size - r->off;
  if (left >= 1 && p[0] < 0x80) {
    *value = p[0];
    r->off += 1;
    return true;
  }
  if (left >= 2 && p[1] < 0x80) {
    *value = (uint64_t)(p[0] & 0x7f) | (uint64_t)p[1] << 7;
    r->off += 2;
    return true;
  }
  return false;
}
// Bits past 64 are dropped; a number that runs into the end fails the
// reader.
inline uint64_t vek_reader_uleb(vek_reader *r) {
  uint64_t v;
  return vek_reader_uleb_short(r, &v) ? v : vek_reader_uleb_long(r);
}
int64_t vek_reader_sleb(vek_reader *r);
// A LEB128 number that may be cut by the end of the data: the bits read
// before the end are kept (a signed number is extended from the last byte
// read) and the reader fails. For formats whose numbers are read up to the
// end of a length-delimited area, such as object attributes.
uint64_t vek_reader_leb_partial(vek_reader *r, bool is_signed);
// What went wrong with a LEB128 number, for readers that report it: bit
// VEK_LEB_TRUNCATED, the data ended before its last byte (the reader then
// fails); bit VEK_LEB_TOO_LARGE, it does not fit in 64 bits (as a signed
// number when it is one: the bits lost must repeat the sign).
constexpr int VEK_LEB_TRUNCATED = 1;
constexpr int VEK_LEB_TOO_LARGE = 2;
// A LEB128 number and, in *status, those bits; the bits read are kept, and
// a signed number is extended from its last byte when it is complete.
uint64_t vek_reader_leb_checked(vek_reader *r, bool is_signed, int *status);
// The NUL-terminated string at the cursor: null when it is empty or no NUL
// comes before the end (the cursor then ends at the end).
const char *vek_reader_string(vek_reader *r);
// The same, but an empty string gives "" (null only when no NUL ends it).
const char *vek_reader_cstring(vek_reader *r);
// `count` bytes at the cursor, which moves past them; null when they do not
// fit. Inline, as the DWARF attribute decoder takes every block this way.
inline const unsigned char *vek_reader_bytes(vek_reader *r, uint64_t count) {
  if (!vek_fits(r->off, count, r->size)) {
    vek_reader_fail(r);
    return nullptr;
  }
  const unsigned char *p = r->data + r->off;
  r->off += count;
  return p;
}
inline bool vek_reader_skip(vek_reader *r, uint64_t count) {
  if (!vek_fits(r->off, count, r->size)) {
    vek_reader_fail(r);
    return false;
  }
  r->off += count;
  return true;
}
// Moves the cursor up to the next multiple of `align` (a power of two, or 0
// and 1 for none), counted from the start of the data.
bool vek_reader_align(vek_reader *r, uint64_t align);

// The NUL-terminated string at `off` of a table of `size` bytes: null when
// the offset is outside the table or no NUL ends the string inside it.
const char *vek_table_string(const unsigned char *table, uint64_t size, uint64_t off);

#endif
