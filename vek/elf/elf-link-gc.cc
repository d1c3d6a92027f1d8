// Section garbage collection of an ELF link: the roots (kept sections,
// notes, retained sections, sections of symbols the dynamic linker may
// see), the mark that follows relocations, group members, linked-to
// sections and .eh_frame entries, the backend's extra marks, the sweep, and
// the numbering of GOT entries once collection is done.
//
// Traps: the mark runs over an explicit work list, never by recursion, so a
// chain of a hundred thousand sections each reaching the next costs heap,
// not stack; a mark started while another is draining only queues its
// section (the .eh_frame FDE marker calls back into it). A reference to a
// start/stop symbol keeps every section of that name in the file unless
// start_stop_gc is set. Local symbols of an input are kept for the whole
// collection: every section with relocations needs them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vek/elf/elf-eh-frame.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

using gc_hook_fn = vek_section_record *(*)(vek_section_record *, vek_link_params *, elf_rela_rec *,
                                           vek_elf_link_sym *, elf_sym_rec *);

bool gc_marked(const vek_section_record *s) { return (s->state & VEK_SECST_GC_MARK) != 0; }
void gc_set_mark(vek_section_record *s) { s->state |= VEK_SECST_GC_MARK; }
void gc_clear_mark(vek_section_record *s) { s->state &= ~(uint32_t)VEK_SECST_GC_MARK; }

uint32_t gc_section_type(const vek_section_record *s) {
  const elf_shdr_rec *h = elf_section_header(s);
  return h ? h->sh_type : 0;
}

// An input whose sections only lend their symbols to the link.
bool gc_symbols_only(const vek *f) {
  // Only the first section is examined, and its kind stands for the whole file.
  return f->first_section && vek_section_info_kind(f->first_section) == VEK_SEC_INFO_JUST_SYMS;
}

bool gc_plain_elf_input(const vek *f) {
  return elf_object_file(f) && f->first_section && !gc_symbols_only(f);
}

// The inputs whose sections collection may drop: ELF objects of the
// table's target whose relocations the output can take.
bool gc_collectable_input(const vek *f, const vek_elf_link_table *t, vek *output) {
  if (!gc_plain_elf_input(f) || (f->file_flags & VEK_FILE_DYNAMIC)) return false;
  // The backend hooks cast their file and table data to their own types, so an input of another
  // target must stay out of the collection.
  if (elf_backend_of(f)->extension_id != t->target_id) return false;
  const elf_backend_record *obe = elf_backend_of(output);
  return !obe->relocs_compatible_hook || obe->relocs_compatible_hook(f->target, output->target);
}

template <typename Fn>
void gc_for_each_input(vek_link_params *info, Fn fn) {
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) fn(f);
}

void gc_release_relocs(elf_reloc_cookie *c, vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  // Relocations cached on the section belong to it and outlive the cookie; only a private copy is
  // freed. The pointers are cleared in both cases, so the cookie cannot be used or released twice
  // by mistake.
  if (c->relocs && (!es || es->cached_relocs != c->relocs)) std::free(c->relocs);
  c->relocs = c->current = c->end = nullptr;
}

// A cookie over S's relocations; the file's local symbols stay cached.
bool gc_cookie(elf_reloc_cookie *c, vek_link_params *info, vek_section_record *s) {
  *c = elf_reloc_cookie{};
  return _vek_elf_reloc_cookie_init(c, info, s->owner, true) &&
         _vek_elf_reloc_cookie_relocs(c, info, s->owner, s, false);
}

// The mark's work list: sections marked whose relocations, group and
// .eh_frame entries are still to be followed, each with its hook.
struct gc_work_item {
  vek_section_record *section;
  gc_hook_fn hook;
};
// Non-null exactly while a mark is draining its list, which is how a nested call knows to queue
// instead of starting a drain of its own. Each thread has its own pointer.
thread_local std::vector<gc_work_item> *gc_active_work = nullptr;

void gc_queue(std::vector<gc_work_item> &work, vek_section_record *s, gc_hook_fn hook) {
  // The mark is set when the section is queued, not when it is followed. Callers that test the
  // mark first therefore queue a section once even if several relocations reach it, and reference
  // cycles come to an end.
  gc_set_mark(s);
  work.push_back({s, hook});
}

