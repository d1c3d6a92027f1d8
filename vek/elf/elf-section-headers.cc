// Output section headers: what each library section becomes in an ELF
// output (name, type, flags, address, size, alignment, entry size, and the
// header of its relocation section), the member lists of section groups,
// the two symbol rules of the output symbol table, and the matching of
// input and output sections for sh_link and sh_info.
//
// Traps: sh_addralign is the lowest set bit of the alignment and the
// address together, so a section placed below its own alignment says so;
// an alignment power above 62 cannot be represented; a debug section that
// may be compressed during a link gets its name only when the writer knows
// whether the name changes; group words are written backwards from the end
// of the buffer and must never reach the flag word.
#include <cstdio>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"

namespace {

constexpr uint32_t k_name_later = 0xffffffffu;

uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }

// ".debug_" as the writer tests it: second character 'd', seventh '_'.
bool debug_name(const char *name) {
  if (!name || name[0] == 0 || name[1] != 'd') return false;
  for (int i = 2; i < 6; ++i)
    if (name[i] == 0) return false;
  return name[6] == '_';
}

uint32_t type_default(const vek_section_record *s) { return _vek_elf_default_section_type(s->flags); }

void change_to_progbits(elf_shdr_rec *h, vek_section_record *s) {
  if (!(s->flags & VEK_SECF_ALLOC)) return;
  h->sh_type = SHT_PROGBITS;
  _vek_report_error("warning: section `%pA' type changed to PROGBITS", s);
}

void set_entry_size(vek *f, elf_shdr_rec *h) {
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  vek_elf_file_data *d = elf_data(f);
  switch (h->sh_type) {
    case SHT_RELA:
      if (elf_backend_flag(be, ELF_BF_RELA_ALLOWED)) h->sh_entsize = cls->rela_size;
      break;
    case SHT_REL:
      if (elf_backend_flag(be, ELF_BF_REL_ALLOWED)) h->sh_entsize = cls->rel_size;
      break;
    case SHT_HASH:
      h->sh_entsize = cls->hash_entry_size;
      break;
    case SHT_DYNAMIC:
      h->sh_entsize = cls->dyn_size;
      break;
    case SHT_DYNSYM:
      h->sh_entsize = cls->sizeof_sym;
      break;
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      h->sh_entsize = cls->address_bits / 8;
      break;
    case SHT_GROUP:
      h->sh_entsize = 4;
      break;
    case SHT_GNU_HASH:
      h->sh_entsize = cls->address_bits == 64 ? 0 : 4;
      break;
    case SHT_GNU_versym:
      h->sh_entsize = 2;
      break;
    case SHT_GNU_verdef:
    case SHT_GNU_verneed: {
      h->sh_entsize = 0;
      uint32_t count = h->sh_type == SHT_GNU_verdef ? d->verdef_out_count : d->verneed_out_count;
      if (h->sh_info == 0)
        h->sh_info = count;
      else
        VEK_ASSERT(count == 0 || h->sh_info == count);
      break;
    }
    default:
      break;
  }
}

// The end of the last link order of a section (its size in a link).
uint64_t last_link_order_end(const vek_section_record *s) {
  const vek_link_order_item *o = s->order_tail;
  return o ? o->offset + o->size : 0;
}

}  // namespace

