// Benchmark helpers for programs run as child processes: a run with its
// output sent to a file, and a scratch folder for the inputs made for them.
#ifndef VEK_BENCH_BENCH_SPAWN_H
#define VEK_BENCH_BENCH_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

extern char **environ;

namespace vek_bench {

// Runs ARGV (its program found on PATH), with standard output, and with
// BOTH standard error too, going to OUT_PATH when it is not null; the exit
// status, or -1 when the program could not start or did not exit. PEAK_KB,
// when given, receives the child's peak resident memory in KiB, and
// CPU_SECONDS the processor time (user and system) it took. CWD, when
// given, is the folder the program runs in (a relative OUT_PATH is then
// taken from there).
inline int run(const char *const argv[], const char *out_path, bool both = false, long *peak_kb = nullptr,
               double *cpu_seconds = nullptr, const char *cwd = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  if (out_path) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (both) posix_spawn_file_actions_addopen(&actions, 2, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_kb) *peak_kb = usage.ru_maxrss;
  if (cpu_seconds)
    *cpu_seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs ARGV (null-terminated) once per iteration of STATE, a benchmark
// state, with its output and errors going to LOG, and sets the counter
// "peak_MiB" to the largest peak resident memory of the runs and
// "child_cpu_ms" to their mean processor time (which a loaded machine
// disturbs less than their elapsed time). A run that fails skips the case
// with FAILED as the reason; false then.
template <typename State>
bool run_each_iteration(State &state, const char *const argv[], const char *log, const char *failed) {
  long peak = 0;
  double cpu = 0;
  long runs = 0;
  bool ok = true;
  for ([[maybe_unused]] auto _ : state) {
    long kb = 0;
    double seconds = 0;
    if (run(argv, log, true, &kb, &seconds) != 0) {
      state.SkipWithError(failed);
      ok = false;
      break;
    }
    peak = kb > peak ? kb : peak;
    cpu += seconds;
    ++runs;
  }
  state.counters["peak_MiB"] = (double)peak / 1024.0;
  state.counters["child_cpu_ms"] = runs ? cpu * 1000.0 / (double)runs : 0.0;
  return ok;
}

// A folder under BASE (/tmp unless given) made on first use, removed with
// everything in it when the object goes (a static one: when the program
// ends).
class scratch_dir {
 public:
  explicit scratch_dir(const char *prefix, std::string base = "/tmp") : prefix_(prefix), base_(std::move(base)) {}
  ~scratch_dir() {
    if (path_.empty()) return;
    const char *const rm[] = {"rm", "-rf", path_.c_str(), nullptr};
    run(rm, nullptr);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() {
    if (path_.empty()) {
      std::string tmpl = base_ + "/" + prefix_ + "-XXXXXX";
      if (!mkdtemp(tmpl.data())) std::abort();
      path_ = tmpl;
    }
    return path_;
  }

 private:
  std::string prefix_, base_, path_;
};

}  // namespace vek_bench

#endif
