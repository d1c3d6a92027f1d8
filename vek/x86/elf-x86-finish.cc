// Dynamic finishing of x86 links: after every input section is relocated,
// the PLT entries, GOT slots and dynamic relocations of each dynamic
// symbol (and of the local IFUNC symbols) are written, then .dynamic, the
// GOT header, PLT0, the TLS-descriptor PLT entry and the unwind data of the
// PLTs. x32 uses the x86-64 routines.
//
// Traps: x86-64 PLT fields hold 32-bit PC-relative displacements counted
// from the end of their instruction, i386 ones absolute addresses or, in
// position-independent output, offsets from the GOT base; i386 relocations
// are REL, so every value a RELA addend would carry goes into the slot.
// JUMP_SLOT relocations take indexes upwards from the table's cursor and
// IRELATIVE ones downwards, so the latter fill .rel(a).plt from its end.
// Every displacement is computed in 64 bits and must fit 32 signed bits.
#include <cstring>

#include "vek/elf/elf-link-final.h"
#include "vek/elf/elf-link.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {
using namespace x86_link;

// All bits set marks "no PLT entry" or "no GOT slot" in plt.offset and got.offset, because 0 is a
// real offset in both tables.
constexpr uint64_t NONE = ~(uint64_t)0;

// The dynamic relocation types each machine's symbol finishing writes.
struct finish_reloc_types {
  // The two tables below fill these fields by position, so reordering them here without reordering
  // the tables would silently swap relocation types.
  uint32_t copy, glob_dat, jump_slot, relative, irelative;
};
constexpr finish_reloc_types k_x86_64_types = {R_X86_64_COPY, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT,
                                               R_X86_64_RELATIVE, R_X86_64_IRELATIVE};
constexpr finish_reloc_types k_i386_types = {R_386_COPY, R_386_GLOB_DAT, R_386_JUMP_SLOT, R_386_RELATIVE,
                                             R_386_IRELATIVE};

// The last test catches a symbol that the link holds as defined although neither an object nor a
// shared library is flagged as its definer.
bool defined_non_shared(const vek_elf_link_sym *h) {
  return h->def_by_object || h->base.linker_defined || h->base.script_defined ||
         reinterpret_cast<const vek_x86_link_sym *>(h)->linker_defined ||
         (!h->def_by_object && !h->def_by_shared && h->base.kind == VEK_LS_DEFINED);
}
// An undefined weak symbol is settled as zero when it resolves locally, or when an executable has
// marked it through weak_zero_state. finish_symbol then still writes its PLT code, but leaves the
// GOT slot alone and gives it no PLT or GOT relocation.
bool resolved_to_zero(vek_link_params *info, vek_elf_link_sym *h) {
  if (h->base.kind != VEK_LS_UNDEF_WEAK) return false;
  return _vek_x86_elf_resolves_locally(info, h) || (is_executable(info) && vek_x86_sym(h)->weak_zero_state != 0);
}
bool regular_ifunc(const vek_elf_link_sym *h) { return h->elf_type == STT_GNU_IFUNC && h->def_by_object; }

// The address of a section: its output section's address plus its offset.
uint64_t address_of(const vek_section_record *s) {
  // A null section, or one not placed in the output, yields 0 instead of a crash. Callers that
  // need a real address must check the placement themselves.
  return s && s->out_section ? s->out_section->vma + s->out_offset : 0;
}
uint64_t symbol_address(const vek_elf_link_sym *h) {
  return defined_kind(h) ? h->base.u3.value + address_of(h->base.u2.section) : 0;
}

// The mask lets callers pass a negative displacement converted to uint64_t: -32 is stored as
// 0xffffffe0. Nothing is range-checked here, so a caller that can overflow has to test first.
void put32(vek *output, uint64_t value, unsigned char *p) { output->target->data_store_32(value & 0xffffffffu, p); }
void put64(vek *output, uint64_t value, unsigned char *p) { output->target->data_store_64(value, p); }
bool fits_signed32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// CONTENTS of SECTION hold LEN bytes at OFFSET; a sizing that left them out
// is an internal error.
unsigned char *place(vek_section_record *s, uint64_t offset, uint64_t len) {
  // The offset is compared with the size first, so the subtraction cannot wrap. With a size of 32,
  // offset 30 and length 4, the test 4 > 2 aborts.
  if (!s || !s->contents || offset > s->size || len > s->size - offset) VEK_INTERNAL_ABORT();
  return s->contents + offset;
}

void fatal(vek_link_params *info, const char *format, vek *output, const char *name) {
  // The error code is set after the callback and also when no callback is installed, so a caller
  // that returns false leaves a reason behind.
  if (info->callbacks && info->callbacks->emit_error) info->callbacks->emit_error(format, output, name);
  vek_set_error(VEK_ERR_BAD_VALUE);
}

void local_ifunc_note(vek_link_params *info, vek_elf_link_sym *h) {
  vek *owner = defined_kind(h) && h->base.u2.section ? h->base.u2.section->owner : nullptr;
  if (info->callbacks && info->callbacks->emit_info)
    info->callbacks->emit_info("Local IFUNC function `%s' in %pB\n", h->base.root.string, owner);
}

void report(vek_link_params *info, vek_x86_link_table *t, vek_section_record *relsec, vek_elf_link_sym *h,
            const char *name, const elf_rela_rec *rel) {
  // Callers pass the relocation after filling in its type and, on x86-64, its addend. The report
  // changes nothing in the output.
  if (t->link_options && t->link_options->relative_reloc_report && relsec && info->callbacks &&
      info->callbacks->emit_info)
    _vek_x86_elf_report_relative_reloc(info, relsec, h, nullptr, name, rel);
}

