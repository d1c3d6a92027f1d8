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

// The write mask of the 8-byte rows, where the whole field is replaced.
constexpr uint64_t ALL_ONES = ~uint64_t(0);

// X64_NONE gives a row a null handler; X64_VTABLE gives it the vtable handler instead of the
// default one.
enum x64_handler_kind { X64_GENERIC, X64_NONE, X64_VTABLE };

// Builds a row whose read_mask and addend_in_place are 0, because the addend comes from the RELA
// record and the old contents of the field must not be added in. The pc_rel argument sets
// pc_offset_adjusted too.
constexpr vek_reloc_howto x64_row(uint32_t type, uint32_t size, uint32_t bits, bool pc_rel,
                                  vek_overflow_mode overflow, uint64_t write_mask,
                                  x64_handler_kind handler = X64_GENERIC) {
  // The initializers must stay in the member order of vek_reloc_howto, as C++ requires of
  // designated initializers.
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
      .name = elf_x86_64_reloc_name(type),
  };
}

constexpr bool PC = true;
constexpr bool ABS = false;
constexpr vek_overflow_mode NONE = VEK_OVF_NONE;
constexpr vek_overflow_mode BITFIELD = VEK_OVF_BITFIELD;
constexpr vek_overflow_mode SIGNED = VEK_OVF_SIGNED;
constexpr vek_overflow_mode UNSIGNED = VEK_OVF_UNSIGNED;

// Types 0-51 sit in rows of the same number, so the two vtable types, 250 and 251, are packed
// right behind them in rows 52 and 53.
constexpr int X64_ROW_VTINHERIT = 52;
constexpr int X64_ROW_VTENTRY = 53;
// The second row for type 10, used for files that are not ELF64. It comes last so that the rows
// before it match the list of types one to one.
constexpr int X64_ROW_X32_32 = 54;
// The highest type that can be used directly as a row index. When a type is added after it, this
// constant and the three row numbers above must move together.
constexpr uint32_t X64_LAST_DENSE_TYPE = R_X86_64_CODE_6_GOTPC32_TLSDESC;

}  // namespace

