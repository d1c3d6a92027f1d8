// Raw binary: a file read as one ".data" section with its three symbols
// (only when the caller names the format), and memory images written at
// load address less the lowest one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "vek/plain-vector.h"

namespace {

using vek_test::handle_ptr;

// A symbol cut down to what the tests compare. `absolute` tells the size symbol, whose value is a
// plain number, from the start and end symbols, whose values are positions in .data.
struct symbol_row {
  std::string name;
  uint64_t value;
  bool absolute;
};

std::vector<symbol_row> symbols_of(vek *h) {
  std::vector<symbol_row> rows;
  int64_t n = 0;
  std::vector<vek_symbol_record *> table = vek_test::symbol_array(h, false, &n);
  for (int64_t i = 0; i < n; ++i)
    rows.push_back({table[(size_t)i]->name, table[(size_t)i]->value, vek_is_absolute_section(table[(size_t)i]->section)});
  // The array holds one entry more than the count, so index n can be read and must be the null
  // terminator.
  EXPECT_EQ(table[(size_t)n], nullptr);
  return rows;
}

struct read_case {
  const char *label;
  const char *relative_path;  // opened by this name from the scratch folder
  std::string bytes;
  // The full name expected for the first symbol. The test cuts "start" off it to get the prefix
  // that all three names share.
  const char *start_name;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.label; }

struct BinaryRead : testing::TestWithParam<read_case> {};

TEST_P(BinaryRead, OneDataSectionAndThreeSymbolsNamedAfterTheFile) {
  const read_case &c = GetParam();
  vek_test::scratch_dir dir;
  dir.mkdir("dir");
  dir.write(c.relative_path, c.bytes);
  // The symbol names are built from the name given to open, so the file has to be opened by its
  // relative path; an absolute scratch path would end up in them. The working directory belongs to
  // the whole process and is put back before the first ASSERT, so a failure cannot leave later
  // tests in the scratch folder.
  std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  handle_ptr h(vek_open_read(c.relative_path, "binary"));
  std::filesystem::current_path(here);
  ASSERT_TRUE(h);
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_STREQ(h->target->target_name, "binary");
  ASSERT_EQ(h->num_sections, 1u);
  vek_section_record *s = h->first_section;
  EXPECT_STREQ(s->name, ".data");
  EXPECT_EQ(s->flags, 0x123u);
  EXPECT_EQ(s->vma, 0u);
  EXPECT_EQ(s->size, c.bytes.size());
  // An empty file still has its .data section, with size 0; only the read is skipped.
  if (!c.bytes.empty()) {
    std::string got(c.bytes.size(), '\0');
    ASSERT_TRUE(vek_section_get_bytes(h.get(), s, got.data(), 0, got.size()));
    EXPECT_EQ(got, c.bytes);
  }

  std::string base = c.start_name;
  // Drops the last five characters: "_binary_dir_x_start" leaves "_binary_dir_x_".
  base.resize(base.size() - std::string("start").size());
  std::vector<symbol_row> rows = symbols_of(h.get());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, base + "start");
  EXPECT_EQ(rows[0].value, 0u);
  EXPECT_FALSE(rows[0].absolute);
  EXPECT_EQ(rows[1].name, base + "end");
  EXPECT_EQ(rows[1].value, c.bytes.size());
  EXPECT_FALSE(rows[1].absolute);
  EXPECT_EQ(rows[2].name, base + "size");
  // The section starts at address 0, so end and size have the same value and only the section
  // tells them apart. For "abc" the three values are 0, 3 and 3.
  EXPECT_EQ(rows[2].value, c.bytes.size());
  EXPECT_TRUE(rows[2].absolute);
}

// The explicit length 4 keeps the zero byte in the first content; built from the bare literal the
// string would stop after two bytes. The expected names show '-', '.' and '/' each turned into an
// underscore.
INSTANTIATE_TEST_SUITE_P(
    Files, BinaryRead,
    testing::Values(read_case{"plain_name", "my-file.bin", std::string("\x01\x02\x00\x03", 4), "_binary_my_file_bin_start"},
                    read_case{"path_with_slash", "dir/x", "abc", "_binary_dir_x_start"},
                    read_case{"empty_file", "empty", "", "_binary_empty_start"}),
    [](const testing::TestParamInfo<read_case> &i) { return std::string(i.param.label); });

