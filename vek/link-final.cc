// The generic final link: the output symbol table made from the inputs'
// symbols and the link table under the front end's strip and discard
// settings, the relocation arrays of a relocatable output, and the writing
// of every link order of every output section (relocated input sections, fill
// patterns, relocations made from nothing). Also the generic relocation of
// one input section, used by the formats' relocated_section_bytes slot, and
// the remaining generic and refusing link slots.
//
// Traps: a symbol read from an input may be replaced by the entry's
// output_symbol in the input's own array; a section is out of the output
// when its neighbours no longer point at it; the relocation arrays of a
// relocatable output are sized exactly, so every writer checks the count.
#include <cstdlib>
#include <cstring>

#include "vek/compress.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/syms.h"

// ---------------------------------------------------------------------------
// Link orders

vek_link_order_item *vek_new_link_order_item(vek *output, vek_section_record *section) {
  // Items are appended at the tail, so they are written in the order they were made. The caller
  // must set a real kind: an item left at VEK_LO_NONE aborts in _vek_default_link_order.
  auto *item = static_cast<vek_link_order_item *>(vek_pool_alloc_zeroed(output, sizeof(vek_link_order_item)));
  if (!item) return nullptr;
  item->kind = VEK_LO_NONE;
  if (section->order_tail)
    section->order_tail->next = item;
  else
    section->order_head = item;
  section->order_tail = item;
  return item;
}

