// ELF link symbol input: adding 200,000 global symbols from 1,000 objects
// (each defines 100 names and references 100 names of the next object) to
// an ELF link table, and the same names through an indexed archive of
// those objects, whose index passes end when nothing new is undefined.
// Both should grow linearly: one table lookup per symbol.
//
// The objects and the archive are written once by the library's own writers
// (setup); the timed part opens the inputs and adds their symbols.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vek/archive.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/syms.h"
#include "vek/x86/elf-x86.h"

namespace {

constexpr int k_objects = 1000;
constexpr int k_defs = 100;  // and as many references

std::string g_dir;
std::vector<std::string> g_objects;
std::string g_archive;

// The x86-64 vector with the ELF link table and the generic ELF hooks in
// place of the x86 ones that need the x86 link table.
vek_format_vector g_vec;
elf_backend_record g_backend;

bool write_object(const std::string &path, int n) {
  vek *out = vek_open_write(path.c_str(), "elf64-x86-64");
  if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT) ||
      !out->target->select_machine(out, VEK_ARCH_I386, VEK_MACH_X86_64))
    return false;
  vek_section_record *data = vek_section_make_always_flagged(
      out, ".data", VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_DATA);
  vek_section_put_size(data, k_defs * 8);
  static std::vector<std::string> names;
  names.clear();
  names.reserve(2 * k_defs);
  std::vector<vek_symbol_record *> symbols;
  for (int i = 0; i < k_defs; ++i) {
    names.push_back("sym_" + std::to_string(n) + "_" + std::to_string(i));
    vek_symbol_record *s = out->target->new_symbol(out);
    s->name = names.back().c_str();
    s->section = data;
    s->value = (uint64_t)i * 8;
    s->flags = VEK_SYM_GLOBAL | VEK_SYM_OBJECT;
    symbols.push_back(s);
  }
  for (int i = 0; i < k_defs; ++i) {
    names.push_back("sym_" + std::to_string((n + 1) % k_objects) + "_" + std::to_string(i));
    vek_symbol_record *s = out->target->new_symbol(out);
    s->name = names.back().c_str();
    s->section = &vek_undefined_section;
    s->flags = 0;
    symbols.push_back(s);
  }
  uint32_t count = (uint32_t)symbols.size();
  symbols.push_back(nullptr);
  vek_install_output_symbols(out, symbols.data(), count);
  std::vector<unsigned char> zero(k_defs * 8);
  bool ok = vek_section_put_bytes(out, data, zero.data(), 0, zero.size());
  return vek_close_handle(out) && ok;
}

bool setup() {
  if (!g_objects.empty()) return true;
  vek_library_init();
  g_vec = elf64_x86_64_vec;
  g_backend = *elf_backend_of_vector(&elf64_x86_64_vec);
  g_backend.copy_indirect_hook = _vek_elf_transfer_indirect_symbol;
  g_backend.hide_symbol_hook = _vek_elf_make_symbol_local;
  g_backend.merge_attribute_hook = nullptr;
  g_vec.format_private = &g_backend;
  g_vec.new_link_table = _vek_elf_new_link_table;
  const char *tmp = std::getenv("TMPDIR");
  g_dir = std::string(tmp ? tmp : "/tmp") + "/vek-elflink-bench-" + std::to_string(getpid());
  if (mkdir(g_dir.c_str(), 0700) != 0) return false;
  for (int n = 0; n < k_objects; ++n) {
    g_objects.push_back(g_dir + "/o" + std::to_string(n) + ".o");
    if (!write_object(g_objects.back(), n)) return false;
  }
  g_archive = g_dir + "/lib.a";
  vek *a = vek_open_write(g_archive.c_str(), "elf64-x86-64");
  if (!a || !vek_declare_format(a, VEK_FORMAT_ARCHIVE)) return false;
  a->has_symbol_map = 1;
  vek *head = nullptr, **tail = &head;
  for (const std::string &o : g_objects) {
    vek *m = vek_open_read(o.c_str(), "elf64-x86-64");
    if (!m) return false;
    *tail = m;
    tail = &m->next_member;
  }
  vek_archive_set_members(a, head);
  return vek_close_handle(a);
}

void cleanup() {
  for (const std::string &o : g_objects) std::remove(o.c_str());
  std::remove(g_archive.c_str());
  rmdir(g_dir.c_str());
}

void noop_error(const char *, ...) {}
int g_members_taken = 0;
bool take_member(vek_link_params *, vek *, const char *, vek **) {
  ++g_members_taken;
  return true;
}

struct link_run {
  vek_link_callbacks callbacks{};
  vek_link_params params{};
  vek *out = nullptr;
  std::vector<vek *> inputs;

  bool start() {
    callbacks.emit_error = noop_error;
    callbacks.emit_info = noop_error;
    callbacks.emit_map_note = noop_error;
    callbacks.on_archive_member = take_member;
    params.callbacks = &callbacks;
    params.cache_limit = ~(uint64_t)0;
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    out->target = &g_vec;
    params.output = out;
    params.link_table = out->target->new_link_table(out);
    return params.link_table != nullptr;
  }
  bool add(const std::string &path, vek_format_kind kind) {
    vek *h = vek_open_read(path.c_str(), nullptr);
    if (!h || !vek_detect_format(h, kind)) return false;
    h->target = &g_vec;
    if (!params.first_input) params.first_input = h;
    inputs.push_back(h);
    return h->target->link_load_symbols(h, &params);
  }
  ~link_run() {
    if (out) {
      if (out->link_ref) _vek_elf_destroy_link_table(out);
      vek_close_without_write(out);
    }
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) vek_close_without_write(*it);
  }
};

void BM_Add200000SymbolsFrom1000Objects(benchmark::State &state) {
  if (!setup()) {
    state.SkipWithError("cannot write the inputs");
    return;
  }
  for (auto _ : state) {
    link_run run;
    bool ok = run.start();
    for (const std::string &o : g_objects) ok = ok && run.add(o, VEK_FORMAT_OBJECT);
    if (!ok) {
      state.SkipWithError("adding symbols failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * k_objects * k_defs * 2);
}
BENCHMARK(BM_Add200000SymbolsFrom1000Objects)->Unit(benchmark::kMillisecond);

// The first object is added directly; every other member comes in through
// the archive's index, one member per needed name chain, over as many
// passes as the chain needs new undefined names.
void BM_IndexedArchiveOf1000Members(benchmark::State &state) {
  if (!setup()) {
    state.SkipWithError("cannot write the inputs");
    return;
  }
  for (auto _ : state) {
    link_run run;
    g_members_taken = 0;
    bool ok = run.start() && run.add(g_objects.front(), VEK_FORMAT_OBJECT) && run.add(g_archive, VEK_FORMAT_ARCHIVE);
    // Every member but the first object's copy is needed.
    ok = ok && g_members_taken == k_objects - 1;
    if (!ok) {
      state.SkipWithError("adding the archive failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * k_objects * k_defs * 2);
}
BENCHMARK(BM_IndexedArchiveOf1000Members)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
