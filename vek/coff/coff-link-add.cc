// The COFF link table and the addition of a COFF input's external symbols
// to it (Microsoft "PE Format", "COFF Symbol Table").
//
// Traps: the raw symbol table is walked entry by entry with each symbol's
// auxiliary entries skipped, and an auxiliary count that runs past the table
// stops the walk as corrupt; a name's string-table offset beyond the table
// gives the corrupt-name marker; a symbol defined in a section already
// discarded as a duplicate enters as undefined and never pulls an archive
// member; the raw tables are released after the walk unless the link keeps
// its inputs in memory.
#include <cstdlib>
#include <cstring>

#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Feeds the symbols of COFF inputs into a link's symbol table. coff_link_add_symbols sends an
// object to the symbol walk and an archive to the generic archive search, which is given
// _vek_coff_check_archive_member to judge members. The walk turns a raw symbol into a name, flags,
// section and value, passes them to the target's link_add_one_symbol hook, then refines the
// resulting entry with COFF type, class and auxiliary data. What inputs share lives in
// coff_link_table: the symbol entries, the decoration hash and the stabs state, so that table has
// to be set up before symbols are added.
constexpr const char k_cofflink[] = "cofflink";

// The COFF additions are freed first, while the table can still be reached through link_ref; the
// generic release, which handles the base table, has to come last. An output without a table skips
// straight to it.
void coff_link_table_release(vek *output) {
  auto *table = static_cast<coff_link_table *>(output->link_ref);
  if (table) {
    vek_hash_dispose(&table->decoration_hash);
    _vek_stabs_info_free(&table->stab_state);
  }
  _vek_generic_link_table_release(output);
}

// The name of raw symbol SYMBOL: the inline eight bytes (copied into
// BUFFER), or the string-table text; the corrupt-name marker for an offset
// beyond the table; null when the table cannot be read. *INLINE_NAME tells
// whether the name must be copied whatever the copy decision.
const char *coff_link_symbol_name(vek *file, const coff_internal_symbol &symbol, char buffer[9], bool *inline_name) {
  // A string-table offset of zero is treated as an inline name too, so an all-zero name field
  // yields an empty string rather than a table lookup.
  if (coff_name_is_inline(symbol.name) || symbol.name.table.offset == 0) {
    std::memcpy(buffer, symbol.name.inline_name, 8);
    // An inline name of exactly eight characters has no terminator in the raw entry, hence the
    // ninth byte. The result points into the caller's buffer, which the next symbol overwrites.
    buffer[8] = 0;
    *inline_name = true;
    return buffer;
  }
  *inline_name = false;
  const char *strings = coff_read_string_table(file);
  if (!strings) return nullptr;
  // The size is consulted only after the table has been read. An offset equal to the size is
  // already outside: with a size of 100, the last accepted offset is 99.
  if (symbol.name.table.offset >= coff_data(file)->string_table_size) return vek_corrupt_symbol_name;
  return strings + symbol.name.table.offset;
}

// Null, undefined and common entries all count as not defined.
bool coff_link_is_defined(const vek_link_sym *h) {
  return h && (h->kind == VEK_LS_DEFINED || h->kind == VEK_LS_DEF_WEAK);
}

