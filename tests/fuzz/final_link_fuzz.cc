// Links arbitrary bytes as one or two x86-64 relocatable objects through
// the x86-64 link hooks and the ELF final link: a static executable, then a
// relocatable object, each written to /dev/null. A "\x7fELF" at a non-zero
// offset that is a multiple of 8 starts the second object. The link has
// .eh_frame_hdr asked for. An internal error of the library aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/vek/link/link_driver.h"
#include "tests/vek/link/link_steps.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/x86/elf-x86.h"

namespace {

std::vector<fuzz::input> split_objects(const uint8_t *data, size_t size) {
  for (size_t at = 8; at + 4 <= size; at += 8)
    if (std::memcmp(data + at, "\x7f" "ELF", 4) == 0) return {{data, at}, {data + at, size - at}};
  return {{data, size}};
}

void link_once(std::vector<fuzz::input> parts, uint32_t kind) {
  link_driver d;
  vek_link_params &info = d.params;
  info.output_kind = kind;
  info.cache_limit = ~0ull;
  info.resolve_section_groups = kind != VEK_LINK_OUTPUT_RELOCATABLE;
  info.eh_frame_hdr_kind = 1;
  std::vector<vek *> inputs;
  bool usable = true;
  for (fuzz::input &part : parts) {
    vek *h = fuzz::open_input(&part);
    if (!h) {
      usable = false;
      break;
    }
    inputs.push_back(h);
    if (!vek_detect_format(h, VEK_FORMAT_OBJECT) || h->target != &elf64_x86_64_vec) {
      usable = false;
      break;
    }
    // A section aligned beyond 1 MiB is honoured by padding and layout with
    // outputs of that size; such inputs are left out.
    for (vek_section_record *s = h->first_section; s && usable; s = s->next)
      usable = s->align_log2 <= 20;
    if (!usable) break;
    h->target = link_elf_test_vector(h->target);
    h->is_linker_input = 1;
    if (inputs.size() > 1) inputs[inputs.size() - 2]->link_ref = h;
  }
  vek *out = usable ? vek_open_write("/dev/null", "elf64-x86-64") : nullptr;
  if (out && vek_declare_format(out, VEK_FORMAT_OBJECT)) {
    out->target = inputs.front()->target;
    info.output = out;
    info.first_input = inputs.front();
    inputs.back()->link_ref = out;
    vek_link_table *table = out->target->new_link_table(out);
    if (table) {
      info.link_table = table;
      vek_x86_link_options x86{};
      x86.static_requested = kind == VEK_LINK_OUTPUT_EXEC;
      _vek_x86_elf_set_link_options(&info, &x86);
      vek *failed_at = nullptr;
      if (link_read_inputs(&d, inputs, nullptr, &failed_at)) link_elf_output(out, &info, inputs, {});
      table->release_hook(out);
    }
  }
  if (out) vek_close_without_write(out);
  for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
    (*it)->link_ref = nullptr;
    vek_close_without_write(*it);
  }
  // The table of sections linked once names sections of this link's inputs.
  _vek_linked_once_free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vek_library_init();
  // An internal error ends the process; by abort, the fuzzer keeps the input
  // that reached it (and the replay of the seeds fails on it all the same).
  vek_install_internal_error_end(std::abort);
  std::vector<fuzz::input> parts = split_objects(data, size);
  link_once(parts, VEK_LINK_OUTPUT_EXEC);
  link_once(parts, VEK_LINK_OUTPUT_RELOCATABLE);
  return 0;
}
