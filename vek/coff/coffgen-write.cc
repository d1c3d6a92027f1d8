// Writing a COFF symbol table (Microsoft "PE Format", "COFF Symbol Table"
// and "COFF String Table"): line-number counts per output section, the
// order and numbering of the output symbols, pointer-valued fields of
// native entries turned into entry numbers, name placement (inline, string
// table, or a ".debug" section), the symbol entries themselves, and the
// line-number entries.
//
// Traps: a name longer than eight characters lives in the string table,
// whose offsets count its own 4-byte length; section names longer than
// eight characters are added to the table first, unshared, because the
// section headers were given those offsets; file symbols carry their file
// name in the first auxiliary entry. Names are copied into the string block,
// so no caller's text has to outlive the write.
#include <cstdlib>
#include <cstring>

#include "vek/coff/coff.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr const char k_coffgen[] = "coffgen";

// The cast holds because the library record starts with the generic record as its base member. The
// result means something only for a symbol that a COFF object made, so check the owner before
// reading native or lines through it.
coff_library_symbol *coff_lib(vek_symbol_record *symbol) { return reinterpret_cast<coff_library_symbol *>(symbol); }

// A symbol whose owner is a COFF object with format data and whose library
// record carries a native entry.
bool coff_is_native(const vek_symbol_record *symbol) {
  // The owner is tested before the cast is read: a symbol that belongs to another format has no
  // native field behind its generic record. A null owner or missing format data also makes the
  // symbol alien.
  const vek *owner = symbol->owner;
  return owner && coff_is_coff_family(owner) && owner->format_data &&
         reinterpret_cast<const coff_library_symbol *>(symbol)->native != nullptr;
}

// These four sections are shared objects that belong to no one output file, so callers test for
// them before adding per-file line counts or offsets to a section.
bool coff_is_global_section(const vek_section_record *s) {
  return s == &vek_undefined_section || s == &vek_absolute_section || s == &vek_common_section ||
         s == &vek_indirect_section;
}

// A section that no link has mapped stands for itself, which lets the same code serve a plain copy
// and a link.
vek_section_record *coff_output_section_of(vek_section_record *section) {
  return section->out_section ? section->out_section : section;
}

// A short write counts as a failure, just like an error return; the comparison is signed so that a
// negative result can't pass.
bool coff_write_all(vek *handle, const void *data, uint64_t count) {
  return vek_io_write(data, count, handle) == static_cast<int64_t>(count);
}

bool coff_object_is_pe(const vek *handle) {
  const coff_object_data *c = coff_data(handle);
  return c && c->is_pe;
}

// Whether symbols that the link moved to the absolute section are dropped.
bool coff_drops_discarded(const vek *handle) {
  // Dropping is the default. Symbols of discarded sections are kept only when link information is
  // present and has strip_discarded off.
  const coff_object_data *c = coff_data(handle);
  return !c || !c->link_info || c->link_info->strip_discarded;
}

// The state of one symbol-table write.
struct coff_name_state {
  vek_string_block *strings;
  // Stays null until the first name that belongs in ".debug" asks for it, and may remain null
  // after that lookup.
  vek_section_record *debug_section;
  // Kept apart from the pointer because a failed lookup also leaves null; with this flag the
  // section list is searched once per state, not once per name.
  bool debug_looked_up;
  // Bytes of ".debug" filled so far, which is where the length prefix of the next name goes.
  uint64_t debug_size;
};

// Adds TEXT to the block; the field offset (block offset + 4) or -1.
int64_t coff_add_string(vek_string_block *strings, const char *text, bool share) {
  // A block offset of 0 becomes the field value 4, so a field offset of 0 is never handed out and
  // stays free to mean an empty name. Passing false for share gives the text its own copy even
  // when an equal string is already present.
  int64_t offset = _vek_string_block_intern(strings, text, share, true);
  return offset < 0 ? -1 : offset + 4;
}

