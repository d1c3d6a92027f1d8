// The units of .debug_info, .debug_types and their split forms: the unit
// headers of DWARF 2 to 5 (32-bit and 64-bit), the walk over every DIE, the
// per-unit summaries that the list displays need, and the map from unit
// ranges to abbreviation sets through which references find their targets.
//
// Traps: a unit length of 0xfffffff0..0xfffffffe is reserved; zero padding
// after the last unit is not a run of bogus end-of-siblings markers; DWARF 5
// moved the address size behind a unit type, and skeleton and split units
// carry an 8-byte id; the address and range-list bases of a DWARF 5 unit are
// needed before its other attributes are read, so the unit DIE is scanned
// for them first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/fastout.h"
#include "util/basic.h"
#include "util/dwconst.h"
#include "util/dwname.h"
#include "util/reader.h"
#include "vek/dwarf2.h"

namespace {



struct unit_header {
  uint64_t unit_offset;
  uint64_t length;
  uint32_t offset_size;
  const unsigned char *end;  // just past the unit
  uint32_t version;
  uint32_t unit_type;
  bool type_unit;
  const package_unit_set *set;
  uint64_t abbrev_offset;
  uint64_t abbrev_base;
  uint64_t abbrev_size;
  uint32_t address_size;
  bool has_id;
  uint64_t dwo_id;
  uint64_t signature;
  uint64_t type_offset;
  const unsigned char *dies;
};

// Reads the initial length at *p (bounded by the section end): the length,
// the offset size, and the position after the length field.
uint64_t read_initial_length(const unsigned char **p, const unsigned char *end, uint32_t *offset_size) {
  uint64_t length = read_bounded(p, 4, end);
  *offset_size = 4;
  if (length == 0xffffffffu) {
    length = read_bounded(p, 8, end);
    *offset_size = 8;
  }
  return length;
}

const package_unit_set *find_package_set(uint64_t unit_offset, bool type_unit) {
  const package_unit_set *sets = type_unit ? g_dwarf_file.tu_index_sets : g_dwarf_file.cu_index_sets;
  uint32_t count = type_unit ? g_dwarf_file.tu_index_set_count : g_dwarf_file.cu_index_set_count;
  for (uint32_t i = 0; i < count; ++i)
    if (sets[i].section_offsets[type_unit ? 2 : 1] == unit_offset) return &sets[i];
  return nullptr;
}

// The header steps shared by the map pass and the main walk; `full` adds the
// address-size fix and the type-unit fields.
void read_unit_header(const loaded_debug_section *section, const unsigned char *hdr, bool type_section, bool full,
                      const loaded_debug_section *abbrev_section, unit_header *h) {
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *section_end = start + section->byte_count;
  *h = unit_header{};
  h->unit_offset = (uint64_t)(hdr - start);
  const unsigned char *p = hdr;
  h->length = read_initial_length(&p, section_end, &h->offset_size);
  h->end = h->length <= (uint64_t)(section_end - p) ? p + h->length : p;
  const unsigned char *end = h->end;
  h->version = (uint32_t)read_bounded(&p, 2, end);
  if (h->version >= 5) {
    h->unit_type = (uint32_t)read_bounded(&p, 1, end);
    h->type_unit = h->unit_type == DW_UT_type;
    h->set = find_package_set(h->unit_offset, h->type_unit);
    h->address_size = (uint32_t)read_bounded(&p, 1, end);
  } else {
    h->unit_type = DW_UT_compile;
    h->type_unit = type_section;
    h->set = find_package_set(h->unit_offset, h->type_unit);
  }
  h->abbrev_offset = read_bounded(&p, h->offset_size, end);
  if (h->set) {
    h->abbrev_base = h->set->section_offsets[3];
    h->abbrev_size = h->set->section_sizes[3];
  } else {
    h->abbrev_base = 0;
    h->abbrev_size = abbrev_section->byte_count;
  }
  if (h->version < 5) h->address_size = (uint32_t)read_bounded(&p, 1, end);
  if (h->unit_type == DW_UT_skeleton || h->unit_type == DW_UT_split_compile) {
    h->has_id = true;
    h->dwo_id = read_bounded(&p, 8, end);
  }
  if (full) {
    if (h->address_size < 2 || h->address_size > 8) {
      warn("Invalid pointer size (%d) in compunit header, using %d instead\n", (int)h->address_size,
           (int)h->offset_size);
      h->address_size = h->offset_size;
    }
    if (h->type_unit) {
      h->signature = read_bounded(&p, 8, end);
      h->type_offset = read_bounded(&p, h->offset_size, end);
    }
  }
  h->dies = p < end ? p : end;
}

void reset_record(unit_summary *u, const unit_header *h) {
  free_unit_summary_lists(u);
  *u = unit_summary{};
  u->addr_base = k_no_base;
  u->ranges_base = k_no_base;
  u->address_size = h->address_size;
  u->offset_size = h->offset_size;
  u->version = h->version;
  u->unit_offset = h->unit_offset;
  u->has_dwo_id = h->has_id;
  u->dwo_id = h->dwo_id;
}


// " <%d><%lx>: Abbrev Number: 0\n": the end of a list of children.
void print_null_entry(int level, uint64_t die_offset) {
  out_text(" <");
  out_sdec(level);
  out_text("><");
  out_hex(die_offset);
  out_text(">: Abbrev Number: 0\n");
}

void bogus_marker(uint64_t offset, const loaded_debug_section *section) {
  if (g_dwarf.bogus_sibling_warnings < 3) {
    warn("Bogus end-of-siblings marker detected at offset %lx in %s section\n", offset, section->name_in_use);
    if (++g_dwarf.bogus_sibling_warnings == 3) warn("Further warnings about bogus end-of-sibling markers suppressed\n");
  }
}

// Skips a value of the top DIE by its form; false when the scan stops there.
// An indirect form is followed to the real one, and DW_FORM_implicit_const
// reached that way takes nothing from the data here.
bool skip_top_value(uint64_t form, const unsigned char **p, const unsigned char *end, const unit_header *h) {
  for (;;) {
    const form_value v = read_form_value(p, end, form, 0, h->version, h->address_size, h->offset_size);
    if (v.kind == DW_FORM_KIND_INDIRECT) {
      form = read_uleb(p, end);
      continue;
    }
    if (v.kind == DW_FORM_KIND_UNKNOWN) {
      warn("Unexpected form in top DIE\n");
      return false;
    }
    return true;
  }
}

void scan_top_die(const abbrev_list *list, const abbrev_entry *e, const unsigned char *p, const unsigned char *end,
                  const unit_header *h, unit_summary *record) {
  for (uint32_t i = 0; i < e->attr_count; ++i) {
    const abbrev_attr *a = &list->attrs[e->first_attr + i];
    if (a->attribute == 0) break;
    if (a->attribute == DW_AT_addr_base || a->attribute == DW_AT_GNU_addr_base) {
      if (a->form != DW_FORM_sec_offset) {
        warn("Unexpected form of DW_AT_addr_base in the top DIE\n");
        continue;
      }
      record->addr_base = read_bounded(&p, h->offset_size, end);
    } else if (a->attribute == DW_AT_str_offsets_base && a->form == DW_FORM_sec_offset) {
      // Strings of the unit DIE are usually indexed before the base that
      // resolves them is read.
      record->str_offsets_base = read_bounded(&p, h->offset_size, end);
    } else if (a->attribute == DW_AT_rnglists_base) {
      if (a->form != DW_FORM_sec_offset) {
        warn("Unexpected form of DW_AT_rnglists_base in the top DIE\n");
        continue;
      }
      record->rnglists_base = read_bounded(&p, h->offset_size, end);
    } else if (!skip_top_value(a->form, &p, end, h)) {
      continue;
    }
  }
  if ((int64_t)record->rnglists_base < 0) {
    warn("CU @ %#lx has has a negative rnglists_base value of %#lx - treating as zero\n", h->unit_offset,
         record->rnglists_base);
    record->rnglists_base = 0;
  }
}

bool summaries_wanted(bool quiet) {
  return quiet || g_dwarf.show_loc || g_dwarf.show_ranges || g_dwarf.show_info;
}

// The summaries an earlier walk made of the units of the section ORIGIN in
// TABLE: the first of them and, in *COUNT, how many; null when there are
// none.
unit_summary *section_summaries(const unit_summary_table *table, const void *origin, uint32_t *count) {
  *count = 0;
  if (!origin || table->count <= 0) return nullptr;
  const uint32_t total = (uint32_t)table->count;
  for (uint32_t i = 0; i < total; ++i) {
    if (table->units[i].origin != origin) continue;
    uint32_t j = i;
    while (j < total && table->units[j].origin == origin) ++j;
    *count = j - i;
    return &table->units[i];
  }
  return nullptr;
}

// The file whose table the units of SECTION belong to.
const vek *section_holder(const loaded_debug_section *section, const vek *file) {
  return section->source_handle ? section->source_handle : file;
}

// The records of one walk: the summaries it appends for its section to the
// table of the section's file, or those an earlier walk made; a scratch
// record for type units and units without a summary, which keeps the bases
// of the unit's own values. A walk that fails takes back what it appended.
struct summary_walk {
  unit_summary_table *table;
  bool recording = false;
  bool succeeded = false;
  uint32_t first = 0;  // index of the walk's first record
  uint32_t made = 0;   // records appended
  unit_summary *earlier = nullptr;
  uint32_t earlier_count = 0;
  uint32_t earlier_used = 0;
  uint32_t position = 0;  // of the next unit that is not a type unit
  bool split = false;
  unit_summary scratch{};
  // For a split walk: the address bases of the skeletons (the units of
  // .debug_info), by unit id and in order.
  std::unordered_map<uint64_t, uint64_t> skeleton_by_id;
  std::vector<uint64_t> skeleton_in_order;

