// DWARF expressions (DWARF 5 section 2.5 and the GNU, HP and PGI vendor
// operations) printed as one line of operations, and the reader of pointers
// in the exception-handling encodings that DW_OP_GNU_encoded_addr and the
// frame display use.
//
// Traps: operands are bounded by the expression, not the section; DIE
// references are address-sized in DWARF 2 and offset-sized later, and mean
// nothing inside frame information (version -1); entry-value operations nest
// expressions, so the nesting is limited.
#include <cstdio>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "util/dwconst.h"


namespace {

// Entry values nest expressions two bytes a level; past this depth the inner
// expression is skipped and shows nothing between its parentheses.
constexpr int k_max_expression_nesting = 64;

// Returns the machine's name for a register or, when no lookup is set or it has no name for the
// number, "r" and the number. The fallback text sits in one static buffer, so a caller must print
// it before the next call. Numbers above UINT32_MAX skip the lookup, because the cast would hand
// it just the low 32 bits.
const char *register_text(uint64_t number) {
  static char buffer[64];
  if (g_dwarf.register_name_lookup && number <= UINT32_MAX)
    if (const char *name = g_dwarf.register_name_lookup((uint32_t)number)) return name;
  std::snprintf(buffer, sizeof buffer, "r%d", (int)number);
  return buffer;
}

// A DIE reference operand: address-sized in DWARF 2, offset-sized later.
uint64_t read_reference(const unsigned char **p, const unsigned char *end, uint32_t address_size,
                        uint32_t offset_size, int version) {
  // The version is a unit's own here: the callers return early for frame information (-1) before
  // they get this far.
  return read_bounded(p, version == 2 ? address_size : offset_size, end);
}

// Walks the bytes once, printing an operation and its operands per turn, and returns 1 when a
// DW_OP_fbreg was met here or in a nested entry value, else 0. The caller must already have
// checked that data + length stays within the loaded bytes, since end is computed from it
// unchecked. The walk stops early at an operation whose operands cannot be sized.
int print_expression(const unsigned char *data, uint32_t address_size, uint32_t offset_size, int version,
                     uint64_t length, uint64_t unit_offset, const loaded_debug_section *section, int depth) {
  int uses_frame_base = 0;
  const unsigned char *end = data + length;
  const bool frame_info = version == -1;
  while (data < end) {
    unsigned op = *data++;
    switch (op) {
      case DW_OP_addr:
        {
          uint64_t address = read_bounded(&data, address_size, end);
          out_text("DW_OP_addr: ");
          out_hex(address);
        }
        break;
      case DW_OP_deref:
        out_text("DW_OP_deref");
        break;
      case DW_OP_const1u:
      case DW_OP_const1s:
      case DW_OP_pick:
      case DW_OP_deref_size:
      case DW_OP_xderef_size: {
        // An opcode in the last byte has no operand left. It is printed with the value 0 and ends
        // the expression, so the single byte 0x08 gives "DW_OP_const1u: 0".
        if (data >= end) {
          const char *texts = op == DW_OP_const1u  ? "DW_OP_const1u: %lu"
                              : op == DW_OP_const1s ? "DW_OP_const1s: %ld"
                              : op == DW_OP_pick    ? "DW_OP_pick: %lu"
                              : op == DW_OP_deref_size ? "DW_OP_deref_size: %lu"
                                                       : "DW_OP_xderef_size: %lu";
          std::printf(texts, 0UL);
          return uses_frame_base;
        }
        // The signed form needs its own read and format: the operand byte 0xff is -1 for
        // DW_OP_const1s but 255 for DW_OP_const1u.
        if (op == DW_OP_const1s)
          std::printf("DW_OP_const1s: %ld", read_bounded_signed(&data, 1, end));
        else
          std::printf(op == DW_OP_const1u  ? "DW_OP_const1u: %lu"
                      : op == DW_OP_pick   ? "DW_OP_pick: %lu"
                      : op == DW_OP_deref_size ? "DW_OP_deref_size: %lu"
                                               : "DW_OP_xderef_size: %lu",
                      read_bounded(&data, 1, end));
        break;
      }
      case DW_OP_const2u:
        std::printf("DW_OP_const2u: %lu", read_bounded(&data, 2, end));
        break;
      case DW_OP_const2s:
        std::printf("DW_OP_const2s: %ld", read_bounded_signed(&data, 2, end));
        break;
      case DW_OP_const4u:
        std::printf("DW_OP_const4u: %lu", read_bounded(&data, 4, end));
        break;
      case DW_OP_const4s:
        std::printf("DW_OP_const4s: %ld", read_bounded_signed(&data, 4, end));
        break;
      case DW_OP_const8u:
        std::printf("DW_OP_const8u: %lu", read_bounded(&data, 8, end));
        break;
      case DW_OP_const8s:
        std::printf("DW_OP_const8s: %ld", read_bounded_signed(&data, 8, end));
        break;
      case DW_OP_constu:
        {
          uint64_t v = read_uleb(&data, end);
          out_text("DW_OP_constu: ");
          out_udec(v);
        }
        break;
      case DW_OP_consts:
        {
          int64_t v = read_sleb(&data, end);
          out_text("DW_OP_consts: ");
          out_sdec(v);
        }
        break;
      case DW_OP_dup: out_text("DW_OP_dup"); break;
      case DW_OP_drop: out_text("DW_OP_drop"); break;
      case DW_OP_over: out_text("DW_OP_over"); break;
      case DW_OP_swap: out_text("DW_OP_swap"); break;
      case DW_OP_rot: out_text("DW_OP_rot"); break;
      case DW_OP_xderef: out_text("DW_OP_xderef"); break;
      case DW_OP_abs: out_text("DW_OP_abs"); break;
      case DW_OP_and: out_text("DW_OP_and"); break;
      case DW_OP_div: out_text("DW_OP_div"); break;
      case DW_OP_minus: out_text("DW_OP_minus"); break;
      case DW_OP_mod: out_text("DW_OP_mod"); break;
      case DW_OP_mul: out_text("DW_OP_mul"); break;
      case DW_OP_neg: out_text("DW_OP_neg"); break;
      case DW_OP_not: out_text("DW_OP_not"); break;
      case DW_OP_or: out_text("DW_OP_or"); break;
      case DW_OP_plus: out_text("DW_OP_plus"); break;
      case DW_OP_plus_uconst:
        {
          uint64_t v = read_uleb(&data, end);
          out_text("DW_OP_plus_uconst: ");
          out_udec(v);
        }
        break;
      case DW_OP_shl: out_text("DW_OP_shl"); break;
      case DW_OP_shr: out_text("DW_OP_shr"); break;
      case DW_OP_shra: out_text("DW_OP_shra"); break;
      case DW_OP_xor: out_text("DW_OP_xor"); break;
      // The displacement is printed as a number and not followed. The listing goes on with the
      // next operation in byte order, whichever way the branch would go.
      case DW_OP_bra:
        std::printf("DW_OP_bra: %ld", read_bounded_signed(&data, 2, end));
        break;
      case DW_OP_eq: out_text("DW_OP_eq"); break;
      case DW_OP_ge: out_text("DW_OP_ge"); break;
      case DW_OP_gt: out_text("DW_OP_gt"); break;
      case DW_OP_le: out_text("DW_OP_le"); break;
      case DW_OP_lt: out_text("DW_OP_lt"); break;
      case DW_OP_ne: out_text("DW_OP_ne"); break;
      case DW_OP_skip:
        std::printf("DW_OP_skip: %ld", read_bounded_signed(&data, 2, end));
        break;
      case DW_OP_regx: {
        uint64_t reg = read_uleb(&data, end);
        out_text("DW_OP_regx: ");
        out_udec(reg);
        out_text(" (");
        out_text(register_text(reg));
        out_char(')');
        break;
      }
      case DW_OP_fbreg:
        // The one operation that sets the result directly; a nested entry value can pass the same
        // answer up.
        uses_frame_base = 1;
        {
          int64_t v = read_sleb(&data, end);
          out_text("DW_OP_fbreg: ");
          out_sdec(v);
        }
        break;
      case DW_OP_bregx: {
        // Both reads move data, so they stay separate statements in operand order, register first
        // and then offset.
        uint64_t reg = read_uleb(&data, end);
        int64_t offset = read_sleb(&data, end);
        out_text("DW_OP_bregx: ");
        out_udec(reg);
        out_text(" (");
        out_text(register_text(reg));
        out_text(") ");
        out_sdec(offset);
        break;
      }
      case DW_OP_piece:
        {
          uint64_t v = read_uleb(&data, end);
          out_text("DW_OP_piece: ");
          out_udec(v);
        }
        break;
      case DW_OP_nop: out_text("DW_OP_nop"); break;
      case DW_OP_push_object_address: out_text("DW_OP_push_object_address"); break;
      case DW_OP_call2:
      case DW_OP_call4: {
        // The operand is relative to the unit, so unit_offset turns it into a section offset: 0x2d
        // in a unit at 0x100 is shown as <0x12d>.
        unsigned size = op == DW_OP_call2 ? 2 : 4;
        std::printf(op == DW_OP_call2 ? "DW_OP_call2: <%#lx>" : "DW_OP_call4: <%#lx>",
                    (uint64_t)read_bounded_signed(&data, size, end) + unit_offset);
        break;
      }
      case DW_OP_call_ref:
        // Frame information has no unit to refer into, and the frame display passes an offset size
        // of 0, so the operand's length is not known either. The listing therefore ends here
        // instead of skipping the operand.
        if (frame_info) {
          out_text("(DW_OP_call_ref in frame info)");
          return uses_frame_base;
        }
        std::printf("DW_OP_call_ref: <%#lx>", read_reference(&data, end, address_size, offset_size, version));
        break;
      case DW_OP_form_tls_address: out_text("DW_OP_form_tls_address"); break;
      case DW_OP_call_frame_cfa: out_text("DW_OP_call_frame_cfa"); break;
      case DW_OP_bit_piece: {
        out_text("DW_OP_bit_piece: ");
        // Two calls on purpose: as arguments of one printf the two reads would have no fixed
        // order, and size and offset could be swapped.
        std::printf("size: %lu ", read_uleb(&data, end));
        std::printf("offset: %lu ", read_uleb(&data, end));
        break;
      }
      case DW_OP_implicit_value: {
        out_text("DW_OP_implicit_value");
        uint64_t len = read_uleb(&data, end);
        // The block printer gets end as well as the length from the file, and the walk goes on
        // from the position it returns.
        data = print_byte_block(data, len, end, ' ');
        break;
      }
      case DW_OP_stack_value: out_text("DW_OP_stack_value"); break;
      case DW_OP_implicit_pointer:
      case DW_OP_GNU_implicit_pointer: {
        const char *name = op == DW_OP_implicit_pointer ? "DW_OP_implicit_pointer" : "DW_OP_GNU_implicit_pointer";
        // The same stop as for DW_OP_call_ref: without a unit the size of the reference is
        // unknown, so the offset after it cannot be found.
        if (frame_info) {
          std::printf("(%s in frame info)", name);
          return uses_frame_base;
        }
        uint64_t ref = read_reference(&data, end, address_size, offset_size, version);
        int64_t offset = read_sleb(&data, end);
        std::printf("%s: <%#lx> %ld", name, ref, offset);
        break;
      }
      case DW_OP_addrx:
        // The operand is an index into the address table and is shown as read, not looked up.
        std::printf("DW_OP_addrx <%#lx>", read_uleb(&data, end));
        break;
      case DW_OP_entry_value:
      case DW_OP_GNU_entry_value: {
        uint64_t len = read_uleb(&data, end);
        // The inner expression may not run past this one, whose end bounds it: a length of 10 with
        // 3 bytes left becomes 3. That also keeps the later step over it within the expression.
        uint64_t left = data < end ? (uint64_t)(end - data) : 0;
        if (len > left) len = left;
        std::printf("%s: (", op == DW_OP_entry_value ? "DW_OP_entry_value" : "DW_OP_GNU_entry_value");
        if (depth < k_max_expression_nesting &&
            print_expression(data, address_size, offset_size, version, len, unit_offset, section, depth + 1))
          uses_frame_base = 1;
        out_char(')');
        // The inner call moved its own copy of data. Stepping by the whole length here puts the
        // walk after the block even when the inner listing stopped early or was skipped for depth.
        data += len;
        break;
      }
      case DW_OP_const_type:
      case DW_OP_GNU_const_type: {
        // The type is a DIE offset relative to the unit. After it come a one-byte size and that
        // many bytes of the constant; a missing size byte counts as 0.
        uint64_t type = read_uleb(&data, end);
        std::printf("%s: <%#lx> ", op == DW_OP_const_type ? "DW_OP_const_type" : "DW_OP_GNU_const_type",
                    unit_offset + type);
        uint64_t len = data < end ? read_bounded(&data, 1, end) : 0;
        data = print_byte_block(data, len, end, ' ');
        break;
      }
      case DW_OP_regval_type:
      case DW_OP_GNU_regval_type: {
        uint64_t reg = read_uleb(&data, end);
        std::printf("%s: %lu (%s)", op == DW_OP_regval_type ? "DW_OP_regval_type" : "DW_OP_GNU_regval_type", reg,
                    register_text(reg));
        // A second call, so that the type is read after the register number that precedes it in
        // the bytes.
        std::printf(" <%#lx>", unit_offset + read_uleb(&data, end));
        break;
      }
      case DW_OP_deref_type:
      case DW_OP_GNU_deref_type: {
        int64_t size = data < end ? (int64_t)read_bounded(&data, 1, end) : 0;
        std::printf("%s: %ld", op == DW_OP_deref_type ? "DW_OP_deref_type" : "DW_OP_GNU_deref_type", size);
        std::printf(" <%#lx>", unit_offset + read_uleb(&data, end));
        break;
      }
      case DW_OP_convert:
      case DW_OP_GNU_convert:
      case DW_OP_reinterpret:
      case DW_OP_GNU_reinterpret: {
        const char *name = op == DW_OP_convert       ? "DW_OP_convert"
                           : op == DW_OP_GNU_convert ? "DW_OP_GNU_convert"
                           : op == DW_OP_reinterpret ? "DW_OP_reinterpret"
                                                     : "DW_OP_GNU_reinterpret";
        uint64_t type = read_uleb(&data, end);
        // Type 0 stands for the generic type and names no DIE, so the unit offset is not added: in
        // a unit at 0x100 an operand of 0 prints <0>, not <0x100>.
        std::printf("%s <%#lx>", name, type ? type + unit_offset : 0);
        break;
      }
      case DW_OP_GNU_push_tls_address:
        // Both vendors gave this opcode a meaning and the byte alone does not tell which applies,
        // so both names are printed.
        out_text("DW_OP_GNU_push_tls_address or DW_OP_HP_unknown");
        break;
      case DW_OP_HP_is_value: out_text("DW_OP_HP_is_value"); break;
      case DW_OP_HP_fltconst4: out_text("DW_OP_HP_fltconst4"); break;
      case DW_OP_HP_fltconst8: out_text("DW_OP_HP_fltconst8"); break;
      case DW_OP_HP_mod_range: out_text("DW_OP_HP_mod_range"); break;
      case DW_OP_HP_unmod_range: out_text("DW_OP_HP_unmod_range"); break;
      case DW_OP_HP_tls: out_text("DW_OP_HP_tls"); break;
      case DW_OP_GNU_uninit: out_text("DW_OP_GNU_uninit"); break;
      case DW_OP_GNU_encoded_addr: {
        // The first byte is the pointer encoding, the pointer follows. When the pointer does not
        // fit, read_encoded_pointer warns, returns 0 and moves data to end, so this is the last
        // operation shown.
        int encoding = data < end ? (int)read_bounded(&data, 1, end) : 0;
        uint64_t address = read_encoded_pointer(&data, encoding, section, end);
        std::printf("DW_OP_GNU_encoded_addr: fmt:%02x addr:", encoding);
        // Prints two digits per address byte, with the value masked to that width: with 4-byte
        // addresses a sign-extended 0xffffffff80000000 is shown as 80000000. Size 8 skips the
        // mask, because shifting a 64-bit value by 64 is undefined; size 0 shows the low 16 bits
        // in four digits.
        if (address_size == 0)
          std::printf("%0*lx", 4, address & 0xffff);
        else
          std::printf("%0*lx", (int)(2 * address_size),
                      address_size >= 8 ? address : address & (((uint64_t)1 << (address_size * 8)) - 1));
        break;
      }
      case DW_OP_PGI_omp_thread_num: out_text("DW_OP_PGI_omp_thread_num"); break;
      case DW_OP_GNU_parameter_ref:
        std::printf("DW_OP_GNU_parameter_ref: <%#lx>", read_bounded(&data, 4, end) + unit_offset);
        break;
      case DW_OP_GNU_addr_index:
        std::printf("DW_OP_GNU_addr_index <%#lx>", read_uleb(&data, end));
        break;
      case DW_OP_GNU_const_index:
        std::printf("DW_OP_GNU_const_index <%#lx>", read_uleb(&data, end));
        break;
      case DW_OP_GNU_variable_value:
        // Stops for the same reason as DW_OP_call_ref above.
        if (frame_info) {
          out_text("(DW_OP_GNU_variable_value in frame info)");
          return uses_frame_base;
        }
        std::printf("DW_OP_GNU_variable_value: <%#lx>",
                    read_reference(&data, end, address_size, offset_size, version));
        break;
      default:
        // These three families carry a number in the opcode itself, found by subtracting the
        // family's first opcode: DW_OP_lit0 is 0x30, so 0x35 prints DW_OP_lit5. The breg family
        // also has a signed offset after the opcode.
        if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
          out_text("DW_OP_lit");
          out_sdec((int)(op - DW_OP_lit0));
        } else if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
          out_text("DW_OP_reg");
          out_sdec((int)(op - DW_OP_reg0));
          out_text(" (");
          out_text(register_text(op - DW_OP_reg0));
          out_char(')');
        } else if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
          int64_t offset = read_sleb(&data, end);
          out_text("DW_OP_breg");
          out_sdec((int)(op - DW_OP_breg0));
          out_text(" (");
          out_text(register_text(op - DW_OP_breg0));
          out_text("): ");
          out_sdec(offset);
        } else if (op >= DW_OP_GNU_push_tls_address) {
          // Opcodes from DW_OP_GNU_push_tls_address upward lie in the vendor range. One without a
          // case has operands of unknown length, so nothing after it can be decoded and the
          // listing ends.
          std::printf("(User defined location op %#x)", op);
          return uses_frame_base;
        } else {
          // The operand length is unknown here too, so the remaining bytes are left unprinted.
          std::printf("(Unknown location op %#x)", op);
          return uses_frame_base;
        }
        break;
    }
    // The separator is written only when another operation follows, so the line has no trailing ";
    // ".
    if (data < end)
      out_text("; ");
    else
      return uses_frame_base;
  }
  // Reached when length is 0, since the loop otherwise returns from inside.
  return uses_frame_base;
}

}  // namespace

