// The x86 link table and the relocation scans of x86-64, x32 and i386:
// the per-ABI constants, local IFUNC entries, the TLS get-address mark,
// thread-pointer offsets, GOTPCREL and GOT32X relaxation on llvm-mc
// objects, GOT kinds, and the scans' refusals (in process and through
// linkdrv).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86-tls.h"
#include "vek/x86/elf-x86.h"

namespace {

// Checks the x86 link back end at three depths: entries and offsets of a bare link table, objects
// linked in process up to the relocation scan, and the same scans run through the linkdrv program.
// The middle depth rests on scan_link, whose constructor opens and chains the fixtures, makes the
// output and its table and loads the symbols. A test then confirms ok, may still change the
// options, calls scan() once, and reads back section bytes, relocations or symbol entries.
// Expected messages name fixtures by bare file name, in process and through linkdrv alike.
std::string fixture(const std::string &name) { return vek_test::fixture_path("x86scan", name); }

using table_fixture = x86_table_fixture;

// ---------------------------------------------------------------------------
// Link table

struct abi_case {
  const char *name;
  const char *target;
  // The relocation and GOT sizes vary independently: x32 has 12-byte relocations (three 4-byte
  // fields) but keeps 8-byte GOT entries.
  uint32_t reloc_entry_size, got_entry_size, pointer_reloc_type;
  void (*write_addend)(vek *, uint64_t, unsigned char *);
  // Separate from write_addend because x32 stores a relocation's addend in 32 bits and a GOT
  // entry's in 64.
  void (*write_got_addend)(vek *, uint64_t, unsigned char *);
  const char *interp, *tls_get_addr, *accumulator;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const abi_case &c, std::ostream *os) { *os << c.name; }

class LinkTableAbi : public testing::TestWithParam<abi_case> {};

TEST_P(LinkTableAbi, ConstantsFollowTheOutputClass) {
  const abi_case &c = GetParam();
  table_fixture f(c.target);
  ASSERT_TRUE(f.t);
  EXPECT_EQ(f.t->reloc_entry_size, c.reloc_entry_size);
  EXPECT_EQ(f.t->got_entry_size, c.got_entry_size);
  EXPECT_EQ(f.t->pointer_reloc_type, c.pointer_reloc_type);
  // Not a field of abi_case, since R_X86_64_RELATIVE and R_386_RELATIVE are both 8.
  EXPECT_EQ(f.t->relative_reloc_type, 8u);
  // Compares function addresses, so a different function that stores the same bytes would still
  // fail here.
  EXPECT_EQ(f.t->write_addend, c.write_addend);
  EXPECT_EQ(f.t->write_got_addend, c.write_got_addend);
  EXPECT_STREQ(f.t->interp_path, c.interp);
  // The size counts the terminating null: "/libexec/ld-elf.so.2" has 20 characters, so 21 is
  // expected.
  EXPECT_EQ(f.t->interp_size, std::strlen(c.interp) + 1);
  EXPECT_STREQ(f.t->tls_get_addr_name, c.tls_get_addr);
  EXPECT_STREQ(f.t->accumulator_name, c.accumulator);
  // A fresh entry: no PLT or GOT slots, weak-zero state 1.
  auto *h = reinterpret_cast<vek_x86_link_sym *>(vek_link_table_find(&f.t->elf.base, "e", true, true, false));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->plt_got_slot, -1);
  EXPECT_EQ(h->plt_sec_slot, -1);
  // All ones means no offset. Zero could not serve, as it is a usable offset in the GOT.
  EXPECT_EQ(h->tlsdesc_got_offset, ~0ull);
  EXPECT_EQ(h->weak_zero_state, 1u);
  EXPECT_EQ(h->got_kind, GOT_KIND_UNKNOWN);
  EXPECT_EQ(h->elf.dynsym_index, -1);
}

