// sorvet and vask, whole process: `vask rcs` of 600 small objects into a new
// archive, `sorvet` on a 200-member 16 MB archive without an index, `vask t`
// of a 900-member archive, and `vask rc` of 5,000 and 20,000 one-line text
// files (more files than the file cache keeps open; every one is probed
// for the index and none is an object). The objects are copies of one
// template object made by llvm-mc, each with its own global symbol name, so
// the index holds one entry per member. Inputs are made once, outside the
// timed region; the archive sorvet rewrites is restored before each run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("sorvet-bench");

constexpr char k_symbol[] = "bench_sym_00000";

// Writes COUNT objects NAME_00000.o... from a template with PAD bytes of
// data; each copy's symbol name ends in its number. Empty on failure.
std::vector<std::string> make_objects(const char *name, int count, int pad) {
  std::string dir = g_dir.path();
  std::string src = dir + "/" + name + ".s";
  std::string obj = dir + "/" + name + ".tmpl";
  {
    std::ofstream s(src);
    s << "  .text\n  .globl " << k_symbol << "\n" << k_symbol << ":\n  ret\n  .data\n  .space " << pad << "\n";
  }
  const char *mc[] = {VEK_BENCH_LLVM_MC, "-filetype=obj", "-triple=x86_64", src.c_str(), "-o", obj.c_str(), nullptr};
  if (vek_bench::run(mc, nullptr) != 0) return {};
  std::ifstream in(obj, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find(k_symbol);
  if (at == std::string::npos) return {};
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    std::memcpy(&bytes[at + sizeof k_symbol - 6], number, 5);
    std::string path = dir + "/" + name + "_" + number + ".o";
    std::ofstream(path, std::ios::binary) << bytes;
    paths.push_back(path);
  }
  return paths;
}

// Runs vask with ARGS then the member paths; 0 on success.
int run_vask(const std::vector<const char *> &args, const std::vector<std::string> &members) {
  std::vector<const char *> argv = {VEK_VASK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string &m : members) argv.push_back(m.c_str());
  argv.push_back(nullptr);
  return vek_bench::run(argv.data(), "/dev/null");
}

void BM_VaskCreate600(benchmark::State &state) {
  static std::vector<std::string> objects = make_objects("small", 600, 64);
  if (objects.empty()) return state.SkipWithError("llvm-mc failed");
  std::string archive = g_dir.path() + "/create600.a";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(archive.c_str());
    state.ResumeTiming();
    if (run_vask({"rcs", archive.c_str()}, objects) != 0) return state.SkipWithError("vask failed");
  }
}
BENCHMARK(BM_VaskCreate600)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SorvetLarge(benchmark::State &state) {
  static std::vector<std::string> objects = make_objects("large", 200, 80 * 1024);
  if (objects.empty()) return state.SkipWithError("llvm-mc failed");
  std::string pristine = g_dir.path() + "/large-pristine.a";
  std::string archive = g_dir.path() + "/large.a";
  static bool made = run_vask({"rcS", pristine.c_str()}, objects) == 0;
  if (!made) return state.SkipWithError("vask failed");
  const char *restore[] = {"cp", pristine.c_str(), archive.c_str(), nullptr};
  const char *argv[] = {VEK_SORVET_PATH, archive.c_str(), nullptr};
  for (auto _ : state) {
    state.PauseTiming();
    vek_bench::run(restore, nullptr);
    state.ResumeTiming();
    if (vek_bench::run(argv, "/dev/null") != 0) return state.SkipWithError("sorvet failed");
  }
}
BENCHMARK(BM_SorvetLarge)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_VaskList900(benchmark::State &state) {
  static std::vector<std::string> objects = make_objects("list", 900, 64);
  if (objects.empty()) return state.SkipWithError("llvm-mc failed");
  std::string archive = g_dir.path() + "/list900.a";
  static bool made = run_vask({"rcs", archive.c_str()}, objects) == 0;
  if (!made) return state.SkipWithError("vask failed");
  const char *argv[] = {VEK_VASK_PATH, "t", archive.c_str(), nullptr};
  for (auto _ : state) {
    if (vek_bench::run(argv, "/dev/null") != 0) return state.SkipWithError("vask failed");
  }
}
BENCHMARK(BM_VaskList900)->Iterations(10)->Unit(benchmark::kMillisecond);

// Writes COUNT one-line text files and a list of their paths, one a line,
// for vask's @file argument; the list's path, empty on failure.
std::string make_text_files(int count) {
  std::string list = g_dir.path() + "/text" + std::to_string(count) + ".list";
  std::ofstream names(list);
  for (int i = 0; i < count; ++i) {
    std::string path = g_dir.path() + "/t" + std::to_string(count) + "_" + std::to_string(i) + ".txt";
    std::ofstream(path) << "line " << i << "\n";
    names << path << "\n";
  }
  return names ? list : std::string();
}

void BM_VaskCreateTextFiles(benchmark::State &state) {
  int count = (int)state.range(0);
  std::string list = make_text_files(count);
  if (list.empty()) return state.SkipWithError("could not write the files");
  std::string archive = g_dir.path() + "/text.a";
  std::string at_list = "@" + list;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(archive.c_str());
    state.ResumeTiming();
    if (run_vask({"rc", archive.c_str(), at_list.c_str()}, {}) != 0) return state.SkipWithError("vask failed");
  }
}
BENCHMARK(BM_VaskCreateTextFiles)->Arg(5000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
