// The DWARF reader's frame, abbreviations, forms, line tables and address
// trie. Line answers for linked programs are compared with llvm-dwarfdump's
// lookup of the same addresses (values only).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/vek/dwarf_cuts.h"
#include "vek/dwarf2.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

using vek_test::g_messages;
using hook_guard = vek_test::message_guard;

// A handle with its reader state, released and closed together.
struct opened {
  // Stays set even when format detection fails after the open, so the destructor still closes a
  // half-opened object.
  vek *handle = nullptr;
  // Null until a load or lookup fills it through its address; a test may also release it early and
  // start again from null within one handle.
  vek_dwarf_reader_state *state = nullptr;
  // The state goes first because its release still takes the open handle; closing first would
  // leave that call with a dead one. Nothing is released when the open itself failed.
  ~opened() {
    if (handle) {
      _vek_dwarf2_release(handle, &state);
      vek_close_without_write(handle);
    }
  }
};

// Opens the file and checks that it is an object. The result must be asserted before the handle is
// used: a false answer can mean a null handle or an open one of the wrong format.
bool open_object(opened *o, const std::string &path) {
  o->handle = vek_open_read(path.c_str(), nullptr);
  if (!o->handle) return false;
  // The flag goes on between open and format detection, so that detection and every section read
  // after it find it set.
  o->handle->file_flags |= VEK_FILE_DECOMPRESS;
  return vek_detect_format(o->handle, VEK_FORMAT_OBJECT);
}

using vek_test::run;

struct line_case {
  // Name under the debuginfo fixtures, opened by the reader and also passed to llvm-dwarfdump on a
  // command line.
  const char *file;
  // What the version field of the file's first unit must hold; a fixture built with another
  // version fails instead of testing the wrong format.
  uint32_t version;
};

// Google Test finds this by argument-dependent lookup and shows the file name for a failing case
// instead of the bytes of the struct.
void PrintTo(const line_case &c, std::ostream *os) { *os << c.file; }

class LineTables : public ::testing::TestWithParam<line_case> {};

// Decodes the first unit directly, then takes addresses from one llvm-dwarfdump run and asks both
// the tool and the reader about each of them. The two must agree on whether there is a line, on
// its number and on the file.
TEST_P(LineTables, AgreeWithDwarfdumpLookup) {
  const line_case &c = GetParam();
  opened o;
  ASSERT_TRUE(open_object(&o, fixture(c.file)));
  hook_guard guard;
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  // Each call reads the next unit of the file and gives null when there is none to read, so this
  // is the first unit only; the lookups below go through the state and can read further ones.
  vek_dwarf_unit *unit = stash_comp_unit(o.state, &o.state->main_file);
  ASSERT_NE(unit, nullptr) << g_messages;
  EXPECT_EQ(unit->version, c.version);
  ASSERT_TRUE(unit->has_stmt_list);
  // Line tables are not decoded when the unit is read, so without this call the sequence count
  // below would have no table to come from.
  ASSERT_TRUE(dw_unit_decode_on_demand(unit)) << g_messages;
  EXPECT_EQ(g_messages, "");
  EXPECT_GE(unit->line_table->sequence_count, 1u);
  // The range has a low end included and a high end excluded, so equal ends would mean a unit that
  // covers no code.
  EXPECT_LT(unit->arange.low, unit->arange.high);

  // The first address of every row that starts a new line.
  std::string rows = run("llvm-dwarfdump --debug-line " + fixture(c.file));
  std::vector<uint64_t> addresses;
  size_t pos = 0;
  unsigned long previous_line = 0;
  // Rows of the listing begin with the address in the first column, so a newline followed by 0x
  // finds each one. Parsing stops at the blank after the address, which leaves `end` in front of
  // the line number for the second conversion.
  while ((pos = rows.find("\n0x", pos)) != std::string::npos) {
    char *end = nullptr;
    uint64_t a = std::strtoull(rows.c_str() + pos + 1, &end, 16);
    unsigned long line = std::strtoul(end, nullptr, 10);
    if (line != previous_line) {
      addresses.push_back(a);
    }
    previous_line = line;
    // Steps off the newline just matched; otherwise the next search would find the same row again
    // and never end.
    ++pos;
  }
  ASSERT_FALSE(addresses.empty());
  int answered = 0;
  for (uint64_t a : addresses) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(a));
    std::string out = run(std::string("llvm-dwarfdump --lookup=") + hex + " " + fixture(c.file));
    size_t li = out.find("Line info: file '");
    const char *name = nullptr;
    uint32_t line = 0;
    bool found = dw_find_line(o.handle, &o.state, a, &name, &line);
    // The tool has no line for this address, so an answer from the reader would be an invented
    // one. Such addresses do not count as answered.
    if (li == std::string::npos) {
      EXPECT_FALSE(found) << hex;
      continue;
    }
    size_t start = li + std::strlen("Line info: file '");
    std::string want_file = out.substr(start, out.find('\'', start) - start);
    size_t lp = out.find(", line ", start);
    // The 7 is the length of ", line ", which puts the conversion on the first digit. The search
    // starts at the file name so that it cannot match earlier text.
    uint32_t want_line = static_cast<uint32_t>(std::strtoul(out.c_str() + lp + 7, nullptr, 10));
    ASSERT_TRUE(found) << hex;
    ASSERT_NE(name, nullptr) << hex;
    // The oracle may print the name relative to the compilation directory.
    std::string got(name);
    // A relative name matches as a whole-component tail. With "/src/lines.c" (12 characters)
    // against "lines.c" (7), the compare starts at 5 and the character at 4 must be a slash, so
    // "/src/xlines.c" is refused. The size check comes first because the subtractions are
    // unsigned.
    bool same = got == want_file || (want_file[0] != '/' && got.size() > want_file.size() &&
                                     got.compare(got.size() - want_file.size(), want_file.size(), want_file) == 0 &&
                                     got[got.size() - want_file.size() - 1] == '/');
    EXPECT_TRUE(same) << hex << " " << got << " " << want_file;
    EXPECT_EQ(line, want_line) << hex;
    ++answered;
  }
  // If the tool had no line for any address, the loop would have compared nothing; this keeps such
  // a run from passing.
  EXPECT_GT(answered, 0);
  EXPECT_EQ(g_messages, "");
}

