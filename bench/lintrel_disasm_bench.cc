// lintrel -d end to end: the whole process disassembling a large binary with
// its output to /dev/null, as a user would run it (also in colour). Counters: megabytes of code
// (executable sections) per second of wall time (code_MB_per_s), the child's CPU seconds, its
// peak resident memory and that peak over the file's size. A second case
// runs -d and -d -l on a binary with DWARF line tables and reports the time
// of -l over the time without ("l_ratio").
//
// The large binary is VEK_BENCH_BINARY, else the first libLLVM shared object
// found in the usual library folders, else lintrel itself. The binary with
// line tables is VEK_BENCH_DEBUG_BINARY, else lintrel itself (the Release
// build carries -g).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct child_run {
  bool ok;
  double wall_seconds;
  double cpu_seconds;
  long peak_kb;
};

// Runs ARGV with its standard output and error on /dev/null and waits for
// it; the resources are the child's own (wait4), its peak resident memory
// the ru_maxrss the kernel keeps for it.
child_run run_quiet(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  child_run r{false, 0, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  const auto end = std::chrono::steady_clock::now();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.wall_seconds = std::chrono::duration<double>(end - start).count();
  r.cpu_seconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                  (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  r.peak_kb = usage.ru_maxrss;
  return r;
}

bool read_at(int fd, uint64_t off, void *out, size_t n) {
  return off <= (uint64_t)INT64_MAX && pread(fd, out, n, (off_t)off) == (ssize_t)n;
}

uint64_t le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Bytes of the executable sections (SHF_EXECINSTR with contents) of an
// ELF64 little-endian file; 0 for anything else.
uint64_t code_bytes(const std::string &path, uint64_t *file_size) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st {};
  uint64_t total = 0;
  unsigned char h[64];
  if (fstat(fd, &st) == 0 && read_at(fd, 0, h, sizeof h) && std::memcmp(h, "\x7f" "ELF\x02\x01", 6) == 0) {
    *file_size = (uint64_t)st.st_size;
    const uint64_t shoff = le(h + 0x28, 8), shentsize = le(h + 0x3a, 2), shnum = le(h + 0x3c, 2);
    for (uint64_t i = 0; shentsize >= 64 && i < shnum; ++i) {
      unsigned char sh[64];
      if (!read_at(fd, shoff + i * shentsize, sh, sizeof sh)) break;
      const uint64_t type = le(sh + 4, 4), flags = le(sh + 8, 8), size = le(sh + 0x20, 8);
      if (type == 1 && (flags & 4)) total += size;
    }
  }
  close(fd);
  return total;
}

std::string large_binary() {
  if (const char *p = std::getenv("VEK_BENCH_BINARY")) return p;
  const char *patterns[] = {"/usr/lib/x86_64-linux-gnu/libLLVM-*.so*", "/usr/lib/llvm-*/lib/libLLVM-*.so*"};
  for (const char *pattern : patterns) {
    glob_t g;
    if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      std::string found = g.gl_pathv[0];
      globfree(&g);
      return found;
    }
    globfree(&g);
  }
  return VEK_LINTREL_PATH;
}

std::string debug_binary() {
  if (const char *p = std::getenv("VEK_BENCH_DEBUG_BINARY")) return p;
  return VEK_LINTREL_PATH;
}

void report(benchmark::State &state, uint64_t code, uint64_t file_size, double wall, double cpu, long peak_kb) {
  const double n = (double)state.iterations();
  state.counters["code_MB_per_s"] = wall > 0 ? n * (double)code / 1e6 / wall : 0;
  state.counters["code_MB"] = (double)code / 1e6;
  state.counters["cpu_s"] = n > 0 ? cpu / n : 0;
  state.counters["peak_MB"] = (double)peak_kb / 1024.0;
  state.counters["peak/file"] = file_size ? (double)peak_kb * 1024.0 / (double)file_size : 0;
}

// lintrel -d with OPTIONS on the large binary.
void disassemble_large(benchmark::State &state, const std::vector<std::string> &options) {
  const std::string file = large_binary();
  uint64_t file_size = 0;
  const uint64_t code = code_bytes(file, &file_size);
  if (code == 0) {
    state.SkipWithError("no ELF64 file with code to disassemble");
    return;
  }
  state.SetLabel(file);
  std::vector<std::string> args = {VEK_LINTREL_PATH, "-d"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  double wall = 0, cpu = 0;
  long peak = 0;
  for (auto _ : state) {
    child_run r = run_quiet(args);
    if (!r.ok) {
      state.SkipWithError("lintrel -d failed");
      return;
    }
    state.SetIterationTime(r.wall_seconds);
    wall += r.wall_seconds;
    cpu += r.cpu_seconds;
    if (r.peak_kb > peak) peak = r.peak_kb;
  }
  report(state, code, file_size, wall, cpu, peak);
}

void BM_LintrelDisassemble(benchmark::State &state) { disassemble_large(state, {}); }
BENCHMARK(BM_LintrelDisassemble)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// In colour: every styled run of the printer takes its escapes.
void BM_LintrelDisassembleColour(benchmark::State &state) {
  disassemble_large(state, {"--disassembler-color=on"});
}
BENCHMARK(BM_LintrelDisassembleColour)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LintrelDisassembleLines(benchmark::State &state) {
  const std::string file = debug_binary();
  uint64_t file_size = 0;
  const uint64_t code = code_bytes(file, &file_size);
  if (code == 0) {
    state.SkipWithError("no ELF64 file with code to disassemble");
    return;
  }
  state.SetLabel(file);
  double cpu = 0, plain = 0, lines = 0;
  long peak = 0;
  for (auto _ : state) {
    child_run without = run_quiet({VEK_LINTREL_PATH, "-d", file});
    child_run with = run_quiet({VEK_LINTREL_PATH, "-d", "-l", file});
    if (!without.ok || !with.ok) {
      state.SkipWithError("lintrel -d -l failed");
      return;
    }
    state.SetIterationTime(with.wall_seconds);
    plain += without.wall_seconds;
    lines += with.wall_seconds;
    cpu += with.cpu_seconds;
    if (with.peak_kb > peak) peak = with.peak_kb;
  }
  report(state, code, file_size, lines, cpu, peak);
  state.counters["l_ratio"] = plain > 0 ? lines / plain : 0;
}
BENCHMARK(BM_LintrelDisassembleLines)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
