// An output handle of an x86 target with its x86 link table, for unit calls
// of the x86 link hooks.
#ifndef TESTS_VEK_LINK_X86_LINK_TABLE_H
#define TESTS_VEK_LINK_X86_LINK_TABLE_H

#include "tests/vek/link/link_driver.h"
#include "vek/format.h"
#include "vek/x86/elf-x86-table.h"

struct x86_table_fixture {
  link_driver d;
  vek *out = nullptr;
  vek_x86_link_table *t = nullptr;
  explicit x86_table_fixture(const char *target) {
    out = vek_open_write("/dev/null", target);
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return;
    out->target = link_elf_test_vector(out->target);
    vek_link_table *lt = out->target->new_link_table(out);
    d.params.output = out;
    d.params.link_table = lt;
    t = vek_x86_table_of(&d.params);
  }
  ~x86_table_fixture() {
    if (!out) return;
    if (out->link_ref && d.params.link_table) d.params.link_table->release_hook(out);
    vek_close_without_write(out);
  }
  x86_table_fixture(const x86_table_fixture &) = delete;
  x86_table_fixture &operator=(const x86_table_fixture &) = delete;
};

#endif
