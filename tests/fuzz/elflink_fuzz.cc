// Adds arbitrary bytes, recognised as an x86 ELF object or shared object,
// to an ELF link table (symbols, versions, the dynamic section, weak
// aliases) and reads every section's relocations through the link's reader.
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/x86/elf-x86.h"

namespace {

void quiet_report(const char *, ...) {}

// The x86-64 vector with the ELF link table and the generic ELF hooks in
// place of the x86 ones that need the x86 link table.
struct link_vector {
  vek_format_vector vector;
  elf_backend_record backend;
  link_vector() : vector(elf64_x86_64_vec), backend(*elf_backend_of_vector(&elf64_x86_64_vec)) {
    backend.copy_indirect_hook = _vek_elf_transfer_indirect_symbol;
    backend.hide_symbol_hook = _vek_elf_make_symbol_local;
    backend.merge_attribute_hook = nullptr;
    vector.format_private = &backend;
    vector.new_link_table = _vek_elf_new_link_table;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const link_vector lv;
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &elf64_x86_64_vec) {
    h->target = &lv.vector;
    vek_link_callbacks cb{};
    cb.emit_error = quiet_report;
    cb.emit_info = quiet_report;
    cb.emit_map_note = quiet_report;
    vek_link_params info{};
    info.callbacks = &cb;
    info.cache_limit = ~0ull;
    vek *out = vek_open_write("/dev/null", "elf64-x86-64");
    if (out && vek_declare_format(out, VEK_FORMAT_OBJECT)) {
      out->target = &lv.vector;
      info.output = out;
      info.first_input = h;
      h->link_ref = out;
      info.link_table = out->target->new_link_table(out);
      if (info.link_table) {
        h->target->link_load_symbols(h, &info);
        for (vek_section_record *s = h->first_section; s; s = s->next) {
          elf_rela_rec *r = _vek_elf_link_load_relocs(h, &info, s, nullptr, nullptr, false);
          if (r && r != elf_section_data(s)->cached_relocs) std::free(r);
        }
        _vek_elf_destroy_link_table(out);
      }
    }
    h->link_ref = nullptr;
    if (out) vek_close_without_write(out);
  }
  vek_close_without_write(h);
  return 0;
}
