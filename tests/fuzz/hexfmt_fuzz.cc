// Reads arbitrary bytes as Intel hex, S-records and S-records with symbols:
// recognition, every section's contents and the symbol table.
//
// A named target that does not match leaves recognition to the whole target
// list, so other formats are read here too; some of them (Tektronix hex)
// declare sections of any size without storing their bytes, so sections
// above a bound are passed over rather than given a buffer of their size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/support/symbols.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const targets[] = {"ihex", "srec", "symbolsrec"};
  size_t total = 0;
  for (const char *target : targets) {
    fuzz::input in{data, size};
    vek_install_error_hook(vek_test::quiet_hook);
    vek *h = vek_open_with_callbacks("fuzz", target, fuzz::open_stream, &in, fuzz::read_stream,
                                     fuzz::close_stream, fuzz::stat_stream);
    if (!h) continue;
    if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
      std::vector<unsigned char> buf;
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        if (s->size > (1u << 20)) continue;
        buf.resize(s->size + 1);
        if (vek_section_get_bytes(h, s, buf.data(), 0, s->size)) total += buf[0];
      }
      int64_t n = 0;
      std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h, false, &n);
      for (int64_t i = 0; !syms.empty() && i < n; ++i) total += std::strlen(syms[(size_t)i]->name);
    }
    vek_close_without_write(h);
  }
  return total == 1 ? 1 : 0;
}
