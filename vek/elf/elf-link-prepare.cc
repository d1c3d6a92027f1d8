// Sizing the dynamic sections of an ELF link before layout: exports, the
// version of every regular definition, the contents of .gnu.version_d and
// .gnu.version_r, the stack segment flags, .interp, the back end's own
// sizing, and every .dynamic entry whose presence is known now (most values
// are filled by the final link). Also the standard tags a back end appends
// from its sizing hook, the legacy stack-size symbol and the trimming of
// section groups in relocatable links.
//
// Version records follow the GNU symbol-versioning layout (Verdef 20 bytes,
// Verdaux 8, Verneed 16, Vernaux 16). Names in them and in .dynamic hold
// .dynstr entry numbers until the .dynstr layout turns them into offsets.
//
// Traps: a linker section of the dynamic owner that is missing is reported
// as an assertion and the operation fails with "bad value" rather than
// writing through it; the base version's name keeps a .dynstr reference of
// its own.
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// A position-independent executable counts as an executable, so the .interp, .preinit_array,
// DT_DEBUG and DT_FLAGS_1 decisions below treat both kinds alike. Shared and relocatable outputs
// give false.
bool prep_executable(const vek_link_params *info) {
  return info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
}
// Null is accepted, so a failed symbol lookup can be passed straight in. Weak definitions count as
// defined.
bool prep_defined(const vek_link_sym *h) { return h && (h->kind == VEK_LS_DEFINED || h->kind == VEK_LS_DEF_WEAK); }

