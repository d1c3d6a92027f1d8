// The ELF final link: once symbols are resolved, the dynamic sections
// sized and the output laid out in memory, it removes what must not reach
// the output, counts each output section's relocations, places the file,
// writes .symtab (locals first, as ELF requires), relocates and copies
// every input, renumbers and sorts the output relocations, fills in the
// .dynamic tag values and writes the linker-made sections, the import
// library, the stabs strings, .eh_frame_hdr, .sframe and the object
// attributes.
//
// A linker-made section the link needs (the symbol table, .dynamic) that
// is missing is reported as an internal inconsistency and fails the link:
// nothing is written from a half-built state.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-link-final.h"
#include "vek/elf/elf-link-size.h"
#include "vek/syms.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-sframe.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/stabs.h"

namespace {

const char *class_name(uint32_t bits) {
  return bits == 64 ? "ELFCLASS64" : bits == 32 ? "ELFCLASS32" : "ELFCLASSNONE";
}

bool is_ctf(const char *name) { return std::strncmp(name, ".ctf", 4) == 0 && (name[4] == 0 || name[4] == '.'); }

void remove_output_section(vek *output, vek_section_record *s) {
  s->flags |= VEK_SECF_EXCLUDE;
  if (s->prev)
    s->prev->next = s->next;
  else if (output->first_section == s)
    output->first_section = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else if (output->last_section == s)
    output->last_section = s->prev;
  s->next = s->prev = nullptr;
  if (output->num_sections) --output->num_sections;
}

// The scratch buffers, sized once for the largest input.
struct sizes {
  uint64_t contents = 0;
  uint64_t external_relocs = 0;
  uint64_t internal_relocs = 0;
  uint64_t symbols = 0;
  uint64_t shndx = 0;
  // The first linked section whose contents or relocation tables lie past
  // the end of its file (a damaged header): the link is refused before
  // anything is sized by them.
  vek_section_record *unreadable = nullptr;
  bool unreadable_contents = false;
};

bool output_kind_pic(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
}

// Counts the relocations output section O will carry (by REL and RELA
// kind, for its relocation sections) and raises the scratch-buffer sizes
// to what its inputs need; every input section met is marked as linked.
void count_section(vek *output, vek_link_params *info, vek_section_record *o, bool emit_relocs, sizes *z,
                   bool *merged) {
  const elf_backend_record *be = elf_backend_of(output);
  const bool maps = (be->backend_flag_word & ELF_BF_CONTENTS_MMAP_OK) != 0;
  vek_elf_section_rec *oes = elf_section_data(o);
  uint64_t total = 0;
  if (oes) {
    oes->rel.count = 0;
    oes->rela.count = 0;
  }
  const bool o_rela = (o->state & VEK_SECST_USE_RELA) != 0 ||
                      ((be->backend_flag_word & ELF_BF_RELA_BY_DEFAULT) != 0);
  for (vek_link_order_item *p = o->order_head; p; p = p->next) {
    uint64_t count = 0, extra = 0;
    vek_section_record *s = nullptr;
    if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) {
      count = 1;
    } else if (p->kind == VEK_LO_INPUT_SECTION) {
      s = p->u.input_section;
      s->state |= VEK_SECST_LINKER_MARK;
      if (s->flags & VEK_SECF_MERGE) *merged = true;
      // Only contents that are read need room in the scratch buffer. A
      // section whose file cannot hold its size (a damaged header) sizes
      // nothing: the link is refused once the sections are counted.
      const bool implausible =
          (s->flags & VEK_SECF_CONTENTS) && s->owner && vek_section_size_implausible(s->owner, s);
      if (implausible && !z->unreadable) {
        z->unreadable = s;
        z->unreadable_contents = true;
      }
      if (!(maps && vek_section_codec(s) == 0 && !(s->flags & VEK_SECF_LINKER_CREATED) &&
            s->input_size == s->size) &&
          (s->flags & VEK_SECF_CONTENTS) && !implausible) {
        if (s->input_size > z->contents) z->contents = s->input_size;
        if (s->size > z->contents) z->contents = s->size;
      }
      vek *in = s->owner;
      if (in && in->target->format_family == VEK_FLAVOUR_ELF && elf_data(in) && in->format == VEK_FORMAT_OBJECT &&
          !(in->file_flags & VEK_FILE_DYNAMIC)) {
        vek_elf_file_data *d = elf_data(in);
        const elf_shdr_rec *sh = &d->symtab_header;
        uint64_t all = sh->sh_entsize ? sh->sh_size / sh->sh_entsize : 0;
        uint64_t locals = d->bad_symtab ? all : (sh->sh_info < all ? sh->sh_info : all);
        if (_vek_elf_headers_fit_file(in, {sh})) {
          if (locals > z->symbols) z->symbols = locals;
          if (d->symtab_shndx_list && locals > z->shndx) z->shndx = locals;
        }
        vek_elf_section_rec *es = elf_section_data(s);
        const uint32_t type = es ? es->own_header.sh_type : 0;
        const bool unreadable =
            (s->flags & VEK_SECF_RELOC) && es && !_vek_elf_headers_fit_file(in, {es->rel.header, es->rela.header});
        if (unreadable && !z->unreadable) z->unreadable = s;
        if (type == SHT_REL || type == SHT_RELA || unreadable) {
          count = 0;
        } else if (emit_relocs) {
          count = s->reloc_total;
          if (be->count_extra_relocs_hook) extra = be->count_extra_relocs_hook(s);
        } else if (be->count_relocs_hook) {
          count = be->count_relocs_hook(info, s);
        }
        if ((s->flags & VEK_SECF_RELOC) && es && !unreadable) {
          if (!maps) {
            uint64_t ext = (es->rel.header ? es->rel.header->sh_size : 0) +
                           (es->rela.header ? es->rela.header->sh_size : 0);
            if (ext > z->external_relocs) z->external_relocs = ext;
          }
          if (s->reloc_total > z->internal_relocs) z->internal_relocs = s->reloc_total;
        }
        if (count != 0 && oes) {
          total += count + extra;
          if (emit_relocs && es) {
            bool any = false;
            for (int k = 0; k < 2; ++k) {
              elf_shdr_rec *ih = k ? es->rela.header : es->rel.header;
              if (!ih) continue;
              any = true;
              uint64_t n = ih->sh_entsize ? ih->sh_size / ih->sh_entsize : 0;
              (k ? oes->rela.count : oes->rel.count) += (uint32_t)(n + extra);
            }
            if (!any) (o_rela ? oes->rela.count : oes->rel.count) += (uint32_t)(count + extra);
          } else {
            (o_rela ? oes->rela.count : oes->rel.count) += (uint32_t)(count + extra);
          }
        }
        continue;
      }
    }
    if (count != 0 && oes) {
      total += count + extra;
      (o_rela ? oes->rela.count : oes->rel.count) += (uint32_t)(count + extra);
    }
  }
  o->reloc_total = (uint32_t)total;
  if (total)
    o->flags |= VEK_SECF_RELOC;
  else
    o->flags &= ~(uint32_t)VEK_SECF_RELOC;
  if (!(o->flags & VEK_SECF_ALLOC) && !(o->state & VEK_SECST_ADDRESS_SET)) o->vma = o->lma = 0;
}

