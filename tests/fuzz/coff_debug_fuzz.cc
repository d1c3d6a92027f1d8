// Reads the COFF symbolic debugging of arbitrary bytes that are a PE image
// into a debug model and prints the model both ways, so that every
// operation of the walk and of the printers runs over what the reader made.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "debuginfo/debug.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/symbols.h"
#include "vek/coff/coff.h"
#include "vek/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &pei_x86_64_vector) {
    int64_t count = 0;
    std::vector<vek_symbol_record *> symbols = vek_test::symbol_array(h, false, &count);
    if (count > 0) {
      symbols.back() = nullptr;
      debug_model *model = debug_model_new(h);
      if (coff_debug_read_symbols(h, symbols.data(), count, model)) {
        (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, false);
        (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, true);
      }
    }
  }
  vek_close_without_write(h);
  return 0;
}
