// The C++ demangler over every "_Z" symbol of a large C++ shared library
// (names/s is the "items_per_second" column; the target is 600,000 names/s
// or more on one core), and `lintrel -T` with and without -C on the same
// library and `lintrel -t` with and without -C on the lintrel program
// (demangling should cost at most half again the plain run).
//
// The library is the first readable one of VEK_DEMANGLE_BENCH_FILE (a path
// in the environment) and a list of large libraries of the machine; its
// symbol names are read through the object-file library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demangle/cxx.h"
#include "demangle/unmangle.h"
#include "vek/format.h"
#include "vek/libvek.h"

extern char **environ;

namespace {

const std::string &library_path() {
  static std::string path = [] {
    std::vector<std::string> candidates;
    if (const char *env = std::getenv("VEK_DEMANGLE_BENCH_FILE")) candidates.push_back(env);
    candidates.push_back("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1");
    candidates.push_back("/usr/lib/llvm-14/lib/libclang-cpp.so.14");
    for (const std::string &c : candidates)
      if (access(c.c_str(), R_OK) == 0) return c;
    return std::string();
  }();
  return path;
}

void add_names(vek *h, bool dynamic, std::vector<std::string> *names) {
  const vek_format_vector *t = h->target;
  int64_t bound = dynamic ? t->dyn_symbol_storage_bound(h) : t->symbol_storage_bound(h);
  if (bound <= 0) return;
  std::vector<vek_symbol_record *> symbols(static_cast<size_t>(bound) / sizeof(vek_symbol_record *) + 1);
  int64_t n = dynamic ? t->fill_dyn_symbol_table(h, symbols.data()) : t->fill_symbol_table(h, symbols.data());
  for (int64_t i = 0; i < n; ++i)
    if (symbols[i]->name && std::strncmp(symbols[i]->name, "_Z", 2) == 0) names->push_back(symbols[i]->name);
}

const std::vector<std::string> &library_names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    vek *h = library_path().empty() ? nullptr : vek_open_read(library_path().c_str(), nullptr);
    if (h && vek_detect_format(h, VEK_FORMAT_OBJECT)) {
      add_names(h, false, &v);
      add_names(h, true, &v);
    }
    if (h) vek_close_without_write(h);
    return v;
  }();
  return names;
}

void BM_DemangleLibrary(benchmark::State &state) {
  const std::vector<std::string> &names = library_names();
  if (names.empty()) {
    state.SkipWithError("no large C++ library found (set VEK_DEMANGLE_BENCH_FILE)");
    return;
  }
  size_t text = 0, failed = 0;
  for (auto _ : state) {
    text = failed = 0;
    for (const std::string &n : names) {
      char *d = unmangle_cxx(n.c_str(), UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS);
      if (d)
        text += std::strlen(d);
      else
        ++failed;
      std::free(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
  state.counters["names"] = static_cast<double>(names.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["text_MB"] = static_cast<double>(text) / 1e6;
  state.SetLabel(library_path());
}
BENCHMARK(BM_DemangleLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int run(const char *const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Argument 0: `lintrel -T`; 1: `lintrel -T -C` (the library's dynamic
// symbols).
void BM_LintrelDynamicSymbols(benchmark::State &state) {
  if (library_path().empty()) {
    state.SkipWithError("no large C++ library found (set VEK_DEMANGLE_BENCH_FILE)");
    return;
  }
  const char *plain[] = {VEK_LINTREL_PATH, "-T", library_path().c_str(), nullptr};
  const char *demangled[] = {VEK_LINTREL_PATH, "-T", "-C", library_path().c_str(), nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(run(state.range(0) ? demangled : plain));
}
BENCHMARK(BM_LintrelDynamicSymbols)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Argument 0: `lintrel -t`; 1: `lintrel -t -C`, on the symbol table of the
// lintrel program itself.
void BM_LintrelOwnSymbols(benchmark::State &state) {
  const char *plain[] = {VEK_LINTREL_PATH, "-t", VEK_LINTREL_PATH, nullptr};
  const char *demangled[] = {VEK_LINTREL_PATH, "-t", "-C", VEK_LINTREL_PATH, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(run(state.range(0) ? demangled : plain));
}
BENCHMARK(BM_LintrelOwnSymbols)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
