// DWARF compilation units (DWARF 5 standard, 7.5.1): read one at a time from
// the file's .debug_info buffer, each with its root DIE's attributes and its
// address ranges; and the address-to-line query over them.
//
// Traps: a version 5 unit may name its strings and addresses by index before
// the DIE has given the bases those indexes need, so such attributes are
// applied after the rest; a unit of length 0 or of version 0 is padding; a
// unit whose ranges come only from its line program becomes findable once
// that program is decoded.
#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "util/dwconst.h"
#include "util/splaymap.h"
#include "vek/libvek.h"

namespace {

bool dw_is_string_index(uint32_t form) { return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4); }
bool dw_is_address_index(uint32_t form) {
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

struct dw_unit_root {
  uint64_t low;
  uint64_t high;
  bool high_is_offset;
  uint32_t tag;
};

// Applies one root-DIE attribute; false when the unit fails. A deferred
// attribute (an index resolved once the bases were known) ignores a bad
// range list. The form decides in both cases whether the value is a string
// or a number: an address index used where a string belongs is no string.
bool dw_apply_unit_attr(vek_dwarf_unit *unit, dw_unit_root *root, const vek_dwarf_attr *attr, bool deferred) {
  bool is_int = dw_form_is_integer(attr->form);
  bool is_str = dw_form_is_string(attr->form);
  switch (attr->name) {
    case DW_AT_name:
      if (is_str) unit->name = attr->u.str;
      break;
    case DW_AT_stmt_list:
      if (is_int) {
        unit->has_stmt_list = true;
        unit->line_offset = attr->u.val;
      }
      break;
    case DW_AT_low_pc:
      if (is_int) {
        root->low = attr->u.val;
        if (root->tag == DW_TAG_compile_unit) unit->base_address = attr->u.val;
      }
      break;
    case DW_AT_high_pc:
      if (is_int) {
        root->high = attr->u.val;
        root->high_is_offset = attr->form != DW_FORM_addr;
      }
      break;
    case DW_AT_language:
      if (is_int) unit->language = static_cast<int32_t>(attr->u.val);
      break;
    case DW_AT_comp_dir:
      if (is_str) {
        const char *dir = attr->u.str;
        if (dir) {
          // "host.:/path" names /path on that host.
          const char *colon = std::strchr(dir, ':');
          if (colon && colon != dir && colon[-1] == '.' && colon[1] == '/') dir = colon + 1;
        }
        unit->comp_dir = dir;
      } else {
        _vek_report_error("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
        unit->comp_dir = nullptr;
      }
      break;
    case DW_AT_ranges:
      if (is_int && !dw_read_range_list(unit, &unit->arange, attr->u.val) && !deferred) {
        unit->failed = true;
        return false;
      }
      break;
    // A base of any number form; a string there is no base.
    case DW_AT_str_offsets_base:
      if (is_str) break;
      unit->str_offsets_base = attr->u.val;
      unit->has_str_offsets_base = true;
      break;
    case DW_AT_addr_base:
      if (is_str) break;
      unit->addr_base = attr->u.val;
      unit->has_addr_base = true;
      break;
    default:
      break;
  }
  return true;
}

// The span [start, end) of a unit inside info: the key of the unit tree.
struct vek_dwarf_unit_span {
  uint64_t start;
  uint64_t end;
};

// 0 when the spans overlap (a lookup span [x, x] overlaps the unit holding
// x), -1 when a ends at or before b's start, else 1.
int dw_unit_span_order(splaymap_key ka, splaymap_key kb) {
  auto *a = reinterpret_cast<const vek_dwarf_unit_span *>(ka);
  auto *b = reinterpret_cast<const vek_dwarf_unit_span *>(kb);
  auto holds = [](const vek_dwarf_unit_span *s, uint64_t x) { return s->start <= x && x < s->end; };
  if (holds(a, b->start) || holds(b, a->start)) return 0;
  if (b->end > b->start && holds(a, b->end - 1)) return 0;
  if (a->end > a->start && holds(b, a->end - 1)) return 0;
  return a->end <= b->start ? -1 : 1;
}

void dw_unit_span_free(splaymap_key key) { std::free(reinterpret_cast<void *>(key)); }

}  // namespace

vek_dwarf_unit *dw_unit_containing(vek_dwarf_file *file, uint64_t offset) {
  if (!file->unit_tree) return nullptr;
  vek_dwarf_unit_span probe{offset, offset};
  splaymap_node *node = splaymap_lookup(file->unit_tree, reinterpret_cast<splaymap_key>(&probe));
  return node ? reinterpret_cast<vek_dwarf_unit *>(node->value) : nullptr;
}

vek_dwarf_unit *stash_comp_unit(vek_dwarf_reader_state *state, vek_dwarf_file *file) {
  if (!file->info || file->next_unit_pos >= file->info_size) return nullptr;
  auto fail = [file]() -> vek_dwarf_unit * {
    file->next_unit_pos = file->info_size;
    return nullptr;
  };
  vek *handle = file->handle;
  vek_reader r = vek_reader_make(file->info, file->info_size, vek_data_big_endian(handle));
  uint64_t start = file->next_unit_pos;
  r.off = start;
  uint64_t length = vek_reader_u32(&r);
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = vek_reader_u64(&r);
    offset_size = 8;
  } else if (length == 0) {
    length = vek_reader_u32(&r);
    offset_size = 8;
  }
  if (r.failed || length == 0 || length > vek_reader_left(&r)) return fail();
  uint64_t end = r.off + length;
  vek_reader d = vek_reader_sub(&r, r.off, end);
  uint32_t version = vek_reader_u16(&d);
  if (d.failed) return fail();
  if (version < 2 || version > 5) {
    if (version != 0) {
      _vek_report_error(
          "DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 and 5 information",
          version);
      vek_set_error(VEK_ERR_BAD_VALUE);
    }
    return fail();
  }
  uint32_t unit_type = DW_UT_compile;
  uint32_t addr_size;
  uint64_t abbrev_offset;
  if (version == 5) {
    unit_type = vek_reader_u8(&d);
    addr_size = vek_reader_u8(&d);
    abbrev_offset = vek_reader_fixed(&d, offset_size);
    // The type signature and type offset, or the skeleton's unit id.
    if (unit_type == DW_UT_type)
      vek_reader_skip(&d, 8 + offset_size);
    else if (unit_type == DW_UT_skeleton)
      vek_reader_skip(&d, 8);
  } else {
    abbrev_offset = vek_reader_fixed(&d, offset_size);
    addr_size = vek_reader_u8(&d);
  }
  if (addr_size > 8) {
    _vek_report_error("DWARF error: found address size '%u', this reader can not handle sizes greater than '%u'",
                      addr_size, 8u);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return fail();
  }
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    _vek_report_error(
        "DWARF error: found address size '%u', this reader can only handle address sizes '2', '4' and '8'",
        addr_size);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return fail();
  }
  vek_dwarf_abbrev **abbrevs = dw_read_abbrevs(handle, abbrev_offset, state, file);
  if (!abbrevs) return fail();
  uint64_t number = vek_reader_uleb(&d);
  if (number == 0) return fail();
  const vek_dwarf_abbrev *abbrev = number > UINT32_MAX ? nullptr : dw_lookup_abbrev(abbrevs, static_cast<uint32_t>(number));
  if (!abbrev) {
    _vek_report_error("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return fail();
  }
  auto *unit = static_cast<vek_dwarf_unit *>(vek_pool_alloc_zeroed(handle, sizeof(vek_dwarf_unit)));
  if (!unit) return fail();
  unit->handle = handle;
  unit->version = version;
  unit->unit_type = unit_type;
  unit->addr_size = static_cast<uint8_t>(addr_size);
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;
  unit->state = state;
  unit->file = file;
  unit->start = start;
  unit->end = end;

  dw_unit_root root{0, 0, false, abbrev->tag};
  vek_dwarf_attr *later = nullptr;
  uint32_t later_count = 0;
  bool ok = true;
  for (uint32_t i = 0; i < abbrev->attr_count && ok; ++i) {
    vek_dwarf_attr attr{};
    attr.name = abbrev->attrs[i].name;
    if (!dw_decode_form(&attr, abbrev->attrs[i].form, abbrev->attrs[i].implicit_value, unit, &d)) {
      unit->failed = true;
      ok = false;
      break;
    }
    bool pending = (dw_is_string_index(attr.form) && !unit->has_str_offsets_base) ||
                   (dw_is_address_index(attr.form) && !unit->has_addr_base);
    if (pending) {
      void *grown = std::realloc(later, (later_count + 1) * sizeof(vek_dwarf_attr));
      if (!grown) {
        vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
        ok = false;
        break;
      }
      later = static_cast<vek_dwarf_attr *>(grown);
      later[later_count++] = attr;
      continue;
    }
    ok = dw_apply_unit_attr(unit, &root, &attr, false);
  }
  for (uint32_t i = 0; i < later_count && ok; ++i) {
    vek_dwarf_attr *attr = &later[i];
    if (dw_is_string_index(attr->form))
      attr->u.str = dw_indexed_string(attr->u.val, unit);
    else
      attr->u.val = dw_indexed_address(attr->u.val, unit);
    dw_apply_unit_attr(unit, &root, attr, true);
  }
  std::free(later);
  if (!ok) return fail();
  uint64_t high = root.high_is_offset ? root.low + root.high : root.high;
  if (high != 0 && !dw_range_add(unit, &unit->arange, root.low, high)) return fail();
  unit->first_child = d.off;

  if (!file->unit_tree) file->unit_tree = splaymap_create(dw_unit_span_order, dw_unit_span_free, nullptr);
  auto *span = static_cast<vek_dwarf_unit_span *>(std::malloc(sizeof(vek_dwarf_unit_span)));
  if (!span) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return fail();
  }
  span->start = start;
  span->end = end;
  // Units are read one after another, so their spans never meet.
  if (start >= end || splaymap_lookup(file->unit_tree, reinterpret_cast<splaymap_key>(span))) {
    std::free(span);
    _vek_internal_abort("dwarf2", __LINE__, "stash_comp_unit");
  }
  splaymap_insert(file->unit_tree, reinterpret_cast<splaymap_key>(span), reinterpret_cast<splaymap_value>(unit));

  unit->next_unit = file->units;
  if (file->units)
    file->units->prev = unit;
  else
    file->first_unit = unit;
  file->units = unit;
  if (unit->arange.high == 0) {
    unit->next_without_ranges = file->units_without_ranges;
    file->units_without_ranges = unit;
  }
  file->next_unit_pos = end;
  return unit;
}