// Every prefix of .debug_info, .debug_abbrev and .debug_line, each in a
// buffer of exactly that size, read unit by unit and looked up, gives what
// its cut must give. A unit that no longer fits in .debug_info is not read,
// without a report. An empty abbreviation table lacks the unit's first
// abbreviation; a longer cut leaves an entry whose missing bytes read as
// zeros, so what the DIEs become depends on the bytes, and the readers report
// it as a bad value or find nothing to report. A cut .debug_line is too small
// for a header, or too small for the program its header announces; each file
// reports it once.
TEST(DwarfTruncated, EveryPrefixGivesItsError) {
  for (const char *name : {"lines-v4.exe", "lines-v5.exe", "lines-v5-O2.exe"}) {
    opened o;
    ASSERT_TRUE(open_object(&o, fixture(name)));
    hook_guard guard;
    ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
    vek_dwarf_file *f = &o.state->main_file;
    // These two sections are brought in by hand to copy them whole; .debug_info is already there
    // from the load above.
    ASSERT_TRUE(dw_load_section(o.handle, vek_dwarf_section_names, DW_ROW_ABBREV, nullptr, 0, &f->abbrev,
                                &f->abbrev_size));
    ASSERT_TRUE(dw_load_section(o.handle, vek_dwarf_section_names, DW_ROW_LINE, nullptr, 0, &f->line, &f->line_size));
    // Copies, because the release below takes the section buffers with it and every cut is made
    // from the whole bytes.
    std::vector<unsigned char> info(f->info, f->info + f->info_size), abbrev(f->abbrev, f->abbrev + f->abbrev_size),
        line(f->line, f->line + f->line_size);
    _vek_dwarf2_release(o.handle, &o.state);
    // Pointers to members name the buffer and size fields to replace, so one loop body serves the
    // three sections and works on each newly loaded state.
    struct which {
      std::vector<unsigned char> *bytes;
      unsigned char *vek_dwarf_file::*buffer;
      uint64_t vek_dwarf_file::*size;
    };
    const which sections[] = {{&info, &vek_dwarf_file::info, &vek_dwarf_file::info_size},
                              {&abbrev, &vek_dwarf_file::abbrev, &vek_dwarf_file::abbrev_size},
                              {&line, &vek_dwarf_file::line, &vek_dwarf_file::line_size}};
    for (const which &w : sections) {
      // Starts at the empty section and stops one byte short of the whole one, which is not a cut.
      for (size_t n = 0; n < w.bytes->size(); ++n) {
        SCOPED_TRACE(std::string(name) + " section " + std::to_string(&w - sections) + " cut at " + std::to_string(n));
        // The checks after the run read both the collected messages and the thread's last error,
        // so what the previous cut left in either must go first.
        g_messages.clear();
        vek_thread_reset();
        // The former state was released at the end of the last round. Starting from null gives
        // each cut a state that has read no unit and reported nothing yet, which matters because
        // some messages come only once per file.
        o.state = nullptr;
        ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
        f = &o.state->main_file;
        // The swap has to come before any unit is read, since units and line tables are built from
        // these bytes. The free accepts a section that is not loaded yet, as its pointer is then
        // null.
        std::free(f->*w.buffer);
        // One byte more than the cut, set to zero below, keeps the rule that a loaded section is
        // followed by a zero byte. A cut of 0 is thus a one-byte allocation with a size of 0.
        auto *cut = static_cast<unsigned char *>(std::malloc(n + 1));
        std::memcpy(cut, w.bytes->data(), n);
        cut[n] = 0;
        f->*w.buffer = cut;
        f->*w.size = n;
        const char *file_name = nullptr;
        uint32_t l = 0;
        // The answer is not looked at here; the call matters for what it reads and reports on the
        // way by plain address.
        dw_find_line(o.handle, &o.state, 0x201200, &file_name, &l);
        for (vek_section_record * s = o.handle->first_section; s; s = s->next) {
          if (!(s->flags & VEK_SECF_CODE)) continue;
          const char *function = nullptr;
          // The second way in, by section and offset. Steps of 8 are enough to cross the functions
          // and keep the run short, as this repeats for every cut of every section.
          for (uint64_t off = 0; off < s->size; off += 8)
            _vek_dwarf2_nearest_line(o.handle, nullptr, nullptr, s, off, &file_name, &function, &l, nullptr,
                                     vek_dwarf_section_names, &o.state);
        }
        // Units whose tables no lookup needed are decoded now, so a cut .debug_line is met even
        // when no address above led to it.
        for (vek_dwarf_unit *u = f->units; u; u = u->next_unit) dw_unit_decode_on_demand(u);
        // Released before the checks: the messages and the error code live outside the state, and
        // nothing below needs the units.
        _vek_dwarf2_release(o.handle, &o.state);
        if (w.bytes == &info) {
          EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);
          EXPECT_EQ(g_messages, "");
        } else if (w.bytes == &abbrev && n == 0) {
          EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
          EXPECT_EQ(g_messages, "DWARF error: could not find abbrev number 1\n");
        } else if (w.bytes == &abbrev) {
          EXPECT_TRUE(vek_last_error() == VEK_ERR_NONE || vek_last_error() == VEK_ERR_BAD_VALUE)
              << vek_error_message(vek_last_error());
          for (const std::string &m : vek_test::split_lines(g_messages)) EXPECT_EQ(m.rfind("DWARF error: ", 0), 0u) << m;
        } else {
          EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
          // The announced length is read from the whole section, since a cut shorter than four
          // bytes no longer holds it. The expected report depends on it together with the cut.
          EXPECT_EQ(g_messages, dwarf_cuts::line_report(n, vek_read_le32(line.data())));
        }
        // One bad cut usually means many, so the test ends at the first instead of repeating the
        // failure for each remaining size.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, LineTables,
                         ::testing::Values(line_case{"lines-v2.exe", 2}, line_case{"lines-v3.exe", 3},
                                           line_case{"lines-v5-64.exe", 5}, line_case{"lines-v4.exe", 4}, line_case{"lines-v5.exe", 5},
                                           line_case{"lines-v4-64.exe", 4}, line_case{"lines-v5-z.exe", 5},
                                           line_case{"lines-v5-O2.exe", 5}),
                         vek_test::printed_name());

// A second load of an unchanged file must reuse what the first one read. The comparison is of
// buffer addresses, since equal bytes would not tell a reuse from a second read.
TEST(DwarfState, RevalidatesAndRebuilds) {
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("lines-v5.exe")));
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  vek_dwarf_reader_state *first = o.state;
  unsigned char *info = o.state->main_file.info;
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  EXPECT_EQ(o.state->main_file.info, info);
  // A moved section makes the state stale.
  o.handle->first_section->vma += 0x1000;
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  // The state object itself stays in place when its contents go stale, so a pointer kept by the
  // caller still points at the state in use.
  EXPECT_EQ(o.state, first);
  o.handle->first_section->vma -= 0x1000;
}

TEST(DwarfState, NoDebugInfoFailsEveryTime) {
  opened o;
  ASSERT_TRUE(open_object(&o, std::string(VEK_FIXTURE_DIR) + "/elf/x64.o"));
  EXPECT_FALSE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  // The failed load leaves a state behind all the same. The next call finds it and must still
  // fail, not take its presence for a successful load.
  ASSERT_NE(o.state, nullptr);
  EXPECT_FALSE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
}

TEST(DwarfState, SectionOffsetChecks) {
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("lines-v5.exe")));
  hook_guard guard;
  unsigned char *buf = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(dw_load_section(o.handle, vek_dwarf_section_names, DW_ROW_LINE, nullptr, 0, &buf, &size));
  ASSERT_GT(size, 0u);
  // The zero byte past the end is part of what loading promises: a string that runs to the end of
  // the section still ends.
  EXPECT_EQ(buf[size], 0);
  // Offsets run from 0 to size - 1, so the size itself is the first one refused. The section is
  // already loaded in `buf` here, which shows that the offset is checked on later calls too and
  // not just on the one that reads.
  EXPECT_FALSE(dw_load_section(o.handle, vek_dwarf_section_names, DW_ROW_LINE, nullptr, size, &buf, &size));
  EXPECT_EQ(g_messages, "DWARF error: offset (" + std::to_string(size) + ") greater than or equal to .debug_line size (" +
                            std::to_string(size) + ")\n");
  g_messages.clear();
  unsigned char *none = nullptr;
  uint64_t none_size = 0;
  // A section the object does not have is named in the report by its plain name.
  EXPECT_FALSE(dw_load_section(o.handle, vek_dwarf_section_names, DW_ROW_MACINFO, nullptr, 0, &none, &none_size));
  EXPECT_EQ(g_messages, "DWARF error: can't find .debug_macinfo section.\n");
  // A buffer loaded into a caller's own pointer, outside any state, is the caller's to free.
  std::free(buf);
}

TEST(DwarfSectionNames, EveryCompressedNameFollowsThePlainOne) {
  size_t rows = 0;
  // The row with a null plain name ends the table. Adding 1 to the plain name drops its dot, so
  // ".debug_info" is expected as ".zdebug_info".
  for (const vek_dwarf_section_name *n = vek_dwarf_section_names; n->plain_name; ++n, ++rows)
    EXPECT_EQ(std::string(n->compressed_name), std::string(".z") + (n->plain_name + 1));
  // The count ties the table to its row numbers: 27 named rows at indexes 0 to 26, then the
  // terminator at 27, checked below to have no compressed name either.
  EXPECT_EQ(rows, 27u);
  EXPECT_EQ(vek_dwarf_section_names[27].compressed_name, nullptr);
}

// A unit over a real handle for decoding hand-made bytes.
struct form_fixture {
  opened o;
  // Held by value and never passed through a load, so its sections are empty until a test or a
  // decoder fills them.
  vek_dwarf_reader_state state{};
  vek_dwarf_unit unit{};
  // Frees the trie only, which is null when no range was added. Sections, caches and cursors that
  // a test puts into the state are for that test to free. Members are destroyed after this body,
  // so the handle is still open here.
  ~form_fixture() { dw_trie_free(state.main_file.trie_root); }
  // Ties the unit, its file and the state together by pointers into this same struct, so the
  // fixture must stay where it is. Tests copy the unit freely: each copy still points at the one
  // shared state and file.
  bool setup() {
    if (!open_object(&o, fixture("lines-v5.exe"))) return false;
    state.section_names = vek_dwarf_section_names;
    state.main_file.handle = o.handle;
    unit.handle = o.handle;
    unit.state = &state;
    unit.file = &state.main_file;
    // A version 5 unit of the 32-bit format with 64-bit addresses: offset forms such as 0x0e take
    // 4 bytes and an address takes 8, which the hand-made byte counts below rely on.
    unit.version = 5;
    unit.addr_size = 8;
    unit.offset_size = 4;
    return true;
  }
};

