// The object writer: the target-vector operations that finish an ELF
// output (object and core files), contents stored by the caller, the size
// of the headers for a link, the two helpers of the relocation writer
// (the output symbol index of a relocation's symbol and the description of
// a relocation whose symbol comes from another format), and the copy of a
// section's bytes from file to file that leaves them unchanged.
//
// Traps: sections whose size is known only now (relocations, .ctf, debug
// sections a link compresses, the name table) were left at offset -1 by the
// layout and are placed here, after everything else; contents stored into
// such a section go into its buffer and are checked against its size with
// a test that cannot wrap; the name table is laid out only after the last
// name (a compressed ".zdebug_" name) is known.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/reader.h"
#include "vek/compress.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_all_ones = ~(uint64_t)0;
constexpr uint32_t k_name_later = 0xffffffffu;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > k_all_ones - b ? k_all_ones : a + b; }

bool write_at(vek *f, uint64_t offset, const void *data, uint64_t size) {
  if (size == 0) return true;
  if (offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)offset, SEEK_SET) != 0) return false;
  return vek_io_write(data, size, f) == (int64_t)size;
}

// Names a waiting section whose name was held back: compression may have
// turned ".debug_x" into ".zdebug_x".
bool name_late_section(vek *f, vek_section_record *s, elf_shdr_rec *h, unsigned char **heap_kept) {
  vek_elf_output_layout *layout = elf_data(f)->layout_record;
  unsigned char *data = h->contents;
  if (data) {
    if (!vek_compress_section_buffer(f, s, data)) {
      // The buffer was released by the failed compression.
      h->contents = nullptr;
      return false;
    }
    // Stored uncompressed: the caller's heap buffer is kept and released
    // after writing.
    if (s->contents == data) *heap_kept = data;
  }
  const char *name = s->name;
  if (vek_section_codec(s) == VEK_CODEC_FINAL_IN_MEMORY && !(f->file_flags & VEK_FILE_ELF_COMPRESSION) && name &&
      name[0] && name[1] == 'd') {
    size_t len = std::strlen(name);
    auto *z = static_cast<char *>(vek_pool_alloc(f, len + 2));
    if (!z) return false;
    z[0] = '.';
    z[1] = 'z';
    std::memcpy(z + 2, name + 1, len);
    s->name = z;
    name = z;
  }
  uintptr_t index = _vek_elf_strtab_insert(layout->shstrtab_pool, name, false);
  if (index == ELF_STRTAB_NO_INDEX) return false;
  h->sh_name = (uint32_t)index;
  vek_elf_section_rec *es = elf_section_data(s);
  if (es->rel.header && !_vek_elf_name_reloc_section(f, es->rel.header, name, false)) return false;
  if (es->rela.header && !_vek_elf_name_reloc_section(f, es->rela.header, name, true)) return false;
  h->sh_size = s->size;
  h->contents = s->contents;
  s->contents = nullptr;
  return true;
}

// Heap buffers of late sections that stay with their headers until the
// file is written.
struct kept_buffers {
  unsigned char **list = nullptr;
  elf_shdr_rec **owners = nullptr;
  uint32_t count = 0;
  ~kept_buffers() {
    for (uint32_t i = 0; i < count; ++i) {
      if (owners[i]->contents == list[i]) owners[i]->contents = nullptr;
      std::free(list[i]);
    }
    std::free(list);
    std::free(owners);
  }
  bool add(unsigned char *p, elf_shdr_rec *h) {
    auto *l = static_cast<unsigned char **>(vek_heap_resize(list, (uint64_t)(count + 1) * sizeof(void *)));
    if (!l) return false;
    list = l;
    auto *o = static_cast<elf_shdr_rec **>(vek_heap_resize(owners, (uint64_t)(count + 1) * sizeof(void *)));
    if (!o) return false;
    owners = o;
    list[count] = p;
    owners[count++] = h;
    return true;
  }
};

}  // namespace

