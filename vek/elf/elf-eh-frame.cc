// Input .eh_frame sections in an ELF link: parsing each into its CIEs and
// FDEs (the call-frame format of the DWARF standard, section 6.4, with the
// GNU augmentations of the LSB "Exception Frames" chapter), chaining FDEs to
// the code they describe, dropping the FDEs of discarded code, merging
// identical CIEs of all inputs of one output section, laying the kept
// entries out again and mapping input offsets to output offsets.
//
// Traps: every field is read through a reader bounded by its entry, so a
// length, LEB128 number or string that runs past the entry leaves the whole
// section unparsed (it is then copied unchanged and no search table is
// built). Relocations are walked in step with the entries; only the fields
// that hold addresses may carry them. In a position-independent output
// absolute addresses are turned into pc-relative ones, which may add the
// "z" and "R" augmentation letters to a CIE: the added octets shift every
// later offset of that CIE and of its FDEs.
#include "vek/elf/elf-eh-frame.h"

#include <cstdlib>
#include <cstring>

#include "util/dwconst.h"
#include "util/oahash.h"
#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/section.h"

// Scratch form of a CIE: the fields two CIEs must share to be merged.
struct eh_frame_cie_info {
  uint32_t hash;
  // The entry size without its length word. It is set again once trailing no-ops are cut, so CIEs
  // that differ only in padding compare equal.
  uint32_t length;
  uint8_t version;
  bool local_personality;
  bool has_personality;
  // A permission found from the encoding and the output kind. The CIE is switched only when one of
  // its FDEs has a relocation on its LSDA pointer.
  bool can_make_lsda_relative;
  // Holds MAX_AUGMENTATION letters and the final zero; the two sizes must change together.
  char augmentation[20];
  uint64_t code_align;
  int64_t data_align;
  uint64_t ra_column;
  uint64_t augmentation_size;
  // While parsing: the personality relocation's index; once resolved: the
  // global entry, or the local symbol's file serial and index.
  uint64_t personality_reloc;
  const void *personality_entry;
  uint64_t personality_file;
  uint64_t personality_index;
  // Part of the comparison because an FDE reaches its CIE by a distance within one output section.
  const vek_section_record *output_section;
  // Not compared: it leads from a table hit to the entry record that stays.
  eh_frame_entry_rec *entry;
  uint8_t per_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint32_t initial_insn_length;
  // Longer instruction sequences are cut to this size, and a CIE that has one is kept unmerged,
  // because the rest could differ unseen.
  unsigned char initial_instructions[50];
};

namespace {

constexpr uint32_t MAX_AUGMENTATION = 19;

bool is_absolute(uint8_t enc) {
  return enc != DW_EH_PE_omit && (enc & dw_eh_pe_application_mask) == DW_EH_PE_absptr;
}
bool position_independent(const vek_link_params *p) {
  return p->output_kind == VEK_LINK_OUTPUT_PIE || p->output_kind == VEK_LINK_OUTPUT_SHARED;
}
// A backend hook may set its own address size; otherwise it follows the ELF class, 8 or 4 octets.
uint32_t pointer_size(vek *f, vek_section_record *s) {
  const elf_backend_record *be = elf_backend_of(f);
  return be->fde_address_size_hook ? be->fde_address_size_hook(f, s) : _vek_elf_fde_address_bytes(f, s);
}
// Works for powers of two: 10 rounds up to 12 for 4 and to 16 for 8.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// The relocation walk of one section, in step with its entries.
struct reloc_walk {
  // The walk moves the cookie's own cursor, so helpers that are handed the cookie see the
  // relocation the walk has stopped at.
  elf_reloc_cookie *c;
  bool ok = true;
  bool has() const { return c->current && c->current < c->end; }
  // Passes over the relocations before OFF.
  void skip_to(uint64_t off) {
    while (has() && c->current->r_offset < off) ++c->current;
  }
  // The relocations before OFF must all be null ones.
  void none_before(uint64_t off) {
    while (has() && c->current->r_offset < off) {
      // The failure is remembered rather than returned, and the parse loop checks the flag after
      // each entry.
      if (c->current->r_info != 0) ok = false;
      ++c->current;
    }
  }
  // The relocation at OFF (relocations before it passed over), or null.
  elf_rela_rec *at(uint64_t off) {
    // The relocation found stays current, so asking for the same offset again gives the same
    // answer.
    skip_to(off);
    return has() && c->current->r_offset == off ? c->current : nullptr;
  }
  // After passing over earlier relocations this is the first one at or behind the offset. It
  // equals the relocation count when none are left, so users compare it with the count.
  uint32_t index() const { return c->relocs && c->current ? (uint32_t)(c->current - c->relocs) : 0; }
};

// An unsigned LEB128 number at *p read through the bounded reader, which
// moves *p past it (to END when END cuts it); false when it is cut, *V then
// unchanged. Bits past 64 are dropped.
bool read_uleb(const unsigned char **p, const unsigned char *end, uint64_t *v) {
  vek_reader r = vek_reader_make(*p, *p < end ? (uint64_t)(end - *p) : 0, false);
  const uint64_t value = vek_reader_uleb(&r);
  *p += r.off;
  if (r.failed) return false;
  *v = value;
  return true;
}
// Serves signed numbers as well: both LEB128 forms end at the first octet without the high bit,
// and the value is not used.
bool skip_leb(const unsigned char **p, const unsigned char *end) {
  uint64_t unused;
  return read_uleb(p, end, &unused);
}
bool skip_bytes(const unsigned char **p, const unsigned char *end, uint64_t n) {
  // The cursor must not be past the end, since the difference is taken as unsigned.
  if (n > (uint64_t)(end - *p)) return false;
  *p += n;
  return true;
}

// The entry holding OFF among the first LIMIT entries (all by default).
eh_frame_entry_rec *find_entry(eh_frame_input_info *info, uint64_t off, uint32_t limit = ~0u) {
  // With entries at 0, 24 and 56, offset 30 ends with lo = 2 and gives the entry at 24. The limit
  // matters while parsing, when later records still have offset 0 and the array is not yet sorted
  // as a whole. Nothing checks that the offset lies before the entry's end.
  uint32_t lo = 0, hi = limit < info->count ? limit : info->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (info->entries[mid].offset <= off)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo ? &info->entries[lo - 1] : nullptr;
}

// Where the octets added to ENTRY move OFF (an offset inside it).
uint32_t added_before(const eh_frame_entry_rec *e, uint64_t off, uint32_t ptr_size) {
  uint64_t rel = off - e->offset;
  // Letters are inserted at aug_str_pos and their data at aug_data_pos. For a CIE that gains "zR"
  // with these positions at 9 and 13, relative offset 8 stays, 9 moves by 2 and 13 moves by 4.
  if (e->is_cie) {
    uint32_t n = 0;
    if (rel >= e->aug_str_pos) n += _vek_elf_eh_frame_added_string(e);
    if (rel >= e->aug_data_pos) n += _vek_elf_eh_frame_added_data(e);
    return n;
  }
  if (e->add_augmentation_size) {
    uint32_t w = eh_frame_pointer_width(e->fde_encoding, ptr_size);
    // An FDE gains one octet, its augmentation length, right behind the start address and range.
    // With 4-octet pointers, offsets from 16 on move by 1.
    if (rel >= 8 + 2ull * w) return 1;
  }
  return 0;
}

// The output size of a kept entry.
uint32_t output_size(const eh_frame_entry_rec *e) {
  // A size of 4 is a terminator, a bare length word. For other entries this is the content without
  // alignment padding, which the writer adds to the entry's length.
  if (e->size == 4) return 4;
  if (e->is_cie) return e->size + _vek_elf_eh_frame_added_string(e) + _vek_elf_eh_frame_added_data(e);
  return e->size + (e->add_augmentation_size ? 1 : 0);
}

void report_bad(vek *f, vek_section_record *s, vek_elf_link_table *t) {
  _vek_report_error("error in %pB(%pA); no .eh_frame_hdr table will be created", f, s);
  // One section that cannot be parsed costs the whole output its search table, since a table that
  // misses FDEs would mislead the unwinder.
  if (t) t->eh_frame_hdr_state.table = false;
}

// The parse of one section; false on the first violated requirement.
struct scanner {
  vek *f;
  vek_link_params *p;
  vek_section_record *s;
  const unsigned char *data;
  uint64_t size;
  uint32_t ptr_size;
  bool big;
  reloc_walk rw;
  eh_frame_input_info *info = nullptr;
  vek_section_record **targets = nullptr;  // code section of each FDE
  uint32_t cie_seen = 0;

