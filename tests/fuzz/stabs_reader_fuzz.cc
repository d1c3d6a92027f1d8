// Arbitrary stabs through the stabs reader into a model. The input is a
// list of lines: the first byte of the input picks stabs from sections (odd)
// or from symbols (even); each line then holds the stab type byte, the
// description byte and the string. Values grow by 4 per stab, so functions
// and blocks get ordered addresses. The reader's messages go to standard
// error; run with -close_fd_mask=2 to keep them out of the fuzzer's log.
#include <cstdint>
#include <string>

#include "debuginfo/debug.h"
#include "vek/vek.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  vek tmpl{};
  tmpl.target = vek_find_target("elf64-x86-64");
  vek *owner = vek_new_blank_handle("fuzz.o", &tmpl);
  if (owner == nullptr) return 0;
  debug_model *model = debug_model_new(owner);
  debug_set_filename(model, "fuzz.o");
  stab_reader_state *state = stab_reader_new(model, owner, (data[0] & 1) != 0, nullptr, 0);
  bool ok = true;
  uint64_t value = 0;
  size_t pos = 1;
  while (ok && pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n') ++end;
    if (end - pos >= 2) {
      std::string text(reinterpret_cast<const char *>(data) + pos + 2, end - pos - 2);
      ok = stab_parse_one(model, state, data[pos], data[pos + 1], value, text.c_str());
      value += 4;
    }
    pos = end + 1;
  }
  stab_reader_finish(model, state, ok);
  vek_close_without_write(owner);
  return 0;
}
