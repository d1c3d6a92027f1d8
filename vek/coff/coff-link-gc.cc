// Removal of unreferenced sections from a COFF link, detection of link-once
// and COMDAT sections an earlier input already supplied, and the reader of
// a section's relocations in internal form (Microsoft "PE Format", "COFF
// Relocations" and "COMDAT Sections").
//
// Traps: marking follows relocations through an explicit work list, so a
// long chain of references cannot exhaust the stack; a relocation or weak
// external that names a symbol index outside its file's table keeps
// nothing (the final link reports it); import, exception, unwind and
// resource sections are never removed, whether referenced or not.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/reader.h"
#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The absolute, undefined, common and indirect sections count as marked. They are thus never
// queued, and symbols in them are never hidden.
bool coff_gc_marked(const vek_section_record *s) {
  return (s->state & VEK_SECST_GC_MARK) || vek_is_absolute_section(s) || vek_is_undefined_section(s) ||
         vek_is_common_section(s) || vek_is_indirect_section(s);
}

// Matches grouped names too: ".idata$4" passes for ".idata".
bool coff_starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool coff_gc_is_coff_input(const vek *file) {
  return file && file->target && file->target->format_family == VEK_FLAVOUR_COFF;
}

// The section the relocation RELOC of SECTION keeps alive, or null.
vek_section_record *coff_gc_target_of(vek_link_params *info, vek_section_record *section,
                                      coff_internal_reloc *reloc) {
  vek *owner = section->owner;
  coff_object_data *c = coff_data(owner);
  // Negative indexes are sorted out before the cast, which would otherwise make them huge unsigned
  // numbers.
  if (reloc->symbol_index < 0 || static_cast<uint64_t>(reloc->symbol_index) >= c->raw_entry_count) return nullptr;
  const uint64_t index = static_cast<uint64_t>(reloc->symbol_index);
  coff_link_sym **entries = coff_link_entries_of(owner);
  // A link entry exists for symbols that take part in global resolution, and it wins over the
  // file's own entry, since the definition chosen may lie in another file.
  if (entries && entries[index]) {
    vek_link_sym *h = &entries[index]->base;
    for (uint32_t steps = 0; h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING); ++steps) {
      // Ends the walk if the indirect entries form a loop.
      if (steps > (1u << 24)) return nullptr;
      h = h->u2.target;
    }
    if (!h) return nullptr;
    return coff_gc_reloc_target_section(section, info, reloc, reinterpret_cast<coff_link_sym *>(h), nullptr);
  }
  // A local symbol: the section of its native entry.
  if (!c->index_map || !c->symbol_cache || !c->normalized_symbols) return nullptr;
  // Relocations count raw table entries, auxiliary ones included, while the cache is indexed by
  // symbol. The map converts one to the other and gives COFF_NO_SYMBOL where a raw index has no
  // symbol.
  const uint32_t n = c->index_map[index];
  if (n == COFF_NO_SYMBOL || n >= c->library_symbol_count) return nullptr;
  coff_symbol_slot *native = c->symbol_cache[n].native;
  if (!native) return nullptr;
  return coff_gc_reloc_target_section(section, info, reloc, nullptr, &native->entry.sym);
}

// Marks from SECTION (already marked) and everything it reaches.
bool coff_gc_mark_from(vek_link_params *info, vek_section_record *root) {
  // Sections are marked before they are queued, so each enters the list at most once and the loop
  // ends even when sections refer to each other in a circle.
  std::vector<vek_section_record *> work{root};
  while (!work.empty()) {
    vek_section_record *section = work.back();
    work.pop_back();
    vek *owner = section->owner;
    // The target lookup needs the file's symbol tables in memory.
    coff_hooks_of(owner)->read_symbol_table(owner);
    if (section->reloc_total == 0) continue;
    coff_internal_reloc *relocs = coff_read_internal_relocs(owner, section, false, nullptr, false, nullptr);
    if (!relocs) return false;
    for (uint32_t i = 0; i < section->reloc_total; ++i) {
      vek_section_record *target = coff_gc_target_of(info, section, &relocs[i]);
      if (!target || coff_gc_marked(target)) continue;
      target->state |= VEK_SECST_GC_MARK;
      // Only COFF sections with relocations can lead further. Any other target is marked, but not
      // queued.
      if (target->owner && coff_gc_is_coff_input(target->owner) && (target->flags & VEK_SECF_RELOC) &&
          target->reloc_total != 0)
        work.push_back(target);
    }
    coff_section_data *d = coff_section_data_of(section);
    // The reader may have returned the array cached on the section, which the section owns; only a
    // separately allocated one is freed here.
    if (!d || d->relocs != relocs) std::free(relocs);
  }
  return true;
}

}  // namespace

