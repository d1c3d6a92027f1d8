// String-offset tables (.debug_str_offsets and its split form) and the
// supplementary-file section (.debug_sup).
//
// Traps: a table length of 0 marks the pre-standard split form, a headerless
// list of 4-byte offsets over the whole section; a table length past the
// section is cut to the section; the .debug_sup file name must end inside
// the section and its checksum length is trusted only as far as bytes remain.
#include <cstdio>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "util/reader.h"

namespace {

// Prints one table's entries from p up to end, counting index from 0 for each call. The printed
// offset comes from the entry itself. The text comes from that offset for a plain table, but for a
// split one from indexed_string_lookup, which gets the index and base instead. The caller must
// have fetched the string section first, because the strings row is only read here.
void print_offset_entries(const loaded_debug_section *section, const unsigned char *p, const unsigned char *end,
                          uint32_t offset_size, bool split, uint64_t base, int *result) {
  const loaded_debug_section *strings = &g_dwarf_file.rows[ROW_STR];
  const uint64_t mask = offset_size >= 8 ? ~(uint64_t)0 : 0xFFFFFFFFu;
  for (uint64_t index = 0; p < end; ++index) {
    // A tail shorter than one entry is not printed. Clearing *result also ends the caller's loop
    // over tables, so nothing after the damage is shown.
    if ((uint64_t)(end - p) < offset_size) {
      *result = 0;
      return;
    }
    // The strings lie anywhere in a large string section: ask for the one
    // a few entries ahead, so that its cache miss overlaps this entry's work.
    if (!split && strings->loaded_bytes && (uint64_t)(end - p) >= 17ull * offset_size) {
      // The condition asks for 17 entries so that entry 16 lies wholly inside the table: with
      // 4-byte offsets it needs 68 bytes and reads bytes 64 to 67. The separate pointer keeps p
      // where it is.
      const unsigned char *ahead = p + 16 * offset_size;
      uint64_t next = read_bounded(&ahead, offset_size, end);
      if (next < strings->byte_count) __builtin_prefetch(strings->loaded_bytes + next);
    }
    // This read moves p on by one entry, which is what lets the loop end.
    uint64_t offset = read_bounded(&p, offset_size, end);
    const char *text;
    if (split) {
      text = indexed_string_lookup(index, nullptr, offset_size, true, base);
    } else if (!strings->loaded_bytes) {
      text = "<no .debug_str section>";
    } else {
      text = section_string_at(ROW_STR, offset);
    }
    // "    %8lu " and "%0*lx  "
    out_text("    ");
    out_udec_right(index, 8);
    out_char(' ');
    // Two hex digits per byte give a column of 8 digits for 4-byte offsets and 16 for 8-byte ones.
    out_hex_zero(offset & mask, (int)(2 * offset_size));
    out_text("  ");
    print_file_string(text, (size_t)-1);
    out_char('\n');
  }
  (void)section;
}

}  // namespace

