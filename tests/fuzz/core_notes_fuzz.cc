// Arbitrary bytes as the PT_NOTE segment of an x86-64 core: the core probe
// reads them through the note-list parser and every owner's reader, then
// the core queries and every pseudo-section's contents are read back. A
// first byte chooses the ELF class (odd: ELF32 i386) and the note
// alignment.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "vek/corefile.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

void put(std::vector<uint8_t> &b, size_t at, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// An ELF core header and one PT_NOTE program header over NOTES.
std::vector<uint8_t> core_around(const uint8_t *notes, size_t size, bool elf32, uint32_t align) {
  const size_t eh = elf32 ? 52 : 64, ph = elf32 ? 32 : 56;
  std::vector<uint8_t> b(eh + ph);
  const uint8_t ident[8] = {0x7f, 'E', 'L', 'F', (uint8_t)(elf32 ? 1 : 2), 1, 1, 0};
  std::memcpy(b.data(), ident, 8);
  put(b, 16, 4, 2);                     // ET_CORE
  put(b, 18, elf32 ? 3 : 62, 2);        // EM_386 / EM_X86_64
  put(b, 20, 1, 4);
  put(b, elf32 ? 28 : 32, eh, elf32 ? 4 : 8);  // e_phoff
  put(b, elf32 ? 40 : 52, eh, 2);              // e_ehsize
  put(b, elf32 ? 42 : 54, ph, 2);              // e_phentsize
  put(b, elf32 ? 44 : 56, 1, 2);               // e_phnum
  if (elf32) {
    put(b, eh + 0, 4, 4);
    put(b, eh + 4, eh + ph, 4);
    put(b, eh + 16, size, 4);
    put(b, eh + 28, align, 4);
  } else {
    put(b, eh + 0, 4, 4);
    put(b, eh + 8, eh + ph, 8);
    put(b, eh + 32, size, 8);
    put(b, eh + 48, align, 8);
  }
  b.insert(b.end(), notes, notes + size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const uint32_t k_aligns[] = {4, 8, 0, 1};
  std::vector<uint8_t> file = core_around(data + 1, size - 1, data[0] & 1, k_aligns[(data[0] >> 1) & 3]);
  fuzz::input in{file.data(), file.size()};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_CORE)) {
    (void)vek_core_pid(h);
    (void)vek_core_signal(h);
    const char *command = vek_core_command_line(h);
    size_t total = command ? std::strlen(command) : 0;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      std::vector<uint8_t> bytes(s->size < 4096 ? s->size : 4096);
      if (!bytes.empty()) total += vek_section_get_bytes(h, s, bytes.data(), 0, bytes.size());
    }
    (void)total;
  }
  vek_close_without_write(h);
  return 0;
}