// In the first 52 rows the position is the type number, so the order matters. The overflow mode
// follows how the processor widens a field: R_X86_64_32 is zero-extended and checked as unsigned,
// R_X86_64_32S is sign-extended and checked as signed. So 0x80000000 fits the first but not the
// second, and -1 fits the second but not the first. R_X86_64_TLSDESC_CALL has size 0 since it only
// marks a call, and the two vtable rows have a zero mask and write nothing.
constexpr vek_reloc_howto elf_x86_64_howto_table[ELF_X86_64_HOWTO_ROWS] = {
    x64_row(R_X86_64_NONE, 0, 0, ABS, NONE, 0),
    x64_row(R_X86_64_64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_PC32, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_GOT32, 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(R_X86_64_PLT32, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_COPY, 4, 32, ABS, BITFIELD, 0xffffffff),
    x64_row(R_X86_64_GLOB_DAT, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_JUMP_SLOT, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_RELATIVE, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_GOTPCREL, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_32, 4, 32, ABS, UNSIGNED, 0xffffffff),
    x64_row(R_X86_64_32S, 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(R_X86_64_16, 2, 16, ABS, BITFIELD, 0xffff),
    x64_row(R_X86_64_PC16, 2, 16, PC, BITFIELD, 0xffff),
    x64_row(R_X86_64_8, 1, 8, ABS, BITFIELD, 0xff),
    x64_row(R_X86_64_PC8, 1, 8, PC, SIGNED, 0xff),
    x64_row(R_X86_64_DTPMOD64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_DTPOFF64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_TPOFF64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_TLSGD, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_TLSLD, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_DTPOFF32, 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(R_X86_64_GOTTPOFF, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_TPOFF32, 4, 32, ABS, SIGNED, 0xffffffff),
    x64_row(R_X86_64_PC64, 8, 64, PC, NONE, ALL_ONES),
    x64_row(R_X86_64_GOTOFF64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_GOTPC32, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_GOT64, 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(R_X86_64_GOTPCREL64, 8, 64, PC, SIGNED, ALL_ONES),
    x64_row(R_X86_64_GOTPC64, 8, 64, PC, SIGNED, ALL_ONES),
    x64_row(R_X86_64_GOTPLT64, 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(R_X86_64_PLTOFF64, 8, 64, ABS, SIGNED, ALL_ONES),
    x64_row(R_X86_64_SIZE32, 4, 32, ABS, UNSIGNED, 0xffffffff),
    x64_row(R_X86_64_SIZE64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_GOTPC32_TLSDESC, 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(R_X86_64_TLSDESC_CALL, 0, 0, ABS, NONE, 0),
    x64_row(R_X86_64_TLSDESC, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_IRELATIVE, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_RELATIVE64, 8, 64, ABS, NONE, ALL_ONES),
    x64_row(R_X86_64_PC32_BND, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_PLT32_BND, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_GOTPCRELX, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_REX_GOTPCRELX, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_4_GOTPCRELX, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_4_GOTTPOFF, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_4_GOTPC32_TLSDESC, 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(R_X86_64_CODE_5_GOTPCRELX, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_5_GOTTPOFF, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_5_GOTPC32_TLSDESC, 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(R_X86_64_CODE_6_GOTPCRELX, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_6_GOTTPOFF, 4, 32, PC, SIGNED, 0xffffffff),
    x64_row(R_X86_64_CODE_6_GOTPC32_TLSDESC, 4, 32, PC, BITFIELD, 0xffffffff),
    x64_row(R_X86_64_GNU_VTINHERIT, 8, 0, ABS, NONE, 0, X64_NONE),
    x64_row(R_X86_64_GNU_VTENTRY, 8, 0, ABS, NONE, 0, X64_VTABLE),
    x64_row(R_X86_64_32, 4, 32, ABS, BITFIELD, 0xffffffff),
};

namespace {

// Proves at compile time what x64_row_of relies on when it indexes the table without searching:
// position equals type up to the last dense type, and the three extra rows are where their
// constants say.
constexpr bool x64_table_is_ordered() {
  for (uint32_t i = 0; i <= X64_LAST_DENSE_TYPE; ++i)
    if (elf_x86_64_howto_table[i].type != i) return false;
  return elf_x86_64_howto_table[X64_ROW_VTINHERIT].type == R_X86_64_GNU_VTINHERIT &&
         elf_x86_64_howto_table[X64_ROW_VTENTRY].type == R_X86_64_GNU_VTENTRY &&
         elf_x86_64_howto_table[X64_ROW_X32_32].type == R_X86_64_32;
}
static_assert(x64_table_is_ordered(), "rows 0-51 hold types 0-51, then 250, 251 and the x32 type 10");

// The rows before the x32 one are the listed types, in the list's order.
constexpr uint32_t x64_listed_types[] = {
#define X64_LISTED(name, value) name,
    X86_64_RELOC_TYPES(X64_LISTED)
#undef X64_LISTED
};
constexpr bool x64_table_is_the_list() {
  // The list must have exactly as many entries as there are rows before the x32 one, which also
  // keeps the loop inside both arrays.
  if (sizeof x64_listed_types / sizeof x64_listed_types[0] != X64_ROW_X32_32) return false;
  for (int i = 0; i < X64_ROW_X32_32; ++i)
    if (elf_x86_64_howto_table[i].type != x64_listed_types[i]) return false;
  return true;
}
static_assert(x64_table_is_the_list(), "one row per listed type");
// The distance between the vtable types and their rows: 250 - 198 = 52 and 251 - 198 = 53.
// x64_row_of subtracts the same amount.
static_assert(R_X86_64_GNU_VTINHERIT - X64_ROW_VTINHERIT == 198);

}  // namespace

// Searched from the top by elf_x86_64_howto_for_code. It gives a type and not a row, because
// VEK_RELOC_32 leads to type 10, whose row depends on the class of the file.
constexpr elf_x86_64_code_pair elf_x86_64_reloc_code_map[ELF_X86_64_CODE_PAIRS] = {
    {VEK_RELOC_NONE, R_X86_64_NONE},
    {VEK_RELOC_64, R_X86_64_64},
    {VEK_RELOC_32_PCREL, R_X86_64_PC32},
    {VEK_RELOC_X86_64_GOT32, R_X86_64_GOT32},
    {VEK_RELOC_X86_64_PLT32, R_X86_64_PLT32},
    {VEK_RELOC_X86_64_COPY, R_X86_64_COPY},
    {VEK_RELOC_X86_64_GLOB_DAT, R_X86_64_GLOB_DAT},
    {VEK_RELOC_X86_64_JUMP_SLOT, R_X86_64_JUMP_SLOT},
    {VEK_RELOC_X86_64_RELATIVE, R_X86_64_RELATIVE},
    {VEK_RELOC_X86_64_GOTPCREL, R_X86_64_GOTPCREL},
    {VEK_RELOC_32, R_X86_64_32},
    {VEK_RELOC_X86_64_32S, R_X86_64_32S},
    {VEK_RELOC_16, R_X86_64_16},
    {VEK_RELOC_16_PCREL, R_X86_64_PC16},
    {VEK_RELOC_8, R_X86_64_8},
    {VEK_RELOC_8_PCREL, R_X86_64_PC8},
    {VEK_RELOC_X86_64_DTPMOD64, R_X86_64_DTPMOD64},
    {VEK_RELOC_X86_64_DTPOFF64, R_X86_64_DTPOFF64},
    {VEK_RELOC_X86_64_TPOFF64, R_X86_64_TPOFF64},
    {VEK_RELOC_X86_64_TLSGD, R_X86_64_TLSGD},
    {VEK_RELOC_X86_64_TLSLD, R_X86_64_TLSLD},
    {VEK_RELOC_X86_64_DTPOFF32, R_X86_64_DTPOFF32},
    {VEK_RELOC_X86_64_GOTTPOFF, R_X86_64_GOTTPOFF},
    {VEK_RELOC_X86_64_TPOFF32, R_X86_64_TPOFF32},
    {VEK_RELOC_64_PCREL, R_X86_64_PC64},
    {VEK_RELOC_X86_64_GOTOFF64, R_X86_64_GOTOFF64},
    {VEK_RELOC_X86_64_GOTPC32, R_X86_64_GOTPC32},
    {VEK_RELOC_X86_64_GOT64, R_X86_64_GOT64},
    {VEK_RELOC_X86_64_GOTPCREL64, R_X86_64_GOTPCREL64},
    {VEK_RELOC_X86_64_GOTPC64, R_X86_64_GOTPC64},
    {VEK_RELOC_X86_64_GOTPLT64, R_X86_64_GOTPLT64},
    {VEK_RELOC_X86_64_PLTOFF64, R_X86_64_PLTOFF64},
    {VEK_RELOC_SIZE32, R_X86_64_SIZE32},
    {VEK_RELOC_SIZE64, R_X86_64_SIZE64},
    {VEK_RELOC_X86_64_GOTPC32_TLSDESC, R_X86_64_GOTPC32_TLSDESC},
    {VEK_RELOC_X86_64_TLSDESC_CALL, R_X86_64_TLSDESC_CALL},
    {VEK_RELOC_X86_64_TLSDESC, R_X86_64_TLSDESC},
    {VEK_RELOC_X86_64_IRELATIVE, R_X86_64_IRELATIVE},
    {VEK_RELOC_X86_64_PC32_BND, R_X86_64_PC32_BND},
    {VEK_RELOC_X86_64_PLT32_BND, R_X86_64_PLT32_BND},
    {VEK_RELOC_X86_64_GOTPCRELX, R_X86_64_GOTPCRELX},
    {VEK_RELOC_X86_64_REX_GOTPCRELX, R_X86_64_REX_GOTPCRELX},
    {VEK_RELOC_X86_64_CODE_4_GOTPCRELX, R_X86_64_CODE_4_GOTPCRELX},
    {VEK_RELOC_X86_64_CODE_4_GOTTPOFF, R_X86_64_CODE_4_GOTTPOFF},
    {VEK_RELOC_X86_64_CODE_4_GOTPC32_TLSDESC, R_X86_64_CODE_4_GOTPC32_TLSDESC},
    {VEK_RELOC_X86_64_CODE_5_GOTPCRELX, R_X86_64_CODE_5_GOTPCRELX},
    {VEK_RELOC_X86_64_CODE_5_GOTTPOFF, R_X86_64_CODE_5_GOTTPOFF},
    {VEK_RELOC_X86_64_CODE_5_GOTPC32_TLSDESC, R_X86_64_CODE_5_GOTPC32_TLSDESC},
    {VEK_RELOC_X86_64_CODE_6_GOTPCRELX, R_X86_64_CODE_6_GOTPCRELX},
    {VEK_RELOC_X86_64_CODE_6_GOTTPOFF, R_X86_64_CODE_6_GOTTPOFF},
    {VEK_RELOC_X86_64_CODE_6_GOTPC32_TLSDESC, R_X86_64_CODE_6_GOTPC32_TLSDESC},
    {VEK_RELOC_VTABLE_INHERIT, R_X86_64_GNU_VTINHERIT},
    {VEK_RELOC_VTABLE_ENTRY, R_X86_64_GNU_VTENTRY},
};

namespace {

// Every pair names a type the table has; R_X86_64_RELATIVE64 has no
// generic code.
constexpr bool x64_map_types_exist() {
  for (const elf_x86_64_code_pair &p : elf_x86_64_reloc_code_map) {
    // Fails the build if a pair is ever added for this type, so the rule stated above cannot lapse
    // unnoticed.
    if (p.elf_type == R_X86_64_RELATIVE64) return false;
    // Accepts just the types that x64_row_of can resolve, so a lookup by code fails only when the
    // code itself is not in the map.
    if (p.elf_type > X64_LAST_DENSE_TYPE && p.elf_type != R_X86_64_GNU_VTINHERIT && p.elf_type != R_X86_64_GNU_VTENTRY)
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
  // A null file, target or name counts as not ELF64, which selects the x32 row for type 10. The &&
  // chain stops at the first mismatch, the terminating zero included, so a name shorter than five
  // characters is not read past its end.
  return name && name[0] == 'e' && name[1] == 'l' && name[2] == 'f' && name[3] == '6' && name[4] == '4';
}

// Shared failure path: it reports, sets the error and returns null, so a lookup can return its
// result directly. The cast matters because %#x reads an unsigned int, while the type is held in
// 64 bits.
const vek_reloc_howto *x64_unsupported(vek *file, uint64_t type) {
  _vek_report_error("%pB: unsupported relocation type %#x", file, static_cast<unsigned>(type));
  vek_set_error(VEK_ERR_BAD_VALUE);
  return nullptr;
}

// Row of a type, without reports; null when the table has none.
const vek_reloc_howto *x64_row_of(const vek *file, uint64_t type) {
  // Type 10 has to be handled before the direct index at the end, which would give x32 files the
  // row with the unsigned check. ELF64 files get row 10 and others row 54.
  if (type == R_X86_64_32)
    return &elf_x86_64_howto_table[x64_elfclass64(file) ? R_X86_64_32 : X64_ROW_X32_32];
  // Must come before the range test below, which refuses types above 51 and would reject 250 and
  // 251.
  if (type == R_X86_64_GNU_VTINHERIT || type == R_X86_64_GNU_VTENTRY)
    return &elf_x86_64_howto_table[type - (R_X86_64_GNU_VTINHERIT - X64_ROW_VTINHERIT)];
  // Keeps the index inside the dense rows. A corrupt type such as 0x10a, which is 266, ends here
  // as null.
  if (type > X64_LAST_DENSE_TYPE) return nullptr;
  return &elf_x86_64_howto_table[type];
}

}  // namespace

// Reports an unknown type itself, unlike elf_i386_howto_for_type, so a caller that gets null need
// not add its own message.
const vek_reloc_howto *elf_x86_64_howto_for_type(vek *file, uint32_t type) {
  const vek_reloc_howto *row = x64_row_of(file, type);
  if (!row) return x64_unsupported(file, type);
  if (type != R_X86_64_32 && row->type != type) _vek_assert_failed(x64_source_name, __LINE__);
  return row;
}

// A code that is not in the map gives null without a message or an error set; the i386 lookup
// reports that case. For a code in the map, the file's class still picks between the two rows of
// type 10.
const vek_reloc_howto *elf_x86_64_howto_for_code(vek *file, vek_reloc_code code) {
  for (const elf_x86_64_code_pair &p : elf_x86_64_reloc_code_map)
    if (p.code == code) return elf_x86_64_howto_for_type(file, p.elf_type);
  return nullptr;
}

// Ignores case and returns the first match, or null for a null or unknown name.
const vek_reloc_howto *elf_x86_64_howto_for_name(vek *file, const char *name) {
  if (!name) return nullptr;
  // The rows 10 and 54 have the same name, and the scan below would stop at row 10. Files that are
  // not ELF64 must therefore be given the x32 row first.
  if (!x64_elfclass64(file) && strcasecmp(name, elf_x86_64_howto_table[X64_ROW_X32_32].name) == 0)
    return &elf_x86_64_howto_table[X64_ROW_X32_32];
  // For an ELF64 file the shared name finds row 10, since it comes before row 54.
  for (const vek_reloc_howto &row : elf_x86_64_howto_table)
    if (row.name && strcasecmp(name, row.name) == 0) return &row;
  return nullptr;
}

// Splits the type from r_info according to the file's class and stores its row in the relocation.
// With r_info 0x10a, an ELF64 file has type 0x10a, which is refused, while an x32 file has symbol
// 1 and type 10, which gives row 54.
bool elf_x86_64_set_reloc_howto_info(vek *file, vek_reloc *reloc, uint64_t r_info) {
  // ELF64 keeps a 32-bit type in the low word; ELF32 (x32) packs 8 bits.
  uint64_t type = x64_elfclass64(file) ? (r_info & 0xffffffff) : (r_info & 0xff);
  const vek_reloc_howto *row = x64_row_of(file, type);
  if (!row) {
    // Cleared on failure so that the relocation does not keep a pointer from earlier use.
    reloc->howto = nullptr;
    x64_unsupported(file, type);
    return false;
  }
  if (type != R_X86_64_32 && row->type != type) {
    _vek_assert_failed(x64_source_name, __LINE__);
    if (row->type != 0) _vek_assert_failed(x64_source_name, __LINE__);
  }
  reloc->howto = row;
  return true;
}

// Reads only r_info; the record's addend is not copied to the relocation here, so that remains
// with the caller.
bool elf_x86_64_set_reloc_howto(vek *file, vek_reloc *reloc, elf_rela_rec *rela) {
  return elf_x86_64_set_reloc_howto_info(file, reloc, rela->r_info);
}
