// The first half of an ELF file's layout: the file header in memory, the
// output header of every section, the section numbers with their sh_link
// and sh_info, the output symbol table, the member lists of section groups
// and the section-name table's header. File positions follow in
// elf-positions.cc.
//
// Traps: group sections are numbered before every other section so that
// they precede their members; from index 0xff00 on the section count and
// the name-table index need the extended-numbering escapes, and a symbol
// table whose index passes 0xfefe gets an SHT_SYMTAB_SHNDX companion; the
// reference counts of the name table are rebuilt from the numbered
// headers, so names of sections that went away are not written.
#include <cstring>
#include <initializer_list>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

// The output symbol table (elf-output-symtab.cc).
bool _vek_elf_make_output_symbol_table(vek *file);

namespace {

constexpr uint32_t k_name_later = 0xffffffffu;
constexpr uint32_t k_shndx_threshold = 0xfefe;
constexpr uint32_t k_max_sections = 0xffffff00u;

void unlink_section(vek *f, vek_section_record *s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    f->first_section = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    f->last_section = s->prev;
  s->next = s->prev = nullptr;
  --f->num_sections;
}

void ref_name(elf_strtab_pool *pool, const elf_shdr_rec *h) {
  if (h->sh_name != k_name_later) _vek_elf_strtab_ref(pool, h->sh_name);
}

uint32_t index_of_named(vek *f, const char *name) {
  vek_section_record *s = vek_lookup_section(f, name);
  const vek_elf_section_rec *es = s ? elf_section_data(s) : nullptr;
  return es ? (uint32_t)es->elf_index : 0;
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A section the link discarded: it is not the absolute section, but its
// output section is, and it holds neither merged contents nor only symbols.
bool discarded_by_link(const vek_section_record *s) {
  uint32_t kind = vek_section_info_kind(s);
  return !vek_is_absolute_section(s) && s->out_section && vek_is_absolute_section(s->out_section) &&
         kind != VEK_SEC_INFO_MERGE && kind != VEK_SEC_INFO_JUST_SYMS;
}

bool needs_symbol_table(const vek *f, const vek_link_params *link) {
  if (f->symbol_count != 0) return true;
  return !link && (f->file_flags & VEK_FILE_HAS_RELOC) && !(f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC));
}

bool number_sections(vek *f, vek_link_params *link) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  elf_strtab_pool *names = layout->shstrtab_pool;
  _vek_elf_strtab_clear_refs(names);
  uint32_t next = 1;

  // Group sections first, as the ELF gABI wants a group's header before
  // its members' (a linker-made group is the link's own, never written);
  // relocation counts decide VEK_FILE_HAS_RELOC.
  const bool groups = !(link && link->resolve_section_groups);
  uint64_t relocs = 0;
  for (vek_section_record *s = f->first_section, *after; s; s = after) {
    after = s->next;
    relocs += s->reloc_total;
    vek_elf_section_rec *es = elf_section_data(s);
    if (!groups || !es || es->own_header.sh_type != SHT_GROUP) continue;
    if (s->flags & VEK_SECF_LINKER_CREATED) {
      unlink_section(f, s);
      continue;
    }
    es->elf_index = (int32_t)next++;
    ref_name(names, &es->own_header);
  }
  if (relocs != 0)
    f->file_flags |= VEK_FILE_HAS_RELOC;
  else
    f->file_flags &= ~VEK_FILE_HAS_RELOC;