  summary_walk(const loaded_debug_section *section, const vek *file, uint32_t units, bool quiet, bool type_section)
      : table(unit_summary_table_of(section_holder(section, file))), split(is_split_section(section)) {
    if (split) {
      // The skeletons are the file's own when it has any (a split unit kept
      // in the object beside its skeleton), else those of the file that
      // names the DWO file.
      collect_skeletons(table);
      for (const unit_summary_table *t = g_dwarf_file.unit_summary_tables; skeleton_in_order.empty() && t;
           t = t->next)
        if (t != table) collect_skeletons(t);
    }
    if (table->count == -1 || type_section) return;
    earlier = section_summaries(table, section->origin, &earlier_count);
    recording = !earlier && !table->complete && summaries_wanted(quiet);
    if (!recording) return;
    first = (uint32_t)table->count;
    const uint64_t need = (uint64_t)first + units;
    if (need > table->alloc) {
      table->units = static_cast<unit_summary *>(guarded_array_realloc(table->units, need, sizeof(unit_summary)));
      std::memset(table->units + table->alloc, 0, (size_t)(need - table->alloc) * sizeof(unit_summary));
      table->alloc = (uint32_t)need;
    }
  }

  void collect_skeletons(const unit_summary_table *t) {
    for (int32_t i = 0; i < t->count; ++i) {
      const unit_summary &s = t->units[i];
      if (s.split) continue;
      skeleton_in_order.push_back(s.addr_base);
      if (s.has_dwo_id) skeleton_by_id.emplace(s.dwo_id, s.addr_base);
    }
  }

