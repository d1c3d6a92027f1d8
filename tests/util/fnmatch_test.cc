/*
 * Checks util::fnmatch against a table of patterns, strings and flags, each row saying whether the
 * two match. The rows feed one parameterized test, which makes the call and compares the result
 * with 0 or FNM_NOMATCH. Each row's test name is derived from its own contents, so a new row needs
 * no name but must differ from the others in pattern, string or flags. A separate test covers
 * patterns with many stars.
 */
#include "util/fnmatch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using util::FNM_CASEFOLD;
using util::FNM_LEADING_DIR;
using util::FNM_NOESCAPE;
using util::FNM_NOMATCH;
using util::FNM_PATHNAME;
using util::FNM_PERIOD;

// Fixes the numeric values at compile time. The five flags are distinct single bits and can be
// combined with |. The no-match value is also 1, the same number as the first flag.
static_assert(util::WILD_PATHNAME == 1 && util::WILD_NOESCAPE == 2 && util::WILD_PERIOD == 4 &&
              util::WILD_LEADING_DIR == 8 && util::WILD_CASEFOLD == 16 && util::WILD_NOMATCH == 1);

struct wild_case {
  const char *pattern;
  const char *string;
  int flags;
  bool matches;
};

// Bytes outside printable ASCII are shown as \xNN, so that test names
// stay plain text.
std::string shown(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Enough for the four characters of an escape such as \xe9 and the NUL.
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c >= 0x20 && c < 0x7f ? std::string(1, *p) : hex;
  }
  return out;
}

void PrintTo(const wild_case &c, std::ostream *os) {
  *os << "pattern \"" << shown(c.pattern) << "\" string \"" << shown(c.string) << "\" flags " << c.flags;
}

// A case's name: the pattern and the string with their pattern characters
// spelled as words, then the flags.
std::string spelled(const char *text) {
  static const struct {
    char c;
    const char *word;
  } k_words[] = {{'*', "star"}, {'?', "any"}, {'[', "set"},   {']', "end"},   {'!', "not"},    {'^', "caret"},
                 {'-', "to"},   {'\\', "esc"}, {'/', "slash"}, {'.', "dot"}, {' ', "space"}};
  // Without this an empty pattern or string would leave a gap in the test name.
  if (!*text) return "nothing";
  std::string name;
  // Tells whether the last thing added was a word, so that a letter after it is set off by an
  // underscore while letters in a row stay together. "a*bc" becomes "a_star_bc" and "*?" becomes
  // "star_any".
  bool word_before = false;
  for (const char *p = text; *p; ++p) {
    // isalnum is defined only for unsigned char values and EOF, so a plain char above 127 must be
    // converted first.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '_') {
      if (word_before) name += '_';
      name += static_cast<char>(c);
      word_before = false;
      continue;
    }
    if (!name.empty()) name += '_';
    const char *word = nullptr;
    for (const auto &w : k_words)
      if (w.c == *p) word = w.word;
    char hex[8];
    std::snprintf(hex, sizeof hex, "x%02x", c);
    // A byte without a word is spelled by its value, such as "xe9", which keeps the name to the
    // letters, digits and underscores gtest accepts.
    name += word ? word : hex;
    word_before = true;
  }
  return name;
}

// gtest wants each name in a suite to be unique. The flags are part of it because some rows differ
// in nothing else: "a?b" on "a/b" appears with and without FNM_PATHNAME, and only the second name
// ends in "_pathname".
std::string wild_case_name(const testing::TestParamInfo<wild_case> &info) {
  const wild_case &c = info.param;
  std::string name = spelled(c.pattern) + "_on_" + spelled(c.string);
  static const struct {
    int flag;
    const char *word;
  } k_flags[] = {{FNM_PATHNAME, "pathname"}, {FNM_NOESCAPE, "noescape"}, {FNM_PERIOD, "period"},
                 {FNM_LEADING_DIR, "leading_dir"}, {FNM_CASEFOLD, "casefold"}};
  // Words follow the order of k_flags, not the order in the row, so PD | PN gives
  // "_pathname_period".
  for (const auto &f : k_flags)
    if (c.flags & f.flag) name += std::string("_") + f.word;
  return name;
}

class Fnmatch : public testing::TestWithParam<wild_case> {};

// Pattern and string are copied into blocks of their exact size, so that the
// sanitizers catch any read past a terminating NUL.
TEST_P(Fnmatch, Matches) {
  const wild_case &c = GetParam();
  char *pattern = strdup(c.pattern);
  char *string = strdup(c.string);
  // A mismatch must give exactly FNM_NOMATCH; any other nonzero result fails too.
  EXPECT_EQ(util::fnmatch(pattern, string, c.flags), c.matches ? 0 : FNM_NOMATCH);
  std::free(pattern);
  std::free(string);
}

// Short names that keep each row of the table on one line.
constexpr int PN = FNM_PATHNAME, NE = FNM_NOESCAPE, PD = FNM_PERIOD, LD = FNM_LEADING_DIR,
              CF = FNM_CASEFOLD;

