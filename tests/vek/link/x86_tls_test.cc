// x86 TLS transitions: the sequence checks and the rewrites over byte
// buffers, the choice of the target type, and the per-machine check with
// its messages on an llvm-mc object.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-link.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-tls.h"

namespace {

using bytes = std::vector<unsigned char>;

// x86-64 types.
constexpr uint32_t PC32 = 2, PLT32 = 4, GOTPCREL = 9, TLSGD = 19, TLSLD = 20, GOTTPOFF = 22, TPOFF32 = 23,
                   PLTOFF64 = 31, GOTPC32_TLSDESC = 34, TLSDESC_CALL = 35, GOTPCRELX = 41, CODE_4_GOTTPOFF = 44,
                   CODE_4_GOTPC32_TLSDESC = 45, CODE_5_GOTTPOFF = 47, CODE_5_GOTPC32_TLSDESC = 48,
                   CODE_6_GOTTPOFF = 50, CODE_6_GOTPC32_TLSDESC = 51;
// i386 types.
constexpr uint32_t R386_PC32 = 2, R386_PLT32 = 4, TLS_IE = 15, TLS_GOTIE = 16, TLS_LE = 17, TLS_GD = 18,
                   TLS_LDM = 19, TLS_IE_32 = 33, TLS_LE_32 = 34, TLS_GOTDESC = 39, TLS_DESC_CALL = 40,
                   R386_GOT32X = 43;

// Each byte becomes two hex digits and a space, which with the terminating NUL exactly fills the
// four-byte buffer. The last space is dropped, so {0x0f, 0x1f} gives "0f 1f" and an empty vector
// gives "". Comparing these strings makes a failed rewrite print both sequences readably.
std::string hex(const bytes &b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// The code sequences are byte vectors: the shared writer's bytes as one.
bytes le32(uint32_t v) {
  // The qualified name picks the string-returning writer; an unqualified call would recurse into
  // this function. Copying through the iterators turns each char back into an unsigned byte, so
  // 0xff stays 0xff even where char is signed.
  const std::string s = vek_test::le32(v);
  return {s.begin(), s.end()};
}

// Joins opcode pieces and four-byte fields in order, so a sequence can be read as instruction,
// field, instruction, field.
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Stands for a four-byte field that a relocation would fill. It has to be defined ahead of the
// sequences and tables below: these vectors are built at run time, in the order of their
// definitions in this file.
const bytes zero4 = {0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Sequence checks

struct seq_case {
  const char *name;
  bool i386;
  bool x32;
  bytes code;
  // Where the relocated field starts, not the instruction. In gd_lp64 the lea has four bytes
  // before its displacement, so the offset is 4; without the 0x66 prefix it is 3.
  uint64_t offset;
  uint32_t from;
  // The general- and local-dynamic forms need a second relocation, on the call after the lea.
  // These three values describe it: whether there is one, whether it refers to the TLS address
  // function, and its type. Rows for one-instruction forms leave them false, false and 0.
  bool next_exists;
  bool next_tga;
  uint32_t next_type;
  // The exact verdict, not just pass or fail: a wrong opcode in an otherwise proper instruction
  // has its own result, and the caller turns that into a more specific message.
  vek_x86_tls_check want;
};
// googletest finds this by argument-dependent lookup and prints the row's name in place of a raw
// dump of the struct.
void PrintTo(const seq_case &c, std::ostream *os) { *os << c.name; }

class TlsSequence : public testing::TestWithParam<seq_case> {};

TEST_P(TlsSequence, Checks) {
  const seq_case &c = GetParam();
  // The site only points into the row's vector, which outlives the call. The initialiser is
  // positional, so its order must match the fields of vek_x86_tls_site.
  vek_x86_tls_site site{c.code.data(), c.code.size(), c.offset, c.x32, c.next_exists, c.next_tga, c.next_type};
  vek_x86_tls_check got =
      c.i386 ? elf_i386_tls_check_sequence(&site, c.from) : elf_x86_64_tls_check_sequence(&site, c.from);
  EXPECT_EQ(got, c.want);
}

// The padded LP64 form, 16 bytes: a lea of x(%rip) into %rdi with a 0x66 prefix, then a direct
// call padded with 0x66 0x66 0x48. The padding makes room for the two instructions that replace
// it, of 9 and 7 bytes.
const bytes gd_lp64 = cat({{0x66, 0x48, 0x8d, 0x3d}, zero4, {0x66, 0x66, 0x48, 0xe8}, zero4});
// The same pair without the first 0x66, 15 bytes with the field at offset 3. This is the x32 form,
// and in LP64 it must be refused, so several tests use it as the almost right sequence.
const bytes gd_short = cat({{0x48, 0x8d, 0x3d}, zero4, {0x66, 0x66, 0x48, 0xe8}, zero4});
// The call goes through memory (0xff 0x15), so the following relocation has to be a GOT-based
// type; a PLT32 there is refused.
const bytes gd_indirect = cat({{0x66, 0x48, 0x8d, 0x3d}, zero4, {0x66, 0x48, 0xff, 0x15}, zero4});
// The large-model form, 22 bytes: lea (7), movabs of an eight-byte value into %rax (10), add
// %rbx,%rax (3) and call *%rax (2). The two zero4 parts after 0x48 0xb8 are that one eight-byte
// field.
const bytes gd_large = cat({{0x48, 0x8d, 0x3d}, zero4, {0x48, 0xb8}, zero4, zero4, {0x48, 0x01, 0xd8, 0xff, 0xd0}});
const bytes ld_direct = cat({{0x48, 0x8d, 0x3d}, zero4, {0xe8}, zero4});
// One byte longer than ld_direct because of the 0x67 prefix, so its replacement needs one more
// byte of padding.
const bytes ld_addr32 = cat({{0x48, 0x8d, 0x3d}, zero4, {0x67, 0xe8}, zero4});
// A lea with a SIB byte takes 7 bytes and the call 5, which already makes the 12 bytes the
// replacement needs. The final 0x90 lies outside the sequence and must survive a rewrite.
const bytes i386_gd_sib = cat({{0x8d, 0x04, 0x1d}, zero4, {0xe8}, zero4, {0x90}});
// Without the SIB byte, lea and call take only 11 bytes, so here the 0x90 is part of the sequence
// and is overwritten. That is why the check refuses the same code when another byte follows the
// call.
const bytes i386_gd_ebx = cat({{0x8d, 0x83}, zero4, {0xe8}, zero4, {0x90}});
// The indirect call is 6 bytes, so this form reaches 12 without a nop. Its base register must be
// the one the lea uses: 0xff 0x93 goes through %ebx and passes, 0xff 0x91 goes through %ecx and
// fails.
const bytes i386_gd_indirect = cat({{0x8d, 0x83}, zero4, {0xff, 0x93}, zero4});

// Many rows come in pairs that differ in one respect, so a changed verdict points at one rule.
// 0x48 0x8b 0x05 is a %rip-relative mov and passes; 0x2b in place of 0x8b keeps the form but is a
// sub, giving TLS_CHECK_NOT_ADD_MOV; 0x04 in place of 0x05 is no longer %rip-relative, giving
// plain TLS_CHECK_FAILED. The gd_relaxed_call row sets bit 0x80 on the following type and expects
// it to count as PC32 all the same.
const seq_case seq_cases[] = {
    {"gd_lp64", false, false, gd_lp64, 4, TLSGD, true, true, PLT32, TLS_CHECK_OK},
    {"gd_lp64_at_3", false, false, gd_short, 3, TLSGD, true, true, PLT32, TLS_CHECK_FAILED},
    {"gd_x32_at_3", false, true, gd_short, 3, TLSGD, true, true, PLT32, TLS_CHECK_OK},
    {"gd_call_not_tls_get_addr", false, false, gd_lp64, 4, TLSGD, true, false, PLT32, TLS_CHECK_FAILED},
    {"gd_no_call_reloc", false, false, gd_lp64, 4, TLSGD, false, false, 0, TLS_CHECK_FAILED},
    {"gd_relaxed_call", false, false, gd_lp64, 4, TLSGD, true, true, PC32 | 0x80, TLS_CHECK_OK},
    {"gd_indirect", false, false, gd_indirect, 4, TLSGD, true, true, GOTPCRELX, TLS_CHECK_OK},
    {"gd_indirect_direct_reloc", false, false, gd_indirect, 4, TLSGD, true, true, PLT32, TLS_CHECK_FAILED},
    {"gd_large", false, false, gd_large, 3, TLSGD, true, true, PLTOFF64, TLS_CHECK_OK},
    {"gd_large_x32", false, true, gd_large, 3, TLSGD, true, true, PLTOFF64, TLS_CHECK_FAILED},
    {"gd_truncated", false, false, bytes(gd_lp64.begin(), gd_lp64.end() - 1), 4, TLSGD, true, true, PLT32,
     TLS_CHECK_FAILED},
    {"ld_direct", false, false, ld_direct, 3, TLSLD, true, true, PLT32, TLS_CHECK_OK},
    {"ld_addr32", false, false, ld_addr32, 3, TLSLD, true, true, PC32, TLS_CHECK_OK},
    {"ld_indirect_gotpcrel", false, false, cat({{0x48, 0x8d, 0x3d}, zero4, {0xff, 0x15}, zero4}), 3, TLSLD, true,
     true, GOTPCREL, TLS_CHECK_OK},
    {"ld_wrong_lea", false, false, cat({{0x48, 0x8d, 0x35}, zero4, {0xe8}, zero4}), 3, TLSLD, true, true, PLT32,
     TLS_CHECK_FAILED},
    {"ie_mov", false, false, cat({{0x48, 0x8b, 0x05}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_OK},
    {"ie_add_r12", false, false, cat({{0x4c, 0x03, 0x25}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_OK},
    {"ie_sub", false, false, cat({{0x48, 0x2b, 0x05}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_NOT_ADD_MOV},
    {"ie_not_rip", false, false, cat({{0x48, 0x8b, 0x04}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_FAILED},
    {"ie_no_rex_w", false, false, cat({{0x40, 0x8b, 0x05}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_FAILED},
    {"ie_x32_any_prefix", false, true, cat({{0x40, 0x8b, 0x05}, zero4}), 3, GOTTPOFF, false, false, 0, TLS_CHECK_OK},
    {"ie_x32_at_2", false, true, {0x8b, 0x05, 0, 0, 0}, 2, GOTTPOFF, false, false, 0, TLS_CHECK_OK},
    {"ie_lp64_at_2", false, false, {0x8b, 0x05, 0, 0, 0}, 2, GOTTPOFF, false, false, 0, TLS_CHECK_FAILED},
    {"ie_rex2", false, false, cat({{0xd5, 0x48, 0x8b, 0x05}, zero4}), 4, CODE_4_GOTTPOFF, false, false, 0,
     TLS_CHECK_OK},
    {"ie_rex2_missing", false, false, cat({{0x90, 0x48, 0x8b, 0x05}, zero4}), 4, CODE_4_GOTTPOFF, false, false, 0,
     TLS_CHECK_FAILED},
    {"ie_evex_add", false, false, cat({{0x62, 0xe4, 0xfc, 0x18, 0x01, 0x05}, zero4}), 6, CODE_6_GOTTPOFF, false,
     false, 0, TLS_CHECK_OK},
    {"ie_evex_mov", false, false, cat({{0x62, 0xe4, 0xfc, 0x18, 0x8b, 0x05}, zero4}), 6, CODE_6_GOTTPOFF, false,
     false, 0, TLS_CHECK_NOT_ADD},
    {"desc_lea", false, false, cat({{0x48, 0x8d, 0x05}, zero4}), 3, GOTPC32_TLSDESC, false, false, 0, TLS_CHECK_OK},
    {"desc_mov", false, false, cat({{0x48, 0x8b, 0x05}, zero4}), 3, GOTPC32_TLSDESC, false, false, 0,
     TLS_CHECK_NOT_LEA},
    {"desc_rex40_lp64", false, false, cat({{0x40, 0x8d, 0x05}, zero4}), 3, GOTPC32_TLSDESC, false, false, 0,
     TLS_CHECK_FAILED},
    {"desc_rex40_x32", false, true, cat({{0x40, 0x8d, 0x05}, zero4}), 3, GOTPC32_TLSDESC, false, false, 0,
     TLS_CHECK_OK},
    {"desc_rex2", false, false, cat({{0xd5, 0x48, 0x8d, 0x05}, zero4}), 4, CODE_4_GOTPC32_TLSDESC, false, false, 0,
     TLS_CHECK_OK},
    {"i386_gd_sib", true, false, i386_gd_sib, 3, TLS_GD, true, true, R386_PLT32, TLS_CHECK_OK},
    {"i386_gd_ebx_nop", true, false, i386_gd_ebx, 2, TLS_GD, true, true, R386_PLT32, TLS_CHECK_OK},
    {"i386_gd_ebx_no_nop", true, false, cat({{0x8d, 0x83}, zero4, {0xe8}, zero4, {0x00}}), 2, TLS_GD, true, true,
     R386_PLT32, TLS_CHECK_FAILED},
    {"i386_gd_base_eax", true, false, cat({{0x8d, 0x80}, zero4, {0xe8}, zero4, {0x90}}), 2, TLS_GD, true, true,
     R386_PLT32, TLS_CHECK_FAILED},
    {"i386_gd_indirect", true, false, i386_gd_indirect, 2, TLS_GD, true, true, R386_GOT32X, TLS_CHECK_OK},
    {"i386_gd_indirect_other_base", true, false, cat({{0x8d, 0x83}, zero4, {0xff, 0x91}, zero4}), 2, TLS_GD, true,
     true, R386_GOT32X, TLS_CHECK_FAILED},
    {"i386_gd_no_next", true, false, i386_gd_ebx, 2, TLS_GD, false, false, 0, TLS_CHECK_FAILED},
    {"i386_ldm", true, false, cat({{0x8d, 0x83}, zero4, {0xe8}, zero4}), 2, TLS_LDM, true, true, R386_PC32,
     TLS_CHECK_OK},
    {"i386_ie_movl_eax", true, false, cat({{0xa1}, zero4}), 1, TLS_IE, false, false, 0, TLS_CHECK_OK},
    {"i386_ie_sub", true, false, cat({{0x2b, 0x1d}, zero4}), 2, TLS_IE, false, false, 0, TLS_CHECK_NOT_ADD_MOV},
    {"i386_gotie_sub", true, false, cat({{0x2b, 0x83}, zero4}), 2, TLS_GOTIE, false, false, 0, TLS_CHECK_OK},
    {"i386_ie32_lea", true, false, cat({{0x8d, 0x83}, zero4}), 2, TLS_IE_32, false, false, 0,
     TLS_CHECK_NOT_ADD_SUB_MOV},
    {"i386_ie32_esp_base", true, false, cat({{0x8b, 0x84}, zero4}), 2, TLS_IE_32, false, false, 0, TLS_CHECK_FAILED},
    {"i386_gotdesc", true, false, cat({{0x8d, 0x83}, zero4}), 2, TLS_GOTDESC, false, false, 0, TLS_CHECK_OK},
    {"i386_gotdesc_mov", true, false, cat({{0x8b, 0x83}, zero4}), 2, TLS_GOTDESC, false, false, 0,
     TLS_CHECK_NOT_LEA},
};
// The row name becomes the last part of the test name, so it must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TlsSequence, testing::ValuesIn(seq_cases),
                         [](const testing::TestParamInfo<seq_case> &i) { return std::string(i.param.name); });

TEST(TlsDescCall, IndirectCallThroughTheAccumulator) {
  // 0xff 0x10 calls through (%rax), or (%eax) on i386; 0x67 adds the 32-bit address size, and 0xff
  // 0x11 goes through the next register, %rcx.
  bytes lp64 = {0xff, 0x10}, addr32 = {0x67, 0xff, 0x10}, other = {0xff, 0x11};
  vek_x86_tls_site s{lp64.data(), lp64.size(), 0, false, false, false, 0};
  EXPECT_TRUE(elf_x86_64_tls_check_desc_call(&s));
  EXPECT_TRUE(elf_i386_tls_check_desc_call(&s));
  s.size = 1;  // the call does not fit
  EXPECT_FALSE(elf_x86_64_tls_check_desc_call(&s));
  // Assigning a whole new site also undoes the shortened size above. x32 is now true, the only
  // mode in which the 0x67 prefix is accepted; the next check clears it over the same bytes and
  // expects a refusal.
  s = {addr32.data(), addr32.size(), 0, true, false, false, 0};
  EXPECT_TRUE(elf_x86_64_tls_check_desc_call(&s));
  s.x32 = false;
  EXPECT_FALSE(elf_x86_64_tls_check_desc_call(&s));
  s = {other.data(), other.size(), 0, false, false, false, 0};
  EXPECT_FALSE(elf_x86_64_tls_check_desc_call(&s));
}

// ---------------------------------------------------------------------------
// Target choice

struct choice_case {
  const char *name;
  bool i386;
  vek_x86_tls_choice choice;
  // The relocation type found in the input. It is numbered per machine, so the i386 flag also
  // decides how this and the wanted type are read: 19 is TLSGD on x86-64 but TLS_LDM on i386.
  uint32_t from;
  uint32_t want;
  // Whether the caller must still verify the code bytes before using the new type. This is not the
  // same as the type having changed: gd_exec_dynamic_checked_by_scan moves to GOTTPOFF and expects
  // false.
  bool want_check;
};
void PrintTo(const choice_case &c, std::ostream *os) { *os << c.name; }

class TlsTarget : public testing::TestWithParam<choice_case> {};

TEST_P(TlsTarget, Chooses) {
  const choice_case &c = GetParam();
  // Starts at the opposite of the expected value, so a function that forgets to write the flag
  // fails the test in either direction.
  bool check = !c.want_check;
  uint32_t got = c.i386 ? elf_i386_tls_target_type(&c.choice, c.from, &check)
                        : elf_x86_64_tls_target_type(&c.choice, c.from, &check);
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(check, c.want_check);
}

// executable, has_entry, entry_type, entry_dynamic, got_kind, relocating, solaris
constexpr vek_x86_tls_choice exec_local{true, false, 0, false, GOT_KIND_UNKNOWN, false, false};
// Type 6 is STT_TLS. The symbol is dynamic, so its offset is not known at link time, and general
// dynamic can only go as far as initial exec (GOTTPOFF), not local exec.
constexpr vek_x86_tls_choice exec_global{true, true, 6, true, GOT_KIND_UNKNOWN, false, false};
// Type 2 is STT_FUNC and the next one's 10 is STT_GNU_IFUNC. Neither is a TLS symbol, so the type
// must stay as it is even though an executable would otherwise allow a change.
constexpr vek_x86_tls_choice exec_func{true, true, 2, false, GOT_KIND_UNKNOWN, false, false};
constexpr vek_x86_tls_choice exec_ifunc{true, true, 10, false, GOT_KIND_UNKNOWN, false, false};
constexpr vek_x86_tls_choice shared_global{false, true, 6, true, GOT_KIND_UNKNOWN, false, false};
// While relocating, the kind of GOT entry already chosen for the symbol counts. An initial-exec
// slot makes a general-dynamic access become GOTTPOFF even in a shared object.
constexpr vek_x86_tls_choice shared_reloc_ie{false, true, 6, true, GOT_KIND_TLS_IE, true, false};
// In an executable, a symbol that turns out not to be dynamic goes one step further at relocation
// time, from initial exec to TPOFF32.
constexpr vek_x86_tls_choice exec_reloc_ie_local{true, true, 6, false, GOT_KIND_TLS_IE, true, false};
constexpr vek_x86_tls_choice exec_reloc_gd_dynamic{true, true, 6, true, GOT_KIND_TLS_GD, true, false};
// Differs from exec_local only in the last flag, which on i386 selects TLS_LE where the other rows
// get TLS_LE_32.
constexpr vek_x86_tls_choice exec_local_sol{true, false, 0, false, GOT_KIND_UNKNOWN, false, true};
// On i386 the sign of the offset stored in the GOT decides the target: this kind leads to
// TLS_GOTIE, whose value is added, and the negative kind below leads to TLS_IE_32, whose value is
// subtracted.
constexpr vek_x86_tls_choice shared_reloc_ie_pos{false, true, 6, true, GOT_KIND_TLS_IE_POS, true, false};
constexpr vek_x86_tls_choice shared_reloc_ie_neg{false, true, 6, true, GOT_KIND_TLS_IE_NEG, true, false};

// The same input type is run against several situations: TLSGD gives TPOFF32 for a local symbol in
// an executable, GOTTPOFF for a dynamic one, and stays TLSGD in a shared object. The CODE_5 rows
// and the CODE_6 descriptor row expect no change even in the most favourable case, exec_local.
const choice_case choice_cases[] = {
    {"gd_exec_local", false, exec_local, TLSGD, TPOFF32, true},
    {"gd_exec_global", false, exec_global, TLSGD, GOTTPOFF, true},
    {"gd_shared", false, shared_global, TLSGD, TLSGD, false},
    {"gd_func_symbol", false, exec_func, TLSGD, TLSGD, false},
    {"gd_ifunc_symbol", false, exec_ifunc, TLSGD, TLSGD, false},
    {"gd_shared_kind_ie", false, shared_reloc_ie, TLSGD, GOTTPOFF, true},
    {"ie_exec_resolved_locally", false, exec_reloc_ie_local, GOTTPOFF, TPOFF32, true},
    {"gd_exec_dynamic_checked_by_scan", false, exec_reloc_gd_dynamic, TLSGD, GOTTPOFF, false},
    {"ld_exec", false, exec_global, TLSLD, TPOFF32, true},
    {"ld_shared", false, shared_global, TLSLD, TLSLD, false},
    {"desc_call_exec_local", false, exec_local, TLSDESC_CALL, TPOFF32, true},
    {"rex2_ie_exec_global", false, exec_global, CODE_4_GOTTPOFF, CODE_4_GOTTPOFF, false},
    {"evex_ie_exec_local", false, exec_local, CODE_6_GOTTPOFF, TPOFF32, true},
    {"code5_ie", false, exec_local, CODE_5_GOTTPOFF, CODE_5_GOTTPOFF, false},
    {"code5_desc", false, exec_local, CODE_5_GOTPC32_TLSDESC, CODE_5_GOTPC32_TLSDESC, false},
    {"code6_desc", false, exec_local, CODE_6_GOTPC32_TLSDESC, CODE_6_GOTPC32_TLSDESC, false},
    {"i386_gd_exec_local", true, exec_local, TLS_GD, TLS_LE_32, true},
    {"i386_gd_exec_local_solaris", true, exec_local_sol, TLS_GD, TLS_LE, true},
    {"i386_gd_exec_global", true, exec_global, TLS_GD, TLS_IE_32, true},
    {"i386_ie_exec_global", true, exec_global, TLS_IE, TLS_IE, false},
    {"i386_gotie_exec_local", true, exec_local, TLS_GOTIE, TLS_LE_32, true},
    {"i386_gd_shared_kind_ie_pos", true, shared_reloc_ie_pos, TLS_GD, TLS_GOTIE, true},
    {"i386_gd_shared_kind_ie_neg", true, shared_reloc_ie_neg, TLS_GD, TLS_IE_32, true},
    {"i386_ldm_exec", true, exec_global, TLS_LDM, TLS_LE_32, true},
    {"i386_func_symbol", true, exec_func, TLS_GD, TLS_GD, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, TlsTarget, testing::ValuesIn(choice_cases),
                         [](const testing::TestParamInfo<choice_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Rewrites

enum class rw {
  gd_le,
  gd_ie,
  ld_le,
  desc_le,
  desc_ie,
  // One rewrite serves both outcomes on x86-64, since the value is already in the register and the
  // call just becomes a nop. On i386 the initial-exec case may need a negation instead, hence the
  // two separate entries at the end.
  desc_call,
  ie_le,
  i386_gd_le,
  i386_gd_ie,
  i386_ldm_le,
  i386_ie_le,
  i386_gotdesc_le,
  i386_gotdesc_ie,
  i386_desc_call_le,
  i386_desc_call_ie,
};

struct rewrite_case {
  const char *name;
  rw what;
  bool x32;
  // Reaches only the rewrites that handle several encodings or operand signs: desc_le, ie_le and
  // i386_ie_le. In the other rows it just records which relocation the case is about.
  uint32_t from;
  // The GOT entry kind, used by the three i386 rewrites to initial exec; it is 0 elsewhere.
  int kind;
  bytes in;
  uint64_t offset;
  bytes want;  // empty: the rewrite refuses and leaves the bytes
};
void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.name; }

class TlsRewrite : public testing::TestWithParam<rewrite_case> {};

// Every rewrite writes the thread-pointer offset 0x11223344 (i386: 24) or
// a GOT slot at 0x2000 for code placed at 0x1000.
bool apply(const rewrite_case &c, bytes &b) {
  // The rewrites work in place on the caller's copy, so a replacement must be exactly as long as
  // the sequence it covers.
  unsigned char *p = b.data();
  uint64_t n = b.size(), off = c.offset;
  switch (c.what) {
    case rw::gd_le: return elf_x86_64_tls_gd_to_le(p, n, off, c.x32, 0x11223344);
    case rw::gd_ie: return elf_x86_64_tls_gd_to_ie(p, n, off, c.x32, 0x2000, 0x1000);
    case rw::ld_le: return elf_x86_64_tls_ld_to_le(p, n, off, c.x32);
    case rw::desc_le: return elf_x86_64_tls_desc_to_le(p, n, off, c.from, 0x11223344);
    case rw::desc_ie: return elf_x86_64_tls_desc_to_ie(p, n, off, 0x2000, 0x1000);
    case rw::desc_call: return elf_x86_64_tls_desc_call_to_nop(p, n, off, c.x32);
    case rw::ie_le: return elf_x86_64_tls_ie_to_le(p, n, off, c.from, c.x32, 0x11223344);
    case rw::i386_gd_le: return elf_i386_tls_gd_to_le(p, n, off, 24);
    // On i386 the slot is given as a displacement from the GOT base register rather than as an
    // address, here 0x10. The kind selects how the value is combined: sub (0x2b) for the negative
    // kind, add (0x03) for the positive one.
    case rw::i386_gd_ie: return elf_i386_tls_gd_to_ie(p, n, off, c.kind, 0x10);
    case rw::i386_ldm_le: return elf_i386_tls_ldm_to_le(p, n, off);
    case rw::i386_ie_le: return elf_i386_tls_ie_to_le(p, n, off, c.from, 24);
    case rw::i386_gotdesc_le: return elf_i386_tls_gotdesc_to_le(p, n, off, 24);
    case rw::i386_gotdesc_ie: return elf_i386_tls_gotdesc_to_ie(p, n, off, c.kind, 0x10);
    case rw::i386_desc_call_le: return elf_i386_tls_desc_call_to_le(p, n, off);
    case rw::i386_desc_call_ie: return elf_i386_tls_desc_call_to_ie(p, n, off, c.kind);
  }
  // Reached only if the value matches no enumerator; each case above returns on its own.
  return false;
}

TEST_P(TlsRewrite, Writes) {
  const rewrite_case &c = GetParam();
  // A copy, so that the row's own bytes are still there to compare with after a refusal.
  bytes b = c.in;
  bool ok = apply(c, b);
  if (c.want.empty()) {
    EXPECT_FALSE(ok);
    // Returning false is not enough: a rewrite that gives up must not have written part of its
    // result, or the output would hold half an instruction sequence.
    EXPECT_EQ(hex(b), hex(c.in));
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(hex(b), hex(c.want));
  }
}

const bytes tp = le32(0x11223344);
// The bytes e8 ff ff ff. i386 rewrites that load or add the offset write it negated, while those
// that subtract it, and the TLS_IE_32 forms, write the positive value below.
const bytes neg24 = le32((uint32_t)-24);
const bytes pos24 = le32(24);
// mov %fs:0,%rax, 9 bytes: the load of the thread pointer that begins the LP64 replacements for
// the general-dynamic forms.
const bytes fs_rax = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0};

// Going from a memory operand to an immediate moves the register from ModRM's reg field to its rm
// field, and its extension bits move along: REX 0x4c becomes 0x49 for %r8, and REX2 payload 0x4c
// becomes 0x19. An add turns into a lea, except for %rsp and %r12, which as a lea base would need
// a SIB byte there is no room for, so they get add with an immediate. In desc_ie the instruction
// ends at 0x1007, so the displacement is 0x2000 - 0x1007 = 0xff9.
const rewrite_case rewrite_cases[] = {
    {"gd_le_lp64", rw::gd_le, false, TLSGD, 0, gd_lp64, 4, cat({fs_rax, {0x48, 0x8d, 0x80}, tp})},
    {"gd_le_lp64_at_3", rw::gd_le, false, TLSGD, 0, gd_short, 3, {}},
    {"gd_le_x32", rw::gd_le, true, TLSGD, 0, gd_short, 3,
     cat({{0x64, 0x8b, 0x04, 0x25}, zero4, {0x48, 0x8d, 0x80}, tp})},
    {"gd_le_large", rw::gd_le, false, TLSGD, 0, gd_large, 3,
     cat({fs_rax, {0x48, 0x8d, 0x80}, tp, {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00}})},
    // The add ends 12 bytes after the field's offset 4: 0x2000 - 0x1010.
    {"gd_ie_lp64", rw::gd_ie, false, TLSGD, 0, gd_lp64, 4, cat({fs_rax, {0x48, 0x03, 0x05}, le32(0xff0)})},
    {"ld_le_lp64_direct", rw::ld_le, false, TLSLD, 0, ld_direct, 3,
     {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0}},
    {"ld_le_lp64_addr32", rw::ld_le, false, TLSLD, 0, ld_addr32, 3,
     cat({{0x66, 0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0}})},
    {"ld_le_x32_addr32", rw::ld_le, true, TLSLD, 0, ld_addr32, 3,
     {0x66, 0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}},
    {"ld_le_large", rw::ld_le, false, TLSLD, 0, gd_large, 3,
     {0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0}},
    {"desc_le_rax", rw::desc_le, false, GOTPC32_TLSDESC, 0, cat({{0x48, 0x8d, 0x05}, zero4}), 3,
     cat({{0x48, 0xc7, 0xc0}, tp})},
    {"desc_le_r9", rw::desc_le, false, GOTPC32_TLSDESC, 0, cat({{0x4c, 0x8d, 0x0d}, zero4}), 3,
     cat({{0x49, 0xc7, 0xc1}, tp})},
    {"desc_le_rex2", rw::desc_le, false, CODE_4_GOTPC32_TLSDESC, 0, cat({{0xd5, 0x4c, 0x8d, 0x05}, zero4}), 4,
     cat({{0xd5, 0x19, 0xc7, 0xc0}, tp})},
    {"desc_ie", rw::desc_ie, false, GOTPC32_TLSDESC, 0, cat({{0x48, 0x8d, 0x05}, zero4}), 3,
     cat({{0x48, 0x8b, 0x05}, le32(0xff9)})},
    {"desc_call_lp64", rw::desc_call, false, TLSDESC_CALL, 0, {0xff, 0x10}, 0, {0x66, 0x90}},
    {"desc_call_x32_addr32", rw::desc_call, true, TLSDESC_CALL, 0, {0x67, 0xff, 0x10}, 0, {0x0f, 0x1f, 0x00}},
    {"desc_call_truncated", rw::desc_call, false, TLSDESC_CALL, 0, {0xff}, 0, {}},
    {"ie_mov_rax", rw::ie_le, false, GOTTPOFF, 0, cat({{0x48, 0x8b, 0x05}, zero4}), 3, cat({{0x48, 0xc7, 0xc0}, tp})},
    {"ie_mov_r8", rw::ie_le, false, GOTTPOFF, 0, cat({{0x4c, 0x8b, 0x05}, zero4}), 3, cat({{0x49, 0xc7, 0xc0}, tp})},
    {"ie_add_rax", rw::ie_le, false, GOTTPOFF, 0, cat({{0x48, 0x03, 0x05}, zero4}), 3, cat({{0x48, 0x8d, 0x80}, tp})},
    {"ie_add_rsp", rw::ie_le, false, GOTTPOFF, 0, cat({{0x48, 0x03, 0x25}, zero4}), 3, cat({{0x48, 0x81, 0xc4}, tp})},
    {"ie_add_r12", rw::ie_le, false, GOTTPOFF, 0, cat({{0x4c, 0x03, 0x25}, zero4}), 3, cat({{0x49, 0x81, 0xc4}, tp})},
    {"ie_add_r9", rw::ie_le, false, GOTTPOFF, 0, cat({{0x4c, 0x03, 0x0d}, zero4}), 3, cat({{0x4d, 0x8d, 0x89}, tp})},
    {"ie_x32_add_r8d", rw::ie_le, true, GOTTPOFF, 0, cat({{0x44, 0x03, 0x05}, zero4}), 3,
     cat({{0x45, 0x8d, 0x80}, tp})},
    {"ie_x32_no_prefix", rw::ie_le, true, GOTTPOFF, 0, cat({{0x8b, 0x05}, zero4}), 2, cat({{0xc7, 0xc0}, tp})},
    {"ie_rex2_mov", rw::ie_le, false, CODE_4_GOTTPOFF, 0, cat({{0xd5, 0x44, 0x8b, 0x05}, zero4}), 4,
     cat({{0xd5, 0x11, 0xc7, 0xc0}, tp})},
    {"ie_evex_add", rw::ie_le, false, CODE_6_GOTTPOFF, 0, cat({{0x62, 0x64, 0xfc, 0x18, 0x01, 0x05}, zero4}), 6,
     cat({{0x62, 0xdc, 0xfc, 0x18, 0x81, 0xc0}, tp})},
    {"ie_past_end", rw::ie_le, false, GOTTPOFF, 0, {0x48, 0x8b, 0x05, 0, 0, 0}, 3, {}},
    {"i386_gd_le_sib", rw::i386_gd_le, false, TLS_GD, 0, i386_gd_sib, 3,
     cat({{0x65, 0xa1}, zero4, {0x81, 0xe8}, pos24, {0x90}})},
    {"i386_gd_le_ebx", rw::i386_gd_le, false, TLS_GD, 0, i386_gd_ebx, 2,
     cat({{0x65, 0xa1}, zero4, {0x81, 0xe8}, pos24})},
    {"i386_gd_ie_indirect", rw::i386_gd_ie, false, TLS_GD, GOT_KIND_TLS_IE_NEG, i386_gd_indirect, 2,
     cat({{0x65, 0xa1}, zero4, {0x2b, 0x83}, le32(0x10)})},
    {"i386_gd_ie_pos", rw::i386_gd_ie, false, TLS_GD, GOT_KIND_TLS_IE_POS, i386_gd_sib, 3,
     cat({{0x65, 0xa1}, zero4, {0x03, 0x83}, le32(0x10), {0x90}})},
    {"i386_ldm_le_direct", rw::i386_ldm_le, false, TLS_LDM, 0, cat({{0x8d, 0x83}, zero4, {0xe8}, zero4}), 2,
     {0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0x00}},
    {"i386_ldm_le_indirect", rw::i386_ldm_le, false, TLS_LDM, 0, i386_gd_indirect, 2,
     {0x65, 0xa1, 0, 0, 0, 0, 0x8d, 0xb6, 0, 0, 0, 0}},
    {"i386_ie_movl_eax", rw::i386_ie_le, false, TLS_IE, 0, cat({{0xa1}, zero4}), 1, cat({{0xb8}, neg24})},
    {"i386_ie_add", rw::i386_ie_le, false, TLS_IE, 0, cat({{0x03, 0x15}, zero4}), 2, cat({{0x81, 0xc2}, neg24})},
    {"i386_gotie_sub", rw::i386_ie_le, false, TLS_GOTIE, 0, cat({{0x2b, 0x8b}, zero4}), 2, cat({{0x81, 0xe9}, neg24})},
    {"i386_ie32_mov", rw::i386_ie_le, false, TLS_IE_32, 0, cat({{0x8b, 0x83}, zero4}), 2, cat({{0xc7, 0xc0}, pos24})},
    {"i386_gotdesc_le", rw::i386_gotdesc_le, false, TLS_GOTDESC, 0, cat({{0x8d, 0x83}, zero4}), 2,
     cat({{0x8d, 0x05}, neg24})},
    {"i386_gotdesc_ie_both", rw::i386_gotdesc_ie, false, TLS_GOTDESC, GOT_KIND_TLS_IE_BOTH,
     cat({{0x8d, 0x83}, zero4}), 2, cat({{0x8b, 0x83}, le32(0x14)})},
    {"i386_desc_call_le", rw::i386_desc_call_le, false, TLS_DESC_CALL, 0, {0xff, 0x10}, 0, {0x66, 0x90}},
    {"i386_desc_call_ie_neg", rw::i386_desc_call_ie, false, TLS_DESC_CALL, GOT_KIND_TLS_IE_NEG, {0xff, 0x10}, 0,
     {0xf7, 0xd8}},
    {"i386_desc_call_ie_pos", rw::i386_desc_call_ie, false, TLS_DESC_CALL, GOT_KIND_TLS_IE_POS, {0xff, 0x10}, 0,
     {0x66, 0x90}},
};
INSTANTIATE_TEST_SUITE_P(Cases, TlsRewrite, testing::ValuesIn(rewrite_cases),
                         [](const testing::TestParamInfo<rewrite_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The per-machine check on an llvm-mc object t.o with a local TLS symbol x

class TlsCheck : public testing::Test {
 protected:
  // Declared before the file handle, and members are destroyed in reverse order, so the handle
  // goes away before the directory object does.
  vek_test::scratch_dir dir;
  std::string path;
  vek_test::handle_ptr file;
  vek_section_record *text = nullptr;
  elf_shdr_rec symtab{};
  // Only the name offset and the type are filled in; the rest stays zero.
  elf_sym_rec local{};
  vek_link_params info{};
  // The x86 link table as far as the messages look at it (the ELF kind and
  // the x86-64 id), in zeroed room for the x86 fields.
  alignas(16) unsigned char table_room[4096] = {};

  void SetUp() override {
    // 32 bytes of nops set the size of .text, which check() uses for its buffer. x has no .globl,
    // so it stays a local symbol.
    std::string src = dir.write("t.s",
                                "  .text\n  .fill 32, 1, 0x90\n"
                                "  .section .tbss,\"awT\",@nobits\nx:\n  .zero 4\n");
    path = dir / "t.o";
    int status = 0;
    vek_test::run("llvm-mc -filetype=obj -triple=x86_64 " + src + " -o " + path + " 2>&1", &status);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // handle, section and symbol found here.
    ASSERT_EQ(status, 0);
    file = vek_test::open_object(path);
    ASSERT_TRUE(file);
    text = vek_lookup_section(file.get(), ".text");
    ASSERT_NE(text, nullptr);
    symtab = elf_data(file.get())->symtab_header;
    // The local symbol x by its name in the string table.
    for (uint32_t off = 1; off < 64; ++off) {
      // Offset 0 is the empty name, so the search starts at 1. It tries each byte offset, and the
      // exact comparison rejects positions inside longer names unless what remains is just "x".
      const char *s = vek_elf_string_from_section(file.get(), symtab.sh_link, off);
      if (s && std::strcmp(s, "x") == 0) {
        local.st_name = off;
        break;
      }
    }
    ASSERT_NE(local.st_name, 0u);
    local.st_info = 6;  // STT_TLS
    // With x local, an executable allows the full step to local exec. That is the default for
    // these tests; the last one switches to a shared object.
    info.output_kind = VEK_LINK_OUTPUT_EXEC;
    auto *table = reinterpret_cast<vek_elf_link_table *>(table_room);
    table->base.kind = 1;
    table->target_id = 41;
    info.link_table = &table->base;
    // The input object doubles as the output, which saves building a second file.
    info.output = file.get();
  }

  // The check of one relocation of TYPE at OFFSET over CODE (placed in a
  // buffer of the section's size), against x or against ENTRY.
  bool check(const bytes &code, uint64_t offset, uint32_t *type, vek_elf_link_sym *entry = nullptr) {
    // The rest of the buffer is nops, so bytes after the given code are in bounds but do not
    // complete a sequence. The code itself must fit in the section's 32 bytes, since the copy does
    // not check.
    bytes contents(text->size, 0x90);
    std::memcpy(contents.data(), code.data(), code.size());
    // The only relocation in the range: its end is &rel + 1, so a form that needs a relocation on
    // the following call cannot pass its sequence check here.
    elf_rela_rec rel{offset, *type, 0};
    // The type is both input and output: on success it may be replaced by the new one, on failure
    // the tests expect it unchanged. Exactly one of entry and the local symbol is passed, never
    // both.
    return elf_x86_64_check_tls_transition(&info, file.get(), text, contents.data(), &symtab, nullptr, type,
                                           GOT_KIND_UNKNOWN, &rel, &rel + 1, entry, entry ? nullptr : &local, false);
  }
};

TEST_F(TlsCheck, FailedTransitionNamesBothTypesAndTheLocalSymbol) {
  vek_test::message_guard g;
  // Clears any earlier error, so the VEK_ERR_BAD_VALUE expected below must come from this call.
  vek_set_error(VEK_ERR_NONE);
  uint32_t type = TLSGD;
  EXPECT_FALSE(check(gd_short, 3, &type));
  EXPECT_EQ(type, TLSGD);
  EXPECT_EQ(vek_test::g_messages, path + ": TLS transition from R_X86_64_TLSGD to R_X86_64_TPOFF32 against `x' at "
                                         "0x3 in section `.text' failed\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

TEST_F(TlsCheck, InitialExecOnlyInAddOrMov) {
  vek_test::message_guard g;
  uint32_t type = GOTTPOFF;
  // 0x48 0x2b 0x05 is sub x(%rip),%rax: the operand form is right and only the opcode is wrong, so
  // the message names the allowed instructions instead of reporting a failed transition.
  EXPECT_FALSE(check(cat({{0x48, 0x2b, 0x05}, zero4}), 3, &type));
  EXPECT_EQ(vek_test::g_messages,
            path + "(.text+0x3): relocation R_X86_64_GOTTPOFF against `x' must be used in ADD or MOV only\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

TEST_F(TlsCheck, DescriptorCallNamesTheAccumulator) {
  vek_test::message_guard g;
  // Without a link table the message must still name a register, and RAX is what is expected. The
  // symbol name now comes from a link entry rather than from the string table.
  info.link_table = nullptr;
  vek_elf_link_sym x{};
  x.base.root.string = "x";
  x.elf_type = 6;
  x.dynsym_index = -1;
  uint32_t type = TLSDESC_CALL;
  EXPECT_FALSE(check({0xff, 0x11}, 0, &type, &x));
  EXPECT_EQ(vek_test::g_messages, path + "(.text+0x0): relocation R_X86_64_TLSDESC_CALL against `x' must be used in "
                                         "indirect CALL with RAX register only\n");
}

TEST_F(TlsCheck, TransitionsAndTheirAbsence) {
  vek_test::message_guard g;
  // A local initial-exec load in an executable becomes local exec.
  uint32_t type = GOTTPOFF;
  // The same bytes as the ie_mov row, now through the whole path: choosing the target, checking
  // the sequence and writing the new type back.
  EXPECT_TRUE(check(cat({{0x48, 0x8b, 0x05}, zero4}), 3, &type));
  EXPECT_EQ(type, TPOFF32);
  // A descriptor call with the right form follows its lea.
  type = TLSDESC_CALL;
  EXPECT_TRUE(check({0xff, 0x10}, 0, &type));
  EXPECT_EQ(type, TPOFF32);
  // A code symbol is never transitioned, whatever the bytes. A function
  // reached by a GOT-based TLS access is refused (nothing could hold its
  // descriptor in a static link); an IFUNC is left to the relocation step,
  // which refuses it.
  vek_elf_link_sym func{};
  func.base.root.string = "f";
  func.elf_type = 2;
  func.dynsym_index = -1;
  type = TLSGD;
  // The buffer is nothing but nops, which match no TLS sequence, so the message expected below
  // shows that the refusal comes from the symbol's type and not from the bytes.
  EXPECT_FALSE(check({0x90}, 3, &type, &func));
  EXPECT_EQ(type, TLSGD);
  EXPECT_EQ(vek_test::g_messages, path + ": relocation R_X86_64_TLSGD against STT_FUNC symbol `f' isn't supported\n");
  // Messages accumulate, so they are cleared to let the next comparison see only its own.
  vek_test::g_messages.clear();
  uint32_t gotdesc386 = 39;  // R_386_TLS_GOTDESC
  // check() calls the x86-64 function, so the i386 one needs its own buffer and relocation. It
  // reads the same x86-64 object and section, which is enough for a refusal decided by the symbol.
  bytes code386(text->size, 0x90);
  elf_rela_rec rel386{3, gotdesc386, 0};
  EXPECT_FALSE(elf_i386_check_tls_transition(&info, file.get(), text, code386.data(), &symtab, nullptr, &gotdesc386,
                                             GOT_KIND_UNKNOWN, &rel386, &rel386 + 1, &func, nullptr, false));
  EXPECT_EQ(vek_test::g_messages,
            path + ": relocation R_386_TLS_GOTDESC against STT_FUNC symbol `f' isn't supported\n");
  vek_test::g_messages.clear();
  func.elf_type = 10;
  EXPECT_TRUE(check({0x90}, 3, &type, &func));
  EXPECT_EQ(type, TLSGD);
  // The 5-byte-prefix and EVEX descriptor forms have no transition.
  for (uint32_t t : {CODE_5_GOTTPOFF, CODE_5_GOTPC32_TLSDESC, CODE_6_GOTPC32_TLSDESC}) {
    type = t;
    // x is local and the output is an executable, so a supported form would have been changed here
    // and would have failed on the nops. Success with the type intact shows that neither happened.
    EXPECT_TRUE(check({0x90}, 3, &type));
    EXPECT_EQ(type, t);
  }
  // A shared object keeps general dynamic.
  info.output_kind = VEK_LINK_OUTPUT_SHARED;
  type = TLSGD;
  // These are the bytes that failed in the first test. They pass now because the type is kept, and
  // with no transition to make there is no sequence to verify.
  EXPECT_TRUE(check(gd_short, 3, &type));
  EXPECT_EQ(type, TLSGD);
  // Covers everything since the last clear: the IFUNC, the forms without a transition and the
  // shared object must all pass silently.
  EXPECT_EQ(vek_test::g_messages, "");
}

}  // namespace
