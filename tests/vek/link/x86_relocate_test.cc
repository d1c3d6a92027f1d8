// Section relocation of x86-64, x32 and i386 links, called directly on
// llvm-mc objects whose output addresses, GOT and dynamic relocation
// sections the test lays out by hand: applied values, GOT slots filled once
// with their relative relocation, TLS rewrites and their slots, the x32
// 64-bit form, IFUNC pointers, and the refusals and their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

constexpr uint32_t PDE = VEK_LINK_OUTPUT_EXEC, PIE = VEK_LINK_OUTPUT_PIE, DSO = VEK_LINK_OUTPUT_SHARED;
constexpr uint64_t NONE = ~(uint64_t)0;

// Little-endian fields of the relocated bytes.
constexpr auto get = vek_test::le_at<std::vector<uint8_t>>;
int64_t get32s(const std::vector<uint8_t> &b, uint64_t off) { return (int32_t)vek_test::le32_at(b, off); }

// One dynamic relocation as written (RELA of x86-64, REL of i386).
struct dyn_reloc {
  uint64_t offset;
  uint64_t symbol;
  uint32_t type;
  int64_t addend;
};

// An input object linked in process up to relocation: its symbols are in
// the link table, every input section has an output section of its own at
// an address the test chooses, and the linker-made sections are buffers the
// test places.
struct reloc_bench {
  link_driver d;
  vek *in = nullptr;
  vek *out = nullptr;
  vek_x86_link_options options{};
  vek_x86_link_table *t = nullptr;
  std::vector<elf_sym_rec> locals;
  std::vector<vek_section_record *> local_sections;
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  bool x86_64 = true;
  bool ok = false;