// The linker section NAME of the dynamic owner; a missing one is reported
// as an assertion and leaves VEK_ERR_BAD_VALUE.
vek_section_record *prep_section(vek *owner, const char *name) {
  vek_section_record *s = owner ? vek_lookup_linker_made_section(owner, name) : nullptr;
  if (!s) {
    VEK_ASSERT(s != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
  }
  return s;
}

// Returns the text after the last slash: "out/lib/libx.so" gives "libx.so", a path without a slash
// comes back whole, and null gives an empty string. The result points into PATH and is not a copy.
const char *prep_base_name(const char *path) {
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

// Adds TEXT to .dynstr (copied) and appends TAG with its entry number.
bool prep_string_tag(vek_link_params *info, elf_strtab_pool *dynstr, uint64_t tag, const char *text) {
  uintptr_t index = _vek_elf_strtab_insert(dynstr, text, true);
  // Leaving before the tag is appended keeps the failure value from ending up in .dynamic as if it
  // were an entry number.
  if (index == ELF_STRTAB_NO_INDEX) return false;
  return _vek_elf_append_dynamic_tag(info, tag, index);
}

// Steps through one pattern list by way of the node's own iterator; a null PREVIOUS asks for the
// first pattern. An empty list or a node without an iterator gives null, which ends the callers'
// loops at once.
vek_version_pattern *prep_next_pattern(vek_version_node *node, void *list, vek_version_pattern *previous) {
  return list && node->next_pattern ? node->next_pattern(node, list, previous) : nullptr;
}

// With an iterator, a list counts only if it yields a pattern; without one, the bare list pointers
// decide. prep_version_definitions uses the answer to choose the weak flag.
bool prep_has_patterns(vek_version_node *node) {
  if (node->next_pattern)
    return prep_next_pattern(node, node->global_list, nullptr) || prep_next_pattern(node, node->local_list, nullptr);
  return node->global_list || node->local_list;
}

// Marks the literal global patterns whose name@version (or name@@version)
// a regular object defines.
bool prep_mark_symbol_versions(vek *output, vek_link_params *info, vek_elf_link_table *t) {
  const char lead = output->target->leading_char;
  std::string name;
  for (vek_version_node *node = info->version_script; node; node = node->next) {
    for (vek_version_pattern *p = prep_next_pattern(node, node->global_list, nullptr); p;
         p = prep_next_pattern(node, node->global_list, p)) {
      // Wildcards name no single symbol, and an unnamed node gives no version to append, so
      // neither can form a name to look up. Patterns already marked need no second search.
      if (!p->literal || p->symbol_version || !p->text || !node->name) continue;
      name.clear();
      if (lead) name += lead;
      name += p->text;
      // With leading character '_', pattern "foo" and node "V1", the name becomes "_foo@V1".
      name += '@';
      name += node->name;
      vek_link_sym *h = vek_link_table_find(&t->base, name.c_str(), false, false, false);
      if (!prep_defined(h)) {
        // The second '@' goes just before the version name: "foo@V1" has 6 characters, less 2 for
        // "V1" gives position 4, and the result is "foo@@V1", the spelling of a default version.
        name.insert(name.size() - std::strlen(node->name), "@");
        h = vek_link_table_find(&t->base, name.c_str(), false, false, false);
      }
      // A definition that comes from a shared library does not satisfy the script. The mark set
      // here is what later keeps the pattern out of the "undefined version" report in
      // vek_elf_prepare_dynamic_sections.
      if (prep_defined(h) && !reinterpret_cast<vek_elf_link_sym *>(h)->def_by_shared) p->symbol_version = 1;
    }
  }
  return true;
}

// A global absolute symbol NAME of the dynamic owner, recorded as dynamic.
vek_elf_link_sym *prep_version_symbol(vek_link_params *info, vek *owner, const char *name, vek_version_node *node) {
  vek_link_sym *place = nullptr;
  const elf_backend_record *be = elf_backend_of(owner);
  // The symbol stands for the version itself and not for an address, hence the absolute section
  // and the value 0.
  if (!_vek_generic_link_add_one_symbol(info, owner, name, VEK_SYM_GLOBAL, &vek_absolute_section, 0, nullptr, false,
                                        elf_backend_flag(be, ELF_BF_CTOR_COLLECT), &place))
    return nullptr;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(place);
  h->def_by_object = 1;
  h->elf_type = 1;  // STT_OBJECT
  h->from_non_elf = 0;
  h->version.node = node;
  // prep_version_definitions reads dynstr_offset from the returned symbol, so a symbol that could
  // not be entered must be reported as a failure here.
  if (!vek_elf_link_enter_dynamic_symbol(info, h)) return nullptr;
  return h;
}

// AUX and NEXT are byte distances from the start of this record, not from the start of the
// section. A NEXT of 0 ends the chain.
void prep_put_verdef(vek *output, unsigned char *at, uint16_t flags, uint16_t index, uint16_t count, uint32_t hash,
                     uint64_t aux, uint64_t next) {
  elf_verdef_ext_rec d{};
  d.vd_version = 1;
  d.vd_flags = flags;
  d.vd_ndx = index;
  d.vd_cnt = count;
  d.vd_hash = hash;
  d.vd_aux = aux;
  d.vd_next = next;
  _vek_elf_verdef_to_external(output, &d, at);
}
// NEXT is the distance from this entry to the following one of the same Verdef, with 0 for the
// last. NAME is still a .dynstr entry number.
void prep_put_verdaux(vek *output, unsigned char *at, uint64_t name, uint64_t next) {
  elf_verdaux_ext_rec a{};
  a.vda_name = name;
  a.vda_next = next;
  _vek_elf_verdaux_to_external(output, &a, at);
}

// Both the sizing pass and the writing pass use this count, so the two must see the same
// dependency list.
uint32_t prep_dep_count(const vek_version_node *node) {
  uint32_t n = 0;
  for (vek_version_dep *d = node->deps; d; d = d->next) ++n;
  return n;
}

bool prep_version_definitions(vek *output, const char *soname, uintptr_t soname_index, vek_link_params *info,
                              vek_elf_link_table *t) {
  vek *owner = t->dyn_owner;
  vek_section_record *s = prep_section(owner, ".gnu.version_d");
  if (!s) return false;
  vek_version_node *first = info->version_script;
  // Number 0 marks the anonymous version, which gets no record. A script that holds just that node
  // therefore leaves nothing to define.
  if (first && first->version_number == 0) first = first->next;
  const bool defver = info->default_version_for_exports;
  if (!first && !defver) {
    s->flags |= VEK_SECF_EXCLUDE;
    return true;
  }
  // The base takes 28 bytes, a Verdef plus one Verdaux. The default version adds 20, as it shares
  // the base's Verdaux. Each numbered node takes 28 plus 8 per dependency: two versions, the
  // second depending on the first, need 28 + 28 + 36 = 92 bytes and a count of 3.
  uint64_t size = 28 + (defver ? 20 : 0);
  uint32_t count = 1 + (defver ? 1 : 0);
  for (vek_version_node *n = first; n; n = n->next) {
    if (n->version_number == 0) continue;
    size += 28 + 8 * (uint64_t)prep_dep_count(n);
    ++count;
  }
  s->size = size;
  // The writing code below advances its pointer without checking bounds, so any change to a
  // record's layout has to be made in the size computation too.
  s->contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(output, size));
  if (!s->contents) return false;
  elf_strtab_pool *dynstr = t->dynstr;

  const char *base = soname;
  uintptr_t base_index;
  if (base) {
    base_index = soname_index;
    // The DT_SONAME tag already uses this entry; the base Verdaux is a second user and needs its
    // own count.
    _vek_elf_strtab_ref(dynstr, base_index);
  } else {
    base = prep_base_name(output->file_name);
    base_index = _vek_elf_strtab_insert(dynstr, base, true);
    if (base_index == ELF_STRTAB_NO_INDEX) return false;
  }
  const uint32_t base_hash = vek_elf_sysv_hash_value(base);
  unsigned char *p = s->contents;
  // Flag 1 marks the base version, which has index 1. With a default version the order is base
  // Verdef at 0, default Verdef at 20 and the shared Verdaux at 40, so the base has aux 40 and
  // next 20. Otherwise its Verdaux is at 20 and the next record at 28.
  prep_put_verdef(output, p, 1, 1, 1, base_hash, defver ? 40 : 20, defver ? 20 : 28);
  if (defver) {
    if (!prep_version_symbol(info, owner, base, nullptr)) return false;
    bool more = false;
    for (vek_version_node *n = first; n; n = n->next) more |= n->version_number != 0;
    // The default version has index 2 and starts at byte 20, so aux 20 reaches the shared Verdaux
    // at 40 and next 28 reaches byte 48, where the first numbered version begins.
    prep_put_verdef(output, p + 20, 0, 2, 1, base_hash, 20, more ? 28 : 0);
    prep_put_verdaux(output, p + 40, base_index, 0);
    p += 48;
  } else {
    prep_put_verdaux(output, p + 20, base_index, 0);
    p += 28;
  }

  for (vek_version_node *n = first; n; n = n->next) {
    if (n->version_number == 0) {
      // An anonymous version is expected to stand alone or at the end of the list.
      VEK_ASSERT(n->next == nullptr);
      continue;
    }
    vek_elf_link_sym *h = prep_version_symbol(info, owner, n->name, n);
    if (!h) return false;
    const uint32_t deps = prep_dep_count(n);
    bool follows = false;
    // Looking ahead past unnumbered nodes makes sure the last record actually written gets a next
    // of 0.
    for (vek_version_node *m = n->next; m; m = m->next) follows |= m->version_number != 0;
    const uint16_t flags = !prep_has_patterns(n) && !n->used ? 2 : 0;  // VER_FLG_WEAK
    // Index 1 belongs to the base and, with a default version, 2 is taken as well, so version
    // number 1 becomes index 2 or 3. The count includes the version's own name: one dependency
    // gives 2 Verdaux entries and a next of 20 + 16 = 36.
    prep_put_verdef(output, p, flags, (uint16_t)(n->version_number + (defver ? 2 : 1)), (uint16_t)(deps + 1),
                    vek_elf_sysv_hash_value(n->name), 20, follows ? 20 + 8 * (uint64_t)(deps + 1) : 0);
    // The dynamic symbol and the version record share one .dynstr entry, so the record takes a
    // further reference. Storing the number in the node lets later versions that depend on it find
    // the name.
    _vek_elf_strtab_ref(dynstr, h->dynstr_offset);
    n->dynstr_index = h->dynstr_offset;
    prep_put_verdaux(output, p + 20, h->dynstr_offset, deps ? 8 : 0);
    unsigned char *a = p + 28;
    for (vek_version_dep *d = n->deps; d; d = d->next, a += 8) {
      uint64_t name = 0;
      if (d->node) {
        // The all-ones value, or 0 on a named node, means the dependency has no .dynstr entry yet.
        // Inserting it supplies the reference for this Verdaux; if the entry exists, one more
        // reference is added instead, so every use is counted.
        if (d->node->dynstr_index == ~(uint64_t)0 || (d->node->dynstr_index == 0 && d->node->name)) {
          uintptr_t index = _vek_elf_strtab_insert(dynstr, d->node->name, false);
          if (index == ELF_STRTAB_NO_INDEX) return false;
          d->node->dynstr_index = index;
        } else {
          _vek_elf_strtab_ref(dynstr, d->node->dynstr_index);
        }
        name = d->node->dynstr_index;
      }
      prep_put_verdaux(output, a, name, d->next ? 8 : 0);
    }
    // The pointer has moved past the last dependency, which is exactly where this record's next
    // offset points.
    p = a;
  }
  // prep_version_needs starts from this count and the DT_VERDEFNUM tag reports it, so definitions
  // have to be handled before needs.
  elf_data(output)->verdef_out_count = count;
  return true;
}

bool prep_version_needs(vek *output, vek_link_params *info, vek_elf_link_table *t) {
  vek *owner = t->dyn_owner;
  vek_section_record *s = prep_section(owner, ".gnu.version_r");
  if (!s) return false;
  vek_elf_file_data *od = elf_data(output);
  // The walk is seeded with the number of definitions, or with 1 when there are none, because
  // version index 1 is reserved even then.
  elf_version_need_info st{info, od->verdef_out_count ? od->verdef_out_count : 1, false};
  vek_link_table_walk(&t->base, _vek_elf_note_version_need, &st);
  if (st.failed) return false;
  const elf_backend_record *be = elf_backend_of(owner);
  // The hook receives the same state as the walk and runs before the table is measured, so
  // anything it adds is still counted. It can also set the failure flag, hence the second check.
  if (be->libc_version_need_hook) be->libc_version_need_hook(&st);
  if (st.failed) return false;
  if (!od->verneed_table) {
    s->flags |= VEK_SECF_EXCLUDE;
    return true;
  }
  uint64_t files = 0, versions = 0;
  for (elf_verneed_rec *n = od->verneed_table; n; n = n->next) {
    ++files;
    for (elf_vernaux_rec *a = n->aux_list; a; a = a->next) ++versions;
  }
  // Verneed and Vernaux records are both 16 bytes, so one factor covers them: two files with three
  // versions between them need 80 bytes.
  s->size = 16 * (files + versions);
  s->contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(output, s->size));
  if (!s->contents) return false;
  elf_strtab_pool *dynstr = t->dynstr;
  unsigned char *p = s->contents;
  for (elf_verneed_rec *n = od->verneed_table; n; n = n->next) {
    uint16_t cnt = 0;
    for (elf_vernaux_rec *a = n->aux_list; a; a = a->next) ++cnt;
    n->count = cnt;
    n->version = 1;
    const char *file = n->owner ? vek_elf_dt_name_of(n->owner) : nullptr;
    // Without a recorded dynamic name, the base name of the file itself is used; a record without
    // an owner gets an empty name.
    if (!file) file = prep_base_name(n->owner ? n->owner->file_name : nullptr);
    n->file_name = file;
    uintptr_t file_index = _vek_elf_strtab_insert(dynstr, file, true);
    if (file_index == ELF_STRTAB_NO_INDEX) return false;
    elf_verneed_ext_rec vn{};
    vn.vn_version = 1;
    vn.vn_cnt = cnt;
    vn.vn_file = file_index;
    vn.vn_aux = 16;
    // The next file's record follows this one and its versions: with two versions it lies 16 * 3 =
    // 48 bytes further on.
    vn.vn_next = n->next ? 16 * ((uint64_t)cnt + 1) : 0;
    _vek_elf_verneed_to_external(output, &vn, p);
    p += 16;
    for (elf_vernaux_rec *a = n->aux_list; a; a = a->next, p += 16) {
      uintptr_t name_index = _vek_elf_strtab_insert(dynstr, a->node_name ? a->node_name : "", true);
      if (name_index == ELF_STRTAB_NO_INDEX) return false;
      a->hash = vek_elf_sysv_hash_value(a->node_name ? a->node_name : "");
      elf_vernaux_ext_rec va{};
      va.vna_hash = a->hash;
      va.vna_flags = a->flags;
      va.vna_other = a->other;
      va.vna_name = name_index;
      va.vna_next = a->next ? 16 : 0;
      _vek_elf_vernaux_to_external(output, &va, p);
    }
  }
  // DT_VERNEEDNUM counts files and not versions, so the second total is dropped here.
  od->verneed_out_count = (uint32_t)files;
  return true;
}

