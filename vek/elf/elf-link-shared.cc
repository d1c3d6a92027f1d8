// Shared objects in an ELF link: the dynamic section of a shared input
// (its own name, the libraries it needs, its run paths), a library met a
// second time, as-needed libraries loaded tentatively and taken back out
// when nothing uses them, the promotion of a library to needed, and the
// pairing of weak data definitions with their strong aliases.
//
// Traps: DT_NEEDED, DT_RPATH, DT_RUNPATH and DT_AUDIT strings are only
// stored, never opened; an as-needed library that is not needed must leave
// the link table as it was (except the non-IR dynamic-reference flags), so
// every entry it could touch is saved byte for byte before its symbols go
// in.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/chunkpool.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The entry and its copy of the name both come from FILE's pool, so callers free neither, and the
// name outlives the buffer it was read from. Null means one of the two allocations failed.
elf_needed_entry *shared_new_entry(vek *file, const char *name) {
  auto *e = static_cast<elf_needed_entry *>(vek_pool_alloc_zeroed(file, sizeof(elf_needed_entry)));
  if (!e) return nullptr;
  size_t len = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(vek_pool_alloc(file, len));
  if (!copy) return nullptr;
  std::memcpy(copy, name, len);
  e->name = copy;
  e->by = file;
  return e;
}

// Walking the address of each link makes an empty list and the end of a long one the same case.
// E's own next is left alone, so E may head a whole chain; the run paths are joined that way.
void shared_append(elf_needed_entry **list, elf_needed_entry *e) {
  while (*list) list = &(*list)->next;
  *list = e;
}

// The .dynamic contents of FILE (heap, the caller frees) and the index of
// its string section: 1 read, 0 the file has none, -1 failure.
int shared_dynamic_contents(vek *file, unsigned char **data, uint64_t *size, uint32_t *strings) {
  *data = nullptr;
  *size = 0;
  // An absent, empty or contentless .dynamic counts as "none", not as a failure.
  vek_section_record *s = vek_lookup_section(file, ".dynamic");
  if (!s || s->size == 0 || !(s->flags & VEK_SECF_CONTENTS)) return 0;
  elf_shdr_rec *hdr = elf_section_header(s);
  if (!hdr) return 0;
  // *strings is written only on the way to returning 1, so a caller must test the result before
  // using it.
  if (!vek_malloc_and_get_section(file, s, data)) return -1;
  *size = s->size;
  *strings = hdr->sh_link;
  return 1;
}

}  // namespace

// The pointer is stored as it is, so NAME must live as long as the file's ELF data. It is a
// fallback: reading the dynamic section replaces it when the library has a non-empty DT_SONAME.
void vek_elf_note_needed_entry_name(vek *file, const char *name) {
  if (file->target->format_family == VEK_FLAVOUR_ELF && file->format == VEK_FORMAT_OBJECT && elf_data(file))
    elf_data(file)->dt_name = name;
}

// Zero means either that no class bit is set or that FILE is not an ELF object with ELF data.
uint32_t vek_elf_dynamic_lib_class_of(vek *file) {
  if (file->target->format_family != VEK_FLAVOUR_ELF || file->format != VEK_FORMAT_OBJECT || !elf_data(file)) return 0;
  return elf_data(file)->dyn_lib_class;
}

// The whole class is replaced, not merged, and only its low four bits are kept: 0x13 is stored as
// 0x3. To add a bit, read the old class first.
void vek_elf_put_dynamic_lib_class(vek *file, uint32_t lib_class) {
  if (file->target->format_family == VEK_FLAVOUR_ELF && file->format == VEK_FORMAT_OBJECT && elf_data(file))
    elf_data(file)->dyn_lib_class = lib_class & 0xf;
}

const char *vek_elf_dt_name_of(vek *file) {
  if (file->target->format_family != VEK_FLAVOUR_ELF || file->format != VEK_FORMAT_OBJECT || !elf_data(file))
    return nullptr;
  return elf_data(file)->dt_name;
}

