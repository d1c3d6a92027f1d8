// Variables of a DWARF unit (DWARF 5 standard, 4.1: data objects): their
// names, declarations and, for objects at a fixed address, that address.
//
// Traps: a variable's name and declaration may sit behind
// DW_AT_specification (a definition pointing at its declaration in a class
// or namespace); a location is only a fixed address when it is a lone
// DW_OP_addr of the unit's address size; anything else (registers, frame
// offsets, expressions) counts as on the stack.
#include <cstdlib>

#include "vek/dwarf2.h"
#include "util/dwconst.h"
#include "vek/libvek.h"

namespace {

bool dw_is_block_form(uint32_t form) {
  return form == DW_FORM_block || form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 ||
         form == DW_FORM_exprloc;
}

// The address of a location that is exactly DW_OP_addr and an address.
void dw_variable_location(vek_dwarf_unit *unit, vek_dwarf_variable *var, const vek_dwarf_block *blk) {
  if (!blk) return;
  vek_reader r = vek_reader_make(blk->data, blk->size, vek_data_big_endian(unit->handle));
  if (vek_reader_at_end(&r) || vek_reader_u8(&r) != DW_OP_addr) return;
  var->on_stack = false;
  unsigned size = unit->addr_size;
  if (size != 1 && size != 2 && size != 4 && size != 8) _vek_internal_abort("dwarf2", __LINE__, "scan_unit_for_symbols");
  if (vek_reader_left(&r) != size) return;
  var->address = vek_reader_fixed(&r, size);
}

}  // namespace

bool dw_variable_uses(uint32_t name) {
  switch (name) {
    case DW_AT_specification: case DW_AT_name: case DW_AT_decl_file: case DW_AT_decl_line: case DW_AT_external:
    case DW_AT_location:
      return true;
    default:
      return false;
  }
}

bool dw_is_variable_tag(uint32_t tag) { return tag == DW_TAG_variable || tag == DW_TAG_member; }

vek_dwarf_variable *dw_variable_new(vek_dwarf_unit *unit, uint32_t tag, vek_dwarf_variable *spare) {
  vek_dwarf_variable *var = spare;
  if (var)
    *var = vek_dwarf_variable{};
  else
    var = static_cast<vek_dwarf_variable *>(vek_pool_alloc_zeroed(unit->handle, sizeof(vek_dwarf_variable)));
  if (!var) return nullptr;
  var->tag = static_cast<int32_t>(tag);
  var->on_stack = true;
  var->prev = unit->variables;
  unit->variables = var;
  return var;
}

vek_dwarf_variable *dw_variable_settle(vek_dwarf_unit *unit, vek_dwarf_variable *var) {
  if (!var->on_stack || unit->variables != var) return nullptr;
  unit->variables = var->prev;
  return var;
}

void dw_variable_apply(vek_dwarf_unit *unit, vek_dwarf_variable *var, const vek_dwarf_attr *attr) {
  bool is_int = dw_form_is_integer(attr->form);
  switch (attr->name) {
    case DW_AT_specification:
      if (is_int && attr->u.val != 0) {
        bool is_linkage = false;  // a variable's name is shown as it is
        if (!dw_follow_origin(unit, attr, 0, &var->name, &is_linkage, &var->decl_file, &var->decl_line))
          _vek_report_error("DWARF error: could not find variable specification at offset 0x%lx",
                            static_cast<unsigned long>(attr->u.val));
      }
      break;
    case DW_AT_name:
      if (dw_form_is_string(attr->form)) var->name = attr->u.str;
      break;
    case DW_AT_decl_file:
      if (is_int) {
        var->decl_file = unit->line_table ? dw_line_table_shared_file_name(unit->line_table, attr->u.val) : nullptr;
      }
      break;
    case DW_AT_decl_line:
      if (is_int) var->decl_line = static_cast<int32_t>(attr->u.val);
      break;
    case DW_AT_external:
      if (is_int && attr->u.val != 0) var->on_stack = false;
      break;
    case DW_AT_location:
      if (dw_is_block_form(attr->form)) dw_variable_location(unit, var, attr->u.blk);
      break;
    default:
      break;
  }
}
