// The command line of strip and cavlet: option values that only show inside
// the option state (parsed in this process), the EFI target names, and the
// per-file loop's handling of outputs that are the input under another name
// (run through the built programs).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/scratch.h"
#include "tools/strip/copier.h"
#include "tools/strip/rules.h"

namespace {

// ---- efi_target_name_to_pei ----

struct efi_case {
  const char *name;
  const char *target;
  const char *expected;  // the same pointer text when refused
  // The number that goes with the kind, or -1 when the name is refused.
  int subsystem;
};

void PrintTo(const efi_case &c, std::ostream *os) { *os << c.name; }

class EfiTargetTest : public testing::TestWithParam<efi_case> {};

TEST_P(EfiTargetTest, Converts) {
  const efi_case &c = GetParam();
  // A separate pointer, because the function replaces it on success; c.target stays available for
  // the comparison below.
  const char *name = c.target;
  int subsystem = efi_target_name_to_pei(&name);
  EXPECT_EQ(subsystem, c.subsystem);
  EXPECT_STREQ(name, c.expected);
  if (subsystem < 0) {
    EXPECT_EQ(name, c.target);  // left alone
  } else {
    // A converted name is a new heap string that the caller owns. A refused one is still the
    // literal from the table, which must not be freed.
    std::free(const_cast<char *>(name));
  }
}

// The kind selects the number: app 10, bsdrv 11, rtdrv 12. The architecture is translated where
// the names differ (ia32 to i386), gains "-little" for aarch64 and riscv64, and is otherwise kept
// behind "pei-", as for arm. A kind counts only with a dash after it, so "efi-app" is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, EfiTargetTest,
    testing::Values(efi_case{"app_ia32", "efi-app-ia32", "pei-i386", 10},
                    efi_case{"bsdrv_x86_64", "efi-bsdrv-x86_64", "pei-x86-64", 11},
                    efi_case{"rtdrv_aarch64", "efi-rtdrv-aarch64", "pei-aarch64-little", 12},
                    efi_case{"app_riscv64", "efi-app-riscv64", "pei-riscv64-little", 10},
                    efi_case{"other_arch_kept", "efi-rtdrv-arm", "pei-arm", 12},
                    efi_case{"unknown_kind", "efi-foo-x86_64", "efi-foo-x86_64", -1},
                    efi_case{"kind_without_dash", "efi-app", "efi-app", -1}),
    [](const testing::TestParamInfo<efi_case> &i) { return std::string(i.param.name); });

// ---- Options parsed in this process ----

// Runs one mode's option parser over ARGS (without the program name) with
// fresh tables, then CHECK, then releases the tables.
struct parse_case {
  const char *name;
  // Selects the parser as well as the program name; the same letter can mean different things in
  // the two modes, such as -s and -d.
  bool strip;
  std::vector<std::string> args;
  std::function<void(const copier_command_line &)> check;
};

void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

class OptionParseTest : public testing::TestWithParam<parse_case> {
 protected:
  // The option state and the tables are global and the parsers add to them, so each case starts
  // from reset options and new tables.
  void SetUp() override {
    copier_options_reset(&copier_options);
    create_option_tables();
  }
  // The last three settings are variables of the library, outside copier_options, so resetting the
  // options does not reach them. The library_settings case changes all three, and they are put
  // back by hand to 16, false and 1.
  void TearDown() override {
    release_option_tables();
    vek_srec_record_length = 16;
    vek_srec_force_s3 = false;
    vek_verilog_data_width = 1;
  }
};

