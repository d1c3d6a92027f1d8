// Recognising PE images: lld-link images of a C source, header faults that
// are mended, headers that are refused, the build ID from the CodeView
// record (checked against llvm-readobj), long section names, and damaged
// images that must never crash the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tests/vek/coff/coff_walk.h"
#include "vek/coff/coff.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::handle_ptr;

std::string fixture(const std::string &name) { return vek_test::fixture_path("coff", name); }

// FILE opened and recognised; its messages are in g_messages.
handle_ptr open_pe(const std::string &file) {
  // Active only during the open; callers read the collected text from g_messages after it has
  // gone.
  vek_test::message_guard guard;
  handle_ptr h = vek_test::open_object(fixture(file));
  return h;
}

std::vector<std::string> section_names(vek *h) {
  std::vector<std::string> names;
  for (vek_section_record *s = h->first_section; s; s = s->next) names.push_back(s->name);
  return names;
}

TEST(PeRecognition, LinkedImagesOpenAsPeiX8664) {
  for (const char *file : {"t.exe", "td.exe", "t.dll"}) {
    handle_ptr h = open_pe(file);
    ASSERT_TRUE(h) << file;
    EXPECT_EQ(g_messages, "") << file;
    EXPECT_STREQ(h->target->target_name, "pei-x86-64");
    EXPECT_EQ(vek_arch_of(h.get()), VEK_ARCH_I386);
    EXPECT_EQ(vek_machine_of(h.get()), VEK_MACH_X86_64);
    // Masked first, so other file flags may be set, but both of these must be.
    EXPECT_EQ(h->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_D_PAGED), VEK_FILE_EXEC_P | VEK_FILE_D_PAGED);
    EXPECT_EQ(section_names(h.get()), (std::vector<std::string>{".text", ".rdata", ".data", ".pdata"})) << file;
    const pe_private_data *pe = pe_data(h.get());
    EXPECT_TRUE(pe->coff.is_pe);
    // The magic number of a PE32+ (64-bit) optional header.
    EXPECT_EQ(pe->optional_header.magic, 0x20b);
    // Compares two truth values: is_dll must be set for t.dll and clear for both programs.
    EXPECT_EQ(pe->is_dll != 0, std::strcmp(file, "t.dll") == 0) << file;
  }
}

// The image's section facts agree with llvm-readobj: name, size (the
// smaller of VirtualSize and SizeOfRawData), address and file offset.
TEST(PeRecognition, SectionsAgreeWithReadobj) {
  handle_ptr h = open_pe("t.exe");
  ASSERT_TRUE(h);
  struct row {
    std::string name;
    uint64_t vsize = 0, va = 0, raw = 0, offset = 0;
  };
  std::vector<row> rows;
  // Skips the colon and the space after it, then parses with base 0, so that both "0x1000" and
  // plain decimal are read correctly.
  auto value = [](const std::string &line) { return std::strtoull(line.substr(line.find(':') + 2).c_str(), nullptr, 0); };
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj --sections " + fixture("t.exe")))) {
    // Strips the indentation. On a blank line find_first_not_of gives npos, which substr would
    // answer with an exception, so such a line is taken from 0.
    std::string t = line.substr(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
    // A "Name:" line begins a new section and the fields after it fill the last row. The name ends
    // before " (", where the raw bytes follow: "Name: .text (2E 74" gives ".text".
    if (t.rfind("Name: ", 0) == 0) rows.push_back({t.substr(6, t.find(" (") - 6)});
    // Lines ahead of the first section have no row to go into, and back() on an empty vector is
    // undefined.
    if (rows.empty()) continue;
    if (t.rfind("VirtualSize:", 0) == 0) rows.back().vsize = value(t);
    if (t.rfind("VirtualAddress:", 0) == 0) rows.back().va = value(t);
    if (t.rfind("RawDataSize:", 0) == 0) rows.back().raw = value(t);
    if (t.rfind("PointerToRawData:", 0) == 0) rows.back().offset = value(t);
  }
  // Has to be an ASSERT: the loop below steps through the section list once for each row and would
  // run off its end if there were more rows than sections.
  ASSERT_EQ(rows.size(), h->num_sections);
  const uint64_t base = pe_data(h.get())->optional_header.image_base;
  vek_section_record *s = h->first_section;
  for (const row &r : rows) {
    EXPECT_EQ(s->name, r.name);
    EXPECT_EQ(s->size, std::min(r.vsize, r.raw)) << r.name;
    // llvm-readobj prints addresses relative to the image base, while vma is the full address.
    EXPECT_EQ(s->vma, base + r.va) << r.name;
    EXPECT_EQ(s->file_offset, r.offset) << r.name;
    s = s->next;
  }
}

