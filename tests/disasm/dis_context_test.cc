// The interface record: defaults, the buffer reader's bounds, printer choice,
// the -M string helpers, the styled-text emitter, the option words and the
// internal-error report.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/disasm.h"
#include "disasm/x86-dis.h"
#include "disasm_harness.h"

namespace {

// Both printers discard their arguments and report zero characters, for tests that look only at
// the record's fields or at return values.
int null_plain(void *, const char *, ...) { return 0; }
int null_styled(void *, insn_text_style, const char *, ...) { return 0; }

TEST(DisContext, InitDefaults) {
  dis_context ctx;
  // The fill makes a field that dis_context_init skips show up as 0xab bytes rather than as a zero
  // that happens to match the expected default.
  memset(&ctx, 0xab, sizeof ctx);
  int stream;
  dis_context_init(&ctx, &stream, null_plain, null_styled);
  EXPECT_EQ(ctx.out_stream, &stream);
  EXPECT_EQ(ctx.data_byte_order, DIS_ORDER_UNKNOWN);
  EXPECT_EQ(ctx.code_byte_order, DIS_ORDER_UNKNOWN);
  EXPECT_EQ(ctx.raw_byte_order, DIS_ORDER_UNKNOWN);
  EXPECT_EQ(ctx.octets_per_unit, 1u);
  EXPECT_EQ(ctx.stop_address, 0u);
  EXPECT_FALSE(ctx.emits_styles);
  // Every mandatory callback slot is filled.
  EXPECT_NE(ctx.fetch_bytes_fn, nullptr);
  EXPECT_NE(ctx.fetch_error_fn, nullptr);
  EXPECT_NE(ctx.show_address_fn, nullptr);
  EXPECT_NE(ctx.find_symbol_fn, nullptr);
  EXPECT_NE(ctx.symbol_ok_fn, nullptr);
  // The default lookup finds no symbol, and the default filter accepts even a null one, so both
  // can be called without a symbol table.
  EXPECT_EQ(ctx.find_symbol_fn(0, &ctx), nullptr);
  EXPECT_TRUE(ctx.symbol_ok_fn(nullptr, &ctx));
  int other;
  dis_set_output(&ctx, &other, null_plain, null_styled);
  EXPECT_EQ(ctx.out_stream, &other);
}

TEST(DisContext, ReadFromBufferBounds) {
  dis_context ctx;
  dis_context_init(&ctx, nullptr, null_plain, null_styled);
  // The buffer covers 0x1000 to 0x1007. Four bytes from 0x1004 end exactly at its end and succeed;
  // a fifth byte, or a start at 0xfff, is out of bounds.
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ctx.code_bytes = bytes;
  ctx.code_bytes_len = 8;
  ctx.code_bytes_vma = 0x1000;
  uint8_t out[16];
  EXPECT_EQ(dis_read_from_buffer(0x1000, out, 8, &ctx), 0);
  EXPECT_EQ(dis_read_from_buffer(0x1004, out, 4, &ctx), 0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(dis_read_from_buffer(0x1004, out, 5, &ctx), DIS_ERR_OUT_OF_BOUNDS);
  EXPECT_EQ(dis_read_from_buffer(0xfff, out, 1, &ctx), DIS_ERR_OUT_OF_BOUNDS);
  // The address plus the length wraps round to 1 here, so a check that only compared that sum with
  // the buffer's end would let the read through.
  EXPECT_EQ(dis_read_from_buffer(~0ull, out, 2, &ctx), DIS_ERR_OUT_OF_BOUNDS);
  // A nonzero stop address ends the readable range before the buffer does: one byte at 0x1005 ends
  // on 0x1006 and passes, two bytes cross it. The reads above ran with the default of 0, which
  // sets no limit.
  ctx.stop_address = 0x1006;
  EXPECT_EQ(dis_read_from_buffer(0x1005, out, 1, &ctx), 0);
  EXPECT_EQ(dis_read_from_buffer(0x1005, out, 2, &ctx), DIS_ERR_OUT_OF_BOUNDS);
  EXPECT_EQ(dis_read_from_buffer(0x1006, out, 1, &ctx), DIS_ERR_OUT_OF_BOUNDS);
}

TEST(DisContext, PickPrinter) {
  EXPECT_EQ(dis_pick_printer(8, false, 8, nullptr), x86_show_insn);
  EXPECT_EQ(dis_pick_printer(9, false, 0x104, nullptr), x86_show_insn);
  EXPECT_EQ(dis_pick_printer(0, false, 0, nullptr), nullptr);
  dis_context ctx;
  dis_context_init(&ctx, nullptr, null_plain, null_styled);
  ctx.arch_code = 9;
  // dis_context_init leaves emits_styles false; preparing the target for an x86 arch_code turns it
  // on. A null context must be accepted too.
  dis_prepare_target(&ctx);
  EXPECT_TRUE(ctx.emits_styles);
  dis_prepare_target(nullptr);
  dis_finish_target(&ctx);
}

// Commas, blanks, tabs and newlines all act as separators: a run of them shrinks to one comma, and
// those at either end go, so ",,intel,,,i386, ," becomes "intel,i386". If no word is left, the
// result is null, not an empty string.
TEST(DisContext, TidyOptionString) {
  struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"   ", nullptr},       {",", nullptr},         {"intel, i386", "intel,i386"},
      {",,intel,,,i386, ,", "intel,i386"}, {"intel\ti386\n", "intel,i386"}, {"suffix", "suffix"},
  };
  for (auto &c : cases) {
    // The function takes a writable char pointer, so each case works on its own copy and not on
    // the literal.
    std::string buf = c.in;
    char *res = dis_tidy_option_string(buf.data());
    if (c.out == nullptr) {
      EXPECT_EQ(res, nullptr) << c.in;
    } else {
      ASSERT_NE(res, nullptr) << c.in;
      EXPECT_STREQ(res, c.out) << c.in;
    }
  }
  EXPECT_EQ(dis_tidy_option_string(nullptr), nullptr);
}

