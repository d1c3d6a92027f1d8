// Relocations in the COFF final link: the relocation a link order asks for,
// and the generic relocation of one input section's contents that the
// x86-64 relocate hook runs (Microsoft "PE Format", "COFF Relocations").
//
// Traps: a symbol index outside the input's table fails the section with a
// message; a weak external with a default takes the default's value; a
// field that refers to a discarded section is cleared, not relocated; a
// PC-relative reference to an unresolved weak external is no overflow.
#include <cstdlib>
#include <cstring>

#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

constexpr const char k_cofflink[] = "cofflink";

}  // namespace

// Turns one link order into one output relocation. A COFF relocation record has no addend field,
// so a nonzero addend is written into the section's bytes, while the record itself goes into the
// next free slot of the output section's arrays. Nothing here checks the capacity of those arrays,
// so they must already have room for every relocation counted by reloc_total.
bool _vek_coff_reloc_link_order(vek *output, coff_final_link_state *st, vek_section_record *out_section,
                                vek_link_order_item *item) {
  vek_link_params *info = st->info;
  vek_link_order_reloc *lr = item->u.reloc;
  const vek_reloc_howto *howto = output->target->howto_by_code(output, lr->code);
  if (!howto) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (lr->addend != 0) {
    const uint64_t size = howto->size_bytes;
    // Asking for at least one byte keeps a null result meaning out of memory, even when the howto
    // has a size of 0.
    auto *buffer = static_cast<unsigned char *>(vek_heap_alloc_zeroed(size ? size : 1));
    if (!buffer) return false;
    const vek_reloc_result r = _vek_relocate_contents(howto, output, lr->addend, buffer);
    // An overflow is only reported: control falls through and the field is still written. Any
    // other failure aborts.
    if (r == VEK_RS_OVERFLOW) {
      if (info->callbacks && info->callbacks->on_reloc_overflow)
        info->callbacks->on_reloc_overflow(info, nullptr,
                                           item->kind == VEK_LO_SECTION_RELOC ? lr->target.section->name
                                                                              : lr->target.name,
                                           howto->name, lr->addend, nullptr, nullptr, 0);
    } else if (r != VEK_RS_OK) {
      std::free(buffer);
      _vek_internal_abort(k_cofflink, __LINE__, "_vek_coff_reloc_link_order");
    }
    // The item's offset counts target units, so it is scaled to octets to get the byte position in
    // the section.
    const bool ok = vek_section_put_bytes(output, out_section, buffer,
                                          item->offset * vek_octets_per_unit(output, out_section), size);
    std::free(buffer);
    if (!ok) return false;
  }
  coff_reloc_record *record =
      st->section_relocs && out_section->target_index >= 0 ? &st->section_relocs[out_section->target_index] : nullptr;
  if (!record || !record->relocs) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // reloc_total is the next free index and is used for both parallel arrays, so it may only
  // advance once both slots are filled, at the end. A null entry means the symbol index in the
  // record is already final.
  coff_internal_reloc &rel = record->relocs[out_section->reloc_total];
  record->entries[out_section->reloc_total] = nullptr;
  rel = coff_internal_reloc{};
  // The record holds an address, not an offset: with a vma of 0x1000 and an item offset of 0x20 it
  // becomes 0x1020.
  rel.address = out_section->vma + item->offset;
  if (item->kind == VEK_LO_SECTION_RELOC) _vek_internal_abort(k_cofflink, __LINE__, "_vek_coff_reloc_link_order");
  vek_link_sym *h = vek_link_find_wrapped(output, info, lr->target.name, false, false, true);
  if (h) {
    auto *ch = reinterpret_cast<coff_link_sym *>(h);
    if (ch->symtab_index >= 0) {
      rel.symbol_index = ch->symtab_index;
    } else {
      // The symbol has no output index yet. Marking it makes the writer of globals emit it, and
      // the saved entry lets the real index replace the placeholder 0 afterwards.
      ch->symtab_index = COFF_SYMTAB_NEEDED;
      record->entries[out_section->reloc_total] = ch;
      rel.symbol_index = 0;
    }
  } else {
    if (info->callbacks && info->callbacks->on_unattached_reloc)
      info->callbacks->on_unattached_reloc(info, lr->target.name, nullptr, nullptr, 0);
    rel.symbol_index = 0;
  }
  rel.type = static_cast<uint16_t>(howto->type);
  ++out_section->reloc_total;
  return true;
}

