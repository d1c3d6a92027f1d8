// Recognises arbitrary bytes as an ELF object and asks the DWARF 1 reader
// for the unit, function and line of offsets in every code section.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "debuginfo/dwarf1.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

struct fuzz_input {
  const uint8_t *data;
  size_t size;
};

void *fuzz_open(vek *, void *arg) { return arg; }

int64_t fuzz_read(vek *, void *stream, void *buffer, int64_t count, int64_t pos) {
  auto *in = static_cast<fuzz_input *>(stream);
  if (pos < 0 || (uint64_t)pos >= in->size) return 0;
  size_t n = (size_t)count;
  if (n > in->size - (size_t)pos) n = in->size - (size_t)pos;
  std::memcpy(buffer, in->data + pos, n);
  return (int64_t)n;
}

int fuzz_close(vek *, void *) { return 0; }

int fuzz_stat(vek *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t) static_cast<fuzz_input *>(stream)->size;
  return 0;
}

void quiet(const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vek_install_error_hook(quiet);
  fuzz_input in{data, size};
  vek *h = vek_open_with_callbacks("fuzz", nullptr, fuzz_open, &in, fuzz_read, fuzz_close, fuzz_stat);
  if (!h) return 0;
  vek_dwarf1_reader_state *state = nullptr;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      if (!(s->flags & VEK_SECF_CODE)) continue;
      for (uint64_t off = 0; off < s->size && off < 4096; ++off) {
        const char *file = nullptr, *function = nullptr;
        uint32_t line = 0;
        _vek_dwarf1_nearest_line(h, nullptr, s, off, &file, &function, &line, &state);
      }
    }
  }
  _vek_dwarf1_release(h, &state);
  vek_close_without_write(h);
  return 0;
}
