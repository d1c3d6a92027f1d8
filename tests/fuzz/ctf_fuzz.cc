// Opens arbitrary bytes as a CTF dictionary and reads everything the open
// built: every type's record, its resolution and encoding, the enumerators
// of enums, the names of the name tables and the symbol translation table.
// Seed it with the dictionaries of tests/fixtures/ctf (build/tests/fixtures/ctf).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ctf/ctf.h"

namespace {

void drain(ctf_dict *dict) {
  ctf_iter_state *it = nullptr;
  int err;
  while (char *m = ctf_next_diagnostic(dict, &it, nullptr, &err)) std::free(m);
}

size_t walk_names(const ctf_dynhash *h) {
  size_t n = 0;
  ctf_iter_state *it = nullptr;
  void *k;
  while (ctf_dynhash_step(h, &it, &k, nullptr) == 0) n += std::strlen(static_cast<const char *>(k));
  return n;
}

// Reads everything the open built.
void walk(ctf_dict *d) {
  size_t total = 0;
  for (uint64_t i = 1; i <= d->ctf_typemax; ++i) {
    ctf_id_t type = ctf_index_to_type(d, i);
    ctf_dict *holder = d;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, type, &tp) < 0) continue;
    total += std::strlen(ctf_string_text(holder, tp.ctt_name));
    for (uint64_t b = 0; b < tp.data_len; ++b) total += tp.data[b];
    total += ctf_resolve_type(d, type) & 1;
    ctf_encoding_rec enc;
    if (ctf_get_encoding(d, type, &enc) == 0) total += enc.cte_bits;
    if (holder->ctf_vops->kind(tp.ctt_info) == CTF_K_ENUM) {
      ctf_iter_state *it = nullptr;
      int value;
      while (const char *name = ctf_next_enumerator(d, type, &it, &value)) total += std::strlen(name) + value;
    }
  }
  for (const ctf_dynhash *h : {d->ctf_struct_names, d->ctf_union_names, d->ctf_enum_names, d->ctf_type_names})
    total += walk_names(h);
  for (uint64_t i = 0; i < d->ctf_symbol_count; ++i) total += d->ctf_sym_entry_offsets[i] & 1;
  for (uint64_t off = 0; off < d->ctf_strtabs[CTF_STRTAB_0].cts_len; off += 7)
    total += ctf_string_raw(d, static_cast<uint32_t>(off)) != nullptr;
  (void)total;
  drain(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ctf_section_desc ctf{".ctf", data, size, 1};
  int err = 0;
  ctf_dict *d = ctf_bufopen(&ctf, nullptr, nullptr, &err);
  drain(nullptr);
  if (!d) return 0;
  walk(d);
  ctf_dict_close(d);
  // Again with the same bytes as symbol and string tables, for the symbol
  // translation (refused for versions 1 and 2).
  ctf_section_desc sym{".symtab", data, size, size % 2 ? 16u : 24u};
  ctf_section_desc str{".strtab", data, size, 1};
  d = ctf_bufopen(&ctf, &sym, &str, &err);
  drain(nullptr);
  if (!d) return 0;
  walk(d);
  ctf_dict_close(d);
  return 0;
}
