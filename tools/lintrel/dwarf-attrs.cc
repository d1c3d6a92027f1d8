// What an attribute means beyond its form: the location-list, range-list
// and base attributes recorded in the unit summaries for the list displays,
// the split-DWARF names and ids, the texts of coded values, the expressions
// of location attributes, discriminant lists, and whether a DIE's type is
// signed (which the discriminant lists of its children need).
//
// Traps: before DWARF 4 a location or range list is named by data4 or data8,
// later only by sec_offset or an index; view lists pair with location lists
// one to one and a mismatch is cut back; type chains may loop, so the walk
// stops at a fixed depth.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/basic.h"
#include "util/dwconst.h"
#include "vek/dwarf2.h"


// Handles one attribute of a DIE at a time, after its value has been read: record_and_show_extras
// tracks the frame base, stores what later displays need in the unit summary, and then prints the
// text that explains the value. Recording comes first and can end the work, so hidden entries are
// still recorded. The signedness of a DIE's type is kept by nesting level in g_dwarf_file, where
// the discriminant lists of its children read it. Finding it means walking a chain of type DIEs,
// so the answers are kept in a memo that type_sign_memo_begin_unit must reset for each unit.
// Split-DWARF names and ids go to a global linked list, which this function empties.
void free_dwo_info_list() {
  while (g_dwarf_file.dwo_info_list) {
    dwo_info_node *next = g_dwarf_file.dwo_info_list->next;
    std::free(g_dwarf_file.dwo_info_list);
    g_dwarf_file.dwo_info_list = next;
  }
}

// Raising the unit number makes the slots of earlier units count as empty without touching them.
// Skipping this call between units would mix up their answers, as the keys hold offsets relative
// to a unit.
void type_sign_memo_begin_unit(type_sign_memo *memo) {
  // Unit numbers only grow; should they wrap, the slots are emptied.
  if (++memo->unit == 0) {
    for (type_sign_memo::slot &s : memo->slots) s.unit = 0;
    // Unit 0 marks a slot that was never filled, so no real unit may have that number.
    memo->unit = 1;
  }
  memo->used = 0;
}

namespace {

// The first type DIE is walked at nesting 0, so a chain covers at most 21 DIEs. One that goes
// deeper, or loops, answers false at the limit.
constexpr int k_type_nesting_limit = 21;

// The memo's key of a DW_AT_type value: the value and the kind of offset
// its form gives (in the unit, in the section, in the supplementary file).
// False for the forms the type walk does not follow by offset.
bool type_sign_key(uint64_t form, uint64_t value, uint64_t *key) {
  // The kind sits in the two low bits, so equal numbers of different meaning stay apart: value
  // 0x40 gives key 0x100 as DW_FORM_ref4 but 0x101 as DW_FORM_ref_addr.
  uint64_t kind;
  switch (form) {
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
      kind = 0;
      break;
    case DW_FORM_ref_addr:
      kind = 1;
      break;
    case DW_FORM_ref_sup4:
    case DW_FORM_ref_sup8:
      kind = 2;
      break;
    default:
      return false;
  }
  // The value lies inside the section (the caller checks it): no bit is lost.
  *key = value << 2 | kind;
  return true;
}

// The slot of KEY in the unit: its own, or the empty one where it goes.
type_sign_memo::slot *type_sign_slot(type_sign_memo *memo, uint64_t key) {
  // The mask needs a slot count that is a power of two and not zero; type_sign_store starts at 256
  // and doubles, and callers test for an empty table first.
  const size_t mask = memo->slots.size() - 1;
  const uint64_t mixed = key * 0x9e3779b97f4a7c15u;
  // The multiplication spreads the key into the high bits and the shift brings them down to where
  // the mask looks. Probing goes on slot by slot and ends because at least half of the slots are
  // free.
  for (size_t i = (size_t)(mixed ^ mixed >> 32) & mask;; i = (i + 1) & mask) {
    type_sign_memo::slot *s = &memo->slots[i];
    // A slot left by an earlier unit counts as empty and may be overwritten.
    if (s->unit != memo->unit || s->key == key) return s;
  }
}

void type_sign_store(type_sign_memo *memo, uint64_t key, bool is_signed) {
  // Keeps the table at most half full: 256 slots take 128 keys, and the 129th gives 129 * 2 = 258
  // and doubles the table to 512.
  if (memo->slots.empty() || (uint64_t)(memo->used + 1) * 2 > memo->slots.size()) {
    std::vector<type_sign_memo::slot> old(memo->slots.empty() ? 256 : memo->slots.size() * 2,
                                          type_sign_memo::slot{0, 0, false});
    old.swap(memo->slots);
    // Only answers of the current unit move over, which are the ones that used counts, so the
    // count stays right.
    for (const type_sign_memo::slot &s : old)
      if (s.unit == memo->unit) *type_sign_slot(memo, s.key) = s;
  }
  *type_sign_slot(memo, key) = type_sign_memo::slot{key, memo->unit, is_signed};
  // This assumes that the key was not in the table yet, which holds because named_type_is_signed
  // stores only after a failed lookup.
  ++memo->used;
}

// The version decides for the data forms: DW_AT_data_member_location as DW_FORM_data4 names a list
// in version 3, but is a plain member offset in version 4.
bool is_loc_list_form(uint64_t form, uint32_t version) {
  return form == DW_FORM_sec_offset || form == DW_FORM_loclistx ||
         (version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8));
}

