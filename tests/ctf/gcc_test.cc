// The CTF GCC writes (gcc -S -gctf, kept as assembler text in
// tests/fixtures/ctf/gctf-*.s and assembled by clang), opened as an object
// file through the archive interface and asked what its C sources say:
// types by name, members, symbols by name and by index, variables,
// enumerators, bit-fields and function signatures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_test_util.h"
#include "tests/support/readobj.h"

namespace {

using ctf_test::fixture_file;

// The archive of one fixture object and its only dictionary.
struct gcc_object {
  ctf_arc_handle *arc = nullptr;
  ctf_dict *dict = nullptr;
  int err = 0;

  // A null name asks the archive for its default dictionary. When the archive fails to open, dict
  // stays null and err holds the reason, so tests need to check dict alone.
  explicit gcc_object(const std::string &file) {
    arc = ctf_open_path(fixture_file(file).c_str(), nullptr, &err);
    if (arc) dict = ctf_arc_open_dict(arc, nullptr, &err);
  }
  // The dictionary came out of the archive, so it is closed first. Either pointer may still be
  // null here after a failed open.
  ~gcc_object() {
    ctf_dict_close(dict);
    ctf_arc_release(arc);
  }
  // A copy would hold the same two handles, and both destructors would release them.
  gcc_object(const gcc_object &) = delete;
  gcc_object &operator=(const gcc_object &) = delete;
};

// The C name of TYPE, or "<error N>".
std::string type_name(ctf_dict *dict, ctf_id_t type) {
  // The formatted name is malloc'd and belongs to the caller. On failure it is null, and the error
  // number takes its place, so that a failed comparison prints the reason.
  std::unique_ptr<char, decltype(&std::free)> text(ctf_format_type_name(dict, type), &std::free);
  return text ? std::string(text.get()) : "<error " + std::to_string(ctf_last_error(dict)) + ">";
}

// The index of the symbol NAME in the symbol table of PATH, as llvm-readobj
// lists them (the null symbol first); -1 when absent.
int64_t readobj_symbol_index(const std::string &path, const std::string &name) {
  // Each "Symbol {" line moves the index on by one, so the first entry gets 0. The name is matched
  // from the start of the line up to the " (" that follows it, so that looking for "pool" does not
  // stop at a longer name with the same beginning.
  int64_t index = -1;
  for (const std::string &line : vek_test::trimmed_lines("llvm-readobj --symbols " + path)) {
    if (line == "Symbol {") ++index;
    if (line.rfind("Name: " + name + " (", 0) == 0) return index;
  }
  return -1;
}

enum class ask { type_name, member, symbol, variable };

// One question to a dictionary and the expected answer. The offset is compared for members only,
// and the other rows leave it 0.
struct lookup_case {
  const char *name;
  const char *file;
  ask how;
  const char *query;   // a C type name, a symbol or a variable
  const char *member;  // for ask::member
  const char *text;    // the C name of the answer
  int64_t size;        // -1: not checked
  int64_t offset;      // bit offset of a member
};
void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.name; }

class CtfGccLookup : public testing::TestWithParam<lookup_case> {};

TEST_P(CtfGccLookup, AnswersAsTheSourceSays) {
  const lookup_case &c = GetParam();
  gcc_object o(c.file);
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_id_t type = CTF_ERR;
  // A type ID has meaning only together with its dictionary, so the name and the size below are
  // asked of the dictionary that gave the answer. That is o.dict except for symbols, where the
  // archive hands one back.
  ctf_dict *answered = o.dict;
  ctf_dict *from_archive = nullptr;
  switch (c.how) {
    case ask::type_name:
      type = ctf_type_by_name(o.dict, c.query);
      break;
    case ask::member: {
      // The query names the enclosing struct here; the type that is checked is the member's.
      ctf_id_t outer = ctf_type_by_name(o.dict, c.query);
      ASSERT_NE(outer, CTF_ERR) << ctf_last_error(o.dict);
      ctf_member_rec m{};
      ASSERT_EQ(ctf_find_member(o.dict, outer, c.member, &m), 0) << ctf_last_error(o.dict);
      type = m.ctm_type;
      EXPECT_EQ(static_cast<int64_t>(m.ctm_offset), c.offset);
      break;
    }
    case ask::symbol: {
      int err = 0;
      // The returned dictionary is a reference of its own, separate from o.dict, and is closed at
      // the end of the test. For the other kinds of question the pointer stays null.
      from_archive = ctf_arc_symbol_name_type(o.arc, c.query, &type, &err);
      ASSERT_NE(from_archive, nullptr) << err;
      answered = from_archive;
      // The dictionary answers the same by itself.
      EXPECT_EQ(ctf_symbol_name_type(o.dict, c.query), type);
      break;
    }
    case ask::variable:
      type = ctf_variable_type(o.dict, c.query);
      break;
  }
  // Covers the cases that do not check their lookup themselves: the type starts as CTF_ERR, and a
  // failed lookup returns the same value.
  ASSERT_NE(type, CTF_ERR) << ctf_last_error(o.dict);
  EXPECT_EQ(type_name(answered, type), c.text);
  // The forward struct has no size to compare, so its row skips this check.
  if (c.size >= 0) EXPECT_EQ(ctf_size_of_type(answered, type), c.size);
  ctf_dict_close(from_archive);
}

