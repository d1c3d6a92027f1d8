// cavlet converting memory images between the text formats, whole process:
// Intel hex to S-records, S-records to Intel hex, S-records with symbols to
// Verilog hex, and Intel hex to Verilog hex, so that each format is read
// and written at least once. The input is 16 MiB of data in 64 KiB blocks
// with gaps, written as Intel hex by this program; the S-record inputs are
// made from it by cavlet outside the timed region. Throughput counts data
// bytes (not text bytes); the target is 50 MB/s or better.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("hexfmt-bench");
constexpr uint64_t k_data_bytes = 16u << 20;

// An Intel hex file of k_data_bytes: 64 KiB blocks at every other 64 KiB
// window, 16 bytes per record.
const std::string &ihex_input() {
  static std::string path;
  if (!path.empty()) return path;
  path = g_dir.path() + "/image.hex";
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) std::abort();
  uint64_t written = 0;
  for (unsigned block = 0; written < k_data_bytes; ++block) {
    unsigned upper = block * 2 + 1;
    unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xff);
    std::fprintf(f, ":02000004%04X%02X\r\n", upper, (0x100 - (sum & 0xff)) & 0xff);
    for (unsigned offset = 0; offset < 0x10000; offset += 16) {
      unsigned char data[16];
      sum = 16 + (offset >> 8) + (offset & 0xff);
      std::fprintf(f, ":10%04X00", offset);
      for (unsigned i = 0; i < 16; ++i) {
        data[i] = (unsigned char)((written + i) * 7);
        sum += data[i];
        std::fprintf(f, "%02X", data[i]);
      }
      std::fprintf(f, "%02X\r\n", (0x100 - (sum & 0xff)) & 0xff);
      written += 16;
    }
  }
  std::fputs(":00000001FF\r\n", f);
  std::fclose(f);
  return path;
}

// The ihex input converted to FORMAT once, outside any timing.
std::string converted(const char *format) {
  std::string out = g_dir.path() + "/image." + format;
  const char *const argv[] = {VEK_CAVLET_PATH, "-I", "ihex", "-O", format, ihex_input().c_str(), out.c_str(),
                              nullptr};
  if (vek_bench::run(argv, nullptr) != 0) std::abort();
  return out;
}

void run_case(benchmark::State &state, const char *in_format, const std::string &input, const char *out_format) {
  std::string out = g_dir.path() + "/out." + out_format;
  const char *const argv[] = {VEK_CAVLET_PATH, "-I", in_format, "-O", out_format, input.c_str(), out.c_str(),
                              nullptr};
  long peak = 0;
  for (auto _ : state) {
    long kb = 0;
    if (vek_bench::run(argv, "/dev/null", true, &kb) != 0) {
      state.SkipWithError("cavlet failed");
      return;
    }
    peak = kb > peak ? kb : peak;
  }
  state.counters["peak_MiB"] = (double)peak / 1024.0;
  state.SetBytesProcessed(state.iterations() * (int64_t)k_data_bytes);
}

void BM_IhexToSrec(benchmark::State &state) { run_case(state, "ihex", ihex_input(), "srec"); }
BENCHMARK(BM_IhexToSrec)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecToIhex(benchmark::State &state) {
  static const std::string input = converted("srec");
  run_case(state, "srec", input, "ihex");
}
BENCHMARK(BM_SrecToIhex)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SymbolsrecToVerilog(benchmark::State &state) {
  static const std::string input = converted("symbolsrec");
  run_case(state, "symbolsrec", input, "verilog");
}
BENCHMARK(BM_SymbolsrecToVerilog)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IhexToVerilog(benchmark::State &state) { run_case(state, "ihex", ihex_input(), "verilog"); }
BENCHMARK(BM_IhexToVerilog)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
