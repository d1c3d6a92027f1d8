// ELF writing speed: laying out and writing an object of 70,000 sections
// (one symbol and one byte of code each, so that the section indices need
// extended numbering and the symbol table its index words), and building a
// string table of one million distinct names with tail merging.
//
// Making the sections and symbols is setup; the timed part is what the
// writer does: the layout on the first store of contents, the stores, and
// the writing on close.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

constexpr int k_sections = 70000;

std::string scratch_path() {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/vek-elfwrite-bench-" + std::to_string(getpid()) + ".o";
}

void BM_LayOutAndWrite70000Sections(benchmark::State &state) {
  vek_library_init();
  std::string path = scratch_path();
  std::vector<std::string> names;
  for (int i = 0; i < k_sections; ++i) names.push_back(".text.s" + std::to_string(i));
  std::vector<std::string> symbol_names;
  for (int i = 0; i < k_sections; ++i) symbol_names.push_back("f" + std::to_string(i));
  const unsigned char nop = 0x90;
  for (auto _ : state) {
    state.PauseTiming();
    vek *out = vek_open_write(path.c_str(), "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT) ||
        !out->target->select_machine(out, VEK_ARCH_I386, VEK_MACH_X86_64)) {
      state.SkipWithError("cannot open the output");
      return;
    }
    std::vector<vek_section_record *> sections;
    std::vector<vek_symbol_record *> symbols;
    for (int i = 0; i < k_sections; ++i) {
      vek_section_record *s = vek_section_make_always_flagged(
          out, names[(size_t)i].c_str(),
          VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_CODE | VEK_SECF_READONLY);
      vek_section_put_size(s, 1);
      sections.push_back(s);
      vek_symbol_record *sym = out->target->new_symbol(out);
      sym->name = symbol_names[(size_t)i].c_str();
      sym->section = s;
      sym->flags = VEK_SYM_GLOBAL | VEK_SYM_FUNCTION;
      symbols.push_back(sym);
    }
    symbols.push_back(nullptr);
    vek_install_output_symbols(out, symbols.data(), (uint32_t)k_sections);
    state.ResumeTiming();

    bool ok = true;
    for (vek_section_record *s : sections) ok = ok && vek_section_put_bytes(out, s, &nop, 0, 1);
    ok = vek_close_handle(out) && ok;
    if (!ok) {
      state.SkipWithError("writing failed");
      break;
    }
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * k_sections);
}
BENCHMARK(BM_LayOutAndWrite70000Sections)->Unit(benchmark::kMillisecond);

// Names like mangled symbols; every tenth is the tail of the one before,
// so tail merging has work to do. The builder grows as names come, or,
// with KNOWN_COUNT, is sized for them first as the symbol table's builder
// is.
void string_table_million_names(benchmark::State &state, bool known_count) {
  constexpr int count = 1000000;
  std::vector<std::string> names;
  names.reserve(count);
  char buf[64];
  for (int i = 0; i < count; ++i) {
    if (i % 10 == 9)
      std::snprintf(buf, sizeof buf, "%d_sym%dEv", i % 97, i - 1);
    else
      std::snprintf(buf, sizeof buf, "_ZN4vek%dL%x_sym%dEv", i % 97, (unsigned)(i * 2654435761u) & 0xffffff, i);
    names.emplace_back(buf);
  }
  std::vector<uintptr_t> indices((size_t)count);
  for (auto _ : state) {
    elf_strtab_pool *t = _vek_elf_strtab_create();
    if (known_count && !_vek_elf_strtab_reserve(t, count)) {
      state.SkipWithError("cannot size the table");
      break;
    }
    for (int i = 0; i < count; ++i) indices[(size_t)i] = _vek_elf_strtab_insert(t, names[(size_t)i].c_str(), false);
    _vek_elf_strtab_layout(t);
    uintptr_t sum = 0;
    for (int i = 0; i < count; ++i) sum += _vek_elf_strtab_final_offset(t, indices[(size_t)i]);
    benchmark::DoNotOptimize(sum);
    state.counters["bytes"] = (double)_vek_elf_strtab_total_size(t);
    _vek_elf_strtab_destroy(t);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_StringTableMillionNames(benchmark::State &state) { string_table_million_names(state, false); }
BENCHMARK(BM_StringTableMillionNames)->Unit(benchmark::kMillisecond);
void BM_StringTableMillionNamesKnownCount(benchmark::State &state) { string_table_million_names(state, true); }
BENCHMARK(BM_StringTableMillionNamesKnownCount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
