// The .eh_frame_hdr section of an ELF link: deciding whether it is kept,
// sizing it, and writing it in the DWARF form (version 1: an encoded
// pointer to .eh_frame and a binary search table of FDE start addresses,
// as the LSB "Exception Frames" chapter lays it out) or in the compact form
// (version 2: an 8-octet header in front of the concatenated
// .eh_frame_entry sections), plus the writer of .eh_frame_entry sections.
//
// Traps: the search table's values are signed 32-bit offsets from the
// header's output section, so a 64-bit output whose code lies more than
// 2 GiB away cannot have a table; an FDE encoding that is absolute in a
// position-independent output makes the table impossible (the header then
// stays 8 octets, count and table encodings 0xff).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/libvek.h"
#include "util/dwconst.h"
#include "util/oahash.h"
#include "vek/section.h"

namespace {

// Answers null both without a link or output file and when the output has no .eh_frame section, so
// callers handle the two cases alike.
vek_section_record *output_eh_frame(vek_link_params *info) {
  return info && info->output ? vek_lookup_section(info->output, ".eh_frame") : nullptr;
}

// An input section assigned to the absolute output section is treated here as left out of the
// link. A section with no output section yet answers false, so the answer means little until
// sections have been assigned.
bool goes_to_absolute(const vek_section_record *s) {
  return s->out_section && vek_is_absolute_section(s->out_section);
}

}  // namespace

// Destroying the CIE table also frees the CIE copies it holds, because keep_cie creates it with a
// free callback. Pointers are nulled and their counts zeroed, so a second call finds nothing to
// free. The header section pointer and the FDE count are left as they were.
void _vek_elf_eh_frame_hdr_state_release(elf_eh_frame_hdr_state *state) {
  if (!state) return;
  if (state->cie_table) oahash_destroy(static_cast<oahash_table *>(state->cie_table));
  state->cie_table = nullptr;
  std::free(state->entries);
  state->entries = nullptr;
  state->entry_count = 0;
  std::free(state->entry_sections);
  state->entry_sections = nullptr;
  state->entry_section_count = state->entry_section_capacity = 0;
}

// Looks for an input section with real entries behind the output's .eh_frame. A length word and an
// id word already take 8 octets, so a section of 8 octets or fewer, such as a lone 4-octet
// terminator, does not count.
bool _vek_elf_has_eh_frame(vek_link_params *info) {
  vek_section_record *out = output_eh_frame(info);
  if (!out) return false;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if (s->out_section == out && s->size > 8) return true;
  return false;
}

bool _vek_elf_has_eh_frame_entry(vek_link_params *info) {
  if (!info) return false;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if (s->name && std::strcmp(s->name, ".eh_frame_entry") == 0 && !goes_to_absolute(s)) return true;
  return false;
}

// True means the link may go on, whether the header was dropped or kept; false comes back when the
// symbol could not be added. It reads output section assignments, so these must be made first.
bool _vek_elf_drop_unneeded_eh_frame_hdr(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return true;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  vek_section_record *hdr = st->hdr_section;
  if (!hdr) return true;
  const uint32_t kind = info->eh_frame_hdr_kind;
  // Form 1 needs an .eh_frame with entries and form 2 needs an .eh_frame_entry section that stays
  // in the link; without its data the header would describe nothing.
  if (goes_to_absolute(hdr) || kind == 0 || (kind == 1 && !_vek_elf_has_eh_frame(info)) ||
      (kind == 2 && !_vek_elf_has_eh_frame_entry(info))) {
    hdr->flags |= VEK_SECF_EXCLUDE;
    // Clearing the pointer is what makes the later sizing and writing steps skip the header; the
    // exclude flag alone is not looked at there.
    st->hdr_section = nullptr;
    return true;
  }
  vek_link_sym *place = nullptr;
  if (!_vek_generic_link_add_one_symbol(info, hdr->owner, "__GNU_EH_FRAME_HDR", VEK_SYM_LOCAL, hdr, 0, nullptr,
                                        false, false, &place))
    return false;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(place);
  h->def_by_object = 1;
  h->from_non_elf = 0;
  // The low two bits hold the visibility and the others are kept: 0x60 becomes 0x62.
  h->other = (uint8_t)((h->other & ~3u) | 2);  // STV_HIDDEN
  _vek_elf_hide_through_backend(info, h, true);
  // The table is assumed possible at this point. A section that cannot be parsed, or a kept FDE
  // with an unsuitable encoding, clears the flag later, so this has to run before those steps.
  if (kind == 1) st->table = true;
  return true;
}

