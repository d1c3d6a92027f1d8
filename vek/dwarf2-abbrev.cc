// DWARF abbreviation tables and attribute values (DWARF 5 standard, 7.5.3
// to 7.5.6). Traps: an abbreviation section may hold several tables back to
// back with no separator other than a repeated code; DW_FORM_indirect may
// name implicit_const, whose value then sits in the DIE; the string-index
// and address-index forms of version 5 need bases that the unit's own root
// DIE provides, possibly after the attribute that uses them.
#include <array>
#include <cstdlib>
#include <cstring>

#include "vek/dwarf2.h"
#include "demangle/unmangle.h"
#include "util/dwconst.h"
#include "util/oahash.h"
#include "vek/libvek.h"

namespace {

// Abbreviation records and the bucket array come from the handle's pool, but each attribute array
// grows with realloc on the heap and has to be freed one by one. Clearing the pointer afterwards
// makes a second pass over the same table harmless.
void dw_free_table_attrs(vek_dwarf_abbrev **table) {
  for (uint32_t i = 0; i < DW_ABBREV_BUCKETS; ++i)
    for (vek_dwarf_abbrev *a = table[i]; a; a = a->next) {
      std::free(a->attrs);
      a->attrs = nullptr;
    }
}

// Undoes a table whose cache entry could not be stored: the attribute arrays and the entry go back
// to the heap, while the records and buckets stay with the pool.
void dw_abbrev_free_entry_only(vek_dwarf_abbrev_cache_entry *entry, vek_dwarf_abbrev **table) {
  dw_free_table_attrs(table);
  std::free(entry);
}

}  // namespace

// Declared ahead because the plan is made while a table is read, yet it needs the skip rules that
// are built further down.
static void dw_plan_abbrev(vek_dwarf_abbrev *a);

// Walks one bucket chain. Codes that differ by a multiple of DW_ABBREV_BUCKETS share a chain, so
// the full number is compared; null means the table does not define the code.
const vek_dwarf_abbrev *dw_lookup_abbrev(vek_dwarf_abbrev **table, uint32_t number) {
  for (const vek_dwarf_abbrev *a = table[number % DW_ABBREV_BUCKETS]; a; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

// Returns the table at offset, parsing it only on the first request. Later requests for the same
// offset of the same file get the cached table, so units may share one and must not change it.
// Null means failure, and nothing is cached then, so the next call tries again.
vek_dwarf_abbrev **dw_read_abbrevs(vek *handle, uint64_t offset, vek_dwarf_reader_state *state,
                                   vek_dwarf_file *file) {
  vek_dwarf_abbrev_cache_entry key{};
  key.offset = offset;
  if (void *found = oahash_find(file->abbrev_cache, &key))
    return static_cast<vek_dwarf_abbrev_cache_entry *>(found)->table;
  if (!dw_load_file_section(file, handle, state->section_names, DW_ROW_ABBREV, offset, &file->abbrev,
                       &file->abbrev_size)) {
    return nullptr;
  }
  auto **table =
      static_cast<vek_dwarf_abbrev **>(vek_pool_alloc_zeroed(handle, DW_ABBREV_BUCKETS * sizeof(vek_dwarf_abbrev *)));
  if (!table) {
    return nullptr;
  }
  vek_reader r = vek_reader_make(file->abbrev, file->abbrev_size, vek_data_big_endian(handle));
  // Clamping keeps the cursor inside the section before the first read.
  r.off = offset <= r.size ? offset : r.size;
  uint64_t number = vek_reader_uleb(&r);
  while (number != 0) {
    auto *a = static_cast<vek_dwarf_abbrev *>(vek_pool_alloc_zeroed(handle, sizeof(vek_dwarf_abbrev)));
    if (!a) {
      dw_free_table_attrs(table);
      return nullptr;
    }
    // The code is kept in 32 bits, and the bucket choice and the lookups below work on that
    // narrowed value.
    a->number = static_cast<uint32_t>(number);
    a->tag = static_cast<uint32_t>(vek_reader_uleb(&r));
    a->has_children = vek_reader_at_end(&r) ? false : vek_reader_u8(&r) != 0;
    uint32_t capacity = 0;
    for (;;) {
      uint64_t name = vek_reader_uleb(&r);
      uint64_t form = vek_reader_uleb(&r);
      int64_t implicit = -1;
      // The constant of implicit_const is stored in the abbreviation table right after the form.
      // It has to be consumed before the next pair, or its bytes would be taken for an attribute
      // name. Other forms carry the filler -1.
      if (form == DW_FORM_implicit_const) implicit = vek_reader_sleb(&r);
      // A name of 0 closes the list and is not stored. The check comes after both halves of the
      // pair are read, so the cursor then stands on the next abbreviation code.
      if (name == 0) break;
      if (a->attr_count == capacity) {
        // Room grows four specifications at a time: an abbreviation with nine attributes passes
        // through capacities of 4, 8 and 12.
        capacity += 4;
        void *grown = std::realloc(a->attrs, capacity * sizeof(vek_dwarf_attr_spec));
        if (!grown) {
          vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
          // This record is not linked into a bucket yet, so the walk over the table would miss its
          // array; it is freed separately. A failed realloc leaves the old block allocated, which
          // is why a->attrs is still valid here.
          std::free(a->attrs);
          a->attrs = nullptr;
          dw_free_table_attrs(table);
          return nullptr;
        }
        a->attrs = static_cast<vek_dwarf_attr_spec *>(grown);
      }
      a->attrs[a->attr_count++] = {static_cast<uint32_t>(name), static_cast<uint32_t>(form), implicit};
      // A truncated list ends here rather than spinning on zero reads.
      if (r.failed) break;
    }
    // The plan reads the complete attribute list, so it can only be made once the list has ended.
    dw_plan_abbrev(a);
    vek_dwarf_abbrev **bucket = &table[a->number % DW_ABBREV_BUCKETS];
    a->next = *bucket;
    *bucket = a;
    if (vek_reader_at_end(&r)) break;
    number = vek_reader_uleb(&r);
    // A code that the table already holds marks the start of the next table, as no separator is
    // needed between them. With codes 1, 2, 3, 1 the second 1 ends this table and its record is
    // left unread.
    if (number != 0 && dw_lookup_abbrev(table, static_cast<uint32_t>(number))) break;
  }
  // The entry lives on the heap, unlike the table it points to. Once it is in the cache, the
  // attribute arrays must stay allocated as long as the entry can be found.
  auto *entry = static_cast<vek_dwarf_abbrev_cache_entry *>(std::malloc(sizeof(vek_dwarf_abbrev_cache_entry)));
  if (!entry) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    dw_free_table_attrs(table);
    return nullptr;
  }
  entry->offset = offset;
  entry->table = table;
  void **slot = oahash_slot(file->abbrev_cache, &key, OAHASH_INSERT);
  if (!slot) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    dw_abbrev_free_entry_only(entry, table);
    return nullptr;
  }
  *slot = entry;
  return table;
}