TEST(DwarfForms, DecodeEdgeCases) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  hook_guard guard;
  vek_dwarf_attr attr{};
  // flag_present at the very end decodes; data1 there does not.
  unsigned char none[1] = {0};
  vek_reader r = vek_reader_make(none, 0, false);
  // The value 1 comes from the form alone, so an empty reader is enough; data1 needs a byte and
  // fails with a report.
  EXPECT_TRUE(dw_decode_form(&attr, 0x19, -1, &fx.unit, &r));
  EXPECT_EQ(attr.u.val, 1u);
  EXPECT_FALSE(dw_decode_form(&attr, 0x0b, -1, &fx.unit, &r));
  EXPECT_EQ(g_messages, "DWARF error: info pointer extends beyond end of attributes\n");
  // block2 longer than what is left: empty block, cursor at the end.
  unsigned char block[12] = {0xff, 0xff};
  r = vek_reader_make(block, sizeof block, false);
  // The length 0xffff stands against ten bytes left, yet the decode succeeds. A caller has to look
  // at the block's size, since the result does not tell a cut block from an empty one.
  EXPECT_TRUE(dw_decode_form(&attr, 0x03, -1, &fx.unit, &r));
  EXPECT_EQ(attr.u.blk->size, 0u);
  EXPECT_EQ(attr.u.blk->data, nullptr);
  EXPECT_TRUE(vek_reader_at_end(&r));
  // indirect naming implicit_const reads the value from the data.
  unsigned char indirect[] = {0x21, 0x7f};
  r = vek_reader_make(indirect, sizeof indirect, false);
  EXPECT_TRUE(dw_decode_form(&attr, 0x16, -1, &fx.unit, &r));
  // The recorded form is sdata, 0x0d, and not the 0x21 named in the data. The byte 0x7f has its
  // sign bit set, so as a signed LEB128 number it is -1.
  EXPECT_EQ(attr.form, 0x0du);
  EXPECT_EQ(attr.u.sval, -1);
  // strx without a base keeps its index; addrx without a base gives it.
  unsigned char idx[] = {0x05};
  r = vek_reader_make(idx, 1, false);
  EXPECT_TRUE(dw_decode_form(&attr, 0x25, -1, &fx.unit, &r));
  // With no offsets base known yet, the 5 is still an index and not a string. The flag tells later
  // code to resolve it and keeps it from being used as a pointer.
  EXPECT_TRUE(attr.string_pending);
  EXPECT_EQ(attr.u.val, 5u);
  r = vek_reader_make(idx, 1, false);
  EXPECT_TRUE(dw_decode_form(&attr, 0x29, -1, &fx.unit, &r));
  EXPECT_EQ(attr.u.val, 5u);
  // Unsupported forms are named in hex.
  for (uint32_t form : {0x1cu, 0x1du, 0x24u, 0x02u}) {
    g_messages.clear();
    r = vek_reader_make(idx, 1, false);
    EXPECT_FALSE(dw_decode_form(&attr, form, -1, &fx.unit, &r));
    char want[80];
    // The alternate hex format adds the 0x prefix without padding, so form 0x02 is named as 0x2.
    std::snprintf(want, sizeof want, "DWARF error: invalid or unhandled FORM value: %#x\n", form);
    EXPECT_EQ(g_messages, want);
  }
  // Three-byte values in both byte orders, short input padded with 0.
  unsigned char three[] = {1, 2, 3};
  r = vek_reader_make(three, 3, false);
  // The last argument of the reader picks the byte order: 1, 2, 3 gives 0x030201 when false and
  // 0x010203 when true.
  EXPECT_EQ(dw_read_u24(&r), 0x030201u);
  r = vek_reader_make(three, 3, true);
  EXPECT_EQ(dw_read_u24(&r), 0x010203u);
  // Only two of the three bytes are there; the missing top byte counts as 0, which leaves 0x0201.
  r = vek_reader_make(three, 2, false);
  EXPECT_EQ(dw_read_u24(&r), 0x0201u);
}

// Skipping a value reads what decoding it reads and says what decoding it
// says; only the value itself is not made.
struct skip_case {
  const char *name;
  uint32_t form;
  std::vector<unsigned char> bytes;
  // Turns on the address base as well as the string offsets base, so the addrx cases use it too.
  bool with_string_base;
};

void PrintTo(const skip_case &c, std::ostream *os) { *os << c.name; }

class DwarfSkipForms : public ::testing::TestWithParam<skip_case> {};

// Runs the same bytes through the skipper and the decoder, each with its own reader, and compares
// result, cursor, failure mark and messages. A skip that stopped elsewhere would make every later
// attribute of the DIE be read from the wrong place.
TEST_P(DwarfSkipForms, ReadsAndReportsAsDecoding) {
  const skip_case &c = GetParam();
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  // Both bases are 8, the size of the header in front of a version 5 table in the 32-bit format,
  // so index 0 would be the first entry after it.
  fx.unit.has_str_offsets_base = c.with_string_base;
  fx.unit.str_offsets_base = 8;
  fx.unit.has_addr_base = c.with_string_base;
  fx.unit.addr_base = 8;
  // Either way round, so that sections the first loads are loaded for the
  // second as well as not.
  for (bool skip_first : {true, false}) {
    // Slot 0 holds the skip and slot 1 the decode whichever ran first, so the comparisons below do
    // not depend on the order.
    struct outcome {
      bool ok;
      uint64_t off;
      bool failed;
      std::string messages;
    } got[2];
    for (int pass = 0; pass < 2; ++pass) {
      // True on pass 0 when skipping goes first and on pass 1 when it goes second. The state is
      // shared by both passes, so sections loaded by one are there for the next.
      const bool skipping = (pass == 0) == skip_first;
      hook_guard guard;
      vek_reader r = vek_reader_make(c.bytes.data(), c.bytes.size(), false);
      vek_dwarf_attr attr{};
      // The 7 is the implicit constant handed to both. Only implicit_const has a use for it: that
      // value lives in the abbreviation and takes no byte from the data.
      bool ok = skipping ? dw_skip_form(c.form, 7, &fx.unit, &r) : dw_decode_form(&attr, c.form, 7, &fx.unit, &r);
      got[skipping ? 0 : 1] = outcome{ok, r.off, r.failed, g_messages};
    }
    EXPECT_EQ(got[0].ok, got[1].ok) << c.name;
    EXPECT_EQ(got[0].off, got[1].off) << c.name;
    EXPECT_EQ(got[0].failed, got[1].failed) << c.name;
    EXPECT_EQ(got[0].messages, got[1].messages) << c.name;
  }
  // Decoding may have loaded string or address sections into the fixture's state, which the
  // fixture's destructor does not free.
  vek_dwarf_reader_state *slot = &fx.state;
  _vek_dwarf2_release(fx.o.handle, &slot);
}

// Spare bytes after a value show where the cursor stops: in udata_long the number is 0x80, 0x80,
// 0x01, so it must stand at 3 with the 9 unread. The short, cut and past-the-end cases make both
// sides run out or refuse in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfSkipForms,
    ::testing::Values(skip_case{"data1", 0x0b, {1, 2}, false}, skip_case{"data2", 0x05, {1, 2, 3}, false},
                      skip_case{"data4_short", 0x06, {1, 2, 3}, false},
                      skip_case{"data8", 0x07, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
                      skip_case{"data1_at_end", 0x0b, {}, false}, skip_case{"flag_present_at_end", 0x19, {}, false},
                      skip_case{"implicit_const", 0x21, {5}, false},
                      skip_case{"implicit_const_at_end", 0x21, {}, false},
                      skip_case{"udata_long", 0x0f, {0x80, 0x80, 0x01, 9}, false},
                      skip_case{"udata_cut", 0x0f, {0x80, 0x80}, false},
                      skip_case{"sdata", 0x0d, {0x7f, 1}, false}, skip_case{"sec_offset", 0x17, {1, 2, 3, 4, 5}, false},
                      skip_case{"ref_udata", 0x15, {0x81, 0x01}, false},
                      skip_case{"strx1_pending", 0x25, {3}, false}, skip_case{"strx1_with_base", 0x25, {3}, true},
                      skip_case{"strx_with_base", 0x1a, {0x83, 0x01}, true},
                      skip_case{"strx3_with_base", 0x27, {1, 0, 0}, true},
                      skip_case{"strx4_short", 0x28, {1, 0}, true}, skip_case{"addrx2_with_base", 0x2a, {1, 0}, true},
                      skip_case{"addrx_pending", 0x1b, {4}, false},
                      skip_case{"strp_inside", 0x0e, {1, 0, 0, 0}, false},
                      skip_case{"strp_zero", 0x0e, {0, 0, 0, 0}, false},
                      skip_case{"strp_past_end", 0x0e, {0xff, 0xff, 0xff, 0x7f}, false},
                      skip_case{"strp_short", 0x0e, {1, 0}, false},
                      skip_case{"line_strp_inside", 0x1f, {1, 0, 0, 0}, false},
                      skip_case{"line_strp_past_end", 0x1f, {0xff, 0xff, 0xff, 0x7f}, false},
                      skip_case{"string", 0x08, {'a', 'b', 0, 1}, false},
                      skip_case{"block1", 0x0a, {2, 1, 1, 9}, false}, skip_case{"exprloc_long", 0x18, {9, 1}, false},
                      skip_case{"indirect_data2", 0x16, {0x05, 1, 2}, false},
                      skip_case{"unknown_form", 0x02, {1}, false}),
    [](const ::testing::TestParamInfo<skip_case> &info) { return std::string(info.param.name); });

// A DIE whose values all go unused is passed over in one go when its
// abbreviation allows: to where passing value by value ends, or not at all
// (the cursor unmoved) when a value needs decoding to report or load.
struct die_skip_case {
  const char *name;
  // An implicit_const form is followed by its constant, so 0x3a, 0x21, 0x05 is one attribute of
  // three bytes.
  std::vector<unsigned char> specs;  // (attribute, form) pairs
  std::vector<unsigned char> values;
  // Whether the whole DIE may be passed in one go; false asks for a refusal that leaves the reader
  // as it was.
  bool passes;
};

void PrintTo(const die_skip_case &c, std::ostream *os) { *os << c.name; }

class DwarfSkipDies : public ::testing::TestWithParam<die_skip_case> {};

