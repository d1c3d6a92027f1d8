// lintrel --dwarf=info on debug-heavy shared libraries: DWARF 5 from
// template-heavy C++ with N instantiations of nested class templates. The
// time must grow linearly with the size of .debug_info (the complexity fit
// is printed as "BigO"; bytes per second are the sections' size). Libraries
// are built once per size with clang and ld.lld; the output goes to
// /dev/null, as in the whole-process measure of the display.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("lintrel-dwarf-bench");

int run(const char *const argv[], const char *out_path) { return vek_bench::run(argv, out_path, true); }

// A shared library whose unit instantiates N distinct nested templates,
// each with members, methods and local variables.
const std::string &debug_library(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  std::string base = g_dir.path() + "/lib" + std::to_string(n);
  std::string src = base + ".cc", so = base + ".so";
  FILE *s = std::fopen(src.c_str(), "w");
  std::fprintf(s,
               "template <int N, typename T> struct node {\n"
               "  T value[N %% 7 + 1];\n"
               "  node<N / 2, T> *left;\n"
               "  T sum(int k) const { T total = T(); for (int i = 0; i < k; ++i) total += value[i %% (N %% 7 + 1)]; "
               "return total; }\n"
               "};\n"
               "template <typename T> struct node<0, T> { T leaf; T sum(int) const { return leaf; } };\n");
  for (int64_t i = 0; i < n; ++i)
    std::fprintf(s, "double use%ld(const node<%ld, double> &a, const node<%ld, long> &b) { return a.sum(3) + b.sum(2); }\n",
                 (long)i, (long)i + 1, (long)i + 1);
  std::fclose(s);
  const char *cc[] = {"clang++", "-g", "-gdwarf-5", "-O0", "-fPIC", "-shared", "-fuse-ld=lld",
                      src.c_str(), "-o", so.c_str(), nullptr};
  if (run(cc, nullptr) != 0) std::abort();
  return made[n] = so;
}

void BM_LintrelDwarfInfo(benchmark::State &state) {
  const int64_t n = state.range(0);
  const std::string &so = debug_library(n);
  struct stat st;
  stat(so.c_str(), &st);
  const char *argv[] = {VEK_LINTREL_PATH, "--dwarf=info", so.c_str(), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(run(argv, "/dev/null"));
  state.SetComplexityN((int64_t)st.st_size);
  state.SetBytesProcessed(state.iterations() * (int64_t)st.st_size);
}
BENCHMARK(BM_LintrelDwarfInfo)
    ->Arg(1 << 8)
    ->Arg(1 << 10)
    ->Arg(1 << 12)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
