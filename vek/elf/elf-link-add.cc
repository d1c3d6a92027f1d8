// Adding an ELF input's symbols to an ELF link: every global symbol of a
// relocatable object or shared object is merged with what the table holds
// and entered through the generic adder; archives load the members that
// define what is still undefined. Default-version names ("@@") get their
// plain and single-"@" indirections here too.
//
// Traps: indexes and counts come from the file and are checked before use
// (the first global index, version indexes, the .gnu.version length);
// entries stored per file are the resolved entries, never indirect or
// warning ones; every buffer is freed on every path.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vek/archive.h"
#include "vek/elf/elf-link-sections.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

bool add_is_dynamic(const vek *f) { return f && (f->file_flags & VEK_FILE_DYNAMIC); }
bool add_is_ir(const vek *f) { return f && (f->file_flags & VEK_FILE_PLUGIN_OBJECT); }

bool add_type_is_code(vek *f, unsigned type) {
  const elf_backend_record *be = elf_backend_of(f);
  if (be->function_type_hook) return be->function_type_hook(type);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

bool add_section_discarded(const vek_section_record *s) {
  return s && !vek_is_absolute_section(s) && s->out_section == &vek_absolute_section &&
         vek_section_info_kind(s) != VEK_SEC_INFO_MERGE && vek_section_info_kind(s) != VEK_SEC_INFO_JUST_SYMS;
}

bool add_output_relocatable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
}
bool add_output_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}

// Copies NAME into the link table's pool with the parts given.
char *add_pool_name(vek_link_params *info, const char *a, size_t alen, const char *b, size_t blen, const char *c,
                    size_t clen) {
  uint64_t len = (uint64_t)alen + blen + clen + 1;
  if (len > 0xffffffffu) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  char *p = static_cast<char *>(vek_hash_pool_alloc(&info->link_table->names, (uint32_t)len));
  if (!p) return nullptr;
  std::memcpy(p, a, alen);
  std::memcpy(p + alen, b, blen);
  std::memcpy(p + alen + blen, c, clen);
  p[alen + blen + clen] = 0;
  return p;
}

// Whether an indirect entry made for a default version makes the symbol
// dynamic: a shared output or a dynamic use for a regular F (AFTER_HIDDEN:
// the single-"@" entry, which a shared definition does not count for), a
// regular reference for a dynamic F.
void add_redecide_dynamic(vek *file, vek_link_params *info, vek_elf_link_sym *ind, bool *dynamic,
                          bool after_hidden) {
  if (!add_is_dynamic(file)) {
    if (!add_output_executable(info) || ind->ref_by_shared || (!after_hidden && ind->def_by_shared)) *dynamic = true;
  } else if (ind->ref_by_object) {
    *dynamic = true;
  }
}

void add_copy_to_target(vek *file, vek_link_params *info, vek_elf_link_sym *ind) {
  auto *target = vek_elf_follow(ind);
  if (!target || target == ind) return;
  _vek_elf_copy_indirect_through_backend(info, target, ind);
  _vek_elf_merge_st_other(file, target, ind->other, nullptr, true, add_is_dynamic(file));
  target->strong_ref_by_shared |= ind->strong_ref_by_shared;
  ind->has_shared_def |= target->has_shared_def;
}

elf_first_def_entry *t_first_def(vek_elf_link_table *t, const char *name) {
  if (!t || !t->first_def_hash) return nullptr;
  return reinterpret_cast<elf_first_def_entry *>(vek_hash_find(t->first_def_hash, name, false, false));
}

}  // namespace

