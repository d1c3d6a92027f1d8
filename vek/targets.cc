// The target list, target lookup by name or configuration triplet, and the
// generic implementations that vectors put into slots they do not need.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "util/fnmatch.h"
#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/coff/coff.h"
#include "vek/elf/elf-syms.h"
#include "vek/hexchunk.h"
#include "vek/plain-vector.h"
#include "vek/plugin.h"
#include "vek/x86/elf-x86.h"

// The formats the library reads, in probe order: the x86 ELF vectors and
// the PE image vector, then the generic ELF vectors, which accept any
// machine, then the simple memory-image formats, and last the plugin
// target, which claims no object here but reads archives whatever their
// members hold. The Solaris, VxWorks, CloudABI and 64-bit FreeBSD vectors
// are not listed: an ordinary file would match them as well as its plain
// vector.
const vek_format_vector *const vek_known_targets[] = {
    &elf64_x86_64_vec,
    &elf32_i386_vec,
    &elf32_iamcu_vec,
    &pei_x86_64_vector,
    &elf32_i386_freebsd_vec,
    &elf32_x86_64_vec,
    &elf64_little_generic_vec,
    &elf64_big_generic_vec,
    &elf32_little_generic_vec,
    &elf32_big_generic_vec,
    &srec_vec,
    &symbolsrec_vec,
    &verilog_vec,
    &tekhex_vec,
    &binary_vec,
    &ihex_vec,
    &vek_plugin_vector,
    nullptr,
};

// Walkers stop at the null entry, so a list put here must end with one. Entry 0 also serves as the
// default target while no preferred one is set.
const vek_format_vector *const *_vek_target_list = vek_known_targets;
const vek_format_vector *vek_preferred_target = nullptr;

// Indexed directly by flavour value, so the order must follow the enumeration. The assertion below
// checks only the number of names, not their order.
const char *const vek_flavour_names[] = {
    "unknown file format", "a.out", "COFF", "ECOFF", "XCOFF", "ELF",      "Tekhex",   "Srec", "Verilog",
    "Ihex",                "SOM",   "MSDOS", "Evax", "mmo",   "MACH_O", "PEF",      "PEF_XLIB", "SYM",
};
static_assert(sizeof vek_flavour_names / sizeof vek_flavour_names[0] == VEK_FLAVOUR_SYM + 1);

namespace {

// Configuration triplets: a shell pattern and the target name it selects;
// a null name means the name of the next row that has one.
struct triplet_row {
  const char *pattern;
  const char *target;
};

// Row order matters twice: the first matching pattern wins, and a null row borrows from the rows
// after it. A row put between a null row and its named successor therefore changes what the null
// row selects. For example, the "x86_64-*-elf*" row passes over the rtems and fuchsia rows and
// takes "elf64-x86-64" from the genode row.
constexpr triplet_row k_triplets[] = {
    {"i[3-7]86-*-elf*", nullptr},
    {"i[3-7]86-*-rtems*", nullptr},
    {"i[3-7]86-*-genode*", "elf32-i386"},
    {"i[3-7]86-*-nto*", "elf32-i386"},
    {"i[3-7]86-*-aros*", "elf32-i386"},
    {"i[3-7]86-*-dicos*", "elf32-i386"},
    {"i[3-7]86-*-dragonfly*", "elf32-i386"},
    {"i[3-7]86-*-freebsd*", nullptr},
    {"i[3-7]86-*-kfreebsd*-gnu", "elf32-i386-freebsd"},
    {"i[3-7]86-*-netbsd*", nullptr},
    {"i[3-7]86-*-knetbsd*-gnu", "elf32-i386"},
    {"i[3-7]86-*-openbsd*", "elf32-i386"},
    {"i[3-7]86-*-linux-*", "elf32-i386"},
    {"i[3-7]86-*-redox*", "elf32-i386"},
    {"x86_64-*-dicos*", "elf64-x86-64"},
    {"x86_64-*-elf*", nullptr},
    {"x86_64-*-rtems*", nullptr},
    {"x86_64-*-fuchsia", nullptr},
    {"x86_64-*-genode*", "elf64-x86-64"},
    {"x86_64-*-dragonfly*", "elf64-x86-64"},
    {"x86_64-*-haiku*", "elf64-x86-64"},
    {"x86_64-*-netbsd*", nullptr},
    {"x86_64-*-openbsd*", "elf64-x86-64"},
    {"x86_64-*-linux-*", "elf64-x86-64"},
    {"x86_64-*-rdos*", "elf64-x86-64"},
    {"x86_64-*-redox*", "elf64-x86-64"},
    {"x86_64-*-gnu*", "elf64-x86-64"},
    {"i[3-7]86-*-lynxos*", "elf32-i386"},
    {"i[3-7]86-*-gnu*", "elf32-i386"},
    {"i[3-7]86-*-moss*", "elf32-i386"},
    {"i[3-7]86-*-beos*", "elf32-i386"},
    {"i[3-7]86-*-haiku*", "elf32-i386"},
    {"i[3-7]86-*-rdos*", "elf32-i386"},
    {"ia16-*-elf", "elf32-i386"},
};
static_assert(sizeof k_triplets / sizeof k_triplets[0] == 34);

// Compares the whole name, case included. A miss sets no error, because vek_find_target still has
// the triplets to try.
const vek_format_vector *listed_by_name(const char *name) {
  for (const vek_format_vector *const *t = _vek_target_list; *t; ++t)
    if (std::strcmp((*t)->target_name, name) == 0) return *t;
  return nullptr;
}

// Null only when no preferred target is set and the list is empty; vek_resolve_target turns that
// case into an error.
const vek_format_vector *default_target() {
  return vek_preferred_target ? vek_preferred_target : _vek_target_list[0];
}

}  // namespace

