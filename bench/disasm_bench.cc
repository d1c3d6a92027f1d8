// Disassembly speed: the .text of a large binary (the benchmark's own
// executable, or the file named by VEK_BENCH_BINARY) and of an AVX-512-heavy
// object decoded and printed to a null stream, in AT&T and Intel syntax.
// Reports bytes/s and instructions/s. The "_TextCallback" runs hand the styled runs to the
// optional text-and-length callback instead of the printf-style one; the
// "_Joined" runs set that callback as a caller that ignores styles does
// (lintrel without colours), so that the printer joins the runs of a line.
// For host instructions per instruction, run one case under
// valgrind --tool=callgrind and divide the inclusive count of
// x86_show_insn_att (or _intel) by its calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disasm/disasm.h"

namespace {

uint64_t rd(const std::vector<uint8_t> &f, uint64_t off, int n) {
  uint64_t v = 0;
  if (off > f.size() || (uint64_t)n > f.size() - off) return 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | f[off + i];
  return v;
}

// The .text bytes of an ELF64 little-endian file; every offset is checked.
std::vector<uint8_t> load_text(const char *path) {
  std::vector<uint8_t> f;
  FILE *fp = fopen(path, "rb");
  if (!fp) return {};
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) f.insert(f.end(), buf, buf + n);
  fclose(fp);
  if (f.size() < 64 || memcmp(f.data(), "\x7f" "ELF\x02\x01", 6) != 0) return {};
  uint64_t shoff = rd(f, 0x28, 8), shentsize = rd(f, 0x3a, 2), shnum = rd(f, 0x3c, 2), shstrndx = rd(f, 0x3e, 2);
  if (shentsize < 64 || shstrndx >= shnum) return {};
  uint64_t strtab = rd(f, shoff + shstrndx * shentsize + 0x18, 8);
  for (uint64_t i = 0; i < shnum; i++) {
    uint64_t sh = shoff + i * shentsize;
    uint64_t name = rd(f, sh, 4);
    if (strtab + name + 6 > f.size() || memcmp(&f[strtab + name], ".text", 6) != 0) continue;
    uint64_t off = rd(f, sh + 0x18, 8), size = rd(f, sh + 0x20, 8);
    if (off > f.size() || size > f.size() - off) return {};
    return std::vector<uint8_t>(f.begin() + off, f.begin() + off + size);
  }
  return {};
}

int null_plain(void *, const char *, ...) { return 0; }
int null_styled(void *, insn_text_style, const char *, ...) { return 0; }
int null_text(void *, insn_text_style, const char *, size_t len) { return (int)len; }
void null_address(uint64_t, dis_context *) {}

const std::vector<uint8_t> &binary_text() {
  const char *path = getenv("VEK_BENCH_BINARY");
  static std::vector<uint8_t> text = load_text(path ? path : "/proc/self/exe");
  return text;
}

const std::vector<uint8_t> &avx512_text() {
  static std::vector<uint8_t> text = load_text(VEK_BENCH_AVX512_OBJECT);
  return text;
}

enum text_output { printf_style, text_callback, joined_text };

void run(benchmark::State &state, int syntax, text_output output = printf_style, bool avx512 = false) {
  const std::vector<uint8_t> &text = avx512 ? avx512_text() : binary_text();
  if (text.empty()) {
    state.SkipWithError("no .text to disassemble");
    return;
  }
  dis_context ctx;
  dis_context_init(&ctx, nullptr, null_plain, null_styled);
  if (output == text_callback) dis_set_text_output(&ctx, null_text);
  if (output == joined_text) dis_set_joined_text_output(&ctx, null_text);
  ctx.show_address_fn = null_address;
  ctx.arch_code = 8;
  ctx.machine_bits = 8;
  ctx.code_bytes = text.data();
  ctx.code_bytes_len = text.size();
  ctx.code_bytes_vma = 0;
  uint64_t insns = 0;
  for (auto _ : state) {
    uint64_t pc = 0;
    while (pc < text.size()) {
      int n = syntax ? x86_show_insn_intel(pc, &ctx) : x86_show_insn_att(pc, &ctx);
      if (n <= 0) break;
      pc += (uint64_t)n;
      insns++;
    }
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
  state.counters["insns/s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}

void BM_DisassembleText_Att(benchmark::State &state) { run(state, 0); }
void BM_DisassembleText_Intel(benchmark::State &state) { run(state, 1); }
void BM_DisassembleText_Att_TextCallback(benchmark::State &state) { run(state, 0, text_callback); }
void BM_DisassembleText_Att_Joined(benchmark::State &state) { run(state, 0, joined_text); }
void BM_DisassembleText_Intel_Joined(benchmark::State &state) { run(state, 1, joined_text); }
BENCHMARK(BM_DisassembleText_Att)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisassembleText_Intel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisassembleText_Att_TextCallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisassembleText_Att_Joined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisassembleText_Intel_Joined)->Unit(benchmark::kMillisecond);
void BM_DisassembleAvx512_Att(benchmark::State &state) { run(state, 0, printf_style, true); }
void BM_DisassembleAvx512_Intel(benchmark::State &state) { run(state, 1, printf_style, true); }
BENCHMARK(BM_DisassembleAvx512_Att)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisassembleAvx512_Intel)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
