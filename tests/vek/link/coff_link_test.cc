// The COFF link of PE images: symbol addition, garbage collection,
// duplicate sections, directives, the final link, the data directory and
// resources. Inputs are small images made by yaml2obj at test time (their
// ImageBase is small, so relocation addresses fit 32 bits) and import
// members; linkdrv links them, and lintrel, llvm-readobj and python read
// the outputs back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/vek/link/link_driver.h"
#include "vek/coff/coff-link.h"
#include "vek/format.h"
#include "vek/section.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"

namespace {

using vek_test::program_result;
using vek_test::run;
using vek_test::run_program;

// Builds small PE images as text, links them and checks what comes out. The string helpers each
// return a YAML fragment, image() joins the fragments under this header, and the fixture's make()
// turns the result into a file in its scratch folder, where link() and lintrel() then run. Links
// without -o are judged by what linkdrv prints; those with -o can also be judged by the file they
// write, read back through lintrel, llvm-readobj or a python script. Two tests call the library
// directly instead, to swap the symbol reader or to inspect the flags of an input section.
// GoogleTest makes a new fixture for each test, so inputs must be made before the link and nothing
// carries over between tests.
const char k_header[] = R"(--- !COFF
OptionalHeader:
  AddressOfEntryPoint: 0x1000
  ImageBase:       0x10000
  SectionAlignment: 4096
  FileAlignment:   512
  MajorOperatingSystemVersion: 6
  MinorOperatingSystemVersion: 0
  MajorImageVersion: 0
  MinorImageVersion: 0
  MajorSubsystemVersion: 6
  MinorSubsystemVersion: 0
  Subsystem:       IMAGE_SUBSYSTEM_WINDOWS_CUI
  DLLCharacteristics: [ ]
  SizeOfStackReserve: 1048576
  SizeOfStackCommit: 4096
  SizeOfHeapReserve: 1048576
  SizeOfHeapCommit: 4096
header:
  Machine:         IMAGE_FILE_MACHINE_AMD64
  Characteristics: [ ]
)";

// One section of an image: NAME at RVA, with DATA (hex) and the YAML of its
// relocations.
std::string section(const std::string &name, unsigned rva, const std::string &data, const std::string &flags,
                    const std::string &relocs = "") {
  // DATA holds two hex digits per byte, so the virtual size is half its length: "E800000000C3C3C3"
  // gives 8. RVA is written in decimal, which is why callers pass 4096 for 0x1000.
  std::string s = "  - Name:            '" + name + "'\n    Characteristics: [ " + flags +
                  " ]\n    VirtualAddress:  " + std::to_string(rva) +
                  "\n    VirtualSize:     " + std::to_string(data.size() / 2) + "\n    SectionData:     '" + data + "'\n";
  // The key is left out when there are no relocations, so that the YAML has no "Relocations:" with
  // an empty value.
  if (!relocs.empty()) s += "    Relocations:\n" + relocs;
  return s;
}

// Section flags for the Characteristics list of section(). Which bits are present matters to the
// tests: without MEM_WRITE a section counts as read-only.
const char k_code[] = "IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ";
const char k_data[] = "IMAGE_SCN_CNT_INITIALIZED_DATA, IMAGE_SCN_MEM_READ, IMAGE_SCN_MEM_WRITE";
const char k_rodata[] = "IMAGE_SCN_CNT_INITIALIZED_DATA, IMAGE_SCN_MEM_READ";
// The same as k_code plus the COMDAT bit. A section with this flag also needs a section symbol
// carrying comdat_aux(), which holds the selection rule.
const char k_comdat_code[] = "IMAGE_SCN_CNT_CODE, IMAGE_SCN_LNK_COMDAT, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ";

// ADDRESS is the image base plus the RVA plus the offset in the section, not an offset alone. With
// the base 0x10000 of k_header, 69633 is 0x11001: byte 1 of a section at RVA 0x1000, the operand
// just after an E8 call opcode.
std::string reloc(unsigned address, const std::string &symbol, const char *type = "IMAGE_REL_AMD64_REL32") {
  return "      - VirtualAddress:  " + std::to_string(address) + "\n        SymbolName:      '" + symbol +
         "'\n        Type:            " + type + "\n";
}

// A symbol entry; EXTRA is its auxiliary YAML.
std::string symbol(const std::string &name, int section_number, unsigned value, const char *storage_class,
                   bool function = false, const std::string &extra = "") {
  // Section numbers count from 1 in the order of the sections. Number 0 with value 0 is an
  // undefined symbol, and 0 with another value is a common symbol of that many bytes; -1 is
  // absolute and -2 is a debugging symbol.
  return "  - Name:            '" + name + "'\n    Value:           " + std::to_string(value) +
         "\n    SectionNumber:   " + std::to_string(section_number) +
         "\n    SimpleType:      IMAGE_SYM_TYPE_NULL\n    ComplexType:     " +
         (function ? "IMAGE_SYM_DTYPE_FUNCTION" : "IMAGE_SYM_DTYPE_NULL") + "\n    StorageClass:    " +
         storage_class + "\n" + extra;
}

// LENGTH is the byte size of the section's data, so 4 goes with "C3C3C3C3", and NUMBER is the
// section's own 1-based number. The result is the EXTRA argument of symbol() for the static symbol
// that names the section.
std::string comdat_aux(unsigned length, int number, const char *selection = "IMAGE_COMDAT_SELECT_ANY") {
  return "    SectionDefinition:\n      Length:          " + std::to_string(length) +
         "\n      NumberOfRelocations: 0\n      NumberOfLinenumbers: 0\n      CheckSum:        0\n      Number:          " +
         std::to_string(number) + "\n      Selection:       " + selection + "\n";
}

std::string image(const std::string &sections, const std::string &symbols) {
  // The order of the parts is fixed by the text: k_header ends inside the "header" mapping, and
  // "sections:" and "symbols:" start new top-level keys after it. An image without symbols gets an
  // explicit empty list, since a bare "symbols:" would have no value.
  std::string s = k_header;
  s += "sections:\n" + sections;
  s += symbols.empty() ? "symbols: []\n" : "symbols:\n" + symbols;
  return s;
}

const std::string k_ext = "IMAGE_SYM_CLASS_EXTERNAL";
const std::string k_static = "IMAGE_SYM_CLASS_STATIC";

// Owns the scratch folder that all files of one test live in. File names are therefore free to
// repeat between tests, but within a test a second make() or link() with the same name replaces
// the earlier file.
class CoffLink : public ::testing::Test {
 protected:
  vek_test::scratch_dir dir;

  // The image NAME built from YAML.
  std::string make(const std::string &name, const std::string &yaml) {
    // The YAML stays beside the image under NAME.yaml. A failed conversion is recorded with
    // EXPECT, which does not stop the test, so the path comes back even when no image was written
    // and the link after it will then fail too.
    std::string src = dir.write(name + ".yaml", yaml);
    std::string out = dir.path() + "/" + name;
    int status = -1;
    run("yaml2obj '" + src + "' -o '" + out + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  // linkdrv run in the scratch folder, with the inputs named relative to it.
  program_result link(const std::vector<std::string> &args) {
    // The first element is the program's name. Running in the scratch folder lets tests pass
    // "b.exe" and compare whole messages that quote it, without the folder's changing path in
    // them.
    std::vector<std::string> a = {"linkdrv"};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(a, dir.path());
  }
  // Runs the reader the same way as link(), so "out.exe" names the file the last link wrote.
  program_result lintrel(const std::vector<std::string> &args) {
    std::vector<std::string> a = {"lintrel"};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(a, dir.path());
  }
  std::string out(const std::string &name) { return dir.path() + "/" + name; }
};

// Compares whole lines, so a missing or extra field at either end of a line fails the check. Tests
// that know only part of a line use find() instead.
bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : vek_test::split_lines(text))
    if (l == line) return true;
  return false;
}

