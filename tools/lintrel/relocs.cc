// Relocation displays: -r per section, -R for the dynamic table, the rows
// both share (with -l headings of function and source line), and the order
// the disassembly sorts relocations in.
#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/lintrel/fastout.h"
#include "tools/lintrel/lintrel.h"
#include "util/basic.h"
#include "util/fname.h"
#include "util/hexdigits.h"
#include "vek/elf/elf.h"
#include "vek/section.h"

namespace {

void report_reloc_failure(vek *handle) {
  std::printf("\n");
  tool_warning("failed to read relocs in: %s", dump_printable_name(vek_get_archive_filename(handle)));
  tool_report_vek_error("error message was");
  dump_exit_status = 1;
}

// Reads and prints one block of relocations: BOUND bytes, FILL fills them.
template <typename Fill>
void print_block(vek *handle, const dump_file_record *file, vek_section_record *section, int64_t bound, Fill fill) {
  if (bound < 0) {
    report_reloc_failure(handle);
    return;
  }
  if (bound == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  auto **relocs = static_cast<vek_reloc **>(std::malloc((size_t)bound));
  if (!relocs) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    report_reloc_failure(handle);
    return;
  }
  int64_t count = fill(relocs);
  if (count < 0) {
    report_reloc_failure(handle);
  } else if (count == 0) {
    std::printf(" (none)\n\n");
  } else {
    std::printf("\n");
    dump_print_relocs(handle, file, section, relocs, count);
    std::printf("\n\n");
  }
  std::free(relocs);
}

void dump_section_relocs(vek *handle, vek_section_record *section, void *data) {
  const auto *file = static_cast<const dump_file_record *>(data);
  if (vek_is_undefined_section(section) || vek_is_absolute_section(section)) return;
  if (section->flags & VEK_SECF_COMMON) return;
  if (!dump_section_wanted(section->name)) return;
  if (!(section->flags & VEK_SECF_RELOC)) return;
  std::printf("RELOCATION RECORDS FOR [%s]:", dump_printable_name(section->name));
  print_block(handle, file, section, vek_section_reloc_bytes(handle, section), [&](vek_reloc **relocs) {
    return vek_read_section_relocs(handle, section, relocs, file->symbols);
  });
}

// Source-line headings of -l, remembered between rows of one table.
struct line_state {
  char *function;
  char *file;
  uint32_t line;
  uint32_t discriminator;
};

void print_line_heading(vek *handle, const dump_file_record *dumped, vek_section_record *section, uint64_t address,
                        line_state *last) {
  const char *file = nullptr;
  const char *function = nullptr;
  uint32_t line = 0;
  uint32_t discriminator = 0;
  if (!handle->target->locate_source ||
      !handle->target->locate_source(handle, dumped->symbols, section, address, &file, &function, &line,
                                     &discriminator))
    return;
  if (function && *function && (!last->function || std::strcmp(function, last->function) != 0)) {
    std::printf("%s():\n", dump_printable_name(function));
    std::free(last->function);
    last->function = mem_strdup_or_die(function);
  }
  if (line == 0) return;
  bool files_differ = file && last->file && fname_compare(file, last->file) != 0;
  if (line != last->line || files_differ || discriminator != last->discriminator) {
    const char *shown = file ? dump_printable_name(file) : "???";
    if (discriminator)
      std::printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
    else
      std::printf("%s:%u\n", shown, line);
    last->line = line;
    last->discriminator = discriminator;
    std::free(last->file);
    last->file = file ? mem_strdup_or_die(file) : nullptr;
  }
}

// "+0x" or "-0x" and the magnitude of ADDEND in DIGITS digits at OUT;
// nothing for 0. Returns the end.
char *put_addend(char *out, uint64_t addend, int digits) {
  if (addend == 0) return out;
  const bool negative = (int64_t)addend < 0;
  std::memcpy(out, negative ? "-0x" : "+0x", 3);
  return util_put_hex(out + 3, negative ? (uint64_t)0 - addend : addend, digits);
}

// The type column: a text left-aligned in 16 columns, then two blanks.
// Rows of a table repeat a few types: the column of the last type name is
// kept, made in a fixed-size buffer so that it is copied whole.
struct type_column {
  static constexpr size_t k_room = 48;
  const char *made_for;
  size_t length;
  char text[k_room];
};

// Makes COLUMN hold the column of TEXT; false when it does not fit.
bool make_type_column(type_column *column, const char *text) {
  if (column->made_for == text) return true;
  const size_t n = std::strlen(text);
  const size_t length = (n < 16 ? 16 : n) + 2;
  if (length > type_column::k_room) return false;
  std::memset(column->text, ' ', type_column::k_room);
  std::memcpy(column->text, text, n);
  column->made_for = text;
  column->length = length;
  return true;
}

const char *howto_name(const vek_reloc *r) { return r->howto ? r->howto->name : nullptr; }

// The symbols of a table's relocations, and their names, lie anywhere in
// memory: each row would wait for them in turn. Three steps ahead of the
// row being printed, one link of the chain from relocation to name is
// fetched at each: the symbol's slot far ahead, its record nearer, its
// name last; every step reads only what an earlier one brought in. Only
// entries below KNOWN (none of them null) are read.
constexpr int64_t k_fetch_slot = 24, k_fetch_record = 16, k_fetch_name = 8;

void prefetch_targets(vek_reloc **relocs, int64_t i, int64_t known) {
  if (i + k_fetch_slot < known && relocs[i + k_fetch_slot]->symbol_slot)
    __builtin_prefetch(relocs[i + k_fetch_slot]->symbol_slot);
  if (i + k_fetch_record < known && relocs[i + k_fetch_record]->symbol_slot &&
      *relocs[i + k_fetch_record]->symbol_slot)
    __builtin_prefetch(*relocs[i + k_fetch_record]->symbol_slot);
  if (i + k_fetch_name < known && relocs[i + k_fetch_name]->symbol_slot && *relocs[i + k_fetch_name]->symbol_slot)
    __builtin_prefetch((*relocs[i + k_fetch_name]->symbol_slot)->name);
}

}  // namespace

