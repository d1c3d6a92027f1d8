// Stabs symbol entries into the model: units and headers, functions and
// blocks with function-relative values, pending locals, symbol-table
// addresses of globals, constants, and the messages that stop a read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/debuginfo/stabs_harness.h"
#include "tests/support/stderr_capture.h"

namespace {

using stab_test::describe_entry;
using stab_test::harness;
using stab_test::N_GSYM;
using stab_test::N_LSYM;
using stab_test::N_PSYM;

// Drives the stabs reader with short sequences of symbol entries and checks the units, files,
// functions, blocks, lines, variables and constants that end up in the model. One table holds
// sequences whose last stab must be refused; the other tests feed a valid sequence, finish the
// reader and then walk the model. Order matters in those sequences: an N_SO opens the unit, a type
// number is defined before a symbol relies on it, and N_FUN comes before the brackets of its
// blocks. The model also holds the "t.o" unit opened by the harness, so the first unit made by a
// stab is units->next.
constexpr int N_FUN = 0x24, N_OPT = 0x3c, N_SLINE = 0x44, N_SO = 0x64, N_BINCL = 0x82, N_SOL = 0x84,
              N_EINCL = 0xa2, N_LBRAC = 0xc0, N_EXCL = 0xc2, N_RBRAC = 0xe0, N_BCOMM = 0xe2;

// The members follow the parameter order of harness::feed, so a row reads like a call to it.
struct stab {
  int type;
  int desc;
  uint64_t value;
  const char *string;
};

// Takes the first file of each unit as its name, so it needs units that have at least one file.
std::vector<std::string> unit_names(debug_model *m) {
  std::vector<std::string> names;
  for (debug_unit_rec *u = m->units; u; u = u->next) names.push_back(u->files->name);
  return names;
}

// Keeps the order of the linked list, which lets callers check the order of recording as well as
// the names.
std::vector<std::string> local_names(debug_block_rec *b) {
  std::vector<std::string> names;
  for (debug_name_rec *n = b->locals.first; n; n = n->next) names.push_back(n->name);
  return names;
}

// Stabs that stop the read, each with its exact message; the last stab is
// the one refused.
struct bad_case {
  const char *name;
  std::vector<stab> stabs;
  const char *messages;
};

// Keeps failure output to the row name instead of a dump of the whole stab list.
void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class StabBadEntries : public testing::TestWithParam<bad_case> {};

TEST_P(StabBadEntries, StopTheRead) {
  const bad_case &c = GetParam();
  harness h;
  vek_test::stderr_capture err;
  // The reader is not finished here; the harness destructor does that with emit false after the
  // refusal.
  for (size_t i = 0; i < c.stabs.size(); ++i) {
    const stab &s = c.stabs[i];
    bool ok = h.feed(s.type, s.desc, s.value, s.string);
    // Only the last index may fail: with the six stabs of ExtraRbracInFunction, indexes 0 to 4
    // must be accepted and 5 refused. EXPECT keeps the loop going, so an early refusal still shows
    // the results of the later stabs.
    EXPECT_EQ(ok, i + 1 < c.stabs.size()) << "stab " << i;
  }
  EXPECT_EQ(err.text(), c.messages);
}

// The two N_RBRAC rows differ in state: in ExtraRbracInFunction the first one closes the block
// opened by N_LBRAC and the second meets the function's own top level block, while in
// RbracOutsideFunction there is no block at all. Rows that use type 1 define int first, so that
// the refusal comes from the last stab and not from an unknown type.
const bad_case bad_cases[] = {
    {"UnknownDescriptor",
     {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}, {N_GSYM, 0, 0x1000, "g:Q1"}},
     "Bad stab: g:Q1\n"},
    {"EarlyLbrac", {{N_SO, 0, 0, "t.c"}, {N_LBRAC, 0, 0, ""}}, "N_LBRAC not within function\n"},
    {"ExtraRbracInFunction",
     {{N_SO, 0, 0, "t.c"},
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_FUN, 0, 0x100, "main:F1"},
      {N_LBRAC, 0, 0, ""},
      {N_RBRAC, 0, 8, ""},
      {N_RBRAC, 0, 9, ""}},
     "debug_end_block: attempt to close top level block\n"},
    {"RbracOutsideFunction", {{N_SO, 0, 0, "t.c"}, {N_RBRAC, 0, 9, ""}}, "debug_end_block: no current block\n"},
    {"QualifiedNameWithoutDescriptor", {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "A::b::"}}, "Bad stab: A::b::\n"},
    {"ColonAtEnd", {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "a:"}}, "Bad stab: a:\n"},
    {"BadNamespace", {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "a:Yx"}}, "Bad stab: a:Yx\n"},
    {"BadConstant", {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "a:c=q1"}}, "Bad stab: a:c=q1\n"},
    {"CommonBlock", {{N_SO, 0, 0, "t.c"}, {N_BCOMM, 0, 0, "blk"}}, "debug_start_common_block: not implemented\n"},
    {"CaughtException",
     {{N_SO, 0, 0, "t.c"}, {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}, {N_LSYM, 0, 0, "e:C1"}},
     "debug_record_label: not implemented\n"},
};

