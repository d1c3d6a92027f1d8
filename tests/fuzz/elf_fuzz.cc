// Recognises arbitrary bytes as an ELF object through the real target list
// and walks every section it made (names, ELF records, group rings).
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

struct fuzz_input {
  const uint8_t *data;
  size_t size;
};

void *fuzz_open(vek *, void *arg) { return arg; }

int64_t fuzz_read(vek *, void *stream, void *buffer, int64_t count, int64_t pos) {
  auto *in = static_cast<fuzz_input *>(stream);
  if (pos < 0 || (uint64_t)pos >= in->size) return 0;
  size_t n = (size_t)count;
  if (n > in->size - (size_t)pos) n = in->size - (size_t)pos;
  std::memcpy(buffer, in->data + pos, n);
  return (int64_t)n;
}

int fuzz_close(vek *, void *) { return 0; }

int fuzz_stat(vek *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t) static_cast<fuzz_input *>(stream)->size;
  return 0;
}

void quiet(const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vek_install_error_hook(quiet);
  fuzz_input in{data, size};
  vek *h = vek_open_with_callbacks("fuzz", nullptr, fuzz_open, &in, fuzz_read, fuzz_close, fuzz_stat);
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
