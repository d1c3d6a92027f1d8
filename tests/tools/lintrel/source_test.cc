// Source positions of lintrel's disassembly: the line index of source files,
// the warning for a source newer than the object, and the file, line and
// function shown by -d -l -S on objects and executables of every kind of
// DWARF, compared with llvm-dwarfdump's lookup of the same addresses
// (values only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tools/lintrel/source.h"

namespace {

using vek_test::program_result;
using vek_test::read_file;
using vek_test::run;
using vek_test::run_program;
using vek_test::split_lines;

// The text of line N (1-based) of an entry, without its line end.
std::string entry_line(const source_file_entry *e, uint32_t n) {
  const char *start = e->line_starts[n - 1];
  const char *end = e->contents + e->size;
  const char *stop = start;
  while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
  return std::string(start, stop);
}

struct LineCase {
  const char *label;
  std::string contents;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.label; }

class SourceLineIndex : public testing::TestWithParam<LineCase> {};

TEST_P(SourceLineIndex, EveryLineIndexed) {
  const LineCase &c = GetParam();
  vek_test::scratch_dir dir;
  std::string path = dir.write(c.label, c.contents);
  dump_source_state sources{};
  struct stat st;
  source_file_entry *e = dump_load_source_file(&sources, "asked.c", path.c_str(), &st);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sources.files, e);
  EXPECT_STREQ(e->asked_name, "asked.c");
  EXPECT_EQ(std::string(e->opened_name), path);
  EXPECT_EQ(e->size, c.contents.size());
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.contents.size());
  EXPECT_TRUE(e->first_time);
  EXPECT_EQ(e->last_shown, 0u);
  EXPECT_EQ(e->highest_printed, 0u);
  ASSERT_EQ(e->line_count, c.lines.size());
  for (uint32_t n = 1; n <= e->line_count; ++n) EXPECT_EQ(entry_line(e, n), c.lines[n - 1]) << n;
  dump_release_sources(&sources);
  EXPECT_EQ(sources.files, nullptr);
}

