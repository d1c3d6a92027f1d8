// Arbitrary bytes handed to the library as a file through the caller-callback
// streams, shared by the fuzz targets that open an object.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "tests/support/messages.h"
#include "vek/libvek.h"

namespace fuzz {

struct input {
  const uint8_t *data;
  size_t size;
};

inline void *open_stream(vek *, void *arg) { return arg; }

inline int64_t read_stream(vek *, void *stream, void *buffer, int64_t count, int64_t pos) {
  auto *in = static_cast<input *>(stream);
  if (pos < 0 || (uint64_t)pos >= in->size) return 0;
  size_t n = (size_t)count;
  if (n > in->size - (size_t)pos) n = in->size - (size_t)pos;
  // An empty read may come with no buffer.
  if (n) std::memcpy(buffer, in->data + pos, n);
  return (int64_t)n;
}

inline int close_stream(vek *, void *) { return 0; }

inline int stat_stream(vek *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t) static_cast<input *>(stream)->size;
  return 0;
}

// Opens IN (which must outlive the handle) with messages silenced.
inline vek *open_input(input *in) {
  vek_install_error_hook(vek_test::quiet_hook);
  return vek_open_with_callbacks("fuzz", nullptr, open_stream, in, read_stream, close_stream, stat_stream);
}

}  // namespace fuzz
