// Reads the COFF symbolic debugging of arbitrary bytes that are a PE image
// into a debug model and prints the model both ways, so that every
// operation of the walk and of the printers runs over what the reader made.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "debuginfo/debug.h"
#include "tests/fuzz/fuzz_input.h"
#include "vek/coff/coff.h"
#include "vek/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &pei_x86_64_vector) {
    int64_t bound = h->target->symbol_storage_bound(h);
    if (bound > 0) {
      std::vector<vek_symbol_record *> symbols((size_t)bound / sizeof(vek_symbol_record *) + 1);
      int64_t count = h->target->fill_symbol_table(h, symbols.data());
      if (count > 0) {
        symbols[(size_t)count] = nullptr;
        debug_model *model = debug_model_new(h);
        if (coff_debug_read_symbols(h, symbols.data(), count, model)) {
          (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, false);
          (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, true);
        }
      }
    }
  }
  vek_close_without_write(h);
  return 0;
}
