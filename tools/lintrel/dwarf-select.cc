// The frame of the DWARF display: which sections to show (-W letters and
// --dwarf keywords), the table that ties every debugging section name to its
// display, the loader that finds a section in the file or in a separate
// debug file, the string-section dump, and the teardown after each file.
//
// Traps: a keyword matches only when a ',' or the end of the text follows
// it ("linex" is not "line"); a letter that two rows share (l, r) acts
// through its first row; row 46 has the names of row 11 and is only loaded
// from separate files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"

// Turns the user's choice of displays into flags, and holds the per-file state that the displays
// read their sections from. The two choosers look up k_dwarf_options and write through its
// pointers into g_dwarf, which lasts for the whole run. debug_display_table points at the same
// flags, so each of its rows that has a flag ties a section to the choice. Loaded sections sit in
// g_dwarf_file.rows under the same row numbers as the table. After a file is dumped,
// dwarf_release_all frees what g_dwarf_file owns and starts it afresh, while the choices in
// g_dwarf stay for the next file.
dwarf_run_state g_dwarf;

namespace {

// One row serves both choosers: the letter search and the keyword search each stop at the first
// row that fits, so row order matters wherever a letter occurs twice.
struct dwarf_option_entry {
  char short_letter;
  const char *keyword;
  int *flag_ref;
  // Doubles as a bit and as an off switch: decodedline carries 2 so that it can be combined with
  // the 1 of rawline in show_line, and no-follow-links carries 0 to clear follow_links.
  int flag_value;
};

const dwarf_option_entry k_dwarf_options[] = {
    {'A', "addr", &g_dwarf.show_addr, 1},
    {'a', "abbrev", &g_dwarf.show_abbrev, 1},
    {'c', "cu_index", &g_dwarf.show_cu_index, 1},
    {'F', "frames-interp", &g_dwarf.show_frames_interp, 1},
    {'f', "frames", &g_dwarf.show_frames, 1},
    {'g', "gdb_index", &g_dwarf.show_gdb_index, 1},
    {'i', "info", &g_dwarf.show_info, 1},
    {'K', "follow-links", &g_dwarf.follow_links, 1},
    {'k', "links", &g_dwarf.show_links, 1},
    {'L', "decodedline", &g_dwarf.show_line, 2},
    {'l', "rawline", &g_dwarf.show_line, 1},
    {'l', "line", &g_dwarf.show_line, 1},
    {'m', "macro", &g_dwarf.show_macro, 1},
    {'N', "no-follow-links", &g_dwarf.follow_links, 0},
    {'O', "str-offsets", &g_dwarf.show_str_offsets, 1},
    {'o', "loc", &g_dwarf.show_loc, 1},
    {'p', "pubnames", &g_dwarf.show_pubnames, 1},
    {'R', "Ranges", &g_dwarf.show_ranges, 1},
    {'r', "aranges", &g_dwarf.show_aranges, 1},
    {'r', "ranges", &g_dwarf.show_aranges, 1},
    {'s', "str", &g_dwarf.show_str, 1},
    {'T', "trace_aranges", &g_dwarf.show_trace_aranges, 1},
    {'t', "pubtypes", &g_dwarf.show_pubtypes, 1},
    {'U', "trace_info", &g_dwarf.show_trace_info, 1},
    {'u', "trace_abbrev", &g_dwarf.show_trace_abbrev, 1},
    {0, "", nullptr, 0},
};
// Both searches run until they meet the end row, so new options go above it and the count here
// rises with them.
static_assert(sizeof k_dwarf_options / sizeof k_dwarf_options[0] == 26, "25 option rows and the end row");

// Both choosers call this last, because show_frames_interp has no row of its own in the display
// table: the frame rows look at show_frames alone.
void finish_choice() {
  if (g_dwarf.show_frames_interp) g_dwarf.show_frames = 1;
}

}  // namespace

// Sets abbrev_row to 0, the row of .debug_abbrev, for sections that name no other abbreviation
// row.
#define DW_ROW(plain, zipped, xcoff, fn, flag, reloc) \
  { plain, zipped, xcoff, 0, fn, flag, reloc }
// For sections whose abbreviations are not in row 0. The macro takes abbrev last but stores it
// fourth, ahead of the display function.
#define DW_ROW_ABBREV(plain, zipped, xcoff, fn, flag, reloc, abbrev) \
  { plain, zipped, xcoff, abbrev, fn, flag, reloc }