bool is_range_list_form(uint64_t form, uint32_t version) {
  return form == DW_FORM_sec_offset || form == DW_FORM_rnglistx ||
         (version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8));
}

// An attribute added here is recorded when its form names a list, and its block is printed as an
// expression, since attribute_is_recorded, record_attribute and show_extras all ask this function.
bool is_location_group(uint64_t attribute) {
  switch (attribute) {
    case DW_AT_location:
    case DW_AT_string_length:
    case DW_AT_return_addr:
    case DW_AT_data_member_location:
    case DW_AT_frame_base:
    case DW_AT_segment:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_vtable_elem_location:
    case DW_AT_call_value:
    case DW_AT_call_target:
    case DW_AT_call_target_clobbered:
    case DW_AT_call_data_value:
    case DW_AT_GNU_call_site_value:
    case DW_AT_GNU_call_site_data_value:
    case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered:
    case DW_AT_GNU_locviews:
      return true;
    default:
      return false;
  }
}

// KIND is 0 for a DWO name, 1 for a directory and 2 for an id. The node keeps the pointer and not
// a copy, so the value must outlive the list. New nodes go to the front, which leaves the list in
// reverse order of the walk.
void push_dwo_info(uint32_t kind, const void *value, uint64_t unit_offset) {
  auto *node = static_cast<dwo_info_node *>(mem_alloc_or_die(sizeof(dwo_info_node)));
  *node = dwo_info_node{kind, value, unit_offset, g_dwarf_file.dwo_info_list};
  g_dwarf_file.dwo_info_list = node;
}

// The string of a DWO name or directory attribute; null after the warning
// for a form that cannot name one.
const char *dwo_string(const attribute_context *c, const unsigned char *value_position, uint64_t value,
                       bool line_strp_allowed) {
  switch (c->form) {
    case DW_FORM_string:
      return reinterpret_cast<const char *>(value_position);
    case DW_FORM_strp:
      return section_string_at(ROW_STR, value);
    case DW_FORM_line_strp:
      // Allowed for the compilation directory only; for a DWO name this form falls through to the
      // warning.
      if (line_strp_allowed) return section_string_at(ROW_LINE_STR, value);
      break;
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_GNU_str_index:
      return indexed_string_lookup(value, c->set, c->offset_size, false,
                                   c->record ? c->record->str_offsets_base : 0);
    case DW_FORM_GNU_strp_alt:
      return g_dwarf.follow_links ? alt_string_lookup(c->section, value) : "";
    default:
      break;
  }
  warn("Unsupported form (%s) for attribute %s\n", form_display_name(c->form), attr_display_name(c->attribute));
  return nullptr;
}

// The next capacity of a summary array: doubled, so that the copying of a
// unit with millions of lists stays linear, and never past the counter.
uint32_t grown_capacity(uint32_t capacity) {
  // Flushing first puts the output so far ahead of the error message.
  if (capacity == UINT32_MAX) {
    std::fflush(stdout);
    std::fprintf(stderr, "Attempt to allocate an array with an excessive number of elements: %#lx\n",
                 (unsigned long)capacity + 1);
    util_exit(1);
  }
  // Capacities run 0, 1024, 2048 and so on up to 2^31; the next doubling would be 2^32 and is cut
  // to UINT32_MAX, and a further request ends the program.
  uint64_t next = capacity ? (uint64_t)capacity * 2 : 1024;
  return next > UINT32_MAX ? UINT32_MAX : (uint32_t)next;
}