// Follows what one marked section reaches; new sections go on the work
// list.
bool gc_follow(vek_link_params *info, vek_section_record *s, gc_hook_fn hook, std::vector<gc_work_item> &work) {
  vek_elf_section_rec *es = elf_section_data(s);
  // Group members form a ring, and each one queues just the next. For A, B, C the section A queues
  // B, B queues C, and C finds A already marked, so a group is kept whole whichever member was
  // reached first.
  if (es && es->next_in_group && !gc_marked(es->next_in_group)) gc_queue(work, es->next_in_group, hook);
  vek *f = s->owner;
  vek_elf_file_data *d = elf_data(f);
  bool ok = true;
  // The relocations of .eh_frame are not followed as a whole, because it refers to every function
  // it describes and would keep all of them.
  if ((s->flags & VEK_SECF_RELOC) && s->reloc_total != 0 && s != d->eh_frame_section) {
    elf_reloc_cookie c;
    if (!gc_cookie(&c, info, s)) return false;
    // The loop moves the cookie's own cursor, since the target lookup takes the relocation to
    // resolve from the cookie.
    for (c.current = c.relocs; ok && c.current < c.end; ++c.current)
      ok = _vek_elf_gc_mark_reloc_target(info, s, hook, &c);
    gc_release_relocs(&c, s);
  }
  // Only the entries that describe this section are followed, so what its unwind data needs is
  // kept without keeping other functions.
  if (ok && d->eh_frame_section && es && es->fde_list) {
    elf_reloc_cookie c;
    if (!gc_cookie(&c, info, d->eh_frame_section)) return false;
    ok = _vek_elf_gc_mark_fde_targets(info, s, d->eh_frame_section, hook, &c);
    gc_release_relocs(&c, d->eh_frame_section);
  }
  if (ok && es && es->eh_frame_extra) {
    auto *entry = static_cast<vek_section_record *>(es->eh_frame_extra);
    if (!gc_marked(entry)) gc_queue(work, entry, hook);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Roots

bool gc_is_root(vek_link_params *info, vek_section_record *s, const vek_elf_file_data *d) {
  // Exclusion outranks KEEP, so an excluded section is never a root. A section that an earlier
  // root already reached needs no second pass.
  if (gc_marked(s) || (s->flags & VEK_SECF_EXCLUDE)) return false;
  if (s->flags & VEK_SECF_KEEP) return true;
  const uint32_t type = gc_section_type(s);
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE &&
      (type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY))
    return true;
  const vek_elf_section_rec *es = elf_section_data(s);
  // A note in a group or with a linked-to section shares the fate of those sections; only a note
  // standing alone is a root.
  if (type == SHT_NOTE && es && !es->group_section && !es->linked_to) return true;
  const elf_shdr_rec *h = elf_section_header(s);
  // The section flag counts only if the file is also known to use it.
  return h && (h->sh_flags & SHF_GNU_RETAIN) && d->has_gnu_retain;
}

bool gc_defined(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
}

bool gc_keep_dynamic_walk(vek_link_sym *entry, void *data) {
  auto *info = static_cast<vek_link_params *>(data);
  const elf_backend_record *be = elf_backend_of(info->output);
  be->gc_dynamic_ref_hook(reinterpret_cast<vek_elf_link_sym *>(entry), info);
  return true;
}

// ---------------------------------------------------------------------------
// Extra marks

// Marks S when a section of its linked-to chain is kept; the chain's
// visited flags are cleared again afterwards.
bool gc_mark_linked_to(vek_link_params *info, vek_section_record *s, gc_hook_fn hook) {
  vek_elf_section_rec *es = elf_section_data(s);
  std::vector<vek_section_record *> visited;
  bool ok = true;
  // The flag on visited links ends the walk if the chain runs in a circle. Only S is marked: with
  // S linked to A and A to a kept B, S is kept, and A must be found by its own walk.
  for (vek_section_record *l = es ? es->linked_to : nullptr; l && !(l->state & VEK_SECST_LINKER_MARK);) {
    if (gc_marked(l)) {
      ok = _vek_elf_gc_mark_section(info, s, hook);
      break;
    }
    l->state |= VEK_SECST_LINKER_MARK;
    visited.push_back(l);
    vek_elf_section_rec *les = elf_section_data(l);
    l = les ? les->linked_to : nullptr;
  }
  for (vek_section_record *v : visited) v->state &= ~(uint32_t)VEK_SECST_LINKER_MARK;
  return ok;
}

bool gc_extra_input(vek_link_params *info, vek *f, gc_hook_fn hook) {
  bool some_kept = false, debug_fragments = false;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    // Sections the linker made are marked without following their relocations, and they do not
    // count as a sign that the input is in use.
    if (s->flags & VEK_SECF_LINKER_CREATED) {
      // A kept note alone does not make the file worth keeping debugging information for, so notes
      // do not set some_kept.
      gc_set_mark(s);
    } else if (gc_marked(s) && (s->flags & VEK_SECF_ALLOC) && gc_section_type(s) != SHT_NOTE) {
      some_kept = true;
    } else if (!gc_marked(s) && !gc_mark_linked_to(info, s, hook)) {
      return false;
    }
    vek_elf_section_rec *es = elf_section_data(s);
    // The twelve characters include the final dot, so a plain .debug_line section does not match;
    // only per-section fragments do.
    if (!debug_fragments && (s->flags & VEK_SECF_DEBUGGING) && std::strncmp(s->name, ".debug_line.", 12) == 0) {
      debug_fragments = true;
    } else if (std::strcmp(s->name, "__patchable_function_entries") == 0 && (!es || !es->linked_to)) {
      // Without a linked-to section nothing tells which function the entries belong to, so neither
      // keeping nor dropping them would be right and the link fails.
      info->callbacks->emit_error("%F%P: %pB(%pA): error: need linked-to section for --gc-sections\n", f, s);
      return false;
    }
  }
  // If no allocated section survived, the debugging and other special sections stay unmarked and
  // the sweep removes them with the rest of the file.
  if (!some_kept) return true;

  bool kept_debug = false;
  constexpr uint32_t k_live = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_RELOC;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (s->flags & VEK_SECF_GROUP) {
      vek_section_record *first = es ? es->next_in_group : nullptr;
      bool all_debug = first != nullptr, none_live = true;
      vek_section_record *m = first;
      do {
        if (!m) break;
        if (!(m->flags & VEK_SECF_DEBUGGING)) all_debug = false;
        if (m->flags & k_live) none_live = false;
        vek_elf_section_rec *ms = elf_section_data(m);
        m = ms ? ms->next_in_group : nullptr;
      } while (m != first);
      // A group is kept as a unit if all its members are debugging sections, or if none is
      // allocated, loaded or has relocations. One code member is enough to leave the decision to
      // the main mark.
      if (first && (all_debug || none_live)) {
        m = first;
        do {
          gc_set_mark(m);
          if (m->flags & VEK_SECF_DEBUGGING) kept_debug = true;
          vek_elf_section_rec *ms = elf_section_data(m);
          m = ms ? ms->next_in_group : nullptr;
        } while (m && m != first);
      }
    } else if (((s->flags & VEK_SECF_DEBUGGING) || !(s->flags & k_live)) && (!es || (!es->group_section &&
                                                                                     !es->linked_to))) {
      // This keeps debugging sections and passive ones such as .comment, which no relocation
      // reaches. Members of groups and sections with a linked-to section are left out because
      // their partners decide for them.
      gc_set_mark(s);
    }
    if (gc_marked(s) && (s->flags & VEK_SECF_DEBUGGING)) kept_debug = true;
  }

  if (debug_fragments) {
    // A fragment of debugging information named after a dropped code
    // section goes with it.
    std::unordered_set<std::string_view> dropped_code;
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if ((s->flags & VEK_SECF_CODE) && !gc_marked(s)) dropped_code.insert(s->name);
    if (!dropped_code.empty())
      for (vek_section_record *s = f->first_section; s; s = s->next) {
        if (!(s->flags & VEK_SECF_DEBUGGING) || !gc_marked(s)) continue;
        std::string_view name(s->name);
        // Each proper suffix of the name is looked up in the set. For .debug_line.text.foo the
        // suffix at index 11 is .text.foo, so the fragment loses its mark if that code section was
        // dropped.
        for (size_t i = 1; i < name.size(); ++i)
          if (dropped_code.count(name.substr(i))) {
            gc_clear_mark(s);
            break;
          }
      }
  }

  // The debugging sections were marked above without following their relocations, so they are now
  // queued again with the debug hook. This comes after the fragments were cleared, so that those
  // of dropped code do not pull in further sections.
  if (kept_debug)
    for (vek_section_record *s = f->first_section; s; s = s->next)
      if ((s->flags & VEK_SECF_DEBUGGING) && gc_marked(s) &&
          !_vek_elf_gc_mark_section(info, s, _vek_elf_gc_mark_debug_section))
        return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The mark

