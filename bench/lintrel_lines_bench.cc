// lintrel's line-number displays (-Wl raw, -WL decoded) on the generated
// debug-heavy library (about 12 MB of line programs at its default size),
// and its call-frame displays (--dwarf=frames, --dwarf=frames-interp) on a
// large C++ shared library. Each run is the whole process with its output
// sent to /dev/null; bytes per second are the input file's size. An input
// that is not there skips its benchmark with a note on how to make it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "bench/bench_spawn.h"

namespace {

void run_display(benchmark::State &state, const char *option, const char *path, const char *missing) {
  struct stat st;
  if (stat(path, &st) != 0) {
    state.SkipWithError(missing);
    return;
  }
  const char *argv[] = {VEK_LINTREL_PATH, option, path, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(vek_bench::run(argv, "/dev/null", true));
  state.SetBytesProcessed(state.iterations() * (int64_t)st.st_size);
}

const char k_no_debuglib[] = "no generated library: cmake --build build --target bench_debuglib";
const char k_no_frames_library[] = "no large shared library: set VEK_BENCH_FRAMES_LIBRARY";

void BM_LintrelRawLines(benchmark::State &state) {
  run_display(state, "-Wl", VEK_BENCH_DEBUGLIB, k_no_debuglib);
}
void BM_LintrelDecodedLines(benchmark::State &state) {
  run_display(state, "-WL", VEK_BENCH_DEBUGLIB, k_no_debuglib);
}
void BM_LintrelFrames(benchmark::State &state) {
  run_display(state, "--dwarf=frames", VEK_BENCH_FRAMES_LIBRARY, k_no_frames_library);
}
void BM_LintrelFramesInterpreted(benchmark::State &state) {
  run_display(state, "--dwarf=frames-interp", VEK_BENCH_FRAMES_LIBRARY, k_no_frames_library);
}
BENCHMARK(BM_LintrelRawLines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LintrelDecodedLines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LintrelFrames)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LintrelFramesInterpreted)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