void grow_locations(unit_summary *u) {
  // Doubling keeps the copying of a unit with millions of lists linear.
  u->loc_capacity = grown_capacity(u->loc_capacity);
  // The three arrays share one capacity and must grow together, as record_attribute tests the
  // capacity once and then writes to them.
  u->loc_offsets = static_cast<uint64_t *>(mem_realloc_or_die(u->loc_offsets, u->loc_capacity * sizeof(uint64_t)));
  u->loc_views = static_cast<uint64_t *>(mem_realloc_or_die(u->loc_views, u->loc_capacity * sizeof(uint64_t)));
  u->loc_has_frame_base = static_cast<int32_t *>(
      mem_realloc_or_die(u->loc_has_frame_base, u->loc_capacity * sizeof(int32_t)));
}

}  // namespace

// The answer is stored with each attribute when its abbreviation set is parsed. The list must
// match the cases of record_attribute: one added there needs a line here as well.
bool attribute_is_recorded(uint64_t attribute) {
  switch (attribute) {
    case DW_AT_low_pc:
    case DW_AT_ranges:
    case DW_AT_str_offsets_base:
    case DW_AT_loclists_base:
    case DW_AT_addr_base:
    case DW_AT_GNU_addr_base:
    case DW_AT_GNU_ranges_base:
    case DW_AT_comp_dir:
    case DW_AT_dwo_name:
    case DW_AT_GNU_dwo_name:
    case DW_AT_GNU_dwo_id:
      return true;
    default:
      return is_location_group(attribute);
  }
}

