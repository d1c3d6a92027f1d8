// Once-only (link-once) sections kept once among all inputs, symbols moved
// out of output sections dropped from the output, and the placement of a
// common symbol at the end of its section.
//
// Traps: the once-only table is process-wide; a section dropped as a
// duplicate points its out_section at the absolute section and remembers
// the copy that was kept. A section is out of the output's list when its
// neighbours no longer point at it, although its own links still do.
#include <cstdlib>
#include <cstring>

#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {
vek_strhash linked_once_table;
// True only between a successful init and the next free. Walk and free do nothing while it is
// false, so both may be called when no table was ever built.
bool linked_once_ready = false;

constexpr uint32_t LINKED_ONCE_BUCKETS = 42;

void link_once_drop(vek_section_record *s, vek_section_record *kept) {
  s->out_section = &vek_absolute_section;
  s->kept_section = kept;
}

// Null sections and sections without an owner count as non-plugin.
bool link_once_is_plugin(const vek_section_record *s) {
  return s && s->owner && (s->owner->file_flags & VEK_FILE_PLUGIN_OBJECT);
}

// Without params, callbacks or an emit_error hook the message is lost, and the caller carries on
// the same way.
void link_once_report(vek_link_params *params, const char *format, vek *file, vek_section_record *s) {
  if (params && params->callbacks && params->callbacks->emit_error) params->callbacks->emit_error(format, file, s);
}
}  // namespace

// A null entry means this must allocate, with the size of the larger vek_linked_once_entry rather
// than the base. The casts hold only while the base entry sits at the start of that type. A null
// first marks a name with no section recorded yet, which _vek_default_once_only_check tests.
vek_strhash_entry *_vek_linked_once_entry_new(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(vek_linked_once_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) reinterpret_cast<vek_linked_once_entry *>(entry)->first = nullptr;
  return entry;
}

bool _vek_linked_once_init() {
  if (linked_once_ready) return true;
  if (!vek_hash_init_sized(&linked_once_table, _vek_linked_once_entry_new, sizeof(vek_linked_once_entry),
                           LINKED_ONCE_BUCKETS))
    return false;
  // Set only after the table is built, so a failed init is tried again on the next call.
  linked_once_ready = true;
  return true;
}

// Entries and nodes come from the table's pool, so pointers to them must not be used after this.
// The next lookup builds a fresh table.
void _vek_linked_once_free() {
  if (!linked_once_ready) return;
  vek_hash_dispose(&linked_once_table);
  linked_once_ready = false;
}

vek_linked_once_entry *_vek_linked_once_lookup(const char *name) {
  if (!name || !_vek_linked_once_init()) return nullptr;
  return reinterpret_cast<vek_linked_once_entry *>(vek_hash_find(&linked_once_table, name, true, false));
}

// Puts the node at the front, so first is the newest section. Returns false, with the entry
// unchanged, when the node can't be allocated.
bool _vek_linked_once_insert(vek_linked_once_entry *entry, vek_section_record *section) {
  auto *node =
      static_cast<vek_linked_once_node *>(vek_hash_pool_alloc(&linked_once_table, sizeof(vek_linked_once_node)));
  if (!node) return false;
  node->section = section;
  node->next = entry->first;
  entry->first = node;
  return true;
}

void _vek_linked_once_walk(bool (*fn)(vek_strhash_entry *entry, void *data), void *data) {
  if (linked_once_ready) vek_hash_walk(&linked_once_table, fn, data);
}

