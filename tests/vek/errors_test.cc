// The error state, the library printf and message capture.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/messages.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"

namespace {

using vek_test::g_messages;

// Formats through the library printf as the error handler would.
template <typename... A>
std::string lib_printf(const char *format, A... args) {
  // The capture guard lives in the inner block, so it covers this one report; the text is copied
  // out while the guard is still in place.
  std::string s;
  {
    vek_test::message_guard capture;
    _vek_report_error(format, args...);
    s = g_messages;
  }
  // The handler ends a report with a newline. One is stripped so that expected strings can leave
  // it out; a format with its own trailing newline keeps that one.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(Errors, MessageTable) {
  // The index is the numeric error code, so the strings must stay in enum order. The loop is
  // bounded by the enum and not by this array: a code added up to VEK_ERR_CANNOT_HANDLE needs an
  // entry here, or the loop reads past the end. A nullptr entry is skipped.
  const char *expected[] = {
      "no error", nullptr, "invalid vek target", "file in wrong format",
      "archive object file in wrong format", "invalid operation", "memory exhausted", "no symbols",
      "archive has no index; run sorvet to add one", "no more archived files", "malformed archive",
      "DSO missing from command line", "file format not recognized", "file format is ambiguous",
      "section has no contents", "nonrepresentable section on output",
      "symbol needs debug section which does not exist", "bad value", "file truncated", "file too big",
      "sorry, cannot handle this file",
  };
  for (uint32_t c = 0; c <= VEK_ERR_CANNOT_HANDLE; ++c) {
    if (!expected[c]) continue;
    EXPECT_STREQ(vek_error_message((vek_error_code)c), expected[c]) << c;
  }
  // The system call message follows errno at the time of the call, so errno is set just before it.
  errno = ENOENT;
  EXPECT_STREQ(vek_error_message(VEK_ERR_SYSTEM_CALL), std::strerror(ENOENT));
  EXPECT_STREQ(vek_error_message(VEK_ERR_INVALID_CODE), "#<invalid error code>");
  EXPECT_STREQ(vek_error_message((vek_error_code)40), "#<invalid error code>");
}

TEST(Errors, InputErrorNamesTheFile) {
  vek member{};
  member.file_name = "b.o";
  // The call stores two things: the last error becomes VEK_ERR_ON_INPUT, and the file and the
  // underlying code are kept to build its message.
  vek_set_input_error(&member, VEK_ERR_TRUNCATED);
  EXPECT_EQ(vek_last_error(), VEK_ERR_ON_INPUT);
  EXPECT_STREQ(vek_error_message(VEK_ERR_ON_INPUT), "error reading b.o: file truncated");
  vek_thread_reset();
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);
}

TEST(Errors, SetErrorRejectsInternalCodes) {
  // VEK_ERR_ON_INPUT needs a file to name, and vek_set_error takes none. EXPECT_EXIT runs the call
  // in a child process and matches its stderr as a regular expression, hence the escaped
  // parentheses.
  EXPECT_EXIT(vek_set_error(VEK_ERR_ON_INPUT), testing::ExitedWithCode(1),
              "VEK \\(Pellam Zantri\\) 2.44 internal error, aborting at .*Please report this bug.\n");
}

// An installed end replaces _exit(1) after the report (a fuzz target
// installs abort so that the fuzzer keeps the input); the library's
// set-up restores _exit(1).
TEST(Errors, InternalErrorEndsAsInstalled) {
  // The hook is installed inside the child process, so the test process keeps its own setting.
  EXPECT_EXIT(
      {
        vek_install_internal_error_end(std::abort);
        _vek_internal_abort("here.c", 7, "f");
      },
      testing::KilledBySignal(SIGABRT), "internal error, aborting at here.c:7 in f\nPlease report this bug.\n");
  EXPECT_EXIT(
      {
        vek_install_internal_error_end(std::abort);
        vek_library_init();
        _vek_internal_abort("here.c", 7, "f");
      },
      testing::ExitedWithCode(1), "internal error, aborting at here.c:7 in f");
}

TEST(Errors, ShowErrorPrefixes) {
  vek_set_error(VEK_ERR_BAD_VALUE);
  testing::internal::CaptureStderr();
  vek_show_error("prog");
  vek_show_error("");
  vek_show_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: bad value\nbad value\nbad value\n");
}

