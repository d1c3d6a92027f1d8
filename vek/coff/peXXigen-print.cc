// The private-header listing of a PE image: file characteristics, time
// stamp, the optional header, the data directory and the interpreted import,
// export and base-relocation tables, followed by the function table, the
// debug directory and the resource tree (Microsoft "PE Format").
//
// Traps: directory addresses are relative to ImageBase, the sections' are
// absolute; every table is read from its section's contents and each offset
// into them is checked against the section's size before use, so a corrupt
// directory shows a message or a "<corrupt ...>" item and the listing goes
// on. Linear in the directories' sizes: each table is walked once.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Prints a PE image's headers and tables as text, one printer after another in a fixed order,
// without changing the image's private data. The import, export and relocation printers find their
// section, load its whole contents into an owning buffer, and turn the addresses stored in the
// tables into offsets within that buffer. A printer that meets a missing section or a failed load
// returns early, and the next one still runs. Strings taken from the image go through one routine
// that makes control characters visible and stops at a given length.
struct pe_bit_name {
  uint32_t bit;
  const char *text;
};

// Several rows can match one value, and matches print in table order. Bits 0x10 and 0x40 have no
// row, so they show up just in the raw hexadecimal value printed above the names.
constexpr pe_bit_name k_file_characteristics[] = {
    {0x1, "relocations stripped"},
    {0x2, "executable"},
    {0x4, "line numbers stripped"},
    {0x8, "symbols stripped"},
    {0x20, "large address aware"},
    {0x80, "little endian"},
    {0x100, "32 bit words"},
    {0x200, "debugging information removed"},
    {0x400, "copy to swap file if on removable media"},
    {0x800, "copy to swap file if on network media"},
    {0x1000, "system file"},
    {0x2000, "DLL"},
    {0x4000, "run only on uniprocessor machine"},
    {0x8000, "big endian"},
};

// Tested bit by bit like the file characteristics; bits below 0x20 have no row and appear in the
// raw value alone.
constexpr pe_bit_name k_dll_characteristics[] = {
    {0x20, "HIGH_ENTROPY_VA"},  {0x40, "DYNAMIC_BASE"},   {0x80, "FORCE_INTEGRITY"}, {0x100, "NX_COMPAT"},
    {0x200, "NO_ISOLATION"},    {0x400, "NO_SEH"},        {0x800, "NO_BIND"},        {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},     {0x4000, "GUARD_CF"},     {0x8000, "TERMINAL_SERVICE_AWARE"},
};

// Indexed by value; 4, 5, 6 and 8 have no name, and the last two rows are
// never reached by the printer, which names values 0-14 only.
constexpr const char *pe_subsystem_names[17] = {
    "unspecified",     "NT native",   "Windows GUI",       "Windows CUI",        nullptr,
    nullptr,           nullptr,       "POSIX CUI",         nullptr,              "Wince CUI",
    "EFI application", "EFI boot service driver", "EFI runtime driver", "SAL runtime driver", "XBOX",
    "",                "Unknown",
};

// Indexed by data directory number, so the order of the rows is fixed by the format. If
// PE_DATA_DIRECTORIES grew without new rows here, the added slots would be null and reach a %s.
constexpr const char *pe_data_directory_names[PE_DATA_DIRECTORIES] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

// By the top four bits of an entry; 13 and above use the last row.
constexpr const char *pe_base_reloc_names[13] = {
    "ABSOLUTE", "HIGH",           "LOW",  "HIGHLOW",   "HIGHADJ", "MIPS_JMPADDR", "SECTION",
    "REL32",    "RESERVED1",      "MIPS_JMPADDR16", "DIR64", "HIGH3ADJ",     "UNKNOWN",
};

// The same value as the index of the "Repro" row in pe_debug_type_names.
constexpr uint32_t k_debug_type_repro = 16;
// Five 32-bit fields: hint table, time stamp, forwarder chain, DLL name and first thunk.
constexpr uint32_t k_import_descriptor_size = 20;
// The last field read, the ordinal table address, starts at offset 36 and takes 4 bytes.
constexpr uint32_t k_export_directory_size = 40;

