// The C++ demangler over every "_Z" symbol of a large C++ shared library
// (names/s is the "items_per_second" column; the target is 600,000 names/s
// or more on one core), and `lintrel -T` with and without -C on the same
// library and `lintrel -t` with and without -C on the lintrel program
// (demangling should cost at most half again the plain run).
//
// The library is the first readable one of VEK_DEMANGLE_BENCH_FILE (a path
// in the environment) and a list of large libraries of the machine; its
// symbol names are read through the object-file library.
//
// Then generated corpora of Rust (legacy and v0), D and GNAT Ada names
// through the entry with each language's style bit: "bytes_per_second" is
// mangled text per second (the target is 40 MB/s or more on one core), and
// "failed" must be 0. BM_DemangleLongNames demangles names of 10, 100 and
// 1000 elements of each kind ("name_bytes" is the mean length):
// bytes_per_second stays level as names grow, time linear in the length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demangle/cxx.h"
#include "demangle/unmangle.h"
#include "bench/bench_spawn.h"
#include "vek/format.h"
#include "vek/libvek.h"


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

// ---- Generated Rust, D and Ada corpora ----

enum corpus_kind { CORPUS_RUST_LEGACY, CORPUS_RUST_V0, CORPUS_DLANG, CORPUS_ADA, CORPUS_KINDS };

const char *const k_corpus_names[CORPUS_KINDS] = {"rust-legacy", "rust-v0", "dlang", "gnat"};
const int k_corpus_styles[CORPUS_KINDS] = {UNMANGLE_STYLE_RUST, UNMANGLE_STYLE_RUST, UNMANGLE_STYLE_DLANG,
                                           UNMANGLE_STYLE_GNAT};

struct name_maker {
  std::mt19937 rng;
  explicit name_maker(unsigned seed) : rng(seed) {}
  size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }
  std::string word() {
    std::string w;
    for (size_t n = 3 + pick(10); n; --n) w += static_cast<char>('a' + pick(26));
    return w;
  }
  std::string counted(const std::string &w) { return std::to_string(w.size()) + w; }

  // Legacy Rust: N path elements, some with escapes, and the hash.
  std::string rust_legacy(size_t n) {
    static const char *const escapes[] = {"$LT$", "$GT$", "$u20$", "..", "$RF$"};
    std::string s = "_ZN";
    for (size_t i = 0; i < n; ++i) {
      std::string w = word();
      if (pick(4) == 0) w = "_" + std::string(escapes[pick(5)]) + w + escapes[pick(5)];
      s += counted(w);
    }
    s += "17h";
    for (int i = 0; i < 16; ++i) s += "0123456789abcdef"[(i * 7 + pick(3)) % 16];
    return s + "E";
  }

  // v0 Rust: a crate, a module and a function generic over N types.
  std::string rust_v0(size_t n) {
    static const char *const types[] = {"h", "Re", "Sh", "TjlE", "Rl", "Pm", "Qb", "Ahj8_"};
    std::string s = "_RINvNtCs" + std::to_string(pick(1000)) + "_" + counted(word()) + counted(word()) +
                    counted(word());
    for (size_t i = 0; i < n; ++i) s += types[pick(8)];
    return s + "E";
  }

  // D: a function in N nested scopes with a few parameters, some scopes
  // template instances.
  std::string dlang(size_t n) {
    static const char *const params[] = {"i", "Aya", "Pv", "xk", "m", "Ki", "AAi", "Hii"};
    std::string s = "_D";
    for (size_t i = 0; i < n; ++i) {
      if (pick(5) == 0)
        s += counted("__T" + counted(word()) + "TiVii" + std::to_string(pick(100)) + "Z");
      else
        s += counted(word());
    }
    s += "F";
    for (size_t i = 1 + pick(4); i; --i) s += params[pick(8)];
    return s + "Zv";
  }

  // GNAT: N package levels and a suffix.
  std::string ada(size_t n) {
    static const char *const suffixes[] = {"", "__2", "SR", "TKB", "___size", "X", ".3"};
    std::string s = pick(3) == 0 ? "_ada_" : "";
    for (size_t i = 0; i < n; ++i) s += (i ? "__" : "") + word();
    return s + suffixes[pick(7)];
  }

  std::string make(int kind, size_t n) {
    switch (kind) {
      case CORPUS_RUST_LEGACY: return rust_legacy(n);
      case CORPUS_RUST_V0: return rust_v0(n);
      case CORPUS_DLANG: return dlang(n);
      default: return ada(n);
    }
  }
};

struct corpus {
  std::vector<std::string> names;
  size_t bytes = 0;
};

// COUNT names of KIND with 1 to 6 elements, or all of ELEMENTS when given.
corpus make_corpus(int kind, size_t count, size_t elements) {
  name_maker m(1234u + static_cast<unsigned>(kind));
  corpus c;
  for (size_t i = 0; i < count; ++i) {
    c.names.push_back(m.make(kind, elements ? elements : 1 + m.pick(6)));
    c.bytes += c.names.back().size();
  }
  return c;
}

void demangle_corpus(benchmark::State &state, int kind, const corpus &c) {
  int options = k_corpus_styles[kind] | UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;
  size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const std::string &n : c.names) {
      char *d = unmangle_symbol(n.c_str(), options);
      if (!d) ++failed;
      std::free(d);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.names.size()));
  state.counters["failed"] = static_cast<double>(failed);
  state.SetLabel(k_corpus_names[kind]);
}

// Argument: the corpus kind.
void BM_DemangleCorpus(benchmark::State &state) {
  int kind = static_cast<int>(state.range(0));
  static corpus corpora[CORPUS_KINDS];
  if (corpora[kind].names.empty()) corpora[kind] = make_corpus(kind, 50000, 0);
  demangle_corpus(state, kind, corpora[kind]);
}
BENCHMARK(BM_DemangleCorpus)->DenseRange(0, CORPUS_KINDS - 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Arguments: the corpus kind and the elements per name; about 4 MB of
// text at every length.
void BM_DemangleLongNames(benchmark::State &state) {
  int kind = static_cast<int>(state.range(0));
  size_t elements = static_cast<size_t>(state.range(1));
  corpus c = make_corpus(kind, 40000 / elements, elements);
  demangle_corpus(state, kind, c);
  state.counters["name_bytes"] = static_cast<double>(c.bytes / c.names.size());
}
BENCHMARK(BM_DemangleLongNames)
    ->ArgsProduct({{CORPUS_RUST_LEGACY, CORPUS_RUST_V0, CORPUS_DLANG, CORPUS_ADA}, {10, 100, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

int run(const char *const argv[]) { return vek_bench::run(argv, "/dev/null", true); }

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