bool _vek_elf_write_object(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  if (!d || !d->layout_record) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!f->output_begun && !_vek_elf_lay_out_file(f, nullptr)) return false;
  if (f->direction == VEK_OPEN_READ_WRITE) {
    VEK_ASSERT(f->output_begun);
    return true;
  }
  vek_elf_output_layout *layout = d->layout_record;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = be->s;
  elf_ehdr_rec *eh = &d->file_header;
  if (!d->section_header_table || !layout->shstrtab_pool) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }

  // The relocation sections are written first, from each section's relocations.
  bool failed = false;
  for (vek_section_record *s = f->first_section; s; s = s->next) cls->write_section_relocs(f, s, &failed);
  if (failed) return false;

  // Sections still waiting for a file position are placed now, with the
  // section name table after them and the section header table after that.
  kept_buffers kept;
  const bool no_headers = (f->file_flags & VEK_FILE_NO_SECTION_HEADER) != 0;
  if (!no_headers) {
    const bool align =
        (f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0 || f->format == VEK_FORMAT_CORE;
    uint64_t off = layout->next_file_position;
    for (uint32_t i = 1; i < d->section_count; ++i) {
      elf_shdr_rec *h = d->section_header_table[i];
      if (!h || h->sh_offset != k_all_ones || i == layout->shstrtab_index) continue;
      vek_section_record *s = h->section;
      if (s && h->sh_type != SHT_REL && h->sh_type != SHT_RELA) {
        if (_vek_elf_is_ctf_name(s->name)) {
          h->sh_size = s->size;
          h->contents = s->contents;
        } else if (h->sh_name == k_name_later) {
          unsigned char *heap = nullptr;
          bool ok = name_late_section(f, s, h, &heap);
          if (heap && !kept.add(heap, h)) {
            std::free(heap);
            h->contents = nullptr;
            return false;
          }
          if (!ok) return false;
        }
      }
      off = _vek_elf_place_section_in_file(h, off, align, cls->file_align_log2);
    }
    _vek_elf_strtab_layout(layout->shstrtab_pool);
    d->shstrtab_header.sh_size = _vek_elf_strtab_total_size(layout->shstrtab_pool);
    off = _vek_elf_place_section_in_file(&d->shstrtab_header, off, true, cls->file_align_log2);
    uint64_t step = (uint64_t)1 << cls->file_align_log2;
    uint64_t rest = off % step;
    eh->e_shoff = rest ? saturating_add(off, step - rest) : off;
    layout->next_file_position = saturating_add(eh->e_shoff, (uint64_t)eh->e_shnum * eh->e_shentsize);
  }

  // Each header gets its final name offset and the backend's last changes,
  // and contents held in memory are written at their offsets.
  for (uint32_t i = 1; i < d->section_count; ++i) {
    elf_shdr_rec *h = d->section_header_table[i];
    if (!h) continue;
    if (!no_headers) h->sh_name = (uint32_t)_vek_elf_strtab_final_offset(layout->shstrtab_pool, h->sh_name);
    if (be->section_header_write_hook && !be->section_header_write_hook(f, h)) return false;
    // A waiting header never placed (no section header table) has no room.
    if (h->contents && h->sh_offset != k_all_ones && h->sh_type != SHT_NOBITS &&
        !write_at(f, h->sh_offset, h->contents, h->sh_size))
      return false;
  }

  // Then the section name table is written.
  if (d->shstrtab_header.sh_offset != k_all_ones) {
    if (d->shstrtab_header.sh_offset > (uint64_t)INT64_MAX ||
        vek_io_seek(f, (int64_t)d->shstrtab_header.sh_offset, SEEK_SET) != 0 ||
        !_vek_elf_strtab_write(f, layout->shstrtab_pool))
      return false;
  }

  // Last come the backend's final write, the file and section headers, and
  // the two writers a link installs to run once the headers are written.
  if (be->final_write_hook && !be->final_write_hook(f)) return false;
  if (!cls->write_headers(f)) return false;
  if (layout->after_write_first && !layout->after_write_first(f)) return false;
  if (layout->after_write_second && !layout->after_write_second(f)) return false;
  return true;
}

bool _vek_elf_write_core(vek *f) { return _vek_elf_write_object(f); }

