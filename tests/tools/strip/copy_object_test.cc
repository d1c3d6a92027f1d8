// The copy of one object: strip modes, symbol filters and renames, added,
// updated and dumped sections, addresses, gaps, interleaving, compression,
// and the failures that stop a copy. Results are read back with the
// library or llvm-readobj.
#include <gtest/gtest.h>

#include <algorithm>

#include "strip_support.h"
#include "tests/support/commands.h"
#include "tools/strip/copy-object.h"
#include "tools/strip/filter.h"
#include "vek/elf/elf.h"

using strip_test::CopierTest;
using strip_test::copy_file;
using strip_test::fixture;
using strip_test::has_section;
using strip_test::section_bytes;
using strip_test::section_of;

namespace {

// Each test sets the copier's global options, sets, lists and rules first and then runs the copy,
// which reads them. The output has one fixed path, so a second copy in the same test writes over
// the first, and anything to be compared must be read before that.
class CopyObject : public CopierTest {
 protected:
  // copy.o copied to "out.o" with the options set; the outcome.
  strip_test::copy_outcome copy(const char *input = "copy.o", uint32_t in_flags = 0) {
    return copy_file(fixture(input), out(), in_flags);
  }
  // The copy in a death test.
  void copy_dies(const char *input = "copy.o") { copy_file(fixture(input), out(), 0, nullptr, false); }
  std::string out() const { return dir / "out.o"; }

  // The symbol NAME of the output, or null (the object stays open).
  vek_symbol_record *symbol(const char *name) {
    // The output is opened on the first lookup and reused for later ones. A test that copies again
    // must call result.reset() before its next lookup, or the answer still describes the earlier
    // output.
    if (!result) result = std::make_unique<vek_test::object>(out());
    return result->symbol(name);
  }
  // Owns the opened output and with it the records that symbol() hands out, so those pointers must
  // not be used once this is reset.
  std::unique_ptr<vek_test::object> result;
};

// Giving rfind the start position 0 lets it match at the very front only, so this is a prefix test
// that does not search the rest of the string.
bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

TEST_F(CopyObject, PlainCopyKeepsEverything) {
  ASSERT_TRUE(copy().ok);
  for (const char *name : {".text", ".rela.text", ".data", ".rela.data", ".bss", ".note.tag", ".debug_info",
                           ".debug_str", ".debug_info.dwo", ".group", ".text.inline_fn", ".comment", ".symtab"})
    EXPECT_TRUE(has_section(out(), name)) << name;
  // Finding a section by name says nothing about its contents, so one debug section and the code
  // are also compared byte for byte with the input.
  EXPECT_EQ(section_bytes(out(), ".debug_str"), section_bytes(fixture("copy.o"), ".debug_str"));
  EXPECT_EQ(section_bytes(out(), ".text"), section_bytes(fixture("copy.o"), ".text"));
  ASSERT_NE(symbol("loc"), nullptr);
  EXPECT_TRUE(symbol("loc")->flags & VEK_SYM_LOCAL);
  EXPECT_TRUE(symbol("wk")->flags & VEK_SYM_WEAK);
}

TEST_F(CopyObject, PlainStripLeavesNoSymbolsDebugOrRelocations) {
  copier_options.strip_mode = SYMS_DROP_ALL;
  ASSERT_TRUE(copy().ok);
  for (const std::string &name : strip_test::section_names(out())) {
    EXPECT_FALSE(starts_with(name, ".debug_")) << name;
    EXPECT_FALSE(starts_with(name, ".rela")) << name;
  }
  EXPECT_TRUE(has_section(out(), ".text"));
  vek_test::object o(out());
  ASSERT_NE(o.handle, nullptr);
  // The symbol vector ends with a null entry that its size counts, so a size of 1 means that no
  // symbol is left.
  EXPECT_EQ(o.symbols.size(), 1u);
  // Dropping the .rela sections is not enough: the file flag that announces relocations has to be
  // cleared along with them.
  EXPECT_FALSE(o.handle->file_flags & VEK_FILE_HAS_RELOC);
}

TEST_F(CopyObject, StripDebugDropsOnlyDebugSections) {
  copier_options.strip_mode = SYMS_DROP_DEBUG;
  ASSERT_TRUE(copy().ok);
  std::vector<std::string> in = strip_test::section_names(fixture("copy.o"));
  std::vector<std::string> kept = strip_test::section_names(out());
  for (const std::string &name : in) {
    bool debug = starts_with(name, ".debug_");
    // Counting instead of searching also catches a section written twice. The check relies on the
    // input's section names being unique. The prefix covers .debug_info.dwo too, so that one is
    // expected to go with the other debug sections.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), name), debug ? 0 : 1) << name;
  }
  EXPECT_NE(symbol("loc"), nullptr);
  EXPECT_NE(symbol("f"), nullptr);
}

// Linking is the real proof here: the linker needs the symbols and relocations of the stripped
// object intact, and a wrong one would show as a failed link or a wrong answer from the program.
TEST_F(CopyObject, StrippedDebugProgramStillLinksAndRuns) {
  copier_options.strip_mode = SYMS_DROP_DEBUG;
  ASSERT_TRUE(copy("prog.o").ok);
  EXPECT_FALSE(has_section(out(), ".debug_info"));
  std::string exe = dir / "prog";
  // Starts as a failure, so that success is seen only if the run stores a zero here.
  int status = -1;
  vek_test::run("clang -fuse-ld=lld '" + out() + "' -o '" + exe + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(vek_test::run("'" + exe + "'"), "42\n");
}

TEST_F(CopyObject, StrippedExecutableRunsWithTheSameProgramHeaders) {
  copier_options.strip_mode = SYMS_DROP_ALL;
  ASSERT_TRUE(copy("prog").ok);
  std::vector<vek_test::readobj_segment> before = vek_test::readobj_segments(fixture("prog"));
  std::vector<vek_test::readobj_segment> after = vek_test::readobj_segments(out());
  // The counts must agree before the loop, which indexes both lists by the same position. File
  // offsets are left out of the comparison; type, address, memory size and flags are what the loop
  // checks.
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].type, after[i].type) << i;
    EXPECT_EQ(before[i].vaddr, after[i].vaddr) << i;
    EXPECT_EQ(before[i].memsz, after[i].memsz) << i;
    EXPECT_EQ(before[i].flags, after[i].flags) << i;
  }
  EXPECT_FALSE(has_section(out(), ".symtab"));
  EXPECT_FALSE(has_section(out(), ".debug_info"));
  // The shell can start the copy only if it has execute permission, so that is set here and not
  // left to the copy.
  chmod(out().c_str(), 0755);
  EXPECT_EQ(vek_test::run("'" + out() + "'"), "42\n");
}

