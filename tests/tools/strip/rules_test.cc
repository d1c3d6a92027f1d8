// Section rules, name sets, name-list files, renames and section flag words.
#include <gtest/gtest.h>

#include "strip_support.h"

using strip_test::CopierTest;

namespace {

// These tests go through process-wide state: section_rules, symbol_rename_map and copier_options.
// Exact counts, such as the two relocation rules further down, hold only if a test starts with
// nothing left over from the one before.
class Rules : public CopierTest {};

TEST_F(Rules, LookupHonoursWildcardsAndNegation) {
  // With true the call records a rule for the pattern; with false it searches, and returns null
  // when no rule applies.
  section_rule_lookup(".debug*", true, SECTION_CONTEXT_REMOVE);
  section_rule_lookup("!.debug_line", true, SECTION_CONTEXT_REMOVE);
  // .debug_info fits .debug* and misses the negation, so the plain rule itself comes back and the
  // caller can read which pattern matched. The hit leaves used set on that rule.
  section_rule *found = section_rule_lookup(".debug_info", false, SECTION_CONTEXT_REMOVE);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->pattern, ".debug*");
  EXPECT_TRUE(found->used);
  // The negation wins whether it is older or newer than the plain match.
  EXPECT_EQ(section_rule_lookup(".debug_line", false, SECTION_CONTEXT_REMOVE), nullptr);
  // Other treatments do not see the rule.
  EXPECT_EQ(section_rule_lookup(".debug_info", false, SECTION_CONTEXT_COPY), nullptr);
  // An exact name is a pattern that matches itself only.
  section_rule_lookup(".text", true, SECTION_CONTEXT_KEEP);
  EXPECT_NE(section_rule_lookup(".text", false, SECTION_CONTEXT_KEEP), nullptr);
  EXPECT_EQ(section_rule_lookup(".text.x", false, SECTION_CONTEXT_KEEP), nullptr);
}

TEST_F(Rules, AddMergesBitsOfOneName) {
  section_rule *a = section_rule_lookup(".data", true, SECTION_CONTEXT_ALTER_VMA);
  a->vma_value = 4;
  // Altering the VMA and setting flags can share one name, unlike the pairs in RuleConflicts. The
  // second add must return the first record with the new bits ORed in; a second record for .data
  // would split its settings.
  section_rule *b = section_rule_lookup(".data", true, SECTION_CONTEXT_ALTER_VMA | SECTION_CONTEXT_SET_FLAGS);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->context, SECTION_CONTEXT_ALTER_VMA | SECTION_CONTEXT_SET_FLAGS);
  // A pattern and a name are different rules.
  EXPECT_NE(section_rule_lookup(".d*", true, SECTION_CONTEXT_REMOVE), a);
}

struct conflict_case {
  const char *name;
  uint32_t first, second;
  // A regular expression matched against the child's stderr, so the table escapes the dot of
  // .data.
  const char *message;
};
// GoogleTest finds this function through the parameter's namespace; without it a failing case
// would be printed as raw bytes.
void PrintTo(const conflict_case &c, std::ostream *os) { *os << c.name; }

// CopierTest already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class RuleConflicts : public CopierTest, public ::testing::WithParamInterface<conflict_case> {};

TEST_P(RuleConflicts, AreFatal) {
  const conflict_case &c = GetParam();
  // The block runs in a child process. If neither add is refused, exit(0) ends the child with a
  // status that ExitedWithCode(1) rejects.
  EXPECT_EXIT(
      {
        section_rule_lookup(".data", true, c.first);
        section_rule_lookup(".data", true, c.second);
        std::exit(0);
      },
      testing::ExitedWithCode(1), c.message);
}

// Copy against remove, and set against alter VMA, appear in both orders because the refusal must
// not depend on which rule came first. The name becomes the test's suffix, so it must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, RuleConflicts,
    ::testing::Values(
        conflict_case{"copy_then_remove", SECTION_CONTEXT_COPY, SECTION_CONTEXT_REMOVE,
                      "cavlet: error: \\.data both copied and removed"},
        conflict_case{"remove_then_copy", SECTION_CONTEXT_REMOVE, SECTION_CONTEXT_COPY,
                      "error: \\.data both copied and removed"},
        conflict_case{"set_then_alter_vma", SECTION_CONTEXT_SET_VMA, SECTION_CONTEXT_ALTER_VMA,
                      "error: \\.data both sets and alters VMA"},
        conflict_case{"alter_then_set_vma", SECTION_CONTEXT_ALTER_VMA, SECTION_CONTEXT_SET_VMA,
                      "error: \\.data both sets and alters VMA"},
        conflict_case{"set_then_alter_lma", SECTION_CONTEXT_SET_LMA, SECTION_CONTEXT_ALTER_LMA,
                      "error: \\.data both sets and alters LMA"}),
    [](const ::testing::TestParamInfo<conflict_case> &info) { return std::string(info.param.name); });

