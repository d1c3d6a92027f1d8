// Helpers the SFrame decoder, encoder and printer share: the debug switch,
// host byte order and fixed-width stores in either order.
#ifndef SFRAME_SFRAME_PRIV_H
#define SFRAME_SFRAME_PRIV_H

#include <bit>
#include <cstdint>

#include "sframe/sframe.h"

constexpr bool SFRAME_HOST_BIG = std::endian::native == std::endian::big;

// Writes to standard error when SFRAME_DEBUG was set at the first decode.
void sframe_debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reads SFRAME_DEBUG once.
void sframe_debug_init();

inline void sframe_set_error(int *slot, int code) {
  if (slot) *slot = code;
}

// BYTES bytes (1, 2 or 4) of VALUE at P in the given order.
inline void sframe_store(unsigned char *p, uint64_t value, unsigned bytes, bool big) {
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned shift = 8 * (big ? bytes - 1 - i : i);
    p[i] = static_cast<unsigned char>(value >> shift);
  }
}

// The signed offset of WIDTH bytes at P in host order.
inline int32_t sframe_load_host_offset(const unsigned char *p, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned shift = 8 * (SFRAME_HOST_BIG ? width - 1 - i : i);
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  if (width < 4 && (v >> (8 * width - 1)) & 1) v |= ~0u << (8 * width);
  return static_cast<int32_t>(v);
}

// The header's 28 bytes at P in the given order.
void sframe_store_header(unsigned char *p, const sframe_file_header *header, bool big);

#endif
