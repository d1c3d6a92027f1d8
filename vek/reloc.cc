// The relocation engine: one relocated field read, checked and written from
// its description alone, and the relocation slots shared by formats.
//
// Traps: every shift is logical and done in 64 bits, and a mask of n bits is
// formed so that n = 64 gives all ones without a 64-bit shift. A field is
// only touched after vek_reloc_within_section has placed it inside its
// section; an overflowing value is still written, truncated to the write
// mask. Field sizes and overflow rules outside the documented sets can only
// come from a wrong static table and end the process.
#include "vek/reloc.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// 2^n - 1 for n in 0..64.
constexpr uint64_t reloc_low_mask(uint32_t n) { return n == 0 ? 0 : ((uint64_t(1) << (n - 1)) << 1) - 1; }

// ---------------------------------------------------------------------------
// Code names

struct reloc_code_label {
  // Doubles as the index into reloc_code_names, so it has to lie below VEK_RELOC_CODE_COUNT; a
  // larger one fails at compile time, when the table is built.
  vek_reloc_code code;
  const char *name;
};

// One list, expanded once through the macro passed as X. The order of entries is free because the
// name table is filled by code, not by position. A code left out of the list still compiles but
// has a null name.
#define VEK_RELOC_NAMED_CODES(X)                                                                               \
  X(64) X(32) X(26) X(16) X(14) X(8) X(64_PCREL) X(32_PCREL) X(24_PCREL) X(16_PCREL) X(12_PCREL) X(8_PCREL)    \
  X(32_SECREL) X(16_SECIDX) X(RVA) X(386_GOT32) X(386_PLT32) X(386_COPY) X(386_GLOB_DAT) X(386_JUMP_SLOT)      \
  X(386_RELATIVE) X(386_GOTOFF) X(386_GOTPC) X(386_TLS_TPOFF) X(386_TLS_IE) X(386_TLS_GOTIE) X(386_TLS_LE)    \
  X(386_TLS_GD) X(386_TLS_LDM) X(386_TLS_LDO_32) X(386_TLS_IE_32) X(386_TLS_LE_32) X(386_TLS_DTPMOD32)         \
  X(386_TLS_DTPOFF32) X(386_TLS_TPOFF32) X(386_TLS_GOTDESC) X(386_TLS_DESC_CALL) X(386_TLS_DESC)               \
  X(386_IRELATIVE) X(386_GOT32X) X(X86_64_GOT32) X(X86_64_PLT32) X(X86_64_COPY) X(X86_64_GLOB_DAT)             \
  X(X86_64_JUMP_SLOT) X(X86_64_RELATIVE) X(X86_64_GOTPCREL) X(X86_64_32S) X(X86_64_DTPMOD64)                   \
  X(X86_64_DTPOFF64) X(X86_64_TPOFF64) X(X86_64_TLSGD) X(X86_64_TLSLD) X(X86_64_DTPOFF32) X(X86_64_GOTTPOFF)   \
  X(X86_64_TPOFF32) X(X86_64_GOTOFF64) X(X86_64_GOTPC32) X(X86_64_GOT64) X(X86_64_GOTPCREL64)                  \
  X(X86_64_GOTPC64) X(X86_64_GOTPLT64) X(X86_64_PLTOFF64) X(X86_64_GOTPC32_TLSDESC) X(X86_64_TLSDESC_CALL)     \
  X(X86_64_TLSDESC) X(X86_64_IRELATIVE) X(X86_64_PC32_BND) X(X86_64_PLT32_BND) X(X86_64_GOTPCRELX)             \
  X(X86_64_REX_GOTPCRELX) X(X86_64_CODE_4_GOTPCRELX) X(X86_64_CODE_4_GOTTPOFF)                                 \
  X(X86_64_CODE_4_GOTPC32_TLSDESC) X(X86_64_CODE_5_GOTPCRELX) X(X86_64_CODE_5_GOTTPOFF)                        \
  X(X86_64_CODE_5_GOTPC32_TLSDESC) X(X86_64_CODE_6_GOTPCRELX) X(X86_64_CODE_6_GOTTPOFF)                        \
  X(X86_64_CODE_6_GOTPC32_TLSDESC) X(CTOR) X(VTABLE_INHERIT) X(VTABLE_ENTRY) X(SIZE32) X(SIZE64) X(NONE)

