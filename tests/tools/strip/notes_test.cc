// Build-attribute note merging: note sections made with yaml2obj from bytes
// written here, merged, and the result read back note by note.
#include "tests/support/bytes.h"
#include "tools/strip/notes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "vek/compress.h"

namespace {

constexpr uint32_t OPEN = BUILD_NOTE_OPEN;
constexpr uint32_t FUNC = BUILD_NOTE_FUNC;

using vek_test::put_le;

// One note, little-endian: NAME gets its NUL added; DESC as given.
std::string raw_note(uint32_t type, const std::string &name, const std::string &desc, uint32_t name_size,
                     uint32_t desc_size) {
  // The sizes go into the header as given and are not checked against NAME and DESC, so a case can
  // state a size that disagrees with the bytes. The name is padded to a multiple of 4 after its
  // NUL; the description gets no padding, so a caller that appends another note must pass one
  // whose length is a multiple of 4.
  std::string s;
  put_le(s, name_size, 4);
  put_le(s, desc_size, 4);
  put_le(s, type, 4);
  std::string n = name;
  n += '\0';
  while (n.size() % 4) n += '\0';
  return s + n + desc;
}
// A consistent note: the name size counts the NUL but not the padding. ATTR has 9 characters, so
// its size field says 10 while 12 bytes are stored.
std::string note(uint32_t type, const std::string &name, const std::string &desc) {
  return raw_note(type, name, desc, (uint32_t)name.size() + 1, (uint32_t)desc.size());
}
std::string range64(uint64_t start, uint64_t end) {
  std::string s;
  put_le(s, start, 8);
  put_le(s, end, 8);
  return s;
}
std::string range32(uint64_t start, uint64_t end) {
  std::string s;
  put_le(s, start, 4);
  put_le(s, end, 4);
  return s;
}
// A description of one 4-byte address: it gives a start and no end.
std::string start32(uint64_t start) {
  std::string s;
  put_le(s, start, 4);
  return s;
}

// The literal is split after \x01 because a hex escape takes every hex digit that follows; written
// in one piece, the digit 3 would become part of the escape.
const std::string V3 = std::string("GA$\x01") + "3p1";  // version 3 mark
const std::string V2 = std::string("GA$\x01") + "2p1";
const std::string V1 = std::string("$\x01") + "1";
const std::string ATTR = std::string("GA*\x05") + "stack";  // a numeric attribute
const std::string OTHER = std::string("GA+\x06") + "pic";

// A note as read back: the range after the description rules.
struct read_note {
  // Notes compare by the size of the stored description as well as by the range, so a case can
  // tell a range that was written out from one that was inherited.
  uint32_t type;
  std::string name;
  uint32_t desc_size;
  uint64_t start, end;
  bool operator==(const read_note &o) const {
    return type == o.type && name == o.name && desc_size == o.desc_size && start == o.start && end == o.end;
  }
};

// gtest calls this when a comparison fails. Names hold control bytes, so just their size is shown;
// two notes that differ only in the bytes of their names print alike.
void PrintTo(const read_note &n, std::ostream *os) {
  *os << "{" << std::hex << n.type << " name size " << std::dec << n.name.size() << " desc " << n.desc_size
      << " 0x" << std::hex << n.start << "-0x" << n.end << "}";
}

using vek_test::le32_at;
using vek_test::le64_at;

// The notes of BYTES (well formed), 64- or 32-bit descriptions.
std::vector<read_note> read_notes(const std::string &bytes, bool wide = true) {
  // This reader is separate from the merging code, so the expected notes do not depend on the code
  // under test. It checks no sizes and must be given whole notes whose descriptions are empty or
  // hold a full start and end pair.
  std::vector<read_note> out;
  // The last range seen is kept separately for OPEN notes (slot 0) and all other types (slot 1),
  // since an empty description takes the range of the previous note of its own kind.
  uint64_t last_start[2] = {0, 0}, last_end[2] = {0, 0};
  size_t p = 0;
  while (p + 12 <= bytes.size()) {
    read_note n{};
    uint32_t name_size = le32_at(bytes, p), desc_size = le32_at(bytes, p + 4);
    n.type = le32_at(bytes, p + 8);
    // The stored size includes the NUL, which is dropped here so that names compare equal to
    // constants such as V3. A name size of 0 would wrap around.
    n.name = bytes.substr(p + 12, name_size - 1);
    // The description starts after the padded name: a name size of 10 is rounded up to 12, so it
    // begins 24 bytes into the note.
    size_t d = p + 12 + ((name_size + 3) & ~3u);
    n.desc_size = desc_size;
    int kind = n.type == OPEN ? 0 : 1;
    if (desc_size == 0) {
      n.start = last_start[kind];
      n.end = last_end[kind];
    } else {
      n.start = wide ? le64_at(bytes, d) : le32_at(bytes, d);
      n.end = wide ? le64_at(bytes, d + 8) : le32_at(bytes, d + 4);
    }
    // Inherited ranges are stored again too, so a run of notes with empty descriptions keeps the
    // same range.
    last_start[kind] = n.start;
    last_end[kind] = n.end;
    out.push_back(n);
    p = d + desc_size;
  }
  return out;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// An ELF relocatable object at DIR/x.o whose .gnu.build.attributes holds
// CONTENTS, with a relocation against it when asked.
std::string make_object(const vek_test::scratch_dir &dir, const std::string &contents, bool wide, bool reloc) {
  // Class and machine are switched together, because the width of the addresses in the notes has
  // to agree with the class of the file.
  std::string yaml = std::string("--- !ELF\nFileHeader:\n  Class: ") + (wide ? "ELFCLASS64" : "ELFCLASS32") +
                     "\n  Data: ELFDATA2LSB\n  Type: ET_REL\n  Machine: " + (wide ? "EM_X86_64" : "EM_386") +
                     "\nSections:\n  - Name: .gnu.build.attributes\n    Type: SHT_NOTE\n"
                     "    AddressAlign: 4\n    Content: \"" +
                     hex(contents) + "\"\n";
  // The relocation names its symbol, so the symbol table with f is added in the same step;
  // yaml2obj could not resolve the name without it.
  if (reloc)
    yaml += std::string("  - Name: .rela.gnu.build.attributes\n    Type: SHT_RELA\n") +
            "    Info: .gnu.build.attributes\n    Relocations:\n      - Offset: 0x10\n        Type: " +
            (wide ? "R_X86_64_64" : "R_386_32") + "\n        Symbol: f\nSymbols:\n  - Name: f\n";
  std::string yaml_path = dir.write("x.yaml", yaml);
  std::string obj = dir / "x.o";
  // The status starts as a failure. EXPECT is used because gtest's ASSERT macros need a function
  // that returns void; the path is returned even after a failure, and the callers then stop at
  // their check of the opened handle.
  int status = -1;
  vek_test::run("yaml2obj '" + yaml_path + "' -o '" + obj + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << yaml;
  return obj;
}

struct note_case {
  // The label becomes part of the gtest test name, so it must be unique and made of letters,
  // digits and underscores only.
  const char *label;
  std::string contents;
  // For NOTE_MERGE_CORRUPT the test compares just the outcome and the message, so such cases leave
  // the expected notes empty.
  note_merge_outcome outcome;
  const char *message;  // after "strip: <file>[.gnu.build.attributes]: ", or empty
  std::vector<read_note> expect;  // the notes after the merge; empty: the bytes unchanged
  bool wide = true;
  bool reloc = false;
};

void PrintTo(const note_case &c, std::ostream *os) { *os << c.label; }

std::vector<note_case> note_cases() {
  std::vector<note_case> v;
  // 0x1000-0x1010 and 0x1008-0x1020 overlap and become 0x1000-0x1020. The joined note equals the
  // OPEN range but still has its 16 bytes, being of the other kind.
  v.push_back({"func_overlap_joins",
               note(OPEN, V3, range64(0x1000, 0x1020)) + note(FUNC, ATTR, range64(0x1000, 0x1010)) +
                   note(FUNC, ATTR, range64(0x1008, 0x1020)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x1000, 0x1020}, {FUNC, ATTR, 16, 0x1000, 0x1020}}});
  // 0x1010-0x1020 lies inside 0x1000-0x1100 and is dropped. The surviving ATTR note has the range
  // of the OPEN note before it, so its description shrinks to 0 bytes.
  v.push_back({"contained_range_goes",
               note(OPEN, V3, range64(0x1000, 0x1100)) + note(OPEN, ATTR, range64(0x1000, 0x1100)) +
                   note(OPEN, ATTR, range64(0x1010, 0x1020)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x1000, 0x1100}, {OPEN, ATTR, 0, 0x1000, 0x1100}}});
  v.push_back({"duplicates_go_and_same_range_has_no_description",
               note(OPEN, V3, range64(0x2000, 0x2040)) + note(OPEN, OTHER, range64(0x2000, 0x2040)) +
                   note(OPEN, OTHER, range64(0x2000, 0x2040)) + note(OPEN, V3, range64(0x2000, 0x2040)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x2000, 0x2040}, {OPEN, OTHER, 0, 0x2000, 0x2040}}});
  // A FUNC note after an OPEN note of the same range keeps its description:
  // read back it would otherwise take the previous FUNC note's range.
  v.push_back({"func_after_open_of_same_range_keeps_description",
               note(OPEN, V3, range64(0x3000, 0x3010)) + note(FUNC, ATTR, range64(0x3000, 0x3010)) +
                   note(FUNC, ATTR, range64(0x3000, 0x3010)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x3000, 0x3010}, {FUNC, ATTR, 16, 0x3000, 0x3010}}});
  // Both ATTR notes cover 0x1008-0x1010, yet they are not joined because their types differ.
  v.push_back({"open_and_func_stay_apart",
               note(OPEN, V3, range64(0x1000, 0x1010)) + note(OPEN, ATTR, range64(0x1000, 0x1010)) +
                   note(FUNC, ATTR, range64(0x1008, 0x1020)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x1000, 0x1010}, {OPEN, ATTR, 0, 0x1000, 0x1010}, {FUNC, ATTR, 16, 0x1008, 0x1020}}});
  // The empty OPEN description inherits 0x1000-0x1040, and the FUNC note for 0x10-0x10 covers
  // nothing and goes. The last note gives only a start, so its end becomes the highest address,
  // and it is written back with a full 16-byte description.
  v.push_back({"empty_ranges_go_and_descriptions_inherit",
               note(OPEN, V3, range64(0x1000, 0x1040)) + note(OPEN, ATTR, "") + note(FUNC, OTHER, range64(0x10, 0x10)) +
                   note(FUNC, OTHER, start32(0x4000)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x1000, 0x1040},
                {OPEN, ATTR, 0, 0x1000, 0x1040},
                {FUNC, OTHER, 16, 0x4000, ~(uint64_t)0}}});
  // The ranges leave 0x3c bytes uncovered, from 0x1004 to 0x1040. They are joined all the same,
  // and the result covers the gap.
  v.push_back({"gap_beyond_alignment_joins",
               note(OPEN, V3, range64(0x1000, 0x1100)) + note(FUNC, ATTR, range64(0x1000, 0x1004)) +
                   note(FUNC, ATTR, range64(0x1040, 0x1080)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 16, 0x1000, 0x1100}, {FUNC, ATTR, 16, 0x1000, 0x1080}}});
  v.push_back({"elf32_writes_4_byte_addresses",
               note(OPEN, V3, range32(0x1000, 0x1020)) + note(FUNC, ATTR, range32(0x1000, 0x1010)) +
                   note(FUNC, ATTR, range32(0x1008, 0x1020)),
               NOTE_MERGE_DONE,
               "",
               {{OPEN, V3, 8, 0x1000, 0x1020}, {FUNC, ATTR, 8, 0x1000, 0x1020}},
               false});
  // With one note there is nothing to join, yet the outcome is DONE, not KEPT, and the bytes and
  // size stay the same.
  v.push_back({"single_note_cannot_shrink", note(OPEN, V3, range64(0x1000, 0x1020)), NOTE_MERGE_DONE, "", {}});
  // The two FUNC notes are exact duplicates, which would be merged under a version 3 mark; here
  // the version alone keeps them.
  v.push_back({"version_2_kept",
               note(OPEN, V2, range64(0x1000, 0x1020)) + note(FUNC, ATTR, range64(0x1000, 0x1010)) +
                   note(FUNC, ATTR, range64(0x1000, 0x1010)),
               NOTE_MERGE_KEPT, "", {}});
  v.push_back({"relocations_keep_the_section",
               note(OPEN, V3, range64(0x1000, 0x1020)) + note(FUNC, ATTR, range64(0x1000, 0x1010)) +
                   note(FUNC, ATTR, range64(0x1000, 0x1010)),
               NOTE_MERGE_KEPT, "", {}, true, true});
  // A missing version mark is only a warning: the outcome is DONE and the two ranges still join
  // into 0x1000-0x1020.
  v.push_back({"no_version_mark_warns_and_merges",
               note(FUNC, ATTR, range64(0x1000, 0x1010)) + note(FUNC, ATTR, range64(0x1008, 0x1020)),
               NOTE_MERGE_DONE,
               "Warning: version note missing - assuming version 3",
               {{FUNC, ATTR, 16, 0x1000, 0x1020}}});
  v.push_back({"versions_1_and_3", note(OPEN, V1, range64(0x1000, 0x1020)) + note(OPEN, V3, range64(0x1000, 0x1020)),
               NOTE_MERGE_CORRUPT, "bad GNU build attribute notes: multiple different versions", {}});
  v.push_back({"versions_2_and_3", note(OPEN, V2, range64(0x1000, 0x1020)) + note(OPEN, V3, range64(0x1000, 0x1020)),
               NOTE_MERGE_CORRUPT, "bad GNU build attribute notes: multiple different versions", {}});
  // Four bytes are stored but the size field says 3, so the section length stays a multiple of 4
  // and just the stated size is wrong.
  v.push_back({"description_size_3", raw_note(OPEN, V3, "abcd", (uint32_t)V3.size() + 1, 3), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: description size not a factor of 4", {}});
  // Twelve is a multiple of 4, so this case gets past the rule of the case above and has to be
  // refused by the check on the size itself.
  v.push_back({"description_size_12", note(OPEN, V3, std::string(12, '\1')), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: bad description size", {}});
  v.push_back({"wrong_type", note(5, V3, range64(0x1000, 0x1020)), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: wrong note type", {}});
  // 0xfffffff0 plus the description's 16 is exactly 2^32, so a sum kept in 32 bits would wrap to 0
  // and the note would seem to fit.
  v.push_back({"note_too_big", raw_note(OPEN, V3, range64(0x1000, 0x1020), 0xfffffff0u, 16), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: note too big", {}});
  v.push_back({"name_too_small", raw_note(OPEN, "", range64(0x1000, 0x1020), 1, 16), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: name too small", {}});
  v.push_back({"unsupported_version", note(OPEN, std::string("GA$\x01") + "4p1", range64(0x1000, 0x1020)),
               NOTE_MERGE_CORRUPT, "corrupt GNU build attribute note: unsupported version", {}});
  // The stored name has 10 characters and its NUL is the 11th byte, but the size field says 10, so
  // the last counted byte is z. The padded length is 12 either way, so the description stays where
  // it belongs.
  v.push_back({"name_not_nul_terminated",
               raw_note(OPEN, V3 + "xyz", range64(0x1000, 0x1020), (uint32_t)V3.size() + 3, 16), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute note: name not NUL terminated", {}});
  // Eight bytes are left over, fewer than the 12 a note header takes.
  v.push_back({"excess_data", note(OPEN, V3, range64(0x1000, 0x1020)) + std::string(8, '\0'), NOTE_MERGE_CORRUPT,
               "corrupt GNU build attribute notes: excess data at end", {}});
  return v;
}

class NoteMerge : public testing::TestWithParam<note_case> {
 protected:
  // Both settings are global and shape the messages. They are set before each case because the
  // message test below changes the program name and does not set it back.
  void SetUp() override {
    tool_set_program_name("strip");
    copier_is_strip = 1;
  }
};

TEST_P(NoteMerge, Case) {
  const note_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string obj = make_object(dir, c.contents, c.wide, c.reloc);
  vek_test::handle_ptr h = vek_test::open_object(obj);
  ASSERT_TRUE(h);
  vek_section_record *s = h->first_section;
  while (s && std::strcmp(s->name, ".gnu.build.attributes") != 0) s = s->next;
  ASSERT_NE(s, nullptr);
  unsigned char *contents = nullptr;
  ASSERT_TRUE(vek_load_section_contents(h.get(), s, &contents));
  // The loaded section must be as long as the bytes handed to yaml2obj; otherwise the later
  // comparisons would say nothing about the merge.
  ASSERT_EQ(s->size, c.contents.size());

  uint64_t new_size = 0;
  // Stderr is captured around the merge alone, so that messages from opening and loading the
  // object do not mix with the expected text.
  testing::internal::CaptureStderr();
  note_merge_outcome outcome = merge_note_contents(h.get(), s, contents, s->size, &new_size);
  std::string err = testing::internal::GetCapturedStderr();
  // The merge works in place and reports the new length. The result is copied out before the
  // buffer, which the caller owns, is freed.
  std::string result(reinterpret_cast<char *>(contents), new_size);
  std::free(contents);

  EXPECT_EQ(outcome, c.outcome);
  std::string want_err;
  if (*c.message)
    want_err = "strip: " + obj + "[.gnu.build.attributes]: " + c.message +
               (c.outcome == NOTE_MERGE_CORRUPT ? ": bad value" : "") + "\n";
  EXPECT_EQ(err, want_err);
  if (c.outcome == NOTE_MERGE_CORRUPT) return;
  if (c.expect.empty()) {
    // As new_size starts at 0, this also shows that the merge sets it to the full length when it
    // changes nothing.
    EXPECT_EQ(result, c.contents);
  } else {
    // A case that lists expected notes must really shrink the section; equal length is not enough.
    EXPECT_LT(new_size, c.contents.size());
    EXPECT_EQ(read_notes(result, c.wide), c.expect);
  }
}

INSTANTIATE_TEST_SUITE_P(Notes, NoteMerge, testing::ValuesIn(note_cases()),
                         [](const testing::TestParamInfo<note_case> &i) { return std::string(i.param.label); });

// The copier says why a section with relocations stays as it is; the
// stripper keeps quiet.
TEST(NoteMergeMessages, RelocationWarningOnlyInCopierMode) {
  tool_set_program_name("cavlet");
  vek_test::scratch_dir dir;
  std::string bytes = note(OPEN, V3, range64(0x1000, 0x1020)) + note(OPEN, V3, range64(0x1000, 0x1020));
  std::string obj = make_object(dir, bytes, true, true);
  vek_test::handle_ptr h = vek_test::open_object(obj);
  ASSERT_TRUE(h);
  vek_section_record *s = h->first_section;
  while (s && std::strcmp(s->name, ".gnu.build.attributes") != 0) s = s->next;
  ASSERT_NE(s, nullptr);
  // The merge gets a copy, so the comparison with bytes at the end shows that a kept section is
  // not modified in either mode.
  std::string contents = bytes;
  uint64_t size = 0;
  for (int strip : {0, 1}) {
    copier_is_strip = strip;
    testing::internal::CaptureStderr();
    EXPECT_EQ(merge_note_contents(h.get(), s, reinterpret_cast<uint8_t *>(contents.data()), contents.size(), &size),
              NOTE_MERGE_KEPT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, strip ? "" : "cavlet: " + obj + "[.gnu.build.attributes]: Cannot merge - there are relocations "
                                               "against this section\n");
  }
  copier_is_strip = 1;
  EXPECT_EQ(contents, bytes);
}

// Both sort orders are total: over notes with overlapping, nested, reversed
// and equal ranges and names that share a prefix, every pair compares
// consistently and the order is transitive.
TEST(NoteOrders, AreTotalOrders) {
  // Two names are built with an explicit length of 6 because they contain NUL bytes, at which a
  // plain literal would end. They differ only after the first NUL, so an order that stopped there
  // would see them as equal.
  const std::string names[] = {ATTR, ATTR + "x", std::string("GA*\x05\0\0", 6), std::string("GA*\x05\0\x01", 6),
                               OTHER, "$"};
  // 0x10-0x20 is listed twice on purpose: with the same name and type, such notes differ in
  // nothing but their index.
  const uint64_t ranges[][2] = {{0x10, 0x20}, {0x18, 0x30}, {0x12, 0x14}, {0x40, 0x08}, {0x10, 0x20}, {0, 0}};
  std::vector<build_note> notes;
  uint32_t index = 0;
  for (const std::string &n : names)
    for (const auto &r : ranges)
      for (uint32_t type : {OPEN, FUNC, 0u}) {
        build_note b{};
        b.name_size = (uint32_t)n.size();
        // The note borrows the bytes of the string in names, which outlives the notes. The size
        // here leaves out the NUL.
        b.name = reinterpret_cast<const uint8_t *>(n.data());
        b.type = type;
        b.start = r[0];
        b.end = r[1];
        // The unique index is what separates notes that are otherwise equal, and the check below
        // that no two different notes compare as 0 depends on it.
        b.index = index++;
        notes.push_back(b);
      }
  for (auto order : {build_note_order_by_name, build_note_order_by_address}) {
    // A comparison function promises only the sign of its result, so it is reduced to -1, 0 or 1
    // before two results are compared.
    auto sign = [&](const build_note &a, const build_note &b) {
      int c = order(&a, &b);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    for (const build_note &a : notes)
      for (const build_note &b : notes) {
        // For a note compared with itself this can hold only if the result is 0.
        ASSERT_EQ(sign(a, b), -sign(b, a));
        if (&a != &b) ASSERT_NE(sign(a, b), 0);
        // The pair is skipped when a sorts after b, as the loops also reach it the other way
        // round. What remains is a not after b; if b sorts before c, then a must sort before c.
        if (sign(a, b) > 0) continue;
        for (const build_note &c : notes)
          if (sign(b, c) < 0) ASSERT_LT(sign(a, c), 0);
      }
  }
}

}  // namespace
