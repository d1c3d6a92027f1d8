// vask with many tiny members, whole process, against the LLVM archiver on
// the same files: `rc` of a new archive of 20,000 files of a few bytes
// each. Each iteration is one pair of runs, ours and the peer's, in turns
// first and second so that neither always finds the files cached warmer;
// the counters are the medians of the five pairs (elapsed and processor
// time, the latter disturbed less by a loaded machine) and our time over
// the peer's. The memory case runs vask on one file and on all of them:
// the difference of the peak resident memories over 19,999 is what one
// member costs beyond its bytes. Only the exit statuses of the peer's runs
// are looked at, never what it writes. VEK_BENCH_VASK, when set, names
// another vask to measure (an older build, to compare two).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

constexpr int k_member_count = 20000;

vek_bench::scratch_dir g_dir("vask-tiny");

// Writes COUNT files of one short line each and a list of their paths, one
// a line, for the @file argument both archivers read; the list's path,
// empty on failure. The files are written once for all cases.
std::string file_list(int count) {
  static bool written = [] {
    for (int i = 0; i < k_member_count; ++i) {
      std::ofstream f(g_dir.path() + "/m" + std::to_string(i) + ".txt");
      f << "member " << i << "\n";
      if (!f) return false;
    }
    return true;
  }();
  if (!written) return {};
  std::string list = g_dir.path() + "/list" + std::to_string(count);
  std::ofstream names(list);
  for (int i = 0; i < count; ++i) names << g_dir.path() << "/m" << i << ".txt\n";
  return names ? list : std::string();
}

struct run_cost {
  double seconds = 0;      // elapsed
  double cpu_seconds = 0;  // user and system
  long peak_kb = 0;
  bool ok = false;
};

// Runs ARCHIVER rc ARCHIVE @LIST on a new archive.
run_cost run_archiver(const char *archiver, const std::string &archive, const std::string &list) {
  std::remove(archive.c_str());
  std::string at_list = "@" + list;
  const char *argv[] = {archiver, "rc", archive.c_str(), at_list.c_str(), nullptr};
  run_cost cost;
  auto start = std::chrono::steady_clock::now();
  cost.ok = vek_bench::run(argv, "/dev/null", true, &cost.peak_kb, &cost.cpu_seconds) == 0;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::remove(archive.c_str());
  return cost;
}

const char *vask_path() {
  const char *other = std::getenv("VEK_BENCH_VASK");
  return other && *other ? other : VEK_VASK_PATH;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_VaskTinyMembersAgainstPeer(benchmark::State &state) {
  std::string list = file_list(k_member_count);
  if (list.empty()) return state.SkipWithError("could not write the files");
  const char *peer = VEK_BENCH_LLVM_AR;
  bool have_peer = peer[0] != 0;
  std::string ours_archive = g_dir.path() + "/ours.a";
  std::string peer_archive = g_dir.path() + "/peer.a";
  std::vector<double> ours, peers, ours_cpu, peers_cpu;
  for (auto _ : state) {
    bool ours_first = ours.size() % 2 == 0;
    run_cost a, b;
    if (ours_first || !have_peer) a = run_archiver(vask_path(), ours_archive, list);
    if (have_peer) b = run_archiver(peer, peer_archive, list);
    if (!ours_first && have_peer) a = run_archiver(vask_path(), ours_archive, list);
    if (!a.ok) return state.SkipWithError("vask failed");
    if (have_peer && !b.ok) return state.SkipWithError("the peer failed");
    ours.push_back(a.seconds);
    ours_cpu.push_back(a.cpu_seconds);
    if (have_peer) {
      peers.push_back(b.seconds);
      peers_cpu.push_back(b.cpu_seconds);
    }
  }
  state.counters["ours_ms"] = median(ours) * 1000;
  state.counters["ours_cpu_ms"] = median(ours_cpu) * 1000;
  if (have_peer) {
    state.counters["peer_ms"] = median(peers) * 1000;
    state.counters["peer_cpu_ms"] = median(peers_cpu) * 1000;
    state.counters["ratio"] = median(ours) / median(peers);
    state.counters["cpu_ratio"] = median(ours_cpu) / median(peers_cpu);
  }
}
BENCHMARK(BM_VaskTinyMembersAgainstPeer)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VaskTinyMemberMemory(benchmark::State &state) {
  std::string one = file_list(1);
  std::string all = file_list(k_member_count);
  if (one.empty() || all.empty()) return state.SkipWithError("could not write the files");
  std::string archive = g_dir.path() + "/memory.a";
  long least_one = 0, least_all = 0;
  for (auto _ : state) {
    run_cost a = run_archiver(vask_path(), archive, one);
    run_cost b = run_archiver(vask_path(), archive, all);
    if (!a.ok || !b.ok) return state.SkipWithError("vask failed");
    least_one = least_one ? std::min(least_one, a.peak_kb) : a.peak_kb;
    least_all = least_all ? std::min(least_all, b.peak_kb) : b.peak_kb;
  }
  state.counters["peak_MiB"] = (double)least_all / 1024;
  state.counters["bytes_per_member"] = (double)(least_all - least_one) * 1024 / (k_member_count - 1);
}
BENCHMARK(BM_VaskTinyMemberMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
