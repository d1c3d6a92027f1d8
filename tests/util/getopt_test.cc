// The option parser, driven through whole scans: each case lists the results
// of every call, the final order of the vector and the exact messages. The
// back-quoted message texts also prove that util::getopt_long is what runs,
// not the C library's parser of the same name.
#include "util/getopt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Selects which of the three entry points run_scan calls. The underscore in long_ is there because
// long is a keyword.
enum class api { plain, long_, long_only };

// Target of the "quiet" entry in k_long: the parser stores 7 here and returns 0 instead of an
// option character.
int g_quiet_flag;

// The position of a row is the number shown after '#' in the traces, so verbose is 0 and quiet is
// 4; moving a row changes the expected results. The names are chosen to overlap: "ver" fits both
// verbose and version and is ambiguous, while "verb" fits only one. The row with a null name ends
// the table.
const util::option k_long[] = {
    {"verbose", util::no_argument, nullptr, 'v'},
    {"version", util::no_argument, nullptr, 'V'},
    {"file", util::required_argument, nullptr, 'f'},
    {"color", util::optional_argument, nullptr, 'c'},
    {"quiet", util::no_argument, &g_quiet_flag, 7},
    {nullptr, 0, nullptr, 0},
};

// One complete scan: the environment and arguments to start from, and all that should be seen
// afterwards.
struct getopt_case {
  const char *name;
  api entry;
  const char *posix;  // value of POSIXLY_CORRECT, null for unset
  const char *optstring;
  std::vector<std::string> args;  // after the program name
  // One word per call: the option (with "=arg" and "#longindex"), "1=operand",
  // "?(optopt)" or ":(optopt)" for errors, "end@optind" for -1.
  const char *trace;
  const char *final_argv;  // the vector after the scan, null when unchanged
  const char *err;         // everything printed on standard error
  int opterr = 1;
};

void PrintTo(const getopt_case &c, std::ostream *os) { *os << c.name; }

// Sentinel for optopt before a scan, so "unchanged" shows up in a trace.
constexpr int k_optopt_untouched = -7;

// Puts one space between the elements. The borders cannot be told apart if an element holds a
// space itself.
std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Turns the result of one call into a word of the trace. It reads the parser's globals, so it has
// to run before the next call changes them. A return of 'f' with the argument "y" and index 2
// becomes "f=y#2".
std::string render(int r, int longind) {
  char buf[64];
  if (r == -1) {
    std::snprintf(buf, sizeof buf, "end@%d", util::optind);
    return buf;
  }
  if (r == '?' || r == ':') {
    // optopt is printed as a number, since it may be 0 or the untouched sentinel: a missing
    // argument for 'b' shows as "?(98)".
    std::snprintf(buf, sizeof buf, "%c(%d)", r, util::optopt);
    return buf;
  }
  std::string s = r == 1 ? "1" : std::string(1, static_cast<char>(r));
  // A long option that stores through its flag returns 0, and as a character that would put a NUL
  // into the trace.
  if (r == 0) s = "0";
  if (util::optarg != nullptr) s += std::string("=") + util::optarg;
  if (longind >= 0) s += "#" + std::to_string(longind);
  return s;
}

struct scan_result {
  std::string trace;
  std::string argv;
  std::string err;
};

// Runs one case from a clean start until the parser returns -1, and collects the trace, the
// reordered arguments and the error output.
scan_result run_scan(const getopt_case &c) {
  if (c.posix != nullptr)
    setenv("POSIXLY_CORRECT", c.posix, 1);
  else
    unsetenv("POSIXLY_CORRECT");
  // The parser takes char pointers, so the arguments live in this vector. It must reach its final
  // size before the pointers are taken below, as a later insertion could move the strings.
  std::vector<std::string> storage = c.args;
  storage.insert(storage.begin(), "prog");
  std::vector<char *> vec;
  for (std::string &s : storage) vec.push_back(s.data());
  // Ends the vector as main's argv ends, with a null that argc does not count.
  vec.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  // Zero makes the parser start afresh and look at POSIXLY_CORRECT again, so the variable has to
  // be set before the first call. It also drops what an earlier case left behind.
  util::optind = 0;
  util::opterr = c.opterr;
  util::optopt = k_optopt_untouched;
  std::vector<std::string> trace;
  testing::internal::CaptureStderr();
  // The limit lies well above the longest case and only stops a parser that would never return -1.
  // The trace then lacks its "end@" word and the comparison fails.
  for (int calls = 0; calls < 64; ++calls) {
    // Reset for every call, so an index is shown only if this call wrote one. Short options leave
    // it at -1.
    int longind = -1;
    int r = 0;
    switch (c.entry) {
      case api::plain: r = util::getopt(argc, vec.data(), c.optstring); break;
      case api::long_: r = util::getopt_long(argc, vec.data(), c.optstring, k_long, &longind); break;
      case api::long_only: r = util::getopt_long_only(argc, vec.data(), c.optstring, k_long, &longind); break;
    }
    trace.push_back(render(r, longind));
    if (r == -1) break;
  }
  scan_result out;
  out.err = testing::internal::GetCapturedStderr();
  out.trace = join(trace);
  std::vector<std::string> after;
  // The parser reorders the pointers, not the strings they point to, so the new order is read from
  // vec; storage still has the old one. Index 0, the program name, is left out.
  for (int i = 1; i < argc; ++i) after.emplace_back(vec[static_cast<size_t>(i)]);
  out.argv = join(after);
  // Keeps the setting of this case from reaching tests that run later in the same process.
  unsetenv("POSIXLY_CORRECT");
  return out;
}

