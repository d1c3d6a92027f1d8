// The debugging printers over hand-built models, through the write walk:
// the declarations and tag lines that the stabs and COFF readers' models
// come out as.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/debugmodel.h"

namespace {

// Prints the whole model into a memory stream and returns the bytes written. The walk's result
// goes out through ok instead of ending the helper, so a caller can compare the text of a failed
// walk too.
std::string print(vek_test::model_handle &m, bool tags, bool *ok) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  *ok = pr_print_debug_info(out, m.model, m.handle, nullptr, nullptr, tags);
  // An open_memstream buffer and its size are valid only after a flush or close, so the stream is
  // closed before the text is copied. The buffer is malloc memory that outlives the stream and has
  // to be freed here.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Tag output starts with these four lines whatever the model holds, so the tests put them in front
// of the expected lines and the cases list only their own tags.
const char *const k_tag_header =
    "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
    "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
    "!_TAG_PROGRAM_AUTHOR\tPellam Zantri developers\t//\n"
    "!_TAG_PROGRAM_NAME\tlintrel\t/From Pellam zantri/\n";

// One model and what it prints as. The build function gets a fresh handle whose file name is
// already t.c, so it records types and symbols only.
struct model_case {
  const char *name;
  std::function<void(vek_test::model_handle &)> build;
  const char *text;  // after the unit line "t.c:"
  const char *tags;  // after the header; null: not checked
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failure messages;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const model_case &c, std::ostream *os) { *os << c.name; }

class PrinterModels : public ::testing::TestWithParam<model_case> {};

// Prints the same model once as text and, where tag lines are given, a second time as tags. Those
// cases therefore also need the first walk to leave the model printable.
TEST_P(PrinterModels, PrintTextAndTags) {
  const model_case &c = GetParam();
  vek_test::model_handle m;
  // An ASSERT, because every later step uses the model and would make no sense without it.
  ASSERT_TRUE(m.model);
  // Has to come before the build function: the symbols are recorded under this name, which gives
  // the "t.c:" line and the file column of the tags.
  debug_set_filename(m.model, "t.c");
  c.build(m);
  bool ok = false;
  EXPECT_EQ(print(m, false, &ok), std::string("t.c:\n") + c.text);
  EXPECT_TRUE(ok);
  if (c.tags) {
    EXPECT_EQ(print(m, true, &ok), std::string(k_tag_header) + c.tags);
    EXPECT_TRUE(ok);
  }
}

// The typedef "int" of a signed 4-byte integer.
debug_type_rec *int_typedef(vek_test::model_handle &m) { return m.typedef_of("int", m.int_type()); }

// A 16-byte struct {int a; T *p;} whose member p points through a forward
// type to the cell returned, which holds the struct itself.
debug_type_rec **self_referring_struct(vek_test::model_handle &m) {
  // The pointer must exist before the struct that contains it, so it goes through a forward type
  // that keeps the address of the cell and not its contents. The cell starts out null and is
  // filled once the struct is made.
  debug_type_rec *i = int_typedef(m);
  auto **cell = static_cast<debug_type_rec **>(debug_pool_alloc_zeroed(m.model, sizeof(debug_type_rec *)));
  debug_type_rec *p = debug_make_pointer_type(m.model, debug_make_forward_type(m.model, cell, nullptr));
  // Positions and sizes are in bits: a takes bits 0 to 31, p takes 64 to 127, and the gap is
  // alignment padding. The end at bit 128 gives the struct size of 16 bytes.
  debug_field_rec **fields = m.array<debug_field_rec>({
      debug_make_field(m.model, "a", i, 0, 32, DEBUG_VISIBILITY_PUB),
      debug_make_field(m.model, "p", p, 64, 64, DEBUG_VISIBILITY_PUB),
  });
  *cell = debug_make_struct_type(m.model, true, 16, fields);
  // The cell is returned, not the struct, so that a caller can replace its contents with a tag or
  // typedef and so change what p points to.
  return cell;
}

const model_case model_cases[] = {
    {"typedef_and_variable",
     [](vek_test::model_handle &m) {
       debug_record_variable(m.model, "g", int_typedef(m), DEBUG_VARKIND_GLOBAL, 0x1000);
     },
     "typedef int32 int;\nint g /* 0x1000 */;\n",
     "int\tt.c\t0;\"\tkind:t\ttype:int32\n"
     "g\tt.c\t0;\"\tkind:v\ttype:int\n"},
    {"scalar_typedefs",
     [](vek_test::model_handle &m) {
       // Sizes are in bytes while the printed names count bits: 1 gives int8, 8 gives int64, and 4
       // with the unsigned flag gives uint32. The 4-byte float prints as plain float.
       m.typedef_of("v", debug_make_void_type(m.model));
       m.typedef_of("c", m.int_type(1));
       m.typedef_of("ll", m.int_type(8));
       m.typedef_of("u", m.int_type(4, true));
       m.typedef_of("f", debug_make_float_type(m.model, 4));
     },
     "typedef void v;\ntypedef int8 c;\ntypedef int64 ll;\ntypedef uint32 u;\ntypedef float f;\n", nullptr},
    {"array_of_ten",
     [](vek_test::model_handle &m) {
       // The typedef serves as both element and index type. Bounds 0 to 9 print as the count 9 + 1
       // = 10, and an index type named int is left out of the text.
       debug_type_rec *i = int_typedef(m);
       debug_record_variable(m.model, "x", debug_make_array_type(m.model, i, i, 0, 9, false), DEBUG_VARKIND_GLOBAL,
                             0x20);
     },
     "typedef int32 int;\nint x[10] /* 0x20 */;\n",
     "int\tt.c\t0;\"\tkind:t\ttype:int32\n"
     "x\tt.c\t0;\"\tkind:v\ttype:int |[10]\n"},
    {"enum_with_gaps",
     [](vek_test::model_handle &m) {
       const char **names = m.array<const char>({"A", "B", "C", "D"});
       // The zeroed array already holds the value 0 for A, so only the other three are stored. B =
       // 1 and D = 6 follow their predecessors by one and print bare; C jumps from 1 to 5 and
       // prints its value.
       auto *values = static_cast<int64_t *>(debug_pool_alloc_zeroed(m.model, 5 * sizeof(int64_t)));
       values[1] = 1;
       values[2] = 5;
       values[3] = 6;
       debug_tag_type(m.model, "e", debug_make_enum_type(m.model, names, values));
     },
     "enum e { A, B, C = 5, D };\n",
     "e\tt.c\t0;\"\tkind:e\ttype:enum e { A, B, C = 5, D }\n"
     "A\tt.c\t0;\"\tkind:g\tenum:e\tvalue:0\n"
     "B\tt.c\t0;\"\tkind:g\tenum:e\tvalue:1\n"
     "C\tt.c\t0;\"\tkind:g\tenum:e\tvalue:5\n"
     "D\tt.c\t0;\"\tkind:g\tenum:e\tvalue:6\n"},
    {"struct_with_member",
     [](vek_test::model_handle &m) {
       debug_type_rec *i = int_typedef(m);
       debug_field_rec **fields = m.array<debug_field_rec>({debug_make_field(m.model, "a", i, 0, 32, DEBUG_VISIBILITY_PUB)});
       // The tag type returned here, not the bare struct, is what the variable must use: it makes
       // v print as a reference to struct s instead of repeating the body.
       debug_type_rec *s = debug_tag_type(m.model, "s", debug_make_struct_type(m.model, true, 4, fields));
       debug_record_variable(m.model, "v", s, DEBUG_VARKIND_GLOBAL, 0);
     },
     "typedef int32 int;\n"
     "struct s { /* size 4 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n};\n"
     "struct s /* id 1 */ v /* 0 */;\n",
     "int\tt.c\t0;\"\tkind:t\ttype:int32\n"
     "s\tt.c\t0;\"\tkind:s\n"
     "a\tt.c\t0;\"\tkind:m\ttype:int\tstruct:s\taccess:public\n"
     "v\tt.c\t0;\"\tkind:v\ttype:struct s\n"},
    // The cell of the member's forward pointer holds the bare struct: a
    // cycle the walk cannot name.
    {"self_referring_struct",
     [](vek_test::model_handle &m) {
       debug_type_rec **cell = self_referring_struct(m);
       debug_tag_type(m.model, "s", *cell);
     },
     "typedef int32 int;\n"
     "struct s { /* size 16 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n"
     "  <undefined> *p; /* bitsize 64, bitpos 64 */\n};\n",
     nullptr},
    // As readers build a list node: the cell receives the tag type, so the
    // pointer names the struct being defined.
    {"self_referring_tagged_struct",
     [](vek_test::model_handle &m) {
       debug_type_rec **cell = self_referring_struct(m);
       *cell = debug_tag_type(m.model, "s", *cell);
     },
     "typedef int32 int;\n"
     "struct s { /* size 16 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n"
     "  struct s /* id 1 */ *p; /* bitsize 64, bitpos 64 */\n};\n",
     nullptr},
    // The same with a typedef in the cell: the pointer takes the typedef's
    // name once its entry is being written.
    {"self_referring_typedef_struct",
     [](vek_test::model_handle &m) {
       // The struct itself has no tag, so its body prints under the made-up name %anon1, and the
       // comment after the brace gives the size without an id.
       debug_type_rec **cell = self_referring_struct(m);
       *cell = debug_name_type(m.model, "t", *cell);
     },
     "typedef int32 int;\n"
     "typedef struct %anon1 { /* size 16 */\n  int a; /* bitsize 32, bitpos 0 */\n"
     "  t *p; /* bitsize 64, bitpos 64 */\n} t;\n",
     nullptr},
    {"function_blocks_and_lines",
     [](vek_test::model_handle &m) {
       debug_type_rec *i = m.int_type();
       debug_record_function(m.model, "f", i, true, 0x100);
       debug_record_parameter(m.model, "a", i, DEBUG_PARMKIND_STACK, 0x10);
       debug_record_line(m.model, 5, 0x104);
       // This outer block, 0x108 to 0x118, declares nothing of its own and gets no braces in the
       // text. The inner one at 0x10c is printed because it holds y.
       debug_start_block(m.model, 0x108);
       debug_start_block(m.model, 0x10c);
       // Recorded while the inner block is open, which places it between that block's braces. In
       // the tags a local static gets a line of its own, marked "file:".
       debug_record_variable(m.model, "y", i, DEBUG_VARKIND_LOCAL_STATIC, 0x2000);
       debug_end_block(m.model, 0x114);
       debug_end_block(m.model, 0x118);
       debug_record_line(m.model, 9, 0x11c);
       debug_end_function(m.model, 0x120);
     },
     "int32 f (int32 a /* 0x10 */)\n"
     "{ /* 0x100 */\n"
     "  /* file t.c line 5 addr 0x104 */\n"
     "  { /* 0x10c */\n"
     "    static int32 y /* 0x2000 */;\n"
     "  } /* 0x114 */\n"
     "  /* file t.c line 9 addr 0x11c */\n"
     "} /* 0x120 */\n",
     "f\tt.c\t??;\"\tkind:f\ttype:int32 f(int32 a)\n"
     "y\tt.c\t0;\"\tkind:v\ttype:int32\tfile:\n"},
};

// The case name becomes part of the test name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PrinterModels, ::testing::ValuesIn(model_cases),
                         [](const ::testing::TestParamInfo<model_case> &info) { return std::string(info.param.name); });

// The second debug_set_filename starts a new unit, while debug_start_source only changes the
// source inside the current one. The file column of a tag follows the latest of either: K lands in
// a.h and F in b.c.
TEST(PrinterModels, TwoUnitsAndSources) {
  vek_test::model_handle m;
  debug_set_filename(m.model, "a.c");
  debug_start_source(m.model, "a.h");
  debug_record_int_const(m.model, "K", 3);
  debug_set_filename(m.model, "b.c");
  // 0.25 is exact in binary, so the printed decimal does not depend on rounding.
  debug_record_float_const(m.model, "F", 0.25);
  bool ok = false;
  EXPECT_EQ(print(m, false, &ok), "a.c:\n a.h:\nconst int K = 3;\nb.c:\nconst double F = 0.25;\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(print(m, true, &ok), std::string(k_tag_header) +
                                     "K\ta.h\t0;\"\tkind:v\ttype:const int\tvalue:3\n"
                                     "F\tb.c\t0;\"\tkind:v\ttype:const double\tvalue:0.25\n");
  EXPECT_TRUE(ok);
}

}  // namespace
