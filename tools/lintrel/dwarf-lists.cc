// The list sections that debugging information entries point into: location
// lists (.debug_loc, .debug_loclists and their split forms), range lists
// (.debug_ranges, .debug_rnglists) and the address table (.debug_addr).
//
// A list section cannot be read by itself; the unit summaries say where each
// list starts, with which address size and base address. Lists are visited
// in offset order (one sort per unit, or none when the units recorded them in
// order already), so gaps and overlaps between neighbours can be reported.
// Traps: every offset comes from the file and is checked against the section
// before use; a DWARF 5 table header whose length runs past the section stops
// the header walk for the rest of the section rather than being visited again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "util/basic.h"
#include "util/reader.h"

namespace {

// All bits set stands for "no offset": a list without views, no previous list yet, or an
// address-table offset that would not fit in 64 bits.
constexpr uint64_t k_none = ~(uint64_t)0;

// A size of 8 or more takes the all-ones branch because shifting a 64-bit value by 64 is
// undefined. Size 2 gives 0xffff and size 4 gives 0xffffffff.
uint64_t width_mask(unsigned size) { return size >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (8 * size)) - 1; }

// The value is cut to the target's width first, so a sum that carried past it prints as the target
// would see it: at size 4, 0x100000010 is shown as 0x10 in an 8-digit field.
void print_address(uint64_t value, unsigned size) {
  out_hex_zero(value & width_mask(size), (int)(2 * size));
  out_char(' ');
}

// The letter takes the place of one digit, so a view fills the same column as an address: size 4
// asks for 'v' and 7 digits. A size of 0 becomes 2, since 2 * 0 - 1 would be a negative width.
void print_view(uint64_t value, unsigned size) {
  if (size == 0) size = 2;
  out_char('v');
  out_hex_zero(value & width_mask(size), (int)(2 * size - 1));
  out_char(' ');
}

// P must point into the loaded bytes or just past their end; an earlier pointer would turn into a
// huge offset.
uint64_t offset_of(const loaded_debug_section *section, const unsigned char *p) {
  return (uint64_t)(p - section->loaded_bytes);
}

// The address at index `index` of the unit's .debug_addr table.
uint64_t indexed_address(const unit_summary *u, uint64_t index) {
  uint64_t size = u->address_size;
  uint64_t offset = k_none;
  // Dividing first finds the overflow before the multiplication could wrap, and the zero test
  // keeps the division valid. With addr_base 8 and size 8, index 3 gives offset 32; an index too
  // large for 64 bits leaves the offset at k_none.
  if (size == 0 || index <= (k_none - u->addr_base) / size) offset = u->addr_base + index * size;
  return fetch_indexed_address(offset, size);
}

// The bounds of the entry kinds location and range lists share: 2 (two
// address indexes), 3 (an address index and a length), 4 (two offsets from
// BASE).
void read_bounds(unsigned kind, const unit_summary *u, uint64_t base, const unsigned char **p,
                 const unsigned char *limit, uint64_t *begin, uint64_t *end) {
  // The callers pass only kinds 2, 3 and 4, so whatever is not 4 starts with an address index.
  // With BASE 0x1000, offsets 0x10 and 0x30 give 0x1010 and 0x1030.
  if (kind == 4) {
    *begin = base + read_uleb(p, limit);
    *end = base + read_uleb(p, limit);
    return;
  }
  *begin = indexed_address(u, read_uleb(p, limit));
  // Both kinds store a second number of the same form; only its meaning differs. For kind 3, a
  // begin of 0x2000 and a second value of 0x20 end the range at 0x2020.
  uint64_t second = read_uleb(p, limit);
  *end = kind == 2 ? indexed_address(u, second) : *begin + second;
}

// Shared by the three list printers. The offset they pass is where the list began, not where
// reading stopped, so they save it before moving the start pointer.
const char *loc_not_terminated = "Location list starting at offset %#lx is not terminated.\n";

// The end of an expression line: the expression in parentheses and the
// notes on its range.
void print_expression_tail(const unit_summary *u, uint32_t list_index, const unsigned char *expr, uint64_t length,
                           const loaded_debug_section *section, uint64_t begin, uint64_t end, uint64_t view_begin,
                           uint64_t view_end, bool views) {
  out_char('(');
  // The result is nonzero when the expression depends on a frame base. The note about a missing
  // one has to wait until the closing parenthesis is out.
  int need_frame = print_location_expression(expr, u->address_size, u->offset_size, (int)u->version, length,
                                             u->unit_offset, section);
  out_char(')');
  if (need_frame && !u->loc_has_frame_base[list_index]) out_text(" [without DW_AT_frame_base]");
  // Views order positions that share one address. Equal addresses with views 1 and 2 get no note,
  // views 2 and 1 count as start > end, and without views equal addresses alone count as start ==
  // end.
  bool same_views = !views || view_begin == view_end;
  if (begin == end && same_views)
    out_text(" (start == end)");
  else if (end < begin || (begin == end && views && view_end < view_begin))
    out_text(" (start > end)");
  out_char('\n');
}

// Reads one view pair at *vstart and prints it with its place.
void print_view_pair_before(const loaded_debug_section *section, const unsigned char **vstart,
                            const unsigned char *end, unsigned size, uint64_t *vb, uint64_t *ve) {
  // Taken before the reads, which move the caller's pointer on; the next call then finds the pair
  // of the next range.
  uint64_t at = offset_of(section, *vstart);
  *vb = read_uleb(vstart, end);
  *ve = read_uleb(vstart, end);
  print_view(*vb, size);
  print_view(*ve, size);
  // The entry's line opened with four spaces, an 8-digit offset and a space. The same 13 columns
  // are left blank here, so the range that follows on the new line stands under the Begin heading.
  std::printf("views at %8.8lx for:\n    %*s ", at, 8, "");
}

// How far a list printer read. display_loc_contents sets seen_end to the list's start before the
// call and compares it with the next list afterwards, so a printer that returns early leaves an
// empty extent behind.
struct list_cursor {
  const unsigned char *seen_end;
  const unsigned char *seen_view_end;  // null: no view list
};

