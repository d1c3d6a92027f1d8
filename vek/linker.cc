// The link table: global symbol entries keyed by name with the list of
// names still undefined, lookup under the "__wrap_"/"__real_" rules, the
// walk over all entries, and the generic reading of an input's symbols into
// the table.
//
// Traps: the undefined list is only ever appended to; entries that became
// defined stay on it until a tidy pass. An entry's undefined_next pointing
// at itself means "referenced" without being listed. Warning entries stand
// in the hash chain in place of the entry they warn about.
#include "vek/linker.h"

#include <cstdlib>
#include <cstring>

#include "vek/hash.h"
#if __has_include("vek/archive.h")
#include "vek/archive.h"
#endif
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

// ---------------------------------------------------------------------------
// Entries and tables

vek_strhash_entry *_vek_link_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  // A null entry means this is the outermost constructor, so it allocates. A constructor for a
  // larger entry allocates its own size first and passes the memory down, which is why the size
  // used here is only that of vek_link_sym.
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_link_sym)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) {
    auto *h = reinterpret_cast<vek_link_sym *>(entry);
    // Kind, flags and the three words of the union start cleared.
    std::memset(reinterpret_cast<char *>(h) + offsetof(vek_link_sym, kind), 0,
                sizeof(vek_link_sym) - offsetof(vek_link_sym, kind));
  }
  return entry;
}

// Builds entries in layers: it allocates the larger size, lets _vek_link_entry_new fill the base
// part, then clears the two fields that the base constructor's memset does not reach.
vek_strhash_entry *_vek_generic_link_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_generic_link_sym)));
    if (!entry) return nullptr;
  }
  entry = _vek_link_entry_new(entry, table, name);
  if (entry) {
    auto *g = reinterpret_cast<vek_generic_link_sym *>(entry);
    g->written = 0;
    g->output_symbol = nullptr;
  }
  return entry;
}

// Prepares caller-owned table memory and attaches it to the output. entry_size must match what
// new_entry allocates, and each entry must begin with vek_link_sym because lookups cast to it.
bool _vek_link_table_setup(vek_link_table *table, vek *output, vek_strhash_new_entry_fn new_entry,
                           uint32_t entry_size) {
  VEK_ASSERT(!output->is_linker_output);
  VEK_ASSERT(!output->link_ref);
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  // Kind 0 marks a table whose entries are vek_generic_link_sym; link_add_object_symbols relies on
  // it before casting. A format with other entries has to change the kind after this call.
  table->kind = 0;
  table->release_hook = _vek_generic_link_table_release;
  // The output is touched only after the name table exists, so on failure it stays unattached and
  // the caller just frees its table memory, as _vek_generic_link_table_new does.
  if (!vek_hash_init_default(&table->names, new_entry, entry_size)) return false;
  output->link_ref = table;
  output->is_linker_output = 1;
  return true;
}

vek_link_table *_vek_generic_link_table_new(vek *output) {
  auto *table = static_cast<vek_link_table *>(vek_heap_alloc_zeroed(sizeof(vek_link_table)));
  if (!table) return nullptr;
  if (!_vek_link_table_setup(table, output, _vek_generic_link_entry_new, sizeof(vek_generic_link_sym))) {
    std::free(table);
    return nullptr;
  }
  return table;
}

// Counterpart of _vek_link_table_setup and the default release_hook. The table itself goes to
// std::free, so it must be a heap block that starts with vek_link_table. Entry pointers must not
// be used afterwards, since entries live in the table's pool.
void _vek_generic_link_table_release(vek *output) {
  VEK_ASSERT(output->is_linker_output);
  VEK_ASSERT(output->link_ref);
  auto *table = static_cast<vek_link_table *>(output->link_ref);
  if (table) {
    vek_hash_dispose(&table->names);
    std::free(table);
  }
  output->link_ref = nullptr;
  output->is_linker_output = 0;
}

