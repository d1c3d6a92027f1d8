// PIE and shared x86 outputs through linkdrv against a shared library that
// ld.lld built: calls through lazily bound PLT entries, one JUMP_SLOT
// relocation per imported function, relative relocations for local
// pointers, DT_RELR in place of them, the .dynamic entries that describe the
// relocation sections, x32 outputs, the reach of a .plt.got entry, and the
// unwind data of every kind of PLT in the .eh_frame_hdr table. The
// independent checker (tests/support/x86_reloc_check.py) recomputes every
// relocation site and follows the PLT and GOT forms to their dynamic
// relocations; llvm-readobj gives the dynamic relocations and tags. The
// programs also run under the system's dynamic linker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/eh_frame_check.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/x86_links.h"

namespace {

std::string fixture(const std::string &name) { return vek_test::fixture_path("x86reloc", name); }

// "TYPE SYMBOL" of every dynamic relocation of FILE that a relocation
// section holds (not those of .relr.dyn), sorted ("-" for no symbol).
std::vector<std::string> dynamic_relocations(const std::string &file) {
  std::vector<std::string> out;
  bool relr = false;
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj --relocations " + file))) {
    std::istringstream in(line);
    std::string place, type, symbol;
    if (!(in >> place >> type >> symbol)) continue;
    if (place == "Section") relr = symbol == ".relr.dyn";
    if (place.rfind("0x", 0) != 0 || relr) continue;
    out.push_back(type + " " + symbol);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct section_place {
  std::string name, type;
  uint64_t address = 0, size = 0;
  bool alloc = false;
};

// The sections of FILE.
std::vector<section_place> sections(const std::string &file) {
  std::vector<section_place> out;
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj --sections " + file))) {
    std::istringstream in(line);
    std::string key, value;
    in >> key >> value;
    if (key == "Section") out.emplace_back();
    if (out.empty()) continue;
    if (key == "Name:") out.back().name = value;
    if (key == "Type:") out.back().type = value;
    if (key == "Address:") out.back().address = std::stoull(value, nullptr, 16);
    if (key == "Size:") out.back().size = std::stoull(value);
    if (key == "SHF_ALLOC") out.back().alloc = true;
  }
  return out;
}

// ADDRESS as "SECTION+OFFSET" among the allocated sections of FILE.
std::string section_offset(const std::vector<section_place> &secs, uint64_t address) {
  for (const section_place &s : secs)
    if (s.alloc && s.address <= address && address < s.address + s.size) {
      std::ostringstream o;
      o << s.name << "+0x" << std::hex << address - s.address;
      return o.str();
    }
  return "?";
}

// How often a line of lintrel -d's output of FILE calls TARGET ("<add42@plt>").
size_t calls_to(const std::string &file, const std::string &target) {
  vek_test::program_result r = vek_test::run_program({"lintrel", "-d", file});
  size_t n = 0;
  for (const std::string &line : vek_test::split_lines(r.out))
    if (line.find("\tcall ") != std::string::npos && line.find(target) != std::string::npos) ++n;
  return n;
}

using X86DynamicLink = vek_test::x86_link_case;

// ---------------------------------------------------------------------------
// Outputs that import functions and data from libdyn.so

struct import_case {
  const char *name;
  const char *kind;
  std::vector<std::string> options;
  std::vector<std::string> objects;
  std::vector<std::string> relocations;     // dynamic relocations, sorted
  std::map<std::string, size_t> plt_calls;  // call target -> calls
  const char *verdict;
};

void PrintTo(const import_case &c, std::ostream *os) { *os << c.name; }

// The PIE's dynamic relocations and calls, whatever its PLT layout: its own
// exported() resolves locally, its local pointers are relative and the GOT
// load of local data was relaxed away.
const std::vector<std::string> k_pie_relocations = {
    "R_X86_64_64 add42",       "R_X86_64_64 dyn_var",      "R_X86_64_GLOB_DAT dyn_var", "R_X86_64_JUMP_SLOT add42",
    "R_X86_64_JUMP_SLOT sub1", "R_X86_64_JUMP_SLOT twice", "R_X86_64_RELATIVE -",       "R_X86_64_RELATIVE -",
    "R_X86_64_RELATIVE -",     "R_X86_64_RELATIVE -"};
const std::map<std::string, size_t> k_pie_calls = {
    {"<add42@plt>", 3}, {"<sub1@plt>", 1}, {"<twice@plt>", 1}, {"<exported>", 1}};

struct X86Imports : X86DynamicLink, testing::WithParamInterface<import_case> {};

TEST_P(X86Imports, LazyPltEntriesAndDynamicRelocations) {
  const import_case &c = GetParam();
  std::vector<std::string> objects, inputs;
  for (const std::string &o : c.objects) objects.push_back(fixture(o));
  inputs = objects;
  inputs.push_back(fixture("libdyn.so"));
  std::string err;
  ASSERT_EQ(link("out", inputs, &err, c.kind, c.options), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  std::string verdict = check("out", objects, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(dynamic_relocations(path("out")), c.relocations);
  for (const auto &call : c.plt_calls) EXPECT_EQ(calls_to(path("out"), call.first), call.second) << call.first;
  const std::string dynamic = vek_test::run("llvm-readobj --needed-libs " + path("out"));
  EXPECT_NE(dynamic.find("  libdyn.so\n"), std::string::npos) << dynamic;
}

INSTANTIATE_TEST_SUITE_P(
    X86, X86Imports,
    testing::Values(import_case{"pie",
                                "-pie",
                                {},
                                {"startpie.o", "dynuse-pie.o", "dynexp-pie.o"},
                                k_pie_relocations,
                                k_pie_calls,
                                "19 sites checked\n4 PLT slots checked\n"},
                    // In a shared object the exported symbols can be preempted: exported()
                    // is called through its own PLT entry and the globals are reached
                    // through GLOB_DAT slots and symbolic pointers.
                    import_case{
                        "shared",
                        "-shared",
                        {},
                        {"dynuse-pic.o", "dynexp-pic.o"},
                        {"R_X86_64_64 add42", "R_X86_64_64 dyn_var", "R_X86_64_64 table", "R_X86_64_64 table",
                         "R_X86_64_GLOB_DAT dyn_var", "R_X86_64_GLOB_DAT imported_data",
                         "R_X86_64_GLOB_DAT imported_fn", "R_X86_64_GLOB_DAT local_fn", "R_X86_64_GLOB_DAT local_ptrs",
                         "R_X86_64_JUMP_SLOT add42", "R_X86_64_JUMP_SLOT exported", "R_X86_64_JUMP_SLOT sub1",
                         "R_X86_64_JUMP_SLOT twice", "R_X86_64_RELATIVE -", "R_X86_64_RELATIVE -"},
                        {{"<add42@plt>", 3}, {"<sub1@plt>", 1}, {"<twice@plt>", 1}, {"<exported@plt>", 1}},
                        "18 sites checked\n5 PLT slots checked\n"},
                    // With IBT PLTs the calls land in .plt.sec and the lazy slots hold
                    // the .plt entries (endbr64, push, jump to PLT0).
                    import_case{"pie_ibtplt",
                                "-pie",
                                {"-z", "ibtplt"},
                                {"startpie.o", "dynuse-pie.o", "dynexp-pie.o"},
                                k_pie_relocations,
                                k_pie_calls,
                                "19 sites checked\n4 PLT slots checked\n"}),
    [](const testing::TestParamInfo<import_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The outputs run under the system's dynamic linker

constexpr const char *k_loader = "/lib64/ld-linux-x86-64.so.2";

struct run_case {
  const char *name;
  std::vector<std::string> options;  // of the PIE's link and the library's
  bool own_library;                  // the PIE calls call() in a shared output of ours
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

struct X86DynamicRun : X86DynamicLink, testing::WithParamInterface<run_case> {};

// _start exits with call()'s sum over every kind of reference (187): lazy
// binding through PLT0, GLOB_DAT, symbolic and relative pointers, DT_RELR.
TEST_P(X86DynamicRun, ProgramExitsWithTheSum) {
  if (access(k_loader, X_OK) != 0) GTEST_SKIP() << "no " << k_loader;
  const run_case &c = GetParam();
  std::vector<std::string> inputs = {fixture("startpie.o")};
  std::string err;
  if (c.own_library) {
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-soname", "libuse.so"});
    ASSERT_EQ(link("libuse.so", {fixture("dynuse-pic.o"), fixture("dynexp-pic.o"), fixture("libdyn.so")}, &err,
                   "-shared", options),
              0)
        << err;
    inputs.push_back(path("libuse.so"));
  } else {
    inputs.insert(inputs.end(), {fixture("dynuse-pie.o"), fixture("dynexp-pie.o")});
  }
  inputs.push_back(fixture("libdyn.so"));
  std::vector<std::string> options = c.options;
  options.insert(options.end(), {"--dynamic-linker", k_loader});
  ASSERT_EQ(link("prog", inputs, &err, "-pie", options), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  vek_test::run("LD_LIBRARY_PATH=" + vek_test::fixture_path("x86reloc", "") + ":" + dir.path() + " " + path("prog"),
                &status);
  EXPECT_EQ(status, 187);
}

INSTANTIATE_TEST_SUITE_P(X86, X86DynamicRun,
                         testing::Values(run_case{"lazy", {}, false}, run_case{"relr", {"--relr"}, false},
                                         run_case{"ibtplt", {"-z", "ibtplt"}, false},
                                         run_case{"bind_now", {"-z", "now"}, false}, run_case{"own_library", {}, true},
                                         run_case{"own_library_relr_ibtplt", {"--relr", "-z", "ibtplt"}, true}),
                         [](const testing::TestParamInfo<run_case> &i) { return std::string(i.param.name); });

// A shared library whose ".gnu.warning.SYM" section names a symbol that
// nothing in the link defines or uses (glibc's libc.so.6 warns so about
// __compat_bdflush) leaves a warning entry whose target stays new: no
// symbol is written for it, and the program links and runs.
TEST_F(X86DynamicLink, WarningAboutASymbolNothingDefines) {
  if (access(k_loader, X_OK) != 0) GTEST_SKIP() << "no " << k_loader;
  std::string err;
  ASSERT_EQ(link("prog",
                 {fixture("startpie.o"), fixture("dynuse-pie.o"), fixture("dynexp-pie.o"), fixture("libdyn.so"),
                  fixture("libwarn.so")},
                 &err, "-pie", {"--dynamic-linker", k_loader}),
            0)
      << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(vek_test::run("llvm-readobj --symbols --dyn-syms " + path("prog")).find("nowhere_defined"),
            std::string::npos);
  int status = -1;
  vek_test::run("LD_LIBRARY_PATH=" + vek_test::fixture_path("x86reloc", "") + " " + path("prog"), &status);
  EXPECT_EQ(status, 187);
}

// A PIE takes its indirect function's address directly (the PLT entry,
// in the defining object) and through the GOT (in another): both give the
// same address, so the GOT slot holds the PLT entry, by a relative
// relocation, and the program exits with 42.
TEST_F(X86DynamicLink, IndirectFunctionHasOneAddressInAPie) {
  if (access(k_loader, X_OK) != 0) GTEST_SKIP() << "no " << k_loader;
  std::string err;
  ASSERT_EQ(link("prog", {fixture("startpie.o"), fixture("ifuncpie-a.o"), fixture("ifuncpie-b.o")}, &err, "-pie",
                 {"--dynamic-linker", k_loader}),
            0)
      << err;
  EXPECT_EQ(err, "");
  int status = -1;
  vek_test::run(path("prog"), &status);
  EXPECT_EQ(status, 42);
  EXPECT_EQ(dynamic_relocations(path("prog")), (std::vector<std::string>{"R_X86_64_IRELATIVE -", "R_X86_64_RELATIVE -"}));
}

// ---------------------------------------------------------------------------
// DT_REL(A): the entries describe the relocation sections other than
// .rela.plt, or are absent when there is none

struct tags_case {
  const char *name;
  const char *kind;
  std::vector<std::string> options;
  std::vector<std::string> inputs;  // fixture paths
  bool rela;                        // DT_RELA expected
};

void PrintTo(const tags_case &c, std::ostream *os) { *os << c.name; }

struct X86RelocationTags : X86DynamicLink, testing::WithParamInterface<tags_case> {};

TEST_P(X86RelocationTags, DescribeTheRelocationSections) {
  const tags_case &c = GetParam();
  std::string err;
  ASSERT_EQ(link("out", c.inputs, &err, c.kind, c.options), 0) << err;
  EXPECT_EQ(err, "");
  const std::map<std::string, uint64_t> tags = vek_test::readobj_dynamic_tags(path("out"));
  // The loaded relocation sections that DT_JMPREL does not describe.
  uint64_t low = UINT64_MAX, size = 0;
  for (const section_place &s : sections(path("out"))) {
    if (!s.alloc || s.type != "SHT_RELA" || (tags.count("JMPREL") && s.address == tags.at("JMPREL"))) continue;
    low = std::min(low, s.address);
    size += s.size;
  }
  EXPECT_EQ(size != 0, c.rela);
  if (!c.rela) {
    EXPECT_EQ(tags.count("RELA"), 0u);
    EXPECT_EQ(tags.count("RELASZ"), 0u);
    EXPECT_EQ(tags.count("RELAENT"), 0u);
    return;
  }
  ASSERT_EQ(tags.count("RELA"), 1u);
  EXPECT_EQ(tags.at("RELA"), low);
  EXPECT_EQ(tags.at("RELASZ"), size);
  EXPECT_EQ(tags.at("RELAENT"), 24u);
}

INSTANTIATE_TEST_SUITE_P(
    X86, X86RelocationTags,
    testing::Values(
        tags_case{"pie_relative", "-pie", {}, {vek_test::fixture_path("x86relr", "relrpie.o")}, true},
        tags_case{"pie_relr_only", "-pie", {"--relr"}, {vek_test::fixture_path("x86relr", "relrpie.o")}, false},
        tags_case{"pie_relr_with_imports",
                  "-pie",
                  {"--relr"},
                  {fixture("startpie.o"), fixture("dynuse-pie.o"), fixture("dynexp-pie.o"), fixture("libdyn.so")},
                  true},
        tags_case{"shared_plt_only", "-shared", {}, {fixture("dynexp-pic.o"), fixture("libdyn.so")}, false}),
    [](const testing::TestParamInfo<tags_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// DT_RELR of a PIE with imports

// The places (section and offset) of R_X86_64_RELATIVE relocations of a
// plain link are those that the .relr.dyn words of the same link with
// DT_RELR give; no R_X86_64_RELATIVE is left, the link is stable and every
// site still holds its value.
TEST_F(X86DynamicLink, RelrWordsGiveThePlacesOfTheRelativeRelocations) {
  const std::vector<std::string> objects = {fixture("startpie.o"), fixture("dynuse-pie.o"), fixture("dynexp-pie.o")};
  std::vector<std::string> inputs = objects;
  inputs.push_back(fixture("libdyn.so"));
  std::string err;
  ASSERT_EQ(link("plain", inputs, &err, "-pie"), 0) << err;
  ASSERT_EQ(link("packed", inputs, &err, "-pie", {"--relr"}), 0) << err;
  EXPECT_EQ(err, "");

  std::vector<std::string> expected;
  const std::vector<section_place> plain = sections(path("plain"));
  for (const std::string &line :
       vek_test::split_lines(vek_test::run("llvm-readobj --dyn-relocations " + path("plain"))))
    if (line.find("R_X86_64_RELATIVE") != std::string::npos)
      expected.push_back(section_offset(plain, std::stoull(line, nullptr, 16)));
  ASSERT_EQ(expected.size(), 4u);

  std::vector<std::string> places;
  const std::vector<section_place> packed = sections(path("packed"));
  std::istringstream words(vek_test::run("/usr/bin/python3 " + std::string(VEK_TEST_SOURCE_DIR) +
                                         "/vek/link/relr_decode.py " + path("packed")));
  for (std::string w; words >> w;) places.push_back(section_offset(packed, std::stoull(w, nullptr, 16)));
  std::sort(expected.begin(), expected.end());
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, expected);

  const std::vector<std::string> relocs = dynamic_relocations(path("packed"));
  EXPECT_EQ(std::count(relocs.begin(), relocs.end(), "R_X86_64_RELATIVE -"), 0) << testing::PrintToString(relocs);
  int status = -1;
  std::string verdict = check("packed", objects, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "19 sites checked\n4 PLT slots checked\n");
}

// ---------------------------------------------------------------------------
// x32 outputs (inspected, not run)

struct X86X32Link : X86DynamicLink, testing::WithParamInterface<const char *> {};

// A 64-bit pointer with addend 0 is written as 32 bits over non-zero input
// bytes, the next 4 cleared; the checker agrees with every site, the
// pointers of the PIE included (one of them an R_X86_64_RELATIVE64).
TEST_P(X86X32Link, ThirtyTwoBitPointers) {
  const std::vector<std::string> inputs = {fixture("x32data.o")};
  std::string err;
  ASSERT_EQ(link("out", inputs, &err, GetParam()), 0) << err;
  EXPECT_EQ(err, "");
  const std::string head = vek_test::run("llvm-readobj --file-headers " + path("out"));
  EXPECT_NE(head.find("Class: 32-bit"), std::string::npos) << head;
  EXPECT_NE(head.find("Machine: EM_X86_64"), std::string::npos) << head;
  int status = -1;
  std::string verdict = check("out", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "5 sites checked\n");
}

INSTANTIATE_TEST_SUITE_P(X86, X86X32Link, testing::Values("-static", "-pie"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param + 1); });

// ---------------------------------------------------------------------------
// .plt.got

// f's .plt.got entry jumps through its GLOB_DAT slot, which the link may
// place anywhere within 2 GiB of the entry. A .got further away ends the
// link, also when the distance wraps around 4 GiB into a small positive
// 32-bit value.
struct plt_got_case {
  const char *name;
  const char *got_start;
  int status;
  const char *err;
};

void PrintTo(const plt_got_case &c, std::ostream *os) { *os << c.name; }

struct X86PltGotReach : X86DynamicLink, testing::WithParamInterface<plt_got_case> {};

TEST_P(X86PltGotReach, EntryReachesItsGotSlot) {
  const plt_got_case &c = GetParam();
  const std::vector<std::string> objects = {fixture("pltgot.o")};
  std::string err;
  EXPECT_EQ(link("out", {fixture("pltgot.o"), fixture("libdyn.so")}, &err, "-pie",
                 {"--section-start", std::string(".got=") + c.got_start}),
            c.status);
  EXPECT_EQ(err, c.err);
  if (c.status != 0) return;
  int status = -1;
  std::string verdict = check("out", objects, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "2 sites checked\n");
  EXPECT_EQ(calls_to(path("out"), "<f@plt>"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    X86, X86PltGotReach,
    testing::Values(plt_got_case{"within_2g", "0x7ffff000", 0, ""},
                    plt_got_case{"beyond_2g", "0x100000000", 1,
                                 "linkdrv: out: PC-relative offset overflow in GOT PLT entry for `f'\n"},
                    plt_got_case{"wrapping_past_4g", "0x100003000", 1,
                                 "linkdrv: out: PC-relative offset overflow in GOT PLT entry for `f'\n"}),
    [](const testing::TestParamInfo<plt_got_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Unwind data of the PLTs

// The link's FDEs for the PLTs have the same CIE as the input's code, so
// pruning drops the PLTs' CIE and moves their FDEs up, and each FDE's
// initial location is written only once the PLT has its address. The
// output's .eh_frame must read whole to its end, the .eh_frame_hdr table
// must find every FDE at its place with its initial location, one entry
// for the start of each PLT section the output has, and lintrel must walk
// the section without a warning.
struct plt_unwind_case {
  const char *name;
  std::vector<std::string> options;  // the output kind among them (none: a dynamic program)
  std::vector<std::string> plts;     // the PLT sections the table covers, sorted
};

void PrintTo(const plt_unwind_case &c, std::ostream *os) { *os << c.name; }

struct X86PltUnwind : X86DynamicLink, testing::WithParamInterface<plt_unwind_case> {};

TEST_P(X86PltUnwind, EveryPltHasItsFdeInTheTable) {
  const plt_unwind_case &c = GetParam();
  vek_test::program_result r = run_link("out", {fixture("pltunwind.o"), fixture("libdyn.so")}, c.options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vek_test::eh_frame_faults(path("out")), "");
  const std::vector<section_place> secs = sections(path("out"));
  std::vector<std::string> covered;
  for (const auto &entry : vek_test::readobj_unwind_info(path("out")).table) {
    const std::string at = section_offset(secs, entry.first);
    if (at.rfind(".plt", 0) == 0 && at.size() > 4 && at.compare(at.size() - 4, 4, "+0x0") == 0)
      covered.push_back(at.substr(0, at.size() - 4));
  }
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, c.plts);
  vek_test::program_result frames = vek_test::run_program({"lintrel", "--dwarf=frames", path("out")});
  EXPECT_EQ(frames.status, 0);
  EXPECT_EQ(frames.err, "");
  EXPECT_EQ(frames.out.find("Warning"), std::string::npos) << frames.out;
}

INSTANTIATE_TEST_SUITE_P(
    X86, X86PltUnwind,
    testing::Values(plt_unwind_case{"dynamic", {}, {".plt", ".plt.got"}},
                    plt_unwind_case{"dynamic_ibtplt", {"-z", "ibtplt"}, {".plt", ".plt.got", ".plt.sec"}},
                    plt_unwind_case{"pie", {"-pie"}, {".plt", ".plt.got"}},
                    plt_unwind_case{"pie_bind_now", {"-pie", "-z", "now"}, {".plt", ".plt.got"}},
                    plt_unwind_case{"pie_ibtplt", {"-pie", "-z", "ibtplt"}, {".plt", ".plt.got", ".plt.sec"}},
                    plt_unwind_case{"shared", {"-shared"}, {".plt", ".plt.got"}},
                    plt_unwind_case{"shared_ibtplt", {"-shared", "-z", "ibtplt"}, {".plt", ".plt.got", ".plt.sec"}}),
    [](const testing::TestParamInfo<plt_unwind_case> &i) { return std::string(i.param.name); });

}  // namespace