// The position of a row is its identity. The last argument of the abbreviation rows is such a
// position: 28 is .trace_abbrev, and 31 is .debug_abbrev.dwo, shared by .debug_info.dwo and
// .debug_types.dwo. The separate-file code also has 43, 44, 45 and 47 written in as constants for
// the link, supplementary and build-id rows. A row inserted in the middle shifts all those after
// it, so these numbers must move with it.
const debug_display_entry debug_display_table[k_debug_rows] = {
    DW_ROW(".debug_abbrev", ".zdebug_abbrev", ".dwabrev", display_abbrev_contents, &g_dwarf.show_abbrev, false),
    DW_ROW(".debug_aranges", ".zdebug_aranges", ".dwarnge", display_aranges_contents, &g_dwarf.show_aranges, true),
    DW_ROW(".debug_frame", ".zdebug_frame", ".dwframe", display_frame_contents, &g_dwarf.show_frames, true),
    DW_ROW(".debug_info", ".zdebug_info", ".dwinfo", display_info_contents, &g_dwarf.show_info, true),
    DW_ROW(".debug_line", ".zdebug_line", ".dwline", display_line_contents, &g_dwarf.show_line, true),
    DW_ROW(".debug_pubnames", ".zdebug_pubnames", ".dwpbnms", display_pub_contents, &g_dwarf.show_pubnames, false),
    DW_ROW(".debug_gnu_pubnames", ".zdebug_gnu_pubnames", "", display_gnu_pub_contents, &g_dwarf.show_pubnames, false),
    DW_ROW(".eh_frame", "", "", display_frame_contents, &g_dwarf.show_frames, true),
    DW_ROW(".eh_frame_hdr", "", "", display_eh_frame_hdr_contents, &g_dwarf.show_frames, true),
    DW_ROW(".debug_macinfo", ".zdebug_macinfo", "", display_macinfo_contents, &g_dwarf.show_macro, false),
    DW_ROW(".debug_macro", ".zdebug_macro", ".dwmac", display_macro_contents, &g_dwarf.show_macro, true),
    DW_ROW(".debug_str", ".zdebug_str", ".dwstr", display_string_contents, &g_dwarf.show_str, false),
    DW_ROW(".debug_line_str", ".zdebug_line_str", "", display_string_contents, &g_dwarf.show_str, false),
    DW_ROW(".debug_loc", ".zdebug_loc", ".dwloc", display_loc_contents, &g_dwarf.show_loc, true),
    DW_ROW(".debug_loclists", ".zdebug_loclists", "", display_loc_contents, &g_dwarf.show_loc, true),
    DW_ROW(".debug_loclists.dwo", ".zdebug_loclists.dwo", "", display_loc_contents, &g_dwarf.show_loc, true),
    DW_ROW(".debug_pubtypes", ".zdebug_pubtypes", ".dwpbtyp", display_pub_contents, &g_dwarf.show_pubtypes, false),
    DW_ROW(".debug_gnu_pubtypes", ".zdebug_gnu_pubtypes", "", display_gnu_pub_contents, &g_dwarf.show_pubtypes, false),
    DW_ROW(".debug_ranges", ".zdebug_ranges", ".dwrnges", display_debug_ranges, &g_dwarf.show_ranges, true),
    DW_ROW(".debug_rnglists", ".zdebug_rnglists", "", display_debug_ranges, &g_dwarf.show_ranges, true),
    DW_ROW(".debug_rnglists.dwo", ".zdebug_rnglists.dwo", "", display_debug_ranges, &g_dwarf.show_ranges, true),
    DW_ROW(".debug_static_func", ".zdebug_static_func", "", display_unsupported_section, nullptr, false),
    DW_ROW(".debug_static_vars", ".zdebug_static_vars", "", display_unsupported_section, nullptr, false),
    DW_ROW(".debug_types", ".zdebug_types", "", display_types_contents, &g_dwarf.show_info, true),
    DW_ROW(".debug_weaknames", ".zdebug_weaknames", "", display_unsupported_section, nullptr, false),
    DW_ROW(".gdb_index", "", "", display_debugger_index_contents, &g_dwarf.show_gdb_index, false),
    // Relocated: the string offsets of an object file are relocations.
    DW_ROW(".debug_names", "", "", display_debug_names, &g_dwarf.show_gdb_index, true),
    DW_ROW_ABBREV(".trace_info", "", "", display_trace_info_contents, &g_dwarf.show_trace_info, true, 28),
    DW_ROW(".trace_abbrev", "", "", display_abbrev_contents, &g_dwarf.show_trace_abbrev, false),
    DW_ROW(".trace_aranges", "", "", display_aranges_contents, &g_dwarf.show_trace_aranges, false),
    DW_ROW_ABBREV(".debug_info.dwo", ".zdebug_info.dwo", "", display_info_contents, &g_dwarf.show_info, true, 31),
    DW_ROW(".debug_abbrev.dwo", ".zdebug_abbrev.dwo", "", display_abbrev_contents, &g_dwarf.show_abbrev, false),
    DW_ROW_ABBREV(".debug_types.dwo", ".zdebug_types.dwo", "", display_types_contents, &g_dwarf.show_info, true, 31),
    DW_ROW(".debug_line.dwo", ".zdebug_line.dwo", "", display_line_contents, &g_dwarf.show_line, true),
    DW_ROW(".debug_loc.dwo", ".zdebug_loc.dwo", "", display_loc_contents, &g_dwarf.show_loc, true),
    DW_ROW(".debug_macro.dwo", ".zdebug_macro.dwo", "", display_macro_contents, &g_dwarf.show_macro, true),
    DW_ROW(".debug_macinfo.dwo", ".zdebug_macinfo.dwo", "", display_macinfo_contents, &g_dwarf.show_macro, false),
    DW_ROW(".debug_str.dwo", ".zdebug_str.dwo", "", display_string_contents, &g_dwarf.show_str, true),
    DW_ROW(".debug_str_offsets", ".zdebug_str_offsets", "", display_str_offsets_contents, &g_dwarf.show_str_offsets,
           true),
    DW_ROW(".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo", "", display_str_offsets_contents,
           &g_dwarf.show_str_offsets, true),
    DW_ROW(".debug_addr", ".zdebug_addr", "", display_addr_contents, &g_dwarf.show_addr, true),
    DW_ROW(".debug_cu_index", "", "", display_package_index_contents, &g_dwarf.show_cu_index, false),
    DW_ROW(".debug_tu_index", "", "", display_package_index_contents, &g_dwarf.show_cu_index, false),
    DW_ROW(".gnu_debuglink", "", "", display_link_contents, &g_dwarf.show_links, false),
    DW_ROW(".gnu_debugaltlink", "", "", display_link_contents, &g_dwarf.show_links, false),
    DW_ROW(".debug_sup", "", "", display_sup_contents, &g_dwarf.show_links, false),
    DW_ROW(".debug_str", ".zdebug_str", "", display_string_contents, &g_dwarf.show_str, false),
    DW_ROW(".note.gnu.build-id", "", "", display_unsupported_section, nullptr, false),
};
#undef DW_ROW
#undef DW_ROW_ABBREV

