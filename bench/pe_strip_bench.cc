// `strip -o` of a generated 100 MB x86-64 PE image, whole process. The
// target is under 0.3 s with a peak resident memory below the image's size:
// sections go over one at a time and the checksum is one sequential pass
// through a fixed buffer. Each run reports the child's peak (MiB).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("pe-strip-bench");

void BM_PeStripToOutput(benchmark::State &state) {
  struct stat st;
  if (stat(VEK_BENCH_PE_IMAGE, &st) != 0) {
    state.SkipWithError("no input: build the bench_pe_image target");
    return;
  }
  std::string out = g_dir.path() + "/stripped.exe";
  const char *argv[] = {VEK_STRIP_PATH, "-o", out.c_str(), VEK_BENCH_PE_IMAGE, nullptr};
  long peak = 0;
  for (auto _ : state) {
    long kb = 0;
    if (vek_bench::run(argv, "/dev/null", true, &kb) != 0) {
      state.SkipWithError("strip failed");
      return;
    }
    peak = kb > peak ? kb : peak;
  }
  state.counters["peak_MiB"] = (double)peak / 1024.0;
  state.counters["image_MiB"] = (double)st.st_size / (1024.0 * 1024.0);
  state.SetBytesProcessed(state.iterations() * (int64_t)st.st_size);
}
BENCHMARK(BM_PeStripToOutput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
