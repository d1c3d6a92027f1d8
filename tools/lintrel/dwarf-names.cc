// Lookup tables from names and addresses to units: .debug_pubnames and
// .debug_pubtypes (with their GNU extended forms), .debug_aranges and
// .trace_aranges, and the DWARF 5 name index .debug_names (DWARF 5 standard,
// section 6.1); and the .trace_info display, which reads like .debug_types.
//
// Traps: every count in a name-index header is checked against the bytes of
// its unit before the arrays it sizes are read; an entry offset that leaves
// the unit ends that unit's symbol table; names print only up to their set's
// end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/basic.h"
#include "util/dwname.h"
#include "util/reader.h"

// Prints lookup tables as text and warns about headers that do not hold together. The name and
// address tables share one pattern: a set header is read and bounded, its unit offset is compared
// with the file's unit summaries, and the rows are printed up to the set's end, where the next set
// starts. The name index takes one unit at a time: header counts place its arrays, the
// abbreviations are gathered into a temporary list, and each name's entries are decoded with it.
// The array sizes must be checked first, because the fixed-size reads there take no end.
const char *const k_symbol_kind_names[8] = {"no info", "type",    "variable", "function",
                                            "other",   "unused5", "unused6",  "unused7"};

namespace {

// The header of a set: its length field, with the offset size it implies.
struct set_bounds {
  const unsigned char *start;
  const unsigned char *end;
  uint32_t offset_size;
  uint64_t length;
};

// False when the length runs past the section (after the warning).
bool read_set_header(const loaded_debug_section *section, const unsigned char **p, set_bounds *b) {
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  b->start = *p;
  b->offset_size = 4;
  b->length = read_bounded(p, 4, section_end);
  if (b->length == 0xFFFFFFFFu) {
    b->length = read_bounded(p, 8, section_end);
    b->offset_size = 8;
  }
  // The length is compared with the bytes left before it is added to the pointer, so a huge 64-bit
  // value cannot wrap. On false b->end stays unset, and callers leave their loop because the next
  // set cannot be located.
  if (b->length > (uint64_t)(section_end - *p)) {
    warn("Debug info is corrupted, %s header at %#lx has length %#lx\n", section->name_in_use,
         (uint64_t)(b->start - section->loaded_bytes), b->length);
    return false;
  }
  b->end = *p + b->length;
  return true;
}

// UNITS: the unit summaries of the section's file (none: nothing to check).
void check_unit_offset(const unit_summary_table *units, uint64_t unit_offset, const loaded_debug_section *section) {
  // The outcome is not passed back, so callers print the set even when its unit offset matches no
  // unit.
  if (!units || unit_summary_starts_at(units, unit_offset)) return;
  warn(".debug_info offset of %#lx in %s section does not point to a CU header.\n", unit_offset,
       section->name_in_use);
}


int display_pub_table(loaded_debug_section *section, vek *file, bool extended) {
  const unit_summary_table *units = file_unit_summaries(file);
  print_section_intro(section, false);
  const unsigned char *p = section->loaded_bytes;
  const unsigned char *section_end = p + section->byte_count;
  while (p < section_end) {
    set_bounds b;
    if (!read_set_header(section, &p, &b)) break;
    unsigned version = (unsigned)read_bounded(&p, 2, b.end);
    uint64_t unit_offset = read_bounded(&p, b.offset_size, b.end);
    uint64_t unit_size = read_bounded(&p, b.offset_size, b.end);
    check_unit_offset(units, unit_offset, section);
    std::printf("  Length:                              %ld\n", (long)b.length);
    std::printf("  Version:                             %d\n", (int)version);
    std::printf("  Offset into .debug_info section:     %#lx\n", unit_offset);
    std::printf("  Size of area in .debug_info section: %ld\n", (long)unit_size);
    if (version == 2 || version == 3) {
      std::fputs(extended ? "\n    Offset  Kind          Name\n" : "\n    Offset\tName\n", stdout);
      while (p < b.end) {
        uint64_t offset = read_bounded(&p, b.offset_size, b.end);
        // Offset 0 closes the set. The second test stops when no byte is left after the offset.
        if (offset == 0 || p >= b.end) break;
        unsigned flags = 0;
        if (extended) {
          flags = (unsigned)read_bounded(&p, 1, b.end);
          if (p >= b.end) break;
        }
        size_t room = (size_t)(b.end - p);
        const char *name = reinterpret_cast<const char *>(p);
        size_t length = strnlen(name, room);
        // Bit 7 of the flags gives s or g, and bits 4 to 6 pick the kind: 0x30 prints "g,function"
        // and 0xB0 prints "s,function". Masking with 7 keeps the index inside the eight names.
        if (extended)
          std::printf("    %-6lx  %s,%-10s  ", offset, (flags & 0x80) ? "s" : "g",
                      k_symbol_kind_names[(flags >> 4) & 7]);
        else
          std::printf("    %-6lx\t", offset);
        print_file_string(name, length);
        std::putchar('\n');
        // No NUL was found before the set's end: the part that exists has been printed and no
        // further row can start.
        if (length == room) break;
        p += length + 1;
      }
    } else if (!g_dwarf.pub_version_warned) {
      g_dwarf.pub_version_warned = true;
      warn("Only DWARF 2 and 3 pubnames are currently supported\n");
    }
    // Bytes after the closing 0, or the body of a set with another version, are passed over here.
    p = b.end;
  }
  std::putchar('\n');
  return 1;
}

}  // namespace