uint64_t read_address(vek_dwarf_unit *unit, vek_reader *r) {
  unsigned size = unit->addr_size;
  // Precondition: the unit's address size is 2, 4 or 8. Any other value stops at the internal
  // abort instead of reading a number of a made-up width.
  if (size != 2 && size != 4 && size != 8) _vek_internal_abort("dwarf2", __LINE__, "read_address");
  // The x86 targets do not sign-extend addresses.
  return vek_reader_fixed(r, size);
}

// Hands out a pointer into the section buffer, not a copy, so the result is only good while that
// buffer lives. An offset at or past the size gives null, and empty_is_null lets a caller treat an
// empty string as an absent one.
static const char *dw_string_at(const unsigned char *data, uint64_t size, uint64_t offset, bool empty_is_null) {
  if (!data || offset >= size) return nullptr;
  const char *s = reinterpret_cast<const char *>(data + offset);
  if (empty_is_null && *s == 0) return nullptr;
  return s;
}

// The entry of WIDTH bytes with number INDEX of a table that starts at BASE
// of a section (.debug_str_offsets, .debug_addr); false when it lies outside.
static bool dw_table_entry(const unsigned char *data, uint64_t size, vek *handle, uint64_t base, uint64_t index,
                           unsigned width, uint64_t *value) {
  // Both steps of base + index * width are tested before they are computed, since a wrapped result
  // could land inside the section and yield a wrong entry. With base 8, width 4 and index 3 the
  // entry is read at 20.
  if (index > UINT64_MAX / width) return false;
  uint64_t pos = index * width;
  if (pos > UINT64_MAX - base) return false;
  vek_reader r = vek_reader_make(data, size, vek_data_big_endian(handle));
  if (!vek_reader_seek(&r, base + pos)) return false;
  *value = vek_reader_fixed(&r, width);
  // The seek only vouches for the start of the entry; one that begins inside the section and runs
  // past its end shows up as a failed read.
  return !r.failed;
}

// Resolves an index in two steps: the entry in the string offsets section, counted from the unit's
// base, gives an offset into the string section. Null covers a section that can't be loaded, an
// odd offset size and an index or offset out of range. An empty string is returned as it is.
const char *dw_indexed_string(uint64_t index, vek_dwarf_unit *unit) {
  vek_dwarf_file *f = unit->file;
  const vek_dwarf_section_name *names = unit->state->section_names;
  // Loading a section that is loaded is a check of the offset 0, which
  // always passes.
  if (!f->str && !dw_load_file_section(f, unit->handle, names, DW_ROW_STR, 0, &f->str, &f->str_size)) return nullptr;
  if (!f->str_offsets && !dw_load_file_section(f, unit->handle, names, DW_ROW_STR_OFFSETS, 0, &f->str_offsets,
                                               &f->str_offsets_size))
    return nullptr;
  unsigned size = unit->offset_size;
  if (size != 4 && size != 8) return nullptr;
  uint64_t str_offset = 0;
  if (!dw_table_entry(f->str_offsets, f->str_offsets_size, unit->handle, unit->str_offsets_base, index, size,
                      &str_offset))
    return nullptr;
  return dw_string_at(f->str, f->str_size, str_offset, false);
}