// The address size of the unit a list belongs to, or 0 after a warning:
// MISSING (when given) for a unit past the file's summaries, or the size's own
// warning when it is not 2 to 8.
unsigned list_address_size(const unit_summary_table *units, uint32_t unit_index, const char *missing) {
  // A null MISSING skips this test, so such a caller must already know that the index lies within
  // the table.
  if (missing && (int32_t)unit_index >= units->count) {
    warn(missing, unit_index);
    return 0;
  }
  const unsigned size = units->units[unit_index].address_size;
  // Addresses are held in a uint64_t, so nothing wider than 8 bytes can be read. As 0 is outside
  // the accepted range, it can serve as the "do not print this list" answer.
  if (size < 2 || size > 8) {
    warn("Invalid pointer size (%d) in debug info for entry %d\n", (int)size, (int)unit_index);
    return 0;
  }
  return size;
}

// DWARF 2-4 .debug_loc.
void show_loc_list(const loaded_debug_section *section, const unit_summary_table *units, uint32_t unit_index,
                   uint32_t list_index, const unsigned char *start, const unsigned char *vstart, list_cursor *cur) {
  // Each entry is two address-sized words. A range entry goes on with a 2-byte length and that
  // many bytes of expression; a pair of zeros ends the list and a base address entry has no
  // expression.
  const unsigned size =
      list_address_size(units, unit_index, "No debug information available for loc lists of entry: %u\n");
  if (size == 0) return;
  const unit_summary *u = &units->units[unit_index];
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  uint64_t list_offset = offset_of(section, start);
  const uint64_t mask = width_mask(size);
  uint64_t base = u->base_address;
  for (;;) {
    // Both words must be there before either is read. START stays at or before the section's end,
    // so the difference cannot go negative.
    if ((uint64_t)(section_end - start) < 2u * size) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    uint64_t entry = offset_of(section, start);
    out_text("    ");
    out_hex_zero(entry, 8);
    out_char(' ');
    uint64_t begin = read_bounded(&start, size, section_end);
    uint64_t end = read_bounded(&start, size, section_end);
    // In a relocatable file a word can be zero merely because its value is in the relocation. The
    // pair ends the list only when neither word has one, which is why both offsets, ENTRY and
    // ENTRY + size, are looked up.
    if (begin == 0 && end == 0 && !dump_reloc_at_offset(section, entry) &&
        !dump_reloc_at_offset(section, entry + size)) {
      out_text("<End of list>\n");
      break;
    }
    // A first word with all bits set selects a new base: at size 4, 0xffffffff and 0x8000 make
    // 0x8000 the base of the entries after it. It must be caught before the length is read,
    // because no expression follows it.
    if ((begin & mask) == mask && (end & mask) != mask) {
      print_address(begin, size);
      print_address(end, size);
      out_text("(base address)\n");
      base = end;
      continue;
    }
    uint64_t vb = 0, ve = 0;
    // Only range entries take a pair. Reading one for the terminator or a base address entry would
    // shift the views of the ranges after it.
    if (vstart) print_view_pair_before(section, &vstart, section_end, size, &vb, &ve);
    if (section_end - start < 2) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    uint64_t length = read_bounded(&start, 2, section_end);
    // The expression printer is given a pointer and this length, so the length has to fit in the
    // section first. With 10 bytes left, a length of 0x20 ends the list here.
    if (length > (uint64_t)(section_end - start)) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    print_address(base + begin, size);
    print_address(base + end, size);
    print_expression_tail(u, list_index, start, length, section, base + begin, base + end, vb, ve, vstart);
    start += length;
  }
  // Also reached after a warning, so the caller measures the next gap from the place where reading
  // stopped.
  cur->seen_end = start;
  cur->seen_view_end = vstart;
}

// The pre-standard split form of .debug_loc.dwo.
void show_loc_dwo_list(const loaded_debug_section *section, const unit_summary_table *units, uint32_t unit_index,
                       uint32_t list_index, const unsigned char *start, const unsigned char *vstart, list_cursor *cur) {
  // An entry here is a kind byte, its operands, and for kinds 2 to 4 a 2-byte length with the
  // expression. The operands are printed as stored: indexes are not looked up and no base is
  // added.
  const unsigned size = list_address_size(units, unit_index, "No debug information for loc lists of entry: %u\n");
  if (size == 0) return;
  const unit_summary *u = &units->units[unit_index];
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  uint64_t list_offset = offset_of(section, start);
  // Each call consumes one number from START, so the order of calls in the switch below is the
  // order of the operands in the section.
  auto print_index = [&]() {
    uint64_t index = read_uleb(&start, section_end);
    if (index > 0xFFFFFFFFu) {
      warn("Location list index %#lx is too large\n", index);
      index = 0;
    }
    // "%*s " of "[%d]" in 8 columns.
    char text[24];
    // The text is built backwards from the end of the buffer, since the digits come out lowest
    // first. The longest result, "[-2147483648] ", takes 14 of the 24 bytes.
    char *q = text + sizeof text;
    *--q = ' ';
    *--q = ']';
    // Shown as a signed 32-bit number, so 0xFFFFFFFF comes out as -1. The 64-bit type lets the
    // next line negate even the smallest int without overflow.
    int64_t shown = (int)index;
    uint64_t digits = shown < 0 ? (uint64_t)0 - (uint64_t)shown : (uint64_t)shown;
    // The body runs before the test so that index 0 still yields a digit.
    do {
      *--q = (char)('0' + digits % 10);
      digits /= 10;
    } while (digits);
    if (shown < 0) *--q = '-';
    *--q = '[';
    while (text + sizeof text - q < 9) *--q = ' ';
    // Index 5 becomes five spaces, "[5]" and a space, nine characters in all; a longer index
    // widens the field and is not cut.
    out_bytes(q, (size_t)(text + sizeof text - q));
  };
  for (;;) {
    if (start >= section_end) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    out_text("    ");
    out_hex_zero(offset_of(section, start), 8);
    out_char(' ');
    unsigned kind = *start++;
    // Kinds 2 to 4 describe ranges, and each range has one pair in the view list. The terminator
    // and the base selection entry leave vstart alone, which keeps the two lists in step.
    if (vstart && kind >= 2 && kind <= 4) {
      uint64_t at = offset_of(section, vstart);
      uint64_t vb = read_uleb(&vstart, section_end);
      uint64_t ve = read_uleb(&vstart, section_end);
      std::printf("%15lu ", vb);
      std::printf("%15lu ", ve);
      std::printf("views at %8.8lx for:\n    %*s ", at, 8, "");
    }
    // A break inside the switch leaves only the switch, so this flag carries the end of the list
    // out to the loop.
    bool done = false;
    switch (kind) {
      case 0:
        out_text("<End of list>\n");
        done = true;
        break;
      case 1:
        print_index();
        // The entry has one index where a range has two columns; the 9 blanks stand in for the
        // second. The wider padding is used when the list has views.
        std::printf("%*s", vstart ? 21 : 9, "");
        out_text("(base address selection entry)\n");
        // Goes straight to the next entry, because no length or expression follows a base
        // selection.
        continue;
      case 2:
        print_index();
        print_index();
        break;
      // An address index followed by a 4-byte length, which is printed as a length and not turned
      // into an end address.
      case 3:
        print_index();
        std::printf("%08x ", (unsigned)read_bounded(&start, 4, section_end));
        break;
      case 4:
        std::printf("%08x ", (unsigned)read_bounded(&start, 4, section_end));
        std::printf("%08x ", (unsigned)read_bounded(&start, 4, section_end));
        break;
      // The operands of an unknown kind have an unknown size, so the next entry cannot be found
      // and the list ends here.
      default:
        warn("Unknown location list entry type 0x%x.\n", kind);
        done = true;
        break;
    }
    if (done) break;
    if (section_end - start < 2) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    uint64_t length = read_bounded(&start, 2, section_end);
    if (length > (uint64_t)(section_end - start)) {
      warn(loc_not_terminated, list_offset);
      break;
    }
    out_char('(');
    int need_frame = print_location_expression(start, size, u->offset_size, (int)u->version, length,
                                               u->unit_offset, section);
    out_char(')');
    if (need_frame && !u->loc_has_frame_base[list_index]) out_text(" [without DW_AT_frame_base]");
    out_char('\n');
    start += length;
  }
  cur->seen_end = start;
  cur->seen_view_end = vstart;
}