  // Counts entries and CIEs first, so that the record arrays can be allocated at their final size
  // and pointers into them stay valid. One CIE, two FDEs and a terminator give 4 entries and 1
  // CIE.
  bool count_pass(uint32_t *count, uint32_t *cies) {
    vek_reader r = vek_reader_make(data, size, big);
    *count = *cies = 0;
    while (!vek_reader_at_end(&r)) {
      uint64_t start = r.off;
      uint32_t len = vek_reader_u32(&r);
      if (r.failed) return false;
      ++*count;
      if (len == 0) break;
      // 0xffffffff introduces the 64-bit DWARF length form, which is not handled here. Below 4
      // octets there is no room for the id word.
      if (len == 0xffffffffu || len < 4 || !vek_fits(r.off, len, size)) return false;
      if (vek_reader_u32(&r) == 0) ++*cies;
      if (!vek_reader_seek(&r, start + 4 + len)) return false;
    }
    return true;
  }

  // A CIE before entry LIMIT.
  eh_frame_entry_rec *cie_at(uint64_t off, uint32_t limit) {
    eh_frame_entry_rec *e = find_entry(info, off, limit);
    // The offset must hit the start of a CIE exactly; a pointer into the middle of an entry fails
    // the parse.
    return e && e->offset == off && e->is_cie && e->size > 4 ? e : nullptr;
  }

  // Walks the instructions in [from, to) of entry E; cuts trailing
  // DW_CFA_nop from E's size and records set_loc operands.
  bool instructions(eh_frame_entry_rec *e, uint64_t from, uint64_t to, uint32_t width, bool record_set_loc,
                    uint32_t *insn_length) {
    const unsigned char *p = data + from, *end = data + to, *last = p;
    uint32_t set_locs = 0;
    while (p < end) {
      unsigned char op = *p;
      if (!eh_frame_skip_cfa_op(&p, end, width)) return false;
      // Only the end of the last real instruction is remembered, so no-ops between instructions
      // stay and trailing ones fall away.
      if (op != DW_CFA_nop) last = p;
      if (op == DW_CFA_set_loc) {
        // A CIE is shared by many FDEs, so a fixed location in it is refused.
        if (e->is_cie) return false;
        ++set_locs;
      }
    }
    // The size counts from the length word. If the last real instruction of an entry at 0 ends at
    // 21 and no-ops fill it up to 24, the size becomes 21.
    e->size = (uint32_t)(last - data - e->offset);
    if (insn_length) *insn_length = (uint32_t)(last - (data + from));
    if (set_locs && record_set_loc) {
      auto *a = static_cast<uint32_t *>(vek_pool_alloc(f, ((uint64_t)set_locs + 1) * sizeof(uint32_t)));
      if (!a) return false;
      // Element 0 counts the operands that follow. Each is stored relative to the start address
      // field: for an entry at 0x20 with the opcode at 0x3a, the operand at 0x3b is stored as
      // 0x13.
      a[0] = 0;
      for (p = data + from; p < last;) {
        unsigned char op = *p;
        if (op == DW_CFA_set_loc) a[++a[0]] = (uint32_t)(p + 1 - data - (e->offset + 8));
        if (!eh_frame_skip_cfa_op(&p, end, width)) return false;
      }
      e->set_loc = a;
    }
    return true;
  }

  bool cie(eh_frame_entry_rec *e, vek_reader *r, uint64_t end) {
    const elf_backend_record *be = elf_backend_of(f);
    // The array has one slot for each entry with a zero id, counted by count_pass with the same
    // test, so the index stays in range.
    eh_frame_cie_info *sc = &info->cies[cie_seen++];
    std::memset(sc, 0, sizeof *sc);
    sc->entry = e;
    e->u.cie.scratch = sc;
    e->is_cie = 1;
    sc->length = e->size - 4;
    sc->version = vek_reader_u8(r);
    if (sc->version != 1 && sc->version != 3 && sc->version != 4) return false;
    const char *aug = vek_reader_cstring(r);
    if (!aug || std::strlen(aug) > MAX_AUGMENTATION) return false;
    std::strcpy(sc->augmentation, aug);
    const bool eh = aug[0] == 'e' && aug[1] == 'h';
    // The old "eh" augmentation puts one pointer directly behind the string.
    if (eh) vek_reader_skip(r, ptr_size);
    if (sc->version == 4) {
      // Version 4 adds an address size and a segment selector size; other values than the target's
      // pointer size and 0 would change the layout of the FDEs.
      if (vek_reader_u8(r) != ptr_size) return false;
      if (vek_reader_u8(r) != 0) return false;
    }
    sc->code_align = vek_reader_uleb(r);
    sc->data_align = vek_reader_sleb(r);
    // The return address column is a single octet in version 1 and a LEB128 number later.
    sc->ra_column = sc->version == 1 ? vek_reader_u8(r) : vek_reader_uleb(r);
    if (r->failed) return false;
    const bool z = aug[0] == 'z';
    // Length, id and version take 9 octets. New letters go to the start of the string, but behind
    // an existing "z", which has to stay first.
    e->aug_str_pos = 9 + (z ? 1 : 0);
    uint64_t data_start = r->off;
    if (z) {
      sc->augmentation_size = vek_reader_uleb(r);
      data_start = r->off;
      if (r->failed || !vek_fits(data_start, sc->augmentation_size, end)) return false;
    }
    e->aug_data_pos = (uint32_t)(data_start - e->offset);
    sc->per_encoding = sc->lsda_encoding = sc->fde_encoding = DW_EH_PE_omit;
    if (!eh) {
      for (const char *l = aug + (z ? 1 : 0); *l; ++l) {
        switch (*l) {
          case 'L':
            sc->lsda_encoding = vek_reader_u8(r);
            // A width of 0 means an encoding whose size is not fixed, such as LEB128, or an
            // omitted one; later steps rewrite pointers in place and need a fixed size.
            if (r->failed || !eh_frame_pointer_width(sc->lsda_encoding, ptr_size)) return false;
            break;
          case 'R':
            sc->fde_encoding = vek_reader_u8(r);
            if (r->failed || !eh_frame_pointer_width(sc->fde_encoding, ptr_size)) return false;
            break;
          case 'P': {
            sc->per_encoding = vek_reader_u8(r);
            uint32_t w = eh_frame_pointer_width(sc->per_encoding, ptr_size);
            if (r->failed || !w) return false;
            if ((sc->per_encoding & dw_eh_pe_application_mask) == DW_EH_PE_aligned) {
              // Aligned pointers are padded by their offset in the section: at offset 19 with
              // width 8, five octets are skipped to 24. The entry must then keep an 8-octet
              // alignment in the output, or the padding would come out different.
              vek_reader_skip(r, align_up((uint32_t)r->off, w) - r->off);
              if (w == 8) e->per_encoding_aligned8 = 1;
            }
            // The position is stored in one octet, relative to the field behind the id, so a
            // larger value cannot be recorded.
            if (r->failed || r->off - (e->offset + 8) > 255) return false;
            e->personality_offset = (uint8_t)(r->off - (e->offset + 8));
            rw.none_before(r->off);
            elf_rela_rec *rel = rw.at(r->off);
            // The personality is identified by its relocation; without one, two CIEs could not be
            // told apart by their routine, so the parse fails.
            if (!rel) return false;
            sc->personality_reloc = rw.index();
            sc->has_personality = true;
            while (rw.has() && rw.c->current->r_offset == r->off) ++rw.c->current;
            vek_reader_skip(r, w);
            break;
          }
          case 'S':
          case 'B':
            break;
          default:
            // The data of an unknown letter has an unknown length, so nothing behind it could be
            // located.
            return false;
        }
        if (r->failed) return false;
      }
    }
    if (z) {
      // The letters may use less than the declared augmentation size, and the rest is skipped, but
      // using more means the length is wrong.
      if (r->off - data_start > sc->augmentation_size) return false;
      vek_reader_seek(r, data_start + sc->augmentation_size);
    }
    if (r->failed) return false;
    rw.none_before(r->off);

    // Absolute addresses become pc-relative in position-independent output;
    // an "eh" CIE has no augmentation data to carry the new encoding.
    if (!eh && position_independent(p) && (!be->eh_frame_relative_hook || be->eh_frame_relative_hook(f, p, s))) {
      // An existing absolute encoding is switched in place. Without an "R" letter one has to be
      // added, and an empty string needs "z" too: "" becomes "zR" and "zP" becomes "zRP". An
      // aligned personality rules this out, because inserted octets would upset its padding.
      if (is_absolute(sc->fde_encoding)) {
        e->make_relative = 1;
      } else if (sc->fde_encoding == DW_EH_PE_omit &&
                 (sc->per_encoding & dw_eh_pe_application_mask) != DW_EH_PE_aligned) {
        e->add_fde_encoding = 1;
        e->make_relative = 1;
        if (aug[0] == 0) e->add_augmentation_size = 1;
      }
      if (is_absolute(sc->lsda_encoding) && (!be->lsda_relative_hook || be->lsda_relative_hook(f, p, s)))
        sc->can_make_lsda_relative = true;
    }
    // Without "R", FDE addresses are plain pointers. This has to wait until here, because the test
    // above tells a missing letter from an explicit absolute encoding.
    if (sc->fde_encoding == DW_EH_PE_omit) sc->fde_encoding = DW_EH_PE_absptr;
    e->fde_encoding = sc->fde_encoding;
    e->lsda_encoding = sc->lsda_encoding;
    if (e->add_augmentation_size || e->add_fde_encoding)
      if (_vek_elf_eh_frame_added_string(e) + sc->length > 0xfffffff0u) return false;

    uint32_t insn_length = 0;
    if (!instructions(e, r->off, end, ptr_size, false, &insn_length)) return false;
    // The length is taken again without the trailing no-ops, so that padding does not prevent
    // merging.
    sc->length = e->size - 4;
    sc->initial_insn_length = insn_length;
    std::memcpy(sc->initial_instructions, data + r->off, insn_length < 50 ? insn_length : 50);
    // A pc-relative personality pointer depends on its own position and must be corrected whenever
    // the CIE moves.
    e->per_encoding_relative = (sc->per_encoding & dw_eh_pe_application_mask) == DW_EH_PE_pcrel;
    return true;
  }

