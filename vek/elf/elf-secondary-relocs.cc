// Secondary relocation sections: further SHT_RELA sections that apply to a
// section which already has its ordinary relocation section. Such a
// section is kept as a section of its own (in memory of type
// SHT_SECONDARY_RELOC), its relocations are read into records held in its
// private-information pointer, its link fields are carried to a copy, and
// its relocations are written back from those records.
//
// Traps: an entry size that is neither the class's REL nor RELA size is
// passed over when reading and reported when writing; the raw entries are
// read only once the section is known to lie inside the file; a symbol
// index equal to the symbol count is valid (the array is indexed from 1);
// one bad section or entry is reported and the others are still handled.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

// The counts of entries a read may make: beyond this the record array's
// size overflows.
constexpr uint64_t k_max_secondary_count = (uint64_t)1 << 59;

// The width decides how r_info is packed, so both the reader and the writer pick their r_info
// helpers by it.
bool secondary_elf32(const vek *f) { return vek_address_bits(f) == 32; }

}  // namespace

// Walks the whole section list for sections whose sh_info names sec, so several secondary sections
// can serve one target. The dynamic flag only selects which symbol count bounds the indices, so
// symbols must be the matching table. A false result may still leave usable records attached to
// some sections.
bool _vek_elf_read_secondary_relocs(vek *f, vek_section_record *sec, vek_symbol_record **symbols, bool dynamic) {
  vek_elf_section_rec *es = elf_section_data(sec);
  if (!es || !es->has_secondary_relocs) return true;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  const bool elf32 = secondary_elf32(f);
  const uint64_t limit = vek_size_limit(f);
  bool result = true;

  for (vek_section_record *rs = f->first_section; rs; rs = rs->next) {
    vek_elf_section_rec *res = elf_section_data(rs);
    if (!res) continue;
    const elf_shdr_rec *h = &res->own_header;
    if (h->sh_type != SHT_SECONDARY_RELOC || (int64_t)h->sh_info != es->elf_index) continue;
    // This test also protects the division below, since a zero entry size equals neither class
    // size.
    if (h->sh_entsize != cls->rel_size && h->sh_entsize != cls->rela_size) continue;
    // Without this hook no entry can be given a howto, so the whole read ends here instead of
    // moving on to the next section.
    if (!be->rela_to_howto) return false;

    // Subtracting from the limit avoids the wrap that offset plus size could produce. With a limit
    // of 1000 and an offset of 900, a size of 200 exceeds the remaining 100 and is refused. A
    // limit of 0 skips the test.
    if (limit != 0 && (h->sh_offset > limit || h->sh_size > limit - h->sh_offset)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      result = false;
      continue;
    }
    // A trailing partial entry is ignored: 100 bytes of 24-byte entries give 4 records.
    const uint64_t count = h->sh_size / h->sh_entsize;
    if (count >= k_max_secondary_count) {
      vek_set_error(VEK_ERR_TOO_BIG);
      result = false;
      continue;
    }
    // An empty section still asks for one byte, so that a null result can only mean a failed
    // allocation. The raw bytes are temporary and freed on both paths, while the records come from
    // the pool of f and outlive this call.
    auto *buffer = static_cast<unsigned char *>(vek_heap_alloc(h->sh_size ? h->sh_size : 1));
    auto *relocs = buffer ? static_cast<vek_reloc *>(vek_pool_alloc_zeroed(f, count ? count * sizeof(vek_reloc) : 1))
                          : nullptr;
    if (!buffer || !relocs || h->sh_offset > (uint64_t)INT64_MAX ||
        vek_io_seek(f, (int64_t)h->sh_offset, SEEK_SET) != 0 ||
        vek_io_read(buffer, h->sh_size, f) != (int64_t)h->sh_size) {
      std::free(buffer);
      result = false;
      continue;
    }

    const uint64_t symcount = dynamic ? f->dyn_symbol_count : f->symbol_count;
    // In executables and shared objects r_offset is a virtual address, whereas the records hold
    // section-relative addresses. With a vma of 0x1000, an r_offset of 0x1010 becomes 0x10; the
    // writer adds its own section's vma back.
    const uint64_t bias = (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ? sec->vma : 0;
    for (uint64_t i = 0; i < count; ++i) {
      elf_rela_rec r{};
      const unsigned char *entry = buffer + i * h->sh_entsize;
      if (h->sh_entsize == cls->rel_size)
        cls->rel_in(f, entry, &r);
      else
        cls->rela_in(f, entry, &r);
      vek_reloc *rel = &relocs[i];
      rel->address = r.r_offset - bias;
      // ELF32 keeps the symbol above the low 8 bits of r_info and ELF64 above the low 32, so a
      // 32-bit r_info of 0x502 means symbol 5, type 2.
      uint64_t index = elf32 ? vek_elf32_r_info_symbol(r.r_info) : vek_elf64_r_info_symbol(r.r_info);
      if (index == 0) {
        rel->symbol_slot = &vek_absolute_section.symbol;
      } else if (index > symcount || !symbols) {
        _vek_report_error("%pB(%pA): relocation %d has invalid symbol index %ld", f, sec, (int)i,
                          (long)index);
        vek_set_error(VEK_ERR_BAD_VALUE);
        // The entry still gets a valid slot, so the loop goes on and later bad entries are
        // reported too.
        rel->symbol_slot = &vek_absolute_section.symbol;
        result = false;
      } else {
        // The table omits ELF's null symbol, so index 1 is symbols[0]. The record keeps the
        // address of the slot, not the symbol, so the writer sees whatever the slot holds by then.
        rel->symbol_slot = symbols + index - 1;
        symbols[index - 1]->flags |= VEK_SYM_KEEP;
      }
      rel->addend = (uint64_t)r.r_addend;
      rel->howto = nullptr;
      // The record stays in place on failure; a howto left null is reported by the writer as an
      // unknown type.
      if (!be->rela_to_howto(f, rel, &r) || !rel->howto) result = false;
    }
    std::free(buffer);
    res->private_info = relocs;
  }
  return result;
}

// Turns the output header into an ordinary SHT_RELA one and translates its section references.
// Headers of other types succeed untouched. On a later failure the type and the record pointer
// have already been changed.
bool _vek_elf_copy_secondary_reloc_links(const vek *input, vek *output, const elf_shdr_rec *ih, elf_shdr_rec *oh) {
  if (!ih) return false;
  if (ih->sh_type != SHT_SECONDARY_RELOC) return true;
  if (!ih->section || !oh || !oh->section) return false;
  vek_elf_section_rec *ies = elf_section_data(ih->section);
  vek_elf_section_rec *oes = elf_section_data(oh->section);
  if (!ies || !oes) return false;

  if (oes->private_info) _vek_assert_failed("elf.c", 0);
  // Only the pointer is passed on, so both sections share one record array and the input's pool
  // must live until the output is written.
  oes->private_info = ies->private_info;

  vek_elf_file_data *od = elf_data(output);
  // The writer looks for SHT_RELA, not the in-memory type, so it would pass over this section
  // without the change.
  oh->sh_type = SHT_RELA;
  oh->sh_link = od->symtab_section;
  if (oh->sh_link == 0) {
    _vek_report_error("%pB(%pA): link section cannot be set because the output file does not have a symbol table",
                      output, oh->section);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }

  const vek_elf_file_data *id = elf_data(input);
  // Index 0 is ELF's null section, and the upper bound must hold before the header table is
  // indexed.
  if (ih->sh_info == 0 || ih->sh_info >= id->section_count) {
    _vek_report_error("%pB(%pA): info section index is invalid", output, oh->section);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  const elf_shdr_rec *target = id->section_header_table[ih->sh_info];
  if (!target || !target->section || !target->section->out_section) {
    _vek_report_error("%pB(%pA): info section index cannot be set because the section is not in the output",
                      output, oh->section);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  vek_elf_section_rec *tes = elf_section_data(target->section->out_section);
  if (!tes) {
    _vek_assert_failed("elf.c", 0);
    return false;
  }
  // The target's index in the output can differ from the input's, so it is taken from the output
  // section, which must already be numbered.
  oh->sh_info = (uint32_t)tes->elf_index;
  tes->has_secondary_relocs = 1;
  return true;
}

// Converts the records back to raw entries in memory, in h->contents. A bad section is skipped and
// a bad entry is still written, with the false result remembered to the end.
bool _vek_elf_emit_secondary_relocs(vek *f, vek_section_record *sec) {
  if (!sec) return false;
  vek_elf_section_rec *es = elf_section_data(sec);
  if (!es) return false;
  const elf_class_ops *cls = elf_class_of(f);
  const bool elf32 = secondary_elf32(f);
  const uint64_t bias = (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ? sec->vma : 0;
  bool result = true;
  auto fail = [&](const char *format, vek_section_record *rs) {
    _vek_report_error(format, f, rs);
    vek_set_error(VEK_ERR_BAD_VALUE);
    result = false;
  };

  for (vek_section_record *rs = f->first_section; rs; rs = rs->next) {
    vek_elf_section_rec *res = elf_section_data(rs);
    if (!res) continue;
    elf_shdr_rec *h = &res->own_header;
    if (h->sh_type != SHT_RELA || (int64_t)h->sh_info != es->elf_index) continue;
    // Contents double as the mark that a section has been done, so they must be null before the
    // first call.
    if (h->contents) {
      fail("%pB(%pA): error: secondary reloc section processed twice", rs);
      continue;
    }
    if (h->sh_entsize == 0) {
      fail("%pB(%pA): error: secondary reloc section has zero sized entries", rs);
      continue;
    }
    if (h->sh_entsize != cls->rel_size && h->sh_entsize != cls->rela_size) {
      fail("%pB(%pA): error: secondary reloc section has non-standard sized entries", rs);
      continue;
    }
    const uint64_t count = h->sh_size / h->sh_entsize;
    // The size is cut to whole entries so that header and buffer agree: 100 bytes of 24-byte
    // entries become 96.
    h->sh_size = count * h->sh_entsize;
    if (count == 0) {
      fail("%pB(%pA): error: secondary reloc section is empty!", rs);
      continue;
    }
    h->contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(f, h->sh_size));
    if (!h->contents) {
      result = false;
      continue;
    }
    // The records carry no count of their own. The count above comes from the header, whose size
    // and entry size must therefore describe as many entries as were read.
    auto *relocs = static_cast<vek_reloc *>(res->private_info);
    if (!relocs) {
      fail("%pB(%pA): error: internal relocs missing for secondary reloc section", rs);
      continue;
    }

    // Runs of relocations often name the same symbol, so the last lookup is remembered. The raw
    // result is kept, even a negative one, so each relocation against a missing symbol is
    // reported.
    vek_symbol_record *last = nullptr;
    int last_index = 0;
    for (uint64_t i = 0; i < count; ++i) {
      vek_reloc *r = &relocs[i];
      auto entry_fail = [&](const char *format) {
        _vek_report_error(format, f, rs, (int)i);
        vek_set_error(VEK_ERR_BAD_VALUE);
        result = false;
      };
      int index = 0;
      vek_symbol_record *sym = r->symbol_slot ? *r->symbol_slot : nullptr;
      if (r->symbol_slot) {
        if (sym && sym == last) {
          index = last_index;
        } else {
          index = _vek_elf_output_symbol_index(f, r->symbol_slot);
          last = sym;
          last_index = index;
        }
        if (index < 0) {
          entry_fail("%pB(%pA): error: secondary reloc %d references a missing symbol");
          index = 0;
        } else if (sym && sym->owner && sym->owner->target != f->target && !_vek_elf_fit_foreign_reloc(f, r)) {
          entry_fail("%pB(%pA): error: secondary reloc %d references a deleted symbol");
          index = 0;
        }
      }
      elf_rela_rec out{};
      if (!r->howto) {
        entry_fail("%pB(%pA): error: secondary reloc %d is of an unknown type");
        // The entry is written with a zero r_info rather than left out, so the following entries
        // keep their positions.
        out.r_info = 0;
      } else if (!_vek_elf_reloc_type_fits(f, rs, r)) {
        result = false;
      } else {
        out.r_info = elf32 ? vek_elf32_r_info((uint64_t)index, r->howto->type)
                           : vek_elf64_r_info((uint64_t)index, r->howto->type);
      }
      out.r_offset = r->address + bias;
      out.r_addend = (int64_t)r->addend;
      unsigned char *slot = h->contents + i * h->sh_entsize;
      // A REL entry has no addend field, so r_addend reaches the file only in the RELA form.
      if (h->sh_entsize == cls->rel_size)
        cls->rel_out(f, &out, slot);
      else
        cls->rela_out(f, &out, slot);
    }
  }
  return result;
}
