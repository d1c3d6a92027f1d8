// Sections of a handle: names, the global sections, the same-name walk and
// contents with their range checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/hash.h"
#include "vek/section.h"

namespace {

// Each test gets a new fixture with its own handle on a 16-byte scratch file, whose digits equal
// their own offsets up to 9. TearDown closes the handle before the members are destroyed, so the
// target list and the file outlast it.
struct SectionTest : testing::Test {
  vek_format_vector stub = stub_vector("elf64-x86-64", 1);
  // Null-terminated, and declared between stub and guard because members are initialised in
  // declaration order: it points at stub, and guard takes it.
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_file path{"0123456789abcdef"};
  vek *h = nullptr;

  void SetUp() override {
    h = vek_open_read(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    // The format is set by hand; the scratch bytes are never probed as an object file.
    h->format = VEK_FORMAT_OBJECT;
  }
  void TearDown() override {
    // gtest runs TearDown even when the assertion in SetUp fails, so h can still be null here.
    if (h) vek_close_without_write(h);
  }
};

TEST_F(SectionTest, UniqueNamesAndGlobals) {
  ASSERT_NE(vek_section_make(h, ".text"), nullptr);
  ASSERT_NE(vek_section_make(h, ".text.1"), nullptr);
  // Without a counter the search passes the taken .text.1 and lands on .text.2.
  EXPECT_STREQ(vek_get_unique_section_name(h, ".text", nullptr), ".text.2");
  int counter = 5;
  // With a counter the search starts at its value, and the counter is left one past the number
  // used, ready for the next call.
  EXPECT_STREQ(vek_get_unique_section_name(h, ".text", &counter), ".text.5");
  EXPECT_EQ(counter, 6);
  // Plain make refuses a name already in the handle as well as that of a global section, while
  // get_or_make returns the existing one.
  EXPECT_EQ(vek_section_make(h, ".text"), nullptr);
  EXPECT_EQ(vek_section_make(h, "*COM*"), nullptr);
  EXPECT_EQ(vek_section_get_or_make(h, "*COM*"), &vek_common_section);
  EXPECT_EQ(vek_section_get_or_make(h, "*UND*"), &vek_undefined_section);
  EXPECT_EQ(vek_section_get_or_make(h, ".text"), vek_lookup_section(h, ".text"));
  EXPECT_EQ(vek_common_section.out_section, &vek_common_section);
  EXPECT_EQ(vek_common_section.symbol->section, &vek_common_section);
  EXPECT_TRUE(vek_absolute_section.state & VEK_SECST_GC_MARK);
  EXPECT_EQ(vek_section_make(nullptr, "x"), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

TEST_F(SectionTest, SectionsGetIdsIndexesAndSymbols) {
  vek_section_record *a = vek_section_make(h, ".a");
  vek_section_record *b = vek_section_make(h, ".b");
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 1u);
  // Ids and indexes are separate numberings: the index starts at 0 in this handle, while the id is
  // at least 16 even for the first section.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_GE(a->id, 16u);
  EXPECT_EQ(h->first_section, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  ASSERT_NE(a->symbol, nullptr);
  EXPECT_EQ(a->symbol->flags, VEK_SYM_SECTION);
  EXPECT_STREQ(a->symbol->name, ".a");
  int count = 0;
  // The callback captures nothing, so the count travels through the void pointer.
  vek_map_over_sections(h, [](vek *, vek_section_record *, void *d) { ++*static_cast<int *>(d); }, &count);
  EXPECT_EQ(count, 2);
}

TEST_F(SectionTest, SameNameWalkInCreationOrder) {
  vek_section_record *a = vek_section_make_always(h, ".dup");
  vek_section_record *other = vek_section_make(h, ".other");
  // Second of three .dup sections and the only one with the linker-created flag, so the lookup
  // below has to go past the head of the run to find it.
  vek_section_record *b = vek_section_make_always_flagged(h, ".dup", VEK_SECF_LINKER_CREATED);
  vek_section_record *c = vek_section_make_always(h, ".dup");
  ASSERT_TRUE(a && b && c && other);
  EXPECT_EQ(vek_lookup_section(h, ".dup"), a);
  EXPECT_EQ(vek_lookup_next_same_name_section(nullptr, a), b);
  EXPECT_EQ(vek_lookup_next_same_name_section(nullptr, b), c);
  EXPECT_EQ(vek_lookup_next_same_name_section(nullptr, c), nullptr);
  EXPECT_EQ(vek_lookup_linker_made_section(h, ".dup"), b);
  // Renaming must also move the table entry: the old name stops resolving and the new one finds
  // the same record.
  vek_section_put_name(other, ".renamed");
  EXPECT_EQ(vek_lookup_section(h, ".other"), nullptr);
  EXPECT_EQ(vek_lookup_section(h, ".renamed"), other);
}

// A new section of a name goes after the last one made, also when renames
// have moved the run's first or last entry away or into the run.
TEST_F(SectionTest, SameNameRunsSurviveRenames) {
  // Holds the expected order and is edited alongside each rename, so walk() can be compared with
  // it as a whole.
  std::vector<vek_section_record *> made;
  for (int i = 0; i < 5; ++i) made.push_back(vek_section_make_always(h, ".dup"));
  auto walk = [&] {
    std::vector<vek_section_record *> seen;
    for (vek_section_record *s = vek_lookup_section(h, ".dup"); s; s = vek_lookup_next_same_name_section(nullptr, s))
      seen.push_back(s);
    return seen;
  };
  // Takes away the last entry; the next .dup must follow the four that remain.
  vek_section_record *moved = made.back();
  made.pop_back();
  vek_section_put_name(moved, ".gone");
  made.push_back(vek_section_make_always(h, ".dup"));
  EXPECT_EQ(walk(), made);
  // Takes away the first entry, so the lookup has to start at the second.
  vek_section_put_name(made.front(), ".away");
  made.erase(made.begin());
  made.push_back(vek_section_make_always(h, ".dup"));
  EXPECT_EQ(walk(), made);
  // Renamed into the run, a section heads it.
  vek_section_put_name(moved, ".dup");
  made.insert(made.begin(), moved);
  made.push_back(vek_section_make_always(h, ".dup"));
  EXPECT_EQ(walk(), made);
  EXPECT_EQ(vek_lookup_section(h, ".gone"), nullptr);
}

TEST_F(SectionTest, ContentsWithRangeChecks) {
  vek_section_record *s = vek_section_make_flagged(h, ".data", VEK_SECF_CONTENTS | VEK_SECF_LOAD);
  // Six bytes from file offset 4 are "456789", so reading 4 at offset 2 gives "6789" and ends
  // exactly at the section's size.
  s->size = 6;
  s->file_offset = 4;
  char buf[8] = {};
  EXPECT_TRUE(vek_section_get_bytes(h, s, buf, 2, 4));
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_TRUE(vek_section_get_bytes(h, s, nullptr, 0, 0));
  // 3 + 4 = 7 runs one byte past the size of 6.
  EXPECT_FALSE(vek_section_get_bytes(h, s, buf, 3, 4));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_FALSE(vek_section_get_bytes(h, nullptr, buf, 0, 1));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  // A read limited by the input size, not the (decompressed) size.
  s->input_size = 3;
  EXPECT_FALSE(vek_section_get_bytes(h, s, buf, 0, 4));
  s->input_size = 0;

  vek_section_record *bss = vek_section_make_flagged(h, ".bss", VEK_SECF_ALLOC);
  bss->size = 100;
  // Filled with 'x' so that the zeros checked below must come from the read. A section without the
  // contents flag reads as zeros within its size.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(vek_section_get_bytes(h, bss, buf, 50, 8));
  for (char c : buf) EXPECT_EQ(c, 0);

  // Flagged as in memory but given no buffer: the read fails and also clears the flag.
  vek_section_record *mem = vek_section_make_flagged(h, ".mem", VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY);
  mem->size = 4;
  EXPECT_FALSE(vek_section_get_bytes(h, mem, buf, 0, 1));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_FALSE(mem->flags & VEK_SECF_IN_MEMORY);
}

TEST_F(SectionTest, WritesNeedAWritableHandleAndStopNewSections) {
  vek_section_record *s = vek_section_make_flagged(h, ".w", VEK_SECF_CONTENTS);
  s->size = 4;
  EXPECT_FALSE(vek_section_put_bytes(h, s, "abcd", 0, 4));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_section_record *n = vek_section_make(h, ".n");
  // The handle is still read-only, yet the error differs from the one above: missing contents are
  // reported ahead of the direction.
  EXPECT_FALSE(vek_section_put_bytes(h, n, "a", 0, 1));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_CONTENTS);
  // Set by hand to imitate output having started, which blocks both new sections and size changes
  // until it is cleared.
  h->output_begun = 1;
  EXPECT_EQ(vek_section_make(h, ".late"), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_FALSE(vek_section_put_size(s, 8));
  h->output_begun = 0;
  EXPECT_TRUE(vek_section_put_size(s, 8));
}

TEST_F(SectionTest, ImplausibleSizes) {
  vek_section_record *s = vek_section_make_flagged(h, ".big", VEK_SECF_CONTENTS);
  s->size = 10;
  s->file_offset = 4;
  EXPECT_FALSE(vek_section_size_implausible(h, s));
  // 4 + 13 = 17 passes the end of the 16-byte file, whereas 4 + 10 = 14 fitted.
  s->size = 13;
  EXPECT_TRUE(vek_section_size_implausible(h, s));
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  // Larger than the file but accepted once compressed, since the 8 packed bytes end at 12. A
  // million bytes from the same 8 is refused, with a different error.
  s->size = 150;
  s->packed_size = 8;
  vek_section_set_codec(s, VEK_CODEC_ZLIB_ON_DISK);
  EXPECT_FALSE(vek_section_size_implausible(h, s));
  s->size = 1000000;
  EXPECT_TRUE(vek_section_size_implausible(h, s));
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
}

TEST_F(SectionTest, ForgetSectionsEmptiesTheTable) {
  vek_section_make(h, ".a");
  vek_forget_sections(h);
  EXPECT_EQ(h->num_sections, 0u);
  EXPECT_EQ(h->first_section, nullptr);
  EXPECT_EQ(vek_lookup_section(h, ".a"), nullptr);
  // Would return null, as for any duplicate name, if the old entry were still in the table.
  EXPECT_NE(vek_section_make(h, ".a"), nullptr);
}

TEST_F(SectionTest, StringBlockWritesPrefixedStrings) {
  struct {
    int width;
    // Built with explicit lengths because the data holds nul bytes. The octal escapes stop before
    // the letters a and c, which a hex escape would swallow as digits.
    std::string bytes;
  } cases[] = {
      {0, std::string("ab\0c\0", 5)},
      {2, std::string("\3\0ab\0\2\0c\0", 9)},
      {4, std::string("\3\0\0\0ab\0\2\0\0\0c\0", 13)},
  };
  // A prefix counts the string with its nul, low byte first, and the returned offset points past
  // the prefix. For width 2, "ab" is at 2 and "c" at 2 + 3 + 2 = 7, for 9 bytes in total.
  for (auto &c : cases) {
    vek *out = vek_new_blank_handle("mem", h);
    ASSERT_NE(out, nullptr);
    out->direction = VEK_OPEN_NONE;
    ASSERT_TRUE(vek_make_memory_output(out));
    vek_string_block *b = c.width ? _vek_string_block_create_prefixed(c.width == 4) : _vek_string_block_create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_vek_string_block_intern(b, "ab", true, true), c.width);
    EXPECT_EQ(_vek_string_block_intern(b, "c", true, true), 3 + 2 * c.width);
    EXPECT_EQ(_vek_string_block_size(b), c.bytes.size());
    ASSERT_TRUE(_vek_string_block_write(out, b));
    // The stream has this type only because the memory output was set up above, and its data must
    // be compared before the handle is closed.
    auto *m = static_cast<vek_memory_stream *>(out->stream);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->data), m->size), c.bytes) << c.width;
    _vek_string_block_dispose(b);
    vek_close_without_write(out);
  }
}

}  // namespace
