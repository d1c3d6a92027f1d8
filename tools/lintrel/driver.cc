// The per-file driver: opening each named file, walking archives (nested ones
// too, to a depth of 100), recognising the object or core format, and running
// the displays in their fixed order. A failure anywhere sets the exit status
// and the driver goes on with the next display, member or file.
#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/lintrel/byte-order.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/lintrel.h"
#include "util/basic.h"
#include "vek/archive.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The file named by the caller is depth 0, so an archive at depth 100 is still walked and one at
// depth 101 is refused.
constexpr int k_max_archive_depth = 100;

// Report of a failed recognition; the list of candidates goes with an
// ambiguous match.
void report_unrecognized(vek *handle, char **matching) {
  // The last error is read again after the message is printed, so reporting must leave it
  // unchanged for the ambiguity test to work.
  tool_report_vek_error(handle->file_name);
  dump_exit_status = 1;
  if (vek_last_error() == VEK_ERR_AMBIGUOUS) tool_print_matching_formats(matching);
}

// Section callback that changes the section records themselves, so it has to run before any
// display prints addresses. With an adjustment of 0x1000, a section at 0x200 moves to 0x1200.
// Debugging sections keep their addresses, and the load address moves along only in files that
// have relocations.
void adjust_section_vma(vek *handle, vek_section_record *section, void *) {
  if (section->flags & VEK_SECF_DEBUGGING) return;
  section->vma += g_dump.adjust_vma;
  if (handle->file_flags & VEK_FILE_HAS_RELOC) section->lma += g_dump.adjust_vma;
}

void print_file_header(vek *handle) {
  static const struct {
    uint32_t flag;
    const char *name;
  } k_flag_names[] = {
      {VEK_FILE_HAS_RELOC, "HAS_RELOC"},   {VEK_FILE_EXEC_P, "EXEC_P"},     {VEK_FILE_HAS_LINENO, "HAS_LINENO"},
      {VEK_FILE_HAS_DEBUG, "HAS_DEBUG"},   {VEK_FILE_HAS_SYMS, "HAS_SYMS"}, {VEK_FILE_HAS_LOCALS, "HAS_LOCALS"},
      {VEK_FILE_DYNAMIC, "DYNAMIC"},       {VEK_FILE_WP_TEXT, "WP_TEXT"},   {VEK_FILE_D_PAGED, "D_PAGED"},
      {VEK_FILE_IS_RELAXABLE, "VEK_IS_RELAXABLE"},
  };
  std::printf("architecture: %s, ", vek_arch_mach_display_name(vek_arch_of(handle), vek_machine_of(handle)));
  std::printf("flags 0x%08x:\n", handle->file_flags & 0xff7003ffu);
  // Empty before the first flag found and a comma afterwards, so a file without any listed flag
  // prints an empty line rather than a stray separator.
  const char *separator = "";
  for (const auto &f : k_flag_names) {
    if (handle->file_flags & f.flag) {
      std::printf("%s%s", separator, f.name);
      separator = ", ";
    }
  }
  std::printf("\nstart address 0x");
  vek_print_address(handle, stdout, handle->entry_address);
  std::printf("\n");
}

// The dynamic symbols for -T, -R and -d; failures leave the table empty.
void read_dynamic_symbols(vek *handle, dump_file_record *file) {
  int64_t bound = handle->target->dyn_symbol_storage_bound(handle);
  // A negative bound sets the exit status either way; only a file marked dynamic gets the
  // library's error, while others get a plain warning. A bound of zero is no error and simply
  // leaves the table empty.
  if (bound < 0) {
    if (handle->file_flags & VEK_FILE_DYNAMIC)
      tool_report_vek_error(handle->file_name);
    else
      tool_warning("%s: not a dynamic object", handle->file_name);
    dump_exit_status = 1;
    file->dyn_symbol_count = 0;
    return;
  }
  if (bound == 0) return;
  file->dyn_symbols = static_cast<vek_symbol_record **>(std::malloc((size_t)bound));
  if (!file->dyn_symbols) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
    return;
  }
  file->dyn_symbol_count = handle->target->fill_dyn_symbol_table(handle, file->dyn_symbols);
  if (file->dyn_symbol_count < 0) {
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
    // The count doubles as the error code, so both table and count are reset here; later displays
    // must never see a negative count or a half-filled table.
    std::free(file->dyn_symbols);
    file->dyn_symbols = nullptr;
    file->dyn_symbol_count = 0;
  }
}

