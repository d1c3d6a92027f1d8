// Separate debug files: DWO files named by split units, the debug file of a
// .gnu_debuglink (checked by its CRC-32), the alternate file of a
// .gnu_debugaltlink, the supplementary file of .debug_sup and the file a
// build-id note leads to; the open file that answers a file's alternate
// references; and the display of the two link sections.
//
// Traps: every path tried here is written inside the examined file. Files are
// opened through the dumper, which accepts only regular files (a FIFO or a
// device named by a link must not block the dump); a debug-link name holding
// '/' is corrupt; and a path whose real path is the examined file's or that
// of a file already in the list is never opened, so links that point back at
// their file or form a cycle open nothing twice.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/dwconst.h"
#include "util/fname.h"
#include "util/reader.h"
#include "vek/debuglink.h"

namespace {

constexpr uint32_t ROW_DEBUGLINK = 43;
constexpr uint32_t ROW_DEBUGALTLINK = 44;
constexpr uint32_t ROW_SUP = 45;
constexpr uint32_t ROW_BUILD_ID = 47;
constexpr uint32_t ROW_ABBREV_ROW = ROW_ABBREV;

const char *const k_build_id_debug_dirs[] = {
    "", ".debug/", "/usr/lib/debug/", "/usr/lib/debug/usr/", "/usr/lib64/debug/", "/usr/lib64/debug/usr/",
};

struct link_check_data {
  uint64_t crc;
  uint64_t build_id_length;
  const unsigned char *build_id;
};

using link_parser_fn = const char *(*)(const loaded_debug_section *section, link_check_data *data);
using link_checker_fn = bool (*)(const char *path, const link_check_data *data);

// The real path of the file being examined, for the cycle checks.
const char *g_examined_real_path;

void push_separate_file(vek *handle, char *path, vek *found_from) {
  auto *node = static_cast<separate_info *>(mem_alloc_or_die(sizeof(separate_info)));
  *node = separate_info{handle, path, found_from, g_dwarf_file.first_separate_info};
  g_dwarf_file.first_separate_info = node;
}

// True when `path` is the examined file or a file already in the list.
bool already_known(const char *path) {
  char *real = util_real_path_dup(path);
  if (!real) return false;
  bool known = g_examined_real_path && std::strcmp(real, g_examined_real_path) == 0;
  for (separate_info *i = g_dwarf_file.first_separate_info; i && !known; i = i->next) {
    char *other = util_real_path_dup(i->filename);
    known = other && std::strcmp(other, real) == 0;
    std::free(other);
  }
  std::free(real);
  return known;
}

vek *open_unless_known(const char *path) {
  if (already_known(path)) return nullptr;
  return dump_open_separate_file(path);
}

const char *parse_debuglink_section(const loaded_debug_section *section, link_check_data *data) {
  const char *name = reinterpret_cast<const char *>(section->loaded_bytes);
  const void *nul = std::memchr(name, 0, (size_t)section->byte_count);
  if (!nul || name[0] == 0) return nullptr;
  uint64_t length = (uint64_t)(static_cast<const char *>(nul) - name);
  uint64_t crc_at = (length + 4) & ~(uint64_t)3;
  if (section->byte_count < 4 || crc_at > section->byte_count - 4) return nullptr;
  // The library's debug-link search takes the name as a base name; one that
  // walks into directories is not a link this display follows.
  if (std::strchr(name, '/')) return nullptr;
  data->crc = read_field(section->loaded_bytes + crc_at, 4);
  return name;
}

const char *parse_debugaltlink_section(const loaded_debug_section *section, link_check_data *data) {
  const char *name = reinterpret_cast<const char *>(section->loaded_bytes);
  const void *nul = std::memchr(name, 0, (size_t)section->byte_count);
  if (!nul || name[0] == 0) return nullptr;
  uint64_t after = (uint64_t)(static_cast<const char *>(nul) - name) + 1;
  if (after >= section->byte_count || section->byte_count - after < 20) return nullptr;
  data->build_id_length = section->byte_count - after;
  data->build_id = section->loaded_bytes + after;
  return name;
}

bool separate_file_opens(const char *path, const link_check_data *) {
  vek *handle = dump_open_separate_file(path);
  if (!handle) return false;
  dump_close_separate_file(handle);
  return true;
}

bool debuglink_crc_matches(const char *path, const link_check_data *data) {
  if (!separate_file_opens(path, data)) return false;
  int fd = _vek_open_regular_file(path);
  FILE *stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!stream) {
    if (fd >= 0) close(fd);
    warn("Unable to reopen separate debug info file: %s\n", path);
    return false;
  }
  static unsigned char buffer[8192];
  uLong crc = crc32(0, Z_NULL, 0);
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) crc = crc32(crc, buffer, (uInt)n);
  std::fclose(stream);
  if (crc != data->crc) {
    warn("Separate debug info file %s found, but CRC does not match - ignoring\n", path);
    return false;
  }
  return true;
}

