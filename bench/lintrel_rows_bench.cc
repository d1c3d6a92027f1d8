// lintrel's plain displays and line lookups as whole processes, one row per
// display, with the output sent to /dev/null: wall time per run and the
// peak resident memory of the run (counter "peak_MiB").
//
//   -r   an archive of a few hundred relocatable C++-like objects
//   -R, -t, -T   a shared object with some 320,000 dynamic relocations,
//                dynamic symbols and symbols
//   -d, -d -l, --dwarf=info   the debug-heavy library of bench_debuglib
//
// The archive and the shared object are made on first run by
// gen_lintrel_inputs.py into the build's bench/inputs (kept for later runs);
// the debug-heavy library is made by the bench_debuglib target, and its rows
// are skipped when it is not there.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

const std::string k_inputs = VEK_BENCH_INPUTS;

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The archive and the shared object, made once.
bool inputs_ready() {
  static int ready = -1;
  if (ready < 0) {
    const char *argv[] = {"/usr/bin/python3", VEK_BENCH_GENERATOR, "--out", k_inputs.c_str(), nullptr};
    ready = vek_bench::run(argv, nullptr) == 0 ? 1 : 0;
  }
  return ready == 1;
}

void run_row(benchmark::State &state, std::vector<const char *> args, const std::string &input, bool generated) {
  if (generated && !inputs_ready()) {
    state.SkipWithError("the inputs could not be generated");
    return;
  }
  if (!exists(input)) {
    state.SkipWithError(("no " + input + " (cmake --build build --target bench_debuglib)").c_str());
    return;
  }
  std::vector<const char *> argv = {VEK_LINTREL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(input.c_str());
  argv.push_back(nullptr);
  long peak = 0, worst = 0;
  for (auto _ : state) {
    if (vek_bench::run(argv.data(), "/dev/null", false, &peak) != 0) {
      state.SkipWithError("lintrel failed");
      return;
    }
    if (peak > worst) worst = peak;
  }
  state.counters["peak_MiB"] = (double)worst / 1024.0;
}

const std::string k_archive = k_inputs + "/codegen.a";
const std::string k_shared = k_inputs + "/bigdyn.so";
const std::string k_debuglib = VEK_BENCH_DEBUGLIB;

void BM_RelocsArchive(benchmark::State &s) { run_row(s, {"-r"}, k_archive, true); }
void BM_DynamicRelocs(benchmark::State &s) { run_row(s, {"-R"}, k_shared, true); }
void BM_Symbols(benchmark::State &s) { run_row(s, {"-t"}, k_shared, true); }
void BM_DynamicSymbols(benchmark::State &s) { run_row(s, {"-T"}, k_shared, true); }
void BM_Disassembly(benchmark::State &s) { run_row(s, {"-d"}, k_debuglib, false); }
void BM_DisassemblyLines(benchmark::State &s) { run_row(s, {"-d", "-l"}, k_debuglib, false); }
void BM_DwarfInfo(benchmark::State &s) { run_row(s, {"--dwarf=info"}, k_debuglib, false); }

BENCHMARK(BM_RelocsArchive)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DynamicRelocs)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Symbols)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DynamicSymbols)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Disassembly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisassemblyLines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DwarfInfo)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
