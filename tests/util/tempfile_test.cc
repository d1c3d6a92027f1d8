/*
 * Checks how the directory for temporary files is chosen from the environment, how created files
 * are named, what a failed creation does and which kinds of file the unlink helper removes. A
 * fixture fills a scratch directory with usable and unusable entries, and the tables name those
 * entries by short tokens. Cases that change the environment do so in a child process. There the
 * variables must be set before the first call that picks the directory, since later changes have
 * no effect.
 */
#include "util/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/params.h"
#include "tests/support/scratch.h"

namespace {

// The directory is chosen once per process, so every case that calls
// tempfile_dir runs in a child of its own.
class TempFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("a");
    dir_.mkdir("b");
    dir_.mkdir("c");
    dir_.file("file", 0755);   // passes the access check, but no directory
    dir_.file("noexec", 0644);  // fails the access check
  }
  // A token of the tables below as a path: a directory, a file, or nothing.
  std::string path_of(const char *token) const {
    // An empty token stays empty, so the variable is set to an empty value instead of naming the
    // scratch directory. Null tokens are filtered out by the caller.
    if (!*token) return "";
    if (token[0] == '/') return token;
    return dir_ / token;
  }
  vek_test::scratch_dir dir_;
};

// A null entry unsets its variable. Leaving it alone would let a value inherited from the
// environment of the test run decide the outcome.
void set_temp_vars(const std::string *vals[3]) {
  static const char *const names[3] = {"TMPDIR", "TMP", "TEMP"};
  for (int i = 0; i < 3; ++i) {
    if (vals[i]) setenv(names[i], vals[i]->c_str(), 1);
    else unsetenv(names[i]);
  }
}

struct EnvCase {
  const char *name;
  const char *tmpdir;  // null: unset
  const char *tmp;
  const char *temp;
  const char *want;  // token of the chosen directory, before the added '/'
};
void PrintTo(const EnvCase &c, std::ostream *os) { *os << c.name; }
class TempDirChoice : public TempFiles, public testing::WithParamInterface<EnvCase> {};

