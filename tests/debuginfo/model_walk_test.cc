// The debug-information model and its write walk: each case builds a model
// through the recording operations and checks what the walk hands the
// writer, the messages on standard error and the walk's result.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "debuginfo/debug.h"
#include "tests/debuginfo/record_writer.h"
#include "tests/support/debugmodel.h"

namespace {

using model_owner = vek_test::model_handle;
using dbg_test::record_state;

// Tests the debug_model by recording into it, walking it with debug_write_model and comparing the
// trace left by a recording writer. Each walk_case supplies a build function and the expected
// trace, standard error and result, and the one parameterised test Walk runs them all. The Model
// tests below look inside the model instead: line records, name and tag lookups, forward types,
// class comparison and a walk that is refused and then repeated. The helpers int4, self_struct and
// class_k build the types that several cases share.
struct walk_case {
  // Also becomes the test's name suffix, so it must be unique and use only characters that
  // GoogleTest accepts there.
  const char *name;
  std::function<void(debug_model *)> build;
  const char *trace;   // the writer's calls, one per line
  const char *errors;  // standard error during build and walk
  bool walks;          // the walk's result
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// walk_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const walk_case &c, std::ostream *os) { *os << c.name; }

// A 4-byte integer with the flag false, which the traces show as "int 4 0".
debug_type_rec *int4(debug_model *m) { return debug_make_int_type(m, 4, false); }

// struct S { struct S *next; } under tag S; the tag entry is returned.
debug_type_rec *self_struct(debug_model *m, const char *tag) {
  static debug_type_rec *cell;
  // Room for one field and the null entry that ends the list. The slot is filled only after the
  // struct is tagged, because the field's type points at the tag entry; the struct sees it since
  // it refers to this same array.
  auto **fields = static_cast<debug_field_rec **>(debug_pool_alloc_zeroed(m, 2 * sizeof(debug_field_rec *)));
  debug_type_rec *s = debug_make_struct_type(m, true, 8, fields);
  debug_type_rec *tagged = debug_tag_type(m, tag, s);
  cell = tagged;
  (void)cell;
  fields[0] = debug_make_field(m, "next", debug_make_pointer_type(m, tagged), 0, 64, DEBUG_VISIBILITY_PUB);
  return tagged;
}

// Builds a class tagged K with one private 4-byte member. Only the member's name varies, so two
// calls give equal or different classes as the caller chooses.
debug_type_rec *class_k(debug_model *m, const char *member) {
  auto **fields = static_cast<debug_field_rec **>(debug_pool_alloc_zeroed(m, 2 * sizeof(debug_field_rec *)));
  fields[0] = debug_make_field(m, member, int4(m), 0, 32, DEBUG_VISIBILITY_PRIV);
  debug_type_rec *k = debug_make_class_type(m, true, 4, fields, nullptr, nullptr, nullptr, false);
  return debug_tag_type(m, "K", k);
}

const walk_case k_walk_cases[] = {
    {"LinesFollowTheirFiles",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_record_line(m, 1, 0x10);
       debug_start_source(m, "b.h");
       debug_record_line(m, 2, 0x20);
       // Going back to a file already seen adds no second "source" line, yet later lines are again
       // credited to a.c.
       debug_start_source(m, "a.c");
       debug_record_line(m, 3, 0x30);
     },
     "unit a.c\nsource b.h\nline a.c 1 0x10\nline b.h 2 0x20\nline a.c 3 0x30\n", "", true},
    {"ElevenLinesOfOneFile",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // Eleven lines are one more than a line record holds, so the walk must go on into a second
       // record. The last address is 0x10 * 11 = 0xb0.
       for (int i = 1; i <= 11; ++i) debug_record_line(m, i, 0x10 * i);
     },
     "unit a.c\nline a.c 1 0x10\nline a.c 2 0x20\nline a.c 3 0x30\nline a.c 4 0x40\nline a.c 5 0x50\n"
     "line a.c 6 0x60\nline a.c 7 0x70\nline a.c 8 0x80\nline a.c 9 0x90\nline a.c 10 0xa0\nline a.c 11 0xb0\n",
     "", true},
    {"TagTwice",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_type_rec *t = debug_tag_type(m, "E", debug_make_enum_type(m, nullptr, nullptr));
       // Tagging again with the same name returns the same entry without a message. A different
       // name is refused with null, and the walk then shows only E.
       EXPECT_EQ(debug_tag_type(m, "E", t), t);
       EXPECT_EQ(debug_tag_type(m, "F", t), nullptr);
     },
     "unit a.c\nenum E -\ntag E\n", "debug_tag_type: extra tag attempted\n", true},
    {"BlocksCloseInOrder",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // No function is open yet, so there is no block to close.
       EXPECT_FALSE(debug_end_block(m, 1));
       EXPECT_TRUE(debug_record_function(m, "f", debug_make_void_type(m), true, 0x100));
       // The function's own top block is closed by debug_end_function only, so this is refused.
       EXPECT_FALSE(debug_end_block(m, 0x1ff));
       EXPECT_TRUE(debug_start_block(m, 0x110));
       // Refused while the block at 0x110 is open. After that block is closed the same call
       // succeeds, and one more finds no function left.
       EXPECT_FALSE(debug_end_function(m, 0x200));
       EXPECT_TRUE(debug_end_block(m, 0x120));
       EXPECT_TRUE(debug_end_function(m, 0x200));
       EXPECT_FALSE(debug_end_function(m, 0x200));
     },
     "unit a.c\nvoid\nfunction_begin f 1\nblock 0x100\nend_block 0x200\nfunction_end\n",
     "debug_end_block: no current block\n"
     "debug_end_block: attempt to close top level block\n"
     "debug_end_function: some blocks were not closed\n"
     "debug_end_function: no current function\n",
     true},
    {"NoUnitRefusesNames",
     [](debug_model *m) {
       // With no debug_set_filename, each call that needs a unit or file fails with its own
       // message. The types themselves can still be made, as int4 shows.
       EXPECT_FALSE(debug_start_source(m, "x.h"));
       EXPECT_FALSE(debug_record_line(m, 1, 1));
       EXPECT_FALSE(debug_record_int_const(m, "c", 1));
       EXPECT_FALSE(debug_record_variable(m, "v", int4(m), DEBUG_VARKIND_GLOBAL, 0));
       EXPECT_EQ(debug_name_type(m, "t", int4(m)), nullptr);
       EXPECT_EQ(debug_find_named_type(m, "t"), nullptr);
       // A null type is rejected before the check for a current file, so of the two variable calls
       // only the earlier one leaves a message.
       EXPECT_FALSE(debug_record_variable(m, "v", nullptr, DEBUG_VARKIND_GLOBAL, 0));  // silent
       EXPECT_FALSE(debug_record_label(m, "l", int4(m), 0));
     },
     "",
     "debug_start_source: no debug_set_filename call\n"
     "debug_record_line: no current unit\n"
     "debug_add_to_current_namespace: no current file\n"
     "debug_record_variable: no current file\n"
     "debug_name_type: no current file\n"
     "debug_find_named_type: no current compilation unit\n"
     "debug_record_label: not implemented\n",
     true},
    {"LocalStaticOutsideABlockIsAFileName",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // With no block open, a register variable goes into the file's names, bound as
       // DEBUG_BIND_AUTO. The walk still writes it, with kind 5 and value 3.
       debug_record_variable(m, "r", int4(m), DEBUG_VARKIND_REGISTER, 3);
       EXPECT_EQ(m->cur_file->names->first->binding, DEBUG_BIND_AUTO);
     },
     "unit a.c\nint 4 0\nvariable r 5 0x3\n", "", true},
    {"TypeSizeChangeWarnsOnce",
     [](debug_model *m) {
       debug_type_rec *t = int4(m);
       // Replacing 4 by 0 warns. Going on from 0 to 8 does not, because only a nonzero earlier
       // size counts as a change.
       debug_record_type_size(m, t, 0);
       EXPECT_EQ(t->size, 0u);
       debug_record_type_size(m, t, 8);
       EXPECT_EQ(t->size, 8u);
     },
     "", "Warning: changing type size from 4 to 0\n", true},
    {"SelfReferringStruct",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // The struct has its id before its members are written, so the pointer inside it is written
       // as a reference to id 1. Otherwise the walk would never end.
       self_struct(m, "S");
     },
     "unit a.c\nstruct S id=1 1 8\ntag_ref S id=1 kind=7\npointer\nmember next 0 64 0\nend_struct\ntag S\n", "",
     true},
    {"TypedefBeforeItsEntryIsWrittenInFull",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_type_rec *t = debug_name_type(m, "T", int4(m));
       // The variable comes first in the file's names: move the typedef
       // entry behind it.
       debug_name_rec *typedef_entry = m->cur_file->names->first;
       // Empties the list by hand. last_link is the address where the next entry gets linked, so
       // it has to be reset along with first.
       m->cur_file->names->first = nullptr;
       m->cur_file->names->last_link = &m->cur_file->names->first;
       debug_record_variable(m, "x", t, DEBUG_VARKIND_GLOBAL, 0x10);
       *m->cur_file->names->last_link = typedef_entry;
       // The tail must now be the moved entry's next link, or recording y would overwrite the
       // typedef. In the trace x gets the full int, while y, which follows the typedef, gets
       // typedef_ref.
       m->cur_file->names->last_link = &typedef_entry->next;
       debug_record_variable(m, "y", t, DEBUG_VARKIND_GLOBAL, 0x20);
     },
     "unit a.c\nint 4 0\nvariable x 1 0x10\nint 4 0\ntypedef T\ntypedef_ref T\nvariable y 1 0x20\n", "", true},
    {"TagReachedThroughAVariableIsAReference",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_type_rec *s = debug_make_struct_type(m, true, 0, nullptr);
       debug_record_variable(m, "v", debug_make_pointer_type(m, s), DEBUG_VARKIND_GLOBAL, 0);
       // Drops v from the file's names, so the walk never reaches it and the trace begins with the
       // tagged struct.
       m->cur_file->names->first = nullptr;
       m->cur_file->names->last_link = &m->cur_file->names->first;
       debug_type_rec *tagged = self_struct(m, "S");
       // The struct has been written by the time w is reached, so w needs just a reference to id
       // 1.
       debug_record_variable(m, "w", tagged, DEBUG_VARKIND_FILE_STATIC, 4);
     },
     "unit a.c\nstruct S id=1 1 8\ntag_ref S id=1 kind=7\npointer\nmember next 0 64 0\nend_struct\ntag S\n"
     "tag_ref S id=1 kind=7\nvariable w 2 0x4\n",
     "", true},
    {"EqualClassesOfOneNameShareAnId",
     [](debug_model *m) {
       debug_set_filename(m, "a.cc");
       // The first two units hold equal classes, so both are written with id 1. The third has
       // member b in place of a and gets id 2.
       class_k(m, "a");
       debug_set_filename(m, "b.cc");
       class_k(m, "a");
       debug_set_filename(m, "c.cc");
       class_k(m, "b");
     },
     "unit a.cc\nclass K id=1 1 4 0 0\nint 4 0\nmember a 0 32 2\nfinish_class\ntag K\n"
     "unit b.cc\nclass K id=1 1 4 0 0\nint 4 0\nmember a 0 32 2\nfinish_class\ntag K\n"
     "unit c.cc\nclass K id=2 1 4 0 0\nint 4 0\nmember b 0 32 2\nfinish_class\ntag K\n",
     "", true},
    {"ForwardCellsEmptyOrLoopingAreAbsent",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // A forward type keeps the address of its cell, and the walk reads the cell after this
       // function has returned, so the cell must be static.
       static debug_type_rec *empty;
       empty = nullptr;
       debug_record_variable(m, "e", debug_make_forward_type(m, &empty, "u"), DEBUG_VARKIND_GLOBAL, 0);
       static debug_type_rec *loop;
       debug_type_rec *fwd = debug_make_forward_type(m, &loop, "l");
       // The pointer leads through the forward type back to itself. The walk writes "absent" where
       // it would come round again, then finishes the pointer.
       loop = debug_make_pointer_type(m, fwd);
       debug_record_variable(m, "p", loop, DEBUG_VARKIND_GLOBAL, 0);
     },
     "unit a.c\nabsent\nvariable e 1 0\nabsent\npointer\nvariable p 1 0\n", "", true},
    {"BlocksWithoutLocalsAreFlattened",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_record_function(m, "f", int4(m), false, 0x100);
       debug_record_parameter(m, "n", int4(m), DEBUG_PARMKIND_STACK, 8);
       debug_record_line(m, 1, 0x100);
       // This block has no variables of its own, so neither its start nor its end at 0x110 is
       // written. Its line and the nested block still appear, placed within the function's top
       // block.
       debug_start_block(m, 0x104);
       debug_record_line(m, 2, 0x104);
       debug_start_block(m, 0x108);
       // This local is what makes the block at 0x108 appear in the trace.
       debug_record_variable(m, "i", int4(m), DEBUG_VARKIND_AUTO, 0xfffffffc);
       debug_record_line(m, 3, 0x108);
       debug_end_block(m, 0x10c);
       debug_end_block(m, 0x110);
       debug_record_line(m, 4, 0x110);
       debug_end_function(m, 0x120);
     },
     "unit a.c\nint 4 0\nfunction_begin f 0\nint 4 0\nparameter n 1 8\nblock 0x100\nline a.c 1 0x100\n"
     "line a.c 2 0x104\nblock 0x108\nint 4 0\nvariable i 4 0xfffffffc\nline a.c 3 0x108\nend_block 0x10c\n"
     "line a.c 4 0x110\nend_block 0x120\nfunction_end\n",
     "", true},
    {"ArgumentCounts",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       // One zeroed slot is just the ending null, so the list is empty and the count is 0. A null
       // list, as for fu, means the arguments are unknown and is written as -1.
       auto **none = static_cast<debug_type_rec **>(debug_pool_alloc_zeroed(m, sizeof(debug_type_rec *)));
       debug_record_variable(m, "f0", debug_make_function_type(m, int4(m), none, false), DEBUG_VARKIND_GLOBAL, 0);
       debug_record_variable(m, "fu", debug_make_function_type(m, int4(m), nullptr, true), DEBUG_VARKIND_GLOBAL, 0);
     },
     "unit a.c\nint 4 0\nfunction 0 0\nvariable f0 1 0\nint 4 0\nfunction -1 1\nvariable fu 1 0\n", "", true},
    {"IllegalTypeFailsTheWalk",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_type_rec *bad = int4(m);
       // Spoils a valid type. A type is written before the variable that uses it, so the trace
       // stops after the unit line.
       bad->kind = DEBUG_KIND_INVALID;
       debug_record_variable(m, "b", bad, DEBUG_VARKIND_GLOBAL, 0);
     },
     "unit a.c\n", "debug_write_type: illegal type encountered\n", false},
    {"DeepTypesFailTheWalk",
     [](debug_model *m) {
       debug_set_filename(m, "a.c");
       debug_type_rec *t = int4(m);
       // Nests far beyond the walk's depth limit, which must end the walk with a message instead
       // of using up the stack. Targets are written before the types around them, so none of the
       // chain reaches the trace.
       for (int i = 0; i < 5000; ++i) t = debug_make_const_type(m, t);
       debug_record_variable(m, "d", t, DEBUG_VARKIND_GLOBAL, 0);
     },
     "unit a.c\n", "debug_write_type: debugging information nested too deeply\n", false},
};

class Walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(Walk, WritesTheModel) {
  const walk_case &c = GetParam();
  model_owner owner;
  record_state state;
  ::testing::internal::CaptureStderr();
  // Runs with standard error already captured, so messages from the build and from the walk are
  // compared together, in order.
  c.build(owner.model);
  bool walked = debug_write_model(owner.model, &dbg_test::record_writer_ops, &state);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(walked, c.walks);
  EXPECT_EQ(state.trace, c.trace);
  EXPECT_EQ(errors, c.errors);
}

// Names each test after its case, as in Model/Walk.WritesTheModel/TagTwice, instead of giving it a
// number.
INSTANTIATE_TEST_SUITE_P(Model, Walk, ::testing::ValuesIn(k_walk_cases),
                         [](const ::testing::TestParamInfo<walk_case> &i) { return std::string(i.param.name); });

TEST(Model, LineRecordsHoldTenPairsAndFollowFiles) {
  model_owner owner;
  debug_model *m = owner.model;
  debug_set_filename(m, "a.c");
  for (int i = 1; i <= 11; ++i) debug_record_line(m, i, i);
  debug_line_rec *first = m->units->lines;
  ASSERT_NE(first, nullptr);
  // The tenth pair fills the first record, and the eleventh opens a new one.
  EXPECT_EQ(first->lines[9], 10u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->lines[0], 11u);
  // DEBUG_ALL_ONES marks a slot not yet used.
  EXPECT_EQ(first->next->lines[1], DEBUG_ALL_ONES);
  debug_start_source(m, "b.h");
  debug_record_line(m, 20, 20);
  debug_start_source(m, "a.c");
  debug_record_line(m, 21, 21);
  int records = 0;
  for (debug_line_rec *r = first; r; r = r->next) ++records;
  // A record belongs to one file. The eleven lines take two, b.h takes a third, and the return to
  // a.c takes a fourth although the second still has room.
  EXPECT_EQ(records, 4);
}