  // The record of the unit with header H; the attributes record into it
  // unless an earlier walk made it.
  unit_summary *record_for(const unit_header *h, const loaded_debug_section *section) {
    unit_summary *u = &scratch;
    g_dwarf.unit_summary_recording = k_record_bases;
    if (!h->type_unit) {
      const uint32_t at = position++;
      if (recording && first + made < table->alloc) {
        u = &table->units[first + made++];
        table->count = (int32_t)(first + made);
        g_dwarf.unit_summary_recording = k_record_all;
      } else if (earlier_used < earlier_count) {
        g_dwarf.unit_summary_recording = k_record_nothing;
        return &earlier[earlier_used++];
      }
      reset_record(u, h);
      u->origin = section->origin;
      u->split = split;
      if (split) take_skeleton_bases(u, at);
      return u;
    }
    reset_record(u, h);
    return u;
  }

  // A split unit reads its addresses from the table of its skeleton (DWARF
  // 5 section 3.1.3): the skeleton with the same unit id or, before DWARF 5,
  // the one in the same place.
  void take_skeleton_bases(unit_summary *u, uint32_t at) const {
    if (u->has_dwo_id) {
      auto it = skeleton_by_id.find(u->dwo_id);
      if (it != skeleton_by_id.end()) u->addr_base = it->second;
    } else if (at < skeleton_in_order.size()) {
      u->addr_base = skeleton_in_order[at];
    }
  }

  ~summary_walk() {
    free_unit_summary_lists(&scratch);
    g_dwarf.unit_summary_recording = k_record_nothing;
    if (!recording || succeeded) return;
    for (uint32_t i = first; i < first + made; ++i) {
      free_unit_summary_lists(&table->units[i]);
      table->units[i] = unit_summary{};
    }
    table->count = (int32_t)first;
  }
};

}  // namespace