// A section's contents read whole (heap memory, freed by the destructor).
struct pe_section_bytes {
  unsigned char *data = nullptr;
  uint64_t size = 0;
  pe_section_bytes() = default;
  // The destructor frees data, so a copied object would free the same block twice.
  pe_section_bytes(const pe_section_bytes &) = delete;
  pe_section_bytes &operator=(const pe_section_bytes &) = delete;
  ~pe_section_bytes() { std::free(data); }
  // May be called again on a used object, since it releases the old block first. On failure the
  // object is left empty, with a null pointer and size 0.
  bool load(vek *handle, vek_section_record *section) {
    std::free(data);
    data = nullptr;
    size = 0;
    if (!vek_malloc_and_get_section(handle, section, &data)) {
      std::free(data);
      data = nullptr;
      return false;
    }
    // Set after the read has succeeded, so a nonzero size goes with a loaded block.
    size = section->size;
    return true;
  }
};

void pe_print_addr(vek *handle, FILE *stream, uint64_t value) { vek_print_address(handle, stream, value); }

// The time stamp field is a date unless the debug directory holds a Repro entry, in which case it
// is a hash. The directory is therefore searched first, and any problem in finding or reading it
// falls through to the date.
void pe_print_time_stamp(vek *handle, FILE *stream, const pe_private_data *pe) {
  const uint64_t stamp = pe->coff.timestamp;
  const pe_internal_data_directory &dd = pe->optional_header.data_directory[PE_DEBUG_DIRECTORY];
  const uint64_t size = static_cast<uint64_t>(dd.size);
  if (size != 0) {
    const uint64_t address = pe->optional_header.image_base + static_cast<uint64_t>(dd.virtual_address);
    vek_section_record *section = pe_section_holding(handle, address);
    // The whole directory must lie in the section, not just its first byte; otherwise the search
    // is skipped and the stamp prints as a date.
    if (section && (section->flags & VEK_SECF_CONTENTS) && section->size >= size &&
        vek_fits(address - section->vma, size, section->size)) {
      pe_section_bytes bytes;
      if (bytes.load(handle, section)) {
        const uint64_t start = address - section->vma;
        for (uint64_t i = 0; i < size / sizeof(pe_debug_directory_disk); ++i) {
          const uint64_t at = start + i * sizeof(pe_debug_directory_disk);
          if (!vek_fits(at, sizeof(pe_debug_directory_disk), bytes.size)) break;
          pe_internal_debug_entry e;
          pe_debug_entry_decode(handle, bytes.data + at, &e);
          if (e.type == k_debug_type_repro) {
            std::fprintf(stream, "\nTime/Date\t\t%08lx", (unsigned long)stamp);
            std::fprintf(stream, "\t(This is a reproducible build file hash, not a timestamp)\n");
            // One Repro entry settles the question, and returning here keeps the hash from being
            // printed again as a date. The buffer is freed by its destructor.
            return;
          }
        }
      }
    }
  }
  // ctime gives local time, so the listing depends on the time zone. Its text ends in a newline,
  // which is why the format has none and the fallback for a null result supplies one.
  time_t t = static_cast<time_t>(stamp);
  const char *text = std::ctime(&t);
  std::fprintf(stream, "\nTime/Date\t\t%s", text ? text : "\n");
}

