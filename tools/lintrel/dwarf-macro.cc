// Preprocessor macro sections: the older .debug_macinfo and the .debug_macro
// units of DWARF 5 (and of the version-4 extension), DWARF 5 standard,
// section 6.3.
//
// Traps: a macro text is printed up to its NUL and never past the section
// end; the opcode-operand table of a unit lists forms that decide how many
// bytes an unknown opcode takes, so only the forms with a known size are
// accepted; file names of start_file come from a line-table header at an
// offset from the file and every one of its names is checked to end inside
// that unit.
#include <cstdio>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/dwconst.h"

namespace {

// Prints both kinds of macro section as text lines while moving a read position over the section
// bytes. The older kind is a bare run of entries. The newer kind is a run of units, and each
// unit's header sets the offset width, the line-table offset and the operand table that its
// entries rely on, so that state is rebuilt for each unit. File numbers become names by walking a
// line-table header in the shared g_dwarf_file rows, which must be loaded before the entries are
// read.
constexpr uint32_t ROW_LINE = 4;

// Prints a NUL-terminated text at *p; false when it runs to `end` (then *p
// is `end`), else *p moves past its NUL.
bool print_macro_text(const unsigned char **p, const unsigned char *end) {
  const unsigned char *s = *p;
  size_t room = (size_t)(end - s);
  size_t length = strnlen(reinterpret_cast<const char *>(s), room);
  print_file_string(reinterpret_cast<const char *>(s), length);
  // strnlen gives back room itself when it meets no NUL, so equality means the section end cut the
  // text off. No bytes left (0 == 0) counts the same way, while an empty text with its NUL has a
  // room of at least 1 and passes.
  if (length == room) {
    *p = end;
    return false;
  }
  *p = s + length + 1;
  return true;
}

// An unsigned LEB128 number that must fit 32 bits; 0 after the message when
// it does not.
uint32_t read_uleb32_or_zero(const unsigned char **p, const unsigned char *end) {
  uint64_t v = read_uleb(p, end);
  if (v > 0xFFFFFFFFu) {
    report_error("read LEB value is too large to store in destination variable\n");
    // The position has already moved past the whole number, so the entry's next operand is still
    // read from the right place. For example, 0x100000000 becomes 0, while 0xFFFFFFFF is kept.
    v = 0;
  }
  return (uint32_t)v;
}

// NUL-terminated name at p before `end`, or null.
const char *name_at(const unsigned char *p, const unsigned char *end) {
  // A non-null result lets callers use strlen, since the NUL is known to lie before end. The p >=
  // end test comes first because a negative end - p would turn into a huge size.
  if (p >= end || !std::memchr(p, 0, (size_t)(end - p))) return nullptr;
  return reinterpret_cast<const char *>(p);
}

// The directory and name of file `file_number` in the DWARF 2-4 line-table
// header at `offset`; false when they cannot be found.
bool line_file_name(uint64_t offset, uint32_t file_number, const char **dir, const char **name) {
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_LINE];
  if (!s->loaded_bytes || offset >= s->byte_count || file_number == 0) return false;
  const unsigned char *section_end = s->loaded_bytes + s->byte_count;
  const unsigned char *p = s->loaded_bytes + offset;
  uint32_t offset_size = 4;
  uint64_t length = read_bounded(&p, 4, section_end);
  if (length == 0xFFFFFFFFu) {
    length = read_bounded(&p, 8, section_end);
    offset_size = 8;
  }
  // The smallest header is 2 bytes of version, one offset and 5 single bytes: 11 bytes for 32-bit
  // DWARF, 15 for 64-bit. Comparing the length with the bytes left avoids forming a pointer beyond
  // the section.
  if (length > (uint64_t)(section_end - p) || length < offset_size + 7) return false;
  const unsigned char *end = p + length;
  unsigned version = (unsigned)read_bounded(&p, 2, end);
  if (version < 2 || version > 4) return false;
  // Skipped are the header length, the minimum instruction length, a byte that only version 4 has,
  // and three bytes for default_is_stmt, line_base and line_range. With 4-byte offsets that makes
  // 8 bytes, or 9 in version 4.
  uint64_t skip = offset_size + 1 + (version == 4 ? 1 : 0) + 3;
  if ((uint64_t)(end - p) <= skip) return false;
  p += skip;
  unsigned opcode_base = *p++;
  // The standard opcode lengths take opcode_base - 1 bytes, so a base of 13 means 12 bytes to pass
  // over. A base of 0 would make that count wrap around.
  if (opcode_base == 0 || (uint64_t)(end - p) < opcode_base - 1u) return false;
  p += opcode_base - 1;
  const unsigned char *dirs = p;
  for (;;) {
    const char *d = name_at(p, end);
    if (!d) return false;
    p += std::strlen(d) + 1;
    if (!*d) break;
  }
  // File entries have no fixed size, so they are passed one by one, counting from 1. An empty name
  // closes the list, which means file_number is too large.
  for (uint32_t n = 1;; ++n) {
    const char *f = name_at(p, end);
    if (!f || !*f) return false;
    p += std::strlen(f) + 1;
    uint64_t dir_index = read_uleb(&p, end);
    read_uleb(&p, end);
    read_uleb(&p, end);
    if (n == file_number) {
      *name = f;
      *dir = nullptr;
      // Index 0 stands for the compilation directory, which this header does not hold, so dir
      // stays null and the caller prints the name alone.
      if (dir_index == 0) return true;
      const unsigned char *q = dirs;
      for (uint64_t k = 1;; ++k) {
        const char *d = name_at(q, end);
        // The directory list ended before dir_index. *name is already set by now, so callers may
        // use the outputs only after a true result.
        if (!d || !*d) return false;
        if (k == dir_index) {
          *dir = d;
          return true;
        }
        q += std::strlen(d) + 1;
      }
    }
    if (p >= end) return false;
  }
}

