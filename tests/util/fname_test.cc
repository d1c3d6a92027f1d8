/*
 * Pins down the path helpers of util/fname.h: comparing and hashing names, finding base names,
 * splitting paths, relocating an install prefix, resolving links and reporting the current
 * directory. Functions that work on plain strings run over tables of cases, each table feeding one
 * parameterized test body. The others act on real files, directories and links under a scratch
 * directory. Heap strings handed back by the helpers are released through take, free_parts or a
 * direct free. Tests that change the working directory do so in a child process, since that
 * directory and the cached answer of util_current_dir belong to the whole process.
 */
#include "util/fname.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/params.h"
#include "tests/support/scratch.h"

namespace {

// Frees a null-terminated array whose strings were allocated one by one, so the strings go first
// and the array last. A null array is accepted.
void free_parts(char **parts) {
  if (!parts) return;
  for (char **p = parts; *p; ++p) std::free(*p);
  std::free(parts);
}

// Takes ownership of a malloc'ed string: the bytes are copied before the free, so the result can
// be compared at leisure. Null becomes "(null)", which makes a failed call show up as a plain
// mismatch instead of a crash.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  std::free(s);
  return r;
}

// Sets or unsets an environment variable for one test.
class EnvGuard {
 public:
  EnvGuard(const char *name, const char *value) : name_(name) {
    // The old value is copied into old_ before the variable is changed, because the pointer from
    // getenv may stop being valid once setenv or unsetenv runs.
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // An unset variable is not the same as an empty one, so had_ decides whether the old value is
  // put back or the variable is removed.
  ~EnvGuard() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard. The tests here pass string
  // literals.
  const char *name_;
  bool had_;
  std::string old_;
};

// A second, independent statement of the hash that fname_hash has to agree with. Arithmetic is
// modulo 2^32, so going below zero simply wraps: "ab" gives 97 - 113 = -16, then -16 * 67 + 98 -
// 113 = -1087, while "ba" gives -15 and then -1021.
uint32_t reference_hash(const char *s) {
  uint32_t h = 0;
  for (; *s; ++s) {
    // The cast to unsigned matters for bytes above 127: with a signed char, 0xe9 would enter the
    // sum as a negative number and give another hash.
    unsigned char c = (unsigned char)*s;
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    h = h * 67 + c - 113;
  }
  return h;
}

TEST(FileNames, CompareIsBytewise) {
  EXPECT_EQ(fname_compare("a/b", "a/b"), 0);
  // 'A' is 65 and 'a' is 97, so the upper-case name sorts first. Neither case nor the kind of
  // slash is folded here, unlike in the hash.
  EXPECT_LT(fname_compare("A/B", "a/b"), 0);
  EXPECT_NE(fname_compare("a\\b", "a/b"), 0);
  // Four bytes cover just "lib/", which both names share. The next check takes five and so reaches
  // the differing 'y' and 'x'.
  EXPECT_EQ(fname_compare_n("lib/x.o", "lib/y.o", 4), 0);
  EXPECT_GT(fname_compare_n("lib/y.o", "lib/x.o", 5), 0);
  EXPECT_TRUE(fname_equal("x.o", "x.o"));
  EXPECT_FALSE(fname_equal("x.o", "X.o"));
}

TEST(FileNames, HashFoldsCaseAndBackslash) {
  EXPECT_EQ(fname_hash(""), 0u);
  // 'a' is 97: one byte gives 97 - 113, wrapped.
  EXPECT_EQ(fname_hash("a"), (uint32_t)(97 - 113));
  EXPECT_EQ(fname_hash("a\\b"), fname_hash("a/b"));
  EXPECT_EQ(fname_hash("A/B"), fname_hash("a/b"));
  // The last string holds only bytes above 127, which must be hashed as unsigned values and left
  // alone by the case folding.
  for (const char *s : {"a/b", "/usr/lib/debug/.build-id/ab/cdef.debug", "\xe9\xff"})
    EXPECT_EQ(fname_hash(s), reference_hash(s)) << s;
  EXPECT_NE(fname_hash("ab"), fname_hash("ba"));
}

struct BaseCase {
  const char *name;
  const char *path;
  const char *unix_base;
  const char *dos_base;
};
void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.name; }
class BaseName : public testing::TestWithParam<BaseCase> {};