TEST(Model, LookupsAndQueries) {
  model_owner owner;
  debug_model *m = owner.model;
  debug_set_filename(m, "a.c");
  debug_type_rec *i = int4(m);
  debug_type_rec *file_t = debug_name_type(m, "T", i);
  // Asking twice for a pointer to the same type gives back the same record.
  EXPECT_EQ(debug_make_pointer_type(m, i), debug_make_pointer_type(m, i));
  debug_record_function(m, "f", i, true, 0);
  debug_start_block(m, 4);
  debug_type_rec *outer_t = debug_name_type(m, "T", debug_make_float_type(m, 8));
  // Typedefs go to the file's names, so a block-level one is made by hand.
  debug_name_rec *entry = m->cur_file->names->first->next->next;
  ASSERT_EQ(entry->u.type, outer_t);
  debug_start_block(m, 8);
  // Places the typedef in the enclosing block. The search starts in the innermost block and goes
  // outwards, so it meets this T before the file's names.
  m->cur_block->parent->locals.first = entry;
  EXPECT_EQ(debug_find_named_type(m, "T"), outer_t);
  m->cur_block->parent->locals.first = nullptr;
  // With the block empty again the file's names decide. Both typedefs called T are there, and the
  // one recorded first wins.
  EXPECT_EQ(debug_find_named_type(m, "T"), file_t);
  EXPECT_EQ(debug_find_named_type(m, "U"), nullptr);

  debug_type_rec *e = debug_tag_type(m, "E", debug_make_enum_type(m, nullptr, nullptr));
  // DEBUG_KIND_INVALID as the wanted kind matches a tag of whatever kind, while a definite kind
  // has to agree.
  EXPECT_EQ(debug_find_tagged_type(m, "E", DEBUG_KIND_INVALID), e);
  EXPECT_EQ(debug_find_tagged_type(m, "E", DEBUG_KIND_ENUMERATION), e);
  EXPECT_EQ(debug_find_tagged_type(m, "E", DEBUG_KIND_STRUCT), nullptr);
  // Kind and size look through the typedef to the integer, but the name stays that of the typedef.
  EXPECT_EQ(debug_get_type_kind(m, file_t), DEBUG_KIND_INTEGER);
  EXPECT_EQ(debug_get_type_size(m, file_t), 4u);
  EXPECT_STREQ(debug_get_type_name(m, file_t), "T");
  // The target comes back as the typedef that was given, not resolved to the integer.
  EXPECT_EQ(debug_get_target_type(m, debug_make_pointer_type(m, file_t)), file_t);
  // A null field is answered with -1 or DEBUG_VISIBILITY_IGNORE, so callers must allow for these
  // values.
  EXPECT_EQ(debug_get_field_bitpos(m, nullptr), -1);
  EXPECT_EQ(debug_get_field_visibility(m, nullptr), DEBUG_VISIBILITY_IGNORE);
  debug_field_rec *st = debug_make_static_member(m, "s", i, "_ZN1K1sE", DEBUG_VISIBILITY_PUB);
  // A static member takes no room in the object, so it has no bit size and -1 is returned.
  EXPECT_EQ(debug_get_field_bitsize(m, st), -1);
  EXPECT_STREQ(debug_get_field_physname(m, st), "_ZN1K1sE");
}