// Returns true when s was dropped in favour of the recorded copy, false when s stays in the link.
// The node must already hold a section.
bool _vek_handle_already_linked(vek_section_record *s, vek_linked_once_node *first, vek_link_params *params) {
  vek_section_record *k = first->section;
  vek *file = s->owner;
  switch (s->flags & VEK_SECF_LINK_ONCE_KIND) {
    case VEK_SECF_LINK_DUPLICATES_DISCARD:
      // A section from LTO output replaces a recorded plugin copy: the node is repointed at s, so
      // later duplicates of the name are measured against s instead.
      if (file && file->lto_output && link_once_is_plugin(k)) {
        first->section = s;
        return false;
      }
      break;
    case VEK_SECF_LINK_DUPLICATES_ONE_ONLY:
      link_once_report(params, "%pB: ignoring duplicate section `%pA'\n", file, s);
      break;
    case VEK_SECF_LINK_DUPLICATES_SAME_SIZE:
      if (link_once_is_plugin(k)) break;
      if (s->size != k->size) link_once_report(params, "%pB: duplicate section `%pA' has different size\n", file, s);
      break;
    case VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS: {
      if (link_once_is_plugin(k)) break;
      if (s->size != k->size) {
        link_once_report(params, "%pB: duplicate section `%pA' has different size\n", file, s);
        break;
      }
      if (s->size == 0) break;
      const char *unreadable = "%pB: could not read contents of section `%pA'\n";
      // Two copies that both lack contents pass as equal; only a mismatch, where the recorded copy
      // has contents and s does not, is reported.
      if (!(s->flags & VEK_SECF_CONTENTS)) {
        if (k->flags & VEK_SECF_CONTENTS) link_once_report(params, unreadable, file, s);
        break;
      }
      // Both start null so the frees below are harmless when a read was skipped.
      unsigned char *sc = nullptr;
      unsigned char *kc = nullptr;
      if (!vek_malloc_and_get_section(file, s, &sc)) {
        link_once_report(params, unreadable, file, s);
      } else if (!(k->flags & VEK_SECF_CONTENTS) || !k->owner || !vek_malloc_and_get_section(k->owner, k, &kc)) {
        link_once_report(params, unreadable, k->owner, k);
      } else if (std::memcmp(sc, kc, s->size) != 0) {
        link_once_report(params, "%pB: duplicate section `%pA' has different contents\n", file, s);
      }
      std::free(sc);
      std::free(kc);
      break;
    }
  }
  // Every break above lands here, so a mismatch or a failed read is reported but s is still
  // dropped.
  link_once_drop(s, k);
  return true;
}

bool _vek_default_once_only_check(vek *, vek_section_record *s, vek_link_params *params) {
  // Sections that are not link-once, and those that belong to a group, pass through untouched and
  // unrecorded.
  if ((s->flags & (VEK_SECF_LINK_ONCE | VEK_SECF_GROUP)) != VEK_SECF_LINK_ONCE) return false;
  vek_linked_once_entry *entry = _vek_linked_once_lookup(s->name);
  if (entry && entry->first) return _vek_handle_already_linked(s, entry->first, params);
  // The first section of a name is recorded and kept. If recording fails, the error is reported
  // and s is kept all the same.
  if (!entry || !_vek_linked_once_insert(entry, s)) {
    if (params && params->callbacks && params->callbacks->emit_error)
      params->callbacks->emit_error("%F%P: already_linked_table: %E\n");
  }
  return false;
}

// ---------------------------------------------------------------------------
// Dropped output sections

namespace {

// The last section has no successor to ask, so the output's tail pointer decides.
bool link_once_listed(vek *output, const vek_section_record *s) {
  return s->next ? s->next->prev == s : output->last_section == s;
}

bool link_once_kept(vek *output, const vek_section_record *s) {
  return !(s->flags & VEK_SECF_EXCLUDE) && link_once_listed(output, s);
}

}  // namespace

vek_section_record *_vek_nearest_kept_section(vek *output, vek_section_record *d, uint64_t a) {
  vek_section_record *prev = nullptr;
  for (vek_section_record *p = d->prev; p; p = p->prev)
    if (link_once_kept(output, p)) {
      prev = p;
      break;
    }
  vek_section_record *start;
  if (d->prev)
    start = d->prev->next;
  else
    start = d->owner ? d->owner->first_section : output->first_section;
  vek_section_record *next = nullptr;
  // The search begins at what now follows d's predecessor, since d's own next link may be stale.
  // If d is still linked it is met here, hence the p != d test.
  for (vek_section_record *p = start; p; p = p->next)
    if (p != d && link_once_kept(output, p)) {
      next = p;
      break;
    }
  if (!prev && !next) return &vek_absolute_section;
  if (!prev) return next;
  if (!next) return prev;
  const uint32_t alt = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_THREAD_LOCAL;
  // Flags outrank distance. Next loses if it differs from d in ALLOC or THREAD_LOCAL, or if prev
  // is loaded and next is not.
  if ((prev->flags ^ next->flags) & alt) {
    if (((next->flags ^ d->flags) & (VEK_SECF_ALLOC | VEK_SECF_THREAD_LOCAL)) ||
        ((prev->flags & VEK_SECF_LOAD) && !(next->flags & VEK_SECF_LOAD)))
      return prev;
    return next;
  }
  // The neighbours differ in this bit, so exactly one of them matches d, and that one wins.
  // READONLY is settled before CODE.
  if ((prev->flags ^ next->flags) & VEK_SECF_READONLY) return ((next->flags ^ d->flags) & VEK_SECF_READONLY) ? prev : next;
  if ((prev->flags ^ next->flags) & VEK_SECF_CODE) return ((next->flags ^ d->flags) & VEK_SECF_CODE) ? prev : next;
  // With next at 0x3000, address 0x2fff goes to prev and 0x3000 to next.
  return a < next->vma ? prev : next;
}

