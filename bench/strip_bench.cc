// strip and cavlet, whole process, on a debug-heavy shared library: `strip
// -o`, `strip` in place (on a fresh copy each time, made outside the timed
// region), a plain `cavlet` copy and `cavlet --only-keep-debug`; and on the
// same code as one large relocatable object, `strip -o` and `strip
// --strip-unneeded -o`, which walks every relocation to keep the symbols
// they name. The inputs are the generated debug library and object, or
// VEK_BENCH_STRIP_INPUT and VEK_BENCH_STRIP_OBJECT when set. Each case
// reports the child's peak resident memory (MiB) beside its time; sections
// go over one at a time, so the peak stays far below the file's size.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("strip-bench");

const char *input_path() {
  const char *env = std::getenv("VEK_BENCH_STRIP_INPUT");
  return env && *env ? env : VEK_BENCH_DEBUGLIB;
}

const char *object_path() {
  const char *env = std::getenv("VEK_BENCH_STRIP_OBJECT");
  return env && *env ? env : VEK_BENCH_DEBUGOBJ;
}

bool input_ready(benchmark::State &state, const char *path, uint64_t *size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    state.SkipWithError("no input: build bench_debuglib or set VEK_BENCH_STRIP_INPUT and VEK_BENCH_STRIP_OBJECT");
    return false;
  }
  *size = (uint64_t)st.st_size;
  return true;
}

// Runs ARGV, which reads INPUT, once per iteration (PREPARE, when given,
// outside the timing) and reports the largest peak of the runs.
void run_case(benchmark::State &state, const char *const argv[], const char *const prepare[] = nullptr,
              const char *input = input_path()) {
  uint64_t size = 0;
  if (!input_ready(state, input, &size)) return;
  long peak = 0;
  for (auto _ : state) {
    if (prepare) {
      state.PauseTiming();
      if (vek_bench::run(prepare, nullptr) != 0) {
        state.SkipWithError("preparing the input failed");
        return;
      }
      state.ResumeTiming();
    }
    long kb = 0;
    if (vek_bench::run(argv, "/dev/null", true, &kb) != 0) {
      state.SkipWithError("the program failed");
      return;
    }
    peak = kb > peak ? kb : peak;
  }
  state.counters["peak_MiB"] = (double)peak / 1024.0;
  state.SetBytesProcessed(state.iterations() * (int64_t)size);
}

void BM_StripToOutput(benchmark::State &state) {
  std::string out = g_dir.path() + "/stripped";
  const char *argv[] = {VEK_STRIP_PATH, "-o", out.c_str(), input_path(), nullptr};
  run_case(state, argv);
}
BENCHMARK(BM_StripToOutput)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StripInPlace(benchmark::State &state) {
  std::string copy = g_dir.path() + "/inplace";
  const char *prepare[] = {"cp", input_path(), copy.c_str(), nullptr};
  const char *argv[] = {VEK_STRIP_PATH, copy.c_str(), nullptr};
  run_case(state, argv, prepare);
}
BENCHMARK(BM_StripInPlace)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CavletCopy(benchmark::State &state) {
  std::string out = g_dir.path() + "/copied";
  const char *argv[] = {VEK_CAVLET_PATH, input_path(), out.c_str(), nullptr};
  run_case(state, argv);
}
BENCHMARK(BM_CavletCopy)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CavletOnlyKeepDebug(benchmark::State &state) {
  std::string out = g_dir.path() + "/debug";
  const char *argv[] = {VEK_CAVLET_PATH, "--only-keep-debug", input_path(), out.c_str(), nullptr};
  run_case(state, argv);
}
BENCHMARK(BM_CavletOnlyKeepDebug)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StripObjectToOutput(benchmark::State &state) {
  std::string out = g_dir.path() + "/object-stripped.o";
  const char *argv[] = {VEK_STRIP_PATH, "-o", out.c_str(), object_path(), nullptr};
  run_case(state, argv, nullptr, object_path());
}
BENCHMARK(BM_StripObjectToOutput)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StripUnneededObject(benchmark::State &state) {
  std::string out = g_dir.path() + "/object-unneeded.o";
  const char *argv[] = {VEK_STRIP_PATH, "--strip-unneeded", "-o", out.c_str(), object_path(), nullptr};
  run_case(state, argv, nullptr, object_path());
}
BENCHMARK(BM_StripUnneededObject)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
