// Insert and lookup rates of the hash table and the splay tree over a million
// symbol-like string keys, and the throughput of both SHA-1 block transforms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "util/oahash.h"
#include "util/sha160.h"
#include "util/splaymap.h"

namespace {

// Times filling and searching two containers over one shared key set, and hashing a buffer with
// two SHA-1 transforms. keys() builds the set on its first call and keeps it until the program
// ends, so the containers can hold bare pointers into its strings. The insert cases time
// build_table and build_tree themselves, while the lookup cases call them once before the loop and
// then search with the probes. The SHA cases share sha_bench and differ just in the update
// function they pass.
constexpr size_t KEY_COUNT = 1000000;

// Names shaped like mangled C++ symbols, in random order; a second list
// holds equal strings at other addresses, as a lookup by name would see.
struct KeySet {
  std::vector<std::string> names;
  std::vector<std::string> probes;
  KeySet() {
    std::mt19937_64 rng(2024);
    char buf[64];
    // The index near the end of each name keeps the names distinct even when the random part
    // repeats. For i = 100 the name starts with _ZN4vek3L, since 100 % 97 is 3, and ends with
    // _sym100Ev.
    for (size_t i = 0; i < KEY_COUNT; ++i) {
      std::snprintf(buf, sizeof buf, "_ZN4vek%zuL%llx_sym%zuEv", i % 97,
                    (unsigned long long)(rng() & 0xffffff), i);
      names.emplace_back(buf);
    }
    std::shuffle(names.begin(), names.end(), rng);
    // The copy gives each probe its own storage, so a lookup has to compare characters. The second
    // shuffle keeps the search order from following the insertion order.
    probes = names;
    std::shuffle(probes.begin(), probes.end(), rng);
  }
};

const KeySet &keys() {
  static const KeySet k;
  return k;
}

oahash_table *build_table() {
  oahash_table *t = oahash_create(0, oahash_string_hash, oahash_string_equal, nullptr);
  for (const std::string &s : keys().names) {
    void **slot = oahash_slot(t, s.c_str(), OAHASH_INSERT);
    // The table leaves it to the caller to fill a new slot, here with the key's own pointer. A
    // slot already taken is left alone.
    if (!*slot) *slot = const_cast<char *>(s.c_str());
  }
  return t;
}

splaymap_tree *build_tree() {
  splaymap_tree *t = splaymap_create(splaymap_compare_strings, nullptr, nullptr);
  for (const std::string &s : keys().names)
    splaymap_insert(t, (splaymap_key)s.c_str(), (splaymap_value)s.size());
  return t;
}

void BM_OahashInsert(benchmark::State &state) {
  // Makes the key set before timing starts; otherwise the first iteration would also pay for
  // formatting and shuffling a million strings.
  keys();
  for (auto _ : state) {
    oahash_table *t = build_table();
    benchmark::DoNotOptimize(t->slots);
    state.PauseTiming();
    oahash_destroy(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)KEY_COUNT);
}

void BM_OahashLookup(benchmark::State &state) {
  oahash_table *t = build_table();
  for (auto _ : state) {
    for (const std::string &s : keys().probes) benchmark::DoNotOptimize(oahash_find(t, s.c_str()));
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)KEY_COUNT);
  // Has to be read while the table still exists, so it comes before oahash_destroy.
  state.counters["collisions_per_search"] = oahash_collision_ratio(t);
  oahash_destroy(t);
}

void BM_SplaymapInsert(benchmark::State &state) {
  keys();
  for (auto _ : state) {
    splaymap_tree *t = build_tree();
    benchmark::DoNotOptimize(t->root);
    state.PauseTiming();
    splaymap_destroy(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)KEY_COUNT);
}

void BM_SplaymapLookup(benchmark::State &state) {
  splaymap_tree *t = build_tree();
  for (auto _ : state) {
    for (const std::string &s : keys().probes)
      benchmark::DoNotOptimize(splaymap_lookup(t, (splaymap_key)s.c_str()));
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)KEY_COUNT);
  splaymap_destroy(t);
}

void sha_bench(benchmark::State &state, sha160_update_fn update) {
  std::vector<unsigned char> data((size_t)state.range(0), 0x5a);
  unsigned char out[SHA160_DIGEST_SIZE];
  for (auto _ : state) {
    // A fresh context per iteration puts the set-up and the final padding inside the timed part.
    // They weigh far more on the 64-byte input than on the 1 MiB one.
    sha160_context ctx;
    sha160_init(&ctx);
    update(data.data(), data.size(), &ctx);
    benchmark::DoNotOptimize(sha160_finish(&ctx, out));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Sha160Portable(benchmark::State &state) { sha_bench(state, sha160_update); }

void BM_Sha160Shani(benchmark::State &state) {
  // Tested before the transform is called, because running an instruction the processor lacks
  // would end the whole program; skipping lets the other cases run.
  if (!sha160_have_shani()) {
    state.SkipWithError("processor lacks the SHA extensions");
    return;
  }
  sha_bench(state, sha160_update_shani);
}

}  // namespace

BENCHMARK(BM_OahashInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OahashLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplaymapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplaymapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha160Portable)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Sha160Shani)->Arg(64)->Arg(1 << 20);

BENCHMARK_MAIN();
