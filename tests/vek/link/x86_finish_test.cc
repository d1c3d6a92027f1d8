// Dynamic finishing of x86 links on hand-built tables: PLT entries, their
// .got.plt slots and JUMP_SLOT relocations written from the layout records,
// PLT0 and the GOT header, PLT marking, an undefined weak function of a
// PIE, GOT slots (GLOB_DAT, RELATIVE, DT_RELR), the .plt.got displacement
// check, and the refusal of a foreign link table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"

namespace {

// Little-endian fields of the written sections.
constexpr auto u32 = vek_test::le32_at<std::vector<unsigned char>>;
constexpr auto u64 = vek_test::le64_at<std::vector<unsigned char>>;

// An x86-64 or i386 output with .plt at 0x1000, .got.plt at 0x3000, .got at
// 0x3800 and their relocation sections, the lazy layout chosen as a link
// would, and one dynamic symbol "f" (index 1) with a PLT entry after PLT0.
struct finish_fixture {
  x86_table_fixture f;
  bool x86_64;
  // These vectors own the bytes that the sections below point into, so a test may change their
  // contents but must not resize them, and a copied fixture would still point into the original's
  // vectors.
  std::vector<unsigned char> plt, gotplt, relplt, got, relgot, pltgot, dynamic;
  vek_section_record *s_plt, *s_gotplt, *s_relplt, *s_got, *s_relgot, *s_pltgot, *s_dynamic;
  vek_x86_link_options options{};
  vek_elf_link_sym *h = nullptr;

  // Gives the output a zero-filled section at a fixed address. Because it starts as zeros, a
  // non-zero byte in a test's vector was put there by the code under test. The section is its own
  // output section, so its vma serves as the final address.
  vek_section_record *make(const char *name, std::vector<unsigned char> &bytes, uint64_t size, uint64_t vma) {
    bytes.assign(size, 0);
    vek_section_record *s = vek_section_make(f.out, name);
    s->out_section = s;
    s->vma = vma;
    s->size = size;
    s->contents = bytes.data();
    return s;
  }
  explicit finish_fixture(const char *target, uint32_t kind = VEK_LINK_OUTPUT_EXEC) : f(target) {
    x86_64 = std::strcmp(target, "elf32-i386") != 0;
    // Without a link table the constructor stops here, with h null and the section pointers unset,
    // so each test asserts x.f.t before it touches anything else.
    if (!f.t) return;
    f.d.params.output_kind = kind;
    vek_elf_link_table *et = &f.t->elf;
    // Sizes of a relocation record and a GOT word: 24 bytes (offset, info, addend) and 8 for
    // x86-64, 8 bytes (offset, info) and 4 for i386.
    const uint32_t rsize = x86_64 ? 24 : 8, w = x86_64 ? 8 : 4;
    // Room for the 16 bytes of PLT0, the entry of "f" at 16 and 16 bytes more.
    s_plt = make(".plt", plt, 48, 0x1000);
    // Three reserved words and three slots. The entry of "f" comes first after PLT0, so its slot
    // is word 3: byte 24 (0x3018) on x86-64, byte 12 (0x300c) on i386.
    s_gotplt = make(".got.plt", gotplt, 6 * w, 0x3000);
    s_relplt = make(x86_64 ? ".rela.plt" : ".rel.plt", relplt, 3 * rsize, 0x500);
    s_got = make(".got", got, 4 * w, 0x3800);
    s_relgot = make(x86_64 ? ".rela.got" : ".rel.got", relgot, 4 * rsize, 0x600);
    s_pltgot = make(".plt.got", pltgot, 16, 0x1100);
    s_dynamic = make(".dynamic", dynamic, 0, 0x2000);
    s_relgot->state |= x86_64 ? VEK_SECST_USE_RELA : 0;
    et->sec_plt = s_plt;
    et->sec_got_plt = s_gotplt;
    et->sec_rel_plt = s_relplt;
    et->sec_got = s_got;
    et->sec_rel_got = s_relgot;
    et->sec_dynamic = s_dynamic;
    et->dynamic_sections_made = true;
    f.t->plt_got = s_pltgot;
    f.t->link_options = &options;
    const vek_x86_plt_setup_choice *choice =
        !x86_64 ? &elf_i386_plt_choice : std::strcmp(target, "elf32-x86-64") == 0 ? &elf_x32_plt_choice
                                                                               : &elf_x86_64_plt_choice;
    // The expectations read their field offsets from the layout records selected here, so they
    // hold for whichever entry template the target uses.
    _vek_x86_elf_choose_plt_layout(&f.d.params, choice, nullptr);
    h = reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&et->base, "f", true, true, false));
    // Undefined in the output but defined by a shared library: an imported function, which needs a
    // JUMP_SLOT.
    h->base.kind = VEK_LS_UNDEFINED;
    h->def_by_shared = 1;
    h->dynsym_index = 1;
    h->plt.offset = 16;
    // All ones means that the symbol has no GOT slot, so by default only the PLT side is finished.
    // The GOT tests set plt.offset to the same value to leave the PLT side out.
    h->got.offset = ~(uint64_t)0;
  }
  bool finish(elf_sym_rec *sym = nullptr) {
    return x86_64 ? elf_x86_64_finish_dynamic_symbol(f.out, &f.d.params, h, sym)
                  : elf_i386_finish_dynamic_symbol(f.out, &f.d.params, h, sym);
  }
  bool complete() {
    return x86_64 ? elf_x86_64_complete_dynamic_sections(f.out, &f.d.params, nullptr)
                  : elf_i386_complete_dynamic_sections(f.out, &f.d.params, nullptr);
  }
};

