// The COFF final link: places relocations, line numbers and the symbol
// table of the output, links every input file and generated relocation,
// writes the global symbols from the link table, the relocations of a
// relocatable output, the merged ".stabstr" and the string table
// (Microsoft "PE Format", "COFF Symbol Table" and "COFF String Table").
//
// Traps: relocation and line counts of output sections count what is
// written from the second pass on; a PE section of 65535 or more
// relocations keeps its count in an extra first relocation; a global whose
// value does not fit 32 bits is left out with a message; the output's
// symbol count ends at 0 so the image writer writes no symbols of its own.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

// Passed with the source line to the assertion and abort reports, so that they name this module.
constexpr const char k_cofflink[] = "cofflink";

// The hash entry has to stay the first member: the constructor below gets a pointer to root and
// casts it to this type.
struct coff_debug_merge_entry {
  vek_strhash_entry root;
  void *types;
};
static_assert(sizeof(coff_debug_merge_entry) == 32);

// Seeks and writes in one step, and succeeds only if every byte was written. Positions above
// INT64_MAX are refused first, because the seek takes a signed offset and the cast would turn them
// negative.
bool coff_final_write_at(vek *output, uint64_t position, const void *data, uint64_t count) {
  return position <= INT64_MAX && vek_io_seek(output, static_cast<int64_t>(position), SEEK_SET) == 0 &&
         vek_io_write(data, count, output) == static_cast<int64_t>(count);
}

// Each pointer is cleared after its free, so a second call does no harm. The link run depends on
// that: it calls this with ALL false once the inputs are done, and finish() calls it again with
// ALL true. ALL false spares output_symbols, which the run releases itself after the global
// symbols are written.
void coff_final_free_buffers(coff_final_link_state *st, bool all) {
  std::free(st->internal_symbols);
  std::free(st->sections);
  std::free(st->symbol_indexes);
  std::free(st->line_numbers);
  std::free(st->contents);
  std::free(st->external_relocs);
  std::free(st->internal_relocs);
  st->internal_symbols = nullptr;
  st->sections = nullptr;
  st->symbol_indexes = nullptr;
  st->line_numbers = nullptr;
  st->contents = nullptr;
  st->external_relocs = nullptr;
  st->internal_relocs = nullptr;
  if (all) {
    std::free(st->output_symbols);
    st->output_symbols = nullptr;
  }
}

// RECORDS must be the slot count the array was allocated with. The array starts out zeroed, so
// slots of sections without relocations hold null pointers and freeing them does nothing. Clearing
// section_relocs turns the later call from finish() into a no-op.
void coff_final_free_relocs(coff_final_link_state *st, uint32_t records) {
  if (!st->section_relocs) return;
  for (uint32_t i = 0; i < records; ++i) {
    std::free(st->section_relocs[i].relocs);
    std::free(st->section_relocs[i].entries);
  }
  std::free(st->section_relocs);
  st->section_relocs = nullptr;
}

// Weak externals count as external only when the output is PE; in other COFF outputs the class is
// left alone when globals are turned into statics.
bool coff_is_external_class(const vek *output, uint8_t storage_class) {
  return storage_class == COFF_CLASS_EXTERNAL || storage_class == COFF_CLASS_THUMB_EXTERNAL ||
         (coff_data(output)->is_pe && storage_class == COFF_CLASS_WEAK_EXTERNAL);
}

