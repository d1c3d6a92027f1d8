// File layout of written executables and objects, from small tables
// written by the harness: where the headers go, how sections gather into
// segments, notes, thread-local data, GNU_MBIND, load addresses that
// overlap, segments without file data, the fields of a link (separate
// code, RELRO, position-independent executables), executables and core
// files of both classes, and compressed debug sections. Values are read
// back with llvm-readobj.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "elf_copy_driver.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

using vek_test::g_messages;
using vek_test::readobj_section;
using vek_test::readobj_segment;

// A section with VEK_SECF_CONTENTS gets real bytes from the helper below. The four sets differ in
// the bits that segment permissions come from: code and read-only data carry VEK_SECF_READONLY,
// plain data does not.
constexpr uint32_t k_code = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE | VEK_SECF_READONLY | VEK_SECF_CONTENTS;
constexpr uint32_t k_rodata = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_CONTENTS;
constexpr uint32_t k_data = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;
// Allocated but with neither LOAD nor CONTENTS, so a section with these flags has a size in memory
// and no bytes in the file.
constexpr uint32_t k_bss = VEK_SECF_ALLOC;
constexpr uint32_t k_exec = VEK_FILE_EXEC_P | VEK_FILE_D_PAGED;
// Used both as the page size handed to the links and as the modulus for comparing file offsets
// with addresses, so the two stay in step when it changes.
constexpr uint64_t k_page = 0x1000;

// The align argument is a power of two, not a byte count: 12 means 4096 and the default 0 means
// byte alignment. The load address is not set here; a case that needs one different from vma
// assigns it afterwards.
harness_section sec(const char *name, uint32_t flags, uint64_t vma, uint64_t size, uint32_t align = 0) {
  harness_section s;
  s.name = name;
  s.flags = flags;
  s.vma = vma;
  s.align_log2 = align;
  // Contents decide which field carries the size. With VEK_SECF_CONTENTS the byte vector itself
  // has the requested length; without it there are no bytes and only the size number is stored.
  if (flags & VEK_SECF_CONTENTS)
    s.bytes.assign(size, 0x90);
  else
    s.size = size;
  return s;
}

// The flags are those of ordinary read-only data, so the explicit SHT_NOTE type is what sets a
// note section apart. The alignment is again a power of two, and the cases below vary it to split
// segments.
harness_section note(const char *name, uint64_t vma, uint64_t size, uint32_t align) {
  harness_section s = sec(name, k_rodata, vma, size, align);
  s.elf_type = SHT_NOTE;
  return s;
}