// The result tells the caller whether the link may go on: false after an error, true after a
// warning.
bool prep_report_stack(bool error, const char *error_text, const char *warning_text,
                       const char *file) {
  if (error) {
    _vek_report_error(error_text, file);
    return false;
  }
  _vek_report_error(warning_text, file);
  return true;
}

bool prep_stack_flags(vek *output, vek_link_params *info) {
  vek_elf_output_layout *layout = elf_data(output) ? elf_data(output)->layout_record : nullptr;
  // These are segment permission bits: 4 read, 2 write, 1 execute. So 7 is an executable stack, 6
  // a plain one, and 0 means undecided. An explicit request for an executable stack wins over its
  // opposite, and either one skips the scan of the inputs.
  uint32_t flags = 0;
  if (info->exec_stack) {
    // The explicit option speaks up only when the setting is exactly 1, while the scan below does
    // so for any nonzero setting.
    if (info->warn_exec_stack == 1) {
      if (info->error_exec_stack) {
        _vek_report_error("error: creating an executable stack because of -z execstack command line option");
        return false;
      }
      _vek_report_error("warning: enabling an executable stack because of -z execstack command line option");
    }
    flags = 7;
  } else if (info->no_exec_stack) {
    flags = 6;
  } else {
    const elf_backend_record *be = elf_backend_of(output);
    const bool default_exec = elf_backend_flag(be, ELF_BF_EXEC_STACK_DEFAULT) && info->default_exec_stack;
    vek *exec_note_input = nullptr, *noteless = nullptr;
    vek_section_record *note = nullptr;
    bool exec = false;
    for (vek *f = info->first_input; f && f != output; f = static_cast<vek *>(f->link_ref)) {
      // Shared libraries, finished executables and plugin objects have no say in the stack of this
      // output.
      if (f->file_flags & (VEK_FILE_DYNAMIC | VEK_FILE_EXEC_P | VEK_FILE_PLUGIN_OBJECT))
        continue;
      if (!f->first_section || vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS) continue;
      vek_section_record *s = vek_lookup_section(f, ".note.GNU-stack");
      if (s) {
        note = s;
        if (s->flags & VEK_SECF_CODE) {
          exec_note_input = f;
          exec = true;
          // One executable note settles the matter, and its file is the one named in the message,
          // ahead of any file without a note.
          break;
        }
      } else if (default_exec) {
        // The first file without a note is kept for the message, but the scan goes on because a
        // later file may have an explicit executable note, which is the better reason to report.
        if (!noteless) noteless = f;
        exec = true;
      }
    }
    // With no note in any scanned input and no positive stack size, the flags stay 0 and the
    // layout record keeps its value, even if files without a note set the executable choice.
    if (note || info->stack_size > 0) {
      if (exec && info->warn_exec_stack != 0) {
        const bool error = info->error_exec_stack;
        if (exec_note_input) {
          if (!prep_report_stack(error,
                                 "error: %s: is triggering the generation of an executable stack (because it has an "
                                 "executable .note.GNU-stack section)",
                                 "warning: %s: requires executable stack (because the .note.GNU-stack section is "
                                 "executable)",
                                 exec_note_input->file_name))
            return false;
        } else if (noteless) {
          if (!prep_report_stack(error,
                                 "error: %s: is triggering the generation of an executable stack because it does not "
                                 "have a .note.GNU-stack section",
                                 "warning: %s: missing .note.GNU-stack section implies executable stack",
                                 noteless->file_name))
            return false;
          _vek_report_error("NOTE: This behaviour is deprecated and will be removed in a future version of the linker");
        }
      }
      flags = exec ? 7 : 6;
      // A relocatable output is linked again later, so its own note section must carry the code
      // flag or the request for an executable stack would be lost.
      if (exec_note_input && info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE && note->out_section &&
          !vek_is_absolute_section(note->out_section))
        note->out_section->flags |= VEK_SECF_CODE;
    }
  }
  if (flags && layout) layout->stack_flags = flags;
  return true;
}