bool process_debug_info(loaded_debug_section *section, vek *file, uint32_t abbrev_row, bool quiet,
                        bool type_section) {
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *section_end = start + section->byte_count;

  // Counting pass.
  uint32_t units = 0;
  for (const unsigned char *p = start; p < section_end;) {
    uint32_t offset_size;
    uint64_t length = read_initial_length(&p, section_end, &offset_size);
    if (offset_size == 4 && length >= 0xfffffff0u && length <= 0xfffffffeu) {
      warn("Reserved length value (%#lx) found in section %s\n", length, section->name_in_use);
      return false;
    }
    uint64_t left = (uint64_t)(section_end - p);
    if (length > left) {
      warn("Corrupt unit length (got %#lx expected at most %#tx) in section %s\n", length, (ptrdiff_t)left,
           section->name_in_use);
      return false;
    }
    ++units;
    p += length;
  }
  if (units == 0) {
    report_error("No comp units in %s section ?\n", section->name_in_use);
    return false;
  }

  summary_walk records(section, file, units, quiet, type_section);

  // The units' abbreviations, and the strings a summary reads (a unit's
  // directory and DWO name), are those of the units' own file, whichever
  // file's display asks for the summaries and whichever file's sections an
  // earlier display left loaded: another file's section would answer with
  // its own bytes at the offset.
  vek *own = section_file(section, file);
  if (!quiet) {
    static const uint32_t k_print_rows[] = {ROW_STR, ROW_LINE_STR, ROW_STR_DWO, ROW_STR_OFFSETS, ROW_STR_OFFSETS_DWO,
                                            ROW_ADDR};
    for (uint32_t row : k_print_rows) fetch_section_or_linked(row, file);
  } else {
    for (uint32_t row : {ROW_STR, ROW_LINE_STR, ROW_STR_OFFSETS})
      if (!dump_fetch_debug_section(row, own)) dump_release_debug_section(row);
  }
  fetch_section_or_linked(abbrev_row, own);
  static const uint32_t k_list_rows[] = {ROW_LOCLISTS, ROW_RNGLISTS, ROW_LOCLISTS_DWO, ROW_RNGLISTS_DWO};
  for (uint32_t row : k_list_rows)
    fetch_section_or_linked(row, file);
  const loaded_debug_section *abbrevs = &g_dwarf_file.rows[abbrev_row];
  if (!abbrevs->loaded_bytes) {
    warn("Unable to locate %s section!\n", abbrevs->plain_name);
    return false;
  }
  if (!quiet && g_dwarf.start_die_offset == 0) print_section_intro(section, false);

  // Abbreviation map pass.
  while (g_dwarf_file.abbrev_set_cache) {
    abbrev_list *next = g_dwarf_file.abbrev_set_cache->next;
    free_abbrev_set(g_dwarf_file.abbrev_set_cache);
    g_dwarf_file.abbrev_set_cache = next;
  }
  g_dwarf_file.unit_abbrev_map_count = 0;
  g_dwarf_file.unit_abbrev_map_ordered = true;
  g_dwarf_file.unit_abbrev_map_last = 0;
  for (const unsigned char *p = start; p < section_end;) {
    unit_header h;
    read_unit_header(section, p, type_section, false, abbrevs, &h);
    abbrev_list *fresh = nullptr;
    abbrev_list *list = parse_abbrev_set(abbrevs, h.abbrev_base, h.abbrev_size, h.abbrev_offset, &fresh);
    if (!list || list->entry_count == 0) {
      if (fresh) free_abbrev_set(fresh);
    } else {
      if (fresh) {
        fresh->next = g_dwarf_file.abbrev_set_cache;
        g_dwarf_file.abbrev_set_cache = fresh;
      }
      if (g_dwarf_file.unit_abbrev_map_count == g_dwarf_file.unit_abbrev_map_capacity) {
        g_dwarf_file.unit_abbrev_map_capacity =
            g_dwarf_file.unit_abbrev_map_capacity ? g_dwarf_file.unit_abbrev_map_capacity * 2 : 8;
        g_dwarf_file.unit_abbrev_map = static_cast<unit_abbrev_map_entry *>(mem_realloc_or_die(
            g_dwarf_file.unit_abbrev_map, g_dwarf_file.unit_abbrev_map_capacity * sizeof(unit_abbrev_map_entry)));
      }
      const uint64_t unit_end = (uint64_t)(h.end - start);
      if (g_dwarf_file.unit_abbrev_map_count &&
          unit_end < g_dwarf_file.unit_abbrev_map[g_dwarf_file.unit_abbrev_map_count - 1].end)
        g_dwarf_file.unit_abbrev_map_ordered = false;
      g_dwarf_file.unit_abbrev_map[g_dwarf_file.unit_abbrev_map_count++] = {h.unit_offset, unit_end, list};
    }
    p = h.end > p ? h.end : section_end;
  }

  // Main walk.
  type_sign_memo type_signs;
  uint32_t map_at = 0;
  const uint64_t start_die = g_dwarf.start_die_offset;
  const int limit = g_dwarf.die_depth_limit;
  for (const unsigned char *hdr = start; hdr < section_end;) {
    unit_header h;
    read_unit_header(section, hdr, type_section, true, abbrevs, &h);
    hdr = h.end > hdr ? h.end : section_end;
    unit_summary *record = records.record_for(&h, section);
    if ((uint64_t)(h.end - start) <= start_die) continue;

    if (!quiet && start_die == 0) {
      std::printf("  Compilation Unit @ offset %#lx:\n", h.unit_offset);
      std::printf("   Length:        %#lx (%s)\n", h.length, h.offset_size == 8 ? "64-bit" : "32-bit");
      std::printf("   Version:       %d\n", (int)h.version);
      if (h.version >= 5) {
        const char *name = dwname_ut(h.unit_type);
        std::printf("   Unit Type:     %s (%x)\n", name ? name : "unknown", h.unit_type);
      }
      std::printf("   Abbrev Offset: %#lx\n", h.abbrev_offset);
      std::printf("   Pointer Size:  %d\n", (int)h.address_size);
      if (h.type_unit) {
        std::printf("   Signature:     %#lx\n", h.signature);
        std::printf("   Type Offset:   %#lx\n", h.type_offset);
      }
      if (h.has_id) std::printf("   DWO ID:        %#lx\n", h.dwo_id);
      if (h.set) {
        std::printf("   Section contributions:\n");
        std::printf("    .debug_abbrev.dwo:       %#lx  %#zx\n", h.set->section_offsets[3],
                    (size_t)h.set->section_sizes[3]);
        std::printf("    .debug_line.dwo:         %#lx  %#zx\n", h.set->section_offsets[4],
                    (size_t)h.set->section_sizes[4]);
        std::printf("    .debug_loc.dwo:          %#lx  %#zx\n", h.set->section_offsets[5],
                    (size_t)h.set->section_sizes[5]);
        std::printf("    .debug_str_offsets.dwo:  %#lx  %#zx\n", h.set->section_offsets[6],
                    (size_t)h.set->section_sizes[6]);
      }
    }
    if (h.version < 2 || h.version > 5) {
      warn("CU at offset %#lx contains corrupt or unsupported version number: %d.\n", h.unit_offset,
           (int)h.version);
      continue;
    }
    if (h.unit_type < DW_UT_compile || h.unit_type > DW_UT_split_compile) {
      warn("CU at offset %#lx contains corrupt or unsupported unit type: %d.\n", h.unit_offset, (int)h.unit_type);
      continue;
    }

    // The map pass parsed the unit's set: unless that parse printed a
    // message, which a parse here would print again, the walk uses it.
    while (map_at < g_dwarf_file.unit_abbrev_map_count && g_dwarf_file.unit_abbrev_map[map_at].start < h.unit_offset)
      ++map_at;
    abbrev_list *list = nullptr;
    if (map_at < g_dwarf_file.unit_abbrev_map_count && g_dwarf_file.unit_abbrev_map[map_at].start == h.unit_offset) {
      // Its bounds are checked as offsets: those of a bad header make no
      // pointer.
      abbrev_list *parsed = g_dwarf_file.unit_abbrev_map[map_at].list;
      const uint64_t set_start = (uint64_t)(parsed->raw_start - abbrevs->loaded_bytes);
      const uint64_t set_limit = (uint64_t)(parsed->raw_limit - abbrevs->loaded_bytes);
      if (parsed->parsed_quietly && set_start == h.abbrev_base + h.abbrev_offset &&
          set_limit == h.abbrev_base + h.abbrev_size)
        list = parsed;
    }
    abbrev_list *const own_list =
        list ? nullptr : parse_abbrev_set(abbrevs, h.abbrev_base, h.abbrev_size, h.abbrev_offset, nullptr);
    if (!list) list = own_list;
    const bool last_unit = h.end == section_end;
    type_sign_memo_begin_unit(&type_signs);
    attribute_context value_context{.section_start = start,
                                    .end = h.end,
                                    .unit_offset = h.unit_offset,
                                    .address_size = h.address_size,
                                    .offset_size = h.offset_size,
                                    .version = h.version,
                                    .record = record,
                                    .section = section,
                                    .set = h.set,
                                    .delimiter = ' ',
                                    .type_signs = &type_signs};
    int level = 0;
    int start_level = -1;
    int last_level = 0;
    const unsigned char *p = h.dies;
    while (p < h.end) {
      const uint64_t die_offset = (uint64_t)(p - start);
      uint64_t code = read_uleb(&p, h.end);
      if (code == 0) {
        if (level == 0 && last_unit) {
          const unsigned char *q = p;
          while (q < h.end && *q == 0) ++q;
          if (q == h.end) break;
          p = q;
          if (!quiet && die_offset >= start_die && (limit == -1 || limit > 0))
            print_null_entry(0, die_offset);
          level = -1;
          bogus_marker(die_offset, section);
        } else {
          if (!quiet && die_offset >= start_die && (limit == -1 || level < limit))
            print_null_entry(level, die_offset);
          if (--level < 0) bogus_marker(die_offset, section);
        }
        if (start_die && level < start_level) {
          free_abbrev_set(own_list);
          goto done;
        }
        continue;
      }

      bool printed = false;
      if (!quiet) {
        if (start_die && die_offset < start_die) {
          // Not shown, and its level is not remembered.
        } else {
          if (start_die && die_offset == start_die) start_level = level;
          if (limit == -1 || level < limit) {
            out_text(" <");
            out_sdec(level);
            out_text("><");
            out_hex(die_offset);
            out_text(">: Abbrev Number: ");
            out_udec(code);
            printed = true;
          } else if (last_level < limit) {
            std::printf(" <%d><%lx>: ...\n", level, die_offset);
          }
          last_level = level;
        }
      }
      const abbrev_entry *e = find_abbrev_entry(list, code);
      if (!e) {
        if (printed) {
          std::putchar('\n');
          std::fflush(stdout);
        }
        warn("DIE at offset %#lx refers to abbreviation number %lu which does not exist\n", die_offset, code);
        free_abbrev_set(own_list);
        return false;
      }
      if (printed) {
        out_text(" (");
        out_text(tag_display_name(e->tag));
        out_text(")\n");
      }

      switch (e->tag) {
        case DW_TAG_compile_unit:
        case DW_TAG_skeleton_unit:
          g_dwarf.want_base_address = 1;
          // Only a skeleton or a plain unit can name a split file.
          g_dwarf.want_dwo_info = quiet && !records.split;
          break;
        case DW_TAG_subprogram:
          g_dwarf.want_base_address = 0;
          if (level <= g_dwarf.frame_base_level) g_dwarf.frame_base_seen = 0;
          break;
        case DW_TAG_entry_point:
          g_dwarf.want_base_address = 0;
          g_dwarf.frame_base_seen = 0;
          break;
        default:
          g_dwarf.want_base_address = 0;
          break;
      }

      if (level == 0 && h.version >= 5 && record) scan_top_die(list, e, p, h.end, &h, record);

      const bool no_print = quiet || !printed;
      value_context.no_print = no_print;
      value_context.level = level;
      const abbrev_attr *const attrs = &list->attrs[e->first_attr];
      for (uint32_t i = 0; i < e->attr_count; ++i) {
        const abbrev_attr *a = &attrs[i];
        if (a->attribute == 0) break;
        // Unshown values the summary does not keep are only stepped over.
        if (no_print && !a->recorded) {
          if (const unsigned char *q = skip_plain_value(a->form, p, h.end, h.address_size, h.offset_size, h.version)) {
            p = q;
            continue;
          }
        }
        if (printed) {
          out_text("    <");
          out_hex((uint64_t)(p - start));
          out_text(">   ");
          out_left(attr_display_name(a->attribute), 18);
          out_char(':');
        }
        value_context.attribute = a->attribute;
        value_context.form = a->form;
        value_context.implicit_const = a->implicit_const;
        p = show_attribute_value(&value_context, p);
        if (printed) out_char('\n');
      }
      if (record) {
        if (record->num_loc_offsets == record->num_loc_views + 1) {
          record->loc_views[record->num_loc_views] = ~(uint64_t)0;
          record->num_loc_views++;
        } else if (record->num_loc_views == record->num_loc_offsets + 1) {
          warn("DIE has locviews without loclist\n");
          record->num_loc_views--;
        }
      }
      if (e->has_children) ++level;
    }
    free_abbrev_set(own_list);
  }
done:
  records.succeeded = true;
  if (!quiet) std::putchar('\n');
  return true;
}