// Builds a one-entry abbreviation table from the case, finds the end of the values by skipping
// them one at a time, then checks that the single step ends at the same place or does not move at
// all.
TEST_P(DwarfSkipDies, EndsWhereValueByValueEnds) {
  const die_skip_case &c = GetParam();
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_file *f = &fx.state.main_file;
  // Code 1, tag 0x05, no children. The zeros added after the attributes are the pair that ends the
  // list and the code that ends the table.
  std::vector<unsigned char> table = {1, 0x05, 0};
  table.insert(table.end(), c.specs.begin(), c.specs.end());
  table.insert(table.end(), {0, 0, 0});
  f->abbrev = static_cast<unsigned char *>(std::malloc(table.size() + 1));
  std::memcpy(f->abbrev, table.data(), table.size());
  f->abbrev_size = table.size();
  vek_dwarf_reader_state *slot = nullptr;
  // The fixture's own state has no abbreviation cache, as a load makes it. This second state is
  // loaded only to take its cache.
  ASSERT_TRUE(_vek_dwarf2_load(fx.o.handle, nullptr, vek_dwarf_section_names, nullptr, &slot, false));
  f->abbrev_cache = slot->main_file.abbrev_cache;
  // The cache now belongs to the fixture's file alone. Left in both states, it would be released
  // twice at the end.
  slot->main_file.abbrev_cache = nullptr;
  vek_dwarf_abbrev **t = dw_read_abbrevs(fx.o.handle, 0, &fx.state, f);
  ASSERT_NE(t, nullptr);
  const vek_dwarf_abbrev *a = dw_lookup_abbrev(t, 1);
  ASSERT_NE(a, nullptr);
  hook_guard guard;
  vek_reader by_value = vek_reader_make(c.values.data(), c.values.size(), false);
  bool ok = true;
  for (uint32_t i = 0; i < a->attr_count && ok; ++i)
    ok = dw_skip_form(a->attrs[i].form, a->attrs[i].implicit_value, &fx.unit, &by_value);
  // Skipping value by value may report, as for a form it must load a section for; the check after
  // the single step is about that step alone.
  g_messages.clear();
  vek_reader at_once = vek_reader_make(c.values.data(), c.values.size(), false);
  EXPECT_EQ(dw_skip_plain_die(a, &fx.unit, &at_once), c.passes);
  EXPECT_EQ(g_messages, "");
  // When the single step passes, the slow way must have succeeded too, and both must have used the
  // same number of bytes.
  if (c.passes) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(at_once.off, by_value.off);
  } else {
    // The caller falls back to reading value by value from this same reader, so a refusal may
    // neither move the cursor nor mark it failed.
    EXPECT_EQ(at_once.off, 0u);
    EXPECT_FALSE(at_once.failed);
  }
  std::free(f->abbrev);
  // Cleared so that the release of the fixture's state does not meet the buffer just freed.
  f->abbrev = nullptr;
  _vek_dwarf2_release(fx.o.handle, &slot);
  vek_dwarf_reader_state *own = &fx.state;
  _vek_dwarf2_release(fx.o.handle, &own);
}

// Each passing case has a byte left over. In "fixed", a 4-byte reference, one data byte and a flag
// without data use 5 of 6 bytes; "fixed_to_the_end" uses all 4 of its 4 and is refused, although
// value by value it could be read. The "strp_decodes" case is refused because that form has to
// look into the string section.
INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfSkipDies,
    ::testing::Values(
        die_skip_case{"fixed", {0x49, 0x13, 0x3b, 0x0b, 0x3f, 0x19}, {1, 2, 3, 4, 5, 9}, true},
        die_skip_case{"fixed_to_the_end", {0x49, 0x13}, {1, 2, 3, 4}, false},
        die_skip_case{"leb_and_exprloc", {0x02, 0x18, 0x1c, 0x0f, 0x49, 0x13}, {2, 0x91, 0x10, 0x81, 0x01, 1, 2, 3, 4, 0},
                      true},
        die_skip_case{"empty_exprloc", {0x02, 0x18, 0x3b, 0x0b}, {0, 7, 0}, true},
        die_skip_case{"exprloc_past_the_end", {0x02, 0x18, 0x3b, 0x0b}, {9, 1, 2}, false},
        die_skip_case{"block1_and_data16",
                      {0x02, 0x0a, 0x1c, 0x1e},
                      {1, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0},
                      true},
        die_skip_case{"block2_past_the_end", {0x02, 0x03, 0x3b, 0x0b}, {0x10, 0, 1}, false},
        die_skip_case{"inline_string", {0x03, 0x08, 0x3b, 0x0b}, {'a', 'b', 0, 4, 0}, true},
        die_skip_case{"string_without_end", {0x3b, 0x0b, 0x03, 0x08}, {4, 'a', 'b'}, false},
        die_skip_case{"addr_and_pending_index", {0x11, 0x01, 0x03, 0x25, 0x11, 0x1b}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x81, 0x01, 0},
                      true},
        die_skip_case{"implicit_const_at_the_end", {0x3b, 0x0b, 0x3a, 0x21, 0x05}, {4}, false},
        die_skip_case{"strp_decodes", {0x03, 0x0e, 0x3b, 0x0b}, {1, 0, 0, 0, 4, 0}, false}),
    [](const ::testing::TestParamInfo<die_skip_case> &info) { return std::string(info.param.name); });

TEST(DwarfForms, ClassesAndLanguages) {
  EXPECT_TRUE(dw_form_is_integer(0x21));
  // 0x1f20 and 0x1f21 are the GNU forms that refer to an alternate file, one as a reference and
  // one as a string, so neighbouring numbers fall into different classes.
  EXPECT_TRUE(dw_form_is_integer(0x1f20));
  EXPECT_FALSE(dw_form_is_integer(0x08));
  EXPECT_TRUE(dw_form_is_string(0x1f21));
  EXPECT_TRUE(dw_form_is_string(0x27));
  EXPECT_FALSE(dw_form_is_string(0x0b));
  // The codes are those of the DWARF standard: C99 asks for no name style, while C++14, Rust and D
  // each get their own. The unassigned 0x1234 gets 0x100 and not 0, so an unknown language is not
  // treated like C.
  EXPECT_EQ(dw_language_name_style(0x000c), 0u);
  EXPECT_EQ(dw_language_name_style(0x0021), 0x4000u);
  EXPECT_EQ(dw_language_name_style(0x001c), 0x20000u);
  EXPECT_EQ(dw_language_name_style(0x0013), 0x10000u);
  EXPECT_EQ(dw_language_name_style(0x1234), 0x100u);
}

TEST(DwarfAbbrevs, BackToBackTablesAndCache) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_file *f = &fx.state.main_file;
  f->abbrev_cache = nullptr;
  // Two tables: {1, 2} then {1}; the first read stops at the repeated 1.
  static const unsigned char bytes[] = {1, 0x11, 1, 0x03, 0x08, 0, 0,           //
                                        2, 0x2e, 0, 0x3a, 0x21, 0x7e, 0, 0,     //
                                        1, 0x24, 0, 0x0b, 0x0b, 0, 0, 0};
  f->abbrev = static_cast<unsigned char *>(std::malloc(sizeof bytes + 1));
  std::memcpy(f->abbrev, bytes, sizeof bytes);
  f->abbrev_size = sizeof bytes;
  vek_dwarf_reader_state *slot = nullptr;
  ASSERT_TRUE(_vek_dwarf2_load(fx.o.handle, nullptr, vek_dwarf_section_names, nullptr, &slot, false));
  // Borrowed from the loaded state, since the hand-made one has no cache; both point at it until
  // it is handed back below.
  f->abbrev_cache = slot->main_file.abbrev_cache;
  vek_dwarf_abbrev **t = dw_read_abbrevs(fx.o.handle, 0, &fx.state, f);
  ASSERT_NE(t, nullptr);
  const vek_dwarf_abbrev *one = dw_lookup_abbrev(t, 1);
  const vek_dwarf_abbrev *two = dw_lookup_abbrev(t, 2);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->tag, 0x11u);
  EXPECT_TRUE(one->has_children);
  EXPECT_EQ(two->attr_count, 1u);
  // The byte 0x7e is a signed LEB128 number: 126 - 128 gives -2. It must be taken from the table
  // here, or the rest of the entry would be read out of step.
  EXPECT_EQ(two->attrs[0].implicit_value, -2);
  // A second read at the same offset gives the same table by address, so units that share
  // abbreviations share one copy.
  EXPECT_EQ(dw_read_abbrevs(fx.o.handle, 0, &fx.state, f), t);
  // The first entry takes 7 bytes and the second 8, so the next table starts at 15. No zero code
  // separates the two tables, and only the repeated code 1 ends the first.
  vek_dwarf_abbrev **second = dw_read_abbrevs(fx.o.handle, 15, &fx.state, f);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(dw_lookup_abbrev(second, 1)->tag, 0x24u);
  // Code 2 belongs to the table before; a lookup that found it here would mean the two had been
  // run together.
  EXPECT_EQ(dw_lookup_abbrev(second, 2), nullptr);
  std::free(f->abbrev);
  f->abbrev = nullptr;
  // The cache goes back to the loaded state, whose release frees it, and the fixture's pointer is
  // cleared so that it has one owner again.
  slot->main_file.abbrev_cache = f->abbrev_cache;
  f->abbrev_cache = nullptr;
  _vek_dwarf2_release(fx.o.handle, &slot);
}

TEST(DwarfLineRows, OutOfOrderRowsAndSequenceOverlaps) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_line_table table{};
  table.owner = fx.o.handle;
  // Arguments used here are the address, the file, the line, the discriminator next to last, and a
  // final flag that ends the sequence at that address. The rows come as 0x30, 0x10, 0x20, 0x20 and
  // must be put in address order.
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x30, 0, "a.c", 3, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x10, 0, "a.c", 1, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x20, 0, "a.c", 2, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x20, 0, "a.c", 22, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x40, 0, "a.c", 4, 0, 0, true));
  // A second sequence starting inside the first and running past it, and a
  // third nested in the first.
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x38, 0, "b.c", 7, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x50, 0, "b.c", 8, 0, 0, true));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x12, 0, "c.c", 9, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x18, 0, "c.c", 9, 0, 0, true));
  ASSERT_TRUE(dw_sort_sequences(&table));
  // Three sequences went in. The one at 0x12..0x18 lies inside the first and is dropped; the one
  // at 0x38..0x50 overlaps its end and is cut to start at 0x40.
  EXPECT_EQ(table.sequence_count, 2u);
  struct probe {
    uint64_t address;
    bool found;
    uint32_t line;
  };
  const probe probes[] = {{0x10, true, 1}, {0x1f, true, 1}, {0x20, true, 2}, {0x2f, true, 2}, {0x30, true, 3},
                          {0x3f, true, 3}, {0x40, true, 7}, {0x48, true, 7}, {0x50, false, 0}, {0x8, false, 0}};
  for (const probe &p : probes) {
    const char *name = nullptr;
    uint32_t line = 0, disc = 0;
    bool found = dw_line_table_lookup(&table, p.address, &name, &line, &disc);
    EXPECT_EQ(found, p.found) << std::hex << p.address;
    if (found) EXPECT_EQ(line, p.line) << std::hex << p.address;
  }
  dw_line_table_free(&table);
}