// DWARF 5 .debug_loclists.
void show_loclists_list(const loaded_debug_section *section, const unit_summary_table *units, uint32_t unit_index,
                        uint32_t list_index, const unsigned char *start, const unsigned char *vstart,
                        list_cursor *cur) {
  // No bounds message is given: display_loc_contents only passes indexes from its loop over this
  // same table.
  const unsigned size = list_address_size(units, unit_index, nullptr);
  if (size == 0) return;
  const unit_summary *u = &units->units[unit_index];
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  uint64_t list_offset = offset_of(section, start);
  uint64_t base = u->base_address;
  // True while a view pair has been read and still waits for its range, whether it came from the
  // separate view list or from an entry of kind 9.
  bool kept = false;
  uint64_t vb = 0, ve = 0;
  // The loop reads the kind byte without a test of its own. This check covers the first entry, and
  // the one at the bottom of the loop covers the rest.
  if (start >= section_end) {
    warn(loc_not_terminated, list_offset);
  } else {
    for (;;) {
      out_text("    ");
      out_hex_zero(offset_of(section, start), 8);
      out_char(' ');
      unsigned kind = *start++;
      if (vstart && (kind == 4 || kind == 7 || kind == 8)) {
        print_view_pair_before(section, &vstart, section_end, size, &vb, &ve);
        kept = true;
      }
      uint64_t begin = 0, end = 0;
      // RANGE says that an expression follows the operands. The cases that only set the base or a
      // view pair clear it, so no length is read for them.
      bool done = false, range = true;
      switch (kind) {
        case 0:
          out_text("<End of list>\n");
          done = true;
          break;
        // Changes the base for the later offset pairs of this list. Both the index and the address
        // found through it are printed.
        case 1: {
          uint64_t index = read_uleb(&start, section_end);
          base = indexed_address(u, index);
          print_address(index, size);
          out_text("(index into .debug_addr) ");
          print_address(base, size);
          out_text("(base address)\n");
          range = false;
          break;
        }
        case 2:
        case 3:
        case 4:
          read_bounds(kind, u, base, &start, section_end, &begin, &end);
          break;
        // This kind has no operands. BEGIN and END keep their zeros and are printed that way, and
        // the expression follows directly.
        case 5:
          break;
        case 6:
          base = read_bounded(&start, size, section_end);
          print_address(base, size);
          out_text("(base address)\n");
          range = false;
          break;
        case 7:
          begin = read_bounded(&start, size, section_end);
          end = read_bounded(&start, size, section_end);
          break;
        // A start address and a length: 0x4000 with 0x10 gives the range 0x4000 to 0x4010.
        case 8:
          begin = read_bounded(&start, size, section_end);
          end = begin + read_uleb(&start, section_end);
          break;
        // A pair stored inside the list itself. It is kept for the next range entry, which
        // compares and then clears it.
        case 9:
          if (vstart) out_text("View pair entry in loclist with locviews attribute\n");
          vb = read_uleb(&start, section_end);
          ve = read_uleb(&start, section_end);
          print_view(vb, size);
          print_view(ve, size);
          out_text("views for:\n");
          kept = true;
          range = false;
          break;
        default:
          report_error("Invalid location list entry type %d\n", (int)kind);
          done = true;
          break;
      }
      if (done) break;
      if (range) {
        // Unlike the older forms, which use two bytes, the length is a ULEB128 here. The test
        // before the read covers operands that ended exactly at the section's end.
        uint64_t length = start < section_end ? read_uleb(&start, section_end) : 0;
        // Even a length of 0 is refused when nothing is left, as a terminator would still have to
        // follow.
        if (start >= section_end || length > (uint64_t)(section_end - start)) {
          warn(loc_not_terminated, list_offset);
          break;
        }
        print_address(begin, size);
        print_address(end, size);
        print_expression_tail(u, list_index, start, length, section, begin, end, vb, ve, kept);
        start += length;
        // The pair belonged to this range alone. If it stayed, a later range without views would
        // be judged by old values.
        kept = false;
        vb = ve = 0;
      }
      if (start >= section_end) {
        warn(loc_not_terminated, list_offset);
        break;
      }
    }
  }
  if (kept) out_text("Trailing view pair not used in a range");
  cur->seen_end = start;
  cur->seen_view_end = vstart;
}