// Whether .dynsym can hold section index SHNDX: it has no extended-index
// table, so an index from 0xff00 up to the reserved ones cannot be written.
bool representable(vek *output, uint32_t shndx) {
  if (shndx >= SHN_LORESERVE && shndx < 0xffffff00u) {
    _vek_report_error("%pB: too many sections: %d (>= %d)", output, (int)elf_data(output)->section_count,
                      (int)SHN_LORESERVE);
    vek_set_error(VEK_ERR_NONREPRESENTABLE);
    return false;
  }
  return true;
}

bool write_local_dynsyms(elf_final_link_state *f, vek_elf_link_table *t) {
  vek *output = f->output;
  vek_link_params *info = f->info;
  const elf_class_ops *cls = elf_class_of(output);
  vek_section_record *dynsym = t->sec_dynsym;
  vek_section_record *odyn = dynsym->out_section;
  elf_shdr_rec *oh = elf_section_header(odyn);
  if (oh) oh->sh_info = (uint32_t)(t->local_dynsym_count + 1);
  auto put = [&](int64_t index, const elf_sym_rec *sym) {
    if (index < 0 || !dynsym->contents || (uint64_t)(index + 1) * cls->sizeof_sym > dynsym->size) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (info->callbacks && info->callbacks->on_ctf_dynamic_symbol)
      info->callbacks->on_ctf_dynamic_symbol(info, (uint64_t)index, sym);
    cls->symbol_out(output, sym, dynsym->contents + (uint64_t)index * cls->sizeof_sym, nullptr);
    return true;
  };
  if (output_kind_pic(info) || t->relocatable_executable) {
    for (vek_section_record *s = output->first_section; s; s = s->next) {
      vek_elf_section_rec *es = elf_section_data(s);
      if (!es || es->dynsym_index <= 0) continue;
      elf_sym_rec sym{};
      sym.st_info = STT_SECTION;
      sym.st_shndx = (uint32_t)es->elf_index;
      VEK_ASSERT(es->elf_index > 0);
      if (!representable(output, sym.st_shndx)) return false;
      sym.st_value = s->vma;
      if (!put(es->dynsym_index, &sym)) return false;
    }
  }
  for (elf_local_dynsym *l = t->local_dynsyms; l; l = l->next) {
    elf_sym_rec sym = l->symbol;
    sym.st_other &= ~3u;
    vek_section_record *s = vek_elf_section_of_index(l->input, l->symbol.st_shndx);
    vek_section_record *os = s ? s->out_section : nullptr;
    if (!os) {
      sym.st_shndx = SHN_UNDEF;
    } else {
      sym.st_shndx = (uint32_t)elf_section_data(os)->elf_index;
      if (!representable(output, sym.st_shndx)) return false;
      sym.st_value = os->vma + s->out_offset + l->symbol.st_value;
    }
    if (!put(l->dynsym_index, &sym)) return false;
  }
  return true;
}

vek_section_record *dyn_owner_section(vek_elf_link_table *t, const char *name) {
  return t->dyn_owner ? vek_lookup_section(t->dyn_owner, name) : nullptr;
}

// The dynamic relocations of type WANT (SHT_REL or SHT_RELA) that DT_REL(A)
// and DT_REL(A)SZ describe: their size, and in *LOW their lowest address
// (0 without any). .rel(a).plt is left out when DT_JMPREL describes it.
uint64_t dynamic_reloc_extent(vek *output, vek_elf_link_table *t, uint32_t want, uint64_t *low) {
  const elf_backend_record *be = elf_backend_of(output);
  uint64_t size = 0;
  *low = ~0ull;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    elf_shdr_rec *oh = elf_section_header(o);
    if (!oh || oh->sh_type != want || !(o->flags & VEK_SECF_ALLOC)) continue;
    size += o->size;
    if (o->vma < *low) *low = o->vma;
  }
  if (*low == ~0ull) *low = 0;
  if ((be->backend_flag_word & ELF_BF_FLAG_BIT_7) && t->sec_rel_plt && t->sec_rel_plt->out_section) {
    elf_shdr_rec *ph = elf_section_header(t->sec_rel_plt->out_section);
    if (ph && ph->sh_type == want) {
      size -= t->sec_rel_plt->size;
      if (size == 0)
        *low = 0;
      else if (*low == t->sec_rel_plt->out_section->vma)
        *low += t->sec_rel_plt->size;
    }
  }
  return size;
}

