// A link front end for tests: fills vek_link_params, supplies a callback
// record that records every call (with its message text formatted under
// the front end's directives), and builds small objects whose symbols and
// relocations the test gives directly. Later linker tests extend it.
#ifndef TESTS_VEK_LINK_LINK_DRIVER_H
#define TESTS_VEK_LINK_LINK_DRIVER_H

#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/x86/elf-x86-table.h"

// One recorded callback call.
struct link_call {
  std::string slot;  // the callback's slot name
  std::string text;  // formatted message, or the name/text argument
  vek_link_sym *entry = nullptr;
  vek *file = nullptr;
  vek_section_record *section = nullptr;
  uint64_t value = 0;
  uint32_t kind = 0;
};

// Where a symbol that the front end defines as a default linker script
// does is placed once the layout is known.
enum link_script_place : uint32_t {
  LINK_PLACE_SECTION_START,  // the start of output section `section`
  LINK_PLACE_SECTION_END,    // its end
  LINK_PLACE_IPLT_START,     // the start of the IRELATIVE relocations of a static link
  LINK_PLACE_IPLT_END,       // their end
  LINK_PLACE_BSS_START,      // the start of .bss, else the end of the data
  LINK_PLACE_DATA_END,       // the end of the loaded sections with contents
  LINK_PLACE_END,            // the end of the loaded sections
  LINK_PLACE_TEXT_END,       // the end of the code
};

struct link_script_symbol {
  vek_link_sym *entry;
  link_script_place place;
  std::string section;
};

struct link_driver {
  // Must stay first: callbacks find the driver from their params argument.
  vek_link_params params{};
  vek_link_callbacks callbacks{};
  std::vector<link_call> calls;
  bool link_failed = false;  // a %X message was given
  bool link_fatal = false;   // a %F message was given
  bool notice_answer = true;
  vek *substitute_member = nullptr;
  // With take_members set, an archive member the link takes in becomes an
  // input like a named file: it gets the link's vector, its sections go
  // through the link-once check (discarded, when set, is told of every
  // section it discards) and it joins the input chain after its archive and
  // the members taken before it (member_tail: the last one per archive).
  bool take_members = false;
  // The innermost file whose symbols the link could not read (an archive
  // member rather than the archive that was being searched); x86 ELF
  // inputs only.
  vek *failed_input = nullptr;
  void (*discarded)(vek *file, vek_section_record *section) = nullptr;
  std::map<vek *, vek *> member_tail;
  // With define_script_symbols set, the symbols a default linker script
  // provides that the link refers to are defined once all symbols are in
  // (in a placeholder section, so that relocations against them are
  // section-relative) and placed after the layout.
  bool define_script_symbols = false;
  std::vector<link_script_symbol> script_symbols;

  link_driver();
  ~link_driver();
  link_driver(const link_driver &) = delete;
  link_driver &operator=(const link_driver &) = delete;

  size_t count(const std::string &slot) const;
  const link_call *last(const std::string &slot) const;
  std::vector<std::string> texts(const std::string &slot) const;
};

// A file as messages name it: "ARCHIVE(MEMBER)" for an archive member.
std::string link_file_label(const vek *file);

// Formats a link message: %P (program name "linkdrv"), %X and %F (marks on
// the current driver), %E (the library's last error text), %V, %W and %v
// (hex values), %H (file, section and offset), %pA, %pB, %pR (a
// relocation's howto name), %pT (a symbol name), "%!" (opens a map line;
// prints nothing), %s, %d, %u, %x, %lx, %#lx, %%.
std::string link_format_message(const char *format, va_list args);

// Objects whose symbols and relocations come from the test.
struct test_object_data {
  std::vector<vek_symbol_record *> symbols;
  std::map<const vek_section_record *, std::vector<vek_reloc *>> relocs;
};

// A vector of the given name whose symbol and relocation slots read a
// handle's test_object_data (in its user_data) and whose link slots are the
// generic ones; relocation descriptions are the x86-64 ones.
vek_format_vector link_test_vector(const char *name);

// The vector an ELF link of the tests uses for an input of vector V: for
// the x86-64, x32, i386 and i386 VxWorks vectors a copy with the vector's own link table,
// symbol hooks, relocation scans, section relocation, dynamic-symbol
// adjustment, sizing and dynamic finishing, whose GNU version needs are the
// generic ones; V itself otherwise.
const vek_format_vector *link_elf_test_vector(const vek_format_vector *v);

// Test objects: files on disk holding CONTENTS, opened read with VECTOR.
struct link_objects {
  vek_test::scratch_dir dir;  // the objects' files
  std::vector<vek *> handles;
  std::vector<test_object_data *> datas;
  ~link_objects();
  vek *open(const vek_format_vector *vector, const std::string &contents, const char *name = "in.o");
  vek *output(const vek_format_vector *vector, const char *name = "out");
  static test_object_data &data(vek *h) { return *static_cast<test_object_data *>(h->user_data); }
  vek_section_record *section(vek *h, const char *name, uint32_t flags, uint64_t offset, uint64_t size);
  vek_symbol_record *symbol(vek *h, const char *name, uint32_t flags, vek_section_record *section, uint64_t value);
  vek_reloc *reloc(vek *h, vek_section_record *section, uint64_t address, vek_symbol_record *symbol,
                   vek_reloc_code code, uint64_t addend);
};

// An output handle of a target with its x86 link table.
struct x86_table_fixture {
  link_driver d;
  vek *out = nullptr;
  vek_x86_link_table *t = nullptr;
  x86_table_fixture(const x86_table_fixture &) = delete;
  x86_table_fixture &operator=(const x86_table_fixture &) = delete;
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
};

#endif