// The x32 case is the one that mixes widths: it shares the interpreter and the symbol names with
// x86_64, its relocation size follows the 32-bit class, and its pointer relocation is type 10
// (R_X86_64_32) instead of 1.
INSTANTIATE_TEST_SUITE_P(
    X86, LinkTableAbi,
    testing::Values(abi_case{"x86_64", "elf64-x86-64", 24, 8, 1, _vek_x86_elf_store_addend64,
                             _vek_x86_elf_store_addend64, "/libexec/ld-elf.so.2", "__tls_get_addr", "RAX"},
                    abi_case{"x32", "elf32-x86-64", 12, 8, 10, _vek_x86_elf_store_addend32,
                             _vek_x86_elf_store_addend64, "/libexec/ld-elf.so.2", "__tls_get_addr", "RAX"},
                    abi_case{"i386", "elf32-i386", 8, 4, 1, _vek_x86_elf_store_addend32,
                             _vek_x86_elf_store_addend32, "/usr/lib/libc.so.1", "___tls_get_addr", "EAX"}),
    [](const testing::TestParamInfo<abi_case> &i) { return std::string(i.param.name); });

TEST(LinkTable, LocalIfuncEntriesArePerFileAndIndex) {
  table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  vek *a = vek_open_read(fixture("relax64.o").c_str(), nullptr);
  // The same file is opened a second time on purpose: both handles have identical symbols, so only
  // the handle can tell their entries apart.
  vek *b = vek_open_read(fixture("relax64.o").c_str(), nullptr);
  ASSERT_TRUE(a && b);
  elf_rela_rec rel{};
  rel.r_info = f.t->make_r_info(5, 1);
  // With the last argument false the lookup creates nothing, so it gives null before the first
  // creating call.
  EXPECT_EQ(_vek_x86_elf_get_local_ifunc_entry(f.t, a, &rel, false), nullptr);
  vek_x86_link_sym *ha = _vek_x86_elf_get_local_ifunc_entry(f.t, a, &rel, true);
  vek_x86_link_sym *hb = _vek_x86_elf_get_local_ifunc_entry(f.t, b, &rel, true);
  ASSERT_TRUE(ha && hb);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(_vek_x86_elf_get_local_ifunc_entry(f.t, a, &rel, false), ha);
  // Asking with creation allowed must return the existing entry; a second one would split the PLT
  // and GOT state of one local symbol.
  EXPECT_EQ(_vek_x86_elf_get_local_ifunc_entry(f.t, b, &rel, true), hb);
  EXPECT_EQ(ha->elf.dynsym_index, -1);
  EXPECT_EQ(ha->plt_got_slot, -1);
  vek_close_without_write(a);
  vek_close_without_write(b);
}

TEST(LinkTable, TlsGetAddrMarkFollowsAVersionedIndirectEntry) {
  table_fixture f("elf64-x86-64");
  ASSERT_TRUE(f.t);
  // Creates the entry when the table has none, so the test can build its symbol state without an
  // input that defines or refers to these names.
  auto find = [&](const char *n) {
    return reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&f.t->elf.base, n, true, true, false));
  };
  vek_elf_link_sym *plain = find("__tls_get_addr");
  vek_elf_link_sym *versioned = find("__tls_get_addr@@GLIBC_2.3");
  // Sets up by hand what symbol versioning leaves behind: the plain name is only a pointer to the
  // versioned entry, which is the one that relocations resolve to.
  plain->base.kind = VEK_LS_INDIRECT;
  plain->base.u2.target = &versioned->base;
  versioned->base.kind = VEK_LS_UNDEFINED;
  vek *in = vek_open_read(fixture("relax64.o").c_str(), nullptr);
  ASSERT_TRUE(in && vek_detect_format(in, VEK_FORMAT_OBJECT));
  f.d.params.output_kind = VEK_LINK_OUTPUT_EXEC;
  // The mark is set during this call, and it has to reach the target of the indirect entry as well
  // as the plain name looked up.
  EXPECT_TRUE(_vek_x86_elf_prepare_and_check_relocs(in, &f.d.params));
  EXPECT_TRUE(vek_x86_sym(plain)->is_tls_get_addr);
  EXPECT_TRUE(vek_x86_sym(versioned)->is_tls_get_addr);
  EXPECT_TRUE(_vek_x86_elf_entry_is_tls_get_addr(versioned));
  vek_close_without_write(in);
}

