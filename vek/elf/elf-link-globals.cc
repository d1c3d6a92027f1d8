// Writing the link table's symbols in an ELF final link: the per-entry
// decision (strip, bind, place, dynamic slot, .hash chain, .gnu.version
// entry), the routine every output symbol goes through (versioned names
// shortened, local names made unique, buffering in .symtab order), the
// flush of the buffered symbols and the release of the final link's
// scratch state.
//
// ELF requires every local symbol before the first global one (sh_info of
// .symtab is the first global's index), so entries made local are written
// in a walk of their own before the others.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link-final.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr uint32_t k_too_many_sections = 0xff00;
constexpr uint8_t STB_LOCAL_V = 0, STB_GLOBAL_V = 1, STB_WEAK_V = 2, STB_GNU_UNIQUE_V = 10;
constexpr uint8_t STT_OBJECT_V = 1, STT_FUNC_V = 2, STT_FILE_V = 4, STT_COMMON_V = 5,
                  STT_TLS_V = 6;

uint8_t st_bind(uint8_t info) { return info >> 4; }
uint8_t st_type(uint8_t info) { return info & 0xf; }
uint8_t st_info(uint8_t bind, uint8_t type) { return (uint8_t)((bind << 4) | (type & 0xf)); }

bool globals_in_ir_file(const vek *f) { return f && (f->file_flags & VEK_FILE_PLUGIN_OBJECT); }

const char *visibility_word(uint32_t visibility) {
  return visibility == 1 ? "internal" : visibility == 2 ? "hidden" : visibility == 3 ? "protected" : "local";
}

// The file that defines ENTRY for messages: the output for the absolute
// section.
vek *defining_file(vek_elf_link_sym *h, vek *output) {
  vek_section_record *s = h->base.u2.section;
  if (!s || vek_is_absolute_section(s) || !s->owner) return output;
  return s->owner;
}

bool keep_name(vek_link_params *info, const char *name) {
  return info->keep_names && vek_hash_find(info->keep_names, name, false, false) != nullptr;
}

// The common type a relocatable output gives a common symbol.
uint8_t converted_common_type(vek_link_params *info, uint8_t type) {
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) VEK_INTERNAL_ABORT();
  if (info->common_type_mode == 1) return STT_COMMON_V;
  if (info->common_type_mode == 2) return STT_OBJECT_V;
  return type;
}

}  // namespace

vek_strhash_entry *_vek_elf_local_name_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(elf_local_name_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) {
    auto *e = reinterpret_cast<elf_local_name_entry *>(entry);
    e->base_length = 0;
    e->next_suffix = 0;
  }
  return entry;
}

