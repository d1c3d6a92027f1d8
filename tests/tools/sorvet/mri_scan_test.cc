// The MRI script scanner: tokens and their values, continuation lines,
// comments, echoed characters, the line counter, buffers that grow, the
// buffer stack and the fatal input error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/scratch.h"
#include "tools/sorvet/mri-scan.h"

namespace {

// The tokens of TEXT as one line of text ("NAME(x)" for names, the code
// for others), what was echoed, and the line counter at the end.
struct scan_result {
  std::string tokens;
  std::string echoed;
  int lines = 0;
};

std::string mri_token_text(int token, const char *value) {
  if (token == MRI_TOK_FILENAME) return std::string("NAME(") + value + ")";
  if (token == MRI_TOK_NEWLINE) return "NL";
  if (token < 256) return std::string(1, (char)token);
  return std::to_string(token);
}

scan_result scan_all(const std::string &text) {
  scan_result r;
  FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  char *echo_text = nullptr;
  size_t echo_size = 0;
  FILE *echo = open_memstream(&echo_text, &echo_size);
  mri_scanner_destroy();
  mri_scanner_set_input(in);
  mri_scanner_set_output(echo);
  for (;;) {
    char *value = nullptr;
    int token = mri_next_token(&value);
    if (token == MRI_TOK_END_OF_INPUT) break;
    if (!r.tokens.empty()) r.tokens += ' ';
    r.tokens += mri_token_text(token, value);
    std::free(value);
  }
  r.lines = mri_scanner_get_lineno();
  mri_scanner_destroy();
  std::fclose(in);
  std::fclose(echo);
  r.echoed.assign(echo_text, echo_size);
  std::free(echo_text);
  return r;
}

struct scan_case {
  const char *name;
  std::string input;
  const char *tokens;
  std::string echoed;
  int lines;
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << c.name; }

class MriScanTest : public testing::TestWithParam<scan_case> {};

TEST_P(MriScanTest, Tokens) {
  const scan_case &c = GetParam();
  scan_result r = scan_all(c.input);
  EXPECT_EQ(r.tokens, c.tokens);
  EXPECT_EQ(r.echoed, c.echoed);
  EXPECT_EQ(r.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MriScanTest,
    testing::Values(
        scan_case{"keywords_upper", "ADDLIB ADDMOD CLEAR CREATE DELETE DIRECTORY END EXTRACT\n",
                  "261 263 264 265 266 267 268 269 NL", "", 1},
        scan_case{"keywords_lower", "fulldir help list open replace save verbose\n", "270 271 262 275 273 274 259 NL",
                  "", 1},
        scan_case{"mixed_case_is_a_name", "Open new.a\n", "NAME(Open) NAME(new.a) NL", "", 1},
        scan_case{"keyword_prefix_is_a_name", "ENDX END+ end-\n", "NAME(ENDX) NAME(END+) NAME(end-) NL", "", 1},
        scan_case{"name_characters", "$a+b-c./d:e\\f_9\n", "NAME($a+b-c./d:e\\f_9) NL", "", 1},
        scan_case{"continuation", "ADDMOD a.o +\nb.o\n", "263 NAME(a.o) NAME(b.o) NL", "", 2},
        scan_case{"plus_inside_a_name", "a.o+\n", "NAME(a.o+) NL", "", 1},
        scan_case{"punctuation", "ADDLIB l.a (m1.o,m2.o)\n", "261 NAME(l.a) ( NAME(m1.o) , NAME(m2.o) ) NL", "", 1},
        scan_case{"comments", "SAVE ; done\n* all of it\nLIST;x\n", "274 NL NL 262 NL", "", 3},
        scan_case{"stray_characters_echoed", "ADDMOD\ta.o#b.o\r\n", "263 NAME(a.o) NAME(b.o) NL", "\t#\r", 1},
        scan_case{"nul_is_echoed", std::string("a\0b\n", 4), "NAME(a) NAME(b) NL", std::string("\0", 1), 1},
        scan_case{"no_final_newline", "SAVE", "274", "", 0}, scan_case{"empty_input", "", "", "", 0}),
    [](const testing::TestParamInfo<scan_case> &i) { return std::string(i.param.name); });

// A name longer than the 16384-character buffer makes the buffer grow and
// comes out whole, after a refill in the middle of the token.
TEST(MriScan, LongNameGrowsTheBuffer) {
  std::string name(40000, 'n');
  scan_result r = scan_all("LIST\n" + name + " x\n");
  EXPECT_EQ(r.tokens, "262 NL NAME(" + name + ") NAME(x) NL");
}

// At the end of the input the scanner starts afresh on the same stream:
// every further call gives 0 again.
TEST(MriScan, EndOfInputRepeats) {
  std::string text = "LIST";
  FILE *in = fmemopen(text.data(), text.size(), "r");
  mri_scanner_destroy();
  mri_scanner_set_input(in);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_LIST);
  EXPECT_STREQ(mri_scanner_get_text(), "LIST");
  EXPECT_EQ(mri_scanner_get_length(), 4);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_END_OF_INPUT);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_END_OF_INPUT);
  mri_scanner_destroy();
  std::fclose(in);
}

// Caller memory needs its two end bytes; strings and bytes are copied; a
// pushed buffer is read first and popping resumes the one below it.
TEST(MriScan, BufferStack) {
  mri_scanner_destroy();
  char missing[] = {'L', 'I', 'S', 'T', 0, 'x'};
  EXPECT_EQ(yy_scan_buffer(missing, sizeof missing), nullptr);
  EXPECT_EQ(yy_scan_buffer(missing, 1), nullptr);

  char memory[] = {'S', 'A', 'V', 'E', '\n', 0, 0};
  mri_scan_buffer *outer = yy_scan_buffer(memory, sizeof memory);
  ASSERT_NE(outer, nullptr);
  EXPECT_FALSE(outer->owns_chars);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_SAVE);

  mri_scan_buffer *inner = mri_scanner_scan_string("CLEAR x");
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->owns_chars);
  mri_scanner_switch_buffer(outer);
  mri_scanner_push_buffer(inner);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_CLEAR);
  mri_scanner_pop_buffer();
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_NEWLINE);
  EXPECT_EQ(mri_scanner_get_lineno(), 1);

  mri_scan_buffer *bytes = yy_scan_bytes("VERBOSE\nignored", 7);
  EXPECT_EQ(mri_next_token(nullptr), MRI_TOK_VERBOSE);
  mri_scanner_delete_buffer(bytes);
  mri_scanner_delete_buffer(outer);
  mri_scanner_destroy();
  EXPECT_EQ(mri_scanner_get_lineno(), 0);
}

// A read error of the input is fatal: the message and status 2.
TEST(MriScanDeathTest, ReadErrorExitsWithStatus2) {
  EXPECT_EXIT(
      {
        FILE *dir = std::fopen("/", "r");
        mri_scanner_destroy();
        mri_scanner_set_input(dir);
        mri_next_token(nullptr);
      },
      testing::ExitedWithCode(2), "^input in flex scanner failed\n$");
}

}  // namespace