// False means there is no header to size, not that something failed. A true answer means the size
// was set from the current FDE count, so pruning must have finished.
bool _vek_elf_size_eh_frame_hdr(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  const uint32_t kind = info->eh_frame_hdr_kind;
  // The CIE table serves merging during pruning and is not needed for layout or writing, so it
  // goes here, even if the function then returns false.
  if (kind == 1 && st->cie_table) {
    oahash_destroy(static_cast<oahash_table *>(st->cie_table));
    st->cie_table = nullptr;
  }
  if (kind == 0 || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE || !st->hdr_section) return false;
  uint64_t size = 8;
  // A count word and two 4-octet words per FDE: with 3 FDEs the size is 8 + 4 + 24 = 36. The
  // writer computes the same 12 + 8 * n.
  if (kind == 1 && st->table) size += 4 + 8ull * st->fde_count;
  st->hdr_section->size = size;
  return true;
}

// Ties an .eh_frame_entry section to the code section named by its first relocation. Empty,
// already classified or discarded sections are passed over with true; false means the relocation
// or its target could not be used, or memory ran out.
bool _vek_elf_note_eh_frame_entry(vek_link_params *info, vek_section_record *s, elf_reloc_cookie *cookie) {
  if (s->size == 0 || vek_section_info_kind(s) != VEK_SEC_INFO_NONE || goes_to_absolute(s)) return true;
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_elf_section_rec *es = elf_section_data(s);
  if (!t || !es || !cookie || !cookie->relocs || cookie->relocs >= cookie->end) return false;
  // The symbol index sits above the type bits of r_info, and the shift differs between ELF
  // classes. Index 0 names no symbol, so there would be no code section to tie to.
  uint64_t index = cookie->relocs[0].r_info >> cookie->sym_shift;
  if (index == 0) return false;
  vek_section_record *text = _vek_elf_reloc_cookie_symbol_section(cookie, index, false);
  vek_elf_section_rec *tes = text ? elf_section_data(text) : nullptr;
  if (!tes) return false;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  if (st->entry_section_count == st->entry_section_capacity) {
    uint32_t cap = st->entry_section_capacity ? st->entry_section_capacity * 2 : 2;
    // Capacity grows 2, 4, 8 and so on. The result goes to a separate pointer first, so that on
    // failure the old array is still owned by the state and can be released.
    void *grown = std::realloc(st->entry_sections, (uint64_t)cap * sizeof *st->entry_sections);
    if (!grown) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    st->entry_sections = static_cast<vek_section_record **>(grown);
    st->entry_section_capacity = cap;
  }
  // From here on nothing can fail. Linking the two sections before the array had room would leave
  // them tied without a place in the list.
  tes->eh_frame_extra = s;
  // Entries for discarded code are still recorded but flagged, and the finishing scan filters them
  // out.
  if (goes_to_absolute(text)) s->flags |= VEK_SECF_EXCLUDE;
  vek_section_set_info_kind(s, VEK_SEC_INFO_EH_FRAME_ENTRY);
  es->private_info = text;
  if (st->entry_section_count == 0) st->compact = true;
  st->entry_sections[st->entry_section_count++] = s;
  return true;
}

namespace {

// The private field holds a code section only for sections noted as .eh_frame_entry. For a parsed
// .eh_frame the same field holds its entry records, so this must not be called on one.
vek_section_record *entry_text(const vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  return es ? static_cast<vek_section_record *>(es->private_info) : nullptr;
}
uint64_t output_address(const vek_section_record *s) {
  return (s->out_section ? s->out_section->vma : 0) + s->out_offset;
}

}  // namespace

// Drops excluded entry sections, sorts the rest by the address of their code and makes room for
// terminators. True means sections were kept and may have grown. It adds to the sizes, so running
// it twice would count the terminators twice.
bool _vek_elf_finish_eh_frame_scan(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || info->eh_frame_hdr_kind != 2) return false;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  if (st->entry_section_count == 0) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < st->entry_section_count; ++i)
    if (!(st->entry_sections[i]->flags & VEK_SECF_EXCLUDE)) st->entry_sections[n++] = st->entry_sections[i];
  st->entry_section_count = n;
  if (n == 0) return false;
  // The lookup table must ascend by code address. Sections without a code section sort as address
  // 0, and the stable sort keeps equal addresses in the order they were noted.
  std::stable_sort(st->entry_sections, st->entry_sections + n, [](vek_section_record *a, vek_section_record *b) {
    vek_section_record *ta = entry_text(a), *tb = entry_text(b);
    return (ta ? output_address(ta) : 0) < (tb ? output_address(tb) : 0);
  });
  for (uint32_t i = 0; i < n; ++i) {
    vek_section_record *s = st->entry_sections[i];
    vek_section_record *text = entry_text(s);
    bool gap = true;
    if (i + 1 < n && text) {
      vek_section_record *next = entry_text(st->entry_sections[i + 1]);
      // Code at 0x1000 with size 0x40 followed by code at 0x1040 leaves no gap. If the next code
      // starts at 0x1050, the uncovered stretch needs a terminator so that lookups there do not
      // hit the earlier entry. The last section gets one as well.
      gap = !next || output_address(text) + text->size != output_address(next);
    }
    if (gap) {
      // The original size is kept so that the writer can tell input entries from the added 8
      // octets.
      if (!s->input_size) s->input_size = s->size;
      s->size += 8;
    }
  }
  return true;
}

