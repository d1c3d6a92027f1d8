// The x86-64 final link of position-independent objects into a PIE or a
// shared object: 1,000 relocations per object (calls through the PLT, GOT
// loads, PC-relative addresses and absolute pointers, which become
// relative or symbol relocations), up to 1,000 objects and 1,000,000
// relocations. The PIE case runs at 250, 500 and 1,000 objects: relocation
// is linear when the time per relocation stays flat. Each case reports the
// link's peak resident memory (MiB); the DT_RELR case also reports how many
// layout passes the sizing of .relr.dyn took.
//
// Object i defines f_i, g_i and a local table, and refers to f and g of
// object i - 1 (object 0 to its own), so any first n objects link alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

constexpr int k_max_objects = 1000;
constexpr int k_relocs_per_object = 1000;

vek_bench::scratch_dir g_dir("vek-elflink-pic");
std::vector<std::string> g_inputs;

// 200 x (PLT32, REX_GOTPCRELX, PC32) in .text, 200 x (R_X86_64_64 against
// f_i, R_X86_64_64 against the local table) in .data.
std::string object_source(int i) {
  int prev = i ? i - 1 : 0;
  std::ostringstream s;
  s << "\t.text\n\t.globl f" << i << "\n\t.type f" << i << ",@function\nf" << i << ":\n\t.rept 200\n"
    << "\tcall f" << prev << "@PLT\n\tmovq g" << prev << "@GOTPCREL(%rip), %rax\n\tleaq table" << i
    << "(%rip), %rax\n\t.endr\n\tret\n"
    << "\t.data\n\t.p2align 3\n\t.globl g" << i << "\ng" << i << ":\n\t.quad 0\ntable" << i << ":\n\t.rept 200\n\t.quad f" << i
    << "\n\t.quad table" << i << "+8\n\t.endr\n";
  return s.str();
}

bool setup() {
  if (!g_inputs.empty()) return true;
  for (int i = 0; i < k_max_objects; ++i) {
    std::string src = g_dir.path() + "/o" + std::to_string(i) + ".s";
    std::string obj = g_dir.path() + "/o" + std::to_string(i) + ".o";
    {
      std::ofstream f(src);
      f << object_source(i);
    }
    const char *const mc[] = {VEK_LLVM_MC_PATH, "-filetype=obj", "-triple=x86_64", src.c_str(), "-o", obj.c_str(),
                              nullptr};
    if (vek_bench::run(mc, nullptr) != 0) return false;
    g_inputs.push_back(obj);
  }
  return true;
}

// "layout passes N" from linkdrv --stats, or 0.
int layout_passes(const std::string &log) {
  std::ifstream f(log);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("layout passes ", 0) == 0) return std::atoi(line.c_str() + 14);
  return 0;
}

void link_case(benchmark::State &state, std::vector<const char *> options) {
  if (!setup()) {
    state.SkipWithError("cannot make the inputs");
    return;
  }
  const int n = (int)state.range(0);
  std::string out = g_dir.path() + "/out", log = g_dir.path() + "/log";
  std::vector<const char *> argv = {VEK_LINKDRV_PATH, "--stats"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("-o");
  argv.push_back(out.c_str());
  for (int i = 0; i < n; ++i) argv.push_back(g_inputs[i].c_str());
  argv.push_back(nullptr);
  if (!vek_bench::run_each_iteration(state, argv.data(), log.c_str(), "the link failed")) return;
  state.counters["layout_passes"] = layout_passes(log);
  state.SetItemsProcessed(state.iterations() * n * k_relocs_per_object);
}

void BM_PieLink(benchmark::State &state) { link_case(state, {"-pie"}); }
BENCHMARK(BM_PieLink)->Arg(250)->Arg(500)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PieLinkWithRelr(benchmark::State &state) { link_case(state, {"-pie", "--relr"}); }
BENCHMARK(BM_PieLinkWithRelr)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SharedLink(benchmark::State &state) { link_case(state, {"-shared"}); }
BENCHMARK(BM_SharedLink)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
