// Architecture records: the list of families, lookups by number and by a
// user's name, the printable names, and the choice of one architecture for
// two files. The records are read-only static data; each family is a chain
// from its head in vek_arch_list, and every lookup takes the first match in
// list order.
#include <strings.h>

#include <cstring>

#include "vek/libvek.h"

// Keeps the fallback architecture record, the lookups over the record chains, and the hooks that
// records carry for matching names, merging and filling. Lookups by number, lookups by name and
// the name listing all go through first_record, differing only in the predicate they pass. A
// handle holds a bare pointer to a record, and the queries follow it unchecked, so it must be set
// before they are called. Setting by number falls back to the record below, which keeps that
// pointer usable after a failed lookup.
const vek_arch_record vek_unknown_arch = {
    .word_bits = 32,
    .address_bits = 32,
    .byte_bits = 8,
    .arch = VEK_ARCH_UNKNOWN,
    .machine = 0,
    .family_name = "unknown",
    .display_name = "unknown",
    .section_align_log2 = 2,
    .is_default = true,
    .compat_hook = _vek_arch_same_family,
    .scan_hook = _vek_arch_match_string,
    .fill_hook = _vek_arch_zero_fill,
    .next = nullptr,
    .max_insn_reloc_offset = 0,
};

const vek_arch_record *const vek_arch_list[] = {&vek_i386_arch, &vek_iamcu_arch, nullptr};