void _vek_elf_prepare_section_header(vek *f, vek_section_record *s, elf_header_progress *progress) {
  if (progress->failed) return;
  vek_elf_section_rec *es = elf_section_data(s);
  if (!es) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    progress->failed = true;
    return;
  }
  elf_shdr_rec *h = &es->own_header;
  vek_elf_output_layout *layout = elf_data(f)->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  vek_link_params *link = progress->link;

  // The name goes into the name table now, except for a debug section that a
  // link may compress: its name is settled when the output is written.
  bool later = false;
  if (link && (f->file_flags & VEK_FILE_COMPRESS) && (s->flags & VEK_SECF_DEBUGGING) && debug_name(s->name)) {
    h->sh_name = k_name_later;
    later = true;
  } else {
    uintptr_t index = _vek_elf_strtab_insert(layout->shstrtab_pool, s->name, false);
    if (index == ELF_STRTAB_NO_INDEX) {
      progress->failed = true;
      return;
    }
    h->sh_name = (uint32_t)index;
  }

  // Address and size; the file offset and link are set later.
  uint32_t opb = vek_octets_per_unit(f, s);
  if ((s->flags & VEK_SECF_ALLOC) || (s->state & VEK_SECST_ADDRESS_SET))
    h->sh_addr = s->vma * opb;
  else
    h->sh_addr = 0;
  h->sh_offset = 0;
  h->sh_size = s->size;
  h->sh_link = 0;

  // The alignment is the section's, lowered to what its address allows.
  if (s->align_log2 > 62) {
    _vek_report_error("%pB: error: alignment power %d of section `%pA' is too big", f, (int)s->align_log2, s);
    vek_set_error(VEK_ERR_BAD_VALUE);
    progress->failed = true;
    return;
  }
  h->sh_addralign = lowest_set_bit(((uint64_t)1 << s->align_log2) | h->sh_addr);
  h->section = s;
  h->contents = nullptr;

  // The type comes from the section, its group flag or its flags.
  if (s->elf_type != SHT_NULL) {
    if (h->sh_type == SHT_NULL)
      h->sh_type = s->elf_type;
    else if (h->sh_type == SHT_NOBITS && s->elf_type == SHT_PROGBITS)
      change_to_progbits(h, s);
  } else if ((s->flags & VEK_SECF_GROUP) && h->sh_type == SHT_NULL) {
    h->sh_type = SHT_GROUP;
    h->sh_entsize = 4;
  } else {
    uint32_t def = type_default(s);
    if (h->sh_type == SHT_NULL)
      h->sh_type = def;
    else if (h->sh_type == SHT_NOBITS && def == SHT_PROGBITS)
      change_to_progbits(h, s);
  }

  // The entry size follows from the type.
  set_entry_size(f, h);

  // The flags are added to the bits already present, which stay.
  if (s->flags & VEK_SECF_ALLOC) h->sh_flags |= SHF_ALLOC;
  if (!(s->flags & VEK_SECF_READONLY)) h->sh_flags |= SHF_WRITE;
  if (s->flags & VEK_SECF_CODE) h->sh_flags |= SHF_EXECINSTR;
  if (s->flags & VEK_SECF_MERGE) {
    h->sh_flags |= SHF_MERGE;
    h->sh_entsize = s->entry_size;
  }
  if (s->flags & VEK_SECF_STRINGS) {
    h->sh_flags |= SHF_STRINGS;
    h->sh_entsize = s->entry_size;
  }
  if (!(s->flags & VEK_SECF_GROUP) && es->group_name.name) h->sh_flags |= SHF_GROUP;
  if (s->flags & VEK_SECF_THREAD_LOCAL) {
    h->sh_flags |= SHF_TLS;
    if (s->size == 0 && !(s->flags & VEK_SECF_CONTENTS) && s->order_tail) {
      h->sh_size = last_link_order_end(s);
      if (h->sh_size != 0) h->sh_type = SHT_NOBITS;
    }
  }
  if ((s->flags & (VEK_SECF_EXCLUDE | VEK_SECF_GROUP)) == VEK_SECF_EXCLUDE) h->sh_flags |= SHF_EXCLUDE;

  // A section with relocations gets its relocation section headers.
  if (s->flags & VEK_SECF_RELOC) {
    bool ok = true;
    if (link && (es->rel.count != 0 || es->rela.count != 0) &&
        (link->output_kind == VEK_LINK_OUTPUT_RELOCATABLE || link->emit_relocs)) {
      if (es->rel.count != 0 && !es->rel.header)
        ok = _vek_elf_init_reloc_header(f, &es->rel.header, s->name, false, later);
      if (ok && es->rela.count != 0 && !es->rela.header)
        ok = _vek_elf_init_reloc_header(f, &es->rela.header, s->name, true, later);
    } else {
      bool rela = (s->state & VEK_SECST_USE_RELA) != 0;
      ok = _vek_elf_init_reloc_header(f, rela ? &es->rela.header : &es->rel.header, s->name, rela, later);
    }
    if (!ok) {
      progress->failed = true;
      return;
    }
  }

  // The backend has the last word.
  if (be->section_header_setup_hook) {
    uint32_t before = h->sh_type;
    if (!be->section_header_setup_hook(f, h, s)) {
      progress->failed = true;
      return;
    }
    if (before == SHT_NOBITS && s->size != 0) h->sh_type = SHT_NOBITS;
  }
}

bool _vek_elf_init_reloc_header(vek *f, elf_shdr_rec **slot, const char *section_name, bool rela, bool name_later) {
  VEK_ASSERT(*slot == nullptr);
  auto *h = static_cast<elf_shdr_rec *>(vek_pool_alloc_zeroed(f, sizeof(elf_shdr_rec)));
  if (!h) return false;
  *slot = h;
  if (name_later)
    h->sh_name = k_name_later;
  else if (!_vek_elf_name_reloc_section(f, h, section_name, rela))
    return false;
  const elf_class_ops *cls = elf_class_of(f);
  h->sh_type = rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = rela ? cls->rela_size : cls->rel_size;
  h->sh_flags = 0;
  h->sh_addr = 0;
  h->sh_offset = 0;
  h->sh_size = 0;
  h->sh_addralign = (uint64_t)1 << cls->file_align_log2;
  return true;
}