  reloc_bench(const char *object, uint32_t kind) {
    d.params.output_kind = kind;
    d.params.cache_limit = ~(uint64_t)0;
    options.call_pad_byte = 0x67;
    in = vek_open_read(vek_test::fixture_path("x86reloc", object).c_str(), nullptr);
    if (!in || !vek_detect_format(in, VEK_FORMAT_OBJECT)) return;
    vek_set_handle_filename(in, "t.o");
    in->target = link_elf_test_vector(in->target);
    in->is_linker_input = 1;
    d.params.first_input = in;
    out = vek_open_write("/dev/null", in->target->target_name);
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return;
    out->target = in->target;
    d.params.output = out;
    d.params.link_table = out->target->new_link_table(out);
    if (!d.params.link_table) return;
    in->link_ref = out;
    t = _vek_x86_elf_set_link_options(&d.params, &options);
    if (!t || !in->target->link_load_symbols(in, &d.params)) return;
    x86_64 = t->elf.target_id == VEK_X86_64_ELF_DATA;
    // As sizing leaves them: no GOT or PLT slot unless a case gives one.
    vek_elf_file_data *fd = elf_data(in);
    const uint64_t globals = fd->symtab_header.sh_entsize
                                 ? fd->symtab_header.sh_size / fd->symtab_header.sh_entsize - fd->symtab_header.sh_info
                                 : 0;
    for (uint64_t i = 0; fd->link_symbols && i < globals; ++i)
      if (vek_elf_link_sym *h = vek_elf_follow(fd->link_symbols[i])) {
        h->got.offset = NONE;
        h->plt.offset = NONE;
      }
    uint64_t vma = 0x401000;
    for (vek_section_record *s = in->first_section; s; s = s->next) {
      place(s, vma);
      vma += 0x1000;
    }
    vek_elf_file_data *ed = elf_data(in);
    const uint64_t n = ed->symtab_header.sh_info;
    locals.resize(n ? n : 1);
    if (n && !vek_elf_get_elf_syms(in, &ed->symtab_header, n, 0, locals.data(), nullptr, (unsigned char *)nullptr)) return;
    local_sections.resize(locals.size());
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t shndx = locals[i].st_shndx;
      local_sections[i] = shndx == 0xfff1 ? &vek_absolute_section : vek_elf_section_of_index(in, shndx);
    }
    ok = true;
  }
  ~reloc_bench() {
    if (out) {
      if (d.params.link_table) d.params.link_table->release_hook(out);
      vek_close_without_write(out);
    }
    if (in) {
      in->link_ref = nullptr;
      vek_close_without_write(in);
    }
  }
  void place(vek_section_record *s, uint64_t vma) {
    vek_section_record *os = vek_section_make_always_flagged(out, s->name, s->flags);
    os->vma = vma;
    s->out_section = os;
    s->out_offset = 0;
  }
  vek_section_record *section(const char *name) { return vek_lookup_section(in, name); }
  uint64_t address(const char *name) { return section(name)->out_section->vma; }
  // A linker-made section of SIZE zero bytes at VMA.
  vek_section_record *made(const char *name, uint64_t vma, uint64_t size) {
    vek_section_record *s =
        vek_section_make_always_flagged(out, name, VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_LINKER_CREATED);
    buffers.emplace_back(new unsigned char[size]());
    s->contents = buffers.back().get();
    s->size = size;
    s->vma = vma;
    s->out_section = s;
    s->out_offset = 0;
    return s;
  }
  // .got at 0x600000 (slots from 0), .got.plt at 0x600100, .rela.got and
  // the section's own dynamic relocation section.
  void make_got(const char *dyn_section = nullptr) {
    t->elf.sec_got = made(".got", 0x600000, 0x100);
    t->elf.sec_got_plt = made(".got.plt", 0x600100, 0x100);
    t->elf.sec_rel_got = made(x86_64 ? ".rela.got" : ".rel.got", 0, 0x200);
    t->elf.sec_rel_plt = made(x86_64 ? ".rela.plt" : ".rel.plt", 0, 0x200);
    if (dyn_section) elf_section_data(section(dyn_section))->dynreloc_section = made(".rela.dyn", 0, 0x200);
  }
  // The TLS segment: .tdata at 0x500000 holding 8 bytes, aligned to 8.
  void make_tls() {
    vek_section_record *tdata = section(".tdata");
    tdata->out_section->vma = 0x500000;
    tdata->out_section->flags |= VEK_SECF_THREAD_LOCAL;
    tdata->out_section->align_log2 = 3;
    t->elf.tls_section = tdata->out_section;
    t->elf.tls_size = 8;
  }
  vek_elf_link_sym *entry(const char *name) {
    return reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(d.params.link_table, name, false, false, false));
  }
  uint64_t local_index(const char *name) {
    vek_elf_file_data *ed = elf_data(in);
    for (uint64_t i = 0; i < locals.size(); ++i) {
      const char *n = vek_elf_string_at(in, ed->symtab_header.sh_link, (uint32_t)locals[i].st_name);
      if (n && std::strcmp(n, name) == 0) return i;
    }
    return NONE;
  }
  // The per-file local GOT arrays, every offset "none".
  vek_x86_obj_data *local_got() {
    auto *od = static_cast<vek_x86_obj_data *>(in->format_data);
    const uint64_t n = locals.size();
    auto *block = static_cast<unsigned char *>(vek_pool_alloc_zeroed(in, n * 18));
    od->elf.local_got_refcounts = reinterpret_cast<int64_t *>(block);
    od->local_tlsdesc_got = reinterpret_cast<uint64_t *>(block + n * 8);
    od->local_got_kinds = block + n * 16;
    od->local_relr_done = block + n * 17;
    for (uint64_t i = 0; i < n; ++i) od->elf.local_got_refcounts[i] = -1;
    return od;
  }

  std::vector<elf_rela_rec> relocs;
  std::vector<uint8_t> bytes;
  // Relocates one input section; its bytes are left in bytes.
  int relocate(const char *name) {
    vek_section_record *s = section(name);
    if (!s) return -1;
    bytes.assign(s->size, 0);
    vek_section_get_bytes(in, s, bytes.data(), 0, s->size);
    relocs.assign(_vek_elf_link_reloc_entries(in, s) + 1, elf_rela_rec{});
    elf_rela_rec *r = s->reloc_total ? _vek_elf_read_relocs(in, s, nullptr, relocs.data(), false) : nullptr;
    if (s->reloc_total && !r) return -1;
    return (x86_64 ? elf_x86_64_relocate_section : elf_i386_relocate_section)(
        out, &d.params, in, s, bytes.data(), r, locals.data(), local_sections.data());
  }
  // The relocations written into a linker-made section.
  std::vector<dyn_reloc> written(vek_section_record *s) {
    std::vector<dyn_reloc> v;
    const uint32_t size = x86_64 ? elf_class_of(out)->rela_size : 8;
    for (uint32_t i = 0; i < s->reloc_total; ++i) {
      std::vector<uint8_t> e(s->contents + i * size, s->contents + (i + 1) * size);
      if (x86_64 && size == 24)
        v.push_back({get(e, 0, 8), get(e, 8, 8) >> 32, (uint32_t)get(e, 8, 4), (int64_t)get(e, 16, 8)});
      else if (x86_64)
        v.push_back({get(e, 0, 4), get(e, 4, 4) >> 8, (uint32_t)get(e, 4, 1), get32s(e, 8)});
      else
        v.push_back({get(e, 0, 4), get(e, 4, 4) >> 8, (uint32_t)get(e, 4, 1), 0});
    }
    return v;
  }
  bool failed_message(const char *text) {
    for (const link_call &c : d.calls)
      if (c.text.find(text) != std::string::npos) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------
// x86-64 values

TEST(X86Relocate, DirectValuesInAPositionDependentExecutable) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  const uint64_t f = b.address(".text") + 1, g = b.address(".data");
  ASSERT_EQ(b.relocate(".text.direct"), 1);
  const uint64_t p = b.address(".text.direct");
  EXPECT_EQ(get32s(b.bytes, 1), (int64_t)(f - 4 - (p + 1)));  // PLT32 without a PLT entry: S + A - P
  EXPECT_EQ(get32s(b.bytes, 8), (int64_t)(g - 4 - (p + 8)));  // PC32
  ASSERT_EQ(b.relocate(".data.direct"), 1);
  EXPECT_EQ(get(b.bytes, 0, 8), g + 8);  // R_X86_64_64: S + A
  EXPECT_EQ(get(b.bytes, 8, 8), g + 8);  // against the section symbol of d
}

