// The link-time section services over one x86-64 ELF object made of
// arbitrary bytes: symbol input (which hands ".stab" sections to the stabs
// merger), then dropping, emitting and mapping the stabs; merging its
// mergeable sections and mapping every offset; scanning, pruning and
// combining its ".sframe".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-sframe.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

void quiet_report(const char *, ...) {}
bool every_other(uint64_t offset, void *) { return (offset / 12) % 2 == 0; }

// The x86-64 vector with the ELF link table and the generic ELF hooks in
// place of the x86 ones that need the x86 link table.
struct link_vector {
  vek_format_vector vector;
  elf_backend_record backend;
  link_vector() : vector(elf64_x86_64_vec), backend(*elf_backend_of_vector(&elf64_x86_64_vec)) {
    backend.copy_indirect_hook = _vek_elf_transfer_indirect_symbol;
    backend.hide_symbol_hook = _vek_elf_make_symbol_local;
    backend.merge_attribute_hook = nullptr;
    vector.format_private = &backend;
    vector.new_link_table = _vek_elf_new_link_table;
  }
};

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
      for (uint64_t o = 0; o <= s->input_size + 12; ++o) _vek_stabs_map_offset(s, es->private_info, o);
      std::vector<unsigned char> bytes(s->input_size);
      s->out_section = out_sec;
      out_sec->size = s->size;
      vek_stab_link_info st = _vek_elf_stab_info(t);
      if (bytes.empty() || vek_section_get_bytes(h, s, bytes.data(), 0, bytes.size()))
        _vek_stabs_emit_section(out, &st, s, &es->private_info, bytes.data());
      s->out_section = nullptr;
    } else if ((s->flags & VEK_SECF_MERGE) && vek_section_info_kind(s) == VEK_SEC_INFO_NONE) {
      s->out_section = out_sec;
      void *groups = nullptr;
      if (_vek_add_merge_section(h, &groups, s, &es->private_info) && es->private_info) {
        vek_section_set_info_kind(s, VEK_SEC_INFO_MERGE);
        if (_vek_merge_all_sections(out, info, groups, nullptr) && es->private_info)
          for (uint64_t o = 0; o <= s->input_size + 1; ++o) {
            vek_section_record *where = s;
            _vek_merged_offset(out, &where, es->private_info, o);
          }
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
        if (auto *si = static_cast<vek_sframe_section_info *>(es->private_info))
          sframe_decoder_destroy(&si->decoder);
      }
      if (cookie.relocs && cookie.relocs != es->cached_relocs) std::free(cookie.relocs);
      if (cookie.local_syms &&
          reinterpret_cast<unsigned char *>(cookie.local_syms) != elf_data(h)->symtab_header.contents)
        std::free(cookie.local_syms);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const link_vector lv;
  fuzz::input in{data, size};
  vek *h = fuzz::open_input(&in);
  if (!h) return 0;
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &elf64_x86_64_vec) {
    h->target = &lv.vector;
    vek_link_callbacks cb{};
    cb.emit_error = quiet_report;
    cb.emit_info = quiet_report;
    cb.emit_map_note = quiet_report;
    vek_link_params info{};
    info.callbacks = &cb;
    info.cache_limit = ~0ull;
    vek *out = vek_open_write("/dev/null", "elf64-x86-64");
    if (out && vek_declare_format(out, VEK_FORMAT_OBJECT)) {
      out->target = &lv.vector;
      info.output = out;
      info.first_input = h;
      h->link_ref = out;
      info.link_table = out->target->new_link_table(out);
      if (info.link_table) {
        h->target->link_load_symbols(h, &info);
        vek_section_make(out, ".sframe");
        run_sections(h, out, &info);
        _vek_elf_destroy_link_table(out);
      }
    }
    h->link_ref = nullptr;
    if (out) vek_close_without_write(out);
  }
  vek_close_without_write(h);
  return 0;
}
