// A fresh directory for one test, removed with everything in it afterwards,
// and helpers for the state that is chosen once per process (run in a child).
#ifndef TESTS_UTIL_SCRATCH_DIR_H
#define TESTS_UTIL_SCRATCH_DIR_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = testing::TempDir() + "vek-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    // The real path, so tests can compare with resolved names.
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

  std::string mkdir(const std::string &rel) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  std::string file(const std::string &rel, mode_t mode = 0644) const {
    std::string p = *this / rel;
    FILE *f = std::fopen(p.c_str(), "w");
    if (!f) std::abort();
    std::fclose(f);
    chmod(p.c_str(), mode);
    return p;
  }
  std::string symlink(const std::string &target, const std::string &rel) const {
    std::string p = *this / rel;
    if (::symlink(target.c_str(), p.c_str()) != 0) std::abort();
    return p;
  }

 private:
  std::string path_;
};

// Runs check in a child process; it returns an empty string on success or a
// description of what went wrong, which the parent shows.
template <class F>
void expect_in_child(F check) {
  EXPECT_EXIT(
      {
        std::string err = check();
        if (!err.empty()) {
          std::fprintf(stderr, "%s\n", err.c_str());
          std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

inline bool path_exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

#endif
