// Reading stabs into the model should cost the same per stab however many
// there are: type numbers find their slots in constant time, tags and
// global symbols are looked up by hash, and every string is read once.
// The complexity fit over 10,000 to 160,000 stabs should come out O(N).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debuginfo/debug.h"
#include "vek/vek.h"

namespace {

struct stab_line {
  int type;
  int desc;
  uint64_t value;
  std::string text;
};

// A unit with COUNT stabs: typedefs of new type numbers, structs pointing at
// tags defined later, globals of those types, and functions with a block
// and locals each.
std::vector<stab_line> make_unit(int64_t count) {
  std::vector<stab_line> v;
  v.push_back({0x64, 0, 0, "big.c"});
  v.push_back({0x80, 0, 0, "int:t1=r1;-2147483648;2147483647;"});
  uint64_t address = 0x1000;
  for (int64_t i = 0; (int64_t)v.size() < count; ++i) {
    std::string n = std::to_string(i);
    std::string t = std::to_string(100 + 4 * i);
    std::string u = std::to_string(101 + 4 * i);
    v.push_back({0x80, 0, 0, "t" + n + ":t" + t + "=*1"});
    v.push_back({0x80, 0, 0, "s" + n + ":T" + u + "=s16a:" + t + ",0,64;b:" + std::to_string(102 + 4 * i) +
                                  "=*xsn" + n + ":,64,64;;"});
    v.push_back({0x80, 0, 0, "n" + n + ":T" + std::to_string(103 + 4 * i) + "=s4x:1,0,32;;"});
    v.push_back({0x20, 0, 0, "g" + n + ":G" + u});
    v.push_back({0x24, 0, address, "f" + n + ":F1"});
    v.push_back({0x80, 0, 0, "x:1"});
    v.push_back({0x44, (int)(i & 0x7fff), 4, ""});
    v.push_back({0xc0, 0, 0, ""});
    v.push_back({0xe0, 0, 8, ""});
    v.push_back({0x24, 0, 16, ""});
    address += 16;
  }
  v.push_back({0x64, 0, address, ""});
  return v;
}

void BM_ReadStabs(benchmark::State &state) {
  std::vector<stab_line> unit = make_unit(state.range(0));
  vek tmpl{};
  tmpl.target = vek_find_target("elf64-x86-64");
  for (auto _ : state) {
    vek *owner = vek_new_blank_handle("big.o", &tmpl);
    debug_model *model = debug_model_new(owner);
    debug_set_filename(model, "big.o");
    stab_reader_state *reader = stab_reader_new(model, owner, true, nullptr, 0);
    bool ok = true;
    for (const stab_line &s : unit) ok = ok && stab_parse_one(model, reader, s.type, s.desc, s.value, s.text.c_str());
    ok = stab_reader_finish(model, reader, ok) && ok;
    if (!ok) state.SkipWithError("the generated stabs were refused");
    vek_close_without_write(owner);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)unit.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadStabs)->RangeMultiplier(2)->Range(10000, 160000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
