// What the tests over the elfsym fixtures share (symbol versions, dynamic
// tags, generic targets, property notes, attributes, stabs lines, symbol
// and relocation tables): the fixture paths, damaged copies kept for the
// run, and a symbol's version text.
#ifndef VEK_TESTS_VEK_ELF_ELFSYM_H
#define VEK_TESTS_VEK_ELF_ELFSYM_H

#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/format.h"
#include "vek/syms.h"

namespace elfsym_test {

inline std::string fixture(const std::string &name) { return vek_test::fixture_path("elfsym", name); }
inline std::string elf_fixture(const std::string &name) { return vek_test::fixture_path("elf", name); }

// BYTES as the file NAME of a scratch folder that lasts the whole run.
inline std::string write_temp(const std::string &name, const std::vector<unsigned char> &bytes) {
  static const vek_test::scratch_dir dir;
  std::string path = dir / name;
  return vek_test::write_file(path, bytes) ? path : std::string();
}

// The version text of symbol S of H as the target's slot gives it, or
// "(none)"; *HIDDEN says whether the version is hidden.
inline std::string version_of(vek *h, vek_symbol_record *s, bool base, bool *hidden) {
  *hidden = false;
  const char *v = h->target->symbol_version_text(h, s, base, hidden);
  return v ? v : "(none)";
}

}  // namespace elfsym_test

#endif
