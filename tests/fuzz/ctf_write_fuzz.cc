// The CTF write side over arbitrary bytes: a dictionary that opens is
// serialised (which must give a dictionary that opens again), each of its
// types is copied into a writable dictionary, and it is linked with itself
// through the deduplicator. Seed it with the dictionaries of
// tests/fixtures/ctf (build/tests/fixtures/ctf).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ctf/ctf.h"

namespace {

void drain(ctf_dict *dict) {
  ctf_iter_state *it = nullptr;
  int err;
  while (char *m = ctf_next_diagnostic(dict, &it, nullptr, &err)) std::free(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ctf_section_desc ctf{".ctf", data, size, 1};
  int err = 0;
  ctf_dict *d = ctf_bufopen(&ctf, nullptr, nullptr, &err);
  drain(nullptr);
  if (!d) return 0;
  size_t out_size = 0;
  unsigned char *buf = ctf_write_mem(d, &out_size, 64);
  if (buf) {
    ctf_section_desc again{".ctf", buf, out_size, 1};
    ctf_dict *back = ctf_bufopen(&again, nullptr, nullptr, &err);
    drain(nullptr);
    // What the writer makes of a dictionary that opened must open again.
    if (!back) std::abort();
    ctf_dict_close(back);
  }

  ctf_dict *copy = ctf_create_writable(&err);
  if (copy) {
    for (uint64_t i = 1; i <= d->ctf_typemax && i <= 4096; ++i) ctf_add_type(copy, d, ctf_index_to_type(d, i));
    drain(copy);
    ctf_dict_close(copy);
  }

  if (buf) {
    ctf_dict *out = ctf_create_writable(&err);
    for (int k = 0; out && k < 2; ++k) {
      ctf_section_desc sect{".ctf", buf, out_size, 1};
      ctf_link_add_input(out, ctf_arc_bufopen(&sect, nullptr, nullptr, &err), "in");
    }
    drain(nullptr);
    if (out && ctf_run_link(out, 0) == 0) {
      size_t n = 0;
      std::free(ctf_write_link_result(out, &n, 64));
    }
    if (out) drain(out);
    ctf_dict_close(out);
  }
  std::free(buf);
  drain(d);
  ctf_dict_close(d);
  return 0;
}
