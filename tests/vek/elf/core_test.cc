// ELF core files: recognition of synthetic cores of every note layout the
// readers know (and of damaged ones), the x86 status and process
// information hooks, the note writers read back through the note parser,
// images built from another process's memory, and a core the kernel dumps
// for a crashing program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/commands.h"
#include "tests/support/scratch.h"
#include "vek/corefile.h"
#include "vek/elf/elf-core.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86.h"

namespace {

using vek_test::fixture_path;
using vek_test::handle_ptr;
using vek_test::open_core;

std::string core_path(const std::string &name) { return fixture_path("core", name + ".core"); }

// An absent section, a section of size zero and a failed read all give the same empty vector, so
// callers have to check for emptiness before they index the result.
std::vector<unsigned char> contents(vek *h, const char *section) {
  vek_section_record *s = vek_lookup_section(h, section);
  if (!s) return {};
  std::vector<unsigned char> out(s->size);
  if (!out.empty() && !vek_section_get_bytes(h, s, out.data(), 0, out.size())) return {};
  return out;
}

// ---------------------------------------------------------------------------
// Synthetic cores

struct core_case {
  // Used twice: core_path turns it into the fixture's file name, and the lambda at the end of the
  // instantiation turns it into the test's suffix. It therefore has to be unique in the table and
  // hold only letters, digits and underscores.
  const char *name;
  // When false, the test stops once it has compared the messages, so the fields from sections to
  // starts_with play no part.
  bool opens;
  // Each listed section has to exist with this size and carry contents. Sections beyond the list
  // are not an error here; only section_count notices them.
  std::vector<std::pair<const char *, uint64_t>> sections;  // name and size
  int section_count;                                        // -1: not checked
  // Compared in every core that opens; 0 is an expected value like any other, not a way to skip
  // the check.
  int pid, signal;
  // An empty string differs from null: "cmd_empty" expects a command that is recorded but has no
  // characters.
  const char *command;  // null: none recorded
  const char *program;  // null: not checked
  // Pseudo-section and the descriptor byte it starts with (registers carry
  // the pattern 0x40, 0x41, ...), or null.
  const char *starts_section;
  int starts_with;
  // Null means that opening must produce no message at all, because the expected text then stays
  // empty.
  const char *messages;  // "%s" stands for the file's path
};

// Found by googletest through argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const core_case &c, std::ostream *os) { *os << c.name; }

class SyntheticCores : public testing::TestWithParam<core_case> {};

// Opens one fixture and compares everything the table row states: first whether it opens and what
// it reports, which holds for refused cores too, then the sections, the process values and the
// first register byte.
TEST_P(SyntheticCores, SectionsAndQueries) {
  const core_case &c = GetParam();
  // Set up before the core is opened, since the messages compared below are those that opening it
  // gives.
  vek_test::message_guard messages;
  const std::string path = core_path(c.name);
  handle_ptr h = open_core(path);
  ASSERT_EQ(h != nullptr, c.opens);
  char expected_messages[512] = "";
  // The path is the only argument, so a row's text may use "%s" once or "%1$s" repeatedly. The
  // result has to fit in 511 characters with the path filled in.
  if (c.messages) std::snprintf(expected_messages, sizeof expected_messages, c.messages, path.c_str());
  EXPECT_EQ(vek_test::g_messages, expected_messages);
  if (!h) return;
  for (const auto &[name, size] : c.sections) {
    vek_section_record *s = vek_lookup_section(h.get(), name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->size, size) << name;
    EXPECT_TRUE(s->flags & VEK_SECF_CONTENTS) << name;
  }
  // This is the total, including sections the row does not list: "i386_status" lists two and
  // expects 3, "cmd_empty" lists none and expects 1.
  if (c.section_count >= 0) EXPECT_EQ((int)h->num_sections, c.section_count);
  EXPECT_EQ(vek_core_pid(h.get()), c.pid);
  EXPECT_EQ(vek_core_signal(h.get()), c.signal);
  const char *command = vek_core_command_line(h.get());
  if (c.command) {
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command, c.command);
  } else {
    EXPECT_EQ(command, nullptr);
  }
  if (c.program) EXPECT_STREQ(elf_data(h.get())->core_record->program, c.program);
  if (c.starts_section) {
    std::vector<unsigned char> bytes = contents(h.get(), c.starts_section);
    // Has to stop the test, because bytes[0] is read next and contents returns an empty vector on
    // failure.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.starts_with);
  }
}

const char k_past_end[] = "warning: %s has a segment extending past end of file\n";
// Positional arguments let both lines take the path from the single argument that the test passes
// to snprintf.
const char k_win32[] =
    "%1$s: warning: win32pstatus NOTE_INFO_PROCESS of size 8 bytes is too small\n"
    "%1$s: win32pstatus NOTE_INFO_MODULE of size 20 is too small to contain a name of size 100\n";

