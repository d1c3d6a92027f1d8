// Sizing the dynamic sections of x86 links: PLT, .plt.sec, .plt.got, GOT
// and relocation sections of x86-64, x32 and i386 programs linked against
// a shared library from ld.lld (through linkdrv --size), the dropped
// .got.plt, static IFUNC calls, the PLT .eh_frame and .sframe sections, the
// TLS descriptor entry, and unit calls for the VxWorks loader relocations,
// the IFUNC pointer-equality refusal, the PLT .sframe write and the early
// definition of _TLS_MODULE_BASE_.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/vek/link/link_driver.h"
#include "tests/vek/link/sized_link.h"
#include "vek/elf/elf-link.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-size.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("x86size", name); }

// Sizes of the non-excluded linker-made sections called NAME, in order.
std::vector<uint64_t> kept_sizes(const sized_link &s, const std::string &name) {
  std::vector<uint64_t> sizes;
  for (const auto &[n, sec] : s.in_order)
    if (n == name && !sec.excluded) sizes.push_back(sec.size);
  return sizes;
}
uint64_t kept_size(const sized_link &s, const std::string &name) {
  std::vector<uint64_t> sizes = kept_sizes(s, name);
  return sizes.size() == 1 ? sizes[0] : ~(uint64_t)0;
}

// ---------------------------------------------------------------------------
// A program calling fn of libb.so

struct plt_case {
  const char *name;
  std::vector<std::string> args;  // before the inputs
  const char *program, *library_dir;
  uint64_t plt, plt_sec, got_plt, rel_plt;
  const char *rel_plt_name, *interp;
  const char *fn_places;  // the "x86 fn ..." line
  bool fn_at_plt;         // the PLT entry is fn's address
  std::vector<uint64_t> plt_eh_frames;
};
void PrintTo(const plt_case &c, std::ostream *os) { *os << c.name; }

class PltSizing : public testing::TestWithParam<plt_case> {};

TEST_P(PltSizing, EntriesSlotsAndRelocations) {
  const plt_case &c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back(fixture(c.program));
  args.push_back(fixture(std::string(c.library_dir) + "/libb.so"));
  sized_link s = run_sized(args);
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  EXPECT_EQ(s.r.status, 0) << s.r.err;
  // PLT0 and one entry; three reserved .got.plt words and fn's slot; one
  // JUMP_SLOT relocation.
  EXPECT_EQ(kept_size(s, ".plt"), c.plt);
  if (c.plt_sec)
    EXPECT_EQ(kept_size(s, ".plt.sec"), c.plt_sec);
  else
    EXPECT_TRUE(kept_sizes(s, ".plt.sec").empty());
  EXPECT_EQ(kept_size(s, ".got.plt"), c.got_plt);
  EXPECT_EQ(kept_size(s, c.rel_plt_name), c.rel_plt);
  EXPECT_TRUE(kept_sizes(s, ".plt.got").empty());
  const std::vector<uint8_t> &interp = s.sections[".interp"].bytes;
  EXPECT_EQ(std::string(interp.begin(), interp.end()), std::string(c.interp) + '\0');
  EXPECT_EQ(s.x86["fn"], c.fn_places);
  EXPECT_EQ(s.entries["fn"].find(":.plt") != std::string::npos, c.fn_at_plt) << s.entries["fn"];
  EXPECT_EQ(kept_sizes(s, ".eh_frame"), c.plt_eh_frames);
  EXPECT_TRUE(s.tag(3));  // DT_PLTGOT
  EXPECT_TRUE(s.tag(23));  // DT_JMPREL
}