// Walks target links until it reaches an entry that is neither indirect nor a warning. The result
// is null when a link is null or the step limit is passed, so callers must check it.
static vek_link_sym *link_follow(vek_link_sym *h) {
  // An indirect loop cannot be built by the action table, but a caller's
  // own entries could make one: stop after as many steps as could ever be
  // distinct rather than spin.
  for (uint32_t steps = 0; h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING); ++steps) {
    if (steps > (1u << 24)) return nullptr;
    h = h->u2.target;
  }
  return h;
}

vek_link_sym *vek_link_table_find(vek_link_table *table, const char *name, bool create, bool copy, bool follow) {
  if (!table || !name) return nullptr;
  auto *h = reinterpret_cast<vek_link_sym *>(vek_hash_find(&table->names, name, create, copy));
  // With follow set, the result may carry a different name from the one asked for, and may be null
  // even though the name has an entry.
  if (h && follow) h = link_follow(h);
  return h;
}

static bool wrap_names_has(vek_link_params *params, const char *name) {
  return params->wrap_names && vek_hash_find(params->wrap_names, name, false, false) != nullptr;
}

// The input file's target decides first, then the output's. Zero means no leading character, and
// callers test for that before comparing.
static char link_leading_char(vek *file, vek_link_params *params) {
  if (file && file->target) return file->target->leading_char;
  if (params->output && params->output->target) return params->output->target->leading_char;
  return 0;
}

// Lookup that applies symbol wrapping. With "malloc" in wrap_names, "malloc" finds "__wrap_malloc"
// and "__real_malloc" finds "malloc"; other names go through unchanged. The replacement is looked
// up directly, so wrapping is applied once and not repeated on its own result.
vek_link_sym *vek_link_find_wrapped(vek *file, vek_link_params *params, const char *name, bool create, bool copy,
                                    bool follow) {
  if (!name) return nullptr;
  if (params->wrap_names) {
    char lead = link_leading_char(file, params);
    char prefix = 0;
    const char *l = name;
    // One leading character is set aside so that wrap_names can hold plain names, and it is put
    // back in front of the replacement. With '_' as the leading character, "_malloc" becomes
    // "___wrap_malloc".
    if (*name && ((lead && *name == lead) || (params->wrap_char && *name == (char)params->wrap_char))) {
      prefix = *name;
      l = name + 1;
    }
    if (wrap_names_has(params, l)) {
      size_t len = std::strlen(l);
      // The 9 extra bytes are one for the prefix, seven for "__wrap_" and one for the terminator.
      char *buffer = static_cast<char *>(vek_heap_alloc(len + 9));
      if (!buffer) return nullptr;
      char *p = buffer;
      if (prefix) *p++ = prefix;
      std::memcpy(p, "__wrap_", 7);
      std::memcpy(p + 7, l, len + 1);
      // Copy is forced to true whatever the caller asked, because the buffer is freed just below
      // and the entry's name must outlive it.
      vek_link_sym *h = vek_link_table_find(params->link_table, buffer, create, true, follow);
      if (h) h->wrapper = 1;
      std::free(buffer);
      return h;
    }
    // Only names whose remainder is in wrap_names are redirected; "__real_foo" without "foo" in
    // the list is an ordinary symbol.
    if (std::strncmp(l, "__real_", 7) == 0 && wrap_names_has(params, l + 7)) {
      const char *r = l + 7;
      size_t len = std::strlen(r);
      char *buffer = static_cast<char *>(vek_heap_alloc(len + 2));
      if (!buffer) return nullptr;
      char *p = buffer;
      if (prefix) *p++ = prefix;
      std::memcpy(p, r, len + 1);
      vek_link_sym *h = vek_link_table_find(params->link_table, buffer, create, true, follow);
      if (h) h->real_ref = 1;
      std::free(buffer);
      return h;
    }
  }
  return vek_link_table_find(params->link_table, name, create, copy, follow);
}