bool _vek_elf_name_reloc_section(vek *f, elf_shdr_rec *h, const char *section_name, bool rela) {
  size_t length = std::strlen(section_name) + 6;
  auto *name = static_cast<char *>(vek_pool_alloc(f, length));
  if (!name) return false;
  std::snprintf(name, length, "%s%s", rela ? ".rela" : ".rel", section_name);
  uintptr_t index = _vek_elf_strtab_insert(elf_data(f)->layout_record->shstrtab_pool, name, false);
  if (index == ELF_STRTAB_NO_INDEX) return false;
  h->sh_name = (uint32_t)index;
  return true;
}

// ---------------------------------------------------------------------------
// Section groups

void _vek_elf_write_group_contents(vek *f, vek_section_record *g, bool *failed) {
  if (*failed || (g->flags & (VEK_SECF_GROUP | VEK_SECF_LINKER_CREATED)) != VEK_SECF_GROUP || g->size == 0) return;
  vek_elf_section_rec *ges = elf_section_data(g);
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  elf_shdr_rec *gh = &ges->own_header;

  // The header's info field is the signature symbol's index in the output
  // .symtab.
  if (gh->sh_info == 0) {
    vek_symbol_record *signature = ges->group_name.symbol;
    if (signature && signature->user_data.i != 0) {
      gh->sh_info = (uint32_t)signature->user_data.i;
    } else {
      vek_symbol_record *own = g->index < layout->section_symbol_count && layout->section_symbol_map
                                   ? layout->section_symbol_map[g->index]
                                   : nullptr;
      if (!own) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        *failed = true;
        return;
      }
      gh->sh_info = (uint32_t)own->user_data.i;
    }
  } else if (gh->sh_info == 0xfffffffeu) {
    // A global signature of a link: the linker entry the input group's
    // signature resolves to.
    vek_section_record *first = ges->next_in_group;
    vek_elf_section_rec *fes = first ? elf_section_data(first) : nullptr;
    vek_section_record *input_group = fes ? fes->group_section : nullptr;
    if (!input_group || !elf_section_data(input_group)) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      *failed = true;
      return;
    }
    vek *input = input_group->owner;
    vek_elf_file_data *id = elf_data(input);
    uint64_t index = elf_section_data(input_group)->own_header.sh_info;
    if (!id->bad_symtab) index -= id->symtab_header.sh_info;
    long out = id->link_symbols ? _vek_elf_link_entry_output_index(id->link_symbols[index]) : -1;
    if (out < 0) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      *failed = true;
      return;
    }
    gh->sh_info = (uint32_t)out;
  }

  // The contents go into the section's own buffer, or a new one.
  bool given = g->contents != nullptr;
  if (!given) {
    auto *buffer = static_cast<unsigned char *>(vek_pool_alloc_zeroed(f, g->size));
    if (!buffer) {
      *failed = true;
      return;
    }
    g->contents = buffer;
  }
  gh->contents = g->contents;
  unsigned char *base = g->contents;
  unsigned char *loc = base + g->size;
  const vek_format_vector *t = f->target;

  // The member indices are stored from the end backwards; the first word
  // stays for the flag word.
  auto put = [&](uint64_t word) {
    if (loc - base <= 4) {
      VEK_ASSERT(false);
      return false;
    }
    loc -= 4;
    t->hdr_store_32(word, loc);
    return true;
  };
  vek_section_record *first = ges->next_in_group;
  vek_section_record *m = first;
  bool room = true;
  // A ring read from a damaged file may never come back to its first
  // member: no walk takes more steps than its file has sections.
  uint64_t steps = first && first->owner ? (uint64_t)first->owner->num_sections + 1 : 1;
  while (m && room && steps-- > 0) {
    vek_section_record *member = given ? m : m->out_section;
    if (member && !vek_is_absolute_section(member)) {
      vek_elf_section_rec *e = elf_section_data(member);
      vek_elf_section_rec *in = elf_section_data(m);
      if (e) {
        if (e->rel.header && (given || (in && in->rel.header && (in->rel.header->sh_flags & SHF_GROUP)))) {
          e->rel.header->sh_flags |= SHF_GROUP;
          room = put((uint64_t)(uint32_t)e->rel.output_index);
        }
        if (room && e->rela.header && (given || (in && in->rela.header && (in->rela.header->sh_flags & SHF_GROUP)))) {
          e->rela.header->sh_flags |= SHF_GROUP;
          room = put((uint64_t)(uint32_t)e->rela.output_index);
        }
        if (room) room = put((uint64_t)(uint32_t)e->elf_index);
      }
    }
    vek_elf_section_rec *mes = elf_section_data(m);
    m = mes ? mes->next_in_group : nullptr;
    if (m == first) break;
  }
  if (loc - base > 4) {
    VEK_ASSERT(false);
    std::memset(base + 4, 0, (size_t)(loc - base - 4));
  }

  // The flag word says whether the group is a COMDAT group.
  t->hdr_store_32((g->flags & VEK_SECF_LINK_ONCE) ? GRP_COMDAT : 0, base);
}