bool coff_place_name(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *native, coff_name_state *state,
                     bool share) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  // The substitute is stored in the symbol itself, so later readers of the symbol see the same
  // name that was written, and strlen below never gets a null.
  if (!symbol->name) symbol->name = "strange";
  const char *name = symbol->name;
  const size_t length = std::strlen(name);

  // This case comes first because symbol->name is then the path of the source file; tested later,
  // that path would be placed as the symbol's own name. Without an auxiliary entry there is
  // nowhere else for it, and the symbol is named like others.
  if (native->storage_class == COFF_CLASS_FILE && native->aux_count > 0) {
    // The entry's own name is ".file"; the file name goes to the auxiliary
    // entry (placed by the caller).
    if (hooks->symbol_names_in_string_table) {
      int64_t offset = coff_add_string(state->strings, ".file", share);
      if (offset < 0) return false;
      // Zero in the first word is what tells a table reference from an inline name, whose first
      // bytes aren't all zero.
      native->name.table.zeroes = 0;
      native->name.table.unused = 0;
      native->name.table.offset = static_cast<uint64_t>(offset);
    } else {
      std::memset(native->name.inline_name, 0, sizeof native->name.inline_name);
      std::memcpy(native->name.inline_name, ".file", 5);
    }
    return true;
  }
  // A name of exactly eight characters fills the field and has no terminating NUL; a shorter one
  // is padded with zeros. "main" becomes four letters and four zero bytes, while a nine-character
  // name falls through to the cases below.
  if (length <= 8 && !hooks->symbol_names_in_string_table) {
    std::memset(&native->name, 0, sizeof native->name);
    std::memcpy(native->name.inline_name, name, length);
    return true;
  }
  // The hook looks at the native entry, so the storage class must be final before a name is
  // placed.
  if (hooks->symbol_name_in_debug_section(handle, native)) {
    if (!state->debug_looked_up) {
      state->debug_section = vek_lookup_section(handle, ".debug");
      state->debug_looked_up = true;
    }
    const uint32_t prefix = hooks->debug_string_prefix_length;
    // Only two-byte and four-byte prefixes can be stored below, and length_bytes has room for no
    // more than four.
    if (!state->debug_section || (prefix != 2 && prefix != 4)) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    // The symbol table is being written in sequence at this position, and putting bytes into
    // ".debug" moves it. Without the seek back, the next symbol entry would land inside or behind
    // the debug strings.
    const int64_t saved = vek_io_tell(handle);
    unsigned char length_bytes[4];
    // The stored length counts the terminating NUL, hence length + 1, but not the prefix itself.
    if (prefix == 2)
      handle->target->data_store_16(length + 1, length_bytes);
    else
      handle->target->data_store_32(length + 1, length_bytes);
    if (saved < 0 ||
        !vek_section_put_bytes(handle, state->debug_section, length_bytes, state->debug_size, prefix) ||
        !vek_section_put_bytes(handle, state->debug_section, name, state->debug_size + prefix, length + 1) ||
        vek_io_seek(handle, saved, SEEK_SET) != 0)
      return false;
    native->name.table.zeroes = 0;
    native->name.table.unused = 0;
    // The offset points at the text, past its prefix. With a two-byte prefix and nothing placed
    // yet, a ten-character name stores length 11, gets offset 2, and leaves debug_size at 13,
    // where the next prefix begins.
    native->name.table.offset = state->debug_size + prefix;
    state->debug_size += prefix + length + 1;
    return true;
  }
  int64_t offset = coff_add_string(state->strings, name, share);
  if (offset < 0) return false;
  native->name.table.zeroes = 0;
  native->name.table.unused = 0;
  native->name.table.offset = static_cast<uint64_t>(offset);
  return true;
}

// Storage class of an alien symbol.
uint8_t coff_alien_class(const vek *handle, const vek_symbol_record *symbol) {
  // Local is tested first, so a symbol flagged both local and weak is written as static. The weak
  // class depends on the output: PE has its own number for weak externals, and other COFF output
  // uses a different one.
  if (symbol->flags & VEK_SYM_LOCAL) return COFF_CLASS_STATIC;
  if (symbol->flags & VEK_SYM_WEAK) return coff_object_is_pe(handle) ? COFF_CLASS_WEAK_EXTERNAL : COFF_CLASS_THUMB_EXTERNAL;
  return COFF_CLASS_EXTERNAL;
}