// Reverse of the "__wrap_" rule: from the entry "__wrap_malloc" it finds the entry "malloc". An
// entry that is not a wrapper comes back as it is. The result is null when the plain name has no
// entry, since nothing is created here.
vek_link_sym *vek_link_find_unwrapped(vek_link_params *params, vek *file, vek_link_sym *entry) {
  if (!entry || !params->wrap_names) return entry;
  const char *name = entry->root.string;
  char lead = link_leading_char(file, params);
  char prefix = 0;
  const char *l = name;
  if (*name && ((lead && *name == lead) || (params->wrap_char && *name == (char)params->wrap_char))) {
    prefix = *name;
    l = name + 1;
  }
  if (std::strncmp(l, "__wrap_", 7) != 0 || !wrap_names_has(params, l + 7)) return entry;
  // The plain name with the same prefix character; made in a buffer of our
  // own rather than by writing into the entry's name.
  size_t len = std::strlen(l + 7);
  char *buffer = static_cast<char *>(vek_heap_alloc(len + 2));
  // When memory runs out the wrapper entry itself is returned, so this case looks the same to the
  // caller as a name that is not wrapped.
  if (!buffer) return entry;
  char *p = buffer;
  if (prefix) *p++ = prefix;
  std::memcpy(p, l + 7, len + 1);
  vek_link_sym *h = vek_link_table_find(params->link_table, buffer, false, false, false);
  std::free(buffer);
  return h;
}

namespace {
// Carries the caller's typed callback and its argument through the hash walk, which passes a
// single untyped pointer.
struct link_walk_data {
  bool (*fn)(vek_link_sym *, void *);
  void *data;
};
bool link_walk_one(vek_strhash_entry *e, void *data) {
  auto *w = static_cast<link_walk_data *>(data);
  auto *h = reinterpret_cast<vek_link_sym *>(e);
  // The warning entry occupies the chain slot of the symbol it warns about, so the callback gets
  // the real symbol instead. Only one link is taken, and indirect entries are passed on as they
  // are.
  if (h->kind == VEK_LS_WARNING && h->u2.target) h = h->u2.target;
  return w->fn(h, w->data);
}
}  // namespace

void vek_link_table_walk(vek_link_table *table, bool (*fn)(vek_link_sym *entry, void *data), void *data) {
  link_walk_data w{fn, data};
  // The earlier value is restored rather than zero, so a walk started from inside another walk's
  // callback does not unfreeze the table under the outer one.
  uint32_t was_frozen = table->names.frozen;
  table->names.frozen = 1;
  vek_hash_walk(&table->names, link_walk_one, &w);
  table->names.frozen = was_frozen;
}

