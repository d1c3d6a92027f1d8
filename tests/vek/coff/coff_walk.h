// Everything a PE handle hands out, walked once: sections and their
// contents, the symbol table with its line tables, every section's
// relocations, the private-header listing (directories, function table,
// debug directory, resources), each symbol's detailed print and the
// nearest-line lookup in each section. Shared by the robustness
// tests and the fuzz target, which run it over damaged images.
#ifndef VEK_TESTS_VEK_COFF_COFF_WALK_H
#define VEK_TESTS_VEK_COFF_COFF_WALK_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/section.h"

namespace coff_test {

// The library symbols of H in cache order, ending with a null entry.
inline std::vector<vek_symbol_record *> symbol_pointers(vek *h) {
  std::vector<vek_symbol_record *> out;
  const coff_object_data *c = coff_data(h);
  for (uint32_t i = 0; c && c->symbol_cache && i < h->symbol_count; ++i) out.push_back(&c->symbol_cache[i].base);
  out.push_back(nullptr);
  return out;
}

// Walks a handle recognised as "pei-x86-64"; returns a value that depends on
// everything read, so that nothing is optimised away.
inline size_t walk_pe(vek *h) {
  size_t total = 0;
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    total += std::strlen(s->name);
    unsigned char *data = nullptr;
    if (s->size < (1u << 20) && vek_malloc_and_get_section(h, s, &data)) total += s->size ? data[0] : 0;
    std::free(data);
  }
  if (h->build_id) total += h->build_id->length;
  const bool symbols = coff_read_symbols_once(h);
  std::vector<vek_symbol_record *> syms = symbol_pointers(h);
  for (vek_symbol_record *sym : syms)
    if (sym) total += std::strlen(sym->name) + sym->flags;
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    const coff_line_entry *lines = coff_section_lines(s);
    for (uint32_t i = 0; lines && i < s->line_count; ++i) total += lines[i].line;
    if (!symbols || s->reloc_total > (1u << 20)) continue;
    std::vector<vek_reloc *> relocs(s->reloc_total + 1);
    int64_t n = coff_read_section_relocs(h, s, relocs.data(), syms.data());
    for (int64_t i = 0; i < n; ++i) total += relocs[i]->address + relocs[i]->howto->type;
  }
  FILE *sink = std::fopen("/dev/null", "w");
  if (sink) {
    h->target->print_file_private(h, sink);
    for (vek_symbol_record *sym : syms)
      if (sym) h->target->print_one_symbol(h, sink, sym, 2);
    std::fclose(sink);
  }
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    for (uint64_t offset : {uint64_t{0}, s->size / 2, s->size}) {
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0;
      if (h->target->locate_source(h, syms.data(), s, offset, &file, &function, &line, nullptr)) total += line;
    }
  }
  return total;
}

}  // namespace coff_test

#endif
