// GNU property notes (.note.gnu.property, NT_GNU_PROPERTY_TYPE_0): the
// descriptor's typed properties read into each file's sorted list, the
// merge rule of one property, and the note written back from a list.
//
// Traps (x86-64 psABI, "Program Property"): every property is padded to the
// class's word size (8 for ELF64, 4 for ELF32), so the descriptor size must
// be a multiple of it; a property's data size is checked against what is
// left before its data is read; a corrupt list is emptied so that no half
// list survives. Running out of memory fails the read, it never exits.
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/reader.h"

namespace {

uint32_t prop_align(const vek *f) { return elf_class_of(f)->address_bits == 64 ? 8 : 4; }

uint64_t prop_round(uint64_t v, uint32_t align) { return (v + align - 1) & ~(uint64_t)(align - 1); }

bool prop_in(uint32_t type, uint32_t lo, uint32_t hi) { return type >= lo && type <= hi; }

void prop_drop_list(vek *f) { elf_data(f)->gnu_properties = nullptr; }

}  // namespace

gnu_property_rec *_vek_elf_get_property(vek *f, uint32_t type, uint32_t datasz) {
  if (!f->target || f->target->format_family != VEK_FLAVOUR_ELF || !elf_data(f))
    _vek_internal_abort("elf-properties.c", 41, "_vek_elf_get_property");
  gnu_property_node **link = &elf_data(f)->gnu_properties;
  for (; *link; link = &(*link)->next) {
    if ((*link)->property.pr_type == type) {
      if (datasz > (*link)->property.pr_datasz) (*link)->property.pr_datasz = datasz;
      return &(*link)->property;
    }
    if ((*link)->property.pr_type > type) break;
  }
  auto *node = static_cast<gnu_property_node *>(vek_pool_alloc_zeroed(f, sizeof(gnu_property_node)));
  if (!node) {
    _vek_report_error("%pB: out of memory in _vek_elf_get_property", f);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  node->next = *link;
  *link = node;
  return &node->property;
}

bool elf_read_gnu_properties(vek *f, elf_note_rec *note) {
  const elf_backend_record *be = elf_backend_of(f);
  uint32_t align = prop_align(f);
  uint64_t size = note->descsz;
  long ntype = (long)note->type;
  if (size < 8 || size % align != 0) {
    _vek_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", f, ntype, (unsigned long)size);
    return false;
  }
  vek_reader r =
      vek_reader_make(reinterpret_cast<const unsigned char *>(note->descdata), size, vek_header_big_endian(f));
  for (;;) {
    uint32_t type = vek_reader_u32(&r);
    uint32_t datasz = vek_reader_u32(&r);
    if (datasz > vek_reader_left(&r)) {
      _vek_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x", f, ntype, type,
                        datasz);
      prop_drop_list(f);
      return false;
    }
    vek_reader data = vek_reader_take(&r, datasz);
    bool unsupported = false;
    if (type >= GNU_PROPERTY_LOPROC) {
      if (be->machine_number == 0) {
        // A generic target knows no processor properties.
      } else if (type <= GNU_PROPERTY_HIPROC && be->gnu_property_parse_hook) {
        uint32_t kind = be->gnu_property_parse_hook(f, type, data.data, datasz);
        if (kind == GNU_PROPERTY_KIND_CORRUPT) {
          prop_drop_list(f);
          return false;
        }
        if (kind == GNU_PROPERTY_KIND_IGNORED) unsupported = true;
      } else {
        unsupported = true;
      }
    } else if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED || type == GNU_PROPERTY_MEMORY_SEAL) {
      if (datasz != 0) {
        _vek_report_error(type == GNU_PROPERTY_MEMORY_SEAL ? "warning: %pB: corrupt memory sealing size: 0x%x"
                                                           : "warning: %pB: corrupt no copy on protected size: 0x%x",
                          f, datasz);
        prop_drop_list(f);
        return false;
      }
      gnu_property_rec *p = _vek_elf_get_property(f, type, 0);
      if (!p) return false;
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
      if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) elf_data(f)->no_copy_on_protected = 1;
    } else if (type == GNU_PROPERTY_STACK_SIZE) {
      if (datasz != align) {
        _vek_report_error("warning: %pB: corrupt stack size: 0x%x", f, datasz);
        prop_drop_list(f);
        return false;
      }
      gnu_property_rec *p = _vek_elf_get_property(f, type, align);
      if (!p) return false;
      p->prop_number = vek_reader_fixed(&data, align);
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
    } else if (prop_in(type, GNU_PROPERTY_UINT32_AND_LO, GNU_PROPERTY_UINT32_OR_HI)) {
      if (datasz != 4) {
        _vek_report_error("error: %pB: <corrupt property (0x%x) size: 0x%x>", f, type, datasz);
        prop_drop_list(f);
        return false;
      }
      gnu_property_rec *p = _vek_elf_get_property(f, type, 4);
      if (!p) return false;
      p->prop_number |= vek_reader_u32(&data);
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
      if (type == GNU_PROPERTY_1_NEEDED && (p->prop_number & 1)) {
        elf_data(f)->indirect_extern_access = 1;
        elf_data(f)->no_copy_on_protected = 1;
      }
    } else {
      unsupported = true;
    }
    if (unsupported)
      _vek_report_error("warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", f, ntype, type);
    // Each property is padded to the word size; the list must end exactly
    // at the end of the descriptor.
    if (vek_reader_align(&r, align) && vek_reader_at_end(&r)) return true;
    if (vek_reader_left(&r) < 8) {
      _vek_report_error("warning: %pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx", f, ntype, (unsigned long)size);
      return false;
    }
  }
}

