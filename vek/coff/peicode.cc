// Recognising an x86-64 PE image (Microsoft "PE Format"): the DOS header,
// the PE signature, the COFF file header and the PE32+ optional header, the
// repair of harmless header faults, the handle's PE private data, the
// architecture, and the build ID taken from the first CodeView record of the
// debug directory.
//
// Recognition reads the headers and the section table only; section
// contents are touched when the debug directory is followed, and then only
// the directory's own bytes and the CodeView record. Alignments that are
// not powers of two and a data-directory count above 16 are reported and
// mended, never refused.
#include <cstring>

#include "vek/coff/coff.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// A failed seek or read: a system-call error stays, anything else becomes
// "file in wrong format".
vek_cleanup_fn pe_io_failure() {
  if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

vek_cleanup_fn pe_wrong_format() {
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

bool pe_read_exact(vek *handle, void *buffer, uint64_t count) {
  return vek_io_read(buffer, count, handle) == static_cast<int64_t>(count);
}

uint32_t pe_lowest_bit(uint32_t v) { return v & (~v + 1); }

bool pe_power_of_two(uint32_t v) { return (v & (v - 1)) == 0; }

// Header faults that do not stop the image from being read.
void pe_mend_optional_header(vek *handle, pe_internal_image_header *h) {
  uint32_t sa = h->section_alignment;
  if (!pe_power_of_two(sa) || (sa & 0x80000000u)) {
    _vek_report_error("%pB: adjusting invalid SectionAlignment", handle);
    sa = pe_lowest_bit(sa);
    if (sa == 0x80000000u) sa = 0x40000000u;
    h->section_alignment = sa;
  }
  uint32_t fa = h->file_alignment;
  // A SectionAlignment of 0 sets no bound on FileAlignment.
  if (!pe_power_of_two(fa) || (sa != 0 && fa > sa)) {
    _vek_report_error("%pB: adjusting invalid FileAlignment", handle);
    fa = pe_lowest_bit(fa);
    if (sa != 0 && fa > sa) fa = sa;
    h->file_alignment = fa;
  }
  if (h->number_of_rva_and_sizes > PE_DATA_DIRECTORIES) _vek_report_error("%pB: invalid NumberOfRvaAndSizes", handle);
}

// The first CodeView entry of the debug directory gives the build ID.
void pe_read_build_id(vek *handle) {
  pe_private_data *pe = pe_data(handle);
  const pe_internal_data_directory &dd = pe->optional_header.data_directory[PE_DEBUG_DIRECTORY];
  if (dd.size == 0) return;
  const uint64_t size = static_cast<uint64_t>(dd.size);
  const uint64_t address = pe->optional_header.image_base + static_cast<uint64_t>(dd.virtual_address);
  vek_section_record *section = nullptr;
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (address >= s->vma && address - s->vma < s->size) {
      section = s;
      break;
    }
  if (!section || !(section->flags & VEK_SECF_CONTENTS)) return;
  const uint64_t start = address - section->vma;
  if (section->size - start < size) {
    _vek_report_error("%pB: error: debug data ends beyond end of debug directory", handle);
    return;
  }
  // The directory is read in blocks of entries, so a huge directory costs
  // reads, not memory.
  constexpr uint64_t k_entry = sizeof(pe_debug_directory_disk);
  constexpr uint64_t k_block = 64;
  unsigned char buffer[k_entry * k_block];
  const uint64_t count = size / k_entry;
  for (uint64_t first = 0; first < count; first += k_block) {
    const uint64_t n = count - first < k_block ? count - first : k_block;
    if (!vek_section_get_bytes(handle, section, buffer, start + first * k_entry, n * k_entry)) return;
    for (uint64_t i = 0; i < n; ++i) {
      pe_internal_debug_entry e;
      pe_debug_entry_decode(handle, buffer + i * k_entry, &e);
      if (e.type != PE_DEBUG_TYPE_CODEVIEW) continue;
      pe_codeview_info info;
      if (!pe_read_codeview_record(handle, e.pointer_to_raw_data, e.size_of_data, &info, nullptr)) return;
      auto *id = static_cast<vek_build_id *>(vek_pool_alloc(handle, sizeof(vek_build_id) + info.signature_length));
      if (!id) return;
      id->length = info.signature_length;
      std::memcpy(id->bytes, info.signature, info.signature_length);
      handle->build_id = id;
      return;
    }
  }
}

// An import-library member starts with Sig1 0 and Sig2 0xffff.
bool pe_import_member_start(const unsigned char *start) {
  return vek_read_le32(start) == 0xffff0000u && vek_read_le16(start + 4) == 0;
}

}  // namespace

bool pe_x64_image_lead(vek *, const unsigned char *head, size_t length) {
  return (length >= 6 && pe_import_member_start(head)) || (length >= 2 && vek_read_le16(head) == PE_DOS_MAGIC);
}

vek_cleanup_fn pe_x64_recognise_image(vek *handle) {
  unsigned char start[6];
  if (!pe_read_exact(handle, start, sizeof start)) return pe_io_failure();
  // An import-library member is never a core file, so the core probe
  // passes it by without a word.
  if (pe_import_member_start(start))
    return handle->format == VEK_FORMAT_CORE ? pe_wrong_format() : pe_ILF_build(handle);

  unsigned char dos[128];
  if (vek_io_seek(handle, 0, SEEK_SET) != 0 || !pe_read_exact(handle, dos, sizeof dos)) return pe_io_failure();
  auto dos_header = coff_load_record<pe_dos_header_disk>(dos);
  if (coff_get(dos_header.e_magic) != PE_DOS_MAGIC) return pe_wrong_format();

  unsigned char signature[sizeof(pe_signature_header_disk)];
  if (vek_io_seek(handle, coff_get(dos_header.e_lfanew), SEEK_SET) != 0 ||
      !pe_read_exact(handle, signature, sizeof signature))
    return pe_io_failure();
  if (vek_read_le32(signature) != PE_SIGNATURE) return pe_wrong_format();

  const coff_target_hooks *hooks = coff_hooks_of(handle);
  coff_internal_file_header header{};
  hooks->file_header_in(handle, signature, &header);
  if (!hooks->format_acceptable(handle, &header) || header.optional_header_size > hooks->optional_header_size)
    return pe_wrong_format();
  std::memcpy(header.dos_stub, dos + 64, sizeof header.dos_stub);

  pe_internal_optional_header optional{};
  const bool have_optional = header.optional_header_size != 0;
  if (have_optional) {
    const uint64_t file_size = vek_size_limit(handle);
    if (file_size != 0 && file_size < header.optional_header_size) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return nullptr;
    }
    // A shorter optional header reads as if padded with zeros.
    unsigned char raw[sizeof(pe_optional_header_disk)] = {};
    if (!pe_read_exact(handle, raw, header.optional_header_size)) return pe_io_failure();
    hooks->optional_header_in(handle, raw, &optional);
    pe_mend_optional_header(handle, &optional.pe);
  }

  vek_cleanup_fn cleanup =
      coff_read_object(handle, header.section_count, &header, have_optional ? &optional : nullptr);
  if (!cleanup) return nullptr;
  if (have_optional) pe_read_build_id(handle);
  return cleanup;
}