INSTANTIATE_TEST_SUITE_P(Stabs, StabBadEntries, testing::ValuesIn(bad_cases),
                         [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

// The first N_SO ends in a slash and the next has the same value, so the two are joined into
// "/src/t.c".
TEST(StabUnits, TwoSoStringsMakeOneName) {
  harness h;
  ASSERT_TRUE(h.feed(N_SO, 0, 0x10, "/src/"));
  ASSERT_TRUE(h.feed(N_SO, 0, 0x10, "t.c"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"));
  // A second name at another value completes the first unit.
  ASSERT_TRUE(h.feed(N_SO, 0, 0x20, "/abs/"));
  // This name is already absolute, so it replaces the directory "/abs/" instead of being appended
  // to it.
  ASSERT_TRUE(h.feed(N_SO, 0, 0x20, "/other/u.c"));
  ASSERT_TRUE(h.feed(N_SO, 0, 0x30, "v.c"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"));
  ASSERT_TRUE(h.finish());
  // The leading "t.o" is the unit the harness opens through debug_set_filename before any stab is
  // fed.
  EXPECT_EQ(unit_names(h.model), (std::vector<std::string>{"t.o", "/src/t.c", "/other/u.c", "v.c"}));
}

// Type numbers start again in every unit.
TEST(StabUnits, TypeNumbersResetPerUnit) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "c:t2=r2;0;127;"));
  // An N_SO with an empty string ends the unit, and the type numbers defined in it go out of use.
  ASSERT_TRUE(h.feed(N_SO, 0, 0, ""));
  ASSERT_TRUE(h.feed(N_SO, 0, 0x40, "u.c"));
  // Type 2 was a char-like range in t.c but has no definition in u.c, so the variable gets a
  // forward type whose slot is still null after finish(). A number table kept across units would
  // resolve it to "c" instead.
  ASSERT_TRUE(h.feed(N_GSYM, 0, 0, "g:G2"));
  ASSERT_TRUE(h.finish());
  debug_name_rec *g = h.find("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->u.var->type->kind, DEBUG_KIND_FORWARD);
  EXPECT_EQ(*g->u.var->type->u.kforward->slot, nullptr);
}

TEST(StabUnits, HeadersShareTypeNumbers) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  // The value 7 together with the name identifies this inclusion, and the later N_EXCL has to
  // repeat both to match it.
  ASSERT_TRUE(h.feed(N_BINCL, 0, 7, "h.h"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "ht:t(1,1)=r(1,1);0;127;"));
  ASSERT_TRUE(h.feed(N_EINCL, 0, 0, ""));
  // The header is file 1 on first inclusion, and this reference gives the same types file number
  // 2. That is why (2,1) below names the "ht" that was defined as (1,1).
  ASSERT_TRUE(h.feed(N_EXCL, 0, 7, "h.h"));
  ASSERT_TRUE(h.feed(N_GSYM, 0, 0, "v:G(2,1)"));
  {
    vek_test::stderr_capture err;
    // The same name with value 8 matches no recorded inclusion; the reader warns but still accepts
    // the stab.
    ASSERT_TRUE(h.feed(N_EXCL, 0, 8, "h.h"));
    EXPECT_EQ(err.text(), "Warning: h.h: Undefined N_EXCL\n");
  }
  ASSERT_TRUE(h.feed(N_SOL, 0, 0, "g.h"));
  ASSERT_TRUE(h.finish());
  EXPECT_EQ(describe_entry(h.model, h.find("v")), "var ht");
  // Files of the unit: t.c, h.h (from N_BINCL), then g.h.
  std::vector<std::string> files;
  for (debug_file_rec *f = h.model->units->next->files; f; f = f->next) files.push_back(f->name);
  // N_EXCL adds no file to the unit, so "h.h" is listed once although it was referred to again.
  EXPECT_EQ(files, (std::vector<std::string>{"t.c", "h.h", "g.h"}));
}

// Stabs from sections: block and line values are offsets from the
// function's start; the empty N_FUN ends the function relative to it too.
TEST(StabFunctions, SectionValuesAreFunctionRelative) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x100, "main:F1"));
  ASSERT_TRUE(h.feed(N_PSYM, 0, 8, "argc:p1"));
  // A parameter of function type is recorded as a pointer to that function, which the check on
  // "*func(int)" below relies on.
  ASSERT_TRUE(h.feed(N_PSYM, 0, 16, "callback:pF1"));
  ASSERT_TRUE(h.feed(N_SLINE, 3, 0x4, ""));
  // The value parameter is unsigned 64-bit, so -4 arrives as its two's complement,
  // 0xfffffffffffffffc.
  ASSERT_TRUE(h.feed(N_LSYM, 0, -4, "a:1"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, -8, "b:1"));
  ASSERT_TRUE(h.feed(N_LBRAC, 0, 0x4, ""));
  ASSERT_TRUE(h.feed(N_RBRAC, 0, 0x10, ""));
  // The end is 0x100 + 0x20 = 0x120, in the same way as the inner block runs from 0x100 + 0x4 to
  // 0x100 + 0x10.
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x20, ""));
  ASSERT_TRUE(h.finish());

  debug_name_rec *main_entry = h.find("main");
  ASSERT_NE(main_entry, nullptr);
  EXPECT_EQ(main_entry->kind, DEBUG_OBJECT_FUNC);
  EXPECT_EQ(main_entry->binding, DEBUG_BIND_GLOBAL);
  debug_function_rec *f = main_entry->u.function;
  ASSERT_NE(f->params, nullptr);
  EXPECT_STREQ(f->params->name, "argc");
  EXPECT_EQ(f->params->kind, DEBUG_PARMKIND_STACK);
  ASSERT_NE(f->params->next, nullptr);
  EXPECT_EQ(stab_test::describe(h.model, f->params->next->type), "*func(int)");
  debug_block_rec *outer = f->blocks;
  EXPECT_EQ(outer->start, 0x100u);
  EXPECT_EQ(outer->end, 0x120u);
  ASSERT_NE(outer->children, nullptr);
  EXPECT_EQ(outer->children->start, 0x104u);
  EXPECT_EQ(outer->children->end, 0x110u);
  // Locals wait for the block and arrive newest first.
  EXPECT_EQ(local_names(outer->children), (std::vector<std::string>{"b", "a"}));
  debug_line_rec *lines = h.model->units->next->lines;
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->lines[0], 3u);
  // The N_SLINE value 0x4 is added to the function start 0x100; its line number 3 travels in the
  // description field.
  EXPECT_EQ(lines->addrs[0], 0x104u);
}

