// Recognises arbitrary bytes as an ELF object and asks the DWARF reader for
// the line, function and inlined callers of offsets in every code section,
// for the declaration of every symbol, and for the symbol bias.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"
#include "vek/dwarf2.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  h->file_flags |= VEK_FILE_DECOMPRESS;
  vek_dwarf_reader_state *state = nullptr;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    vek_symbol_record **symbols = vek_link_load_file_symbols(h) ? h->out_symbols : nullptr;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      bool code = s->flags & VEK_SECF_CODE;
      for (uint64_t off = 0; off < s->size && off < 4096; off += code ? 16 : 64) {
        const char *file = nullptr, *function = nullptr;
        uint32_t line = 0, disc = 0;
        _vek_dwarf2_nearest_line(h, symbols, nullptr, s, off, &file, &function, &line, &disc,
                                 vek_dwarf_section_names, &state);
        while (_vek_dwarf2_inliner_step(h, &file, &function, &line, &state)) {
        }
      }
    }
    for (vek_symbol_record **p = symbols; p && *p; ++p) {
      const char *file = nullptr;
      uint32_t line = 0;
      if ((*p)->section)
        _vek_dwarf2_nearest_line(h, symbols, *p, nullptr, 0, &file, nullptr, &line, nullptr, vek_dwarf_section_names,
                                 &state);
    }
    _vek_dwarf2_symbol_bias(symbols, &state);
  }
  _vek_dwarf2_release(h, &state);
  vek_close_without_write(h);
  return 0;
}
