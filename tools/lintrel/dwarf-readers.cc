// The readers the DWARF displays share: LEB128 numbers with their two
// failure bits, bounded fixed-size fields, the lookups that turn an index or
// an offset into an address or a string, and the printers of byte blocks.
//
// Every read goes through the library's bounded reader over [position, end);
// what lies outside reads as 0 or gives a placeholder text, and the caller
// goes on. Strings are returned in place: a loaded section carries one NUL
// byte past its end, and every string handed out is checked to end inside
// the section.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "tools/lintrel/textscan.h"
#include "util/basic.h"
#include "util/reader.h"


// A zero status means a whole number that fits in 64 bits. Both length and status may be null. The
// bytes 80 01 read unsigned give 128 with a length of 2.
uint64_t leb128_decode(const unsigned char *data, const unsigned char *end, bool is_signed, uint32_t *length,
                       int *status) {
  vek_reader r = dwarf_reader(data, end);
  int state;
  const uint64_t value = vek_reader_leb_checked(&r, is_signed, &state);
  // A number cut by the end has taken every byte up to it.
  if (length) *length = (uint32_t)r.off;
  if (status) *status = state;
  return value;
}

// Truncation takes precedence when both bits are set, so one number gives at most one message; a
// status of 0 prints nothing.
void report_leb_status(int status) {
  if (status & VEK_LEB_TRUNCATED)
    report_error("end of data encountered whilst reading LEB\n");
  else if (status & VEK_LEB_TOO_LARGE)
    report_error("read LEB value is too large to store in destination variable\n");
}

// A value over 32 bits is reported and then cut to its low half, so 0x100000005 comes back as 5.
uint32_t read_uleb32(const unsigned char **p, const unsigned char *end) {
  const uint64_t v = read_uleb(p, end);
  if (v > 0xffffffffu) report_error("read LEB value is too large to store in destination variable\n");
  return (uint32_t)v;
}

namespace {

// NUL within [s, end)?
bool ends_inside(const unsigned char *s, const unsigned char *end) {
  // The order matters: with s at or past end the subtraction would turn into a huge size for
  // memchr.
  return s < end && std::memchr(s, 0, (size_t)(end - s)) != nullptr;
}

}  // namespace

// The position moves before any failure is reported and moves on failure too, so a truncated
// number leaves *p at end and a loop over the data still makes progress.
uint64_t read_uleb_long(const unsigned char **p, const unsigned char *end) {
  const unsigned char *q = *p;
  uint32_t len;
  int status;
  uint64_t v = leb128_decode(q, end, false, &len, &status);
  *p = q + len;
  report_leb_status(status);
  return v;
}

// The decoder hands back the sign-extended bits as unsigned and the cast restores the sign: the
// single byte 7f gives -1.
int64_t read_sleb(const unsigned char **p, const unsigned char *end) {
  uint32_t len;
  int status;
  uint64_t v = leb128_decode(*p, end, true, &len, &status);
  *p += len;
  report_leb_status(status);
  return (int64_t)v;
}

namespace {

// The common widths as constants, so that the reads unroll.
inline uint64_t read_width(vek_reader *r, unsigned n) {
  // The default serves the remaining widths, among them the 3, 5, 6 or 7 bytes left when a bounded
  // field is cut short by the end.
  switch (n) {
    case 1:
      return vek_reader_fixed(r, 1);
    case 2:
      return vek_reader_fixed(r, 2);
    case 4:
      return vek_reader_fixed(r, 4);
    case 8:
      return vek_reader_fixed(r, 8);
    default:
      return vek_reader_fixed(r, n);
  }
}

}  // namespace

// Nothing here checks a section end: the caller must know that n bytes are present at p. The
// caller's position is not moved.
uint64_t read_field(const unsigned char *p, unsigned n) {
  vek_reader r = dwarf_reader(p, p + n);
  return read_width(&r, n);
}

// A field cut by the end yields the value of the bytes that are there: a 4-byte read with 2 left
// takes 2 and puts *p at end, and the next call returns 0 without moving. A width over 8 is
// reported and handled as 8, so the position then moves by at most 8.
uint64_t read_bounded_slow(const unsigned char **p, unsigned n, const unsigned char *end) {
  if (*p >= end) return 0;
  if (n > 8) {
    report_error("internal error: attempt to read %d bytes of data in to %d sized variable", (int)n, 8);
    n = 8;
  }
  uint64_t left = (uint64_t)(end - *p);
  unsigned k = left < n ? (unsigned)left : n;
  vek_reader r = dwarf_reader(*p, *p + k);
  const uint64_t v = read_width(&r, k);
  *p += k;
  return v;
}