// Appends at the tail, keeping the order of first reference. _vek_link_search_archive compares
// tail pointers to learn whether new names arrived, so additions must keep going to the end.
void vek_link_add_undefined(vek_link_table *table, vek_link_sym *entry) {
  VEK_ASSERT(entry->undefined_next == nullptr);
  if (table->undefined_tail)
    table->undefined_tail->undefined_next = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

// Unlinks entries whose kind is new or weak undefined; entries of other kinds, defined ones
// included, stay listed. The variable place points at the link that leads to the current entry, so
// removing the head needs no special case.
void vek_link_tidy_undefined_list(vek_link_table *table) {
  vek_link_sym **place = &table->undefined_head;
  vek_link_sym *previous = nullptr;
  while (*place) {
    vek_link_sym *h = *place;
    if (h->kind == VEK_LS_NEW || h->kind == VEK_LS_UNDEF_WEAK) {
      *place = h->undefined_next;
      // A null link marks the entry as unlisted, which lets vek_link_add_undefined accept it
      // again. It is cleared only after its old value has been stored in the preceding link.
      h->undefined_next = nullptr;
      if (h == table->undefined_tail) {
        // If the removed tail was the only entry left, previous is null and head and tail both end
        // up null. Otherwise the last kept entry becomes the tail, so later additions attach to a
        // listed entry.
        table->undefined_tail = previous;
        break;
      }
    } else {
      previous = h;
      place = &h->undefined_next;
    }
  }
}

// Finds the file behind an entry: the referrer for undefined kinds, the owner of the section for
// defined and common kinds. A warning is resolved first, but an indirect entry passed in directly
// yields null, as does a new one.
vek *vek_link_sym_owner(vek_link_sym *entry) {
  entry = entry && entry->kind == VEK_LS_WARNING ? link_follow(entry) : entry;
  if (!entry) return nullptr;
  switch (entry->kind) {
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK:
      return entry->u2.referrer;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
      return entry->u2.section ? entry->u2.section->owner : nullptr;
    case VEK_LS_COMMON:
      return entry->u2.common && entry->u2.common->section ? entry->u2.common->section->owner : nullptr;
    default:
      return nullptr;
  }
}

// Reads a file's symbols once and keeps them in out_symbols, whose being non-null is the sign that
// reading is done. A failure leaves it null, so a later call tries again.
bool vek_link_load_file_symbols(vek *file) {
  if (file->out_symbols) return true;
  // The bound is a size in bytes, not a count of symbols; negative means failure and zero means
  // there is nothing to read.
  int64_t bound = file->target->symbol_storage_bound(file);
  if (bound < 0) return false;
  vek_symbol_record **symbols = nullptr;
  if (bound > 0) {
    symbols = static_cast<vek_symbol_record **>(vek_pool_alloc(file, (uint64_t)bound));
    if (!symbols) return false;
  }
  int64_t count = symbols ? file->target->fill_symbol_table(file, symbols) : 0;
  if (count < 0) return false;
  if (!symbols) {
    // An empty table still gets a terminated array, so that a second call
    // does not read the file again.
    symbols = static_cast<vek_symbol_record **>(vek_pool_alloc_zeroed(file, sizeof(vek_symbol_record *)));
    if (!symbols) return false;
  }
  file->out_symbols = symbols;
  file->symbol_count = (uint32_t)count;
  return true;
}

// ---------------------------------------------------------------------------
// Reading an input

static bool link_symbol_considered(const vek_symbol_record *s) {
  // Selects symbols that matter beyond their own file. Undefined and common symbols are recognised
  // by their section, so they count even without a global or weak flag; plain locals are left out.
  return (s->flags & (VEK_SYM_INDIRECT | VEK_SYM_WARNING | VEK_SYM_GLOBAL | VEK_SYM_CONSTRUCTOR | VEK_SYM_WEAK)) ||
         vek_is_undefined_section(s->section) || vek_is_common_section(s->section) ||
         vek_is_indirect_section(s->section);
}

// Enters each considered symbol of an object into the link table and ties the symbol record to its
// entry through user_data.p. It stops at the first failure, leaving the symbols already added in
// the table.
static bool link_add_object_symbols(vek *file, vek_link_params *params) {
  if (!vek_link_load_file_symbols(file)) return false;
  vek_symbol_record **symbols = file->out_symbols;
  uint32_t count = file->symbol_count;
  bool same_target = params->output && params->output->target == file->target;
  bool generic_table = params->link_table && params->link_table->kind == 0;
  for (uint32_t i = 0; i < count; ++i) {
    vek_symbol_record *s = symbols[i];
    if (!s || !link_symbol_considered(s)) continue;
    const char *name = s->name;
    const char *text = s->name;
    bool indirect = (s->flags & VEK_SYM_INDIRECT) || vek_is_indirect_section(s->section);
    // Indirect and warning symbols come as a pair with the record after them. For an indirect
    // symbol, that record's name is the target and is passed as text.
    if ((indirect || (s->flags & VEK_SYM_WARNING)) && i + 1 < count && symbols[i + 1]) {
      if (indirect) {
        text = symbols[i + 1]->name;
      } else {
        // A warning symbol's own name is the warning text; the next symbol
        // names the symbol warned about.
        text = s->name;
        name = symbols[i + 1]->name;
      }
      // The second record of the pair has been consumed and must not be added as a symbol of its
      // own.
      ++i;
    }
    vek_section_record *section = s->section ? s->section : &vek_undefined_section;
    vek_link_sym *h = nullptr;
    if (!_vek_generic_link_add_one_symbol(params, file, name, s->flags, section, s->value, text, false, false, &h))
      return false;
    // A constructor symbol that left no entry, or only a new one, was not taken up by the link;
    // its record is left without an entry.
    if ((s->flags & VEK_SYM_CONSTRUCTOR) && (!h || h->kind == VEK_LS_NEW)) {
      s->user_data.p = nullptr;
      continue;
    }
    // Both conditions are needed: the record is only kept for an output of the same target, and
    // the cast is valid only for generic entries.
    if (h && same_target && generic_table) {
      auto *g = reinterpret_cast<vek_generic_link_sym *>(h);
      vek_symbol_record *current = g->output_symbol;
      // The first record is always taken. Later, a defined one replaces whatever is there, a
      // common one replaces only an undefined one, and an undefined one replaces nothing. Seeing
      // undefined, common, defined in turn ends with the defined record.
      if (!current || (!vek_is_undefined_section(s->section) &&
                       (!vek_is_common_section(s->section) || vek_is_undefined_section(current->section)))) {
        g->output_symbol = s;
        if (vek_is_common_section(s->section)) s->flags |= VEK_SYM_OLD_COMMON;
      }
    }
    s->user_data.p = h;
  }
  return true;
}

// Objects are added whole; archives are searched, and their members are loaded only when
// _vek_generic_member_needed finds a use for them.
bool _vek_generic_link_read_input(vek *file, vek_link_params *params) {
  switch (file->format) {
    case VEK_FORMAT_OBJECT:
      return link_add_object_symbols(file, params);
    case VEK_FORMAT_ARCHIVE:
      return _vek_link_search_archive(file, params, _vek_generic_member_needed);
    default:
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
  }
}

#if __has_include("vek/archive.h")
// Passes over the archive's symbol map pull in every member that defines a
// name the link still needs, until a pass adds no new undefined name.
bool _vek_link_search_archive(vek *archive, vek_link_params *params, vek_member_check_fn check) {
  // Without a symbol map an archive with at least one member is an error, while an empty archive
  // simply contributes nothing.
  if (!archive->has_symbol_map) {
    if (vek_archive_next_member(archive, nullptr)) {
      vek_set_error(VEK_ERR_NO_INDEX);
      return false;
    }
    return true;
  }
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ad || ad->symbol_count == 0 || !ad->symbol_map) return true;
  uint64_t count = ad->symbol_count;
  // One flag per map entry, kept across passes. A set flag means the entry needs no further look,
  // because its member was loaded or its name no longer needs a definition.
  auto *done = static_cast<bool *>(vek_heap_alloc_zeroed(count));
  if (!done) return false;
  vek_link_table *table = params->link_table;
  bool grown;
  do {
    grown = false;
    bool have_last = false;
    uint64_t last = 0;
    bool needed = false;
    vek *member = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
      if (done[i]) continue;
      vek_archive_map_entry *e = &ad->symbol_map[i];
      // The member at this position was just loaded, so its remaining neighbouring map entries are
      // settled without another lookup.
      if (needed && have_last && e->position == last) {
        done[i] = true;
        continue;
      }
      if (!e->name) {
        std::free(done);
        vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
        return false;
      }
      vek_link_sym *h = vek_link_table_find(table, e->name, false, false, true);
      // With auto_import, a map entry "__imp_foo" can also satisfy a reference to plain "foo".
      if (!h && params->auto_import && std::strncmp(e->name, "__imp_", 6) == 0)
        h = vek_link_table_find(table, e->name + 6, false, false, true);
      // Unknown and weak undefined names do not pull in members. They are not marked done, because
      // a member loaded later may turn them into strong references that the next pass must see.
      if (!h || h->kind == VEK_LS_UNDEF_WEAK) continue;
      if (h->kind != VEK_LS_UNDEFINED && h->kind != VEK_LS_COMMON) {
        done[i] = true;
        continue;
      }
      // Map entries in a row for the same member share one opened handle; the member is fetched
      // again only when the position changes.
      if (!have_last || e->position != last) {
        member = _vek_archive_member_at_offset(archive, e->position, params);
        if (!member || !vek_detect_format(member, VEK_FORMAT_OBJECT)) {
          std::free(done);
          return false;
        }
        last = e->position;
        have_last = true;
      }
      // Taken before the check, because the check may load the member and append its undefined
      // names to the list.
      vek_link_sym *tail = table->undefined_tail;
      needed = false;
      if (!check(member, params, h, e->name, &needed)) {
        std::free(done);
        return false;
      }
      if (needed) {
        // Marks this entry and the ones directly before it that belong to the same member. If
        // entries 3, 4 and 5 share a position and 5 caused the load, 5, 4 and 3 are marked and the
        // loop stops at 2.
        for (uint64_t j = i + 1; j-- > 0;) {
          if (ad->symbol_map[j].position != last) break;
          done[j] = true;
        }
        // New undefined names may be provided by members already passed over, so another pass is
        // needed. Without new names the search ends.
        if (table->undefined_tail != tail) grown = true;
      }
    }
  } while (grown);
  std::free(done);
  return true;
}
#else
// Without the archive support there is no symbol map to search.
bool _vek_link_search_archive(vek *, vek_link_params *, vek_member_check_fn) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
#endif