// Looks the index up in the address section from the unit's base. Failure gives 0, which a caller
// can't tell from an entry that holds 0. An address size of 2, which read_address accepts, also
// gives 0 here.
uint64_t dw_indexed_address(uint64_t index, vek_dwarf_unit *unit) {
  vek_dwarf_file *f = unit->file;
  if (!f->addr && !dw_load_file_section(f, unit->handle, unit->state->section_names, DW_ROW_ADDR, 0, &f->addr,
                                        &f->addr_size))
    return 0;
  unsigned size = unit->addr_size;
  if (size != 4 && size != 8) return 0;
  uint64_t address = 0;
  if (!dw_table_entry(f->addr, f->addr_size, unit->handle, unit->addr_base, index, size, &address)) return 0;
  return address;
}

// DW_FORM_strx3 and DW_FORM_addrx3. A number cut by the end keeps the bytes
// before the end in their places and fails the reader.
uint32_t dw_read_u24(vek_reader *r) {
  // The zeros stand in for bytes that are cut off. With only 34 12 (hex) left, little-endian data
  // gives 0x1234; the bytes 12 34 in big-endian data give 0x123400.
  unsigned char b[3] = {0, 0, 0};
  uint64_t have = vek_reader_left(r) < 3 ? vek_reader_left(r) : 3;
  if (have != 0) std::memcpy(b, vek_reader_bytes(r, have), have);
  // Only the bytes that exist were requested, so the reader has seen no error and the failure has
  // to be recorded by hand.
  if (have < 3) r->failed = true;
  vek_reader field = vek_reader_make(b, 3, r->big_endian);
  return static_cast<uint32_t>(vek_reader_fixed(&field, 3));
}

static bool dw_decode_block(vek_dwarf_attr *attr, vek_dwarf_unit *, vek_reader *r, uint64_t length,
                            bool length_ok) {
  // The block is stored inside the attribute and u.blk points at it. A plain copy of the attribute
  // would therefore still point into the original, and the pointer dies with that original.
  vek_dwarf_block *blk = &attr->block;
  *blk = vek_dwarf_block{};
  attr->u.blk = blk;
  // A length that is unreadable, too long for the data or too big for the 32-bit size field yields
  // an empty block and moves the reader to the end. The result is still true; it is the next value
  // that needs bytes which then reports the overrun.
  if (!length_ok || length > vek_reader_left(r) || length > UINT32_MAX) {
    r->off = r->size;
    return true;
  }
  blk->size = static_cast<uint32_t>(length);
  blk->data = vek_reader_bytes(r, length);
  return true;
}

// A string at an offset of the unit's offset size into a string section row.
static const char *dw_section_string(vek_dwarf_unit *unit, vek_reader *r, vek_dwarf_file *file, uint32_t row,
                                     unsigned char **buffer, uint64_t *size) {
  // A cut-off offset uses up the rest of the data, so a following value can't be read from the
  // middle of it.
  if (vek_reader_left(r) < unit->offset_size) {
    r->off = r->size;
    return nullptr;
  }
  uint64_t offset = vek_reader_fixed(r, unit->offset_size);
  // The offset has been consumed by now, so giving up here or below loses only this string and the
  // attributes after it are still read from the right place.
  if (!file->handle) return nullptr;
  if (!dw_load_file_section(file, file->handle, unit->state->section_names, row, offset, buffer, size))
    return nullptr;
  // Unlike the indexed lookup, an empty string counts as no string here.
  return dw_string_at(*buffer, *size, offset, true);
}

static void dw_string_index(vek_dwarf_attr *attr, vek_dwarf_unit *unit, uint64_t index) {
  // The base may come from an attribute that follows this one in the root DIE. Until it is known
  // the raw index is kept in u.val and marked pending, so u.str must not be read while
  // string_pending is set.
  if (unit->has_str_offsets_base) {
    attr->u.str = dw_indexed_string(index, unit);
  } else {
    attr->u.val = index;
    attr->string_pending = true;
  }
}

static void dw_address_index(vek_dwarf_attr *attr, vek_dwarf_unit *unit, uint64_t index) {
  // No pending mark is set for addresses. Before the base is known u.val holds the bare index, and
  // only attr->form and the unit's has_addr_base tell the two cases apart.
  attr->u.val = unit->has_addr_base ? dw_indexed_address(index, unit) : index;
}