// A pattern has to cover the whole string: "*a*b" fails on "xaybz" because the 'z' is left over,
// and a final '*' mends that. With PN a '?' does not take a slash, yet '*' still does, as "a*b" on
// "a/x/b" shows. Inside brackets an escaped '-' is a plain character, so "[a\\-z]" holds just 'a',
// '-' and 'z' and rejects 'b'. A '-' before the closing bracket is plain as well.
const wild_case k_cases[] = {
    // Target-name patterns as the target lookup uses them.
    {"x86_64-*-dragonfly*", "x86_64-unknown-dragonfly6.5", 0, true},
    {"x86_64-*-dragonfly*", "i386-unknown-dragonfly6.5", 0, false},
    {"i[3-7]86-*-linux-*", "i686-pc-linux-musl", 0, true},
    {"i[3-7]86-*-linux-*", "i286-pc-linux-musl", 0, false},
    // Empty pattern and lone star.
    {"", "", 0, true},
    {"", "a", 0, false},
    {"*", "", 0, true},
    {"*", "anything/at all", PN, true},
    {"a", "", 0, false},
    // '?'.
    {"a?c", "abc", 0, true},
    {"a?c", "ac", 0, false},
    {"a?b", "a/b", 0, true},
    {"a?b", "a/b", PN, false},
    // '*' with what follows it.
    {"*?", "", 0, false},
    {"*?", "a", 0, true},
    {"*?", "/", PN, false},
    {"**?*", "ab", 0, true},
    {"a*b", "a/x/b", PN, true},
    {"*a*b", "xaybz", 0, false},
    {"*a*b*", "xaybz", 0, true},
    {"*[ab]", "xxb", 0, true},
    {"*[ab]", "xxc", 0, false},
    {"*\\.", "a.", 0, true},
    {"*\\*", "a*", 0, true},
    {"*\\*", "ab", 0, false},
    {"*c", "abcbc", 0, true},
    // Bracket expressions.
    {"[!a-c]", "d", 0, true},
    {"[!a-c]", "b", 0, false},
    {"[^a-c]", "d", 0, true},
    {"[a-]", "-", 0, true},
    {"[a-]", "a", 0, true},
    {"[a-]", "b", 0, false},
    {"[]a]", "]", 0, true},
    {"[]a]", "a", 0, true},
    {"[]]x", "]x", 0, true},
    {"[!]]", "]", 0, false},
    {"[!]]", "a", 0, true},
    {"[z-a]", "m", 0, false},
    {"[a\\-z]", "-", 0, true},
    {"[a\\-z]", "z", 0, true},
    {"[a\\-z]", "b", 0, false},
    {"[a-\\z]", "m", 0, true},
    {"[\\]]", "]", 0, true},
    {"[a\\]]", "a", 0, true},
    {"[a\\]]", "]", 0, true},
    {"[a\\]]", "a]", 0, false},
    {"[a-c\\]]", "b", 0, true},
    {"[\\]", "\\", NE, true},
    {"[ab]", "", 0, false},
    {"[a]b", "ab", 0, true},
    {"[x/]b", "/b", 0, true},
    {"[x/]b", "/b", PN, false},
    {"[x/]b", "xb", PN, false},
    {"[/]b", "/b", PN, true},
    // Unterminated brackets and trailing escapes never match.
    {"[abc", "a", 0, false},
    {"[a-", "a", 0, false},
    {"[a-\\", "a", 0, false},
    {"[a\\", "a", 0, false},
    {"[ab\\", "a", 0, false},
    {"[!b\\", "a", 0, false},
    {"a[", "a[", 0, false},
    {"\\", "\\", 0, false},
    {"a\\", "a", 0, false},
    {"*\\", "a", 0, false},
    // Escapes.
    {"\\*", "*", 0, true},
    {"\\*", "a", 0, false},
    {"\\a\\b", "ab", 0, true},
    {"a\\b", "a\\b", NE, true},
    {"a\\b", "ab", NE, false},
    {"\\*", "\\x", NE, true},
    // Leading periods.
    {"*", ".profile", PD, false},
    {".*", ".profile", PD, true},
    {"*", ".profile", 0, true},
    {"?profile", ".profile", PD, false},
    {"[.]profile", ".profile", PD, false},
    {"a*", "a.b", PD, true},
    {"a/*", "a/.b", PD | PN, false},
    {"a/?b", "a/.b", PD | PN, false},
    {"a/.*", "a/.b", PD | PN, true},
    {"a/*", "a/.b", PD, true},
    // Only the top level keeps periods: the search after '*' goes without.
    {"*/*", "a/.b", PD | PN, true},
    // Trailing directories.
    {"usr", "usr/lib", LD, true},
    {"usr", "usr/lib", 0, false},
    {"usr", "usrlib", LD, false},
    {"u?r", "usr/lib/x", LD, true},
    // Letter case.
    {"ABC*", "abcdef", CF, true},
    {"ABC*", "abcdef", 0, false},
    {"abc", "ABC", CF, true},
    {"[A-C]x", "bX", CF, true},
    {"[a-c]", "B", CF, true},
    {"[a-c]", "B", 0, false},
    {"*X", "abx", CF, true},
    {"\\A", "a", CF, true},
    // Bytes above 127 compare as bytes; case folding leaves them.
    {"\xe9*", "\xe9t\xe9", CF, true},
    {"[\xe0-\xef]", "\xe9", 0, true},
    {"[\xe0-\xef]", "\xc9", CF, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Fnmatch, testing::ValuesIn(k_cases), wild_case_name);

// A star per character of a long string: each '*' recurses once, and the
// result still comes out.
TEST(FnmatchDepth, ManyStars) {
  // Both strings grow together to 200 repeats, so the match exists only if each star takes nothing
  // and each 'a' takes one character.
  std::string pattern, string;
  for (int i = 0; i < 200; ++i) {
    pattern += "*a";
    string += "a";
  }
  EXPECT_EQ(util::fnmatch(pattern.c_str(), string.c_str(), 0), 0);
  // The string holds no 'b', so every way of sharing out its twelve characters among the stars
  // fails, and the search must still end with a plain mismatch.
  EXPECT_EQ(util::fnmatch("*a*a*a*b", "aaaaaaaaaaaa", 0), FNM_NOMATCH);
}

}  // namespace
