// GNU property notes: read and written back byte for byte, descriptor and
// property sizes that are wrong, the x86 feature and ISA-level properties,
// and the merge rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/vek/elf/elfsym.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using elfsym_test::fixture;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::open_object;
using hook_guard = vek_test::message_guard;

// The parameter is a fixture name. The 64-bit and the 32-bit file must give the same property
// list, although their notes are laid out with different alignment.
class PropertyNotes : public ::testing::TestWithParam<const char *> {};

TEST_P(PropertyNotes, ReadAndWrittenBack) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture(GetParam()));
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, "");
  vek_elf_file_data *d = elf_data(h.get());
  std::vector<std::pair<uint32_t, uint64_t>> got;
  // Pairs are gathered in list order, so the comparison checks the order as well: rising property
  // types, 1 before 0xb0000002 before 0xb0008000.
  for (gnu_property_node *n = d->gnu_properties; n; n = n->next) got.push_back({n->property.pr_type, n->property.prop_number});
  std::vector<std::pair<uint32_t, uint64_t>> want = {{1, 0x1000}, {0xb0000002, 5}, {0xb0008000, 1}};
  EXPECT_EQ(got, want);
  // Reading the note also sets these flags. The second one is on although the list has no property
  // of type 2, the no-copy-on-protected type.
  EXPECT_TRUE(d->indirect_extern_access);
  EXPECT_TRUE(d->no_copy_on_protected);
  // Written back, the note is the section byte for byte.
  vek_section_record *s = vek_lookup_section(h.get(), ".note.gnu.property");
  ASSERT_NE(s, nullptr);
  // The size is worked out from the property list, not taken from the section. It must agree with
  // the section before the buffers are made, since it sizes both of them.
  uint64_t size = _vek_elf_gnu_property_note_size(h.get(), h.get());
  ASSERT_EQ(size, s->size);
  std::vector<unsigned char> section(size), written(size);
  ASSERT_TRUE(vek_section_get_bytes(h.get(), s, section.data(), 0, size));
  // The last argument is the alignment of the properties in bytes: 64 / 8 = 8 for ELF64 and 32 / 8
  // = 4 for ELF32.
  elf_write_gnu_properties(nullptr, h.get(), written.data(), d->gnu_properties, size,
                           elf_class_of(h.get())->address_bits / 8);
  EXPECT_EQ(written, section);
}

INSTANTIATE_TEST_SUITE_P(Classes, PropertyNotes, ::testing::Values("props64.o", "props32.o"),
                         vek_test::printed_name());

TEST(PropertyNotesErrors, DescriptorSize) {
  hook_guard hooks;
  handle_ptr h = open_object(fixture("props-bad.o"));
  ASSERT_TRUE(h);
  EXPECT_EQ(g_messages, "warning: " + fixture("props-bad.o") + ": corrupt GNU_PROPERTY_TYPE (5) size: 0xc\n");
  // A wrong descriptor size leaves no property behind, yet the file still opens as an object.
  EXPECT_EQ(elf_data(h.get())->gnu_properties, nullptr);
}

TEST(PropertyNotesErrors, PropertySizes) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  // Each row is a note descriptor in 32-bit words: property type, data size, then data and
  // padding. The words are in host order and the fixture is little-endian, so this relies on a
  // little-endian host. In the message %s stands for the fixture path.
  struct {
    std::vector<uint32_t> words;
    const char *message;
  } cases[] = {
      {{0xb0000002, 2, 0, 0}, "error: %s: <corrupt property (0xb0000002) size: 0x2>\n"},
      {{1, 4, 0, 0}, "warning: %s: corrupt stack size: 0x4\n"},
      {{2, 4, 0, 0}, "warning: %s: corrupt no copy on protected size: 0x4\n"},
      {{3, 4, 0, 0}, "warning: %s: corrupt memory sealing size: 0x4\n"},
      {{0xb0000002, 0x20, 0, 0}, "warning: %s: corrupt GNU_PROPERTY_TYPE (5) type (0xb0000002) datasz: 0x20\n"},
      {{0x1234, 0}, "warning: %s: unsupported GNU_PROPERTY_TYPE (5) type: 0x1234\n"},
      {{0xc0000002, 4, 3, 0}, ""},  // processor properties are skipped by a generic target
  };
  for (const auto &c : cases) {
    // The guard is made anew for each row, because the check at the end compares the whole of
    // g_messages and would trip over the message of the row before.
    hook_guard hooks;
    elf_note_rec note{};
    note.type = 5;
    // The size is in bytes: four words make 16, which leaves 8 after the type and size words. That
    // is why a data size of 0x20 is reported as corrupt.
    note.descsz = c.words.size() * 4;
    note.descdata = reinterpret_cast<char *>(const_cast<uint32_t *>(c.words.data()));
    elf_read_gnu_properties(h.get(), &note);
    std::string want;
    // Puts the fixture path in place of %s and copies the other characters as they are.
    for (const char *p = c.message; *p; ++p) {
      if (p[0] == '%' && p[1] == 's') {
        want += fixture("generic-aarch64.o");
        ++p;
      } else {
        want += *p;
      }
    }
    EXPECT_EQ(g_messages, want);
  }
}