bool pe_x64_make_object(vek *handle) {
  auto *pe = coff_pool_new<pe_private_data>(handle);
  if (!pe) return false;
  handle->format_data = pe;
  pe->coff.is_pe = true;
  pe->needs_base_reloc = pe_x64_needs_base_reloc;
  std::memcpy(pe->dos_stub, pe_default_dos_stub, sizeof pe->dos_stub);
  pe->coff.long_section_names = coff_hooks_of(handle)->long_section_names_default;
  return true;
}

void *pe_x64_make_object_from_header(vek *handle, const coff_internal_file_header *header,
                                     const pe_internal_optional_header *optional) {
  if (!pe_x64_make_object(handle)) return nullptr;
  pe_private_data *pe = pe_data(handle);
  const coff_target_hooks *hooks = coff_hooks_of(handle);
  coff_object_data &c = pe->coff;
  c.symtab_offset = header->symbol_table_offset;
  c.base_type_mask = 15;
  c.base_type_shift = 4;
  c.derived_type_mask = 0x30;
  c.derived_type_shift = 2;
  c.symbol_entry_size = hooks->symbol_entry_size;
  c.aux_entry_size = hooks->aux_entry_size;
  c.line_entry_size = hooks->line_number_entry_size;
  c.timestamp = header->time_stamp;
  c.raw_entry_count = header->symbol_count;
  c.index_map_size = static_cast<int32_t>(header->symbol_count);
  pe->characteristics_read = header->characteristics;
  if (header->characteristics & COFF_F_DLL) pe->is_dll = 1;
  if (!(header->characteristics & COFF_F_DEBUG_STRIPPED)) handle->file_flags |= VEK_FILE_HAS_DEBUG;
  if (optional) pe->optional_header = optional->pe;
  std::memcpy(pe->dos_stub, header->dos_stub, sizeof pe->dos_stub);
  return pe;
}

bool pe_x64_machine_accepted(vek *, const coff_internal_file_header *header) {
  switch (header->machine) {
    case 0x8664:  // AMD64
    case 0xc020:
    case 0x2ba0:
    case 0xfd1d:
    case 0x9ff7:
      return true;
    default:
      return false;
  }
}

bool pe_x64_arch_from_machine(vek *handle, const coff_internal_file_header *header) {
  if (pe_x64_machine_accepted(handle, header))
    _vek_lookup_and_set_arch(handle, VEK_ARCH_I386, VEK_MACH_X86_64);
  else
    _vek_lookup_and_set_arch(handle, 1, 0);
  return true;
}

bool pe_x64_set_arch_mach(vek *handle, uint32_t arch, uint64_t machine) {
  if (!_vek_lookup_and_set_arch(handle, arch, machine)) return false;
  if (arch == VEK_ARCH_UNKNOWN) return true;
  return vek_arch_of(handle) == VEK_ARCH_I386;
}
