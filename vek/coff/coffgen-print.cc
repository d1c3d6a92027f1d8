// COFF symbols for the library's generic calls: the symbol pointer array,
// new symbols, the symbol summary and the one-symbol printer with its
// detailed dump of native and auxiliary entries, and the nearest-line
// lookup that tries stabs, then DWARF, then the object's own COFF line
// tables and ".file" symbols (Microsoft "PE Format", "COFF Symbol Table"
// and "COFF Line Numbers").
//
// Traps: a slot whose fix flag is set holds a pointer to another slot where
// the file held an index, and the printer shows that slot's index; the line
// finder keeps a per-section restart point so that ascending lookups walk
// the line table once, and a restart must answer as a fresh walk would.
// Names from the file are shown with control bytes as "^X".
#include <cstring>

#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/dwarf2.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/syms.h"

namespace {

constexpr const char k_coffgen[] = "coffgen";

// The number of SLOT in the normalised table.
long coff_slot_index(const coff_object_data *c, const coff_symbol_slot *slot) {
  return static_cast<long>(slot - c->normalized_symbols);
}

// The corrupt marker is recognised by its address, not its text, so a symbol whose real name
// happens to read the same is not affected. A null name becomes an empty string, which callers can
// print without a test.
const char *coff_shown_name(const char *name) {
  if (name == vek_corrupt_symbol_name) return "<corrupt>";
  return name ? name : "";
}

// An auxiliary entry carries no tag of its own; the class and type of the symbol it follows decide
// which member of the union is read. Each test returns, so their order matters, and what none of
// them claims falls through to the line and size form at the end.
void coff_print_aux(vek *handle, FILE *stream, const coff_object_data *c, const coff_symbol_slot *symbol,
                    const coff_symbol_slot *aux) {
  const coff_internal_symbol &s = symbol->entry.sym;
  const coff_internal_aux &a = aux->entry.aux;
  const long tag = (aux->flags & COFF_SLOT_FIX_TAG) ? coff_slot_index(c, a.sym.tag.slot)
                                                    : static_cast<long>(a.sym.tag.index & 0xffffffffu);
  const uint8_t cls = s.storage_class;
  if (cls == COFF_CLASS_FILE) {
    // The PE file form has no type byte: the name is shown on the symbol's
    // own line.
    std::fprintf(stream, "File ");
    return;
  }
  if (cls == COFF_CLASS_ALIAS) {
    // The first sixteen bytes of the entry are copied out as two 64-bit words, the length and then
    // the relocation count, rather than read through one of the union's members.
    uint64_t words[2];
    std::memcpy(words, &a, sizeof words);
    std::fprintf(stream, "AUX scnlen %#lx nreloc %ld", (unsigned long)words[0], (long)words[1]);
    return;
  }
  // A static symbol of type 0 stands for a section, so its entry holds the section's length and
  // counts. Statics with a type go on to the function test below.
  if (cls == COFF_CLASS_STATIC && s.type == 0) {
    const uint64_t length = (aux->flags & COFF_SLOT_FIX_LENGTH)
                                ? static_cast<uint64_t>(coff_slot_index(c, a.section.length.slot))
                                : a.section.length.index;
    std::fprintf(stream, "AUX scnlen 0x%lx nreloc %d nlnno %d", (unsigned long)length, a.section.reloc_count,
                 a.section.line_count);
    // The checksum, associated section and selection are shown together as soon as one of them is
    // nonzero, and left out when all three are zero.
    if (a.section.checksum != 0 || a.section.number != 0 || a.section.selection != 0)
      std::fprintf(stream, " checksum 0x%x assoc %d comdat %d", a.section.checksum, a.section.number,
                   a.section.selection);
    return;
  }
  const bool function_class = cls == COFF_CLASS_EXTERNAL || cls == 111 || (cls == COFF_CLASS_STATIC && s.type != 0);
  if (function_class && coff_is_function_type(c, s.type)) {
    const long next = (aux->flags & COFF_SLOT_FIX_END)
                          ? coff_slot_index(c, a.sym.array.function.end.slot)
                          : static_cast<long>(a.sym.array.function.end.index & 0xffffffffu);
    std::fprintf(stream, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tag, (unsigned long)a.sym.misc.function_size,
                 (long)a.sym.array.function.line_pointer, next);
    return;
  }
  std::fprintf(stream, "AUX lnno %d size 0x%x tagndx %ld", a.sym.misc.line_size.line, a.sym.misc.line_size.size, tag);
  // The end index is shown here only when it has been turned into a slot pointer; a raw value is
  // left out.
  if (aux->flags & COFF_SLOT_FIX_END)
    std::fprintf(stream, " endndx %ld", coff_slot_index(c, a.sym.array.function.end.slot));
  (void)handle;
}

// The value of the function that starts the line table in which entry AT
// lies (0 when none does): a walk that restarts inside a function's lines
// still knows where that function begins.
uint64_t coff_function_value_before(const coff_line_entry *lines, uint32_t at) {
  for (uint32_t i = at + 1; i-- > 0;)
    if (lines[i].line == 0) return lines[i].u.function ? lines[i].u.function->base.value : 0;
  return 0;
}

}  // namespace