// Decides whether a member is loaded, and loads it when so. It checks the member's own symbols
// against the table and ignores the entry and name that led here. True with needed unset means the
// member was examined but not loaded.
bool _vek_generic_member_needed(vek *member, vek_link_params *params, vek_link_sym *, const char *,
                                bool *needed) {
  *needed = false;
  if (!vek_link_load_file_symbols(member)) return false;
  vek_symbol_record **symbols = member->out_symbols;
  for (uint32_t i = 0; i < member->symbol_count; ++i) {
    vek_symbol_record *s = symbols[i];
    if (!s || !s->section) continue;
    bool common = vek_is_common_section(s->section);
    if (!common && !(s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_INDIRECT))) continue;
    vek_link_sym *h = vek_link_table_find(params->link_table, s->name, false, false, true);
    if (!h || (h->kind != VEK_LS_UNDEFINED && h->kind != VEK_LS_COMMON)) continue;
    // A non-common symbol that matches a wanted entry pulls the member in. A common one does so
    // only when the undefined entry has no referring file, since there is then no file to attach
    // the common storage to.
    if (!common || (h->kind == VEK_LS_UNDEFINED && h->u2.referrer == nullptr)) {
      *needed = true;
      vek *substitute = member;
      // The callback may veto the load, which fails the whole search, or name another file to be
      // loaded in the member's place.
      if (params->callbacks->on_archive_member &&
          !params->callbacks->on_archive_member(params, member, s->name, &substitute))
        return false;
      if (!substitute) substitute = member;
      return substitute->target->link_load_symbols(substitute, params);
    }
    uint64_t size = s->value + s->section->vma;
    // The undefined entry becomes common while the member stays out of the link. The scan then
    // goes on, and a later symbol of the same member may still cause a load.
    if (h->kind == VEK_LS_UNDEFINED) {
      vek *referrer = h->u2.referrer;
      auto *info = static_cast<vek_link_common_info *>(
          vek_hash_pool_alloc(&params->link_table->names, sizeof(vek_link_common_info)));
      if (!info) return false;
      h->kind = VEK_LS_COMMON;
      h->u3.size = size;
      uint32_t p = vek_ceil_log2(size);
      // The alignment exponent is limited to 4, so a 100-byte common is aligned to 16 bytes.
      info->align_log2 = p > 4 ? 4 : p;
      const char *section_name = s->section == &vek_common_section ? "COMMON" : s->section->name;
      // The section is made in the referring file because the member is not being loaded, and the
      // storage has to belong to a file that takes part in the link.
      info->section = vek_section_get_or_make(referrer, section_name);
      if (!info->section) return false;
      info->section->flags |= VEK_SECF_ALLOC;
      h->u2.common = info;
    } else if (size > h->u3.size) {
      h->u3.size = size;
    }
  }
  return true;
}