// Sizes are in bytes, member offsets in bits. "pool" is 64 nodes of 0x60 bytes, 64 * 96 = 6144 =
// 0x1800; "grid" is 6 doubles, 0x30 bytes, at bit 0x80, which is byte 16; "handlers" is 256
// pointers, 0x800 bytes. Function symbols print as pointers, "(*)", yet their size is 0 because
// the type is the function itself. The bit-field "wide" has the size of its declared type, 8
// bytes, not its width.
INSTANTIATE_TEST_SUITE_P(
    Ctf, CtfGccLookup,
    testing::Values(
        lookup_case{"struct_by_name", "gctf-small.o", ask::type_name, "struct node", nullptr, "struct node", 0x60, 0},
        lookup_case{"function_pointer_member", "gctf-small.o", ask::member, "struct node", "cb",
                    "int (*) (const struct node *, void *)", 8, 0x40},
        // GCC 12 writes double grid[2][3] as three arrays of two doubles.
        lookup_case{"two_dimensional_member", "gctf-small.o", ask::member, "struct node", "grid", "double [3][2]",
                    0x30, 0x80},
        lookup_case{"bit_field_member", "gctf-small.o", ask::member, "struct flags", "wide", "long unsigned int", 8,
                    8},
        lookup_case{"array_symbol", "gctf-small.o", ask::symbol, "pool", nullptr, "struct node [64]", 0x1800, 0},
        lookup_case{"vla_parameter", "gctf-small.o", ask::symbol, "vla_avg", nullptr,
                    "double (*) (int, const double *)", 0, 0},
        lookup_case{"variadic_function", "gctf-small.o", ask::symbol, "format_into", nullptr,
                    "int (*) (char *, size_t, const char *, ...)", 0, 0},
        lookup_case{"complex_function", "gctf-small.o", ask::symbol, "cmul", nullptr,
                    "complex double (*) (complex double, complex double)", 0, 0},
        lookup_case{"thread_local_symbol", "gctf-small.o", ask::symbol, "counter", nullptr, "int", 4, 0},
        lookup_case{"volatile_const_variable", "gctf-small.o", ask::variable, "limit", nullptr,
                    "volatile const int", 4, 0},
        lookup_case{"typedef_of_function_pointer", "gctf-many.o", ask::type_name, "compare_fn", nullptr,
                    "compare_fn", 8, 0},
        lookup_case{"member_of_unnamed_union", "gctf-many.o", ask::member, "struct shape", "circle", "struct ", 4,
                    0xc0},
        lookup_case{"table_of_function_pointers", "gctf-many.o", ask::member, "struct machine", "handlers",
                    "int (*[256]) (struct machine *, const struct instr *)", 0x800, 0x1000},
        lookup_case{"function_returning_typedef_pointer", "gctf-many.o", ask::symbol, "list_push", nullptr,
                    "list_t *(*) (list_t *, void *)", 0, 0},
        lookup_case{"array_of_typedef", "gctf-many.o", ask::symbol, "scratch", nullptr, "any_t [2]", 0x90, 0},
        lookup_case{"static_function_with_restrict", "gctf-o0.o", ask::symbol, "find", nullptr,
                    "int (*) (const char *restrict, struct entry *restrict)", 0, 0},
        lookup_case{"const_table_of_strings", "gctf-o0.o", ask::symbol, "names", nullptr,
                    "const char *const const [3]", 0x18, 0},
        lookup_case{"typedef_chain_variable", "gctf-o0.o", ask::variable, "capacity", nullptr, "ctotal_t", 4, 0},
        lookup_case{"forward_struct", "gctf-o0.o", ask::type_name, "struct opaque", nullptr, "struct opaque", -1,
                    0}),
    [](const testing::TestParamInfo<lookup_case> &i) { return std::string(i.param.name); });

