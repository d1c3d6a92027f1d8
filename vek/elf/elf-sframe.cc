// .sframe sections in ELF links (the SFrame format, version 2).
//
// Traps: an input's function start addresses are only right after
// relocation, so they are read from the relocated contents at the offset
// of each function's relocation, bounded by the section; a linker-made PLT
// section has no relocations and stores, for its second function, an
// offset from the first; the encoder takes the first input's ABI and fixed
// offsets, and an input that disagrees stops the merge of that section.
#include "vek/elf/elf-sframe.h"

#include <cstring>

#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

bool sframe_goes_to_absolute(const vek_section_record *s) { return vek_is_absolute_section(s->out_section); }

uint32_t sframe_relocs_per_external(vek *file) {
  uint32_t n = elf_class_of(file)->relocs_per_external;
  return n ? n : 1;
}

void sframe_report_bad_section(vek *file, vek_section_record *s) {
  _vek_report_error("error in %pB(%pA); no .sframe will be created", file, s);
}

vek_sframe_section_info *sframe_info_of(vek_section_record *s) {
  if (vek_section_info_kind(s) != VEK_SEC_INFO_SFRAME) return nullptr;
  vek_elf_section_rec *es = elf_section_data(s);
  return es ? static_cast<vek_sframe_section_info *>(es->private_info) : nullptr;
}

vek_section_record *sframe_output_section(vek_link_params *params) {
  return params && params->output ? vek_lookup_section(params->output, ".sframe") : nullptr;
}

// The signed 32-bit value at OFF of the relocated contents of S, or false
// (after an assertion report) when it does not lie inside the section.
bool sframe_read_s32(vek_section_record *s, const unsigned char *contents, uint64_t off, int64_t *value) {
  if (!vek_fits(off, 4, s->size)) {
    VEK_ASSERT(false);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  *value = s->owner->target->data_load_s32(contents + off);
  return true;
}

// A section that stops merging gives up its decoder: nothing reads it
// again, and the decoder is heap memory outside the file's pool.
bool sframe_leave(vek_sframe_section_info *info) {
  sframe_decoder_destroy(&info->decoder);
  return false;
}

}  // namespace