// Decodes one value and advances the reader past it. False means an unknown form or no data left,
// with the error set, and the walk can't go on because the value's width is unknown. Strings that
// can't be found still return true, with a null u.str.
bool dw_decode_form(vek_dwarf_attr *attr, uint32_t form, int64_t implicit_value, vek_dwarf_unit *unit,
                    vek_reader *r) {
  // DW_FORM_indirect may chain; each step consumes at least one byte, so the
  // loop ends with the data.
  bool through_indirect = false;
  for (;;) {
    // Forms that read no bytes decode at the end; implicit_const is one once
    // DW_FORM_indirect has read its value.
    bool reads_nothing = form == DW_FORM_flag_present || (through_indirect && form == DW_FORM_implicit_const);
    if (vek_reader_at_end(r) && !reads_nothing) {
      _vek_report_error("DWARF error: info pointer extends beyond end of attributes");
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    // Set again on each turn, so a value reached through DW_FORM_indirect ends up with the form it
    // really has.
    attr->form = form;
    attr->string_pending = false;
    attr->u.val = 0;
    vek_dwarf_file *file = unit->file;
    switch (form) {
      case DW_FORM_addr:
        attr->u.val = read_address(unit, r);
        return true;
      case DW_FORM_block2:
      case DW_FORM_block4:
      case DW_FORM_block1: {
        unsigned n = form == DW_FORM_block2 ? 2 : form == DW_FORM_block4 ? 4 : 1;
        bool ok = vek_reader_left(r) >= n;
        uint64_t len = vek_reader_fixed(r, n);
        return dw_decode_block(attr, unit, r, len, ok);
      }
      case DW_FORM_block:
      case DW_FORM_exprloc: {
        uint64_t len = vek_reader_uleb(r);
        return dw_decode_block(attr, unit, r, len, !r->failed);
      }
      case DW_FORM_data16:
        // Sixteen bytes don't fit the 64-bit value fields, so they are delivered as a block of
        // fixed length.
        return dw_decode_block(attr, unit, r, 16, true);
      case DW_FORM_data1:
      case DW_FORM_flag:
      case DW_FORM_ref1:
        attr->u.val = vek_reader_u8(r);
        return true;
      case DW_FORM_data2:
      case DW_FORM_ref2:
        attr->u.val = vek_reader_u16(r);
        return true;
      case DW_FORM_data4:
      case DW_FORM_ref4:
        attr->u.val = vek_reader_u32(r);
        return true;
      case DW_FORM_data8:
      case DW_FORM_ref8:
      case DW_FORM_ref_sig8:
        attr->u.val = vek_reader_u64(r);
        return true;
      case DW_FORM_sdata:
        attr->u.sval = vek_reader_sleb(r);
        return true;
      case DW_FORM_udata:
      case DW_FORM_ref_udata:
      case DW_FORM_loclistx:
      case DW_FORM_rnglistx:
        attr->u.val = vek_reader_uleb(r);
        return true;
      case DW_FORM_string:
        attr->u.str = vek_reader_string(r);
        return true;
      case DW_FORM_strp:
        attr->u.str = dw_section_string(unit, r, file, DW_ROW_STR, &file->str, &file->str_size);
        return true;
      case DW_FORM_line_strp:
        attr->u.str = dw_section_string(unit, r, file, DW_ROW_LINE_STR, &file->line_str, &file->line_str_size);
        return true;
      case DW_FORM_ref_addr:
        // DWARF 2 gave this reference the width of an address; from version 3 on it has the width
        // of a section offset. With 8-byte addresses and 4-byte offsets the wrong choice would
        // shift all later attributes by four bytes.
        attr->u.val = unit->version == 2 ? read_address(unit, r) : vek_reader_fixed(r, unit->offset_size);
        return true;
      case DW_FORM_sec_offset:
      case DW_FORM_GNU_ref_alt:
        attr->u.val = vek_reader_fixed(r, unit->offset_size);
        return true;
      case DW_FORM_indirect: {
        uint64_t next = vek_reader_uleb(r);
        // Here the constant follows in the DIE, so it replaces the one passed in from the
        // abbreviation.
        if (next == DW_FORM_implicit_const) implicit_value = vek_reader_sleb(r);
        // Narrowing alone could turn a huge code into a valid one: 0x100000001 would become 1.
        // Such a code is changed to 0, which no case handles, so it is rejected.
        form = next > UINT32_MAX ? 0 : static_cast<uint32_t>(next);
        // A failed read must not count as another link of the chain.
        if (form == DW_FORM_indirect && r->failed) form = 0;
        through_indirect = true;
        continue;
      }
      case DW_FORM_flag_present:
        attr->u.val = 1;
        return true;
      case DW_FORM_implicit_const:
        // Reported as a signed constant, so that callers need no case of their own for where the
        // number was stored.
        attr->form = DW_FORM_sdata;
        attr->u.sval = implicit_value;
        return true;
      case DW_FORM_strx:
        dw_string_index(attr, unit, vek_reader_uleb(r));
        return true;
      case DW_FORM_strx1:
      case DW_FORM_strx2:
      case DW_FORM_strx4:
        dw_string_index(attr, unit, vek_reader_fixed(r, form == DW_FORM_strx1 ? 1 : form == DW_FORM_strx2 ? 2 : 4));
        return true;
      case DW_FORM_strx3:
        dw_string_index(attr, unit, dw_read_u24(r));
        return true;
      case DW_FORM_addrx:
        dw_address_index(attr, unit, vek_reader_uleb(r));
        return true;
      case DW_FORM_addrx1:
      case DW_FORM_addrx2:
      case DW_FORM_addrx4:
        dw_address_index(attr, unit, vek_reader_fixed(r, form == DW_FORM_addrx1 ? 1 : form == DW_FORM_addrx2 ? 2 : 4));
        return true;
      case DW_FORM_addrx3:
        dw_address_index(attr, unit, dw_read_u24(r));
        return true;
      case DW_FORM_GNU_strp_alt: {
        // A string of the alternate file, opened on first use; without one
        // the string is absent.
        vek_dwarf_file *alt = &unit->state->alt_file;
        if (!dw_open_alt_file(unit->state, unit->handle)) {
          // The offset is still stepped over, as the attributes after it have to be read from
          // their own places.
          vek_reader_skip(r, unit->offset_size);
          attr->u.str = nullptr;
          return true;
        }
        attr->u.str = dw_section_string(unit, r, alt, DW_ROW_ALT_STR, &alt->str, &alt->str_size);
        return true;
      }
      default:
        _vek_report_error("DWARF error: invalid or unhandled FORM value: %#x", form);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
    }
  }
}

namespace {

// The skip rules follow the shapes of the forms (dw_form_rules); what else
// a value does decides whether it may be passed over without decoding.
constexpr std::array<dw_skip_rule, DW_SKIP_FORMS> dw_make_skip_rules() {
  static_assert(DW_SKIP_FORMS == DW_FORM_RULES, "one rule for each form with a shape");
  std::array<dw_skip_rule, DW_SKIP_FORMS> t{};  // DW_SKIP_DECODE
  for (uint32_t form = 0; form < DW_SKIP_FORMS; ++form) {
    const dw_form_rule f = dw_form_rules[form];
    // A size of 0 marks an index held as a LEB128 number; other index sizes are its width in
    // bytes.
    const uint8_t index_size = f.kind == DW_FORM_KIND_ULEB ? 0 : f.size;
    // References into a supplementary file are decoded, to be checked.
    if (form == DW_FORM_ref_sup4 || form == DW_FORM_ref_sup8 || form == DW_FORM_strp_sup) continue;
    // Index and string-offset forms are picked out before the general tests on kind, which would
    // otherwise file them as plain numbers and lose the need to check their sections. So strx2
    // becomes a string index of size 2 and strx one of size 0. A form that matches no branch keeps
    // DW_SKIP_DECODE.
    if (form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4))
      t[form] = {DW_SKIP_STRING_INDEX, index_size};
    else if (form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4))
      t[form] = {DW_SKIP_ADDRESS_INDEX, index_size};
    else if (form == DW_FORM_strp || form == DW_FORM_line_strp)
      t[form] = {DW_SKIP_STRING_OFFSET, 0};
    else if (f.kind == DW_FORM_KIND_NONE)
      t[form] = {DW_SKIP_NOTHING, 0};
    else if (f.kind == DW_FORM_KIND_ULEB || f.kind == DW_FORM_KIND_SLEB)
      t[form] = {DW_SKIP_LEB, 0};
    else if (f.kind == DW_FORM_KIND_FIXED && f.size <= 8)
      t[form] = {DW_SKIP_FIXED, f.size};
    else if (f.kind == DW_FORM_KIND_FIXED && f.size == DW_FORM_SIZE_OFFSET)
      t[form] = {DW_SKIP_OFFSET, 0};
  }
  return t;
}

}  // namespace

