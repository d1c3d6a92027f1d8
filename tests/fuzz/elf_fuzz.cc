// Recognises arbitrary bytes as an ELF object through the real target list
// and walks every section it made (names, ELF records, group rings).
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "vek/elf/elf.h"
#include "vek/format.h"
#include "tests/fuzz/fuzz_input.h"
#include "vek/libvek.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target->format_family == VEK_FLAVOUR_ELF) {
    // A group's ring holds its members, not the group section: walk at
    // most as many steps as there are sections.
    size_t total = 0;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      total += std::strlen(s->name);
      vek_elf_section_rec *es = elf_section_data(s);
      uint32_t steps = 0;
      for (vek_section_record *m = es->next_in_group; m && m != s && steps <= h->num_sections;
           m = elf_section_data(m)->next_in_group, ++steps)
        total += m->size != 0;
    }
    (void)total;
  }
  vek_close_without_write(h);
  return 0;
}
