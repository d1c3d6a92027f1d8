// The internal-error report: the installed names, the form without a
// function, the end hook, and the plain report when nothing is installed.
#include "util/internal-abort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

const char *test_program_name() { return "prog"; }

// A null end hook leaves the ending to the report itself, which the tests see as exit status 1.
const util_internal_abort_source k_test_source = {
    .program_name = test_program_name,
    .version_text = "(Test) 1.0",
    .end = nullptr,
};

const util_internal_abort_source k_aborting_source = {
    .program_name = test_program_name,
    .version_text = "(Test) 1.0",
    .end = std::abort,
};

TEST(InternalAbort, ReportsThroughInstalledSource) {
  // The statement runs in a child process, so the source installed there does not reach the parent
  // or the other tests.
  EXPECT_EXIT(
      {
        util_internal_abort_install(&k_test_source);
        util_internal_abort("here.c", 7, "f");
      },
      testing::ExitedWithCode(1),
      "^prog: VEK \\(Test\\) 1.0 internal error, aborting at here.c:7 in f\nPlease report this bug.\n$");
  // Without a function the newline must follow the 7 directly, with no " in " between.
  EXPECT_EXIT(
      {
        util_internal_abort_install(&k_test_source);
        util_internal_abort("here.c", 7, nullptr);
      },
      testing::ExitedWithCode(1),
      "^prog: VEK \\(Test\\) 1.0 internal error, aborting at here.c:7\nPlease report this bug.\n$");
}

TEST(InternalAbort, MacroNamesTheCaller) {
  // The line is matched as digits so that edits to this file cannot break the pattern; TestBody is
  // the method gtest gives a test's body.
  EXPECT_EXIT(
      {
        util_internal_abort_install(&k_test_source);
        UTIL_INTERNAL_ABORT();
      },
      testing::ExitedWithCode(1), "internal_abort_test.cc:[0-9]+ in TestBody\nPlease report this bug.\n$");
}

// The end hook runs after the report; one that ends the process itself
// decides how.
TEST(InternalAbort, EndHookRunsLast) {
  // The source is passed straight in, with nothing installed; abort ends the child by a signal,
  // not an exit status.
  EXPECT_EXIT(util_internal_abort_report(&k_aborting_source, "here.c", 7, "f"), testing::KilledBySignal(SIGABRT),
              "^prog: VEK \\(Test\\) 1.0 internal error, aborting at here.c:7 in f\nPlease report this bug.\n$");
}

TEST(InternalAbort, NullSourceRestoresPlainReport) {
  // Installing null after a source must undo it: the name falls back to VEK and the version text
  // is gone.
  EXPECT_EXIT(
      {
        util_internal_abort_install(&k_test_source);
        util_internal_abort_install(nullptr);
        util_internal_abort("here.c", 7, "f");
      },
      testing::ExitedWithCode(1), "^VEK: VEK +internal error, aborting at here.c:7 in f\n");
}

}  // namespace