int display_info_contents(loaded_debug_section *section, vek *file) {
  return process_debug_info(section, file, section->abbrev_row, false, false);
}

int display_types_contents(loaded_debug_section *section, vek *file) {
  return process_debug_info(section, file, section->abbrev_row, false, true);
}

namespace {

// Summarises every section of ROW's name in HOLDER that no walk has
// summarised yet; the walks load what else they need for FILE, whose
// display asks. True when one was walked or summarised before.
bool summarise_sections(uint32_t row, uint32_t abbrev_row, vek *file, vek *holder) {
  if (!dump_fetch_debug_section_after(row, holder, nullptr)) return false;
  const unit_summary_table *table = unit_summary_table_of(holder);
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  bool any = false;
  do {
    uint32_t count;
    if (section_summaries(table, s->origin, &count))
      any = true;
    else if (process_debug_info(s, file, abbrev_row, true, false))
      any = true;
  } while (dump_fetch_debug_section_after(row, holder, s->origin));
  return any;
}

bool has_unit_section(vek *file) {
  return dump_fetch_debug_section_after(ROW_INFO, file, nullptr) ||
         dump_fetch_debug_section_after(ROW_INFO_DWO, file, nullptr);
}

}  // namespace

unit_summary_table *unit_summary_table_of(const vek *file) {
  unit_summary_table **link = &g_dwarf_file.unit_summary_tables;
  for (; *link; link = &(*link)->next)
    if ((*link)->file == file) return *link;
  *link = static_cast<unit_summary_table *>(guarded_array_calloc(1, sizeof(unit_summary_table)));
  (*link)->file = file;
  return *link;
}

