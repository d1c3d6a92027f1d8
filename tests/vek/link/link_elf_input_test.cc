// Damaged ELF link inputs: a relocation naming a symbol past the table, a
// version index past the version definitions, and inputs cut short at many
// offsets (which must fail or succeed, never crash).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-link.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elflink", name); }

// Adds the files (objects) to a fresh ELF link; false at the first failure.
struct elf_input_link {
  link_driver d;
  std::vector<vek *> handles;
  vek *out = nullptr;
  ~elf_input_link() {
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) vek_close_without_write(*it);
  }
  bool run(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
      vek *h = vek_open_read(p.c_str(), nullptr);
      if (!h) return false;
      handles.push_back(h);
      if (!vek_detect_format(h, VEK_FORMAT_OBJECT)) return false;
      h->target = link_elf_test_vector(h->target);
      if (handles.size() > 1) handles[handles.size() - 2]->link_ref = h;
    }
    out = vek_open_write("/dev/null", "elf64-x86-64");
    if (!out || !vek_declare_format(out, VEK_FORMAT_OBJECT)) return false;
    out->target = link_elf_test_vector(out->target);
    handles.back()->link_ref = out;
    d.params.output = out;
    d.params.first_input = handles.front();
    d.params.cache_limit = ~0ull;
    d.params.link_table = out->target->new_link_table(out);
    if (!d.params.link_table) return false;
    for (vek *h : handles)
      if (!h->target->link_load_symbols(h, &d.params)) return false;
    return true;
  }
};

// A copy of FIXTURE in DIR with the little-endian value VALUE of WIDTH
// bytes at the file offset that LOCATE finds in the opened original.
template <typename F>
std::string patched_copy(vek_test::scratch_dir &dir, const std::string &name, F locate, uint64_t value,
                         unsigned width) {
  std::string bytes = vek_test::read_file(fixture(name));
  vek_test::handle_ptr h = vek_test::open_object(fixture(name));
  if (!h) return "";
  uint64_t at = locate(h.get());
  if (at == ~(uint64_t)0 || at + width > bytes.size()) return "";
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = (char)(value >> (8 * i));
  return dir.write(name, bytes);
}

TEST(ElfLinkInputs, RelocationSymbolIndexPastTheTable) {
  vek_test::scratch_dir dir;
  // refx.o: one RELA relocation in .data; its info word's high half is the
  // symbol index.
  std::string path = patched_copy(
      dir, "refx.o",
      [](vek *h) -> uint64_t {
        vek_section_record *s = vek_lookup_section(h, ".data");
        if (!s || !elf_section_data(s)->rela.header) return ~(uint64_t)0;
        return elf_section_data(s)->rela.header->sh_offset + 8 + 4;
      },
      0xffff, 4);
  ASSERT_FALSE(path.empty());
  vek_test::handle_ptr h = vek_test::open_object(path);
  ASSERT_TRUE(h);
  vek_section_record *s = vek_lookup_section(h.get(), ".data");
  ASSERT_TRUE(s);
  vek_test::message_guard guard;
  EXPECT_EQ(_vek_elf_link_load_relocs(h.get(), nullptr, s, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_NE(vek_test::g_messages.find("refx.o: bad reloc symbol index (0xffff >= 0x"), std::string::npos)
      << vek_test::g_messages;
  EXPECT_NE(vek_test::g_messages.find(") for offset 0 in section `.data'"), std::string::npos)
      << vek_test::g_messages;
}

TEST(ElfLinkInputs, VersionIndexPastTheDefinitions) {
  vek_test::scratch_dir dir;
  // Symbol 1 of libver.so's .gnu.version gets version 80 of 2.
  std::string path = patched_copy(
      dir, "libver.so", [](vek *h) -> uint64_t { return elf_data(h)->versym_header.sh_offset + 2; }, 80, 2);
  ASSERT_FALSE(path.empty());
  elf_input_link l;
  vek_test::message_guard guard;
  EXPECT_FALSE(l.run({fixture("useb.o"), path}));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_NE(vek_test::g_messages.find("libver.so: use_shared: invalid version 80 (max 2)"), std::string::npos)
      << vek_test::g_messages;
}

TEST(ElfLinkInputs, VersionedSharedDefinitionsGetTheirNames) {
  elf_input_link l;
  ASSERT_TRUE(l.run({fixture("useb.o"), fixture("libver.so")}));
  auto *v = reinterpret_cast<vek_elf_link_sym *>(
      vek_link_table_find(l.d.params.link_table, "use_shared@@V1", false, false, false));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->def_by_shared);
  ASSERT_TRUE(v->version.definition);
  EXPECT_STREQ(v->version.definition->node_name, "V1");
  // The plain reference of useb.o reaches it through an indirect entry.
  vek_link_sym *plain = vek_link_table_find(l.d.params.link_table, "use_shared", false, false, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, VEK_LS_INDIRECT);
  EXPECT_EQ(plain->u2.target, &v->base);
}

TEST(ElfLinkInputs, SlimIrObjectNeedsAPlugin) {
  {
    elf_input_link l;
    vek_test::message_guard guard;
    EXPECT_TRUE(l.run({fixture("slimlto.o")}));  // reported, the link goes on
    EXPECT_EQ(l.handles.front()->lto_kind, 2u);
    EXPECT_EQ(vek_test::g_messages, fixture("slimlto.o") + ": plugin needed to handle lto object\n");
    EXPECT_TRUE(vek_link_table_find(l.d.params.link_table, "slim_f", false, false, false));
  }
  {
    // A relocatable output keeps the IR for a later link: no message.
    elf_input_link l;
    l.d.params.output_kind = VEK_LINK_OUTPUT_RELOCATABLE;
    vek_test::message_guard guard;
    EXPECT_TRUE(l.run({fixture("slimlto.o")}));
    EXPECT_EQ(vek_test::g_messages, "");
  }
}

class TruncatedInputs : public testing::TestWithParam<const char *> {};

TEST_P(TruncatedInputs, FailOrSucceedWithoutCrashing) {
  std::string name = GetParam();
  std::string bytes = vek_test::read_file(fixture(name));
  ASSERT_FALSE(bytes.empty());
  vek_test::scratch_dir dir;
  vek_test::message_guard guard;
  size_t step = bytes.size() / 97 + 1;
  for (size_t cut = 0; cut < bytes.size(); cut += step) {
    SCOPED_TRACE(cut);
    std::string path = dir.write(name, bytes.substr(0, cut));
    elf_input_link l;
    std::vector<std::string> inputs = {fixture("useb.o"), path};
    l.run(inputs);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TruncatedInputs,
                         testing::Values("libb.so", "libver.so", "libalias.so", "verdef.o", "common16.o",
                                         "tls-def.o", "runpath.o"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           std::string n;
                           for (const char *p = i.param; *p; ++p) n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

}  // namespace

// A definition that another loaded shared object also holds under a hidden
// version of index 2 is found by the versioned-definition check; a name no
// shared object defines is not.
TEST(ElfLinkInputs, VersionedDefinitionOfAnotherSharedObject) {
  elf_input_link l;
  ASSERT_TRUE(l.run({fixture("bardef.o"), fixture("libverdef.so")}));
  const elf_backend_record *be = elf_backend_of(l.out);
  for (auto [name, want] : {std::pair<const char *, bool>{"bar", true}, {"baz", false}}) {
    vek_link_sym *e = vek_link_table_find(l.d.params.link_table, name, false, false, false);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(elf_link_check_versioned_symbol(&l.d.params, be, reinterpret_cast<vek_elf_link_sym *>(e)), want)
        << name;
  }
}