// Each expansion carries its own trailing comma, which is why the VEK_RELOC_UNUSED row can follow
// the list with no separator. The same token gives both halves of a row: 64_PCREL becomes
// VEK_RELOC_64_PCREL and the string "VEK_RELOC_64_PCREL".
#define VEK_RELOC_LABEL(kind) {VEK_RELOC_##kind, "VEK_RELOC_" #kind},
constexpr reloc_code_label reloc_code_labels[] = {
    {VEK_RELOC_UNINITIALIZED, "@@uninitialized@@"},
    VEK_RELOC_NAMED_CODES(VEK_RELOC_LABEL){VEK_RELOC_UNUSED, "@@overflow: VEK_RELOC_UNUSED@@"},
};
#undef VEK_RELOC_LABEL

// These assertions pin fixed numbers inside the enumeration. An enumerator inserted or removed
// ahead of one of them shifts it and stops the build here instead of silently renumbering the
// codes.
static_assert(VEK_RELOC_386_GOT32X == 381, "the i386 family ends right before the x86-64 family");
static_assert(VEK_RELOC_X86_64_32S == 389, "VEK_RELOC_X86_64_32S keeps its public number");
static_assert(VEK_RELOC_X86_64_CODE_6_GOTPC32_TLSDESC == 421);
static_assert(VEK_RELOC_X86_64_CODE_6_GOTPC32_TLSDESC < VEK_RELOC_CTOR);
// The count is one past the last code, so a table of that size has a slot for VEK_RELOC_UNUSED
// too, and one comparison is enough to bound a lookup.
static_assert(VEK_RELOC_UNUSED + 1 == VEK_RELOC_CODE_COUNT);

// Slots without a label keep the null pointer from the value initialisation. A second label for
// the same code would quietly replace the first, which reloc_code_names_unique catches.
constexpr std::array<const char *, VEK_RELOC_CODE_COUNT> reloc_build_code_names() {
  std::array<const char *, VEK_RELOC_CODE_COUNT> names{};
  for (const reloc_code_label &l : reloc_code_labels) names[l.code] = l.name;
  return names;
}
constexpr std::array<const char *, VEK_RELOC_CODE_COUNT> reloc_code_names = reloc_build_code_names();

// Compares filled slots with label rows. If three rows named only two different codes, two slots
// would be filled and 2 != 3 would fail the assertion below.
constexpr bool reloc_code_names_unique() {
  size_t named = 0;
  for (const char *n : reloc_code_names) named += n != nullptr;
  return named == sizeof(reloc_code_labels) / sizeof(reloc_code_labels[0]);
}
static_assert(reloc_code_names_unique(), "two names for one code");

// ---------------------------------------------------------------------------
// Small helpers

bool reloc_is_elf(const vek *file) { return file->target && file->target->format_family == VEK_FLAVOUR_ELF; }
// Selects the different addend bookkeeping of the two apply functions. A file without a target
// counts as neither ELF nor COFF.
bool reloc_is_coff(const vek *file) { return file->target && file->target->format_family == VEK_FLAVOUR_COFF; }

// Address of the output section plus the offset in it: where an input
// section's contents end up.
uint64_t reloc_output_place(const vek_section_record *section) {
  // A section not yet given an output section counts as placed at address 0, so only its output
  // offset remains.
  uint64_t vma = section->out_section ? section->out_section->vma : 0;
  return vma + section->out_offset;
}

// The ELF "OCTETS" rule: a base in a section with that flag is in octets.
uint64_t reloc_scale_base(vek *file, const vek_section_record *symbol_section, vek_section_record *input,
                          uint64_t base) {
  // The flag is read from the symbol's section, but the factor comes from the input section. With
  // 2 octets per unit a base of 0x100 becomes 0x200; the symbol value and the addend are added
  // later and are not scaled.
  if (reloc_is_elf(file) && (symbol_section->flags & VEK_SECF_TARGET_30))
    base *= vek_octets_per_unit(file, input);
  return base;
}

