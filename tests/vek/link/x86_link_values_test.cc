// Static x86 links through linkdrv with the x86 section relocation: the
// programs run, and an independent checker (tests/support/
// x86_reloc_check.py, llvm-readobj as the value oracle) recomputes the value
// of every relocation site of the inputs, the relaxed GOT loads and the
// TLS rewrites included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "tests/support/x86_links.h"

namespace {

std::string fixture(const std::string &dir, const std::string &name) {
  return vek_test::fixture_path(dir.c_str(), name);
}

// How often WORD occurs in TEXT.
size_t count_of(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

using X86StaticLink = vek_test::x86_link_case;

TEST_F(X86StaticLink, X86_64ProgramRunsAndEverySiteHoldsItsValue) {
  const std::vector<std::string> inputs = {
      fixture("elflink", "start.o"),      fixture("elflink", "add.o"),       fixture("x86reloc", "values64.o"),
      fixture("x86reloc", "tls64.o"),     fixture("x86reloc", "tlsie64.o"), fixture("x86reloc", "tlsdef64.o"),
      fixture("x86reloc", "tlsget64.o")};
  expect_program(inputs, "15 sites checked\n");
}

// A relocation table larger than the final link's scratch buffer (which
// is sized to the mapping threshold when contents may be mapped) is read
// into a buffer of its own: every pointer of the table holds its value.
TEST_F(X86StaticLink, RelocationTableLargerThanTheScratchBuffer) {
  expect_program({fixture("x86reloc", "bigrela.o")}, "1501 sites checked\n");
}

// A static program's IRELATIVE relocations reach the output, and
// __rela_iplt_start and __rela_iplt_end bracket them: the program applies
// them and calls its indirect function.
TEST_F(X86StaticLink, StaticIndirectFunctionThroughTheIpltRelocations) {
  std::string err;
  ASSERT_EQ(link("p", {fixture("x86reloc", "staticifunc.o")}, &err), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
  std::string relocations = vek_test::run("llvm-readobj -r " + path("p"));
  EXPECT_EQ(count_of(relocations, "R_X86_64_IRELATIVE"), 1u) << relocations;
}

// Common symbols become definitions at the end of their file's common
// section, each at its alignment, and the program reads and writes them.
TEST_F(X86StaticLink, CommonSymbolsGetRoomAndAddresses) {
  const std::vector<std::string> inputs = {fixture("elflink", "start.o"), fixture("x86reloc", "common64.o")};
  expect_program(inputs, "4 sites checked\n");
  int status = -1;
  std::string symbols = vek_test::run("llvm-readobj --symbols " + path("p"), &status);
  for (const char *name : {"counter", "big"}) {
    size_t at = symbols.find(std::string("Name: ") + name + " (");
    ASSERT_NE(at, std::string::npos) << name;
    size_t value = symbols.find("Value: 0x", at);
    ASSERT_NE(value, std::string::npos);
    EXPECT_NE(std::strtoull(symbols.c_str() + value + 7, nullptr, 16), 0u) << name;
  }
}

// Every TLS access of a static x86-64 link ends in local exec: each
// displacement, the descriptor and initial-exec forms rewritten by the link
// included, is its symbol's offset from the thread pointer at the end of
// the TLS segment (whose end a 16-byte aligned block rounds up).
TEST_F(X86StaticLink, X86_64TlsOffsetsFollowTheTlsSegment) {
  const std::vector<std::string> inputs = {
      fixture("elflink", "start.o"),     fixture("elflink", "add.o"),       fixture("x86reloc", "tlsforms64.o"),
      fixture("x86reloc", "tls64.o"),    fixture("x86reloc", "tlsie64.o"), fixture("x86reloc", "tlsdef64.o"),
      fixture("x86reloc", "tlsget64.o")};
  expect_program(inputs, "14 sites checked\n");
}

// In a shared object a descriptor of a global TLS symbol names it; one of a
// local symbol has no symbol and carries the symbol's offset in the TLS
// block (x86-64: as the addend; i386, whose relocations are REL: in the
// descriptor's second word). The checker follows each descriptor site to
// its descriptor and relocation.
struct SharedDescriptorCase {
  const char *name;
  std::vector<const char *> objects;
  const char *verdict;
  std::vector<const char *> relocations;  // each once in the dynamic relocations
};

void PrintTo(const SharedDescriptorCase &c, std::ostream *os) { *os << c.name; }

struct SharedDescriptors : X86StaticLink, testing::WithParamInterface<SharedDescriptorCase> {};

TEST_P(SharedDescriptors, GlobalAndLocalSymbols) {
  const SharedDescriptorCase &c = GetParam();
  std::vector<std::string> inputs;
  for (const char *o : c.objects) inputs.push_back(fixture("x86reloc", o));
  std::string err;
  ASSERT_EQ(link("t.so", inputs, &err, "-shared"), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  std::string verdict = check("t.so", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, c.verdict);
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("t.so"));
  for (const char *rel : c.relocations) EXPECT_EQ(count_of(dyn, rel), 1u) << rel << "\n" << dyn;
}

const SharedDescriptorCase shared_descriptor_cases[] = {
    {"x86_64",
     {"tlsforms64.o", "tlsdef64.o"},
     "6 sites checked\n",
     {"R_X86_64_TLSDESC tx 0x0\n", "R_X86_64_TLSDESC - 0x"}},
    {"i386", {"tlsdesc386.o", "tlsdef386.o"}, "4 sites checked\n", {"R_386_TLS_DESC tx\n", "R_386_TLS_DESC -\n"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, SharedDescriptors, testing::ValuesIn(shared_descriptor_cases),
                         [](const testing::TestParamInfo<SharedDescriptorCase> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(X86StaticLink, I386ProgramRunsAndEverySiteHoldsItsValue) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "start386.o"), fixture("x86reloc", "add386.o")};
  std::string err;
  ASSERT_EQ(link("q", inputs, &err), 0) << err;
  EXPECT_EQ(err, "");
  int status = -1;
  std::string verdict = check("q", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "5 sites checked\n");
  // The program runs where the system runs i386 programs at all (the same
  // inputs linked by ld.lld tell).
  int probe = -1;
  vek_test::run("ld.lld -m elf_i386 -static " + inputs[0] + " " + inputs[1] + " -o " + path("probe") + " && " +
                    path("probe") + " 2>/dev/null",
                &probe);
  if (probe != 42) GTEST_SKIP() << "i386 programs do not run here";
  vek_test::run(path("q"), &status);
  EXPECT_EQ(status, 42);
}

// String literals of several objects, reached through the section symbol
// of their .rodata.str1.1, land in one merge group whose representative is
// the first object's section: every relocation of every later object still
// maps through its own section's offset map.
struct MergedStringCase {
  const char *machine;  // fixture suffix: 64 or 32
};
void PrintTo(const MergedStringCase &c, std::ostream *os) { *os << "-m" << c.machine; }

struct MergedStringLink : X86StaticLink, testing::WithParamInterface<MergedStringCase> {};

TEST_P(MergedStringLink, EveryObjectReadsItsOwnStrings) {
  const std::string m = GetParam().machine;
  std::vector<std::string> inputs;
  for (const char *o : {"mstr-main", "mstr-a", "mstr-b"}) inputs.push_back(fixture("x86reloc", o + ("-" + m) + ".o"));
  vek_test::program_result r = run_link("s", inputs);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  if (m == "32") {
    int probe = -1;
    vek_test::run("ld.lld -m elf_i386 -static " + inputs[0] + " " + inputs[1] + " " + inputs[2] + " -o " +
                      path("probe") + " && " + path("probe") + " >/dev/null 2>&1",
                  &probe);
    if (probe != 0) GTEST_SKIP() << "i386 programs do not run here";
  }
  int status = -1;
  EXPECT_EQ(vek_test::run(path("s"), &status),
            "first string in a\nsecond string in a\nstring\nsecond string in a\nb's string\nown string\n"
            "main's own string\n");
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, MergedStringLink, testing::Values(MergedStringCase{"64"}, MergedStringCase{"32"}),
                         [](const testing::TestParamInfo<MergedStringCase> &i) {
                           return std::string("m") + i.param.machine;
                         });

// A symbol's section index: an ordinary one must name a section header
// (a local called through the PLT, a global common), while the reserved
// SHN_COMMON and SHN_X86_64_LCOMMON make commons the program uses.
struct SectionIndexCase {
  const char *object;   // symndx-OBJECT.o
  const char *message;  // of a failed link, or "" when the program runs to 42
};
void PrintTo(const SectionIndexCase &c, std::ostream *os) { *os << c.object; }

struct SymbolSectionIndex : X86StaticLink, testing::WithParamInterface<SectionIndexCase> {};

TEST_P(SymbolSectionIndex, NamesASectionOrIsReserved) {
  const SectionIndexCase &c = GetParam();
  const std::string object = fixture("x86reloc", std::string("symndx-") + c.object + ".o");
  if (*c.message) return expect_refused(object, c.message);
  vek_test::program_result r = run_link("p", {object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolSectionIndex,
    testing::Values(SectionIndexCase{"good", ""}, SectionIndexCase{"common", ""},
                    SectionIndexCase{"badlocal", "symbol `helper' has section index 0x33, which names no section"},
                    SectionIndexCase{"badglobal", "symbol `big' has section index 0x33, which names no section"}),
    [](const testing::TestParamInfo<SectionIndexCase> &i) { return std::string(i.param.object); });

// A relocation type outside x86-64's table fails the link at the scan with
// a message; in particular an input cannot bring the bit with which the
// scan marks its own relaxations for the relocation step.
struct RelocationTypeCase {
  const char *object;  // rtype-OBJECT.o
  const char *message;
};
void PrintTo(const RelocationTypeCase &c, std::ostream *os) { *os << c.object; }

struct UnknownRelocationType : X86StaticLink, testing::WithParamInterface<RelocationTypeCase> {};

TEST_P(UnknownRelocationType, FailsTheLinkWithAMessage) {
  expect_refused(fixture("x86reloc", std::string("rtype-") + GetParam().object + ".o"), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownRelocationType,
    testing::Values(RelocationTypeCase{"mark", "unsupported relocation type 0x89"},
                    RelocationTypeCase{"high", "unrecognized relocation type 0x10000002 in section `.text'"}),
    [](const testing::TestParamInfo<RelocationTypeCase> &i) { return std::string(i.param.object); });

// A TLS descriptor of a symbol that is a function (or an IFUNC) is refused
// with a message in every kind of link: no transition applies to code
// symbols, and a static link has no place for the descriptor's dynamic
// relocation.
struct TlsOfCodeCase {
  const char *object;  // tlsdesc-OBJECT.o
  const char *kind;
  const char *message;
};
void PrintTo(const TlsOfCodeCase &c, std::ostream *os) { *os << c.object << " " << c.kind; }

struct TlsDescriptorOfCode : X86StaticLink, testing::WithParamInterface<TlsOfCodeCase> {};

TEST_P(TlsDescriptorOfCode, FailsTheLinkWithAMessage) {
  const TlsOfCodeCase &c = GetParam();
  expect_refused(fixture("x86reloc", std::string("tlsdesc-") + c.object + ".o"), c.message, {c.kind});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsDescriptorOfCode,
    testing::Values(
        TlsOfCodeCase{"func", "-static",
                      "relocation R_X86_64_GOTPC32_TLSDESC against STT_FUNC symbol `f' isn't supported"},
        TlsOfCodeCase{"func", "-shared",
                      "relocation R_X86_64_GOTPC32_TLSDESC against STT_FUNC symbol `f' isn't supported"},
        TlsOfCodeCase{"ifunc", "-static",
                      "relocation R_X86_64_GOTPC32_TLSDESC against STT_GNU_IFUNC symbol `f' isn't supported"}),
    [](const testing::TestParamInfo<TlsOfCodeCase> &i) {
      return std::string(i.param.object) + "_" + (i.param.kind + 1);
    });

// An IFUNC symbol reached from a section that is not loaded, which the
// relocation scan never sees: a note takes the resolver's address, any
// other such section is refused with a message (a local IFUNC has no link
// entry there, a global one nothing to resolve it at run time).
struct UnloadedIfuncCase {
  const char *object;   // ifunc-unloaded-OBJECT.o
  const char *message;  // of a failed link, or "" when the note holds the resolver's address
};
void PrintTo(const UnloadedIfuncCase &c, std::ostream *os) { *os << c.object; }

struct IfuncFromUnloadedSection : X86StaticLink, testing::WithParamInterface<UnloadedIfuncCase> {};

TEST_P(IfuncFromUnloadedSection, NoteTakesTheResolverOthersAreRefused) {
  const UnloadedIfuncCase &c = GetParam();
  const std::string object = fixture("x86reloc", std::string("ifunc-unloaded-") + c.object + ".o");
  if (*c.message) return expect_refused(object, c.message);
  vek_test::program_result r = run_link("p", {object});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string syms = vek_test::run("llvm-readobj --symbols " + path("p"));
  size_t at = syms.find("Name: _start (");
  ASSERT_NE(at, std::string::npos) << syms;
  const uint64_t start = std::strtoull(syms.c_str() + syms.find("Value: 0x", at) + 7, nullptr, 16);
  std::string dump = vek_test::run("llvm-readobj -x .meta " + path("p"));
  size_t line = dump.find("0x00000000 ");
  ASSERT_NE(line, std::string::npos) << dump;
  uint64_t held = 0;
  for (int i = 7; i >= 0; --i) {
    const size_t digit = line + 11 + (size_t)i * 2 + (size_t)i / 4;
    held = held << 8 | std::strtoull(dump.substr(digit, 2).c_str(), nullptr, 16);
  }
  EXPECT_EQ(held, start + 7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IfuncFromUnloadedSection,
    testing::Values(
        UnloadedIfuncCase{"data-local", "relocation R_X86_64_64 against STT_GNU_IFUNC symbol `resolver' isn't supported"},
        UnloadedIfuncCase{"data-global",
                          "relocation R_X86_64_64 against STT_GNU_IFUNC symbol `gresolver' isn't supported"},
        UnloadedIfuncCase{"note-local", ""}, UnloadedIfuncCase{"note-global", ""}),
    [](const testing::TestParamInfo<UnloadedIfuncCase> &i) {
      std::string n = i.param.object;
      n[n.find('-')] = '_';
      return n;
    });

// A TLS access through the GOT in a section that is not loaded, which the
// scan that makes the slots and decides the transitions never sees, is
// refused.
TEST_F(X86StaticLink, TlsRelocationInAnUnloadedSectionIsRefused) {
  for (const char *form : {"tlsgd", "tlsdesc"}) {
    const std::string object = fixture("x86reloc", std::string("unloaded-") + form + ".o");
    const std::string type = std::string(form) == "tlsgd" ? "R_X86_64_TLSGD" : "R_X86_64_GOTPC32_TLSDESC";
    vek_test::program_result r = run_link("p", {object});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("linkdrv: " + object + "(.meta+0): TLS relocation " + type +
                              " in a section that is not loaded\n",
                          0),
              0u)
        << r.err;
  }
}

// An R_X86_64_NONE relocation against a local IFUNC symbol needs no link
// entry (the scan passes it over): the program links and runs to 42.
TEST_F(X86StaticLink, NoneRelocationAgainstALocalIfunc) {
  vek_test::program_result r = run_link("p", {fixture("x86reloc", "ifunc-none.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  int status = -1;
  vek_test::run(path("p"), &status);
  EXPECT_EQ(status, 42);
}

// A .ctf section marked as mergeable strings goes whole to the CTF output
// section, which its own emitter writes: every kind of link ends well (the
// merged-section writer used to reach an internal error on it).
TEST_F(X86StaticLink, MergeableCtfSectionIsNotMerged) {
  const std::string object = fixture("x86reloc", "ctf-merge.o");
  for (const char *kind : {"-static", "-r", "-pie", "-shared"}) {
    vek_test::program_result r = run_link(std::string("out") + kind, {object}, {kind});
    EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    EXPECT_EQ(r.err, "") << kind;
  }
  int status = -1;
  vek_test::run(path("out-static"), &status);
  EXPECT_EQ(status, 42);
}

// Static i386 links the value checker goes over: REL addends come from the
// input bytes, relaxed GOT loads and TLS sequences rewritten to local exec
// are recognised by the output bytes.
struct I386StaticCase {
  const char *name;
  std::vector<const char *> objects;  // after start386.o and add386.o
  const char *verdict;
  bool got_base;  // the code computes the GOT base
};

void PrintTo(const I386StaticCase &c, std::ostream *os) { *os << c.name; }

struct I386StaticLink : X86StaticLink, testing::WithParamInterface<I386StaticCase> {};

TEST_P(I386StaticLink, EverySiteHoldsItsValue) {
  std::vector<std::string> inputs = {fixture("x86reloc", "start386.o"), fixture("x86reloc", "add386.o")};
  for (const char *o : GetParam().objects) inputs.push_back(fixture("x86reloc", o));
  vek_test::program_result r = run_link("q", inputs);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("on_undefined_symbol"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  int status = -1;
  std::string verdict = check("q", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, GetParam().verdict);
  // Position-independent code computes the GOT base (R_386_GOTPC against
  // _GLOBAL_OFFSET_TABLE_) even when every GOT load was relaxed and no slot
  // remains: the symbol stays defined. Without such code it is left out.
  std::string syms = vek_test::run("llvm-readobj --symbols " + path("q"));
  EXPECT_EQ(syms.find("Name: _GLOBAL_OFFSET_TABLE_") != std::string::npos, GetParam().got_base) << syms;
}

const I386StaticCase i386_static_cases[] = {
    {"no_pic", {"values386.o"}, "12 sites checked\n", false},
    {"pic_without_got_slots", {"values386pic.o"}, "13 sites checked\n", true},
    {"tls_general_local_initial_exec_and_descriptors",
     {"tls386.o", "tlsie386.o", "tlsdef386.o", "tlsget386.o", "tlsforms386.o"},
     "25 sites checked\n", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, I386StaticLink, testing::ValuesIn(i386_static_cases),
                         [](const testing::TestParamInfo<I386StaticCase> &i) { return std::string(i.param.name); });

// i386 dynamic outputs against lib386.so: calls of three imported
// functions through the lazy PLT (absolute entries in a position-dependent
// executable, %ebx-relative ones otherwise), a pointer to an imported
// function and pointers to local data and code.
struct I386DynamicCase {
  const char *name;
  std::vector<std::string> options;
  const char *object;
  const char *verdict;
  const char *plt0;   // the first bytes of PLT0, as llvm-readobj prints them
  size_t relatives;   // R_386_RELATIVE relocations of the local pointers
};

void PrintTo(const I386DynamicCase &c, std::ostream *os) { *os << c.name; }

struct I386DynamicLink : X86StaticLink, testing::WithParamInterface<I386DynamicCase> {};

TEST_P(I386DynamicLink, PltGotAndDynamicRelocations) {
  const I386DynamicCase &c = GetParam();
  const std::vector<std::string> inputs = {fixture("x86reloc", c.object)};
  vek_test::program_result r = run_link("d", {inputs[0], fixture("x86reloc", "lib386.so")}, c.options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Every site, PLT entry and .got.plt slot holds its value.
  int status = -1;
  std::string verdict = check("d", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, c.verdict);
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("d"));
  EXPECT_EQ(count_of(dyn, "R_386_JUMP_SLOT lib_"), 3u) << dyn;
  EXPECT_EQ(count_of(dyn, "R_386_JUMP_SLOT"), 3u) << dyn;
  EXPECT_EQ(count_of(dyn, "R_386_RELATIVE"), c.relatives) << dyn;
  std::string plt = vek_test::run("llvm-readobj -x .plt " + path("d"));
  EXPECT_NE(plt.find(c.plt0), std::string::npos) << plt;
  // The calls reach the entries, which the disassembly names.
  std::string code = vek_test::run_program({"lintrel", "-d", path("d")}).out;
  for (const char *name : {"lib_one", "lib_two", "lib_three"})
    EXPECT_NE(code.find(std::string("<") + name + "@plt>\n"), std::string::npos) << name << "\n" << code;
}

const I386DynamicCase i386_dynamic_cases[] = {
    {"shared_object", {"-shared"}, "use386pic.o", "9 sites checked\n", "ffb30400 0000ffa3 08000000", 2},
    {"pie", {"-pie", "-e", "use"}, "use386pie.o", "9 sites checked\n", "ffb30400 0000ffa3 08000000", 2},
    {"position_dependent", {"-e", "use"}, "use386.o", "8 sites checked\n", " ff35", 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, I386DynamicLink, testing::ValuesIn(i386_dynamic_cases),
                         [](const testing::TestParamInfo<I386DynamicCase> &i) { return std::string(i.param.name); });

// i386 shared objects with TLS accesses the link keeps: general- and
// local-dynamic slot pairs (a local symbol's with its offset written by the
// link), and initial-exec slots, one symbol reached both by an offset to
// add and one to subtract taking two slots. The checker
// follows each site to its slot and the slot's dynamic relocation.
struct I386SharedTlsCase {
  const char *name;
  std::vector<const char *> objects;
  const char *verdict;
  std::vector<const char *> relocations;  // each once in the dynamic relocations
  const char *note;                       // the map note (-M) after the first input's name
};

void PrintTo(const I386SharedTlsCase &c, std::ostream *os) { *os << c.name; }

struct I386SharedTls : X86StaticLink, testing::WithParamInterface<I386SharedTlsCase> {};

TEST_P(I386SharedTls, SlotsAndTheirRelocations) {
  const I386SharedTlsCase &c = GetParam();
  std::vector<std::string> inputs;
  for (const char *o : c.objects) inputs.push_back(fixture("x86reloc", o));
  vek_test::program_result r = run_link("s.so", inputs, {"-shared", "-M"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  if (*c.note)
    EXPECT_NE(r.out.find(inputs[0] + c.note + "\n"), std::string::npos) << r.out;
  else
    EXPECT_EQ(r.out.find("read-only section"), std::string::npos) << r.out;
  int status = -1;
  std::string verdict = check("s.so", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, c.verdict);
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("s.so"));
  for (const char *rel : c.relocations) EXPECT_EQ(count_of(dyn, std::string(rel) + "\n"), 1u) << rel << "\n" << dyn;
}

const I386SharedTlsCase i386_shared_tls_cases[] = {
    {"general_and_local_dynamic",
     {"tls386.o", "tlsdef386.o", "tlsget386.o"},
     "9 sites checked\n",
     {"R_386_TLS_DTPMOD32 tx", "R_386_TLS_DTPOFF32 tx", "R_386_TLS_DTPMOD32 -"},
     ""},
    {"initial_exec_both_forms",
     {"tlsforms386.o", "tlsdef386.o"},
     "11 sites checked\n",
     {"R_386_TLS_TPOFF32 tx", "R_386_TLS_TPOFF tx"},
     ": dynamic relocation against `tx' in read-only section `.text'"},
    {"local_general_dynamic", {"tlsgdlocal386.o"}, "2 sites checked\n", {"R_386_TLS_DTPMOD32 -"}, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, I386SharedTls, testing::ValuesIn(i386_shared_tls_cases),
                         [](const testing::TestParamInfo<I386SharedTlsCase> &i) { return std::string(i.param.name); });

// VxWorks links (the i386 VxWorks vector): an executable carries the
// loader's own relocations of its PLT in .rel.plt.unloaded (PLT0's two GOT
// addresses, then per entry its GOT slot address and its .got.plt slot) and
// a PLT0 padded with nops; a shared object reads the loader's GOTT symbols
// as weak and writes them back global, relocated at load time.
const vek_test::readobj_section *section_named(const std::vector<vek_test::readobj_section> &sections,
                                               const std::string &name) {
  for (const vek_test::readobj_section &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// The "ADDRESS TYPE SYMBOL" lines llvm-readobj prints for relocation
// section NAME of PATH.
std::vector<std::string> relocation_lines(const std::string &path, const std::string &name) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string &line : vek_test::split_lines(vek_test::run("llvm-readobj -r " + path))) {
    if (line.find("Section (") != std::string::npos) {
      in = line.find(") " + name + " {") != std::string::npos;
      continue;
    }
    if (in && line.find("0x") != std::string::npos) lines.push_back(line.substr(line.find("0x")));
  }
  return lines;
}

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
  return buf;
}

TEST_F(X86StaticLink, VxWorksExecutableGetsItsUnloadedPltRelocations) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "use386.o")};
  vek_test::program_result r =
      run_link("vx", {inputs[0], fixture("x86reloc", "lib386.so")}, {"--vxworks", "-e", "use"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  int status = -1;
  std::string verdict = check("vx", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "8 sites checked\n");

  const std::vector<vek_test::readobj_section> sections = vek_test::readobj_sections(path("vx"));
  const vek_test::readobj_section *plt = section_named(sections, ".plt"), *got = section_named(sections, ".got.plt"),
                                  *unloaded = section_named(sections, ".rel.plt.unloaded"),
                                  *symtab = section_named(sections, ".symtab");
  ASSERT_TRUE(plt && got && unloaded && symtab);
  EXPECT_EQ(unloaded->link, symtab->index);
  EXPECT_EQ(unloaded->info, plt->index);
  std::vector<std::string> want = {hex(plt->address + 2) + " R_386_32 _GLOBAL_OFFSET_TABLE_",
                                   hex(plt->address + 8) + " R_386_32 _GLOBAL_OFFSET_TABLE_"};
  for (uint64_t k = 1; k * 16 < plt->size; ++k) {
    want.push_back(hex(plt->address + 16 * k + 2) + " R_386_32 _GLOBAL_OFFSET_TABLE_");
    want.push_back(hex(got->address + 8 + 4 * k) + " R_386_32 _PROCEDURE_LINKAGE_TABLE_");
  }
  EXPECT_EQ(want.size(), 8u);
  EXPECT_EQ(relocation_lines(path("vx"), ".rel.plt.unloaded"), want);
  EXPECT_EQ(unloaded->size, 8 * want.size());
  // PLT0: pushl GOT+4; jmp *GOT+8; then nops.
  std::string bytes = vek_test::run("llvm-readobj -x .plt " + path("vx"));
  EXPECT_NE(bytes.find(" ff35"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("ff25"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(" 90909090"), std::string::npos) << bytes;
  // The loader finds the GOT through its dynamic symbol.
  std::string dynsyms = vek_test::run("llvm-readobj --dyn-syms " + path("vx"));
  EXPECT_NE(dynsyms.find("Name: _GLOBAL_OFFSET_TABLE_"), std::string::npos) << dynsyms;
}

TEST_F(X86StaticLink, VxWorksSharedObjectWritesTheGottSymbolsGlobal) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "vxgott386.o"), fixture("x86reloc", "use386pic.o")};
  vek_test::program_result r = run_link("vx.so", {inputs[0], inputs[1], fixture("x86reloc", "lib386.so")},
                                        {"--vxworks", "-shared", "--dynamic-undefined-weak", "-1", "-M"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(inputs[0] + ": dynamic relocation against `__GOTT_BASE__' in read-only section `.text'\n"),
            std::string::npos)
      << r.out;
  int status = -1;
  std::string verdict = check("vx.so", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "12 sites checked\n");
  const std::vector<vek_test::readobj_section> sections = vek_test::readobj_sections(path("vx.so"));
  EXPECT_EQ(section_named(sections, ".rel.plt.unloaded"), nullptr);
  std::string bytes = vek_test::run("llvm-readobj -x .plt " + path("vx.so"));
  EXPECT_NE(bytes.find("ffb30400 0000ffa3 08000000"), std::string::npos) << bytes;
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("vx.so"));
  EXPECT_EQ(count_of(dyn, "R_386_32 __GOTT_BASE__"), 1u) << dyn;
  EXPECT_EQ(count_of(dyn, "R_386_32 __GOTT_INDEX__"), 1u) << dyn;
  EXPECT_EQ(count_of(dyn, "R_386_JUMP_SLOT"), 3u) << dyn;
  // Undefined and global in both symbol tables.
  std::string syms = vek_test::run("llvm-readobj --symbols --dyn-syms " + path("vx.so"));
  for (const char *name : {"__GOTT_BASE__", "__GOTT_INDEX__"}) {
    std::string entry = std::string("Name: ") + name;
    size_t n = 0;
    for (size_t at = syms.find(entry); at != std::string::npos; at = syms.find(entry, at + 1), ++n) {
      std::string block = syms.substr(at, syms.find('}', at) - at);
      EXPECT_NE(block.find("Binding: Global"), std::string::npos) << block;
      EXPECT_NE(block.find("Section: Undefined"), std::string::npos) << block;
    }
    EXPECT_EQ(n, 2u) << name;
  }
}

// An undefined symbol is an error of the link: a message names the symbol
// and the place that refers to it (no function covers it here), and the
// link fails and leaves no output behind.
TEST_F(X86StaticLink, UndefinedSymbolFailsTheLinkAndWritesNothing) {
  const std::string start = fixture("x86reloc", "start386.o");
  vek_test::program_result r = run_link("u", {start});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "callback on_undefined_symbol add42 " + start + " .text\n");
  EXPECT_EQ(r.err, "linkdrv: " + start + ":(.text+0x1): undefined reference to `add42'\n");
  EXPECT_NE(access(path("u").c_str(), F_OK), 0);
}

TEST_F(X86StaticLink, PieAgainstASharedObject) {
  const std::vector<std::string> inputs = {fixture("x86reloc", "startpie.o"), fixture("x86reloc", "pie64.o")};
  std::vector<std::string> all = inputs;
  all.push_back(fixture("elflink", "libb.so"));
  std::string err;
  ASSERT_EQ(link("pp", all, &err, "-pie"), 0) << err;
  int status = -1;
  std::string verdict = check("pp", inputs, &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(verdict, "6 sites checked\n2 PLT slots checked\n");
  // The local pointer is relative, the pointer to the imported function
  // names it, and the call reaches the PLT.
  std::string dyn = vek_test::run("llvm-readobj --dyn-relocations " + path("pp"));
  EXPECT_NE(dyn.find("R_X86_64_RELATIVE - 0x"), std::string::npos) << dyn;
  EXPECT_NE(dyn.find("R_X86_64_64 use_shared 0x0"), std::string::npos) << dyn;
}

TEST_F(X86StaticLink, RelocatableOutputOfRelaxableInputsLinksAgain) {
  const std::vector<std::string> inputs = {fixture("elflink", "start.o"), fixture("elflink", "add.o"),
                                           fixture("x86reloc", "values64.o")};
  std::vector<std::string> args = {"linkdrv", "-r", "-o", "r.o"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  vek_test::program_result r = vek_test::run_program(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  int status = -1;
  vek_test::run("ld.lld -static " + path("r.o") + " -o " + path("rr") + " && " + path("rr"), &status);
  EXPECT_EQ(status, 42);
}

}  // namespace
