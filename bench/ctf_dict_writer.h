// The CTF benchmarks' dictionaries: N types of a mix of named integers,
// structs of two members, enums of two enumerators, pointers and typedefs,
// every name distinct, with an optional data-object section of NOBJECTS
// entries (one per symbol of a matching symbol table).
#ifndef VEK_BENCH_CTF_DICT_WRITER_H
#define VEK_BENCH_CTF_DICT_WRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace ctf_bench {

struct writer {
  std::vector<unsigned char> types, strings{0};
  bool swap = false;

  void u32(uint32_t v) {
    if (swap) v = __builtin_bswap32(v);
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    types.insert(types.end(), b, b + 4);
  }
  uint32_t name(const std::string &s) {
    auto off = static_cast<uint32_t>(strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return off;
  }
  void record(uint32_t name_ref, uint32_t kind, uint32_t vlen, uint32_t word) {
    u32(name_ref);
    u32(kind << 26 | 1u << 25 | vlen);
    u32(word);
  }
};

inline std::vector<unsigned char> make_dict(uint32_t ntypes, bool swap, uint32_t nobjects = 0) {
  writer w;
  w.swap = swap;
  for (uint32_t i = 1; i <= ntypes; ++i) {
    std::string n = "t" + std::to_string(i);
    switch (i % 5) {
      case 1:
        w.record(w.name(n), CTF_K_INTEGER, 0, 4);
        w.u32(1u << 24 | 32);
        break;
      case 2:
        w.record(w.name(n), CTF_K_STRUCT, 2, 16);
        for (uint32_t m = 0; m < 2; ++m) {
          w.u32(w.name(n + "_m" + std::to_string(m)));
          w.u32(m * 64);
          w.u32(i - 1);
        }
        break;
      case 3:
        w.record(w.name(n), CTF_K_ENUM, 2, 4);
        for (uint32_t e = 0; e < 2; ++e) {
          w.u32(w.name(n + "_E" + std::to_string(e)));
          w.u32(e);
        }
        break;
      case 4:
        w.record(0, CTF_K_POINTER, 0, i - 3);
        break;
      default:
        w.record(w.name(n), CTF_K_TYPEDEF, 0, i - 1);
        break;
    }
  }
  // The data objects, all of type 1, then the types.
  const auto objt_len = static_cast<uint32_t>(4 * nobjects);
  const std::vector<unsigned char> types = std::move(w.types);
  w.types.clear();
  for (uint32_t i = 0; i < nobjects; ++i) w.u32(1);
  ctf_header_t h{};
  h.cth_magic = CTF_MAGIC;
  h.cth_version = CTF_VERSION_3;
  h.cth_funcoff = h.cth_objtidxoff = h.cth_funcidxoff = h.cth_varoff = h.cth_typeoff = objt_len;
  h.cth_stroff = objt_len + static_cast<uint32_t>(types.size());
  h.cth_strlen = static_cast<uint32_t>(w.strings.size());
  std::vector<unsigned char> out(CTF_HEADER_SIZE);
  ctf_write_header(&h, swap != CTF_HOST_BIG, out.data());
  out.insert(out.end(), w.types.begin(), w.types.end());
  out.insert(out.end(), types.begin(), types.end());
  out.insert(out.end(), w.strings.begin(), w.strings.end());
  return out;
}

}  // namespace ctf_bench

#endif