vek *load_linked_debug_file(vek *file, const char *file_name, uint32_t row, link_parser_fn parser,
                            link_checker_fn checker, link_check_data *data) {
  const loaded_debug_section *section = &g_dwarf_file.rows[row];
  const char *name = parser(section, data);
  if (!name) {
    warn("Corrupt debuglink section: %s\n", section->name_in_use ? section->name_in_use : section->plain_name);
    return nullptr;
  }
  char *real = util_real_path_dup(file_name);
  const char *slash = real ? std::strrchr(real, '/') : nullptr;
  char *dir = mem_format_or_die("%.*s", slash ? (int)(slash - real + 1) : 0, real ? real : "");
  std::free(real);
  char *candidates[8] = {
      mem_strdup_or_die(name),
      mem_format_or_die(".debug/%s", name),
      mem_format_or_die("%s%s", dir, name),
      mem_format_or_die("%s.debug/%s", dir, name),
      mem_format_or_die("%s/%s", "/usr/lib/debug", name),
      mem_format_or_die("%s/%s/%s", "/usr/lib/debug", dir, name),
      mem_format_or_die("%s/%s", "/usr/lib/debug/usr", name),
      mem_format_or_die("/lib/debug/%s", name),
  };
  std::free(dir);
  int found = -1;
  for (int i = 0; i < 8 && found < 0; ++i)
    if (checker(candidates[i], data)) found = i;
  vek *result = nullptr;
  if (found < 0) {
    if (g_dwarf.show_links) {
      warn("could not find separate debug file '%s'\n", name);
      for (int i = 7; i >= 0; --i) warn("tried: %s\n", candidates[i]);
    }
  } else if (!already_known(candidates[found])) {
    result = dump_open_separate_file(candidates[found]);
    if (result) {
      if (g_dwarf.show_links)
        std::printf("\n%s: Found separate debug info file: %s\n", file_name, candidates[found]);
      push_separate_file(result, candidates[found], file);
      candidates[found] = nullptr;
    } else {
      warn("failed to open separate debug file: %s\n", candidates[found]);
    }
  }
  for (char *c : candidates) std::free(c);
  return result;
}

void check_for_and_load_links(vek *file, const char *file_name, int depth);

void follow_link(vek *file, const char *file_name, uint32_t row, link_parser_fn parser, link_checker_fn checker,
                 int depth) {
  if (!dump_fetch_debug_section(row, file)) return;
  link_check_data data{};
  vek *found = load_linked_debug_file(file, file_name, row, parser, checker, &data);
  if (!found) return;
  if (!g_dwarf_file.first_separate_info || g_dwarf_file.first_separate_info->handle != found) {
    std::fflush(stdout);
    std::fprintf(stderr, "check_for_and_load_links: the file found is not at the head of the list\n");
    std::abort();
  }
  // The list owns the name; the recursion may push new heads meanwhile.
  check_for_and_load_links(found, g_dwarf_file.first_separate_info->filename, depth + 1);
}

void load_sup_file(vek *file, const char *file_name) {
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_SUP];
  if (!s->loaded_bytes || s->byte_count < 5) {
    warn(".debug_sup section is corrupt/empty\n");
    return;
  }
  if (s->loaded_bytes[2] != 0) return;
  const char *name = reinterpret_cast<const char *>(s->loaded_bytes + 3);
  if (!std::memchr(name, 0, (size_t)(s->byte_count - 3))) {
    warn("filename in .debug_sup section is corrupt\n");
    return;
  }
  const char *slash = std::strrchr(file_name, '/');
  char *path = (name[0] != '/' && slash) ? mem_format_or_die("%.*s/%s", (int)(slash - file_name), file_name, name)
                                         : mem_strdup_or_die(name);
  vek *handle = open_unless_known(path);
  if (!handle) {
    warn("unable to open file '%s' referenced from .debug_sup section\n", path);
    std::free(path);
    return;
  }
  std::printf("%s: Found supplementary debug file: %s\n\n", file_name, path);
  push_separate_file(handle, path, file);
}

