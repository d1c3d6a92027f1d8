// Test support: a scratch directory for files a test writes, removed with
// everything in it when the test ends.
#ifndef VEK_TESTS_SUPPORT_SCRATCH_H
#define VEK_TESTS_SUPPORT_SCRATCH_H

#include <cstdlib>
#include <string>

namespace vek_test {

struct scratch_dir {
  std::string path;
  scratch_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vek-test-XXXXXX";
    if (mkdtemp(templ.data())) path = templ;
  }
  ~scratch_dir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  bool ok() const { return !path.empty(); }
  // NAME inside the directory.
  std::string file(const std::string &name) const { return path + "/" + name; }
};

}  // namespace vek_test

#endif