// Returns SECTION's relocations in internal form. The result is the section's cached array,
// INTERNAL_BUFFER if one was given, or a new allocation that the caller frees unless CACHE handed
// it to the section. Null means failure, except with no relocations, when INTERNAL_BUFFER comes
// back as it is and may be null; callers should test reloc_total first.
coff_internal_reloc *coff_read_internal_relocs(vek *handle, vek_section_record *section, bool cache,
                                               unsigned char *raw_buffer, bool require,
                                               coff_internal_reloc *internal_buffer) {
  const uint64_t count = section->reloc_total;
  if (count == 0) return internal_buffer;
  coff_section_data *d = coff_section_data_of(section);
  if (d && d->relocs) {
    // REQUIRE asks for the data in the caller's own buffer, so INTERNAL_BUFFER must then be
    // non-null and have room for all entries.
    if (!require) return d->relocs;
    std::memcpy(internal_buffer, d->relocs, count * sizeof(coff_internal_reloc));
    return internal_buffer;
  }
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint64_t entry_size = hooks->reloc_entry_size;
  uint64_t size;
  if (__builtin_mul_overflow(count, entry_size, &size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  const uint64_t file_size = vek_size_limit(handle);
  // Compares the table with the file size before allocating, so a damaged count can't cause a huge
  // allocation. A limit of 0 skips the test.
  if (file_size != 0 && !vek_fits(section->reloc_file_offset, size, file_size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  unsigned char *raw = raw_buffer;
  unsigned char *allocated_raw = nullptr;
  if (!raw) {
    raw = allocated_raw = static_cast<unsigned char *>(vek_heap_alloc(size));
    if (!raw) return nullptr;
  }
  if (section->reloc_file_offset > INT64_MAX ||
      vek_io_seek(handle, static_cast<int64_t>(section->reloc_file_offset), SEEK_SET) != 0 ||
      vek_io_read(raw, size, handle) != static_cast<int64_t>(size)) {
    // A system call error is kept as the more exact reason; any other short read is reported as
    // truncation.
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    std::free(allocated_raw);
    return nullptr;
  }
  coff_internal_reloc *internal = internal_buffer;
  coff_internal_reloc *allocated_internal = nullptr;
  if (!internal) {
    internal = allocated_internal =
        static_cast<coff_internal_reloc *>(vek_heap_alloc(count * sizeof(coff_internal_reloc)));
    if (!internal) {
      std::free(allocated_raw);
      return nullptr;
    }
  } else {
    // A caller's buffer is never cached, because the section would keep a pointer to memory it
    // doesn't own.
    cache = false;
  }
  for (uint64_t i = 0; i < count; ++i) hooks->reloc_in(handle, raw + i * entry_size, &internal[i]);
  std::free(allocated_raw);
  if (cache) {
    if (!d) d = coff_section_data_make(handle, section);
    if (!d) {
      std::free(allocated_internal);
      return nullptr;
    }
    // From here the section owns the array, and later calls return it without reading the file.
    d->relocs = internal;
  }
  return internal;
}

// Exactly one of ENTRY and SYMBOL matters: a global is resolved through its link entry, a local
// through the section number of its native entry. With neither, nothing is kept.
vek_section_record *coff_gc_reloc_target_section(vek_section_record *section, vek_link_params *,
                                                 coff_internal_reloc *, coff_link_sym *entry,
                                                 coff_internal_symbol *symbol) {
  if (!entry) return symbol ? coff_section_for_number(section->owner, symbol->section_number) : nullptr;
  switch (entry->base.kind) {
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
      return entry->base.u2.section;
    case VEK_LS_COMMON:
      return entry->base.u2.common ? entry->base.u2.common->section : nullptr;
    // A PE weak external names a fallback symbol in its single auxiliary record, and the section
    // defining that fallback must stay. The tag is an index into the table of the file that
    // supplied the record, hence aux_owner: tag 7 means entry 7 of that file, whichever file holds
    // the relocation.
    case VEK_LS_UNDEF_WEAK: {
      if (entry->storage_class != COFF_CLASS_WEAK_EXTERNAL || entry->aux_count != 1 || !entry->aux_entries ||
          !entry->aux_owner)
        return nullptr;
      vek *owner = entry->aux_owner;
      coff_link_sym **entries = coff_link_entries_of(owner);
      const uint64_t tag = entry->aux_entries[0].sym.tag.index;
      if (!entries || tag >= coff_data(owner)->raw_entry_count) return nullptr;
      coff_link_sym *target = entries[tag];
      if (target && (target->base.kind == VEK_LS_DEFINED || target->base.kind == VEK_LS_DEF_WEAK))
        return target->base.u2.section;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// The caller must have set the mark on SECTION itself; this marks only what can be reached from
// it.
bool coff_gc_mark_section(vek_link_params *info, vek_section_record *section) {
  return coff_gc_mark_from(info, section);
}

// Moves a symbol defined in a removed section to the undefined section, so it no longer points
// into dropped contents. Sections of dynamic files are left alone. It returns true in every case,
// so the walk covers the whole table.
bool coff_gc_hide_unmarked_symbol(vek_link_sym *entry, void *) {
  if (entry->kind == VEK_LS_WARNING) entry = entry->u2.target;
  if (!entry || (entry->kind != VEK_LS_DEFINED && entry->kind != VEK_LS_DEF_WEAK)) return true;
  vek_section_record *s = entry->u2.section;
  if (!s || coff_gc_marked(s)) return true;
  if (s->owner && (s->owner->file_flags & VEK_FILE_DYNAMIC)) return true;
  entry->u2.section = &vek_undefined_section;
  reinterpret_cast<coff_link_sym *>(entry)->storage_class = COFF_CLASS_PE_SECTION_DATA;
  return true;
}

// Works in phases that depend on their order: flag the named roots, mark from all roots, add
// companions, exclude the rest, then hide symbols. A failure to read relocations during marking
// returns false before any section is excluded.
bool coff_collect_unused_sections(vek *, vek_link_params *info) {
  // Root names only set the keep flag on their sections; the root scan below does the marking.
  // Names that are unknown or not defined are passed over.
  for (vek_link_name_list *n = info->gc_roots; n; n = n->next) {
    vek_link_sym *h = vek_link_table_find(info->link_table, n->name, false, false, false);
    if (h && (h->kind == VEK_LS_DEFINED || h->kind == VEK_LS_DEF_WEAK) && h->u2.section &&
        !vek_is_absolute_section(h->u2.section))
      h->u2.section->flags |= VEK_SECF_KEEP;
  }
  // Visits the COFF object inputs in link order and stops at the first callback that returns
  // false. Inputs of other formats are neither marked from nor swept.
  auto inputs = [&](auto fn) -> bool {
    for (vek *file = info->first_input; file && file != info->output; file = static_cast<vek *>(file->link_ref)) {
      if (!coff_gc_is_coff_input(file) || file->format != VEK_FORMAT_OBJECT) continue;
      if (!fn(file)) return false;
    }
    return true;
  };
  // Roots.
  if (!inputs([&](vek *file) {
        for (vek_section_record *s = file->first_section; s; s = s->next) {
          // The keep flag doesn't save a section already excluded, whereas the vector, constructor
          // and destructor tables are roots by name alone, as they are used without a symbol
          // reference.
          const bool root = ((s->flags & VEK_SECF_KEEP) && !(s->flags & VEK_SECF_EXCLUDE)) ||
                            coff_starts_with(s->name, ".vectors") || coff_starts_with(s->name, ".ctors") ||
                            coff_starts_with(s->name, ".dtors");
          if (!root || coff_gc_marked(s)) continue;
          s->state |= VEK_SECST_GC_MARK;
          if ((s->flags & VEK_SECF_RELOC) && s->reloc_total != 0 && !coff_gc_mark_section(info, s)) return false;
        }
        return true;
      }))
    return false;
  constexpr uint32_t k_kept_kinds = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_RELOC;
  // Companions: debugging and unloaded sections go with their file.
  inputs([&](vek *file) {
    bool some_marked = false;
    for (vek_section_record *s = file->first_section; s; s = s->next) {
      if (s->flags & VEK_SECF_LINKER_CREATED) s->state |= VEK_SECST_GC_MARK;
      else if (s->state & VEK_SECST_GC_MARK) some_marked = true;
    }
    if (some_marked)
      for (vek_section_record *s = file->first_section; s; s = s->next)
        if ((s->flags & VEK_SECF_DEBUGGING) || !(s->flags & k_kept_kinds)) s->state |= VEK_SECST_GC_MARK;
    return true;
  });
  // Sweep.
  inputs([&](vek *file) {
    for (vek_section_record *s = file->first_section; s; s = s->next) {
      // These kinds are marked in every visited file, even if nothing else in it was reached.
      // Their relocations are not followed either, so an unwind entry doesn't keep its function.
      if ((s->flags & (VEK_SECF_LINKER_CREATED | VEK_SECF_DEBUGGING)) || !(s->flags & k_kept_kinds) ||
          coff_starts_with(s->name, ".idata") || coff_starts_with(s->name, ".pdata") ||
          coff_starts_with(s->name, ".xdata") || coff_starts_with(s->name, ".rsrc"))
        s->state |= VEK_SECST_GC_MARK;
      if ((s->state & VEK_SECST_GC_MARK) || (s->flags & VEK_SECF_EXCLUDE)) continue;
      // Removal is just this flag; the section stays in its file's list.
      s->flags |= VEK_SECF_EXCLUDE;
      if (info->print_gc_sections && s->size != 0)
        _vek_report_error("removing unused section '%pA' in file '%pB'", s, file);
    }
    return true;
  });
  // Must come after the sweep, which still adds marks; run earlier, it would hide symbols of
  // sections that are kept.
  vek_link_table_walk(info->link_table, coff_gc_hide_unmarked_symbol, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Duplicate sections

namespace {

// format_data has the COFF layout only when the owner is a COFF file, so the owner is checked
// before it is read.
const char *coff_comdat_of(const vek_section_record *s) {
  if (!s->owner || !s->owner->target || s->owner->target->format_family != VEK_FLAVOUR_COFF) return nullptr;
  return coff_section_comdat_name(s->format_data);
}

}  // namespace

// Looks for an earlier section that supplies the same thing. If one matches, the shared handler
// decides the result; if none does, this section is recorded for later inputs and false is
// returned, meaning it stays. Only link-once sections outside a group are considered.
bool coff_discard_duplicate_section(vek *handle, vek_section_record *section, vek_link_params *info) {
  if (vek_is_absolute_section(section->out_section) || !(section->flags & VEK_SECF_LINK_ONCE) ||
      (section->flags & VEK_SECF_GROUP))
    return false;
  const char *comdat = handle->target->format_family == VEK_FLAVOUR_COFF ? coff_comdat_of(section) : nullptr;
  const char *key = comdat;
  if (!key) {
    key = section->name;
    // The key is the part after the kind letters: ".gnu.linkonce.t.foo" leaves "t.foo" after 14
    // characters, and the text behind its dot gives "foo". Without a further dot the full section
    // name is the key.
    if (std::strncmp(key, ".gnu.linkonce.", 14) == 0) {
      const char *dot = std::strchr(key + 14, '.');
      if (dot) key = dot + 1;
    }
  }
  vek_linked_once_entry *entry = _vek_linked_once_lookup(key);
  if (entry) {
    for (vek_linked_once_node *node = entry->first; node; node = node->next) {
      vek_section_record *listed = node->section;
      const bool listed_comdat = coff_comdat_of(listed) != nullptr;
      const bool plugin = (handle->file_flags & VEK_FILE_PLUGIN_OBJECT) ||
                          (listed->owner && (listed->owner->file_flags & VEK_FILE_PLUGIN_OBJECT));
      // Sharing a key isn't enough. A COMDAT section with key "foo" and ".gnu.linkonce.t.foo" end
      // up in one list but don't match, since both must be COMDAT or both not, and the section
      // names must be equal. If either side comes from a plugin object, the key alone decides.
      if (((listed_comdat == (comdat != nullptr)) && std::strcmp(listed->name, section->name) == 0) || plugin)
        return _vek_handle_already_linked(section, node, info);
    }
  }
  // The null test comes first, so a failed lookup is reported the same way as a failed insertion.
  // The section is kept in both cases.
  if (!entry || !_vek_linked_once_insert(entry, section)) {
    if (info && info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: already_linked_table: %E\n");
  }
  return false;
}

// Null for a handle of another format, whose format_data can't be read as COFF data.
const char *coff_comdat_group_name(vek *handle, const vek_section_record *section) {
  if (handle->target->format_family != VEK_FLAVOUR_COFF) return nullptr;
  return coff_section_comdat_name(section->format_data);
}