// Patches the section's contents in place, one relocation at a time: find the symbol, let the
// target hook choose the howto and adjust the addend, work out the output address, then apply. The
// symbols, sections and link entries are all indexed by raw symbol index. A `continue` leaves the
// field as it was, except for discarded sections, and false stops the link of this section.
bool _vek_coff_generic_relocate_section(vek *output, vek_link_params *info, vek *input,
                                        vek_section_record *section, unsigned char *contents,
                                        coff_internal_reloc *relocs, coff_internal_symbol *symbols,
                                        vek_section_record **sections) {
  const coff_target_hooks *hooks = coff_hooks_of(input);
  coff_object_data *in = coff_data(input);
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  coff_link_sym **entries = coff_link_entries_of(input);
  const uint64_t count = in->raw_entry_count;
  for (uint32_t i = 0; i < section->reloc_total; ++i) {
    coff_internal_reloc *rel = &relocs[i];
    const int64_t symndx = rel->symbol_index;
    coff_link_sym *h = nullptr;
    coff_internal_symbol *sym = nullptr;
    // Index -1 means the relocation has no symbol; h and sym then both stay null, which later code
    // must allow for.
    if (symndx != -1) {
      if (symndx < 0 || static_cast<uint64_t>(symndx) >= count) {
        _vek_report_error("%pB: illegal symbol index %ld in relocs", input, static_cast<long>(symndx));
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      h = entries ? entries[symndx] : nullptr;
      sym = &symbols[symndx];
    }
    // The addend starts by cancelling the symbol's value, which is added again below. For a local
    // symbol with value 0x40 in a section placed at 0x2000, value becomes 0x2040 and the addend
    // -0x40, giving 0x2000 unless the hook changes the addend.
    int64_t addend = (sym && sym->section_number != 0) ? -static_cast<int64_t>(sym->value) : 0;
    const vek_reloc_howto *howto = hooks->link_reloc_howto(input, section, rel, h ? &h->base : nullptr, sym, &addend);
    if (!howto) return false;
    // The hook's PC-relative addend is that of a section placed at its own
    // address, as the library's relocation engine measures outside a link;
    // the final link measures from the output place, so the input section's
    // address comes off again (it is 0 in an object, not in an image).
    if (howto->pc_rel) addend -= static_cast<int64_t>(section->vma);
    if (howto->pc_rel && howto->pc_offset_adjusted) {
      if (relocatable) continue;
      // Takes back the initial subtraction, so a starting addend of -0x40 that the hook left alone
      // returns to 0.
      if (sym && sym->section_number != 0) addend += static_cast<int64_t>(sym->value);
    }

    uint64_t value = 0;
    vek_section_record *sec = nullptr;
    if (!h) {
      if (symndx == -1) {
        sec = &vek_absolute_section;
      } else {
        sec = sections[symndx];
        if (!sec || vek_is_absolute_section(sec)) continue;
        if (!sec->out_section) continue;
        value = sec->out_section->vma + sec->out_offset + sym->value;
        // Outside PE the symbol's value includes its section's vma, which must come off: vma
        // 0x100, value 0x140 and an output place of 0x2000 give 0x2040.
        if (!in->is_pe) value -= sec->vma;
      }
    } else {
      vek_link_sym *b = &h->base;
      if (b->kind == VEK_LS_DEFINED || b->kind == VEK_LS_DEF_WEAK) {
        sec = b->u2.section;
        if (!sec || !sec->out_section) {
          _vek_assert_failed(k_cofflink, __LINE__);
          continue;
        }
        value = b->u3.value + sec->out_section->vma + sec->out_offset;
      } else if (b->kind == VEK_LS_UNDEF_WEAK) {
        // The tag index counts in the symbol table of the file that supplied the auxiliary entry,
        // which need not be this input, so both the bound and the lookup use aux_owner. If the
        // default is not itself defined and placed, the reference resolves to absolute 0.
        if (h->storage_class == COFF_CLASS_WEAK_EXTERNAL && h->aux_count == 1 && h->aux_entries && h->aux_owner) {
          coff_link_sym **owner_entries = coff_link_entries_of(h->aux_owner);
          const uint64_t tag = h->aux_entries[0].sym.tag.index;
          coff_link_sym *h2 = owner_entries && tag < coff_data(h->aux_owner)->raw_entry_count ? owner_entries[tag] : nullptr;
          if (h2 && (h2->base.kind == VEK_LS_DEFINED || h2->base.kind == VEK_LS_DEF_WEAK) && h2->base.u2.section &&
              h2->base.u2.section->out_section) {
            sec = h2->base.u2.section;
            value = h2->base.u3.value + sec->out_section->vma + sec->out_offset;
          } else {
            sec = &vek_absolute_section;
          }
        }
      } else if (b->kind == VEK_LS_UNDEFINED && !relocatable) {
        if (info->callbacks && info->callbacks->on_undefined_symbol)
          info->callbacks->on_undefined_symbol(info, b->root.string, input, section, rel->address - section->vma, true);
        // After the report, the section's own output start stands in for the address, which keeps
        // a PC-relative distance within the section's extent rather than reaching back to 0.
        value = section->out_section ? section->out_section->vma + section->out_offset : 0;
      }
    }

    const uint64_t offset = rel->address - section->vma;
    // This must precede the apply step: a discarded section is mapped to the absolute output
    // section, so the value computed above is no real address. sec is null for unresolved symbols,
    // which are not cleared.
    if (sec && coff_section_discarded(sec)) {
      _vek_reloc_field_clear(howto, input, section, contents, offset);
      continue;
    }

    const vek_reloc_result r =
        _vek_link_reloc_apply(howto, input, section, contents, offset, value, static_cast<uint64_t>(addend));
    switch (r) {
      case VEK_RS_OK:
        break;
      case VEK_RS_OUT_OF_RANGE:
        _vek_report_error("%pB: bad reloc address %#lx in section `%pA'", input, static_cast<unsigned long>(rel->address),
                          section);
        return false;
      case VEK_RS_OVERFLOW: {
        // A PC-relative reference to an unresolved weak external.
        if (value == 0 && addend == -4 && sym && sym->storage_class == COFF_CLASS_WEAK_EXTERNAL &&
            hooks->symbol_kind(input, sym) == COFF_KIND_UNDEFINED)
          break;
        // For a symbol with a link entry the name stays null and the callback gets the entry
        // instead. Reporting an overflow does not fail the section; the loop goes on to the next
        // relocation.
        const char *name = nullptr;
        // Room for an eight-character short name, which has no terminator in the record, plus a
        // NUL.
        char buffer[9];
        if (symndx == -1) {
          name = "*ABS*";
        } else if (!h) {
          name = coff_internal_symbol_name(input, sym, buffer);
          if (!name) return false;
        }
        if (info->callbacks && info->callbacks->on_reloc_overflow)
          info->callbacks->on_reloc_overflow(info, h ? &h->base : nullptr, name, howto->name, 0, input, section, offset);
        break;
      }
      default:
        _vek_internal_abort(k_cofflink, __LINE__, "_vek_coff_generic_relocate_section");
    }
  }
  return true;
}
