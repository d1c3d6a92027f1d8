// Relocation descriptions of i386 and IAMCU ELF files (System V ABI, Intel386
// Architecture Processor Supplement): one row per relocation type, with the
// lookups by type, by generic code, by name and from a read relocation.
//
// i386 objects use REL relocations, so every row that changes bytes keeps
// its addend in the section contents (read mask = write mask). The type
// numbers have gaps (11-13, 24-31, 44-249), so rows and types differ; a
// type maps to its row by range and the row's own type is checked.
#include <cstring>
#include <strings.h>

#include "vek/libvek.h"
#include "vek/x86/x86-relocs.h"
#include "vek/x86/x86-rela.h"

namespace {

// Holds a constant table of i386 relocation descriptions and answers lookups by type number,
// generic code, name or r_info word. The rows are built at compile time, and a small range table
// turns the gapped type numbers into row indexes. Static assertions walk both, so a row or range
// that falls out of step stops the build. The code and r_info lookups reduce their input to a type
// and share one row finder, while the name lookup scans the rows. Results point into the static
// table, so callers must not free them.
enum i386_handler_kind { I386_GENERIC, I386_NONE, I386_VTABLE };

// Fills the fields that differ between rows and fixes the rest. One pc_rel argument sets both
// pc_rel and pc_offset_adjusted, and one mask serves for reading and writing, because a REL addend
// sits in the very bits that the result replaces. Being constexpr, it lets the static assertions
// below read the finished table.
constexpr vek_reloc_howto i386_row(uint32_t type, uint32_t size, uint32_t bits, bool pc_rel,
                                   vek_overflow_mode overflow, bool in_place, uint64_t mask,
                                   i386_handler_kind handler = I386_GENERIC) {
  // Designated initializers must follow the member order of vek_reloc_howto, so reordering that
  // struct means reordering this list. The handler choice ends in a null pointer for I386_NONE,
  // which means no handler function at all.
  return vek_reloc_howto{
      .type = type,
      .size_bytes = size,
      .bit_size = bits,
      .right_shift = 0,
      .bit_pos = 0,
      .overflow_check = overflow,
      .negate = 0,
      .pc_rel = pc_rel,
      .addend_in_place = in_place,
      .pc_offset_adjusted = pc_rel,
      .store_addend = 0,
      .reserved = 0,
      .read_mask = mask,
      .write_mask = mask,
      .handler = handler == I386_GENERIC  ? vek_elf_default_howto_fn
                 : handler == I386_VTABLE ? _vek_elf_vtable_reloc_ok
                                          : nullptr,
      .name = elf_i386_reloc_name(type),
  };
}

// These four names are plain bools, so the compiler does not notice when the PC/ABS and
// IN_PLACE/IN_RECORD arguments of a row are swapped.
constexpr bool PC = true;
constexpr bool ABS = false;
constexpr bool IN_PLACE = true;
constexpr bool IN_RECORD = false;
constexpr vek_overflow_mode NONE = VEK_OVF_NONE;
constexpr vek_overflow_mode BITFIELD = VEK_OVF_BITFIELD;
constexpr vek_overflow_mode SIGNED = VEK_OVF_SIGNED;
constexpr uint64_t M32 = 0xffffffff;

// The dense ranges of type numbers and the row each starts at.
struct i386_type_range {
  uint32_t first_type;
  // Inclusive, so a range holds last_type - first_type + 1 rows.
  uint32_t last_type;
  uint32_t first_row;
};
// The ranges are types 0-10, 14-23, 32-43 and 250-251. Each first_row is the number of rows before
// it: 11 for the first range, 11 + 10 = 21 after the second, 21 + 12 = 33 after the third, and the
// last two rows bring the total to 35.
constexpr i386_type_range i386_ranges[] = {
    {R_386_NONE, R_386_GOTPC, 0},
    {R_386_TLS_TPOFF, R_386_PC8, 11},
    {R_386_TLS_LDO_32, R_386_GOT32X, 21},
    {R_386_GNU_VTINHERIT, R_386_GNU_VTENTRY, 33},
};

}  // namespace