// Hands out the link's own list, not a copy. It grows with every shared input whose dynamic
// section is read, in input order.
elf_needed_entry *vek_elf_link_needed_entries(vek *, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  return t ? t->needed_list : nullptr;
}

// Each library adds either its DT_RUNPATH entries or, when it has none, its DT_RPATH entries.
elf_needed_entry *vek_elf_link_run_paths(vek *, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  return t ? t->run_path_list : nullptr;
}

// Each entry is pushed at the front, so libraries A, B, C in the section come out as C, B, A.
// After a failure *list still holds the entries made before it.
bool vek_elf_read_needed_entries(vek *file, elf_needed_entry **list) {
  *list = nullptr;
  if (file->target->format_family != VEK_FLAVOUR_ELF || file->format != VEK_FORMAT_OBJECT || !elf_data(file))
    return true;
  unsigned char *data;
  uint64_t size;
  uint32_t strings;
  int got = shared_dynamic_contents(file, &data, &size, &strings);
  // No dynamic section (0) is success with an empty list; only -1 is a failure.
  if (got <= 0) return got == 0;
  const elf_class_ops *cls = elf_class_of(file);
  bool ok = true;
  // A zero entry size would never advance, so it is tested first. A partial entry at the end is
  // ignored: with 16-byte entries, 40 bytes give offsets 0 and 16, since 32 + 16 is past 40.
  for (uint64_t off = 0; cls->dyn_size && off + cls->dyn_size <= size; off += cls->dyn_size) {
    elf_dyn_rec d;
    cls->dyn_in(file, data + off, &d);
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag != DT_NEEDED) continue;
    // String offsets are 32 bits wide here. A larger value is refused, because the cast would turn
    // 0x100000004 into the plausible offset 4.
    const char *name = d.d_un <= 0xffffffffu ? vek_elf_string_from_section(file, strings, (uint32_t)d.d_un) : nullptr;
    elf_needed_entry *e = name ? shared_new_entry(file, name) : nullptr;
    if (!e) {
      ok = false;
      break;
    }
    e->next = *list;
    *list = e;
  }
  // The entries hold copies of their names, so nothing points into this buffer any more.
  std::free(data);
  return ok;
}

