// Separate debug files: the CRC, reading the three kinds of link, the
// search order and its checks, writing a link, and the object-only
// extraction; objects are text objects of the stub vectors whose sections
// point at bytes appended to the text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/commands.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "util/fname.h"
#include "vek/debuglink.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::le32;

// A text object whose sections hold the given bytes.
std::string text_object(const std::vector<std::pair<std::string, std::string>> &sections) {
  // The header lists one "S name offset size" line per section, and the bytes themselves gather in
  // body. Sections of 13 and 4 bytes get offsets 512 and 525, because the offset is taken before
  // the section's own bytes are appended.
  std::string head = "STUBOBJ\n";
  std::string body;
  // Offsets are counted from a fixed start after the text.
  const size_t start = 512;
  for (const auto &s : sections) {
    head += "S " + s.first + " " + std::to_string(start + body.size()) + " " + std::to_string(s.second.size()) +
            "\n";
    body += s.second;
  }
  head += "END\n";
  // Padding with spaces puts body exactly at offset 512, where the S lines say it is. The header
  // text must therefore stay within 512 characters, since resize would cut off a longer one.
  head.resize(start, ' ');
  return head + body;
}

// The size fields are written as given, not computed from desc, so that a case can claim a length
// its bytes do not have. The fixed part takes 16 bytes: three 32-bit words and the four-byte owner
// name.
std::string build_id_note(uint32_t namesz, uint32_t descsz, uint32_t type, const std::string &desc) {
  return le32(namesz) + le32(descsz) + le32(type) + std::string("GNU\0", 4) + desc;
}

// The member order matters: guard is built from list, which points at stub, and members are
// destroyed in reverse, so guard goes first. TearDown runs before any of them is destroyed, so the
// open handles are closed while their vector still exists.
struct DebugLinkTest : testing::Test {
  vek_format_vector stub = stub_text_object_vector("stub-obj", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_dir dir;
  std::vector<vek *> open_handles;

  void SetUp() override { vek_thread_reset(); }
  void TearDown() override {
    for (vek *h : open_handles) vek_close_handle(h);
  }

  // Gives a handle that has already been detected as an object, or null. A handle that fails
  // detection is closed here; one that succeeds belongs to the fixture, so a test must not close
  // it itself.
  vek *open_object(const std::string &path) {
    vek *h = vek_open_read(path.c_str(), "stub-obj");
    if (!h) return nullptr;
    if (!vek_detect_format(h, VEK_FORMAT_OBJECT)) {
      vek_close_handle(h);
      return nullptr;
    }
    open_handles.push_back(h);
    return h;
  }

  // The object becomes a real file in the scratch directory. Its name and place matter to the
  // search tests, which put candidates beside it or in .debug/ below it.
  vek *object_with(const std::string &name, const std::vector<std::pair<std::string, std::string>> &sections) {
    return open_object(dir.write(name, text_object(sections)));
  }
};

// ---------------------------------------------------------------------------
// CRC

TEST_F(DebugLinkTest, CrcOfKnownText) {
  // 0x352441c2 is the standard CRC-32 of "abc". A fresh CRC starts from 0, with the caller doing
  // no inversion before or after.
  EXPECT_EQ(vek_crc32_update(0, "abc", 3), 0x352441c2u);
  EXPECT_EQ(vek_crc32_update(0, "", 0), 0u);
  // Continuing a CRC over a second piece equals one pass over both.
  EXPECT_EQ(vek_crc32_update(vek_crc32_update(0, "ab", 2), "c", 1), 0x352441c2u);
}

TEST_F(DebugLinkTest, CrcAgreesWithZlibOfPython) {
  std::string data;
  // The largest product, 69999 * 7919 = 554322081, still fits in an int, so the pattern is well
  // defined; the cast keeps the low byte.
  for (int i = 0; i < 70000; ++i) data += (char)((i * 7919) >> 3);
  std::string path = dir.write("blob", data);
  std::string cmd = "/usr/bin/python3 -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " + path;
  std::string printed = vek_test::run(cmd);
  unsigned long expected = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "%lu", &expected), 1);
  EXPECT_EQ(vek_crc32_update(0, data.data(), data.size()), (uint32_t)expected);
  // The file check takes the expected value by pointer. It first gets the right CRC, then one with
  // a single bit flipped, so only the comparison can make the second call fail.
  uint32_t crc = (uint32_t)expected;
  EXPECT_TRUE(_vek_debug_file_crc_matches(path.c_str(), &crc));
  crc ^= 1;
  EXPECT_FALSE(_vek_debug_file_crc_matches(path.c_str(), &crc));
}