TEST_P(BaseName, PointsIntoThePath) {
  const BaseCase &c = GetParam();
  const char *u = util_base_name(c.path);
  EXPECT_STREQ(u, c.unix_base);
  // The result must be a pointer into the path itself, not a copy. Its upper bound is the
  // terminating NUL, reached when the path ends in a slash: for "dir/" the result is c.path + 4.
  EXPECT_GE(u, c.path);
  EXPECT_LE(u, c.path + std::strlen(c.path));
  // Compares addresses, not text, so both functions have to stop at the same byte of the same
  // string.
  EXPECT_EQ(util_base_name_unix(c.path), u);
  EXPECT_STREQ(util_base_name_dos(c.path), c.dos_base);
}

// The two expected columns differ where a backslash or a drive prefix is present, as only the DOS
// form treats these as separators. A drive is a single ASCII letter before the colon, so
// "c:file.o" becomes "file.o" while "1:file.o" and "\xe9:file.o" stay whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, BaseName,
    testing::Values(BaseCase{"absolute", "/usr/lib/libc.a", "libc.a", "libc.a"},
                    BaseCase{"bare", "file.o", "file.o", "file.o"},
                    BaseCase{"trailing_slash", "dir/", "", ""},
                    BaseCase{"empty", "", "", ""},
                    BaseCase{"dos_backslashes", "c:\\dir\\file.o", "c:\\dir\\file.o", "file.o"},
                    BaseCase{"dos_drive", "c:file.o", "c:file.o", "file.o"},
                    BaseCase{"dos_drive_and_slashes", "Z:/x/y.o", "y.o", "y.o"},
                    BaseCase{"digit_before_colon", "1:file.o", "1:file.o", "1:file.o"},
                    BaseCase{"byte_before_colon", "\xe9:file.o", "\xe9:file.o", "\xe9:file.o"},
                    BaseCase{"slash_then_backslash", "a/b\\c", "b\\c", "c"}),
    vek_test::name_column());

struct SplitCase {
  const char *name;
  const char *path;
  std::vector<std::string> parts;
};
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }
class SplitPath : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, KeepsSlashesOnTheirComponent) {
  const SplitCase &c = GetParam();
  // Starts at a value no split can produce, so a count that is never written fails the check
  // below.
  int count = -1;
  char **parts = util_split_path(c.path, &count);
  ASSERT_NE(parts, nullptr);
  std::vector<std::string> got;
  for (char **p = parts; *p; ++p) got.push_back(*p);
  EXPECT_EQ(got, c.parts);
  EXPECT_EQ(count, (int)c.parts.size());
  free_parts(parts);
}

// A run of slashes stays with the component before it, and at the start of a path it forms a
// component of its own. "/usr//lib/x" therefore gives "/", "usr//", "lib/" and "x". Joining the
// parts gives back the path exactly.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPath,
    testing::Values(SplitCase{"root", "/", {"/"}},
                    SplitCase{"doubled_slash", "/usr//lib/x", {"/", "usr//", "lib/", "x"}},
                    SplitCase{"one_component", "x", {"x"}},
                    SplitCase{"trailing_slash", "a/b/", {"a/", "b/"}},
                    SplitCase{"slashes_only", "//", {"//"}},
                    SplitCase{"slash_runs", "x//y///", {"x//", "y///"}},
                    SplitCase{"leading_slash_run", "///a", {"///", "a"}},
                    SplitCase{"eight_components", "a/b/c/d/e/f/g/h",
                              {"a/", "b/", "c/", "d/", "e/", "f/", "g/", "h"}}),
    vek_test::name_column());

TEST(SplitPathEmpty, GivesNull) {
  // The 7 is only a marker: an empty path returns null and must leave the caller's count as it
  // was.
  int count = 7;
  EXPECT_EQ(util_split_path("", &count), nullptr);
  EXPECT_EQ(count, 7);
}

// One relocation: prog is the program as it was started, bin the directory it was configured for,
// and target the configured path to be found again relative to the program.
struct RelocateCase {
  const char *name;
  const char *prog;
  const char *bin;
  const char *target;
  const char *want;  // null: nothing to relocate
};
void PrintTo(const RelocateCase &c, std::ostream *os) { *os << c.name; }
class RelocateLiteral : public testing::TestWithParam<RelocateCase> {};

