// Reads the stabs of arbitrary bytes that are an object file through the
// reader driver into a debug model and prints the model both ways, so that
// the driver, the stabs reader, the write walk and both printers run over
// what the reader made.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "debuginfo/debug.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/symbols.h"
#include "vek/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "w");
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    // No table, or one that cannot be read, is read as an empty one.
    int64_t count = 0;
    std::vector<vek_symbol_record *> symbols = vek_test::symbol_array(h, false, &count);
    if (symbols.empty()) {
      count = 0;
      symbols.push_back(nullptr);
    }
    symbols.back() = nullptr;
    if (debug_model *model = debug_read_from_object(h, symbols.data(), count, true)) {
      (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, false);
      (void)pr_print_debug_info(sink, model, h, symbols.data(), nullptr, true);
    }
  }
  vek_close_without_write(h);
  return 0;
}