// The record points at a slot that holds the symbol pointer, so either level may be null. Both
// cases give null here, and callers test for it before they use the symbol.
vek_symbol_record *reloc_symbol(const vek_reloc *reloc) {
  return reloc->symbol_slot ? *reloc->symbol_slot : nullptr;
}

// Drops the low bits the field does not store, then moves the rest to the field's place: 0x1234
// with right_shift 2 and bit_pos 5 gives 0x48d, then 0x91a0. Bits too high for the field are not
// cut here; the write mask does that when the value is merged.
uint64_t reloc_shift_into_field(const vek_reloc_howto *howto, uint64_t value) {
  return (value >> howto->right_shift) << howto->bit_pos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and descriptions

const char *vek_reloc_code_name(vek_reloc_code code) {
  // Null has two meanings: the number lies outside the table, or it is a code that no label names.
  return code < VEK_RELOC_CODE_COUNT ? reloc_code_names[code] : nullptr;
}

// A plain absolute 32-bit field, handed out by vek_default_howto_lookup. The read mask is full, so
// what the field already holds is added to the value, and with no overflow check the sum wraps at
// 32 bits.
const vek_reloc_howto vek_howto_vrt32 = {
    .type = 0,
    .size_bytes = 4,
    .bit_size = 32,
    .right_shift = 0,
    .bit_pos = 0,
    .overflow_check = VEK_OVF_NONE,
    .negate = 0,
    .pc_rel = 0,
    .addend_in_place = 0,
    .pc_offset_adjusted = 1,
    .store_addend = 0,
    .reserved = 0,
    .read_mask = 0xffffffff,
    .write_mask = 0xffffffff,
    .handler = nullptr,
    .name = "VRT32",
};

// With a size of 0, read_reloc gives 0 and write_reloc stores nothing, so applying this
// description leaves the contents alone. It also passes the bounds test at the very end of a
// section.
const vek_reloc_howto vek_howto_unused = {
    .type = 0,
    .size_bytes = 0,
    .bit_size = 0,
    .right_shift = 0,
    .bit_pos = 0,
    .overflow_check = VEK_OVF_NONE,
    .negate = 0,
    .pc_rel = 0,
    .addend_in_place = 0,
    .pc_offset_adjusted = 0,
    .store_addend = 0,
    .reserved = 0,
    .read_mask = 0,
    .write_mask = 0,
    .handler = nullptr,
    .name = "unused",
};

// Calls straight into the target's slot: the file must have a target.
const vek_reloc_howto *vek_howto_for_code(vek *file, vek_reloc_code code) {
  return file->target->howto_by_code(file, code);
}

const vek_reloc_howto *vek_howto_for_name(vek *file, const char *name) {
  return file->target->howto_by_name(file, name);
}

// Null means that the code has no default description; unlike the _vek_noreloc lookups further
// down, this sets no library error.
const vek_reloc_howto *vek_default_howto_lookup(vek *file, vek_reloc_code code) {
  if (code == VEK_RELOC_CTOR && vek_address_bits(file) == 32) return &vek_howto_vrt32;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Field access

uint64_t read_reloc(vek *file, const unsigned char *location, const vek_reloc_howto *howto) {
  // The caller must already have checked that size_bytes octets are readable at location; nothing
  // here knows the section. Multi-byte fields follow the target's data byte order.
  const vek_format_vector *t = file->target;
  switch (howto->size_bytes) {
    case 0:
      return 0;
    case 1:
      return location[0];
    case 2:
      return t->data_load_u16(location);
    case 3:
      // The three-byte case goes by data_order and the fixed-order helpers, where the wider sizes
      // go through the target's own load functions. write_reloc mirrors this.
      return t->data_order == VEK_ENDIAN_BIG ? vek_read_be24(location) : vek_read_le24(location);
    case 4:
      return t->data_load_u32(location);
    case 8:
      return t->data_load_u64(location);
    default:
      _vek_internal_abort(__FILE__, __LINE__, "read_reloc");
  }
}

void write_reloc(vek *file, uint64_t value, unsigned char *location, const vek_reloc_howto *howto) {
  const vek_format_vector *t = file->target;
  switch (howto->size_bytes) {
    case 0:
      return;
    case 1:
      // Only the low octet is kept. Callers merge the value with the old contents first, so
      // neighbouring bits of a partial field survive.
      location[0] = static_cast<unsigned char>(value);
      return;
    case 2:
      t->data_store_16(value, location);
      return;
    case 3:
      if (t->data_order == VEK_ENDIAN_BIG)
        vek_write_be24(value, location);
      else
        vek_write_le24(value, location);
      return;
    case 4:
      t->data_store_32(value, location);
      return;
    case 8:
      t->data_store_64(value, location);
      return;
    default:
      _vek_internal_abort(__FILE__, __LINE__, "write_reloc");
  }
}

void reloc_field_add(vek *file, unsigned char *location, const vek_reloc_howto *howto, uint64_t value) {
  uint64_t x = read_reloc(file, location, howto);
  if (howto->negate) value = -value;
  // The read mask picks the addend already in the field, and the write mask limits what changes.
  // With both masks 0x00ffffff, adding 0x20 to 0xeb000010 gives 0xeb000030: the top octet is
  // untouched and a carry out of the field is lost. A read mask of 0 replaces the old field bits
  // instead of adding to them.
  x = (x & ~howto->write_mask) | (((x & howto->read_mask) + value) & howto->write_mask);
  write_reloc(file, x, location, howto);
}

// ---------------------------------------------------------------------------
// Checks

vek_reloc_result vek_check_overflow(vek_overflow_mode rule, uint32_t bit_size, uint32_t right_shift,
                                    uint32_t address_bits, uint64_t value) {
  // A field of no width stores nothing. Without this return its mask would be 0 and the unsigned
  // rule would refuse every nonzero value.
  if (bit_size == 0) return VEK_RS_OK;
  uint64_t field_mask = reloc_low_mask(bit_size > 64 ? 64 : bit_size);
  // Bits above the address width are ignored, so on a 32-bit target a negative number and its
  // 32-bit wrapped form are judged alike. The shifted field mask is merged in so that a field
  // reaching beyond the address width is still examined in full.
  uint64_t address_mask = reloc_low_mask(address_bits > 64 ? 64 : address_bits) | (field_mask << right_shift);
  uint64_t a = (value & address_mask) >> right_shift;
  switch (rule) {
    case VEK_OVF_NONE:
      return VEK_RS_OK;
    case VEK_OVF_BITFIELD:
    case VEK_OVF_SIGNED: {
      // The bits above the field must be all zeros or all ones; the signed rule counts the field's
      // top bit among them. For 8 bits, no shift and 32-bit addresses, the signed rule takes -128
      // to 127 and the bitfield rule -256 to 255: 0x80 overflows as signed but passes as a
      // bitfield.
      uint64_t sign_mask = rule == VEK_OVF_SIGNED ? ~(field_mask >> 1) : ~field_mask;
      uint64_t t = a & sign_mask;
      if (t != 0 && t != ((address_mask >> right_shift) & sign_mask)) return VEK_RS_OVERFLOW;
      return VEK_RS_OK;
    }
    case VEK_OVF_UNSIGNED:
      // No sign extension is accepted: in an 8-bit field 255 passes and 256 overflows, and so does
      // -1 when addresses are wider than the field.
      return (a & ~field_mask) != 0 ? VEK_RS_OVERFLOW : VEK_RS_OK;
  }
  _vek_internal_abort(__FILE__, __LINE__, "vek_check_overflow");
}

bool vek_reloc_within_section(const vek_reloc_howto *howto, const vek *file, const vek_section_record *section,
                              uint64_t octets) {
  // The offset is compared first so that the subtraction cannot wrap, whereas octets + size_bytes
  // could. With a limit of 10 and a 4-octet field, offset 6 passes and 7 fails.
  uint64_t limit = vek_section_read_limit(file, section);
  return octets <= limit && limit - octets >= howto->size_bytes;
}

// ---------------------------------------------------------------------------
// Storing a final value

vek_reloc_result _vek_relocate_contents(const vek_reloc_howto *howto, vek *file, uint64_t value,
                                        unsigned char *location) {
  // Unlike vek_check_overflow, which sees only the new value, the check here also takes in the
  // addend already stored in the field and the sum of the two. The caller must have bounds-checked
  // location.
  vek_reloc_result result = VEK_RS_OK;
  if (howto->negate) value = -value;
  uint64_t x = read_reloc(file, location, howto);

  if (howto->overflow_check != VEK_OVF_NONE) {
    const uint32_t rs = howto->right_shift;
    uint64_t field_mask = reloc_low_mask(howto->bit_size > 64 ? 64 : howto->bit_size);
    uint64_t sign_mask = ~field_mask;
    uint64_t address_mask = field_mask << rs;
    uint32_t w = vek_address_bits(file);
    // An address width of 0 adds nothing, which leaves only the field's own bits under
    // examination.
    if (w != 0) address_mask |= reloc_low_mask(w > 64 ? 64 : w);

    uint64_t a = (value & address_mask) >> rs;
    // The stored addend is already in field units, so it is moved down by bit_pos only, while the
    // value needed right_shift. From here a and b can be added directly.
    uint64_t b = (x & howto->read_mask & address_mask) >> howto->bit_pos;
    // Brings the mask into the same units as a and b.
    address_mask >>= rs;

    switch (howto->overflow_check) {
      // Example for an 8-bit field: 0xf0 and 0x20 each fit, but their sum 0x110 has bit 8 set and
      // overflows. The inputs are tested as well because an oversized pair could wrap to a small
      // sum.
      case VEK_OVF_UNSIGNED:
        // Both inputs and their sum must fit as unsigned numbers.
        if (((a | b | ((a + b) & address_mask)) & sign_mask) != 0) result = VEK_RS_OVERFLOW;
        break;
      case VEK_OVF_SIGNED:
        // Makes the field's top bit a sign bit; the rest of the test is shared with the bitfield
        // rule.
        sign_mask = ~(field_mask >> 1);
        [[fallthrough]];
      case VEK_OVF_BITFIELD: {
        // The value must be all zeros or all ones above the field.
        if ((a & sign_mask) != 0 && (a & sign_mask) != (address_mask & sign_mask)) result = VEK_RS_OVERFLOW;
        // Sign-extend the in-place addend from the top bit of each run of
        // read-mask bits.
        uint64_t s = (howto->read_mask & (~howto->read_mask >> 1)) >> howto->bit_pos;
        // With a read mask of 0xffffff, s is 0x800000, and a stored 0xfffffe becomes 0x7ffffe -
        // 0x800000 = -2. With a read mask of 0 both b and s are 0 and nothing changes.
        b = (b ^ s) - s;
        uint64_t sum = a + b;
        // Overflow shows when both inputs have the same sign and the sum has the other. In a
        // signed 8-bit field 0x70 + 0x20 = 0x90 flips bit 7, since 144 is above 127. Bits beyond
        // the address mask do not count.
        if ((~(a ^ b) & (a ^ sum) & sign_mask & address_mask) != 0) result = VEK_RS_OVERFLOW;
        break;
      }
      default:
        _vek_internal_abort(__FILE__, __LINE__, "_vek_relocate_contents");
    }
  }

  uint64_t stored = reloc_shift_into_field(howto, value);
  x = (x & ~howto->write_mask) | (((x & howto->read_mask) + stored) & howto->write_mask);
  write_reloc(file, x, location, howto);
  return result;
}

// ---------------------------------------------------------------------------
// Relocating one record

vek_reloc_result vek_reloc_apply(vek *file, vek_reloc *reloc, void *data, vek_section_record *input_section,
                                 vek *output, const char **error_message) {
  // Without an output the final value goes into data. With one, the record itself is rewritten to
  // suit the output file, and past the handler the contents change only when the description keeps
  // its addend in place.
  vek_symbol_record *symbol = reloc_symbol(reloc);
  const vek_reloc_howto *howto = reloc->howto;
  // A relocation without a symbol cannot be computed; readers always give
  // one, so this only guards hand-made records.
  if (!symbol || !symbol->section) return VEK_RS_UNDEFINED;
  vek_section_record *symbol_section = symbol->section;

  // Undefined is noted, not returned: the field is still computed and written, and the overflow
  // check is skipped later so that this result is the one reported.
  vek_reloc_result flag = VEK_RS_OK;
  if (vek_is_undefined_section(symbol_section) && !(symbol->flags & VEK_SYM_WEAK) && !output)
    flag = VEK_RS_UNDEFINED;

  if (!howto && vek_is_undefined_section(symbol_section)) return VEK_RS_UNDEFINED;

  // The handler runs before the address is checked against the section, so one that touches data
  // must do its own bounds test. After VEK_RS_CONTINUE, changes it made to the record, such as the
  // addend lowered by vek_elf_default_howto_fn, flow into the computation below.
  if (howto && howto->handler) {
    vek_reloc_result r = howto->handler(file, reloc, symbol, data, input_section, output, error_message);
    if (r != VEK_RS_CONTINUE) return r;
  }

  // An absolute symbol does not move with any section, so only the place of the relocation
  // changes.
  if (vek_is_absolute_section(symbol_section) && output) {
    reloc->address += input_section->out_offset;
    return VEK_RS_OK;
  }

  if (!howto) return VEK_RS_UNDEFINED;

  // Addresses count target units, but the buffer is indexed in octets. This is taken before
  // reloc->address is moved below, so the write at the end still lands at the input position.
  uint64_t octets = reloc->address * vek_octets_per_unit(file, input_section);
  if (!vek_reloc_within_section(howto, file, input_section, octets)) return VEK_RS_OUT_OF_RANGE;

  // By the usual object-file convention a common symbol's value is its size, not an offset, so it
  // must not enter the sum.
  uint64_t relocation = vek_is_common_section(symbol_section) ? 0 : symbol->value;
  const vek_section_record *target = symbol_section->out_section;
  // When a relocatable output keeps the addend in the record, the output section's address is left
  // out and the result stays relative to that section.
  uint64_t base = ((output && !howto->addend_in_place) || !target) ? 0 : target->vma;
  base += symbol_section->out_offset;
  base = reloc_scale_base(file, symbol_section, input_section, base);
  relocation += base + reloc->addend;

  if (howto->pc_rel) {
    // Symbol at 0x2000, addend -4, section placed at 0x1000 and field at 0x10: 0x1ffc - 0x1000 -
    // 0x10 = 0xfec. This has to come before reloc->address gains the output offset.
    relocation -= reloc_output_place(input_section);
    if (howto->pc_offset_adjusted) relocation -= reloc->address;
  }

  if (output) {
    if (!howto->addend_in_place) {
      // The addend travels in the record; the contents stay as they are.
      reloc->addend = relocation;
      reloc->address += input_section->out_offset;
      return flag;
    }
    reloc->address += input_section->out_offset;
    // For COFF the record's addend is taken out of the value and zeroed, so the field gains only
    // the symbol's part. Other formats keep the full value in the record and also add it to the
    // field.
    if (reloc_is_coff(file)) {
      relocation -= reloc->addend;
      reloc->addend = 0;
    } else {
      reloc->addend = relocation;
    }
  }

  if (howto->overflow_check != VEK_OVF_NONE && flag == VEK_RS_OK)
    flag = vek_check_overflow(static_cast<vek_overflow_mode>(howto->overflow_check), howto->bit_size,
                              howto->right_shift, vek_address_bits(file), relocation);

  reloc_field_add(file, static_cast<unsigned char *>(data) + octets, howto,
                  reloc_shift_into_field(howto, relocation));
  return flag;
}

vek_reloc_result vek_reloc_apply_for_output(vek *file, vek_reloc *reloc, void *data_start,
                                            uint64_t data_start_offset, vek_section_record *input_section,
                                            const char **error_message) {
  // Works within one file: section addresses come from vma and not from an output section, and
  // reloc->address stays as it is. data_start may be a window that begins data_start_offset octets
  // into the section.
  vek_symbol_record *symbol = reloc_symbol(reloc);
  const vek_reloc_howto *howto = reloc->howto;
  if (!howto) return VEK_RS_UNDEFINED;
  // The section data as the handler sees it starts data_start_offset
  // octets before data_start; form the address without pointer arithmetic
  // outside the buffer.
  uintptr_t data_start_address = reinterpret_cast<uintptr_t>(data_start);

  if (howto->handler) {
    void *section_data = reinterpret_cast<void *>(data_start_address - data_start_offset);
    vek_reloc_result r = howto->handler(file, reloc, symbol, section_data, input_section, file, error_message);
    if (r != VEK_RS_CONTINUE) return r;
  }

  uint64_t relocation;
  if (howto->store_addend) {
    // The addend is already the final value, so the symbol is not consulted and may be missing. If
    // it is not kept in place there is nothing left to do.
    relocation = reloc->addend;
    if (!howto->addend_in_place) return VEK_RS_OK;
  } else {
    if (!symbol || !symbol->section) return VEK_RS_UNDEFINED;
    vek_section_record *symbol_section = symbol->section;
    if (vek_is_absolute_section(symbol_section)) return VEK_RS_OK;

    relocation = vek_is_common_section(symbol_section) ? 0 : symbol->value;
    // The section address counts only when the value goes into the contents; an addend held in the
    // record stays relative to the symbol's section.
    uint64_t base = howto->addend_in_place ? symbol_section->vma : 0;
    base = reloc_scale_base(file, symbol_section, input_section, base);
    relocation += base + reloc->addend;

    if (howto->pc_rel) {
      relocation -= input_section->vma;
      // The field's own address comes off only for values stored in place; a record addend is
      // relative to the start of the input section.
      if (howto->pc_offset_adjusted && howto->addend_in_place) relocation -= reloc->address;
    }

    // Returns before the bounds test because the buffer is not touched on this path.
    if (!howto->addend_in_place) {
      reloc->addend = relocation;
      return VEK_RS_OK;
    }
    if (reloc_is_coff(file)) {
      relocation -= reloc->addend;
      reloc->addend = 0;
    } else {
      reloc->addend = relocation;
    }
  }

  uint64_t octets = reloc->address * vek_octets_per_unit(file, input_section);
  if (!vek_reloc_within_section(howto, file, input_section, octets)) return VEK_RS_OUT_OF_RANGE;
  // The field lies inside the section, which starts data_start_offset
  // octets before the buffer; a field before the buffer's start cannot be
  // reached.
  if (octets < data_start_offset) return VEK_RS_OUT_OF_RANGE;

  vek_reloc_result flag = VEK_RS_OK;
  if (howto->overflow_check != VEK_OVF_NONE)
    flag = vek_check_overflow(static_cast<vek_overflow_mode>(howto->overflow_check), howto->bit_size,
                              howto->right_shift, vek_address_bits(file), relocation);

  // A field at section offset 0x120 in a buffer that starts at 0x100 is written at buffer offset
  // 0x20.
  reloc_field_add(file, static_cast<unsigned char *>(data_start) + (octets - data_start_offset), howto,
                  reloc_shift_into_field(howto, relocation));
  return flag;
}

vek_reloc_result _vek_link_reloc_apply(const vek_reloc_howto *howto, vek *input_file,
                                       vek_section_record *input_section, unsigned char *contents,
                                       uint64_t address, uint64_t value, uint64_t addend) {
  // Here contents must begin at the start of the section, and address is in target units.
  uint64_t octets = address * vek_octets_per_unit(input_file, input_section);
  if (!vek_reloc_within_section(howto, input_file, input_section, octets)) return VEK_RS_OUT_OF_RANGE;
  // Unsigned wraparound makes negative addends work: adding 0xfffffffffffffffc subtracts 4.
  uint64_t relocation = value + addend;
  if (howto->pc_rel) {
    relocation -= reloc_output_place(input_section);
    if (howto->pc_offset_adjusted) relocation -= address;
  }
  return _vek_relocate_contents(howto, input_file, relocation, contents + octets);
}

vek_reloc_result _vek_reloc_field_clear(const vek_reloc_howto *howto, vek *file, vek_section_record *section,
                                        unsigned char *contents, uint64_t octets) {
  // The offset is already in octets, unlike the address given to _vek_link_reloc_apply.
  if (!vek_reloc_within_section(howto, file, section, octets)) return VEK_RS_OUT_OF_RANGE;
  unsigned char *location = contents + octets;
  // Bits outside the write mask survive: 0xeb000010 with mask 0x00ffffff becomes 0xeb000000.
  uint64_t x = read_reloc(file, location, howto) & ~howto->write_mask;
  // A zero pair would end a range list early; a cleared entry reads 1.
  if (section->name && strcmp(section->name, ".debug_ranges") == 0 && (howto->write_mask & 1)) x |= 1;
  write_reloc(file, x, location, howto);
  return VEK_RS_OK;
}

// ---------------------------------------------------------------------------
// Vector slots and reports

void _vek_default_attach_relocs(vek *file, vek_section_record *section, vek_reloc **relocs, uint32_t count) {
  // The array is kept by pointer, not copied, so it must live as long as the section uses it.
  section->out_relocs = relocs;
  section->reloc_total = count;
  // The flag has to agree with the count in both directions, so attaching zero relocations also
  // clears it.
  if (count != 0)
    section->flags |= VEK_SECF_RELOC;
  else
    section->flags &= ~uint32_t(VEK_SECF_RELOC);
}

bool _vek_unknown_reloc_type(vek *file, vek_section_record *section, uint32_t type) {
  _vek_report_error("%pB: unrecognized relocation type %#x in section `%pA'", file, type, section);
  _vek_report_error("is this version of the linker - %s - out of date ?", vek_version_text);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

const vek_reloc_howto *_vek_noreloc_howto_by_code(vek *file, vek_reloc_code code) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

const vek_reloc_howto *_vek_noreloc_howto_by_name(vek *file, const char *name) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

int64_t _vek_noreloc_dynamic_relocs(vek *file, vek_reloc **relocs, vek_symbol_record **symbols) {
  // The count is -1 because 0 would read as a file with an empty relocation list.
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}

// ---------------------------------------------------------------------------
// Handlers of ELF rows

vek_reloc_result vek_elf_default_howto_fn(vek *file, vek_reloc *reloc, vek_symbol_record *symbol, void *data,
                                          vek_section_record *input_section, vek *output,
                                          const char **error_message) {
  const vek_reloc_howto *howto = reloc->howto;
  if (output) {
    // A relocatable output keeps the relocation; only its place moves.
    bool section_symbol = symbol && (symbol->flags & VEK_SYM_SECTION);
    // An in-place description with a zero addend counts as having nothing to adjust.
    bool addend_kept_in_place = howto && howto->addend_in_place && reloc->addend != 0;
    if (!section_symbol && !addend_kept_in_place) {
      reloc->address += input_section->out_offset;
      return VEK_RS_OK;
    }
    // A section symbol stands for a section that may land at an offset in its output section, so
    // vek_reloc_apply has to go on and fold that offset into the addend.
    return VEK_RS_CONTINUE;
  }
  // Debugging sections relocated on their own hold offsets into other
  // debugging sections, not addresses.
  if (howto && !howto->pc_rel && symbol && symbol->section && (symbol->section->flags & VEK_SECF_DEBUGGING) &&
      (input_section->flags & VEK_SECF_DEBUGGING) && symbol->section->out_section)
    reloc->addend -= symbol->section->out_section->vma;
  // For the debugging case, vek_reloc_apply adds the output section's address back and the two
  // cancel: with the section at 0x5000 and a symbol value of 0x30, the stored result is 0x30 plus
  // offset and addend. The lowered addend stays in the record.
  return VEK_RS_CONTINUE;
}
