// The per-file driver against stub targets: an ambiguous file reports the
// candidates, an unrecognised one the library message; both set status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"

namespace {

vek_cleanup_fn accept_everything(vek *) { return _vek_no_cleanup; }

TEST(Driver, AmbiguousFileListsTheCandidates) {
  // The first target of a list is the default, which wins a tie; it refuses.
  static const vek_format_vector first = stub_vector("first", 1);
  static const vek_format_vector a = stub_vector("stub-a", 1, accept_everything);
  static const vek_format_vector b = stub_vector("stub-b", 1, accept_everything);
  static const vek_format_vector *const list[] = {&first, &a, &b, nullptr};
  stub_target_list guard(list);
  tool_set_program_name("lintrel");
  vek_test::scratch_file file("some bytes\n");
  dump_exit_status = 0;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  dump_file(file.c_str(), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "lintrel: " + file.path() + ": file format is ambiguous\nlintrel: Matching formats: stub-a stub-b\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(dump_exit_status, 1);
  dump_exit_status = 0;
}

TEST(Driver, UnrecognisedFile) {
  static const vek_format_vector a = stub_vector("stub-a", 1);
  static const vek_format_vector *const list[] = {&a, nullptr};
  stub_target_list guard(list);
  tool_set_program_name("lintrel");
  vek_test::scratch_file file("some bytes\n");
  dump_exit_status = 0;
  testing::internal::CaptureStderr();
  dump_file(file.c_str(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lintrel: " + file.path() + ": file format not recognized\n");
  EXPECT_EQ(dump_exit_status, 1);
  dump_exit_status = 0;
}

}  // namespace
