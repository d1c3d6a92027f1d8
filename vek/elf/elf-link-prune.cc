// The passes an ELF link runs over its input sections before the final
// layout: handing mergeable sections to the merger, and pruning .stab,
// .eh_frame and .sframe of the entries that describe discarded code (with
// the padding of .eh_frame contributions and the .eh_frame_hdr size).
//
// Traps: the last .eh_frame contribution larger than 4 bytes is not padded
// (the empty ones after it are excluded, a terminator after it stays as it
// is); every contribution before it is padded to the output section's
// alignment in octets. Pruning answers 1 when any size changed, so that
// the front end lays the output out again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-sframe.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/merge.h"
#include "vek/section.h"
#include "vek/stabs.h"

namespace {

// The input sections going to OUT, in output order: its link orders when
// it has them, otherwise input order.
std::vector<vek_section_record *> prune_mapped(vek_link_params *info, vek_section_record *out) {
  std::vector<vek_section_record *> list;
  for (vek_link_order_item *o = out->order_head; o; o = o->next)
    if (o->kind == VEK_LO_INPUT_SECTION && o->u.input_section) list.push_back(o->u.input_section);
  if (!list.empty()) return list;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if (s->out_section == out) list.push_back(s);
  return list;
}

void prune_release(elf_reloc_cookie *c, vek_section_record *s) {
  vek_elf_section_rec *es = s ? elf_section_data(s) : nullptr;
  if (c->relocs && (!es || es->cached_relocs != c->relocs)) std::free(c->relocs);
  c->relocs = c->current = c->end = nullptr;
}

// A cookie over S's relocations; the file's local symbols stay cached.
bool prune_cookie(elf_reloc_cookie *c, vek_link_params *info, vek_section_record *s) {
  *c = elf_reloc_cookie{};
  return _vek_elf_reloc_cookie_init(c, info, s->owner, true) &&
         _vek_elf_reloc_cookie_relocs(c, info, s->owner, s, false);
}

uint64_t prune_raw_size(const vek_section_record *s) { return s->input_size ? s->input_size : s->size; }

bool prune_stab_test(uint64_t offset, void *data) {
  return _vek_elf_reloc_symbol_deleted(offset, static_cast<elf_reloc_cookie *>(data));
}

int prune_stabs(vek *output, vek_link_params *info) {
  vek_section_record *out = vek_lookup_section(output, ".stab");
  if (!out) return 0;
  int result = 0;
  for (vek_section_record *s : prune_mapped(info, out)) {
    if (s->size == 0 || !(s->flags & VEK_SECF_RELOC) || s->reloc_total == 0 ||
        vek_section_info_kind(s) != VEK_SEC_INFO_STABS || !elf_object_file(s->owner))
      continue;
    elf_reloc_cookie c;
    if (!prune_cookie(&c, info, s)) return -1;
    vek_elf_section_rec *es = elf_section_data(s);
    if (_vek_stabs_drop_unused(s->owner, s, es ? es->private_info : nullptr, prune_stab_test, &c)) result = 1;
    prune_release(&c, s);
  }
  return result;
}

// Pads every .eh_frame contribution before the last real one to the output
// section's alignment; excludes the empty ones after it.
int prune_pad_eh_frame(vek_link_params *info, vek_section_record *out, bool *changed) {
  std::vector<vek_section_record *> list = prune_mapped(info, out);
  int result = 0;
  bool last_seen = false;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    vek_section_record *s = *it;
    if (!last_seen) {
      if (s->size == 0) s->flags |= VEK_SECF_EXCLUDE;
      if (s->size > 4) last_seen = true;
      continue;
    }
    if (s->size == 4) VEK_ASSERT(!"a terminator before the last .eh_frame contribution");
    uint32_t opb = vek_octets_per_unit(out->owner, out);
    if (opb == 0) opb = 1;
    const uint64_t align = (uint64_t)opb << (out->align_log2 < 32 ? out->align_log2 : 31);
    const uint64_t padded = (s->size + align - 1) / align * align;
    if (padded != s->size) {
      s->size = padded;
      result = 1;
      *changed = true;
    }
  }
  return result;
}