TEST(X86Finish, LazyEntryGotSlotAndJumpSlot64) {
  finish_fixture x("elf64-x86-64");
  ASSERT_TRUE(x.f.t && x.f.t->lazy_layout);
  const vek_x86_plt_lazy_layout *lazy = x.f.t->lazy_layout;
  ASSERT_TRUE(x.finish());
  // The slot of the first entry (after three reserved words) resumes in
  // the entry.
  EXPECT_EQ(u64(x.gotplt, 24), 0x1010u + lazy->lazy_resume_at);
  // jmp *slot(%rip) reaches the slot.
  EXPECT_EQ(u32(x.plt, 16 + lazy->got_at), 0x3018u - (0x1010u + lazy->got_insn_end));
  // The first JUMP_SLOT has index 0 and the entry jumps back to PLT0.
  EXPECT_EQ(u32(x.plt, 16 + lazy->reloc_index_at), 0u);
  // The entry starts 16 bytes into .plt and PLT0 at 0, so the displacement, counted from the end
  // of the jump, is minus (16 + plt0_jump_end).
  EXPECT_EQ((int32_t)u32(x.plt, 16 + lazy->plt0_jump_at), -(int32_t)(16 + lazy->plt0_jump_end));
  EXPECT_EQ(u64(x.relplt, 0), 0x3018u);
  // r_info holds the dynamic symbol index 1 in its upper half and type 7, R_X86_64_JUMP_SLOT, in
  // its lower half.
  EXPECT_EQ(u64(x.relplt, 8), (1ull << 32) | 7);
  EXPECT_EQ(u64(x.relplt, 16), 0u);
  // The cursor is the index of the next free .rela.plt record, so finishing one symbol moves it
  // from 0 to 1.
  EXPECT_EQ(x.f.t->jump_slot_cursor, 1u);

  // PLT0 pushes GOT+8 and jumps through GOT+16; the GOT header holds
  // .dynamic.
  ASSERT_TRUE(x.complete());
  EXPECT_EQ(0, std::memcmp(x.plt.data(), lazy->plt0_bytes, 2));
  // 0x1006 is the end of the six-byte push at the start of PLT0, from which its displacement
  // counts: 0x3008 - 0x1006 = 0x2002.
  EXPECT_EQ(u32(x.plt, lazy->plt0_got1_at), 0x3008u - 0x1006u);
  EXPECT_EQ(u32(x.plt, lazy->plt0_got2_at), 0x3010u - (0x1000u + lazy->plt0_got2_end));
  EXPECT_EQ(u64(x.gotplt, 0), 0x2000u);
}

TEST(X86Finish, LazyEntryI386PutsIndexTimesEight) {
  finish_fixture x("elf32-i386");
  ASSERT_TRUE(x.f.t && x.f.t->lazy_layout);
  const vek_x86_plt_lazy_layout *lazy = x.f.t->lazy_layout;
  // Pretends that one record is already taken. The relocation then lands in record 1, at byte 8 of
  // .rel.plt, while the GOT slot stays at byte 12 because it follows from the PLT offset and not
  // from the cursor.
  x.f.t->jump_slot_cursor = 1;
  ASSERT_TRUE(x.finish());
  EXPECT_EQ(u32(x.gotplt, 12), 0x1010u + lazy->lazy_resume_at);
  // This i386 entry names its slot by absolute address, so no instruction end is subtracted as it
  // is on x86-64.
  EXPECT_EQ(u32(x.plt, 16 + lazy->got_at), 0x300cu);
  // The i386 entry pushes a byte offset into .rel.plt, not an index: record 1 times 8 bytes.
  EXPECT_EQ(u32(x.plt, 16 + lazy->reloc_index_at), 8u);
  EXPECT_EQ(u32(x.relplt, 8), 0x300cu);
  // A 32-bit r_info keeps the symbol index above the low 8 bits; type 7 is R_386_JUMP_SLOT.
  EXPECT_EQ(u32(x.relplt, 12), (1u << 8) | 7);
  ASSERT_TRUE(x.complete());
  EXPECT_EQ(u32(x.plt, lazy->plt0_got1_at), 0x3004u);
  EXPECT_EQ(u32(x.plt, lazy->plt0_got2_at), 0x3008u);
}