// Fields left out of a row are zero or null. A row such as {"align16", false} is thus complete,
// and a missing program simply goes unchecked. A row for a core that opens has to state
// section_count, as a forgotten one would demand 0 sections.
INSTANTIATE_TEST_SUITE_P(
    Notes, SyntheticCores,
    testing::Values(
        // Linux i386: 144-byte status (registers 0x44 at 72, thread at 24).
        core_case{"i386_status", true, {{".reg/55", 0x44}, {".reg", 0x44}}, 3, 55, 6, "p32 x", "p32", ".reg", 0x40},
        // x32 status in an x86-64 core: thread at 24, registers at 72.
        core_case{"x64_x32status", true, {{".reg/77", 0xd8}, {".reg", 0xd8}}, 3, 0, 11, nullptr, nullptr, ".reg",
                  0x40},
        // lwpid 10 then 11: .reg2 stands for the first thread.
        core_case{"x64_threads",
                  true,
                  {{".reg/10", 0xd8}, {".reg/11", 0xd8}, {".reg2/10", 0x200}, {".reg2/11", 0x200}, {".reg2", 0x200}},
                  7, 10, 11, "prog a b", "prog", ".reg2", 0x00},
        core_case{"x64_psinfo132", true, {}, 1, 0, 0, nullptr},
        core_case{"i386_psinfo132", true, {}, 1, 0, 0, nullptr},
        core_case{"cmd_blank1", true, {}, 1, 1, 0, "a b"},
        core_case{"cmd_blank2", true, {}, 1, 1, 0, "a b "},
        core_case{"cmd_blank0", true, {}, 1, 1, 0, "a b"},
        core_case{"cmd_empty", true, {}, 1, 1, 0, ""},
        // The padded "LINUX" name is ignored; the exact one makes the pair.
        core_case{"linux_padded", true, {{".reg-xstate/0", 0x20}, {".reg-xstate", 0x20}}, 3, 0, 0, nullptr},
        core_case{"siginfo_any", true, {{".note.linuxcore.siginfo/0", 0x80}, {".note.linuxcore.siginfo", 0x80}, {".auxv", 0x30}},
                  4, 0, 0, nullptr},
        core_case{"fbsd_status_v2", false},
        core_case{"fbsd_status_short_regs", false},
        // The auxiliary vector of 3 bytes makes nothing; 36 bytes give 32.
        core_case{"fbsd_status64", true, {{".reg/100", 0xb0}, {".reg", 0xb0}, {".auxv", 0x20}}, 4, 0, 6, nullptr,
                  nullptr, ".reg", 0x40},
        core_case{"fbsd_psinfo108", true, {{".reg/7", 0x44}, {".reg", 0x44}}, 3, 0, 6, "fbprog -x", "fbprog"},
        core_case{"netbsd_lwp", true, {{".note.netbsdcore.lwpstatus/3", 0x10}, {".note.netbsdcore.lwpstatus", 0x10}}, 3,
                  0, 0, nullptr},
        core_case{"solaris500", true, {}, 1, 0, 0, nullptr},
        core_case{"solaris432", true, {{".reg/3", 0x4c}, {".reg", 0x4c}}, 3, 4242, 9, nullptr, nullptr, ".reg", 0x40},
        core_case{"win32", true, {{".reg/21", 0x1c}, {".reg", 0x1c}, {".module/00001000", 0}}, 4, 1234, 11, nullptr,
                  nullptr, nullptr, 0, k_win32},
        core_case{"version0", true, {{".reg/2", 0xd8}}, 3, 0, 11, nullptr},
        core_case{"load_past_end", true, {{"load1", 0x100}, {"load2", 0x8000}, {"load3", 0x8000}}, 6, 0, 11, nullptr,
                  nullptr, nullptr, 0, k_past_end},
        core_case{"note_past_end", false},
        core_case{"note_cut", false},
        core_case{"align16", false},
        core_case{"align0", true, {{".reg/2", 0xd8}}, 3, 0, 11, nullptr},
        core_case{"align1", true, {{".reg/2", 0xd8}}, 3, 0, 11, nullptr},
        core_case{"stray", false}),
    [](const testing::TestParamInfo<core_case> &info) { return std::string(info.param.name); });

// 70000 program headers do not fit the 16-bit e_phnum field, whose largest value is 65535, so the
// reader has to get the count from elsewhere in the file.
TEST(CoreFiles, ExtendedProgramHeaderCount) {
  handle_ptr h = open_core(core_path("many_phdrs"));
  ASSERT_TRUE(h);
  EXPECT_EQ(std::strcmp(h->target->target_name, "elf32-x86-64"), 0);
  // The size is in bytes of elf_phdr_rec, the record in memory, and is what a caller must allocate
  // before vek_elf_copy_phdrs fills it.
  ASSERT_EQ(vek_elf_phdr_storage_size(h.get()), (int64_t)(70000 * sizeof(elf_phdr_rec)));
  std::vector<elf_phdr_rec> copy(70000);
  ASSERT_EQ(vek_elf_copy_phdrs(h.get(), copy.data()), 70000);
  EXPECT_EQ(copy[0].p_type, PT_NOTE);
  // Looking at the last record as well as the first shows that the copy covers the whole table and
  // not just a count cut to 16 bits: 70000 modulo 65536 would be 4464.
  EXPECT_EQ(copy[69999].p_type, PT_NULL);
  handle_ptr object = vek_test::open_object(fixture_path("lintrel", "x64.o"));
  ASSERT_TRUE(object);
  // A relocatable object without program headers gives a count of 0, not an error.
  EXPECT_EQ(vek_elf_copy_phdrs(object.get(), copy.data()), 0);
}

// A core file of a machine without a target of its own (AArch64, read by
// "elf64-little") whose one loaded segment holds an executable's ELF header
// and a PT_NOTE with the executable's build-id: the id is found there.
std::vector<unsigned char> generic_core_with_image() {
  // Layout of the 512 bytes: core header at 0, its program header at 0x40, executable header at
  // 0x100, that one's program header at 0x140, note at 0x180. The rest stays zero.
  std::vector<unsigned char> b(0x200);
  // Stores the lowest byte first, whatever the host's byte order: put(18, 183, 2) writes 0xb7 and
  // then 0x00. Nothing checks the range, so AT plus BYTES has to stay within the 0x200 bytes.
  auto put = [&b](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
  };
  // Serves both the core and the executable inside it. e_phoff is 64 in both and counts from the
  // start of the header it belongs to, so the inner program header belongs at 0x100 + 64 = 0x140.
  auto header = [&](size_t at, uint16_t type) {
    // After the magic number come 64-bit class, little-endian data and version 1.
    const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(&b[at], ident, sizeof ident);
    put(at + 16, type, 2);
    put(at + 18, 183, 2);  // EM_AARCH64
    put(at + 20, 1, 4);
    put(at + 32, 64, 8);  // e_phoff
    put(at + 52, 64, 2);  // e_ehsize
    put(at + 54, 56, 2);  // e_phentsize
    put(at + 56, 1, 2);   // e_phnum
  };
  // SIZE goes into both the file size and the memory size, so the segment has no zero-filled tail.
  // The physical address at offset 24 stays 0.
  auto phdr = [&](size_t at, uint32_t type, uint64_t offset, uint64_t vaddr, uint64_t size, uint64_t align) {
    put(at, type, 4);
    put(at + 4, 4, 4);  // PF_R
    put(at + 8, offset, 8);
    put(at + 16, vaddr, 8);
    put(at + 32, size, 8);
    put(at + 40, size, 8);
    put(at + 48, align, 8);
  };
  header(0, 4);  // ET_CORE
  // Covers file bytes 0x100 to 0x1ff, that is exactly up to the end of the buffer, so the segment
  // does not run past the file.
  phdr(64, PT_LOAD, 0x100, 0x400000, 0x100, 0x1000);
  header(0x100, 2);  // the executable's header at the start of the segment
  // The offset 0x80 is relative to the executable, not to the core file: the note lies at 0x100 +
  // 0x80 = 0x180, which is where the bytes are copied below.
  phdr(0x140, PT_NOTE, 0x80, 0x400080, 20, 4);
  // Name size 4, descriptor size 4, type 3 (the GNU build-id), the name "GNU" with its NUL, then
  // the four bytes of the id: 20 bytes, the size given to the PT_NOTE header above.
  const unsigned char note[] = {4, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xde, 0xad, 0xbe, 0xef};
  std::memcpy(&b[0x180], note, sizeof note);
  return b;
}

