// Opening CTF dictionaries of many types: the open makes two passes over
// the type section and sizes its name tables from the first, so the time
// per type stays flat as the dictionary grows. The dictionaries are written
// here: a mix of named integers, structs of two members, enums of two
// enumerators, pointers and typedefs, every name distinct.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace {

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

std::vector<unsigned char> make_dict(uint32_t ntypes, bool swap) {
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
  ctf_header_t h{};
  h.cth_magic = CTF_MAGIC;
  h.cth_version = CTF_VERSION_3;
  h.cth_stroff = static_cast<uint32_t>(w.types.size());
  h.cth_strlen = static_cast<uint32_t>(w.strings.size());
  std::vector<unsigned char> out(CTF_HEADER_SIZE);
  ctf_write_header(&h, swap != CTF_HOST_BIG, out.data());
  out.insert(out.end(), w.types.begin(), w.types.end());
  out.insert(out.end(), w.strings.begin(), w.strings.end());
  return out;
}

void open_many(benchmark::State &state, bool swap) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<unsigned char> data = make_dict(n, swap);
  for (auto _ : state) {
    int err = 0;
    ctf_dict *d = ctf_open_from_buffers(data.data(), data.size(), nullptr, 0, 0, nullptr, 0, &err);
    if (!d || d->ctf_typemax != n) {
      state.SkipWithError("the dictionary did not open");
      break;
    }
    ctf_dict_close(d);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_CtfOpenHostOrder(benchmark::State &state) { open_many(state, false); }
BENCHMARK(BM_CtfOpenHostOrder)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_CtfOpenOtherOrder(benchmark::State &state) { open_many(state, true); }
BENCHMARK(BM_CtfOpenOtherOrder)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