TEST(X86Finish, PltMarkingAddendIsTheBranchAddress) {
  finish_fixture x("elf64-x86-64");
  ASSERT_TRUE(x.f.t);
  x.options.plt_marking = 1;
  ASSERT_TRUE(x.finish());
  // With marking on, the addend carries the address of the branch inside the entry at 0x1010,
  // where an unmarked JUMP_SLOT has 0.
  EXPECT_EQ(u64(x.relplt, 16), 0x1010u + x.f.t->plt_branch_offset);
}

TEST(X86Finish, UndefinedWeakOfAPieKeepsAZeroSlot) {
  finish_fixture x("elf64-x86-64", VEK_LINK_OUTPUT_PIE);
  ASSERT_TRUE(x.f.t);
  x.h->base.kind = VEK_LS_UNDEF_WEAK;
  x.h->def_by_shared = 0;
  // With no dynamic index the symbol cannot be named in a dynamic relocation, so the test calls
  // only complete(), never finish(), and relies on the walk there to reach it.
  x.h->dynsym_index = -1;
  vek_x86_sym(x.h)->weak_zero_state = 1;
  // The PIE walk finishes undefined weak entries without dynamic index.
  ASSERT_TRUE(x.complete());
  // The entry itself is still written and refers to its slot, but the slot stays 0 and no
  // relocation record is used, so the function's address resolves to zero at run time.
  EXPECT_NE(u32(x.plt, 16 + x.f.t->lazy_layout->got_at), 0u);
  EXPECT_EQ(u64(x.gotplt, 24), 0u);
  EXPECT_EQ(x.f.t->jump_slot_cursor, 0u);
  EXPECT_EQ(x.relplt, std::vector<unsigned char>(x.relplt.size(), 0));
}

TEST(X86Finish, OutputSymbolOfAnImportedFunction) {
  finish_fixture x("elf64-x86-64");
  ASSERT_TRUE(x.f.t);
  elf_sym_rec sym{};
  sym.st_value = 0x1010;
  sym.st_shndx = 5;
  ASSERT_TRUE(x.finish(&sym));
  // The symbol came in as defined in section 5 at its PLT entry. It must leave as undefined with
  // value 0, or other modules could bind to the PLT entry instead of the real function.
  EXPECT_EQ(sym.st_shndx, 0u);
  EXPECT_EQ(sym.st_value, 0u);
  // When function addresses are compared, the value has to stay the PLT entry's address, so that
  // every module sees the same pointer for the function.
  x.h->pointer_equality_needed = 1;
  sym.st_value = 0x1010;
  x.f.t->jump_slot_cursor = 1;
  ASSERT_TRUE(x.finish(&sym));
  EXPECT_EQ(sym.st_value, 0x1010u);
}

struct got_case {
  const char *name;
  uint32_t output_kind;
  bool local;  // defined in the output, references resolve locally
  bool relr;
  uint64_t info;  // expected r_info of the .rela.got record; 0: none
};
void PrintTo(const got_case &c, std::ostream *os) { *os << c.name; }

class X86FinishGot : public testing::TestWithParam<got_case> {};