TEST_P(RelocateLiteral, FromTheProgramsDirectory) {
  const RelocateCase &c = GetParam();
  char *got = util_relocate_prefix_literal(c.prog, c.bin, c.target);
  if (!c.want) {
    EXPECT_EQ(got, nullptr) << got;
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.want);
  }
  std::free(got);
}

// The parts shared by bin and target are dropped, each part left in bin becomes "../", and the
// rest of target follows the program's directory. For "deeper_program", "/usr/local/bin" and
// "/usr/lib/x" share "/" and "usr/"; "local/" and "bin" remain, giving "/a/b/c/d/" + "../../" +
// "lib/x". A last part without its slash differs from one with it: "bin" is not "bin/", so
// "/usr/bin" counts as moved even for /usr/bin/prog, while "/usr/bin/" gives null. Null also
// results when bin and target share no first part.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, RelocateLiteral,
    testing::Values(
        RelocateCase{"beside_the_programs_directory", "/opt/t/bin/prog", "/usr/bin", "/usr/lib/plugins",
                     "/opt/t/bin/../lib/plugins"},
        // Components compare with their slashes.
        RelocateCase{"directory_with_trailing_slash", "/usr/bin/prog", "/usr/bin/", "/usr/lib/plugins", nullptr},
        RelocateCase{"installed_in_place", "/usr/bin/prog", "/usr/bin", "/usr/lib/plugins", "/usr/bin/../lib/plugins"},
        RelocateCase{"deeper_program", "/a/b/c/d/prog", "/usr/local/bin", "/usr/lib/x", "/a/b/c/d/../../lib/x"},
        RelocateCase{"only_the_root_shared", "/opt/bin/prog", "/usr/bin", "/etc/x", "/opt/bin/../../etc/x"},
        RelocateCase{"relative_directories", "/opt/bin/prog", "usr/bin", "lib/x", nullptr},
        RelocateCase{"target_below_the_directory", "/opt/bin/prog", "/usr/bin", "/usr/bin/sub", "/opt/bin/../bin/sub"},
        RelocateCase{"program_at_the_root", "/prog", "/usr/bin", "/usr/lib", "/../lib"},
        RelocateCase{"empty_directory", "/opt/bin/prog", "", "/usr/lib", nullptr},
        RelocateCase{"empty_target", "/opt/bin/prog", "/usr/bin", "", nullptr},
        RelocateCase{"no_program", nullptr, "/usr/bin", "/usr/lib", nullptr},
        RelocateCase{"no_directory", "/opt/bin/prog", nullptr, "/usr/lib", nullptr},
        RelocateCase{"no_target", "/opt/bin/prog", "/usr/bin", nullptr, nullptr}),
    vek_test::name_column());

// Gives each test a scratch directory of its own, as gtest builds a new fixture object for every
// test.
class FsTest : public testing::Test {
 protected:
  vek_test::scratch_dir dir_;
};

TEST_F(FsTest, RelocateResolvesLinksInTheProgramsPath) {
  dir_.mkdir("real/bin");
  std::string prog = dir_.file("real/bin/prog", 0755);
  dir_.symlink(dir_ / "real", "link");
  std::string via_link = dir_ / "link/bin/prog";
  // The same link path is relocated twice. The resolving form must start from the directory the
  // link leads to, the literal form must keep the link's name.
  EXPECT_EQ(take(util_relocate_prefix(via_link.c_str(), "/usr/bin", "/usr/lib/plugins")),
            dir_ / "real/bin/../lib/plugins");
  EXPECT_EQ(take(util_relocate_prefix_literal(via_link.c_str(), "/usr/bin", "/usr/lib/plugins")),
            dir_ / "link/bin/../lib/plugins");
}

TEST_F(FsTest, RelocateSearchesPathForABareName) {
  // Skipped along the way: a non-executable file and a directory of the name.
  std::string a = dir_.mkdir("a");
  dir_.file("a/vek-prog", 0644);
  std::string b = dir_.mkdir("b");
  dir_.mkdir("b/vek-prog");
  std::string c = dir_.mkdir("c/bin");
  dir_.file("c/bin/vek-prog", 0755);
  std::string d = dir_.mkdir("d");
  dir_.file("d/vek-prog", 0755);
  // The file without execute bits is refused even for root, which access()
  // grants X_OK on a regular file only when some x bit is set.
  std::string path = a + ":" + b + "/:" + dir_.path() + "/nonexistent:" + c + "/:" + d;
  EnvGuard env("PATH", path.c_str());
  EXPECT_EQ(take(util_relocate_prefix_literal("vek-prog", "/usr/bin", "/usr/lib/plugins")),
            c + "/../lib/plugins");
}

