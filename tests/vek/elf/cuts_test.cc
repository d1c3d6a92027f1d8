// The ELF readers of note lists, GNU property descriptors, object attributes
// and version chains, given their data cut at every length: each cut gives
// the answer, the messages and the records its place in the data says.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/elf/elf-syms.h"
#include "vek/section.h"

namespace {

using vek_test::fixture_path;
using vek_test::g_messages;
using vek_test::handle_ptr;
using vek_test::message_guard;
using vek_test::open_object;

// ---------------------------------------------------------------------------
// Note lists: a build-id note (20 bytes) and a SystemTap note whose
// two-byte descriptor is padded to 4 (24 bytes).

const unsigned char k_notes[] = {4,   0,   0,   0,   4,   0,   0,   0,   3,    0,    0,    0,    'G', 'N', 'U',
                                 0,   0xde, 0xad, 0xbe, 0xef, 8,   0,   0,   0,   2,    0,    0,    0,   3,   0,
                                 0,   0,   's', 't', 'a', 'p', 's', 'd', 't', 0,   0x11, 0x22, 0,    0};
// The lengths in the table below count on this size: the first note ends at byte 20 and the second
// takes 12 bytes of header, 8 of name and 4 of padded descriptor, so 20 + 24 = 44.
static_assert(sizeof k_notes == 44);

// One row stands for a run of lengths with the same outcome. Both ends are included, so a row for
// a single length has first equal to last.
struct note_cut {
  const char *name;
  size_t first, last;  // the cut lengths of the case
  bool ok;
  // These two flags tell what the handle holds after the parse, whatever its answer: a cut inside
  // the second note fails but still leaves the build id of the first.
  bool build_id;
  bool sdt;
};

// GoogleTest finds this overload by argument lookup and prints the case name in its output instead
// of the bytes of the struct.
void PrintTo(const note_cut &c, std::ostream *os) { *os << c.name; }

class NoteCuts : public testing::TestWithParam<note_cut> {};

TEST_P(NoteCuts, AnswerAndNotesKept) {
  const note_cut &c = GetParam();
  for (size_t n = c.first; n <= c.last; ++n) {
    SCOPED_TRACE(n);
    // The parse stores the notes in the handle, so each length needs a fresh one; a build id kept
    // from an earlier length would hide a missing one.
    handle_ptr h = open_object(fixture_path("elf", "x64.o"));
    ASSERT_TRUE(h);
    // The copy holds just the N bytes of the cut, so the rest of the notes does not follow it in
    // the buffer.
    std::vector<char> buf(k_notes, k_notes + n);
    EXPECT_EQ(_vek_elf_parse_note_list(h.get(), buf.data(), n, 0, 4), c.ok);
    EXPECT_EQ(h->build_id != nullptr, c.build_id);
    EXPECT_EQ(elf_data(h.get())->sdt_note_list != nullptr, c.sdt);
  }
}

// The second note starts at 20, its header ends at 32, its 8-byte name at 40 and its 2-byte
// descriptor at 42. Lengths 42 and 43 therefore pass: only the padding after the last descriptor
// may be missing. An empty list is a success that keeps nothing.
INSTANTIATE_TEST_SUITE_P(
    Lengths, NoteCuts,
    testing::Values(note_cut{"empty", 0, 0, true, false, false},
                    note_cut{"first_header", 1, 11, false, false, false},
                    note_cut{"first_name_or_descriptor", 12, 19, false, false, false},
                    note_cut{"after_the_first", 20, 20, true, true, false},
                    note_cut{"second_header", 21, 31, false, true, false},
                    note_cut{"second_name", 32, 39, false, true, false},
                    note_cut{"second_descriptor", 40, 41, false, true, false},
                    note_cut{"padding_of_the_last", 42, 43, true, true, true},
                    note_cut{"whole", 44, 44, true, true, true}),
    [](const testing::TestParamInfo<note_cut> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// GNU property descriptors of an ELF64 file (8-byte padding): the stack size
// (type 1, 8 bytes), then a 4-byte AND property padded to 8.

struct property_cut {
  const char *name;
  uint32_t size;
  bool ok;
  const char *message;  // after "warning: <file>: "
  size_t properties;    // kept in the file's list
};

void PrintTo(const property_cut &c, std::ostream *os) { *os << c.name; }

class PropertyCuts : public testing::TestWithParam<property_cut> {};

TEST_P(PropertyCuts, AnswerMessageAndList) {
  const property_cut &c = GetParam();
  // Each property is a type word, a data size word and its data: 1, 8 and the 64-bit value 0x1000,
  // then 0xb0000000, 4, the value 5 and one word of padding. That makes 16 bytes each.
  const uint32_t words[] = {1, 8, 0x1000, 0, 0xb0000000, 4, 5, 0};
  handle_ptr h = open_object(fixture_path("elfsym", "generic-aarch64.o"));
  ASSERT_TRUE(h);
  message_guard messages;
  elf_note_rec note{};
  note.type = 5;
  note.descsz = c.size;
  // The full 32 bytes stay in memory behind the pointer, so descsz alone marks where the
  // descriptor ends. The cast is there because descdata is not a pointer to const.
  note.descdata = reinterpret_cast<char *>(const_cast<uint32_t *>(words));
  EXPECT_EQ(elf_read_gnu_properties(h.get(), &note), c.ok);
  EXPECT_EQ(g_messages, *c.message ? "warning: " + fixture_path("elfsym", "generic-aarch64.o") + ": " + c.message + "\n"
                                   : std::string());
  // The list is counted after failures too, since a refused descriptor must leave it empty.
  size_t kept = 0;
  for (gnu_property_node *p = elf_data(h.get())->gnu_properties; p; p = p->next) ++kept;
  EXPECT_EQ(kept, c.properties);
}

// At 8 the header is whole but none of its 8 data bytes remain, so the data size is reported. At
// 12 the total is no multiple of 8, and the size itself is refused. At 24 the second property
// lacks its data, and the list ends up empty although the first property was complete, unlike at
// 16, where it is kept.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PropertyCuts,
    testing::Values(property_cut{"empty", 0, false, "corrupt GNU_PROPERTY_TYPE (5) size: 0", 0},
                    property_cut{"half_a_header", 4, false, "corrupt GNU_PROPERTY_TYPE (5) size: 0x4", 0},
                    property_cut{"first_header", 8, false, "corrupt GNU_PROPERTY_TYPE (5) type (0x1) datasz: 0x8", 0},
                    property_cut{"not_padded", 12, false, "corrupt GNU_PROPERTY_TYPE (5) size: 0xc", 0},
                    property_cut{"after_the_first", 16, true, "", 1},
                    property_cut{"second_header", 24, false,
                                 "corrupt GNU_PROPERTY_TYPE (5) type (0xb0000000) datasz: 0x4", 0},
                    property_cut{"whole", 32, true, "", 2}),
    [](const testing::TestParamInfo<property_cut> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Object attributes: the section of attrs.o read as if it ended after N
// bytes. It holds a vendor "xyz" (bytes 1 to 15, skipped), the "gnu" vendor
// (16 to 44) with a skipped sub-subsection (24 to 30) and a file-wide one
// from 31: tag 4 = 1 at 36, tag 5 = "xy" at 38, tag 68 = 128 (0x80 0x01) at
// 42; then a vendor length of 3 at 45.

struct attribute_cut {
  const char *name;
  uint64_t first, last;
  const char *message;  // after "<file>: error: "
  // Presence is checked apart from the value, because a cut right after the tag leaves the
  // attribute set with the value 0.
  bool has_tag4;
  uint32_t tag4;
  // Null and the empty string are different outcomes: a cut just after tag 5 sets the attribute to
  // "", while a cut before the tag leaves the pointer null.
  const char *tag5;  // null: not set
  bool has_tag68;
  uint32_t tag68;
};

void PrintTo(const attribute_cut &c, std::ostream *os) { *os << c.name; }

class AttributeCuts : public testing::TestWithParam<attribute_cut> {};

TEST_P(AttributeCuts, AttributesAndMessages) {
  const attribute_cut &c = GetParam();
  const std::string path = fixture_path("elfsym", "attrs.o");
  for (uint64_t n = c.first; n <= c.last; ++n) {
    SCOPED_TRACE(n);
    message_guard messages;
    handle_ptr h = open_object(path);
    ASSERT_TRUE(h);
    vek_elf_file_data *d = elf_data(h.get());
    vek_section_record *s = vek_lookup_section(h.get(), ".gnu.attributes");
    ASSERT_NE(s, nullptr);
    // What the open read is forgotten; the cut section is read instead.
    std::memset(d->obj_attributes[ELF_OBJ_ATTR_GNU], 0, sizeof d->obj_attributes[ELF_OBJ_ATTR_GNU]);
    // Opening the file reads the attributes as well, and anything reported then would otherwise be
    // compared with the message of the cut.
    g_messages.clear();
    // Only the offset and size are filled in. The file itself is not shortened, so sh_size is what
    // ends the data and the bytes after the cut are still there in the file.
    elf_shdr_rec hdr{};
    hdr.sh_offset = s->file_offset;
    hdr.sh_size = n;
    // The answer is true at each length tested, even where an error is reported, so the messages
    // and the stored values carry the real checks.
    EXPECT_TRUE(_vek_elf_parse_attributes(h.get(), &hdr));
    EXPECT_EQ(g_messages, *c.message ? path + ": error: " + c.message + "\n" : std::string());
    // The array is indexed by tag number, hence 4, 5 and 68 below.
    const elf_attr_value *a = d->obj_attributes[ELF_OBJ_ATTR_GNU];
    EXPECT_EQ(a[4].attr_kind != 0, c.has_tag4);
    EXPECT_EQ(a[4].attr_int, c.tag4);
    if (c.tag5)
      EXPECT_STREQ(a[5].attr_str, c.tag5);
    else
      EXPECT_EQ(a[5].attr_str, nullptr);
    EXPECT_EQ(a[68].attr_kind != 0, c.has_tag68);
    EXPECT_EQ(a[68].attr_int, c.tag68);
  }
}

// A vendor length running past the cut is reduced to what is left: at 5 that is 5 - 1 = 4 bytes
// and at 20 it is 20 - 16 = 4, both too small because the length field alone takes 4. At 49 the 4
// bytes of the field are there and the stored 3 is reported. With fewer than 4 bytes left, as at 1
// to 4 and 45 to 48, the reader stops without a message.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AttributeCuts,
    testing::Values(
        attribute_cut{"first_vendor_length", 1, 4, "", false, 0, nullptr, false, 0},
        attribute_cut{"first_vendor_too_short", 5, 5, "attribute section length too small: 4", false, 0, nullptr,
                      false, 0},
        attribute_cut{"first_vendor", 6, 19, "", false, 0, nullptr, false, 0},
        attribute_cut{"gnu_vendor_too_short", 20, 20, "attribute section length too small: 4", false, 0, nullptr,
                      false, 0},
        attribute_cut{"gnu_vendor_before_the_file_attributes", 21, 36, "", false, 0, nullptr, false, 0},
        attribute_cut{"integer_cut", 37, 37, "", true, 0, nullptr, false, 0},
        attribute_cut{"integer", 38, 38, "", true, 1, nullptr, false, 0},
        attribute_cut{"string_cut_to_nothing", 39, 39, "", true, 1, "", false, 0},
        attribute_cut{"string_cut", 40, 40, "", true, 1, "x", false, 0},
        attribute_cut{"string_without_its_nul", 41, 41, "", true, 1, "xy", false, 0},
        attribute_cut{"string", 42, 42, "", true, 1, "xy", false, 0},
        // The two-byte number cut after its first byte keeps the bits of that
        // byte (none here).
        attribute_cut{"two_byte_number_cut", 43, 44, "", true, 1, "xy", true, 0},
        attribute_cut{"after_the_gnu_vendor", 45, 48, "", true, 1, "xy", true, 128},
        attribute_cut{"whole", 49, 49, "attribute section length too small: 3", true, 1, "xy", true, 128}),
    [](const testing::TestParamInfo<attribute_cut> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Version chains: one .gnu.version_r record with two entries, walked at
// every length and with its links flipped.

std::vector<unsigned char> le_words(std::initializer_list<uint32_t> halves_and_words, const char *layout) {
  // LAYOUT: 'h' for a 16-bit field, 'w' for a 32-bit one.
  std::vector<unsigned char> out;
  // Values and layout letters are consumed in step, so the list needs at least one value for each
  // letter. Bytes go out lowest first: 0x1234 as 'w' becomes 34 12 00 00, and 2 as 'h' becomes 02
  // 00.
  auto it = halves_and_words.begin();
  for (const char *p = layout; *p; ++p, ++it)
    for (int i = 0; i < (*p == 'h' ? 2 : 4); ++i) out.push_back(static_cast<unsigned char>(*it >> (8 * i)));
  return out;
}

// The walk passes this back to both callbacks as their context, so the counts show how far it got
// before it stopped.
struct walk_seen {
  uint64_t records = 0;
  uint32_t entries = 0;
};

// Going on each time leaves the end of the walk to the walker's own checks and not to the visitor.
elf_ver_step count_need(void *context, uint64_t, const elf_verneed_ext_rec *) {
  ++static_cast<walk_seen *>(context)->records;
  return ELF_VER_GO_ON;
}

elf_ver_step count_aux(void *context, uint32_t, const elf_vernaux_ext_rec *) {
  ++static_cast<walk_seen *>(context)->entries;
  return ELF_VER_GO_ON;
}

struct version_case {
  const char *name;
  // The links are byte distances from the start of the structure that holds them: 16 from the
  // record reaches the first entry, and 16 from that entry reaches the second at 32.
  uint32_t vn_aux, vna_next, vn_next;
  uint64_t count;
  uint64_t first, last;  // the lengths walked
  elf_ver_step step;
  // Both counts are also expected when the step is ELF_VER_INVALID; they then cover what was
  // visited before the bad place.
  uint64_t records;
  uint32_t entries;
};

void PrintTo(const version_case &c, std::ostream *os) { *os << c.name; }

class VersionWalk : public testing::TestWithParam<version_case> {};

TEST_P(VersionWalk, StepAndRecordsSeen) {
  const version_case &c = GetParam();
  handle_ptr h = open_object(fixture_path("elf", "x64.o"));
  ASSERT_TRUE(h);
  // The record takes 2 + 2 + 4 + 4 + 4 = 16 bytes and announces two entries in its second field.
  std::vector<unsigned char> image = le_words({1, 2, 1, c.vn_aux, c.vn_next}, "hhwww");
  // The first entry carries the link under test and the second a 0 that ends the chain.
  for (uint32_t next : {c.vna_next, 0u}) {
    std::vector<unsigned char> aux = le_words({0x1234, 0, 2, 1, next}, "whhww");
    image.insert(image.end(), aux.begin(), aux.end());
  }
  ASSERT_EQ(image.size(), 48u);
  static const elf_verneed_visitor k_count = {.record = count_need, .entry = count_aux};
  for (uint64_t n = c.first; n <= c.last; ++n) {
    SCOPED_TRACE(n);
    // The counts start from zero for each length, or they would add up over the loop.
    walk_seen seen;
    // The image keeps its 48 bytes throughout; N is the only thing that tells the walker where the
    // data ends.
    EXPECT_EQ(_vek_elf_walk_verneeds(h.get(), image.data(), n, c.count, &k_count, &seen), c.step);
    EXPECT_EQ(seen.records, c.records);
    EXPECT_EQ(seen.entries, c.entries);
  }
}

// A record is handed out before its entries are read, so 16 to 31 bytes give one record and no
// entry. The entry link 0xffffffff checks that the sum does not wrap: 16 + 0xffffffff in 32 bits
// would be 15, inside the image. The next link 0x100 is an error only with a count of 2; with a
// count of 1 the walk is done before following it. A count of 0 succeeds even on no data.
INSTANTIATE_TEST_SUITE_P(
    Chains, VersionWalk,
    testing::Values(version_case{"record_cut", 16, 16, 0, 1, 0, 15, ELF_VER_INVALID, 0, 0},
                    version_case{"first_entry_cut", 16, 16, 0, 1, 16, 31, ELF_VER_INVALID, 1, 0},
                    version_case{"second_entry_cut", 16, 16, 0, 1, 32, 47, ELF_VER_INVALID, 1, 1},
                    version_case{"whole", 16, 16, 0, 1, 48, 48, ELF_VER_GO_ON, 1, 2},
                    version_case{"no_records_asked", 16, 16, 0, 0, 0, 48, ELF_VER_GO_ON, 0, 0},
                    version_case{"aux_link_past_the_end", 0xfffffff0u, 16, 0, 1, 48, 48, ELF_VER_INVALID, 1, 0},
                    version_case{"entry_link_past_the_end", 16, 0xffffffffu, 0, 1, 48, 48, ELF_VER_INVALID, 1, 1},
                    version_case{"next_record_past_the_end", 16, 16, 0x100, 2, 48, 48, ELF_VER_INVALID, 1, 2},
                    version_case{"next_record_beyond_the_count", 16, 16, 0x100, 1, 48, 48, ELF_VER_GO_ON, 1, 2}),
    [](const testing::TestParamInfo<version_case> &info) { return std::string(info.param.name); });

}  // namespace