// The sizing reserved DT_REL(A), DT_REL(A)SZ and DT_REL(A)ENT while
// relocations were still counted there; when none is left (all relative
// relocations went to .relr.dyn, say) the entries would describe nothing
// at address 0. They are taken out: the later entries move up and the
// freed ones at the end become DT_NULL.
void drop_empty_reloc_tags(vek *output, vek_elf_link_table *t, vek_section_record *dyn) {
  const elf_class_ops *cls = elf_class_of(output);
  uint64_t low = 0;
  const bool no_rela = dynamic_reloc_extent(output, t, SHT_RELA, &low) == 0;
  const bool no_rel = dynamic_reloc_extent(output, t, SHT_REL, &low) == 0;
  if (!no_rela && !no_rel) return;
  const uint64_t entries = dyn->size / cls->dyn_size;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    elf_dyn_rec d;
    cls->dyn_in(output, dyn->contents + i * cls->dyn_size, &d);
    if ((no_rela && (d.d_tag == DT_RELA || d.d_tag == DT_RELASZ || d.d_tag == DT_RELAENT)) ||
        (no_rel && (d.d_tag == DT_REL || d.d_tag == DT_RELSZ || d.d_tag == DT_RELENT)))
      continue;
    if (kept != i) std::memcpy(dyn->contents + kept * cls->dyn_size, dyn->contents + i * cls->dyn_size, cls->dyn_size);
    ++kept;
  }
  const elf_dyn_rec null{DT_NULL, 0};
  for (; kept < entries; ++kept) cls->dyn_out(output, &null, dyn->contents + kept * cls->dyn_size);
}