bool _vek_elf_has_sframe(vek_link_params *params) {
  vek_section_record *out = sframe_output_section(params);
  if (!out) return false;
  for (vek *f = params->first_input; f && f != params->output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if (s->out_section == out && s->size > SFRAME_HEADER_SIZE) return true;
  return false;
}

bool _vek_elf_scan_sframe(vek *file, vek_link_params *, vek_section_record *s, elf_reloc_cookie *cookie) {
  if (s->size == 0 || !(s->flags & VEK_SECF_CONTENTS) || vek_section_info_kind(s) != VEK_SEC_INFO_NONE ||
      sframe_goes_to_absolute(s))
    return false;
  vek_elf_section_rec *es = elf_section_data(s);
  unsigned char *contents = nullptr;
  if (!es || !_vek_elf_map_section_contents(file, s, &contents)) {
    sframe_report_bad_section(file, s);
    return false;
  }
  auto *info = static_cast<vek_sframe_section_info *>(vek_pool_alloc_zeroed(file, sizeof(vek_sframe_section_info)));
  int error = 0;
  if (info) info->decoder = sframe_decode(contents, s->size, &error);
  _vek_elf_munmap_section_contents(s, contents);
  if (!info || !info->decoder) {
    sframe_report_bad_section(file, s);
    return false;
  }
  info->function_count = sframe_decoder_fde_count(info->decoder);
  if (info->function_count) {
    info->functions = static_cast<vek_sframe_function *>(
        vek_pool_alloc_zeroed(file, (uint64_t)info->function_count * sizeof(vek_sframe_function)));
    if (!info->functions) {
      sframe_decoder_destroy(&info->decoder);
      sframe_report_bad_section(file, s);
      return false;
    }
  }
  bool by_hand = (s->flags & VEK_SECF_LINKER_CREATED) && (!cookie || !cookie->relocs);
  if (!by_hand) {
    uint32_t step = sframe_relocs_per_external(file);
    uint64_t available = cookie && cookie->relocs ? (uint64_t)(cookie->end - cookie->relocs) : 0;
    for (uint32_t i = 0; i < info->function_count; ++i) {
      uint64_t at = (uint64_t)i * step;
      // A function without its relocation cannot be placed: the section
      // is left out of the merge.
      if (at >= available) {
        VEK_ASSERT(false);
        sframe_decoder_destroy(&info->decoder);
        sframe_report_bad_section(file, s);
        return false;
      }
      info->functions[i].reloc_offset = (uint32_t)cookie->relocs[at].r_offset;
      info->functions[i].reloc_index = i;
    }
    VEK_ASSERT((uint64_t)info->function_count * step == available);
  }
  es->private_info = info;
  vek_section_set_info_kind(s, VEK_SEC_INFO_SFRAME);
  return true;
}

bool _vek_elf_prune_sframe(vek_section_record *s, vek_elf_reloc_deleted_fn deleted, elf_reloc_cookie *cookie) {
  vek_sframe_section_info *info = sframe_info_of(s);
  if (!info || !cookie) return false;
  if ((s->flags & VEK_SECF_LINKER_CREATED) && !cookie->relocs) return false;
  uint32_t step = sframe_relocs_per_external(s->owner);
  uint64_t available = cookie->relocs ? (uint64_t)(cookie->end - cookie->relocs) : 0;
  bool changed = false;
  for (uint32_t i = 0; i < info->function_count; ++i) {
    vek_sframe_function *fn = &info->functions[i];
    uint64_t at = (uint64_t)fn->reloc_index * step;
    if (at >= available || fn->reloc_offset == 0) {
      VEK_ASSERT(false);
      continue;
    }
    cookie->current = cookie->relocs + at;
    if (deleted(fn->reloc_offset, cookie)) {
      fn->deleted = true;
      changed = true;
    }
  }
  return changed;
}

bool _vek_elf_attach_sframe_output(vek *output, vek_link_params *) {
  vek_section_record *s = vek_lookup_section(output, ".sframe");
  if (!s) return false;
  vek_elf_file_data *d = elf_data(output);
  if (!d || !d->layout_record) return false;
  d->layout_record->sframe_section = s;
  return true;
}

bool _vek_elf_combine_sframe(vek *, vek_link_params *params, vek_section_record *s, unsigned char *contents) {
  vek_sframe_section_info *info = sframe_info_of(s);
  vek_elf_link_table *t = vek_elf_table_of(params);
  if (!info || !info->decoder || !t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  sframe_decoder_state *dec = info->decoder;
  auto *enc = static_cast<sframe_encoder_state *>(t->sframe_state.encoder);
  if (!enc) {
    uint8_t abi = sframe_decoder_abi(dec);
    int error = 0;
    if (abi != 0)
      enc = sframe_encoder_create(SFRAME_VERSION_2, 0, abi, sframe_decoder_cfa_fixed_fp(dec),
                                  sframe_decoder_cfa_fixed_ra(dec), &error);
    if (!enc) return sframe_leave(info);
    t->sframe_state.encoder = enc;
    t->sframe_state.section = sframe_output_section(params);
    if (!t->sframe_state.section) return sframe_leave(info);
  }
  if (sframe_decoder_abi(dec) != sframe_encoder_abi(enc)) {
    _vek_report_error("input SFrame sections with different abi prevent .sframe generation");
    return sframe_leave(info);
  }
  if (sframe_decoder_version(dec) != SFRAME_VERSION_2 || sframe_decoder_version(dec) != sframe_encoder_version(enc)) {
    _vek_report_error("input SFrame sections with different format versions prevent .sframe generation");
    return sframe_leave(info);
  }
  const bool relocatable = params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  const bool by_hand = (s->flags & VEK_SECF_LINKER_CREATED) != 0;
  if (by_hand) VEK_ASSERT(info->function_count <= 2);
  bool ok = true;
  for (uint32_t i = 0; i < info->function_count; ++i) {
    uint32_t num_fres = 0, size = 0;
    int32_t start = 0;
    uint8_t func_info = 0, rep_size = 0;
    if (sframe_decoder_fde_at_v2(dec, i, &num_fres, &size, &start, &func_info, &rep_size) != 0) continue;
    if (info->functions[i].deleted) continue;
    if (!relocatable) {
      uint64_t r = by_hand ? sframe_decoder_header_size(dec) : info->functions[i].reloc_offset;
      int64_t value = 0, own = 0;
      if (!sframe_read_s32(s, contents, r, &value)) {
        ok = false;
        continue;
      }
      if (by_hand && i > 0) {
        if (!sframe_read_s32(s, contents, r + (uint64_t)SFRAME_FDE_SIZE * i, &own)) {
          ok = false;
          continue;
        }
        value += own;
      }
      start = (int32_t)(uint32_t)(uint64_t)(value + (int64_t)(s->out_offset + r));
    }
    if (sframe_encoder_append_fde_v2(enc, start, size, func_info, rep_size) != 0) {
      VEK_ASSERT(false);
      continue;
    }
    uint32_t index = sframe_encoder_fde_count(enc) - 1;
    // A row that cannot be read or taken ends the function's rows: the
    // count comes from the input and may be far beyond its rows (one
    // report, not one per missing row).
    for (uint32_t j = 0; j < num_fres; ++j) {
      sframe_fre_record fre;
      std::memset(&fre, 0, sizeof fre);
      if (sframe_decoder_get_fre(dec, i, j, &fre) != 0 || sframe_encoder_add_fre(enc, index, &fre) != 0) {
        VEK_ASSERT(false);
        break;
      }
    }
  }
  sframe_decoder_destroy(&info->decoder);
  return ok;
}

bool _vek_elf_emit_sframe(vek *output, vek_link_params *params) {
  vek_elf_link_table *t = vek_elf_table_of(params);
  if (!t || !t->sframe_state.section) return true;
  auto *enc = static_cast<sframe_encoder_state *>(t->sframe_state.encoder);
  vek_section_record *s = t->sframe_state.section;
  bool ok = false;
  size_t size = 0;
  int error = 0;
  const unsigned char *buf = enc ? sframe_encoder_serialize(enc, &size, &error) : nullptr;
  if (buf) {
    s->size = size;
    vek_section_record *out = s->out_section ? s->out_section : s;
    ok = vek_section_put_bytes(output, out, buf, s->out_offset, size);
    if (ok && params->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
      if (vek_elf_section_rec *es = elf_section_data(s)) es->own_header.sh_size = size;
    }
  }
  sframe_encoder_destroy(&enc);
  t->sframe_state.encoder = nullptr;
  return ok;
}