// Same bounds as read_bounded_slow, but the signed read is given the shortened width k, not the
// width n that was asked for.
int64_t read_bounded_signed(const unsigned char **p, unsigned n, const unsigned char *end) {
  if (*p >= end) return 0;
  if (n > 8) {
    report_error("internal error: attempt to read %d bytes of data in to %d sized variable", (int)n, 8);
    n = 8;
  }
  uint64_t left = (uint64_t)(end - *p);
  unsigned k = left < n ? (unsigned)left : n;
  vek_reader r = dwarf_reader(*p, *p + k);
  int64_t v = vek_reader_sfixed(&r, k);
  *p += k;
  return v;
}

// The length is stored before the status is looked at, so the caller can step past a bad number;
// in that case the message stands in place of the value.
void print_leb_value(const unsigned char *data, uint32_t *length, const unsigned char *end, bool is_signed) {
  int status;
  uint64_t v = leb128_decode(data, end, is_signed, length, &status);
  if (status) {
    report_leb_status(status);
    return;
  }
  if (is_signed)
    std::printf("%ld", (int64_t)v);
  else
    std::printf("%lu", v);
}

// The offset is in bytes and already scaled, not an index. A failure returns 0, which a caller
// cannot tell from a stored address of 0 except by the warning.
uint64_t fetch_indexed_address(uint64_t offset, uint64_t size) {
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_ADDR];
  if (!s->loaded_bytes) {
    warn("Cannot fetch indexed address: the .debug_addr section is missing\n");
    return 0;
  }
  if (!vek_fits(offset, size, s->byte_count)) {
    warn("Offset into section %s too big: %#lx\n", s->name_in_use, offset);
    return 0;
  }
  const unsigned char *p = s->loaded_bytes + offset;
  return read_bounded(&p, (unsigned)size, s->loaded_bytes + s->byte_count);
}

// Entries count from base, so base is used twice: to find the entry and to turn its value into a
// section offset. With base 12, index 3 and 4-byte entries, the entry is read at 24; if it holds
// 0x40 the result is 0x4c. Failures return all ones, since 0 could be a real offset.
uint64_t read_offset_table_entry(uint64_t index, uint32_t row, uint64_t base, uint64_t entry_size) {
  const loaded_debug_section *s = &g_dwarf_file.rows[row];
  if (!s->loaded_bytes) {
    warn("Unable to locate %s section\n", s->plain_name);
    return ~(uint64_t)0;
  }
  if (s->byte_count < 4) {
    warn("Section %s is too small to contain an value indexed from another section!\n", s->name_in_use);
    return ~(uint64_t)0;
  }
  uint64_t offset = base + index * entry_size;
  // The division finds a product that wrapped, and the comparison with base finds a sum that
  // wrapped. The test of entry_size must come first to keep the division from dividing by zero.
  bool overflow = (entry_size && index > ~(uint64_t)0 / entry_size) || offset < base;
  if (overflow || !vek_fits(offset, entry_size, s->byte_count)) {
    warn("Offset of %#lx is too big for section %s\n", offset, s->name_in_use);
    return ~(uint64_t)0;
  }
  const unsigned char *p = s->loaded_bytes + offset;
  return read_bounded(&p, (unsigned)entry_size, s->loaded_bytes + s->byte_count) + base;
}

// Only the text from the last dot counts: ".debug_info.dwo" gives ".dwo", while ".debug_info"
// gives itself and does not match.
bool is_split_section(const loaded_debug_section *section) {
  const char *dot = std::strrchr(section->name_in_use, '.');
  return dot && std::strcmp(dot, ".dwo") == 0;
}

// A unit that is not split gets its recorded base unchanged, even when that is 0.
uint64_t list_table_base(const unit_summary *u, const package_unit_set *set, bool split, bool ranges) {
  const uint64_t base = ranges ? u->rnglists_base : u->loclists_base;
  if (!split) return base;
  // A split unit carries no DW_AT_loclists_base or DW_AT_rnglists_base: its
  // offsets count from the first entry of the one table in its contribution
  // to the .dwo section, right after that table's header (DWARF 5 sections
  // 7.29 and 7.28). The package index read here (version 2) gives the
  // contribution of location lists only; it has no range-list column.
  const uint64_t contribution = set && !ranges ? set->section_offsets[5] : 0;
  // A base of 0 stands for an absent one and is replaced by the header size, 12 bytes with 4-byte
  // offsets and 20 with 8-byte ones. A contribution at 0x100 with 4-byte offsets thus gives 0x10c.
  return contribution + (base ? base : u->offset_size == 8 ? 20 : 12);
}

