// Text for the displays that print millions of lines (the DIE dump, the
// line tables, the list displays): numbers formatted by hand and written to
// stdout with the unlocked stdio calls, so that no field goes through the
// printf format parser. Each helper writes exactly what the printf
// conversion named beside it would.
#ifndef TOOLS_LINTREL_FASTOUT_H
#define TOOLS_LINTREL_FASTOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/streamroom.h"

inline void out_char(char c) { putc_unlocked(c, stdout); }

// A piece that fits the room left in stdout's buffer is copied straight in;
// the rest goes through fwrite.
inline void out_bytes(const void *p, size_t n) { util_stream_put(stdout, p, n); }

inline void out_text(const char *s) { out_bytes(s, std::strlen(s)); }

// "%lu"
inline void out_udec(uint64_t u) {
  char tmp[24];
  char *q = tmp + sizeof tmp;
  do {
    *--q = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  out_bytes(q, (size_t)(tmp + sizeof tmp - q));
}

// "%ld" (and "%d")
inline void out_sdec(int64_t v) {
  if (v < 0) {
    out_char('-');
    out_udec((uint64_t)0 - (uint64_t)v);
    return;
  }
  out_udec((uint64_t)v);
}

// "%*lu": right-aligned in width columns.
inline void out_udec_right(uint64_t u, int width) {
  char tmp[48];
  char *q = tmp + sizeof tmp;
  do {
    *--q = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (width > (int)sizeof tmp) {
    for (int n = (int)(tmp + sizeof tmp - q); n < width; ++n) out_char(' ');
  } else {
    while (q > tmp + sizeof tmp - width) *--q = ' ';
  }
  out_bytes(q, (size_t)(tmp + sizeof tmp - q));
}

// "%lx"
inline void out_hex(uint64_t v) {
  char tmp[16];
  char *q = tmp + sizeof tmp;
  do {
    *--q = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  out_bytes(q, (size_t)(tmp + sizeof tmp - q));
}

// "%#lx": 0 alone, else 0x and the digits.
inline void out_hex_alt(uint64_t v) {
  if (v) out_bytes("0x", 2);
  out_hex(v);
}

// "%0*lx": at least width digits, zero-filled.
inline void out_hex_zero(uint64_t v, int width) {
  char tmp[32];
  char *q = tmp + sizeof tmp;
  do {
    *--q = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  if (width > (int)sizeof tmp) {
    for (int n = (int)(tmp + sizeof tmp - q); n < width; ++n) out_char('0');
  } else {
    while (q > tmp + sizeof tmp - width) *--q = '0';
  }
  out_bytes(q, (size_t)(tmp + sizeof tmp - q));
}

// "%-Ns"
inline void out_left(const char *s, int width) {
  size_t n = std::strlen(s);
  out_bytes(s, n);
  for (size_t i = n; i < (size_t)(width > 0 ? width : 0); ++i) out_char(' ');
}

#endif