  bool fde(eh_frame_entry_rec *e, vek_reader *r, uint64_t end, uint32_t index) {
    uint64_t id_field = r->off;
    // The id of an FDE is the distance from the id field back to its CIE: an FDE at 24 has the
    // field at 28, so a CIE at 0 is stored as 28.
    uint32_t back = vek_reader_u32(r);
    if (r->failed || back > id_field) return false;
    eh_frame_entry_rec *c = cie_at(id_field - back, index);
    if (!c) return false;
    eh_frame_cie_info *sc = c->u.cie.scratch;
    e->u.fde.cie = c;
    // The FDE takes over the decisions made for its CIE, because the CIE's letters describe how
    // the FDE's pointers are to be read.
    e->make_relative = c->make_relative;
    e->add_augmentation_size = c->add_augmentation_size;
    e->fde_encoding = c->fde_encoding;
    e->lsda_encoding = c->lsda_encoding;
    const uint32_t w = eh_frame_pointer_width(e->fde_encoding, ptr_size);
    if (!w) return false;
    const uint64_t loc = e->offset + 8;
    rw.none_before(loc);
    // Sections made by the linker have no relocations; their FDEs are not required to carry one on
    // the start address.
    const bool linker_made = (s->flags & VEK_SECF_LINKER_CREATED) && s->reloc_total == 0;
    if (!linker_made) {
      // This also places the cookie's cursor on the start address relocation, which the target
      // lookup below reads.
      if (!rw.at(loc)) return false;
      bool start_stop = false;
      vek_section_record *code = _vek_elf_gc_reloc_target_section(p, s, _vek_elf_gc_section_for_reloc, rw.c,
                                                                  &start_stop);
      if (code && !vek_is_absolute_section(code)) {
        if (code->owner != f) return false;
        // Targets are collected aside and linked to the code sections only after the whole section
        // has parsed, so a failed parse leaves no entries on their lists.
        targets[index] = code;
      }
    }
    vek_reader_skip(r, w);
    uint64_t range = vek_reader_fixed(r, w);
    if (r->failed) return false;
    // A zero range counts as empty only without a relocation, which could still supply the real
    // value. Clearing the CIE pointer makes the pruning step pass over this FDE, so it stays
    // removed.
    if (range == 0 && !rw.at(loc + w)) {
      if (p->callbacks && p->callbacks->emit_map_note)
        p->callbacks->emit_map_note("discarding zero address range FDE in %pB(%pA).\n", f, s);
      e->u.fde.cie = nullptr;
    }
    const bool z = sc->augmentation[0] == 'z';
    uint64_t insn_start = r->off;
    if (z) {
      // The address range may have relocations of its own, so those are passed over; none may
      // touch the augmentation length.
      rw.skip_to(r->off);
      uint64_t len = vek_reader_uleb(r);
      if (r->failed) return false;
      rw.none_before(r->off);
      if (!vek_fits(r->off, len, end)) return false;
      insn_start = r->off + len;
    }
    if (e->lsda_encoding != DW_EH_PE_omit) {
      if (r->off - loc > 255) return false;
      e->lsda_offset = (uint8_t)(r->off - loc);
      uint32_t lw = eh_frame_pointer_width(e->lsda_encoding, ptr_size);
      if (!vek_fits(r->off, lw, end)) return false;
      // The shared CIE is switched as soon as one of its FDEs has a relocated LSDA pointer.
      if (rw.at(r->off) && sc->can_make_lsda_relative) c->make_lsda_relative = 1;
      // Without "z" there is no length to tell where the instructions begin, so none are walked
      // and the entry keeps its full size.
      if (!z) insn_start = end;
    }
    // Operands of DW_CFA_set_loc need rewriting only when they are or become pc-relative;
    // otherwise their positions are not recorded.
    const bool record = (e->fde_encoding & dw_eh_pe_application_mask) == DW_EH_PE_pcrel || e->make_relative;
    return instructions(e, insn_start, end, w, record, nullptr);
  }

