// Carrying the PE private data of an image over to its copy (Microsoft "PE
// Format"): the DLL flag, the large-address-aware characteristic, the DOS
// stub, whether relocations were stripped, each section's virtual size and
// characteristics, and the file offsets recorded in the debug directory,
// which move with the section data of the copy.
//
// Trap: the debug directory lives inside a section's contents, so its
// entries are corrected in the output section's bytes and written back
// through the section writer; a directory that runs past its section is
// refused rather than read beyond it.
#include <cstdlib>
#include <cstring>

#include "vek/coff/coff.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

struct pe_address_probe {
  uint64_t address;
};

bool pe_both_coff(const vek *in, const vek *out) {
  return in->target && out->target && in->target->format_family == VEK_FLAVOUR_COFF &&
         out->target->format_family == VEK_FLAVOUR_COFF && in->format_data && out->format_data;
}

vek_section_record *pe_section_for_address(vek *handle, uint64_t address) {
  pe_address_probe probe{address};
  return vek_section_find_first(handle, pe_section_holding_address, &probe);
}

}  // namespace

bool pe_section_holding_address(vek *, vek_section_record *section, void *data) {
  const uint64_t address = static_cast<const pe_address_probe *>(data)->address;
  return address >= section->vma && address - section->vma < section->size;
}

bool pe_copy_private_header_data(vek *input, vek *output) {
  if (!pe_both_coff(input, output)) return true;
  pe_private_data *in = pe_data(input);
  pe_private_data *out = pe_data(output);
  out->is_dll = in->is_dll;
  if (!out->writes_reloc_section) {
    out->optional_header.data_directory[5].virtual_address = 0;
    out->optional_header.data_directory[5].size = 0;
  }
  if (!in->writes_reloc_section && !(in->characteristics_read & COFF_F_RELOCS_STRIPPED)) out->relocs_kept = 1;
  std::memcpy(out->dos_stub, in->dos_stub, sizeof out->dos_stub);

  const pe_internal_data_directory &dd = out->optional_header.data_directory[PE_DEBUG_DIRECTORY];
  if (dd.size == 0) return true;
  const uint64_t size = static_cast<uint64_t>(dd.size);
  const uint64_t base = out->optional_header.image_base;
  const uint64_t address = base + static_cast<uint64_t>(dd.virtual_address);
  vek_section_record *section = pe_section_for_address(output, address + size - 1);
  if (!section) return true;
  if (address < section->vma || section->vma + section->size - address < size) {
    _vek_report_error("%pB: Data Directory (%lx bytes at %lx) extends across section boundary at %lx", output,
                      static_cast<unsigned long>(size), static_cast<unsigned long>(address),
                      static_cast<unsigned long>(section->vma));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  unsigned char *data = nullptr;
  if (!(section->flags & VEK_SECF_CONTENTS) || !vek_malloc_and_get_section(output, section, &data)) {
    _vek_report_error("%pB: failed to read debug data section", output);
    if (!(section->flags & VEK_SECF_CONTENTS)) vek_set_error(VEK_ERR_NO_CONTENTS);
    std::free(data);
    return false;
  }
  const uint64_t start = address - section->vma;
  constexpr uint64_t k_entry = sizeof(pe_debug_directory_disk);
  for (uint64_t i = 0; size >= k_entry && i < size / k_entry; ++i) {
    unsigned char *raw = data + start + i * k_entry;
    pe_internal_debug_entry e;
    pe_debug_entry_decode(output, raw, &e);
    if (e.address_of_raw_data == 0) continue;
    vek_section_record *holder = pe_section_for_address(output, base + e.address_of_raw_data);
    if (!holder) continue;
    e.pointer_to_raw_data = base + e.address_of_raw_data - holder->vma + holder->file_offset;
    pe_debug_entry_encode(output, &e, raw);
  }
  const bool ok = vek_section_put_bytes(output, section, data, 0, section->size);
  std::free(data);
  if (!ok) {
    _vek_report_error("failed to update file offsets in debug directory");
    return false;
  }
  return true;
}

bool pe_x64_copy_private_data(vek *input, vek *output) {
  if (pe_both_coff(input, output) && (pe_data(input)->characteristics_read & COFF_F_LARGE_ADDRESS_AWARE))
    pe_data(output)->characteristics_read |= COFF_F_LARGE_ADDRESS_AWARE;
  return pe_copy_private_header_data(input, output);
}

bool pe_copy_section_private_data(vek *input, vek_section_record *input_section, vek *output,
                                  vek_section_record *output_section) {
  if (!pe_both_coff(input, output)) return true;
  const pe_section_data *from = input_section->format_data ? pe_section_data_of(input_section) : nullptr;
  if (!from) return true;
  auto *d = coff_section_data_of(output_section);
  if (!d) {
    d = coff_pool_new<coff_section_data>(output);
    if (!d) return false;
    output_section->format_data = d;
  }
  if (!d->target_data) {
    d->target_data = coff_pool_new<pe_section_data>(output);
    if (!d->target_data) return false;
  }
  d->target_data->virtual_size = from->virtual_size;
  d->target_data->characteristics = from->characteristics;
  return true;
}