// What was read back from one written file. The raw bytes sit beside the parsed tables for header
// fields that the tables do not carry, such as e_type and e_phoff.
struct layout_result {
  std::string path;
  std::vector<readobj_segment> segments;
  std::vector<readobj_section> sections;
  std::vector<unsigned char> bytes;
  // Returns the first section of that name, or null if there is none. The cases dereference the
  // result directly, so they should ask only for sections their own table puts in the file. The
  // pointer goes into the sections vector and is good only while that vector is unchanged.
  const readobj_section *section(const std::string &name) const {
    for (const readobj_section &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  size_t count(uint64_t type) const {
    size_t n = 0;
    for (const readobj_segment &p : segments) n += p.type == type;
    return n;
  }
  // Finds a segment of the given type in table order after passing over skip earlier ones. The
  // type test comes first in the condition, so skip is counted down only on segments of that type:
  // first(PT_LOAD, 1) is the second load, however many notes lie between.
  const readobj_segment *first(uint64_t type, size_t skip = 0) const {
    for (const readobj_segment &p : segments)
      if (p.type == type && skip-- == 0) return &p;
    return nullptr;
  }
};

// One table and its expected outcome. When ok is false the check is not called and may be null;
// when ok is true it must be set.
struct layout_case {
  const char *name;
  harness_file file;
  bool ok;
  // Compared with the collected messages as a whole, so an empty string demands a silent write.
  const char *messages;  // "{out}" stands for the output's name
  std::function<void(const layout_result &)> check;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failure would print the struct as raw bytes.
void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<layout_case> {};

TEST_P(Layout, Written) {
  const layout_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  layout_result r;
  r.path = dir.file("out");
  // The parameter is const and belongs to the test suite, so the write gets a copy of its own.
  harness_file file = c.file;
  EXPECT_EQ(harness_write(file, r.path), c.ok) << g_messages << vek_error_message(vek_last_error());
  std::string want = c.messages;
  // Each round searches from the beginning again, so repeated placeholders are all replaced. The
  // loop ends because the output path does not itself contain the placeholder.
  for (size_t at; (at = want.find("{out}")) != std::string::npos;) want.replace(at, 5, r.path);
  EXPECT_EQ(g_messages, want);
  // After an expected failure there is no layout to read, and the case's check may be null, so the
  // test stops once the result and the messages have been compared.
  if (!c.ok) return;
  r.segments = vek_test::readobj_segments(r.path);
  r.sections = vek_test::readobj_sections(r.path);
  r.bytes = vek_test::read_bytes(r.path);
  // Every loadable segment of a demand-paged file: offset and address agree
  // modulo the page size.
  if ((file.file_flags & VEK_FILE_D_PAGED))
    for (const readobj_segment &p : r.segments)
      if (p.type == PT_LOAD) EXPECT_EQ(p.offset % k_page, p.vaddr % k_page);
  c.check(r);
}

// Builds a demand-paged executable from a list of sections. The entry point is the address of the
// first one listed, so a table should put its code first unless the entry does not matter to it.
harness_file exec(std::vector<harness_section> sections) {
  harness_file f;
  f.file_flags = k_exec;
  // Has to come before the move on the next line, which leaves the argument without its sections.
  // An empty list gives entry 0 instead of reading a first element that is not there.
  f.entry = sections.empty() ? 0 : sections[0].vma;
  f.sections = std::move(sections);
  return f;
}

// Two sections marked SHF_GNU_MBIND, where sh_info selects the segment type as PT_GNU_MBIND_LO +
// sh_info. The value 4097 is one the writer must reject and 3 is one it must accept, so a single
// file shows both outcomes.
harness_file mbind_file() {
  harness_file f = exec({sec(".text", k_code, 0x401000, 16), sec(".mb", k_data, 0x402000, 16),
                         sec(".mb2", k_data, 0x403000, 16)});
  f.sections[1].extra_sh_flags = SHF_GNU_MBIND;
  f.sections[1].sh_info = 4097;
  f.sections[2].extra_sh_flags = SHF_GNU_MBIND;
  f.sections[2].sh_info = 3;
  // The flag on the output's own ELF data is set by hand, beside the section flags, since this
  // table is not read from an input file that could have set it.
  f.prepare = [](vek *out) { elf_data(out)->has_gnu_mbind = 1; };
  return f;
}

// The virtual addresses do not collide, since .a ends at 0x401100 where .b begins. The load
// addresses do: .b is placed at 0x401080, inside the 0x401000 to 0x401100 range of .a. The
// supplied map puts both in one segment, so the writer has to resolve the overlap within it.
harness_file overlap_file() {
  harness_section a = sec(".a", k_code, 0x401000, 0x100);
  harness_section b = sec(".b", k_data, 0x401100, 0x10);
  b.lma = 0x401080;
  harness_file f = exec({a, b});
  f.segments.push_back({.type = PT_LOAD, .sections = {".a", ".b"}});
  return f;
}

// Ordinary .data at 0x402010 lies between .tdata at 0x402000 and .tbss at 0x402020. A PT_TLS
// segment describes one unbroken run of thread-local sections, so this order cannot be expressed
// and the write is expected to fail.
harness_file tls_apart_file() {
  harness_section tdata = sec(".tdata", k_data | VEK_SECF_THREAD_LOCAL, 0x402000, 16);
  harness_section data = sec(".data", k_data, 0x402010, 16);
  harness_section tbss = sec(".tbss", k_bss | VEK_SECF_THREAD_LOCAL, 0x402020, 16);
  return exec({sec(".text", k_code, 0x401000, 16), tdata, data, tbss});
}

// No executable flags and no addresses, so the sections are placed by alignment alone. The three
// bytes of .text leave the file position odd, which makes the padding before .big visible.
harness_file relocatable_file() {
  harness_file f;
  f.sections = {sec(".text", k_code, 0, 3), sec(".big", k_data, 0, 4, 12)};
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        layout_case{"headers_in_first_segment",
                    exec({sec(".text", k_code, 0x401100, 16)}), true, "",
                    [](const layout_result &r) {
                      // .text starts 0x100 bytes into its page. The file header and one table
                      // entry take 64 + 56 = 120 bytes, which fits below it, so the segment is
                      // extended down to the page start and file offset 0.
                      ASSERT_EQ(r.count(PT_LOAD), 1u);
                      EXPECT_EQ(r.first(PT_LOAD)->offset, 0u);
                      EXPECT_EQ(r.first(PT_LOAD)->vaddr, 0x401000u);
                      EXPECT_EQ(r.section(".text")->offset, 0x100u);
                    }},
        layout_case{"headers_below_first_section",
                    exec({sec(".text", k_code, 0x401040, 16)}), true, "",
                    [](const layout_result &r) {
                      // Only 0x40 = 64 bytes lie below .text in its page. The file header alone
                      // fills them and leaves no room for the table, so the segment begins at
                      // .text and the headers stay out of it.
                      ASSERT_EQ(r.count(PT_LOAD), 1u);
                      EXPECT_NE(r.first(PT_LOAD)->offset, 0u);
                      EXPECT_EQ(r.first(PT_LOAD)->vaddr, 0x401040u);
                      EXPECT_EQ(r.first(PT_LOAD)->offset, r.section(".text")->offset);
                      EXPECT_EQ(vek_read_le64(&r.bytes[32]), 64u);  // e_phoff: right after the file header
                    }},
        layout_case{"lone_tbss_gets_no_load",
                    exec({sec(".text", k_code, 0x401000, 16), sec(".tbss", k_bss | VEK_SECF_THREAD_LOCAL, 0x402000, 8)}),
                    true, "",
                    [](const layout_result &r) {
                      // The single load is the one for .text. A .tbss is only a template size for
                      // each thread's block and takes no room in the process image, so it appears
                      // in PT_TLS alone, with memory size 8 and file size 0.
                      EXPECT_EQ(r.count(PT_LOAD), 1u);
                      ASSERT_EQ(r.count(PT_TLS), 1u);
                      EXPECT_EQ(r.first(PT_TLS)->memsz, 8u);
                      EXPECT_EQ(r.first(PT_TLS)->filesz, 0u);
                    }},
        layout_case{"writable_on_the_same_page",
                    exec({sec(".text", k_code, 0x401000, 16), sec(".rodata", k_rodata, 0x401010, 16),
                          sec(".data", k_data, 0x401020, 16)}),
                    true, "",
                    [](const layout_result &r) {
                      // .data at 0x401020 shares the page of .text. Two segments could not give
                      // one page different permissions, so everything goes into one load whose
                      // flags are the union.
                      ASSERT_EQ(r.count(PT_LOAD), 1u);
                      EXPECT_EQ(r.first(PT_LOAD)->flags, (uint64_t)(PF_R | PF_W | PF_X));
                    }},
        layout_case{"writable_on_the_next_page",
                    exec({sec(".text", k_code, 0x401000, 16), sec(".rodata", k_rodata, 0x401010, 16),
                          sec(".data", k_data, 0x402000, 16)}),
                    true, "",
                    [](const layout_result &r) {
                      // Moving .data to the next page, 0x402000, allows a second load. .rodata
                      // stays with the code, since both are read-only and share a page, and
                      // neither segment ends up both writable and executable.
                      ASSERT_EQ(r.count(PT_LOAD), 2u);
                      EXPECT_EQ(r.first(PT_LOAD)->flags, (uint64_t)(PF_R | PF_X));
                      EXPECT_EQ(r.first(PT_LOAD, 1)->flags, (uint64_t)(PF_R | PF_W));
                      EXPECT_EQ(r.first(PT_LOAD, 1)->vaddr, 0x402000u);
                    }},
        layout_case{"touching_notes_share",
                    exec({sec(".text", k_code, 0x401000, 16), note(".note.a", 0x401010, 20, 2),
                          note(".note.b", 0x401024, 16, 2)}),
                    true, "",
                    [](const layout_result &r) {
                      // .note.a covers 0x401010 to 0x401024, exactly where .note.b starts, so one
                      // segment holds 20 + 16 = 36 bytes. Sharing takes both contact and equal
                      // alignment: the next case leaves a gap of 4 bytes, and the one after it
                      // touches but goes from 4-byte to 8-byte alignment, and each gives two
                      // segments.
                      ASSERT_EQ(r.count(PT_NOTE), 1u);
                      EXPECT_EQ(r.first(PT_NOTE)->vaddr, 0x401010u);
                      EXPECT_EQ(r.first(PT_NOTE)->filesz, 36u);
                      EXPECT_EQ(r.first(PT_NOTE)->offset, r.section(".note.a")->offset);
                    }},
        layout_case{"gapped_notes_apart",
                    exec({sec(".text", k_code, 0x401000, 16), note(".note.a", 0x401010, 20, 2),
                          note(".note.b", 0x401028, 16, 2)}),
                    true, "", [](const layout_result &r) { EXPECT_EQ(r.count(PT_NOTE), 2u); }},
        layout_case{"note_alignment_change_apart",
                    exec({sec(".text", k_code, 0x401000, 16), note(".note.a", 0x401010, 16, 2),
                          note(".note.b", 0x401020, 16, 3)}),
                    true, "", [](const layout_result &r) { EXPECT_EQ(r.count(PT_NOTE), 2u); }},
        layout_case{"mbind_info_out_of_range", mbind_file(), true,
                    "{out}: GNU_MBIND section `.mb' has invalid sh_info field: 4097\n",
                    [](const layout_result &r) {
                      // A bad sh_info costs only that section its segment. The message is
                      // reported, the write still succeeds, and the section with the accepted
                      // value 3 keeps its segment.
                      EXPECT_EQ(r.count(PT_GNU_MBIND_LO + 3), 1u);
                      EXPECT_EQ(r.count(PT_GNU_MBIND_LO + 4097), 0u);
                      EXPECT_EQ(r.first(PT_GNU_MBIND_LO + 3)->vaddr, 0x403000u);
                      // GNU_MBIND is a GNU extension, so the file header has to name the GNU ABI
                      // for the flag and segment type to be understood.
                      EXPECT_EQ(r.bytes[EI_OSABI], ELFOSABI_GNU);
                    }},
        layout_case{"tls_not_adjacent", tls_apart_file(), false,
                    "{out}: TLS sections are not adjacent:\n\t    TLS: .tdata\n\tnon-TLS: .data\n\t    TLS: .tbss\n",
                    nullptr},
        layout_case{"overlapping_load_addresses", overlap_file(), true,
                    "{out}: section .b lma 0x401080 adjusted to 0x401100\n",
                    [](const layout_result &r) {
                      // .b is moved up to the end of .a, so the segment covers 0x100 + 0x10 =
                      // 0x110 bytes from 0x401000. Left at 0x401080, it would have claimed memory
                      // that .a already fills.
                      ASSERT_EQ(r.count(PT_LOAD), 1u);
                      EXPECT_EQ(r.first(PT_LOAD)->paddr, 0x401000u);
                      EXPECT_EQ(r.first(PT_LOAD)->memsz, 0x110u);
                    }},
        layout_case{"bss_only_load_takes_no_file_space",
                    exec({sec(".text", k_code, 0x401000, 16), sec(".bss", k_bss, 0x402000, 0x100),
                          sec(".comment", VEK_SECF_CONTENTS | VEK_SECF_READONLY, 0, 8)}),
                    true, "",
                    [](const layout_result &r) {
                      ASSERT_EQ(r.count(PT_LOAD), 2u);
                      const readobj_segment *bss = r.first(PT_LOAD, 1);
                      EXPECT_EQ(bss->filesz, 0u);
                      EXPECT_EQ(bss->memsz, 0x100u);
                      // Together with the page-congruence check in the test body this pins the
                      // offset: 0x402000 is page-aligned, so an offset below one page can only be
                      // 0.
                      EXPECT_LT(bss->offset, k_page);
                      const readobj_section *text = r.section(".text");
                      // .comment follows .text directly. If the zero-fill segment used up file
                      // space, or padded the file to reach its page, this offset would be larger.
                      EXPECT_EQ(r.section(".comment")->offset, text->offset + text->size);
                    }},
        layout_case{"interpreter_gives_phdr",
                    exec({sec(".interp", k_rodata, 0x400200, 16), sec(".text", k_code, 0x401000, 16)}), true, "",
                    [](const layout_result &r) {
                      // Only the first three entries have fixed places. The number of loads after
                      // them is left open, so later checks use the real table length.
                      ASSERT_GE(r.segments.size(), 3u);
                      // The ELF format requires PT_PHDR and PT_INTERP to come before any loadable
                      // entry, so this order is part of a valid file and not just a habit of the
                      // writer.
                      EXPECT_EQ(r.segments[0].type, (uint64_t)PT_PHDR);
                      EXPECT_EQ(r.segments[1].type, (uint64_t)PT_INTERP);
                      EXPECT_EQ(r.segments[2].type, (uint64_t)PT_LOAD);
                      EXPECT_EQ(r.segments[0].offset, 64u);
                      // The table has to be mapped for PT_PHDR to be of use at run time. It starts
                      // 64 bytes into the file, so its address is 64 bytes above the start of the
                      // load that also maps the file header.
                      EXPECT_EQ(r.segments[0].vaddr, r.segments[2].vaddr + 64);
                      // The entry describes the whole table, itself included, at 56 bytes an
                      // entry; four entries would give 224.
                      EXPECT_EQ(r.segments[0].filesz, r.segments.size() * 56);
                      EXPECT_EQ(r.segments[1].offset, r.section(".interp")->offset);
                    }},
        layout_case{"relocatable_file_alignment_capped", relocatable_file(), true, "",
                    [](const layout_result &r) {
                      EXPECT_TRUE(r.segments.empty());
                      EXPECT_EQ(r.section(".text")->offset, 0x40u);
                      // .text ends at 0x40 + 3 = 0x43. The file position is rounded up only to 8,
                      // giving 0x48, and not to the 0x1000 that .big asks for, which would leave
                      // almost a page of padding. The next check shows that the header still
                      // records the full alignment for a later link.
                      EXPECT_EQ(r.section(".big")->offset, 0x48u);
                      EXPECT_EQ(r.section(".big")->align, 0x1000u);
                    }}),
    [](const ::testing::TestParamInfo<layout_case> &i) { return std::string(i.param.name); });

// A program-header table sized (by a link) below the entry count of the map
// cannot hold them: the layout reports the inconsistency and fails.
TEST(ProgramHeaderTable, SmallerThanItsEntriesFails) {
  // Goes through the writer's steps by hand, because the table size has to be altered between
  // building the segment map and laying out the file. A single call to the harness would leave no
  // point at which to do that.
  vek_test::message_guard guard;
  // Used with the assertion count checked near the end: the inconsistency is reported as an
  // assertion as well as through the return value and the error code.
  vek_test::assert_guard asserts;
  vek_test::scratch_dir dir;
  vek *out = vek_open_write(dir.file("out").c_str(), "elf64-x86-64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(vek_set_object_flags(out, k_exec));
  ASSERT_TRUE(out->target->select_machine(out, elf_backend_of(out)->cpu_arch, 0));
  // Different permissions on separate pages, so the map comes out with two loads and needs two
  // table entries.
  const struct {
    const char *name;
    uint32_t flags;
    uint64_t vma;
  } rows[] = {{".text", k_code, 0x401000}, {".data", k_data, 0x402000}};
  for (const auto &r : rows) {
    vek_section_record *s = vek_section_make_always_flagged(out, r.name, r.flags);
    ASSERT_NE(s, nullptr);
    vek_section_put_size(s, 16);
    // The load address is set along with the virtual one, so the two agree and no physical-address
    // handling comes into this test.
    s->vma = s->lma = r.vma;
  }
  // An empty symbol table: the array holds just the terminating null and the count passed is 0.
  vek_symbol_record *none[] = {nullptr};
  ASSERT_TRUE(vek_install_output_symbols(out, none, 0));
  vek_link_params link{};
  link.max_page_size = link.common_page_size = k_page;
  link.no_rwx_warnings = 1;
  ASSERT_TRUE(_vek_elf_build_segment_map(out, &link, nullptr));
  // Makes sure the premise holds before the size is changed. Two entries need 2 * 56 = 112 bytes,
  // so the 56 stored next has room for one and must be too small.
  ASSERT_EQ(elf_data(out)->layout_record->program_header_size, 2u * 56);
  elf_data(out)->layout_record->program_header_size = 56;
  EXPECT_FALSE(_vek_elf_lay_out_file(out, &link));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_EQ(vek_test::g_assertions, 1);
  // The layout has failed, so the output is dropped without the writing that a normal close would
  // attempt.
  vek_close_without_write(out);
}

// ---------------------------------------------------------------------------
// Fields of a link, given by hand

struct link_case {
  const char *name;
  void (*fill)(vek_link_params *link);
  harness_file (*file)();
  std::function<void(const layout_result &)> check;
};
void PrintTo(const link_case &c, std::ostream *os) { *os << c.name; }

class LinkLayout : public ::testing::TestWithParam<link_case> {};

TEST_P(LinkLayout, Written) {
  const link_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  vek_link_params link{};
  link.max_page_size = k_page;
  link.common_page_size = k_page;
  link.no_rwx_warnings = 1;
  // Runs after the defaults above, so a case sets only what it is about and may override any of
  // them.
  c.fill(&link);
  harness_file f = c.file();
  // The file keeps a pointer to the local parameters, so they have to stay alive until the write
  // has returned.
  f.link = &link;
  layout_result r;
  r.path = dir.file("out");
  // Fatal, since the checks that follow would otherwise read a missing or incomplete file.
  ASSERT_TRUE(harness_write(f, r.path)) << g_messages;
  EXPECT_EQ(g_messages, "");
  r.segments = vek_test::readobj_segments(r.path);
  r.sections = vek_test::readobj_sections(r.path);
  r.bytes = vek_test::read_bytes(r.path);
  c.check(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLayout,
    ::testing::Values(
        link_case{"separate_code_header_segment",
                  [](vek_link_params *l) {
                    l->separate_code = 1;
                    l->load_program_headers = 1;
                  },
                  [] { return exec({sec(".text", k_code, 0x401000, 16), sec(".data", k_data, 0x402000, 16)}); },
                  [](const layout_result &r) {
                    // Without these link settings the same two sections would give two loads and
                    // leave the headers unmapped. Here the headers get a read-only segment of
                    // their own, on the page below .text, so that they are not mapped as
                    // executable.
                    ASSERT_EQ(r.count(PT_LOAD), 3u);
                    const readobj_segment *h = r.first(PT_LOAD);
                    EXPECT_EQ(h->offset, 0u);
                    EXPECT_EQ(h->vaddr, 0x400000u);
                    EXPECT_EQ(h->flags, (uint64_t)PF_R);
                    // The size comes from the table that was read back. With just the three loads
                    // it is 64 + 3 * 56 = 232 bytes.
                    EXPECT_EQ(h->filesz, 64 + r.segments.size() * 56);
                    EXPECT_EQ(r.first(PT_LOAD, 1)->vaddr, 0x401000u);
                    EXPECT_EQ(r.first(PT_LOAD, 1)->flags, (uint64_t)(PF_R | PF_X));
                  }},
        link_case{"relro_entry",
                  [](vek_link_params *l) {
                    // The end is exclusive: 0x402000 to 0x402010 is exactly the 16 bytes of
                    // .data.rel.ro, and .data starts where the range stops.
                    l->relro = 1;
                    l->relro_start = 0x402000;
                    l->relro_end = 0x402010;
                  },
                  [] {
                    return exec({sec(".text", k_code, 0x401000, 16), sec(".data.rel.ro", k_data, 0x402000, 16),
                                 sec(".data", k_data, 0x402010, 16)});
                  },
                  [](const layout_result &r) {
                    ASSERT_EQ(r.count(PT_GNU_RELRO), 1u);
                    const readobj_segment *p = r.first(PT_GNU_RELRO);
                    EXPECT_EQ(p->vaddr, 0x402000u);
                    EXPECT_EQ(p->memsz, 0x10u);
                    EXPECT_EQ(p->filesz, 0x10u);
                    EXPECT_EQ(p->offset, r.section(".data.rel.ro")->offset);
                    // The entry states the protection wanted once relocation is done, so it is
                    // read-only although the load segment covering the same bytes must be writable
                    // until then.
                    EXPECT_EQ(p->flags, (uint64_t)PF_R);
                    EXPECT_EQ(p->align, 1u);
                  }},
        link_case{"pie_above_zero_becomes_exec",
                  [](vek_link_params *l) { l->output_kind = VEK_LINK_OUTPUT_PIE; },
                  [] {
                    harness_file f = exec({sec(".text", k_code, 0x401000, 16)});
                    // Replaces the executable flags set by the helper, so the file starts out as a
                    // dynamic one. Its lowest address is far above zero, and the e_type read at
                    // byte 16 is then expected to be ET_EXEC: the file is tied to its addresses.
                    f.file_flags = VEK_FILE_DYNAMIC | VEK_FILE_D_PAGED;
                    return f;
                  },
                  [](const layout_result &r) { EXPECT_EQ(vek_read_le16(&r.bytes[16]), (uint64_t)ET_EXEC); }},
        link_case{"pie_at_zero_stays_dynamic",
                  [](vek_link_params *l) {
                    l->output_kind = VEK_LINK_OUTPUT_PIE;
                    // Needed for the lowest segment to reach address 0. .text sits at 0x1000, and
                    // mapping the headers on the page below it moves the first load down to 0.
                    l->load_program_headers = 1;
                  },
                  [] {
                    harness_file f = exec({sec(".text", k_code, 0x1000, 16)});
                    f.file_flags = VEK_FILE_DYNAMIC | VEK_FILE_D_PAGED;
                    return f;
                  },
                  [](const layout_result &r) {
                    EXPECT_EQ(r.first(PT_LOAD)->vaddr, 0u);
                    // The counterpart of the case before: with its image based at zero the file
                    // can be loaded anywhere, so it keeps ET_DYN.
                    EXPECT_EQ(vek_read_le16(&r.bytes[16]), (uint64_t)ET_DYN);
                  }}),
    [](const ::testing::TestParamInfo<link_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The sh_link of special section types, from the sections they name

harness_section typed(const char *name, uint32_t type, bool alloc) {
  // The bytes are filler, since these tests look only at section headers. The alloc argument
  // matters for some types: relocation and library-list sections link to different tables
  // depending on whether they are allocated.
  harness_section s = sec(name, alloc ? k_rodata : VEK_SECF_CONTENTS | VEK_SECF_READONLY, 0, 8, 3);
  s.elf_type = type;
  return s;
}

struct link_table_case {
  const char *name;
  std::vector<harness_section> sections;
  // The section whose sh_link is checked. The expected partner is given by name and turned into an
  // index after writing, because the table position is not known beforehand.
  const char *section;
  const char *linked_to;  // nullptr: sh_link 0
  uint64_t entsize;       // 0: not checked
};
void PrintTo(const link_table_case &c, std::ostream *os) { *os << c.name; }

class SectionLinks : public ::testing::TestWithParam<link_table_case> {};

TEST_P(SectionLinks, FollowTheNamedSection) {
  const link_table_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  harness_file f;
  f.sections = c.sections;
  // A defined global symbol gives the output a .symtab, which the case for unallocated relocations
  // needs as its link target.
  f.symbols = {{.name = "sym", .section = c.sections[0].name, .flags = VEK_SYM_GLOBAL}};
  std::string out = dir.file("out.o");
  ASSERT_TRUE(harness_write(f, out)) << g_messages << vek_error_message(vek_last_error());
  EXPECT_EQ(g_messages, "");
  std::vector<readobj_section> sections = vek_test::readobj_sections(out);
  // Translates a name into the section header index that sh_link stores.
  auto index_of = [&](const char *name) -> uint64_t {
    for (const readobj_section &s : sections)
      if (s.name == name) return s.index;
    // ASSERT macros return nothing, so they cannot be used in a lambda with a result. The failure
    // is recorded instead, and the value returned is too large for the 32-bit sh_link field to
    // match.
    ADD_FAILURE() << "no section " << name;
    return ~(uint64_t)0;
  };
  const readobj_section *checked = nullptr;
  for (const readobj_section &s : sections)
    if (s.name == c.section) checked = &s;
  ASSERT_NE(checked, nullptr);
  // Index 0 is the reserved null section, so it stands for having no partner, as with .dynamic
  // when there is no .dynstr.
  EXPECT_EQ(checked->link, c.linked_to ? index_of(c.linked_to) : 0u);
  // The tables here give no entry size, so a nonzero value found in the file was filled in by the
  // writer.
  if (c.entsize) EXPECT_EQ(checked->entsize, c.entsize);
}

// String users link to .dynstr; hash, version and allocated relocation sections link to .dynsym.
// The two library-list cases contain both string tables, so only the allocation flag can decide
// between them. A stab section is paired by name, with "str" added to its own: .stab.excl goes
// with .stab.exclstr. In the .dynsym case the partner comes later in the table, so the link cannot
// depend on the order of sections.
INSTANTIATE_TEST_SUITE_P(
    Types, SectionLinks,
    ::testing::Values(
        link_table_case{"dynamic_to_dynstr",
                        {typed(".dynstr", SHT_STRTAB, true), typed(".dynamic", SHT_DYNAMIC, true)},
                        ".dynamic", ".dynstr", 0},
        link_table_case{"dynamic_without_strings", {typed(".dynamic", SHT_DYNAMIC, true)}, ".dynamic", nullptr, 0},
        link_table_case{"dynsym_to_dynstr",
                        {typed(".dynsym", SHT_DYNSYM, true), typed(".dynstr", SHT_STRTAB, true)},
                        ".dynsym", ".dynstr", 0},
        link_table_case{"verdef_to_dynstr",
                        {typed(".dynstr", SHT_STRTAB, true), typed(".gnu.version_d", SHT_GNU_verdef, true)},
                        ".gnu.version_d", ".dynstr", 0},
        link_table_case{"verneed_to_dynstr",
                        {typed(".dynstr", SHT_STRTAB, true), typed(".gnu.version_r", SHT_GNU_verneed, true)},
                        ".gnu.version_r", ".dynstr", 0},
        link_table_case{"allocated_liblist_to_dynstr",
                        {typed(".dynstr", SHT_STRTAB, true), typed(".gnu.libstr", SHT_STRTAB, false),
                         typed(".gnu.liblist", SHT_GNU_LIBLIST, true)},
                        ".gnu.liblist", ".dynstr", 0},
        link_table_case{"unallocated_liblist_to_libstr",
                        {typed(".dynstr", SHT_STRTAB, true), typed(".gnu.libstr", SHT_STRTAB, false),
                         typed(".liblist.extra", SHT_GNU_LIBLIST, false)},
                        ".liblist.extra", ".gnu.libstr", 0},
        link_table_case{"hash_to_dynsym",
                        {typed(".dynsym", SHT_DYNSYM, true), typed(".hash", SHT_HASH, true)}, ".hash", ".dynsym",
                        0},
        link_table_case{"gnu_hash_to_dynsym",
                        {typed(".dynsym", SHT_DYNSYM, true), typed(".gnu.hash", SHT_GNU_HASH, true)},
                        ".gnu.hash", ".dynsym", 0},
        link_table_case{"versym_to_dynsym",
                        {typed(".dynsym", SHT_DYNSYM, true), typed(".gnu.version", SHT_GNU_versym, true)},
                        ".gnu.version", ".dynsym", 0},
        link_table_case{"allocated_relocations_to_dynsym",
                        {typed(".dynsym", SHT_DYNSYM, true), typed(".rela.dyn", SHT_RELA, true)}, ".rela.dyn",
                        ".dynsym", 0},
        link_table_case{"unallocated_relocations_to_symtab", {typed(".rela.extra", SHT_RELA, false)},
                        ".rela.extra", ".symtab", 0},
        link_table_case{"stab_strings", {typed(".stab", SHT_PROGBITS, false), typed(".stabstr", SHT_STRTAB, false)},
                        ".stab", ".stabstr", 12},
        link_table_case{"named_stab_strings",
                        {typed(".stab.excl", SHT_PROGBITS, false), typed(".stab.exclstr", SHT_STRTAB, false)},
                        ".stab.excl", ".stab.exclstr", 12}),
    [](const ::testing::TestParamInfo<link_table_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Common symbols: the size, and an alignment from it in st_value

TEST(CommonSymbols, AlignmentFromTheSize) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  harness_file f;
  f.sections = {sec(".text", k_code, 0, 4)};
  // The expected alignment is the size rounded up to a power of two, with 16 as the most: 5 gives
  // 8, while 20 would round to 32 but gives 16. Size 0 gives 1, the smallest valid alignment.
  const struct {
    const char *name;
    uint64_t size, value;
  } rows[] = {{"c0", 0, 1}, {"c1", 1, 1}, {"c5", 5, 8}, {"c8", 8, 8}, {"c16", 16, 16}, {"c20", 20, 16}};
  // A common symbol has no address yet, so its value on the way in is its size. In the ELF file
  // st_size carries the size and st_value carries the alignment, which is why the two columns
  // differ.
  for (const auto &r : rows) f.symbols.push_back({.name = r.name, .section = "*COM*", .value = r.size, .flags = VEK_SYM_GLOBAL});
  std::string out = dir.file("out.o");
  ASSERT_TRUE(harness_write(f, out)) << g_messages;
  EXPECT_EQ(g_messages, "");
  // Name, value and size of every common symbol, as llvm-readobj prints them.
  std::map<std::string, std::pair<uint64_t, uint64_t>> seen;
  std::string name;
  // These carry over from line to line. The tool prints a symbol's name, value and size before its
  // section, so the section line is the point at which all three belong to the same symbol.
  uint64_t value = 0, size = 0;
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj --symbols '" + out + "'"))) {
    size_t at = line.find_first_not_of(' ');
    // Blank lines have no first character to cut at, and substr would throw on the npos result.
    if (at == std::string::npos) continue;
    std::string t = line.substr(at);
    // The name is followed by a space and its string-table offset in parentheses, so it is cut at
    // the first space after the label. Symbols outside the common section pass through here too,
    // but only a common section line stores anything.
    if (t.rfind("Name: ", 0) == 0)
      name = t.substr(6, t.find(' ', 6) - 6);
    else if (t.rfind("Value: ", 0) == 0)
      value = vek_test::number_after(t, "Value: ");
    else if (t.rfind("Size: ", 0) == 0)
      size = vek_test::number_after(t, "Size: ");
    else if (t.rfind("Section: Common", 0) == 0)
      seen[name] = {value, size};
  }
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto it = seen.find(std::string(r.name));
    // Stops before the iterator is dereferenced for a symbol missing from the output.
    ASSERT_NE(it, seen.end());
    EXPECT_EQ(it->second.first, r.value);
    EXPECT_EQ(it->second.second, r.size);
  }
}

// ---------------------------------------------------------------------------
// Both classes: the same table written as an executable and as a core file

struct class_case {
  const char *target;
  uint64_t ehdr_size, phdr_size, file_align;
};
void PrintTo(const class_case &c, std::ostream *os) { *os << c.target; }

// File-header fields at their class's offsets.
struct file_header_view {
  uint64_t type, entry, phoff, shoff, phentsize, phnum;
};
// The entry, phoff and shoff fields are 8 bytes wide in the 64-bit class and 4 in the 32-bit one,
// which pushes e_phentsize from byte 42 to 54 and e_phnum from 44 to 56. e_type is at 16 in both.
// The buffer must hold a whole file header, because nothing is checked here; callers assert the
// size first.
file_header_view header_view(const std::vector<unsigned char> &b, bool elf64) {
  if (elf64)
    return {vek_read_le16(&b[16]), vek_read_le64(&b[24]), vek_read_le64(&b[32]),
            vek_read_le64(&b[40]), vek_read_le16(&b[54]), vek_read_le16(&b[56])};
  return {vek_read_le16(&b[16]), vek_read_le32(&b[24]), vek_read_le32(&b[28]),
          vek_read_le32(&b[32]), vek_read_le16(&b[42]), vek_read_le16(&b[44])};
}

class Classes : public ::testing::TestWithParam<class_case> {};

TEST_P(Classes, ExecutableSegmentsAndHeaders) {
  const class_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  // .bss starts at 0x402010, right where the 16 bytes of .data end, so the two can share a
  // writable segment.
  harness_file f = exec({sec(".text", k_code, 0x401000, 16, 4), sec(".data", k_data, 0x402000, 16, 3),
                         sec(".bss", k_bss, 0x402010, 0x100, 4)});
  f.target = c.target;
  std::string out = dir.file("prog");
  ASSERT_TRUE(harness_write(f, out)) << g_messages;
  EXPECT_EQ(g_messages, "");
  std::vector<unsigned char> b = vek_test::read_bytes(out);
  ASSERT_GE(b.size(), c.ehdr_size);
  EXPECT_EQ(b[EI_CLASS], c.ehdr_size == 64 ? 2 : 1);  // ELFCLASS64, ELFCLASS32
  file_header_view h = header_view(b, c.ehdr_size == 64);
  EXPECT_EQ(h.type, (uint64_t)ET_EXEC);
  EXPECT_EQ(h.entry, 0x401000u);
  EXPECT_EQ(h.phoff, c.ehdr_size);
  EXPECT_EQ(h.phentsize, c.phdr_size);
  EXPECT_EQ(h.shoff % c.file_align, 0u);

  std::vector<readobj_segment> segs = vek_test::readobj_segments(out);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(h.phnum, 2u);
  // No room for the headers below a page-aligned .text: they stay outside
  // every segment.
  EXPECT_EQ(segs[0].offset, 0x1000u);
  EXPECT_EQ(segs[0].vaddr, 0x401000u);
  EXPECT_EQ(segs[0].flags, (uint64_t)(PF_R | PF_X));
  EXPECT_EQ(segs[1].flags, (uint64_t)(PF_R | PF_W));
  EXPECT_EQ(segs[1].vaddr, 0x402000u);
  EXPECT_EQ(segs[1].filesz, 16u);
  // 16 bytes of .data plus 0x100 of .bss. Only the first 16 come from the file and the loader
  // fills the rest with zeros.
  EXPECT_EQ(segs[1].memsz, 0x110u);
  for (const readobj_segment &p : segs) EXPECT_EQ(p.offset % k_page, p.vaddr % k_page);
  for (const readobj_section &s : vek_test::readobj_sections(out)) {
    if (s.name == ".text") EXPECT_EQ(s.offset, 0x1000u);
    if (s.name == ".data") EXPECT_EQ(s.offset, segs[1].offset);
    if (s.name == ".bss") EXPECT_EQ(s.type, (uint64_t)SHT_NOBITS);
  }
}

// A core file from a supplied map: the note segment keeps only its first
// section's data (the pseudo-section behind it gets size 0), a memory
// image with contents, and one without.
TEST_P(Classes, CoreFile) {
  const class_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  harness_file f;
  f.target = c.target;
  f.format = VEK_FORMAT_CORE;
  harness_section notes = sec("note0", VEK_SECF_CONTENTS | VEK_SECF_READONLY, 0, 20);
  // The bytes count up here and down in the memory image below, so a block written at the wrong
  // offset or taken from the wrong section shows up in the comparison, which a constant fill would
  // hide.
  for (size_t i = 0; i < notes.bytes.size(); ++i) notes.bytes[i] = (unsigned char)i;
  harness_section reg;
  reg.name = ".reg/7";
  reg.flags = VEK_SECF_READONLY;
  reg.size = 8;
  harness_section image = sec("load1", k_data, 0x400000, 0x100);
  for (size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = (unsigned char)(0xff - i);
  f.sections = {notes, reg, image, sec("load2", k_bss, 0x401000, 0x1000)};
  // The map is given explicitly with the note first, which makes the table order differ from the
  // order of the data in the file.
  f.segments = {{.type = PT_NOTE, .sections = {"note0", ".reg/7"}},
                {.type = PT_LOAD, .sections = {"load1"}},
                {.type = PT_LOAD, .sections = {"load2"}}};
  std::string out = dir.file("core");
  ASSERT_TRUE(harness_write(f, out)) << g_messages << vek_error_message(vek_last_error());
  EXPECT_EQ(g_messages, "");
  std::vector<unsigned char> b = vek_test::read_bytes(out);
  ASSERT_GE(b.size(), c.ehdr_size);
  file_header_view h = header_view(b, c.ehdr_size == 64);
  EXPECT_EQ(h.type, (uint64_t)ET_CORE);
  EXPECT_EQ(h.phoff, c.ehdr_size);
  EXPECT_EQ(h.phentsize, c.phdr_size);
  EXPECT_EQ(h.phnum, 3u);
  EXPECT_EQ(h.shoff % c.file_align, 0u);

  // The table keeps the map's order; the file follows the segment order
  // (loads first, by address, then the note).
  std::vector<readobj_segment> segs = vek_test::readobj_segments(out);
  ASSERT_EQ(segs.size(), 3u);
  const readobj_segment &note = segs[0], &image_load = segs[1], &empty_load = segs[2];
  EXPECT_EQ(image_load.type, (uint64_t)PT_LOAD);
  EXPECT_EQ(image_load.vaddr, 0x400000u);
  // Data starts directly after the headers: 64 + 3 * 56 = 232 in the 64-bit class and 52 + 3 * 32
  // = 148 in the 32-bit one. The file is not marked as demand-paged, so the offset need not agree
  // with 0x400000 modulo the page size.
  EXPECT_EQ(image_load.offset, c.ehdr_size + 3 * c.phdr_size);
  EXPECT_EQ(image_load.filesz, 0x100u);
  EXPECT_EQ(image_load.memsz, 0x100u);
  // Fatal, so the comparison below cannot read past the end of the file's bytes.
  ASSERT_LE(image_load.offset + 0x100, b.size());
  EXPECT_EQ(std::memcmp(&b[image_load.offset], image.bytes.data(), 0x100), 0);

  EXPECT_EQ(empty_load.type, (uint64_t)PT_LOAD);
  EXPECT_EQ(empty_load.vaddr, 0x401000u);
  EXPECT_EQ(empty_load.filesz, 0u);
  EXPECT_EQ(empty_load.memsz, 0x1000u);

  EXPECT_EQ(note.type, (uint64_t)PT_NOTE);
  // The segment without contents adds nothing between the image and the note: in the 64-bit class
  // the note is at 232 + 256 = 488, in the 32-bit class at 148 + 256 = 404.
  EXPECT_EQ(note.offset, image_load.offset + 0x100);
  EXPECT_EQ(note.filesz, 20u);
  // The note is data for a debugger and is not part of the process's memory, so it has a file size
  // but no memory size.
  EXPECT_EQ(note.memsz, 0u);
  EXPECT_EQ(note.align, 1u);
  ASSERT_LE(note.offset + 20, b.size());
  EXPECT_EQ(std::memcmp(&b[note.offset], notes.bytes.data(), 20), 0);

  // Without this flag the size check below would pass unnoticed if the section were missing
  // altogether.
  bool seen_reg = false;
  for (const readobj_section &s : vek_test::readobj_sections(out)) {
    if (s.name == "note0") EXPECT_EQ(s.offset, note.offset);
    if (s.name == "load1") EXPECT_EQ(s.offset, image_load.offset);
    if (s.name == ".reg/7") {
      seen_reg = true;
      EXPECT_EQ(s.size, 0u);
    }
  }
  EXPECT_TRUE(seen_reg);
}

INSTANTIATE_TEST_SUITE_P(Targets, Classes,
                         ::testing::Values(class_case{"elf64-x86-64", 64, 56, 8}, class_case{"elf32-i386", 52, 32, 4},
                                           class_case{"elf32-x86-64", 52, 32, 4}),
                         [](const ::testing::TestParamInfo<class_case> &i) {
                           // Test names may hold only letters, digits and underscores, so the
                           // dashes of the target name are replaced.
                           std::string n = i.param.target;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------
// Compressed debug sections, written by a relocatable link

class Compression : public ::testing::TestWithParam<bool> {};

// Runs once for each of the two ways to mark compressed debug data: the section flag of the ELF
// standard, which keeps the name, and the older renaming from .debug_ to .zdebug_. Sections are
// copied from a linked program, written out compressed, and compared through the debug dump of
// both files.
TEST_P(Compression, NamesFlagsAndContents) {
  const bool gabi = GetParam();
  std::string program = vek_test::fixture_path("elfwrite", "exits-g");
  harness_file f;
  f.file_flags = VEK_FILE_COMPRESS | (gabi ? VEK_FILE_ELF_COMPRESSION : 0);
  {
    vek_test::object in(program);
    ASSERT_NE(in.handle, nullptr);
    for (vek_section_record *s = in.handle->first_section; s; s = s->next) {
      if (!(s->flags & VEK_SECF_DEBUGGING) || std::strncmp(s->name, ".debug_", 7) != 0) continue;
      harness_section d;
      d.name = s->name;
      // Only the bits that describe debug contents are kept; other flags of the input section
      // would describe properties the copy does not have.
      d.flags = s->flags & (VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS | VEK_SECF_READONLY);
      d.bytes.resize(s->size);
      ASSERT_TRUE(vek_section_get_bytes(in.handle, s, d.bytes.data(), 0, s->size));
      f.sections.push_back(d);
    }
  }
  // Guards against a fixture without debug sections, where there would be nothing to compress.
  ASSERT_FALSE(f.sections.empty());
  vek_link_params link{};
  link.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
  f.link = &link;
  vek_test::scratch_dir dir;
  std::string out = dir.file("debug.o");
  vek_test::message_guard guard;
  ASSERT_TRUE(harness_write(f, out)) << g_messages;
  bool seen = false;
  for (const readobj_section &s : vek_test::readobj_sections(out)) {
    if (gabi && s.name == ".debug_info") {
      seen = true;
      EXPECT_TRUE(s.flags & SHF_COMPRESSED);
      // Compressed data begins with a compression header, so the section takes that header's
      // alignment, 8 in the 64-bit class, in place of its own.
      EXPECT_EQ(s.align, 8u);
    }
    if (!gabi && s.name == ".zdebug_info") seen = true;
    // In the renaming form the plain name must be gone, or a reader would take the compressed
    // bytes for ordinary debug data.
    if (!gabi) EXPECT_NE(s.name, ".debug_info");
  }
  EXPECT_TRUE(seen);
  auto dump = [](const std::string &path) {
    std::string text = vek_test::run("llvm-dwarfdump --debug-info --debug-line '" + path + "' 2>&1");
    // If the output has no newline, find gives npos, adding 1 wraps to 0 and the whole text is
    // kept.
    return text.substr(text.find('\n') + 1);  // past the line naming the file
  };
  std::string want = dump(program);
  // Equal dumps prove nothing if both are empty or both hold an error message, so the reference
  // has to contain a real compile unit first.
  EXPECT_NE(want.find("DW_TAG_compile_unit"), std::string::npos);
  // The tool decompresses as it reads, so matching text means that the contents survived the round
  // trip and not just that the sections exist.
  EXPECT_EQ(dump(out), want);
}
INSTANTIATE_TEST_SUITE_P(Headers, Compression, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "elf_header" : "legacy"; });

}  // namespace