// Rows that come in descending order fill a sequence from its bottom, past
// any initial room; a sequence spanning more than 4 GiB keeps its full
// addresses.
TEST(DwarfLineRows, LongDescendingAndWideSequences) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_line_table table{};
  table.owner = fx.o.handle;
  const uint32_t n = 5000;
  // Counts down from 4999 to 0: the test happens before the decrement, so the unsigned index does
  // not wrap inside the body. Row i covers four bytes from 0x1000 + 4 * i and has line i + 1.
  for (uint32_t i = n; i-- > 0;)
    ASSERT_TRUE(dw_line_table_add_row(&table, 0x1000 + 4 * i, 0, i % 2 ? "odd.c" : "even.c", i + 1, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x1000 + 4 * n, 0, "even.c", 0, 0, 0, true));
  // The rows lie 0x20 << 32 apart, so their distance from the start of the sequence does not fit
  // in 32 bits. Stored too narrowly, the second row would fall onto the first.
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x10ull << 32, 0, "wide.c", 7, 0, 3, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x30ull << 32, 0, "wide.c", 8, 0, 0, false));
  ASSERT_TRUE(dw_line_table_add_row(&table, 0x40ull << 32, 0, "wide.c", 9, 0, 0, true));
  ASSERT_TRUE(dw_sort_sequences(&table));
  ASSERT_EQ(table.sequence_count, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    const char *name = nullptr;
    uint32_t line = 0, disc = 0;
    // The last of the four bytes of each row, which has to fall back to the row below it and not
    // reach the next one.
    ASSERT_TRUE(dw_line_table_lookup(&table, 0x1000 + 4 * i + 3, &name, &line, &disc)) << i;
    EXPECT_EQ(line, i + 1);
    EXPECT_STREQ(name, i % 2 ? "odd.c" : "even.c");
  }
  const char *name = nullptr;
  uint32_t line = 0, disc = 0;
  EXPECT_FALSE(dw_line_table_lookup(&table, 0x1000 + 4 * n, &name, &line, &disc));
  ASSERT_TRUE(dw_line_table_lookup(&table, (0x30ull << 32) - 1, &name, &line, &disc));
  EXPECT_EQ(line, 7u);
  EXPECT_EQ(disc, 3u);
  ASSERT_TRUE(dw_line_table_lookup(&table, 0x30ull << 32, &name, &line, &disc));
  EXPECT_EQ(line, 8u);
  EXPECT_STREQ(name, "wide.c");
  EXPECT_FALSE(dw_line_table_lookup(&table, 0x40ull << 32, &name, &line, &disc));
  dw_line_table_free(&table);
}

// Lookups in any order give what a lookup into a fresh table gives: the
// table's cursor only speeds up lookups that follow each other.
TEST(DwarfLineRows, LookupsInAnyOrderAgree) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  // A fixed seed makes the table and the shuffled order the same on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(1818);
  vek_dwarf_line_table table{};
  table.owner = fx.o.handle;
  const char *files[] = {"a.c", "b.h", "c.h"};
  uint64_t address = 0x4000;
  for (int seq = 0; seq < 30; ++seq) {
    // About one sequence in three starts after a gap of 0x10 to 0x4f bytes; the others start right
    // where the last one ended, so both holes and touching sequences are met.
    address += rng() % 3 == 0 ? 0x10 + rng() % 0x40 : 0;
    const int rows = 1 + static_cast<int>(rng() % 25);
    // Half the rows keep the line of the row before, as rows that differ
    // only in their column do.
    uint32_t line = 0;
    for (int i = 0; i < rows; ++i) {
      // The zero start forces a line for the first row; later rows draw a new one about half the
      // time.
      if (line == 0 || rng() % 2) line = 1 + static_cast<uint32_t>(rng() % 500);
      ASSERT_TRUE(dw_line_table_add_row(&table, address, 0, files[rng() % 4 ? 0 : 1 + rng() % 2], line, 0,
                                        rng() % 4 == 0 ? 1 + static_cast<uint32_t>(rng() % 3) : 0, false));
      // At least 1, so no two rows of a sequence share an address and the end lies above the last
      // row.
      address += 1 + rng() % 9;
    }
    ASSERT_TRUE(dw_line_table_add_row(&table, address, 0, files[0], 0, 0, 0, true));
  }
  ASSERT_TRUE(dw_sort_sequences(&table));
  struct answer {
    bool found;
    const char *name;
    uint32_t line;
    uint32_t discriminator;
    bool operator==(const answer &o) const {
      // Names may be equal as pointers or as text, and null equals only null. Comparing pointers
      // alone would tie the test to where the names are stored.
      return found == o.found && (name == o.name || (name && o.name && std::strcmp(name, o.name) == 0)) &&
             line == o.line && discriminator == o.discriminator;
    }
  };
  auto ask = [&table](uint64_t a) {
    answer got{false, nullptr, 0, 0};
    got.found = dw_line_table_lookup(&table, a, &got.name, &got.line, &got.discriminator);
    return got;
  };
  std::vector<uint64_t> order;
  // Starts 0x10 below the first row and ends 0x10 past the end of the last sequence, so misses on
  // both sides are asked as well.
  for (uint64_t a = 0x3ff0; a <= address + 0x10; ++a) order.push_back(a);
  std::vector<answer> fresh;
  for (uint64_t a : order) {
    // Clearing the cursor and the remembered answer range before each question makes the table
    // forget the last lookup, so these answers come from the full search and serve as the
    // reference.
    table.cursor_sequence = table.cursor_row = table.cursor_run = table.cursor_discriminator = 0;
    table.answer_low = table.answer_high = 0;
    fresh.push_back(ask(a));
  }
  size_t found = 0;
  for (const answer &f : fresh) found += f.found;
  // With more misses than hits the later comparisons would say little, so most addresses must have
  // a line.
  EXPECT_GT(found, order.size() / 2);
  for (const char *how : {"upwards", "downwards", "at random"}) {
    std::vector<size_t> at(order.size());
    for (size_t i = 0; i < at.size(); ++i) at[i] = i;
    if (std::string(how) == "downwards") std::reverse(at.begin(), at.end());
    if (std::string(how) == "at random") std::shuffle(at.begin(), at.end(), rng);
    // Nothing is cleared here: the cursor carries over from one question to the next and from one
    // order to the next, which is where a stale cursor would show.
    for (size_t i : at) EXPECT_TRUE(ask(order[i]) == fresh[i]) << how << " " << std::hex << order[i];
  }
  dw_line_table_free(&table);
}

// The search from a hint counts what a plain search counts, whatever the
// hint.
TEST(DwarfSearch, HintedCountMatchesUpperBound) {
  const std::vector<uint64_t> keys = {2, 4, 4, 4, 7, 9, 9, 12, 15, 15, 20};
  // Uses the first n keys only, from none to all, so an empty table and runs of equal keys cut in
  // the middle are covered.
  for (size_t n = 0; n <= keys.size(); ++n)
    for (uint64_t key = 0; key <= 22; ++key) {
      // For n = 5 and key 4 the keys are 2, 4, 4, 4, 7 and the count is 4: equal keys are counted,
      // not only smaller ones.
      const uint64_t want = static_cast<uint64_t>(std::upper_bound(keys.begin(), keys.begin() + n, key) - keys.begin());
      // Hints go two past the end, since a remembered position may be larger than the table now
      // searched.
      for (uint64_t hint = 0; hint <= n + 2; ++hint)
        EXPECT_EQ(dw_count_at_or_below(n, hint, key, [&keys](uint64_t i) { return keys[i]; }), want)
            << "n " << n << " key " << key << " hint " << hint;
    }
}

TEST(DwarfLineRows, FileNames) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  const char *dirs[] = {"inc", "/abs"};
  // The second field is the directory number. Zero means the compilation directory and 1 the first
  // entry of `dirs`, so file 2, "b.h" in directory 1, becomes /build/inc/b.h.
  vek_dwarf_file_entry files[] = {{"a.c", 0, 0, 0}, {"b.h", 1, 0, 0}, {"c.h", 2, 0, 0}, {"/x/d.c", 1, 0, 0},
                                  {nullptr, 0, 0, 0}};
  vek_dwarf_line_table t{};
  t.owner = fx.o.handle;
  t.dirs = dirs;
  t.dir_count = 2;
  t.files = files;
  t.file_count = 5;
  t.comp_dir = "/build";
  struct name_case {
    uint64_t number;
    const char *want;
  };
  // An absolute directory drops the compilation directory, as for file 3, and an absolute name
  // drops both, as for file 4. File 0 does not exist in this numbering and file 5 has no name, so
  // both give the placeholder.
  const name_case cases[] = {{0, "<unknown>"},   {1, "/build/a.c"}, {2, "/build/inc/b.h"},
                             {3, "/abs/c.h"},    {4, "/x/d.c"},     {5, "<unknown>"}};
  for (const name_case &c : cases) {
    char *n = dw_line_table_file_name(&t, c.number);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, c.want);
    // Each name is a new allocation owned by the caller, the "<unknown>" placeholder included.
    std::free(n);
  }
  hook_guard guard;
  // Number 9 is past the 5 entries. The caller still gets a name it can print and free, and the
  // report tells that the table is damaged.
  char *bad = dw_line_table_file_name(&t, 9);
  EXPECT_STREQ(bad, "<unknown>");
  std::free(bad);
  EXPECT_EQ(g_messages, "DWARF error: mangled line number section (bad file number)\n");
}