struct fixup_case {
  const char *name;
  const char *file;
  // Empty when the header is accepted without a message.
  const char *message;  // after the file name
  uint32_t section_alignment;
  uint32_t file_alignment;
};
void PrintTo(const fixup_case &c, std::ostream *os) { *os << c.name; }

class PeHeaderFixups : public ::testing::TestWithParam<fixup_case> {};

// Each mended copy still opens, with one message and the mended values.
TEST_P(PeHeaderFixups, MendedAndOpened) {
  const fixup_case &c = GetParam();
  handle_ptr h = open_pe(c.file);
  ASSERT_TRUE(h) << g_messages;
  // The whole collected text is compared, so a second message fails the case as well.
  std::string expected = c.message[0] ? fixture(c.file) + ": " + c.message + "\n" : "";
  EXPECT_EQ(g_messages, expected);
  const pe_internal_image_header &oh = pe_data(h.get())->optional_header;
  EXPECT_EQ(oh.section_alignment, c.section_alignment);
  EXPECT_EQ(oh.file_alignment, c.file_alignment);
  EXPECT_EQ(h->num_sections, 4u);
  // Mending must not cost the image its data directories; this one has to keep its size in every
  // copy.
  EXPECT_EQ(oh.data_directory[3].size, 0x18);  // the exception table (.pdata)
}

// A section alignment of 0x3000 is not a power of two and ends as 0x1000, its lowest set bit; one
// with bit 31 set ends as 0x40000000. A file alignment above the section alignment comes down to
// it, so 0x2000 becomes 0x1000. A section alignment of zero is left alone and draws no message.
INSTANTIATE_TEST_SUITE_P(
    Copies, PeHeaderFixups,
    ::testing::Values(fixup_case{"SectionAlignment3000", "salign3000.exe", "adjusting invalid SectionAlignment",
                                 0x1000, 0x200},
                      fixup_case{"SectionAlignmentBit31", "salign-top.exe", "adjusting invalid SectionAlignment",
                                 0x40000000, 0x200},
                      fixup_case{"SectionAlignmentZero", "salign0.exe", "", 0, 0x200},
                      fixup_case{"FileAlignment2000", "falign2000.exe", "adjusting invalid FileAlignment", 0x1000,
                                 0x1000},
                      fixup_case{"FileAlignmentAboveSection", "falign-over-salign.exe",
                                 "adjusting invalid FileAlignment", 0x100, 0x100},
                      fixup_case{"RvaAndSizes17", "rva17.exe", "invalid NumberOfRvaAndSizes", 0x1000, 0x200},
                      fixup_case{"OptionalHeader224", "opt224.exe", "", 0x1000, 0x200}),
    [](const ::testing::TestParamInfo<fixup_case> &info) { return std::string(info.param.name); });

TEST(PeRecognition, RefusedHeadersAreNotRecognized) {
  for (const char *file : {"cut100.exe", "lfanew.exe", "machine14c.exe", "opt241.exe", "name-bad64.exe"}) {
    vek_test::message_guard guard;
    // Opened directly and not through open_pe, because the handle is still needed after the
    // refusal to look at its sections.
    vek *h = vek_open_read(fixture(file).c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT)) << file;
    EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED) << file;
    // A refused image must leave no half-built section list on the handle, where the next format
    // tried would find it.
    EXPECT_EQ(h->num_sections, 0u) << file;
    vek_close_without_write(h);
  }
}