// The output is meant to sit beside the stripped program, so sections keep their size while the
// bytes of code and data go. Notes and debug sections are the exception and must keep their
// contents unchanged.
TEST_F(CopyObject, OnlyKeepDebugMakesTextNoBitsOfItsSize) {
  copier_options.strip_mode = SYMS_ONLY_DEBUG;
  ASSERT_TRUE(copy().ok);
  vek_test::readobj_section in_text = section_of(fixture("copy.o"), ".text");
  vek_test::readobj_section text = section_of(out(), ".text");
  EXPECT_EQ(text.type, 8u);  // SHT_NOBITS
  EXPECT_EQ(text.size, in_text.size);
  EXPECT_EQ(section_of(out(), ".data").type, 8u);
  vek_test::readobj_section note = section_of(out(), ".note.tag");
  EXPECT_EQ(note.type, 7u);  // still a note with its contents
  EXPECT_EQ(section_bytes(out(), ".note.tag"), section_bytes(fixture("copy.o"), ".note.tag"));
  EXPECT_EQ(section_bytes(out(), ".debug_info"), section_bytes(fixture("copy.o"), ".debug_info"));
}

struct dwo_case {
  const char *name;
  strip_symbols_mode mode;
  bool keeps_info, keeps_dwo, keeps_text;
};
// googletest finds this through the argument's namespace and prints the label when a case fails,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const dwo_case &c, std::ostream *os) { *os << c.name; }

class DwoModes : public CopyObject, public ::testing::WithParamInterface<dwo_case> {};

TEST_P(DwoModes, PickSectionsByName) {
  const dwo_case &c = GetParam();
  copier_options.strip_mode = c.mode;
  ASSERT_TRUE(copy().ok);
  EXPECT_EQ(has_section(out(), ".debug_info"), c.keeps_info);
  EXPECT_EQ(has_section(out(), ".debug_info.dwo"), c.keeps_dwo);
  EXPECT_EQ(has_section(out(), ".text"), c.keeps_text);
}

// The two modes are opposites over these sections: the first removes .debug_info.dwo and leaves
// the other two, the second leaves only .debug_info.dwo of the three.
INSTANTIATE_TEST_SUITE_P(All, DwoModes,
                         ::testing::Values(dwo_case{"strip_dwo", SYMS_DROP_DWO, true, false, true},
                                           dwo_case{"extract_dwo", SYMS_ONLY_DWO, false, true, false}),
                         [](const ::testing::TestParamInfo<dwo_case> &info) { return std::string(info.param.name); });