int64_t coff_symbol_table_size(vek *handle) {
  if (!coff_hooks_of(handle)->read_symbol_table(handle)) return -1;
  // Bytes for an array of 8-byte pointers with one extra for the null that coff_list_symbols puts
  // at the end: 3 symbols need 32. The count is used only once the table has been read.
  return (static_cast<int64_t>(handle->symbol_count) + 1) * 8;
}

// SYMBOLS must have room for the count plus one, the size coff_symbol_table_size returns. The
// pointers lead into the symbol cache, so the caller owns the array but not the symbols.
int64_t coff_list_symbols(vek *handle, vek_symbol_record **symbols) {
  if (!coff_hooks_of(handle)->read_symbol_table(handle)) return -1;
  coff_library_symbol *cache = coff_data(handle)->symbol_cache;
  const uint64_t count = handle->symbol_count;
  for (uint64_t i = 0; i < count; ++i) symbols[i] = &cache[i].base;
  symbols[count] = nullptr;
  return static_cast<int64_t>(count);
}

vek_symbol_record *coff_new_debug_symbol(vek *handle) {
  auto *s = coff_pool_new<coff_library_symbol>(handle);
  if (!s) return nullptr;
  // The first slot is the symbol itself. The others lie directly behind it, where the printer and
  // the line finder look for a symbol's auxiliary entries.
  auto *native = coff_pool_new<coff_symbol_slot>(handle, 10);
  if (!native) return nullptr;
  native->flags = COFF_SLOT_SYMBOL;
  s->native = native;
  s->base.owner = handle;
  s->base.section = &vek_absolute_section;
  s->base.flags = VEK_SYM_DEBUGGING;
  return &s->base;
}

void coff_symbol_info(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info) {
  vek_symbol_summary(symbol, info);
  const coff_symbol_slot *native = reinterpret_cast<coff_library_symbol *>(symbol)->native;
  const coff_object_data *c = coff_data(handle);
  // With the value's fix flag set, the value field holds a slot's address, which would mean
  // nothing to a caller. It replaces the summary's value with that slot's index, so a pointer to
  // the table's start plus 12 is reported as 12.
  if (native && c && c->normalized_symbols && (native->flags & COFF_SLOT_SYMBOL) &&
      (native->flags & COFF_SLOT_FIX_VALUE))
    info->value = static_cast<uint64_t>(
        coff_slot_index(c, reinterpret_cast<const coff_symbol_slot *>(native->entry.sym.value)));
}

vek_line_record *coff_symbol_line_numbers(vek *, vek_symbol_record *symbol) {
  return reinterpret_cast<vek_line_record *>(reinterpret_cast<coff_library_symbol *>(symbol)->lines);
}

int64_t coff_reloc_table_size(vek *handle, vek_section_record *section) {
  // For a file not open for writing, the relocation count is checked against the size limit before
  // a caller allocates by it. A limit of 0 skips the check.
  if (!(handle->direction & VEK_OPEN_WRITE)) {
    const uint64_t limit = vek_size_limit(handle);
    const uint64_t entry_size = coff_hooks_of(handle)->reloc_entry_size;
    if (limit != 0 && !vek_fits_array(0, section->reloc_total, entry_size, limit)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return -1;
    }
  }
  return (static_cast<int64_t>(section->reloc_total) + 1) * 8;
}

// An empty name fails the first comparison, so name[1] is not read past the terminator. NAME must
// not be null.
bool coff_local_label_name_p(vek *, const char *name) { return name[0] == '.' && name[1] == 'L'; }