const unit_summary_table *file_unit_summaries(vek *file) {
  unit_summary_table *own = unit_summary_table_of(file);
  if (!own->complete && own->count != -1) {
    load_package_indexes(file);
    // Only a file without units of its own reads those of a separate debug
    // file: the lists of each file are read with the units of that file.
    vek *holder = file;
    if (!has_unit_section(file)) {
      holder = nullptr;
      for (separate_info *i = g_dwarf_file.first_separate_info; !holder && g_dwarf.follow_links && i; i = i->next)
        if (has_unit_section(i->handle)) holder = i->handle;
    }
    // A skeleton's split unit lives in .debug_info.dwo: both kinds are
    // summarised, and each list display takes the units of its own kind.
    bool any = false;
    if (holder) {
      any = summarise_sections(ROW_INFO, ROW_ABBREV, file, holder);
      if (summarise_sections(ROW_INFO_DWO, ROW_ABBREV_DWO, file, holder)) any = true;
      unit_summary_table *lent = unit_summary_table_of(holder);
      lent->complete = true;
      if (lent != own) own->lender = lent;
    }
    own->complete = true;
    if (!any && own->count <= 0) own->count = -1;
  }
  const unit_summary_table *t = own->lender ? own->lender : own;
  return t->count > 0 ? t : nullptr;
}

