// vask on one very large member, whole process: `vask rc` of a new archive
// holding it, and `vask r` of a small file into that archive, which copies
// the large member again from the old archive. The member's size in MiB
// comes from VEK_BENCH_LARGE_MEMBER_MB (default 1024) and its folder from
// VEK_BENCH_LARGE_DIR (default /tmp). Its bytes are written once, outside the
// timed region, and are not sparse: a copy of holes would measure nothing.
// The counter "MiB_per_s" is the member's size over the time of one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

uint64_t member_mib() {
  const char *text = std::getenv("VEK_BENCH_LARGE_MEMBER_MB");
  uint64_t n = text ? std::strtoull(text, nullptr, 10) : 0;
  return n ? n : 1024;
}

vek_bench::scratch_dir &scratch() {
  const char *base = std::getenv("VEK_BENCH_LARGE_DIR");
  static vek_bench::scratch_dir dir("vask-large", base && *base ? base : "/tmp");
  return dir;
}

// The member: MiB mebibytes of a pattern that no block repeats exactly.
const std::string &large_member() {
  static std::string path = [] {
    std::string p = scratch().path() + "/large.bin";
    std::ofstream out(p, std::ios::binary);
    std::vector<unsigned char> block(1 << 20);
    for (uint64_t m = 0; m < member_mib() && out; ++m) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = (unsigned char)((i * 131 + m * 7 + i / 509) & 0xff);
      out.write(reinterpret_cast<const char *>(block.data()), (std::streamsize)block.size());
    }
    return out ? p : std::string();
  }();
  return path;
}

int run_vask(std::vector<const char *> argv) {
  argv.insert(argv.begin(), VEK_VASK_PATH);
  argv.push_back(nullptr);
  return vek_bench::run(argv.data(), "/dev/null");
}

void set_rate(benchmark::State &state) {
  state.counters["MiB_per_s"] = benchmark::Counter((double)member_mib() * (double)state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_VaskCreateLargeMember(benchmark::State &state) {
  const std::string &member = large_member();
  if (member.empty()) return state.SkipWithError("could not write the member");
  std::string archive = scratch().path() + "/create.a";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(archive.c_str());
    state.ResumeTiming();
    if (run_vask({"rc", archive.c_str(), member.c_str()}) != 0) return state.SkipWithError("vask failed");
  }
  std::remove(archive.c_str());
  set_rate(state);
}
BENCHMARK(BM_VaskCreateLargeMember)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaskUpdateBesideLargeMember(benchmark::State &state) {
  const std::string &member = large_member();
  if (member.empty()) return state.SkipWithError("could not write the member");
  std::string archive = scratch().path() + "/update.a";
  std::string small = scratch().path() + "/small.txt";
  std::ofstream(small) << "small\n";
  if (run_vask({"rc", archive.c_str(), member.c_str()}) != 0) return state.SkipWithError("vask failed");
  for (auto _ : state) {
    if (run_vask({"r", archive.c_str(), small.c_str()}) != 0) return state.SkipWithError("vask failed");
  }
  std::remove(archive.c_str());
  set_rate(state);
}
BENCHMARK(BM_VaskUpdateBesideLargeMember)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