TEST(LinkTable, ThreadPointerOffsets) {
  // A TLS segment of 20 bytes at 0x1000 aligned to 16: address 0x1008 is 24
  // bytes below the x86-64 thread pointer and 24 above the i386 one's
  // negative offset.
  for (const char *target : {"elf64-x86-64", "elf32-i386"}) {
    table_fixture f(target);
    ASSERT_TRUE(f.t);
    // No TLS section has been recorded in the table yet, and both helpers must answer 0 in that
    // state.
    EXPECT_EQ(elf_x86_64_tp_offset(&f.d.params, 0x1008), 0);
    EXPECT_EQ(_vek_x86_elf_dtp_base(&f.d.params), 0u);
    vek_section_record *tls = vek_section_make_always_flagged(f.out, ".tdata", VEK_SECF_THREAD_LOCAL);
    ASSERT_TRUE(tls);
    tls->vma = 0x1000;
    tls->align_log2 = 4;
    f.t->elf.tls_section = tls;
    // 20 is not a multiple of the alignment, so the result shows the rounding: 20 becomes 32, the
    // block ends at 0x1000 + 32 = 0x1020, and 0x1008 - 0x1020 is -24. Without rounding the
    // distance would be -12.
    f.t->elf.tls_size = 20;
    // Both back ends measure the same distance, but the i386 helper returns it with the opposite
    // sign.
    if (std::strcmp(target, "elf32-i386") == 0)
      EXPECT_EQ(elf_i386_tp_offset(&f.d.params, 0x1008), 24);
    else
      EXPECT_EQ(elf_x86_64_tp_offset(&f.d.params, 0x1008), -24);
    // The base is the start of the TLS section, so unlike the thread-pointer offset it does not
    // depend on size or alignment.
    EXPECT_EQ(_vek_x86_elf_dtp_base(&f.d.params), 0x1000u);
  }
}

// ---------------------------------------------------------------------------
// In-process links up to the relocation scan

struct scan_link {
  link_driver d;
  std::vector<vek *> inputs;
  vek *out = nullptr;
  vek_x86_link_options options{};
  // Set only as the constructor's last step. An early return leaves it false, so a test has to
  // assert it before using the table or calling scan().
  bool ok = false;

  // NAMES must hold at least one file, because the first input supplies the output's target. On a
  // failure the constructor just returns, and the destructor copes with a missing output or table.
  scan_link(const std::vector<std::string> &names, uint32_t kind) {
    d.params.output_kind = kind;
    d.params.cache_limit = ~(uint64_t)0;
    options.call_pad_byte = 0x67;
    for (const std::string &n : names) {
      vek *h = vek_open_read(fixture(n).c_str(), nullptr);
      if (!h || !vek_detect_format(h, VEK_FORMAT_OBJECT)) return;
      // Drops the directory from the name, so that messages start with "pie32.o:" wherever the
      // fixtures lie; the expected texts rely on it.
      vek_set_handle_filename(h, n.c_str());
      // Must come before the output is made, which takes its vector, and through it its link
      // table, from the first input.
      h->target = link_elf_test_vector(h->target);
      h->is_linker_input = 1;
      if (!inputs.empty()) inputs.back()->link_ref = h;
      inputs.push_back(h);
    }
    d.params.first_input = inputs.front();
    // Nothing is ever written: the link stops after the scan and the output is closed without
    // writing.
    out = vek_open_write("/dev/null", inputs.front()->target->target_name);
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return;
    // The output was opened by target name; this gives it the very vector of the inputs, so that
    // new_link_table and the back-end hooks are the test copy's.
    out->target = inputs.front()->target;
    d.params.output = out;
    d.params.link_table = out->target->new_link_table(out);
    if (!d.params.link_table) return;
    // The output closes the chain of inputs, marking where a walk along link_ref stops.
    inputs.back()->link_ref = out;
    // Passed by address, and Relaxation changes options after this call and expects the scan to
    // follow the new values, so the member has to live as long as the link.
    _vek_x86_elf_set_link_options(&d.params, &options);
    // Every input's symbols go in before any scan, since whether a reference can be relaxed or
    // must be refused depends on the final state of its symbol.
    for (vek *h : inputs)
      if (!h->target->link_load_symbols(h, &d.params)) return;
    ok = true;
  }
  // The relocation checks and the scans of the early sizing step.
  bool scan() {
    for (vek *h : inputs)
      if (!vek_link_scan_relocs(h, &d.params)) return false;
    return elf_backend_of(out)->early_sizing_hook(out, &d.params);
  }
  // The table goes first, because its release hook needs the output still open; then the output,
  // then the inputs.
  ~scan_link() {
    if (out) {
      if (d.params.link_table) d.params.link_table->release_hook(out);
      vek_close_without_write(out);
    }
    for (vek *h : inputs) {
      // The last input still points at the output closed above, so each link is cleared before its
      // handle is closed.
      h->link_ref = nullptr;
      vek_close_without_write(h);
    }
  }
  vek_x86_link_table *table() { return vek_x86_table_of(&d.params); }
  // Looks in the first input only; tests with several objects would have to search the others
  // themselves.
  vek_section_record *section(const char *name) { return vek_lookup_section(inputs.front(), name); }
  // The section's bytes as the scan left them (the file's bytes when the
  // scan kept none).
  std::vector<uint8_t> bytes(const char *name) {
    vek_section_record *s = section(name);
    // A missing section gives an empty vector, which then fails the size check in Relaxation
    // instead of reading out of bounds.
    std::vector<uint8_t> v(s ? s->size : 0);
    unsigned char *c = s ? elf_section_data(s)->own_header.contents : nullptr;
    if (c)
      std::memcpy(v.data(), c, v.size());
    else if (s)
      vek_section_get_bytes(inputs.front(), s, v.data(), 0, v.size());
    return v;
  }
  // The first relocation of the section as the scan left it (null when the
  // scan kept none).
  const elf_rela_rec *reloc(const char *name) {
    vek_section_record *s = section(name);
    // Null stands for a missing section too, so a test that expects a relocation asserts the
    // pointer first.
    return s ? elf_section_data(s)->cached_relocs : nullptr;
  }
  // Looks the name up without creating it, so null means that no input mentioned the symbol.
  vek_x86_link_sym *entry(const char *name) {
    return reinterpret_cast<vek_x86_link_sym *>(vek_link_table_find(d.params.link_table, name, false, false, false));
  }
};