int32_t load_unit_summaries(vek *file) {
  const unit_summary_table *t = file_unit_summaries(file);
  return t ? t->count : 0;
}

bool unit_summary_starts_at(const unit_summary_table *table, uint64_t unit_offset) {
  // The summaries of each section run in unit order: a binary search in
  // each run of .debug_info units.
  const uint32_t total = table && table->count > 0 ? (uint32_t)table->count : 0;
  for (uint32_t i = 0; i < total;) {
    uint32_t j = i + 1;
    while (j < total && table->units[j].origin == table->units[i].origin) ++j;
    if (!table->units[i].split) {
      const unit_summary *first = table->units + i, *last = table->units + j;
      const unit_summary *at = std::lower_bound(
          first, last, unit_offset, [](const unit_summary &u, uint64_t value) { return u.unit_offset < value; });
      if (at != last && at->unit_offset == unit_offset) return true;
    }
    i = j;
  }
  return false;
}

void free_unit_summary_lists(unit_summary *u) {
  if (u->loc_capacity) {
    std::free(u->loc_offsets);
    std::free(u->loc_views);
    std::free(u->loc_has_frame_base);
  }
  if (u->range_capacity) std::free(u->range_offsets);
  u->loc_offsets = u->loc_views = nullptr;
  u->loc_has_frame_base = nullptr;
  u->range_offsets = nullptr;
  u->loc_capacity = u->range_capacity = 0;
  u->num_loc_offsets = u->num_loc_views = u->range_count = 0;
}