// Records the COFF type, class and auxiliary entries of SYMBOL (raw entry at
// RAW) on ENTRY.
bool coff_link_record_info(vek_link_params *info, vek *file, coff_link_sym *entry, const coff_internal_symbol &symbol,
                           const unsigned char *raw, const char *name) {
  const coff_object_data *c = coff_data(file);
  const coff_target_hooks *hooks = coff_hooks_of(file);
  // A plain reference (section 0, value 0) may fill in an entry that has neither class nor type
  // yet, but must not overwrite what an earlier input recorded. A symbol with a section number
  // always may, and one with just a value, such as a common symbol, may as long as the entry is
  // not defined.
  if (!((entry->storage_class == 0 && entry->coff_type == 0) || symbol.section_number != 0 ||
        (symbol.value != 0 && !coff_link_is_defined(&entry->base))))
    return true;
  entry->storage_class = symbol.storage_class;
  if (symbol.type != 0) {
    const uint32_t shift = c->base_type_shift;
    auto derived = [&](uint32_t t) { return (t & c->derived_type_mask) >> shift; };
    auto base = [&](uint32_t t) { return t & c->base_type_mask; };
    const uint16_t old = entry->coff_type;
    // A type that merely gains or lacks its base part is no conflict. With a base mask of 0x0f, a
    // derived mask of 0x30 and a shift of 4, old 0x20 and new 0x24 share derived part 2 and one
    // base is 0, so there is no warning and 0x24 is stored. In the opposite order there is no
    // warning either, and 0x24 is kept because the new base is 0.
    if (old != 0 && old != symbol.type &&
        !(derived(old) == derived(symbol.type) && (base(old) == 0 || base(symbol.type) == 0)))
      _vek_report_error("warning: type of symbol `%s' changed from %d to %d in %pB", name, (int)old,
                        (int)symbol.type, file);
    if (base(symbol.type) != 0 || old == 0) entry->coff_type = symbol.type;
  }
  entry->aux_owner = file;
  if (symbol.aux_count != 0) {
    entry->aux_count = symbol.aux_count;
    // Allocated from the link table's pool, not the file's raw table, because the entry must keep
    // its auxiliary data after the raw tables are released.
    auto *aux = static_cast<coff_internal_aux *>(
        vek_hash_pool_alloc(&info->link_table->names, static_cast<uint32_t>(symbol.aux_count * sizeof(coff_internal_aux))));
    if (!aux) return false;
    for (uint32_t a = 0; a < symbol.aux_count; ++a)
      hooks->aux_entry_in(file, raw + (1 + a) * static_cast<uint64_t>(c->symbol_entry_size), symbol.type,
                          symbol.storage_class, static_cast<int>(a), symbol.aux_count, &aux[a]);
    entry->aux_entries = aux;
  }
  return true;
}

