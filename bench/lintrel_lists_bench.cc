// lintrel -Wo -WR -WA -WO on the generated debug-heavy library (build it
// with `cmake --build build --target bench_debuglib`): location and range
// lists, the address table and the string offsets of every unit, output to
// /dev/null as in the whole-process measure of the display. The unit
// summaries are built once per file and each unit's lists are sorted once,
// so the time follows the size of the list sections.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "bench/bench_spawn.h"

namespace {

void BM_LintrelListDisplays(benchmark::State &state) {
  const char *lib = VEK_BENCH_DEBUGLIB_PATH;
  struct stat st;
  if (stat(lib, &st) != 0) {
    state.SkipWithError("no debug-heavy library: build the bench_debuglib target first");
    return;
  }
  const char *argv[] = {VEK_LINTREL_PATH, "-Wo", "-WR", "-WA", "-WO", lib, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(vek_bench::run(argv, "/dev/null"));
  state.SetBytesProcessed(state.iterations() * (int64_t)st.st_size);
}
BENCHMARK(BM_LintrelListDisplays)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