// For an input that supplies symbols but no contents: the section is mapped to the absolute
// section with its own address as offset, so one at 0x8000 gets out_offset 0x8000.
void _vek_default_symbols_only_input(vek_section_record *section, vek_link_params *) {
  section->out_section = &vek_absolute_section;
  vek_section_set_info_kind(section, VEK_SEC_INFO_JUST_SYMS);
  section->out_offset = section->vma;
}

void _vek_default_copy_symbol_kind(vek *, vek_link_sym *, vek_link_sym *) {}

// Defines a symbol at the start of the section, but only if something refers to it and no script
// defined it. Null means nothing was changed. The union words are reused, so the referring file is
// lost once the section is stored.
vek_link_sym *_vek_default_bound_symbol(vek_link_params *params, const char *name, vek_section_record *section) {
  vek_link_sym *h = vek_link_table_find(params->link_table, name, false, false, true);
  if (h && !h->script_defined && (h->kind == VEK_LS_UNDEFINED || h->kind == VEK_LS_UNDEF_WEAK)) {
    h->kind = VEK_LS_DEFINED;
    h->u2.section = section;
    h->u3.value = 0;
    return h;
  }
  return nullptr;
}

bool vek_link_scan_relocs(vek *file, vek_link_params *params) {
  return file->target->link_scan_relocs(file, params);
}