// ---------------------------------------------------------------------------
// Reading links

struct LinkCase {
  const char *label;
  std::string contents;
  const char *name;  // null: no link
  // Compared only when name is set; rows that expect no link leave it 0.
  uint32_t crc;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of a dump of the struct's bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.label; }

struct DebugLinkReadTest : DebugLinkTest, testing::WithParamInterface<LinkCase> {};

TEST_P(DebugLinkReadTest, ReadsNameAndCrc) {
  const LinkCase &c = GetParam();
  // The contents become the whole section, so their length is also the section size the reader has
  // to respect.
  vek *h = object_with("obj", {{".gnu_debuglink", c.contents}});
  ASSERT_NE(h, nullptr);
  uint32_t crc = 0;
  char *name = vek_read_debuglink(h, &crc);
  if (!c.name) {
    EXPECT_EQ(name, nullptr);
    return;
  }
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, c.name);
  EXPECT_EQ(crc, c.crc);
  // The name comes back as malloc'd memory owned by the caller.
  std::free(name);
}

// The layout is name, NUL, padding up to a multiple of four, then a 32-bit CRC. "a.debug" with its
// NUL fills 8 bytes, so its CRC is at offset 8; "prog.debug" needs 11, padded to 12. The rejected
// rows are too short, lack the last CRC byte (11 bytes in all), or have no NUL to end the name.
// Explicit string lengths keep the embedded NULs, which would otherwise end the literal.
const LinkCase k_link_cases[] = {
    {"seven_bytes", std::string("a.dbg\0\0", 7), nullptr, 0},
    {"name_and_crc", std::string("a.debug\0", 8) + le32(0x12345678), "a.debug", 0x12345678},
    {"crc_cut_short", std::string("a.debug\0", 8) + le32(0x12345678).substr(0, 3), nullptr, 0},
    {"padded_name", std::string("prog.debug\0\0", 12) + le32(7), "prog.debug", 7},
    {"no_nul_at_all", std::string("abcdefghijkl", 12), nullptr, 0},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Links, DebugLinkReadTest, testing::ValuesIn(k_link_cases),
                         [](const testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.label); });

TEST_F(DebugLinkTest, AltLink) {
  // The name and its NUL take up all 13 bytes. With nothing left for an id, the link as a whole is
  // refused, not returned with an empty id.
  vek *only_name = object_with("a", {{".gnu_debugaltlink", std::string("/x/alt.debug\0", 13)}});
  ASSERT_NE(only_name, nullptr);
  uint64_t len = 0;
  unsigned char *id = nullptr;
  EXPECT_EQ(_vek_read_debugaltlink(only_name, &len, &id), nullptr);

  // Here the name and NUL take 10 of the 13 bytes, and whatever follows the NUL is the id: three
  // bytes, with neither padding nor a CRC.
  vek *with_id = object_with("b", {{".gnu_debugaltlink", std::string("alt.debug\0\xab\xcd\xef", 13)}});
  ASSERT_NE(with_id, nullptr);
  char *name = _vek_read_debugaltlink(with_id, &len, &id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "alt.debug");
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(std::memcmp(id, "\xab\xcd\xef", 3), 0);
  // Both results are separate allocations that the caller frees.
  std::free(name);
  std::free(id);
}

// ---------------------------------------------------------------------------
// Build ids

struct BuildIdCase {
  const char *label;
  std::string note;
  bool accepted;
};

void PrintTo(const BuildIdCase &c, std::ostream *os) { *os << c.label; }

struct BuildIdTest : DebugLinkTest, testing::WithParamInterface<BuildIdCase> {};

// A rejected note must give null and also set the invalid-operation error. SetUp resets the
// thread's error state, so the code seen here comes from this test's own calls.
TEST_P(BuildIdTest, NoteIsCheckedField_by_field) {
  const BuildIdCase &c = GetParam();
  vek *h = object_with("o", {{".note.gnu.build-id", c.note}});
  ASSERT_NE(h, nullptr);
  vek_build_id *id = vek_build_id_of(h);
  if (!c.accepted) {
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
    return;
  }
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->length, 20u);
  // The second call must return the very same record. It stays with the handle, which is why the
  // test does not free it.
  EXPECT_EQ(vek_build_id_of(h), id);  // cached
}