// Evaluated at compile time, so the table is ready before any run-time initialiser could ask for
// it.
constexpr std::array<dw_skip_rule, DW_SKIP_FORMS> k_skip_rules = dw_make_skip_rules();
const dw_skip_rule *const dw_skip_rules = k_skip_rules.data();

// Forms whose value is a run of bytes a walk passes over without effect:
// blocks with their length first, 16 bytes, an inline string.
static bool dw_skippable_block(uint32_t form) {
  switch (form) {
    case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4: case DW_FORM_block: case DW_FORM_exprloc:
    case DW_FORM_data16: case DW_FORM_string:
      return true;
    default:
      return false;
  }
}

// Passes over the values of a skippable DIE one by one; false (the reader
// as it was) at anything that decoding alone handles: a value at the end, a
// length past it, an index section not loaded yet.
static bool dw_skip_die_values(const vek_dwarf_abbrev *abbrev, const vek_dwarf_unit *unit, vek_reader *r) {
  // The position and the failure flag are both saved, since a probe below may change either and
  // the decoder must start again from the same state.
  const uint64_t start = r->off;
  const bool failed = r->failed;
  const vek_dwarf_file *file = unit->file;
  // Without a base, decoding an index merely stores it and needs no section. With a base it would
  // load the sections, so the values may be skipped only once those are present.
  const bool strings_ready = !unit->has_str_offsets_base || (file->str && file->str_offsets);
  const bool addresses_ready = !unit->has_addr_base || file->addr;
  bool passed = true;
  for (uint32_t i = 0; i < abbrev->attr_count && passed; ++i) {
    // Each turn has to prove its value passable again. A case either sets passed itself or leaves
    // a size for the common step after the switch; a size of 0 without leb means refusal.
    passed = false;
    if (vek_reader_at_end(r)) break;
    const uint32_t form = abbrev->attrs[i].form;
    uint64_t size = 0;
    bool leb = false;
    switch (form) {
      case DW_FORM_addr: size = unit->addr_size; break;
      case DW_FORM_data16: size = 16; break;
      // The length byte counts too: a block of 3 bytes takes 4.
      case DW_FORM_block1: size = 1 + (vek_reader_left(r) >= 1 ? r->data[r->off] : 0); break;
      case DW_FORM_block2:
      case DW_FORM_block4: {
        const unsigned width = form == DW_FORM_block2 ? 2 : 4;
        if (!vek_fits(r->off, width, r->size)) break;
        const uint64_t at = r->off;
        const uint64_t length = vek_reader_fixed(r, width);
        // The length was only peeked at. Going back lets size cover the length field and the
        // contents together, so a block2 of 5 bytes moves the cursor by 7.
        r->off = at;
        size = width + length;
        break;
      }
      case DW_FORM_block:
      case DW_FORM_exprloc: {
        const uint64_t length = vek_reader_uleb(r);
        if (r->failed || length > UINT32_MAX) break;
        size = length;
        // The cursor already stands behind the length here, so size covers the contents alone. An
        // empty block is finished at this point and must say so, because the common step takes 0
        // as a refusal.
        passed = size == 0;
        break;
      }
      case DW_FORM_string:
        passed = vek_reader_cstring(r) != nullptr;
        break;
      default: {
        // The index is in range because an abbreviation is skippable only if its forms are either
        // handled by the cases above or have a rule in the table.
        const dw_skip_rule rule = k_skip_rules[form];
        size = rule.size;
        passed = rule.kind == DW_SKIP_NOTHING;
        if (passed) break;
        if (rule.kind == DW_SKIP_OFFSET) size = unit->offset_size;
        if ((rule.kind == DW_SKIP_STRING_INDEX && !strings_ready) ||
            (rule.kind == DW_SKIP_ADDRESS_INDEX && !addresses_ready)) {
          size = 0;
          break;
        }
        // Only LEB128 values and indexes still have no size at this point.
        leb = size == 0;
        break;
      }
    }
    if (passed) continue;
    if (leb) {
      // Signed and unsigned LEB128 end at the same byte, the first with its top bit clear, so one
      // reader serves both when the value is thrown away.
      vek_reader_uleb(r);
      passed = !r->failed;
      continue;
    }
    if (size == 0 || r->failed || !vek_fits(r->off, size, r->size)) break;
    r->off += size;
    passed = true;
  }
  if (passed) return true;
  r->off = start;
  r->failed = failed;
  return false;
}

