// ELF copying speed, through the test copy driver (the copier's order of
// calls, private data slots included):
//   - an executable of 65,535 program headers (the crafted fixture: each
//     PT_LOAD overlaps the next), copied exactly and with `.text` removed,
//     which rewrites the program header layout and merges the overlapping
//     PT_LOADs;
//   - the 70,000-section object, copied as is.
// Messages (the rewrite warns once per empty segment) go to a sink that
// drops them, so the figures are the library's work, not the terminal's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/messages.h"
#include "tests/vek/elf/elf_copy_driver.h"
#include "vek/vek.h"

namespace {

std::string scratch_path() {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/vek-elfcopy-bench-" + std::to_string(getpid());
}

void copy_loop(benchmark::State &state, const char *input, const elf_copy_options &options) {
  vek_library_init();
  vek_test::quiet_guard quiet;
  std::string out = scratch_path();
  for (auto _ : state) {
    if (!elf_copy_file(input, out, options)) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  std::remove(out.c_str());
}

void BM_Copy65535ProgramHeaders(benchmark::State &state) { copy_loop(state, VEK_BENCH_PHNUM_INPUT, {}); }
BENCHMARK(BM_Copy65535ProgramHeaders)->Unit(benchmark::kMillisecond);

void BM_Copy65535ProgramHeadersRewritten(benchmark::State &state) {
  elf_copy_options options;
  options.drop_sections = {".text"};
  copy_loop(state, VEK_BENCH_PHNUM_INPUT, options);
}
BENCHMARK(BM_Copy65535ProgramHeadersRewritten)->Unit(benchmark::kMillisecond);

// Headers that overlap in their virtual ranges only: nothing merges.
void BM_Copy65535VaddrOverlapsRewritten(benchmark::State &state) {
  elf_copy_options options;
  options.drop_sections = {".text"};
  copy_loop(state, VEK_BENCH_PHNUM_VADDR_INPUT, options);
}
BENCHMARK(BM_Copy65535VaddrOverlapsRewritten)->Unit(benchmark::kMillisecond);

void BM_Copy70000Sections(benchmark::State &state) { copy_loop(state, VEK_BENCH_MANY_SECTIONS_INPUT, {}); }
BENCHMARK(BM_Copy70000Sections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
