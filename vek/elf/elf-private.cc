// ELF private data of a handle, string tables, the two ELF symbol hashes,
// section contents that may be a mapping of the file, and the offset and
// value maps of input sections whose contents a link rewrites.
//
// Traps: a string table's last byte may not be NUL; it is set to NUL in the
// handle's own copy (a copy-on-write mapping or a read copy), never in the
// file. Every string lookup checks the offset against the table size.
// Mapped contents are released through the matching release operation,
// which unmaps a mapping and frees a read copy.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"

bool vek_elf_alloc_private_data(vek *f, size_t size) {
  if (size < sizeof(vek_elf_file_data)) {
    _vek_assert_failed(__FILE__, __LINE__);
    size = sizeof(vek_elf_file_data);
  }
  auto *d = static_cast<vek_elf_file_data *>(vek_pool_alloc_zeroed(f, size));
  if (!d) return false;
  f->format_data = d;
  const elf_backend_record *be = elf_backend_of(f);
  if (be) d->extension_id = be->extension_id & 0x3f;
  if (f->direction != VEK_OPEN_READ) {
    auto *layout = static_cast<vek_elf_output_layout *>(vek_pool_alloc_zeroed(f, sizeof(vek_elf_output_layout)));
    if (!layout) return false;
    layout->program_header_size = ~(uint64_t)0;
    d->layout_record = layout;
  }
  return true;
}

bool vek_elf_init_object_format(vek *f) { return vek_elf_alloc_private_data(f, sizeof(vek_elf_file_data)); }

bool vek_elf_init_core_format(vek *f) {
  if (!f->target->init_format[VEK_FORMAT_OBJECT](f)) return false;
  auto *core = static_cast<vek_elf_core_info *>(vek_pool_alloc_zeroed(f, sizeof(vek_elf_core_info)));
  if (!core) return false;
  elf_data(f)->core_record = core;
  return true;
}

char *vek_elf_load_string_section(vek *f, uint32_t index) {
  vek_elf_file_data *d = elf_data(f);
  if (!d || !d->section_header_table || index >= d->section_count) return nullptr;
  elf_shdr_rec *h = d->section_header_table[index];
  if (!h) return nullptr;
  if (h->contents) return reinterpret_cast<char *>(h->contents);
  if (h->sh_size == 0) return nullptr;
  // A table that ends in its NUL is used where it lies in the file's
  // read-only mapping; one that does not gets a copy of its own, which the
  // NUL is then put into.
  const unsigned char *view = _vek_read_only_view(f, h->sh_offset, h->sh_size);
  if (view && view[h->sh_size - 1] == 0) {
    h->contents = const_cast<unsigned char *>(view);
    return reinterpret_cast<char *>(h->contents);
  }
  unsigned char *data = nullptr;
  if (h->sh_offset <= (uint64_t)INT64_MAX && vek_io_seek(f, (int64_t)h->sh_offset, SEEK_SET) == 0)
    data = static_cast<unsigned char *>(_vek_map_or_read_persistent(f, h->sh_size));
  if (!data) {
    h->sh_size = 0;
    return nullptr;
  }
  if (data[h->sh_size - 1] != 0) {
    _vek_report_error("%pB: string table [%u] is corrupt", f, index);
    data[h->sh_size - 1] = 0;
  }
  h->contents = data;
  return reinterpret_cast<char *>(data);
}