// Reads the dynamic section of shared input FILE (before its symbols):
// false on failure; *already when a library of the same DT_NEEDED name was
// loaded (the file then adds nothing).
bool _vek_elf_shared_read_dynamic(vek *file, vek_link_params *info, bool *add_needed, bool *already) {
  *already = false;
  vek_elf_link_table *t = vek_elf_table_of(info);
  // A just-symbols file must be handled before this point; meeting one here is a caller's error
  // and aborts the link.
  if (file->first_section && vek_section_info_kind(file->first_section) == VEK_SEC_INFO_JUST_SYMS)
    _vek_internal_abort(__FILE__, __LINE__, "_vek_elf_shared_read_dynamic");
  if (!t) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  // Any one of the as-needed, DT_NEEDED or no-needed bits clears *add_needed. That flag later
  // decides whether the dynamic sections are made here and whether _vek_elf_shared_finish lists
  // the file as loaded.
  vek_elf_file_data *d = elf_data(file);
  *add_needed = (d->dyn_lib_class & (ELF_DYN_AS_NEEDED | ELF_DYN_DT_NEEDED | ELF_DYN_NO_NEEDED)) == 0;
  const char *soname = nullptr;
  const char *audit = nullptr;
  unsigned char *data;
  uint64_t size;
  uint32_t strings;
  int got = shared_dynamic_contents(file, &data, &size, &strings);
  if (got < 0) return false;
  if (got > 0) {
    const elf_class_ops *cls = elf_class_of(file);
    elf_needed_entry *rpath = nullptr, *runpath = nullptr;
    bool ok = true;
    for (uint64_t off = 0; cls->dyn_size && off + cls->dyn_size <= size && ok; off += cls->dyn_size) {
      elf_dyn_rec dyn;
      cls->dyn_in(file, data + off, &dyn);
      // For these tags d_un is an offset into the string section. Of the rest only DT_FLAGS_1
      // matters, as it tells a position-independent executable from a library.
      const bool string_tag = dyn.d_tag == DT_SONAME || dyn.d_tag == DT_NEEDED || dyn.d_tag == DT_RUNPATH ||
                              dyn.d_tag == DT_RPATH || dyn.d_tag == DT_AUDIT;
      if (!string_tag) {
        if (dyn.d_tag == DT_FLAGS_1 && (dyn.d_un & DF_1_PIE)) d->is_pie = 1;
        continue;
      }
      const char *text =
          dyn.d_un <= 0xffffffffu ? vek_elf_string_from_section(file, strings, (uint32_t)dyn.d_un) : nullptr;
      if (!text) {
        // An error already set by the string lookup is more exact, so it is kept.
        if (vek_last_error() == VEK_ERR_NONE) vek_set_error(VEK_ERR_BAD_VALUE);
        ok = false;
        break;
      }
      // If the tag is repeated, the last one wins; the same holds for DT_AUDIT.
      if (dyn.d_tag == DT_SONAME) {
        soname = text;
      } else if (dyn.d_tag == DT_AUDIT) {
        audit = text;
      } else {
        elf_needed_entry *e = shared_new_entry(file, text);
        if (!e) {
          ok = false;
          break;
        }
        // DT_NEEDED goes straight to the link's list, while run paths are gathered locally until
        // it is known which kind counts. Once a DT_RUNPATH has been seen, later DT_RPATH entries
        // are dropped; the choice after the loop discards earlier ones.
        if (dyn.d_tag == DT_NEEDED)
          shared_append(&t->needed_list, e);
        else if (dyn.d_tag == DT_RUNPATH)
          shared_append(&runpath, e);
        else if (!runpath)
          shared_append(&rpath, e);
      }
    }
    std::free(data);
    if (!ok) return false;
    elf_needed_entry *paths = runpath ? runpath : rpath;
    if (paths) shared_append(&t->run_path_list, paths);
  }
  // Sections inside PT_GNU_RELRO are read-only once relocated.
  if (d->program_header_table) {
    // Searches from the last program header down and uses the first PT_GNU_RELRO it meets.
    for (uint32_t i = d->file_header.e_phnum; i-- > 0;) {
      const elf_phdr_rec &p = d->program_header_table[i];
      if (p.p_type != PT_GNU_RELRO) continue;
      // The size is compared first so that the subtraction cannot wrap. For a segment at 0x3000 of
      // 0x1000 bytes, a section at 0x3f00 of 0x100 bytes fits (0xf00 <= 0xf00); one of 0x101 bytes
      // does not (0xf00 > 0xeff).
      for (vek_section_record *s = file->first_section; s; s = s->next)
        if ((s->flags & VEK_SECF_ALLOC) && s->vma >= p.p_vaddr && s->size <= p.p_memsz &&
            s->vma - p.p_vaddr <= p.p_memsz - s->size)
          s->flags |= VEK_SECF_READONLY;
      break;
    }
  }
  // No section of a shared object goes to the output.
  file->first_section = file->last_section = nullptr;
  // The list and its count are emptied only now, because the RELRO loop above still walks the
  // sections.
  file->num_sections = 0;
  // An empty DT_SONAME counts as none. The order is DT_SONAME, then the name noted by the caller,
  // then the file name.
  const char *name = soname && *soname ? soname : (d->dt_name && *d->dt_name ? d->dt_name : file->file_name);
  d->dt_name = name;
  // Only libraries that _vek_elf_shared_finish has listed are compared. A match returns before any
  // dynamic section is made or the audit string is stored.
  for (elf_loaded_entry *l = t->loaded_shared; l; l = l->next) {
    const char *other = elf_data(l->file)->dt_name;
    if (other && name && std::strcmp(other, name) == 0) {
      *already = true;
      return true;
    }
  }
  if (*add_needed && !_vek_elf_link_make_dynamic_sections(file, info)) return false;
  d->dt_audit = audit;
  return true;
}