void pe_print_optional_header(vek *handle, FILE *stream, const pe_internal_image_header &h) {
  // Another magic value prints as a bare number, without a name in parentheses.
  const char *magic_name = h.magic == 0x10b ? "PE32" : h.magic == 0x20b ? "PE32+" : h.magic == 0x107 ? "ROM" : nullptr;
  std::fprintf(stream, "Magic\t\t\t%04x", (unsigned)(int)(int16_t)h.magic);
  if (magic_name) std::fprintf(stream, "\t(%s)", magic_name);
  std::fprintf(stream, "\nMajorLinkerVersion\t%d\n", (int)(int8_t)h.major_linker_version);
  std::fprintf(stream, "MinorLinkerVersion\t%d\n", (int)(int8_t)h.minor_linker_version);
  std::fprintf(stream, "SizeOfCode\t\t");
  pe_print_addr(handle, stream, h.size_of_code);
  std::fprintf(stream, "\nSizeOfInitializedData\t");
  pe_print_addr(handle, stream, h.size_of_initialized_data);
  std::fprintf(stream, "\nSizeOfUninitializedData\t");
  pe_print_addr(handle, stream, h.size_of_uninitialized_data);
  std::fprintf(stream, "\nAddressOfEntryPoint\t");
  pe_print_addr(handle, stream, h.address_of_entry_point);
  std::fprintf(stream, "\nBaseOfCode\t\t");
  pe_print_addr(handle, stream, h.base_of_code);
  std::fprintf(stream, "\nImageBase\t\t");
  pe_print_addr(handle, stream, h.image_base);
  std::fprintf(stream, "\nSectionAlignment\t%08x\n", h.section_alignment);
  std::fprintf(stream, "FileAlignment\t\t%08x\n", h.file_alignment);
  std::fprintf(stream, "MajorOSystemVersion\t%d\n", (int)(int16_t)h.major_os_version);
  std::fprintf(stream, "MinorOSystemVersion\t%d\n", (int)(int16_t)h.minor_os_version);
  std::fprintf(stream, "MajorImageVersion\t%d\n", (int)(int16_t)h.major_image_version);
  std::fprintf(stream, "MinorImageVersion\t%d\n", (int)(int16_t)h.minor_image_version);
  std::fprintf(stream, "MajorSubsystemVersion\t%d\n", (int)(int16_t)h.major_subsystem_version);
  std::fprintf(stream, "MinorSubsystemVersion\t%d\n", (int)(int16_t)h.minor_subsystem_version);
  std::fprintf(stream, "Win32Version\t\t%08x\n", h.win32_version_value);
  std::fprintf(stream, "SizeOfImage\t\t%08x\n", h.size_of_image);
  std::fprintf(stream, "SizeOfHeaders\t\t%08x\n", h.size_of_headers);
  std::fprintf(stream, "CheckSum\t\t%08x\n", h.checksum);

  // Sign extension turns a stored 0xffff into -1, so the name lookup below needs a lower bound as
  // well as an upper one.
  const int subsystem = (int16_t)h.subsystem;
  std::fprintf(stream, "Subsystem\t\t%08x", (unsigned)subsystem);
  // The null test covers the unnamed values inside the range: 3 prints "(Windows CUI)", while 4
  // prints the number alone.
  if (subsystem >= 0 && subsystem <= 14 && pe_subsystem_names[subsystem])
    std::fprintf(stream, "\t(%s)", pe_subsystem_names[subsystem]);
  std::fprintf(stream, "\nDllCharacteristics\t%08x\n", (unsigned)h.dll_characteristics);
  for (const pe_bit_name &row : k_dll_characteristics)
    if (h.dll_characteristics & row.bit) std::fprintf(stream, "%s%s\n", "\t\t\t\t\t", row.text);

  std::fprintf(stream, "SizeOfStackReserve\t");
  pe_print_addr(handle, stream, h.size_of_stack_reserve);
  std::fprintf(stream, "\nSizeOfStackCommit\t");
  pe_print_addr(handle, stream, h.size_of_stack_commit);
  std::fprintf(stream, "\nSizeOfHeapReserve\t");
  pe_print_addr(handle, stream, h.size_of_heap_reserve);
  std::fprintf(stream, "\nSizeOfHeapCommit\t");
  pe_print_addr(handle, stream, h.size_of_heap_commit);
  std::fprintf(stream, "\nLoaderFlags\t\t%08lx\n", (unsigned long)h.loader_flags);
  std::fprintf(stream, "NumberOfRvaAndSizes\t%08lx\n", (unsigned long)h.number_of_rva_and_sizes);

  std::fprintf(stream, "\nThe Data Directory\n");
  // Prints all the slots, whatever number_of_rva_and_sizes says. The addresses appear as stored,
  // relative to ImageBase.
  for (uint32_t i = 0; i < PE_DATA_DIRECTORIES; ++i) {
    std::fprintf(stream, "Entry %1x ", i);
    pe_print_addr(handle, stream, static_cast<uint64_t>(h.data_directory[i].virtual_address));
    std::fprintf(stream, " %08lx ", (unsigned long)h.data_directory[i].size);
    std::fprintf(stream, "%s\n", pe_data_directory_names[i]);
  }
}

