// The dumper's side of the debug displays: the services through which the
// DWARF display loads sections (relocated for relocatable objects, kept
// loaded for the displays that follow), the walk that hands each debugging
// section to its display, the raw stabs dump (-G) and the -g/-e path, which
// prints stabs or COFF debugging information through the model's printers.
//
// Traps: a section whose contents cannot be read is reported and the exit
// status says so, while a section with no contents on purpose (SHT_NOBITS
// in a separate debug file) is passed over quietly; stab string offsets come
// from the file and are checked against the string table before use.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debuginfo/debug.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/byte-order.h"
#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/lintrel.h"
#include "util/basic.h"
#include "util/reader.h"
#include "vek/compress.h"
#include "vek/debuglink.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"
#include "vek/syms.h"

vek_symbol_record **dwarf_file_symbols;

namespace {

constexpr uint32_t k_arch_h8300_sized = 26;  // the one architecture whose frames use 4-byte addresses

bool same_file(const loaded_debug_section *s, vek *handle) {
  return s->source_file && handle->file_name && std::strcmp(s->source_file, handle->file_name) == 0;
}

struct dwarf_walk {
  int main_file;
};

void dwarf_section_cb(vek *handle, vek_section_record *section, void *data) {
  dump_dwarf_section(handle, section, static_cast<dwarf_walk *>(data)->main_file);
}

}  // namespace

bool dump_load_debug_section(uint32_t row, vek_section_record *section, vek *handle) {
  const debug_display_entry *entry = &debug_display_table[row];
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  if (s->loaded_bytes) {
    if (same_file(s, handle) && s->origin == section) return true;
    const char *name = s->name_in_use;
    dump_release_debug_section(row);
    s->name_in_use = name;
  }
  s->source_file = handle->file_name;
  s->source_handle = handle;
  s->kept_relocs = nullptr;
  s->kept_reloc_count = 0;
  s->section_vma = section->vma;
  s->byte_count = section->size;
  if (section->size == ~(uint64_t)0 || vek_section_size_implausible(handle, section)) {
    std::printf("\nSection '%s' has an invalid size: %#lx.\n", dump_printable_name(s->name_in_use), section->size);
    dump_release_debug_section(row);
    dump_exit_status = 1;
    return false;
  }
  if (!(section->flags & VEK_SECF_CONTENTS)) {
    // No contents on purpose (as in a separate debug file): nothing to show.
    dump_release_debug_section(row);
    return false;
  }
  const bool plain = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) || !entry->apply_relocs;
  if (plain) {
    // Contents used as they are: a large uncompressed section is read in
    // place from a mapping of the file instead of a copy.
    unsigned char *mapped = dump_map_section(handle, section, &s->map_addr, &s->map_len);
    if (mapped) {
      s->loaded_bytes = mapped;
      s->origin = section;
      return true;
    }
  }
  auto *bytes = static_cast<unsigned char *>(std::malloc(section->size + 1));
  bool ok = bytes != nullptr;
  if (ok) {
    bytes[section->size] = 0;
    if (plain) {
      unsigned char *into = bytes;
      ok = vek_load_section_contents(handle, section, &into);
    } else {
      ok = vek_plain_relocated_section_contents(handle, section, bytes, dwarf_file_symbols) != nullptr;
      if (ok) {
        int64_t need = vek_section_reloc_bytes(handle, section);
        if (need > 0) {
          auto **relocs = static_cast<vek_reloc **>(std::malloc((size_t)need));
          int64_t count = relocs ? vek_read_section_relocs(handle, section, relocs, dwarf_file_symbols) : -1;
          if (count > 0) {
            // Sorted by address: the list displays ask about an offset for
            // every entry, so the question is a binary search.
            std::sort(relocs, relocs + count,
                      [](const vek_reloc *a, const vek_reloc *b) { return a->address < b->address; });
            s->kept_relocs = relocs;
            s->kept_reloc_count = (uint64_t)count;
          } else {
            std::free(relocs);
          }
        }
      }
    }
  }
  s->loaded_bytes = bytes;
  s->origin = section;
  if (!ok) {
    std::printf("\nCan't get contents for section '%s'.\n", dump_printable_name(s->name_in_use));
    dump_release_debug_section(row);
    dump_exit_status = 1;
    return false;
  }
  return true;
}

namespace {

// Loads the first section of FILE under one of the row's names.
bool fetch_first_section(uint32_t row, vek *handle) {
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  const char *name = s->plain_name;
  vek_section_record *section = vek_lookup_section(handle, name);
  if (!section && s->zipped_name[0]) section = vek_lookup_section(handle, name = s->zipped_name);
  if (!section && s->xcoff_label[0]) section = vek_lookup_section(handle, name = s->xcoff_label);
  if (!section) return false;
  s->name_in_use = name;
  return dump_load_debug_section(row, section, handle);
}

}  // namespace

