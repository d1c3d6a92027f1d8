// Arbitrary bytes read as Tektronix hex (through the real target list, where
// it is found by search) and as raw binary (named, as it must be): every
// section's contents, the symbols and their printed forms.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/support/symbols.h"
#include "vek/format.h"
#include "vek/plain-vector.h"
#include "vek/section.h"

namespace {

void walk(vek *h) {
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_CONTENTS) || s->size > (1u << 20)) continue;
    std::vector<unsigned char> bytes(s->size);
    (void)vek_section_get_bytes(h, s, bytes.data(), 0, bytes.size());
  }
  int64_t n = 0;
  std::vector<vek_symbol_record *> table = vek_test::symbol_array(h, false, &n);
  if (table.empty()) return;
  FILE *sink = std::fopen("/dev/null", "w");
  for (int64_t i = 0; i < n; ++i) {
    vek_symbol_info info;
    h->target->symbol_summary(h, table[(size_t)i], &info);
    if (sink) h->target->print_one_symbol(h, sink, table[(size_t)i], 2);
  }
  if (sink) std::fclose(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  if (vek *h = fuzz::open_input(&in)) {
    if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &tekhex_vec) walk(h);
    vek_close_without_write(h);
  }
  if (vek *h = vek_open_with_callbacks("fuzz-in.bin", "binary", fuzz::open_stream, &in, fuzz::read_stream,
                                       fuzz::close_stream, fuzz::stat_stream)) {
    if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &binary_vec) walk(h);
    vek_close_without_write(h);
  }
  return 0;
}