TEST_F(Rules, RemovingARelocationSectionDropsTheRelocationsOfItsTarget) {
  note_section_removal(".rela.text");
  note_section_removal(".rel.dyn");
  // Nothing follows the prefix here, so there is no target section. It must not be taken for .rel
  // plus a target called "a" either; the count below would then be 3.
  note_section_removal(".rela");
  EXPECT_TRUE(copier_options.sections_removed);
  EXPECT_NE(section_rule_lookup(".text", false, SECTION_CONTEXT_REMOVE_RELOCS), nullptr);
  EXPECT_NE(section_rule_lookup(".dyn", false, SECTION_CONTEXT_REMOVE_RELOCS), nullptr);
  // Dropping the relocations of .text must leave .text itself in place.
  EXPECT_EQ(section_rule_lookup(".text", false, SECTION_CONTEXT_REMOVE), nullptr);
  int relocation_rules = 0;
  // The masked bit can be larger than 1, so !! turns it into 0 or 1 before it is added.
  for (section_rule *r = section_rules; r; r = r->next) relocation_rules += !!(r->context & SECTION_CONTEXT_REMOVE_RELOCS);
  EXPECT_EQ(relocation_rules, 2);
}

TEST_F(Rules, SetMembershipWithAndWithoutWildcards) {
  oahash_table *set = strip_test::make_set({"foo*", "!foobar"});
  EXPECT_FALSE(name_set_contains(set, "foox"));
  EXPECT_TRUE(name_set_contains(set, "foo*"));
  // The set stays as built and its answers change with this flag, so wildcard is consulted at
  // lookup. Before it, "foo*" is just a four-character name.
  copier_options.wildcard = true;
  EXPECT_TRUE(name_set_contains(set, "foox"));
  // The star also matches nothing at all, so "foo*" covers "foo".
  EXPECT_TRUE(name_set_contains(set, "foo"));
  EXPECT_FALSE(name_set_contains(set, "foobar"));
  EXPECT_FALSE(name_set_contains(set, "bar"));
  EXPECT_FALSE(name_set_contains(nullptr, "foo"));
  oahash_destroy(set);
}

TEST_F(Rules, NameListFileLinesCommentsAndRubbish) {
  std::string lf = dir.write("lf.txt", "  alpha  # a comment\nbeta gamma\n\n\t delta\n# only a comment\nalpha\n");
  // Same lines with CRLF endings, and no line end after the last name, so the final "alpha" has to
  // be accepted at end of file.
  std::string crlf = dir.write("crlf.txt", "  alpha  # a comment\r\nbeta gamma\r\n\r\n\t delta\r\n# only a comment\r\nalpha");
  for (const std::string &path : {lf, crlf}) {
    oahash_table *set = new_name_set();
    char *buffer = nullptr;
    testing::internal::CaptureStderr();
    read_name_list_file(path.c_str(), set, &buffer);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cavlet: " + path + ":2: Ignoring rubbish found on this line\n") << path;
    // Three names from six lines: the repeated alpha counts once, while the blank line and the
    // comment line add nothing.
    EXPECT_EQ(oahash_count(set), 3u) << path;
    for (const char *name : {"alpha", "beta", "delta"}) EXPECT_TRUE(name_set_contains(set, name)) << name;
    EXPECT_FALSE(name_set_contains(set, "gamma"));
    EXPECT_EQ(copier_options.status, 0);
    // The set goes first, so neither a lookup nor its teardown runs after the buffer has been
    // freed.
    oahash_destroy(set);
    std::free(buffer);
  }
}

TEST_F(Rules, NameListFileThatFailsItsChecksCountsAsEmpty) {
  std::string empty = dir.write("empty.txt", "");
  std::string sub = dir.mkdir("sub");
  struct {
    std::string path, message;
  } cases[] = {{empty, ""},
               {sub, "cavlet: Warning: '" + sub + "' is a directory\n"},
               {dir / "missing", "cavlet: '" + dir / "missing" + "': No such file\n"}};
  for (const auto &c : cases) {
    // A failed read leaves status at 1, so without this reset the later cases would pass on the
    // earlier failure.
    copier_options.status = 0;
    oahash_table *set = new_name_set();
    char *buffer = nullptr;
    testing::internal::CaptureStderr();
    read_name_list_file(c.path.c_str(), set, &buffer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(copier_options.status, 1) << c.path;
    EXPECT_EQ(oahash_count(set), 0u);
    // No buffer is handed back on failure, so there is nothing to free here.
    EXPECT_EQ(buffer, nullptr);
    oahash_destroy(set);
  }
}

TEST_F(Rules, RenamesRefuseTwoOfOneNameEitherWay) {
  record_symbol_rename("--redefine-sym", "a", "b");
  // The search key carries just the old name; the match must not depend on new_name, which is
  // null.
  symbol_rename key{const_cast<char *>("a"), nullptr};
  auto *found = static_cast<symbol_rename *>(oahash_find(symbol_rename_map, &key));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->new_name, "b");
  // Even an identical repeat is refused. The first argument serves as the prefix of the message,
  // be it an option or a file name.
  EXPECT_EXIT(record_symbol_rename("--redefine-sym", "a", "b"), testing::ExitedWithCode(1),
              "cavlet: --redefine-sym: Multiple redefinition of symbol \"a\"");
  // "c" is a new source name, but "b" is already the target of "a".
  EXPECT_EXIT(record_symbol_rename("names.txt", "c", "b"), testing::ExitedWithCode(1),
              "cavlet: names.txt: Symbol \"b\" is target of more than one redefinition");
}