// Defined (f) or undefined (ext), a symbol that a relocation names stays.
TEST_F(CopyObject, SymbolNamedInARelocationIsNotStripped) {
  // This refusal comes back as a failed outcome and does not end the process, so both names can be
  // tried in one loop without a death test.
  for (const char *name : {"f", "ext"}) {
    strip_symbol_set = strip_test::make_set({name});
    strip_test::copy_outcome r = copy();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, std::string("cavlet: not stripping symbol `") + name + "' because it is named in a relocation\n");
    strip_test::destroy_set(strip_symbol_set);
  }
  // As an unneeded symbol it stays silently.
  strip_unneeded_symbol_set = strip_test::make_set({"f", "ext", "foo"});
  strip_test::copy_outcome r = copy();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(symbol("f"), nullptr);
  EXPECT_NE(symbol("ext"), nullptr);
  // This symbol is in the same set as the two above but does go, which shows that the set was
  // applied and that only the relocations saved the others.
  EXPECT_EQ(symbol("foo"), nullptr);
}

TEST_F(CopyObject, WildcardSetsWithNegation) {
  copier_options.wildcard = true;
  // The negated pattern takes a name back out of what the other one matches: foo and foox match
  // "foo*" and go, foobar matches too but is exempted by "!foobar", and g matches neither and
  // stays.
  strip_symbol_set = strip_test::make_set({"foo*", "!foobar"});
  ASSERT_TRUE(copy().ok);
  EXPECT_EQ(symbol("foo"), nullptr);
  EXPECT_EQ(symbol("foox"), nullptr);
  EXPECT_NE(symbol("foobar"), nullptr);
  EXPECT_NE(symbol("g"), nullptr);
}

// The four sets overlap on purpose, so the result depends on which one wins or is applied first.
// For example, g is both kept global and localized, and loc, a local symbol in the input, is both
// globalized and weakened.
TEST_F(CopyObject, KeepGlobalLocalizeWeakenGlobalize) {
  keep_global_symbol_set = strip_test::make_set({"foo", "g"});
  localize_symbol_set = strip_test::make_set({"g"});
  weaken_symbol_set = strip_test::make_set({"foo", "loc"});
  globalize_symbol_set = strip_test::make_set({"loc"});
  ASSERT_TRUE(copy().ok);
  ASSERT_TRUE(symbol("foo") && symbol("g") && symbol("bar") == nullptr);
  EXPECT_TRUE(symbol("foo")->flags & VEK_SYM_WEAK);   // -G keeps it global, -W weakens it
  EXPECT_TRUE(symbol("g")->flags & VEK_SYM_LOCAL);    // -L wins over -G
  EXPECT_TRUE(symbol("foox")->flags & VEK_SYM_LOCAL);  // not in -G
  EXPECT_TRUE(symbol("loc")->flags & VEK_SYM_WEAK);   // globalized, then weakened
}

TEST_F(CopyObject, WeakenAllAndLocalizeHidden) {
  copier_options.weaken_all = true;
  copier_options.localize_hidden = true;
  ASSERT_TRUE(copy().ok);
  EXPECT_TRUE(symbol("g")->flags & VEK_SYM_WEAK);
  EXPECT_TRUE(symbol("hid")->flags & VEK_SYM_LOCAL);
  // A local symbol must come through weaken-all unchanged; the option does not turn loc weak.
  EXPECT_TRUE(symbol("loc")->flags & VEK_SYM_LOCAL);
}

TEST_F(CopyObject, RenamedSymbolsTakeThePrefixAndSectionsTheirNewNames) {
  // The rename is applied before the prefix, so g becomes g2 and then p_g2. A symbol without a
  // rename, such as f, gets the prefix alone.
  record_symbol_rename("--redefine-sym", "g", "g2");
  copier_options.prefix_symbols = "p_";
  section_rename_entry rename{".data", ".mydata", (uint32_t)-1, nullptr};
  section_rename_list = &rename;
  ASSERT_TRUE(copy().ok);
  EXPECT_NE(symbol("p_g2"), nullptr);
  EXPECT_NE(symbol("p_f"), nullptr);
  EXPECT_EQ(symbol("g"), nullptr);
  EXPECT_TRUE(has_section(out(), ".mydata"));
  // The relocation section is named after the section it applies to, so it has to follow the
  // rename of .data even though no entry mentions it.
  EXPECT_TRUE(has_section(out(), ".rela.mydata"));
  EXPECT_FALSE(has_section(out(), ".data"));
  // The list points at an entry on this test's stack, so the global must let go of it before the
  // function returns.
  section_rename_list = nullptr;
}

