// Error texts, the diagnostic queues and their iterator, soft assertions,
// the interface version, dictionary options, the debug switch (in a fresh
// process each) and the file helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"
#include "tests/support/commands.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"

namespace {

using ctf_test::drain;
using ctf_test::fixture;
using ctf_test::opened;

TEST(CtfErrors, Texts) {
  EXPECT_STREQ(ctf_error_text(ECTF_FMT), "File is not in CTF or ELF format.");
  EXPECT_STREQ(ctf_error_text(ECTF_CORRUPT), "File data structure corruption detected.");
  EXPECT_STREQ(ctf_error_text(ECTF_NEXT_END), "End of iteration.");
  EXPECT_STREQ(ctf_error_text(ECTF_NONAME), "Type name must not be empty.");
  EXPECT_STREQ(ctf_error_text(ECTF_BADFLAG), "Invalid CTF dict flag specified.");
  // System error codes are passed on to strerror, so one function serves both kinds of code.
  EXPECT_STREQ(ctf_error_text(ENOMEM), std::strerror(ENOMEM));
  // Texts of unknown codes live in one buffer of the C library: copy them.
  std::string unknown = ctf_error_text(1060);
  EXPECT_EQ(unknown, std::string(std::strerror(1060)));
  unknown = ctf_error_text(999);
  EXPECT_EQ(unknown, std::string(std::strerror(999)));
  // Every code has its own text.
  for (int a = ECTF_BASE; a < ECTF_BASE + ECTF_NERR; ++a)
    for (int b = a + 1; b < ECTF_BASE + ECTF_NERR; ++b) EXPECT_STRNE(ctf_error_text(a), ctf_error_text(b));
}

TEST(CtfErrors, DiagnosticsComeOutOldestFirst) {
  opened o(fixture("int"));
  ASSERT_NE(o.dict, nullptr);
  // The second argument marks a warning and the third is an error code. The code given with the
  // second message does not show up in its text, which comes back exactly as formatted.
  ctf_queue_diagnostic(o.dict, 1, 0, "first %s", "one");
  ctf_queue_diagnostic(o.dict, 0, ECTF_CORRUPT, "second");
  ctf_iter_state *it = nullptr;
  int warning = -1;
  char *m = ctf_next_diagnostic(o.dict, &it, &warning, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m, "first one");
  EXPECT_EQ(warning, 1);
  std::free(m);
  m = ctf_next_diagnostic(o.dict, &it, &warning, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m, "second");
  EXPECT_EQ(warning, 0);
  std::free(m);
  int err = 0;
  // The end of the queue also returns null, so the error is what tells it from a failure. The
  // iterator has been released and reset by then, and the call after this one starts a new walk.
  // That walk finds nothing, because reading a message takes it off the queue.
  EXPECT_EQ(ctf_next_diagnostic(o.dict, &it, nullptr, &err), nullptr);
  EXPECT_EQ(err, ECTF_NEXT_END);
  EXPECT_EQ(it, nullptr);
  // Without an out-parameter the error goes to the dictionary.
  EXPECT_EQ(ctf_next_diagnostic(o.dict, &it, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
}

TEST(CtfErrors, DiagnosticIteratorsBelongToOneQueue) {
  opened a(fixture("int")), b(fixture("int"));
  ctf_queue_diagnostic(a.dict, 0, 0, "x");
  ctf_queue_diagnostic(a.dict, 0, 0, "y");
  ctf_iter_state *it = nullptr;
  // Reads only the first of the two messages: a walk that reached its end would leave no iterator
  // to misuse.
  std::free(ctf_next_diagnostic(a.dict, &it, nullptr, nullptr));
  int err = 0;
  // The iterator is checked before the queue is looked at: b has no messages, yet the error is not
  // the end of iteration. A refused iterator stays with the caller, who has to free it.
  EXPECT_EQ(ctf_next_diagnostic(b.dict, &it, nullptr, &err), nullptr);
  EXPECT_EQ(err, ECTF_NEXT_WRONGFP);
  ctf_iter_free(it);

  ctf_dynset *s = ctf_dynset_new(oahash_ptr_hash_cb, oahash_ptr_equal_cb, nullptr);
  ctf_dynset_add(s, &err);
  it = nullptr;
  ASSERT_EQ(ctf_dynset_step(s, &it, nullptr), 0);
  // The message "y" is still queued in a, so null can only come from the check of the iterator,
  // which was started by a walk over a set.
  EXPECT_EQ(ctf_next_diagnostic(a.dict, &it, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(a.dict), ECTF_NEXT_WRONGFUN);
  ctf_iter_free(it);
  ctf_dynset_free(s);
}

TEST(CtfErrors, SoftAssertion) {
  opened o(fixture("int"));
  // The assertion does not abort: it yields the truth value, sets the error and queues a message
  // with the source text of the condition, so callers must test the result and back out
  // themselves.
  EXPECT_FALSE(ctf_assert(o.dict, 1 + 1 == 3));
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_INTERNAL);
  std::vector<std::string> got = drain(o.dict);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(": libkorb assertion failed: 1 + 1 == 3"), std::string::npos) << got[0];
  EXPECT_TRUE(ctf_assert(o.dict, true));
}

TEST(CtfErrors, InterfaceVersion) {
  // 0 asks for the current version without changing it. A positive version that is not supported
  // and a negative one fail with different errno values, and neither changes the answer of the
  // last call.
  EXPECT_EQ(ctf_version(0), 4);
  errno = 0;
  EXPECT_EQ(ctf_version(3), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(ctf_version(-1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ctf_version(4), 4);
  EXPECT_EQ(ctf_version(0), 4);
}

TEST(CtfErrors, DictOptions) {
  opened o(fixture("int"));
  // Both a bad value and an unknown option are refused, and the option still reads 0 afterwards.
  EXPECT_EQ(ctf_set_dict_option(o.dict, CTF_NO_DUPLICATE_ENUMERATORS, 2), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_BADFLAG);
  EXPECT_EQ(ctf_set_dict_option(o.dict, 2, 1), -1);
  EXPECT_EQ(ctf_get_dict_option(o.dict, CTF_NO_DUPLICATE_ENUMERATORS), 0);
  EXPECT_EQ(ctf_set_dict_option(o.dict, CTF_NO_DUPLICATE_ENUMERATORS, 1), 0);
  EXPECT_EQ(ctf_get_dict_option(o.dict, CTF_NO_DUPLICATE_ENUMERATORS), 1);
  // The option is kept as a bit of ctf_flags, under a constant of its own.
  EXPECT_TRUE(o.dict->ctf_flags & LCTF_NO_DUPLICATE_ENUMERATORS);
  EXPECT_EQ(ctf_get_dict_option(o.dict, 5), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_BADFLAG);
}

struct debug_case {
  const char *name;
  // Pasted as arguments of the env command, so it can set a variable or, with -u, remove one.
  const char *env;  // the environment change before the program
  bool prints;
};

void PrintTo(const debug_case &c, std::ostream *os) { *os << c.name; }

class CtfDebugSwitch : public testing::TestWithParam<debug_case> {};

TEST_P(CtfDebugSwitch, IsReadOnceFromTheEnvironment) {
  std::string cmd = std::string("env ") + GetParam().env + " " VEK_BINARY_DIR "/bin/ctf_probe " +
                    vek_test::fixture_path("ctf", "int.ctf") + " 2>&1";
  // Debug output may go to stderr, so the command merges both streams. The type count shows that
  // the program did its work; without that check, a program that failed to start would pass the
  // "unset" case.
  std::string out = vek_test::run(cmd);
  EXPECT_NE(out.find("1 types"), std::string::npos) << out;
  bool has = out.find("libkorb DEBUG: ctf_bufopen: magic=0xdff2 version=4\n") != std::string::npos;
  EXPECT_EQ(has, GetParam().prints) << out;
  EXPECT_EQ(out.find("libkorb DEBUG") != std::string::npos, GetParam().prints) << out;
}

// Being set is what counts: a variable without a value still turns the output on.
INSTANTIATE_TEST_SUITE_P(Ctf, CtfDebugSwitch,
                         testing::Values(debug_case{"set_empty", "LIBKORB_DEBUG=", true},
                                         debug_case{"unset", "-u LIBKORB_DEBUG", false}),
                         [](const testing::TestParamInfo<debug_case> &i) { return std::string(i.param.name); });

TEST(CtfFiles, ReadFullyAndMap) {
  const char text[] = "0123456789";
  vek_test::scratch_file file(text);
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  // The length comes before the offset: 4 bytes from offset 3 are "3456".
  EXPECT_EQ(ctf_read_fully_at(fd, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // A read past the end is no error but returns the short count: from offset 8 of 10 bytes, 2 are
  // left.
  EXPECT_EQ(ctf_read_fully_at(fd, buf, 16, 8), 2);
  EXPECT_EQ(ctf_read_fully_at(fd, buf, 0, 0), 0);
  EXPECT_EQ(ctf_read_fully_at(-1, buf, 4, 0), -1);
  // Here the order is length, offset, descriptor. Unmapping needs the length again, since the
  // pointer does not carry it.
  void *m = ctf_map_file_range(10, 0, fd);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, text, 10), 0);
  ctf_unmap_file_range(m, 10);
  close(fd);
}

}  // namespace
