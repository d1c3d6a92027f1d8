// A program of 400 objects compiled by clang (each with code, data, a
// string literal several share and a common symbol; main calls every
// part) linked against the system's start files and C library: a PIE
// against libc.so.6 and a static program against libc.a, each by linkdrv
// and by ld.lld on the same inputs. Each case reports the link's peak
// resident memory (MiB) beside its time. The system files are found
// through the compiler driver (clang -print-file-name); a host without one
// skips the cases.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

constexpr int k_objects = 400;

vek_bench::scratch_dir g_dir("vek-elflink-real");
std::vector<std::string> g_objects;
std::string g_error;

// The path the compiler driver gives for system file NAME, or empty.
std::string system_file(const char *name) {
  std::string out = g_dir.path() + "/found";
  std::string option = std::string("-print-file-name=") + name;
  const char *const argv[] = {VEK_CLANG_PATH, option.c_str(), nullptr};
  if (vek_bench::run(argv, out.c_str()) != 0) return "";
  std::ifstream in(out);
  std::string path;
  std::getline(in, path);
  std::ifstream probe(path);
  return path != name && probe ? path : "";
}

struct system_files {
  std::string scrt1, crt1, crti, crtn, crtbegin_s, crtend_s, crtbegin_t, crtend, libc_so, libc_nonshared, loader,
      libc_a, libgcc, libgcc_eh;
};
system_files g_sys;

bool setup() {
  if (!g_objects.empty()) return true;
  if (!g_error.empty()) return false;
  g_error = "a system file is missing";
  system_files &s = g_sys;
  struct wanted {
    std::string *to;
    const char *name;
  };
  for (const wanted &w : {wanted{&s.scrt1, "Scrt1.o"}, wanted{&s.crt1, "crt1.o"}, wanted{&s.crti, "crti.o"},
                          wanted{&s.crtn, "crtn.o"}, wanted{&s.crtbegin_s, "crtbeginS.o"},
                          wanted{&s.crtend_s, "crtendS.o"}, wanted{&s.crtbegin_t, "crtbeginT.o"},
                          wanted{&s.crtend, "crtend.o"}, wanted{&s.libc_so, "libc.so.6"},
                          wanted{&s.libc_nonshared, "libc_nonshared.a"}, wanted{&s.loader, "ld-linux-x86-64.so.2"},
                          wanted{&s.libc_a, "libc.a"}, wanted{&s.libgcc, "libgcc.a"},
                          wanted{&s.libgcc_eh, "libgcc_eh.a"}}) {
    *w.to = system_file(w.name);
    if (w.to->empty()) return false;
  }
  // The sources, compiled in one run of the compiler (position-independent
  // code serves both links).
  std::vector<std::string> sources;
  std::string decls, calls;
  for (int k = 0; k < k_objects; ++k) {
    std::string n = std::to_string(k);
    sources.push_back(g_dir.path() + "/part" + n + ".c");
    std::ofstream src(sources.back());
    src << "#include <string.h>\nstatic const char name[] = \"object-" << n << "\";\n"
        << "static int table[8] = {" << k << ", " << k * 3 << ", " << k * 5 << ", " << k * 7 << ", 11, 13, 17, 19};\n"
        << "int shared_counter;\nconst char *label_" << n << "(void) { return \"label of part " << k % 17
        << "\"; }\nint part_" << n << "(int x) {\n  int s = x * " << k + 1
        << " + table[x & 7] + (int)strlen(label_" << n << "());\n"
        << "  for (const char *p = name; *p; ++p) s = s * 31 + *p;\n  ++shared_counter;\n  return s;\n}\n";
    decls += "int part_" + n + "(int);\n";
    calls += "  sum = sum * 33 + (unsigned)part_" + n + "(x);\n";
  }
  sources.push_back(g_dir.path() + "/main.c");
  {
    std::ofstream src(sources.back());
    src << "#include <stdio.h>\n" << decls << "int main(void) {\n  unsigned sum = 0;\n"
        << "  for (int x = 0; x < 4; ++x) {\n" << calls << "  }\n  printf(\"%u\\n\", sum);\n  return 0;\n}\n";
  }
  std::vector<const char *> argv = {"sh", "-c", nullptr, nullptr};
  std::string cmd = std::string("cd ") + g_dir.path() + " && " + VEK_CLANG_PATH + " -c -O1 -fPIE -fcommon";
  for (const std::string &source : sources) cmd += " " + source.substr(g_dir.path().size() + 1);
  argv[2] = cmd.c_str();
  std::string log = g_dir.path() + "/compile.log";
  if (vek_bench::run(argv.data(), log.c_str(), true) != 0) {
    g_error = "the sources did not compile";
    return false;
  }
  for (const std::string &source : sources) g_objects.push_back(source.substr(0, source.size() - 2) + ".o");
  g_error.clear();
  return true;
}

// The arguments after the linker's name: the kind, the output, and the
// inputs as a compiler driver gives them.
std::vector<std::string> link_arguments(bool static_link, const std::string &out) {
  const system_files &s = g_sys;
  std::vector<std::string> a;
  if (static_link) {
    a = {"-static", "-o", out, s.crt1, s.crti, s.crtbegin_t};
    a.insert(a.end(), g_objects.begin(), g_objects.end());
    a.insert(a.end(), {s.libc_a, s.libgcc, s.libgcc_eh, s.libc_a, s.crtend, s.crtn});
  } else {
    a = {"-pie", "--dynamic-linker", s.loader, "-o", out, s.scrt1, s.crti, s.crtbegin_s};
    a.insert(a.end(), g_objects.begin(), g_objects.end());
    a.insert(a.end(), {s.libc_so, s.libc_nonshared, "--as-needed", s.loader, "--no-as-needed", s.crtend_s, s.crtn});
  }
  return a;
}

void link_case(benchmark::State &state, const char *linker, bool static_link) {
  if (!setup()) {
    state.SkipWithError(g_error.c_str());
    return;
  }
  std::string out = g_dir.path() + "/prog", log = g_dir.path() + "/log";
  std::vector<std::string> args = link_arguments(static_link, out);
  std::vector<const char *> argv = {linker};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  if (!vek_bench::run_each_iteration(state, argv.data(), log.c_str(), "the link failed")) return;
  state.SetItemsProcessed(state.iterations() * k_objects);
}

void BM_LinkdrvPieAgainstLibc(benchmark::State &state) { link_case(state, VEK_LINKDRV_PATH, false); }
void BM_LldPieAgainstLibc(benchmark::State &state) { link_case(state, VEK_LD_LLD_PATH, false); }
void BM_LinkdrvStaticAgainstLibc(benchmark::State &state) { link_case(state, VEK_LINKDRV_PATH, true); }
void BM_LldStaticAgainstLibc(benchmark::State &state) { link_case(state, VEK_LD_LLD_PATH, true); }
BENCHMARK(BM_LinkdrvPieAgainstLibc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LldPieAgainstLibc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkdrvStaticAgainstLibc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LldStaticAgainstLibc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
