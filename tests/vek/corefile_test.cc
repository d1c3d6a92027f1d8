// Core-file queries on handles that are not cores: the kind checks and the
// generic comparison of program names.
#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/corefile.h"
#include "vek/format.h"

namespace {

struct CoreFileTest : testing::Test {
  vek_format_vector stub = stub_text_object_vector("stub-obj", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek *h = nullptr;

  void SetUp() override {
    vek_thread_reset();
    vek_test::scratch_file file("STUBOBJ\nG x\n");
    h = vek_open_read(file.c_str(), "stub-obj");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  }
  void TearDown() override {
    if (h) vek_close_handle(h);
  }
};

TEST_F(CoreFileTest, CoreQueriesOnAnObject) {
  EXPECT_EQ(vek_core_signal(h), 0);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_thread_reset();
  EXPECT_EQ(vek_core_pid(h), 0);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_EQ(vek_core_command_line(h), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  vek_thread_reset();
  EXPECT_FALSE(vek_core_matches_executable(h, h));
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  // The generic comparison counts what it cannot know as a match.
  EXPECT_TRUE(_vek_core_program_name_matches(nullptr, h));
  vek_thread_reset();
  EXPECT_TRUE(_vek_core_program_name_matches(h, h));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

// A core handle whose command line the test sets, for the generic
// comparison.
const char *g_command = nullptr;

TEST_F(CoreFileTest, GenericNameComparison) {
  vek_format_vector core_vector = stub;
  core_vector.core_command_line = [](vek *) { return g_command; };
  vek *core = _vek_handle_alloc();
  ASSERT_NE(core, nullptr);
  core->target = &core_vector;
  core->format = VEK_FORMAT_CORE;
  vek *exe = _vek_handle_alloc();
  ASSERT_NE(exe, nullptr);
  exe->target = &stub;
  exe->format = VEK_FORMAT_OBJECT;
  vek_set_handle_filename(exe, "build/prog");
  struct row {
    const char *command;
    bool match;
  } rows[] = {{"/usr/bin/prog", true}, {"prog -v", false}, {nullptr, true}, {"other", false}, {"prog", true}};
  for (const row &r : rows) {
    g_command = r.command;
    EXPECT_EQ(_vek_core_program_name_matches(core, exe), r.match) << (r.command ? r.command : "(none)");
  }
  // Swapped handles: refused before any slot runs.
  g_command = "prog";
  EXPECT_FALSE(vek_core_matches_executable(exe, core));
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
  _vek_handle_delete(core);
  _vek_handle_delete(exe);
}

}  // namespace
