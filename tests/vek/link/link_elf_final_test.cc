// The ELF final link end to end (linkdrv -o over clang and llvm-mc objects,
// checked by running the output and against llvm-readobj and ld.lld), and
// its parts on hand-made state: output relocation patching and sorting,
// complex relocation expressions and fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "vek/elf/elf-link-final.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("elflink", name); }

// Symbol name -> value, from "lintrel -t" lines.
std::map<std::string, uint64_t> lintrel_symbols(const std::string &file) {
  std::map<std::string, uint64_t> out;
  vek_test::program_result r = vek_test::run_program({"lintrel", "-t", file});
  std::regex line("^([0-9a-f]{16}) .*\t[0-9a-f]{16} (\\S+)$");
  for (const std::string &l : vek_test::split_lines(r.out)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out[m[2]] = std::stoull(m[1], nullptr, 16);
  }
  return out;
}

// Symbol name -> value, from "llvm-readobj --symbols".
std::map<std::string, uint64_t> readobj_symbols(const std::string &file) {
  std::map<std::string, uint64_t> out;
  std::string text = vek_test::run("llvm-readobj --symbols " + file + " 2>&1");
  std::regex name("Name: (\\S+)"), value("Value: 0x([0-9A-F]+)");
  std::string current;
  for (const std::string &l : vek_test::split_lines(text)) {
    std::smatch m;
    if (std::regex_search(l, m, name)) current = m[1];
    else if (std::regex_search(l, m, value) && !current.empty()) out[current] = std::stoull(m[1], nullptr, 16);
  }
  return out;
}

struct FinalLink : testing::Test {
  vek_test::scratch_dir dir;
  std::string path(const std::string &n) { return dir.path() + "/" + n; }
  vek_test::program_result link(std::vector<std::string> args) {
    args.insert(args.begin(), "linkdrv");
    return vek_test::run_program(args, dir.path());
  }
};