// The machine's x86 table, or null with "bad value".
vek_x86_link_table *machine_table(vek_link_params *info, uint32_t id) {
  // A link may carry the table of another machine. Comparing the target id keeps x86-64 code from
  // reading an i386 table and the reverse.
  vek_x86_link_table *t = info ? vek_x86_table_of(info) : nullptr;
  if (!t || t->elf.target_id != id) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return nullptr;
  }
  return t;
}

// The PDE fix-up of an IFUNC symbol's output record: the function is its
// PLT entry.
void _vek_x86_elf_point_ifunc_symbol_at_plt(vek_link_params *info, vek_x86_link_table *t, vek_elf_link_sym *h,
                                            elf_sym_rec *sym) {
  // Only a position-dependent executable that defines the IFUNC, exports it and has a PLT entry
  // for it is affected. Calls for local symbols and for the PIE weak walk pass a null symbol and
  // stop here.
  if (!sym || info->output_kind != VEK_LINK_OUTPUT_EXEC || !h->def_by_object || h->dynsym_index == -1 ||
      h->plt.offset == NONE || h->elf_type != STT_GNU_IFUNC)
    return;
  vek_section_record *plt;
  uint64_t offset;
  // When a second PLT exists its entry is the one that jumps through the GOT, so that entry is the
  // function's public address, not the one in .plt.
  if (t->plt_sec) {
    plt = t->plt_sec;
    offset = (uint64_t)vek_x86_sym(h)->plt_sec_slot;
  } else {
    plt = t->elf.sec_plt ? t->elf.sec_plt : t->elf.sec_iplt;
    offset = h->plt.offset;
  }
  if (!plt || !plt->out_section) return;
  // The binding in the high nibble is kept and only the type changes: a global IFUNC 0x1a becomes
  // 0x12. Left as an IFUNC, the symbol would make the dynamic linker call its value as a resolver,
  // and other modules would see a different address from the executable's own.
  sym->st_size = 0;
  sym->st_info = (uint8_t)((sym->st_info & 0xf0) | STT_FUNC);
  sym->st_shndx = _vek_elf_index_of_section(info->output, plt->out_section);
  sym->st_value = address_of(plt) + offset;
}

// Writes REL at slot INDEX of SECTION through the output class's writer.
void write_reloc_at(vek *output, vek_section_record *section, uint64_t index, const elf_rela_rec *rel, bool rela) {
  const elf_class_ops *cls = elf_class_of(output);
  const uint64_t size = rela ? cls->rela_size : cls->rel_size;
  // The division guards the multiplication below against wrapping. An index that has run below
  // zero becomes huge and ends in an abort here or in place, instead of overwriting another
  // record.
  if (index > UINT64_MAX / size) VEK_INTERNAL_ABORT();
  unsigned char *p = place(section, index * size, size);
  if (rela)
    cls->rela_out(output, rel, p);
  else
    cls->rel_out(output, rel, p);
}

