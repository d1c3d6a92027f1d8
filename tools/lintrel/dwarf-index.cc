// Index sections: the package indexes of split-DWARF packages
// (.debug_cu_index, .debug_tu_index; DWARF 5 standard, section 7.3.5, in
// the pre-standard versions 1 and 2 this display reads) and the debugger's
// prebuilt symbol index .gdb_index.
//
// Traps: slot, row and column counts come from the file and size every table
// that follows; each table is checked to fit before it is read, and a row
// number from a slot is checked against the used entries. .gdb_index is
// always little endian, whatever the file's byte order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/byte-order.h"
#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/basic.h"
#include "util/reader.h"



namespace {

// Decodes the split-DWARF package indexes and the .gdb_index section. One routine parses both
// package indexes in two modes: display prints the tables, while load stores them in g_dwarf_file,
// as unit sets for version 2 and as a pool of section numbers for version 1. load_package_indexes
// runs the load once and caches the outcome in package_indexes_state until release_package_indexes
// resets it. find_section_index_list triggers that load itself before it searches the pool. The
// .gdb_index display stands apart: it checks the header's offsets first, then derives its table
// sizes from them and prints.
constexpr uint32_t ROW_CU_INDEX = 41;
constexpr uint32_t ROW_TU_INDEX = 42;


// Indexed by column id. Id 0 has no name, so an id has to be checked against 1 to 8 before the
// lookup; the heading prints others as plain numbers.
const char *const k_column_names[9] = {nullptr,  "info",    "types",   "abbrev", "line",
                                       "loc",    "str_off", "macinfo", "macro"};

uint64_t field(const unsigned char *p, unsigned n) { return read_field(p, n); }

// With display set it only prints; otherwise it only stores into g_dwarf_file. False follows a
// warning, and in load mode whatever was stored before the bad row stays there. An unsupported
// version gives true with nothing stored, so it does not count as a failed load.
bool read_package_index(const loaded_debug_section *section, bool display) {
  if (!section->loaded_bytes) {
    warn("Section %s is empty\n", section->name_in_use ? section->name_in_use : section->plain_name);
    return false;
  }
  const char *name = section->name_in_use ? section->name_in_use : section->plain_name;
  // The header fields read below take 16 bytes at most, so after this check they are all present
  // and size - header cannot wrap.
  if (section->byte_count < 24) {
    warn("Section %s is too small to contain a CU/TU header\n", name);
    return false;
  }
  const bool type_units = std::strcmp(name, ".debug_tu_index") == 0;
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *end = start + section->byte_count;
  const uint64_t size = section->byte_count;
  const unsigned char *p = start;
  uint32_t version = (uint32_t)read_bounded(&p, 4, end);
  // Version 1 has no column count, which makes its header 12 bytes instead of 16; the header
  // length is therefore taken from how far p moved.
  uint32_t columns = version >= 2 ? (uint32_t)read_bounded(&p, 4, end) : 0;
  uint32_t used = (uint32_t)read_bounded(&p, 4, end);
  uint32_t slots = (uint32_t)read_bounded(&p, 4, end);
  const uint64_t header = (uint64_t)(p - start);
  if (display) {
    print_section_intro(section, false);
    std::printf("  Version:                 %u\n", version);
    if (version >= 2) std::printf("  Number of columns:       %u\n", columns);
    std::printf("  Number of used entries:  %u\n", used);
    std::printf("  Number of slots:         %u\n\n", slots);
  }
  // Each slot takes 12 bytes: an 8-byte signature and a 4-byte row number, held in two separate
  // arrays. With 100 bytes and a version 2 header, 84 remain, so 7 slots fit and 8 (96 bytes) are
  // refused. The pointers and pool_room below rely on this.
  if ((uint64_t)slots * 12 > size - header) {
    warn(slots == 1 ? "Section %s is too small for %u slot\n" : "Section %s is too small for %u slots\n", name, slots);
    return false;
  }
  const unsigned char *hashes = p;
  const unsigned char *rows = hashes + (uint64_t)slots * 8;
  const unsigned char *pool = rows + (uint64_t)slots * 4;
  const uint64_t pool_room = (uint64_t)(end - pool);

  if (version == 1) {
    if (!display) {
      // The pool's first word is skipped and a zero is added after the last, so a list cut off by
      // the section end is still terminated. With 16 bytes, words is 4, room for 5 is added, and
      // words 1 to 3 plus the zero are stored. Appending after section_index_pool_used lets the CU
      // and TU indexes share one pool.
      uint64_t words = pool_room / 4;
      uint64_t grow = words ? words : 1;
      g_dwarf_file.section_index_pool = static_cast<uint32_t *>(guarded_array_realloc(
          g_dwarf_file.section_index_pool, g_dwarf_file.section_index_pool_used + grow + 1, sizeof(uint32_t)));
      for (uint64_t k = 1; k < words; ++k)
        g_dwarf_file.section_index_pool[g_dwarf_file.section_index_pool_used++] = (uint32_t)field(pool + 4 * k, 4);
      g_dwarf_file.section_index_pool[g_dwarf_file.section_index_pool_used++] = 0;
      return true;
    }
    for (uint32_t i = 0; i < slots; ++i) {
      uint64_t signature = field(hashes + 8 * (uint64_t)i, 8);
      // In version 1 a zero signature marks an unused slot; the version 2 walk further down goes
      // by a zero row number instead.
      if (signature == 0) continue;
      uint64_t row = field(rows + 4 * (uint64_t)i, 4);
      std::printf("  [%3d] Signature:  %#lx  Sections: ", (int)i, signature);
      // The row number counts 4-byte words into the pool, so row 3 starts at byte 12. The list
      // runs from there to a zero word.
      uint64_t at = 4 * row;
      for (;;) {
        // Testing at against pool_room first keeps the subtraction from wrapping. A list without a
        // terminating zero ends here too.
        if (at >= pool_room || pool_room - at < 4) {
          warn("Section %s too small for shndx pool\n", name);
          return false;
        }
        uint32_t index = (uint32_t)field(pool + at, 4);
        if (index == 0) break;
        std::printf(" %d", (int)index);
        at += 4;
      }
      std::putchar('\n');
    }
    std::putchar('\n');
    return true;
  }
  if (version != 2) {
    if (display) std::printf("  Unsupported version (%d)\n\n", (int)version);
    return true;
  }
  const uint64_t row_bytes = (uint64_t)columns * 4;
  // The pool must hold the row of column ids plus one offset row per used entry: 4 columns and 3
  // entries need 4 * 16 = 64 bytes, and the size table starts right after them. The size table is
  // not covered here. With zero columns row_bytes is 0, so the last test is the one that still
  // ties used to the section's size before the sets are allocated.
  if (used == 0xFFFFFFFFu || ((uint64_t)used + 1) * row_bytes > pool_room || ((uint64_t)used + 1) * 4 > pool_room) {
    warn("Section %s too small for offset and size tables\n", name);
    return false;
  }
  const unsigned char *column_ids = pool;
  const unsigned char *offsets = pool + row_bytes;
  const unsigned char *sizes = offsets + (uint64_t)used * row_bytes;
  package_unit_set *sets = nullptr;
  if (!display) {
    sets = static_cast<package_unit_set *>(guarded_array_calloc(used ? used : 1, sizeof(package_unit_set)));
    // g_dwarf_file takes ownership before a row is read, so the early returns below leave the
    // table reachable for release_package_indexes.
    if (type_units) {
      std::free(g_dwarf_file.tu_index_sets);
      g_dwarf_file.tu_index_sets = sets;
      g_dwarf_file.tu_index_set_count = used;
    } else {
      std::free(g_dwarf_file.cu_index_sets);
      g_dwarf_file.cu_index_sets = sets;
      g_dwarf_file.cu_index_set_count = used;
    }
  }
  auto column_header = [&]() {
    std::printf("  slot  %-16s  ", type_units ? "signature" : "dwo_id");
    for (uint32_t c = 0; c < columns; ++c) {
      uint32_t id = (uint32_t)field(column_ids + 4 * (uint64_t)c, 4);
      if (id >= 1 && id <= 8)
        std::printf(" %8s", k_column_names[id]);
      else
        std::printf(" %8d", (int)id);
    }
    std::putchar('\n');
  };
  // Both tables have the same shape and are reached through the same slots, so one loop serves
  // them: offsets first, then sizes.
  for (int pass = 0; pass < 2; ++pass) {
    const unsigned char *table = pass == 0 ? offsets : sizes;
    if (display) {
      if (pass == 1) std::putchar('\n');
      std::puts(pass == 0 ? "  Offset table" : "  Size table");
      column_header();
    }
    for (uint32_t i = 0; i < slots; ++i) {
      uint32_t row = (uint32_t)field(rows + 4 * (uint64_t)i, 4);
      if (row == 0) continue;
      // Row numbers count from 1 because 0 means an empty slot. With 3 used entries, row 3 fills
      // sets[2] and row 4 ends the read.
      if (row > used) {
        warn("Row index (%u) is larger than number of used entries (%u)\n", row, used);
        return false;
      }
      uint64_t signature = field(hashes + 8 * (uint64_t)i, 8);
      if (display) std::printf("  [%3d] %#lx", (int)i, signature);
      if (sets) sets[row - 1].signature = signature;
      // Kept as an offset from the section start so that it can be checked before a pointer is
      // formed. With 4 slots, 2 columns and 2 used entries the pool is at 64, offsets at 72 and
      // sizes at 88, so row 2 of the size table is at 96.
      const uint64_t row_at = (uint64_t)(table - start) + (uint64_t)(row - 1) * row_bytes;
      for (uint32_t c = 0; c < columns; ++c) {
        const uint64_t at = row_at + 4 * (uint64_t)c;
        // A size table cut short by the section end shows up here, since the earlier check stopped
        // at the offset table.
        if (!vek_fits(at, 4, size)) {
          if (pass == 1) {
            warn("Too many rows/columns in DWARF index section %s\n", name);
            return false;
          }
          if (display) std::printf(" %8d", 0);
          continue;
        }
        uint32_t value = (uint32_t)field(start + at, 4);
        if (display) std::printf(" %8d", (int)value);
        if (sets) {
          // The column id, not the column's position, selects the array element, because a file
          // may order its columns freely. The unit reader depends on this: it looks up units by
          // offset 1 or 2 and takes the abbreviations from element 3. An id above 7 loses only its
          // own cell.
          uint32_t id = (uint32_t)field(column_ids + 4 * (uint64_t)c, 4);
          if (id > 7) {
            warn("Overlarge Dwarf section index detected: %u\n", id);
            continue;
          }
          if (pass == 0)
            sets[row - 1].section_offsets[id] = value;
          else
            sets[row - 1].section_sizes[id] = value;
        }
      }
      if (display) std::putchar('\n');
    }
  }
  if (display) std::putchar('\n');
  return true;
}

}  // namespace