TEST(Model, ForwardCellsResolveOrStop) {
  model_owner owner;
  debug_model *m = owner.model;
  debug_type_rec *cell_a = nullptr, *cell_b = nullptr;
  debug_type_rec *a = debug_make_forward_type(m, &cell_a, "A");
  debug_type_rec *b = debug_make_forward_type(m, &cell_b, "B");
  // An empty cell: the forward type is its own real type.
  EXPECT_EQ(debug_get_real_type(m, a, nullptr), a);
  // While the cell is empty the name given to the forward type is all there is to report.
  EXPECT_STREQ(debug_get_type_name(m, a), "A");
  // Filling the cell is enough: the forward type reads it at each query and needs no update of its
  // own.
  cell_a = int4(m);
  EXPECT_EQ(debug_get_real_type(m, a, nullptr), cell_a);
  EXPECT_EQ(debug_get_type_size(m, a), 4u);
  // Two forward cells that lead to each other.
  cell_a = b;
  // A now leads to B and B back to A, so there is no real type to find.
  cell_b = a;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(debug_get_real_type(m, a, nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug_get_real_type: circular debug information for A\n");
  // Name and size still have answers on a loop: the forward type's own name, and a size of 0.
  EXPECT_STREQ(debug_get_type_name(m, a), "A");
  EXPECT_EQ(debug_get_type_size(m, a), 0u);
  // A typedef whose target leads back to it, entered part-way along.
  debug_set_filename(m, "a.c");
  debug_type_rec *cell_c = nullptr;
  debug_type_rec *c = debug_make_forward_type(m, &cell_c, "C");
  debug_type_rec *t = debug_name_type(m, "T", c);
  // Closes a loop of T, its forward type C and the cell that holds T.
  cell_c = t;
  debug_type_rec *p = debug_name_type(m, "P", t);
  ::testing::internal::CaptureStderr();
  // P leads into the loop but is not part of it. Comparing each step with the starting type alone
  // would never stop, so the message names T, where the loop is noticed.
  EXPECT_EQ(debug_get_real_type(m, p, nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug_get_real_type: circular debug information for T\n");
}

TEST(Model, SameClassComparison) {
  model_owner owner;
  debug_model *m = owner.model;
  debug_set_filename(m, "a.c");
  debug_type_rec *s1 = self_struct(m, "S");
  debug_type_rec *s2 = self_struct(m, "S");
  // self_struct returns the tag entry, so the struct beneath it is fetched before comparing.
  debug_type_rec *r1 = debug_get_real_type(m, s1, nullptr);
  debug_type_rec *r2 = debug_get_real_type(m, s2, nullptr);
  // The structs are separate but equal, and each points to itself, so the comparison has to stop
  // when it meets the same pair again.
  EXPECT_TRUE(debug_type_samep(m, r1, r2));
  // The list of comparisons in progress must be empty once the outermost call returns, or a later
  // comparison could be misled by leftovers.
  EXPECT_EQ(m->compare_list, nullptr);
  EXPECT_FALSE(debug_type_samep(m, r1, int4(m)));
  // Two null types count as the same, while a null and a real type do not.
  EXPECT_TRUE(debug_type_samep(m, nullptr, nullptr));
  EXPECT_FALSE(debug_type_samep(m, r1, nullptr));
}

TEST(Model, WalkStopsAtTheFirstRefusalAndRunsAgain) {
  model_owner owner;
  debug_model *m = owner.model;
  debug_set_filename(m, "a.c");
  self_struct(m, "S");
  record_state first;
  // Calls are numbered from 0, so the third is the one refused. The count of 3 checked below shows
  // that the walk makes no further call after it.
  first.fail_at = 2;
  EXPECT_FALSE(debug_write_model(m, &dbg_test::record_writer_ops, &first));
  EXPECT_EQ(first.calls, 3);
  record_state second;
  // The refused walk must leave nothing behind that hinders a complete one on the same model.
  EXPECT_TRUE(debug_write_model(m, &dbg_test::record_writer_ops, &second));
  // Ids of an earlier walk are stale: the struct gets the next id.
  EXPECT_NE(second.trace.find("struct S id=2 1 8\ntag_ref S id=2 kind=7\n"), std::string::npos) << second.trace;
}

}  // namespace
