// DWARF constant names are looked up once per attribute and tag when large
// debug sections are dumped: standard values (direct index) and vendor
// values (binary search) should both cost a few nanoseconds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "util/dwname.h"

namespace {

// A mix as a C++ unit shows it: mostly standard attributes, some vendor ones.
constexpr uint32_t k_attrs[] = {0x03, 0x3a, 0x3b, 0x49, 0x11, 0x12, 0x40, 0x6e,
                                0x2007, 0x2116, 0x2137, 0x3fe1, 0x1c, 0x02, 0x3f, 0x4000};
constexpr uint32_t k_vendor_tags[] = {0x4081, 0x4106, 0x4109, 0x4200, 0x420b,
                                      0x5111, 0x8765, 0xa020, 0xb003, 0x7777};

void BM_AttributeMix(benchmark::State &state) {
  for (auto _ : state)
    for (uint32_t v : k_attrs) benchmark::DoNotOptimize(dwname_at(v));
  state.SetItemsProcessed(state.iterations() * std::size(k_attrs));
}
BENCHMARK(BM_AttributeMix);

void BM_VendorTags(benchmark::State &state) {
  for (auto _ : state)
    for (uint32_t v : k_vendor_tags) benchmark::DoNotOptimize(dwname_tag(v));
  state.SetItemsProcessed(state.iterations() * std::size(k_vendor_tags));
}
BENCHMARK(BM_VendorTags);

}  // namespace

BENCHMARK_MAIN();