// Must stay above the case table: objects at namespace scope in one source file are initialized in
// order of definition, and the table copies this string.
const std::string k_twenty(20, '\x5a');
// A good note is 16 + 20 = 36 bytes. A claimed length of 21 would end at byte 37, past the
// section. The 35-byte row is consistent in itself, with 19 claimed and 19 present, and is still
// refused: the section must have at least 36 bytes however short the id is.
const BuildIdCase k_build_id_cases[] = {
    {"exact_36_bytes", build_id_note(4, 20, 3, k_twenty), true},
    {"descriptor_too_long", build_id_note(4, 21, 3, k_twenty), false},
    {"wrong_name_size", build_id_note(5, 20, 3, k_twenty), false},
    {"wrong_type", build_id_note(4, 20, 1, k_twenty), false},
    {"empty_descriptor", build_id_note(4, 0, 3, k_twenty), false},
    {"wrong_owner", le32(4) + le32(20) + le32(3) + std::string("GNX\0", 4) + k_twenty, false},
    {"section_too_small", build_id_note(4, 19, 3, k_twenty.substr(0, 19)), false},
};

INSTANTIATE_TEST_SUITE_P(Notes, BuildIdTest, testing::ValuesIn(k_build_id_cases),
                         [](const testing::TestParamInfo<BuildIdCase> &info) { return std::string(info.param.label); });

TEST_F(DebugLinkTest, BuildIdDebugNames) {
  vek *h = object_with("o", {{".note.gnu.build-id", build_id_note(4, 20, 3, k_twenty)}});
  ASSERT_NE(h, nullptr);
  vek_build_id *record = nullptr;
  char *name = _vek_build_id_debug_name(h, &record);
  ASSERT_NE(name, nullptr);
  // 10 characters for ".build-id/", 2 for the first byte, 1 slash, 38 for the other 19 bytes and 6
  // for ".debug" make 57.
  EXPECT_EQ(std::strlen(name), 57u);
  std::string digits;
  // Nineteen rounds, not twenty, because the first id byte names the directory.
  for (int i = 0; i < 19; ++i) digits += "5a";
  EXPECT_EQ(std::string(name), ".build-id/5a/" + digits + ".debug");
  EXPECT_EQ(record, h->build_id);
  std::free(name);

  // Seventeen zero bytes bring the 3-byte id up to the 36-byte minimum. They lie beyond the
  // claimed length and must not show up in the name.
  vek *short_id = object_with("p", {{".note.gnu.build-id", build_id_note(4, 3, 3, "\xab\xcd\xef") + std::string(17, '\0')}});
  ASSERT_NE(short_id, nullptr);
  name = _vek_build_id_debug_name(short_id, &record);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, ".build-id/ab/cdef.debug");
  std::free(name);

  // Without a note section the error is a different one from that of a malformed note.
  vek *none = object_with("q", {});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(_vek_build_id_debug_name(none, &record), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_NO_DEBUG_SECTION);
}

// ---------------------------------------------------------------------------
// Search order

std::vector<std::string> g_tried;
// Answering false rejects the candidate, so the search goes on to the end of its list and g_tried
// shows the full order. The list is global because the callback is a plain function; it has to be
// cleared before each search.
bool record_try(const char *path, void *) {
  g_tried.push_back(path);
  return false;
}
// strdup gives the same kind of malloc'd string as the real link readers return.
char *name_prog_debug(vek *, void *) { return strdup("prog.debug"); }
char *name_build_id(vek *, void *) { return strdup(".build-id/ab/cdef.debug"); }

TEST_F(DebugLinkTest, SearchOrder) {
  vek *h = _vek_handle_alloc();
  ASSERT_NE(h, nullptr);
  // The handle is never opened. Target and file name are enough here, and the paths need not
  // exist, since the callback rejects them without looking at the disk.
  h->target = &stub;
  ASSERT_NE(vek_set_handle_filename(h, "/home/u/bin/prog"), nullptr);
  g_tried.clear();
  // With true, the directory of the handle's file, /home/u/bin/, goes into the candidates: first
  // beside the file, then in its .debug/, and then repeated below the global directories.
  EXPECT_EQ(_vek_search_debug_file(h, "/usr/local/lib/debug", true, name_prog_debug, record_try, nullptr), nullptr);
  std::vector<std::string> want = {"/home/u/bin/prog.debug", "/home/u/bin/.debug/prog.debug",
                                   "/usr/lib/debug/home/u/bin/prog.debug", "/usr/lib/debug/usr/home/u/bin/prog.debug",
                                   "/usr/local/lib/debug/home/u/bin/prog.debug"};
  EXPECT_EQ(g_tried, want);

  g_tried.clear();
  // With false, that directory is left out although the handle is the same. A build-id name is
  // already complete below a debug root, so the first two candidates are relative to the working
  // directory.
  EXPECT_EQ(_vek_search_debug_file(h, "/usr/local/lib/debug", false, name_build_id, record_try, nullptr), nullptr);
  want = {".build-id/ab/cdef.debug", ".debug/.build-id/ab/cdef.debug", "/usr/lib/debug/.build-id/ab/cdef.debug",
          "/usr/lib/debug/usr/.build-id/ab/cdef.debug", "/usr/local/lib/debug/.build-id/ab/cdef.debug"};
  EXPECT_EQ(g_tried, want);
  _vek_handle_delete(h);
}