std::string many_lines() {
  std::string text;
  for (int i = 1; i <= 5000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::vector<std::string> many_lines_expected() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 5000; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SourceLineIndex,
    testing::Values(LineCase{"final-newline", "one\ntwo\n", {"one", "two"}},
                    LineCase{"no-final-newline", "one\ntwo", {"one", "two"}},
                    LineCase{"single-unterminated", "x", {"x"}},
                    LineCase{"empty", "", {}},
                    LineCase{"empty-lines", "\n\na\n", {"", "", "a"}},
                    LineCase{"crlf", "a\r\nb\r\nc", {"a", "b", "c"}},
                    LineCase{"lfcr", "a\n\rb\n\r", {"a", "b"}},
                    LineCase{"cr", "a\rb\r\rc", {"a", "b", "", "c"}},
                    LineCase{"pairs-once", "a\n\r\nb", {"a", "", "b"}},
                    LineCase{"many", many_lines(), many_lines_expected()}),
    [](const testing::TestParamInfo<LineCase> &info) {
      std::string name = info.param.label;
      for (char &ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// Names that are no regular file give no entry: a missing file, an empty
// name, a directory and a FIFO (which must not block the dump either).
TEST(SourceLoad, OnlyRegularFiles) {
  dump_source_state sources{};
  vek_test::scratch_dir dir;
  EXPECT_EQ(dump_load_source_file(&sources, "x", (dir / "does-not-exist").c_str(), nullptr), nullptr);
  EXPECT_EQ(dump_load_source_file(&sources, "x", "", nullptr), nullptr);
  EXPECT_EQ(dump_load_source_file(&sources, "x", nullptr, nullptr), nullptr);
  EXPECT_EQ(dump_load_source_file(&sources, "x", dir.path().c_str(), nullptr), nullptr);
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dump_load_source_file(&sources, "x", fifo.c_str(), nullptr), nullptr);
  EXPECT_EQ(sources.files, nullptr);
}

std::string fixture(const std::string &name) { return vek_test::fixture_path("source", name); }

// A source newer than the object is reported once, when it is loaded; an
// older one is not.
TEST(SourceNewer, WarnedOnceWhenLoaded) {
  std::string object = fixture("srcview.o");
  struct stat ost;
  ASSERT_EQ(stat(object.c_str(), &ost), 0);
  vek_test::scratch_dir scratch;
  std::string dir = scratch.path();
  std::string text = read_file(std::string(VEK_TEST_SOURCE_DIR) + "/fixtures/source/srcview.c");
  ASSERT_FALSE(text.empty());
  std::string copy = scratch.write("srcview.c", text);
  for (int delta : {1000, -1000}) {
    struct timespec times[2];
    times[0].tv_sec = ost.st_mtime + delta;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    program_result r = run_program({"lintrel", "-d", "-S", "-I", dir, object});
    EXPECT_EQ(r.status, 0);
    if (delta > 0)
      EXPECT_EQ(r.err, "lintrel: Warning: source file /vek/src/srcview.c is more recent than object file\n");
    else
      EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nint sum(int n) {\n"), std::string::npos);
  }
}

// Nothing of one file reaches the next: a run over the same object twice
// shows it twice alike, its source text, line numbers, relocations and jump
// lines included (the source list and the last line shown belong to a file).
TEST(SourcePerFile, SecondFileShownAsTheFirst) {
  const std::string object = fixture("srcview.o");
  const std::string dir = std::string(VEK_TEST_SOURCE_DIR) + "/fixtures/source";
  std::vector<std::string> once = {"lintrel", "-d", "-l", "-S", "-r", "--visualize-jumps", "-I", dir, object};
  std::vector<std::string> twice = once;
  twice.push_back(object);
  program_result a = run_program(once);
  program_result b = run_program(twice);
  ASSERT_EQ(a.status, 0);
  EXPECT_NE(a.out.find("\nint sum(int n) {\n"), std::string::npos);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, a.out + a.out);
  EXPECT_EQ(b.err, a.err + a.err);
}

// A relocation of a debug section that cannot be applied makes that section
// unreadable for the file: it is reported once, and the line lookups of the
// disassembly neither read it again nor keep what each attempt read, so
// the run stays near the size of the clean one. The lines shown are the
// same but for the function names the string offsets would have given.
TEST(SourceBadDebugRelocation, ReportedOnceInBoundedMemory) {
  const std::string clean = vek_test::fixture_path("lintrel", "templates.o");
  const std::string bad = vek_test::fixture_path("lintrel", "bad_debug_reloc.o");
  program_result good = run_program({"lintrel", "-d", "-l", clean});
  program_result broken = run_program({"lintrel", "-d", "-l", bad});
  ASSERT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(broken.status, 0);
  EXPECT_EQ(broken.err, "lintrel: " + bad + ": unsupported relocation type 0x99\n");
  ASSERT_GT(good.peak_rss_kb, 0);
  EXPECT_LT(broken.peak_rss_kb, 10 * good.peak_rss_kb);
  // Line headings are still there; only names are missing.
  EXPECT_NE(broken.out.find("templates.cc:"), std::string::npos);
}

// One instruction of lintrel -d -l -S output with its shown position.
struct shown_insn {
  std::string section;
  std::string symbol;
  uint64_t symbol_value;
  uint64_t address;
  std::string function;
  std::string file;
  uint32_t line;
};

bool parse_hex(const std::string &text, uint64_t *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 16);
  return end && *end == 0;
}

// Parses the output of one file. Positions are the lines that begin with
// the source directory; the lines after one, up to the next instruction,
// are its source text, whose last line must be the source's line.
std::vector<shown_insn> parse_output(const std::string &out, const std::string &source_dir,
                                     std::vector<std::string> *problems) {
  std::vector<shown_insn> result;
  shown_insn cur{};
  std::string last_text;
  bool in_text = false, have_text = false;
  std::map<std::string, std::vector<std::string>> sources;
  for (const std::string &l : split_lines(out)) {
    if (l.rfind("Disassembly of section ", 0) == 0) {
      cur.section = l.substr(23, l.size() - 24);
      in_text = false;
      continue;
    }
    size_t tab = l.find(":\t");
    uint64_t address = 0;
    if (tab != std::string::npos && parse_hex(l.substr(l.find_first_not_of(' '), tab - l.find_first_not_of(' ')),
                                              &address)) {
      if (in_text && have_text) {
        std::vector<std::string> &lines = sources[cur.file];
        if (lines.empty()) lines = split_lines(read_file(cur.file));
        if (cur.line == 0 || cur.line > lines.size() || lines[cur.line - 1] != last_text)
          problems->push_back(cur.file + ":" + std::to_string(cur.line) + " shown as '" + last_text + "'");
      }
      in_text = have_text = false;
      cur.address = address;
      result.push_back(cur);
      continue;
    }
    if (in_text) {
      last_text = l;
      have_text = true;
      continue;
    }
    if (l.size() > 2 && l.back() == ':' && l.find(" <") != std::string::npos && l[l.size() - 2] == '>') {
      size_t lt = l.find(" <");
      parse_hex(l.substr(0, lt), &cur.symbol_value);
      cur.symbol = l.substr(lt + 2, l.size() - lt - 4);
      continue;
    }
    if (l.size() > 3 && l.compare(l.size() - 3, 3, "():") == 0) {
      cur.function = l.substr(0, l.size() - 3);
      continue;
    }
    if (l.rfind(source_dir, 0) == 0) {
      size_t colon = l.rfind(':');
      cur.file = l.substr(0, colon);
      cur.line = static_cast<uint32_t>(std::strtoul(l.c_str() + colon + 1, nullptr, 10));
      in_text = true;
      have_text = false;
    }
  }
  return result;
}

// Symbol values of an executable, from llvm-readobj.
std::map<std::string, uint64_t> symbol_values(const std::string &path) {
  std::map<std::string, uint64_t> values;
  std::string name;
  for (const std::string &l : split_lines(run("llvm-readobj --symbols " + path))) {
    size_t at = l.find("Name: ");
    if (at != std::string::npos) {
      name = l.substr(at + 6, l.find(" (", at) - at - 6);
      continue;
    }
    at = l.find("Value: 0x");
    if (at != std::string::npos && !name.empty()) values[name] = std::strtoull(l.c_str() + at + 9, nullptr, 16);
  }
  return values;
}

struct dwarfdump_answer {
  bool found = false;
  std::string file;
  uint32_t line = 0;
  std::string function;  // the innermost subprogram or inlined subroutine
};

dwarfdump_answer dwarfdump_lookup(const std::string &path, uint64_t address) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(address));
  std::string out = run(std::string("llvm-dwarfdump --lookup=") + hex + " " + path);
  dwarfdump_answer a;
  size_t li = out.find("Line info: file '");
  if (li == std::string::npos) return a;
  size_t start = li + std::strlen("Line info: file '");
  a.file = out.substr(start, out.find('\'', start) - start);
  a.line = static_cast<uint32_t>(std::strtoul(out.c_str() + out.find(", line ", start) + 7, nullptr, 10));
  a.found = true;
  size_t die = out.rfind("DW_TAG_subprogram", li);
  size_t inl = out.rfind("DW_TAG_inlined_subroutine", li);
  if (inl != std::string::npos && (die == std::string::npos || inl > die)) die = inl;
  if (die != std::string::npos) {
    size_t name = out.find("DW_AT_name\t(\"", die);
    if (name != std::string::npos && name < li) {
      name += std::strlen("DW_AT_name\t(\"");
      a.function = out.substr(name, out.find('"', name) - name);
    }
  }
  return a;
}