// The header layout that .debug_loclists and .debug_rnglists share. It holds the fields as read;
// nothing in it has been checked against the section.
struct table_header {
  // Counted from just after the length field, so the next table starts at this one's offset plus 4
  // or 12 plus this value.
  uint64_t length;
  // 4 in the 32-bit format and 8 in the 64-bit one; it is also the width of each offset entry.
  uint32_t offset_size;
  unsigned version;
  unsigned address_size;
  unsigned segment_size;
  uint64_t offset_entries;
  const unsigned char *entries;  // first offset entry
};

// Makes no judgement on what it finds: version, length and segment size are for the callers to
// test. An offset past the section is moved to its end, so the reads start from a valid pointer.
table_header read_table_header(const loaded_debug_section *section, uint64_t offset) {
  const unsigned char *end = section->loaded_bytes + section->byte_count;
  const unsigned char *p = section->loaded_bytes + (offset < section->byte_count ? offset : section->byte_count);
  table_header h{};
  h.offset_size = 4;
  h.length = read_bounded(&p, 4, end);
  // 0xffffffff is the mark of the 64-bit format, with the real length in the next 8 bytes. The
  // whole header is therefore 12 bytes long, or 20 in the 64-bit format.
  if (h.length == 0xFFFFFFFFu) {
    h.length = read_bounded(&p, 8, end);
    h.offset_size = 8;
  }
  h.version = (unsigned)read_bounded(&p, 2, end);
  h.address_size = (unsigned)read_bounded(&p, 1, end);
  h.segment_size = (unsigned)read_bounded(&p, 1, end);
  h.offset_entries = read_bounded(&p, 4, end);
  h.entries = p;
  return h;
}

// TITLE is used as a printf format and must hold exactly one conversion, for a ptrdiff_t.
void print_offset_entries(const loaded_debug_section *section, const table_header &h, const char *title) {
  const unsigned char *end = section->loaded_bytes + section->byte_count;
  std::printf(title, (ptrdiff_t)offset_of(section, h.entries));
  const unsigned char *p = h.entries;
  // The count comes from the file and may be far larger than the section, so the end of the
  // section stops the loop as well.
  for (uint64_t i = 0; i < h.offset_entries && p < end; ++i) {
    uint64_t v = read_bounded(&p, h.offset_size, end);
    std::printf("    [%6u] %#lx\n", (unsigned)i, v);
  }
}

}  // namespace

// Prints the view pairs from *POSITION up to LIMIT and moves *POSITION past them.
// display_loc_contents calls it for views stored ahead of their list, with the list's start as
// LIMIT, and for views stored behind it, with the end of the views the list used.
void show_view_pair_list(const loaded_debug_section *section, const unsigned char **position,
                         const unit_summary *unit, const unsigned char *limit) {
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  if (limit > section_end) limit = section_end;
  unsigned size = unit->address_size;
  const unsigned char *p = *position;
  out_char('\n');
  while (p < limit) {
    uint64_t at = offset_of(section, p);
    uint64_t vb = read_uleb(&p, limit);
    // A pair cut off after its first number is not printed, but its bytes still count as read when
    // *POSITION is set.
    if (p >= limit) break;
    uint64_t ve = read_uleb(&p, limit);
    out_text("    ");
    out_hex_zero(at, 8);
    out_char(' ');
    print_view(vb, size);
    print_view(ve, size);
    out_text("location view pair\n");
  }
  out_char('\n');
  *position = p;
}