// The hint/name or ordinal list of one import descriptor. DATA is the import
// section; HINT_OFFSET the offset of the hint table in it.
void pe_print_import_thunks(vek *handle, FILE *stream, const pe_section_bytes &idata, uint64_t adj,
                            uint64_t hint_offset, uint32_t hint_address, uint32_t first_thunk, uint32_t time_stamp) {
  const pe_private_data *pe = pe_data(handle);
  const unsigned char *ft_data = idata.data;
  uint64_t ft_size = idata.size;
  // adj is the import section's address relative to ImageBase, so subtracting it gives an offset
  // into the section. The result wraps when first_thunk is below adj, which the next test catches
  // before the offset is used.
  uint64_t ft_offset = static_cast<uint64_t>(first_thunk) - adj;
  // Declared outside the branch because ft_data may point into its block for the whole loop below.
  pe_section_bytes other;
  // The first thunk table may sit in a different section from the hint table. That section is then
  // loaded on its own, and the offset is worked out again from its address.
  if (first_thunk < adj || ft_offset >= idata.size) {
    vek_section_record *section = pe_section_holding(handle, pe->optional_header.image_base + first_thunk);
    if (!section) {
      std::fprintf(stream, "\nThere is a first thunk, but the section containing it could not be found\n");
      return;
    }
    ft_offset = pe->optional_header.image_base + first_thunk - section->vma;
    // Asks for the range from the table to the end of the section, because the table's length is
    // not known in advance.
    if (!pe_section_range_readable(handle, section, ft_offset, section->size - ft_offset)) return;
    if (!other.load(handle, section)) return;
    ft_data = other.data;
    ft_size = other.size;
  }
  // Thunks are 64-bit here, hence the step of 8. The same j moves through the hint table and the
  // first thunk table, which run in parallel.
  for (uint64_t j = 0;; j += 8) {
    const uint64_t at = hint_offset + j;
    // Asks for room for this entry and one after it: with 0x100 bytes of contents, an entry at
    // 0xf0 is read and one at 0xf8 ends the list.
    if (!vek_fits(at, 16, idata.size)) break;
    const uint64_t member = pe_u64_at(idata.data, idata.size, at);
    if (member == 0) break;
    // The top bit marks an import by ordinal, with the number in the low 16 bits:
    // 0x8000000000000010 prints ordinal 16. Otherwise the low 32 bits are the address of a hint
    // and name.
    if (member >> 63) {
      std::fprintf(stream, "\t%08lx  %5u  <none> <none>", (unsigned long)(first_thunk + j),
                   (unsigned)(member & 0xffff));
    } else {
      const uint64_t name_offset = (member & 0xffffffffu) - adj;
      // The comparison with adj rejects an offset that wrapped. More than 2 bytes must remain: two
      // for the hint and at least one for the name. With adj 0x3000, a member of 0x3050 gives
      // offset 0x50.
      if ((member & 0xffffffffu) >= adj && name_offset < idata.size && idata.size - name_offset > 2) {
        const uint16_t hint = pe_u16_at(idata.data, idata.size, name_offset);
        std::fprintf(stream, "\t%08lx  <none>  %04x  ", (unsigned long)(first_thunk + j), hint);
        pe_print_safe_text(stream, reinterpret_cast<const char *>(idata.data + name_offset + 2),
                           idata.size - 2 - name_offset);
      } else {
        std::fprintf(stream, "\t<corrupt: 0x%08lx>", (unsigned long)member);
      }
    }
    // Fills the Bound-To column. A nonzero time stamp marks a bound import, whose first thunks
    // hold resolved addresses. When both addresses name the same table there is no separate value
    // to show.
    if (time_stamp != 0 && first_thunk != 0 && first_thunk != hint_address && vek_fits(ft_offset + j, 4, ft_size))
      std::fprintf(stream, "\t%08lx", (unsigned long)pe_u32_at(ft_data, ft_size, ft_offset + j));
    std::fprintf(stream, "\n");
  }
  std::fprintf(stream, "\n");
}

