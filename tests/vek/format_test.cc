// Format detection over test lists of stub vectors: no match, ambiguity,
// ranks in either order, the default and explicit targets, captured
// warnings, undoing what rejected candidates built, output declaration and
// the LTO classification; and, over the library's own targets, the
// prefilter that answers for detection when no probe can accept a file's
// first bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/params.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

using vek_test::g_messages;
// Goes up by one whenever detection undoes an accepted match, because the accepting probes here
// return count_cleanup as their cleanup. SetUp zeroes it once per test, so a test that detects in
// a loop has to zero it again itself.
int g_cleanups = 0;
// Target names in the order their probes ran; a name that appears twice means a second probe of
// that target. The warning and LTO probes do not record themselves here, so an absent name proves
// nothing for them.
std::vector<std::string> g_probed;

void count_cleanup(vek *) { ++g_cleanups; }

// Rejects in the ordinary way: a null cleanup means no match, and the error says the file is of
// another format.
vek_cleanup_fn probe_no(vek *h) {
  g_probed.push_back(h->target->target_name);
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

vek_cleanup_fn probe_yes(vek *h) {
  g_probed.push_back(h->target->target_name);
  return count_cleanup;
}

// Makes a section named after the target and some pool data, then matches.
vek_cleanup_fn probe_with_section(vek *h) {
  g_probed.push_back(h->target->target_name);
  std::string name = std::string(".") + h->target->target_name;
  // The local string dies when the probe returns, while format_data goes on pointing at the name,
  // so the bytes are put in the handle's pool. The extra byte holds the terminating zero.
  char *copy = static_cast<char *>(vek_pool_alloc(h, name.size() + 1));
  std::memcpy(copy, name.c_str(), name.size() + 1);
  if (!vek_section_make(h, copy)) return nullptr;
  // Together with the section, these two fields are the traces a test looks for to tell whose
  // state was left on the handle.
  h->format_data = copy;
  h->symbol_count = 3;
  return count_cleanup;
}

// Reports before building anything, so a second probe of the same target repeats the message. That
// lets a test see whether repeats reach the user.
vek_cleanup_fn probe_note_with_section(vek *h) {
  _vek_report_error("note from %s", h->target->target_name);
  return probe_with_section(h);
}

// Reports seven warnings, numbered 0 to 6, which is two more than detection is expected to show.
vek_cleanup_fn probe_warn_yes(vek *h) {
  for (int i = 0; i < 7; ++i) _vek_report_error("warning %d from %s", i, h->target->target_name);
  return count_cleanup;
}

// The text does not depend on the target, so two vectors with this probe complain in identical
// words; probe_own_warning is the counterpart whose words differ by target.
vek_cleanup_fn probe_shared_warning(vek *) {
  _vek_report_error("%s", "the same complaint");
  return nullptr;
}

vek_cleanup_fn probe_own_warning(vek *h) {
  _vek_report_error("complaint of %s", h->target->target_name);
  return nullptr;
}

// Not const, because LtoClassification changes byte 4 between detections to move the result from
// one LTO kind to another. The section made by probe_lto points straight at this array, so a
// change is seen by the next detection.
unsigned char g_lto_header[8] = {1, 0, 0, 0, 1, 0, 0, 0};
vek_cleanup_fn probe_lto(vek *h) {
  // The contents are supplied from memory, so the classification does not depend on the test file,
  // which holds a line of text. The size has to be set by hand along with the pointer.
  vek_section_record *s = vek_section_make_flagged(h, ".gnu.lto_.lto.1234", VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY);
  if (!s) return nullptr;
  s->size = sizeof g_lto_header;
  s->contents = g_lto_header;
  return count_cleanup;
}

vek_cleanup_fn probe_object_only(vek *h) {
  if (!vek_section_make(h, ".text") || !vek_section_make(h, ".gnu_object_only")) return nullptr;
  return count_cleanup;
}

// SetUp does not reset this counter, so a test that uses probe_flaky must set it to zero first.
int g_flaky_calls = 0;
// The old value is compared: the first call sees 0 and builds a section, and later calls see 1 or
// more and reject. The rejecting calls add nothing to g_probed.
vek_cleanup_fn probe_flaky(vek *h) { return g_flaky_calls++ == 0 ? probe_with_section(h) : nullptr; }

// Shared set-up for detection over stub lists. The member order matters: path is written through
// dir, so dir has to be declared before it.
struct FormatTest : testing::Test {
  vek_test::scratch_dir dir;
  std::string path = dir.write("file.o", "not an object file\n");
  // Filled by open() and closed in TearDown, so a test must not close these handles itself.
  std::vector<vek *> handles;
  vek_test::message_guard capture;
  // The tests' vectors are gone by tear-down: handles close through this.
  vek_format_vector closer = stub_vector("closer", 1);

  void SetUp() override {
    g_cleanups = 0;
    g_probed.clear();
  }
  void TearDown() override {
    for (vek *h : handles) {
      h->target = &closer;
      vek_close_without_write(h);
    }
  }
  // Without a name the handle starts on the default target, which in these tests is the first
  // vector of the list. The check is an EXPECT because gtest's fatal assertions cannot be used in
  // a function that returns a value.
  vek *open(const char *target = nullptr) {
    vek *h = vek_open_read(path.c_str(), target);
    EXPECT_NE(h, nullptr);
    if (h) handles.push_back(h);
    return h;
  }
};

TEST_F(FormatTest, NotRecognized) {
  vek_format_vector a = stub_vector("a", 1, probe_no), b = stub_vector("b", 1, probe_no);
  const vek_format_vector *list[] = {&a, &b, nullptr};
  stub_target_list guard{list};
  vek *h = open();
  // A junk value that is not null, so the check below proves that detection itself cleared the
  // pointer.
  char **names = reinterpret_cast<char **>(8);
  EXPECT_FALSE(vek_detect_format_matches(h, VEK_FORMAT_OBJECT, &names));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(h->format, VEK_FORMAT_UNKNOWN);
  // The handle is back on its default target, the first in the list, and not on the last one
  // probed.
  EXPECT_EQ(h->target, &a);
  // The default target a is probed first and is not tried again by the walk over the list.
  EXPECT_EQ(g_probed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g_messages, "");
}

TEST_F(FormatTest, AmbiguousListsCandidatesInListOrder) {
  // The default target has to reject; if it matched, detection would accept it at once and y and x
  // would not compete.
  vek_format_vector first = stub_vector("first", 1, probe_no);
  vek_format_vector y = stub_vector("y", 1, probe_yes), x = stub_vector("x", 1, probe_yes);
  const vek_format_vector *list[] = {&first, &y, &x, nullptr};
  stub_target_list guard{list};
  char **names = nullptr;
  vek *h = open();
  EXPECT_FALSE(vek_detect_format_matches(h, VEK_FORMAT_OBJECT, &names));
  EXPECT_EQ(vek_last_error(), VEK_ERR_AMBIGUOUS);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "y");
  EXPECT_STREQ(names[1], "x");
  EXPECT_EQ(names[2], nullptr);
  // One free releases the whole list; the names in it are not freed separately.
  std::free(names);
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_AMBIGUOUS);
  EXPECT_EQ(h->target, &first);
  // Two matches, y and x, in each of the two detections above make four.
  EXPECT_EQ(g_cleanups, 4);  // every match undone
}