TEST_F(CopyObject, AddedSymbolsGoBeforeTheirSymbolOrAtTheEnd) {
  strip_test::add_symbol("first_added", 2, VEK_SYM_GLOBAL, ".text", "foobar");
  strip_test::add_symbol("second_added", 3, VEK_SYM_GLOBAL, ".text", "foo");
  strip_test::add_symbol("last_added", 0x10, VEK_SYM_GLOBAL, nullptr);
  ASSERT_TRUE(copy().ok);
  vek_test::object o(out());
  // Gives a symbol's position in the output, or -1 if it is missing. The loop stops at the null
  // entry that ends the vector.
  auto index = [&](const char *name) {
    for (size_t i = 0; o.symbols[i]; ++i)
      if (std::strcmp(o.symbols[i]->name, name) == 0) return (int)i;
    return -1;
  };
  // Without this check a missing symbol could pass below: its index of -1 plus 1 is 0, which would
  // match a foobar in the first slot.
  ASSERT_GE(index("first_added"), 0);
  EXPECT_EQ(index("first_added") + 1, index("foobar"));
  EXPECT_EQ(index("second_added") + 1, index("foo"));
  // The size counts the closing null entry, so the last real symbol is at size minus 2. With 10
  // entries, the null is at index 9 and the last symbol at 8.
  EXPECT_EQ(index("last_added"), (int)o.symbols.size() - 2);
  EXPECT_EQ(o.symbol("first_added")->value, 2u);
  EXPECT_STREQ(o.symbol("first_added")->section->name, ".text");
  // A symbol added without a section name ends up in the absolute section.
  EXPECT_TRUE(vek_is_absolute_section(o.symbol("last_added")->section));
}

TEST_F(CopyObject, AddedSymbolFailures) {
  strip_test::add_symbol("x", 0, VEK_SYM_GLOBAL, ".text", "nosuch");
  EXPECT_EXIT(copy_dies(), testing::ExitedWithCode(1), "cavlet: 'before=nosuch' not found");
  // The death test runs the copy in a child process, so the first added symbol is still recorded
  // here. Left in place, its missing "before" name would stop the second copy as well and hide the
  // message wanted there.
  strip_test::reset_copier_state();
  strip_test::add_symbol("x", 0, VEK_SYM_GLOBAL, ".nosuch");
  EXPECT_EXIT(copy_dies(), testing::ExitedWithCode(1), "cavlet: Section \\.nosuch not found");
}

TEST_F(CopyObject, AddedUpdatedAndDumpedSections) {
  std::string extra = dir.write("extra.bin", "added bytes");
  std::string data = dir.write("data.bin", "twelve bytes");
  std::string dumped = dir / "dump.bin";
  std::string add_arg = ".extra=" + extra, update_arg = ".data=" + data, dump_arg = ".text=" + dumped;
  // The slash binds tighter than the plus, so the path is joined first and the section name is put
  // in front of it.
  std::string dump_missing = ".nosuch=" + dir / "never.bin";
  add_section_list = new_name_value_option(add_arg.c_str(), nullptr, "--add-section");
  // The file contents are loaded ahead of the copy for the add and update lists. The dump list
  // needs no such step, since its files are written by the copy.
  read_option_file_contents(add_section_list);
  update_section_list = new_name_value_option(update_arg.c_str(), nullptr, "--update-section");
  read_option_file_contents(update_section_list);
  dump_section_list = new_name_value_option(dump_arg.c_str(), nullptr, "--dump-section");
  // Passing the current list as the second argument chains the new option to the earlier one, so
  // both dumps are tried in one copy.
  dump_section_list = new_name_value_option(dump_missing.c_str(), dump_section_list, "--dump-section");
  strip_test::copy_outcome r = copy();
  ASSERT_TRUE(r.ok) << r.err;
  // A dump of a missing section is reported but does not fail the copy, and no file is created for
  // it.
  EXPECT_EQ(r.err, "cavlet: can't dump section '.nosuch' - it does not exist\n");
  EXPECT_EQ(section_bytes(out(), ".extra"), "added bytes");
  // The section takes the length of the new contents, here 12 bytes, whatever its size was in the
  // input.
  EXPECT_EQ(section_bytes(out(), ".data"), "twelve bytes");
  EXPECT_EQ(vek_test::read_file(dumped), section_bytes(fixture("copy.o"), ".text"));
  EXPECT_FALSE(vek_test::path_exists(dir / "never.bin"));
}

TEST_F(CopyObject, AddingASectionTheInputHasFails) {
  std::string extra = dir.write("extra.bin", "x");
  std::string arg = ".text=" + extra;
  add_section_list = new_name_value_option(arg.c_str(), nullptr, "--add-section");
  read_option_file_contents(add_section_list);
  strip_test::copy_outcome r = copy();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "cavlet: can't add section '.text'\n");
}