struct relax_case {
  const char *name;
  const char *object;
  const char *section;
  uint32_t kind;
  std::vector<uint8_t> expected;  // leading bytes after the scan
  int expected_type;              // -1: the relocation is not relaxed
  // Where the relocated field starts after the rewrite. An indirect call takes 6 bytes and a
  // direct one 5, so one byte of padding is left: before the call it makes 67 e8 with the field at
  // 2, after it e8 with the field at 1.
  uint64_t expected_offset;
  // A PC-relative result keeps -4, as the processor counts from the end of the 4-byte field; an
  // absolute immediate needs 0. Not compared for i386 or for cases that are not relaxed.
  int64_t expected_addend;
  uint8_t pad = 0x67;
  bool nop_after = false;
};
void PrintTo(const relax_case &c, std::ostream *os) { *os << c.name; }

class Relaxation : public testing::TestWithParam<relax_case> {};

TEST_P(Relaxation, RewritesOnlyTheStandardForms) {
  const relax_case &c = GetParam();
  scan_link l({c.object}, c.kind);
  ASSERT_TRUE(l.ok);
  // Set between construction and scan(), the point at which the rewritten call bytes are chosen.
  l.options.call_pad_byte = c.pad;
  l.options.nop_after_call = c.nop_after;
  vek_test::quiet_guard quiet;
  ASSERT_TRUE(l.scan());
  std::vector<uint8_t> b = l.bytes(c.section);
  ASSERT_GE(b.size(), c.expected.size());
  // Only the leading bytes are compared, so a case lists just the opcode bytes, plus the
  // displacement where a trailing nop or an in-place addend matters.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + (long)c.expected.size()), c.expected);
  const elf_rela_rec *r = l.reloc(c.section);
  // An unrelaxed relocation may not have been kept at all, hence the null test; if it was, the
  // 0x80 bit that marks a converted one must be clear.
  if (c.expected_type < 0) {
    if (r) EXPECT_EQ(r->r_info & 0x80, 0u);
    return;
  }
  ASSERT_TRUE(r);
  bool x86_64 = l.table()->elf.target_id == VEK_X86_64_ELF_DATA;
  // x86-64 scans add 0x80 to the type of a converted relocation, so an expected type 2 is read
  // back as 0x82; i386 stores the plain 2.
  EXPECT_EQ(r->r_info & 0xff, (uint64_t)(c.expected_type | (x86_64 ? 0x80 : 0)));
  EXPECT_EQ(r->r_offset, c.expected_offset);
  // i386 relocations have no addend field: the addend lies in the section bytes, which is why the
  // i386_call case lists fc ff ff ff (-4) among them.
  if (x86_64) EXPECT_EQ(r->r_addend, c.expected_addend);
}