// Section number and value of a symbol without a native entry (also used
// for the entries `coff_set_symbol_class` makes).
void coff_alien_place(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *native) {
  vek_section_record *section = symbol->section;
  // Common symbols share section number 0 with undefined ones. In COFF a nonzero value is what
  // marks such an entry as common, so the value must be carried over unchanged.
  if (vek_is_undefined_section(section) || vek_is_common_section(section)) {
    native->section_number = 0;
    native->value = symbol->value;
    return;
  }
  vek_section_record *output = coff_output_section_of(section);
  native->section_number = output->target_index;
  native->value = symbol->value + section->out_offset;
  // PE stores values relative to the section, other COFF stores addresses. With value 0x10,
  // out_offset 0x200 and an output section at 0x1000, PE output gets 0x210 and other output gets
  // 0x1210.
  if (!coff_object_is_pe(handle)) native->value += output->vma;
  if (symbol->owner && coff_is_coff_family(symbol->owner))
    native->flags = static_cast<uint16_t>(symbol->owner->file_flags);
}

}  // namespace

// Swallows messages; coff_write_symbols installs it around the symbol_kind hook, whose complaints
// about a class that is about to be corrected would only confuse the user.
void coff_quiet_error_handler(const char *, va_list) {}

uint64_t coff_count_line_numbers(vek *handle) {
  uint64_t total = 0;
  // With no symbol array the per-section counts were filled in by someone else already, so they
  // are only summed.
  if (!handle->out_symbols) {
    for (vek_section_record *s = handle->first_section; s; s = s->next) total += s->line_count;
    return total;
  }
  // The loop below adds to line_count, so it must start at zero. For the same reason a second call
  // on the same handle trips this check once any line has been counted.
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (s->line_count != 0) _vek_assert_failed(k_coffgen, 211);
  for (uint32_t i = 0; i < handle->symbol_count; ++i) {
    vek_symbol_record *symbol = handle->out_symbols[i];
    if (!symbol || !coff_is_native(symbol)) continue;
    coff_line_entry *lines = coff_lib(symbol)->lines;
    // Symbols whose section has no owner are skipped here, and coff_write_symbols applies the same
    // test before it gives a symbol's lines their place.
    if (!lines || !symbol->section || !symbol->section->owner) continue;
    vek_section_record *output = coff_output_section_of(symbol->section);
    uint32_t n = 1;
    for (coff_line_entry *l = lines + 1; l->line != 0; ++l) ++n;
    // The shared sections must not collect counts of one file, but their entries still go into the
    // total.
    if (!coff_is_global_section(output)) output->line_count += n;
    total += n;
  }
  return total;
}