// Starts the nesting count at 0. A version of -1 marks an expression from frame information, where
// operations that refer to DIEs end the listing. The result is 1 when the expression uses
// DW_OP_fbreg.
int print_location_expression(const unsigned char *data, uint32_t address_size, uint32_t offset_size, int version,
                              uint64_t length, uint64_t unit_offset, const loaded_debug_section *section) {
  return print_expression(data, address_size, offset_size, version, length, unit_offset, section, 0);
}

// Reads one pointer in a DW_EH_PE encoding and moves *position past it. On failure it warns,
// returns 0 and sets *position to end, so a caller looping up to end finishes instead of reading
// the same bytes again.
uint64_t read_encoded_pointer(const unsigned char **position, int encoding, const loaded_debug_section *section,
                              const unsigned char *end) {
  unsigned size;
  // The low three bits give the size and leave out the sign bit, so sdata4 (0x0b) takes 4 bytes
  // just as udata4 (0x03) does. A plain pointer, format 0, takes the current frame address size,
  // which must be set before the call.
  switch (encoding & 7) {
    case 2: size = 2; break;
    case 3: size = 4; break;
    case 4: size = 8; break;
    default:
      size = g_dwarf.frame_address_size;
      break;
  }
  const unsigned char *p = *position;
  // The first test has to come first: with p beyond end the difference would be negative and turn
  // into a huge unsigned count.
  if (p >= end || (uint64_t)(end - p) < size) {
    warn("Encoded value extends past end of section\n");
    *position = end;
    return 0;
  }
  // Happens for a plain pointer while the frame address size is still 0.
  if (size == 0) {
    warn("Encoded size of 0 is too small to read\n");
    *position = end;
    return 0;
  }
  // Signed formats are sign-extended to 64 bits, so four bytes holding 0xfffffff0 add -16 to the
  // field's address below.
  uint64_t value = (encoding & DW_EH_PE_signed) ? (uint64_t)read_bounded_signed(&p, size, end)
                                                : read_bounded(&p, size, end);
  // A pc-relative value counts from the field itself, so the sum uses *position, which still
  // points there, and not p, which has moved on. For a field at offset 0x20 of a section at
  // 0x1000, the value 0x10 gives 0x1030. *position may be updated only after this.
  if ((encoding & dw_eh_pe_application_mask) == DW_EH_PE_pcrel && section && section->loaded_bytes)
    value += (uint64_t)(*position - section->loaded_bytes) + section->section_vma;
  *position = p;
  return value;
}