  // Every other section, each followed by its relocation sections.
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (es->own_header.sh_type == SHT_GROUP && groups) continue;
    es->elf_index = (int32_t)next++;
    ref_name(names, &es->own_header);
    if (es->rel.header) {
      es->rel.output_index = (int32_t)next++;
      ref_name(names, es->rel.header);
    } else {
      es->rel.output_index = 0;
    }
    if (es->rela.header) {
      es->rela.output_index = (int32_t)next++;
      ref_name(names, es->rela.header);
    } else {
      es->rela.output_index = 0;
    }
  }

  // The symbol table with its companions, then the name table. Past the
  // last ordinary section index the symbols' section indices need the
  // extended index table (SHT_SYMTAB_SHNDX).
  elf_shndx_rec *shndx = nullptr;
  d->symtab_section = 0;
  layout->strtab_index = 0;
  if (needs_symbol_table(f, link)) {
    d->symtab_section = next++;
    ref_name(names, &d->symtab_header);
    if (next > k_shndx_threshold) {
      VEK_ASSERT(d->symtab_shndx_list == nullptr);
      shndx = static_cast<elf_shndx_rec *>(vek_pool_alloc_zeroed(f, sizeof(elf_shndx_rec)));
      if (!shndx) return false;
      shndx->index = next++;
      uintptr_t name = _vek_elf_strtab_insert(names, ".symtab_shndx", false);
      if (name == ELF_STRTAB_NO_INDEX) return false;
      shndx->header.sh_name = (uint32_t)name;
      shndx->next = d->symtab_shndx_list;
      d->symtab_shndx_list = shndx;
    }
    layout->strtab_index = next++;
    ref_name(names, &d->strtab_header);
  }
  layout->shstrtab_index = next++;
  ref_name(names, &d->shstrtab_header);
  d->file_header.e_shstrndx = layout->shstrtab_index;

  // In memory the reserved section indices (SHN_ABS, SHN_COMMON and the
  // like) take the values from 0xffffff00 up, so no file has that many
  // sections.
  if (next >= k_max_sections) {
    _vek_report_error("%pB: too many sections: %u", f, next);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  d->section_count = next;
  d->file_header.e_shnum = next;

  // The table of headers, in index order.
  auto **table = static_cast<elf_shdr_rec **>(vek_pool_alloc_zeroed(f, (uint64_t)next * sizeof(elf_shdr_rec *)));
  if (!table) return false;
  table[0] = static_cast<elf_shdr_rec *>(vek_pool_alloc_zeroed(f, sizeof(elf_shdr_rec)));
  if (!table[0]) {
    vek_pool_release(f, table);
    return false;
  }
  d->section_header_table = table;
  table[layout->shstrtab_index] = &d->shstrtab_header;
  if (d->symtab_section != 0) {
    table[d->symtab_section] = &d->symtab_header;
    if (shndx && next > SHN_LORESERVE) {
      table[shndx->index] = &shndx->header;
      shndx->header.sh_link = d->symtab_section;
    }
    table[layout->strtab_index] = &d->strtab_header;
    d->symtab_header.sh_link = layout->strtab_index;
  }
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    table[es->elf_index] = &es->own_header;
    if (es->rel.output_index) table[es->rel.output_index] = es->rel.header;
    if (es->rela.output_index) table[es->rela.output_index] = es->rela.header;
  }

  // Links between sections, which are known only now that every section
  // has its index.
  const elf_backend_record *be = elf_backend_of(f);
  const uint32_t dynsym = index_of_named(f, ".dynsym");
  const uint32_t dynstr = index_of_named(f, ".dynstr");
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    for (elf_reloc_data *r : {&es->rel, &es->rela}) {
      if (!r->output_index) continue;
      r->header->sh_link = d->symtab_section;
      r->header->sh_info = (uint32_t)es->elf_index;
      r->header->sh_flags |= SHF_INFO_LINK;
    }
    elf_shdr_rec *h = &es->own_header;

    if ((h->sh_flags & SHF_LINK_ORDER) && es->linked_to) {
      vek_section_record *to = es->linked_to;
      if (discarded_by_link(to)) {
        _vek_report_error("%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'", f, s, to,
                          to->owner);
        vek_section_record *kept = _vek_elf_resolve_kept_section(to, link);
        if (!kept) {
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        to = kept;
      }
      if (!to->out_section) {
        _vek_report_error("%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'", f, s, to,
                          to->owner);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      // The absolute section, and merged or symbols-only contents a link
      // put there, have no ELF section of their own: no link.
      const vek_elf_section_rec *tes = elf_section_data(to->out_section);
      h->sh_link = vek_is_absolute_section(to->out_section) || !tes ? 0 : (uint32_t)tes->elf_index;
    }

    const char *name = s->name ? s->name : "";
    switch (h->sh_type) {
      case SHT_REL:
      case SHT_RELA: {
        if (h->sh_link == 0) {
          if (h->sh_flags & SHF_ALLOC) {
            if (dynsym) h->sh_link = dynsym;
          } else {
            h->sh_link = d->symtab_section;
          }
        }
        const char *prefix = h->sh_type == SHT_RELA ? ".rela" : ".rel";
        if (starts_with(name, prefix) && be->plt_reloc_target_hook) {
          vek_section_record *target = be->plt_reloc_target_hook(f, name + std::strlen(prefix));
          const vek_elf_section_rec *tes = target ? elf_section_data(target) : nullptr;
          if (tes) {
            h->sh_info = (uint32_t)tes->elf_index;
            h->sh_flags |= SHF_INFO_LINK;
          }
        }
        break;
      }
      case SHT_STRTAB: {
        size_t len = std::strlen(name);
        // ".stab" + X + "str" with X possibly empty (".stabstr").
        if (len >= 8 && starts_with(name, ".stab") && std::strcmp(name + len - 3, "str") == 0) {
          size_t stem = len - 3;
          auto *stab_name = static_cast<char *>(vek_pool_alloc(f, stem + 1));
          if (!stab_name) return false;
          std::memcpy(stab_name, name, stem);
          stab_name[stem] = 0;
          vek_section_record *stab = vek_lookup_section(f, stab_name);
          vek_pool_release(f, stab_name);
          if (stab && elf_section_data(stab)) {
            elf_shdr_rec *sh = &elf_section_data(stab)->own_header;
            sh->sh_link = (uint32_t)es->elf_index;
            sh->sh_entsize = 12;
          }
        }
        break;
      }
      case SHT_DYNAMIC:
      case SHT_DYNSYM:
      case SHT_GNU_verdef:
      case SHT_GNU_verneed:
        if (dynstr) h->sh_link = dynstr;
        break;
      case SHT_GNU_LIBLIST: {
        uint32_t strings = (h->sh_flags & SHF_ALLOC) ? dynstr : index_of_named(f, ".gnu.libstr");
        if (strings) h->sh_link = strings;
        break;
      }
      case SHT_HASH:
      case SHT_GNU_HASH:
      case SHT_GNU_versym:
        if (dynsym) h->sh_link = dynsym;
        break;
      case SHT_GROUP:
        h->sh_link = d->symtab_section;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool _vek_elf_is_ctf_name(const char *name) {
  return name && std::strncmp(name, ".ctf", 4) == 0 && (name[4] == 0 || name[4] == '.');
}

bool _vek_elf_prepare_file_header(vek *f, vek_link_params *) {
  vek_elf_file_data *d = elf_data(f);
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  if (!layout) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  _vek_elf_strtab_destroy(layout->shstrtab_pool);
  layout->shstrtab_pool = _vek_elf_strtab_create();
  // One name per section and the three tables of the file; relocation
  // section names come on top and grow the builder if they must.
  if (!layout->shstrtab_pool || !_vek_elf_strtab_reserve(layout->shstrtab_pool, (uintptr_t)f->num_sections + 3))
    return false;

  elf_ehdr_rec *eh = &d->file_header;
  eh->e_ident[0] = 0x7f;
  eh->e_ident[1] = 'E';
  eh->e_ident[2] = 'L';
  eh->e_ident[3] = 'F';
  eh->e_ident[EI_CLASS] = cls->class_byte;
  eh->e_ident[EI_DATA] = f->target->data_order == VEK_ENDIAN_BIG ? 2 : 1;
  eh->e_ident[EI_VERSION] = cls->version_byte;

  if (f->file_flags & VEK_FILE_DYNAMIC)
    eh->e_type = ET_DYN;
  else if (f->file_flags & VEK_FILE_EXEC_P)
    eh->e_type = ET_EXEC;
  else if (f->format == VEK_FORMAT_CORE)
    eh->e_type = ET_CORE;
  else
    eh->e_type = ET_REL;
  // A generic backend names no machine: a file of unknown architecture
  // keeps the machine a copy carried over from its input.
  if (be->machine_number != 0 || vek_arch_of(f) != VEK_ARCH_UNKNOWN)
    eh->e_machine = (uint16_t)(vek_arch_of(f) == VEK_ARCH_UNKNOWN ? EM_NONE : be->machine_number);
  eh->e_version = cls->version_byte;
  eh->e_ehsize = cls->ehdr_size;
  eh->e_phoff = 0;
  eh->e_phentsize = 0;
  eh->e_phnum = 0;
  eh->e_entry = f->entry_address;
  eh->e_shentsize = cls->shdr_size;

  struct {
    const char *name;
    elf_shdr_rec *header;
  } const fixed[] = {{".symtab", &d->symtab_header}, {".strtab", &d->strtab_header}, {".shstrtab", &d->shstrtab_header}};
  for (const auto &x : fixed) {
    uintptr_t index = _vek_elf_strtab_insert(layout->shstrtab_pool, x.name, false);
    if (index == ELF_STRTAB_NO_INDEX) return false;
    x.header->sh_name = (uint32_t)index;
  }
  return true;
}

bool _vek_elf_lay_out_file(vek *f, vek_link_params *link) {
  if (f->output_begun) return true;
  vek_elf_file_data *d = elf_data(f);
  if (!d || !d->layout_record) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);

  if (be->before_layout_hook) be->before_layout_hook(f, link);
  if (!be->file_header_hook) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!be->file_header_hook(f, link)) return false;

  elf_header_progress progress{link, false};
  for (vek_section_record *s = f->first_section; s; s = s->next) _vek_elf_prepare_section_header(f, s, &progress);
  if (progress.failed) return false;

  if (!number_sections(f, link)) return false;

  if (!link && needs_symbol_table(f, link) && !_vek_elf_make_output_symbol_table(f)) {
    _vek_elf_strtab_destroy(layout->symbol_strings);
    layout->symbol_strings = nullptr;
    return false;
  }

  if (!link) {
    bool failed = false;
    for (vek_section_record *s = f->first_section; s; s = s->next) _vek_elf_write_group_contents(f, s, &failed);
    if (failed) return false;
  }

  elf_shdr_rec *sh = &d->shstrtab_header;
  sh->sh_type = SHT_STRTAB;
  sh->sh_flags = be->strtab_section_flags;
  sh->sh_addr = 0;
  sh->sh_link = 0;
  sh->sh_info = 0;
  sh->sh_addralign = 1;
  sh->sh_entsize = 0;

  if (!_vek_elf_assign_file_positions(f, link)) {
    _vek_elf_strtab_destroy(layout->symbol_strings);
    layout->symbol_strings = nullptr;
    return false;
  }
  f->output_begun = 1;
  return true;
}
