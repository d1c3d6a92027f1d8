// Rows written into a stdio stream's own buffer: fully buffered streams take
// them in place; line-buffered and unbuffered ones, whose write end lies at
// or below the write pointer, take every row through stdio, so nothing is
// written past the buffer and a newline still flushes.
#include "util/streamroom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

struct stream_case {
  const char *name;
  int mode;
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class StreamRoom : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamRoom, RowsArriveWholeAndStayInTheBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  // A small buffer with a guard after it: a row written past the buffer's
  // end shows in the guard.
  struct {
    char buffer[64];
    char guard[512];
  } area;
  std::memset(area.guard, 'g', sizeof area.guard);
  ASSERT_EQ(setvbuf(out, GetParam().mode == _IONBF ? nullptr : area.buffer, GetParam().mode, sizeof area.buffer), 0);

  std::string expected;
  fwrite_unlocked("abc", 1, 3, out);
  expected += "abc";
  const std::string row(40, 'x');
  for (int i = 0; i < 20; ++i) {
    util_stream_put(out, row.data(), row.size());
    expected += row;
  }
  util_stream_put(out, "\n", 1);
  expected += "\n";
  // A line-buffered stream has flushed at the newline by itself.
  if (GetParam().mode != _IOLBF) fflush(out);
  // Whatever the stream has written is in the pipe already.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::string got(expected.size() + 16, '\0');
  size_t have = 0;
  for (ssize_t n; (n = read(fds[0], &got[have], got.size() - have)) > 0;) have += (size_t)n;
  got.resize(have);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(sizeof area.guard, 'g'));
  fclose(out);
  close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamRoom,
                         ::testing::Values(stream_case{"full", _IOFBF}, stream_case{"line", _IOLBF},
                                           stream_case{"none", _IONBF}),
                         [](const ::testing::TestParamInfo<stream_case> &i) { return std::string(i.param.name); });

}  // namespace