bool coff_link_add_object_symbols(vek *file, vek_link_params *info) {
  coff_object_data *c = coff_data(file);
  const coff_target_hooks *hooks = coff_hooks_of(file);
  if (!coff_read_raw_symbols(file)) return false;
  const uint64_t count = c->raw_entry_count;
  if (count != 0) {
    // The walk holds pointers into raw_symbols, so the keep flag is forced on for its duration.
    // The lambda gives its many early returns a single exit, where the caller's setting is
    // restored.
    const bool kept_raw = c->keep_raw_symbols;
    c->keep_raw_symbols = true;
    bool ok = [&] {
      // Names from the string table can be borrowed only if that table stays in memory; otherwise
      // they would dangle after coff_free_raw_tables at the end.
      const bool copy_default = !info->keep_inputs_in_memory;
      // There is one slot per raw entry, auxiliary entries included, so a raw symbol index is also
      // the index of its slot.
      auto **entries = coff_pool_new<coff_link_sym *>(file, count);
      if (!entries) return false;
      c->link_entries = reinterpret_cast<void **>(entries);
      // Symbols and auxiliary entries are both stepped over with symbol_entry_size, which works
      // only if the two sizes agree.
      if (hooks->symbol_entry_size != hooks->aux_entry_size) _vek_assert_failed(k_cofflink, __LINE__);
      const uint64_t entry_size = c->symbol_entry_size;
      // Compares format families, not targets: two different targets of one family count as the
      // same here.
      const bool output_same_flavour =
          info->output && info->output->target && info->output->target->format_family == file->target->format_family;
      for (uint64_t i = 0; i < count;) {
        const unsigned char *raw = c->raw_symbols + i * entry_size;
        coff_internal_symbol sym{};
        hooks->symbol_in(file, raw, &sym);
        // The subtraction cannot wrap, as i is below count. With count 10 and i 8 one entry
        // follows, so an auxiliary count of 1 passes and 2 is refused. Later reads of auxiliary
        // entries and the advance of i rely on this check.
        if (sym.aux_count > count - i - 1) {
          _vek_report_error("%pB: illegal auxiliary entry count %u for symbol %lu", file, (unsigned)sym.aux_count,
                            (unsigned long)i);
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        const coff_symbol_kind_code kind = hooks->symbol_kind(file, &sym);
        if (kind == COFF_KIND_LOCAL) {
          i += 1 + sym.aux_count;
          continue;
        }
        char buffer[9];
        bool inline_name;
        const char *name = coff_link_symbol_name(file, sym, buffer, &inline_name);
        if (!name) return false;
        bool copy = copy_default;
        if (inline_name) {
          // The name sits in the local buffer, so it is copied even when inputs are kept in
          // memory.
          copy = true;
        } else if (name == vek_corrupt_symbol_name) {
          copy = false;
        }
        uint64_t value = sym.value;
        uint32_t flags = 0;
        // The default serves undefined symbols as it stands, which is why their case below sets
        // nothing.
        vek_section_record *section = &vek_undefined_section;
        bool discarded = false;
        switch (kind) {
          case COFF_KIND_DEFINED:
            flags = VEK_SYM_GLOBAL;
            section = coff_section_for_number(file, sym.section_number);
            if (coff_section_discarded(section)) {
              discarded = true;
              section = &vek_undefined_section;
            } else if (!c->is_pe) {
              // Outside PE a symbol's value is an address, while the link table wants an offset
              // into the section: value 0x1040 in a section at 0x1000 becomes 0x40. PE values are
              // already offsets.
              value -= section->vma;
            }
            break;
          case COFF_KIND_UNDEFINED:
            break;
          case COFF_KIND_COMMON:
            flags = VEK_SYM_GLOBAL;
            // For a common symbol the value passed on is its size, not an address.
            section = &vek_common_section;
            break;
          case COFF_KIND_PE_SECTION:
            flags = VEK_SYM_SECTION | VEK_SYM_GLOBAL;
            section = coff_section_for_number(file, sym.section_number);
            // Unlike the defined case, this leaves the discarded variable false, so the entry does
            // not get the COFF_SYMTAB_DISCARDED mark.
            if (coff_section_discarded(section)) section = &vek_undefined_section;
            break;
          case COFF_KIND_LOCAL:
            break;
        }
        if (sym.storage_class == COFF_CLASS_THUMB_EXTERNAL ||
            (c->is_pe && sym.storage_class == COFF_CLASS_WEAK_EXTERNAL))
          flags = VEK_SYM_WEAK;

        bool add = true;
        if (kind == COFF_KIND_PE_SECTION) {
          vek_link_sym *existing = vek_link_table_find(info->link_table, name, false, false, false);
          if (existing) {
            add = false;
            auto *e = reinterpret_cast<coff_link_sym *>(existing);
            // An earlier mere reference to the name is no conflict, so undefined and weak
            // undefined entries do not cause the warning.
            if (!(e->link_flags & COFF_LINK_PE_SECTION_SYMBOL) && existing->kind != VEK_LS_UNDEFINED &&
                existing->kind != VEK_LS_UNDEF_WEAK)
              _vek_report_error("warning: symbol `%s' is both section and non-section", name);
          }
        }
        // String-pool symbols of MSVC ("??_C..."): one definition per pool
        // name, whichever input supplies it.
        if (add && c->is_pe && (kind == COFF_KIND_DEFINED || kind == COFF_KIND_PE_SECTION) &&
            std::strncmp(name, "??_", 3) == 0) {
          const char *comdat = coff_section_comdat_name(section->format_data);
          if (!coff_is_coff_family(section->owner ? section->owner : file) || vek_is_absolute_section(section) ||
              vek_is_undefined_section(section))
            comdat = nullptr;
          // The new definition is dropped only if its section's COMDAT name is the symbol's own
          // name and the existing definition lies in a section with that same COMDAT name. Other
          // duplicates go on to link_add_one_symbol.
          if (comdat && std::strcmp(comdat, name) == 0) {
            vek_link_sym *existing = vek_link_table_find(info->link_table, name, false, false, false);
            if (existing && existing->kind == VEK_LS_DEFINED && existing->u2.section) {
              vek_section_record *es = existing->u2.section;
              const char *other = es->owner && coff_is_coff_family(es->owner) ? coff_section_comdat_name(es->format_data)
                                                                               : nullptr;
              if (other && std::strcmp(other, comdat) == 0) add = false;
            }
          }
        }
        if (add) {
          // The hook stores the entry it found or made in this symbol's slot. The casts between
          // the generic and the COFF entry type need base to stay at the start of coff_link_sym.
          auto **place = reinterpret_cast<vek_link_sym **>(&entries[i]);
          if (!hooks->link_add_one_symbol(info, file, name, flags, section, value, nullptr, copy, false, place))
            return false;
          coff_link_sym *entry = entries[i];
          if (entry) {
            // Only an entry the discarded copy left undefined is marked;
            // a definition from another input stays as it is.
            if (discarded && entry->base.kind == VEK_LS_UNDEFINED) entry->symtab_index = COFF_SYMTAB_DISCARDED;
            // Remembered so that a section symbol of the same name in a later input does not
            // trigger the section and non-section warning.
            if (kind == COFF_KIND_PE_SECTION) entry->link_flags |= COFF_LINK_PE_SECTION_SYMBOL;
            // Caps the alignment of a common symbol and never raises it: a power of 5 (32 bytes)
            // under a default power of 4 becomes 4 (16 bytes), while a power of 2 stays.
            if (vek_is_common_section(section) && entry->base.kind == VEK_LS_COMMON && entry->base.u2.common &&
                entry->base.u2.common->align_log2 > hooks->default_alignment_power)
              entry->base.u2.common->align_log2 = hooks->default_alignment_power;
            if (output_same_flavour && !coff_link_record_info(info, file, entry, sym, raw, name)) return false;
            if (kind == COFF_KIND_PE_SECTION && sym.aux_count != 0) {
              if (sym.aux_count != 1) _vek_assert_failed(k_cofflink, __LINE__);
              // A section may have size zero in its header, as .bss can, with the real length in
              // the section symbol's auxiliary entry. A nonzero size is left alone, and the
              // undefined and absolute sections are excluded because they are shared objects, not
              // parts of this file.
              if (section->size == 0 && !vek_is_undefined_section(section) && !vek_is_absolute_section(section)) {
                coff_internal_aux aux{};
                hooks->aux_entry_in(file, raw + entry_size, sym.type, sym.storage_class, 0, sym.aux_count, &aux);
                section->size = aux.section.length.index;
              }
            }
          }
        }
        i += 1 + sym.aux_count;
      }

      // Stabs: the ".stab" sections share the link's ".stabstr".
      if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && !info->plain_format_output && output_same_flavour &&
          info->strip_mode != 3 && info->strip_mode != 1) {
        vek_section_record *stabstr = vek_lookup_section(file, ".stabstr");
        if (stabstr) {
          // Starts at zero for each input and is passed by address to every stab section in turn,
          // so the calls share one running offset and depend on the section order.
          uint64_t string_offset = 0;
          for (vek_section_record *s = file->first_section; s; s = s->next) {
            // Matches ".stab" and names such as ".stab.1", but neither ".stabstr" nor ".stab.x".
            // Only the first character after the second dot is tested.
            const bool stab = std::strcmp(s->name, ".stab") == 0 ||
                              (std::strncmp(s->name, ".stab.", 6) == 0 && s->name[6] >= '0' && s->name[6] <= '9');
            if (!stab) continue;
            coff_section_data *d = coff_section_data_make(file, s);
            if (!d) return false;
            if (!_vek_stabs_prepare_link(file, &coff_link_table_of(info)->stab_state, s, stabstr, &d->stab_info,
                                         &string_offset))
              return false;
          }
        }
      }
      return true;
    }();
    c->keep_raw_symbols = kept_raw;
    if (!ok) return false;
  }
  if (!info->keep_inputs_in_memory) return coff_free_raw_tables(file);
  return true;
}

}  // namespace