bool _vek_default_scan_relocs_ok(vek *, vek_link_params *) { return true; }

// Rejects an input whose data byte order conflicts with the output's. An unknown order on either
// side, or a missing output or target, counts as compatible.
bool _vek_link_check_byte_order(vek *input, vek_link_params *params) {
  vek *output = params->output;
  if (!output || !input->target || !output->target) return true;
  vek_byte_order in = input->target->data_order;
  vek_byte_order out = output->target->data_order;
  if (in == VEK_ENDIAN_UNKNOWN || out == VEK_ENDIAN_UNKNOWN || in == out) return true;
  if (in == VEK_ENDIAN_BIG)
    _vek_report_error("%pB: compiled for a big endian system and target is little endian", input);
  else
    _vek_report_error("%pB: compiled for a little endian system and target is big endian", input);
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return false;
}

// ---------------------------------------------------------------------------
// Version lists

vek_version_node *vek_version_for_symbol(vek_version_node *list, const char *name, bool *hide) {
  // Candidates are kept by strength while the whole list is scanned: exact names and narrower
  // patterns in global and local, a bare "*" in the star variables. Among matches of equal
  // strength the last node wins.
  vek_version_node *global = nullptr, *star_global = nullptr, *existing = nullptr;
  vek_version_node *local = nullptr, *star_local = nullptr;
  for (vek_version_node *node = list; node; node = node->next) {
    bool done = false;
    if (node->global_list && node->match) {
      for (vek_version_pattern *p = node->match(node, node->global_list, nullptr, name); p;
           p = node->match(node, node->global_list, p, name)) {
        bool star = p->text && std::strcmp(p->text, "*") == 0;
        if (p->literal || !star)
          global = node;
        else
          star_global = node;
        if (p->symbol_version) existing = node;
        p->seen_by_script = 1;
        // An exact global name settles the search at once. A wildcard match keeps looking, as a
        // later node may name the symbol exactly, even as local.
        if (p->literal) {
          done = true;
          break;
        }
      }
    }
    if (done) break;
    if (node->local_list && node->match) {
      for (vek_version_pattern *p = node->match(node, node->local_list, nullptr, name); p;
           p = node->match(node, node->local_list, p, name)) {
        bool star = p->text && std::strcmp(p->text, "*") == 0;
        if (p->literal || !star)
          local = node;
        else
          star_local = node;
        if (p->literal) {
          // An exact local name overrides global wildcards found so far. With "foo*" global in one
          // node and "foobar" literally local in a later one, "foobar" gets the later node and is
          // hidden.
          global = star_global = nullptr;
          done = true;
          break;
        }
      }
    }
    if (done) break;
  }
  // A global "*" counts only when no narrower local pattern matched: global "*" with local "foo_*"
  // makes "foo_x" local. A narrower global pattern, by contrast, beats a local wildcard.
  if (!global && !local) global = star_global;
  if (global) {
    // If a definition with this explicit version already exists in the chosen node, the
    // unversioned symbol is hidden so that it does not duplicate it.
    if (hide) *hide = existing == global;
    return global;
  }
  vek_version_node *result = local ? local : star_local;
  // A local match always hides. When nothing matched, hide keeps the caller's value, so callers
  // must set it beforehand.
  if (result && hide) *hide = true;
  return result;
}

// A symbol that matches no node is reported as not hidden.
bool vek_version_hides_symbol(vek_version_node *list, const char *name) {
  bool hide = false;
  return vek_version_for_symbol(list, name, &hide) ? hide : false;
}
