// The per-section record of the COFF code, hung on a COFF section's
// format_data, and the PE record it carries. The library's %pA reads the
// COMDAT record from it to print a COMDAT section as "name[symbol]".
#ifndef VEK_COFF_COFF_SECTION_H
#define VEK_COFF_COFF_SECTION_H

#include <cstdint>
#include <type_traits>

struct coff_internal_reloc;
struct vek_section_record;

// The symbol that names a COMDAT section: its name (pool copy, stored after
// the record) and its index in the raw symbol table.
struct coff_comdat_record {
  const char *name;
  int64_t symbol_index;
};

// PE specifics of one section.
struct pe_section_data {
  uint64_t virtual_size;
  uint64_t characteristics;
};

struct coff_section_data {
  coff_internal_reloc *relocs;  // heap memory, or null
  bool keep_relocs;
  bool bias_saved;
  int64_t bias;
  uint64_t cached_offset;
  uint32_t cached_index;
  const char *cached_function;
  coff_comdat_record *comdat;
  int32_t cached_line_base;
  void *stab_info;
  pe_section_data *target_data;
};
static_assert(std::is_trivially_destructible_v<coff_section_data>);

// The COMDAT symbol name of SECTION of a COFF-family handle, or null.
inline const char *coff_section_comdat_name(const void *format_data) {
  const auto *d = static_cast<const coff_section_data *>(format_data);
  return d && d->comdat ? d->comdat->name : nullptr;
}

#endif