namespace {

// The state of a file before its displays: every row unloaded, under the
// names of its table row; the package indexes not read.
dwarf_file_state fresh_file_state() {
  // The empty braces zero every field, so the loop only has to copy what comes from the table.
  dwarf_file_state s{};
  for (int row = 0; row < k_debug_rows; ++row) {
    const debug_display_entry &e = debug_display_table[row];
    loaded_debug_section &l = s.rows[row];
    l.plain_name = e.plain_name;
    l.zipped_name = e.zipped_name;
    l.xcoff_label = e.xcoff_label;
    l.abbrev_row = e.abbrev_row;
  }
  // Set by hand because zero is not the unread state, and the zeroing above would leave zero here.
  s.package_indexes_state = -1;
  return s;
}

}  // namespace

// Must stay below debug_display_table, since the initializer copies names out of that table.
dwarf_file_state g_dwarf_file = fresh_file_state();

// Handles a comma-separated list. Each keyword assigns its flag, so the last one for a flag wins:
// "decodedline,rawline" leaves show_line at 1. The return value ORs the flag values together,
// which gives 3 for the same text. Null or empty text returns 0 and changes nothing.
int dwarf_choose_by_keywords(const char *text) {
  int result = 0;
  if (!text || !*text) return 0;
  const char *p = text;
  while (*p) {
    const dwarf_option_entry *hit = nullptr;
    for (const dwarf_option_entry *e = k_dwarf_options; e->keyword[0]; ++e) {
      size_t n = std::strlen(e->keyword);
      // Because of the check on the following character, a keyword may be the beginning of another
      // in any row order: for "frames-interp" the row "frames" has n = 6 and finds '-' at p[6], so
      // it is passed over. Reading p[n] stays inside the text, as the n characters before it have
      // just matched.
      if (std::strncmp(p, e->keyword, n) == 0 && (p[n] == ',' || p[n] == 0)) {
        hit = e;
        break;
      }
    }
    if (hit) {
      *hit->flag_ref = hit->flag_value;
      // A value of 0 adds nothing, so "no-follow-links" alone returns 0 although it did change a
      // flag.
      result |= hit->flag_value;
      p += std::strlen(hit->keyword);
      if (*p == ',') ++p;
      continue;
    }
    // Prints the whole rest of the text, not just the word that failed. The scan then resumes
    // after the next comma, so one bad word does not cancel those behind it.
    warn("Unrecognized debug option '%s'\n", p);
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  finish_choice();
  return result;
}

// Each character is a separate option. An unknown one is warned about and skipped, and the others
// still take effect.
int dwarf_choose_by_letters(const char *text) {
  int result = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    const dwarf_option_entry *hit = nullptr;
    for (const dwarf_option_entry *e = k_dwarf_options; e->keyword[0]; ++e) {
      if (e->short_letter == *p) {
        hit = e;
        break;
      }
    }
    if (!hit) {
      warn("Unrecognized debug letter option '%c'\n", *p);
      continue;
    }
    // Letters add bits where keywords overwrite: "lL" gives show_line 1 | 2 = 3. The zero value
    // needs its own branch, because ORing 0 could not clear a flag. Order therefore counts for the
    // link letters: "KN" ends with follow_links 0, "NK" with 1.
    if (hit->flag_value)
      *hit->flag_ref |= hit->flag_value;
    else
      *hit->flag_ref = 0;
    result |= hit->flag_value;
  }
  finish_choice();
  return result;
}