bool coff_renumber_symbols(vek *handle, int *first_undefined) {
  const uint32_t count = handle->symbol_count;
  vek_symbol_record **old = handle->out_symbols;
  // One element more than the symbol count, for the null that ends the array. The array comes from
  // the handle's pool, and the old one is left alone.
  auto **ordered = coff_pool_new<vek_symbol_record *>(handle, static_cast<uint64_t>(count) + 1);
  if (!ordered) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    vek_symbol_record *s = old[i];
    // The three passes split the symbols without overlap: first those that must not go last,
    // defined functions and defined locals; then common symbols and defined global or weak data;
    // then undefined ones. Each pass keeps the input order, and changing one condition without the
    // others would lose or duplicate symbols.
    if ((s->flags & VEK_SYM_NOT_AT_END) ||
        (!vek_is_undefined_section(s->section) && !vek_is_common_section(s->section) &&
         ((s->flags & VEK_SYM_FUNCTION) || !(s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)))))
      ordered[n++] = s;
  }
  for (uint32_t i = 0; i < count; ++i) {
    vek_symbol_record *s = old[i];
    if (!(s->flags & VEK_SYM_NOT_AT_END) && !vek_is_undefined_section(s->section) &&
        (vek_is_common_section(s->section) ||
         ((s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK)) && !(s->flags & VEK_SYM_FUNCTION))))
      ordered[n++] = s;
  }
  *first_undefined = static_cast<int>(n);
  for (uint32_t i = 0; i < count; ++i) {
    vek_symbol_record *s = old[i];
    if (!(s->flags & VEK_SYM_NOT_AT_END) && vek_is_undefined_section(s->section)) ordered[n++] = s;
  }
  ordered[n] = nullptr;
  handle->out_symbols = ordered;

  coff_symbol_slot *last_file = nullptr;
  uint32_t native_index = 0;
  for (uint32_t i = 0; i < n; ++i) {
    vek_symbol_record *symbol = ordered[i];
    // Position in the new order, for now. coff_write_native later replaces it with the number of
    // the entry in the written table.
    symbol->user_data.i = i;
    coff_symbol_slot *slot = coff_is_native(symbol) ? coff_lib(symbol)->native : nullptr;
    // A symbol without a native entry has no slot to hold a number, but it still moves the
    // numbering on by one.
    if (!slot) {
      ++native_index;
      continue;
    }
    if (!(slot->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffgen, 760);
    coff_internal_symbol &s = slot->entry.sym;
    if (s.storage_class == COFF_CLASS_FILE) {
      // File symbols form a chain: the value of each one is the entry number of the next. If two
      // of them get numbers 0 and 12, the first has value 12; the last keeps the value it had.
      if (last_file) last_file->entry.sym.value = native_index;
      last_file = slot;
    } else {
      vek_section_record *section = symbol->section;
      // The start of a block carries the debugging flag but has a real address, so it is excluded
      // here and gets its value relocated with the ordinary symbols.
      const bool debugging = (symbol->flags & VEK_SYM_DEBUGGING) && !(symbol->flags & COFF_SYM_BLOCK_BEGIN);
      if (!section) {
        if (!debugging) _vek_assert_failed(k_coffgen, 781);
        s.section_number = COFF_SECTION_ABSOLUTE;
        s.value = symbol->value;
      } else if (vek_is_common_section(section)) {
        s.section_number = 0;
        s.value = symbol->value;
      } else if (debugging) {
        // The value of a debugging symbol is not an address, so adding section offsets to it would
        // damage it; its section number stays as it was read.
        s.value = symbol->value;
      } else if (vek_is_undefined_section(section)) {
        s.section_number = 0;
        s.value = 0;
      } else {
        vek_section_record *output = coff_output_section_of(section);
        s.section_number = output->target_index;
        // The value is moved from the input section to the output section, then made an address
        // unless the symbol's own object is PE. The external-definition class uses the load
        // address instead of the virtual one.
        s.value = symbol->value + section->out_offset;
        if (!coff_object_is_pe(symbol->owner))
          s.value += s.storage_class == COFF_CLASS_EXTERNAL_DEF ? output->lma : output->vma;
      }
    }
    // The symbol and its auxiliary entries take consecutive numbers. A symbol with two auxiliary
    // entries that starts at 5 uses 5, 6 and 7, and the next starts at 8. coff_mangle_symbols
    // reads these numbers through the slot pointers, so it has to run after this.
    for (uint32_t a = 0; a <= s.aux_count; ++a) slot[a].native_index = native_index++;
  }
  if (coff_object_data *c = coff_data(handle)) c->index_map_size = static_cast<int32_t>(native_index);
  return true;
}

void coff_mangle_symbols(vek *handle) {
  for (uint32_t i = 0; i < handle->symbol_count; ++i) {
    vek_symbol_record *symbol = handle->out_symbols[i];
    if (!symbol || !coff_is_native(symbol)) continue;
    coff_symbol_slot *slot = coff_lib(symbol)->native;
    if (!(slot->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffgen, 837);
    coff_internal_symbol &s = slot->entry.sym;
    // While the flag is set, value holds the address of a slot, not a number. Clearing the flag
    // together with the conversion keeps a second run from following a number as a pointer.
    if (slot->flags & COFF_SLOT_FIX_VALUE) {
      s.value = reinterpret_cast<coff_symbol_slot *>(s.value)->native_index;
      slot->flags &= ~COFF_SLOT_FIX_VALUE;
    }
    if (slot->flags & COFF_SLOT_FIX_LINE) {
      vek_section_record *output = coff_output_section_of(symbol->section);
      // The value so far is an index into the line entries of the output section; this makes it a
      // file offset. With six-byte entries, index 4 and a table at 0x300 it becomes 0x318.
      // line_file_offset must be settled by then.
      s.value = s.value * coff_hooks_of(handle)->line_number_entry_size + output->line_file_offset;
      slot->flags &= ~COFF_SLOT_FIX_LINE;
      if (!(symbol->flags & VEK_SYM_DEBUGGING)) _vek_assert_failed(k_coffgen, 851);
      // Absolute together with the debugging flag is what makes coff_write_native give the entry
      // the debug section number.
      symbol->section = &vek_absolute_section;
    }
    for (uint32_t a = 1; a <= s.aux_count; ++a) {
      coff_symbol_slot *aux = &slot[a];
      if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffgen, 862);
      // Tag, end and length are independent flags of an auxiliary slot, each guarding one
      // pointer-or-index field. The target may lie later in the table, which is why numbering has
      // to be finished for all symbols first.
      if (aux->flags & COFF_SLOT_FIX_TAG) {
        aux->entry.aux.sym.tag.index = aux->entry.aux.sym.tag.slot->native_index;
        aux->flags &= ~COFF_SLOT_FIX_TAG;
      }
      if (aux->flags & COFF_SLOT_FIX_END) {
        aux->entry.aux.sym.array.function.end.index = aux->entry.aux.sym.array.function.end.slot->native_index;
        aux->flags &= ~COFF_SLOT_FIX_END;
      }
      if (aux->flags & COFF_SLOT_FIX_LENGTH) {
        aux->entry.aux.section.length.index = aux->entry.aux.section.length.slot->native_index;
        aux->flags &= ~COFF_SLOT_FIX_LENGTH;
      }
    }
  }
}