namespace {
struct fix_dropped_data {
  vek *output;
};
bool link_fix_one(vek_link_sym *h, void *data) {
  vek *output = static_cast<fix_dropped_data *>(data)->output;
  if (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK) return true;
  vek_section_record *s = h->u2.section;
  if (!s || !s->out_section) return true;
  vek_section_record *os = s->out_section;
  // Only symbols whose output section is both excluded and unlinked are moved.
  if (vek_is_absolute_section(os) || !(os->flags & VEK_SECF_EXCLUDE) || link_once_listed(output, os)) return true;
  uint64_t value = h->u3.value + s->out_offset + os->vma;
  vek_section_record *k = _vek_nearest_kept_section(output, os, value);
  h->u2.section = k;
  // The address stays the same while its base changes: value 0x10, offset 0x20 and vma 0x1000 give
  // 0x1030, which becomes 0x830 against a section at 0x800. If k lies higher, the unsigned
  // subtraction wraps and adding k->vma restores the address.
  h->u3.value = value - k->vma;
  return true;
}
}  // namespace

void _vek_fix_dropped_section_symbols(vek *output, vek_link_params *params) {
  if (!params->link_table) return;
  fix_dropped_data d{output};
  vek_link_table_walk(params->link_table, link_fix_one, &d);
}

// Turns a common symbol into a defined one at the end of its section. A symbol of another kind, or
// one without a section, fails with nothing changed.
bool _vek_default_place_common(vek *output, vek_link_params *, vek_link_sym *h) {
  if (h->kind != VEK_LS_COMMON || !h->u2.common || !h->u2.common->section) {
    VEK_ASSERT(h->kind == VEK_LS_COMMON);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Size, section and alignment are read first because u2 and u3 are refilled below.
  uint64_t size = h->u3.size;
  vek_section_record *cs = h->u2.common->section;
  uint32_t power = h->u2.common->align_log2;
  if (power != 0) {
    // A damaged input can ask for 2^64 or more: no alignment, which the
    // check below reports; neither the size nor the section's alignment
    // takes it.
    const uint64_t unit = (uint64_t)vek_octets_per_unit(output, cs);
    uint64_t align = power < 64 && unit <= (UINT64_MAX >> power) ? unit << power : 0;
    VEK_ASSERT(align != 0 && (align & (align - 1)) == 0);
    if (align != 0 && (align & (align - 1)) == 0) {
      // Rounds the end of the section up: size 10 with alignment 8 becomes 16, so a 4-byte symbol
      // gets value 16 and the section grows to 20.
      cs->size = (cs->size + align - 1) & ~(align - 1);
      if (cs->align_log2 < power) cs->align_log2 = power;
    }
  }
  h->kind = VEK_LS_DEFINED;
  h->u2.section = cs;
  // Must come before the size grows, or the symbol would point past its own space.
  h->u3.value = cs->size;
  cs->size += size;
  cs->flags |= VEK_SECF_ALLOC;
  // The section now takes up memory but carries no stored bytes.
  cs->flags &= ~uint32_t(VEK_SECF_COMMON | VEK_SECF_CONTENTS);
  return true;
}

// Default that leaves the symbol as it is.
void _vek_default_hide_nothing(vek *, vek_link_params *, vek_link_sym *) {}