TEST_P(X86FinishGot, SlotRelocation) {
  const got_case &c = GetParam();
  finish_fixture x("elf64-x86-64", c.output_kind);
  ASSERT_TRUE(x.f.t);
  x.f.d.params.relr_output = c.relr;
  x.h->plt.offset = ~(uint64_t)0;
  // The low bit is a flag, not part of the offset: the locally resolved cases set it, and the
  // record must still name the slot at 0x3800 + 8 = 0x3808.
  x.h->got.offset = 8 | (c.local ? 1 : 0);
  vek_section_record *data = vek_section_make(x.f.out, ".data");
  data->out_section = data;
  data->vma = 0x4000;
  if (c.local) {
    x.h->base.kind = VEK_LS_DEFINED;
    x.h->base.u2.section = data;
    x.h->base.u3.value = 0x20;
    x.h->def_by_object = 1;
    x.h->def_by_shared = 0;
    vek_x86_sym(x.h)->local_refs = 2;
  }
  ASSERT_TRUE(x.finish());
  if (c.info == 0) {
    // With DT_RELR the relative relocation must not also take a .rela.got record.
    EXPECT_EQ(x.s_relgot->reloc_total, 0u);
    return;
  }
  ASSERT_EQ(x.s_relgot->reloc_total, 1u);
  EXPECT_EQ(u64(x.relgot, 0), 0x3808u);
  // Type 6 with symbol index 1 is GLOB_DAT; type 8 with no symbol is RELATIVE.
  EXPECT_EQ(u64(x.relgot, 8), c.info);
  // A RELATIVE record carries the link-time address, .data at 0x4000 plus the value 0x20. GLOB_DAT
  // gets its address from the symbol, so its addend is 0.
  EXPECT_EQ(u64(x.relgot, 16), c.local ? 0x4020u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    X86_64, X86FinishGot,
    testing::Values(got_case{"glob_dat", VEK_LINK_OUTPUT_PIE, false, false, (1ull << 32) | 6},
                    got_case{"relative", VEK_LINK_OUTPUT_PIE, true, false, 8},
                    got_case{"relr", VEK_LINK_OUTPUT_PIE, true, true, 0}),
    [](const testing::TestParamInfo<got_case> &i) { return std::string(i.param.name); });

struct pltgot_case {
  const char *name;
  uint64_t got_vma;
  bool overflow;
};
void PrintTo(const pltgot_case &c, std::ostream *os) { *os << c.name; }

class X86FinishPltGot : public testing::TestWithParam<pltgot_case> {};

TEST_P(X86FinishPltGot, DisplacementMustFit32Bits) {
  const pltgot_case &c = GetParam();
  finish_fixture x("elf64-x86-64");
  ASSERT_TRUE(x.f.t && x.f.t->direct_layout);
  const vek_x86_plt_direct_layout *d = x.f.t->direct_layout;
  // No lazy entry: the function has only its .plt.got entry at offset 0 (address 0x1100), which
  // jumps through the GOT slot at got_vma + 8.
  x.h->plt.offset = ~(uint64_t)0;
  x.h->got.offset = 8;
  vek_x86_sym(x.h)->plt_got_slot = 0;
  x.s_got->vma = c.got_vma;
  EXPECT_EQ(x.finish(), !c.overflow);
  if (c.overflow) {
    ASSERT_TRUE(x.f.d.last("emit_error"));
    EXPECT_EQ(x.f.d.last("emit_error")->text, "/dev/null: PC-relative offset overflow in GOT PLT entry for `f'\n");
    EXPECT_TRUE(x.f.d.link_fatal);
  } else {
    EXPECT_EQ(0, std::memcmp(x.pltgot.data(), d->entry_bytes, 2));
    // Both sides are widened to signed 64 bits so that a GOT below the entry compares correctly:
    // for "below" the expected value is 0x808 - (0x1100 + got_insn_end), which is negative.
    EXPECT_EQ((int64_t)(int32_t)u32(x.pltgot, d->got_at), (int64_t)(c.got_vma + 8) - (int64_t)(0x1100 + d->got_insn_end));
  }
}

INSTANTIATE_TEST_SUITE_P(
    X86_64, X86FinishPltGot,
    testing::Values(pltgot_case{"near", 0x3800, false}, pltgot_case{"below", 0x800, false},
                    // 2 GiB above: the first value that does not fit.
                    pltgot_case{"too_far", 0x1100 + 0x80000000ull, true},
                    // 4 GiB above: a 32-bit difference would wrap to a small
                    // positive value.
                    pltgot_case{"wraps", 0x100001100ull, true}),
    [](const testing::TestParamInfo<pltgot_case> &i) { return std::string(i.param.name); });

TEST(X86Finish, ForeignTableIsBadValueWithoutMessage) {
  finish_fixture x("elf32-i386");
  ASSERT_TRUE(x.f.t);
  // Clears the last error first, so that the bad value seen below comes from the refused call.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(elf_x86_64_finish_dynamic_symbol(x.f.out, &x.f.d.params, x.h, nullptr));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_FALSE(elf_x86_64_complete_dynamic_sections(x.f.out, &x.f.d.params, nullptr));
  EXPECT_FALSE(elf_x86_64_finish_local_ifunc_symbols(x.f.out, &x.f.d.params, nullptr, nullptr));
  // A refusal makes no callback, so nothing is reported to the user, and the slot of "f" is still
  // zero because no section was written before the table was checked.
  EXPECT_EQ(x.f.d.calls.size(), 0u);
  EXPECT_EQ(u32(x.gotplt, 12), 0u);
}

}  // namespace
