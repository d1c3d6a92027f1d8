/*
 * Exercises argument-vector helpers: splitting text into words, copying a vector, writing it out
 * and reading it back, and expanding @-file arguments; then string joining and a binary search
 * whose comparator takes an extra argument. Vectors are converted to strings before being freed,
 * so one comparison covers words, count and order. Except for the argument-zero case, expansion
 * goes through a fixture helper that builds a vector like main's, checks it was not written to and
 * tells whether a new one came back. Cases that end the process run in a child, where exit status
 * and message can be matched.
 */
#include "util/argvec.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "util/basic.h"

namespace {

using strings = std::vector<std::string>;

// The strings are copies, so the result outlives a later argvec_free. The vector must end in a
// null pointer, which is where argvec_count stops.
strings to_strings(char *const *vec) {
  strings out;
  for (int i = 0; i < argvec_count(vec); ++i) out.emplace_back(vec[i]);
  return out;
}

// ---- Splitting text -------------------------------------------------------

struct parse_case {
  // Also becomes the suffix of the generated test's name, so it must be unique and hold only
  // letters, digits and underscores.
  const char *name;
  const char *text;
  strings want;
};

// googletest finds this by argument-dependent lookup and shows the case name instead of a byte
// dump.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

class ArgvecParse : public testing::TestWithParam<parse_case> {};

TEST_P(ArgvecParse, Splits) {
  const parse_case &c = GetParam();
  char **vec = argvec_parse(c.text);
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(to_strings(vec), c.want);
  // For the empty and white-space texts this is vec[0]: no words still gives a real vector holding
  // just its terminator.
  EXPECT_EQ(vec[c.want.size()], nullptr);
  argvec_free(vec);
}

// Inside double quotes a backslash disappears before $, `, \, " or a newline and stays before
// other characters such as b. Inside single quotes it is always literal: in '\'' the second quote
// closes the word as one backslash, and the third opens an unterminated quote that adds nothing.
const parse_case k_parse_cases[] = {
    {"quotes_and_escapes", "a 'b c' \"d\\\"e\" f\\ g\n", {"a", "b c", "d\"e", "f g"}},
    {"dquote_keeps_plain_backslash", "\"a\\b\"", {"a\\b"}},
    {"dquote_escapes", "\"1\\$2\\`3\\\\4\"", {"1$2`3\\4"}},
    {"dquote_backslash_newline_joins", "\"a\\\nb\"", {"ab"}},
    {"squote_keeps_backslash", "'a\\b' '\\''", {"a\\b", "\\"}},
    {"backslash_newline_joins_lines", "one\\\ntwo three", {"onetwo", "three"}},
    {"escaped_quote_outside", "\\'x \\\"y", {"'x", "\"y"}},
    {"adjacent_quotes_give_empty", "'' x \"\"", {"", "x", ""}},
    {"quotes_join_words", "it'''s' a\"b c\"d", {"its", "ab cd"}},
    {"unterminated_quote_runs_to_end", "x \"open to the end", {"x", "open to the end"}},
    {"trailing_backslash", "a\\", {"a"}},
    {"every_separator", "a\tb\nc\vd\fe\rf  g", {"a", "b", "c", "d", "e", "f", "g"}},
    {"high_bytes_are_not_separators", "\xa0x\x85 y", {"\xa0x\x85", "y"}},
    {"empty", "", {}},
    {"white_space_only", " \t\n\r ", {}},
    {"grows_past_eight",
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArgvecParse, testing::ValuesIn(k_parse_cases),
                         [](const testing::TestParamInfo<parse_case> &i) { return std::string(i.param.name); });

// Null text differs from empty text, which yields an empty vector.
TEST(Argvec, NullTextGivesNull) { EXPECT_EQ(argvec_parse(nullptr), nullptr); }

TEST(Argvec, DupCountFree) {
  EXPECT_EQ(argvec_dup(nullptr), nullptr);
  EXPECT_EQ(argvec_count(nullptr), 0);
  argvec_free(nullptr);

  char a[] = "a", b[] = "";
  char *vec[] = {a, b, nullptr};
  EXPECT_EQ(argvec_count(vec), 2);
  char **copy = argvec_dup(vec);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(to_strings(copy), (strings{"a", ""}));
  // Each string gets its own block, even the empty one, so freeing the copy never touches the
  // caller's arrays.
  EXPECT_NE(copy[0], a);
  EXPECT_NE(copy[1], b);
  EXPECT_EQ(copy[2], nullptr);
  argvec_free(copy);
}

std::string write_to_text(char *const *vec, int *result) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  *result = argvec_write(vec, f);
  // The buffer and length are only dependable after a flush or close, so the stream is closed
  // before they are read. The buffer is then the caller's to free.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(Argvec, WriteEscapesAndReadsBack) {
  char a[] = "plain", b[] = "", c[] = "two words", d[] = "q'\"\\", e[] = "tab\there\nnl";
  char *vec[] = {a, b, c, d, e, nullptr};
  // Starts at a value the test does not accept, so the 0 has to come from argvec_write.
  int result = -1;
  std::string text = write_to_text(vec, &result);
  EXPECT_EQ(result, 0);
  // A newline inside an argument goes in single quotes: the reader takes a
  // backslash before a newline as a line continuation.
  EXPECT_EQ(text, "plain\n\"\"\ntwo\\ words\nq\\'\\\"\\\\\ntab\\\there'\n'nl\n");
  char **back = argvec_parse(text.c_str());
  EXPECT_EQ(to_strings(back), to_strings(vec));
  argvec_free(back);
}

TEST(Argvec, WriteFailures) {
  char a[] = "a";
  char *vec[] = {a, nullptr};
  EXPECT_EQ(argvec_write(vec, nullptr), 1);
  // A stream open for reading refuses every write.
  FILE *ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(argvec_write(vec, ro), 1);
  std::fclose(ro);
}

// ---- @file expansion -------------------------------------------------------

// A scratch directory with response files, removed at the end.
class AtFiles : public testing::Test {
 protected:
  std::string put(const std::string &name, const std::string &text) { return dir_.write(name, text); }

