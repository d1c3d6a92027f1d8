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
  // Only a name with "@@" (the default version of a symbol) gets the two
  // indirections; the entry's version state is settled from its first name
  // and a later plain name leaves it as it is.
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

  // The plain name, cut before the "@@", is merged as if the symbol were
  // defined under it, so that references without a version find it.
  char *shortname = add_pool_name(info, name, (size_t)(p - name), "", 0, "", 0);
  if (!shortname) return false;
  vek_elf_symbol_merge plain{
      .file = file, .info = info, .name = shortname, .sym = sym, .section = section, .value = value, .matched = true};
  if (!_vek_elf_resolve_new_symbol(&plain)) return false;
  vek_elf_link_sym *se = plain.entry;

  bool go_hidden = plain.skip;
  // A regular definition of the plain name keeps it unless the version
  // script gives that name another version or hides it.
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
    // The plain name becomes an indirect entry pointing at the versioned
    // one (a definition of it from a plugin-claimed file gives way first);
    // when the merge named an overriding file the versioned entry points at
    // the plain one's definition instead.
    vek_elf_link_sym *ind = nullptr;
    if (!plain.override) {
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
    } else if (vek_elf_follow(se) == h) {
      // A second definition of the same versioned name (a damaged shared
      // object lists it twice): the plain name already leads to this
      // entry, which must not be made to point at itself.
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
    // The target takes over the indirect entry's dynamic data, visibility
    // and shared-reference flags, and whether it is dynamic is decided again.
    if (ind && ind->base.kind == VEK_LS_INDIRECT) {
      add_copy_to_target(file, info, ind);
      add_redecide_dynamic(file, info, ind, dynamic, false);
    }
  }

  // The single-"@" name of the same version: a reference to the hidden
  // version must find the default one too.
  char *hidden = add_pool_name(info, name, (size_t)(p - name), "@", 1, p + 2, std::strlen(p + 2));
  if (!hidden) return false;
  vek_elf_symbol_merge single{
      .file = file, .info = info, .name = hidden, .sym = sym, .section = section, .value = value, .matched = true};
  if (!_vek_elf_resolve_new_symbol(&single)) return false;
  vek_elf_link_sym *he = single.entry;
  (void)override_in;
  if (single.skip) {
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
  } else if (single.override) {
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

// What the steps of adding one input share: the file, its ELF data and back
// end, its global symbols and version data, and what the symbol loop leaves
// for the passes after it.
struct add_input {
  vek *file;
  vek_link_params *info;
  vek_elf_file_data *d;
  const elf_backend_record *be;
  const elf_class_ops *cls;
  vek_elf_link_table *table;
  const vek_link_callbacks *cb;
  bool dynamic = false;
  // The input is linked only for its symbols (its first section says so).
  bool just_syms = false;
  // A shared object is named by DT_NEEDED (not, or not yet, as-needed).
  bool add_needed = false;
  elf_shdr_rec *hdr = nullptr;  // the symbol section read
  uint64_t first_global = 0, globals = 0;
  elf_sym_rec *symbols = nullptr;
  // The raw .gnu.version words of a shared object, two bytes a symbol.
  std::vector<unsigned char> versym;
  bool have_versions = false;
  uint64_t version_records = 0;
  uint32_t verdef_count = 0;
  // The link table as it was before an as-needed library, to be put back
  // when nothing uses the library.
  elf_as_needed_save *saved = nullptr;
  bool type_changes_allowed = false;
  // Definitions of a hidden version ("name@VERSION"), and weak data
  // definitions of a shared object waiting for their strong aliases.
  std::vector<vek_elf_link_sym *> nondefault, weak_queue;

  add_input(vek *f, vek_link_params *l)
      : file(f), info(l), d(elf_data(f)), be(elf_backend_of(f)), cls(be->s), table(vek_elf_table_of(l)),
        cb(l->callbacks) {}
  add_input(const add_input &) = delete;
  add_input &operator=(const add_input &) = delete;
  ~add_input() {
    if (saved) _vek_elf_as_needed_discard(saved);
    std::free(symbols);
  }
};

// One global symbol on its way into the table: what the file says of it,
// and what merging it with the table's entry decided.
struct add_sym {
  // The symbol, its name, section and value as the steps before the merge
  // settle them, and what the merge decided (the entry the name reached
  // among them).
  vek_elf_symbol_merge merge;
  uint64_t index;  // in the file's symbol table
  bool common = false;  // a common definition by the back end's test
  unsigned bind = 0, type = 0;
  uint32_t flags = 0;
  bool discarded = false;  // defined in a section the link discarded
  bool undefined = false;
  bool in_common_section = false;  // before the back end's hook moved it
  bool definition = false;
  uint32_t vernum = 0;
  vek_elf_link_sym *h = nullptr;   // the real entry behind merge.entry
  bool dynsym = false;             // the entry must be dynamic
};

// How a step of one symbol ends: go on with the next step, leave the
// symbol out, or fail the input.
enum class add_step { go_on, skip, fail };

// Refuses inputs this path cannot take: a file whose symbols came from its
// dynamic tags, a shared object in a relocatable link or in a link whose
// table or target is not this one. The first plugin-claimed input creates
// the table of first definitions the plugin's pre-pass consults.
bool add_check_input(add_input &in) {
  if (in.d->dt_symbols) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  in.dynamic = add_is_dynamic(in.file);
  if (!in.dynamic && add_is_ir(in.file) && in.table && !in.table->first_def_hash) {
    auto *hash = static_cast<vek_strhash *>(vek_heap_alloc_zeroed(sizeof(vek_strhash)));
    if (!hash || !vek_hash_init_default(hash, _vek_elf_first_def_entry_new, sizeof(elf_first_def_entry))) {
      std::free(hash);
      in.cb->emit_error("%F%P: first_hash failed to create: %E\n");
      return false;
    }
    in.table->first_def_hash = hash;
  }
  if (in.dynamic) {
    if (add_output_relocatable(in.info)) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (!in.table || in.file->target != in.info->output->target) {
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
    }
  }
  return true;
}

// An input of one of the back end's alternative machine numbers is linked,
// with a warning when the link asks for one.
void add_warn_alternate_machine(add_input &in) {
  if (!in.info->warn_alternate_machine) return;
  const elf_backend_record *be = in.be;
  uint32_t m = in.d->file_header.e_machine;
  if (m != be->machine_number &&
      ((be->alt_machine_1 && m == be->alt_machine_1) || (be->alt_machine_2 && m == be->alt_machine_2)))
    _vek_report_error("alternate ELF machine code found (%d) in %pB, expecting %d", (int)m, in.file,
                      (int)be->machine_number);
}

// A ".gnu.warning.SYMBOL" section holds the text to print when SYMBOL is
// used: it is entered as a warning symbol, unless a shared object warns of
// a symbol that is already defined. An executable does not carry the text.
bool add_warning_symbols(add_input &in) {
  vek *file = in.file;
  vek_link_params *info = in.info;
  for (vek_section_record *s = file->first_section; s; s = s->next) {
    if (std::strncmp(s->name, ".gnu.warning.", 13) != 0) continue;
    const char *sname = s->name + 13;
    if (in.dynamic) {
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
  return true;
}

// The dynamic sections are made by the first regular input of a link that
// will need them (a position-independent output, or an executable without
// interpreter that exports symbols). A shared object's .dynamic is read
// here; *ALREADY is set when the same library was loaded before, and then
// it adds nothing.
bool add_dynamic_sections(add_input &in, bool *already) {
  vek *file = in.file;
  vek_link_params *info = in.info;
  in.just_syms = file->first_section && vek_section_info_kind(file->first_section) == VEK_SEC_INFO_JUST_SYMS;
  if (!in.dynamic) {
    bool pic = info->output_kind == VEK_LINK_OUTPUT_PIE || info->output_kind == VEK_LINK_OUTPUT_SHARED;
    if (!in.just_syms &&
        (pic || (!add_output_relocatable(info) && info->no_interpreter &&
                 (info->export_all_dynamic || info->has_dynamic_list))) &&
        in.table && file->target == info->output->target && !in.table->dynamic_sections_made) {
      if (!_vek_elf_link_make_dynamic_sections(file, info)) return false;
    }
    return true;
  }
  return _vek_elf_shared_read_dynamic(file, info, &in.add_needed, already);
}

// Reads the global symbols: those from sh_info on, or every symbol of a
// table that mixes locals and globals. A shared object's come from .dynsym.
// The per-file array that maps them to their entries is made on first use.
bool add_read_globals(add_input &in) {
  vek_elf_file_data *d = in.d;
  in.hdr = in.dynamic && d->dynsymtab_section ? &d->dynsymtab_header : &d->symtab_header;
  uint64_t symcount = in.cls->sizeof_sym ? in.hdr->sh_size / in.cls->sizeof_sym : 0;
  in.first_global = d->bad_symtab ? 0 : in.hdr->sh_info;
  if (in.first_global > symcount) in.first_global = symcount;
  in.globals = symcount - in.first_global;
  if (in.globals > 0) {
    in.symbols = vek_elf_get_elf_syms(in.file, in.hdr, in.globals, in.first_global, nullptr, nullptr,
                                      (unsigned char *)nullptr);
    if (!in.symbols) return false;
  }
  if (in.globals > 0 && !d->link_symbols) {
    d->link_symbols =
        static_cast<vek_elf_link_sym **>(vek_pool_alloc_zeroed(in.file, in.globals * sizeof(vek_elf_link_sym *)));
    if (!d->link_symbols) return false;
  }
  return true;
}

// A shared object's version tables and .gnu.version words, which give its
// symbols their versioned names; an as-needed library first saves the link
// table, to be put back if nothing uses it.
bool add_read_versions(add_input &in) {
  vek *file = in.file;
  vek_elf_file_data *d = in.d;
  if (in.dynamic) {
    if ((d->versym_section || d->verdef_section || d->verneed_section) &&
        !_vek_elf_read_version_tables(file, in.info->default_imported_version))
      return false;
    if (d->versym_section) {
      elf_shdr_rec &vh = d->versym_header;
      if (vh.sh_offset > vek_stat_size(file) || vh.sh_size > vek_stat_size(file) - vh.sh_offset) {
        vek_set_error(VEK_ERR_TRUNCATED);
        return false;
      }
      in.versym.resize(vh.sh_size);
      if (vek_io_seek(file, (int64_t)vh.sh_offset, SEEK_SET) != 0 ||
          vek_io_read(in.versym.data(), vh.sh_size, file) != (int64_t)vh.sh_size)
        return false;
      in.have_versions = true;
    }
    if (d->dyn_lib_class & ELF_DYN_AS_NEEDED) {
      in.saved = _vek_elf_as_needed_save(file, in.info);
      if (!in.saved) return false;
    }
  }
  in.version_records = in.versym.size() / 2;
  if (in.have_versions && in.globals > 0 && in.first_global >= in.version_records) {
    _vek_report_error("%pB: invalid version offset %lx (max %lx)", file, (unsigned long)in.first_global,
                      (unsigned long)in.version_records);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // A slim IR object holds no machine code: only a plugin can link it.
  if (!add_output_relocatable(in.info) && file->lto_kind == 2)
    _vek_report_error("%pB: plugin needed to handle lto object", file);
  in.verdef_count = d->verdef_table ? d->verdef_out_count : 0;
  // Bit 1 of the flag word: type changes are allowed.
  in.type_changes_allowed = elf_backend_flag(in.be, ELF_BF_FLAG_BIT_1);
  return true;
}

// The generic flags of the symbol's binding. A back end may count it as a
// common definition, which -no-common turns back into an undefined
// reference. A local symbol past sh_info is a broken table: passed over in
// a shared object (and in a table known to be unsorted), refused elsewhere.
add_step add_binding(add_input &in, add_sym &s) {
  elf_sym_rec *isym = s.merge.sym;
  s.common = in.be->common_definition_hook && in.be->common_definition_hook(isym);
  if (s.common && in.info->no_common_definition) {
    isym->st_shndx = SHN_UNDEF;
    s.common = false;
  }
  s.bind = elf_st_bind(isym->st_info);
  s.type = elf_st_type(isym->st_info);
  if (s.bind == STB_LOCAL) {
    if (in.d->bad_symtab) return add_step::skip;
    _vek_report_error("%pB: %s local symbol at index %lu (>= sh_info of %lu)", in.file,
                      in.hdr == &in.d->dynsymtab_header ? ".dynsym" : ".symtab", (unsigned long)s.index,
                      (unsigned long)in.first_global);
    if (in.dynamic) return add_step::skip;
    vek_set_error(VEK_ERR_BAD_VALUE);
    return add_step::fail;
  }
  if (s.bind == STB_GLOBAL) {
    if (isym->st_shndx != SHN_UNDEF && !s.common) s.flags = VEK_SYM_GLOBAL;
  } else if (s.bind == STB_WEAK) {
    s.flags = VEK_SYM_WEAK;
  } else if (s.bind == STB_GNU_UNIQUE) {
    s.flags = VEK_SYM_UNIQUE;
  }
  return add_step::go_on;
}

// The section and value the symbol names. A common symbol's value is its
// size (the alignment stays in st_value); a definition in a discarded
// section becomes an undefined reference; symbols of an executable or
// shared object are made relative to their section.
add_step add_section_and_value(add_input &in, add_sym &s) {
  elf_sym_rec *isym = s.merge.sym;
  s.merge.value = isym->st_value;
  if (isym->st_shndx == SHN_UNDEF) {
    s.merge.section = &vek_undefined_section;
  } else if (isym->st_shndx == SHN_INTERNAL_ABS) {
    s.merge.section = &vek_absolute_section;
  } else if (isym->st_shndx == SHN_INTERNAL_COMMON) {
    s.merge.section = &vek_common_section;
    s.merge.value = isym->st_size;
  } else if (s.common) {
    s.merge.section = in.be->common_section_hook ? in.be->common_section_hook(nullptr) : &vek_common_section;
    if (!s.merge.section) s.merge.section = &vek_common_section;
    s.merge.value = isym->st_size;
  } else {
    if (!_vek_elf_link_symbol_section_known(in.file, in.hdr->sh_link, isym)) return add_step::fail;
    s.merge.section = vek_elf_section_of_index(in.file, isym->st_shndx);
    if (!s.merge.section) {
      s.merge.section = &vek_absolute_section;
    } else if (add_section_discarded(s.merge.section)) {
      isym->st_shndx = SHN_UNDEF;
      s.merge.section = &vek_undefined_section;
      s.discarded = true;
    } else if (in.file->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) {
      s.merge.value -= s.merge.section->vma;
    }
  }
  return add_step::go_on;
}

// The symbol's name, and where a common symbol goes: a plugin-claimed
// file's into its "COMMON" section, a thread-local one of a final link into
// ".tcommon"; any other symbol may be moved or dropped by the back end's
// hook. Thread-local symbols of a symbols-only input are left out.
add_step add_name_and_place(add_input &in, add_sym &s) {
  vek *file = in.file;
  s.merge.name = vek_elf_string_from_section(file, in.hdr->sh_link, (uint32_t)s.merge.sym->st_name);
  if (!s.merge.name) return add_step::fail;
  s.undefined = s.merge.sym->st_shndx == SHN_UNDEF;
  s.in_common_section = vek_is_common_section(s.merge.section);
  if (s.in_common_section && add_is_ir(file)) {
    s.merge.section = vek_section_get_or_make(file, "COMMON");
    if (!s.merge.section) return add_step::fail;
    s.merge.section->flags |= VEK_SECF_ALLOC | VEK_SECF_COMMON | VEK_SECF_KEEP | VEK_SECF_EXCLUDE;
  } else if (s.in_common_section && s.type == STT_TLS && !add_output_relocatable(in.info)) {
    vek_section_record *tc = vek_lookup_section(file, ".tcommon");
    if (!tc) {
      tc = vek_section_make_always_flagged(
          file, ".tcommon", VEK_SECF_ALLOC | VEK_SECF_THREAD_LOCAL | VEK_SECF_COMMON | VEK_SECF_LINKER_CREATED);
      if (!tc) return add_step::fail;
    }
    s.merge.section = tc;
  } else if (in.be->link_add_symbol_hook) {
    if (!in.be->link_add_symbol_hook(file, in.info, s.merge.sym, &s.merge.name, &s.flags, &s.merge.section,
                                     &s.merge.value))
      return add_step::fail;
    if (!s.merge.name) return add_step::skip;
  }
  if (!s.merge.section) {
    VEK_ASSERT(s.merge.section != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return add_step::fail;
  }
  vek_section_record *sec = s.merge.section;
  if (s.type == STT_TLS && sec->owner && sec->owner->first_section &&
      vek_section_info_kind(sec->owner->first_section) == VEK_SEC_INFO_JUST_SYMS && sec->owner == file &&
      in.just_syms)
    return add_step::skip;
  s.definition = !vek_is_undefined_section(sec) && !vek_is_common_section(sec);
  return add_step::go_on;
}

// A shared object's symbol is entered under its versioned name: "@@" and
// the version defined for a default-version definition, "@" for a hidden
// version or a reference (the version needed from another library). The
// version number comes from .gnu.version (bit 15 marks a hidden version).
add_step add_versioned_name(add_input &in, add_sym &s) {
  vek *file = in.file;
  vek_elf_file_data *d = in.d;
  bool hidden = false;
  if (in.have_versions) {
    const uint64_t i = s.index;
    if (i >= in.version_records) {
      _vek_report_error("%pB: not enough version information", file);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return add_step::fail;
    }
    const std::vector<unsigned char> &versym = in.versym;
    uint16_t iver = (uint16_t)(versym[i * 2] | (versym[i * 2 + 1] << 8));
    if (d->file_header.e_ident[EI_DATA] == 2) iver = (uint16_t)((versym[i * 2] << 8) | versym[i * 2 + 1]);
    hidden = (iver & 0x8000) != 0;
    s.vernum = iver & 0x7fff;
  } else {
    s.vernum = in.info->default_imported_version ? in.verdef_count : 0;
  }
  const uint32_t vernum = s.vernum;
  if (!(hidden || (vernum > 1 && (!vek_is_absolute_section(s.merge.section) || add_type_is_code(file, s.type)))))
    return add_step::go_on;
  const char *name = s.merge.name;
  const char *text = "";
  if (!s.undefined) {
    if (vernum > in.verdef_count) {
      _vek_report_error("%pB: %s: invalid version %u (max %d)", file, name, vernum, (int)in.verdef_count);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return add_step::fail;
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
      return add_step::fail;
    }
    text = found;
  }
  bool two = !s.undefined && !hidden;
  s.merge.name =
      add_pool_name(in.info, name, std::strlen(name), two ? "@@" : "@", two ? 2 : 1, text, std::strlen(text));
  return s.merge.name ? add_step::go_on : add_step::fail;
}

// Merges the symbol with the table's entry of its name, which decides
// whether it is entered at all, what it overrides and what may change. A
// definition the merge lets another file override counts as a reference,
// except an as-needed library's first definition that the plugin's
// pre-pass saw; a definition of a version the file defines records it.
add_step add_resolve(add_input &in, add_sym &s) {
  vek *file = in.file;
  vek_elf_file_data *d = in.d;
  if (in.dynamic) {
    add_step r = add_versioned_name(in, s);
    if (r != add_step::go_on) return r;
  }
  // Symbols of an input that may not re-export them are hidden.
  if (!vek_is_undefined_section(s.merge.section) && !in.dynamic && file->no_export &&
      elf_st_visibility(s.merge.sym->st_other) != STV_INTERNAL)
    s.merge.sym->st_other = (uint8_t)((s.merge.sym->st_other & ~3u) | STV_HIDDEN);
  if (!_vek_elf_resolve_new_symbol(&s.merge)) return add_step::fail;
  // A skipped symbol (a weak definition after a definition, say) still
  // names its entry: relocations against it reach that entry.
  if (s.merge.skip) {
    if (s.merge.entry) d->link_symbols[s.index - in.first_global] = vek_elf_follow(s.merge.entry);
    return add_step::skip;
  }
  if (s.merge.override && s.merge.matched) {
    auto *fd = t_first_def(in.table, s.merge.name);
    if (!(fd && (d->dyn_lib_class & ELF_DYN_AS_NEEDED) && s.merge.entry->base.plain_ref_regular && fd->file == file))
      s.definition = false;
  }
  s.definition =
      s.definition && !vek_is_undefined_section(s.merge.section) && !vek_is_common_section(s.merge.section);
  vek_elf_link_sym *real = vek_elf_follow(s.merge.entry);
  if (real && real->version_state != ELF_VERSION_NONE && in.verdef_count && s.vernum > 1 && s.definition &&
      s.vernum <= in.verdef_count)
    real->version.definition = &d->verdef_table[s.vernum - 1];
  return add_step::go_on;
}

// Enters the symbol through the generic adder and stores the real entry
// behind it in the per-file array, where relocations look it up. Without
// an ELF link table that is all.
add_step add_enter(add_input &in, add_sym &s) {
  vek_link_sym *place = s.merge.entry ? &s.merge.entry->base : nullptr;
  if (!_vek_generic_link_add_one_symbol(in.info, s.merge.override ? s.merge.override : in.file, s.merge.name, s.flags,
                                        s.merge.section, s.merge.value, nullptr, false,
                                        elf_backend_flag(in.be, ELF_BF_CTOR_COLLECT), &place))
    return add_step::fail;
  if (!in.table) return add_step::skip;
  s.merge.entry = reinterpret_cast<vek_elf_link_sym *>(place);
  s.h = vek_elf_follow(s.merge.entry);
  if (!s.h) return add_step::fail;
  in.d->link_symbols[s.index - in.first_global] = s.h;
  // An entry defined only in a discarded section is not written out.
  if (s.discarded) s.h->symtab_index = -3;
  return add_step::go_on;
}

// A common entry takes the larger of its alignments: the one already
// merged and the new symbol's (st_value of a common definition, else its
// section's).
void add_common_alignment(add_sym &s) {
  vek_elf_link_sym *h = s.h;
  const bool sym_common = s.in_common_section || vek_is_common_section(s.merge.section);
  if (sym_common && h->base.kind == VEK_LS_COMMON && h->base.u2.common) {
    uint32_t align = s.common ? vek_ceil_log2(s.merge.sym->st_value) : s.merge.section->align_log2;
    if (s.merge.sym->st_shndx == SHN_INTERNAL_COMMON) align = vek_ceil_log2(s.merge.sym->st_value);
    if (align < s.merge.old_align) align = s.merge.old_align;
    h->base.u2.common->align_log2 = align;
  }
}

// Who defines and who references the entry: a plugin-claimed file only
// marks strong IR references; a shared object marks both the entry and the
// name that reached it; a regular definition takes over from a shared one,
// which becomes a reference.
void add_reference_flags(add_input &in, add_sym &s) {
  vek_elf_link_sym *h = s.h, *hi = s.merge.entry;
  if (add_is_ir(in.file)) {
    if (!s.definition && s.bind != STB_WEAK) h->strong_ref_by_ir = 1;
  } else if (in.dynamic) {
    if (s.definition) {
      h->def_by_shared = 1;
      hi->def_by_shared = 1;
    } else {
      h->ref_by_shared = 1;
      hi->ref_by_shared = 1;
    }
  } else {
    if (!s.definition) {
      h->ref_by_object = 1;
      if (s.bind != STB_WEAK) h->strong_ref_by_object = 1;
    } else {
      h->def_by_object = 1;
      if (h->def_by_shared) {
        h->def_by_shared = 0;
        h->ref_by_shared = 1;
      }
    }
  }
}

// Whether the entry must go to .dynsym: a regular symbol of a shared output
// or one that a shared object defines or uses; a shared object's symbol
// that regular code defines or uses, or the weak alias of a dynamic
// definition. A name made local by a version never is.
bool add_needs_dynamic(add_input &in, const add_sym &s) {
  vek_elf_link_sym *h = s.h, *hi = s.merge.entry;
  if (hi != h && hi->made_local) return false;
  if (!in.dynamic) return in.info->output_kind == VEK_LINK_OUTPUT_SHARED || h->def_by_shared || h->ref_by_shared;
  if (h->def_by_object || h->ref_by_object) return true;
  if (h->is_weak_alias) {
    vek_elf_link_sym *real = h->alias.alias;
    while (real && real->is_weak_alias && real != h) real = real->alias.alias;
    if (real && real->dynsym_index != -1) return true;
  }
  return false;
}

// A common symbol met a normal definition: the definition's alignment (its
// value's lowest set bit, limited by its section's) should not be below
// the common one. The warning names the common and the normal file.
void add_check_common_alignment(add_input &in, const add_sym &s) {
  vek_elf_link_sym *h = s.h;
  const bool sym_common = s.in_common_section || vek_is_common_section(s.merge.section);
  if (!((s.merge.old_align || sym_common) && h->base.kind != VEK_LS_COMMON &&
        (h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK)))
    return;
  uint32_t low = (uint32_t)h->base.u3.value;
  uint32_t normal_align = low ? (uint32_t)__builtin_ctz(low) : 64;
  vek_section_record *dsec = h->base.u2.section;
  if (dsec && dsec->owner && !add_is_dynamic(dsec->owner) && !add_is_ir(dsec->owner) &&
      normal_align > dsec->align_log2)
    normal_align = dsec->align_log2;
  uint32_t common_align;
  vek *common_file, *normal_file;
  if (s.merge.old_align) {
    common_align = s.merge.old_align;
    common_file = s.merge.old_file;
    normal_file = in.file;
  } else {
    common_align = vek_ceil_log2(s.merge.sym->st_value);
    common_file = in.file;
    normal_file = s.merge.old_file;
  }
  if (normal_align < common_align) {
    // Byte counts of alignments that a damaged symbol may put at 2^32
    // and beyond (all ones past 2^63).
    auto bytes = [](uint32_t log2) { return log2 < 64 ? 1ul << log2 : ~0ul; };
    if (!normal_file)
      _vek_report_error("warning: alignment %lu of common symbol `%s' in %pB is greater than the alignment (%lu) of "
                        "its section %pA",
                        bytes(common_align), s.merge.name, common_file, bytes(normal_align), dsec);
    else
      _vek_report_error("warning: alignment %lu of normal symbol `%s' in %pB is smaller than %lu used by the "
                        "common definition in %pB",
                        bytes(normal_align), s.merge.name, normal_file, bytes(common_align), common_file);
    _vek_report_error("warning: NOTE: alignment discrepancies can cause real problems.  Investigation is advised.");
  }
}

// The entry's size comes from a definition (or from the first symbol that
// gives one), with a warning when a definition changes it and the merge
// did not allow that; a common entry keeps the common size.
void add_merge_size(add_input &in, const add_sym &s) {
  vek_elf_link_sym *h = s.h;
  const elf_sym_rec *isym = s.merge.sym;
  if (isym->st_size != 0 && !vek_is_undefined_section(s.merge.section) && (s.definition || h->size == 0)) {
    if (h->size != 0 && h->size != isym->st_size && !s.merge.size_change_ok && h->base.kind != VEK_LS_COMMON) {
      _vek_report_error("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB", s.merge.name,
                        (unsigned long)h->size, s.merge.old_file, (unsigned long)isym->st_size, in.file);
      _vek_report_error("warning: NOTE: size discrepancies can cause real problems.  Investigation is advised.");
    }
    h->size = isym->st_size;
  }
  if (h->base.kind == VEK_LS_COMMON) h->size = h->base.u3.size;
}

// The entry's type comes from a strong definition, a common that replaced
// a weak one, or the first symbol that has one. A shared object's IFUNC is
// a plain function to its users.
void add_merge_type(add_input &in, const add_sym &s) {
  vek_elf_link_sym *h = s.h;
  if (s.type != STT_NOTYPE && ((s.definition && s.bind != STB_WEAK) ||
                               (s.merge.old_weak && h->base.kind == VEK_LS_COMMON) || h->elf_type == STT_NOTYPE)) {
    unsigned t = s.type;
    if (t == STT_GNU_IFUNC && in.dynamic) t = STT_FUNC;
    if (h->elf_type != t) {
      if (h->elf_type != STT_NOTYPE && !s.merge.type_change_ok)
        _vek_report_error("warning: type of symbol `%s' changed from %d to %d in %pB", s.merge.name,
                          (int)h->elf_type, (int)t, in.file);
      h->elf_type = (uint8_t)t;
    }
  }
}

// What a definition hands on: its target-internal byte and GNU unique
// binding; debugging definitions and plugin-claimed symbols stay out of
// .dynsym; a hidden-version definition is queued, as it may hide a plain
// definition of the same symbol once all symbols are in.
void add_definition_details(add_input &in, add_sym &s) {
  vek_elf_link_sym *h = s.h;
  if (s.definition && !add_output_relocatable(in.info) && (s.merge.section->flags & VEK_SECF_DEBUGGING))
    s.dynsym = false;
  if (add_is_ir(in.file)) s.dynsym = false;
  if (s.definition) {
    h->target_internal = s.merge.sym->st_target_internal;
    h->unique_global = s.bind == STB_GNU_UNIQUE;
  }
  if (s.definition && !add_is_ir(in.file)) {
    const char *at = std::strchr(s.merge.name, '@');
    if (at && at[1] != '@') in.nondefault.push_back(h);
  }
}

// Records the entry as dynamic, or makes a dynamic entry of internal or
// hidden visibility local.
bool add_record_dynamic(add_input &in, const add_sym &s) {
  vek_elf_link_sym *h = s.h;
  if (s.dynsym && h->dynsym_index == -1) {
    if (!vek_elf_link_enter_dynamic_symbol(in.info, h)) return false;
  } else if (h->dynsym_index != -1 && (vek_elf_visibility(h) == STV_INTERNAL || vek_elf_visibility(h) == STV_HIDDEN)) {
    _vek_elf_hide_through_backend(in.info, h, true);
    h->dynsym_index = -1;
  }
  return true;
}

// A shared object's definition that regular code (or IR code, or a needed
// library) uses makes an as-needed library needed after all: it is named
// by DT_NEEDED and gets its dynamic sections. A library that may not be
// needed (no DT_NEEDED copying) cannot serve such a reference. A definition
// nothing needs yet is recorded as this file's first definition.
bool add_promote_needed(add_input &in, const add_sym &s) {
  vek *file = in.file;
  vek_elf_file_data *d = in.d;
  vek_elf_link_sym *h = s.h;
  if (!(in.dynamic && !in.add_needed && s.merge.matched && s.definition && h->base.kind != VEK_LS_INDIRECT))
    return true;
  const bool promote =
      (s.dynsym && h->strong_ref_by_object) ||
      (s.merge.old_file && add_is_ir(s.merge.old_file) && h->strong_ref_by_ir && !in.info->lto_all_read) ||
      (h->strong_ref_by_shared && (d->dyn_lib_class & ELF_DYN_AS_NEEDED) &&
       !_vek_elf_name_on_needed_list(d->dt_name, in.table->needed_list, nullptr));
  if (promote) {
    if (in.cb && in.cb->emit_map_note) in.cb->emit_map_note("%!", d->dt_name, s.merge.old_file, h->base.root.string);
    if (s.merge.old_file && (d->dyn_lib_class & ELF_DYN_NO_NEEDED)) {
      _vek_report_error("%pB: undefined reference to symbol '%s'", s.merge.old_file, s.merge.name);
      vek_set_error(VEK_ERR_DSO_MISSING);
      return false;
    }
    d->dyn_lib_class &= ~(uint32_t)ELF_DYN_AS_NEEDED;
    in.add_needed = _vek_elf_link_make_dynamic_sections(file, in.info);
    if (!in.add_needed) return false;
  } else if (h->base.u2.section && h->base.u2.section->owner == file) {
    _vek_elf_note_first_definition(file, in.info, s.merge.name, std::strchr(s.merge.name, '@') != nullptr);
  }
  return true;
}

// Adds global symbol K of the input: its binding, section and name as the
// file gives them, merged with the table's entry of its (versioned) name,
// then the entry's flags, alignment, size, type, visibility and dynamic
// state as the new symbol changes them.
bool add_global_symbol(add_input &in, uint64_t k) {
  add_sym s{.merge = {.file = in.file,
                      .info = in.info,
                      .sym = &in.symbols[k],
                      .type_change_ok = in.type_changes_allowed},
            .index = in.first_global + k};
  add_step r = add_binding(in, s);
  if (r == add_step::go_on) r = add_section_and_value(in, s);
  if (r == add_step::go_on) r = add_name_and_place(in, s);
  if (r == add_step::go_on && in.table) r = add_resolve(in, s);
  if (r == add_step::go_on) r = add_enter(in, s);
  if (r != add_step::go_on) return r == add_step::skip;
  vek_elf_link_sym *h = s.h;
  if (in.dynamic && s.definition && s.bind == STB_WEAK && !h->alias.alias && !add_type_is_code(in.file, s.type))
    in.weak_queue.push_back(h);
  add_common_alignment(s);
  add_reference_flags(in, s);
  s.dynsym = add_needs_dynamic(in, s);
  if ((s.definition || (!s.merge.override && h->base.kind == VEK_LS_COMMON)) &&
      !(s.merge.entry != h && s.merge.entry->version_state == ELF_VERSION_HIDDEN)) {
    if (!_vek_elf_add_default_version(in.file, in.info, h, s.merge.name, s.merge.sym, s.merge.section,
                                      s.merge.value, &s.dynsym, s.merge.override != nullptr))
      return false;
  }
  add_check_common_alignment(in, s);
  add_merge_size(in, s);
  add_merge_type(in, s);
  _vek_elf_merge_st_other(in.file, h, s.merge.sym->st_other, s.merge.section, s.definition, in.dynamic);
  add_definition_details(in, s);
  return add_record_dynamic(in, s) && add_promote_needed(in, s);
}

// With a plugin pre-pass, the globals that relocations of a real object
// name are referenced from outside the IR: the plugin must keep them.
bool add_mark_regular_references(add_input &in) {
  vek *file = in.file;
  vek_link_params *info = in.info;
  if (!(info->lto_plugin_active && !add_output_relocatable(info) && !add_is_ir(file) && !in.just_syms &&
        in.globals > 0))
    return true;
  const uint32_t shift = in.cls->address_bits == 64 ? 32 : 8;
  for (vek_section_record *s = file->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_RELOC) || s->reloc_total == 0 || (s->flags & (VEK_SECF_EXCLUDE | VEK_SECF_DEBUGGING)))
      continue;
    elf_rela_rec *relocs = _vek_elf_link_load_relocs(file, info, s, nullptr, nullptr, _vek_elf_can_keep_inputs(info));
    if (!relocs) return false;
    const uint64_t n = (uint64_t)s->reloc_total * (in.cls->relocs_per_external ? in.cls->relocs_per_external : 1);
    for (uint64_t r = 0; r < n; ++r) {
      uint64_t index = relocs[r].r_info >> shift;
      if (index < in.first_global || index - in.first_global >= in.globals) continue;
      if (vek_elf_link_sym *e = in.d->link_symbols[index - in.first_global]) e->base.plain_ref_regular = 1;
    }
    if (relocs != elf_section_data(s)->cached_relocs) std::free(relocs);
  }
  return true;
}

// An as-needed library that nothing used is taken back out: the link table
// returns to its saved state and *UNNEEDED is set. One that was used keeps
// its symbols.
bool add_settle_as_needed(add_input &in, bool *unneeded) {
  if (!in.saved) return true;
  elf_as_needed_save *saved = in.saved;
  in.saved = nullptr;
  *unneeded = (in.d->dyn_lib_class & ELF_DYN_AS_NEEDED) != 0;
  return _vek_elf_as_needed_finish(in.file, in.info, saved, in.globals);
}

// Single-"@" definitions hide an identical plain definition: the plain
// entry becomes local and indirect to the versioned one, which takes its
// dynamic data and its place in the per-file array.
void add_hide_plain_twins(add_input &in) {
  vek_link_params *info = in.info;
  if (add_output_relocatable(info)) return;
  for (vek_elf_link_sym *h : in.nondefault) {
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
    for (uint64_t k = 0; k < in.globals; ++k)
      if (in.d->link_symbols[k] == p) in.d->link_symbols[k] = h;
  }
}

bool elf_link_add_object_symbols(vek *file, vek_link_params *info) {
  add_input in(file, info);
  if (!add_check_input(in)) return false;
  add_warn_alternate_machine(in);
  if (!add_warning_symbols(in)) return false;
  bool already_loaded = false;
  if (!add_dynamic_sections(in, &already_loaded)) return false;
  if (already_loaded) return true;
  if (!add_read_globals(in) || !add_read_versions(in)) return false;
  for (uint64_t k = 0; k < in.globals; ++k)
    if (!add_global_symbol(in, k)) return false;
  if (!add_mark_regular_references(in)) return false;
  bool unneeded = false;
  if (!add_settle_as_needed(in, &unneeded)) return false;
  if (unneeded) return true;
  add_hide_plain_twins(in);
  // A shared object's weak data definitions find their strong aliases.
  if (in.dynamic &&
      !_vek_elf_pair_weak_aliases(file, info, in.weak_queue.data(), in.weak_queue.size(), in.globals))
    return false;
  if (in.be->input_directives_hook && !in.be->input_directives_hook(file, info)) return false;
  if (!in.dynamic && !add_stabs(file, info, in.table)) return false;
  // The loaded-library list, and DT_NEEDED copying for a library not named.
  if (in.dynamic) _vek_elf_shared_finish(file, info, in.add_needed);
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