// Scans the units to learn whether a sort is needed, then goes through the units in table order,
// printing any table headers in front of a unit's lists and then the lists. Returns 0 when the
// section is empty, cannot be interpreted or has a header that stops the walk, otherwise 1.
int display_loc_contents(loaded_debug_section *section, vek *file) {
  const bool dwarf5 = std::strstr(section->name_in_use, "debug_loclists") != nullptr;
  const bool split = is_split_section(section);
  // The lists of a split DWARF 5 section are not walked, so where each one
  // ends is not known: holes, overlaps and unused bytes cannot be told.
  const bool extents_known = !(dwarf5 && split);
  if (section->byte_count == 0) {
    std::printf("\nThe %s section is empty.\n", section->name_in_use);
    return 0;
  }
  const unsigned char *section_start = section->loaded_bytes;
  const unsigned char *section_end = section_start + section->byte_count;
  if (dwarf5) {
    // Only the first header is tested here, before anything is printed. The later ones are read
    // when the walk reaches them.
    table_header h = read_table_header(section, 0);
    if (h.version != 5) {
      warn("The %s section contains corrupt or unsupported version number: %d.\n", section->name_in_use,
           (int)h.version);
      return 0;
    }
    if (h.segment_size != 0) {
      warn("The %s section contains unsupported segment selector size: %d.\n", section->name_in_use,
           (int)h.segment_size);
      return 0;
    }
  }
  // Base addresses of units and entries by index read the address table,
  // whichever display ran before.
  fetch_section_or_linked(ROW_ADDR, file);
  // The units of the section's own file: a separate debug file shown with
  // the file has lists of its own at the same offsets.
  const unit_summary_table *table = file_unit_summaries(file);
  if (!table) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name_in_use);
    return 0;
  }
  const uint32_t units = (uint32_t)table->count;
  uint32_t first = units;
  uint32_t largest = 0;
  // Covers the units taken together, not each alone: the last offset is carried from one unit to
  // the next. One step backwards anywhere makes the loop below sort every unit.
  bool ascending = true;
  uint64_t last_offset = 0, last_view = 0;
  bool any = false;
  // The lists of a split section belong to the units of .debug_info.dwo,
  // those of the others to the units of .debug_info.
  auto has_lists = [&](const unit_summary *u) { return u->num_loc_offsets != 0 && u->split == split; };
  for (uint32_t i = 0; i < units; ++i) {
    const unit_summary *u = &table->units[i];
    if (!has_lists(u)) continue;
    if (first == units) first = i;
    // Must go on after ASCENDING has turned false, because the sort buffer is sized from it.
    if (u->num_loc_offsets > largest) largest = u->num_loc_offsets;
    for (uint32_t j = 0; j < u->num_loc_offsets && ascending; ++j) {
      uint64_t off = u->loc_offsets[j], view = u->loc_views[j];
      // Offsets 0x10, 0x40, 0x20 fail at the third. Lists at the same offset are compared by their
      // view offsets.
      if (any && (off < last_offset || (off == last_offset && view < last_view))) ascending = false;
      last_offset = off;
      last_view = view;
      any = true;
    }
  }
  // Not an early return: the heading is still printed, the loop below passes over the units
  // because none has lists, and the final check still counts the unused bytes.
  if (first == units) {
    report_error("No location lists in .debug_info section!\n");
    first = 0;
  }
  uint32_t *order = nullptr;
  // One buffer, big enough for the unit with the most lists, is reused for each. It stays null
  // when no sort is needed, and later uses test for that.
  if (!ascending) order = static_cast<uint32_t *>(guarded_array_alloc(largest, sizeof(uint32_t)));

  print_section_intro(section, false);
  if (dump_reloc_at_offset(section, 0))
    out_text(" Warning: This section has relocations - addresses seen here may not be accurate.\n\n");
  const char *columns = "    Offset   Begin            End              Expression\n";
  // For a DWARF 5 section the headings come after the table headers instead.
  if (!dwarf5) out_text(columns);

  // Offset of the first table header not yet printed.
  uint64_t next_table = 0;
  bool header_walk = true;
  // Starting at the front of the section makes bytes before the first list show up as a hole,
  // unless a table header moves the cursor first.
  list_cursor cur{section_start, nullptr};
  // Cleared after the first warning about views that are not next to their list, so the warning
  // appears once per section.
  bool adjacency = true;
  int result = 1;
  for (uint32_t i = first; i < units && result; ++i) {
    unit_summary *u = &table->units[i];
    const uint32_t n = u->num_loc_offsets;
    if (!has_lists(u)) continue;
    if (order) {
      for (uint32_t j = 0; j < n; ++j) order[j] = j;
      // qsort hands the comparison function just two indexes, so the arrays they refer to are
      // passed through g_dwarf. They must be set again for each unit before its sort.
      g_dwarf.loc_order_offsets = u->loc_offsets;
      g_dwarf.loc_order_views = u->loc_views;
      std::qsort(order, n, sizeof(uint32_t), loc_index_order);
    }
    // A unit that gets here has at least one list, so element 0 exists.
    const uint64_t first_offset = u->loc_offsets[order ? order[0] : 0];
    // Prints the headers that lie before this unit's first list. If the header at 0 has length
    // 0x40, the next is at 0x44: a unit whose lists start at 0xc prints the first header, and one
    // starting at 0x50 the second.
    if (u->version == 5 && dwarf5 && header_walk && first_offset > next_table) {
      while (next_table < first_offset && next_table < section->byte_count) {
        table_header h = read_table_header(section, next_table);
        std::printf("Table at Offset %#lx\n", next_table);
        std::printf("  Length:          %#lx\n", h.length);
        std::printf("  DWARF version:   %u\n", h.version);
        std::printf("  Address size:    %u\n", h.address_size);
        std::printf("  Segment size:    %u\n", h.segment_size);
        std::printf("  Offset entries:  %u\n", (unsigned)h.offset_entries);
        if (h.segment_size != 0) {
          warn("The %s section contains an unsupported segment selector size: %d.\n", section->name_in_use,
               (int)h.segment_size);
          result = 0;
          break;
        }
        const unsigned char *after = h.entries;
        if (h.offset_entries) {
          print_offset_entries(section, h, "\n   Offset Entries starting at %#tx:\n");
          // The count is cut to what the section can hold, so AFTER stays inside it: with 20 bytes
          // left and 4-byte entries, at most 5 are skipped.
          uint64_t room = (uint64_t)(section_end - h.entries) / h.offset_size;
          after = h.entries + (h.offset_entries < room ? h.offset_entries : room) * h.offset_size;
        }
        out_char('\n');
        // The header and its offset entries count as seen; otherwise they would be reported as a
        // hole before the first list.
        cur.seen_end = after;
        uint64_t step = h.length + (h.offset_size == 8 ? 12 : 4);
        // Refuses a length that would wrap the offset. As STEP is otherwise at least 4, next_table
        // grows on each round and the loop ends.
        if (step < h.length || next_table + step < next_table || next_table + step == k_none) {
          result = 0;
          break;
        }
        next_table += step;
      }
      // The breaks above leave only the header loop; this one leaves the unit loop and still
      // reaches the free at the end.
      if (!result) break;
      out_text(columns);
    }
    uint64_t prev_offset = k_none, prev_view = k_none;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t j = order ? order[k] : k;
      const uint64_t offset = u->loc_offsets[j];
      const uint64_t view = u->loc_views[j];
      // Sorted or recorded in order, equal lists are neighbours, so comparing with the previous
      // one is enough to show a list once. The same offset with other views is shown again.
      if (k > 0 && offset == prev_offset && view == prev_view) continue;
      prev_offset = offset;
      prev_view = view;
      // An offset past the section is replaced by its end so that no invalid pointer is formed;
      // the warning comes further down.
      const unsigned char *start = offset < section->byte_count ? section_start + offset : section_end;
      const unsigned char *vstart = nullptr;
      if (view != k_none) vstart = view < section->byte_count ? section_start + view : section_end;

      bool views_first = false;
      if (vstart && vstart < start) {
        // The list printer reads its views from the unmoved view start; this
        // walk only shows the pairs that come before the list.
        const unsigned char *views_end = vstart;
        show_view_pair_list(section, &views_end, u, start);
        // Views that begin right where the last list ended close the gap, so the cursor moves
        // behind them before the hole check.
        if (vstart == cur.seen_end) cur.seen_end = views_end;
        views_first = true;
      }
      // With the cursor at 0x30, a list at 0x38 leaves the hole [0x30 - 0x38]. If views come
      // first, the hole is reported as ending where they start.
      if (extents_known && cur.seen_end < start)
        warn("There is a hole [%#tx - %#lx] in %s section.\n", (ptrdiff_t)offset_of(section, cur.seen_end),
             views_first ? view : offset, section->name_in_use);
      else if (extents_known && start < cur.seen_end)
        warn("There is an overlap [%#tx - %#lx] in %s section.\n", (ptrdiff_t)offset_of(section, cur.seen_end),
             offset, section->name_in_use);
      // Done before the offset checks below, so a refused list also moves the cursor and the same
      // gap is not reported again for the next one.
      cur.seen_end = start;

      if (offset >= section->byte_count) {
        warn("Offset %#lx is bigger than %s section size.\n", offset, section->name_in_use);
        continue;
      }
      if (view != k_none && view >= section->byte_count) {
        warn("View Offset %#lx is bigger than %s section size.\n", view, section->name_in_use);
        continue;
      }
      if (dwarf5 && split)
        warn("DWO is not yet supported.\n");
      else if (dwarf5)
        show_loclists_list(section, table, i, j, start, vstart, &cur);
      else if (split)
        show_loc_dwo_list(section, table, i, j, start, vstart, &cur);
      else
        show_loc_list(section, table, i, j, start, vstart, &cur);

      // The other layout, with the views right behind their list. The printer already used these
      // pairs beside their ranges; here they are listed as data, and the cursor moves past them so
      // that they do not count as a hole.
      if (vstart && vstart == cur.seen_end && cur.seen_view_end) {
        const unsigned char *p = cur.seen_end;
        show_view_pair_list(section, &p, u, cur.seen_view_end);
        cur.seen_end = p;
      } else if (adjacency && vstart && cur.seen_view_end != start) {
        // Reached when the views neither begin where the list ended nor stop where it starts.
        warn("Hole and overlap detection requires adjacent view lists and loclists.\n");
        adjacency = false;
      }
    }
  }
  // What lies behind the last list read. Left out after a stopped header walk, when the rest was
  // not visited.
  if (result && extents_known && cur.seen_end < section_end) {
    long unused = (long)(section_end - cur.seen_end);
    if (unused == 1)
      warn("There is %ld unused byte at the end of section %s\n", unused, section->name_in_use);
    else
      warn("There are %ld unused bytes at the end of section %s\n", unused, section->name_in_use);
  }
  if (result) out_char('\n');
  // Still null when the lists needed no sort, which free accepts.
  std::free(order);
  return result;
}

