// The deduplicating CTF link on growing numbers of compilation units of
// 2,000 types each, almost all of them shared, with the complexity fit in
// the total number of input types printed as "BigO": types are grouped by
// hash, never compared pairwise, so the fit should be linear.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ctf/ctf.h"

namespace {

constexpr uint32_t kTypesPerCu = 2000;

// One CU: an int, then structs with an int member and a pointer to the
// previous struct, pointers to them, and a few types of the CU's own.
std::vector<unsigned char> make_cu(uint32_t cu) {
  int err = 0;
  ctf_dict *d = ctf_create_writable(&err);
  ctf_set_cu_name(d, ("cu" + std::to_string(cu) + ".c").c_str());
  const ctf_encoding_rec enc{CTF_INT_IS_SIGNED, 0, 32};
  ctf_id_t i = ctf_add_int_type(d, 1, "int", &enc);
  ctf_id_t prev_ptr = 0;
  uint32_t made = 1;
  for (uint32_t k = 0; made + 2 <= kTypesPerCu - 8; ++k, made += 2) {
    ctf_id_t s = ctf_add_struct_type(d, 1, ("s" + std::to_string(k)).c_str());
    ctf_add_member_natural(d, s, "v", i);
    if (prev_ptr) ctf_add_member_natural(d, s, "prev", prev_ptr);
    prev_ptr = ctf_add_pointer_type(d, 1, s);
  }
  for (; made < kTypesPerCu; ++made) {
    ctf_id_t own = ctf_add_struct_type(d, 1, ("own" + std::to_string(cu) + "_" + std::to_string(made)).c_str());
    ctf_add_member_natural(d, own, "v", i);
  }
  size_t size = 0;
  unsigned char *buf = ctf_write_mem(d, &size, ~size_t{0});
  std::vector<unsigned char> out(buf, buf + size);
  std::free(buf);
  ctf_dict_close(d);
  return out;
}

void BM_CtfLink(benchmark::State &state) {
  const auto ncus = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<unsigned char>> cus;
  for (uint32_t c = 0; c < ncus; ++c) cus.push_back(make_cu(c));
  for (auto _ : state) {
    int err = 0;
    ctf_dict *out = ctf_create_writable(&err);
    for (uint32_t c = 0; c < ncus; ++c) {
      ctf_section_desc sect{".ctf", cus[c].data(), cus[c].size(), 1};
      ctf_link_add_input(out, ctf_arc_bufopen(&sect, nullptr, nullptr, &err), ("cu" + std::to_string(c)).c_str());
    }
    if (ctf_run_link(out, 0) < 0) state.SkipWithError("link failed");
    benchmark::DoNotOptimize(out->ctf_typemax);
    ctf_dict_close(out);
  }
  state.SetComplexityN(static_cast<int64_t>(ncus) * kTypesPerCu);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ncus) * kTypesPerCu);
}
BENCHMARK(BM_CtfLink)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