// Assigns 1 to each flag listed, so a show_line of 2 chosen earlier drops to 1. show_frames_interp
// is not in the list and keeps its value. Link following is switched on as well.
void dwarf_choose_all_displays() {
  int *flags[] = {&g_dwarf.show_info,      &g_dwarf.show_abbrev,        &g_dwarf.show_line,
                  &g_dwarf.show_pubnames,  &g_dwarf.show_pubtypes,      &g_dwarf.show_aranges,
                  &g_dwarf.show_ranges,    &g_dwarf.show_frames,        &g_dwarf.show_macro,
                  &g_dwarf.show_str,       &g_dwarf.show_loc,           &g_dwarf.show_gdb_index,
                  &g_dwarf.show_trace_info, &g_dwarf.show_trace_abbrev, &g_dwarf.show_trace_aranges,
                  &g_dwarf.show_addr,      &g_dwarf.show_cu_index,      &g_dwarf.follow_links,
                  &g_dwarf.show_links,     &g_dwarf.show_str_offsets};
  static_assert(sizeof flags / sizeof flags[0] == 20, "the twenty flags of every display");
  for (int *f : flags) *f = 1;
}

// Loads a row from the given file first and, if that fails and links are followed, from each
// separate file in list order, which is newest first. On success through a separate file,
// source_file records its name for the section heading.
bool fetch_section_or_linked(uint32_t row, vek *file) {
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  if (dump_fetch_debug_section(row, file)) {
    // A name already recorded is kept. Otherwise the list is searched, because the caller may have
    // passed a separate file as the file itself.
    if (s->source_file) return true;
    for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next) {
      if (i->handle == file) {
        // The name is borrowed from the list node, which owns it, so it is valid only as long as
        // the node.
        s->source_file = i->filename;
        break;
      }
    }
    return true;
  }
  if (!g_dwarf.follow_links) return false;
  for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next) {
    if (dump_fetch_debug_section(row, i->handle)) {
      s->source_file = i->filename;
      return true;
    }
  }
  return false;
}

// Gives the file a section's bytes really came from, which can differ from the one being
// displayed. The section holds only a const handle, so the handle is matched against the examined
// file and the list to get a writable pointer. With no handle, or one found in neither place, the
// caller's own file is returned.
vek *section_file(const loaded_debug_section *section, vek *file) {
  const vek *holder = section->source_handle;
  if (!holder || holder == file) return file;
  if (holder == g_dwarf_file.examined_file) return g_dwarf_file.examined_file;
  for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next)
    if (i->handle == holder) return i->handle;
  return file;
}

// A section names the file it was loaded from only when that is one of the
// separate debug files; the file being dumped is the plain case.
static bool loaded_from_separate_file(const loaded_debug_section *section) {
  if (!section->source_file) return false;
  for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next)
    if (i->filename && std::strcmp(i->filename, section->source_file) == 0) return true;
  return false;
}

// The origin is named only while links are followed, even if the section did come from a separate
// file.
void print_section_intro(const loaded_debug_section *section, bool raw) {
  bool from = g_dwarf.follow_links && loaded_from_separate_file(section);
  if (raw) {
    if (from)
      std::printf("Raw dump of debug contents of section %s (loaded from %s):\n\n", section->name_in_use,
                  section->source_file);
    else
      std::printf("Raw dump of debug contents of section %s:\n\n", section->name_in_use);
  } else if (from) {
    std::printf("Contents of the %s section (loaded from %s):\n\n", section->name_in_use, section->source_file);
  } else {
    std::printf("Contents of the %s section:\n\n", section->name_in_use);
  }
}

