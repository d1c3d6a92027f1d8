// Attribute values: one value read by its form (DWARF 5 section 7.5.6, with
// the GNU split-DWARF and alternate-file forms), printed, and handed on to
// the attribute-specific recording and extras. The reading by the form's
// shape is shared with the scan of a unit's top DIE and the walk of a
// type's DIE.
//
// Traps: DW_FORM_indirect names the real form in the data (and may lead to
// DW_FORM_implicit_const with its value in the data too); DW_FORM_ref_addr
// is address-sized in DWARF 2 and offset-sized later; a block or string may
// run past the unit and is cut at its end.
#include <cstdio>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "util/dwconst.h"
#include "vek/dwarf2.h"

namespace {

// Splits the label around its conversion and writes the number with out_hex_alt, so no printf call
// is made. A label without a '%' would leave conversion null.
void print_string_value(char delimiter, const char *label, const char *wide_label, uint64_t value,
                        const char *text) {
  // Each label holds one "%#lx".
  const char *format = g_dwarf.wide_output ? wide_label : label;
  const char *conversion = std::strchr(format, '%');
  out_char(delimiter);
  out_bytes(format, (size_t)(conversion - format));
  out_hex_alt(value);
  // The 4 skipped characters are "%#lx" itself, so another conversion in a label needs another
  // count here.
  out_text(conversion + 4);
  print_file_string(text, (size_t)-1);
}

}  // namespace

// A null result means that the full reader must take the value, not that the value is bad.
// Whatever show_attribute_value would warn about has to end in null here, or the warning would be
// lost.
const unsigned char *skip_plain_value(uint64_t form, const unsigned char *p, const unsigned char *end,
                                      uint32_t address_size, uint32_t offset_size, uint32_t version) {
  // This form occupies no bytes and is valid even at end, so it is accepted before the bounds
  // test.
  if (form == DW_FORM_flag_present) return p;
  if (p >= end) return nullptr;
  const uint64_t left = (uint64_t)(end - p);
  // Most values have a size of their own: one look at the form table.
  if (form < DW_FORM_RULES) {
    const dw_form_rule rule = dw_form_rules[form];
    // Sizes above 8 in the table are not used directly; they go on to dw_form_shape_of, which also
    // knows the unit's version, address size and offset size.
    if (rule.kind == DW_FORM_KIND_FIXED && rule.size <= 8) return rule.size <= left ? p + rule.size : nullptr;
  }
  const dw_form_shape shape = dw_form_shape_of(form, version, address_size, offset_size);
  switch (shape.kind) {
    case DW_FORM_KIND_NONE:
      return p;
    case DW_FORM_KIND_FIXED: {
      // Only DW_FORM_data16 may be 16 bytes wide; for other fixed forms a size of 0 or above 8
      // goes to the full reader.
      const uint64_t widest = form == DW_FORM_data16 ? 16 : 8;
      return shape.size != 0 && shape.size <= widest && shape.size <= left ? p + shape.size : nullptr;
    }
    case DW_FORM_KIND_ULEB:
    case DW_FORM_KIND_SLEB:
      // A byte below 0x80 is a complete LEB128 number: 0x7f is skipped here, while 0x80 continues
      // into the next byte and is left to the full reader.
      return *p < 0x80 ? p + 1 : nullptr;
    case DW_FORM_KIND_STRING: {
      const void *nul = std::memchr(p, 0, left);
      return nul ? static_cast<const unsigned char *>(nul) + 1 : nullptr;
    }
    case DW_FORM_KIND_BLOCK:
      // A one-byte length whose block lies wholly before the end.
      if (shape.size == 2 || shape.size == 4) return nullptr;
      // At least one byte must follow the length, since even an empty block at the end draws a
      // warning from show_attribute_value. With 5 bytes left, a length of 4 fits exactly and 5
      // does not. A shape size of 0 means a LEB128 length, so there the top bit must be clear.
      if (left < 2 || (shape.size == 0 && p[0] >= 0x80) || p[0] > left - 1) return nullptr;
      return p + 1 + p[0];
    default:
      return nullptr;
  }
}