TEST_F(FormatTest, BestRankWithAndWithoutAList) {
  vek_format_vector first = stub_vector("first", 1, probe_no);
  vek_format_vector y = stub_vector("y", 1, probe_yes), x = stub_vector("x", 1, probe_yes);
  // Rank 2 is worse than rank 1, and z stands ahead of y and x in the list, so coming first must
  // not be enough to win.
  vek_format_vector z = stub_vector("z", 2, probe_yes);
  const vek_format_vector *list[] = {&first, &z, &y, &x, nullptr};
  stub_target_list guard{list};
  vek *h = open();
  char **names = nullptr;
  // With a names pointer, z is dropped for its rank and y, the earlier of the two vectors left at
  // rank 1, is taken. In the test above, where the matches all share one rank, the same call is
  // ambiguous.
  ASSERT_TRUE(vek_detect_format_matches(h, VEK_FORMAT_OBJECT, &names));
  EXPECT_EQ(h->target, &y);
  EXPECT_EQ(names, nullptr);
  // A new handle is needed because h has its format settled and would not be probed again.
  vek *g = open();
  // Without a names pointer the tie between y and x at rank 1 is an error, even though z was
  // beaten.
  EXPECT_FALSE(vek_detect_format(g, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_AMBIGUOUS);
}

TEST_F(FormatTest, LowestRankWinsInEitherOrder) {
  vek_format_vector first = stub_vector("first", 1, probe_no);
  vek_format_vector r1 = stub_vector("r1", 1, probe_with_section), r0 = stub_vector("r0", 0, probe_with_section);
  const vek_format_vector *orders[2][4] = {{&first, &r1, &r0, nullptr}, {&first, &r0, &r1, nullptr}};
  // Cleanups of discarded states: r0's first run and r1's in the first
  // order (r0 is probed again), r1's alone in the second.
  const int cleanups[2] = {2, 1};
  // The state of the first match is kept aside during the walk. A winner that matched first gets
  // that state back, while a winner found later has to be probed again, which is why the two
  // orders differ in their cleanup counts.
  for (int k = 0; k < 2; ++k) {
    const auto &order = orders[k];
    stub_target_list guard{order};
    // Both orders run inside one test, so the count from the first pass would otherwise carry over
    // into the second.
    g_cleanups = 0;
    vek *h = open();
    ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
    EXPECT_EQ(h->target, &r0);
    EXPECT_EQ(h->format, VEK_FORMAT_OBJECT);
    // Only the winner's state is left.
    EXPECT_EQ(h->num_sections, 1u);
    EXPECT_NE(vek_lookup_section(h, ".r0"), nullptr);
    EXPECT_EQ(vek_lookup_section(h, ".r1"), nullptr);
    EXPECT_STREQ(static_cast<const char *>(h->format_data), ".r0");
    EXPECT_EQ(h->symbol_count, 3u);
    EXPECT_EQ(g_cleanups, cleanups[k]);
    // The kind expected for an object with neither an LTO section nor an object-only one.
    EXPECT_EQ(h->lto_kind, 1u);
    // Asking again only compares kinds.
    EXPECT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
    EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_ARCHIVE));
  }
}