// Sorts an abbreviation into one of three classes for dw_skip_plain_die: plain, where the total
// width follows from the unit's sizes alone; skippable, where each value has to be stepped over;
// or neither, where the values must be decoded. The same pass notes which attributes occur.
static void dw_plan_abbrev(vek_dwarf_abbrev *a) {
  a->plain = true;
  for (uint32_t i = 0; i < a->attr_count; ++i) {
    const uint32_t name = a->attrs[i].name, form = a->attrs[i].form;
    if (name == DW_AT_external || name == DW_AT_location || name == DW_AT_specification) a->variable_kept = true;
    if (name == DW_AT_decl_file) a->names_decl_file = true;
    if (form == DW_FORM_addr) {
      // Addresses and offsets are counted, not summed in bytes, because the widths belong to the
      // unit and the table is kept per file and offset.
      ++a->address_values;
      continue;
    }
    const dw_skip_rule rule = form < DW_SKIP_FORMS ? k_skip_rules[form] : dw_skip_rule{DW_SKIP_DECODE, 0};
    switch (rule.kind) {
      case DW_SKIP_NOTHING:
        break;
      case DW_SKIP_FIXED:
        a->fixed_bytes += rule.size;
        break;
      case DW_SKIP_OFFSET:
        ++a->offset_values;
        break;
      case DW_SKIP_STRING_INDEX:
      case DW_SKIP_ADDRESS_INDEX:
        // A LEB128 index has no width known in advance, so it rules out plain but may still leave
        // the abbreviation skippable.
        if (rule.size == 0) {
          a->plain = false;
          break;
        }
        a->fixed_bytes += rule.size;
        (rule.kind == DW_SKIP_STRING_INDEX ? a->string_indexes : a->address_indexes) = true;
        break;
      default:
        a->plain = false;
        break;
    }
  }
  // The two classes exclude each other; a plain abbreviation never needs the value-by-value walk.
  a->skippable = !a->plain;
  for (uint32_t i = 0; i < a->attr_count && a->skippable; ++i) {
    const uint32_t form = a->attrs[i].form;
    if (form == DW_FORM_addr || dw_skippable_block(form)) continue;
    const dw_skip_kind kind = form < DW_SKIP_FORMS ? k_skip_rules[form].kind : DW_SKIP_DECODE;
    // String offsets are refused along with the forms that need decoding, since passing over them
    // depends on a check against the string section.
    a->skippable = kind != DW_SKIP_DECODE && kind != DW_SKIP_STRING_OFFSET;
  }
}

