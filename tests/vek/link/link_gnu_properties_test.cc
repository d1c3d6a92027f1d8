// The link-time set-up of GNU property notes: the inputs' lists merged into
// the kept file's list, the map notes of what changed, the link's own
// requests (indirect external access, memory sealing, stack size) and the
// note written for the output, over llvm-mc objects and the test link
// driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/archive.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/section.h"

namespace {

// An ELF64 note with the properties given as assembler lines.
std::string note(const std::string &properties) {
  return "  .text\n  nop\n  .section .note.gnu.property,\"a\",@note\n  .p2align 3\n  .long 4\n"
         "  .long 2f - 1f\n  .long 5\n  .asciz \"GNU\"\n1:\n" +
         properties + "2:\n";
}
std::string prop32(uint32_t type, uint32_t value) {
  return "  .long " + std::to_string(type) + "\n  .long 4\n  .long " + std::to_string(value) + "\n  .p2align 3\n";
}
std::string stack(uint64_t size) { return "  .long 1\n  .long 8\n  .quad " + std::to_string(size) + "\n"; }
std::string seal() { return "  .long 3\n  .long 0\n"; }

class GnuPropertyLink : public testing::Test {
 protected:
  vek_test::scratch_dir dir;
  std::vector<vek_test::handle_ptr> handles;
  link_driver driver;

  vek *make(const std::string &name, const std::string &source) {
    std::string src = dir.write(name + ".s", source);
    std::string out = dir / name;
    int status = 0;
    vek_test::run("llvm-mc -filetype=obj -triple=x86_64 " + src + " -o " + out + " 2>&1", &status);
    if (status != 0) return nullptr;
    handles.push_back(vek_test::open_object(out));
    return handles.back().get();
  }
  bool start(const std::vector<vek *> &inputs) {
    vek *out = make("out.o", "  nop\n");
    for (vek *f : inputs)
      if (!f) return false;
    if (!out) return false;
    driver.params.output = out;
    driver.params.output_kind = VEK_LINK_OUTPUT_EXEC;
    driver.params.indirect_extern_access = -1;
    driver.params.extern_protected_data = -1;
    driver.params.first_input = inputs[0];
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i]->link_ref = i + 1 < inputs.size() ? inputs[i + 1] : nullptr;
    return true;
  }
  // The properties of F's written note as "type=value" words.
  static std::string written(vek *f) {
    vek_section_record *s = vek_lookup_section(f, ".note.gnu.property");
    if (!s || !s->contents) return "<none>";
    std::string text;
    const unsigned char *c = s->contents;
    for (uint64_t off = 16; off + 8 <= s->size;) {
      uint32_t type = c[off] | c[off + 1] << 8 | c[off + 2] << 16 | (uint32_t)c[off + 3] << 24;
      uint32_t size = c[off + 4] | c[off + 5] << 8;
      uint64_t value = 0;
      for (uint32_t i = 0; i < size && i < 8; ++i) value |= (uint64_t)c[off + 8 + i] << (8 * i);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%x=%llx ", type, (unsigned long long)value);
      text += buf;
      off += 8 + ((size + 7) & ~7u);
    }
    return text;
  }
};

TEST_F(GnuPropertyLink, LargerStackSizeWinsWithAMapNote) {
  vek *p = make("p.o", note(stack(0x1000)));
  vek *q = make("q.o", note(stack(0x2000)));
  ASSERT_TRUE(start({p, q}));
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), p);
  EXPECT_EQ(written(p), "1=2000 ");
  EXPECT_EQ(driver.texts("emit_map_note"),
            std::vector<std::string>{"Updated property 0000000000000001 (0x2000) to merge " +
                                     std::string(p->file_name) + " (0x1000) and " + std::string(q->file_name) +
                                     " (0x2000)\n"});
  EXPECT_EQ(vek_lookup_section(q, ".note.gnu.property")->out_section, &vek_absolute_section);
}