void pe_print_imports(vek *handle, FILE *stream, const pe_private_data *pe) {
  const pe_internal_image_header &h = pe->optional_header;
  const pe_internal_data_directory &dd = h.data_directory[1];
  vek_section_record *section = nullptr;
  uint64_t start = 0;
  // Either field being nonzero makes the directory count as present, and a bad address is then
  // reported. The search for ".idata" by name is for an image with both fields zero, and it ends
  // silently when nothing usable is found.
  if (dd.virtual_address != 0 || dd.size != 0) {
    start = h.image_base + static_cast<uint64_t>(dd.virtual_address);
    section = pe_section_holding(handle, start);
    if (!section) {
      std::fprintf(stream, "\nThere is an import table, but the section containing it could not be found\n");
      return;
    }
    if (!(section->flags & VEK_SECF_CONTENTS)) {
      std::fprintf(stream, "\nThere is an import table in %s, but that section has no contents\n", section->name);
      return;
    }
  } else {
    section = vek_lookup_section(handle, ".idata");
    if (!section || !(section->flags & VEK_SECF_CONTENTS) || section->size == 0) return;
    start = section->vma;
  }
  std::fprintf(stream, "\nThere is an import table in %s at 0x%lx\n", section->name, (unsigned long)start);
  std::fprintf(stream, "\nThe Import Tables (interpreted %s section contents)\n", section->name);
  std::fprintf(stream,
               " vma:            Hint    Time      Forward  DLL       First\n"
               "                 Table   Stamp     Chain    Name      Thunk\n");
  pe_section_bytes idata;
  if (!idata.load(handle, section)) return;
  // Turns addresses relative to ImageBase into section offsets and back. With ImageBase
  // 0x140000000 and the section at 0x140003000, adj is 0x3000, so a stored 0x3050 means offset
  // 0x50.
  const uint64_t adj = section->vma - h.image_base;
  // The directory's size does not bound this walk; it ends at a null descriptor, at a bad DLL name
  // or at the end of the section.
  for (uint64_t i = start - section->vma; vek_fits(i, k_import_descriptor_size, idata.size);
       i += k_import_descriptor_size) {
    uint32_t hint_address = pe_u32_at(idata.data, idata.size, i);
    const uint32_t time_stamp = pe_u32_at(idata.data, idata.size, i + 4);
    const uint32_t forward = pe_u32_at(idata.data, idata.size, i + 8);
    const uint32_t dll_name = pe_u32_at(idata.data, idata.size, i + 12);
    const uint32_t first_thunk = pe_u32_at(idata.data, idata.size, i + 16);
    std::fprintf(stream, " %08lx\t", (unsigned long)(i + adj));
    std::fprintf(stream, "%08lx %08lx %08lx %08lx %08lx\n", (unsigned long)hint_address, (unsigned long)time_stamp,
                 (unsigned long)forward, (unsigned long)dll_name, (unsigned long)first_thunk);
    // A descriptor without either table ends the list. The test comes after the row is printed, so
    // the terminator shows in the listing too.
    if (hint_address == 0 && first_thunk == 0) break;
    const uint64_t name_offset = static_cast<uint64_t>(dll_name) - adj;
    // A DLL name outside this section ends the whole walk, not just this descriptor.
    if (dll_name < adj || name_offset >= idata.size) break;
    std::fprintf(stream, "\n\tDLL Name: ");
    pe_print_safe_text(stream, reinterpret_cast<const char *>(idata.data + name_offset), idata.size - name_offset - 1);
    std::fprintf(stream, "\n");
    // Without a hint table the names are read through the first thunks. The two addresses then
    // match, which also turns off the Bound-To column. The row above has already shown the stored
    // zero.
    if (hint_address == 0) hint_address = first_thunk;
    const uint64_t hint_offset = static_cast<uint64_t>(hint_address) - adj;
    // The hint table must lie in this section; if it does not, the thunks are skipped and the walk
    // goes on to the next descriptor.
    if (hint_address >= adj && hint_offset < idata.size) {
      std::fprintf(stream, "\tvma:     Ordinal  Hint  Member-Name  Bound-To\n");
      pe_print_import_thunks(handle, stream, idata, adj, hint_offset, hint_address, first_thunk, time_stamp);
    } else {
      std::fprintf(stream, "\n");
    }
    if (!vek_fits(i, 2 * k_import_descriptor_size, idata.size)) break;
  }
}