// ---------------------------------------------------------------------------
// Symbol rules of the output symbol table

bool _vek_elf_symbol_is_global(vek *f, vek_symbol_record *sym) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be->symbol_is_global_hook) return be->symbol_is_global_hook(f, sym);
  return (sym->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE)) || vek_is_undefined_section(sym->section) ||
         (sym->section && (sym->section->flags & VEK_SECF_COMMON));
}

bool _vek_elf_symbol_is_dropped(const vek_symbol_record *sym) {
  if (!sym) return false;
  const vek_section_record *s = sym->section;
  if (!s) return true;
  if (sym->flags & VEK_SYM_SECTION) {
    if (!(sym->flags & VEK_SYM_SECTION_USED)) return true;
    if (s->out_offset != 0) return true;
  }
  uint32_t kind = vek_section_info_kind(s);
  return !vek_is_absolute_section(s) && s->out_section && vek_is_absolute_section(s->out_section) &&
         kind != VEK_SEC_INFO_MERGE && kind != VEK_SEC_INFO_JUST_SYMS;
}

// ---------------------------------------------------------------------------
// Matching sections of a copy

namespace {
bool headers_match(const elf_shdr_rec *a, const elf_shdr_rec *b) {
  return a->sh_type == b->sh_type && ((a->sh_flags ^ b->sh_flags) & ~(uint64_t)SHF_INFO_LINK) == 0 &&
         a->sh_addralign == b->sh_addralign && a->sh_entsize == b->sh_entsize &&
         (a->sh_type == SHT_SYMTAB || a->sh_type == SHT_STRTAB || a->sh_size == b->sh_size);
}
}  // namespace

uint32_t _vek_elf_find_matching_section(vek *output, const elf_shdr_rec *in, uint32_t hint) {
  VEK_ASSERT(in != nullptr);
  if (!in) return 0;
  vek_elf_file_data *d = elf_data(output);
  if (!d || !d->section_header_table) return 0;
  if (hint < d->section_count && d->section_header_table[hint] && headers_match(d->section_header_table[hint], in))
    return hint;
  for (uint32_t i = 1; i < d->section_count; ++i)
    if (d->section_header_table[i] && headers_match(d->section_header_table[i], in)) return i;
  return 0;
}

bool _vek_elf_copy_special_section_fields(const vek *input, vek *output, const elf_shdr_rec *in, elf_shdr_rec *out,
                                          uint32_t number) {
  if (out->sh_type == SHT_NOBITS) {
    if (out->sh_link == 0) out->sh_link = in->sh_link;
    if (out->sh_info == 0) out->sh_info = in->sh_info;
    return true;
  }
  const elf_backend_record *be = elf_backend_of(output);
  if (be->special_section_fields_hook && be->special_section_fields_hook(input, output, in, out)) return true;

  const vek_elf_file_data *id = elf_data(input);
  bool link_set = false;
  bool info_set = false;
  if (in->sh_link != 0) {
    if (in->sh_link >= id->section_count) {
      _vek_report_error("%pB: invalid sh_link field (%d) in section number %d", input, (int)in->sh_link,
                        (int)number);
      return false;
    }
    uint32_t index = _vek_elf_find_matching_section(output, id->section_header_table[in->sh_link], in->sh_link);
    if (index != 0) {
      out->sh_link = index;
      link_set = true;
    } else {
      _vek_report_error("%pB: failed to find link section for section %d", output, (int)number);
    }
  }
  if (in->sh_info != 0) {
    if (in->sh_flags & SHF_INFO_LINK) {
      uint32_t index = 0;
      if (in->sh_info < id->section_count && id->section_header_table[in->sh_info])
        index = _vek_elf_find_matching_section(output, id->section_header_table[in->sh_info], in->sh_info);
      if (index != 0) {
        out->sh_info = index;
        out->sh_flags |= SHF_INFO_LINK;
        info_set = true;
      } else {
        _vek_report_error("%pB: failed to find info section for section %d", output, (int)number);
        return link_set;
      }
    } else {
      out->sh_info = in->sh_info;
      info_set = true;
    }
  }
  return link_set || info_set;
}