TEST_F(DebugLinkTest, FindsTheDebugFileWhoseCrcMatches) {
  std::string debug_bytes = "the debug file's bytes";
  uint32_t crc = vek_crc32_update(0, debug_bytes.data(), debug_bytes.size());
  // Has to exist before the file is written into it, and it also matters to the last case of this
  // test.
  dir.mkdir(".debug");
  // Beside the file: a FIFO under the name (must neither hang nor match),
  // then in .debug/ the real one.
  ASSERT_EQ(mkfifo((dir / "prog.debug").c_str(), 0600), 0);
  std::string real = dir.write(".debug/prog.debug", debug_bytes);
  // The CRC covers the whole debug file. Since the FIFO comes first in the search order, finding
  // the file in .debug/ proves that the search went on after rejecting it.
  vek *h = object_with("prog", {{".gnu_debuglink", std::string("prog.debug\0\0", 12) + le32(crc)}});
  ASSERT_NE(h, nullptr);
  char *found = vek_find_debuglink_file(h, "/nonexistent-global");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), real);
  std::free(found);

  // A wrong CRC finds nothing.
  vek *wrong = object_with("prog2", {{".gnu_debuglink", std::string("prog.debug\0\0", 12) + le32(crc ^ 1)}});
  // The same candidates exist as before; only one bit of the stored CRC differs.
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(vek_find_debuglink_file(wrong, "/nonexistent-global"), nullptr);

  // A name that is not a base name is refused.
  dir.write("sub.debug", debug_bytes);
  // The CRC is right, and .debug/../sub.debug would lead to the file just written, so only the
  // refusal of the name itself keeps it from being found.
  vek *pathy = object_with("prog3", {{".gnu_debuglink", std::string("../sub.debug", 12) + std::string(4, '\0') + le32(crc)}});
  ASSERT_NE(pathy, nullptr);
  EXPECT_EQ(vek_find_debuglink_file(pathy, "/nonexistent-global"), nullptr);
}

TEST_F(DebugLinkTest, FindsAltLinkAndBuildIdFiles) {
  // Plain text without any build id is enough: an alternate link has no CRC, and the id stored
  // after the name (1, 2) is not what decides the match here.
  std::string alt = dir.write("alt.debug", "alternate");
  vek *h = object_with("p", {{".gnu_debugaltlink", std::string("alt.debug\0\x01\x02", 12)}});
  ASSERT_NE(h, nullptr);
  char *found = vek_find_debugaltlink_file(h, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), alt);
  std::free(found);

  // The build-id file lies under the global directory and has the same id.
  std::string note = build_id_note(4, 3, 3, "\xab\xcd\xef") + std::string(17, '\0');
  dir.mkdir("global/.build-id/ab");
  // The candidate must itself be a readable object, because its own note is compared with that of
  // exe. The path comes from the id: ab is the directory, cdef the rest.
  std::string debug = dir.write("global/.build-id/ab/cdef.debug", text_object({{".note.gnu.build-id", note}}));
  vek *exe = object_with("exe", {{".note.gnu.build-id", note}});
  ASSERT_NE(exe, nullptr);
  found = vek_find_build_id_debug_file(exe, (dir / "global").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), debug);
  std::free(found);

  // A different id in the candidate does not match.
  std::string other = build_id_note(4, 3, 3, "\xab\xcd\xee") + std::string(17, '\0');
  // Overwrites the same path with an id that differs in its last byte, ee for ef. The name still
  // fits the id of exe, so the result depends on the comparison of the notes.
  dir.write("global/.build-id/ab/cdef.debug", text_object({{".note.gnu.build-id", other}}));
  EXPECT_EQ(vek_find_build_id_debug_file(exe, (dir / "global").c_str()), nullptr);
}