bool _vek_elf_gc_mark_section(vek_link_params *info, vek_section_record *section, gc_hook_fn hook) {
  // The section is queued without testing its mark. Callers do that when they want to avoid
  // repeated work, and the debugging pass relies on a marked section being followed again.
  if (gc_active_work) {
    gc_queue(*gc_active_work, section, hook);
    return true;
  }
  std::vector<gc_work_item> work;
  gc_queue(work, section, hook);
  gc_active_work = &work;
  bool ok = true;
  while (ok && !work.empty()) {
    // The item is copied and popped before it is followed, because following it may append to the
    // vector and move its storage.
    gc_work_item item = work.back();
    work.pop_back();
    ok = gc_follow(info, item.section, item.hook, work);
  }
  // The pointer is reset on failure too; otherwise the next mark would queue into a vector that no
  // longer exists.
  gc_active_work = nullptr;
  return ok;
}

bool _vek_elf_gc_mark_reloc_target(vek_link_params *info, vek_section_record *section, gc_hook_fn hook,
                                   elf_reloc_cookie *cookie) {
  bool start_stop = false;
  vek_section_record *t = _vek_elf_gc_reloc_target_section(info, section, hook, cookie, &start_stop);
  while (t) {
    // The absolute, undefined, common and indirect sections are shared placeholders with no input
    // contents behind them, so they are never marked.
    if (!gc_marked(t) && !vek_is_absolute_section(t) && t != &vek_undefined_section && t != &vek_common_section &&
        t != &vek_indirect_section) {
      // A section without an ELF object behind it, or from a shared library, is only marked, since
      // there are no relocations of it to follow.
      if (!t->owner || !elf_object_file(t->owner) || (t->owner->file_flags & VEK_FILE_DYNAMIC)) {
        gc_set_mark(t);
      } else if (!_vek_elf_gc_mark_section(info, t, hook)) {
        return false;
      }
    }
    // An ordinary reference keeps one section. For a start/stop symbol the loop goes on through
    // the later sections of the same name in that file.
    if (!start_stop || !t->owner) break;
    const char *name = t->name;
    vek_section_record *n = t->next;
    while (n && std::strcmp(n->name, name) != 0) n = n->next;
    t = n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Default hooks

void _vek_elf_gc_keep_root_symbols(vek_link_params *info) {
  for (vek_link_name_list *n = info->gc_roots; n; n = n->next) {
    auto *h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(info->link_table, n->name, false, false,
                                                                       false));
    if (!h || !gc_defined(h)) continue;
    vek_section_record *s = h->base.u2.section;
    if (!s || vek_is_absolute_section(s) || s == &vek_undefined_section || s == &vek_common_section ||
        s == &vek_indirect_section)
      continue;
    // This sets only the KEEP flag, not the mark, so it must run before the roots are chosen; the
    // root test then picks the section up.
    s->flags |= VEK_SECF_KEEP;
  }
}

bool vek_elf_gc_keep_dynamically_referenced(vek_elf_link_sym *h, void *data) {
  auto *info = static_cast<vek_link_params *>(data);
  if (!gc_defined(h)) return true;
  if (h->start_stop && !h->base.script_defined && info->start_stop_gc) return true;
  vek_section_record *s = h->base.u2.section;
  if (!s) return true;
  // A shared library's reference does not show up in any relocation the mark follows, so the
  // section is kept before visibility and options are considered.
  if (h->ref_by_shared && !h->made_local) {
    s->flags |= VEK_SECF_KEEP;
    return true;
  }
  // A definition that neither side has recorded counts as regular too.
  const bool regular = h->def_by_object || (!h->def_by_object && !h->def_by_shared);
  const uint32_t vis = vek_elf_visibility(h);
  if (!regular || vis == STV_INTERNAL || vis == STV_HIDDEN) return true;
  const bool executable =
      info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
  const bool by_request = h->dynamic_by_request && info->dynamic_list && info->dynamic_list->match &&
                          info->dynamic_list->match(info->dynamic_list->head, h->base.root.string);
  // Any output that is not an executable keeps its visible definitions, as others may use them
  // later. An executable does so only by option or if the dynamic list names the symbol.
  if (!(!executable || info->gc_keep_exported || info->export_all_dynamic || by_request)) return true;
  // A symbol that already carries a version is kept without asking the version script; for others
  // the script may hide the symbol, and then it gives no reason to keep the section.
  if (h->version_state == ELF_VERSION_DEFAULT || h->version_state == ELF_VERSION_HIDDEN ||
      !vek_version_hides_symbol(info->version_script, h->base.root.string))
    s->flags |= VEK_SECF_KEEP;
  return true;
}

bool _vek_elf_gc_keep_extra_sections(vek_link_params *info, gc_hook_fn hook) {
  bool ok = true;
  gc_for_each_input(info, [&](vek *f) {
    // The input loop cannot be left early, so after a failure the remaining inputs are skipped by
    // testing ok.
    if (ok && gc_plain_elf_input(f) && !(f->file_flags & VEK_FILE_DYNAMIC)) ok = gc_extra_input(info, f, hook);
  });
  return ok;
}

// ---------------------------------------------------------------------------
// Collection

bool vek_elf_collect_garbage_sections(vek *output, vek_link_params *info) {
  const elf_backend_record *be = elf_backend_of(output);
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!elf_backend_flag(be, ELF_BF_CAN_GC) || !t) {
    // Being unable to collect is not an error: the link goes on with every section in place.
    info->callbacks->emit_error("warning: gc-sections option ignored\n");
    return true;
  }
  if (be->gc_keep_hook) be->gc_keep_hook(info);
  gc_hook_fn hook = be->gc_reloc_target_hook ? be->gc_reloc_target_hook : _vek_elf_gc_section_for_reloc;

  if (info->eh_frame_hdr_kind != 2) {
    bool failed = false;
    gc_for_each_input(info, [&](vek *f) {
      if (failed || !gc_plain_elf_input(f) || (f->file_flags & VEK_FILE_DYNAMIC)) return;
      // The .eh_frame sections must be parsed before the first mark, because following a section
      // uses the file's eh_frame_section and the section's list of entries. If there are several,
      // the last one parsed successfully is recorded.
      for (vek_section_record *s = vek_lookup_section(f, ".eh_frame"); s; s = vek_lookup_next_same_name_section(nullptr, s)) {
        elf_reloc_cookie c;
        if (!gc_cookie(&c, info, s)) break;
        _vek_elf_scan_eh_frame(f, info, s, &c);
        gc_release_relocs(&c, s);
        if (_vek_elf_eh_frame_info(s) && !(s->flags & VEK_SECF_LINKER_CREATED)) elf_data(f)->eh_frame_section = s;
      }
    });
  }

  bool ok = true;
  // Use has to be passed on between related vtables before unused slots are judged. Both walks
  // come before the mark, so that relocations of unused slots no longer keep the functions they
  // name.
  vek_link_table_walk(info->link_table, _vek_elf_propagate_vtable_used, &ok);
  if (!ok) return false;
  vek_elf_vtable_walk_state smash{info, true};
  vek_link_table_walk(info->link_table, _vek_elf_smash_unused_vtable_relocs, &smash);
  if (!smash.ok) return false;

  if ((t->dynamic_sections_made || info->gc_keep_exported) && be->gc_dynamic_ref_hook)
    vek_link_table_walk(info->link_table, gc_keep_dynamic_walk, info);

  gc_for_each_input(info, [&](vek *f) {
    if (!ok || !gc_collectable_input(f, t, output)) return;
    const vek_elf_file_data *d = elf_data(f);
    for (vek_section_record *s = f->first_section; ok && s; s = s->next)
      if (gc_is_root(info, s, d)) ok = _vek_elf_gc_mark_section(info, s, hook);
  });
  if (!ok) return false;

  // The extra marks depend on what the main mark kept, so they must come after all roots have been
  // followed.
  if (be->gc_extra_marks_hook && !be->gc_extra_marks_hook(info, hook)) return false;

  gc_for_each_input(info, [&](vek *f) {
    if (!gc_collectable_input(f, t, output)) return;
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      if (s->flags & VEK_SECF_GROUP) {
        vek_elf_section_rec *es = elf_section_data(s);
        vek_section_record *first = es ? es->next_in_group : nullptr;
        // The mark keeps groups whole, so the first member speaks for all. The group section
        // itself takes the same state, or it would outlive its members or vanish before them.
        if (first && gc_marked(first))
          gc_set_mark(s);
        else
          gc_clear_mark(s);
      }
      if (gc_marked(s) || (s->flags & VEK_SECF_EXCLUDE)) continue;
      // Nothing is freed; the flag just keeps the section out of the output. Empty sections are
      // excluded without a message.
      s->flags |= VEK_SECF_EXCLUDE;
      if (info->print_gc_sections && s->size != 0)
        info->callbacks->emit_info("removing unused section '%pA' in file '%pB'", s, f);
    }
  });
  return true;
}