// Walks the tables of the section one after another. Returns 0 for an empty section or when a
// table ends in a partial entry, otherwise 1; an odd version or padding only warns.
int display_str_offsets_contents(loaded_debug_section *section, vek *file) {
  if (section->byte_count == 0) {
    std::printf("\nThe %s section is empty.\n", section->name_in_use);
    return 0;
  }
  // Only the text from the last dot counts, so ".debug_str_offsets.dwo" is split and
  // ".debug_str_offsets" is not.
  const char *dot = std::strrchr(section->name_in_use, '.');
  const bool split = dot && std::strcmp(dot, ".dwo") == 0;
  fetch_section_or_linked(split ? ROW_STR_DWO : ROW_STR, file);
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *section_end = start + section->byte_count;
  const unsigned char *p = start;
  int result = 1;
  while (p < section_end && result) {
    // Header fields are read through q, while p stays at the table's start until the whole table
    // is done.
    const unsigned char *q = p;
    uint64_t length = read_bounded(&q, 4, section_end);
    uint32_t offset_size = 4;
    // The base is the size of the header: 4 + 2 + 2 = 8 bytes, or 4 + 8 + 2 + 2 = 16 with a 64-bit
    // length.
    uint64_t base = 8;
    bool cut = false;
    // In DWARF, an initial length of all ones announces 64-bit offsets, and the real length
    // follows in 8 bytes.
    if (length == 0xFFFFFFFFu) {
      offset_size = 8;
      base = 16;
      if ((uint64_t)(section_end - q) < 8) {
        cut = true;
      } else {
        length = read_bounded(&q, 8, section_end);
      }
    }
    if (length == 0 || cut) {
      std::printf("    Length: %#lx\n", section->byte_count);
      std::fputs("       Index   Offset [String]\n", stdout);
      print_offset_entries(section, start, section_end, cut ? 8 : 4, split, 0, &result);
      break;
    }
    const unsigned char *table_end;
    // The length is compared with the bytes left instead of being added to q first, as a huge
    // value could carry the pointer past the section.
    if (length > (uint64_t)(section_end - q)) {
      warn("Section %s is too small %#lx\n", section->name_in_use, section->byte_count);
      table_end = section_end;
    } else {
      // The length counts from after the length field. A length of 20 thus covers 4 bytes of
      // version and padding and four 4-byte offsets.
      table_end = q + length;
    }
    // Limiting the header reads to table_end keeps a very short table from taking its version or
    // padding out of the next one.
    unsigned version = (unsigned)read_bounded(&q, 2, table_end);
    if (version != 5) warn("Unexpected version number in str_offset header: %#x\n", version);
    unsigned padding = (unsigned)read_bounded(&q, 2, table_end);
    if (padding != 0) warn("Unexpected value in str_offset header's padding field: %#x\n", padding);
    std::printf("    Length: %#lx\n", length);
    std::printf("    Version: %#x\n", version);
    std::fputs("       Index   Offset [String]\n", stdout);
    print_offset_entries(section, q, table_end, offset_size, split, base, &result);
    p = table_end;
  }
  return result;
}

// Reads all fields before printing any, so warnings come ahead of the values. A section that is
// too small or a name without an end returns 0 with no field shown; bad checksum lengths are
// repaired and the display goes on.
int display_sup_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, true);
  if (section->byte_count < 4) {
    report_error("corrupt .debug_sup section: size is too small\n");
    return 0;
  }
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const unsigned char *p = start;
  unsigned version = (unsigned)read_bounded(&p, 2, end);
  if (version < 5) warn("corrupt .debug_sup section: version < 5\n");
  unsigned is_supp = 0;
  if (p < end) {
    is_supp = *p++;
    if (is_supp > 1) warn("corrupt .debug_sup section: is_supplementary not 0 or 1\n");
  }
  const unsigned char *name = p;
  if (is_supp != 0 && p < end && *p != 0)
    warn("corrupt .debug_sup section: filename not empty in supplementary section\n");
  // The search stops at end, and finding the NUL here is what allows the strlen on the name
  // further down.
  const void *nul = p < end ? std::memchr(p, 0, (size_t)(end - p)) : nullptr;
  if (!nul) {
    report_error("corrupt .debug_sup section: filename is not NUL terminated\n");
    return 0;
  }
  p = static_cast<const unsigned char *>(nul) + 1;
  uint32_t leb_length = 0;
  int status = 0;
  uint64_t checksum_length = leb128_decode(p, end, false, &leb_length, &status);
  // From here p is the first checksum byte, and the printing loop indexes from it.
  p += leb_length;
  uint64_t left = (uint64_t)(end - p);
  if (status) {
    report_error("corrupt .debug_sup section: bad LEB128 field for checksum length\n");
    checksum_length = 0;
    if (left)
      warn("corrupt .debug_sup section: there are %#lx extra, unused bytes at the end of the section\n", left);
  } else if (checksum_length > left) {
    report_error("corrupt .debug_sup section: checksum length is longer than the remaining section length\n");
    // With a length of 20 and 12 bytes left, 12 becomes the printed length and the number of bytes
    // listed, so p[i] stays below end.
    checksum_length = left;
  } else if (checksum_length < left) {
    warn("corrupt .debug_sup section: there are %#lx extra, unused bytes at the end of the section\n",
         left - checksum_length);
  }
  std::printf("  Version:      %u\n", version);
  std::printf("  Is Supp:      %u\n", is_supp);
  std::fputs("  Filename:     ", stdout);
  print_file_string(reinterpret_cast<const char *>(name), std::strlen(reinterpret_cast<const char *>(name)));
  std::putchar('\n');
  std::printf("  Checksum Len: %lu\n", checksum_length);
  if (checksum_length) {
    std::fputs("  Checksum:     ", stdout);
    for (uint64_t i = 0; i < checksum_length; ++i) std::printf("0x%x ", p[i]);
    std::putchar('\n');
  }
  return 1;
}