constexpr uint32_t PDE = VEK_LINK_OUTPUT_EXEC, PIE = VEK_LINK_OUTPUT_PIE, DSO = VEK_LINK_OUTPUT_SHARED;

// The load 48 8b 05 shows the choice by output kind. In a PIE the address is unknown, so it
// becomes lea (48 8d 05) with PC-relative type 2; at a fixed address it becomes mov of an
// immediate (48 c7 c0) with the sign-extended type 11. The x32 form drops REX.W (48 to 40) and
// uses the zero-extended type 10. The cases with -1 must keep their original bytes.
INSTANTIATE_TEST_SUITE_P(
    X86, Relaxation,
    testing::Values(
        relax_case{"mov_to_lea_in_pie", "relax64.o", ".text.mov", PIE, {0x48, 0x8d, 0x05}, 2, 3, -4},
        relax_case{"mov_to_immediate_in_pde", "relax64.o", ".text.mov", PDE, {0x48, 0xc7, 0xc0}, 11, 3, 0},
        relax_case{"addend_minus_8_kept", "relax64.o", ".text.addend8", PDE, {0x48, 0x8b, 0x05}, -1, 0, 0},
        relax_case{"offset_1_kept", "relax64.o", ".text.offset1", PDE, {0x8b}, -1, 0, 0},
        relax_case{"section_tail_kept", "relax64.o", ".text.tail", PDE, {0x48, 0x8b, 0x05}, -1, 0, 0},
        relax_case{"large_target_kept", "large.o", ".text", PDE, {0x48, 0x8b, 0x05}, -1, 0, 0},
        relax_case{"call_nop_before", "relax64.o", ".text.call", PDE, {0x67, 0xe8}, 2, 2, -4},
        relax_case{"call_nop_after", "relax64.o", ".text.call", PDE, {0xe8, 0, 0, 0, 0, 0x90}, 2, 1, -4, 0x90, true},
        relax_case{"call_tls_get_addr", "relax64.o", ".text.tlsget", PDE, {0x67, 0xe8}, 2, 2, -4},
        relax_case{"jmp_with_nop", "relax64.o", ".text.jmp", PIE, {0xe9, 0, 0, 0, 0, 0x90}, 2, 1, -4},
        relax_case{"x32_mov_loses_rex_w", "relaxx32.o", ".text.mov", PDE, {0x40, 0xc7, 0xc0}, 10, 3, 0},
        relax_case{"i386_load_to_lea_in_dso", "relax386.o", ".text.load", DSO, {0x8d, 0x83}, 9, 2, 0},
        relax_case{"i386_load_to_immediate_in_pde", "relax386.o", ".text.load", PDE, {0xc7, 0xc0}, 1, 2, 0},
        relax_case{"i386_section_tail_kept", "relax386.o", ".text.tail", PDE, {0x8b, 0x83}, -1, 0, 0},
        relax_case{"i386_call", "relax386.o", ".text.call", PDE, {0x67, 0xe8, 0xfc, 0xff, 0xff, 0xff}, 2, 2, 0}),
    [](const testing::TestParamInfo<relax_case> &i) { return std::string(i.param.name); });