TEST(X86PropertyNotes, FeaturesAndIsaLevels) {
  {
    hook_guard hooks;
    handle_ptr h = open_object(fixture("props-x86-good.o"));
    ASSERT_TRUE(h);
    EXPECT_EQ(g_messages, "");
    std::vector<std::pair<uint32_t, uint64_t>> got;
    for (gnu_property_node *n = elf_data(h.get())->gnu_properties; n; n = n->next) {
      EXPECT_EQ(n->property.prop_kind, GNU_PROPERTY_KIND_NUMBER);
      got.push_back({n->property.pr_type, n->property.prop_number});
    }
    // The repeated FEATURE_1_AND adds LAM_U57 to IBT and SHSTK.
    std::vector<std::pair<uint32_t, uint64_t>> want = {{0xc0000002, 0xb}, {0xc0008002, 3}, {0xc0010002, 5}};
    // The value 0xb is 1 (IBT) + 2 (SHSTK) + 8 (LAM_U57): repeats of a property inside one file
    // are or-ed together.
    EXPECT_EQ(got, want);
  }
  {
    hook_guard hooks;
    handle_ptr h = open_object(fixture("props-x86-bad.o"));
    ASSERT_TRUE(h);
    EXPECT_EQ(g_messages, "error: " + fixture("props-x86-bad.o") + ": <corrupt x86 property (0xc0000002) size: 0x8>\n");
    // One corrupt x86 property empties the whole list, not just its own entry.
    EXPECT_EQ(elf_data(h.get())->gnu_properties, nullptr);
  }
}

TEST(PropertyMerge, Rules) {
  handle_ptr h = open_object(fixture("generic-aarch64.o"));
  ASSERT_TRUE(h);
  gnu_property_rec a{0xb0000002, 4, 3, GNU_PROPERTY_KIND_NUMBER}, b{0xb0000002, 4, 5, GNU_PROPERTY_KIND_NUMBER};
  // Types from 0xb0000000 up to 0xb0007fff merge by AND, and the result goes into the first
  // record: 3 & 5 = 1. True means that the first record changed.
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &a, &b));
  EXPECT_EQ(a.prop_number, 1u);
  a.prop_number = 2;
  b.prop_number = 1;
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &a, &b));
  // 2 & 1 = 0, and an AND property with no bits left is marked for removal instead of being kept
  // with value 0.
  EXPECT_EQ(a.prop_kind, GNU_PROPERTY_KIND_REMOVE);
  gnu_property_rec orb{0xb0008001, 4, 0, GNU_PROPERTY_KIND_NUMBER};
  // The first file lacks this OR property, and the second one's value is 0. It adds no bits, so
  // the answer is false: nothing to take over.
  EXPECT_FALSE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), nullptr, &orb));
  gnu_property_rec s1{1, 8, 0x1000, GNU_PROPERTY_KIND_NUMBER}, s2{1, 8, 0x2000, GNU_PROPERTY_KIND_NUMBER};
  EXPECT_TRUE(elf_merge_gnu_properties(nullptr, h.get(), h.get(), &s1, &s2));
  // Stack sizes merge to the larger one, here 0x2000 over 0x1000.
  EXPECT_EQ(s1.prop_number, 0x2000u);
}

}  // namespace