TEST_F(FinalLink, StaticExecutableRuns) {
  vek_test::program_result r = link({"-static", "-o", "p", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);

  std::map<std::string, uint64_t> ours = lintrel_symbols(path("p"));
  ASSERT_TRUE(ours.count("_start") && ours.count("add42")) << vek_test::run_program({"lintrel", "-t", path("p")}).out;
  std::map<std::string, uint64_t> theirs = readobj_symbols(path("p"));
  EXPECT_EQ(ours["_start"], theirs["_start"]);
  EXPECT_EQ(ours["add42"], theirs["add42"]);
  // The entry is _start, and the call reaches add42.
  std::string header = vek_test::run("llvm-readobj --file-headers " + path("p"));
  char entry[64];
  std::snprintf(entry, sizeof entry, "Entry: 0x%llX", (unsigned long long)ours["_start"]);
  EXPECT_NE(header.find(entry), std::string::npos) << header;
  std::string all = vek_test::run("llvm-readobj --all " + path("p") + " 2>&1");
  EXPECT_EQ(all.find("warning"), std::string::npos) << all;

  // Section addresses and segment placement agree.
  vek_test::program_result h = vek_test::run_program({"lintrel", "-h", path("p")});
  std::string sections = vek_test::run("llvm-readobj --sections " + path("p"));
  std::regex row("^\\s*\\d+ (\\.\\S+)\\s+([0-9a-f]+)\\s+([0-9a-f]+)\\s+([0-9a-f]+)\\s+([0-9a-f]+)");
  int compared = 0;
  for (const std::string &l : vek_test::split_lines(h.out)) {
    std::smatch m;
    if (!std::regex_search(l, m, row)) continue;
    char want[96];
    std::snprintf(want, sizeof want, "Address: 0x%llX\n    Offset: 0x%llX",
                  (unsigned long long)std::stoull(m[3], nullptr, 16), (unsigned long long)std::stoull(m[5], nullptr, 16));
    std::string at = "Name: " + std::string(m[1]) + " (";
    size_t p = sections.find(at);
    ASSERT_NE(p, std::string::npos) << m[1];
    EXPECT_NE(sections.find(want, p), std::string::npos) << l;
    ++compared;
  }
  EXPECT_GE(compared, 1) << h.out;
}

// A weak definition after a definition is not entered, yet the relocations
// of its file against the name reach the entry (the strong add42): the
// program links and exits with 42.
TEST_F(FinalLink, WeakDefinitionAfterADefinition) {
  vek_test::program_result r =
      link({"-static", "-o", "p", fixture("start.o"), fixture("add.o"), fixture("weakadd.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
}

// Common symbols go with the zero-filled data of their kind: a
// thread-local common beside the initialised thread-locals (one TLS
// segment), an ordinary one in .bss.
TEST_F(FinalLink, CommonSymbolsJoinTheZeroFilledSections) {
  vek_test::program_result r = link(
      {"-static", "-e", "t", "-o", "p", fixture("tls-def.o"), fixture("tcommon.o"), fixture("strong1.o"), fixture("common16.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string names;
  for (const vek_test::readobj_section &sec : vek_test::readobj_sections(path("p"))) names += sec.name + " ";
  EXPECT_EQ(names, " .text .tdata .tbss .data .bss .comment .symtab .strtab .shstrtab ");
  std::string symbols = vek_test::run("llvm-readobj --symbols " + path("p"));
  for (const char *name : {"Name: tc (", "Name: c ("}) {
    size_t at = symbols.find(name);
    ASSERT_NE(at, std::string::npos) << name << symbols;
    const std::string block = symbols.substr(at, symbols.find('}', at) - at);
    EXPECT_NE(block.find(name[6] == 't' ? "Section: .tbss (" : "Section: .bss ("), std::string::npos) << block;
  }
}

TEST_F(FinalLink, RelocatableOutputLinksAgain) {
  vek_test::program_result r = link({"-r", "-o", "r.o", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string relocs = vek_test::run("llvm-readobj --relocations " + path("r.o"));
  EXPECT_NE(relocs.find("R_X86_64_PLT32 add42 0xFFFFFFFFFFFFFFFC"), std::string::npos) << relocs;
  int status = -1;
  vek_test::run("ld.lld -static " + path("r.o") + " -o " + path("q") + " && " + path("q"), &status);
  EXPECT_EQ(status, 42);
}

TEST_F(FinalLink, UniqueLocalsAndFileSymbols) {
  for (const char *n : {"t1.o", "t2.o", "t3.o"})
    ASSERT_TRUE(vek_test::write_file(path(n), vek_test::read_file(fixture("tmp.o"))));
  vek_test::program_result r = link({"-r", "-z", "unique-locals", "-o", "u.o", "t1.o", "t2.o", "t3.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string t = vek_test::run_program({"lintrel", "-t", path("u.o")}).out;
  for (const char *n : {" tmp.0\n", " tmp.1\n", " tmp.2\n", "df *ABS*\t0000000000000000 t1.o\n",
                        "df *ABS*\t0000000000000000 t3.o\n"})
    EXPECT_NE(t.find(n), std::string::npos) << n << "\n" << t;
  // Without the option the names stay.
  r = link({"-r", "-o", "v.o", "t1.o", "t2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  t = vek_test::run_program({"lintrel", "-t", path("v.o")}).out;
  EXPECT_EQ(t.find("tmp.0"), std::string::npos) << t;
}

// -e names the entry; an entry symbol that is not defined starts the
// program at .text, with a warning naming the symbol and the address.
TEST_F(FinalLink, EntrySymbolOfTheCommandLine) {
  auto entry_of = [&](const std::string &file) {
    std::string header = vek_test::run("llvm-readobj --file-headers " + file);
    size_t at = header.find("Entry: ");
    return at == std::string::npos ? ~0ull : std::strtoull(header.c_str() + at + 7, nullptr, 0);
  };
  vek_test::program_result r = link({"-static", "-e", "add42", "-o", "p", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entry_of(path("p")), lintrel_symbols(path("p"))["add42"]);

  r = link({"-static", "-e", "nowhere", "-o", "q", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  uint64_t text = 0;
  for (const vek_test::readobj_section &sec : vek_test::readobj_sections(path("q")))
    if (sec.name == ".text") text = sec.address;
  ASSERT_NE(text, 0u);
  char want[128];
  std::snprintf(want, sizeof want, "linkdrv: warning: entry symbol `nowhere' not found; the entry point is %#llx\n",
                (unsigned long long)text);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(entry_of(path("q")), text);
}

// Undefined and twice-defined symbols: each message names the symbol and
// the files (and the function that refers to an undefined one), and the
// link fails, writing nothing. A shared object may leave a symbol of
// default visibility to the dynamic linker unless --no-undefined refuses.
struct message_case {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> inputs;  // fixtures, copied into the scratch folder
  int status;
  const char *err;
};

void PrintTo(const message_case &c, std::ostream *os) { *os << c.name; }

struct LinkMessage : FinalLink, testing::WithParamInterface<message_case> {};

TEST_P(LinkMessage, NamesTheSymbolAndTheFiles) {
  const message_case &c = GetParam();
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-o", "out"});
  for (const std::string &in : c.inputs) {
    ASSERT_TRUE(vek_test::write_file(path(in), vek_test::read_file(fixture(in))));
    args.push_back(in);
  }
  vek_test::program_result r = link(args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(vek_test::path_exists(path("out")), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkMessage,
    testing::Values(
        message_case{"undefined_in_a_pie", {"-pie", "-e", "caller"}, {"undefcall.o"}, 1,
                     "linkdrv: undefcall.o: in function `caller': undefined reference to `missing'\n"},
        message_case{"undefined_left_to_the_dynamic_linker", {"-shared"}, {"undefcall.o"}, 0, ""},
        message_case{"undefined_refused_in_a_shared_object", {"-shared", "--no-undefined"}, {"undefcall.o"}, 1,
                     "linkdrv: undefcall.o: in function `caller': undefined reference to `missing'\n"},
        message_case{"defined_twice", {"-shared"}, {"strong1.o", "strong2.o"}, 1,
                     "linkdrv: strong2.o: multiple definition of `x'; first defined in strong1.o\n"}),
    [](const testing::TestParamInfo<message_case> &i) { return std::string(i.param.name); });

// A -o link whose inputs cannot all be opened, recognised, joined or read
// fails with status 1 and the message of what stopped it (a member named
// ARCHIVE(MEMBER)), leaves no output file behind and prints no link table.
// The inputs are fixtures copied into the scratch folder, or files there:
// notes.o, a text file, and the missing nosuch.o.
struct failed_read_case {
  const char *name;
  std::vector<std::string> inputs;
  const char *err;
};

void PrintTo(const failed_read_case &c, std::ostream *os) { *os << c.name; }

struct FailedRead : FinalLink, testing::WithParamInterface<failed_read_case> {};

TEST_P(FailedRead, LeavesNoOutputAndNoTable) {
  const failed_read_case &c = GetParam();
  ASSERT_TRUE(vek_test::write_file(path("notes.o"), "not an object\n"));
  std::vector<std::string> args = {"-e", "caller", "-o", "out"};
  for (const std::string &in : c.inputs) {
    const std::string bytes = vek_test::read_file(fixture(in));
    if (!bytes.empty()) ASSERT_TRUE(vek_test::write_file(path(in), bytes));
    args.push_back(in);
  }
  vek_test::program_result r = link(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_FALSE(vek_test::path_exists(path("out")));
  for (const std::string &line : vek_test::split_lines(r.out)) EXPECT_NE(line, "table") << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRead,
    testing::Values(
        failed_read_case{"i386_object", {"calladd.o", "addint32.o"},
                         "linkdrv: addint32.o: i386 object is incompatible with output format elf64-x86-64\n"},
        failed_read_case{"x32_object", {"calladd.o", "addintx32.o"},
                         "linkdrv: addintx32.o: i386:x64-32 object is incompatible with output format elf64-x86-64\n"},
        failed_read_case{"i386_archive_member", {"calladd.o", "libadd32.a"},
                         "linkdrv: libadd32.a(addint32.o): i386 object is incompatible with output format "
                         "elf64-x86-64\n"},
        failed_read_case{"damaged_archive_member", {"calladd.o", "libbad.a"},
                         "linkdrv: libbad.a(addp.o): attempt to load strings from a non-string section (number 0)\n"
                         "linkdrv: libbad.a(addp.o): bad value\n"},
        failed_read_case{"symbol_table_linked_to_section_0", {"calladd.o", "addp.o"},
                         "linkdrv: addp.o: attempt to load strings from a non-string section (number 0)\n"
                         "linkdrv: addp.o: bad value\n"},
        failed_read_case{"missing_input", {"calladd.o", "nosuch.o"}, "linkdrv: nosuch.o: No such file or directory\n"},
        failed_read_case{"unknown_format", {"calladd.o", "notes.o"}, "linkdrv: notes.o: file format not recognized\n"}),
    [](const testing::TestParamInfo<failed_read_case> &i) { return std::string(i.param.name); });

TEST_F(FinalLink, HiddenUndefinedFailsAndWritesNothing) {
  vek_test::program_result r = link({"-static", "-o", "h", fixture("hiddenref.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkdrv: h: hidden symbol `h' isn't defined\n"), std::string::npos) << r.err;
  EXPECT_FALSE(vek_test::path_exists(path("h")));
}

// A final link whose linker-made .dynamic is gone reports the assertion and
// fails before anything is written.
TEST_F(FinalLink, MissingDynamicSectionFails) {
  vek_test::program_result r = link({"-shared", "-o", "l.so", "--lose", ".dynamic", fixture("dynvers.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("assertion fail"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("l.so: invalid operation"), std::string::npos) << r.err;
  EXPECT_FALSE(vek_test::path_exists(path("l.so")));
}

// An empty .init_array still gets its dynamic tags: DT_INIT_ARRAYSZ is 0,
// with a warning.
TEST_F(FinalLink, EmptyInitArrayWarns) {
  vek_test::program_result r = link({"-pie", "-o", "pe", fixture("einit.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("linkdrv: warning: .init_array section has zero size\n"), std::string::npos) << r.err;
  std::string tags = vek_test::run("llvm-readobj --dynamic-table " + path("pe"));
  EXPECT_NE(tags.find("INIT_ARRAYSZ 0 (bytes)"), std::string::npos) << tags;
}

// --out-implib writes an object of the output's target that holds the
// output's defined globals as absolute symbols.
TEST_F(FinalLink, ImportLibraryNamesExports) {
  vek_test::program_result r =
      link({"-static", "--out-implib=imp.o", "-o", "p", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, uint64_t> program = readobj_symbols(path("p"));
  std::map<std::string, uint64_t> exports = readobj_symbols(path("imp.o"));
  for (const char *name : {"_start", "add42"}) {
    ASSERT_EQ(exports.count(name), 1u) << name;
    EXPECT_EQ(exports[name], program[name]) << name;
  }
  std::string header = vek_test::run("llvm-readobj --file-headers --symbols " + path("imp.o"));
  EXPECT_NE(header.find("Machine: EM_X86_64"), std::string::npos) << header;
  EXPECT_NE(header.find("Section: Absolute"), std::string::npos) << header;
  EXPECT_EQ(header.find("Section: .text"), std::string::npos) << header;
}

// libb.so's globals, which no regular object uses, stay out of .symtab.
TEST_F(FinalLink, SharedOnlyGlobalsAreNotWritten) {
  vek_test::program_result r = link({"-o", "q", fixture("start.o"), fixture("add.o"), fixture("libb.so")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, uint64_t> symbols = lintrel_symbols(path("q"));
  EXPECT_EQ(symbols.count("add42"), 1u);
  EXPECT_EQ(symbols.count("shared_var"), 0u);
  EXPECT_EQ(symbols.count("use_shared"), 0u);
}

// hidden_fn is made local in the executable while libhref.so calls it.
TEST_F(FinalLink, ForcedLocalReferencedByDsoFails) {
  vek_test::program_result r =
      link({"-o", "q", fixture("start.o"), fixture("add.o"), fixture("hidden.o"), fixture("libhref.so")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkdrv: q: hidden symbol `hidden_fn' in " + fixture("hidden.o") +
                       " is referenced by DSO\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(vek_test::path_exists(path("q")));
}


// --eh-frame-hdr: the header's search table has one row per FDE, sorted by
// initial location (ehcfi.o's FDEs come in the opposite order of their
// code), each naming its FDE, and PT_GNU_EH_FRAME covers the header. The
// output's FDEs are whole: the bytes past a pruned .eh_frame's new size are
// read too.
TEST_F(FinalLink, EhFrameHeaderIndexesEveryFde) {
  vek_test::program_result r =
      link({"-static", "--eh-frame-hdr", "-o", "p", fixture("start.o"), fixture("ehadd.o"), fixture("ehcfi.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
  std::string all = vek_test::run("llvm-readobj --all --unwind " + path("p") + " 2>&1");
  EXPECT_EQ(all.find("warning"), std::string::npos) << all;

  vek_test::readobj_unwind u = vek_test::readobj_unwind_info(path("p"));
  ASSERT_TRUE(u.has_header) << all;
  EXPECT_EQ(u.eh_frame_ptr_enc, 0x1bu);
  EXPECT_EQ(u.fde_count_enc, 0x3u);
  EXPECT_EQ(u.table_enc, 0x3bu);
  EXPECT_EQ(u.eh_frame_ptr, u.eh_frame_address);
  ASSERT_EQ(u.fdes.size(), 3u) << all;
  EXPECT_EQ(u.fde_count, u.fdes.size());
  std::vector<std::pair<uint64_t, uint64_t>> want = u.fdes;
  std::sort(want.begin(), want.end());
  EXPECT_NE(want, u.fdes) << "the fixture's FDEs are meant to be out of address order";
  EXPECT_EQ(u.table, want);
  // The FDEs keep the ranges of their inputs, also those that moved when
  // ehcfi.o's CIE merged into ehadd.o's.
  std::vector<uint64_t> ranges;
  for (const char *input : {"ehadd.o", "ehcfi.o"})
    for (uint64_t r : vek_test::readobj_unwind_info(fixture(input)).fde_ranges) ranges.push_back(r);
  EXPECT_EQ(u.fde_ranges, ranges);

  int headers = 0;
  for (const vek_test::readobj_segment &seg : vek_test::readobj_segments(path("p"))) {
    if (seg.type != 0x6474e550) continue;  // PT_GNU_EH_FRAME
    ++headers;
    EXPECT_EQ(seg.vaddr, u.header_address);
    EXPECT_EQ(seg.memsz, 12 + 8 * u.fde_count);
  }
  EXPECT_EQ(headers, 1);
}

// Without unwind information the header is dropped, with its segment.
TEST_F(FinalLink, EhFrameHeaderNeedsUnwindInformation) {
  vek_test::program_result r = link({"-static", "--eh-frame-hdr", "-o", "p", fixture("start.o"), fixture("add.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(vek_test::readobj_unwind_info(path("p")).has_header);
  for (const vek_test::readobj_segment &seg : vek_test::readobj_segments(path("p"))) EXPECT_NE(seg.type, 0x6474e550u);
  for (const vek_test::readobj_section &sec : vek_test::readobj_sections(path("p"))) EXPECT_NE(sec.name, ".eh_frame_hdr");
}

// A relocatable output keeps common symbols common: section index
// SHN_COMMON, value the alignment, for an ordinary and a TLS common.
struct common_case {
  const char *name;
  const char *input;
  const char *symbol;
  const char *value, *type;
};
void PrintTo(const common_case &c, std::ostream *os) { *os << c.name; }
struct RelocatableCommon : FinalLink, testing::WithParamInterface<common_case> {};

TEST_P(RelocatableCommon, StaysCommon) {
  const common_case &c = GetParam();
  vek_test::program_result r = link({"-r", "-o", "r.o", fixture(c.input)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string symbols = vek_test::run("llvm-readobj --symbols " + path("r.o") + " 2>&1");
  size_t at = symbols.find(std::string("Name: ") + c.symbol + " (");
  ASSERT_NE(at, std::string::npos) << symbols;
  std::string entry = symbols.substr(at, symbols.find('}', at) - at);
  EXPECT_NE(entry.find(std::string("Value: ") + c.value + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("Type: ") + c.type), std::string::npos) << entry;
  EXPECT_NE(entry.find("Section: Common (0xFFF2)"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocatableCommon,
                         testing::Values(common_case{"aligned_16", "common16.o", "c", "0x10", "Common (0x5)"},
                                         common_case{"thread_local", "tcommon.o", "tc", "0x4", "TLS (0x6)"},
                                         // an alignment of 2^64 is written as the largest one
                                         common_case{"alignment_past_2_63", "common64.o", "c", "0x8000000000000000",
                                                     "Common (0x5)"}),
                         [](const testing::TestParamInfo<common_case> &i) { return std::string(i.param.name); });

// A section or relocation table whose header claims more bytes than its
// file holds fails the link, without a buffer of that size (neither the
// final link's scratch buffers nor the merge of mergeable strings makes
// one).
struct damaged_case {
  const char *name;
  const char *kind;
  const char *input;
  const char *message;
};
void PrintTo(const damaged_case &c, std::ostream *os) { *os << c.name; }
struct DamagedSizes : FinalLink, testing::WithParamInterface<damaged_case> {};

TEST_P(DamagedSizes, FailWithoutBuffers) {
  const damaged_case &c = GetParam();
  vek_test::program_result r = link({c.kind, "-o", "p", fixture(c.input)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_FALSE(vek_test::path_exists(path("p")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSizes,
    testing::Values(damaged_case{"section_static", "-static", "hugetext.o", ") is too large (0x8000000000000 bytes)"},
                    damaged_case{"section_relocatable", "-r", "hugetext.o", ") is too large (0x8000000000000 bytes)"},
                    damaged_case{"relocations_static", "-static", "hugerela.o", "linkdrv: p: file truncated"},
                    damaged_case{"relocations_relocatable", "-r", "hugerela.o", "linkdrv: p: file truncated"}),
    [](const testing::TestParamInfo<damaged_case> &i) { return std::string(i.param.name); });

// Truncated and garbled copies of an input: the link may fail, but it ends
// with a status of its own (no signal, no sanitizer report).
TEST_F(FinalLink, DamagedInputsEndCleanly) {
  std::string good = vek_test::read_file(fixture("add.o"));
  ASSERT_GT(good.size(), 256u);
  std::vector<std::string> copies;
  for (size_t cut : {good.size() / 4, good.size() / 2, good.size() - 24, good.size() - 1})
    copies.push_back(good.substr(0, cut));
  for (size_t at = 64; at < good.size(); at += good.size() / 7) {
    std::string garbled = good;
    for (size_t i = at; i < at + 8 && i < garbled.size(); ++i) garbled[i] = (char)(garbled[i] ^ 0xa5);
    copies.push_back(garbled);
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    ASSERT_TRUE(vek_test::write_file(path("bad.o"), copies[i]));
    vek_test::program_result r = link({"-static", "-o", "p", fixture("start.o"), "bad.o"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << i << ": " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << i << "\n" << r.err;
  }
}

// Section name -> address, from "llvm-readobj --sections".
std::map<std::string, uint64_t> readobj_section_addresses(const std::string &file) {
  std::map<std::string, uint64_t> out;
  std::string text = vek_test::run("llvm-readobj --sections " + file + " 2>&1");
  std::regex name("Name: (\\S+) \\("), address("Address: 0x([0-9A-F]+)");
  std::string current;
  for (const std::string &l : vek_test::split_lines(text)) {
    std::smatch m;
    if (std::regex_search(l, m, name)) current = m[1];
    else if (std::regex_search(l, m, address) && !current.empty()) out[current] = std::stoull(m[1], nullptr, 16);
  }
  return out;
}

struct dynamic_case {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> tags;  // readobj tag name, section
};
void PrintTo(const dynamic_case &c, std::ostream *os) { *os << c.name; }
struct DynamicOutput : FinalLink, testing::WithParamInterface<dynamic_case> {};

// Outputs of inputs without relocations: the tag values point at the
// sections the sizing built, and llvm-readobj reads every dynamic table.
TEST_P(DynamicOutput, TagsPointAtTheirSections) {
  std::vector<std::string> args = GetParam().args;
  args.push_back("-o");
  args.push_back("out");
  vek_test::program_result r = link(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string all = vek_test::run("llvm-readobj --dyn-symbols --hash-table --gnu-hash-table --version-info "
                                  "--dynamic-table " + path("out") + " 2>&1");
  EXPECT_EQ(all.find("warning"), std::string::npos) << all;
  std::map<std::string, uint64_t> sections = readobj_section_addresses(path("out"));
  for (const auto &[tag, section] : GetParam().tags) {
    ASSERT_TRUE(sections.count(section)) << section;
    std::regex row("0x[0-9A-F]+ " + tag + " +0x([0-9A-F]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m, row)) << tag << "\n" << all;
    EXPECT_EQ(std::stoull(m[1], nullptr, 16), sections[section]) << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relocationless, DynamicOutput,
    testing::Values(dynamic_case{"shared_with_versions",
                                 {"-shared", "--version-node", "V1=foo", fixture("dynvers.o")},
                                 {{"HASH", ".hash"},
                                  {"GNU_HASH", ".gnu.hash"},
                                  {"STRTAB", ".dynstr"},
                                  {"SYMTAB", ".dynsym"},
                                  {"VERSYM", ".gnu.version"},
                                  {"VERDEF", ".gnu.version_d"}}},
                    dynamic_case{"pie",
                                 {"-pie", fixture("strong2.o")},
                                 {{"HASH", ".hash"}, {"GNU_HASH", ".gnu.hash"}, {"STRTAB", ".dynstr"},
                                  {"SYMTAB", ".dynsym"}}}),
    [](const testing::TestParamInfo<dynamic_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Output relocations on a hand-made output

struct OutputRelocs : testing::Test {
  vek_test::scratch_dir dir;
  vek *out = nullptr;
  vek_link_params info{};
  void SetUp() override {
    vek_library_init();
    out = vek_open_write((dir.path() + "/o").c_str(), "elf64-x86-64");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  }
  void TearDown() override {
    if (out) vek_close_without_write(out);
  }
  // RELA entries at OFFSETS in a 64-bit output, each with its type as the
  // entry number.
  elf_shdr_rec header{};
  elf_reloc_data data{};
  void fill(const std::vector<uint64_t> &offsets) {
    const elf_class_ops *cls = elf_class_of(out);
    header.sh_entsize = cls->rela_size;
    header.sh_type = SHT_RELA;
    data.header = &header;
    data.count = (uint32_t)offsets.size();
    ASSERT_TRUE(_vek_elf_size_reloc_section(out, &data));
    for (size_t i = 0; i < offsets.size(); ++i) {
      elf_rela_rec r{offsets[i], vek_elf64_r_info(0, i + 1), 0};
      cls->rela_out(out, &r, header.contents + i * cls->rela_size);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> entries() {
    const elf_class_ops *cls = elf_class_of(out);
    std::vector<std::pair<uint64_t, uint32_t>> v;
    for (uint32_t i = 0; i < data.count; ++i) {
      elf_rela_rec r;
      cls->rela_in(out, header.contents + i * cls->rela_size, &r);
      v.push_back({r.r_offset, vek_elf64_r_info_type(r.r_info)});
    }
    return v;
  }
};

TEST_F(OutputRelocs, StableSortByOffset) {
  fill({8, 4, 4, 0});
  vek_section_record s{};
  s.name = ".text";
  ASSERT_TRUE(elf_link_adjust_relocs(out, &s, &data, true, &info));
  std::vector<std::pair<uint64_t, uint32_t>> want = {{0, 4}, {4, 2}, {4, 3}, {8, 1}};
  EXPECT_EQ(entries(), want);
  EXPECT_EQ(data.link_symbols, nullptr);
}

TEST_F(OutputRelocs, ReversedInputOfManyEntries) {
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < 20000; ++i) offsets.push_back((20000 - i) / 2 * 4);
  fill(offsets);
  vek_section_record s{};
  s.name = ".text";
  ASSERT_TRUE(elf_link_adjust_relocs(out, &s, &data, true, &info));
  std::vector<std::pair<uint64_t, uint32_t>> v = entries();
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_LE(v[i - 1].first, v[i].first) << i;
    if (v[i - 1].first == v[i].first) ASSERT_LT(v[i - 1].second, v[i].second) << i;
  }
}

// A link entry never written to .symtab cannot give a symbol index: the
// link fails with "bad value" instead of encoding a negative index.
TEST_F(OutputRelocs, NegativeSymbolIndexFails) {
  fill({0});
  vek_elf_link_sym entry{};
  entry.symtab_index = -1;
  data.link_symbols[0] = &entry;
  vek_section_record s{};
  s.name = ".text";
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(elf_link_adjust_relocs(out, &s, &data, true, &info));
  EXPECT_STREQ(vek_error_message(vek_last_error()), "bad value");
  std::free(data.link_symbols);
}

TEST_F(OutputRelocs, CollectedExportedSymbolIsReported) {
  fill({0});
  vek_elf_link_sym entry{};
  entry.symtab_index = -2;
  entry.base.root.string = "gone";
  data.link_symbols[0] = &entry;
  vek_section_record s{};
  s.name = ".text";
  info.gc_sections = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(elf_link_adjust_relocs(out, &s, &data, true, &info));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":.text: error: relocation references symbol gone which was removed by garbage collection"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(":.text: error: try relinking with --gc-keep-exported enabled"), std::string::npos) << err;
  std::free(data.link_symbols);
}

// ---------------------------------------------------------------------------
// Complex relocation expressions

struct complex_case {
  const char *name;
  std::string text;
  bool is_signed;
  bool ok;
  uint64_t value;
  const char *message;  // expected error text, or empty
};
void PrintTo(const complex_case &c, std::ostream *os) { *os << c.name; }

struct ComplexExpression : testing::TestWithParam<complex_case> {};

TEST_P(ComplexExpression, Evaluates) {
  const complex_case &c = GetParam();
  vek_library_init();
  vek_test::scratch_dir dir;
  vek *out = vek_open_write((dir.path() + "/o").c_str(), "elf64-x86-64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  vek_link_params info{};
  elf_final_link_state f{};
  f.info = &info;
  f.output = out;
  // The text lives at the end of a buffer, so a read past it would be seen
  // by the sanitizers.
  std::vector<char> buffer(c.text.begin(), c.text.end());
  buffer.push_back('\0');
  const char *p = buffer.data();
  uint64_t value = 0;
  vek_set_error(VEK_ERR_NONE);
  testing::internal::CaptureStderr();
  bool ok = _vek_elf_eval_complex_symbol(&value, &p, out, &f, 0x1000, nullptr, 0, c.is_signed);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, c.ok);
  if (c.ok) EXPECT_EQ(value, c.value);
  if (*c.message) EXPECT_NE(err.find(c.message), std::string::npos) << err;
  vek_close_without_write(out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComplexExpression,
    testing::Values(complex_case{"sum", "+#10:#6", false, true, 0x16, ""},
                    complex_case{"dot", "-.:#10", false, true, 0xff0, ""},
                    complex_case{"shift_64", "<<#1:#40", false, true, 0, ""},
                    complex_case{"signed_shift_right", ">>0-#1:#46", true, true, ~0ull, ""},
                    complex_case{"unsigned_shift_right", ">>0-#1:#46", false, true, 0, ""},
                    complex_case{"signed_compare", "<0-#1:#1", true, true, 1, ""},
                    complex_case{"unsigned_compare", "<0-#1:#1", false, true, 0, ""},
                    complex_case{"division_by_zero", "/#4:#0", false, false, 0, "division by zero"},
                    complex_case{"unknown_operator", "@#1:#1", false, false, 0, "unknown operator '@' in complex symbol"},
                    complex_case{"undefined_symbol", "s3:abc", false, false, 0,
                                 "undefined symbol reference in complex symbol: abc"},
                    complex_case{"name_past_end", "s9:abc", false, false, 0, ""},
                    complex_case{"long_name", "s4095:" + std::string(4095, 'x'), false, false, 0, ""},
                    complex_case{"empty", "", false, false, 0, ""}),
    [](const testing::TestParamInfo<complex_case> &i) { return std::string(i.param.name); });

TEST(ComplexField, StoresAndChecksOverflow) {
  vek_library_init();
  vek_test::scratch_dir dir;
  vek *out = vek_open_write((dir.path() + "/o").c_str(), "elf64-x86-64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
  vek_section_record s{};
  s.name = ".text";
  s.size = 4;
  unsigned char bytes[4] = {0x11, 0x22, 0x33, 0x44};
  // 8 bits at start 7, bit 0 least significant, in a 2-byte word read as two
  // 1-byte chunks: only the second byte changes.
  uint64_t addend = 7 | (8u << 6) | (2u << 18) | (1u << 22) | (1u << 27);
  elf_rela_rec r{0, 0, (int64_t)addend};
  EXPECT_EQ(vek_elf_store_complex_reloc_field(out, &s, bytes, &r, 0xab), VEK_RS_OK);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0xab);
  // Out of range: overflow, unless the truncate bit is set.
  EXPECT_EQ(vek_elf_store_complex_reloc_field(out, &s, bytes, &r, 0x1ab), VEK_RS_OVERFLOW);
  r.r_addend = (int64_t)(addend | (1u << 29));
  EXPECT_EQ(vek_elf_store_complex_reloc_field(out, &s, bytes, &r, 0x1cd), VEK_RS_OK);
  EXPECT_EQ(bytes[1], 0xcd);
  // A field past the section's end is refused.
  r.r_offset = 3;
  EXPECT_EQ(vek_elf_store_complex_reloc_field(out, &s, bytes, &r, 1), VEK_RS_OUT_OF_RANGE);
  vek_close_without_write(out);
}

}  // namespace