// The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice in
// "aaa". NEEDLE should not be empty, as an empty string matches at each position.
size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Declared ahead of its definition because the archive test needs it before the final-link helpers
// appear.
std::string python(const vek_test::scratch_dir &dir, const std::string &script, const std::string &path);

// Eight bytes of code: a call whose 4-byte operand at offset 1 is relocated against foo, then
// three returns. foo is undefined here, so a full link needs a second input that defines it, and
// the call makes foo's section reachable from _start.
std::string start_image() {
  return image(section(".text", 4096, "E800000000C3C3C3", k_code, reloc(69633, "foo")),
               symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                   symbol("foo", 0, 0, "IMAGE_SYM_CLASS_EXTERNAL"));
}

// ---------------------------------------------------------------------------
// Symbol addition

TEST_F(CoffLink, ImportMemberDefinesImportAndStub) {
  // One short import member has to give two symbols: __imp_Sleep in the import address table
  // section .idata$5, and Sleep on the jump stub in .text.
  program_result r = link({vek_test::fixture_path("coff", "ilf-sleep.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string f = vek_test::fixture_path("coff", "ilf-sleep.o");
  EXPECT_TRUE(has_line(r.out, "__imp_Sleep defined " + f + ":.idata$5 0 symtab -1 class 2 type 0 aux 0")) << r.out;
  EXPECT_TRUE(has_line(r.out, "Sleep defined " + f + ":.text 0 symtab -1 class 2 type 0 aux 0")) << r.out;
}

TEST_F(CoffLink, CommonAlignmentLoweredToTwo) {
  // Section 0 with value 64 makes a common symbol of 64 bytes, printed as 0x40. Its size alone
  // would suggest a 64-byte alignment, but the expected line has 4, which is two to the power of
  // two.
  make("c.exe", image(section(".text", 4096, "C3", k_code), symbol("big_common", 0, 64, "IMAGE_SYM_CLASS_EXTERNAL")));
  program_result r = link({"c.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("big_common common c.exe:COMMON align 4 0x40"), std::string::npos) << r.out;
}

// Two inputs defining one name in COMDAT sections of different names (so
// that both sections stay): a string-pool name is defined once, another
// name twice.
struct pool_case {
  const char *label;
  const char *name;
  bool multiple;
};
// GoogleTest finds this overload through the type's namespace and prints the label on failure.
// Without it a parameter struct is shown as raw bytes. The other case structs have one for the
// same reason.
void PrintTo(const pool_case &c, std::ostream *os) { *os << c.label; }
class CoffPool : public CoffLink, public ::testing::WithParamInterface<pool_case> {};

TEST_P(CoffPool, StringPoolSymbols) {
  const pool_case &c = GetParam();
  for (int i = 0; i < 2; ++i) {
    // No '$' in the names: any symbol may name the COMDAT section.
    const std::string sec = i == 0 ? ".pool1" : ".pool2";
    // The static section symbol with its COMDAT record comes first, and the tested name follows in
    // the same section. Both images use the same four bytes, so only the name differs between the
    // two cases.
    make(i == 0 ? "p1.exe" : "p2.exe",
         image(section(sec, 4096, "41424300", "IMAGE_SCN_CNT_INITIALIZED_DATA, IMAGE_SCN_LNK_COMDAT, IMAGE_SCN_MEM_READ"),
               symbol(sec, 1, 0, "IMAGE_SYM_CLASS_STATIC", false, comdat_aux(4, 1)) +
                   symbol(c.name, 1, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  }
  program_result r = link({"p1.exe", "p2.exe"});
  EXPECT_EQ(r.out.find("callback on_multiple_definition") != std::string::npos, c.multiple) << r.out;
}

// The last argument turns the label into the test's name, so a failing case reads as "pool" or
// "plain" and not as an index. Labels must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Names, CoffPool,
                         ::testing::Values(pool_case{"pool", "??_C@_03abc", false}, pool_case{"plain", "plain_name", true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(CoffLink, GlobalOfDiscardedDuplicateIsUndefined) {
  // Both define .text$f (COMDAT, any); the second also defines g there.
  for (int i = 0; i < 2; ++i) {
    // Both images have the same section name, COMDAT rule and symbol f, so the second copy is the
    // one to go. Its g at offset 2 has no counterpart in the first image, which leaves g without a
    // definition once the copy is dropped.
    std::string syms = symbol(".text$f", 1, 0, "IMAGE_SYM_CLASS_STATIC", false, comdat_aux(4, 1)) +
                       symbol("f", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true);
    if (i == 1) syms += symbol("g", 1, 2, "IMAGE_SYM_CLASS_EXTERNAL", true);
    make(i == 0 ? "d1.exe" : "d2.exe", image(section(".text$f", 4096, "C3C3C3C3", k_comdat_code), syms));
  }
  program_result r = link({"d1.exe", "d2.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "discarded d2.exe:.text$f")) << r.out;
  // g turns into an undefined symbol owned by d2.exe instead of pointing into a dropped section.
  // Its symtab value is -3, where f, which is kept from d1.exe, has -1. The archive test below
  // depends on the same state.
  EXPECT_TRUE(has_line(r.out, "g undefined d2.exe 0 symtab -3 class 2 type 0x20 aux 0")) << r.out;
  EXPECT_TRUE(has_line(r.out, "f defined d1.exe:.text$f 0 symtab -1 class 2 type 0x20 aux 0")) << r.out;
}

// An archive of one member that defines g, with its index written by
// sorvet; a name left undefined by a discarded duplicate pulls nothing from
// it, a plain undefined name pulls the member.
TEST_F(CoffLink, ArchiveMembersForUndefinedNames) {
  const std::string member =
      make("gdef.exe", image(section(".text", 4096, "C3C3", k_code), symbol("g", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  // Writes a one-member archive by hand. The member header is 60 bytes: name 16, date 12, owner 6,
  // group 6, mode 8, size 10 and a two-byte end mark. Members start on even offsets, hence the
  // newline after data of odd length. Cutting 8 characters, the length of "gdef.exe", off the path
  // leaves the folder in which lib.a is put.
  const std::string ar =
      "import sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "h=b'gdef.exe/'.ljust(16)+b'0'.ljust(12)+b'0'.ljust(6)+b'0'.ljust(6)+b'644'.ljust(8)+str(len(d)).encode().ljust(10)+b'`\\n'\n"
      "open(sys.argv[1][:-8]+'lib.a','wb').write(b'!<arch>\\n'+h+d+(b'\\n' if len(d)%2 else b''))\n";
  python(dir, ar, member);
  // The archive was written without a symbol index, and the link looks up names through that
  // index, so sorvet has to run before any link that uses lib.a.
  ASSERT_EQ(run_program({"sorvet", out("lib.a")}).status, 0);
  for (int i = 0; i < 2; ++i) {
    // The same pair as in the test above: d2.exe loses its .text$f as a duplicate and its g
    // becomes undefined with symtab -3.
    std::string syms = symbol(".text$f", 1, 0, "IMAGE_SYM_CLASS_STATIC", false, comdat_aux(4, 1)) +
                       symbol("f", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true);
    if (i == 1) syms += symbol("g", 1, 2, "IMAGE_SYM_CLASS_EXTERNAL", true);
    make(i == 0 ? "d1.exe" : "d2.exe", image(section(".text$f", 4096, "C3C3C3C3", k_comdat_code), syms));
  }
  make("use.exe", image(section(".text", 4096, "C3", k_code), symbol("g", 0, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  program_result r = link({"d1.exe", "d2.exe", "lib.a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // lib.a does define g, so the missing callback shows that an undefined name left by a discarded
  // section does not count as a request for a member.
  EXPECT_EQ(r.out.find("on_archive_member"), std::string::npos) << r.out;
  EXPECT_TRUE(has_line(r.out, "g undefined d2.exe 0 symtab -3 class 2 type 0x20 aux 0")) << r.out;
  // The control case: an ordinary undefined g against the same archive does pull gdef.exe in,
  // which proves that the archive and its index work and that the silence above was not caused by
  // them.
  r = link({"use.exe", "lib.a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "callback on_archive_member g gdef.exe")) << r.out;
}

// The PE symbol reader makes a section-class symbol with a section number a
// static one; a flavour that keeps the class, as plain COFF does, reaches
// the section-symbol path of symbol addition.
void keep_section_class(vek *handle, const void *raw, coff_internal_symbol *out) {
  // The normal decoder runs first and fills all the fields; only the class and section number are
  // then put back from the raw entry. In an 18-byte COFF symbol the section number is the
  // little-endian pair at bytes 12 and 13 and the class is byte 16. The cast to int16_t keeps the
  // special numbers -1 and -2 negative.
  pe_symbol_decode(handle, raw, out);
  const auto *bytes = static_cast<const unsigned char *>(raw);
  if (bytes[16] == COFF_CLASS_SECTION) {
    out->storage_class = COFF_CLASS_SECTION;
    out->section_number = static_cast<int16_t>(bytes[12] | bytes[13] << 8);
  }
}

TEST_F(CoffLink, SectionAndNonSectionSymbol) {
  // Copies of the library's own tables, changed here so that the originals stay as they are for
  // other tests in the process. They are static because the handles keep a pointer to the vector,
  // and the vector a pointer to the hooks.
  static coff_target_hooks hooks = pe_x64_coff_hooks;
  hooks.symbol_in = keep_section_class;
  static vek_format_vector vector = pei_x86_64_vector;
  vector.format_private = &hooks;
  const std::string x1 = make("x1.exe", image(section(".data", 4096, "01020304", k_data),
                                              symbol("x", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  // x is an ordinary external symbol in the first input and a section-class symbol in the second.
  // This mix is what should raise the warning.
  const std::string x2 = make("x2.exe", image(section(".data", 4096, "01020304", k_data),
                                              symbol("x", 1, 0, "IMAGE_SYM_CLASS_SECTION")));
  link_driver d;
  std::vector<vek *> inputs;
  for (const std::string &path : {x1, x2}) {
    vek *h = vek_open_read(path.c_str(), nullptr);
    ASSERT_TRUE(h && vek_detect_format(h, VEK_FORMAT_OBJECT)) << path;
    // The target is replaced only after detection, which picks the stock one. From here on symbols
    // of this handle are read through keep_section_class().
    h->target = &vector;
    // Inputs form a list through link_ref, in command order, starting at first_input.
    if (!inputs.empty()) inputs.back()->link_ref = h;
    inputs.push_back(h);
  }
  vek *output = vek_open_write(out("out.exe").c_str(), "pei-x86-64");
  ASSERT_TRUE(output);
  output->target = &vector;
  ASSERT_TRUE(vek_declare_format(output, VEK_FORMAT_OBJECT));
  // This is the part of the setup that linkdrv otherwise does: the output, the first input and the
  // symbol table must be in place before symbols are added.
  d.params.output = output;
  d.params.first_input = inputs.front();
  d.params.link_table = coff_link_table_create(output);
  ASSERT_TRUE(d.params.link_table);
  {
    // The guard covers only the symbol addition, so g_messages holds what that step printed and
    // can be compared as a whole. One warning and nothing else is expected, and both inputs must
    // still be accepted.
    vek_test::message_guard messages;
    for (vek *h : inputs) EXPECT_TRUE(coff_link_add_symbols(h, &d.params));
    EXPECT_EQ(vek_test::g_messages, "warning: symbol `x' is both section and non-section\n");
  }
  // The table is released while the output it was created for is still open. Each input is then
  // unlinked before it is closed, so no handle is closed while still pointing to the next one.
  d.params.link_table->release_hook(output);
  vek_close_without_write(output);
  for (vek *h : inputs) {
    h->link_ref = nullptr;
    vek_close_without_write(h);
  }
}

// ---------------------------------------------------------------------------
// Garbage collection

TEST_F(CoffLink, CollectsUnusedSections) {
  make("a.exe", start_image());
  // Nothing refers to these sections, yet collection has to keep them: import, unwind, resource
  // and constructor data are used by the loader or at run time and not through relocations.
  const std::string kept_names[] = {".idata$2", ".pdata", ".xdata", ".rsrc", ".ctors"};
  std::string secs = section(".text", 4096, "C3C3C3C3", k_code) + section(".unused", 8192, "C3C3", k_code) +
                     section(".empty", 12288, "", k_code);
  // Continues after .empty at 12288 (0x3000), one page per section, because image sections must
  // not overlap in memory.
  unsigned rva = 16384;
  for (const std::string &n : kept_names) {
    secs += section(n, rva, "00000000", k_rodata);
    rva += 4096;
  }
  // foo is in section 1, which a.exe calls, and lonely in section 2, .unused, which nothing refers
  // to.
  make("b.exe", image(secs, symbol("foo", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                                symbol("lonely", 2, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  program_result r = link({"--gc-sections", "--print-gc-sections", "a.exe", "b.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact comparison also covers what must not be reported: the five special sections are
  // kept, and .empty, which has no data, goes unmentioned.
  EXPECT_EQ(r.err, "linkdrv: removing unused section '.unused' in file 'b.exe'\n");
  // The global left only in a removed section ends undefined, class 106.
  EXPECT_TRUE(has_line(r.out, "lonely defined -:*UND* 0 symtab -1 class 106 type 0x20 aux 0")) << r.out;
  EXPECT_TRUE(has_line(r.out, "foo defined b.exe:.text 0 symtab -1 class 2 type 0x20 aux 0")) << r.out;
}

TEST_F(CoffLink, UnreferencedTextOfAnInputIsRemoved) {
  // _start is the root of the collection, so its .text stays although no relocation points to it.
  // The .text of b.exe has the same name and flags but nothing reaches it, which shows that
  // sections are judged per input and not by name.
  make("a.exe", image(section(".text", 4096, "C3", k_code), symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  make("b.exe", image(section(".text", 4096, "C3", k_code), symbol("other", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  program_result r = link({"--gc-sections", "--print-gc-sections", "a.exe", "b.exe"});
  EXPECT_EQ(r.err, "linkdrv: removing unused section '.text' in file 'b.exe'\n");
}

TEST_F(CoffLink, WeakExternalKeepsItsDefault) {
  // TagIndex is an index into the symbol table, where auxiliary entries count too: _start is 0, w
  // is 1, w's auxiliary record is 2 and wdef is 3. Adding a symbol or auxiliary record before wdef
  // means changing this number.
  const std::string weak = "    WeakExternal:\n      TagIndex:        3\n"
                           "      Characteristics: IMAGE_WEAK_EXTERN_SEARCH_ALIAS\n";
  make("w.exe", image(section(".text", 4096, "E800000000C3C3C3", k_code, reloc(69633, "w")) +
                          section(".wdef", 8192, "C3C3C3C3", k_code) + section(".other", 12288, "C3C3C3C3", k_code),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                          symbol("w", 0, 0, "IMAGE_SYM_CLASS_WEAK_EXTERNAL", false, weak) +
                          symbol("wdef", 2, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  program_result r = link({"--gc-sections", "--print-gc-sections", "w.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The call refers to w, which has no definition of its own, so .wdef is reachable only through
  // the weak symbol's default. Of the two sections without a direct reference only .other may go.
  EXPECT_EQ(r.err, "linkdrv: removing unused section '.other' in file 'w.exe'\n");
}

// A chain of references through 60,000 sections of two inputs, each
// section referring to the next; a recursive walk would exhaust the stack.
TEST_F(CoffLink, LongChainMarksWithoutRecursion) {
  // The count is per input and stays below 32767, the largest section number a signed 16-bit field
  // can hold.
  constexpr unsigned k_per_input = 30000;
  for (int input = 0; input < 2; ++input) {
    std::string secs, syms;
    secs.reserve(k_per_input * 260);
    syms.reserve(k_per_input * 200);
    for (unsigned i = 0; i < k_per_input; ++i) {
      const unsigned rva = 4096 + i * 16;
      const bool last = i + 1 == k_per_input;
      // Section i refers to the symbol of section i + 1. The last one of the first input refers to
      // "second", the head of the other input's chain, and the last one of the second input refers
      // to nothing, which ends the walk.
      std::string target = last ? (input == 0 ? "second" : "") : "s" + std::to_string(i + 1);
      // Distinct names: sections of one name are chained at creation.
      secs += section(".t" + std::to_string(i), rva, "0000000000000000", k_code,
                      target.empty() ? "" : reloc(0x10000 + rva, target, "IMAGE_REL_AMD64_ADDR64"));
      // Only the head of each chain is external, since it has to be found from outside the file:
      // _start as the root and "second" from the other input. The rest are static, so s1 may exist
      // in both files without a clash.
      std::string name = i == 0 ? (input == 0 ? "_start" : "second") : "s" + std::to_string(i);
      syms += symbol(name, static_cast<int>(i + 1), 0, i == 0 ? "IMAGE_SYM_CLASS_EXTERNAL" : "IMAGE_SYM_CLASS_STATIC");
    }
    if (input == 0) syms += symbol("second", 0, 0, "IMAGE_SYM_CLASS_EXTERNAL");
    std::string yaml = image(secs, syms);
    // One ImageBase-relative section alignment of 16 keeps the RVAs dense.
    size_t at = yaml.find("SectionAlignment: 4096");
    // The lengths 22 and 20 are those of the two header lines being replaced, so they must change
    // together with the text in k_header. Sections are 16 bytes apart here; at 4096 the images
    // would be far larger.
    yaml.replace(at, 22, "SectionAlignment: 16");
    at = yaml.find("FileAlignment:   512");
    yaml.replace(at, 20, "FileAlignment:   16");
    make(input == 0 ? "chain1.exe" : "chain2.exe", yaml);
  }
  program_result r = link({"--gc-sections", "--print-gc-sections", "chain1.exe", "chain2.exe"});
  // A broken walk could report tens of thousands of removed sections, so the failure text is cut
  // to 2000 characters. Empty error output then means that the whole chain was marked.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Duplicate sections

struct dup_case {
  // Describes two one-section inputs and the outcome. The name and flags shape the section itself,
  // while the comdat members decide whether it gets a section symbol with a COMDAT record.
  const char *label;
  const char *first_name;
  const char *first_flags;
  bool first_comdat;
  const char *second_name;
  const char *second_flags;
  bool second_comdat;
  const char *discarded;  // the expected "discarded" line, or ""
};
void PrintTo(const dup_case &c, std::ostream *os) { *os << c.label; }
class CoffDuplicates : public CoffLink, public ::testing::WithParamInterface<dup_case> {};

TEST_P(CoffDuplicates, OnlyRealDuplicatesGo) {
  const dup_case &c = GetParam();
  // A COMDAT input needs its section symbol and then a symbol inside the section. That second one
  // is static and named after the file, as in f_one.exe, so the two inputs cannot also clash over
  // a global definition. Plain sections get no symbols at all.
  auto make_one = [&](const char *file, const char *name, const char *flags, bool comdat) {
    std::string syms;
    if (comdat)
      syms = symbol(name, 1, 0, "IMAGE_SYM_CLASS_STATIC", false, comdat_aux(4, 1)) +
             symbol(std::string("f_") + file, 1, 0, "IMAGE_SYM_CLASS_STATIC");
    make(file, image(section(name, 4096, "C3C3C3C3", flags), syms));
  };
  make_one("one.exe", c.first_name, c.first_flags, c.first_comdat);
  make_one("two.exe", c.second_name, c.second_flags, c.second_comdat);
  program_result r = link({"one.exe", "two.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count guards against an extra discard that the line check would miss, such as the first
  // input's section going as well.
  EXPECT_EQ(count_of(r.out, "discarded "), std::string(c.discarded).empty() ? 0u : 1u) << r.out;
  if (*c.discarded) EXPECT_TRUE(has_line(r.out, c.discarded)) << r.out;
}

// A section is a duplicate when both copies are COMDAT, or when both have a .gnu.linkonce name,
// which marks them by name with no flag. A COMDAT and a plain section that only share a name are
// both kept.
INSTANTIATE_TEST_SUITE_P(
    Sections, CoffDuplicates,
    ::testing::Values(
        dup_case{"comdat_any", ".text$f", k_comdat_code, true, ".text$f", k_comdat_code, true,
                 "discarded two.exe:.text$f"},
        dup_case{"comdat_and_plain", ".text$f", k_comdat_code, true, ".text$f", k_code, false, ""},
        dup_case{"linkonce", ".gnu.linkonce.t.f", k_code, false, ".gnu.linkonce.t.f", k_code, false,
                 "discarded two.exe:.gnu.linkonce.t.f"}),
    [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Directives

std::string hex_of(const std::string &text) {
  // The loop variable is unsigned so that a byte such as 0x80 prints as "80"; a negative char
  // would be widened to FFFFFF80 and cut to "FF". The buffer holds two digits and the terminating
  // zero.
  std::string h;
  char b[3];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02X", c);
    h += b;
  }
  return h;
}

TEST_F(CoffLink, DirectivesSetHeapAndStack) {
  // The heap directive gives a reserve and a commit size, and the stack directive only a reserve.
  // That reserve, 0x100000000, needs 33 bits, so it survives only if it is parsed and stored as 64
  // bits. The link must also succeed with -aligncomm and the unknown -bogus in the same string.
  make("a.exe", image(section(".text", 4096, "C3", k_code) +
                          section(".drectve", 8192, hex_of("-heap 0x100000,0x1000 -stack 0x100000000 -aligncomm:x,4 -bogus "),
                                  "IMAGE_SCN_LNK_INFO, IMAGE_SCN_LNK_REMOVE"),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  program_result r = link({"-o", "out.exe", "a.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result p = lintrel({"-p", "out.exe"});
  EXPECT_TRUE(has_line(p.out, "SizeOfHeapReserve\t0000000000100000")) << p.out;
  EXPECT_TRUE(has_line(p.out, "SizeOfHeapCommit\t0000000000001000")) << p.out;
  EXPECT_TRUE(has_line(p.out, "SizeOfStackReserve\t0000000100000000")) << p.out;
}

// ---------------------------------------------------------------------------
// Executable images as inputs

// An executable image keeps no relocations for its contents: a link that
// would move one of its sections to another RVA, or give it another image
// base without its base relocations, fails naming what moves.
struct image_refusal_case {
  const char *image;  // a fixture of the coff folder
  const char *message;
};
void PrintTo(const image_refusal_case &c, std::ostream *os) { *os << c.image; }
class CoffImageRefused : public CoffLink, public ::testing::WithParamInterface<image_refusal_case> {};

TEST_P(CoffImageRefused, LinkFailsNamingTheMove) {
  // The message names the input as it was given on the command line, here the full fixture path,
  // so the expected text is built from the same string.
  const std::string image = vek_test::fixture_path("coff", GetParam().image);
  program_result r = link({"-o", "out.exe", image});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("linkdrv: " + image + ": " + GetParam().message + "\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Images, CoffImageRefused,
    ::testing::Values(
        // .data follows the read-only .pdata in the output.
        image_refusal_case{"t.exe", "cannot move section `.data' of an executable image from RVA 0x3000 to 0x4000: "
                                    "an image keeps no relocations for its contents"},
        image_refusal_case{"rebase-fixed.exe", "cannot move an executable image from base 0x180000000 to "
                                               "0x140000000: its base relocations were stripped"}),
    [](const ::testing::TestParamInfo<image_refusal_case> &i) {
      // Test names may hold only letters, digits and underscores, so "rebase-fixed.exe" becomes
      // "rebase_fixed_exe". The cast is needed because isalnum() is undefined for negative values.
      std::string n = i.param.image;
      for (char &ch : n)
        if (!std::isalnum((unsigned char)ch)) ch = '_';
      return n;
    });

// An image whose sections keep their RVAs moves to the output's image base:
// the absolute addresses its base relocations list (an immediate in .text, a
// pointer in .rdata) follow. It has no symbols, so the entry symbol is not
// found: the entry point is the start of its code, with a warning.
TEST_F(CoffLink, ImageFollowsANewBaseThroughItsBaseRelocations) {
  const std::string image = vek_test::fixture_path("coff", "rebase.exe");
  program_result r = link({"-o", "out.exe", image});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "linkdrv: warning: entry symbol `_start' not found; the entry point is 0x140001000\n");
  // Offset 60 of the file holds the offset of the PE header, o. The optional header starts at
  // o+24, with the entry point at o+40 and the 64-bit image base at o+48; 40-byte section headers
  // follow it, each with its file offset at byte 20. The two addresses are then read at .text+2,
  // past two opcode bytes, and at .rdata+8.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "o=struct.unpack_from('<I',d,60)[0]\n"
      "ns,opt=struct.unpack_from('<H',d,o+6)[0],struct.unpack_from('<H',d,o+20)[0]\n"
      "entry,base=struct.unpack_from('<I',d,o+40)[0],struct.unpack_from('<Q',d,o+48)[0]\n"
      "sec={}\n"
      "for i in range(ns):\n"
      "  h=o+24+opt+40*i\n"
      "  sec[d[h:h+8].rstrip(b'\\0').decode()]=struct.unpack_from('<I',d,h+20)[0]\n"
      "print('base %#x entry %#x imm %#x ptr %#x' % (base, entry, struct.unpack_from('<Q',d,sec['.text']+2)[0],"
      " struct.unpack_from('<Q',d,sec['.rdata']+8)[0]))\n";
  // Both addresses must read 0x140002000, the new base plus RVA 0x2000. The entry is stored as the
  // RVA 0x1000, which is the 0x140001000 of the warning less the base.
  EXPECT_EQ(python(dir, script, out("out.exe")), "base 0x140000000 entry 0x1000 imm 0x140002000 ptr 0x140002000\n");
}

// "-attr" changes the flags of the input's own section.
struct attr_case {
  const char *label;
  const char *flags;
  bool readonly;
  bool code;
};
void PrintTo(const attr_case &c, std::ostream *os) { *os << c.label; }
class CoffAttr : public CoffLink, public ::testing::WithParamInterface<attr_case> {};

TEST_P(CoffAttr, AttrSetsInputSectionFlags) {
  const attr_case &c = GetParam();
  // The directive text is the section's name and the case's letters, for example "-attr .mydata
  // RX". The image needs no symbols, as directives are read from the section's contents.
  const std::string in = make("in.exe", image(section(".mydata", 4096, "01020304", k_data) +
                                                  section(".drectve", 8192, hex_of(std::string("-attr .mydata ") + c.flags),
                                                          "IMAGE_SCN_LNK_INFO, IMAGE_SCN_LNK_REMOVE"),
                                              ""));
  vek *input = vek_open_read(in.c_str(), nullptr);
  ASSERT_TRUE(input && vek_detect_format(input, VEK_FORMAT_OBJECT));
  vek *output = vek_open_write(out("out.exe").c_str(), "pei-x86-64");
  ASSERT_TRUE(output && vek_declare_format(output, VEK_FORMAT_OBJECT));
  // The same record is examined before and after the call, because the directive is expected to
  // change it in place.
  vek_section_record *s = vek_lookup_section(input, ".mydata");
  ASSERT_TRUE(s);
  // .mydata starts writable and without code, so a flag found set after the call can only come
  // from the directive.
  ASSERT_FALSE(s->flags & (VEK_SECF_READONLY | VEK_SECF_CODE));
  EXPECT_TRUE(_vek_coff_apply_directives(output, input));
  EXPECT_EQ((s->flags & VEK_SECF_READONLY) != 0, c.readonly);
  EXPECT_EQ((s->flags & VEK_SECF_CODE) != 0, c.code);
  vek_close_without_write(output);
  vek_close_without_write(input);
}

// The read-only flag depends on W being absent, and the code flag on X being present: R gives the
// first alone, RX gives both and RW neither.
INSTANTIATE_TEST_SUITE_P(Flags, CoffAttr,
                         ::testing::Values(attr_case{"read", "R", true, false}, attr_case{"exec", "RX", true, true},
                                           attr_case{"write", "RW", false, false}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The final link

// Runs the python SCRIPT on PATH; its standard output.
std::string python(const vek_test::scratch_dir &dir, const std::string &script, const std::string &path) {
  // Each call overwrites script.py in the test's folder, so scripts run one at a time. The exit
  // status is not collected; callers that read the output notice a failing script by the text they
  // expect being absent.
  const std::string file = dir.write("script.py", script);
  return run("python3 '" + file + "' '" + path + "'");
}

// Reads the file header fields of a PE file with python: symbol table
// offset, symbol count, and whether the checksum verifies.
std::string pe_facts(const vek_test::scratch_dir &dir, const std::string &path) {
  // The checksum is redone from the file: its own field at o+24+64 is zeroed, the 16-bit words are
  // added with each carry folded back into the low half, and the file length is added last. An
  // odd-sized file is padded with one zero byte for the sum only. In Python & binds tighter than
  // ==, so the masked sum is what gets compared.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "o=struct.unpack_from('<I',d,60)[0]\n"
      "ns,st,nsym,opt=struct.unpack_from('<HxxxxIIH',d,o+6)\n"
      "ck=struct.unpack_from('<I',d,o+24+64)[0] if opt else 0\n"
      "s=0\n"
      "b=bytearray(d)\n"
      "if opt: b[o+24+64:o+24+68]=b'\\0\\0\\0\\0'\n"
      "if len(b)%2: b+=b'\\0'\n"
      "for (w,) in struct.iter_unpack('<H',b):\n"
      "  s+=w; s=(s&0xffff)+(s>>16)\n"
      "ok=(s+len(d))&0xffffffff==ck\n"
      "print('symtab',st,'count',nsym,'checksum',ok,'size',len(d))\n";
  return python(dir, script, path);
}

TEST_F(CoffLink, FinalLinkAgreesWithReadobj) {
  // b.exe's .text follows the 8 bytes of a.exe's at the next multiple of 16, so foo, at offset 1
  // in its input, ends at 0x11. The other name is longer than 8 characters and so has to go
  // through the string table.
  make("a.exe", start_image());
  make("b.exe", image(section(".text", 4096, "C3C3C3C3", k_code) + section(".data", 8192, "1122334455667788", k_data),
                      symbol("foo", 1, 1, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                          symbol("a_rather_long_name", 2, 4, "IMAGE_SYM_CLASS_EXTERNAL")));
  program_result r = link({"-o", "out.exe", "a.exe", "b.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result t = lintrel({"-h", "-t", "out.exe"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("(sec  1)(fl 0x00)(ty   20)(scl   2) (nx 0) 0x0000000000000011 foo"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("(sec  2)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000004 a_rather_long_name"),
            std::string::npos)
      << t.out;
  int status = -1;
  // Error output is merged in, so a complaint from llvm-readobj about the file's structure turns
  // up in the search for "warning".
  std::string ro = run("llvm-readobj --file-headers --sections --symbols '" + out("out.exe") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ro.find("warning"), std::string::npos) << ro;
  EXPECT_NE(ro.find("SymbolCount: 3"), std::string::npos) << ro;
  EXPECT_NE(ro.find("Name: a_rather_long_name"), std::string::npos) << ro;
  EXPECT_NE(ro.find("AddressOfEntryPoint: 0x1000"), std::string::npos) << ro;
  // The call reaches foo: .text at 0x1000, foo at 0x11 in it, the next
  // instruction at 0x5.
  std::vector<unsigned char> bytes = vek_test::read_bytes(out("out.exe"));
  ASSERT_GT(bytes.size(), 0x205u);
  // Headers fill the first 512 bytes, so .text starts at file offset 0x200 and the operand at
  // 0x201. The stored distance is 0x11 - 0x5 = 0x0c, with the low byte first.
  EXPECT_EQ(bytes[0x201], 0x0c);
  EXPECT_EQ(bytes[0x202], 0x00);
  EXPECT_NE(pe_facts(dir, out("out.exe")).find("checksum True"), std::string::npos);
}

// A SECTION relocation stores the 1-based number of its symbol's output
// section: .text, .rdata and .data are the first, second and third.
TEST_F(CoffLink, SectionRelocationStoresSectionNumber) {
  // 69632 is 0x11000, the first byte of .text, where the two zero bytes are to be replaced by the
  // section number.
  make("s.exe", image(section(".text", 4096, "0000C3C3", k_code, reloc(69632, "d", "IMAGE_REL_AMD64_SECTION")) +
                          section(".rdata", 8192, "01020304", k_rodata) + section(".data", 12288, "05060708", k_data),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                          symbol("d", 3, 0, "IMAGE_SYM_CLASS_STATIC")));
  program_result r = link({"-o", "out.exe", "s.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result h = lintrel({"-h", "out.exe"});
  // lintrel numbers sections from 0, so its index 2 for .data matches the 3 expected in the
  // relocated field.
  EXPECT_NE(h.out.find("  2 .data "), std::string::npos) << h.out;
  std::vector<unsigned char> bytes = vek_test::read_bytes(out("out.exe"));
  ASSERT_GT(bytes.size(), 0x204u);
  EXPECT_EQ(bytes[0x200], 3);
  EXPECT_EQ(bytes[0x201], 0);
}

TEST_F(CoffLink, NoSymbolsNoStringTable) {
  make("n.exe", image(section(".text", 4096, "C3C3", k_code), ""));
  program_result r = link({"-o", "out.exe", "n.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string facts = pe_facts(dir, out("out.exe"));
  EXPECT_NE(facts.find("symtab 0 count 0"), std::string::npos) << facts;
  // The file ends with the last section's data.
  EXPECT_NE(facts.find("size 1024"), std::string::npos) << facts;
}

TEST_F(CoffLink, NonRepresentableAbsoluteSymbol) {
  make("a.exe", image(section(".text", 4096, "C3", k_code), symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  // A COFF symbol value has 32 bits, and 0x100000000 is the first number that does not fit. The
  // symbol is dropped with a message and the link still succeeds, so no truncated value of 0 is
  // written.
  program_result r = link({"--defsym", "big=0x100000000", "-o", "out.exe", "a.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("out.exe: stripping non-representable symbol 'big' (value 0x100000000)"), std::string::npos)
      << r.err;
  program_result t = lintrel({"-t", "out.exe"});
  EXPECT_EQ(t.out.find(" big"), std::string::npos) << t.out;
}

TEST_F(CoffLink, StructureTagsMerge) {
  // Function records are used because their fields lie where a structure tag keeps its own:
  // TotalSize 8 is the size of the structure, two 4-byte members at offsets 0 and 4.
  const std::string tag_aux = "    FunctionDefinition:\n      TagIndex:        0\n      TotalSize:       8\n"
                              "      PointerToLinenumber: 0\n      PointerToNextFunction: 5\n";
  const std::string eos_aux = "    FunctionDefinition:\n      TagIndex:        0\n      TotalSize:       8\n"
                              "      PointerToLinenumber: 0\n      PointerToNextFunction: 0\n";
  for (int i = 0; i < 2; ++i) {
    std::string syms = symbol("point", -2, 0, "IMAGE_SYM_CLASS_STRUCT_TAG", false, tag_aux) +
                       symbol("x", -1, 0, "IMAGE_SYM_CLASS_MEMBER_OF_STRUCT") +
                       symbol("y", -1, 4, "IMAGE_SYM_CLASS_MEMBER_OF_STRUCT") +
                       symbol(".eos", -1, 8, "IMAGE_SYM_CLASS_END_OF_STRUCT", false, eos_aux);
    // Only the first input defines the entry symbol. A second global _start would be a multiple
    // definition and hide what the test is about.
    if (i == 0) syms += symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true);
    make(i == 0 ? "s1.exe" : "s2.exe", image(section(".text", 4096, "C3", k_code), syms));
  }
  program_result r = link({"-o", "out.exe", "s1.exe", "s2.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result t = lintrel({"-t", "out.exe"});
  // Class 10 is a structure tag. Both inputs describe the same "point", so the output must hold
  // one copy; the newline in the second search keeps longer names that begin with "point" from
  // counting.
  EXPECT_EQ(count_of(t.out, "(scl  10)"), 1u) << t.out;
  EXPECT_EQ(count_of(t.out, " point\n"), 1u) << t.out;
}

// The number of line-number entries of the first section of a PE file.
std::string line_count_script() {
  // The first section header starts right after the optional header, whose size is at o+20, and
  // keeps its 16-bit line count at byte 34.
  return "import struct,sys\n"
         "d=open(sys.argv[1],'rb').read()\n"
         "o=struct.unpack_from('<I',d,60)[0]\n"
         "h=o+24+struct.unpack_from('<H',d,o+20)[0]\n"
         "print('lines',struct.unpack_from('<H',d,h+34)[0])\n";
}

TEST_F(CoffLink, LinesOfDroppedFunctionLeftOut) {
  const std::string in = vek_test::fixture_path("coff", "lines-bf.exe");
  program_result r = link({"-o", "all.exe", "-e", "first", in});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same input is linked again with only "first" kept as a symbol. Comparing the two outputs
  // shows that the three entries missing from the second, 7 against 4, belong to what was dropped.
  r = link({"-o", "one.exe", "-e", "first", "--retain-symbols", "first", in});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python(dir, line_count_script(), out("all.exe")), "lines 7\n");
  EXPECT_EQ(python(dir, line_count_script(), out("one.exe")), "lines 4\n");
  int status = -1;
  std::string ro = run("llvm-readobj --file-headers --sections --symbols '" + out("one.exe") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ro.find("warning"), std::string::npos) << ro;
  EXPECT_NE(ro.find("Name: first"), std::string::npos) << ro;
}

// A relocatable link of a section with 70,000 relocations keeps the count in
// an extra first relocation.
TEST_F(CoffLink, RelocatableOverflowCount) {
  constexpr unsigned k_relocs = 70000;
  std::string relocs;
  relocs.reserve(k_relocs * 100);
  // One more entry, which the patch below turns into the count entry that
  // yaml2obj does not write for images.
  for (unsigned i = 0; i <= k_relocs; ++i) relocs += reloc(0x11000 + (i % 64) * 4, "target", "IMAGE_REL_AMD64_ADDR32");
  const std::string many = make("many.exe", image(section(".text", 4096, std::string(512, '0'), k_code, relocs),
                                                  symbol("target", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  // A section header has only 16 bits for the relocation count. For more, it holds 0xffff, sets
  // the flag 0x01000000, and the address field of the first relocation carries the real count.
  // That count includes the extra entry itself, hence 70001 for 70000 relocations.
  const std::string patch =
      "import struct,sys\n"
      "d=bytearray(open(sys.argv[1],'rb').read())\n"
      "o=struct.unpack_from('<I',d,60)[0]\n"
      "h=o+24+struct.unpack_from('<H',d,o+20)[0]\n"
      "pr=struct.unpack_from('<I',d,h+24)[0]\n"
      "struct.pack_into('<H',d,h+32,0xffff)\n"
      "struct.pack_into('<I',d,h+36,struct.unpack_from('<I',d,h+36)[0]|0x01000000)\n"
      "struct.pack_into('<I',d,pr,70001)\n"
      "open(sys.argv[1],'wb').write(d)\n";
  python(dir, patch, many);
  // With -r the relocations are carried into the output, so the writer has to produce the same
  // overflow form that the reader just accepted.
  program_result r = link({"-r", "-o", "out.o", "many.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "o=struct.unpack_from('<I',d,60)[0]\n"
      "ns,opt=struct.unpack_from('<H',d,o+6)[0],struct.unpack_from('<H',d,o+20)[0]\n"
      "h=o+24+opt\n"
      "for i in range(ns):\n"
      "  n=d[h+40*i:h+40*i+8].rstrip(b'\\0').decode()\n"
      "  pr,nr,ch=struct.unpack_from('<I',d,h+40*i+24)[0],struct.unpack_from('<H',d,h+40*i+32)[0],struct.unpack_from('<I',d,h+40*i+36)[0]\n"
      "  print(n,hex(nr),hex(ch&0x01000000),struct.unpack_from('<I',d,pr)[0])\n";
  std::string facts = python(dir, script, out("out.o"));
  // All three parts must agree: the full 16-bit count, the flag, and 70001 in the first entry. The
  // count again includes that entry, so no relocation was lost or added.
  EXPECT_NE(facts.find(".text 0xffff 0x1000000 70001"), std::string::npos) << facts;
}

// ---------------------------------------------------------------------------
// Data directory and resources

TEST_F(CoffLink, TlsUsedOnlyReferenced) {
  // _tls_used is only referred to here and defined nowhere, so the address for directory entry 9,
  // the thread storage one, cannot be filled in and the link must fail.
  make("a.exe", image(section(".text", 4096, "E800000000C3C3C3", k_code, reloc(69633, "_tls_used", "IMAGE_REL_AMD64_ADDR32NB")),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                          symbol("_tls_used", 0, 0, "IMAGE_SYM_CLASS_EXTERNAL")));
  program_result r = link({"-o", "out.exe", "a.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.exe: unable to fill in DataDictionary[9] because __tls_used is missing"),
            std::string::npos)
      << r.err;
}

TEST_F(CoffLink, TlsDirectorySize) {
  // 80 hex digits are 40 bytes. _tls_used is put at offset 8 on purpose, so that its address,
  // 0x2008, differs from the start of the section at 0x2000.
  make("a.exe", image(section(".text", 4096, "C3", k_code) + section(".tls", 8192, std::string(80, '0'), k_data),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true) +
                          symbol("_tls_used", 2, 8, "IMAGE_SYM_CLASS_EXTERNAL")));
  program_result r = link({"-o", "out.exe", "a.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result p = lintrel({"-p", "out.exe"});
  // 0x28 is the fixed size of a 64-bit TLS directory, four 8-byte and two 4-byte fields. It is not
  // taken from the section, which has only 32 bytes left after offset 8.
  EXPECT_TRUE(has_line(p.out, "Entry 9 0000000000002008 00000028 Thread Storage Directory [.tls]")) << p.out;
  // There is no import data in this link, so both import entries must be present but zero.
  EXPECT_TRUE(has_line(p.out, "Entry 1 0000000000000000 00000000 Import Directory [parts of .idata]")) << p.out;
  EXPECT_TRUE(has_line(p.out, "Entry c 0000000000000000 00000000 Import Address Table Directory")) << p.out;
}

TEST_F(CoffLink, PdataSortedByBeginAddress) {
  // Each 12-byte entry holds a begin address, an end address and unwind data, little-endian. The
  // first input starts at 0x2000 and the second at 0x1000, so plain concatenation would leave them
  // in the wrong order and only a sort puts 0x1000 first.
  make("a.exe", image(section(".text", 4096, "C3", k_code) + section(".pdata", 8192, "002000000120000000000000", k_rodata),
                      symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  make("b.exe", image(section(".pdata", 4096, "001000000110000000000000", k_rodata), ""));
  program_result r = link({"-o", "out.exe", "a.exe", "b.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  program_result s = lintrel({"-s", "-j", ".pdata", "out.exe"});
  EXPECT_NE(s.out.find(" 00100000 01100000 00000000 00200000"), std::string::npos) << s.out;
}

// A resource tree of one type with one name and one language, whose leaf
// holds DATA; the section sits at RVA so that its data address is right
// where the link places it.
std::string rsrc_tree(unsigned rva, uint32_t type, uint32_t name, const std::string &data) {
  std::string b;
  // Resource fields are little-endian, so the low byte goes out first whatever the byte order of
  // the host.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  // One directory of 24 bytes: a 16-byte header and a single 8-byte entry. The first three words
  // are left zero; the fourth packs two 16-bit counts, named entries in the low half and ID
  // entries in the high half.
  auto table = [&](uint32_t id, uint32_t next) {
    u32(0), u32(0), u32(0);
    u32(1 << 16);  // no names, one ID
    u32(id);
    u32(next);
  };
  // With tables of 0x18 bytes, the type table is at 0, the name table at 0x18, the language table
  // at 0x30, the leaf entry at 0x48 and, 16 bytes on, the data at 0x58. The high bit marks an
  // offset to another table; 0x48 has no such bit and so refers to a leaf.
  table(type, 0x80000018);
  table(name, 0x80000030);
  table(0x409, 0x48);
  // Tree offsets count from the start of the section, but a leaf gives its data as an RVA, which
  // is why the function needs to know where the section will end up.
  u32(rva + 0x58), u32(static_cast<uint32_t>(data.size())), u32(0), u32(0);
  b += data;
  while (b.size() % 8) b += '\0';
  // The padding to 8 bytes comes after the leaf recorded its size, so the size is that of DATA
  // alone. It also keeps the length of the section a multiple of 8, so a second tree can follow
  // without a gap.
  return hex_of(b);
}

// A string resource is a block of 16 strings, each a 16-bit length followed by UTF-16 text; unused
// places have length 0. INDEX must be 0 to 15, and TEXT plain ASCII below 256 characters, as only
// the low byte of each length and character is set.
std::string string_table(int index, const std::string &text) {
  std::string b;
  for (int i = 0; i < 16; ++i) {
    if (i != index) {
      b += std::string(2, '\0');
      continue;
    }
    b += static_cast<char>(text.size());
    b += '\0';
    for (char c : text) b += std::string(1, c) + '\0';
  }
  return b;
}

struct rsrc_case {
  // Two trees and their outcome. The leaf count is read only for a merge, so error cases leave it
  // 0.
  const char *label;
  uint32_t type1, name1;
  std::string data1;
  uint32_t type2, name2;
  std::string data2;
  const char *error;  // expected message, or "" for a merge
  unsigned leaves;    // leaves of the merged tree
};
void PrintTo(const rsrc_case &c, std::ostream *os) { *os << c.label; }
class CoffResources : public CoffLink, public ::testing::WithParamInterface<rsrc_case> {};

TEST_P(CoffResources, MergesTrees) {
  const rsrc_case &c = GetParam();
  // The link puts .rsrc at 0x2000 (after .text), the second tree right
  // after the first.
  const std::string first = rsrc_tree(0x2000, c.type1, c.name1, c.data1);
  // The tree is hex text, so half its length is its size. For "two_types" that is 0x58 + 8 = 0x60
  // bytes, which puts the second tree at 0x2060.
  const unsigned second_rva = 0x2000 + static_cast<unsigned>(first.size() / 2);
  make("r1.exe", image(section(".text", 4096, "C3", k_code) + section(".rsrc", 8192, first, k_rodata),
                       symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  // The leaf address in this tree is already the one for the output, not for this file, whose own
  // .rsrc is at 0x1000.
  make("r2.exe", image(section(".rsrc", 4096, rsrc_tree(second_rva, c.type2, c.name2, c.data2), k_rodata), ""));
  program_result r = link({"-o", "out.exe", "r1.exe", "r2.exe"});
  // For a refused merge only the message is compared. The file is not read, since its resource
  // tree is not expected to be whole.
  if (*c.error) {
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  program_result p = lintrel({"-p", "out.exe"});
  EXPECT_EQ(p.out.find("Corrupt"), std::string::npos) << p.out;
  EXPECT_EQ(count_of(p.out, "Leaf: Addr:"), c.leaves) << p.out;
  // One type table shows that the two trees became one; two trees left side by side would show a
  // second root.
  EXPECT_EQ(count_of(p.out, "Type Table:"), 1u) << p.out;
}

// Different types are kept as two leaves. String blocks (type 6) with the same name are combined
// place by place into one leaf unless both fill the same place with different text. String 3 in
// the message is (1 - 1) * 16 + 3, from block 1 and index 3. Other types cannot be combined, so
// two dialogs of one name and language are refused even though their data is equal.
INSTANTIATE_TEST_SUITE_P(
    Trees, CoffResources,
    ::testing::Values(
        rsrc_case{"two_types", 10, 1, "ABCDEFGH", 16, 1, "12345678", "", 2},
        rsrc_case{"disjoint_strings", 6, 1, string_table(1, "one"), 6, 1, string_table(2, "two"), "", 1},
        rsrc_case{"differing_string", 6, 1, string_table(3, "one"), 6, 1, string_table(3, "two"),
                  ".rsrc merge failure: duplicate string resource: 3", 0},
        rsrc_case{"duplicate_dialog", 5, 7, "ABCD", 5, 7, "ABCD",
                  ".rsrc merge failure: duplicate leaf: type: 5 (DIALOG) name: 7 lang: 409", 0}),
    [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Bad input

TEST_F(CoffLink, RelocationSymbolIndexAtCount) {
  // The relocation is written with an index in place of a name, because a name would have to
  // exist. The table holds one symbol, so 0 is the only valid index and 1 is the first one past
  // the end.
  make("in.exe", image(section(".text", 4096, "E800000000C3C3C3", k_code,
                               "      - VirtualAddress:  69633\n        SymbolTableIndex: 1\n"
                               "        Type:            IMAGE_REL_AMD64_REL32\n"),
                       symbol("_start", 1, 0, "IMAGE_SYM_CLASS_EXTERNAL", true)));
  program_result r = link({"-o", "out.exe", "in.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.exe: illegal symbol index 1 in relocs"), std::string::npos) << r.err;
}

// Damaged inputs: a corrupt name offset, a line entry naming a bad symbol,
// and every truncation of an image. Nothing crashes; a bad input fails the
// link or is linked as far as it reads.
TEST_F(CoffLink, DamagedInputsDoNotCrash) {
  for (const char *name : {"corruptname.exe", "lines-badsym.exe", "lines.exe"}) {
    program_result r = link({"-o", "out.exe", vek_test::fixture_path("coff", name)});
    // Either exit code is accepted, since how much of a damaged file can be read is not the point.
    // Any other status, such as one from a crash, fails the test.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": " << r.err;
  }
  const std::string good = make("good.exe", start_image());
  std::vector<unsigned char> bytes = vek_test::read_bytes(good);
  // The first cut leaves just the 64-byte DOS header, and the following ones come at 125, 186 and
  // so on. The step is odd, so cuts fall at varying places within header fields and table entries
  // and not only on their boundaries.
  for (size_t cut = 64; cut < bytes.size(); cut += 61) {
    vek_test::write_file(out("cut.exe"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
    program_result r = link({"-o", "out.exe", "cut.exe"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << cut << ": " << r.err;
  }
}

}  // namespace