TEST(Errors, LibraryInitResetsAndReturnsAbi) {
  vek_set_error(VEK_ERR_BAD_VALUE);
  EXPECT_EQ(vek_library_init(), 272);
  EXPECT_EQ(vek_last_error(), VEK_ERR_NONE);
}

TEST(Doprnt, FilesSectionsAndNumberedArguments) {
  vek archive{};
  archive.file_name = "lib.a";
  vek member{};
  member.file_name = "b.o";
  member.parent_archive = &archive;
  EXPECT_EQ(lib_printf("%pB: bad", &member), "lib.a(b.o): bad");
  // A regular archive member prints as archive(member). In a thin archive the member's own name is
  // printed alone, though parent_archive is still set.
  archive.is_thin_archive = 1;
  member.file_name = "dir/b.o";
  EXPECT_EQ(lib_printf("%pB", &member), "dir/b.o");
  vek_section_record sec{};
  sec.name = ".text";
  EXPECT_EQ(lib_printf("%pB(%pA)", &archive, &sec), "lib.a(.text)");
  // Numbered directives pick arguments by position, so the second argument is printed first.
  EXPECT_EQ(lib_printf("%2$s %1$s", "world", "hello"), "hello world");
  EXPECT_EQ(lib_printf("%#lx %d%% %5.2f|%-4s|", 0x1fUL, 7, 2.5, "ab"), "0x1f 7%  2.50|ab  |");
  // The width -3 comes from the argument list and pads 5 on the left to three columns: the sign is
  // dropped, where the C library would left-justify. The precision 2 cuts "xyz" to "xy".
  EXPECT_EQ(lib_printf("%*d|%.*s", -3, 5, 2, "xyz"), "  5|xy");
  EXPECT_EQ(lib_printf("%lld %hd %c", -5LL, 3, 'z'), "-5 3 z");
}

// A member of an ELF section group is named with the group's signature; the
// group section itself and sections outside groups are not.
TEST(Doprnt, ElfGroupMembersShowTheirSignature) {
  vek_format_vector elf_vec{};
  elf_vec.format_family = VEK_FLAVOUR_ELF;
  vek file{};
  file.file_name = "a.o";
  file.target = &elf_vec;
  vek_elf_section_rec member_rec{}, group_rec{};
  vek_section_record member{}, group{};
  member.name = ".text.f";
  member.owner = &file;
  member.format_data = &member_rec;
  group.name = ".group";
  group.owner = &file;
  group.flags = VEK_SECF_GROUP;
  group.format_data = &group_rec;
  EXPECT_EQ(lib_printf("%pA", &member), ".text.f");
  member_rec.group_name.name = "f";
  // A group of one member links to itself.
  member_rec.next_in_group = &member;
  member_rec.group_section = &group;
  group_rec.next_in_group = &member;
  EXPECT_EQ(lib_printf("%pB(%pA)", &file, &member), "a.o(.text.f[f])");
  // The group section's record links to the member too, but its flags hold VEK_SECF_GROUP, so no
  // signature is added.
  EXPECT_EQ(lib_printf("%pA", &group), ".group");
  // With the same records but another format family, format_data must not be read as an ELF
  // record, and the plain name comes back.
  elf_vec.format_family = VEK_FLAVOUR_UNKNOWN;
  EXPECT_EQ(lib_printf("%pA", &member), ".text.f");
}

TEST(Doprnt, BadDirectivesAreInternalErrors) {
  EXPECT_EXIT(lib_printf("%12$s", "x"), testing::ExitedWithCode(1), "internal error, aborting at");
  EXPECT_EXIT(lib_printf("%q", 1), testing::ExitedWithCode(1), "internal error, aborting at");
  // Argument 1 has no directive here, so nothing in the format gives its type.
  EXPECT_EXIT(lib_printf("%2$s", "x", "y"), testing::ExitedWithCode(1), "internal error, aborting at");
}

