// Relocation descriptions of x86-64 and x32 ELF files (System V ABI, AMD64
// Architecture Processor Supplement): one row per relocation type, the map
// from generic relocation codes to types, and the lookups.
//
// x86-64 and x32 use RELA only, so no row keeps an addend in the contents.
// Type 10 (R_X86_64_32) has two rows: unsigned overflow for 64-bit files,
// bitfield for x32 files, where a 32-bit field may hold a signed or an
// unsigned number. The type of a relocation read from an ELF64 file is the
// whole low word of r_info: a corrupt type such as 0x10a is refused, not
// read as type 10.
#include <cstring>
#include <strings.h>

#include "vek/libvek.h"
#include "vek/x86/x86-relocs.h"
#include "vek/x86/x86-rela.h"

namespace {

// Source name of the table's consistency reports.
constexpr const char x64_source_name[] = "elf64-x86-64.cc";

constexpr uint64_t ALL_ONES = ~uint64_t(0);

enum x64_handler_kind { X64_GENERIC, X64_NONE, X64_VTABLE };

constexpr vek_reloc_howto x64_row(uint32_t type, const char *name, uint32_t size, uint32_t bits, bool pc_rel,
                                  vek_overflow_mode overflow, uint64_t write_mask,
                                  x64_handler_kind handler = X64_GENERIC) {
  return vek_reloc_howto{
      .type = type,
      .size_bytes = size,
      .bit_size = bits,
      .right_shift = 0,
      .bit_pos = 0,
      .overflow_check = overflow,
      .negate = 0,
      .pc_rel = pc_rel,
      .addend_in_place = 0,
      .pc_offset_adjusted = pc_rel,
      .store_addend = 0,
      .reserved = 0,
      .read_mask = 0,
      .write_mask = write_mask,
      .handler = handler == X64_GENERIC  ? vek_elf_default_howto_fn
                 : handler == X64_VTABLE ? _vek_elf_vtable_reloc_ok
                                         : nullptr,
      .name = name,
  };
}

constexpr bool PC = true;
constexpr bool ABS = false;
constexpr vek_overflow_mode NONE = VEK_OVF_NONE;
constexpr vek_overflow_mode BITFIELD = VEK_OVF_BITFIELD;
constexpr vek_overflow_mode SIGNED = VEK_OVF_SIGNED;
constexpr vek_overflow_mode UNSIGNED = VEK_OVF_UNSIGNED;

constexpr int X64_ROW_VTINHERIT = 52;
constexpr int X64_ROW_VTENTRY = 53;
constexpr int X64_ROW_X32_32 = 54;
constexpr uint32_t X64_LAST_DENSE_TYPE = 51;
constexpr uint32_t X64_TYPE_32 = 10;
constexpr uint32_t X64_TYPE_VTINHERIT = 250;
constexpr uint32_t X64_TYPE_VTENTRY = 251;

}  // namespace

