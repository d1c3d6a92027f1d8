// Recognises arbitrary bytes as an ELF object and asks the DWARF 1 reader
// for the unit, function and line of offsets in every code section.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"
#include "vek/dwarf1.h"
#include "vek/format.h"
#include "vek/libvek.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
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
