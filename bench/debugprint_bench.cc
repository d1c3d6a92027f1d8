// The debugging printers and the copier's stabs writer over a debug model
// of N entries (typedefs, structs, variables and functions with lines and
// blocks): each must grow linearly with the model (the complexity fits are
// printed as "BigO").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debuginfo/debug.h"
#include "tools/strip/debugconv.h"
#include "vek/libvek.h"

namespace {

// Times printing a generated debug model in two styles and writing it out as stabs. make_model
// builds one model per size on first request and keeps it for the rest of the run, so the three
// benchmarks work on the same object at a given size, and building it stays outside their timed
// loops. The names live beside the model, so the character pointers given to the debug calls stay
// valid as long as it does.
struct bench_model {
  vek *handle = nullptr;
  debug_model *model = nullptr;
  std::vector<std::string> names;
};

// A model of about N name entries in one unit, on an output handle in
// /tmp (never written).
bench_model *make_model(int64_t n) {
  // A linear search is enough here: the ranges below ask for just four sizes, 1024, 4096, 16384
  // and 65536.
  static std::vector<std::pair<int64_t, bench_model *>> made;
  for (auto &m : made)
    if (m.first == n) return m.second;
  auto *b = new bench_model;
  b->handle = vek_open_write("/tmp/vek-bench-debugprint.o", "elf64-x86-64");
  b->model = debug_model_new(b->handle);
  debug_model *m = b->model;
  debug_set_filename(m, "big.c");
  // The names are complete before the first c_str() is taken. Growing the vector later could move
  // short strings and leave the model with stale pointers.
  b->names.reserve((size_t)n);
  for (int64_t i = 0; i < n; ++i) b->names.push_back("n" + std::to_string(i));
  debug_type_rec *i32 = debug_name_type(m, "int", debug_make_int_type(m, 4, false));
  uint64_t address = 0x1000;
  // Each round uses four names, for a struct tag, a typedef, a variable and a function, so 1024
  // entries make 256 rounds. A remainder below four is left out.
  for (int64_t i = 0; i + 4 <= n; i += 4) {
    const char *name = b->names[(size_t)i].c_str();
    // Room for three pointers with two filled in: the zeroed third ends the list, which is passed
    // on without a count.
    auto **fields = static_cast<debug_field_rec **>(debug_pool_alloc_zeroed(m, 3 * sizeof(debug_field_rec *)));
    fields[0] = debug_make_field(m, "a", i32, 0, 32, DEBUG_VISIBILITY_PUB);
    // Positions and sizes are in bits: the pointer starts at bit 64 and ends at 128, matching the
    // struct's 16 bytes.
    fields[1] = debug_make_field(m, "p", debug_make_pointer_type(m, i32), 64, 64, DEBUG_VISIBILITY_PUB);
    debug_type_rec *s = debug_tag_type(m, name, debug_make_struct_type(m, true, 16, fields));
    debug_name_type(m, b->names[(size_t)i + 1].c_str(), debug_make_pointer_type(m, s));
    debug_record_variable(m, b->names[(size_t)i + 2].c_str(), s, DEBUG_VARKIND_GLOBAL, address);
    // The calls from here to debug_end_function must stay nested and in order. The first function
    // covers 0x1000 to 0x1010, with its block from 0x1004 to 0x100c, and the next one starts where
    // it ends.
    debug_record_function(m, b->names[(size_t)i + 3].c_str(), i32, true, address);
    debug_record_parameter(m, "x", i32, DEBUG_PARMKIND_STACK, 16);
    debug_record_line(m, (uint64_t)i, address);
    debug_start_block(m, address + 4);
    debug_record_variable(m, "y", i32, DEBUG_VARKIND_AUTO, 8);
    debug_record_line(m, (uint64_t)i + 1, address + 8);
    debug_end_block(m, address + 12);
    debug_end_function(m, address + 16);
    address += 16;
  }
  made.emplace_back(n, b);
  return b;
}

void BM_PrintText(benchmark::State &state) {
  bench_model *b = make_model(state.range(0));
  // Writing to /dev/null keeps disk and terminal speed out of the result, leaving mostly the cost
  // of walking and formatting the model.
  FILE *sink = std::fopen("/dev/null", "w");
  for (auto _ : state) benchmark::DoNotOptimize(pr_print_debug_info(sink, b->model, b->handle, nullptr, nullptr, false));
  std::fclose(sink);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PrintText)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_PrintTags(benchmark::State &state) {
  bench_model *b = make_model(state.range(0));
  FILE *sink = std::fopen("/dev/null", "w");
  for (auto _ : state) benchmark::DoNotOptimize(pr_print_debug_info(sink, b->model, b->handle, nullptr, nullptr, true));
  std::fclose(sink);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PrintTags)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_WriteStabs(benchmark::State &state) {
  bench_model *b = make_model(state.range(0));
  for (auto _ : state) {
    // The writer hands back two buffers that the caller owns. They are released in each iteration,
    // so memory does not pile up, and that cost is part of the timing.
    uint8_t *entries = nullptr, *strings = nullptr;
    uint64_t entry_size = 0, string_size = 0;
    benchmark::DoNotOptimize(
        stabw_write_debug_model(b->handle, b->model, &entries, &entry_size, &strings, &string_size));
    std::free(entries);
    std::free(strings);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteStabs)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