int display_package_index_contents(loaded_debug_section *section, vek *) {
  return read_package_index(section, true) ? 1 : 0;
}

// Setting the state back to -1 makes the next load read the sections again. Pointers into the sets
// or the pool that callers still hold are dangling after this.
void release_package_indexes() {
  std::free(g_dwarf_file.cu_index_sets);
  std::free(g_dwarf_file.tu_index_sets);
  g_dwarf_file.cu_index_sets = g_dwarf_file.tu_index_sets = nullptr;
  g_dwarf_file.cu_index_set_count = g_dwarf_file.tu_index_set_count = 0;
  std::free(g_dwarf_file.section_index_pool);
  g_dwarf_file.section_index_pool = nullptr;
  g_dwarf_file.section_index_pool_used = 0;
  g_dwarf_file.package_indexes_state = -1;
}

// The state is -1 before a load, 1 after a good one and 0 when either index failed. A section that
// cannot be fetched is not a failure, and the second index is tried even if the first was bad. The
// cached answer ignores file, so moving to another file needs release_package_indexes first.
int load_package_indexes(vek *file) {
  if (g_dwarf_file.package_indexes_state != -1) return g_dwarf_file.package_indexes_state;
  g_dwarf_file.package_indexes_state = 1;
  if (fetch_section_or_linked(ROW_CU_INDEX, file) && !read_package_index(&g_dwarf_file.rows[ROW_CU_INDEX], false))
    g_dwarf_file.package_indexes_state = 0;
  if (fetch_section_or_linked(ROW_TU_INDEX, file) && !read_package_index(&g_dwarf_file.rows[ROW_TU_INDEX], false))
    g_dwarf_file.package_indexes_state = 0;
  return g_dwarf_file.package_indexes_state;
}