void pe_print_exports(vek *handle, FILE *stream, const pe_private_data *pe) {
  const pe_internal_image_header &h = pe->optional_header;
  const pe_internal_data_directory &dd = h.data_directory[0];
  vek_section_record *section = nullptr;
  uint64_t address = 0;
  uint64_t size = 0;
  // An image with both fields zero is searched for ".edata" by name, and that section's full size
  // then stands in for the directory size.
  if (dd.virtual_address != 0 || dd.size != 0) {
    address = h.image_base + static_cast<uint64_t>(dd.virtual_address);
    section = pe_section_holding(handle, address);
    if (!section) {
      std::fprintf(stream, "\nThere is an export table, but the section containing it could not be found\n");
      return;
    }
    size = static_cast<uint64_t>(dd.size);
  } else {
    section = vek_lookup_section(handle, ".edata");
    if (!section || section->size == 0) return;
    address = section->vma;
    size = section->size;
  }
  // Checked before any field is read, since the fixed header alone takes 40 bytes.
  if (size < k_export_directory_size) {
    std::fprintf(stream, "\nThere is an export table in %s, but it is too small (%d)\n", section->name, (int)size);
    return;
  }
  const uint64_t offset = address - section->vma;
  // Tests the range against the file's length as well as the section, so a section that claims
  // more than the file holds is refused before it is loaded.
  if (!pe_section_range_readable(handle, section, offset, size)) {
    std::fprintf(stream, "\nThere is an export table in %s, but contents cannot be read\n", section->name);
    return;
  }
  std::fprintf(stream, "\nThere is an export table in %s at 0x%lx\n", section->name, (unsigned long)address);
  pe_section_bytes bytes;
  if (!bytes.load(handle, section)) return;
  // The directory and every table it names must lie in its SIZE bytes.
  const unsigned char *d = bytes.data + offset;
  // The directory's own address relative to ImageBase. Subtracting it from a stored address gives
  // an offset from d: with base 0x5000, a name at 0x5064 starts at d + 0x64.
  const uint64_t base = address - h.image_base;
  const uint32_t flags = pe_u32_at(d, size, 0);
  const uint32_t stamp = pe_u32_at(d, size, 4);
  const uint16_t major = pe_u16_at(d, size, 8);
  const uint16_t minor = pe_u16_at(d, size, 10);
  const uint32_t name = pe_u32_at(d, size, 12);
  const uint32_t ordinal_base = pe_u32_at(d, size, 16);
  const uint32_t address_count = pe_u32_at(d, size, 20);
  const uint32_t name_count = pe_u32_at(d, size, 24);
  const uint32_t address_table = pe_u32_at(d, size, 28);
  const uint32_t name_table = pe_u32_at(d, size, 32);
  const uint32_t ordinal_table = pe_u32_at(d, size, 36);

  std::fprintf(stream, "\nThe Export Tables (interpreted %s section contents)\n\n", section->name);
  std::fprintf(stream, "Export Flags \t\t\t%lx\n", (unsigned long)flags);
  std::fprintf(stream, "Time/Date stamp \t\t%lx\n", (unsigned long)stamp);
  std::fprintf(stream, "Major/Minor \t\t\t%d/%d\n", (int)(int16_t)major, (int)(int16_t)minor);
  std::fprintf(stream, "Name \t\t\t\t");
  pe_print_addr(handle, stream, name);
  // The order matters: the first test keeps the unsigned subtraction from wrapping. The name must
  // start within the directory, and the remaining bytes limit how much of it prints.
  if (name >= base && name - base < size) {
    std::fprintf(stream, " ");
    pe_print_safe_text(stream, reinterpret_cast<const char *>(d + (name - base)), size - (name - base));
    std::fprintf(stream, "\n");
  } else {
    std::fprintf(stream, "(outside .edata section)\n");
  }
  std::fprintf(stream, "Ordinal Base \t\t\t%ld\n", (long)ordinal_base);
  std::fprintf(stream, "Number in:\n");
  std::fprintf(stream, "\tExport Address Table \t\t%08lx\n", (unsigned long)address_count);
  std::fprintf(stream, "\t[Name Pointer/Ordinal] Table\t%08lx\n", (unsigned long)name_count);
  std::fprintf(stream, "Table Addresses\n");
  std::fprintf(stream, "\tExport Address Table \t\t");
  pe_print_addr(handle, stream, address_table);
  std::fprintf(stream, "\n\tName Pointer Table \t\t");
  pe_print_addr(handle, stream, name_table);
  std::fprintf(stream, "\n\tOrdinal Table \t\t\t");
  pe_print_addr(handle, stream, ordinal_table);
  std::fprintf(stream, "\n");

  std::fprintf(stream, "\nExport Address Table -- Ordinal Base %ld\n", (long)ordinal_base);
  std::fprintf(stream, "\t          Ordinal  Address  Type\n");
  const uint64_t eat = static_cast<uint64_t>(address_table) - base;
  // Widened before the multiplication, because a count of 0x40000000 would wrap to 0 in 32 bits.
  const uint64_t eat_bytes = static_cast<uint64_t>(address_count) * 4;
  // eat_bytes is compared with size first so that the last subtraction cannot wrap. The table must
  // also leave 4 bytes after it: with size 0x100 and eat 0x28, 53 entries (0xd4 bytes) pass and 54
  // do not.
  if (address_table < base || eat >= size || eat_bytes > size || size - eat_bytes < eat + 4) {
    std::fprintf(stream, "\tInvalid Export Address Table rva (0x%lx) or entry count (0x%lx)\n",
                 (unsigned long)address_table, (unsigned long)address_count);
  } else {
    for (uint64_t i = 0; i < address_count; ++i) {
      const uint32_t member = pe_u32_at(d, size, eat + i * 4);
      // A zero address is an unused ordinal. It is skipped, but i still advances, so the entries
      // after it keep their numbers.
      if (member == 0) continue;
      const uint64_t distance = static_cast<uint64_t>(member) - base;
      // An address within the directory itself is not code or data but a string naming an export
      // of another DLL, so its text is printed as a forwarder.
      if (member < base || distance > size) {
        // Shows the table index and then the public ordinal: index 3 with ordinal base 1 prints as
        // 3 and 4.
        std::fprintf(stream, "\t[%4ld] +base[%4ld] %08lx %s\n", (long)i, (long)(i + ordinal_base),
                     (unsigned long)member, "Export RVA");
      } else {
        std::fprintf(stream, "\t[%4ld] +base[%4ld] %08lx %s -- ", (long)i, (long)(i + ordinal_base),
                     (unsigned long)member, "Forwarder RVA");
        if (distance < size) pe_print_safe_text(stream, reinterpret_cast<const char *>(d + distance), size - distance);
        std::fprintf(stream, "\n");
      }
    }
  }

  std::fprintf(stream, "\n[Ordinal/Name Pointer] Table -- Ordinal Base %ld\n", (long)ordinal_base);
  std::fprintf(stream, "\t          Ordinal   Hint Name\n");
  // Both ends are computed in 64 bits, so a huge name_count gives a large end that fails the tests
  // below instead of wrapping to a small one.
  const uint64_t names_end = static_cast<uint64_t>(name_table) + static_cast<uint64_t>(name_count) * 4;
  const uint64_t ordinals_end = static_cast<uint64_t>(ordinal_table) + static_cast<uint64_t>(name_count) * 2;
  // The start is tested before the end so that the subtraction works on values at or above base. A
  // table must end before the last byte of the directory's range.
  if (name_table < base || names_end - base >= size) {
    std::fprintf(stream, "\tInvalid Name Pointer Table rva (0x%lx) or entry count (0x%lx)\n",
                 (unsigned long)name_table, (unsigned long)name_count);
  } else if (ordinal_table < base || ordinals_end - base >= size) {
    std::fprintf(stream, "\tInvalid Ordinal Table rva (0x%lx) or entry count (0x%lx)\n",
                 (unsigned long)ordinal_table, (unsigned long)name_count);
  } else {
    const uint64_t npt = name_table - base;
    const uint64_t ot = ordinal_table - base;
    for (uint64_t i = 0; i < name_count; ++i) {
      // The name and ordinal tables run in parallel: entry i of one belongs to entry i of the
      // other. The stored ordinal is an index into the address table, so ordinal_base is added
      // when printing.
      const uint16_t ordinal = pe_u16_at(d, size, ot + i * 2);
      const uint32_t name_address = pe_u32_at(d, size, npt + i * 4);
      const uint64_t at = static_cast<uint64_t>(name_address) - base;
      if (name_address >= base && at < size) {
        std::fprintf(stream, "\t[%4ld] +base[%4ld]  %04lx ", (long)ordinal, (long)(ordinal + ordinal_base), (long)i);
        pe_print_safe_text(stream, reinterpret_cast<const char *>(d + at), size - at);
        std::fprintf(stream, "\n");
      } else {
        // A bad name address affects this row alone; the names after it are still listed.
        std::fprintf(stream, "\t[%4ld] +base[%4ld]  %04lx <corrupt offset: %lx>\n", (long)ordinal,
                     (long)(ordinal + ordinal_base), (long)i, (unsigned long)name_address);
      }
    }
  }
}