namespace {

// Records what the list displays need (with LISTS, else only the bases);
// false when no extras follow.
bool record_attribute(const attribute_context *c, const unsigned char *value_position, uint64_t value,
                      bool lists) {
  unit_summary *u = c->record;
  const bool quiet = c->no_print;
  switch (c->attribute) {
    case DW_AT_low_pc:
      // While the flag is set, each low_pc that comes by replaces the base address.
      if (lists && g_dwarf.want_base_address) {
        if (c->form == DW_FORM_addrx) {
          // An index counts addresses from the unit's base: index 3 with 8-byte addresses and base
          // 8 reads at 3 * 8 + 8 = 32. A unit without a base counts from 0.
          uint64_t base = u->addr_base == k_no_base ? 0 : u->addr_base;
          value = fetch_indexed_address(value * c->address_size + base, c->address_size);
        }
        u->base_address = value;
      }
      return false;
    case DW_AT_ranges:
      if (lists && is_range_list_form(c->form, c->version)) {
        if (u->range_count == u->range_capacity) {
          u->range_capacity = grown_capacity(u->range_capacity);
          u->range_offsets = static_cast<uint64_t *>(
              mem_realloc_or_die(u->range_offsets, u->range_capacity * sizeof(uint64_t)));
        }
        // An index is turned into an offset before it is stored, so range_offsets holds offsets
        // whichever form the attribute had.
        if (c->form == DW_FORM_rnglistx) {
          const bool split = is_split_section(c->section);
          value = read_offset_table_entry(value, split ? ROW_RNGLISTS_DWO : ROW_RNGLISTS,
                                          list_table_base(u, c->set, split, true), u->offset_size);
        }
        u->range_offsets[u->range_count++] = value;
      }
      return false;
    case DW_AT_str_offsets_base:
      // The scan of the unit DIE may have stored this same value already.
      if (u->str_offsets_base && u->str_offsets_base != value)
        warn("CU @ %#lx has multiple str_offsets_base values %#lx and %#lx)\n", u->unit_offset, u->str_offsets_base,
             value);
      if ((int64_t)value < 0) {
        warn("CU @ %#lx has has a negative stroffsets_base value of %#lx - treating as zero\n", u->unit_offset,
             value);
        value = 0;
      }
      // The bases are stored even when lists is false, because the lookup of indexed strings,
      // lists and addresses in this unit starts from them.
      u->str_offsets_base = value;
      return !quiet;
    case DW_AT_loclists_base:
      if (u->loclists_base)
        warn("CU @ %#lx has multiple loclists_base values (%#lx and %#lx)\n", u->unit_offset, u->loclists_base,
             value);
      if ((int64_t)value < 0) {
        warn("CU @ %#lx has has a negative loclists_base value of %#lx - treating as zero\n", u->unit_offset, value);
        value = 0;
      }
      u->loclists_base = value;
      return !quiet;
    case DW_AT_addr_base:
    case DW_AT_GNU_addr_base:
      u->addr_base = value;
      return true;
    case DW_AT_GNU_ranges_base:
      u->ranges_base = value;
      return false;
    case DW_AT_comp_dir:
      if (lists && g_dwarf.want_dwo_info) {
        if (const char *s = dwo_string(c, value_position, value, true)) push_dwo_info(1, s, c->unit_offset);
      }
      return false;
    case DW_AT_dwo_name:
    case DW_AT_GNU_dwo_name:
      if (lists && g_dwarf.want_dwo_info) {
        if (const char *s = dwo_string(c, value_position, value, false)) push_dwo_info(0, s, c->unit_offset);
      }
      return true;
    case DW_AT_GNU_dwo_id:
      if (lists && g_dwarf.want_dwo_info) {
        // The id is kept as a pointer to its raw bytes and not as a number, so it must be the
        // fixed 8-byte form.
        if (c->form != DW_FORM_data8) {
          warn("Unsupported form (%s) for attribute %s\n", form_display_name(c->form),
               attr_display_name(c->attribute));
        } else if (value_position < c->end && (uint64_t)(c->end - value_position) >= 8) {
          // Only a value whose 8 bytes are all there is recorded.
          push_dwo_info(2, value_position, c->unit_offset);
        }
      }
      return false;
    default:
      break;
  }
  // Other forms, such as DW_FORM_exprloc, hold the expression itself: there is no list to record,
  // but the extras still print it.
  if (!lists || !is_location_group(c->attribute) || !is_loc_list_form(c->form, c->version)) return true;
  // This one check covers the views as well, because a view is stored at an index no higher than
  // num_loc_offsets.
  if (u->num_loc_offsets >= u->loc_capacity) grow_locations(u);
  // An index is looked up in the offset table, with the set already taken into account in the
  // table's base. A direct offset is relative to the set's own part of the section, so that part's
  // start is added to it.
  if (c->form == DW_FORM_loclistx) {
    const bool split = is_split_section(c->section);
    value = read_offset_table_entry(value, split ? ROW_LOCLISTS_DWO : ROW_LOCLISTS,
                                    list_table_base(u, c->set, split, false), u->offset_size);
  } else if (c->set)
    value += c->set->section_offsets[5];
  // Stored at the index of the next location list. A view list writes the slot too, and the
  // location list that follows writes it again with the state at its own time.
  u->loc_has_frame_base[u->num_loc_offsets] = g_dwarf.frame_base_seen;
  if (c->attribute == DW_AT_GNU_locviews) {
    // A view list comes ahead of its location list, so the views may lead by one. With 2 locations
    // and 3 views, another view is one too many: the count drops to 2 and the new view replaces
    // the unpaired one at index 2.
    if (u->num_loc_views > u->num_loc_offsets) {
      warn("The number of views (%u) is greater than the number of locations (%u)\n", u->num_loc_views,
           u->num_loc_offsets);
      u->num_loc_views = u->num_loc_offsets;
    }
    u->loc_views[u->num_loc_views++] = value;
  } else if (u->num_loc_views < u->num_loc_offsets) {
    warn("More location offset attributes than DW_AT_GNU_locview attributes\n");
  } else {
    u->loc_offsets[u->num_loc_offsets++] = value;
  }
  return true;
}

struct coded_text {
  uint64_t value;
  const char *text;
};

// The text of value in a table, or null.
const char *coded(const coded_text *table, size_t count, uint64_t value) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].value == value) return table[i].text;
  return nullptr;
}
// The table must be a true array here; with a pointer the sizeof division would give a wrong
// count.
#define CODED(table, value) coded(table, sizeof table / sizeof table[0], value)

const coded_text k_inline[] = {
    {0, "(not inlined)"}, {1, "(inlined)"}, {2, "(declared as inline but ignored)"},
    {3, "(declared as inline and inlined)"}};
const coded_text k_visibility[] = {{1, "(local)"}, {2, "(exported)"}, {3, "(qualified)"}};
const coded_text k_accessibility[] = {{1, "(public)"}, {2, "(protected)"}, {3, "(private)"}};
const coded_text k_calling_convention[] = {{1, "(normal)"},         {2, "(program)"},  {3, "(nocall)"},
                                           {4, "(pass by ref)"},    {5, "(pass by value)"},
                                           {0x40, "(Rensas SH)"},   {0x41, "(Borland fastcall i386)"}};
