// x86 processor-specific GNU properties (.note.gnu.property): reading.
//
// The x86-64 psABI gives every x86 property a 4-byte payload in both ELF
// classes; a different size means the note is damaged. Properties of the
// same type that appear twice are OR-ed together, as the generic reader
// merges repeated AND/OR properties.
#include <cstdint>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"

namespace {

constexpr uint32_t x86_property_lo = 0xc0000000;
constexpr uint32_t x86_property_hi = 0xc0017fff;
constexpr uint32_t kind_ignored = 1;
constexpr uint32_t kind_corrupt = 2;
constexpr uint32_t kind_number = 4;

}  // namespace

uint32_t _vek_x86_elf_read_gnu_property(vek *file, uint32_t type, const unsigned char *data, uint32_t size) {
  if (type < x86_property_lo || type > x86_property_hi) return kind_ignored;
  if (size != 4) {
    _vek_report_error("error: %pB: <corrupt x86 property (0x%x) size: 0x%x>", file, type, size);
    return kind_corrupt;
  }
  gnu_property_rec *prop = _vek_elf_get_property(file, type, size);
  if (!prop) return kind_corrupt;
  prop->prop_number |= file->target->hdr_load_u32(data);
  prop->prop_kind = kind_number;
  return kind_number;
}