// Prints one header and moves *TABLE_OFFSET to the next table. When the length is refused, both
// outputs keep their values, and the caller's walk takes the unmoved offset as its signal to stop.
void show_rnglists_table_header(const loaded_debug_section *section, uint64_t *table_offset,
                                uint32_t *offset_size) {
  const uint64_t size = section->byte_count;
  const uint64_t at = *table_offset;
  table_header h = read_table_header(section, at);
  const uint64_t field = h.offset_size == 8 ? 12 : 4;
  // The bytes behind the length field, or 0 when not even that fits. A table at 0x40 in a section
  // of 0x50 bytes leaves 0x50 - 0x40 - 4 = 12.
  uint64_t remainder = at < size && size - at > field ? size - at - field : 0;
  if (h.length > remainder) {
    // A relocation on the length field means the stored value need not be the final one, so the
    // rest of the section is taken as the length.
    if (!dump_reloc_at_offset(section, at)) {
      warn("The length field (%#lx) in the debug_rnglists header is wrong - the section is too small\n", h.length);
      return;
    }
    h.length = remainder;
  }
  *table_offset = at + field + h.length;
  *offset_size = h.offset_size;
  std::printf(" Table at Offset: %#lx:\n", at);
  std::printf("  Length:          %#lx\n", h.length);
  std::printf("  DWARF version:   %u\n", h.version);
  std::printf("  Address size:    %u\n", h.address_size);
  std::printf("  Segment size:    %u\n", h.segment_size);
  std::printf("  Offset entries:  %u\n", (unsigned)h.offset_entries);
  // The offset has already moved on, so the returns here and below only leave out the offset
  // entries; the walk can go on with the next table.
  if (h.segment_size != 0) {
    warn("The %s section contains unsupported segment selector size: %d.\n", section->name_in_use,
         (int)h.segment_size);
    return;
  }
  if (h.version < 5) {
    warn("Only DWARF version 5+ debug_rnglists info is currently supported.\n");
    return;
  }
  if (h.offset_entries) print_offset_entries(section, h, "\n   Offsets starting at %#tx:\n");
}

