// Command-line errors of lintrel: every rejected option argument with its
// exact message and status, and whether the full usage text follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/params.h"

namespace {

using vek_test::program_result;
using vek_test::run_program;

// One rejected command line, given without the program name.
struct OptionError {
  std::vector<std::string> args;
  const char *message;  // the text before any usage
  int status;
  bool usage;  // the full usage text follows on standard error
};

// A failing case is shown by its arguments, which gtest prints through this overload.
void PrintTo(const OptionError &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

class LintrelOptionError : public testing::TestWithParam<OptionError> {};

TEST_P(LintrelOptionError, MessageAndStatus) {
  const OptionError &c = GetParam();
  std::vector<std::string> args = {"lintrel"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  program_result r = run_program(args);
  EXPECT_EQ(r.status, c.status);
  // Nothing may reach standard output, even when the usage text is printed.
  EXPECT_EQ(r.out, "");
  std::string message = c.message;
  // This has to stop the test on a mismatch, because the substr below throws when the output is
  // shorter than the message.
  ASSERT_EQ(r.err.substr(0, message.size()), message);
  std::string rest = r.err.substr(message.size());
  if (c.usage) {
    EXPECT_EQ(rest.rfind("Usage: lintrel <option(s)> <file(s)>\n", 0), 0u) << rest;
    EXPECT_NE(rest.find("\n The following switches are optional:\n"), std::string::npos);
    // The line about reporting bugs belongs to the help output, so the usage shown after an error
    // must not have it.
    EXPECT_EQ(rest.find("Report bugs to"), std::string::npos);
  } else {
    EXPECT_EQ(rest, "");
  }
}

// Both ends of the instruction width are tried just outside the range, at 0 and 50. For the
// address limits the message depends on which option comes last, since that one is checked against
// the earlier one; equal addresses are refused too. A number must be used up whole, so "12abc" and
// "0xg" both fail. "-V" in front of a bad option does not keep the bad option from being reported.
INSTANTIATE_TEST_SUITE_P(
    Table, LintrelOptionError,
    testing::Values(
        OptionError{{"-EX", "a.o"}, "lintrel: unrecognized -E option\n", 1, true},
        OptionError{{"-Ebig", "a.o"}, "lintrel: unrecognized -E option\n", 1, true},
        OptionError{{"-f", "--endian=bigger", "a.o"}, "lintrel: unrecognized --endian type `bigger'\n", 1, true},
        OptionError{{"-f", "--unicode=bad"}, "lintrel: invalid argument to -U/--unicode: bad\n", 1, false},
        OptionError{{"-f", "--demangle=nope"}, "lintrel: unknown demangling style `nope'\n", 1, false},
        OptionError{{"-d", "--insn-width=0"}, "lintrel: error: instruction width must be in the range 1 to 49\n", 1,
                    false},
        OptionError{{"-d", "--insn-width=50"}, "lintrel: error: instruction width must be in the range 1 to 49\n",
                    1, false},
        OptionError{{"-s", "--start-address=0x20", "--stop-address=0x10"},
                    "lintrel: error: the stop address should be after the start address\n", 1, false},
        OptionError{{"-s", "--stop-address=0x10", "--start-address=0x10"},
                    "lintrel: error: the start address should be before the end address\n", 1, false},
        OptionError{{"-s", "--start-address=12abc"}, "lintrel: --start-address: bad number: 12abc\n", 1, false},
        OptionError{{"-s", "--adjust-vma=0xg"}, "lintrel: --adjust-vma: bad number: 0xg\n", 1, false},
        OptionError{{"-S", "--prefix-strip=-1"}, "lintrel: error: prefix strip must be non-negative\n", 1, false},
        OptionError{{"-d", "--visualize-jumps=sideways"}, "lintrel: unrecognized argument to --visualize-option\n",
                    1, true},
        OptionError{{"-d", "--disassembler-color=pink"},
                    "lintrel: unrecognized argument to --disassembler-color\n", 1, true},
        OptionError{{"-f", "--no-such-option"}, "lintrel: unrecognized option `--no-such-option'\n", 1, true},
        OptionError{{"-V", "--no-such-option"}, "lintrel: unrecognized option `--no-such-option'\n", 1, true},
        OptionError{{"-f", "-j"}, "lintrel: option requires an argument -- j\n", 1, true},
        OptionError{{"-q"}, "lintrel: invalid option -- q\n", 1, true}),
    vek_test::printed_name());

// Accepted forms: every one of these reaches the file handling (a missing
// file, so status 1 with the one message).
struct OptionAccepted {
  // The arguments without the program name and without the file, which the test adds itself.
  std::vector<std::string> args;
};

void PrintTo(const OptionAccepted &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

class LintrelOptionAccepted : public testing::TestWithParam<OptionAccepted> {};

TEST_P(LintrelOptionAccepted, ReachesTheFile) {
  std::vector<std::string> args = {"lintrel"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // The file does not exist, so its message as the only error output shows that option parsing
  // found nothing to complain about.
  args.push_back("missing.o");
  program_result r = run_program(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lintrel: 'missing.o': No such file\n");
}

// The long endian option takes any beginning of a name, so "b", "lit" and even the empty text
// pass, while "bigger" is refused in the table above. Widths of 1 and 49 are the ends of the
// range, and 0x10 shows that hexadecimal is read there. Rows such as "-W", "-e" and "--sframe"
// have no other option beside them, and that is enough to reach the file.
INSTANTIATE_TEST_SUITE_P(
    Table, LintrelOptionAccepted,
    testing::Values(OptionAccepted{{"-f", "--endian=b"}}, OptionAccepted{{"-f", "--endian="}},
                    OptionAccepted{{"-f", "--endian=lit"}}, OptionAccepted{{"-f", "-EB"}},
                    OptionAccepted{{"-f", "-EL"}}, OptionAccepted{{"-d", "--insn-width=1"}},
                    OptionAccepted{{"-d", "--insn-width=49"}}, OptionAccepted{{"-d", "--insn-width=0x10"}},
                    OptionAccepted{{"-f", "-Ud"}}, OptionAccepted{{"-f", "--unicode=highlight"}},
                    OptionAccepted{{"-f", "--demangle=gnu-v3"}}, OptionAccepted{{"-f", "--demangle=rust"}},
                    OptionAccepted{{"-d", "-Mintel", "-Matt"}}, OptionAccepted{{"-d", "-M, "}},
                    OptionAccepted{{"-d", "--visualize-jumps=extended-color"}},
                    OptionAccepted{{"-d", "--disassembler-color=terminal"}},
                    OptionAccepted{{"-S", "--prefix=/usr/", "--prefix-strip=2"}}, OptionAccepted{{"-W"}},
                    OptionAccepted{{"-Wi"}}, OptionAccepted{{"--dwarf=info"}}, OptionAccepted{{"--ctf=.ctf2"}},
                    OptionAccepted{{"--sframe"}}, OptionAccepted{{"-g", "-L", "-Z", "-F", "-l"}},
                    OptionAccepted{{"-e"}}, OptionAccepted{{"-G", "--dwarf-start=0x10"}},
                    OptionAccepted{{"-d", "--no-show-raw-insn", "--special-syms", "--inlines"}},
                    OptionAccepted{{"-P", "header"}}, OptionAccepted{{"--source-comment"}},
                    OptionAccepted{{"-s", "--start-address=0x10", "--stop-address=0x20"}},
                    OptionAccepted{{"-x", "-I", "", "-Idir", "-mi386"}}),
    vek_test::printed_name());

TEST(LintrelHelp, FullUsageOnStandardOutput) {
  // "-H" acts as soon as it is met, so the bad option after it is never reported and the status is
  // 0.
  program_result r = run_program({"lintrel", "-f", "-H", "--no-such-option"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: lintrel <option(s)> <file(s)>\n", 0), 0u);
  EXPECT_NE(r.out.find("lintrel: supported targets:"), std::string::npos);
  EXPECT_NE(r.out.find("lintrel: supported architectures:"), std::string::npos);
  EXPECT_NE(r.out.find("\nReport bugs to "), std::string::npos);
}

TEST(LintrelDefaultFile, IsAOut) {
  // Without a file operand the program falls back to a.out in the current directory.
  program_result r = run_program({"lintrel", "-d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lintrel: 'a.out': No such file\n");
}

}  // namespace

namespace {

// -i: the banner line, one block per target, then the tables; with a width
// of one column every table holds exactly one target.
TEST(LintrelInfo, OneTargetPerTableInOneColumn) {
  // The width reaches the program through the environment, and it is removed right after the run
  // so that later tests do not see it.
  setenv("COLUMNS", "1", 1);
  program_result r = run_program({"lintrel", "-i"});
  unsetenv("COLUMNS");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("VEK header file version (Pellam Zantri) 2.44\n", 0), 0u);
  // Each target block has one line that begins with " (header ", so counting those lines counts
  // the targets. Moving one character past a match keeps the search from finding it again.
  int targets = 0;
  size_t pos = 0;
  while ((pos = r.out.find("\n (header ", pos)) != std::string::npos) ++targets, ++pos;
  // Without this check, output with no targets and no tables would pass the final comparison as 0
  // == 0.
  EXPECT_GT(targets, 0);
  // Each table starts with an empty line and a heading line of names.
  int tables = 0;
  std::string heading_names;
  for (size_t at = 0; (at = r.out.find("\n\n", at)) != std::string::npos; ++at) {
    // The match is the empty line, so the heading starts two characters on and runs to the next
    // newline.
    size_t end = r.out.find('\n', at + 2);
    std::string heading = r.out.substr(at + 2, end - at - 2);
    size_t first = heading.find_first_not_of(' ');
    // An empty or blank heading stops the test here, before substr is called with a position that
    // does not exist.
    ASSERT_NE(first, std::string::npos);
    std::string names = heading.substr(first);
    // The first blank must also be the last character: "abc " has its blank at 3 = 4 - 1, while a
    // second name would put one earlier.
    EXPECT_EQ(names.find(' '), names.size() - 1) << heading;  // one name and its blank
    ++tables;
  }
  // One column has no room for two names side by side, so each target needs a table of its own.
  EXPECT_EQ(tables, targets);
}

}  // namespace