int prune_eh_frame(vek *output, vek_link_params *info) {
  vek_section_record *out = vek_lookup_section(output, ".eh_frame");
  if (!out) return 0;
  int result = 0;
  bool changed = false;
  for (vek_section_record *s : prune_mapped(info, out)) {
    if (s->size == 0 || !elf_object_file(s->owner)) continue;
    elf_reloc_cookie c;
    if (!prune_cookie(&c, info, s)) return -1;
    _vek_elf_scan_eh_frame(s->owner, info, s, &c);
    c.current = c.relocs;
    if (_vek_elf_prune_eh_frame(s->owner, info, s, _vek_elf_reloc_symbol_deleted, &c)) {
      changed = true;
      if (s->size != prune_raw_size(s)) result = 1;
    }
    prune_release(&c, s);
  }
  if (prune_pad_eh_frame(info, out, &changed)) result = 1;
  if (changed) vek_link_table_walk(info->link_table, _vek_elf_eh_frame_symbol_adjust, nullptr);
  return result;
}

int prune_sframe(vek *output, vek_link_params *info) {
  vek_section_record *out = vek_lookup_section(output, ".sframe");
  if (!out) return 0;
  int result = 0;
  for (vek_section_record *s : prune_mapped(info, out)) {
    if (s->size == 0 || !elf_object_file(s->owner)) continue;
    elf_reloc_cookie c;
    if (!prune_cookie(&c, info, s)) return -1;
    if (_vek_elf_scan_sframe(s->owner, info, s, &c)) {
      c.current = c.relocs;
      if (_vek_elf_prune_sframe(s, _vek_elf_reloc_symbol_deleted, &c) && s->size != prune_raw_size(s)) result = 1;
    }
    prune_release(&c, s);
  }
  if (!_vek_elf_attach_sframe_output(output, info)) return -1;
  return result;
}

}  // namespace

bool _vek_elf_gather_mergeable_sections(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  const elf_class_ops *cls = elf_backend_of(output)->s;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
    if ((f->file_flags & VEK_FILE_DYNAMIC) || !elf_object_file(f) || elf_class_of(f) != cls) continue;
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      if (!(s->flags & VEK_SECF_MERGE) || s->out_section == &vek_absolute_section) continue;
      // A CTF output section is written whole by its own emitter, never
      // through the merged-section writer: SHF_MERGE on a section that goes
      // there is not followed.
      if (s->out_section && _vek_elf_is_ctf_name(s->out_section->name)) continue;
      vek_elf_section_rec *es = elf_section_data(s);
      if (!es) continue;
      if (!_vek_add_merge_section(f, &t->merge_info, s, &es->private_info)) return false;
      if (es->private_info) vek_section_set_info_kind(s, VEK_SEC_INFO_MERGE);
    }
  }
  if (!t->merge_info) return true;
  return _vek_merge_all_sections(output, info, t->merge_info, _vek_elf_merge_section_dropped);
}

int vek_elf_prune_section_info(vek *output, vek_link_params *info) {
  if (info->plain_format_output || !vek_elf_table_of(info)) return 0;
  int result = 0;
  int r = prune_stabs(output, info);
  if (r < 0) return -1;
  result |= r;
  if (info->eh_frame_hdr_kind != 2) {
    r = prune_eh_frame(output, info);
    if (r < 0) return -1;
    result |= r;
  }
  r = prune_sframe(output, info);
  if (r < 0) return -1;
  result |= r;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f) || (f->file_flags & VEK_FILE_DYNAMIC) || !f->first_section ||
        vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS)
      continue;
    const elf_backend_record *be = elf_backend_of(f);
    if (!be->discard_info_hook) continue;
    elf_reloc_cookie c{};
    if (!_vek_elf_reloc_cookie_init(&c, info, f, true)) return -1;
    if (be->discard_info_hook(f, &c, info)) result = 1;
  }
  if (info->eh_frame_hdr_kind == 2) _vek_elf_finish_eh_frame_scan(info);
  if (_vek_elf_size_eh_frame_hdr(info)) result = 1;
  return result;
}
