// Test support: what code writes straight to standard error (not through
// the library's error hook) while a guard lives.
#ifndef VEK_TESTS_SUPPORT_STDERR_CAPTURE_H
#define VEK_TESTS_SUPPORT_STDERR_CAPTURE_H

#include <gtest/gtest.h>

#include <string>

namespace vek_test {

// Captures standard error from construction until text() is first called
// (or the guard ends); text() gives the same capture on later calls.
class stderr_capture {
 public:
  stderr_capture() { testing::internal::CaptureStderr(); }
  ~stderr_capture() { (void)text(); }
  stderr_capture(const stderr_capture &) = delete;
  stderr_capture &operator=(const stderr_capture &) = delete;

  const std::string &text() {
    if (active_) {
      captured_ = testing::internal::GetCapturedStderr();
      active_ = false;
    }
    return captured_;
  }

 private:
  bool active_ = true;
  std::string captured_;
};

}  // namespace vek_test

#endif