// Frees the three tables the record owns and resets it, so that a second call would free only null
// pointers.
void release_file_record(dump_file_record *file) {
  std::free(file->symbols);
  std::free(file->dyn_symbols);
  std::free(file->synthetic_symbols);
  *file = dump_file_record{};
}

// The symbols of the separate debug files behind those of the file, so that
// relocated debugging contents find them.
void append_separate_symbols(dump_file_record *file) {
  // Each pass appends one debug file's table, so the symbols end up in list order with the file's
  // own first. A debug file that yields no symbols is skipped.
  for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next) {
    int64_t count = 0;
    vek_symbol_record **more = dump_read_symbols(i->handle, &count);
    if (!more || count <= 0) {
      std::free(more);
      continue;
    }
    // With no symbols to keep, the record takes over the new table as it is, without copying; the
    // old pointer may still be an allocated but empty table.
    if (file->symbol_count == 0) {
      std::free(file->symbols);
      file->symbols = more;
      file->symbol_count = count;
      continue;
    }
    // The extra slot is for the entry that follows the counted ones. Joining 3 symbols with 2
    // allocates 6 slots: indexes 0 to 2 from the file, then 3 to 5 from the second table, whose
    // trailing entry closes the joined one. The table from dump_read_symbols must therefore have
    // count + 1 readable entries.
    auto **joined = static_cast<vek_symbol_record **>(
        mem_alloc_or_die((size_t)(file->symbol_count + count + 1) * sizeof(vek_symbol_record *)));
    std::memcpy(joined, file->symbols, (size_t)file->symbol_count * sizeof(vek_symbol_record *));
    std::memcpy(joined + file->symbol_count, more, (size_t)(count + 1) * sizeof(vek_symbol_record *));
    std::free(file->symbols);
    std::free(more);
    file->symbols = joined;
    file->symbol_count += count;
  }
}

// The --start-address and --stop-address range of this file: for ELF
// targets whose addresses sign-extend, sign-extended from the class's
// address width; as given otherwise.
void set_address_range(vek *handle, dump_file_record *file) {
  file->start_address = g_dump.start_address;
  file->stop_address = g_dump.stop_address;
  if (handle->target->format_family != VEK_FLAVOUR_ELF) return;
  const elf_backend_record *be = elf_backend_of(handle);
  if (!be || !elf_backend_flag(be, ELF_BF_ADDRESSES_SIGN_EXTEND) || !be->s) return;
  const unsigned width = be->s->address_bits;
  // A 64-bit address already fills the value, and a width of zero or above 64 would make the shift
  // below undefined.
  if (width == 0 || width >= 64) return;
  const uint64_t sign = (uint64_t)1 << (width - 1);
  // Masks to the address width, then flips the sign bit and subtracts it, which copies that bit
  // upwards. For width 32, 0x80001000 becomes 0x1000 after the flip and 0xffffffff80001000 after
  // the subtraction, while 0x1000 comes back unchanged.
  auto extend = [&](uint64_t *value) { *value = ((*value & (2 * sign - 1)) ^ sign) - sign; };
  // DUMP_NO_ADDRESS marks a limit that was not given; extending it could turn it into an ordinary
  // address.
  if (file->start_address != DUMP_NO_ADDRESS) extend(&file->start_address);
  if (file->stop_address != DUMP_NO_ADDRESS) extend(&file->stop_address);
}

}  // namespace

// Without a filter every section is wanted. With one, the name must match an entry exactly, and
// the match is recorded in the entry's found mark, so the call has a side effect. A null name
// matches no entry.
bool dump_section_wanted(const char *name) {
  if (!g_dump.section_filter) return true;
  for (section_filter_entry *e = g_dump.section_filter; e; e = e->next) {
    if (name && std::strcmp(e->name, name) == 0) {
      e->found = 1;
      return true;
    }
  }
  return false;
}

