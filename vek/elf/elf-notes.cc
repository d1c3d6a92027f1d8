// ELF note lists (ELF gABI, "Note Section"): 12-byte headers of name size,
// descriptor size and type, then the name and the descriptor, each padded
// to the list's alignment (4, or 8 for SHT_NOTE sections aligned to 8).
//
// Traps: sizes come from the file and may point anywhere; every step is
// read through the bounded reader. Objects keep the GNU notes (build id,
// properties) and the SystemTap probe notes; the owners of core files are
// read by the core-file reader.
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"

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
  vek_reader r = vek_reader_make(reinterpret_cast<unsigned char *>(buf), size, vek_header_big_endian(f));
  while (vek_reader_left(&r) >= 12) {
    elf_note_rec note{};
    note.namesz = vek_reader_u32(&r);
    note.descsz = vek_reader_u32(&r);
    note.type = vek_reader_u32(&r);
    note.namedata = buf + r.off;
    if (!vek_reader_skip(&r, note.namesz)) return false;
    // Padding that runs past the end leaves the cursor at the end: only an
    // empty descriptor may stand there.
    vek_reader_align(&r, alignment);
    note.descpos = r.off + file_offset;
    note.descdata = buf + r.off;
    note.alignment = alignment;
    if (!vek_reader_bytes(&r, note.descsz)) return false;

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
    // The list ends where the padding after a descriptor reaches its end.
    if (!vek_reader_align(&r, alignment) || vek_reader_at_end(&r)) return true;
  }
  return false;
}
