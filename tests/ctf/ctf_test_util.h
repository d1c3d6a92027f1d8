// CTF test helpers: the generated dictionaries as bytes, a dictionary opened
// from them for the length of a test, and the diagnostic queues drained
// into strings.
#ifndef VEK_TESTS_CTF_CTF_TEST_UTIL_H
#define VEK_TESTS_CTF_CTF_TEST_UTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/support/objects.h"

namespace ctf_test {

using bytes = std::vector<unsigned char>;

// The fixture NAME.ctf made by tests/fixtures/ctf/make_ctf.py (empty when
// it cannot be read).
inline bytes fixture(const std::string &name) {
  bytes data;
  FILE *f = std::fopen(vek_test::fixture_path("ctf", name + ".ctf").c_str(), "rb");
  if (!f) return data;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// Every message waiting on DICT's queue (the global one for null), oldest
// first; the queue is left empty.
inline std::vector<std::string> drain(ctf_dict *dict) {
  std::vector<std::string> out;
  ctf_iter_state *it = nullptr;
  int err = 0;
  while (char *m = ctf_next_diagnostic(dict, &it, nullptr, &err)) {
    out.emplace_back(m);
    std::free(m);
  }
  return out;
}

// A dictionary opened from DATA (kept alive here), with the open's error.
struct opened {
  bytes data;
  bytes symbols, strings;
  ctf_dict *dict = nullptr;
  int err = 0;

  explicit opened(bytes d) : data(std::move(d)) { dict = open(nullptr, nullptr); }
  // With a symbol table of ENTSIZE-byte entries and its string table.
  opened(bytes d, bytes syms, size_t entsize, bytes strs)
      : data(std::move(d)), symbols(std::move(syms)), strings(std::move(strs)) {
    ctf_section_desc sym{".symtab", symbols.data(), symbols.size(), entsize};
    ctf_section_desc str{".strtab", strings.data(), strings.size(), 1};
    dict = open(&sym, &str);
  }
  ~opened() { ctf_dict_close(dict); }
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;

  ctf_dict *open(const ctf_section_desc *sym, const ctf_section_desc *str) {
    ctf_section_desc ctf{".ctf", data.data(), data.size(), 1};
    return ctf_bufopen(&ctf, sym, str, &err);
  }
};

// The type number a name table gives NAME, 0 when absent.
inline ctf_id_t named(const ctf_dynhash *table, const char *name) { return ctf_dynhash_get_type(table, name); }

}  // namespace ctf_test

#endif
