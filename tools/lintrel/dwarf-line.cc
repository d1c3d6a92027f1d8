// Line-number programs (.debug_line, .debug_line.dwo; DWARF 5 section 6.2):
// the raw view (-Wl), an annotated listing of every header field, table
// entry and opcode, and the decoded view (-WL), the line table as rows of
// file, line, address, view and statement flag.
//
// Both views read each unit through one header reader and drive one state
// machine with one set of address advance rules. Traps:
// - A line range of 0 is replaced by 1 before any special opcode is seen,
//   so no division by zero can follow from a header.
// - In the raw view DW_LNS_const_add_pc advances the address only, also in
//   VLIW units (maximum operations above 1); the decoded view applies the
//   general rule with the operation index.
// - A unit length past the section end is accepted only when a relocation
//   sits on the length field (a relocatable object whose length is filled
//   in at link time); the unit then runs to the section end.
// - Names in directory and file tables come from the file: they are shown
//   with control characters as ^X.
// - The decoded view prints millions of rows for a large library, so a row
//   is formatted by hand into one buffer and written at once.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf-line.h"
#include "tools/lintrel/dwarf.h"
#include "util/dwconst.h"


namespace {

// Walks a section unit by unit: read the header, read the directory and file tables, then run the
// opcodes up to the unit's end, from where the next unit starts. display_line_contents picks the
// views by bit and runs the raw one first. The raw view prints as it reads, while the decoded view
// first stores a unit's tables and then looks up names in them for each row. Both keep their
// registers in g_dwarf.line_state, which must be reset before a unit's tables are read and again
// after each end of sequence. Opcode text and rows are buffered apart from printf, so a buffer has
// to be flushed before anything else is printed, or the output changes order.
const char k_line_version_message[] = "Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n";

// Opcode lines and rows are written in blocks of about this size.
constexpr size_t k_output_block = 1 << 16;

// The longest file name a row shows whole without -w.
constexpr size_t k_short_name = 35;

// The pointer must not lie before the section's first byte, as the unsigned result would wrap to a
// huge offset.
uint64_t section_offset(const loaded_debug_section *section, const unsigned char *p) {
  return (uint64_t)(p - section->loaded_bytes);
}

// Gives 0 rather than a negative distance when p has passed end, so a length from the file can be
// compared with the result as unsigned numbers.
uint64_t bytes_left(const unsigned char *p, const unsigned char *end) { return p < end ? (uint64_t)(end - p) : 0; }

// Only reports. The callers carry on with the value cut to 32 bits or with their own length test.
void report_too_large() { report_error("read LEB value is too large to store in destination variable\n"); }


// The same rule as print_file_string: control characters and DEL show as
// ^ and a letter, everything else as it is.
std::string printable_text(const char *text, size_t limit) {
  // Stops at the first NUL or after limit bytes, whichever comes first. A null text gives an empty
  // string.
  std::string out;
  if (!text) return out;
  // The bytes are read as unsigned so that values from 0x80 up, as in UTF-8 names, do not turn
  // negative and pass for control characters.
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < limit && s[i]; ++i) {
    if (s[i] < 0x20 || s[i] == 0x7f) {
      out.push_back('^');
      // A tab is 0x09, and 0x09 + 0x40 is 0x49, so it shows as ^I.
      out.push_back((char)(s[i] + 0x40));
    } else {
      out.push_back((char)s[i]);
    }
  }
  return out;
}

// Line numbers wrap at 32 bits like the register they model; a program of
// many advances cannot overflow into undefined arithmetic.
void add_to_line(int32_t advance) {
  g_dwarf.line_state.line = (int32_t)((uint32_t)g_dwarf.line_state.line + (uint32_t)advance);
}

// Applies an operation advance by the address rules; the byte advance is
// the address change.
uint64_t advance_operations(const line_program_header *h, uint64_t n) {
  // The old address is kept because the change in bytes is both the return value and the test for
  // restarting the view count.
  uint64_t before = g_dwarf.line_state.address;
  if (h->maximum_operations_per_instruction == 1) {
    g_dwarf.line_state.address += n * h->minimum_instruction_length;
  } else {
    // With 3 operations per instruction, a length of 16, op_index 2 and n = 2, t is 4: op_index
    // becomes 1 and the address grows by one instruction, 16 bytes. The divisor is not 0, since
    // the header reader refuses that value.
    uint64_t t = g_dwarf.line_state.op_index + n;
    g_dwarf.line_state.op_index = (uint8_t)(t % h->maximum_operations_per_instruction);
    g_dwarf.line_state.address += (t / h->maximum_operations_per_instruction) * h->minimum_instruction_length;
  }
  uint64_t change = g_dwarf.line_state.address - before;
  // Views number the rows that share one address, so the count restarts only when the address
  // really moves. An advance within one instruction changes op_index alone and keeps the count
  // running.
  if (change) g_dwarf.line_state.view = 0;
  return change;
}

// ---------------------------------------------------------------------------
// Raw view.

int display_raw_lines(loaded_debug_section *section, vek *file);

// Standard-opcode operands of an opcode the table does not know.
void print_unknown_opcode(unsigned op, const unsigned char *standard_opcodes, const unsigned char **data,
                          const unsigned char *end) {
  // The operand count comes from the unit's own length table, where opcode 1 sits at index 0. The
  // op must therefore be at least 1 and below opcode_base, which both callers ensure by handling 0
  // and the special opcodes first. Reading the operands also moves the position to the next
  // opcode.
  std::printf("  Unknown opcode %d with operands: ", (int)op);
  for (unsigned i = standard_opcodes[op - 1]; i > 0; --i) {
    uint64_t v = read_uleb(data, end);
    std::printf("%#lx%s", v, i == 1 ? "" : ", ");
  }
  std::putchar('\n');
}

// Prints the tables of versions 2 to 4, which are runs of NUL-terminated names closed by an empty
// one. There must be at least one byte at data, because it is read before any bounds test;
// display_raw_lines checks this beforehand. Returns the position after the tables.
const unsigned char *raw_directory_and_file_tables(const loaded_debug_section *section, const unsigned char *data,
                                                   const unsigned char *end, bool *ended) {
  const unsigned char *start = section->loaded_bytes;
  if (*data == 0) {
    std::printf("\n The Directory Table is empty.\n");
  } else {
    std::printf("\n The Directory Table (offset %#tx):\n", data - start);
    int number = 1;
    while (data < end && *data != 0) {
      size_t left = (size_t)(end - data);
      size_t n = strnlen(reinterpret_cast<const char *>(data), left);
      std::printf("  %d\t", number++);
      print_file_string(reinterpret_cast<const char *>(data), left);
      std::putchar('\n');
      // A name without a NUL takes the rest of the bytes and leaves data exactly at end, never one
      // past it.
      data += n < left ? n + 1 : n;
    }
    // With one byte or none left there is no room for a file table after the closing 0. Setting
    // ended makes display_raw_lines stop there with result 1.
    if (data >= end - 1) {
      *ended = true;
      return data;
    }
  }
  ++data;  // the 0 that ends the directory table
  if (data >= end || *data == 0) {
    std::printf("\n The File Name Table is empty.\n");
    if (data < end) ++data;
    return data;
  }
  std::printf("\n The File Name Table (offset %#tx):\n", data - start);
  std::printf("  Entry\tDir\tTime\tSize\tName\n");
  while (data < end && *data != 0) {
    // The count lives in the state machine so that files added later by DW_LNE_define_file
    // continue the numbering of this table.
    std::printf("  %d\t", ++g_dwarf.line_state.last_file_entry);
    // The name comes first in the file but last in the printed row, so its place is remembered
    // while the three numbers after it are read.
    const unsigned char *name = data;
    size_t left = (size_t)(end - data);
    size_t n = strnlen(reinterpret_cast<const char *>(data), left);
    data += n < left ? n + 1 : n;
    for (int i = 0; i < 3; ++i) std::printf("%lu\t", read_uleb(&data, end));
    print_file_string(reinterpret_cast<const char *>(name), (size_t)(end - name));
    std::putchar('\n');
    // An entry that uses up the bytes leaves no closing 0, so the table cannot be whole.
    if (data >= end) {
      warn("Corrupt file name table entry\n");
      break;
    }
  }
  if (data < end) ++data;  // the closing 0
  return data;
}

