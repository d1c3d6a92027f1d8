// Rows carry what the decode walk used to work out per instruction: each
// syntax's view of the template (its leading letters and where the template
// walk goes on) and the branch kind. Every template row of the legacy,
// three-byte, VEX and XOP tables is expanded through its view and through the
// whole template walk under a set of decoder states; the text and every
// field the macros touch must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "disasm/x86-dis.h"
#include "disasm_harness.h"

namespace {

// Every template row reachable from the maps, by following the references
// the walk follows (the EVEX maps always take the whole walk).
class row_collector {
 public:
  // Leaf rows in the order they were first reached. Only rows with a template get in, so the test
  // may use tmpl without a null check.
  std::vector<const x86_opcode_row *> rows;

  // Walks the tables depth first. A row with a template is a leaf; one without is read as a
  // reference, and every row of the table it names is visited in turn. The row must not be null.
  void add(const x86_opcode_row *row) {
    // Tables can be shared by several references. Marking the row before descending keeps each one
    // to a single visit and would also end a cycle.
    if (!seen_.insert(row).second) return;
    if (row->tmpl != nullptr) {
      rows.push_back(row);
      return;
    }
    // Without a template, the first two operand slots are not operands: op[0] holds the kind of
    // reference and op[1] the table index.
    int kind = row->op[0].code, idx = row->op[1].code;
    if (idx >= X86_EVEX_BASE) return;
    int width = 0;
    // The width is the number of rows in the referenced table: 8 for a three-bit ModRM field, 4
    // for a prefix choice, 2 for a two-way choice. A row with neither a template nor one of these
    // kinds is dropped.
    switch (kind) {
      case X86_REF_REG: case X86_REF_RM: width = 8; break;
      case X86_REF_PREFIX: case 8: width = 4; break;
      case X86_REF_MOD: case X86_REF_MODE: case X86_REF_VEX_LEN: case X86_REF_VEX_W: case 7: case 9: case 10:
        width = 2;
        break;
      default: return;
    }
    // Kinds 7 to 10 are folded into the named kinds for the lookup: 7 into mode, 8 into prefix, 9
    // and 10 into VEX.W. This has to come before the table is chosen, because the branches below
    // compare only named kinds.
    if (kind >= 7 && kind <= 10) kind = kind == 7 ? X86_REF_MODE : kind == 8 ? X86_REF_PREFIX : X86_REF_VEX_W;
    const x86_opcode_row *t = nullptr;
    // High indexes go to the extension lookup whatever the kind. Below that base, only the five
    // kinds tested here have a table of their own; a VEX.L or VEX.W reference would leave t null.
    if (idx >= X86_EXT_BASE) {
      t = x86_ext_table(kind, idx);
    } else if (kind == X86_REF_REG && idx < x86_reg_group_count) {
      t = x86_reg_groups[idx];
    } else if (kind == X86_REF_MOD && idx < x86_mod_table_count) {
      t = x86_mod_tables[idx];
    } else if (kind == X86_REF_RM && idx < x86_rm_table_count) {
      t = x86_rm_tables[idx];
    } else if (kind == X86_REF_PREFIX && idx < x86_prefix_table_count) {
      t = x86_prefix_tables[idx];
    } else if (kind == X86_REF_MODE && idx < x86_mode_table_count) {
      t = x86_mode_tables[idx];
    }
    // An unresolved reference fails the test instead of silently shrinking the set of rows. ASSERT
    // only returns from this call, so the callers up the recursion carry on with their other rows.
    ASSERT_NE(t, nullptr) << "reference kind " << kind << " index " << idx;
    // No instruction bytes select an entry here, so all of them are followed.
    for (int i = 0; i < width; i++) add(&t[i]);
  }

  // One entry per opcode byte, so the map must have 256 rows.
  void add_map(const x86_opcode_row *map) {
    for (int i = 0; i < 256; i++) add(&map[i]);
  }