const coded_text k_encoding[] = {
    {0, "(void)"},           {1, "(machine address)"},     {2, "(boolean)"},          {3, "(complex float)"},
    {4, "(float)"},          {5, "(signed)"},              {6, "(signed char)"},      {7, "(unsigned)"},
    {8, "(unsigned char)"},  {9, "(imaginary float)"},     {10, "(packed_decimal)"},  {11, "(numeric_string)"},
    {12, "(edited)"},        {13, "(signed_fixed)"},       {14, "(unsigned_fixed)"},  {15, "(decimal float)"},
    {16, "(unicode string)"}, {17, "(UCS)"},               {18, "(ASCII)"},           {0x80, "(HP_float80)"},
    {0x81, "(HP_complex_float80)"}, {0x82, "(HP_float128)"}, {0x83, "(HP_complex_float128)"},
    {0x84, "(HP_floathpintel)"}, {0x85, "(HP_imaginary_float80)"}, {0x86, "(HP_imaginary_float128)"}};
const coded_text k_identifier_case[] = {
    {0, "(case_sensitive)"}, {1, "(up_case)"}, {2, "(down_case)"}, {3, "(case_insensitive)"}};
const coded_text k_virtuality[] = {{0, "(none)"}, {1, "(virtual)"}, {2, "(pure_virtual)"}};
const coded_text k_decimal_sign[] = {{1, "(unsigned)"},
                                     {2, "(leading overpunch)"},
                                     {3, "(trailing overpunch)"},
                                     {4, "(leading separate)"},
                                     {5, "(trailing separate)"}};
const coded_text k_endianity[] = {{0, "(default)"}, {1, "(big)"}, {2, "(little)"}};
const coded_text k_defaulted[] = {{0, "(no)"}, {1, "(in class)"}, {2, "(out of class)"}};

// A null text still prints the tab.
void print_coded(const char *text) {
  std::putchar('\t');
  if (text) std::fputs(text, stdout);
}

// The expression of a block value, with the frame-base note when asked.
void show_expression(const attribute_context *c, const unsigned char *block, uint64_t length, bool note) {
  // A null block means that the value was not in a block form, so there is no expression and
  // nothing is printed, not even the tab.
  if (!block) return;
  std::fputs("\t(", stdout);
  int needs_frame_base = print_location_expression(block, c->address_size, c->offset_size, (int)c->version, length,
                                                   c->unit_offset, c->section);
  std::putchar(')');
  // The expression refers to a frame base, but the walk has not met one that covers it.
  if (note && needs_frame_base && !g_dwarf.frame_base_seen) std::fputs(" [without DW_AT_frame_base]", stdout);
}

void show_discr_list(const attribute_context *c, const unsigned char *block, uint64_t length) {
  std::putchar('\t');
  // This comes before the form check, so a constant form with value 0 also shows as the default:
  // show_extras passes the value as the length when there is no block.
  if (length == 0) {
    std::fputs("[default]", stdout);
    return;
  }
  // Without a block form the block pointer may be null, so this must be ruled out before any byte
  // is read.
  if (c->form != DW_FORM_block1 && c->form != DW_FORM_block2 && c->form != DW_FORM_block4 &&
      c->form != DW_FORM_block) {
    std::fputs("<corrupt>\n", stdout);
    warn("corrupt discr_list - not using a block form\n");
    return;
  }
  // The smallest entry is a kind byte and one LEB128 byte.
  if (length == 1) {
    std::fputs("<corrupt>\n", stdout);
    warn("corrupt discr_list - block not long enough\n");
    return;
  }
  // The type belongs to the parent DIE, one level up: a list at level 3 reads slot 2, which the
  // DW_AT_type of its parent at level 2 filled. Levels 1 to 256 map to slots 0 to 255; outside
  // them the values count as unsigned.
  const bool is_signed = c->level >= 1 && c->level <= 256 && g_dwarf_file.level_type_signed[c->level - 1];
  const unsigned char *p = block;
  const unsigned char *end = block + length;
  std::putchar('(');
  bool first = true;
  while (p < end) {
    if (!first) std::fputs(", ", stdout);
    first = false;
    unsigned char kind = *p++;
    uint32_t len = 0;
    // Kind 0 is followed by one value and kind 1 by two, the low and the high end. print_leb_value
    // reports in len how many bytes it used, which moves p on.
    if (kind == 0) {
      std::fputs("label ", stdout);
      print_leb_value(p, &len, end, is_signed);
      p += len;
    } else if (kind == 1) {
      std::fputs("range ", stdout);
      print_leb_value(p, &len, end, is_signed);
      p += len;
      std::fputs("..", stdout);
      print_leb_value(p, &len, end, is_signed);
      p += len;
    } else {
      // The length of an unknown entry cannot be told, so the rest of the block is given up.
      std::fputs("<corrupt>\n", stdout);
      warn("corrupt discr_list - unrecognized discriminant byte %#x\n", kind);
      return;
    }
  }
  std::fputs(is_signed ? ")(signed)" : ")(unsigned)", stdout);
}

