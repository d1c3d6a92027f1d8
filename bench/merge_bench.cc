// Merging mergeable string sections: 100 MB of strings in 100 sections of
// one group (a third of them unique, the rest repeats and tails of a
// vocabulary), then every occurrence's offset mapped to the output. Both
// should be linear: one hash lookup per string while merging, a handful of
// map elements per mapped offset.
//
// The sections live in memory (their contents are final), so the timed
// part is the merger's own work and not file reading.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/merge.h"
#include "vek/section.h"

namespace {

constexpr int k_sections = 100;
constexpr size_t k_section_bytes = 1 << 20;

std::vector<std::string> g_contents;
std::vector<std::vector<uint32_t>> g_offsets;  // string starts per section

uint64_t next_random(uint64_t &s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

void make_inputs() {
  if (!g_contents.empty()) return;
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 200000; ++i) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "symbol_%d_%llx", i, (unsigned long long)(next_random(seed) & 0xffffff));
    vocabulary.emplace_back(buf, (size_t)n);
  }
  uint64_t unique = 0;
  for (int s = 0; s < k_sections; ++s) {
    std::string c;
    std::vector<uint32_t> offs;
    c.reserve(k_section_bytes + 64);
    while (c.size() < k_section_bytes) {
      offs.push_back((uint32_t)c.size());
      uint64_t r = next_random(seed);
      const std::string &v = vocabulary[r % vocabulary.size()];
      switch ((r >> 32) % 3) {
        case 0: {
          char buf[64];
          int n = std::snprintf(buf, sizeof buf, "unique_%llu_%s", (unsigned long long)unique++, v.c_str() + 7);
          c.append(buf, (size_t)n);
          break;
        }
        case 1:
          c += v;
          break;
        default:
          c += v.substr((r >> 40) % (v.size() - 1));
          break;
      }
      c.push_back('\0');
    }
    g_contents.push_back(std::move(c));
    g_offsets.push_back(std::move(offs));
  }
}

struct merge_run {
  vek *file = nullptr;
  vek_section_record *out = nullptr;
  std::vector<vek_section_record *> secs;
  std::vector<void *> records;
  std::vector<std::string> names;
  void *groups = nullptr;

  int count = k_sections;
  bool setup(int n = k_sections) {
    count = n;
    file = vek_open_write("/dev/null", "elf64-x86-64");
    if (!file || !vek_declare_format(file, VEK_FORMAT_OBJECT)) return false;
    out = vek_section_make(file, ".rodata");
    records.assign(count, nullptr);
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
      // Section names are kept by reference.
      names.push_back(".rodata.str." + std::to_string(i));
      vek_section_record *s = vek_section_make(file, names.back().c_str());
      if (!s) return false;
      s->flags = VEK_SECF_MERGE | VEK_SECF_STRINGS | VEK_SECF_CONTENTS | VEK_SECF_ALLOC | VEK_SECF_READONLY;
      s->entry_size = 1;
      s->size = g_contents[i].size();
      s->contents = reinterpret_cast<unsigned char *>(g_contents[i].data());
      vek_section_set_codec(s, VEK_CODEC_FINAL_IN_MEMORY);
      s->out_section = out;
      secs.push_back(s);
    }
    return true;
  }
  bool merge() {
    for (int i = 0; i < count; ++i) {
      if (!_vek_add_merge_section(file, &groups, secs[i], &records[i]) || !records[i]) return false;
      vek_section_set_info_kind(secs[i], VEK_SEC_INFO_MERGE);
    }
    return _vek_merge_all_sections(file, nullptr, groups, nullptr);
  }
  ~merge_run() {
    _vek_merge_info_free(groups);
    for (vek_section_record *s : secs) s->contents = nullptr;
    if (file) vek_close_without_write(file);
  }
};

// The argument is the number of 1 MB sections merged: 10 and 100 show
// that the time grows linearly.
void BM_MergeStrings(benchmark::State &state) {
  make_inputs();
  const int n = (int)state.range(0);
  uint64_t bytes = 0;
  for (int i = 0; i < n; ++i) bytes += g_contents[i].size();
  for (auto _ : state) {
    state.PauseTiming();
    auto *run = new merge_run;
    bool ok = run->setup(n);
    state.ResumeTiming();
    ok = ok && run->merge();
    state.PauseTiming();
    if (ok) state.counters["merged_MB"] = (double)run->secs[0]->size / 1e6;
    delete run;
    if (!ok) {
      state.SkipWithError("merging failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}
BENCHMARK(BM_MergeStrings)->Unit(benchmark::kMillisecond)->Arg(10)->Arg(100)->Iterations(3);

void BM_MapEveryOccurrence(benchmark::State &state) {
  make_inputs();
  merge_run run;
  if (!run.setup() || !run.merge()) {
    state.SkipWithError("merging failed");
    return;
  }
  uint64_t count = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < k_sections; ++i)
      for (uint32_t off : g_offsets[i]) {
        vek_section_record *s = run.secs[i];
        sum += _vek_merged_offset(run.file, &s, run.records[i], off + 3);
      }
    benchmark::DoNotOptimize(sum);
    count = 0;
    for (const auto &o : g_offsets) count += o.size();
  }
  state.SetItemsProcessed((int64_t)(state.iterations() * count));
}
BENCHMARK(BM_MapEveryOccurrence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
