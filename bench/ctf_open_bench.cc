// Opening CTF dictionaries of many types: the open makes two passes over
// the type section and sizes its name tables from the first, so the time
// per type stays flat as the dictionary grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ctf_dict_writer.h"
#include "ctf/ctf.h"

namespace {

using ctf_bench::make_dict;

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
