// vask on archives of many tiny members, whole process, against the LLVM
// archiver on the same files, at 20,000 and at 100,000 members: `rc` of a
// new archive, `r` of every second member, `d` of 1,000 members, `m` of
// 1,000 members after a member in the middle, `t` and `x` of the whole
// archive. One case per operation runs it at both sizes; each size is five
// pairs of runs, ours and the peer's, in turns first and second, and each
// run edits its own copy of the same archive (made by us, outside the time
// measured). The counters are the medians of the five (elapsed and
// processor time, the latter disturbed less by a loaded machine), our time
// over the peer's ("ratio", "cpu_ratio") and how our time grows from the
// smaller archive to the larger ("growth", "cpu_growth"; linear work grows
// about 5 times). Only the exit statuses of the peer's runs are looked at,
// never what it writes. VEK_BENCH_VASK, when set, names another vask to
// measure (an older build, to compare two). The peer takes a quarter of an
// hour for `r` at 100,000 members: --benchmark_filter picks single cases.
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

constexpr int k_sizes[] = {20000, 100000};
constexpr int k_largest = 100000;
constexpr int k_edited = 1000;  // members deleted or moved
constexpr int k_pairs = 5;

vek_bench::scratch_dir g_dir("vask-many");

std::string member_name(int i) { return "m" + std::to_string(i) + ".txt"; }

bool write_list(const std::string &path, int count, int every) {
  std::ofstream names(path);
  for (int i = 0; i < count; i += every) names << member_name(i) << "\n";
  return (bool)names;
}

const char *vask_path() {
  const char *other = std::getenv("VEK_BENCH_VASK");
  return other && *other ? other : VEK_VASK_PATH;
}

bool copy_file(const std::string &from, const std::string &to) {
  const char *const cp[] = {"cp", from.c_str(), to.c_str(), nullptr};
  return vek_bench::run(cp, nullptr) == 0;
}

// The folder of the member files, written once for all cases: the files
// m0.txt.. of one short line each, for each size N the list all-N of the
// first N, half-N of every second one and some-N of 1,000 spread over them,
// and the archive base-N.a made from all-N by the vask measured. Empty on
// failure.
const std::string &files_dir() {
  static std::string dir = [] {
    std::string d = g_dir.path() + "/files";
    const char *const mk[] = {"mkdir", "-p", d.c_str(), nullptr};
    if (vek_bench::run(mk, nullptr) != 0) return std::string();
    for (int i = 0; i < k_largest; ++i) {
      std::ofstream f(d + "/" + member_name(i));
      f << "member " << i << "\n";
      if (!f) return std::string();
    }
    for (int n : k_sizes) {
      std::string all = "all-" + std::to_string(n), half = "half-" + std::to_string(n);
      std::string some = "some-" + std::to_string(n), base = "base-" + std::to_string(n) + ".a";
      if (!write_list(d + "/" + all, n, 1) || !write_list(d + "/" + half, n, 2) ||
          !write_list(d + "/" + some, n, n / k_edited))
        return std::string();
      std::string at_all = "@" + all;
      const char *const rc[] = {vask_path(), "rc", base.c_str(), at_all.c_str(), nullptr};
      if (vek_bench::run(rc, "/dev/null", true, nullptr, nullptr, d.c_str()) != 0) return std::string();
    }
    return d;
  }();
  return dir;
}

enum class operation { create, replace, remove, move, list, extract };

struct run_cost {
  double seconds = 0;      // elapsed
  double cpu_seconds = 0;  // user and system
  bool ok = false;
};