// Line programs made by hand in a .debug_line buffer.
struct program_case {
  const char *name;
  std::vector<unsigned char> bytes;
  const char *message;
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class BadLinePrograms : public ::testing::TestWithParam<program_case> {};

// Puts the bytes where a loaded .debug_line would be, so the decoder reads them in place of the
// fixture file's own section. The unit's line offset is 0, so decoding starts at the first byte.
TEST_P(BadLinePrograms, Message) {
  const program_case &c = GetParam();
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_file *f = &fx.state.main_file;
  f->line = static_cast<unsigned char *>(std::malloc(c.bytes.size() + 1));
  std::memcpy(f->line, c.bytes.data(), c.bytes.size());
  f->line_size = c.bytes.size();
  hook_guard guard;
  EXPECT_EQ(dw_decode_line_program(&fx.unit), nullptr);
  EXPECT_EQ(g_messages, std::string(c.message) + "\n");
  std::free(f->line);
  f->line = nullptr;
}

// Fills up with zeros to n bytes, so a header can be written down to its last interesting field. A
// vector longer than n would be cut.
std::vector<unsigned char> pad(std::vector<unsigned char> v, size_t n) {
  v.resize(n, 0);
  return v;
}

// The length field does not count itself: 20 bytes leave 16, so 0x10 fits exactly and 0x40 is too
// big. In "prologue" the length 8 leaves 2 bytes after the version and header length. In "opcodes"
// the length 14 leaves 2 bytes for the 199 lengths that an opcode base of 200 calls for.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLinePrograms,
    ::testing::Values(
        program_case{"small", {1, 2, 3}, "DWARF error: line info section is too small (3)"},
        program_case{"bigger", pad({0x40, 0, 0, 0, 2, 0}, 20),
                     "DWARF error: line info data is bigger (0x40) than the space remaining in the section (0x10)"},
        program_case{"version", pad({0x10, 0, 0, 0, 6, 0}, 20), "DWARF error: unhandled .debug_line version 6"},
        program_case{"prologue", pad({0x08, 0, 0, 0, 4, 0}, 20), "DWARF error: ran out of room reading prologue"},
        program_case{"maxops", pad({0x10, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 0}, 20),
                     "DWARF error: invalid maximum operations per instruction"},
        program_case{"segment", pad({0x10, 0, 0, 0, 5, 0, 8, 1}, 20),
                     "DWARF error: line info unsupported segment selector size 1"},
        program_case{"opcodes", pad({0x0e, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 1, 1, 0xfb, 14, 200}, 20),
                     "DWARF error: ran out of room reading opcodes"}),
    [](const ::testing::TestParamInfo<program_case> &info) { return std::string(info.param.name); });

TEST(DwarfTrie, SplitsAndMerges) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_unit units[17] = {};
  for (int i = 0; i < 17; ++i) {
    units[i] = fx.unit;
    // The shift puts the unit number in the top address byte as 4 * i, so each range falls under
    // its own child of the root.
    uint64_t low = static_cast<uint64_t>(i) << 58;
    ASSERT_TRUE(dw_range_add(&units[i], &units[i].arange, low + 0x100, low + 0x200));
  }
  // A room of 0 marks an interior node. Seventeen entries were too many for one leaf, so the root
  // must have been split.
  EXPECT_EQ(fx.state.main_file.trie_root->room, 0u);
  for (int i = 0; i < 17; ++i) {
    uint64_t a = (static_cast<uint64_t>(i) << 58) + 0x180;
    vek_dwarf_unit *seen = nullptr;
    dw_trie_visit(fx.state.main_file.trie_root, a,
                  [](const vek_dwarf_trie_entry *e, void *d) {
                    *static_cast<vek_dwarf_unit **>(d) = e->unit;
                    return true;
                  },
                  &seen);
    EXPECT_EQ(seen, &units[i]);
  }
  // Touching ranges merge; empty and reversed ranges change nothing.
  vek_dwarf_unit u = fx.unit;
  // The old trie is freed and its root cleared before a new one is started; the fixture's
  // destructor frees the second.
  dw_trie_free(fx.state.main_file.trie_root);
  fx.state.main_file.trie_root = nullptr;
  ASSERT_TRUE(dw_range_add(&u, &u.arange, 0x100, 0x200));
  ASSERT_TRUE(dw_range_add(&u, &u.arange, 0x200, 0x300));
  // Empty and reversed ranges are accepted and ignored, not refused, so one such entry in a range
  // list does not end the reading of the list.
  ASSERT_TRUE(dw_range_add(&u, &u.arange, 0x500, 0x500));
  ASSERT_TRUE(dw_range_add(&u, &u.arange, 0x900, 0x800));
  EXPECT_EQ(u.arange.low, 0x100u);
  EXPECT_EQ(u.arange.high, 0x300u);
  EXPECT_EQ(u.arange.next, nullptr);
  auto *leaf = reinterpret_cast<vek_dwarf_trie_leaf *>(fx.state.main_file.trie_root);
  // The room tells the two node kinds apart and must be checked before the node is read as a leaf.
  ASSERT_NE(leaf->room, 0u);
  // The touching range widened the entry that was there; a second entry for the same unit would
  // make the leaf fill up sooner.
  EXPECT_EQ(leaf->used, 1u);
  EXPECT_EQ(leaf->entries[0].high, 0x300u);
}

// A leaf whose entries all cover its whole span cannot split: it doubles
// its room and keeps every entry.
TEST(DwarfTrie, FullLeafThatCannotSplitGrows) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  // Sized once and not changed afterwards, as the trie keeps pointers to the units.
  std::vector<vek_dwarf_unit> units(40, fx.unit);
  for (vek_dwarf_unit &u : units) ASSERT_TRUE(dw_range_add(&u, &u.arange, 0, ~uint64_t{0}));
  // The root splits once (its entries stop short of the last address); the
  // child of the low addresses is covered whole by every entry.
  const vek_dwarf_trie_node *root = fx.state.main_file.trie_root;
  // Child 0 holds the addresses whose top byte is 0, all of them inside every unit's range.
  ASSERT_EQ(root->room, 0u);
  auto *leaf = reinterpret_cast<const vek_dwarf_trie_leaf *>(
      reinterpret_cast<const vek_dwarf_trie_interior *>(root)->children[0]);
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(leaf->room, 0u);
  EXPECT_EQ(leaf->used, 40u);
  // Room grows by doubling: 40 entries do not fit in 32, so it ends at 64.
  EXPECT_EQ(leaf->room, 64u);
  EXPECT_GE(leaf->capacity, leaf->used);
  std::vector<vek_dwarf_unit *> seen;
  dw_trie_visit(fx.state.main_file.trie_root, 0x1234,
                [](const vek_dwarf_trie_entry *e, void *d) {
                  static_cast<std::vector<vek_dwarf_unit *> *>(d)->push_back(e->unit);
                  // False keeps the walk going, so every entry at the address is collected.
                  return false;
                },
                &seen);
  ASSERT_EQ(seen.size(), units.size());
  // Growing keeps the entries in the order they were added.
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(seen[i], &units[i]);
}

// The units a fresh walk of the trie meets at address, each once, in leaf
// order.
std::vector<vek_dwarf_unit *> units_at(const vek_dwarf_trie_node *root, uint64_t address) {
  std::vector<vek_dwarf_unit *> seen;
  dw_trie_visit(root, address,
                [](const vek_dwarf_trie_entry *e, void *d) {
                  auto *v = static_cast<std::vector<vek_dwarf_unit *> *>(d);
                  // A unit can have several entries covering one address, so it is listed at its
                  // first place only.
                  if (std::find(v->begin(), v->end(), e->unit) == v->end()) v->push_back(e->unit);
                  return false;
                },
                &seen);
  return seen;
}

// A range that ends at the end of a 256-byte bucket of the deepest interior
// level (its bytes are children of one node) reaches the bucket's last byte.
struct bucket_end_case {
  const char *name;
  // The high end is excluded: 0x10ff to 0x1100 is a single byte.
  uint64_t low, high;
};

void PrintTo(const bucket_end_case &c, std::ostream *os) { *os << c.name; }

class DwarfTrieBucketEnd : public ::testing::TestWithParam<bucket_end_case> {};