void load_build_id_file(vek *file) {
  const loaded_debug_section *s = &g_dwarf_file.rows[ROW_BUILD_ID];
  if (!s->loaded_bytes || s->byte_count < 24) {
    warn(".note.gnu.build-id section is corrupt/empty\n");
    return;
  }
  uint64_t size = read_field(s->loaded_bytes + 4, 4);
  if (size < 8) {
    warn(".note.gnu.build-id data size is too small\n");
    return;
  }
  if (size > s->byte_count - 16) {
    warn(".note.gnu.build-id data size is too big\n");
    return;
  }
  const unsigned char *id = s->loaded_bytes + 16;
  for (const char *dir : k_build_id_debug_dirs) {
    char *path = mem_format_or_die("%s.build-id/%02x/", dir, id[0]);
    for (uint64_t i = 1; i < size; ++i) {
      char *longer = mem_format_or_die("%s%02x", path, id[i]);
      std::free(path);
      path = longer;
    }
    char *full = mem_format_or_die("%s.debug", path);
    std::free(path);
    vek *handle = open_unless_known(full);
    if (handle) {
      push_separate_file(handle, full, file);
      return;
    }
    std::free(full);
  }
}

void check_for_and_load_links(vek *file, const char *file_name, int depth) {
  // Each level opens a file that is not yet in the list, so the depth is
  // bounded by the files that exist; the cap only guards the stack.
  if (depth > 64) return;
  follow_link(file, file_name, ROW_DEBUGALTLINK, parse_debugaltlink_section, separate_file_opens, depth);
  follow_link(file, file_name, ROW_DEBUGLINK, parse_debuglink_section, debuglink_crc_matches, depth);
  if (dump_fetch_debug_section(ROW_SUP, file)) load_sup_file(file, file_name);
  if (dump_fetch_debug_section(ROW_BUILD_ID, file)) load_build_id_file(file);
}

// Quiet LEB128 reads for the pre-scan below: a bad number ends the scan,
// which then asks for the full walk (and its messages).
bool quiet_leb(vek_reader *r, bool is_signed, uint64_t *value) {
  if (!is_signed && vek_reader_uleb_short(r, value)) return true;
  const uint64_t before = r->off;
  int status = 0;
  *value = vek_reader_leb_checked(r, is_signed, &status);
  return status == 0 && r->off != before;
}

// Whether the record-only walk of .debug_info can find anything to follow:
// only a DIE with a DWO name (or a DWO id, whose form the walk checks) names
// a split unit. The walk is skipped when every unit header is sound, names
// an abbreviation set that starts where the sets of .debug_abbrev start, and
// no abbreviation has such an attribute. Anything unusual answers yes.
bool dwo_walk_needed(const loaded_debug_section *info, const loaded_debug_section *abbrevs) {
  vek_reader a = dwarf_reader(abbrevs->loaded_bytes, abbrevs->loaded_bytes + abbrevs->byte_count);
  std::vector<uint64_t> set_starts;
  set_starts.push_back(0);
  while (!vek_reader_at_end(&a)) {
    uint64_t code = 0, tag = 0;
    if (!quiet_leb(&a, false, &code)) return true;
    if (code == 0) {
      set_starts.push_back(a.off);
      continue;
    }
    if (!quiet_leb(&a, false, &tag) || vek_reader_at_end(&a)) return true;
    ++a.off;  // the children flag
    for (;;) {
      uint64_t attribute = 0, form = 0;
      if (!quiet_leb(&a, false, &attribute) || !quiet_leb(&a, false, &form)) return true;
      if (attribute == 0 && form == 0) break;
      if (attribute == DW_AT_dwo_name || attribute == DW_AT_GNU_dwo_name || attribute == DW_AT_GNU_dwo_id)
        return true;
      uint64_t implicit = 0;
      if (form == DW_FORM_implicit_const && !quiet_leb(&a, true, &implicit)) return true;
    }
  }
  const unsigned char *start = info->loaded_bytes;
  const unsigned char *end = start + info->byte_count;
  for (const unsigned char *p = start; p < end;) {
    vek_reader r = vek_reader_make(p, (uint64_t)(end - p), dwarf_big_endian());
    uint64_t length = vek_reader_u32(&r);
    unsigned offset_size = 4;
    if (length == 0xffffffffu) {
      length = vek_reader_fixed(&r, 8);
      offset_size = 8;
    } else if (length >= 0xfffffff0u) {
      return true;
    }
    if (r.failed || length > vek_reader_left(&r) || length < 2) return true;
    const unsigned char *unit_end = p + r.off + length;
    unsigned version = vek_reader_u16(&r);
    if (version < 2 || version > 5) return true;
    if (version == 5) {
      unsigned unit_type = vek_reader_u8(&r);
      if (unit_type < DW_UT_compile || unit_type > DW_UT_split_compile) return true;
      vek_reader_u8(&r);
    }
    uint64_t abbrev_offset = vek_reader_fixed(&r, offset_size);
    if (r.failed || (uint64_t)(unit_end - p) < r.off) return true;
    if (!std::binary_search(set_starts.begin(), set_starts.end(), abbrev_offset)) return true;
    p = unit_end;
  }
  return false;
}

