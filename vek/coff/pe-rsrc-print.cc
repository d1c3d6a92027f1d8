// The resource directory block of the PE private-header listing: the tree
// of directory tables (type, name and language levels) in ".rsrc" and the
// data entries at its leaves (Microsoft "PE Format", The .rsrc Section).
//
// Traps: a named entry's string offset is section-relative when bit 31 is
// set and an address (relative to ImageBase) otherwise; data addresses are
// relative to ImageBase. The walk keeps section offsets, never pointers:
// every table, entry, string and data entry is checked against the
// section's size, and a walk that meets corruption returns
// `pe_rsrc_corrupt`, an offset no section reaches. A tree nests at most
// three levels; a deeper table is reported and ends the walk, so a looping
// tree cannot recurse without bound.
#include <cstdint>
#include <cstdlib>

#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// What a walk step returns when the tree is corrupt.
constexpr uint64_t pe_rsrc_corrupt = UINT64_MAX;
// The lowest offsets below before anything is seen.
constexpr uint64_t pe_rsrc_unseen = UINT64_MAX;

struct pe_rsrc_walk {
  const unsigned char *start;
  uint64_t size;
  uint64_t strings_start;  // lowest name string seen, or pe_rsrc_unseen
  uint64_t resources_start;  // lowest leaf data seen, or pe_rsrc_unseen
};

uint64_t pe_print_rsrc_table(FILE *stream, vek *handle, unsigned level, uint64_t offset, pe_rsrc_walk *walk,
                             uint64_t rva_bias);

uint32_t pe_rsrc_u32(const pe_rsrc_walk *walk, uint64_t at) { return pe_u32_at(walk->start, walk->size, at); }
uint16_t pe_rsrc_u16(const pe_rsrc_walk *walk, uint64_t at) { return pe_u16_at(walk->start, walk->size, at); }

// True when LEN bytes at offset OFF of the section lie inside it.
bool pe_rsrc_fits(const pe_rsrc_walk *walk, uint64_t off, uint64_t len) { return vek_fits(off, len, walk->size); }

// Prints the directory entry at ENTRY and what it leads to; returns the
// offset just past the highest byte it used, or pe_rsrc_corrupt.
uint64_t pe_print_rsrc_entry(FILE *stream, vek *handle, unsigned indent, bool named, uint64_t entry, pe_rsrc_walk *walk,
                             uint64_t rva_bias) {
  std::fprintf(stream, "%03x %*.s Entry: ", (unsigned)entry, (int)indent, "");
  const uint32_t name = pe_rsrc_u32(walk, entry);
  const uint32_t value = pe_rsrc_u32(walk, entry + 4);
  if (named) {
    const uint64_t offset = (name & 0x80000000u) ? (name & 0x7fffffffu) : static_cast<uint64_t>(name) - rva_bias;
    if (!pe_rsrc_fits(walk, offset, 2)) {
      std::fprintf(stream, "<corrupt string offset: %#lx>\n", (unsigned long)offset);
      return pe_rsrc_corrupt;
    }
    if (offset < walk->strings_start) walk->strings_start = offset;
    const uint16_t length = pe_rsrc_u16(walk, offset);
    std::fprintf(stream, "name: [val: %08lx len %d]: ", (unsigned long)name, length);
    if (!pe_rsrc_fits(walk, offset + 2, 2ull * length)) {
      std::fprintf(stream, "<corrupt string length: %#x>\n", length);
      return pe_rsrc_corrupt;
    }
    // Each UTF-16 unit shows its low byte.
    const unsigned char *text = walk->start + offset + 2;
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned char c = text[2 * i];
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
    if (sub >= walk->size) return pe_rsrc_corrupt;
    return pe_print_rsrc_table(stream, handle, indent, sub, walk, rva_bias);
  }
  if (!pe_rsrc_fits(walk, value, 16)) return pe_rsrc_corrupt;
  const uint32_t address = pe_rsrc_u32(walk, value);
  const uint32_t data_size = pe_rsrc_u32(walk, value + 4);
  const uint32_t codepage = pe_rsrc_u32(walk, value + 8);
  const uint32_t reserved = pe_rsrc_u32(walk, value + 12);
  std::fprintf(stream, "%03x %*.s  Leaf: Addr: %#08lx, Size: %#08lx, Codepage: %d\n", (unsigned)value, (int)indent, "",
               (unsigned long)address, (unsigned long)data_size, (int)codepage);
  const uint64_t data_offset = static_cast<uint64_t>(address) - rva_bias;
  if (reserved != 0 || address < rva_bias || !pe_rsrc_fits(walk, data_offset, data_size)) return pe_rsrc_corrupt;
  if (data_offset < walk->resources_start) walk->resources_start = data_offset;
  return data_offset + data_size;
}