uint32_t _vek_count_reloc_link_orders(vek_link_order_item *first) {
  uint32_t n = 0;
  for (vek_link_order_item *p = first; p; p = p->next)
    if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// The output symbol table

namespace {

// A section is still in the output when its neighbours point at it.
bool link_section_listed(vek *output, const vek_section_record *s) {
  // The last section has no successor to ask, so it is compared with the output's own tail
  // pointer.
  return s->next ? s->next->prev == s : output->last_section == s;
}

// Selects the symbols whose meaning may depend on other inputs. A plain local symbol in an
// ordinary section answers false and is spared the table lookup.
bool link_resolved_kind(const vek_symbol_record *s) {
  return (s->flags & (VEK_SYM_INDIRECT | VEK_SYM_WARNING | VEK_SYM_GLOBAL | VEK_SYM_CONSTRUCTOR | VEK_SYM_WEAK)) ||
         vek_is_undefined_section(s->section) || vek_is_common_section(s->section) ||
         vek_is_indirect_section(s->section);
}

// Only a table of kind 0 holds entries of the larger generic type; casting an entry of another
// table would read past its real fields. Callers take null as "no output symbol and no written
// mark".
vek_generic_link_sym *link_generic(vek_link_params *params, vek_link_sym *h) {
  return h && params->link_table && params->link_table->kind == 0 ? reinterpret_cast<vek_generic_link_sym *>(h)
                                                                   : nullptr;
}

// The link entry that resolves the input symbol S (an undefined symbol under
// the "__wrap_" rules), or null.
vek_link_sym *link_entry_of(vek *file, vek_link_params *params, vek_symbol_record *s) {
  // An entry stored on the symbol itself is used first, and the lookup by name is the fallback. A
  // constructor symbol without a stored entry gets null, since its name is not looked up.
  auto *h = static_cast<vek_link_sym *>(s->user_data.p);
  if (!h && !(s->flags & VEK_SYM_CONSTRUCTOR)) {
    if (vek_is_undefined_section(s->section))
      h = vek_link_find_wrapped(file, params, s->name, false, false, true);
    else
      h = vek_link_table_find(params->link_table, s->name, false, false, true);
  }
  return h;
}

// Rewrites the input's symbol in place with what the link decided. Entries that are still
// undefined, new or warnings leave the symbol as it was read, unlike set_symbol_from_hash, which
// also handles undefined and new entries.
void link_resolve_symbol(vek_symbol_record *s, vek_link_sym *h) {
  switch (h->kind) {
    case VEK_LS_UNDEF_WEAK:
      s->flags |= VEK_SYM_WEAK;
      break;
    case VEK_LS_INDIRECT:
      // Follows aliases and warnings to the entry behind them, stopping at one that points at
      // itself. If no definition is found there, the symbol stays as read; otherwise it takes the
      // target's section and value and comes out as a strong global.
      h = h->u2.target;
      while (h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING) && h->u2.target != h) h = h->u2.target;
      if (!h || (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK)) break;
      [[fallthrough]];
    case VEK_LS_DEFINED:
      s->flags |= VEK_SYM_GLOBAL;
      s->flags &= ~uint32_t(VEK_SYM_WEAK | VEK_SYM_CONSTRUCTOR);
      s->section = h->u2.section;
      s->value = h->u3.value;
      break;
    case VEK_LS_DEF_WEAK:
      s->flags |= VEK_SYM_WEAK;
      s->flags &= ~uint32_t(VEK_SYM_CONSTRUCTOR);
      s->section = h->u2.section;
      s->value = h->u3.value;
      break;
    case VEK_LS_COMMON:
      s->flags |= VEK_SYM_GLOBAL;
      // For a common symbol the value field carries the size. An input that only referred to the
      // symbol still has it in the undefined section, so it is moved to the common one.
      s->value = h->u3.size;
      if (!vek_is_common_section(s->section)) {
        VEK_ASSERT(vek_is_undefined_section(s->section));
        s->section = &vek_common_section;
      }
      break;
    default:
      break;
  }
}

// CHOICE_LATER leaves the symbol to the walk over the link table after all inputs are done; during
// the pass over the inputs it is skipped just like a dropped one.
enum link_choice { CHOICE_DROP, CHOICE_WRITE, CHOICE_LATER };

// Mode 1 keeps local symbols, mode 2 drops those the target regards as local labels, and mode 0
// does so only for mergeable sections in a non-relocatable link. For example, a local label in a
// merged string section goes under mode 0, but stays with relocatable output. Other modes drop
// them all.
link_choice link_local_choice(vek *output, vek_link_params *params, vek_symbol_record *s) {
  if (s->flags & VEK_SYM_WARNING) return CHOICE_DROP;
  switch (params->discard_mode) {
    case 1:
      return CHOICE_WRITE;
    case 0:
      if (params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE || !s->section || !(s->section->flags & VEK_SECF_MERGE))
        return CHOICE_WRITE;
      [[fallthrough]];
    case 2:
      return vek_symbol_is_local_label(s->owner ? s->owner : output, s) ? CHOICE_DROP : CHOICE_WRITE;
    default:
      return CHOICE_DROP;
  }
}

bool link_keep_name(vek_link_params *params, const char *name) {
  return params->keep_names && name && vek_hash_find(params->keep_names, name, false, false) != nullptr;
}

// Decides by the first rule that fits, so the order matters. A kept symbol that is not global-like
// passes before stripping is looked at. The remaining rules see only symbols that survived strip
// modes 2 and 3.
link_choice link_select(vek *output, vek_link_params *params, vek *file, vek_symbol_record *s) {
  const uint32_t global_like = VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE;
  if ((s->flags & VEK_SYM_KEEP) && !(s->flags & global_like)) return CHOICE_WRITE;
  if (!(s->flags & VEK_SYM_KEEP)) {
    if (params->strip_mode == 3) return CHOICE_DROP;
    if (params->strip_mode == 2 && !link_keep_name(params, s->name)) return CHOICE_DROP;
  }
  // Global-like symbols wait for the table walk so that several files naming one symbol produce a
  // single output entry. The owner test is needed because the record may have been replaced by the
  // one of another file.
  if (s->flags & global_like)
    return (s->owner == file && (s->flags & VEK_SYM_NOT_AT_END)) ? CHOICE_WRITE : CHOICE_LATER;
  if (vek_is_indirect_section(s->section)) return CHOICE_DROP;
  if (s->flags & VEK_SYM_DEBUGGING) return params->strip_mode == 0 ? CHOICE_WRITE : CHOICE_DROP;
  if (vek_is_undefined_section(s->section) || vek_is_common_section(s->section)) return CHOICE_DROP;
  if (s->flags & VEK_SYM_LOCAL) return link_local_choice(output, params, s);
  if (s->flags & VEK_SYM_CONSTRUCTOR) return params->strip_mode == 3 ? CHOICE_DROP : CHOICE_WRITE;
  if (s->flags == 0 && s->section && s->section->owner &&
      (s->section->owner->file_flags & VEK_FILE_PLUGIN_OBJECT))
    return CHOICE_DROP;
  // A symbol that fits no rule (a crafted binding, say) is treated as a
  // local symbol rather than ending the process.
  return link_local_choice(output, params, s);
}

// The walk's own result is not looked at, so an error inside the callback travels back through the
// failed field.
struct link_globals_data {
  vek *output;
  vek_link_params *params;
  uint64_t *allocated;
  bool failed;
};

// Writes the globals that the pass over the inputs left out. If one file defines foo and another
// refers to it, both choose CHOICE_LATER, and the entry yields one foo here. The written mark, set
// in that pass or here, prevents a second copy.
bool link_write_global(vek_link_sym *h, void *data) {
  auto *d = static_cast<link_globals_data *>(data);
  vek_generic_link_sym *g = link_generic(d->params, h);
  if (!g) return true;
  if (g->written) return true;
  g->written = 1;
  if (d->params->strip_mode == 3 || (d->params->strip_mode == 2 && !link_keep_name(d->params, h->root.string)))
    return true;
  vek_symbol_record *s = g->output_symbol;
  // No input supplied a record for this entry, so the output's target makes an empty one. Its
  // flags start at zero, and set_symbol_from_hash then fills in the section and value.
  if (!s) {
    s = d->output->target->new_symbol(d->output);
    if (!s) {
      d->failed = true;
      return false;
    }
    s->name = h->root.string;
    s->flags = 0;
  }
  set_symbol_from_hash(s, h);
  s->flags |= VEK_SYM_GLOBAL;
  if (!_vek_link_add_output_symbol(d->output, d->allocated, s)) {
    d->failed = true;
    return false;
  }
  return true;
}

// Works in two passes: first each input's symbols in file order, then the globals of the link
// table. The final null entry ends the array without being counted.
bool link_output_symbols(vek *output, vek_link_params *params, uint64_t *allocated) {
  // The inputs chain through link_ref; a linker output keeps its link table
  // there, so the chain ends at it.
  for (vek *file = params->first_input; file; file = file->is_linker_output ? nullptr : static_cast<vek *>(file->link_ref)) {
    if (!vek_link_load_file_symbols(file)) return false;
    if (params->object_symbols_section) {
      for (vek_section_record *sec = file->first_section; sec; sec = sec->next) {
        // Each file that contributes to the chosen section gets one local symbol bearing its file
        // name, attached to the first such section; the break prevents further ones.
        if (sec->out_section != params->object_symbols_section) continue;
        vek_symbol_record *fs = file->target->new_symbol(file);
        if (!fs) return false;
        fs->name = file->file_name;
        fs->value = 0;
        fs->flags = VEK_SYM_LOCAL | VEK_SYM_FILE;
        fs->section = sec;
        if (!_vek_link_add_output_symbol(output, allocated, fs)) return false;
        break;
      }
    }
    vek_symbol_record **symbols = file->out_symbols;
    for (uint32_t i = 0; i < file->symbol_count; ++i) {
      vek_symbol_record *s = symbols[i];
      if (!s) continue;
      if (!s->section) s->section = &vek_undefined_section;
      vek_link_sym *h = nullptr;
      if (link_resolved_kind(s)) {
        h = link_entry_of(file, params, s);
        if (h) {
          vek_generic_link_sym *g = link_generic(params, h);
          // Replacing the slot in the input's array makes later users of that array, its
          // relocations among them, refer to the one shared record. This is limited to inputs of
          // the output's own target, whose symbol records have the same form.
          if (g && g->output_symbol && output->target == file->target) {
            symbols[i] = g->output_symbol;
            s = g->output_symbol;
          }
          // A new entry cannot resolve anything; the symbol stays as read.
          if (h->kind != VEK_LS_NEW) link_resolve_symbol(s, h);
        }
      }
      if (link_select(output, params, file, s) != CHOICE_WRITE) continue;
      // A symbol whose output section has been unlinked from the output would refer to something
      // that is not written, so it is left out. Absolute sections are exempt because they are not
      // on the section list.
      if (s->section && !vek_is_absolute_section(s->section) && s->section->out_section &&
          !vek_is_absolute_section(s->section->out_section) && s->section->out_section->owner == output &&
          !link_section_listed(output, s->section->out_section))
        continue;
      if (!_vek_link_add_output_symbol(output, allocated, s)) return false;
      // Set only after the symbol really went out; the table walk then passes over this entry.
      if (vek_generic_link_sym *g = link_generic(params, h)) g->written = 1;
    }
  }
  link_globals_data d{output, params, allocated, false};
  if (params->link_table) vek_link_table_walk(params->link_table, link_write_global, &d);
  if (d.failed) return false;
  return _vek_link_add_output_symbol(output, allocated, nullptr);
}

// Relocations a link order contributes to a relocatable output.
bool link_count_relocs(vek_section_record *os, uint64_t *total) {
  for (vek_link_order_item *p = os->order_head; p; p = p->next) {
    if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC) {
      ++*total;
    } else if (p->kind == VEK_LO_INPUT_SECTION && p->u.input_section) {
      vek_section_record *is = p->u.input_section;
      vek *in = is->owner;
      if (!in) continue;
      // The relocations are read here just to be counted and the array is freed again; they are
      // read a second time when the section is written. The count becomes the exact capacity of
      // the output's array.
      int64_t bytes = in->target->reloc_storage_bound(in, is);
      if (bytes < 0) return false;
      if (bytes == 0) continue;
      auto **relocs = static_cast<vek_reloc **>(vek_heap_alloc((uint64_t)bytes));
      if (!relocs) return false;
      if (!vek_link_load_file_symbols(in)) {
        std::free(relocs);
        return false;
      }
      int64_t n = in->target->fill_reloc_table(in, is, relocs, in->out_symbols);
      std::free(relocs);
      if (n < 0) return false;
      VEK_ASSERT((uint64_t)n == is->reloc_total);
      *total += (uint64_t)n;
    }
  }
  return true;
}

}  // namespace

