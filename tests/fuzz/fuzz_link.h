// A one-input ELF link for the fuzz targets of the link code: the x86-64
// vector with the generic ELF link hooks, quiet link callbacks, and a link
// table on an output that is never written.
#pragma once

#include <cstdint>

#include "tests/fuzz/fuzz_input.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/x86/elf-x86.h"

namespace fuzz {

inline void quiet_link_report(const char *, ...) {}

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

// Opens DATA as an x86-64 ELF object, sets up a link of it to an output of
// VECTOR (SETUP may change the link parameters first), makes the link table
// and hands the input, the output and the parameters to BODY; everything is
// released afterwards.
template <typename Setup, typename Body>
void run_link(const uint8_t *data, size_t size, const vek_format_vector *vector, Setup setup, Body body) {
  input in{data, size};
  vek *h = open_input(&in);
  if (!h) return;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &elf64_x86_64_vec) {
    h->target = vector;
    vek_link_callbacks cb{};
    cb.emit_error = quiet_link_report;
    cb.emit_info = quiet_link_report;
    cb.emit_map_note = quiet_link_report;
    vek_link_params info{};
    info.callbacks = &cb;
    info.cache_limit = ~0ull;
    setup(&info);
    vek *out = vek_open_write("/dev/null", "elf64-x86-64");
    if (out && vek_declare_format(out, VEK_FORMAT_OBJECT)) {
      out->target = vector;
      info.output = out;
      info.first_input = h;
      h->link_ref = out;
      info.link_table = out->target->new_link_table(out);
      if (info.link_table) {
        body(h, out, &info);
        static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      }
    }
    h->link_ref = nullptr;
    if (out) vek_close_without_write(out);
  }
  vek_close_without_write(h);
}

}  // namespace fuzz
