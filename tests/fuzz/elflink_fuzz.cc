// Adds arbitrary bytes, recognised as an x86 ELF object or shared object,
// to an ELF link table (symbols, versions, the dynamic section, weak
// aliases) and reads every section's relocations through the link's reader.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_link.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/x86/elf-x86.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzz::link_vector lv;
  fuzz::run_link(data, size, &lv.vector, [](vek_link_params *) {}, [](vek *h, vek *, vek_link_params *info) {
    h->target->link_load_symbols(h, info);
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      elf_rela_rec *r = _vek_elf_link_load_relocs(h, info, s, nullptr, nullptr, false);
      if (r && r != elf_section_data(s)->cached_relocs) std::free(r);
    }
  });
  return 0;
}