bool _vek_elf_add_default_version(vek *file, vek_link_params *info, vek_elf_link_sym *h, const char *name,
                                  elf_sym_rec *sym, vek_section_record *section, uint64_t value, bool *dynamic,
                                  bool override_in) {
  // 1.
  if (h->version_state == ELF_VERSION_NONE || h->version_state == ELF_VERSION_HIDDEN) return true;
  const char *p = std::strchr(name, '@');
  if (h->version_state == ELF_VERSION_UNKNOWN) {
    if (!p)
      h->version_state = ELF_VERSION_NONE;
    else
      h->version_state = p[1] == '@' ? ELF_VERSION_DEFAULT : ELF_VERSION_HIDDEN;
  }
  if (!p || p[1] != '@' || h->version_state != ELF_VERSION_DEFAULT) return true;
  const vek_link_callbacks *cb = info->callbacks;
  const bool collect = false;

  // 2. The plain name.
  char *shortname = add_pool_name(info, name, (size_t)(p - name), "", 0, "", 0);
  if (!shortname) return false;
  vek_section_record *sec = section;
  uint64_t val = value;
  vek_elf_link_sym *se = nullptr;
  vek *old_file = nullptr, *override = nullptr;
  bool old_weak = false, skip = false, type_ok = false, size_ok = false, matched = true;
  uint32_t old_align = 0;
  if (!_vek_elf_resolve_new_symbol(file, info, shortname, sym, &sec, &val, &se, &old_file, &old_weak, &old_align,
                                   &skip, &override, &type_ok, &size_ok, &matched))
    return false;

  bool go_hidden = skip;
  // 3.
  if (!go_hidden && (se->def_by_object || (se->base.kind == VEK_LS_DEFINED && !se->def_by_object && !se->def_by_shared))) {
    if (!se->version.node && info->version_script) {
      bool hide = false;
      se->version.node = vek_version_for_symbol(info->version_script, shortname, &hide);
      if (se->version.node && hide) {
        _vek_elf_hide_through_backend(info, se, true);
        go_hidden = true;
      }
    }
    const char *vtext = p + 2;
    if (!go_hidden && se->version.node && se->version.node->name && std::strcmp(se->version.node->name, vtext) != 0)
      go_hidden = true;
  }

  if (!go_hidden) {
    // 4.
    vek_elf_link_sym *ind = nullptr;
    if (!override) {
      if (!add_output_relocatable(info) && se->base.kind == VEK_LS_DEFINED && se->base.u2.section &&
          add_is_ir(se->base.u2.section->owner)) {
        vek *owner = se->base.u2.section->owner;
        se->base.kind = VEK_LS_UNDEFINED;
        se->base.u2.referrer = owner;
      }
      vek_link_sym *place = &se->base;
      if (!_vek_generic_link_add_one_symbol(info, file, shortname, VEK_SYM_INDIRECT, &vek_indirect_section, 0, name,
                                            false, collect, &place))
        return false;
      ind = reinterpret_cast<vek_elf_link_sym *>(place);
    } else {
      vek_elf_link_sym *real = vek_elf_follow(se);
      h->base.kind = VEK_LS_INDIRECT;
      h->base.u2.target = &real->base;
      if (h->def_by_shared) {
        h->def_by_shared = 0;
        se->ref_by_shared = 1;
        if (se->ref_by_object || se->def_by_object)
          if (!vek_elf_link_enter_dynamic_symbol(info, se)) return false;
      }
      ind = h;
    }
    // 5.
    if (ind && ind->base.kind == VEK_LS_INDIRECT) {
      add_copy_to_target(file, info, ind);
      add_redecide_dynamic(file, info, ind, dynamic, false);
    }
  }

  // 6. The single-"@" name.
  char *hidden = add_pool_name(info, name, (size_t)(p - name), "@", 1, p + 2, std::strlen(p + 2));
  if (!hidden) return false;
  sec = section;
  val = value;
  vek_elf_link_sym *he = nullptr;
  old_file = nullptr;
  override = nullptr;
  skip = false;
  type_ok = size_ok = false;
  matched = true;
  if (!_vek_elf_resolve_new_symbol(file, info, hidden, sym, &sec, &val, &he, &old_file, &old_weak, &old_align, &skip,
                                   &override, &type_ok, &size_ok, &matched))
    return false;
  (void)override_in;
  if (skip) {
    vek_elf_link_sym *hr = vek_elf_follow(he);
    if (!add_is_dynamic(file) && h->base.kind == VEK_LS_DEF_WEAK && hr && hr->base.kind == VEK_LS_DEFINED) {
      h->base.kind = VEK_LS_DEFINED;
      h->base.u2.section = hr->base.u2.section;
      h->base.u3.value = hr->base.u3.value;
      he->base.kind = VEK_LS_INDIRECT;
      he->base.u2.target = &h->base;
    } else {
      return true;
    }
  } else if (override) {
    if (he->base.kind != VEK_LS_DEFINED && he->base.kind != VEK_LS_DEF_WEAK)
      _vek_report_error("%pB: unexpected redefinition of indirect versioned symbol `%s'", file, hidden);
    return true;
  } else {
    vek_link_sym *place = &he->base;
    if (!_vek_generic_link_add_one_symbol(info, file, hidden, VEK_SYM_INDIRECT, &vek_indirect_section, 0, name, false,
                                          collect, &place))
      return false;
    he = reinterpret_cast<vek_elf_link_sym *>(place);
  }
  if (he->base.kind == VEK_LS_INDIRECT) {
    add_copy_to_target(file, info, he);
    add_redecide_dynamic(file, info, he, dynamic, true);
  }
  (void)cb;
  return true;
}