// The finishing of one symbol, shared by both machines.
bool finish_symbol(vek *output, vek_link_params *info, vek_x86_link_table *t, vek_elf_link_sym *h, elf_sym_rec *sym,
                   bool x86_64) {
  vek_x86_link_sym *x = vek_x86_sym(h);
  vek_elf_link_table *et = &t->elf;
  // A symbol marked this way must never arrive here, so reaching this point means an earlier pass
  // went wrong.
  if (x->skip_finish) VEK_INTERNAL_ABORT();
  const bool zero = resolved_to_zero(info, h);
  const bool pic = is_pic(info);
  // GOT slots are one address wide: 8 bytes on x86-64 and 4 on i386.
  const uint64_t w = x86_64 ? 8 : 4;
  const finish_reloc_types &types = x86_64 ? k_x86_64_types : k_i386_types;
  const char *name = h->base.root.string;
  bool has_entry = false;

  if (h->plt.offset != NONE) {
    // The presence of .plt decides all three sections together. A link without it keeps its
    // entries in .iplt, .igot.plt and .rel(a).iplt, and mixing the two sets would break the slot
    // arithmetic below.
    const bool lazy_plt = et->sec_plt != nullptr;
    vek_section_record *plt = lazy_plt ? et->sec_plt : et->sec_iplt;
    vek_section_record *gotplt = lazy_plt ? et->sec_got_plt : et->sec_igot_plt;
    vek_section_record *relplt = lazy_plt ? et->sec_rel_plt : et->sec_rel_iplt;
    if (!plt || !gotplt || !relplt || t->plt_entry_size == 0) VEK_INTERNAL_ABORT();
    // A PLT entry without a dynamic symbol is legal in two cases: an undefined weak symbol settled
    // as zero, and an IFUNC defined here that was made local or belongs to an executable. Any
    // other one would need a JUMP_SLOT with no symbol to name.
    if (h->dynsym_index == -1 && !zero && !((h->made_local || is_executable(info)) && regular_ifunc(h)))
      VEK_INTERNAL_ABORT();
    const uint64_t slot = h->plt.offset / t->plt_entry_size;
    // .got.plt begins with three header words and PLT0 owns no slot; .igot.plt has neither. On
    // x86-64 with 16-byte entries and a PLT0, offset 32 is slot 2 and gives (2 - 1) * 8 + 24 = 32.
    // The same offset in .iplt gives 2 * 8 = 16.
    const uint64_t got_offset = lazy_plt ? (slot - t->plt_has_plt0) * w + 3 * w : slot * w;
    // The whole template is copied first and its fields are patched afterwards, so no patch may
    // move above this copy.
    std::memcpy(place(plt, h->plt.offset, t->plt_entry_size), t->plt_entry_template, t->plt_entry_size);
    // "resolved" names the entry that holds the indirect jump through the GOT. It is the .plt
    // entry itself unless a second PLT exists, in which case the GOT field is patched there and
    // the .plt entry keeps the lazy-binding part.
    vek_section_record *resolved = plt;
    uint64_t resolved_offset = h->plt.offset;
    if (lazy_plt && t->plt_sec && t->direct_layout) {
      resolved = t->plt_sec;
      resolved_offset = (uint64_t)x->plt_sec_slot;
      const unsigned char *bytes =
          !x86_64 && pic ? t->direct_layout->pic_entry_bytes : t->direct_layout->entry_bytes;
      std::memcpy(place(resolved, resolved_offset, t->direct_layout->entry_size), bytes,
                  t->direct_layout->entry_size);
    }
    if (x86_64) {
      // The displacement counts from the end of the jump. With the slot at 0x3020, the PLT at
      // 0x1000, an entry offset of 0x10 and an instruction end of 6, it is 0x3020 - 0x1016 =
      // 0x200a.
      const int64_t disp = (int64_t)(address_of(gotplt) + got_offset) -
                           (int64_t)(address_of(resolved) + resolved_offset + t->plt_got_insn_end);
      if (!fits_signed32(disp)) {
        fatal(info, "%F%pB: PC-relative offset overflow in PLT entry for `%s'\n", output, name);
        return false;
      }
      put32(output, (uint64_t)disp, place(resolved, resolved_offset + t->plt_got_disp_offset, 4));
    } else {
      // The GOT base on i386 is the start of .got.plt, so in position-independent output the
      // slot's offset in that section is already the value to store.
      const uint64_t v = pic ? got_offset : address_of(gotplt) + got_offset;
      put32(output, v, place(resolved, resolved_offset + t->plt_got_disp_offset, 4));
      if (et->target_os == 2 && !pic && t->unloaded_plt_relocs && et->got_symbol && et->plt_symbol) {
        // The unloaded table holds two records for PLT0 and then a pair for each entry. With
        // 16-byte entries, the entry at offset 16 has s = 0 and takes records 2 and 3; the one at
        // 32 takes 4 and 5.
        const uint64_t s = (h->plt.offset - t->plt_entry_size) / t->plt_entry_size;
        elf_rela_rec r{};
        r.r_offset = address_of(plt) + h->plt.offset + 2;
        r.r_info = t->make_r_info((uint64_t)et->got_symbol->symtab_index, R_386_32);
        write_reloc_at(output, t->unloaded_plt_relocs, 2 + 2 * s, &r, false);
        // The second record of the pair covers the GOT slot, whose initial content is an address
        // inside the PLT. It therefore names the PLT symbol, where the first one names the GOT
        // symbol.
        r.r_offset = address_of(gotplt) + got_offset;
        r.r_info = t->make_r_info((uint64_t)et->plt_symbol->symtab_index, R_386_32);
        write_reloc_at(output, t->unloaded_plt_relocs, 3 + 2 * s, &r, false);
      }
    }
    // For a weak symbol settled as zero the PLT code exists but its slot is left as it is, and no
    // relocation index is used up.
    if (!zero) {
      const vek_x86_plt_lazy_layout *lazy = t->lazy_layout;
      if (t->plt_has_plt0) {
        if (!lazy) VEK_INTERNAL_ABORT();
        // Until it is bound, the slot points back into the symbol's own .plt entry, just where the
        // relocation index is pushed. The first call thus falls through to PLT0 and the dynamic
        // linker. Without a PLT0 there is nothing to resume into, so the slot is not primed.
        const uint64_t resume = address_of(plt) + h->plt.offset + lazy->lazy_resume_at;
        if (x86_64)
          put64(output, resume, place(gotplt, got_offset, 8));
        else
          put32(output, resume, place(gotplt, got_offset, 4));
      }
      elf_rela_rec rel{};
      rel.r_offset = address_of(gotplt) + got_offset;
      uint64_t index;
      // An IFUNC defined here that cannot be overridden, because it has no dynamic symbol, is not
      // of default visibility or sits in an executable, is resolved by its own resolver. It needs
      // IRELATIVE instead of a symbol lookup.
      const bool local_ifunc = h->dynsym_index == -1 ||
                               ((is_executable(info) || vek_elf_visibility(h) != STV_DEFAULT) && regular_ifunc(h));
      if (local_ifunc) {
        local_ifunc_note(info, h);
        rel.r_info = t->make_r_info(0, types.irelative);
        // x86-64 carries the resolver's address in the addend. i386 must put it in the slot, over
        // the lazy resume address stored above, so this store has to stay after that one.
        if (x86_64)
          rel.r_addend = (int64_t)symbol_address(h);
        else
          put32(output, symbol_address(h), place(gotplt, got_offset, 4));
        report(info, t, relplt, h, x86_64 ? "R_X86_64_IRELATIVE" : "R_386_IRELATIVE", &rel);
        // The cursors start at opposite ends, so each must advance exactly once per relocation
        // written. A skipped or doubled step would leave a hole or overwrite a record of the other
        // kind.
        index = t->irelative_cursor--;
      } else {
        rel.r_info = t->make_r_info((uint64_t)h->dynsym_index, types.jump_slot);
        // With PLT marking on, the addend carries the address of the indirect branch in the entry
        // that performs it, counted from the start of the output section.
        if (x86_64 && t->link_options && t->link_options->plt_marking && resolved->out_section)
          rel.r_addend = (int64_t)(resolved->out_section->vma + resolved_offset + t->plt_branch_offset);
        index = t->jump_slot_cursor++;
      }
      if (x86_64) {
        // Only entries in a .plt with a PLT0 have the push and the jump back. The lazy layout was
        // checked for null above under the same PLT0 condition.
        if (plt == et->sec_plt && t->plt_has_plt0) {
          put32(output, index, place(plt, h->plt.offset + lazy->reloc_index_at, 4));
          // PLT0 sits at offset 0, so the jump's displacement is minus the offset of the jump's
          // end. An entry at 16 whose jump ends 16 bytes in gives -32. Exactly 0x80000000 is
          // accepted because -2^31 still fits in 32 signed bits.
          const uint64_t j = h->plt.offset + lazy->plt0_jump_end;
          if (j > 0x80000000u) {
            fatal(info, "%F%pB: branch displacement overflow in PLT entry for `%s'\n", output, name);
            return false;
          }
          put32(output, (uint64_t)-(int64_t)j, place(plt, h->plt.offset + lazy->plt0_jump_at, 4));
        }
        write_reloc_at(output, relplt, index, &rel, true);
      } else {
        write_reloc_at(output, relplt, index, &rel, false);
        if (plt == et->sec_plt && t->plt_has_plt0) {
          // i386 pushes a byte offset into the relocation table, where x86-64 pushes an index. A
          // REL record takes 8 bytes, so index 3 is stored as 24.
          put32(output, index * 8, place(plt, h->plt.offset + lazy->reloc_index_at, 4));
          // The 4 added is the size of the displacement field, which ends the jump. For an entry
          // at 16 with the field at 12, the result is -(16 + 12 + 4) = -32.
          put32(output, (uint64_t)-(int64_t)(h->plt.offset + lazy->plt0_jump_at + 4),
                place(plt, h->plt.offset + lazy->plt0_jump_at, 4));
        }
      }
    }
    // The flag is also set for a weak symbol settled as zero; the symbol fix-up below tests that
    // case separately.
    has_entry = true;
  } else if (x->plt_got_slot != -1) {
    // This entry jumps through the symbol's ordinary .got slot, so it has no slot or PLT
    // relocation of its own. The GOT part further down supplies the relocation, and a symbol
    // without a GOT slot cannot be here.
    if (h->got.offset == NONE || !t->plt_got || !et->sec_got || !t->direct_layout ||
        (x86_64 && regular_ifunc(h)) || (!x86_64 && !et->sec_got_plt))
      VEK_INTERNAL_ABORT();
    const vek_x86_plt_direct_layout *d = t->direct_layout;
    const uint64_t at = (uint64_t)x->plt_got_slot;
    const unsigned char *bytes = !x86_64 && pic ? d->pic_entry_bytes : d->entry_bytes;
    std::memcpy(place(t->plt_got, at, d->entry_size), bytes, d->entry_size);
    if (x86_64) {
      // Computed in 64 bits: a wrapped 32-bit value would pass a sign test.
      const int64_t disp = (int64_t)(address_of(et->sec_got) + h->got.offset) -
                           (int64_t)(address_of(t->plt_got) + at + d->got_insn_end);
      if (!fits_signed32(disp)) {
        fatal(info, "%F%pB: PC-relative offset overflow in GOT PLT entry for `%s'\n", output, name);
        return false;
      }
      put32(output, (uint64_t)disp, place(t->plt_got, at + d->got_at, 4));
    } else {
      // In position-independent output the value is relative to the start of .got.plt and may be
      // negative. A .got slot at 0x2ff8 with .got.plt at 0x3000 gives -8, stored as 0xfffffff8.
      uint64_t v = address_of(et->sec_got) + h->got.offset;
      if (pic) v -= address_of(et->sec_got_plt);
      put32(output, v, place(t->plt_got, at + d->got_at, 4));
    }
    has_entry = true;
  }

  // The symbol is defined elsewhere and only called through our PLT, so it must stay undefined in
  // the output. A nonzero value tells the dynamic linker to use the PLT entry as the function's
  // address everywhere, so it is kept only when pointer comparisons depend on it.
  if (sym && !zero && !h->def_by_object && has_entry) {
    sym->st_shndx = SHN_UNDEF;
    if (!h->pointer_equality_needed) sym->st_value = 0;
  }
  _vek_x86_elf_point_ifunc_symbol_at_plt(info, t, h, sym);

  const int kind = x->got_kind;
  // On i386 the initial-exec kinds share a bit, hence the mask test; x86-64 compares for equality.
  // TLS slots are left out here because an address relocation would be wrong for them.
  const bool tls_kind = x86_64 ? (kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_IE || kind == GOT_KIND_TLS_DESC ||
                                  kind == GOT_KIND_TLS_GD_DESC)
                               : (kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_DESC ||
                                  kind == GOT_KIND_TLS_GD_DESC || (kind & GOT_KIND_TLS_IE) != 0);
  if (h->got.offset != NONE && !tls_kind && !zero) {
    vek_section_record *got = et->sec_got, *relsec = et->sec_rel_got;
    if (!got || !relsec) VEK_INTERNAL_ABORT();
    // Bit 0 of the offset is a flag and not part of the position, so it is stripped before
    // addressing the slot. The assertions below test it: set for a slot bound to a local address,
    // clear for one that gets GLOB_DAT.
    const uint64_t slot = h->got.offset & ~(uint64_t)1;
    elf_rela_rec rel{};
    rel.r_offset = address_of(got) + slot;
    bool glob_dat = false, emit = true;
    // Without a PLT entry the slot must receive the resolver's result itself: IRELATIVE when the
    // function binds locally, otherwise a lookup by name. A link without .plt puts this relocation
    // in .rel(a).iplt.
    if (regular_ifunc(h) && h->plt.offset == NONE) {
      if (!et->sec_plt) relsec = et->sec_rel_iplt;
      if (_vek_x86_elf_resolves_locally(info, h)) {
        local_ifunc_note(info, h);
        rel.r_info = t->make_r_info(0, types.irelative);
        if (x86_64)
          rel.r_addend = (int64_t)symbol_address(h);
        else
          put32(output, symbol_address(h), place(got, slot, 4));
        report(info, t, relsec, h, x86_64 ? "R_X86_64_IRELATIVE" : "R_386_IRELATIVE", &rel);
      } else {
        glob_dat = true;
      }
    } else if (regular_ifunc(h)) {
      // The PLT entry is the function's address: a position-dependent
      // output holds it in the slot, a position-independent one that
      // resolves the function locally relocates the slot to it.
      uint64_t entry;
      if (t->plt_sec)
        entry = address_of(t->plt_sec) + (uint64_t)x->plt_sec_slot;
      else
        entry = address_of(et->sec_plt ? et->sec_plt : et->sec_iplt) + h->plt.offset;
      if (pic && _vek_x86_elf_resolves_locally(info, h)) {
        rel.r_info = t->make_r_info(0, types.relative);
        if (x86_64)
          rel.r_addend = (int64_t)entry;
        else
          put32(output, entry, place(got, slot, 4));
        report(info, t, relsec, h, x86_64 ? "R_X86_64_RELATIVE" : "R_386_RELATIVE", &rel);
      } else if (pic) {
        glob_dat = true;
      } else {
        // A fixed-address output needs a separate GOT slot beside the PLT slot only for the sake
        // of pointer equality.
        if (!h->pointer_equality_needed) VEK_INTERNAL_ABORT();
        if (x86_64)
          put64(output, entry, place(got, slot, 8));
        else
          put32(output, entry, place(got, slot, 4));
        // The slot is already final at link time, so no relocation may be appended. This return
        // also passes over the copy relocation step.
        return true;
      }
    } else if (pic && _vek_x86_elf_resolves_locally(info, h)) {
      if (x86_64 && !defined_non_shared(h)) return false;
      // Nothing on this path writes the slot, so the address must already be in it. On i386 that
      // content is the relocation's addend.
      VEK_ASSERT((h->got.offset & 1) != 0);
      if (info->relr_output) {
        // With RELR output, no separate RELATIVE record is appended for this slot.
        emit = false;
      } else {
        rel.r_info = t->make_r_info(0, types.relative);
        if (x86_64) rel.r_addend = (int64_t)symbol_address(h);
        report(info, t, relsec, h, x86_64 ? "R_X86_64_RELATIVE" : "R_386_RELATIVE", &rel);
      }
    } else {
      glob_dat = true;
    }
    if (glob_dat) {
      // The slot is cleared and left for the dynamic linker to fill with the symbol's address at
      // load time.
      VEK_ASSERT((h->got.offset & 1) == 0);
      if (x86_64)
        put64(output, 0, place(got, slot, 8));
      else
        put32(output, 0, place(got, slot, 4));
      rel.r_info = t->make_r_info((uint64_t)h->dynsym_index, types.glob_dat);
      rel.r_addend = 0;
    }
    if (emit) t->append_reloc(output, relsec, &rel);
  }

  // The relocation copies the shared library's initial data into the space reserved here, so the
  // symbol must be defined in this output and also have a dynamic symbol to look up.
  if (h->needs_copy_reloc) {
    if (h->dynsym_index == -1 || !defined_kind(h) || !et->sec_rel_bss || !et->sec_rel_dyn_relro)
      VEK_INTERNAL_ABORT();
    elf_rela_rec rel{};
    rel.r_offset = symbol_address(h);
    rel.r_info = t->make_r_info((uint64_t)h->dynsym_index, types.copy);
    // Data that becomes read-only after relocation lives in its own section with its own
    // relocation table. Choosing the wrong table would overrun the size reserved for the other.
    vek_section_record *relsec = h->base.u2.section == et->sec_dyn_relro ? et->sec_rel_dyn_relro : et->sec_rel_bss;
    t->append_reloc(output, relsec, &rel);
  }
  return true;
}