// Finds the table by the section name ".reloc", not through the data directory, and prints nothing
// when there is no such section with contents.
void pe_print_base_relocs(vek *handle, FILE *stream) {
  vek_section_record *section = vek_lookup_section(handle, ".reloc");
  if (!section || section->size == 0 || !(section->flags & VEK_SECF_CONTENTS)) return;
  std::fprintf(stream, "\n\nPE File Base Relocations (interpreted .reloc section contents)\n");
  pe_section_bytes bytes;
  if (!bytes.load(handle, section)) return;
  uint64_t i = 0;
  // Each block starts with an 8-byte header, the page address and the block size, followed by
  // 16-bit entries.
  while (vek_fits(i, 8, bytes.size)) {
    const uint32_t page = pe_u32_at(bytes.data, bytes.size, i);
    const uint32_t block_size = pe_u32_at(bytes.data, bytes.size, i + 4);
    // A zero size ends the walk.
    if (block_size == 0) break;
    // The count excludes the header: a 12-byte block holds (12 - 8) / 2 = 2 entries.
    std::fprintf(stream, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n",
                 (unsigned long)page, (long)block_size, (unsigned long)block_size,
                 ((long)block_size - 8) / 2);
    // A block that claims to run past the section is cut at the section's end, so the entries
    // present are still listed.
    const uint64_t end = bytes.size - i < block_size ? bytes.size : i + block_size;
    int j = 0;
    for (uint64_t e = i + 8; e + 2 <= end; e += 2, ++j) {
      const uint16_t entry = pe_u16_at(bytes.data, bytes.size, e);
      // The low 12 bits are an offset in the page and the top 4 the type. 0xa010 on page 0x1000 is
      // type 10, DIR64, at 0x1010.
      const uint32_t offset = entry & 0xfff;
      uint32_t type = entry >> 12;
      // Four bits reach 15 but the table has 13 rows, so larger types share the last one.
      if (type > 12) type = 12;
      std::fprintf(stream, "\treloc %4d offset %4x [%4lx] %s", j, offset, (unsigned long)(page + offset),
                   pe_base_reloc_names[type]);
      // A HIGHADJ entry is followed by a parameter word. It is consumed here so that it is not
      // decoded as a fixup of its own, and j counts it because it fills an entry slot.
      if (type == 4 && e + 4 <= end) {
        e += 2;
        ++j;
        std::fprintf(stream, " (%4x)", pe_u16_at(bytes.data, bytes.size, e));
      }
      std::fprintf(stream, "\n");
    }
    // Sizes below 10 hold no full entry, so the walk moves past the header alone. The step is at
    // least 8, which means a tiny size cannot stall the loop.
    i += block_size < 10 ? 8 : block_size;
  }
}

}  // namespace

