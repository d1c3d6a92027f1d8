// ELF note lists (ELF gABI, "Note Section"): 12-byte headers of name size,
// descriptor size and type, then the name and the descriptor, each padded
// to the list's alignment (4, or 8 for SHT_NOTE sections aligned to 8).
//
// Traps: sizes come from the file and may point anywhere; every step is
// checked against the remaining bytes by subtraction. Objects keep the GNU
// notes (build id, properties) and the SystemTap probe notes; the owners of
// core files are read by the core-file reader.
#include <cstring>

#include "vek/elf/elf.h"
#include "vek/libvek.h"

namespace {

uint64_t align_up(uint64_t v, uint32_t a) { return (v + (a - 1)) & ~(uint64_t)(a - 1); }

}  // namespace

bool _vek_elf_read_gnu_note(vek *f, elf_note_rec *note) {
  switch (note->type) {
    case NT_GNU_BUILD_ID: {
      if (note->descsz == 0) return false;
      auto *id = static_cast<vek_build_id *>(vek_pool_alloc(f, sizeof(vek_build_id) + note->descsz));
      if (!id) return false;
      id->length = note->descsz;
      std::memcpy(id->bytes, note->descdata, note->descsz);
      f->build_id = id;
      return true;
    }
    case NT_GNU_PROPERTY_TYPE_0:
      return elf_read_gnu_properties(f, note);
    default:
      return true;
  }
}

bool _vek_elf_parse_note_list(vek *f, char *buf, uint64_t size, uint64_t file_offset, uint32_t alignment) {
  if (alignment > 4 && alignment != 8) return false;
  if (alignment < 4) alignment = 4;
  if (size == 0) return true;
  if (size < 12 || !buf) return false;
  if (f->format != VEK_FORMAT_OBJECT && f->format != VEK_FORMAT_CORE) return true;
  uint64_t pos = 0;
  while (size - pos >= 12) {
    const unsigned char *h = reinterpret_cast<unsigned char *>(buf + pos);
    elf_note_rec note{};
    note.namesz = (uintptr_t)f->target->hdr_load_u32(h);
    note.descsz = (uintptr_t)f->target->hdr_load_u32(h + 4);
    note.type = (uintptr_t)f->target->hdr_load_u32(h + 8);
    uint64_t after_header = pos + 12;
    if (note.namesz > size - after_header) return false;
    note.namedata = buf + after_header;
    uint64_t desc = align_up(after_header + note.namesz, alignment);
    if (note.descsz != 0 && (desc > size || note.descsz > size - desc)) return false;
    if (desc > size) desc = size;
    note.descdata = buf + desc;
    note.descpos = desc + file_offset;
    note.alignment = alignment;

    if (f->format == VEK_FORMAT_OBJECT) {
      if (note.namesz == 4 && std::memcmp(note.namedata, "GNU", 4) == 0) {
        if (!_vek_elf_read_gnu_note(f, &note)) return false;
      } else if (note.namesz == 8 && std::memcmp(note.namedata, "stapsdt", 8) == 0 && note.type == 3) {
        vek_elf_file_data *d = elf_data(f);
        auto *n = static_cast<elf_sdt_note *>(vek_pool_alloc(f, sizeof(elf_sdt_note) + note.descsz));
        if (!n) return false;
        n->size = note.descsz;
        std::memcpy(n->data, note.descdata, note.descsz);
        n->next = d->sdt_note_list;
        d->sdt_note_list = n;
      }
    } else if (!_vek_elf_read_core_note(f, &note)) {
      return false;
    }
    uint64_t end = desc + note.descsz;
    if (end < desc) return false;
    uint64_t next = align_up(end, alignment);
    if (next < end || next >= size) return true;
    pos = next;
  }
  return false;
}
