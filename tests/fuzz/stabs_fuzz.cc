// Reads the stabs of arbitrary bytes that are an object file through the
// reader driver into a debug model and prints the model both ways, so that
// the driver, the stabs reader, the write walk and both printers run over
// what the reader made.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "debuginfo/debug.h"
#include "tests/fuzz/fuzz_input.h"
#include "vek/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    std::vector<vek_symbol_record *> symbols(1);
    int64_t count = 0;
    int64_t bound = h->target->symbol_storage_bound(h);
    if (bound > 0) {
      symbols.resize((size_t)bound / sizeof(vek_symbol_record *) + 1);
      count = h->target->fill_symbol_table(h, symbols.data());
      if (count < 0) count = 0;
      symbols[(size_t)count] = nullptr;
    }
    if (debug_model *model = debug_read_from_object(h, symbols.data(), count, true)) {
      (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, false);
      (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, true);
    }
  }
  vek_close_without_write(h);
  return 0;
}
