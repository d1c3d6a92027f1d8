// The ELF final link of 1,000 objects (100 MB of sections, 100,000
// relocations) into one relocatable output: every input section and
// relocation section is read once, and the output relocations are put in
// offset order with a sort, so the run grows as n log n at worst. The case
// reports the link's peak resident memory (MiB) beside its time; contents
// go through one scratch buffer sized for the largest input, so the peak
// stays near the size of the largest input plus the output's relocations.
//
// One object is assembled once (llvm-mc) and copied: its relocations refer
// to its own section, so the copies link without clashing names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

constexpr int k_objects = 1000;

vek_bench::scratch_dir g_dir("vek-elflink-final");
std::vector<std::string> g_inputs;

bool setup() {
  if (!g_inputs.empty()) return true;
  std::string src = g_dir.path() + "/one.s", obj = g_dir.path() + "/one.o";
  {
    std::ofstream s(src);
    s << "\t.text\n\t.zero 102400\n\t.data\n\t.rept 100\n\t.quad .text+8\n\t.endr\n";
  }
  const char *const mc[] = {VEK_LLVM_MC_PATH, "-filetype=obj", "-triple=x86_64", src.c_str(), "-o", obj.c_str(),
                            nullptr};
  if (vek_bench::run(mc, nullptr) != 0) return false;
  for (int i = 0; i < k_objects; ++i) {
    std::string copy = g_dir.path() + "/o" + std::to_string(i) + ".o";
    const char *const cp[] = {"cp", obj.c_str(), copy.c_str(), nullptr};
    if (vek_bench::run(cp, nullptr) != 0) return false;
    g_inputs.push_back(copy);
  }
  return true;
}

void BM_RelocatableLinkOf1000Objects(benchmark::State &state) {
  if (!setup()) {
    state.SkipWithError("cannot make the inputs");
    return;
  }
  std::string out = g_dir.path() + "/r.o", log = g_dir.path() + "/log";
  std::vector<const char *> argv = {VEK_LINKDRV_PATH, "-r", "-o", out.c_str()};
  for (const std::string &i : g_inputs) argv.push_back(i.c_str());
  argv.push_back(nullptr);
  if (!vek_bench::run_each_iteration(state, argv.data(), log.c_str(), "the link failed")) return;
  state.SetItemsProcessed(state.iterations() * k_objects * 100);
}
BENCHMARK(BM_RelocatableLinkOf1000Objects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