// Prints 16 bytes a row: address, four groups of four bytes in hex, then the text. Returns 0 for
// an empty section and 1 after a dump.
int display_string_contents(loaded_debug_section *section, vek *) {
  if (section->byte_count == 0) {
    std::printf("\nThe %s section is empty.\n", section->name_in_use);
    return 0;
  }
  print_section_intro(section, false);
  const unsigned char *data = section->loaded_bytes;
  uint64_t left = section->byte_count;
  uint64_t address = section->section_vma;
  // The longest row fits with room to spare: up to 21 characters of address with 16 digits, 32 hex
  // digits, 4 group spaces, 16 text characters and the newline make 74.
  char line[128];
  static const char k_hex[] = "0123456789abcdef";
  while (left) {
    uint64_t n = left < 16 ? left : 16;
    int len = std::snprintf(line, sizeof line, "  0x%8.8lx ", address);
    for (uint64_t j = 0; j < 16; ++j) {
      // A short last row is filled with blanks so that its text column lines up. With 5 bytes
      // left, j = 5 to 15 write two blanks each, and the group spaces still appear.
      if (j < n) {
        line[len++] = k_hex[data[j] >> 4];
        line[len++] = k_hex[data[j] & 15];
      } else {
        line[len++] = ' ';
        line[len++] = ' ';
      }
      if ((j & 3) == 3) line[len++] = ' ';
    }
    for (uint64_t j = 0; j < n; ++j) line[len++] = (data[j] >= 0x20 && data[j] <= 0x7f) ? (char)data[j] : '.';
    line[len++] = '\n';
    // Written by length, since the characters added after snprintf overwrite its terminating zero.
    std::fwrite(line, 1, (size_t)len, stdout);
    data += n;
    left -= n;
    address += n;
  }
  std::putchar('\n');
  return 1;
}

int display_unsupported_section(loaded_debug_section *section, vek *) {
  std::printf("Displaying the debug contents of section %s is not yet supported.\n", section->name_in_use);
  return 1;
}

// Frees what the displays of one file have built up. The order matters: rows go before the
// separate files they may have been loaded from, and the state is reset last, because the reset
// drops the list heads without freeing anything.
void dwarf_release_all() {
  while (g_dwarf_file.abbrev_set_cache) {
    // The link is read before the set is freed, since it lies inside the set.
    abbrev_list *next = g_dwarf_file.abbrev_set_cache->next;
    free_abbrev_set(g_dwarf_file.abbrev_set_cache);
    g_dwarf_file.abbrev_set_cache = next;
  }
  std::free(g_dwarf_file.unit_abbrev_map);
  g_dwarf_file.unit_abbrev_map = nullptr;
  g_dwarf_file.unit_abbrev_map_count = 0;
  g_dwarf_file.unit_abbrev_map_capacity = 0;
  release_package_indexes();
  std::memset(g_dwarf_file.level_type_signed, 0, sizeof g_dwarf_file.level_type_signed);
  // Comes before the separate files are closed below: a row's source_handle may be one of those
  // files, and its source_file points into a list node.
  for (uint32_t row = 0; row < (uint32_t)k_debug_rows; ++row) dump_release_debug_section(row);
  while (unit_summary_table *t = g_dwarf_file.unit_summary_tables) {
    // Runs to alloc, the allocated size, rather than to the number of units in use.
    for (uint32_t i = 0; i < t->alloc; ++i) free_unit_summary_lists(&t->units[i]);
    std::free(t->units);
    g_dwarf_file.unit_summary_tables = t->next;
    std::free(t);
  }
  while (alternate_answer *a = g_dwarf_file.alternate_answers) {
    g_dwarf_file.alternate_answers = a->next;
    std::free(a);
  }
  while (g_dwarf_file.first_separate_info) {
    separate_info *next = g_dwarf_file.first_separate_info->next;
    // The list owns both the open handle and the heap copy of the path, so both are given up here
    // with the node.
    dump_close_separate_file(g_dwarf_file.first_separate_info->handle);
    std::free(g_dwarf_file.first_separate_info->filename);
    std::free(g_dwarf_file.first_separate_info);
    g_dwarf_file.first_separate_info = next;
  }
  free_dwo_info_list();
  // Also clears examined_file and the section pointers left in the rows.
  // dwarf_gather_separate_files sets examined_file again for the next file.
  g_dwarf_file = fresh_file_state();
}

