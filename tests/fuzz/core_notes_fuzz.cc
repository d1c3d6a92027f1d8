// Recognises arbitrary bytes as an ELF core through the real target list:
// the program headers become sections and the notes of every owner go
// through their readers; then the core queries answer and every section's
// first bytes are read back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "vek/corefile.h"
#include "vek/format.h"
#include "vek/section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_CORE)) {
    (void)vek_core_pid(h);
    (void)vek_core_signal(h);
    const char *command = vek_core_command_line(h);
    size_t total = command ? std::strlen(command) : 0;
    std::vector<uint8_t> bytes(4096);
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      uint64_t n = s->size < bytes.size() ? s->size : bytes.size();
      if (n) total += vek_section_get_bytes(h, s, bytes.data(), 0, n);
    }
    (void)total;
  }
  vek_close_without_write(h);
  return 0;
}