TEST(Doprnt, BuiltinHookPrefixesProgramName) {
  vek_library_init();
  vek_set_program_name("lintrel");
  testing::internal::CaptureStderr();
  _vek_report_error("%s: %d", "x", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lintrel: x: 3\n");
  // A null name brings back the default prefix "VEK", which the next report shows.
  vek_set_program_name(nullptr);
  testing::internal::CaptureStderr();
  _vek_assert_failed("section.cc", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VEK: VEK (Pellam Zantri) 2.44 assertion fail section.cc:12\n");
}

TEST(Doprnt, BufferPrinterCutsAndCounts) {
  char buf[8];
  vek_text_buffer b = {buf, sizeof buf};
  EXPECT_EQ(vek_buffer_printf(&b, "%s", "abc"), 3);
  EXPECT_EQ(b.left, 5u);
  // Five bytes are left, so four characters and the terminator fit: "defg". The result is still
  // the full length 7, while left stops at 0 and next at the end of the buffer.
  EXPECT_EQ(vek_buffer_printf(&b, "%s", "defghij"), 7);
  EXPECT_EQ(b.left, 0u);
  EXPECT_EQ(b.next, buf + 8);
  EXPECT_STREQ(buf, "abcdefg");
}

// Captures run per candidate target: at most five messages each; the
// chosen target's messages are printed once the capture ends.
TEST(Capture, PerTargetLimitAndFlush) {
  vek_format_vector t1{}, t2{};
  t1.target_name = "one";
  t2.target_name = "two";
  vek h{};
  h.file_name = "f.o";
  vek_message_capture head = {&h, VEK_CAPTURE_ANY_TARGET, nullptr, nullptr};
  // The returned value is the previous capture state and must be handed back to the restore call.
  // The head is a local, so capture has to end before it goes out of scope.
  void *prev = _vek_begin_message_capture(&head);
  // The file's target at the time of a report decides which target the message is stored under.
  h.target = &t1;
  // Of the seven reports, 0 to 4 are kept and 5 and 6 are dropped.
  for (int i = 0; i < 7; ++i) _vek_report_error("warning %d in %pB", i, &h);
  h.target = &t2;
  _vek_report_error("other");
  _vek_restore_message_capture(prev);

  {
    vek_test::message_guard capture;
    // Only the messages of t1 are printed; "other", stored under t2, is not. The flush also leaves
    // the head empty and unchained.
    _vek_flush_captured_messages(&head, &t1);
  }
  EXPECT_EQ(g_messages,
            "warning 0 in f.o\nwarning 1 in f.o\nwarning 2 in f.o\nwarning 3 in f.o\nwarning 4 in f.o\n");
  EXPECT_EQ(head.messages, nullptr);
  EXPECT_EQ(head.next, nullptr);
}

TEST(Capture, FailedDetectionPrintsSharedMessagesOnce) {
  vek_format_vector t1{}, t2{};
  vek h{};
  h.file_name = "f.o";
  for (bool same : {true, false}) {
    vek_message_capture head = {&h, VEK_CAPTURE_ANY_TARGET, nullptr, nullptr};
    void *prev = _vek_begin_message_capture(&head);
    // A nested capture suppresses its messages.
    void *inner = _vek_begin_message_capture(&head);
    _vek_report_error("dropped");
    _vek_restore_message_capture(inner);
    h.target = &t1;
    _vek_report_error("corrupt header");
    h.target = &t2;
    // No target is chosen in the flush below, so messages are printed only if the targets agree:
    // two equal "corrupt header" texts give one line, differing texts give none.
    _vek_report_error(same ? "corrupt header" : "something else");
    _vek_restore_message_capture(prev);
    {
      vek_test::message_guard capture;
      _vek_flush_captured_messages(&head, VEK_CAPTURE_ANY_TARGET);
    }
    EXPECT_EQ(g_messages, same ? "corrupt header\n" : "") << same;
  }
}

TEST(Locks, HooksInstalledOnce) {
  EXPECT_FALSE(vek_set_lock_hooks(nullptr, nullptr, nullptr));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  EXPECT_FALSE(_vek_locking_active());
  // With no locking active, enter and leave still report success, so callers need not check for
  // hooks first.
  EXPECT_TRUE(_vek_enter_lock());
  EXPECT_TRUE(_vek_leave_lock());
}

}  // namespace
