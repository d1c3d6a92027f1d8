// Compact relative relocations of x86 links (ELF gABI "Relative relocation
// table", DT_RELR): relative relocations at even places are packed into
// .relr.dyn as address words followed by bitmap words instead of one
// R_X86_64_RELATIVE or R_386_RELATIVE record each.
//
// Traps: the candidates are collected once per input section while the
// linker relaxes, .relr.dyn is sized again on every layout pass (its
// addresses move as .rela.dyn gives back the room of the taken-over
// relocations) and never shrinks, so the layout converges; the finishing
// pass builds the words once more and must find the same count. Places at
// odd addresses, or in sections aligned to one byte, stay ordinary relative
// relocations. i386 places already hold their value (REL), x86-64 ones get
// the addend written in place.
#include "vek/x86/elf-x86-relr.h"

#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {
using namespace x86_link;

bool undefined_kind(const vek_elf_link_sym *h) {
  return h->base.kind == VEK_LS_UNDEFINED || h->base.kind == VEK_LS_UNDEF_WEAK;
}
// Defined by an input that is not a shared object.
bool defined_non_shared(const vek_elf_link_sym *h) {
  // The last arm catches a symbol that counts as defined although neither an object nor a shared
  // object is recorded as its definer.
  return h->def_by_object || h->base.linker_defined || h->base.script_defined ||
         reinterpret_cast<const vek_x86_link_sym *>(h)->linker_defined ||
         (!h->def_by_object && !h->def_by_shared && h->base.kind == VEK_LS_DEFINED);
}
// A unique global is tested first, so no symbolic option can bind it inside the output.
bool symbolic_bind(const vek_link_params *info, const vek_elf_link_sym *h) {
  if (h->unique_global) return false;
  return info->symbolic_binding || h->start_stop || (info->has_dynamic_list && !h->dynamic_by_request);
}
// An undefined weak symbol whose references become 0.
bool resolved_to_zero(vek_link_params *info, vek_elf_link_sym *h) {
  if (h->base.kind != VEK_LS_UNDEF_WEAK) return false;
  // The second arm applies to executables only: there a nonzero weak_zero_state is enough, even if
  // the symbol does not resolve locally.
  return _vek_x86_elf_resolves_locally(info, h) || (is_executable(info) && vek_x86_sym(h)->weak_zero_state != 0);
}
bool is_got_kind_tls(int kind) {
  return kind == GOT_KIND_TLS_GD || kind == GOT_KIND_TLS_IE || kind == GOT_KIND_TLS_DESC ||
         kind == GOT_KIND_TLS_GD_DESC;
}
// Yields 0 for a null section or one without an output section, so a symbol's value then stands
// alone as its address.
uint64_t section_address(const vek_section_record *s) {
  return s && s->out_section ? s->out_section->vma + s->out_offset : 0;
}

// Takes the record out of its owner's list and repairs the list ends when it was first or last.
// The record is not freed; its links are cleared so that it no longer leads into the list.
void unlink_section(vek *owner, vek_section_record *s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    owner->first_section = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    owner->last_section = s->prev;
  s->next = s->prev = nullptr;
  if (owner->num_sections) --owner->num_sections;
}

// The dynamic relocation section of a record's place.
vek_section_record *reloc_section_of(vek_x86_link_table *t, const vek_x86_relative_reloc &r) {
  // GOT slots have one relocation section for the whole table; other places use the one noted in
  // their section's ELF data. The result may be null, so callers test it before use.
  if (r.section == t->elf.sec_got) return t->elf.sec_rel_got;
  vek_elf_section_rec *es = elf_section_data(r.section);
  return es ? es->dynreloc_section : nullptr;
}

