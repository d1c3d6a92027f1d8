// Copying the ELF private data of files, sections and symbols from an
// input to an output being written by a copier: what the generic records
// cannot say (header flags and OS/ABI, section types, entry sizes and
// links, group membership, symbols that point at table sections).
//
// Traps: every operation is a no-op unless both files are ELF files with
// private data; output section headers are matched to input headers through
// the output sections the copier recorded, found by one walk over the input
// headers (not by a search per output header); group sizes shrink by the
// members the copier dropped, and a group left with its flag word alone is
// excluded.
#include <cstring>
#include <vector>

#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_os_processor_mask = 0xfff00000;

bool both_elf(const vek *a, const vek *b) {
  return a && b && a->target && b->target && a->target->format_family == VEK_FLAVOUR_ELF &&
         b->target->format_family == VEK_FLAVOUR_ELF && a->format != VEK_FORMAT_ARCHIVE &&
         b->format != VEK_FORMAT_ARCHIVE && a->format_data && b->format_data;
}

bool final_link(const vek_link_params *link) {
  return link && link->output_kind != VEK_LINK_OUTPUT_RELOCATABLE;
}

// The deduced match of an output header: an input header of the same shape
// (any type for an output SHT_NOBITS) whose link fields differ.
bool same_shape(const elf_shdr_rec *in, const elf_shdr_rec *out) {
  return (out->sh_type == SHT_NOBITS || in->sh_type == out->sh_type) &&
         ((in->sh_flags ^ out->sh_flags) & ~(uint64_t)SHF_INFO_LINK) == 0 &&
         in->sh_addralign == out->sh_addralign && in->sh_entsize == out->sh_entsize &&
         in->sh_size == out->sh_size && in->sh_addr == out->sh_addr &&
         (in->sh_link != out->sh_link || in->sh_info != out->sh_info);
}

}  // namespace

bool _vek_elf_copy_private_file_data(vek *in, vek *out) {
  if (!both_elf(in, out)) return true;
  vek_elf_file_data *id = elf_data(in), *od = elf_data(out);

  // The header flags (unless the output has set its own), the GP value,
  // the OS/ABI and a non-zero ABI version, which an output of a generic
  // target would otherwise lose, and the object attributes.
  vek_elf_output_layout *layout = od->layout_record;
  if (!layout || !layout->flags_init) {
    od->file_header.e_flags = id->file_header.e_flags;
    if (layout) layout->flags_init = 1;
  }
  od->gp_value = id->gp_value;
  // A machine this library has no back end for goes over as it is when the
  // output's back end names none either (a generic target): without it
  // the copy would run nowhere.
  if (vek_arch_of(in) == VEK_ARCH_UNKNOWN && vek_arch_of(out) == VEK_ARCH_UNKNOWN &&
      elf_backend_of(out)->machine_number == 0)
    od->file_header.e_machine = id->file_header.e_machine;
  od->file_header.e_ident[EI_OSABI] = id->file_header.e_ident[EI_OSABI];
  if (id->file_header.e_ident[EI_OSABI + 1] != 0)
    od->file_header.e_ident[EI_OSABI + 1] = id->file_header.e_ident[EI_OSABI + 1];
  _vek_elf_copy_obj_attributes(in, out);

  // Without section headers on both sides there are no links to carry.
  if (!id->section_header_table || !od->section_header_table) return true;

  // The link fields of the output's special sections (non-empty no-bits
  // sections and OS-, processor- or user-specific types), which name
  // other sections by index and so cannot be copied as they are. Headers
  // whose sh_link and sh_info are both set already are left alone. The
  // direct matches come from one walk over the input headers: the first
  // input header per output section index.
  std::vector<uint32_t> direct;
  const elf_backend_record *be = elf_backend_of(out);
  for (uint32_t i = 1; i < od->section_count; ++i) {
    elf_shdr_rec *oh = od->section_header_table[i];
    if (!oh || (oh->sh_type != SHT_NOBITS && oh->sh_type < SHT_LOOS) || oh->sh_size == 0) continue;
    if (oh->sh_link != 0 && oh->sh_info != 0) continue;

    if (direct.empty()) {
      direct.assign(od->section_count, 0);
      for (uint32_t j = 1; j < id->section_count; ++j) {
        elf_shdr_rec *ih = id->section_header_table[j];
        vek_section_record *os = ih && ih->section ? ih->section->out_section : nullptr;
        vek_elf_section_rec *oes = os && os->owner == out ? elf_section_data(os) : nullptr;
        if (!oes || oes->elf_index <= 0 || (uint32_t)oes->elf_index >= od->section_count) continue;
        if (direct[(uint32_t)oes->elf_index] == 0) direct[(uint32_t)oes->elf_index] = j;
      }
    }

    // The input header whose section became this one, when the backend can
    // carry its fields.
    if (uint32_t j = direct[i]; j != 0 &&
                                _vek_elf_copy_special_section_fields(in, out, id->section_header_table[j], oh, i))
      continue;

    // Else an input header of the same shape whose links differ from the
    // output's (not carried yet), the one at the same index first.
    bool taken = false;
    if (i < id->section_count && id->section_header_table[i] && same_shape(id->section_header_table[i], oh))
      taken = _vek_elf_copy_special_section_fields(in, out, id->section_header_table[i], oh, i);
    for (uint32_t j = 1; !taken && j < id->section_count; ++j) {
      elf_shdr_rec *ih = id->section_header_table[j];
      if (j == i || !ih || !same_shape(ih, oh)) continue;
      taken = _vek_elf_copy_special_section_fields(in, out, ih, oh, i);
    }

    // Else the backend may fill in the fields of its own types without an
    // input header; a refusal leaves them as they are.
    if (!taken && oh->sh_type >= SHT_LOOS && be->special_section_fields_hook)
      (void)be->special_section_fields_hook(in, out, nullptr, oh);
  }
  return true;
}