void dump_print_relocs(vek *handle, const dump_file_record *file, vek_section_record *section, vek_reloc **relocs,
                       int64_t count) {
  // The width comes from the first file of the run that shows relocations.
  if (g_run.reloc_offset_width < 0) {
    char buffer[32];
    vek_format_address(handle, buffer, ~(uint64_t)0);
    g_run.reloc_offset_width = (int)std::strlen(buffer) - 7;
  }
  std::printf("OFFSET %*s TYPE %*s VALUE\n", g_run.reloc_offset_width, "", 12, "");

  const bool sparc_pairs = handle->target->format_family == VEK_FLAVOUR_ELF && elf_data(handle) &&
                           elf_data(handle)->file_header.e_machine == EM_SPARCV9;
  line_state last = {};
  // Rows go straight into stdout's buffer, piece by piece; the numbers are
  // made in a small buffer first.
  const int digits = vek_object_bits(handle) == 32 ? 8 : 16;
  char numbers[2 * (3 + 16) + 2];
  type_column column{};
  // A null entry ends the walk: what follows it is never read, not even
  // ahead. Entries below KNOWN are not null.
  int64_t known = 0;
  for (int64_t i = 0; i < count && relocs[i]; ++i) {
    while (known < count && known <= i + k_fetch_slot && relocs[known]) ++known;
    prefetch_targets(relocs, i, known);
    vek_reloc *r = relocs[i];
    if (file->start_address != DUMP_NO_ADDRESS && r->address < file->start_address) continue;
    if (file->stop_address != DUMP_NO_ADDRESS && r->address > file->stop_address) continue;

    if (g_dump.line_numbers && section) print_line_heading(handle, file, section, r->address, &last);

    const vek_symbol_record *symbol = r->symbol_slot ? *r->symbol_slot : nullptr;

    // A SPARC LO10 followed by a 13-bit relocation at the same address is
    // one OLO10 relocation.
    const char *type_name = howto_name(r);
    vek_reloc *paired = nullptr;
    if (sparc_pairs && type_name && std::strcmp(type_name, "R_SPARC_LO10") == 0 && i + 1 < count &&
        relocs[i + 1] && relocs[i + 1]->address == r->address && howto_name(relocs[i + 1]) &&
        std::strcmp(howto_name(relocs[i + 1]), "R_SPARC_13") == 0) {
      paired = relocs[++i];
      type_name = "R_SPARC_OLO10";
    }
    char number[16];
    if (!type_name && r->howto) {
      std::snprintf(number, sizeof number, "%d", (int)r->howto->type);
      type_name = number;
    } else if (!type_name) {
      type_name = "*unknown*";
    }
    // The offset and the type column go out as one piece.
    char head[16 + 1 + type_column::k_room];
    char *p = util_put_hex(head, r->address, digits);
    *p++ = ' ';
    if (make_type_column(&column, type_name)) {
      std::memcpy(p, column.text, type_column::k_room);
      p += column.length;
      out_bytes(head, (size_t)(p - head));
    } else {
      out_bytes(head, (size_t)(p - head));
      out_text(type_name);
      out_bytes("  ", 2);
    }
    // The number's text lives only for this row.
    if (type_name == number) column.made_for = nullptr;

    if (symbol && symbol->name) {
      dump_print_symbol_name(handle, nullptr, const_cast<vek_symbol_record *>(symbol));
    } else {
      out_char('[');
      out_text(symbol && symbol->section ? dump_printable_name(symbol->section->name) : "*unknown*");
      out_char(']');
    }

    p = put_addend(numbers, r->addend, digits);
    if (paired) {
      std::memcpy(p, "+0x", 3);
      p = util_put_hex(p + 3, paired->addend, digits);
    }
    *p++ = '\n';
    out_bytes(numbers, (size_t)(p - numbers));
  }
  std::free(last.function);
  std::free(last.file);
}

int dump_compare_relocs(const void *a, const void *b) {
  const vek_reloc *ra = *static_cast<vek_reloc *const *>(a);
  const vek_reloc *rb = *static_cast<vek_reloc *const *>(b);
  if (ra->address != rb->address) return ra->address < rb->address ? -1 : 1;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

void dump_all_relocs(vek *handle, const dump_file_record *file) {
  vek_map_over_sections(handle, dump_section_relocs, const_cast<dump_file_record *>(file));
}

void dump_dynamic_relocs(vek *handle, const dump_file_record *file) {
  std::printf("DYNAMIC RELOCATION RECORDS");
  print_block(handle, file, nullptr, handle->target->dyn_reloc_storage_bound(handle), [&](vek_reloc **relocs) {
    return handle->target->fill_dyn_reloc_table(handle, relocs, file->dyn_symbols);
  });
}