  // Builds a vector like main's, expands it, and returns the arguments.
  strings expand(const strings &args, bool *replaced = nullptr, int *argc_out = nullptr) {
    std::vector<std::string> storage = args;
    // The program name goes in before any pointer is taken, because inserting moves the strings
    // and would leave earlier pointers dangling.
    storage.insert(storage.begin(), "prog");
    std::vector<char *> vec;
    for (std::string &s : storage) vec.push_back(s.data());
    vec.push_back(nullptr);
    // Keeps the original pointers, so a replaced or reordered slot shows up after the call.
    std::vector<char *> before = vec;
    int argc = static_cast<int>(storage.size());
    char **argv = vec.data();
    argvec_expand_atfiles(&argc, &argv);
    EXPECT_EQ(vec, before) << "the caller's vector was written";
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(argc, argvec_count(argv));
    strings out = to_strings(argv);
    // A changed argv is the sign that something was expanded. Only then was the vector allocated
    // by the callee; otherwise argv still points into vec, which must not be passed to
    // argvec_free.
    if (replaced) *replaced = argv != vec.data();
    if (argc_out) *argc_out = argc;
    if (argv != vec.data()) argvec_free(argv);
    return out;
  }

  vek_test::scratch_dir dir_;
};

// Four arguments become eight: the outer file gives -a, the nested reference and --beta=1, and the
// nested file gives three words, its quoted name staying whole.
TEST_F(AtFiles, ExpandsInPlaceAndNested) {
  std::string inner = put("inner", "-b z 'file name'\n");
  std::string outer = put("outer", "-a @" + inner + "\n--beta=1");
  bool replaced = false;
  EXPECT_EQ(expand({"first", "@" + outer, "last"}, &replaced),
            (strings{"prog", "first", "-a", "-b", "z", "file name", "--beta=1", "last"}));
  EXPECT_TRUE(replaced);
}

TEST_F(AtFiles, UntouchedWithoutFiles) {
  // Set to the opposite of the expected answer, so expand has to write it.
  bool replaced = true;
  std::string missing = dir_ / "missing";
  EXPECT_EQ(expand({"a", "@" + missing, "@"}, &replaced), (strings{"prog", "a", "@" + missing, "@"}));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(expand({}, &replaced), (strings{"prog"}));
  EXPECT_FALSE(replaced);
}

TEST_F(AtFiles, BlankFileRemovesItself) {
  std::string blank = put("blank", " \n\t\n");
  int argc = 0;
  EXPECT_EQ(expand({"a", "@" + blank, "b"}, nullptr, &argc), (strings{"prog", "a", "b"}));
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(expand({"@" + blank}, nullptr, &argc), (strings{"prog"}));
  EXPECT_EQ(argc, 1);
}

TEST_F(AtFiles, NulEndsTheText) {
  // The explicit length keeps the NUL and the text behind it; a plain literal would already stop
  // at the NUL.
  std::string f = put("nul", std::string("x y\0z w", 7));
  EXPECT_EQ(expand({"@" + f}), (strings{"prog", "x", "y"}));
}

TEST_F(AtFiles, ArgumentZeroIsNeverExpanded) {
  std::string f = put("zero", "expanded");
  std::string at = "@" + f;
  // Both slots hold the same @-argument, so only position can explain the different results. The
  // expand helper cannot be used here because it puts "prog" in slot 0.
  std::vector<char *> vec = {at.data(), at.data(), nullptr};
  int argc = 2;
  char **argv = vec.data();
  argvec_expand_atfiles(&argc, &argv);
  EXPECT_EQ(to_strings(argv), (strings{at, "expanded"}));
  argvec_free(argv);
}

TEST_F(AtFiles, BudgetOf2000) {
  // The slash binds tighter than the plus, so the @ goes in front of the finished path.
  std::string missing = "@" + dir_ / "missing";
  strings many(1999, missing);
  strings want = many;
  want.insert(want.begin(), "prog");
  bool replaced = true;
  EXPECT_EQ(expand(many, &replaced), want);
  EXPECT_FALSE(replaced);
  // Arguments naming a missing file count too: 1999 pass unchanged and the 2000th is fatal.
  many.push_back(missing);
  EXPECT_EXIT(expand(many), testing::ExitedWithCode(1), "^prog: error: too many @-files encountered\n$");
}

// Every expansion leaves one more x and another reference to the same file, so only the budget
// ends the loop.
TEST_F(AtFiles, SelfIncludingFileStops) {
  std::string self = dir_ / "self";
  put("self", "x @" + self);
  EXPECT_EXIT(expand({"@" + self}), testing::ExitedWithCode(1),
              "^prog: error: too many @-files encountered\n$");
}

// Unlike a missing file, which leaves its argument as it was, a directory ends the program.
TEST_F(AtFiles, DirectoryIsFatal) {
  std::string d = dir_.mkdir("sub");
  EXPECT_EXIT(expand({"a", "@" + d}), testing::ExitedWithCode(1),
              "^prog: error: @-file refers to a directory\n$");
}

// A socket passes stat but cannot be opened as a file, even by root.
TEST_F(AtFiles, UnopenableFileIsKept) {
  std::string path = dir_ / "sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the terminating NUL copied below needs a byte of the fixed-size array
  // too.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding is what creates the socket's entry in the scratch directory.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  bool replaced = true;
  EXPECT_EQ(expand({"@" + path, "x"}, &replaced), (strings{"prog", "@" + path, "x"}));
  EXPECT_FALSE(replaced);
  close(fd);
}

// ---- Concatenation ---------------------------------------------------------

TEST(Catstr, JoinsUpToTheNull) {
  // The length leaves out the terminator: 2 + 0 + 3 = 5. An empty string does not end the list;
  // only the null pointer does.
  EXPECT_EQ(catstr_length("ab", "", "cde", nullptr), 5u);
  EXPECT_EQ(catstr_length(nullptr), 0u);

  char buf[16];
  // Filler makes a missing terminator visible in the string comparisons.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(catstr_copy_into(buf, "ab", "", "cde", nullptr), buf);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_STREQ(catstr_copy_into(buf, nullptr), "");

  char global[8];
  catstr_buffer = global;
  EXPECT_EQ(catstr_copy_global("x", "yz", nullptr), global);
  EXPECT_STREQ(global, "xyz");
  // The destination is a shared global pointing at a local array, so it is cleared before the
  // array goes out of scope.
  catstr_buffer = nullptr;

  char *s = catstr_new("dir", "/", "name", nullptr);
  EXPECT_STREQ(s, "dir/name");
  std::free(s);
  s = catstr_new(nullptr);
  EXPECT_STREQ(s, "");
  std::free(s);
}

TEST(Catstr, RenewMayJoinTheOldString) {
  char *old = mem_strdup_or_die("kept");
  // The old block is also one of the parts, so it must stay readable until the join is built.
  // Afterwards only the returned pointer may be used.
  char *s = catstr_renew(old, old, ",", "new", nullptr);
  EXPECT_STREQ(s, "kept,new");
  s = catstr_renew(s, nullptr);
  EXPECT_STREQ(s, "");
  s = catstr_renew(s, "a", "b", nullptr);
  EXPECT_STREQ(s, "ab");
  std::free(s);
  s = catstr_renew(nullptr, "c", nullptr);
  EXPECT_STREQ(s, "c");
  std::free(s);
}

// ---- Binary search with an argument ----------------------------------------

struct bsearch_probe {
  int offset;  // subtracted from every element before comparing
  int calls;
};

int bsearch_cmp(const void *key, const void *element, void *arg) {
  auto *probe = static_cast<bsearch_probe *>(arg);
  ++probe->calls;
  int k = *static_cast<const int *>(key);
  int e = *static_cast<const int *>(element) - probe->offset;
  // Comparing yields -1, 0 or 1 without subtracting the values, which could overflow.
  return k < e ? -1 : k > e;
}

TEST(BsearchArg, FindsEveryElementAndNothingElse) {
  const int table[] = {110, 120, 130, 140, 150, 160, 170};
  for (int n = 0; n <= 7; ++n) {
    for (int key = 5; key <= 65; ++key) {
      bsearch_probe probe = {100, 0};
      auto *found = static_cast<const int *>(util_bsearch_arg(&key, table, n, sizeof(int), bsearch_cmp, &probe));
      // With the offset of 100 the elements act as 10, 20 and so on, and only the first n count:
      // for n = 3, key 30 finds 130 and key 40 finds nothing.
      bool present = key % 10 == 0 && key >= 10 && key / 10 <= n;
      if (present) {
        ASSERT_NE(found, nullptr) << "n=" << n << " key=" << key;
        EXPECT_EQ(*found, key + 100);
      } else {
        EXPECT_EQ(found, nullptr) << "n=" << n << " key=" << key;
      }
      // Three halvings are enough for seven elements: 7, 3, 1.
      EXPECT_LE(probe.calls, 3);
      if (n == 0) EXPECT_EQ(probe.calls, 0);
    }
  }
}

TEST(BsearchArg, NegativeCountIsEmpty) {
  const int table[] = {1};
  int key = 1;
  // With offset 0 the key would match table[0], so the null result comes from the count alone.
  bsearch_probe probe = {0, 0};
  EXPECT_EQ(util_bsearch_arg(&key, table, -1, sizeof(int), bsearch_cmp, &probe), nullptr);
  EXPECT_EQ(probe.calls, 0);
}

}  // namespace
