// Memory-image formats through cavlet, whole process: a program with 48 MiB
// of data in two loadable sections (24 MiB each, the second beginning with
// 1 MiB of zeros) is written as raw binary (`-O binary`) and as Tektronix
// hex (`-O tekhex`), and the Tektronix file is read back and written as raw
// binary (`-I tekhex -O binary`). Bytes processed are the program's data
// bytes, so the rate compares with the 50 MB/s the formats are expected to
// keep. The input is made once, outside the timing, with llvm-mc and ld.lld.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

vek_bench::scratch_dir g_dir("memimage-bench");
constexpr uint64_t k_data_bytes = 48ull << 20;

// The program, made on first use; empty when the tools failed.
const std::string &program() {
  static std::string path = [] {
    std::string dir = g_dir.path();
    std::string blob = dir + "/blob";
    FILE *f = std::fopen(blob.c_str(), "wb");
    if (!f) return std::string();
    // Mostly non-zero bytes, with runs of zeros as real data has.
    std::vector<unsigned char> chunk(1 << 20);
    uint32_t x = 2463534242u;
    for (uint64_t done = 0; done < k_data_bytes / 2; done += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        chunk[i] = (i & 0x3ff) < 0x40 ? 0 : (unsigned char)x;
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
    std::string src = dir + "/big.s";
    f = std::fopen(src.c_str(), "w");
    if (!f) return std::string();
    std::fprintf(f,
                 ".text\n.globl _start\n_start: ret\n.incbin \"%s\"\n"
                 ".data\n.balign 4096\n.zero 1048576\n.incbin \"%s\"\n",
                 blob.c_str(), blob.c_str());
    std::fclose(f);
    std::string obj = dir + "/big.o", exe = dir + "/big";
    const char *mc[] = {"llvm-mc", "-filetype=obj", "-triple=x86_64", src.c_str(), "-o", obj.c_str(), nullptr};
    const char *ld[] = {"ld.lld", obj.c_str(), "-o", exe.c_str(), nullptr};
    if (vek_bench::run(mc, nullptr) != 0 || vek_bench::run(ld, nullptr) != 0) return std::string();
    return exe;
  }();
  return path;
}

void run_case(benchmark::State &state, const std::vector<std::string> &args) {
  if (program().empty()) {
    state.SkipWithError("llvm-mc or ld.lld could not make the input");
    return;
  }
  std::vector<const char *> argv{VEK_CAVLET_PATH};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  long peak = 0;
  for (auto _ : state) {
    long kb = 0;
    if (vek_bench::run(argv.data(), "/dev/null", true, &kb) != 0) {
      state.SkipWithError("cavlet failed");
      return;
    }
    peak = kb > peak ? kb : peak;
  }
  state.counters["peak_MiB"] = (double)peak / 1024.0;
  state.SetBytesProcessed(state.iterations() * (int64_t)k_data_bytes);
}

void BM_WriteBinary(benchmark::State &state) {
  run_case(state, {"-O", "binary", program(), g_dir.path() + "/out.bin"});
}
BENCHMARK(BM_WriteBinary)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteTekhex(benchmark::State &state) {
  run_case(state, {"-O", "tekhex", program(), g_dir.path() + "/out.tek"});
}
BENCHMARK(BM_WriteTekhex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadTekhex(benchmark::State &state) {
  std::string tek = g_dir.path() + "/in.tek";
  if (!program().empty()) {
    const char *argv[] = {VEK_CAVLET_PATH, "-O", "tekhex", "-j", ".text", "-j", ".data",
                          program().c_str(), tek.c_str(), nullptr};
    if (vek_bench::run(argv, "/dev/null", true) != 0) {
      state.SkipWithError("cavlet -O tekhex failed");
      return;
    }
  }
  run_case(state, {"-I", "tekhex", "-O", "binary", tek, g_dir.path() + "/back.bin"});
}
BENCHMARK(BM_ReadTekhex)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