namespace {

bool record_matches(const vek_arch_record *r, uint32_t arch, uint64_t machine) {
  // Machine 0 also stands for the family's default: (arch, 0) accepts a default record whatever
  // its own machine number, while a nonzero machine must match exactly.
  return r->arch == arch && (r->machine == machine || (machine == 0 && r->is_default));
}

// Returns the first record the predicate accepts, or null. A predicate that always returns false
// therefore visits every record, which vek_arch_name_list uses to count and to copy.
template <typename Fn>
const vek_arch_record *first_record(Fn &&accept) {
  for (const vek_arch_record *const *head = vek_arch_list; *head; ++head)
    for (const vek_arch_record *r = *head; r; r = r->next)
      if (accept(r)) return r;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries on a handle

uint32_t vek_arch_of(const vek *handle) { return handle->arch->arch; }
uint64_t vek_machine_of(const vek *handle) { return handle->arch->machine; }
uint32_t vek_byte_bits(const vek *handle) { return (uint32_t)handle->arch->byte_bits; }
uint32_t vek_address_bits(const vek *handle) { return (uint32_t)handle->arch->address_bits; }
const vek_arch_record *vek_arch_record_of(const vek *handle) { return handle->arch; }
const char *vek_arch_printable_name(const vek *handle) { return handle->arch->display_name; }
void vek_set_arch_record(vek *handle, const vek_arch_record *record) { handle->arch = record; }

uint32_t vek_octets_per_unit(const vek *handle, const vek_section_record *section) {
  // ELF sections marked as counted in octets (the "OCTETS" target flag).
  if (handle->target && handle->target->format_family == VEK_FLAVOUR_ELF && section &&
      (section->flags & VEK_SECF_TARGET_30))
    return 1;
  return vek_arch_octets_per_unit(vek_arch_of(handle), vek_machine_of(handle));
}

// ---------------------------------------------------------------------------
// Lookups

const vek_arch_record *vek_find_arch_record(uint32_t arch, uint64_t machine) {
  return first_record([&](const vek_arch_record *r) { return record_matches(r, arch, machine); });
}

uint32_t vek_arch_octets_per_unit(uint32_t arch, uint64_t machine) {
  const vek_arch_record *r = vek_find_arch_record(arch, machine);
  // A byte_bits of 16 gives 2 octets and 8 gives 1; a pair without a record also counts as 1.
  return r ? (uint32_t)(r->byte_bits / 8) : 1;
}

const char *vek_arch_mach_display_name(uint32_t arch, uint64_t machine) {
  const vek_arch_record *r = vek_find_arch_record(arch, machine);
  return r ? r->display_name : "UNKNOWN!";
}

const vek_arch_record *vek_find_arch_by_name(const char *text) {
  return first_record([&](const vek_arch_record *r) { return r->scan_hook(r, text); });
}

// Two walks in the same order, one to size the array and one to fill it. The caller owns the
// null-terminated array, but the strings still belong to the records.
const char **vek_arch_name_list() {
  size_t n = 0;
  first_record([&](const vek_arch_record *) {
    ++n;
    return false;
  });
  auto **list = static_cast<const char **>(vek_heap_alloc((n + 1) * sizeof(char *)));
  if (!list) return nullptr;
  size_t i = 0;
  first_record([&](const vek_arch_record *r) {
    list[i++] = r->display_name;
    return false;
  });
  list[i] = nullptr;
  return list;
}

bool _vek_lookup_and_set_arch(vek *handle, uint32_t arch, uint64_t machine) {
  const vek_arch_record *r = vek_find_arch_record(arch, machine);
  if (r) {
    handle->arch = r;
    return true;
  }
  // On failure the handle's previous record is replaced too, not kept.
  handle->arch = &vek_unknown_arch;
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

const vek_arch_record *vek_common_arch(vek *a, vek *b, bool accept_unknown) {
  const vek_arch_record *ra = a->arch;
  const vek_arch_record *rb = b->arch;
  if (ra->arch != VEK_ARCH_UNKNOWN && rb->arch != VEK_ARCH_UNKNOWN) return ra->compat_hook(ra, rb);
  // If both are unknown, a takes this role and the result is b's record, itself an unknown one.
  vek *unknown = ra->arch == VEK_ARCH_UNKNOWN ? a : b;
  vek *known = unknown == a ? b : a;
  bool plugin = unknown->plugin_state == 1 || unknown->plugin_state == 2;
  bool binary = unknown->target && std::strcmp(unknown->target->target_name, "binary") == 0;
  if (!accept_unknown && !plugin && !binary) return nullptr;
  return known->arch;
}

// ---------------------------------------------------------------------------
// Hooks

bool _vek_arch_match_string(const vek_arch_record *record, const char *text) {
  const char *family = record->family_name;
  const char *display = record->display_name;
  if (record->is_default && strcasecmp(text, family) == 0) return true;
  if (strcasecmp(text, display) == 0) return true;

  const char *colon = std::strchr(display, ':');
  if (colon) {
    // "i386x86-64" selects "i386:x86-64": the text may leave the colon out.
    size_t k = (size_t)(colon - display);
    // Here k is 4: the first four characters match "i386", and the remaining "x86-64" is compared
    // with what follows the colon.
    if (strncasecmp(text, display, k) == 0 && std::strlen(text) >= k && strcasecmp(text + k, colon + 1) == 0)
      return true;
  } else {
    size_t flen = std::strlen(family);
    if (strncasecmp(text, family, flen) == 0) {
      const char *rest = text + flen;
      if (*rest == ':') ++rest;
      // With family "foo" and display name "bar", both "foo:bar" and "foobar" match.
      if (strcasecmp(rest, display) == 0) return true;
    }
  }

  // An exact-case prefix of the family name, optionally followed by one
  // colon, selects the family's default records; so does the empty text.
  const char *t = text;
  const char *f = family;
  while (*t && *f && *t == *f) {
    ++t;
    ++f;
  }
  if (*t == ':') ++t;
  // For family "unknown", "unk" and "unk:" use up the text and pass, whereas "unk:x" has text left
  // over and fails.
  if (*t) return false;
  return record->is_default;
}

const vek_arch_record *_vek_arch_same_family(const vek_arch_record *a, const vek_arch_record *b) {
  if (a->arch != b->arch || a->word_bits != b->word_bits) return nullptr;
  // The higher machine number wins, so machines 1 and 8 give the record for 8; on a tie a is
  // returned.
  return a->machine < b->machine ? b : a;
}

// Byte order and the code flag make no difference to this filler.
void *_vek_arch_zero_fill(uint64_t count, bool big_endian, bool code) { return vek_heap_alloc_zeroed(count); }