int display_pub_contents(loaded_debug_section *section, vek *file) { return display_pub_table(section, file, false); }

int display_gnu_pub_contents(loaded_debug_section *section, vek *file) {
  return display_pub_table(section, file, true);
}

int display_aranges_contents(loaded_debug_section *section, vek *file) {
  print_section_intro(section, false);
  const unit_summary_table *units = file_unit_summaries(file);
  const unsigned char *p = section->loaded_bytes;
  const unsigned char *section_end = p + section->byte_count;
  while (p < section_end) {
    set_bounds b;
    if (!read_set_header(section, &p, &b)) break;
    unsigned version = (unsigned)read_bounded(&p, 2, b.end);
    uint64_t unit_offset = read_bounded(&p, b.offset_size, b.end);
    check_unit_offset(units, unit_offset, section);
    unsigned address_size = (unsigned)read_bounded(&p, 1, b.end);
    unsigned segment_size = (unsigned)read_bounded(&p, 1, b.end);
    if (version != 2 && version != 3) {
      // Version 0 ends the display quietly, another unsupported version with a warning. Later sets
      // are not tried in either case.
      if (version != 0) warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      break;
    }
    std::printf("  Length:                   %ld\n", (long)b.length);
    std::printf("  Version:                  %d\n", (int)version);
    std::printf("  Offset into .debug_info:  %#lx\n", unit_offset);
    std::printf("  Pointer Size:             %d\n", (int)address_size);
    std::printf("  Segment Size:             %d\n", (int)segment_size);
    unsigned entry = (unsigned char)(address_size + segment_size);
    if (entry == 0 || entry > 8) {
      report_error("Invalid address size in %s section!\n", section->name_in_use);
      break;
    }
    if (entry & (entry - 1)) {
      warn("Pointer size + Segment size is not a power of two.\n");
      break;
    }
    std::fputs(entry <= 4 ? "\n    Address    Length\n" : "\n    Address            Length\n", stdout);
    uint64_t at = (uint64_t)(p - b.start);
    uint64_t step = 2u * entry;
    // Rows start at a multiple of the row size, counted from the set's first byte. With 8-byte
    // addresses and 32-bit DWARF the header takes 4 + 2 + 4 + 1 + 1 = 12 bytes and step is 16, so
    // rows begin at 16. A start at or beyond the set's end leaves no rows.
    at = (at + step - 1) / step * step;
    p = at < (uint64_t)(b.end - b.start) ? b.start + at : b.end;
    // Shifting a 64-bit value by 64 is undefined, so width 8 gets its mask separately. Width 4
    // gives 0xFFFFFFFF, matching the 8 hex digits printed.
    const uint64_t mask = entry >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (8 * entry)) - 1;
    // The byte count alone ends the rows, so a closing pair of zeros is printed like the others.
    while ((uint64_t)(b.end - p) >= step) {
      uint64_t address = read_bounded(&p, entry, b.end);
      uint64_t length = read_bounded(&p, entry, b.end);
      std::printf("    %0*lx %0*lx\n", (int)(2 * entry), address & mask, (int)(2 * entry), length & mask);
    }
    p = b.end;
  }
  std::putchar('\n');
  return 1;
}

int display_trace_info_contents(loaded_debug_section *section, vek *file) {
  return process_debug_info(section, file, section->abbrev_row, false, true);
}