// Takes a target name or a triplet, and a listed name wins over any pattern.
// "i686-unknown-freebsd12" is no target name; it matches the "i[3-7]86-*-freebsd*" row, whose null
// target leads to the next row's "elf32-i386-freebsd". NAME must not be null; vek_resolve_target
// deals with that case first.
const vek_format_vector *vek_find_target(const char *name) {
  if (const vek_format_vector *v = listed_by_name(name)) return v;
  constexpr size_t n = sizeof k_triplets / sizeof k_triplets[0];
  for (size_t i = 0; i < n; ++i) {
    if (util::fnmatch(k_triplets[i].pattern, name, 0) != 0) continue;
    size_t j = i;
    while (j < n && !k_triplets[j].target) ++j;
    // The scan runs off the table if no later row has a name, so the index is tested before it is
    // used.
    if (j < n) {
      if (const vek_format_vector *v = listed_by_name(k_triplets[j].target)) return v;
    }
    // The first matching pattern is final: when its target is not in the list the lookup fails,
    // and later patterns are not tried.
    break;
  }
  vek_set_error(VEK_ERR_INVALID_TARGET);
  return nullptr;
}

// A null NAME falls back to the environment variable, and an unset variable or the word "default"
// selects the default target. HANDLE may be null, in which case only the result is returned.
const vek_format_vector *vek_resolve_target(const char *name, vek *handle) {
  if (!name) name = std::getenv("PELLAMTARGET");
  if (name && std::strcmp(name, "default") != 0) {
    const vek_format_vector *v = vek_find_target(name);
    // A failed lookup marks the target as explicitly asked for but leaves the handle's previous
    // vector in place.
    if (handle) {
      handle->target_defaulted = 0;
      if (v) handle->target = v;
    }
    return v;
  }
  const vek_format_vector *v = default_target();
  if (handle) {
    handle->target_defaulted = 1;
    handle->target = v;
  }
  // Needed only on this path; vek_find_target sets the error for a name it cannot resolve.
  if (!v) vek_set_error(VEK_ERR_INVALID_TARGET);
  return v;
}

// Accepts triplets as well as target names. On failure the earlier preference stays, with the
// error set by vek_find_target. The first test saves a lookup when the name is already the
// preferred target's own.
bool vek_choose_default_target(const char *name) {
  if (vek_preferred_target && std::strcmp(vek_preferred_target->target_name, name) == 0) return true;
  const vek_format_vector *v = vek_find_target(name);
  if (!v) return false;
  vek_preferred_target = v;
  return true;
}

// The caller gets a newly allocated array, but the strings in it are the vectors' own names and
// must not be freed.
const char **vek_target_name_list() {
  size_t n = 0;
  while (_vek_target_list[n]) ++n;
  auto **list = static_cast<const char **>(vek_heap_alloc((n + 1) * sizeof(char *)));
  if (!list) return nullptr;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    // A list may put its default vector first and repeat it at its usual place; the repeat is
    // dropped. Only copies of entry 0 are looked for. The array was sized for all entries, so
    // skipping some leaves spare room at the end.
    if (i > 0 && _vek_target_list[i] == _vek_target_list[0]) continue;
    list[out++] = _vek_target_list[i]->target_name;
  }
  list[out] = nullptr;
  return list;
}