// A comma ends the first argument's word just as the terminator does, so "intel,i386" equals
// "intel". A longer word such as "intel64" must not match by its prefix; otherwise the sign gives
// the ordering.
TEST(DisContext, CompareOption) {
  EXPECT_EQ(dis_compare_option("intel,i386", "intel"), 0);
  EXPECT_EQ(dis_compare_option("intel", "intel"), 0);
  EXPECT_LT(dis_compare_option("att", "intel"), 0);
  EXPECT_GT(dis_compare_option("intel64", "intel"), 0);
}

// Styled runs as (style, text) pairs, in order.
using run_list = std::vector<std::pair<int, std::string>>;

// Empty runs are kept here, unlike in the harness's capture_styled, because the tests below count
// them.
int runs_styled(void *stream, insn_text_style style, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<run_list *>(stream)->emplace_back((int)style, buf);
  return n;
}

TEST(StyledText, MarkersSplitRuns) {
  dis_context ctx;
  run_list runs;
  dis_context_init(&ctx, &runs, null_plain, runs_styled);
  // A marker is byte 2, one hex digit for the style, and byte 2 again. The literals are split
  // because "\x024" would be read as a single hex escape. Text that starts with a marker still
  // yields an empty run in the caller's style first.
  x86_emit_styled(&ctx, ITS_PLAIN, "%s", "\x02" "4\x02%eax");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::make_pair(0, std::string()));
  EXPECT_EQ(runs[1], std::make_pair(4, std::string("%eax")));
  runs.clear();
  // The digit "a" is taken as a marker, but the run after it comes out in style 0. "z" is no hex
  // digit, so that sequence stays in the text as it is.
  x86_emit_styled(&ctx, ITS_MNEMONIC, "%s", "ab\x02" "a\x02" "cd\x02z\x02");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::make_pair(1, std::string("ab")));
  EXPECT_EQ(runs[1], std::make_pair(0, std::string("cd\x02z\x02")));
  runs.clear();
  x86_emit_styled(&ctx, ITS_IMMEDIATE, "%#x", 15u);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::make_pair(5, std::string("0xf")));
}