TEST_F(FormatTest, RepeatedProbingDoesNotGrowThePool) {
  vek_format_vector first = stub_vector("first", 1, probe_no);
  std::vector<vek_format_vector> many;
  many.reserve(12);
  for (int i = 0; i < 12; ++i) many.push_back(stub_vector("r", 1, probe_with_section));
  // Indexes 0 to 10 keep rank 1 and index 11 gets rank 0, so the winner is the last vector probed
  // and comes after eleven matches that lose.
  many[11] = stub_vector("last", 0, probe_with_section);
  std::vector<const vek_format_vector *> list = {&first};
  // The addresses are taken once the vector has its final size, since growing it could move the
  // elements and leave the list dangling.
  for (auto &v : many) list.push_back(&v);
  list.push_back(nullptr);
  stub_target_list guard{list.data()};
  vek *h = open();
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_STREQ(h->target->target_name, "last");
  EXPECT_EQ(h->num_sections, 1u);
  // Ten discarded in the walk, the last one's first run, and the first
  // match's kept state once the last one is probed again.
  EXPECT_EQ(g_cleanups, 12);
}

// The winner is probed again from a clean handle; when that fails the
// detection fails rather than leave the handle half made.
TEST_F(FormatTest, FailedReprobeIsNotRecognized) {
  vek_format_vector first = stub_vector("first", 1, probe_no);
  // The order matters: a matches first and has its state kept, so flaky, which wins later by rank,
  // needs the second probe that fails. Placed ahead of a, flaky would be the first match and would
  // not be probed twice.
  vek_format_vector a = stub_vector("a", 1, probe_with_section), flaky = stub_vector("flaky", 0, probe_flaky);
  const vek_format_vector *list[] = {&first, &a, &flaky, nullptr};
  stub_target_list guard{list};
  g_flaky_calls = 0;
  vek *h = open();
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  // One call that matched during the walk and one that failed when the winner was probed again.
  EXPECT_EQ(g_flaky_calls, 2);
  EXPECT_EQ(h->format, VEK_FORMAT_UNKNOWN);
  // Detection does not fall back on a, although a matched and its state had been kept: the handle
  // returns to the default target with no section and no format data.
  EXPECT_EQ(h->target, &first);
  EXPECT_EQ(h->num_sections, 0u);
  EXPECT_EQ(h->format_data, nullptr);
}

