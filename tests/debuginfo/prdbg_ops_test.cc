// The two debugging printers driven operation by operation, as the write
// walk would call them: declarator texts, struct and class bodies,
// function headers and the tag lines, and the internal checks that fail the
// walk instead of ending the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "debuginfo/prdbg-state.h"
#include "tests/support/messages.h"

namespace {

using ops_t = debug_writer_ops;

// A printer state writing into a memory stream.
struct printer {
  // The state the operations work on. They take it as a void pointer, so the tests pass the
  // address of this member and not of the whole struct.
  pr_handle h;
  char *buffer = nullptr;
  size_t size = 0;
  // The stream keeps the addresses of buffer and size and updates them on each flush, so a printer
  // must stay where it was built and not be copied.
  printer() { h.output = open_memstream(&buffer, &size); }
  ~printer() {
    // Closing comes first because it may still write to the buffer; only then does the memory
    // belong to this struct alone and can be freed.
    std::fclose(h.output);
    std::free(buffer);
  }
  std::string text() {
    // The flush brings buffer and size up to date. The text is returned as a copy since later
    // output may move the buffer.
    std::fflush(h.output);
    return std::string(buffer, size);
  }
};

// Demangles the two names the cases use.
char *fake_demangler(vek *, const char *name, int options) {
  // Checks that the printers pass on the expected option value. Known names come back as heap
  // strings from strdup and any other name gives null, so a plain name such as g stays as it is in
  // the tag lines.
  EXPECT_EQ(options, 3);
  if (std::strcmp(name, "_ZN5Klass2fnEi") == 0) return strdup("Klass::fn(int)");
  if (std::strcmp(name, "_ZN2ns1vE") == 0) return strdup("ns::v");
  if (std::strcmp(name, "_Z4freei") == 0) return strdup("free(int)");
  return nullptr;
}

// One sequence of operations and its exact output. The sequence is joined with &&, so it stops at
// the first operation that answers false and the case fails on that result.
struct ops_case {
  const char *name;
  bool tags;
  std::function<bool(const ops_t &, void *)> run;
  const char *expected;
};

void PrintTo(const ops_case &c, std::ostream *os) { *os << c.name; }

class PrinterOps : public ::testing::TestWithParam<ops_case> {};

// Checks both the result and the text; after a failed operation the text still shows how far the
// sequence came. The demangler is set for either printer, but the text cases expect mangled names
// unchanged, as in the comment after K::get.
TEST_P(PrinterOps, PrintsExactly) {
  const ops_case &c = GetParam();
  printer p;
  p.h.demangler = fake_demangler;
  // Both tables share one handle type, so a case can select its printer by flag alone.
  const ops_t &o = c.tags ? tg_tag_writer_ops : pr_text_writer_ops;
  EXPECT_TRUE(c.run(o, &p.h));
  EXPECT_EQ(p.text(), c.expected);
}

// The null entry ends the list. The values array beside it has no end mark, so the names alone
// decide how many values are read.
const char *enum_names[] = {"A", "B", "C", "D", nullptr};
const int64_t enum_values[] = {0, 1, 5, 6};

// A class K with one const method "get" of type int32 K::| ().
bool class_with_method(const ops_t &o, void *s) {
  // The type operations work as a stack. Inside the open class, int32 is pushed as the return type
  // and K as the domain; the member function operation combines them into one method type, which
  // the variant then consumes. The two flags after the access are const and volatile, here true
  // and false.
  return o.begin_class_type(s, "K", 1, true, 0, false, false) && o.class_start_method(s, "get") &&
         o.int_type(s, 4, false) && o.typedef_name_ref(s, "K") && o.member_function_type(s, true, 0, false) &&
         o.class_method_variant(s, "_ZNK1K3getEv", DEBUG_VISIBILITY_PUB, true, false, 0, false) &&
         o.class_finish_method(s) && o.finish_class_type(s) && o.define_tag(s, "K");
}

// In these cases a type operation pushes text or changes the text on top, and a declaring
// operation takes the top entry, puts the name in and writes the line. The order of calls is
// therefore the order in which the type is built, from the inside out.
const ops_case text_cases[] = {
    {"typedef", false, [](const ops_t &o, void *s) { return o.int_type(s, 4, false) && o.define_typedef(s, "int"); },
     "typedef int32 int;\n"},
    {"variable_of_typedef", false,
     [](const ops_t &o, void *s) {
       // A typedef reference pushes only the name, so the variable prints as int and not as int32.
       return o.typedef_name_ref(s, "int") && o.variable_decl(s, "g", DEBUG_VARKIND_GLOBAL, 0x1000);
     },
     "int g /* 0x1000 */;\n"},
    {"pointer_to_function", false,
     [](const ops_t &o, void *s) {
       // Applying the pointer after the function wraps the name: the star needs parentheses in
       // front of the parameter list, otherwise the text would declare a function that returns a
       // pointer.
       return o.int_type(s, 4, false) && o.function_type(s, 0, false) && o.pointer_type(s) &&
              o.variable_decl(s, "fp", DEBUG_VARKIND_GLOBAL, 0x1000);
     },
     "int32 (*fp) () /* 0x1000 */;\n"},
    {"function_type_arguments", false,
     [](const ops_t &o, void *s) {
       // The return type goes in first, then the arguments from left to right. The count 2 says
       // how many entries are arguments, which leaves void as the return type, and the flag adds
       // the trailing dots.
       return o.void_kind_type(s) && o.int_type(s, 1, true) && o.floating_type(s, 8) && o.function_type(s, 2, true) &&
              o.define_typedef(s, "fn");
     },
     "typedef void (fn) (uint8, double, ...);\n"},
    {"function_type_unknown", false,
     [](const ops_t &o, void *s) {
       // A count of -1 means that the arguments are not known, which prints differently from the
       // empty list that a count of 0 gives. No argument types are pushed for it.
       return o.void_kind_type(s) && o.function_type(s, -1, false) && o.define_typedef(s, "fn");
     },
     "typedef void (fn) (/* unknown */);\n"},
    {"pointer_to_array", false,
     [](const ops_t &o, void *s) {
       // The first int is the element and the second the index type, both used up by the array
       // operation. The pointer that follows needs parentheses, since *p[10] would be an array of
       // pointers.
       return o.typedef_name_ref(s, "int") && o.typedef_name_ref(s, "int") && o.array_of_type(s, 0, 9, false) &&
              o.pointer_type(s) && o.variable_decl(s, "p", DEBUG_VARKIND_FILE_STATIC, 0x20);
     },
     "static int (*p)[10] /* 0x20 */;\n"},
    {"array_bounds_and_index", false,
     [](const ops_t &o, void *s) {
       // A lower bound other than 0 prints both bounds, 1:9, instead of a count. The index type
       // int32 is shown because it is not named int, and the string flag adds its comment. The
       // register number 3 takes the place of an address.
       return o.int_type(s, 2, false) && o.int_type(s, 4, false) && o.array_of_type(s, 1, 9, true) &&
              o.variable_decl(s, "a", DEBUG_VARKIND_REGISTER, 3);
     },
     "register int16 a[1:9]:int32 /* string */ /* 0x3 */;\n"},
    {"enum_values", false,
     [](const ops_t &o, void *s) {
       // Values 0 and 1 continue the count from zero, 5 breaks it and is written out, and 6
       // continues again from 5.
       return o.enumeration_type(s, "e", enum_names, enum_values) && o.define_tag(s, "e");
     },
     "enum e { A, B, C = 5, D };\n"},
    {"enum_undefined", false,
     [](const ops_t &o, void *s) {
       // Null lists describe an enum known by name only, which must still print as a declaration.
       return o.enumeration_type(s, "u", nullptr, nullptr) && o.define_tag(s, "u");
     },
     "enum u { /* undefined */ };\n"},
    {"scalars_and_qualifiers", false,
     [](const ops_t &o, void *s) {
       // Three separate typedefs in one run, each of which leaves the stack empty for the next.
       // Qualifiers go after the type they apply to, so the reference sign ends up behind
       // volatile. The 10-byte float has no C name here and prints by its bits, float80.
       return o.complex_float_type(s, 4) && o.const_qualified_type(s) && o.define_typedef(s, "c") &&
              o.boolean_type(s, 1) && o.volatile_qualified_type(s) && o.reference_type(s) &&
              o.define_typedef(s, "b") && o.floating_type(s, 10) && o.define_typedef(s, "x");
     },
     "typedef complex float const c;\ntypedef bool8 volatile &b;\ntypedef float80 x;\n"},
    {"range_and_set", false,
     [](const ops_t &o, void *s) {
       // The range wraps the int32 beneath it, and the set then refers to that range by its
       // typedef name. The true flag is what adds the bitstring comment.
       return o.int_type(s, 4, false) && o.range_type(s, 0, 9) && o.define_typedef(s, "r") &&
              o.typedef_name_ref(s, "r") && o.set_of_type(s, true) && o.define_typedef(s, "st");
     },
     "typedef range (int32):0:9 r;\ntypedef set { r }/* bitstring */ st;\n"},
    {"member_pointer", false,
     [](const ops_t &o, void *s) {
       // The order matters: the class goes in first and the member's type on top of it, and the
       // operation joins the two into int32 K::mp.
       return o.typedef_name_ref(s, "K") && o.int_type(s, 4, false) && o.member_offset_type(s) &&
              o.variable_decl(s, "mp", DEBUG_VARKIND_GLOBAL, 0);
     },
     "int32 K::mp /* 0 */;\n"},
    {"struct_bit_fields", false,
     [](const ops_t &o, void *s) {
       // The numbers are bit position and then bit size: m is 3 bits wide at bit 4. A size of 0
       // means that none is given, so n prints its position only. Public is the default in a
       // struct, so no access label appears.
       return o.begin_struct_type(s, "s", 1, true, 4) && o.int_type(s, 4, false) &&
              o.struct_member(s, "m", 4, 3, DEBUG_VISIBILITY_PUB) && o.int_type(s, 4, false) &&
              o.struct_member(s, "n", 32, 0, DEBUG_VISIBILITY_PUB) && o.end_struct_type(s) && o.define_tag(s, "s");
     },
     "struct s { /* size 4 id 1 */\n  int32 m; /* bitsize 3, bitpos 4 */\n  int32 n; /* bitpos 32 */\n};\n"},
    {"struct_anonymous_private_member", false,
     [](const ops_t &o, void *s) {
       // Without a tag the id supplies the name, %anon7, and the false flag makes it a union. With
       // a size of 0 the brace gets no comment at all. Private differs from the default of a
       // union, which brings out the label.
       return o.begin_struct_type(s, nullptr, 7, false, 0) && o.int_type(s, 4, false) &&
              o.struct_member(s, "m", 0, 0, DEBUG_VISIBILITY_PRIV) && o.end_struct_type(s) &&
              o.define_typedef(s, "u");
     },
     "typedef union %anon7 {\n private:\n  int32 m; /* bitpos 0 */\n} u;\n"},
    {"missing_names_print_empty", false,
     [](const ops_t &o, void *s) {
       // Names may be null in all three places used here: member, typedef reference and variable.
       // They print as nothing, so the last line is left with a space, the address comment and the
       // semicolon.
       return o.begin_struct_type(s, "s", 1, true, 0) && o.int_type(s, 4, false) &&
              o.struct_member(s, nullptr, 0, 0, DEBUG_VISIBILITY_PUB) && o.end_struct_type(s) &&
              o.define_tag(s, nullptr) && o.typedef_name_ref(s, nullptr) &&
              o.variable_decl(s, nullptr, DEBUG_VARKIND_GLOBAL, 1);
     },
     "struct s { /* id 1 */\n  int32; /* bitpos 0 */\n};\n /* 0x1 */;\n"},
    {"tag_references", false,
     [](const ops_t &o, void *s) {
       // A named struct shows its id in a comment, while the enum with id 0 shows none. The
       // nameless union puts the id into its name, %anon4, and does not repeat it.
       return o.tag_name_ref(s, "S", 3, DEBUG_KIND_STRUCT) && o.pointer_type(s) &&
              o.variable_decl(s, "p", DEBUG_VARKIND_GLOBAL, 0) && o.tag_name_ref(s, "E", 0, DEBUG_KIND_ENUMERATION) &&
              o.variable_decl(s, "e", DEBUG_VARKIND_GLOBAL, 0) && o.tag_name_ref(s, nullptr, 4, DEBUG_KIND_UNION) &&
              o.variable_decl(s, "u", DEBUG_VARKIND_GLOBAL, 0);
     },
     "struct S /* id 3 */ *p /* 0 */;\nenum E e /* 0 */;\nunion %anon4 u /* 0 */;\n"},
    {"class_bases", false,
     [](const ops_t &o, void *s) {
       // Each base is pushed as a type and moved into the heading of the open class by
       // class_baseclass, so the bases print in call order. Position 0 is left out and 32 is
       // printed.
       return o.begin_class_type(s, "D", 2, true, 8, false, false) && o.tag_name_ref(s, "A", 3, DEBUG_KIND_CLASS) &&
              o.class_baseclass(s, 0, false, DEBUG_VISIBILITY_PUB) && o.tag_name_ref(s, "B", 4, DEBUG_KIND_CLASS) &&
              o.class_baseclass(s, 32, true, DEBUG_VISIBILITY_PROT) && o.finish_class_type(s) &&
              o.define_tag(s, "D");
     },
     "class D : public A /* id 3 */, protected virtual B /* id 4 */ /* bitpos 32 */ { /* size 8 id 2 */\n};\n"},
    {"class_vtable_and_static_field", false,
     [](const ops_t &o, void *s) {
       // The class has a vtable pointer that is not its own, so the class H that holds it must be
       // pushed before begin_class_type, which takes it from the stack. The field is private, the
       // default in a class, so it gets no label.
       return o.tag_name_ref(s, "H", 5, DEBUG_KIND_CLASS) && o.begin_class_type(s, "C", 6, true, 16, true, false) &&
              o.int_type(s, 4, false) && o.class_static_field(s, "n", "_ZN1C1nE", DEBUG_VISIBILITY_PRIV) &&
              o.finish_class_type(s) && o.define_tag(s, "C");
     },
     "class C { /* size 16 vtable class H /* id 5 */  id 6 */\n  static int32 n; /* _ZN1C1nE */\n};\n"},
    {"class_method", false, class_with_method,
     "class K { /* id 1 */\n public:\n  int32 K::get () const /* _ZNK1K3getEv  */;\n};\n"},
    {"virtual_method_with_context", false,
     [](const ops_t &o, void *s) {
       // The last flag of begin_class_type says that the class owns its vtable pointer, so no
       // holder is pushed. The first K is the context of the virtual method and lies below the
       // return type and the domain K; the variant takes it after the method type because its own
       // last flag is true.
       return o.begin_class_type(s, "K", 1, true, 8, true, true) && o.class_start_method(s, "f") &&
              o.typedef_name_ref(s, "K") && o.void_kind_type(s) && o.typedef_name_ref(s, "K") &&
              o.member_function_type(s, true, 0, false) &&
              o.class_method_variant(s, "_ZN1K1fEv", DEBUG_VISIBILITY_PRIV, false, true, 2, true) &&
              o.class_finish_method(s) && o.finish_class_type(s) && o.define_tag(s, "K");
     },
     "class K { /* size 8 vtable self  id 1 */\n  void K::f () volatile /* _ZN1K1fEv context K voffset 2 */;\n};\n"},
    {"function_with_blocks_and_lines", false,
     [](const ops_t &o, void *s) {
       // The return type is consumed by begin_function and each parameter type by its
       // parameter_decl. The first begin_block closes the parameter list, so parameters must all
       // come before it. A reference held in a register prints as both register and &. Each nested
       // block is indented by two more spaces.
       return o.int_type(s, 4, false) && o.begin_function(s, "f", true) && o.int_type(s, 4, false) &&
              o.parameter_decl(s, "x", DEBUG_PARMKIND_STACK, 8) && o.typedef_name_ref(s, "int") &&
              o.parameter_decl(s, "r", DEBUG_PARMKIND_REF_REG, 5) && o.begin_block(s, 0x10) &&
              o.line_number(s, "t.c", 3, 0x14) && o.begin_block(s, 0x18) && o.finish_block(s, 0x1c) &&
              o.finish_block(s, 0x20) && o.finish_function(s);
     },
     "int32 f (int32 x /* 0x8 */, register int &r /* 0x5 */)\n{ /* 0x10 */\n  /* file t.c line 3 addr 0x14 */\n"
     "  { /* 0x18 */\n  } /* 0x1c */\n} /* 0x20 */\n"},
    {"static_function_without_parameters", false,
     [](const ops_t &o, void *s) {
       // Even with no parameters the first block has to close the list, giving "()". The false
       // flag of begin_function makes it static. An address of 0 prints without the 0x prefix.
       return o.start_compilation_unit(s, "t.c") && o.start_source(s, "u.h") && o.void_kind_type(s) &&
              o.begin_function(s, "g", false) && o.begin_block(s, 0) && o.finish_block(s, 4);
     },
     "t.c:\n u.h:\nstatic void g ()\n{ /* 0 */\n} /* 0x4 */\n"},
    {"constants", false,
     [](const ops_t &o, void *s) {
       // The value is passed as unsigned but printed as signed, so all bits set come out as -1.
       // Only constant_with_type takes a type from the stack; the first two supply int and double
       // themselves.
       return o.integer_constant(s, "i", (uint64_t)-1) && o.floating_constant(s, "d", 2.5) &&
              o.int_type(s, 1, true) && o.constant_with_type(s, "c", 7);
     },
     "const int i = -1;\nconst double d = 2.5;\nconst uint8 c = 7;\n"},

    // Tag lines.
    {"tags_typedef_and_variable", true,
     [](const ops_t &o, void *s) {
       // Storage shows up as extra fields: "register:" for a register variable, "file:" for a file
       // static. The last name demangles to ns::v, which is split into the tag name v and the
       // field class:ns. Addresses do not appear in tags.
       return o.start_compilation_unit(s, "t.c") && o.int_type(s, 4, false) && o.define_typedef(s, "int") &&
              o.typedef_name_ref(s, "int") && o.variable_decl(s, "g", DEBUG_VARKIND_GLOBAL, 0x1000) &&
              o.int_type(s, 4, false) && o.variable_decl(s, "r", DEBUG_VARKIND_REGISTER, 1) &&
              o.int_type(s, 4, false) && o.variable_decl(s, "_ZN2ns1vE", DEBUG_VARKIND_FILE_STATIC, 1);
     },
     "int\tt.c\t0;\"\tkind:t\ttype:int32\n"
     "g\tt.c\t0;\"\tkind:v\ttype:int\n"
     "r\tt.c\t0;\"\tkind:v\ttype:int32\tregister:\n"
     "v\tt.c\t0;\"\tkind:v\ttype:int32\tfile:\tclass:ns\n"},
    {"tags_struct_members", true,
     [](const ops_t &o, void *s) {
       // The file column comes from start_source alone, without a unit. The member with the empty
       // name at bit 32 gets no tag line, while b at the same position does.
       return o.start_source(s, "s.c") && o.begin_struct_type(s, "S", 1, true, 8) && o.int_type(s, 4, false) &&
              o.struct_member(s, "a", 0, 0, DEBUG_VISIBILITY_PUB) && o.int_type(s, 4, false) &&
              o.struct_member(s, "", 32, 0, DEBUG_VISIBILITY_PUB) && o.int_type(s, 4, false) &&
              o.struct_member(s, "b", 32, 0, DEBUG_VISIBILITY_IGNORE) && o.end_struct_type(s) &&
              o.define_tag(s, "S");
     },
     "S\ts.c\t0;\"\tkind:s\n"
     "a\ts.c\t0;\"\tkind:m\ttype:int32\tstruct:S\taccess:public\n"
     "b\ts.c\t0;\"\tkind:m\ttype:int32\tstruct:S\taccess:/* ignore */\n"},
    {"tags_enums", true,
     [](const ops_t &o, void *s) {
       // The named enum writes its own line before its enumerators. Without a tag there is no such
       // line, so the enumerators name "unknown" as their enum and the typedef line follows them.
       // B is not 0 + 1, so its value -3 is written out.
       static const char *names[] = {"A", "B", nullptr};
       static const int64_t values[] = {0, -3};
       return o.start_source(s, "e.c") && o.enumeration_type(s, "e", names, values) && o.define_tag(s, "e") &&
              o.enumeration_type(s, nullptr, names, values) && o.define_typedef(s, "t");
     },
     "e\te.c\t0;\"\tkind:e\ttype:enum e { A, B = -3 }\n"
     "A\te.c\t0;\"\tkind:g\tenum:e\tvalue:0\n"
     "B\te.c\t0;\"\tkind:g\tenum:e\tvalue:-3\n"
     "A\te.c\t0;\"\tkind:g\tenum:unknown\tvalue:0\n"
     "B\te.c\t0;\"\tkind:g\tenum:unknown\tvalue:-3\n"
     "t\te.c\t0;\"\tkind:t\ttype:enum { A, B = -3 }\n"},
    {"tags_static_function", true,
     [](const ops_t &o, void *s) {
       // Parameters become part of the function's type field instead of tags of their own. Blocks
       // and line numbers must be accepted but add no output, so the whole function is one line.
       return o.start_source(s, "f.c") && o.int_type(s, 4, false) && o.begin_function(s, "f", false) &&
              o.int_type(s, 4, false) && o.parameter_decl(s, "a", DEBUG_PARMKIND_STACK, 8) &&
              o.int_type(s, 4, false) && o.parameter_decl(s, "b", DEBUG_PARMKIND_REG, 1) &&
              o.begin_block(s, 0x10) && o.begin_block(s, 0x14) && o.finish_block(s, 0x18) &&
              o.line_number(s, "f.c", 2, 0x18) && o.finish_block(s, 0x20) && o.finish_function(s);
     },
     "f\tf.c\t??;\"\tkind:f\ttype:int32 f(int32 a, register int32 b)\tfile:\n"},
    {"tags_methods_and_functions", true,
     [](const ops_t &o, void *s) {
       // The demangled text replaces the collected parameters: the output has fn(int) and not
       // int32 a. A class in front of the name turns the kind from f into m and adds the class
       // field; free(int) has none and stays a function.
       return o.start_source(s, "m.cc") && o.int_type(s, 4, false) && o.begin_function(s, "_ZN5Klass2fnEi", true) &&
              o.int_type(s, 4, false) && o.parameter_decl(s, "a", DEBUG_PARMKIND_STACK, 8) &&
              o.begin_block(s, 0x10) && o.finish_block(s, 0x20) && o.void_kind_type(s) &&
              o.begin_function(s, "_Z4freei", true) && o.begin_block(s, 0x20) && o.finish_block(s, 0x30);
     },
     "fn\tm.cc\t??;\"\tkind:m\ttype:int32 Klass::fn(int)\tclass:Klass\n"
     "free\tm.cc\t??;\"\tkind:f\ttype:void free(int)\n"},
    {"tags_class", true,
     [](const ops_t &o, void *s) {
       // Member lines come before the line of the class, which is written only after
       // finish_class_type when its bases are complete. The bases are listed in call order with
       // virtual kept, but the position 64 of B is not shown.
       return o.start_source(s, "k.cc") && o.begin_class_type(s, "K", 1, true, 8, true, true) &&
              o.tag_name_ref(s, "A", 2, DEBUG_KIND_CLASS) && o.class_baseclass(s, 0, false, DEBUG_VISIBILITY_PUB) &&
              o.tag_name_ref(s, "B", 3, DEBUG_KIND_CLASS) && o.class_baseclass(s, 64, true, DEBUG_VISIBILITY_PUB) &&
              o.int_type(s, 4, false) && o.class_static_field(s, "n", "_ZN1K1nE", DEBUG_VISIBILITY_PROT) &&
              o.class_start_method(s, "get") && o.int_type(s, 4, false) && o.function_type(s, 0, false) &&
              o.class_static_method_variant(s, "_ZN1K3getEv", DEBUG_VISIBILITY_PUB, false, false) &&
              o.class_finish_method(s) && o.finish_class_type(s) && o.define_tag(s, "K") &&
              o.integer_constant(s, "N", 4);
     },
     "n\tk.cc\t0;\"\tkind:x\ttype:static int32 K vtable self ::n\tclass:K vtable self \taccess:protected\n"
     "get\tk.cc\t0;\"\tkind:p\ttype:static int32 (get) ()\tclass:K vtable self \taccess:public\n"
     "K vtable self \tk.cc\t0;\"\tkind:c\ttype:class\tinherits:public A, public virtual B\n"
     "  N\tk.cc\t0;\"\tkind:v\ttype:const int\tvalue:4\n"},
};

// Text and tag cases share one table and are told apart by their flag, so names have to be unique
// across both groups.
INSTANTIATE_TEST_SUITE_P(Cases, PrinterOps, ::testing::ValuesIn(text_cases),
                         [](const ::testing::TestParamInfo<ops_case> &info) { return std::string(info.param.name); });

// Damaged input that reaches an internal check fails the operation (and so
// the walk) with an assertion report instead of ending the program.
struct check_case {
  // Like ops_case but without expected text: here only the failure counts, not what was written
  // before it.
  const char *name;
  bool tags;
  std::function<bool(const ops_t &, void *)> run;
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

class PrinterChecks : public ::testing::TestWithParam<check_case> {};

// The guard is in place before the operations run. Asking for both a false result and at least one
// report tells an internal check apart from an operation that merely declines.
TEST_P(PrinterChecks, FailWithAReport) {
  const check_case &c = GetParam();
  printer p;
  vek_test::assert_guard asserts;
  const ops_t &o = c.tags ? tg_tag_writer_ops : pr_text_writer_ops;
  EXPECT_FALSE(c.run(o, &p.h));
  EXPECT_GE(vek_test::g_assertions, 1);
}

// Each sequence ends with the operation that has to fail. The ones before it only prepare the
// state; if one of them failed, the case could still pass, so they should stay calls known to work
// from the cases above.
const check_case check_cases[] = {
    {"empty_stack_pop", false, [](const ops_t &o, void *s) { return o.define_typedef(s, "t"); }},
    {"empty_stack_pop_tags", true, [](const ops_t &o, void *s) { return o.variable_decl(s, "v", DEBUG_VARKIND_GLOBAL, 0); }},
    {"block_end_without_block", false, [](const ops_t &o, void *s) { return o.finish_block(s, 0); }},
    {"unit_inside_a_struct", false,
     [](const ops_t &o, void *s) {
       // A new unit may begin only when no type is pending, and here the struct is still open.
       return o.begin_struct_type(s, "s", 1, true, 0) && o.start_compilation_unit(s, "t.c");
     }},
    {"member_outside_a_struct", false,
     [](const ops_t &o, void *s) {
       // The second int32 is the member's type. The first lies where an open struct should be, so
       // the check has to look at what the entry is and not only whether there is one.
       return o.int_type(s, 4, false) && o.int_type(s, 4, false) && o.struct_member(s, "m", 0, 0, DEBUG_VISIBILITY_PUB);
     }},
    {"base_outside_a_class", true,
     [](const ops_t &o, void *s) {
       // The one type pushed is taken as the base, which leaves no open class to attach it to.
       return o.int_type(s, 4, false) && o.class_baseclass(s, 0, false, DEBUG_VISIBILITY_PUB);
     }},
    {"variant_without_method", false,
     [](const ops_t &o, void *s) {
       // class_start_method is left out on purpose, so the variant finds an open class and a type
       // but no method name.
       return o.begin_class_type(s, "K", 1, true, 0, false, false) && o.int_type(s, 4, false) &&
              o.class_method_variant(s, "f", DEBUG_VISIBILITY_PUB, false, false, 0, false);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PrinterChecks, ::testing::ValuesIn(check_cases),
                         [](const ::testing::TestParamInfo<check_case> &info) { return std::string(info.param.name); });

// Only struct, union, class and enum kinds can be referred to by tag. Pointer and integer kinds
// must be refused by both printers; whether a report is made is not checked here.
TEST(PrinterOps, TagReferenceOfAnotherKindFails) {
  printer p;
  EXPECT_FALSE(pr_text_writer_ops.tag_name_ref(&p.h, "x", 1, DEBUG_KIND_POINTER_TO));
  EXPECT_FALSE(tg_tag_writer_ops.tag_name_ref(&p.h, "x", 1, DEBUG_KIND_INTEGER));
}

// Reads each table as an array of pointers, so that an operation added to the struct but not to a
// printer shows up as a null slot. This holds only while debug_writer_ops contains nothing but
// function pointers of the size of a void pointer.
TEST(PrinterOps, EveryOperationIsFilled) {
  for (const ops_t *o : {&pr_text_writer_ops, &tg_tag_writer_ops}) {
    const void *const *slot = reinterpret_cast<const void *const *>(o);
    // The slot number in the message is the position of the missing operation in the struct,
    // counted from 0.
    for (size_t i = 0; i < sizeof(ops_t) / sizeof(void *); ++i) EXPECT_NE(slot[i], nullptr) << "slot " << i;
  }
}

}  // namespace