// Plain COFF objects are not images: no vector of the list takes them.
TEST(PeRecognition, CoffObjectsStayUnrecognized) {
  vek_test::message_guard guard;
  vek *h = vek_open_read(fixture("t.obj").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  vek_close_without_write(h);
}

// The PDB GUID as llvm-readobj prints it (bytes in file order).
std::vector<unsigned char> readobj_guid(const std::string &path) {
  std::string out = vek_test::run("llvm-readobj --coff-debug-directory " + path);
  size_t at = out.find("PDBGUID: (");
  std::vector<unsigned char> bytes;
  if (at == std::string::npos) return bytes;
  // 10 is the length of "PDBGUID: (", so p starts at the first hex digit.
  const char *p = out.c_str() + at + 10;
  while (*p && *p != ')') {
    char *end;
    // strtoul stops at the first character that is not a hex digit and leaves `end` there, which
    // moves the loop on by one byte of the GUID.
    bytes.push_back(static_cast<unsigned char>(std::strtoul(p, &end, 16)));
    p = end;
    while (*p == ' ') ++p;
  }
  return bytes;
}

// A handle without a build ID gives an empty vector, so {} in the table below means that none was
// found.
std::vector<unsigned char> build_id(vek *h) {
  if (!h->build_id) return {};
  return std::vector<unsigned char>(h->build_id->bytes, h->build_id->bytes + h->build_id->length);
}

TEST(PeBuildId, GuidOfTheDebugImageWithDataFieldsReversed) {
  handle_ptr h = open_pe("td.exe");
  ASSERT_TRUE(h);
  std::vector<unsigned char> g = readobj_guid(fixture("td.exe"));
  ASSERT_EQ(g.size(), 16u);
  // The first three GUID fields, of 4, 2 and 2 bytes, are little-endian in the file and big-endian
  // in the build ID; the last eight bytes keep their order. File bytes 33 22 11 00 55 44 77 66
  // become 00 11 22 33 44 55 66 77.
  std::vector<unsigned char> expected = {g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6]};
  expected.insert(expected.end(), g.begin() + 8, g.end());
  EXPECT_EQ(build_id(h.get()), expected);
}

struct build_id_case {
  const char *name;
  const char *file;
  std::vector<unsigned char> id;
  const char *message;
};
void PrintTo(const build_id_case &c, std::ostream *os) { *os << c.name; }

class PeBuildIdCopies : public ::testing::TestWithParam<build_id_case> {};

TEST_P(PeBuildIdCopies, IdAndMessage) {
  const build_id_case &c = GetParam();
  handle_ptr h = open_pe(c.file);
  ASSERT_TRUE(h);
  EXPECT_EQ(build_id(h.get()), c.id);
  EXPECT_EQ(g_messages, c.message[0] ? fixture(c.file) + ": " + c.message + "\n" : "");
}

// An NB10 record has no GUID and gives a four-byte ID. The 24-byte RSDS record has room for its
// tag (4), GUID (16) and age (4) but not for the zero that ends the file name, so it yields no ID
// and no message. A debug directory that crosses its section is reported, yet the image still
// opens.
INSTANTIATE_TEST_SUITE_P(
    Records, PeBuildIdCopies,
    ::testing::Values(
        build_id_case{"GuidBytes", "guid.exe",
                      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
                      ""},
        build_id_case{"Nb10", "nb10.exe", {0x78, 0x56, 0x34, 0x12}, ""},
        build_id_case{"Rsds24Bytes", "rsds24.exe", {}, ""},
        build_id_case{"NoImageDebugDirectory", "t.exe", {}, ""},
        build_id_case{"DirectoryCrossesSection", "debug-cross.exe", {},
                      "error: debug data ends beyond end of debug directory"}),
    [](const ::testing::TestParamInfo<build_id_case> &info) { return std::string(info.param.name); });