// Writes the FDE's initial location of a PLT unwind section (.eh_frame at
// offset 32, .sframe at 28) and hands the section to its merger. The field
// is at its place in the section as it was made: pruning may have made the
// section smaller (its CIE merged with an identical one before it), and the
// merger moves the FDE and corrects the pc-relative value.
bool finish_plt_unwind(vek *output, vek_link_params *info, vek_section_record *unwind, vek_section_record *plt,
                       uint32_t at, bool sframe) {
  if (!unwind || !unwind->contents) return true;
  // The size as made is tested because pruning may have cut the current size below the field. For
  // the same reason the store below does not go through place, which would abort on the smaller
  // size.
  const uint64_t made_size = unwind->input_size ? unwind->input_size : unwind->size;
  if (plt && plt->size && !(plt->flags & VEK_SECF_EXCLUDE) && plt->out_section && unwind->out_section &&
      made_size >= at + 4) {
    // The field is relative to its own address. With the PLT at 0x1000, the unwind section at
    // 0x2000 and the field at 32, it holds 0x1000 - 0x2020 = -0x1020.
    const int64_t v = (int64_t)plt->out_section->vma - (int64_t)(address_of(unwind) + at);
    put32(output, (uint64_t)v, unwind->contents + at);
  }
  // The field must be filled before this call, since the merger works from these contents. A
  // section not registered for merging is left with just the patched bytes.
  if (!sframe && vek_section_info_kind(unwind) == VEK_SEC_INFO_EH_FRAME)
    return _vek_elf_emit_eh_frame(output, info, unwind, unwind->contents);
  if (sframe && vek_section_info_kind(unwind) == VEK_SEC_INFO_SFRAME)
    return _vek_elf_combine_sframe(output, info, unwind, unwind->contents);
  return true;
}