form_value read_form_value(const unsigned char **p, const unsigned char *end, uint64_t form, int64_t implicit_const,
                           uint32_t version, uint32_t address_size, uint32_t offset_size) {
  // Clearing the record first means that fields which do not belong to the form's kind read as 0
  // or null.
  form_value v{};
  const dw_form_shape shape = dw_form_shape_of(form, version, address_size, offset_size);
  v.kind = shape.kind;
  switch (shape.kind) {
    case DW_FORM_KIND_FIXED:
      if (form != DW_FORM_data16) {
        v.number = read_bounded(p, shape.size, end);
      } else {
        // Two bounded reads: when the first ends at the end, the second
        // reads 0.
        const uint64_t first = read_bounded(p, 8, end);
        const uint64_t second = read_bounded(p, 8, end);
        // The file's byte order also decides which half comes first: in a little-endian file the
        // constant 1 reads as first 1 and second 0, in a big-endian one the other way round.
        v.low = dwarf_big_endian() ? second : first;
        v.high = dwarf_big_endian() ? first : second;
      }
      break;
    case DW_FORM_KIND_ULEB:
      v.number = read_uleb(p, end);
      break;
    case DW_FORM_KIND_SLEB:
      v.number = (uint64_t)read_sleb(p, end);
      break;
    case DW_FORM_KIND_NONE:
      // Nothing is read from the data here, so *p does not move.
      v.number = form == DW_FORM_flag_present ? 1 : (uint64_t)implicit_const;
      break;
    case DW_FORM_KIND_STRING: {
      const unsigned char *s = *p;
      while (s < end && *s) ++s;
      // The length leaves out the NUL, but *p steps over it when there is one. An unterminated
      // string ends at end.
      v.bytes = *p;
      v.length = (uint64_t)(s - *p);
      *p = s < end ? s + 1 : s;
      break;
    }
    case DW_FORM_KIND_BLOCK: {
      // A shape size of 0 means that the block's length is a LEB128 number rather than a
      // fixed-width field.
      v.declared_length = shape.size ? read_bounded(p, shape.size, end) : read_uleb(p, end);
      const uint64_t left = *p < end ? (uint64_t)(end - *p) : 0;
      v.block_at_end = left == 0;
      v.bytes = *p;
      // A declared length of 100 with 12 bytes left gives a length of 12. Both are kept, so the
      // caller can tell that the block was cut.
      v.length = v.declared_length < left ? v.declared_length : left;
      *p += v.length;
      break;
    }
    case DW_FORM_KIND_UNSUPPORTED:
      report_error("Internal error: DW_FORM_ref_addr is not supported in DWARF version 1.\n");
      break;
    default:
      break;
  }
  return v;
}