bool coff_fix_file_name_aux(const vek_format_vector *target, const char *name, coff_internal_aux *aux,
                            vek_string_block *strings, bool share) {
  const coff_target_hooks *hooks = static_cast<const coff_target_hooks *>(target->format_private);
  const size_t room = hooks->file_name_length;
  const size_t length = std::strlen(name);
  // Clearing the whole field pads a short name with zeros and leaves no bytes of an earlier name
  // behind the new one.
  std::memset(&aux->file, 0, sizeof aux->file);
  if (hooks->long_file_names && length > room) {
    int64_t offset = coff_add_string(strings, name, share);
    if (offset < 0) return false;
    aux->file.u.table.zeroes = 0;
    aux->file.u.table.offset = static_cast<uint64_t>(offset);
    return true;
  }
  // A name that fills the room exactly has no terminating NUL. A longer one gets here only when
  // the target has no long file names, and is then cut: with a room of 14, a 20-character name
  // keeps its first 14.
  std::memcpy(aux->file.u.name, name, length < room ? length : room);
  return true;
}

namespace {

bool coff_write_native(vek *handle, vek_symbol_record *symbol, coff_symbol_slot *slot, uint64_t *written,
                       coff_name_state *state, bool share) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  if (!(slot->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffgen, 960);
  coff_internal_symbol &s = slot->entry.sym;
  // The flag has to be set before the section test below, and other readers of the symbol see it
  // afterwards too.
  if (s.storage_class == COFF_CLASS_FILE) symbol->flags |= VEK_SYM_DEBUGGING;
  // In an absolute section the number depends on the kind of symbol: file and debugging symbols
  // get the debug number, others the absolute one. A symbol with no section at all keeps the
  // number already in its entry.
  if (vek_is_absolute_section(symbol->section))
    s.section_number = (s.storage_class == COFF_CLASS_FILE || (symbol->flags & VEK_SYM_DEBUGGING))
                           ? COFF_SECTION_DEBUG
                           : COFF_SECTION_ABSOLUTE;
  else if (vek_is_undefined_section(symbol->section))
    s.section_number = COFF_SECTION_UNDEFINED;
  else if (symbol->section)
    s.section_number = coff_output_section_of(symbol->section)->target_index;

  if (!coff_place_name(handle, symbol, &s, state, share)) return false;

  unsigned char buffer[64];
  const uint32_t symbol_size = hooks->symbol_entry_size, aux_size = hooks->aux_entry_size;
  // Both sizes come from the target's hooks, while the buffer is fixed, so they are checked before
  // the first byte is encoded.
  if (symbol_size > sizeof buffer || aux_size > sizeof buffer) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // The encoder gets a copy through a non-const pointer, so whatever it changes can't reach the
  // native entry, whose type, class and auxiliary count are still needed below.
  coff_internal_symbol copy = s;
  std::memset(buffer, 0, symbol_size);
  hooks->symbol_out(handle, &copy, buffer);
  if (!coff_write_all(handle, buffer, symbol_size)) return false;

  for (uint32_t a = 1; a <= s.aux_count; ++a) {
    coff_symbol_slot *aux = &slot[a];
    if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffgen, 1005);
    // Only the first auxiliary entry receives the file name, and it must be placed before the
    // entry is encoded. This uses symbol->name, because the entry's own name is just ".file" by
    // now.
    if (s.storage_class == COFF_CLASS_FILE && a == 1 &&
        !coff_fix_file_name_aux(handle->target, symbol->name, &aux->entry.aux, state->strings, share))
      return false;
    std::memset(buffer, 0, aux_size);
    hooks->aux_entry_out(handle, &aux->entry.aux, s.type, s.storage_class, static_cast<int>(a - 1),
                         static_cast<int>(s.aux_count), buffer);
    if (!coff_write_all(handle, buffer, aux_size)) return false;
  }
  // From here on the symbol carries its entry number in the output, which coff_write_line_numbers
  // puts into the heading of the symbol's lines. Auxiliary entries count too: a symbol with one of
  // them moves the total on by 2.
  symbol->user_data.i = *written;
  *written += 1 + s.aux_count;
  return true;
}

