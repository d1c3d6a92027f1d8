// The section table (-h) and the hex dump of section contents (-s). Both walk
// the sections in file order and honour the -j filter; the table also skips
// sections the linker made.
#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "vek/coff/coff-section.h"
#include "vek/compress.h"
#include "vek/section.h"

namespace {

// Pairs one flag bit with the word the table prints for it. The order of an array of these is the
// order of the words in the output.
struct flag_name {
  uint32_t flag;
  const char *name;
};

// The section table leaves out what the linker made, beside the -j filter.
bool wanted_in_table(vek_section_record *section) {
  if (section->flags & VEK_SECF_LINKER_CREATED) return false;
  return dump_section_wanted(section->name);
}

// Callback for vek_map_over_sections. DATA is the int holding the widest name so far; it can only
// grow, so the caller's starting value acts as the minimum width. The length is taken from the
// printable form because that is what the rows print.
void dump_section_name_width(vek *handle, vek_section_record *section, void *data) {
  auto *width = static_cast<int *>(data);
  if (!wanted_in_table(section)) return;
  int len = (int)std::strlen(dump_printable_name(section->name));
  if (len > *width) *width = len;
}

// Prints the flag words as one comma-separated list without a newline, which the caller adds. The
// separator starts empty and becomes ", " after the first word, so a section with no matching flag
// prints nothing and no comma is left dangling.
void print_flags(vek *handle, vek_section_record *section) {
  const uint32_t flags = section->flags;
  const uint32_t arch = vek_arch_of(handle);
  const vek_flavour_kind family = handle->target->format_family;
  const char *separator = "";
  auto put = [&](uint32_t flag, const char *name) {
    if (flags & flag) {
      std::printf("%s%s", separator, name);
      separator = ", ";
    }
  };
  // Flags whose names every format shares, in the order they print.
  static const flag_name k_common[] = {
      {VEK_SECF_CONTENTS, "CONTENTS"}, {VEK_SECF_ALLOC, "ALLOC"},         {VEK_SECF_CONSTRUCTOR, "CONSTRUCTOR"},
      {VEK_SECF_LOAD, "LOAD"},         {VEK_SECF_RELOC, "RELOC"},         {VEK_SECF_READONLY, "READONLY"},
      {VEK_SECF_CODE, "CODE"},         {VEK_SECF_DATA, "DATA"},           {VEK_SECF_ROM, "ROM"},
      {VEK_SECF_DEBUGGING, "DEBUGGING"}, {VEK_SECF_NEVER_LOAD, "NEVER_LOAD"}, {VEK_SECF_EXCLUDE, "EXCLUDE"},
      {VEK_SECF_SORT_ENTRIES, "SORT_ENTRIES"},
  };
  for (const flag_name &f : k_common) put(f.flag, f.name);
  // The VEK_SECF_TARGET bits have no meaning of their own: the architecture or the format decides
  // the word. Bit 29 is CLINK here and VLIW for the other architecture below; bit 27 is SHARED for
  // COFF but PURECODE for ELF. They must not move into the common table.
  if (arch == 35) {
    put(VEK_SECF_TARGET_28, "BLOCK");
    put(VEK_SECF_TARGET_29, "CLINK");
  }
  put(VEK_SECF_SMALL_DATA, "SMALL_DATA");
  if (family == VEK_FLAVOUR_COFF) {
    put(VEK_SECF_TARGET_27, "SHARED");
    put(VEK_SECF_TARGET_30, "NOREAD");
  } else if (family == VEK_FLAVOUR_ELF) {
    put(VEK_SECF_TARGET_30, "OCTETS");
    put(VEK_SECF_TARGET_27, "PURECODE");
  }
  put(VEK_SECF_THREAD_LOCAL, "THREAD_LOCAL");
  put(VEK_SECF_GROUP, "GROUP");
  if (arch == 49) put(VEK_SECF_TARGET_29, "VLIW");

  // The link-once kind is a value in a masked field, not a set of independent bits, so it is
  // compared whole instead of going through put. A kind that matches no case keeps the DISCARD
  // word.
  if (flags & VEK_SECF_LINK_ONCE) {
    const char *kind = "LINK_ONCE_DISCARD";
    switch (flags & VEK_SECF_LINK_ONCE_KIND) {
      case VEK_SECF_LINK_DUPLICATES_ONE_ONLY:
        kind = "LINK_ONCE_ONE_ONLY";
        break;
      case VEK_SECF_LINK_DUPLICATES_SAME_SIZE:
        kind = "LINK_ONCE_SAME_SIZE";
        break;
      case VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS:
        kind = "LINK_ONCE_SAME_CONTENTS";
        break;
      default:
        break;
    }
    std::printf("%s%s", separator, kind);
    separator = ", ";
    // A COFF section's COMDAT symbol follows its link-once kind.
    if (family == VEK_FLAVOUR_COFF) {
      // format_data is cast to the COFF layout, which holds only under the family check above.
      // Either the data or its comdat may be null, and then just the kind is printed.
      const auto *data = static_cast<const coff_section_data *>(section->format_data);
      if (data && data->comdat)
        std::printf(" (COMDAT %s %ld)", dump_printable_name(data->comdat->name), (long)data->comdat->symbol_index);
    }
  }
  // This word comes last, so the separator needs no update after it.
  if (vek_section_has_compressed_data(handle, section)) std::printf("%sCOMPRESSED", separator);
}

struct table_layout {
  int name_width;
};

// Prints one row, for which DATA must be the table_layout that dump_section_headers used for the
// heading. The size is divided by the octets per unit, so it counts addressable units: 0x20 octets
// at two per unit show as 00000010.
void dump_section_header_row(vek *handle, vek_section_record *section, void *data) {
  const auto *layout = static_cast<table_layout *>(data);
  if (!wanted_in_table(section)) return;
  std::printf("%3d %-*s %08lx  ", (int)section->index, layout->name_width, dump_printable_name(section->name),
              (unsigned long)(section->size / vek_octets_per_unit(handle, section)));
  vek_print_address(handle, stdout, section->vma);
  std::printf("  ");
  vek_print_address(handle, stdout, section->lma);
  std::printf("  %08lx  2**%u", (unsigned long)section->file_offset, section->align_log2);
  // Without wide output the flags go on a second line. The 16 blanks here and the two printed next
  // make 18, which is the index (3), a blank, the 13-column name and a blank, so the flags start
  // under the Size column.
  if (!g_dump.wide) std::printf("\n                ");
  std::printf("  ");
  print_flags(handle, section);
  std::printf("\n");
}

// The number of characters of an address once its leading zeros are cut
// (one digit is always kept).
int significant_digits(vek *handle, uint64_t address) {
  char buffer[32];
  vek_format_address(handle, buffer, address);
  const char *p = buffer;
  while (p[0] == '0' && p[1]) ++p;
  return (int)std::strlen(p);
}

// Callback that dumps one section. START, STOP and addr_offset count addressable units from the
// section's start, while J and stop_octet count octets into the data; UNIT converts between them.
void dump_section_contents(vek *handle, vek_section_record *section, void *file_record) {
  const auto *file = static_cast<const dump_file_record *>(file_record);
  const uint32_t unit = vek_octets_per_unit(handle, section);
  if (!dump_section_wanted(section->name)) return;
  // A section without contents is skipped in an unfiltered dump, but one that passed a -j filter
  // goes on to the read below.
  if (!g_dump.section_filter && !(section->flags & VEK_SECF_CONTENTS)) return;
  if (section->size == 0) return;

  const uint64_t units = section->size / unit;
  uint64_t start = 0;
  uint64_t stop = units;
  if (file->start_address != DUMP_NO_ADDRESS && file->start_address > section->vma)
    start = file->start_address - section->vma;
  // The stop address is exclusive. With a vma of 0x1000, a size of 0x100 and the range 0x1010 to
  // 0x1020, start is 0x10 and stop is 0x20, which gives one row. A stop below the vma returns
  // early, since the unsigned subtraction would wrap to a huge limit.
  if (file->stop_address != DUMP_NO_ADDRESS) {
    if (file->stop_address < section->vma) return;
    uint64_t limit = file->stop_address - section->vma;
    if (limit < stop) stop = limit;
  }
  if (start >= stop) return;

  std::printf("Contents of section %s:", dump_printable_name(section->name));
  if (g_dump.file_offsets)
    std::printf("  (Starting at file offset: 0x%lx)", (unsigned long)(start + section->file_offset));
  std::printf("\n");
  if (vek_section_has_compressed_data(handle, section) && !g_dump.decompress)
    std::printf(" NOTE: This section is compressed, but its contents have NOT been expanded for this dump.\n");

  unsigned char *data = nullptr;
  if (!vek_load_section_contents(handle, section, &data)) {
    tool_warning("Reading section %s failed because: %s", section->name, vek_error_message(vek_last_error()));
    dump_exit_status = 1;
    std::free(data);
    return;
  }
  // The block holds the section's size as it stands after the read (a
  // section expanded on reading may have changed it); the dump stays inside.
  if (stop > section->size / unit) stop = section->size / unit;
  if (start >= stop) {
    std::free(data);
    return;
  }
  // The width covers the first and the last address shown, with at least four digits. The last one
  // is stop - 1: a section of 0x10 units at 0xfff0 ends at 0xffff and needs four digits, where
  // stop itself would ask for five.
  int width = significant_digits(handle, start + section->vma);
  int last = significant_digits(handle, stop + section->vma - 1);
  if (last > width) width = last;
  if (width < 4) width = 4;

  const uint64_t stop_octet = stop * unit;
  // A row covers 16 octets, so with two octets per unit the address advances by 8. A unit above 16
  // octets would make the quotient 0 and the loop endless, hence the minimum of 1.
  const uint64_t step = 16 / unit ? 16 / unit : 1;
  char line[128];
  for (uint64_t addr_offset = start; addr_offset < stop; addr_offset += step) {
    char address[32];
    vek_format_address(handle, address, addr_offset + section->vma);
    int len = (int)std::strlen(address);
    char *out = line;
    *out++ = ' ';
    // The address is fitted to exactly WIDTH digits: a shorter text gets zeros in front, a longer
    // one keeps its last digits. At width 4, both "10" and "00000010" come out as "0010".
    if (len < width) {
      for (int i = len; i < width; ++i) *out++ = '0';
      std::memcpy(out, address, (size_t)len);
      out += len;
    } else {
      std::memcpy(out, address + (len - width), (size_t)width);
      out += width;
    }
    *out++ = ' ';
    static const char k_hex[] = "0123456789abcdef";
    const uint64_t first = addr_offset * unit;
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j < stop_octet) {
        *out++ = k_hex[data[j] >> 4];
        *out++ = k_hex[data[j] & 15];
      } else {
        *out++ = ' ';
        *out++ = ' ';
      }
      // Groups break at multiples of four octets from the section's start, not from the row's. A
      // row starting at octet 2 has its first blank after two octets, yet any 16 consecutive
      // octets hold four breaks, so the text column stays aligned.
      if ((j & 3) == 3) *out++ = ' ';
    }
    *out++ = ' ';
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j >= stop_octet)
        *out++ = ' ';
      else
        *out++ = (data[j] >= 0x20 && data[j] < 0x7f) ? (char)data[j] : '.';
    }
    *out++ = '\n';
    // The line has no terminating null, so it is written by length.
    std::fwrite(line, 1, (size_t)(out - line), stdout);
  }
  std::free(data);
}

}  // namespace

// In wide mode a first pass must finish measuring the names before the heading is printed, because
// heading and rows share that width. Otherwise the name column stays at 13 and a longer name
// pushes its row to the right. The address columns are 8 or 16 digits plus the two blanks that
// follow them in a row.
void dump_section_headers(vek *handle) {
  table_layout layout = {13};
  const int address_width = vek_object_bits(handle) == 32 ? 10 : 18;
  std::printf("Sections:\n");
  if (g_dump.wide) vek_map_over_sections(handle, dump_section_name_width, &layout.name_width);
  std::printf("Idx %-*s Size      %-*s%-*sFile off  Algn", layout.name_width, "Name", address_width, "VMA",
              address_width, "LMA");
  if (g_dump.wide) std::printf("  Flags");
  std::printf("\n");
  vek_map_over_sections(handle, dump_section_header_row, &layout);
}

// The cast only fits the callback's void pointer; dump_section_contents turns it back into a
// pointer to const.
void dump_all_contents(vek *handle, const dump_file_record *file) {
  vek_map_over_sections(handle, dump_section_contents, const_cast<dump_file_record *>(file));
}