// True means that the reader stands behind the DIE's values. False leaves it where it was, and the
// caller has to go through the attributes one at a time.
bool dw_skip_plain_die(const vek_dwarf_abbrev *abbrev, const vek_dwarf_unit *unit, vek_reader *r) {
  if (abbrev->skippable) return dw_skip_die_values(abbrev, unit, r);
  if (!abbrev->plain) return false;
  const vek_dwarf_file *file = unit->file;
  // With a base known, decoding these indexes would load the sections, so the shortcut waits until
  // they are there.
  if (abbrev->string_indexes && unit->has_str_offsets_base && (!file->str || !file->str_offsets)) return false;
  if (abbrev->address_indexes && unit->has_addr_base && !file->addr) return false;
  // For example, 4 fixed bytes, one offset of 4 and one address of 8 make 16, and the cursor moves
  // in a single step.
  const uint64_t size = abbrev->fixed_bytes + static_cast<uint64_t>(abbrev->offset_values) * unit->offset_size +
                        static_cast<uint64_t>(abbrev->address_values) * unit->addr_size;
  // Strictly inside, so that no value, not even one of no bytes, starts at
  // the end (where decoding it reports).
  if (size >= vek_reader_left(r)) return false;
  r->off += size;
  return true;
}

namespace {

// Passes over an offset into a string section when the section is loaded
// and the offset lies inside it: no message, and the string's bytes stay
// untouched. False (the cursor where it was) otherwise.
bool dw_skip_string_offset(uint32_t form, vek_dwarf_unit *unit, vek_reader *r) {
  const vek_dwarf_file *file = unit->file;
  const bool line_str = form == DW_FORM_line_strp;
  const unsigned char *data = line_str ? file->line_str : file->str;
  const uint64_t data_size = line_str ? file->line_str_size : file->str_size;
  const unsigned width = unit->offset_size;
  if (!data || !vek_fits(r->off, width, r->size)) return false;
  const uint64_t at = r->off;
  const uint64_t offset = vek_reader_fixed(r, width);
  // Offset 0 passes whatever the section's size, in line with the loader's own check of 0. For any
  // other offset outside the section the cursor goes back, so that the decoder reads it again and
  // deals with it.
  if (offset == 0 || offset < data_size) return true;
  r->off = at;
  return false;
}

}  // namespace

// Tries the cheap check for string offsets first and otherwise decodes into an attribute that is
// dropped. That second path keeps the side effects of decoding: sections may be loaded, errors
// reported, and false returned.
bool dw_skip_form_slowly(uint32_t form, int64_t implicit_value, vek_dwarf_unit *unit, vek_reader *r) {
  if (form < DW_SKIP_FORMS && k_skip_rules[form].kind == DW_SKIP_STRING_OFFSET && !vek_reader_at_end(r) &&
      dw_skip_string_offset(form, unit, r))
    return true;
  vek_dwarf_attr attr{};
  return dw_decode_form(&attr, form, implicit_value, unit, r);
}