TEST_F(FormatTest, DefaultTargetIsAcceptedAtOnce) {
  // The default has the worse rank, 2 against 0, and still wins, because a default that matches
  // ends detection before other is probed or ranks are compared.
  vek_format_vector def = stub_vector("def", 2, probe_yes), other = stub_vector("other", 0, probe_yes);
  const vek_format_vector *list[] = {&def, &other, nullptr};
  stub_target_list guard{list};
  vek *h = open();
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &def);
  EXPECT_EQ(g_probed, (std::vector<std::string>{"def"}));
}

TEST_F(FormatTest, ExplicitTarget) {
  vek_format_vector a = stub_vector("a", 1, probe_no), b = stub_vector("b", 1, probe_yes);
  vek_format_vector c = stub_vector("c", 1, probe_no);
  const vek_format_vector *list[] = {&a, &b, &c, nullptr};
  stub_target_list guard{list};
  // A named target that matches settles detection alone: a, the first in the list, is not probed.
  vek *h = open("b");
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(g_probed, (std::vector<std::string>{"b"}));
  // A named target that does not match: the others are tried, it is not.
  g_probed.clear();
  vek *g = open("c");
  ASSERT_TRUE(vek_detect_format(g, VEK_FORMAT_OBJECT));
  EXPECT_EQ(g->target, &b);
  EXPECT_EQ(g_probed, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(FormatTest, ArchiveWithTheBinaryTargetIsNotRecognized) {
  vek_format_vector a = stub_vector("a", 1, probe_yes), bin = stub_vector("binary", 1, probe_yes);
  const vek_format_vector *list[] = {&a, &bin, nullptr};
  stub_target_list guard{list};
  vek *h = open("binary");
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_ARCHIVE));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  EXPECT_EQ(h->target, &bin);
  // The binary vector is never tried by the walk.
  vek *g = open("a");
  // Sets up by hand a handle whose default target is the binary vector. Opening without a name
  // would give a, the first in the list, and opening by name would not count as a default.
  g->target_defaulted = 1;
  g->target = &bin;
  g_probed.clear();
  EXPECT_FALSE(vek_detect_format(g, VEK_FORMAT_ARCHIVE));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
}

TEST_F(FormatTest, WinnersWarningsAreShownAtMostFive) {
  // The rejecting default also complains, so the test shows that a loser's message is dropped once
  // there is a winner.
  vek_format_vector first = stub_vector("first", 1, probe_own_warning), w = stub_vector("w", 1, probe_warn_yes);
  const vek_format_vector *list[] = {&first, &w, nullptr};
  stub_target_list guard{list};
  vek *h = open();
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  std::string want;
  // Warnings 0 to 4 are expected; 5 and 6, which the probe also reports, go past the limit.
  for (int i = 0; i < 5; ++i) want += "warning " + std::to_string(i) + " from w\n";
  EXPECT_EQ(g_messages, want);
}

// A winner probed a second time shows its warnings once.
TEST_F(FormatTest, ReprobedWinnersWarningsAreShownOnce) {
  vek_format_vector first = stub_vector("first", 1, probe_no);
  vek_format_vector a = stub_vector("a", 1, probe_note_with_section);
  // Rank 0 and a place after a make b a late winner, which is the case that needs a second probe.
  vek_format_vector b = stub_vector("b", 0, probe_note_with_section);
  const vek_format_vector *list[] = {&first, &a, &b, nullptr};
  stub_target_list guard{list};
  vek *h = open();
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &b);
  // The second b is the repeated probe of the winner. It reports its note again, yet the messages
  // below hold that note once, and nothing from the loser a.
  EXPECT_EQ(g_probed, (std::vector<std::string>{"first", "a", "b", "b"}));
  EXPECT_EQ(g_messages, "note from b\n");
}