TEST_F(CopyObject, UpdatingASectionThatIsNotCopiedFails) {
  std::string data = dir.write("data.bin", "x");
  // The two names fail for different reasons, yet with the same message: .data is in the input but
  // not selected for the copy, while .nosuch is not there at all.
  for (const char *name : {".data", ".nosuch"}) {
    strip_test::reset_copier_state();
    std::string arg = std::string(name) + "=" + data;
    update_section_list = new_name_value_option(arg.c_str(), nullptr, "--update-section");
    read_option_file_contents(update_section_list);
    // -j .text leaves .data without an output section.
    section_rule_lookup(".text", true, SECTION_CONTEXT_COPY);
    // Entering a copy rule does not set this flag by itself in these tests, so it is set by hand
    // wherever such a rule is added.
    copier_options.sections_copied = true;
    strip_test::copy_outcome r = copy();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, std::string("cavlet: error: ") + name + " not found, can't be updated\n");
  }
  strip_test::reset_copier_state();
  std::string arg = ".data=" + data;
  update_section_list = new_name_value_option(arg.c_str(), nullptr, "--update-section");
  // Updating and removing one section contradict each other. Unlike the failures above, this ends
  // the process, hence the death test.
  note_section_removal(".data");
  EXPECT_EXIT(copy_dies(), testing::ExitedWithCode(1), "error: section \\.data matches both update and remove options");
}

TEST_F(CopyObject, RemoveAndCopyOfOneSectionIsFatal) {
  // The two rules are written differently, a pattern and a plain name, and conflict only because
  // both match .text. The check therefore has to be made against the section's name, not between
  // the rules' texts.
  section_rule_lookup(".t*", true, SECTION_CONTEXT_COPY);
  note_section_removal(".text");
  copier_options.sections_copied = true;
  EXPECT_EXIT(copy_dies(), testing::ExitedWithCode(1), "cavlet: error: section \\.text matches both remove and copy options");
}

TEST_F(CopyObject, GroupGoesWithItsSignature) {
  // The group is identified by its signature symbol inline_fn, so stripping that symbol takes the
  // .group section away. The member's SHF_GROUP flag (0x200) must then be cleared too, or it would
  // claim a group that no longer exists.
  strip_symbol_set = strip_test::make_set({"inline_fn"});
  ASSERT_TRUE(copy().ok);
  EXPECT_FALSE(has_section(out(), ".group"));
  // The member stays, no longer in a group.
  EXPECT_EQ(section_of(out(), ".text.inline_fn").flags & 0x200, 0u);
  EXPECT_EQ(symbol("inline_fn"), nullptr);
  // Kept, the group keeps its member.
  strip_test::destroy_set(strip_symbol_set);
  // Closes the first output, opened by the symbol lookup above, before the next copy writes to the
  // same path.
  result.reset();
  ASSERT_TRUE(copy().ok);
  EXPECT_TRUE(has_section(out(), ".group"));
  EXPECT_EQ(section_of(out(), ".text.inline_fn").flags & 0x200, 0x200u);
}

TEST_F(CopyObject, SectionAddressesByRuleAndByChange) {
  section_rule *vma = section_rule_lookup(".data", true, SECTION_CONTEXT_SET_VMA);
  vma->vma_value = 0x2000;
  copier_options.change_addresses = 0x100;
  ASSERT_TRUE(copy().ok);
  // An address set by rule is final: the general change of 0x100 is not added, or this would be
  // 0x2100. The .text section has no rule, so it moves from 0 to 0x100.
  EXPECT_EQ(section_of(out(), ".data").address, 0x2000u);
  EXPECT_EQ(section_of(out(), ".text").address, 0x100u);
}

TEST_F(CopyObject, GapFillAndPadding) {
  note_section_removal(".c");
  copier_options.gap_fill_given = true;
  copier_options.gap_fill = 0xff;
  copier_options.pad_to_given = true;
  copier_options.pad_to = 0x2000;
  ASSERT_TRUE(copy("layout.o").ok);
  std::string a = section_bytes(out(), ".a");
  // The size is settled first because substr throws when its start lies past the end. The 0x10
  // original bytes are followed by 0xf0 bytes of fill, which brings .a up to the start of .b.
  ASSERT_EQ(a.size(), 0x100u);
  EXPECT_EQ(a.substr(0, 2), "\xa0\xa1");
  EXPECT_EQ(a.substr(0x10), std::string(0xf0, '\xff'));
  std::string b = section_bytes(out(), ".b");
  // Padding extends the last section up to the requested address: 0x2000 minus 0xf00 puts the
  // start of .b at 0x1100. Its 4 own bytes are followed by 0xefc bytes of fill.
  ASSERT_EQ(b.size(), 0xf00u);
  EXPECT_EQ(b.substr(0, 4), "\xb0\xb1\xb2\xb3");
  EXPECT_EQ(b.substr(4), std::string(0xefc, '\xff'));
}

struct interleave_case {
  const char *name;
  int copy_byte;
  // The expected bytes may contain a zero, so this is not an ordinary C string; the test passes
  // the length of 4 explicitly.
  const char *bytes;
};
void PrintTo(const interleave_case &c, std::ostream *os) { *os << c.name; }

class Interleave : public CopyObject, public ::testing::WithParamInterface<interleave_case> {};