bool _vek_elf_setup_output_section_data(vek *in, vek_section_record *isec, vek *out, vek_section_record *osec,
                                        vek_link_params *link) {
  if (!both_elf(in, out)) return true;
  vek_elf_section_rec *ies = elf_section_data(isec);
  vek_elf_section_rec *oes = elf_section_data(osec);
  VEK_ASSERT(oes != nullptr);
  if (!oes || !ies) return true;
  elf_shdr_rec *ih = &ies->own_header, *oh = &oes->own_header;

  // Types from the special-section table that say nothing the input's
  // type would not say better.
  if (oh->sh_type == SHT_PROGBITS || oh->sh_type == SHT_NOTE || oh->sh_type == SHT_NOBITS) oh->sh_type = SHT_NULL;
  // A secondary relocation section keeps its in-memory type, whatever the
  // special-section table says of its name (".rela..." gives SHT_RELA): the
  // file's private-data copy finds it by that type and carries its links,
  // making it SHT_RELA again.
  if (ih->sh_type == SHT_SECONDARY_RELOC) oh->sh_type = SHT_SECONDARY_RELOC;
  if (oh->sh_type == SHT_NULL) {
    uint32_t differ = osec->flags ^ isec->flags;
    if (differ == 0 ||
        (final_link(link) &&
         (differ & ~(uint32_t)(VEK_SECF_LINK_ONCE | VEK_SECF_LINK_ONCE_KIND | VEK_SECF_RELOC)) == 0))
      oh->sh_type = ih->sh_type;
  }

  // The generic flags come from the library section's flags; only the OS-
  // and processor-specific bits have no generic form and are carried here.
  oh->sh_flags = ih->sh_flags & k_os_processor_mask;

  // A GNU_MBIND section's sh_info names its memory type.
  if (elf_data(in)->has_gnu_mbind && (ih->sh_flags & SHF_GNU_MBIND)) oh->sh_info = ih->sh_info;

  // Group membership, unless the link resolves groups or the group was
  // made by the linker.
  bool linker_group = ies->group_section && (ies->group_section->flags & VEK_SECF_LINKER_CREATED);
  if (!(link && link->resolve_section_groups) && !linker_group) {
    oh->sh_flags |= ih->sh_flags & SHF_GROUP;
    oes->next_in_group = ies->next_in_group;
    oes->group_name = ies->group_name;
  }

  // A compressed section stays compressed, unless it is decompressed on the
  // way or goes into a final link, where compressing the output is the
  // link's own choice.
  if (!final_link(link) && !(in->file_flags & VEK_FILE_DECOMPRESS)) oh->sh_flags |= ih->sh_flags & SHF_COMPRESSED;

  // A link-order section stays ordered after the same section, which the
  // section numbering maps to its output section.
  if (ih->sh_flags & SHF_LINK_ORDER) {
    oh->sh_flags |= SHF_LINK_ORDER;
    oes->linked_to = ies->linked_to;
  }

  // The relocations keep their REL or RELA form. Every section of a file
  // read through a generic target starts out with the RELA form, its
  // back end's default, so there relocations read from REL entries alone
  // keep the REL form: written as RELA they would lose their addends.
  uint32_t rela = isec->state & VEK_SECST_USE_RELA;
  auto holds = [](const elf_reloc_data &r) { return r.header && r.header->sh_size != 0; };
  if (elf_backend_of(in)->machine_number == 0 && holds(ies->rel) && !holds(ies->rela)) rela = 0;
  osec->state = (osec->state & ~(uint32_t)VEK_SECST_USE_RELA) | rela;
  return true;
}

