// Section hooks of the COFF reader for PE: a new section's alignment and
// section symbol, the section data of an image section, the library flags
// of the section characteristics, and the COMDAT bookkeeping (Microsoft "PE
// Format", "Section Flags" and "COMDAT Sections").
//
// Traps: a characteristic the library cannot represent is reported and
// makes the whole file fail; the COMDAT map is filled from the raw symbol
// table the first time a COMDAT section is met and names each section's
// first symbol and its COMDAT symbol; a relocation count that overflowed
// 16 bits lives in the section's first relocation entry.
#include <cstdlib>
#include <cstring>

#include "util/oahash.h"
#include "vek/coff/coff.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Names and positions of the fixed assertion and internal-error reports.
constexpr const char k_coffcode[] = "coffcode";

// One name rule for a new section's alignment. The bounds are tested against the default power, so
// a row can match by name and still leave the alignment alone.
struct coff_alignment_row {
  const char *name;
  uint32_t compare;  // 0: the whole name
  int min_power;     // -1: no bound
  int max_power;     // -1: no bound
  uint32_t power;
};

// Order matters, because the search stops at the first name match: ".stabstr" has to stand before
// ".stab", whose five-character prefix would otherwise catch it. The rows with a minimum of 3 are
// not met by the default power of 2, so ".ctors" keeps 2, while ".stabstr" with a minimum of 1
// drops to 0.
constexpr coff_alignment_row k_alignment_rows[] = {
    {".bss", 0, -1, -1, 4},   {".data", 5, -1, -1, 4},      {".rdata", 6, -1, -1, 4},
    {".text", 5, -1, -1, 4},  {".idata", 6, -1, -1, 2},     {".pdata", 0, -1, -1, 2},
    {".debug", 6, -1, -1, 0}, {".gnu.linkonce.wi.", 17, -1, -1, 0}, {".stabstr", 8, 1, -1, 0},
    {".stab", 5, 3, -1, 2},   {".ctors", 0, 3, -1, 2},      {".dtors", 0, 3, -1, 2},
};

bool coff_row_matches(const coff_alignment_row &row, const char *name) {
  return row.compare == 0 ? std::strcmp(name, row.name) == 0 : std::strncmp(name, row.name, row.compare) == 0;
}