// Follows the hash table's constructor convention: a null entry means allocate one here, while a
// table with a larger entry type passes in its own memory and has just the COFF part initialised.
// Zero type and class together are what coff_link_record_info takes to mean that nothing is
// recorded yet.
vek_strhash_entry *_vek_coff_new_link_sym(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(coff_link_sym)));
    if (!entry) return nullptr;
  }
  entry = _vek_link_entry_new(entry, table, name);
  if (entry) {
    auto *h = reinterpret_cast<coff_link_sym *>(entry);
    h->symtab_index = COFF_SYMTAB_UNWRITTEN;
    h->coff_type = 0;
    h->storage_class = 0;
    h->aux_count = 0;
    h->aux_owner = nullptr;
    h->aux_entries = nullptr;
    h->link_flags = 0;
  }
  return entry;
}

// Works like _vek_coff_new_link_sym, with memory supplied by the caller or taken from the pool; a
// null decorated means no value has been set for the name.
vek_strhash_entry *_vek_coff_new_decoration_entry(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(coff_decoration_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) reinterpret_cast<coff_decoration_entry *>(entry)->decorated = nullptr;
  return entry;
}

// Takes the entry constructor and size as parameters so that a table with larger entries can reuse
// it. On failure nothing set up here remains, and the table's memory is still the caller's to
// free.
bool _vek_coff_link_table_init(coff_link_table *table, vek *output, vek_strhash_new_entry_fn new_entry,
                               uint32_t entry_size) {
  std::memset(&table->stab_state, 0, sizeof table->stab_state);
  if (!vek_hash_init_default(&table->decoration_hash, _vek_coff_new_decoration_entry, sizeof(coff_decoration_entry)))
    return false;
  if (!_vek_link_table_setup(&table->base, output, new_entry, entry_size)) {
    vek_hash_dispose(&table->decoration_hash);
    return false;
  }
  // Installed last, since coff_link_table_release disposes of the decoration hash and expects both
  // setups to have succeeded.
  table->base.release_hook = coff_link_table_release;
  return true;
}