// The rows of every sequence of an executable's line table, from
// llvm-dwarfdump: address and line, the end row last.
struct dump_row {
  uint64_t address;
  uint32_t line;
  bool end;
};

std::vector<std::vector<dump_row>> line_rows(const std::string &path) {
  std::vector<std::vector<dump_row>> sequences(1);
  for (const std::string &l : split_lines(run("llvm-dwarfdump --debug-line " + path))) {
    if (l.rfind("0x", 0) != 0 || l.find(' ') != 18) continue;
    dump_row row{};
    char *end = nullptr;
    row.address = std::strtoull(l.c_str(), &end, 16);
    row.line = static_cast<uint32_t>(std::strtoul(end, nullptr, 10));
    row.end = l.find("end_sequence") != std::string::npos;
    sequences.back().push_back(row);
    if (row.end) sequences.emplace_back();
  }
  return sequences;
}

// The line of an address by the rows: the last row at or below it in the
// sequence that holds it; 0 when none does.
uint32_t row_line(const std::vector<std::vector<dump_row>> &sequences, uint64_t address) {
  for (const std::vector<dump_row> &seq : sequences) {
    if (seq.empty() || address < seq.front().address || address >= seq.back().address) continue;
    uint32_t line = 0;
    for (const dump_row &row : seq)
      if (row.address <= address && !row.end) line = row.line;
    return line;
  }
  return 0;
}