TEST(Scan, GotKindsAndCounts) {
  // i386: R_386_TLS_IE and R_386_TLS_IE_32 on one symbol need both slots.
  scan_link l({"relax386.o"}, DSO);
  ASSERT_TRUE(l.ok);
  ASSERT_TRUE(l.scan());
  vek_x86_link_sym *x = l.entry("x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->got_kind, GOT_KIND_TLS_IE_BOTH);
  // Two relocations refer to x, yet 1 is expected: here the count says that the slots are needed,
  // not how often they are used.
  EXPECT_EQ(x->elf.got.refcount, 1);
  // The initial-exec model makes the shared object static-TLS.
  EXPECT_TRUE(l.d.params.dt_flags & 0x10);
}

TEST(Scan, AbsoluteReferenceNeedsNoDynamicRelocation) {
  scan_link l({"absdata.o"}, DSO);
  ASSERT_TRUE(l.ok);
  ASSERT_TRUE(l.scan());
  // R_X86_64_64 against a hidden absolute symbol needs no dynamic relocation.
  vek_section_record *data = l.section(".data");
  ASSERT_TRUE(data);
  // A dynamic relocation can be recorded on the section, for local symbols, or on the symbol's
  // entry, so both lists are checked.
  EXPECT_EQ(elf_section_data(data)->local_dynrelocs, nullptr);
  vek_x86_link_sym *a = l.entry("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->elf.dyn_relocs, nullptr);
}

struct refusal_case {
  const char *name;
  std::vector<std::string> objects;
  uint32_t kind;
  // Searched for as a substring, so it leaves out the trailing newline.
  std::string message;
};
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class ScanRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(ScanRefusal, ReportsAndMarksTheSection) {
  const refusal_case &c = GetParam();
  scan_link l(c.objects, c.kind);
  ASSERT_TRUE(l.ok);
  vek_test::message_guard guard;
  EXPECT_FALSE(l.scan());
  EXPECT_NE(vek_test::g_messages.find(c.message), std::string::npos) << vek_test::g_messages;
  bool marked = false;
  // Any marked section of the first input will do; each case has a single object, so that is where
  // the refused relocation is.
  for (vek_section_record *s = l.inputs.front()->first_section; s; s = s->next)
    marked |= (s->state & VEK_SECST_CHECK_RELOCS_FAILED) != 0;
  EXPECT_TRUE(marked);
}

INSTANTIATE_TEST_SUITE_P(
    X86, ScanRefusal,
    testing::Values(
        refusal_case{"pie_absolute_32", {"pie32.o"}, PIE,
                     "pie32.o: relocation R_X86_64_32 against symbol `foo' can not be used when making a PIE object; "
                     "recompile with -fPIE"},
        refusal_case{"x32_pc64", {"x32pc64.o"}, PDE,
                     "x32pc64.o: relocation R_X86_64_PC64 against symbol `foo' isn't supported in x32 mode"},
        refusal_case{"normal_and_tls", {"mixtls.o"}, PIE,
                     "mixtls.o: 'x' accessed both as normal and thread local symbol"},
        refusal_case{"code5", {"code5.o"}, PDE,
                     "code5.o: unsupported relocation R_X86_64_CODE_5_GOTPCRELX against symbol `x'"},
        // Local-exec TLS offsets are known only in an executable, for x32
        // code as for LP64 code.
        refusal_case{"local_exec_in_dso", {"localexec64.o"}, DSO,
                     "localexec64.o: relocation R_X86_64_TPOFF32 against symbol `tv' can not be used when making a "
                     "shared object; recompile with -fPIC"},
        refusal_case{"x32_local_exec_in_dso", {"localexecx32.o"}, DSO,
                     "localexecx32.o: relocation R_X86_64_TPOFF32 against symbol `tv' can not be used when making a "
                     "shared object; recompile with -fPIC"},
        refusal_case{"tpoff64_in_dso", {"tpoff64.o"}, DSO,
                     "tpoff64.o: relocation R_X86_64_TPOFF64 against symbol `tv' can not be used when making a "
                     "shared object; recompile with -fPIC"}),
    [](const testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

TEST(Scan, SymbolIndexPastTheTable) {
  scan_link l({"relax64.o"}, PDE);
  ASSERT_TRUE(l.ok);
  vek_section_record *s = l.section(".text.mov");
  ASSERT_TRUE(s);
  // The scans below take no count, so the section's own count has to match the single record
  // passed to them.
  ASSERT_EQ(s->reloc_total, 1u);
  elf_rela_rec rel{};
  rel.r_offset = 3;
  rel.r_info = l.table()->make_r_info(1000, 1);
  // Both entry points read relocations on their own, so each must reject the index before using it
  // to reach a symbol.
  for (auto scan : {elf_x86_64_scan_input_relocs, _vek_x86_elf_precreate_dynreloc_section}) {
    // Clears the mark left by the previous round; otherwise the last check would pass for the
    // second function without it doing anything.
    s->state &= ~(uint32_t)VEK_SECST_CHECK_RELOCS_FAILED;
    vek_test::message_guard guard;
    EXPECT_FALSE(scan(l.inputs.front(), &l.d.params, s, &rel));
    // Compares the whole text, so a second message or a missing newline fails too.
    EXPECT_EQ(vek_test::g_messages, "relax64.o: bad symbol index: 1000\n");
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_TRUE(s->state & VEK_SECST_CHECK_RELOCS_FAILED);
  }
}

TEST(Scan, RelocatableLinksAreNotScanned) {
  scan_link l({"code5.o"}, VEK_LINK_OUTPUT_RELOCATABLE);
  ASSERT_TRUE(l.ok);
  // The same object is refused in an executable link (the code5 case). The null relocation pointer
  // shows that the scan returns before it looks at any record.
  EXPECT_TRUE(elf_x86_64_scan_input_relocs(l.inputs.front(), &l.d.params, l.section(".text"),
                                           nullptr));
}

// ---------------------------------------------------------------------------
// Through linkdrv

struct driver_case {
  const char *name;
  std::vector<std::string> args;
  // Empty means that standard error must hold nothing at all, not that the text goes unchecked.
  std::string message;
  int status;
};
void PrintTo(const driver_case &c, std::ostream *os) { *os << c.name; }

class ScanThroughDriver : public testing::TestWithParam<driver_case> {};

TEST_P(ScanThroughDriver, Messages) {
  const driver_case &c = GetParam();
  // With --size and no -o, linkdrv goes through the scans and the sizing step and writes no output
  // file.
  std::vector<std::string> args = {"linkdrv", "--size"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Passes the fixture directory along, so the cases can name inputs, and expect them in messages,
  // by bare file name.
  vek_test::program_result r = vek_test::run_program(args, vek_test::fixture_path("x86scan", ""));
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (c.message.empty())
    EXPECT_EQ(r.err, "") << r.out;
  else
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Texts begin with "linkdrv: ", which the program puts before messages that do not name it. Cases
// without a kind option link an executable, the default. The three x32 local-exec cases use one
// object and differ only in the output kind: -shared is refused with status 1, while -pie and the
// default finish with 0 and no message.
INSTANTIATE_TEST_SUITE_P(
    X86, ScanThroughDriver,
    testing::Values(
        driver_case{"pie_absolute_32", {"-pie", "pie32.o"},
                    "linkdrv: pie32.o: relocation R_X86_64_32 against symbol `foo' can not be used when making a "
                    "PIE object; recompile with -fPIE\n",
                    1},
        driver_case{"x32_pc64", {"x32pc64.o"},
                    "linkdrv: x32pc64.o: relocation R_X86_64_PC64 against symbol `foo' isn't supported in x32 "
                    "mode\n",
                    1},
        driver_case{"normal_and_tls", {"-pie", "mixtls.o"},
                    "linkdrv: mixtls.o: 'x' accessed both as normal and thread local symbol\n", 1},
        driver_case{"code5", {"code5.o"},
                    "linkdrv: code5.o: unsupported relocation R_X86_64_CODE_5_GOTPCRELX against symbol `x'\n", 1},
        // The relocation reader refuses the index before any scan.
        driver_case{"bad_index", {"badindex.o"},
                    "linkdrv: badindex.o: bad reloc symbol index (0x9 >= 0x2) for offset 0x1 in section `.text'\n", 1},
        driver_case{"absolute_pc32_in_dso", {"-shared", "absref.o"},
                    "linkdrv: absref.o: relocation R_X86_64_PC32 against absolute symbol `a' in section `.text' is "
                    "disallowed\n",
                    1},
        driver_case{"absolute_64_in_dso", {"-shared", "absdata.o"}, "", 0},
        driver_case{"x32_local_exec_in_dso", {"-shared", "localexecx32.o"},
                    "linkdrv: localexecx32.o: relocation R_X86_64_TPOFF32 against symbol `tv' can not be used when "
                    "making a shared object; recompile with -fPIC\n",
                    1},
        driver_case{"x32_local_exec_in_pie", {"-pie", "localexecx32.o"}, "", 0},
        driver_case{"x32_local_exec_in_pde", {"localexecx32.o"}, "", 0},
        driver_case{"tpoff64_in_dso", {"-shared", "tpoff64.o"},
                    "linkdrv: tpoff64.o: relocation R_X86_64_TPOFF64 against symbol `tv' can not be used when "
                    "making a shared object; recompile with -fPIC\n",
                    1},
        driver_case{"tpoff64_in_pde", {"tpoff64.o"}, "", 0}),
    [](const testing::TestParamInfo<driver_case> &i) { return std::string(i.param.name); });

}  // namespace