TEST(CtfGcc, OneDictionaryNamedForTheSection) {
  gcc_object o("gctf-small.o");
  ASSERT_NE(o.arc, nullptr) << o.err;
  EXPECT_EQ(ctf_arc_count_members(o.arc), 1u);
  ctf_iter_state *it = nullptr;
  const char *name = nullptr;
  int err = 0;
  // The walk hands out a dictionary that the caller closes, independently of the one held by o.
  // The name belongs to the archive member and is not freed here.
  ctf_dict *d = ctf_arc_next_dict(o.arc, &it, &name, 0, &err);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_STREQ(name, ".ctf");
  ctf_dict_close(d);
  EXPECT_EQ(ctf_arc_next_dict(o.arc, &it, &name, 0, &err), nullptr);
  EXPECT_EQ(err, ECTF_NEXT_END);
}

TEST(CtfGcc, SymbolsByIndexAreThoseOfTheSymbolTable) {
  const std::string path = fixture_file("gctf-small.o");
  gcc_object o("gctf-small.o");
  ASSERT_NE(o.dict, nullptr) << o.err;
  for (const char *name : {"pool", "vla_avg"}) {
    const int64_t index = readobj_symbol_index(path, name);
    // Index 0 is the null symbol and -1 means not found. Stopping on both also keeps a negative
    // index from being cast to a huge unsigned one.
    ASSERT_GT(index, 0) << name;
    // The index from llvm-readobj serves as an independent reference for both directions, name to
    // index and index to name. After that, the archive's lookup by index must give the type that
    // the dictionary finds by name.
    EXPECT_EQ(ctf_symbol_index_of(o.dict, name, 0, CTF_SYMBOLS_ANY), index) << name;
    EXPECT_STREQ(ctf_lookup_symbol_name(o.dict, static_cast<uint64_t>(index)), name);
    ctf_id_t type = CTF_ERR;
    int err = 0;
    ctf_dict *d = ctf_arc_symbol_type(o.arc, static_cast<uint64_t>(index), &type, &err);
    ASSERT_NE(d, nullptr) << name << " " << err;
    EXPECT_EQ(type, ctf_symbol_name_type(o.dict, name)) << name;
    ctf_dict_close(d);
  }
  ctf_func_rec f{};
  // Needs no check of its own: the loop above has already stopped the test if this symbol is
  // absent.
  const int64_t vla = readobj_symbol_index(path, "vla_avg");
  ASSERT_EQ(ctf_symbol_func_info(o.dict, static_cast<uint64_t>(vla), &f), 0) << ctf_last_error(o.dict);
  EXPECT_EQ(f.ctc_argc, 2u);
  EXPECT_EQ(f.ctc_flags, 0u);
  EXPECT_EQ(type_name(o.dict, f.ctc_return), "double");
  ctf_id_t args[2] = {};
  // The count passed is the room in args, which matches the argument count checked above.
  ASSERT_EQ(ctf_symbol_func_args(o.dict, static_cast<uint64_t>(vla), 2, args), 0);
  EXPECT_EQ(type_name(o.dict, args[0]), "int");
  EXPECT_EQ(type_name(o.dict, args[1]), "const double *");
  // A data object is not a function.
  EXPECT_EQ(ctf_symbol_func_info(o.dict, static_cast<uint64_t>(readobj_symbol_index(path, "pool")), &f), -1);
  // The error tells a symbol of the wrong kind from one without type data.
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NOTFUNC);
}

TEST(CtfGcc, VariadicFunctionsCountTheirNamedArguments) {
  gcc_object o("gctf-small.o");
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_id_t fn = ctf_symbol_name_type(o.dict, "format_into");
  ctf_func_rec f{};
  ASSERT_EQ(ctf_get_function_info(o.dict, fn, &f), 0);
  // The "..." is not counted as an argument but reported by the flag, so the count matches char *,
  // size_t and const char *.
  EXPECT_EQ(f.ctc_argc, 3u);
  EXPECT_EQ(f.ctc_flags, CTF_FUNC_VARIADIC);
}

// Bit-fields are slices of their declared types: the member's bit offset
// in the struct, the slice's width.
TEST(CtfGcc, BitFieldsKeepTheirWidths) {
  gcc_object o("gctf-small.o");
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_id_t flags = ctf_type_by_name(o.dict, "struct flags");
  ASSERT_NE(flags, CTF_ERR);
  EXPECT_EQ(ctf_size_of_type(o.dict, flags), 8);
  std::vector<std::string> got;
  ctf_iter_state *it = nullptr;
  const char *name = nullptr;
  ctf_id_t member = 0;
  int64_t offset;
  // Offset 0 is a valid answer, given for "ready", so only a negative value ends the loop. That
  // value stands for failure as well as for the end, which is why the last error is checked
  // afterwards.
  while ((offset = ctf_next_member(o.dict, flags, &it, &name, &member, 0)) >= 0) {
    // The encoding of a slice gives its own width, while the name is that of the declared type.
    // "wide" therefore reads as 40 bits of long unsigned int, from bit 8 up to bit 48, where
    // "tail" begins.
    ctf_encoding_rec e{};
    ASSERT_EQ(ctf_get_encoding(o.dict, member, &e), 0) << name;
    got.push_back(std::string(name) + "@" + std::to_string(offset) + ":" + std::to_string(e.cte_bits) + " " +
                  type_name(o.dict, member));
  }
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  EXPECT_EQ(got, (std::vector<std::string>{"ready@0:1 unsigned int", "kind@1:3 unsigned int", "level@4:4 int",
                                           "wide@8:40 long unsigned int", "tail@48:8 unsigned char"}));
}

