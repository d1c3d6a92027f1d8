// The exception-frame lookup header (.eh_frame_hdr, the LSB's description
// of the section a linker writes beside .eh_frame): version, the three
// pointer encodings, the .eh_frame pointer, the FDE count and the sorted
// table of (start address, FDE address) pairs.
//
// Traps: values are read in the DW_EH_PE encodings, whose low four bits give
// the format and high four bits the application; a plain pointer (format 0)
// has no size of its own here and cannot be read. Pc-relative table entries
// are relative to the entry's first field, for both fields.
#include <cstdio>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf-ehhdr.h"
#include "tools/lintrel/dwarf.h"
#include "util/dwconst.h"

namespace {

// Index by the low four bits; null where the format has no name.
constexpr const char *k_format_names[16] = {
    nullptr, "uleb128", "udata2", "udata4", "udata8", nullptr, nullptr, nullptr,
    nullptr, "sleb128", "sdata2", "sdata4", "sdata8", nullptr, nullptr, nullptr,
};
// Index by the high four bits.
constexpr const char *k_application_names[16] = {
    "absolute", "pcrel",   "textrel", "datarel", "funcrel", "aligned", nullptr, nullptr,
    "indirect", nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr, nullptr,
};

// By the whole application nibble: an indirect pc-relative value (0x90) is
// not a plain pc-relative one and is shown as read.
uint64_t converted(unsigned encoding, uint64_t value, uint64_t vma, uint64_t field_offset) {
  switch (encoding & 0xf0) {
    case DW_EH_PE_pcrel: return value + vma + field_offset;
    case DW_EH_PE_datarel: return value + vma;
    default: return value;
  }
}

}  // namespace

const char *pointer_encoding_name(unsigned encoding) {
  static char text[96];
  if (encoding == DW_EH_PE_omit) return "omit";
  const char *format = k_format_names[encoding & dw_eh_pe_format_mask];
  const char *application = k_application_names[(encoding >> 4) & 0x0f];
  std::snprintf(text, sizeof text, "%s, %s", format ? format : "<unknown format>",
                application ? application : "<unknown application method>");
  return text;
}

uint64_t read_eh_hdr_value(unsigned encoding, const unsigned char *position, const unsigned char *end,
                           uint32_t *size) {
  *size = 0;
  if (position >= end) return 0;
  unsigned format = encoding & dw_eh_pe_format_mask;
  if (format == DW_EH_PE_uleb128 || format == DW_EH_PE_sleb128) {
    uint32_t length;
    int status;
    uint64_t v = leb128_decode(position, end, format == DW_EH_PE_sleb128, &length, &status);
    if (!status) *size = length;
    return v;
  }
  unsigned want;
  switch (format) {
    case DW_EH_PE_udata2: case DW_EH_PE_sdata2: want = 2; break;
    case DW_EH_PE_udata4: case DW_EH_PE_sdata4: want = 4; break;
    case DW_EH_PE_udata8: case DW_EH_PE_sdata8: want = 8; break;
    default: return 0;
  }
  const unsigned char *p = position;
  uint64_t left = (uint64_t)(end - position);
  uint64_t v = (format & DW_EH_PE_signed) ? (uint64_t)read_bounded_signed(&p, want, end) : read_bounded(&p, want, end);
  if (left >= want) *size = want;
  return v;
}

int display_eh_frame_hdr_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const uint64_t vma = section->section_vma;
  if (section->byte_count <= 5) {
    warn(".eh_frame_hdr section is too small\n");
    return 0;
  }
  unsigned version = start[0];
  if (version != 1) {
    warn("Unsupported .eh_frame_hdr version %u\n", version);
    return 0;
  }
  unsigned pointer_encoding = start[1], count_encoding = start[2], table_encoding = start[3];
  std::printf("  Version:                 %u\n", version);
  std::printf("  Pointer Encoding Format: %#x (%s)\n", pointer_encoding, pointer_encoding_name(pointer_encoding));
  std::printf("  Count Encoding Format:   %#x (%s)\n", count_encoding, pointer_encoding_name(count_encoding));
  std::printf("  Table Encoding Format:   %#x (%s)\n", table_encoding, pointer_encoding_name(table_encoding));
  const unsigned char *p = start + 4;
  uint32_t size;
  uint64_t frame_pointer = read_eh_hdr_value(pointer_encoding, p, end, &size);
  if (size == 0) {
    warn("unable to read eh_frame_ptr field in .eh_frame_hdr section\n");
    return 0;
  }
  p += size;
  std::printf("  Start of frame section:  %#lx", frame_pointer);
  uint64_t frame_start = converted(pointer_encoding, frame_pointer, vma, 4);
  if (frame_start != frame_pointer) std::printf(" (offset: %#lx)", frame_start);
  std::putchar('\n');
  if (count_encoding == DW_EH_PE_omit) {
    warn("It is suspicious to have a .eh_frame_hdr section with an empty search table\n");
    return 0;
  }
  if (count_encoding > 0x0f) {
    warn("The count field format should be absolute, not relative to an address\n");
    return 0;
  }
  uint64_t count = read_eh_hdr_value(count_encoding, p, end, &size);
  if (size == 0) {
    warn("unable to read fde_count field in .eh_frame_hdr section\n");
    return 0;
  }
  p += size;
  std::printf("  Entries in search table: %#lx\n", count);
  if (count && table_encoding == DW_EH_PE_omit) {
    warn("It is suspicious to have a .eh_frame_hdr section an empty table but a non empty count field\n");
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry_offset = (uint64_t)(p - start);
    uint64_t location = read_eh_hdr_value(table_encoding, p, end, &size);
    if (size == 0) {
      warn("Failed to read location field for entry %#lx in the .eh_frame_hdr's search table\n", i);
      return 0;
    }
    p += size;
    uint64_t address = read_eh_hdr_value(table_encoding, p, end, &size);
    if (size == 0) {
      warn("Failed to read address field for entry %#lx in the .eh_frame_hdr's search table\n", i);
      return 0;
    }
    p += size;
    uint64_t shown_start = converted(table_encoding, location, vma, entry_offset);
    uint64_t fde_offset = converted(table_encoding, address, vma, entry_offset) - frame_start;
    std::printf("  %#lx (offset: %#lx) -> %#lx fde=[ %5lx]\n", location, shown_start, address, fde_offset);
  }
  std::putchar('\n');
  return 1;
}