namespace {

struct add_buffers {
  elf_sym_rec *symbols = nullptr;
  unsigned char *versym = nullptr;
  ~add_buffers() {
    std::free(symbols);
    std::free(versym);
  }
};

// The object path: a relocatable object or a shared object.
// ".stab", or ".stab" followed by a dot and a digit.
bool add_is_stab_name(const char *name) {
  if (!name || std::strncmp(name, ".stab", 5) != 0) return false;
  return name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9');
}

// Hands the stabs of a regular input to the stabs merger, one running
// string offset per file.
bool add_stabs(vek *file, vek_link_params *info, vek_elf_link_table *table) {
  if (info->plain_format_output || !table || (info->strip_mode & 1)) return true;
  vek_section_record *stabstr = vek_lookup_section(file, ".stabstr");
  if (!stabstr) return true;
  uint64_t string_offset = 0;
  for (vek_section_record *s = file->first_section; s; s = s->next) {
    if (!add_is_stab_name(s->name) || (s->flags & VEK_SECF_MERGE) || vek_is_absolute_section(s->out_section))
      continue;
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es) continue;
    vek_stab_link_info stabs = _vek_elf_stab_info(table);
    bool ok = _vek_stabs_prepare_link(file, &stabs, s, stabstr, &es->private_info, &string_offset);
    _vek_elf_put_stab_info(table, stabs);
    if (!ok) return false;
    if (es->private_info) vek_section_set_info_kind(s, VEK_SEC_INFO_STABS);
  }
  return true;
}

