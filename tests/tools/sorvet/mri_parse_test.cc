// The MRI script parser: which commands run with which arguments, the
// syntax-error lines and their recovery, the prompts and the results.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/sorvet/mri-parse.h"
#include "tools/sorvet/mri-scan.h"

namespace {

// Every call the parser makes, in order, as "name(args)" separated by
// blanks; lists are written head first.
std::string g_calls;

// The blank goes in before a call, never after one, so the expected strings need no trailing
// blank; an empty g_calls marks the first call.
void note(const std::string &call) {
  if (!g_calls.empty()) g_calls += ' ';
  g_calls += call;
}

// The separator test compares each node with the head, so only the head goes without a comma. A
// null list gives "[]", which makes ADDLIB without a list and with "()" look the same in the
// record.
std::string list_text(mri_name_list *list) {
  std::string text = "[";
  for (mri_name_list *n = list; n; n = n->next) text += std::string(n == list ? "" : ",") + n->name;
  return text + "]";
}

// The callbacks capture nothing and record through g_calls, so the order of the text is the order
// in which the parser made its calls.
const mri_command_ops recording_commands = {
    .open = [](const char *name, bool create) { note(std::string(create ? "create(" : "open(") + name + ")"); },
    .addlib = [](const char *library,
                 mri_name_list *list) { note("addlib(" + std::string(library) + list_text(list) + ")"); },
    .addmod = [](mri_name_list *list) { note("addmod" + list_text(list)); },
    .clear = [] { note("clear"); },
    .remove = [](mri_name_list *list) { note("delete" + list_text(list)); },
    .replace = [](mri_name_list *list) { note("replace" + list_text(list)); },
    .extract = [](mri_name_list *list) { note("extract" + list_text(list)); },
    .list = [] { note("list"); },
    .save = [] { note("save"); },
    .end = [] { note("end"); },
    .directory =
        [](const char *library, mri_name_list *list, const char *output) {
          // A null output file is written as "-", which keeps "DIRECTORY l.a" apart from a command
          // that names a file: directory(l.a[]-) against directory(l.a[]out.txt).
          note("directory(" + std::string(library) + list_text(list) + (output ? output : "-") + ")");
        },
    .toggle_verbose = [] { note("verbose"); },
    .prompt = [] { note(">"); },
};

struct parse_case {
  const char *name;
  const char *script;
  const char *calls;   // with ">" for each prompt
  const char *output;  // standard output
  // Syntax errors the parser recovers from still give 0; 1 is expected where the input ends in the
  // middle of a line, as in "LIST\nSAVE".
  int result;
};

// gtest finds this by argument-dependent lookup, so a failing case is shown by its name and not as
// raw bytes.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

class MriParseTest : public testing::TestWithParam<parse_case> {};

TEST_P(MriParseTest, Runs) {
  const parse_case &c = GetParam();
  // A writable copy, since fmemopen takes a non-const pointer; it must outlive the stream reading
  // from it.
  std::string text = c.script;
  FILE *in = fmemopen(text.data(), text.size(), "r");
  // The scanner state is global. Destroying it first drops the buffer and line count of the
  // previous case, so that the line numbers in the messages start afresh.
  mri_scanner_destroy();
  mri_scanner_set_input(in);
  g_calls.clear();
  testing::internal::CaptureStdout();
  int result = mri_parse_with(&recording_commands);
  std::string out = testing::internal::GetCapturedStdout();
  // The scanner goes before the stream, so it never holds a closed FILE.
  mri_scanner_destroy();
  std::fclose(in);
  EXPECT_EQ(g_calls, c.calls);
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(result, c.result);
}

// The argument is turned into text and adjacent literals join, so SYNTAX(1) SYNTAX(1) is one
// string of two message lines.
#define SYNTAX(n) "Syntax error in archive script, line " #n "\n"

INSTANTIATE_TEST_SUITE_P(
    Scripts, MriParseTest,
    testing::Values(
        parse_case{"create_addmod_save", "CREATE new.a\nADDMOD a.o b.o\nSAVE\n",
                   "> create(new.a) > addmod[b.o,a.o] > save >", "", 0},
        parse_case{"commas_optional", "addmod a.o,b.o\nADDMOD ,a.o b.o\n", "> addmod[b.o,a.o] > addmod[b.o,a.o] >", "",
                   0},
        parse_case{"every_command", "OPEN l.a\nVERBOSE\nCLEAR\nLIST\nDELETE x.o\nREPLACE y.o\nEXTRACT z.o\n",
                   "> open(l.a) > verbose > clear > list > delete[x.o] > replace[y.o] > extract[z.o] >", "", 0},
        parse_case{"addlib_with_and_without_list", "ADDLIB o.a (m1.o m2.o)\nADDLIB o.a\nADDLIB o.a ()\n",
                   "> addlib(o.a[m2.o,m1.o]) > addlib(o.a[]) > addlib(o.a[]) >", "", 0},
        parse_case{"directory_forms", "DIRECTORY l.a\nDIRECTORY l.a (x.o) out.txt\nDIRECTORY l.a out.txt\n",
                   "> directory(l.a[]-) > directory(l.a[x.o]out.txt) > directory(l.a[]out.txt) >", "", 0},
        parse_case{"blank_lines_and_comments", "\n; note\nSAVE * done\n", "> > > save >", "", 0},
        parse_case{"continuation_counts_its_line", "ADDMOD a.o +\nb.o\nOops\n", "> addmod[b.o,a.o] > >", SYNTAX(3), 0},
        parse_case{"mixed_case_is_two_errors", "Open new.a\nLIST\n", "> > list >", SYNTAX(1) SYNTAX(1), 0},
        parse_case{"fulldir_and_help", "LIST\nFULLDIR\nSAVE\nSAVE\nSAVE\nHELP\n", "> list > > save > save > save > >",
                   SYNTAX(2) SYNTAX(6), 0},
        parse_case{"errors_silent_while_recovering", "FULLDIR\nHELP\nLIST\n", "> > > list >", SYNTAX(1), 0},
        parse_case{"missing_name_recovers", "OPEN\nLIST\n", "> > list >", SYNTAX(2), 0},
        parse_case{"command_runs_before_a_stray_token", "OPEN a.a b.a\nADDMOD x.o (\n", "> open(a.a) > addmod[x.o] >",
                   SYNTAX(1) SYNTAX(2), 0},
        parse_case{"comma_needs_a_name", "DELETE a.o ,\nLIST\n", "> > list >", SYNTAX(2), 0},
        parse_case{"unclosed_module_list", "ADDLIB o.a (m.o\nLIST\n", "> > list >", SYNTAX(2), 0},
        parse_case{"last_line_without_newline", "LIST\nSAVE", "> list > save", SYNTAX(2), 1},
        parse_case{"end_stops_reading", "END\nLIST\n", "> end", "", 0},
        parse_case{"end_of_input_while_discarding", "OPEN a b c", "> open(a)", SYNTAX(1), 1},
        parse_case{"empty_script", "", ">", "", 0}),
    [](const testing::TestParamInfo<parse_case> &i) { return std::string(i.param.name); });

}  // namespace