// The 32-bit rows have no overflow check, since i386 addresses wrap modulo 2^32 and any sum fits
// the field; the 16-bit and 8-bit rows do check, as an address can be too large for them.
// R_386_TLS_DESC_CALL only marks an instruction, so its size and mask are 0. The two vtable rows
// have a size of 4 but no bits and a zero mask, so they describe no change to the contents.
constexpr vek_reloc_howto elf_i386_howto_table[ELF_I386_HOWTO_ROWS] = {
    i386_row(R_386_NONE, 0, 0, ABS, NONE, IN_PLACE, 0),
    i386_row(R_386_32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_PC32, 4, 32, PC, NONE, IN_PLACE, M32),
    i386_row(R_386_GOT32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_PLT32, 4, 32, PC, NONE, IN_PLACE, M32),
    i386_row(R_386_COPY, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_GLOB_DAT, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_JUMP_SLOT, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_RELATIVE, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_GOTOFF, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_GOTPC, 4, 32, PC, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_TPOFF, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_IE, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_GOTIE, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_LE, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_GD, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_LDM, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_16, 2, 16, ABS, BITFIELD, IN_PLACE, 0xffff),
    i386_row(R_386_PC16, 2, 16, PC, BITFIELD, IN_PLACE, 0xffff),
    i386_row(R_386_8, 1, 8, ABS, BITFIELD, IN_PLACE, 0xff),
    i386_row(R_386_PC8, 1, 8, PC, SIGNED, IN_PLACE, 0xff),
    i386_row(R_386_TLS_LDO_32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_IE_32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_LE_32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_DTPMOD32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_DTPOFF32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_TPOFF32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_SIZE32, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_GOTDESC, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_TLS_DESC_CALL, 0, 0, ABS, NONE, IN_RECORD, 0),
    i386_row(R_386_TLS_DESC, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_IRELATIVE, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_GOT32X, 4, 32, ABS, NONE, IN_PLACE, M32),
    i386_row(R_386_GNU_VTINHERIT, 4, 0, ABS, NONE, IN_RECORD, 0, I386_NONE),
    i386_row(R_386_GNU_VTENTRY, 4, 0, ABS, NONE, IN_RECORD, 0, I386_VTABLE),
};

namespace {

// Walks the ranges with a running row count and demands that each type number meets a row of that
// same type. The row bound is tested before the table is indexed, so ranges that are too long give
// false instead of an access past the end.
constexpr bool i386_ranges_cover_table() {
  uint32_t rows = 0;
  for (const i386_type_range &r : i386_ranges) {
    // A first_row that differs from the count so far means that the ranges overlap or skip rows.
    if (r.first_row != rows) return false;
    for (uint32_t t = r.first_type; t <= r.last_type; ++t, ++rows)
      if (rows >= ELF_I386_HOWTO_ROWS || elf_i386_howto_table[rows].type != t) return false;
  }
  // Catches rows at the end of the table that no range reaches.
  return rows == ELF_I386_HOWTO_ROWS;
}
static_assert(i386_ranges_cover_table(), "the type ranges name every row in order");

// The rows are the listed types, in the list's order.
constexpr uint32_t i386_listed_types[] = {
#define I386_LISTED(name, value) name,
    I386_RELOC_TYPES(I386_LISTED)
#undef I386_LISTED
};
constexpr bool i386_table_is_the_list() {
  // Equal lengths are settled first, so the loop below can index both arrays with one counter.
  if (sizeof i386_listed_types / sizeof i386_listed_types[0] != ELF_I386_HOWTO_ROWS) return false;
  for (int i = 0; i < ELF_I386_HOWTO_ROWS; ++i)
    if (elf_i386_howto_table[i].type != i386_listed_types[i]) return false;
  return true;
}
static_assert(i386_table_is_the_list(), "one row per listed type");

// Finds the range that holds the type and adds the distance from its start to its first row: type
// 43 lies in 32-43 and gives row 21 + 11 = 32. A type in a gap, such as 12, matches no range and
// gives null. The parameter is 64 bits wide, so a large value is compared whole and not cut down
// to a valid type.
const vek_reloc_howto *i386_row_of(uint64_t type) {
  for (const i386_type_range &r : i386_ranges) {
    if (type < r.first_type || type > r.last_type) continue;
    // The range test above guarantees type >= first_type, so the unsigned subtraction cannot wrap.
    const vek_reloc_howto *row = &elf_i386_howto_table[r.first_row + (type - r.first_type)];
    return row->type == type ? row : nullptr;
  }
  return nullptr;
}

}  // namespace

// An unknown type gives null with no message and no error set, so the caller has to test the
// result and report it if needed.
const vek_reloc_howto *elf_i386_howto_for_type(uint32_t type) { return i386_row_of(type); }