TEST_P(DwarfTrieBucketEnd, LastByteFindsItsUnit) {
  const bucket_end_case &p = GetParam();
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  vek_dwarf_file *file = &fx.state.main_file;
  // Seventeen small ranges in one bucket split the trie down to an interior
  // node whose children are single addresses.
  std::vector<vek_dwarf_unit> fillers(17, fx.unit);
  for (size_t i = 0; i < fillers.size(); ++i) {
    // The lows run from 0x1000 to 0x1080 and the last range ends at 0x1084, clear of the ranges
    // under test, which start at 0x10f0 or later. Any unit other than the one added would
    // therefore be a wrong answer.
    uint64_t low = 0x1000 + 8 * i;
    ASSERT_TRUE(dw_range_add(&fillers[i], &fillers[i].arange, low, low + 4));
  }
  const vek_dwarf_trie_node *node = file->trie_root;
  for (int depth = 0; depth < 8; ++depth) {
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->room, 0u) << "level " << depth;
    // Each level uses the next 8 bits from the top, the shift going from 56 down to 0. For 0x1000
    // that is child 0 six times, then 0x10, then 0x00.
    unsigned child = (uint64_t{0x1000} >> (56 - 8 * depth)) & 0xff;
    node = reinterpret_cast<const vek_dwarf_trie_interior *>(node)->children[child];
  }
  vek_dwarf_unit unit = fx.unit;
  ASSERT_TRUE(dw_range_add(&unit, &unit.arange, p.low, p.high));
  // Each byte is asked twice, by a fresh walk and through the cursor, because the two could
  // disagree about where a range ends.
  for (uint64_t at = p.low; at < p.high; ++at) {
    EXPECT_EQ(units_at(file->trie_root, at), std::vector<vek_dwarf_unit *>{&unit}) << std::hex << at;
    ASSERT_TRUE(dw_trie_cursor_seek(file, at));
    EXPECT_EQ(std::vector<vek_dwarf_unit *>(file->trie_cursor.units, file->trie_cursor.units + file->trie_cursor.count),
              std::vector<vek_dwarf_unit *>{&unit})
        << std::hex << at;
  }
  EXPECT_TRUE(units_at(file->trie_root, p.high).empty());
  // The list of units belongs to the cursor, which the fixture's destructor does not free.
  dw_trie_cursor_free(&file->trie_cursor);
}

INSTANTIATE_TEST_SUITE_P(Ranges, DwarfTrieBucketEnd,
                         ::testing::Values(bucket_end_case{"LastByteOnly", 0x10ff, 0x1100},
                                           bucket_end_case{"TailOfTheBucket", 0x10f0, 0x1100},
                                           bucket_end_case{"IntoTheNextBucket", 0x10f0, 0x1110}),
                         [](const ::testing::TestParamInfo<bucket_end_case> &info) {
                           return std::string(info.param.name);
                         });

// Every address of the span a cursor answers for meets the cursor's units
// in the cursor's order, whatever the ranges (overlapping, nested, across
// leaf and node boundaries) and however the trie changed in between.
TEST(DwarfTrie, CursorSpanMeetsTheSameUnits) {
  form_fixture fx;
  ASSERT_TRUE(fx.setup());
  std::mt19937_64 rng(18);
  std::vector<vek_dwarf_unit> units(12, fx.unit);
  vek_dwarf_file *file = &fx.state.main_file;
  uint64_t previous_generation = file->trie_generation;
  for (int round = 0; round < 400; ++round) {
    // Twelve units share 400 ranges, so a unit collects many of them and new ranges often overlap
    // or touch its own.
    vek_dwarf_unit &u = units[rng() % units.size()];
    uint64_t low = 0x10000 + rng() % 0x3000, length = 1 + rng() % (rng() % 4 == 0 ? 0x800 : 0x30);
    ASSERT_TRUE(dw_range_add(&u, &u.arange, low, low + length));
    // Every added range changes the generation, even one that the unit already covers. A cursor
    // filled before the change can then be told from a current one.
    EXPECT_NE(file->trie_generation, previous_generation);
    previous_generation = file->trie_generation;
    for (int probe = 0; probe < 8; ++probe) {
      // Probes run from 0xffc0 to 0x138bf, while the ranges stay within 0x10000 to 0x137ff, so
      // addresses outside every range are asked as well.
      uint64_t address = 0x10000 - 0x40 + rng() % 0x3900;
      ASSERT_TRUE(dw_trie_cursor_seek(file, address));
      const vek_dwarf_trie_cursor &c = file->trie_cursor;
      // Both ends of the cursor's span are included, unlike the half-open ranges of the units.
      ASSERT_LE(c.low, address);
      ASSERT_GE(c.last, address);
      // A copy, since the seeks below may fill the cursor's own list again.
      std::vector<vek_dwarf_unit *> listed(c.units, c.units + c.count);
      for (uint64_t at : {address, c.low, c.last, c.low + (c.last - c.low) / 2}) {
        EXPECT_EQ(units_at(file->trie_root, at), listed) << std::hex << at << " in " << c.low << ".." << c.last;
        // A seek inside the span keeps it.
        ASSERT_TRUE(dw_trie_cursor_seek(file, at));
        EXPECT_EQ(file->trie_cursor.low, c.low);
      }
      // The address just below the span needs a new one, and the units there are taken from a
      // fresh walk first. A span starting at 0 has no address below it.
      if (c.low > 0) {
        std::vector<vek_dwarf_unit *> before = units_at(file->trie_root, c.low - 1);
        ASSERT_TRUE(dw_trie_cursor_seek(file, c.low - 1));
        EXPECT_EQ(std::vector<vek_dwarf_unit *>(file->trie_cursor.units, file->trie_cursor.units + file->trie_cursor.count),
                  before);
      }
    }
  }
  dw_trie_cursor_free(&file->trie_cursor);
}

}  // namespace

namespace {

// A stripped program finds its lines in the debug file its .gnu_debuglink
// names, and none when the CRC does not match.
TEST(DwarfDebugLink, LinesFromTheSeparateFile) {
  std::string rows = run("llvm-dwarfdump --debug-line " + fixture("lines.debug"));
  size_t pos = rows.find("\n0x");
  ASSERT_NE(pos, std::string::npos);
  char *end = nullptr;
  uint64_t address = std::strtoull(rows.c_str() + pos + 1, &end, 16);
  uint32_t want_line = static_cast<uint32_t>(std::strtoul(end, nullptr, 10));
  for (const char *name : {"lines-good.exe", "lines-bad.exe"}) {
    opened o;
    ASSERT_TRUE(open_object(&o, fixture(name)));
    // Without its own .debug_info, any line found below can only have come from the linked debug
    // file.
    ASSERT_EQ(vek_lookup_section(o.handle, ".debug_info"), nullptr);
    hook_guard guard;
    const char *file_name = nullptr;
    uint32_t line = 0;
    bool found = dw_find_line(o.handle, &o.state, address, &file_name, &line);
    bool good = std::strcmp(name, "lines-good.exe") == 0;
    EXPECT_EQ(found, good) << name;
    if (good) {
      EXPECT_EQ(line, want_line);
      ASSERT_NE(file_name, nullptr);
      EXPECT_NE(std::strstr(file_name, "lines.c"), nullptr) << file_name;
    }
    EXPECT_EQ(g_messages, "") << name;
  }
}

}  // namespace

namespace {

vek_section_record *section_holding(vek *h, uint64_t address) {
  return vek_test::section_holding(h, address, VEK_SECF_CODE);
}

// An address inside an always-inline function names it, and the inliner
// steps then give its caller with the call's file and line.
// The reader keeps its state while the section addresses stay as they
// were; a moved section makes the next lookup build it again. While the
// addresses are held, they are checked once per hold.
TEST(DwarfNearestLine, StateFollowsSectionAddressesAndHolds) {
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("inline.exe")));
  vek_section_record *text = nullptr;
  for (vek_section_record *s = o.handle->first_section; s && !text; s = s->next)
    if ((s->flags & VEK_SECF_CODE) && s->size > 0) text = s;
  ASSERT_NE(text, nullptr);
  // A section other than the one looked up, so that moving it does not change the address asked
  // about. Any section's move has to count, not only that of the code.
  vek_section_record *other = text->next ? text->next : o.handle->first_section;
  ASSERT_NE(other, text);
  hook_guard guard;
  // The units the state has read: new records once it is built again.
  auto units_after_lookup = [&]() {
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0, disc = 0;
    _vek_dwarf2_nearest_line(o.handle, nullptr, nullptr, text, 0, &file, &function, &line, &disc,
                             vek_dwarf_section_names, &o.state);
    // The address of the first unit record stands for the state's contents: it stays the same
    // while the state is kept and differs once the units are read again.
    return o.state ? o.state->main_file.first_unit : nullptr;
  };
  vek_dwarf_unit *first = units_after_lookup();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(units_after_lookup(), first);
  other->vma += 0x1000;
  vek_dwarf_unit *rebuilt = units_after_lookup();
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(units_after_lookup(), rebuilt);

  // Held: checked at the first lookup of the hold (a move before it counts),
  // then taken as they are.
  other->vma -= 0x1000;
  // The section has just moved back, but the state was built while it was moved, so the first
  // lookup of the hold has to rebuild it.
  vek_hold_section_addresses(o.handle);
  vek_dwarf_unit *held = units_after_lookup();
  EXPECT_NE(held, rebuilt);
  other->vma += 0x1000;  // what a holder promises not to do
  EXPECT_EQ(units_after_lookup(), held);
  other->vma -= 0x1000;
  EXPECT_EQ(units_after_lookup(), held);
  // A new hold checks again, and so does every lookup after a release.
  vek_release_section_addresses(o.handle);
  vek_hold_section_addresses(o.handle);
  // The addresses are now those the held state was built with, so the new check keeps it.
  EXPECT_EQ(units_after_lookup(), held);
  vek_release_section_addresses(o.handle);
  other->vma += 0x1000;
  EXPECT_NE(units_after_lookup(), held);
  other->vma -= 0x1000;
  EXPECT_EQ(g_messages, "");
}