// Local symbols of an input of another format, written as alien symbols.
bool coff_final_write_foreign_locals(coff_final_link_state *st, vek *input) {
  vek *output = st->output;
  vek_link_params *info = st->info;
  coff_object_data *c = coff_data(output);
  const int64_t bound = input->target->symbol_storage_bound(input);
  // A bound of 0 means there are no symbols and is a success; a negative bound is a failure.
  if (bound <= 0) return bound == 0;
  auto **symbols = static_cast<vek_symbol_record **>(vek_heap_alloc(static_cast<uint64_t>(bound)));
  if (!symbols) return false;
  const int64_t count = input->target->fill_symbol_table(input, symbols);
  // A negative count skips the loop, but still passes through the free at the end before false is
  // returned.
  bool ok = count >= 0;
  const uint64_t entry_size = coff_hooks_of(output)->symbol_entry_size;
  for (int64_t i = 0; ok && i < count; ++i) {
    vek_symbol_record *sym = symbols[i];
    if (!(sym->flags & VEK_SYM_LOCAL)) continue;
    if (sym->flags & (VEK_SYM_SECTION | VEK_SYM_THREAD_LOCAL | VEK_SYM_RELC | VEK_SYM_SRELC | VEK_SYM_SYNTHETIC))
      continue;
    // File symbols carry the debugging flag too, but are kept, since the chain of file symbols
    // further down is built from them.
    if ((sym->flags & VEK_SYM_DEBUGGING) && !(sym->flags & VEK_SYM_FILE)) continue;
    const char *name = sym->name ? sym->name : "";
    // In strip mode 2 only names listed in keep_names survive; with no list at all, every symbol
    // is dropped.
    if (info->strip_mode == 2 && (!info->keep_names || !vek_hash_find(info->keep_names, name, false, false)))
      continue;
    const bool label = input->target->is_local_label_text(input, name);
    if (label && info->discard_mode == 2) continue;
    // Discard mode 0 drops a local label only if it lies in a mergeable section and the output is
    // not relocatable. Mode 2, tested just above, drops every local label.
    if (label && info->discard_mode == 0 && sym->section && (sym->section->flags & VEK_SECF_MERGE) &&
        info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE)
      continue;
    const uint64_t index = c->raw_entry_count;
    // WRITTEN starts at the current index and the writer moves it past what it emits. If it still
    // equals INDEX afterwards, no entry was produced and the file chain must not be touched.
    uint64_t written = index;
    coff_internal_symbol out{};
    vek_section_record *debug = nullptr;
    uint64_t debug_size = 0;
    // The alien writer gets no position, so the output has to stand at the slot of the next free
    // index before the call.
    if (vek_io_seek(output, static_cast<int64_t>(c->symtab_offset + index * entry_size), SEEK_SET) != 0 ||
        !coff_write_alien_symbol(output, sym, &out, &written, st->strings, !info->plain_format_output, &debug,
                                 &debug_size)) {
      ok = false;
      break;
    }
    // File symbols form a chain in which the value of each is the index of the next. The next
    // index is unknown when an entry is written, so the previous entry is written again: with file
    // symbols at 0 and 12, writing the one at 12 rewrites entry 0 with value 12. The last link is
    // closed in coff_final_link_run.
    if (written != index && out.storage_class == COFF_CLASS_FILE) {
      if (st->last_file_index >= 0) {
        st->last_file.value = index;
        unsigned char raw[32] = {};
        coff_hooks_of(output)->symbol_out(output, &st->last_file, raw);
        if (!coff_final_write_at(output, c->symtab_offset + st->last_file_index * entry_size, raw, entry_size))
          ok = false;
      }
      st->last_file_index = static_cast<int64_t>(index);
      st->last_file = out;
    }
    c->raw_entry_count = written;
  }
  std::free(symbols);
  return ok;
}

}  // namespace

// Constructor for entries of the debug merge table. A null ENTRY asks it to allocate one from the
// table's pool, with room for the larger type; the base constructor then fills the common part,
// and TYPES starts as an empty list.
vek_strhash_entry *_vek_coff_new_debug_merge_entry(vek_strhash_entry *entry, vek_strhash *table, const char *name) {
  if (!entry) {
    entry = static_cast<vek_strhash_entry *>(vek_hash_pool_alloc(table, sizeof(coff_debug_merge_entry)));
    if (!entry) return nullptr;
  }
  entry = vek_hash_new_entry(entry, table, name);
  if (entry) reinterpret_cast<coff_debug_merge_entry *>(entry)->types = nullptr;
  return entry;
}