TEST_F(FsTest, RelocateTakesAnEmptyPathElementAsTheCurrentDirectory) {
  dir_.mkdir("bin");
  dir_.file("bin/vek-prog", 0755);
  std::string bin = dir_ / "bin";
  // The child returns a text naming what went wrong, or an empty one when all held. Its chdir and
  // setenv leave the parent alone, which is why no EnvGuard is needed.
  vek_test::expect_in_child([&]() -> std::string {
    if (chdir(bin.c_str()) != 0) return "chdir";
    // The two adjacent colons enclose an empty element, which stands for the current directory.
    // The literal form therefore builds on "./", and the resolving form on the absolute path of
    // bin.
    setenv("PATH", "/nonexistent-vek-dir::/another", 1);
    std::string lit = take(util_relocate_prefix_literal("vek-prog", "/usr/bin", "/usr/lib/p"));
    std::string res = take(util_relocate_prefix("vek-prog", "/usr/bin", "/usr/lib/p"));
    if (lit != "./../lib/p") return "literal: " + lit;
    if (res != bin + "/../lib/p") return "resolved: " + res;
    return "";
  });
}

TEST(Relocate, WithoutPathTheNameItselfHasNoDirectory) {
  EnvGuard env("PATH", nullptr);
  EXPECT_EQ(util_relocate_prefix_literal("vek-prog", "/usr/bin", "/usr/lib/plugins"), nullptr);
}

TEST_F(FsTest, RealPathResolvesLinksBeyondOneKilobyte) {
  // Twelve levels of 120-byte names: a resolved path of about 1.5 kB.
  std::string rel;
  // Each name stays below the usual limit of 255 bytes for one component, so only the total length
  // is unusual: 12 * 120 bytes and 11 slashes make 1451, before the scratch path is added.
  for (int i = 0; i < 12; ++i) rel += (i ? "/" : "") + std::string(120, (char)('a' + i));
  std::string deep = dir_.mkdir(rel);
  dir_.file(rel + "/target.o");
  dir_.symlink(deep, "short");
  std::string via = dir_ / "short/target.o";
  std::string want = deep + "/target.o";
  ASSERT_GT(want.size(), 1024u);
  EXPECT_EQ(take(util_real_path_dup(via.c_str())), want);
  EXPECT_TRUE(fname_same_file(via.c_str(), want.c_str()));
}

TEST_F(FsTest, RealPathOfAMissingFileIsACopy) {
  std::string missing = dir_ / "no/such/file";
  char *got = util_real_path_dup(missing.c_str());
  ASSERT_NE(got, nullptr);
  // Compares addresses: even when nothing could be resolved the caller gets memory of its own,
  // which take then frees.
  EXPECT_NE(got, missing.c_str());
  EXPECT_EQ(take(got), missing);
}

TEST_F(FsTest, SameFileAfterResolvingLinks) {
  std::string x = dir_.file("x.o");
  std::string y = dir_.file("y.o");
  std::string link = dir_.symlink("x.o", "l.o");
  std::string dotted = dir_.path() + "/./sub/../x.o";
  // The directory has to exist before the comparison, since "sub/.." can only be resolved through
  // a real directory.
  dir_.mkdir("sub");
  EXPECT_TRUE(fname_same_file(x.c_str(), link.c_str()));
  EXPECT_TRUE(fname_same_file(x.c_str(), dotted.c_str()));
  EXPECT_FALSE(fname_same_file(x.c_str(), y.c_str()));
  // Unresolvable paths compare as they are.
  EXPECT_TRUE(fname_same_file("/no/such/vek", "/no/such/vek"));
  EXPECT_FALSE(fname_same_file("/no/such/vek", "/no/such/vek2"));
}