const char *vek_elf_string_from_section(vek *f, uint32_t index, uint32_t offset) {
  vek_elf_file_data *d = elf_data(f);
  if (!d || !d->section_header_table || index >= d->section_count) return nullptr;
  elf_shdr_rec *h = d->section_header_table[index];
  if (!h) return nullptr;
  if (h->contents) {
    if (h->sh_size == 0 || h->contents[h->sh_size - 1] != 0) return nullptr;
  } else {
    if (h->sh_type != SHT_STRTAB && h->sh_type < SHT_LOOS) {
      _vek_report_error("%pB: attempt to load strings from a non-string section (number %d)", f, (int)index);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return nullptr;
    }
    if (!vek_elf_load_string_section(f, index)) return nullptr;
  }
  if (offset < h->sh_size) return reinterpret_cast<const char *>(h->contents) + offset;

  // The section's own name, looked up in the name table; the name table's
  // own name failing in itself ends the chain.
  const char *section_name = "";
  uint32_t shstrndx = d->file_header.e_shstrndx;
  if (index == shstrndx && offset == h->sh_name)
    section_name = ".shstrtab";
  else if (h->sh_name != 0)
    section_name = vek_elf_string_from_section(f, shstrndx, h->sh_name);
  _vek_report_error("%pB: invalid string offset %u >= %lu for section `%s'", f, offset, (unsigned long)h->sh_size,
                    section_name ? section_name : "");
  vek_set_error(VEK_ERR_BAD_VALUE);
  return nullptr;
}

const char *vek_elf_string_at(vek *f, uint32_t index, uint32_t offset) {
  if (offset == 0) return "";
  return vek_elf_string_from_section(f, index, offset);
}

uint32_t vek_elf_sysv_hash_value(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t vek_elf_gnu_hash_value(const char *name) {
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) h = h * 33 + *p;
  return h;
}

bool elf_mmap_section_contents(vek *f, vek_section_record *s, unsigned char **contents) {
  const elf_backend_record *be = elf_backend_of(f);
  vek_elf_section_rec *es = elf_section_data(s);
  bool try_map = be && elf_backend_flag(be, ELF_BF_CONTENTS_MMAP_OK) && vek_section_codec(s) == VEK_CODEC_PLAIN &&
                 !(s->flags & VEK_SECF_LINKER_CREATED) && es;
  if (try_map) {
    uint64_t size = s->size;
    if (f->direction != VEK_OPEN_WRITE && s->input_size != 0) {
      if (size > s->input_size) try_map = false;
      size = s->input_size;
    }
    if (try_map && size >= vek_mmap_threshold()) {
      if (s->contents) {
        if (!(s->state & VEK_SECST_MMAPPED)) _vek_internal_abort(__FILE__, __LINE__, "elf_mmap_section_contents");
        *contents = s->contents;
        return true;
      }
      if (s->state & VEK_SECST_MMAPPED) _vek_internal_abort(__FILE__, __LINE__, "elf_mmap_section_contents");
      // Contents of a plain section are the file bytes at its offset:
      // map them (a private view) or read a copy.
      if (vek_section_size_implausible(f, s)) return false;
      if (s->file_offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)s->file_offset, SEEK_SET) != 0)
        return false;
      void *map_addr = nullptr;
      size_t map_len = 0;
      void *data = _vek_map_or_read_temporary(f, size, &map_addr, &map_len);
      if (!data) return false;
      s->state |= VEK_SECST_MMAPPED;
      s->contents = static_cast<unsigned char *>(data);
      es->mapping_address = map_addr;
      es->mapping_length = map_len;
      *contents = s->contents;
      return true;
    }
  }
  if (*contents) return vek_section_get_bytes(f, s, *contents, 0, vek_section_read_limit(f, s));
  return vek_malloc_and_get_section(f, s, contents);
}

bool _vek_elf_map_section_contents(vek *f, vek_section_record *s, unsigned char **contents) {
  *contents = nullptr;
  return elf_mmap_section_contents(f, s, contents);
}

bool _vek_elf_link_map_section_contents(vek *f, vek_section_record *s, unsigned char **contents) {
  return elf_mmap_section_contents(f, s, contents);
}

namespace {
void drop_mapping(vek_section_record *s, vek_elf_section_rec *es) {
  // A length of 0 means a read copy made when mapping was unavailable.
  if (es->mapping_length != 0) {
    if (munmap(es->mapping_address, es->mapping_length) != 0)
      _vek_internal_abort("elf.c", 14289, "_vek_elf_munmap_section_contents");
  } else {
    std::free(es->mapping_address);
  }
  s->state &= ~VEK_SECST_MMAPPED;
  s->contents = nullptr;
  es->mapping_address = nullptr;
  es->mapping_length = 0;
}
}  // namespace