// The finishing of the dynamic sections shared by both machines; null when
// it failed.
vek_x86_link_table *_vek_x86_elf_finish_dynamic_sections(vek *output, vek_link_params *info, vek_x86_link_table *t) {
  vek_elf_link_table *et = &t->elf;
  const elf_class_ops *cls = elf_class_of(output);
  vek_section_record *gotplt = et->sec_got_plt;
  // This header is written before the check for dynamic sections, so a static link that has a
  // .got.plt gets it too, with 0 in the first word when there is no .dynamic.
  if (gotplt && gotplt->size) {
    if (gotplt->out_section == &vek_absolute_section) {
      _vek_report_error("discarded output section: `%pA'", gotplt);
      return nullptr;
    }
    if (gotplt->out_section && elf_section_header(gotplt->out_section))
      elf_section_header(gotplt->out_section)->sh_entsize = t->got_entry_size;
    const uint64_t dynamic = et->sec_dynamic ? address_of(et->sec_dynamic) : 0;
    const uint32_t w = t->got_entry_size;
    unsigned char *p = place(gotplt, 0, 3 * (uint64_t)w);
    // Word 0 holds the address of .dynamic. Words 1 and 2 start as zero and are filled by the
    // dynamic linker; PLT0 pushes the one and jumps through the other.
    for (uint32_t i = 0; i < 3; ++i) {
      const uint64_t v = i == 0 ? dynamic : 0;
      if (w == 8)
        put64(output, v, p + i * w);
      else
        put32(output, v, p + i * w);
    }
  }
  if (!et->dynamic_sections_made) return t;
  vek_section_record *dyn = et->sec_dynamic;
  if (!dyn || !et->sec_got) VEK_INTERNAL_ABORT();
  if (dyn->contents) {
    vek_section_record *plt_main = t->plt_sec ? t->plt_sec : et->sec_plt;
    // The test of dyn_size prevents an endless loop on a zero record size, and a partial record at
    // the end is ignored.
    for (uint64_t off = 0; cls->dyn_size && off + cls->dyn_size <= dyn->size; off += cls->dyn_size) {
      elf_dyn_rec d;
      // Each record is decoded, changed and encoded again in place. Tags were reserved when the
      // section was sized, so this loop supplies values and adds no entries.
      cls->dyn_in(output, dyn->contents + off, &d);
      switch (d.d_tag) {
        case DT_PLTRELSZ:
          d.d_un = et->sec_rel_plt ? et->sec_rel_plt->size : 0;
          break;
        case DT_PLTGOT:
          d.d_un = address_of(et->sec_got_plt);
          break;
        case DT_JMPREL:
          d.d_un = address_of(et->sec_rel_plt);
          break;
        case DT_TLSDESC_PLT:
          d.d_un = address_of(et->sec_plt) + et->tlsdesc_plt;
          break;
        case DT_TLSDESC_GOT:
          d.d_un = address_of(et->sec_got) + et->tlsdesc_got;
          break;
        case DT_X86_64_PLT:
          // With a second PLT, the address and size tags describe that section and not .plt,
          // because it holds the entries that calls go to.
          d.d_un = plt_main && plt_main->out_section ? plt_main->out_section->vma : 0;
          break;
        case DT_X86_64_PLTSZ:
          d.d_un = plt_main ? plt_main->size : 0;
          break;
        case DT_X86_64_PLTENT:
          d.d_un = t->plt_entry_size;
          break;
        default:
          // VxWorks outputs finish their own tags.
          if (et->target_os != 2 || !elf_vxworks_finish_dynamic_entry(output, &d)) continue;
          break;
      }
      cls->dyn_out(output, &d, dyn->contents + off);
    }
  }
  if (t->direct_layout) {
    for (vek_section_record *s : {t->plt_got, t->plt_sec})
      if (s && s->size && s->out_section && elf_section_header(s->out_section))
        elf_section_header(s->out_section)->sh_entsize = t->direct_layout->entry_size;
  }
  // .eh_frame and .sframe sections are paired with the PLT they describe. The chain stops at the
  // first failure, and a null unwind section counts as success.
  if (!finish_plt_unwind(output, info, t->plt_unwind, et->sec_plt, 32, false) ||
      !finish_plt_unwind(output, info, t->plt_got_unwind, t->plt_got, 32, false) ||
      !finish_plt_unwind(output, info, t->plt_sec_unwind, t->plt_sec, 32, false) ||
      !finish_plt_unwind(output, info, t->plt_stacktrace, et->sec_plt, 28, true) ||
      !finish_plt_unwind(output, info, t->plt_sec_stacktrace, t->plt_sec, 28, true) ||
      !finish_plt_unwind(output, info, t->plt_got_stacktrace, t->plt_got, 28, true))
    return nullptr;
  if (et->sec_got->size && et->sec_got->out_section && elf_section_header(et->sec_got->out_section))
    elf_section_header(et->sec_got->out_section)->sh_entsize = t->got_entry_size;
  return t;
}

