// The x86 architecture records: the i386 family (i386, x86-64, the x32 ABI,
// i8086 and their Intel-syntax variants) and IAMCU, with the hooks that
// combine two machines and fill gaps in code with no-operations.
//
// Machine numbers are bit sets: 4 i386, 8 x86-64, 0x10 x64-32, 2 i8086, +1
// for Intel syntax; IAMCU is 0x100 plus 4 or 5. The long no-operation forms
// are those the Intel 64 and IA-32 Architectures Software Developer's Manual
// recommends (NOPL/NOPW with a zero displacement).
#include <cstring>

#include "vek/libvek.h"

namespace {

// Row n - 1 holds the no-operation that is exactly n bytes long, so the fill code can use a length
// minus one as the index. The bytes after a shorter form are zero and must not be copied: a caller
// takes n bytes from the row, no more.
constexpr unsigned char kNops[10][10] = {
    {0x90},
    {0x66, 0x90},
    {0x0f, 0x1f, 0x00},
    {0x0f, 0x1f, 0x40, 0x00},
    {0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};
// This must stay equal to the number of rows in kNops, because the last row is picked with
// kLongestNop - 1.
constexpr uint64_t kLongestNop = 10;

// One x86 record; every field that the records share is set here.
constexpr vek_arch_record x86_record(int bits, uint32_t arch, uint64_t machine, const char *family,
                                     const char *display, bool is_default,
                                     const vek_arch_record *(*compat)(const vek_arch_record *,
                                                                      const vek_arch_record *),
                                     void *(*fill)(uint64_t, bool, bool), const vek_arch_record *next) {
  return vek_arch_record{
      .word_bits = bits,
      .address_bits = bits,
      .byte_bits = 8,
      .arch = arch,
      .machine = machine,
      .family_name = family,
      .display_name = display,
      .section_align_log2 = 3,
      .is_default = is_default,
      .compat_hook = compat,
      .scan_hook = _vek_arch_match_string,
      .fill_hook = fill,
      .next = next,
      .max_insn_reloc_offset = 0,
  };
}

}  // namespace

// The family check decides first and picks the record to return. The exclusive-or then shows the
// machine bits that differ, and a difference in the x64-32 bit rejects the pair. So 8 against 0x10
// gives 0x18, which holds 0x10, and yields null, while 4 against 8 gives 0xc and keeps the
// family's answer.
const vek_arch_record *vek_i386_machines_compatible(const vek_arch_record *a, const vek_arch_record *b) {
  const vek_arch_record *r = _vek_arch_same_family(a, b);
  if (r && ((a->machine ^ b->machine) & VEK_MACH_X64_32)) return nullptr;
  return r;
}

// Fills code gaps with two-byte no-operations and, for an odd count, a final single byte. A count
// of 5 writes pairs at 0 and 2 and then 0x90 at offset 4. Data gaps keep the zero fill.
void *vek_i386_fill_short_nops(uint64_t count, bool big_endian, bool code) {
  void *block = _vek_arch_zero_fill(count, big_endian, code);
  if (!block || !code) return block;
  auto *p = static_cast<unsigned char *>(block);
  // Testing i + 1 keeps the second byte of a pair inside the block and, unlike count - 1, cannot
  // wrap when count is zero.
  for (uint64_t i = 0; i + 1 < count; i += 2) {
    p[i] = 0x66;
    p[i + 1] = 0x90;
  }
  if (count & 1) p[count - 1] = 0x90;
  return block;
}

// Uses as few instructions as the table allows: a count of 23 becomes two 10-byte forms and one
// 3-byte form. Data gaps keep the zero fill, as in the short variant.
void *vek_i386_fill_long_nops(uint64_t count, bool big_endian, bool code) {
  void *block = _vek_arch_zero_fill(count, big_endian, code);
  if (!block || !code) return block;
  auto *p = static_cast<unsigned char *>(block);
  uint64_t left = count;
  while (left >= kLongestNop) {
    std::memcpy(p, kNops[kLongestNop - 1], kLongestNop);
    p += kLongestNop;
    left -= kLongestNop;
  }
  // With nothing left, left - 1 would wrap and index far outside the table, so the test is needed
  // for multiples of ten and for zero.
  if (left) std::memcpy(p, kNops[left - 1], left);
  return block;
}

namespace {

using compat_fn = const vek_arch_record *(*)(const vek_arch_record *, const vek_arch_record *);
constexpr compat_fn kI386Compat = vek_i386_machines_compatible;
// The IAMCU records use the plain family rule, since none of them carries the x64-32 bit.
constexpr compat_fn kSameFamily = _vek_arch_same_family;

// The records are defined from the tail of each list to its head, because each one takes the
// address of its successor. A new record must be defined before the one that links to it.
constexpr vek_arch_record iamcu_intel =
    x86_record(32, VEK_ARCH_IAMCU, VEK_MACH_IAMCU_INTEL, "iamcu:intel", "iamcu:intel", true, kSameFamily,
               vek_i386_fill_short_nops, nullptr);
constexpr vek_arch_record x64_32_intel =
    x86_record(64, VEK_ARCH_I386, VEK_MACH_X64_32 | VEK_MACH_INTEL_SYNTAX, "i386:intel", "i386:x64-32:intel", false,
               kI386Compat, vek_i386_fill_long_nops, nullptr);
constexpr vek_arch_record x86_64_intel =
    x86_record(64, VEK_ARCH_I386, VEK_MACH_X86_64 | VEK_MACH_INTEL_SYNTAX, "i386:intel", "i386:x86-64:intel", false,
               kI386Compat, vek_i386_fill_long_nops, &x64_32_intel);
// This is the default for the family name "i386:intel", while vek_i386_arch is the default for
// "i386"; both sit in the same list.
constexpr vek_arch_record i386_intel =
    x86_record(32, VEK_ARCH_I386, VEK_MACH_I386 | VEK_MACH_INTEL_SYNTAX, "i386:intel", "i386:intel", true,
               kI386Compat, vek_i386_fill_short_nops, &x86_64_intel);
constexpr vek_arch_record i8086 = x86_record(32, VEK_ARCH_I386, VEK_MACH_I8086, "i8086", "i8086", false, kI386Compat,
                                             vek_i386_fill_short_nops, &i386_intel);
// The x64-32 records have 64-bit words and addresses here, so only the machine bit sets them apart
// from x86-64.
constexpr vek_arch_record x64_32 = x86_record(64, VEK_ARCH_I386, VEK_MACH_X64_32, "i386", "i386:x64-32", false,
                                              kI386Compat, vek_i386_fill_long_nops, &i8086);
constexpr vek_arch_record x86_64 = x86_record(64, VEK_ARCH_I386, VEK_MACH_X86_64, "i386", "i386:x86-64", false,
                                              kI386Compat, vek_i386_fill_long_nops, &x64_32);

}  // namespace

// Head of the i386 list: i386, x86-64, x64-32, i8086, then the three Intel-syntax records in the
// order i386, x86-64, x64-32. The 64-bit records fill with long no-operations, the others with
// short ones.
const vek_arch_record vek_i386_arch =
    x86_record(32, VEK_ARCH_I386, VEK_MACH_I386, "i386", "i386", true, kI386Compat, vek_i386_fill_short_nops,
               &x86_64);
const vek_arch_record vek_iamcu_arch = x86_record(32, VEK_ARCH_IAMCU, VEK_MACH_IAMCU, "iamcu", "iamcu", true,
                                                         kSameFamily, vek_i386_fill_short_nops, &iamcu_intel);
