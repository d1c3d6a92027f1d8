// Recognises arbitrary bytes through the real target list and, when they
// are a PE image, walks everything the COFF reader hands out.
#include <cstdint>

#include "tests/fuzz/fuzz_input.h"
#include "tests/vek/coff/coff_walk.h"
#include "vek/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &pei_x86_64_vector) (void)coff_test::walk_pe(h);
  vek_close_without_write(h);
  return 0;
}