TEST(BinaryDetect, ASearchNeverPicksBinary) {
  vek_test::scratch_file raw{"just some bytes that no format claims\n"};
  handle_ptr h(vek_open_read(raw.c_str(), nullptr));
  ASSERT_TRUE(h);
  EXPECT_FALSE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  // The probe itself refuses a target found by searching.
  h->target = &binary_vec;
  // Together with the target set above, this puts the handle in the state of a search that has
  // arrived at "binary". The probe is called through its slot because detection would report its
  // own "not recognized" instead of the probe's "wrong format".
  h->target_defaulted = 1;
  EXPECT_EQ(binary_vec.probe[VEK_FORMAT_OBJECT](h.get()), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
}

// Naming the format does not help here: even with the archive magic as the file's content,
// "binary" has no archive form to offer.
TEST(BinaryDetect, AnArchiveNamedBinaryFails) {
  vek_test::scratch_file raw{"!<arch>\n"};
  handle_ptr h(vek_open_read(raw.c_str(), "binary"));
  ASSERT_TRUE(h);
  EXPECT_FALSE(vek_detect_format(h.get(), VEK_FORMAT_ARCHIVE));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
}

// An output handle for the "binary" target at PATH.
struct BinaryWrite : testing::Test {
  vek_test::scratch_dir dir;
  std::string path = dir / "out.bin";
  // Owned by the fixture until close() is called; a handle still set at TearDown is dropped
  // without writing the image.
  vek *out = nullptr;

  void SetUp() override {
    out = vek_open_write(path.c_str(), "binary");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  }
  void TearDown() override {
    if (out) vek_close_without_write(out);
  }
  // Add every section before the first vek_section_put_bytes. File positions are worked out for
  // all sections at that first write, from the addresses and sizes set here.
  vek_section_record *add(const char *name, uint32_t flags, uint64_t lma, uint64_t size) {
    vek_section_record *s = vek_section_make_flagged(out, name, flags);
    EXPECT_NE(s, nullptr);
    vek_section_set_address(s, lma);
    EXPECT_TRUE(vek_section_put_size(s, size));
    return s;
  }
  bool close() {
    bool ok = vek_close_handle(out);
    // Cleared whether or not the close succeeded, so that TearDown does not close the handle a
    // second time.
    out = nullptr;
    return ok;
  }
};

constexpr uint32_t k_loadable = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS;

TEST_F(BinaryWrite, SectionsAtLoadAddressLessTheLowest) {
  // The higher section is created first, so the lowest address has to be found by comparing, not
  // taken from the first section. The base is 0x1000, which puts .data at 0x1800 - 0x1000 = 0x800.
  // Were .comment at address 0 counted, .text would land at 0x1000.
  vek_section_record *high = add(".data", k_loadable | VEK_SECF_DATA, 0x1800, 4);
  vek_section_record *low = add(".text", k_loadable | VEK_SECF_CODE, 0x1000, 3);
  vek_section_record *note = add(".comment", VEK_SECF_CONTENTS, 0, 2);
  ASSERT_TRUE(vek_section_put_bytes(out, high, "\x11\x22\x33\x44", 0, 4));
  ASSERT_TRUE(vek_section_put_bytes(out, low, "\xaa\xbb\xcc", 0, 3));
  // Not loadable: stored as nothing.
  ASSERT_TRUE(vek_section_put_bytes(out, note, "zz", 0, 2));
  EXPECT_EQ(low->file_offset, 0u);
  EXPECT_EQ(high->file_offset, 0x800u);
  ASSERT_TRUE(close());
  std::string bytes = vek_test::read_file(path);
  // The last section ends the file: 0x800 + 4 bytes. The two bytes of .comment add nothing.
  ASSERT_EQ(bytes.size(), 0x804u);
  EXPECT_EQ(bytes.substr(0, 3), "\xaa\xbb\xcc");
  EXPECT_EQ(bytes.substr(0x800), "\x11\x22\x33\x44");
  // Searching from just after .text, the first nonzero byte is the start of .data, so the whole
  // gap reads as zeros.
  EXPECT_EQ(bytes.find_first_not_of('\0', 3), 0x800u);
}

TEST_F(BinaryWrite, ASectionBelowTheLowestIsWarnedAndFails) {
  // Allocated with contents but not loadable: it does not count for the
  // lowest address, so its position comes out negative.
  vek_section_record *image = add(".text", k_loadable, 0x2000, 2);
  vek_section_record *below = add(".early", VEK_SECF_ALLOC | VEK_SECF_CONTENTS, 0x1000, 2);
  vek_test::message_guard messages;
  ASSERT_TRUE(vek_section_put_bytes(out, image, "ab", 0, 2));
  // The warning about .early already appears while .text is being written, since that first write
  // places every section. Here .early gets 0x1000 - 0x2000 = -0x1000; writing .text still
  // succeeds, and only the write to .early itself fails.
  EXPECT_NE(vek_test::g_messages.find("warning: writing section `.early' at huge (ie negative) file offset"),
            std::string::npos)
      << vek_test::g_messages;
  EXPECT_FALSE(vek_section_put_bytes(out, below, "cd", 0, 2));
}

TEST_F(BinaryWrite, NoSymbolsAndNoArchives) {
  // Four pointers of 8 bytes: the three symbols and the null that ends the array.
  EXPECT_EQ(binary_vec.symbol_storage_bound(out), 32);
  EXPECT_FALSE(binary_vec.read_symbol_map(out));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(binary_vec.open_following_member(out, nullptr), nullptr);
  EXPECT_EQ(vek_vector_missing_slot(&binary_vec), -1);
  EXPECT_EQ(vek_vector_missing_slot(&tekhex_vec), -1);
}

}  // namespace