// Writes one global and its auxiliary entries at the end of the symbol table, then stores the
// index in symtab_index, where the relocation writer picks it up. Skipped symbols return true. A
// failed write or string insertion also sets st->failed, because the link run tests that flag
// after the table walk and not a return value.
bool _vek_coff_write_global_sym(vek_link_sym *base, void *data) {
  auto *st = static_cast<coff_final_link_state *>(data);
  vek *output = st->output;
  vek_link_params *info = st->info;
  // A warning entry only wraps the real symbol, so the target is written in its place. A target
  // that was never filled in is skipped here, as the switch below aborts on that kind.
  if (base->kind == VEK_LS_WARNING) {
    base = base->u2.target;
    if (!base || base->kind == VEK_LS_NEW) return true;
  }
  auto *h = reinterpret_cast<coff_link_sym *>(base);
  // An index of 0 or more means the symbol is already in the output, so neither a second walk nor
  // a second entry leading to it writes it twice.
  if (h->symtab_index >= 0) return true;
  const char *name = base->root.string;
  // COFF_SYMTAB_NEEDED overrides stripping: a relocation in the output refers to this symbol and
  // could not be written without its index.
  if (h->symtab_index != COFF_SYMTAB_NEEDED &&
      (info->strip_mode == 3 ||
       (info->strip_mode == 2 && (!info->keep_names || !vek_hash_find(info->keep_names, name, false, false)))))
    return true;

  coff_object_data *c = coff_data(output);
  const coff_target_hooks *hooks = coff_hooks_of(output);
  coff_internal_symbol sym{};
  switch (base->kind) {
    case VEK_LS_NEW:
    case VEK_LS_WARNING:
      _vek_internal_abort(k_cofflink, __LINE__, "_vek_coff_write_global_sym");
    case VEK_LS_UNDEFINED:
      if (h->symtab_index == COFF_SYMTAB_DISCARDED) return true;
      [[fallthrough]];
    case VEK_LS_UNDEF_WEAK:
      sym.section_number = 0;
      sym.value = 0;
      break;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK: {
      vek_section_record *sec = base->u2.section;
      vek_section_record *out = sec ? sec->out_section : nullptr;
      // A symbol without an output section, or in an absolute one, keeps its plain value. Clearing
      // OUT makes the sum below add neither offset nor address.
      if (!out || vek_is_absolute_section(out) || vek_is_absolute_section(sec)) {
        sym.section_number = COFF_SECTION_ABSOLUTE;
        out = nullptr;
      } else {
        sym.section_number = out->target_index;
      }
      // PE symbol values are relative to the output section, while other COFF outputs hold the
      // full address. With value 0x10, out_offset 0x200 and a section at 0x1000, PE stores 0x210
      // and the others 0x1210.
      uint64_t value = base->u3.value + (out ? sec->out_offset : 0);
      if (out && !c->is_pe) value += out->vma;
      if (value > 0xffffffffu) {
        // Symbols defined by the linker itself are dropped without the message. In both cases the
        // walk goes on and the link does not fail.
        if (!base->linker_defined)
          _vek_report_error("%pB: stripping non-representable symbol '%s' (value 0x%lx)", output, name,
                            static_cast<unsigned long>(value));
        return true;
      }
      sym.value = value;
      break;
    }
    // A common symbol shares section number 0 with an undefined one; the nonzero value, its size,
    // tells them apart.
    case VEK_LS_COMMON:
      sym.section_number = 0;
      sym.value = base->u3.size;
      break;
    case VEK_LS_INDIRECT:
      return true;
  }

  const size_t length = std::strlen(name);
  // Names of up to 8 bytes are stored in the entry, padded with zeros; a name of exactly 8 has no
  // terminator.
  if (length <= 8) {
    std::memset(sym.name.inline_name, 0, 8);
    std::memcpy(sym.name.inline_name, name, length);
  } else {
    const int64_t offset = _vek_string_block_intern(st->strings, name, !info->plain_format_output, false);
    if (offset < 0) {
      st->failed = true;
      return false;
    }
    // Four zero bytes in place of a name mark it as a string table reference. Offsets count from
    // the start of the table, whose first 4 bytes hold its size, so a string at offset 0 of the
    // block is recorded as 4.
    sym.name.table.zeroes = 0;
    sym.name.table.unused = 0;
    sym.name.table.offset = static_cast<uint64_t>(offset) + 4;
  }
  sym.storage_class = h->storage_class ? h->storage_class : COFF_CLASS_EXTERNAL;
  // Set only while _vek_coff_write_task_global calls this, and it takes precedence over the change
  // of weak and Thumb classes to plain external that an executable gets.
  if (st->globals_to_statics) {
    if (coff_is_external_class(output, sym.storage_class)) sym.storage_class = COFF_CLASS_STATIC;
  } else if (info->output_kind == VEK_LINK_OUTPUT_EXEC &&
             (sym.storage_class == COFF_CLASS_THUMB_EXTERNAL || sym.storage_class == COFF_CLASS_WEAK_EXTERNAL)) {
    sym.storage_class = COFF_CLASS_EXTERNAL;
  }
  sym.type = h->coff_type;
  sym.aux_count = h->aux_count;

  const uint64_t entry_size = hooks->symbol_entry_size;
  // Room for one entry of either kind; symbol_entry_size must not exceed 32.
  unsigned char raw[32];
  std::memset(raw, 0, sizeof raw);
  hooks->symbol_out(output, &sym, raw);
  if (!coff_final_write_at(output, c->symtab_offset + c->raw_entry_count * entry_size, raw, entry_size)) {
    st->failed = true;
    return false;
  }
  // Auxiliary entries use up indexes as well. A symbol written at 40 with two of them fills 40 to
  // 42, and the next symbol gets 43.
  h->symtab_index = static_cast<int64_t>(c->raw_entry_count);
  ++c->raw_entry_count;

  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  for (uint32_t a = 0; a < h->aux_count; ++a) {
    coff_internal_aux aux = h->aux_entries[a];
    // The first auxiliary entry of a typeless static symbol defined in a real section describes
    // that section. The input's numbers no longer apply, so size and counts are taken from the
    // output section. This needs the counts to be final, which holds because globals are written
    // after all input sections.
    if (a == 0 && (sym.storage_class == COFF_CLASS_STATIC || sym.storage_class == COFF_CLASS_PE_SECTION_DATA) &&
        sym.type == 0 && (base->kind == VEK_LS_DEFINED || base->kind == VEK_LS_DEF_WEAK) && base->u2.section &&
        base->u2.section->out_section && !vek_is_absolute_section(base->u2.section->out_section)) {
      vek_section_record *out = base->u2.section->out_section;
      aux.section.length.index = out->size;
      // The fields have 16 bits. An overflow is reported for non-PE and for relocatable outputs,
      // but does not stop the link; the low 16 bits are stored, so 0x10002 becomes 2.
      if (out->reloc_total > 0xffff && (!c->is_pe || relocatable))
        _vek_report_error("%pB: %pA: reloc overflow: %#x > 0xffff", output, out, out->reloc_total);
      if (out->line_count > 0xffff && (!c->is_pe || relocatable))
        _vek_report_error("%pB: warning: %pA: line number overflow: %#x > 0xffff", output, out, out->line_count);
      aux.section.reloc_count = static_cast<uint16_t>(out->reloc_total);
      aux.section.line_count = static_cast<uint16_t>(out->line_count);
      aux.section.checksum = 0;
      aux.section.number = 0;
      aux.section.selection = 0;
    }
    std::memset(raw, 0, sizeof raw);
    hooks->aux_entry_out(output, &aux, sym.type, sym.storage_class, static_cast<int>(a), h->aux_count, raw);
    if (!coff_final_write_at(output, c->symtab_offset + c->raw_entry_count * entry_size, raw, entry_size)) {
      st->failed = true;
      return false;
    }
    ++c->raw_entry_count;
  }
  return true;
}