// Tells whether the value is to be read as a number. For the addrx forms that number may still be
// an unresolved index, if the unit's address base was not known when it was decoded.
bool dw_form_is_integer(uint32_t form) {
  switch (form) {
    case DW_FORM_addr: case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8: case DW_FORM_flag:
    case DW_FORM_sdata: case DW_FORM_udata: case DW_FORM_ref_addr: case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4:
    case DW_FORM_ref8: case DW_FORM_ref_udata: case DW_FORM_sec_offset: case DW_FORM_flag_present: case DW_FORM_addrx:
    case DW_FORM_ref_sig8: case DW_FORM_implicit_const: case DW_FORM_addrx1: case DW_FORM_addrx2: case DW_FORM_addrx3:
    case DW_FORM_addrx4: case DW_FORM_GNU_ref_alt:
      return true;
    default:
      return false;
  }
}

// Goes by the form alone. An indexed string that is still pending counts as a string as well, so
// string_pending has to be checked before u.str is used.
bool dw_form_is_string(uint32_t form) {
  switch (form) {
    case DW_FORM_string: case DW_FORM_strp: case DW_FORM_strx: case DW_FORM_line_strp: case DW_FORM_strx1: case DW_FORM_strx2:
    case DW_FORM_strx3: case DW_FORM_strx4: case DW_FORM_GNU_strp_alt:
      return true;
    default:
      return false;
  }
}

namespace {

struct dw_language_style_row {
  uint32_t language;
  uint32_t style;
};

// Sorted by language code for the binary search.
constexpr dw_language_style_row k_language_styles[] = {
    {0x0001, UNMANGLE_STYLE_UNKNOWN},
    {0x0002, UNMANGLE_STYLE_UNKNOWN},
    {0x0003, UNMANGLE_STYLE_GNAT},
    {0x0004, UNMANGLE_STYLE_ITANIUM},
    {0x0005, UNMANGLE_STYLE_UNKNOWN},
    {0x0006, UNMANGLE_STYLE_UNKNOWN},
    {0x0007, UNMANGLE_STYLE_UNKNOWN},
    {0x0009, UNMANGLE_STYLE_UNKNOWN},
    {0x000b, UNMANGLE_STYLE_JAVA},
    {0x000c, UNMANGLE_STYLE_UNKNOWN},
    {0x000d, UNMANGLE_STYLE_GNAT},
    {0x000f, UNMANGLE_STYLE_UNKNOWN},
    {0x0012, UNMANGLE_STYLE_UNKNOWN},
    {0x0013, UNMANGLE_STYLE_DLANG},
    {0x0019, UNMANGLE_STYLE_ITANIUM},
    {0x001a, UNMANGLE_STYLE_ITANIUM},
    {0x001c, UNMANGLE_STYLE_RUST},
    {0x001d, UNMANGLE_STYLE_UNKNOWN},
    {0x0021, UNMANGLE_STYLE_ITANIUM},
    {0x002a, UNMANGLE_STYLE_ITANIUM},
    {0x002b, UNMANGLE_STYLE_ITANIUM},
    {0x002c, UNMANGLE_STYLE_UNKNOWN},
    {0x002d, UNMANGLE_STYLE_UNKNOWN},
    {0x002e, UNMANGLE_STYLE_GNAT},
    {0x002f, UNMANGLE_STYLE_GNAT},
    {0x0031, UNMANGLE_STYLE_UNKNOWN},
    {0x003a, UNMANGLE_STYLE_ITANIUM},
    {0x003e, UNMANGLE_STYLE_UNKNOWN},
    {0x003f, UNMANGLE_STYLE_UNKNOWN},
    {0x8001, UNMANGLE_STYLE_UNKNOWN},
    {0x8004, UNMANGLE_STYLE_UNKNOWN},
    {0x8006, UNMANGLE_STYLE_UNKNOWN},
    {0x8007, UNMANGLE_STYLE_UNKNOWN},
    {0x8765, UNMANGLE_STYLE_UNKNOWN},
    {0x9000, UNMANGLE_STYLE_RUST},
};

// The strict comparison rejects duplicates as well as wrong order, and the assertion below runs it
// at compile time, so a misplaced new row stops the build instead of breaking the search.
constexpr bool dw_language_styles_sorted() {
  for (size_t i = 1; i < sizeof k_language_styles / sizeof k_language_styles[0]; ++i)
    if (k_language_styles[i - 1].language >= k_language_styles[i].language) return false;
  return true;
}
static_assert(dw_language_styles_sorted(), "language table must ascend");

constexpr uint32_t k_style_auto = UNMANGLE_STYLE_AUTO;

}  // namespace

// Searches the half-open range from lo to hi. For 0x001c among the 35 rows it probes 17, 8, 13, 15
// and then finds row 16, the Rust style. A code without a row, such as 0x0008, gives the automatic
// style, which differs from the unknown style that many listed languages have.
uint32_t dw_language_name_style(uint32_t language) {
  size_t lo = 0, hi = sizeof k_language_styles / sizeof k_language_styles[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (k_language_styles[mid].language < language)
      lo = mid + 1;
    else if (k_language_styles[mid].language > language)
      hi = mid;
    else
      return k_language_styles[mid].style;
  }
  return k_style_auto;
}