INSTANTIATE_TEST_SUITE_P(
    X86, PltSizing,
    testing::Values(plt_case{"pie_x86_64", {"-pie"}, "call64.o", "lib64", 32, 0, 32, 24, ".rela.plt",
                             "/libexec/ld-elf.so.2", "plt 16 plt_got -1 plt_sec -1 got -1", true, {64}},
                    plt_case{"pie_x32", {"-pie"}, "callx32.o", "libx32", 32, 0, 32, 12, ".rela.plt",
                             "/libexec/ld-elf.so.2", "plt 16 plt_got -1 plt_sec -1 got -1", true, {64}},
                    plt_case{"pie_i386", {"-pie"}, "call386.o", "lib386", 32, 0, 16, 8, ".rel.plt",
                             "/usr/lib/libc.so.1", "plt 16 plt_got -1 plt_sec -1 got -1", false, {64}},
                    plt_case{"pde_i386", {}, "call386.o", "lib386", 32, 0, 16, 8, ".rel.plt", "/usr/lib/libc.so.1",
                             "plt 16 plt_got -1 plt_sec -1 got -1", true, {64}},
                    // The IBT PLT: .plt pushes and jumps to PLT0, .plt.sec
                    // holds the 16-byte direct IBT entry the calls reach.
                    plt_case{"ibtplt_x86_64", {"-pie", "-z", "ibtplt"}, "call64.o", "lib64", 32, 16, 32, 24,
                             ".rela.plt", "/libexec/ld-elf.so.2", "plt 16 plt_got -1 plt_sec 0 got -1", true,
                             {64, 48}},
                    plt_case{"ibtplt_i386", {"-pie", "-z", "ibtplt"}, "call386.o", "lib386", 32, 16, 16, 8,
                             ".rel.plt", "/usr/lib/libc.so.1", "plt 16 plt_got -1 plt_sec 0 got -1", false,
                             {64, 48}}),
    [](const testing::TestParamInfo<plt_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// .plt.got, the dropped .got.plt, static IFUNC, refusals

struct plt_got_case {
  const char *name, *program, *library_dir;
  uint64_t plt_got, got;
};
void PrintTo(const plt_got_case &c, std::ostream *os) { *os << c.name; }

class PltGotSizing : public testing::TestWithParam<plt_got_case> {};

TEST_P(PltGotSizing, CallAndGotLoadShareOneEntry) {
  const plt_got_case &c = GetParam();
  sized_link s = run_sized({"-pie", fixture(c.program), fixture(std::string(c.library_dir) + "/libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  EXPECT_EQ(s.x86["fn"], "plt -1 plt_got 0 plt_sec -1 got 0");
  EXPECT_EQ(kept_size(s, ".plt.got"), c.plt_got);
  EXPECT_EQ(kept_size(s, ".got"), c.got);
  // PLT0 stays; no lazy entry and so no JUMP_SLOT relocation.
  EXPECT_EQ(kept_size(s, ".plt"), 16u);
  EXPECT_TRUE(kept_sizes(s, c.library_dir == std::string("lib386") ? ".rel.plt" : ".rela.plt").empty());
  // The lazy .plt's FDE (64 bytes) and the non-lazy one of .plt.got (48 on
  // both machines), whose PC range is the covered section's size.
  EXPECT_EQ(kept_sizes(s, ".eh_frame"), (std::vector<uint64_t>{64, 48}));
  for (const auto &[name, sec] : s.in_order) {
    if (name != ".eh_frame" || sec.excluded) continue;
    ASSERT_EQ(sec.bytes.size(), sec.size);
    uint32_t range = sec.bytes[36] | sec.bytes[37] << 8 | sec.bytes[38] << 16 | (uint32_t)sec.bytes[39] << 24;
    EXPECT_EQ(range, sec.size == 64 ? 16u : c.plt_got);
  }
}

INSTANTIATE_TEST_SUITE_P(X86, PltGotSizing,
                         testing::Values(plt_got_case{"x86_64", "gotcall64.o", "lib64", 8, 8},
                                         plt_got_case{"i386", "gotcall386.o", "lib386", 8, 4}),
                         [](const testing::TestParamInfo<plt_got_case> &i) { return std::string(i.param.name); });

TEST(X86Sizing, UnusedGotPltAndItsSymbolAreDropped) {
  sized_link s = run_sized({"-pie", fixture("nouse64.o"), fixture("lib64/libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  ASSERT_TRUE(s.has(".got.plt"));
  EXPECT_TRUE(s.sections[".got.plt"].excluded);
  EXPECT_EQ(s.sections[".got.plt"].size, 0u);
  EXPECT_TRUE(s.sections[".plt"].excluded);
  EXPECT_TRUE(kept_sizes(s, ".eh_frame").empty());
  // Undefined again, neither referenced nor defined regularly: not output.
  const std::string &got = s.entries["_GLOBAL_OFFSET_TABLE_"];
  EXPECT_EQ(got.rfind("undefined ", 0), 0u) << got;
  EXPECT_EQ(got.find("def_regular"), std::string::npos) << got;
  EXPECT_EQ(got.find("ref_regular"), std::string::npos) << got;
}

TEST(X86Sizing, StaticIfuncCallGetsIpltSlotAndIrelative) {
  sized_link s = run_sized({"-static", fixture("ifunc64.o")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  // No PLT0 in .iplt: one 8-byte direct entry, its .igot.plt slot and one
  // IRELATIVE relocation.
  EXPECT_EQ(kept_size(s, ".iplt"), 8u);
  EXPECT_EQ(kept_size(s, ".igot.plt"), 8u);
  EXPECT_EQ(kept_size(s, ".rela.iplt"), 24u);
  EXPECT_TRUE(kept_sizes(s, ".plt").empty());
  EXPECT_EQ(s.x86["ifn"], "plt 0 plt_got -1 plt_sec -1 got -1");
}

TEST(X86Sizing, StaticLinkOfASharedObjectFails) {
  vek_test::program_result r =
      vek_test::run_program({"linkdrv", "--size", "-static", "../call64.o", "libb.so"}, fixture("lib64"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkdrv: attempted static link of dynamic object `libb.so'\n"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// PLT unwind data

TEST(X86Sizing, PltSframeDescribesPlt0AndTheEntries) {
  const std::string sframe_input = vek_test::fixture_path("sframe", "s.o");
  sized_link s = run_sized({"-pie", fixture("call64.o"), sframe_input, fixture("lib64/libb.so")});
  ASSERT_TRUE(s.done) << s.r.out << s.r.err;
  std::vector<std::vector<uint8_t>> frames;
  for (const auto &[name, sec] : s.in_order)
    if (name == ".sframe" && !sec.excluded) frames.push_back(sec.bytes);
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<uint8_t> &b = frames[0];
  // Magic, version 2, AMD64 little-endian, CFA fixed RA offset -8; two
  // FDEs (PLT0 and the entries) with 2 + 2 rows.
  ASSERT_GE(b.size(), 28u + 2 * 20);
  EXPECT_EQ(b[0] | b[1] << 8, 0xdee2);
  EXPECT_EQ(b[2], 2u);
  EXPECT_EQ(b[4], 3u);
  EXPECT_EQ((int8_t)b[6], -8);
  EXPECT_EQ(b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24, 2);
  EXPECT_EQ(b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24, 4);
  // The second FDE starts after PLT0 and covers the one 16-byte entry.
  const size_t fde2 = 28 + 20;
  EXPECT_EQ(b[fde2] | b[fde2 + 1] << 8, 16);
  EXPECT_EQ(b[fde2 + 4] | b[fde2 + 5] << 8, 16);

  sized_link none = run_sized(
      {"-pie", "--no-ld-generated-unwind-info", fixture("call64.o"), sframe_input, fixture("lib64/libb.so")});
  ASSERT_TRUE(none.done) << none.r.out << none.r.err;
  EXPECT_FALSE(none.has(".sframe"));
  EXPECT_FALSE(none.has(".eh_frame"));
}

TEST(X86Sizing, TlsDescriptorEntryUnlessBoundNow) {
  sized_link lazy = run_sized({"-shared", fixture("tlsdesc64.o")});
  ASSERT_TRUE(lazy.done) << lazy.r.out << lazy.r.err;
  // PLT0 and the descriptor entry; the descriptor's pair in .got.plt; its
  // GOT slot; one TLSDESC relocation in .rela.plt.
  EXPECT_EQ(kept_size(lazy, ".plt"), 32u);
  EXPECT_EQ(kept_size(lazy, ".got.plt"), 24u + 16u);
  EXPECT_EQ(kept_size(lazy, ".got"), 8u);
  EXPECT_EQ(kept_size(lazy, ".rela.plt"), 24u);
  EXPECT_EQ(lazy.x86["tx"], "plt -1 plt_got -1 plt_sec -1 got -2");
  EXPECT_TRUE(lazy.tag(DT_TLSDESC_PLT));
  EXPECT_TRUE(lazy.tag(DT_TLSDESC_GOT));

  sized_link now = run_sized({"-shared", "-z", "now", fixture("tlsdesc64.o")});
  ASSERT_TRUE(now.done) << now.r.out << now.r.err;
  EXPECT_TRUE(kept_sizes(now, ".plt").empty());
  EXPECT_TRUE(kept_sizes(now, ".got").empty());
  EXPECT_FALSE(now.tag(DT_TLSDESC_PLT));
}

// ---------------------------------------------------------------------------
// Unit calls

vek_elf_link_sym *entry(x86_table_fixture &f, const char *name) {
  return reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&f.t->elf.base, name, true, true, false));
}

TEST(X86SizingUnit, VxWorksUnloadedPltRelocationsGrowPerEntry) {
  // The VxWorks vector is not one a name opens; its table is the i386 one.
  x86_table_fixture f("elf32-i386");
  ASSERT_TRUE(f.t);
  f.out->target = &elf32_i386_vxworks_vec;
  f.d.params.output_kind = VEK_LINK_OUTPUT_EXEC;
  ASSERT_TRUE(_vek_elf_choose_dyn_owner(f.out, &f.d.params));
  ASSERT_TRUE(_vek_elf_make_dynamic_sections(f.out, &f.d.params));
  f.t->elf.dynamic_sections_made = true;
  ASSERT_TRUE(_vek_x86_elf_choose_plt_layout(&f.d.params, &elf_i386_vxworks_plt_choice, nullptr));
  ASSERT_TRUE(elf_vxworks_make_dynamic_sections(f.out, &f.d.params, &f.t->unloaded_plt_relocs));
  vek_section_record *unloaded = f.t->unloaded_plt_relocs;
  ASSERT_TRUE(unloaded);
  vek_section_record *text = vek_section_make_always_flagged(f.out, ".text", VEK_SECF_CODE);
  const uint64_t R = 8;
  const uint64_t expected[] = {4 * R, 6 * R, 8 * R};
  const char *const names[] = {"f1", "f2", "f3"};
  for (int i = 0; i < 3; ++i) {
    vek_elf_link_sym *h = entry(f, names[i]);
    h->base.kind = VEK_LS_DEFINED;
    h->base.u2.section = text;
    h->def_by_shared = 1;
    h->elf_type = 2;
    h->dynsym_index = i + 1;
    h->plt.refcount = 1;
    h->got.refcount = 0;
    ASSERT_TRUE(elf_x86_allocate_global_dynreloc(&h->base, &f.d.params)) << names[i];
    EXPECT_EQ(h->plt.offset, 16u * (i + 1));
    EXPECT_EQ(unloaded->size, expected[i]) << names[i];
  }
}

struct ifunc_case {
  const char *name;
  uint32_t output_kind;
  bool ok;
};
void PrintTo(const ifunc_case &c, std::ostream *os) { *os << c.name; }

class IfuncPointerEquality : public testing::TestWithParam<ifunc_case> {};

// An IFUNC entry defined only by a shared object, called and compared: an
// executable that is not position-independent cannot give it one address.
TEST_P(IfuncPointerEquality, SharedDefinitionInAnExecutable) {
  const ifunc_case &c = GetParam();
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = c.output_kind;
  ASSERT_TRUE(_vek_elf_choose_dyn_owner(f.out, &f.d.params));
  ASSERT_TRUE(_vek_elf_make_dynamic_sections(f.out, &f.d.params));
  ASSERT_TRUE(_vek_elf_make_ifunc_sections(f.out, &f.d.params));
  vek *lib = vek_open_read(fixture("lib64/libb.so").c_str(), nullptr);
  ASSERT_TRUE(lib && vek_detect_format(lib, VEK_FORMAT_OBJECT));
  vek_elf_link_sym *h = entry(f, "f");
  h->base.kind = VEK_LS_DEFINED;
  h->base.u2.section = vek_lookup_section(lib, ".text");
  h->def_by_shared = 1;
  h->ref_by_object = 1;
  h->elf_type = 10;
  h->dynsym_index = 1;
  h->pointer_equality_needed = 1;
  h->plt.refcount = 1;
  EXPECT_EQ(_vek_elf_allocate_ifunc_dyn_relocs(&f.d.params, h, &h->dyn_relocs, 16, 16, 8, true), c.ok);
  if (!c.ok) {
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_TRUE(f.d.link_fatal);
    EXPECT_EQ(f.d.texts("emit_error"),
              std::vector<std::string>{"linkdrv: dynamic STT_GNU_IFUNC symbol `f' with pointer equality in `" +
                                       std::string(lib->file_name) +
                                       "' can not be used when making an executable; recompile with -fPIE and "
                                       "relink with -pie\n"});
  } else {
    // A PIE calls it through its own PLT entry and keeps no GOT slot.
    EXPECT_TRUE(f.d.texts("emit_error").empty());
    EXPECT_EQ(h->plt.offset, 16u);
    EXPECT_EQ(h->got.offset, ~(uint64_t)0);
  }
  vek_close_without_write(lib);
}

INSTANTIATE_TEST_SUITE_P(X86, IfuncPointerEquality,
                         testing::Values(ifunc_case{"pde", VEK_LINK_OUTPUT_EXEC, false},
                                         ifunc_case{"pie", VEK_LINK_OUTPUT_PIE, true}),
                         [](const testing::TestParamInfo<ifunc_case> &i) { return std::string(i.param.name); });

TEST(X86SizingUnit, PltSframeWithoutEncoderFailsTheSizing) {
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.t->elf.dyn_owner = f.out;
  f.t->plt_stacktrace = vek_section_make_always_flagged(f.out, ".sframe", VEK_SECF_CONTENTS);
  EXPECT_FALSE(_vek_x86_elf_write_plt_sframe(f.out, &f.d.params, X86_SFRAME_PLT));
  EXPECT_TRUE(f.d.link_fatal);
  EXPECT_EQ(f.d.texts("emit_error"), std::vector<std::string>{"linkdrv: failed to write PLT .sframe section\n"});
  EXPECT_EQ(f.t->plt_stacktrace->contents, nullptr);
}

struct module_base_case {
  const char *name;
  uint8_t type;
  uint32_t output_kind;
  bool defined;
};
void PrintTo(const module_base_case &c, std::ostream *os) { *os << c.name; }

class TlsModuleBase : public testing::TestWithParam<module_base_case> {};

// A TLS reference to _TLS_MODULE_BASE_ makes it a hidden local symbol at
// the start of the TLS segment before the scans size anything.
TEST_P(TlsModuleBase, DefinedEarlyAtTheTlsSegment) {
  const module_base_case &c = GetParam();
  x86_table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  f.d.params.output_kind = c.output_kind;
  vek_section_record *tls =
      vek_section_make_always_flagged(f.out, ".tdata", VEK_SECF_ALLOC | VEK_SECF_THREAD_LOCAL | VEK_SECF_DATA);
  f.t->elf.tls_section = tls;
  vek_elf_link_sym *h = entry(f, "_TLS_MODULE_BASE_");
  h->base.kind = VEK_LS_UNDEFINED;
  h->elf_type = c.type;
  h->ref_by_object = 1;
  ASSERT_TRUE(_vek_x86_elf_early_sizing(f.out, &f.d.params));
  if (!c.defined) {
    EXPECT_EQ(f.t->tls_module_base, nullptr);
    EXPECT_EQ(h->base.kind, VEK_LS_UNDEFINED);
    return;
  }
  ASSERT_EQ(f.t->tls_module_base, vek_x86_sym(h));
  EXPECT_EQ(h->base.kind, VEK_LS_DEFINED);
  EXPECT_EQ(h->base.u2.section, tls);
  EXPECT_EQ(h->base.u3.value, 0u);
  EXPECT_EQ(h->other & 3u, 2u);
  EXPECT_TRUE(h->made_local);
  EXPECT_TRUE(h->def_by_object);
  EXPECT_TRUE(vek_x86_sym(h)->linker_defined);
}

INSTANTIATE_TEST_SUITE_P(
    X86, TlsModuleBase,
    testing::Values(module_base_case{"tls_reference", 6, VEK_LINK_OUTPUT_EXEC, true},
                    module_base_case{"tls_reference_in_shared_output", 6, VEK_LINK_OUTPUT_SHARED, true},
                    module_base_case{"not_tls", 1, VEK_LINK_OUTPUT_EXEC, false},
                    module_base_case{"relocatable_output", 6, VEK_LINK_OUTPUT_RELOCATABLE, false}),
    [](const testing::TestParamInfo<module_base_case> &i) { return std::string(i.param.name); });

}  // namespace