// Overwrites the symbol with the state of its entry. Aliases and warnings are not followed and
// leave the symbol unchanged, so a caller wanting the target must resolve it first.
void set_symbol_from_hash(vek_symbol_record *s, vek_link_sym *h) {
  switch (h->kind) {
    case VEK_LS_NEW:
      // An entry nothing ever defined or referenced is expected only for constructor symbols.
      // Without a section, the symbol becomes a constructor at absolute address 0.
      if (s->section) {
        VEK_ASSERT(s->flags & VEK_SYM_CONSTRUCTOR);
      } else {
        s->flags |= VEK_SYM_CONSTRUCTOR;
        s->section = &vek_absolute_section;
        s->value = 0;
      }
      break;
    case VEK_LS_UNDEFINED:
      s->section = &vek_undefined_section;
      s->value = 0;
      break;
    case VEK_LS_UNDEF_WEAK:
      s->section = &vek_undefined_section;
      s->value = 0;
      s->flags |= VEK_SYM_WEAK;
      break;
    case VEK_LS_DEFINED:
      s->section = h->u2.section;
      s->value = h->u3.value;
      break;
    case VEK_LS_DEF_WEAK:
      s->section = h->u2.section;
      s->value = h->u3.value;
      s->flags |= VEK_SYM_WEAK;
      break;
    case VEK_LS_COMMON:
      s->value = h->u3.size;
      // A symbol already in some common section keeps it, which preserves a target's special
      // common sections.
      if (!vek_is_common_section(s->section)) {
        VEK_ASSERT(!s->section || vek_is_undefined_section(s->section));
        s->section = &vek_common_section;
      }
      break;
    default:
      break;
  }
}