// Prints the directory table at OFFSET and its entries; returns the offset
// just past the highest byte the table and its subtree used, or
// pe_rsrc_corrupt.
uint64_t pe_print_rsrc_table(FILE *stream, vek *handle, unsigned level, uint64_t offset, pe_rsrc_walk *walk,
                             uint64_t rva_bias) {
  if (!pe_rsrc_fits(walk, offset, 16)) return pe_rsrc_corrupt;
  static const char *const k_level_names[3] = {"Type", "Name", "Language"};
  std::fprintf(stream, "%03x %*.s ", (unsigned)offset, (int)level, "");
  if (level > 2) {
    std::fprintf(stream, "<unknown directory type: %d>\n", (int)level);
    return pe_rsrc_corrupt;
  }
  std::fputs(k_level_names[level], stream);
  const uint32_t characteristics = pe_rsrc_u32(walk, offset);
  const uint32_t stamp = pe_rsrc_u32(walk, offset + 4);
  const uint16_t major = pe_rsrc_u16(walk, offset + 8);
  const uint16_t minor = pe_rsrc_u16(walk, offset + 10);
  const uint16_t names = pe_rsrc_u16(walk, offset + 12);
  const uint16_t ids = pe_rsrc_u16(walk, offset + 14);
  std::fprintf(stream, " Table: Char: %d, Time: %08lx, Ver: %d/%d, Num Names: %d, IDs: %d\n", (int)characteristics,
               (unsigned long)stamp, major, minor, names, ids);
  uint64_t highest = offset + 16;
  uint64_t entry = offset + 16;
  for (uint32_t i = 0; i < static_cast<uint32_t>(names) + ids; ++i, entry += 8) {
    if (!pe_rsrc_fits(walk, entry, 8)) return pe_rsrc_corrupt;
    const uint64_t used = pe_print_rsrc_entry(stream, handle, level + 1, i < names, entry, walk, rva_bias);
    if (used > highest) highest = used;
    if (highest >= walk->size) return highest;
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
  pe_rsrc_walk walk = {contents, section->size, pe_rsrc_unseen, pe_rsrc_unseen};
  uint64_t rva_bias = section->vma - pe->optional_header.image_base;
  const uint64_t alignment = section->align_log2 < 32 ? (1ull << section->align_log2) : 1;
  const uint64_t size = section->size;
  uint64_t at = 0;
  while (at < size) {
    const uint64_t table_start = at;
    const uint64_t used = pe_print_rsrc_table(stream, handle, 0, at, &walk, rva_bias);
    if (used == pe_rsrc_corrupt) {
      std::fprintf(stream, "Corrupt .rsrc section detected!\n");
      break;
    }
    const uint64_t next = (used + alignment - 1) & ~(alignment - 1);
    if (next >= size || size - next == 4) break;
    uint64_t scan = next + 1;
    while (scan < size && contents[scan] == 0) ++scan;
    if (scan >= size) break;
    std::fprintf(stream, "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n");
    rva_bias += next - table_start;
    at = scan;
  }
  if (walk.strings_start != pe_rsrc_unseen)
    std::fprintf(stream, " String table starts at offset: %#03x\n", (unsigned)walk.strings_start);
  if (walk.resources_start != pe_rsrc_unseen)
    std::fprintf(stream, " Resources start at offset: %#03x\n", (unsigned)walk.resources_start);
  std::free(contents);
}
