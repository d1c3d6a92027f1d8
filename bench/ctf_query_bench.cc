// The CTF read side on dictionaries of growing size, with the complexity
// fit printed as "BigO": the dump of every type, name lookups (one map
// probe each), symbol lookups by name (the symbol table scanned once and
// then answered from maps), and `lintrel --ctf` on an object holding the
// dictionary, made with llvm-mc and run with its output to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/ctf_dict_writer.h"
#include "ctf/ctf.h"

namespace {

using ctf_bench::make_dict;

struct held {
  std::vector<unsigned char> data, syms, strs;
  ctf_dict *dict = nullptr;
  held(uint32_t ntypes, uint32_t nsyms) : data(make_dict(ntypes, false, nsyms)) {
    // Symbol i names the object "s<i>", one-to-one with the data objects.
    strs.push_back(0);
    syms.resize(24);
    for (uint32_t i = 1; i <= nsyms; ++i) {
      unsigned char e[24] = {};
      auto name = static_cast<uint32_t>(strs.size());
      std::string n = "s" + std::to_string(i);
      strs.insert(strs.end(), n.begin(), n.end());
      strs.push_back(0);
      std::memcpy(e, &name, 4);
      e[4] = 1;
      e[6] = 1;
      syms.insert(syms.end(), e, e + 24);
    }
    int err = 0;
    dict = ctf_open_from_buffers(data.data(), data.size(), nsyms ? syms.data() : nullptr, syms.size(), 24,
                                 nsyms ? strs.data() : nullptr, strs.size(), &err);
  }
  ~held() { ctf_dict_close(dict); }
};

void BM_CtfDumpTypes(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  held h(n, 0);
  for (auto _ : state) {
    ctf_dump_cursor *cursor = nullptr;
    size_t bytes = 0;
    while (char *item = ctf_dump_iterate(h.dict, &cursor, CTF_DUMP_TYPES, nullptr, nullptr)) {
      bytes += std::strlen(item);
      std::free(item);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CtfDumpTypes)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CtfTypeByName(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  held h(n, 0);
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= n; i += 5) names.push_back("t" + std::to_string(i));
  for (auto _ : state) {
    ctf_id_t sum = 0;
    for (const std::string &name : names) sum += ctf_type_by_name(h.dict, name.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_CtfTypeByName)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity();

void BM_CtfSymbolByName(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<std::string> names;
  for (uint32_t i = n; i >= 1; --i) names.push_back("s" + std::to_string(i));
  for (auto _ : state) {
    // Each round opens afresh: the first lookup scans the symbol table, the
    // rest are answered from the maps it filled.
    state.PauseTiming();
    held h(5, n);
    state.ResumeTiming();
    ctf_id_t sum = 0;
    for (const std::string &name : names) sum += ctf_symbol_name_type(h.dict, name.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CtfSymbolByName)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

vek_bench::scratch_dir g_dir("ctf-bench");

// An object whose .ctf section holds a dictionary of N types.
const std::string &ctf_object(uint32_t n) {
  static std::map<uint32_t, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const std::string base = g_dir.path() + "/ctf" + std::to_string(n);
  std::vector<unsigned char> dict = make_dict(n, false);
  FILE *f = std::fopen((base + ".bin").c_str(), "wb");
  std::fwrite(dict.data(), 1, dict.size(), f);
  std::fclose(f);
  f = std::fopen((base + ".s").c_str(), "w");
  std::fprintf(f, "\t.section .ctf,\"\",@progbits\n\t.incbin \"%s.bin\"\n", base.c_str());
  std::fclose(f);
  const std::string src = base + ".s", obj = base + ".o";
  const char *const argv[] = {"llvm-mc", "-triple=x86_64-pc-linux-gnu", "-filetype=obj", src.c_str(), "-o",
                              obj.c_str(), nullptr};
  if (vek_bench::run(argv, nullptr) != 0) std::abort();
  return made[n] = obj;
}

void BM_LintrelCtf(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::string &obj = ctf_object(n);
  const char *const argv[] = {VEK_LINTREL_PATH, "--ctf", obj.c_str(), nullptr};
  for (auto _ : state) {
    if (vek_bench::run(argv, "/dev/null") != 0) {
      state.SkipWithError("lintrel --ctf failed");
      break;
    }
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LintrelCtf)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
