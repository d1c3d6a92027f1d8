// Sizing the dynamic symbol, hash and string sections of an ELF link with
// N exported symbols (25,000 to 100,000) and both hash styles, without the
// optimising bucket search: one hash collection pass per style, one
// .gnu.hash fill pass and one walk that fixes the .dynstr offsets, so the
// time should grow linearly with N.
//
// The link table and its dynamic sections are built in memory before each
// timed run (not timed); the timed part is vek_elf_size_dynsym_hash_dynstr.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vek/elf/elf-link-size.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

vek_format_vector g_vec;
elf_backend_record g_backend;
std::vector<std::string> g_names;

void noop_message(const char *, ...) {}

void setup(size_t count) {
  static bool once = false;
  if (!once) {
    vek_library_init();
    g_vec = elf64_x86_64_vec;
    g_backend = *elf_backend_of_vector(&elf64_x86_64_vec);
    g_backend.copy_indirect_hook = _vek_elf_transfer_indirect_symbol;
    g_backend.hide_symbol_hook = _vek_elf_make_symbol_local;
    g_backend.merge_attribute_hook = nullptr;
    g_backend.gnu_hash_symbol_hook = _vek_elf_dynsym_wants_hash;
    g_vec.format_private = &g_backend;
    g_vec.new_link_table = _vek_elf_new_link_table;
    once = true;
  }
  while (g_names.size() < count) g_names.push_back("exported_symbol_" + std::to_string(g_names.size()));
}

struct sized_output {
  vek_link_callbacks callbacks{};
  vek_link_params params{};
  vek *out = nullptr;

  bool build(size_t count) {
    callbacks.emit_error = noop_message;
    callbacks.emit_info = noop_message;
    callbacks.emit_map_note = noop_message;
    params.callbacks = &callbacks;
    params.output_kind = VEK_LINK_OUTPUT_SHARED;
    params.emit_sysv_hash = 1;
    params.emit_gnu_hash = 1;
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    out->target = &g_vec;
    params.output = out;
    params.link_table = out->target->new_link_table(out);
    if (!params.link_table || !_vek_elf_link_make_dynamic_sections(out, &params)) return false;
    vek_section_record *text = vek_section_make_always_flagged(out, ".text", VEK_SECF_ALLOC | VEK_SECF_CODE);
    if (!text) return false;
    text->out_section = text;
    for (size_t i = 0; i < count; ++i) {
      auto *h = reinterpret_cast<vek_elf_link_sym *>(
          vek_link_table_find(params.link_table, g_names[i].c_str(), true, false, false));
      if (!h) return false;
      h->base.kind = VEK_LS_DEFINED;
      h->base.u2.section = text;
      h->base.u3.value = i * 16;
      h->def_by_object = 1;
      h->from_non_elf = 0;
      h->elf_type = 2;
      if (!vek_elf_link_enter_dynamic_symbol(&params, h)) return false;
    }
    return true;
  }
  ~sized_output() {
    if (out) {
      if (out->link_ref) _vek_elf_destroy_link_table(out);
      vek_close_without_write(out);
    }
  }
};

void BM_SizeDynamicSymbols(benchmark::State &state) {
  const size_t count = (size_t)state.range(0);
  setup(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto *run = new sized_output;
    bool built = run->build(count);
    state.ResumeTiming();
    bool ok = built && vek_elf_size_dynsym_hash_dynstr(run->out, &run->params);
    state.PauseTiming();
    delete run;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("sizing failed");
      break;
    }
  }
  state.SetComplexityN((int64_t)count);
  state.SetItemsProcessed(state.iterations() * (int64_t)count);
}
BENCHMARK(BM_SizeDynamicSymbols)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