// Vectors are offered in list order and the first one accepted is returned. Finding none sets no
// error.
const vek_format_vector *vek_target_search(bool (*predicate)(const vek_format_vector *, void *), void *data) {
  for (const vek_format_vector *const *t = _vek_target_list; *t; ++t)
    if (predicate(*t, data)) return *t;
  return nullptr;
}

const vek_format_vector *vek_target_info(const char *name, vek *handle, bool *big_endian, int *leading_char,
                                         const char **default_arch) {
  // The outputs get their "unknown" values before the lookup, so they are defined even when it
  // fails. Each output pointer may be null.
  if (big_endian) *big_endian = false;
  if (leading_char) *leading_char = -1;
  if (default_arch) *default_arch = nullptr;
  const vek_format_vector *v = vek_resolve_target(name, handle);
  if (!v) return nullptr;
  if (big_endian) *big_endian = v->data_order == VEK_ENDIAN_BIG;
  if (leading_char) *leading_char = v->leading_char;
  if (!default_arch) return v;

  // The architecture is an extra: if memory for the search runs out, the vector is still returned
  // and the architecture stays null.
  const char **arches = vek_arch_name_list();
  if (!arches) return v;
  const char *tname = v->target_name;
  const char *dash = std::strchr(tname, '-');
  // The text after the first '-' is the architecture part, "x86-64" for "elf64-x86-64"; a name
  // without a dash is used whole. It is copied because the loop below shortens it in place.
  size_t len = std::strlen(dash ? dash + 1 : tname);
  char *part = static_cast<char *>(std::malloc(len + 1));
  if (!part) {
    std::free(arches);
    return v;
  }
  std::memcpy(part, dash ? dash + 1 : tname, len + 1);
  // An entry matches when the text occurs in it at its start or right after
  // a ':' and reaches its end.
  auto matches = [](const char *entry, const char *text) {
    size_t el = std::strlen(entry), tl = std::strlen(text);
    if (tl > el) return false;
    // Lines the text up with the end of the entry: "x86-64" in "i386:x86-64" starts at 11 - 6 = 5,
    // right after the ':', and so matches.
    const char *at = entry + el - tl;
    if (std::strcmp(at, text) != 0) return false;
    return at == entry || at[-1] == ':';
  };
  // Each round without a match cuts the last '-' component and searches again: "i386-freebsd"
  // becomes "i386". The search ends when no dash is left to cut.
  for (;;) {
    for (const char **a = arches; *a; ++a)
      if (matches(*a, part)) {
        *default_arch = *a;
        break;
      }
    if (*default_arch) break;
    char *last = std::strrchr(part, '-');
    if (!last) break;
    *last = 0;
  }
  std::free(part);
  // Frees only the array; the string handed out through default_arch is not freed here.
  std::free(arches);
  return v;
}

const char *vek_flavour_name(vek_flavour_kind family) {
  if (family > VEK_FLAVOUR_SYM) VEK_INTERNAL_ABORT();
  return vek_flavour_names[family];
}

// Gives the size in bytes of the table that vek_read_section_relocs fills, or -1 on error, so it
// is called first to allocate that table.
int64_t vek_section_reloc_bytes(vek *handle, vek_section_record *section) {
  if (handle->format != VEK_FORMAT_OBJECT) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  return handle->target->reloc_storage_bound(handle, section);
}

int64_t vek_read_section_relocs(vek *handle, vek_section_record *section, vek_reloc **relocs,
                                vek_symbol_record **symbols) {
  if (handle->format != VEK_FORMAT_OBJECT) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return -1;
  }
  return handle->target->fill_reloc_table(handle, section, relocs, symbols);
}

bool vek_set_object_flags(vek *handle, uint32_t flags) {
  if (handle->format != VEK_FORMAT_OBJECT) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  // Flags can be set only on a handle being written; one with the read bit in its direction is
  // refused.
  if (handle->direction & VEK_OPEN_READ) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  handle->file_flags = flags;
  if (flags & ~handle->target->allowed_file_flags) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  return true;
}