int _vek_elf_output_symbol(elf_final_link_state *f, const char *name, elf_sym_rec *sym, vek_section_record *section,
                           vek_elf_link_sym *h) {
  vek *output = f->output;
  vek_elf_file_data *od = elf_data(output);
  vek_link_params *info = f->info;
  const elf_backend_record *be = elf_backend_of(output);
  // The layout made .symtab for every link that writes symbols.
  VEK_ASSERT(od->symtab_section != 0);
  // The back end may write the symbol itself or leave it out (any result
  // but 1).
  if (be->link_output_symbol_hook) {
    int r = be->link_output_symbol_hook(info, name, sym, section, h);
    if (r != 1) return r;
  }
  // IFUNC and GNU unique symbols make the output's OS/ABI GNU.
  if (st_type(sym->st_info) == STT_GNU_IFUNC) od->has_gnu_ifunc = 1;
  if (st_bind(sym->st_info) == STB_GNU_UNIQUE_V) od->has_gnu_unique = 1;
  // The name goes to the string table. A default-version definition that a
  // shared object provides is only used here: its "@@" becomes "@". With
  // unique local names each local gets a ".N" suffix, N counting the
  // locals of that name.
  if (!name || !*name) {
    sym->st_name = ELF_STRTAB_NO_INDEX;
  } else {
    char *built = nullptr;
    if (h && h->version_state == ELF_VERSION_DEFAULT && h->def_by_shared) {
      const char *first = std::strchr(name, '@');
      const char *last = std::strrchr(name, '@');
      if (first && last && first < last) {
        size_t head = (size_t)(first - name), tail = std::strlen(last);
        built = static_cast<char *>(vek_pool_alloc(output, head + tail + 1));
        if (!built) return 0;
        std::memcpy(built, name, head);
        std::memcpy(built + head, last, tail + 1);
        name = built;
      }
    }
    if (!h && info->unique_local_symbols && st_bind(sym->st_info) == STB_LOCAL_V &&
        st_type(sym->st_info) != STT_FILE_V && st_type(sym->st_info) != STT_SECTION) {
      if (!f->local_names) {
        auto *t = static_cast<vek_strhash *>(vek_heap_alloc_zeroed(sizeof(vek_strhash)));
        if (!t) return 0;
        if (!vek_hash_init_default(t, _vek_elf_local_name_entry_new, sizeof(elf_local_name_entry))) {
          std::free(t);
          return 0;
        }
        f->local_names = t;
      }
      auto *e = reinterpret_cast<elf_local_name_entry *>(vek_hash_find(f->local_names, name, true, true));
      if (!e) return 0;
      if (e->base_length == 0) e->base_length = std::strlen(name);
      char suffix[24];
      int n = std::snprintf(suffix, sizeof suffix, ".%" PRIx64, e->next_suffix++);
      built = static_cast<char *>(vek_pool_alloc(output, e->base_length + (size_t)n + 1));
      if (!built) return 0;
      std::memcpy(built, name, e->base_length);
      std::memcpy(built + e->base_length, suffix, (size_t)n + 1);
      name = built;
    }
    sym->st_name = _vek_elf_strtab_insert(f->symbol_strings, name, built == nullptr);
    if (sym->st_name == ELF_STRTAB_NO_INDEX) return 0;
  }
  // The symbol is buffered in .symtab order until the string table is
  // laid out; the buffer doubles as it fills.
  vek_elf_link_table *t = vek_elf_table_of(info);
  auto *rows = static_cast<elf_output_symbol_row *>(t->symtab_buffer);
  if (t->symtab_buffer_slots <= output->symbol_count) {
    uint64_t slots = t->symtab_buffer_slots ? t->symtab_buffer_slots * 2 : 20;
    rows = static_cast<elf_output_symbol_row *>(vek_heap_resize(rows, slots * sizeof(elf_output_symbol_row)));
    if (!rows) return 0;
    t->symtab_buffer = rows;
    t->symtab_buffer_slots = slots;
  }
  rows[output->symbol_count].symbol = *sym;
  rows[output->symbol_count].destination = output->symbol_count;
  ++output->symbol_count;
  return 1;
}

bool _vek_elf_flush_output_symbols(elf_final_link_state *f) {
  vek *output = f->output;
  if (output->symbol_count == 0) return true;
  vek_elf_file_data *od = elf_data(output);
  VEK_ASSERT(od->symtab_section != 0);
  const elf_class_ops *cls = elf_class_of(output);
  vek_elf_link_table *t = vek_elf_table_of(f->info);
  const uint64_t count = output->symbol_count;
  auto *buffer = static_cast<unsigned char *>(vek_heap_alloc((uint64_t)cls->sizeof_sym * count));
  if (!buffer) return false;
  if (f->symtab_shndx && f->symtab_shndx != reinterpret_cast<uint32_t *>(~(uintptr_t)0)) {
    std::free(f->symtab_shndx);
    f->symtab_shndx = static_cast<uint32_t *>(vek_heap_alloc_zeroed(count * 4));
    if (!f->symtab_shndx) {
      std::free(buffer);
      return false;
    }
  }
  const bool with_shndx = f->symtab_shndx && f->symtab_shndx != reinterpret_cast<uint32_t *>(~(uintptr_t)0);
  auto *rows = static_cast<elf_output_symbol_row *>(t->symtab_buffer);
  for (uint64_t i = 0; i < count; ++i) {
    elf_sym_rec s = rows[i].symbol;
    s.st_name = s.st_name == ELF_STRTAB_NO_INDEX ? 0 : _vek_elf_strtab_final_offset(f->symbol_strings, s.st_name);
    uint64_t d = rows[i].destination;
    if (f->info->callbacks && f->info->callbacks->on_ctf_symbol) f->info->callbacks->on_ctf_symbol(f->info, d, &s);
    cls->symbol_out(output, &s, buffer + d * cls->sizeof_sym, with_shndx ? &f->symtab_shndx[d] : nullptr);
  }
  elf_shdr_rec *h = &od->symtab_header;
  uint64_t bytes = count * cls->sizeof_sym;
  uint64_t at = h->sh_offset + h->sh_size;
  bool ok = at <= (uint64_t)INT64_MAX && vek_io_seek(output, (int64_t)at, SEEK_SET) == 0 &&
            vek_io_write(buffer, bytes, output) == (int64_t)bytes;
  if (ok) h->sh_size += bytes;
  std::free(buffer);
  return ok;
}

