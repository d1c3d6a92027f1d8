// Test support: scratch directories and files, removed with everything in
// them afterwards; whole-file reads and writes; and a check run in a child
// for the state that is chosen once per process.
#ifndef VEK_TESTS_SUPPORT_SCRATCH_H
#define VEK_TESTS_SUPPORT_SCRATCH_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vek_test {

// The bytes of the file at PATH (empty when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::string bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// The same as unsigned bytes, for tests that patch fields in place.
inline std::vector<unsigned char> read_bytes(const std::string &path) {
  std::string bytes = read_file(path);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Makes or replaces the file at PATH with SIZE bytes at DATA; false when
// that fails.
inline bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
inline bool write_file(const std::string &path, const std::string &bytes) {
  return write_file(path, bytes.data(), bytes.size());
}
inline bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  return write_file(path, bytes.data(), bytes.size());
}

inline bool path_exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A fresh directory for one test, removed with everything in it afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    std::string tmpl = testing::TempDir() + "vek-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    // The real path, so tests can compare with resolved names.
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

  std::string mkdir(const std::string &rel) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // REL made or replaced with BYTES; its path.
  std::string write(const std::string &rel, const std::string &bytes) const {
    std::string p = *this / rel;
    if (!write_file(p, bytes)) std::abort();
    return p;
  }
  // REL made empty with MODE; its path.
  std::string file(const std::string &rel, mode_t mode = 0644) const {
    std::string p = write(rel, "");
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

// A file of its own name holding BYTES, removed when it goes out of scope.
class scratch_file {
 public:
  explicit scratch_file(const std::string &bytes = "") {
    path_ = testing::TempDir() + "vek-test-XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) std::abort();
    close(fd);
    write(bytes);
  }
  ~scratch_file() { unlink(path_.c_str()); }
  scratch_file(const scratch_file &) = delete;
  scratch_file &operator=(const scratch_file &) = delete;

  const std::string &path() const { return path_; }
  const char *c_str() const { return path_.c_str(); }
  // Replaces the contents with BYTES.
  void write(const std::string &bytes) const {
    if (!write_file(path_, bytes)) std::abort();
  }

 private:
  std::string path_;
};

// Sets or clears the immutable attribute of the file at PATH (what chattr +i
// does): not even the super-user may then open it for writing. False when
// the file system does not support it.
inline bool set_immutable(const std::string &path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Runs CHECK in a child process; it returns an empty string on success or a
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

}  // namespace vek_test

#endif