struct undefweak_walk {
  vek *output;
  vek_link_params *info;
  bool x86_64;
};

bool finish_pie_undefweak(vek_link_sym *entry, void *data) {
  auto *w = static_cast<undefweak_walk *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  // A weak symbol with a dynamic index is not handled by this walk. Returning true for the skipped
  // ones keeps the walk going.
  if (h->base.kind != VEK_LS_UNDEF_WEAK || h->dynsym_index != -1) return true;
  return w->x86_64 ? elf_x86_64_finish_dynamic_symbol(w->output, w->info, h, nullptr)
                   : elf_i386_finish_dynamic_symbol(w->output, w->info, h, nullptr);
}

// The part both machines share of completing the sections: the shared
// finishing and the check of a discarded .plt; false on failure, and
// *done when there is nothing more to do.
bool complete_common(vek *output, vek_link_params *info, vek_x86_link_table *t, bool *done) {
  *done = false;
  if (!_vek_x86_elf_finish_dynamic_sections(output, info, t)) return false;
  // Without dynamic sections there is no PLT0, TLS-descriptor entry or weak walk to do, so *done
  // lets the caller return success at once.
  if (!t->elf.dynamic_sections_made) {
    *done = true;
    return true;
  }
  vek_section_record *plt = t->elf.sec_plt;
  // A linker script that discards .plt maps it to the absolute section. Entries there would have
  // no address to call, so a non-empty one fails the link.
  if (plt && plt->size && plt->out_section == &vek_absolute_section) {
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: discarded output section: `%pA'\n", plt);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

struct local_ifunc_walk {
  vek *output;
  vek_link_params *info;
  bool x86_64;
  bool ok;
};

int finish_local_ifunc_entry(void **slot, void *arg) {
  auto *w = static_cast<local_ifunc_walk *>(arg);
  // The first failure stays recorded in "ok", and later slots are then not touched.
  if (!w->ok) return 0;
  auto *h = static_cast<vek_x86_link_sym *>(*slot);
  w->ok = w->x86_64 ? elf_x86_64_finish_dynamic_symbol(w->output, w->info, &h->elf, nullptr)
                    : elf_i386_finish_dynamic_symbol(w->output, w->info, &h->elf, nullptr);
  return w->ok ? 1 : 0;
}

bool finish_local_ifuncs(vek *output, vek_link_params *info, bool x86_64) {
  vek_x86_link_table *t = machine_table(info, x86_64 ? VEK_X86_64_ELF_DATA : VEK_I386_ELF_DATA);
  if (!t) return false;
  if (t->local_ifunc_table) {
    // These symbols appear in no global symbol walk and have no output symbol record to adjust,
    // which is why the callback passes a null symbol.
    local_ifunc_walk w{output ? output : info->output, info, x86_64, true};
    oahash_walk_fixed(t->local_ifunc_table, finish_local_ifunc_entry, &w);
  }
  return true;
}

}  // namespace

// A null symbol record is allowed and skips the edits to the output symbol. A null output falls
// back to the link's own.
bool elf_x86_64_finish_dynamic_symbol(vek *output, vek_link_params *info, vek_elf_link_sym *entry,
                                      elf_sym_rec *symbol) {
  vek_x86_link_table *t = machine_table(info, VEK_X86_64_ELF_DATA);
  if (!t || !entry) return false;
  return finish_symbol(output ? output : info->output, info, t, entry, symbol, true);
}

bool elf_i386_finish_dynamic_symbol(vek *output, vek_link_params *info, vek_elf_link_sym *entry,
                                    elf_sym_rec *symbol) {
  vek_x86_link_table *t = machine_table(info, VEK_I386_ELF_DATA);
  if (!t || !entry) return false;
  return finish_symbol(output ? output : info->output, info, t, entry, symbol, false);
}

bool elf_x86_64_complete_dynamic_sections(vek *output, vek_link_params *info, unsigned char *) {
  vek_x86_link_table *t = machine_table(info, VEK_X86_64_ELF_DATA);
  if (!t) return false;
  if (!output) output = info->output;
  bool done;
  if (!complete_common(output, info, t, &done)) return false;
  if (done) return true;
  vek_elf_link_table *et = &t->elf;
  vek_section_record *plt = et->sec_plt;
  if (plt && plt->size) {
    if (plt->out_section && elf_section_header(plt->out_section))
      elf_section_header(plt->out_section)->sh_entsize = t->plt_entry_size;
    const vek_x86_plt_lazy_layout *lazy = t->lazy_layout;
    // PLT0 is written here, once, and not with the symbols, because it belongs to none of them.
    if (t->plt_has_plt0 && lazy) {
      std::memcpy(place(plt, 0, lazy->plt0_size), lazy->plt0_bytes, lazy->plt0_size);
      const uint64_t got = address_of(et->sec_got_plt), base = address_of(plt);
      // The first instruction ends 6 bytes into PLT0. With .plt at 0x1000 and .got.plt at 0x3000,
      // the first field is 0x3008 - 0x1006 = 0x2002; the second reaches the word at 0x3010 from
      // its own instruction's end.
      put32(output, got + 8 - (base + 6), place(plt, lazy->plt0_got1_at, 4));
      put32(output, got + 16 - (base + lazy->plt0_got2_end), place(plt, lazy->plt0_got2_at, 4));
    }
    // Offset 0 belongs to PLT0, so a zero here can mean that no TLS-descriptor entry was reserved.
    const uint64_t tp = et->tlsdesc_plt;
    if (tp && lazy && lazy->tlsdesc_bytes) {
      // This slot lies in .got, not .got.plt, and starts empty for the dynamic linker to fill. The
      // entry refers to both tables: the second header word of .got.plt and this slot.
      put64(output, 0, place(et->sec_got, et->tlsdesc_got, 8));
      std::memcpy(place(plt, tp, lazy->tlsdesc_size), lazy->tlsdesc_bytes, lazy->tlsdesc_size);
      const uint64_t base = address_of(plt) + tp;
      put32(output, address_of(et->sec_got_plt) + 8 - (base + lazy->tlsdesc_got1_end),
            place(plt, tp + lazy->tlsdesc_got1_at, 4));
      put32(output, address_of(et->sec_got) + et->tlsdesc_got - (base + lazy->tlsdesc_got2_end),
            place(plt, tp + lazy->tlsdesc_got2_at, 4));
    }
  }
  // Undefined weak symbols without a dynamic index still have PLT code to fill in a PIE, so this
  // extra walk finishes them.
  if (info->output_kind == VEK_LINK_OUTPUT_PIE) {
    undefweak_walk w{output, info, true};
    vek_link_table_walk(&et->base, finish_pie_undefweak, &w);
  }
  return true;
}

bool elf_i386_complete_dynamic_sections(vek *output, vek_link_params *info, unsigned char *) {
  vek_x86_link_table *t = machine_table(info, VEK_I386_ELF_DATA);
  if (!t) return false;
  if (!output) output = info->output;
  bool done;
  if (!complete_common(output, info, t, &done)) return false;
  if (done) return true;
  vek_elf_link_table *et = &t->elf;
  vek_section_record *plt = et->sec_plt;
  if (plt && plt->size) {
    // On i386 the section header of .plt records 4, not the size of an entry as on x86-64.
    if (plt->out_section && elf_section_header(plt->out_section))
      elf_section_header(plt->out_section)->sh_entsize = 4;
    const vek_x86_plt_lazy_layout *lazy = t->lazy_layout;
    if (t->plt_has_plt0 && lazy && t->plt0_template) {
      unsigned char *p = place(plt, 0, t->plt_entry_size);
      std::memcpy(p, t->plt0_template, lazy->plt0_size);
      // PLT0 may be shorter than an entry, yet the first symbol's entry starts at plt_entry_size.
      // A 12-byte PLT0 with 16-byte entries leaves 4 bytes to fill.
      if (t->plt_entry_size > lazy->plt0_size)
        std::memset(p + lazy->plt0_size, t->plt0_fill_byte, t->plt_entry_size - lazy->plt0_size);
      // Position-dependent code holds the absolute addresses of the second and third GOT words.
      // The position-independent form reaches them from the GOT base, so its template needs no
      // patch.
      if (!is_pic(info)) {
        const uint64_t got = address_of(et->sec_got_plt);
        put32(output, got + 4, place(plt, lazy->plt0_got1_at, 4));
        put32(output, got + 8, place(plt, lazy->plt0_got2_at, 4));
        if (et->target_os == 2 && t->unloaded_plt_relocs && et->got_symbol && et->plt_symbol) {
          const uint64_t gi = (uint64_t)et->got_symbol->symtab_index, pi = (uint64_t)et->plt_symbol->symtab_index;
          elf_rela_rec r{};
          r.r_offset = address_of(plt) + lazy->plt0_got1_at;
          r.r_info = t->make_r_info(gi, R_386_32);
          write_reloc_at(output, t->unloaded_plt_relocs, 0, &r, false);
          r.r_offset = address_of(plt) + lazy->plt0_got2_at;
          write_reloc_at(output, t->unloaded_plt_relocs, 1, &r, false);
          const elf_class_ops *cls = elf_class_of(output);
          const uint64_t entries = plt->size / t->plt_entry_size;
          // PLT0 counts as one entry, so a .plt of 48 bytes with 16-byte entries gives i = 0 and
          // 1, covering records 2 to 5.
          for (uint64_t i = 0; i + 1 < entries; ++i) {
            for (uint64_t k = 0; k < 2; ++k) {
              unsigned char *q = place(t->unloaded_plt_relocs, (2 + 2 * i + k) * cls->rel_size, cls->rel_size);
              elf_rela_rec e{};
              // The record is read back so that the offset finish_symbol stored survives; just the
              // symbol index and type are replaced. The order, GOT symbol then PLT symbol, must
              // match the pair written there.
              cls->rel_in(output, q, &e);
              e.r_info = t->make_r_info(k == 0 ? gi : pi, R_386_32);
              cls->rel_out(output, &e, q);
            }
          }
        }
      }
    }
  }
  if (info->output_kind == VEK_LINK_OUTPUT_PIE) {
    undefweak_walk w{output, info, false};
    vek_link_table_walk(&et->base, finish_pie_undefweak, &w);
  }
  return true;
}

// The last two parameters are unused: finishing local IFUNCs emits no symbols, it fills their PLT
// entries, slots and relocations.
bool elf_x86_64_finish_local_ifunc_symbols(vek *output, vek_link_params *info, elf_final_link_state *,
                                           elf_emit_symbol_fn) {
  return finish_local_ifuncs(output, info, true);
}

bool elf_i386_finish_local_ifunc_symbols(vek *output, vek_link_params *info, elf_final_link_state *,
                                         elf_emit_symbol_fn) {
  return finish_local_ifuncs(output, info, false);
}