TEST(CoreFiles, GenericMachineFindsTheImageBuildId) {
  // Declared before the handle and so destroyed after it: the core is released first and its
  // directory afterwards.
  vek_test::scratch_dir dir;
  const std::string path = dir / "aarch64.core";
  ASSERT_TRUE(vek_test::write_file(path, generic_core_with_image()));
  handle_ptr h = open_core(path);
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->target->target_name, "elf64-little");
  // The id is there as soon as the core is open; the test makes no separate call to look for it.
  ASSERT_NE(h->build_id, nullptr);
  ASSERT_EQ(h->build_id->length, 4u);
  EXPECT_EQ(h->build_id->bytes[0], 0xde);
  EXPECT_EQ(h->build_id->bytes[3], 0xef);
}

// A segment that would need bytes past the end fails the probe itself with
// "file truncated" (detection then answers "not recognized").
TEST(CoreFiles, NotesPastTheEndAreTruncated) {
  vek *h = vek_open_read(core_path("note_past_end").c_str(), "elf64-x86-64");
  ASSERT_NE(h, nullptr);
  handle_ptr guard(h);
  // The steps that format detection would take are done by hand here: set the format, go back to
  // the start and call the target's probe. That way the probe's own error is seen instead of the
  // one detection puts in its place.
  h->format = VEK_FORMAT_CORE;
  ASSERT_EQ(vek_io_seek(h, 0, SEEK_SET), 0);
  EXPECT_EQ(h->target->probe[VEK_FORMAT_CORE](h), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_TRUNCATED);
  // The format was only forced for the probe, which refused the file, so it is put back before
  // guard releases the handle.
  h->format = VEK_FORMAT_UNKNOWN;
}

