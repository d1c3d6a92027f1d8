// The link-time section services over one x86-64 ELF object made of
// arbitrary bytes: symbol input (which hands ".stab" sections to the stabs
// merger), then dropping, emitting and mapping the stabs; merging its
// mergeable sections and mapping every offset; scanning, pruning and
// combining its ".sframe".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_link.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-sframe.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

// Each section is sent to one of three services: stabs, merging or sframe. The entry point loads
// symbols first, since the stabs branch acts only on sections that already carry the stabs info
// kind and private data. The stabs and merge branches lend the section a shared output section and
// take it back when done. every_other is the callback for the stabs drop: it alternates in steps
// of 12 bytes, true for offsets 0 to 11 and false for 12 to 23.
bool every_other(uint64_t offset, void *) { return (offset / 12) % 2 == 0; }

void run_sections(vek *h, vek *out, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_section_record *out_sec = vek_section_make(out, ".out");
  if (!t || !out_sec) return;
  vek_section_put_flags(out_sec, VEK_SECF_CONTENTS | VEK_SECF_ALLOC);
  for (vek_section_record *s = h->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es) continue;
    if (vek_section_info_kind(s) == VEK_SEC_INFO_STABS && es->private_info) {
      _vek_stabs_drop_unused(h, s, es->private_info, every_other, nullptr);
      // Runs 12 past the input size, so that offsets at and beyond the end are mapped too.
      for (uint64_t o = 0; o <= s->input_size + 12; ++o) _vek_stabs_map_offset(s, es->private_info, o);
      std::vector<unsigned char> bytes(s->input_size);
      s->out_section = out_sec;
      out_sec->size = s->size;
      vek_stab_link_info st = _vek_elf_stab_info(t);
      // An empty section is emitted without a read; any other is emitted only once its bytes have
      // been read.
      if (bytes.empty() || vek_section_get_bytes(h, s, bytes.data(), 0, bytes.size()))
        _vek_stabs_emit_section(out, &st, s, &es->private_info, bytes.data());
      s->out_section = nullptr;
    } else if ((s->flags & VEK_SECF_MERGE) && vek_section_info_kind(s) == VEK_SEC_INFO_NONE) {
      s->out_section = out_sec;
      // A fresh group list per section, so each section is merged on its own.
      void *groups = nullptr;
      if (_vek_add_merge_section(h, &groups, s, &es->private_info) && es->private_info) {
        vek_section_set_info_kind(s, VEK_SEC_INFO_MERGE);
        if (_vek_merge_all_sections(out, info, groups, nullptr) && es->private_info)
          for (uint64_t o = 0; o <= s->input_size + 1; ++o) {
            // The call takes the address of the section pointer, so it gets a copy and s stays
            // usable by the loop.
            vek_section_record *where = s;
            _vek_merged_offset(out, &where, es->private_info, o);
          }
        // The section lets go of its merge info and kind before the groups are freed.
        es->private_info = nullptr;
        vek_section_set_info_kind(s, VEK_SEC_INFO_NONE);
      }
      _vek_merge_info_free(groups);
      s->out_section = nullptr;
    } else if (s->name && std::strcmp(s->name, ".sframe") == 0) {
      elf_reloc_cookie cookie{};
      if (!_vek_elf_reloc_cookie_for_section(&cookie, info, s, false)) continue;
      if (_vek_elf_scan_sframe(h, info, s, &cookie)) {
        _vek_elf_prune_sframe(s, _vek_elf_reloc_symbol_deleted, &cookie);
        std::vector<unsigned char> bytes(s->size);
        if (vek_section_get_bytes(h, s, bytes.data(), 0, bytes.size()))
          _vek_elf_combine_sframe(h, info, s, bytes.data());
        // Released whether or not the contents could be read.
        if (auto *si = static_cast<vek_sframe_section_info *>(es->private_info))
          sframe_decoder_destroy(&si->decoder);
      }
      // The cookie may point at relocs cached on the section or at symbols held by the symbol
      // table header; arrays that are neither are freed here.
      if (cookie.relocs && cookie.relocs != es->cached_relocs) std::free(cookie.relocs);
      if (cookie.local_syms &&
          reinterpret_cast<unsigned char *>(cookie.local_syms) != elf_data(h)->symtab_header.contents)
        std::free(cookie.local_syms);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzz::link_vector lv;
  fuzz::run_link(data, size, &lv.vector, [](vek_link_params *) {}, [](vek *h, vek *out, vek_link_params *info) {
    h->target->link_load_symbols(h, info);
    // Gives the output an .sframe section before the combine step runs.
    vek_section_make(out, ".sframe");
    run_sections(h, out, info);
  });
  return 0;
}