bool _vek_elf_carry_section_header_fields(vek *in, vek_section_record *isec, vek *out, vek_section_record *osec) {
  if (!both_elf(in, out)) return true;
  vek_elf_section_rec *ies = elf_section_data(isec);
  vek_elf_section_rec *oes = elf_section_data(osec);
  if (!ies || !oes) return true;
  const elf_shdr_rec *ih = &ies->own_header;
  elf_shdr_rec *oh = &oes->own_header;
  oh->sh_entsize = ih->sh_entsize;
  if (ih->sh_type == SHT_SYMTAB || ih->sh_type == SHT_DYNSYM || ih->sh_type == SHT_GNU_verneed ||
      ih->sh_type == SHT_GNU_verdef)
    oh->sh_info = ih->sh_info;
  return _vek_elf_setup_output_section_data(in, isec, out, osec, nullptr);
}

bool _vek_elf_copy_symbol_extra(vek *in, vek_symbol_record *isym, vek *out, vek_symbol_record *osym) {
  auto elf_symbol = [](vek *f, vek_symbol_record *s) -> elf_symbol_rec * {
    if (!s || (s->flags & VEK_SYM_SYNTHETIC)) return nullptr;
    vek *owner = s->owner ? s->owner : f;
    if (!owner || !owner->target || owner->target->format_family != VEK_FLAVOUR_ELF || !owner->format_data ||
        owner->format == VEK_FORMAT_ARCHIVE)
      return nullptr;
    return reinterpret_cast<elf_symbol_rec *>(s);
  };
  elf_symbol_rec *is = elf_symbol(in, isym);
  elf_symbol_rec *os = elf_symbol(out, osym);
  if (!is || !os) return true;
  uint32_t shndx = is->internal.st_shndx;
  if (shndx == 0 || !isym->section || !vek_is_absolute_section(isym->section)) return true;

  vek_elf_file_data *id = elf_data(isym->owner ? isym->owner : in);
  uint32_t marked = shndx;
  if (shndx == id->symtab_section)
    marked = 0xffffff40;
  else if (shndx == id->dynsymtab_section)
    marked = 0xffffff41;
  else if (shndx == id->symtab_header.sh_link)
    marked = 0xffffff42;
  else if (shndx == id->file_header.e_shstrndx)
    marked = 0xffffff43;
  else
    for (const elf_shndx_rec *x = id->symtab_shndx_list; x; x = x->next)
      if (x->index == shndx) {
        marked = 0xffffff44;
        break;
      }
  os->internal.st_shndx = marked;
  return true;
}

bool _vek_elf_resize_group_sections(vek *file, vek_section_record *marker) {
  for (vek_section_record *g = file->first_section; g; g = g->next) {
    vek_elf_section_rec *ges = elf_section_data(g);
    if (!ges || ges->own_header.sh_type != SHT_GROUP) continue;
    uint64_t removed = 0;
    vek_section_record *first = ges->next_in_group;
    // A ring read from a damaged file may never come back to its first
    // member: no walk takes more steps than the file has sections.
    uint64_t steps = (uint64_t)file->num_sections + 1;
    for (vek_section_record *m = first; m && steps-- > 0;) {
      vek_elf_section_rec *mes = elf_section_data(m);
      if (!mes) break;
      auto reloc_group_bits = [&](bool only_empty) {
        uint64_t n = 0;
        for (const elf_shdr_rec *rh : {mes->rel.header, mes->rela.header})
          if (rh && (only_empty ? rh->sh_size == 0 : (rh->sh_flags & SHF_GROUP) != 0)) n += 4;
        return n;
      };
      if (m->out_section != marker && g->out_section == marker) {
        if (m->out_section) {
          if (vek_elf_section_rec *oes = elf_section_data(m->out_section)) {
            oes->own_header.sh_flags &= ~(uint64_t)SHF_GROUP;
            oes->group_name.name = nullptr;
          }
        }
      } else if (m->out_section == marker && g->out_section != marker) {
        removed += 4 + reloc_group_bits(false);
      } else {
        removed += reloc_group_bits(true);
      }
      m = mes->next_in_group;
      if (m == first) break;
    }
    if (removed == 0) continue;
    if (marker) {
      if (g->input_size == 0) g->input_size = g->size;
      g->size = g->input_size > removed ? g->input_size - removed : 0;
      if (g->size <= 4) {
        g->size = 0;
        g->flags |= VEK_SECF_EXCLUDE;
      }
    } else if (vek_section_record *o = g->out_section) {
      o->size = o->size > removed ? o->size - removed : 0;
      if (o->size <= 4) {
        o->size = 0;
        o->flags |= VEK_SECF_EXCLUDE;
      }
    }
  }
  return true;
}