TEST(PeBuildId, Rsds25BytesStillGivesItsGuid) {
  handle_ptr full = open_pe("td.exe"), cut = open_pe("rsds25.exe");
  ASSERT_TRUE(full && cut);
  // 25 bytes hold the GUID, the age and an empty name.
  EXPECT_EQ(build_id(full.get()), build_id(cut.get()));
}

// A section header has only 8 bytes for a name, so a longer one is stored in the string table and
// referred to by "/" and a decimal offset, or by "//" and a base64 offset. "/4x" is neither and
// stays as the name itself.
TEST(PeLongNames, SlashDigitsAndBase64) {
  for (const auto &[file, name] : std::vector<std::pair<const char *, const char *>>{
           {"syms.exe", ".debug_info"}, {"name-base64.exe", ".debug_info"}, {"name-4x.exe", "/4x"}}) {
    handle_ptr h = open_pe(file);
    ASSERT_TRUE(h) << file;
    std::vector<std::string> names = section_names(h.get());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[2], name) << file;
    EXPECT_EQ(names[3], ".rdata$zz") << file;
    // Holds for the "/4x" image too, since its other section, ".rdata$zz", has 9 characters and
    // needs the string table.
    EXPECT_TRUE(coff_data(h.get())->long_section_names);
  }
}

// Opens BYTES from memory and walks whatever is recognised.
void open_and_walk(const std::vector<uint8_t> &bytes, size_t size) {
  // Refers to the caller's bytes without copying them, so a smaller `size` is all it takes to
  // truncate. Both `in` and `bytes` must outlive the handle, which is closed before returning.
  fuzz::input in{bytes.data(), size};
  vek *h = vek_open_with_callbacks("damaged", nullptr, fuzz::open_stream, &in, fuzz::read_stream,
                                   fuzz::close_stream, fuzz::stat_stream);
  ASSERT_NE(h, nullptr);
  // Damage can make the search settle on another target or on none. walk_pe reads COFF data from
  // the handle, so it runs only for this vector.
  if (vek_detect_format(h, VEK_FORMAT_OBJECT) && h->target == &pei_x86_64_vector) coff_test::walk_pe(h);
  vek_close_without_write(h);
}

// Truncated at every offset of the first 4 KiB, and with header bytes
// flipped: the reader fails or reads, and never reads out of bounds (the
// sanitizer build checks that).
TEST(PeRobustness, TruncatedAndFlippedImages) {
  vek_test::message_guard guard;
  for (const char *file : {"td.exe", "lines-sorted.exe", "relocs.exe", "lines-bf.exe", "rs.exe"}) {
    std::vector<uint8_t> image = vek_test::read_bytes(fixture(file));
    // The header offsets below go up to 0x3ff without a bounds check of their own and rely on
    // this.
    ASSERT_GT(image.size(), 0x400u);
    // Starts with an empty file and includes the whole image when that is no longer than 4096
    // bytes.
    for (size_t n = 0; n <= 4096 && n <= image.size(); ++n) open_and_walk(image, n);
    // The headers, and the tail where the symbol, string, line and
    // relocation tables lie.
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 0x400; ++at) offsets.push_back(at);
    // Above 0x1000 bytes only the last 0x400 are taken: 0x1400 to 0x17ff in an image of 0x1800. A
    // shorter image is covered from 0x400 to its end. Either way no offset repeats one from the
    // headers.
    for (size_t at = image.size() > 0x1000 ? image.size() - 0x400 : 0x400; at < image.size(); ++at)
      offsets.push_back(at);
    for (size_t at : offsets) {
      // Flips the lowest bit, the highest bit or the whole byte, which turns counts and offsets
      // slightly wrong, very large or into their complement. A large image gets 0x800 offsets
      // times 3 masks, 6144 runs.
      for (uint8_t mask : {0x01, 0x80, 0xff}) {
        // A new copy each time, so every run sees exactly one damaged byte.
        std::vector<uint8_t> copy = image;
        copy[at] ^= mask;
        open_and_walk(copy, copy.size());
      }
    }
  }
}

}  // namespace