// Appends to an array that doubles when full: 124 slots, then 248, then 496. The caller's
// allocated count must start at 0 together with a null array. A null symbol takes a slot but is
// not counted, so a symbol added afterwards would overwrite it. Targets without symbol tables
// store nothing and succeed.
bool _vek_link_add_output_symbol(vek *output, uint64_t *allocated, vek_symbol_record *symbol) {
  if (!(output->target->allowed_file_flags & VEK_FILE_HAS_SYMS)) return true;
  if (output->symbol_count >= *allocated) {
    uint64_t n = *allocated ? *allocated * 2 : 124;
    auto **grown =
        static_cast<vek_symbol_record **>(vek_heap_resize(output->out_symbols, n * sizeof(vek_symbol_record *)));
    if (!grown) return false;
    output->out_symbols = grown;
    *allocated = n;
  }
  output->out_symbols[output->symbol_count] = symbol;
  if (symbol) ++output->symbol_count;
  return true;
}

// The order of the phases matters: symbols go first because relocation link orders need to know
// which globals were written, and the relocation arrays must exist before the loop that writes the
// sections fills them.
bool _vek_generic_link_finish(vek *output, vek_link_params *params) {
  output->out_symbols = nullptr;
  output->symbol_count = 0;
  uint64_t allocated = 0;

  // Marks each input section that some link order places in the output, before the symbols are
  // chosen.
  for (vek_section_record *os = output->first_section; os; os = os->next)
    for (vek_link_order_item *p = os->order_head; p; p = p->next)
      if (p->kind == VEK_LO_INPUT_SECTION && p->u.input_section) p->u.input_section->state |= VEK_SECST_LINKER_MARK;

  if (!link_output_symbols(output, params, &allocated)) return false;

  if (params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) {
    for (vek_section_record *os = output->first_section; os; os = os->next) {
      uint64_t total = 0;
      if (!link_count_relocs(os, &total)) return false;
      if (total == 0) continue;
      // Both the running count and the capacity of a section are 32 bits wide, so a larger total
      // has to be refused before the cast.
      if (total > 0xffffffffu) {
        vek_set_error(VEK_ERR_TOO_BIG);
        return false;
      }
      os->out_relocs = static_cast<vek_reloc **>(vek_pool_alloc_zeroed(output, total * sizeof(vek_reloc *)));
      if (!os->out_relocs) return false;
      os->flags |= VEK_SECF_RELOC;
      // From here reloc_total serves as the fill position: it restarts at 0 and grows as each
      // relocation is stored, up to out_reloc_capacity.
      os->reloc_total = 0;
      os->out_reloc_capacity = (uint32_t)total;
    }
  }

  // Input sections are written with generic set, because link_output_symbols has already resolved
  // their symbols. Any failed item ends the link.
  for (vek_section_record *os = output->first_section; os; os = os->next) {
    for (vek_link_order_item *p = os->order_head; p; p = p->next) {
      bool ok;
      if (p->kind == VEK_LO_INPUT_SECTION)
        ok = _vek_link_write_input_section(output, params, os, p, true);
      else if (p->kind == VEK_LO_SECTION_RELOC || p->kind == VEK_LO_SYMBOL_RELOC)
        ok = _vek_generic_reloc_link_order(output, params, os, p);
      else
        ok = _vek_default_link_order(output, params, os, p);
      if (!ok) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing link orders

bool _vek_link_write_input_section(vek *output, vek_link_params *params, vek_section_record *os,
                                   vek_link_order_item *item, bool generic) {
  if (!(os->flags & VEK_SECF_CONTENTS)) {
    VEK_ASSERT(os->flags & VEK_SECF_CONTENTS);
    vek_set_error(VEK_ERR_NO_CONTENTS);
    return false;
  }
  vek_section_record *is = item->u.input_section;
  // An empty section contributes no bytes and counts as written.
  if (!is || is->size == 0) return true;
  // The bytes are placed by the section's own offset, so a link order that disagrees about
  // section, offset or size would land in the wrong spot. The assertions report which part
  // differs; the error return is what stops the write.
  if (is->out_section != os || item->offset != is->out_offset || item->size != is->size) {
    VEK_ASSERT(is->out_section == os);
    VEK_ASSERT(item->offset == is->out_offset);
    VEK_ASSERT(item->size == is->size);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  vek *in = is->owner;
  // The input's relocations have to be carried into the output, but no array was set up for them,
  // so going on would lose them.
  if (params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE && (is->flags & VEK_SECF_RELOC) && is->reloc_total > 0 &&
      !os->out_relocs) {
    _vek_report_error("attempt to do relocatable link with %s input and %s output", in->target->target_name,
                      output->target->target_name);
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  // Callers outside the generic link have not run link_output_symbols, so the input's symbols are
  // brought up to date from the link table here, before they are used for relocating.
  if (!generic) {
    if (!vek_link_load_file_symbols(in)) return false;
    for (uint32_t i = 0; i < in->symbol_count; ++i) {
      vek_symbol_record *s = in->out_symbols[i];
      if (!s || !s->section || !link_resolved_kind(s)) continue;
      vek_link_sym *h = link_entry_of(in, params, s);
      if (h) set_symbol_from_hash(s, h);
    }
  }

  // Section offsets count address units, file positions count octets. With 2 octets per unit, an
  // out_offset of 0x10 becomes place 0x20.
  uint32_t opu = vek_octets_per_unit(output, os);
  uint64_t place = is->out_offset * opu;
  // The bytes of a group section come from the output section's own contents and are not relocated
  // from the input. Only a single input at offset 0 fits this scheme.
  if ((os->flags & VEK_SECF_GROUP) && !(os->flags & VEK_SECF_LINKER_CREATED)) {
    if (!output->output_begun) {
      // Writing one zero byte makes the output begin, after which the group's contents are
      // expected to be present; the real bytes overwrite it below.
      static const unsigned char zero = 0;
      if (!vek_section_put_bytes(output, os, &zero, 0, 1)) return false;
    }
    if (!os->contents || is->out_offset != 0) {
      VEK_ASSERT(os->contents != nullptr);
      VEK_ASSERT(is->out_offset == 0);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    return vek_section_put_bytes(output, os, os->contents, place, is->size);
  }

  vek *owner = in ? in : output;
  // Passing null for the buffer makes the slot supply its own heap block, which this function
  // frees after writing. A null result means failure, and the error is already set by the slot.
  unsigned char *data = owner->target->relocated_section_bytes(
      output, params, item, nullptr, params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE, in ? in->out_symbols : nullptr);
  if (!data) return false;
  bool ok = vek_section_put_bytes(output, os, data, place, is->size);
  std::free(data);
  return ok;
}

// Handles input sections and fills; relocation items and items without a kind abort, so the caller
// has to route those elsewhere.
bool _vek_default_link_order(vek *output, vek_link_params *params, vek_section_record *os,
                             vek_link_order_item *item) {
  switch (item->kind) {
    case VEK_LO_INPUT_SECTION:
      return _vek_link_write_input_section(output, params, os, item, false);
    case VEK_LO_FILL: {
      if (!(os->flags & VEK_SECF_CONTENTS)) {
        VEK_ASSERT(os->flags & VEK_SECF_CONTENTS);
        vek_set_error(VEK_ERR_NO_CONTENTS);
        return false;
      }
      uint64_t size = item->size;
      if (size == 0) return true;
      const unsigned char *pattern = item->u.fill.fill_bytes;
      uint32_t fill_size = item->u.fill.fill_size;
      unsigned char *made = nullptr;
      // Without a pattern the architecture supplies the filler, told the byte order and whether
      // the section holds code. An architecture without such a hook makes this an error.
      if (fill_size == 0 || !pattern) {
        const vek_arch_record *arch = vek_arch_record_of(output);
        if (!arch || !arch->fill_hook) {
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        made = static_cast<unsigned char *>(arch->fill_hook(size, params->big_endian, (os->flags & VEK_SECF_CODE) != 0));
        if (!made) return false;
      } else if (fill_size < size) {
        made = static_cast<unsigned char *>(vek_heap_alloc(size));
        if (!made) return false;
        if (fill_size == 1) {
          std::memset(made, pattern[0], size);
        } else {
          uint64_t at = 0;
          // Whole copies first, then the cut-off rest: a 3-byte pattern for 8 bytes is copied at 0
          // and 3, and its first 2 bytes fill 6 and 7.
          while (size - at >= fill_size) {
            std::memcpy(made + at, pattern, fill_size);
            at += fill_size;
          }
          if (at < size) std::memcpy(made + at, pattern, size - at);
        }
      }
      // When the pattern is at least as long as the gap, it is written directly and nothing was
      // allocated; the free below then receives null, which does nothing.
      const unsigned char *bytes = made ? made : pattern;
      bool ok = vek_section_put_bytes(output, os, bytes, item->offset * vek_octets_per_unit(output, os), size);
      std::free(made);
      return ok;
    }
    default:
      VEK_INTERNAL_ABORT();
  }
}

bool _vek_generic_reloc_link_order(vek *output, vek_link_params *params, vek_section_record *os,
                                   vek_link_order_item *item) {
  // Such items make sense only with relocatable output whose array was already sized by
  // _vek_generic_link_finish.
  if (params->output_kind != VEK_LINK_OUTPUT_RELOCATABLE || !os->out_relocs) VEK_INTERNAL_ABORT();
  vek_link_order_reloc *lr = item->u.reloc;
  if (!lr) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Taken from the output's pool because the record is stored in the section's relocation array
  // and has to live as long as the output.
  auto *r = static_cast<vek_reloc *>(vek_pool_alloc_zeroed(output, sizeof(vek_reloc)));
  if (!r) return false;
  r->address = item->offset;
  r->howto = vek_howto_for_code(output, lr->code);
  if (!r->howto) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  const char *target_name;
  if (item->kind == VEK_LO_SECTION_RELOC) {
    vek_section_record *ts = lr->target.section;
    // A relocation refers to its symbol through a pointer to a slot, so a section without its own
    // slot lends the address of its symbol field.
    vek_symbol_record **slot = ts ? (ts->symbol_slot ? ts->symbol_slot : &ts->symbol) : nullptr;
    if (!slot || !*slot) {
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    r->symbol_slot = slot;
    target_name = ts->name;
  } else {
    target_name = lr->target.name;
    vek_link_sym *h = vek_link_find_wrapped(output, params, target_name, false, false, true);
    vek_generic_link_sym *g = link_generic(params, h);
    // The name must belong to a global that has its own output record and was handled in the
    // symbol pass; otherwise the relocation would have nothing to refer to.
    if (!g || !g->written || !g->output_symbol) {
      if (params->callbacks->on_unattached_reloc)
        params->callbacks->on_unattached_reloc(params, target_name, nullptr, nullptr, 0);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    auto **slot = static_cast<vek_symbol_record **>(vek_pool_alloc(output, sizeof(vek_symbol_record *)));
    if (!slot) return false;
    *slot = g->output_symbol;
    r->symbol_slot = slot;
  }
  // Formats that keep the addend in the section get it written into the field, and the record's
  // addend becomes 0 so that it is not added twice. An addend of 0x10 thus ends up either in the
  // bytes or in the record, not in both.
  if (r->howto->addend_in_place) {
    uint32_t size = r->howto->size_bytes;
    auto *buf = static_cast<unsigned char *>(vek_heap_alloc_zeroed(size ? size : 1));
    if (!buf) return false;
    vek_reloc_result rr = _vek_relocate_contents(r->howto, output, lr->addend, buf);
    // Overflow is left to the callback and the field is still written; any other failure for a
    // field built from zeros aborts.
    if (rr == VEK_RS_OVERFLOW) {
      if (params->callbacks->on_reloc_overflow)
        params->callbacks->on_reloc_overflow(params, nullptr, target_name, r->howto->name, lr->addend, nullptr,
                                             nullptr, 0);
    } else if (rr != VEK_RS_OK) {
      std::free(buf);
      VEK_INTERNAL_ABORT();
    }
    bool ok = vek_section_put_bytes(output, os, buf, item->offset * vek_octets_per_unit(output, os), size);
    std::free(buf);
    if (!ok) return false;
    r->addend = 0;
  } else {
    r->addend = lr->addend;
  }
  if (os->reloc_total >= os->out_reloc_capacity) {
    // More relocation link orders than were counted: the array is full.
    VEK_ASSERT(os->reloc_total < os->out_reloc_capacity);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  os->out_relocs[os->reloc_total++] = r;
  return true;
}

// ---------------------------------------------------------------------------
// Relocating one input section

unsigned char *vek_generic_relocated_section_bytes(vek *output, vek_link_params *params, vek_link_order_item *item,
                                                   unsigned char *data, bool relocatable,
                                                   vek_symbol_record **symbols) {
  // Returns the section's bytes with relocations applied, or null on failure. The bytes are in the
  // caller's buffer, if it gave one and it was used, or in a heap block that the caller must free.
  vek_section_record *is = item->u.input_section;
  if (!is || !is->owner) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  vek *in = is->owner;
  int64_t bytes = in->target->reloc_storage_bound(in, is);
  if (bytes < 0) return nullptr;
  unsigned char *given = data;
  if (!vek_load_section_contents(in, is, &data) || !data) return nullptr;
  auto release_data = [&]() {
    // Only a block obtained here is freed on failure; a buffer passed in remains the caller's.
    if (data != given) std::free(data);
  };
  // Without relocations the loaded contents are already the final bytes.
  if (bytes == 0) return data;

  auto **relocs = static_cast<vek_reloc **>(vek_heap_alloc((uint64_t)bytes));
  if (!relocs) {
    release_data();
    return nullptr;
  }
  int64_t count = in->target->fill_reloc_table(in, is, relocs, symbols);
  if (count < 0) {
    std::free(relocs);
    release_data();
    return nullptr;
  }
  // The reader's count cannot exceed the array it was given.
  if ((uint64_t)count > (uint64_t)bytes / sizeof(vek_reloc *)) count = (int64_t)((uint64_t)bytes / sizeof(vek_reloc *));

  const vek_link_callbacks *cb = params->callbacks;
  bool failed = false;
  uint32_t opu = vek_octets_per_unit(in, is);
  for (int64_t i = 0; i < count && !failed; ++i) {
    vek_reloc *r = relocs[i];
    if (!r) continue;
    vek_symbol_record *sym = r->symbol_slot ? *r->symbol_slot : nullptr;
    if (!sym) {
      if (cb->emit_error)
        cb->emit_error("%X%P: %pB(%pA): error: relocation for offset %V has no value\n", output, is, r->address);
      vek_set_error(VEK_ERR_BAD_VALUE);
      failed = true;
      break;
    }
    vek_section_record *ss = sym->section;
    vek_reloc_result result;
    const char *message = nullptr;
    // A section that was dropped from the link has the absolute section as its output section.
    // Merged sections and those used just for their symbols can look the same without being
    // dropped, so they are excluded.
    bool discarded = ss && !vek_is_absolute_section(ss) && ss->out_section == &vek_absolute_section &&
                     vek_section_info_kind(ss) != VEK_SEC_INFO_MERGE &&
                     vek_section_info_kind(ss) != VEK_SEC_INFO_JUST_SYMS;
    // Applies when the output handle is also the first input: debugging data may then refer to
    // undefined symbols without raising an error for each.
    bool debug_undefined =
        ss && vek_is_undefined_section(ss) && (is->flags & VEK_SECF_DEBUGGING) && params->first_input == output;
    if (discarded || debug_undefined) {
      // The field is cleared so that no stale offset into the missing section remains. The record
      // is turned into an unused relocation against the absolute section, so a relocatable output
      // that keeps it carries no reference to the lost symbol.
      if (r->howto) _vek_reloc_field_clear(r->howto, in, is, data, r->address * opu);
      r->symbol_slot = &vek_absolute_section.symbol;
      r->addend = 0;
      r->howto = &vek_howto_unused;
      result = VEK_RS_OK;
    } else {
      result = vek_reloc_apply(in, r, data, is, relocatable ? output : nullptr, &message);
    }
    // Relocatable output keeps the relocation, adjusted or neutralised above, for the output
    // section. The capacity test stops the store from running past the array sized in
    // _vek_generic_link_finish.
    if (relocatable && is->out_section) {
      vek_section_record *os = is->out_section;
      if (os->out_relocs && os->reloc_total < os->out_reloc_capacity)
        os->out_relocs[os->reloc_total++] = r;
    }
    const char *name = sym->name ? sym->name : "";
    const char *howto_name = r->howto && r->howto->name ? r->howto->name : "";
    // Overflow, undefined and dangerous results go to the front end's callbacks and the loop
    // continues, so one link can report many of them. Out of range and unsupported results set an
    // error and make the whole call return null.
    switch (result) {
      case VEK_RS_OK:
        break;
      case VEK_RS_OVERFLOW:
        if (cb->on_reloc_overflow)
          cb->on_reloc_overflow(params, nullptr, name, howto_name, r->addend, in, is, r->address);
        break;
      case VEK_RS_UNDEFINED:
        if (cb->on_undefined_symbol) cb->on_undefined_symbol(params, name, in, is, r->address, true);
        break;
      case VEK_RS_DANGEROUS:
        VEK_ASSERT(message != nullptr);
        if (cb->on_reloc_dangerous) cb->on_reloc_dangerous(params, message ? message : "", in, is, r->address);
        break;
      case VEK_RS_OUT_OF_RANGE:
        if (cb->emit_error) cb->emit_error("%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n", output, is, r);
        vek_set_error(VEK_ERR_BAD_VALUE);
        failed = true;
        break;
      case VEK_RS_UNSUPPORTED:
        if (cb->emit_error) cb->emit_error("%X%P: %pB(%pA): relocation \"%pR\" is not supported\n", output, is, r);
        vek_set_error(VEK_ERR_BAD_VALUE);
        failed = true;
        break;
      default:
        if (cb->emit_error)
          cb->emit_error("%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n", output, is, r,
                         (unsigned)result);
        break;
    }
  }
  // Only the array of pointers is freed. The records it pointed to are left alone, since the
  // output section's array may now hold them.
  std::free(relocs);
  if (failed) {
    release_data();
    return nullptr;
  }
  return data;
}

// ---------------------------------------------------------------------------
// Generic slot defaults

int _vek_default_header_size_zero(vek *, vek_link_params *) { return 0; }

// Reports the conflict with relocatable output through the callback, then succeeds. Setting again
// to false tells the caller that no further round is needed.
bool vek_generic_relax_nothing(vek *, vek_section_record *, vek_link_params *params, bool *again) {
  if (params->output_kind == VEK_LINK_OUTPUT_RELOCATABLE && params->callbacks && params->callbacks->emit_error)
    params->callbacks->emit_error("%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

// Answers no without setting an error, unlike the refusing variant further down.
bool _vek_default_no_split(vek *, vek_section_record *) { return false; }

bool vek_generic_gc_nothing(vek *, vek_link_params *) { return true; }

bool vek_generic_section_flags_unsupported(vek_link_params *, void *flag_filter, vek_section_record *) {
  // Sections are accepted as long as no filter was given; a filter cannot be honoured here, so it
  // is reported and refused.
  if (flag_filter) {
    _vek_report_error("INPUT_SECTION_FLAGS are not supported");
    return false;
  }
  return true;
}

bool vek_generic_merge_nothing(vek *, vek_link_params *) { return true; }

// Shared by the slots of formats that cannot link: each refusal leaves VEK_ERR_INVALID_OPERATION
// behind.
static bool nolink_refuse() {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

bool _vek_nolink_shrink_refuse(vek *, vek_section_record *, vek_link_params *, bool *) { return nolink_refuse(); }
bool _vek_nolink_section_flags_refuse(vek_link_params *, void *, vek_section_record *) { return nolink_refuse(); }
// The false returned here looks the same as "not a group member"; only the error code tells the
// two apart.
bool _vek_nolink_group_member_refuse(vek *, const vek_section_record *) { return nolink_refuse(); }
bool _vek_nolink_drop_group_refuse(vek *, vek_section_record *) { return nolink_refuse(); }
bool _vek_nolink_split_refuse(vek *, vek_section_record *) { return nolink_refuse(); }
bool _vek_nolink_once_only_refuse(vek *, vek_section_record *, vek_link_params *) { return nolink_refuse(); }
bool _vek_nolink_common_refuse(vek *, vek_link_params *, vek_link_sym *) { return nolink_refuse(); }
unsigned char *_vek_nolink_relocated_bytes_refuse(vek *, vek_link_params *, vek_link_order_item *, unsigned char *,
                                                  bool, vek_symbol_record **) {
  // Called just to set the error; the false it returns is dropped because this slot signals
  // failure with null.
  nolink_refuse();
  return nullptr;
}
const char *_vek_nolink_group_signature_refuse(vek *, const vek_section_record *) {
  nolink_refuse();
  return nullptr;
}
vek_link_table *_vek_nolink_table_refuse(vek *) {
  nolink_refuse();
  return nullptr;
}
vek_link_sym *_vek_nolink_bound_symbol_refuse(vek_link_params *, const char *, vek_section_record *) {
  nolink_refuse();
  return nullptr;
}
// These slots return nothing and so cannot report a refusal; they leave the error state untouched.
void _vek_nolink_symbols_only_nothing(vek_section_record *, vek_link_params *) {}
void _vek_nolink_copy_kind_nothing(vek *, vek_link_sym *, vek_link_sym *) {}
