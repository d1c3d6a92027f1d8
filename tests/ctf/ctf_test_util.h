// CTF test helpers: the generated dictionaries as bytes, a dictionary opened
// from them for the length of a test, and the diagnostic queues drained
// into strings.
#ifndef VEK_TESTS_CTF_CTF_TEST_UTIL_H
#define VEK_TESTS_CTF_CTF_TEST_UTIL_H

#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"

namespace ctf_test {

using bytes = std::vector<unsigned char>;

// The path of the generated fixture FILE (with its extension).
inline std::string fixture_file(const std::string &file) { return vek_test::fixture_path("ctf", file); }

// The bytes of the generated fixture FILE (empty when it cannot be read).
inline bytes fixture_bytes(const std::string &file) { return vek_test::read_bytes(fixture_file(file)); }

// The dictionary fixture NAME.ctf made by tests/fixtures/ctf/make_ctf.py.
inline bytes fixture(const std::string &name) { return fixture_bytes(name + ".ctf"); }

// An ELF symbol as the symbol section holds it, in this machine's order.
inline void put_sym(bytes *out, size_t entsize, uint32_t name, uint8_t type, uint16_t shndx, uint64_t value) {
  unsigned char e[24] = {};
  ctf_put_u32(e, name);
  if (entsize == 16) {
    ctf_put_u32(e + 4, static_cast<uint32_t>(value));
    e[12] = type;
    ctf_put_u16(e + 14, shndx);
  } else {
    e[4] = type;
    ctf_put_u16(e + 6, shndx);
    std::memcpy(e + 8, &value, 8);
  }
  out->insert(out->end(), e, e + entsize);
}

// A version-4 dictionary in this machine's order whose type section is
// TYPES (records in the short form) and whose string section is STRINGS.
inline bytes make_dict(const bytes &types, const std::string &strings) {
  bytes out(52, 0);
  ctf_header_t h{};
  h.cth_magic = CTF_MAGIC;
  h.cth_version = CTF_VERSION_3;
  h.cth_stroff = static_cast<uint32_t>(types.size());
  h.cth_strlen = static_cast<uint32_t>(strings.size());
  ctf_write_header(&h, CTF_HOST_BIG, out.data());
  out.insert(out.end(), types.begin(), types.end());
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// A short type record of KIND with the size or type word WORD, then DATA.
inline void put_type(bytes *out, uint32_t name, uint32_t kind, uint32_t vlen, uint32_t word,
                     std::initializer_list<uint32_t> data = {}) {
  unsigned char rec[12];
  ctf_put_u32(rec, name);
  ctf_put_u32(rec + 4, kind << 26 | 1u << 25 | vlen);
  ctf_put_u32(rec + 8, word);
  out->insert(out->end(), rec, rec + 12);
  for (uint32_t w : data) {
    unsigned char b[4];
    ctf_put_u32(b, w);
    out->insert(out->end(), b, b + 4);
  }
}

// A dictionary of "int" (type 1) and a struct "s" (type 2) large enough for
// long member records: member "a" at bit 0, then member "b" at bit
// 0xfffffffe00000000, an offset past the signed 64-bit range.
inline bytes far_member_dict() {
  bytes types;
  put_type(&types, 1, CTF_K_INTEGER, 0, 4, {CTF_INT_IS_SIGNED << 24 | 32});
  put_type(&types, 5, CTF_K_STRUCT, 2, 0x20000000, {7, 0, 1, 0, 9, 0xfffffffe, 1, 0});
  return make_dict(types, std::string("\0int\0s\0a\0b\0", 11));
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
