// Opens arbitrary bytes as a CTF section (an archive or one dictionary),
// dumps every section of every member with its parent attached, and looks
// every formatted type name up again. Seed it with the dictionaries and
// archives of tests/fixtures/ctf (build/tests/fixtures/ctf/*.ctf, *.ctfa).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

void drain(ctf_dict *dict) {
  ctf_iter_state *it = nullptr;
  int err;
  while (char *m = ctf_next_diagnostic(dict, &it, nullptr, &err)) std::free(m);
}

char *indent(int, char *line, void *) {
  char *out = static_cast<char *>(std::malloc(std::strlen(line) + 5));
  if (!out) return line;
  std::memcpy(out, "    ", 4);
  std::strcpy(out + 4, line);
  return out;
}

void dump(ctf_dict *dict) {
  size_t total = 0;
  for (int sect = CTF_DUMP_HEADER; sect <= CTF_DUMP_STRINGS; ++sect) {
    ctf_dump_cursor *state = nullptr;
    while (char *item = ctf_dump_iterate(dict, &state, sect, sect % 2 ? indent : nullptr, nullptr)) {
      total += std::strlen(item);
      std::free(item);
    }
  }
  ctf_iter_state *it = nullptr;
  ctf_id_t type;
  while ((type = ctf_next_type(dict, &it, nullptr, 1)) != CTF_ERR) {
    if (char *name = ctf_format_type_name(dict, type)) {
      total += ctf_type_by_name(dict, name) & 1;
      std::free(name);
    }
    ctf_member_rec m;
    total += ctf_find_member(dict, type, "m", &m) == 0;
    total += ctf_types_compatible(dict, type, dict, type + 1) == 1;
  }
  (void)total;
  drain(dict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ctf_section_desc ctf{".ctf", data, size, 1};
  int err = 0;
  ctf_arc_handle *arc = ctf_arc_bufopen(&ctf, nullptr, nullptr, &err);
  drain(nullptr);
  if (!arc) return 0;
  ctf_dict *parent = ctf_arc_open_dict(arc, nullptr, &err);
  ctf_iter_state *it = nullptr;
  while (ctf_dict *dict = ctf_arc_next_dict(arc, &it, nullptr, 0, &err)) {
    if (parent && ctf_get_parent_name(dict)) ctf_attach_parent(dict, parent);
    dump(dict);
    ctf_dict_close(dict);
  }
  ctf_iter_free(it);
  ctf_dict_close(parent);
  ctf_arc_release(arc);
  drain(nullptr);
  return 0;
}