// Returns the start of the zero-terminated list that contains index, not the matching element. In
// a pool of 5 7 0 9 0, looking for 7 gives the list at 5, and looking for 9 gives position 3. The
// result points into the pool, which a later load may move. Null means no list has the index.
const uint32_t *find_section_index_list(vek *file, uint32_t index) {
  load_package_indexes(file);
  if (!g_dwarf_file.section_index_pool_used) return nullptr;
  uint64_t list_start = 0;
  for (uint64_t i = 0; i < g_dwarf_file.section_index_pool_used; ++i) {
    if (g_dwarf_file.section_index_pool[i] == index) return g_dwarf_file.section_index_pool + list_start;
    if (g_dwarf_file.section_index_pool[i] == 0) list_start = i + 1;
  }
  return nullptr;
}

int display_debugger_index_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const uint64_t size = section->byte_count;
  // Does no bounds check of its own, so the range has to be checked before each use.
  auto le = [&](uint64_t at, int n) { return byte_read_le(start + at, n); };
  if (size < 4) {
    warn("Truncated header in the %s section.\n", section->name_in_use);
    return 0;
  }
  const uint64_t version = le(0, 4);
  // Version 9 adds a shortcut table offset, making seven 4-byte words instead of six.
  const uint64_t header = version >= 9 ? 28 : 24;
  if (size < header) {
    warn("Truncated header in the %s section.\n", section->name_in_use);
    return 0;
  }
  std::printf("Version %lu\n", version);
  if (version < 3 || version > 9) {
    warn("Unsupported version %lu.\n", version);
    return 0;
  }
  // The notes add up: version 3 gets all four, version 5 only the last two.
  if (version == 3) warn("The address table data in version 3 may be wrong.\n");
  if (version <= 4) warn("Version 4 does not support case insensitive lookups.\n");
  if (version <= 5) warn("Version 5 does not include inlined functions.\n");
  if (version <= 6) warn("Version 6 does not include symbol attributes.\n");
  const uint64_t cu_list = le(4, 4), tu_list = le(8, 4), address_area = le(12, 4), symbol_table = le(16, 4);
  const uint64_t shortcut = version >= 9 ? le(20, 4) : 0;
  const uint64_t pool = version >= 9 ? le(24, 4) : le(20, 4);
  // Before version 9 there is no shortcut table, so the pool offset fills both last places and
  // passes the comparison with itself. Once the offsets are known to ascend and stay within the
  // section, the differences below cannot wrap and the tables lie inside it.
  const uint64_t order[6] = {cu_list, tu_list, address_area, symbol_table, version >= 9 ? shortcut : pool, pool};
  for (int i = 0; i < 6; ++i) {
    if (order[i] > size || (i > 0 && order[i] < order[i - 1])) {
      warn("Corrupt header in the %s section.\n", section->name_in_use);
      return 0;
    }
  }
  // The divisors are the entry sizes in bytes. Leftover bytes are ignored: 36 bytes of CU list
  // give 2 entries.
  const uint64_t cu_count = (tu_list - cu_list) / 16;
  const uint64_t tu_count = (address_area - tu_list) / 24;
  const uint64_t address_count = (symbol_table - address_area) / 20;
  const uint64_t symbol_end = version >= 9 ? shortcut : pool;
  const uint64_t slot_count = (symbol_end - symbol_table) / 8;
  const uint64_t pool_size = size - pool;

  std::puts("\nCU table:");
  for (uint64_t i = 0; i < cu_count; ++i) {
    uint64_t offset = le(cu_list + 16 * i, 8), length = le(cu_list + 16 * i + 8, 8);
    std::printf("[%3u] %#lx - %#lx\n", (unsigned)i, offset, offset + length - 1);
  }
  std::puts("\nTU table:");
  for (uint64_t i = 0; i < tu_count; ++i) {
    uint64_t at = tu_list + 24 * i;
    std::printf("[%3u] %#lx %#lx ", (unsigned)i, le(at, 8), le(at + 8, 8));
    std::printf("%0*lx\n", 16, le(at + 16, 8));
  }
  std::puts("\nAddress table:");
  for (uint64_t i = 0; i < address_count; ++i) {
    uint64_t at = address_area + 20 * i;
    std::printf("%0*lx ", 16, le(at, 8));
    std::printf("%0*lx ", 16, le(at + 8, 8));
    std::printf("%u\n", (unsigned)le(at + 16, 4));
  }
  std::puts("\nSymbol table:");
  for (uint64_t i = 0; i < slot_count; ++i) {
    const uint64_t at = symbol_table + 8 * i;
    const uint32_t name_offset = (uint32_t)le(at, 4);
    const uint32_t vector_offset = (uint32_t)le(at + 4, 4);
    // Both offsets must be zero for an empty slot; a zero name offset alone is valid, being the
    // first byte of the pool.
    if (name_offset == 0 && vector_offset == 0) continue;
    if (name_offset < pool_size) {
      const char *name = reinterpret_cast<const char *>(start + pool + name_offset);
      // The name may lack a terminator, so its length is capped at the end of the section.
      size_t length = strnlen(name, (size_t)(pool_size - name_offset));
      std::printf("[%3u] ", (unsigned)i);
      print_file_string(name, length);
      std::putchar(':');
    } else {
      std::printf("[%3u] <corrupt offset: %x>", (unsigned)i, name_offset);
      warn("Corrupt name offset of 0x%x found for symbol table slot %d\n", name_offset, (int)i);
    }
    // Comparing first keeps the subtraction from wrapping; the 4 bytes are the vector's count
    // word. A bad vector drops only this slot, and a bad name above does not stop the vector from
    // being shown.
    if (vector_offset >= pool_size || pool_size - vector_offset < 4) {
      std::printf("<invalid CU vector offset: %x>\n", vector_offset);
      warn("Corrupt CU vector offset of 0x%x found for symbol table slot %d\n", vector_offset, (int)i);
      continue;
    }
    const uint64_t vector = pool + vector_offset;
    const uint32_t count = (uint32_t)le(vector, 4);
    // Dividing the room left after the count word avoids multiplying a count taken from the file.
    // With 20 bytes from the vector to the section end, at most (20 - 4) / 4 = 4 units are
    // accepted.
    if ((uint64_t)count > (size - vector - 4) / 4) {
      std::printf("<invalid number of CUs: %d>\n", (int)count);
      warn("Invalid number of CUs (0x%x) for symbol table slot %d\n", count, (int)i);
      continue;
    }
    if (count == 0) {
      std::putchar('\n');
      continue;
    }
    if (count > 1) std::putchar('\n');
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t value = (uint32_t)le(vector + 4 + 4 * (uint64_t)k, 4);
      // The low 24 bits are the unit number, bits 28 to 30 the symbol kind and bit 31 the static
      // flag: 0xB0000002 is unit 2, kind 3, static.
      const uint32_t unit = value & 0xFFFFFF;
      const char lead = count > 1 ? '\t' : ' ';
      // CUs and TUs share one numbering with the CUs first, so with 5 CUs unit 7 prints as T2.
      if (unit < cu_count)
        std::printf("%c%lu", lead, (uint64_t)unit);
      else
        std::printf("%cT%lu", lead, (uint64_t)unit - cu_count);
      std::printf(" [%s, %s]\n", (value >> 31) ? "static" : "global", k_symbol_kind_names[(value >> 28) & 7]);
    }
  }
  if (version >= 9) {
    std::puts("\nShortcut table:");
    // The table is two 4-byte words, language and name offset. The header check put pool at or
    // after shortcut, so the difference cannot wrap.
    if (pool - shortcut < 8) {
      warn("Corrupt shortcut table in the %s section.\n", section->name_in_use);
      return 0;
    }
    const uint32_t language = (uint32_t)le(shortcut, 4);
    const uint32_t name_offset = (uint32_t)le(shortcut + 4, 4);
    std::fputs("Language of main: ", stdout);
    print_language_name(language);
    std::putchar('\n');
    std::fputs("Name of main: ", stdout);
    // Language 0 means no main is recorded, so the name offset is not looked at.
    if (language == 0) {
      std::puts("<unknown>");
    } else if (name_offset < pool_size) {
      const char *name = reinterpret_cast<const char *>(start + pool + name_offset);
      print_file_string(name, strnlen(name, (size_t)(pool_size - name_offset)));
      std::putchar('\n');
    } else {
      std::printf("<corrupt offset: %x>\n", name_offset);
      warn("Corrupt name offset of 0x%x found for name of main\n", name_offset);
    }
  }
  return 1;
}
