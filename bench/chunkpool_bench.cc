// Object pool: the rate of small record allocations (the records of every
// open file come from it), against one malloc per record.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/chunkpool.h"

namespace {

struct Record {
  uint64_t value;
  const char *name;
  uint32_t flags;
};

void BM_PoolNewRecords(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    chunkpool *pool = chunkpool_create();
    for (int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(chunkpool_new<Record>(pool));
    chunkpool_destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoolNewRecords)->Arg(1 << 20);

void BM_PoolMixedSizes(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    chunkpool *pool = chunkpool_create();
    for (int64_t i = 0; i < n; ++i)
      benchmark::DoNotOptimize(chunkpool_alloc(pool, (i & 63) == 0 ? 1024 : (size_t)(i & 31) + 1));
    chunkpool_destroy(pool);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoolMixedSizes)->Arg(1 << 20);

void BM_MallocRecords(benchmark::State &state) {
  const int64_t n = state.range(0);
  std::vector<void *> blocks((size_t)n);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) blocks[(size_t)i] = std::malloc(sizeof(Record));
    benchmark::DoNotOptimize(blocks.data());
    for (void *p : blocks) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MallocRecords)->Arg(1 << 20);

}  // namespace

// Freed chunks stay with the process between iterations, so the rates are
// the allocators' own and not the kernel's cost of faulting in fresh pages.
int main(int argc, char **argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