// Whether relocate_section gives a relocation a dynamic relocation (the
// direct-relocation rule), for a place in an allocated section.
bool gets_dynamic_reloc(vek_link_params *info, vek_section_record *symbol_section, vek_elf_link_sym *h,
                        bool pcrel, bool copy_in_pie, bool zero) {
  // In position-independent output an absolute place needs a run-time fixup unless the symbol is a
  // locally resolved absolute one or a weak one that ends as 0. A PC-relative place needs one only
  // if its symbol may come from elsewhere, since the distance inside one output does not change
  // with the load address.
  if (is_pic(info)) {
    if (copy_in_pie) return false;
    if (symbol_section == &vek_absolute_section && (!h || _vek_elf_symbol_resolves_locally(h, info, false)))
      return false;
    if (h && h->base.kind == VEK_LS_UNDEF_WEAK && (vek_elf_visibility(h) != STV_DEFAULT || zero)) return false;
    return !pcrel || (h && !_vek_elf_symbol_resolves_locally(h, info, true));
  }
  // In output with a fixed base, local symbols and globals outside the dynamic symbol table are
  // final at link time and need no run-time fixup.
  if (!h || h->dynsym_index == -1) return false;
  const bool shared_only = h->def_by_shared && !h->def_by_object;
  if (!h->non_got_ref) return shared_only || undefined_kind(h);
  return h->base.kind == VEK_LS_UNDEF_WEAK && !zero && shared_only;
}

// Whether that dynamic relocation copies the input one (symbolic) rather
// than being a relative relocation.
bool copies_reloc(vek_link_params *info, vek_elf_link_sym *h, bool pcrel) {
  // Without a dynamic symbol there is nothing the run-time relocation could name, so it can only
  // be a relative one.
  if (!h || h->dynsym_index == -1) return false;
  return pcrel || (!is_executable(info) && !symbolic_bind(info, h)) || !h->def_by_object;
}

