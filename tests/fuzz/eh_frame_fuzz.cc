// Arbitrary bytes, recognised as an x86-64 ELF object, linked into a
// position-independent output: its first .eh_frame is parsed with a cookie
// of its relocations, pruned, written into an in-memory output section and
// summed up in an .eh_frame_hdr table.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_link.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

// Takes one input's .eh_frame through the link steps in the order they depend on: scan, prune,
// size the header table, emit both. The entry point hands fuzz::run_link two callbacks, one
// setting the link parameters and one calling run once the input's symbols have loaded. Output
// sections get fixed addresses and buffers owned by run, while store_nothing reports success
// without copying anything.
bool store_nothing(vek *, vek_section_record *, const void *, uint64_t, uint64_t) { return true; }

// The link vector that also adds the file's symbols itself and keeps
// section writes in memory.
struct eh_link_vector : fuzz::link_vector {
  eh_link_vector() {
    vector.link_load_symbols = vek_elf_link_add_file_symbols;
    vector.store_section_bytes = store_nothing;
  }
};

vek_section_record *output_section(vek *out, const char *name, uint64_t vma) {
  vek_section_record *s = vek_section_make_always_flagged(
      out, name, VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY);
  if (s) s->vma = s->lma = vma;
  return s;
}

void run(vek *h, vek *out, vek_link_params *info) {
  vek_section_record *eh = vek_lookup_section(h, ".eh_frame");
  // Inputs whose .eh_frame is over 1 MiB are skipped, which bounds the buffers allocated below.
  if (!eh || eh->size > (1u << 20)) return;
  vek_section_record *out_text = output_section(out, ".text", 0x401000);
  vek_section_record *out_eh = output_section(out, ".eh_frame", 0x402000);
  vek_section_record *out_hdr = output_section(out, ".eh_frame_hdr", 0x403000);
  vek_section_record *hdr = vek_section_make_always_flagged(h, ".eh_frame_hdr", VEK_SECF_CONTENTS);
  if (!out_text || !out_eh || !out_hdr || !hdr) return;
  hdr->out_section = out_hdr;
  eh->out_section = out_eh;
  vek_elf_table_of(info)->eh_frame_hdr_state.hdr_section = hdr;
  // Code sections need an output section too; one that already has an assignment keeps it.
  for (vek_section_record *s = h->first_section; s; s = s->next)
    if ((s->flags & VEK_SECF_CODE) && !s->out_section) s->out_section = out_text;
  elf_reloc_cookie cookie{};
  if (!_vek_elf_reloc_cookie_for_section(&cookie, info, eh, false)) return;
  _vek_elf_scan_eh_frame(h, info, eh, &cookie);
  // Pruning has to start from the first relocation again, wherever the scan left the cursor.
  cookie.current = cookie.relocs;
  _vek_elf_prune_eh_frame(h, info, eh, _vek_elf_reloc_symbol_deleted, &cookie);
  _vek_elf_drop_unneeded_eh_frame_hdr(info);
  // Sized only after pruning, from the size eh has by then; the extra byte keeps data() usable
  // when that size is zero.
  std::vector<unsigned char> eh_bytes(eh->size + 1), hdr_bytes;
  out_eh->size = eh->size;
  out_eh->contents = eh_bytes.data();
  if (_vek_elf_size_eh_frame_hdr(info)) {
    hdr_bytes.resize(hdr->size + 1);
    out_hdr->size = hdr->size;
    out_hdr->contents = hdr_bytes.data();
  }
  // Emission starts from the section's input bytes, so a recorded input size wins over the current
  // one: with input_size 0x80 and size 0x60, 0x80 bytes are copied.
  const uint64_t in_size = eh->input_size ? eh->input_size : eh->size;
  unsigned char *contents = nullptr;
  if (vek_malloc_and_get_section(h, eh, &contents) && contents) {
    std::vector<unsigned char> copy(contents, contents + in_size);
    _vek_elf_emit_eh_frame(out, info, eh, copy.data());
    if (out_hdr->size) _vek_elf_emit_eh_frame_hdr(out, info);
  }
  // The vectors die when run returns but the output sections do not, so their pointers are cleared
  // first.
  out_eh->contents = out_hdr->contents = nullptr;
  std::free(contents);
  // Relocations and local symbols are freed only when the cookie holds its own copy, not the array
  // cached on the section or symbol table header.
  if (cookie.relocs && cookie.relocs != elf_section_data(eh)->cached_relocs) std::free(cookie.relocs);
  if (reinterpret_cast<unsigned char *>(cookie.local_syms) != elf_data(h)->symtab_header.contents)
    std::free(cookie.local_syms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const eh_link_vector lv;
  fuzz::run_link(
      data, size, &lv.vector,
      [](vek_link_params *info) {
        info->output_kind = VEK_LINK_OUTPUT_PIE;
        info->eh_frame_hdr_kind = 1;
      },
      [](vek *h, vek *out, vek_link_params *info) {
        if (h->target->link_load_symbols(h, info)) run(h, out, info);
      });
  return 0;
}
