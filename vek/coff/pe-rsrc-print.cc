// The resource directory block of the PE private-header listing: the tree
// of directory tables (type, name and language levels) in ".rsrc" and the
// data entries at its leaves (Microsoft "PE Format", The .rsrc Section).
//
// Traps: a named entry's string offset is section-relative when bit 31 is
// set and an address (relative to ImageBase) otherwise; data addresses are
// relative to ImageBase. Every table, entry, string and data entry is
// checked against the section's end; a position one past the end is the
// walk's mark of corruption. A tree nests at most three levels; a deeper
// table is reported and ends the walk, so a looping tree cannot recurse
// without bound.
#include <cstdlib>

#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

struct pe_rsrc_walk {
  const unsigned char *start;
  const unsigned char *end;
  const unsigned char *strings_start;  // lowest name string seen, or null
  const unsigned char *resources_start;  // lowest leaf data seen, or null
};

const unsigned char *pe_print_rsrc_table(FILE *stream, vek *handle, unsigned level, const unsigned char *data,
                                   pe_rsrc_walk *walk, uint64_t rva_bias);

uint32_t pe_rsrc_u32(const pe_rsrc_walk *walk, const unsigned char *at) {
  return pe_u32_at(walk->start, static_cast<uint64_t>(walk->end - walk->start), static_cast<uint64_t>(at - walk->start));
}
uint16_t pe_rsrc_u16(const pe_rsrc_walk *walk, const unsigned char *at) {
  return pe_u16_at(walk->start, static_cast<uint64_t>(walk->end - walk->start), static_cast<uint64_t>(at - walk->start));
}

// True when LEN bytes at offset OFF of the section lie inside it.
bool pe_rsrc_fits(const pe_rsrc_walk *walk, uint64_t off, uint64_t len) {
  return vek_fits(off, len, static_cast<uint64_t>(walk->end - walk->start));
}

const unsigned char *pe_print_rsrc_entry(FILE *stream, vek *handle, unsigned indent, bool named, const unsigned char *entry,
                                   pe_rsrc_walk *walk, uint64_t rva_bias) {
  const unsigned char *corrupt = walk->end + 1;
  const uint64_t size = static_cast<uint64_t>(walk->end - walk->start);
  std::fprintf(stream, "%03x %*.s Entry: ", (unsigned)(entry - walk->start), (int)indent, "");
  const uint32_t name = pe_rsrc_u32(walk, entry);
  const uint32_t value = pe_rsrc_u32(walk, entry + 4);
  if (named) {
    const uint64_t offset = (name & 0x80000000u) ? (name & 0x7fffffffu) : static_cast<uint64_t>(name) - rva_bias;
    if (!pe_rsrc_fits(walk, offset, 2)) {
      std::fprintf(stream, "<corrupt string offset: %#lx>\n", (unsigned long)offset);
      return corrupt;
    }
    const unsigned char *text = walk->start + offset;
    if (!walk->strings_start || text < walk->strings_start) walk->strings_start = text;
    const uint16_t length = pe_rsrc_u16(walk, text);
    std::fprintf(stream, "name: [val: %08lx len %d]: ", (unsigned long)name, length);
    if (!pe_rsrc_fits(walk, offset + 2, 2ull * length)) {
      std::fprintf(stream, "<corrupt string length: %#x>\n", length);
      return corrupt;
    }
    // Each UTF-16 unit shows its low byte.
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned char c = text[2 + 2 * i];
      if (c > 0 && c < 0x20)
        std::fprintf(stream, "^%c", c + 64);
      else
        std::fprintf(stream, "%.1s", reinterpret_cast<const char *>(&c));
    }
  } else {
    std::fprintf(stream, "ID: %#08lx", (unsigned long)name);
  }
  std::fprintf(stream, ", Value: %#08lx\n", (unsigned long)value);

  if (value & 0x80000000u) {
    const uint64_t sub = value & 0x7fffffffu;
    if (sub >= size) return corrupt;
    return pe_print_rsrc_table(stream, handle, indent, walk->start + sub, walk, rva_bias);
  }
  if (!pe_rsrc_fits(walk, value, 16)) return corrupt;
  const unsigned char *leaf = walk->start + value;
  const uint32_t address = pe_rsrc_u32(walk, leaf);
  const uint32_t data_size = pe_rsrc_u32(walk, leaf + 4);
  const uint32_t codepage = pe_rsrc_u32(walk, leaf + 8);
  const uint32_t reserved = pe_rsrc_u32(walk, leaf + 12);
  std::fprintf(stream, "%03x %*.s  Leaf: Addr: %#08lx, Size: %#08lx, Codepage: %d\n", (unsigned)value, (int)indent, "",
               (unsigned long)address, (unsigned long)data_size, (int)codepage);
  const uint64_t data_offset = static_cast<uint64_t>(address) - rva_bias;
  if (reserved != 0 || address < rva_bias || !pe_rsrc_fits(walk, data_offset, data_size)) return corrupt;
  const unsigned char *data = walk->start + data_offset;
  if (!walk->resources_start || data < walk->resources_start) walk->resources_start = data;
  return data + data_size;
}