TEST(X86Relocate, LocalGotSlotIsFilledOnceWithOneRelativeRelocation) {
  reloc_bench b("reloc64.o", PIE);
  ASSERT_TRUE(b.ok);
  b.make_got();
  vek_x86_obj_data *od = b.local_got();
  const uint64_t d = b.local_index("d");
  ASSERT_NE(d, NONE);
  od->elf.local_got_refcounts[d] = 0x10;
  ASSERT_EQ(b.relocate(".text.got"), 1);
  const uint64_t p = b.address(".text.got"), slot = 0x600010, value = b.address(".data") + 8;
  EXPECT_EQ(get32s(b.bytes, 3), (int64_t)(slot - 4 - (p + 3)));
  EXPECT_EQ(get32s(b.bytes, 10), (int64_t)(slot - 4 - (p + 10)));
  EXPECT_EQ(get(std::vector<uint8_t>(b.t->elf.sec_got->contents, b.t->elf.sec_got->contents + 0x20), 0x10, 8), value);
  std::vector<dyn_reloc> rel = b.written(b.t->elf.sec_rel_got);
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].offset, slot);
  EXPECT_EQ(rel[0].type, 8u);
  EXPECT_EQ(rel[0].symbol, 0u);
  EXPECT_EQ(rel[0].addend, (int64_t)value);
  EXPECT_EQ(od->elf.local_got_refcounts[d], 0x11);
}

TEST(X86Relocate, Got32IsTheSlotMinusTheGotPltStart) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  b.make_got();
  // .got.plt does not start its output section.
  b.t->elf.sec_got_plt->out_offset = 0x18;
  b.entry("g")->got.offset = 0x28;
  ASSERT_EQ(b.relocate(".text.got32"), 1);
  EXPECT_EQ(get32s(b.bytes, 0), (int64_t)(0x600028 - (0x600100 + 0x18)));
  // A static link fills the slot itself.
  EXPECT_EQ(b.entry("g")->got.offset, 0x29u);
  EXPECT_EQ(b.written(b.t->elf.sec_rel_got).size(), 0u);
}

// ---------------------------------------------------------------------------
// TLS