bool _vek_elf_fixup_eh_frame_hdr(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || info->eh_frame_hdr_kind != 2) return true;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  const uint32_t n = st->entry_section_count;
  if (n == 0) return true;
  vek_section_record *out = st->entry_sections[0]->out_section;
  // Offsets start behind the 8-octet header. Entry sections of 24 and 16 octets are placed at 8
  // and 32. The array must already be sorted, because this order becomes the output order.
  uint64_t offset = 8;
  for (uint32_t i = 0; i < n; ++i) {
    vek_section_record *s = st->entry_sections[i];
    if (s->out_section != out) {
      _vek_report_error("invalid output section for .eh_frame_entry: %pA", s->out_section);
      return false;
    }
    s->out_offset = offset;
    offset += s->size;
  }
  uint32_t pieces = 0;
  for (vek_link_order_item *o = out ? out->order_head : nullptr; o; o = o->next) {
    if (o->kind != VEK_LO_INPUT_SECTION) _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_fixup_eh_frame_hdr");
    // The link order items carry their own offsets, which must follow the new section offsets or
    // the data would be placed by the old layout.
    o->offset = o->u.input_section->out_offset;
    ++pieces;
  }
  if (pieces != n) {
    _vek_report_error("invalid contents in %pA section", out);
    return false;
  }
  return true;
}