class GetoptScan : public testing::TestWithParam<getopt_case> {};

TEST_P(GetoptScan, Trace) {
  const getopt_case &c = GetParam();
  scan_result r = run_scan(c);
  EXPECT_EQ(r.trace, c.trace);
  // When no final order is given, the arguments must come out just as they went in.
  EXPECT_EQ(r.argv, c.final_argv != nullptr ? std::string(c.final_argv) : join(c.args));
  EXPECT_EQ(r.err, c.err);
}

// "end@N" gives the index of the first operand. In "permute", x -a y -b z w becomes -a -b z x y w:
// the options fill 1 to 3 and the operands begin at 4. A "--" is moved ahead of earlier operands
// too, which gives "-- x -a y" and end@2. A leading ':' in the option string turns the '?' for a
// missing argument into ':', but the message is still printed; only opterr set to 0 silences it.
// Failures in the "-W name" form leave optopt alone, hence "?(-7)".
const getopt_case k_cases[] = {
    // Ordering modes.
    {"permute", api::plain, nullptr, "ab:", {"x", "-a", "y", "-b", "z", "w"},
     "a b=z end@4", "-a -b z x y w", ""},
    {"posixly_correct_stops_at_operand", api::plain, "1", "ab:", {"x", "-a", "y", "-b", "z", "w"},
     "end@1", nullptr, ""},
    {"posixly_correct_after_options", api::plain, "", "ab:", {"-a", "x", "-b", "z"},
     "a end@2", nullptr, ""},
    {"return_in_order", api::plain, nullptr, "-ab:", {"x", "-a", "y", "-b", "z", "w"},
     "1=x a 1=y b=z 1=w end@7", nullptr, ""},
    {"plus_requires_order", api::plain, nullptr, "+ab:", {"-a", "x", "-b", "z"},
     "a end@2", nullptr, ""},
    {"double_dash_moves_before_operands", api::plain, nullptr, "ab:", {"x", "--", "-a", "y"},
     "end@2", "-- x -a y", ""},
    {"double_dash_after_options", api::plain, nullptr, "ab:", {"-a", "--", "-b"},
     "a end@3", nullptr, ""},
    {"lone_dash_is_operand", api::plain, nullptr, "a", {"-", "-a"},
     "a end@2", "-a -", ""},
    {"operands_only", api::long_, nullptr, "a", {"x", "y"}, "end@1", nullptr, ""},
    {"empty", api::long_, nullptr, "a", {}, "end@1", nullptr, ""},

    // Short options.
    {"cluster_then_next_element", api::plain, nullptr, "ab:", {"-ab", "next", "-bval"},
     "a b=next b=val end@4", nullptr, ""},
    {"optional_argument_attached_only", api::plain, nullptr, "c::", {"-cfoo", "-c", "bar"},
     "c=foo c end@3", "-cfoo -c bar", ""},
    {"missing_argument", api::plain, nullptr, "ab:", {"-a", "-b"},
     "a ?(98) end@3", nullptr, "prog: option requires an argument -- b\n"},
    {"missing_argument_colon", api::plain, nullptr, ":ab:", {"-b"},
     ":(98) end@2", nullptr, "prog: option requires an argument -- b\n"},
    // The prefix is skipped on the first call only; later calls see "-:"
    // and give '?' for the missing argument.
    {"colon_after_prefix_first_call_only", api::plain, nullptr, "-:ab:", {"-b"},
     ":(98) end@2", nullptr, "prog: option requires an argument -- b\n"},
    {"colon_after_prefix_later_calls", api::plain, nullptr, "-:ab:", {"-a", "-b"},
     "a ?(98) end@3", nullptr, "prog: option requires an argument -- b\n"},
    {"invalid_option", api::plain, nullptr, "a", {"-xa"},
     "?(120) a end@2", nullptr, "prog: invalid option -- x\n"},
    {"illegal_option_when_posixly_correct", api::plain, "1", "a", {"-x"},
     "?(120) end@2", nullptr, "prog: illegal option -- x\n"},
    {"colon_is_never_an_option", api::plain, nullptr, "a:", {"-:"},
     "?(58) end@2", nullptr, "prog: invalid option -- :\n"},
    {"double_dash_word_without_long_table", api::plain, nullptr, "a", {"--x"},
     "?(45) ?(120) end@2", nullptr, "prog: invalid option -- -\nprog: invalid option -- x\n"},
    {"opterr_zero_is_silent", api::long_, nullptr, "ab:", {"-x", "--verbose=1", "--nope", "-b"},
     "?(120) ?(118) ?(0) ?(98) end@5", nullptr, "", 0},

    // Long options.
    {"long_exact_and_abbreviated", api::long_, nullptr, "",
     {"--verb", "--version", "--vers", "--fi=a", "--file", "b", "--color", "--color=red", "--quiet"},
     "v#0 V#1 V#1 f=a#2 f=b#2 c#3 c=red#3 0#4 end@10", nullptr, ""},
    {"long_mixed_with_operands", api::long_, nullptr, "a", {"x", "--file", "y", "-a", "z"},
     "f=y#2 a end@4", "--file y -a x z", ""},
    {"long_ambiguous", api::long_, nullptr, "", {"--ver", "--v=1", "--verbose"},
     "?(0) ?(0) v#0 end@4", nullptr,
     "prog: option `--ver' is ambiguous\nprog: option `--v=1' is ambiguous\n"},
    {"long_no_argument_allowed", api::long_, nullptr, "", {"--verbose=x", "--quiet=1"},
     "?(118) ?(7) end@3", nullptr,
     "prog: option `--verbose' doesn't allow an argument\nprog: option `--quiet' doesn't allow an argument\n"},
    {"long_requires_argument", api::long_, nullptr, "", {"--file"},
     "?(102) end@2", nullptr, "prog: option `--file' requires an argument\n"},
    {"long_requires_argument_colon", api::long_, nullptr, ":", {"--fil"},
     ":(102) end@2", nullptr, "prog: option `--fil' requires an argument\n"},
    {"long_unrecognized", api::long_, nullptr, "a", {"--nope", "--nope=1", "-a"},
     "?(0) ?(0) a end@4", nullptr,
     "prog: unrecognized option `--nope'\nprog: unrecognized option `--nope=1'\n"},

    // Long-only mode: '-name' is a long option, unless it is a short one.
    {"long_only", api::long_only, nullptr, "ab:",
     {"-verbose", "-a", "-file=x", "-nope", "-verbose=1", "-bfoo", "-x", "-f", "y", "--color"},
     "v#0 a f=x#2 ?(0) ?(118) b=foo ?(0) f=y#2 c#3 end@11", nullptr,
     "prog: unrecognized option `-nope'\n"
     "prog: option `-verbose' doesn't allow an argument\n"
     "prog: unrecognized option `-x'\n"},
    {"long_only_ambiguous_and_missing", api::long_only, nullptr, "", {"-ver", "-file"},
     "?(0) ?(102) end@3", nullptr,
     "prog: option `-ver' is ambiguous\nprog: option `-file' requires an argument\n"},

    // '-W name'.
    {"w_long_forms", api::long_, nullptr, "aW;",
     {"-W", "ver", "-Wverbose=1", "-W", "verbose", "-Wfile=x", "-W", "other", "-Wcol", "-W", "file"},
     "?(-7) ?(-7) v#0 f=x#2 W=other c#3 ?(-7) end@12", nullptr,
     "prog: option `-W ver' is ambiguous\n"
     "prog: option `-W verbose' doesn't allow an argument\n"
     "prog: option `file' requires an argument\n"},
    {"w_argument_required", api::long_, nullptr, "W;", {"-W"},
     "?(87) end@2", nullptr, "prog: option requires an argument -- W\n"},
    {"w_argument_required_colon", api::long_, nullptr, ":W;", {"-W"},
     ":(87) end@2", nullptr, "prog: option requires an argument -- W\n"},
    {"w_without_long_table", api::plain, nullptr, "W;", {"-W", "verbose", "-Wx=1"},
     "W=verbose W=x=1 end@4", nullptr, ""},
    {"w_without_semicolon_is_plain", api::long_, nullptr, "W", {"-W", "verbose"},
     "W end@2", "-W verbose", ""},
};