// Works in three steps: resolve the form, read the value with read_form_value, then print it by
// form. It finishes in record_and_show_extras, which runs for silent walks too, since no_print
// only turns off the printing here.
const unsigned char *show_attribute_value(attribute_context *c, const unsigned char *position) {
  const unsigned char *p = position;
  const unsigned char *const end = c->end;
  const bool print = !c->no_print;
  const char delimiter = c->delimiter;
  uint64_t form = c->form;
  uint64_t value = 0;
  const unsigned char *block = nullptr;
  uint64_t block_length = 0;
  bool is_block = false;

  // DW_FORM_indirect starts again with the real form: a loop, not a call.
  for (;;) {
    // Checked again on each pass, so a chain of indirect forms cannot run on beyond end. Returning
    // here skips the recording as well.
    if (end < p || (p == end && form != DW_FORM_flag_present)) {
      warn("Corrupt attribute\n");
      return p;
    }
    if (g_dwarf.wide_output && print) {
      const char *name = form_display_name(form);
      out_char(delimiter);
      out_char('(');
      // Dropping the 8 characters of "DW_FORM_" turns DW_FORM_data4 into (data4); a name that does
      // not start with 'D' is printed whole.
      out_text(name[0] == 'D' ? name + 8 : name);
      out_char(')');
    }
    if (form != DW_FORM_indirect) break;
    form = read_uleb(&p, end);
    // The context must carry the real form, because record_and_show_extras is given c and not the
    // local variable.
    c->form = form;
    if (print) {
      out_char(delimiter);
      out_text(form_display_name(form));
    }
    if (form == DW_FORM_implicit_const) c->implicit_const = read_sleb(&p, end);
  }

  const form_value v = read_form_value(&p, end, form, c->implicit_const, c->version, c->address_size, c->offset_size);
  switch (v.kind) {
    case DW_FORM_KIND_BLOCK:
      // Tested before the length comparison, so a block with no bytes left gets this message
      // alone, even when its declared length is also too large.
      if (v.block_at_end)
        warn("Block ends prematurely\n");
      else if (v.length != v.declared_length)
        warn("Corrupt attribute block length: %#lx\n", v.declared_length);
      is_block = true;
      block = v.bytes;
      block_length = v.length;
      // For a block, the number handed to the extras is its length; the bytes go separately.
      value = block_length;
      // A block that opens with DW_OP_addrx is not dumped as bytes here. The length is tested
      // first so that block[0] is not read from an empty block.
      if (print && !(block_length && block[0] == DW_OP_addrx)) print_byte_block(block, block_length, end, delimiter);
      break;
    case DW_FORM_KIND_STRING:
      if (print) {
        out_char(delimiter);
        print_file_string(reinterpret_cast<const char *>(v.bytes), (size_t)v.length);
      }
      break;
    case DW_FORM_KIND_UNKNOWN:
      warn("Unrecognized form: %#lx\n", form);
      // The size of an unknown form cannot be known, so one byte is skipped to keep the walk
      // moving. The check in the loop above has made sure that p is before end.
      ++p;
      break;
    default:
      // The extras take a 16-byte constant by its low half.
      value = form == DW_FORM_data16 ? v.low : v.number;
      break;
  }

  // Blocks and in-place strings were already printed above and fall to the default case.
  if (print) {
    switch (form) {
      case DW_FORM_addr:
      case DW_FORM_data4:
      case DW_FORM_sec_offset:
      case DW_FORM_data8:
      case DW_FORM_ref_sup8:
        out_char(delimiter);
        out_hex_alt(value);
        break;
      // The low half is padded to 16 digits after a nonzero high half: high 1 and low 2 print as
      // 0x10000000000000002.
      case DW_FORM_data16:
        // No delimiter before it.
        if (v.high == 0)
          std::printf(" %#lx", v.low);
        else
          std::printf(" %#lx%016lx", v.high, v.low);
        break;
      case DW_FORM_data1:
      case DW_FORM_data2:
      case DW_FORM_flag:
      case DW_FORM_sdata:
      case DW_FORM_flag_present:
        out_char(delimiter);
        // Fixed-width values were read unsigned, so a DW_FORM_data1 byte of 0xff prints as 255;
        // DW_FORM_sdata keeps its sign through the cast.
        out_sdec((int64_t)value);
        break;
      case DW_FORM_udata:
        out_char(delimiter);
        out_udec(value);
        break;
      case DW_FORM_ref8:
        out_char(delimiter);
        out_hex_alt(value + c->unit_offset);
        break;
      case DW_FORM_ref1:
      case DW_FORM_ref2:
      case DW_FORM_ref4:
      case DW_FORM_ref_udata:
      case DW_FORM_ref_sup4:
      case DW_FORM_strp_sup:
        out_char(delimiter);
        out_char('<');
        // Unit-relative references become section offsets by adding the unit's start: 0x2d in a
        // unit at 0x100 prints as <0x12d>.
        out_hex_alt(value + c->unit_offset);
        out_char('>');
        break;
      case DW_FORM_ref_addr:
        out_char(delimiter);
        out_char('<');
        // This form already counts from the start of the section, so no unit offset is added.
        out_hex_alt(value);
        out_char('>');
        break;
      case DW_FORM_ref_sig8:
        std::printf("%c%s: %#lx", delimiter, g_dwarf.wide_output ? "" : "signature", value);
        break;
      case DW_FORM_implicit_const:
        out_char(delimiter);
        out_sdec(c->implicit_const);
        break;
      case DW_FORM_strp:
        print_string_value(delimiter, "(indirect string, offset: %#lx): ", "(offset: %#lx): ", value,
                           section_string_at(ROW_STR, value));
        break;
      case DW_FORM_line_strp:
        print_string_value(delimiter, "(indirect line string, offset: %#lx): ", "(offset: %#lx): ", value,
                           section_string_at(ROW_LINE_STR, value));
        break;
      case DW_FORM_strx:
      case DW_FORM_strx1:
      case DW_FORM_strx2:
      case DW_FORM_strx3:
      case DW_FORM_strx4:
      case DW_FORM_GNU_str_index:
      {
        const bool split = is_split_section(c->section);
        // Values outside any DIE come without a record, hence the test for null.
        uint64_t base = c->record ? c->record->str_offsets_base : 0;
        // A DWARF 5 split unit has no base attribute: its table starts right
        // after the header of .debug_str_offsets.dwo (DWARF 5 section 7.26).
        if (split && c->version >= 5 && base == 0 && !c->set) base = c->offset_size == 8 ? 16 : 8;
        print_string_value(delimiter, "(indexed string: %#lx): ", "(offset: %#lx): ", value,
                           indexed_string_lookup(value, c->set, c->offset_size, split, base));
        break;
      }
      case DW_FORM_GNU_strp_alt:
        print_string_value(delimiter, "(alt indirect string, offset: %#lx) ", "(offset: %#lx) ", value,
                           g_dwarf.follow_links ? alt_string_lookup(c->section, value) : "");
        break;
      case DW_FORM_GNU_ref_alt:
        std::printf(g_dwarf.wide_output ? "%c<%#lx>" : "%c<alt %#lx>", delimiter, value);
        break;
      case DW_FORM_addrx:
      case DW_FORM_addrx1:
      case DW_FORM_addrx2:
      case DW_FORM_addrx3:
      case DW_FORM_addrx4:
      case DW_FORM_GNU_addr_index:
      case DW_FORM_loclistx:
      case DW_FORM_rnglistx: {
        // Stays false when the unit has no summary to resolve a list index with, or when the index
        // is too large; the index line is then left out.
        bool resolved = false;
        uint64_t target = 0;
        const bool split = is_split_section(c->section);
        const unit_summary *record = c->record;
        if (form == DW_FORM_loclistx) {
          if (!split) {
            if (record) {
              // Before version 5 the index selects one of the location offsets recorded for the
              // unit, so it is checked against their count. From version 5 on it goes through the
              // offset table at loclists_base.
              if (c->version < 5) {
                if (value < record->num_loc_offsets) {
                  target = record->loc_offsets[value];
                  resolved = true;
                } else {
                  warn("loc_offset %lu too big\n", value);
                }
              } else {
                target = read_offset_table_entry(value, ROW_LOCLISTS, record->loclists_base, record->offset_size);
                resolved = true;
              }
            }
          } else if (record) {
            target = read_offset_table_entry(value, ROW_LOCLISTS_DWO, list_table_base(record, c->set, true, false),
                                             record->offset_size);
            resolved = true;
          }
        } else if (form == DW_FORM_rnglistx) {
          if (record) {
            target = read_offset_table_entry(value, split ? ROW_RNGLISTS_DWO : ROW_RNGLISTS,
                                             list_table_base(record, c->set, split, true), record->offset_size);
            resolved = true;
          }
        } else {
          // The marker k_no_base must not enter the sum, so a unit without an address base counts
          // from 0.
          uint64_t base = record && record->addr_base != k_no_base ? record->addr_base : 0;
          // The index is scaled to a byte offset: index 3 with 8-byte addresses and a base of 8
          // reads at offset 32.
          target = fetch_indexed_address(c->address_size * value + base, c->address_size);
          resolved = true;
        }
        // A target of all ones is not printed, even when resolved is set.
        if (resolved && target != ~(uint64_t)0) std::printf("%c(index: %#lx): %#lx", delimiter, value, target);
        break;
      }
      default:
        break;
    }
  }

  // The extras get the position where the value began, ahead of any indirect form number, not the
  // advanced p.
  record_and_show_extras(c, position, value, is_block ? block : nullptr, block_length);
  return p;
}