const abbrev_entry *find_referenced_abbrev(uint64_t form, uint64_t value, uint64_t unit_offset,
                                           const unsigned char *end, const loaded_debug_section *section,
                                           uint64_t *out_code, const unsigned char **out_position,
                                           const unit_abbrev_map_entry **out_map) {
  const unsigned char *start = section->loaded_bytes;
  uint64_t offset;
  switch (form) {
    case DW_FORM_ref_addr:
      if (value >= section->byte_count) {
        warn("Unable to resolve ref_addr form: uvalue %lx >= section size %lx (%s)\n", value, section->byte_count,
             section->name_in_use);
        return nullptr;
      }
      offset = value;
      break;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata: {
      uint64_t end_offset = (uint64_t)(end - start);
      offset = value + unit_offset;
      if (offset < value || offset > end_offset) {
        warn("Unable to resolve ref form: uvalue %lx + cu_offset %lx > CU size %tx\n", value, unit_offset,
             (ptrdiff_t)end_offset);
        return nullptr;
      }
      break;
    }
    case DW_FORM_ref_sup4:
    case DW_FORM_ref_sup8:
      offset = value;
      break;
    case DW_FORM_ref_sig8:
    case DW_FORM_GNU_ref_alt:
      return nullptr;
    default:
      warn("Unexpected form %lx encountered whilst finding abbreviation for type\n", form);
      return nullptr;
  }
  // The map is in unit order, so the unit is found by binary search: the
  // first entry that ends past the offset. With ordered ends, the entry of
  // the last lookup is that one when it ends past the offset and the entry
  // before it does not.
  const unit_abbrev_map_entry *const map = g_dwarf_file.unit_abbrev_map;
  const uint32_t count = g_dwarf_file.unit_abbrev_map_count;
  uint32_t lo = g_dwarf_file.unit_abbrev_map_last;
  if (!g_dwarf_file.unit_abbrev_map_ordered || lo >= count || map[lo].end <= offset ||
      (lo > 0 && map[lo - 1].end > offset)) {
    lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (map[mid].end <= offset)
        lo = mid + 1;
      else
        hi = mid;
    }
    g_dwarf_file.unit_abbrev_map_last = lo;
  }
  const unit_abbrev_map_entry *hit = nullptr;
  if (lo < count && map[lo].start <= offset && offset < map[lo].end) hit = &map[lo];
  if (!hit) {
    warn("Unable to find abbreviations for CU offset %lx\n", offset);
    return nullptr;
  }
  if (!hit->list) {
    warn("Empty abbreviation list encountered for CU offset %lx\n", offset);
    return nullptr;
  }
  if (offset > section->byte_count) return nullptr;
  const unsigned char *p = start + offset;
  if (form == DW_FORM_ref_addr) {
    end = start + hit->end;
    if (out_map) *out_map = hit;
  } else if (out_map) {
    *out_map = nullptr;
  }
  uint64_t code = read_uleb(&p, end);
  if (out_code) *out_code = code;
  if (out_position) *out_position = p;
  const abbrev_entry *e = find_abbrev_entry(hit->list, code);
  if (e) g_dwarf.referenced_abbrev_list = hit->list;
  if (!e) warn("Unable to find entry for abbreviation %lu\n", code);
  return e;
}

void print_language_name(uint64_t code) {
  static const char *const k_languages[] = {
      nullptr,          "ANSI C",         "non-ANSI C",    "Ada",          "C++",        "Cobol 74",
      "Cobol 85",       "FORTRAN 77",     "Fortran 90",    "ANSI Pascal",  "Modula 2",   "Java",
      "ANSI C99",       "ADA 95",         "Fortran 95",    "PLI",          "Objective C", "Objective C++",
      "Unified Parallel C", "D",          "Python",        "OpenCL",       "Go",         "Modula 3",
      "Haskell",        "C++03",          "C++11",         "OCaml",        "Rust",       "C11",
      "Swift",          "Julia",          "Dylan",         "C++14",        "Fortran 03", "Fortran 08",
      "RenderScript",   nullptr,          nullptr,         nullptr,        nullptr,      nullptr,
      "C++17",          "C++20",          "C17",           "Fortran 18",   "Ada 2005",   "Ada 2012",
      "Hip",            "Assembler",      "C Sharp",       "Mojo",         "GLSL",       "GLSL_ES",
      "HLSL",           "OpenCL C++",     "C++ for OpenCL", "SYCL",        "C++23",      "Odin",
      "P4",             "C23",            "C23",           "Fortran 23",   "Ruby",       "Move",
      "Hylo",
  };
  static_assert(sizeof k_languages / sizeof k_languages[0] == 67, "language codes 0 to 66");
  if (code < 67 && k_languages[code]) {
    std::fputs(k_languages[code], stdout);
  } else if (code == 0x8001) {
    std::fputs("MIPS assembler", stdout);
  } else if (code == 0x8765) {
    std::fputs("Unified Parallel C", stdout);
  } else if (code >= 0x8000 && code <= 0xffff) {
    std::printf("implementation defined: %#lx", code);
  } else {
    std::printf("unknown: %#lx", code);
  }
}