// Two steps: the index selects an entry in the offsets section, and that entry is the position of
// the text in the strings section. With index 3, 4-byte entries, no set and base 8, the entry is
// read at 20. The result is never null; a failure gives a placeholder that can be printed like a
// name.
const char *indexed_string_lookup(uint64_t index, const package_unit_set *set, uint32_t offset_size, bool split,
                                  uint64_t base) {
  const loaded_debug_section *offsets = &g_dwarf_file.rows[split ? ROW_STR_OFFSETS_DWO : ROW_STR_OFFSETS];
  const loaded_debug_section *strings = &g_dwarf_file.rows[split ? ROW_STR_DWO : ROW_STR];
  if (!offsets->loaded_bytes)
    return split ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";
  if (!strings->loaded_bytes) return split ? "<no .debug_str.dwo section>" : "<no .debug_str section>";
  uint64_t offset = index * offset_size;
  bool bad = offset_size && index > ~(uint64_t)0 / offset_size;
  // Each addition is checked for wrapping by itself, because a wrapped sum could land back inside
  // the section and pass the size test below. After a failure the offset serves only the warning.
  if (!bad && set) {
    uint64_t next = offset + set->section_offsets[6];
    bad = next < offset;
    offset = next;
  }
  if (!bad) {
    uint64_t next = offset + base;
    bad = next < offset;
    offset = next;
  }
  if (bad || !vek_fits(offset, offset_size, offsets->byte_count)) {
    warn("string index of %lu converts to an offset of %#lx which is too big for section %s\n", index, offset,
         strings->name_in_use);
    return "<string index too big>";
  }
  const unsigned char *p = offsets->loaded_bytes + offset;
  uint64_t str_offset = read_bounded(&p, offset_size, offsets->loaded_bytes + offsets->byte_count);
  // An offset equal to the size is refused too, as no byte of the section lies there.
  if (str_offset >= strings->byte_count) {
    warn("indirect offset too big: %#lx\n", str_offset);
    return "<indirect index offset is too big>";
  }
  const unsigned char *s = strings->loaded_bytes + str_offset;
  if (!ends_inside(s, strings->loaded_bytes + strings->byte_count)) return "<no NUL byte at end of section>";
  return reinterpret_cast<const char *>(s);
}

// Any row other than ROW_LINE_STR is worded as .debug_str in the placeholders and warnings.
const char *section_string_at(uint32_t row, uint64_t offset) {
  const loaded_debug_section *s = &g_dwarf_file.rows[row];
  bool line = row == ROW_LINE_STR;
  if (!s->loaded_bytes) return line ? "<no .debug_line_str section>" : "<no .debug_str section>";
  if (offset >= s->byte_count) {
    if (line)
      warn("DW_FORM_line_strp offset too big: %#lx\n", offset);
    else
      warn("DW_FORM_strp offset too big: %#lx\n", offset);
    return "<offset is too big>";
  }
  const unsigned char *p = s->loaded_bytes + offset;
  if (!ends_inside(p, s->loaded_bytes + s->byte_count))
    return line ? "<no NUL byte at end of .debug_line_str section>" : "<no NUL byte at end of .debug_str section>";
  return reinterpret_cast<const char *>(p);
}

// Without a separate file the placeholder comes back at once, with no warning.
const char *alt_string_lookup(const loaded_debug_section *section, uint64_t offset) {
  if (!g_dwarf_file.first_separate_info) return "<no links available>";
  // Only the alternate file of the value's own file answers: the first
  // separate file with a long enough .debug_str is as often the debug file
  // of the program as its alternate file.
  const vek *holder = section && section->source_handle ? section->source_handle : g_dwarf_file.examined_file;
  vek *alternate = holder ? alternate_file_of(holder) : nullptr;
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_ALT_STR];
  // The order of the tests matters: the fetch fills the row for this alternate file, and the row's
  // size means something for this lookup only after the fetch has succeeded.
  if (alternate && dump_fetch_debug_section(ROW_ALT_STR, alternate) && offset < s->byte_count) {
    const unsigned char *p = s->loaded_bytes + offset;
    if (!ends_inside(p, s->loaded_bytes + s->byte_count)) return "<no NUL byte at end of alt .debug_str section>";
    return reinterpret_cast<const char *>(p);
  }
  warn("DW_FORM_GNU_strp_alt offset (%#lx) too big or no string sections available\n", offset);
  return "<offset is too big>";
}

// A limit of (size_t)-1 means no limit, and the text must then end in a NUL. Control characters
// come out in caret form; bytes from 0x80 up pass unchanged.
void print_file_string(const char *text, size_t limit) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  // Most names hold no control character: measured and written at once.
  size_t length = limit == (size_t)-1 ? std::strlen(text) : strnlen(text, limit);
  if (!textscan_special(s, length, false)) {
    out_bytes(s, length);
    return;
  }
  size_t i = 0;
  // The limit is tested before the byte, so a text that fills its field without a NUL is not read
  // past it.
  while (i < limit && s[i]) {
    size_t run = i;
    while (run < limit && s[run] >= 0x20 && s[run] != 0x7f) ++run;
    if (run > i) out_bytes(s + i, run - i);
    i = run;
    // The run ends at the limit, a NUL or a control character, and only the last is printed here:
    // 0x0a + 0x40 is 'J', so a newline shows as ^J.
    if (i < limit && s[i]) {
      out_char('^');
      out_char((char)(s[i] + 0x40));
      ++i;
    }
  }
}