TEST(StyledText, InstructionStyles) {
  // The ModRM byte 44 calls for a SIB byte and an 8-bit displacement; SIB 24 is %esp without an
  // index. The displacement has style 7, while the immediate in the next case has style 5.
  dis_result r = dis_one(dis_hex("8b 44 24 08"), 32);
  std::vector<std::pair<int, std::string>> want = {
      {1, "mov    "}, {7, "0x8"}, {0, "("}, {4, "%esp"}, {0, ")"}, {0, ","}, {4, "%eax"}};
  EXPECT_EQ(r.runs, want);
  r = dis_one(dis_hex("b8 01 00 00 00"), 32);
  want = {{1, "mov    "}, {5, "$0x1"}, {0, ","}, {4, "%eax"}};
  EXPECT_EQ(r.runs, want);
  r = dis_one(dis_hex("0f"), 32);
  want = {{3, ".byte "}, {5, "0xf"}};
  EXPECT_EQ(r.runs, want);
  r = dis_one(dis_hex("8b 05 00 00 00 00"), 64);
  // The size check must stop the test on failure, since the index below would wrap with fewer than
  // two runs. The comment lead-in comes just before the resolved address, which is the last run.
  ASSERT_GE(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[r.runs.size() - 2], std::make_pair(9, std::string("        # ")));
}

TEST(Options, HelpText) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  dis_print_option_help(f);
  // buf and len are only settled once the stream is flushed or closed, so the close has to come
  // before they are read. The buffer is then the caller's to free.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  // A reverse search limited to position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("\nThe following i386/x86-64 specific disassembler options are supported for use\n"
                       "with the -M switch (multiple options should be separated by commas):\n",
                       0),
            0u);
  EXPECT_NE(text.find("  att-mnemonic  (AT&T syntax only)\n              Display instruction with AT&T mnemonic\n"),
            std::string::npos);
  EXPECT_NE(text.find("  intel64     Display instruction in Intel64 ISA\n"), std::string::npos);
  // The expected last line is 49 characters long with its newline, so this checks that nothing
  // follows it.
  EXPECT_EQ(text.substr(text.size() - 49), "  intel64     Display instruction in Intel64 ISA\n");
}

// The mode sets the machine the bytes are read for, and the option words may override it: with
// "i386" in mode 64, byte 48 is "dec %eax" and no longer a REX prefix.
struct option_case {
  const char *options;
  int mode;
  const char *hex;
  const char *text;
};

// Where words conflict, the later one wins, as in "intel,att". "intel-mnemonic" leaves the AT&T
// operand order alone. With "intel64" the 66 prefix does not shorten the call's displacement, so
// the instruction takes 6 bytes and the target is 6; by default it takes 4 and the target is 4.
const option_case option_cases[] = {
    {"i8086,addr64", 64, "8b 07", "mov    (%bx),%ax"},
    {"x86-64,addr32", 32, "8b 07", "mov    (%edi),%eax"},
    {"i386", 64, "48", "dec    %eax"},
    {"intel", 32, "01 c8", "add    eax,ecx"},
    {"intel-mnemonic", 32, "01 c8", "add    %ecx,%eax"},
    {"intel,att", 32, "01 c8", "add    %ecx,%eax"},
    {"suffix", 32, "01 c8", "addl   %ecx,%eax"},
    {"data16", 32, "01 c8", "add    %cx,%ax"},
    {"addr16", 32, "8b 07", "mov    (%bx),%eax"},
    {"i386junk,bogus", 64, "01 c8", "add    %ecx,%eax"},
    {"intel64", 64, "66 e8 00 00 00 00", "data16 call 0x00000006"},
    {nullptr, 64, "66 e8 00 00", "callw  0x00000004"},
    {"amd64", 64, "0f 34", "(bad)"},
};

TEST(Options, Words) {
  for (const option_case &c : option_cases) {
    // Syntax -1 goes through x86_show_insn, the entry that does not fix a syntax itself.
    dis_result r = dis_one(dis_hex(c.hex), c.mode, c.options, -1);
    EXPECT_EQ(r.text, c.text) << (c.options ? c.options : "(none)") << " " << c.hex;
  }
  // Intel syntax from the machine number (the Intel-syntax machine variant).
  std::vector<uint8_t> b = dis_hex("01 c8");
  dis_result r = dis_one(b, 32, nullptr, -1);
  EXPECT_EQ(r.text, "add    %ecx,%eax");
}

