// lintrel -h -t -r on shared objects of growing symbol and relocation
// counts: the time must grow linearly with them (the complexity fit is
// printed as "BigO"). The largest object carries a 100 MB block so that the
// size of the file itself is part of the measure. Objects are made once per
// size with llvm-mc and ld.lld; the run's output goes to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("lintrel-bench");

int run(const char *const argv[], const char *out_path) { return vek_bench::run(argv, out_path, true); }

// A shared object with N global functions and N data words relocated
// against them; BULK bytes of zeros make the file large.
const std::string &shared_object(int64_t n, int64_t bulk) {
  static std::map<std::pair<int64_t, int64_t>, std::string> made;
  auto key = std::make_pair(n, bulk);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  std::string base = g_dir.path() + "/so" + std::to_string(n) + "_" + std::to_string(bulk);
  FILE *s = std::fopen((base + ".s").c_str(), "w");
  std::fprintf(s, "\t.text\n");
  for (int64_t i = 0; i < n; ++i)
    std::fprintf(s, "\t.globl f%ld\n\t.type f%ld,@function\nf%ld:\n\tret\n", (long)i, (long)i, (long)i);
  std::fprintf(s, "\t.data\n");
  for (int64_t i = 0; i < n; ++i) std::fprintf(s, "\t.quad f%ld+%ld\n", (long)i, (long)(i & 7));
  if (bulk) std::fprintf(s, "\t.section .bulk,\"a\",@progbits\n\t.skip %ld\n", (long)bulk);
  std::fclose(s);
  std::string obj = base + ".o", so = base + ".so", src = base + ".s";
  const char *mc[] = {"llvm-mc", "-triple=x86_64-pc-linux-gnu", "-filetype=obj", src.c_str(), "-o", obj.c_str(),
                      nullptr};
  const char *ld[] = {"ld.lld", "-shared", "-z", "notext", obj.c_str(), "-o", so.c_str(), nullptr};
  if (run(mc, nullptr) != 0 || run(ld, nullptr) != 0) std::abort();
  return made[key] = so;
}

void BM_LintrelHeadersSymbolsRelocs(benchmark::State &state) {
  const int64_t n = state.range(0);
  const std::string &so = shared_object(n, state.range(1));
  const char *argv[] = {VEK_LINTREL_PATH, "-h", "-t", "-r", "-R", so.c_str(), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(run(argv, "/dev/null"));
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LintrelHeadersSymbolsRelocs)
    ->Args({1 << 12, 0})
    ->Args({1 << 14, 0})
    ->Args({1 << 16, 0})
    ->Args({1 << 18, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_LintrelHundredMegabytes(benchmark::State &state) {
  const std::string &so = shared_object(state.range(0), 100 << 20);
  const char *argv[] = {VEK_LINTREL_PATH, "-h", "-t", "-r", "-R", so.c_str(), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(run(argv, "/dev/null"));
}
BENCHMARK(BM_LintrelHundredMegabytes)->Arg(1 << 16)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