bool coff_write_alien(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *out, uint64_t *written,
                      coff_name_state *state, bool share) {
  vek_section_record *output = symbol->section ? coff_output_section_of(symbol->section) : &vek_undefined_section;
  // A dropped symbol is a success that writes nothing: the entry count stays put, the name becomes
  // empty and the caller's copy is zeroed.
  auto drop = [&] {
    symbol->name = "";
    if (out) *out = coff_internal_symbol{};
    return true;
  };
  if (coff_drops_discarded(handle) && !vek_is_absolute_section(symbol->section) && vek_is_absolute_section(output))
    return drop();

  // Two slots are enough: the symbol and, for a file symbol, the one auxiliary entry that holds
  // its name. They live on the stack because nothing refers to them after the write.
  coff_symbol_slot slots[2] = {};
  slots[0].flags = COFF_SLOT_SYMBOL;
  coff_internal_symbol &s = slots[0].entry.sym;
  if (!symbol->section || vek_is_undefined_section(symbol->section) || vek_is_common_section(symbol->section)) {
    s.value = symbol->value;
    s.section_number = 0;
  } else if (symbol->flags & VEK_SYM_FILE) {
    s.section_number = COFF_SECTION_DEBUG;
    s.aux_count = 1;
    s.storage_class = COFF_CLASS_FILE;
  } else if (symbol->flags & VEK_SYM_DEBUGGING) {
    return drop();
  } else {
    coff_alien_place(handle, symbol, &s);
  }
  // A file symbol already has its class, and deriving one from the flags would replace it with
  // static or external.
  if (s.storage_class != COFF_CLASS_FILE) s.storage_class = coff_alien_class(handle, symbol);
  s.type = 0;
  if (!coff_write_native(handle, symbol, slots, written, state, share)) return false;
  if (out) *out = s;
  return true;
}

}  // namespace

bool coff_fix_symbol_name(vek *handle, vek_symbol_record *symbol, coff_symbol_slot *native, uint64_t *written,
                          vek_string_block *strings, bool share, vek_section_record **debug_section,
                          uint64_t *debug_size) {
  // The caller keeps section and size between calls, so that names from successive calls follow
  // one another in ".debug". A null section counts as not yet looked up and is searched for again.
  coff_name_state state{strings, *debug_section, *debug_section != nullptr, *debug_size};
  bool ok = coff_write_native(handle, symbol, native, written, &state, share);
  *debug_section = state.debug_section;
  *debug_size = state.debug_size;
  return ok;
}

bool coff_write_alien_symbol(vek *handle, vek_symbol_record *symbol, coff_internal_symbol *out, uint64_t *written,
                             vek_string_block *strings, bool share, vek_section_record **debug_section,
                             uint64_t *debug_size) {
  coff_name_state state{strings, *debug_section, *debug_section != nullptr, *debug_size};
  // The same exchange of state as in coff_fix_symbol_name; the size is passed back even after a
  // failure.
  bool ok = coff_write_alien(handle, symbol, out, written, &state, share);
  *debug_section = state.debug_section;
  *debug_size = state.debug_size;
  return ok;
}