// Stabs from symbols: block values count from the unit's N_SO value, and
// the next function ends the previous one at its own address.
TEST(StabFunctions, SymbolValuesAreFileRelative) {
  // Passing false for sections tells the reader that the values come from a symbol table, which
  // changes the base added to block values.
  harness h(false);
  ASSERT_TRUE(h.feed(N_SO, 0, 0x1000, "t.c"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"));
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x1010, "f:f1"));
  // The base is the N_SO value, so the block starts at 0x1000 + 0x20 = 0x1020; counting from the
  // function at 0x1010 would give 0x1030.
  ASSERT_TRUE(h.feed(N_LBRAC, 0, 0x20, ""));
  ASSERT_TRUE(h.feed(N_RBRAC, 0, 0x30, ""));
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x1040, "g:F1"));
  ASSERT_TRUE(h.finish());
  debug_name_rec *f = h.find("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->binding, DEBUG_BIND_STATIC);
  EXPECT_EQ(f->u.function->blocks->end, 0x1040u);
  EXPECT_EQ(f->u.function->blocks->children->start, 0x1020u);
  EXPECT_EQ(f->u.function->blocks->children->end, 0x1030u);
  // The last function closes when the reader finishes.
  EXPECT_EQ(h.find("g")->u.function->blocks->end, DEBUG_ALL_ONES);
}

// After a non-gcc N_OPT, locals are recorded at once and blocks with
// description 1 are ignored.
TEST(StabFunctions, NonGccOptions) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_OPT, 0, 0, "other compiler"));
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x100, "main:F1"));
  // Recorded at once, this local lands in the function's outer block, the one that is open at this
  // point; under gcc rules it would wait for the next N_LBRAC.
  ASSERT_TRUE(h.feed(N_LSYM, 0, -4, "a:1"));
  // Description 1 makes the reader skip this bracket and the matching N_RBRAC, so the outer block
  // ends up with no children.
  ASSERT_TRUE(h.feed(N_LBRAC, 1, 0x4, ""));
  ASSERT_TRUE(h.feed(N_RBRAC, 1, 0x10, ""));
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x20, ""));
  ASSERT_TRUE(h.finish());
  debug_block_rec *outer = h.find("main")->u.function->blocks;
  EXPECT_EQ(outer->children, nullptr);
  EXPECT_EQ(local_names(outer), (std::vector<std::string>{"a"}));
}

