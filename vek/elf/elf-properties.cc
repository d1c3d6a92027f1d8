// GNU property notes (.note.gnu.property, NT_GNU_PROPERTY_TYPE_0): the
// descriptor's typed properties read into each file's sorted list, the
// merge rule of one property, the note written back from a list, and the
// link-time set-up that merges the inputs' lists into the output's note.
//
// Traps (x86-64 psABI, "Program Property"): every property is padded to the
// class's word size (8 for ELF64, 4 for ELF32), so the descriptor size must
// be a multiple of it; a property's data size is checked against what is
// left before its data is read; a corrupt list is emptied so that no half
// list survives. Running out of memory fails the read, it never exits.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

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

// ---------------------------------------------------------------------------
// Link-time set-up: the inputs' lists merged into the list of one input (the
// kept file), whose .note.gnu.property becomes the output's note.

namespace {

constexpr uint32_t prop_linker_made_file = 0x1000;
constexpr const char *prop_section_name = ".note.gnu.property";

gnu_property_rec *prop_find(gnu_property_node *list, uint32_t type) {
  for (gnu_property_node *n = list; n; n = n->next)
    if (n->property.pr_type == type) return &n->property;
  return nullptr;
}

// The node of TYPE unlinked from *LIST, or null.
gnu_property_node *prop_take(gnu_property_node **list, uint32_t type) {
  for (gnu_property_node **link = list; *link; link = &(*link)->next) {
    if ((*link)->property.pr_type == type) {
      gnu_property_node *n = *link;
      *link = n->next;
      n->next = nullptr;
      return n;
    }
  }
  return nullptr;
}

void prop_unlink(gnu_property_node **list, uint32_t type) { prop_take(list, type); }

// The link writes a map when its front end takes map notes.
bool prop_writes_map(const vek_link_params *info) { return info->callbacks && info->callbacks->emit_map_note; }

// .note.gnu.property made in F for the output's note.
vek_section_record *prop_make_section(vek_link_params *info, vek *f) {
  uint32_t flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_DATA | VEK_SECF_CONTENTS |
                   VEK_SECF_IN_MEMORY;
  // A note whose list was dropped as corrupt is reused.
  vek_section_record *s = vek_lookup_section(f, prop_section_name);
  if (!s) s = vek_section_make_flagged(f, prop_section_name, flags);
  if (!s) {
    if (info->callbacks && info->callbacks->emit_error)
      info->callbacks->emit_error("%F%P: failed to create GNU property section\n");
    return nullptr;
  }
  s->align_log2 = elf_class_of(info->output)->address_bits == 64 ? 3 : 2;
  if (elf_shdr_rec *h = elf_section_header(s)) h->sh_type = SHT_NOTE;
  return s;
}

// Merges the list of input B (taken apart as it goes) into the kept file's.
void elf_merge_gnu_property_list(vek_link_params *info, vek *kept, vek *b_file, gnu_property_node **b_list) {
  const vek_link_callbacks *cb = info->callbacks;
  bool map = prop_writes_map(info);
  gnu_property_node **link = &elf_data(kept)->gnu_properties;
  while (*link) {
    gnu_property_rec *p = &(*link)->property;
    if (p->prop_kind == GNU_PROPERTY_KIND_REMOVE) {
      link = &(*link)->next;
      continue;
    }
    gnu_property_node *q = prop_take(b_list, p->pr_type);
    gnu_property_rec *bq = q ? &q->property : nullptr;
    bool was_number = p->prop_kind == GNU_PROPERTY_KIND_NUMBER;
    uint64_t old = p->prop_number;
    bool updated = elf_merge_gnu_properties(info, kept, b_file, p, bq);
    if (p->prop_kind == GNU_PROPERTY_KIND_REMOVE) {
      if (map) {
        uint64_t type = p->pr_type;
        if (was_number && bq)
          cb->emit_map_note("Removed property %W to merge %pB (0x%v) and %pB (0x%v)\n", type, kept, old, b_file,
                            bq->prop_number);
        else if (was_number)
          cb->emit_map_note("Removed property %W to merge %pB (0x%v) and %pB (not found)\n", type, kept, old, b_file);
        else if (bq)
          cb->emit_map_note("Removed property %W to merge %pB and %pB\n", type, kept, b_file);
        else
          cb->emit_map_note("Removed property %W to merge %pB and %pB (not found)\n", type, kept, b_file);
      }
      *link = (*link)->next;
      continue;
    }
    if (updated && map && p->prop_kind == GNU_PROPERTY_KIND_NUMBER) {
      uint64_t type = p->pr_type;
      if (bq && (p->prop_number != old || p->prop_number != bq->prop_number))
        cb->emit_map_note("Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n", type, p->prop_number,
                          kept, old, b_file, bq->prop_number);
      else if (!bq && p->prop_number != old)
        cb->emit_map_note("Updated property %W (%v) to merge %pB (0x%v) and %pB (not found)\n", type,
                          p->prop_number, kept, old, b_file);
    }
    link = &(*link)->next;
  }
  // What B has and the kept list has not.
  while (gnu_property_node *q = *b_list) {
    *b_list = q->next;
    q->next = nullptr;
    gnu_property_rec *bq = &q->property;
    if (elf_merge_gnu_properties(info, kept, b_file, nullptr, bq)) {
      if (bq->pr_type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) elf_data(kept)->no_copy_on_protected = 1;
      if (prop_find(elf_data(kept)->gnu_properties, bq->pr_type))
        _vek_internal_abort("elf-properties.c", 489, "elf_merge_gnu_property_list");
      gnu_property_rec *n = _vek_elf_get_property(kept, bq->pr_type, bq->pr_datasz);
      if (!n) return;
      *n = *bq;
      continue;
    }
    gnu_property_rec *have = prop_find(elf_data(kept)->gnu_properties, bq->pr_type);
    if (!have) {
      if (map) {
        uint64_t type = bq->pr_type;
        if (bq->prop_kind == GNU_PROPERTY_KIND_NUMBER)
          cb->emit_map_note("Removed property %W to merge %pB (not found) and %pB (0x%v)\n", type, kept, b_file,
                            bq->prop_number);
        else
          cb->emit_map_note("Removed property %W to merge %pB and %pB\n", type, kept, b_file);
      }
    } else if (have->prop_kind != GNU_PROPERTY_KIND_REMOVE) {
      _vek_internal_abort("elf-properties.c", 512, "elf_merge_gnu_property_list");
    }
  }
}

}  // namespace