// ---------------------------------------------------------------------------
// Writing a link, object-only extraction

TEST_F(DebugLinkTest, AddAndFillDebugLink) {
  std::string debug_bytes = "0123456789";
  std::string debug = dir.write("prog.debug", debug_bytes);
  dir.write("abcd", "x");
  vek *h = vek_open_write((dir / "out").c_str(), "stub-obj");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vek_declare_format(h, VEK_FORMAT_OBJECT));
  vek_section_record *s = vek_add_debuglink_section(h, debug.c_str());
  ASSERT_NE(s, nullptr);
  // Only the base name is stored: "prog.debug" and its NUL take 11 bytes, rounded up to 12, plus 4
  // for the CRC.
  EXPECT_EQ(s->size, 16u);
  EXPECT_EQ(s->align_log2, 2u);
  // The mask lets other flags be set as well.
  EXPECT_EQ(s->flags & 0x2108u, 0x2108u);
  // A handle takes just one link section, so a second request fails even for the same file.
  EXPECT_EQ(vek_add_debuglink_section(h, debug.c_str()), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);

  // Contents kept in memory, so the bytes can be compared.
  std::string buf(s->size, '\x55');
  // The section borrows buf's storage, whose 0x55 filling would show any padding byte that the
  // fill step failed to write as zero.
  s->contents = reinterpret_cast<unsigned char *>(buf.data());
  s->flags |= VEK_SECF_IN_MEMORY;
  vek_format_vector *v = &stub;
  // Accepts the bytes without storing them, so the handle's file plays no part in the result. A
  // lambda without captures converts to the plain function pointer the slot needs.
  v->store_section_bytes = [](vek *, vek_section_record *, const void *, uint64_t, uint64_t) { return true; };
  ASSERT_TRUE(vek_fill_debuglink_section(h, s, debug.c_str()));
  EXPECT_EQ(buf, std::string("prog.debug\0\0", 12) + le32(vek_crc32_update(0, debug_bytes.data(), 10)));
  // The bytes belong to buf, so the section lets go of them before the handle is closed.
  s->contents = nullptr;
  vek_close_without_write(h);

  vek *h2 = vek_open_write((dir / "out2").c_str(), "stub-obj");
  ASSERT_NE(h2, nullptr);
  ASSERT_TRUE(vek_declare_format(h2, VEK_FORMAT_OBJECT));
  vek_section_record *s2 = vek_add_debuglink_section(h2, (dir / "abcd").c_str());
  ASSERT_NE(s2, nullptr);
  // "abcd" and its NUL take 5 bytes, rounded up to 8, and the CRC makes 12.
  EXPECT_EQ(s2->size, 12u);
  // Filling reads the debug file to compute its CRC, so a path that cannot be opened fails here
  // with the system's error.
  EXPECT_FALSE(vek_fill_debuglink_section(h2, s2, (dir / "missing").c_str()));
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  vek_close_without_write(h2);
}