TEST(X86Relocate, StaticTlsRewritesUseTheThreadPointerOffset) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  b.make_tls();
  b.make_got();
  vek_x86_sym(b.entry("__tls_get_addr"))->is_tls_get_addr = 1;
  // The scan chose initial exec for the global x.
  vek_x86_sym(b.entry("x"))->got_kind = GOT_KIND_TLS_IE;
  // x at 0x500000 in an 8-byte segment: 8 below the thread pointer.
  ASSERT_EQ(b.relocate(".text.tlsgd"), 1);
  const std::vector<uint8_t> le = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + 12), le);
  EXPECT_EQ(get32s(b.bytes, 12), -8);
  ASSERT_EQ(b.relocate(".text.tlsie"), 1);
  EXPECT_EQ(b.bytes[1], 0xc7);
  EXPECT_EQ(get32s(b.bytes, 3), -8);
  // y, local, 4 bytes further: a descriptor becomes movq $-4 and a nop.
  ASSERT_EQ(b.relocate(".text.tlsdesc"), 1);
  EXPECT_EQ(b.bytes[1], 0xc7);
  EXPECT_EQ(get32s(b.bytes, 3), -4);
  EXPECT_EQ(b.bytes[7], 0x66);
  EXPECT_EQ(b.bytes[8], 0x90);
}

TEST(X86Relocate, LocalDescriptorInASharedObjectGetsItsTlsOffset) {
  reloc_bench b("reloc64.o", DSO);
  ASSERT_TRUE(b.ok);
  b.make_tls();
  b.make_got();
  vek_x86_obj_data *od = b.local_got();
  const uint64_t y = b.local_index("y");
  ASSERT_NE(y, NONE);
  od->elf.local_got_refcounts[y] = -2;  // a descriptor only
  od->local_got_kinds[y] = GOT_KIND_TLS_DESC;
  od->local_tlsdesc_got[y] = 0x20;
  b.t->gotplt_jump_table_size = 0x10;
  ASSERT_EQ(b.relocate(".text.tlsdesc"), 1);
  std::vector<dyn_reloc> rel = b.written(b.t->elf.sec_rel_plt);
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].type, 36u);
  EXPECT_EQ(rel[0].offset, 0x600100u + 0x20 + 0x10);
  EXPECT_EQ(rel[0].addend, 4);  // y - TLS start
  // The lea reaches the descriptor.
  const uint64_t p = b.address(".text.tlsdesc");
  EXPECT_EQ(get32s(b.bytes, 3), (int64_t)(0x600130 - 4 - (p + 3)));
}

TEST(X86Relocate, UnresolvedSymbolNeverReachesATlsValue) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  b.make_tls();
  b.make_got();
  vek_x86_sym(b.entry("u"))->got_kind = GOT_KIND_TLS_IE;
  vek_test::assert_guard asserts;
  EXPECT_EQ(b.relocate(".text.tlsund"), 0);
  EXPECT_EQ(vek_test::g_assertions, 1);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The instruction is left as it was.
  EXPECT_EQ(b.bytes[1], 0x8b);
  EXPECT_EQ(get32s(b.bytes, 3), 0);
}

// ---------------------------------------------------------------------------
// Messages and refusals

// A relocation against a symbol whose section has no output section: the
// "unresolvable" message, or for R_X86_64_32S against protected data the
// needs-PIC one.
struct unresolvable_case {
  const char *name;
  const char *section;
  bool defined_protected;  // given to prot
  const char *message;
};

void PrintTo(const unresolvable_case &c, std::ostream *os) { *os << c.name; }

struct X86Unresolvable : testing::TestWithParam<unresolvable_case> {};

TEST_P(X86Unresolvable, Message) {
  const unresolvable_case &c = GetParam();
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  b.section(".data")->out_section = nullptr;
  vek_x86_sym(b.entry("prot"))->defined_protected = c.defined_protected;
  vek_test::message_guard guard;
  EXPECT_EQ(b.relocate(c.section), 0);
  EXPECT_EQ(vek_test::g_messages, std::string(c.message) + "\n");
}

const unresolvable_case unresolvable_cases[] = {
    {"thirty_two_in_code", ".text.s32", false,
     "t.o(.text.s32+0x1): unresolvable R_X86_64_32 relocation against symbol `g'"},
    {"signed_in_data", ".data.s32g", false,
     "t.o(.data.s32g+0x4): unresolvable R_X86_64_32S relocation against symbol `g'"},
    {"signed_against_protected_data", ".data.s32", true,
     "t.o: relocation R_X86_64_32S against protected symbol `prot' can not be used when making a PDE object"},
};
INSTANTIATE_TEST_SUITE_P(Forms, X86Unresolvable, testing::ValuesIn(unresolvable_cases),
                         [](const testing::TestParamInfo<unresolvable_case> &i) { return std::string(i.param.name); });