TEST_P(OptionParseTest, Parses) {
  const parse_case &c = GetParam();
  std::vector<std::string> text = {c.strip ? "strip" : "cavlet"};
  text.insert(text.end(), c.args.begin(), c.args.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of text, which must not grow or be reassigned from here
  // on.
  for (std::string &s : text) argv.push_back(s.data());
  // The closing null that an argv has by convention; the count passed below leaves it out.
  argv.push_back(nullptr);
  copier_command_line cmd;
  if (c.strip)
    parse_strip_options((int)text.size(), argv.data(), &cmd);
  else
    parse_copier_options((int)text.size(), argv.data(), &cmd);
  // Runs before TearDown releases the tables, so a check may follow pointers into the symbol lists
  // and sets.
  c.check(cmd);
}

// A reference, not a copy: the checks see the values the parser has just stored.
const copier_option_state &opts = copier_options;

// The entries must not depend on each other, as the fixture resets the state between them. Where
// an option is repeated within one entry, the order of the arguments is part of what is tested.
const parse_case k_parse_cases[] = {
    {"subsystem_with_version", false, {"--subsystem", "windows:6.1", "a"},
     [](const copier_command_line &) {
       // The text after the colon is split at the dot, so "windows:6.1" gives subsystem 2, major 6
       // and minor 1. No alignment is filled in, unlike for the EFI subsystems below.
       EXPECT_EQ(opts.pe_subsystem, 2);
       EXPECT_EQ(opts.pe_subsystem_major, 6);
       EXPECT_EQ(opts.pe_subsystem_minor, 1);
       EXPECT_EQ(opts.pe_file_alignment, PE_VALUE_UNSET);
     }},
    {"subsystem_efi_number", false, {"--subsystem", "10"},
     [](const copier_command_line &) {
       // A bare number is enough to get the EFI defaults: 10 brings 512 and 4096 with it. Without
       // a colon the version stays unset.
       EXPECT_EQ(opts.pe_subsystem, 10);
       EXPECT_EQ(opts.pe_file_alignment, 512u);
       EXPECT_EQ(opts.pe_section_alignment, 4096u);
       EXPECT_EQ(opts.pe_subsystem_major, PE_SUBSYSTEM_UNSET);
     }},
    {"subsystem_efi_keeps_given_alignment", false, {"--file-alignment", "0x1000", "--subsystem", "efi-rtd"},
     [](const copier_command_line &) {
       EXPECT_EQ(opts.pe_subsystem, 12);
       // The EFI defaults fill only what is still unset: the file alignment given earlier stays
       // 0x1000, while the section alignment gets its 4096.
       EXPECT_EQ(opts.pe_file_alignment, 0x1000u);
       EXPECT_EQ(opts.pe_section_alignment, 4096u);
     }},
    {"add_symbol_section_and_flags", false, {"--add-symbol", "s=.text:0x10,local,function"},
     [](const copier_command_line &) {
       // In "s=.text:0x10,local,function" the text before the colon is the section, the number
       // after it the value, and the remaining words are combined into one flag value.
       ASSERT_EQ(added_symbol_count, 1);
       const added_symbol *s = added_symbol_list;
       EXPECT_STREQ(s->name, "s");
       EXPECT_STREQ(s->section, ".text");
       EXPECT_EQ(s->value, 0x10);
       EXPECT_EQ(s->flags, 0x9u);
       EXPECT_EQ(s->before, nullptr);
     }},
    {"add_symbol_plain_is_global_absolute", false, {"--add-symbol", "s=5", "--add-symbol", "w=7,Weak"},
     [](const copier_command_line &) {
       ASSERT_EQ(added_symbol_count, 2);
       EXPECT_STREQ(added_symbol_list->name, "s");
       // Without a section part the pointer stays null, and without any flag word the symbol gets
       // 0x2. "Weak" shows that flag words match in any case and that a given binding replaces
       // that 0x2.
       EXPECT_EQ(added_symbol_list->section, nullptr);
       EXPECT_EQ(added_symbol_list->value, 5);
       EXPECT_EQ(added_symbol_list->flags, 0x2u);
       // With two entries the head's successor is the tail, so plain symbols are appended in
       // command-line order.
       EXPECT_EQ(added_symbol_list->next, added_symbol_tail);
       EXPECT_EQ(added_symbol_tail->flags, 0x80u);
     }},
    {"add_symbol_before_goes_first", false,
     {"--add-symbol", "a=1", "--add-symbol", "s=1,before=t", "--add-symbol", "b=2,indirect-function"},
     [](const copier_command_line &) {
       // A symbol with before= goes to the head of the list and the others to its tail, so the
       // arguments a, s, b end up as s, a, b. The tail pointer must still lead to the last entry
       // after the insertion at the head.
       ASSERT_EQ(added_symbol_count, 3);
       const added_symbol *s = added_symbol_list;
       EXPECT_STREQ(s->name, "s");
       EXPECT_STREQ(s->before, "t");
       // before= counts as a given word, so the 0x2 of a plain symbol is not added.
       EXPECT_EQ(s->flags, 0u);
       EXPECT_STREQ(s->next->name, "a");
       EXPECT_STREQ(added_symbol_tail->name, "b");
       EXPECT_EQ(added_symbol_tail->flags, 0x400008u);
       EXPECT_EQ(added_symbol_tail->next, nullptr);
     }},
    {"compress_without_type", false, {"--compress-debug-sections"},
     [](const copier_command_line &) { EXPECT_EQ(opts.debug_compression, 0x1u); }},
    {"compress_types_any_case", false, {"--compress-debug-sections=ZLIB-gnu"},
     [](const copier_command_line &) { EXPECT_EQ(opts.debug_compression, 0x5u); }},
    {"compress_none_then_zstd", false, {"--compress-debug-sections=none", "--compress-debug-sections=zstd"},
     [](const copier_command_line &) { EXPECT_EQ(opts.debug_compression, 0x11u); }},
    {"decompress", false, {"--compress-debug-sections=zlib-gabi", "--decompress-debug-sections"},
     [](const copier_command_line &) { EXPECT_EQ(opts.debug_compression, 0x20u); }},
    {"file_flags_last_wins", false, {"--pure", "--impure", "--writable-text", "--readonly-text"},
     [](const copier_command_line &) {
       // Each pair of options acts on one flag, and the later option moves it to the other mask. A
       // flag therefore ends up in one mask only: 0x80 is set and 0x100 is cleared.
       EXPECT_EQ(opts.file_flags_to_set, 0x80u);
       EXPECT_EQ(opts.file_flags_to_clear, 0x100u);
     }},
    {"heap_and_stack", false, {"--heap", "0x100000,0x1000", "--stack", "4096"},
     [](const copier_command_line &) {
       EXPECT_EQ(opts.pe_heap_reserve, 0x100000u);
       EXPECT_EQ(opts.pe_heap_commit, 0x1000u);
       EXPECT_EQ(opts.pe_stack_reserve, 4096u);
       // The part after the comma is optional. "--stack 4096" gives only the reserve, and the
       // commit stays unset rather than becoming 0.
       EXPECT_EQ(opts.pe_stack_commit, PE_VALUE_UNSET);
     }},
    {"numbers", false,
     {"--gap-fill", "0x1ff", "--pad-to", "0x2000", "--set-start", "010", "--change-addresses", "0x40",
      "--change-start", "0x8", "--image-base", "0x400000", "--section-alignment", "0", "--alt-machine-code", "0x3",
      "--reverse-bytes", "2", "--reverse-bytes", "4", "-b", "1", "--interleave", "--interleave-width", "2"},
     [](const copier_command_line &) {
       // Only the low byte of the fill value is kept: 0x1ff becomes 0xff.
       EXPECT_EQ(opts.gap_fill, 0xff);
       // The separate flags record that the option was given, which the number alone could not
       // show.
       EXPECT_TRUE(opts.gap_fill_given);
       EXPECT_EQ(opts.pad_to, 0x2000u);
       EXPECT_TRUE(opts.pad_to_given);
       // Numbers follow the C prefixes, so "010" is octal and gives 8.
       EXPECT_EQ(opts.set_start, 8u);
       EXPECT_TRUE(opts.set_start_given);
       EXPECT_EQ(opts.change_addresses, 0x40);
       EXPECT_EQ(opts.change_start, 0x8);
       EXPECT_EQ(opts.pe_image_base, 0x400000u);
       // Zero is stored as a value of its own, distinct from unset. The next case gives 24, which
       // is no power of two, and ends up unset even though 0x1000 came before it.
       EXPECT_EQ(opts.pe_section_alignment, 0u);
       EXPECT_EQ(opts.alt_machine_code, 3u);
       // The second --reverse-bytes replaces the first.
       EXPECT_EQ(opts.reverse_bytes, 4);
       EXPECT_EQ(opts.copy_byte, 1);
       // --interleave without a value means 4; byte 1 with a width of 2 lies within that.
       EXPECT_EQ(opts.interleave, 4);
       EXPECT_EQ(opts.interleave_width, 2);
     }},
    {"section_alignment_not_power_of_two", false, {"--section-alignment", "0x1000", "--section-alignment", "24"},
     [](const copier_command_line &) { EXPECT_EQ(opts.pe_section_alignment, PE_VALUE_UNSET); }},
    {"library_settings", false, {"--srec-len", "0x20", "--srec-forceS3", "--verilog-data-width", "8"},
     [](const copier_command_line &) {
       EXPECT_EQ(vek_srec_record_length, 32u);
       EXPECT_TRUE(vek_srec_force_s3);
       EXPECT_EQ(vek_verilog_data_width, 8u);
     }},
    {"words", false, {"--elf-stt-common=YES", "--long-section-names", "disable", "--add-gnu-debuglink=d.dbg"},
     [](const copier_command_line &) {
       // The word is matched in any case, as "YES" shows.
       EXPECT_EQ(opts.elf_stt_common, 1);
       // The debug link turns long names on after the explicit choice.
       EXPECT_EQ(opts.long_section_names, LONG_NAMES_ENABLE);
       EXPECT_STREQ(opts.debuglink_file, "d.dbg");
     }},
    {"targets_and_files", false, {"-s", "elf64-x86-64", "-d", "binary", "in", "out"},
     [](const copier_command_line &cmd) {
       // Here -s and -d take a value and name the input and output targets; in strip mode the same
       // letters choose what to drop.
       EXPECT_STREQ(cmd.input_target, "elf64-x86-64");
       EXPECT_STREQ(cmd.output_target, "binary");
       ASSERT_EQ(cmd.file_count, 2);
       EXPECT_STREQ(cmd.files[0], "in");
       EXPECT_STREQ(cmd.files[1], "out");
     }},
    {"copier_modes", false, {"-S", "-g", "-x", "--weaken", "-L", "loc", "-W", "weak", "-w", "--no-change-warnings"},
     [](const copier_command_line &cmd) {
       // -S and -g both set the one strip mode, so the later -g decides.
       EXPECT_EQ(opts.strip_mode, SYMS_DROP_DEBUG);
       EXPECT_EQ(opts.locals, LOCALS_DROP_ALL);
       EXPECT_TRUE(opts.weaken_all);
       EXPECT_TRUE(opts.wildcard);
       EXPECT_FALSE(cmd.change_warnings);
       // The sets are searched by the plain name, and a hit shows that -L and -W each filled their
       // own set.
       EXPECT_NE(oahash_find(localize_symbol_set, "loc"), nullptr);
       EXPECT_NE(oahash_find(weaken_symbol_set, "weak"), nullptr);
     }},
    {"rename_section", false, {"--rename-section", ".a=.b", "--rename-section", ".a=.b", "--rename-section", ".c=.d"},
     [](const copier_command_line &) {
       // New entries go to the head, so .c, given last, comes first.
       ASSERT_NE(section_rename_list, nullptr);
       EXPECT_STREQ(section_rename_list->old_name, ".c");
       EXPECT_STREQ(section_rename_list->new_name, ".d");
       // All bits set marks a rename without flags, which keeps it apart from a flag value of
       // zero.
       EXPECT_EQ(section_rename_list->flags, (uint32_t)-1);
       ASSERT_NE(section_rename_list->next, nullptr);
       EXPECT_STREQ(section_rename_list->next->old_name, ".a");
       EXPECT_EQ(section_rename_list->next->next, nullptr);  // the repeat adds nothing
     }},
    {"strip_modes_last_wins", true, {"-s", "-d", "-o", "out", "in"},
     [](const copier_command_line &cmd) {
       // The strip mode is a single value, so -d after -s replaces it instead of adding to it.
       EXPECT_EQ(opts.strip_mode, SYMS_DROP_DEBUG);
       EXPECT_STREQ(cmd.output_file, "out");
       // Tells whether the user decided about merging notes at all. The next case passes
       // --no-merge-notes and gets true here together with a false merge_notes.
       EXPECT_FALSE(cmd.merge_notes_chosen);
       ASSERT_EQ(cmd.file_count, 1);
     }},
    {"strip_notes_and_names", true, {"--no-merge-notes", "-N", "f", "-K", "g", "-F", "elf64-x86-64", "-p", "-U"},
     [](const copier_command_line &cmd) {
       EXPECT_TRUE(cmd.merge_notes_chosen);
       EXPECT_FALSE(opts.merge_notes);
       EXPECT_EQ(oahash_count(strip_symbol_set), 1u);
       EXPECT_NE(oahash_find(keep_symbol_set, "g"), nullptr);
       // A single -F sets both targets, while cavlet's -s and -d above set one each.
       EXPECT_STREQ(cmd.input_target, "elf64-x86-64");
       EXPECT_STREQ(cmd.output_target, "elf64-x86-64");
       EXPECT_TRUE(opts.preserve_dates);
       // -U stores an explicit 0.
       EXPECT_EQ(opts.deterministic, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, OptionParseTest, testing::ValuesIn(k_parse_cases),
                         [](const testing::TestParamInfo<parse_case> &i) { return std::string(i.param.name); });

// ---- The per-file loop and names of one file ----

// Files of the scratch directory other than those named.
std::vector<std::string> other_files(const vek_test::scratch_dir &dir, const std::vector<std::string> &known) {
  std::vector<std::string> extra;
  // Looks at the top level only, which is where a temporary beside the output would appear.
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    bool listed = false;
    for (const std::string &k : known) listed = listed || k == name;
    if (!listed) extra.push_back(name);
  }
  return extra;
}

ino_t inode_of(const std::string &path) {
  // Zeroed first, so a failed stat yields inode 0 and the comparison with a real file fails. stat
  // follows symbolic links and so reports the file they lead to.
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// With neither link flag set, b.o does not exist and the arguments name a.o twice, possibly
// spelled differently.
struct same_file_case {
  const char *name;
  std::vector<std::string> args;  // the program, then its arguments
  bool hard_link;                 // b.o is made a hard link of a.o
  bool sym_link;                  // b.o is made a symbolic link to a.o
};

void PrintTo(const same_file_case &c, std::ostream *os) { *os << c.name; }

class SameFileTest : public testing::TestWithParam<same_file_case> {};

// An output that is the input under another name goes through a temporary
// beside it: the input is never truncated or removed, keeps its inode, and
// no temporary is left, whether the copy succeeds or fails.
TEST_P(SameFileTest, InputKeptWhole) {
  const same_file_case &c = GetParam();
  vek_test::scratch_dir dir;
  // A real object file, so that the programs have something they can actually copy.
  std::string input = vek_test::read_file(std::string(VEK_FIXTURE_DIR) + "/lintrel/x64.o");
  ASSERT_FALSE(input.empty());
  std::string a = dir.write("a.o", input);
  if (c.hard_link) ASSERT_EQ(link(a.c_str(), (dir / "b.o").c_str()), 0);
  if (c.sym_link) dir.symlink("a.o", "b.o");
  // Taken after the links are made and before the run; a file replaced by a rename would show a
  // different number afterwards.
  ino_t before = inode_of(a);

  vek_test::program_result r = vek_test::run_program(c.args, dir.path());
  EXPECT_EQ(inode_of(a), before);
  std::string after = vek_test::read_file(a);
  EXPECT_FALSE(after.empty());
  // After a failed run the input must match byte for byte. After a successful one it holds the new
  // output, since both names lead to the same file, and only an empty file would be wrong.
  if (r.status != 0) {
    EXPECT_EQ(after, input) << r.err;
  }
  // b.o counts as known even in the cases that do not make it, so only an extra name such as a
  // leftover temporary fails here.
  EXPECT_EQ(other_files(dir, {"a.o", "b.o"}), std::vector<std::string>{}) << r.err;
  if (c.hard_link) {
    // Both names must still share one inode; writing a new file under b.o would have broken the
    // link and left a.o with the old contents.
    EXPECT_EQ(inode_of(dir / "b.o"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SameFileTest,
    testing::Values(same_file_case{"strip_dot_slash", {"strip", "-o", "./a.o", "a.o"}, false, false},
                    same_file_case{"strip_hard_link", {"strip", "-o", "b.o", "a.o"}, true, false},
                    same_file_case{"cavlet_symlink", {"cavlet", "a.o", "b.o"}, false, true},
                    same_file_case{"cavlet_same_name", {"cavlet", "a.o", "a.o"}, false, false}),
    [](const testing::TestParamInfo<same_file_case> &i) { return std::string(i.param.name); });

// Fatal option errors, whether found while parsing or in the checks after
// it, end the run before any file is touched.
TEST(FatalOptions, NothingWritten) {
  // In order: a byte count that is refused, an interleave without the byte to copy, a target with
  // the kind "foo" that efi_target_name_to_pei also refuses, and an unknown option.
  const std::vector<std::vector<std::string>> commands = {
      {"cavlet", "--reverse-bytes", "3", "a.o", "out.o"},
      {"cavlet", "-i", "4", "a.o", "out.o"},
      {"cavlet", "-O", "efi-foo-x86_64", "a.o", "out.o"},
      {"strip", "--frobnicate", "a.o"},
  };
  for (const auto &args : commands) {
    vek_test::scratch_dir dir;
    // The text is compared afterwards, so any write to the input shows, including one that leaves
    // its size alone.
    std::string a = dir.write("a.o", "not an object, but not to be touched\n");
    vek_test::program_result r = vek_test::run_program(args, dir.path());
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_FALSE(r.err.empty()) << args[1];
    EXPECT_EQ(vek_test::read_file(a), "not an object, but not to be touched\n") << args[1];
    // out.o is not among the known names, so a created output is caught as well as a temporary.
    EXPECT_EQ(other_files(dir, {"a.o"}), std::vector<std::string>{}) << args[1];
  }
}

}  // namespace

namespace {

// ---- Files of symbol redefinitions ----

struct redefinition_case {
  const char *name;
  std::string text;
  // The pairs are in sorted order. A message starts with its line number, because the test puts
  // the program and file name in front.
  std::string expected;  // the pairs recorded, "old=new;" each, or the message
  bool fatal;
};

void PrintTo(const redefinition_case &c, std::ostream *os) { *os << c.name; }

class RedefinitionFileTest : public testing::TestWithParam<redefinition_case> {};

// The walk hands over a pointer to the table slot, so one more step leads to the entry. Returning
// 1 lets the walk go on; 0 would end it after the first pair.
int collect_rename(void **slot, void *arg) {
  auto *r = static_cast<symbol_rename *>(*slot);
  static_cast<std::vector<std::string> *>(arg)->push_back(std::string(r->old_name) + "=" + r->new_name + ";");
  return 1;
}

TEST_P(RedefinitionFileTest, Reads) {
  const redefinition_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string file = dir.write("r.txt", c.text);
  // A fatal error ends the process, so these cases run the built program. The others are parsed
  // here, where the resulting map can be read.
  if (c.fatal) {
    // The bare file name is resolved in the scratch directory, which gives a message starting with
    // "r.txt:" and not with a path that changes from run to run.
    vek_test::program_result r = vek_test::run_program({"cavlet", "--redefine-syms", "r.txt", "a.o"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cavlet: r.txt:" + c.expected + "\n");
    return;
  }
  // No fixture does this here: the options and tables have to be ready before the parser records
  // the first pair.
  copier_options_reset(&copier_options);
  create_option_tables();
  std::string args[] = {"cavlet", "--redefine-syms", file, "a.o"};
  char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  copier_command_line cmd;
  parse_copier_options(4, argv, &cmd);
  std::vector<std::string> pairs;
  oahash_walk_fixed(symbol_rename_map, collect_rename, &pairs);
  // A hash table is walked in slot order, not in file order, so the pairs are sorted to make the
  // joined text predictable.
  std::sort(pairs.begin(), pairs.end());
  std::string joined;
  for (const std::string &p : pairs) joined += p;
  // The pairs were copied into strings during the walk, so the tables can go before the
  // comparison.
  release_option_tables();
  EXPECT_EQ(joined, c.expected);
}

// A carriage return is accepted only before a newline or at the end of the file. A last line needs
// something after its new name: "c d " is complete, "c d" ends too early. A leading blank acts
// like an empty old name, so " x" records nothing and in " x y" the y is one word too many. The
// text with a NUL is built with an explicit length of 5, since a plain literal would stop at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedefinitionFileTest,
    testing::Values(
        redefinition_case{"pairs_and_comments", "# comment\na b\nc \t d # note\ne f#x\n", "a=b;c=d;e=f;", false},
        redefinition_case{"crlf_line_ends", "a b\r\nc d\r\n", "a=b;c=d;", false},
        redefinition_case{"cr_at_end_of_file", "a b\r", "a=b;", false},
        redefinition_case{"trailing_blank_ends_last_pair", "a b\nc d ", "a=b;c=d;", false},
        redefinition_case{"blank_first_single_word_records_nothing", "a b\n x\n", "a=b;", false},
        redefinition_case{"empty_file", "", "", false},
        redefinition_case{"empty_line", "a b\n\nc d\n", "2: missing new symbol name", true},
        redefinition_case{"hash_after_old_name", "# c\nold# new\n", "2: missing new symbol name", true},
        redefinition_case{"old_name_alone", "a b\nold\n", "2: missing new symbol name", true},
        redefinition_case{"third_word", "a b c\n", "1: garbage found at end of line", true},
        redefinition_case{"nul_after_new_name", std::string("a b\0\n", 5), "1: garbage found at end of line", true},
        redefinition_case{"cr_without_newline", "a b\rc d\n", "1: garbage found at end of line", true},
        redefinition_case{"blank_first_two_words", "a b\n x y\n", "2: garbage found at end of line", true},
        redefinition_case{"no_line_end_after_new_name", "a b\nc d", "2: premature end of file", true},
        redefinition_case{"end_inside_old_name", "a b\nc", "2: premature end of file", true},
        redefinition_case{"end_after_old_name", "a b\nc  ", "2: premature end of file", true}),
    [](const testing::TestParamInfo<redefinition_case> &i) { return std::string(i.param.name); });

}  // namespace