void _vek_elf_final_link_release(vek *output, elf_final_link_state *f) {
  if (f->symbol_strings) _vek_elf_strtab_destroy(f->symbol_strings);
  f->symbol_strings = nullptr;
  std::free(f->contents);
  std::free(f->external_relocs);
  std::free(f->internal_relocs);
  std::free(f->external_syms);
  std::free(f->local_shndx);
  std::free(f->internal_syms);
  std::free(f->local_indexes);
  std::free(f->local_sections);
  f->contents = nullptr;
  f->external_relocs = nullptr;
  f->internal_relocs = nullptr;
  f->external_syms = nullptr;
  f->local_shndx = nullptr;
  f->internal_syms = nullptr;
  f->local_indexes = nullptr;
  f->local_sections = nullptr;
  if (f->symtab_shndx != reinterpret_cast<uint32_t *>(~(uintptr_t)0)) std::free(f->symtab_shndx);
  f->symtab_shndx = nullptr;
  for (vek_section_record *s = output->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es) continue;
    std::free(es->rel.link_symbols);
    std::free(es->rela.link_symbols);
    es->rel.link_symbols = nullptr;
    es->rela.link_symbols = nullptr;
  }
}

namespace {

// The version index a dynamic symbol gets in .gnu.version.
uint16_t versym_of(vek_link_params *info, vek_elf_link_sym *h) {
  uint32_t v;
  if (h->def_by_object || h->base.kind == VEK_LS_COMMON) {
    v = h->version.node ? h->version.node->version_number + 1 : 1;
    if (info->default_version_for_exports) ++v;
    if (h->version_state == ELF_VERSION_HIDDEN) v |= 0x8000;
    return (uint16_t)v;
  }
  elf_verdef_rec *def = h->version.definition;
  if (!def || !def->owner) return 1;
  if (vek_elf_dynamic_lib_class_of(def->owner) & (ELF_DYN_AS_NEEDED | ELF_DYN_DT_NEEDED | ELF_DYN_NO_NEEDED))
    return 1;
  return (uint16_t)(def->exported_ref + 1);
}

void hash_chain_put(vek *output, unsigned char *contents, uint32_t size, uint64_t slot, uint64_t value) {
  unsigned char *p = contents + slot * size;
  const bool big = vek_header_big_endian(output);
  switch (size) {
    case 1: *p = (unsigned char)value; break;
    case 2: big ? vek_write_be16(value, p) : vek_write_le16(value, p); break;
    case 4: big ? vek_write_be32(value, p) : vek_write_le32(value, p); break;
    case 8: big ? vek_write_be64(value, p) : vek_write_le64(value, p); break;
    default: VEK_INTERNAL_ABORT();
  }
}
uint64_t hash_chain_get(vek *output, const unsigned char *contents, uint32_t size, uint64_t slot) {
  const unsigned char *p = contents + slot * size;
  const bool big = vek_header_big_endian(output);
  switch (size) {
    case 1: return *p;
    case 2: return big ? vek_read_be16(p) : vek_read_le16(p);
    case 4: return big ? vek_read_be32(p) : vek_read_le32(p);
    case 8: return big ? vek_read_be64(p) : vek_read_le64(p);
    default: VEK_INTERNAL_ABORT();
  }
}

bool write_dynamic_symbol(elf_output_symbol_walk *w, vek_elf_link_sym *h, elf_sym_rec *sym) {
  elf_final_link_state *f = w->state;
  vek_link_params *info = f->info;
  vek *output = f->output;
  vek_elf_link_table *t = vek_elf_table_of(info);
  const char *name = h->base.root.string;
  const char *at = std::strchr(name, '@');
  if (((!h->version.node && info->output_kind != VEK_LINK_OUTPUT_EXEC && info->output_kind != VEK_LINK_OUTPUT_PIE) ||
       h->ref_by_shared || !h->def_by_object) &&
      at && at[1] && !(at[1] == '@' && !at[2]) && !f->versym_section) {
    _vek_report_error("%pB: no symbol version section for versioned symbol `%s'", output, name);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  elf_sym_rec d = *sym;
  d.st_name = h->dynstr_offset;
  if (d.st_shndx >= k_too_many_sections && d.st_shndx < 0xffffff00u) {
    _vek_report_error("%pB: too many sections: %d (>= %d)", output, (int)elf_data(output)->section_count,
                      (int)k_too_many_sections);
    vek_set_error(VEK_ERR_NONREPRESENTABLE);
    return false;
  }
  vek_section_record *dynsym = t->sec_dynsym;
  const elf_class_ops *cls = elf_class_of(output);
  if (!dynsym->contents || (uint64_t)(h->dynsym_index + 1) * cls->sizeof_sym > dynsym->size) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (info->callbacks && info->callbacks->on_ctf_dynamic_symbol)
    info->callbacks->on_ctf_dynamic_symbol(info, (uint64_t)h->dynsym_index, &d);
  cls->symbol_out(output, &d, dynsym->contents + (uint64_t)h->dynsym_index * cls->sizeof_sym, nullptr);
  if (f->hash_section && f->hash_section->contents && t->hash_bucket_count) {
    const elf_shdr_rec *hh = elf_section_header(f->hash_section);
    uint32_t size = hh && hh->sh_entsize ? (uint32_t)hh->sh_entsize : 4;
    uint64_t bucket = h->alias.name_hash % t->hash_bucket_count;
    uint64_t head_slot = bucket + 2, chain_slot = t->hash_bucket_count + 2 + (uint64_t)h->dynsym_index;
    if ((chain_slot + 1) * size <= f->hash_section->size) {
      uint64_t old = hash_chain_get(output, f->hash_section->contents, size, head_slot);
      hash_chain_put(output, f->hash_section->contents, size, head_slot, (uint64_t)h->dynsym_index);
      hash_chain_put(output, f->hash_section->contents, size, chain_slot, old);
    }
  }
  if (f->versym_section && f->versym_section->contents &&
      (uint64_t)(h->dynsym_index + 1) * 2 <= f->versym_section->size) {
    uint16_t v = versym_of(info, h);
    unsigned char *p = f->versym_section->contents + (uint64_t)h->dynsym_index * 2;
    vek_header_big_endian(output) ? vek_write_be16(v, p) : vek_write_le16(v, p);
  }
  return true;
}

// Whether entry H stays out of .symtab: an entry only shared objects know,
// stripping by the link's options, a definition in a discarded section
// (when those are stripped) or in an IR file, and an undefined reference
// of an IR file. An entry a relocation needs is always written.
bool extsym_stripped(vek_link_params *info, vek_elf_link_sym *h, const char *name) {
  if (h->symtab_index == -2) return false;
  const bool defined = h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
  const bool regular = h->def_by_object || h->ref_by_object;
  if ((h->def_by_shared || h->ref_by_shared || h->base.kind == VEK_LS_NEW) && !regular) return true;
  if (info->strip_mode == 3) return true;
  if (info->strip_mode == 2 && !keep_name(info, name)) return true;
  if (defined && h->base.u2.section) {
    vek_section_record *s = h->base.u2.section;
    bool discarded =
        s->owner && s->out_section && vek_is_absolute_section(s->out_section) && !vek_is_absolute_section(s);
    return (discarded && info->strip_discarded) ||
           (globals_in_ir_file(s->owner) && !(s->flags & VEK_SECF_LINKER_CREATED));
  }
  return (h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK) &&
         globals_in_ir_file(h->base.u2.referrer);
}

// The section index and value of entry H's output symbol, by its kind:
// undefined, defined (an output address, relative to the TLS segment for
// thread-local data; a definition whose section has no output section,
// in a shared object, is undefined here), or common (the alignment as its
// value). *INPUT_SECTION is the section the symbol is written for; an
// indirect entry is not written (*DONE).
bool extsym_place(vek *output, const elf_backend_record *be, vek_elf_link_table *t, bool relocatable,
                  vek_elf_link_sym *h, elf_sym_rec *sym, vek_section_record **input_section, bool *done) {
  switch (h->base.kind) {
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK:
      *input_section = &vek_undefined_section;
      sym->st_shndx = SHN_UNDEF;
      break;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK: {
      vek_section_record *in = h->base.u2.section;
      *input_section = in;
      vek_section_record *os = in ? in->out_section : nullptr;
      if (os) {
        sym->st_shndx = _vek_elf_index_of_section(output, os);
        if (sym->st_shndx == SHN_INTERNAL_BAD) {
          _vek_report_error("%pB: could not find output section %pA for input section %pA", output, os, in);
          vek_set_error(VEK_ERR_NONREPRESENTABLE);
          return false;
        }
        sym->st_value = h->base.u3.value + in->out_offset;
        if (!relocatable) {
          sym->st_value += os->vma;
          if (h->elf_type == STT_TLS_V && t->tls_section) sym->st_value -= t->tls_section->vma;
        }
      } else {
        VEK_ASSERT(!in || !in->owner || (in->owner->file_flags & VEK_FILE_DYNAMIC));
        sym->st_shndx = SHN_UNDEF;
        *input_section = &vek_undefined_section;
      }
      break;
    }
    case VEK_LS_COMMON: {
      vek_section_record *in = h->base.u2.common ? h->base.u2.common->section : nullptr;
      *input_section = in;
      sym->st_shndx =
          be->common_section_index_hook && in ? be->common_section_index_hook(in) : SHN_INTERNAL_COMMON;
      // The back ends name the index of commons as the file has it
      // (SHN_COMMON, SHN_X86_64_LCOMMON); a symbol record holds a reserved
      // index in its internal form, which the writer turns back.
      if (sym->st_shndx >= SHN_LORESERVE && sym->st_shndx <= 0xffff) sym->st_shndx |= 0xffff0000u;
      // A damaged common's alignment may come out as 2^64, which no value
      // holds: the largest one stands for it.
      const uint32_t align_log2 = h->base.u2.common ? h->base.u2.common->align_log2 : 0;
      sym->st_value = (uint64_t)1 << (align_log2 < 64 ? align_log2 : 63);
      break;
    }
    case VEK_LS_INDIRECT:
      *done = true;
      break;
    default:
      VEK_INTERNAL_ABORT();
  }
  return true;
}

// The type and binding of entry H's output symbol: data and commons become
// STT_OBJECT or, in a relocatable output, the common type the link asks
// for; a local entry loses its visibility, a GNU unique definition keeps
// its binding, weak entries stay weak.
void extsym_type_and_binding(vek_link_params *info, const elf_backend_record *be, vek_elf_link_sym *h,
                             elf_sym_rec *sym) {
  const bool defined = h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
  uint8_t type = h->elf_type;
  if (type == STT_OBJECT_V || type == STT_COMMON_V) {
    if (h->base.kind == VEK_LS_COMMON) {
      type = converted_common_type(info, STT_COMMON_V);
    } else if (defined && be->common_definition_hook && be->common_definition_hook(sym)) {
      type = converted_common_type(info, STT_COMMON_V);
    } else {
      type = STT_OBJECT_V;
    }
  }
  uint8_t bind;
  if (h->made_local) {
    bind = STB_LOCAL_V;
    sym->st_other &= ~3u;
  } else if (h->unique_global && h->def_by_object) {
    bind = STB_GNU_UNIQUE_V;
  } else if (h->base.kind == VEK_LS_UNDEF_WEAK || h->base.kind == VEK_LS_DEF_WEAK) {
    bind = STB_WEAK_V;
  } else {
    bind = STB_GLOBAL_V;
  }
  sym->st_info = st_info(bind, type);
  sym->st_target_internal = h->target_internal;
}

}  // namespace

bool elf_link_output_extsym(vek_link_sym *entry, void *data) {
  auto *w = static_cast<elf_output_symbol_walk *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  elf_final_link_state *f = w->state;
  vek_link_params *info = f->info;
  vek *output = f->output;
  const elf_backend_record *be = elf_backend_of(output);
  vek_elf_link_table *t = vek_elf_table_of(info);
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;

  // The table walk already hands over a warning entry's target in its
  // place, so a target still new (a ".gnu.warning.SYM" section of a shared
  // library naming a symbol nothing defines or uses) arrives bare: it has
  // no symbol to write. Entries made local are written in a pass of their
  // own, before the globals.
  if (h->base.kind == VEK_LS_WARNING) h = reinterpret_cast<vek_elf_link_sym *>(h->base.u2.target);
  if (!h || h->base.kind == VEK_LS_NEW) return true;
  if (w->local_pass != (bool)h->made_local) return true;
  const char *name = h->base.root.string;

  // A symbol a shared object needs and nothing defines is reported as the
  // link asks for undefined symbols in shared libraries.
  if (h->base.kind == VEK_LS_UNDEFINED) {
    bool ignore = be->ignore_undefined_hook && be->ignore_undefined_hook(info, h);
    if (!ignore && h->strong_ref_by_shared && (!h->ref_by_object || info->gc_sections) &&
        info->unresolved_in_shared != 1 && !elf_link_check_versioned_symbol(info, be, h) && info->callbacks &&
        info->callbacks->on_undefined_symbol) {
      info->callbacks->on_undefined_symbol(info, name, h->ref_by_object ? nullptr : h->base.u2.referrer, nullptr, 0,
                                           info->unresolved_in_shared == 2 && !info->warn_unresolved);
    }
  }
  // An undefined entry whose definition was discarded is not written; a
  // defined one (a kept copy of a link-once section also defines it) is.
  if (h->symtab_index == -3 && (h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK)) return true;

  // An executable cannot give a shared object a symbol its version or
  // visibility made local.
  if (info->output_kind == VEK_LINK_OUTPUT_EXEC && h->made_local && h->ref_by_shared && h->def_by_object &&
      !h->has_shared_def && h->strong_ref_by_shared && !elf_link_check_versioned_symbol(info, be, h)) {
    _vek_report_error("%pB: %s symbol `%s' in %pB is referenced by DSO", output, visibility_word(h->other & 3), name,
                      defining_file(h, output));
    vek_set_error(VEK_ERR_BAD_VALUE);
    w->failed = true;
    return false;
  }

  // A weak undefined symbol that no relocation uses is left out too, but
  // unlike the others the dynamic back end may still want it written.
  const bool should_strip = extsym_stripped(info, h, name);
  bool strip = should_strip;
  if (h->base.kind == VEK_LS_UNDEF_WEAK && !h->has_reloc) strip = true;

  // A stripped entry with nothing dynamic about it is done.
  if (strip && h->dynsym_index == -1 && h->elf_type != STT_GNU_IFUNC && !h->made_local) return true;

  elf_sym_rec sym{};
  sym.st_size = h->size;
  sym.st_other = h->other;
  sym.st_value = 0;
  vek_section_record *input_section = nullptr;
  bool indirect = false;
  if (!extsym_place(output, be, t, relocatable, h, &sym, &input_section, &indirect)) {
    w->failed = true;
    return false;
  }
  // The target of an indirect entry is written in its own right.
  if (indirect) return true;
  extsym_type_and_binding(info, be, h, &sym);

  // The back end makes the PLT, GOT and dynamic relocations of a dynamic
  // symbol (or a defined IFUNC), and may change the symbol written.
  const bool dynamic_made = t->dynamic_sections_made;
  const bool pic = info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
  if (be->finish_dynamic_symbol_hook &&
      ((h->elf_type == STT_GNU_IFUNC && h->def_by_object && !relocatable) ||
       ((h->dynsym_index != -1 || h->made_local) && dynamic_made &&
        ((pic && !(h->base.kind == VEK_LS_UNDEF_WEAK && (h->other & 3) != 0)) || !h->made_local)))) {
    if (!be->finish_dynamic_symbol_hook(output, info, h, &sym)) {
      w->failed = true;
      return false;
    }
    strip = should_strip;
  }

  // An undefined symbol regular code uses is weak only when every use is
  // weak, and a function even if it was an IFUNC; a shared definition's
  // size means nothing here.
  if (sym.st_shndx == SHN_UNDEF && h->ref_by_object &&
      (st_bind(sym.st_info) == STB_GLOBAL_V || st_bind(sym.st_info) == STB_WEAK_V)) {
    uint8_t ty = st_type(sym.st_info) == STT_GNU_IFUNC ? STT_FUNC_V : st_type(sym.st_info);
    sym.st_info = st_info(h->strong_ref_by_object ? STB_GLOBAL_V : STB_WEAK_V, ty);
  }
  if (sym.st_shndx == SHN_UNDEF && h->def_by_shared && !h->def_by_object) sym.st_size = 0;

  // A final link must define a symbol of non-default visibility. The
  // visibility is the output symbol's: a forced-local entry lost it with
  // its binding, and an undefined one is dropped below instead (a
  // linker-defined symbol the link turned out not to need).
  if (!relocatable && (h->base.kind == VEK_LS_UNDEFINED) && (sym.st_other & 3) != 0 && !h->def_by_object) {
    static const char *const words[] = {"", "internal", "hidden", "protected"};
    _vek_report_error("%pB: %s symbol `%s' isn't defined", output, words[sym.st_other & 3], name);
    vek_set_error(VEK_ERR_BAD_VALUE);
    w->failed = true;
    return false;
  }

  if (h->dynsym_index != -1 && dynamic_made && t->sec_dynsym && t->sec_dynsym->out_section &&
      !vek_is_absolute_section(t->sec_dynsym->out_section)) {
    if (!write_dynamic_symbol(w, h, &sym)) {
      w->failed = true;
      return false;
    }
  }

  // A final link leaves out undefined symbols that are neither dynamic nor
  // needed by a relocation (nor kept by garbage collection).
  if (h->dynsym_index == -1 && sym.st_shndx == SHN_UNDEF && h->symtab_index != -2 &&
      !(h->gc_marked && !h->made_local) && !relocatable)
    strip = true;

  if (strip) return true;
  if (input_section && (input_section->flags & VEK_SECF_EXCLUDE)) return true;
  if (input_section && input_section->out_section && (input_section->out_section->flags & VEK_SECF_EXCLUDE))
    return true;

  // The locals made from globals follow a file symbol of their own, so
  // they are not taken for locals of the last input's file symbol.
  if (w->local_pass && !w->file_symbol_done && f->file_symbol_count) {
    w->file_symbol_done = true;
    elf_sym_rec file{};
    file.st_info = st_info(STB_LOCAL_V, STT_FILE_V);
    file.st_shndx = SHN_INTERNAL_ABS;
    if (_vek_elf_output_symbol(f, nullptr, &file, &vek_absolute_section, nullptr) != 1) {
      w->failed = true;
      return false;
    }
  }

  // The entry remembers its .symtab index; one a relocation needed must
  // have been written.
  int64_t was = h->symtab_index;
  int r = _vek_elf_output_symbol(f, name, &sym, input_section, h);
  if (r == 0) {
    w->failed = true;
    return false;
  }
  if (r == 1)
    h->symtab_index = (int64_t)output->symbol_count - 1;
  else if (was == -2)
    VEK_INTERNAL_ABORT();
  return true;
}