bool elf_link_add_object_symbols(vek *file, vek_link_params *info) {
  vek_elf_file_data *d = elf_data(file);
  const elf_backend_record *be = elf_backend_of(file);
  const elf_class_ops *cls = be->s;
  vek_elf_link_table *table = vek_elf_table_of(info);
  const vek_link_callbacks *cb = info->callbacks;

  // 1.
  if (d->dt_symbols) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  // 2.
  const bool dynamic = add_is_dynamic(file);
  if (!dynamic && add_is_ir(file) && table && !table->first_def_hash) {
    auto *hash = static_cast<vek_strhash *>(vek_heap_alloc_zeroed(sizeof(vek_strhash)));
    if (!hash || !vek_hash_init_default(hash, _vek_elf_first_def_entry_new, sizeof(elf_first_def_entry))) {
      std::free(hash);
      cb->emit_error("%F%P: first_hash failed to create: %E\n");
      return false;
    }
    table->first_def_hash = hash;
  }
  if (dynamic) {
    if (add_output_relocatable(info)) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (!table || file->target != info->output->target) {
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
    }
  }
  // 3.
  if (info->warn_alternate_machine) {
    uint32_t m = d->file_header.e_machine;
    if (m != be->machine_number && ((be->alt_machine_1 && m == be->alt_machine_1) ||
                                    (be->alt_machine_2 && m == be->alt_machine_2)))
      _vek_report_error("alternate ELF machine code found (%d) in %pB, expecting %d", (int)m, file,
                        (int)be->machine_number);
  }
  // 4. Warning sections.
  for (vek_section_record *s = file->first_section; s; s = s->next) {
    if (std::strncmp(s->name, ".gnu.warning.", 13) != 0) continue;
    const char *sname = s->name + 13;
    if (dynamic) {
      vek_link_sym *e = vek_link_table_find(info->link_table, sname, false, false, true);
      if (e && (e->kind == VEK_LS_DEFINED || e->kind == VEK_LS_DEF_WEAK)) continue;
    }
    uint64_t size = s->size;
    if (size >= 0xffffffffu || size > vek_stat_size(file)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return false;
    }
    char *text = static_cast<char *>(vek_hash_pool_alloc(&info->link_table->names, (uint32_t)size + 1));
    if (!text || !vek_section_get_bytes(file, s, text, 0, size)) return false;
    text[size] = 0;
    if (!_vek_generic_link_add_one_symbol(info, file, sname, VEK_SYM_WARNING, s, 0, text, false, false, nullptr))
      return false;
    if (add_output_executable(info)) {
      s->size = 0;
      s->flags |= VEK_SECF_EXCLUDE;
    }
  }
  // 5.
  const bool just_syms = file->first_section && vek_section_info_kind(file->first_section) == VEK_SEC_INFO_JUST_SYMS;
  if (!dynamic) {
    bool pic = info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
    if (!just_syms &&
        (pic || (!add_output_relocatable(info) && info->no_interpreter &&
                 (info->export_all_dynamic || info->has_dynamic_list))) &&
        table && file->target == info->output->target && !table->dynamic_sections_made) {
      if (!_vek_elf_link_make_dynamic_sections(file, info)) return false;
    }
  }
  bool add_needed = false;
  if (dynamic) {
    bool already = false;
    if (!_vek_elf_shared_read_dynamic(file, info, &add_needed, &already)) return false;
    if (already) return true;
  }

  // 6. The symbol table and its globals.
  elf_shdr_rec *hdr = dynamic && d->dynsymtab_section ? &d->dynsymtab_header : &d->symtab_header;
  uint64_t symcount = cls->sizeof_sym ? hdr->sh_size / cls->sizeof_sym : 0;
  uint64_t first_global = d->bad_symtab ? 0 : hdr->sh_info;
  if (first_global > symcount) first_global = symcount;
  uint64_t globals = symcount - first_global;
  add_buffers buf;
  if (globals > 0) {
    buf.symbols = vek_elf_get_elf_syms(file, hdr, globals, first_global, nullptr, nullptr, (unsigned char *)nullptr);
    if (!buf.symbols) return false;
  }
  if (globals > 0 && !d->link_symbols) {
    d->link_symbols =
        static_cast<vek_elf_link_sym **>(vek_pool_alloc_zeroed(file, globals * sizeof(vek_elf_link_sym *)));
    if (!d->link_symbols) return false;
  }

  // 7. Version data of a shared object.
  std::vector<unsigned char> versym;
  bool have_versions = false;
  elf_as_needed_save *saved = nullptr;
  if (dynamic) {
    if ((d->versym_section || d->verdef_section || d->verneed_section) &&
        !_vek_elf_read_version_tables(file, info->default_imported_version))
      return false;
    if (d->versym_section) {
      elf_shdr_rec &vh = d->versym_header;
      if (vh.sh_offset > vek_stat_size(file) || vh.sh_size > vek_stat_size(file) - vh.sh_offset) {
        vek_set_error(VEK_ERR_TRUNCATED);
        return false;
      }
      versym.resize(vh.sh_size);
      if (vek_io_seek(file, (int64_t)vh.sh_offset, SEEK_SET) != 0 ||
          vek_io_read(versym.data(), vh.sh_size, file) != (int64_t)vh.sh_size)
        return false;
      have_versions = true;
    }
    if (d->dyn_lib_class & ELF_DYN_AS_NEEDED) {
      saved = _vek_elf_as_needed_save(file, info);
      if (!saved) return false;
    }
  }
  struct save_guard {
    elf_as_needed_save *&s;
    ~save_guard() {
      if (s) _vek_elf_as_needed_discard(s);
    }
  } guard{saved};
  const uint64_t version_records = versym.size() / 2;
  if (have_versions && globals > 0 && first_global >= version_records) {
    _vek_report_error("%pB: invalid version offset %lx (max %lx)", file, (unsigned long)first_global,
                      (unsigned long)version_records);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // A slim IR object holds no machine code: only a plugin can link it.
  if (!add_output_relocatable(info) && file->lto_kind == 2)
    _vek_report_error("%pB: plugin needed to handle lto object", file);
  const uint32_t verdef_count = d->verdef_table ? d->verdef_out_count : 0;

  std::vector<vek_elf_link_sym *> nondefault, weak_queue;
  // Bit 1 of the flag word: type changes are allowed.
  const bool type_changes_allowed = elf_backend_flag(be, ELF_BF_FLAG_BIT_1);

  // 8.
  for (uint64_t k = 0; k < globals; ++k) {
    elf_sym_rec *isym = &buf.symbols[k];
    uint64_t i = first_global + k;
    // 8.1
    bool common = be->common_definition_hook && be->common_definition_hook(isym);
    if (common && info->no_common_definition) {
      isym->st_shndx = SHN_UNDEF;
      common = false;
    }
    // 8.2
    unsigned bind = isym->st_info >> 4;
    unsigned type = isym->st_info & 0xf;
    uint32_t flags = 0;
    if (bind == STB_LOCAL) {
      if (d->bad_symtab) continue;
      _vek_report_error("%pB: %s local symbol at index %lu (>= sh_info of %lu)", file,
                        hdr == &d->dynsymtab_header ? ".dynsym" : ".symtab", (unsigned long)i, (unsigned long)first_global);
      if (dynamic) continue;
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (bind == STB_GLOBAL) {
      if (isym->st_shndx != SHN_UNDEF && !common) flags = VEK_SYM_GLOBAL;
    } else if (bind == STB_WEAK) {
      flags = VEK_SYM_WEAK;
    } else if (bind == STB_GNU_UNIQUE) {
      flags = VEK_SYM_UNIQUE;
    }
    // 8.3
    vek_section_record *sec;
    uint64_t value = isym->st_value;
    bool discarded = false;
    if (isym->st_shndx == SHN_UNDEF) {
      sec = &vek_undefined_section;
    } else if (isym->st_shndx == SHN_INTERNAL_ABS) {
      sec = &vek_absolute_section;
    } else if (isym->st_shndx == SHN_INTERNAL_COMMON) {
      sec = &vek_common_section;
      value = isym->st_size;
    } else if (common) {
      sec = be->common_section_hook ? be->common_section_hook(nullptr) : &vek_common_section;
      if (!sec) sec = &vek_common_section;
      value = isym->st_size;
    } else {
      if (!_vek_elf_link_symbol_section_known(file, hdr->sh_link, isym)) return false;
      sec = vek_elf_section_of_index(file, isym->st_shndx);
      if (!sec) {
        sec = &vek_absolute_section;
      } else if (add_section_discarded(sec)) {
        isym->st_shndx = SHN_UNDEF;
        sec = &vek_undefined_section;
        discarded = true;
      } else if (file->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) {
        value -= sec->vma;
      }
    }
    // 8.4
    const char *name = vek_elf_string_from_section(file, hdr->sh_link, (uint32_t)isym->st_name);
    if (!name) return false;
    const bool sym_undefined = isym->st_shndx == SHN_UNDEF;
    // 8.5
    const bool is_common = vek_is_common_section(sec);
    if (is_common && add_is_ir(file)) {
      sec = vek_section_get_or_make(file, "COMMON");
      if (!sec) return false;
      sec->flags |= VEK_SECF_ALLOC | VEK_SECF_COMMON | VEK_SECF_KEEP | VEK_SECF_EXCLUDE;
    } else if (is_common && type == STT_TLS && !add_output_relocatable(info)) {
      vek_section_record *tc = vek_lookup_section(file, ".tcommon");
      if (!tc) {
        tc = vek_section_make_always_flagged(
            file, ".tcommon", VEK_SECF_ALLOC | VEK_SECF_THREAD_LOCAL | VEK_SECF_COMMON | VEK_SECF_LINKER_CREATED);
        if (!tc) return false;
      }
      sec = tc;
    } else if (be->link_add_symbol_hook) {
      if (!be->link_add_symbol_hook(file, info, isym, &name, &flags, &sec, &value)) return false;
      if (!name) continue;
    }
    if (!sec) {
      VEK_ASSERT(sec != nullptr);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    // 8.6
    if (type == STT_TLS && sec->owner && sec->owner->first_section &&
        vek_section_info_kind(sec->owner->first_section) == VEK_SEC_INFO_JUST_SYMS && sec->owner == file && just_syms)
      continue;
    // 8.7
    bool definition = !vek_is_undefined_section(sec) && !vek_is_common_section(sec);

    vek_elf_link_sym **slot = &d->link_symbols[k];
    vek *old_file = nullptr, *override = nullptr;
    bool old_weak = false, size_ok = false, type_ok = type_changes_allowed, matched = false;
    uint32_t old_align = 0;
    vek_elf_link_sym *hi = nullptr;
    uint32_t vernum = 0;
    bool matched_out = false;
    if (table) {
      // 8.9 Version of a shared object's symbol.
      bool hidden = false;
      if (dynamic && have_versions) {
        if (i >= version_records) {
          _vek_report_error("%pB: not enough version information", file);
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        uint16_t iver = (uint16_t)(versym[i * 2] | (versym[i * 2 + 1] << 8));
        if (d->file_header.e_ident[EI_DATA] == 2) iver = (uint16_t)((versym[i * 2] << 8) | versym[i * 2 + 1]);
        hidden = (iver & 0x8000) != 0;
        vernum = iver & 0x7fff;
      } else if (dynamic) {
        vernum = info->default_imported_version ? verdef_count : 0;
      }
      // 8.10 The versioned name.
      if (dynamic && (hidden || (vernum > 1 && (!vek_is_absolute_section(sec) ||
                                               add_type_is_code(file, type))))) {
        const char *text = "";
        if (!sym_undefined) {
          if (vernum > verdef_count) {
            _vek_report_error("%pB: %s: invalid version %u (max %d)", file, name, vernum, (int)verdef_count);
            vek_set_error(VEK_ERR_BAD_VALUE);
            return false;
          }
          if (vernum > 1 && d->verdef_table[vernum - 1].node_name) text = d->verdef_table[vernum - 1].node_name;
        } else {
          const char *found = nullptr;
          for (elf_verneed_rec *t = d->verneed_table; t && !found; t = t->next)
            for (elf_vernaux_rec *a = t->aux_list; a; a = a->next)
              if (a->other == vernum) {
                found = a->node_name;
                break;
              }
          if (!found) {
            _vek_report_error("%pB: %s: invalid needed version %d", file, name, (int)vernum);
            vek_set_error(VEK_ERR_BAD_VALUE);
            return false;
          }
          text = found;
        }
        bool two = !sym_undefined && !hidden;
        name = add_pool_name(info, name, std::strlen(name), two ? "@@" : "@", two ? 2 : 1, text, std::strlen(text));
        if (!name) return false;
      }
      // 8.11
      if (!vek_is_undefined_section(sec) && !dynamic && file->no_export && (isym->st_other & 3) != STV_INTERNAL)
        isym->st_other = (uint8_t)((isym->st_other & ~3u) | STV_HIDDEN);
      // 8.12
      bool skip = false;
      if (!_vek_elf_resolve_new_symbol(file, info, name, isym, &sec, &value, &hi, &old_file, &old_weak, &old_align,
                                       &skip, &override, &type_ok, &size_ok, &matched))
        return false;
      // A skipped symbol (a weak definition after a definition, say) still
      // names its entry: relocations against it reach that entry.
      if (skip) {
        if (hi) *slot = vek_elf_follow(hi);
        continue;
      }
      // 8.13
      if (override && matched) {
        auto *fd = t_first_def(table, name);
        if (!(fd && (d->dyn_lib_class & ELF_DYN_AS_NEEDED) && hi->base.plain_ref_regular && fd->file == file))
          definition = false;
      }
      definition = definition && !vek_is_undefined_section(sec) && !vek_is_common_section(sec);
      vek_elf_link_sym *real = vek_elf_follow(hi);
      if (real && real->version_state != ELF_VERSION_NONE && verdef_count && vernum > 1 && definition &&
          vernum <= verdef_count)
        real->version.definition = &d->verdef_table[vernum - 1];
      matched_out = matched;
    }
    // 8.14
    vek_link_sym *place = hi ? &hi->base : nullptr;
    if (!_vek_generic_link_add_one_symbol(info, override ? override : file, name, flags, sec, value, nullptr, false,
                                          elf_backend_flag(be, ELF_BF_CTOR_COLLECT), &place))
      return false;
    if (!table) continue;
    hi = reinterpret_cast<vek_elf_link_sym *>(place);
    vek_elf_link_sym *h = vek_elf_follow(hi);
    if (!h) return false;
    *slot = h;
    if (discarded) h->symtab_index = -3;
    // 8.15
    if (dynamic && definition && bind == STB_WEAK && !h->alias.alias &&
        !add_type_is_code(file, type))
      weak_queue.push_back(h);
    // 8.16 Common alignment.
    const bool sym_common = is_common || vek_is_common_section(sec);
    if (sym_common && h->base.kind == VEK_LS_COMMON && h->base.u2.common) {
      uint32_t align = common ? vek_ceil_log2(isym->st_value) : sec->align_log2;
      if (isym->st_shndx == SHN_INTERNAL_COMMON) align = vek_ceil_log2(isym->st_value);
      if (align < old_align) align = old_align;
      h->base.u2.common->align_log2 = align;
    }
    // 8.17 Reference and definition flags.
    if (add_is_ir(file)) {
      if (!definition && bind != STB_WEAK) h->strong_ref_by_ir = 1;
    } else if (dynamic) {
      if (definition) {
        h->def_by_shared = 1;
        hi->def_by_shared = 1;
      } else {
        h->ref_by_shared = 1;
        hi->ref_by_shared = 1;
      }
    } else {
      if (!definition) {
        h->ref_by_object = 1;
        if (bind != STB_WEAK) h->strong_ref_by_object = 1;
      } else {
        h->def_by_object = 1;
        if (h->def_by_shared) {
          h->def_by_shared = 0;
          h->ref_by_shared = 1;
        }
      }
    }
    // 8.18
    bool dynsym = false;
    if (!(hi != h && hi->made_local)) {
      if (!dynamic) {
        if (info->output_kind == VEK_LINK_OUTPUT_SHARED || h->def_by_shared || h->ref_by_shared) dynsym = true;
      } else if (h->def_by_object || h->ref_by_object) {
        dynsym = true;
      } else if (h->is_weak_alias) {
        vek_elf_link_sym *real = h->alias.alias;
        while (real && real->is_weak_alias && real != h) real = real->alias.alias;
        if (real && real->dynsym_index != -1) dynsym = true;
      }
    }
    // 8.19
    if ((definition || (!override && h->base.kind == VEK_LS_COMMON)) &&
        !(hi != h && hi->version_state == ELF_VERSION_HIDDEN)) {
      if (!_vek_elf_add_default_version(file, info, h, name, isym, sec, value, &dynsym, override != nullptr))
        return false;
    }
    // 8.20 Alignment of a common meeting a normal definition.
    if ((old_align || sym_common) && h->base.kind != VEK_LS_COMMON &&
        (h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK)) {
      uint32_t low = (uint32_t)h->base.u3.value;
      uint32_t normal_align = low ? (uint32_t)__builtin_ctz(low) : 64;
      vek_section_record *dsec = h->base.u2.section;
      if (dsec && dsec->owner && !add_is_dynamic(dsec->owner) && !add_is_ir(dsec->owner) &&
          normal_align > dsec->align_log2)
        normal_align = dsec->align_log2;
      uint32_t common_align;
      vek *common_file, *normal_file;
      if (old_align) {
        common_align = old_align;
        common_file = old_file;
        normal_file = file;
      } else {
        common_align = vek_ceil_log2(isym->st_value);
        common_file = file;
        normal_file = old_file;
      }
      if (normal_align < common_align) {
        // Byte counts of alignments that a damaged symbol may put at 2^32
        // and beyond (all ones past 2^63).
        auto bytes = [](uint32_t log2) { return log2 < 64 ? 1ul << log2 : ~0ul; };
        if (!normal_file)
          _vek_report_error("warning: alignment %lu of common symbol `%s' in %pB is greater than the alignment (%lu) of "
                            "its section %pA",
                            bytes(common_align), name, common_file, bytes(normal_align), dsec);
        else
          _vek_report_error("warning: alignment %lu of normal symbol `%s' in %pB is smaller than %lu used by the "
                            "common definition in %pB",
                            bytes(normal_align), name, normal_file, bytes(common_align), common_file);
        _vek_report_error("warning: NOTE: alignment discrepancies can cause real problems.  Investigation is advised.");
      }
    }
    // 8.21 Size.
    if (isym->st_size != 0 && !vek_is_undefined_section(sec) && (definition || h->size == 0)) {
      if (h->size != 0 && h->size != isym->st_size && !size_ok && h->base.kind != VEK_LS_COMMON) {
        _vek_report_error("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB", name,
                          (unsigned long)h->size, old_file, (unsigned long)isym->st_size, file);
        _vek_report_error("warning: NOTE: size discrepancies can cause real problems.  Investigation is advised.");
      }
      h->size = isym->st_size;
    }
    if (h->base.kind == VEK_LS_COMMON) h->size = h->base.u3.size;
    // 8.22 Type.
    if (type != STT_NOTYPE && ((definition && bind != STB_WEAK) || (old_weak && h->base.kind == VEK_LS_COMMON) ||
                               h->elf_type == STT_NOTYPE)) {
      unsigned t = type;
      if (t == STT_GNU_IFUNC && dynamic) t = STT_FUNC;
      if (h->elf_type != t) {
        if (h->elf_type != STT_NOTYPE && !type_ok)
          _vek_report_error("warning: type of symbol `%s' changed from %d to %d in %pB", name, (int)h->elf_type,
                            (int)t, file);
        h->elf_type = (uint8_t)t;
      }
    }
    // 8.23
    _vek_elf_merge_st_other(file, h, isym->st_other, sec, definition, dynamic);
    // 8.24
    if (definition && !add_output_relocatable(info) && (sec->flags & VEK_SECF_DEBUGGING)) dynsym = false;
    if (add_is_ir(file)) dynsym = false;
    if (definition) {
      h->target_internal = isym->st_target_internal;
      h->unique_global = bind == STB_GNU_UNIQUE;
    }
    // 8.25
    if (definition && !add_is_ir(file)) {
      const char *at = std::strchr(name, '@');
      if (at && at[1] != '@') nondefault.push_back(h);
    }
    // 8.26
    if (dynsym && h->dynsym_index == -1) {
      if (!vek_elf_link_enter_dynamic_symbol(info, h)) return false;
    } else if (h->dynsym_index != -1 &&
               (vek_elf_visibility(h) == STV_INTERNAL || vek_elf_visibility(h) == STV_HIDDEN)) {
      _vek_elf_hide_through_backend(info, h, true);
      h->dynsym_index = -1;
    }
    // 8.27 A regular object uses a definition of an as-needed library.
    if (dynamic && !add_needed && matched_out && definition && h->base.kind != VEK_LS_INDIRECT) {
      const bool promote =
          (dynsym && h->strong_ref_by_object) ||
          (old_file && add_is_ir(old_file) && h->strong_ref_by_ir && !info->lto_all_read) ||
          (h->strong_ref_by_shared && (d->dyn_lib_class & ELF_DYN_AS_NEEDED) &&
           !_vek_elf_name_on_needed_list(d->dt_name, table->needed_list, nullptr));
      if (promote) {
        if (cb && cb->emit_map_note) cb->emit_map_note("%!", d->dt_name, old_file, h->base.root.string);
        if (old_file && (d->dyn_lib_class & ELF_DYN_NO_NEEDED)) {
          _vek_report_error("%pB: undefined reference to symbol '%s'", old_file, name);
          vek_set_error(VEK_ERR_DSO_MISSING);
          return false;
        }
        d->dyn_lib_class &= ~(uint32_t)ELF_DYN_AS_NEEDED;
        add_needed = _vek_elf_link_make_dynamic_sections(file, info);
        if (!add_needed) return false;
      } else if (h->base.u2.section && h->base.u2.section->owner == file) {
        _vek_elf_note_first_definition(file, info, name, std::strchr(name, '@') != nullptr);
      }
    }
  }

  // 9. With a plugin pre-pass, the globals that relocations of a real
  // object name are referenced from outside the IR.
  if (info->lto_plugin_active && !add_output_relocatable(info) && !add_is_ir(file) && !just_syms && globals > 0) {
    const uint32_t shift = cls->address_bits == 64 ? 32 : 8;
    for (vek_section_record *s = file->first_section; s; s = s->next) {
      if (!(s->flags & VEK_SECF_RELOC) || s->reloc_total == 0 || (s->flags & (VEK_SECF_EXCLUDE | VEK_SECF_DEBUGGING)))
        continue;
      elf_rela_rec *relocs = _vek_elf_link_load_relocs(file, info, s, nullptr, nullptr, _vek_elf_can_keep_inputs(info));
      if (!relocs) return false;
      const uint64_t n = (uint64_t)s->reloc_total * (cls->relocs_per_external ? cls->relocs_per_external : 1);
      for (uint64_t r = 0; r < n; ++r) {
        uint64_t index = relocs[r].r_info >> shift;
        if (index < first_global || index - first_global >= globals) continue;
        if (vek_elf_link_sym *e = d->link_symbols[index - first_global]) e->base.plain_ref_regular = 1;
      }
      if (relocs != elf_section_data(s)->cached_relocs) std::free(relocs);
    }
  }

  // 10. An as-needed library nothing used is taken back out.
  if (saved) {
    elf_as_needed_save *s = saved;
    saved = nullptr;
    const bool unneeded = (d->dyn_lib_class & ELF_DYN_AS_NEEDED) != 0;
    if (!_vek_elf_as_needed_finish(file, info, s, globals)) return false;
    if (unneeded) return true;
  }
  // Single-"@" definitions hide an identical plain definition.
  if (!add_output_relocatable(info)) {
    for (vek_elf_link_sym *h : nondefault) {
      if (h->base.kind != VEK_LS_DEFINED && h->base.kind != VEK_LS_DEF_WEAK) continue;
      const char *n = h->base.root.string;
      const char *at = std::strchr(n, '@');
      if (!at) continue;
      std::string plain(n, (size_t)(at - n));
      auto *p = reinterpret_cast<vek_elf_link_sym *>(
          vek_link_table_find(info->link_table, plain.c_str(), false, false, false));
      if (!p || p == h || p->base.kind != h->base.kind || p->base.u3.value != h->base.u3.value ||
          p->base.u2.section != h->base.u2.section)
        continue;
      _vek_elf_hide_through_backend(info, p, true);
      p->base.kind = VEK_LS_INDIRECT;
      p->base.u2.target = &h->base;
      _vek_elf_copy_indirect_through_backend(info, h, p);
      for (uint64_t k = 0; k < globals; ++k)
        if (d->link_symbols[k] == p) d->link_symbols[k] = h;
    }
  }
  // 11.
  if (dynamic && !_vek_elf_pair_weak_aliases(file, info, weak_queue.data(), weak_queue.size(), globals)) return false;
  // 12.
  if (be->input_directives_hook && !be->input_directives_hook(file, info)) return false;
  // 13.
  if (!dynamic && !add_stabs(file, info, table)) return false;
  // 14.
  if (dynamic) _vek_elf_shared_finish(file, info, add_needed);
  return true;
}

}  // namespace

bool vek_elf_link_add_file_symbols(vek *file, vek_link_params *info) {
  switch (file->format) {
    case VEK_FORMAT_OBJECT:
      return elf_link_add_object_symbols(file, info);
    case VEK_FORMAT_ARCHIVE:
      return _vek_elf_link_add_archive_symbols(file, info);
    default:
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
  }
}