// One context over several instructions: the option words follow the text
// as it is when each instruction is printed (the same buffer rewritten in
// place, another buffer, none) and the machine it is read over.
TEST(Options, FollowTheTextOfEachInstruction) {
  // The bytes stay the same in every step, so each change in the text comes from the option words
  // or the machine.
  std::vector<uint8_t> bytes = dis_hex("8b 07");
  run_list runs;
  dis_context ctx;
  dis_context_init(&ctx, &runs, null_plain, runs_styled);
  ctx.arch_code = 8;
  ctx.code_bytes = bytes.data();
  ctx.code_bytes_len = bytes.size();
  char words[16] = "intel";
  char other[16] = "addr32";
  struct step {
    uint64_t machine;
    const char *set;  // new contents of WORDS, or null to keep them
    char *text;
    const char *expect;
  };
  // Several rows change one thing only: the contents behind an unchanged pointer, the machine
  // under unchanged words, or the buffer while the words stay "addr32". Options remembered by
  // pointer or by machine alone would fail one of them.
  const step steps[] = {
      {8, nullptr, words, "mov    eax,DWORD PTR [rdi]"},
      {8, nullptr, words, "mov    eax,DWORD PTR [rdi]"},
      {8, "att", words, "mov    (%rdi),%eax"},
      {8, "intel,addr32", words, "mov    eax,DWORD PTR [edi]"},
      {4, nullptr, words, "mov    eax,DWORD PTR [edi]"},
      {2, nullptr, words, "mov    ax,WORD PTR [edi]"},
      {2, "addr32", words, "mov    (%edi),%ax"},
      {8, nullptr, words, "mov    (%edi),%eax"},
      {4, nullptr, other, "mov    (%edi),%eax"},
      {2, nullptr, other, "mov    (%edi),%ax"},
      {8, nullptr, nullptr, "mov    (%rdi),%eax"},
      {8, "suffix", words, "movl   (%rdi),%eax"},
      {8, "suffix,i386", words, "movl   (%edi),%eax"},
  };
  for (const step &st : steps) {
    if (st.set) snprintf(words, sizeof words, "%s", st.set);
    ctx.machine_bits = st.machine;
    ctx.option_text = st.text;
    runs.clear();
    // Every step calls the AT&T entry, so the Intel rows also show that the option word overrides
    // the entry's own syntax.
    EXPECT_EQ(x86_show_insn_att(0, &ctx), 2) << words;
    std::string text;
    for (const auto &r : runs) text += r.second;
    EXPECT_EQ(text, st.expect) << (st.text ? st.text : "(none)") << " machine " << st.machine;
  }
}

TEST(BadInput, TruncatedAndEmpty) {
  // A two-byte instruction cut at the buffer end: only its first byte.
  dis_result r = dis_one(dis_hex("8b"), 32);
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(r.text, ".byte 0x8b");
  // The prefix is printed alone with length 1, so a caller that steps by the length meets the
  // cut-off 8b next.
  r = dis_one(dis_hex("66 8b"), 32);
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(r.text, "data16");
  // With no byte to read at all there is no instruction to step over, so the length is -1 and the
  // text is the fetch error's message.
  r = dis_one({}, 32);
  EXPECT_EQ(r.length, -1);
  EXPECT_EQ(r.text, "Address 0x0 is out of bounds.\n");
  // More than 15 bytes: the prefixes print, then (bad).
  r = dis_one(dis_hex("26 2e 36 3e 26 2e 36 3e 26 2e 36 3e 26 81 84 24 00 00 00 00 01 00 00 00"), 32);
  EXPECT_EQ(r.length, 15);
  // Invalid encodings.
  r = dis_one(dis_hex("0f 04"), 32);
  // An undefined two-byte opcode consumes its 0f escape as well, hence length 2 against 1 for d6.
  EXPECT_EQ(r.text, "(bad)");
  EXPECT_EQ(r.length, 2);
  r = dis_one(dis_hex("d6"), 32);
  EXPECT_EQ(r.text, "(bad)");
  EXPECT_EQ(r.length, 1);
}