namespace {

// Ties a list to its unit, because the lists of many units are sorted together and each needs its
// own unit's address size and base.
struct range_entry {
  uint64_t offset;  // first: range_entry_order compares it
  const unit_summary *unit;
};

// DWARF 2-4 .debug_ranges; returns where the list ended.
const unsigned char *show_ranges_list(const loaded_debug_section *section, const unit_summary *u,
                                      const unsigned char *start) {
  // The caller has checked that the address size is 2 to 8 and that START is not past the section.
  // A start at the very end prints nothing.
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  const unsigned size = u->address_size;
  const uint64_t mask = width_mask(size);
  const uint64_t list_offset = offset_of(section, start);
  uint64_t base = u->base_address;
  while (start < section_end) {
    uint64_t begin = read_bounded(&start, size, section_end);
    // The section ended after the first word, so there is no second one to pair it with.
    if (start >= section_end) break;
    uint64_t end = (uint64_t)read_bounded_signed(&start, size, section_end);
    out_text("    ");
    // Each line of a list repeats the offset where the list starts, not that of the entry.
    out_hex_zero(list_offset, 8);
    out_char(' ');
    if (begin == 0 && end == 0) {
      out_text("<End of list>\n");
      break;
    }
    // END was read with its sign extended, so both words are compared under the mask. At size 4,
    // the words 0xffffffff and 0x8000 make 0x8000 the base of the ranges that follow.
    if ((begin & mask) == mask && (end & mask) != mask) {
      print_address(begin, size);
      print_address(end, size);
      out_text("(base address)\n");
      base = end;
      continue;
    }
    print_address(base + begin, size);
    // Printed without the space that print_address adds, since the notes below bring their own.
    std::printf("%0*lx", (int)(2 * size), (base + end) & mask);
    if (begin == end)
      out_text(" (start == end)");
    else if (end < begin)
      out_text(" (start > end)");
    out_char('\n');
  }
  return start;
}

// DWARF 5 .debug_rnglists; returns where the list ended.
const unsigned char *show_rnglists_list(const loaded_debug_section *section, const unit_summary *u,
                                        const unsigned char *start) {
  const unsigned char *section_end = section->loaded_bytes + section->byte_count;
  const unsigned size = u->address_size;
  const uint64_t list_offset = offset_of(section, start);
  uint64_t base = u->base_address;
  // The loop would not run at all here. Returning at once gives the warning and leaves START as
  // the end of the list.
  if (start >= section_end) {
    warn("Range list starting at offset %#lx is not terminated.\n", list_offset);
    return start;
  }
  while (start < section_end) {
    out_text("    ");
    out_hex_zero(offset_of(section, start), 8);
    out_char(' ');
    unsigned kind = *start++;
    uint64_t begin = 0, end = 0;
    switch (kind) {
      case 0:
        out_text("<End of list>\n");
        // Leaves the function rather than the loop, because running out of the loop is what leads
        // to the warning about a missing terminator.
        return start;
      case 1: {
        uint64_t index = read_uleb(&start, section_end);
        base = indexed_address(u, index);
        print_address(index, size);
        out_text("(base address index) ");
        print_address(base, size);
        out_text("(base address)\n");
        continue;
      }
      case 2:
      case 3:
      case 4:
        read_bounds(kind, u, base, &start, section_end, &begin, &end);
        break;
      // From 5 on the numbers differ from those of location lists: a new base is 5 here and 6
      // there, and the two address forms are 6 and 7 here, 7 and 8 there.
      case 5:
        base = read_bounded(&start, size, section_end);
        print_address(base, size);
        out_text("(base address)\n");
        continue;
      case 6:
        begin = read_bounded(&start, size, section_end);
        end = read_bounded(&start, size, section_end);
        break;
      case 7:
        begin = read_bounded(&start, size, section_end);
        end = begin + read_uleb(&start, section_end);
        break;
      // The size of the operands is not known, so the rest of the list cannot be read.
      default:
        report_error("Invalid range list entry type %d\n", (int)kind);
        return start;
    }
    print_address(begin, size);
    print_address(end, size);
    if (begin == end)
      out_text(" (start == end)");
    else if (end < begin)
      out_text(" (start > end)");
    out_char('\n');
  }
  // Only reached by running into the section's end, as the terminator and an unknown kind return
  // earlier.
  warn("Range list starting at offset %#lx is not terminated.\n", list_offset);
  return start;
}

}  // namespace

// Gathers the range lists of the matching units into one array, sorts it by offset and prints each
// list once, with table headers in between for DWARF 5. Returns 0 when the section is empty or
// there are no unit summaries, otherwise 1.
int display_debug_ranges(loaded_debug_section *section, vek *file) {
  const bool dwarf5 = std::strstr(section->name_in_use, "debug_rnglists") != nullptr;
  if (section->byte_count == 0) {
    std::printf("\nThe %s section is empty.\n", section->name_in_use);
    return 0;
  }
  print_section_intro(section, false);
  fetch_section_or_linked(ROW_ADDR, file);
  const unit_summary_table *table = file_unit_summaries(file);
  if (!table) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name_in_use);
    return 0;
  }
  const uint32_t units = (uint32_t)table->count;
  const bool split = is_split_section(section);
  // Both passes below use this same filter, which is what makes the count and the filled entries
  // agree. A version 4 unit belongs to .debug_ranges, a version 5 unit to .debug_rnglists.
  auto belongs = [&](const unit_summary *u) {
    return u->split == split && (dwarf5 ? u->version >= 5 : u->version <= 4);
  };
  uint64_t count = 0;
  for (uint32_t i = 0; i < units; ++i)
    if (belongs(&table->units[i])) count += table->units[i].range_count;
  if (count == 0) {
    out_text("No range lists referenced by .debug_info section.\n");
    return 1;
  }
  auto *entries = static_cast<range_entry *>(guarded_array_alloc(count, sizeof(range_entry)));
  uint64_t filled = 0;
  for (uint32_t i = 0; i < units; ++i) {
    const unit_summary *u = &table->units[i];
    if (!belongs(u)) continue;
    for (uint32_t j = 0; j < u->range_count; ++j) {
      // Stops the program rather than write past the array, should the two passes disagree.
      if (filled >= count) {
        std::fflush(stdout);
        std::fprintf(stderr, "display_debug_ranges: range list count out of step with its units\n");
        std::abort();
      }
      entries[filled++] = range_entry{u->range_offsets[j], u};
    }
  }
  // Brings lists with the same offset together, so that remembering the last offset printed is
  // enough to skip repeats.
  std::qsort(entries, count, sizeof(range_entry), range_entry_order);
  if (g_dwarf.extra_checks && entries[0].offset != 0)
    warn("Range lists in %s section start at %#lx\n", section->name_in_use, entries[0].offset);
  out_char('\n');
  if (!dwarf5) out_text("    Offset   Begin    End\n");

  const unsigned char *section_start = section->loaded_bytes;
  uint64_t next_table = 0;
  uint32_t offset_size = 4;
  bool header_walk = dwarf5;
  // Null until a list has been printed, so the hole and overlap check starts with the second one.
  const unsigned char *last_end = nullptr;
  uint64_t last_offset = k_none;
  // Walks table headers up to `target`; a header that refuses its length
  // stops the walk for the rest of the section.
  auto walk_headers = [&](uint64_t target) {
    bool shown = false;
    while (header_walk && next_table < target) {
      uint64_t before = next_table;
      show_rnglists_table_header(section, &next_table, &offset_size);
      // A refused header leaves the offset where it was; without this test the loop would read the
      // same header forever.
      if (next_table <= before) {
        header_walk = false;
        break;
      }
      shown = true;
    }
    return shown;
  };
  for (uint64_t i = 0; i < count; ++i) {
    const range_entry &e = entries[i];
    const unit_summary *u = e.unit;
    // The list printers do not check the size themselves. Only this entry is skipped.
    if (u->address_size < 2 || u->address_size > 8) {
      warn("Corrupt pointer size (%d) in debug entry at offset %#lx\n", (int)u->address_size, u->unit_offset);
      continue;
    }
    // An offset equal to the section's size is let through; both printers cope with an empty rest.
    if (e.offset > section->byte_count) {
      warn("Corrupt offset (%#lx) in range entry %u\n", e.offset, (unsigned)i);
      continue;
    }
    // Headers in front of this list are printed first, and the column headings are repeated after
    // them.
    if (dwarf5 && walk_headers(e.offset < section->byte_count ? e.offset : section->byte_count))
      out_text("    Offset   Begin    End\n");
    // Units that share a list see it printed once, with the address size and base of the entry
    // that sorted first.
    if (e.offset == last_offset) continue;
    const unsigned char *start = section_start + e.offset;
    if (g_dwarf.extra_checks && last_end) {
      if (last_end < start)
        warn("There is a hole [%#tx - %#tx] in %s section.\n", (ptrdiff_t)offset_of(section, last_end),
             (ptrdiff_t)e.offset, section->name_in_use);
      else if (start < last_end)
        warn("There is an overlap [%#tx - %#tx] in %s section.\n", (ptrdiff_t)offset_of(section, last_end),
             (ptrdiff_t)e.offset, section->name_in_use);
    }
    last_offset = e.offset;
    last_end = dwarf5 ? show_rnglists_list(section, u, start) : show_ranges_list(section, u, start);
  }
  // Prints the headers behind the last list, which no list offset led to.
  if (dwarf5) walk_headers(section->byte_count);
  out_char('\n');
  std::free(entries);
  return 1;
}