void _vek_elf_munmap_section_contents(vek_section_record *s, unsigned char *contents) {
  if (!contents) return;
  vek_elf_section_rec *es = elf_section_data(s);
  if (s->state & VEK_SECST_MMAPPED) {
    if (es && contents == es->own_header.contents) return;
    if (es && es->mapping_address) drop_mapping(s, es);
    return;
  }
  std::free(contents);
}

void _vek_elf_link_munmap_section_contents(vek_section_record *s) {
  vek_elf_section_rec *es = elf_section_data(s);
  if ((s->state & VEK_SECST_MMAPPED) && es && es->mapping_address) {
    if (es->mapping_length != 0 && munmap(es->mapping_address, es->mapping_length) != 0)
      _vek_internal_abort("elf.c", 14315, "_vek_elf_link_munmap_section_contents");
    if (es->mapping_length == 0) std::free(es->mapping_address);
    s->state &= ~VEK_SECST_MMAPPED;
    s->contents = nullptr;
    es->mapping_address = nullptr;
    es->mapping_length = 0;
  }
}

// ---------------------------------------------------------------------------
// Values and offsets in sections a link rewrites

uint64_t _vek_elf_local_symbol_rela_value(vek *output, elf_sym_rec *sym, vek_section_record **slot,
                                          elf_rela_rec *rel) {
  vek_section_record *sec = *slot;
  uint64_t value = sec->out_section->vma + sec->out_offset + sym->st_value;
  if ((sec->flags & VEK_SECF_MERGE) && elf_st_type(sym->st_info) == STT_SECTION &&
      vek_section_info_kind(sec) == VEK_SEC_INFO_MERGE) {
    vek_elf_section_rec *es = elf_section_data(sec);
    rel->r_addend = (int64_t)_vek_merged_offset(output, slot, es ? es->private_info : nullptr,
                                                sym->st_value + (uint64_t)rel->r_addend);
    vek_section_record *msec = *slot;
    if (msec != sec && (sec->flags & VEK_SECF_EXCLUDE)) sec->kept_section = msec;
    rel->r_addend = (int64_t)((uint64_t)rel->r_addend - value + (msec->out_section->vma + msec->out_offset));
  }
  return value;
}

uint64_t _vek_elf_local_symbol_rel_address(vek *f, elf_sym_rec *sym, vek_section_record **slot, uint64_t addend) {
  vek_section_record *sec = *slot;
  uint64_t address = sym->st_value + addend;
  if (vek_section_info_kind(sec) == VEK_SEC_INFO_MERGE) {
    vek_elf_section_rec *es = elf_section_data(sec);
    address = _vek_merged_offset(f, slot, es ? es->private_info : nullptr, address);
  }
  return address;
}

uint64_t _vek_elf_output_offset_in_section(vek *output, vek_link_params *info, vek_section_record *sec,
                                           uint64_t offset) {
  switch (vek_section_info_kind(sec)) {
    case VEK_SEC_INFO_STABS: {
      vek_elf_section_rec *es = elf_section_data(sec);
      return _vek_stabs_map_offset(sec, es ? es->private_info : nullptr, offset);
    }
    case VEK_SEC_INFO_EH_FRAME:
      return _vek_elf_eh_frame_offset(output, info, sec, offset);
    default:
      break;
  }
  if (sec->flags & VEK_SECF_REVERSE_COPY) {
    uint32_t bytes = elf_class_of(output)->address_bits / 8u;
    uint32_t opb = vek_octets_per_unit(output, sec);
    if (opb == 0) opb = 1;
    return (sec->size - bytes) / opb - offset;
  }
  return offset;
}
