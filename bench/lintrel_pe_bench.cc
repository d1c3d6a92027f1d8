// lintrel -p on generated PE DLLs of growing size, output to /dev/null as in
// the whole-process measure of the display. Every directory is walked once
// and unwind records are found by binary search over their sorted
// addresses, so the reported complexity is linear in the function count.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_spawn.h"

namespace {

void BM_LintrelPrivateHeaders(benchmark::State &state) {
  const std::string dll = std::string(VEK_BENCH_PE_INPUTS) + "/pe" + std::to_string(state.range(0)) + ".dll";
  const char *argv[] = {VEK_LINTREL_PATH, "-p", dll.c_str(), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(vek_bench::run(argv, "/dev/null"));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LintrelPrivateHeaders)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(32000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