vek_link_table *coff_link_table_create(vek *output) {
  auto *table = static_cast<coff_link_table *>(vek_heap_alloc_zeroed(sizeof(coff_link_table)));
  if (!table) return nullptr;
  if (!_vek_coff_link_table_init(table, output, _vek_coff_new_link_sym, sizeof(coff_link_sym))) {
    // A plain free is enough, because the failed setup has already disposed of its own hash.
    std::free(table);
    return nullptr;
  }
  return &table->base;
}

bool coff_link_add_symbols(vek *file, vek_link_params *info) {
  switch (file->format) {
    case VEK_FORMAT_OBJECT:
      return coff_link_add_object_symbols(file, info);
    case VEK_FORMAT_ARCHIVE:
      return _vek_link_search_archive(file, info, _vek_coff_check_archive_member);
    default:
      vek_set_error(VEK_ERR_WRONG_FORMAT);
      return false;
  }
}

// Returning true with *needed false means the member is passed over and the search can go on;
// false reports a failure.
bool _vek_coff_check_archive_member(vek *member, vek_link_params *info, vek_link_sym *entry, const char *name,
                                    bool *needed) {
  *needed = false;
  // Only a strong undefined entry pulls a member in; weak undefined, common and already defined
  // ones do not.
  if (!coff_is_coff_family(member) || !entry || entry->kind != VEK_LS_UNDEFINED) return true;
  // The definition of this symbol was in a section dropped as a duplicate, so another copy from an
  // archive is not wanted.
  if (reinterpret_cast<coff_link_sym *>(entry)->symtab_index == COFF_SYMTAB_DISCARDED) return true;
  vek *file = member;
  // The callback can decline the member, or put another file in its place through the last
  // argument. Without a callback no member is taken.
  if (!info->callbacks || !info->callbacks->on_archive_member ||
      !info->callbacks->on_archive_member(info, member, name, &file))
    return true;
  *needed = true;
  if (!file) file = member;
  // The symbols are loaded through the file's own target, since a substituted file may be of
  // another format than the member.
  return file->target->link_load_symbols(file, info);
}