vek *_vek_elf_setup_gnu_properties_for_link(vek_link_params *info) {
  vek *out = info ? info->output : nullptr;
  if (!elf_object_file(out)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  const elf_backend_record *obe = elf_backend_of(out);
  uint32_t out_bits = elf_class_of(out)->address_bits;
  uint32_t align = prop_align(out);

  // The kept file: the first input of the output's machine and class with
  // properties and its own note section; the last such input otherwise.
  vek *kept = nullptr, *fallback = nullptr;
  bool any_properties = false;
  for (vek *f = info->first_input; f && f != out; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f) || (f->file_flags & VEK_FILE_DYNAMIC)) continue;
    if (elf_backend_of(f)->machine_number != obe->machine_number || elf_class_of(f)->address_bits != out_bits)
      continue;
    fallback = f;
    if (elf_data(f)->gnu_properties) {
      any_properties = true;
      if (vek_lookup_section(f, prop_section_name)) {
        kept = f;
        break;
      }
    }
  }
  bool made = false;

  // Indirect external access asked for: the kept list says so.
  if (info->indirect_extern_access > 0) {
    if (!kept && fallback) {
      if (!prop_make_section(info, fallback)) return nullptr;
      kept = fallback;
      made = true;
    }
    if (kept) {
      gnu_property_rec *p = _vek_elf_get_property(kept, GNU_PROPERTY_1_NEEDED, 4);
      if (!p) return nullptr;
      if (p->prop_kind != GNU_PROPERTY_KIND_NUMBER) {
        p->prop_number = 1;
        p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
      } else {
        p->prop_number |= 1;
      }
    }
  }

  // Memory sealing: added when asked for, dropped otherwise.
  if (info->memory_seal > 0) {
    if (!kept && fallback) {
      if (!prop_make_section(info, fallback)) return nullptr;
      kept = fallback;
      made = true;
    }
    if (kept && !prop_find(elf_data(kept)->gnu_properties, GNU_PROPERTY_MEMORY_SEAL)) {
      gnu_property_rec *p = _vek_elf_get_property(kept, GNU_PROPERTY_MEMORY_SEAL, 0);
      if (!p) return nullptr;
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
    }
  } else if (vek *f = kept ? kept : fallback) {
    prop_unlink(&elf_data(f)->gnu_properties, GNU_PROPERTY_MEMORY_SEAL);
  }

  // Nothing to merge and nothing made.
  if (!any_properties && !made) return nullptr;

  // The link map gets a heading for the merge's notes.
  if (info->callbacks && info->callbacks->emit_info) {
    info->callbacks->emit_info("\n");
    info->callbacks->emit_info("Merging program properties\n");
    info->callbacks->emit_info("\n");
  }

  // Every other input's list merged into the kept one; the inputs' own
  // notes are left out of the output. An archive is no input file of its
  // own: the members the link takes from it are.
  for (vek *f = info->first_input; f && f != out; f = static_cast<vek *>(f->link_ref)) {
    if (f == kept || f->format != VEK_FORMAT_OBJECT ||
        (f->file_flags & (VEK_FILE_DYNAMIC | prop_linker_made_file | VEK_FILE_PLUGIN_OBJECT)))
      continue;
    bool elf = elf_object_file(f);
    bool has_list = elf && elf_data(f)->gnu_properties;
    gnu_property_node *other_machine = nullptr;
    gnu_property_node **b_list = elf && elf_backend_of(f)->machine_number == obe->machine_number
                                     ? &elf_data(f)->gnu_properties
                                     : &other_machine;
    if (kept) elf_merge_gnu_property_list(info, kept, f, b_list);
    if (has_list)
      if (vek_section_record *s = vek_lookup_section(f, prop_section_name)) s->out_section = &vek_absolute_section;
  }
  if (!kept) return nullptr;

  // The kept file's note, the stack size and the backend's fix-up.
  vek_section_record *sec = vek_lookup_section(kept, prop_section_name);
  if (!sec) {
    _vek_assert_failed("elf-properties.c", 801);
    return nullptr;
  }
  if (info->stack_size > 0) {
    gnu_property_rec *p = _vek_elf_get_property(kept, GNU_PROPERTY_STACK_SIZE, align);
    if (!p) return nullptr;
    if (p->prop_kind != GNU_PROPERTY_KIND_NUMBER) {
      p->prop_number = (uint64_t)info->stack_size;
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
    } else if ((uint64_t)info->stack_size > p->prop_number) {
      p->prop_number = (uint64_t)info->stack_size;
    }
  }
  if (obe->gnu_property_fixup_hook) obe->gnu_property_fixup_hook(info, &elf_data(kept)->gnu_properties);

  // An empty list leaves no note.
  gnu_property_node *list = elf_data(kept)->gnu_properties;
  if (!list) {
    sec->out_section = &vek_absolute_section;
    return nullptr;
  }

  // The note written into a buffer of the kept file.
  if (gnu_property_rec *p = prop_find(list, GNU_PROPERTY_1_NEEDED)) {
    if (info->indirect_extern_access == 0)
      p->prop_number &= ~(uint64_t)1;
    else if (info->indirect_extern_access < 0 && (p->prop_number & 1))
      info->indirect_extern_access = 1;
  }
  uint64_t size = _vek_elf_gnu_property_note_size(kept, out);
  auto *buffer = static_cast<unsigned char *>(vek_pool_alloc_zeroed(kept, size));
  if (!buffer) return nullptr;
  elf_write_gnu_properties(info, kept, buffer, list, size, align);
  sec->size = size;
  sec->contents = buffer;
  sec->flags |= VEK_SECF_IN_MEMORY;
  if (elf_shdr_rec *h = elf_section_header(sec)) h->contents = buffer;

  // Protected data cannot be reached by copy relocations.
  if (elf_data(kept)->no_copy_on_protected) info->extern_protected_data = 0;
  if (info->indirect_extern_access > 0) {
    info->extern_protected_data = 0;
    info->dynamic_undefined_weak = 2;
  }
  return kept;
}
