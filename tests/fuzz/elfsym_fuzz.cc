// Recognises arbitrary bytes as an ELF object and reads everything the
// symbol services hand out: symbols, dynamic symbols, their versions, each
// section's relocations and the dynamic relocations.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/support/symbols.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/libvek.h"

// Drives the symbol and relocation slots of an ELF target and reads back what they return. Both
// symbol arrays are fetched first because the relocation readers take them as arguments: section
// relocations use the ordinary symbols, dynamic relocations the dynamic ones. An empty array
// therefore skips its whole stage, and the handle is closed last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target->format_family == VEK_FLAVOUR_ELF) {
    // An array is empty unless its fill slot ran and succeeded.
    int64_t n = 0, dn = 0;
    std::vector<vek_symbol_record *> syms = vek_test::symbol_array(h, false, &n);
    std::vector<vek_symbol_record *> dyn = vek_test::symbol_array(h, true, &dn);
    size_t total = 0;
    for (int64_t i = 0; !dyn.empty() && i < dn; ++i) {
      bool hidden = false;
      const char *v = h->target->symbol_version_text(h, dyn[i], true, &hidden);
      total += v ? std::strlen(v) : 0;
      total += std::strlen(dyn[i]->name);
    }
    for (vek_section_record *s = h->first_section; s && !syms.empty(); s = s->next) {
      int64_t bytes = h->target->reloc_storage_bound(h, s);
      // The bound is a byte count; testing it while signed stops a negative result from becoming a
      // huge malloc size.
      if (bytes <= 0) continue;
      auto **relocs = static_cast<vek_reloc **>(std::malloc((size_t)bytes));
      if (!relocs) continue;
      int64_t rn = h->target->fill_reloc_table(h, s, relocs, syms.data());
      // A negative count from the fill call runs no iterations, and the array is still freed. A
      // relocation may have no howto, hence the test.
      for (int64_t i = 0; i < rn; ++i) total += relocs[i]->howto ? relocs[i]->howto->type : 0;
      std::free(relocs);
    }
    // The dynamic relocations are asked for once for the whole handle, not per section.
    if (!dyn.empty()) {
      int64_t bytes = h->target->dyn_reloc_storage_bound(h);
      if (bytes > 0) {
        auto **relocs = static_cast<vek_reloc **>(std::malloc((size_t)bytes));
        if (relocs) {
          int64_t rn = h->target->fill_dyn_reloc_table(h, relocs, dyn.data());
          for (int64_t i = 0; i < rn; ++i) total += relocs[i]->address != 0;
          std::free(relocs);
        }
      }
    }
    (void)total;
  }
  vek_close_without_write(h);
  return 0;
}