// Writes a defined global as static for a task link. It has to run over the table before the
// ordinary walk: that walk then skips these symbols by their index and adds the rest, such as
// undefined and common ones, with their usual class.
bool _vek_coff_write_task_global(vek_link_sym *base, void *data) {
  auto *st = static_cast<coff_final_link_state *>(data);
  if (base->kind == VEK_LS_WARNING) base = base->u2.target;
  if (!base) return true;
  auto *h = reinterpret_cast<coff_link_sym *>(base);
  if (h->symtab_index >= 0 || (base->kind != VEK_LS_DEFINED && base->kind != VEK_LS_DEF_WEAK)) return true;
  st->globals_to_statics = true;
  const bool ok = _vek_coff_write_global_sym(base, data);
  st->globals_to_statics = false;
  return ok;
}

// Runs the whole link in a fixed order: file positions, shared buffers, input sections, foreign
// locals, globals, relocations, strings. Each stage uses numbers the earlier ones settled, so
// stages can't be swapped freely. Every exit goes through finish().
bool coff_final_link_run(vek *output, vek_link_params *info) {
  const coff_target_hooks *hooks = coff_hooks_of(output);
  coff_object_data *c = coff_data(output);
  coff_final_link_state st{};
  st.info = info;
  st.output = output;
  // Index 0 is a valid symbol, so -1 stands for "none yet".
  st.last_file_index = -1;
  st.last_bf_index = -1;
  c->link_info = info;
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  uint32_t reloc_records = 0;

  st.strings = _vek_string_block_create();
  st.debug_merge_ready = st.strings && vek_hash_init_default(&st.debug_merge, _vek_coff_new_debug_merge_entry,
                                                             sizeof(coff_debug_merge_entry));
  // Releases whatever exists at the time of the call. Pointers still null and the
  // debug_merge_ready flag make it usable from any point, including after parts were released
  // early.
  auto finish = [&](bool ok) {
    if (st.debug_merge_ready) vek_hash_dispose(&st.debug_merge);
    coff_final_free_buffers(&st, true);
    coff_final_free_relocs(&st, reloc_records);
    if (st.strings) _vek_string_block_dispose(st.strings);
    return ok;
  };
  if (!st.debug_merge_ready) return finish(false);
  // The layout must exist before the next step, which reads reloc_start from it.
  if (!output->output_begun && !hooks->compute_file_layout(output)) return finish(false);

  // First pass: counts and maxima.
  const uint64_t reloc_size = hooks->reloc_entry_size;
  // Running file position. Relocations of all sections come first, then all line numbers, and what
  // remains is the start of the symbol table.
  uint64_t position = pe_data(output)->reloc_start;
  bool long_names = false;
  uint32_t section_count = 0;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    ++section_count;
    o->reloc_total = 0;
    o->line_count = 0;
    for (vek_link_order_item *p = o->order_head; p; p = p->next) {
      if (p->kind == VEK_LO_INPUT_SECTION) {
        vek_section_record *s = p->u.input_section;
        s->state |= VEK_SECST_LINKER_MARK;
        if (info->strip_mode == 0 || info->strip_mode == 2) o->line_count += s->line_count;
        if (relocatable) o->reloc_total += s->reloc_total;
        // The contents buffer is shared by all input sections, so it has to hold the largest one,
        // in its size as read or its final size, whichever is greater.
        st.max_contents = std::max(st.max_contents, std::max(s->input_size, s->size));
        st.max_lines = std::max<uint64_t>(st.max_lines, s->line_count);
        st.max_relocs = std::max<uint64_t>(st.max_relocs, s->reloc_total);
      } else if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) {
        // An explicit relocation item in the link order yields exactly one output relocation.
        if (relocatable) ++o->reloc_total;
      }
    }
    if (o->reloc_total != 0) {
      o->flags |= VEK_SECF_RELOC;
      o->reloc_file_offset = position;
      position += o->reloc_total * reloc_size;
      // Space for the extra count record. A section with 0xfffe relocations reserves just that
      // many records, one with 0xffff reserves 0x10000. The test must match the one used when the
      // relocations are written, or the next section's data would be overwritten.
      if (c->is_pe && o->reloc_total >= 0xffff) position += reloc_size;
    }
    // Section names longer than 8 bytes go to the string table. LONG_NAMES makes sure that table
    // is written even when the output has no symbols.
    if (c->long_section_names && std::strlen(o->name) > 8) {
      if (_vek_string_block_intern(st.strings, o->name, false, false) < 0) return finish(false);
      long_names = true;
    }
  }

  int32_t max_target = 0;
  for (vek_section_record *o = output->first_section; o; o = o->next) max_target = std::max(max_target, o->target_index);
  if (relocatable) {
    // The array is indexed by target_index itself, so it needs one slot more than the highest
    // index: a maximum of 5 gives slots 0 to 5.
    reloc_records = static_cast<uint32_t>(std::max<int32_t>(max_target, static_cast<int32_t>(section_count))) + 1;
    st.section_relocs = static_cast<coff_reloc_record *>(vek_heap_alloc_zeroed(reloc_records * sizeof(coff_reloc_record)));
    if (!st.section_relocs) return finish(false);
  }

  // Second pass: line numbers follow the relocations; counts restart.
  uint64_t max_output_relocs = 0;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    if (o->line_count != 0) {
      o->line_file_offset = position;
      // Starts equal to line_file_offset and is kept apart from it, so that it can advance while
      // the section's start stays known.
      o->moving_line_offset = position;
      position += static_cast<uint64_t>(o->line_count) * hooks->line_number_entry_size;
    }
    if (o->reloc_total != 0) {
      // The first pass counts relocations only for a relocatable output, so a nonzero total in
      // another kind of link is an internal error.
      if (!relocatable || o->target_index < 0 || static_cast<uint32_t>(o->target_index) >= reloc_records) {
        _vek_assert_failed(k_cofflink, __LINE__);
      } else {
        coff_reloc_record &r = st.section_relocs[o->target_index];
        // Both arrays are sized by the full count of the first pass. They start zeroed: a null in
        // ENTRIES means that the relocation's symbol index is already final, any other value names
        // the global whose index is filled in at the end.
        r.relocs = static_cast<coff_internal_reloc *>(vek_heap_alloc_zeroed(o->reloc_total * sizeof(coff_internal_reloc)));
        r.entries = static_cast<coff_link_sym **>(vek_heap_alloc_zeroed(o->reloc_total * sizeof(coff_link_sym *)));
        if (!r.relocs || !r.entries) return finish(false);
        max_output_relocs = std::max<uint64_t>(max_output_relocs, o->reloc_total);
      }
    }
    // Whoever stores a relocation in the arrays above must also raise this total, since the final
    // write takes slots 0 to reloc_total - 1.
    o->reloc_total = 0;
    o->line_count = 0;
  }
  c->symtab_offset = position;

  std::vector<vek *> inputs;
  for (vek *file = info->first_input; file && file != output; file = static_cast<vek *>(file->link_ref)) {
    inputs.push_back(file);
    // Cleared on every input, because the section loop below uses it to mark inputs that have been
    // linked.
    file->output_begun = 0;
    uint64_t n = 2;
    if (coff_is_coff_family(file) && file->format == VEK_FORMAT_OBJECT && coff_data(file))
      n = coff_data(file)->raw_entry_count;
    st.max_symbols = std::max(st.max_symbols, n);
  }

  const uint64_t symbol_size = hooks->symbol_entry_size;
  // Checks the multiplication for overflow and never asks for 0 bytes, so a null result always
  // means failure, even when a maximum is 0.
  auto alloc = [](uint64_t count, uint64_t size) -> void * {
    uint64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
      vek_set_error(VEK_ERR_TOO_BIG);
      return nullptr;
    }
    return vek_heap_alloc(bytes ? bytes : 1);
  };
  st.internal_symbols = static_cast<coff_internal_symbol *>(alloc(st.max_symbols, sizeof(coff_internal_symbol)));
  st.sections = static_cast<vek_section_record **>(alloc(st.max_symbols, sizeof(vek_section_record *)));
  st.symbol_indexes = static_cast<int64_t *>(alloc(st.max_symbols, sizeof(int64_t)));
  st.output_symbols = static_cast<unsigned char *>(alloc(st.max_symbols + 1, symbol_size));
  st.line_numbers = static_cast<unsigned char *>(alloc(st.max_lines, hooks->line_number_entry_size));
  st.contents = static_cast<unsigned char *>(alloc(st.max_contents, 1));
  st.external_relocs = static_cast<unsigned char *>(alloc(st.max_relocs, reloc_size));
  // A relocatable link collects its relocations in section_relocs and does without this buffer.
  if (!relocatable) st.internal_relocs = static_cast<coff_internal_reloc *>(alloc(st.max_relocs, sizeof(coff_internal_reloc)));
  if (!st.internal_symbols || !st.sections || !st.symbol_indexes || !st.output_symbols || !st.line_numbers ||
      !st.contents || !st.external_relocs || (!relocatable && !st.internal_relocs))
    return finish(false);
  // From here on this is both the number of entries written and the index of the next one.
  c->raw_entry_count = 0;
  if (hooks->start_final_link && !hooks->start_final_link(output, info)) return finish(false);

  for (vek_section_record *o = output->first_section; o; o = o->next) {
    for (vek_link_order_item *p = o->order_head; p; p = p->next) {
      if (p->kind == VEK_LO_INPUT_SECTION && p->u.input_section->owner &&
          coff_is_coff_family(p->u.input_section->owner)) {
        vek *input = p->u.input_section->owner;
        // The first section of a COFF input met here links that whole file in one go; its
        // remaining sections find the mark set and are passed over.
        if (!hooks->output_started(input)) {
          if (!_vek_coff_link_input_vek(&st, input)) return finish(false);
          input->output_begun = 1;
        }
      } else if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) {
        if (!_vek_coff_reloc_link_order(output, &st, o, p)) return finish(false);
      } else if (!_vek_default_link_order(output, info, o, p)) {
        return finish(false);
      }
    }
  }

  if (info->strip_mode != 3 && info->discard_mode != 3) {
    for (vek *input : inputs) {
      if (coff_is_coff_family(input) || input->format != VEK_FORMAT_OBJECT || !(input->file_flags & VEK_FILE_HAS_SYMS))
        continue;
      if (!coff_final_write_foreign_locals(&st, input)) return finish(false);
    }
  }

  // Called while the scratch buffers and the debug merge table still exist, as the hook is handed
  // the whole state.
  if (hooks->after_final_link && !hooks->after_final_link(output, &st)) return finish(false);

  vek_hash_dispose(&st.debug_merge);
  st.debug_merge_ready = false;
  coff_final_free_buffers(&st, false);

  // Closes the file symbol chain: the last file symbol points to the first global. This has to
  // happen before any global is written, while raw_entry_count is still that index. With the last
  // file symbol at 30 and 52 entries written, entry 30 gets value 52.
  if (st.last_file_index >= 0 && st.last_file.value != c->raw_entry_count) {
    st.last_file.value = c->raw_entry_count;
    unsigned char raw[32] = {};
    hooks->symbol_out(output, &st.last_file, raw);
    if (!coff_final_write_at(output, c->symtab_offset + static_cast<uint64_t>(st.last_file_index) * symbol_size, raw,
                             symbol_size))
      return finish(false);
  }

  if (info->task_link) {
    vek_link_table_walk(info->link_table, _vek_coff_write_task_global, &st);
    if (st.failed) return finish(false);
  }
  vek_link_table_walk(info->link_table, _vek_coff_write_global_sym, &st);
  if (st.failed) return finish(false);
  std::free(st.output_symbols);
  st.output_symbols = nullptr;

  // Has to follow the symbol walks, because only they give the remaining globals the indexes that
  // these relocations store.
  if (relocatable && max_output_relocs != 0) {
    std::vector<unsigned char> raw;
    for (vek_section_record *o = output->first_section; o; o = o->next) {
      if (o->reloc_total == 0 || o->target_index < 0 || static_cast<uint32_t>(o->target_index) >= reloc_records)
        continue;
      coff_reloc_record &r = st.section_relocs[o->target_index];
      if (!r.relocs) continue;
      const bool overflow = c->is_pe && o->reloc_total >= 0xffff;
      raw.assign((o->reloc_total + (overflow ? 1 : 0)) * reloc_size, 0);
      unsigned char *at = raw.data();
      if (overflow) {
        coff_internal_reloc first{};
        // The count includes the extra record itself, so 65535 relocations are stored as 65536.
        first.address = static_cast<uint64_t>(o->reloc_total) + 1;
        hooks->reloc_out(output, &first, at);
        at += reloc_size;
      }
      for (uint32_t i = 0; i < o->reloc_total; ++i, at += reloc_size) {
        // Works on a copy; the collected array keeps its unresolved index.
        coff_internal_reloc rel = r.relocs[i];
        if (r.entries[i]) {
          // An entry a relocation needs was written; one that was not
          // leaves the section unwritten and the link failed.
          if (r.entries[i]->symtab_index < 0) {
            _vek_assert_failed(k_cofflink, __LINE__);
            vek_set_error(VEK_ERR_BAD_VALUE);
            return finish(false);
          }
          rel.symbol_index = r.entries[i]->symtab_index;
        }
        hooks->reloc_out(output, &rel, at);
      }
      if (!coff_final_write_at(output, o->reloc_file_offset, raw.data(), raw.size())) return finish(false);
    }
  }
  coff_final_free_relocs(&st, reloc_records);

  coff_link_table *table = coff_link_table_of(info);
  if (table->stab_state.stabstr && !_vek_stabs_emit_strings(output, &table->stab_state)) return finish(false);

  // The string table directly follows the last symbol. Its leading size field counts its own 4
  // bytes, so 20 bytes of strings store 24. The block writer is given no position and continues
  // where the size field ended, so nothing may move the file position between the two writes.
  if (c->raw_entry_count != 0 || long_names) {
    const uint64_t at = c->symtab_offset + c->raw_entry_count * symbol_size;
    unsigned char size_bytes[4];
    output->target->hdr_store_32(_vek_string_block_size(st.strings) + 4, size_bytes);
    if (!coff_final_write_at(output, at, size_bytes, 4) || !_vek_string_block_write(output, st.strings))
      return finish(false);
    c->strings_written = true;
  }
  output->symbol_count = 0;
  return finish(true);
}