namespace {

struct abbrev_lookup_entry {
  uint64_t code;
  // Points into the section just past the code, so walk_entry can start by reading the tag.
  const unsigned char *tag_position;
};

const char *name_string(uint64_t offset) {
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_STR];
  if (!s->loaded_bytes) return "<no .debug_str section>";
  return section_string_at(ROW_STR, offset);
}

// Prints (or, with `show` off, only reads) the attributes of one entry whose
// abbreviation's tag is at `abbrev`; returns the position after the entry.
const unsigned char *walk_entry(const unsigned char *abbrev, const unsigned char *abbrev_end,
                                const unsigned char *entry, const unsigned char *unit_start,
                                const unsigned char *unit_end, uint32_t offset_size,
                                const loaded_debug_section *section, bool show) {
  uint64_t tag = read_uleb(&abbrev, abbrev_end);
  if (show) std::printf(" %s", tag_display_name(tag));
  while (abbrev < abbrev_end) {
    uint64_t index = read_uleb(&abbrev, abbrev_end);
    uint64_t form = read_uleb(&abbrev, abbrev_end);
    if (index == 0 && form == 0) break;
    if (show) {
      // An index above 32 bits must not be cut down, or it could match the name of a different,
      // known index.
      const char *name = index <= 0xffffffffu ? dwname_idx((uint32_t)index) : nullptr;
      if (name)
        std::printf(" %s", name);
      else
        std::printf(" Unknown IDX value: %lx", index);
    }
    // The form decides how far entry moves, so each value has to be decoded even when nothing is
    // shown.
    entry = show_form_value(form, unit_start, entry, unit_end, offset_size, 5, !show, section, '=');
    if (entry >= unit_end) break;
  }
  return entry;
}

}  // namespace