 private:
  // Keyed by address, not content: two separate rows with equal templates are both kept and both
  // tested.
  std::set<const x86_opcode_row *> seen_;
};

// The collection is built on the first call and reused by every decoder state. A reference that
// fails to resolve is therefore reported only in the test that makes that first call.
const std::vector<const x86_opcode_row *> &template_rows() {
  static std::vector<const x86_opcode_row *> rows = [] {
    row_collector c;
    c.add_map(x86_one_byte_map);
    c.add_map(x86_two_byte_map);
    for (const auto &map : x86_three_byte_maps.rows) c.add_map(map);
    for (const auto &map : x86_vex_maps.rows) c.add_map(map);
    for (const auto &map : x86_xop_maps.rows) c.add_map(map);
    // These rows are fetched one at a time instead of as whole maps. add reads through its
    // argument, so each of the eight calls must return a row.
    for (int op : {0xf6, 0xf8, 0xf9, 0xfd}) {
      c.add(x86_vex_single_row(5, op));
      c.add(x86_vex_single_row(7, op));
    }
    return c.rows;
  }();
  return rows;
}

// A decoder state as the walk leaves it before the template: what the
// macros read.
struct view_case {
  // Becomes the last part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char *name;
  bool intel;
  // The decoder's internal number: 0 for 16-bit, 1 for 32-bit and 2 for 64-bit, unlike the 16, 32
  // and 64 given to dis_one.
  int mode;
  // The value before a data-size prefix takes effect; the test applies that prefix itself.
  int sizeflag;
  bool memory;  // ModRM operand in memory
  uint32_t prefixes;
  uint8_t rex;
  bool rex2;  // a REX2 prefix (its payload in rex)
  // Any nonzero value marks a VEX state and also makes set_up choose a vector length of 256.
  int vex_len;
  uint8_t vex_prefix;
  bool intel_mnemonic;
  int isa;
};

void PrintTo(const view_case &c, std::ostream *os) { *os << c.name; }

// The starting size flags of all the 32- and 64-bit states; the 16-bit ones start from 0.
constexpr int AD = X86_AFLAG | X86_DFLAG;

// Fills a state from the case alone, so two calls with the same case give identical bytes and any
// later difference comes from the expansion.
void set_up(x86_decode_state *s, const view_case &c) {
  // Clears what the previous row left in the static states, and the padding as well, which the
  // memcmp in the test would otherwise compare.
  memset(s, 0, sizeof *s);
  s->intel = c.intel;
  s->intel_mnemonic = c.intel_mnemonic;
  s->isa = c.isa;
  s->mode = c.mode;
  s->sizeflag = s->orig_sizeflag = c.sizeflag;
  s->prefixes = c.prefixes;
  s->active_seg = c.prefixes & (X86_P_CS | X86_P_DS | X86_P_FS);
  s->rex = c.rex;
  // These two hold a prefix position, with -1 for none. A rex of 0x48 with rex2 set gives
  // last_rex2 = 0 and last_rex = -1; without rex2 it is the other way round.
  s->last_rex2 = c.rex2 ? 0 : -1;
  s->last_rex = c.rex && !c.rex2 ? 0 : -1;
  s->vex_len = c.vex_len;
  s->vex_prefix = c.vex_prefix;
  s->vex_w = (c.rex & X86_REX_W) != 0;
  s->vex_length = c.vex_len ? 256 : 0;
  s->vvvv = 3;
  s->need_modrm = true;
  // ModRM.mod 3 is the register form; 1 stands for the memory forms.
  s->mod = c.memory ? 1 : 3;
  s->reg = 2;
  s->rm = 5;
  s->cond = 7;
}

class X86RowView : public testing::TestWithParam<view_case> {};

// Expands each row twice from equal states, once through its stored view and once from the raw
// template, and stops at the first row that differs.
TEST_P(X86RowView, SameAsTheTemplateWalk) {
  const view_case &c = GetParam();
  static x86_decode_state by_view, by_walk;
  // Bounds of the raw comparison: from mode up to, but not including, mnem. Fields declared
  // outside that range are not compared, so the order of the members in x86_decode_state matters
  // here.
  constexpr size_t from = offsetof(x86_decode_state, mode), to = offsetof(x86_decode_state, mnem);
  // Guards against a pass over an empty or badly cut collection.
  ASSERT_GT(template_rows().size(), 1000u);
  for (const x86_opcode_row *row : template_rows()) {
    if (row->bad) continue;  // printed as "(bad)" without a template
    int sizeflag = c.sizeflag;
    // The prefix toggles the operand size: att_data16 starts with AD and expands with X86_AFLAG
    // alone. The state itself keeps the untoggled value.
    if (c.prefixes & X86_P_DATA) sizeflag ^= X86_DFLAG;
    set_up(&by_view, c);
    set_up(&by_walk, c);
    x86_expand_row_template(&by_view, row, sizeflag);
    x86_expand_template(&by_walk, row->tmpl, sizeflag);
    ASSERT_EQ(std::string(by_view.mnem, (size_t)by_view.mnem_len), std::string(by_walk.mnem, (size_t)by_walk.mnem_len))
        << "template \"" << row->tmpl << "\"";
    // The strings above are built from explicit lengths and would not notice a missing terminator.
    ASSERT_EQ(by_view.mnem[by_view.mnem_len], '\0') << row->tmpl;
    // Catches side effects of the macros, such as a changed flag, even where the text agrees. A
    // field holding a pointer into its own state would differ between the two.
    ASSERT_EQ(memcmp(reinterpret_cast<char *>(&by_view) + from, reinterpret_cast<char *>(&by_walk) + from, to - from),
              0)
        << "template \"" << row->tmpl << "\" leaves other state";
  }
}

// The values follow the field order of view_case. att_data16, for example, is AT&T, 64-bit, a
// memory operand and a data-size prefix, with no REX or VEX.
INSTANTIATE_TEST_SUITE_P(
    States, X86RowView,
    testing::Values(view_case{"att_register", false, 2, AD, false, 0, 0, false, 0, 0, false, 0},
                    view_case{"att_memory", false, 2, AD, true, 0, 0, false, 0, 0, false, 0},
                    view_case{"att_memory_rex_w", false, 2, AD, true, 0, 0x48, false, 0, 0, false, 0},
                    view_case{"att_data16", false, 2, AD, true, X86_P_DATA, 0, false, 0, 0, false, 0},
                    view_case{"att_addr32", false, 2, AD, false, X86_P_ADDR, 0x41, false, 0, 0, false, 0},
                    view_case{"att_cs_hint", false, 2, AD, false, X86_P_CS, 0, false, 0, 0, false, 0},
                    view_case{"att_ds_hint_mode32", false, 1, AD, false, X86_P_DS, 0, false, 0, 0, false, 0},
                    view_case{"att_mode16", false, 0, 0, true, 0, 0, false, 0, 0, false, 0},
                    view_case{"att_suffix", false, 2, AD | X86_SUFFIX, false, 0, 0, false, 0, 0, false, 0},
                    view_case{"att_suffix_memory", false, 1, AD | X86_SUFFIX, true, X86_P_DATA, 0, false, 0, 0, false,
                              0},
                    view_case{"att_rex2_w", false, 2, AD, false, 0, 0x48, true, 0, 0, false, 0},
                    view_case{"att_fwait", false, 2, AD, true, X86_P_FWAIT, 0, false, 0, 0, false, 0},
                    view_case{"att_intel_mnemonic", false, 2, AD, false, 0, 0, false, 0, 0, true, 0},
                    view_case{"att_intel64", false, 2, AD, false, X86_P_DATA, 0x48, false, 0, 0, false, 2},
                    view_case{"att_vex_66_w", false, 2, AD, true, 0, 0x48, false, 3, 0x66, false, 0},
                    view_case{"att_vex_f2", false, 2, AD, false, 0, 0, false, 2, 0xf2, false, 0},
                    view_case{"intel_register", true, 2, AD, false, 0, 0, false, 0, 0, false, 0},
                    view_case{"intel_memory_rex_w", true, 2, AD, true, 0, 0x48, false, 0, 0, false, 0},
                    view_case{"intel_data16", true, 2, AD, true, X86_P_DATA, 0, false, 0, 0, false, 0},
                    view_case{"intel_cs_ds", true, 1, AD, false, X86_P_CS | X86_P_DS, 0, false, 0, 0, false, 0},
                    view_case{"intel_mode16", true, 0, 0, true, X86_P_ADDR, 0, false, 0, 0, false, 0},
                    view_case{"intel_suffix", true, 2, AD | X86_SUFFIX, true, 0, 0x48, false, 0, 0, false, 0},
                    view_case{"intel_rex2", true, 2, AD, true, 0, 0x40, true, 0, 0, false, 0},
                    view_case{"intel_vex_66", true, 2, AD, true, 0, 0, false, 3, 0x66, false, 0}),
    [](const testing::TestParamInfo<view_case> &info) { return std::string(info.param.name); });

// The views of a few templates, as the rows carry them.
TEST(X86TemplateView, LettersAndResumePoints) {
  struct {
    const char *tmpl;
    bool intel;
    // The text settled by the template and syntax alone, before any macro that needs decoder
    // state. The "vpbroadcastq" case shows that the view stops after eight letters, even with
    // plain letters left.
    const char *letters;
    // What the full walk still has to process. It may begin inside an open alternative:
    // "movz{bR|x}" in AT&T syntax yields "movzb" and resumes at offset 6, on the R, with "|x}"
    // still to skip.
    const char *rest;
    // Classifies what stands at the resume point; X86_TAIL_NONE goes with an empty rest.
    uint8_t tail;
  } cases[] = {
      {"addQ", false, "add", "Q", X86_TAIL_Q},
      {"addQ", true, "add", "", X86_TAIL_NONE},
      {"movz{bR|x}", false, "movzb", "R|x}", X86_TAIL_R},
      {"cR{t|}O", true, "c", "R{t|}O", X86_TAIL_OTHER},
      {"iret%LP", false, "iret", "%LP", X86_TAIL_OTHER},
      {"movz{bR|x}", true, "movzx", "", X86_TAIL_NONE},
      {"ret{@|}", false, "ret", "@|}", X86_TAIL_AT},
      {"ret{@|}", true, "ret", "", X86_TAIL_NONE},
      {"cmpA", false, "cmp", "A", X86_TAIL_A},
      {"movS", false, "mov", "", X86_TAIL_NONE},
      {"push!P", true, "push", "!P", X86_TAIL_NOT_P},
      {"fsub{!M|r}p", false, "fsub", "!M|r}p", X86_TAIL_OTHER},
      {"fsub{!M|r}p", true, "fsubrp", "", X86_TAIL_NONE},
      {"cvtpd2dq{C|}", true, "cvtpd2dq", "", X86_TAIL_NONE},
      {"vpbroadcastq", false, "vpbroadc", "astq", X86_TAIL_OTHER},
      {"xchg{C|C}", true, "xchg", "{C|C}", X86_TAIL_OTHER},
      {"mov%LV", true, "mov", "%LV", X86_TAIL_LV},
      {"mov%LB", false, "mov", "%LB", X86_TAIL_OTHER},
  };
  for (const auto &c : cases) {
    x86_tmpl_view v = x86_tmpl_view_of(c.tmpl, c.intel);
    // The length is passed explicitly, so the check does not rely on a terminator after the
    // letters.
    EXPECT_EQ(std::string(v.text, v.len), c.letters) << c.tmpl << (c.intel ? " intel" : " att");
    // resume is an offset from the start of the template, so an empty rest means it points at the
    // terminator, as for "movS", where the S is consumed without adding a letter.
    EXPECT_STREQ(c.tmpl + v.resume, c.rest) << c.tmpl << (c.intel ? " intel" : " att");
    EXPECT_EQ(v.tail, c.tail) << c.tmpl << (c.intel ? " intel" : " att");
  }
}

// Branch kinds as the rows give them to the context, for the rows a jump,
// call or loop reaches and for neighbours that are not branches. A far
// call through memory is a jump: its template does not begin with "call".
TEST(X86RowJumpKind, ContextKindPerRow) {
  struct {
    int mode;
    const char *hex;
    // Depends on the instruction, not its prefixes: f2 before e9 is still a jump and 3e before ff
    // d0 still a call.
    uint32_t kind;
  } cases[] = {
      {64, "eb fe", DIS_INSN_JUMP},          {64, "f2 e9 00 00 00 00", DIS_INSN_JUMP},
      {64, "e3 fe", DIS_INSN_COND_JUMP},     {64, "0f 84 00 00 00 00", DIS_INSN_COND_JUMP},
      {64, "ff 10", DIS_INSN_CALL},          {64, "3e ff d0", DIS_INSN_CALL},
      {64, "ff e0", DIS_INSN_JUMP},          {64, "ff 18", DIS_INSN_JUMP},
      {32, "9a 00 00 00 00 08 00", DIS_INSN_NOT_BRANCH}, {64, "c3", DIS_INSN_NOT_BRANCH},
      {64, "0f 05", DIS_INSN_NOT_BRANCH},    {64, "d9 c0", DIS_INSN_NOT_BRANCH},
      {64, "48 89 e5", DIS_INSN_NOT_BRANCH}, {64, "66 0f 38 00 c1", DIS_INSN_NOT_BRANCH},
  };
  for (const auto &c : cases) {
    dis_result r = dis_one(dis_hex(c.hex), c.mode);
    // Prints the decoded text too, which tells a wrong kind on the right instruction from a wrong
    // decode.
    EXPECT_EQ(r.ctx.insn_kind, c.kind) << c.hex << ": " << r.text;
  }
}

}  // namespace