bool elf_merge_gnu_properties(vek_link_params *info, vek *a_file, vek *b_file, gnu_property_rec *a,
                              gnu_property_rec *b) {
  uint32_t type = a ? a->pr_type : b->pr_type;
  const elf_backend_record *be = elf_backend_of(a_file);
  if (prop_in(type, GNU_PROPERTY_LOPROC, GNU_PROPERTY_HIPROC)) {
    if (be->gnu_property_merge_hook) return be->gnu_property_merge_hook(info, a_file, a, b_file, b);
    return false;
  }
  switch (type) {
    case GNU_PROPERTY_STACK_SIZE:
      if (a && b) {
        if (b->prop_number > a->prop_number) {
          a->prop_number = b->prop_number;
          return true;
        }
        return false;
      }
      return a == nullptr;
    case GNU_PROPERTY_NO_COPY_ON_PROTECTED:
    case GNU_PROPERTY_MEMORY_SEAL:
      return a == nullptr;
    default:
      break;
  }
  if (prop_in(type, GNU_PROPERTY_UINT32_OR_LO, GNU_PROPERTY_UINT32_OR_HI)) {
    if (a && b) {
      uint32_t old = (uint32_t)a->prop_number;
      a->prop_number = old | (uint32_t)b->prop_number;
      if (a->prop_number == 0) {
        a->prop_kind = GNU_PROPERTY_KIND_REMOVE;
        return true;
      }
      return (uint32_t)a->prop_number != old;
    }
    if (a) {
      if (a->prop_number == 0) {
        a->prop_kind = GNU_PROPERTY_KIND_REMOVE;
        return true;
      }
      return false;
    }
    return b->prop_number != 0;
  }
  if (prop_in(type, GNU_PROPERTY_UINT32_AND_LO, GNU_PROPERTY_UINT32_AND_HI)) {
    if (a && b) {
      uint32_t old = (uint32_t)a->prop_number;
      a->prop_number = (uint32_t)(a->prop_number & b->prop_number);
      if (a->prop_number == 0) a->prop_kind = GNU_PROPERTY_KIND_REMOVE;
      return (uint32_t)a->prop_number != old;
    }
    if (a) {
      a->prop_kind = GNU_PROPERTY_KIND_REMOVE;
      return true;
    }
    return false;
  }
  _vek_internal_abort("elf-properties.c", 347, "elf_merge_gnu_properties");
}

void elf_write_gnu_properties(vek_link_params *, vek *f, unsigned char *buffer, gnu_property_node *list,
                              uint64_t size, uint32_t align) {
  const vek_format_vector *t = f->target;
  t->hdr_store_32(4, buffer);
  t->hdr_store_32(size - 16, buffer + 4);
  t->hdr_store_32(NT_GNU_PROPERTY_TYPE_0, buffer + 8);
  std::memcpy(buffer + 12, "GNU", 4);
  uint64_t off = 16;
  for (gnu_property_node *n = list; n; n = n->next) {
    const gnu_property_rec &p = n->property;
    if (p.prop_kind == GNU_PROPERTY_KIND_REMOVE) continue;
    if (p.prop_kind != GNU_PROPERTY_KIND_NUMBER) _vek_internal_abort("elf-properties.c", 616, "elf_write_gnu_properties");
    uint32_t datasz = p.pr_type == GNU_PROPERTY_STACK_SIZE ? align : p.pr_datasz;
    t->hdr_store_32(p.pr_type, buffer + off);
    t->hdr_store_32(datasz, buffer + off + 4);
    off += 8;
    if (datasz == 4)
      t->hdr_store_32(p.prop_number, buffer + off);
    else if (datasz == 8)
      t->hdr_store_64(p.prop_number, buffer + off);
    else if (datasz != 0)
      _vek_internal_abort("elf-properties.c", 592, "elf_write_gnu_properties");
    off += prop_round(datasz, align);
  }
}

uint64_t _vek_elf_gnu_property_note_size(vek *input, vek *output) {
  uint32_t align = prop_align(output);
  uint64_t size = 16;
  for (gnu_property_node *n = elf_data(input)->gnu_properties; n; n = n->next) {
    if (n->property.prop_kind == GNU_PROPERTY_KIND_REMOVE) continue;
    uint32_t datasz = n->property.pr_type == GNU_PROPERTY_STACK_SIZE ? align : n->property.pr_datasz;
    size += prop_round(8 + (uint64_t)datasz, align);
  }
  return size;
}

bool _vek_elf_rewrite_gnu_property_note(vek *input, vek_section_record *section, vek *output,
                                        unsigned char **contents, uint64_t *size) {
  vek_section_record *osec = section ? section->out_section : nullptr;
  if (!osec || !elf_data(input) || !elf_data(output)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  uint32_t align = prop_align(output);
  osec->align_log2 = align == 8 ? 3 : 2;
  // An output already laid out has its header's alignment from before;
  // it takes the class's alignment where the section's place allows it.
  if (elf_shdr_rec *h = elf_section_header(osec); h && output->output_begun && h->sh_offset % align == 0)
    h->sh_addralign = align;
  uint64_t new_size = osec->size;
  // The size was computed from the same list; a caller that set another
  // one gets a refusal, never a write past the buffer.
  if (new_size < 16 || new_size < _vek_elf_gnu_property_note_size(input, output)) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (new_size > section->size || !*contents) {
    auto *grown = static_cast<unsigned char *>(vek_heap_alloc(new_size));
    if (!grown) return false;
    std::free(*contents);
    *contents = grown;
  }
  // Padding after each property is zero, whatever the old bytes were.
  std::memset(*contents, 0, new_size);
  elf_write_gnu_properties(nullptr, input, *contents, elf_data(input)->gnu_properties, new_size, align);
  *size = new_size;
  return true;
}