class SourceAgreement : public testing::TestWithParam<const char *> {};

// lintrel -d -l -S on an object and on the executable linked from it alone:
// the line of every instruction agrees with the rows llvm-dwarfdump shows for
// the executable (an object's address is found there through its symbol),
// a few instructions agree with llvm-dwarfdump's lookup in file, line and
// function, and the source text shown is that line. Run over the file twice
// in one process, the output is the same both times: no section address is
// left changed by the lookups.
TEST_P(SourceAgreement, LinesMatchDwarfdump) {
  std::string kind = GetParam();
  std::string exe = fixture("lines-" + kind + ".exe");
  std::map<std::string, uint64_t> exe_symbols = symbol_values(exe);
  ASSERT_FALSE(exe_symbols.empty());
  std::vector<std::vector<dump_row>> rows = line_rows(exe);
  std::string source_dir = std::string(VEK_TEST_SOURCE_DIR) + "/fixtures/debuginfo/";
  for (bool linked : {false, true}) {
    std::string path = linked ? exe : fixture("lines-" + kind + ".o");
    program_result r = run_program({"lintrel", "-d", "-l", "-S", path, path});
    ASSERT_EQ(r.status, 0) << path;
    EXPECT_EQ(r.err, "") << path;
    std::string banner = "\n" + path + ":     file format elf64-x86-64\n";
    size_t first = r.out.find(banner);
    size_t second = r.out.find(banner, first + 1);
    ASSERT_NE(second, std::string::npos) << path;
    EXPECT_EQ(r.out.substr(first, second - first), r.out.substr(second)) << path;
    std::vector<std::string> problems;
    std::vector<shown_insn> insns = parse_output(r.out.substr(first, second - first), source_dir, &problems);
    EXPECT_TRUE(problems.empty()) << path << ": " << problems.front();
    ASSERT_GT(insns.size(), 40u) << path;
    int compared = 0;
    for (size_t i = 0; i < insns.size(); ++i) {
      const shown_insn &s = insns[i];
      uint64_t address = s.address;
      if (!linked) {
        auto it = exe_symbols.find(s.symbol);
        ASSERT_NE(it, exe_symbols.end()) << s.symbol;
        address = it->second + (s.address - s.symbol_value);
      }
      std::string where = path + " " + s.section + " " + std::to_string(s.address);
      uint32_t want_line = row_line(rows, address);
      if (want_line != 0) {
        EXPECT_EQ(s.line, want_line) << where;
        ++compared;
      }
      if (i % 25 != 5) continue;
      dwarfdump_answer want = dwarfdump_lookup(exe, address);
      ASSERT_TRUE(want.found) << where;
      EXPECT_EQ(s.line, want.line) << where;
      ASSERT_GE(s.file.size(), want.file.size()) << where;
      EXPECT_EQ(s.file.substr(s.file.size() - want.file.size()), want.file) << where;
      if (!want.function.empty()) EXPECT_EQ(s.function, want.function) << where;
    }
    EXPECT_GT(compared, 40) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(DwarfKinds, SourceAgreement,
                         testing::Values("g2", "g3", "g4", "g5", "g4-64", "g5-64", "gz", "fs4", "fs5"),
                         vek_test::printed_name());

}  // namespace
