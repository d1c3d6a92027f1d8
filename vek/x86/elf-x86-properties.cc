// x86 processor-specific GNU properties (.note.gnu.property): reading.
//
// The x86-64 psABI gives every x86 property a 4-byte payload in both ELF
// classes; a different size means the note is damaged. Properties of the
// same type that appear twice are OR-ed together, as the generic reader
// merges repeated AND/OR properties.
#include <cstdint>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/reader.h"
#include "vek/x86/elf-x86-link.h"

namespace {

constexpr uint32_t x86_property_lo = 0xc0000000;
constexpr uint32_t x86_property_hi = 0xc0017fff;

}  // namespace

uint32_t _vek_x86_elf_read_gnu_property(vek *file, uint32_t type, const unsigned char *data, uint32_t size) {
  if (type < x86_property_lo || type > x86_property_hi) return GNU_PROPERTY_KIND_IGNORED;
  if (size != 4) {
    _vek_report_error("error: %pB: <corrupt x86 property (0x%x) size: 0x%x>", file, type, size);
    return GNU_PROPERTY_KIND_CORRUPT;
  }
  gnu_property_rec *prop = _vek_elf_get_property(file, type, size);
  if (!prop) return GNU_PROPERTY_KIND_CORRUPT;
  vek_reader r = vek_reader_make(data, size, vek_header_big_endian(file));
  prop->prop_number |= vek_reader_u32(&r);
  prop->prop_kind = GNU_PROPERTY_KIND_NUMBER;
  return GNU_PROPERTY_KIND_NUMBER;
}
