// Copies that carry the ELF private data through the copier's slots: the
// program headers of executables and shared objects (copied exactly or
// rewritten), file and section header fields, groups, absolute symbols,
// GNU property notes across a change of class, object attributes and
// secondary relocation sections. Values come from llvm-readobj.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_copy_driver.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::read_bytes;
using vek_test::readobj_segment;
using vek_test::readobj_segments;
using vek_test::run;

std::string fixture(const char *folder, const std::string &name) { return vek_test::fixture_path(folder, name); }

std::string segment_text(const std::vector<readobj_segment> &segs) {
  std::string out;
  for (const readobj_segment &p : segs) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "type=%#llx flags=%llu vaddr=%#llx paddr=%#llx filesz=%#llx memsz=%#llx align=%#llx\n",
                  (unsigned long long)p.type, (unsigned long long)p.flags, (unsigned long long)p.vaddr,
                  (unsigned long long)p.paddr, (unsigned long long)p.filesz, (unsigned long long)p.memsz,
                  (unsigned long long)p.align);
    out += buf;
  }
  return out;
}


// ---------------------------------------------------------------------------
// Exact copies of programs and shared objects

struct exact_case {
  const char *name;
  const char *folder;
  const char *file;
  const char *status;  // exit status when run, "" when not run
};
void PrintTo(const exact_case &c, std::ostream *os) { *os << c.name; }

class ExactCopy : public ::testing::TestWithParam<exact_case> {};

TEST_P(ExactCopy, ProgramHeadersEqualAndItRuns) {
  const exact_case &c = GetParam();
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture(c.folder, c.file);
  std::string out = dir.file(c.file);
  elf_copy_options options;
  options.drop_symbols = true;
  ASSERT_TRUE(elf_copy_file(in, out, options)) << g_messages;
  EXPECT_EQ(g_messages, "");
  std::string want = segment_text(readobj_segments(in));
  EXPECT_NE(want, "");
  EXPECT_EQ(segment_text(readobj_segments(out)), want);
  if (*c.status) {
    // The PIE finds its library beside it.
    run("cp '" + fixture("elfcopy", "libv.so") + "' '" + dir.file("libv.so") + "'");
    EXPECT_EQ(run("'" + out + "' >/dev/null 2>&1; echo $?"), c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ExactCopy,
                         ::testing::Values(exact_case{"static", "elfwrite", "prog", "0\n"},
                                           exact_case{"pie", "elfcopy", "pie", "42\n"},
                                           exact_case{"shared_versions", "elfcopy", "libv.so", ""}),
                         [](const ::testing::TestParamInfo<exact_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Rewritten program headers

TEST(RewriteSegments, InputHandleKeepsItsProgramHeaders) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "seg");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek_elf_file_data *id = elf_data(ibfd);
  std::vector<elf_phdr_rec> saved(id->program_header_table, id->program_header_table + id->file_header.e_phnum);
  vek *obfd = vek_open_write(dir.file("out").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(vek_set_object_flags(obfd, ibfd->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_D_PAGED)));
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (std::strcmp(s->name, ".b") == 0) continue;  // a rewrite follows
    vek_section_record *o = vek_section_make_always_flagged(obfd, s->name, s->flags);
    ASSERT_NE(o, nullptr);
    vek_section_put_size(o, s->size);
    o->vma = s->vma;
    o->lma = s->lma;
    o->align_log2 = s->align_log2;
    s->out_section = o;
  }
  ASSERT_TRUE(obfd->target->copy_header_private(ibfd, obfd));
  ASSERT_NE(elf_data(obfd)->layout_record->segment_map, nullptr);
  ASSERT_EQ(id->file_header.e_phnum, saved.size());
  EXPECT_EQ(std::memcmp(id->program_header_table, saved.data(), saved.size() * sizeof(elf_phdr_rec)), 0);
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

// ---------------------------------------------------------------------------
// Private data of files, sections and symbols

TEST(PrivateData, AttributesOfTheOutputHandle) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "private.o");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek *obfd = vek_open_write(dir.file("o.o").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(obfd->target->copy_file_private(ibfd, obfd));
  ASSERT_EQ(vek_elf_obj_attr_section_size(obfd), 16u);
  unsigned char buf[16];
  vek_elf_set_obj_attr_contents(obfd, buf, sizeof buf);
  const unsigned char want[16] = {0x41, 0x0f, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(std::memcmp(buf, want, 16), 0);
  EXPECT_EQ(elf_data(obfd)->file_header.e_ident[EI_OSABI], 9u);
  // A lone attribute of value 0 needs no section.
  vek_elf_attr_set_int(obfd, ELF_OBJ_ATTR_GNU, 4, 0);
  EXPECT_EQ(vek_elf_obj_attr_section_size(obfd), 0u);
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

// ---------------------------------------------------------------------------
// GNU property notes

// ---------------------------------------------------------------------------
// Secondary relocation sections

TEST(SecondaryRelocs, SymbolIndexAtAndPastTheCount) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  EXPECT_TRUE(elf_copy_file(fixture("elfcopy", "secmax.o"), dir.file("max.o"), {})) << g_messages;
  EXPECT_EQ(g_messages, "");
  g_messages.clear();
  EXPECT_FALSE(elf_copy_file(fixture("elfcopy", "secbad.o"), dir.file("bad.o"), {}));
  EXPECT_NE(g_messages.find("secbad.o(.text): relocation 0 has invalid symbol index 3\n"), std::string::npos)
      << g_messages;
}

TEST(SecondaryRelocs, OutputWithoutSymbolTable) {
  vek_test::message_guard guard;
  vek_test::scratch_dir dir;
  std::string in = fixture("elfcopy", "sec30.o");
  vek *ibfd = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(ibfd && vek_detect_format(ibfd, VEK_FORMAT_OBJECT));
  vek *obfd = vek_open_write(dir.file("out.o").c_str(), ibfd->target->target_name);
  ASSERT_TRUE(obfd && vek_declare_format(obfd, VEK_FORMAT_OBJECT));
  vek_set_handle_filename(obfd, "out.o");
  vek_section_record *isec = vek_lookup_section(ibfd, ".rela2");
  ASSERT_NE(isec, nullptr);
  vek_section_record *osec = vek_section_make_always_flagged(obfd, ".rela2", isec->flags);
  ASSERT_NE(osec, nullptr);
  elf_shdr_rec *ih = elf_section_header(isec);
  elf_shdr_rec *oh = elf_section_header(osec);
  ih->section = isec;
  oh->section = osec;
  EXPECT_FALSE(_vek_elf_copy_secondary_reloc_links(ibfd, obfd, ih, oh));
  EXPECT_EQ(g_messages,
            "out.o(.rela2): link section cannot be set because the output file does not have a symbol table\n");
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  vek_close_without_write(obfd);
  vek_close_without_write(ibfd);
}

}  // namespace