constexpr vek_reloc_howto elf_x86_64_howto_table[ELF_X86_64_HOWTO_ROWS] = {
    x64_row(0, "R_X86_64_NONE", 0, 0, ABS, NONE, 0),
    x64_row(1, "R_X86_64_64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(2, "R_X86_64_PC32", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(3, "R_X86_64_GOT32", 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(4, "R_X86_64_PLT32", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(5, "R_X86_64_COPY", 4, 32, ABS, BITFIELD, 0xffffffff),
    x64_row(6, "R_X86_64_GLOB_DAT", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(7, "R_X86_64_JUMP_SLOT", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(8, "R_X86_64_RELATIVE", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(9, "R_X86_64_GOTPCREL", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(10, "R_X86_64_32", 4, 32, ABS, UNSIGNED, 0xffffffff),
    x64_row(11, "R_X86_64_32S", 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(12, "R_X86_64_16", 2, 16, ABS, BITFIELD, 0xffff),
    x64_row(13, "R_X86_64_PC16", 2, 16, PC, BITFIELD, 0xffff),
    x64_row(14, "R_X86_64_8", 1, 8, ABS, BITFIELD, 0xff),
    x64_row(15, "R_X86_64_PC8", 1, 8, PC, SIGNED, 0xff),
    x64_row(16, "R_X86_64_DTPMOD64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(17, "R_X86_64_DTPOFF64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(18, "R_X86_64_TPOFF64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(19, "R_X86_64_TLSGD", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(20, "R_X86_64_TLSLD", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(21, "R_X86_64_DTPOFF32", 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(22, "R_X86_64_GOTTPOFF", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(23, "R_X86_64_TPOFF32", 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(24, "R_X86_64_PC64", 8, 64, PC, NONE, ALL_ONES),
    x64_row(25, "R_X86_64_GOTOFF64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(26, "R_X86_64_GOTPC32", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(27, "R_X86_64_GOT64", 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(28, "R_X86_64_GOTPCREL64", 8, 64, PC, SIGNED, ALL_ONES),
    x64_row(29, "R_X86_64_GOTPC64", 8, 64, PC, SIGNED, ALL_ONES),
    x64_row(30, "R_X86_64_GOTPLT64", 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(31, "R_X86_64_PLTOFF64", 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(32, "R_X86_64_SIZE32", 4, 32, ABS, UNSIGNED, 0xffffffff),
    x64_row(33, "R_X86_64_SIZE64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(34, "R_X86_64_GOTPC32_TLSDESC", 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(35, "R_X86_64_TLSDESC_CALL", 0, 0, ABS, NONE, 0),
    x64_row(36, "R_X86_64_TLSDESC", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(37, "R_X86_64_IRELATIVE", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(38, "R_X86_64_RELATIVE64", 8, 64, ABS, NONE, ALL_ONES),
    x64_row(39, "R_X86_64_PC32_BND", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(40, "R_X86_64_PLT32_BND", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(41, "R_X86_64_GOTPCRELX", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(42, "R_X86_64_REX_GOTPCRELX", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(43, "R_X86_64_CODE_4_GOTPCRELX", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(44, "R_X86_64_CODE_4_GOTTPOFF", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(45, "R_X86_64_CODE_4_GOTPC32_TLSDESC", 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(46, "R_X86_64_CODE_5_GOTPCRELX", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(47, "R_X86_64_CODE_5_GOTTPOFF", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(48, "R_X86_64_CODE_5_GOTPC32_TLSDESC", 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(49, "R_X86_64_CODE_6_GOTPCRELX", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(50, "R_X86_64_CODE_6_GOTTPOFF", 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(51, "R_X86_64_CODE_6_GOTPC32_TLSDESC", 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(250, "R_X86_64_GNU_VTINHERIT", 8, 0, ABS, NONE, 0, X64_NONE),
    x64_row(251, "R_X86_64_GNU_VTENTRY", 8, 0, ABS, NONE, 0, X64_VTABLE),
    x64_row(10, "R_X86_64_32", 4, 32, ABS, BITFIELD, 0xffffffff),
};

namespace {

constexpr bool x64_table_is_ordered() {
  for (uint32_t i = 0; i <= X64_LAST_DENSE_TYPE; ++i)
    if (elf_x86_64_howto_table[i].type != i) return false;
  return elf_x86_64_howto_table[X64_ROW_VTINHERIT].type == X64_TYPE_VTINHERIT &&
         elf_x86_64_howto_table[X64_ROW_VTENTRY].type == X64_TYPE_VTENTRY &&
         elf_x86_64_howto_table[X64_ROW_X32_32].type == X64_TYPE_32;
}
static_assert(x64_table_is_ordered(), "rows 0-51 hold types 0-51, then 250, 251 and the x32 type 10");
static_assert(X64_TYPE_VTINHERIT - X64_ROW_VTINHERIT == 198);

}  // namespace

constexpr elf_x86_64_code_pair elf_x86_64_reloc_code_map[ELF_X86_64_CODE_PAIRS] = {
    {VEK_RELOC_NONE, 0},
    {VEK_RELOC_64, 1},
    {VEK_RELOC_32_PCREL, 2},
    {VEK_RELOC_X86_64_GOT32, 3},
    {VEK_RELOC_X86_64_PLT32, 4},
    {VEK_RELOC_X86_64_COPY, 5},
    {VEK_RELOC_X86_64_GLOB_DAT, 6},
    {VEK_RELOC_X86_64_JUMP_SLOT, 7},
    {VEK_RELOC_X86_64_RELATIVE, 8},
    {VEK_RELOC_X86_64_GOTPCREL, 9},
    {VEK_RELOC_32, 10},
    {VEK_RELOC_X86_64_32S, 11},
    {VEK_RELOC_16, 12},
    {VEK_RELOC_16_PCREL, 13},
    {VEK_RELOC_8, 14},
    {VEK_RELOC_8_PCREL, 15},
    {VEK_RELOC_X86_64_DTPMOD64, 16},
    {VEK_RELOC_X86_64_DTPOFF64, 17},
    {VEK_RELOC_X86_64_TPOFF64, 18},
    {VEK_RELOC_X86_64_TLSGD, 19},
    {VEK_RELOC_X86_64_TLSLD, 20},
    {VEK_RELOC_X86_64_DTPOFF32, 21},
    {VEK_RELOC_X86_64_GOTTPOFF, 22},
    {VEK_RELOC_X86_64_TPOFF32, 23},
    {VEK_RELOC_64_PCREL, 24},
    {VEK_RELOC_X86_64_GOTOFF64, 25},
    {VEK_RELOC_X86_64_GOTPC32, 26},
    {VEK_RELOC_X86_64_GOT64, 27},
    {VEK_RELOC_X86_64_GOTPCREL64, 28},
    {VEK_RELOC_X86_64_GOTPC64, 29},
    {VEK_RELOC_X86_64_GOTPLT64, 30},
    {VEK_RELOC_X86_64_PLTOFF64, 31},
    {VEK_RELOC_SIZE32, 32},
    {VEK_RELOC_SIZE64, 33},
    {VEK_RELOC_X86_64_GOTPC32_TLSDESC, 34},
    {VEK_RELOC_X86_64_TLSDESC_CALL, 35},
    {VEK_RELOC_X86_64_TLSDESC, 36},
    {VEK_RELOC_X86_64_IRELATIVE, 37},
    {VEK_RELOC_X86_64_PC32_BND, 39},
    {VEK_RELOC_X86_64_PLT32_BND, 40},
    {VEK_RELOC_X86_64_GOTPCRELX, 41},
    {VEK_RELOC_X86_64_REX_GOTPCRELX, 42},
    {VEK_RELOC_X86_64_CODE_4_GOTPCRELX, 43},
    {VEK_RELOC_X86_64_CODE_4_GOTTPOFF, 44},
    {VEK_RELOC_X86_64_CODE_4_GOTPC32_TLSDESC, 45},
    {VEK_RELOC_X86_64_CODE_5_GOTPCRELX, 46},
    {VEK_RELOC_X86_64_CODE_5_GOTTPOFF, 47},
    {VEK_RELOC_X86_64_CODE_5_GOTPC32_TLSDESC, 48},
    {VEK_RELOC_X86_64_CODE_6_GOTPCRELX, 49},
    {VEK_RELOC_X86_64_CODE_6_GOTTPOFF, 50},
    {VEK_RELOC_X86_64_CODE_6_GOTPC32_TLSDESC, 51},
    {VEK_RELOC_VTABLE_INHERIT, 250},
    {VEK_RELOC_VTABLE_ENTRY, 251},
};

namespace {

// Every pair names a type the table has; R_X86_64_RELATIVE64 (38) has no
// generic code.
constexpr bool x64_map_types_exist() {
  for (const elf_x86_64_code_pair &p : elf_x86_64_reloc_code_map) {
    if (p.elf_type == 38) return false;
    if (p.elf_type > X64_LAST_DENSE_TYPE && p.elf_type != X64_TYPE_VTINHERIT && p.elf_type != X64_TYPE_VTENTRY)
      return false;
  }
  return true;
}
static_assert(x64_map_types_exist());

// The target is of ELF class 64 (every x86-64 vector but x32's). The x86
// vectors' names carry their class.
bool x64_elfclass64(const vek *file) {
  // Asked once per relocation read: the prefix is compared in line.
  const char *name = file && file->target ? file->target->target_name : nullptr;
  return name && name[0] == 'e' && name[1] == 'l' && name[2] == 'f' && name[3] == '6' && name[4] == '4';
}

const vek_reloc_howto *x64_unsupported(vek *file, uint64_t type) {
  _vek_report_error("%pB: unsupported relocation type %#x", file, static_cast<unsigned>(type));
  vek_set_error(VEK_ERR_BAD_VALUE);
  return nullptr;
}

// Row of a type, without reports; null when the table has none.
const vek_reloc_howto *x64_row_of(const vek *file, uint64_t type) {
  if (type == X64_TYPE_32)
    return &elf_x86_64_howto_table[x64_elfclass64(file) ? X64_TYPE_32 : X64_ROW_X32_32];
  if (type == X64_TYPE_VTINHERIT || type == X64_TYPE_VTENTRY)
    return &elf_x86_64_howto_table[type - (X64_TYPE_VTINHERIT - X64_ROW_VTINHERIT)];
  if (type > X64_LAST_DENSE_TYPE) return nullptr;
  return &elf_x86_64_howto_table[type];
}

}  // namespace

const vek_reloc_howto *elf_x86_64_howto_for_type(vek *file, uint32_t type) {
  const vek_reloc_howto *row = x64_row_of(file, type);
  if (!row) return x64_unsupported(file, type);
  if (type != X64_TYPE_32 && row->type != type) _vek_assert_failed(x64_source_name, __LINE__);
  return row;
}

const vek_reloc_howto *elf_x86_64_howto_for_code(vek *file, vek_reloc_code code) {
  for (const elf_x86_64_code_pair &p : elf_x86_64_reloc_code_map)
    if (p.code == code) return elf_x86_64_howto_for_type(file, p.elf_type);
  return nullptr;
}

const vek_reloc_howto *elf_x86_64_howto_for_name(vek *file, const char *name) {
  if (!name) return nullptr;
  if (!x64_elfclass64(file) && strcasecmp(name, elf_x86_64_howto_table[X64_ROW_X32_32].name) == 0)
    return &elf_x86_64_howto_table[X64_ROW_X32_32];
  for (const vek_reloc_howto &row : elf_x86_64_howto_table)
    if (row.name && strcasecmp(name, row.name) == 0) return &row;
  return nullptr;
}

bool elf_x86_64_set_reloc_howto_info(vek *file, vek_reloc *reloc, uint64_t r_info) {
  // ELF64 keeps a 32-bit type in the low word; ELF32 (x32) packs 8 bits.
  uint64_t type = x64_elfclass64(file) ? (r_info & 0xffffffff) : (r_info & 0xff);
  const vek_reloc_howto *row = x64_row_of(file, type);
  if (!row) {
    reloc->howto = nullptr;
    x64_unsupported(file, type);
    return false;
  }
  if (type != X64_TYPE_32 && row->type != type) {
    _vek_assert_failed(x64_source_name, __LINE__);
    if (row->type != 0) _vek_assert_failed(x64_source_name, __LINE__);
  }
  reloc->howto = row;
  return true;
}

bool elf_x86_64_set_reloc_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rela) {
  return elf_x86_64_set_reloc_howto_info(file, reloc, rela->r_info);
}