// Stops at a zero byte or after max bytes, testing the limit before reading. A control character
// becomes a caret and a letter: 0x0a prints as ^J. Bytes from 0x80 up pass through unchanged.
void pe_print_safe_text(FILE *stream, const char *text, uint64_t max) {
  for (uint64_t i = 0; i < max && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      std::putc('^', stream);
      std::putc(c + 0x40, stream);
    } else {
      std::putc(c, stream);
    }
  }
}

// Takes an absolute address, with ImageBase already added. The first match in list order wins, and
// a section of size 0 never matches. The lower bound is tested first so that the subtraction
// cannot wrap.
vek_section_record *pe_section_holding(vek *handle, uint64_t address) {
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (address >= s->vma && address - s->vma < s->size) return s;
  return nullptr;
}

bool pe_section_range_readable(vek *handle, vek_section_record *section, uint64_t offset, uint64_t size) {
  if (!(section->flags & VEK_SECF_CONTENTS) || !vek_fits(offset, size, section->size)) return false;
  const uint64_t file_size = vek_size_limit(handle);
  // A limit of 0 is taken as an unknown file length, so the section check alone decides.
  if (file_size == 0) return true;
  // The first test already bounded offset + size by the section's size. What remains is whether
  // that end, counted from the section's place in the file, lies within the file.
  return vek_fits(section->file_offset, offset + size, file_size);
}

// Returns true even when there is no PE data or a table is corrupt; problems in the tables appear
// as text in the listing, not as a failure.
bool pe_print_private_header(vek *handle, FILE *stream) {
  const pe_private_data *pe = pe_data(handle);
  if (!pe) return true;
  const uint32_t characteristics = pe->characteristics_read;
  std::fprintf(stream, "\nCharacteristics 0x%x\n", characteristics);
  for (const pe_bit_name &row : k_file_characteristics)
    if (characteristics & row.bit) std::fprintf(stream, "\t%s\n", row.text);
  pe_print_time_stamp(handle, stream, pe);
  pe_print_optional_header(handle, stream, pe->optional_header);
  pe_print_imports(handle, stream, pe);
  pe_print_exports(handle, stream, pe);
  // Goes through the target's hooks because the layout of function table entries depends on the
  // machine.
  coff_hooks_of(handle)->print_function_table(handle, stream);
  pe_print_base_relocs(handle, stream);
  pe_print_debug_directory(handle, stream);
  pe_print_rsrc_section(handle, stream);
  return true;
}

bool pe_x64_print_private_header_data(vek *handle, FILE *stream) { return pe_print_private_header(handle, stream); }
