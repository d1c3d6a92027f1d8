// Executable PE images among the inputs of a COFF link. A linked image
// keeps no COFF relocations: its code reaches its other sections by fixed
// displacements, and its data directories and .pdata entries hold RVAs, so
// no section of it can move to another RVA. What the image does describe is
// where it holds absolute addresses: its base relocations (PE format, "The
// .reloc Section (Image Only)"), which let it follow a new image base.
//
// Traps: base relocation blocks are read through the bounded reader; a
// block shorter than its header or longer than the table, and a site that
// runs past its section, make the link fail as corrupt rather than being
// skipped; padding entries (type 0) are passed over.
#include "vek/coff/coff-link.h"

#include <vector>

#include "util/reader.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr uint32_t k_base_reloc_directory = 5;
constexpr unsigned k_rel_absolute = 0;  // IMAGE_REL_BASED_ABSOLUTE: padding
constexpr unsigned k_rel_highlow = 3;   // IMAGE_REL_BASED_HIGHLOW: 32 bits
constexpr unsigned k_rel_dir64 = 10;    // IMAGE_REL_BASED_DIR64: 64 bits

bool image_section_linked(const vek_section_record *s) {
  return (s->state & VEK_SECST_LINKER_MARK) && s->out_section && !vek_is_absolute_section(s->out_section);
}

uint64_t image_base_of(vek *h) {
  return coff_data(h)->is_pe ? pe_data(h)->optional_header.image_base : 0;
}

// The input section holding RVA, or null.
vek_section_record *image_section_at(vek *input, uint64_t rva) {
  const uint64_t base = image_base_of(input);
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if (s->vma - base <= rva && rva - (s->vma - base) < s->size) return s;
  return nullptr;
}

}  // namespace

bool _vek_pe_check_image_input(vek *output, vek *input, int64_t *rebase) {
  *rebase = 0;
  if (!(input->file_flags & VEK_FILE_EXEC_P) || !coff_data(input)->is_pe) return true;
  // An image linked with its COFF relocations kept is linked as an object.
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if (image_section_linked(s) && s->reloc_total != 0) return true;
  const uint64_t in_base = image_base_of(input);
  const uint64_t out_base = image_base_of(output);
  for (vek_section_record *s = input->first_section; s; s = s->next) {
    if (!image_section_linked(s) || !(s->flags & VEK_SECF_ALLOC)) continue;
    const uint64_t from = s->vma - in_base;
    const uint64_t to = s->out_section->vma + s->out_offset - out_base;
    if (from == to) continue;
    _vek_report_error("%pB: cannot move section `%pA' of an executable image from RVA %#lx to %#lx: "
                      "an image keeps no relocations for its contents",
                      input, s, (unsigned long)from, (unsigned long)to);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (in_base == out_base) return true;
  const pe_internal_data_directory &dir = pe_data(input)->optional_header.data_directory[k_base_reloc_directory];
  if (dir.size == 0 && (pe_data(input)->characteristics_read & COFF_F_RELOCS_STRIPPED)) {
    _vek_report_error("%pB: cannot move an executable image from base %#lx to %#lx: its base relocations "
                      "were stripped",
                      input, (unsigned long)in_base, (unsigned long)out_base);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  *rebase = (int64_t)(out_base - in_base);
  return true;
}

bool _vek_pe_rebase_image_section(vek *input, vek_section_record *section, unsigned char *contents,
                                  int64_t rebase) {
  const pe_internal_data_directory &dir = pe_data(input)->optional_header.data_directory[k_base_reloc_directory];
  if (rebase == 0 || dir.size <= 0) return true;
  const uint64_t table_rva = (uint64_t)dir.virtual_address;
  const uint64_t table_size = (uint64_t)dir.size;
  vek_section_record *holder = image_section_at(input, table_rva);
  const uint64_t holder_rva = holder ? holder->vma - image_base_of(input) : 0;
  if (!holder || !vek_fits(table_rva - holder_rva, table_size, holder->size)) {
    _vek_report_error("%pB: base relocation table at RVA %#lx (%#lx bytes) lies outside the image's sections",
                      input, (unsigned long)table_rva, (unsigned long)table_size);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  std::vector<unsigned char> table(table_size);
  if (!vek_section_get_bytes(input, holder, table.data(), table_rva - holder_rva, table_size)) return false;

  const uint64_t start = section->vma - image_base_of(input);
  vek_reader r = vek_reader_make(table.data(), table.size(), false);
  while (!vek_reader_at_end(&r)) {
    const uint64_t block_at = r.off;
    const uint32_t page = vek_reader_u32(&r);
    const uint32_t block_size = vek_reader_u32(&r);
    if (r.failed || block_size < 8 || !vek_fits(block_at, block_size, table.size())) {
      _vek_report_error("%pB: corrupt base relocation block at offset %#lx of the table", input,
                        (unsigned long)block_at);
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    vek_reader entries = vek_reader_sub(&r, r.off, block_at + block_size);
    vek_reader_seek(&r, block_at + block_size);
    while (vek_reader_left(&entries) >= 2) {
      const uint16_t e = vek_reader_u16(&entries);
      const unsigned type = e >> 12;
      const uint64_t site = (uint64_t)page + (e & 0xfff);
      if (type == k_rel_absolute || site < start || site - start >= section->size) continue;
      const unsigned width = type == k_rel_dir64 ? 8 : type == k_rel_highlow ? 4 : 0;
      if (width == 0) {
        _vek_report_error("%pB: base relocation of type %u at RVA %#lx is not supported", input, type,
                          (unsigned long)site);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      if (!vek_fits(site - start, width, section->size)) {
        _vek_report_error("%pB: base relocation at RVA %#lx runs past section `%pA'", input, (unsigned long)site,
                          section);
        vek_set_error(VEK_ERR_BAD_VALUE);
        return false;
      }
      unsigned char *at = contents + (site - start);
      if (width == 8)
        vek_write_le64(vek_read_le64(at) + (uint64_t)rebase, at);
      else
        vek_write_le32((vek_read_le32(at) + (uint64_t)rebase) & 0xffffffffu, at);
    }
  }
  return true;
}