// A GOT relocation in a section that is not loaded has no slot (the scan
// skips such sections): the link fails with a message, whether the output
// has no GOT at all, the global has no slot, or the file has no local
// slots.
struct unloaded_got_case {
  const char *name;
  const char *section;
  bool with_got;
  const char *message;
};

void PrintTo(const unloaded_got_case &c, std::ostream *os) { *os << c.name; }

struct X86UnloadedGot : testing::TestWithParam<unloaded_got_case> {};

TEST_P(X86UnloadedGot, FailsWithAMessage) {
  const unloaded_got_case &c = GetParam();
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  if (c.with_got) b.make_got();
  vek_test::message_guard guard;
  EXPECT_EQ(b.relocate(c.section), 0);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(vek_test::g_messages, std::string(c.message) + "\n");
}

const unloaded_got_case unloaded_got_cases[] = {
    {"global_without_got", ".debug_gotg", false,
     "t.o(.debug_gotg+0): GOT relocation of type 9 in a section that is not loaded"},
    {"global_without_slot", ".debug_gotg", true,
     "t.o(.debug_gotg+0): GOT relocation of type 9 in a section that is not loaded"},
    {"local_without_slots", ".debug_gotl", true,
     "t.o(.debug_gotl+0): GOT relocation of type 9 in a section that is not loaded"},
};
INSTANTIATE_TEST_SUITE_P(Forms, X86UnloadedGot, testing::ValuesIn(unloaded_got_cases),
                         [](const testing::TestParamInfo<unloaded_got_case> &i) { return std::string(i.param.name); });

// The needs-PIC message by output kind and symbol: what it says of the
// symbol (undefined, its visibility) and the advice, which a visibility
// other than default leaves out.
struct needs_pic_case {
  const char *name;
  uint32_t kind;
  const char *symbol;   // a global of reloc64.o, or a local one with local set
  bool local;
  uint8_t visibility;   // given to the global's entry
  bool defined_protected;
  const char *message;
};

void PrintTo(const needs_pic_case &c, std::ostream *os) { *os << c.name; }

struct X86NeedsPic : testing::TestWithParam<needs_pic_case> {};

TEST_P(X86NeedsPic, Message) {
  const needs_pic_case &c = GetParam();
  reloc_bench b("reloc64.o", c.kind);
  ASSERT_TRUE(b.ok);
  vek_elf_link_sym *h = nullptr;
  const elf_sym_rec *local = nullptr;
  if (c.local) {
    uint64_t i = b.local_index(c.symbol);
    ASSERT_NE(i, NONE);
    local = &b.locals[i];
  } else {
    h = b.entry(c.symbol);
    ASSERT_TRUE(h);
    h->other = (uint8_t)((h->other & ~3u) | c.visibility);
    vek_x86_sym(h)->defined_protected = c.defined_protected;
  }
  vek_section_record *s = b.section(".text.s32");
  vek_test::message_guard guard;
  EXPECT_FALSE(elf_x86_64_report_needs_pic(&b.d.params, b.in, s, h, &elf_data(b.in)->symtab_header, local,
                                           elf_x86_64_howto_for_type(b.in, 10)));
  EXPECT_EQ(vek_test::g_messages, std::string(c.message) + "\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // The section is not relocated afterwards.
  EXPECT_TRUE(s->state & VEK_SECST_CHECK_RELOCS_FAILED);
}

const needs_pic_case needs_pic_cases[] = {
    {"pie_default", PIE, "g", false, 0, false,
     "t.o: relocation R_X86_64_32 against symbol `g' can not be used when making a PIE object; recompile with -fPIE"},
    {"shared_hidden", DSO, "g", false, 2, false,
     "t.o: relocation R_X86_64_32 against hidden symbol `g' can not be used when making a shared object"},
    {"shared_internal", DSO, "g", false, 1, false,
     "t.o: relocation R_X86_64_32 against internal symbol `g' can not be used when making a shared object"},
    {"shared_undefined", DSO, "u", false, 0, false,
     "t.o: relocation R_X86_64_32 against undefined symbol `u' can not be used when making a shared object; "
     "recompile with -fPIC"},
    {"pde_defined_protected", PDE, "g", false, 0, true,
     "t.o: relocation R_X86_64_32 against protected symbol `g' can not be used when making a PDE object; "
     "recompile with -fPIE"},
    {"shared_local", DSO, "d", true, 0, false,
     "t.o: relocation R_X86_64_32 against `d' can not be used when making a shared object; recompile with -fPIC"},
};
INSTANTIATE_TEST_SUITE_P(Forms, X86NeedsPic, testing::ValuesIn(needs_pic_cases),
                         [](const testing::TestParamInfo<needs_pic_case> &i) { return std::string(i.param.name); });

TEST(X86Relocate, OverflowingConvertedCallKeepsRelocating) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  // f lies 8 GiB away from the call.
  b.section(".text")->out_section->vma = 0x200400000ull;
  vek_section_record *s = b.section(".text.relaxcall");
  b.relocs.assign(3, elf_rela_rec{});
  elf_rela_rec *r = _vek_elf_read_relocs(b.in, s, nullptr, b.relocs.data(), false);
  ASSERT_TRUE(r);
  r[0].r_info |= 0x80;  // relaxed by the scan
  b.bytes.assign(s->size, 0);
  vek_section_get_bytes(b.in, s, b.bytes.data(), 0, s->size);
  EXPECT_EQ(elf_x86_64_relocate_section(b.out, &b.d.params, b.in, s, b.bytes.data(), r, b.locals.data(),
                                        b.local_sections.data()),
            0);
  EXPECT_TRUE(b.failed_message(
      "t.o:(.text.relaxcall+0x2): failed to convert GOTPCREL relocation against 'f'; relink with --no-relax"));
  EXPECT_TRUE(b.d.link_failed);
  const uint64_t p = b.address(".text.relaxcall"), g = b.address(".data");
  EXPECT_EQ(get32s(b.bytes, 9), (int64_t)(g - 4 - (p + 9)));
}