// Maps a generic code to an ELF type and takes the row from i386_row_of. Each row of the table can
// be reached by some code, so a new relocation type needs a case here as well as a row and a
// range.
const vek_reloc_howto *elf_i386_howto_for_code(vek *file, vek_reloc_code code) {
  // Left unset on purpose of the switch: each case assigns it and the default returns, so it has a
  // value when the final lookup reads it.
  uint32_t type;
  switch (code) {
    case VEK_RELOC_NONE: type = R_386_NONE; break;
    case VEK_RELOC_32:
    // A constructor table entry is treated as a plain 32-bit address, so both codes share one row.
    case VEK_RELOC_CTOR: type = R_386_32; break;
    case VEK_RELOC_32_PCREL: type = R_386_PC32; break;
    case VEK_RELOC_386_GOT32: type = R_386_GOT32; break;
    case VEK_RELOC_386_PLT32: type = R_386_PLT32; break;
    case VEK_RELOC_386_COPY: type = R_386_COPY; break;
    case VEK_RELOC_386_GLOB_DAT: type = R_386_GLOB_DAT; break;
    case VEK_RELOC_386_JUMP_SLOT: type = R_386_JUMP_SLOT; break;
    case VEK_RELOC_386_RELATIVE: type = R_386_RELATIVE; break;
    case VEK_RELOC_386_GOTOFF: type = R_386_GOTOFF; break;
    case VEK_RELOC_386_GOTPC: type = R_386_GOTPC; break;
    case VEK_RELOC_386_TLS_TPOFF: type = R_386_TLS_TPOFF; break;
    case VEK_RELOC_386_TLS_IE: type = R_386_TLS_IE; break;
    case VEK_RELOC_386_TLS_GOTIE: type = R_386_TLS_GOTIE; break;
    case VEK_RELOC_386_TLS_LE: type = R_386_TLS_LE; break;
    case VEK_RELOC_386_TLS_GD: type = R_386_TLS_GD; break;
    case VEK_RELOC_386_TLS_LDM: type = R_386_TLS_LDM; break;
    case VEK_RELOC_16: type = R_386_16; break;
    case VEK_RELOC_16_PCREL: type = R_386_PC16; break;
    case VEK_RELOC_8: type = R_386_8; break;
    case VEK_RELOC_8_PCREL: type = R_386_PC8; break;
    case VEK_RELOC_386_TLS_LDO_32: type = R_386_TLS_LDO_32; break;
    case VEK_RELOC_386_TLS_IE_32: type = R_386_TLS_IE_32; break;
    case VEK_RELOC_386_TLS_LE_32: type = R_386_TLS_LE_32; break;
    case VEK_RELOC_386_TLS_DTPMOD32: type = R_386_TLS_DTPMOD32; break;
    case VEK_RELOC_386_TLS_DTPOFF32: type = R_386_TLS_DTPOFF32; break;
    case VEK_RELOC_386_TLS_TPOFF32: type = R_386_TLS_TPOFF32; break;
    case VEK_RELOC_SIZE32: type = R_386_SIZE32; break;
    case VEK_RELOC_386_TLS_GOTDESC: type = R_386_TLS_GOTDESC; break;
    case VEK_RELOC_386_TLS_DESC_CALL: type = R_386_TLS_DESC_CALL; break;
    case VEK_RELOC_386_TLS_DESC: type = R_386_TLS_DESC; break;
    case VEK_RELOC_386_IRELATIVE: type = R_386_IRELATIVE; break;
    case VEK_RELOC_386_GOT32X: type = R_386_GOT32X; break;
    case VEK_RELOC_VTABLE_INHERIT: type = R_386_GNU_VTINHERIT; break;
    case VEK_RELOC_VTABLE_ENTRY: type = R_386_GNU_VTENTRY; break;
    default:
      // The number printed is the generic code, not an ELF type, because no type was found for it.
      _vek_report_error("%pB: unsupported relocation type: %#x", file, static_cast<unsigned>(code));
      vek_set_error(VEK_ERR_BAD_VALUE);
      return nullptr;
  }
  return i386_row_of(type);
}

// Compares without regard to case and returns the first match. A null or unknown name gives null
// quietly; the file is not used.
const vek_reloc_howto *elf_i386_howto_for_name(vek *file, const char *name) {
  if (!name) return nullptr;
  for (const vek_reloc_howto &row : elf_i386_howto_table)
    if (row.name && strcasecmp(name, row.name) == 0) return &row;
  return nullptr;
}

// Takes the packed r_info word, so both callers that hold a whole relocation record and those that
// hold just this word can use it. The symbol index in the upper bits is ignored.
bool elf_i386_set_reloc_howto_info(vek *file, vek_reloc *reloc, uint64_t r_info) {
  // The ELF32 packing holds the type in the low 8 bits.
  uint64_t type = r_info & 0xff;
  const vek_reloc_howto *row = i386_row_of(type);
  // Stored before the test, so a refused relocation is left with a null howto and not with a stale
  // pointer.
  reloc->howto = row;
  if (!row) {
    _vek_report_error("%pB: unsupported relocation type %#x", file, static_cast<unsigned>(type));
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// Only r_info is read from the record; an i386 addend lives in the section contents, not here.
bool elf_i386_set_reloc_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rela) {
  return elf_i386_set_reloc_howto_info(file, reloc, rela->r_info);
}
