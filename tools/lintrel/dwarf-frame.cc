// Call-frame information (.debug_frame, DWARF 5 section 6.4; .eh_frame, the
// LSB's exception-frame description): every CIE and FDE listed with its
// header and one line per call-frame instruction (-Wf), or the instructions
// executed into a table of one row per code location and one column per
// register (-WF).
//
// Traps:
// - The CIE pointer of an FDE is an offset from the start of the section in
//   .debug_frame but a distance back from the pointer field in .eh_frame,
//   and an FDE may name a CIE further on; CIEs are kept by their offset, so
//   finding one never walks a list.
// - Columns are sized by a first pass over the instructions, so the table
//   shows every register an entry mentions; a register beyond the names of
//   the machine is refused and printed as "bad register: ".
// - DW_CFA_remember_state copies all column rules; at most
//   k_max_remembered_states copies are kept, so a run of pushes in a small
//   entry cannot ask for memory out of proportion to the file.
// - An advance by the 6-bit operand is multiplied in 32 bits, the other
//   advances in 64.
#include "tools/lintrel/dwarf-frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/dwconst.h"

namespace {

// No instruction has mentioned the register, and its column is left out of both heading and rows.
// It is negative so that it cannot equal an opcode used as a rule below.
constexpr int16_t k_rule_unreferenced = -1;
// The other rules borrow the number of the instruction that sets them. frame_print_row switches on
// these values, so they must stay distinct.
constexpr int16_t k_rule_undefined = DW_CFA_undefined;
constexpr int16_t k_rule_same_value = DW_CFA_same_value;
constexpr int16_t k_rule_register = DW_CFA_register;
constexpr int16_t k_rule_expression = DW_CFA_expression;
constexpr int16_t k_rule_value_offset = DW_CFA_val_offset;
constexpr int16_t k_rule_value_expression = DW_CFA_val_expression;
// Shared by the instructions that save a register at an offset from the CFA: the short, extended,
// signed and GNU negative forms.
constexpr int16_t k_rule_offset = DW_CFA_offset;

// Registers without a name table are refused from this count on.
constexpr uint32_t k_max_unnamed_columns = 1024;

// Gives 0 when p is at or past end, where a plain subtraction would become a huge unsigned count
// and pass the length checks.
uint64_t bytes_left(const unsigned char *p, const unsigned char *end) { return p < end ? (uint64_t)(end - p) : 0; }

// An operand times the data alignment factor: a 64-bit product that wraps
// as the hardware's does, since operands from the file may be of any size.
int64_t factored(uint64_t operand, const frame_chunk *fc) {
  // The factor is widened with its sign before it becomes unsigned, so operand 2 with factor -8
  // gives -16.
  return (int64_t)(operand * (uint64_t)(int64_t)fc->data_alignment_factor);
}

// Masking with 7 drops the sign bit, so the signed formats get the size of the unsigned ones.
// Other formats, the plain pointer among them, take the size the caller supplies.
uint32_t encoded_size(int encoding, uint32_t otherwise) {
  switch (encoding & 7) {
    case DW_EH_PE_udata2: return 2;
    case DW_EH_PE_udata4: return 4;
    case DW_EH_PE_udata8: return 8;
    default: return otherwise;
  }
}

// "%0*lx" with 2n digits of the low n bytes; n 0 gives 4 digits.
void print_hex_field(uint64_t value, uint32_t n, bool trailing_blank) {
  // Room for 16 digits and the blank.
  char buf[24];
  uint32_t digits = n ? 2 * n : 4;
  // More than 16 digits would mean shifting a 64-bit value by 64 or more, which is undefined.
  if (digits > 16) digits = 16;
  // Fills from the right, lowest digit first, so short values get leading zeros: 0x401000 with n 4
  // gives 00401000.
  for (uint32_t i = 0; i < digits; ++i) buf[digits - 1 - i] = "0123456789abcdef"[(value >> (4 * i)) & 15];
  uint32_t len = digits;
  if (trailing_blank) buf[len++] = ' ';
  std::fwrite(buf, 1, len, stdout);
}

// Makes the same digits as print_hex_field but highest first, as they are appended to the row
// being built.
void append_hex_field(std::string *out, uint64_t value, uint32_t n) {
  uint32_t digits = n ? 2 * n : 4;
  if (digits > 16) digits = 16;
  for (uint32_t i = digits; i > 0; --i) out->push_back("0123456789abcdef"[(value >> (4 * (i - 1))) & 15]);
}

// "%ld", or "%+ld" with the sign forced.
void append_signed(std::string *out, int64_t value, bool plus) {
  char tmp[24];
  size_t n = 0;
  // The magnitude is taken in unsigned arithmetic, because negating the smallest int64_t would
  // overflow.
  uint64_t u = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
  // The body runs at least once so that 0 yields a digit. Digits come out lowest first and are
  // appended in reverse below.
  do {
    tmp[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (value < 0)
    out->push_back('-');
  else if (plus)
    out->push_back('+');
  while (n) out->push_back(tmp[--n]);
}

// Pads the text from mark with blanks to width ("%-*s").
void pad_to(std::string *out, size_t mark, size_t width) {
  // The width counts from mark, not from the start of the row. Text that is already wider is kept
  // whole, and the cells after it shift right.
  size_t len = out->size() - mark;
  if (len < width) out->append(width - len, ' ');
}

// The result may point into buf, so it is good just as long as the caller's buffer and until that
// buffer is used again.
const char *plain_register_name(uint32_t reg, char *buf, size_t size) {
  const char *name = g_dwarf.register_name_lookup ? g_dwarf.register_name_lookup(reg) : nullptr;
  if (name) return name;
  std::snprintf(buf, size, "r%d", (int)reg);
  return buf;
}

// What DW_CFA_remember_state pushes and DW_CFA_restore_state pops. rules and offsets hold
// column_count elements each. The code location is not part of it, so a restore changes the rules
// and leaves the location alone.
struct saved_state {
  uint32_t column_count;
  std::vector<int16_t> rules;
  std::vector<int64_t> offsets;
  uint32_t cfa_register;
  int64_t cfa_offset;
  uint32_t return_address_column;
  uint8_t cfa_is_expression;
};

// The working state of one display call.
struct frame_walk {
  const loaded_debug_section *section;
  const unsigned char *start;
  const unsigned char *end;
  bool is_eh;
  bool interpreted;
  // The address size when the display began. Reading an entry can change the global one, so the
  // walk puts this back after each entry.
  uint32_t saved_address_size;
  // Keyed by the offset of the entry in the section. The map owns the chunks, and holding them by
  // pointer keeps their addresses fixed as it grows.
  std::unordered_map<uint64_t, std::unique_ptr<frame_chunk>> cies;
  // CIEs read early because an FDE before them names them. They are kept apart from cies, since
  // the walk still reads and prints those entries when it gets there.
  std::unordered_map<uint64_t, std::unique_ptr<frame_chunk>> forward_cies;
  std::vector<saved_state> remembered;
  // The column count of the last printed row; later entries reserve at least as many. It stays 0
  // in the raw form, which prints no rows.
  uint32_t last_row_columns = 0;
  // Set to 1 at the start of an entry and cleared by its first row, so each table gets one
  // heading.
  int need_heading = 1;
  bool quiet = false;
};

// Does no bounds check: reg must be below column_count, which callers ensure by reserving the
// column or by refusing a bad register first.
void set_rule(frame_chunk *fc, uint32_t reg, int16_t rule, int64_t offset) {
  fc->column_rules[reg] = rule;
  fc->column_offsets[reg] = offset;
}

void restore_cie_rule(frame_chunk *fc, const frame_chunk *cie, uint32_t reg) {
  // A register the CIE gave no rule falls back to undefined, not to unreferenced, so its column
  // does not vanish between two rows of one table.
  if (reg < cie->column_count && cie->column_rules[reg] != k_rule_unreferenced)
    set_rule(fc, reg, cie->column_rules[reg], cie->column_offsets[reg]);
  else
    set_rule(fc, reg, k_rule_undefined, 0);
}

// Reserves columns for a CIE or read-ahead CIE: up to the larger of the
// last row's columns and the return-address column.
int reserve_cie_columns(frame_chunk *cie, uint32_t last_row_columns) {
  // last_row_columns is a count while the reserve call takes a register number, hence the minus
  // one. With 17 columns in the last row and return-address column 16, both come to 16 and the CIE
  // gets 17 columns.
  uint32_t want = last_row_columns ? last_row_columns - 1 : 0;
  if (cie->return_address_column > want) want = cie->return_address_column;
  return frame_reserve_columns(cie, want);
}

bool is_cie_id(uint64_t id, uint32_t offset_size, bool is_eh) {
  // In .eh_frame an id of 0 marks a CIE; in .debug_frame it is all ones in the width of the field.
  // The width matters because a 4-byte id is read zero-extended, so 0xffffffff marks a CIE there
  // but not in an 8-byte field.
  if (is_eh) return id == 0;
  return offset_size == 4 ? id == 0xffffffffu : id == ~(uint64_t)0;
}

// First pass: give every register the instructions name a column.
void size_columns(frame_chunk *fc, const frame_chunk *cie, const unsigned char *p, const unsigned char *end,
                  uint32_t address_bytes) {
  // Just the length of the number is needed here, so the value and the status are ignored.
  auto skip_leb = [&](void) {
    uint32_t len;
    int status;
    leb128_decode(p, end, false, &len, &status);
    p += len;
  };
  // A count larger than what is left moves to end, which finishes the pass instead of forming a
  // pointer outside the entry.
  auto skip_fixed = [&](uint64_t n) { p = n <= bytes_left(p, end) ? p + n : end; };
  while (p < end) {
    unsigned op = *p++;
    // Means that the instruction names no register needing a column.
    uint32_t reg = 0xffffffffu;
    // With either of the top two bits set, those bits are the instruction and the low six its
    // operand: 0x86 is DW_CFA_offset (0x80) for register 6. An advance names no register and has
    // no further operand, so neither branch below takes it.
    if (op & 0xc0) {
      unsigned code = op & 0xc0;
      if (code == DW_CFA_offset) {
        reg = op & 0x3f;
        skip_leb();
      } else if (code == DW_CFA_restore) {
        reg = op & 0x3f;
      }
    } else {
      switch (op) {
        case DW_CFA_set_loc: skip_fixed(address_bytes); break;
        case DW_CFA_advance_loc1: skip_fixed(1); break;
        case DW_CFA_advance_loc2: skip_fixed(2); break;
        case DW_CFA_advance_loc4: skip_fixed(4); break;
        case DW_CFA_MIPS_advance_loc8: skip_fixed(8); break;
        case DW_CFA_offset_extended:
        case DW_CFA_val_offset:
        case DW_CFA_offset_extended_sf:
        case DW_CFA_val_offset_sf:
        case DW_CFA_GNU_negative_offset_extended:
        case DW_CFA_register:
          // The second operand is passed over even when it is a register, as in DW_CFA_register:
          // it is shown inside the first register's cell and needs no column of its own.
          reg = read_uleb32(&p, end);
          skip_leb();
          break;
        case DW_CFA_restore_extended:
        case DW_CFA_undefined:
        case DW_CFA_same_value:
          reg = read_uleb32(&p, end);
          break;
        case DW_CFA_def_cfa:
        case DW_CFA_def_cfa_sf:
          // The register the CFA is computed from gets no column, because the CFA has its own
          // place in the row.
          skip_leb();
          skip_leb();
          break;
        case DW_CFA_def_cfa_register:
        case DW_CFA_def_cfa_offset:
        case DW_CFA_def_cfa_offset_sf:
        case DW_CFA_GNU_args_size:
          skip_leb();
          break;
        case DW_CFA_def_cfa_expression:
          // Reading the length moves p to the start of the block before skip_fixed steps over it.
          skip_fixed(read_uleb(&p, end));
          break;
        case DW_CFA_expression:
        case DW_CFA_val_expression:
          reg = read_uleb32(&p, end);
          skip_fixed(read_uleb(&p, end));
          break;
        case DW_CFA_nop:
        case DW_CFA_remember_state:
        case DW_CFA_restore_state:
        case DW_CFA_AARCH64_negate_ra_state_with_pc:
        case DW_CFA_GNU_window_save:
          break;
        default:
          return;  // operands unknown: the second pass stops here too
      }
    }
    // A result of 0 or 1 means that the column exists. A refused register gets none, which the
    // second pass detects and reports as bad.
    if (reg != 0xffffffffu && frame_reserve_columns(fc, reg) >= 0) {
      // Starts the column with the CIE's rule, or with undefined if the CIE has none. A register
      // mentioned late in the entry thus shows "u" in the earlier rows instead of having no cell
      // there.
      if (reg >= cie->column_count || cie->column_rules[reg] == k_rule_unreferenced)
        set_rule(fc, reg, k_rule_undefined, 0);
      else
        set_rule(fc, reg, cie->column_rules[reg], cie->column_offsets[reg]);
    }
  }
}

// The prefix of a line for a register that has no column: it is printed in
// both forms and changes nothing.
bool bad_register(const frame_chunk *fc, uint32_t reg) { return reg >= fc->column_count; }

void print_location(const frame_chunk *fc, uint64_t location) {
  print_hex_field(location, fc->pointer_size, false);
  std::putchar('\n');
}

// Second pass: print and execute. Returns whether any instruction other
// than DW_CFA_nop ran.
bool run_instructions(frame_walk *w, frame_chunk *fc, const frame_chunk *cie, const unsigned char *p,
                      const unsigned char *end, uint32_t address_bytes) {
  // A quiet run (a CIE read ahead for an FDE before it) prints nothing.
  const bool loud = !w->quiet;
  // The two output forms exclude each other, and a quiet run has neither. State changes below do
  // not depend on them, so the rules come out the same with or without printing.
  const bool raw = !w->interpreted && loud;
  const bool interpreted = w->interpreted && loud;
  // Padding does not count, so an entry holding nothing but DW_CFA_nop gets no row at its end.
  bool any = false;
  const char *bad = "bad register: ";
  // Shared by the relative advances. A row describes the code from the old location up to the new
  // one, so it must be printed before pc_begin moves.
  auto advance = [&](const char *text, uint64_t by, bool narrow) {
    if (raw) {
      if (narrow)
        std::printf("  %s: %d to ", text, (int)by);
      else
        std::printf("  %s: %ld to ", text, (int64_t)by);
      print_location(fc, fc->pc_begin + by);
    } else if (interpreted) {
      frame_print_row(fc, &w->need_heading, &w->last_row_columns);
    }
    fc->pc_begin += by;
  };
  // A register rule set by an instruction; prints its line per the form.
  auto rule_line = [&](uint32_t reg, const char *format, int64_t offset, bool with_offset) -> bool {
    // Callers change the rule only when this returns true, which is what keeps set_rule within the
    // columns. The format must take a third, signed long argument exactly when with_offset is set.
    bool refused = bad_register(fc, reg);
    if (raw || (refused && loud)) {
      std::printf("  ");
      if (with_offset)
        std::printf(format, refused ? bad : "", dwarf_register_name(reg), offset);
      else
        std::printf(format, refused ? bad : "", dwarf_register_name(reg));
    }
    return !refused;
  };
  // Checks a block length against the bytes left in the entry and reports one that is too long;
  // the caller then leaves the rules as they are.
  auto expression_block = [&](const char *name, uint64_t length, bool *corrupt) -> const unsigned char * {
    *corrupt = length > bytes_left(p, end);
    if (*corrupt && loud) std::printf("  %s: <corrupt len %lu>\n", name, length);
    return p;
  };
  while (p < end) {
    unsigned op = *p++;
    if (op != DW_CFA_nop) any = true;
    // The same split as in size_columns: the top two bits choose the instruction and the low six
    // are its operand.
    if (op & 0xc0) {
      unsigned code = op & 0xc0;
      uint32_t reg = op & 0x3f;
      if (code == DW_CFA_advance_loc) {
        // With a code alignment factor of 4, the byte 0x44 has operand 4 and advances by 16.
        uint32_t by = reg * fc->code_alignment_factor;
        advance("DW_CFA_advance_loc", by, true);
      } else if (code == DW_CFA_offset) {
        // The bytes 0x86 0x02 with a data alignment factor of -8 put register 6 at cfa-16.
        int64_t offset = factored(read_uleb(&p, end), fc);
        if (rule_line(reg, "DW_CFA_offset: %s%s at cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_offset, offset);
      } else {
        if (rule_line(reg, "DW_CFA_restore: %s%s\n", 0, false)) restore_cie_rule(fc, cie, reg);
      }
      continue;
    }
    switch (op) {
      case DW_CFA_nop:
        if (raw) std::printf("  DW_CFA_nop\n");
        break;
      case DW_CFA_set_loc: {
        // Gives a new location outright instead of a distance. It is read in the encoding the CIE
        // set for its FDEs, so it may be pc-relative to this operand.
        uint64_t location = read_encoded_pointer(&p, fc->fde_encoding, w->section, end);
        if (raw) {
          std::printf("  DW_CFA_set_loc: ");
          print_location(fc, location);
        } else if (interpreted) {
          // As with an advance, the row for the old location comes before the change.
          frame_print_row(fc, &w->need_heading, &w->last_row_columns);
        }
        fc->pc_begin = location;
        break;
      }
      case DW_CFA_advance_loc1:
        advance("DW_CFA_advance_loc1", read_bounded(&p, 1, end) * fc->code_alignment_factor, false);
        break;
      case DW_CFA_advance_loc2:
        advance("DW_CFA_advance_loc2", read_bounded(&p, 2, end) * fc->code_alignment_factor, false);
        break;
      case DW_CFA_advance_loc4:
        advance("DW_CFA_advance_loc4", read_bounded(&p, 4, end) * fc->code_alignment_factor, false);
        break;
      case DW_CFA_MIPS_advance_loc8:
        advance("DW_CFA_MIPS_advance_loc8", read_bounded(&p, 8, end) * fc->code_alignment_factor, false);
        break;
      case DW_CFA_offset_extended: {
        // Both operands are consumed before the register is checked, so a refused register still
        // leaves p at the next instruction.
        uint32_t reg = read_uleb32(&p, end);
        int64_t offset = factored(read_uleb(&p, end), fc);
        if (rule_line(reg, "DW_CFA_offset_extended: %s%s at cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_offset, offset);
        break;
      }
      case DW_CFA_val_offset: {
        uint32_t reg = read_uleb32(&p, end);
        int64_t offset = factored(read_uleb(&p, end), fc);
        // Here the register's value is itself CFA plus offset, whereas the offset rules say where
        // it was saved; the separate rule makes the table show "v" instead of "c".
        if (rule_line(reg, "DW_CFA_val_offset: %s%s is cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_value_offset, offset);
        break;
      }
      case DW_CFA_restore_extended: {
        uint32_t reg = read_uleb32(&p, end);
        if (rule_line(reg, "DW_CFA_restore_extended: %s%s\n", 0, false)) restore_cie_rule(fc, cie, reg);
        break;
      }
      case DW_CFA_undefined: {
        uint32_t reg = read_uleb32(&p, end);
        if (rule_line(reg, "DW_CFA_undefined: %s%s\n", 0, false)) set_rule(fc, reg, k_rule_undefined, 0);
        break;
      }
      case DW_CFA_same_value: {
        uint32_t reg = read_uleb32(&p, end);
        if (rule_line(reg, "DW_CFA_same_value: %s%s\n", 0, false)) set_rule(fc, reg, k_rule_same_value, 0);
        break;
      }
      case DW_CFA_register: {
        uint32_t reg = read_uleb32(&p, end);
        // The other register is merely named and not checked against the columns, since no array
        // is indexed by it.
        uint32_t other = read_uleb32(&p, end);
        bool refused = bad_register(fc, reg);
        if (raw || (refused && loud)) {
          std::printf("  DW_CFA_register: %s%s in ", refused ? bad : "", dwarf_register_name(reg));
          std::printf("%s\n", dwarf_register_name(other));
        }
        // For this rule the offset slot holds a register number, which frame_print_row turns back
        // into a name.
        if (!refused) set_rule(fc, reg, k_rule_register, other);
        break;
      }
      case DW_CFA_remember_state: {
        if (raw) std::printf("  DW_CFA_remember_state\n");
        if (w->remembered.size() >= k_max_remembered_states) break;
        saved_state s;
        s.column_count = fc->column_count;
        // Copies column_count elements and not the whole vectors, which can be longer: a new CIE
        // has one element before any column is counted.
        s.rules.assign(fc->column_rules.begin(), fc->column_rules.begin() + fc->column_count);
        s.offsets.assign(fc->column_offsets.begin(), fc->column_offsets.begin() + fc->column_count);
        s.cfa_register = fc->cfa_register;
        s.cfa_offset = fc->cfa_offset;
        s.return_address_column = fc->return_address_column;
        s.cfa_is_expression = fc->cfa_is_expression;
        w->remembered.push_back(std::move(s));
        break;
      }
      case DW_CFA_restore_state: {
        if (raw) std::printf("  DW_CFA_restore_state\n");
        // With nothing remembered the current state is kept.
        if (w->remembered.empty()) {
          if (interpreted) std::printf("Mismatched DW_CFA_restore_state\n");
          break;
        }
        // A reference into the stack, so pop_back has to wait until everything has been copied
        // out.
        saved_state &s = w->remembered.back();
        fc->cfa_offset = s.cfa_offset;
        fc->cfa_register = s.cfa_register;
        fc->return_address_column = s.return_address_column;
        fc->cfa_is_expression = s.cfa_is_expression;
        // With no columns saved, the register number passed below would wrap around from 0.
        if (s.column_count) {
          if (frame_reserve_columns(fc, s.column_count - 1) < 0) {
            warn("Invalid column number in saved frame state\n");
            fc->column_count = 0;
          } else {
            std::copy(s.rules.begin(), s.rules.end(), fc->column_rules.begin());
            std::copy(s.offsets.begin(), s.offsets.end(), fc->column_offsets.begin());
          }
        }
        w->remembered.pop_back();
        break;
      }
      case DW_CFA_def_cfa: {
        uint32_t reg = read_uleb32(&p, end);
        uint64_t offset = read_uleb(&p, end);
        fc->cfa_register = reg;
        // The offset is used as it stands, unlike in the _sf form, which multiplies by the data
        // alignment factor: operands 7 and 8 set the CFA to register 7 plus 8.
        fc->cfa_offset = (int64_t)offset;
        fc->cfa_is_expression = 0;
        if (raw) std::printf("  DW_CFA_def_cfa: %s ofs %d\n", dwarf_register_name(reg), (int)offset);
        break;
      }
      case DW_CFA_def_cfa_register: {
        uint32_t reg = read_uleb32(&p, end);
        // Replaces the register and keeps the offset from the earlier definition.
        fc->cfa_register = reg;
        fc->cfa_is_expression = 0;
        if (raw) std::printf("  DW_CFA_def_cfa_register: %s\n", dwarf_register_name(reg));
        break;
      }
      case DW_CFA_def_cfa_offset: {
        uint64_t offset = read_uleb(&p, end);
        // Replaces the offset and keeps the register.
        fc->cfa_offset = (int64_t)offset;
        if (raw) std::printf("  DW_CFA_def_cfa_offset: %d\n", (int)offset);
        break;
      }
      case DW_CFA_def_cfa_expression: {
        uint64_t length = read_uleb(&p, end);
        bool corrupt;
        expression_block("DW_CFA_def_cfa_expression", length, &corrupt);
        if (corrupt) break;
        if (raw) {
          std::printf("  DW_CFA_def_cfa_expression (");
          // Version -1 tells the printer that this is frame information, which has no unit; the
          // offset size and unit offset of 0 go with that.
          print_location_expression(p, g_dwarf.frame_address_size, 0, -1, length, 0, w->section);
          std::printf(")\n");
        }
        // From here on rows show "exp" for the CFA until an instruction defines it by register
        // again.
        fc->cfa_is_expression = 1;
        // The printer worked on its own copy of p, so the block is stepped over here in both
        // forms.
        p += length;
        break;
      }
      case DW_CFA_expression:
      case DW_CFA_val_expression: {
        const char *name = op == DW_CFA_expression ? "DW_CFA_expression" : "DW_CFA_val_expression";
        uint32_t reg = read_uleb32(&p, end);
        uint64_t length = read_uleb(&p, end);
        bool corrupt;
        expression_block(name, length, &corrupt);
        if (corrupt) break;
        bool refused = bad_register(fc, reg);
        if (raw || (refused && loud)) {
          std::printf("  %s: %s%s (", name, refused ? bad : "", dwarf_register_name(reg));
          print_location_expression(p, g_dwarf.frame_address_size, 0, -1, length, 0, w->section);
          std::printf(")\n");
        }
        if (!refused)
          set_rule(fc, reg, op == DW_CFA_expression ? k_rule_expression : k_rule_value_expression, 0);
        // Stepped over for a refused register too; otherwise the expression's bytes would be taken
        // for instructions.
        p += length;
        break;
      }
      case DW_CFA_offset_extended_sf: {
        uint32_t reg = read_uleb32(&p, end);
        // The operand itself is signed here: -2 with a factor of -8 gives cfa+16.
        int64_t offset = factored((uint64_t)read_sleb(&p, end), fc);
        if (rule_line(reg, "DW_CFA_offset_extended_sf: %s%s at cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_offset, offset);
        break;
      }
      case DW_CFA_val_offset_sf: {
        uint32_t reg = read_uleb32(&p, end);
        int64_t offset = factored((uint64_t)read_sleb(&p, end), fc);
        if (rule_line(reg, "DW_CFA_val_offset_sf: %s%s is cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_value_offset, offset);
        break;
      }
      case DW_CFA_def_cfa_sf: {
        uint32_t reg = read_uleb32(&p, end);
        // Unlike DW_CFA_def_cfa, the offset is signed and factored, so an operand of -2 with a
        // factor of -8 means register plus 16.
        int64_t offset = factored((uint64_t)read_sleb(&p, end), fc);
        fc->cfa_register = reg;
        fc->cfa_offset = offset;
        fc->cfa_is_expression = 0;
        if (raw) std::printf("  DW_CFA_def_cfa_sf: %s ofs %ld\n", dwarf_register_name(reg), offset);
        break;
      }
      case DW_CFA_def_cfa_offset_sf: {
        int64_t offset = factored((uint64_t)read_sleb(&p, end), fc);
        fc->cfa_offset = offset;
        if (raw) std::printf("  DW_CFA_def_cfa_offset_sf: %ld\n", offset);
        break;
      }
      // Concerns the signing state of the return address. The table has no column for that, so
      // nothing but the raw line results.
      case DW_CFA_AARCH64_negate_ra_state_with_pc:
        if (raw) std::printf("  DW_CFA_AARCH64_negate_ra_state_with_pc\n");
        break;
      case DW_CFA_GNU_window_save:
        // One opcode serves both machines, so the name printed depends on the register names
        // chosen.
        if (raw)
          std::printf("  %s\n",
                      g_dwarf.aarch64_names_chosen ? "DW_CFA_AARCH64_negate_ra_state" : "DW_CFA_GNU_window_save");
        break;
      case DW_CFA_GNU_args_size: {
        // The size has to be read to get past it, but it changes no rule and no CFA.
        uint64_t size = read_uleb(&p, end);
        if (raw) std::printf("  DW_CFA_GNU_args_size: %lu\n", size);
        break;
      }
      case DW_CFA_GNU_negative_offset_extended: {
        uint32_t reg = read_uleb32(&p, end);
        // The factored offset is negated, so operand 2 with factor -8 gives +16. The negation is
        // done unsigned so that the smallest value wraps instead of overflowing.
        int64_t offset = (int64_t)((uint64_t)0 - (uint64_t)factored((uint64_t)read_sleb(&p, end), fc));
        if (rule_line(reg, "DW_CFA_GNU_negative_offset_extended: %s%s at cfa%+ld\n", offset, true))
          set_rule(fc, reg, k_rule_offset, offset);
        break;
      }
      // The operands have no known length, so the rest of the entry cannot be decoded.
      // size_columns stops at the same opcodes: an instruction added to one switch needs a case in
      // the other, or its registers get no columns.
      default:
        if (loud && op >= DW_CFA_lo_user && op <= DW_CFA_hi_user)
          std::printf("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
        else if (loud)
          warn("Unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
        return any;
    }
  }
  (void)address_bytes;
  return any;
}

// Runs an entry's instructions through both passes and prints the last row
// of the interpreted form.
void entry_instructions(frame_walk *w, frame_chunk *fc, const frame_chunk *cie, const unsigned char *p,
                        const unsigned char *end, uint32_t address_bytes) {
  // Must run first: the second pass refuses registers without a column, and the heading, printed
  // with the first row, needs the full set.
  size_columns(fc, cie, p, end, address_bytes);
  bool any = run_instructions(w, fc, cie, p, end, address_bytes);
  // Rows are printed when the location moves on, so the state after the last advance still has to
  // be printed here.
  if (w->interpreted && !w->quiet && any) frame_print_row(fc, &w->need_heading, &w->last_row_columns);
}

// Bytes taken by an address in an FDE. A nonzero encoding decides the size, with the current
// global address size standing in for plain pointers, so that global must be up to date before the
// call. Encoding 0 gives the size from the start of the display.
uint32_t fde_address_bytes(const frame_chunk *fc, uint32_t display_start_size) {
  if (fc->fde_encoding) return encoded_size(fc->fde_encoding, g_dwarf.frame_address_size);
  return display_start_size;
}

void print_augmentation_data(const unsigned char *data, uint64_t length) {
  std::printf("  Augmentation data:    ");
  print_hex_bytes(24, data, length);
  std::putchar('\n');
}

// Stands in when an FDE names no readable CIE, so that its header can still be shown. The
// augmentation must be an empty string and not null, because show_fde looks at its first
// character. The rule vectors stay empty, and show_fde fills them in.
std::unique_ptr<frame_chunk> placeholder_cie() {
  auto cie = std::make_unique<frame_chunk>();
  cie->augmentation = "";
  cie->pointer_size = (uint8_t)g_dwarf.frame_address_size;
  return cie;
}

// Finds (or reads ahead) the CIE an FDE names; null when there is none,
// with *stop set when the display must end.
frame_chunk *find_cie(frame_walk *w, uint64_t cie_offset, uint64_t own_offset, bool *stop) {
  *stop = false;
  // An entry at or before this one has been walked already, so if it was a CIE it is in the map;
  // an offset that is not the start of one finds nothing.
  if (cie_offset <= own_offset) {
    auto it = w->cies.find(cie_offset);
    return it == w->cies.end() ? nullptr : it->second.get();
  }
  uint64_t size = (uint64_t)(w->end - w->start);
  // Also catches a backward distance that wrapped below the start of the section into a huge
  // offset.
  if (cie_offset >= size) return nullptr;
  // Several FDEs may name the same later CIE; its instructions are run for the first of them and
  // the result reused.
  auto it = w->forward_cies.find(cie_offset);
  if (it != w->forward_cies.end()) return it->second.get();
  const unsigned char *p = w->start + cie_offset;
  uint64_t length = read_bounded(&p, 4, w->end);
  uint32_t offset_size = 4;
  // An initial length of all ones announces the 64-bit format: the real length follows in 8 bytes,
  // and the id is 8 bytes wide as well.
  if (length == 0xffffffffu) {
    length = read_bounded(&p, 8, w->end);
    offset_size = 8;
  }
  if (length == 0 || length > bytes_left(p, w->end)) return nullptr;
  const unsigned char *cie_end = p + length;
  uint64_t id = read_bounded(&p, offset_size, cie_end);
  // The offset comes from the file and may point at an FDE or into the middle of an entry.
  if (!is_cie_id(id, offset_size, w->is_eh)) return nullptr;
  cie_header header;
  std::unique_ptr<frame_chunk> cie = read_frame_cie(p, cie_end, &header);
  if (!cie) {
    warn("Failed to read CIE information\n");
    *stop = true;
    return nullptr;
  }
  // Needed for the "cie=" offset in the FDE's header line.
  cie->chunk_start = w->start + cie_offset;
  if (reserve_cie_columns(cie.get(), w->last_row_columns) < 0) {
    warn("Invalid max register\n");
    *stop = true;
    return nullptr;
  }
  // Its initial instructions give the FDE its starting rules; the CIE's own
  // lines are printed where the walk reaches it.
  frame_chunk *found = cie.get();
  // Ownership moves into the map, but the object stays where it is, so found remains valid.
  w->forward_cies[cie_offset] = std::move(cie);
  // Must be reset right after the run, or the entries that follow would print no instructions or
  // rows.
  w->quiet = true;
  entry_instructions(w, found, found, header.instructions, cie_end, fde_address_bytes(found, w->saved_address_size));
  w->quiet = false;
  return found;
}

// One CIE entry; false ends the display.
bool show_cie(frame_walk *w, const unsigned char *entry, const unsigned char *p, const unsigned char *entry_end,
              uint64_t length, uint64_t id, uint32_t offset_size) {
  cie_header header;
  // Null means that the header could not be read, and the whole display ends.
  std::unique_ptr<frame_chunk> owned = read_frame_cie(p, entry_end, &header);
  if (!owned) return false;
  frame_chunk *cie = owned.get();
  uint64_t offset = (uint64_t)(entry - w->start);
  cie->chunk_start = entry;
  // Stored before its instructions run. They act on the same object through cie, so FDEs that look
  // it up later find the rules those instructions left.
  w->cies[offset] = std::move(owned);
  if (reserve_cie_columns(cie, w->last_row_columns) < 0) return false;
  uint32_t address_bytes = fde_address_bytes(cie, w->saved_address_size);
  std::printf("\n%08lx ", offset);
  print_hex_field(length, cie->pointer_size, true);
  print_hex_field(id, offset_size, true);
  if (w->interpreted) {
    std::printf("CIE \"");
    print_file_string(cie->augmentation, (size_t)-1);
    std::printf("\" cf=%d df=%d ra=%d\n", (int)cie->code_alignment_factor, (int)cie->data_alignment_factor,
                (int)cie->return_address_column);
  } else {
    std::printf("CIE\n");
    std::printf("  Version:               %d\n", header.version);
    std::printf("  Augmentation:          \"");
    print_file_string(cie->augmentation, (size_t)-1);
    std::printf("\"\n");
    // These two fields exist in the entry from version 4 on; earlier versions take the pointer
    // size from the display.
    if (header.version >= 4) {
      std::printf("  Pointer Size:          %u\n", cie->pointer_size);
      std::printf("  Segment Size:          %u\n", cie->segment_selector_size);
    }
    std::printf("  Code alignment factor: %u\n", cie->code_alignment_factor);
    std::printf("  Data alignment factor: %d\n", cie->data_alignment_factor);
    std::printf("  Return address column: %d\n", (int)cie->return_address_column);
    // Nonzero only for an augmentation starting with 'z', which is what brings a length and data.
    if (header.augmentation_length) {
      std::printf("  Augmentation data:    ");
      print_hex_bytes(24, header.augmentation_data, header.augmentation_length);
    }
    std::putchar('\n');
  }
  // The CIE is passed both as the entry being run and as the source of the initial rules, since it
  // has no other CIE to restore from.
  entry_instructions(w, cie, cie, header.instructions, entry_end, address_bytes);
  return true;
}

// One FDE entry; false ends the display.
bool show_fde(frame_walk *w, const unsigned char *entry, const unsigned char *p, const unsigned char *entry_end,
              uint64_t length, uint64_t id, uint32_t offset_size) {
  uint64_t own_offset = (uint64_t)(entry - w->start);
  uint64_t cie_offset;
  if (w->is_eh) {
    // p is just past the id here, so with a 4-byte field, after - 4 is where the field starts. For
    // an FDE at 0x18 the id is at 0x1c and after is 0x20; an id of 0x1c then leads to the CIE at
    // 0. A negative id names a CIE further on.
    uint64_t after = (uint64_t)(p - w->start);
    int64_t signed_id = offset_size == 4 ? (int64_t)(int32_t)id : (int64_t)id;
    cie_offset = after - 4 - (uint64_t)signed_id;
  } else {
    cie_offset = id;
  }
  bool stop;
  frame_chunk *cie = find_cie(w, cie_offset, own_offset, &stop);
  if (stop) return false;
  std::unique_ptr<frame_chunk> placeholder;
  if (!cie) {
    placeholder = placeholder_cie();
    cie = placeholder.get();
  }
  // The FDE starts from a copy of the state the CIE's instructions left. Working on the CIE itself
  // would carry this entry's rules into the next FDE that shares it.
  frame_chunk fc;
  fc.column_count = cie->column_count;
  fc.column_rules = cie->column_rules;
  fc.column_offsets = cie->column_offsets;
  if (fc.column_rules.empty()) {
    fc.column_rules.assign(1, k_rule_unreferenced);
    fc.column_offsets.assign(1, 0);
  }
  fc.augmentation = cie->augmentation;
  fc.pointer_size = cie->pointer_size;
  // Has to precede the reads below, which size plain pointers by this global; the walk in
  // display_frame_contents puts the old value back after the entry.
  g_dwarf.frame_address_size = cie->pointer_size;
  fc.segment_selector_size = cie->segment_selector_size;
  fc.code_alignment_factor = cie->code_alignment_factor;
  fc.data_alignment_factor = cie->data_alignment_factor;
  fc.cfa_register = cie->cfa_register;
  fc.cfa_offset = cie->cfa_offset;
  fc.return_address_column = cie->return_address_column;
  fc.fde_encoding = cie->fde_encoding;
  // Keeps the table at least as wide as the last printed row; columns added here stay unreferenced
  // and hidden until an instruction names them.
  if (frame_reserve_columns(&fc, w->last_row_columns ? w->last_row_columns - 1 : 0) < 0) {
    warn("Invalid max register\n");
    return false;
  }
  uint32_t address_bytes = fde_address_bytes(&fc, w->saved_address_size);
  uint64_t segment = 0;
  if (fc.segment_selector_size) segment = read_bounded(&p, fc.segment_selector_size, entry_end);
  fc.pc_begin = read_encoded_pointer(&p, fc.fde_encoding, w->section, entry_end);
  // The range is a length, not an address. It takes its size from the encoding but is never made
  // pc-relative: with encoding 0x1b both fields are 4 bytes and only the start is relative to its
  // own position.
  fc.pc_range = read_bounded(&p, address_bytes, entry_end);
  const unsigned char *augmentation_data = nullptr;
  uint64_t augmentation_length = 0;
  if (fc.augmentation[0] == 'z') {
    augmentation_length = read_uleb(&p, entry_end);
    if (augmentation_length > bytes_left(p, entry_end)) {
      warn("Augmentation data too long: %#lx, expected at most %#tx\n", augmentation_length,
           (ptrdiff_t)bytes_left(p, entry_end));
      // With p at the end no instruction runs, because where they begin is unknown; the header
      // line is still printed.
      p = entry_end;
      augmentation_length = 0;
    } else {
      augmentation_data = p;
      p += augmentation_length;
    }
  }
  std::printf("\n%08lx ", own_offset);
  print_hex_field(length, fc.pointer_size, true);
  print_hex_field(id, offset_size, true);
  std::printf("FDE ");
  if (placeholder)
    std::printf("cie=invalid ");
  else
    std::printf("cie=%08lx", (uint64_t)(cie->chunk_start - w->start));
  std::printf(" pc=");
  if (fc.segment_selector_size) std::printf("%04lx:", segment);
  print_hex_field(fc.pc_begin, fc.pointer_size, false);
  std::printf("..");
  // The end shown is the first address after the range: start 0x1000 with range 0x20 ends at
  // 0x1020.
  print_hex_field(fc.pc_begin + fc.pc_range, fc.pointer_size, false);
  std::putchar('\n');
  if (!w->interpreted && augmentation_length) print_augmentation_data(augmentation_data, augmentation_length);
  // The CIE goes along for the restore instructions, which need its rules unchanged.
  entry_instructions(w, &fc, cie, p, entry_end, address_bytes);
  return true;
}

}  // namespace

// Makes sure that a column for reg exists. Returns 0 if it already did, 1 if columns were added,
// and -1 if the number is refused; callers test for a negative result.
int frame_reserve_columns(frame_chunk *fc, uint32_t reg) {
  if (reg < fc->column_count) return 0;
  if (g_dwarf.register_name_count != 0 && reg > g_dwarf.register_name_count) return -1;
  uint32_t count = reg + 1;
  // Register 0xffffffff wraps the count to 0.
  if (count == 0) return -1;
  // Without a name table nothing else bounds the number, and a few bytes in the file could ask for
  // gigabytes of columns. With the limit of 1024, register 1023 is the last one accepted.
  if (g_dwarf.register_name_count == 0 && count > k_max_unnamed_columns) {
    report_error("Unfeasibly large register number: %u\n", reg);
    fc->column_count = 0;
    return -1;
  }
  // The vectors grow and never shrink, so they may already be long enough while column_count is
  // smaller.
  if (fc->column_rules.size() < count) {
    fc->column_rules.resize(count, k_rule_unreferenced);
    fc->column_offsets.resize(count, 0);
  }
  // Resets the columns being brought into use, since the vectors may hold old rules beyond
  // column_count, for example after it was set to 0.
  for (uint32_t i = fc->column_count; i < count; ++i) {
    fc->column_rules[i] = k_rule_unreferenced;
    fc->column_offsets[i] = 0;
  }
  fc->column_count = count;
  return 1;
}

// Prints one table row for the current state, preceded by the heading if this entry has none yet.
// It records the column count so that later entries reserve as many.
void frame_print_row(const frame_chunk *fc, int *need_heading, uint32_t *last_row_columns) {
  char buf[32];
  *last_row_columns = fc->column_count;
  if (*need_heading) {
    *need_heading = 0;
    // Two characters per address byte, matching the hex digits of the location in the rows.
    std::printf("%-*s CFA      ", (int)(2 * g_dwarf.frame_address_size), "   LOC");
    for (uint32_t r = 0; r < *last_row_columns; ++r) {
      // Must skip the same columns as the row loop below, or headings and cells no longer line up.
      if (fc->column_rules[r] == k_rule_unreferenced) continue;
      if (r == fc->return_address_column)
        std::printf("ra    ");
      else
        std::printf("%-5s ", plain_register_name(r, buf, sizeof buf));
    }
    std::putchar('\n');
  }
  // A table of a large library has millions of fields: the row is built
  // in one buffer and written at once.
  static std::string row;
  row.clear();
  append_hex_field(&row, fc->pc_begin, g_dwarf.frame_address_size);
  row.push_back(' ');
  size_t mark = row.size();
  if (fc->cfa_is_expression) {
    row += "exp";
  } else {
    // The CFA is shown as register and signed offset, for instance "r7+16", padded to 8
    // characters.
    row += plain_register_name(fc->cfa_register, buf, sizeof buf);
    append_signed(&row, (int32_t)fc->cfa_offset, true);
  }
  pad_to(&row, mark, 8);
  row.push_back(' ');
  for (uint32_t r = 0; r < fc->column_count; ++r) {
    mark = row.size();
    switch (fc->column_rules[r]) {
      // Continues the loop over registers, so the padding and the blank after the switch are
      // skipped as well.
      case k_rule_unreferenced: continue;
      case k_rule_undefined: row.push_back('u'); break;
      case k_rule_same_value: row.push_back('s'); break;
      case k_rule_offset:
        // "c-16" means saved at CFA minus 16; with "v" the register's value is that sum itself.
        row.push_back('c');
        append_signed(&row, fc->column_offsets[r], true);
        break;
      case k_rule_value_offset:
        row.push_back('v');
        append_signed(&row, fc->column_offsets[r], true);
        break;
      case k_rule_register: row += dwarf_register_name((uint32_t)fc->column_offsets[r]); break;
      case k_rule_expression: row += "exp"; break;
      case k_rule_value_expression: row += "vexp"; break;
      default: row += "n/a"; break;
    }
    // Five characters and a blank, the same width as "%-5s " and "ra    " in the heading.
    pad_to(&row, mark, 5);
    row.push_back(' ');
  }
  row.push_back('\n');
  std::fwrite(row.data(), 1, row.size(), stdout);
}

// Parses a CIE from its version byte, just after the id, up to its instructions, and returns null
// when it cannot be used. The chunk's augmentation and the pointers in header refer to the
// section's bytes, which must outlive them. It may also set the global frame address size.
std::unique_ptr<frame_chunk> read_frame_cie(const unsigned char *p, const unsigned char *end, cie_header *header) {
  *header = cie_header{};
  // Until the real start is known, the instructions are an empty range.
  header->instructions = end;
  if (p >= end) return nullptr;
  auto fc = std::make_unique<frame_chunk>();
  fc->column_rules.assign(1, k_rule_unreferenced);
  fc->column_offsets.assign(1, 0);
  header->version = *p++;
  size_t left = (size_t)bytes_left(p, end);
  size_t n = strnlen(reinterpret_cast<const char *>(p), left);
  // Asks for the terminator and at least one byte after it, since the alignment factors must
  // follow. With "zR" and its terminator as the last three bytes, n is 2, left is 3, and the CIE
  // is refused.
  if (n + 1 >= left) {
    warn("No terminator for augmentation name\n");
    return nullptr;
  }
  fc->augmentation = reinterpret_cast<const char *>(p);
  p += n + 1;
  // This augmentation puts an address-sized field between the string and the alignment factors; it
  // is stepped over unread.
  if (std::strcmp(fc->augmentation, "eh") == 0) {
    if (bytes_left(p, end) < g_dwarf.frame_address_size) return nullptr;
    p += g_dwarf.frame_address_size;
  }
  if (header->version >= 4) {
    if (bytes_left(p, end) < 2) return nullptr;
    fc->pointer_size = *p++;
    // Addresses are read into 64 bits, so a size above 8 cannot be held; 0 would leave nothing to
    // read.
    if (fc->pointer_size == 0 || fc->pointer_size > 8) {
      warn("Invalid pointer size (%d) in CIE data\n", fc->pointer_size);
      return nullptr;
    }
    fc->segment_selector_size = p < end ? *p++ : 0;
    if (fc->segment_selector_size > 8 || fc->segment_selector_size + fc->pointer_size > 8) {
      warn("Invalid segment size (%d) in CIE data\n", fc->segment_selector_size);
      return nullptr;
    }
    // Pointers in the rest of this entry are sized by the global, so it has to follow the CIE. The
    // walk restores it once the entry is done.
    g_dwarf.frame_address_size = fc->pointer_size;
  } else {
    fc->pointer_size = (uint8_t)g_dwarf.frame_address_size;
    fc->segment_selector_size = 0;
  }
  uint64_t caf = read_uleb(&p, end);
  // The oversized value is reported and then cut to its low 32 bits; reading goes on.
  if (caf > 0xffffffffu) report_error("read LEB value is too large to store in destination variable\n");
  fc->code_alignment_factor = (uint32_t)caf;
  int64_t daf = read_sleb(&p, end);
  if (daf != (int64_t)(int32_t)daf) report_error("read LEB value is too large to store in destination variable\n");
  fc->data_alignment_factor = (int32_t)daf;
  if (p >= end) return nullptr;
  // Version 1 stores the column in one byte, later versions as a ULEB128.
  if (header->version == 1)
    fc->return_address_column = *p++;
  else
    fc->return_address_column = read_uleb32(&p, end);
  if (fc->augmentation[0] == 'z') {
    if (p >= end) return nullptr;
    uint64_t length = read_uleb(&p, end);
    if (length > bytes_left(p, end)) {
      warn("Augmentation data too long: %#lx, expected at most %#tx\n", length, (ptrdiff_t)bytes_left(p, end));
      return nullptr;
    }
    header->augmentation_data = p;
    header->augmentation_length = length;
    // q walks the data by letter while p waits. Whatever the letters turn out to be, p later goes
    // to the end given by the length, so an unknown letter does not lose the instructions.
    const unsigned char *q = p;
    const unsigned char *data_end = p + length;
    // Each letter after the 'z' says what comes next in the data. For "zPLR" that is an encoding
    // byte and a pointer, then one byte, then the FDE pointer encoding.
    for (const char *letter = fc->augmentation + 1; *letter && q < data_end; ++letter) {
      if (*letter == 'L') {
        ++q;
      } else if (*letter == 'P') {
        unsigned encoding = *q++;
        // The encoding byte gives the size of the pointer after it; the pointer is passed over,
        // not shown.
        q += encoded_size((int)encoding, g_dwarf.frame_address_size);
      } else if (*letter == 'R') {
        // The encoding for the start address in this CIE's FDEs and for DW_CFA_set_loc; it also
        // gives the size of the range.
        fc->fde_encoding = *q++;
      } else if (*letter == 'S' || *letter == 'B') {
        // These letters have no data, so q stays where it is.
        continue;
      } else {
        // The size of an unknown letter's data is unknown, so later letters cannot be matched to
        // their bytes.
        break;
      }
    }
    p = data_end;
  }
  header->instructions = p;
  return fc;
}

// Walks the section entry by entry, telling CIEs from FDEs by the id and handing each to its own
// function. An entry that returns false ends the walk, but the function still returns 1.
int display_frame_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  frame_walk w;
  w.section = section;
  w.start = section->loaded_bytes;
  w.end = w.start + section->byte_count;
  // The section's name decides how ids and CIE pointers are read, as the two layouts differ in
  // both.
  w.is_eh = std::strcmp(section->name_in_use, ".eh_frame") == 0;
  w.interpreted = g_dwarf.show_frames_interp != 0;
  w.saved_address_size = g_dwarf.frame_address_size;
  const unsigned char *data = w.start;
  while (data < w.end) {
    w.need_heading = 1;
    const unsigned char *entry = data;
    uint64_t length = read_bounded(&data, 4, w.end);
    if (length == 0) {
      // A zero length closes a run of entries, but more may follow in a linked file. The zero
      // bytes after it are skipped together, so padding does not print a line for every four
      // bytes.
      std::printf("\n%08tx ZERO terminator\n\n", entry - w.start);
      while (data < w.end && *data == 0) ++data;
      continue;
    }
    uint32_t offset_size = 4;
    if (length == 0xffffffffu) {
      length = read_bounded(&data, 8, w.end);
      offset_size = 8;
    }
    const unsigned char *entry_end;
    // A length beyond the section is cut to what is there and the entry is still decoded, as the
    // last one.
    if (length > bytes_left(data, w.end)) {
      warn("Invalid length %#lx in FDE at %#tx\n", length, entry - w.start);
      entry_end = w.end;
    } else {
      entry_end = data + length;
    }
    uint64_t id = read_bounded(&data, offset_size, entry_end);
    bool go_on = is_cie_id(id, offset_size, w.is_eh) ? show_cie(&w, entry, data, entry_end, length, id, offset_size)
                                                     : show_fde(&w, entry, data, entry_end, length, id, offset_size);
    // Done before the result is looked at, so an entry that failed cannot leave its own address
    // size behind.
    g_dwarf.frame_address_size = w.saved_address_size;
    if (!go_on) break;
    // The next entry begins where the length says, however far the instructions were decoded, so
    // an unknown instruction does not disturb the entries after it.
    data = entry_end;
  }
  std::putchar('\n');
  g_dwarf.frame_address_size = w.saved_address_size;
  return 1;
}
