// PE images: `lintrel -h` on a generated image of 30,000 sections and a
// million symbols (the target is under 0.2 s), the bytes recognition reads
// (the headers and the section table, no contents: the "bytes_read"
// counter), and reading the symbol table, whose time must grow linearly
// with the symbol count (the complexity fit is printed as "BigO").
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vek/coff/coff.h"
#include "bench/bench_spawn.h"
#include "vek/format.h"


namespace {

// Generates PE images on demand and measures three uses of them: a lintrel child process,
// recognition through callbacks that count bytes, and reading the symbol table. image() writes one
// file per symbol count under g_dir, which it creates on first use, and remembers the path, so
// cases asking for the same count share a file. main removes that folder once the benchmarks have
// run.
constexpr uint32_t k_sections = 30000;
std::string g_dir;

// Stores the low 16 bits of V in little-endian order whatever the host's order, and drops the
// rest. B must already be long enough, since nothing here grows it.
void put16(std::vector<unsigned char> &b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// An image with k_sections sections of 16 bytes (all sharing one block of
// data) and SYMBOLS external symbols spread over them; every fourth symbol
// has a name in the string table.
const std::string &image(uint32_t symbols) {
  // Adding to a std::map leaves its other elements in place, so a returned path reference stays
  // valid while later images are made.
  static std::map<uint32_t, std::string> made;
  auto it = made.find(symbols);
  if (it != made.end()) return it->second;
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/coff-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
  }
  // Each part's offset builds on the one before: opt is 128 + 24 = 152, table 392, data 392 +
  // 1,200,000 = 1,200,392 and symtab 1,200,408.
  const size_t lfanew = 0x80, opt = lfanew + 24, table = opt + 240;
  const size_t data = table + 40 * size_t(k_sections);
  const size_t symtab = data + 16;
  // The vector starts zeroed, so header fields not set below read as 0. The string table is kept
  // apart and written after this buffer.
  std::vector<unsigned char> b(symtab + 18 * size_t(symbols));
  put16(b, 0, 0x5a4d);
  put32(b, 60, lfanew);
  put32(b, lfanew, 0x4550);
  put16(b, lfanew + 4, 0x8664);
  put16(b, lfanew + 6, k_sections);
  put32(b, lfanew + 12, static_cast<uint32_t>(symtab));
  put32(b, lfanew + 16, symbols);
  // This size must match the 240 used to compute table, as a reader finds the section table by
  // adding it to the optional header's offset.
  put16(b, lfanew + 20, 240);
  put16(b, lfanew + 22, 0x22);
  put16(b, opt, 0x20b);
  put32(b, opt + 24, 0x40000000);  // ImageBase 0x140000000
  put32(b, opt + 28, 1);
  put32(b, opt + 32, 0x1000);
  put32(b, opt + 36, 0x200);
  put32(b, opt + 108, 16);
  for (uint32_t i = 0; i < k_sections; ++i) {
    size_t at = table + 40 * size_t(i);
    // A name such as s29999 takes six characters and a terminator, which fits the 8-byte field.
    std::snprintf(reinterpret_cast<char *>(&b[at]), 8, "s%05u", i);
    put32(b, at + 8, 16);
    // Sections get separate address ranges 0x1000 apart, from 0x1000 for the first to 0x7530000
    // for the last, though they share file data.
    put32(b, at + 12, 0x1000 * (i + 1));
    put32(b, at + 16, 16);
    put32(b, at + 20, static_cast<uint32_t>(data));
    put32(b, at + 36, i % 2 ? 0xc0000040 : 0x60000020);
  }
  // Reserves the leading size word, so name offsets count from 4: long_symbol_name_0 is at 4 and,
  // being 19 bytes with its terminator, puts the next long name at 23.
  std::string strings(4, '\0');
  for (uint32_t i = 0; i < symbols; ++i) {
    size_t at = symtab + 18 * size_t(i);
    char name[32];
    std::snprintf(name, sizeof name, i % 4 ? "f%07u" : "long_symbol_name_%u", i % 10000000);
    // The short names are exactly 8 characters, like f0000005, and fill the field with no
    // terminator. For a longer name the first four bytes stay zero, which marks the next four as a
    // string table offset.
    if (std::strlen(name) <= 8) {
      std::memcpy(&b[at], name, std::strlen(name));
    } else {
      put32(b, at + 4, static_cast<uint32_t>(strings.size()));
      strings.append(name, std::strlen(name) + 1);
    }
    put32(b, at + 8, i % 16);
    // Section numbers count from 1: symbol 29999 goes in section 30000 and symbol 30000 wraps to
    // section 1.
    put16(b, at + 12, i % k_sections + 1);
    put16(b, at + 14, 0x20);
    b[at + 16] = 2;
  }
  std::vector<unsigned char> s(strings.begin(), strings.end());
  // The stored size includes these four bytes themselves.
  put32(s, 0, static_cast<uint32_t>(s.size()));
  std::string path = g_dir + "/image" + std::to_string(symbols) + ".exe";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  // The string table must directly follow the last symbol, because the headers give no separate
  // offset for it.
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
  return made[symbols] = path;
}

int run(const char *const argv[]) { return vek_bench::run(argv, "/dev/null"); }

void BM_LintrelSectionHeaders(benchmark::State &state) {
  const std::string &path = image(1000000);
  const char *argv[] = {VEK_LINTREL_PATH, "-h", path.c_str(), nullptr};
  for (auto _ : state)
    if (run(argv) != 0) state.SkipWithError("lintrel failed");
}
BENCHMARK(BM_LintrelSectionHeaders)->Iterations(5)->Unit(benchmark::kMillisecond);

// A file read through caller callbacks that count the bytes read.
struct counted_file {
  FILE *f;
  uint64_t bytes;
};
void *counted_open(vek *, void *arg) { return arg; }
int64_t counted_read(vek *, void *stream, void *buffer, int64_t count, int64_t pos) {
  auto *c = static_cast<counted_file *>(stream);
  // Reads name an absolute position, so each one seeks first. A failed seek returns -1, and a read
  // at the end of the file returns the shorter count.
  if (std::fseek(c->f, pos, SEEK_SET) != 0) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(count), c->f);
  c->bytes += n;
  return static_cast<int64_t>(n);
}
// Leaves the file open, since the benchmark that opened it closes it after the handle is gone.
int counted_close(vek *, void *) { return 0; }
int counted_stat(vek *, void *stream, struct stat *sb) { return fstat(fileno(static_cast<counted_file *>(stream)->f), sb); }