TEST_F(GnuPropertyLink, AndNeedsEveryInputOrNeedsAny) {
  vek *p = make("p.o", note(prop32(0xb0000001, 3) + prop32(0xb0000002, 3)));
  vek *q = make("q.o", note(prop32(0xb0000002, 5) + prop32(0xb0008001, 0) + prop32(0xb0008002, 4)));
  ASSERT_TRUE(start({p, q}));
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), p);
  // 0xb0000001 is missing in q; 0xb0008001 is 0 and is not added.
  EXPECT_EQ(written(p), "b0000002=1 b0008002=4 ");
  std::string pn = p->file_name, qn = q->file_name;
  EXPECT_EQ(driver.texts("emit_map_note"),
            (std::vector<std::string>{
                "Removed property 00000000b0000001 to merge " + pn + " (0x3) and " + qn + " (not found)\n",
                "Updated property 00000000b0000002 (0x1) to merge " + pn + " (0x3) and " + qn + " (0x5)\n",
                "Removed property 00000000b0008001 to merge " + pn + " (not found) and " + qn + " (0x0)\n"}));
}

TEST_F(GnuPropertyLink, IndirectExternAccessMakesTheNote) {
  vek *a = make("a.o", "  nop\n");
  vek *b = make("b.o", "  nop\n");
  ASSERT_TRUE(start({a, b}));
  driver.params.indirect_extern_access = 1;
  driver.params.stack_size = 0x4000;
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), b);
  EXPECT_EQ(written(b), "1=4000 b0008000=1 ");
  vek_section_record *s = vek_lookup_section(b, ".note.gnu.property");
  EXPECT_EQ(s->align_log2, 3u);
  EXPECT_EQ(elf_section_header(s)->sh_type, 7u);
  EXPECT_EQ(driver.params.extern_protected_data, 0);
  EXPECT_EQ(driver.params.dynamic_undefined_weak, 2);
}

TEST_F(GnuPropertyLink, MemorySealingOnlyWhenAsked) {
  vek *p = make("p.o", note(seal()));
  ASSERT_TRUE(start({p}));
  // Not asked: the input's request goes and with it the whole note.
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), nullptr);
  EXPECT_EQ(vek_lookup_section(p, ".note.gnu.property")->out_section, &vek_absolute_section);

  vek *q = make("q.o", "  nop\n");
  driver.params.first_input = q;
  q->link_ref = nullptr;
  driver.params.memory_seal = 1;
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), q);
  EXPECT_EQ(written(q), "3=0 ");
}

// An archive among the inputs is no ELF object: it is passed over, and the
// member the link took out of it (which the front end puts in the input
// chain) is merged like any other input, its own note left out.
TEST_F(GnuPropertyLink, ArchiveIsPassedOverAndItsTakenMemberMerged) {
  vek *p = make("p.o", note(prop32(0xb0000002, 3)));
  ASSERT_TRUE(make("q.o", note(prop32(0xb0000002, 1))));
  const std::string lib = dir / "lib.a";
  ASSERT_TRUE(vek_test::write_archive(lib, {dir / "q.o"}, "elf64-x86-64", false, true));
  handles.emplace_back(vek_open_read(lib.c_str(), nullptr));
  vek *a = handles.back().get();
  ASSERT_TRUE(a && vek_detect_format(a, VEK_FORMAT_ARCHIVE));
  vek *m = vek_archive_next_member(a, nullptr);
  ASSERT_TRUE(m && vek_detect_format(m, VEK_FORMAT_OBJECT));
  ASSERT_TRUE(start({p, a, m}));
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), p);
  EXPECT_EQ(written(p), "b0000002=1 ");
  EXPECT_EQ(vek_lookup_section(m, ".note.gnu.property")->out_section, &vek_absolute_section);
}

TEST_F(GnuPropertyLink, NoPropertiesNoNote) {
  vek *a = make("a.o", "  nop\n");
  ASSERT_TRUE(start({a}));
  EXPECT_EQ(_vek_elf_setup_gnu_properties_for_link(&driver.params), nullptr);
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(vek_lookup_section(a, ".note.gnu.property"), nullptr);
}

}  // namespace