TEST(Branches, TargetsAndKinds) {
  // Targets count from the end of the instruction: e8 at 0x1000 is 5 bytes long, so 0x1005 + 0x10
  // = 0x1015. In 16-bit mode 0xfff0 + 3 + 0x20 = 0x10013 wraps to 0x13. A target of 0 marks the
  // indirect call, whose destination is not in the bytes, and skips the target checks.
  struct {
    int mode;
    const char *hex;
    uint64_t vma;
    uint64_t target;
    uint32_t kind;
  } cases[] = {
      {64, "e8 10 00 00 00", 0x1000, 0x1015, DIS_INSN_CALL},
      {64, "e9 f0 ff ff ff", 0x1000, 0xff5, DIS_INSN_JUMP},
      {64, "74 fe", 0x2000, 0x2000, DIS_INSN_COND_JUMP},
      {32, "0f 85 00 01 00 00", 0x100, 0x206, DIS_INSN_COND_JUMP},
      {16, "e9 20 00", 0xfff0, 0x13, DIS_INSN_JUMP},
      {32, "e2 fe", 0x10, 0x10, DIS_INSN_COND_JUMP},
      {64, "ff d0", 0x10, 0, DIS_INSN_CALL},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> b = dis_hex(c.hex);
    dis_result r = dis_one(b, c.mode, nullptr, 0, c.vma);
    EXPECT_EQ(r.ctx.insn_kind, c.kind) << c.hex;
    if (c.target) {
      EXPECT_EQ(r.ctx.branch_target, c.target) << c.hex;
      // The target is the next address plus the displacement.
      char want[32];
      snprintf(want, sizeof want, "0x%08lx", (unsigned long)c.target);
      EXPECT_NE(r.text.find(want), std::string::npos) << r.text;
    }
  }
}

}  // namespace

namespace {

// The optional text callback sees exactly the runs (empty ones included)
// that out_styled sees with "%.*s", and dis_set_output clears it.
int runs_text(void *stream, insn_text_style style, const char *text, size_t len) {
  static_cast<run_list *>(stream)->emplace_back((int)style, std::string(text, len));
  return (int)len;
}

// Addresses are recorded under the negative style -2, which keeps them apart from printed text and
// fixes their place among the runs.
void runs_address(uint64_t address, dis_context *ctx) {
  static_cast<run_list *>(ctx->out_stream)->emplace_back(-2, std::to_string(address));
}

enum class run_output { styled, text, joined };

// Decodes the whole buffer with one context and returns everything printed, with a -3 entry
// holding the returned length after each instruction. Two output ways can thus be compared by list
// equality, without any expected text.
run_list collect_runs(const std::vector<uint8_t> &bytes, uint64_t machine, int syntax, run_output how) {
  run_list runs;
  dis_context ctx;
  dis_context_init(&ctx, &runs, null_plain, runs_styled);
  if (how == run_output::text) dis_set_text_output(&ctx, runs_text);
  if (how == run_output::joined) dis_set_joined_text_output(&ctx, runs_text);
  ctx.show_address_fn = runs_address;
  ctx.arch_code = 8;
  ctx.machine_bits = machine;
  ctx.code_bytes = bytes.data();
  ctx.code_bytes_len = bytes.size();
  for (uint64_t pc = 0; pc < bytes.size();) {
    int n = syntax ? x86_show_insn_intel(pc, &ctx) : x86_show_insn_att(pc, &ctx);
    runs.emplace_back(-3, std::to_string(n));
    // A zero or negative result still advances one byte, so the loop ends on any input.
    pc += n > 0 ? (uint64_t)n : 1;
  }
  return runs;
}

TEST(DisContext, StyledTextCallbackSameRuns) {
  // Registers, memory forms with SIB and displacement, immediates, a branch,
  // a RIP-relative load, prefixes shown as words, "(bad)" and a cut-off tail.
  std::vector<uint8_t> bytes = dis_hex(
      "48 89 e5 8b 44 8d f0 48 81 ec 00 01 00 00 e8 10 00 00 00 48 8b 05 78 56 34 12 "
      "f3 48 a5 66 90 3e ff d0 f2 e8 00 00 00 00 0f 0b 0f 1f 44 00 00 c4 e2 79 18 07 "
      "62 0f 0f c0 0f 0f 9b db e3 ff ff 48");
  for (uint64_t machine : {8u, 4u, 2u})
    for (int syntax : {0, 1})
      EXPECT_EQ(collect_runs(bytes, machine, syntax, run_output::text),
                collect_runs(bytes, machine, syntax, run_output::styled))
          << machine << " " << syntax;
  dis_context ctx;
  dis_context_init(&ctx, nullptr, null_plain, null_styled);
  // The plain and joined setters share one callback slot and differ in the joined_text flag, so
  // each must overwrite what the other left; dis_set_output must reset both.
  dis_set_text_output(&ctx, runs_text);
  EXPECT_EQ(ctx.out_styled_text, runs_text);
  dis_set_output(&ctx, nullptr, null_plain, null_styled);
  EXPECT_EQ(ctx.out_styled_text, nullptr);
  dis_set_joined_text_output(&ctx, runs_text);
  EXPECT_TRUE(ctx.joined_text);
  dis_set_text_output(&ctx, runs_text);
  EXPECT_FALSE(ctx.joined_text);
  dis_set_joined_text_output(&ctx, runs_text);
  dis_set_output(&ctx, nullptr, null_plain, null_styled);
  EXPECT_FALSE(ctx.joined_text);
}

// The text between the markers (shown addresses, instruction ends) of a
// list of runs, the styles left out.
std::vector<std::string> joined_pieces(const run_list &runs) {
  std::vector<std::string> pieces(1);
  for (const auto &r : runs) {
    if (r.first < 0) {
      pieces.back() += "|" + std::to_string(r.first) + ":" + r.second;
      pieces.emplace_back();
    } else {
      pieces.back() += r.second;
    }
  }
  return pieces;
}

TEST(DisContext, JoinedTextSameTextFewerRuns) {
  // Every operand kind of the runs test, a branch target between operands
  // (ENTER's two immediates, a far jump) and RIP-relative comments.
  std::vector<uint8_t> bytes = dis_hex(
      "48 89 e5 8b 44 8d f0 48 81 ec 00 01 00 00 e8 10 00 00 00 48 8b 05 78 56 34 12 "
      "f3 48 a5 66 90 3e ff d0 f2 e8 00 00 00 00 0f 0b 0f 1f 44 00 00 c4 e2 79 18 07 "
      "c8 10 00 01 62 f1 7c 48 58 05 00 01 00 00 c7 05 10 00 00 00 01 00 00 00 "
      "62 0f 0f c0 0f 0f 9b db e3 ff ff 48");
  for (uint64_t machine : {8u, 4u, 2u})
    for (int syntax : {0, 1}) {
      run_list styled = collect_runs(bytes, machine, syntax, run_output::styled);
      run_list joined = collect_runs(bytes, machine, syntax, run_output::joined);
      EXPECT_EQ(joined_pieces(joined), joined_pieces(styled)) << machine << " " << syntax;
      // Equal text alone would also hold if nothing were joined, so the run count must be strictly
      // smaller.
      EXPECT_LT(joined.size(), styled.size()) << machine << " " << syntax;
    }
}

TEST(DisContextDeathTest, AssertFailReportsAndAborts) {
  // The death test runs the call in a child process and matches the pattern against its standard
  // error.
  EXPECT_DEATH(dis_assert_fail("x86-decode.cc", 42), "assertion fail x86-decode.cc:42");
}

// Table faults of every part of the printer end in the one report, naming
// the file where they were found.
struct InternalErrorCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*fault)();
  const char *report;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const InternalErrorCase &c, std::ostream *os) { *os << c.name; }