// ---------------------------------------------------------------------------
// As-needed libraries

struct elf_as_needed_save {
  // Entry i was copied from places[i] to bytes at i times the table's entry size; the two vectors
  // must grow together.
  std::vector<vek_strhash_entry *> places;
  std::vector<unsigned char> bytes;
  // The record of a common symbol lies outside its entry, so copying the entry alone would not
  // bring it back. These two vectors run in parallel as well.
  std::vector<vek_link_common_info *> common_places;
  std::vector<vek_link_common_info> commons;
  // Both the chain heads and the address of their array are kept, since the table may move to
  // another array while it grows.
  std::vector<vek_strhash_entry *> buckets;
  uint32_t bucket_count = 0, entry_count = 0;
  vek_strhash_entry **bucket_array = nullptr;
  vek_link_sym *undefined_head = nullptr, *undefined_tail = nullptr;
  elf_strtab_saved *dynstr = nullptr;
  // Tells a link that had no string pool from one whose pool has a null snapshot; only in the
  // first case is the pool destroyed on the way back.
  bool had_dynstr = false;
  void *pool_mark = nullptr;
};

namespace {

// SIZE must be the table's entry size, not that of vek_elf_link_sym, because a back end's entries
// may be longer. The copied bytes include the chain pointer, so restoring entries also restores
// the chains.
void save_entry(elf_as_needed_save *s, vek_strhash_entry *e, uint32_t size) {
  s->places.push_back(e);
  size_t at = s->bytes.size();
  s->bytes.resize(at + size);
  std::memcpy(s->bytes.data() + at, e, size);
  auto *h = reinterpret_cast<vek_link_sym *>(e);
  if (h->kind == VEK_LS_COMMON && h->u2.common) {
    s->common_places.push_back(h->u2.common);
    s->commons.push_back(*h->u2.common);
  }
}

}  // namespace

// The caller owns the result and must pass it on once, either to _vek_elf_as_needed_finish or to
// _vek_elf_as_needed_discard. Null means that memory ran out or the back end's hook refused.
elf_as_needed_save *_vek_elf_as_needed_save(vek *file, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  auto *s = new (std::nothrow) elf_as_needed_save;
  if (!s) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  vek_strhash &names = t->base.names;
  // This one byte marks a place in the pool. It is taken before the hook runs, so that everything
  // allocated later can be released back to it.
  s->pool_mark = vek_hash_pool_alloc(&names, 1);
  const elf_backend_record *be = elf_backend_of(file);
  // The hook's last argument is the stage: 0 before the library's symbols go in, 1 when they are
  // taken out, 2 when they stay.
  if (be->as_needed_hook && !be->as_needed_hook(file, info, 0)) {
    delete s;
    return nullptr;
  }
  s->bucket_count = names.bucket_count;
  s->entry_count = names.entry_count;
  s->bucket_array = names.buckets;
  // A table that has had no entry yet has no bucket array: there is
  // nothing to copy or walk, and the restore leaves it without one.
  const uint32_t saved_buckets = names.buckets ? names.bucket_count : 0;
  s->buckets.assign(names.buckets, names.buckets + saved_buckets);
  s->undefined_head = t->base.undefined_head;
  s->undefined_tail = t->base.undefined_tail;
  s->had_dynstr = t->dynstr != nullptr;
  if (t->dynstr) s->dynstr = _vek_elf_strtab_snapshot(t->dynstr);
  for (uint32_t b = 0; b < saved_buckets; ++b)
    for (vek_strhash_entry *e = names.buckets[b]; e; e = e->next) {
      save_entry(s, e, names.entry_size);
      auto *h = reinterpret_cast<vek_link_sym *>(e);
      // A warning entry stands in front of the real symbol, which the chains need not contain.
      // Should the walk meet it as well, it is saved twice with the same bytes, which does no
      // harm.
      if (h->kind == VEK_LS_WARNING && h->u2.target) save_entry(s, &h->u2.target->root, names.entry_size);
    }
  return s;
}