// The range runs from DW_FORM_block2 (3) to DW_FORM_udata (15). DW_FORM_addr (1) falls outside it,
// as a macro unit header gives no address size.
bool form_accepted(unsigned form) { return (form >= 3 && form <= 15) || form == DW_FORM_sec_offset; }

}  // namespace

int display_macinfo_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  const unsigned char *p = section->loaded_bytes;
  const unsigned char *end = p + section->byte_count;
  while (p < end) {
    unsigned op = *p++;
    switch (op) {
      case DW_MACINFO_define:
      case DW_MACINFO_undef:
      case DW_MACINFO_vendor_ext: {
        uint32_t value = read_uleb32_or_zero(&p, end);
        if (op == DW_MACINFO_vendor_ext)
          std::printf(" DW_MACINFO_vendor_ext - constant : %d string : ", (int)value);
        else
          std::printf(" %s - lineno : %d macro : ", op == DW_MACINFO_define ? "DW_MACINFO_define" : "DW_MACINFO_undef",
                      (int)value);
        bool ended = print_macro_text(&p, end);
        std::putchar('\n');
        if (!ended) return 1;
        break;
      }
      case DW_MACINFO_start_file: {
        uint32_t line = read_uleb32_or_zero(&p, end);
        uint32_t file = read_uleb32_or_zero(&p, end);
        std::printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", (int)line, (int)file);
        break;
      }
      case DW_MACINFO_end_file:
        std::puts(" DW_MACINFO_end_file");
        break;
      // The 0 byte that closes a unit's entries lands here too, so the loop goes straight on to
      // the next unit until the bytes run out.
      default:
        break;
    }
  }
  return 1;
}