TEST(DwarfNearestLine, InlinedFunctionAndItsCaller) {
  std::string info = run("llvm-dwarfdump --debug-info " + fixture("inline.exe"));
  size_t at = info.find("DW_TAG_inlined_subroutine");
  ASSERT_NE(at, std::string::npos);
  size_t low_at = info.find("DW_AT_low_pc\t(", at);
  ASSERT_NE(low_at, std::string::npos);
  // llvm-dwarfdump puts a tab between an attribute's name and its value, so the searched key must
  // contain it. The low address of the inlined block is certain to lie inside the inlined
  // function.
  uint64_t address = std::strtoull(info.c_str() + low_at + std::strlen("DW_AT_low_pc\t("), nullptr, 16);
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("inline.exe")));
  vek_section_record *text = section_holding(o.handle, address);
  ASSERT_NE(text, nullptr);
  hook_guard guard;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0, disc = 0;
  EXPECT_EQ(_vek_dwarf2_nearest_line(o.handle, nullptr, nullptr, text, address - text->vma, &file, &function, &line,
                                     &disc, vek_dwarf_section_names, &o.state),
            1);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(std::strstr(file, "inline.c"), nullptr);
  EXPECT_EQ(line, 7u);
  ASSERT_NE(function, nullptr);
  EXPECT_STREQ(function, "mix");
  // Goes on from the lookup just made, through the same state, and overwrites file, function and
  // line with the caller's. It must follow that lookup directly.
  ASSERT_TRUE(_vek_dwarf2_inliner_step(o.handle, &file, &function, &line, &o.state));
  ASSERT_NE(file, nullptr);
  EXPECT_NE(std::strstr(file, "inline.c"), nullptr);
  EXPECT_STREQ(function, "_start");
  EXPECT_EQ(line, 12u);
  // _start is not inlined into anything, so the chain ends and the call returns false.
  EXPECT_FALSE(_vek_dwarf2_inliner_step(o.handle, &file, &function, &line, &o.state));
  EXPECT_EQ(g_messages, "");
}

// An inlined function whose abstract DIE lies in a unit not read yet.
TEST(DwarfNearestLine, OriginInALaterUnit) {
  std::string info = run("llvm-dwarfdump --debug-info " + fixture("lto.exe"));
  size_t at = info.find("DW_TAG_inlined_subroutine");
  ASSERT_NE(at, std::string::npos);
  size_t low_at = info.find("DW_AT_low_pc\t(", at);
  ASSERT_NE(low_at, std::string::npos);
  uint64_t address = std::strtoull(info.c_str() + low_at + std::strlen("DW_AT_low_pc\t("), nullptr, 16);
  size_t line_at = info.find("DW_AT_call_line\t(", at);
  ASSERT_NE(line_at, std::string::npos);
  // The call line is read from the same DIE as the address, so it can be compared with what the
  // inliner step gives.
  uint32_t call_line = static_cast<uint32_t>(std::strtoul(info.c_str() + line_at + std::strlen("DW_AT_call_line\t("), nullptr, 10));
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("lto.exe")));
  vek_section_record *text = section_holding(o.handle, address);
  ASSERT_NE(text, nullptr);
  hook_guard guard;
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  EXPECT_EQ(_vek_dwarf2_nearest_line(o.handle, nullptr, nullptr, text, address - text->vma, &file, &function, &line,
                                     nullptr, vek_dwarf_section_names, &o.state),
            1);
  ASSERT_NE(function, nullptr);
  EXPECT_STREQ(function, "helper");
  ASSERT_TRUE(_vek_dwarf2_inliner_step(o.handle, &file, &function, &line, &o.state));
  ASSERT_NE(file, nullptr);
  // The file comes from the unit that makes the call, although the name "helper" came from another
  // one.
  EXPECT_NE(std::strstr(file, "lto-caller.c"), nullptr) << file;
  EXPECT_STREQ(function, "_start");
  EXPECT_EQ(line, call_line);
  EXPECT_EQ(g_messages, "");
}

// Function names of a non-inlined program agree with the DWARF of the
// subprogram around each address.
TEST(DwarfNearestLine, FunctionNames) {
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("lines-v4.exe")));
  std::string info = run("llvm-dwarfdump --debug-info " + fixture("lines-v4.exe"));
  size_t pos = 0;
  int checked = 0;
  while ((pos = info.find("DW_TAG_subprogram", pos)) != std::string::npos) {
    // The next tag of any kind ends this DIE's text, which keeps an attribute of a child or a
    // neighbour from being taken for its own. The last DIE runs to the end of the listing.
    size_t next = info.find("DW_TAG_", pos + 1);
    std::string die = info.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    ++pos;
    size_t low_at = die.find("DW_AT_low_pc\t(");
    size_t name_at = die.find("DW_AT_name\t(\"");
    // Subprograms without an address or without a name of their own, such as plain declarations,
    // have nothing to compare.
    if (low_at == std::string::npos || name_at == std::string::npos) continue;
    uint64_t address = std::strtoull(die.c_str() + low_at + std::strlen("DW_AT_low_pc\t("), nullptr, 16);
    size_t name_start = name_at + std::strlen("DW_AT_name\t(\"");
    std::string want = die.substr(name_start, die.find('"', name_start) - name_start);
    vek_section_record *text = section_holding(o.handle, address);
    ASSERT_NE(text, nullptr);
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    EXPECT_EQ(_vek_dwarf2_nearest_line(o.handle, nullptr, nullptr, text, address - text->vma, &file, &function,
                                       &line, nullptr, vek_dwarf_section_names, &o.state),
              1);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(std::string(function), want);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// Units made by hand over the abbreviations {1: compile unit, name string,
// stmt_list sec_offset} and {2: compile unit, form 0x1c}.
struct unit_case {
  const char *name;
  std::vector<unsigned char> info;
  bool read;  // the unit is read
  // Empty when nothing may be reported; "@line" stands for the offset message, whose section size
  // is not known until the test runs.
  const char *message;
};

void PrintTo(const unit_case &c, std::ostream *os) { *os << c.name; }

class BadUnits : public ::testing::TestWithParam<unit_case> {};

// Replaces the loaded .debug_info and .debug_abbrev with hand-made ones, then reads a unit and
// decodes its lines, twice each. The collected messages at the end must hold one report at most.
TEST_P(BadUnits, Message) {
  const unit_case &c = GetParam();
  opened o;
  ASSERT_TRUE(open_object(&o, fixture("lines-v4.exe")));
  ASSERT_TRUE(_vek_dwarf2_load(o.handle, nullptr, vek_dwarf_section_names, nullptr, &o.state, false));
  vek_dwarf_file *f = &o.state->main_file;
  static const unsigned char abbrev[] = {1, 0x11, 0, 0x03, 0x08, 0x10, 0x17, 0, 0, 2, 0x11, 0, 0x03, 0x1c, 0, 0, 0};
  std::free(f->info);
  f->info = static_cast<unsigned char *>(std::malloc(c.info.size() + 1));
  std::memcpy(f->info, c.info.data(), c.info.size());
  f->info_size = c.info.size();
  f->abbrev = static_cast<unsigned char *>(std::malloc(sizeof abbrev + 1));
  std::memcpy(f->abbrev, abbrev, sizeof abbrev);
  f->abbrev_size = sizeof abbrev;
  hook_guard guard;
  vek_dwarf_unit *u = stash_comp_unit(o.state, f);
  EXPECT_EQ(u != nullptr, c.read);
  if (u) EXPECT_FALSE(dw_unit_decode_on_demand(u));
  // A second attempt reports nothing more.
  EXPECT_EQ(stash_comp_unit(o.state, f), nullptr);
  // The failure is remembered with the unit, so the second attempt fails without a second report.
  if (u) EXPECT_FALSE(dw_unit_decode_on_demand(u));
  std::string want = c.message;
  if (want == "@line") {
    // The unit's last four bytes, 0, 0, 1, 0, are the line offset 0x10000, or 65536. The size is
    // that of the fixture's own .debug_line, filled in when the decode loaded it.
    want = "DWARF error: offset (65536) greater than or equal to .debug_line size (" + std::to_string(f->line_size) + ")";
  }
  EXPECT_EQ(g_messages, want.empty() ? "" : want + "\n");
}

// A bare header has length 7: 2 for the version, 4 for the abbreviation offset and 1 for the
// address size. An abbreviation code makes it 8. Version 0 is taken as padding, and a length of
// 0x40 runs past the buffer; both are passed over without a report.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadUnits,
    ::testing::Values(
        unit_case{"version6", {7, 0, 0, 0, 6, 0, 0, 0, 0, 0, 8}, false,
                  "DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 information"},
        unit_case{"padding", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}, false, ""},
        unit_case{"addr3", {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 3, 1}, false,
                  "DWARF error: found address size '3', this reader can only handle address sizes '2', '4' and '8'"},
        unit_case{"addr16", {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 16, 1}, false,
                  "DWARF error: found address size '16', this reader can not handle sizes greater than '8'"},
        unit_case{"abbrev9", {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 9}, false,
                  "DWARF error: could not find abbrev number 9"},
        unit_case{"form", {10, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 2, 0, 0}, false,
                  "DWARF error: invalid or unhandled FORM value: 0x1c"},
        unit_case{"length", {0x40, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 1}, false, ""},
        unit_case{"stmtlist", {14, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 1, 'a', 0, 0, 0, 1, 0}, true, "@line"}),
    [](const ::testing::TestParamInfo<unit_case> &info) { return std::string(info.param.name); });

}  // namespace
