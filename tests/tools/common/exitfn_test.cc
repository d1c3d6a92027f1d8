#include "tools/common/exitfn.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/basic.h"

namespace {

int g_order[100];
int g_ran;

template <int N>
void record() { g_order[g_ran++] = N; }

// Forty registrations fill the static block and spill into a second one;
// util_exit runs them newest first, across the block boundary.
TEST(ExitFunctions, RunNewestFirstAcrossBlocks) {
  EXPECT_EXIT(
      {
        g_ran = 0;
        [&]<int... I>(std::integer_sequence<int, I...>) {
          (register_exit_function(record<I>), ...);
        }(std::make_integer_sequence<int, 40>{});
        util_exit_hook = [](int) {
          run_exit_functions(0);
          bool ok = g_ran == 40;
          for (int i = 0; i < 40 && ok; ++i) ok = g_order[i] == 39 - i;
          std::fputs(ok ? "order ok" : "order wrong", stderr);
        };
        util_exit(3);
      },
      testing::ExitedWithCode(3), "order ok");
}

TEST(ExitFunctions, FirstRegistrationInstallsHook) {
  EXPECT_EXIT(
      {
        register_exit_function([] { std::fputs("cleanup ran", stderr); });
        util_exit(0);
      },
      testing::ExitedWithCode(0), "cleanup ran");
}

}  // namespace