TEST_F(FormatTest, FailureShowsWarningsOnlyWhenAllAgree) {
  vek_format_vector a = stub_vector("a", 1, probe_shared_warning), b = stub_vector("b", 1, probe_shared_warning);
  const vek_format_vector *same[] = {&a, &b, nullptr};
  {
    stub_target_list guard{same};
    vek *h = open();
    EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
    // Both vectors reported the complaint, and it is shown one time.
    EXPECT_EQ(g_messages, "the same complaint\n");
  }
  // The captured text builds up over the whole test, so the first half's message has to go before
  // the second half is checked.
  g_messages.clear();
  vek_format_vector c = stub_vector("c", 1, probe_own_warning), d = stub_vector("d", 1, probe_own_warning);
  const vek_format_vector *differ[] = {&c, &d, nullptr};
  stub_target_list guard{differ};
  vek *h = open();
  EXPECT_FALSE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  // The texts are "complaint of c" and "complaint of d"; as they differ, neither is shown.
  EXPECT_EQ(g_messages, "");
}

TEST_F(FormatTest, HandlesOpenForWritingAreRefused) {
  vek_format_vector a = stub_vector("a", 1, probe_yes);
  const vek_format_vector *list[] = {&a, nullptr};
  stub_target_list guard{list};
  std::string out = dir / "out";
  vek *w = vek_open_write(out.c_str(), nullptr);
  ASSERT_NE(w, nullptr);
  // Detection reads a file, so a handle open for writing is turned away with an error about the
  // operation and not about the format.
  EXPECT_FALSE(vek_detect_format(w, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
  // Declaring is for output handles.
  EXPECT_TRUE(vek_declare_format(w, VEK_FORMAT_OBJECT));
  // Declaring the same kind again succeeds; a different kind is refused once one is set.
  EXPECT_TRUE(vek_declare_format(w, VEK_FORMAT_OBJECT));
  EXPECT_FALSE(vek_declare_format(w, VEK_FORMAT_ARCHIVE));
  // This handle did not come from open(), so TearDown does not know of it and the test closes it
  // while its vector still exists.
  vek_close_without_write(w);
  vek *h = open();
  EXPECT_FALSE(vek_declare_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(vek_last_error(), VEK_ERR_INVALID_OPERATION);
}

TEST_F(FormatTest, DeclaringAFormatWhoseSetUpFailsLeavesItUnknown) {
  vek_format_vector a = stub_vector("a", 1, probe_yes);
  const vek_format_vector *list[] = {&a, nullptr};
  stub_target_list guard{list};
  std::string out = dir / "out";
  vek *w = vek_open_write(out.c_str(), nullptr);
  ASSERT_NE(w, nullptr);
  // The stub accepts an object declaration in the test above, but its set-up for archives fails,
  // and the handle must not keep the kind that was asked for.
  EXPECT_FALSE(vek_declare_format(w, VEK_FORMAT_ARCHIVE));
  EXPECT_EQ(w->format, VEK_FORMAT_UNKNOWN);
  vek_close_without_write(w);
}

TEST_F(FormatTest, KindNames) {
  EXPECT_STREQ(vek_format_kind_name(VEK_FORMAT_UNKNOWN), "unknown");
  EXPECT_STREQ(vek_format_kind_name(VEK_FORMAT_OBJECT), "object");
  EXPECT_STREQ(vek_format_kind_name(VEK_FORMAT_ARCHIVE), "archive");
  EXPECT_STREQ(vek_format_kind_name(VEK_FORMAT_CORE), "core");
  // A value outside the four named kinds still gives a printable string, not null.
  EXPECT_STREQ(vek_format_kind_name((vek_format_kind)4), "invalid");
}

TEST_F(FormatTest, LtoClassification) {
  vek_format_vector lto = stub_vector("lto", 1, probe_lto), only = stub_vector("only", 1, probe_object_only);
  const vek_format_vector *l1[] = {&lto, nullptr};
  {
    stub_target_list guard{l1};
    vek *h = open();
    ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
    EXPECT_EQ(h->lto_kind, 2u);  // slim
    // Changing this one byte turns the expected kind from 2 to 3. The second detection needs a new
    // handle, since h already has its format.
    g_lto_header[4] = 0;
    vek *g = open();
    ASSERT_TRUE(vek_detect_format(g, VEK_FORMAT_OBJECT));
    EXPECT_EQ(g->lto_kind, 3u);  // fat
    // Put back because the array outlives the test, and a repeated run in the same process expects
    // kind 2 first.
    g_lto_header[4] = 1;
  }
  const vek_format_vector *l2[] = {&only, nullptr};
  stub_target_list guard{l2};
  vek *h = open();
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  EXPECT_EQ(h->lto_kind, 4u);
  // Fatal, because the next line reads through this pointer.
  ASSERT_NE(h->object_only_section, nullptr);
  EXPECT_STREQ(h->object_only_section->name, ".gnu_object_only");
}

// ---------------------------------------------------------------------------
// The prefilter over the library's targets

struct lead_case {
  const char *name;
  const char *target;   // named explicitly, or null
  // The rows give this as a string literal, which ends at its first zero byte, so a file with zero
  // bytes inside has to come from a fixture.
  std::string bytes;    // the file, or with FIXTURE the fixture's first CUT bytes
  const char *fixture;  // "folder/file", or null
  size_t cut;           // with FIXTURE: 0 for the whole file
  // False says that detection has to run, not that the file is an object: the four bytes of
  // elf_magic_alone are expected to be false here.
  bool skipped;         // whether the prefilter answers without detection
};

// gtest finds this function through the namespace of lead_case, so the two must stay together.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const lead_case &c, std::ostream *os) { *os << c.name; }

std::string lead_case_bytes(const lead_case &c) {
  if (!c.fixture) return c.bytes;
  std::string file = c.fixture;
  // For "elf/good.o" the slash is at 3, which gives the folder "elf" and the file "good.o".
  size_t slash = file.find('/');
  std::string folder = file.substr(0, slash);
  std::string bytes = vek_test::read_file(vek_test::fixture_path(folder.c_str(), file.substr(slash + 1)));
  // A fixture that cannot be read would otherwise pass for an empty file, which the prefilter
  // answers for, and the failure would point at the wrong place.
  EXPECT_FALSE(bytes.empty()) << c.fixture;
  // A cut of 16 keeps the first 16 bytes; a cut longer than the file keeps the whole file.
  return c.cut ? bytes.substr(0, c.cut) : bytes;
}

// Needs no members, since the test makes its own directory and handles. No stub list is installed,
// so the library's own targets are the ones probed.
class SurelyNotObject : public testing::TestWithParam<lead_case> {};

// Whatever the prefilter answers for, detection answers the same: no
// object, the same error, the handle's format and target as they were.
// A file some probe accepts is never answered for, so a lead test made
// stricter than its probe fails here.
TEST_P(SurelyNotObject, AgreesWithDetection) {
  const lead_case &c = GetParam();
  vek_test::scratch_dir dir;
  std::string path = dir.write("member", lead_case_bytes(c));
  // Two handles on one file, because detection may change the one it is given, and the prefilter's
  // effect has to be compared with a handle it did not touch.
  vek_test::handle_ptr pre(vek_open_read(path.c_str(), c.target)), full(vek_open_read(path.c_str(), c.target));
  ASSERT_TRUE(pre && full);
  vek_test::message_guard capture;
  vek_set_error(VEK_ERR_NONE);
  bool skipped = _vek_surely_not_object(pre.get());
  vek_error_code pre_error = vek_last_error();
  // Cleared again so that an error left by the prefilter cannot be mistaken for one set by
  // detection, which would make the comparison below pass for nothing.
  vek_set_error(VEK_ERR_NONE);
  bool detected = vek_detect_format(full.get(), VEK_FORMAT_OBJECT);
  vek_error_code full_error = vek_last_error();
  EXPECT_EQ(skipped, c.skipped);
  // Agreement is required in one direction. When the prefilter declines to answer, detection is
  // free to accept or reject the file.
  if (skipped) {
    EXPECT_FALSE(detected);
    EXPECT_EQ(pre_error, full_error);
    EXPECT_EQ(pre->format, full->format);
    EXPECT_EQ(pre->target, full->target);
    EXPECT_EQ(pre->num_sections, full->num_sections);
  }
  EXPECT_EQ(vek_test::g_messages, "");
}

// Many rows stand in pairs on either side of a limit: 6 bytes of the import member leave the
// question open and 5 settle it, "S123" leaves it open and "S12g" settles it. The rows with a
// target show that a name does not switch the prefilter off, except that "binary" is not answered
// for even with an empty file. The literal "\x7f" is kept apart from "ELF" because E is a hex
// digit and would be read as part of the escape.
const lead_case k_lead_cases[] = {
    {"empty", nullptr, "", nullptr, 0, true},
    {"one_byte", nullptr, "\x7f", nullptr, 0, true},
    {"text_line", nullptr, "member 1\n", nullptr, 0, true},
    {"elf_magic_cut", nullptr, "\x7f" "EL", nullptr, 0, true},
    {"elf_magic_alone", nullptr, "\x7f" "ELF", nullptr, 0, false},
    {"elf64_object", nullptr, "", "elf/good.o", 0, false},
    {"elf64_header_cut", nullptr, "", "elf/good.o", 16, false},
    {"elf32_object", nullptr, "", "elf/i386.o", 0, false},
    {"elf_big_endian", nullptr, "", "elf/bigendian.o", 0, false},
    {"pe_image", nullptr, "", "coff/code.exe", 0, false},
    {"pe_dos_magic_alone", nullptr, "MZ", nullptr, 0, false},
    {"pe_dos_magic_cut", nullptr, "M", nullptr, 0, true},
    {"pe_import_member", nullptr, "", "coff/ilf-sleep.o", 0, false},
    {"pe_import_signature_alone", nullptr, "", "coff/ilf-sleep.o", 6, false},
    {"pe_import_signature_cut", nullptr, "", "coff/ilf-sleep.o", 5, true},
    {"srec", nullptr, "S00600004844521B\r\nS9030000FC\r\n", nullptr, 0, false},
    {"srec_lower_case", nullptr, "S9030000fc\r\n", nullptr, 0, false},
    {"srec_lead_alone", nullptr, "S123", nullptr, 0, false},
    {"srec_not_hex", nullptr, "S12g", nullptr, 0, true},
    {"symbolsrec", nullptr, "$$ x\r\n  main $1000\r\n$$ \r\nS9030000FC\r\n", nullptr, 0, false},
    {"symbolsrec_lead_alone", nullptr, "$$", nullptr, 0, false},
    {"dollar_once", nullptr, "$x", nullptr, 0, true},
    {"tekhex", nullptr, "%1264E41FFE11223344\n%0781010\n", nullptr, 0, false},
    {"tekhex_lead_alone", nullptr, "%126", nullptr, 0, false},
    {"tekhex_not_hex", nullptr, "%12x", nullptr, 0, true},
    {"ihex_end_record", nullptr, ":00000001FF\r\n", nullptr, 0, false},
    {"ihex_lower_case", nullptr, ":00000001ff\r\n", nullptr, 0, false},
    {"ihex_start_linear", nullptr, ":04000005000000CD2A\r\n:00000001FF\r\n", nullptr, 0, false},
    {"ihex_type_six", nullptr, ":00000006FA\r\n", nullptr, 0, true},
    {"ihex_lead_cut", nullptr, ":0000000", nullptr, 0, true},
    {"binary_named", "binary", "member 1\n", nullptr, 0, false},
    {"binary_named_empty", "binary", "", nullptr, 0, false},
    {"srec_named_text", "srec", "member 1\n", nullptr, 0, true},
    {"srec_named_elf", "srec", "", "elf/good.o", 0, false},
    {"elf_named_srec", "elf64-x86-64", "S9030000FC\r\n", nullptr, 0, false},
    {"elf_named_text", "elf64-x86-64", "member 1\n", nullptr, 0, true},
};

// Each row runs as a test of its own, so one row that fails does not hide the result of the
// others.
INSTANTIATE_TEST_SUITE_P(Leads, SurelyNotObject, testing::ValuesIn(k_lead_cases), vek_test::name_column());

}  // namespace