  bool run() {
    uint32_t count = 0, cies = 0;
    if (!count_pass(&count, &cies)) return false;
    info = static_cast<eh_frame_input_info *>(vek_pool_alloc_zeroed(f, sizeof *info));
    if (!info) return false;
    info->entries = static_cast<eh_frame_entry_rec *>(vek_pool_alloc_zeroed(f, (uint64_t)count * sizeof(eh_frame_entry_rec)));
    info->cies = cies ? static_cast<eh_frame_cie_info *>(
                               vek_pool_alloc_zeroed(f, (uint64_t)cies * sizeof(eh_frame_cie_info)))
                         : nullptr;
    targets = count ? static_cast<vek_section_record **>(std::calloc(count, sizeof *targets)) : nullptr;
    if (!info->entries || (cies && !info->cies) || (count && !targets)) return false;
    info->count = count;
    info->cie_count = cies;
    vek_reader r = vek_reader_make(data, size, big);
    for (uint32_t i = 0; i < count; ++i) {
      eh_frame_entry_rec *e = &info->entries[i];
      const uint64_t start = r.off;
      rw.skip_to(start);
      e->offset = (uint32_t)start;
      // Pruning and garbage collection start from this index instead of searching the relocations
      // again.
      e->reloc_index = rw.index();
      uint32_t len = vek_reader_u32(&r);
      if (r.failed) return false;
      e->size = 4 + len;
      // Entries start out removed. Pruning clears the mark for FDEs it keeps, and a CIE is kept
      // only through an FDE that uses it.
      e->removed = 1;
      if (len == 0) {
        // A terminator: only zero words may follow, up to the end.
        if (i + 1 != count) return false;
        e->fde_encoding = e->lsda_encoding = DW_EH_PE_omit;
        while (!vek_reader_at_end(&r))
          if (vek_reader_u32(&r) != 0 || r.failed) return false;
        rw.none_before(size);
        break;
      }
      const uint64_t end = start + 4 + (uint64_t)len;
      // The sub-reader ends with the entry, so an overlong field fails instead of reading into the
      // next entry.
      vek_reader er = vek_reader_sub(&r, r.off, end);
      uint64_t id_field = er.off;
      uint32_t id = vek_reader_u32(&er);
      if (er.failed) return false;
      if (id == 0) {
        rw.none_before(er.off);
        if (!cie(e, &er, end)) return false;
      } else {
        // The id is read again by the FDE parser, which needs the field's own position to find the
        // CIE.
        vek_reader_seek(&er, id_field);
        if (!fde(e, &er, end, i)) return false;
      }
      if (!rw.ok) return false;
      vek_reader_seek(&r, end);
    }
    return rw.ok;
  }
};

// ---------------------------------------------------------------------------
// CIE merging

uint32_t mix(uint32_t h, uint64_t v) {
  // FNV-1a over the eight octets of the value, lowest first.
  for (int i = 0; i < 8; ++i) {
    h ^= (uint32_t)(v & 0xff);
    h *= 16777619u;
    v >>= 8;
  }
  return h;
}
uint32_t cie_hash(const eh_frame_cie_info *c) {
  uint32_t h = 2166136261u;
  h = mix(h, c->length);
  h = mix(h, c->version);
  h = mix(h, c->local_personality);
  for (const char *a = c->augmentation; *a; ++a) h = mix(h, (unsigned char)*a);
  h = mix(h, c->code_align);
  h = mix(h, (uint64_t)c->data_align);
  h = mix(h, c->ra_column);
  h = mix(h, c->augmentation_size);
  // Host addresses go into the hash, so its value can differ between runs. The merge result does
  // not depend on that, as equality decides and the first CIE met is the one kept.
  h = mix(h, (uint64_t)(uintptr_t)c->personality_entry);
  h = mix(h, c->personality_file);
  h = mix(h, c->personality_index);
  h = mix(h, (uint64_t)(uintptr_t)c->output_section);
  h = mix(h, c->per_encoding | (uint32_t)c->lsda_encoding << 8 | (uint32_t)c->fde_encoding << 16);
  h = mix(h, c->initial_insn_length);
  for (uint32_t i = 0; i < c->initial_insn_length && i < 50; ++i) h = mix(h, c->initial_instructions[i]);
  return h;
}
uint32_t cie_table_hash(const void *e) { return static_cast<const eh_frame_cie_info *>(e)->hash; }
// Must compare everything cie_hash mixes in, since equal CIEs are replaced by one. The length test
// comes before memcmp, because only 50 octets of instructions are held.
int cie_table_equal(const void *a_, const void *b_) {
  const auto *a = static_cast<const eh_frame_cie_info *>(a_);
  const auto *b = static_cast<const eh_frame_cie_info *>(b_);
  return a->hash == b->hash && a->length == b->length && a->version == b->version &&
         a->local_personality == b->local_personality && std::strcmp(a->augmentation, b->augmentation) == 0 &&
         a->code_align == b->code_align && a->data_align == b->data_align && a->ra_column == b->ra_column &&
         a->augmentation_size == b->augmentation_size && a->personality_entry == b->personality_entry &&
         a->personality_file == b->personality_file && a->personality_index == b->personality_index &&
         a->output_section == b->output_section && a->per_encoding == b->per_encoding &&
         a->lsda_encoding == b->lsda_encoding && a->fde_encoding == b->fde_encoding &&
         a->initial_insn_length == b->initial_insn_length && a->initial_insn_length <= 50 &&
         std::memcmp(a->initial_instructions, b->initial_instructions, a->initial_insn_length) == 0;
}
void cie_table_free(void *e) { std::free(e); }

// Resolves the personality of CIE C (scratch SC); false when the CIE must
// stay unmerged.
bool resolve_personality(vek *f, vek_link_params *p, eh_frame_entry_rec *c, eh_frame_cie_info *sc,
                         elf_reloc_cookie *cookie) {
  if (!sc->has_personality) return true;
  // The index was taken during the scan, so the cookie must hold the same relocations in the same
  // order.
  if (!cookie->relocs || cookie->relocs + sc->personality_reloc >= cookie->end) return false;
  const elf_rela_rec *r = cookie->relocs + sc->personality_reloc;
  const uint64_t index = r->r_info >> cookie->sym_shift;
  bool binds_locally = false;
  const bool global =
      index >= cookie->local_count ||
      (cookie->local_syms && elf_st_bind(cookie->local_syms[index].st_info) != STB_LOCAL);
  if (global) {
    if (!cookie->sym_entries || index < cookie->first_global) return false;
    const elf_class_ops *cls = elf_class_of(f);
    uint64_t total = cls->sizeof_sym ? elf_data(f)->symtab_header.sh_size / cls->sizeof_sym : 0;
    if (index >= total) return false;
    // Following the entry to its final symbol lets files that reach one personality through
    // different entries agree on it.
    vek_elf_link_sym *h = vek_elf_follow(cookie->sym_entries[index - cookie->first_global]);
    if (!h) return false;
    sc->personality_entry = h;
    binds_locally = _vek_elf_symbol_resolves_locally(h, p, false);
  } else {
    if (!cookie->local_syms) return false;
    const elf_sym_rec *sym = &cookie->local_syms[index];
    vek_section_record *sec = vek_elf_section_of_index(f, sym->st_shndx);
    if (!sec) return false;
    // A duplicate section that was dropped stands for the one kept in its place, and that one must
    // have an output section.
    if (sec->kept_section) sec = sec->kept_section;
    if (!sec->out_section) return false;
    sc->local_personality = true;
    // A local symbol is identified by its file and index, so CIEs with local personalities merge
    // only within one file.
    sc->personality_file = f->serial;
    sc->personality_index = index;
    binds_locally = true;
  }
  const elf_backend_record *be = elf_backend_of(f);
  // Only a personality that binds inside this output has a known distance at link time; others
  // keep their absolute pointer.
  if (binds_locally && position_independent(p) && is_absolute(sc->per_encoding) &&
      (!be->eh_frame_relative_hook || be->eh_frame_relative_hook(f, p, c->u.cie.section))) {
    c->make_per_encoding_relative = 1;
    c->per_encoding_relative = 1;
  }
  return true;
}

// Keeps CIE C of section S, merging it into an equal CIE met before.
eh_frame_entry_rec *keep_cie(vek *f, vek_link_params *p, vek_section_record *s, eh_frame_entry_rec *c,
                             elf_reloc_cookie *cookie, elf_eh_frame_hdr_state *st) {
  // Several FDEs share a CIE, so it may have been dealt with already: a merged one gives its
  // replacement and a kept one itself.
  if (c->merged) return c->u.cie.merged_into;
  if (!c->removed) return c;
  c->removed = 0;
  c->u.cie.section = s;
  eh_frame_cie_info *sc = c->u.cie.scratch;
  c->u.cie.scratch = nullptr;
  // Without scratch data there is nothing to compare, so the CIE is kept as it is. Relocatable
  // links rely on this, as their scratch records are dropped right after the scan.
  if (!sc) return c;
  if (!resolve_personality(f, p, c, sc, cookie)) return c;
  if (std::strcmp(sc->augmentation, "eh") == 0 || sc->initial_insn_length > 50) return c;
  sc->output_section = s->out_section;
  sc->hash = cie_hash(sc);
  if (!st->cie_table) {
    st->cie_table = oahash_try_create(16, cie_table_hash, cie_table_equal, cie_table_free);
    // Failing to allocate for the table costs only the merging; the CIE is still kept, so the
    // output stays complete.
    if (!st->cie_table) return c;
  }
  auto *table = static_cast<oahash_table *>(st->cie_table);
  if (auto *found = static_cast<eh_frame_cie_info *>(oahash_find_hashed(table, sc, sc->hash))) {
    eh_frame_entry_rec *target = found->entry;
    c->removed = 1;
    c->merged = 1;
    c->u.cie.merged_into = target;
    // FDEs of both CIEs now follow the survivor, so it must take over the pc-relative LSDA
    // decision of the one removed.
    target->make_lsda_relative |= c->make_lsda_relative;
    return target;
  }
  // The table frees its elements with free, while the scratch record lives in the file's pool, so
  // the table needs a heap copy. The copy still points to the entry record in the pool.
  auto *copy = static_cast<eh_frame_cie_info *>(std::malloc(sizeof(eh_frame_cie_info)));
  if (!copy) return c;
  std::memcpy(copy, sc, sizeof *copy);
  void **slot = oahash_slot_hashed(table, copy, copy->hash, OAHASH_INSERT);
  if (!slot) {
    std::free(copy);
    return c;
  }
  *slot = copy;
  return c;
}

// Whether another input section follows S in its output section.
bool last_in_output(vek_link_params *p, vek_section_record *s) {
  // True when S is the last input section of its output section, or has no output section.
  vek_section_record *out = s->out_section;
  if (!out) return true;
  vek_section_record *last = nullptr;
  for (vek_link_order_item *o = out->order_head; o; o = o->next)
    if (o->kind == VEK_LO_INPUT_SECTION) last = o->u.input_section;
  if (last) return last == s;
  // Used when the order list holds no input section: the last one in file and section order is
  // taken instead.
  for (vek *f = p->first_input; f && f != p->output; f = static_cast<vek *>(f->link_ref))
    for (vek_section_record *i = f->first_section; i; i = i->next)
      if (i->out_section == out) last = i;
  return !last || last == s;
}

int64_t adjust_delta(vek_section_record *s, eh_frame_input_info *info, uint64_t off, uint32_t ptr_size) {
  eh_frame_entry_rec *e = find_entry(info, off);
  if (!e) return 0;
  // Gives the distance to add to a symbol's offset. In a kept entry the symbol moves with its
  // entry and the octets inserted before it.
  if (!e->removed) return (int64_t)e->new_offset - (int64_t)e->offset + added_before(e, off, ptr_size);
  if (e->is_cie && e->merged && e->u.cie.merged_into) {
    eh_frame_entry_rec *k = e->u.cie.merged_into;
    vek_section_record *ks = k->u.cie.section;
    // In a merged CIE it moves to the same place in the surviving CIE, which may lie in another
    // input section; the difference of the output offsets covers that.
    return (int64_t)(k->new_offset + (ks ? ks->out_offset : 0)) - (int64_t)e->offset - (int64_t)s->out_offset;
  }
  // In another removed entry it moves to the start of the next kept one: offset 40 with the next
  // entry now at 24 gives -16. With none left it moves to the section's end.
  for (eh_frame_entry_rec *n = e + 1; n < info->entries + info->count; ++n)
    if (!n->removed) return (int64_t)n->new_offset - (int64_t)off;
  return (int64_t)s->size - (int64_t)off;
}

// Forgets the CIE scratch records of a parsed section. Their block stays in
// the file's pool until the file is closed: a pool gives back only all that
// came after a block, and by now that includes records still in use (the
// DW_CFA_set_loc lists of this section, the merge records of later steps).
void drop_cie_scratch(eh_frame_input_info *info) {
  for (uint32_t i = 0; i < info->count; ++i)
    if (info->entries[i].is_cie) info->entries[i].u.cie.scratch = nullptr;
  info->cies = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t eh_frame_pointer_width(uint32_t encoding, uint32_t ptr_size) {
  // This turns down encodings with both of these bits set, among them DW_EH_PE_omit, which is
  // 0xff.
  if ((encoding & 0x60) == 0x60) return 0;
  // The low three bits give the size and the sign bit above them is ignored: DW_EH_PE_sdata4 is
  // 0x0b, which leaves 3 and gives 4. LEB128 forms give 0, as they have no fixed width.
  switch (encoding & 7) {
    case DW_EH_PE_absptr: return ptr_size;
    case DW_EH_PE_udata2: return 2;
    case DW_EH_PE_udata4: return 4;
    case DW_EH_PE_udata8: return 8;
    default: return 0;
  }
}

// Steps over one call-frame instruction. On false the cursor may already have moved, so the caller
// must give up the walk.
bool eh_frame_skip_cfa_op(const unsigned char **cursor, const unsigned char *end, uint32_t width) {
  if (*cursor >= end) return false;
  unsigned char op = *(*cursor)++;
  // The three instructions with an operand in their low six bits.
  switch (op & 0xc0) {
    case DW_CFA_advance_loc:
    case DW_CFA_restore:
      return true;
    case DW_CFA_offset:
      return skip_leb(cursor, end);
    default:
      break;
  }
  uint64_t len = 0;
  switch (op) {
    case DW_CFA_nop: case DW_CFA_remember_state: case DW_CFA_restore_state:
    case DW_CFA_AARCH64_negate_ra_state_with_pc: case DW_CFA_GNU_window_save:
      return true;
    case DW_CFA_advance_loc1: return skip_bytes(cursor, end, 1);
    case DW_CFA_advance_loc2: return skip_bytes(cursor, end, 2);
    case DW_CFA_advance_loc4: return skip_bytes(cursor, end, 4);
    case DW_CFA_MIPS_advance_loc8: return skip_bytes(cursor, end, 8);
    case DW_CFA_set_loc: return width != 0 && skip_bytes(cursor, end, width);
    case DW_CFA_offset_extended: case DW_CFA_register: case DW_CFA_def_cfa: case DW_CFA_offset_extended_sf:
    case DW_CFA_def_cfa_sf: case DW_CFA_val_offset: case DW_CFA_val_offset_sf:
    case DW_CFA_GNU_negative_offset_extended:
      // Two LEB128 operands; signed ones have the same extent rule and need no case of their own.
      return skip_leb(cursor, end) && skip_leb(cursor, end);
    case DW_CFA_restore_extended: case DW_CFA_undefined: case DW_CFA_same_value: case DW_CFA_def_cfa_register:
    case DW_CFA_def_cfa_offset: case DW_CFA_def_cfa_offset_sf: case DW_CFA_GNU_args_size:
      return skip_leb(cursor, end);
    case DW_CFA_def_cfa_expression:
      return read_uleb(cursor, end, &len) && skip_bytes(cursor, end, len);
    case DW_CFA_expression: case DW_CFA_val_expression:
      return skip_leb(cursor, end) && read_uleb(cursor, end, &len) && skip_bytes(cursor, end, len);
    default:
      // An unknown opcode has an unknown length, so the rest of the entry cannot be walked and the
      // section is left unparsed.
      return false;
  }
}

// Null means the section was not parsed, and callers then leave its bytes and offsets unchanged.
eh_frame_input_info *_vek_elf_eh_frame_info(const vek_section_record *s) {
  if (!s || vek_section_info_kind(s) != VEK_SEC_INFO_EH_FRAME) return nullptr;
  vek_elf_section_rec *es = elf_section_data(s);
  return es ? static_cast<eh_frame_input_info *>(es->private_info) : nullptr;
}

uint32_t _vek_elf_eh_frame_added_string(const eh_frame_entry_rec *e) {
  return e->is_cie ? (uint32_t)e->add_augmentation_size + (uint32_t)e->add_fde_encoding : 0;
}
// Equals the count of added letters, since each comes with one octet: "z" with the augmentation
// size and "R" with the encoding.
uint32_t _vek_elf_eh_frame_added_data(const eh_frame_entry_rec *e) {
  return e->is_cie ? (uint32_t)e->add_augmentation_size + (uint32_t)e->add_fde_encoding : 0;
}

void _vek_elf_scan_eh_frame(vek *f, vek_link_params *p, vek_section_record *s, elf_reloc_cookie *cookie) {
  // Besides sections without usable contents, those already classified are passed over, so a
  // second call does not parse again.
  if (s->size == 0 || !(s->flags & VEK_SECF_CONTENTS) || vek_section_info_kind(s) != VEK_SEC_INFO_NONE ||
      (s->out_section && vek_is_absolute_section(s->out_section)))
    return;
  vek_elf_link_table *t = vek_elf_table_of(p);
  vek_elf_section_rec *es = elf_section_data(s);
  unsigned char *contents = nullptr;
  bool mapped = false;
  scanner sc{f, p, s, nullptr, s->size, pointer_size(f, s), f->target->data_order == VEK_ENDIAN_BIG,
             reloc_walk{cookie}};
  // Offsets and sizes are held in 32 bits, so a larger section stays unparsed.
  bool ok = es && s->size <= 0xffffffffu && sc.ptr_size != 0;
  if (ok) ok = mapped = _vek_elf_map_section_contents(f, s, &contents);
  if (ok && !contents) ok = false;
  if (ok) {
    sc.data = contents;
    ok = sc.run();
  }
  // The contents can go now, because the records keep offsets and copies but no pointers into
  // them.
  if (mapped) _vek_elf_munmap_section_contents(s, contents);
  if (!ok) {
    // The records stay in the pool until the file is closed: releasing them
    // would release every later block of the file's pool as well (the
    // relocation walk may have read symbols into it).
    std::free(sc.targets);
    report_bad(f, s, t);
    return;
  }
  eh_frame_input_info *info = sc.info;
  for (uint32_t i = 0; i < info->count; ++i) {
    vek_section_record *code = sc.targets ? sc.targets[i] : nullptr;
    vek_elf_section_rec *ces = code ? elf_section_data(code) : nullptr;
    if (!ces) continue;
    // Puts each FDE at the head of its code section's list, which garbage collection follows from
    // live code to its unwind data.
    info->entries[i].u.fde.next = static_cast<eh_frame_entry_rec *>(ces->fde_list);
    ces->fde_list = &info->entries[i];
  }
  std::free(sc.targets);
  if (p->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) {
    // No CIE merging takes place in a relocatable link; keep_cie sees the missing scratch record
    // and keeps each used CIE.
    drop_cie_scratch(info);
  }
  es->private_info = info;
  vek_section_set_info_kind(s, VEK_SEC_INFO_EH_FRAME);
}

// Decides which entries stay, merges their CIEs and lays out the rest. True means offsets or the
// size changed. FDEs are added to a link-wide count that sizes the header table, so this belongs
// before the header is sized.
bool _vek_elf_prune_eh_frame(vek *f, vek_link_params *p, vek_section_record *s,
                             bool (*deleted)(uint64_t, elf_reloc_cookie *), elf_reloc_cookie *cookie) {
  eh_frame_input_info *info = _vek_elf_eh_frame_info(s);
  vek_elf_link_table *t = vek_elf_table_of(p);
  if (!info || !t) return false;
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  const uint32_t ptr_size = pointer_size(f, s);
  const bool pic = position_independent(p);
  const bool linker_made = (s->flags & VEK_SECF_LINKER_CREATED) && s->reloc_total == 0;
  const uint64_t reloc_count = cookie && cookie->relocs ? (uint64_t)(cookie->end - cookie->relocs) : 0;

  for (uint32_t i = 0; i < info->count; ++i) {
    eh_frame_entry_rec *e = &info->entries[i];
    if (e->size == 4) {
      // A terminator ends the whole table for a reader, so it may stay only in the last input
      // section of the output section.
      e->removed = last_in_output(p, s) ? 0 : 1;
      continue;
    }
    // CIEs are not decided here but kept on demand by their FDEs, so an unused one stays removed,
    // as does an FDE with an empty range.
    if (e->is_cie || !e->u.fde.cie) continue;
    bool keep;
    if (linker_made) {
      uint32_t w = eh_frame_pointer_width(e->fde_encoding, ptr_size);
      keep = true;
      // Without relocations the range field tells: an FDE made by the linker is dropped if it
      // covers nothing.
      if (s->contents && w && vek_fits((uint64_t)e->offset + 8 + w, w, s->size))
        keep = eh_frame_read_value(f, s->contents + e->offset + 8 + w, w, false) != 0;
    } else {
      VEK_ASSERT(e->reloc_index < reloc_count);
      if (e->reloc_index >= reloc_count || !deleted) {
        keep = true;
      } else {
        // The callback reads the cookie's cursor, so it is set to the entry's first relocation
        // before the call.
        cookie->current = cookie->relocs + e->reloc_index;
        keep = !deleted((uint64_t)e->offset + 8, cookie);
      }
    }
    if (!keep) continue;
    // Absolute or aligned addresses in a position-independent output are not fixed at link time,
    // so a sorted table cannot be built. The first ten cases are reported, then one closing
    // notice, after which the counter stops at 11.
    if (pic && ((is_absolute(e->fde_encoding) && !e->make_relative) ||
                (e->fde_encoding & dw_eh_pe_application_mask) == DW_EH_PE_aligned)) {
      st->table = false;
      if (p->eh_frame_hdr_kind != 0) {
        if (st->encoding_warnings < 10)
          _vek_report_error("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created", f, s);
        else if (st->encoding_warnings == 10)
          _vek_report_error("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
        if (st->encoding_warnings <= 10) ++st->encoding_warnings;
      }
    }
    e->removed = 0;
    ++st->fde_count;
    // The result may be a CIE of another input section, so from here on its position has to be
    // taken together with that section's output offset.
    e->u.fde.cie = keep_cie(f, p, s, e->u.fde.cie, cookie, st);
  }
  drop_cie_scratch(info);

  // Lay the kept entries out.
  bool changed = false;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < info->count; ++i) {
    eh_frame_entry_rec *e = &info->entries[i];
    if (e->removed) {
      changed = true;
      continue;
    }
    uint32_t a = 4;
    // Entries with 8-octet addresses or an aligned 8-octet personality start on a multiple of 8,
    // others on a multiple of 4.
    if (e->is_cie && e->per_encoding_aligned8) a = 8;
    if (!e->is_cie && e->size > 4 && eh_frame_pointer_width(e->fde_encoding, ptr_size) == 8) a = 8;
    // The gap this leaves becomes part of the entry before it: one of 21 octets at 0, followed by
    // an entry at 24, is written with 3 octets of padding.
    offset = align_up(offset, a);
    e->new_offset = offset;
    if (e->new_offset != e->offset) changed = true;
    offset += output_size(e);
  }
  const uint64_t old_size = s->input_size ? s->input_size : s->size;
  // Later steps use the input size to read the original bytes and to map offsets past the old end.
  if (!s->input_size) s->input_size = s->size;
  s->size = align_up(offset, 4);
  if (s->size != old_size) changed = true;
  if (!changed) return false;

  // Local symbols defined inside the section move with their entries.
  if (cookie && cookie->local_syms) {
    bool moved = false;
    for (uint64_t i = 1; i < cookie->local_count; ++i) {
      elf_sym_rec *sym = &cookie->local_syms[i];
      uint32_t type = elf_st_type(sym->st_info);
      // Other local symbols, such as section symbols, stay as they are.
      if (elf_st_bind(sym->st_info) != STB_LOCAL || (type != STT_NOTYPE && type != STT_OBJECT)) continue;
      if (vek_elf_section_of_index(f, sym->st_shndx) != s) continue;
      int64_t d = adjust_delta(s, info, sym->st_value, ptr_size);
      if (d) {
        sym->st_value = (uint64_t)((int64_t)sym->st_value + d);
        moved = true;
      }
    }
    elf_shdr_rec *hdr = &elf_data(f)->symtab_header;
    // The header now refers to the changed symbols, so code that takes them from there sees the
    // moved values.
    if (moved) hdr->contents = reinterpret_cast<unsigned char *>(cookie->local_syms);
  }
  return true;
}

// Maps an input offset to its output offset. Two values are special: ~0 means the place was
// removed, and ~0 - 1 that the field there is written pc-relative in the output.
uint64_t _vek_elf_eh_frame_offset(vek *, vek_link_params *, vek_section_record *s, uint64_t off) {
  eh_frame_input_info *info = _vek_elf_eh_frame_info(s);
  if (!info) return off;
  const uint64_t in_size = s->input_size ? s->input_size : s->size;
  // An offset at or past the old end keeps its distance from the end: with sizes 100 before and 80
  // after, 104 becomes 84.
  if (off >= in_size) return off - in_size + s->size;
  eh_frame_entry_rec *e = find_entry(info, off);
  if (!e) {
    VEK_ASSERT(!"offset outside every .eh_frame entry");
    return off;
  }
  if (e->removed) return ~0ull;
  const uint64_t loc = (uint64_t)e->offset + 8;
  if (e->is_cie) {
    if (e->make_per_encoding_relative && off == loc + e->personality_offset) return ~0ull - 1;
  } else {
    if (e->make_relative && off == loc) return ~0ull - 1;
    if (e->u.fde.cie && e->u.fde.cie->make_lsda_relative && e->lsda_encoding != DW_EH_PE_omit &&
        off == loc + e->lsda_offset)
      return ~0ull - 1;
    // Operands of DW_CFA_set_loc are code addresses too and turn pc-relative with the start
    // address.
    if (e->make_relative && e->set_loc)
      for (uint32_t i = 1; i <= e->set_loc[0]; ++i)
        if (off == loc + e->set_loc[i]) return ~0ull - 1;
  }
  uint32_t ptr_size = s->owner ? pointer_size(s->owner, s) : 8;
  return off + e->new_offset - e->offset + added_before(e, off, ptr_size);
}

// Moves a defined symbol along with the entry it points into. It returns true in each case, so a
// table walk that uses it goes on.
bool _vek_elf_eh_frame_symbol_adjust(vek_link_sym *entry, void *) {
  if (entry->kind != VEK_LS_DEFINED && entry->kind != VEK_LS_DEF_WEAK) return true;
  vek_section_record *s = entry->u2.section;
  eh_frame_input_info *info = _vek_elf_eh_frame_info(s);
  if (!info) return true;
  entry->u3.value = (uint64_t)((int64_t)entry->u3.value + adjust_delta(s, info, entry->u3.value, pointer_size(s->owner, s)));
  return true;
}

// ---------------------------------------------------------------------------
// Writing a parsed section

uint64_t eh_frame_read_value(vek *f, const unsigned char *place, uint32_t width, bool is_signed) {
  // Signed reading widens to 64 bits, so a 4-octet -4 becomes 0xfffffffffffffffc and later sums
  // with 64-bit addresses come out right.
  const vek_format_vector *v = f->target;
  switch (width) {
    case 2: return is_signed ? (uint64_t)v->data_load_s16(place) : v->data_load_u16(place);
    case 4: return is_signed ? (uint64_t)v->data_load_s32(place) : v->data_load_u32(place);
    case 8: return is_signed ? (uint64_t)v->data_load_s64(place) : v->data_load_u64(place);
    default:
      VEK_ASSERT(!"bad .eh_frame value width");
      return 0;
  }
}

// Only the low octets of the value are stored, so negative differences can be passed as wrapped
// unsigned numbers.
void eh_frame_write_value(vek *f, unsigned char *place, uint64_t value, uint32_t width) {
  const vek_format_vector *v = f->target;
  switch (width) {
    case 2: v->data_store_16(value, place); break;
    case 4: v->data_store_32(value, place); break;
    case 8: v->data_store_64(value, place); break;
    default: VEK_ASSERT(!"bad .eh_frame value width"); break;
  }
}

namespace {

// The pc-relative form of ENC: an absolute pointer-sized encoding first
// becomes signed data of the pointer size.
uint8_t make_pcrel(uint8_t enc, uint32_t ptr_size) {
  // With 8-octet pointers 0x00 becomes 0x1c and with 4-octet ones 0x1b; an encoding that names its
  // size keeps it, so 0x03 becomes 0x13. The field width stays the same in each case.
  if ((enc & ~DW_EH_PE_indirect) == DW_EH_PE_absptr)
    enc = ptr_size == 2 ? DW_EH_PE_sdata2 : ptr_size == 4 ? DW_EH_PE_sdata4 : DW_EH_PE_sdata8;
  return (uint8_t)(enc | DW_EH_PE_pcrel);
}

uint64_t output_address(const vek_section_record *s) {
  return (s->out_section ? s->out_section->vma : 0) + s->out_offset;
}

struct writer {
  vek *o;
  vek_link_params *p;
  vek_section_record *s;
  eh_frame_input_info *info;
  unsigned char *buf;
  uint32_t ptr_size;
  bool ok = true;

  void mismatch(const eh_frame_entry_rec *e) {
    _vek_report_error("error in %pB(%pA): entry at %#lx does not match its parse", s->owner, s,
                      (unsigned long)e->offset);
    vek_set_error(VEK_ERR_BAD_VALUE);
    // The flag stays down, but the caller goes on with the remaining entries, so one run reports
    // further mismatches as well.
    ok = false;
  }

  // Rewrites the augmentation of kept CIE E, which occupies [q, end).
  void rewrite_cie(eh_frame_entry_rec *e, unsigned char *q, unsigned char *end) {
    const uint32_t add_str = _vek_elf_eh_frame_added_string(e);
    const uint32_t add_data = _vek_elf_eh_frame_added_data(e);
    // The end of the old content. The added octets go between it and END, where the layout has
    // reserved room.
    unsigned char *content_end = q + e->size;
    unsigned char *c = q + 8;
    if (c >= end) return mismatch(e);
    const unsigned char version = *c++;
    char *aug = reinterpret_cast<char *>(c);
    size_t aug_len = ::strnlen(aug, (size_t)(end - c));
    if (aug_len == (size_t)(end - c)) return mismatch(e);
    c += aug_len + 1;
    if (version == 4) c += 2;
    if (c > end || !skip_leb(const_cast<const unsigned char **>(&c), end) ||
        !skip_leb(const_cast<const unsigned char **>(&c), end))
      return mismatch(e);
    if (version == 1) {
      if (c >= end) return mismatch(e);
      ++c;
    } else if (!skip_leb(const_cast<const unsigned char **>(&c), end)) {
      return mismatch(e);
    }
    unsigned char *letters = reinterpret_cast<unsigned char *>(aug);
    if (aug[0] == 'z') {
      // The augmentation size is raised in place, which works only while it fits in a single
      // LEB128 octet, below 0x80.
      if (c >= end || *c + add_data >= 0x80) return mismatch(e);
      *c = (unsigned char)(*c + add_data);
      ++c;
      ++letters;
    }
    // Checks the walk against the positions found by the scan, before anything is moved, in case
    // the contents are not the ones that were parsed.
    if ((uint32_t)(c - q) != e->aug_data_pos || (uint32_t)(letters - q) != e->aug_str_pos) return mismatch(e);
    unsigned char *data = c;
    if (add_str || add_data) {
      if (content_end + add_str + add_data > end || data > content_end) return mismatch(e);
      // The tail moves first, because the second move writes into its old place. With letters at
      // 9, data at 13 and two octets added to each, the tail goes to 17 and octets 9 to 12 go to
      // 11, leaving 9 and 10 for "zR" and 15 and 16 for the data.
      std::memmove(data + add_str + add_data, data, (size_t)(content_end - data));
      std::memmove(letters + add_str, letters, (size_t)(data - letters));
      unsigned char *l = letters, *d = data + add_str;
      // The size octet does not count itself, so with "zR" added it holds 1.
      if (e->add_augmentation_size) {
        *l++ = 'z';
        *d++ = (unsigned char)(add_data - 1);
      }
      if (e->add_fde_encoding) {
        *l++ = 'R';
        *d++ = make_pcrel(0, ptr_size);
      }
      // Continue behind the inserted letters and data, so that the loop below sees only the ones
      // from the input.
      letters = l;
      data = d;
    }
    bool lsda = e->make_lsda_relative, per = e->make_per_encoding_relative || e->per_encoding_relative;
    // An "R" added just above already has its final encoding and must not be looked for among the
    // old letters.
    bool fde = e->make_relative && !e->add_fde_encoding;
    for (; (lsda || per || fde) && *letters; ++letters) {
      switch (*letters) {
        case 'L':
          if (data >= end) return mismatch(e);
          if (e->make_lsda_relative) {
            if (*data != e->lsda_encoding) return mismatch(e);
            *data = make_pcrel(*data, ptr_size);
          }
          ++data;
          lsda = false;
          break;
        case 'P': {
          if (data >= end) return mismatch(e);
          // The old encoding is kept for the width and alignment, since the octet itself may be
          // changed next.
          uint8_t enc = *data;
          if (e->make_per_encoding_relative) *data = make_pcrel(enc, ptr_size);
          ++data;
          uint32_t w = eh_frame_pointer_width(enc, ptr_size);
          if (!w) return mismatch(e);
          if ((enc & dw_eh_pe_application_mask) == DW_EH_PE_aligned) data = buf + align_up((uint32_t)(data - buf), w);
          if (data > end || (uint64_t)(end - data) < w) return mismatch(e);
          if (e->per_encoding_relative) {
            uint64_t v = eh_frame_read_value(o, data, w, (enc & DW_EH_PE_signed) != 0);
            // An absolute value becomes relative by subtracting the address of its own field. One
            // that was pc-relative was computed for the input position, so it is corrected by the
            // shift: moving from 64 to 40 adds 24.
            if (e->make_per_encoding_relative)
              v -= output_address(s) + (uint64_t)(data - buf);
            else
              v += (uint64_t)e->offset - e->new_offset - add_str - add_data;
            eh_frame_write_value(o, data, v, w);
          }
          data += w;
          per = false;
          break;
        }
        case 'R':
          if (data >= end) return mismatch(e);
          if (fde) {
            if (*data != e->fde_encoding) return mismatch(e);
            *data = make_pcrel(*data, ptr_size);
          }
          ++data;
          fde = false;
          break;
        case 'S':
        case 'B':
          break;
        default:
          VEK_ASSERT(!"unknown CIE augmentation letter");
          return mismatch(e);
      }
    }
  }

  void rewrite_fde(eh_frame_entry_rec *e, unsigned char *q, unsigned char *end, elf_eh_frame_hdr_state *st) {
    eh_frame_entry_rec *c = e->u.fde.cie;
    // A merged CIE can belong to another input section, which is why its own section is looked up
    // here.
    vek_section_record *cs = c && c->is_cie ? c->u.cie.section : nullptr;
    if (!cs) {
      VEK_ASSERT(!"kept FDE without a kept CIE");
      return mismatch(e);
    }
    // Distance in the output section from this id field to the CIE: an FDE at 0x30 in a section
    // placed at 0x100, with the CIE at 0 in a section placed at 0, stores 0x134.
    uint64_t back = ((uint64_t)e->new_offset + s->out_offset + 4) - ((uint64_t)c->new_offset + cs->out_offset);
    eh_frame_write_value(o, q + 4, back, 4);
    // In a relocatable link the addresses are left for the final link; only the CIE distance has
    // to be right.
    if (p->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return;
    const uint32_t w = eh_frame_pointer_width(e->fde_encoding, ptr_size);
    unsigned char *loc = q + 8;
    if (!w || (uint64_t)(end - loc) < 2ull * w || (uint64_t)e->size < 8ull + 2 * w) return mismatch(e);
    const uint8_t enc = e->fde_encoding;
    const uint64_t read = eh_frame_read_value(o, loc, w, (enc & DW_EH_PE_signed) != 0);
    uint64_t value = read, address = read;
    const uint64_t s_addr = output_address(s);
    // A zero start address is left as it is, since correcting it would make it look like a real
    // location.
    if (read != 0) {
      switch (enc & dw_eh_pe_application_mask) {
        case DW_EH_PE_pcrel:
          value += (uint64_t)e->offset - e->new_offset;
          // The stored value was computed for the input offset, so that offset, not the new one,
          // gives the absolute address for the search table.
          address = read + s_addr + e->offset + 8;
          break;
        case DW_EH_PE_datarel: {
          const vek_arch_record *arch = o->arch;
          if (!arch || arch->arch != VEK_ARCH_I386) _vek_report_error("DW_EH_PE_datarel unspecified for this architecture");
          vek_elf_link_table *t = vek_elf_table_of(p);
          vek_elf_link_sym *g = t ? t->got_symbol : nullptr;
          if (!g || (g->base.kind != VEK_LS_DEFINED && g->base.kind != VEK_LS_DEF_WEAK)) return mismatch(e);
          address += g->base.u3.value + output_address(g->base.u2.section);
          break;
        }
        case DW_EH_PE_textrel:
          VEK_ASSERT(!st->entries);
          break;
        default:
          break;
      }
      // Subtracts the address of the field in the output: for code at 0x401000, a section at
      // 0x500000 and an entry at 0x18, the value is 0x401000 - 0x500020 = -0xff020.
      if (e->make_relative) value -= s_addr + e->new_offset + 8;
    }
    eh_frame_write_value(o, loc, value, w);
    if (st->entries && st->entry_count < st->fde_count) {
      // Sign extension may have set the upper half; without the mask such addresses would sort
      // wrongly in the table.
      if (ptr_size == 4) address &= 0xffffffffu;
      // Start address, range and the FDE's own address. The header writer drops the table unless
      // the number recorded reaches the FDE count.
      st->entries[st->entry_count++] = {address, eh_frame_read_value(o, loc + w, w, false), s_addr + e->new_offset};
    }
    const uint32_t added = e->add_augmentation_size ? 1 : 0;
    if (e->lsda_encoding != DW_EH_PE_omit) {
      const uint32_t lw = eh_frame_pointer_width(e->lsda_encoding, ptr_size);
      unsigned char *lp = loc + e->lsda_offset;
      if (!lw || lp > end || (uint64_t)(end - lp) < lw) return mismatch(e);
      uint64_t v = eh_frame_read_value(o, lp, lw, (e->lsda_encoding & 8) != 0);
      // Zero means that the function has no LSDA and must stay zero in any encoding.
      if (v != 0) {
        if ((e->lsda_encoding & dw_eh_pe_application_mask) == DW_EH_PE_pcrel)
          v += (uint64_t)e->offset - e->new_offset;
        else if (c->make_lsda_relative)
          v -= s_addr + e->new_offset + 8 + e->lsda_offset;
        eh_frame_write_value(o, lp, v, lw);
      }
    } else if (added) {
      unsigned char *at = loc + 2 * w;
      unsigned char *content_end = q + e->size;
      if (content_end + 1 > end) return mismatch(e);
      // Opens one octet behind the start address and range for an augmentation length of 0, which
      // the "z" added to the CIE now calls for.
      std::memmove(at + 1, at, (size_t)(content_end - at));
      *at = 0;
    }
    if (e->set_loc) {
      for (uint32_t i = 1; i <= e->set_loc[0]; ++i) {
        // The recorded positions refer to the input, so the inserted length octet is added.
        unsigned char *sp = loc + e->set_loc[i] + added;
        if (sp > end || (uint64_t)(end - sp) < w) return mismatch(e);
        uint64_t v = eh_frame_read_value(o, sp, w, (enc & 8) != 0);
        if (v == 0) continue;
        if ((enc & dw_eh_pe_application_mask) == DW_EH_PE_pcrel) v += (uint64_t)e->offset - e->new_offset - added;
        if (e->make_relative) v -= s_addr + (uint64_t)(sp - buf);
        eh_frame_write_value(o, sp, v, w);
      }
    }
  }
};

}  // namespace

bool _vek_elf_emit_eh_frame(vek *o, vek_link_params *p, vek_section_record *s, unsigned char *contents) {
  const uint32_t opb = vek_octets_per_unit(o, s) ? vek_octets_per_unit(o, s) : 1;
  eh_frame_input_info *info = _vek_elf_eh_frame_info(s);
  vek_elf_link_table *t = vek_elf_table_of(p);
  // An unparsed section goes out as it came, at its full size.
  if (!info || !t) return vek_section_put_bytes(o, s->out_section, contents, s->out_offset * opb, s->size);
  elf_eh_frame_hdr_state *st = &t->eh_frame_hdr_state;
  const uint32_t ptr_size = pointer_size(o, s);
  VEK_ASSERT(ptr_size != 0);
  // The array for the search table is made at the first parsed section written and filled across
  // later ones, so the FDE count must be final by then.
  if (st->table && !st->entries && st->fde_count) {
    st->compact = false;
    st->entries = static_cast<elf_eh_frame_hdr_entry *>(std::calloc(st->fde_count, sizeof(elf_eh_frame_hdr_entry)));
    st->entry_count = 0;
    if (!st->entries) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
  }
  // The entries are rewritten inside CONTENTS, which the caller may write
  // again (the linker-made PLT unwind sections are written once more with
  // the other linker-made sections). A section that grows (CIEs given the
  // "z" and "R" letters) needs more room than the input's bytes may have,
  // so it is rewritten in a buffer of its own.
  const uint64_t in_size = s->input_size ? s->input_size : s->size;
  // The buffer must hold both the old layout to read from and the new one to write to.
  const uint64_t work = in_size > s->size ? in_size : s->size;
  unsigned char *buf = contents, *own = nullptr;
  if (s->size > in_size) {
    own = static_cast<unsigned char *>(std::calloc(work, 1));
    if (!own) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    std::memcpy(own, contents, in_size);
    buf = own;
  }
  writer w{o, p, s, info, buf, ptr_size};
  // Move the kept entries to their new places; the direction of each pass
  // keeps a moved entry from overwriting one not yet moved.
  for (uint32_t i = info->count; i-- > 0;) {
    eh_frame_entry_rec *e = &info->entries[i];
    if (!e->removed && e->new_offset > e->offset && vek_fits(e->new_offset, e->size, work))
      std::memmove(buf + e->new_offset, buf + e->offset, e->size);
  }
  for (uint32_t i = 0; i < info->count; ++i) {
    eh_frame_entry_rec *e = &info->entries[i];
    if (!e->removed && e->new_offset < e->offset) std::memmove(buf + e->new_offset, buf + e->offset, e->size);
  }
  for (uint32_t i = 0; i < info->count; ++i) {
    eh_frame_entry_rec *e = &info->entries[i];
    if (e->removed) continue;
    uint64_t next = s->size;
    // The entry reaches up to the next kept one, or to the section's end, so that padding belongs
    // to some entry and a reader stepping by lengths finds no hole.
    for (uint32_t j = i + 1; j < info->count; ++j)
      if (!info->entries[j].removed) {
        next = info->entries[j].new_offset;
        break;
      }
    if (e->size == 4) {
      VEK_ASSERT(i + 1 == info->count);
      continue;
    }
    // Makes sure that the content and the inserted octets fit before the next entry, since the
    // rewriting below shifts bytes up to that border.
    if (next > s->size || next < (uint64_t)e->new_offset + output_size(e) || !vek_fits(e->new_offset, e->size, work)) {
      w.mismatch(e);
      continue;
    }
    const uint64_t new_size = next - e->new_offset;
    unsigned char *q = buf + e->new_offset, *end = buf + next;
    eh_frame_write_value(o, q, new_size - 4, 4);
    // Clears what earlier contents left behind the entry; zero is DW_CFA_nop, so the padding is
    // valid. It must come before the rewriting, which moves real content into this space.
    std::memset(q + e->size, 0, (size_t)(new_size - e->size));
    if (e->is_cie) {
      // Other CIEs contain nothing that depends on their position, so moving them was enough.
      if (e->make_relative || e->make_lsda_relative || e->per_encoding_relative) w.rewrite_cie(e, q, end);
    } else {
      w.rewrite_fde(e, q, end, st);
    }
  }
  // The bytes are written even after a mismatch; the result tells the caller that they are not
  // right.
  bool ok = vek_section_put_bytes(o, s->out_section, buf, s->out_offset * opb, s->size) && w.ok;
  std::free(own);
  return ok;
}

namespace {

// Marks the targets of the relocations of entry E: from its first one up to
// the end of the entry.
bool mark_entry_targets(vek_link_params *p, vek_section_record *eh,
                        vek_section_record *(*hook)(vek_section_record *, vek_link_params *, elf_rela_rec *,
                                                    vek_elf_link_sym *, elf_sym_rec *),
                        elf_reloc_cookie *cookie, const eh_frame_entry_rec *e) {
  if (!cookie->relocs) return true;
  const uint64_t end = (uint64_t)e->offset + e->size;
  const uint64_t count = (uint64_t)(cookie->end - cookie->relocs);
  // Relies on relocations sorted by offset: it starts at the entry's first one and stops at the
  // first one past its end.
  for (uint64_t i = e->reloc_index; i < count && cookie->relocs[i].r_offset < end; ++i) {
    cookie->current = &cookie->relocs[i];
    if (!_vek_elf_gc_mark_reloc_target(p, eh, hook, cookie)) return false;
  }
  return true;
}

}  // namespace

// Marks what the unwind data of live code refers to: targets of its FDEs, such as an LSDA, and of
// their CIEs, such as the personality. COOKIE must hold the relocations of the section the entries
// were parsed from, since the stored indexes refer to them. It belongs before pruning, which may
// redirect an FDE to a CIE of another section.
bool _vek_elf_gc_mark_fde_targets(vek_link_params *p, vek_section_record *code, vek_section_record *eh,
                                  vek_section_record *(*hook)(vek_section_record *, vek_link_params *,
                                                              elf_rela_rec *, vek_elf_link_sym *, elf_sym_rec *),
                                  elf_reloc_cookie *cookie) {
  vek_elf_section_rec *ces = elf_section_data(code);
  for (auto *e = ces ? static_cast<eh_frame_entry_rec *>(ces->fde_list) : nullptr; e; e = e->u.fde.next) {
    if (!mark_entry_targets(p, eh, hook, cookie, e)) return false;
    eh_frame_entry_rec *cie = e->u.fde.cie;
    // A CIE is shared by many FDEs, so the mark saves walking its relocations again for each one.
    if (cie && !cie->gc_mark) {
      cie->gc_mark = 1;
      if (!mark_entry_targets(p, eh, hook, cookie, cie)) return false;
    }
  }
  return true;
}