bool dump_fetch_debug_section(uint32_t row, vek *handle) {
  if (!g_dump.debug_sections_wanted) return false;
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  if (s->loaded_bytes && same_file(s, handle)) return true;
  return fetch_first_section(row, handle);
}

bool dump_fetch_debug_section_after(uint32_t row, vek *handle, const void *after) {
  if (!g_dump.debug_sections_wanted) return false;
  if (!after) return fetch_first_section(row, handle);
  // Without a link handle the search stays in the section's own file.
  auto *previous = static_cast<vek_section_record *>(const_cast<void *>(after));
  vek_section_record *section = vek_lookup_next_same_name_section(nullptr, previous);
  if (!section) return false;
  g_dwarf_file.rows[row].name_in_use = section->name;
  return dump_load_debug_section(row, section, handle);
}

void dump_release_debug_section(uint32_t row) {
  loaded_debug_section *s = &g_dwarf_file.rows[row];
  if (s->map_addr)
    _vek_munmap_temporary(s->map_addr, s->map_len);
  else
    std::free(s->loaded_bytes);
  std::free(s->kept_relocs);
  s->map_addr = nullptr;
  s->map_len = 0;
  s->loaded_bytes = nullptr;
  s->section_vma = 0;
  s->byte_count = 0;
  s->kept_relocs = nullptr;
  s->kept_reloc_count = 0;
  s->source_file = nullptr;
  s->source_handle = nullptr;
  s->origin = nullptr;
}

bool dump_reloc_at_offset(const loaded_debug_section *section, uint64_t offset) {
  if (!section || !section->kept_relocs) return false;
  vek_reloc **first = section->kept_relocs;
  vek_reloc **last = first + section->kept_reloc_count;
  vek_reloc **at = std::lower_bound(first, last, offset,
                                    [](const vek_reloc *r, uint64_t value) { return r->address < value; });
  return at != last && (*at)->address == offset;
}

// Paths come from inside the examined file: only a regular file is opened,
// and the open never waits on a FIFO or a device.
vek *dump_open_separate_file(const char *path) {
  int fd = _vek_open_regular_file(path);
  if (fd < 0) return nullptr;
  vek *handle = vek_fdopenr(path, nullptr, fd);
  if (!handle) return nullptr;
  if (!(g_dump.full_contents && !g_dump.decompress)) handle->file_flags |= VEK_FILE_DECOMPRESS;
  if (vek_detect_format(handle, VEK_FORMAT_OBJECT)) return handle;
  vek_close_handle(handle);
  return nullptr;
}

void dump_close_separate_file(vek *file) { vek_close_handle(file); }

void dump_dwarf_section(vek *handle, vek_section_record *section, int main_file) {
  const char *name = section->name;
  if (!name || !*name) return;
  if (!main_file && !g_dump.process_links && !(section->flags & VEK_SECF_DEBUGGING)) return;
  if (std::strncmp(name, ".gnu.linkonce.wi.", 17) == 0) name = ".debug_info";
  for (uint32_t row = 0; row < (uint32_t)k_debug_rows; ++row) {
    const debug_display_entry *entry = &debug_display_table[row];
    loaded_debug_section *s = &g_dwarf_file.rows[row];
    const char *match = nullptr;
    if (std::strcmp(s->plain_name, name) == 0)
      match = s->plain_name;
    else if (s->zipped_name[0] && std::strcmp(s->zipped_name, name) == 0)
      match = s->zipped_name;
    else if (s->xcoff_label[0] && std::strcmp(s->xcoff_label, name) == 0)
      match = s->xcoff_label;
    if (!match || !entry->enable_flag || !*entry->enable_flag) continue;
    s->name_in_use = match;
    if (dump_load_debug_section(row, section, handle)) {
      entry->show_fn(s, handle);
      if (row != ROW_ABBREV && row != ROW_INFO) dump_release_debug_section(row);
    }
    break;
  }
}

void dump_dwarf(vek *handle, int main_file) {
  if (!current_byte_reader) {
    warn("File %s does not contain any dwarf debug information\n", handle->file_name);
    return;
  }
  uint32_t arch = vek_arch_of(handle);
  g_dwarf.frame_address_size = arch == k_arch_h8300_sized ? 4 : vek_address_bits(handle) / 8;
  dwarf_choose_register_names(arch, vek_machine_of(handle));
  dwarf_walk walk{main_file};
  vek_map_over_sections(handle, dwarf_section_cb, &walk);
}