// Runs the requested displays for one object. It calls itself with main_file 0 for separate debug
// files, before this file's own tables are set up, because the nested call overwrites and then
// clears dwarf_file_symbols.
void dump_object(vek *handle, int main_file) {
  switch (handle->target->data_order) {
    case VEK_ENDIAN_BIG:
      current_byte_reader = byte_read_be;
      break;
    case VEK_ENDIAN_LITTLE:
      current_byte_reader = byte_read_le;
      break;
    // With an unknown byte order there is no reader, and the test below then also skips the search
    // for separate debug files.
    default:
      current_byte_reader = nullptr;
      break;
  }

  if (main_file && current_byte_reader &&
      (g_dump.process_links || g_dump.symbols || g_dump.debugging || g_dump.dwarf || g_dump.source)) {
    dwarf_gather_separate_files(handle, handle->file_name);
    if (g_dwarf.follow_links)
      for (separate_info *i = g_dwarf_file.first_separate_info; i; i = i->next) dump_object(i->handle, 0);
  }

  dump_file_record file{};
  set_address_range(handle, &file);

  if (g_dump.adjust_vma) vek_map_over_sections(handle, adjust_section_vma, nullptr);

  bool banner = !g_dump.debugging_tags && !g_dump.dwarf_start_given;
  if (main_file || g_dump.process_links) {
    if (banner)
      std::printf("\n%s:     file format %s\n", dump_printable_name(handle->file_name),
                  handle->target->target_name);
    if (g_dump.archive_headers) tool_print_member_line(stdout, handle, true, false);
    if (g_dump.file_headers) print_file_header(handle);
    // Incomplete private headers set the exit status but do not stop the displays that follow.
    if (g_dump.private_headers) {
      if (!handle->target->print_file_private(handle, stdout)) {
        tool_warning("warning: private headers incomplete: %s", vek_error_message(vek_last_error()));
        dump_exit_status = 1;
      }
    }
    if (g_dump.private_options) tool_warning("option -P/--private not supported by this file");
    if (banner) std::printf("\n");
  }

  // The DWARF displays need symbols only to relocate the debugging sections
  // of a relocatable file; contents of a linked file are shown as they are.
  // The debugging display reads COFF debugging information from the symbol
  // table itself, linked or not.
  const bool linked = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  if (g_dump.disassemble || g_dump.symbols || g_dump.relocs || g_dump.debugging || (g_dump.dwarf && !linked))
    file.symbols = dump_read_symbols(handle, &file.symbol_count);
  if (file.symbols && main_file && g_dwarf.follow_links) append_separate_symbols(&file);

  // Borrowed pointer, set only after the separate symbols are joined in, since joining frees the
  // old table. It is cleared wherever the record is released so that it does not dangle.
  dwarf_file_symbols = file.symbols;

  // Unless linked files are to be processed in full, a separate debug file gets only its DWARF
  // display. Its handle stays on the shared list, which the main file's call is still walking.
  if (!main_file && !g_dump.process_links) {
    if (g_dump.dwarf) dump_dwarf(handle, main_file);
    release_file_record(&file);
    dwarf_file_symbols = nullptr;
    return;
  }

  if (g_dump.section_headers) dump_section_headers(handle);

  // Disassembly takes dynamic symbols when there are any, but checks the bound first: calling
  // read_dynamic_symbols on a file without them would warn and set the exit status.
  if (g_dump.dynamic_symbols || g_dump.dynamic_relocs ||
      (g_dump.disassemble && handle->target->dyn_symbol_storage_bound(handle) > 0))
    read_dynamic_symbols(handle, &file);

  if (g_dump.disassemble) {
    // Needs both symbol tables filled, so it comes after the reads above. A negative result is
    // treated as no synthetic symbols and does not affect the exit status.
    file.synthetic_count = handle->target->fill_synthetic_symbols(
        handle, file.symbol_count, file.symbols, file.dyn_symbol_count, file.dyn_symbols, &file.synthetic_symbols);
    if (file.synthetic_count < 0) file.synthetic_count = 0;
  }

  if (g_dump.symbols) dump_symbol_table(&file, false);
  if (g_dump.dynamic_symbols) dump_symbol_table(&file, true);

  if (g_dump.dwarf) dump_dwarf(handle, main_file);
  if (g_dump.ctf)
    dump_ctf(handle, g_dump.ctf_section ? g_dump.ctf_section : ".ctf", g_dump.ctf_parent_member,
             g_dump.ctf_parent_section);
  if (g_dump.sframe) dump_sframe(handle, g_dump.sframe_section ? g_dump.sframe_section : ".sframe");
  if (g_dump.stabs) dump_stabs(handle);

  if (g_dump.relocs && !g_dump.disassemble) dump_all_relocs(handle, &file);
  if (g_dump.dynamic_relocs && !g_dump.disassemble) dump_dynamic_relocs(handle, &file);
  if (g_dump.full_contents) dump_all_contents(handle, &file);
  if (g_dump.disassemble) dump_disassemble_file(handle, &file);
  if (g_dump.debugging) dump_debugging(handle, file.symbols, file.symbol_count, main_file);

  release_file_record(&file);
  dwarf_file_symbols = nullptr;
  // Only the outermost call releases the DWARF state, because the separate files gathered there
  // serve the nested calls and the displays above.
  if (main_file) dwarf_release_all();
}

