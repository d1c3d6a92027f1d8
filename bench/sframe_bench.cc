// The SFrame library: encoding (tables grown 64 entries at a time) and
// serialising, decoding, printing one function of up to a million rows, and
// lookups. Decoding and printing must grow linearly with the section and a
// lookup with log(functions) plus one function's rows (the complexity fits
// are printed as "BigO").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "sframe/sframe.h"

namespace {

sframe_fre_record row(uint32_t start, int8_t cfa) {
  sframe_fre_record r{};
  r.fre_start_addr = start;
  r.fre_info = sframe_fre_make_info(SFRAME_BASE_REG_SP, 1, SFRAME_FRE_OFFSET_1B, false);
  r.fre_offsets[0] = static_cast<unsigned char>(cfa);
  return r;
}

// FUNCTIONS functions of ROWS rows each, appended in falling address order
// so that serialising has to sort them.
sframe_encoder_state *make_encoder(uint32_t functions, uint32_t rows) {
  int error = 0;
  sframe_encoder_state *e = sframe_encoder_create(SFRAME_VERSION_2, 0, SFRAME_ABI_AMD64_ENDIAN_LITTLE, 0, -8, &error);
  const uint32_t size = rows * 4;
  const uint8_t info = sframe_fde_create_func_info(sframe_fre_type_for_size(size), SFRAME_FDE_TYPE_PCINC);
  for (uint32_t i = 0; i < functions; ++i) {
    sframe_encoder_append_fde(e, static_cast<int32_t>((functions - 1 - i) * size), size, info);
    for (uint32_t j = 0; j < rows; ++j) {
      sframe_fre_record r = row(j * 4, static_cast<int8_t>(8 + j % 64));
      sframe_encoder_add_fre(e, i, &r);
    }
  }
  return e;
}

// The serialised section of FUNCTIONS x ROWS, made once.
const std::vector<unsigned char> &section(uint32_t functions, uint32_t rows) {
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<unsigned char>> made;
  auto key = std::make_pair(functions, rows);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  sframe_encoder_state *e = make_encoder(functions, rows);
  size_t size = 0;
  int error = 0;
  const unsigned char *p = sframe_encoder_serialize(e, &size, &error);
  if (!p) std::abort();
  std::vector<unsigned char> bytes(p, p + size);
  sframe_encoder_destroy(&e);
  return made.emplace(key, std::move(bytes)).first->second;
}

void BM_EncodeAndSerialize(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    sframe_encoder_state *e = make_encoder(n, 4);
    size_t size = 0;
    int error = 0;
    benchmark::DoNotOptimize(sframe_encoder_serialize(e, &size, &error));
    sframe_encoder_destroy(&e);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_EncodeAndSerialize)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_Decode(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<unsigned char> &bytes = section(n, 4);
  for (auto _ : state) {
    int error = 0;
    sframe_decoder_state *d = sframe_decode(bytes.data(), bytes.size(), &error);
    if (!d) std::abort();
    sframe_decoder_destroy(&d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetComplexityN(n);
}
BENCHMARK(BM_Decode)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// One function of up to a million rows printed (to /dev/null): each row is
// read from where the previous one ended.
void BM_DumpOneFunction(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<unsigned char> &bytes = section(1, n);
  int error = 0;
  sframe_decoder_state *d = sframe_decode(bytes.data(), bytes.size(), &error);
  if (!d) std::abort();
  // Standard output goes to /dev/null while the rows are printed.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    sframe_dump_contents(d, 0x400000);
    std::fflush(stdout);
  }
  dup2(saved, 1);
  close(null);
  close(saved);
  sframe_decoder_destroy(&d);
  state.SetComplexityN(n);
}
BENCHMARK(BM_DumpOneFunction)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Random lookups over a million functions of 8 rows each.
void BM_Lookup(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<unsigned char> &bytes = section(n, 8);
  int error = 0;
  sframe_decoder_state *d = sframe_decode(bytes.data(), bytes.size(), &error);
  if (!d) std::abort();
  std::mt19937 rng(7);
  std::vector<int32_t> addresses(4096);
  for (int32_t &a : addresses) a = static_cast<int32_t>(rng() % (n * 32u));
  size_t k = 0;
  for (auto _ : state) {
    sframe_fre_record r;
    if (sframe_lookup_fre(d, addresses[k++ & 4095], &r) != 0) std::abort();
    benchmark::DoNotOptimize(r);
  }
  sframe_decoder_destroy(&d);
  state.SetComplexityN(n);
}
BENCHMARK(BM_Lookup)->RangeMultiplier(16)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oLogN);

}  // namespace

BENCHMARK_MAIN();