// util_current_dir caches its answer for the process, so each case runs in a
// child of its own.
TEST_F(FsTest, CurrentDirKeepsALogicalPwd) {
  std::string real = dir_.mkdir("real");
  std::string link = dir_.symlink(real, "link");
  vek_test::expect_in_child([&]() -> std::string {
    if (chdir(real.c_str()) != 0) return "chdir";
    // PWD names the link, while the working directory was entered by its real path. Both lead to
    // the same directory, so the name in PWD is the one to be returned.
    setenv("PWD", link.c_str(), 1);
    const char *cwd = util_current_dir();
    if (!cwd || cwd != link) return std::string("got ") + (cwd ? cwd : "(null)");
    // Cached: a later change of directory or of PWD does not matter.
    setenv("PWD", "/", 1);
    if (chdir("/") != 0) return "chdir /";
    // This compares pointers, so the second call must return the very same string, not an equal
    // one built anew.
    if (util_current_dir() != cwd) return "not cached";
    return "";
  });
}

// The path of the scratch directory is not known when the table is built, so "@other" holds its
// place until the test runs.
struct PwdCase {
  const char *name;
  const char *pwd;  // "@other" names another directory; null unsets PWD
};
void PrintTo(const PwdCase &c, std::ostream *os) { *os << c.name; }
// The parameter interface is added separately because FsTest already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class CurrentDirFallback : public FsTest, public testing::WithParamInterface<PwdCase> {};

TEST_P(CurrentDirFallback, UsesGetcwd) {
  std::string here = dir_.mkdir("here");
  std::string other = dir_.mkdir("other");
  std::string pwd = GetParam().pwd ? GetParam().pwd : "";
  if (pwd == "@other") pwd = other;
  // Kept apart from pwd, which is empty both for an unset PWD and for one set to the empty string.
  bool unset = GetParam().pwd == nullptr;
  vek_test::expect_in_child([&]() -> std::string {
    if (chdir(here.c_str()) != 0) return "chdir";
    if (unset) unsetenv("PWD");
    else setenv("PWD", pwd.c_str(), 1);
    const char *cwd = util_current_dir();
    if (!cwd || cwd != here) return std::string("got ") + (cwd ? cwd : "(null)");
    return "";
  });
}

// In each row PWD cannot be used, so the real path must come back. "." does lead to the right
// directory, but it is not an absolute name.
INSTANTIATE_TEST_SUITE_P(Pwd, CurrentDirFallback,
                         testing::Values(PwdCase{"Stale", "@other"}, PwdCase{"Unset", nullptr},
                                         PwdCase{"Relative", "."}, PwdCase{"Missing", "/no/such/vek"},
                                         PwdCase{"Empty", ""}),
                         [](const testing::TestParamInfo<PwdCase> &i) { return i.param.name; });

TEST_F(FsTest, CurrentDirGrowsItsBufferForLongPaths) {
  std::string rel;
  // Thirty names of 100 bytes and 29 slashes make 3029 bytes. The letter starts again at 'a' after
  // 26 levels, which is harmless as each name lies in a different directory.
  for (int i = 0; i < 30; ++i) rel += (i ? "/" : "") + std::string(100, (char)('a' + i % 26));
  std::string deep = dir_.mkdir(rel);
  ASSERT_GT(deep.size(), 2 * 1025u);
  vek_test::expect_in_child([&]() -> std::string {
    if (chdir(deep.c_str()) != 0) return "chdir";
    unsetenv("PWD");
    const char *cwd = util_current_dir();
    if (!cwd || cwd != deep) return std::string("got ") + (cwd ? cwd : "(null)");
    return "";
  });
}

TEST_F(FsTest, CurrentDirFailureIsCached) {
  std::string gone = dir_.mkdir("gone");
  vek_test::expect_in_child([&]() -> std::string {
    // A process may remove the directory it stands in; getcwd then fails with ENOENT.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return "set-up";
    unsetenv("PWD");
    errno = 0;
    if (util_current_dir() != nullptr || errno != ENOENT) return "first call";
    if (chdir("/") != 0) return "chdir /";
    // From "/" a new lookup would succeed, so a null here can only come from the stored failure.
    // errno is cleared first to show that this call sets it again.
    errno = 0;
    if (util_current_dir() != nullptr || errno != ENOENT) return "second call not cached";
    return "";
  });
}

}  // namespace