TEST_F(DebugLinkTest, ObjectOnlySectionIsExtracted) {
  std::string payload = "an object inside an object";
  vek *h = object_with("fat", {{".gnu_object_only", payload}});
  ASSERT_NE(h, nullptr);
  // The test sets this field itself, as the extraction works from the handle's field.
  h->object_only_section = vek_lookup_section(h, ".gnu_object_only");
  ASSERT_NE(h->object_only_section, nullptr);
  char *path = vek_extract_object_only_section(h);
  ASSERT_NE(path, nullptr);
  EXPECT_NE(std::strstr(path, ".obj-only.o"), nullptr);
  FILE *f = std::fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  // The buffer is larger than the 26-byte payload, so extra bytes in the extracted file would show
  // up as a mismatch too.
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), payload);
  // The caller has to clean up both the extracted file and the string that names it.
  unlink(path);
  std::free(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Real ELF files, once the ELF reader is part of the library: build ids of
// ld.lld outputs (checked against pyelftools) and a debug link assembled by
// llvm-mc.
#if __has_include("vek/x86/elf-x86.h")

namespace {

// The output of CMD without its final line end.
std::string run_output(const std::string &cmd) {
  std::string out = vek_test::run(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// No stub vectors are installed here: handles are opened with a null target name and the format is
// found from the file. The tests close their handles themselves.
struct ElfDebugTest : testing::Test {
  vek_test::scratch_dir dir;
  void SetUp() override { vek_thread_reset(); }

  // A linked x86-64 executable with a SHA-1 build id.
  std::string link_program(const std::string &name, const std::string &source) {
    std::string c = dir.write(name + ".c", source);
    std::string o = dir / (name + ".o");
    std::string exe = dir / name;
    // Making main the entry point lets the link succeed without start files or a C library; the
    // program is only read, never run. Any failing step gives an empty string, which callers must
    // check.
    std::string cmd = "clang -c -O1 -o '" + o + "' '" + c + "' && ld.lld --build-id=sha1 -e main -o '" + exe + "' '" +
                      o + "'";
    return std::system(cmd.c_str()) == 0 ? exe : std::string();
  }
  static std::string hex(const unsigned char *p, uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint64_t i = 0; i < n; ++i) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
    return s;
  }
};

TEST_F(ElfDebugTest, BuildIdOfLinkerOutput) {
  std::string exe = link_program("prog", "int main(void) { return 3; }\n");
  ASSERT_FALSE(exe.empty());
  std::string oracle = run_output(
      "/usr/bin/python3 -c 'import sys\nfrom elftools.elf.elffile import ELFFile\n"
      "f = ELFFile(open(sys.argv[1], \"rb\"))\n"
      "for n in f.get_section_by_name(\".note.gnu.build-id\").iter_notes(): print(n[\"n_desc\"])' '" +
      exe + "'");
  // A SHA-1 id has 20 bytes, so 40 hex digits. Checking this first also keeps a failed script from
  // reaching the substr calls below.
  ASSERT_EQ(oracle.size(), 40u);

  vek *h = vek_open_read(exe.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT)) << vek_error_message(vek_last_error());
  vek_build_id *id = vek_build_id_of(h);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(hex(id->bytes, id->length), oracle);
  vek_build_id *record = nullptr;
  char *name = _vek_build_id_debug_name(h, &record);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), ".build-id/" + oracle.substr(0, 2) + "/" + oracle.substr(2) + ".debug");

  // A copy of the program under the global directory is its debug file.
  dir.mkdir("global/.build-id/" + oracle.substr(0, 2));
  // The generated name already contains .build-id/ and the two-digit directory, so it only needs
  // the global directory in front.
  std::string copy = dir / ("global/" + std::string(name));
  std::free(name);
  ASSERT_EQ(std::system(("cp '" + exe + "' '" + copy + "'").c_str()), 0);
  char *found = vek_find_build_id_debug_file(h, (dir / "global").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), copy);
  std::free(found);

  // Another program has another id: it is not accepted.
  std::string other = link_program("other", "int main(void) { return 4; }\n");
  ASSERT_FALSE(other.empty());
  // The second program now lies under the name made from the first one's id, so the path is found
  // but the id inside it differs.
  ASSERT_EQ(std::system(("cp '" + other + "' '" + copy + "'").c_str()), 0);
  EXPECT_EQ(vek_find_build_id_debug_file(h, (dir / "global").c_str()), nullptr);
  vek_close_handle(h);
}

TEST_F(ElfDebugTest, DebugLinkOfAssembledObject) {
  std::string debug = dir.write("prog.debug", "pretend debug information\n");
  std::string crc = run_output("/usr/bin/python3 -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' '" +
                               debug + "'");
  ASSERT_FALSE(crc.empty());
  // The assembler builds the same layout as the stub cases: 11 bytes of name, one of alignment,
  // then the CRC. The script prints it in decimal, which .long accepts as it is.
  std::string s = dir.write("link.s", ".section .gnu_debuglink,\"\",@progbits\n.asciz \"prog.debug\"\n.balign 4\n.long " +
                                      crc + "\n");
  // The object is put in the same directory as prog.debug, so the first place searched already
  // holds the match and no global directory is needed.
  std::string o = dir / "prog";
  ASSERT_EQ(std::system(("llvm-mc -filetype=obj -triple=x86_64-pc-linux -o '" + o + "' '" + s + "'").c_str()), 0);
  vek *h = vek_open_read(o.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  uint32_t got = 0;
  char *name = vek_read_debuglink(h, &got);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "prog.debug");
  EXPECT_EQ(got, (uint32_t)std::strtoul(crc.c_str(), nullptr, 10));
  std::free(name);
  char *found = vek_find_debuglink_file(h, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), debug);
  std::free(found);
  vek_close_handle(h);
}

}  // namespace

#endif