// The as-needed bit in the class decides: still set, the library went unused and the table is put
// back; cleared, it stays. S is freed either way. GLOBALS is the length of the file's link_symbols
// array.
bool _vek_elf_as_needed_finish(vek *file, vek_link_params *info, elf_as_needed_save *s, uint64_t globals) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_elf_file_data *d = elf_data(file);
  const elf_backend_record *be = elf_backend_of(file);
  bool ok = true;
  if (d->dyn_lib_class & ELF_DYN_AS_NEEDED) {
    // These pointers may lead to entries that are about to leave the pool.
    if (d->link_symbols) std::memset(d->link_symbols, 0, globals * sizeof(vek_elf_link_sym *));
    vek_strhash &names = t->base.names;
    names.buckets = s->bucket_array;
    names.bucket_count = s->bucket_count;
    names.entry_count = s->entry_count;
    // A table saved without buckets gets none back; the array the library's
    // entries made goes with the pool below.
    if (names.buckets) std::copy(s->buckets.begin(), s->buckets.end(), names.buckets);
    t->base.undefined_head = s->undefined_head;
    t->base.undefined_tail = s->undefined_tail;
    // A pool that existed is rolled back to its snapshot; one first made for this library is
    // destroyed, so that the next user creates it afresh.
    if (s->dynstr) {
      _vek_elf_strtab_rollback(t->dynstr, s->dynstr);
    } else if (!s->had_dynstr && t->dynstr) {
      _vek_elf_strtab_destroy(t->dynstr);
      t->dynstr = nullptr;
    }
    const uint32_t size = names.entry_size;
    // Copying whole entries also undoes any new chaining from table growth. The dynamic-reference
    // flag is read first and written back, as it must survive.
    for (size_t i = 0; i < s->places.size(); ++i) {
      auto *live = reinterpret_cast<vek_link_sym *>(s->places[i]);
      uint8_t dyn_ref = live->plain_ref_dynamic;
      std::memcpy(live, s->bytes.data() + i * size, size);
      live->plain_ref_dynamic = dyn_ref;
    }
    for (size_t i = 0; i < s->common_places.size(); ++i) *s->common_places[i] = s->commons[i];
    // The hook runs while the pool still holds the library's allocations, and after the entries
    // have their old contents.
    if (be->as_needed_hook && !be->as_needed_hook(file, info, 1)) ok = false;
    // This has to come last: it frees the mark and all that followed it, which is harmless only
    // once no bucket or chain leads there.
    if (s->pool_mark) chunkpool_free_since(names.pool, s->pool_mark);
  } else if (be->as_needed_hook && !be->as_needed_hook(file, info, 2)) {
    ok = false;
  }
  std::free(s->dynstr);
  delete s;
  return ok;
}

// ---------------------------------------------------------------------------
// Weak aliases