// The QNX thread of one core does not name the registers of the next.
TEST(CoreFiles, QnxThreadIsPerFile) {
  // Read first, so that a thread number kept from this core, 5, would turn up as ".reg/5" in the
  // second one.
  handle_ptr a = open_core(core_path("qnx_a"));
  ASSERT_TRUE(a);
  EXPECT_NE(vek_lookup_section(a.get(), ".reg/5"), nullptr);
  EXPECT_NE(vek_lookup_section(a.get(), ".reg"), nullptr);
  EXPECT_EQ(vek_core_pid(a.get()), 300);
  handle_ptr b = open_core(core_path("qnx_b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(vek_lookup_section(b.get(), ".reg/5"), nullptr);
  // The second core's first registers come out under thread 0, not under the 5 of the core read
  // before it.
  vek_section_record *first = vek_lookup_section(b.get(), ".reg/0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, 0x20u);
  EXPECT_NE(vek_lookup_section(b.get(), ".reg/8"), nullptr);
  EXPECT_NE(vek_lookup_section(b.get(), ".qnx_core_status/8"), nullptr);
}

TEST(CoreFiles, ProgramMatchOnHandlesOfDifferentVectors) {
  handle_ptr core = open_core(core_path("i386_status"));
  handle_ptr exe = vek_test::open_object(fixture_path("lintrel", "static"));
  ASSERT_TRUE(core && exe);
  // Clears any error left by opening the two files, so the code checked below can only come from
  // the comparison.
  vek_set_error(VEK_ERR_NONE);
  EXPECT_FALSE(vek_core_matches_executable(core.get(), exe.get()));
  EXPECT_EQ(vek_last_error(), VEK_ERR_WRONG_FORMAT);
}

// ---------------------------------------------------------------------------
// Notes handed straight to the parser and the x86 hooks

std::vector<char> note_bytes(const char *name, uint32_t namesz, uint32_t type, const std::vector<unsigned char> &desc) {
  // The 12-byte header holds the name size, descriptor size and type in the host's byte order, so
  // these buffers suit little-endian cores on a little-endian host.
  std::vector<char> out(12);
  uint32_t words[3] = {namesz, (uint32_t)desc.size(), type};
  std::memcpy(out.data(), words, 12);
  // NAMESZ may count the terminating NUL, as in ("X", 2), but must not reach beyond it, since
  // exactly that many bytes are read from NAME.
  std::vector<char> n(name, name + namesz);
  // Only the stored bytes are padded; the header keeps the exact size. A name of 2 bytes takes (2
  // + 3) & ~3 = 4.
  n.resize((namesz + 3) & ~3u);
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), desc.begin(), desc.end());
  // Header and padded name already end on a multiple of 4, so rounding the total pads the
  // descriptor alone.
  out.resize((out.size() + 3) & ~size_t{3});
  return out;
}

TEST(CoreNotes, StrayBytesAfterANote) {
  // The table above expects a single section and no process values from this core, which makes it
  // a plain base: the section checked below comes from the buffer.
  handle_ptr h = open_core(core_path("solaris500"));
  ASSERT_TRUE(h);
  std::vector<char> buf = note_bytes("X", 2, NT_SIGINFO, std::vector<unsigned char>(8, 1));
  // Five bytes cannot hold another 12-byte note header, so the parser has to report failure. The
  // section made from the complete note before them nevertheless stays.
  buf.insert(buf.end(), {1, 2, 3, 4, 5});
  EXPECT_FALSE(_vek_elf_parse_note_list(h.get(), buf.data(), buf.size(), 0x1000, 4));
  vek_section_record *s = vek_lookup_section(h.get(), ".note.linuxcore.siginfo");
  ASSERT_NE(s, nullptr);
  // 0x1000 is the file position given for the buffer. The header takes 12 bytes and the padded
  // name 4, so the descriptor starts at 0x1010.
  EXPECT_EQ(s->file_offset, 0x1000u + 12 + 4);
}

// Builds a note record over BUF (owner NAME of NAMESZ bytes).
elf_note_rec make_note(std::vector<char> &name, std::vector<unsigned char> &desc, uint32_t type) {
  // The record only points into NAME and DESC and copies nothing, so both vectors have to outlive
  // it and must not be resized while it is in use.
  elf_note_rec n{};
  n.namesz = name.size();
  n.namedata = name.data();
  n.descsz = desc.size();
  n.descdata = reinterpret_cast<char *>(desc.data());
  // An arbitrary file position; the hook tests do not compare any offset with it.
  n.descpos = 0x2000;
  n.type = type;
  n.alignment = 4;
  return n;
}

struct hook_case {
  const char *name;
  // Selects the hook and also the core whose handle it gets, so that the two fit together.
  bool x86_64;
  bool status;            // the status hook, else the process-information hook
  // Built with an explicit length because the final NUL counts: "FreeBSD" with 8 bytes and with 7
  // bytes are different owners to the hooks.
  std::string owner;      // with its NUL(s)
  size_t size;
  uint32_t version;       // written at offset 0
  uint32_t set_size;      // FreeBSD i386 status: the register-set size at 8
  // Expected return value, and also whether the handle afterwards has a ".reg" section or a
  // command.
  bool result;
};

void PrintTo(const hook_case &c, std::ostream *os) { *os << c.name; }

class X86CoreHooks : public testing::TestWithParam<hook_case> {};

// Calls one hook directly on a hand-made note and checks both its answer and its effect: an
// accepted note has to leave registers or a command behind, a refused one must leave neither.
TEST_P(X86CoreHooks, LayoutBySize) {
  const hook_case &c = GetParam();
  // Neither core yields registers or a command when opened, as its row in the first table states,
  // so whatever is found after the call was made by the hook.
  handle_ptr h = open_core(core_path(c.x86_64 ? "solaris500" : "i386_psinfo132"));
  ASSERT_TRUE(h);
  std::vector<char> name(c.owner.begin(), c.owner.end());
  std::vector<unsigned char> desc(c.size);
  // Each write depends on the size, because the descriptor may be shorter than the field. The
  // 27-byte row gets the version and set size but not the command text, which would end at byte
  // 29.
  if (c.size >= 4) std::memcpy(desc.data(), &c.version, 4);
  if (c.size >= 12) std::memcpy(desc.data() + 8, &c.set_size, 4);
  if (c.size >= 30) std::memcpy(desc.data() + 25, "cmd ", 4);
  elf_note_rec n = make_note(name, desc, c.status ? NT_PRSTATUS : NT_PRPSINFO);
  bool r = c.status ? (c.x86_64 ? elf_x86_64_parse_prstatus_note : elf_i386_parse_prstatus_note)(h.get(), &n)
                    : (c.x86_64 ? elf_x86_64_parse_psinfo_note : elf_i386_parse_psinfo_note)(h.get(), &n);
  EXPECT_EQ(r, c.result);
  const vek_elf_core_info *core = elf_data(h.get())->core_record;
  if (c.status) {
    EXPECT_EQ(vek_lookup_section(h.get(), ".reg") != nullptr, c.result);
  } else {
    // Only the presence of a command is checked; its text may be empty or differ between the
    // layouts.
    EXPECT_EQ(core->command != nullptr, c.result);
  }
}

// Several rows sit on both sides of a limit. In 96 bytes, 68 bytes of registers fit after a
// 28-byte start, and 69 do not; process information is accepted at 106 bytes and refused at 105.
// Without its NUL the FreeBSD name loses its meaning: the same 96 bytes are refused, while 144
// bytes, the size of the Linux i386 status, are accepted.
INSTANTIATE_TEST_SUITE_P(
    Sizes, X86CoreHooks,
    testing::Values(hook_case{"x64_status_296", true, true, std::string("CORE\0", 5), 296, 0, 0, true},
                    hook_case{"x64_status_144", true, true, std::string("CORE\0", 5), 144, 0, 0, false},
                    hook_case{"x64_psinfo_124", true, false, std::string("CORE\0", 5), 124, 0, 0, true},
                    hook_case{"x64_psinfo_128", true, false, std::string("CORE\0", 5), 128, 0, 0, true},
                    hook_case{"x64_psinfo_132", true, false, std::string("CORE\0", 5), 132, 0, 0, false},
                    hook_case{"i386_psinfo_132", false, false, std::string("CORE\0", 5), 132, 0, 0, false},
                    hook_case{"fbsd_status", false, true, std::string("FreeBSD\0", 8), 96, 1, 68, true},
                    hook_case{"fbsd_status_version2", false, true, std::string("FreeBSD\0", 8), 96, 2, 68, false},
                    hook_case{"fbsd_status_27", false, true, std::string("FreeBSD\0", 8), 27, 1, 0, false},
                    hook_case{"fbsd_status_regs_past", false, true, std::string("FreeBSD\0", 8), 96, 1, 69, false},
                    hook_case{"fbsd_name7_is_linux", false, true, std::string("FreeBSD", 7), 96, 1, 68, false},
                    hook_case{"fbsd_name7_144", false, true, std::string("FreeBSD", 7), 144, 1, 68, true},
                    hook_case{"fbsd_psinfo_106", false, false, std::string("FreeBSD\0", 8), 106, 1, 0, true},
                    hook_case{"fbsd_psinfo_105", false, false, std::string("FreeBSD\0", 8), 105, 1, 0, false},
                    hook_case{"fbsd_psinfo_version2", false, false, std::string("FreeBSD\0", 8), 108, 2, 0, false}),
    [](const testing::TestParamInfo<hook_case> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Writers

struct heap_buffer {
  // The block and byte count that the writers extend. A writer may move the block, so its result
  // has to replace data after each successful call. The destructor frees the block, so a
  // heap_buffer must not be copied.
  char *data = nullptr;
  int used = 0;
  ~heap_buffer() { std::free(data); }
};

// Gives a handle with a target but no file behind it, which is enough for the writers. An unknown
// target name shows only as a null target, hence the callers' check of both pointers.
vek *blank_handle(const char *target) {
  vek *h = _vek_handle_alloc();
  if (h) h->target = vek_find_target(target);
  return h;
}

// These handles were allocated directly and never opened, so they go back through
// _vek_handle_delete instead of the deleter of handle_ptr.
struct handle_deleter {
  void operator()(vek *h) const { _vek_handle_delete(h); }
};
using blank_ptr = std::unique_ptr<vek, handle_deleter>;

TEST(CoreWriters, NoteLayout) {
  blank_ptr h(blank_handle("elf64-x86-64"));
  ASSERT_TRUE(h && h->target);
  heap_buffer b;
  const unsigned char desc[5] = {1, 2, 3, 4, 5};
  b.data = vek_elfcore_append_note(h.get(), b.data, &b.used, "CORE", 1, desc, 5);
  ASSERT_NE(b.data, nullptr);
  // The sizes in the header are exact while the data is padded: "CORE" with its NUL counts 5 and
  // takes 8 bytes, and the descriptor of 5 also takes 8, so the note is 12 + 8 + 8 = 28 bytes.
  const unsigned char expected[] = {5, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'C', 'O', 'R', 'E',
                                    0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
  ASSERT_EQ(b.used, (int)sizeof expected);
  EXPECT_EQ(std::memcmp(b.data, expected, sizeof expected), 0);
  b.data = vek_elfcore_append_note(h.get(), b.data, &b.used, nullptr, 7, desc, 2);
  // A null name takes no bytes at all, not even for a NUL: 12 for the header plus 2 bytes of
  // descriptor padded to 4 make 16.
  ASSERT_EQ(b.used, 28 + 16);
  uint32_t namesz;
  std::memcpy(&namesz, b.data + 28, 4);
  EXPECT_EQ(namesz, 0u);

  // Refusals leave the block and the counter as they were.
  char *before = b.data;
  // The null results are only compared and never stored in b.data, since the block is still owned
  // here and storing null would lose it.
  EXPECT_EQ(vek_elfcore_append_note(h.get(), b.data, &b.used, "CORE", 1, desc, -1), nullptr);
  // A separate counter close to the limit of int: the 28 bytes of this note would take it past
  // INT32_MAX, so the writer has to refuse before it adds.
  int big = INT32_MAX - 20;
  EXPECT_EQ(vek_elfcore_append_note(h.get(), b.data, &big, "CORE", 1, desc, 5), nullptr);
  EXPECT_EQ(big, INT32_MAX - 20);
  EXPECT_EQ(vek_elfcore_append_register_note(h.get(), b.data, &b.used, ".reg-unknown", desc, 5), nullptr);
  EXPECT_EQ(b.used, 44);
  // A further append to the old block shows that it is still allocated after the three refusals.
  b.data = vek_elfcore_append_note(h.get(), before, &b.used, "X", 1, desc, 1);
  EXPECT_NE(b.data, nullptr);

  // Without a backend writer the status writers free the buffer.
  char *doomed = static_cast<char *>(std::malloc(16));
  // Unlike the refusals above, a failure here consumes the block, so the test must not free it.
  int used = 16;
  EXPECT_EQ(vek_elfcore_append_prstatus(h.get(), doomed, &used, 1, 11, desc), nullptr);
  // The first call has already freed its block, so the second needs one of its own.
  doomed = static_cast<char *>(std::malloc(16));
  EXPECT_EQ(vek_elfcore_append_prpsinfo(h.get(), doomed, &used, "a", "a b"), nullptr);
}

TEST(CoreWriters, XstateOwnerFollowsTheTarget) {
  for (const vek_format_vector *target : {&elf64_x86_64_vec, &elf64_x86_64_freebsd_vec}) {
    blank_ptr h(_vek_handle_alloc());
    ASSERT_TRUE(h);
    h->target = target;
    heap_buffer b;
    const unsigned char desc[4] = {};
    b.data = vek_elfcore_append_xstate(h.get(), b.data, &b.used, desc, 4);
    ASSERT_NE(b.data, nullptr);
    bool freebsd = target == &elf64_x86_64_freebsd_vec;
    // The name follows the 12-byte header, and its stored NUL ends the comparison. The type at
    // offset 8 has to be the same for both owners.
    EXPECT_STREQ(b.data + 12, freebsd ? "FreeBSD" : "LINUX");
    uint32_t type;
    std::memcpy(&type, b.data + 8, 4);
    EXPECT_EQ(type, 0x202u);
  }
}

TEST(CoreWriters, LinuxProcessInformationForms) {
  struct form {
    const char *target;
    bool wide;
    // Offsets within the descriptor, not within the note, which has 20 bytes in front of it.
    size_t size, pid_at, fname_at, psargs_at;
  } forms[] = {
      {"elf32-i386", false, 124, 12, 28, 44},
      {"elf64-x86-64", true, 136, 24, 40, 56},
  };
  elf_linux_prpsinfo_rec info{};
  info.pr_state = 'R';
  info.pr_flag = 0x1122334455667788ull;
  // Does not fit in 16 bits, so the narrow form has to cut it: 0x10001 keeps 0x0001.
  info.pr_uid = 0x10001;
  info.pr_pid = 42;
  info.pr_sid = 45;
  std::strcpy(info.pr_fname, "0123456789abcdefg");  // longer than the field: no NUL kept
  std::strcpy(info.pr_psargs, "prog -x");
  for (const form &f : forms) {
    SCOPED_TRACE(f.target);
    blank_ptr h(blank_handle(f.target));
    ASSERT_TRUE(h && h->target);
    heap_buffer b;
    b.data = f.wide ? vek_elfcore_append_linux_prpsinfo64(h.get(), b.data, &b.used, &info)
                    : vek_elfcore_append_linux_prpsinfo32(h.get(), b.data, &b.used, &info);
    ASSERT_NE(b.data, nullptr);
    // Header 12, "CORE" with its NUL padded to 8, then the descriptor. Both sizes are multiples of
    // 4, so no padding follows: 144 bytes for the narrow form and 156 for the wide one.
    ASSERT_EQ((size_t)b.used, 12 + 8 + f.size);
    const char *d = b.data + 20;
    uint32_t descsz, pid, sid;
    std::memcpy(&descsz, b.data + 4, 4);
    EXPECT_EQ(descsz, f.size);
    EXPECT_EQ(d[0], 'R');
    std::memcpy(&pid, d + f.pid_at, 4);
    // The parent and group ids, four bytes each, lie between the process id and the session id.
    std::memcpy(&sid, d + f.pid_at + 12, 4);
    EXPECT_EQ(pid, 42u);
    EXPECT_EQ(sid, 45u);
    // Compared by length because the 16 characters fill the field and the arguments follow
    // directly: 28 + 16 = 44 in the narrow form, 40 + 16 = 56 in the wide one.
    EXPECT_EQ(std::memcmp(d + f.fname_at, "0123456789abcdef", 16), 0);
    EXPECT_STREQ(d + f.psargs_at, "prog -x");
    if (f.wide) {
      uint64_t flag;
      std::memcpy(&flag, d + 8, 8);
      EXPECT_EQ(flag, info.pr_flag);
      // The 8-byte flag has to start on a multiple of 8, which leaves four bytes of padding after
      // the state characters; they must be written as zero.
      EXPECT_EQ(std::memcmp(d + 4, "\0\0\0\0", 4), 0);
    } else {
      uint16_t uid;
      std::memcpy(&uid, d + 8, 2);
      EXPECT_EQ(uid, 1u);  // 16-bit ids: the low half
    }
  }
}

// What the writers append parses back into the pseudo-sections and values
// the readers make.
TEST(CoreWriters, RoundTripThroughTheNoteParser) {
  handle_ptr h = open_core(core_path("solaris500"));
  ASSERT_TRUE(h);
  heap_buffer b;
  elf_linux_prpsinfo_rec info{};
  info.pr_pid = 99;
  std::strcpy(info.pr_fname, "rt");
  // The trailing blank is deliberate: the parser drops it, and "rt one" is expected below.
  std::strcpy(info.pr_psargs, "rt one ");
  std::vector<unsigned char> fp(512, 0xaa), xs(64, 0xbb), files(40, 0xcc);
  // This note has to come first. It alone carries the process id 99, which the sections made from
  // the following notes bear in their names.
  b.data = vek_elfcore_append_linux_prpsinfo64(h.get(), b.data, &b.used, &info);
  b.data = vek_elfcore_append_prfpreg(h.get(), b.data, &b.used, fp.data(), (int)fp.size());
  b.data = vek_elfcore_append_register_note(h.get(), b.data, &b.used, ".reg-xstate", xs.data(), (int)xs.size());
  b.data = vek_elfcore_append_file_note(h.get(), b.data, &b.used, files.data(), (int)files.size());
  b.data = vek_elfcore_append_s390_timer(h.get(), b.data, &b.used, xs.data(), 8);
  ASSERT_NE(b.data, nullptr);
  // The position 0 stands for the start of the buffer, and 4 is the alignment with which the
  // writers pad.
  ASSERT_TRUE(_vek_elf_parse_note_list(h.get(), b.data, (uint64_t)b.used, 0, 4));
  EXPECT_STREQ(vek_core_command_line(h.get()), "rt one");
  EXPECT_EQ(vek_core_pid(h.get()), 99);
  struct expect {
    const char *name;
    uint64_t size;
  } rows[] = {{".reg2/99", 512}, {".reg2", 512}, {".reg-xstate/99", 64}, {".reg-xstate", 64},
              {".note.linuxcore.file/99", 40}, {".reg-s390-timer", 8}};
  for (const expect &e : rows) {
    vek_section_record *s = vek_lookup_section(h.get(), e.name);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_EQ(s->size, e.size) << e.name;
  }
}

// ---------------------------------------------------------------------------
// Images from memory

// The "process memory" of the image tests: the file mapped page by page at
// the addresses of its PT_LOAD segments plus a bias, as a loader maps it
// (bytes past the end of the file read as zero).
std::vector<unsigned char> g_image;
uint64_t g_bias = 0;
// When nonzero, the reader fails every request with this value.
int g_fail_errno = 0;

struct load_range {
  uint64_t vaddr, offset, size;
};
// Kept in the order of the program headers; the tests take the first entry as the one holding the
// ELF header and the last as the end of the image.
std::vector<load_range> g_loads;

// Answers 0 or an errno value. A request has to lie wholly within the pages of one segment; one
// that crosses into another segment fails with EFAULT even if both are mapped.
int image_reader(uint64_t address, unsigned char *buffer, uint64_t length) {
  if (g_fail_errno) return g_fail_errno;
  for (const load_range &l : g_loads) {
    // Widens the segment to whole pages: address 0x1234 with size 0x100 starts at page 0x1000,
    // spans 0x234 + 0x100 = 0x334 bytes and is rounded up to 0x1000.
    uint64_t start = ((l.vaddr & ~uint64_t{0xfff}) + g_bias), span = (l.vaddr & 0xfff) + l.size;
    span = (span + 0xfff) & ~uint64_t{0xfff};
    // The order of the tests matters: with length no larger than span and address not below start,
    // neither subtraction can wrap around.
    if (address < start || length > span || address - start > span - length) continue;
    // Rounding the offset down as well works because a loadable segment's offset and address agree
    // in their position within the page.
    uint64_t file_at = (l.offset & ~uint64_t{0xfff}) + (address - start);
    for (uint64_t i = 0; i < length; ++i)
      buffer[i] = file_at + i < g_image.size() ? g_image[file_at + i] : 0;
    return 0;
  }
  return EFAULT;
}

// Loads the crash program into the globals that image_reader serves. They are globals because the
// reader is a plain function and gets only address, buffer and length.
struct ImageFromMemory : testing::Test {
  handle_ptr templ;
  uint64_t header = 0;
  void SetUp() override {
    std::string path = fixture_path("core", "crash");
    // Read afresh for each test, because some tests patch the header in these bytes. The template
    // handle is opened from the file and so does not see the patches.
    g_image = vek_test::read_bytes(path);
    templ = vek_test::open_object(path);
    ASSERT_TRUE(templ);
    g_loads.clear();
    // A whole number of pages, so that adding it does not disturb the page rounding in the reader.
    g_bias = 0x10000000;
    g_fail_errno = 0;
    const vek_elf_file_data *d = elf_data(templ.get());
    for (uint32_t i = 0; i < d->file_header.e_phnum; ++i) {
      const elf_phdr_rec &p = d->program_header_table[i];
      // The size in the file is taken, not the size in memory, so pages holding nothing but
      // zero-initialized data are not served.
      if (p.p_type == PT_LOAD) g_loads.push_back({p.p_vaddr, p.p_offset, p.p_filesz});
    }
    ASSERT_FALSE(g_loads.empty());
    // Relies on the first loadable segment starting at file offset 0, where the ELF header is.
    header = g_loads[0].vaddr + g_bias;
  }
};

// The section headers of the small fixture lie in its last page: the
// image keeps them.
TEST_F(ImageFromMemory, BuildsAHandleOfTheSegments) {
  uint64_t base = 0;
  handle_ptr h(vek_elf_image_from_memory(templ.get(), header, 0, &base, image_reader));
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->file_name, "<in-memory>");
  // The base is the distance from the linked addresses to the loaded ones, not the address of the
  // header.
  EXPECT_EQ(base, g_bias);
  EXPECT_TRUE(h->file_flags & VEK_FILE_IN_MEMORY);
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  // The entry address stays as linked; the load bias is not added to it.
  EXPECT_EQ(h->entry_address, elf_data(templ.get())->file_header.e_entry);
  EXPECT_NE(vek_lookup_section(h.get(), ".text"), nullptr);
}

// Section headers beyond what the segments reach: the header forgets them.
TEST_F(ImageFromMemory, SectionHeadersOutOfReachAreCleared) {
  const uint64_t far = 0x100000;
  // Offset 40 of a 64-bit ELF header is e_shoff. Only the bytes served as memory change, not the
  // template.
  std::memcpy(g_image.data() + 40, &far, 8);
  handle_ptr h(vek_elf_image_from_memory(templ.get(), header, 0, nullptr, image_reader));
  ASSERT_TRUE(h);
  unsigned char ehdr[64];
  ASSERT_EQ(vek_io_seek(h.get(), 0, SEEK_SET), 0);
  ASSERT_EQ(vek_io_read(ehdr, 64, h.get()), 64);
  uint64_t shoff;
  uint16_t shnum, shstrndx;
  std::memcpy(&shoff, ehdr + 40, 8);
  std::memcpy(&shnum, ehdr + 60, 2);
  std::memcpy(&shstrndx, ehdr + 62, 2);
  EXPECT_EQ(shoff, 0u);
  EXPECT_EQ(shnum, 0u);
  EXPECT_EQ(shstrndx, 0u);
  // The fields before e_shoff have to come through unchanged.
  EXPECT_EQ(std::memcmp(ehdr, g_image.data(), 40), 0);
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  // Without section headers no ".text" can be found, yet the image is still recognized as an
  // object.
  EXPECT_EQ(vek_lookup_section(h.get(), ".text"), nullptr);
}

TEST_F(ImageFromMemory, ReaderErrorIsASystemError) {
  g_fail_errno = EIO;
  // Cleared so that the EIO found below must have been set by the call.
  errno = 0;
  EXPECT_EQ(vek_elf_image_from_memory(templ.get(), header, 0, nullptr, image_reader), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_SYSTEM_CALL);
  EXPECT_EQ(errno, EIO);
}

// A caller's size that reaches the section headers but not the end of the
// segments: the block still holds every segment.
TEST_F(ImageFromMemory, SizeBelowTheSegmentsEnd) {
  const uint64_t shoff = 64, shnum = 1, shentsize = 64;
  // One header of 64 bytes at offset 64 ends at 128, within the 200 bytes passed below. Copying
  // two bytes of the wider constants takes their low half on a little-endian host.
  std::memcpy(g_image.data() + 40, &shoff, 8);
  std::memcpy(g_image.data() + 58, &shentsize, 2);
  std::memcpy(g_image.data() + 60, &shnum, 2);
  handle_ptr h(vek_elf_image_from_memory(templ.get(), header, 200, nullptr, image_reader));
  ASSERT_TRUE(h);
  const load_range &last = g_loads.back();
  // The size is the end of the last segment in the file, not the caller's 200.
  EXPECT_EQ(vek_stat_size(h.get()), last.offset + last.size);
}

// ---------------------------------------------------------------------------
// A core the kernel dumps

TEST(RealCore, KernelDumpOfACrash) {
  std::string pattern = vek_test::read_file("/proc/sys/kernel/core_pattern");
  // A leading '|' hands the dump to a program and a '/' puts it in another directory; in both
  // cases nothing would appear in the scratch directory.
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core_pattern does not name a plain file in the working directory: " << pattern;
  vek_test::scratch_dir dir;
  // The program runs from a copy, so that the kernel writes the dump into the scratch directory
  // and the fixtures stay untouched.
  std::filesystem::copy_file(fixture_path("core", "crash"), dir / "crash");
  std::filesystem::permissions(dir / "crash", std::filesystem::perms::owner_all);
  // The ';' after ulimit lets the program run even if the limit cannot be raised; the test is then
  // skipped below if no dump appears.
  std::string command = "cd '" + dir.path() + "' && ulimit -c unlimited 2>/dev/null; ./crash a b >/dev/null 2>&1";
  std::system(("sh -c \"" + command + "\" >/dev/null 2>&1").c_str());
  std::string core_file;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("core", 0) == 0) core_file = e.path().string();
  if (core_file.empty()) GTEST_SKIP() << "no core file appeared (core limit or pattern)";

  // The python decode of the notes: values and pseudo-sections.
  std::string decoded = vek_test::run("/usr/bin/python3 " + std::string(VEK_TEST_SOURCE_DIR) +
                                      "/vek/elf/core_decode.py '" + core_file + "'");
  ASSERT_FALSE(decoded.empty());
  std::map<std::string, std::string> values;
  std::vector<std::string> expected_sections;
  for (const std::string &line : vek_test::split_lines(decoded)) {
    if (line.rfind("section ", 0) == 0) {
      expected_sections.push_back(line.substr(8));
    } else {
      // Splits at the first blank only, since the value of "command" contains blanks itself.
      size_t space = line.find(' ');
      values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
  }
  handle_ptr h = open_core(core_file);
  ASSERT_TRUE(h);
  EXPECT_EQ(vek_core_pid(h.get()), std::atoi(values["pid"].c_str()));
  EXPECT_EQ(vek_core_signal(h.get()), std::atoi(values["signal"].c_str()));
  ASSERT_NE(vek_core_command_line(h.get()), nullptr);
  EXPECT_EQ(std::string(vek_core_command_line(h.get())), values["command"]);
  ASSERT_FALSE(expected_sections.empty());
  for (const std::string &e : expected_sections) {
    std::istringstream in(e);
    std::string name, size, offset;
    in >> name >> size >> offset;
    vek_section_record *s = vek_lookup_section(h.get(), name.c_str());
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->size, std::stoull(size, nullptr, 16)) << name;
    EXPECT_EQ(s->file_offset, std::stoull(offset, nullptr, 16)) << name;
  }
  EXPECT_NE(vek_lookup_section(h.get(), "note0"), nullptr);
  EXPECT_NE(vek_lookup_section(h.get(), "load1"), nullptr);

  // The general registers of the status note: user_regs_struct order.
  std::vector<unsigned char> regs = contents(h.get(), ".reg");
  ASSERT_EQ(regs.size(), 216u);
  // INDEX counts 8-byte slots, 27 of them in 216 bytes: rax, index 10, is at byte 80. The caller
  // keeps it below 27.
  auto reg = [&](int index) {
    uint64_t v;
    std::memcpy(&v, regs.data() + index * 8, 8);
    return v;
  };
  // Each register is expected to hold a different pattern, so two swapped slots cannot go
  // unnoticed.
  EXPECT_EQ(reg(10), 0x1111111111111111ull);  // rax
  EXPECT_EQ(reg(5), 0x2222222222222222ull);   // rbx
  EXPECT_EQ(reg(11), 0x3333333333333333ull);  // rcx
  EXPECT_EQ(reg(12), 0x4444444444444444ull);  // rdx
  EXPECT_EQ(reg(13), 0x5555555555555555ull);  // rsi
  EXPECT_EQ(reg(9), 0x6666666666666666ull);   // r8

  handle_ptr crash = vek_test::open_object(dir / "crash");
  handle_ptr other = vek_test::open_object(fixture_path("lintrel", "static"));
  ASSERT_TRUE(crash && other);
  EXPECT_TRUE(vek_core_matches_executable(h.get(), crash.get()));
  EXPECT_FALSE(vek_core_matches_executable(h.get(), other.get()));

  // lintrel -h lists every pseudo-section with its size and offset.
  std::string listing = vek_test::run(std::string(VEK_BINARY_DIR) + "/bin/lintrel -h '" + core_file + "'");
  for (const std::string &e : expected_sections) {
    std::istringstream in(e);
    std::string name, size, offset;
    in >> name >> size >> offset;
    char off[32];
    // The offset is brought to eight hexadecimal digits as in the listing: 1a4 becomes 000001a4.
    // The size is searched for just as the decoder printed it.
    std::snprintf(off, sizeof off, "%08llx", std::stoull(offset, nullptr, 16));
    bool found = false;
    // The blanks around the name keep ".reg" from matching the line of a longer name such as
    // ".reg/123".
    for (const std::string &line : vek_test::split_lines(listing))
      if (line.find(" " + name + " ") != std::string::npos && line.find(size) != std::string::npos &&
          line.find(off) != std::string::npos)
        found = true;
    EXPECT_TRUE(found) << name;
  }

  // Truncations of the real core: opened or refused, never a crash.
  std::string bytes = vek_test::read_file(core_file);
  // The cuts fall inside the ELF header, right after its 64 bytes, at a few points further in, at
  // half the file and one byte before its end.
  for (size_t cut : {size_t{10}, size_t{64}, size_t{200}, size_t{0x300}, size_t{0x1000}, bytes.size() / 2,
                     bytes.size() - 1}) {
    std::string part = dir / "cut.core";
    ASSERT_TRUE(vek_test::write_file(part, bytes.substr(0, cut)));
    vek_test::quiet_guard quiet;
    // Released at the end of each round, before the next round writes the same file again.
    handle_ptr c = open_core(part);
    if (c) (void)vek_core_command_line(c.get());
  }
}

}  // namespace