// The name column serves as the test name, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GetoptScan, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<getopt_case> &i) { return std::string(i.param.name); });

TEST(Getopt, FlagReceivesValue) {
  // Cleared first because scans in the table above use "--quiet" as well and leave 7 behind.
  g_quiet_flag = 0;
  getopt_case c = {"flag", api::long_, nullptr, "", {"--qu"}, "0#4 end@2", nullptr, ""};
  scan_result r = run_scan(c);
  EXPECT_EQ(r.trace, c.trace);
  EXPECT_EQ(g_quiet_flag, 7);
}

TEST(Getopt, NullIndexPointerIsAccepted) {
  unsetenv("POSIXLY_CORRECT");
  // The parser is given writable char arrays, so the arguments are held in strings and not passed
  // as literals.
  std::string prog = "prog", opt = "--file=a";
  char *argv[] = {prog.data(), opt.data(), nullptr};
  util::optind = 0;
  // The null in place of the index pointer must not keep the option or its argument from being
  // found.
  EXPECT_EQ(util::getopt_long(2, argv, "", k_long, nullptr), 'f');
  EXPECT_STREQ(util::optarg, "a");
  EXPECT_EQ(util::getopt_long(2, argv, "", k_long, nullptr), -1);
  // The call that ends the scan also clears optarg, so the "a" of the previous option is not seen
  // twice.
  EXPECT_EQ(util::optarg, nullptr);
}