bool coff_write_symbols(vek *handle) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  coff_object_data *c = coff_data(handle);
  vek_string_block *strings = _vek_string_block_create();
  if (!strings) return false;
  // Disposes of the string block on every return path below, so the early returns need no clean-up
  // of their own.
  struct block_guard {
    vek_string_block *b;
    ~block_guard() { _vek_string_block_dispose(b); }
  } guard{strings};

  if (c && c->long_section_names) {
    for (vek_section_record *s = handle->first_section; s; s = s->next)
      if (std::strlen(s->name) > 8 && _vek_string_block_intern(strings, s->name, false, true) < 0) return false;
  }
  if (!c || c->symtab_offset > INT64_MAX || vek_io_seek(handle, static_cast<int64_t>(c->symtab_offset), SEEK_SET) != 0)
    return false;

  coff_name_state state{strings, nullptr, false, 0};
  uint64_t written = 0;
  const bool pe = coff_object_is_pe(handle);
  for (uint32_t i = 0; i < handle->symbol_count; ++i) {
    vek_symbol_record *symbol = handle->out_symbols[i];
    if (!symbol) break;
    if (!coff_is_native(symbol)) {
      if (!coff_write_alien(handle, symbol, nullptr, &written, &state, true)) return false;
      continue;
    }
    coff_symbol_slot *slot = coff_lib(symbol)->native;
    coff_internal_symbol &s = slot->entry.sym;
    if (hooks->symbol_kind) {
      // The previous hook goes back right after the one call, so errors from the rest of the write
      // are still reported.
      vek_error_hook_fn previous = vek_install_error_hook(coff_quiet_error_handler);
      const coff_symbol_kind_code kind = hooks->symbol_kind(handle, &s);
      vek_install_error_hook(previous);
      // The generic flags win over the class the entry was read with, since a tool may have
      // changed them in between. Weak is tested before local and global. This must precede
      // coff_write_native, which encodes the class.
      if (symbol->flags & VEK_SYM_WEAK) {
        s.storage_class = pe ? COFF_CLASS_WEAK_EXTERNAL : COFF_CLASS_THUMB_EXTERNAL;
      } else if (symbol->flags & VEK_SYM_LOCAL) {
        if (kind != COFF_KIND_LOCAL)
          s.storage_class = COFF_CLASS_STATIC;
        else if (symbol->flags & VEK_SYM_GLOBAL)
          s.storage_class = COFF_CLASS_EXTERNAL;
      } else if (symbol->flags & VEK_SYM_GLOBAL) {
        if (kind != COFF_KIND_DEFINED || s.storage_class == COFF_CLASS_THUMB_EXTERNAL)
          s.storage_class = COFF_CLASS_EXTERNAL;
      }
    }
    vek_section_record *section = symbol->section;
    vek_section_record *output = section ? coff_output_section_of(section) : nullptr;
    if (coff_drops_discarded(handle) && section && !vek_is_absolute_section(section) &&
        vek_is_absolute_section(output)) {
      // The symbol is skipped before its lines are placed, so neither the entry count nor the line
      // offset of the output section moves.
      symbol->name = "";
      continue;
    }
    coff_library_symbol *lib = coff_lib(symbol);
    // lines_handed_out makes this happen once per symbol: the line offsets are changed in place,
    // and a second pass would add the section address again.
    if (lib->lines && !lib->lines_handed_out && section && section->owner) {
      coff_line_entry *lines = lib->lines;
      lines[0].u.offset = written;
      if (s.aux_count > 0) {
        if (slot[1].flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffgen, 1203);
        // The function's auxiliary entry points at its first line entry, so it takes the offset
        // before that offset moves on. It must also be set before the entry is encoded below.
        slot[1].entry.aux.sym.array.function.line_pointer = output->moving_line_offset;
      }
      uint64_t n = 1;
      // Offsets within the input section become addresses in the output. The heading is left out,
      // because it holds a symbol number instead of an address.
      for (coff_line_entry *l = lines + 1; l->line != 0; ++l, ++n) l->u.offset += section->out_offset + output->vma;
      lib->lines_handed_out = true;
      // Reserves room for the heading and its lines: with six-byte entries, a heading and three
      // lines take 24 bytes. coff_write_line_numbers visits the symbols of a section in this same
      // order, which is what makes the offsets agree.
      if (!coff_is_global_section(output)) output->moving_line_offset += n * hooks->line_number_entry_size;
    }
    if (!coff_write_native(handle, symbol, slot, &written, &state, true)) return false;
  }
  if (c) c->raw_entry_count = written;

  // The length field counts its own four bytes, so an empty table is written as 4. It is 32 bits
  // wide, which sets the limit checked next.
  const uint64_t table_size = _vek_string_block_size(strings) + 4;
  if (table_size > 0xffffffffu) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  unsigned char length_bytes[4];
  handle->target->hdr_store_32(table_size, length_bytes);
  if (!coff_write_all(handle, length_bytes, 4) || !_vek_string_block_write(handle, strings)) return false;
  if (c) c->strings_written = true;

  if (state.debug_section) {
    const uint64_t align = uint64_t{1} << state.debug_section->align_log2;
    // The section was sized in advance, possibly with padding. With a four-byte alignment, 13
    // bytes of names round up to 16; a different size means the names placed and the space planned
    // don't match.
    const uint64_t rounded = (state.debug_size + align - 1) & ~(align - 1);
    if (state.debug_section->size != rounded) _vek_assert_failed(k_coffgen, 1271);
  }
  return true;
}

