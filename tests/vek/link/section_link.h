// An ELF link of fixture objects for the tests of the link-time section
// services: inputs opened with the ELF test vectors and chained in link
// order, an ELF output (written nowhere) with its link table, and optional
// symbol input through the vectors' link slots.
#ifndef TESTS_VEK_LINK_SECTION_LINK_H
#define TESTS_VEK_LINK_SECTION_LINK_H

#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"

struct section_link {
  link_driver d;
  std::vector<vek *> inputs;
  vek *out = nullptr;
  // Runs before the output's link table goes (the tests' own clean-up of
  // state that lives in the inputs' pools).
  std::vector<void (*)(section_link *)> before_close;

  section_link() {
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return;
    out->target = link_elf_test_vector(out->target);
    d.params.output = out;
    d.params.cache_limit = ~0ull;
    d.params.link_table = out->target->new_link_table(out);
  }
  ~section_link() {
    for (auto fn : before_close) fn(this);
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) vek_close_without_write(*it);
  }
  section_link(const section_link &) = delete;
  section_link &operator=(const section_link &) = delete;

  vek_elf_link_table *table() { return vek_elf_table_of(&d.params); }

  // Opens PATH as the next input; null when it is not an ELF object.
  vek *open(const std::string &path) {
    vek *h = vek_open_read(path.c_str(), nullptr);
    if (!h) return nullptr;
    if (!vek_detect_format(h, VEK_FORMAT_OBJECT)) {
      vek_close_without_write(h);
      return nullptr;
    }
    h->target = link_elf_test_vector(h->target);
    if (inputs.empty())
      d.params.first_input = h;
    else
      inputs.back()->link_ref = h;
    h->link_ref = out;
    inputs.push_back(h);
    return h;
  }
  // Adds the symbols of INPUT to the link.
  bool load(vek *input) { return input->target->link_load_symbols(input, &d.params); }
};

inline std::string linksec_fixture(const std::string &name) { return vek_test::fixture_path("linksec", name); }

#endif
