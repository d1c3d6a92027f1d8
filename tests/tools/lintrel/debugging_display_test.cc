// lintrel -g over stabs whose model cannot be printed: types nested deeper
// than the write walk follows fail the print, with the warning and status 1,
// and the dumper goes on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/commands.h"
#include "tests/support/objects.h"

namespace {

TEST(DebuggingDisplay, AFailedPrintWarnsAndSetsTheStatus) {
  const std::string deep = vek_test::fixture_path("debugmodel", "stab-deep.o");
  auto r = vek_test::run_program({"lintrel", "-g", deep});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "debug_write_type: debugging information nested too deeply\nlintrel: " + deep +
                       ": printing debugging information failed\n");
  // What was printed before the failure stays.
  EXPECT_NE(r.out.find("\nint g /* 0x1000 */;\n"), std::string::npos);
}

}  // namespace