TEST(CtfGcc, EnumeratorsWithTheirValues) {
  gcc_object small("gctf-small.o");
  ASSERT_NE(small.dict, nullptr) << small.err;
  int64_t value = 0;
  // The result is the enum that holds the constant; the value comes back through the pointer. It
  // is signed, so -2 stays -2.
  ctf_id_t mode = ctf_find_enumerator(small.dict, "MODE_NEG", &value);
  ASSERT_NE(mode, CTF_ERR) << ctf_last_error(small.dict);
  EXPECT_EQ(type_name(small.dict, mode), "enum mode");
  EXPECT_EQ(value, -2);
  // The variable has the enum itself as its type, so the two IDs can be compared directly.
  EXPECT_EQ(ctf_variable_type(small.dict, "current"), mode);

  gcc_object many("gctf-many.o");
  ASSERT_NE(many.dict, nullptr) << many.err;
  ctf_id_t opcode = ctf_type_by_name(many.dict, "enum opcode");
  ASSERT_NE(opcode, CTF_ERR);
  std::vector<std::string> names;
  ctf_iter_state *it = nullptr;
  int v = 0;
  // The walk ends with a null name. In the body, the inner parentheses build a std::string first;
  // without them two char pointers would be added, which does not compile.
  while (const char *n = ctf_next_enumerator(many.dict, opcode, &it, &v))
    names.push_back(n + (":" + std::to_string(v)));
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names.front(), "OP_NOP:0");
  EXPECT_EQ(names.back(), "OP_HALT:255");
  ASSERT_NE(ctf_find_enumerator(many.dict, "BIG_LAST", &value), CTF_ERR);
  // This is the lowest 32-bit value, which must arrive in the 64-bit variable with its sign.
  EXPECT_EQ(value, -2147483648);
}

// Unnamed members are walked into with CTF_MEMBER_RECURSE: the unnamed
// union first, then its members at offsets counted from the outer struct.
TEST(CtfGcc, UnnamedMembersAreWalkedInto) {
  gcc_object o("gctf-many.o");
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_id_t shape = ctf_type_by_name(o.dict, "struct shape");
  ASSERT_NE(shape, CTF_ERR);
  std::vector<std::string> got;
  ctf_iter_state *it = nullptr;
  const char *name = nullptr;
  int64_t offset;
  // The unnamed union reports an empty name, not null, so building a string from it works and
  // gives "@192".
  while ((offset = ctf_next_member(o.dict, shape, &it, &name, nullptr, CTF_MEMBER_RECURSE)) >= 0)
    got.push_back(std::string(name) + "@" + std::to_string(offset));
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_NEXT_END);
  // Both union members begin at offset 0 of the union, hence 192 + 0 for each. The walk does not
  // go on into circle, although its struct type has no name: having a name as a member is what
  // stops it.
  EXPECT_EQ(got, (std::vector<std::string>{"ops@0", "bounds@64", "@192", "circle@192", "box@192", "style@256",
                                           "children@320"}));
}

TEST(CtfGcc, ForwardStructHasNoSize) {
  gcc_object o("gctf-o0.o");
  ASSERT_NE(o.dict, nullptr) << o.err;
  ctf_id_t handle = ctf_type_by_name(o.dict, "handle_t");
  ASSERT_NE(handle, CTF_ERR);
  // Two steps: from the typedef to the pointer, and from the pointer to the struct.
  ctf_id_t opaque = ctf_type_referenced(o.dict, ctf_type_referenced(o.dict, handle));
  // The raw kind says that this is only a forward declaration; the second call says what it
  // declares.
  EXPECT_EQ(ctf_type_kind_raw(o.dict, opaque), CTF_K_FORWARD);
  EXPECT_EQ(ctf_kind_forwarded(o.dict, opaque), CTF_K_STRUCT);
  EXPECT_EQ(ctf_size_of_type(o.dict, opaque), -1);
  EXPECT_EQ(ctf_last_error(o.dict), ECTF_INCOMPLETE);
  // The pointer has a size even though what it points to has none.
  EXPECT_EQ(ctf_size_of_type(o.dict, handle), 8);
}

}  // namespace