void dump_debugging(vek *handle, vek_symbol_record **symbols, int64_t symbol_count, int main_file) {
  if (debug_model *model = debug_read_from_object(handle, symbols, symbol_count, true)) {
    if (!pr_print_debug_info(stdout, model, handle, symbols, vek_demangle_symbol, g_dump.debugging_tags)) {
      tool_warning("%s: printing debugging information failed", vek_get_archive_filename(handle));
      dump_exit_status = 1;
    }
    return;
  }
  // No stabs or COFF debugging information: the DWARF displays stand in
  // unless -W chose them already.
  if (g_dump.dwarf) return;
  dwarf_choose_all_displays();
  dump_dwarf(handle, main_file);
}

// ---------------------------------------------------------------------------
// Raw stabs (-G).

namespace {

struct stabs_dump_pair {
  const char *stab_name;
  const char *string_name;
  uint64_t string_offset;  // start of the current string block
  uint64_t block_end;      // where the next block starts
  unsigned char *strings;
  uint64_t string_size;
  bool strings_read;
};

constexpr uint64_t k_stab_entry_size = 12;

bool stab_name_matches(const char *name, const char *stab) {
  size_t n = std::strlen(stab);
  if (std::strncmp(name, stab, n) != 0) return false;
  return name[n] == 0 || (name[n] == '.' && name[n + 1] >= '0' && name[n + 1] <= '9');
}

void dump_stabs_section(vek *handle, vek_section_record *section, stabs_dump_pair *pair) {
  if (!stab_name_matches(section->name, pair->stab_name)) return;
  if (!pair->strings_read) {
    pair->strings_read = true;
    vek_section_record *strs = dump_read_named_section(handle, pair->string_name, &pair->strings);
    pair->string_size = strs ? strs->size : 0;
  }
  if (!pair->strings) return;
  unsigned char *stabs = nullptr;
  vek_section_record *s = dump_read_named_section(handle, section->name, &stabs);
  if (!s) return;
  std::printf("Contents of %s section:\n\n", dump_printable_name(section->name));
  std::printf("Symnum n_type n_othr n_desc n_value  n_strx String\n");
  const bool big = handle->target->header_order == VEK_ENDIAN_BIG;
  vek_reader r = vek_reader_make(stabs, s->size, big);
  int number = -1;
  while (vek_reader_left(&r) >= k_stab_entry_size) {
    uint64_t strx = vek_reader_u32(&r);
    unsigned type = vek_reader_u8(&r);
    unsigned other = vek_reader_u8(&r);
    unsigned desc = vek_reader_u16(&r);
    uint64_t value = vek_reader_u32(&r);
    std::printf("\n%-6d ", number);
    const char *type_name = vek_stab_type_name((int)type);
    if (type_name)
      std::printf("%-6s", dump_printable_name(type_name));
    else if (type == 0)
      std::printf("%-6s", "HdrSym");
    else
      std::printf("%-6d", (int)type);
    std::printf(" %-6d %-6d ", (int)other, (int)desc);
    vek_print_address(handle, stdout, value);
    std::printf(" %-6lu", strx);
    if (type == 0) {
      pair->string_offset = pair->block_end;
      pair->block_end += value;
    } else {
      // Unsigned 64-bit arithmetic: offsets from the file cannot wrap past
      // the check.
      uint64_t at = pair->string_offset + strx;
      if (at >= pair->string_offset && at < pair->string_size) {
        std::putchar(' ');
        print_file_string(reinterpret_cast<const char *>(pair->strings + at), (size_t)(pair->string_size - at));
      } else {
        std::fputs(" *", stdout);
      }
    }
    ++number;
  }
  std::puts("\n");
  std::free(stabs);
}

struct stabs_walk {
  stabs_dump_pair *pair;
};

void stabs_section_cb(vek *handle, vek_section_record *section, void *data) {
  dump_stabs_section(handle, section, static_cast<stabs_walk *>(data)->pair);
}

}  // namespace

void dump_stabs(vek *handle) {
  stabs_dump_pair pairs[] = {
      {".stab", ".stabstr", 0, 0, nullptr, 0, false},
      {".stab.excl", ".stab.exclstr", 0, 0, nullptr, 0, false},
      {".stab.index", ".stab.indexstr", 0, 0, nullptr, 0, false},
      {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr", 0, 0, nullptr, 0, false},
      {"$GDB_SYMBOLS$", "$GDB_STRINGS$", 0, 0, nullptr, 0, false},
  };
  for (stabs_dump_pair &pair : pairs) {
    stabs_walk walk{&pair};
    vek_map_over_sections(handle, stabs_section_cb, &walk);
    std::free(pair.strings);
    pair.strings = nullptr;
  }
}