// Tries archive, then object, then core. Members come back through this function one level deeper,
// which is how nested archives are handled; the caller keeps ownership of the handle.
void dump_archive_or_object(vek *handle, int depth) {
  // The flag stays unset only when full contents are wanted without decompression. It is set
  // before recognition, and for each member again through the recursion.
  if (!g_dump.full_contents || g_dump.decompress) handle->file_flags |= VEK_FILE_DECOMPRESS;

  if (vek_detect_format(handle, VEK_FORMAT_ARCHIVE)) {
    if (depth == 0) {
      std::printf("In archive %s:\n", dump_printable_name(handle->file_name));
    } else if (depth > k_max_archive_depth) {
      tool_warning("Archive nesting is too deep");
      dump_exit_status = 1;
      return;
    } else {
      std::printf("In nested archive %s:\n", dump_printable_name(handle->file_name));
    }
    vek *last = nullptr;
    for (;;) {
      // Clears errors left by dumping the previous member, so that the check after the loop sees
      // only why the walk ended.
      vek_set_error(VEK_ERR_NONE);
      vek *member = vek_archive_next_member(handle, last);
      if (!member) break;
      // Getting the same member back would loop forever. The test comes before the close, so the
      // handle is closed just once, after the loop.
      if (member == last) {
        vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
        break;
      }
      // The previous member stays open until its successor is found, because the lookup takes it
      // as its position in the archive.
      if (last) vek_close_handle(last);
      last = member;
      dump_archive_or_object(member, depth + 1);
    }
    // Running out of members is the normal end; any other error means the archive was cut short or
    // damaged, and is reported after the members already shown.
    if (vek_last_error() != VEK_ERR_NO_MORE_MEMBERS) {
      tool_report_vek_error(handle->file_name);
      dump_exit_status = 1;
    }
    if (last) vek_close_handle(last);
    return;
  }

  char **matching = nullptr;
  if (vek_detect_format_matches(handle, VEK_FORMAT_OBJECT, &matching)) {
    dump_object(handle, 1);
    return;
  }
  // An ambiguous object match is reported at once with its candidates; core formats are tried only
  // when no object format fits.
  if (vek_last_error() == VEK_ERR_AMBIGUOUS) {
    report_unrecognized(handle, matching);
    return;
  }
  if (vek_last_error() == VEK_ERR_NOT_RECOGNIZED) {
    // The core attempt starts with a fresh list, so a failure reported below shows candidates from
    // that attempt and not from the object one.
    matching = nullptr;
    if (vek_detect_format_matches(handle, VEK_FORMAT_CORE, &matching)) {
      dump_object(handle, 1);
      return;
    }
  }
  report_unrecognized(handle, matching);
}

void dump_file(const char *path, const char *target) {
  // A size of zero or less fails the file before it is opened, and the caller can go on with the
  // next path.
  if (tool_checked_file_size(path) <= 0) {
    dump_exit_status = 1;
    return;
  }
  vek *handle = vek_open_read(path, target);
  if (!handle) {
    tool_report_vek_error(path);
    dump_exit_status = 1;
    return;
  }
  dump_archive_or_object(handle, 0);
  vek_close_handle(handle);
}
