// Output relocation sections of an ELF link: sizing the REL and RELA
// sections an output section carries in a relocatable link (or with
// emitted relocations), copying an input section's relocations into them,
// patching in the final symbol indexes and putting them in offset order;
// and ordering the output's dynamic relocation section (relative
// relocations first, the others grouped by symbol, PLT relocations last).
//
// Offset order is a stable sort: relocations at one offset keep their input
// order, which matters to consumers that apply pairs (e.g. a relocation and
// its R_*_NONE marker) in sequence.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/elf/elf-link-final.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Both REL and RELA entries begin with r_offset in either ELF class, so the sort can read its key
// from the entry's first 4 or 8 bytes without knowing which form it holds.
uint64_t outrel_read_offset(bool big, uint32_t bits, const unsigned char *p) {
  if (bits == 64) return big ? vek_read_be64(p) : vek_read_le64(p);
  return big ? vek_read_be32(p) : vek_read_le32(p);
}

using reloc_in_fn = void (*)(vek *, const void *, elf_rela_rec *);
using reloc_out_fn = void (*)(vek *, const elf_rela_rec *, void *);

}  // namespace

// data->count is the total number of relocations here, but _vek_elf_link_write_out_relocs uses the
// same field as the number already written. It has to go back to zero between the two, or the room
// check there refuses the first relocations.
bool _vek_elf_size_reloc_section(vek *output, elf_reloc_data *data) {
  elf_shdr_rec *h = data->header;
  if (!h) return true;
  uint64_t bytes = 0;
  // The product sizes the buffer that later writes trust, so a wrapped value would give a short
  // allocation; overflow fails the link instead.
  if (__builtin_mul_overflow(h->sh_entsize, (uint64_t)data->count, &bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  h->sh_size = bytes;
  h->contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(output, bytes));
  if (!h->contents && bytes != 0) return false;
  // There is one slot per external relocation, zeroed because a null slot means "leave this
  // relocation's symbol alone" to elf_link_adjust_relocs. The array is on the heap, not in the
  // output's pool, since that function frees it after sorting.
  if (!data->link_symbols && data->count != 0) {
    data->link_symbols =
        static_cast<vek_elf_link_sym **>(vek_heap_alloc_zeroed((uint64_t)data->count * sizeof(vek_elf_link_sym *)));
    if (!data->link_symbols) return false;
  }
  return true;
}

// Appends one input section's relocations to the output section's REL or RELA data, whichever has
// the input's entry size. RELOCS holds relocs_per_external internal records for each external
// entry, while ENTRIES, if given, holds one pointer for each: with 3 records per entry, 2 external
// relocations take 6 records and 2 pointers.
bool _vek_elf_link_write_out_relocs(vek *output, vek_section_record *section, elf_shdr_rec *in_header,
                                    elf_rela_rec *relocs, vek_elf_link_sym **entries) {
  const elf_class_ops *cls = elf_class_of(output);
  vek_section_record *os = section->out_section;
  vek_elf_section_rec *oes = os ? elf_section_data(os) : nullptr;
  elf_reloc_data *data = nullptr;
  reloc_out_fn out = nullptr;
  if (oes && oes->rel.header && oes->rel.header->sh_entsize == in_header->sh_entsize) {
    data = &oes->rel;
    out = cls->rel_out;
  } else if (oes && oes->rela.header && oes->rela.header->sh_entsize == in_header->sh_entsize) {
    data = &oes->rela;
    out = cls->rela_out;
  } else {
    _vek_report_error("%pB: relocation size mismatch in %pB section %pA", output, section->owner, section);
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  const uint32_t per = cls->relocs_per_external ? cls->relocs_per_external : 1;
  const uint64_t entsize = data->header->sh_entsize;
  const uint64_t count = in_header->sh_entsize ? in_header->sh_size / in_header->sh_entsize : 0;
  const uint64_t room = entsize ? data->header->sh_size / entsize : 0;
  // Testing count against room first keeps room - count from wrapping. With room for 10, 7 written
  // and 4 more to come, 7 > 6 and the copy is refused before anything is written.
  if (count > room || data->count > room - count) {
    // More relocations than the final link counted: the counts and the
    // input disagree, so the output cannot hold them.
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Earlier input sections have filled data->count entries, so this one starts right behind them.
  unsigned char *p = data->header->contents + (uint64_t)data->count * entsize;
  for (uint64_t i = 0; i < count; ++i, p += entsize, relocs += per) {
    out(output, relocs, p);
    if (entries) {
      // A null slot is a relocation without a link entry. Entries are only marked here; they are
      // not stored in data->link_symbols, which the later index patching reads.
      if (*entries) (*entries)->has_reloc = 1;
      ++entries;
    }
  }
  data->count += (uint32_t)count;
  return true;
}

// Sorts COUNT external entries of SIZE bytes in place. Entries move as whole blocks of bytes, so
// one that packs several relocations stays together. If memory runs out, the entries are still in
// their old order.
bool _vek_elf_sort_relocs_by_offset(vek *output, unsigned char *entries, uint64_t count, uint32_t size) {
  if (count < 2) return true;
  const bool big = vek_header_big_endian(output);
  const uint32_t bits = elf_class_of(output)->address_bits;
  // Keys first: one pass over the entries, then a stable index sort, then
  // one pass to permute.
  struct key {
    uint64_t offset;
    uint64_t index;
  };
  std::vector<key> keys;
  std::vector<unsigned char> copy;
  try {
    keys.resize(count);
    // The permutation overwrites ENTRIES from the front, so it needs an untouched copy to read
    // from.
    copy.assign(entries, entries + count * size);
  } catch (...) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  bool sorted = true;
  for (uint64_t i = 0; i < count; ++i) {
    keys[i] = {outrel_read_offset(big, bits, entries + i * size), i};
    // Equal offsets count as sorted, in line with the stable order, so input already in order
    // returns without a rewrite.
    if (i && keys[i].offset < keys[i - 1].offset) sorted = false;
  }
  if (sorted) return true;
  std::stable_sort(keys.begin(), keys.end(), [](const key &a, const key &b) { return a.offset < b.offset; });
  // Offsets 0x20, 0x10, 0x20 give the index order 1, 0, 2: the middle entry moves to the front and
  // the two at 0x20 keep their order.
  for (uint64_t i = 0; i < count; ++i) std::memcpy(entries + i * size, copy.data() + keys[i].index * size, size);
  return true;
}

// Patches the final symbol indexes into the copied relocations, then optionally sorts them.
// Patching has to come first, because link_symbols[i] belongs to the i-th entry only while the
// entries are in the order they were written.
bool elf_link_adjust_relocs(vek *output, vek_section_record *section, elf_reloc_data *data, bool sort,
                            vek_link_params *info) {
  const elf_class_ops *cls = elf_class_of(output);
  const elf_backend_record *be = elf_backend_of(output);
  elf_shdr_rec *h = data->header;
  reloc_in_fn in;
  reloc_out_fn out;
  if (h->sh_entsize == cls->rel_size) {
    in = cls->rel_in;
    out = cls->rel_out;
  } else if (h->sh_entsize == cls->rela_size) {
    in = cls->rela_in;
    out = cls->rela_out;
  } else {
    VEK_INTERNAL_ABORT();
  }
  const uint32_t per = cls->relocs_per_external;
  // The decode buffer below holds three records, the most one external entry may expand to.
  if (per > 3) VEK_INTERNAL_ABORT();
  const bool wide = cls->address_bits == 64;
  // r_info keeps the type in its low 32 bits for ELF64 and its low 8 for ELF32, with the symbol
  // index above. Symbol 5 with type 2 is 0x500000002 in the first and 0x502 in the second.
  const uint32_t shift = wide ? 32 : 8;
  const uint64_t mask = wide ? 0xffffffffull : 0xffull;
  unsigned char *p = h->contents;
  for (uint32_t i = 0; data->link_symbols && i < data->count; ++i, p += h->sh_entsize) {
    vek_elf_link_sym *e = data->link_symbols[i];
    // Without a link entry the relocation keeps the r_info it was copied with.
    if (!e) continue;
    // This has to precede the general test for negative indexes, which would also catch -2 but
    // fail without naming the symbol or the option that helps.
    if (e->symtab_index == -2 && info->gc_sections && !info->gc_keep_exported) {
      _vek_report_error("%pB:%pA: error: relocation references symbol %s which was removed by garbage collection",
                        output, section, e->base.root.string);
      _vek_report_error("%pB:%pA: error: try relinking with --gc-keep-exported enabled", output, section);
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    if (e->symtab_index < 0) {
      // The symbol was never written: an index from below zero cannot be
      // encoded, and a relocation against a wrong symbol is worse than
      // none.
      VEK_ASSERT(e->symtab_index >= 0);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    elf_rela_rec r[3];
    in(output, p, r);
    // All records of one external entry get the same symbol, and each keeps its own type bits.
    for (uint32_t k = 0; k < per; ++k) r[k].r_info = ((uint64_t)e->symtab_index << shift) | (r[k].r_info & mask);
    out(output, r, p);
  }
  // The hook runs on patched entries that still line up with link_symbols, so it must stay ahead
  // of the sort.
  if (be->update_relocs_hook) be->update_relocs_hook(section, data);
  if (sort && data->count != 0) {
    if (h->sh_entsize > 24) VEK_INTERNAL_ABORT();
    if (!_vek_elf_sort_relocs_by_offset(output, h->contents, data->count, (uint32_t)h->sh_entsize)) return false;
    // The link entries no longer line up with the sorted relocations.
    std::free(data->link_symbols);
    // With the field null, another call skips the patch loop rather than pairing entries with the
    // wrong symbols.
    data->link_symbols = nullptr;
  }
  return true;
}

namespace {

// One external relocation in decoded form. For relocations that are not relative, KEY ends up as
// the lowest offset of the symbol's group, which places the whole group in the second sort.
struct dyn_sort_element {
  uint64_t key;
  elf_reloc_class kind;
  elf_rela_rec rela[3];
};

}  // namespace

// Returns how many relative relocations lead the sorted section. Zero may also mean that nothing
// was sorted or that an error was set; *chosen is written only once the sorted entries are back in
// place, so it tells these cases apart.
uint64_t _vek_elf_sort_dynamic_relocs(vek *output, vek_link_params *info, vek_section_record **chosen) {
  const elf_class_ops *cls = elf_class_of(output);
  const elf_backend_record *be = elf_backend_of(output);
  vek_section_record *rela_dyn = vek_lookup_section(output, ".rela.dyn");
  vek_section_record *rel_dyn = vek_lookup_section(output, ".rel.dyn");
  vek_section_record *dynamic = nullptr;
  bool rela = true;
  if (rela_dyn && rela_dyn->size && rel_dyn && rel_dyn->size) {
    int vote = 0;  // 1 RELA, 2 REL
    for (vek_section_record *s : {rela_dyn, rel_dyn}) {
      for (vek_link_order_item *p = s->order_head; p; p = p->next) {
        if (p->kind != VEK_LO_INPUT_SECTION) continue;
        uint64_t size = p->u.input_section->size;
        // A size that divides evenly by just one entry size is a vote. With 16-byte REL and
        // 24-byte RELA entries, 72 bytes means RELA, 32 means REL, and 48 fits both and does not
        // count.
        bool as_rela = size % cls->rela_size == 0, as_rel = size % cls->rel_size == 0;
        int this_vote = as_rela && !as_rel ? 1 : as_rel && !as_rela ? 2 : 0;
        if (!as_rela && !as_rel) {
          _vek_report_error("%pB: unable to sort relocs - they are of an unknown size", output);
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          return 0;
        }
        if (this_vote && vote && this_vote != vote) {
          _vek_report_error("%pB: unable to sort relocs - they are in more than one size", output);
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          return 0;
        }
        if (this_vote) vote = this_vote;
      }
    }
    // Without a decisive vote RELA is taken. Only the chosen section is sorted; the other keeps
    // its contents.
    rela = vote != 2;
    dynamic = rela ? rela_dyn : rel_dyn;
  } else if (rela_dyn && rela_dyn->size) {
    dynamic = rela_dyn;
  } else if (rel_dyn && rel_dyn->size) {
    dynamic = rel_dyn;
    rela = false;
  } else {
    return 0;
  }
  const uint32_t entsize = rela ? cls->rela_size : cls->rel_size;
  reloc_in_fn in = rela ? cls->rela_in : cls->rel_in;
  reloc_out_fn out = rela ? cls->rela_out : cls->rel_out;
  uint64_t total = 0;
  for (vek_link_order_item *p = dynamic->order_head; p; p = p->next)
    if (p->kind == VEK_LO_INPUT_SECTION) total += p->u.input_section->size;
  // Entries are gathered from input sections alone, so if these do not account for the whole size,
  // some slots would stay unfilled; the section is then left unsorted.
  if (total != dynamic->size) return 0;
  const uint64_t count = dynamic->size / entsize;
  if (count == 0) return 0;
  std::vector<dyn_sort_element> elements;
  try {
    elements.resize(count);
  } catch (...) {
    if (info->callbacks && info->callbacks->on_warning)
      info->callbacks->on_warning(info, "not enough memory to sort relocations", nullptr, output, nullptr, 0);
    return 0;
  }
  const uint64_t symbol_mask = cls->address_bits == 64 ? ~0xffffffffull : ~0xffull;
  const uint32_t opb = vek_octets_per_unit(output, dynamic) ? vek_octets_per_unit(output, dynamic) : 1;
  for (vek_link_order_item *p = dynamic->order_head; p; p = p->next) {
    if (p->kind != VEK_LO_INPUT_SECTION) continue;
    vek_section_record *piece = p->u.input_section;
    // Nothing has been written back at this point, so giving up leaves the section as it was.
    if (piece->size && !piece->contents) return 0;
    // The piece's place in the output gives its first slot: with 24-byte entries and one octet per
    // unit, offset 48 is slot 2.
    uint64_t first = piece->out_offset * opb / entsize;
    for (uint64_t off = 0; off + entsize <= piece->size && first < count; off += entsize, ++first) {
      dyn_sort_element &e = elements[first];
      in(output, piece->contents + off, e.rela);
      e.kind = be->dynamic_reloc_class_hook ? be->dynamic_reloc_class_hook(info, piece, e.rela)
                                            : _vek_elf_reloc_class_normal(info, piece, e.rela);
      e.key = e.rela[0].r_info & symbol_mask;
    }
  }
  // The first pass puts relative relocations in front and brings those of one symbol together in
  // offset order, which the run scan below depends on.
  auto first_order = [&](const dyn_sort_element &a, const dyn_sort_element &b) {
    bool ra = a.kind == ELF_RELOC_RELATIVE, rb = b.kind == ELF_RELOC_RELATIVE;
    if (ra != rb) return ra;
    uint64_t sa = a.rela[0].r_info & symbol_mask, sb = b.rela[0].r_info & symbol_mask;
    if (sa != sb) return sa < sb;
    return a.rela[0].r_offset < b.rela[0].r_offset;
  };
  std::stable_sort(elements.begin(), elements.end(), first_order);
  uint64_t relative = 0;
  while (relative < count && elements[relative].kind == ELF_RELOC_RELATIVE) ++relative;
  // RUN is the first element of the current symbol, hence its lowest offset. If A has 0x30 and
  // 0x50, and B has 0x10 and 0x40, the keys are 0x30 for A and 0x10 for B, so within one class B's
  // pair comes before A's.
  for (uint64_t i = relative, run = relative; i < count; ++i) {
    if ((elements[i].rela[0].r_info & symbol_mask) != (elements[run].rela[0].r_info & symbol_mask)) run = i;
    elements[i].key = elements[run].rela[0].r_offset;
  }
  std::stable_sort(elements.begin() + (int64_t)relative, elements.end(),
                   [](const dyn_sort_element &a, const dyn_sort_element &b) {
                     // Class outranks symbol, by the numeric order of elf_reloc_class. The count
                     // of trailing PLT relocations below finds them only if no class with a higher
                     // value is present.
                     if (a.kind != b.kind) return a.kind < b.kind;
                     if (a.key != b.key) return a.key < b.key;
                     return a.rela[0].r_offset < b.rela[0].r_offset;
                   });
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_section_record *plt = t ? t->sec_rel_plt : nullptr;
  if (plt && plt->out_section == dynamic && plt->size) {
    uint64_t tail = 0;
    while (tail < count && elements[count - 1 - tail].kind == ELF_RELOC_PLT) ++tail;
    // The PLT piece moves to the end of the list only if the trailing PLT relocations fill it
    // exactly; the write-back, which follows list order, then puts just those into it.
    if (tail != 0 && tail == plt->size / entsize) {
      vek_link_order_item **link = &dynamic->order_head, *moved = nullptr, *last = nullptr;
      while (*link) {
        if ((*link)->kind == VEK_LO_INPUT_SECTION && (*link)->u.input_section == plt && !moved) {
          moved = *link;
          *link = moved->next;
          // The link now points at the item after the removed one, so it is examined again without
          // advancing, and LAST stays on the last item kept.
          continue;
        }
        last = *link;
        link = &(*link)->next;
      }
      if (moved) {
        moved->next = nullptr;
        if (last)
          last->next = moved;
        else
          dynamic->order_head = moved;
        dynamic->order_tail = moved;
      }
    }
  }
  // Sorted entries are dealt out in list order, so a piece may receive relocations that came from
  // another. Sizes stay the same, but offsets are assigned afresh because the PLT piece may have
  // moved.
  uint64_t done = 0;
  for (vek_link_order_item *p = dynamic->order_head; p; p = p->next) {
    if (p->kind != VEK_LO_INPUT_SECTION) continue;
    vek_section_record *piece = p->u.input_section;
    // This reverses the slot computation above, from entries back to target units; the link order
    // item must carry the same offset as its section.
    piece->out_offset = done * entsize / opb;
    p->offset = piece->out_offset;
    for (uint64_t off = 0; off + entsize <= piece->size && done < count; off += entsize, ++done)
      out(output, elements[done].rela, piece->contents + off);
  }
  *chosen = dynamic;
  return relative;
}