bool _vek_elf_emit_eh_frame_entry(vek *output, vek_link_params *info, vek_section_record *s,
                                  unsigned char *contents) {
  if (!s->input_size) s->input_size = s->size;
  VEK_ASSERT(vek_section_info_kind(s) == VEK_SEC_INFO_EH_FRAME_ENTRY);
  vek_section_record *text = entry_text(s);
  if (!text) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if ((s->flags & VEK_SECF_EXCLUDE) || (text->flags & VEK_SECF_EXCLUDE)) return true;
  const uint64_t in_size = s->input_size;
  // The input entries are written before they are checked, so a false result below can leave them
  // in the output.
  if (!vek_section_put_bytes(output, s->out_section, contents, s->out_offset, in_size)) return false;
  const vek_format_vector *v = output->target;
  int64_t previous = 0;
  for (uint64_t off = 0; off + 8 <= in_size; off += 8) {
    // Each first word is relative to its own position, so adding the offset makes the values
    // comparable from the section start. Words of 0x100 at offsets 0 and 8 give targets 0x100 and
    // 0x108, which is in order; equal targets are refused.
    int64_t target = v->data_load_s32(contents + off) + (int64_t)off;
    if (off && target <= previous) {
      _vek_report_error("%pB: %pA not in order", s->owner, s);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    previous = target;
  }
  const uint64_t text_end = (output_address(text) + text->size) & ~1ull;
  // The distance from the terminator's place, right after the input entries, to the end of the
  // code. For a section at 0x2000 with 16 octets of entries and code ending at 0x3000 it is 0xff0,
  // the self-relative value the terminator needs.
  const uint64_t end = text_end - output_address(s) - in_size;
  if (end & 1) {
    _vek_report_error("%pB: %pA invalid input section size", s->owner, s);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Adding the input size turns the distance back into one from the section start, the base of the
  // last target. Without entries there is no target to compare.
  if (in_size >= 8 && previous >= (int64_t)(end + in_size)) {
    _vek_report_error("%pB: %pA points past end of text section", s->owner, s);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (s->size != in_size) {
    const elf_backend_record *be = elf_backend_of(output);
    VEK_ASSERT(s->size == in_size + 8);
    VEK_ASSERT(be->no_unwind_opcode_hook != nullptr);
    if (s->size != in_size + 8 || !be->no_unwind_opcode_hook) return true;
    unsigned char terminator[8];
    v->data_store_32(end, terminator);
    v->data_store_32(be->no_unwind_opcode_hook(info), terminator + 4);
    return vek_section_put_bytes(output, s->out_section, terminator, s->out_offset + in_size, 8);
  }
  return true;
}

bool _vek_elf_emit_eh_frame_hdr(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return true;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  vek_section_record *hdr = st->hdr_section;
  const uint32_t kind = info->eh_frame_hdr_kind;
  if (kind == 0 || !hdr) return true;
  const vek_format_vector *v = output->target;
  const elf_backend_record *be = elf_backend_of(output);
  if (kind == 2) {
    if (hdr->size != 8) _vek_internal_abort(__FILE__, __LINE__, "write_compact_eh_frame_hdr");
    VEK_ASSERT(be->compact_eh_encoding_hook != nullptr);
    unsigned char b[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    b[1] = be->compact_eh_encoding_hook ? (unsigned char)be->compact_eh_encoding_hook(info) : 0;
    uint64_t out_size = hdr->out_section ? hdr->out_section->size : 8;
    // The entry count is taken from the output section's final size: 40 octets less the 8-octet
    // header make 4 entries.
    v->data_store_32(out_size >= 8 ? (out_size - 8) / 8 : 0, b + 4);
    return vek_section_put_bytes(output, hdr->out_section, b, hdr->out_offset, 8);
  }
  // The table is written only if every counted FDE was recorded while the .eh_frame sections were
  // written, so those must be emitted first. Otherwise the 8-octet header with omitted encodings
  // goes out.
  const bool with_table = st->table && st->entry_count == st->fde_count && (st->entries || st->fde_count == 0);
  const uint64_t size = with_table ? 12 + 8ull * st->fde_count : 8;
  auto *buf = static_cast<unsigned char *>(std::calloc(size, 1));
  if (!buf) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  vek_section_record *eh = vek_lookup_section(output, ".eh_frame");
  buf[0] = 1;
  buf[1] = DW_EH_PE_omit;
  if (eh) {
    uint64_t value = 0;
    // The pointer field is at offset 4 of the header and is measured from there: with the header
    // at 0x1000 and .eh_frame at 0x1100, the default encoder stores 0xfc.
    uint32_t enc = be->eh_address_encoder ? be->eh_address_encoder(output, info, eh, 0, hdr, 4, &value)
                                          : _vek_elf_eh_address_pcrel(output, info, eh, 0, hdr, 4, &value);
    buf[1] = (unsigned char)enc;
    v->data_store_32(value, buf + 4);
  }
  buf[2] = with_table ? DW_EH_PE_udata4 : DW_EH_PE_omit;
  buf[3] = with_table ? DW_EH_PE_datarel | DW_EH_PE_sdata4 : DW_EH_PE_omit;
  bool overflow = false, overlap = false;
  if (with_table) {
    v->data_store_32(st->fde_count, buf + 8);
    elf_eh_frame_hdr_entry *e = st->entries;
    const uint32_t n = st->fde_count;
    if (n)
      std::sort(e, e + n, [](const elf_eh_frame_hdr_entry &a, const elf_eh_frame_hdr_entry &b) {
        return a.initial_loc != b.initial_loc ? a.initial_loc < b.initial_loc : a.range < b.range;
      });
    const uint64_t base = hdr->out_section ? hdr->out_section->vma : 0;
    const bool wide = elf_class_of(output)->address_bits == 64;
    for (uint32_t i = 0; i < n; ++i) {
      int64_t loc = (int64_t)(e[i].initial_loc - base);
      int64_t fde = (int64_t)(e[i].fde_address - base);
      // Only 64-bit outputs can overflow here; in a 32-bit address space the difference wraps to
      // the right address.
      if (wide && (loc != (int32_t)loc || fde != (int32_t)fde)) overflow = true;
      // An FDE at 0x100 covering 0x40 octets may be followed by one at 0x140, but one at 0x130
      // would make the search result ambiguous.
      if (i && e[i].initial_loc < e[i - 1].initial_loc + e[i - 1].range) overlap = true;
      v->data_store_32((uint64_t)loc, buf + 12 + 8ull * i);
      v->data_store_32((uint64_t)fde, buf + 16 + 8ull * i);
    }
  }
  bool ok = true;
  if (overflow) _vek_report_error(".eh_frame_hdr entry overflow");
  if (overlap) _vek_report_error(".eh_frame_hdr refers to overlapping FDEs");
  if (overflow || overlap) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    ok = false;
  }
  // The header is written even after an overflow or overlap; the false result is what reports the
  // failure.
  if (!vek_section_put_bytes(output, hdr->out_section, buf, hdr->out_offset, size)) ok = false;
  std::free(buf);
  std::free(st->entries);
  st->entries = nullptr;
  st->entry_count = 0;
  return ok;
}