// The text of one opcode line, formatted by hand: a large library has
// millions of them.
// Numbers are made right to left in a small buffer and appended at once.
struct line_text {
  std::string t;
  // The magnitude is formed by unsigned subtraction, because negating the smallest int64_t as a
  // signed value would overflow. The 24 bytes hold the 20 characters needed at most.
  void dec(int64_t v) {
    char tmp[24];
    char *q = tmp + sizeof tmp;
    uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    // The test comes after the digit, so that 0 still yields one character.
    do {
      *--q = (char)('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) *--q = '-';
    t.append(q, (size_t)(tmp + sizeof tmp - q));
  }
  void udec(uint64_t u) {
    char tmp[24];
    char *q = tmp + sizeof tmp;
    do {
      *--q = (char)('0' + u % 10);
      u /= 10;
    } while (u);
    t.append(q, (size_t)(tmp + sizeof tmp - q));
  }
  // "%#lx": 0 alone, else 0x and the digits.
  void hex(uint64_t v) {
    if (!v) {
      t.push_back('0');
      return;
    }
    // Exactly 16 hex digits and the two characters of the prefix.
    char tmp[18];
    char *q = tmp + sizeof tmp;
    for (; v; v >>= 4) *--q = "0123456789abcdef"[v & 15];
    *--q = 'x';
    *--q = '0';
    t.append(q, (size_t)(tmp + sizeof tmp - q));
  }
  // "%08lx"
  void hex8(uint64_t v) {
    // Eight digits are a minimum, not a limit: 0x1a2 becomes 000001a2, while a longer value keeps
    // its digits.
    char tmp[16];
    char *q = tmp + sizeof tmp;
    for (; v; v >>= 4) *--q = "0123456789abcdef"[v & 15];
    while (q > tmp + sizeof tmp - 8) *--q = '0';
    t.append(q, (size_t)(tmp + sizeof tmp - q));
  }
  void operator+=(const char *s) { t += s; }
  // Ends the line of an opcode that makes a row. View 0 is left out, so a number appears only from
  // the second row at an address on. The caller must raise the count after this call, not before.
  void view_ending() {
    if (g_dwarf.line_state.view) {
      t += " (view ";
      udec(g_dwarf.line_state.view);
      t.push_back(')');
    }
    t.push_back('\n');
  }
  // Uses stdout like printf does, so the order holds as long as this runs before the next direct
  // print.
  void flush() {
    std::fwrite(t.data(), 1, t.size(), stdout);
    t.clear();
  }
  // Lines are written in blocks; anything else printed flushes them first.
  void flush_if_full() {
    if (t.size() >= k_output_block) flush();
  }
};

// Runs one unit's opcodes, printing a line for each and changing the registers as it goes. The
// caller must have reset the state and replaced a line range of 0, because line_range is a divisor
// here.
void raw_line_opcodes(const loaded_debug_section *section, const line_program_header *h,
                      const unsigned char *standard_opcodes, const unsigned char *data,
                      const unsigned char *end_of_sequence, const unsigned char *end) {
  // Shared by successive calls so that the buffer need not grow anew for each unit. For that
  // reason the function must not be entered again while it is running.
  static line_text out;
  out.t.clear();
  while (data < end_of_sequence) {
    out += "  [0x";
    // The offset is taken before the opcode byte is consumed and counts from the start of the
    // section, not of the unit.
    out.hex8((uint64_t)(data - section->loaded_bytes));
    out += "]";
    unsigned op = *data++;
    // This test has to come before the switch. A unit with opcode_base 10 uses 10, 11 and 12 as
    // special opcodes, although later versions gave those numbers standard meanings.
    if (op >= h->opcode_base) {
      // One byte carries two advances. With opcode_base 13, line_base -5 and line_range 14, opcode
      // 75 gives adjusted 62: 62 / 14 is 4 operations, and -5 + 62 % 14 is a line advance of 1.
      unsigned adjusted = op - h->opcode_base;
      uint64_t operations = adjusted / h->line_range;
      out += "  Special opcode ";
      out.udec(adjusted);
      out += ": advance Address by ";
      // With one operation per instruction the printed amount is in bytes. Otherwise it is the
      // number of operations, and the operation index follows the address in brackets.
      if (h->maximum_operations_per_instruction == 1) {
        out.udec(advance_operations(h, operations));
        out += " to ";
        out.hex(g_dwarf.line_state.address);
      } else {
        advance_operations(h, operations);
        out.udec(operations);
        out += " to ";
        out.hex(g_dwarf.line_state.address);
        out += "[";
        out.udec(g_dwarf.line_state.op_index);
        out += "]";
      }
      int line_advance = h->line_base + (int)(adjusted % h->line_range);
      add_to_line(line_advance);
      out += " and Line by ";
      out.dec(line_advance);
      out += " to ";
      out.dec(g_dwarf.line_state.line);
      out.view_ending();
      // A special opcode makes a row, so the next row at the same address gets the next view
      // number.
      ++g_dwarf.line_state.view;
      out.flush_if_full();
      continue;
    }
    switch (op) {
      case 0:
        // The callee prints directly, so the text gathered so far, including this line's offset,
        // has to go out first.
        out.flush();
        // The returned count starts at the length field just after the 0 byte, so adding it leads
        // to the next opcode even when the operation is unknown.
        data += display_extended_line_op(data, h->default_is_stmt, end);
        break;
      case DW_LNS_copy:
        out += "  Copy";
        out.view_ending();
        ++g_dwarf.line_state.view;
        break;
      case DW_LNS_advance_pc: {
        uint64_t n = read_uleb(&data, end);
        out += "  Advance PC by ";
        if (h->maximum_operations_per_instruction == 1) {
          out.udec(advance_operations(h, n));
          out += " to ";
          out.hex(g_dwarf.line_state.address);
        } else {
          advance_operations(h, n);
          out.udec(n);
          out += " to ";
          out.hex(g_dwarf.line_state.address);
          out += "[";
          out.udec(g_dwarf.line_state.op_index);
          out += "]";
        }
        out += "\n";
        break;
      }
      case DW_LNS_advance_line: {
        int64_t n = read_sleb(&data, end);
        // The advance is compared with itself after a trip through 32 bits. For 4294967297 the
        // trip gives 1, so the value is reported and the line then moves by 1.
        if (n != (int64_t)(int32_t)n) report_too_large();
        add_to_line((int32_t)n);
        out += "  Advance Line by ";
        out.dec((int32_t)n);
        out += " to ";
        out.dec(g_dwarf.line_state.line);
        out += "\n";
        break;
      }
      case DW_LNS_set_file: {
        uint64_t n = read_uleb(&data, end);
        // The register keeps 32 bits, while the line below prints the operand in full.
        g_dwarf.line_state.file = (uint32_t)n;
        out += "  Set File Name to entry ";
        out.udec(n);
        out += " in the File Name Table\n";
        break;
      }
      case DW_LNS_set_column: {
        uint64_t n = read_uleb(&data, end);
        g_dwarf.line_state.column = (uint32_t)n;
        out += "  Set column to ";
        out.udec(n);
        out += "\n";
        break;
      }
      case DW_LNS_negate_stmt:
        g_dwarf.line_state.is_stmt = !g_dwarf.line_state.is_stmt;
        out += "  Set is_stmt to ";
        out.dec(g_dwarf.line_state.is_stmt);
        out += "\n";
        break;
      case DW_LNS_set_basic_block:
        g_dwarf.line_state.basic_block = 1;
        out += "  Set basic block\n";
        break;
      case DW_LNS_const_add_pc: {
        // Advances as special opcode 255 would, but without touching the line or making a row.
        // With opcode_base 13, line_range 14 and instructions of 4 bytes this is 242 / 14 = 17
        // steps, or 68 bytes.
        uint64_t bytes = (uint64_t)((255u - h->opcode_base) / h->line_range) * h->minimum_instruction_length;
        g_dwarf.line_state.address += bytes;
        if (bytes) g_dwarf.line_state.view = 0;
        out += "  Advance PC by constant ";
        out.udec(bytes);
        out += " to ";
        out.hex(g_dwarf.line_state.address);
        out += "\n";
        break;
      }
      case DW_LNS_fixed_advance_pc: {
        // The operand is a plain two-byte number of bytes, not a LEB128 value, and it is not
        // multiplied by the instruction length. The view count is left running here, unlike after
        // the other advances.
        uint64_t n = read_bounded(&data, 2, end);
        g_dwarf.line_state.address += n;
        g_dwarf.line_state.op_index = 0;
        out += "  Advance PC by fixed size amount ";
        out.udec(n);
        out += " to ";
        out.hex(g_dwarf.line_state.address);
        out += "\n";
        break;
      }
      // This mark and the next one are only listed; no register shown in a row depends on them.
      case DW_LNS_set_prologue_end:
        out += "  Set prologue_end to true\n";
        break;
      case DW_LNS_set_epilogue_begin:
        out += "  Set epilogue_begin to true\n";
        break;
      case DW_LNS_set_isa:
        out += "  Set ISA to ";
        out.udec(read_uleb(&data, end));
        out += "\n";
        break;
      default:
        // Reached by opcodes below opcode_base that have no case above. The helper prints
        // directly, so the buffer must be empty.
        out.flush();
        print_unknown_opcode(op, standard_opcodes, &data, end);
        break;
    }
    out.flush_if_full();
  }
  out.flush();
}

// Returns 0 when a header is refused or its opcode lengths do not fit, which ends the walk for the
// whole section, and 1 otherwise. Here end is the end of the section, and end_of_sequence that of
// the current unit.
int display_raw_lines(loaded_debug_section *section, vek *file) {
  print_section_intro(section, true);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const unsigned char *data = start;
  while (data < end) {
    const unsigned char *unit_start = data;
    line_program_header h;
    const unsigned char *end_of_sequence;
    const unsigned char *standard_opcodes = read_line_program_header(section, data, end, &h, &end_of_sequence);
    if (!standard_opcodes) return 0;
    std::printf("  Offset:                      %#tx\n", unit_start - start);
    std::printf("  Length:                      %ld\n", (int64_t)h.unit_length);
    std::printf("  DWARF Version:               %d\n", h.version);
    if (h.version >= 5) {
      std::printf("  Address size (bytes):        %d\n", h.address_size);
      std::printf("  Segment selector (bytes):    %d\n", h.segment_selector_size);
    }
    // The header length is only shown. Where the opcodes begin is found by reading through the
    // tables, not by this number.
    std::printf("  Prologue Length:             %d\n", (int)(uint32_t)h.header_length);
    std::printf("  Minimum Instruction Length:  %d\n", h.minimum_instruction_length);
    if (h.version >= 4) std::printf("  Maximum Ops per Instruction: %d\n", h.maximum_operations_per_instruction);
    std::printf("  Initial value of 'is_stmt':  %d\n", h.default_is_stmt);
    std::printf("  Line Base:                   %d\n", h.line_base);
    std::printf("  Line Range:                  %d\n", h.line_range);
    std::printf("  Opcode Base:                 %d\n", h.opcode_base);
    // Replaced only after the header has been printed, so the listing shows the 0 from the file
    // while the opcodes are computed with 1.
    if (h.line_range == 0) {
      warn("Line range of 0 is invalid, using 1 instead\n");
      h.line_range = 1;
    }
    // Has to come before the tables, since the file table counts its entries in last_file_entry.
    reset_line_state(h.default_is_stmt);
    // The table holds opcode_base - 1 lengths, and the byte after it is read without a further
    // test by the old table reader. For an opcode base of 13 there are 12 lengths, and at least 14
    // bytes must remain.
    if (bytes_left(standard_opcodes, end) <= h.opcode_base) {
      warn("Line Base extends beyond end of section\n");
      return 0;
    }
    std::printf("\n Opcodes:\n");
    // Opcode 0 introduces extended operations and has no entry, so the length of opcode i is found
    // at index i - 1.
    for (unsigned i = 1; i < h.opcode_base; ++i) {
      unsigned args = standard_opcodes[i - 1];
      std::printf(args == 1 ? "  Opcode %d has %d arg\n" : "  Opcode %d has %d args\n", (int)i, (int)args);
    }
    // An opcode base of 0 or 1 means no lengths at all. Without the test, 0 would move the
    // position back by one byte.
    data = standard_opcodes + (h.opcode_base ? h.opcode_base - 1 : 0);
    if (h.version >= 5) {
      // Path values may be offsets into this string section, so it is fetched before either table
      // is shown.
      fetch_section_or_linked(ROW_LINE_STR, file);
      // The directory table is stored before the file table, and the position returned by the
      // first call is where the second starts.
      data = display_line_format_table(data, start, end, &h, section, true);
      data = display_line_format_table(data, start, end, &h, section, false);
    } else {
      bool ended = false;
      data = raw_directory_and_file_tables(section, data, end, &ended);
      if (ended) return 1;
    }
    std::putchar('\n');
    // Also reached when a damaged table has sent the position to the end of the section.
    if (data >= end_of_sequence) {
      std::printf(" No Line Number Statements.\n");
    } else {
      std::printf(" Line Number Statements:\n");
      raw_line_opcodes(section, &h, standard_opcodes, data, end_of_sequence, end);
      std::putchar('\n');
    }
    // The next unit is found from the unit length alone, so it does not matter where the tables or
    // opcodes stopped reading.
    data = end_of_sequence;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Decoded view.

// Decoded rows waiting to be written; whatever else the view prints
// flushes them first.
std::string g_rows;

// Call this before each direct print in the decoded view; g_rows and printf meet only in stdout.
void flush_rows() {
  std::fwrite(g_rows.data(), 1, g_rows.size(), stdout);
  g_rows.clear();
}


// The name is borrowed from the loaded section bytes and not copied, so those must outlive the
// entry. A null name marks a file whose name could not be determined.
struct line_file_entry {
  const char *name;
  uint32_t directory_index;
  uint32_t modification_time;
  uint32_t length;
};

// One unit's tables, with the names as the rows show them.
struct decoded_tables {
  std::vector<const char *> directories;
  std::vector<std::string> shown_directories;
  std::vector<line_file_entry> files;
  std::vector<std::string> shown_files;

  // The two file vectors run in parallel, with one index for both, so entries must be added only
  // through this method. Making the printable name here does the conversion once per file rather
  // than once per row.
  void add_file(const line_file_entry &e) {
    files.push_back(e);
    // The limit leaves the NUL as the only stop, so a name passed in must be terminated.
    shown_files.push_back(e.name ? printable_text(e.name, (size_t)-1) : std::string("unknown"));
  }
  // Keeps the directory vectors in step in the same way. A directory without a usable path still
  // takes a place, because file entries refer to directories by position.
  void add_directory(const char *name) {
    directories.push_back(name);
    shown_directories.push_back(name ? printable_text(name, (size_t)-1) : std::string("unknown"));
  }
};

// Why the decoded view stopped: 0 walked on, else the display's result.
enum decoded_stop { k_go_on, k_stop_zero, k_stop_raw };

// The directory of a file entry: its shown name, or "<corrupt>" after a
// warning.
const char *entry_directory(const decoded_tables &t, const line_file_entry &e, uint32_t version, bool *corrupt) {
  *corrupt = false;
  // Version 5 stores the unit's own directory as entry 0 and counts from there. Older versions
  // count from 1 and use 0 for the compilation directory, shown as a dot, so directory 1 is vector
  // index 0. The returned text belongs to the tables and lasts until a directory is added.
  uint32_t d = e.directory_index;
  if (d == 0 && version < 5) return ".";
  uint32_t index = version >= 5 ? d : d - 1;
  if (index >= t.directories.size()) {
    // The number in the message is the vector index, which before version 5 is one less than the
    // number in the file.
    warn("directory index %u >= number of directories %u\n", index, (unsigned)t.directories.size());
    *corrupt = true;
    return "<corrupt>";
  }
  return t.shown_directories[index].c_str();
}

// A DWARF 5 path value in place or in .debug_line_str; null for a form
// that names nothing.
const char *version5_path(uint64_t form, const unsigned char *data, const unsigned char *end,
                          uint32_t offset_size) {
  // An inline string is returned as a pointer into the section itself.
  if (form == DW_FORM_string) return reinterpret_cast<const char *>(data);
  if (form == DW_FORM_line_strp) {
    // A copy of the position is read, because the caller steps over the value afterwards with
    // show_form_value and must start from its beginning.
    const unsigned char *p = data;
    return section_string_at(ROW_LINE_STR, read_bounded(&p, offset_size, end));
  }
  return nullptr;
}

// One column of a version 5 table: what the value means, and how it is encoded.
struct format_pair {
  uint64_t content;
  uint64_t form;
};

// Reads a DWARF 5 entry format: the count byte and its pairs.
void read_entry_format(const unsigned char **data, const unsigned char *end, std::vector<format_pair> *format) {
  // The count is a single byte, so a format has at most 255 columns. At the end of the data it is
  // taken as 0.
  unsigned count = *data < end ? *(*data)++ : 0;
  format->clear();
  for (unsigned i = 0; i < count; ++i) {
    format_pair f;
    f.content = read_uleb(data, end);
    f.form = read_uleb(data, end);
    format->push_back(f);
  }
}

// Reads directory format, directory count, directories, and then the same three parts for files. A
// damaged list of entries ends reading but still returns k_go_on with the entries gathered so far;
// only implausible counts stop the view. The position is handed back only with k_go_on.
decoded_stop decoded_version5_tables(const loaded_debug_section *section, const line_program_header *h,
                                     const unsigned char **position, const unsigned char *end, decoded_tables *t) {
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *data = *position;
  std::vector<format_pair> format;
  bool failed = false;

  read_entry_format(&data, end, &format);
  uint32_t count = read_uleb32(&data, end);
  if (data >= end) {
    warn("Corrupt directories list\n");
    return k_stop_raw;
  }
  // A count beyond the section's size in bytes is refused before the loop, which would otherwise
  // add that many entries.
  if (count > section->byte_count) {
    warn("number of directories (0x%x) exceeds size of section %s\n", count, section->name_in_use);
    return k_stop_zero;
  }
  for (uint32_t i = 0; i < count && !failed; ++i) {
    const char *name = nullptr;
    for (const format_pair &f : format) {
      if (data >= end) {
        warn("Corrupt directories list\n");
        failed = true;
        break;
      }
      // The path has to be taken before the next line moves data past the value. The true argument
      // there asks for no output, so show_form_value serves only to step over the field.
      if (f.content == DW_LNCT_path) name = version5_path(f.form, data, end, h->offset_size);
      data = show_form_value(f.form, start, data, end, h->offset_size, h->version, true, section, '\t');
    }
    if (failed) break;
    // A format without a path column leaves the name null, and the directory is then shown as
    // unknown.
    t->add_directory(name);
    if (data >= end) {
      warn("Corrupt directories list\n");
      failed = true;
    }
  }

  // After a broken directory list the format still holds the directory columns, which must not be
  // applied to files.
  if (failed)
    format.clear();
  else
    read_entry_format(&data, end, &format);
  // Noted before the count is read, because reading moves data and would hide whether there had
  // been a byte to read.
  bool at_end = data >= end;
  count = read_uleb32(&data, end);
  if (at_end && count != 0) {
    warn("Corrupt file name list\n");
    return k_stop_raw;
  }
  if (count > section->byte_count) {
    warn("number of files (0x%x) exceeds size of section %s\n", count, section->name_in_use);
    return k_stop_zero;
  }
  if (count && data >= end) {
    warn("Corrupt file name list\n");
    return k_stop_raw;
  }
  bool corrupt = false;
  for (uint32_t i = 0; i < count && !corrupt; ++i) {
    line_file_entry e = {nullptr, 0, 0, 0};
    for (const format_pair &f : format) {
      if (data >= end) {
        warn("Corrupt file name list\n");
        corrupt = true;
        break;
      }
      if (f.content == DW_LNCT_path) {
        e.name = version5_path(f.form, data, end, h->offset_size);
      } else if (f.content == DW_LNCT_directory_index) {
        // Read through a copy for the same reason as the path. Other forms than these three leave
        // the index at 0, which in version 5 is the first directory.
        const unsigned char *p = data;
        if (f.form == DW_FORM_udata)
          e.directory_index = read_uleb32(&p, end);
        else if (f.form == DW_FORM_data1)
          e.directory_index = (uint32_t)read_bounded(&p, 1, end);
        else if (f.form == DW_FORM_data2)
          e.directory_index = (uint32_t)read_bounded(&p, 2, end);
      }
      data = show_form_value(f.form, start, data, end, h->offset_size, h->version, true, section, '\t');
    }
    // An entry cut off between its columns is dropped, while one that was read whole is kept even
    // if it ends the data.
    if (corrupt) break;
    t->add_file(e);
    if (data >= end) {
      warn("Corrupt file name list\n");
      corrupt = true;
    }
  }
  *position = data;
  return k_go_on;
}

// Reads the tables of versions 2 to 4 without printing. The caller must have made sure that a byte
// exists at the position, as the loop looks at it first. The position is updated only when both
// tables were read to the end.
decoded_stop decoded_old_tables(const unsigned char **position, const unsigned char *end, decoded_tables *t) {
  const unsigned char *data = *position;
  while (*data != 0) {
    size_t left = (size_t)(end - data);
    size_t n = strnlen(reinterpret_cast<const char *>(data), left);
    // A byte must remain after the name's NUL, to hold at least the closing 0. For "src" with 4
    // bytes left, n is 3 and 3 + 1 reaches 4, so the table is refused. This also keeps the loop
    // condition within bounds.
    if (n + 1 >= left) {
      warn("directory table ends unexpectedly\n");
      return k_stop_raw;
    }
    t->add_directory(reinterpret_cast<const char *>(data));
    data += n + 1;
  }
  ++data;
  if (data < end && *data != 0) {
    while (data < end && *data != 0) {
      line_file_entry e;
      e.name = reinterpret_cast<const char *>(data);
      size_t left = (size_t)(end - data);
      size_t n = strnlen(e.name, left);
      data += n < left ? n + 1 : n;
      e.directory_index = read_uleb32(&data, end);
      e.modification_time = read_uleb32(&data, end);
      e.length = read_uleb32(&data, end);
      // The closing 0 of the table should still follow, so an entry that reaches the end is
      // refused and not added.
      if (data >= end) {
        warn("file table ends unexpectedly\n");
        return k_stop_raw;
      }
      t->add_file(e);
    }
  }
  if (data < end) ++data;  // the 0 after the file table
  *position = data;
  return k_go_on;
}

// Prints the heading of a unit, named after its first file, and the column titles. A unit without
// files gets no titles.
void print_unit_line(const decoded_tables &t, uint32_t version) {
  if (t.files.empty()) {
    std::printf("CU: No directory table\n");
    std::printf("CU: Empty file name table\n");
    return;
  }
  // Index 0 is file 0 in version 5 and file 1 in older versions.
  const std::string &first = t.shown_files[0];
  if (t.directories.empty()) {
    std::printf("CU: %s:\n", first.c_str());
  } else {
    bool corrupt;
    // Looked up in the narrow layout too, so a bad directory index is warned about even where the
    // directory is not printed.
    const char *dir = entry_directory(t, t.files[0], version, &corrupt);
    if (g_dwarf.wide_output)
      std::printf("CU: %s/%s:\n", dir, first.c_str());
    else
      std::printf("%s:\n", first.c_str());
  }
  if (g_dwarf.wide_output)
    std::printf("File name                            Line number    Starting address    View    Stmt\n");
  else
    std::printf("File name                        Line number    Starting address    View    Stmt\n");
}

void print_file_change(const decoded_tables &t, uint32_t version, uint64_t operand) {
  // The rows before the change belong above the new file's heading.
  flush_rows();
  // Before version 5 files count from 1. An operand of 0 wraps to 4294967295 there and is caught
  // by the range test below.
  uint32_t index = (uint32_t)(version >= 5 ? operand : operand - 1);
  if (t.files.empty()) {
    std::printf("\n [Use file table entry %d]\n", (int)index);
    return;
  }
  if (index >= t.files.size()) {
    warn("file index %u >= number of files %u\n", index, (unsigned)t.files.size());
    std::printf("\n <over large file table index %u>", index);
    return;
  }
  const line_file_entry &e = t.files[index];
  const char *name = t.shown_files[index].c_str();
  uint32_t d = e.directory_index;
  // In the older versions directory 0 is the compilation directory and has no table entry, so it
  // must be handled before 1 is subtracted.
  if (d == 0 && version < 5) {
    std::printf("\n./%s:[++]\n", name);
    return;
  }
  if (t.directories.empty()) {
    std::printf("\n [Use file %s in directory table entry %d]\n", name, (int)d);
    return;
  }
  uint32_t adjusted = version >= 5 ? d : d - 1;
  if (adjusted >= t.directories.size()) {
    warn("directory index %u >= number of directories %u\n", adjusted, (unsigned)t.directories.size());
    std::printf("\n <over large directory table entry %u>\n", adjusted);
    return;
  }
  std::printf("\n%s/%s:\n", t.shown_directories[adjusted].c_str(), name);
}

// The name a row shows for the current file.
const std::string &row_file_name(const decoded_tables &t, uint32_t version) {
  // The function returns a reference, so the substitute names need to outlive the call. A
  // reference to a table name holds until the next add_file, which may move the strings.
  static const std::string unknown = "<unknown>";
  static const std::string corrupt = "<corrupt>";
  if (t.files.empty()) return unknown;
  // After a reset the register is 1, which means index 0 before version 5 and index 1 in version
  // 5. A register of 0 wraps in the older versions and ends up as corrupt.
  uint32_t index = version >= 5 ? g_dwarf.line_state.file : g_dwarf.line_state.file - 1;
  if (index >= t.files.size()) {
    warn("file index %u >= number of files %u\n", index, (unsigned)t.files.size());
    return corrupt;
  }
  // A file that exists but has no name shows the bracketed text, not the plain word stored for it
  // by add_file.
  if (!t.files[index].name) return unknown;
  return t.shown_files[index];
}

// Turns the current registers into one row at the end of g_rows. It changes nothing in the state
// but the view count, so the caller must apply the opcode's advances first.
void emit_decoded_row(const decoded_tables &t, const line_program_header *h, bool end_row) {
  const std::string &name = row_file_name(t, h->version);
  line_row_fields row;
  // The row only borrows the text, which is fine because it is formatted before this function
  // returns.
  row.name = name.c_str();
  row.name_length = name.size();
  row.wide = g_dwarf.wide_output != 0;
  row.line = g_dwarf.line_state.line;
  row.end_row = end_row;
  row.address = g_dwarf.line_state.address;
  row.show_op_index = h->maximum_operations_per_instruction != 1;
  row.op_index = g_dwarf.line_state.op_index;
  row.view = g_dwarf.line_state.view;
  row.is_stmt = g_dwarf.line_state.is_stmt != 0;
  format_line_row(&row, &g_rows);
  // Writes in blocks; a row is not split, since the test comes after it has been appended whole.
  if (g_rows.size() >= k_output_block) flush_rows();
  // Two rows at one address thus get views 0 and 1. The end row leaves the count alone, as a reset
  // follows it.
  if (!end_row) ++g_dwarf.line_state.view;
}

// Handles one extended operation, with the position just after its 0 byte. The length is checked
// against the unit's end, and the position then moves by that length and not by what the case
// below consumed.
void decoded_extended_op(const loaded_debug_section *section, const line_program_header *h, decoded_tables *t,
                         const unsigned char **position, const unsigned char *end_of_sequence) {
  (void)section;
  const unsigned char *data = *position;  // just after the 0 byte
  const unsigned char *p = data;
  uint64_t len = read_uleb(&p, end_of_sequence);
  if (len > 0xffffffffu) report_too_large();
  uint64_t header_size = (uint64_t)(p - data);
  if (len == 0 || p >= end_of_sequence || len > bytes_left(p, end_of_sequence)) {
    warn("Badly formed extended line op encountered!\n");
    return;
  }
  // The length includes the opcode byte. For a set-address operation with an 8-byte address it is
  // 9, which leaves len - 1 = 8 bytes for the operand.
  const unsigned char *op_end = p + len;
  unsigned op = *p++;
  switch (op) {
    case DW_LNE_end_sequence:
      // The row comes before the reset, because it shows the address where the sequence ends.
      emit_decoded_row(*t, h, true);
      reset_line_state(h->default_is_stmt);
      // The blank line between sequences goes into the row buffer, so it needs no flush to stay in
      // place.
      g_rows.push_back('\n');
      break;
    case DW_LNE_set_address:
      g_dwarf.line_state.address = read_bounded(&p, (unsigned)(len - 1), op_end);
      g_dwarf.line_state.op_index = 0;
      // An absolute address starts a new count even when it equals the old one, unlike a relative
      // advance of 0.
      g_dwarf.line_state.view = 0;
      break;
    case DW_LNE_define_file: {
      line_file_entry e;
      e.name = reinterpret_cast<const char *>(p);
      size_t left = (size_t)(op_end - p);
      size_t n = strnlen(e.name, left);
      // Names in the table are read up to their NUL, so one without it inside the operation is
      // replaced by null and shown as unknown.
      if (n == left) e.name = nullptr;  // no NUL inside the operation
      p += n < left ? n + 1 : n;
      e.directory_index = read_uleb32(&p, op_end);
      e.modification_time = read_uleb32(&p, op_end);
      e.length = read_uleb32(&p, op_end);
      // Appending the file lets a later DW_LNS_set_file select it by the next number after the
      // header's table.
      t->add_file(e);
      ++g_dwarf.line_state.last_file_entry;
      break;
    }
    case DW_LNE_set_discriminator:
    // The operand needs no reading, since the position is set from the length.
    case DW_LNE_HP_set_sequence:
      break;
    default:
      flush_rows();
      std::printf("UNKNOWN (%u): length %ld\n", op, (int64_t)(header_size + 1));
      break;
  }
  *position = op_end;
}

// Runs one unit's opcodes. Rows come only from special opcodes, DW_LNS_copy and the end of a
// sequence; the others change registers or print a notice. The same conditions hold as in
// raw_line_opcodes: a reset state and a line range above 0.
void decoded_line_opcodes(const loaded_debug_section *section, const line_program_header *h,
                          const unsigned char *standard_opcodes, decoded_tables *t, const unsigned char *data,
                          const unsigned char *end_of_sequence, const unsigned char *end) {
  while (data < end_of_sequence) {
    unsigned op = *data++;
    if (op >= h->opcode_base) {
      unsigned adjusted = op - h->opcode_base;
      // The address and line both move before the row is made, since the row describes the state
      // after the opcode. A view reset by the address change is therefore already seen by this
      // row.
      advance_operations(h, adjusted / h->line_range);
      add_to_line(h->line_base + (int)(adjusted % h->line_range));
      emit_decoded_row(*t, h, false);
      continue;
    }
    switch (op) {
      case 0:
        decoded_extended_op(section, h, t, &data, end_of_sequence);
        break;
      case DW_LNS_copy:
        emit_decoded_row(*t, h, false);
        break;
      case DW_LNS_advance_pc:
        advance_operations(h, read_uleb(&data, end));
        break;
      case DW_LNS_advance_line: {
        int64_t n = read_sleb(&data, end);
        if (n != (int64_t)(int32_t)n) report_too_large();
        add_to_line((int32_t)n);
        break;
      }
      case DW_LNS_set_file: {
        uint64_t n = read_uleb(&data, end);
        g_dwarf.line_state.file = (uint32_t)n;
        // Gets the full operand, and prints a heading even when the file is the same as before.
        print_file_change(*t, h->version, n);
        break;
      }
      case DW_LNS_set_column:
        g_dwarf.line_state.column = (uint32_t)read_uleb(&data, end);
        break;
      case DW_LNS_negate_stmt:
        g_dwarf.line_state.is_stmt = !g_dwarf.line_state.is_stmt;
        break;
      case DW_LNS_set_basic_block:
        g_dwarf.line_state.basic_block = 1;
        break;
      case DW_LNS_const_add_pc:
        // With one operation per instruction this matches the raw view's sum; with more, the
        // remainder stays in op_index.
        advance_operations(h, (255u - h->opcode_base) / h->line_range);
        break;
      case DW_LNS_fixed_advance_pc:
        g_dwarf.line_state.address += read_bounded(&data, 2, end);
        g_dwarf.line_state.op_index = 0;
        break;
      case DW_LNS_set_prologue_end:
      case DW_LNS_set_epilogue_begin:
        break;
      case DW_LNS_set_isa:
        flush_rows();
        std::printf("  Set ISA to %lu\n", read_uleb(&data, end));
        break;
      default:
        flush_rows();
        print_unknown_opcode(op, standard_opcodes, &data, end);
        break;
    }
  }
  // The caller ends the unit with a direct print, so the last rows must be out by then.
  flush_rows();
}

// The raw_result argument is what this view returns when a table is cut short: the raw view's
// result if that ran, else 1. A refused header or an implausible entry count gives 0.
int display_decoded_lines(loaded_debug_section *section, vek *file, int raw_result) {
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const unsigned char *data = start;
  while (data < end) {
    line_program_header h;
    const unsigned char *end_of_sequence;
    const unsigned char *standard_opcodes = read_line_program_header(section, data, end, &h, &end_of_sequence);
    if (!standard_opcodes) return 0;
    if (h.line_range == 0) {
      warn("Line range of 0 is invalid, using 1 instead\n");
      h.line_range = 1;
    }
    reset_line_state(h.default_is_stmt);
    uint64_t skip = h.opcode_base ? h.opcode_base - 1u : 0;
    // Equality is refused too, because decoded_old_tables reads the byte after the opcode lengths
    // without a test.
    if (bytes_left(standard_opcodes, end) <= skip) {
      warn("opcode base of %d extends beyond end of section\n", h.opcode_base);
      return 0;
    }
    data = standard_opcodes + skip;
    // Built anew for each unit, as file and directory numbers have a meaning only within their own
    // unit.
    decoded_tables tables;
    decoded_stop stop;
    if (h.version >= 5) {
      fetch_section_or_linked(ROW_LINE_STR, file);
      stop = decoded_version5_tables(section, &h, &data, end, &tables);
    } else {
      stop = decoded_old_tables(&data, end, &tables);
    }
    if (stop == k_stop_zero) return 0;
    if (stop == k_stop_raw) return raw_result;
    print_unit_line(tables, h.version);
    decoded_line_opcodes(section, &h, standard_opcodes, &tables, data, end_of_sequence, end);
    std::putchar('\n');
    data = end_of_sequence;
  }
  return 1;
}

// Appends text padded with blanks to width, on the left when right is set.
char *put_padded(char *out, const char *text, size_t length, size_t width, bool right) {
  // Width is a minimum. Longer text is copied whole, so the caller's buffer needs room for it; the
  // return value is the next free place.
  size_t pad = length < width ? width - length : 0;
  if (right) {
    std::memset(out, ' ', pad);
    out += pad;
  }
  std::memcpy(out, text, length);
  out += length;
  if (!right) {
    std::memset(out, ' ', pad);
    out += pad;
  }
  return out;
}

// Decimal digits of a signed value into buf, returning their count.
size_t decimal_text(int64_t value, char *buf) {
  // Digits arrive lowest first and are copied back in reverse: -42 gives 2 and 4 in tmp and then
  // "-42" in buf. No NUL is written, and buf needs room for up to 20 characters.
  char tmp[24];
  size_t n = 0;
  uint64_t u = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
  do {
    tmp[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  size_t k = 0;
  if (value < 0) buf[k++] = '-';
  while (n) buf[k++] = tmp[--n];
  return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared parts.

void reset_line_state(int default_is_stmt) {
  // Registers not set below return to the type's initial values. That includes the count of file
  // entries, so numbering by last_file_entry starts over after a sequence ends.
  g_dwarf.line_state = line_state_machine{};
  g_dwarf.line_state.file = 1;
  g_dwarf.line_state.line = 1;
  g_dwarf.line_state.is_stmt = default_is_stmt;
}

// Fills h and returns the position of the standard opcode lengths, or null after a warning when
// the unit cannot be decoded. The caller needs end_of_sequence to find the next unit, and it holds
// the unit's end only once the length has been accepted.
const unsigned char *read_line_program_header(const loaded_debug_section *section, const unsigned char *data,
                                              const unsigned char *end, line_program_header *h,
                                              const unsigned char **end_of_sequence) {
  *h = line_program_header{};
  h->offset_size = 4;
  *end_of_sequence = end;
  if (data >= end) {
    warn(k_line_version_message);
    return nullptr;
  }
  h->unit_length = read_bounded(&data, 4, end);
  // The place of the length field is kept for the relocation lookup, which goes by section offset.
  const unsigned char *length_field = data - 4;
  // This value marks the 64-bit format: the real length follows in 8 bytes, and offsets in the
  // unit are 8 bytes wide. The relocation would then sit on that second field.
  if (h->unit_length == 0xffffffffu) {
    length_field = data;
    h->unit_length = read_bounded(&data, 8, end);
    h->offset_size = 8;
  }
  if (h->unit_length > bytes_left(data, end)) {
    // The pointer is compared with the section start first, since section_offset would wrap for an
    // earlier address.
    if (length_field >= section->loaded_bytes &&
        dump_reloc_at_offset(section, section_offset(section, length_field))) {
      h->unit_length = bytes_left(data, end);
    } else {
      warn("The length field (%#lx) in the debug_line header is wrong - the section is too small\n",
           h->unit_length);
      return nullptr;
    }
  }
  // From here on end means the unit's end, so the remaining header fields are not read out of the
  // next unit.
  end = data + h->unit_length;
  *end_of_sequence = end;
  h->version = (uint16_t)read_bounded(&data, 2, end);
  // Has to be settled before any later field, because the layout that follows depends on the
  // version.
  if (h->version < 2 || h->version > 5) {
    warn(k_line_version_message);
    return nullptr;
  }
  if (h->version >= 5) {
    h->address_size = (uint8_t)read_bounded(&data, 1, end);
    h->segment_selector_size = (uint8_t)read_bounded(&data, 1, end);
    if (h->segment_selector_size != 0) {
      warn("The %s section contains unsupported segment selector size: %d.\n", section->name_in_use,
           h->segment_selector_size);
      return nullptr;
    }
  }
  h->header_length = read_bounded(&data, h->offset_size, end);
  h->minimum_instruction_length = (uint8_t)read_bounded(&data, 1, end);
  // The field exists only from version 4 on. Older units get 1, which selects the plain byte
  // advance in advance_operations and hides the operation index.
  if (h->version >= 4) {
    if (data >= end) {
      warn("Invalid maximum operations per insn.\n");
      return nullptr;
    }
    h->maximum_operations_per_instruction = (uint8_t)read_bounded(&data, 1, end);
    // Refused because advance_operations divides by it.
    if (h->maximum_operations_per_instruction == 0) {
      warn("Invalid maximum operations per insn.\n");
      return nullptr;
    }
  } else {
    h->maximum_operations_per_instruction = 1;
  }
  h->default_is_stmt = (uint8_t)read_bounded(&data, 1, end);
  // The byte is signed: 0xfb is 251 as read and becomes -5, which lets special opcodes move
  // backwards in the source.
  h->line_base = (int8_t)(uint8_t)read_bounded(&data, 1, end);
  // Stored as read, even when 0, so that the raw listing can show it. Whoever runs the opcodes has
  // to replace a 0 first.
  h->line_range = (uint8_t)read_bounded(&data, 1, end);
  h->opcode_base = (uint8_t)read_bounded(&data, 1, end);
  return data;
}

// Prints one extended operation and applies it to the state. The data pointer stands at the length
// field, after the 0 byte, and the result is the number of bytes to skip from there.
uint32_t display_extended_line_op(const unsigned char *data, int default_is_stmt, const unsigned char *end) {
  uint32_t header_size;
  int status;
  uint64_t len = leb128_decode(data, end, false, &header_size, &status);
  report_leb_status(status);
  const unsigned char *p = data + header_size;
  if (len == 0 || p >= end || len > bytes_left(p, end)) {
    warn("Badly formed extended line op encountered!\n");
    // Without a usable length only the length field itself is skipped, and decoding resumes right
    // behind it.
    return header_size;
  }
  unsigned op = *p++;
  // The opcode byte has just been consumed and counts towards len, hence the 1 less.
  const unsigned char *op_end = p + (len - 1);
  std::printf("  Extended opcode %d: ", (int)op);
  switch (op) {
    case DW_LNE_end_sequence:
      std::printf("End of Sequence\n\n");
      reset_line_state(default_is_stmt);
      break;
    case DW_LNE_set_address: {
      uint64_t address = 0;
      // An operand longer than 8 bytes does not fit the address register. It is not read, and the
      // address becomes 0 after the warning.
      if (len - 1 > 8)
        warn("Length (%zu) of DW_LNE_set_address op is too long\n", (size_t)(len - 1));
      else
        address = read_bounded(&p, (unsigned)(len - 1), end);
      std::printf("set Address to %#lx\n", address);
      g_dwarf.line_state.address = address;
      g_dwarf.line_state.view = 0;
      g_dwarf.line_state.op_index = 0;
      break;
    }
    case DW_LNE_define_file: {
      std::printf("define new File Table entry\n");
      std::printf("  Entry\tDir\tTime\tSize\tName\n");
      std::printf("   %d\t", ++g_dwarf.line_state.last_file_entry);
      // As in the header's file table, the name is stored first but printed last.
      const unsigned char *name = p;
      size_t left = (size_t)(end - p);
      size_t n = strnlen(reinterpret_cast<const char *>(p), left);
      p += n < left ? n + 1 : n;
      for (int i = 0; i < 3; ++i) std::printf("%lu\t", read_uleb(&p, end));
      print_file_string(reinterpret_cast<const char *>(name), (size_t)(end - name));
      std::printf("\n\n");
      // The operands must end exactly where the length says. For the name "a.c" and three one-byte
      // numbers, len is 1 + 4 + 3 = 8, and with a one-byte length field p has to be 9 bytes past
      // data.
      if ((uint64_t)(p - data) != header_size + len || p >= end) warn("DW_LNE_define_file: Bad opcode length\n");
      break;
    }
    case DW_LNE_set_discriminator:
      std::printf("set Discriminator to %lu\n", read_uleb(&p, end));
      break;
    case DW_LNE_HP_negate_is_UV_update: std::printf("DW_LNE_HP_negate_is_UV_update\n"); break;
    case DW_LNE_HP_push_context: std::printf("DW_LNE_HP_push_context\n"); break;
    case DW_LNE_HP_pop_context: std::printf("DW_LNE_HP_pop_context\n"); break;
    case DW_LNE_HP_set_file_line_column: std::printf("DW_LNE_HP_set_file_line_column\n"); break;
    case DW_LNE_HP_set_routine_name: std::printf("DW_LNE_HP_set_routine_name\n"); break;
    case DW_LNE_HP_set_sequence: std::printf("DW_LNE_HP_set_sequence\n"); break;
    case DW_LNE_HP_negate_post_semantics: std::printf("DW_LNE_HP_negate_post_semantics\n"); break;
    case DW_LNE_HP_negate_function_exit: std::printf("DW_LNE_HP_negate_function_exit\n"); break;
    case DW_LNE_HP_negate_front_end_logical: std::printf("DW_LNE_HP_negate_front_end_logical\n"); break;
    case DW_LNE_HP_define_proc: std::printf("DW_LNE_HP_define_proc\n"); break;
    case DW_LNE_HP_source_file_correlation: {
      std::printf("DW_LNE_HP_source_file_correlation\n");
      bool go_on = true;
      // The operation holds a series of inner codes, each with its own operands, so it is read
      // until its bytes are used up.
      while (go_on && p < op_end) {
        uint32_t code = read_uleb32(&p, op_end);
        switch (code) {
          case 1:
            std::printf("    DW_LNE_HP_SFC_formfeed\n");
            break;
          case 2:
            std::printf("    DW_LNE_HP_SFC_set_listing_line (%lu)\n", read_uleb(&p, op_end));
            break;
          case 3: {
            std::printf("    DW_LNE_HP_SFC_associate ");
            // One call per number, because C++ does not fix the order in which a call's arguments
            // are evaluated, and each read moves p.
            std::printf("(%lu", read_uleb(&p, op_end));
            std::printf(",%lu", read_uleb(&p, op_end));
            std::printf(",%lu)\n", read_uleb(&p, op_end));
            break;
          }
          default:
            std::printf("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", code);
            // The operands of an unknown code cannot be skipped, so the rest of the operation is
            // left unread.
            go_on = false;
            break;
        }
      }
      break;
    }
    default: {
      std::printf(op >= 129 ? "user defined: " : "UNKNOWN: ");
      std::printf("length %d [", (int)(len - 1));
      for (const unsigned char *b = p; b < op_end; ++b) std::printf(" %02x", *b);
      std::printf("]\n");
      break;
    }
  }
  // Based on the length alone, so the next opcode is found no matter how much a case above has
  // read.
  return (uint32_t)(header_size + len);
}

// Prints one version 5 table and returns the position after it. The directories flag changes only
// the wording, as both tables share one layout: column formats, an entry count, then the entries.
const unsigned char *display_line_format_table(const unsigned char *data, const unsigned char *section_start,
                                               const unsigned char *end, const line_program_header *h,
                                               const loaded_debug_section *section, bool directories) {
  const char *table = directories ? "Directory Table" : "File Name Table";
  unsigned format_count = data < end ? *data++ : 0;
  std::vector<format_pair> format;
  for (unsigned i = 0; i < format_count; ++i) {
    format_pair f;
    f.content = read_uleb(&data, end);
    f.form = read_uleb(&data, end);
    format.push_back(f);
    if (data >= end) {
      warn("%s: Corrupt format description entry\n", table);
      return data;
    }
  }
  uint64_t count = read_uleb(&data, end);
  if (count == 0) {
    std::printf("\n The %s is empty.\n", table);
    return data;
  }
  // The count may not exceed the bytes left, which rules out counts that would need entries of
  // less than one byte.
  if (data >= end || bytes_left(data, end) < count) {
    warn("%s: Corrupt entry count %#lx\n", table, count);
    return data;
  }
  if (format_count == 0) {
    warn("%s: format count is zero, but the table is not empty\n", table);
    // Entries without columns have no size to step by. Returning the end of the data makes the
    // caller find no opcodes in this unit and go on to the next.
    return end;
  }
  std::printf("\n The %s (offset %#tx, lines %lu, columns %u):\n", table, data - section_start, count, format_count);
  std::printf("  Entry");
  for (int pass = 0; pass < 2; ++pass) {
    for (const format_pair &f : format) {
      // The first pass takes the columns other than the path and the second only the path, so the
      // name comes last whatever order the file uses. The loop over the entries below must use the
      // same rule, or values would stand under the wrong titles.
      if ((f.content == DW_LNCT_path) != (pass == 1)) continue;
      switch (f.content) {
        case DW_LNCT_path: std::printf("\tName"); break;
        case DW_LNCT_directory_index: std::printf("\tDir"); break;
        case DW_LNCT_timestamp: std::printf("\tTime"); break;
        case DW_LNCT_size: std::printf("\tSize"); break;
        case DW_LNCT_MD5: std::printf("\tMD5\t\t\t"); break;
        default: std::printf("\t(Unknown format content type %lu)", f.content); break;
      }
    }
  }
  std::putchar('\n');
  for (uint64_t i = 0; i < count; ++i) {
    std::printf("  %d", (int)i);
    const unsigned char *entry = data;
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass decodes the entry from its start. Values not printed in a pass still have to be
      // walked over, because their size depends on the form, and after the second pass data stands
      // at the next entry.
      data = entry;
      for (const format_pair &f : format) {
        bool print = (f.content == DW_LNCT_path) == (pass == 1);
        data = show_form_value(f.form, section_start, data, end, h->offset_size, h->version, !print, section, '\t');
      }
    }
    // The last entry may end exactly at the end of the data; only when more are due is the list
    // broken.
    if (data >= end && i + 1 < count) {
      warn("\n%s: Corrupt entries list\n", table);
      return data;
    }
    std::putchar('\n');
  }
  return data;
}

// Appends one row to out and leaves what is already there. The name goes straight into out and the
// other columns are built in a local buffer, so a name's length does not affect the buffer.
void format_line_row(const line_row_fields *row, std::string *out) {
  const char *name = row->name;
  size_t length = row->name_length;
  bool whole_long = length > k_short_name && row->wide;
  // The end of a path says more than its start, so the front is cut: a name of 40 characters loses
  // its first 5.
  if (length > k_short_name && !row->wide) {
    name += length - k_short_name;
    length = k_short_name;
  }
  // Even with 20 characters in each decimal column, the parts after the name come to fewer than
  // 100 bytes.
  char buffer[128];
  char *p = buffer;
  out->append(name, length);
  // Names of 32 to 35 characters get no padding and push the columns after them to the right.
  if (!whole_long && length < 31) out->append(31 - length, ' ');
  *p++ = ' ';
  *p++ = ' ';
  char digits[24];
  size_t n;
  if (row->end_row) {
    // The end row marks an address just past the code, which belongs to no line.
    p = put_padded(p, "-", 1, 11, true);
  } else {
    n = decimal_text(row->line, digits);
    p = put_padded(p, digits, n, 11, true);
  }
  *p++ = ' ';
  *p++ = ' ';
  n = 0;
  // Address 0 is shown without a prefix. The width of 18 below fits the prefix and 16 hex digits,
  // so addresses stay aligned on the right.
  if (row->address) {
    digits[n++] = '0';
    digits[n++] = 'x';
    char tmp[16];
    size_t k = 0;
    for (uint64_t a = row->address; a; a >>= 4) tmp[k++] = "0123456789abcdef"[a & 15];
    while (k) digits[n++] = tmp[--k];
  } else {
    digits[n++] = '0';
  }
  p = put_padded(p, digits, n, 18, true);
  if (row->show_op_index) {
    *p++ = '[';
    n = decimal_text(row->op_index, digits);
    std::memcpy(p, digits, n);
    p += n;
    *p++ = ']';
  }
  if (!row->end_row) {
    if (row->view) {
      *p++ = ' ';
      *p++ = ' ';
      n = decimal_text(row->view, digits);
      p = put_padded(p, digits, n, 6, true);
    } else {
      // Eight blanks equal the two spaces and six places of a view number, which keeps the
      // statement mark in its column.
      std::memset(p, ' ', 8);
      p += 8;
    }
    if (row->is_stmt) {
      std::memcpy(p, "       x", 8);
      p += 8;
    }
  }
  *p++ = '\n';
  out->append(buffer, (size_t)(p - buffer));
}

// Bit 1 of show_line asks for the raw view and bit 2 for the decoded one, and both may be set. The
// decoded view's result then replaces the raw one, which it receives to return when a table is cut
// short. With neither bit set, nothing is printed and the result is 1.
int display_line_contents(loaded_debug_section *section, vek *file) {
  int result = 1;
  bool raw_ran = false;
  if (g_dwarf.show_line & 1) {
    result = display_raw_lines(section, file);
    raw_ran = true;
  }
  if (g_dwarf.show_line & 2) result = display_decoded_lines(section, file, raw_ran ? result : 1);
  return result;
}