// Fills in the values of the .dynamic tags the sizing reserved: DT_NULL
// slots become DT_RELACOUNT and the DT_RELR tags, the others take the
// addresses and sizes of their sections.
bool fill_dynamic_tags(elf_final_link_state *f, vek_elf_link_table *t, uint64_t relative_count,
                       vek_section_record *sorted) {
  vek *output = f->output;
  vek_link_params *info = f->info;
  const elf_class_ops *cls = elf_class_of(output);
  vek_section_record *dyn = t->sec_dynamic;
  if (!dyn || !dyn->contents) {
    VEK_ASSERT(dyn != nullptr && dyn->contents != nullptr);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  drop_empty_reloc_tags(output, t, dyn);
  uint64_t relr_entsize = 0;
  if (t->sec_relr && t->sec_relr->out_section && t->sec_relr->size) {
    elf_shdr_rec *rh = elf_section_header(t->sec_relr->out_section);
    relr_entsize = rh ? rh->sh_entsize : 0;
    if (relr_entsize == 0) {
      relr_entsize = cls->address_bits / 8;
      if (rh) rh->sh_entsize = relr_entsize;
    }
  }
  const uint64_t entries = dyn->size / cls->dyn_size;
  for (uint64_t i = 0; i < entries; ++i) {
    unsigned char *p = dyn->contents + i * cls->dyn_size;
    elf_dyn_rec d;
    cls->dyn_in(output, p, &d);
    const char *name = nullptr;
    bool store = true;
    switch (d.d_tag) {
      case DT_NULL:
        if (relative_count && sorted) {
          elf_shdr_rec *sh = elf_section_header(sorted);
          uint32_t type = sh ? sh->sh_type : 0;
          if (type == SHT_RELA || type == SHT_REL) {
            d.d_tag = type == SHT_RELA ? DT_RELACOUNT : DT_RELCOUNT;
            d.d_un = relative_count;
            relative_count = 0;
            break;
          }
          store = false;
          relative_count = 0;
          break;
        }
        if (relr_entsize) {
          if (entries - i >= 3) {
            elf_dyn_rec a{DT_RELR, t->sec_relr->out_section->vma + t->sec_relr->out_offset};
            elf_dyn_rec b{DT_RELRSZ, t->sec_relr->size};
            elf_dyn_rec c{DT_RELRENT, relr_entsize};
            cls->dyn_out(output, &a, p);
            cls->dyn_out(output, &b, p + cls->dyn_size);
            cls->dyn_out(output, &c, p + 2 * cls->dyn_size);
            i += 2;
          }
          relr_entsize = 0;
          store = false;
          break;
        }
        store = false;
        break;
      case DT_INIT:
      case DT_FINI: {
        const char *fn = d.d_tag == DT_INIT ? info->init_function : info->fini_function;
        vek_link_sym *h = fn ? vek_link_table_find(info->link_table, fn, false, false, true) : nullptr;
        if (h && (h->kind == VEK_LS_DEFINED || h->kind == VEK_LS_DEF_WEAK)) {
          vek_section_record *s = h->u2.section;
          d.d_un = s && s->out_section ? h->u3.value + s->out_section->vma + s->out_offset : 0;
        } else {
          store = false;
        }
        break;
      }
      case DT_PREINIT_ARRAYSZ:
      case DT_INIT_ARRAYSZ:
      case DT_FINI_ARRAYSZ:
      case DT_PREINIT_ARRAY:
      case DT_INIT_ARRAY:
      case DT_FINI_ARRAY: {
        name = d.d_tag == DT_PREINIT_ARRAYSZ || d.d_tag == DT_PREINIT_ARRAY ? ".preinit_array"
               : d.d_tag == DT_INIT_ARRAYSZ || d.d_tag == DT_INIT_ARRAY     ? ".init_array"
                                                                               : ".fini_array";
        vek_section_record *o = vek_lookup_section(output, name);
        if (!o) {
          _vek_report_error("could not find section %s", name);
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        if (d.d_tag == DT_PREINIT_ARRAY || d.d_tag == DT_INIT_ARRAY || d.d_tag == DT_FINI_ARRAY) {
          d.d_un = o->vma;
        } else {
          if (o->size == 0) _vek_report_error("warning: %s section has zero size", name);
          d.d_un = o->size;
        }
        break;
      }
      case DT_HASH:
      case DT_GNU_HASH:
      case DT_STRTAB:
      case DT_SYMTAB:
      case DT_VERDEF:
      case DT_VERNEED:
      case DT_VERSYM: {
        name = d.d_tag == DT_HASH       ? ".hash"
               : d.d_tag == DT_GNU_HASH ? ".gnu.hash"
               : d.d_tag == DT_STRTAB   ? ".dynstr"
               : d.d_tag == DT_SYMTAB   ? ".dynsym"
               : d.d_tag == DT_VERDEF   ? ".gnu.version_d"
               : d.d_tag == DT_VERNEED  ? ".gnu.version_r"
                                          : ".gnu.version";
        vek_section_record *s = dyn_owner_section(t, name);
        if (!s || !s->out_section || vek_is_absolute_section(s->out_section)) {
          _vek_report_error("could not find section %s", name);
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        elf_shdr_rec *oh = elf_section_header(s->out_section);
        if (oh && oh->sh_type == SHT_NOTE) {
          _vek_report_error("warning: section '%s' is being made into a note", name);
          vek_set_error(VEK_ERR_NONREPRESENTABLE);
          return false;
        }
        d.d_un = s->out_section->vma + s->out_offset;
        break;
      }
      case DT_REL:
      case DT_RELSZ:
      case DT_RELA:
      case DT_RELASZ: {
        uint64_t low = 0;
        const uint64_t size =
            dynamic_reloc_extent(output, t, d.d_tag == DT_REL || d.d_tag == DT_RELSZ ? SHT_REL : SHT_RELA, &low);
        d.d_un = d.d_tag == DT_REL || d.d_tag == DT_RELA ? low : size;
        break;
      }
      default:
        store = false;
        break;
    }
    if (store) cls->dyn_out(output, &d, p);
  }
  return true;
}

bool has_textrel(vek *output, vek_section_record *dyn) {
  const elf_class_ops *cls = elf_class_of(output);
  for (uint64_t off = 0; dyn->contents && off + cls->dyn_size <= dyn->size; off += cls->dyn_size) {
    elf_dyn_rec d;
    cls->dyn_in(output, dyn->contents + off, &d);
    if (d.d_tag == DT_TEXTREL) return true;
  }
  return false;
}

// Writes the linker-made sections of the dynamic object at their output
// offsets; .dynstr comes from its string builder.
bool write_dynamic_sections(elf_final_link_state *f, vek_elf_link_table *t) {
  vek *output = f->output;
  vek *dyn_owner = t->dyn_owner;
  vek_section_record *hdr = _vek_elf_link_eh_frame_hdr_section(f->info);
  vek_section_record *stabstr = t->stab_state.stabstr;
  for (vek_section_record *s = dyn_owner->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_CONTENTS) || s->size == 0 || !s->out_section ||
        vek_is_absolute_section(s->out_section) || !(s->flags & VEK_SECF_LINKER_CREATED) || s == stabstr ||
        s == hdr)
      continue;
    if (std::strcmp(s->name, ".dynstr") == 0) {
      elf_shdr_rec *oh = elf_section_header(s->out_section);
      if (!oh || !t->dynstr) continue;
      if (oh->sh_offset > (uint64_t)INT64_MAX || vek_io_seek(output, (int64_t)oh->sh_offset, SEEK_SET) != 0 ||
          !_vek_elf_strtab_write(output, t->dynstr))
        return false;
      continue;
    }
    if (!s->contents) continue;
    uint32_t opb = vek_octets_per_unit(output, s->out_section);
    if (!vek_section_put_bytes(output, s->out_section, s->contents, s->out_offset * (opb ? opb : 1), s->size))
      return false;
  }
  return true;
}

bool build_import_library(vek *output, vek_link_params *info) {
  vek *lib = info->implib_output;
  const elf_backend_record *be = elf_backend_of(output);
  bool ok = vek_declare_format(lib, VEK_FORMAT_OBJECT);
  if (ok) {
    lib->entry_address = 0;
    lib->file_flags = output->file_flags & ~(uint32_t)(VEK_FILE_HAS_RELOC | VEK_FILE_EXEC_P);
    vek_set_arch_record(lib, output->arch);
  }
  vek_symbol_record **symbols = nullptr;
  int64_t count = 0;
  if (ok) {
    int64_t bound = output->target->symbol_storage_bound(output);
    ok = bound >= 0;
    if (ok) {
      symbols = static_cast<vek_symbol_record **>(vek_heap_alloc((uint64_t)bound ? (uint64_t)bound : 8));
      ok = symbols != nullptr;
    }
    if (ok) {
      count = output->target->fill_symbol_table(output, symbols);
      ok = count >= 0;
    }
  }
  if (ok) {
    uint32_t kept;
    if (be->implib_filter_hook) {
      kept = be->implib_filter_hook(lib, info, symbols, (uint32_t)count);
    } else {
      kept = 0;
      for (int64_t i = 0; i < count; ++i) {
        vek_symbol_record *s = symbols[i];
        if ((s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) && s->section && !vek_is_undefined_section(s->section))
          symbols[kept++] = s;
      }
    }
    if (kept == 0) {
      vek_set_error(VEK_ERR_NO_SYMBOLS);
      _vek_report_error("%pB: no symbol found for import library", lib);
      ok = false;
    } else {
      for (uint32_t i = 0; i < kept; ++i) {
        vek_symbol_record *s = symbols[i];
        vek_symbol_record *n = lib->target->new_symbol(lib);
        if (!n) {
          ok = false;
          break;
        }
        n->name = s->name;
        n->flags = s->flags;
        n->value = s->value + (s->section ? s->section->vma : 0);
        n->section = &vek_absolute_section;
        if (lib->target->format_family == VEK_FLAVOUR_ELF) {
          auto *e = reinterpret_cast<elf_symbol_rec *>(n);
          e->internal.st_shndx = SHN_INTERNAL_ABS;
        }
        symbols[i] = n;
      }
      if (ok) ok = vek_install_output_symbols(lib, symbols, kept);
      if (ok) ok = _vek_elf_copy_private_file_data(output, lib);
      if (ok) ok = vek_close_handle(lib);
      info->implib_output = nullptr;
    }
  }
  std::free(symbols);
  if (!ok) _vek_report_error("%pB: failed to generate import library", lib);
  return ok;
}

// What the steps of one final link share.
struct final_link {
  vek *output;
  vek_link_params *info;
  vek_elf_link_table *t;
  const elf_backend_record *be;
  const elf_class_ops *cls;
  vek_elf_file_data *od;
  bool relocatable;
  bool dynamic;      // the link made dynamic sections
  bool emit_relocs;  // the output keeps the input relocations
  bool no_symtab;    // everything is stripped and no relocation needs a symbol
  elf_final_link_state f{};
  sizes z;
  bool merged = false;  // some input section is mergeable
  // The output's object-attribute section, written last from the merged
  // attributes.
  vek_section_record *attr_section = nullptr;

  final_link(vek *o, vek_link_params *l, vek_elf_link_table *table)
      : output(o), info(l), t(table), be(elf_backend_of(o)), cls(elf_class_of(o)), od(elf_data(o)),
        relocatable(l->output_kind == VEK_LINK_OUTPUT_RELOCATABLE), dynamic(table->dynamic_sections_made),
        emit_relocs(relocatable || l->emit_relocs), no_symtab(l->strip_mode == 3 && !emit_relocs) {
    f.info = l;
    f.output = o;
  }
};

void free_local_names(elf_final_link_state *f) {
  if (!f->local_names) return;
  vek_hash_dispose(f->local_names);
  std::free(f->local_names);
  f->local_names = nullptr;
}

// Whatever a failed link leaves: the output-symbol buffer, the scratch
// state and the hash of local names.
void final_abandon(final_link &fl) {
  std::free(fl.t->symtab_buffer);
  fl.t->symtab_buffer = nullptr;
  fl.t->symtab_buffer_slots = 0;
  _vek_elf_final_link_release(fl.output, &fl.f);
  free_local_names(&fl.f);
}

// A position-independent output is a dynamic object. The .strtab builder
// is made first; a dynamic link writes .hash chains and .gnu.version
// entries as it writes the dynamic symbols.
bool final_begin(final_link &fl) {
  if (output_kind_pic(fl.info)) fl.output->file_flags |= VEK_FILE_DYNAMIC;
  fl.f.symbol_strings = _vek_elf_strtab_create();
  if (!fl.f.symbol_strings) return false;
  if (fl.dynamic && fl.t->dyn_owner) {
    fl.f.hash_section = vek_lookup_section(fl.t->dyn_owner, ".hash");
    fl.f.versym_section = vek_lookup_section(fl.t->dyn_owner, ".gnu.version");
  }
  return true;
}

// The object-attribute sections are not copied from the inputs: the output
// one is sized from the merged attributes (and written last), or removed
// when empty, as is an empty group section. Symbols of removed sections
// move elsewhere.
bool final_settle_attributes_and_groups(final_link &fl) {
  vek *output = fl.output;
  bool removed = false;
  for (vek_section_record *o = output->first_section, *next; o; o = next) {
    next = o->next;
    const char *aname = fl.be->attr_section_name;
    if ((aname && std::strcmp(o->name, aname) == 0) || std::strcmp(o->name, ".gnu.attributes") == 0) {
      for (vek_link_order_item *p = o->order_head; p; p = p->next)
        if (p->kind == VEK_LO_INPUT_SECTION) p->u.input_section->flags &= ~(uint32_t)VEK_SECF_CONTENTS;
      o->size = vek_elf_obj_attr_section_size(output);
      o->order_head = o->order_tail = nullptr;
      if (o->size) {
        fl.attr_section = o;
      } else {
        remove_output_section(output, o);
        removed = true;
      }
    } else if ((o->flags & VEK_SECF_GROUP) && o->size == 0) {
      remove_output_section(output, o);
      removed = true;
    }
  }
  if (removed) _vek_fix_dropped_section_symbols(output, fl.info);
  return true;
}

// Counts the relocations each output section will carry and sizes the
// scratch buffers for the largest input; an input whose contents or
// relocations lie past the end of its file refuses the link here, before
// anything is sized by it.
bool final_count_relocations(final_link &fl) {
  sizes &z = fl.z;
  if (fl.be->backend_flag_word & ELF_BF_CONTENTS_MMAP_OK) z.contents = z.external_relocs = vek_mmap_threshold();
  for (vek_section_record *o = fl.output->first_section; o; o = o->next)
    count_section(fl.output, fl.info, o, fl.emit_relocs, &z, &fl.merged);
  if (z.unreadable) {
    if (z.unreadable_contents)
      _vek_report_error("error: %pB(%pA) is too large (%#lx bytes)", z.unreadable->owner, z.unreadable,
                        (unsigned long)vek_section_read_limit(z.unreadable->owner, z.unreadable));
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  // Symbols in merged sections move to their kept copies.
  if (!fl.relocatable && fl.merged)
    vek_link_table_walk(fl.info->link_table, _vek_elf_symbol_to_merged_offset, fl.output);
  return true;
}

// Assigns file positions. A symbol count of one asks the layout for a
// symbol table; the real count starts again from zero as symbols are
// written.
bool final_lay_out(final_link &fl) {
  vek *output = fl.output;
  if (!fl.no_symtab) output->symbol_count = 1;
  VEK_ASSERT(!output->output_begun);
  if (!_vek_elf_lay_out_file(output, fl.info)) return false;
  output->symbol_count = 0;
  if (!fl.no_symtab && fl.od->symtab_section == 0) {
    // The layout made no symbol table although one was asked for.
    VEK_ASSERT(fl.od->symtab_section != 0);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  return true;
}

// Sizes the output relocation sections and clears the counts the inputs
// fill again. A section compressed after the link has no file position yet
// and collects its contents in memory (CTF sections are written by their
// own emitter).
bool final_prepare_output_sections(final_link &fl) {
  for (vek_section_record *o = fl.output->first_section; o; o = o->next) {
    vek_elf_section_rec *oes = elf_section_data(o);
    if (!oes) continue;
    if (o->flags & VEK_SECF_RELOC) {
      if (!_vek_elf_size_reloc_section(fl.output, &oes->rel) || !_vek_elf_size_reloc_section(fl.output, &oes->rela))
        return false;
    }
    o->target_index = 0;
    oes->rel.count = 0;
    oes->rela.count = 0;
    if (oes->own_header.sh_offset == ~0ull && !is_ctf(o->name)) {
      if (oes->own_header.contents) {
        _vek_internal_abort(__FILE__, __LINE__, "vek_elf_final_link");
      }
      oes->own_header.contents = static_cast<unsigned char *>(vek_heap_alloc(oes->own_header.sh_size));
      if (!oes->own_header.contents && oes->own_header.sh_size) return false;
    }
  }
  return true;
}

// Starts .symtab: its header, the buffer that collects symbols in their
// final order, the extended section indexes of an output with too many
// sections, then the null symbol and, where the output keeps them or
// relocations need them, one section symbol per output section.
bool final_start_symtab(final_link &fl) {
  vek *output = fl.output;
  const elf_class_ops *cls = fl.cls;
  vek_elf_file_data *od = fl.od;
  elf_final_link_state &f = fl.f;
  elf_shdr_rec *symtab = &od->symtab_header;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = cls->sizeof_sym;
  symtab->sh_addralign = (uint64_t)1 << cls->file_align_log2;
  symtab->sh_size = 0;
  {
    uint64_t slots = fl.z.symbols > 20 ? fl.z.symbols : 20;
    std::free(fl.t->symtab_buffer);
    fl.t->symtab_buffer = vek_heap_alloc(slots * sizeof(elf_output_symbol_row));
    if (!fl.t->symtab_buffer) return false;
    fl.t->symtab_buffer_slots = slots;
  }
  if (od->section_count > SHN_LORESERVE) f.symtab_shndx = nullptr;
  else f.symtab_shndx = reinterpret_cast<uint32_t *>(~(uintptr_t)0);
  if (od->section_count > SHN_LORESERVE) {
    f.symtab_shndx = static_cast<uint32_t *>(vek_heap_alloc_zeroed(4));
    if (!f.symtab_shndx) return false;
  }
  if (fl.no_symtab) return true;
  _vek_elf_place_section_in_file(symtab, od->layout_record->next_file_position, true, cls->file_align_log2);
  elf_sym_rec null_sym{};
  null_sym.st_shndx = SHN_UNDEF;
  if (_vek_elf_output_symbol(&f, nullptr, &null_sym, &vek_undefined_section, nullptr) != 1) return false;
  if (output->target->keeps_section_symbols || fl.emit_relocs) {
    for (uint32_t i = 1; i < od->section_count; ++i) {
      elf_shdr_rec *h = od->section_header_table[i];
      vek_section_record *o = h ? h->section : nullptr;
      if (!o || o->owner != output) continue;
      elf_sym_rec sym{};
      sym.st_info = STT_SECTION;
      sym.st_shndx = i;
      sym.st_value = fl.relocatable ? 0 : o->vma;
      const char *name =
          fl.be->name_section_symbols_hook && fl.be->name_section_symbols_hook(output) ? o->name : nullptr;
      if (_vek_elf_output_symbol(&f, name, &sym, o, nullptr) != 1) return false;
      o->target_index = (int32_t)(output->symbol_count - 1);
    }
  }
  if (fl.be->local_section_symbols_only_hook && fl.be->local_section_symbols_only_hook(output))
    symtab->sh_info = (uint32_t)output->symbol_count;
  return true;
}

// The scratch buffers every input is relocated in, each sized once for
// the largest input.
bool final_allocate_scratch(final_link &fl) {
  elf_final_link_state &f = fl.f;
  const sizes &z = fl.z;
  f.symbol_capacity = z.symbols;
  f.reloc_capacity = z.internal_relocs;
  f.contents_capacity = z.contents;
  f.external_relocs_capacity = z.external_relocs;
  const uint32_t per = fl.cls->relocs_per_external ? fl.cls->relocs_per_external : 1;
  f.contents = static_cast<unsigned char *>(vek_heap_alloc(z.contents ? z.contents : 1));
  f.external_relocs = vek_heap_alloc(z.external_relocs ? z.external_relocs : 1);
  f.internal_relocs =
      static_cast<elf_rela_rec *>(vek_heap_alloc((z.internal_relocs ? z.internal_relocs : 1) * per * sizeof(elf_rela_rec)));
  f.external_syms = vek_heap_alloc((z.symbols ? z.symbols : 1) * fl.cls->sizeof_sym);
  f.internal_syms = static_cast<elf_sym_rec *>(vek_heap_alloc((z.symbols ? z.symbols : 1) * sizeof(elf_sym_rec)));
  f.local_indexes = static_cast<int64_t *>(vek_heap_alloc((z.symbols ? z.symbols : 1) * sizeof(int64_t)));
  f.local_sections = static_cast<vek_section_record **>(
      vek_heap_alloc((z.symbols ? z.symbols : 1) * sizeof(vek_section_record *)));
  f.local_shndx = static_cast<unsigned char *>(vek_heap_alloc((z.shndx ? z.shndx : 1) * 4));
  return f.contents && f.external_relocs && f.internal_relocs && f.external_syms && f.internal_syms &&
         f.local_indexes && f.local_sections && f.local_shndx;
}

// The size of the TLS segment, from the first thread-local output section
// to the end of the last one, which thread-pointer offsets are relative to.
bool final_tls_size(final_link &fl) {
  vek_section_record *first = fl.t->tls_section;
  if (!first) return true;
  uint64_t end = first->vma + first->size;
  // An empty section without contents (a .tbss whose size is not set
  // yet) reaches to the end of its last link-order item.
  for (vek_section_record *s = first; s && (s->flags & VEK_SECF_THREAD_LOCAL); s = s->next) {
    uint64_t size = s->size;
    if (size == 0 && !(s->flags & VEK_SECF_CONTENTS) && s->order_tail)
      size = s->order_tail->offset + s->order_tail->size;
    uint32_t opb = vek_octets_per_unit(fl.output, s);
    end = s->vma + size / (opb ? opb : 1);
  }
  if (fl.be->tls_segment_align == 1) {
    uint64_t align = (uint64_t)1 << first->align_log2;
    end = (end + align - 1) & ~(align - 1);
  }
  fl.t->tls_size = end - first->vma;
  return true;
}

// Settles .eh_frame_hdr and the compact relative relocations before any
// input is relocated against them.
bool final_settle_unwind_and_relr(final_link &fl) {
  vek_link_params *info = fl.info;
  if (!_vek_elf_fixup_eh_frame_hdr(info)) return false;
  if (info->relr_output && fl.be->finish_relative_relocs_hook && !fl.be->finish_relative_relocs_hook(info)) {
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: %pB: failed to finish relative relocations\n", fl.output);
    return false;
  }
  return true;
}

// Relocates and copies every input in link order: an ELF input of the
// output's class is linked whole the first time one of its sections comes
// up; generated relocations and sections of other formats go through their
// own writers. An ELF input of the other class cannot be linked in.
bool final_link_inputs(final_link &fl) {
  vek *output = fl.output;
  vek_link_params *info = fl.info;
  for (vek *in = info->first_input; in && in != output; in = static_cast<vek *>(in->link_ref)) in->output_begun = 0;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    for (vek_link_order_item *p = o->order_head; p; p = p->next) {
      bool step_ok;
      vek *in = p->kind == VEK_LO_INPUT_SECTION && p->u.input_section ? p->u.input_section->owner : nullptr;
      const bool elf_in = in && in->target->format_family == VEK_FLAVOUR_ELF && elf_data(in) &&
                          in->format == VEK_FORMAT_OBJECT;
      if (elf_in && elf_class_of(in) == fl.cls) {
        if (in->output_begun) continue;
        step_ok = elf_link_input_vek(&fl.f, in);
        in->output_begun = 1;
      } else if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) {
        step_ok = elf_reloc_link_order(output, info, o, p);
      } else if (p->kind == VEK_LO_INPUT_SECTION && p->u.input_section &&
                 (p->u.input_section->flags & VEK_SECF_LINKER_CREATED)) {
        // Linker-made sections are written with the dynamic sections.
        step_ok = true;
      } else {
        step_ok = _vek_default_link_order(output, info, o, p);
        if (!step_ok && elf_in) {
          vek_set_error(VEK_ERR_WRONG_FORMAT);
          _vek_report_error("%pB: file class %s incompatible with %s", in,
                            class_name(elf_class_of(in)->address_bits), class_name(fl.cls->address_bits));
        }
      }
      if (!step_ok) return false;
    }
  }
  // The section-symbol buffers live in the inputs' pools; dropping them
  // here keeps later matches from using them after the link (unless the
  // link keeps memory low, which never caches them).
  if (!info->lean_memory_mode) {
    for (vek *in = info->first_input; in && in != output; in = static_cast<vek *>(in->link_ref)) {
      if (!elf_object_file(in)) continue;
      elf_data(in)->symbol_buffer = nullptr;
    }
  }
  return true;
}

// The link table's symbols go to .symtab after the inputs' locals: first
// the entries made local (ELF puts every local before the first global,
// and sh_info marks where the globals start), then the dynamic symbols of
// sections and locals, then the globals. The buffered symbols are written
// once the string table's layout is final.
bool final_write_symbols(final_link &fl) {
  vek *output = fl.output;
  vek_link_params *info = fl.info;
  vek_elf_link_table *t = fl.t;
  const elf_backend_record *be = fl.be;
  elf_final_link_state *f = &fl.f;
  elf_shdr_rec *symtab = &fl.od->symtab_header;
  elf_output_symbol_walk w{};
  w.state = f;
  w.local_pass = true;
  vek_link_table_walk(info->link_table, elf_link_output_extsym, &w);
  if (w.failed) return false;
  if (be->output_local_symbols_hook && !be->output_local_symbols_hook(output, info, f, _vek_elf_output_symbol))
    return false;
  if (symtab->sh_info == 0) symtab->sh_info = (uint32_t)output->symbol_count;
  if (fl.dynamic && t->sec_dynsym && t->sec_dynsym->out_section &&
      !vek_is_absolute_section(t->sec_dynsym->out_section)) {
    if (!write_local_dynsyms(f, t)) return false;
  }
  w.local_pass = false;
  vek_link_table_walk(info->link_table, elf_link_output_extsym, &w);
  if (w.failed) return false;
  if (!fl.no_symtab && be->output_extra_symbols_hook &&
      !be->output_extra_symbols_hook(output, info, f, _vek_elf_output_symbol))
    return false;
  _vek_elf_strtab_layout(f->symbol_strings);
  if (!_vek_elf_flush_output_symbols(f)) return false;
  std::free(t->symtab_buffer);
  t->symtab_buffer = nullptr;
  t->symtab_buffer_slots = 0;
  return true;
}

// .strtab follows .symtab in the file, when any symbol was written.
bool final_write_strtab(final_link &fl) {
  vek *output = fl.output;
  if (!output->symbol_count) return true;
  const elf_shdr_rec *symtab = &fl.od->symtab_header;
  uint64_t off = symtab->sh_offset + symtab->sh_size;
  elf_shdr_rec *strtab = &fl.od->strtab_header;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = fl.be->strtab_section_flags;
  strtab->sh_size = _vek_elf_strtab_total_size(fl.f.symbol_strings);
  strtab->sh_addralign = 1;
  off = _vek_elf_place_section_in_file(strtab, off, true, fl.cls->file_align_log2);
  fl.od->layout_record->next_file_position = off;
  if (strtab->sh_offset > (uint64_t)INT64_MAX || vek_io_seek(output, (int64_t)strtab->sh_offset, SEEK_SET) != 0 ||
      !_vek_elf_strtab_write(output, fl.f.symbol_strings))
    return false;
  if (fl.info->callbacks && fl.info->callbacks->on_output_strtab)
    fl.info->callbacks->on_output_strtab(fl.info, fl.f.symbol_strings);
  return true;
}

bool final_import_library(final_link &fl) {
  return !fl.info->implib_output || build_import_library(fl.output, fl.info);
}

// Now that every symbol has its index, the output relocations get theirs
// and are put in offset order (unless the back end keeps its own order).
bool final_sort_relocations(final_link &fl) {
  for (vek_section_record *o = fl.output->first_section; o; o = o->next) {
    if (!(o->flags & VEK_SECF_RELOC)) continue;
    vek_elf_section_rec *oes = elf_section_data(o);
    if (!oes) continue;
    const bool sort = !fl.be->sort_relocs_hook || fl.be->sort_relocs_hook(o);
    if (oes->rel.header && !elf_link_adjust_relocs(fl.output, o, &oes->rel, sort, fl.info)) return false;
    if (oes->rela.header && !elf_link_adjust_relocs(fl.output, o, &oes->rela, sort, fl.info)) return false;
    o->reloc_total = 0;
  }
  return true;
}

// Fills in the values of the .dynamic tags, after the dynamic relocations
// are sorted (relative ones first, so DT_RELACOUNT can count them).
bool final_dynamic_tags(final_link &fl) {
  if (!fl.dynamic) return true;
  vek_elf_link_table *t = fl.t;
  uint64_t relative_count = 0;
  vek_section_record *sorted = nullptr;
  if (fl.info->combine_dynamic_relocs && t->dyn_owner)
    relative_count = _vek_elf_sort_dynamic_relocs(fl.output, fl.info, &sorted);
  if (!t->sec_dynamic) {
    VEK_ASSERT(t->sec_dynamic != nullptr);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  return fill_dynamic_tags(&fl.f, t, relative_count, sorted);
}

// The back end finishes its dynamic sections (a static link has some too:
// its IRELATIVE relocations, .iplt and .igot.plt live in the dynamic
// object), text relocations are reported as the link asks, and the
// linker-made sections are written.
bool final_finish_dynamic_sections(final_link &fl) {
  vek *output = fl.output;
  vek_link_params *info = fl.info;
  vek_elf_link_table *t = fl.t;
  if (!t->dyn_owner) return true;
  if (fl.be->finish_dynamic_sections_hook && !fl.be->finish_dynamic_sections_hook(output, info, nullptr)) return false;
  vek_section_record *dyn = t->sec_dynamic;
  if (info->textrel_check && dyn && dyn->size && has_textrel(output, dyn) && info->callbacks &&
      info->callbacks->emit_error) {
    if (info->textrel_check == 2)
      info->callbacks->emit_error("%P%X: read-only segment has dynamic relocations\n");
    else if (info->output_kind == VEK_LINK_OUTPUT_SHARED)
      info->callbacks->emit_error("%P: warning: creating DT_TEXTREL in a shared object\n");
    else if (info->output_kind == VEK_LINK_OUTPUT_EXEC)
      info->callbacks->emit_error("%P: warning: creating DT_TEXTREL in a PDE\n");
    else
      info->callbacks->emit_error("%P: warning: creating DT_TEXTREL in a PIE\n");
  }
  return write_dynamic_sections(&fl.f, t);
}

// A relocatable output that keeps its section groups gets the group
// sections' member lists.
bool final_group_contents(final_link &fl) {
  if (fl.info->resolve_section_groups) return true;
  VEK_ASSERT(fl.relocatable);
  bool failed = false;
  for (vek_section_record *o = fl.output->first_section; o; o = o->next)
    _vek_elf_write_group_contents(fl.output, o, &failed);
  return !failed;
}

// The sections built from every input: the merged stabs strings,
// .eh_frame_hdr, .sframe, the type information and the object attributes.
bool final_write_merged_sections(final_link &fl) {
  vek *output = fl.output;
  vek_link_params *info = fl.info;
  vek_elf_link_table *t = fl.t;
  if (t->stab_state.stabstr) {
    vek_stab_link_info stabs = _vek_elf_stab_info(t);
    bool stabs_ok = _vek_stabs_emit_strings(output, &stabs);
    _vek_elf_put_stab_info(t, stabs);
    if (!stabs_ok) return false;
  }
  if (!_vek_elf_emit_eh_frame_hdr(output, info)) return false;
  if (!_vek_elf_emit_sframe(output, info)) return false;
  if (info->callbacks && info->callbacks->emit_type_info) info->callbacks->emit_type_info(info);
  _vek_elf_final_link_release(output, &fl.f);
  vek_section_record *attr_section = fl.attr_section;
  if (!attr_section) return true;
  auto *buffer = static_cast<unsigned char *>(vek_heap_alloc(attr_section->size));
  if (!buffer) return false;
  vek_elf_set_obj_attr_contents(output, buffer, attr_section->size);
  const bool ok = vek_section_put_bytes(output, attr_section, buffer, 0, attr_section->size);
  std::free(buffer);
  return ok;
}

}  // namespace

bool vek_elf_final_link(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  final_link fl(output, info, t);
  using step = bool (*)(final_link &);
  static constexpr step k_steps[] = {
      final_begin,
      final_settle_attributes_and_groups,
      final_count_relocations,
      final_lay_out,
      final_prepare_output_sections,
      final_start_symtab,
      final_allocate_scratch,
      final_tls_size,
      final_settle_unwind_and_relr,
      final_link_inputs,
      final_write_symbols,
      final_write_strtab,
      final_import_library,
      final_sort_relocations,
      final_dynamic_tags,
      final_finish_dynamic_sections,
      final_group_contents,
      final_write_merged_sections,
  };
  for (step s : k_steps) {
    if (!s(fl)) {
      final_abandon(fl);
      return false;
    }
  }
  free_local_names(&fl.f);
  return true;
}

bool _vek_elf_headers_fit_file(vek *file, std::initializer_list<const elf_shdr_rec *> headers) {
  const uint64_t file_size = vek_size_limit(file);
  if (file_size == 0) return true;
  for (const elf_shdr_rec *h : headers)
    if (h && !vek_fits(h->sh_offset, h->sh_size, file_size)) return false;
  return true;
}