TEST_P(TempDirChoice, FollowsTheVariablesInOrder) {
  const EnvCase &c = GetParam();
  std::string want = path_of(c.want) + "/";
  if (want == "/tmp/" && !tempfile_dir_usable("/tmp")) GTEST_SKIP() << "/tmp is not usable here";
  // The pointers in vals refer to these strings, which leaves null free to mean unset. Both arrays
  // must outlive the child call below, which captures them by reference.
  std::string v[3];
  const std::string *vals[3] = {};
  const char *in[3] = {c.tmpdir, c.tmp, c.temp};
  for (int i = 0; i < 3; ++i)
    if (in[i]) {
      v[i] = path_of(in[i]);
      vals[i] = &v[i];
    }
  vek_test::expect_in_child([&]() -> std::string {
    set_temp_vars(vals);
    std::string got = tempfile_dir();
    if (got != want) return "got " + got + ", want " + want;
    return "";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Env, TempDirChoice,
    testing::Values(EnvCase{"TmpdirFirst", "a", "b", "c", "a"},
                    EnvCase{"TmpdirOnly", "a", nullptr, nullptr, "a"},
                    EnvCase{"TmpBeforeTemp", nullptr, "b", "c", "b"},
                    EnvCase{"TempOnly", nullptr, nullptr, "c", "c"},
                    EnvCase{"TmpdirNotADirectory", "file", "b", "c", "b"},
                    EnvCase{"TmpdirMissingTmpNotADirectory", "missing", "file", "c", "c"},
                    EnvCase{"TmpdirPlainFile", "noexec", "b", nullptr, "b"},
                    EnvCase{"TmpdirEmpty", "", "b", nullptr, "b"},
                    // A value is taken as it is: a trailing '/' gets a second.
                    EnvCase{"TrailingSlashKept", "a/", nullptr, nullptr, "a/"},
                    EnvCase{"NoneSetFallsBackToTmp", nullptr, nullptr, nullptr, "/tmp"},
                    EnvCase{"NoneUsableFallsBackToTmp", "file", "missing", "noexec", "/tmp"}),
    [](const testing::TestParamInfo<EnvCase> &i) { return i.param.name; });

TEST_F(TempFiles, UnwritableDirectoryIsPassedOver) {
  // Root may write anywhere, so the child gives up root first; the scratch
  // directory is opened up for it.
  std::string ro = dir_.mkdir("ro");
  std::string b = dir_ / "b";
  // After the switch to another user the child needs search permission on the scratch directory to
  // reach anything in it and write permission on b, while ro must refuse writing.
  chmod(dir_.path().c_str(), 0755);
  chmod(ro.c_str(), 0555);
  chmod(b.c_str(), 0777);
  vek_test::expect_in_child([&]() -> std::string {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return "cannot drop root";
    // If ro were still writable, choosing it would be correct and the result below would prove
    // nothing.
    if (access(ro.c_str(), W_OK) == 0) return "still writable";
    setenv("TMPDIR", ro.c_str(), 1);
    setenv("TMP", b.c_str(), 1);
    std::string got = tempfile_dir();
    return got == b + "/" ? "" : "got " + got;
  });
}

TEST_F(TempFiles, FallbackListEndsWithTheCurrentDirectory) {
  std::string a = dir_ / "a", file = dir_ / "file", missing = dir_ / "missing";
  const char *none[] = {nullptr, file.c_str(), missing.c_str(), ""};
  EXPECT_STREQ(tempfile_pick_dir(none, 4), ".");
  EXPECT_STREQ(tempfile_pick_dir(nullptr, 0), ".");
  const char *later[] = {nullptr, missing.c_str(), a.c_str(), "."};
  // The pointer itself is compared: the result is the list's own entry, not a copy. Index 2 wins
  // over the usable "." after it, so the first usable entry is taken.
  EXPECT_EQ(tempfile_pick_dir(later, 4), later[2]);
}

TEST_F(TempFiles, DirectoryIsChosenOnce) {
  std::string a = dir_ / "a", b = dir_ / "b";
  vek_test::expect_in_child([&]() -> std::string {
    setenv("TMPDIR", a.c_str(), 1);
    const char *first = tempfile_dir();
    setenv("TMPDIR", b.c_str(), 1);
    // Pointers are compared, so the second call has to return the very same string although TMPDIR
    // now names b.
    if (tempfile_dir() != first) return "not cached";
    char *name = tempfile_create(nullptr);
    std::string n = name;
    util_unlink_regular(name);
    std::free(name);
    return n.rfind(a + "/cc", 0) == 0 ? "" : "created " + n;
  });
}

struct NameCase {
  const char *name;
  const char *prefix;
  const char *suffix;
  const char *want_prefix;
  const char *want_suffix;
};
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }
class TempFileNames : public TempFiles, public testing::WithParamInterface<NameCase> {};

TEST_P(TempFileNames, CreatesAnEmptyUniqueFile) {
  const NameCase &c = GetParam();
  std::string a = dir_ / "a";
  vek_test::expect_in_child([&]() -> std::string {
    setenv("TMPDIR", a.c_str(), 1);
    std::string head = a + "/" + c.want_prefix;
    std::string tail = c.want_suffix;
    std::string seen;
    for (int i = 0; i < 3; ++i) {
      // Only a case with a suffix and a null prefix takes the short form; "defaults", with both
      // null, goes through the prefixed call.
      char *name = c.prefix || !c.suffix ? tempfile_create_prefixed(c.prefix, c.suffix)
                                         : tempfile_create(c.suffix);
      std::string n = name;
      std::free(name);
      // Six characters stand between prefix and suffix: "st" with ".tmp" gives 2 + 6 + 4 = 12
      // characters after the slash. The length is checked first, so the subtraction for the tail
      // cannot wrap.
      if (n.size() != head.size() + 6 + tail.size() || n.compare(0, head.size(), head) != 0 ||
          n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
        return "bad name " + n;
      struct stat st;
      if (stat(n.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return "not an empty file: " + n;
      if (n == seen) return "not unique";
      seen = n;
    }
    return "";
  });
}

INSTANTIATE_TEST_SUITE_P(Names, TempFileNames,
                         testing::Values(NameCase{"defaults", nullptr, nullptr, "cc", ""},
                                         NameCase{"suffix", nullptr, ".o", "cc", ".o"},
                                         NameCase{"prefix", "st", nullptr, "st", ""},
                                         NameCase{"prefix_and_suffix", "st", ".tmp", "st", ".tmp"},
                                         NameCase{"empty_prefix_and_suffix", "", "", "", ""}),
                         vek_test::name_column());

TEST_F(TempFiles, CreationFailureAborts) {
  std::string gone = dir_.mkdir("gone");
  // The directory has to exist while tempfile_dir picks it and be gone when the file is made;
  // removed earlier, it would just be passed over. Reaching exit(0) means creation returned, which
  // fails the expected SIGABRT.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", gone.c_str(), 1);
        tempfile_dir();
        rmdir(gone.c_str());
        tempfile_create(".o");
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT),
      "^Cannot create temporary file in .*/gone/: No such file or directory\n$");
}

TEST_F(TempFiles, UnlinkRemovesOnlyFilesAndLinks) {
  std::string target = dir_.file("target");
  std::string link = dir_.symlink(target, "link");
  std::string dangling = dir_.symlink(dir_ / "missing", "dangling");
  std::string regular = dir_.file("regular");
  std::string sub = dir_.mkdir("sub");
  std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // Links are removed themselves and not followed: the target survives, and a link to nothing can
  // still be removed.
  EXPECT_EQ(util_unlink_regular(link.c_str()), 0);
  EXPECT_FALSE(vek_test::path_exists(link));
  EXPECT_TRUE(vek_test::path_exists(target));
  EXPECT_EQ(util_unlink_regular(dangling.c_str()), 0);
  EXPECT_FALSE(vek_test::path_exists(dangling));
  EXPECT_EQ(util_unlink_regular(regular.c_str()), 0);
  EXPECT_FALSE(vek_test::path_exists(regular));

  // A directory or a fifo is left where it is and reported as 1, as is a path that does not exist.
  EXPECT_EQ(util_unlink_regular(sub.c_str()), 1);
  EXPECT_TRUE(vek_test::path_exists(sub));
  EXPECT_EQ(util_unlink_regular(fifo.c_str()), 1);
  EXPECT_TRUE(vek_test::path_exists(fifo));
  EXPECT_EQ(util_unlink_regular((dir_ / "missing").c_str()), 1);
}

}  // namespace