// Setting optind to 0 restarts the scan and reads POSIXLY_CORRECT again.
TEST(Getopt, RestartRereadsEnvironment) {
  std::string prog = "prog", x = "x", a = "-a";
  char *argv[] = {prog.data(), x.data(), a.data(), nullptr};
  unsetenv("POSIXLY_CORRECT");
  util::optind = 0;
  EXPECT_EQ(util::getopt(3, argv, "a"), 'a');
  EXPECT_EQ(util::getopt(3, argv, "a"), -1);
  EXPECT_EQ(util::optind, 2);
  // The first scan found "-a" behind the operand and moved it forward, so the vector now reads
  // prog -a x.
  EXPECT_STREQ(argv[1], "-a");

  setenv("POSIXLY_CORRECT", "1", 1);
  // The second scan works on the vector as the first one left it: "-a" is at index 1, and the scan
  // ends at the operand x, index 2.
  util::optind = 0;
  EXPECT_EQ(util::getopt(3, argv, "a"), 'a');
  EXPECT_EQ(util::getopt(3, argv, "a"), -1);
  EXPECT_EQ(util::optind, 2);
  EXPECT_STREQ(argv[2], "x");
  unsetenv("POSIXLY_CORRECT");
}

// After an error the caller may go on; with the vector exhausted the parser
// keeps answering -1.
TEST(Getopt, CallsAfterTheEndKeepEnding) {
  unsetenv("POSIXLY_CORRECT");
  std::string prog = "prog", w = "-W", ver = "ver";
  char *argv[] = {prog.data(), w.data(), ver.data(), nullptr};
  util::optind = 0;
  // opterr is a global of the parser; it is switched off to keep the expected error quiet and set
  // back to 1 at the end for later tests.
  util::opterr = 0;
  // "ver" is ambiguous in k_long. The failed option still uses up both elements, so optind reaches
  // 3, which equals argc.
  EXPECT_EQ(util::getopt_long(3, argv, "W;", k_long, nullptr), '?');
  EXPECT_EQ(util::optind, 3);
  EXPECT_EQ(util::getopt_long(3, argv, "W;", k_long, nullptr), -1);
  // Asked again after the end, the parser must neither read past the vector nor move optind.
  EXPECT_EQ(util::getopt_long(3, argv, "W;", k_long, nullptr), -1);
  EXPECT_EQ(util::optind, 3);
  util::opterr = 1;
}

}  // namespace