// Collects the address tables that units refer to, sorts them by base and prints each up to its
// end. Returns 0 when the section is empty, there are no unit summaries or a table is found
// corrupt, otherwise 1.
int display_addr_contents(loaded_debug_section *section, vek *file) {
  if (section->byte_count == 0) {
    std::printf("\nThe %s section is empty.\n", section->name_in_use);
    return 0;
  }
  const unit_summary_table *table = file_unit_summaries(file);
  if (!table) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->name_in_use);
    return 0;
  }
  print_section_intro(section, false);
  const uint32_t units = (uint32_t)table->count;
  // One place more than there are units, for the sentinel.
  auto **list = static_cast<unit_summary **>(guarded_array_alloc((uint64_t)units + 1, sizeof(unit_summary *)));
  uint32_t n = 0;
  for (uint32_t i = 0; i < units; ++i) {
    unit_summary *u = &table->units[i];
    // A split unit shares the table of its skeleton.
    if (u->addr_base == k_no_base || u->split) continue;
    // Keeps each base inside the section, so the pointers made from it below are valid.
    if (u->addr_base >= section->byte_count) {
      warn("Corrupt address base (%#lx) found in debug section %u\n", u->addr_base, i);
      continue;
    }
    list[n++] = u;
  }
  unit_summary sentinel{};
  // The kept bases are smaller than the section's size, so this one sorts last. It gives the last
  // table without a header an end to run to.
  sentinel.addr_base = section->byte_count;
  list[n++] = &sentinel;
  std::qsort(list, n, sizeof(unit_summary *), addr_base_order);

  const unsigned char *start = section->loaded_bytes;
  const unsigned char *section_end = start + section->byte_count;
  // The end of the previous table, which is where the next DWARF 5 header is expected.
  const unsigned char *position = start;
  int result = 1;
  // Stops before the sentinel, which is only looked at as the next neighbour.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const unit_summary *u = list[i];
    std::printf("  For compilation unit at offset %#lx:\n", u->unit_offset);
    out_text("\tIndex\tAddress\n");
    const unsigned char *entries = start + u->addr_base;
    const unsigned char *table_end;
    unsigned entry_size;
    // These tables have no header: one runs to the next base, and the entry size comes from the
    // unit.
    if (u->version <= 4) {
      table_end = start + list[i + 1]->addr_base;
      position = table_end;
      entry_size = u->address_size;
    } else {
      // The base points at the first entry, so the header fills the space since the previous
      // table. It is 4 + 2 + 1 + 1 = 8 bytes, or 12 + 2 + 1 + 1 = 16 with a 64-bit length.
      ptrdiff_t header = entries - position;
      if (header != 8 && header != 16) {
        warn("Corrupt %s section: expecting header size of 8 or 16, but found %zd instead\n",
             section->name_in_use, (ssize_t)header);
        result = 0;
        break;
      }
      const unsigned char *p = position;
      uint64_t length = read_bounded(&p, 4, section_end);
      if (length == 0xFFFFFFFFu) length = read_bounded(&p, 8, section_end);
      // The length counts from behind its own field. It must reach at least to the first entry and
      // stay in the section. For a table at 0 with entries at 8, a length of 0x24 ends it at 0x28,
      // which leaves four 8-byte entries.
      if (length > (uint64_t)(section_end - p) || length < (uint64_t)(entries - p)) {
        warn("Corrupt %s section: unit_length field of %#lx is invalid\n", section->name_in_use, length);
        result = 0;
        break;
      }
      table_end = p + length;
      position = table_end;
      // Another version is only reported; the entries are still printed.
      unsigned version = (unsigned)read_bounded(&p, 2, entries);
      if (version != 5)
        warn("Corrupt %s section: expecting version number 5 in header but found %d instead\n",
             section->name_in_use, (int)version);
      entry_size = 0;
      if (p < entries) {
        unsigned address_size = (unsigned)read_bounded(&p, 1, entries);
        unsigned segment_size = (unsigned)read_bounded(&p, 1, entries);
        entry_size = address_size + segment_size;
      }
    }
    // A size of 0 would keep the loop below from moving on, and more than 8 bytes do not fit the
    // value. Breaking instead of returning lets the list be freed.
    if (entry_size < 1 || entry_size > 8) {
      warn("Corrupt %s section: address size (%x) is wrong\n", section->name_in_use, entry_size);
      result = 0;
      break;
    }
    const unsigned char *p = entries;
    int index = 0;
    // Bytes left at the end that do not fill an entry are not printed.
    while (p < table_end && (uint64_t)(table_end - p) >= entry_size) {
      uint64_t v = read_bounded(&p, entry_size, table_end);
      out_char('\t');
      out_sdec(index++);
      out_text(":\t");
      out_hex_zero(v & width_mask(entry_size), (int)(2 * entry_size));
      out_char('\n');
    }
  }
  out_char('\n');
  std::free(list);
  return result;
}