// Maps LENGTH bytes from the current position of the outer handle, so the caller must seek first.
// The mapping is private: the memory may be modified without changing the file.
void *_vek_map_file_region(vek *handle, uint64_t length, void **map_addr, size_t *map_len) {
  uint64_t origin;
  vek *outer = _vek_outer_handle(handle, &origin);
  uint64_t size = vek_stat_size(outer);
  int64_t pos = vek_io_tell(outer);
  // The sign is tested before the cast, which would turn a negative position into a huge offset. A
  // range past the end of the file is refused here because mmap could accept it and the fault
  // would come only on access.
  if (pos < 0 || !vek_fits((uint64_t)pos, length, size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return nullptr;
  }
  return vek_io_map(outer, nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, pos, map_addr, map_len);
}

// Reads the vector's tail as an array of function pointers, so the slots from data_load_u64 on
// must stay contiguous and VEK_VECTOR_SLOTS must match their number. The result counts from
// data_load_u64, not from the start of the structure; -1 means every slot is filled.
int vek_vector_missing_slot(const vek_format_vector *vector) {
  const char *base = reinterpret_cast<const char *>(vector) + offsetof(vek_format_vector, data_load_u64);
  for (int i = 0; i < VEK_VECTOR_SLOTS; ++i) {
    void (*slot)();
    std::memcpy(&slot, base + i * sizeof slot, sizeof slot);
    if (!slot) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Generic slot implementations

bool _vek_invalid_operation(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

// The same refusal as above for slots that return a pointer; the next one serves slots that return
// a size or count, where -1 means failure.
void *_vek_invalid_operation_null(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

int64_t _vek_invalid_operation_neg(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}

bool _vek_link_unsupported(vek *, vek_link_params *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

// Reports a wrong format, not an invalid operation, since a null result from a probe says that the
// file is not of this format.
vek_cleanup_fn _vek_format_not_recognized(vek *) {
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

// Also used as a probe's result: tekhex_probe returns it on success, where null would mean no
// match, though there is nothing to clean up.
void _vek_no_cleanup(vek *) {}
void _vek_noop_handle_hook(vek *) {}
// This and the similar functions below report success without doing anything, so that a format
// with no private data does not make the whole operation fail.
bool _vek_merge_private_ok(vek *, vek_link_params *) { return true; }
bool _vek_copy_private_ok(vek *, vek *) { return true; }
bool _vek_set_private_flags_ok(vek *, uint32_t) { return true; }
bool _vek_copy_section_private_ok(vek *, vek_section_record *, vek *, vek_section_record *) { return true; }
bool _vek_copy_symbol_private_ok(vek *, vek_symbol_record *, vek *, vek_symbol_record *) { return true; }
bool _vek_print_private_ok(vek *, FILE *) { return true; }
bool _vek_init_section_private_ok(vek *, vek_section_record *, vek *, vek_section_record *, vek_link_params *) {
  return true;
}
bool _vek_armap_timestamp_ok(vek *) { return true; }
// False is an answer here, not a failure, so no error is set.
bool _vek_not_special_symbol(vek *, vek_symbol_record *) { return false; }
int64_t _vek_empty_symtab_size(vek *) { return 0; }
// Room for the null terminator that _vek_no_relocs_read stores even though there are no
// relocations.
int64_t _vek_no_relocs_size(vek *, vek_section_record *) { return sizeof(vek_reloc *); }

int64_t _vek_no_relocs_read(vek *, vek_section_record *, vek_reloc **relocs, vek_symbol_record **) {
  relocs[0] = nullptr;
  return 0;
}

void _vek_no_relocs_set(vek *, vek_section_record *, vek_reloc **, uint32_t) {}

const char *_vek_no_core_command(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

// Zero alone does not tell a caller that the query failed; the error code does. The same holds for
// the process id below.
int _vek_no_core_signal(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return 0;
}

bool _vek_no_core_match(vek *, vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

int _vek_no_core_pid(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return 0;
}

// With these three defaults no section belongs to a group, no group has a name, and discarding one
// succeeds without work.
bool _vek_default_is_group_member(vek *, const vek_section_record *) { return false; }
const char *_vek_default_group_name_none(vek *, const vek_section_record *) { return nullptr; }
bool _vek_default_discard_group_ok(vek *, vek_section_record *) { return true; }
