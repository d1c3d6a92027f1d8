// Reads that run into the end of a file, on each of the three i/o
// instances: the count that was there comes back; the memory and file
// instances say "file truncated", a caller's callback answers for itself.
// A file being written that cannot reach a position is too large.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/libvek.h"

namespace {

struct IoTest : testing::Test {
  vek_format_vector stub = stub_vector("elf64-x86-64", 1);
  const vek_format_vector *list[2] = {&stub, nullptr};
  stub_target_list guard{list};
  vek_test::scratch_file path{"0123456789"};
  vek *file = nullptr;

  void SetUp() override {
    file = vek_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { vek_close_without_write(file); }
  // Reads 8 bytes at offset 6 of a 10-byte file.
  static void read_across_end(vek *h, bool says_truncated) {
    vek_thread_reset();
    char buf[8] = {};
    ASSERT_EQ(vek_io_seek(h, 6, SEEK_SET), 0);
    EXPECT_EQ(vek_io_read(buf, 8, h), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(vek_io_tell(h), 10);
    if (says_truncated) {
      EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
      EXPECT_STREQ(vek_error_message(vek_last_error()), "file truncated");
    }
  }
};

TEST_F(IoTest, FileInstance) { read_across_end(file, true); }

TEST_F(IoTest, MemoryInstance) {
  vek *m = vek_new_blank_handle("mem", file);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(vek_make_memory_output(m));
  ASSERT_EQ(vek_io_write("0123456789", 10, m), 10);
  m->direction = VEK_OPEN_READ;
  read_across_end(m, true);
  vek_close_without_write(m);
}

void *open_text(vek *, void *arg) { return arg; }

int64_t read_text(vek *, void *s, void *buf, int64_t n, int64_t pos) {
  int64_t len = (int64_t)std::strlen(static_cast<const char *>(s));
  if (pos >= len) return 0;
  if (n > len - pos) n = len - pos;
  std::memcpy(buf, static_cast<const char *>(s) + pos, (size_t)n);
  return n;
}

TEST_F(IoTest, CallbackInstance) {
  static const char data[] = "0123456789";
  vek *h = vek_open_with_callbacks("cb", nullptr, open_text, (void *)data, read_text, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  read_across_end(h, false);
  vek_close_without_write(h);
}

// A handle gives its pool back when it drops its cached memory (as the
// archive writer has every member do once its symbols are read) and is read
// on afterwards: its callbacks live on.
TEST_F(IoTest, CallbackInstanceOutlivesItsPool) {
  static const char data[] = "0123456789";
  vek *h = vek_open_with_callbacks("cb", nullptr, open_text, (void *)data, read_text, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(vek_pool_alloc(h, 64), nullptr);
  ASSERT_TRUE(_vek_release_cached_memory(h));
  read_across_end(h, false);
  vek_close_without_write(h);
}

// A position past the largest file the file system holds, in a file being
// written: the file is too large, not cut short.
TEST_F(IoTest, PositionPastTheLargestFile) {
  vek_test::scratch_file written{""};
  vek *out = vek_open_write(written.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  vek_thread_reset();
  errno = 0;
  if (vek_io_seek(out, INT64_MAX - 1, SEEK_SET) == 0) {
    vek_close_without_write(out);
    GTEST_SKIP() << "this file system holds files of any length";
  }
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  EXPECT_EQ(errno, EFBIG);
  vek_close_without_write(out);
}

}  // namespace