const unsigned char *pe_print_rsrc_table(FILE *stream, vek *handle, unsigned level, const unsigned char *data,
                                   pe_rsrc_walk *walk, uint64_t rva_bias) {
  const unsigned char *corrupt = walk->end + 1;
  const uint64_t offset = static_cast<uint64_t>(data - walk->start);
  if (!pe_rsrc_fits(walk, offset, 16)) return corrupt;
  static const char *const k_level_names[3] = {"Type", "Name", "Language"};
  std::fprintf(stream, "%03x %*.s ", (unsigned)offset, (int)level, "");
  if (level > 2) {
    std::fprintf(stream, "<unknown directory type: %d>\n", (int)level);
    return corrupt;
  }
  std::fputs(k_level_names[level], stream);
  const uint32_t characteristics = pe_rsrc_u32(walk, data);
  const uint32_t stamp = pe_rsrc_u32(walk, data + 4);
  const uint16_t major = pe_rsrc_u16(walk, data + 8);
  const uint16_t minor = pe_rsrc_u16(walk, data + 10);
  const uint16_t names = pe_rsrc_u16(walk, data + 12);
  const uint16_t ids = pe_rsrc_u16(walk, data + 14);
  std::fprintf(stream, " Table: Char: %d, Time: %08lx, Ver: %d/%d, Num Names: %d, IDs: %d\n", (int)characteristics,
               (unsigned long)stamp, major, minor, names, ids);
  const unsigned char *highest = data + 16;
  const unsigned char *entry = data + 16;
  for (uint32_t i = 0; i < static_cast<uint32_t>(names) + ids; ++i, entry += 8) {
    if (!pe_rsrc_fits(walk, static_cast<uint64_t>(entry - walk->start), 8)) return corrupt;
    const unsigned char *used = pe_print_rsrc_entry(stream, handle, level + 1, i < names, entry, walk, rva_bias);
    if (used > highest) highest = used;
    if (highest >= walk->end) return highest;
  }
  if (entry > highest) highest = entry;
  return highest;
}

}  // namespace

void pe_print_rsrc_section(vek *handle, FILE *stream) {
  const pe_private_data *pe = pe_data(handle);
  if (!pe) return;
  vek_section_record *section = vek_lookup_section(handle, ".rsrc");
  if (!section || !(section->flags & VEK_SECF_CONTENTS) || section->size == 0) return;
  std::fflush(stream);
  std::fprintf(stream, "\nThe .rsrc Resource Directory section:\n");
  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(handle, section, &contents)) {
    std::free(contents);
    return;
  }
  pe_rsrc_walk walk = {contents, contents + section->size, nullptr, nullptr};
  uint64_t rva_bias = section->vma - pe->optional_header.image_base;
  const uint64_t alignment = section->align_log2 < 32 ? (1ull << section->align_log2) : 1;
  const uint64_t size = section->size;
  uint64_t at = 0;
  while (at < size) {
    const uint64_t table_start = at;
    const unsigned char *used = pe_print_rsrc_table(stream, handle, 0, contents + at, &walk, rva_bias);
    if (used == walk.end + 1) {
      std::fprintf(stream, "Corrupt .rsrc section detected!\n");
      break;
    }
    uint64_t next = static_cast<uint64_t>(used - contents);
    next = (next + alignment - 1) & ~(alignment - 1);
    if (next >= size || size - next == 4) break;
    uint64_t scan = next + 1;
    while (scan < size && contents[scan] == 0) ++scan;
    if (scan >= size) break;
    std::fprintf(stream, "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n");
    rva_bias += next - table_start;
    at = scan;
  }
  if (walk.strings_start)
    std::fprintf(stream, " String table starts at offset: %#03x\n", (unsigned)(walk.strings_start - contents));
  if (walk.resources_start)
    std::fprintf(stream, " Resources start at offset: %#03x\n", (unsigned)(walk.resources_start - contents));
  std::free(contents);
}