int display_debug_names(loaded_debug_section *section, vek *file) {
  print_section_intro(section, false);
  fetch_section_or_linked(ROW_STR, file);
  const unsigned char *section_start = section->loaded_bytes;
  const unsigned char *section_end = section_start + section->byte_count;
  const unsigned char *p = section_start;
  while (p < section_end) {
    const unsigned char *unit_start = p;
    uint32_t offset_size = 4;
    uint64_t length = read_bounded(&p, 4, section_end);
    if (length == 0xFFFFFFFFu) {
      length = read_bounded(&p, 8, section_end);
      offset_size = 8;
    }
    auto corrupted = [&]() {
      warn("Debug info is corrupted, %s header at %#tx has length %#lx\n", section->name_in_use,
           (ptrdiff_t)(unit_start - section_start), length);
      return 0;
    };
    // The fixed part takes 32 bytes: 2 + 2 for version and padding, then seven 4-byte numbers.
    // Passing this test keeps those reads inside the unit.
    if (length > (uint64_t)(section_end - p) || length < 32) return corrupted();
    const unsigned char *unit_end = p + length;
    const unsigned char *next_unit = unit_end;
    unsigned version = (unsigned)read_bounded(&p, 2, unit_end);
    std::printf("Version %d\n", (int)version);
    if (version != 5) {
      warn("Only DWARF version 5 .debug_names is currently supported.\n");
      return 0;
    }
    unsigned padding = (unsigned)read_bounded(&p, 2, unit_end);
    if (padding) warn("Padding field of .debug_names must be 0 (found 0x%x)\n", padding);
    uint64_t cu_count = read_bounded(&p, 4, unit_end);
    if (cu_count == 0) warn("Compilation unit count must be >= 1 in .debug_names\n");
    uint64_t tu_count = read_bounded(&p, 4, unit_end);
    uint64_t foreign_count = read_bounded(&p, 4, unit_end);
    uint64_t bucket_count = read_bounded(&p, 4, unit_end);
    uint64_t name_count = read_bounded(&p, 4, unit_end);
    uint64_t abbrev_size = read_bounded(&p, 4, unit_end);
    uint64_t aug_size = read_bounded(&p, 4, unit_end);
    if (aug_size % 4) {
      warn("Augmentation string length %u must be rounded up to a multiple of 4 in .debug_names.\n",
           (unsigned)aug_size);
      aug_size += 4 - aug_size % 4;
    }
    // Tested after rounding up, since the padding is skipped too: a length of 5 takes 8 bytes.
    if (aug_size > (uint64_t)(unit_end - p)) return corrupted();
    std::fputs("Augmentation string:", stdout);
    bool printable = true;
    for (uint64_t i = 0; i < aug_size; ++i) {
      std::printf(" %02x", p[i]);
      // Zero bytes count as padding and do not make the string unprintable. The text form below
      // stops at the first one.
      if (p[i] && (p[i] < 0x20 || p[i] > 0x7e)) printable = false;
    }
    if (printable) {
      std::fputs("  (\"", stdout);
      for (uint64_t i = 0; i < aug_size && p[i]; ++i) std::putchar(p[i]);
      std::fputs("\")", stdout);
    }
    std::putchar('\n');
    p += aug_size;

    // p is captured by reference, so the room is measured from its current position. Each table
    // must move p past itself before the next one is tested.
    auto fits = [&](uint64_t count, uint64_t size) {
      return vek_fits_array(0, count, size, (uint64_t)(unit_end - p));
    };
    std::puts("CU table:");
    if (!fits(cu_count, offset_size)) return corrupted();
    for (uint64_t i = 0; i < cu_count; ++i) std::printf("[%3u] %#lx\n", (unsigned)i, read_field(p + i * offset_size, offset_size));
    p += cu_count * offset_size;
    std::putchar('\n');
    std::puts("TU table:");
    if (!fits(tu_count, offset_size)) return corrupted();
    for (uint64_t i = 0; i < tu_count; ++i) std::printf("[%3u] %#lx\n", (unsigned)i, read_field(p + i * offset_size, offset_size));
    p += tu_count * offset_size;
    std::putchar('\n');
    std::puts("Foreign TU table:");
    if (!fits(foreign_count, 8)) return corrupted();
    for (uint64_t i = 0; i < foreign_count; ++i) {
      std::printf("[%3u] ", (unsigned)i);
      std::printf("%0*lx\n", 16, read_field(p + i * 8, 8));
    }
    p += foreign_count * 8;
    std::putchar('\n');

    const uint64_t left = (uint64_t)(unit_end - p);
    // abbrev_size + 4 x buckets + (2 x offset size + 4) x names, without
    // overflow: every count is below 2^32.
    const uint64_t need = abbrev_size + 4 * bucket_count + (2 * offset_size + 4) * name_count;
    if (left < need) {
      warn("Entry pool offset (%#lx) exceeds unit size %#tx for unit %#tx in the debug_names\n", need,
           (ptrdiff_t)(unit_end - unit_start), (ptrdiff_t)(unit_start - section_start));
      return 0;
    }
    const unsigned char *buckets = p;
    const unsigned char *hashes = buckets + 4 * bucket_count;
    // The hash array is present only along with buckets. Without them the string offsets start
    // where the hashes would.
    const unsigned char *string_offsets = hashes + (bucket_count ? 4 * name_count : 0);
    const unsigned char *entry_offsets = string_offsets + offset_size * name_count;
    const unsigned char *abbrev_table = entry_offsets + offset_size * name_count;
    const unsigned char *entry_pool = abbrev_table + abbrev_size;
    if (!bucket_count && entry_pool > unit_end) return corrupted();

    if (bucket_count) {
      size_t used = 0;
      for (uint64_t i = 0; i < bucket_count; ++i)
        if (read_field(buckets + 4 * i, 4)) ++used;
      std::printf(bucket_count == 1 ? "Used %zu of %lu bucket.\n" : "Used %zu of %lu buckets.\n", used, bucket_count);
      size_t clashes = 0, run = 0, longest = 0;
      uint64_t previous = 0;
      // A name whose bucket equals the previous name's bucket is a clash. With 4 buckets, hashes
      // 4, 8, 5, 9 and 13 fall in buckets 0, 0, 1, 1 and 1: 3 clashes and a longest run of 2. The
      // 2 used buckets plus the 3 clashes give the 5 names, which is the sum tested below.
      for (uint64_t i = 0; i < name_count; ++i) {
        uint64_t hash = read_field(hashes + 4 * i, 4);
        if (i > 0 && previous % bucket_count == hash % bucket_count) {
          ++clashes;
          ++run;
          if (run > longest) longest = run;
        } else {
          run = 0;
        }
        previous = hash;
      }
      std::printf("Out of %lu items there are %zu bucket clashes (longest of %zu entries).\n", name_count, clashes,
                  longest);
      if (name_count != used + clashes)
        warn("The name_count (%lu) is not the same as the used bucket_count (%zu) + the hash clash count (%zu)\n",
             name_count, used, clashes);
    } else {
      std::printf("Used %zu of %lu buckets.\n", (size_t)0, (uint64_t)0);
      std::printf("Out of %lu items there are %zu bucket clashes (longest of %zu entries).\n", name_count,
                  (size_t)0, (size_t)0);
    }

    // The abbreviations, by code.
    abbrev_lookup_entry *lookup = nullptr;
    uint64_t used_count = 0, allocated = 0;
    const unsigned char *q = abbrev_table;
    while (q < entry_pool) {
      uint64_t code = read_uleb(&q, entry_pool);
      if (code == 0) break;
      // A repeated code is reported but still stored. The search below returns the first match, so
      // the later one has no effect.
      for (uint64_t i = 0; i < used_count; ++i) {
        if (lookup[i].code == code) {
          warn("Duplicate abbreviation tag %lu in unit %#tx in the debug_names section\n", code,
               (ptrdiff_t)(unit_start - section_start));
          break;
        }
      }
      if (used_count == allocated) {
        // Room starts at 256 entries and then doubles to 512 and 1024. The array may move when it
        // grows, so pointers into it are taken only after the list is complete.
        allocated = used_count * 2 > 256 ? used_count * 2 : 256;
        lookup = static_cast<abbrev_lookup_entry *>(guarded_array_realloc(lookup, allocated, sizeof *lookup));
      }
      lookup[used_count++] = abbrev_lookup_entry{code, q};
      read_uleb(&q, entry_pool);  // tag
      while (q < entry_pool) {
        uint64_t index = read_uleb(&q, entry_pool);
        uint64_t form = read_uleb(&q, entry_pool);
        if (index == 0 && form == 0) break;
      }
    }
    auto find = [&](uint64_t code) -> const abbrev_lookup_entry * {
      for (uint64_t i = 0; i < used_count; ++i)
        if (lookup[i].code == code) return &lookup[i];
      return nullptr;
    };

    std::puts("\nSymbol table:");
    for (uint64_t i = 0; i < name_count; ++i) {
      std::printf("[%3u] ", (unsigned)(i + 1));
      if (bucket_count) std::printf("#%08x ", (unsigned)read_field(hashes + 4 * i, 4));
      const char *name = name_string(read_field(string_offsets + i * offset_size, offset_size));
      print_file_string(name, std::strlen(name));
      std::putchar(':');
      uint64_t entry_offset = read_field(entry_offsets + i * offset_size, offset_size);
      // Entry offsets count from the start of the entry pool, which runs to the unit's end. The
      // strict limit leaves at least one byte to read at first.
      if (entry_offset >= (uint64_t)(unit_end - entry_pool)) {
        warn("Invalid entry offset value: %lx\n", entry_offset);
        break;
      }
      const unsigned char *first = entry_pool + entry_offset;
      // First walk: whether the name has more than one entry.
      const unsigned char *e = first;
      uint64_t code = read_uleb(&e, unit_end);
      uint64_t second = 0;
      // second becomes the code after the first entry, so a non-zero value means another entry
      // follows. If the first code is 0 or undefined, it stays 0.
      if (const abbrev_lookup_entry *a = code ? find(code) : nullptr) {
        e = walk_entry(a->tag_position, entry_pool, e, unit_start, unit_end, offset_size, section, false);
        second = e < unit_end ? read_uleb(&e, unit_end) : 0;
      }
      // Second walk: print.
      e = first;
      bool printed = false;
      while (e < unit_end) {
        code = read_uleb(&e, unit_end);
        if (code == 0) break;
        const abbrev_lookup_entry *a = find(code);
        // Without the abbreviation's forms the entry's length is unknown, so the rest of this
        // name's list cannot be read. The next name has its own offset and is still shown.
        if (!a) {
          warn("Undefined abbreviation tag %ld in unit %#tx in the debug_names section\n", (long)code,
               (ptrdiff_t)(unit_start - section_start));
          break;
        }
        // A lone entry follows the name on the same line. With several, each one starts its own
        // indented line.
        std::printf("%s<%lu>", (!printed && second == 0) ? " " : "\n\t", code);
        printed = true;
        e = walk_entry(a->tag_position, entry_pool, e, unit_start, unit_end, offset_size, section, true);
      }
      if (!printed) std::fputs(" <no entries>", stdout);
      std::putchar('\n');
    }
    // The list belongs to this unit alone. No return lies between its first allocation and this
    // point, so the loops above must be left with break to keep it from leaking.
    std::free(lookup);
    // The next unit starts at the end given by the length field, wherever the reading of entries
    // stopped.
    p = next_unit;
  }
  return 1;
}