// Runs ARCHIVER on the archive of N members for OP, in a state made fresh
// for the run: its own copy of the archive, or an empty folder to extract
// into.
run_cost run_once(const char *archiver, operation op, int n) {
  const std::string &d = files_dir();
  std::string size = std::to_string(n);
  std::string archive = d + "/work.a";
  std::string out = g_dir.path() + "/out";
  std::string base = d + "/base-" + size + ".a";
  std::string middle = member_name(n / 2 + 1);
  std::string all = "@all-" + size, half = "@half-" + size, some = "@some-" + size;
  std::remove(archive.c_str());
  if (op != operation::create && !copy_file(base, archive)) return {};
  const char *cwd = d.c_str();
  std::vector<const char *> argv = {archiver};
  switch (op) {
    case operation::create:
      argv.insert(argv.end(), {"rc", archive.c_str(), all.c_str()});
      break;
    case operation::replace:
      argv.insert(argv.end(), {"r", archive.c_str(), half.c_str()});
      break;
    case operation::remove:
      argv.insert(argv.end(), {"d", archive.c_str(), some.c_str()});
      break;
    case operation::move:
      argv.insert(argv.end(), {"ma", middle.c_str(), archive.c_str(), some.c_str()});
      break;
    case operation::list:
      argv.insert(argv.end(), {"t", archive.c_str()});
      break;
    case operation::extract: {
      const char *const mk[] = {"mkdir", out.c_str(), nullptr};
      if (vek_bench::run(mk, nullptr) != 0) return {};
      argv.insert(argv.end(), {"x", archive.c_str()});
      cwd = out.c_str();
      break;
    }
  }
  argv.push_back(nullptr);
  run_cost cost;
  auto start = std::chrono::steady_clock::now();
  cost.ok = vek_bench::run(argv.data(), "/dev/null", true, nullptr, &cost.cpu_seconds, cwd) == 0;
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (op == operation::extract) {
    const char *const rm[] = {"rm", "-rf", out.c_str(), nullptr};
    vek_bench::run(rm, nullptr);
  }
  return cost;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct size_result {
  double ours = 0, ours_cpu = 0, peer = 0, peer_cpu = 0;
};

// Five pairs of runs at N members; false when a run failed.
bool measure(operation op, int n, bool have_peer, size_result *result) {
  std::vector<double> ours, ours_cpu, peers, peers_cpu;
  for (int pair = 0; pair < k_pairs; ++pair) {
    bool ours_first = pair % 2 == 0;
    run_cost a, b;
    if (ours_first || !have_peer) a = run_once(vask_path(), op, n);
    if (have_peer) b = run_once(VEK_BENCH_LLVM_AR, op, n);
    if (!ours_first && have_peer) a = run_once(vask_path(), op, n);
    if (!a.ok || (have_peer && !b.ok)) return false;
    ours.push_back(a.seconds);
    ours_cpu.push_back(a.cpu_seconds);
    peers.push_back(b.seconds);
    peers_cpu.push_back(b.cpu_seconds);
  }
  *result = {median(ours), median(ours_cpu), median(peers), median(peers_cpu)};
  return true;
}

void BM_VaskManyMembersAgainstPeer(benchmark::State &state, operation op) {
  if (files_dir().empty()) return state.SkipWithError("could not write the files");
  bool have_peer = VEK_BENCH_LLVM_AR[0] != 0;
  size_result small, large;
  for (auto _ : state) {
    if (!measure(op, k_sizes[0], have_peer, &small) || !measure(op, k_sizes[1], have_peer, &large))
      return state.SkipWithError("a run failed");
  }
  const char *tags[] = {"20k", "100k"};
  const size_result *results[] = {&small, &large};
  for (int i = 0; i < 2; ++i) {
    std::string tag = tags[i];
    state.counters["ours_ms_" + tag] = results[i]->ours * 1000;
    if (!have_peer) continue;
    state.counters["peer_ms_" + tag] = results[i]->peer * 1000;
    state.counters["ratio_" + tag] = results[i]->ours / results[i]->peer;
    state.counters["cpu_ratio_" + tag] = results[i]->ours_cpu / results[i]->peer_cpu;
  }
  state.counters["growth"] = large.ours / small.ours;
  state.counters["cpu_growth"] = large.ours_cpu / small.ours_cpu;
}

#define VASK_MANY_CASE(name, op)                                                                  \
  BENCHMARK_CAPTURE(BM_VaskManyMembersAgainstPeer, name, op)->Iterations(1)->Unit(benchmark::kMillisecond) \
      ->UseRealTime()
VASK_MANY_CASE(rc, operation::create);
VASK_MANY_CASE(r_half, operation::replace);
VASK_MANY_CASE(d_1000, operation::remove);
VASK_MANY_CASE(ma_1000, operation::move);
VASK_MANY_CASE(t, operation::list);
VASK_MANY_CASE(x, operation::extract);

}  // namespace

BENCHMARK_MAIN();