int display_macro_contents(loaded_debug_section *section, vek *file) {
  const char *dot = std::strrchr(section->name_in_use, '.');
  // The last dot decides: ".debug_macro.dwo" yields ".dwo", but plain ".debug_macro" yields the
  // whole name and compares unequal.
  const bool split = dot && std::strcmp(dot, ".dwo") == 0;
  // String indexes count from the string-offset table of the unit the macro
  // unit belongs to; macro units follow their units in order, so the k-th
  // macro unit takes the k-th unit's table base (an index counted from the
  // section start would read the table header as offsets). The summaries
  // come first: building them loads the string sections of the units' file.
  const unit_summary_table *summaries = file_unit_summaries(file);
  fetch_section_or_linked(split ? ROW_STR_DWO : ROW_STR, file);
  fetch_section_or_linked(split ? ROW_STR_OFFSETS_DWO : ROW_STR_OFFSETS, file);
  fetch_section_or_linked(ROW_LINE, file);
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const unsigned char *p = start;
  // Indexed by the one-byte opcode. A slot points at the operand count inside the section data,
  // with the forms after it; null means the unit did not describe the opcode.
  const unsigned char *operand_table[256];
  const int32_t units = summaries ? summaries->count : 0;
  uint32_t macro_unit = 0;
  auto not_terminated = []() {
    report_error(".debug_macro section not zero terminated\n");
    return 0;
  };
  while (p < end) {
    const uint64_t unit_offset = (uint64_t)(p - start);
    // Surplus macro units share the last unit's base: with 2 units, macro units 0, 1 and 2 get
    // owners 0, 1 and 1. With no units the owner is -1 and the base falls back to 0.
    const int32_t owner = (int32_t)macro_unit < units ? (int32_t)macro_unit : units - 1;
    const uint64_t string_base = owner >= 0 ? summaries->units[owner].str_offsets_base : 0;
    ++macro_unit;
    unsigned version = (unsigned)read_bounded(&p, 2, end);
    if (version != 4 && version != 5) {
      report_error("Expected to find a version number of 4 or 5 in section %s but found %d instead\n",
                   section->name_in_use, (int)version);
      return 0;
    }
    if (p >= end) {
      std::printf("  Offset:                      %#lx\n", unit_offset);
      std::printf("  Version:                     %d\n", (int)version);
      std::printf("  Offset size:                 %d\n", 4);
      std::putchar('\n');
      return not_terminated();
    }
    // Bit 0 selects 8-byte offsets, bit 1 announces a line-table offset and bit 2 an operand
    // table. Flags of 3, for example, mean that an 8-byte line offset follows and no operand
    // table.
    unsigned flags = *p++;
    const uint32_t offset_size = (flags & 1) ? 8 : 4;
    std::printf("  Offset:                      %#lx\n", unit_offset);
    std::printf("  Version:                     %d\n", (int)version);
    std::printf("  Offset size:                 %d\n", (int)offset_size);
    bool has_line = (flags & 2) != 0;
    uint64_t line_offset = 0;
    if (has_line) {
      line_offset = read_bounded(&p, offset_size, end);
      std::printf("  Offset into .debug_line:     %#lx\n", line_offset);
    }
    // Opcode descriptions belong to one unit, so slots left from the previous unit must not decode
    // this one's entries.
    std::memset(operand_table, 0, sizeof operand_table);
    bool has_table = false;
    if (flags & 4) {
      if (p >= end) {
        std::putchar('\n');
        return not_terminated();
      }
      has_table = true;
      unsigned count = *p++;
      if (count) std::puts("  Extension opcode arguments:");
      for (unsigned i = 0; i < count; ++i) {
        unsigned op = p < end ? *p++ : 0;
        operand_table[op] = p;
        uint64_t n = read_uleb(&p, end);
        if (n == 0) {
          std::printf("    DW_MACRO_%02x has no arguments\n", op);
          continue;
        }
        std::printf("    DW_MACRO_%02x arguments: ", op);
        for (uint64_t k = 0; k < n; ++k) {
          // Once the bytes run out the form becomes 0 and is refused, which also ends the loop
          // when n is far larger than the data.
          unsigned form = p < end ? *p++ : 0;
          const char *name = form_display_name(form);
          if (form == 0 || !form_accepted(form)) {
            std::fputs(name, stdout);
            report_error("Invalid extension opcode form %s\n", name);
            return 0;
          }
          std::printf("%s%s", name, k + 1 < n ? ", " : "\n");
        }
      }
    }
    std::putchar('\n');
    for (;;) {
      if (p >= end) return not_terminated();
      unsigned op = *p++;
      if (op == 0) {
        std::putchar('\n');
        break;
      }
      switch (op) {
        case DW_MACRO_define:
        case DW_MACRO_undef: {
          uint32_t line = read_uleb32_or_zero(&p, end);
          std::printf(" %s - lineno : %d macro : ", op == DW_MACRO_define ? "DW_MACRO_define" : "DW_MACRO_undef",
                      (int)line);
          bool ended = print_macro_text(&p, end);
          std::putchar('\n');
          if (!ended) return not_terminated();
          break;
        }
        case DW_MACRO_start_file: {
          uint32_t line = read_uleb32_or_zero(&p, end);
          uint32_t number = read_uleb32_or_zero(&p, end);
          const char *dir = nullptr, *name = nullptr;
          // When the line offset is absent or the lookup fails, control falls through to the plain
          // line below with numbers only. A successful lookup prints the full line and leaves the
          // switch.
          if (!has_line) {
            report_error("DW_MACRO_start_file used, but no .debug_line offset provided.\n");
          } else if (line_file_name(line_offset, number, &dir, &name)) {
            std::printf(" DW_MACRO_start_file - lineno: %d filenum: %d filename: ", (int)line, (int)number);
            if (dir) {
              print_file_string(dir, std::strlen(dir));
              std::putchar('/');
            }
            print_file_string(name, std::strlen(name));
            std::putchar('\n');
            break;
          }
          std::printf(" DW_MACRO_start_file - lineno: %d filenum: %d\n", (int)line, (int)number);
          break;
        }
        case DW_MACRO_end_file:
          std::puts(" DW_MACRO_end_file");
          break;
        case DW_MACRO_define_strp:
        case DW_MACRO_undef_strp: {
          uint32_t line = read_uleb32_or_zero(&p, end);
          // In a version 4 .dwo section the string offset is read as LEB128, elsewhere in the
          // unit's offset size. The wrong width would misplace the entries that follow.
          uint64_t offset = (version == 4 && split) ? read_uleb(&p, end) : read_bounded(&p, offset_size, end);
          const char *text =
              g_dwarf_file.rows[ROW_STR].loaded_bytes ? section_string_at(ROW_STR, offset) : "<no .debug_str section>";
          std::printf(" %s - lineno : %d macro : ",
                      op == DW_MACRO_define_strp ? "DW_MACRO_define_strp" : "DW_MACRO_undef_strp", (int)line);
          print_file_string(text, std::strlen(text));
          std::putchar('\n');
          break;
        }
        case DW_MACRO_import:
          std::printf(" DW_MACRO_import - offset : %#lx\n", read_bounded(&p, offset_size, end));
          break;
        case DW_MACRO_define_sup:
        case DW_MACRO_undef_sup: {
          uint32_t line = read_uleb32_or_zero(&p, end);
          uint64_t offset = read_bounded(&p, offset_size, end);
          std::printf(" %s - lineno : %d macro offset : %#lx\n",
                      op == DW_MACRO_define_sup ? "DW_MACRO_define_sup" : "DW_MACRO_undef_sup", (int)line, offset);
          break;
        }
        case DW_MACRO_import_sup:
          std::printf(" DW_MACRO_import_sup - offset : %#lx\n", read_bounded(&p, offset_size, end));
          break;
        case DW_MACRO_define_strx:
        case DW_MACRO_undef_strx: {
          uint32_t line = read_uleb32_or_zero(&p, end);
          uint64_t index = read_uleb(&p, end);
          const char *text = indexed_string_lookup(index, nullptr, offset_size, split, string_base);
          std::printf(" %s ", op == DW_MACRO_define_strx ? "DW_MACRO_define_strx" : "DW_MACRO_undef_strx");
          if (g_dwarf.wide_output) std::printf("(with offset %#lx) ", index);
          std::printf("lineno : %d macro : ", (int)line);
          print_file_string(text, std::strlen(text));
          std::putchar('\n');
          break;
        }
        default: {
          if (op >= DW_MACRO_lo_user) {
            std::printf(" <Target Specific macro op: %#x - UNHANDLED", op);
            break;
          }
          // Without a description the operand size is unknown, so the next opcode cannot be
          // located and the display stops.
          if (!has_table || !operand_table[op]) {
            report_error(" Unknown macro opcode %02x seen\n", op);
            return 0;
          }
          // Two positions move together: desc over the forms in the unit header, p over the values
          // in the entry. The forms were checked when the header was read, so only accepted ones
          // reach show_form_value.
          const unsigned char *desc = operand_table[op];
          uint64_t n = read_uleb(&desc, end);
          if (n == 0) {
            std::printf(" DW_MACRO_%02x\n", op);
            break;
          }
          std::printf(" DW_MACRO_%02x -", op);
          for (uint64_t k = 0; k < n && desc < end; ++k) {
            unsigned form = *desc++;
            p = show_form_value(form, start, p, end, offset_size, version, false, section, ' ');
            if (k + 1 < n) std::putchar(',');
          }
          std::putchar('\n');
          break;
        }
      }
    }
  }
  return 1;
}