TEST(X86Relocate, IfuncPointerWithAnAddendIsRefused) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  vek_elf_link_sym *h = b.entry("ifn");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->elf_type, 10);
  // No PLT entry: a pointer needs the IRELATIVE form.
  vek_test::message_guard guard;
  EXPECT_EQ(b.relocate(".data.ifn"), 0);
  EXPECT_EQ(vek_test::g_messages,
            "t.o: relocation R_X86_64_64 against STT_GNU_IFUNC symbol `ifn' has non-zero addend: 8\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

TEST(X86Relocate, SectionTheScanRefusedIsNotApplied) {
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  b.section(".text.direct")->state |= VEK_SECST_CHECK_RELOCS_FAILED;
  EXPECT_EQ(b.relocate(".text.direct"), 0);
  EXPECT_EQ(get32s(b.bytes, 1), 0);
  EXPECT_EQ(get32s(b.bytes, 8), 0);
}

TEST(X86Relocate, GarbledRelocationsFailCleanly) {
  // Fields past the section's end, symbol indexes past the table and every
  // direct type: each relocation is refused or applied inside the section,
  // never written outside (the sanitizer build checks the writes).
  reloc_bench b("reloc64.o", PDE);
  ASSERT_TRUE(b.ok);
  vek_section_record *s = b.section(".text.direct");
  const uint64_t size = s->size;
  std::vector<elf_rela_rec> relocs;
  const uint64_t global = b.locals.size();
  for (uint32_t type : {1u, 2u, 4u, 10u, 11u, 12u, 13u, 14u, 15u, 24u, 32u, 33u, 23u, 21u, 17u, 18u, 60u})
    for (uint64_t off : {size - 1, size + 8, ~(uint64_t)0 - 3})
      for (uint64_t index : {(uint64_t)1, global, (uint64_t)0xffffff}) {
        elf_rela_rec r{};
        r.r_offset = off;
        r.r_info = b.t->make_r_info(index, type);
        r.r_addend = -4;
        relocs.push_back(r);
      }
  // Guard bytes follow the section's bytes.
  std::vector<uint8_t> bytes(size + 16, 0x90);
  vek_test::quiet_guard quiet;
  vek_test::assert_guard asserts;
  const uint32_t saved = s->reloc_total;
  for (elf_rela_rec &r : relocs) {
    s->reloc_total = 1;
    int result = elf_x86_64_relocate_section(b.out, &b.d.params, b.in, s, bytes.data(), &r, b.locals.data(),
                                             b.local_sections.data());
    EXPECT_TRUE(result == 0 || result == 1);
  }
  s->reloc_total = saved;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + (long)size, bytes.end()), std::vector<uint8_t>(16, 0x90));
}