bool dw_unit_decode_on_demand(vek_dwarf_unit *unit) {
  if (unit->failed) return false;
  if (unit->line_table) return true;
  if (!unit->has_stmt_list) {
    unit->failed = true;
    return false;
  }
  unit->line_table = dw_decode_line_program(unit);
  if (!unit->line_table) {
    unit->failed = true;
    return false;
  }
  return true;
}

namespace {

struct dw_line_probe {
  uint64_t address;
  const char *file_name;
  uint32_t line;
  bool found;
};

bool dw_probe_unit(const vek_dwarf_trie_entry *entry, void *data) {
  auto *probe = static_cast<dw_line_probe *>(data);
  vek_dwarf_unit *unit = entry->unit;
  if (!dw_unit_decode_on_demand(unit)) return false;
  uint32_t discriminator = 0;
  if (!dw_line_table_lookup(unit->line_table, probe->address, &probe->file_name, &probe->line, &discriminator))
    return false;
  probe->found = true;
  return true;
}

}  // namespace

bool dw_find_line(vek *handle, vek_dwarf_reader_state **slot, uint64_t address, const char **file_name,
                  uint32_t *line) {
  *file_name = nullptr;
  *line = 0;
  bool spread = !(handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC));
  if (!_vek_dwarf2_load(handle, nullptr, vek_dwarf_section_names, nullptr, slot, spread)) return false;
  vek_dwarf_reader_state *state = *slot;
  vek_dwarf_file *file = &state->main_file;
  // Units are read once; a unit known only through its line program gets
  // its ranges when that program is decoded, also once.
  while (stash_comp_unit(state, file)) {
  }
  for (vek_dwarf_unit *u = file->units_without_ranges; u; u = u->next_without_ranges) dw_unit_decode_on_demand(u);
  file->units_without_ranges = nullptr;
  dw_line_probe probe{address, nullptr, 0, false};
  if (file->trie_root) dw_trie_visit(file->trie_root, address, dw_probe_unit, &probe);
  dw_restore_section_addresses(state);
  if (!probe.found) return false;
  *file_name = probe.file_name;
  *line = probe.line;
  return true;
}