// The displays that walk .debug_info themselves or read its unit summaries:
// with one of them chosen the record-only walk is their walk, and its
// messages come where they always came.
bool info_walk_chosen() {
  return g_dwarf.show_info || g_dwarf.show_loc || g_dwarf.show_ranges || g_dwarf.show_addr ||
         g_dwarf.show_str_offsets || g_dwarf.show_macro || g_dwarf.show_pubnames || g_dwarf.show_pubtypes ||
         g_dwarf.show_gdb_index || g_dwarf.show_cu_index || g_dwarf.show_trace_info || g_dwarf.show_aranges;
}

void gather_dwo_files(vek *file, const char *file_name) {
  if (!(dump_fetch_debug_section(ROW_STR, file) && dump_fetch_debug_section(ROW_ABBREV_ROW, file) &&
        dump_fetch_debug_section(ROW_INFO, file)))
    return;
  dump_fetch_debug_section(ROW_ADDR, file);
  dump_fetch_debug_section(ROW_STR_OFFSETS, file);
  dump_fetch_debug_section(ROW_LOCLISTS, file);
  dump_fetch_debug_section(ROW_RNGLISTS, file);
  free_dwo_info_list();
  if (!info_walk_chosen() && !dwo_walk_needed(&g_dwarf_file.rows[ROW_INFO], &g_dwarf_file.rows[ROW_ABBREV_ROW])) return;
  if (!process_debug_info(&g_dwarf_file.rows[ROW_INFO], file, ROW_ABBREV, true, false)) return;
  // The records run newest first; walk them in the order the units came.
  uint64_t count = 0;
  for (dwo_info_node *n = g_dwarf_file.dwo_info_list; n; n = n->next) ++count;
  if (count == 0) return;
  auto **records = static_cast<dwo_info_node **>(guarded_array_alloc(count, sizeof(dwo_info_node *)));
  uint64_t k = count;
  for (dwo_info_node *n = g_dwarf_file.dwo_info_list; n; n = n->next) records[--k] = n;
  const unit_summary_table *units = unit_summary_table_of(file);

  bool introduced = false;
  const char *name = nullptr;
  const char *dir = nullptr;
  const unsigned char *id = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const dwo_info_node *n = records[i];
    switch (n->kind) {
      case 0:
        if (name) warn("Multiple DWO_NAMEs encountered for the same CU\n");
        name = static_cast<const char *>(n->value);
        break;
      case 1:
        dir = static_cast<const char *>(n->value);
        break;
      case 2:
        if (id) warn("multiple DWO_IDs encountered for the same CU\n");
        id = static_cast<const unsigned char *>(n->value);
        break;
      default:
        report_error("Unexpected DWO INFO type");
        break;
    }
    bool unit_ends = i + 1 == count || records[i + 1]->unit_offset != n->unit_offset;
    if (!unit_ends || !name) {
      if (unit_ends) name = dir = nullptr, id = nullptr;
      continue;
    }
    if (g_dwarf.show_links) {
      if (!introduced) {
        std::printf("The %s section contains link(s) to dwo file(s):\n\n", g_dwarf_file.rows[ROW_INFO].plain_name);
        introduced = true;
      }
      std::fputs("  Name:      ", stdout);
      print_file_string(name, std::strlen(name));
      std::fputs("\n  Directory: ", stdout);
      if (dir)
        print_file_string(dir, std::strlen(dir));
      else
        std::fputs("<not-found>", stdout);
      std::putchar('\n');
      if (id) {
        std::fputs("  ID:       ", stdout);
        print_hex_bytes(12, id, 8);
        std::putchar('\n');
      } else if (units->count > 0 && units->units[0].version != 5) {
        std::fputs("  ID:        <not specified>\n", stdout);
      }
      std::puts("\n");
    }
    if (g_dwarf.follow_links) {
      // A relative name without a recorded directory is tried as given,
      // relative to the current directory.
      char *path = (name[0] == '/' || !dir) ? mem_strdup_or_die(name) : catstr_new(dir, "/", name, (char *)nullptr);
      vek *handle = open_unless_known(path);
      if (!handle) {
        warn("Unable to load dwo file: %s\n", path);
        std::free(path);
      } else {
        std::printf("%s: Found separate debug object file: %s\n\n", file_name, path);
        push_separate_file(handle, path, file);
      }
    }
    name = dir = nullptr;
    id = nullptr;
  }
  std::free(records);
}

}  // namespace

