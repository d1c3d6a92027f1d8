// The CTF of a link: linkdrv merges the .ctf sections of its inputs with
// the CTF library's deduplicating linker, hands it the output's dynamic
// symbols and .dynstr, and writes the merged dictionary as the output's
// .ctf; lintrel --ctf reads it back. The inputs are two compilation units
// whose CTF GCC wrote (tests/fixtures/ctflink) and damaged CTF from the
// CTF fixtures' generator.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"

namespace {

std::string fixture(const std::string &name) { return std::string(VEK_FIXTURE_DIR) + "/" + name; }

// A type description of lintrel --ctf without the type numbers, which
// differ from one dictionary to another ("0x4: (kind 3) int * -> 0x1: (kind
// 1) int" becomes "(kind 3) int * -> (kind 1) int").
std::string without_type_numbers(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (text.compare(i, 2, "0x") == 0) {
      j = i + 2;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j > i + 2 && text.compare(j, 2, ": ") == 0) {
        i = j + 2;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// What lintrel --ctf shows of a file's CTF: every type (one entry per
// type, members and enumerators left out) and the data-object and function
// symbols ("name -> type"), all without type numbers.
struct ctf_view {
  std::vector<std::string> types;
  std::set<std::string> objects, functions;
  int status = -1;
  std::string err;
};

ctf_view read_ctf(const std::string &file) {
  vek_test::program_result r = vek_test::run_program({"lintrel", "--ctf", file});
  ctf_view v;
  v.status = r.status;
  v.err = r.err;
  std::string part;
  for (const std::string &line : vek_test::split_lines(r.out)) {
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
      part = line.substr(2);
      continue;
    }
    // Entries are indented by four blanks; members and enumerators by more.
    if (line.size() < 5 || line.compare(0, 4, "    ") != 0 || line[4] == ' ') continue;
    const std::string entry = without_type_numbers(line.substr(4));
    if (part == "Types:")
      v.types.push_back(entry);
    else if (part == "Data objects:" && entry.find(" -> ") != std::string::npos)
      v.objects.insert(entry);
    else if (part == "Function objects:" && entry.find(" -> ") != std::string::npos)
      v.functions.insert(entry);
  }
  return v;
}

std::set<std::string> joined(const std::set<std::string> &a, const std::set<std::string> &b) {
  std::set<std::string> all = a;
  all.insert(b.begin(), b.end());
  return all;
}

bool has_section(const std::string &file, const std::string &name) {
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(file))
    if (s.name == name) return true;
  return false;
}

struct ctf_link_case {
  const char *name;
  std::vector<std::string> options;  // linkdrv's, before -o
  // The two units are first joined by a relocatable link, whose output
  // (CTF that names dynamic symbols, as every written dictionary does) is
  // then the only input.
  bool joined = false;
};

void PrintTo(const ctf_link_case &c, std::ostream *os) { *os << c.name; }

struct CtfLink : testing::TestWithParam<ctf_link_case> {
  vek_test::scratch_dir dir;
};

// Every type of the two units is in the output once (struct point, int and
// the other types both units have, too), and each data object and function
// has its type: through .dynsym in a shared object, by name elsewhere.
TEST_P(CtfLink, MergesTheTypesOfBothUnitsOnce) {
  const ctf_link_case &c = GetParam();
  const std::string out = dir.path() + "/out";
  std::vector<std::string> inputs = {fixture("ctflink/shapes.o"), fixture("ctflink/paths.o")};
  if (c.joined) {
    const std::string joined = dir.path() + "/joined.o";
    vek_test::program_result join = vek_test::run_program({"linkdrv", "-r", "-o", joined, inputs[0], inputs[1]});
    ASSERT_EQ(join.status, 0) << join.err;
    inputs = {joined};
  }
  std::vector<std::string> args = {"linkdrv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("-o");
  args.push_back(out);
  args.insert(args.end(), inputs.begin(), inputs.end());
  vek_test::program_result link = vek_test::run_program(args);
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "");

  const ctf_view shapes = read_ctf(fixture("ctflink/shapes.o"));
  const ctf_view paths = read_ctf(fixture("ctflink/paths.o"));
  ASSERT_FALSE(shapes.types.empty());
  ASSERT_FALSE(paths.types.empty());
  const ctf_view linked = read_ctf(out);
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");

  std::set<std::string> expected(shapes.types.begin(), shapes.types.end());
  expected.insert(paths.types.begin(), paths.types.end());
  std::map<std::string, int> seen;
  for (const std::string &t : linked.types) ++seen[t];
  for (const std::string &t : expected) EXPECT_EQ(seen[t], 1) << t;
  for (const auto &[t, n] : seen) EXPECT_TRUE(expected.count(t)) << "not in the inputs: " << t;
  EXPECT_EQ(linked.objects, joined(shapes.objects, paths.objects));
  EXPECT_EQ(linked.functions, joined(shapes.functions, paths.functions));
}

INSTANTIATE_TEST_SUITE_P(Outputs, CtfLink,
                         testing::Values(ctf_link_case{"relocatable", {"-r"}},
                                         ctf_link_case{"shared", {"-shared"}},
                                         ctf_link_case{"static_program", {"-static", "-e", "path_length"}},
                                         ctf_link_case{"joined_then_shared", {"-shared"}, true}),
                         [](const testing::TestParamInfo<ctf_link_case> &i) { return std::string(i.param.name); });

// Damaged CTF beside shapes.o: an input whose CTF cannot be read is left
// out with a warning; a CTF link that fails leaves the output without .ctf.
// The link itself succeeds either way.
struct ctf_failure_case {
  const char *name;
  const char *output_kind;  // -r or -shared
  const char *damaged;      // the other input, under the fixtures
  const char *messages;     // linkdrv's standard error; @ stands for the damaged input's path
  bool keeps_ctf;           // the output has shapes.o's CTF, else no .ctf at all
};

void PrintTo(const ctf_failure_case &c, std::ostream *os) { *os << c.name; }

struct CtfLinkFailure : testing::TestWithParam<ctf_failure_case> {
  vek_test::scratch_dir dir;
};

constexpr const char *k_unreadable =
    "linkdrv: CTF error: ctf_arc_bufopen(): cannot open CTF\n"
    "linkdrv: warning: @: its CTF is left out of the link: Buffer does not contain CTF data.\n";
constexpr const char *k_link_failed =
    "linkdrv: CTF error: error in deduplicating CTF link input allocation\n"
    "linkdrv: warning: CTF link failed, the output has no .ctf section: File data structure corruption "
    "detected.\n";

TEST_P(CtfLinkFailure, WarnsAndWritesNoZeros) {
  const ctf_failure_case &c = GetParam();
  const std::string out = dir.path() + "/out";
  const std::string damaged = fixture(c.damaged);
  vek_test::program_result link =
      vek_test::run_program({"linkdrv", c.output_kind, "-o", out, fixture("ctflink/shapes.o"), damaged});
  EXPECT_EQ(link.status, 0);
  std::string messages = c.messages;
  if (size_t at = messages.find('@'); at != std::string::npos) messages.replace(at, 1, damaged);
  EXPECT_EQ(link.err, messages);
  if (!c.keeps_ctf) {
    EXPECT_TRUE(vek_test::path_exists(out));
    EXPECT_FALSE(has_section(out, ".ctf"));
    return;
  }
  const ctf_view linked = read_ctf(out);
  ASSERT_EQ(linked.status, 0) << linked.err;
  const ctf_view shapes = read_ctf(fixture("ctflink/shapes.o"));
  EXPECT_EQ(std::set<std::string>(linked.types.begin(), linked.types.end()),
            std::set<std::string>(shapes.types.begin(), shapes.types.end()));
  EXPECT_EQ(linked.types.size(), shapes.types.size());
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, CtfLinkFailure,
    testing::Values(ctf_failure_case{"unreadable_input_relocatable", "-r", "ctf/ctf-magic0.o", k_unreadable, true},
                    ctf_failure_case{"unreadable_input_shared", "-shared", "ctf/ctf-magic0.o", k_unreadable, true},
                    ctf_failure_case{"link_failure_relocatable", "-r", "ctf/ctfarc-dict.o", k_link_failed, false},
                    ctf_failure_case{"link_failure_shared", "-shared", "ctf/ctfarc-dict.o", k_link_failed, false}),
    [](const testing::TestParamInfo<ctf_failure_case> &i) { return std::string(i.param.name); });

// A section named like CTF but not .ctf itself (.ctf.parent here) is not
// merged: it keeps its input's bytes rather than the zeros of an unwritten
// section.
TEST(CtfLinkOtherSections, KeepTheirInputBytes) {
  vek_test::scratch_dir dir;
  const std::string out = dir.path() + "/out";
  const std::string in = fixture("ctf/ctfpar.o");
  vek_test::program_result link = vek_test::run_program({"linkdrv", "-r", "-o", out, in});
  ASSERT_EQ(link.status, 0) << link.err;
  auto bytes_of = [](const std::string &file) {
    std::vector<unsigned char> all = vek_test::read_bytes(file);
    for (const vek_test::readobj_section &s : vek_test::readobj_sections(file))
      if (s.name == ".ctf.parent" && s.offset <= all.size() && s.size <= all.size() - s.offset)
        return std::vector<unsigned char>(all.begin() + s.offset, all.begin() + s.offset + s.size);
    return std::vector<unsigned char>{};
  };
  const std::vector<unsigned char> want = bytes_of(in);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(bytes_of(out), want);
}

}  // namespace