// KIND 0 prints the bare name, 1 a short tag and 2 the full dump; other values print nothing.
void coff_print_symbol_entry(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind) {
  auto *lsym = reinterpret_cast<coff_library_symbol *>(symbol);
  const char *name = coff_shown_name(symbol->name);
  switch (kind) {
    case 0:
      pe_print_safe_text(stream, name, UINT64_MAX);
      return;
    case 1:
      std::fprintf(stream, "coff %s %s", lsym->native ? "n" : "g", lsym->lines ? "l" : " ");
      return;
    case 2:
      break;
    default:
      return;
  }
  // Without a native entry there is no slot to number or decode, so only the generic value, flags
  // and section are shown.
  if (!lsym->native) {
    vek_print_symbol_value_flags(handle, stream, symbol);
    std::fprintf(stream, " %-5s %s %s ", symbol->section && symbol->section->name ? symbol->section->name : "", "g",
                 lsym->lines ? "l" : " ");
    pe_print_safe_text(stream, name, UINT64_MAX);
    return;
  }
  const coff_object_data *c = coff_data(handle);
  const coff_symbol_slot *table = c ? c->normalized_symbols : nullptr;
  const coff_symbol_slot *native = lsym->native;
  std::fprintf(stream, "[%3ld]", table ? static_cast<long>(native - table) : -1L);
  // The order of tests matters: once native < table is ruled out, the difference is not negative
  // and can be compared as unsigned with the entry count. The index has already been printed, so a
  // bad one is still visible.
  if (!table || native < table || static_cast<uint64_t>(native - table) >= c->raw_entry_count) {
    std::fprintf(stream, "<corrupt info> ");
    pe_print_safe_text(stream, name, UINT64_MAX);
    return;
  }
  if (!(native->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffgen, 2195);
  const coff_internal_symbol &s = native->entry.sym;
  std::fprintf(stream, "(sec %2d)(fl 0x%02x)(ty %4x)(scl %3d) (nx %d) 0x", s.section_number, s.flags, s.type,
               s.storage_class, s.aux_count);
  const uint64_t value = (native->flags & COFF_SLOT_FIX_VALUE)
                             ? static_cast<uint64_t>(
                                   coff_slot_index(c, reinterpret_cast<const coff_symbol_slot *>(s.value)))
                             : s.value;
  vek_print_address(handle, stream, value);
  std::fputc(' ', stream);
  pe_print_safe_text(stream, name, UINT64_MAX);

  // The symbol's own auxiliary count is cut to the slots left in the table. In a table of 10, a
  // symbol at slot 8 claiming 3 entries has 1 left, and 1 is printed.
  const uint64_t left = c->raw_entry_count - static_cast<uint64_t>(native - table) - 1;
  const uint32_t aux_count = s.aux_count < left ? s.aux_count : static_cast<uint32_t>(left);
  for (uint32_t i = 0; i < aux_count; ++i) {
    coff_symbol_slot *aux = const_cast<coff_symbol_slot *>(native) + 1 + i;
    if (aux->flags & COFF_SLOT_SYMBOL) _vek_assert_failed(k_coffgen, 2216);
    std::fprintf(stream, "\n");
    // The target's hook gets the first chance at each entry; when it returns true the generic form
    // is skipped.
    if (coff_hooks_of(handle)->print_aux_entry(handle, stream, const_cast<coff_symbol_slot *>(table),
                                               const_cast<coff_symbol_slot *>(native), aux, i))
      continue;
    coff_print_aux(handle, stream, c, native, aux);
  }

  if (lsym->lines) {
    const coff_line_entry *l = lsym->lines;
    std::fputc('\n', stream);
    if (l->u.function) pe_print_safe_text(stream, coff_shown_name(l->u.function->base.name), UINT64_MAX);
    std::fputs(" :", stream);
    const uint64_t vma = symbol->section ? symbol->section->vma : 0;
    for (++l; l->line != 0; ++l) {
      std::fprintf(stream, "\n%4d : ", l->line);
      vek_print_address(handle, stream, l->u.offset + vma);
    }
  }
}

bool coff_nearest_line_common(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                              uint64_t offset, const char **file, const char **function, uint32_t *line,
                              const vek_dwarf_section_name *names) {
  coff_object_data *c = coff_data(handle);
  if (c) {
    bool found = false;
    // A false return is a failure and ends the whole lookup, while FOUND tells whether a
    // successful search gave an answer. Only a search that succeeds and finds nothing goes on to
    // DWARF.
    if (!_vek_stab_nearest_line(handle, symbols, section, offset, &found, file, function, line,
                                &c->stabs_line_state))
      return false;
    if (found) return true;
    auto **dwarf = reinterpret_cast<vek_dwarf_reader_state **>(&c->dwarf_state);
    if (_vek_dwarf2_nearest_line(handle, symbols, nullptr, section, offset, file, function, line, nullptr, names,
                                 dwarf))
      return true;
    // DWARF data was loaded but gave no answer, so its addresses may be shifted against the
    // symbols'. The shift is worked out once per section; bias_saved lets a shift of 0 be
    // remembered too. Without symbols nothing is saved, so a later call that has them can still
    // compute it.
    if (c->dwarf_state) {
      coff_section_data *sd = coff_section_data_of(section);
      if (!sd && section->owner == handle) sd = coff_section_data_make(handle, section);
      int64_t bias = 0;
      if (sd) {
        if (sd->bias_saved) {
          bias = sd->bias;
        } else if (symbols) {
          bias = _vek_dwarf2_symbol_bias(symbols, dwarf);
          sd->bias = bias;
          sd->bias_saved = true;
        }
      } else if (symbols) {
        bias = _vek_dwarf2_symbol_bias(symbols, dwarf);
      }
      // A zero bias would only repeat the lookup already made. A negative one works through
      // unsigned wraparound.
      if (bias != 0 && _vek_dwarf2_nearest_line(handle, symbols, nullptr, section, offset + bias, file, function,
                                                line, nullptr, names, dwarf))
        return true;
    }
  }

  *file = nullptr;
  *function = nullptr;
  *line = 0;
  if (!coff_is_coff_family(handle) || !c || !c->normalized_symbols) return false;

  const coff_symbol_slot *slots = c->normalized_symbols;
  const uint64_t count = c->raw_entry_count;
  uint64_t p = 0;
  while (p < count) {
    if (!(slots[p].flags & COFF_SLOT_SYMBOL)) {
      _vek_assert_failed(k_coffgen, 2441);
      ++p;
      continue;
    }
    if (slots[p].entry.sym.storage_class == COFF_CLASS_FILE) break;
    // Stepping over the auxiliary entries keeps P on symbol slots; their contents would otherwise
    // be read as symbols.
    p += 1 + static_cast<uint64_t>(slots[p].entry.sym.aux_count);
  }
  if (p < count) {
    *file = slots[p].entry.sym.name.resolved.text;
    const uint64_t sought = offset + section->vma;
    // Starting from the largest value lets the first file that begins at or before the address
    // win. With files starting at 0x0, 0x100 and 0x200 and an address of 0x150, the distances are
    // 0x150 and then 0x50, the third starts too late, and the second file is kept. On a tie the
    // later file wins.
    uint64_t best = ~0ull;
    while (true) {
      uint64_t q = p + 1 + static_cast<uint64_t>(slots[p].entry.sym.aux_count);
      bool done = false;
      while (true) {
        if (q >= count || (slots[q].flags & COFF_SLOT_SYMBOL && slots[q].entry.sym.storage_class == COFF_CLASS_FILE)) {
          done = true;
          break;
        }
        if (!(slots[q].flags & COFF_SLOT_SYMBOL)) {
          _vek_assert_failed(k_coffgen, 2465);
          ++q;
          continue;
        }
        const int32_t number = slots[q].entry.sym.section_number;
        // Only positive numbers name real sections; zero and negative ones are COFF's special
        // values. The first symbol in the wanted section stands for where the file's code there
        // begins.
        if (number > 0 && coff_section_for_number(handle, number) == section) break;
        q += 1 + static_cast<uint64_t>(slots[q].entry.sym.aux_count);
      }
      if (done) break;
      const uint64_t start = slots[q].entry.sym.value + section->vma;
      if (sought >= start && sought - start <= best) {
        *file = slots[p].entry.sym.name.resolved.text;
        best = sought - start;
      }
      // A ".file" symbol's value is the index of the next one. Requiring it to lie ahead of P and
      // within the table means the chain cannot loop on bad data.
      const uint64_t next = slots[p].entry.sym.value;
      if (next < count && next > p && (slots[next].flags & COFF_SLOT_SYMBOL) &&
          slots[next].entry.sym.storage_class == COFF_CLASS_FILE)
        p = next;
      else
        break;
    }
  }

  if (section->line_count == 0) {
    *function = nullptr;
    *line = 0;
    return true;
  }

  coff_section_data *sd = coff_section_data_of(section);
  uint32_t i = 0;
  int32_t line_base = 0;
  // The restart holds only for an offset at or above the cached one; a lower offset walks from
  // entry 0. The cached index is that of the last entry accepted, so it is read again and sets the
  // line anew, which needs the saved line base.
  const bool restarted = sd && sd->cached_index != 0 && offset >= sd->cached_offset;
  if (restarted) {
    i = sd->cached_index;
    *function = sd->cached_function;
    line_base = sd->cached_line_base;
  }
  const coff_line_entry *lines = coff_section_lines(section);
  uint64_t last_function_value = 0;
  bool stopped = false;
  if (lines) {
    for (; i < section->line_count; ++i) {
      const coff_line_entry &e = lines[i];
      if (e.line == 0) {
        const coff_library_symbol *f = e.u.function;
        // Entries are taken in ascending order, so the first function starting beyond the offset
        // ends the walk and the answer so far stands.
        if (!f || f->base.value > offset) {
          stopped = true;
          break;
        }
        *function = f->base.name;
        last_function_value = f->base.value;
        if (const coff_symbol_slot *native = f->native) {
          if (!(native->flags & COFF_SLOT_SYMBOL)) _vek_assert_failed(k_coffgen, 2554);
          // The function's starting line is in the first auxiliary entry of the symbol after it,
          // once one debug-section symbol in between is skipped. With the function at slot 20 and
          // one auxiliary entry, AT is 22; if that is a debug symbol with one entry, AT becomes 24
          // and the line is read from slot 25.
          uint64_t at = static_cast<uint64_t>(native - slots) + 1 + native->entry.sym.aux_count;
          if (at < count && slots[at].entry.sym.section_number == COFF_SECTION_DEBUG)
            at += 1 + static_cast<uint64_t>(slots[at].entry.sym.aux_count);
          if (at < count && slots[at].entry.sym.aux_count > 0 && at + 1 < count) {
            line_base = slots[at + 1].entry.aux.sym.misc.line_size.line;
            *line = static_cast<uint32_t>(line_base);
          }
        }
      } else {
        if (e.u.offset > offset) {
          stopped = true;
          break;
        }
        *line = static_cast<uint32_t>(static_cast<int32_t>(e.line) + line_base - 1);
      }
    }
    // A walk restarted inside the last function's lines has not met that
    // function's start; it is found so that the answer matches a fresh walk.
    if (!stopped && restarted && last_function_value == 0 && section->line_count != 0)
      last_function_value = coff_function_value_before(lines, sd->cached_index);
  }
  // Running off the end of the table leaves no later entry to bound the last function. An offset
  // more than 0x100 past its start is taken as not covered: with a start of 0x400, 0x480 keeps the
  // answer and 0x520 loses function and line. The file name stays.
  if (!stopped && last_function_value != 0 && offset - last_function_value > 0x100) {
    *function = nullptr;
    *line = 0;
  }

  // Only a section owned by this handle gets new data. Without it nothing is cached, and the next
  // lookup walks from the start.
  if (!sd && section->owner == handle) sd = coff_section_data_make(handle, section);
  if (sd) {
    sd->cached_offset = offset;
    // A walk that stopped at the first entry leaves no restart point (0).
    sd->cached_index = i == 0 ? 0 : i - 1;
    sd->cached_function = *function;
    sd->cached_line_base = line_base;
  }
  return true;
}

bool coff_find_line_for_address(vek *handle, vek_symbol_record **symbols, vek_section_record *section,
                                uint64_t offset, const char **file, const char **function, uint32_t *line,
                                uint32_t *discriminator) {
  // None of the lookups here supplies a discriminator, so it is set to 0 whatever the result.
  if (discriminator) *discriminator = 0;
  return coff_nearest_line_common(handle, symbols, section, offset, file, function, line, vek_dwarf_section_names);
}

// This works on the same DWARF state that coff_nearest_line_common fills, so it belongs after a
// lookup on the same handle.
bool coff_find_inliner(vek *handle, const char **file, const char **function, uint32_t *line) {
  coff_object_data *c = coff_data(handle);
  if (!c) return false;
  return _vek_dwarf2_inliner_step(handle, file, function, line,
                                  reinterpret_cast<vek_dwarf_reader_state **>(&c->dwarf_state));
}

int coff_header_bytes(vek *handle, vek_link_params *info) {
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  int size = static_cast<int>(hooks->file_header_size);
  // A relocatable output has no optional header; a null INFO counts as a final link and includes
  // it. With a 20-byte file header and 40-byte section headers, a relocatable output of 3 sections
  // needs 140 bytes.
  if (!info || info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) size += static_cast<int>(hooks->optional_header_size);
  return size + static_cast<int>(handle->num_sections * hooks->section_header_size);
}