bool coff_has_prefix(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The default hook has to succeed first, since section->symbol is dereferenced afterwards and must
// point to a coff_library_symbol. The alignment chosen here is provisional:
// coff_set_alignment_hook replaces it when the header carries an alignment of its own.
bool coff_new_section_setup(vek *handle, vek_section_record *section) {
  section->align_log2 = 2;
  if (!_vek_default_section_hook(handle, section)) return false;
  // Room for the section symbol's native entry and its auxiliary entries,
  // cut from a larger block so that a file of many sections does not make
  // one allocation per section.
  constexpr uint32_t k_slots = 10, k_block = 64 * k_slots;
  coff_object_data *c = coff_data(handle);
  coff_symbol_slot *native;
  if (c) {
    // A block of 640 slots serves 64 sections at 10 slots each. The remaining count is raised only
    // after the allocation succeeded, so a failure leaves it below 10 and the next call tries for
    // a new block instead of using the null reserve.
    if (c->section_slots_left < k_slots) {
      c->section_slot_reserve = coff_pool_new<coff_symbol_slot>(handle, k_block);
      if (!c->section_slot_reserve) return false;
      c->section_slots_left = k_block;
    }
    native = c->section_slot_reserve;
    c->section_slot_reserve += k_slots;
    c->section_slots_left -= k_slots;
  } else {
    // Without COFF data on the handle there is nowhere to keep a reserve, so the section gets its
    // own 10 slots.
    native = coff_pool_new<coff_symbol_slot>(handle, k_slots);
    if (!native) return false;
  }
  native[0].flags = COFF_SLOT_SYMBOL;
  native[0].entry.sym.type = 0;
  native[0].entry.sym.storage_class = COFF_CLASS_STATIC;
  reinterpret_cast<coff_library_symbol *>(section->symbol)->native = native;

  const uint32_t default_power = 2;
  for (const coff_alignment_row &row : k_alignment_rows) {
    // A null name is compared as an empty string, which matches no row and so keeps power 2.
    if (!coff_row_matches(row, section->name ? section->name : "")) continue;
    // The sign test has to come before the cast: -1 turned into uint32_t would be a huge bound
    // that no default power could reach.
    if ((row.min_power < 0 || default_power >= (uint32_t)row.min_power) &&
        (row.max_power < 0 || default_power <= (uint32_t)row.max_power))
      section->align_log2 = row.power;
    // Leaves the loop even when the bounds refused the row, so a later and shorter prefix gets no
    // chance.
    break;
  }
  return true;
}

// Returns the section's data, creating what is absent, so it can be called repeatedly. The PE part
// is added only for a PE handle. If that second allocation fails, the first part stays attached
// and a later call resumes from there.
coff_section_data *coff_section_data_make(vek *handle, vek_section_record *section) {
  auto *d = coff_section_data_of(section);
  if (!d) {
    d = coff_pool_new<coff_section_data>(handle);
    if (!d) return nullptr;
    section->format_data = d;
  }
  if (!d->target_data && coff_data(handle) && coff_data(handle)->is_pe) {
    d->target_data = coff_pool_new<pe_section_data>(handle);
    if (!d->target_data) return nullptr;
  }
  return d;
}

void coff_set_alignment_hook(vek *handle, vek_section_record *section, coff_internal_section_header *header) {
  const uint64_t align = header->characteristics & COFF_SCN_ALIGN_MASK;
  // The alignment field counts from one: 0x100000 gives power 0, and 0x500000 gives 5 - 1 = 4, or
  // 16 bytes. Zero and values above 0xe00000 leave the power set earlier.
  if (align >= 0x100000 && align <= 0xe00000) section->align_log2 = static_cast<uint32_t>((align >> 20) - 1);

  coff_section_data *d = coff_section_data_of(section);
  if (!d) {
    d = coff_pool_new<coff_section_data>(handle);
    // The hook returns nothing, so a failed allocation cannot be passed to the caller and goes to
    // the internal abort.
    if (!d) _vek_internal_abort(k_coffcode, 1920, "coff_set_alignment_hook");
    section->format_data = d;
  }
  if (!d->target_data) {
    d->target_data = coff_pool_new<pe_section_data>(handle);
    if (!d->target_data) _vek_internal_abort(k_coffcode, 1929, "coff_set_alignment_hook");
  }
  d->target_data->virtual_size = header->virtual_size;
  d->target_data->characteristics = header->characteristics;
  section->lma = section->vma;

  if (header->characteristics & COFF_SCN_LNK_NRELOC_OVFL) {
    // The true count is the first relocation entry's address, that entry
    // included.
    const int64_t saved = vek_io_tell(handle);
    unsigned char raw[sizeof(coff_reloc_disk)];
    // The offset is unsigned but the seek takes a signed one, so larger values are kept out before
    // the cast.
    if (section->reloc_file_offset <= INT64_MAX &&
        vek_io_seek(handle, static_cast<int64_t>(section->reloc_file_offset), SEEK_SET) == 0 &&
        vek_io_read(raw, sizeof raw, handle) == static_cast<int64_t>(sizeof raw)) {
      coff_internal_reloc first{};
      coff_hooks_of(handle)->reloc_in(handle, raw, &first);
      // The smallest accepted address is 0x10000, which gives 0xffff relocations once the counting
      // entry is taken off. An address of 70000 gives 69999. The file offset then moves past that
      // entry, so it is not later read as a real relocation.
      if (first.address > 0xffff) {
        header->reloc_count = first.address - 1;
        section->reloc_total = static_cast<uint32_t>(first.address - 1);
        section->reloc_file_offset += sizeof raw;
      } else {
        _vek_report_error("%pB: overflow reloc count too small", handle);
        vek_set_error(VEK_ERR_BAD_VALUE);
      }
    }
    // Reading the relocation moved the file position; it goes back to where the caller had it,
    // unless the position could not be obtained.
    if (saved >= 0) vek_io_seek(handle, saved, SEEK_SET);
  } else if (header->reloc_count == 0xffff) {
    _vek_report_error("%pB: warning: claims to have 0xffff relocs, without overflow", handle);
  }
}

// ---------------------------------------------------------------------------
// COMDAT sections

namespace {

// The fill and lookup code pass a precomputed hash made with this same cast. A change here has to
// be made there too, or stored entries will not be found.
uint32_t pe_comdat_hash(const void *entry) {
  return static_cast<uint32_t>(static_cast<const pe_comdat_entry *>(entry)->section_number);
}

int pe_comdat_equal(const void *a, const void *b) {
  return static_cast<const pe_comdat_entry *>(a)->section_number ==
         static_cast<const pe_comdat_entry *>(b)->section_number;
}

// Entries and both strings must come from the heap, not from the handle's pool, because they are
// released with free. A null comdat_name is fine.
void pe_comdat_delete(void *entry) {
  auto *e = static_cast<pe_comdat_entry *>(entry);
  std::free(e->name);
  std::free(e->comdat_name);
  std::free(e);
}

char *pe_heap_copy(const char *text) {
  size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(vek_heap_alloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Link-once flags of a COMDAT Selection.
uint32_t pe_selection_flags(uint8_t selection) {
  switch (selection) {
    case 1:  // no duplicates
    case 5:  // associative
      // No link-once flag, so the COMDAT characteristic adds nothing to the section's flags in
      // this case.
      return 0;
    case 2:  // any
      return VEK_SECF_LINK_ONCE;
    case 3:  // same size
      return uint32_t(VEK_SECF_LINK_ONCE) | VEK_SECF_LINK_DUPLICATES_SAME_SIZE;
    case 4:  // exact match
      return uint32_t(VEK_SECF_LINK_ONCE) | VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS;
    default:
      // Unknown selections, zero included, are handled like "any".
      return VEK_SECF_LINK_ONCE;
  }
}

// Fills the map from the raw symbol table: per section number, the first
// symbol and the COMDAT symbol. False when an entry cannot be stored.
bool pe_comdat_fill(vek *handle, oahash_table *map) {
  // Unreadable symbols count as success with an empty map; pe_comdat_flags then falls back to
  // plain link-once.
  if (!coff_read_raw_symbols(handle)) return true;
  coff_object_data *c = coff_data(handle);
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  const uint64_t count = c->raw_entry_count;
  const uint64_t entry_size = c->symbol_entry_size;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char *raw = c->raw_symbols + i * entry_size;
    coff_internal_symbol sym{};
    hooks->symbol_in(handle, raw, &sym);
    const uint64_t index = i;
    // Steps over the auxiliary entries before any continue can run, so they are never parsed as
    // symbols. A symbol at 4 with one auxiliary entry keeps index 4, and the loop resumes at 6.
    i += sym.aux_count;
    // Eight characters of a short name plus the terminator. The name may live in this buffer,
    // which is why the map stores heap copies.
    char buffer[9];
    const char *name = coff_internal_symbol_name(handle, &sym, buffer);
    if (!name) {
      _vek_report_error("%pB: unable to load COMDAT section name", handle);
      continue;
    }
    pe_comdat_entry key{};
    key.section_number = sym.section_number;
    const uint32_t hash = static_cast<uint32_t>(sym.section_number);
    void **found = oahash_slot_hashed(map, &key, hash, OAHASH_NO_INSERT);
    auto *entry = found ? static_cast<pe_comdat_entry *>(*found) : nullptr;
    if (!entry) {
      // The section's first symbol.
      uint32_t flags = VEK_SECF_LINK_ONCE;
      // The selection is taken only from a lone auxiliary entry; with none or several, the plain
      // link-once default stands.
      if (sym.aux_count == 1) {
        if (index + 1 >= count) {
          _vek_report_error("%pB: warning: no symbol for section '%s' found", handle, name);
          continue;
        }
        coff_internal_aux aux{};
        hooks->aux_entry_in(handle, c->raw_symbols + (index + 1) * entry_size, sym.type, sym.storage_class, 0, 1,
                            &aux);
        flags = pe_selection_flags(aux.section.selection);
      }
      // Entry and name are allocated before the slot is claimed, so a failed allocation leaves no
      // empty slot in the map. A null slot covers all three failures, and free accepts the nulls.
      entry = static_cast<pe_comdat_entry *>(vek_heap_alloc_zeroed(sizeof *entry));
      char *copy = entry ? pe_heap_copy(name) : nullptr;
      void **slot = copy ? oahash_slot_hashed(map, &key, hash, OAHASH_INSERT) : nullptr;
      if (!slot) {
        std::free(copy);
        std::free(entry);
        return false;
      }
      entry->section_number = sym.section_number;
      entry->symbol = sym;
      entry->name = copy;
      // Index 0 is a valid symbol, so -1 marks the absence of a COMDAT symbol.
      entry->comdat_symbol = -1;
      entry->link_once_flags = flags;
      *slot = entry;
      continue;
    }
    // The first fitting symbol wins. For ".text$foo" that is the next one named "foo"; for a name
    // without "$" it is simply the section's second symbol.
    if (entry->comdat_name) continue;
    // A section named "x$y" takes only the symbol "y" as its COMDAT symbol.
    if (const char *dollar = std::strchr(entry->name, '$'))
      if (std::strcmp(dollar + 1, name) != 0) continue;
    entry->comdat_name = pe_heap_copy(name);
    if (!entry->comdat_name) return false;
    entry->comdat_symbol = static_cast<int64_t>(index);
  }
  return true;
}

// The COMDAT part of the flags of SECTION; false on an error.
bool pe_comdat_flags(vek *handle, vek_section_record *section, uint32_t *flags) {
  pe_private_data *pe = pe_data(handle);
  if (!pe->comdat_map) {
    pe->comdat_map = oahash_try_create(10, pe_comdat_hash, pe_comdat_equal, pe_comdat_delete);
    if (!pe->comdat_map) return false;
  }
  // An empty map stands for "not filled yet", so one pass over the symbols serves the later COMDAT
  // sections as well.
  if (oahash_count(pe->comdat_map) == 0 && !pe_comdat_fill(handle, pe->comdat_map)) return false;

  pe_comdat_entry key{};
  // target_index must already hold the section's number in the file, as symbols refer to sections
  // by that number.
  key.section_number = section->target_index;
  auto *entry = static_cast<pe_comdat_entry *>(
      oahash_find_hashed(pe->comdat_map, &key, static_cast<uint32_t>(section->target_index)));
  if (!entry) {
    *flags |= VEK_SECF_LINK_ONCE;
    return true;
  }
  bool ok = true;
  const coff_internal_symbol &s = entry->symbol;
  // Only the low four bits of the type must be zero, so a function type such as 0x20 passes.
  if ((s.storage_class != COFF_CLASS_EXTERNAL && s.storage_class != COFF_CLASS_STATIC) || (s.type & 0xf) != 0 ||
      s.value != 0) {
    _vek_report_error("%pB: error: unexpected symbol '%s' in COMDAT section", handle, entry->name);
    ok = false;
  } else if (s.storage_class == COFF_CLASS_STATIC && std::strcmp(entry->name, section->name) != 0) {
    // Only a warning: ok stays true and the section is still accepted.
    _vek_report_error("%pB: warning: COMDAT symbol '%s' does not match section name '%s'", handle, entry->name,
                      section->name);
  }
  if (ok && entry->comdat_name) {
    coff_section_data *d = coff_section_data_make(handle, section);
    size_t n = std::strlen(entry->comdat_name) + 1;
    // Record and name share one pool allocation, with the text right behind the record. Being a
    // copy, it stays valid after the map is destroyed.
    auto *record = static_cast<coff_comdat_record *>(vek_pool_alloc(handle, sizeof(coff_comdat_record) + n));
    if (!d || !record) return false;
    char *name = reinterpret_cast<char *>(record + 1);
    std::memcpy(name, entry->comdat_name, n);
    record->name = name;
    record->symbol_index = entry->comdat_symbol;
    d->comdat = record;
  }
  *flags |= entry->link_once_flags;
  return ok;
}

bool coff_is_debugging_name(const char *name) {
  static const char *const k_prefixes[] = {".debug", ".zdebug", ".gnu.linkonce.wi.", ".gnu.linkonce.wt.",
                                           ".gnu_debuglink", ".gnu_debugaltlink", ".stab"};
  for (const char *p : k_prefixes)
    if (coff_has_prefix(name, p)) return true;
  return false;
}

}  // namespace

// Accepts a null pointer or an absent map. Clearing the field makes a second call harmless and
// lets pe_comdat_flags build a new map.
void pe_comdat_map_destroy(pe_private_data *pe) {
  if (pe && pe->comdat_map) {
    oahash_destroy(pe->comdat_map);
    pe->comdat_map = nullptr;
  }
}

bool coff_section_flags_from_header(vek *handle, const coff_internal_section_header *header, const char *name,
                                    vek_section_record *section, uint32_t *out_flags) {
  const uint64_t chars = header->characteristics;
  const bool debugging = coff_is_debugging_name(name);
  uint32_t flags = VEK_SECF_READONLY;
  if (!(chars & 0x40000000)) flags |= VEK_SECF_TARGET_30;
  bool ok = true;
  // Leaves before the name-based flags at the end, so those are not applied to a section with no
  // characteristics.
  if (chars == 0) {
    if (out_flags) *out_flags = flags;
    return true;
  }
  // Records the failure without stopping the loop, so one call reports each unsupported bit, and
  // the flags are still written out.
  auto refuse = [&](const char *flag_name, uint64_t bit) {
    _vek_report_error("%pB (%s): section flag %s (%#lx) ignored", handle, name, flag_name, (unsigned long)bit);
    ok = false;
  };
  for (uint64_t rest = chars; rest != 0; rest &= rest - 1) {
    // Isolates the lowest set bit: 0x60 yields 0x20 first, then 0x40. Bits are thus handled in
    // ascending order, so the write bit, the highest, clears READONLY after the discardable case
    // may have set it.
    const uint64_t bit = rest & (~rest + 1);
    switch (bit) {
      case 0x1:
        refuse("STYP_DSECT", bit);
        break;
      case 0x2:
        flags |= VEK_SECF_NEVER_LOAD;
        break;
      case 0x4:
        refuse("STYP_GROUP", bit);
        break;
      case 0x10:
        refuse("STYP_COPY", bit);
        break;
      case 0x20:
        flags |= VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE;
        break;
      case 0x40:
        // Debug data is recognised by name and kept out of the allocated and loaded sections.
        if (debugging)
          flags |= VEK_SECF_DEBUGGING;
        else
          flags |= VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_DATA;
        break;
      case 0x80:
        flags |= VEK_SECF_ALLOC;
        break;
      case 0x100:
        refuse("IMAGE_SCN_LNK_OTHER", bit);
        break;
      case 0x200:
        flags |= VEK_SECF_DEBUGGING;
        break;
      case 0x400:
        refuse("STYP_OVER", bit);
        break;
      case 0x800:
        if (!debugging) flags |= VEK_SECF_EXCLUDE;
        break;
      case COFF_SCN_LNK_COMDAT:
        if (!pe_comdat_flags(handle, section, &flags)) ok = false;
        break;
      case COFF_SCN_MEM_DISCARDABLE:
        // Being discardable is not enough to count as debugging: ".reloc" usually has this bit
        // too, so the name decides.
        if (debugging || std::strcmp(name, ".comment") == 0) flags |= VEK_SECF_DEBUGGING | VEK_SECF_READONLY;
        break;
      case 0x4000000:
        refuse("IMAGE_SCN_MEM_NOT_CACHED", bit);
        break;
      case 0x8000000:
        _vek_report_error("%pB: warning: ignoring section flag %s in section %s", handle, "IMAGE_SCN_MEM_NOT_PAGED",
                          name);
        break;
      case 0x10000000:
        flags |= VEK_SECF_TARGET_27;
        break;
      case 0x20000000:
        flags |= VEK_SECF_CODE;
        break;
      case 0x40000000:
        flags &= ~VEK_SECF_TARGET_30;
        break;
      case COFF_SCN_MEM_WRITE:
        flags &= ~VEK_SECF_READONLY;
        break;
      default:
        // Alignment, relocation overflow and type bits.
        break;
    }
  }
  if ((handle->target->allowed_section_flags & VEK_SECF_SMALL_DATA) &&
      (coff_has_prefix(name, ".sbss") || coff_has_prefix(name, ".sdata")))
    flags |= VEK_SECF_SMALL_DATA;
  // Applies by name alone, even when the COMDAT characteristic is not set.
  if (coff_has_prefix(name, ".gnu.linkonce")) flags |= VEK_SECF_LINK_ONCE;
  if (out_flags) *out_flags = flags;
  return ok;
}