bool coff_write_line_numbers(vek *handle) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  unsigned char buffer[64];
  const uint32_t size = hooks->line_number_entry_size;
  if (size > sizeof buffer) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  for (vek_section_record *section = handle->first_section; section; section = section->next) {
    // Sections without lines are passed over before the seek, so their line_file_offset is not
    // used.
    if (section->line_count == 0) continue;
    if (section->line_file_offset > INT64_MAX ||
        vek_io_seek(handle, static_cast<int64_t>(section->line_file_offset), SEEK_SET) != 0)
      return false;
    for (uint32_t i = 0; i < handle->symbol_count; ++i) {
      vek_symbol_record *symbol = handle->out_symbols[i];
      if (!symbol || !symbol->section || coff_output_section_of(symbol->section) != section) continue;
      if (!coff_is_native(symbol)) continue;
      coff_line_entry *lines = coff_lib(symbol)->lines;
      if (!lines) continue;
      coff_internal_line_number out{};
      out.address_or_index = coff_lib(symbol)->base.user_data.i;
      out.line = 0;
      hooks->line_number_out(handle, &out, buffer);
      if (!coff_write_all(handle, buffer, size)) return false;
      for (coff_line_entry *l = lines + 1; l->line != 0; ++l) {
        // These offsets already hold output addresses, because coff_write_symbols adjusted them in
        // place.
        out.address_or_index = l->u.offset;
        out.line = l->line;
        hooks->line_number_out(handle, &out, buffer);
        if (!coff_write_all(handle, buffer, size)) return false;
      }
    }
  }
  return true;
}

bool coff_set_symbol_class(vek *handle, vek_symbol_record *symbol, unsigned int storage_class) {
  if (!symbol || !symbol->owner || !coff_is_coff_family(symbol->owner) || !symbol->owner->format_data) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  coff_library_symbol *lib = coff_lib(symbol);
  if (lib->native) {
    // Only the class changes; value, section and name of an existing entry stay. The class is a
    // single byte, so higher bits of the argument are lost.
    lib->native->entry.sym.storage_class = static_cast<uint8_t>(storage_class);
    return true;
  }
  auto *slot = coff_pool_new<coff_symbol_slot>(handle);
  if (!slot) return false;
  slot->flags = COFF_SLOT_SYMBOL;
  slot->entry.sym.type = 0;
  slot->entry.sym.storage_class = static_cast<uint8_t>(storage_class);
  // The new entry is placed from the symbol's current output section, so target_index, out_offset
  // and vma are taken as they are at this call.
  coff_alien_place(handle, symbol, &slot->entry.sym);
  if (symbol->owner) slot->entry.sym.flags = static_cast<uint16_t>(symbol->owner->file_flags);
  // From now on coff_is_native accepts the symbol, and the write treats it as a native one.
  lib->native = slot;
  return true;
}