TEST(StabSymbols, GlobalTakesSymbolAddress) {
  vek_section_record data{};
  data.vma = 0x4000;
  vek_symbol_record with_underscore{};
  with_underscore.name = "counter";
  with_underscore.value = 0x10;
  with_underscore.section = &data;
  // The count passed to the harness is 1, so the closing null entry is not counted as a symbol.
  vek_symbol_record *symbols[] = {&with_underscore, nullptr};
  harness h(true, symbols, 1);
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_GSYM, 0, 0x99, "counter:G1"));
  ASSERT_TRUE(h.feed(N_GSYM, 0, 0x99, "other:G1"));
  ASSERT_TRUE(h.finish());
  // The symbol's section address plus its value, 0x4000 + 0x10, replaces the 0x99 of the stab.
  // "other" has no symbol of that name and keeps 0x99.
  EXPECT_EQ(h.find("counter")->u.var->value, 0x4010u);
  EXPECT_EQ(h.find("other")->u.var->value, 0x99u);
  EXPECT_EQ(h.find("counter")->binding, DEBUG_BIND_GLOBAL);
}

TEST(StabSymbols, Constants) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "e:T2=eA:0,B:3,;"));
  // The 2 is the type number of the enum defined just above and the 3 is the value, so the
  // constant is recorded with its type, unlike the plain integer and real forms below.
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "three:c=e2,3"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "minus:c=i-7"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "half:c=r0.5"));
  ASSERT_TRUE(h.finish());
  EXPECT_EQ(describe_entry(h.model, h.find("three")), "const enum e=3");
  EXPECT_EQ(describe_entry(h.model, h.find("minus")), "const -7");
  // The six decimals come from std::to_string in describe_entry, not from the stab.
  EXPECT_EQ(describe_entry(h.model, h.find("half")), "const 0.500000");
}

// Tag and typedef in one stab ("Tt"), a '$' name, a static variable and a
// register variable, and a qualified C++ name.
TEST(StabSymbols, DescriptorForms) {
  harness h;
  ASSERT_TRUE(h.start_unit());
  // One stab makes both a tag and a typedef named "pt". find() returns the last entry of that
  // name, so the DEBUG_OBJECT_TYPENAME check below also relies on the typedef being recorded after
  // the tag.
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "pt:Tt3=s4x:1,0,32;;"));
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "use:G3"));
  ASSERT_TRUE(h.feed(0x26, 0, 0x20, "s:S1"));
  ASSERT_TRUE(h.feed(N_GSYM, 0, 0, "A::v:G1"));
  ASSERT_TRUE(h.feed(N_FUN, 0, 0x100, "f:F1"));
  ASSERT_TRUE(h.feed(0x40, 0, 3, "r:r1"));
  // The encoded name "$t" is stored as "this", as the list of locals at the end shows.
  ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "$t:1"));
  ASSERT_TRUE(h.feed(N_LBRAC, 0, 0, ""));
  ASSERT_TRUE(h.feed(N_RBRAC, 0, 4, ""));
  {
    vek_test::stderr_capture err;
    // An unknown letter after '$' only draws a warning and the stab is accepted. It is fed after
    // N_RBRAC, so it does not join the locals of the inner block.
    ASSERT_TRUE(h.feed(N_LSYM, 0, 0, "$q:1"));
    EXPECT_EQ(err.text(), "Warning: $q:1: unknown C++ encoded name\n");
  }
  ASSERT_TRUE(h.finish());
  EXPECT_EQ(describe_entry(h.model, h.find("use")), "var pt");
  EXPECT_EQ(h.find("pt")->kind, DEBUG_OBJECT_TYPENAME);
  EXPECT_EQ(h.find("s")->binding, DEBUG_BIND_STATIC);
  EXPECT_EQ(describe_entry(h.model, h.find("A::v")), "var int");
  debug_block_rec *inner = h.find("f")->u.function->blocks->children;
  ASSERT_NE(inner, nullptr);
  // The register variable was fed first and "this" second, so the newest-first order puts "this"
  // in front.
  EXPECT_EQ(local_names(inner), (std::vector<std::string>{"this", "r"}));
}

}  // namespace