// Declared ahead because follow_type and type_is_signed call each other.
void type_is_signed(const abbrev_entry *entry, const abbrev_list *list, const loaded_debug_section *section,
                    const unsigned char *p, const unsigned char *end, uint64_t unit_offset, uint32_t address_size,
                    uint32_t offset_size, uint32_t version, bool *out, int nesting);

// The type DIE a DW_AT_type value names, walked for its signedness.
void follow_type(uint64_t form, uint64_t value, uint64_t unit_offset, const unsigned char *end,
                 const loaded_debug_section *section, uint32_t address_size, uint32_t offset_size, uint32_t version,
                 bool *out, int nesting) {
  const unsigned char *position = nullptr;
  const unit_abbrev_map_entry *map = nullptr;
  const abbrev_entry *e = find_referenced_abbrev(form, value, unit_offset, end, section, nullptr, &position, &map);
  // The result keeps the caller's value here, which is false on both call paths.
  if (!e) return;
  // Taken from the global now, because the walk below can look up further types and change it.
  const abbrev_list *list = g_dwarf.referenced_abbrev_list;
  // The DIE may lie in another unit. Its own references then count from that unit's start, and its
  // values may be read up to that unit's end.
  if (map) {
    unit_offset = map->start;
    end = section->loaded_bytes + map->end;
  }
  if (list) type_is_signed(e, list, section, position, end, unit_offset, address_size, offset_size, version, out,
                           nesting);
}

// Reads the attributes of one type DIE in order. DW_AT_encoding decides directly and DW_AT_type
// hands the question to the next DIE, so a typedef of a const int ends at the base type and gives
// true. A DIE with neither, such as a structure, stays false.
void type_is_signed(const abbrev_entry *entry, const abbrev_list *list, const loaded_debug_section *section,
                    const unsigned char *p, const unsigned char *end, uint64_t unit_offset, uint32_t address_size,
                    uint32_t offset_size, uint32_t version, bool *out, int nesting) {
  *out = false;
  if (nesting >= k_type_nesting_limit) return;
  for (uint32_t i = 0; i < entry->attr_count; ++i) {
    const abbrev_attr *a = &list->attrs[entry->first_attr + i];
    // The closing 0 attribute is part of the count and has no value in the DIE.
    if (a->attribute == 0) break;
    uint64_t form = a->form;
    int64_t implicit_value = a->implicit_const;
    // The real form stands in the DIE ahead of the value, and for DW_FORM_implicit_const so does
    // the constant, which replaces the one from the abbreviation.
    if (form == DW_FORM_indirect) {
      form = read_uleb(&p, end);
      if (form == DW_FORM_implicit_const) implicit_value = read_sleb(&p, end);
    }
    // Every value has to be read, even for attributes that do not matter here, since this is what
    // moves p to the next one.
    const form_value v = read_form_value(&p, end, form, implicit_value, version, address_size, offset_size);
    // A form the walk cannot step over ends it: an unknown one, DW_FORM_ref_addr
    // of DWARF 1, or a second DW_FORM_indirect.
    if (v.kind == DW_FORM_KIND_UNKNOWN || v.kind == DW_FORM_KIND_UNSUPPORTED || v.kind == DW_FORM_KIND_INDIRECT)
      return;
    // Strings, blocks and 16-byte constants count as 0.
    const uint64_t value = v.number;
    switch (a->attribute) {
      case DW_AT_name:
      case DW_AT_linkage_name:
        // Wide output lists the names met along the type chain. This printing is why
        // named_type_is_signed does without its memo in that mode.
        if (g_dwarf.wide_output) {
          if (form == DW_FORM_strp) {
            std::fputs(", ", stdout);
            print_file_string(section_string_at(ROW_STR, value), (size_t)-1);
          } else if (form == DW_FORM_string) {
            std::fputs(", ", stdout);
            print_file_string(reinterpret_cast<const char *>(v.bytes), (size_t)v.length);
          }
        }
        break;
      // Every encoding not listed counts as signed, DW_ATE_float and unknown ones among them.
      case DW_AT_encoding:
        *out = !(value == DW_ATE_address || value == DW_ATE_boolean || value == DW_ATE_unsigned ||
                 value == DW_ATE_unsigned_char || value == DW_ATE_unsigned_fixed);
        break;
      case DW_AT_type:
        follow_type(form, value, unit_offset, end, section, address_size, offset_size, version, out, nesting + 1);
        break;
      default:
        break;
    }
  }
}