TEST_P(Interleave, TakesOneByteOfFourFromTheLoadAddressPhase) {
  const interleave_case &c = GetParam();
  section_rule_lookup(".c", true, SECTION_CONTEXT_COPY);
  copier_options.sections_copied = true;
  copier_options.copy_byte = c.copy_byte;
  copier_options.interleave = 4;
  ASSERT_TRUE(copy("layout.o").ok);
  EXPECT_EQ(section_bytes(out(), ".c"), std::string(c.bytes, 4));
}

INSTANTIATE_TEST_SUITE_P(All, Interleave,
                         ::testing::Values(interleave_case{"byte1", 1, "\x00\x04\x08\x0c"},
                                           interleave_case{"byte0", 0, "\x03\x07\x0b\x0f"}),
                         [](const ::testing::TestParamInfo<interleave_case> &i) { return std::string(i.param.name); });

TEST_F(CopyObject, ReverseBytes) {
  copier_options.reverse_bytes = 4;
  section_rule_lookup(".c", true, SECTION_CONTEXT_COPY);
  copier_options.sections_copied = true;
  ASSERT_TRUE(copy("layout.o").ok);
  // Bytes are reversed within each group of 4, so 00 01 02 03 becomes 03 02 01 00. The explicit
  // length is needed because the expected text contains a zero byte.
  EXPECT_EQ(section_bytes(out(), ".c").substr(0, 8), std::string("\x03\x02\x01\x00\x07\x06\x05\x04", 8));
  // The section has 16 bytes, which 3 does not divide, so the copy must stop with a fatal error
  // and not leave a partial group at the end.
  copier_options.reverse_bytes = 3;
  EXPECT_EXIT(copy_dies("layout.o"), testing::ExitedWithCode(1),
              "cavlet: cannot reverse bytes: length of section \\.c must be evenly divisible by 3");
}

// One way to compress debug sections, given as file flags for the input, and the form the result
// should take: the section's name and whether it is marked with the ELF flag.
struct compression_case {
  const char *name;
  uint32_t flags;
  const char *section;  // the compressed section's name
  bool header;          // SHF_COMPRESSED
};
void PrintTo(const compression_case &c, std::ostream *os) { *os << c.name; }

class Compression : public CopyObject, public ::testing::WithParamInterface<compression_case> {};

TEST_P(Compression, IsUndoneToTheInputBytes) {
  const compression_case &c = GetParam();
  ASSERT_TRUE(copy("copy.o", c.flags).ok);
  vek_test::readobj_section packed = section_of(out(), c.section);
  // Ends the test if the section is not found under the expected name, since its flags and size
  // would mean nothing then.
  ASSERT_EQ(packed.name, c.section);
  EXPECT_EQ((packed.flags & 0x800) != 0, c.header);
  EXPECT_LT(packed.size, section_of(fixture("copy.o"), ".debug_str").size);

  std::string back = dir / "back.o";
  // The compressed output is now the input, so this shows that the result can be read again and
  // that the original section name returns, also from .zdebug_str.
  ASSERT_TRUE(copy_file(out(), back, VEK_FILE_DECOMPRESS).ok);
  EXPECT_TRUE(has_section(back, ".debug_str"));
  EXPECT_EQ(section_bytes(back, ".debug_str", 0), section_bytes(fixture("copy.o"), ".debug_str", 0));
  EXPECT_EQ(section_bytes(back, ".debug_info", 0), section_bytes(fixture("copy.o"), ".debug_info", 0));
  EXPECT_EQ(section_of(back, ".debug_str").flags & 0x800, 0u);
}

// Without VEK_FILE_ELF_COMPRESSION the compression shows in the section's name, .zdebug_str, and
// the ELF flag stays clear. With it the name is unchanged and the flag is set, for zlib and zstd
// alike.
INSTANTIATE_TEST_SUITE_P(
    All, Compression,
    ::testing::Values(compression_case{"zlib", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION, ".debug_str", true},
                      compression_case{"zlib_gnu", VEK_FILE_COMPRESS, ".zdebug_str", false},
                      compression_case{"zstd", VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD,
                                       ".debug_str", true}),
    [](const ::testing::TestParamInfo<compression_case> &i) { return std::string(i.param.name); });

TEST_F(CopyObject, EndiannessCannotChange) {
  // The last argument names a little-endian output target for a big-endian input. The copy does
  // not swap contents, so it has to refuse.
  strip_test::copy_outcome r = copy_file(vek_test::fixture_path("elf", "bigendian.o"), out(), 0, "elf64-x86-64");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("cavlet: unable to change endianness of '"), std::string::npos) << r.err;
}

TEST_F(CopyObject, DebuggingConversionReadsNoModelOrWritesStabs) {
  copier_options.convert_debugging = true;
  strip_test::copy_outcome r = copy();
  // Finding nothing to convert is only a message, not a failure, but the old debug section is
  // dropped all the same.
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "cavlet: " + fixture("copy.o") + ": no recognized debugging information\n");
  EXPECT_FALSE(has_section(out(), ".debug_info"));
  r = copy("stab.o");
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has_section(out(), ".stab"));
  EXPECT_TRUE(has_section(out(), ".stabstr"));
}