// Makes room for one more element by doubling: 1, 2, 4, 8. A capacity whose byte size would
// overflow leaves p null and takes the same failure path as exhausted memory. The elements and
// capacity are replaced only after success.
bool grow(vek_link_params *info, vek_x86_relative_reloc_array *a) {
  if (a->count < a->capacity) return true;
  const uint64_t capacity = a->capacity ? a->capacity * 2 : 1;
  void *p = nullptr;
  if (capacity <= UINT64_MAX / sizeof(vek_x86_relative_reloc))
    p = a->elements ? vek_heap_resize(a->elements, capacity * sizeof(vek_x86_relative_reloc))
                    : vek_heap_alloc(capacity * sizeof(vek_x86_relative_reloc));
  if (!p) {
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: %pB: failed to allocate relative reloc record\n", info->output);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  a->elements = static_cast<vek_x86_relative_reloc *>(p);
  a->capacity = capacity;
  return true;
}

// Words are kept as 64-bit values in both ELF classes; here the flag only picks the message, and
// narrowing waits until _vek_x86_elf_emit_relr_section stores them.
bool append_word(vek_link_params *info, vek_x86_word_array *a, uint64_t word, bool wide) {
  if (a->count == a->capacity) {
    const uint64_t capacity = a->capacity ? a->capacity * 2 : 1;
    void *p = nullptr;
    if (capacity <= UINT64_MAX / sizeof(uint64_t))
      p = a->words ? vek_heap_resize(a->words, capacity * sizeof(uint64_t)) : vek_heap_alloc(capacity * sizeof(uint64_t));
    if (!p) {
      if (info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error(wide ? "%F%P: %pB: failed to allocate 64-bit DT_RELR bitmap\n"
                                         : "%F%P: %pB: failed to allocate 32-bit DT_RELR bitmap\n",
                                    info->output);
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    a->words = static_cast<uint64_t *>(p);
    a->capacity = capacity;
  }
  a->words[a->count++] = word;
  return true;
}

// State of collecting one input section.
struct collect_state {
  vek *file;
  vek_link_params *info;
  vek_x86_link_table *t;
  vek_section_record *section;
  const elf_shdr_rec *symtab;
  bool x86_64;
  bool elf32_output;
  // Set when the section is aligned to one byte. An even offset then proves nothing about the
  // final address, so all direct places of the section go to the unaligned array.
  bool unaligned;
};

// The cache belongs to the link table and is created on first use, so it serves later sections
// too. A null result makes collect_one fail, and with it the link step.
elf_sym_rec *local_symbol(collect_state &c, uint64_t index) {
  vek_elf_link_table *et = &c.t->elf;
  if (!et->local_sym_cache) {
    et->local_sym_cache =
        static_cast<vek_elf_local_symbol_cache *>(vek_heap_alloc_zeroed(sizeof(vek_elf_local_symbol_cache)));
    if (!et->local_sym_cache) return nullptr;
  }
  return vek_elf_cached_local_symbol(et->local_sym_cache, c.file, index);
}

bool is_got_reloc(bool x86_64, uint32_t type) {
  if (x86_64)
    return type == R_X86_64_GOT32 || type == R_X86_64_GOTPCREL || type == R_X86_64_GOT64 ||
           type == R_X86_64_GOTPCREL64 || type == R_X86_64_GOTPLT64 || type == R_X86_64_GOTPCRELX ||
           type == R_X86_64_REX_GOTPCRELX;
  return type == R_386_GOT32 || type == R_386_GOT32X;
}

// One relocation of the section; false on failure.
bool collect_one(collect_state &c, const elf_rela_rec *rel) {
  vek_x86_link_table *t = c.t;
  vek_link_params *info = c.info;
  const uint64_t index = t->r_sym_of(rel->r_info);
  // Only seven bits of the type are kept, so a type with bit 7 set, such as 0x8a, is handled as
  // 0x0a.
  uint32_t type = (uint32_t)(rel->r_info & 0x7f);
  const uint64_t entsize = c.symtab->sh_entsize;
  // The scan refused bad indexes already.
  if (entsize == 0 || index >= c.symtab->sh_size / entsize) return true;

  vek_elf_link_sym *h = nullptr;
  const elf_sym_rec *isym = nullptr;
  vek_section_record *symbol_section = nullptr;
  bool dyn_relative = false, zero = false;
  // In ELF symbol tables sh_info is the index of the first non-local symbol, so everything below
  // it is local.
  if (index < c.symtab->sh_info) {
    isym = local_symbol(c, index);
    if (!isym) return false;
    // An indirect function needs its resolver run at load time, which a relative relocation cannot
    // express. Returning true here means that there is nothing to record, not that something was
    // recorded.
    if (elf_st_type(isym->st_info) == STT_GNU_IFUNC) return true;
    if (isym->st_shndx == SHN_ABS) {
      symbol_section = &vek_absolute_section;
    } else if (isym->st_shndx == SHN_COMMON) {
      symbol_section = &vek_common_section;
    } else if (isym->st_shndx == SHN_X86_64_LCOMMON) {
      if (!c.x86_64) VEK_INTERNAL_ABORT();
      symbol_section = &vek_elf_large_common_section;
    } else {
      symbol_section = vek_elf_section_of_index(c.file, isym->st_shndx);
    }
  } else {
    vek_elf_link_sym **syms = elf_data(c.file)->link_symbols;
    // link_symbols starts at the first global, hence the subtraction: with sh_info 10, symbol 12
    // is entry 2.
    h = syms ? vek_elf_follow(syms[index - c.symtab->sh_info]) : nullptr;
    if (!h || h->elf_type == STT_GNU_IFUNC) return true;
    if (defined_kind(h)) symbol_section = h->base.u2.section;
    zero = resolved_to_zero(info, h);
    vek_x86_link_sym *x = vek_x86_sym(h);
    // True when the symbol's GOT slot is to hold an address inside this output: it has a slot, the
    // slot is not for TLS, the symbol resolves locally to a definition outside shared objects, and
    // it does not become 0.
    dyn_relative = (h->dynsym_index != -1 || h->made_local) &&
                   (vek_elf_visibility(h) == STV_DEFAULT || h->base.kind != VEK_LS_UNDEF_WEAK || !h->made_local) &&
                   h->got.offset != ~(uint64_t)0 && !is_got_kind_tls(x->got_kind) && !zero &&
                   _vek_x86_elf_resolves_locally(info, h) && defined_non_shared(h);
  }

  if (is_got_reloc(c.x86_64, type)) {
    uint64_t got_offset;
    if (h) {
      vek_x86_link_sym *x = vek_x86_sym(h);
      // A relaxed load may have left the symbol without a slot.
      if (x->got_relr_collected || h->got.offset == ~(uint64_t)0) return true;
      // A symbol that fails the test above can still have a relative slot in position-independent
      // output, if it is neither dynamic nor made local, is not weak undefined, and is not
      // absolute unless a script defined it. Only this route sets skip_finish.
      if (!dyn_relative) {
        const bool absolute = defined_kind(h) && h->base.u2.section == &vek_absolute_section;
        if (!is_pic(info) || h->dynsym_index != -1 || h->made_local || h->base.kind == VEK_LS_UNDEF_WEAK ||
            (absolute && !h->base.script_defined))
          return true;
        x->skip_finish = 1;
      }
      x->got_relr_collected = 1;
      got_offset = h->got.offset;
    } else {
      auto *od = static_cast<vek_x86_obj_data *>(c.file->format_data);
      // Local symbols have no link entry to carry a flag, so local_relr_done, indexed by symbol
      // number, plays the part of got_relr_collected. A link with a fixed base needs no relocation
      // for these slots.
      if (!od->elf.local_got_refcounts || !od->local_relr_done || od->local_relr_done[index] || !is_pic(info))
        return true;
      // An absolute symbol does not move with the load address. This test is made for x86-64 only.
      if (c.x86_64 && isym->st_shndx == SHN_ABS) return true;
      // Despite its name the array is read here as slot offsets, with all ones meaning that the
      // symbol has no slot.
      got_offset = (uint64_t)od->elf.local_got_refcounts[index];
      if (got_offset == ~(uint64_t)0) return true;
      od->local_relr_done[index] = 1;
    }
    // Bit 0 of the stored offset is not part of the position and is masked off: 0x19 gives slot
    // 0x18. GOT records go straight to the aligned array.
    return _vek_x86_add_relative_reloc_record(info, &t->relative_relocs, rel, t->elf.sec_got, symbol_section, h,
                                              isym, got_offset & ~(uint64_t)1, nullptr);
  }

  bool pcrel, copy_in_pie = false;
  if (c.x86_64) {
    if (type > R_X86_64_REX_GOTPCRELX) return true;
    // In 32-bit ELF output for x86-64, a 64-bit relocation with addend 0 is treated as the 32-bit
    // one, so it can pass the pointer-size test below.
    if (rel->r_addend == 0 && c.elf32_output) {
      if (type == R_X86_64_64) type = R_X86_64_32;
      if (type == R_X86_64_SIZE64) return true;
    }
    switch (type) {
      case R_X86_64_64: case R_X86_64_PC32: case R_X86_64_32: case R_X86_64_32S: case R_X86_64_16:
      case R_X86_64_PC16: case R_X86_64_8: case R_X86_64_PC8: case R_X86_64_PC64:
        break;
      default:
        return true;
    }
    pcrel = type == R_X86_64_PC8 || type == R_X86_64_PC16 || type == R_X86_64_PC32 || type == R_X86_64_PC64;
    // A PC-relative reference from a PIE to a symbol that is undefined or gets a copy in the
    // executable needs no dynamic relocation at the place itself.
    copy_in_pie = info->output_kind == VEK_LINK_OUTPUT_PIE && h &&
                  (h->needs_copy_reloc || vek_x86_sym(h)->copy_needed || undefined_kind(h)) && pcrel;
  } else {
    if (type != R_386_32 && type != R_386_PC32) return true;
    pcrel = type == R_386_PC32;
    if (t->elf.target_os == 2 && is_pic(info) && c.section->out_section && c.section->out_section->name &&
        std::strcmp(c.section->out_section->name, ".tls_vars") == 0)
      return true;
  }
  // Only places that get a dynamic relocation, and a relative one at that, are candidates; a
  // relocation that names a symbol cannot be packed.
  if (!gets_dynamic_reloc(info, symbol_section, h, pcrel, copy_in_pie, zero) || copies_reloc(info, h, pcrel))
    return true;
  // Input offsets need not survive into the output unchanged. The two highest values are special
  // results without a usable position, so such places are dropped.
  const uint64_t out = _vek_elf_output_offset_in_section(info->output, info, c.section, rel->r_offset);
  if (out == ~(uint64_t)0 || out == ~(uint64_t)0 - 1) return true;
  // The loader adds the base to a whole pointer, so narrower places do not qualify. The exception
  // is R_X86_64_32 when the overflow check is turned off.
  if (c.x86_64 && type != t->pointer_reloc_type &&
      !(type == R_X86_64_32 && t->link_options && t->link_options->overflow_check_off))
    return true;
  vek_x86_relative_reloc_array *to =
      c.unaligned || (rel->r_offset & 1) ? &t->unaligned_relative_relocs : &t->relative_relocs;
  return _vek_x86_add_relative_reloc_record(info, to, rel, c.section, symbol_section, h, isym, out, nullptr);
}

}  // namespace

bool _vek_x86_add_relative_reloc_record(vek_link_params *info, vek_x86_relative_reloc_array *array,
                                        const elf_rela_rec *rel, vek_section_record *section,
                                        vek_section_record *symbol_section, vek_elf_link_sym *entry,
                                        const elf_sym_rec *local, uint64_t offset, bool *keep_symbols) {
  // Growing may move the array, so the reference to the new element is taken only afterwards. A
  // reference held across another call of this function may dangle.
  if (!grow(info, array)) return false;
  vek_x86_relative_reloc &r = array->elements[array->count++];
  r = {};
  // The relocation and the local symbol are stored by value because the caller may free the loaded
  // relocations once the section is done.
  r.rel = *rel;
  r.section = section;
  if (local) {
    r.local = *local;
    r.is_local = true;
    r.symbol_section = symbol_section;
    if (keep_symbols) *keep_symbols = true;
  } else {
    // No section is stored for a global symbol; the finishing pass reads it from the entry, which
    // holds the definition by then.
    r.entry = entry;
  }
  // This is the position in the output section's share of the input section (or in the GOT), while
  // rel.r_offset keeps the input position. The first gives the run-time address, the second the
  // place in the section contents.
  r.offset = offset;
  r.address = 0;
  return true;
}

int _vek_x86_relative_reloc_address_order(const void *a, const void *b) {
  const uint64_t x = static_cast<const vek_x86_relative_reloc *>(a)->address;
  const uint64_t y = static_cast<const vek_x86_relative_reloc *>(b)->address;
  // The addresses are compared rather than subtracted, since a 64-bit difference does not fit the
  // int that qsort expects.
  return x < y ? -1 : x > y ? 1 : 0;
}

bool _vek_x86_elf_link_relax_section(vek *file, vek_section_record *section, vek_link_params *info, bool *again) {
  // Collecting changes no section size, so it never asks for another round of relaxation.
  if (again) *again = false;
  if (!info || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE || !info->relr_output) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) return true;
  // Relaxation may visit a section more than once. Without the state bit each direct place would
  // be recorded again, and its room in the relocation section given back twice.
  if (section == t->elf.sec_relr || (section->state & VEK_SECST_RELR_COLLECTED)) return true;
  if ((section->flags & (VEK_SECF_ALLOC | VEK_SECF_RELOC)) != (VEK_SECF_ALLOC | VEK_SECF_RELOC) ||
      (section->flags & VEK_SECF_DEBUGGING) || section->reloc_total == 0)
    return true;
  // Only inputs of the link's own machine carry relocations this code reads.
  if (!file || file->target->format_family != VEK_FLAVOUR_ELF || !elf_data(file) ||
      elf_backend_of(file)->extension_id != t->elf.target_id || !elf_section_data(section))
    return true;

  const bool keep = info->keep_inputs_in_memory;
  elf_rela_rec *relocs = _vek_elf_link_load_relocs(file, info, section, nullptr, nullptr, keep);
  if (!relocs) return false;
  collect_state c{};
  c.file = file;
  c.info = info;
  c.t = t;
  c.section = section;
  c.symtab = &elf_data(file)->symtab_header;
  c.x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
  c.elf32_output = elf_class_of(info->output)->class_byte == ELFCLASS32;
  c.unaligned = section->align_log2 == 0;
  bool ok = true;
  const elf_rela_rec *end = relocs + section->reloc_total;
  for (const elf_rela_rec *rel = relocs; rel < end && ok; ++rel) ok = collect_one(c, rel);
  // The relocations may be owned by the section's cache; only a private copy is freed here.
  if (relocs != elf_section_data(section)->cached_relocs) std::free(relocs);
  // The bit is set only after all relocations were read, so a failed section does not count as
  // collected.
  if (ok) section->state |= VEK_SECST_RELR_COLLECTED;
  return ok;
}

// With a null finish this only refreshes the run-time address of each record, since sections move
// between layouts. With a record to fill it also works out the x86-64 values, stores them in place
// for the aligned array, and appends an ordinary relocation for each unaligned place.
bool elf_x86_size_or_finish_relative_reloc(bool x86_64, vek_link_params *info, vek_x86_link_table *t, bool unaligned,
                                           elf_rela_rec *finish) {
  vek_x86_relative_reloc_array &a = unaligned ? t->unaligned_relative_relocs : t->relative_relocs;
  // Serves both as the mask for the evenness test and as the sign that the aligned array is being
  // handled.
  const uint64_t mask = unaligned ? 0 : 1;
  vek *output = info->output;
  for (uint64_t i = 0; i < a.count; ++i) {
    vek_x86_relative_reloc &r = a.elements[i];
    const bool in_got = r.section == t->elf.sec_got;
    uint64_t value = 0;
    if (x86_64 && finish) {
      if (!r.is_local) {
        vek_elf_link_sym *h = r.entry;
        // Undefined symbols are reported by relocate_section.
        if (!h || !defined_kind(h)) continue;
        value = h->base.u3.value + section_address(h->base.u2.section);
      } else if (r.symbol_section && r.symbol_section->out_section) {
        // The helper takes these by pointer, so it is given copies and the collected record cannot
        // be altered.
        elf_rela_rec copy = r.rel;
        elf_sym_rec sym = r.local;
        vek_section_record *s = r.symbol_section;
        value = _vek_elf_local_symbol_rela_value(output, &sym, &s, &copy);
      }
      uint64_t addend = value;
      // A GOT slot holds the symbol's plain address; the relocation's addend belongs to the
      // instruction that reads the slot. A direct place holds both: value 0x4010 with addend 8
      // gives 0x4018.
      if (!in_got) addend += (uint64_t)r.rel.r_addend;
      if (in_got && !r.is_local && r.entry && r.entry->needs_plt && r.entry->plt.offset != ~(uint64_t)0)
        VEK_INTERNAL_ABORT();
      // Packed words carry addresses but no addends, so the loader takes the value from the place
      // itself. An unaligned place has its addend in the record instead.
      if (mask) {
        if (in_got) {
          if (r.offset >= r.section->size || !r.section->contents) VEK_INTERNAL_ABORT();
          t->write_got_addend(output, addend, r.section->contents + r.offset);
        } else {
          if (r.rel.r_offset >= r.section->size) VEK_INTERNAL_ABORT();
          vek_elf_section_rec *es = elf_section_data(r.section);
          unsigned char *contents = es->own_header.contents;
          // The first record of a section copies the mapped contents into memory of the owning
          // file and attaches them to the section header. Later records find that copy and add to
          // it; a fresh copy each time would lose the values already written. A failed mapping and
          // a failed allocation both end in the message below.
          if (!contents) {
            unsigned char *mapped = nullptr;
            unsigned char *kept = nullptr;
            if (_vek_elf_map_section_contents(r.section->owner, r.section, &mapped)) {
              kept = static_cast<unsigned char *>(vek_pool_alloc(r.section->owner, r.section->size));
              if (kept) std::memcpy(kept, mapped, r.section->size);
              _vek_elf_munmap_section_contents(r.section, mapped);
            }
            if (!kept) {
              if (info->callbacks && info->callbacks->emit_error)
                info->callbacks->emit_error("%F%P: %pB: failed to allocate memory for section `%pA'\n",
                                            r.section->owner, r.section);
              return false;
            }
            es->own_header.contents = contents = kept;
            info->cache_bytes += r.section->size;
          }
          t->write_addend(output, addend, contents + r.rel.r_offset);
        }
      }
      finish->r_addend = (int64_t)addend;
    }
    vek_section_record *relsec = reloc_section_of(t, r);
    r.address = section_address(r.section) + r.offset;
    if (!finish) continue;
    finish->r_offset = r.address;
    // DT_RELR tells address words from bitmaps by bit 0, so an odd address would be read as a
    // bitmap. With mask 0 the test cannot fail.
    if (r.address & mask) VEK_INTERNAL_ABORT();
    if (t->link_options && t->link_options->relative_reloc_report && relsec)
      _vek_x86_elf_report_relative_reloc(info, relsec, r.is_local ? nullptr : r.entry, r.is_local ? &r.local : nullptr,
                                         t->relative_reloc_name, finish);
    if (!mask) {
      if (!relsec) VEK_INTERNAL_ABORT();
      t->append_reloc(output, relsec, finish);
    }
  }
  return true;
}

// For 64-bit output and places 0x1000, 0x1008 and 0x1018, the address word is 0x1000 and base
// becomes 0x1008. The distances 0 and 0x10 set bits 0 and 2, so map is 5 and the bitmap word (5 <<
// 1) | 1 = 0xb. The next bitmap would start at 0x1008 + 63 * 8 = 0x1200.
bool _vek_x86_elf_build_relr_words(vek_link_params *info, vek_x86_link_table *t, bool *relayout) {
  const bool wide = elf_class_of(info->output)->class_byte == ELFCLASS64;
  const uint64_t w = wide ? 8 : 4;
  const uint64_t bits = wide ? 63 : 31;
  const uint64_t old = t->relr_bitmap.count;
  // Only the count is reset; the memory is reused, and old remembers the size promised by the
  // previous pass.
  t->relr_bitmap.count = 0;
  const vek_x86_relative_reloc *a = t->relative_relocs.elements;
  const uint64_t n = t->relative_relocs.count;
  uint64_t i = 0;
  while (i < n) {
    if (!append_word(info, &t->relr_bitmap, a[i].address, wide)) return false;
    uint64_t j = i + 1;
    uint64_t base = a[i].address + w;
    while (j < n) {
      uint64_t map = 0;
      while (j < n) {
        const uint64_t d = a[j].address - base;
        // A place ends the bitmap if it lies before base, beyond the range of this word, or off
        // the word grid. After 0x1000 and 0x1008, place 0x1014 is off the grid of 8 and ends up as
        // a new address word.
        if (a[j].address < base || d >= bits * w || d % w != 0) break;
        map |= (uint64_t)1 << (d / w);
        ++j;
      }
      // An empty bitmap would only bridge a gap; a new address word does that for any distance.
      if (map == 0) break;
      if (!append_word(info, &t->relr_bitmap, (map << 1) | 1, wide)) return false;
      base += bits * w;
    }
    i = j;
  }
  const uint64_t count = t->relr_bitmap.count;
  if (count < old) {
    // The value 1 is a bitmap with no bits set, so the padding relocates nothing and keeps the
    // section at its earlier size.
    while (t->relr_bitmap.count < old)
      if (!append_word(info, &t->relr_bitmap, 1, wide)) return false;
  } else if (count > old) {
    // Without relayout the addresses are already fixed, and a larger table would no longer fit the
    // room laid out for it.
    if (!relayout) {
      if (info->callbacks && info->callbacks->emit_error)
        info->callbacks->emit_error("%F%P: %pB: size of compact relative reloc section is changed: new (%lu) != old (%lu)\n",
                                    info->output, (unsigned long)count, (unsigned long)old);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (t->elf.sec_relr) t->elf.sec_relr->size = count * w;
    *relayout = true;
  }
  return true;
}

// The first pass does work that must happen once: it drops an unneeded section, gives back
// relocation room and sorts. Each pass then refreshes the addresses before building the words,
// because the words depend on them.
bool _vek_x86_elf_size_relr_section(vek_link_params *info, bool *relayout) {
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  const bool x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
  const uint64_t n = t->relative_relocs.count, u = t->unaligned_relative_relocs.count;
  const uint32_t pass = t->relr_sizing_passes;
  if (n == 0) {
    vek_section_record *relr = t->elf.sec_relr;
    // With nothing to pack, the section and its output section are unlinked and sec_relr is
    // cleared, which later code takes as the sign that there is no table. Unaligned records still
    // need the steps below.
    if (pass == 0 && relr) {
      if (relr->out_section && relr->out_section != &vek_absolute_section) unlink_section(info->output, relr->out_section);
      if (relr->owner) unlink_section(relr->owner, relr);
      relr->out_section = nullptr;
      relr->size = 0;
      relr->flags |= VEK_SECF_EXCLUDE;
      t->elf.sec_relr = nullptr;
    }
    if (u == 0) {
      t->relr_sizing_passes = pass + 1;
      return true;
    }
  }
  if (pass > 0) {
    for (uint64_t i = 0; i < u; ++i) {
      vek_section_record *s = reloc_section_of(t, t->unaligned_relative_relocs.elements[i]);
      if (s) s->reloc_total = 0;
    }
  } else if (n > 0) {
    for (uint64_t i = 0; i < n; ++i) {
      vek_section_record *s = reloc_section_of(t, t->relative_relocs.elements[i]);
      // Each packed place gives back one ordinary relocation: with entries of 24 bytes, three
      // places shrink a section from 240 to 168. Repeating this on a later pass would remove room
      // that other relocations need. Unaligned records keep theirs.
      if (s) s->size = s->size >= t->reloc_entry_size ? s->size - t->reloc_entry_size : 0;
    }
  }
  if (u > 0 && !elf_x86_size_or_finish_relative_reloc(x86_64, info, t, true, nullptr)) return false;
  if (n > 0) {
    if (!elf_x86_size_or_finish_relative_reloc(x86_64, info, t, false, nullptr)) return false;
    // The sort needs the addresses filled in just above. Later passes keep this order; an address
    // that did fall before base would merely start a new address word.
    if (pass == 0)
      std::qsort(t->relative_relocs.elements, n, sizeof(vek_x86_relative_reloc), _vek_x86_relative_reloc_address_order);
    if (!_vek_x86_elf_build_relr_words(info, t, relayout)) return false;
  }
  t->relr_sizing_passes = pass + 1;
  return true;
}

// Runs after the last sizing pass. The values and ordinary relocations are finished first, then
// the words are rebuilt from the refreshed addresses and stored in the section.
bool _vek_x86_elf_emit_relr_section(vek_link_params *info) {
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek_x86_link_table *t = vek_x86_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  const bool x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
  elf_rela_rec rel{};
  // A relative relocation names no symbol, hence index 0. The one record is reused for every
  // place; on i386 its addend stays 0, as only the x86-64 path fills it.
  rel.r_info = t->make_r_info(0, t->relative_reloc_type);
  if (t->unaligned_relative_relocs.count && !elf_x86_size_or_finish_relative_reloc(x86_64, info, t, true, &rel))
    return false;
  if (t->relative_relocs.count == 0) return true;
  if (!elf_x86_size_or_finish_relative_reloc(x86_64, info, t, false, &rel)) return false;
  if (!_vek_x86_elf_build_relr_words(info, t, nullptr)) return false;
  vek_section_record *relr = t->elf.sec_relr;
  if (!relr) return true;
  const bool wide = elf_class_of(info->output)->class_byte == ELFCLASS64;
  const uint64_t w = wide ? 8 : 4;
  unsigned char *contents = relr->size ? static_cast<unsigned char *>(vek_pool_alloc_zeroed(relr->owner, relr->size))
                                       : nullptr;
  if (relr->size && !contents) {
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: %pB: failed to allocate compact relative reloc section\n", info->output);
    return false;
  }
  relr->contents = contents;
  vek *output = info->output;
  // The second condition keeps each whole word inside the allocated contents: a size of 24 takes
  // at most three 8-byte words. The target's store functions take care of the byte order.
  for (uint64_t i = 0; i < t->relr_bitmap.count && (i + 1) * w <= relr->size; ++i) {
    if (wide)
      output->target->data_store_64(t->relr_bitmap.words[i], contents + i * w);
    else
      output->target->data_store_32(t->relr_bitmap.words[i], contents + i * w);
  }
  return true;
}