// ---------------------------------------------------------------------------
// x32

TEST(X86Relocate, X32SixtyFourBitFormWritesThirtyTwoBitsAndClearsTheRest) {
  reloc_bench b("reloc32.o", PDE);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.relocate(".data.mid"), 1);
  EXPECT_EQ(get(b.bytes, 0, 4), b.address(".data"));
  EXPECT_EQ(get(b.bytes, 4, 4), 0u);
  EXPECT_EQ(get(b.bytes, 8, 4), 0x11111111u);
}

TEST(X86Relocate, X32SixtyFourBitFormAtTheSectionEndIsCorruptInput) {
  reloc_bench b("reloc32.o", PDE);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.relocate(".data.end"), 0);
  EXPECT_TRUE(b.failed_message("linkdrv: corrupt input: t.o"));
  EXPECT_TRUE(b.d.link_fatal);
}

// ---------------------------------------------------------------------------
// i386

TEST(X86Relocate, I386ValuesComeFromTheStoredAddends) {
  reloc_bench b("reloc386.o", PDE);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.relocate(".text.pc"), 1);
  const uint64_t p = b.address(".text.pc");
  EXPECT_EQ(get32s(b.bytes, 1), (int64_t)(b.address(".text") - 4 - (p + 1)));
  EXPECT_EQ(get(b.bytes, 6, 4), b.address(".data") + 4);
}

TEST(X86Relocate, I386GotLoadRelaxedByTheScanIsWrittenAsItsNewForm) {
  for (uint32_t kind : {DSO, PDE}) {
    reloc_bench b("reloc386.o", kind);
    ASSERT_TRUE(b.ok);
    b.make_got();
    vek_section_record *s = b.section(".text.load");
    b.relocs.assign(2, elf_rela_rec{});
    elf_rela_rec *r = _vek_elf_read_relocs(b.in, s, nullptr, b.relocs.data(), false);
    ASSERT_TRUE(r);
    b.bytes.assign(s->size, 0);
    vek_section_get_bytes(b.in, s, b.bytes.data(), 0, s->size);
    // The scan's rewrite: movl d@GOT(%ebx) becomes leal d@GOTOFF(%ebx) in
    // a shared object and movl $d in an executable.
    const uint64_t d = b.address(".data") + 4;
    if (kind == DSO) {
      b.bytes[0] = 0x8d;
      r[0].r_info = (r[0].r_info & ~0xffull) | 9;
    } else {
      b.bytes[0] = 0xc7;
      b.bytes[1] = 0xc0;
      r[0].r_info = (r[0].r_info & ~0xffull) | 1;
    }
    ASSERT_EQ(elf_i386_relocate_section(b.out, &b.d.params, b.in, s, b.bytes.data(), r, b.locals.data(),
                                        b.local_sections.data()),
              1);
    EXPECT_EQ(get(b.bytes, 2, 4), (kind == DSO ? d - 0x600100 : d) & 0xffffffffu);
  }
}

TEST(X86Relocate, I386DescriptorCallTurnedInitialExecNegates) {
  reloc_bench b("reloc386.o", PDE);
  ASSERT_TRUE(b.ok);
  b.make_tls();
  b.make_got();
  // x is dynamic (imported TLS): initial exec through a slot holding the
  // offset to subtract.
  vek_elf_link_sym *x = b.entry("x");
  x->dynsym_index = 3;
  x->def_by_object = 0;
  x->def_by_shared = 1;
  vek_x86_sym(x)->got_kind = GOT_KIND_TLS_IE_NEG;
  x->got.offset = 0x8;
  b.t->elf.dynamic_sections_made = true;
  ASSERT_EQ(b.relocate(".text.descie"), 1);
  EXPECT_EQ(b.bytes[6], 0xf7);
  EXPECT_EQ(b.bytes[7], 0xd8);
  // The lea became a load of the slot, relative to the GOT base.
  EXPECT_EQ(b.bytes[0], 0x8b);
  EXPECT_EQ(get32s(b.bytes, 2), (int64_t)0x600008 - 0x600100);
  std::vector<dyn_reloc> rel = b.written(b.t->elf.sec_rel_got);
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].type, 37u);  // R_386_TLS_TPOFF32
  EXPECT_EQ(rel[0].symbol, 3u);
}

}  // namespace