bool vek_elf_scan_eh_frame_entry_sections(vek *, vek_link_params *info) {
  bool ok = true;
  gc_for_each_input(info, [&](vek *f) {
    if (!ok || !gc_plain_elf_input(f) || (f->file_flags & VEK_FILE_DYNAMIC)) return;
    elf_reloc_cookie c{};
    // One cookie serves the whole file: the symbols are loaded once and only the relocations
    // change from section to section. Failure to load the symbols fails the scan, while a section
    // whose relocations cannot be loaded is merely skipped.
    if (!_vek_elf_reloc_cookie_init(&c, info, f, true)) {
      ok = false;
      return;
    }
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      if (std::strncmp(s->name, ".eh_frame_entry", 15) != 0) continue;
      if (!_vek_elf_reloc_cookie_relocs(&c, info, f, s, false)) continue;
      _vek_elf_note_eh_frame_entry(info, s, &c);
      gc_release_relocs(&c, s);
    }
  });
  return ok;
}

bool vek_elf_gc_number_got_entries(vek *output, vek_link_params *info) {
  VEK_ASSERT(info->output == output);
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return false;
  const elf_backend_record *be = elf_backend_of(output);
  // With a separate .got.plt the reserved words lie there and .got starts at 0; otherwise the
  // first entries follow the reserved part.
  uint64_t offset = elf_backend_flag(be, ELF_BF_USES_GOT_PLT) ? 0 : be->got_reserved_size;
  gc_for_each_input(info, [&](vek *f) {
    if (!elf_object_file(f)) return;
    vek_elf_file_data *d = elf_data(f);
    if (!d->local_got_refcounts) return;
    const elf_class_ops *cls = elf_class_of(f);
    // Normally sh_info gives the number of local symbols. In a bad symbol table locals may be
    // anywhere, so every entry is covered: 240 bytes of 24-byte symbols make 10.
    const uint64_t locals = d->bad_symtab ? (cls->sizeof_sym ? d->symtab_header.sh_size / cls->sizeof_sym : 0)
                                          : d->symtab_header.sh_info;
    for (uint64_t i = 0; i < locals; ++i) {
      if (d->local_got_refcounts[i] > 0) {
        // The array changes meaning in place, from reference counts to offsets, so this may run
        // only once per link. Starting at 24 with 8-byte entries, the counts 2, 0, 1 become 24,
        // -1, 32, and the next free offset is 40.
        d->local_got_refcounts[i] = (int64_t)offset;
        offset += be->got_entry_size_hook ? be->got_entry_size_hook(output, info, nullptr, f, i) : 0;
      } else {
        d->local_got_refcounts[i] = -1;
      }
    }
  });
  // Global symbols continue at the offset where the locals ended, so the two kinds cannot share an
  // entry.
  vek_elf_got_offset_state state{offset, info};
  vek_link_table_walk(info->link_table, _vek_elf_assign_got_offsets, &state);
  return true;
}

bool vek_elf_gc_run_final_link(vek *output, vek_link_params *info) {
  // The final link needs the offsets in place of the counts, so numbering comes first and its
  // failure stops the link.
  if (!vek_elf_gc_number_got_entries(output, info)) return false;
  return vek_elf_final_link(output, info);
}