TEST_F(CopyObject, AlternativeMachineCodeBecomesTheMachineNumber) {
  copier_options.alt_machine_code = 5;
  strip_test::copy_outcome r = copy();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.err,
            "cavlet: this target does not support 5 alternative machine codes\n"
            "cavlet: treating that number as an absolute e_machine value instead\n");
  std::string header = vek_test::read_file(out());
  // The e_machine field is the two bytes at offsets 18 and 19 of the ELF header, low byte first in
  // this file, so 5 is stored as 05 00. The size is checked before those bytes are read.
  ASSERT_GT(header.size(), 20u);
  EXPECT_EQ((unsigned char)header[18], 5);
  EXPECT_EQ((unsigned char)header[19], 0);
}

TEST_F(CopyObject, LoadAddressOrder) {
  vek_section_record a{}, b{}, c{};
  a.flags = b.flags = VEK_SECF_LOAD | VEK_SECF_CONTENTS;
  a.lma = 0x2000;
  b.lma = 0x1000;
  c.lma = 0x3000;
  // The comparison works on an array of section pointers, so qsort hands it pointers to those
  // pointers. The section c has no flags and the highest address, which shows that being unloaded
  // counts before the address does.
  std::vector<vek_section_record *> v{&a, &b, &c};
  std::qsort(v.data(), v.size(), sizeof v[0], compare_sections_by_load_address);
  EXPECT_EQ(v[0], &c);  // not loaded: first
  EXPECT_EQ(v[1], &b);
  EXPECT_EQ(v[2], &a);
}

}  // namespace