bool _vek_elf_pair_weak_aliases(vek *file, vek_link_params *info, vek_elf_link_sym **queue, size_t queued,
                                uint64_t globals) {
  if (queued == 0) return true;
  const elf_backend_record *be = elf_backend_of(file);
  vek_elf_link_sym **syms = elf_data(file)->link_symbols;
  std::vector<vek_elf_link_sym *> strong;
  // Collects the strong data definitions among this file's symbols. Functions are left out, so
  // only data such as environ and __environ in a C library is paired.
  for (uint64_t i = 0; i < globals; ++i) {
    vek_elf_link_sym *h = syms ? syms[i] : nullptr;
    if (!h || h->base.kind != VEK_LS_DEFINED) continue;
    if (be->function_type_hook ? be->function_type_hook(h->elf_type)
                               : (h->elf_type == STT_FUNC || h->elf_type == STT_GNU_IFUNC))
      continue;
    strong.push_back(h);
  }
  if (!strong.empty())
    std::qsort(strong.data(), strong.size(), sizeof(vek_elf_link_sym *), _vek_elf_weak_alias_order);
  // The sort must put value first and section id second, or this search would miss matches.
  auto key_less = [](const vek_elf_link_sym *a, uint64_t value, uint32_t id) {
    uint64_t av = a->base.u3.value;
    uint32_t aid = a->base.u2.section ? a->base.u2.section->id : 0;
    return av < value || (av == value && aid < id);
  };
  for (size_t q = 0; q < queued; ++q) {
    vek_elf_link_sym *w = queue[q];
    if (w->base.kind != VEK_LS_DEFINED && w->base.kind != VEK_LS_DEF_WEAK) continue;
    uint64_t value = w->base.u3.value;
    uint32_t id = w->base.u2.section ? w->base.u2.section->id : 0;
    // Finds the first candidate not below the key. With values 0x10, 0x20, 0x20, 0x30 in one
    // section and 0x20 sought, hi falls to 2, then 1, and lo ends at 1.
    size_t lo = 0, hi = strong.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (key_less(strong[mid], value, id))
        lo = mid + 1;
      else
        hi = mid;
    }
    auto same = [&](size_t i) {
      return i < strong.size() && strong[i]->base.u3.value == value && strong[i]->base.u2.section == w->base.u2.section;
    };
    if (!same(lo)) continue;
    size_t last = lo;
    while (same(last + 1)) ++last;
    vek_elf_link_sym *h = nullptr;
    // Takes the last match of the run; in the example above index 2 is tried before 1. W is
    // skipped because a queued symbol may itself be defined strongly by now.
    for (size_t i = last + 1; i-- > lo;)
      if (strong[i] != w) {
        h = strong[i];
        break;
      }
    if (!h) continue;
    // The aliases form a ring through the strong symbol: a first weak W gives H, W, H, and a
    // second one X gives H, W, X, H. Only the weak members carry is_weak_alias, which is how the
    // strong one is found again.
    w->alias.alias = h;
    w->is_weak_alias = 1;
    vek_elf_link_sym *p = h;
    while (p->alias.alias && p->alias.alias != h) p = p->alias.alias;
    p->alias.alias = w;
    // If one of the pair has a dynamic index, the other is entered too, whichever came first.
    if (w->dynsym_index != -1 && h->dynsym_index == -1 && !vek_elf_link_enter_dynamic_symbol(info, h)) return false;
    if (h->dynsym_index != -1 && w->dynsym_index == -1 && !vek_elf_link_enter_dynamic_symbol(info, w)) return false;
  }
  return true;
}

// Drops the saved state without touching the link table.
void _vek_elf_as_needed_discard(elf_as_needed_save *s) {
  std::free(s->dynstr);
  delete s;
}

// Listing the file here is what lets _vek_elf_shared_read_dynamic recognise the same library when
// it is met again under another path.
void _vek_elf_shared_finish(vek *file, vek_link_params *info, bool add_needed) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_elf_file_data *d = elf_data(file);
  if (add_needed) {
    auto *l = static_cast<elf_loaded_entry *>(vek_pool_alloc_zeroed(file, sizeof(elf_loaded_entry)));
    if (l) {
      l->file = file;
      l->next = t->loaded_shared;
      t->loaded_shared = l;
    }
  } else if (d->dyn_lib_class & ELF_DYN_DT_NEEDED) {
    // A library reached only through another's DT_NEEDED is not listed; it is marked so that it
    // gets no DT_NEEDED of its own.
    d->dyn_lib_class |= ELF_DYN_NO_NEEDED;
  }
}
