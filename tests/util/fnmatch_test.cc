#include "util/fnmatch.h"

#include <gtest/gtest.h>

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

static_assert(util::WILD_PATHNAME == 1 && util::WILD_NOESCAPE == 2 && util::WILD_PERIOD == 4 &&
              util::WILD_LEADING_DIR == 8 && util::WILD_CASEFOLD == 16 && util::WILD_NOMATCH == 1);

struct wild_case {
  const char *pattern;
  const char *string;
  int flags;
  bool matches;
};

void PrintTo(const wild_case &c, std::ostream *os) {
  *os << "pattern \"" << c.pattern << "\" string \"" << c.string << "\" flags " << c.flags;
}

class Fnmatch : public testing::TestWithParam<wild_case> {};

// Pattern and string are copied into blocks of their exact size, so that the
// sanitizers catch any read past a terminating NUL.
TEST_P(Fnmatch, Matches) {
  const wild_case &c = GetParam();
  char *pattern = strdup(c.pattern);
  char *string = strdup(c.string);
  EXPECT_EQ(util::fnmatch(pattern, string, c.flags), c.matches ? 0 : FNM_NOMATCH);
  std::free(pattern);
  std::free(string);
}

constexpr int PN = FNM_PATHNAME, NE = FNM_NOESCAPE, PD = FNM_PERIOD, LD = FNM_LEADING_DIR,
              CF = FNM_CASEFOLD;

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

INSTANTIATE_TEST_SUITE_P(Cases, Fnmatch, testing::ValuesIn(k_cases));

// A star per character of a long string: each '*' recurses once, and the
// result still comes out.
TEST(FnmatchDepth, ManyStars) {
  std::string pattern, string;
  for (int i = 0; i < 200; ++i) {
    pattern += "*a";
    string += "a";
  }
  EXPECT_EQ(util::fnmatch(pattern.c_str(), string.c_str(), 0), 0);
  EXPECT_EQ(util::fnmatch("*a*a*a*b", "aaaaaaaaaaaa", 0), FNM_NOMATCH);
}

}  // namespace
