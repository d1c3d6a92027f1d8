// Whole files through the ELF vector's nearest-line slot and through
// `lintrel -d -l`: a stripped program with its debug file beside it, and
// programs with one broken piece of DWARF, whose message comes once per file
// however many addresses are looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
using vek_test::program_result;
using vek_test::run_program;
using hook_guard = vek_test::message_guard;

std::string fixture(const std::string &name) { return vek_test::fixture_path("debuginfo", name); }

// An opened object with its symbol array.
struct object : vek_test::object {
  explicit object(const std::string &path) : vek_test::object(path, VEK_FILE_DECOMPRESS) {}
};

// Lines of every address of every code section, in address order: one
// "file:line" per address that has a line.
std::vector<std::string> all_lines(object *o) {
  std::vector<std::string> out;
  for (vek_section_record *s = o->handle->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_CODE)) continue;
    for (uint64_t off = 0; off < s->size; ++off) {
      const char *file = nullptr, *function = nullptr;
      uint32_t line = 0;
      if (o->handle->target->locate_source(o->handle, o->symbols.data(), s, off, &file, &function, &line, nullptr) &&
          line != 0)
        out.push_back(std::string(file ? file : "???") + ":" + std::to_string(line));
    }
  }
  return out;
}

// "file:line" lines of a `lintrel -d -l` listing.
std::vector<std::string> listed_lines(const std::string &listing) {
  std::vector<std::string> out;
  for (const std::string &l : vek_test::split_lines(listing)) {
    size_t colon = l.rfind(':');
    if (l.empty() || l[0] != '/' || colon == std::string::npos || colon + 1 == l.size()) continue;
    if (l.find_first_not_of("0123456789", colon + 1) == std::string::npos) out.push_back(l);
  }
  return out;
}

// The stripped program shows the lines of its debug file (the same as the
// debug file shows by itself); with a wrong CRC it shows none and says
// nothing.
TEST(DwarfSeparateFile, DebugLinkThroughTheVectorAndLintrel) {
  object debug(fixture("lines.debug"));
  ASSERT_NE(debug.handle, nullptr);
  std::vector<std::string> want = all_lines(&debug);
  ASSERT_FALSE(want.empty());
  for (const char *name : {"lines-good.exe", "lines-bad.exe"}) {
    bool good = std::strcmp(name, "lines-good.exe") == 0;
    object o(fixture(name));
    ASSERT_NE(o.handle, nullptr) << name;
    ASSERT_EQ(vek_lookup_section(o.handle, ".debug_info"), nullptr) << name;
    hook_guard guard;
    std::vector<std::string> got = all_lines(&o);
    if (good)
      EXPECT_EQ(got, want);
    else
      EXPECT_TRUE(got.empty()) << got.front();
    EXPECT_EQ(g_messages, "") << name;

    program_result r = run_program({"lintrel", "-d", "-l", fixture(name)});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    std::vector<std::string> listed = listed_lines(r.out);
    if (good) {
      ASSERT_FALSE(listed.empty());
      // Each line the listing shows is one the debug file gives.
      for (const std::string &l : listed)
        EXPECT_NE(std::find(want.begin(), want.end(), l), want.end()) << l;
      EXPECT_NE(listed.front().find("lines.c:"), std::string::npos) << listed.front();
    } else {
      EXPECT_TRUE(listed.empty()) << listed.front();
    }
  }
}

// Names from the alternate file beside the program, and the declaration
// line of a variable in the data section.
TEST(DwarfAltFile, ThroughLintrel) {
  program_result r = run_program({"lintrel", "-D", "-l", fixture("alt.exe")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("<_start>:\n_start():\n/src/alt-main.c:10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<helper>:\nhelper():\n/src/alt-main.c:20\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<counter>:\n/src/alt-main.c:5\n"), std::string::npos) << r.out;
}

struct bad_case {
  const char *kind;
  const char *message;
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.kind; }

class BadDwarfFiles : public ::testing::TestWithParam<bad_case> {};

// Every address is looked up (twice); the message comes once.
TEST_P(BadDwarfFiles, MessageOncePerFile) {
  const bad_case &c = GetParam();
  std::string path = fixture(std::string("bad-") + c.kind + ".exe");
  std::string message = c.message;
  {
    object o(path);
    ASSERT_NE(o.handle, nullptr);
    size_t at = message.find("@size");
    if (at != std::string::npos) {
      vek_section_record *line = vek_lookup_section(o.handle, ".debug_line");
      ASSERT_NE(line, nullptr);
      message.replace(at, 5, std::to_string(line->size));
    }
    hook_guard guard;
    std::vector<std::string> lines = all_lines(&o);
    all_lines(&o);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(g_messages, message + "\n");
  }
  program_result r = run_program({"lintrel", "-d", "-l", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lintrel: " + message + "\n");
  EXPECT_NE(r.out.find("<_start>:"), std::string::npos);
}

// A missing abbreviation number is reported for every file that has it:
// what silences a repeat in one file does not reach the next.
TEST(BadDwarfChildAbbrev, ReportedForEachFile) {
  const std::string message = "DWARF error: could not find abbrev number 5";
  std::string path = fixture("bad-child-abbrev.exe");
  for (int round = 0; round < 2; ++round) {
    object o(path);
    ASSERT_NE(o.handle, nullptr);
    hook_guard guard;
    all_lines(&o);
    all_lines(&o);
    EXPECT_EQ(g_messages, message + "\n") << round;
  }
  program_result r = run_program({"lintrel", "-d", "-l", path, path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lintrel: " + message + "\nlintrel: " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDwarfFiles,
    ::testing::Values(
        bad_case{"version",
                 "DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 information"},
        bad_case{"form", "DWARF error: invalid or unhandled FORM value: 0x1c"},
        bad_case{"stmt-list", "DWARF error: offset (65536) greater than or equal to .debug_line size (@size)"},
        bad_case{"small-line", "DWARF error: line info section is too small (3)"},
        bad_case{"no-abbrev", "DWARF error: can't find .debug_abbrev section."},
        bad_case{"child-abbrev", "DWARF error: could not find abbrev number 5"}),
    [](const ::testing::TestParamInfo<bad_case> &info) {
      std::string n = info.param.kind;
      for (char &ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

}  // namespace