// Whether the output section NAME received an input section.
bool prep_output_has_input(vek *output, vek_link_params *info, const char *name) {
  vek_section_record *out = vek_lookup_section(output, name);
  if (!out) return false;
  // The input list ends at null or at the output itself. An output section alone proves nothing,
  // since it can exist without any input placed in it; tags for it would then describe an empty
  // array.
  for (vek *f = info->first_input; f && f != output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if (s->out_section == out) return true;
  return false;
}

bool prep_array_tags(vek *output, vek_link_params *info) {
  if (prep_output_has_input(output, info, ".preinit_array")) {
    // Pre-initialisation functions belong to the main program, so any other output with such input
    // is refused. The loop just names the offending files, once each, and the failure follows
    // whether or not it found one.
    if (!prep_executable(info)) {
      for (vek *f = info->first_input; f && f != output; f = static_cast<vek *>(f->link_ref)) {
        if (!elf_object_file(f)) continue;
        if (f->first_section && vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS) continue;
        for (vek_section_record *s = f->first_section; s; s = s->next) {
          elf_shdr_rec *hdr = elf_section_header(s);
          if (hdr && hdr->sh_type == SHT_PREINIT_ARRAY) {
            _vek_report_error("%pB: .preinit_array section is not allowed in DSO", f);
            break;
          }
        }
      }
      vek_set_error(VEK_ERR_NONREPRESENTABLE);
      return false;
    }
    if (!_vek_elf_append_dynamic_tag(info, DT_PREINIT_ARRAY, 0) ||
        !_vek_elf_append_dynamic_tag(info, DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (prep_output_has_input(output, info, ".init_array") &&
      (!_vek_elf_append_dynamic_tag(info, DT_INIT_ARRAY, 0) ||
       !_vek_elf_append_dynamic_tag(info, DT_INIT_ARRAYSZ, 0)))
    return false;
  if (prep_output_has_input(output, info, ".fini_array") &&
      (!_vek_elf_append_dynamic_tag(info, DT_FINI_ARRAY, 0) ||
       !_vek_elf_append_dynamic_tag(info, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// A reference from a regular object is enough, even without a definition there. A null or unknown
// name gives false and the tag is left out.
bool prep_named_function(vek_elf_link_table *t, const char *name) {
  if (!name) return false;
  auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&t->base, name, false, false, false));
  return h && (h->ref_by_object || h->def_by_object);
}

}  // namespace

bool vek_elf_prepare_dynamic_sections(vek *output, const char *soname, const char *rpath, const char *filter,
                                      const char *audit, const char *depaudit, const char *const *aux_filters,
                                      vek_link_params *info, vek_section_record **interp) {
  if (interp) *interp = nullptr;
  vek_elf_link_table *t = vek_elf_table_of(info);
  // A link without an ELF table has nothing to size and counts as success; the caller's .interp
  // result is already null by then.
  if (!t) return true;
  // The starting values are switched before anything below can add symbols, such as the version
  // symbols.
  t->got_init = t->got_offset_init;
  t->plt_init = t->plt_offset_init;
  const elf_backend_record *be = elf_backend_of(output);
  if (be->early_sizing_hook && !be->early_sizing_hook(output, info)) return false;

  vek *owner = t->dyn_owner;
  // Static links skip the blocks guarded by this flag but still go through the back end's hooks,
  // the garbage-collection sweep, the stack flags and the .eh_frame_hdr check.
  const bool dynamic = owner && t->dynamic_sections_made;
  if (dynamic) {
    if (info->export_all_dynamic || (prep_executable(info) && info->has_dynamic_list)) {
      vek_elf_export_state st{info, false};
      vek_link_table_walk(&t->base, _vek_elf_make_exported, &st);
      if (st.failed) return false;
    }
    uintptr_t soname_index = ELF_STRTAB_NO_INDEX;
    if (soname) {
      // The entry number serves the DT_SONAME tag and then the base version record. Without a
      // soname it keeps the failure value, which prep_version_definitions does not read in that
      // case.
      soname_index = _vek_elf_strtab_insert(t->dynstr, soname, true);
      if (soname_index == ELF_STRTAB_NO_INDEX || !_vek_elf_append_dynamic_tag(info, DT_SONAME, soname_index))
        return false;
    }
    // This has to come before the undefined-version check below, which reads the marks it leaves
    // on the patterns.
    prep_mark_symbol_versions(output, info, t);
    vek_elf_fixup_state fix{info, false};
    vek_link_table_walk(&t->base, _vek_elf_assign_symbol_version, &fix);
    if (fix.failed) return false;
    if (!info->allow_undefined_version) {
      bool reported = false;
      for (vek_version_node *node = info->version_script; node; node = node->next)
        for (vek_version_pattern *p = prep_next_pattern(node, node->global_list, nullptr); p;
             p = prep_next_pattern(node, node->global_list, p))
          if (p->literal && !p->symbol_version && !p->seen_by_script) {
            _vek_report_error("%s: undefined version: %s", p->text, node->name);
            reported = true;
          }
      // Failing after the loops lets one run name every undefined version.
      if (reported) {
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
    }
    if (!prep_version_definitions(output, soname, soname_index, info, t)) return false;
  }

  if (info->gc_sections && elf_backend_flag(be, ELF_BF_CAN_GC)) {
    vek_elf_sweep_state st{info, be->hide_symbol_hook};
    vek_link_table_walk(&t->base, _vek_elf_sweep_symbol, &st);
  }

  if (dynamic && !prep_version_needs(output, info, t)) return false;
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE && !_vek_elf_link_trim_group_sections(info)) return false;
  if (!prep_stack_flags(output, info)) return false;

  if (dynamic) {
    vek_section_record *interp_section = vek_lookup_linker_made_section(owner, ".interp");
    // A missing .interp is an error just for executables that want an interpreter; a shared
    // library goes on with a null result.
    if (!interp_section && prep_executable(info) && !info->no_interpreter) {
      VEK_ASSERT(interp_section != nullptr);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (interp) *interp = interp_section;
    if (info->symbolic_binding) {
      if (!_vek_elf_append_dynamic_tag(info, DT_SYMBOLIC, 0)) return false;
      info->dt_flags |= DF_SYMBOLIC;
    }
    // The setting picks one of the two tags for the search path; they are not both written.
    if (rpath && !prep_string_tag(info, t->dynstr, info->runpath_tags ? DT_RUNPATH : DT_RPATH, rpath))
      return false;
    if (filter && !prep_string_tag(info, t->dynstr, DT_FILTER, filter)) return false;
    for (const char *const *a = aux_filters; a && *a; ++a)
      if (!prep_string_tag(info, t->dynstr, DT_AUXILIARY, *a)) return false;
    if (audit && !prep_string_tag(info, t->dynstr, DT_AUDIT, audit)) return false;
    if (depaudit && !prep_string_tag(info, t->dynstr, DT_DEPAUDIT, depaudit)) return false;

    vek_elf_fixup_state fix{info, false};
    vek_link_table_walk(&t->base, _vek_elf_place_dynamic_symbol, &fix);
    if (fix.failed) return false;

    if (prep_named_function(t, info->init_function) && !_vek_elf_append_dynamic_tag(info, DT_INIT, 0))
      return false;
    if (prep_named_function(t, info->fini_function) && !_vek_elf_append_dynamic_tag(info, DT_FINI, 0))
      return false;
    if (!prep_array_tags(output, info)) return false;

    vek_section_record *dynstr = vek_lookup_linker_made_section(owner, ".dynstr");
    // If .dynstr is mapped to the absolute section it has no place in the output, so the hash,
    // string and symbol table tags are left out together.
    if (dynstr && !(dynstr->out_section && vek_is_absolute_section(dynstr->out_section))) {
      if (info->emit_sysv_hash && !_vek_elf_append_dynamic_tag(info, DT_HASH, 0)) return false;
      // A back end with its own hash record hook gets no DT_GNU_HASH from here.
      if (info->emit_gnu_hash && !be->xhash_record_hook && !_vek_elf_append_dynamic_tag(info, DT_GNU_HASH, 0))
        return false;
      if (!_vek_elf_append_dynamic_tag(info, DT_STRTAB, 0) || !_vek_elf_append_dynamic_tag(info, DT_SYMTAB, 0) ||
          !_vek_elf_append_dynamic_tag(info, DT_STRSZ, _vek_elf_strtab_total_size(t->dynstr)) ||
          !_vek_elf_append_dynamic_tag(info, DT_SYMENT, elf_class_of(output)->sizeof_sym))
        return false;
      if (info->dt_gnu_flags_1 && !_vek_elf_append_dynamic_tag(info, DT_GNU_FLAGS_1, info->dt_gnu_flags_1))
        return false;
    }
  }

  if (!_vek_elf_drop_unneeded_eh_frame_hdr(info)) return false;
  // The hook may call _vek_elf_emit_standard_dynamic_tags, whose text relocation walk can change
  // dt_flags. That is why DT_FLAGS is written after it and not with the earlier tags.
  if (be->late_sizing_hook && !be->late_sizing_hook(output, info)) return false;

  if (dynamic) {
    vek_elf_file_data *od = elf_data(output);
    if (od->verdef_out_count && (!_vek_elf_append_dynamic_tag(info, DT_VERDEF, 0) ||
                                 !_vek_elf_append_dynamic_tag(info, DT_VERDEFNUM, od->verdef_out_count)))
      return false;
    // Without the newer tags, DT_FLAGS is still needed for static TLS, which has no older tag of
    // its own. Immediate binding does have one, so DT_BIND_NOW stands in when DT_FLAGS is not
    // written.
    if ((info->runpath_tags && info->dt_flags) || (info->dt_flags & DF_STATIC_TLS)) {
      if (!_vek_elf_append_dynamic_tag(info, DT_FLAGS, info->dt_flags)) return false;
    } else if (info->dt_flags & DF_BIND_NOW) {
      if (!_vek_elf_append_dynamic_tag(info, DT_BIND_NOW, 0)) return false;
    }
    if (info->dt_flags_1) {
      // These three bits concern objects loaded as libraries, so an executable drops them. The tag
      // is still appended if that leaves 0.
      if (prep_executable(info)) info->dt_flags_1 &= ~(DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN);
      if (!_vek_elf_append_dynamic_tag(info, DT_FLAGS_1, info->dt_flags_1)) return false;
    }
    if (od->verneed_out_count && (!_vek_elf_append_dynamic_tag(info, DT_VERNEED, 0) ||
                                  !_vek_elf_append_dynamic_tag(info, DT_VERNEEDNUM, od->verneed_out_count)))
      return false;
    // Renumbering is reached only when version records exist. A result of 1 or less means no
    // dynamic symbol beyond the null entry, so a table of per-symbol versions would have nothing
    // to describe.
    if ((!od->verdef_out_count && !od->verneed_out_count) || _vek_elf_renumber_dynsyms(output, info, nullptr) <= 1) {
      vek_section_record *versym = prep_section(owner, ".gnu.version");
      if (!versym) return false;
      versym->flags |= VEK_SECF_EXCLUDE;
    }
  }
  return true;
}

bool _vek_elf_emit_standard_dynamic_tags(vek *output, vek_link_params *info, bool relocations) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !t->dynamic_sections_made) return true;
  const elf_backend_record *be = elf_backend_of(output);
  // One back-end property picks the relocation format both for DT_PLTREL and for the general
  // relocation tags, so the two always agree.
  const bool rela = elf_backend_flag(be, ELF_BF_PLT_COPY_RELOCS_RELA);
  const elf_class_ops *cls = elf_class_of(output);
  // The dynamic loader fills this entry at run time for debuggers, so its value in the file stays
  // 0.
  if (prep_executable(info) && !_vek_elf_append_dynamic_tag(info, DT_DEBUG, 0)) return false;
  if ((t->needs_dt_pltgot || (t->sec_plt && t->sec_plt->size)) && !_vek_elf_append_dynamic_tag(info, DT_PLTGOT, 0))
    return false;
  // A back end can ask for the tags by flag before the section has a size; otherwise a non-empty
  // PLT relocation section triggers them.
  if (t->needs_dt_jmprel || (t->sec_rel_plt && t->sec_rel_plt->size)) {
    if (!_vek_elf_append_dynamic_tag(info, DT_PLTRELSZ, 0) ||
        !_vek_elf_append_dynamic_tag(info, DT_PLTREL, rela ? DT_RELA : DT_REL) ||
        !_vek_elf_append_dynamic_tag(info, DT_JMPREL, 0))
      return false;
  }
  if (t->tlsdesc_plt && (!_vek_elf_append_dynamic_tag(info, DT_TLSDESC_PLT, 0) ||
                         !_vek_elf_append_dynamic_tag(info, DT_TLSDESC_GOT, 0)))
    return false;
  if (relocations) {
    bool ok = rela ? _vek_elf_append_dynamic_tag(info, DT_RELA, 0) &&
                         _vek_elf_append_dynamic_tag(info, DT_RELASZ, 0) &&
                         _vek_elf_append_dynamic_tag(info, DT_RELAENT, cls->rela_size)
                   : _vek_elf_append_dynamic_tag(info, DT_REL, 0) &&
                         _vek_elf_append_dynamic_tag(info, DT_RELSZ, 0) &&
                         _vek_elf_append_dynamic_tag(info, DT_RELENT, cls->rel_size);
    if (!ok) return false;
    // The walk is skipped if text relocations are already known. It is given the link parameters,
    // so the flag must be tested again afterwards.
    if (!(info->dt_flags & DF_TEXTREL)) vek_link_table_walk(&t->base, _vek_elf_note_text_relocs, info);
    if (info->dt_flags & DF_TEXTREL) {
      if (t->has_ifunc_resolvers && info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error(
            "%P: warning: GNU indirect functions with DT_TEXTREL may result in a segfault at runtime; recompile "
            "with %s\n",
            info->output_kind == VEK_LINK_OUTPUT_SHARED ? "-fPIC" : "-fPIE");
      if (!_vek_elf_append_dynamic_tag(info, DT_TEXTREL, 0)) return false;
    }
  }
  return true;
}

bool vek_elf_settle_stack_size(vek *output, const char *legacy_name, int64_t default_size) {
  vek_elf_output_layout *layout = elf_data(output) ? elf_data(output)->layout_record : nullptr;
  vek_link_params *info = layout ? layout->link_info : nullptr;
  // The link parameters are reached through the output's layout record, so this call fails until
  // that record exists and points to them.
  if (!info) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  vek_elf_link_sym *h = nullptr;
  if (legacy_name && info->link_table)
    h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(info->link_table, legacy_name, false, false, false));
  // Types 0 and 1 are untyped and data symbols; a function that happens to have this name is
  // ignored. The symbol must also be defined by a regular object.
  if (h && prep_defined(&h->base) && h->def_by_object && h->elf_type <= 1) {
    h->elf_type = 1;
    // An explicit size wins over the symbol. The symbol has to be absolute because its value is
    // read as a byte count, which an address inside a section could not be. Both conflicts are
    // reported without stopping the link.
    if (info->stack_size != 0)
      _vek_report_error("%pB: stack size specified and %s set", output, legacy_name);
    else if (!vek_is_absolute_section(h->base.u2.section))
      _vek_report_error("%pB: %s not absolute", output, legacy_name);
    else
      info->stack_size = (int64_t)h->base.u3.value;
  }
  // Zero means that no size was chosen. A negative size is kept, so it blocks the default.
  if (info->stack_size == 0) info->stack_size = default_size;
  // Code that merely refers to the symbol gets it defined with the final size, so this follows the
  // default. A size of 65536 becomes the value 65536, while a negative one becomes 0.
  if (h && (h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK)) {
    vek_link_sym *place = &h->base;
    const elf_backend_record *be = elf_backend_of(output);
    if (!_vek_generic_link_add_one_symbol(info, output, legacy_name, VEK_SYM_GLOBAL, &vek_absolute_section,
                                          info->stack_size < 0 ? 0 : (uint64_t)info->stack_size, nullptr, false,
                                          elf_backend_flag(be, ELF_BF_CTOR_COLLECT), &place))
      return false;
    auto *e = reinterpret_cast<vek_elf_link_sym *>(place);
    e->def_by_object = 1;
    e->elf_type = 1;
  }
  return true;
}

bool _vek_elf_link_trim_group_sections(vek_link_params *info) {
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f)) continue;
    // Inputs used just for their symbols add no sections to the output, so they have no groups to
    // trim.
    if (f->first_section && vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS) continue;
    // The absolute section is passed as the mark of a discarded member. The first file that fails
    // stops the pass, leaving later files untouched.
    if (!_vek_elf_resize_group_sections(f, &vek_absolute_section)) return false;
  }
  return true;
}