void BM_RecognitionReadsHeadersOnly(benchmark::State &state) {
  const std::string &path = image(1000000);
  uint64_t bytes = 0;
  for (auto _ : state) {
    counted_file c{std::fopen(path.c_str(), "rb"), 0};
    vek *h = vek_open_with_callbacks(path.c_str(), nullptr, counted_open, &c, counted_read, counted_close,
                                     counted_stat);
    if (!h || !vek_detect_format(h, VEK_FORMAT_OBJECT) || h->num_sections != k_sections)
      state.SkipWithError("not recognised");
    if (h) vek_close_without_write(h);
    std::fclose(c.f);
    // Keeps the count of the latest iteration, not a sum, as each iteration starts a new counter
    // at 0.
    bytes = c.bytes;
  }
  state.counters["bytes_read"] = static_cast<double>(bytes);
  state.counters["section_table_bytes"] = 40.0 * k_sections;
}
BENCHMARK(BM_RecognitionReadsHeadersOnly)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ReadSymbolTable(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string &path = image(n);
  for (auto _ : state) {
    // Opening, recognition and closing stay outside the timing. A new handle each time means that
    // no iteration finds symbols loaded by the one before.
    state.PauseTiming();
    vek *h = vek_open_read(path.c_str(), nullptr);
    if (!h || !vek_detect_format(h, VEK_FORMAT_OBJECT)) state.SkipWithError("not recognised");
    state.ResumeTiming();
    if (h && !coff_read_symbol_table(h)) state.SkipWithError("symbols not read");
    state.PauseTiming();
    if (h) vek_close_without_write(h);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadSymbolTable)
    ->Arg(1 << 17)
    ->Arg(1 << 18)
    ->Arg(1 << 19)
    ->Arg(1 << 20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The name is empty when no image was made, for instance when a filter selected no case, and
  // then there is nothing to remove.
  if (!g_dir.empty()) {
    const char *rm[] = {"rm", "-rf", g_dir.c_str(), nullptr};
    run(rm);
  }
  return 0;
}