namespace {

TEST_F(CopyObject, SectionFlagsAlignmentAndRelocationRules) {
  section_rule *flags = section_rule_lookup(".bss", true, SECTION_CONTEXT_SET_FLAGS);
  flags->flags = parse_section_flag_words("alloc,load,contents");
  section_rule *align = section_rule_lookup(".data", true, SECTION_CONTEXT_SET_ALIGN);
  // The alignment is a power of two: 4 means 2 to the 4th, the 16 bytes expected below.
  align->alignment = 4;
  section_rule_lookup(".text", true, SECTION_CONTEXT_REMOVE_RELOCS);
  // The rules above name sections as they are in the input, without the prefix. Only allocated
  // sections get it, so .debug_info keeps its name, while a relocation section takes the new name
  // of its target, as in .rela.p.data.
  copier_options.prefix_alloc_sections = ".p";
  ASSERT_TRUE(copy().ok);
  vek_test::readobj_section bss = section_of(out(), ".p.bss");
  EXPECT_EQ(bss.type, 1u);  // SHT_PROGBITS
  // Giving .bss the contents flag turns it from a section that only has a size into one stored in
  // the file, filled with 32 zero bytes.
  EXPECT_EQ(section_bytes(out(), ".p.bss"), std::string(32, '\0'));
  EXPECT_EQ(section_of(out(), ".p.data").align, 16u);
  EXPECT_FALSE(has_section(out(), ".rela.p.text"));
  EXPECT_TRUE(has_section(out(), ".rela.p.data"));
  EXPECT_TRUE(has_section(out(), ".debug_info"));
}

TEST_F(CopyObject, KeptSectionSurvivesStripDebug) {
  copier_options.strip_mode = SYMS_DROP_DEBUG;
  // An explicit keep rule outweighs the strip mode, but only for the section it names; .debug_info
  // still goes.
  section_rule_lookup(".debug_str", true, SECTION_CONTEXT_KEEP);
  ASSERT_TRUE(copy().ok);
  EXPECT_TRUE(has_section(out(), ".debug_str"));
  EXPECT_FALSE(has_section(out(), ".debug_info"));
}

// A strip mode, a setting for locals and the file-symbol option together, with the symbols that
// should remain: a local one (loc), the file symbol (copy.c) and foo.
struct symbols_case {
  const char *name;
  strip_symbols_mode mode;
  locals_mode locals;
  bool keep_file_symbols;
  bool has_loc, has_file, has_foo;
};
void PrintTo(const symbols_case &c, std::ostream *os) { *os << c.name; }

class SymbolModes : public CopyObject, public ::testing::WithParamInterface<symbols_case> {};

TEST_P(SymbolModes, DropWhatTheModeSays) {
  const symbols_case &c = GetParam();
  copier_options.strip_mode = c.mode;
  copier_options.locals = c.locals;
  copier_options.keep_file_symbols = c.keep_file_symbols;
  ASSERT_TRUE(copy().ok);
  EXPECT_EQ(symbol("loc") != nullptr, c.has_loc);
  EXPECT_EQ(symbol("copy.c") != nullptr, c.has_file);
  EXPECT_EQ(symbol("foo") != nullptr, c.has_foo);
  // The file symbol is a debugging symbol. A symbol that a relocation names,
  // defined or not, is kept by every mode that keeps symbols.
  if (c.mode != SYMS_DROP_ALL) {
    EXPECT_NE(symbol("f"), nullptr);
    ASSERT_NE(symbol("ext"), nullptr);
    EXPECT_TRUE(vek_is_undefined_section(symbol("ext")->section));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, SymbolModes,
    ::testing::Values(symbols_case{"strip_unneeded", SYMS_DROP_UNNEEDED, LOCALS_UNSET, false, false, false, true},
                      symbols_case{"discard_all", SYMS_UNSET, LOCALS_DROP_ALL, false, false, true, true},
                      symbols_case{"discard_all_keep_file", SYMS_UNSET, LOCALS_DROP_ALL, true, false, true, true},
                      symbols_case{"strip_debug", SYMS_DROP_DEBUG, LOCALS_UNSET, false, true, false, true},
                      symbols_case{"strip_all_keep_file", SYMS_DROP_ALL, LOCALS_UNSET, true, false, true, false}),
    [](const ::testing::TestParamInfo<symbols_case> &i) { return std::string(i.param.name); });

TEST_F(CopyObject, DebugLinkNamesTheDebugFile) {
  std::string debug = dir.write("prog.debug", "debug file bytes");
  // The option holds a bare pointer into this string, which must therefore live until the second
  // copy below is done.
  copier_options.debuglink_file = debug.c_str();
  ASSERT_TRUE(copy().ok);
  std::string link = section_bytes(out(), ".gnu_debuglink");
  // The section holds the base name without its directory, a zero byte, padding to a multiple of 4
  // and a 4-byte checksum. For prog.debug that is 10 + 1 + 1 + 4 = 16 bytes.
  ASSERT_GE(link.size(), 16u);
  EXPECT_EQ(link.substr(0, 11), std::string("prog.debug\0", 11));
  // A second link is refused with a warning and the option dropped.
  std::string again = dir / "again.o";
  strip_test::copy_outcome r = copy_file(out(), again);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "cavlet: " + out() + ": debuglink section already exists\n");
  EXPECT_EQ(copier_options.debuglink_file, nullptr);
}

TEST_F(CopyObject, ExtractSymbolEmptiesTheSections) {
  copier_options.extract_symbol = true;
  ASSERT_TRUE(copy().ok);
  // The sections remain, only emptied, so that the symbols kept in the output still have a section
  // to refer to.
  EXPECT_EQ(section_of(out(), ".text").size, 0u);
  EXPECT_EQ(section_of(out(), ".data").size, 0u);
  EXPECT_TRUE(has_section(out(), ".group"));
  EXPECT_NE(symbol("g"), nullptr);
}

TEST_F(CopyObject, LtoObjectsCannotHaveSymbolsRenamed) {
  std::string lto = dir / "lto.o";
  // The marker symbol is what makes an object count as LTO-compiled, so an ordinary copy that adds
  // it gives the input for the second copy. The reset then drops the added symbol before the
  // rename is recorded.
  strip_test::add_symbol("__gnu_lto_slim", 0, VEK_SYM_GLOBAL, nullptr);
  ASSERT_TRUE(copy().ok);
  strip_test::reset_copier_state();
  record_symbol_rename("--redefine-sym", "g", "h");
  EXPECT_EXIT(copy_file(out(), lto, 0, nullptr, false), testing::ExitedWithCode(1),
              "cavlet: redefining symbols does not work on LTO-compiled object files");
}

}  // namespace

namespace {

// Damaged inputs either copy or fail with a message; none may crash (the
// sanitizer build runs this too).
class DamagedInput : public CopyObject, public ::testing::WithParamInterface<const char *> {};

TEST_P(DamagedInput, CopiesOrFailsCleanly) {
  // The same damaged file goes through a plain copy, a full strip and a debug-only copy, since
  // these modes treat sections and symbols differently. A failure is accepted, but a silent one is
  // not.
  for (strip_symbols_mode mode : {SYMS_UNSET, SYMS_DROP_ALL, SYMS_ONLY_DEBUG}) {
    copier_options.strip_mode = mode;
    strip_test::copy_outcome r = copy_file(vek_test::fixture_path("elf", GetParam()), out());
    if (!r.ok) EXPECT_NE(r.err, "") << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(All, DamagedInput,
                         ::testing::Values("shoffset.o", "shsize.o", "badlink.o", "shname.o", "eshnum.o",
                                           "badshstrndx.o", "phnum.o", "groupzero.o", "secondary.o", "phalign.o"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string name = i.param;
                           // Test names may contain only letters, digits and underscores, so the
                           // name is cut at the dot: shoffset.o becomes shoffset.
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