bool _vek_elf_store_section_contents(vek *f, vek_section_record *s, const void *data, uint64_t offset,
                                     uint64_t count) {
  if (!f->output_begun && !_vek_elf_lay_out_file(f, nullptr)) return false;
  if (count == 0) return true;
  vek_elf_section_rec *es = elf_section_data(s);
  if (!es) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  elf_shdr_rec *h = &es->own_header;
  if (h->sh_offset != k_all_ones) return _vek_write_section_data(f, s, data, offset, count);
  if (_vek_elf_is_ctf_name(s->name)) return true;
  if (offset > h->sh_size || count > h->sh_size - offset) {
    _vek_report_error("%pB:%pA: error: attempting to write over the end of the section", f, s);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (!h->contents) {
    _vek_report_error("%pB:%pA: error: attempting to write section into an empty buffer", f, s);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  std::memcpy(h->contents + offset, data, count);
  return true;
}

bool vek_elf_copy_section_in_kernel(vek *input, vek_section_record *isec, vek *output, vek_section_record *osec,
                                    uint64_t *done) {
  *done = 0;
  const uint64_t size = isec->size;
  if (size == 0 || osec->size != size || input->target->format_family != VEK_FLAVOUR_ELF ||
      output->target->format_family != VEK_FLAVOUR_ELF)
    return true;
  // The input bytes are the file's own: no decoding, no copy in memory.
  if ((isec->flags & (VEK_SECF_IN_MEMORY | VEK_SECF_CONSTRUCTOR)) || !(isec->flags & VEK_SECF_CONTENTS) ||
      isec->contents || (isec->state & VEK_SECST_MMAPPED) || vek_section_codec(isec) != VEK_CODEC_PLAIN ||
      vek_section_read_limit(input, isec) != size || !vek_fits(isec->file_offset, size, vek_size_limit(input)))
    return true;
  // A store of nothing lays the output out, as the first store would.
  const unsigned char none = 0;
  if (!vek_section_put_bytes(output, osec, &none, 0, 0)) return false;
  // The output bytes go straight to the file, with no copy kept in memory.
  vek_elf_section_rec *es = elf_section_data(osec);
  if (!es || es->own_header.sh_offset == k_all_ones || ((osec->flags & VEK_SECF_IN_MEMORY) && osec->contents))
    return true;

  uint64_t in_origin = 0, out_origin = 0;
  int in_fd = vek_io_descriptor(input, &in_origin);
  if (in_fd < 0) return true;
  int out_fd = vek_io_descriptor(output, &out_origin);
  if (out_fd == VEK_IO_NOT_FLUSHED) return false;
  if (out_fd < 0) return true;
  uint64_t from = isec->file_offset + in_origin, to = osec->file_offset + out_origin;
  if (from < in_origin || to < out_origin || from > (uint64_t)INT64_MAX - size || to > (uint64_t)INT64_MAX - size)
    return true;
  off_t in_at = (off_t)from, out_at = (off_t)to;
  if (vek_copy_in_kernel(in_fd, &in_at, out_fd, &out_at, size, done)) return true;
  vek_set_error(VEK_ERR_SYSTEM_CALL);
  return false;
}

int _vek_elf_header_bytes(vek *f, vek_link_params *link) {
  const elf_class_ops *cls = elf_class_of(f);
  uint64_t bytes = cls->ehdr_size;
  if (!link || link->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    vek_elf_output_layout *layout = elf_data(f)->layout_record;
    if (!layout) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return -1;
    }
    uint64_t size = layout->program_header_size;
    if (size == k_all_ones) {
      uint64_t entries = 0;
      for (elf_segment_entry *m = layout->segment_map; m; m = m->next) ++entries;
      size = entries ? entries * cls->phdr_size : get_program_header_size(f, link);
      layout->program_header_size = size;
    }
    bytes += size;
  }
  return (int)bytes;
}

int _vek_elf_output_symbol_index(vek *f, vek_symbol_record **slot) {
  vek_symbol_record *sym = *slot;
  vek_elf_output_layout *layout = elf_data(f)->layout_record;
  if ((sym->flags & VEK_SYM_SECTION) && sym->user_data.i == 0 && sym->section) {
    vek_section_record *s = sym->section;
    if (s->owner != f && s->out_section) s = s->out_section;
    if (s->owner == f && layout && s->index < layout->section_symbol_count && layout->section_symbol_map &&
        layout->section_symbol_map[s->index])
      sym->user_data.i = layout->section_symbol_map[s->index]->user_data.i;
  }
  uint64_t index = sym->user_data.i;
  if (index == 0 || index > (uint64_t)INT32_MAX) {
    _vek_report_error("%pB: symbol `%s' required but not present", f, sym->name ? sym->name : "");
    vek_set_error(VEK_ERR_NO_SYMBOLS);
    return -1;
  }
  return (int)index;
}

bool _vek_elf_fit_foreign_reloc(vek *f, vek_reloc *reloc) {
  vek_symbol_record *sym = reloc->symbol_slot ? *reloc->symbol_slot : nullptr;
  if (sym && sym->owner && sym->owner->target == f->target) return true;
  const vek_reloc_howto *old = reloc->howto;
  auto unsupported = [&]() {
    _vek_report_error("%pB: %s unsupported", f, old && old->name ? old->name : "");
    vek_set_error(VEK_ERR_CANNOT_HANDLE);
    return false;
  };
  if (!old) return unsupported();
  vek_reloc_code code = VEK_RELOC_UNINITIALIZED;
  if (old->pc_rel) {
    switch (old->bit_size) {
      case 8: code = VEK_RELOC_8_PCREL; break;
      case 12: code = VEK_RELOC_12_PCREL; break;
      case 16: code = VEK_RELOC_16_PCREL; break;
      case 24: code = VEK_RELOC_24_PCREL; break;
      case 32: code = VEK_RELOC_32_PCREL; break;
      case 64: code = VEK_RELOC_64_PCREL; break;
      default: return unsupported();
    }
  } else {
    switch (old->bit_size) {
      case 8: code = VEK_RELOC_8; break;
      case 14: code = VEK_RELOC_14; break;
      case 16: code = VEK_RELOC_16; break;
      case 26: code = VEK_RELOC_26; break;
      case 32: code = VEK_RELOC_32; break;
      case 64: code = VEK_RELOC_64; break;
      default: return unsupported();
    }
  }
  const vek_reloc_howto *fresh = f->target->howto_by_code(f, code);
  if (!fresh) return unsupported();
  if (old->pc_rel && fresh->pc_offset_adjusted != old->pc_offset_adjusted) {
    if (fresh->pc_offset_adjusted)
      reloc->addend += reloc->address;
    else
      reloc->addend -= reloc->address;
  }
  reloc->howto = fresh;
  return true;
}