bool dwarf_gather_separate_files(vek *file, const char *file_name) {
  g_dwarf_file.examined_file = file;
  if (!g_dwarf.follow_links && !g_dwarf.show_links) return false;
  char *real = util_real_path_dup(file_name);
  g_examined_real_path = real;
  gather_dwo_files(file, file_name);
  bool found = false;
  if (g_dwarf.follow_links) {
    check_for_and_load_links(file, file_name, 0);
    found = g_dwarf_file.first_separate_info != nullptr;
  }
  g_examined_real_path = nullptr;
  std::free(real);
  return found;
}

namespace {

// The build-id of the .gnu_debugaltlink of FILE (a heap copy, freed by the
// caller) and its length; null when FILE has no such link.
unsigned char *alternate_link_id(vek *file, uint64_t *length) {
  unsigned char *id = nullptr;
  char *name = _vek_read_debugaltlink(file, length, &id);
  std::free(name);
  return name ? id : nullptr;
}

const separate_info *separate_node_of(const vek *file) {
  for (const separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next)
    if (i->handle == file) return i;
  return nullptr;
}

vek *find_alternate_file(const vek *file) {
  // An alternate offset names a place in the file that the unit's own file
  // links to: a debug file split from its program keeps the units the link
  // of the program was written for, and when it has no link of its own
  // (one found by build-id, whose links are not followed) the link of the
  // file that led to it applies. The open files are tried by build-id
  // alone, so that a debug file's own .debug_str never stands in.
  const separate_info *node = separate_node_of(file);
  vek *holder = node ? node->handle : file == g_dwarf_file.examined_file ? g_dwarf_file.examined_file : nullptr;
  uint64_t length = 0;
  unsigned char *id = nullptr;
  // Each step goes to a file opened earlier, so the walk ends at the file
  // examined; the cap only guards against a damaged list.
  for (int depth = 0; holder && depth < 64; ++depth) {
    id = alternate_link_id(holder, &length);
    if (id || !node) break;
    holder = node->found_from;
    node = separate_node_of(holder);
  }
  if (!id) return nullptr;
  vek *found = nullptr;
  for (const separate_info *i = g_dwarf_file.first_separate_info; i && !found; i = i->next) {
    const vek_build_id *own = vek_build_id_of(i->handle);
    if (own && own->length == length && std::memcmp(own->bytes, id, (size_t)length) == 0) found = i->handle;
  }
  std::free(id);
  return found;
}

}  // namespace

vek *alternate_file_of(const vek *file) {
  for (const alternate_answer *a = g_dwarf_file.alternate_answers; a; a = a->next)
    if (a->file == file) return a->alternate;
  auto *answer = static_cast<alternate_answer *>(mem_alloc_or_die(sizeof(alternate_answer)));
  *answer = alternate_answer{file, find_alternate_file(file), g_dwarf_file.alternate_answers};
  g_dwarf_file.alternate_answers = answer;
  return answer->alternate;
}

int display_link_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const uint64_t size = section->byte_count;
  const void *nul = std::memchr(start, 0, (size_t)size);
  if (!nul) {
    warn("The debuglink filename is corrupt/missing\n");
    return 0;
  }
  const char *name = reinterpret_cast<const char *>(start);
  const uint64_t name_length = (uint64_t)(static_cast<const unsigned char *>(nul) - start);
  std::fputs("  Separate debug info file: ", stdout);
  print_file_string(name, (size_t)name_length);
  std::putchar('\n');
  if (std::strncmp(section->name_in_use, ".gnu_debuglink", 14) != 0) {
    const uint64_t id_length = size - name_length - 1;
    if (id_length < 20) {
      warn("Build-ID is too short (%#zx bytes)\n", (size_t)id_length);
      return 0;
    }
    std::printf("  Build-ID (%#zx bytes):", (size_t)id_length);
    print_hex_bytes(24, start + name_length + 1, id_length);
    std::putchar('\n');
  } else {
    const uint64_t crc_at = (name_length + 4) & ~(uint64_t)3;
    if (size < 4 || crc_at > size - 4) {
      warn("CRC offset missing/truncated\n");
      return 0;
    }
    std::printf("  CRC value: %#x\n", (unsigned)read_field(start + crc_at, 4));
    if (crc_at + 4 < size) {
      warn("There are %#lx extraneous bytes at the end of the section\n", size - crc_at - 4);
      return 0;
    }
  }
  std::putchar('\n');
  return 1;
}