// The signedness of the type a DW_AT_type value names. In one unit every
// value of a type gives the same walk, so the unit's memo keeps its answer;
// a walk that printed something (the names of wide output, a message) is
// walked again, to print it again.
bool named_type_is_signed(const attribute_context *c, uint64_t value) {
  type_sign_memo *memo = g_dwarf.wide_output ? nullptr : c->type_signs;
  uint64_t key = 0;
  if (memo && !type_sign_key(c->form, value, &key)) memo = nullptr;
  // The lookup must not run on an empty table, where its mask would be useless and there is no
  // slot to return.
  if (memo && !memo->slots.empty()) {
    const type_sign_memo::slot *s = type_sign_slot(memo, key);
    // A slot of the current unit is a hit; any other is the free place where the key would go.
    if (s->unit == memo->unit) return s->is_signed;
  }
  const uint64_t messages = dbgmsg_count;
  bool is_signed = false;
  follow_type(c->form, value, c->unit_offset, c->end, c->section, c->address_size, c->offset_size, c->version,
              &is_signed, 0);
  // No message during the walk means that leaving it out next time loses no output.
  if (memo && dbgmsg_count == messages) type_sign_store(memo, key, is_signed);
  return is_signed;
}

void show_extras(const attribute_context *c, const unsigned char *value_position, uint64_t value,
                 const unsigned char *block, uint64_t block_length) {
  switch (c->attribute) {
    case DW_AT_ordering:
      // The last case takes -1 both as a single byte and as extended to 64 bits. Other values
      // print just the tab.
      print_coded(value == 0   ? "(row major)"
                  : value == 1 ? "(column major)"
                  : (value == 0xff || value == ~(uint64_t)0) ? "(undefined)"
                                                             : nullptr);
      return;
    case DW_AT_language:
      std::fputs("\t(", stdout);
      print_language_name(value);
      std::putchar(')');
      return;
    case DW_AT_visibility: {
      const char *t = CODED(k_visibility, value);
      print_coded(t ? t : "(unknown visibility)");
      return;
    }
    case DW_AT_inline:
      if (const char *t = CODED(k_inline, value))
        print_coded(t);
      else
        std::printf("\t  (Unknown inline attribute value: %#lx)", value);
      return;
    case DW_AT_accessibility: {
      const char *t = CODED(k_accessibility, value);
      print_coded(t ? t : "(unknown accessibility)");
      return;
    }
    case DW_AT_calling_convention: {
      const char *t = CODED(k_calling_convention, value);
      // The table is asked first, so 0x40 and 0x41 keep their own names and the user range begins
      // at 0x42.
      if (!t) t = value >= 0x42 && value <= 0xff ? "(user defined)" : "(unknown convention)";
      print_coded(t);
      return;
    }
    case DW_AT_encoding: {
      const char *t = CODED(k_encoding, value);
      // Values from 0x80 on that the table names are shown by name; the others up to 0xff, such as
      // 0x87, are user defined.
      if (!t) t = value >= 0x80 && value <= 0xff ? "(user defined type)" : "(unknown type)";
      print_coded(t);
      return;
    }
    case DW_AT_identifier_case: {
      const char *t = CODED(k_identifier_case, value);
      print_coded(t ? t : "(unknown case)");
      return;
    }
    case DW_AT_virtuality: {
      const char *t = CODED(k_virtuality, value);
      print_coded(t ? t : "(unknown virtuality)");
      return;
    }
    case DW_AT_decimal_sign: {
      const char *t = CODED(k_decimal_sign, value);
      print_coded(t ? t : "(unrecognised)");
      return;
    }
    case DW_AT_endianity: {
      const char *t = CODED(k_endianity, value);
      if (!t) t = value >= 0x40 && value <= 0xff ? "(user specified)" : "(unknown endianity)";
      print_coded(t);
      return;
    }
    case DW_AT_defaulted: {
      const char *t = CODED(k_defaulted, value);
      print_coded(t ? t : "(unrecognised)");
      return;
    }
    case DW_AT_import: {
      uint64_t code = 0;
      const abbrev_entry *e =
          find_referenced_abbrev(c->form, value, c->unit_offset, c->end, c->section, &code, nullptr, nullptr);
      if (e) {
        std::printf("\t[Abbrev Number: %ld", (int64_t)code);
        std::printf(" (%s)", tag_display_name(e->tag));
        std::putchar(']');
      } else if (c->form != DW_FORM_GNU_ref_alt) {
        warn("Offset %#lx used as value for DW_AT_import attribute of DIE at offset %#tx is too big.\n", value,
             value_position - c->section_start);
      }
      return;
    }
    case DW_AT_type:
      // The array has a slot for levels 0 to 255. The bound on the value also keeps the shift in
      // type_sign_key from losing bits.
      if (c->level >= 0 && c->level <= 255 && value < (uint64_t)(c->end - c->section_start))
        g_dwarf_file.level_type_signed[c->level] = named_type_is_signed(c, value);
      return;
    case DW_AT_discr_list:
      // Without a block the value stands in for the length, so 0 shows as the default and anything
      // else goes on to the form check.
      show_discr_list(c, block, block ? block_length : value);
      return;
    // Returns here because is_location_group includes this attribute, and the code after the
    // switch would otherwise mark it as a location list.
    case DW_AT_GNU_locviews:
      return;
    case DW_AT_str_offsets_base:
    case DW_AT_rnglists_base:
    case DW_AT_loclists_base:
      if (c->attribute == DW_AT_loclists_base && is_loc_list_form(c->form, c->version))
        std::fputs(" (location list)", stdout);
      show_expression(c, block, block_length, true);
      return;
    // These may also be constants or references to other DIEs; the block is then null and nothing
    // is added.
    case DW_AT_lower_bound:
    case DW_AT_upper_bound:
    case DW_AT_allocated:
    case DW_AT_associated:
    case DW_AT_data_location:
    case DW_AT_byte_stride:
    case DW_AT_rank:
      show_expression(c, block, block_length, true);
      return;
    case DW_AT_byte_size:
    case DW_AT_bit_size:
    case DW_AT_bit_stride:
    case DW_AT_data_bit_offset:
    case DW_AT_string_length_bit_size:
    case DW_AT_string_length_byte_size:
      // Other block forms are not read as expressions for these sizes, and the frame-base note is
      // left out.
      if (c->form == DW_FORM_exprloc) show_expression(c, block, block_length, false);
      return;
    default:
      break;
  }
  // A list form, such as DW_AT_location with DW_FORM_sec_offset, gets just the note, while a block
  // gets its expression.
  if (is_location_group(c->attribute)) {
    if (is_loc_list_form(c->form, c->version)) std::fputs(" (location list)", stdout);
    show_expression(c, block, block_length, true);
  }
}

}  // namespace

void record_and_show_extras(const attribute_context *c, const unsigned char *value_position, uint64_t value,
                            const unsigned char *block, uint64_t block_length) {
  // Every walk follows the frame base, whether it shows the entry or not:
  // the notes on later expressions depend on it.
  if (c->attribute == DW_AT_frame_base) {
    g_dwarf.frame_base_seen = 1;
    g_dwarf.frame_base_level = c->level;
  }
  if (c->record && g_dwarf.unit_summary_recording != k_record_nothing) {
    // False ends the work here for attributes that need no explanation. The last argument is false
    // when only the bases are being recorded, and then no lists, names or ids are stored.
    if (!record_attribute(c, value_position, value, g_dwarf.unit_summary_recording == k_record_all)) return;
  }
  // Hidden entries stop only at this point, after the recording. Attribute 0 is the closing pair
  // and has nothing to explain.
  if (c->no_print || c->attribute == 0) return;
  show_extras(c, value_position, value, block, block_length);
}