TEST_F(Rules, NameValueOptionsAndTheirFiles) {
  // 10003 bytes in total; the distinct tail exposes a read that stops early or loses its last
  // piece.
  std::string file = dir.write("bytes.bin", std::string(10000, 'x') + "end");
  std::string arg = ".extra=" + file;
  section_file_option *list = new_name_value_option(arg.c_str(), nullptr, "--add-section");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, ".extra");
  EXPECT_STREQ(list->file_name, file.c_str());
  // Parsing the option fills in the names; size and contents are checked after this separate read.
  read_option_file_contents(list);
  ASSERT_EQ(list->size, 10003u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(list->contents), list->size), std::string(10000, 'x') + "end");
  strip_test::free_file_options(list);
  EXPECT_EXIT(new_name_value_option(".extra", nullptr, "--update-section"), testing::ExitedWithCode(1),
              "cavlet: bad format for --update-section");
  // Filled in by position, so reordering the fields of section_file_option would put the path in
  // the wrong one.
  section_file_option missing{nullptr, nullptr, "/nonexistent/file", 0, nullptr};
  EXPECT_EXIT(read_option_file_contents(&missing), testing::ExitedWithCode(1),
              "cavlet: cannot open: /nonexistent/file: No such file or directory");
}

TEST_F(Rules, SectionFlagWordsByPrefix) {
  EXPECT_EQ(parse_section_flag_words("al,cont"), 0x101u);
  // "c" begins both code and contents; the result is code, which stands earlier in the list of
  // supported flags below.
  EXPECT_EQ(parse_section_flag_words("c"), (uint32_t)VEK_SECF_CODE);
  EXPECT_EQ(parse_section_flag_words(""), (uint32_t)VEK_SECF_ALLOC);
  EXPECT_EQ(parse_section_flag_words("ALLOC,Load,noload,readonly,debug,data,rom,exclude,share,merge,strings,large"),
            0x1980a26bu);
  // A valid word ahead of the bad one does not help: the whole list is refused.
  EXPECT_EXIT(parse_section_flag_words("alloc,bogus"), testing::ExitedWithCode(1),
              "cavlet: unrecognized section flag `bogus'\ncavlet: supported flags: alloc, load, noload, readonly, "
              "debug, code, data, rom, exclude, contents, merge, strings, \\(COFF specific\\) share, \\(ELF x86-64 "
              "specific\\) large");
}

TEST_F(Rules, FlagsAnOutputCannotCarry) {
  vek_test::scratch_dir d;
  vek *x64 = vek_open_write((d / "a.o").c_str(), "elf64-x86-64");
  vek *i386 = vek_open_write((d / "b.o").c_str(), "elf32-i386");
  ASSERT_TRUE(x64 && i386);
  testing::internal::CaptureStderr();
  EXPECT_EQ(filter_section_flags_for_output(VEK_SECF_TARGET_27 | VEK_SECF_ALLOC, x64, ".s"), (uint32_t)VEK_SECF_ALLOC);
  // The same bit passes on x86-64 but is fatal for i386 below, whereas the share bit above is
  // dropped with a note.
  EXPECT_EQ(filter_section_flags_for_output(VEK_SECF_TARGET_28, x64, ".l"), (uint32_t)VEK_SECF_TARGET_28);
  // Comparing the whole text also proves that the accepted flag printed nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cavlet: " + d / "a.o" + "[.s]: Note - dropping 'share' flag as output format is not COFF\n");
  EXPECT_EXIT(filter_section_flags_for_output(VEK_SECF_TARGET_28, i386, ".l"), testing::ExitedWithCode(1),
              "\\[\\.l\\]: 'large' flag is ELF x86-64 specific");
  vek_close_without_write(x64);
  vek_close_without_write(i386);
}

}  // namespace