// The length printed is the one claimed, while the bytes stop at end: a claim of 10 with 4 left
// prints 10, then 4 bytes, and returns end.
const unsigned char *print_byte_block(const unsigned char *data, uint64_t length, const unsigned char *end,
                                      char delimiter) {
  out_char(delimiter);
  out_udec(length);
  out_text(" byte block: ");
  if (end < data) return end;
  uint64_t left = (uint64_t)(end - data);
  uint64_t n = length < left ? length : left;
  for (uint64_t i = 0; i < n; ++i) {
    out_hex(data[i]);
    out_char(' ');
  }
  return data + n;
}

// The first argument is the number of columns already used on an 80-column line, at most 80 since
// the subtraction is unsigned. Each byte takes 3 columns: after 20 columns the limit is 20, so 19
// bytes stay on the line and 20 start a new one.
void print_hex_bytes(uint32_t printed, const unsigned char *data, uint64_t length) {
  uint64_t limit = (80u - printed) / 3u;
  if (g_dwarf.wide_output || length < limit) {
    for (uint64_t i = 0; i < length; ++i) std::printf(" %02x", data[i]);
    return;
  }
  for (uint64_t i = 0; i < length; ++i) {
    // 26 bytes fill 78 columns. The break at i = 0 leaves the current line before the first row.
    if (i % 26 == 0) std::putchar('\n');
    std::printf(" %02x", data[i]);
  }
}

// The size must not be 0, as it divides. Refusing counts from the quotient up keeps count * size
// from wrapping to a small block: for size 8 the first refused count is 0x1fffffffffffffff.
void *guarded_array_alloc(uint64_t count, uint64_t size) {
  if (count >= ~(uint64_t)0 / size) {
    // Flushing first keeps the output printed so far ahead of the message.
    std::fflush(stdout);
    std::fprintf(stderr, "Attempt to allocate an array with an excessive number of elements: %#lx\n", count);
    util_exit(1);
  }
  return mem_alloc_or_die(count * size);
}

// Null reports an excessive count alone; running out of memory is left to mem_alloc_or_die.
void *guarded_array_alloc_or_null(uint64_t count, uint64_t size) {
  if (count >= ~(uint64_t)0 / size) return nullptr;
  return mem_alloc_or_die(count * size);
}

void *guarded_array_realloc(void *block, uint64_t count, uint64_t size) {
  if (count >= ~(uint64_t)0 / size) {
    report_error("Attempt to re-allocate an array with an excessive number of elements: %#lx\n", count);
    util_exit(1);
  }
  return mem_realloc_or_die(block, count * size);
}

void *guarded_array_calloc(uint64_t count, uint64_t size) {
  if (count >= ~(uint64_t)0 / size) {
    report_error("Attempt to allocate a zero'ed array with an excessive number of elements: %#lx\n", count);
    util_exit(1);
  }
  return mem_calloc_or_die(count, size);
}

// Sorts indexes, not the values: offsets {0x30, 0x10, 0x10} with views {0, 2, 1} give the order 2,
// 1, 0. Both arrays in g_dwarf must be in place during the sort and cover every index.
int loc_index_order(const void *a, const void *b) {
  uint32_t i = *static_cast<const uint32_t *>(a);
  uint32_t j = *static_cast<const uint32_t *>(b);
  if (g_dwarf.loc_order_offsets[i] != g_dwarf.loc_order_offsets[j])
    return g_dwarf.loc_order_offsets[i] < g_dwarf.loc_order_offsets[j] ? -1 : 1;
  if (g_dwarf.loc_order_views[i] != g_dwarf.loc_order_views[j])
    return g_dwarf.loc_order_views[i] < g_dwarf.loc_order_views[j] ? -1 : 1;
  return 0;
}

// Three-way: a difference cut to 32 bits orders bases 2 GiB apart wrongly.
int addr_base_order(const void *a, const void *b) {
  // The sorted elements are pointers to units, hence the double indirection.
  const unit_summary *x = *static_cast<const unit_summary *const *>(a);
  const unit_summary *y = *static_cast<const unit_summary *const *>(b);
  if (x->addr_base != y->addr_base) return x->addr_base < y->addr_base ? -1 : 1;
  return 0;
}

// The key is the first 8 bytes of each element, copied out so that no alignment is needed;
// whatever follows them does not affect the order.
int range_entry_order(const void *a, const void *b) {
  uint64_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}
