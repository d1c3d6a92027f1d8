// Test support: numbers as file bytes in either byte order, for inputs
// built by hand and for fields read back out of written files. Written
// apart from the library's own byte-order helpers, so that a test does not
// check the library with itself.
#ifndef VEK_TESTS_SUPPORT_BYTES_H
#define VEK_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vek_test {

// The WIDTH (1 to 8) low bytes of V, least significant first.
inline std::string le_bytes(uint64_t v, unsigned width) {
  std::string s(width, '\0');
  for (unsigned i = 0; i < width; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
// The same, most significant first.
inline std::string be_bytes(uint64_t v, unsigned width) {
  std::string s(width, '\0');
  for (unsigned i = 0; i < width; ++i) s[width - 1 - i] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string le16(uint16_t v) { return le_bytes(v, 2); }
inline std::string le32(uint32_t v) { return le_bytes(v, 4); }
inline std::string le64(uint64_t v) { return le_bytes(v, 8); }
inline std::string be32(uint32_t v) { return be_bytes(v, 4); }
inline std::string be64(uint64_t v) { return be_bytes(v, 8); }

// Appends the WIDTH (1 to 8) low bytes of V to B (a std::string or a byte
// vector), least significant first.
template <class Bytes>
void put_le(Bytes &b, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b.push_back(static_cast<typename Bytes::value_type>(v >> (8 * i)));
}
// The same, most significant first.
template <class Bytes>
void put_be(Bytes &b, uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) b.push_back(static_cast<typename Bytes::value_type>(v >> (8 * i)));
}

// The WIDTH-byte little-endian number at P.
inline uint64_t read_le(const unsigned char *p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = v << 8 | p[i];
  return v;
}
// The WIDTH-byte big-endian number at P.
inline uint64_t read_be(const unsigned char *p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
inline uint16_t read_le16(const unsigned char *p) { return static_cast<uint16_t>(read_le(p, 2)); }
inline uint32_t read_le32(const unsigned char *p) { return static_cast<uint32_t>(read_le(p, 4)); }
inline uint64_t read_le64(const unsigned char *p) { return read_le(p, 8); }

// The WIDTH-byte little-endian number at offset AT of B (a std::string or a
// byte vector); a field past the end throws std::out_of_range.
template <class Bytes>
uint64_t le_at(const Bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}
template <class Bytes>
uint16_t le16_at(const Bytes &b, size_t at) {
  return static_cast<uint16_t>(le_at(b, at, 2));
}
template <class Bytes>
uint32_t le32_at(const Bytes &b, size_t at) {
  return static_cast<uint32_t>(le_at(b, at, 4));
}
template <class Bytes>
uint64_t le64_at(const Bytes &b, size_t at) {
  return le_at(b, at, 8);
}
// Writes V as WIDTH little-endian bytes at offset AT of B, which must hold them.
template <class Bytes>
void set_le_at(Bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b.at(at + i) = static_cast<typename Bytes::value_type>(v >> (8 * i));
}

}  // namespace vek_test

#endif