class DisInternalErrorDeathTest : public testing::TestWithParam<InternalErrorCase> {};

TEST_P(DisInternalErrorDeathTest, ReportsFileAndAborts) {
  EXPECT_DEATH(GetParam().fault(), GetParam().report);
}

// The state is one static object cleared on each call, so a second call wipes what the first
// caller set.
x86_decode_state *blank_state() {
  static x86_decode_state s;
  memset(&s, 0, sizeof s);
  return &s;
}

// The patterns accept any line number, so edits to the named files do not break these tests. Each
// case hands the printer something its tables should not contain: an unknown macro, an alternative
// with no closing brace, or an extension index past the table.
INSTANTIATE_TEST_SUITE_P(
    Faults, DisInternalErrorDeathTest,
    testing::Values(
        InternalErrorCase{"unknown_macro", [] { x86_expand_template(blank_state(), "mov%QQ", 0); },
                          "assertion fail x86-template.cc:[0-9]+"},
        InternalErrorCase{"open_alternative", [] {
                            x86_decode_state *s = blank_state();
                            s->intel = true;
                            x86_expand_template(s, "{att", 0);
                          },
                          "assertion fail x86-template.cc:[0-9]+"},
        InternalErrorCase{"extension_index", [] { x86_ext_table(X86_REF_REG, X86_EXT_BASE + 1000); },
                          "assertion fail i386-tables-vec.cc:[0-9]+"}),
    [](const testing::TestParamInfo<InternalErrorCase> &info) { return std::string(info.param.name); });

}  // namespace
